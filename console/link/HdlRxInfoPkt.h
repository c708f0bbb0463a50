// Progress reports of a programmer unit that programs parts on its own: the
// channel's gauge, the log lines, the good and failed counts, and the
// production log after every 500 completions.
#pragma once

#include <string>

struct ConsoleState;

constexpr unsigned ProductionLogEvery = 500;

// Reads the report in the first eight bytes of the channel's ChanFrameBuffer;
// a report whose bytes do not sum to 0 is ignored.
void HandleInfoPacket(ConsoleState& S, int channel);
// The totals line after a completion; every 500th completion saves the production log.
void ReportTotalsAndSaveLog(ConsoleState& S);
// The production log's path for now: AppDir + "/RVTx_" + date + "_" + time + ".log".
std::string ProductionLogPath(const ConsoleState& S);
