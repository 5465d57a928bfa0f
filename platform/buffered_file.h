#pragma once
// A file read or written through a buffer, with no system call per byte. The text and binary
// streams are built on these; they add only their own rules for what a byte becomes. Each keeps
// the reason of its first failure since the open, for a front end that wants to say more than
// its fixed message.

#include <cstddef>
#include <string>

#include "platform/end_of_stream.h"
#include "platform/failure_reason.h"
#include "platform/non_copyable.h"
#include "platform/system_file.h"

class BufferedFileReader : private NonCopyable {
public:
    BufferedFileReader() = default;
    ~BufferedFileReader() { close(); }

    // A failed open leaves the reader closed and clear, with only lastError() set.
    bool open(const std::string& path, system_file::Mode mode);
    bool isOpen() const { return m_handle != system_file::kNoHandle; }
    // The next byte (0..255) without taking it, or kEndOfStream at the end of the file or after a
    // read error.
    int peek();
    int get();
    bool readFailed() const { return m_readError; }
    // Why the open or a read failed; kept through close() and cleared by the next open.
    const FailureReason& lastError() const { return m_lastError; }
    // Closes and clears every flag; false when a read error had happened.
    bool close();

private:
    system_file::Handle m_handle = system_file::kNoHandle;
    std::string m_path;
    FailureReason m_lastError;
    bool m_readError = false;
    bool m_ended = false;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};

class BufferedFileWriter : private NonCopyable {
public:
    BufferedFileWriter() = default;
    ~BufferedFileWriter() { close(); }

    // Creates or truncates. A failed open leaves the writer closed and clear, with only
    // lastError() set.
    bool open(const std::string& path);
    bool isOpen() const { return m_handle != system_file::kNoHandle; }
    void put(unsigned char byte) {
        if (m_len == kBufferSize) {
            flush();
        }
        if (isOpen()) {
            m_buffer[m_len++] = byte;
        }
    }
    bool writeFailed() const { return m_writeError; }
    // Why the open, a write or the close failed (the first failure since the open); kept through
    // close() and cleared by the next open.
    const FailureReason& lastError() const { return m_lastError; }
    // Writes out the buffer and closes. False when anything written since the open may be missing
    // on disk (a write, flush or close error). Clears every flag.
    bool close();

private:
    void flush();
    void fail(int errorNumber);

    system_file::Handle m_handle = system_file::kNoHandle;
    std::string m_path;
    FailureReason m_lastError;
    bool m_writeError = false;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};
