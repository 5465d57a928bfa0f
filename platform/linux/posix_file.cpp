// The Linux backend of the file streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/linux/write_all.h"
#include "platform/system_file.h"

namespace system_file {

namespace {

// A FIFO, a socket or a terminal is not a file to send, receive or keep settings in: its other
// end may never come, and the transfer would wait for it. Such a name is refused with
// EOPNOTSUPP ("Operation not supported"): the name exists and opens, but it does not support
// what a file transfer does with it.
constexpr int kNotAFile = EOPNOTSUPP;

bool needsAPeer(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

int descriptor(Handle handle) {
    return static_cast<int>(handle);
}

}  // namespace

int open(const std::string& path, Mode mode, Handle& handle) {
    handle = kNoHandle;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for its other end, beyond the reach of
    // any signal. It stays set, so that no device can make a read or a write wait: EAGAIN is then
    // a failed read or write. Regular files ignore it. O_NOCTTY: a terminal never becomes this
    // program's controlling terminal on its way to being refused.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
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
        const int error = errno;
        // A FIFO without a reader, or a socket, refuses the open itself with ENXIO.
        struct stat st {};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && needsAPeer(st.st_mode)) {
            return kNotAFile;
        }
        return error;
    }
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (needsAPeer(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd) == 1)) {
        error = kNotAFile;
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    handle = fd;
    return 0;
}

int read(Handle handle, unsigned char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t count = ::read(descriptor(handle), buffer, size);
        if (count >= 0) {
            got = static_cast<std::size_t>(count);
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

int writeAll(Handle handle, const unsigned char* buffer, std::size_t size) {
    return posix::writeAll(descriptor(handle), buffer, size);
}

int close(Handle handle) {
    // A close interrupted by a signal has still released the descriptor on Linux: never retry.
    if (::close(descriptor(handle)) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

int appendWhole(const std::string& path, const std::string& text) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    int error = written < 0 ? errno : written == static_cast<ssize_t>(text.size()) ? 0 : ENOSPC;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    return error;
}

}  // namespace system_file
