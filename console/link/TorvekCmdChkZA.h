// Reply handling of a channel: the receive path, the identify reply, the
// dispatch of every other reply by the channel's operation, and the reply
// handlers of the download, the chip operations with the automatic chain, and
// the chip reads.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConsoleState;

// One received chunk of the channel's port: restarts the watchdog, appends the
// chunk and handles the first complete frame (identify reply or dispatch), then
// drops what followed it; a frame broken off by that drop ends at the next
// 0xC0 that comes. A frame still waiting for its closing 0xC0 stays
// held. On a connected idle channel, and after the late answer of a replaced
// operation, every complete frame is handled in turn.
void OnChannelReceive(ConsoleState& S, int channel, const uint8_t* data, size_t len);

// The first frame of ChanRxBuffer[0..count-1] as the answer to the identify
// request: accepts or rejects the unit. Returns the decode status; unless the
// frame is incomplete, ChanRxLength is 0 afterwards.
uint8_t HandleIdentifyReply(ConsoleState& S, int channel, uint16_t& count);
// The first frame of ChanRxBuffer[0..count-1] on a connected channel, handed
// to the handler of the channel's operation. Returns the decode status; unless
// the frame is incomplete, ChanRxLength then holds the bytes after the frame
// on an idle channel and 0 otherwise (set before the handler runs). While
// ChanLateReplies is not 0 the frame is the answer to a request of a replaced
// operation: it goes to the progress reports, and the bytes after it stay.
uint8_t DispatchReply(ConsoleState& S, int channel, uint16_t& count);

// Reports the status with the channel's prefix and ends its operation as failed.
void FailChannelOperation(ConsoleState& S, int channel, uint8_t status);

// Download.
void OnRamLoaderAck(ConsoleState& S, int channel, uint8_t status);
void OnDownloadPacketReply(ConsoleState& S, int channel, uint8_t status);
void ContinueDownload(ConsoleState& S, int channel);

// Chip operations and the automatic chain.
void OnBlankCheckReply(ConsoleState& S, int channel, uint8_t status);
void OnEraseReply(ConsoleState& S, int channel, uint8_t status);
void OnProgramBlockReply(ConsoleState& S, int channel, uint8_t status);
void OnVerifyBlockReply(ConsoleState& S, int channel, uint8_t status);
// Compares the 4 KB block of the reply with the channel's image block; asks
// about each differing byte of the first differing line.
void CompareVerifyBlock(ConsoleState& S, int channel);
void OnWriteOptionBytesReply(ConsoleState& S, int channel, uint8_t status);
// Chain steps: "开始芯片编程..." and the first program block; the erase; the end of a cycle.
void StartProgramming(ConsoleState& S, int channel);
void StartChainErase(ConsoleState& S, int channel);
void EndOfCycle(ConsoleState& S, int channel);

// Chip reads.
void OnReadBlockReply(ConsoleState& S, int channel, uint8_t status);
void StoreReadBlock(ConsoleState& S, int channel);
void OnReadOptionBytesReply(ConsoleState& S, int channel, uint8_t status);
void OnReadUidReply(ConsoleState& S, int channel, uint8_t status);
void OnReadAddressReply(ConsoleState& S, int channel, uint8_t status);
// Write OTP ends on the unit's status reply.
void OnOtpReply(ConsoleState& S, int channel, uint8_t status);
// Read OTP: a reply with the part's OtpSize data bytes fills OtpBuffer (the
// rest 0xFF) and the view shows it with its sums; a refusal keeps its status,
// a status-only or short reply fails with 0x2A; a failure keeps OtpBuffer.
void OnReadOtpReply(ConsoleState& S, int channel, uint8_t status);
