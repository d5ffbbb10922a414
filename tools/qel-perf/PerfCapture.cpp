#include "PerfCapture.h"

#include <algorithm>
#include <set>

namespace QEL {
namespace perf {

PerfCapture::PerfCapture(bool keepTimes, unsigned pairingThreads, PointSink* sink)
    : keepTimes_(keepTimes && sink == nullptr),
      sink_(sink),
      pool_(pairingThreads > 0 ? std::make_unique<PairingPool>(pairingThreads, keepTimes_, sink) : nullptr) {}

PerfCapture::Pointer& PerfCapture::FindPointer(const PerfPointerId& id) {
    if (last_ != nullptr && last_->id == id) {
        return *last_;
    }
    std::unique_ptr<Pointer>& pointer = pointers_[id];
    if (pointer == nullptr) {
        pointer = sink_ != nullptr ? std::make_unique<Pointer>(id, sink_, unpairedTexts_[id.pid])
                                   : std::make_unique<Pointer>(id, keepTimes_, unpairedTexts_[id.pid]);
    }
    last_ = pointer.get();
    return *pointer;
}

void PerfCapture::NoteTracePointer(const PerfPointerId& id) {
    FindPointer(id).hasTrace = true;
}

// An Error line that names no process may be of any.
bool PerfCapture::IsMissingStart(uint32_t pid, const std::string& text) const {
    const auto shown = [this, &text](uint32_t of) {
        const auto texts = missingStartTexts_.find(of);
        return texts != missingStartTexts_.end() && texts->second.count(text) != 0;
    };
    return shown(pid) || (pid != 0 && shown(0));
}

void PerfCapture::AddTrace(const PerfLogLine& line) {
    const PerfPointerId id{line.pid, line.schedulerId, line.groupId};
    Pointer& pointer = FindPointer(id);
    pointer.hasTrace = true;
    const RecordText& record = line.record;
    if (record.type == PerfPointType::NORMAL) {
        pointer.traceKeys.AddNormal(record.module, record.point, record.time);
    } else if (pool_ != nullptr) {
        pool_->Add(id, record.module, record.point, record.type, record.time);
    } else {
        pointer.pairing.Add(record.module, record.point, record.type, record.time);
    }
}

void PerfCapture::AddPrint(const PerfLogLine& line) {
    Pointer& pointer = FindPointer({line.pid, line.schedulerId, line.groupId});
    pointer.hasPrint = true;
    const uint64_t block = infos_[{line.pid, line.schedulerId}].block;
    if (pointer.printBlock != block) {
        pointer.printBlock = block;
        pointer.printPosition = 0;
    }
    if (pointer.printPosition++ < pointer.printTaken) {
        return;
    }
    ++pointer.printTaken;
    const RecordText& record = line.record;
    if (record.type == PerfPointType::NORMAL) {
        pointer.printKeys.AddNormal(record.module, record.point, record.time);
    } else if (record.type == PerfPointType::END) {
        if (record.hasSpan) {
            pointer.printKeys.AddSpan(record.module, record.point, record.startTime, record.cost);
        } else if (const std::string text(record.text); IsMissingStart(line.pid, text)) {
            pointer.printKeys.AddUnpairedEnd(record.module, record.point, record.time);
            unpairedTexts_[line.pid].insert(text);
        } else {
            // Paired, but a cost of 0 (or a clock that stepped back) shows no span.
            pointer.printKeys.AddSpan(record.module, record.point, record.time, 0);
        }
    }
}

void PerfCapture::SetDesc(PointerInfo& info, std::string_view desc) {
    if (!desc.empty() && desc.front() == ',') {
        desc.remove_prefix(1);
    }
    info.hasDesc = true;
    info.desc.assign(desc);
}

void PerfCapture::AddLine(std::string_view line, std::string_view source, uint64_t lineNumber) {
    AddParsed(ParsePerfLogLine(line), line, source, lineNumber);
}

void PerfCapture::AddParsed(const PerfLogLine& parsed, std::string_view line, std::string_view source,
                            uint64_t lineNumber) {
    switch (parsed.kind) {
        case PerfLineKind::kOther:
            return;
        case PerfLineKind::kMalformed:
            if (skippedLines_++ == 0) {
                firstSkipped_.assign(source).append(":").append(std::to_string(lineNumber)).append(": ").append(line);
            }
            return;
        case PerfLineKind::kTrace:
            AddTrace(parsed);
            return;
        case PerfLineKind::kPrint:
            AddPrint(parsed);
            return;
        case PerfLineKind::kMissingStart:
            missingStartTexts_[parsed.pid].emplace(parsed.record.text);
            return;
        case PerfLineKind::kCallHeader: {
            PointerInfo& info = infos_[{parsed.pid, parsed.schedulerId}];
            ++info.block;
            ++info.callHeaders;
            SetDesc(info, parsed.desc);
            return;
        }
        case PerfLineKind::kStatHeader: {
            PointerInfo& info = infos_[{parsed.pid, parsed.schedulerId}];
            info.hasStatHeader = true;
            info.statCallCount = parsed.callCount;
            SetDesc(info, parsed.desc);
            return;
        }
        case PerfLineKind::kStatEntry:
            infos_[{parsed.pid, parsed.schedulerId}].stats.push_back(
                {std::string(parsed.key), parsed.callCount, parsed.total, parsed.max, parsed.average});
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
        const auto info = infos_.find({out.pid, out.ppId});
        if (info == infos_.end()) {
            return;
        }
        out.desc = info->second.desc;
        out.callCount = info->second.hasStatHeader ? info->second.statCallCount : info->second.callHeaders;
    };
    std::set<ProcessPointer> withPoints;
    for (Pointer* pointer : ordered) {
        PointerResult out;
        out.pid = pointer->id.pid;
        out.ppId = pointer->id.ppId;
        out.hasGroupId = true;
        out.groupId = pointer->id.groupId;
        out.source = pointer->hasTrace ? PointerSource::kTrace : PointerSource::kPrint;
        out.keys = std::move(pointer->hasTrace ? pointer->traceKeys.keys() : pointer->printKeys.keys());
        describe(out);
        withPoints.insert({out.pid, out.ppId});
        result.pointers.push_back(std::move(out));
    }
    for (auto& [id, info] : infos_) {
        if (withPoints.count(id) != 0) {
            continue;
        }
        PointerResult out;
        out.pid = id.first;
        out.ppId = id.second;
        out.source = PointerSource::kStatistics;
        out.stats = std::move(info.stats);
        describe(out);
        result.pointers.push_back(std::move(out));
    }
    std::stable_sort(result.pointers.begin(), result.pointers.end(),
                     [](const PointerResult& a, const PointerResult& b) {
                         return std::make_pair(a.pid, a.ppId) < std::make_pair(b.pid, b.ppId);
                     });

    // An Error line of a process matches the unpaired ENDs of its pointers;
    // one that names no process, those of any pointer.
    const auto unpairedOf = [this](uint32_t pid, const std::string& text) {
        for (const auto& [of, texts] : unpairedTexts_) {
            if ((pid == 0 || of == pid) && texts.count(text) != 0) {
                return true;
            }
        }
        return false;
    };
    std::map<std::string, uint64_t> unattributed;
    for (const auto& [pid, texts] : missingStartTexts_) {
        for (const std::string& text : texts) {
            RecordText record;
            if (!unpairedOf(pid, text) && ParseRecordText(text, record)) {
                ++unattributed[std::string(record.module).append(".").append(record.point)];
            }
        }
    }
    result.unattributedUnpairedEnds.assign(unattributed.begin(), unattributed.end());
    result.skippedLines = skippedLines_;
    result.firstSkipped = firstSkipped_;
    pointers_.clear();
    last_ = nullptr;
    return result;
}

}  // namespace perf
}  // namespace QEL
