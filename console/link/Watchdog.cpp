#include "link/Watchdog.h"

#include "link/ChannelOps.h"
#include "link/HdlZAxComRT.h"
#include "target/ConsoleState.h"
#include "text/text.h"

void WatchdogTick(ConsoleState& S) {
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        ChannelState& C = S.Ch(ch);
        if (!C.ChanBusy) continue;
        const ChannelOpRow op = OpRow(C.ChanOp);
        if (op.GaugeAdvance) {
            C.ChanGauge.AddProgress(1);
            S.View->GaugeChanged(ch);
        }
        if (C.ChanTimeout > 0) --C.ChanTimeout;
        if (C.ChanTimeout == 0) {
            // The engine waits no longer: an answer that still comes is no
            // reply of what the channel sends next.
            if (C.ChanComm) C.ChanComm->EndRequests();
            C.ChanReplyDue = 0;
            LogInfoLine(S, text::Format(op.TimeoutText, ch));
            EndChannelOperation(S, ch, 1);
        }
    }
}
