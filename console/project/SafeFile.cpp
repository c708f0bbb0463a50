/*
 * Writes a whole buffer to a uniquely named temporary file beside the target. That file is renamed
 * over the target only after every byte was written, synced and closed; on any failure the
 * temporary file is removed.
 */
#include "project/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string WriteFileReplacing(const std::string& fileName, const uint8_t* data, size_t size) {
    std::string tmpl = fileName + ".XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    // mkstemp replaces the XXXXXX in place, so the template must sit in a writable, NUL-terminated
    // buffer.
    int fd = mkstemp(path.data());
    if (fd < 0) return std::strerror(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(path.data());
        return std::string(std::strerror(err));
    };
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    // mkstemp creates the file readable by its owner only; give it the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.data());
        return std::strerror(err);
    }
    if (std::rename(path.data(), fileName.c_str()) != 0) {
        int err = errno;
        ::unlink(path.data());
        return std::strerror(err);
    }
    return {};
}
