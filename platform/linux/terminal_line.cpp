#include "platform/linux/terminal_line.h"

// termios2 (for the rates without a B constant) comes from the kernel's headers, which cannot be
// mixed with <termios.h>; everything here goes through ioctl.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "platform/linux/device_holders.h"

namespace {

struct RateConstant {
    std::uint32_t rate;
    unsigned code;
};

constexpr RateConstant kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool isUartNode(const std::string& path) {
    return path.rfind("/dev/ttyS", 0) == 0;
}

// The errors of a terminal whose device has gone: hung up (its other side closed, or the
// carrier dropped), or its driver unbound (an adapter pulled out).
bool isHangUp(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Reads or writes one byte as `move` does. The descriptor does not block, so the call is tried
// first and `wait` (poll) is asked only when there is nothing to read or no room: while bytes
// flow, each costs one system call.
template <typename Move, typename Wait>
ByteResult moveOneByte(short events, const Deadline& deadline, Move move, Wait wait) {
    bool waited = false;
    bool hungUp = false;  // the last wait found the line hung up
    for (;;) {
        const ssize_t moved = move();
        if (moved == 1) {
            return {ByteOutcome::Moved, 0};
        }
        if (moved < 0) {
            const int error = errno;
            if (isHangUp(error)) {
                return {ByteOutcome::LineGone, error};
            }
            if (error == EINTR) {
                continue;
            }
            if (error != EAGAIN) {
                return {ByteOutcome::Failed, error};
            }
        }
        // Nothing to read (a raw terminal's read then gives 0) or no room. A read of a hung-up
        // terminal gives 0 and no error as well: the kernel's own error for I/O on a hung-up
        // terminal stands in.
        if (hungUp) {
            return {ByteOutcome::LineGone, EIO};
        }
        // The line was ready, yet the byte went elsewhere (a purge) or the room was taken: wait
        // again, but never past the deadline.
        if (waited && deadline.passed()) {
            return {ByteOutcome::TimedOut, 0};
        }
        short revents = 0;
        int ready;
        do {
            ready = wait(events, revents, deadline);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            return {ByteOutcome::Failed, errno};
        }
        if (ready == 0) {
            return {ByteOutcome::TimedOut, 0};
        }
        waited = true;
        hungUp = (revents & POLLHUP) != 0;
        if (!hungUp && (revents & events) == 0) {
            return {ByteOutcome::Failed, (revents & POLLNVAL) ? EBADF : EIO};
        }
    }
}

}  // namespace

TerminalLine::~TerminalLine() {
    close();
}

int TerminalLine::open(const std::string& device) {
    close();
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    if (isUartNode(device)) {
        serial_struct info{};
        if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) {
            ::close(fd);
            return ENODEV;
        }
    }
    // The lock keeps out another copy of the program, and any program taking the same lock, root
    // included; it dies with its holder, so a killed program leaves the port usable. (The
    // terminal's exclusive mark would outlive a killed holder while the other side stays open.)
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return error;
    }
    // Taken after the lock: two copies racing for the port must not refuse each other.
    if (const int refused = terminalAdmission(fd); refused != 0) {
        ::close(fd);
        return refused;
    }
    m_fd = fd;
    requestLowLatency();
    return 0;
}

