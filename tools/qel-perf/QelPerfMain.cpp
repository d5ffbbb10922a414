// qel-perf: turn the perf lines of a log capture into a per-key summary
// with percentiles, a comparison with a base capture, and a timeline that
// trace viewers open.
//
//   qel-perf [--trace OUT.json] [--json] [--compare BASE.log] [LOG ...]
//   qel-perf --sqlite OUT.db | --csv DIR [LOG ...]
//   qel-perf --follow [--interval S] [LOG]
//
// START and END points of trace lines are paired by the library's own
// record group (linked from the internal archive), so they pair exactly as
// the library pairs them.
#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "CsvSink.h"
#include "LiveFollower.h"
#include "PerfCapture.h"
#include "PerfReport.h"
#include "PerfTraceWriter.h"
#include "QELLog.h"
#include "SqliteSink.h"
#include "TableExport.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr unsigned long kMaxThreads = 64;

constexpr char kUsageText[] =
    "usage: qel-perf [--trace OUT.json] [--json] [--compare BASE.log] [LOG ...]\n"
    "       qel-perf --sqlite OUT.db [LOG ...]\n"
    "       qel-perf --csv DIR [LOG ...]\n"
    "       qel-perf --follow [--interval S] [LOG]\n"
    "       qel-perf --help\n"
    "\n"
    "Reads the perf lines libqel_common writes to the log (host or device log\n"
    "text; standard input when no LOG is given, or for '-') and prints, per perf\n"
    "pointer (schedulerId-groupId) and record key (module.point), count, min,\n"
    "p50, p90, p99, max, mean and total in microseconds, sorted by total, and\n"
    "the NORMAL points and unpaired ENDs. Percentiles are nearest-rank: the\n"
    "p-th is the value at rank ceil(p/100 * count) of the sorted durations.\n"
    "\n"
    "--json              the summary as JSON\n"
    "--compare BASE.log  also the change from BASE.log to LOG, per description\n"
    "                    and key present in both: count, p50, p99 and mean,\n"
    "                    absolute and in percent (pointers of one description\n"
    "                    are taken together)\n"
    "--trace OUT.json    write a timeline in the Chrome Trace Event Format\n"
    "                    (Perfetto UI, chrome://tracing, speedscope): a process\n"
    "                    per perf pointer, a track per key, a span per paired\n"
    "                    START/END, instants for NORMAL points and unpaired ENDs\n"
    "--sqlite OUT.db     write every LOG as a capture of its own into the SQLite\n"
    "                    database OUT.db (appended when it exists), as it is\n"
    "                    read: tables captures, pointers, spans, points, stats\n"
    "--csv DIR           the same tables as CSV files in DIR (made when\n"
    "                    missing), RFC 4180, a header row each, written anew\n"
    "--follow [LOG]      follow standard input, or LOG as it grows (across\n"
    "                    truncation and rotation by rename), and show the\n"
    "                    busiest keys: count, p50, p90, p99 and max over the\n"
    "                    whole run and over the last interval; redrawn in place\n"
    "                    on a terminal, a block appended per interval otherwise.\n"
    "                    Ctrl-C or the end of standard input prints the final\n"
    "                    summary (exit 0). Durations are kept in histograms of\n"
    "                    bounded size: the p50, p90 and p99 shown are within\n"
    "                    0.4% of the exact nearest-rank values (count, min,\n"
    "                    max, mean and total are exact); the summary without\n"
    "                    --follow is exact throughout\n"
    "--interval S        seconds between two redraws of --follow (default 1)\n"
    "\n"
    "Where the points come from: trace lines (perfTrace) are paired as the\n"
    "library pairs them; Print lines (perfInfo) carry the pairing and repeat\n"
    "earlier points in every call, each point is counted once; a perf pointer\n"
    "with both is read from its trace lines alone. A capture with only the\n"
    "statistics lines (the default switches) gives count, total, max and\n"
    "average per key from them: percentiles need trace or Print lines.\n"
    "A record's text 'module,point[ start| end],time:T' is read from the\n"
    "right; names that contain commas are split at the first comma (the key\n"
    "module.point is the same either way when only one comma is present). In\n"
    "Print lines the ' start'/' end' suffix gives the type.\n"
    "\n"
    "Lines of other programs are ignored; perf lines that do not parse are\n"
    "counted and reported on standard error with the first one.\n"
    "\n"
    "Several LOGs are read as one capture, one after the other.\n"
    "\n"
    "Every process numbers its perf pointers from 1: in a device log the\n"
    "process id of the line prefix ('MM-DD HH:MM:SS.mmm  PID  TID ...') tells\n"
    "the pointers of two processes with the same ids apart, and the summary,\n"
    "the JSON ('pid') and the timeline name it. Host lines carry no process id.\n"
    "\n"
    "Environment: QEL_PERF_THREADS=N, 0 to 64, runs the parsing and the pairing\n"
    "on N worker threads each (default 3, also when empty); 0 does all the\n"
    "work on one thread.\n"
    "\n"
    "exit status: 0 done, 1 an input or output error, 2 a usage error\n";

