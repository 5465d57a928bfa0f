#pragma once
// The system calls a terminal line makes to move its bytes and to ask its driver for a mode, behind
// one seam: a test stands in for a serial driver that a pseudo terminal cannot be, or refuses and
// interrupts a call as a real device may.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

class TerminalCalls {
public:
    virtual ~TerminalCalls() = default;

    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds);
    virtual int ioctl(int fd, unsigned long request, void* argument);
};

// The system's own calls. Keeps no state, so every line may share it.
TerminalCalls& systemTerminalCalls();
