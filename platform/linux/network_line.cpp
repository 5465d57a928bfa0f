#include "platform/linux/network_line.h"

#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <thread>

namespace {

// RFC 2217: the COM-PORT option and the commands this line sends. The server answers each with
// the command's number plus 100 and the value it has now.
constexpr unsigned char kComPortOption = 44;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerAnswerOffset = 100;

constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kParityOdd = 2;
constexpr std::uint8_t kParityEven = 3;
constexpr std::uint8_t kStopOne = 1;
constexpr std::uint8_t kStopTwo = 2;
constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlXonXoff = 2;
constexpr std::uint8_t kControlHardware = 3;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kControlInboundNoFlow = 14;
constexpr std::uint8_t kControlInboundXonXoff = 15;
constexpr std::uint8_t kPurgeReceived = 1;
constexpr std::uint8_t kPurgeToSend = 2;
constexpr std::uint8_t kPurgeBoth = 3;

// Binary both ways, so that no side treats CR or NUL as text; go-ahead suppressed, as every
// character-at-a-time session does; COM-PORT offered by this side, the client.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// SET-CONTROL sets one of several things (flow control each way, BREAK, DTR, RTS); an answer
// belongs to the setting of its own group, whichever order the server answers in.
int controlGroup(std::uint8_t value) {
    if (value <= 3 || (value >= 17 && value <= 19)) {
        return 0;  // outbound flow control
    }
    return value <= 6 ? 1 : value <= 9 ? 2 : value <= 12 ? 3 : 4;
}

DeviceControlBlock defaultBlock() {
    DeviceControlBlock block;
    block.BaudRate = 9600;
    return block;
}

// The error number for a name lookup's failure: a name that is not found (or no name server that
// answers) is ENXIO, "no such device or address".
int lookupError(int gaiError) {
    switch (gaiError) {
        case EAI_SYSTEM: return errno != 0 ? errno : EIO;
        case EAI_MEMORY: return ENOMEM;
        default: return ENXIO;
    }
}

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
};

// The addresses of `host`. A numeric address needs no lookup; a name is looked up on a thread of
// its own, so that a name server that never answers cannot hold the open past its deadline (the
// lookup is then left to end by itself).
int resolveWithin(const NetworkAddress& address, const Deadline& deadline, AddressList& list) {
    const std::string port = std::to_string(address.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list.first) == 0) {
        return 0;
    }
    list.first = nullptr;

    struct Lookup {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        int result = 0;
        int errorNumber = 0;
        addrinfo* first = nullptr;
    };
    auto lookup = std::make_shared<Lookup>();
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    std::thread([lookup, host = address.host, port, hints] {
        addrinfo* first = nullptr;
        errno = 0;
        const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &first);
        const int errorNumber = errno;
        std::lock_guard guard(lookup->lock);
        if (lookup->abandoned) {
            if (result == 0) {
                ::freeaddrinfo(first);
            }
            return;
        }
        lookup->finished = true;
        lookup->result = result;
        lookup->errorNumber = errorNumber;
        lookup->first = result == 0 ? first : nullptr;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock guard(lookup->lock);
    if (!lookup->done.wait_until(guard, deadline.at(), [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        return ETIMEDOUT;
    }
    if (lookup->result != 0) {
        errno = lookup->errorNumber;
        return lookupError(lookup->result);
    }
    list.first = lookup->first;
    return 0;
}

// Waits for `events` on `fd` until the deadline: >0 ready, 0 the deadline passed, <0 failed.
int pollWithin(int fd, short events, const Deadline& deadline, short& revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, deadline.remainingMilliseconds());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        revents = p.revents;
        return ready;
    }
}

