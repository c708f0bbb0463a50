#include "link/TorvekCmdChkZA.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/ChannelOps.h"
#include "link/Comm2GDx.h"
#include "link/HdlRxInfoPkt.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekComS.h"
#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "target/SettingsCollector.h"
#include "text/text.h"

namespace {

uint16_t PayloadLength(const ChannelState& C) {
    return static_cast<uint16_t>(C.ChanFrameBuffer[6] | (C.ChanFrameBuffer[7] << 8));
}

// The status of a reply that must carry at least need data bytes: a refusal
// keeps its status; a status-only reply that means success, or a reply with
// fewer data bytes, is a bad frame.
uint8_t DataReplyStatus(const ChannelState& C, uint8_t status, uint32_t need) {
    const uint16_t N = PayloadLength(C);
    if (N == 1)
        return IsSuccessStatus(status, C.ChanOp) ? static_cast<uint8_t>(StatusBadFrame) : status;
    if (status != StatusOk) return status;
    return N < need ? StatusBadFrame : StatusOk;
}

bool IsOk(uint8_t status) {
    return status == StatusOk || status == StatusDone;
}

void SetProgress(ConsoleState& S, int channel, int progress) {
    S.Ch(channel).ChanGauge.SetProgress(progress);
    S.View->GaugeChanged(channel);
}

// The device text of an identify reply: bytes 22 on, at most 51, up to a
// control byte, a byte from 0x80 on, or the end of what was decoded.
std::string DeviceText(const uint8_t* F, uint16_t length) {
    std::string t;
    for (int k = 0; k < IdentifyModelWindow; ++k) {
        const int i = IdentifyModelOffset + k;
        if (i >= length || F[i] < 0x20 || F[i] >= 0x80) break;
        t.push_back(static_cast<char>(F[i]));
    }
    return t;
}

// Drops the count bytes that followed a reply; a frame they break off ends
// at the next 0xC0 that comes.
void DropAfterReply(ChannelState& C, uint16_t count) {
    C.ChanRxInDroppedFrame = EndsInsideFrame(C.ChanRxBuffer.data(), count) ? 1 : 0;
    C.ChanRxLength = 0;
}

} // namespace

void OnChannelReceive(ConsoleState& S, int channel, const uint8_t* data, size_t len) {
    ChannelState& C = S.Ch(channel);
    C.ChanTimeout = 1000;
    if (C.ChanConnected && C.ChanRxInDroppedFrame) {
        // The rest of a frame whose beginning was dropped: it ends at the
        // next 0xC0, and what follows that is read afresh.
        const auto* end = static_cast<const uint8_t*>(std::memchr(data, SlipEnd, len));
        if (!end) return;
        C.ChanRxInDroppedFrame = 0;
        len -= static_cast<size_t>(end + 1 - data);
        data = end + 1;
        if (len == 0) return;
    }
    AppendReceivedChunk(S, channel, data, len);
    // The handlers settle ChanRxLength before they act, so a chunk that a
    // nested loop delivers meanwhile finds the buffer as it should.
    while (HasCompleteFrame(C.ChanRxBuffer.data(), C.ChanRxLength)) {
        uint16_t count = C.ChanRxLength;
        const bool late = C.ChanConnected && C.ChanLateReplies;
        const uint8_t st = C.ChanConnected ? DispatchReply(S, channel, count)
                                           : HandleIdentifyReply(S, channel, count);
        // The frame's closing 0xC0 has not come yet: keep what is held.
        if (st == StatusIncomplete) return;
        // After the late answer of a replaced operation the rest is handled
        // too (it may hold the answer now due); otherwise more frames are
        // handled only on a connected idle channel.
        if (late) continue;
        if (!(C.ChanConnected && !C.ChanBusy && C.ChanOp == OpIdle)) C.ChanRxLength = 0;
    }
}

uint8_t HandleIdentifyReply(ConsoleState& S, int channel, uint16_t& count) {
    ChannelState& C = S.Ch(channel);
    uint8_t* F = C.ChanFrameBuffer.data();
    uint16_t length = 0;
    const uint8_t st =
        DecodeSlipFrame(C.ChanRxBuffer.data(), F, C.ChanFrameBuffer.size(), length, count);
    if (st == StatusIncomplete) return st;
    // One frame per arrival: what followed it is dropped.
    C.ChanRxLength = 0;
    if (st != StatusOk) return st;
    const bool za = CheckIdentifyModel(F, length, "Torvek310ZA", IdentifyModelOffset) == 0;
    const bool qdn = CheckIdentifyModel(F, length, "Torvek310QDN", IdentifyModelOffset) == 0;
    if (za || qdn) {
        C.ChanConnected = 1;
        C.ChanRxInDroppedFrame = 0; // the port was opened afresh for the search
        C.ChanTimeout = 500;        // idle, so not counted
        S.View->DeviceEnabled(channel, true);
        const std::string device = DeviceText(F, length);
        if (channel == 1) S.View->InfoPanelCaption(device);
        LogInfoLine(S, text::Format("找到设备%d ：%s!", channel, device.c_str()));
        C.ChanOp = OpIdle;
    } else {
        S.View->InfoPanelCaption("未找到设备!");
        LogInfoLine(S, "未找到设备!");
    }
    return st;
}

