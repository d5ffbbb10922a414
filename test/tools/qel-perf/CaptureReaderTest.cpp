#include "CaptureReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QELLog.h"

namespace QEL {
namespace perf {
namespace {

std::string Trace(const std::string& kind, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 " + kind + " record: " + text;
}

// Lines cut by the blocks the reader parses apart, a line longer than a
// block, and a last line without "\n", read as one pass line by line would.
TEST(CaptureReaderTest, BlocksReadOnWorkerThreadsLikeLines) {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    std::vector<std::string> lines;
    uint64_t time = 1000;
    while (lines.size() < 60000) {  // about 5 MB
        lines.push_back(Trace("start", "isp,frame start,time:" + std::to_string(time += 3)));
        lines.push_back(Trace("end", "isp,frame end,time:" + std::to_string(time += 5)));
        lines.push_back("unrelated output of another program " + std::string(lines.size() % 40, 'x'));
    }
    lines[30001] = Trace("end", "isp,frame end,ti");  // skipped; the first one reported
    lines[40000] = Trace("end", "broken");
    lines[20000] = std::string(3 << 20, 'y');  // longer than a block
    lines.push_back(Trace("normal", "isp,last,time:" + std::to_string(time + 1)));
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    text.pop_back();

    const test::TempDir dir;
    const std::string path = dir.Write("capture.log", text);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    PerfCapture blocks(true, 2);
    ASSERT_TRUE(ReadCapture(file, "capture.log", blocks, 3));
    std::fclose(file);
    const CaptureResult read = blocks.Finish();

    PerfCapture oneByOne(true);
    for (size_t i = 0; i < lines.size(); ++i) {
        oneByOne.AddLine(lines[i], "capture.log", i + 1);
    }
    const CaptureResult expected = oneByOne.Finish();
    QELLog::GetInstance().level.store(saved);

    EXPECT_EQ(read.skippedLines, 2u);
    EXPECT_EQ(read.firstSkipped, "capture.log:30002: " + lines[30001]);
    EXPECT_EQ(read.firstSkipped, expected.firstSkipped);
    ASSERT_EQ(read.pointers.size(), 1u);
    ASSERT_EQ(read.pointers[0].keys.size(), expected.pointers[0].keys.size());
    for (const KeyData& key : expected.pointers[0].keys) {
        const auto found = std::find_if(read.pointers[0].keys.begin(), read.pointers[0].keys.end(),
                                        [&key](const KeyData& data) { return data.key == key.key; });
        ASSERT_NE(found, read.pointers[0].keys.end()) << key.key;
        EXPECT_EQ(found->durations, key.durations);
        EXPECT_EQ(found->starts, key.starts);
        EXPECT_EQ(found->normalTimes, key.normalTimes);
        EXPECT_EQ(found->unpairedEndCount, key.unpairedEndCount);
    }
    EXPECT_EQ(expected.pointers[0].keys.size(), 2u);  // isp.frame, isp.last
}

TEST(CaptureReaderTest, EmptyFileAndReadErrorOnWorkerThreads) {
    const test::TempDir dir;
    std::FILE* empty = std::fopen(dir.Write("empty.log", "").c_str(), "rb");
    PerfCapture capture(false, 1);
    // An empty file is no error; it just gives no pointers.
    EXPECT_TRUE(ReadCapture(empty, "empty.log", capture, 2));
    std::fclose(empty);
    EXPECT_TRUE(capture.Finish().pointers.empty());

    // On Linux a directory can be opened for reading but not read, which gives a read error
    // without a broken disk.
    std::FILE* directory = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(directory, nullptr);
    PerfCapture other(false);
    EXPECT_FALSE(ReadCapture(directory, "dir", other, 2));
    std::fclose(directory);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