void setOption(int fd, int level, int name, int value) {
    // Each only speeds up noticing a server that vanished; the line works without.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

NetworkLine::~NetworkLine() {
    close();
}

int NetworkLine::open(const std::string& device) {
    close();
    std::lock_guard guard(m_lock);
    const auto address = parseNetworkAddress(device);
    if (!address) {
        return EINVAL;
    }
    m_address = *address;
    m_block = defaultBlock();
    const Deadline deadline = Deadline::after(kConnectLimit);
    int error = connectWithin(deadline);
    if (error == 0 && rfc2217()) {
        m_telnet = ::telnet_init(kTelnetOptions, &NetworkLine::onTelnetEvent, 0, this);
        error = m_telnet == nullptr ? ENOMEM : negotiateWithin(deadline);
        // The server's port starts from known settings; the ones asked for follow.
        if (error == 0) {
            error = sendSettings(m_block, Deadline::after(kAnswerLimit));
        }
    }
    if (error != 0) {
        if (m_goneError != 0) {
            error = m_goneError;
        }
        closeSocket();
        m_input.clear();
        m_goneError = 0;
        return error;
    }
    return 0;
}

void NetworkLine::close() {
    std::lock_guard guard(m_lock);
    // The last bytes written (the BS that ends a transmission) still go out, if the server reads.
    flushWithin(Deadline::after(std::chrono::milliseconds(200)));
    closeSocket();
    m_input.clear();
    m_goneError = 0;
}

int NetworkLine::connectWithin(const Deadline& deadline) {
    AddressList list;
    if (const int error = resolveWithin(m_address, deadline, list); error != 0) {
        return error;
    }
    int error = EHOSTUNREACH;
    for (const addrinfo* a = list.first; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = errno;
                ::close(fd);
                continue;
            }
            short revents = 0;
            const int ready = pollWithin(fd, POLLOUT, deadline, revents);
            if (ready <= 0) {
                ::close(fd);
                return ready == 0 ? ETIMEDOUT : errno;
            }
            int pending = 0;
            socklen_t size = sizeof pending;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
                pending = errno;
            }
            if (pending != 0) {
                error = pending;
                ::close(fd);
                continue;
            }
        }
        // Each byte goes out at once: the protocol answers single bytes and waits for them.
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 10);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 3);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
        setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 20000);
        m_fd = fd;
        return 0;
    }
    return error;
}

int NetworkLine::negotiateWithin(const Deadline& deadline) {
    m_comPort = 0;
    ::telnet_negotiate(m_telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(m_telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(m_telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    ::telnet_negotiate(m_telnet, TELNET_DO, TELNET_TELOPT_SGA);
    ::telnet_negotiate(m_telnet, TELNET_WILL, kComPortOption);
    flushWithin(deadline);
    while (m_comPort == 0 && m_goneError == 0) {
        if (!receiveWithin(deadline)) {
            return ETIMEDOUT;
        }
    }
    if (m_goneError != 0) {
        return m_goneError;
    }
    return m_comPort > 0 ? 0 : EPROTONOSUPPORT;
}

void NetworkLine::sendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    std::string body(1, static_cast<char>(command));
    body.append(value.begin(), value.end());
    ::telnet_subnegotiation(m_telnet, kComPortOption, body.data(), body.size());
}

int NetworkLine::sendSettings(const DeviceControlBlock& block, const Deadline& deadline) {
    const std::uint32_t rate = block.BaudRate;
    const bool parity = block.fParity && block.Parity != NOPARITY;
    m_expected = {
        {kSetBaudRate,
         {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)},
         true},
        {kSetDataSize, {block.ByteSize}, true},
        {kSetParity,
         {!parity                     ? kParityNone
          : block.Parity == ODDPARITY ? kParityOdd
                                      : kParityEven},
         true},
        {kSetStopSize, {block.StopBits == TWOSTOPBITS ? kStopTwo : kStopOne}, true},
        {kSetControl,
         {block.fOutxCtsFlow ? kControlHardware
          : block.fOutX      ? kControlXonXoff
                             : kControlNoFlow},
         true},
        {kSetControl, {block.fInX ? kControlInboundXonXoff : kControlInboundNoFlow}, true},
        // A port without modem lines keeps its RTS as it is, as a terminal device does, and its
        // server may not answer at all.
        {kSetControl,
         {block.fRtsControl == RTS_CONTROL_DISABLE ? kControlRtsOff : kControlRtsOn},
         false},
    };
    for (const auto& e : m_expected) {
        sendCommand(e.command, e.value);
    }
    flushWithin(deadline);
    const auto allAnswered = [&] {
        for (const auto& e : m_expected) {
            if (e.awaited && !e.answered) {
                return false;
            }
        }
        return true;
    };
    while (!allAnswered() && m_goneError == 0) {
        if (!receiveWithin(deadline)) {
            m_expected.clear();
            return ETIMEDOUT;
        }
    }
    if (m_goneError != 0) {
        m_expected.clear();
        return m_goneError;
    }
    bool matched = true;
    for (const auto& e : m_expected) {
        matched = matched && (!e.awaited || e.matched);
    }
    m_expected.clear();
    return matched ? 0 : EPROTO;
}

void NetworkLine::onTelnetEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<NetworkLine*>(self)->handle(*event);
}

