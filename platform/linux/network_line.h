#pragma once
// A line on a serial device server across the network: "tcp://HOST:PORT" carries the bytes as
// they are; "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT option, so that the line
// settings and the purges reach the server's port and the byte 0xFF travels escaped. The Telnet
// layer is libtelnet's.
//
// The errors it gives beyond the socket's own: a host name that does not resolve is ENXIO, a
// server that does not answer in time (the connection, the Telnet option, a setting) ETIMEDOUT (a
// server that refuses the COM-PORT option is one: the Telnet layer takes a refusal silently), an
// answer that differs from the setting asked for EPROTO, a connection the server ended ECONNRESET.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/line_backend.h"
#include "platform/network_address.h"
#include "platform/non_copyable.h"

struct telnet_t;
union telnet_event_t;

class NetworkLine final : public LineBackend, private NonCopyable {
public:
    // A connection, its Telnet option and every setting's answer each get this long.
    static constexpr std::chrono::milliseconds kConnectLimit{5000};
    static constexpr std::chrono::milliseconds kAnswerLimit{3000};

    NetworkLine() = default;
    ~NetworkLine() override;

    int open(const std::string& device) override;
    void close() override;
    // The block last set (9600 baud, 8 data bits, no parity, one stop bit, no flow control before
    // any): a server's port has no block of its own to read back.
    int getControlBlock(DeviceControlBlock& block) override;
    // Over RFC 2217 every field goes to the server and each answer must match; a server that
    // answers otherwise (or not at all) leaves a line whose settings nobody knows, so the
    // connection ends and the line counts as gone. Over raw TCP the block is accepted and kept.
    int setControlBlock(const DeviceControlBlock& block) override;
    // Discards the input already here; over RFC 2217 the server purges its own buffers too.
    int purge(unsigned flags) override;
    ByteResult readByte(std::uint8_t& byte, const Deadline& deadline) override;
    ByteResult writeByte(std::uint8_t byte, const Deadline& deadline) override;
    int goneWhileIdle() override;

private:
    // One setting sent and the answer it waits for.
    struct Expected {
        std::uint8_t command;
        std::vector<std::uint8_t> value;
        bool awaited;  // false where a port may lack what was asked and not answer (the RTS line)
        bool answered = false;
        bool matched = false;
    };

    static void onTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void answerArrived(const std::uint8_t* data, std::size_t size);

    bool rfc2217() const { return m_address.protocol == NetworkAddress::Protocol::Rfc2217; }
    int connectWithin(const Deadline& deadline);
    int negotiateWithin(const Deadline& deadline);
    int sendSettings(const DeviceControlBlock& block, const Deadline& deadline);
    void sendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value);
    // Puts wire bytes on the socket until none are left or the deadline passes.
    void flushWithin(const Deadline& deadline);
    // Waits for bytes from the server (and room for pending output), at most until the deadline;
    // false when the deadline passed with nothing new.
    bool receiveWithin(const Deadline& deadline);
    void lose(int error);
    void closeSocket();

    std::mutex m_lock;
    NetworkAddress m_address;
    int m_fd = -1;
    telnet_t* m_telnet = nullptr;
    std::deque<std::uint8_t> m_input;  // data from the server not yet read
    std::string m_output;              // wire bytes not yet on the socket
    int m_goneError = 0;               // why the connection ended; 0 while it lasts
    int m_protocolError = 0;           // a Telnet fault seen while parsing
    int m_comPort = 0;                 // 1 once the server agreed to COM-PORT, -1 when it refused
    std::vector<Expected> m_expected;
    DeviceControlBlock m_block;
};
