#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "target/RunLog.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {
std::tm Moment() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 8;
    t.tm_min = 15;
    t.tm_sec = 42;
    return t;
}

struct RunLog : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("runlog_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "Log");
    }
    void TearDown() override { fs::remove_all(dir); }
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
    std::ifstream f(dir / "Log" / "QDN_2024_03_09_08_15_42.log", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string expected;
    for (auto& l : lines)
        expected += text::Utf8ToGbk(l) + "\r\n";
    EXPECT_EQ(ss.str(), expected);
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
