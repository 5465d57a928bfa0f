#include "platform/serial_port.h"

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
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` until the deadline. Returns true when the descriptor is ready for them;
// false after the deadline, and also when the line has hung up (after sleeping out the rest of
// the time-out, so that a caller's loop never spins on a dead line).
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::this_thread::sleep_until(deadline);
            return false;
        }
        if (n == 0) {
            return false;
        }
        if (p.revents & events) {
            return true;
        }
        std::this_thread::sleep_until(deadline);
        return false;
    }
}

// Reads or writes one byte (as `move` does) within `timeoutMs`. Returns 1 when it moved, 0 after
// the time-out; a line that has gone away (0 or EIO) waits out the time-out all the same.
template <typename Move>
int moveOneByte(int fd, short events, std::uint32_t timeoutMs, Move move) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (fd < 0) {
        return 0;
    }
    while (waitReady(fd, events, deadline)) {
        ssize_t n = move();
        if (n == 1) {
            return 1;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        std::this_thread::sleep_until(deadline);
        return 0;
    }
    return 0;
}

}  // namespace

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const std::string& devicePath) {
    close();
    int fd;
    do {
        fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    if (isUartNode(devicePath)) {
        serial_struct info{};
        if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) {
            ::close(fd);
            m_lastError = ENODEV;
            return false;
        }
    }
    // TIOCEXCL keeps other programs out, but root passes it; the lock stops root as well.
    // Devices that are not terminals refuse TIOCEXCL; they fail later when the block is read.
    ::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

void SerialPort::close() {
    if (m_fd >= 0) {
        // The exclusive mark outlives this descriptor while anyone else holds the device open.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    m_fd = -1;
}

bool SerialPort::getControlBlock(DeviceControlBlock& block) {
    termios2 tio{};
    if (m_fd < 0 || ::ioctl(m_fd, TCGETS2, &tio) != 0) {
        m_lastError = m_fd < 0 ? EBADF : errno;
        return false;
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
    return true;
}

bool SerialPort::setControlBlock(const DeviceControlBlock& block) {
    termios2 tio{};
    if (m_fd < 0 || ::ioctl(m_fd, TCGETS2, &tio) != 0) {
        return false;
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
        m_lastError = errno;
        return false;
    }
    // Devices without modem lines (a pseudo terminal) refuse this; the line still works.
    int rts = TIOCM_RTS;
    ::ioctl(m_fd, block.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
    return true;
}

bool SerialPort::setBufferSizes(std::uint32_t, std::uint32_t) {
    return m_fd >= 0;
}

bool SerialPort::purge(unsigned flags) {
    if (m_fd < 0) {
        return false;
    }
    int which = -1;
    if ((flags & PURGE_RXCLEAR) && (flags & PURGE_TXCLEAR)) {
        which = TCIOFLUSH;
    } else if (flags & PURGE_RXCLEAR) {
        which = TCIFLUSH;
    } else if (flags & PURGE_TXCLEAR) {
        which = TCOFLUSH;
    }
    return which < 0 || ::ioctl(m_fd, TCFLSH, which) == 0;
}

bool SerialPort::setTimeouts(const CommTimeouts& timeouts) {
    m_timeouts = timeouts;
    return m_fd >= 0;
}

bool SerialPort::setEventMask(std::uint32_t) {
    return m_fd >= 0;
}

int SerialPort::readByte(std::uint8_t& byte) {
    return moveOneByte(m_fd, POLLIN,
                       m_timeouts.ReadTotalTimeoutConstant + m_timeouts.ReadTotalTimeoutMultiplier,
                       [&] { return ::read(m_fd, &byte, 1); });
}

int SerialPort::writeByte(std::uint8_t byte) {
    return moveOneByte(
        m_fd, POLLOUT,
        m_timeouts.WriteTotalTimeoutConstant + m_timeouts.WriteTotalTimeoutMultiplier,
        [&] { return ::write(m_fd, &byte, 1); });
}
