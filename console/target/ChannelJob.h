// The job a channel works with. From the start of its operation a channel
// builds its frames from its own copy of the settings, sends, and compares
// its chip with, the image as it stood then with the channel's own serial
// number in it, and carries the sums of exactly those bytes. What the window
// changes meanwhile (a file, project or read-back, another part, the
// protection, a serial number stamped for channels that start later) reaches
// only operations started afterwards: the image is held by reference and the
// window writes to a buffer of its own while a channel holds it
// (SharedImage), the settings are copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "target/ImageSums.h"

struct ConsoleState;
struct JobSettings;

// At the start of an operation on the channel: its job becomes the current
// settings, FlashImage as it stands and, unless ownStamp is false (a download
// sends the image as it stands: the unit numbers its parts itself), the
// channel's own serial number (ChanSnStamp*). The sums are FlashCrc/FlashAcc
// as they stand, or with the own number in, the sums over DataStart..DataEnd
// of the image as the channel sends it.
void TakeChannelJob(ConsoleState& S, int channel, bool ownStamp);

// The end of the channel's operation: it lets the image go (its settings stay
// readable until the next start).
void ReleaseChannelJob(ConsoleState& S, int channel);

// The settings of the channel's job.
const JobSettings& JobOf(const ConsoleState& S, int channel);

// The image bytes [first, first + n) of the channel's job into out, its own
// serial number in them; 0xFF past the end of the image (or when the channel
// holds none).
void ChannelImageBytes(const ConsoleState& S, int channel, uint64_t first, uint8_t* out, size_t n);

// The sums of the channel's job, as its frames carry them.
CheckSums ChannelImageSums(const ConsoleState& S, int channel);

// The sums over the data range of the image with the channel's prepared own
// serial number in it (ChanSnStamp*; FlashCrc/FlashAcc when it has none).
CheckSums StampedImageSums(const ConsoleState& S, int channel);
