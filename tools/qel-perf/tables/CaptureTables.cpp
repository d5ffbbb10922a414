#include "tables/CaptureTables.h"

#include <ctime>

#include "report/PerfReport.h"

namespace QEL {
namespace perf {
namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

void CaptureTables::Fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
    }
}

bool CaptureTables::BeginCapture() {
    if (failed()) {
        return false;
    }
    capture_ = CaptureRow{};
    capture_.readAt = UtcNow();
    capture_.toolVersion = toolVersion_;
    nextPointer_ = 1;
    pointerIds_.clear();
    keys_.clear();
    printRows_.clear();
    pointerRows_ = spanRows_ = pointRows_ = 0;
    if (!Begin()) {
        return false;
    }
    open_ = true;
    return true;
}

int64_t CaptureTables::PointerIdOf(const PerfPointerId& pointer, PointOrigin origin) {
    const auto [found, added] = pointerIds_.emplace(std::make_pair(pointer, origin), nextPointer_);
    if (added) {
        ++nextPointer_;
    }
    return found->second;
}

uint32_t CaptureTables::OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back({PointerIdOf(pointer, origin), origin, std::string(key)});
    return static_cast<uint32_t>(keys_.size() - 1);
}

void CaptureTables::AddSpans(uint32_t key, const uint64_t* starts, const int64_t* durations, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Key& entry = keys_[key];
    if (open_ && !failed() && WriteSpans(entry.pointer, entry.origin, entry.key, starts, durations, count)) {
        spanRows_ += count;
        if (entry.origin == PointOrigin::kPrint) {
            printRows_[entry.pointer].first += count;
        }
    }
}

void CaptureTables::AddPoints(uint32_t key, PointKind kind, const uint64_t* times, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Key& entry = keys_[key];
    if (open_ && !failed() && WritePoints(entry.pointer, entry.origin, entry.key, kind, times, count)) {
        pointRows_ += count;
        if (entry.origin == PointOrigin::kPrint) {
            printRows_[entry.pointer].second += count;
        }
    }
}

bool CaptureTables::EndCapture(const CaptureResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || failed()) {
        return false;
    }
    std::vector<int64_t> dropped;
    std::vector<PointerRow> pointers;
    std::vector<StatRow> stats;
    pointers.reserve(result.pointers.size());
    for (const PointerResult& pointer : result.pointers) {
        PointerRow row;
        row.pid = pointer.pid;
        row.ppId = pointer.ppId;
        row.hasGroupId = pointer.hasGroupId;
        row.groupId = pointer.groupId;
        row.description = pointer.desc;
        row.calls = pointer.callCount;
        row.source = SourceName(pointer.source);
        row.files = FilesOf(result, pointer);
        if (pointer.source == PointerSource::kStatistics) {
            row.id = nextPointer_++;
        } else {
            PerfPointerId id;
            id.capture = pointer.capture;
            id.pid = pointer.pid;
            id.ppId = pointer.ppId;
            id.groupId = pointer.groupId;
            const bool trace = pointer.source == PointerSource::kTrace;
            row.id = PointerIdOf(id, trace ? PointOrigin::kTrace : PointOrigin::kPrint);
            if (const auto print = pointerIds_.find({id, PointOrigin::kPrint}); trace && print != pointerIds_.end()) {
                dropped.push_back(print->second);
                spanRows_ -= printRows_[print->second].first;
                pointRows_ -= printRows_[print->second].second;
            }
        }
        for (const StatEntry& entry : pointer.stats) {
            stats.push_back({row.id, &entry});
        }
        pointers.push_back(std::move(row));
    }
    std::vector<FileRow> files;
    for (const CaptureFile& file : result.captures) {
        files.push_back({static_cast<uint32_t>(files.size() + 1), file.name, file.skippedLines});
        capture_.file += (capture_.file.empty() ? "" : ", ") + file.name;
    }
    capture_.skippedLines = result.skippedLines;
    pointerRows_ = pointers.size();
    // Open until published: a Commit that throws, or a capture that is not
    // to be published after all, is given up by AbortCapture.
    const bool committed = Commit(capture_, files, pointers, stats, dropped);
    open_ = committed;
    return committed;
}

bool CaptureTables::PublishCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || failed()) {
        return false;
    }
    open_ = false;
    if (!Publish()) {
        Rollback();
        return false;
    }
    return true;
}

void CaptureTables::AbortCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
        open_ = false;
        Rollback();
    }
}

}  // namespace perf
}  // namespace QEL
