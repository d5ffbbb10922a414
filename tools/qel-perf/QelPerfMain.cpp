// qel-perf: turn the perf lines of a log capture into a per-key summary
// with percentiles, a comparison with a base capture, and a timeline that
// trace viewers open.
//
//   qel-perf [--trace OUT.json|-] [--json] [--compare BASE.log [--max-increase PCT]] [LOG ...]
//   qel-perf --html OUT.html|- [--compare BASE.log [--max-increase PCT]] [LOG ...]
//   qel-perf --sqlite OUT.db | --csv DIR [LOG ...]
//   qel-perf --clickhouse URL [--device NAME] [--label TEXT] [--password-file FILE] [LOG ...]
//   qel-perf --follow [--interval S] [LOG]
//
// START and END points of trace lines are paired by the library's own
// record group (linked from the internal archive), so they pair exactly as
// the library pairs them.
#include <json/json.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "QELLog.h"
#include "live/LiveFollower.h"
#include "pair/CaptureReader.h"
#include "pair/PerfCapture.h"
#include "report/HtmlReport.h"
#include "report/PerfReport.h"
#include "report/PerfTraceWriter.h"
#include "report/Utf8Repair.h"
#include "report/WholeFile.h"
#include "tables/ClickHouseClient.h"
#include "tables/ClickHouseSink.h"
#include "tables/CsvSink.h"
#include "tables/SqliteSink.h"
#include "tables/TableExport.h"

