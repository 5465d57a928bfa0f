#include "platform/linux/write_all.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "platform/deadline.h"

namespace posix {

namespace {

// Waits until `fd` takes bytes again: 0, or ETIMEDOUT once the deadline has passed.
int awaitRoom(int fd, const Deadline& deadline) {
    for (;;) {
        if (deadline.passed()) {
            return ETIMEDOUT;
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, deadline.remainingMilliseconds());
        if (ready > 0) {
            // Readiness includes an error or a hang-up: the next write then reports it.
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

int writeAll(int fd, const void* data, std::size_t size, const WriteAllOptions& options) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Deadline roomDeadline = Deadline::after(options.roomWait);
    while (size > 0) {
        const ssize_t count =
            options.socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::write(fd, bytes, size);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && options.roomWait.count() > 0) {
                if (const int error = awaitRoom(fd, roomDeadline); error != 0) {
                    return error;
                }
                continue;
            }
            return errno;
        }
        if (count == 0) {
            // Nothing taken and no error: a device that is full for good.
            return ENOSPC;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace posix
