// The line on the network, through the serial port as the program uses it, against servers of the
// test's own on loopback: raw TCP passes bytes as they are; RFC 2217 escapes 0xFF, carries the
// settings and purges, and checks every answer; every fault ends within its time-out.

#include <gtest/gtest.h>

#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/network_address.h"
#include "platform/port_map.h"
#include "platform/serial_port.h"
#include "tests/platform/case_name.h"
#include "tests/support/network_peer.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What one byte may take under the time-outs set in openLikeTheProgram: 200 ms constant plus 1 ms
// times one byte.
constexpr auto kTimeout = 201ms;
// Room for a loaded machine; a call that spun or hung would still stand out.
constexpr auto kLate = 2000ms;
// The Telnet option under which RFC 2217 carries its commands.
constexpr unsigned char kComPort = 44;

// Every byte value, then the bytes Telnet treats specially once more: IAC twice, CR LF, a lone CR.
std::string everyByteValueAndTelnetsOwn() {
    // The last CR has nothing after it, so a layer that held a CR back to see the next byte would
    // come up one byte short.
    return everyByteValue() + "\xFF\xFF\r\n\r";
}

// Changes only the rate in the block that the open left, so the other settings stay as they were.
// On false, port.lastError() still tells which step failed, because nothing more is called on the
// port.
bool openLikeTheProgram(SerialPort& port, const std::string& device, std::uint32_t rate = 9600) {
    DeviceControlBlock block;
    if (!port.open(device) || !port.getControlBlock(block)) {
        return false;
    }
    block.BaudRate = rate;
    CommTimeouts timeouts;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 200;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 200;
    return port.setControlBlock(block) && port.setTimeouts(timeouts);
}

// Returns early with `count` bytes, or with whatever came within 20 seconds, so a loss shows as a
// short string in the caller's comparison. A read that gives 0 or -1 is simply tried again; the
// port's own time-out keeps the loop from spinning.
std::string readAll(SerialPort& port, std::size_t count) {
    std::string got;
    std::uint8_t byte = 0;
    const Deadline deadline = Deadline::after(20s);
    while (got.size() < count && !deadline.passed()) {
        if (port.readByte(byte) == 1) {
            got += static_cast<char>(byte);
        }
    }
    return got;
}

// Stops at the first byte the port does not take, so false can mean that part of `bytes` is
// already out.
bool writeAll(SerialPort& port, const std::string& bytes) {
    for (char c : bytes) {
        if (port.writeByte(static_cast<std::uint8_t>(c)) != 1) {
            return false;
        }
    }
    return true;
}

// One COM-PORT command the server got: its number and value.
struct Command {
    std::uint8_t number;
    std::vector<std::uint8_t> value;
};

// An RFC 2217 server on one connection, on a thread of its own: it agrees to COM-PORT (unless
// told to refuse), answers each command as `answer` says (nothing: no answer), keeps the data it
// got and every byte of the wire, and sends what the test gives it.
class ScriptedServer {
public:
    using Answer = std::function<std::optional<std::vector<std::uint8_t>>(const Command&)>;

    // The answer of a good server: the value asked for.
    static std::optional<std::vector<std::uint8_t>> echo(const Command& c) { return c.value; }

    // The thread starts in the body, when every member is ready. The listener already has its port
    // by then, so device() can be used at once, before the thread has got to accept().
    explicit ScriptedServer(Answer answer = echo, bool refuseComPort = false)
        : m_answer(std::move(answer)), m_refuse(refuseComPort) {
        m_thread = std::thread([this] { run(); });
    }
    // run() looks at m_stop between polls of 10 ms, so the join is short once a client has
    // connected; without one it can last until accept() gives up after 20 seconds. The join must
    // come before the members go away, since the thread uses them.
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
    }

    std::string device() const {
        return "rfc2217://127.0.0.1:" + std::to_string(m_listener.port());
    }
    void send(const std::string& data) {
        // Only queues the bytes. The server's thread does the sending, so the Telnet state is used
        // by one thread alone.
        std::lock_guard guard(m_lock);
        m_outbox += data;
    }
    // Ends the connection once everything given to send() is out.
    void hangUp() { m_hangUp = true; }

    // Returns a copy made under the lock, since the thread may append at the same moment; so do
    // wire() and commands().
    std::string data() {
        std::lock_guard guard(m_lock);
        return m_data;
    }
    std::string wire() {
        std::lock_guard guard(m_lock);
        return m_wire;
    }
    std::vector<Command> commands() {
        std::lock_guard guard(m_lock);
        return m_commands;
    }

