// Runs qel-perf (its main, built in as QelPerfMain) in child processes with
// one heap allocation failing (FailingAllocator), in every mode, with and
// without worker threads: each of the allocations where a run on small
// captures sets up and where it gives its outputs, and a spread of the
// rest; a spread of those of a capture of several read blocks, whose
// points the pairing threads take while the reader goes on. A run must end
// by itself and by no signal, and either give the outputs of a run with
// memory to spare (the failure was absorbed) or fail as qel-perf fails:
// exit status 1, standard error as far as the run got then a last line
// that names the lack of memory, standard output as far as the run got. A
// database keeps the captures reported as written, whole, and nothing of
// the one that failed. Runs where no thread can be started give the
// outputs of those with threads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocator.h"
#include "LogCapture.h"

int QelPerfMain(int argc, char** argv);

namespace QEL {
namespace {

using test::TempDir;

constexpr int kFailed = 1;
// A run that takes this long hangs (a worker waited for, a reader blocked).
constexpr auto kHangAfter = std::chrono::seconds(120);

// What a child tells the parent, in memory both share.
struct ChildReport {
    volatile bool reached;
    volatile bool elsewhere;
    volatile bool escaped;  // an exception left main
    volatile long counted;
};

struct ChildRun {
    bool hung = false;
    bool signaled = false;
    int signal = 0;
    int status = -1;
    bool reached = false;
    bool elsewhere = false;  // the failing allocation was on another thread
    bool escaped = false;
    long counted = 0;  // allocations, when none failed
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool IsPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Makes every thread start fail as it fails when the system has no more:
// no stack that large can be mapped.
void StopThreadStarts() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t{1} << 46);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// qel-perf with `args` in a child process in `dir`, standard input from
// `input` (/dev/null when empty), standard output and error in `dir`; the
// `failAt`-th allocation from the start of main fails (none for 0, which
// counts them).
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& input, const std::string& dir, long failAt,
          bool threadsStart = true)
        : dir_(dir) {
        std::vector<std::string> words{"qel-perf"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string outPath = dir + "/stdout";
        const std::string errPath = dir + "/stderr";
        void* shared = ::mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            ADD_FAILURE() << "mmap: " << std::strerror(errno);
            return;
        }
        report_ = new (shared) ChildReport{false, false, false, 0};
        std::cout.flush();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(dir.c_str()) != 0) {
                ::_exit(125);
            }
            if (!threadsStart) {
                StopThreadStarts();
            }
            test::FailAllocation(failAt > 0 ? failAt : LONG_MAX);
            int status = 0;
            try {
                status = QelPerfMain(static_cast<int>(words.size()), argv.data());
            } catch (...) {
                // Past a real main: std::terminate.
                report_->escaped = true;
                std::abort();
            }
            report_->reached = test::StopFailing() && failAt > 0;
            report_->elsewhere = test::FailedOnAnotherThread();
            report_->counted = test::AllocationsCounted();
            std::cout.flush();
            std::fflush(nullptr);
            ::_exit(status);
        }
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ != nullptr) {
            ::munmap(report_, sizeof(ChildReport));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has ended (or was ended, past `deadline`).
    bool Poll(std::chrono::steady_clock::time_point deadline) {
        if (done_ || pid_ <= 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() < deadline) {
                return false;
            }
            run_.hung = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        done_ = true;
        run_.signaled = !run_.hung && WIFSIGNALED(status);
        run_.signal = run_.signaled ? WTERMSIG(status) : 0;
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run_.reached = report_->reached;
        run_.elsewhere = report_->elsewhere;
        run_.escaped = report_->escaped;
        run_.counted = report_->counted;
        run_.out = ReadFile(dir_ + "/stdout");
        run_.err = ReadFile(dir_ + "/stderr");
        return true;
    }

    const ChildRun& run() const { return run_; }

private:
    const std::string dir_;
    ChildReport* report_ = nullptr;
    pid_t pid_ = -1;
    bool done_ = false;
    ChildRun run_;
};

// Waits for every child, each ended when it takes too long.
void WaitFor(std::vector<std::unique_ptr<Child>>& children) {
    const auto deadline = std::chrono::steady_clock::now() + kHangAfter;
    for (auto wait = std::chrono::microseconds(20);; wait = std::min(wait * 2, std::chrono::microseconds(2000))) {
        bool all = true;
        for (const std::unique_ptr<Child>& child : children) {
            all = child->Poll(deadline) && all;
        }
        if (all) {
            return;
        }
        std::this_thread::sleep_for(wait);
    }
}