struct Options {
    unsigned threads = QEL::perf::kParseThreads;
    bool json = false;
    bool help = false;
    bool follow = false;
    bool hasInterval = false;
    std::string interval;
    std::string tracePath;
    std::string basePath;
    std::string sqlitePath;
    std::string csvDirectory;
    std::vector<std::string> logs;
};

bool UsageError(const std::string& message) {
    std::fprintf(stderr, "qel-perf: %s; see --help\n", message.c_str());
    return false;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (operandsOnly || arg == "-" || arg.empty() || arg[0] != '-') {
            options.logs.push_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--trace" || arg == "--compare" || arg == "--sqlite" || arg == "--csv") {
            // An empty name stands for "not given" inside: refused for the new options.
            if (i + 1 >= argc || ((arg == "--sqlite" || arg == "--csv") && argv[i + 1][0] == '\0')) {
                return UsageError(arg + (arg == "--csv" ? " needs a directory" : " needs a file name"));
            }
            (arg == "--trace"     ? options.tracePath
             : arg == "--compare" ? options.basePath
             : arg == "--sqlite"  ? options.sqlitePath
                                  : options.csvDirectory) = argv[++i];
        } else if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "--interval") {
            if (i + 1 >= argc) {
                return UsageError("--interval needs a number of seconds");
            }
            options.hasInterval = true;
            options.interval = argv[++i];
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    // The tables and the live view take their points as they come: they
    // hold no capture for a summary, a comparison or a timeline.
    const bool tables = !options.sqlitePath.empty() || !options.csvDirectory.empty();
    const bool summary = options.json || !options.tracePath.empty() || !options.basePath.empty();
    if (!options.sqlitePath.empty() && !options.csvDirectory.empty()) {
        return UsageError("--sqlite and --csv go one at a time");
    }
    if ((tables || options.follow) && summary) {
        const char* option = options.follow ? "--follow" : !options.sqlitePath.empty() ? "--sqlite" : "--csv";
        return UsageError(std::string(option) + " goes with none of --json, --trace and --compare");
    }
    if (tables && options.follow) {
        return UsageError("--follow goes with neither --sqlite nor --csv");
    }
    if (options.hasInterval && !options.follow) {
        return UsageError("--interval needs --follow");
    }
    if (options.follow && options.logs.size() > 1) {
        return UsageError("--follow follows one LOG");
    }
    return true;
}

