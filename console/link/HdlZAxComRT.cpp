/*
 * Words the device's status codes and opens and closes channel operations. A code's message comes
 * from StatusMessageText, and the operation's table row decides both whether 0x06 is a success and
 * whether the line carries the programmer prefix or the chip prefix. BeginChannelOperation and
 * EndChannelOperation each bump ChanOpSerial and redraw the gauge. EndOnRefusedWrite logs the
 * refusal and ends the operation at once.
 */
#include "link/HdlZAxComRT.h"

#include "link/ChannelOps.h"
#include "link/TorvekComS.h"
#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "text/text.h"

bool IsSuccessStatus(uint8_t code, ChannelOpCode op) {
    if (code == StatusOk) return true;
    return code == StatusDone && OpRow(op).DoneIsSuccess;
}

std::string StatusMessageText(uint8_t code, ChannelOpCode op) {
    switch (code) {
    case 0x00: return "操作成功！";
    case 0x06:
        // When 0x06 is no success for the operation, it falls through to the generic failure text.
        if (IsSuccessStatus(code, op)) return "操作成功！";
        break;
    case 0x0B: return "芯片没有响应！";
    case 0x10: return "芯片已被写保护！";
    case 0x13: return "芯片已被读保护！";
    case 0x23: return "数据包校验错误！";
    case 0x25: return "不认识的命令！";
    case 0x2A: return "数据包错误！";
    case 0x2C: return "Flash Memory错误！";
    case 0x2D: return "写EEP/OTP数据错误！";
    case 0x31: return "数据校验错误！";
    case 0x34: return "芯片校验和不正确！";
    case 0x36: return "芯片类型不正确！";
    case 0x38: return "芯片厂家型号不正确！";
    case 0x40: return "命令执行超时！";
    case 0x45: return "命令执行错误！";
    case 0x47: return "写序列好数据错误！";
    case 0x4F: return "写Option Byte出错！";
    case 0x51: return "Flash的大小与芯片不匹配";
    case 0x55: return "地址空间超出芯片范围！";
    case 0x60: return "初始化编程接口错误！";
    case 0x84: return "芯片未擦除！";
    case 0xE0: return "串口通讯错误！";
    default: break;
    }
    // Codes without a message give the decimal value after a 0 and then the hex: 0x99 gives
    // "0153(0x99)".
    return text::Format("操作失败！错误代码: 0%d(0x%.2x)！", code, code);
}

std::string ProgrammerPrefixed(int channel, const std::string& t) {
    // Channels 1 and 2 have two blanks before the full-width colon, 3 and 4 one.
    const char* blanks = channel <= 2 ? "  " : " ";
    return text::Format("编程器%d%s：", channel, blanks) + t;
}

std::string ChipPrefixed(int channel, const std::string& t) {
    return text::Format("芯片%d ：", channel) + t;
}

void ReportStatusCode(ConsoleState& S, int channel, uint8_t code) {
    const ChannelOpCode op = S.Ch(channel).ChanOp;
    std::string msg = StatusMessageText(code, op);
    if (IsSuccessStatus(code, op)) S.View->Beep();
    // The prefix follows ChanOp as it stands, so this must run before EndChannelOperation sets the
    // channel to OpIdle.
    LogInfoLine(S, OpRow(op).NamesProgrammer ? ProgrammerPrefixed(channel, msg)
                                             : ChipPrefixed(channel, msg));
}

void BeginChannelOperation(ConsoleState& S, int channel, uint16_t maximum) {
    ChannelState& C = S.Ch(channel);
    C.ChanPhase = 0;
    C.ChanBlock = 0;
    C.ChanRxLength = 0;
    C.ChanBusy = 1;
    // The part of the channel's job; the block loops never pass the 4 MiB image.
    const uint16_t kb = JobOf(S, channel).FlashKb;
    // A FlashKb above MaxFlashKb is cut to MaxFlashKb, and a smaller one is kept as it is.
    C.ChanBlockLimit = kb > MaxFlashKb ? MaxFlashKb : kb;
    ++C.ChanOpSerial;
    C.ChanTimeout = 1000;
    C.ChanGauge.SetProgress(1);
    C.ChanGauge.SetMaxValue(maximum);
    C.ChanGauge.SetColour(GaugeBlue);
    // Progress 1 of a maximum below 1 is clamped by the model; set it again once the range is known.
    C.ChanGauge.SetProgress(1);
    S.View->GaugeChanged(channel);
}

void EndChannelOperation(ConsoleState& S, int channel, uint8_t failed) {
    ChannelState& C = S.Ch(channel);
    C.ChanBusy = 0;
    C.ChanOp = OpIdle;
    // ChanOp returns to OpIdle only here; BeginChannelOperation leaves it as the caller set it.
    ++C.ChanOpSerial;
    // From now on every frame goes to the progress reports, late answers too.
    C.ChanLateReplies = 0;
    ReleaseChannelJob(S, channel);
    C.ChanGauge.SetColour(failed ? GaugeRed : GaugeBlue);
    C.ChanGauge.SetProgress(C.ChanGauge.MaxValue());
    S.View->GaugeChanged(channel);
}

void EndOnRefusedWrite(ConsoleState& S, int channel, bool namesProgrammer) {
    const std::string msg = RefusedWriteText;
    // The prefix is chosen before EndChannelOperation resets ChanOp, so it is still the ended
    // operation's.
    LogInfoLine(S, namesProgrammer ? ProgrammerPrefixed(channel, msg) : ChipPrefixed(channel, msg));
    EndChannelOperation(S, channel, 1);
}

void EndOnRefusedWrite(ConsoleState& S, int channel) {
    // Takes the prefix choice from the channel's current operation; call it while ChanOp still
    // names that operation.
    EndOnRefusedWrite(S, channel, OpRow(S.Ch(channel).ChanOp).NamesProgrammer);
}
