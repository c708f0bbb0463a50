#include "target/ChannelJob.h"

#include <algorithm>
#include <cstring>

#include "target/ConsoleState.h"

namespace {

bool OwnStampIn(const ChannelState& C) {
    return C.ChanJobOwnStamp && C.ChanSnStampOn;
}

// Sets out[at - first] to b when at lies in [first, first + n).
void Put(uint8_t* out, uint64_t first, size_t n, uint64_t at, uint8_t b) {
    if (at >= first && at - first < n) out[at - first] = b;
}

} // namespace

void TakeChannelJob(ConsoleState& S, int channel, bool ownStamp) {
    ChannelState& C = S.Ch(channel);
    C.ChanHeldBytes.clear();
    C.ChanJobOwnStamp = ownStamp ? 1 : 0;
    C.ChanJobCrc = S.FlashCrc;
    C.ChanJobAcc = S.FlashAcc;
}

void ChannelImageBytes(const ConsoleState& S, int channel, uint64_t first, uint8_t* out, size_t n) {
    const ChannelState& C = S.Ch(channel);
    const uint64_t size = S.FlashImage.size();
    const size_t inImage =
        first < size ? static_cast<size_t>(std::min<uint64_t>(n, size - first)) : 0;
    if (inImage) std::memcpy(out, S.FlashImage.data() + first, inImage);
    std::memset(out + inImage, 0xFF, n - inImage);
    for (const auto& [at, b] : C.ChanHeldBytes)
        Put(out, first, n, at, b);
    if (OwnStampIn(C))
        for (size_t k = 0; k < C.ChanSnStamp.size(); ++k)
            Put(out, first, n, static_cast<uint64_t>(C.ChanSnStampIndex) + k, C.ChanSnStamp[k]);
}

CheckSums ChannelImageSums(const ConsoleState& S, int channel) {
    const ChannelState& C = S.Ch(channel);
    if (OwnStampIn(C)) return {C.ChanSnFlashCrc, C.ChanSnFlashAcc};
    return {C.ChanJobCrc, C.ChanJobAcc};
}

void WriteSharedImage(ConsoleState& S, uint32_t index, const uint8_t* bytes, size_t n,
                      unsigned taking) {
    for (size_t k = 0; k < n; ++k) {
        const uint64_t at = static_cast<uint64_t>(index) + k;
        if (at >= S.FlashImage.size()) break;
        uint8_t& cell = S.FlashImage[static_cast<size_t>(at)];
        if (cell == bytes[k]) continue;
        for (int ch = 1; ch <= ChannelCount; ++ch) {
            ChannelState& C = S.Ch(ch);
            if ((taking & (1u << (ch - 1))) || !C.ChanConnected || C.ChanOp == OpIdle) continue;
            const auto held = std::find_if(C.ChanHeldBytes.begin(), C.ChanHeldBytes.end(),
                                           [&](const auto& e) { return e.first == at; });
            if (held == C.ChanHeldBytes.end())
                C.ChanHeldBytes.emplace_back(static_cast<uint32_t>(at), cell);
        }
        cell = bytes[k];
    }
}
