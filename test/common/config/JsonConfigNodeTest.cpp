/*
 * Exercises JSON configuration nodes end to end: a document is written to a temporary directory,
 * loaded with Init and then read through paths, sub-nodes and array access. The fixture holds the
 * log level, the directory and the log capture that the tests share, and it clears the capture
 * after loading so that later log checks see just the calls under test. Return value and logged
 * text are checked together, because a missing member, a value of the wrong kind and a failed load
 * differ in whether they log. The later tests feed Init bad paths and contents and check that the
 * node still answers from the document it had before.
 */
#include "config/JsonConfigNode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigNode.h"
#include "LogCapture.h"

namespace QEL {
namespace {

using test::LogCapture;
using test::LogLine;
using test::ScopedLogLevel;
using test::TempDir;
using Strings = std::vector<std::string>;

// Small enough to trace by hand, yet it holds a string at a/b, an array at a/c, an object at a and
// a number at n, so one document serves both the successful and the wrong-kind lookups.
constexpr char kWorkedDocument[] = R"({"a": {"b": "x", "c": ["p", "q"]}, "n": 1})";

// The path is quoted just as the caller passed it, including pieces that were skipped. For an
// empty path the message therefore has two spaces in a row.
std::string NotAString(const std::string& path) {
    return "E Config subnode " + path + " is not string value.";
}

// The capture is declared last and so destroyed first, while the log level and the directory are
// still in place.
class JsonConfigNodeTest : public ::testing::Test {
protected:
    // Uses EXPECT_EQ because the fatal ASSERT macros need a function returning void. Clearing the
    // capture after Init drops whatever loading logged, so a test may compare the messages from
    // its first lookup on.
    std::shared_ptr<ConfigNode> Load(std::string_view content, const std::string& name = "config.json") {
        std::shared_ptr<ConfigNode> node = CreateConfigNode(ConfigType::JSON);
        EXPECT_EQ(node->Init(dir_.Write(name, content)), 0);
        capture_.Clear();
        return node;
    }

    // Level 1 lets errors and warnings through; a test that needs fewer nests another
    // ScopedLogLevel inside its own scope.
    ScopedLogLevel level_{1};
    TempDir dir_;
    LogCapture capture_;
};

TEST(JsonConfigNodeSplitTest, CutsAtEverySeparatorKeepingEmptyPieces) {
    // A text with n separators gives n + 1 pieces: "a//b" has two and gives "a", "" and "b". The
    // empty text is the exception, giving no piece at all, and this is what makes an empty path
    // mean the node itself.
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"", {}},          {"a", {"a"}},    {"a/b/c", {"a", "b", "c"}}, {"/a", {"", "a"}}, {"a//b", {"a", "", "b"}},
        {"a/", {"a", ""}}, {"/", {"", ""}},
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(JsonConfigNode::split(text, "/"), pieces) << "'" << text << "'";
    }
    // A longer delimiter is passed over whole, not one character of it.
    const std::vector<std::pair<std::string, Strings>> longer = {
        {"a::b", {"a", "b"}}, {"::a::", {"", "a", ""}}, {"a:::b", {"a", ":b"}}, {"a:b", {"a:b"}}};
    // "a:::b" is cut at the leftmost match, so the third colon stays with "b". A single colon is
    // no delimiter here and cuts nothing.
    for (const auto& [text, pieces] : longer) {
        EXPECT_EQ(JsonConfigNode::split(text, "::"), pieces) << "'" << text << "'";
    }
}

TEST_F(JsonConfigNodeTest, GetValueSkipsMissingPiecesAndLogsNonStrings) {
    const auto node = Load(kWorkedDocument);
    struct Case {
        std::string path;
        std::string value;
        Strings log;
    };
    // For "z/a/b" the root has no z, so the walk stays at the root and goes on with a and b,
    // ending at "x". The last three paths end at an object, a number and the root object; each
    // gives an empty string and one error line.
    const Case cases[] = {
        {"a/b", "x", {}},
        {"z/a/b", "x", {}},
        {"a/z/b", "x", {}},
        {"a", "", {NotAString("a")}},
        {"n", "", {NotAString("n")}},
        {"", "", {NotAString("")}},
    };
    for (const Case& c : cases) {
        capture_.Clear();
        EXPECT_EQ(node->GetValue(c.path), c.value) << c.path;
        EXPECT_EQ(capture_.Messages(), c.log) << c.path;
    }
    // Messages() carries the text alone, so one failing call is repeated to check where the line
    // says it came from. The fatal size check guards the indexing below it.
    capture_.Clear();
    node->GetValue("a");
    const std::vector<LogLine> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "JsonConfigNode.cpp");
    EXPECT_EQ(lines[0].function, "GetValue");
}