private:
    // libtelnet calls back a plain function; `self` is the pointer given to telnet_init.
    static void event(telnet_t*, telnet_event_t* ev, void* self) {
        static_cast<ScriptedServer*>(self)->handle(*ev);
    }
    // Runs inside telnet_send and telnet_recv, which run() calls with m_lock held. It must
    // therefore not take the lock again, and neither may an Answer call data(), wire(), commands()
    // or send() on this server.
    void handle(const telnet_event_t& ev) {
        // libtelnet does no input or output of its own: bytes for the wire, already escaped, are
        // handed over here.
        if (ev.type == TELNET_EV_SEND) {
            (void)!::send(m_fd, ev.data.buffer, ev.data.size, MSG_NOSIGNAL);
        } else if (ev.type == TELNET_EV_DATA) {
            // The escapes are already undone here, so m_data holds what the client meant and
            // m_wire what it sent.
            m_data.append(ev.data.buffer, ev.data.size);
        } else if (ev.type == TELNET_EV_SUBNEGOTIATION && ev.sub.telopt == kComPort &&
                   ev.sub.size >= 1) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(ev.sub.buffer);
            // The first byte is the command and the rest its value: five bytes 1, 0, 0, 0x25, 0x80
            // become command 1 with the four bytes of 9600.
            Command c{bytes[0], std::vector<std::uint8_t>(bytes + 1, bytes + ev.sub.size)};
            // Recorded before the answer goes out, so a client that has its answer can be sure the
            // command is in commands().
            m_commands.push_back(c);
            if (auto value = m_answer(c)) {
                // An answer carries the command's number plus 100, so command 1 is answered as
                // 101. telnet_subnegotiation adds the framing and doubles any 0xFF in the body.
                std::string body(1, static_cast<char>(c.number + 100));
                body.append(value->begin(), value->end());
                ::telnet_subnegotiation(m_telnet, kComPort, body.data(), body.size());
            }
        }
    }

    void run() {
        // One connection per server; if nobody comes, the thread ends without having made a Telnet
        // state.
        m_fd = m_listener.accept(20s);
        if (m_fd < 0) {
            return;
        }
        // Each row gives what the server does itself and then what it lets the client do. COM-PORT
        // is the client's to offer, so only the second column changes with m_refuse. telnet_init
        // keeps a pointer to this table, which must live as long as m_telnet does.
        const telnet_telopt_t options[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {kComPort, TELNET_WONT, static_cast<unsigned char>(m_refuse ? TELNET_DONT : TELNET_DO)},
            {-1, 0, 0},
        };
        m_telnet = ::telnet_init(options, &ScriptedServer::event, 0, this);
        while (!m_stop) {
            {
                // The lock covers only the queue and is released before the poll, so the test's
                // calls do not wait for the network.
                std::lock_guard guard(m_lock);
                if (!m_outbox.empty()) {
                    ::telnet_send(m_telnet, m_outbox.data(), m_outbox.size());
                    m_outbox.clear();
                } else if (m_hangUp) {
                    // Reached only with an empty outbox, which is how hangUp() lets everything
                    // queued go out first.
                    break;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            // Ten milliseconds bound how long a stop, a hang-up or newly queued data can go
            // unnoticed on a quiet line.
            if (::poll(&p, 1, 10) != 1) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection; either way the session is over.
            if (got <= 0) {
                break;
            }
            std::lock_guard guard(m_lock);
            // The raw bytes are kept before libtelnet decodes them, and under the same lock, so
            // data and wire advance together.
            m_wire.append(buffer, static_cast<std::size_t>(got));
            ::telnet_recv(m_telnet, buffer, static_cast<std::size_t>(got));
        }
        ::telnet_free(m_telnet);
        ::close(m_fd);
    }

    LoopbackListener m_listener;
    Answer m_answer;
    bool m_refuse;
    // Both flags are set by the test's thread and read by the server's without the lock.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hangUp{false};
    // Guards the outbox, the data, the wire and the commands; the socket and the Telnet state
    // below belong to the server's thread alone.
    std::mutex m_lock;
    std::string m_outbox;
    std::string m_data;
    std::string m_wire;
    std::vector<Command> m_commands;
    int m_fd = -1;
    telnet_t* m_telnet = nullptr;
    // Declared last, so the other members are built before a thread can use them.
    std::thread m_thread;
};

// The rate as four bytes, the highest first: 9600 is 0x2580 and gives 00 00 25 80, 115200 is
// 0x1C200 and gives 00 01 C2 00.
std::vector<std::uint8_t> rateBytes(std::uint32_t rate) {
    return {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
            static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
}

// The commands of one setting of the line, as the server got them.
std::vector<Command> settingsFor(std::uint32_t rate) {
    // The order counts, because the tests compare whole lists. Only the rate varies; command 5
    // comes three times, each time with another value.
    return {{1, rateBytes(rate)}, {2, {8}}, {3, {1}}, {4, {1}}, {5, {1}}, {5, {14}}, {5, {12}}};
}

// Has to stay in the namespace of Command, where the comparison of two vectors finds it by
// argument-dependent lookup.
bool operator==(const Command& a, const Command& b) {
    return a.number == b.number && a.value == b.value;
}

}  // namespace

struct AddressCase {
    const char* name;
    std::string device;
    bool network;  // starts as a network port does
    std::optional<NetworkAddress> address;
};

class NetworkAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NetworkAddressTest, DeviceStringNamesAPortOnTheNetworkOrNot) {
    const auto& c = GetParam();
    EXPECT_EQ(isNetworkDevice(c.device), c.network);
    const auto parsed = parseNetworkAddress(c.device);
    // Stops on a mismatch, so that both optionals hold a value when they are dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.address.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->protocol, c.address->protocol);
        EXPECT_EQ(parsed->host, c.address->host);
        EXPECT_EQ(parsed->port, c.address->port);
    }
}

