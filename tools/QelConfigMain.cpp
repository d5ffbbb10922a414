// qel-config: inspect product configuration files on a host.
//
//   qel-config [-v] FILE [PATH]     print what PATH selects in FILE
//   qel-config [-v] --check ROOT    load the three product files below ROOT
//
// Built on the library's public interface only, as any platform component
// would use it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigNode.h"
#include "PathConfig.h"
#include "PerfPointerBase.h"
#include "QELLog.h"

namespace {

// The three values are the exit statuses listed in the usage text, so a change here needs the same
// change there.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr char kModule[] = "qel-config";

constexpr char kUsageText[] =
    "usage: qel-config [-v] FILE [PATH]\n"
    "       qel-config [-v] --check ROOT\n"
    "       qel-config --help\n"
    "\n"
    "FILE [PATH]   load FILE and print what PATH (member names separated by '/',\n"
    "              default: the whole document) selects: a string as itself, an\n"
    "              object's member names one per line, an array's elements one per\n"
    "              line (strings as themselves, others as '[i] object', '[i] array'\n"
    "              or '[i] value')\n"
    "--check ROOT  load the deploy, back-end and operator-manager files at their\n"
    "              device paths below the directory ROOT; one line per file\n"
    "-v            log level 2 (\"debug.qel\"): the library's Info lines and the\n"
    "              tool's own timing statistics at exit\n"
    "\n"
    "exit status: 0 done, 1 a file that does not load or a path that selects\n"
    "nothing, 2 a usage error\n";

// Probing a value's kind through the node interface makes the library log
// Error lines about values that are not strings or arrays; they say nothing
// to the user here, so the probes run with the log silenced.
class QuietLog {
public:
    // exchange stores -1 and returns the replaced level in one step, so the destructor can put
    // back whatever was in force, including a level raised by -v. The level belongs to one shared
    // logger: it is quiet for everyone while this object lives.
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
    // The body passes name_ because the parameter has already been moved from. END later uses the
    // same module and name, which is what makes the two points a pair.
    Step(QEL::PerfPointerBase& perf, std::string name) : perf_(perf), name_(std::move(name)) {
        perf_.PerfPoint(kModule, name_, QEL::PerfPointType::START);
    }
    ~Step() { perf_.PerfPoint(kModule, name_, QEL::PerfPointType::END); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    // Only a reference is kept, so the perf pointer must outlive the step.
    QEL::PerfPointerBase& perf_;
    std::string name_;
};

// Operands keep their command-line order: the first is FILE or ROOT, the second, if given, is
// PATH.
struct Options {
    bool verbose = false;
    bool check = false;
    bool help = false;
    std::vector<std::string> operands;
};

// Options and operands may come in any order. False means the reason is already on stderr; main
// then adds the usage text.
bool ParseOptions(int argc, char** argv, Options& options) {
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!operandsOnly && arg == "--") {
            // From here on everything is an operand, so "-- -v" names a file called "-v", and a
            // second "--" is an operand too.
            operandsOnly = true;
        } else if (!operandsOnly && arg == "-v") {
            options.verbose = true;
        } else if (!operandsOnly && arg == "--check") {
            options.check = true;
        } else if (!operandsOnly && (arg == "--help" || arg == "-h")) {
            // Parsing goes on after the flag is set, so "--help --bogus" is still a usage error.
            options.help = true;
        } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qel-config: unknown option %s\n", arg.c_str());
            return false;
        } else {
            // A lone "-" and an empty argument also land here, because an option needs at least
            // two characters.
            options.operands.push_back(arg);
        }
    }
    // Help is accepted before the operands are counted, since it needs none.
    if (options.help) {
        return true;
    }
    const size_t wanted = options.operands.size();
    // --check takes exactly one operand, the other form one or two: "--check a b" gives wanted ==
    // 2 and fails, while "a b" passes as FILE and PATH.
    if (options.check ? wanted != 1 : (wanted < 1 || wanted > 2)) {
        std::fprintf(stderr, "qel-config: %s\n", wanted == 0 ? "missing operand" : "wrong number of operands");
        return false;
    }
    return true;
}

