// The operations of a channel: one row per ChannelOpCode (its first frame,
// its reply handler, the watchdog's gauge advance and time-out text, the
// prefix of its messages, and how the operator's command starts it), and the
// one entry that starts an operation on a channel.
#pragma once

#include <cstdint>

#include "target/ConsoleState.h"

struct ChannelOpRow {
    // Builds and sends the operation's first frame; false when the port
    // refused it. nullptr for OpIdle.
    bool (*FirstFrame)(ConsoleState& S, int channel);
    // Handles a reply while the operation runs; nullptr: frames go to the
    // standalone progress reports.
    void (*OnReply)(ConsoleState& S, int channel, uint8_t status);
    // The 10 ms timer advances the gauge by one every tick.
    bool GaugeAdvance;
    // Messages name the programmer unit ("编程器"), not the chip ("芯片").
    bool NamesProgrammer;
    // 0x06 counts as success (not for reads whose data is the reply).
    bool DoneIsSuccess;
    // The line logged when the watchdog runs out, with the channel number.
    const char* TimeoutText;

    // The operator's command: the start line with the channel number (nullptr:
    // none), the gauge maximum and the progress shown at the start, the
    // watchdog after the first frame (nullptr: as the begin and the sender
    // left it), and whether the command clears ChanAuto (otherwise it keeps it).
    const char* StartLine;
    uint16_t (*GaugeMaximum)(const JobSettings& S);
    uint16_t StartProgress;
    uint16_t (*StartWatchdog)(const JobSettings& S);
    bool ClearsAuto;
};

// The row of an operation.
ChannelOpRow OpRow(ChannelOpCode op);

// Starts op on the channel as the operator's command does: ChanOp, ChanAuto
// (1 for the automatic chain, otherwise cleared or kept as the row says), the
// channel's job (TakeChannelJob), the start line, the begin with the row's
// gauge maximum and start progress, the first frame, and the row's watchdog.
// A running operation of the channel is replaced; when its last request is
// still unanswered, that answer is counted in ChanLateReplies.
void StartChannelOperation(ConsoleState& S, int channel, ChannelOpCode op, bool chain = false);
// StartChannelOperation on every connected idle channel, 1 to 4 in order;
// returns the number of channels started.
int StartOnIdleChannels(ConsoleState& S, ChannelOpCode op, bool chain = false);
// A follow-on step of a running operation (the reply handlers): ChanOp, the
// begin with the given gauge maximum, the first frame; the channel keeps the
// job its operation started with.
void BeginOperationStep(ConsoleState& S, int channel, ChannelOpCode op, uint16_t maximum);
