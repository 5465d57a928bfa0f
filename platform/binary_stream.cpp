/*
 * Moves single bytes through a buffer in each stream, so the system is called when the buffer runs
 * empty or full rather than for every byte. Errors met on the way are only noted in a flag;
 * close() reports them and resets the stream, which open() relies on to start afresh.
 */
#include "platform/binary_stream.h"

#include "platform/posix_file.h"

BinaryInputStream::~BinaryInputStream() { close(); }

bool BinaryInputStream::open(const std::string& path) {
    close();
    m_fd = posix_file::open(path, posix_file::Mode::ReadExisting);
    return m_fd >= 0;
}

int BinaryInputStream::get() {
    if (m_pos == m_len) {
        if (m_fd < 0 || m_ended) {
            return kEndOfBytes;
        }
        ssize_t n = posix_file::read(m_fd, m_buffer, kBufferSize);
        if (n <= 0) {
            // An error and a plain end both give kEndOfBytes; this flag lets close() tell them
            // apart.
            m_readError = n < 0;
            m_ended = true;
            return kEndOfBytes;
        }
        m_pos = 0;
        m_len = static_cast<std::size_t>(n);
    }
    return m_buffer[m_pos++];
}

bool BinaryInputStream::close() {
    bool ok = !m_readError;
    if (m_fd >= 0) {
        posix_file::close(m_fd);
    }
    m_fd = -1;
    m_readError = false;
    m_ended = false;
    m_pos = 0;
    m_len = 0;
    return ok;
}

BinaryOutputStream::~BinaryOutputStream() { close(); }

bool BinaryOutputStream::open(const std::string& path) {
    close();
    m_fd = posix_file::open(path, posix_file::Mode::WriteTruncate);
    return m_fd >= 0;
}

void BinaryOutputStream::flush() {
    if (m_len > 0 && m_fd >= 0 && !posix_file::writeAll(m_fd, m_buffer, m_len)) {
        m_writeError = true;
    }
    // Emptied even after a failed write, so put() has room again; the loss shows in m_writeError.
    m_len = 0;
}

void BinaryOutputStream::put(std::uint8_t byte) {
    if (m_fd < 0) {
        return;
    }
    if (m_len == kBufferSize) {
        flush();
    }
    m_buffer[m_len++] = byte;
}

bool BinaryOutputStream::close() {
    if (m_fd >= 0) {
        flush();
        if (!posix_file::close(m_fd)) {
            m_writeError = true;
        }
    }
    bool ok = !m_writeError;
    m_fd = -1;
    m_len = 0;
    m_writeError = false;
    return ok;
}
