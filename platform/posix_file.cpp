/*
 * Wraps the POSIX open, read, write and close calls so that a signal arriving mid-call does not
 * surface as an error. A descriptor from open serves the other calls until close releases it, and
 * failures leave their reason in errno.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace posix_file {

int open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadExisting: flags |= O_RDONLY; break;
        case Mode::ReadOrCreate: flags |= O_RDONLY | O_CREAT; break;
        case Mode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    // Opening a directory with O_RDONLY alone succeeds on Linux, so the type has to be checked on
    // the open descriptor.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could overwrite errno.
        errno = EISDIR;
        return -1;
    }
    return fd;
}

ssize_t read(int fd, unsigned char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool writeAll(int fd, const unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A zero count makes no progress and would loop forever, so it ends as a full device.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // A write may be short: if 4 of 10 bytes went out, the next round offers the remaining 6.
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool close(int fd) {
    // A close interrupted by a signal has still released the descriptor on Linux: never retry.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace posix_file
