#include "pair/CaptureReader.h"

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

// Lines cut by the blocks the reader parses apart and a line longer than a
// block, read as one pass line by line would; a last line without "\n" was
// cut while it was written.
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
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        oneByOne.AddLine(lines[i], "capture.log", i + 1);
    }
    const CaptureResult expected = oneByOne.Finish();
    QELLog::GetInstance().level.store(saved);

    EXPECT_EQ(read.skippedLines, 3u);
    EXPECT_EQ(expected.skippedLines, 2u);
    EXPECT_EQ(read.firstSkipped, "capture.log:30002: " + lines[30001] + " (not as the library writes it)");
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
    EXPECT_EQ(expected.pointers[0].keys.size(), 1u);  // isp.frame; isp.last was cut
}

// A block parsed on a worker does not know how wide the times before it
// were: a cut time that opens a block is still found.
TEST(CaptureReaderTest, ACutTimeAtTheStartOfABlockIsSkippedOnWorkerThreads) {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    const std::string wide = Trace("start", "isp,frame start,time:1766400000000000") + "\n";
    const std::string filler = "output of another program ";
    std::string text = wide;
    // The first block ends right after this line.
    text += filler + std::string(kReadBlockBytes - text.size() - filler.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), kReadBlockBytes);
    const std::string cut = Trace("end", "isp,frame end,time:17664");
    text += cut + "\n" + Trace("end", "isp,frame end,time:1766400000000050") + "\n";

    const test::TempDir dir;
    for (const unsigned threads : {0u, 3u}) {
        SCOPED_TRACE(threads);
        std::FILE* file = std::fopen(dir.Write("capture.log", text).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        PerfCapture capture(false, threads == 0 ? 0 : 2);
        ASSERT_TRUE(ReadCapture(file, "capture.log", capture, threads));
        std::fclose(file);
        const CaptureResult read = capture.Finish();
        EXPECT_EQ(read.skippedLines, 1u);
        EXPECT_EQ(read.firstSkipped, "capture.log:3: " + cut +
                                         " (its last time has fewer digits than the file's earlier ones: cut short)");
        ASSERT_EQ(read.pointers.size(), 1u);
        ASSERT_EQ(read.pointers[0].keys.size(), 1u);
        EXPECT_EQ(read.pointers[0].keys[0].durations, (std::vector<int64_t>{50}));
    }
    QELLog::GetInstance().level.store(saved);
}

TEST(CaptureReaderTest, EmptyFileAndReadErrorOnWorkerThreads) {
    const test::TempDir dir;
    std::FILE* empty = std::fopen(dir.Write("empty.log", "").c_str(), "rb");
    PerfCapture capture(false, 1);
    EXPECT_TRUE(ReadCapture(empty, "empty.log", capture, 2));
    std::fclose(empty);
    EXPECT_TRUE(capture.Finish().pointers.empty());

    std::FILE* directory = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(directory, nullptr);
    PerfCapture other(false);
    EXPECT_FALSE(ReadCapture(directory, "dir", other, 2));
    std::fclose(directory);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