uint8_t DispatchReply(ConsoleState& S, int channel, uint16_t& count) {
    ChannelState& C = S.Ch(channel);
    uint16_t length = 0;
    const uint8_t st = DecodeSlipFrame(C.ChanRxBuffer.data(), C.ChanFrameBuffer.data(),
                                       C.ChanFrameBuffer.size(), length, count);
    if (st == StatusIncomplete) return st;
    if (C.ChanLateReplies) {
        // The answer to a request of an operation that a command replaced: it
        // goes where every reply after its operation's end goes. The answer
        // now due may already follow it.
        --C.ChanLateReplies;
        C.ChanRxLength = count;
        if (st == StatusOk) HandleInfoPacket(S, channel);
        return st;
    }
    // Only a frame that comes while the channel waits for an answer is one;
    // any other goes to the progress reports, even while an operation runs
    // (a verify whose mismatch box is open waits for none).
    const bool answer = C.ChanReplyDue != 0;
    C.ChanReplyDue = 0;
    // What followed the frame stays only on an idle channel (a unit running
    // standalone sends its reports back to back); while an operation runs it
    // is dropped.
    if (!C.ChanBusy && C.ChanOp == OpIdle)
        C.ChanRxLength = count;
    else
        DropAfterReply(C, count);
    if (st != StatusOk) {
        ++C.ChanOpSerial;
        FailChannelOperation(S, channel, st);
        return st;
    }
    if (!answer) {
        HandleInfoPacket(S, channel);
        return st;
    }
    ++C.ChanOpSerial;
    const ChannelOpRow op = OpRow(C.ChanOp);
    if (!op.OnReply) {
        HandleInfoPacket(S, channel);
        return st;
    }
    // A reply whose length does not match its payload length is no reply.
    const uint8_t s = length != PayloadLength(C) + 10u ? static_cast<uint8_t>(StatusBadFrame)
                                                       : CheckReplyStatus(S, channel, length);
    op.OnReply(S, channel, s);
    return st;
}

void FailChannelOperation(ConsoleState& S, int channel, uint8_t status) {
    ReportStatusCode(S, channel, status);
    EndChannelOperation(S, channel, 1);
}

// ---- Download ----

void OnRamLoaderAck(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    LogInfoLine(S, text::Format("编程器%d ：下载数据......", channel));
    BeginOperationStep(S, channel, OpUnitDownload, JobOf(S, channel).FlashKb);
}

void OnDownloadPacketReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    ContinueDownload(S, channel);
}

void ContinueDownload(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    if (C.ChanPhase == 0) {
        C.ChanPhase = 1;
        C.ChanBlock = 0;
        if (!SendDownloadPacket(S, channel)) return EndOnRefusedWrite(S, channel);
    } else {
        C.ChanBlock = static_cast<uint16_t>(C.ChanBlock + 4);
        if (C.ChanBlock < C.ChanBlockLimit) {
            if (!SendDownloadPacket(S, channel)) return EndOnRefusedWrite(S, channel);
        } else {
            EndChannelOperation(S, channel, 0);
            LogInfoLine(S, text::Format("编程器%d : 下载操作成功!", channel));
            // The download has ended well; the reset only starts the unit on its
            // own. A port that refuses it is logged and the success stands.
            if (!SendResetCommand(S, channel))
                LogInfoLine(S, ProgrammerPrefixed(channel, RefusedWriteText));
        }
    }
    SetProgress(S, channel, C.ChanBlock + 1);
}

// ---- Chip operations and the automatic chain ----

void StartProgramming(ConsoleState& S, int channel) {
    LogInfoLine(S, ChipPrefixed(channel, "开始芯片编程..."));
    BeginOperationStep(S, channel, OpProgram, JobOf(S, channel).FlashKb);
}

void StartChainErase(ConsoleState& S, int channel) {
    BeginOperationStep(S, channel, OpErase, 500);
}

void EndOfCycle(ConsoleState& S, int channel) {
    S.View->AdvanceSerialNumbers(channel);
    ++S.OnlineCounter;
    S.View->StatusPanelText(3, text::Format("联机计数器：%d", S.OnlineCounter));
    EndChannelOperation(S, channel, 0);
}

