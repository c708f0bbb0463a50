/*
 * Tests that SaveRunLog writes the info log to a file under the Log folder of the given directory,
 * named from a timestamp, with each line converted to GBK and ended by CR LF. FileOf builds the
 * expected bytes the same way, so each test compares the whole file. A log of six lines or fewer
 * is not written, and a missing Log folder makes the save fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fixed_clock.h"
#include "scratch_dir.h"
#include "target/RunLog.h"
#include "test_files.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {
std::tm Moment() {
    // A fixed moment, so every test expects the same file name.
    return testsupport::ClockAt(2024, 3, 9, 8, 15, 42);
}

InfoLogLines LogOf(const std::vector<std::string>& lines) {
    // Builds the log that the save reads, one push_back per line, empty lines included.
    InfoLogLines log;
    for (const auto& l : lines)
        log.push_back(l);
    return log;
}

// The run log's bytes: every line in GBK, each ended by CR LF.
std::string FileOf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines)
        bytes += text::Utf8ToGbk(l) + "\r\n";
    return bytes;
}

// Each test gets its own scratch directory, with an empty Log folder created in SetUp.
struct RunLog : ::testing::Test {
    testsupport::ScratchDir scratch{"runlog"};
    const fs::path dir = scratch.path();
    void SetUp() override { fs::create_directories(dir / "Log"); }
};
} // namespace

TEST_F(RunLog, NameReplacesDashesAndColons) {
    // After the QDN_ prefix, each field of the moment is zero-padded to two digits and joined by
    // underscores.
    EXPECT_EQ(RunLogFileName(Moment()), "QDN_2024_03_09_08_15_42.log");
}

TEST_F(RunLog, MoreThanSixLinesAreSavedInGbkWithCrLf) {
    // Seven lines, one above the threshold, including an empty line and Chinese text that GBK
    // re-encodes.
    std::vector<std::string> lines = {"> 08:00:00 Hello! Torvek310QDN User!",
                                      "",
                                      "查找设备1............",
                                      "a",
                                      "b",
                                      "c",
                                      "芯片1 ：操作成功！"};
    ASSERT_EQ(SaveRunLog(dir.string(), LogOf(lines), Moment()), RunLogResult::Written);
    EXPECT_EQ(testsupport::ReadFileText(dir / "Log" / "QDN_2024_03_09_08_15_42.log"),
              FileOf(lines));
}

// An all-day log: many chunks of lines, empty lines, a line as long as a chunk
// and one longer, a byte that is no UTF-8; the file holds each line as it was
// logged.
TEST_F(RunLog, ManyLinesAreSavedByteForByte) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60000; ++i) {
        // Every thirteenth step adds an empty line first.
        if (i % 13 == 0) lines.emplace_back();
        lines.push_back(
            text::Format("> 08:%0.2d:%0.2d ", i / 60 % 60, i % 60) +
            (i % 3 ? std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26))
                   : text::Format("芯片%d ：操作成功！", i % 4 + 1)));
        if (i == 20000) lines.push_back(std::string(InfoLogLines::ChunkBytes, 'c'));
        if (i == 40000) lines.push_back(std::string(InfoLogLines::ChunkBytes * 2 + 5, 'd') + "字");
        // Both sides pass this line through Utf8ToGbk, so the test only asks the save to convert
        // it the same way FileOf does.
        if (i == 50000) lines.push_back("bad \xFF byte");
    }
    ASSERT_EQ(SaveRunLog(dir.string(), LogOf(lines), Moment()), RunLogResult::Written);
    const std::string file = testsupport::ReadFileText(dir / "Log" / "QDN_2024_03_09_08_15_42.log");
    const std::string want = FileOf(lines);
    // The first mismatch is computed only to point at the failing byte in the message.
    const auto diff = std::mismatch(file.begin(), file.end(), want.begin(), want.end());
    EXPECT_EQ(file.size(), want.size());
    EXPECT_TRUE(file == want) << "first difference at byte " << (diff.first - file.begin());
}

TEST_F(RunLog, SixLinesOrFewerAreNotSaved) {
    // Exactly six lines is still within the threshold, and the Log folder stays empty.
    EXPECT_EQ(SaveRunLog(dir.string(), LogOf(std::vector<std::string>(6, "x")), Moment()),
              RunLogResult::NotNeeded);
    EXPECT_TRUE(fs::is_empty(dir / "Log"));
}

TEST_F(RunLog, MissingLogFolderFails) {
    // With the folder removed, the save reports Failed instead of writing a file.
    fs::remove_all(dir / "Log");
    EXPECT_EQ(SaveRunLog(dir.string(), LogOf(std::vector<std::string>(7, "x")), Moment()),
              RunLogResult::Failed);
}
