#include "report/WholeFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace QEL {
namespace perf {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WholeFileTest, WritesThenReplacesWithTheModeOfANewFile) {
    test::TempDir dir;
    const std::string path = dir.path() + "/report.html";
    std::string error;
    ASSERT_TRUE(WriteWholeFile(path, "first", error)) << error;
    const std::string large(3 << 20, 'x');
    ASSERT_TRUE(WriteWholeFile(path, large, error)) << error;
    EXPECT_EQ(Read(path), large);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.html"});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// A write that cannot finish leaves what was there and nothing beside it.
TEST(WholeFileTest, FailuresLeaveNoPartOfAFile) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteWholeFile(dir.path() + "/missing/report.html", "text", error));
    EXPECT_NE(error.find("missing/report.html: cannot create a file beside it: "), std::string::npos) << error;
    // A folder at the name: the rename fails after the whole text was written.
    const std::string folder = dir.path() + "/report.html";
    std::filesystem::create_directory(folder);
    dir.Write("report.html/kept", "kept");
    EXPECT_FALSE(WriteWholeFile(folder, "text", error));
    EXPECT_NE(error.find("report.html: cannot replace: "), std::string::npos) << error;
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.html"});
    EXPECT_EQ(Read(folder + "/kept"), "kept");
}

}  // namespace
}  // namespace perf
}  // namespace QEL
