#include "pair/PerfCapture.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>

namespace QEL {
namespace perf {
namespace {

void NoteCapture(std::vector<uint32_t>& captures, uint32_t capture) {
    if (captures.empty() || captures.back() != capture) {
        captures.push_back(capture);
    }
}

// Whether `key` is module "." point, without making the key.
bool IsKey(const std::string& key, std::string_view module, std::string_view point) {
    return key.size() == module.size() + 1 + point.size() && key.compare(0, module.size(), module) == 0 &&
           key[module.size()] == '.' && key.compare(module.size() + 1, point.size(), point) == 0;
}

std::vector<uint32_t> Union(std::vector<uint32_t> a, std::vector<uint32_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

}  // namespace

PerfCapture::PerfCapture(bool keepTimes, unsigned pairingThreads, PointSink* sink, const CaptureLimits* limits)
    : keepTimes_(keepTimes && sink == nullptr),
      sink_(sink),
      bounds_(limits != nullptr ? std::make_unique<CaptureBounds>(*limits) : nullptr),
      pool_(pairingThreads > 0 && limits == nullptr ? std::make_unique<PairingPool>(pairingThreads, keepTimes_, sink)
                                                    : nullptr) {
    if (pool_ != nullptr && pool_->workerCount() == 0) {
        pool_.reset();  // no thread to be had: paired in AddLine
    }
}

uint32_t PerfCapture::BeginCapture(std::string_view name) {
    captures_.push_back({std::string(name), 0});
    current_ = static_cast<uint32_t>(captures_.size());
    widestTime_ = 0;
    return current_;
}

void PerfCapture::LeaveOutLongLine() {
    if (bounds_ != nullptr) {
        ++bounds_->leftOut().longLines;
    }
}

PerfPointerId PerfCapture::IdOf(const PerfLogLine& line) const {
    return {line.pid == 0 ? current_ : 0, line.pid, line.schedulerId, line.groupId};
}

uint64_t PerfCapture::ProcessOf(const PerfLogLine& line) const {
    return ProcessKey(line.pid == 0 ? current_ : 0, line.pid);
}

PerfCapture::Pointer& PerfCapture::FindPointer(const PerfPointerId& id) {
    if (last_ == nullptr || last_->id != id) {
        std::unique_ptr<Pointer>& pointer = pointers_[id];
        if (pointer == nullptr) {
            std::unordered_set<std::string>& unpaired = unpairedTexts_[ProcessKey(id)];
            pointer = sink_ != nullptr ? std::make_unique<Pointer>(id, sink_, unpaired, bounds_.get())
                                       : std::make_unique<Pointer>(id, keepTimes_, unpaired, bounds_.get());
        }
        last_ = pointer.get();
    }
    NoteCapture(last_->captures, current_);
    return *last_;
}

PerfCapture::PointerInfo& PerfCapture::FindInfo(const PerfLogLine& line) {
    PointerInfo& info = infos_[{ProcessOf(line), line.schedulerId}];
    NoteCapture(info.captures, current_);
    return info;
}

void PerfCapture::NoteTracePointer(const PerfPointerId& id) {
    FindPointer(id).hasTrace = true;
}

bool PerfCapture::RoomForPointer(const ProcessPointer& pointer) {
    if (bounds_ == nullptr || keptPointers_.size() < bounds_->limits().pointers || keptPointers_.count(pointer) != 0) {
        return true;
    }
    ++bounds_->leftOut().pointerLines;
    return false;
}

bool PerfCapture::KeepsPointer(const ProcessPointer& pointer) {
    if (!RoomForPointer(pointer)) {
        return false;
    }
    if (bounds_ != nullptr) {
        keptPointers_.insert(pointer);
    }
    return true;
}

// A key is kept from its first line on or never, so that its figures are
// those of all its lines.
PerfCapture::Pointer* PerfCapture::KeptPointer(const PerfPointerId& id, std::string_view module,
                                               std::string_view point) {
    Pointer* pointer = last_;
    if (pointer == nullptr || pointer->id != id) {
        const auto found = pointers_.find(id);
        pointer = found != pointers_.end() ? found->second.get() : nullptr;
    }
    const std::string* key = nullptr;
    if (pointer != nullptr) {
        for (const std::string* recent : pointer->recentKeys) {
            if (recent != nullptr && IsKey(*recent, module, point)) {
                key = recent;
                break;
            }
        }
    } else if (!RoomForPointer({ProcessKey(id), id.ppId})) {
        return nullptr;  // a pointer made is one of a process pointer kept
    } else if (pointers_.size() >= bounds_->limits().pointers) {
        ++bounds_->leftOut().pointerLines;
        return nullptr;
    }
    const bool wasRecent = key != nullptr;
    if (key == nullptr) {
        keyScratch_.assign(module).append(".").append(point);
        if (pointer != nullptr) {
            const auto kept = pointer->keptKeys.find(keyScratch_);
            key = kept != pointer->keptKeys.end() ? &*kept : nullptr;
        }
        if (key == nullptr && !bounds_->RoomForKey(keyScratch_.size())) {
            ++bounds_->leftOut().keyLines;
            return nullptr;
        }
    }
    if (pointer != nullptr) {
        last_ = pointer;  // FindPointer looks it up no more
    } else {
        keptPointers_.insert({ProcessKey(id), id.ppId});  // the line is kept: the slot is taken
    }
    pointer = &FindPointer(id);
    if (key == nullptr) {
        key = &*pointer->keptKeys.insert(keyScratch_).first;  // the set's elements stay where they are
        bounds_->TakeKey(keyScratch_.size());
    }
    if (!wasRecent) {
        pointer->recentKeys[pointer->nextRecentKey++ % pointer->recentKeys.size()] = key;
    }
    return pointer;
}

// A host Error line names no process, so it may be of any device process.
bool PerfCapture::IsMissingStart(uint64_t process, const std::string& text) const {
    const auto texts = missingStartTexts_.find(process);
    if (texts != missingStartTexts_.end() && texts->second.count(text) != 0) {
        return true;
    }
    return static_cast<uint32_t>(process) != 0 && hostMissingStartTexts_.count(text) != 0;
}

void PerfCapture::NoteMissingStart(uint64_t process, std::string_view text, bool host) {
    if (bounds_ == nullptr) {
        missingStartTexts_[process].emplace(text);
        if (host) {
            hostMissingStartTexts_.emplace(text);
        }
        return;
    }
    // No set is made for a process whose text is left out.
    const std::string owned(text);
    const auto texts = missingStartTexts_.find(process);
    if (texts != missingStartTexts_.end() && texts->second.count(owned) != 0) {
        return;  // a host text is in both sets
    }
    const unsigned copies = host ? 2 : 1;
    if (!bounds_->RoomForText(TextKind::kError, owned.size(), copies)) {
        ++bounds_->leftOut().errorLines;
        return;
    }
    missingStartTexts_[process].insert(owned);
    if (host) {
        hostMissingStartTexts_.insert(owned);
    }
    bounds_->TakeText(TextKind::kError, owned.size(), copies);
}

void PerfCapture::AddTrace(const PerfLogLine& line) {
    const PerfPointerId id = IdOf(line);
    const RecordText& record = line.record;
    Pointer* const kept = bounds_ == nullptr ? &FindPointer(id) : KeptPointer(id, record.module, record.point);
    if (kept == nullptr) {
        return;
    }
    Pointer& pointer = *kept;
    pointer.hasTrace = true;
    if (record.type == PerfPointType::NORMAL) {
        pointer.traceKeys.AddNormal(record.module, record.point, record.time);
    } else if (pool_ != nullptr) {
        pool_->Add(id, record.module, record.point, record.type, record.time);
    } else {
        pointer.pairing.Add(record.module, record.point, record.type, record.time);
    }
}

bool PerfCapture::RoomForPrintPoint() {
    if (bounds_ == nullptr || bounds_->RoomForPrintPoint()) {
        return true;
    }
    ++bounds_->leftOut().printPoints;
    return false;
}

// Every block lists the pointer's points in the same order, so in a whole
// capture the block's n-th line is the n-th point taken. A line the
// capture lacks (skipped as damaged, or dropped by the log) breaks that:
// - lost in this block: the next line matches a point further on, and the
//   block goes on from there;
// - lost in an earlier block: the line matches no point taken and, as old
//   as the points taken, is taken where it stands, before the points that
//   follow it; a line newer than every point taken is new in this call;
// - a lost call header runs two blocks together: past the points taken, a
//   line that matches one of them and is older than the point last taken
//   (or, in a block that skipped a line, any line that matches one) starts
//   the next block over.
// A point's text holds its time in microseconds, so two points of one text
// are rare; where the capture lost lines they are counted once, never twice.
PerfCapture::PrintPlace PerfCapture::PlacePrint(Pointer& pointer, uint64_t point, uint64_t time) {
    std::vector<uint64_t>& taken = pointer.printTaken;
    size_t& at = pointer.printPosition;
    if (at < taken.size()) {
        if (taken[at] == point) {
            ++at;
            return PrintPlace::kCounted;
        }
        const auto later = std::find(taken.begin() + static_cast<std::ptrdiff_t>(at) + 1, taken.end(), point);
        if (later != taken.end()) {
            at = static_cast<size_t>(later - taken.begin()) + 1;
            return PrintPlace::kCounted;
        }
        if (std::find(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(at), point) !=
            taken.begin() + static_cast<std::ptrdiff_t>(at)) {
            // Taken before, where cannot be told: not again.
            return PrintPlace::kCounted;
        }
        if (time <= pointer.printLastTime) {
            if (!RoomForPrintPoint()) {
                return PrintPlace::kLeftOut;
            }
            taken.insert(taken.begin() + static_cast<std::ptrdiff_t>(at), point);
            if (bounds_ != nullptr) {
                bounds_->TakePrintPoint();
            }
            ++at;
            return PrintPlace::kRecovered;
        }
        // Newer than every point taken: this block lost the lines before it.
    } else if (time < pointer.printLastTime || skippedLines_ != pointer.printBlockSkipped) {
        const auto earlier = std::find(taken.begin(), taken.end(), point);
        if (earlier != taken.end()) {
            at = static_cast<size_t>(earlier - taken.begin()) + 1;
            return PrintPlace::kCounted;
        }
    }
    if (!RoomForPrintPoint()) {
        return PrintPlace::kLeftOut;
    }
    taken.push_back(point);
    if (bounds_ != nullptr) {
        bounds_->TakePrintPoint();
    }
    at = taken.size();
    return PrintPlace::kLast;
}

bool PerfCapture::AddPrint(const PerfLogLine& line) {
    const RecordText& record = line.record;
    Pointer* const kept =
        bounds_ == nullptr ? &FindPointer(IdOf(line)) : KeptPointer(IdOf(line), record.module, record.point);
    if (kept == nullptr) {
        return true;
    }
    Pointer& pointer = *kept;
    pointer.hasPrint = true;
    const uint64_t block = infos_[{ProcessOf(line), line.schedulerId}].block;
    if (pointer.printBlock != block) {
        pointer.printBlock = block;
        pointer.printPosition = 0;
        pointer.printBlockSkipped = skippedLines_;
    }
    // A line cut right before its span part still reads as an END: the
    // point is named by what comes before the span part, so that its whole
    // copies match it.
    std::string_view identity = record.text;
    if (record.hasSpan) {
        identity = identity.substr(0, identity.rfind('~'));
    }
    const PrintPlace place = PlacePrint(pointer, std::hash<std::string_view>()(identity), record.time);
    if (place == PrintPlace::kCounted || place == PrintPlace::kLeftOut) {
        return true;
    }
    const uint64_t lastTime = pointer.printLastTime;
    if (place == PrintPlace::kLast) {
        pointer.printLastTime = record.time;
    }
    if (record.type == PerfPointType::NORMAL) {
        pointer.printKeys.AddNormal(record.module, record.point, record.time);
        return true;
    }
    // The points taken are the pointer's records in order, so the START
    // each END was paired with is the last one open of its key. A point
    // recovered from a later block comes out of that order: it opens
    // nothing, and an END of it closes only the START its span names.
    std::string key = std::string(record.module).append(".").append(record.point);
    if (record.type == PerfPointType::START) {
        if (place == PrintPlace::kLast) {
            pointer.printOpenStarts[std::move(key)] = record.time;
        }
        return true;
    }
    if (record.type != PerfPointType::END) {
        return true;
    }
    auto open = pointer.printOpenStarts.find(key);
    if (open != pointer.printOpenStarts.end() && place == PrintPlace::kRecovered &&
        !(record.hasSpan && open->second == record.startTime)) {
        open = pointer.printOpenStarts.end();
    }
    if (record.hasSpan) {
        pointer.printKeys.AddSpan(record.module, record.point, record.startTime, record.cost);
    } else if (std::string text(record.text); IsMissingStart(ProcessKey(pointer.id), text)) {
        pointer.printKeys.AddUnpairedEnd(record.module, record.point, record.time);
        if (bounds_ == nullptr) {
            unpairedTexts_[ProcessKey(pointer.id)].insert(std::move(text));
        } else if (!bounds_->KeepText(TextKind::kUnpairedEnd, unpairedTexts_[ProcessKey(pointer.id)],
                                      std::move(text))) {
            ++bounds_->leftOut().unpairedTexts;
        }
        open = pointer.printOpenStarts.end();
    } else if (bounds_ != nullptr && bounds_->leftOut().errorLines != 0) {
        // The Error line that would name it may be one whose text was left
        // out: neither a span nor an unpaired END is known.
        ++bounds_->leftOut().unjudgedEnds;
    } else if (open != pointer.printOpenStarts.end() && open->second < record.time) {
        // The library shows the span part of a cost above 0: the line was
        // cut before it. Its copy in a later block is taken in its place.
        pointer.printTaken.pop_back();
        if (bounds_ != nullptr) {
            bounds_->GiveBackPrintPoint();
        }
        pointer.printPosition = pointer.printTaken.size();
        pointer.printLastTime = lastTime;
        return false;
    } else if (open != pointer.printOpenStarts.end()) {
        // Paired, but a cost of 0, or below 0 where the clock stepped
        // back, shows no span part.
        pointer.printKeys.AddSpan(record.module, record.point, open->second,
                                  static_cast<int64_t>(record.time - open->second));
    } else {
        // The START lies before the capture: the cost is not known to be
        // below 0.
        pointer.printKeys.AddSpan(record.module, record.point, record.time, 0);
    }
    if (open != pointer.printOpenStarts.end()) {
        pointer.printOpenStarts.erase(open);
    }
    return true;
}

void PerfCapture::SetDesc(PointerInfo& info, std::string_view desc) {
    if (!desc.empty() && desc.front() == ',') {
        desc.remove_prefix(1);
    }
    info.hasDesc = true;
    if (bounds_ != nullptr && desc.size() > bounds_->limits().descriptionBytes) {
        bounds_->leftOut().cutDescriptions += info.descCut ? 0 : 1;
        info.descCut = true;
        info.desc.assign(desc.substr(0, bounds_->limits().descriptionBytes)).append("...");
        return;
    }
    info.desc.assign(desc);
}

void PerfCapture::BeginStatTable(PointerInfo& info, uint64_t startTime, uint32_t callCount) {
    std::vector<StatTable>& tables = info.tables;
    if (tables.empty() || (tables.back().hasHeader && tables.back().startTime != startTime)) {
        if (tables.size() == 2) {
            AddStatTable(tables.front(), std::move(tables.back()));
            tables.pop_back();
        }
        tables.emplace_back();
    }
    StatTable& table = tables.back();
    table.hasHeader = true;
    table.startTime = startTime;
    table.callCount = callCount;
    table.next = 0;
}

// A pointer prints its whole table each time, its keys in the same order:
// a key's line replaces the one of the table before, and takes no more
// room in a bounded capture.
void PerfCapture::AddStatEntry(const PerfLogLine& line) {
    StatEntry entry{std::string(line.key), line.callCount, line.total, line.max, line.average};
    const ProcessPointer pointer{ProcessOf(line), line.schedulerId};
    if (bounds_ != nullptr && !RoomForPointer(pointer)) {
        return;
    }
    if (const auto known = infos_.find(pointer); known != infos_.end() && !known->second.tables.empty()) {
        StatTable& table = known->second.tables.back();
        std::vector<StatEntry>& entries = table.entries;
        auto same = table.next < entries.size() && entries[table.next].key == entry.key
                        ? entries.begin() + static_cast<std::ptrdiff_t>(table.next)
                        : std::find_if(entries.begin(), entries.end(),
                                       [&entry](const StatEntry& kept) { return kept.key == entry.key; });
        if (same != entries.end()) {
            table.next = static_cast<size_t>(same - entries.begin()) + 1;
            *same = std::move(entry);
            NoteCapture(known->second.captures, current_);
            return;
        }
    }
    // A new pointer takes its slot only with a key kept.
    const size_t size = entry.key.size();
    if (bounds_ != nullptr) {
        if (!bounds_->RoomForKey(size)) {
            ++bounds_->leftOut().keyLines;
            return;
        }
        KeepsPointer(pointer);
    }
    PointerInfo& info = FindInfo(line);
    if (info.tables.empty()) {
        info.tables.emplace_back();  // its header was lost
    }
    StatTable& table = info.tables.back();
    table.entries.push_back(std::move(entry));
    table.next = table.entries.size();
    if (bounds_ != nullptr) {
        bounds_->TakeKey(size);
    }
}

void PerfCapture::AddLine(std::string_view line, std::string_view source, uint64_t lineNumber) {
    if (current_ == 0) {
        BeginCapture(source);
    }
    PerfLogLine parsed = ParsePerfLogLine(line);
    CheckFinalTime(parsed, widestTime_);
    AddParsed(parsed, line, source, lineNumber);
}

void PerfCapture::NoteSkipped(std::string_view line, std::string_view source, uint64_t lineNumber, Damage damage) {
    ++captures_[current_ - 1].skippedLines;
    if (skippedLines_++ == 0) {
        firstSkipped_.assign(source)
            .append(":")
            .append(std::to_string(lineNumber))
            .append(": ")
            .append(Quote(line))
            .append(" (")
            .append(DamageText(damage))
            .append(")");
    }
}

void PerfCapture::AddParsed(const PerfLogLine& parsed, std::string_view line, std::string_view source,
                            uint64_t lineNumber) {
    if (current_ == 0) {
        BeginCapture(source);
    }
    switch (parsed.kind) {
        case PerfLineKind::kOther:
            return;
        case PerfLineKind::kMalformed:
            NoteSkipped(line, source, lineNumber, parsed.damage);
            return;
        case PerfLineKind::kTrace:
            AddTrace(parsed);
            return;
        case PerfLineKind::kPrint:
            if (!AddPrint(parsed)) {
                NoteSkipped(line, source, lineNumber, Damage::kCutSpan);
            }
            return;
        case PerfLineKind::kMissingStart:
            NoteMissingStart(ProcessOf(parsed), parsed.record.text, parsed.pid == 0);
            return;
        case PerfLineKind::kCallHeader: {
            if (!KeepsPointer({ProcessOf(parsed), parsed.schedulerId})) {
                return;
            }
            PointerInfo& info = FindInfo(parsed);
            ++info.block;
            ++info.callHeaders;
            SetDesc(info, parsed.desc);
            return;
        }
        case PerfLineKind::kStatHeader: {
            if (!KeepsPointer({ProcessOf(parsed), parsed.schedulerId})) {
                return;
            }
            PointerInfo& info = FindInfo(parsed);
            BeginStatTable(info, parsed.startTime, parsed.callCount);
            SetDesc(info, parsed.desc);
            return;
        }
        case PerfLineKind::kStatEntry:
            AddStatEntry(parsed);
            return;
    }
}

void PerfCapture::Flush() {
    for (auto& [id, pointer] : pointers_) {
        pointer->pairing.Flush();
        pointer->traceKeys.FlushSink();
        pointer->printKeys.FlushSink();
    }
}

// The table of a pointer with the same ids added to `into`, key by key:
// counts and totals summed (the total wrapping as the library's does), the
// larger maximum, and the average of the sums as the library takes it.
void PerfCapture::AddStatTable(StatTable& into, StatTable&& table) {
    into.hasHeader = into.hasHeader || table.hasHeader;
    into.callCount += table.callCount;
    for (StatEntry& entry : table.entries) {
        const auto same = std::find_if(into.entries.begin(), into.entries.end(),
                                       [&entry](const StatEntry& kept) { return kept.key == entry.key; });
        if (same == into.entries.end()) {
            into.entries.push_back(std::move(entry));
            continue;
        }
        same->callCount += entry.callCount;
        same->total = static_cast<int64_t>(static_cast<uint64_t>(same->total) + static_cast<uint64_t>(entry.total));
        same->max = std::max(same->max, entry.max);
        same->average = same->callCount == 0 ? 0 : same->total / static_cast<int64_t>(same->callCount);
    }
}

CaptureResult PerfCapture::Finish() {
    CaptureResult result;
    if (pool_ != nullptr) {
        std::unordered_map<PerfPointerId, std::vector<KeyData>, PerfPointerIdHash> paired;
        pool_->Finish(paired, unpairedTexts_);
        pool_.reset();
        for (auto& [id, keys] : paired) {
            Pointer& pointer = *pointers_.at(id);
            for (KeyData& data : keys) {
                pointer.traceKeys.Merge(std::move(data));
            }
        }
    }
    std::vector<Pointer*> ordered;
    for (auto& [id, pointer] : pointers_) {
        pointer->pairing.Finish();
        pointer->traceKeys.FlushSink();
        pointer->printKeys.FlushSink();
        ordered.push_back(pointer.get());
    }
    std::sort(ordered.begin(), ordered.end(), [](const Pointer* a, const Pointer* b) { return a->id < b->id; });

    const auto describe = [this](PointerResult& out) {
        const auto info = infos_.find({ProcessKey(out.capture, out.pid), out.ppId});
        if (info == infos_.end()) {
            return;
        }
        out.desc = info->second.desc;
        // The statistics headers count every call; each pointer with the
        // ids has its own.
        bool counted = false;
        uint32_t calls = 0;
        for (const StatTable& table : info->second.tables) {
            counted = counted || table.hasHeader;
            calls += table.callCount;
        }
        out.callCount = counted ? calls : info->second.callHeaders;
        out.captures = Union(std::move(out.captures), info->second.captures);
    };
    std::set<ProcessPointer> withPoints;
    for (Pointer* pointer : ordered) {
        PointerResult out;
        out.capture = pointer->id.capture;
        out.pid = pointer->id.pid;
        out.ppId = pointer->id.ppId;
        out.hasGroupId = true;
        out.groupId = pointer->id.groupId;
        out.captures = Union(std::move(pointer->captures), {});
        out.source = pointer->hasTrace ? PointerSource::kTrace : PointerSource::kPrint;
        out.keys = std::move(pointer->hasTrace ? pointer->traceKeys.keys() : pointer->printKeys.keys());
        for (const KeyData& data : out.keys) {
            result.negativeSpans += data.negativeSpans;
        }
        describe(out);
        withPoints.insert({ProcessKey(pointer->id), out.ppId});
        result.pointers.push_back(std::move(out));
    }
    for (auto& [id, info] : infos_) {
        if (withPoints.count(id) != 0) {
            continue;
        }
        PointerResult out;
        out.capture = static_cast<uint32_t>(id.first >> 32);
        out.pid = static_cast<uint32_t>(id.first);
        out.ppId = id.second;
        out.source = PointerSource::kStatistics;
        if (info.tables.size() == 2) {
            AddStatTable(info.tables.front(), std::move(info.tables.back()));
            info.tables.pop_back();
        }
        if (!info.tables.empty()) {
            out.stats = std::move(info.tables.front().entries);
        }
        describe(out);
        result.pointers.push_back(std::move(out));
    }
    // In the order of the files, then by process and id.
    const auto order = [](const PointerResult& pointer) {
        return std::make_tuple(pointer.captures.empty() ? 0 : pointer.captures.front(), pointer.pid, pointer.capture,
                               pointer.ppId);
    };
    std::stable_sort(result.pointers.begin(), result.pointers.end(),
                     [&order](const PointerResult& a, const PointerResult& b) { return order(a) < order(b); });

    // An Error line of a process matches the unpaired ENDs of its pointers;
    // a host one, also those of any device process. A log that starts new
    // processes all along has about as many of them as host Error texts, so
    // the host texts that a device process's unpaired END matches are found
    // once, from the unpaired texts, and not by asking every process.
    std::unordered_set<std::string_view> hostTextsOfDevices;
    for (const auto& [of, texts] : unpairedTexts_) {
        if (static_cast<uint32_t>(of) == 0) {
            continue;
        }
        for (const std::string& text : texts) {
            if (hostMissingStartTexts_.count(text) != 0) {
                hostTextsOfDevices.insert(text);
            }
        }
    }
    const auto unpairedOf = [this, &hostTextsOfDevices](uint64_t process, const std::string& text) {
        const auto own = unpairedTexts_.find(process);
        if (own != unpairedTexts_.end() && own->second.count(text) != 0) {
            return true;
        }
        return static_cast<uint32_t>(process) == 0 && hostTextsOfDevices.count(text) != 0;
    };
    // Once a line that may hold an Error line's END was left out (its
    // pointer, its key or its Print point past the limits, its text past
    // those kept, or the line too long to hold), an Error text matching
    // nothing kept may be of it.
    const bool endsLeftOut =
        bounds_ != nullptr && (bounds_->leftOut().pointerLines != 0 || bounds_->leftOut().keyLines != 0 ||
                               bounds_->leftOut().printPoints != 0 || bounds_->leftOut().unpairedTexts != 0 ||
                               bounds_->leftOut().longLines != 0);
    std::map<std::string, uint64_t> unattributed;
    for (const auto& [process, texts] : missingStartTexts_) {
        for (const std::string& text : texts) {
            RecordText record;
            if (unpairedOf(process, text) || !ParseRecordText(text, record)) {
                continue;
            }
            if (endsLeftOut) {
                ++bounds_->leftOut().undecidedErrors;
            } else {
                ++unattributed[std::string(record.module).append(".").append(record.point)];
            }
        }
    }
    result.unattributedUnpairedEnds.assign(unattributed.begin(), unattributed.end());
    result.captures = captures_;
    result.skippedLines = skippedLines_;
    result.firstSkipped = firstSkipped_;
    result.leftOut = leftOut();
    pointers_.clear();
    last_ = nullptr;
    return result;
}

const char* SourceName(PointerSource source) {
    switch (source) {
        case PointerSource::kTrace:
            return "trace";
        case PointerSource::kPrint:
            return "print";
        case PointerSource::kStatistics:
            break;
    }
    return "statistics";
}

}  // namespace perf
}  // namespace QEL
