// qel-config: inspect product configuration files on a host.
//
//   qel-config [-v] [--strict] FILE [PATH]    print what PATH selects in FILE
//   qel-config [-v] [--strict] --check ROOT   load the three product files below ROOT
//
// The files are loaded through the library's public interface only, as any
// platform component would load them. The library says only that a file
// does not load; to tell the user why, the tool reads and parses the file a
// second time itself with jsoncpp and reports jsoncpp's own complaint.
#include <fcntl.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ConfigNode.h"
#include "PathConfig.h"
#include "PerfPointerBase.h"
#include "QELLog.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr char kModule[] = "qel-config";

constexpr char kUsageText[] =
    "usage: qel-config [-v] [--strict] FILE [PATH]\n"
    "       qel-config [-v] [--strict] --check ROOT\n"
    "       qel-config --help\n"
    "\n"
    "FILE [PATH]   load FILE and print what PATH (member names separated by '/',\n"
    "              default: the whole document) selects: a string as itself, an\n"
    "              object's member names one per line, an array's elements one per\n"
    "              line (strings as themselves, others as '[i] object', '[i] array'\n"
    "              or '[i] value'); every piece of PATH must name a member\n"
    "--check ROOT  load the deploy, back-end and operator-manager files at their\n"
    "              device paths below the directory ROOT; 'ok FILE' on stdout for\n"
    "              each file that loads, 'FAILED FILE: reason' on stderr for each\n"
    "              one that does not\n"
    "--strict      fail on files that load on the device but are not strict JSON\n"
    "              (text after the document, comments, trailing commas); without\n"
    "              it they only get a warning on stderr\n"
    "-v            log level 2 (\"debug.qel\"): the library's Info lines and the\n"
    "              tool's own timing statistics at exit\n"
    "\n"
    "A file that does not load is named on stderr with the reason: jsoncpp's\n"
    "complaint as FILE:LINE:COLUMN: message, or why the file cannot be read.\n"
    "\n"
    "exit status: 0 done, 1 a file that does not load (or, with --strict, is not\n"
    "strict JSON), a path that selects nothing or output that cannot be written,\n"
    "2 a usage error\n";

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
    bool help = false;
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
        } else if (!operandsOnly && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            options.operands.push_back(arg);
        }
    }
    if (options.help) {
        return argc == 2 || UsageError("--help takes nothing else");
    }
    const size_t wanted = options.operands.size();
    if (options.check ? wanted != 1 : (wanted < 1 || wanted > 2)) {
        return UsageError(wanted == 0 ? "missing operand" : "wrong number of operands");
    }
    return true;
}

// The whole file, read the way the library reads it (without waiting for
// a FIFO writer); false with the system's reason when it cannot be read.
bool ReadFile(const std::string& path, std::string& text, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat info {};
    int error = 0;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || ::fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) >= text.max_size()) {
        error = EFBIG;
    }
    char buffer[65536];
    while (error == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    ::close(fd);
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

// jsoncpp's first complaint about a text; line 0 when it gives no position.
struct Complaint {
    int line = 0;
    int column = 0;
    std::string message;
};

// False when `text` parses with `builder`'s settings; otherwise fills in
// what jsoncpp says is wrong with it.
bool FindComplaint(const Json::CharReaderBuilder& builder, const std::string& text, Complaint& complaint) {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value ignored;
    std::string errors;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &ignored, &errors)) {
            return false;
        }
    } catch (const std::exception& thrown) {
        // Nesting past the reader's limit: jsoncpp throws, with no position.
        complaint.message = thrown.what();
        return true;
    }
    // jsoncpp writes "* Line L, Column C\n  message\n" per complaint.
    int consumed = 0;
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d\n  %n", &complaint.line, &complaint.column, &consumed) == 2 &&
        consumed > 0) {
        const size_t start = static_cast<size_t>(consumed);
        const size_t end = errors.find('\n', start);
        complaint.message = errors.substr(start, end == std::string::npos ? end : end - start);
    } else {
        complaint.line = 0;
        complaint.message = errors.empty() ? "does not parse" : errors;
    }
    return true;
}