using P = NetworkAddress::Protocol;
// The port's range is tested at its edges: 65535 is taken, 0 and 65536 are not. The brackets
// around an IPv6 host belong to the text only, so "[fe80::1]" gives the host "fe80::1".
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkAddressTest,
    ::testing::Values(AddressCase{"rfc2217", "rfc2217://127.0.0.1:4001", true,
                                  NetworkAddress{P::Rfc2217, "127.0.0.1", 4001}},
                      AddressCase{"tcp_name", "tcp://moxa-3.shop:950", true,
                                  NetworkAddress{P::RawTcp, "moxa-3.shop", 950}},
                      AddressCase{"ipv6", "rfc2217://[fe80::1]:65535", true,
                                  NetworkAddress{P::Rfc2217, "fe80::1", 65535}},
                      AddressCase{"no_port", "tcp://host", true, std::nullopt},
                      AddressCase{"port_zero", "tcp://host:0", true, std::nullopt},
                      AddressCase{"port_too_big", "tcp://host:65536", true, std::nullopt},
                      AddressCase{"port_not_a_number", "rfc2217://host:20x1", true, std::nullopt},
                      AddressCase{"no_host", "rfc2217://:2000", true, std::nullopt},
                      AddressCase{"ipv6_without_brackets", "tcp://::1:2000", true, std::nullopt},
                      AddressCase{"a_path_after_it", "tcp://host:2000/x", true, std::nullopt},
                      AddressCase{"device_path", "/dev/ttyUSB0", false, std::nullopt},
                      AddressCase{"other_scheme", "telnet://host:23", false, std::nullopt}),
    CaseName{});

