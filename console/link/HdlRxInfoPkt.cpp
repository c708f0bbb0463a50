/*
 * Turns the progress reports of a programmer unit running on its own into gauge changes, log lines
 * and counts. HandleInfoPacket rejects a report whose first eight bytes do not sum to zero, then
 * acts by the phase byte; the completion phase bumps the channel's and the totals' good or failed
 * counts and calls ReportTotalsAndSaveLog, which writes InfoLog to a freshly stamped path every
 * ProductionLogEvery-th call.
 */
#include "link/HdlRxInfoPkt.h"

#include <cstdint>

#include "link/HdlZAxComRT.h"
#include "target/ConsoleState.h"
#include "target/RunLog.h"
#include "text/text.h"

std::string ProductionLogPath(const ConsoleState& S) {
    const std::tm now = text::LocalNow();
    return S.AppDir + "/RVTx_" + LogFileStamp(now) + ".log";
}

void ReportTotalsAndSaveLog(ConsoleState& S) {
    ++S.LogSaveCounter;
    LogBareLine(S,
                text::Format("Total OK Number is : %d, NG is %d", S.TotalOkCount, S.TotalNgCount));
    // The counter goes back to 0 only here, so the 500th call saves and the 501st counts 1 again;
    // a failed write still resets it.
    if (S.LogSaveCounter < ProductionLogEvery) return;
    S.LogSaveCounter = 0;
    std::string error;
    if (!WriteLogFile(ProductionLogPath(S), S.InfoLog, error)) S.View->ShowFileError(error);
}

void HandleInfoPacket(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    const uint8_t* P = C.ChanFrameBuffer.data();
    uint8_t sum = 0;
    // The sum wraps modulo 256, so eight bytes adding up to 0x100 pass as well as ones adding up
    // to 0.
    for (int i = 0; i < 8; ++i)
        sum = static_cast<uint8_t>(sum + P[i]);
    if (sum != 0) return;
    const uint8_t phase = P[1];
    const uint8_t result = P[2];
    const bool stepped = phase == 0x40 || phase == 0x50;
    // Bytes 3-4 and 5-6 are little-endian: P[3] = 0x10 and P[4] = 0x01 give 272. Progress counts
    // only in phases 0x40 and 0x50.
    const int progress = stepped ? (P[3] | (P[4] << 8)) : 0;
    const int maximum = P[5] | (P[6] << 8);
    GaugeModel& G = C.ChanGauge;
    const std::string head = text::Format("Channel %d : ", channel);
    std::string t;
    auto halfway = [&](const char* what) {
        t = head + what;
        G.SetProgress(50);
        G.SetMaxValue(100);
    };
    switch (phase) {
    case 0x10:
        t = head +
            (channel == 1 ? "Initial Programming Interface ...." : "Start Auto-Programming....");
        G.SetProgress(5);
        G.SetMaxValue(100);
        G.SetColour(GaugeBlue);
        break;
    case 0x20:
        halfway("Chip Blank Checking....");
        break;
    case 0x30:
        halfway("Do Chip Erasing....");
        break;
    case 0x40:
    case 0x50:
        t = head +
            (phase == 0x40 ? "Do Main Flash Programming...." : "Do EEP Data Programming....");
        G.SetProgress(progress + 2);
        G.SetMaxValue(maximum);
        break;
    case 0x70:
        halfway("Do Main Flash Verification....");
        break;
    case 0x80:
        halfway("Do EEP Data Verification....");
        break;
    case 0xA0:
        halfway("Do Chip Option Byte Programming....");
        break;
    case 0xF0:
        t = head + "Progrmming Completed : ";
        // Only result 6 counts as a success; 0x1E gets its own text, any other code its hex value.
        if (result == 6) {
            t += channel == 1 ? "Successed !" : "Successed!";
            ++C.ChanOkCount;
            ++S.TotalOkCount;
        } else {
            ++C.ChanNgCount;
            ++S.TotalNgCount;
            G.SetColour(GaugeRed);
            t += result == 0x1E ? "Error：芯片未设定读保护！"
                                : text::Format("Failed : Error=0x%0.2x!", result);
        }
        LogInfoLine(S, head + text::Format("OK=%d, NG=%d.", C.ChanOkCount, C.ChanNgCount));
        ReportTotalsAndSaveLog(S);
        // The gauge is filled after the completion report whatever the result; the red colour
        // marks a failure.
        G.SetProgress(G.MaxValue());
        break;
    default:
        break;
    }
    S.View->GaugeChanged(channel);
    // A stepped phase logs only its first report (progress 0), so a block-by-block run logs one
    // line rather than one per block.
    if (!(stepped && progress != 0)) LogInfoLine(S, t);
}