void OnBlankCheckReply(ConsoleState& S, int channel, uint8_t status) {
    const bool chain = S.Ch(channel).ChanAuto != 0;
    if (IsOk(status)) {
        LogInfoLine(S, ChipPrefixed(channel, "当前芯片为空!"));
        if (chain)
            StartProgramming(S, channel);
        else
            EndChannelOperation(S, channel, 0);
    } else if (status == StatusNotBlank) {
        LogInfoLine(S, ChipPrefixed(channel, "当前芯片不为空!"));
        if (chain) {
            LogInfoLine(S, ChipPrefixed(channel, "芯片擦除......"));
            StartChainErase(S, channel);
        } else {
            EndChannelOperation(S, channel, 1);
        }
    } else if ((status == StatusWriteProtected || status == StatusReadProtected) && chain) {
        LogInfoLine(S, ChipPrefixed(channel, "芯片已保护，擦除芯片..."));
        StartChainErase(S, channel);
    } else {
        FailChannelOperation(S, channel, status);
    }
}

void OnEraseReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    LogInfoLine(S, ChipPrefixed(channel, "擦除芯片操作成功!"));
    if (S.Ch(channel).ChanAuto)
        StartProgramming(S, channel);
    else
        EndChannelOperation(S, channel, 0);
}

void OnProgramBlockReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    ChannelState& C = S.Ch(channel);
    C.ChanBlock = static_cast<uint16_t>(C.ChanBlock + 4);
    C.ChanTimeout = 1000;
    SetProgress(S, channel, C.ChanBlock + 1);
    if (C.ChanBlock < C.ChanBlockLimit) {
        if (!SendProgramBlock(S, channel)) EndOnRefusedWrite(S, channel);
        return;
    }
    LogInfoLine(S, ChipPrefixed(channel, "编程操作成功!"));
    if (C.ChanAuto) {
        LogInfoLine(S, ChipPrefixed(channel, "开始数据校验......"));
        BeginOperationStep(S, channel, OpVerify,
                           static_cast<uint16_t>(2u * JobOf(S, channel).FlashKb));
    } else {
        EndChannelOperation(S, channel, 0);
    }
}

void OnVerifyBlockReply(ConsoleState& S, int channel, uint8_t status) {
    const uint8_t s = DataReplyStatus(S.Ch(channel), status, FlashBlockBytes);
    if (s != StatusOk) return FailChannelOperation(S, channel, s);
    CompareVerifyBlock(S, channel);
}

void CompareVerifyBlock(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    // Own copies: the prompt below runs a nested loop in which the channel's
    // buffers, the image or the operation may change.
    std::array<uint8_t, FlashBlockBytes> chip;
    std::array<uint8_t, FlashBlockBytes> image;
    std::memcpy(chip.data(), C.ChanFrameBuffer.data() + 8, FlashBlockBytes);
    const uint32_t base = C.ChanBlock * 1024u;
    ChannelImageBytes(S, channel, base, image.data(), image.size());
    const uint32_t serial = C.ChanOpSerial;
    const uint32_t flashStart = JobOf(S, channel).FlashStart;
    bool differs = false;
    for (uint32_t line = 0; line < 256 && !differs; ++line) {
        for (uint32_t b = 0; b < 16; ++b) {
            const uint32_t i = line * 16 + b;
            if (chip[i] == image[i]) continue;
            differs = true;
            const std::string msg =
                text::Format("Chip %d ：Buffer Address 0x%0.8x = 0x%0.2x, Chip = 0x%0.2x", channel,
                             flashStart + base + i, image[i], chip[i]);
            const bool goOn = S.View->AskMismatch(msg);
            // Ended (watchdog) or moved on (another reply) while the box was open.
            if (C.ChanOpSerial != serial) return;
            if (!goOn) break;
        }
    }
    if (differs) return FailChannelOperation(S, channel, StatusVerifyError);
    C.ChanBlock = static_cast<uint16_t>(C.ChanBlock + 4);
    SetProgress(S, channel, C.ChanBlock + 1);
    if (C.ChanBlock < C.ChanBlockLimit) {
        if (!SendReadBlock(S, channel)) EndOnRefusedWrite(S, channel);
        return;
    }
    LogInfoLine(S, ChipPrefixed(channel, "Flash数据校验成功!"));
    if (!C.ChanAuto) {
        EndChannelOperation(S, channel, 0);
    } else if (JobOf(S, channel).EnableReadProtect) {
        LogInfoLine(S, ChipPrefixed(channel, "写Option Byte......"));
        BeginOperationStep(S, channel, OpWriteOptions, 500);
    } else {
        EndOfCycle(S, channel);
    }
}

void OnWriteOptionBytesReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    LogInfoLine(S, ChipPrefixed(channel, "设置保护操作成功!"));
    if (S.Ch(channel).ChanAuto)
        EndOfCycle(S, channel);
    else
        EndChannelOperation(S, channel, 0);
}

// ---- Chip reads ----

void OnReadBlockReply(ConsoleState& S, int channel, uint8_t status) {
    const uint8_t s = DataReplyStatus(S.Ch(channel), status, FlashBlockBytes);
    if (s != StatusOk) return FailChannelOperation(S, channel, s);
    StoreReadBlock(S, channel);
}

void StoreReadBlock(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    // The blocks gather in a scratch image; FlashImage changes only when all are in.
    if (S.ReadBackImage.size() != FlashImageSize) S.ReadBackImage.assign(FlashImageSize, 0xFF);
    const size_t at = C.ChanBlock * 1024u;
    if (at + FlashBlockBytes <= S.ReadBackImage.size())
        std::memcpy(S.ReadBackImage.data() + at, C.ChanFrameBuffer.data() + 8, FlashBlockBytes);
    C.ChanBlock = static_cast<uint16_t>(C.ChanBlock + 4);
    SetProgress(S, channel, C.ChanBlock + 1);
    if (C.ChanBlock < C.ChanBlockLimit) {
        if (!SendReadBlock(S, channel)) EndOnRefusedWrite(S, channel);
        return;
    }
    // The chip replaces the image; channels that run keep the image of their
    // start, and no channel keeps a number prepared for the old image.
    const std::span<uint8_t> image = S.FlashImage.Edit();
    const size_t end = std::min<size_t>(C.ChanBlock * 1024u, image.size());
    std::memcpy(image.data(), S.ReadBackImage.data(), end);
    ClearSerialStamps(S);
    LogInfoLine(S, "芯片 ：Main Flash读取成功!");
    EndChannelOperation(S, channel, 0);
    S.ImageLoaded = 1;
    S.View->FillFlashView(S.DataStart, S.DataEnd);
    S.View->ReportImageSums(S.DataStart, S.DataEnd);
}

void OnReadOptionBytesReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsOk(status)) return FailChannelOperation(S, channel, status);
    EndChannelOperation(S, channel, 0);
}

void OnReadUidReply(ConsoleState& S, int channel, uint8_t status) {
    const uint8_t s = DataReplyStatus(S.Ch(channel), status, 12);
    if (s != StatusOk) return FailChannelOperation(S, channel, s);
    const uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    std::string uid;
    for (int i = 0; i < 12; ++i)
        uid += text::Format("%0.2x ", F[8 + i]);
    LogInfoLine(S, ChipPrefixed(channel, "UID=" + uid));
    EndChannelOperation(S, channel, 0);
}

void OnReadAddressReply(ConsoleState& S, int channel, uint8_t status) {
    const uint32_t length = JobOf(S, channel).ReadLength;
    const uint32_t address = JobOf(S, channel).ReadAddress;
    const uint8_t s = DataReplyStatus(S.Ch(channel), status, length);
    if (s != StatusOk) return FailChannelOperation(S, channel, s);
    EndChannelOperation(S, channel, 0);
    // Exactly the bytes read: the last line may be short.
    const uint8_t* D = S.Ch(channel).ChanFrameBuffer.data() + 8;
    for (uint32_t k = 0; k * 16 < length; ++k) {
        std::string line = text::Format("0x%0.8x : ", address + 16 * k);
        for (uint32_t i = k * 16; i < std::min(length, k * 16 + 16); ++i)
            line += text::Format("%0.2x ", D[i]);
        LogBareLine(S, line);
    }
}

void OnOtpReply(ConsoleState& S, int channel, uint8_t status) {
    if (!IsSuccessStatus(status, S.Ch(channel).ChanOp))
        return FailChannelOperation(S, channel, status);
    EndChannelOperation(S, channel, 0);
}

void OnReadOtpReply(ConsoleState& S, int channel, uint8_t status) {
    const uint16_t otpSize = JobOf(S, channel).OtpSize;
    const uint8_t s = DataReplyStatus(S.Ch(channel), status, otpSize);
    if (s != StatusOk) return FailChannelOperation(S, channel, s);
    // The chip's OTP bytes replace the OTP data, the rest of the buffer erased.
    const uint8_t* D = S.Ch(channel).ChanFrameBuffer.data() + 8;
    const size_t n = std::min<size_t>(otpSize, S.OtpBuffer.size());
    std::fill(S.OtpBuffer.begin(), S.OtpBuffer.end(), 0xFF);
    std::copy(D, D + n, S.OtpBuffer.begin());
    EndChannelOperation(S, channel, 0);
    S.View->OtpDataRead();
}
