/*
 * Reads and writes files through a buffer and keeps the reason of a failure with the path it
 * concerns. On the reading side peek() does the refilling and get() merely steps past what it
 * returned; on the writing side close() flushes what is left, and errors go through fail(). Both
 * close() methods return the verdict and clear the flags, but leave m_lastError alone.
 */
#include "platform/buffered_file.h"

bool BufferedFileReader::open(const std::string& path, system_file::Mode mode) {
    close();
    // close() keeps the old reason, so it has to be cleared here.
    m_lastError = {};
    if (const int error = system_file::open(path, mode, m_handle); error != 0) {
        m_lastError = failureOf(error, path);
        return false;
    }
    m_path = path;
    return true;
}

int BufferedFileReader::peek() {
    // Equal positions mean nothing is left in the buffer: both are 0 after open(), and both are 5
    // once five bytes read were taken.
    if (m_pos == m_len) {
        if (!isOpen() || m_ended) {
            return kEndOfStream;
        }
        std::size_t got = 0;
        const int error = system_file::read(m_handle, m_buffer, kBufferSize, got);
        if (error != 0 || got == 0) {
            // Nothing more is read after the end or an error: a failing device is asked once.
            if (error != 0) {
                m_readError = true;
                m_lastError = failureOf(error, m_path);
            }
            m_ended = true;
            return kEndOfStream;
        }
        m_pos = 0;
        m_len = got;
    }
    return m_buffer[m_pos];
}

int BufferedFileReader::get() {
    int byte = peek();
    if (byte != kEndOfStream) {
        ++m_pos;
    }
    return byte;
}

bool BufferedFileReader::close() {
    bool ok = !m_readError;
    if (isOpen()) {
        // What was read is what the file held: an error closing a file only read changes nothing.
        system_file::close(m_handle);
    }
    m_handle = system_file::kNoHandle;
    m_path.clear();
    m_readError = false;
    m_ended = false;
    m_pos = 0;
    m_len = 0;
    return ok;
}

bool BufferedFileWriter::open(const std::string& path) {
    close();
    m_lastError = {};
    if (const int error = system_file::open(path, system_file::Mode::WriteTruncate, m_handle);
        error != 0) {
        m_lastError = failureOf(error, path);
        return false;
    }
    m_path = path;
    return true;
}

void BufferedFileWriter::fail(int errorNumber) {
    // The first failure says why; later ones follow from it.
    if (!m_writeError) {
        m_lastError = failureOf(errorNumber, m_path);
    }
    m_writeError = true;
}

void BufferedFileWriter::flush() {
    if (m_len > 0 && isOpen()) {
        if (const int error = system_file::writeAll(m_handle, m_buffer, m_len); error != 0) {
            fail(error);
        }
    }
    // Dropped even when the write failed, or put() would write past the full buffer.
    m_len = 0;
}

bool BufferedFileWriter::close() {
    if (isOpen()) {
        flush();
        // A failure here still needs m_path for its reason, so the path is cleared only
        // afterwards.
        if (const int error = system_file::close(m_handle); error != 0) {
            fail(error);
        }
    }
    bool ok = !m_writeError;
    m_handle = system_file::kNoHandle;
    m_path.clear();
    m_len = 0;
    m_writeError = false;
    return ok;
}
