// The image and sums a channel works with. From the start of its operation a
// channel sends, and compares its chip with, FlashImage as it stood then with
// the channel's own serial number in it, and the sums of that image: a serial
// number stamped into FlashImage meanwhile for channels that start later does
// not reach it. The channel keeps only the few bytes that differ from
// FlashImage, never a copy of the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "target/ImageSums.h"

struct ConsoleState;

// At the start of an operation on the channel: its job is FlashImage and
// FlashCrc/FlashAcc as they stand, with its own serial number (ChanSnStamp*)
// unless ownStamp is false (a download sends the image as it stands: the unit
// numbers its parts itself).
void TakeChannelJob(ConsoleState& S, int channel, bool ownStamp);

// The image bytes [first, first + n) of the channel's job into out: FlashImage
// with the bytes held for the channel and its own serial number; 0xFF past
// the end of FlashImage.
void ChannelImageBytes(const ConsoleState& S, int channel, uint64_t first, uint8_t* out, size_t n);

// The sums of the channel's job, as its frames carry them.
CheckSums ChannelImageSums(const ConsoleState& S, int channel);

// Writes n bytes into FlashImage from index on (cut at its end). Every channel
// whose operation runs and that is not in `taking` (bit n-1 for channel n)
// first keeps each byte this overwrites with another value, so its job stays
// as it started.
void WriteSharedImage(ConsoleState& S, uint32_t index, const uint8_t* bytes, size_t n,
                      unsigned taking);