// Reads every line of the named logs (standard input for none or "-")
// into `capture`.
bool ReadLogs(const std::vector<std::string>& logs, unsigned threads, QEL::perf::PerfCapture& capture) {
    const std::vector<std::string> names = logs.empty() ? std::vector<std::string>{"-"} : logs;
    for (const std::string& name : names) {
        const bool isStdin = name == "-";
        std::FILE* file = isStdin ? stdin : std::fopen(name.c_str(), "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "qel-perf: %s: cannot open: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        const std::string source = isStdin ? "stdin" : name;
        const bool read = QEL::perf::ReadCapture(file, source, capture, threads);
        const int readError = errno;
        if (!isStdin) {
            std::fclose(file);
        }
        if (!read) {
            std::fprintf(stderr, "qel-perf: %s: cannot read: %s\n", source.c_str(), std::strerror(readError));
            return false;
        }
    }
    return true;
}

void ReportSkipped(const std::string& what, const QEL::perf::CaptureResult& capture) {
    if (capture.skippedLines > 0) {
        std::fprintf(stderr, "qel-perf: %sskipped %llu %s that %s not parse; first one: %s\n", what.c_str(),
                     static_cast<unsigned long long>(capture.skippedLines),
                     capture.skippedLines == 1 ? "line" : "lines", capture.skippedLines == 1 ? "does" : "do",
                     capture.firstSkipped.c_str());
    }
}

bool WriteStdout(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
        std::fprintf(stderr, "qel-perf: cannot write the output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

bool WriteTraceFile(const std::string& path, const QEL::perf::CaptureResult& capture) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !QEL::perf::WriteTrace(capture, out)) {
        std::fprintf(stderr, "qel-perf: %s: cannot write the trace: %s\n", path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "qel-perf: %s: cannot write the trace\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return WriteStdout("qel-perf " QEL_VERSION "\n") ? kOk : kFailed;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return kUsage;
    }
    if (options.help) {
        return WriteStdout(kUsageText) ? kOk : kFailed;
    }
    if (const char* threads = std::getenv("QEL_PERF_THREADS"); threads != nullptr && *threads != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(threads, &end, 10);
        if (*threads < '0' || *threads > '9' || *end != '\0' || errno != 0 || value > kMaxThreads) {
            UsageError(std::string("QEL_PERF_THREADS must be a number from 0 to ") + std::to_string(kMaxThreads));
            return kUsage;
        }
        options.threads = static_cast<unsigned>(value);
    }
    // The pairing runs through the library's record group, whose Error lines
    // about unpaired ENDs would only repeat what the summary reports.
    QELLog::GetInstance().level.store(-1);

    if (options.follow) {
        double interval = 1.0;
        if (options.hasInterval && !QEL::perf::ParseInterval(options.interval, interval)) {
            UsageError("--interval must be a number of seconds from 0.05 to 3600");
            return kUsage;
        }
        return QEL::perf::Follow(options.logs.empty() ? "-" : options.logs[0], interval);
    }
    if (!options.sqlitePath.empty()) {
        QEL::perf::SqliteSink sink(options.sqlitePath, QEL_VERSION);
        if (!sink.Open()) {
            std::fprintf(stderr, "qel-perf: %s\n", sink.error().c_str());
            return kFailed;
        }
        return QEL::perf::ExportTables(sink, options.sqlitePath, options.logs, options.threads);
    }
    if (!options.csvDirectory.empty()) {
        QEL::perf::CsvSink sink(options.csvDirectory, QEL_VERSION);
        if (!sink.Open()) {
            std::fprintf(stderr, "qel-perf: %s\n", sink.error().c_str());
            return kFailed;
        }
        return QEL::perf::ExportTables(sink, options.csvDirectory, options.logs, options.threads);
    }

    QEL::perf::PerfCapture capture(!options.tracePath.empty(), options.threads);
    if (!ReadLogs(options.logs, options.threads, capture)) {
        return kFailed;
    }
    const QEL::perf::CaptureResult result = capture.Finish();
    ReportSkipped("", result);

    QEL::perf::CaptureResult base;
    if (!options.basePath.empty()) {
        QEL::perf::PerfCapture baseCapture(false, options.threads);
        if (!ReadLogs({options.basePath}, options.threads, baseCapture)) {
            return kFailed;
        }
        base = baseCapture.Finish();
        ReportSkipped(options.basePath + ": ", base);
    }

    if (!options.tracePath.empty() && !WriteTraceFile(options.tracePath, result)) {
        return kFailed;
    }

    const std::vector<QEL::perf::PointerReport> report = QEL::perf::BuildReport(result);
    std::string text;
    if (options.json) {
        Json::Value root = QEL::perf::SummaryJson(result, report);
        if (!options.basePath.empty()) {
            root["compare"]["base"] = options.basePath;
            root["compare"]["keys"] = QEL::perf::ComparisonJson(QEL::perf::Compare(base, result));
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        text = Json::writeString(builder, root) + "\n";
    } else {
        text = QEL::perf::FormatSummary(result, report);
        if (!options.basePath.empty()) {
            text += QEL::perf::FormatComparison(options.basePath, QEL::perf::Compare(base, result));
        }
    }
    return WriteStdout(text) ? kOk : kFailed;
}