TEST_F(JsonConfigNodeTest, GetSubNodeCopiesTheSelectedValueOrGivesEmpty) {
    const auto node = Load(kWorkedDocument);
    // Paths given to a sub-node start at that sub-node, so b is now reached without the leading a.
    const auto a = node->GetSubNode("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetObjectKeys(""), (Strings{"b", "c"}));
    EXPECT_EQ(a->GetValue("b"), "x");

    // Unlike GetValue, GetSubNode does not skip a missing piece: "a/z" gives null instead of a.
    // "a/" splits into "a" and "", and a has no member with an empty name, so it gives null too.
    // Neither case logs.
    EXPECT_EQ(node->GetSubNode("a/z"), nullptr);
    EXPECT_EQ(node->GetSubNode("a/"), nullptr);
    EXPECT_TRUE(capture_.Lines().empty());

    // An empty path has no pieces, so the walk ends where it began and the copy is the whole
    // document.
    const auto whole = node->GetSubNode("");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->GetObjectKeys(""), (Strings{"a", "n"}));
    EXPECT_EQ(whole->GetValue("a/b"), "x");
}

TEST_F(JsonConfigNodeTest, GetObjectKeysListsMembersInByteOrder) {
    const auto node = Load(kWorkedDocument);
    EXPECT_EQ(node->GetObjectKeys(""), (Strings{"a", "n"}));
    EXPECT_EQ(node->GetObjectKeys("a"), (Strings{"b", "c"}));
    // A missing member and an empty object look alike to the caller: both give an empty list and
    // no log line.
    EXPECT_EQ(node->GetObjectKeys("z"), Strings{});
    EXPECT_EQ(node->GetObjectKeys("z/a"), Strings{}) << "a missing piece nulls the rest of the walk";
    EXPECT_TRUE(capture_.Lines().empty());

    // The members are written out of order on purpose. By byte value the empty name comes first,
    // then "B" (0x42) before "a" (0x61), and "a" before the longer "ab".
    const auto ordered = Load(R"({"b": 1, "B": 2, "a": 3, "ab": 4, "": 5})", "ordered.json");
    EXPECT_EQ(ordered->GetObjectKeys(""), (Strings{"", "B", "a", "ab", "b"}));
    EXPECT_TRUE(capture_.Lines().empty());
}

TEST_F(JsonConfigNodeTest, EmptyPiecesAreMemberNames) {
    const auto node = Load(R"({"": {"": "root-empty"}, "a": {"b": {"": "deep"}}, "c": {"": "c-empty"}})");
    // "/" splits into two empty pieces, so the walk takes the member named "" twice: first the
    // object, then the string inside it.
    EXPECT_EQ(node->GetValue("/"), "root-empty");
    EXPECT_EQ(node->GetValue("c/"), "c-empty");
    // The pieces are "a", "", "b" and "". The second is skipped because a lacks such a member,
    // while the last one exists in b and leads to "deep".
    EXPECT_EQ(node->GetValue("a//b/"), "deep") << "a has no empty-named member, so that piece is skipped";
    // The same missing piece that GetValue passes over ends this walk with null.
    EXPECT_EQ(node->GetSubNode("a//b"), nullptr);
    ASSERT_NE(node->GetSubNode("/"), nullptr);
    // The sub-node is itself a string, so the empty path reads it directly.
    EXPECT_EQ(node->GetSubNode("/")->GetValue(""), "root-empty");
}

TEST_F(JsonConfigNodeTest, ArrayNodeGivesSizeElementsAndStrings) {
    const auto node = Load(kWorkedDocument);
    const auto c = node->GetSubNode("a/c");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsArray());
    EXPECT_EQ(c->GetArraySize(), 2u);
    EXPECT_EQ(c->GetStringArray(), (Strings{"p", "q"}));
    // An element is handed out as a node of its own, even a plain string, and its text is read
    // with the empty path.
    const auto second = c->GetNodeAt(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetValue(""), "q");
    EXPECT_TRUE(capture_.Lines().empty());

    // With two elements the valid indexes are 0 and 1. The first index past the end and a negative
    // one both give null and a warning that names the index as it was passed.
    EXPECT_EQ(c->GetNodeAt(2), nullptr);
    EXPECT_EQ(c->GetNodeAt(-1), nullptr);
    EXPECT_EQ(capture_.Messages(), (Strings{"W does not contain idx: 2", "W does not contain idx: -1"}));
    EXPECT_EQ(capture_.Lines()[0].function, "GetNodeAt");

    capture_.Clear();
    // Overrides the fixture's level for the rest of this test: the null result stays, the warning
    // goes.
    ScopedLogLevel errorsOnly(0);
    EXPECT_EQ(c->GetNodeAt(5), nullptr);
    EXPECT_TRUE(capture_.Lines().empty()) << "the Warn needs level 1";
}

