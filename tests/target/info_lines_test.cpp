#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "target/InfoLogLines.h"

namespace {

constexpr size_t Chunk = InfoLogLines::ChunkBytes;

// Every way of reading the log gives the lines that went in, in order.
void ExpectHolds(const InfoLogLines& log, const std::vector<std::string>& want) {
    ASSERT_EQ(log.size(), want.size());
    EXPECT_EQ(log.empty(), want.empty());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(log[i], want[i]) << "line " << i;
    }
    if (!want.empty()) {
        EXPECT_EQ(log.back(), want.back());
    }
    size_t n = 0;
    for (auto& line : log) { // auto& binds to the line the iterator holds
        ASSERT_LT(n, want.size());
        ASSERT_EQ(line, want[n]) << "line " << n << " by iteration";
        ++n;
    }
    EXPECT_EQ(n, want.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.end()), want);
}

} // namespace

// Lines that fill a chunk to its last byte, overrun it, are empty at a border,
// or are longer than a chunk, each read back whole.
TEST(InfoLogLines, LinesAcrossChunkBorders) {
    struct Case {
        const char* name;
        std::vector<size_t> lengths; // 0: an empty line
    };
    const std::vector<Case> cases = {
        {"a chunk filled to its last byte, then an empty line and more", {Chunk - 10, 10, 0, 0, 7}},
        {"a line one byte too long for the rest", {Chunk - 10, 11, 3}},
        {"empty lines first", {0, 0, Chunk, 0, 5}},
        {"a line as long as a chunk", {5, Chunk, 5}},
        {"a line longer than a chunk", {5, 3 * Chunk + 1, 0, 5}},
        {"many short lines over several chunks", std::vector<size_t>(20000, 37)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InfoLogLines log;
        std::vector<std::string> want;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            std::string line(c.lengths[i], static_cast<char>('a' + i % 26));
            if (!line.empty()) line.back() = '|'; // the last byte is the line's own
            log.push_back(line);
            want.push_back(line);
        }
        ExpectHolds(log, want);
    }
}

TEST(InfoLogLines, KeepsItsOwnCopyOfEachLine) {
    InfoLogLines log;
    std::string line = "芯片1 ：操作成功！";
    log.push_back(line);
    line.assign(line.size(), 'x');
    EXPECT_EQ(log[0], "芯片1 ：操作成功！");
    EXPECT_TRUE(log.back().ends_with("操作成功！"));
}

TEST(InfoLogLines, ClearDropsEveryLineAndTheLogFillsAgain) {
    InfoLogLines log;
    ExpectHolds(log, {});
    EXPECT_TRUE(log.begin() == log.end());
    for (int i = 0; i < 5000; ++i)
        log.push_back("old line " + std::to_string(i) + std::string(40, 'o'));
    log.clear();
    ExpectHolds(log, {});
    std::vector<std::string> want;
    for (int i = 0; i < 3000; ++i) {
        want.push_back(i % 5 ? "new " + std::to_string(i) + std::string(60, 'n') : "");
        log.push_back(want.back());
    }
    ExpectHolds(log, want);
}
