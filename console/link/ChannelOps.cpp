/*
 * Maps each channel operation to its table row and starts operations from that row.
 * StartChannelOperation is the operator's entry, StartOnIdleChannels applies it to each free
 * channel, and BeginOperationStep lets reply handlers move a running operation on to its next
 * step. Each start sets ChanOp before the begin and then sends the row's first frame; a frame the
 * port refuses ends the operation through EndOnRefusedWrite. The helpers in the anonymous
 * namespace only bind a fixed sub-command or channel field to the shared frame builders.
 */
#include "link/ChannelOps.h"

#include "link/Comm2GDx.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekCmdChkZA.h"
#include "target/ChannelJob.h"
#include "text/text.h"

namespace {

// The download row, the only one whose messages name the programmer unit, uses the first text;
// every other row uses the second.
constexpr const char* ProgrammerTimeout = "编程器 %d ：操作超时！";
constexpr const char* ChipTimeout = "芯片 %d ：操作超时！";

bool SendBlankCheck(ConsoleState& S, int channel) {
    return SendChipCommand(S, channel, CmdChipOp, SubBlankCheck);
}
bool SendErase(ConsoleState& S, int channel) {
    return SendChipCommand(S, channel, CmdChipOp, SubErase);
}
bool SendReadOptions(ConsoleState& S, int channel) {
    return SendChipCommand(S, channel, CmdChipOp, SubReadOptions);
}
bool SendReadChipId(ConsoleState& S, int channel) {
    return SendChipCommand(S, channel, CmdChipOp, SubReadChipId);
}
bool SendReadOtp(ConsoleState& S, int channel) {
    // The OTP read goes out as a read-next-block command whose parameter is the channel's current
    // ChanBlock.
    return SendChipCommand(S, channel, CmdReadBlockNext, S.Ch(channel).ChanBlock);
}
bool SendReadAddressFrame(ConsoleState& S, int channel) {
    return SendReadAddress(S, channel, CmdChipOp, SubReadAddress);
}

uint16_t FlashKbOf(const JobSettings& S) {
    return S.FlashKb;
}
// Both values grow with the flash size; a FlashKb of 64 gives a gauge maximum of 12 + 900 = 912
// and a watchdog of 1012, since integer division drops the remainder.
uint16_t EraseGauge(const JobSettings& S) {
    return static_cast<uint16_t>(S.FlashKb / 5 + 900);
}
uint16_t EraseWatchdog(const JobSettings& S) {
    return static_cast<uint16_t>(S.FlashKb / 5 + 1000);
}
template <uint16_t N> uint16_t Fixed(const JobSettings&) {
    return N;
}

} // namespace

// The row fields follow the declaration order: FirstFrame, OnReply, GaugeAdvance, NamesProgrammer,
// DoneIsSuccess, TimeoutText, then StartLine, GaugeMaximum, StartProgress, StartWatchdog,
// ClearsAuto. Swapping two columns of the same type still compiles.
ChannelOpRow OpRow(ChannelOpCode op) {
    // clang-format off
    switch (op) {
    //                       first frame           reply handler           gauge  prog.  0x06   time-out
    //                       start line                               gauge maximum  start  watchdog       clears auto
    case OpUnitDownload: return {SendDownloadPacket, OnDownloadPacketReply, false, true,  true,  ProgrammerTimeout,
                                 nullptr,                                 FlashKbOf,     1,     nullptr,       false};
    case OpErase:        return {SendErase,          OnEraseReply,          true,  false, true,  ChipTimeout,
                                 "芯片%d ：芯片擦除......",                EraseGauge,    1,     EraseWatchdog, true};
    case OpBlankCheck:   return {SendBlankCheck,     OnBlankCheckReply,     true,  false, true,  ChipTimeout,
                                 "芯片%d ：芯片查空......",                Fixed<500>,    1,     nullptr,       true};
    case OpProgram:      return {SendProgramBlock,   OnProgramBlockReply,   false, false, true,  ChipTimeout,
                                 "芯片%d ：开始芯片编程 ......",           FlashKbOf,     1,     nullptr,       true};
    case OpVerify:       return {SendReadBlock,      OnVerifyBlockReply,    false, false, false, ChipTimeout,
                                 "芯片%d ：开始数据校验......",            FlashKbOf,     1,     nullptr,       true};
    case OpReadMemory:   return {SendReadBlock,      OnReadBlockReply,      false, false, false, ChipTimeout,
                                 "芯片%d ：开始读取芯片数据......",        FlashKbOf,     1,     nullptr,       true};
    case OpWriteOptions: return {SendOptionBytes,    OnWriteOptionBytesReply, true, false, true, ChipTimeout,
                                 "芯片%d ：设置芯片保护数据......",        Fixed<500>,    1,     nullptr,       true};
    case OpReadOptions:  return {SendReadOptions,    OnReadOptionBytesReply, true, false, true,  ChipTimeout,
                                 "芯片%d ：读Option Byte ......",          Fixed<500>,    1,     nullptr,       false};
    case OpReadChipId:   return {SendReadChipId,     OnReadUidReply,        false, false, false, ChipTimeout,
                                 "芯片%d ：读取芯片......",                FlashKbOf,     1,     nullptr,       false};
    case OpWriteOtp:     return {SendOtpData,        OnOtpReply,            false, false, true,  ChipTimeout,
                                 "芯片%d ：编程芯片OTP数据 ......",        Fixed<4>,      1,     nullptr,       true};
    case OpReadOtp:      return {SendReadOtp,        OnReadOtpReply,        false, false, true,  ChipTimeout,
                                 "芯片%d ：读取芯片OTP数据......",         FlashKbOf,     1,     nullptr,       true};
    case OpRamLoader:    return {SendRamLoader,      OnRamLoaderAck,        false, false, true,  ChipTimeout,
                                 "编程器%d ：下载RAMCode数据......",       Fixed<300>,    1,     nullptr,       false};
    // The address read starts its gauge at 250 of 500 (half full) and logs no start line.
    case OpReadAddress:  return {SendReadAddressFrame, OnReadAddressReply,  false, false, true,  ChipTimeout,
                                 nullptr,                                 Fixed<500>,    250,   nullptr,       false};
    // OpIdle, like any code without a case of its own, falls through to the row after the switch.
    case OpIdle:         break;
    }
    // Idle: no frame, no handler (frames go to the standalone progress reports).
    return                      {nullptr,            nullptr,               false, false, true,  ChipTimeout,
                                 nullptr,                                 Fixed<1>,      1,     nullptr,       false};
    // clang-format on
}

