#include "report/PerfTraceWriter.h"

#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/PerfReport.h"
#include "report/Utf8Repair.h"

namespace QEL {
namespace perf {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

// RapidJSON's output stream: the events' text, written out a megabyte at a
// time. (RapidJSON's own StringBuffer does pointer arithmetic on a null
// pointer before its first allocation.)
class BufferedStream {
public:
    using Ch = char;

    explicit BufferedStream(std::ostream& out) : out_(out) { buffer_.resize(kBufferBytes); }
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    void Put(char c) {
        Reserve(1);
        buffer_[used_++] = c;
    }
    // Room for `count` more characters, which PutUnchecked then adds.
    void Reserve(size_t count) {
        if (count > buffer_.size() - used_) {
            Drain();
            if (count > buffer_.size()) {
                buffer_.resize(count);
            }
        }
    }
    void PutUnchecked(char c) { buffer_[used_++] = c; }
    void Flush() {}
    void Drain() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// Found by the Writer's unqualified calls: it reserves room for a run of
// characters, then puts them without a check each.
void PutReserve(BufferedStream& stream, size_t count) {
    stream.Reserve(count);
}
void PutUnsafe(BufferedStream& stream, char c) {
    stream.PutUnchecked(c);
}

// For the Writer's stack of open objects and arrays (what that stack asks
// of an allocator). RapidJSON's CrtAllocator hands a failed allocation on
// as null, which the stack then writes through: this one throws
// std::bad_alloc, the stack left as it was.
class StackAllocator {
public:
    void* Malloc(size_t size) { return size == 0 ? nullptr : Checked(std::malloc(size)); }
    void* Realloc(void* block, size_t, size_t newSize) {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        return Checked(std::realloc(block, newSize));
    }
    static void Free(void* block) { std::free(block); }

private:
    static void* Checked(void* block) {
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
};

using EventWriter = rapidjson::Writer<BufferedStream, rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator,
                                      rapidjson::kWriteDefaultFlags>;

class EventStream {
public:
    explicit EventStream(std::ostream& out) : out_(out), stream_(out), writer_(stream_) { Raw("{\"traceEvents\":[\n"); }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Starts an event of the common fields; the caller adds the rest and
    // calls End.
    EventWriter& Begin(const char* phase, std::string_view name, uint32_t pid, uint32_t tid) {
        if (!first_) {
            Raw(",\n");
        }
        first_ = false;
        writer_.Reset(stream_);
        writer_.StartObject();
        writer_.Key("name", 4);
        writer_.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        writer_.Key("ph", 2);
        writer_.String(phase);
        writer_.Key("pid", 3);
        writer_.Uint(pid);
        writer_.Key("tid", 3);
        writer_.Uint(tid);
        return writer_;
    }

    void End() { writer_.EndObject(); }

    // `name` from the log, repaired here.
    void Metadata(const char* kind, std::string_view name, uint32_t pid, uint32_t tid) {
        std::string scratch;
        name = RepairedUtf8(name, scratch);
        Begin("M", kind, pid, tid);
        writer_.Key("args", 4);
        writer_.StartObject();
        writer_.Key("name", 4);
        writer_.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        writer_.EndObject();
        End();
    }

    EventWriter& Instant(std::string_view key, uint32_t pid, uint32_t tid, uint64_t time) {
        Begin("i", key, pid, tid);
        writer_.Key("s", 1);
        writer_.String("t", 1);
        writer_.Key("ts", 2);
        writer_.Uint64(time);
        return writer_;
    }

    bool Close() {
        Raw("\n],\"displayTimeUnit\":\"ms\"}\n");
        stream_.Drain();
        out_.flush();
        return static_cast<bool>(out_);
    }

private:
    void Raw(const char* text) {
        for (; *text != '\0'; ++text) {
            stream_.Put(*text);
        }
    }

