// Configuration lookups and loads, each beside the same work done directly
// with jsoncpp.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ConfigNode.h"
#include "PathConfig.h"
#include "TurnTaking.h"

namespace {

// A file in a private temporary directory, removed at exit of the scope.
class BenchFile {
public:
    // mkstemp fills in the X's in place, so the pattern is a writable array and is copied to path_
    // only afterwards. The descriptor is not needed, because the stream opens the file again by
    // name. The stream is local, so it is flushed and closed before the constructor returns and a
    // reader finds the content in place.
    explicit BenchFile(const std::string& content) {
        char pattern[] = "/tmp/qel_bench_XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        if (fd >= 0) {
            ::close(fd);
        }
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ~BenchFile() { ::unlink(path_.c_str()); }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // file under the other.
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write no line breaks or padding, so sizes taken from the
    // text count little but the data.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// `members` top-level members, one of which holds config/sensor/name.
Json::Value WideDocument(int members) {
    Json::Value document(Json::objectValue);
    // Starts at 1 because config is the remaining member: 20 gives member100001 to member100019
    // plus config. Adding 100000 keeps the names equally long for the sizes used here, up to
    // member119999.
    for (int i = 1; i < members; ++i) {
        document["member" + std::to_string(100000 + i)] = "filler";
    }
    document["config"]["sensor"]["name"] = "imx766";
    document["config"]["sensor"]["position"] = "back";
    return document;
}

// The temporary file is unlinked when this returns, so later lookups on the node cannot depend on
// the path. Null means Init failed.
std::shared_ptr<QEL::ConfigNode> LoadNode(const std::string& content) {
    const BenchFile file(content);
    auto node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    if (node->Init(file.path()) != 0) {
        return nullptr;
    }
    return node;
}

void BM_GetValueDeepPath(benchmark::State& state) {
    const auto node = LoadNode(Compact(WideDocument(static_cast<int>(state.range(0)))));
    const std::string path = "config/sensor/name";
    // One lookup before timing proves that the path resolves; without it a failed load could be
    // timed as a very fast lookup.
    if (node == nullptr || node->GetValue(path) != "imx766") {
        state.SkipWithError("document did not load");
        return;
    }
    for (auto _ : state) {
        std::string value = node->GetValue(path);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetValueDeepPath)->Arg(20)->Arg(20000);

void BM_JsoncppDirectWalk(benchmark::State& state) {
    const Json::Value document = WideDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The result goes into a fresh string each time, matching the string made in
        // BM_GetValueDeepPath's loop.
        std::string value;
        const Json::Value* current = &document;
        for (const char* piece : {"config", "sensor", "name"}) {
            // current points into the document, so stepping down copies no subtree. Each piece
            // costs two lookups, one to test and one to fetch.
            if (current->isMember(piece)) {
                current = &(*current)[piece];
            }
        }
        if (current->isString()) {
            value = current->asString();
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_JsoncppDirectWalk)->Arg(20)->Arg(20000);

// About 5 MB of sensor entries, made once per process: the side-by-side
// probe runs start many short processes and repetitions, and making it
// takes longer than one load.
const std::string& FiveMegabyteDocument() {
    static const std::string text = [] {
        Json::Value document(Json::objectValue);
        Json::Value& sensors = document["sensors"];
        // An entry takes roughly 110 bytes in compact form, so 46,000 of them come to about 5 MB.
        for (int i = 0; i < 46000; ++i) {
            Json::Value sensor(Json::objectValue);
            sensor["name"] = "sensor" + std::to_string(i);
            sensor["position"] = (i % 2 == 0) ? "back" : "front";
            sensor["modes"].append("4096x3072@30");
            sensor["modes"].append("1920x1080@120");
            sensor["i2cBus"] = std::to_string(i % 8);
            sensor["gain"] = i * 0.5;
            sensors.append(sensor);
        }
        return Compact(document);
    }();
    return text;
}

// Every timed load replaces a loaded tree, as a reload does: one load
// before the loop, so that the first iteration (which has no tree to free)
// does not make a run's mean hang on its iteration count. Side by side with
// another build it takes turns with it at every load.
void BM_InitFiveMegabytes(benchmark::State& state) {
    QEL::bench::SwapTurn();
    const std::string& document = FiveMegabyteDocument();
    const BenchFile file(document);
    auto node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    if (node->Init(file.path()) != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The turn is taken with the timer paused, so that a wait in it does not count as load
        // time.
        QEL::bench::SwapTurn();
        state.ResumeTiming();
        if (node->Init(file.path()) != 0) {
            state.SkipWithError("Init failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_InitFiveMegabytes)->Unit(benchmark::kMillisecond);

// The same replacement of a parsed tree as BM_InitFiveMegabytes.
void BM_ReadAndParseFiveMegabytes(benchmark::State& state) {
    const BenchFile file(FiveMegabyteDocument());
    Json::Value root;
    // Reads the file through a stream into a string and parses it into a local tree. Swapping
    // hands the old tree to parsed, which frees it on return, so the cost of freeing falls inside
    // the timed call. On a parse error root keeps its earlier tree.
    const auto readAndParse = [&file, &root] {
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        if (!reader->parse(content.data(), content.data() + content.size(), &parsed, nullptr)) {
            return false;
        }
        root.swap(parsed);
        return true;
    };
    if (!readAndParse()) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        if (!readAndParse()) {
            state.SkipWithError("parse failed");
            return;
        }
    }
}
BENCHMARK(BM_ReadAndParseFiveMegabytes)->Unit(benchmark::kMillisecond);

void BM_SampleEndToEnd(benchmark::State& state) {
    const std::string path = std::string(QEL_SAMPLE_ROOT) + QEL::PathConfig::Instance().GetDeployConfigPath();
    for (auto _ : state) {
        // The node is made and destroyed inside the loop, so the figure covers creation, loading,
        // the three queries and teardown.
        auto node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
        if (node->Init(path) != 0) {
            state.SkipWithError("sample did not load");
            return;
        }
        std::string name = node->GetValue("sensors/main/name");
        std::vector<std::string> sensors = node->GetObjectKeys("sensors");
        auto modes = node->GetSubNode("sensors/main/modes");
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(sensors);
        benchmark::DoNotOptimize(modes);
    }
}
BENCHMARK(BM_SampleEndToEnd)->Unit(benchmark::kMicrosecond);

void BM_GetSubNodeOneMegabyte(benchmark::State& state) {
    Json::Value document(Json::objectValue);
    Json::Value& big = document["big"];
    for (int i = 0; i < 20000; ++i) {
        // With a five-digit index a member takes 50 bytes in compact form: 10 for the key, 34 for
        // the value, 4 quotes, a colon and a comma. Shorter indexes take less, so 20,000 members
        // stay just under 1 MB.
        big["entry" + std::to_string(i)] = "value-of-fifty-bytes-" + std::to_string(i) + "-padding";
    }
    const size_t subtreeBytes = Compact(big).size();
    const auto node = LoadNode(Compact(document));
    for (auto _ : state) {
        auto sub = node->GetSubNode("big");
        benchmark::DoNotOptimize(sub);
    }
    state.counters["bytes"] = static_cast<double>(subtreeBytes);
}
BENCHMARK(BM_GetSubNodeOneMegabyte)->Unit(benchmark::kMicrosecond);

}  // namespace