void BeginOperationStep(ConsoleState& S, int channel, ChannelOpCode op, uint16_t maximum) {
    // No start line, start progress or row watchdog is applied here; only the first-frame sender
    // comes from the row, so any time-out that sender sets stays in force.
    S.Ch(channel).ChanOp = op;
    BeginChannelOperation(S, channel, maximum);
    const auto send = OpRow(op).FirstFrame;
    if (send && !send(S, channel)) EndOnRefusedWrite(S, channel);
}

void StartChannelOperation(ConsoleState& S, int channel, ChannelOpCode op, bool chain) {
    ChannelState& C = S.Ch(channel);
    const ChannelOpRow row = OpRow(op);
    // Replacing an operation whose last request is still unanswered: that
    // answer comes first (the port holds the new operation's first request
    // until it and its burst are over) and is no reply of the new operation.
    // What has come of it stays, so that it ends as one frame.
    const bool lateAnswer = C.ChanOp != OpIdle && C.ChanReplyDue;
    // Both values are read before ChanOp and the begin change the channel, so the late-answer test
    // sees the old operation and the bytes already received survive whatever the begin does to
    // ChanRxLength.
    const uint16_t held = C.ChanRxLength;
    C.ChanOp = op;
    // A chained start always sets ChanAuto to 1; otherwise only rows with ClearsAuto reset it, so
    // a read of the option bytes keeps the chain flag.
    if (chain)
        C.ChanAuto = 1;
    else if (row.ClearsAuto)
        C.ChanAuto = 0;
    // The settings, bytes and sums the operation works with are those of
    // now; a download sends the image without the channel's own serial number.
    TakeChannelJob(S, channel, op != OpRamLoader);
    const JobSettings& J = JobOf(S, channel);
    if (row.StartLine) LogInfoLine(S, text::Format(row.StartLine, channel));
    BeginChannelOperation(S, channel, row.GaugeMaximum(J));
    if (lateAnswer) {
        ++C.ChanLateReplies;
        C.ChanRxLength = held;
    }
    // Only a start progress other than 1 is applied and redrawn; among the rows above, only the
    // address read (at 250) has one.
    if (row.StartProgress != 1) {
        C.ChanGauge.SetProgress(row.StartProgress);
        S.View->GaugeChanged(channel);
    }
    // A refused first frame ends the operation at once and skips the row's watchdog.
    if (row.FirstFrame && !row.FirstFrame(S, channel)) return EndOnRefusedWrite(S, channel);
    // This is set after the send, so it overrides any time-out the sender set, such as the 300
    // from SendReadBlock; erase is the only row that has one.
    if (row.StartWatchdog) C.ChanTimeout = row.StartWatchdog(J);
}

int StartOnIdleChannels(ConsoleState& S, ChannelOpCode op, bool chain) {
    int started = 0;
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        const ChannelState& C = S.Ch(ch);
        // Disconnected or busy channels are skipped and not counted, and the loop never stops
        // early.
        if (!C.ChanConnected || C.ChanBusy) continue;
        StartChannelOperation(S, ch, op, chain);
        ++started;
    }
    return started;
}
