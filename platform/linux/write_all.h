#pragma once
// Writing a whole buffer to a descriptor. Files, local sockets and terminals all go through this
// one loop, so a short write, an interruption or a device that takes nothing is handled alike.

#include <chrono>
#include <cstddef>

namespace posix {

struct WriteAllOptions {
    // For a socket: a peer that has gone fails the write with EPIPE instead of raising SIGPIPE,
    // which would end the program.
    bool socket = false;
    // How long, in all, a non-blocking descriptor may keep the writer waiting for room. Without
    // it, EAGAIN is a failure like any other.
    std::chrono::milliseconds roomWait{0};
};

// Writes all `size` bytes, retrying after a signal. Returns 0, or the error number of the
// failure: ENOSPC for a device that takes nothing, ETIMEDOUT when no room came in time.
int writeAll(int fd, const void* data, std::size_t size, const WriteAllOptions& options = {});

}  // namespace posix
