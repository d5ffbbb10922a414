#include "PerfTraceWriter.h"

#include <json/json.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PerfReport.h"

namespace QEL {
namespace perf {
namespace {

class EventStream {
public:
    explicit EventStream(std::ostream& out) : out_(out) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        writer_.reset(builder.newStreamWriter());
        out_ << "{\"traceEvents\":[\n";
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    void Write(const Json::Value& event) {
        if (!first_) {
            out_ << ",\n";
        }
        first_ = false;
        writer_->write(event, &out_);
    }

    bool Close() {
        out_ << "\n],\"displayTimeUnit\":\"ms\"}\n";
        out_.flush();
        return static_cast<bool>(out_);
    }

private:
    std::ostream& out_;
    std::unique_ptr<Json::StreamWriter> writer_;
    bool first_ = true;
};

Json::Value Event(const char* phase, const std::string& name, int pid, int tid) {
    Json::Value event(Json::objectValue);
    event["name"] = name;
    event["ph"] = phase;
    event["pid"] = pid;
    event["tid"] = tid;
    return event;
}

Json::Value Metadata(const char* kind, const std::string& name, int pid, int tid) {
    Json::Value event = Event("M", kind, pid, tid);
    event["args"]["name"] = name;
    return event;
}

Json::Value Instant(const std::string& key, int pid, int tid, uint64_t time, const char* type) {
    Json::Value event = Event("i", key, pid, tid);
    event["s"] = "t";
    event["ts"] = Json::UInt64(time);
    event["args"]["type"] = type;
    return event;
}

// Scans all the times instead of taking the first ones, as a clock that stepped back leaves them
// unsorted. A key without times gives the largest value and so sorts last.
uint64_t Earliest(const KeyData& data) {
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    for (const std::vector<uint64_t>* times : {&data.starts, &data.normalTimes, &data.unpairedEndTimes}) {
        if (!times->empty()) {
            earliest = std::min(earliest, *std::min_element(times->begin(), times->end()));
        }
    }
    return earliest;
}

// Tracks in the order their keys first show up on the timeline.
std::vector<const KeyData*> InTimeOrder(const std::vector<KeyData>& keys) {
    // The result points into `keys`, which must outlive it.
    std::vector<std::pair<uint64_t, const KeyData*>> ordered;
    for (const KeyData& data : keys) {
        ordered.emplace_back(Earliest(data), &data);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const KeyData*> result;
    for (const auto& entry : ordered) {
        result.push_back(entry.second);
    }
    return result;
}

}  // namespace

bool WriteTrace(const CaptureResult& capture, std::ostream& out) {
    EventStream events(out);
    int pid = 0;
    for (const PointerResult& pointer : capture.pointers) {
        if (pointer.source == PointerSource::kStatistics) {
            continue;
        }
        ++pid;
        const std::string name = PointerNameWithPid(pointer) + (pointer.desc.empty() ? "" : " " + pointer.desc);
        events.Write(Metadata("process_name", name, pid, 0));
        int tid = 0;
        for (const KeyData* key : InTimeOrder(pointer.keys)) {
            const KeyData& data = *key;
            ++tid;
            events.Write(Metadata("thread_name", data.key, pid, tid));
            for (size_t i = 0; i < data.durations.size() && i < data.starts.size(); ++i) {
                Json::Value span = Event("X", data.key, pid, tid);
                span["cat"] = "qel";
                span["ts"] = Json::UInt64(data.starts[i]);
                // A clock that stepped back gives a negative cost; a viewer
                // needs a length of at least 0.
                span["dur"] = Json::Int64(data.durations[i] < 0 ? 0 : data.durations[i]);
                if (data.durations[i] < 0) {
                    span["args"]["cost"] = Json::Int64(data.durations[i]);
                }
                events.Write(span);
            }
            for (const uint64_t time : data.normalTimes) {
                events.Write(Instant(data.key, pid, tid, time, "NORMAL"));
            }
            for (const uint64_t time : data.unpairedEndTimes) {
                Json::Value end = Instant(data.key, pid, tid, time, "END");
                end["args"]["unpaired"] = true;
                events.Write(end);
            }
        }
    }
    return events.Close();
}

}  // namespace perf
}  // namespace QEL
