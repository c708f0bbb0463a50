// The job a channel takes: the image shared with the window and copied only
// when the window writes it while the channel holds it; the settings copied.
#include <gtest/gtest.h>

#include <memory>

#include "target/ChannelJob.h"
#include "target/ConsoleState.h"

namespace {

uint8_t JobByte(const ConsoleState& S, int channel, uint64_t at) {
    uint8_t b = 0;
    ChannelImageBytes(S, channel, at, &b, 1);
    return b;
}

TEST(ChannelJob, ImageIsCopiedOnlyWhenWrittenWhileHeld) {
    auto S = std::make_unique<ConsoleState>();
    const uint8_t* buffer = S->FlashImage.data();
    S->FlashImage.Edit()[0] = 1;
    EXPECT_EQ(S->FlashImage.data(), buffer) << "an image no channel holds was copied";

    S->FlashKb = 64;
    TakeChannelJob(*S, 2, true);
    S->FlashKb = 16;
    S->FlashImage.Edit()[0] = 2;
    EXPECT_NE(S->FlashImage.data(), buffer);
    EXPECT_EQ(S->FlashImage[0], 2);
    EXPECT_EQ(JobByte(*S, 2, 0), 1) << "the write reached the running channel";
    EXPECT_EQ(JobOf(*S, 2).FlashKb, 64);
    std::vector<uint8_t> other(S->FlashImage.size(), 0x33);
    S->FlashImage.Replace(std::move(other));
    EXPECT_EQ(S->FlashImage[0], 0x33);
    EXPECT_EQ(JobByte(*S, 2, 0), 1);

    // Once the channel lets its image go, writes go in place again.
    ReleaseChannelJob(*S, 2);
    EXPECT_FALSE(S->FlashImage.Shared());
    buffer = S->FlashImage.data();
    S->FlashImage.Edit()[1] = 4;
    EXPECT_EQ(S->FlashImage.data(), buffer);
    EXPECT_EQ(JobByte(*S, 2, 0), 0xFF) << "a channel without an image reads erased bytes";
}

} // namespace
