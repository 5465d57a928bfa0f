#pragma once
// Raw byte files (the PLC files and the system-software file): bytes pass unchanged.
// Opened for reading they must exist; opened for writing they are created or truncated.
// A directory never opens. Buffered like the text streams.

#include <cstddef>
#include <cstdint>
#include <string>

class BinaryInputStream {
public:
    BinaryInputStream() = default;
    ~BinaryInputStream();
    BinaryInputStream(const BinaryInputStream&) = delete;
    BinaryInputStream& operator=(const BinaryInputStream&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // The next byte (0..255), or kEndOfBytes at the end of the file or after a read error.
    int get();
    bool readFailed() const { return m_readError; }
    // Returns false when a read error had happened. Clears every flag.
    bool close();

    static constexpr int kEndOfBytes = -1;

private:
    int m_fd = -1;
    bool m_readError = false;
    bool m_ended = false;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};

class BinaryOutputStream {
public:
    BinaryOutputStream() = default;
    ~BinaryOutputStream();
    BinaryOutputStream(const BinaryOutputStream&) = delete;
    BinaryOutputStream& operator=(const BinaryOutputStream&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    void put(std::uint8_t byte);
    bool writeFailed() const { return m_writeError; }
    // Returns false when anything written may be missing on disk. Clears every flag.
    bool close();

private:
    void flush();

    int m_fd = -1;
    bool m_writeError = false;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};