    std::ostream& out_;
    BufferedStream stream_;
    EventWriter writer_;
    bool first_ = true;
};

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

// The instant's args, which End closes with the event.
void InstantArgs(EventWriter& writer, const char* type) {
    writer.Key("args", 4);
    writer.StartObject();
    writer.Key("type", 4);
    writer.String(type);
}

void WriteKey(EventStream& events, const KeyData& data, uint32_t pid, uint32_t tid) {
    // A name of valid UTF-8, as nearly all are, is written from the capture
    // itself: no copy for its every event.
    std::string scratch;
    const std::string_view key = RepairedUtf8(data.key, scratch);
    for (size_t i = 0; i < data.durations.size() && i < data.starts.size(); ++i) {
        const int64_t duration = data.durations[i];
        if (duration >= 0) {
            auto& writer = events.Begin("X", key, pid, tid);
            writer.Key("cat", 3);
            writer.String("qel", 3);
            writer.Key("ts", 2);
            writer.Uint64(data.starts[i]);
            writer.Key("dur", 3);
            writer.Int64(duration);
            events.End();
            continue;
        }
        auto& writer = events.Instant(key, pid, tid, data.starts[i] + static_cast<uint64_t>(duration));
        InstantArgs(writer, "END");
        writer.Key("negativeSpan", 12);
        writer.Bool(true);
        writer.Key("start", 5);
        writer.Uint64(data.starts[i]);
        writer.Key("cost", 4);
        writer.Int64(duration);
        writer.EndObject();
        events.End();
    }
    for (const uint64_t time : data.normalTimes) {
        auto& writer = events.Instant(key, pid, tid, time);
        InstantArgs(writer, "NORMAL");
        writer.EndObject();
        events.End();
    }
    for (const uint64_t time : data.unpairedEndTimes) {
        auto& writer = events.Instant(key, pid, tid, time);
        InstantArgs(writer, "END");
        writer.Key("unpaired", 8);
        writer.Bool(true);
        writer.EndObject();
        events.End();
    }
}

}  // namespace

bool WriteTrace(const CaptureResult& capture, std::ostream& out) {
    // The processes, in the order of their first pointer, with the trace
    // pid each gets: a device pid as it is, a host capture the lowest
    // number no device process of the capture has.
    std::set<uint32_t> devicePids;
    for (const PointerResult& pointer : capture.pointers) {
        if (pointer.pid != 0) {
            devicePids.insert(pointer.pid);
        }
    }
    std::map<uint64_t, std::vector<const PointerResult*>> byProcess;
    std::vector<uint64_t> order;
    for (const PointerResult& pointer : capture.pointers) {
        if (pointer.source == PointerSource::kStatistics) {
            continue;
        }
        std::vector<const PointerResult*>& pointers = byProcess[ProcessKey(pointer.capture, pointer.pid)];
        if (pointers.empty()) {
            order.push_back(ProcessKey(pointer.capture, pointer.pid));
        }
        pointers.push_back(&pointer);
    }

    EventStream events(out);
    uint32_t nextHostPid = 1;
    for (const uint64_t process : order) {
        const std::vector<const PointerResult*>& pointers = byProcess[process];
        const PointerResult& first = *pointers.front();
        uint32_t pid = first.pid;
        std::string name;
        if (pid != 0) {
            std::set<uint32_t> numbers;
            for (const PointerResult* pointer : pointers) {
                numbers.insert(pointer->captures.begin(), pointer->captures.end());
            }
            PointerResult files;
            files.captures.assign(numbers.begin(), numbers.end());
            name = "pid " + std::to_string(pid) + " in " + FilesOf(capture, files);
        } else {
            while (devicePids.count(nextHostPid) != 0) {
                ++nextHostPid;
            }
            pid = nextHostPid++;
            name = first.capture >= 1 && first.capture <= capture.captures.size()
                       ? capture.captures[first.capture - 1].name
                       : "host";
        }
        events.Metadata("process_name", name, pid, 0);
        uint32_t tid = 0;
        for (const PointerResult* pointer : pointers) {
            const std::string track = PointerName(*pointer) + (pointer->desc.empty() ? "" : " " + pointer->desc) + ": ";
            for (const KeyData* key : InTimeOrder(pointer->keys)) {
                ++tid;
                events.Metadata("thread_name", track + key->key, pid, tid);
                WriteKey(events, *key, pid, tid);
            }
        }
    }
    return events.Close();
}

}  // namespace perf
}  // namespace QEL