// What went wrong with a file the library could not load.
std::string LoadFailure(const std::string& path) {
    // Called after Init has failed; it asks the file system afresh, so the answer describes the
    // path as it is now.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a leading part of the path is not a directory, so the file cannot
        // exist and counts as missing.
        return (errno == ENOENT || errno == ENOTDIR) ? "missing"
                                                     : std::string("cannot be read: ") + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    // stat needs no read permission on the file itself, so an unreadable file gets this far as
    // well; hence the two possible reasons.
    return "does not parse or cannot be read";
}

// strings must hold the first leadingStrings elements of array at their own indexes. For ["a", 5,
// "b"] it holds just "a": index 0 prints from it, index 1 prints "[1] value", and index 2 prints
// the text its node gives.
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
        // An object is recognised by having at least one member name, so {} goes on to the text
        // test.
        std::printf("[%u] object\n", index);
    } else if (const std::string text = element->GetValue(""); index != leadingStrings && !text.empty()) {
        // The element at leadingStrings ended the run of strings, so it is known not to be one,
        // and any text it gives is not printed as a string.
        std::printf("%s\n", text.c_str());
    } else {
        std::printf("[%u] value\n", index);
    }
}

// The kind is found by elimination: array, then object with members, then text. The array test has
// to come first because the later probes assume it has failed.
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
    // Without text nothing is printed, not even an empty line, and Show still returns kOk.
    if (!text.empty()) {
        std::printf("%s\n", text.c_str());
    }
}

int Show(QEL::PerfPointerBase& perf, const std::string& file, const std::string& path) {
    std::shared_ptr<QEL::ConfigNode> root = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    {
        // The inner scope ends the "load" step before "lookup" starts, so the two timings do not
        // overlap. The early return also runs the destructor and records END.
        const Step step(perf, "load");
        if (root->Init(file) != 0) {
            std::fprintf(stderr, "qel-config: %s: %s\n", file.c_str(), LoadFailure(file).c_str());
            return kFailed;
        }
    }
    // This step lives until the function returns, so its time includes the printing.
    const Step step(perf, "lookup");
    const std::shared_ptr<QEL::ConfigNode> selected = root->GetSubNode(path);
    if (selected == nullptr) {
        std::fprintf(stderr, "qel-config: %s: path '%s' selects nothing\n", file.c_str(), path.c_str());
        return kFailed;
    }
    PrintSelection(*selected);
    return kOk;
}

int Check(QEL::PerfPointerBase& perf, const std::string& root) {
    const QEL::PathConfig& paths = QEL::PathConfig::Instance();
    const std::string files[] = {paths.GetDeployConfigPath(), paths.GetBeConfigPath(), paths.GetOprMgrConfigPath()};
    int failed = 0;
    for (const std::string& devicePath : files) {
        // No separator is added, so the slash between the two parts has to come from one of them:
        // "out" and "/a/b" give "out/a/b".
        const std::string file = root + devicePath;
        const Step step(perf, "check");
        std::shared_ptr<QEL::ConfigNode> node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
        if (node->Init(file) == 0) {
            std::printf("ok      %s\n", file.c_str());
        } else {
            std::printf("FAILED  %s: %s\n", file.c_str(), LoadFailure(file).c_str());
            // A failure is only counted, so the remaining files are still tried and each gets its
            // line on stdout; the summary goes to stderr.
            ++failed;
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "qel-config: %d of 3 product files below %s do not load\n", failed, root.c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    if (options.verbose) {
        // Read by the first CreateConfigNode below.
        property_set("debug.qel", "2");
    }
    int status = kOk;
    {
        // Destroyed before main returns, so that its statistics are printed.
        const std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
        // A PATH that was not given becomes the empty string, which stands for the whole document.
        status = options.check
                     ? Check(*perf, options.operands[0])
                     : Show(*perf, options.operands[0], options.operands.size() > 1 ? options.operands[1] : "");
        // Show and Check have returned by now, so every Step has recorded its END before the call
        // is closed.
        perf->FinishOneCall();
    }
    std::fflush(stdout);
    return status;
}