ChildRun RunTool(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::unique_ptr<Child>> children;
    children.push_back(std::make_unique<Child>(args, "", dir, 0));
    WaitFor(children);
    return children.front()->run();
}

// Per capture of a database, what it holds; and whether it is sound.
std::vector<std::string> DatabaseRows(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open " + path};
    }
    const auto query = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            rows.push_back(std::string("cannot query: ") + sqlite3_errmsg(db));
        }
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                row +=
                    (column == 0 ? "" : " ") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
    };
    query("PRAGMA integrity_check");
    query(
        "SELECT c.id, c.file, c.skipped_lines,"
        " (SELECT count(*) FROM pointers p WHERE p.capture = c.id),"
        " (SELECT count(*) || ' ' || total(duration_us) FROM spans s JOIN pointers p ON s.pointer = p.id"
        "  WHERE p.capture = c.id),"
        " (SELECT count(*) FROM points t JOIN pointers p ON t.pointer = p.id WHERE p.capture = c.id),"
        " (SELECT count(*) FROM stats t JOIN pointers p ON t.pointer = p.id WHERE p.capture = c.id)"
        " FROM captures c ORDER BY c.id");
    sqlite3_close(db);
    return rows;
}

// One way of running qel-perf, in a directory of its own made anew for
// each run, where it writes its outputs.
struct Mode {
    std::string name;
    std::vector<std::string> args;
    std::string input;               // standard input; /dev/null when empty
    std::vector<std::string> files;  // outputs that a finished run must have made as the control did
    bool database = false;           // out.db, a copy of the base database for each run
    // The files are tables whose rows the pairing threads write in any
    // order, and whose first column holds ids given in that order.
    bool tables = false;
    // The files are written whole or not at all: a failed run leaves each
    // as the control made it or none, and nothing else beside them.
    bool whole = false;
};