TEST_F(JsonConfigNodeTest, NonArrayRootLogsForSizeAndStringArray) {
    const auto node = Load(kWorkedDocument);
    // Asking IsArray is a plain question and logs nothing, as the exact message list below shows;
    // the other two calls report an error for the same node.
    EXPECT_FALSE(node->IsArray());
    EXPECT_EQ(node->GetArraySize(), 0u);
    EXPECT_EQ(node->GetStringArray(), Strings{});
    EXPECT_EQ(capture_.Messages(),
              (Strings{"E Config node is not array value.", "E Config node is not string array."}));
    const std::vector<LogLine> lines = capture_.Lines();
    EXPECT_EQ(lines[0].function, "GetArraySize");
    EXPECT_EQ(lines[1].function, "GetStringArray");
}

TEST_F(JsonConfigNodeTest, StringArrayStopsAtTheFirstNonString) {
    // The walk takes "p", meets the number and stops with an error. The caller gets the part
    // collected so far, and "q" is not in it.
    const auto mixed = Load(R"(["p", 1, "q"])", "mixed.json");
    EXPECT_EQ(mixed->GetStringArray(), Strings{"p"});
    EXPECT_EQ(capture_.Messages(), Strings{"E Config node is not string array."});

    // None of these has an element that could fail the string test, so the result is empty without
    // a log line. This differs from the non-empty object in the test before, which logs an error.
    const std::string emptyKinds[] = {"[]", "null", R"("text")", "12", "true", "{}"};
    for (const std::string& content : emptyKinds) {
        const auto node = Load(content, "kind.json");
        EXPECT_EQ(node->GetStringArray(), Strings{}) << content;
        EXPECT_TRUE(capture_.Lines().empty()) << content;
    }
}

TEST_F(JsonConfigNodeTest, FreshNodeBehavesAsAnEmptyConfiguration) {
    // No Init has run here. Such a node must answer each call without failing, as callers may hold
    // one whose load did not succeed.
    const auto node = CreateConfigNode(ConfigType::JSON);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->IsArray());
    EXPECT_EQ(node->GetSubNode("a"), nullptr);
    EXPECT_EQ(node->GetObjectKeys(""), Strings{});
    EXPECT_EQ(node->GetObjectKeys("a/b"), Strings{});
    EXPECT_EQ(node->GetStringArray(), Strings{});
    EXPECT_TRUE(capture_.Lines().empty());

    // Size and value lookups expect a certain kind of value, so on an unloaded node they log an
    // error, whereas the calls above stay silent.
    EXPECT_EQ(node->GetArraySize(), 0u);
    EXPECT_EQ(node->GetValue(""), "");
    EXPECT_EQ(node->GetValue("a/b"), "");
    EXPECT_EQ(capture_.Messages(), (Strings{"E Config node is not array value.", NotAString(""), NotAString("a/b")}));
}

TEST_F(JsonConfigNodeTest, FactoryMakesOnlyJsonNodesAndDistinctOnes) {
    // Casts produce type values that are not JSON; the factory answers with null and no log line,
    // so callers have to check the pointer.
    EXPECT_EQ(CreateConfigNode(static_cast<ConfigType>(1)), nullptr);
    EXPECT_EQ(CreateConfigNode(static_cast<ConfigType>(-7)), nullptr);
    EXPECT_TRUE(capture_.Lines().empty());

    const auto first = CreateConfigNode(ConfigType::JSON);
    const auto second = CreateConfigNode(ConfigType::JSON);
    // Loading one node must not show up in another: after first is loaded, second still has no
    // keys.
    ASSERT_NE(first, second);
    ASSERT_EQ(first->Init(dir_.Write("f.json", kWorkedDocument)), 0);
    EXPECT_EQ(first->GetValue("a/b"), "x");
    EXPECT_EQ(second->GetObjectKeys(""), Strings{});
}