TEST(NetworkPortMap, AnEntryLinkedToANetworkPortGivesItsTextAndOthersTheirLink) {
    TestEnvironment env;
    env.mapPort(3, "rfc2217://10.0.0.5:4001");
    env.mapPort(4, "tcp://[::1]:7000");
    env.mapPort(5, "/nonexistent/ttyUSB7");
    EXPECT_EQ(portDevicePath(3), "rfc2217://10.0.0.5:4001");
    EXPECT_EQ(portDevicePath(4), "tcp://[::1]:7000");
    // An ordinary entry gives the path of the link itself, not its target, even when that target
    // does not exist.
    EXPECT_EQ(portDevicePath(5), env.folder() + "config/quilan/ports/COM5");
    // A malformed network entry is still not taken for a file: its open fails.
    env.mapPort(6, "tcp://no-port");
    EXPECT_EQ(portDevicePath(6), "tcp://no-port");
    SerialPort port;
    EXPECT_FALSE(port.open(portDevicePath(6)));
    // EINVAL shows that the text was judged as an address; taken for a path, it would have been
    // reported as a missing file.
    EXPECT_EQ(port.lastError().errorNumber, EINVAL);
}

TEST(NetworkLineRawTcp, EveryByteValueGoesBothWaysAsItIsAndTheBlockIsKept) {
    LoopbackListener listener;
    SerialPort port;
    std::string device = "tcp://127.0.0.1:" + std::to_string(listener.port());
    // The open succeeds before accept() is called, since the kernel completes the connection for a
    // listening socket.
    ASSERT_TRUE(openLikeTheProgram(port, device, 19200)) << port.lastError().describe();
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    DeviceControlBlock block;
    ASSERT_TRUE(port.getControlBlock(block));
    // A raw line has no way to send settings, so the port has to remember the block and give back
    // what was set.
    EXPECT_EQ(block.BaudRate, 19200u);
    EXPECT_EQ(block.ByteSize, 8);
    EXPECT_EQ(block.Parity, NOPARITY);

    const std::string bytes = everyByteValueAndTelnetsOwn();
    ASSERT_TRUE(writeAll(port, bytes));
    std::string wire;
    ASSERT_TRUE(waitFor([&] {
        char buffer[1024];
        // Does not wait, so waitFor keeps control of the time; the bytes may come in several
        // pieces and are gathered in `wire`.
        const ssize_t got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            wire.append(buffer, static_cast<std::size_t>(got));
        }
        // At least, not exactly: surplus bytes end the wait and then fail the comparison.
        return wire.size() >= bytes.size();
    }));
    // Compared as a bool, which keeps a long run of binary bytes out of the failure message.
    EXPECT_TRUE(wire == bytes) << "the settings or an escape went onto a raw line";

    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(readAll(port, bytes.size()) == bytes);
    ::close(peer);
}

