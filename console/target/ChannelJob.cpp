/*
 * Freezes, for each channel, the settings, a shared reference to the flash image and the matching
 * sums at the start of an operation. Image bytes and sums are later served from that frozen job.
 * TakeChannelJob must run for a channel before ChannelImageBytes or ChannelImageSums.
 * ReleaseChannelJob drops the image reference but keeps the copied settings.
 */
#include "target/ChannelJob.h"

#include <algorithm>
#include <cstring>

#include "target/ConsoleState.h"

CheckSums StampedImageSums(const ConsoleState& S, int channel) {
    const ChannelState& C = S.Ch(channel);
    if (!C.ChanSnStampOn) return {S.FlashCrc, S.FlashAcc};
    return CheckSumsWith(S.FlashImage, S.DataStart - S.FlashStart, S.DataEnd - S.FlashStart,
                         C.ChanSnStampIndex, C.ChanSnStamp);
}

void TakeChannelJob(ConsoleState& S, int channel, bool ownStamp) {
    ChannelState& C = S.Ch(channel);
    ChannelJob& J = C.Job;
    J.Settings = S;
    J.Image = S.FlashImage.Share();
    J.OwnStamp = ownStamp && C.ChanSnStampOn;
    J.Number = C.ChanSnNumber;
    J.StampIndex = C.ChanSnStampIndex;
    J.Stamp = C.ChanSnStamp;
    J.Sums = J.OwnStamp ? StampedImageSums(S, channel) : CheckSums{S.FlashCrc, S.FlashAcc};
}

void ReleaseChannelJob(ConsoleState& S, int channel) {
    S.Ch(channel).Job.Image.reset();
}

const JobSettings& JobOf(const ConsoleState& S, int channel) {
    return S.Ch(channel).Job.Settings;
}

void ChannelImageBytes(const ConsoleState& S, int channel, uint64_t first, uint8_t* out, size_t n) {
    const ChannelJob& J = S.Ch(channel).Job;
    const uint64_t size = J.Image ? J.Image->size() : 0;
    const size_t inImage =
        first < size ? static_cast<size_t>(std::min<uint64_t>(n, size - first)) : 0;
    if (inImage) std::memcpy(out, J.Image->data() + first, inImage);
    std::memset(out + inImage, 0xFF, n - inImage);
    if (!J.OwnStamp) return;
    // Stamp bytes overlay the output only where they fall inside both the image and [first, first
    // + n). With StampIndex 10, first 8 and n 4, stamp bytes 0 and 1 land at out[2] and out[3].
    for (size_t k = 0; k < J.Stamp.size(); ++k) {
        const uint64_t at = static_cast<uint64_t>(J.StampIndex) + k;
        if (at < size && at >= first && at - first < n) out[at - first] = J.Stamp[k];
    }
}

CheckSums ChannelImageSums(const ConsoleState& S, int channel) {
    return S.Ch(channel).Job.Sums;
}