// A table's rows without their first column, sorted.
std::string Rows(const std::string& table) {
    std::vector<std::string> rows = Lines(table);
    for (std::string& row : rows) {
        row.erase(0, row.find(','));
    }
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// Runs one mode with memory to spare (the control), then with chosen
// allocations failing, a few runs at a time, and judges each run.
class Sweep {
public:
    // `baseDatabase` holds `baseCaptures` captures.
    Sweep(const Mode& mode, const std::string& baseDatabase, size_t baseCaptures)
        : mode_(mode), baseDatabase_(baseDatabase), baseCaptures_(baseCaptures) {
        const unsigned cores = std::thread::hardware_concurrency();
        slots_ = std::clamp(cores / 2, 1u, 8u);
        std::vector<std::unique_ptr<Child>> children;
        children.push_back(Start(0, 0));
        WaitFor(children);
        control_ = children.front()->run();
        EXPECT_FALSE(control_.hung || control_.signaled) << mode_.name << ": the control run";
        EXPECT_TRUE(control_.status == 0 || control_.status == 3)
            << mode_.name << ": the control run: " << control_.status << "\n"
            << control_.err;
        for (const std::string& file : mode_.files) {
            controlFiles_.push_back(Output(RunDir(0) + "/" + file));
            EXPECT_FALSE(controlFiles_.back().empty()) << mode_.name << ": the control run made no " << file;
        }
        if (mode_.database) {
            controlRows_ = DatabaseRows(RunDir(0) + "/out.db");
        }
    }

    const ChildRun& control() const { return control_; }
    int failedElsewhere() const { return failedElsewhere_; }
    int failures() const { return failures_; }

    // Runs with each of `failAts` failing, at the same time; false when one
    // of them went wrong or no longer reached its allocation.
    bool Try(const std::vector<long>& failAts, bool threadsStart = true) {
        std::vector<std::unique_ptr<Child>> children;
        for (size_t i = 0; i < failAts.size(); ++i) {
            children.push_back(Start(i, failAts[i], threadsStart));
        }
        WaitFor(children);
        bool good = true;
        for (size_t i = 0; i < failAts.size(); ++i) {
            good = Judge(children[i]->run(), failAts[i], RunDir(i)) && good;
        }
        return good;
    }

    // Fails each of the first and of the last `dense` allocations of the
    // control's run, where the run sets up and where it gives its outputs,
    // and `spread` more spread evenly between; stops at the first run that
    // goes wrong or reaches no failing allocation.
    void Over(long dense, long spread) {
        const long count = control_.counted;
        std::vector<long> failAts;
        for (long at = 1; at <= count; ++at) {
            const long middle = count - 2 * dense;
            if (at <= dense || at > count - dense ||
                (middle > 0 && spread > 0 && (at - dense) % std::max(1L, middle / spread) == 0)) {
                failAts.push_back(at);
            }
        }
        for (size_t from = 0; from < failAts.size(); from += slots_) {
            const auto begin = failAts.begin() + static_cast<long>(from);
            const auto end = failAts.begin() + static_cast<long>(std::min(from + slots_, failAts.size()));
            if (!Try(std::vector<long>(begin, end))) {
                break;
            }
        }
    }

private:
    std::string Output(const std::string& path) const { return mode_.tables ? Rows(ReadFile(path)) : ReadFile(path); }

    std::string RunDir(size_t slot) const { return dir_.path() + "/run" + std::to_string(slot); }

    std::unique_ptr<Child> Start(size_t slot, long failAt, bool threadsStart = true) {
        const std::string dir = RunDir(slot);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (mode_.database) {
            std::filesystem::copy_file(baseDatabase_, dir + "/out.db");
        }
        return std::make_unique<Child>(mode_.args, mode_.input, dir, failAt, threadsStart);
    }

    bool Judge(const ChildRun& run, long failAt, const std::string& dir) {
        const std::string where =
            mode_.name + (failAt > 0 ? ", allocation " + std::to_string(failAt) + " failing" : ", no thread started");
        if (run.hung) {
            ADD_FAILURE() << where << ": hangs";
            return false;
        }
        if (run.signaled) {
            ADD_FAILURE() << where << ": ended by signal " << run.signal << " (" << strsignal(run.signal) << ")"
                          << (run.escaped ? ", an exception escaped main" : "") << "\n"
                          << run.err;
            return false;
        }
        bool same = run.status == control_.status && run.out == control_.out && run.err == control_.err;
        for (size_t i = 0; i < mode_.files.size(); ++i) {
            same = same && Output(dir + "/" + mode_.files[i]) == controlFiles_[i];
        }
        same = same && (!mode_.database || DatabaseRows(dir + "/out.db") == controlRows_);
        if (!run.reached) {
            EXPECT_TRUE(same) << where << ": no allocation failed, and yet not the control's outputs: status "
                              << run.status << "\n"
                              << run.out << run.err;
            return false;
        }
        failedElsewhere_ += run.elsewhere ? 1 : 0;
        if (same) {
            return true;  // absorbed: the run did without that memory
        }
        ++failures_;
        bool good = true;
        const auto expect = [&good](bool holds) {
            good = good && holds;
            return holds;
        };
        std::vector<std::string> messages = Lines(run.err);
        const std::string last = messages.empty() ? "" : messages.back();
        if (!messages.empty()) {
            messages.pop_back();
        }
        EXPECT_TRUE(expect(run.status == kFailed)) << where << ": exit status " << run.status << "\n" << run.err;
        EXPECT_TRUE(expect(last.rfind("qel-perf: ", 0) == 0 && (last.find("out of memory") != std::string::npos ||
                                                                last.find(std::strerror(ENOMEM)) != std::string::npos)))
            << where << ": the last message names no lack of memory:\n"
            << run.err;
        EXPECT_TRUE(expect(IsPrefix(messages, Lines(control_.err))))
            << where << ": messages the control did not give:\n"
            << run.err;
        EXPECT_TRUE(expect(IsPrefix(Lines(run.out), Lines(control_.out))))
            << where << ": output the control did not give:\n"
            << run.out;
        if (mode_.whole) {
            for (size_t i = 0; i < mode_.files.size(); ++i) {
                const std::string path = dir + "/" + mode_.files[i];
                EXPECT_TRUE(expect(!std::filesystem::exists(path) || Output(path) == controlFiles_[i]))
                    << where << ": " << mode_.files[i] << " was left unfinished";
            }
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(expect(name == "stdout" || name == "stderr" ||
                                   std::find(mode_.files.begin(), mode_.files.end(), name) != mode_.files.end()))
                    << where << ": left behind " << name;
            }
        }
        if (mode_.database) {
            // A failed run leaves the database as it was, also when it had
            // said its capture on stdout: the capture is committed last.
            const size_t rows = 1 + baseCaptures_;  // integrity_check's row first
            EXPECT_TRUE(expect(
                rows <= controlRows_.size() &&
                DatabaseRows(dir + "/out.db") ==
                    std::vector<std::string>(controlRows_.begin(), controlRows_.begin() + static_cast<long>(rows))))
                << where << ": the database holds a capture of the failed run";
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(expect(name == "out.db" || name == "stdout" || name == "stderr"))
                    << where << ": left behind " << name;
            }
        }
        return good;
    }

    const Mode& mode_;
    const std::string baseDatabase_;
    const size_t baseCaptures_;
    TempDir dir_;
    size_t slots_ = 1;
    ChildRun control_;
    std::vector<std::string> controlFiles_;
    std::vector<std::string> controlRows_;
    int failedElsewhere_ = 0;
    int failures_ = 0;
};