TEST(NetworkLineRfc2217, SettingsGoOutAndEveryByteValueIsEscapedBothWays) {
    // Declared before the port, so the port goes away first and the server is still there while it
    // closes.
    ScriptedServer server;
    SerialPort port;
    ASSERT_TRUE(openLikeTheProgram(port, server.device(), 115200)) << port.lastError().describe();
    // The open puts the port on known settings; the program's own follow.
    auto expected = settingsFor(9600);
    const auto program = settingsFor(115200);
    expected.insert(expected.end(), program.begin(), program.end());
    // No wait is needed: the port has had an answer to each setting, and the server records a
    // command before answering it. Two settings of seven commands each make fourteen.
    EXPECT_TRUE(server.commands() == expected);
    DeviceControlBlock block;
    ASSERT_TRUE(port.getControlBlock(block));
    EXPECT_EQ(block.BaudRate, 115200u);

    const std::string bytes = everyByteValueAndTelnetsOwn();
    ASSERT_TRUE(writeAll(port, bytes));
    // Data gets no answer, unlike a setting, so its arrival has to be waited for.
    ASSERT_TRUE(waitFor([&] { return server.data().size() >= bytes.size(); }));
    EXPECT_TRUE(server.data() == bytes);
    // 0xFF is doubled on the wire, and only that: CR NUL and CR LF go as they are.
    std::string doubled;
    // Each 0xFF is doubled on its own, so the pair at the end of `bytes` becomes four.
    for (char c : bytes) {
        doubled += c;
        if (c == '\xFF') {
            doubled += c;
        }
    }
    // Searched for instead of compared, because the wire also carries the negotiation and the
    // settings.
    EXPECT_NE(server.wire().find(doubled), std::string::npos);

    server.send(bytes);
    EXPECT_TRUE(readAll(port, bytes.size()) == bytes);
}

// Each row pairs the flags given to purge() with the value the server must see and with the fate
// of the bytes already received.
struct PurgeCase {
    const char* name;
    unsigned flags;
    std::uint8_t value;  // PURGE-DATA's value on the wire
    bool inputDiscarded;
};

class NetworkLinePurge : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(NetworkLinePurge, PurgeReachesTheServerAndDiscardsWhatArrived) {
    const auto& c = GetParam();
    ScriptedServer server;
    SerialPort port;
    ASSERT_TRUE(openLikeTheProgram(port, server.device()));
    server.send("old");
    std::uint8_t byte = 0;
    // Takes the "o" and proves that the data has arrived; "ld" is left for the purge to discard or
    // keep.
    ASSERT_EQ(port.readByte(byte), 1);  // "old" is here now
    ASSERT_TRUE(port.purge(c.flags));
    server.send("new");
    // The purge may return before the server has handled the command, so the test waits until
    // command 12 is the last one recorded.
    ASSERT_TRUE(waitFor([&] {
        const auto commands = server.commands();
        return !commands.empty() && commands.back().number == 12;
    }));
    EXPECT_TRUE(server.commands().back() == (Command{12, {c.value}}));
    // A discarded input leaves only the 3 bytes of "new"; a kept one still has "ld" in front,
    // which makes 5.
    EXPECT_EQ(readAll(port, c.inputDiscarded ? 3 : 5), c.inputDiscarded ? "new" : "ldnew");
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkLinePurge,
                         ::testing::Values(PurgeCase{"input", PURGE_RXCLEAR, 1, true},
                                           PurgeCase{"output", PURGE_TXCLEAR, 2, false},
                                           PurgeCase{"both", PURGE_RXCLEAR | PURGE_TXCLEAR, 3,
                                                     true}),
                         CaseName{});

struct OpenFaultCase {
    const char* name;
    // A function, because the port numbers are known only at run time. It may also create the
    // server, which it leaves in the test's own pointer so that it lives through the open.
    std::function<std::string(std::unique_ptr<ScriptedServer>&, LoopbackListener&)> device;
    int error;
    // The time the open itself may use up before it gives up; 0 ms where the fault shows at once.
    // The test adds kLate, so 5000 ms are checked as less than 7000.
    std::chrono::milliseconds within;
};

class NetworkLineOpenFault : public ::testing::TestWithParam<OpenFaultCase> {};

TEST_P(NetworkLineOpenFault, OpenFailsWithItsReasonWithinItsLimit) {
    const auto& c = GetParam();
    std::unique_ptr<ScriptedServer> server;
    LoopbackListener silent;  // the kernel takes the connection; nobody ever speaks
    const std::string device = c.device(server, silent);
    SerialPort port;
    const auto start = Clock::now();
    // The faults strike during the open itself, before the program's own settings are sent.
    EXPECT_FALSE(openLikeTheProgram(port, device));
    EXPECT_LT(Clock::now() - start, c.within + kLate);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError().errorNumber, c.error) << port.lastError().describe();
    // The subject is the whole device string, scheme and port included, not just the host.
    EXPECT_EQ(port.lastError().subject, device);
}

