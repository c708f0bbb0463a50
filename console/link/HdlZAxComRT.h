// Opening and closing of channel operations, and the wording of device status codes.
#pragma once

#include <cstdint>
#include <string>

#include "target/ConsoleState.h"
#include "target/InfoLog.h" // LogInfoLine, LogBareLine

// The message of a status code, without prefix.
std::string StatusMessageText(uint8_t code, ChannelOpCode op);
// The channel's programmer prefix ("编程器1  ：%s") or chip prefix ("芯片1 ：%s") around text.
std::string ProgrammerPrefixed(int channel, const std::string& text);
std::string ChipPrefixed(int channel, const std::string& text);
// Logs the code's message with the channel's prefix; beeps for a success.
void ReportStatusCode(ConsoleState& S, int channel, uint8_t code);
// Begins a step on the channel: phase, block and received count 0, busy, the
// block limit from the flash size of the channel's job, watchdog, gauge.
void BeginChannelOperation(ConsoleState& S, int channel, uint16_t maximum);
// Ends the channel's operation: idle, the gauge filled (red when failed); the
// channel lets the image of its job go.
void EndChannelOperation(ConsoleState& S, int channel, uint8_t failed);
// True for a status that means success for the given operation (0x06 is no
// success for verify, chip read-back and unique-ID read).
bool IsSuccessStatus(uint8_t code, ChannelOpCode op);

// The line logged when a channel's port refuses a frame.
inline constexpr const char* RefusedWriteText = "串口发送失败！";
// A frame the port refused ends the channel's operation at once, with the
// message under the operation's prefix (or the programmer's) and a red gauge,
// instead of leaving the channel to its watchdog.
void EndOnRefusedWrite(ConsoleState& S, int channel);
void EndOnRefusedWrite(ConsoleState& S, int channel, bool namesProgrammer);
