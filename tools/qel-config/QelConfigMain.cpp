// qel-config: inspect product configuration files on a host.
//
//   qel-config [-v] [--strict] [--json] FILE [PATH]   print what PATH selects in FILE
//   qel-config [-v] [--strict] --check ROOT           load the three product files below ROOT
//
// Each input is read once, into memory, and loaded by the library's own JSON
// node from those bytes (ConfigLoader); the same bytes are checked for strict
// JSON. The default output shows what the library's interface gives a
// caller; --json shows the value itself.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ConfigLoader.h"
#include "ConfigNode.h"
#include "InputReader.h"
#include "JsonPrinter.h"
#include "PathConfig.h"
#include "PathSelector.h"
#include "PerfPointerBase.h"
#include "QELLog.h"
#include "config/JsonConfigNode.h"

namespace {

using QEL::configtool::ConfigLoader;
using QEL::configtool::InputReader;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr char kModule[] = "qel-config";

constexpr char kUsageText[] =
    "Usage: qel-config [-v] [--strict] [--json] FILE [PATH]\n"
    "  or:  qel-config [-v] [--strict] --check ROOT\n"
    "  or:  qel-config --help | --version\n"
    "Print what PATH selects in the configuration file FILE, or check the three\n"
    "product files below ROOT, loading them as libqel_common loads them.\n"
    "\n"
    "FILE is a path, or '-' for standard input; pipes and FIFOs work. PATH is\n"
    "member names separated by '/' (default: the whole document); every piece\n"
    "must name a member, except that a decimal number on an array selects that\n"
    "element (the library's own paths never index arrays). What PATH selects\n"
    "prints as the library's interface shows it: a string as itself, an\n"
    "object's member names one per line, an array's elements one per line\n"
    "(strings as themselves, others as '[i] object', '[i] array' or\n"
    "'[i] value'); a number, a boolean or null prints nothing, with a note.\n"
    "\n"
    "Options:\n"
    "  --json        print what PATH selects as JSON instead: numbers, booleans,\n"
    "                null, strings and whole subtrees as they are\n"
    "  --check ROOT  load the deploy, back-end and operator-manager files at\n"
    "                their device paths below the directory ROOT; 'ok FILE' on\n"
    "                stdout for each file that loads, 'FAILED FILE: reason' on\n"
    "                stderr for each one that does not\n"
    "  --strict      fail on files that load on the device but are not strict\n"
    "                JSON (comments, trailing commas, text after the document,\n"
    "                duplicate keys, control characters or invalid UTF-8 inside\n"
    "                strings, numbers such as 01); without it they only get a\n"
    "                warning\n"
    "  -v            log level 2 (\"debug.qel\"): the library's Info lines and\n"
    "                the tool's own timing statistics at exit\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n"
    "\n"
    "A file that does not load is named on stderr with the reason: jsoncpp's\n"
    "complaint as FILE:LINE:COLUMN: message, or why the file cannot be read.\n"
    "One that is not strict JSON gets FILE:LINE:COLUMN: and what is wrong.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  a file that does not load (or, with --strict, is not strict JSON), a\n"
    "     path that selects nothing, or output that cannot be written\n"
    "  2  a usage error\n";

// Probing a value's kind through the node interface makes the library log
// Error lines about values that are not strings or arrays; they say nothing
// to the user here, so the probes run with the log silenced.
class QuietLog {
public:
    QuietLog() : saved_(QELLog::GetInstance().level.exchange(-1)) {}
    ~QuietLog() { QELLog::GetInstance().level.store(saved_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    int32_t saved_;
};

// A timed step: a START/END pair on the tool's perf pointer.
class Step {
public:
    Step(QEL::PerfPointerBase& perf, std::string name) : perf_(perf), name_(std::move(name)) {
        perf_.PerfPoint(kModule, name_, QEL::PerfPointType::START);
    }
    ~Step() { perf_.PerfPoint(kModule, name_, QEL::PerfPointType::END); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    QEL::PerfPointerBase& perf_;
    std::string name_;
};

struct Options {
    bool verbose = false;
    bool check = false;
    bool strict = false;
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

// One line on stderr for a command line that makes no sense.
bool UsageError(const std::string& problem) {
    std::fprintf(stderr, "qel-config: %s; see --help\n", problem.c_str());
    return false;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!operandsOnly && arg == "--") {
            operandsOnly = true;
        } else if (!operandsOnly && arg == "-v") {
            options.verbose = true;
        } else if (!operandsOnly && arg == "--check") {
            options.check = true;
        } else if (!operandsOnly && arg == "--strict") {
            options.strict = true;
        } else if (!operandsOnly && arg == "--json") {
            options.json = true;
        } else if (!operandsOnly && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!operandsOnly && arg == "--version") {
            options.version = true;
        } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            options.operands.push_back(arg);
        }
    }
    if (options.help || options.version) {
        return argc == 2 || UsageError(std::string(options.help ? "--help" : "--version") + " takes nothing else");
    }
    if (options.check && options.json) {
        return UsageError("--json shows FILE [PATH], not --check");
    }
    const size_t wanted = options.operands.size();
    if (options.check ? wanted != 1 : (wanted < 1 || wanted > 2)) {
        return UsageError(wanted == 0 ? "missing operand" : "wrong number of operands");
    }
    return true;
}

void PrintElement(QEL::ConfigNode& array, uint32_t index, size_t leadingStrings,
                  const std::vector<std::string>& strings) {
    if (index < leadingStrings) {
        std::printf("%s\n", strings[index].c_str());
        return;
    }
    const std::shared_ptr<QEL::ConfigNode> element = array.GetNodeAt(static_cast<int32_t>(index));
    if (element == nullptr) {
        return;
    }
    if (element->IsArray()) {
        std::printf("[%u] array\n", index);
    } else if (!element->GetObjectKeys("").empty()) {
        std::printf("[%u] object\n", index);
    } else if (const std::string text = element->GetValue(""); index != leadingStrings && !text.empty()) {
        std::printf("%s\n", text.c_str());
    } else {
        std::printf("[%u] value\n", index);
    }
}

// What the library's interface shows of `node`.
void PrintSelection(QEL::ConfigNode& node) {
    const QuietLog quiet;
    if (node.IsArray()) {
        // The string elements before the first other one are known exactly;
        // the rest are told apart by what the interface shows of them.
        const std::vector<std::string> strings = node.GetStringArray();
        const uint32_t size = node.GetArraySize();
        for (uint32_t i = 0; i < size; ++i) {
            PrintElement(node, i, strings.size(), strings);
        }
        return;
    }
    const std::vector<std::string> keys = node.GetObjectKeys("");
    if (!keys.empty()) {
        for (const std::string& key : keys) {
            std::printf("%s\n", key.c_str());
        }
        return;
    }
    const std::string text = node.GetValue("");
    if (!text.empty()) {
        std::printf("%s\n", text.c_str());
    }
}

// The kind of a value the interface shows nothing of; null for the others.
const char* UnseenKind(const Json::Value& value) {
    if (value.isNull()) {
        return "null";
    }
    if (value.isBool()) {
        return "a boolean";
    }
    if (value.isNumeric()) {
        return "a number";
    }
    return nullptr;
}

// Loads `operand`; the node when it loads and, under --strict, is strict
// JSON, otherwise empty with the reason on stderr. `failure` leads the
// reason's line.
std::shared_ptr<QEL::JsonConfigNode> Load(QEL::PerfPointerBase& perf, const std::string& operand, bool strict,
                                          const char* failure) {
    ConfigLoader::Result result;
    {
        const Step step(perf, "load");
        result = ConfigLoader::Load(operand);
    }
    if (result.problem.empty()) {
        return result.node;
    }
    const bool loaded = result.node != nullptr;
    if (loaded && !strict) {
        std::fprintf(stderr, "qel-config: warning: %s (not strict JSON)\n", result.problem.c_str());
        return result.node;
    }
    std::fprintf(stderr, "%s%s%s\n", failure, result.problem.c_str(), loaded ? " (not strict JSON)" : "");
    return nullptr;
}

int Show(QEL::PerfPointerBase& perf, const Options& options) {
    const std::string& file = options.operands[0];
    const std::string path = options.operands.size() > 1 ? options.operands[1] : "";
    const std::shared_ptr<QEL::JsonConfigNode> root = Load(perf, file, options.strict, "qel-config: ");
    if (root == nullptr) {
        return kFailed;
    }
    const Step step(perf, "lookup");
    const Json::Value* selected = QEL::configtool::PathSelector::Select(root->value(), path);
    if (selected == nullptr) {
        std::fprintf(stderr, "qel-config: %s: path '%s' selects nothing\n", InputReader::DisplayName(file).c_str(),
                     path.c_str());
        return kFailed;
    }
    if (options.json) {
        QEL::configtool::JsonPrinter::Print(*selected, stdout);
        return kOk;
    }
    // A node of its own for a part of the document, as GetSubNode and
    // GetNodeAt hand out; the whole document is shown from the loaded node.
    if (selected == &root->value()) {
        PrintSelection(*root);
    } else {
        PrintSelection(*std::make_shared<QEL::JsonConfigNode>(*selected));
    }
    if (const char* kind = UnseenKind(*selected)) {
        std::fprintf(stderr,
                     "qel-config: %s: '%s' is %s, which the library's interface does not show; --json shows it\n",
                     InputReader::DisplayName(file).c_str(), path.c_str(), kind);
    }
    return kOk;
}

int Check(QEL::PerfPointerBase& perf, const Options& options) {
    const std::string& root = options.operands[0];
    // ROOT is the folder that stands for the device's "/", not a file.
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        std::fprintf(stderr, "qel-config: --check %s: %s\n", root.c_str(), std::strerror(errno));
        return kFailed;
    }
    if (!S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "qel-config: --check %s: not a directory (ROOT holds chip_prod/etc/...)\n", root.c_str());
        return kFailed;
    }
    const QEL::PathConfig& paths = QEL::PathConfig::Instance();
    const std::string files[] = {paths.GetDeployConfigPath(), paths.GetBeConfigPath(), paths.GetOprMgrConfigPath()};
    int failed = 0;
    for (const std::string& devicePath : files) {
        const std::string file = root + devicePath;
        const Step step(perf, "check");
        if (Load(perf, file, options.strict, "FAILED  ") != nullptr) {
            std::printf("ok      %s\n", file.c_str());
        } else {
            ++failed;
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "qel-config: %d of 3 product files below %s fail the check\n", failed, root.c_str());
        return kFailed;
    }
    return kOk;
}

// Output that never reached its file (a full disk, a closed pipe) must not
// end in success.
int FinishOutput(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) {
        return status;
    }
    std::fprintf(stderr, "qel-config: cannot write the output: %s\n", flushed ? "write error" : std::strerror(error));
    return kFailed;
}

int Run(const Options& options) {
    if (options.verbose) {
        // Read by the first CreateConfigNode, in the loader.
        property_set("debug.qel", "2");
    }
    // Destroyed before Run returns, so that its statistics are printed.
    const std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
    const int status = options.check ? Check(*perf, options) : Show(*perf, options);
    perf->FinishOneCall();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return kUsage;
    }
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return FinishOutput(kOk);
    }
    if (options.version) {
        std::fputs("qel-config " QEL_VERSION "\n", stdout);
        return FinishOutput(kOk);
    }
    int status = kOk;
    try {
        status = Run(options);
    } catch (const std::bad_alloc&) {
        // A document too large for this machine's memory.
        std::fprintf(stderr, "qel-config: out of memory\n");
        status = kFailed;
    }
    return FinishOutput(status);
}