// A well-formed answer with another rate: the open asks for 9600 and is told 4800.
std::optional<std::vector<std::uint8_t>> wrongRate(const Command& c) {
    return c.number == 1 ? std::optional(rateBytes(4800)) : c.value;
}
// Silent on command 2 only, so the rate before it is still settled normally and the time-out
// belongs to a setting, not to the negotiation.
std::optional<std::vector<std::uint8_t>> noDataSize(const Command& c) {
    return c.number == 2 ? std::nullopt : std::optional(c.value);
}
// Changes only the answer to command 5 with the value 1; the same command with 14 or 12 is echoed,
// so the port has to check each answer against its own request.
std::optional<std::vector<std::uint8_t>> wrongFlow(const Command& c) {
    return c.number == 5 && c.value == std::vector<std::uint8_t>{1}
               ? std::optional(std::vector<std::uint8_t>{3})
               : c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkLineOpenFault,
    ::testing::Values(
        OpenFaultCase{"refused",
                      [](auto&, auto&) {
                          // Nothing listens on this port, so the connection is refused without a
                          // wait.
                          return "rfc2217://127.0.0.1:" + std::to_string(unusedLoopbackPort());
                      },
                      ECONNREFUSED, 0ms},
        OpenFaultCase{
            "raw_refused",
            [](auto&, auto&) { return "tcp://127.0.0.1:" + std::to_string(unusedLoopbackPort()); },
            ECONNREFUSED, 0ms},
        OpenFaultCase{"never_answers",
                      [](auto&, LoopbackListener& silent) {
                          // The connection succeeds here; it is the missing Telnet answer that
                          // runs into the limit.
                          return "rfc2217://127.0.0.1:" + std::to_string(silent.port());
                      },
                      ETIMEDOUT, 5000ms},
        // The Telnet layer takes a refusal of the option silently: it is a server that never
        // agrees.
        OpenFaultCase{"refuses_com_port",
                      [](std::unique_ptr<ScriptedServer>& s, auto&) {
                          s = std::make_unique<ScriptedServer>(ScriptedServer::echo, true);
                          return s->device();
                      },
                      ETIMEDOUT, 5000ms},
        OpenFaultCase{"wrong_rate",
                      [](std::unique_ptr<ScriptedServer>& s, auto&) {
                          s = std::make_unique<ScriptedServer>(wrongRate);
                          return s->device();
                      },
                      EPROTO, 0ms},
        OpenFaultCase{"wrong_flow_control",
                      [](std::unique_ptr<ScriptedServer>& s, auto&) {
                          s = std::make_unique<ScriptedServer>(wrongFlow);
                          return s->device();
                      },
                      EPROTO, 0ms},
        OpenFaultCase{"no_answer_to_a_setting",
                      [](std::unique_ptr<ScriptedServer>& s, auto&) {
                          s = std::make_unique<ScriptedServer>(noDataSize);
                          return s->device();
                      },
                      ETIMEDOUT, 3000ms},
        OpenFaultCase{"name_not_found",
                      [](auto&, auto&) { return std::string("tcp://no-such-host.invalid:2000"); },
                      ENXIO, 5000ms}),
    CaseName{});