void NetworkLine::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            m_input.insert(m_input.end(), event.data.buffer, event.data.buffer + event.data.size);
            break;
        case TELNET_EV_SEND: m_output.append(event.data.buffer, event.data.size); break;
        case TELNET_EV_DO:
            if (event.neg.telopt == kComPortOption) {
                m_comPort = 1;
            }
            break;
        case TELNET_EV_DONT:
            // Seen only when the server withdraws an option it agreed to.
            if (event.neg.telopt == kComPortOption) {
                m_comPort = -1;
            }
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event.sub.telopt == kComPortOption) {
                answerArrived(reinterpret_cast<const std::uint8_t*>(event.sub.buffer),
                              event.sub.size);
            }
            break;
        case TELNET_EV_ERROR: m_protocolError = EPROTO; break;
        default: break;
    }
}

void NetworkLine::answerArrived(const std::uint8_t* data, std::size_t size) {
    // The server's notices (line and modem state) and its answers to purges are not waited for.
    if (size < 1 || data[0] < kServerAnswerOffset) {
        return;
    }
    const std::uint8_t command = data[0] - kServerAnswerOffset;
    const std::vector<std::uint8_t> value(data + 1, data + size);
    for (auto& e : m_expected) {
        if (e.command != command || e.answered) {
            continue;
        }
        if (command == kSetControl &&
            (value.size() != 1 || controlGroup(value[0]) != controlGroup(e.value[0]))) {
            continue;
        }
        e.answered = true;
        e.matched = value == e.value;
        return;
    }
}

void NetworkLine::flushWithin(const Deadline& deadline) {
    while (!m_output.empty() && m_fd >= 0) {
        const ssize_t sent =
            ::send(m_fd, m_output.data(), m_output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_output.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lose(errno);
            return;
        }
        short revents = 0;
        const int ready = pollWithin(m_fd, POLLOUT, deadline, revents);
        if (ready == 0) {
            return;
        }
        if (ready < 0) {
            lose(errno);
            return;
        }
    }
}

bool NetworkLine::receiveWithin(const Deadline& deadline) {
    for (;;) {
        if (m_fd < 0) {
            return false;
        }
        flushWithin(Deadline::after(std::chrono::milliseconds(0)));
        if (m_fd < 0) {
            return true;
        }
        const short events = m_output.empty() ? POLLIN : (POLLIN | POLLOUT);
        short revents = 0;
        const int ready = pollWithin(m_fd, events, deadline, revents);
        if (ready < 0) {
            lose(errno);
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;  // room for the pending output: put it out and wait on
        }
        char buffer[4096];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            lose(errno);
            return true;
        }
        if (got == 0) {
            lose(ECONNRESET);  // the server closed the connection
            return true;
        }
        // Every block waits for one answer: what arrived is acknowledged at once, so a server that
        // gathers small packets (Nagle) never holds the next answer for a delayed acknowledgement.
        // The kernel clears this after each acknowledgement, so it is asked for again each time.
        setOption(m_fd, IPPROTO_TCP, TCP_QUICKACK, 1);
        if (m_telnet != nullptr) {
            ::telnet_recv(m_telnet, buffer, static_cast<std::size_t>(got));
            if (m_protocolError != 0) {
                lose(m_protocolError);
            }
        } else {
            m_input.insert(m_input.end(), buffer, buffer + got);
        }
        return true;
    }
}