namespace {

// The exit statuses, which the help text lists under "Exit status"; a script can tell a measured
// increase (3) from a run that failed (1).
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kIncreased = 3;
// The highest QEL_PERF_THREADS accepted; the help text and its "0 to 64" must change with it.
constexpr unsigned long kMaxThreads = 64;

static_assert(QEL::perf::kFollowLimits.pointers == 256 && QEL::perf::kFollowLimits.keys == 1024 &&
                  QEL::perf::kFollowLimits.textBytes == 4 << 20 && QEL::perf::kFollowLimits.printPoints == 262144 &&
                  QEL::perf::kFollowLineBytes == 1 << 20,
              "the help below names --follow's limits");

// Laid out as help2man reads it: the man page is made from it.
constexpr char kUsageText[] =
    "Usage: qel-perf [--trace OUT.json|-] [--json] [--compare BASE.log [--max-increase PCT]] [LOG ...]\n"
    "  or:  qel-perf --html OUT.html|- [--compare BASE.log [--max-increase PCT]] [LOG ...]\n"
    "  or:  qel-perf --sqlite OUT.db [LOG ...]\n"
    "  or:  qel-perf --csv DIR [LOG ...]\n"
    "  or:  qel-perf --clickhouse URL [--device NAME] [--label TEXT]\n"
    "                [--password-file FILE] [LOG ...]\n"
    "  or:  qel-perf --follow [--interval S] [LOG]\n"
    "  or:  qel-perf --help | --version\n"
    "Read the perf lines libqel_common writes to the log (host or device log\n"
    "text; standard input when no LOG is given, or for '-') and print, per perf\n"
    "pointer (schedulerId-groupId) and record key (module.point), count, min,\n"
    "p50, p90, p99, max, mean and total in microseconds, sorted by total, and\n"
    "the NORMAL points and unpaired ENDs. Percentiles are nearest-rank: the\n"
    "p-th is the value at rank ceil(p/100 * count) of the sorted durations.\n"
    "\n"
    "Options:\n"
    "  --json              the summary as JSON, figures rounded to 0.1 us\n"
    "  --compare BASE.log  also the change from BASE.log to LOG, per description\n"
    "                      and key present in both: count, p50, p99 and mean,\n"
    "                      absolute and in percent (pointers of one\n"
    "                      description are taken together)\n"
    "  --max-increase PCT  with --compare: exit 3 when the p50, p99 or mean of\n"
    "                      a key in both grew by more than PCT percent, each\n"
    "                      such key named on standard error\n"
    "  --trace OUT.json    write a timeline in the Chrome Trace Event Format\n"
    "                      (Perfetto UI, chrome://tracing, speedscope): a\n"
    "                      process per process of the capture, a track per\n"
    "                      perf pointer and key, a span per paired START/END,\n"
    "                      instants for NORMAL points, unpaired ENDs and spans\n"
    "                      below 0; '-' writes it to standard output instead\n"
    "                      of the summary\n"
    "  --html OUT.html     write a report people look at, one self-contained\n"
    "                      page that loads nothing (with --json, --trace and\n"
    "                      --compare too): the capture's files, pointers and\n"
    "                      skipped lines; every key's figures, sortable by\n"
    "                      column, the keys with spans below 0, unpaired ENDs\n"
    "                      or skipped lines marked; per key the distribution\n"
    "                      of its durations on a logarithmic axis (p50, p90,\n"
    "                      p99 marked) and its durations over the run (at\n"
    "                      most 2000 spans drawn a key, always the slowest);\n"
    "                      with --compare the change table sorted by\n"
    "                      increase, the keys over --max-increase marked, and\n"
    "                      both distributions overlaid. Its figures are those\n"
    "                      of --json. OUT.html is replaced only once it is\n"
    "                      whole; '-' writes it to standard output instead of\n"
    "                      the summary\n"
    "  --sqlite OUT.db     write the capture into the SQLite database OUT.db\n"
    "                      (appended when it exists) in one transaction: tables\n"
    "                      captures, capture_files, pointers, spans, points,\n"
    "                      stats; the rows wait in a scratch file beside OUT.db\n"
    "                      until the LOGs are read, and only then is the write\n"
    "                      lock taken (waiting for other writers as long as\n"
    "                      they need)\n"
    "  --csv DIR           the same tables as CSV files in DIR (made when\n"
    "                      missing), RFC 4180, a header row each, written anew\n"
    "  --clickhouse URL    the same tables in a ClickHouse database over its HTTP\n"
    "                      interface (http://HOST:8123/, '?database=NAME' for\n"
    "                      another than the server's default), each row with\n"
    "                      its capture's random id, the capture's row last, so\n"
    "                      a capture is seen whole or not at all; a failed\n"
    "                      capture is tried again up to 6 times in about 15 s\n"
    "                      (docs/farm.md)\n"
    "  --device NAME       with --clickhouse: the device or host the captures\n"
    "                      ran on (default: this host's name)\n"
    "  --label TEXT        with --clickhouse: the build's label of the captures\n"
    "  --password-file FILE  with --clickhouse: the password, the file's first\n"
    "                      line (else QEL_CLICKHOUSE_PASSWORD)\n"
    "  --follow [LOG]      follow standard input, or LOG as it grows (waiting\n"
    "                      for it when it is not made yet, across truncation\n"
    "                      and rotation by rename), and show the\n"
    "                      busiest keys: count, p50, p90, p99 and max over the\n"
    "                      whole run and over the last interval; redrawn in\n"
    "                      place on a terminal, a block appended per interval\n"
    "                      otherwise. Ctrl-C or the end of standard input\n"
    "                      prints the final summary (exit 0; 1 when no perf\n"
    "                      line was read). Durations are\n"
    "                      kept in histograms of bounded size: the p50, p90\n"
    "                      and p99 shown are within 0.4% of the exact\n"
    "                      nearest-rank values (count, min, max, mean and\n"
    "                      total are exact); the summary without --follow is\n"
    "                      exact throughout. Memory stays bounded over hours:\n"
    "                      it follows the first 256 perf pointers and 1024\n"
    "                      keys, matches Error lines to unpaired ENDs through\n"
    "                      the first 4 MiB of the texts of each, and\n"
    "                      remembers 262144 Print points, and holds lines of\n"
    "                      up to 1 MiB; the lines past these are counted on\n"
    "                      the screen and in the final summary, never in a\n"
    "                      key's figures\n"
    "  --interval S        seconds between two redraws of --follow (default 1)\n"
    "  -h, --help          print this help\n"
    "  --version           print the version\n"
    "\n"
    "Where the points come from: trace lines (perfTrace) are paired as the\n"
    "library pairs them; Print lines (perfInfo) carry the pairing and repeat\n"
    "earlier points in every call, each point is counted once; a perf pointer\n"
    "with both is read from its trace lines alone. A capture with only the\n"
    "statistics lines (the default switches) gives count, total, max and the\n"
    "library's integer average per key: percentiles need trace or Print lines.\n"
    "All of them are Info lines: the library writes them at debug.qel level 2\n"
    "or more. A record's text 'module,point[ start| end],time:T' is read from\n"
    "the right; names that contain commas are split at the first comma.\n"
    "\n"
    "Lines of other programs are ignored. A damaged perf line is counted and\n"
    "never read: one that does not parse, whose numbers disagree, that runs\n"
    "into another line or ends inside the library's prefix, that ends the\n"
    "file without a newline (cut inside the library's label, too), or whose\n"
    "final time has fewer digits than the file's earlier times (cut short\n"
    "inside it). Standard error names the first one. A span below 0 (the\n"
    "clock stepped back) is counted per key.\n"
    "\n"
    "A capture is one run over its LOGs, in every output (a row of the\n"
    "database's captures): the host lines of each LOG are a process of their\n"
    "own. A device log's lines carry their process id ('MM-DD HH:MM:SS.mmm\n"
    "PID  TID ...'): the pointers of two processes with the same ids stay\n"
    "apart, and a process's lines in several LOGs (a rotated log) join. The\n"
    "outputs name the pid and the files each pointer came from. A pointer's\n"
    "statistics table printed again replaces the one before.\n"
    "\n"
    "Environment:\n"
    "  QEL_CLICKHOUSE_USER, QEL_CLICKHOUSE_PASSWORD\n"
    "                      the user and password of --clickhouse (never in\n"
    "                      the URL)\n"
    "  QEL_PERF_THREADS=N  0 to 64: the parsing and the pairing run on N worker\n"
    "                      threads each (default 3, also when empty); 0 does\n"
    "                      all the work on one thread\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  an input or output error, no perf lines in the input, no points for\n"
    "     --trace, or out of memory\n"
    "  2  a usage error\n"
    "  3  an increase above --max-increase\n";

// For a capture that has perf lines but none with times. The exit status is then 1, yet a summary
// that goes to standard output is still printed.
constexpr char kNoPoints[] =
    "qel-perf: no points for the timeline: it needs trace lines (the perfTrace switch) or Print lines (perfInfo), "
    "at debug.qel level 2 or more; statistics lines have no times; no timeline written\n";
// Goes to standard error, so it does not mix with a summary that is redirected to a file.
constexpr char kTerminalHint[] =
    "qel-perf: reading a log from standard input (the terminal); end with Ctrl-D, or give LOG files (see --help)\n";

struct Options {
    unsigned threads = QEL::perf::kParseThreads;
    bool json = false;
    bool help = false;
    bool hasMaxIncrease = false;
    double maxIncrease = 0;
    bool follow = false;
    bool hasInterval = false;
    std::string interval;
    std::string tracePath;
    std::string htmlPath;
    std::string basePath;
    std::string sqlitePath;
    std::string csvDirectory;
    std::string clickhouseUrl;
    std::string device;
    std::string label;
    std::string passwordFile;
    bool hasDevice = false;
    bool hasLabel = false;
    std::vector<std::string> logs;
};

// Always returns false, so ParseOptions can report and fail in one statement. Where main calls it,
// the result is dropped and kUsage returned.
bool UsageError(const std::string& message) {
    std::fprintf(stderr, "qel-perf: %s; see --help\n", message.c_str());
    return false;
}

// The last of two would win without a word: a script that built its
// command line wrong would write somewhere it did not mean to.
bool GivenTwice(const std::string& option) {
    return UsageError(option + " given twice");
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
        } else if (arg == "--trace" || arg == "--html" || arg == "--compare" || arg == "--sqlite" || arg == "--csv") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                return UsageError(arg + (arg == "--csv" ? " needs a directory" : " needs a file name"));
            }
            std::string& value = arg == "--trace"     ? options.tracePath
                                 : arg == "--html"    ? options.htmlPath
                                 : arg == "--compare" ? options.basePath
                                 : arg == "--sqlite"  ? options.sqlitePath
                                                      : options.csvDirectory;
            if (!value.empty()) {
                return GivenTwice(arg);
            }
            value = argv[++i];
        } else if (arg == "--clickhouse" || arg == "--device" || arg == "--label" || arg == "--password-file") {
            if (i + 1 >= argc || (arg != "--label" && argv[i + 1][0] == '\0')) {
                return UsageError(arg + (arg == "--clickhouse" ? " needs a URL"
                                         : arg == "--device"   ? " needs a name"
                                         : arg == "--label"    ? " needs a text"
                                                               : " needs a file name"));
            }
            std::string& value = arg == "--clickhouse" ? options.clickhouseUrl
                                 : arg == "--device"   ? options.device
                                 : arg == "--label"    ? options.label
                                                       : options.passwordFile;
            if ((arg == "--device" && options.hasDevice) || (arg == "--label" && options.hasLabel) || !value.empty()) {
                return GivenTwice(arg);
            }
            value = argv[++i];
            options.hasDevice |= arg == "--device";
            options.hasLabel |= arg == "--label";
        } else if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "--interval") {
            if (i + 1 >= argc) {
                return UsageError("--interval needs a number of seconds");
            }
            if (options.hasInterval) {
                return GivenTwice(arg);
            }
            options.hasInterval = true;
            options.interval = argv[++i];
        } else if (arg == "--max-increase") {
            if (i + 1 >= argc) {
                return UsageError("--max-increase needs a percentage");
            }
            if (options.hasMaxIncrease) {
                return GivenTwice(arg);
            }
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            options.maxIncrease = std::strtod(text, &end);
            if (!(*text >= '0' && *text <= '9') || *end != '\0' || errno != 0 || !std::isfinite(options.maxIncrease)) {
                return UsageError(std::string("--max-increase needs a percentage of 0 or more, not '") + text + "'");
            }
            options.hasMaxIncrease = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (options.hasMaxIncrease && options.basePath.empty()) {
        return UsageError("--max-increase needs --compare BASE.log");
    }
    if (options.tracePath == "-" && options.json) {
        return UsageError("--json and --trace - both write to standard output");
    }
    if (options.htmlPath == "-" && (options.json || options.tracePath == "-")) {
        return UsageError(std::string(options.json ? "--json" : "--trace -") +
                          " and --html - both write to standard output");
    }
    // The tables and the live view take their points as they come: they
    // hold no capture for a summary, a comparison or a timeline.
    const bool clickhouse = !options.clickhouseUrl.empty();
    const bool tables = !options.sqlitePath.empty() || !options.csvDirectory.empty() || clickhouse;
    const bool summary =
        options.json || !options.tracePath.empty() || !options.htmlPath.empty() || !options.basePath.empty();
    if (int(!options.sqlitePath.empty()) + int(!options.csvDirectory.empty()) + int(clickhouse) > 1) {
        return UsageError("--sqlite, --csv and --clickhouse go one at a time");
    }
    if ((tables || options.follow) && summary) {
        const char* option = options.follow                ? "--follow"
                             : !options.sqlitePath.empty() ? "--sqlite"
                             : clickhouse                  ? "--clickhouse"
                                                           : "--csv";
        return UsageError(std::string(option) + " goes with none of --json, --trace, --html and --compare");
    }
    if (!clickhouse && (options.hasDevice || options.hasLabel || !options.passwordFile.empty())) {
        return UsageError(std::string(options.hasDevice  ? "--device"
                                      : options.hasLabel ? "--label"
                                                         : "--password-file") +
                          " needs --clickhouse");
    }
    if (tables && options.follow) {
        return UsageError("--follow goes with none of --sqlite, --csv and --clickhouse");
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
            std::fprintf(stderr, "qel-perf: %s: cannot open: %s\n", QEL::perf::TerminalText(name).c_str(),
                         std::strerror(errno));
            return false;
        }
        const std::string source = isStdin ? "stdin" : name;
        const bool read = QEL::perf::ReadCapture(file, source, capture, threads);
        const int readError = errno;
        if (!isStdin) {
            std::fclose(file);
        }
        if (!read) {
            std::fprintf(stderr, "qel-perf: %s: cannot read: %s\n", QEL::perf::TerminalText(source).c_str(),
                         std::strerror(readError));
            return false;
        }
    }
    return true;
}