// An adapter that holds received bytes until its latency timer runs out (16 ms on common USB
// chips) hands them over at once in low-latency mode, and every block waits for one answer. A
// pseudo terminal, or a driver without the mode, refuses; the line then works as before.
void TerminalLine::requestLowLatency() {
    serial_struct info{};
    if (control(TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    info.flags |= ASYNC_LOW_LATENCY;
    control(TIOCSSERIAL, &info);
}

void TerminalLine::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

int TerminalLine::getControlBlock(DeviceControlBlock& block) {
    termios2 tio{};
    if (::ioctl(m_fd, TCGETS2, &tio) != 0) {
        return errno;
    }
    unsigned code = tio.c_cflag & CBAUD;
    block.BaudRate = tio.c_ospeed;
    for (const auto& r : kRates) {
        if (r.code == code) {
            block.BaudRate = r.rate;
        }
    }
    switch (tio.c_cflag & CSIZE) {
        case CS5: block.ByteSize = 5; break;
        case CS6: block.ByteSize = 6; break;
        case CS7: block.ByteSize = 7; break;
        default: block.ByteSize = 8; break;
    }
    block.fParity = (tio.c_cflag & PARENB) != 0;
    block.Parity = !block.fParity ? NOPARITY : (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    block.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    block.fBinary = true;
    block.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    block.fOutX = (tio.c_iflag & IXON) != 0;
    block.fInX = (tio.c_iflag & IXOFF) != 0;
    int lines = 0;
    block.fRtsControl = (::ioctl(m_fd, TIOCMGET, &lines) == 0 && (lines & TIOCM_RTS))
                            ? RTS_CONTROL_ENABLE
                            : RTS_CONTROL_DISABLE;
    return 0;
}

int TerminalLine::setControlBlock(const DeviceControlBlock& block) {
    termios2 tio{};
    if (::ioctl(m_fd, TCGETS2, &tio) != 0) {
        return errno;
    }
    // Always raw: the line carries bytes, never lines of text.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cflag |= CREAD | CLOCAL;

    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
    switch (block.ByteSize) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    if (block.fParity && block.Parity != NOPARITY) {
        tio.c_cflag |= PARENB;
        if (block.Parity == ODDPARITY) {
            tio.c_cflag |= PARODD;
        }
    }
    if (block.StopBits == TWOSTOPBITS) {
        tio.c_cflag |= CSTOPB;
    }
    if (block.fOutxCtsFlow) {
        tio.c_cflag |= CRTSCTS;
    }
    if (block.fOutX) {
        tio.c_iflag |= IXON;
    }
    if (block.fInX) {
        tio.c_iflag |= IXOFF;
    }
    unsigned code = BOTHER;
    for (const auto& r : kRates) {
        if (r.rate == block.BaudRate) {
            code = r.code;
        }
    }
    tio.c_cflag |= code;
    tio.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);  // input rate follows the output rate
    tio.c_ispeed = block.BaudRate;
    tio.c_ospeed = block.BaudRate;
    if (::ioctl(m_fd, TCSETS2, &tio) != 0) {
        return errno;
    }
    // Devices without modem lines (a pseudo terminal) refuse this; the line still works.
    int rts = TIOCM_RTS;
    ::ioctl(m_fd, block.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
    return 0;
}

int TerminalLine::purge(unsigned flags) {
    int which = -1;
    if ((flags & PURGE_RXCLEAR) && (flags & PURGE_TXCLEAR)) {
        which = TCIOFLUSH;
    } else if (flags & PURGE_RXCLEAR) {
        which = TCIFLUSH;
    } else if (flags & PURGE_TXCLEAR) {
        which = TCOFLUSH;
    }
    if (which < 0) {
        return 0;
    }
    // TCFLSH takes its selector by value, not through a pointer.
    return control(TCFLSH, reinterpret_cast<void*>(static_cast<std::uintptr_t>(which)));
}

ByteResult TerminalLine::readByte(std::uint8_t& byte, const Deadline& deadline) {
    return moveOneByte(
        POLLIN, deadline, [&] { return readOne(byte); },
        [&](short events, short& revents, const Deadline& d) {
            return pollFor(events, revents, d);
        });
}

ByteResult TerminalLine::writeByte(std::uint8_t byte, const Deadline& deadline) {
    return moveOneByte(
        POLLOUT, deadline, [&] { return writeOne(byte); },
        [&](short events, short& revents, const Deadline& d) {
            return pollFor(events, revents, d);
        });
}

LineCallCounts TerminalLine::callCounts() const {
    LineCallCounts counts;
    counts.reads = m_reads.load(std::memory_order_relaxed);
    counts.writes = m_writes.load(std::memory_order_relaxed);
    counts.polls = m_polls.load(std::memory_order_relaxed);
    counts.controls = m_controls.load(std::memory_order_relaxed);
    counts.bytesIn = m_bytesIn.load(std::memory_order_relaxed);
    counts.bytesOut = m_bytesOut.load(std::memory_order_relaxed);
    return counts;
}

ssize_t TerminalLine::readOne(std::uint8_t& byte) {
    m_reads.fetch_add(1, std::memory_order_relaxed);
    const ssize_t moved = m_calls.read(m_fd, &byte, 1);
    if (moved == 1) {
        m_bytesIn.fetch_add(1, std::memory_order_relaxed);
    }
    return moved;
}

ssize_t TerminalLine::writeOne(std::uint8_t byte) {
    m_writes.fetch_add(1, std::memory_order_relaxed);
    const ssize_t moved = m_calls.write(m_fd, &byte, 1);
    if (moved == 1) {
        m_bytesOut.fetch_add(1, std::memory_order_relaxed);
    }
    return moved;
}

int TerminalLine::pollFor(short events, short& revents, const Deadline& deadline) {
    m_polls.fetch_add(1, std::memory_order_relaxed);
    pollfd p{m_fd, events, 0};
    const int ready = m_calls.poll(&p, 1, deadline.remainingMilliseconds());
    revents = p.revents;
    return ready;
}

int TerminalLine::control(unsigned long request, void* argument) {
    m_controls.fetch_add(1, std::memory_order_relaxed);
    return m_calls.ioctl(m_fd, request, argument) == 0 ? 0 : errno;
}

int TerminalLine::goneWhileIdle() {
    pollfd ready{m_fd, POLLIN, 0};
    // A hung-up terminal reports it at once; what may be waiting to be read stays there.
    if (m_fd >= 0 && ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLERR)) != 0) {
        return EIO;
    }
    return 0;
}
