#include <gtest/gtest.h>

#include <filesystem>

#include "fixed_clock.h"
#include "scratch_dir.h"
#include "target/RunLog.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {
std::tm Moment() {
    return testsupport::ClockAt(2024, 3, 9, 8, 15, 42);
}

struct RunLog : ::testing::Test {
    testsupport::ScratchDir scratch{"runlog"};
    const fs::path dir = scratch.path();
    void SetUp() override { fs::create_directories(dir / "Log"); }
};
} // namespace

TEST_F(RunLog, NameReplacesDashesAndColons) {
    EXPECT_EQ(RunLogFileName(Moment()), "QDN_2024_03_09_08_15_42.log");
}

TEST_F(RunLog, MoreThanSixLinesAreSavedInGbkWithCrLf) {
    std::vector<std::string> lines = {"> 08:00:00 Hello! Torvek310QDN User!",
                                      "",
                                      "查找设备1............",
                                      "a",
                                      "b",
                                      "c",
                                      "芯片1 ：操作成功！"};
    ASSERT_EQ(SaveRunLog(dir.string(), lines, Moment()), RunLogResult::Written);
    std::string expected;
    for (auto& l : lines)
        expected += text::Utf8ToGbk(l) + "\r\n";
    EXPECT_EQ(testsupport::ReadFileText(dir / "Log" / "QDN_2024_03_09_08_15_42.log"), expected);
}

TEST_F(RunLog, SixLinesOrFewerAreNotSaved) {
    std::vector<std::string> lines(6, "x");
    EXPECT_EQ(SaveRunLog(dir.string(), lines, Moment()), RunLogResult::NotNeeded);
    EXPECT_TRUE(fs::is_empty(dir / "Log"));
}

TEST_F(RunLog, MissingLogFolderFails) {
    fs::remove_all(dir / "Log");
    std::vector<std::string> lines(7, "x");
    EXPECT_EQ(SaveRunLog(dir.string(), lines, Moment()), RunLogResult::Failed);
}