void ReportSkipped(const std::string& base, const QEL::perf::CaptureResult& capture) {
    const std::string what = base.empty() ? "" : QEL::perf::TerminalText(base) + ": ";
    if (capture.skippedLines > 0) {
        std::fprintf(stderr, "qel-perf: %sskipped %llu damaged perf %s, not read; first one: %s\n", what.c_str(),
                     static_cast<unsigned long long>(capture.skippedLines),
                     capture.skippedLines == 1 ? "line" : "lines",
                     QEL::perf::TerminalText(capture.firstSkipped).c_str());
    }
    if (capture.negativeSpans > 0) {
        std::fprintf(stderr,
                     "qel-perf: %s%llu %s below 0: an END earlier than its START, the wall clock stepped back "
                     "(counted per key)\n",
                     what.c_str(), static_cast<unsigned long long>(capture.negativeSpans),
                     capture.negativeSpans == 1 ? "span" : "spans");
    }
}

bool WriteStdout(const std::string& text) {
    // Cleared so that the message below cannot show an older error. A failure that sets no errno
    // is reported as EIO.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // stdio buffers the text, so a full disk may show only at the flush. The flush comes first in
    // the condition and therefore runs even after a short write.
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
        std::fprintf(stderr, "qel-perf: cannot write the output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

bool WriteTraceFile(const std::string& path, const QEL::perf::CaptureResult& capture) {
    // Only the literal "-" means standard output; a file of that name can be given as "./-".
    if (path == "-") {
        errno = 0;
        if (!QEL::perf::WriteTrace(capture, std::cout)) {
            std::fprintf(stderr, "qel-perf: cannot write the trace to standard output: %s\n",
                         std::strerror(errno != 0 ? errno : EIO));
            return false;
        }
        return true;
    }
    // Opening empties an existing file. main has checked HasPoints by then, so a capture without
    // points does not destroy an earlier timeline.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !QEL::perf::WriteTrace(capture, out)) {
        std::fprintf(stderr, "qel-perf: %s: cannot write the trace: %s\n", path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    // Closed by hand because the destructor would drop an error from closing; close records it in
    // the stream's state, which is tested next.
    out.close();
    if (!out) {
        std::fprintf(stderr, "qel-perf: %s: cannot write the trace\n", path.c_str());
        return false;
    }
    return true;
}

// The summary as JSON text, with the comparison when there is a base.
// jsoncpp reports a string it cannot copy for want of memory as
// Json::RuntimeError, and throws for nothing else here.
std::string SummaryJsonText(const Options& options, const QEL::perf::CaptureResult& result,
                            const std::vector<QEL::perf::PointerReport>& report,
                            const std::vector<QEL::perf::KeyComparison>& comparison) {
    try {
        Json::Value root = QEL::perf::SummaryJson(result, report);
        if (!options.basePath.empty()) {
            root["compare"]["base"] = options.basePath;
            root["compare"]["keys"] = QEL::perf::ComparisonJson(comparison);
        }
        return QEL::perf::WriteJson(root);
    } catch (const Json::Exception&) {
        throw std::bad_alloc();
    }
}

// A query parameter's name as ClickHouse's HTTP interface reads it: '+' is
// a space, %XX a byte (a sequence that is not one stays as it is: the
// server refuses such a URL), a byte order mark before the first name
// dropped; names are compared without regard to ASCII case.
std::string ParameterName(std::string_view raw, bool first) {
    if (first && raw.substr(0, 3) == "\xEF\xBB\xBF") {
        raw.remove_prefix(3);
    }
    const auto hex = [&](size_t at) {
        const char c = at < raw.size() ? raw[at] : '\0';
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && hex(i + 1) >= 0 && hex(i + 2) >= 0) {
            name += static_cast<char>(hex(i + 1) * 16 + hex(i + 2));
            i += 2;
        } else {
            name += raw[i] == '+' ? ' ' : raw[i];
        }
    }
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// The URL carries no user or password: those come from the environment or
// a file, and so never show in a process list, a shell's history or a
// message naming the URL. ClickHouse takes them from the query parameters
// "user" and "password" (a user and password in the authority libcurl would
// send as Basic credentials). The scheme is checked here too, before any
// network use: libcurl is let open http and https only.
bool UrlWithoutSecrets(const std::string& url) {
    const size_t scheme = url.find("://");
    // Not a scheme (a user and password before a "://" further on, say):
    // not named in the message.
    if (scheme == std::string::npos || scheme == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
        url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") < scheme) {
        return UsageError("--clickhouse needs a URL, http://HOST:PORT/ or https://...");
    }
    std::string name = url.substr(0, scheme);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name != "http" && name != "https") {
        return UsageError("--clickhouse: the URL's scheme \"" + url.substr(0, scheme) + "\" is not http or https");
    }
    const char* const secret =
        "--clickhouse: no user or password in the URL; set QEL_CLICKHOUSE_USER and "
        "QEL_CLICKHOUSE_PASSWORD or give --password-file";
    // libcurl takes more slashes than two before the authority.
    const size_t authority = url.find_first_not_of('/', scheme + 3);
    if (authority == std::string::npos) {
        return true;
    }
    const size_t authorityEnd = url.find_first_of("/?#", authority);
    if (url.substr(authority, authorityEnd - authority).find('@') != std::string::npos) {
        return UsageError(secret);
    }
    const size_t query = url.find('?', authority);
    if (query == std::string::npos) {
        return true;
    }
    const std::string_view parameters = std::string_view(url).substr(query + 1, url.find('#', query) - query - 1);
    for (size_t begin = 0; begin <= parameters.size();) {
        const size_t end = std::min(parameters.find('&', begin), parameters.size());
        const std::string_view parameter = parameters.substr(begin, end - begin);
        const std::string parameterName = ParameterName(parameter.substr(0, parameter.find('=')), begin == 0);
        if (parameterName == "user" || parameterName == "password") {
            return UsageError(secret);
        }
        begin = end + 1;
    }
    return true;
}

int ExportToClickHouse(const Options& options) {
    if (!UrlWithoutSecrets(options.clickhouseUrl)) {
        return kUsage;
    }
    const char* user = std::getenv("QEL_CLICKHOUSE_USER");
    const char* passwordVariable = std::getenv("QEL_CLICKHOUSE_PASSWORD");
    std::string password = passwordVariable != nullptr ? passwordVariable : "";
    if (!options.passwordFile.empty()) {
        std::ifstream file(options.passwordFile, std::ios::binary);
        if (file) {
            std::getline(file, password);
        }
        if (!file && !file.eof()) {
            std::fprintf(stderr, "qel-perf: %s: cannot read the password: %s\n", options.passwordFile.c_str(),
                         std::strerror(errno != 0 ? errno : EIO));
            return kFailed;
        }
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    }
    std::string device = options.device;
    if (!options.hasDevice) {
        char host[256] = "";
        if (gethostname(host, sizeof(host) - 1) != 0) {
            std::fprintf(stderr, "qel-perf: cannot read this host's name (give --device): %s\n", std::strerror(errno));
            return kFailed;
        }
        device = host;
    }
    const char* tmp = std::getenv("TMPDIR");
    QEL::perf::ClickHouseClient client(options.clickhouseUrl, user != nullptr ? user : "", std::move(password));
    QEL::perf::ClickHouseSink sink(client, {device, options.label}, tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                                   QEL_VERSION);
    if (!sink.Open()) {
        std::fprintf(stderr, "qel-perf: %s\n", sink.error().c_str());
        return kFailed;
    }
    return QEL::perf::ExportTables(sink, options.clickhouseUrl, options.logs, options.threads);
}

int Run(int argc, char** argv) {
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
    if (!options.clickhouseUrl.empty()) {
        return ExportToClickHouse(options);
    }
    if (!options.csvDirectory.empty()) {
        QEL::perf::CsvSink sink(options.csvDirectory, QEL_VERSION);
        if (!sink.Open()) {
            std::fprintf(stderr, "qel-perf: %s\n", sink.error().c_str());
            return kFailed;
        }
        return QEL::perf::ExportTables(sink, options.csvDirectory, options.logs, options.threads);
    }

    if (options.logs.empty() && ::isatty(STDIN_FILENO) == 1) {
        std::fputs(kTerminalHint, stderr);
    }
    // The timeline and the report's charts over the run need the spans' starts.
    QEL::perf::PerfCapture capture(!options.tracePath.empty() || !options.htmlPath.empty(), options.threads);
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
        ReportSkipped(options.basePath, base);
        if (!QEL::perf::HasPerfLines(base)) {
            std::fprintf(stderr, "qel-perf: %s: ", QEL::perf::TerminalText(options.basePath).c_str());
            std::fputs(QEL::perf::kNoPerfLines + std::strlen("qel-perf: "), stderr);
            return kFailed;
        }
    }
    if (!QEL::perf::HasPerfLines(result)) {
        std::fputs(QEL::perf::kNoPerfLines, stderr);
        return kFailed;
    }

    int status = kOk;
    const bool traceToStdout = options.tracePath == "-";
    if (!options.tracePath.empty()) {
        if (!QEL::perf::HasPoints(result)) {
            std::fputs(kNoPoints, stderr);
            status = kFailed;
        } else if (!WriteTraceFile(options.tracePath, result)) {
            return kFailed;
        }
    }

    std::vector<QEL::perf::KeyComparison> comparison;
    if (!options.basePath.empty()) {
        comparison = QEL::perf::Compare(base, result);
    }
    const std::vector<QEL::perf::PointerReport> report = QEL::perf::BuildReport(result);
    const bool htmlToStdout = options.htmlPath == "-";
    // The page takes its name only once the summary is out: a run that
    // fails leaves what was there.
    QEL::perf::WholeFile pageFile(options.htmlPath);
    if (!options.htmlPath.empty()) {
        QEL::perf::HtmlComparison compared{options.basePath, &base, &comparison, options.hasMaxIncrease,
                                           options.maxIncrease};
        const std::string page =
            QEL::perf::HtmlReport(result, report, QEL_VERSION, options.basePath.empty() ? nullptr : &compared);
        if (htmlToStdout) {
            if (!WriteStdout(page)) {
                return kFailed;
            }
        } else if (std::string error; !pageFile.Write(page, error)) {
            std::fprintf(stderr, "qel-perf: %s\n", QEL::perf::TerminalText(error).c_str());
            return kFailed;
        }
    }
    if (!traceToStdout && !htmlToStdout) {
        std::string text;
        if (options.json) {
            text = SummaryJsonText(options, result, report, comparison);
        } else {
            text = QEL::perf::FormatSummary(result, report);
            if (!options.basePath.empty()) {
                text += QEL::perf::FormatComparison(options.basePath, comparison);
            }
        }
        if (!WriteStdout(text)) {
            return kFailed;
        }
    }
    if (std::string error; !options.htmlPath.empty() && !htmlToStdout && !pageFile.Replace(error)) {
        std::fprintf(stderr, "qel-perf: %s\n", QEL::perf::TerminalText(error).c_str());
        return kFailed;
    }
    if (status == kOk && options.hasMaxIncrease) {
        const std::vector<std::string> increases = QEL::perf::Increases(comparison, options.maxIncrease);
        for (const std::string& line : increases) {
            std::fprintf(stderr, "qel-perf: increase above %g%%: %s\n", options.maxIncrease, line.c_str());
        }
        if (!increases.empty()) {
            status = kIncreased;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // A capture too large for this machine's memory, met on any thread.
        // A capture being written to a database was given up on the way.
        std::fputs("qel-perf: out of memory\n", stderr);
        return kFailed;
    }
}
