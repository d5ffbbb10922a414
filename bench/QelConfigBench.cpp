// qel-config on a large configuration file against a plain jsoncpp parse of
// the same file, each a process of its own: wall time, and the peak resident
// set the kernel reports for the process.
//
// The file is generated once per process: QEL_CONFIG_BENCH_MB megabytes
// (default 64) of sensor entries in the shape of the product files, strict
// JSON, so that the tool's strict check runs to the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

class LargeConfig {
public:
    LargeConfig() {
        const char* megabytes = std::getenv("QEL_CONFIG_BENCH_MB");
        const uint64_t wanted = (megabytes != nullptr ? std::strtoull(megabytes, nullptr, 10) : 64) << 20;
        path_ = (std::filesystem::temp_directory_path() / ("qel_config_bench_" + std::to_string(::getpid()) + ".json"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        out << "{\n  \"version\": \"1.0\",\n  \"sensors\": {\n";
        uint64_t written = 0;
        std::string entry;
        for (uint64_t i = 0; written < wanted; ++i) {
            entry = std::string(i == 0 ? "" : ",\n") + "    \"sensor" + std::to_string(i) + "\": {\"name\": \"imx" +
                    std::to_string(100 + i % 900) +
                    "\", \"position\": \"back\", \"orientation\": " + std::to_string(i % 4 * 90) +
                    ", \"fps\": 30.5, \"hdr\": " + (i % 2 == 0 ? "true" : "false") +
                    ", \"modes\": [\"4096x3072@30\", \"1920x1080@120\", \"1280x720@240\"], \"crop\": [0, 0, " +
                    std::to_string(4096 - i % 64) +
                    ", 3072], \"tuning\": {\"gain\": [1.0, 2.5, 4.0, 8.0], "
                    "\"exposure_us\": 33000, \"note\": \"calibrated \\u00b5s\"}}";
            out << entry;
            written += entry.size();
        }
        out << "\n  }\n}\n";
        bytes_ = written;
    }
    ~LargeConfig() { std::filesystem::remove(path_); }
    LargeConfig(const LargeConfig&) = delete;
    LargeConfig& operator=(const LargeConfig&) = delete;

    const std::string& path() const { return path_; }
    uint64_t bytes() const { return bytes_; }

private:
    std::string path_;
    uint64_t bytes_ = 0;
};

const LargeConfig& TheConfig() {
    static const LargeConfig config;
    return config;
}

// Runs `arguments` with stdout on /dev/null; its wall seconds and peak
// resident bytes. Stops the benchmark when it does not exit with 0.
bool RunProcess(benchmark::State& state, std::vector<std::string> arguments, double& seconds, double& peakBytes) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    if (spawned != 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError(("failed: " + arguments[0]).c_str());
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // Linux reports kilobytes
    return true;
}

void RunMeasured(benchmark::State& state, const std::vector<std::string>& arguments) {
    const LargeConfig& config = TheConfig();
    double peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!RunProcess(state, arguments, seconds, peak)) {
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_rss_bytes"] = peak;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config.bytes()));
}

void BM_QelConfigLargeFile(benchmark::State& state) {
    RunMeasured(state, {QEL_CONFIG_TOOL, "--strict", TheConfig().path(), "sensors/sensor7/name"});
}
BENCHMARK(BM_QelConfigLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JsoncppParseLargeFile(benchmark::State& state) {
    RunMeasured(state, {QEL_JSONCPP_PARSE, TheConfig().path()});
}
BENCHMARK(BM_JsoncppParseLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
