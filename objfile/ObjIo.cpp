/*
 * Shared file helpers for the object-file loaders and savers. LineReader owns a descriptor and
 * hands out lines as pointers into its 1 MiB buffer, and Next may move that buffer's contents on
 * its following call. Staging sends loaded bytes to a private copy of the target and writes them
 * back only on Commit, so a load that stops early leaves the buffer as it was. SafeWriter gathers
 * output in a block and flushes it into a temporary file beside the target. Its Commit renames
 * that file over the target, and if Commit never succeeds the destructor deletes the file.
 */
#include "objfile/ObjIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace objfile::detail {

// ENOENT and ENOTDIR map to NotFound and any other open error to Unreadable; Size is written only
// on success.
int OpenForReading(const std::string& FileName, ObjResult& r, uint64_t* Size) {
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.SysError = errno;
        r.Status =
            (errno == ENOENT || errno == ENOTDIR) ? ObjStatus::NotFound : ObjStatus::Unreadable;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st is zero-initialized, so after a failed fstat S_ISDIR is false and the errno from
        // fstat is reported.
        r.SysError = S_ISDIR(st.st_mode) ? EISDIR : errno;
        r.Status = ObjStatus::Unreadable;
        ::close(fd);
        return -1;
    }
    if (Size) *Size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(int Fd) : fd_(Fd), buf_(1u << 20) {}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Compacts the unread tail to the front, then does at most one successful read. EINTR retries, a
// zero read sets eof_, and only a read error returns false.
bool LineReader::Fill() {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < buf_.size()) {
        ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (got == 0) {
            eof_ = true;
            break;
        }
        end_ += static_cast<size_t>(got);
        break;
    }
    return true;
}

bool LineReader::Next(const char*& Line, size_t& Length) {
    for (;;) {
        const char* from = buf_.data() + begin_;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        if (nl) {
            Line = from;
            Length = static_cast<size_t>(nl - from);
            begin_ += Length + 1;
            return true;
        }
        if (error_) return false;
        // With no newline left, the rest comes back as a line only at end of file, or when one
        // unterminated piece fills the buffer from index 0; otherwise Fill makes room and the
        // search repeats.
        if (eof_ || (begin_ == 0 && end_ == buf_.size())) {
            // Last line without '\n', or a piece of an overlong line.
            if (begin_ == end_) return false;
            Line = from;
            Length = end_ - begin_;
            begin_ = end_;
            return true;
        }
        if (!Fill()) return false;
    }
}

// ------------------------------------------------------------------- Staging

Staging::Staging(std::span<uint8_t> Target, uint32_t BaseAddress, ObjResult& R)
    : target_(Target), base_(BaseAddress), r_(R) {}

void Staging::Outside(uint32_t Address, size_t n) {
    if (r_.Outside == 0) r_.FirstOutside = Address;
    r_.Outside += n;
}

void Staging::Put(uint32_t Address, const uint8_t* Data, size_t n) {
    if (n == 0) return;
    // The subtraction wraps modulo 2^32, so an address below the base yields a huge index and goes
    // to PutSlow. Example: base 0x1000, size 0x100, Put(0x10F8, 16): only 8 bytes fit, so PutSlow
    // stores 0x10F8..0x10FF and counts 8 outside, the first at 0x1100.
    const uint32_t index = Address - base_;
    const uint64_t last = static_cast<uint64_t>(Address) + n - 1;
    if (last > UINT32_MAX || index >= target_.size() || target_.size() - index < n) {
        PutSlow(Address, Data, n);
        return;
    }
    // The copy is taken on the first stored byte, and lo_ and hi_ change only after it exists, so
    // they always index bytes held in copy_.
    if (copy_.empty()) copy_.assign(target_.begin(), target_.end());
    std::memcpy(copy_.data() + index, Data, n);
    lo_ = std::min<size_t>(lo_, index);
    hi_ = std::max<size_t>(hi_, index + n - 1);
    r_.Stored += n;
}

void Staging::PutSlow(uint32_t Address, const uint8_t* Data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = Address + static_cast<uint32_t>(i);
        const uint32_t index = a - base_;
        if (index < target_.size())
            Put(a, Data + i, 1);
        else
            Outside(a, 1);
    }
}

void Staging::Commit() {
    if (r_.Stored == 0) {
        r_.Status = ObjStatus::NoData;
        return;
    }
    // Indexes in lo_..hi_ that no record wrote still hold the original bytes in copy_, so they are
    // written back unchanged.
    std::memcpy(target_.data() + lo_, copy_.data() + lo_, hi_ - lo_ + 1);
    r_.StartAddr = base_ + static_cast<uint32_t>(lo_);
    r_.EndAddr = base_ + static_cast<uint32_t>(hi_);
    r_.Status = ObjStatus::Ok;
}

// ---------------------------------------------------------------- SafeWriter

SafeWriter::SafeWriter(const std::string& Target) : target_(Target), block_(BlockSize) {
    // The rename would replace a file that a plain write may not change: one
    // we have no write access to, or one whose owner took away every write
    // permission (made it read-only), which holds for the superuser too.
    struct stat st {};
    if (::stat(Target.c_str(), &st) == 0) {
        if (::access(Target.c_str(), W_OK) != 0) {
            error_ = errno;
            return;
        }
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error_ = EACCES;
            return;
        }
    }
    std::string templ = Target + ".~XXXXXX";
    // temp_ is set only after mkostemp has created the file, so the destructor never unlinks a
    // name that was not made.
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    temp_ = templ;
}

SafeWriter::~SafeWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// After the first error nothing more is written, and the block is dropped either way, so later
// output is discarded until Commit reports the error.
bool SafeWriter::Flush() {
    size_t done = 0;
    while (done < used_ && error_ == 0) {
        ssize_t n = ::write(fd_, block_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    used_ = 0;
    return error_ == 0;
}

char* SafeWriter::Reserve(size_t n) {
    if (BlockSize - used_ < n) Flush();
    return block_.data() + used_;
}

void SafeWriter::Write(const void* Data, size_t n) {
    const char* p = static_cast<const char*>(Data);
    while (n > 0) {
        if (used_ == BlockSize) Flush();
        size_t part = std::min(n, BlockSize - used_);
        std::memcpy(block_.data() + used_, p, part);
        used_ += part;
        p += part;
        n -= part;
    }
}

// The steps run in the order flush, chmod, fsync, close, rename, so the target is replaced only by
// a complete, synced file. Any error, including one from the constructor, skips the remaining
// steps and yields WriteFailed.
void SafeWriter::Commit(ObjResult& r) {
    if (fd_ >= 0 && error_ == 0) Flush();
    if (fd_ >= 0 && error_ == 0) {
        // The file gets the mode of the file it replaces, or the usual mode
        // of a new file.
        mode_t mode;
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is restored at once.
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) error_ = errno;
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_ == 0) {
        committed_ = true;
        r.Status = ObjStatus::Ok;
    } else {
        r.Status = ObjStatus::WriteFailed;
        r.SysError = error_;
    }
}

} // namespace objfile::detail
