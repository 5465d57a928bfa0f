/*
 * Forwards each call unchanged to the system function of the same name, so the result and errno
 * reach the caller untouched.
 */
#include "platform/linux/terminal_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

ssize_t TerminalCalls::read(int fd, void* buffer, std::size_t size) {
    // Without the leading :: this would call itself without end.
    return ::read(fd, buffer, size);
}

ssize_t TerminalCalls::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

int TerminalCalls::poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    return ::poll(fds, count, timeoutMilliseconds);
}

int TerminalCalls::ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

TerminalCalls& systemTerminalCalls() {
    static TerminalCalls calls;
    return calls;
}