TEST(NetworkLineRfc2217, AWrongAnswerToALaterSettingEndsTheLine) {
    // Right for the open's 9600, wrong for 19200: the line's rate is then unknown.
    ScriptedServer server([](const Command& c) -> std::optional<std::vector<std::uint8_t>> {
        // The new rate is answered with the old one, which must not pass as success merely because
        // it was valid before.
        return c.number == 1 && c.value == rateBytes(19200) ? rateBytes(9600) : c.value;
    });
    SerialPort port;
    // Opened directly, not through openLikeTheProgram, because the test needs the open to succeed
    // and the later setting to fail.
    ASSERT_TRUE(port.open(server.device()));
    CommTimeouts timeouts;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 200;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 200;
    // Set before the failing call, so that the time of the read below can be measured against
    // kTimeout.
    port.setTimeouts(timeouts);
    DeviceControlBlock block;
    ASSERT_TRUE(port.getControlBlock(block));
    block.BaudRate = 19200;
    EXPECT_FALSE(port.setControlBlock(block));
    EXPECT_EQ(port.lastError().errorNumber, EPROTO);
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    // A line that has ended gives -1; 0 would mean a time-out on a line that is still good.
    EXPECT_EQ(port.readByte(byte), -1);
    // The failing read still uses up its time-out, so a caller that retries does not spin. The 5
    // ms allow for rounding, which makes the limit 196 ms.
    EXPECT_GE(Clock::now() - start, kTimeout - 5ms);
    EXPECT_TRUE(port.lineGone());
    EXPECT_EQ(port.writeByte('x'), -1);
}

struct DropCase {
    const char* name;
    bool rfc2217;
};

class NetworkLineDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(NetworkLineDrop, ADroppedConnectionIsAHangUpAfterWhatArrived) {
    std::unique_ptr<ScriptedServer> server;
    LoopbackListener listener;
    std::string device;
    if (GetParam().rfc2217) {
        server = std::make_unique<ScriptedServer>();
        device = server->device();
    } else {
        device = "tcp://127.0.0.1:" + std::to_string(listener.port());
    }
    SerialPort port;
    ASSERT_TRUE(openLikeTheProgram(port, device));
    // Four bytes, ending in 0xFF: under RFC 2217 it travels as two, so the last data before the
    // drop also tests the unescaping.
    const std::string last = "N10\xFF";
    if (server) {
        server->send(last);
        // The order of these two calls does not cut the data off: the server ends the connection
        // only when its outbox is empty.
        server->hangUp();
    } else {
        const int peer = listener.accept();
        ASSERT_EQ(::send(peer, last.data(), last.size(), 0), 4);
        ::close(peer);
    }
    EXPECT_EQ(readAll(port, last.size()), last) << "what arrived before the drop was lost";
    // Two reads and then a write, so the first report of the drop, a repeated one and the other
    // direction are held to the same rules.
    for (int call = 0; call < 3; ++call) {
        std::uint8_t byte = 0;
        const auto start = Clock::now();
        const int result = call == 2 ? port.writeByte('x') : port.readByte(byte);
        const auto took = Clock::now() - start;
        EXPECT_EQ(result, -1);
        EXPECT_GE(took, kTimeout - 5ms) << "a dead line must not let a loop spin";
        EXPECT_LT(took, kLate);
    }
    EXPECT_TRUE(port.lineGone());
    // The same number for both protocols, although the peer closed the connection in an orderly
    // way.
    EXPECT_EQ(port.lastError().errorNumber, ECONNRESET) << port.lastError().describe();
    EXPECT_EQ(port.lastError().subject, device);
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkLineDrop,
                         ::testing::Values(DropCase{"rfc2217", true}, DropCase{"raw_tcp", false}),
                         CaseName{});

TEST(NetworkLineRfc2217, ASilentLineTimesOutReadsAndTakesWrites) {
    ScriptedServer server;
    SerialPort port;
    ASSERT_TRUE(openLikeTheProgram(port, server.device()));
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    // Nothing was sent, so the read gives 0 after its full time-out, and the line stays usable for
    // the write that follows.
    EXPECT_EQ(port.readByte(byte), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kTimeout - 5ms);
    EXPECT_LT(took, kLate);
    EXPECT_EQ(port.writeByte(0x06), 1);
    EXPECT_FALSE(port.lineGone());
    // The port took the byte, but it reaches the server's thread later, hence the wait.
    EXPECT_TRUE(waitFor([&] { return server.data() == "\x06"; }));
}