void NetworkLine::lose(int error) {
    if (m_goneError == 0) {
        m_goneError = error;
    }
    closeSocket();
}

void NetworkLine::closeSocket() {
    if (m_telnet != nullptr) {
        ::telnet_free(m_telnet);
    }
    m_telnet = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_output.clear();
    m_expected.clear();
    m_comPort = 0;
    m_protocolError = 0;
}

int NetworkLine::getControlBlock(DeviceControlBlock& block) {
    std::lock_guard guard(m_lock);
    if (m_fd < 0 && m_goneError == 0) {
        return EBADF;
    }
    block = m_block;
    return 0;
}

int NetworkLine::setControlBlock(const DeviceControlBlock& block) {
    std::lock_guard guard(m_lock);
    if (m_goneError != 0) {
        return m_goneError;
    }
    if (m_fd < 0) {
        return EBADF;
    }
    if (rfc2217()) {
        if (const int error = sendSettings(block, Deadline::after(kAnswerLimit)); error != 0) {
            lose(error);
            return m_goneError;
        }
    }
    m_block = block;
    m_block.fBinary = true;
    return 0;
}

int NetworkLine::purge(unsigned flags) {
    std::lock_guard guard(m_lock);
    if (flags & PURGE_RXCLEAR) {
        m_input.clear();
    }
    const bool received = (flags & PURGE_RXCLEAR) != 0;
    const bool toSend = (flags & PURGE_TXCLEAR) != 0;
    if (rfc2217() && m_fd >= 0 && (received || toSend)) {
        sendCommand(kPurgeData, {received && toSend ? kPurgeBoth
                                 : received         ? kPurgeReceived
                                                    : kPurgeToSend});
        flushWithin(Deadline::after(std::chrono::milliseconds(0)));
    }
    return 0;
}

ByteResult NetworkLine::readByte(std::uint8_t& byte, const Deadline& deadline) {
    std::lock_guard guard(m_lock);
    for (;;) {
        // What arrived before the connection ended is still read first.
        if (!m_input.empty()) {
            byte = m_input.front();
            m_input.pop_front();
            return {ByteOutcome::Moved, 0};
        }
        if (m_goneError != 0) {
            return {ByteOutcome::LineGone, m_goneError};
        }
        if (m_fd < 0) {
            return {ByteOutcome::Failed, EBADF};
        }
        if (!receiveWithin(deadline)) {
            return {ByteOutcome::TimedOut, 0};
        }
    }
}

ByteResult NetworkLine::writeByte(std::uint8_t byte, const Deadline& deadline) {
    std::lock_guard guard(m_lock);
    if (m_goneError != 0) {
        return {ByteOutcome::LineGone, m_goneError};
    }
    if (m_fd < 0) {
        return {ByteOutcome::Failed, EBADF};
    }
    // Bytes still waiting from before go first; with no room for them, this one is not taken.
    flushWithin(deadline);
    if (m_goneError != 0) {
        return {ByteOutcome::LineGone, m_goneError};
    }
    if (!m_output.empty()) {
        return {ByteOutcome::TimedOut, 0};
    }
    const char c = static_cast<char>(byte);
    if (m_telnet != nullptr) {
        ::telnet_send(m_telnet, &c, 1);  // a 0xFF goes out doubled
    } else {
        m_output.push_back(c);
    }
    // Taken once it is in the output; what the socket has no room for yet goes with the next call.
    flushWithin(deadline);
    if (m_goneError != 0) {
        return {ByteOutcome::LineGone, m_goneError};
    }
    return {ByteOutcome::Moved, 0};
}

int NetworkLine::goneWhileIdle() {
    pollfd ready{m_fd, POLLIN | POLLRDHUP, 0};
    // The server's end of the connection closed or failed; bytes it sent before stay readable.
    if (m_fd >= 0 && ::poll(&ready, 1, 0) > 0 &&
        (ready.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
        return ECONNRESET;
    }
    return 0;
}