TEST_F(JsonConfigNodeTest, HandedOutNodesKeepTheirCopies) {
    // Not const, because the test later drops the parent. The nodes form a chain: a comes from the
    // parent, c from a, and q from c.
    auto parent = Load(kWorkedDocument);
    const auto a = parent->GetSubNode("a");
    const auto kept = parent->GetSubNode("a");
    const auto c = a->GetSubNode("c");
    const auto q = c->GetNodeAt(1);

    // Loading the parent again replaces its own value; a and kept were copied before and still
    // show the first document.
    ASSERT_EQ(parent->Init(dir_.Write("other.json", R"({"a": {"b": "replaced"}})")), 0);
    EXPECT_EQ(parent->GetValue("a/b"), "replaced");
    EXPECT_EQ(a->GetValue("b"), "x");
    EXPECT_EQ(kept->GetObjectKeys(""), (Strings{"b", "c"}));

    // Reloading a must leave both kept, a second copy of the same member, and c, which was taken
    // from a, as they were.
    ASSERT_EQ(a->Init(dir_.Write("sub.json", R"({"b": "reloaded"})")), 0) << "a sub-node may be loaded too";
    EXPECT_EQ(a->GetValue("b"), "reloaded");
    EXPECT_EQ(c->GetStringArray(), (Strings{"p", "q"}));

    // With the parent gone, the copies have to live on their own data; a node pointing into the
    // parent's document would now dangle.
    parent.reset();
    EXPECT_EQ(kept->GetValue("b"), "x");
    EXPECT_EQ(kept->GetSubNode("c")->GetStringArray(), (Strings{"p", "q"}));
    EXPECT_EQ(q->GetValue(""), "q");
}

TEST_F(JsonConfigNodeTest, InitFailuresReportStatusAndLogLine) {
    const auto node = CreateConfigNode(ConfigType::JSON);
    const std::string missing = dir_.path() + "/missing.json";
    EXPECT_EQ(node->Init(missing), 1);
    EXPECT_EQ(capture_.Messages(), Strings{"E Configfile open failed, file name : " + missing + "!"});
    EXPECT_EQ(capture_.Lines()[0].function, "Init");

    capture_.Clear();
    // An empty file can be opened but holds no value, so it is reported as a parse failure and not
    // as an open failure.
    EXPECT_EQ(node->Init(dir_.Write("empty.json", "")), 1);
    EXPECT_EQ(capture_.Messages(), Strings{"E Configfile parse failed!"});
}

