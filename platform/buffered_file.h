#pragma once
// A file read or written through a buffer, with no system call per byte. The text and binary
// streams are built on these; they add only their own rules for what a byte becomes.

#include <cstddef>
#include <string>

#include "platform/posix_file.h"

class BufferedFileReader {
public:
    BufferedFileReader() = default;
    ~BufferedFileReader() { close(); }
    BufferedFileReader(const BufferedFileReader&) = delete;
    BufferedFileReader& operator=(const BufferedFileReader&) = delete;

    // A failed open leaves the reader closed and clear.
    bool open(const std::string& path, posix_file::Mode mode);
    bool isOpen() const { return m_fd >= 0; }
    // The next byte (0..255) without taking it, or kEnd at the end of the file or after a read
    // error.
    int peek();
    int get();
    bool readFailed() const { return m_readError; }
    // Closes and clears every flag; false when a read error had happened.
    bool close();

    static constexpr int kEnd = -1;

private:
    int m_fd = -1;
    bool m_readError = false;
    bool m_ended = false;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};

class BufferedFileWriter {
public:
    BufferedFileWriter() = default;
    ~BufferedFileWriter() { close(); }
    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

    // Creates or truncates. A failed open leaves the writer closed and clear.
    bool open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    void put(unsigned char byte) {
        if (m_len == kBufferSize) {
            flush();
        }
        if (m_fd >= 0) {
            m_buffer[m_len++] = byte;
        }
    }
    bool writeFailed() const { return m_writeError; }
    // Writes out the buffer and closes. False when anything written since the open may be missing
    // on disk (a write, flush or close error). Clears every flag.
    bool close();

private:
    void flush();

    int m_fd = -1;
    bool m_writeError = false;
    std::size_t m_len = 0;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    unsigned char m_buffer[kBufferSize];
};
