// Command layer of the upgrade tool: the identify request, image blocks with
// their send scrambler, the verify request, and the readers of the replies.
#pragma once

#include "DefinFwUgX.h"

#include <cstdint>

// UpgradeCommand.
constexpr uint8_t CmdWriteImageBlock = 0xB7;
constexpr uint8_t CmdVerifyImage = 0xBA;

constexpr uint16_t ImageBlockPayload = 2048;
constexpr uint32_t ImageBlockFrameLength = 8 + ImageBlockPayload + 2; // 2058
constexpr char AcceptedModel[] = "Torvek310QDN";

// Frame checksum of buf[0..n-1].
uint16_t UpgradeFrameChecksum(const uint8_t* buf, uint32_t n);

void SendIdentifyRequest(UpgradeState& U);
// Waits waitMs, then reads with a minimum of 30 waiting bytes and decodes the
// first frame into FrameBuf (its length in U.FrameLength).
uint8_t ReadIdentifyReply(UpgradeState& U, int waitMs);

enum class IdentifyResult { NotIdentify, NoUnit, Mismatch, Match };
// The least decoded length of an identify reply that reports no unit: the
// header and the field at bytes 3-4.
constexpr uint16_t IdentifyFieldEnd = 5;
// The least decoded length of an identify reply that gives a model verdict:
// up to the end of the model text's first 11 characters, which the test
// compares.
constexpr uint16_t IdentifyVerdictLength = 22 + 11;
// Tests the decoded reply in FrameBuf (U.FrameLength bytes). A reply too short
// for its verdict is NotIdentify, like one with another header. On a mismatch
// or a match the model text is in DeviceModel; it ends at the decoded length.
IdentifyResult TestIdentifyReply(UpgradeState& U);

// Builds the image block frame for address in frame (ImageBlockFrameLength
// bytes) from the firmware set; returns its length, 0 when the address lies
// outside the image.
uint32_t BuildImageBlockFrame(uint8_t* frame, uint8_t command, uint16_t address, uint8_t count,
                              const FirmwareSet& firmware);
void SendImageBlock(UpgradeState& U, uint8_t command, uint16_t address, uint8_t count);
void SendVerifyRequest(UpgradeState& U, uint8_t command, uint16_t address);

// The unit's status byte when the block reply is sound, else a failure code.
uint8_t ReadBlockReply(UpgradeState& U);
// UpgOk when FrameBuf bytes 8-11 hold the two checksums of the update area.
uint8_t ReadVerifyReply(UpgradeState& U, uint32_t minimum);