// jsoncpp's reader skips comments inside objects whatever its settings say,
// so they are found here: outside a string, "/" can only start a comment.
bool FindComment(const std::string& text, Complaint& complaint) {
    int line = 1;
    size_t lineStart = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            complaint.line = line;
            complaint.column = static_cast<int>(i - lineStart) + 1;
            complaint.message = "Comment";
            return true;
        }
        if (c == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return false;
}

// "FILE:LINE:COLUMN: message", or "FILE: message" without a position.
std::string Describe(const std::string& file, const Complaint& complaint) {
    if (complaint.line <= 0) {
        return file + ": " + complaint.message;
    }
    return file + ":" + std::to_string(complaint.line) + ":" + std::to_string(complaint.column) + ": " +
           complaint.message;
}

// The reader settings of a strict JSON checker: what the device's default
// reader lets through but other readers of the file would reject.
Json::CharReaderBuilder StrictBuilder() {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["allowTrailingCommas"] = false;
    builder["failIfExtra"] = true;
    return builder;
}

// Called after the library's Init: reads the file again to say why it did
// not load, or, when it did, whether it is strict JSON. The problem found,
// as "FILE: reason" or "FILE:LINE:COLUMN: reason"; empty when there is none.
std::string Examine(const std::string& file, bool loaded) {
    std::string text;
    std::string reason;
    if (!ReadFile(file, text, reason)) {
        return loaded ? std::string() : file + ": " + reason;
    }
    Complaint complaint;
    if (!loaded) {
        // Parsing fine now means the file changed since the library read it.
        return FindComplaint(Json::CharReaderBuilder(), text, complaint) ? Describe(file, complaint)
                                                                         : file + ": does not load";
    }
    Complaint comment;
    const bool strictFails = FindComplaint(StrictBuilder(), text, complaint);
    if (FindComment(text, comment) && (!strictFails || complaint.line <= 0 || comment.line < complaint.line ||
                                       (comment.line == complaint.line && comment.column <= complaint.column))) {
        complaint = comment;
    } else if (!strictFails) {
        return std::string();
    }
    return Describe(file, complaint) + " (not strict JSON)";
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

// Loads `file` into `node`; false, with the reason on stderr, when it does
// not load or, under --strict, is not strict JSON. `failure` leads the
// reason's line.
bool Load(QEL::PerfPointerBase& perf, QEL::ConfigNode& node, const std::string& file, bool strict,
          const char* failure) {
    bool loaded = false;
    {
        const Step step(perf, "load");
        loaded = node.Init(file) == 0;
    }
    const std::string problem = Examine(file, loaded);
    if (problem.empty()) {
        return loaded;
    }
    const bool fails = !loaded || strict;
    std::fprintf(stderr, "%s%s\n", fails ? failure : "qel-config: warning: ", problem.c_str());
    return !fails;
}

int Show(QEL::PerfPointerBase& perf, const Options& options) {
    const std::string& file = options.operands[0];
    const std::string path = options.operands.size() > 1 ? options.operands[1] : "";
    std::shared_ptr<QEL::ConfigNode> root = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    if (!Load(perf, *root, file, options.strict, "qel-config: ")) {
        return kFailed;
    }
    const Step step(perf, "lookup");
    const std::shared_ptr<QEL::ConfigNode> selected = root->GetSubNode(path);
    if (selected == nullptr) {
        std::fprintf(stderr, "qel-config: %s: path '%s' selects nothing\n", file.c_str(), path.c_str());
        return kFailed;
    }
    PrintSelection(*selected);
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
        std::shared_ptr<QEL::ConfigNode> node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
        if (Load(perf, *node, file, options.strict, "FAILED  ")) {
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
    if (options.verbose) {
        // Read by the first CreateConfigNode below.
        property_set("debug.qel", "2");
    }
    int status = kOk;
    {
        // Destroyed before main returns, so that its statistics are printed.
        const std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
        status = options.check ? Check(*perf, options) : Show(*perf, options);
        perf->FinishOneCall();
    }
    return FinishOutput(status);
}
