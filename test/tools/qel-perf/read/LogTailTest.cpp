#include "read/LogTail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace QEL {
namespace perf {
namespace {

using Status = LogTail::Status;

// Reads until nothing more comes; the statuses other than kData, and the
// bytes, in order.
struct Taken {
    std::vector<Status> events;
    std::string bytes;
};

Taken ReadOn(LogTail& tail) {
    Taken taken;
    for (int i = 0; i < 1000; ++i) {
        const Status status = tail.Read(0, taken.bytes);
        if (status == Status::kIdle) {
            break;
        }
        if (status != Status::kData) {
            taken.events.push_back(status);
        }
    }
    return taken;
}

// Rewrites the file in place (the same inode), as a log truncated to be
// written anew.
void Rewrite(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void Append(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

std::string Text(char c, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += i % 64 == 63 ? '\n' : static_cast<char>(c + i % 7);
    }
    return text;
}

TEST(LogTailTest, FileNotMadeYetIsWaitedFor) {
    const test::TempDir dir;
    const std::string path = dir.path() + "/late.log";
    LogTail tail(path);
    ASSERT_TRUE(tail.Open());
    EXPECT_TRUE(tail.waiting());
    EXPECT_EQ(ReadOn(tail).bytes, "");
    dir.Write("late.log", "first\n");
    const Taken taken = ReadOn(tail);
    EXPECT_FALSE(tail.waiting());
    EXPECT_EQ(taken.bytes, "first\n");
    EXPECT_TRUE(taken.events.empty());

    // Any other reason it cannot be opened is an error at once.
    LogTail under(dir.path() + "/late.log/x");
    EXPECT_FALSE(under.Open());
    EXPECT_NE(under.error().find("late.log/x: cannot open: Not a directory"), std::string::npos) << under.error();
}

// A file truncated and written anew is read again from its start, however
// long it grew again between two looks: by its size or its first bytes.
TEST(LogTailTest, TruncatedFileIsToldByItsSizeOrItsFirstBytes) {
    const size_t head = LogTail::kHeadBytes;
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // rewritten in place; "" for appended only
        std::string appended;
        bool truncated;
    };
    const std::string old = Text('a', 3 * head);
    for (const Case& c : {
             Case{"shorter", old, Text('k', 100), "", true},
             Case{"grown past the offset read", old, Text('k', 6 * head), "", true},
             Case{"as long, one byte of the start changed", old, "A" + old.substr(1), "", true},
             Case{"a small file grown past it", Text('a', 100), Text('k', 300), "", true},
             Case{"appended to", old, "", Text('k', 500), false},
         }) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const std::string path = dir.Write("app.log", c.before);
        LogTail tail(path);
        ASSERT_TRUE(tail.Open());
        EXPECT_EQ(ReadOn(tail).bytes, c.before);
        if (c.after.empty()) {
            Append(path, c.appended);
        } else {
            Rewrite(path, c.after);
        }
        const Taken taken = ReadOn(tail);
        EXPECT_EQ(taken.events, c.truncated ? std::vector<Status>{Status::kTruncated} : std::vector<Status>{});
        EXPECT_EQ(taken.bytes, c.truncated ? c.after : c.appended);
    }
}

// The limit: a file written anew with the same first bytes, grown past the
// offset read, cannot be told from one appended to.
TEST(LogTailTest, RewrittenWithTheSameFirstBytesIsTakenForAppended) {
    const test::TempDir dir;
    const std::string start = Text('a', LogTail::kHeadBytes);
    const std::string path = dir.Write("app.log", start + "old\n");
    LogTail tail(path);
    ASSERT_TRUE(tail.Open());
    ReadOn(tail);
    Rewrite(path, start + "new\nand more\n");
    const Taken taken = ReadOn(tail);
    EXPECT_TRUE(taken.events.empty());
    EXPECT_EQ(taken.bytes, "and more\n");
}

TEST(LogTailTest, RotatedByRenameTheOldFileToItsEndThenTheNewOne) {
    const test::TempDir dir;
    const std::string path = dir.Write("app.log", "one\n");
    LogTail tail(path);
    ASSERT_TRUE(tail.Open());
    EXPECT_EQ(ReadOn(tail).bytes, "one\n");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    Append(path + ".1", "two\n");
    dir.Write("app.log", "three\n");
    const Taken taken = ReadOn(tail);
    EXPECT_EQ(taken.bytes, "two\nthree\n");
    EXPECT_EQ(taken.events, std::vector<Status>{Status::kReplaced});
    // The new file's first bytes are its own.
    Rewrite(path, "four\nfive\n");
    EXPECT_EQ(ReadOn(tail).events, std::vector<Status>{Status::kTruncated});
}

}  // namespace
}  // namespace perf
}  // namespace QEL
