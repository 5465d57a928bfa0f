#include "platform/buffered_file.h"

bool BufferedFileReader::open(const std::string& path, posix_file::Mode mode) {
    close();
    m_fd = posix_file::open(path, mode);
    return m_fd >= 0;
}

int BufferedFileReader::peek() {
    if (m_pos == m_len) {
        if (m_fd < 0 || m_ended) {
            return kEnd;
        }
        ssize_t n = posix_file::read(m_fd, m_buffer, kBufferSize);
        if (n <= 0) {
            // Nothing more is read after the end or an error: a failing device is asked once.
            m_readError = n < 0;
            m_ended = true;
            return kEnd;
        }
        m_pos = 0;
        m_len = static_cast<std::size_t>(n);
    }
    return m_buffer[m_pos];
}

int BufferedFileReader::get() {
    int byte = peek();
    if (byte != kEnd) {
        ++m_pos;
    }
    return byte;
}

bool BufferedFileReader::close() {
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

bool BufferedFileWriter::open(const std::string& path) {
    close();
    m_fd = posix_file::open(path, posix_file::Mode::WriteTruncate);
    return m_fd >= 0;
}

void BufferedFileWriter::flush() {
    if (m_len > 0 && m_fd >= 0 && !posix_file::writeAll(m_fd, m_buffer, m_len)) {
        m_writeError = true;
    }
    m_len = 0;
}

bool BufferedFileWriter::close() {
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
