/*
 * Writes a capture as JSON in the trace event format, with a process per pointer and a thread per
 * key, so a viewer shows each key on its own track. Events are built and written one at a time, so
 * the whole document is not held in memory. EventStream supplies the text around them, and its
 * Close reports whether the output succeeded.
 */
#include "PerfTraceWriter.h"

#include <json/json.h>

#include <memory>
#include <string>

#include "PerfReport.h"

namespace QEL {
namespace perf {
namespace {

// The constructor opens the JSON document and Close ends it. The destructor writes nothing, so
// without Close the document stays incomplete.
class EventStream {
public:
    explicit EventStream(std::ostream& out) : out_(out) {
        Json::StreamWriterBuilder builder;
        // No indentation keeps each event on one line.
        builder["indentation"] = "";
        writer_.reset(builder.newStreamWriter());
        out_ << "{\"traceEvents\":[\n";
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    void Write(const Json::Value& event) {
        // The comma goes before each event but the first, since JSON allows none after the last.
        if (!first_) {
            out_ << ",\n";
        }
        first_ = false;
        writer_->write(event, &out_);
    }

    bool Close() {
        out_ << "\n],\"displayTimeUnit\":\"ms\"}\n";
        out_.flush();
        // A stream's error state lasts until it is cleared, so this one check also covers the
        // writes before it.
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

// The kind takes the event's name field; the name to show goes into args.
Json::Value Metadata(const char* kind, const std::string& name, int pid, int tid) {
    Json::Value event = Event("M", kind, pid, tid);
    event["args"]["name"] = name;
    return event;
}

Json::Value Instant(const std::string& key, int pid, int tid, uint64_t time, const char* type) {
    Json::Value event = Event("i", key, pid, tid);
    // Scope "t" limits the mark to its thread's track.
    event["s"] = "t";
    event["ts"] = Json::UInt64(time);
    event["args"]["type"] = type;
    return event;
}

}  // namespace

bool WriteTrace(const CaptureResult& capture, std::ostream& out) {
    EventStream events(out);
    int pid = 0;
    for (const PointerResult& pointer : capture.pointers) {
        // Skipped before pid is raised, so the pids written stay consecutive from 1.
        if (pointer.source == PointerSource::kStatistics) {
            continue;
        }
        ++pid;
        const std::string name = PointerName(pointer) + (pointer.desc.empty() ? "" : " " + pointer.desc);
        // The process name goes out on tid 0, which no key uses: their tids start at 1.
        events.Write(Metadata("process_name", name, pid, 0));
        int tid = 0;
        for (const KeyData& data : pointer.keys) {
            ++tid;
            events.Write(Metadata("thread_name", data.key, pid, tid));
            // Bounded by both lists, because a duration without a start time has no place on the
            // time line.
            for (size_t i = 0; i < data.durations.size() && i < data.starts.size(); ++i) {
                Json::Value span = Event("X", data.key, pid, tid);
                span["cat"] = "qel";
                span["ts"] = Json::UInt64(data.starts[i]);
                // A clock that stepped back gives a negative cost; a viewer
                // needs a length of at least 0.
                span["dur"] = Json::Int64(data.durations[i] < 0 ? 0 : data.durations[i]);
                // The true value is kept beside the span: a cost of -5 gives dur 0 and args.cost
                // -5.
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