// Bad input for Init: each case gives its status and log line, and a failed
// Init keeps the configuration the node already had (a half-parsed document,
// a throwing parser or an unreadable file must not replace it).
TEST_F(JsonConfigNodeTest, BadInputGivesItsStatusAndKeepsTheEarlierValue) {
    // Brackets are balanced, so the text is well formed and just its depth makes the parser refuse
    // it. The refusal must come back as status 1 and not escape Init as an exception.
    std::string deep(5000, '[');
    deep += std::string(5000, ']');
    std::string large = R"({"a": {"b": "large"}, "n": [)";
    // Each appended entry ends in a comma, so the array needs the final 0 to close properly. The
    // loop stops once the text has reached 20 MiB.
    while (large.size() < 20u * 1024 * 1024) {
        large += R"({"name": "sensor", "modes": ["4096x3072@30", "1920x1080@120"]},)";
    }
    large += "0]}";
    const std::string parseFailure = "E Configfile parse failed!";
    const auto openFailure = [](const std::string& path) {
        return "E Configfile open failed, file name : " + path + "!";
    };
    struct Case {
        std::string name;
        std::string path;
        int32_t status;
        Strings log;
        std::string valueAfter;  // GetValue("a/b") afterwards
    };
    // The cases fall into three groups: paths that cannot be read as a file, contents the parser
    // refuses, and odd contents it accepts, for which the new value must appear. Strings holding a
    // NUL are built with an explicit length, since a plain literal would end at the NUL. The path
    // with a NUL is logged up to that byte, followed by the closing "!".
    const Case cases[] = {
        {"missing file", dir_.path() + "/missing.json", 1, {openFailure(dir_.path() + "/missing.json")}, "x"},
        {"directory", dir_.path(), 1, {openFailure(dir_.path())}, "x"},
        {"NUL in the path",
         dir_.path() + std::string("/config.json\0x", 14),
         1,
         {openFailure(dir_.path() + "/config.json")},
         "x"},
        {"empty file", dir_.Write("empty.json", ""), 1, {parseFailure}, "x"},
        {"whitespace only", dir_.Write("blank.json", " \n\t\r\n"), 1, {parseFailure}, "x"},
        {"truncated", dir_.Write("half.json", R"({"a": {"b": "half"}, "n": )"), 1, {parseFailure}, "x"},
        {"5000-deep nesting", dir_.Write("deep.json", deep), 1, {parseFailure}, "x"},
        {"NUL byte between values",
         dir_.Write("nul.json", std::string("{\"a\": {\"b\": \"n\"}\0, \"n\": 1}", 25)),
         1,
         {parseFailure},
         "x"},
        {"NUL byte inside a string",
         dir_.Write("nulstr.json", std::string("{\"a\": {\"b\": \"n\0ul\"}}", 20)),
         0,
         {},
         std::string("n\0ul", 4)},
        {"invalid UTF-8 inside a string",
         dir_.Write("utf8.json", "{\"a\": {\"b\": \"\xff\xc3\x28\"}}"),
         0,
         {},
         "\xff\xc3\x28"},
        {"trailing garbage", dir_.Write("trail.json", R"({"a": {"b": "first"}} garbage)"), 0, {}, "first"},
        {"20 MB document", dir_.Write("large.json", large), 0, {}, "large"},
    };
    const auto node = CreateConfigNode(ConfigType::JSON);
    const std::string good = dir_.Write("good.json", kWorkedDocument);
    for (const Case& c : cases) {
        // Reloading before each case makes "x" the earlier value every time, so no case can pass
        // on what the previous one left behind.
        ASSERT_EQ(node->Init(good), 0);
        capture_.Clear();
        EXPECT_EQ(node->Init(c.path), c.status) << c.name;
        EXPECT_EQ(capture_.Messages(), c.log) << c.name;
        EXPECT_EQ(node->GetValue("a/b"), c.valueAfter) << c.name;
        // The truncated document has the same two keys as the good one, so the keys alone would
        // not show a half-finished replacement; the value check before this tells "half" from "x".
        if (c.status != 0) {
            EXPECT_EQ(node->GetObjectKeys(""), (Strings{"a", "n"})) << c.name;
        }
    }
    // The same bytes handed over in memory load, fail and log as the file
    // did.
    JsonConfigNode fromText;
    for (const Case& c : cases) {
        // Cases that fail on opening have no bytes to hand over. Calling rfind with position 0
        // matches at the start alone, which makes it a prefix test.
        if (!c.log.empty() && c.log[0].rfind("E Configfile open failed", 0) == 0) {
            continue;
        }
        // Binary mode keeps the bytes unchanged, so the in-memory load sees just what the file
        // load saw.
        std::ifstream file(c.path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(fromText.Init(JsonConfigNode::InMemory{}, kWorkedDocument), 0);
        capture_.Clear();
        EXPECT_EQ(fromText.Init(JsonConfigNode::InMemory{}, text), c.status) << c.name;
        EXPECT_EQ(capture_.Messages(), c.log) << c.name;
        EXPECT_EQ(fromText.GetValue("a/b"), c.valueAfter) << c.name;
    }
}

// A sparse file of `size` bytes in the first of `dirs` whose file system
// takes one that large (ext4 stops at 16 TiB, tmpfs does not); removed when
// it goes. path() is empty when no file system takes it.
class SparseFile {
public:
    // mkstemp writes the chosen name over the XXXXXX in place, hence a modifiable string. A
    // directory that cannot hold the file is passed over and the next is tried.
    SparseFile(const std::vector<std::string>& dirs, off_t size) {
        for (const std::string& dir : dirs) {
            std::string pattern = dir + "/qel_sparse_XXXXXX";
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0) {
                continue;
            }
            // Growing a file with ftruncate sets its length without writing data, so a huge size
            // costs almost no space. The result is stored first so that the descriptor is closed
            // either way.
            const bool made = ::ftruncate(fd, size) == 0;
            ::close(fd);
            if (made) {
                path_ = pattern;
                return;
            }
            ::unlink(pattern.c_str());
        }
    }
    ~SparseFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    // Two objects with one path would both unlink it, the first while the other might still be
    // using the file.
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// No string holds such a file: the read must not try to make one.
TEST_F(JsonConfigNodeTest, FileTooLargeToHoldIsAnOpenFailure) {
    const auto node = Load(kWorkedDocument);
    // 2^62 is far beyond memory, and at the largest off_t even adding one to the size would
    // overflow.
    for (const off_t size : {off_t{1} << 62, std::numeric_limits<off_t>::max()}) {
        // Lives for one round of the loop, so each file is removed before the next size is tried.
        const SparseFile file({dir_.path(), "/dev/shm"}, size);
        if (file.path().empty()) {
            GTEST_SKIP() << "no file system here takes a sparse file of " << size << " bytes";
        }
        capture_.Clear();
        EXPECT_EQ(node->Init(file.path()), 1) << size;
        EXPECT_EQ(capture_.Messages(), Strings{"E Configfile open failed, file name : " + file.path() + "!"}) << size;
        EXPECT_EQ(node->GetValue("a/b"), "x") << size;
    }
}

// Opening a FIFO for reading normally waits for a writer. Init must not:
// with nobody writing, the FIFO reads as an empty file.
// Init runs on a thread of its own, watched from the test's, so a wait is
// seen as a failure rather than as a hung run.
TEST_F(JsonConfigNodeTest, FifoWithoutWriterFailsWithoutWaitingOnLoaderThread) {
    const auto node = Load(kWorkedDocument);
    const std::string fifo = dir_.path() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

    std::promise<int32_t> status;
    std::future<int32_t> result = status.get_future();
    // The lambda borrows node, fifo and status from this scope, so the thread must be joined
    // before the test returns.
    std::thread loader([&node, &fifo, &status] { status.set_value(node->Init(fifo)); });
    // Generous: this only tells a wait for ever from an answer.
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "Init waits for a writer";
        // Let the blocked open through so that the thread can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK, opening a FIFO for writing fails if nobody is opening or holding it for
        // reading, so the descriptor may be negative if Init has finished meanwhile.
        if (writer >= 0) {
            ::close(writer);
        }
    }
    // Joining comes before the checks: the log and the node are then no longer in use by the other
    // thread. Destroying a thread that is still joinable would end the program.
    loader.join();
    EXPECT_EQ(result.get(), 1);
    EXPECT_EQ(capture_.Messages(), Strings{"E Configfile parse failed!"});
    EXPECT_EQ(node->GetValue("a/b"), "x");
}