const char kTrace[] = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: ";
const char kPrint[] = "I D002BB0/QEL: [PerfPointData.cpp]:Print<159>: ";
const char kDevice[] = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointData.cpp]:AddRecord<80>: ";

// A small capture with every kind of line: trace lines of two pointers and
// of a device process, an unpaired END and its Error line, Print lines,
// statistics lines, another program's line and a damaged one. `scale`
// stretches the spans.
std::string SmallLog(int scale) {
    std::string log;
    uint64_t time = 1700000000000000;
    const auto line = [&log](const char* prefix, const char* pointer, const std::string& text, uint64_t at) {
        log += std::string(prefix) + pointer + text + ",time:" + std::to_string(at) + "\n";
    };
    for (int call = 0; call < 3; ++call) {
        for (const char* pointer : {"1-0 ", "2-1 "}) {
            const uint64_t begin = time;
            line(kTrace, pointer, "start record: isp,frame start", time);
            line(kTrace, pointer, "normal record: sensor,vsync", time + 3);
            line(kTrace, pointer, "start record: isp,inner start", time + 5);
            time += 40 * scale + call;
            line(kTrace, pointer, "end record: isp,inner end", time);
            time += 10 * scale;
            line(kTrace, pointer, "end record: isp,frame end", time);
            line(kDevice, pointer, "start record: jpeg,encode start", begin);
            line(kDevice, pointer, "end record: jpeg,encode end", time);
        }
    }
    const std::string at = std::to_string(time);
    line(kTrace, "1-0 ", "end record: isp,orphan end", time);
    log +=
        "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<152>: not found startRecord for endRecord : isp,orphan "
        "end,time:" +
        at + "\n";
    log += "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<156>: scheduler{3},start time{" + at + "}, ,preview\n";
    line(kPrint, "3-0 ", "isp,frame start", time + 1);
    log += std::string(kPrint) + "3-0 isp,frame end,time:" + std::to_string(time + 9 * scale) + "~" +
           std::to_string(time + 1) + ",cost:" + std::to_string(9 * scale - 1) + "\n";
    log += "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<174>: PPId{4},start time{" + at +
           "}, desc:,stats, callCount:3\n";
    log +=
        "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<70>: scheduler{4}, isp.frame                 "
        "callCount: 3     total: 6256  max: 2100  ave: 2085 \n";
    log += "other program output\n";
    log += std::string(kTrace) + "1-0 end record: isp,frame end,ti\n";
    return log;
}

// Trace lines of many pointers and keys, over several read blocks.
std::string LargeLog() {
    std::string log;
    uint64_t time = 1700000000000000;
    for (int call = 0; log.size() < (3u << 20) + (1u << 19); ++call) {
        for (int pointer = 1; pointer <= 6; ++pointer) {
            for (int key = 0; key < 12; ++key) {
                const std::string prefix = std::string(kTrace) + std::to_string(pointer) + "-0 start record: isp,";
                const std::string name = "stage" + std::to_string(key);
                log += prefix + name + " start,time:" + std::to_string(time) + "\n";
                time += 1 + static_cast<uint64_t>((call * 7 + key) % 13);
                log += std::string(kTrace) + std::to_string(pointer) + "-0 end record: isp," + name +
                       " end,time:" + std::to_string(time) + "\n";
            }
        }
    }
    return log;
}

class QelPerfOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QEL_TEST_EMULATOR") != nullptr) {
            GTEST_SKIP() << "a forked child hangs under the user-mode emulator, as a thread does";
        }
        a_ = logs_.Write("a.log", SmallLog(2));
        b_ = logs_.Write("b.log", SmallLog(1));
        // The database the --sqlite runs append to: one capture of b.log.
        base_ = logs_.path() + "/base.db";
        const ChildRun made = RunTool({"--sqlite", base_, b_}, logs_.path());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::vector<Mode> SmallModes() const {
        return {
            {"summary", {a_, b_}, "", {}, false},
            {"--json --compare", {"--json", "--compare", b_, "--max-increase", "5", a_}, "", {}, false},
            {"--compare", {"--compare", b_, "--max-increase", "5", a_}, "", {}, false},
            {"--trace", {"--trace", "trace.json", a_, b_}, "", {"trace.json"}, false},
            {"--trace -", {"--trace", "-", "-"}, a_, {}, false},
            {"--html", {"--html", "report.html", a_, b_}, "", {"report.html"}, false, false, true},
            {"--html - --compare", {"--html", "-", "--compare", b_, "--max-increase", "5", a_}, "", {}, false},
            {"--sqlite", {"--sqlite", "out.db", a_, b_}, "", {}, true},
            {"--csv",
             {"--csv", "csv", a_},
             "",
             {"csv/pointers.csv", "csv/spans.csv", "csv/points.csv", "csv/stats.csv"},
             false,
             true},
            {"--follow", {"--follow", "--interval", "3600"}, a_, {}, false},
        };
    }

    // Each of `modes` over the small captures, allocations failing in turn
    // (Sweep::Over).
    void SweepModes(const std::vector<std::string>& names, long dense, long spread) {
        for (const Mode& mode : SmallModes()) {
            if (!names.empty() && std::find(names.begin(), names.end(), mode.name) == names.end()) {
                continue;
            }
            Sweep sweep(mode, base_, 1);
            sweep.Over(dense, spread);
            EXPECT_GT(sweep.failures(), 0) << mode.name;
            failedElsewhere_ += sweep.failedElsewhere();
        }
    }

    TempDir logs_;
    std::string a_;
    std::string b_;
    std::string base_;
    int failedElsewhere_ = 0;
};

// Each mode's allocations fail one by one where it sets up and where it
// gives its outputs; between them, enough for each kind of work a small
// capture gives.
TEST_F(QelPerfOutOfMemory, EveryModeOnTheReaderAlone) {
    ::setenv("QEL_PERF_THREADS", "0", 1);
    SweepModes({}, 150, 100);
    EXPECT_EQ(failedElsewhere_, 0);
}

// The modes whose work is done by parsing and pairing threads.
TEST_F(QelPerfOutOfMemory, ModesWithThreads) {
    ::setenv("QEL_PERF_THREADS", "3", 1);
    SweepModes({"summary", "--trace", "--html", "--sqlite"}, 100, 100);
    EXPECT_GT(failedElsewhere_, 0) << "no failure fell on a worker thread";
}

// The pairing workers fall behind a reader of many blocks, which waits for
// room in their queues: a worker that fails must let it go.
TEST_F(QelPerfOutOfMemory, ManyBlocksWithThreads) {
    ::setenv("QEL_PERF_THREADS", "3", 1);
    const std::string large = logs_.Write("large.log", LargeLog());
    const std::vector<Mode> modes{
        {"summary of many blocks", {large}, "", {}, false},
        {"--sqlite of many blocks", {"--sqlite", "out.db", large}, "", {}, true},
    };
    for (const Mode& mode : modes) {
        Sweep sweep(mode, base_, 1);
        sweep.Over(0, 64);
        EXPECT_GT(sweep.failures(), 0) << mode.name;
        failedElsewhere_ += sweep.failedElsewhere();
    }
    EXPECT_GT(failedElsewhere_, 0) << "no failure fell on a worker thread";
}

// Where no thread can be started, the work is done on the reader's thread,
// with the same results.
TEST_F(QelPerfOutOfMemory, ThreadsThatCannotStart) {
    ::setenv("QEL_PERF_THREADS", "3", 1);
    for (const Mode& mode : SmallModes()) {
        Sweep sweep(mode, base_, 1);
        sweep.Try({0}, false);
    }
}

}  // namespace
}  // namespace QEL
