// File input and output shared by the loaders and savers: a line reader over
// a fixed buffer, a writer that commits a temporary file by renaming it, and
// the staging copy that lets a load fail without touching its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objfile/TorvekRHB.h"

namespace objfile::detail {

// Opens FileName for reading; on failure fills Status and SysError of r.
int OpenForReading(const std::string& FileName, ObjResult& r, uint64_t* Size);

// Reads a file line by line through one fixed buffer. A line longer than the
// buffer comes back in buffer-sized pieces (no record is that long, so its
// parser rejects it).
class LineReader {
  public:
    explicit LineReader(int Fd);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Next line without its '\n'; false at the end of the file or on a read
    // error (then Error() is the errno).
    bool Next(const char*& Line, size_t& Length);
    int Error() const { return error_; }

  private:
    bool Fill();
    int fd_;
    std::vector<char> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

// Collects the data of a load in a copy of the buffer; Commit copies the
// written span back. Counts what falls outside.
class Staging {
  public:
    Staging(std::span<uint8_t> Target, uint32_t BaseAddress, ObjResult& R);
    // n bytes at consecutive addresses from Address (modulo 2^32).
    void Put(uint32_t Address, const uint8_t* Data, size_t n);
    // Finishes a load: NoData when nothing was stored, else writes the buffer.
    void Commit();

  private:
    void PutSlow(uint32_t Address, const uint8_t* Data, size_t n);
    void Outside(uint32_t Address, size_t n);
    std::span<uint8_t> target_;
    uint32_t base_;
    ObjResult& r_;
    std::vector<uint8_t> copy_;
    size_t lo_ = SIZE_MAX;
    size_t hi_ = 0;
};

// Writes a temporary file next to the target; Commit renames it over the
// target. Output is gathered in a block and written in large pieces.
class SafeWriter {
  public:
    explicit SafeWriter(const std::string& Target);
    ~SafeWriter(); // removes the temporary file unless committed
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    bool Opened() const { return fd_ >= 0; }
    // Room for at least n bytes at the end of the block (n <= BlockSize).
    char* Reserve(size_t n);
    void Advance(size_t n) { used_ += n; }
    void Write(const void* Data, size_t n);
    // Fills r with Ok or WriteFailed.
    void Commit(ObjResult& r);
    static constexpr size_t BlockSize = 1u << 16;

  private:
    bool Flush();
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
    std::vector<char> block_;
    size_t used_ = 0;
};

} // namespace objfile::detail