TEST_F(JsonConfigNodeTest, DefaultReaderStopsAfterTheFirstValue) {
    // The second object neither replaces nor merges with the first, and the garbage after it is
    // not reached, so Init still succeeds.
    const auto node = Load(R"({"a": {"b": "first"}} {"a": {"b": "second"}} garbage)");
    EXPECT_EQ(node->GetValue("a/b"), "first");
}

// Walks through arrays, strings, numbers and booleans: those have no members.
TEST_F(JsonConfigNodeTest, WalksThroughNonObjectsFindNoMembers) {
    const auto node = Load(R"({"arr": ["x", {"k": "v"}], "s": "text", "i": 5, "t": true, "o": {"k": "ok"}})");
    // The array does contain an object with a member k, so "arr/k" also shows that a walk does not
    // search the elements.
    for (const std::string scalar : {"arr", "s", "i", "t"}) {
        const std::string through = scalar + "/k";
        EXPECT_EQ(node->GetSubNode(through), nullptr) << through;
        EXPECT_EQ(node->GetObjectKeys(through), Strings{}) << through;
        EXPECT_EQ(node->GetObjectKeys(scalar), Strings{}) << scalar << ": keys of a non-object";
    }
    EXPECT_TRUE(capture_.Lines().empty());

    EXPECT_EQ(node->GetValue("s/k"), "text") << "the piece after a string is skipped";
    // After arr, the pieces 0, o and k are all skipped, which leaves the array itself selected. It
    // is not a string, so the result is empty and the whole path is logged.
    EXPECT_EQ(node->GetValue("arr/0/o/k"), "") << "nothing steps into an array";
    EXPECT_EQ(capture_.Messages(), Strings{NotAString("arr/0/o/k")});

    const auto array = node->GetSubNode("arr");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetSubNode("k"), nullptr);
    EXPECT_EQ(array->GetObjectKeys(""), Strings{});
}

TEST_F(JsonConfigNodeTest, GetNodeAtOnAnObjectIsABadIndex) {
    const auto node = Load(R"({"a": 1, "b": 2})");
    // Members of an object cannot be reached by position, so even indexes below the member count
    // are refused with the usual warning.
    EXPECT_EQ(node->GetNodeAt(0), nullptr);
    EXPECT_EQ(node->GetNodeAt(1), nullptr);
    EXPECT_EQ(capture_.Messages(), (Strings{"W does not contain idx: 0", "W does not contain idx: 1"}));
}

}  // namespace
}  // namespace QEL
