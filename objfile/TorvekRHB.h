// Object-file routines of the console: fill a buffer, load and save binary,
// Intel HEX and Motorola S-record files, and the two checksums of a buffer
// range. Plain C++; file names are UTF-8 paths.
//
// Every loader is given the whole buffer it may write (a span, so its size
// travels with it). A loader reads and checks the whole file before it
// changes the buffer: when it fails, the buffer is exactly as it was. Data
// that falls outside the buffer is never written; the result counts it.
//
// Savers write a temporary file in the target's folder and rename it over the
// target only when it is complete, so a failed save leaves an existing file
// as it was. A target that may not be written (made read-only) is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace objfile {

enum class ObjStatus : uint8_t {
    Ok,          // loaded or saved
    NotFound,    // the file (or a folder on its path) does not exist
    Unreadable,  // the file exists but cannot be opened or read (SysError)
    Malformed,   // a record is damaged: Line and Fault say where and what
    NoData,      // the file holds no data byte that lies inside the buffer
    WriteFailed, // the file cannot be created, written or renamed (SysError)
    BadRange,    // a saver's range is reversed or reaches beyond the buffer
};

enum class RecordFault : uint8_t {
    None,
    BadStart,     // the line does not begin with ':' (HEX) or 'S' (S-record)
    BadCharacter, // a character that is not a hexadecimal digit
    BadLength,    // the line's length does not match its byte count
    BadChecksum,  // the record's checksum does not match its bytes
    UnknownType,  // a record type this format does not have
    BadCount,     // an S5/S6 count that differs from the data records read
    MissingEnd,   // an Intel HEX file ends without its end-of-file record
};

struct ObjResult {
    ObjStatus Status = ObjStatus::Ok;
    RecordFault Fault = RecordFault::None; // Malformed only
    uint32_t Line = 0;                     // Malformed only: 1-based line number
    int SysError = 0;                      // errno of NotFound, Unreadable, WriteFailed

    // Loads: the lowest and highest address written into the buffer (valid
    // when Ok; a successful load has written at least one byte). Addresses
    // are those of the file; for binary files, buffer indexes.
    uint32_t StartAddr = 0;
    uint32_t EndAddr = 0;
    uint64_t Stored = 0;       // data bytes written into the buffer
    uint64_t Outside = 0;      // data bytes that fell outside the buffer, not written
    uint32_t FirstOutside = 0; // address of the first of them, in file order

    bool Ok() const { return Status == ObjStatus::Ok; }
    // One line for the operator: the failure, or for a load with data outside
    // the buffer how many bytes and from which address. Empty when there is
    // nothing to say.
    std::string Message() const;
};

// Buffer[0..LastIndex] := FillByte (indexes beyond the buffer are left out).
void InitialDataBuffer(std::span<uint8_t> Buffer, uint32_t LastIndex, uint8_t FillByte);

// Intel HEX: the byte of address A lands at Buffer[A - BaseAddress].
ObjResult DoOpenFile_HEX32_Routine(const std::string& FileName, uint32_t BaseAddress,
                                   std::span<uint8_t> Buffer);
// Motorola S-record: the same.
ObjResult DoOpenFile_SXx_Routine(const std::string& FileName, uint32_t BaseAddress,
                                 std::span<uint8_t> Buffer);
// Binary: file byte k lands at Buffer[Index + k]. StartAddr and EndAddr of the
// result are the first and last buffer index written.
ObjResult DoOpenFile_BIN_Routine(const std::string& FileName, std::span<uint8_t> Buffer,
                                 uint32_t Index = 0);

// Buffer[FromOffset..ToOffset] written as a raw file.
ObjResult DoSaveToBinaryFile(const std::string& FileName, std::span<const uint8_t> Buffer,
                             uint32_t FromOffset, uint32_t ToOffset);
// Addresses StartAddr..EndAddr (index = address - BaseAddress) as Intel HEX.
ObjResult SavInOffstBinaryToHexFileRT(const std::string& FileName, std::span<const uint8_t> Buffer,
                                      uint32_t BaseAddress, uint32_t StartAddr, uint32_t EndAddr);
// The same as Motorola S-record.
ObjResult SaveInOffstBinaryToMotFileRT(const std::string& FileName, std::span<const uint8_t> Buffer,
                                       uint32_t BaseAddress, uint32_t StartAddr, uint32_t EndAddr);

// CRC-32 (ISO-HDLC, as zlib computes it) of Buffer[FromOffset..ToOffset].
// The range is clipped to the buffer; an empty range gives 0.
uint32_t GetKalmetCheckSum(std::span<const uint8_t> Buffer, uint32_t FromOffset, uint32_t ToOffset);
// The same CRC carried on over more bytes: the CRC of A followed by B is
// ContinueKalmetCheckSum(CRC of A, B); the CRC of nothing is 0.
uint32_t ContinueKalmetCheckSum(uint32_t Crc32, std::span<const uint8_t> Bytes);
// 32-bit sum of the bytes of Buffer[FromOffset..ToOffset], clipped likewise.
uint32_t GetBinaryCheckSum(std::span<const uint8_t> Buffer, uint32_t FromOffset, uint32_t ToOffset);

} // namespace objfile
