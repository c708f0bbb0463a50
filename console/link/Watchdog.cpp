#include "link/Watchdog.h"

#include "link/HdlZAxComRT.h"
#include "target/ConsoleState.h"
#include "text/text.h"

const char* TimeoutTextFormat(unsigned char op) {
    return op == OpUnitDownload ? "编程器 %d ：操作超时！" : "芯片 %d ：操作超时！";
}

void WatchdogTick(ConsoleState& S) {
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        ChannelState& C = S.Ch(ch);
        if (!C.ChanBusy) continue;
        const uint8_t op = C.ChanOp;
        if (op == OpErase || op == OpBlankCheck || op == OpWriteOptions || op == OpReadOptions) {
            C.ChanGauge.AddProgress(1);
            S.View->GaugeChanged(ch);
        }
        if (C.ChanTimeout > 0) --C.ChanTimeout;
        if (C.ChanTimeout == 0) {
            LogInfoLine(S, text::Format(TimeoutTextFormat(op), ch));
            EndChannelOperation(S, ch, 1);
        }
    }
}
