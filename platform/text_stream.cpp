#include "platform/text_stream.h"

#include "platform/posix_file.h"

namespace {
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kCtrlZ = 0x1A;
}  // namespace

TextInputStream::~TextInputStream() { close(); }

bool TextInputStream::open(const std::string& path) {
    close();
    m_fd = posix_file::open(path, posix_file::Mode::ReadOrCreate);
    return m_fd >= 0;
}

bool TextInputStream::close() {
    bool ok = !m_readError;
    if (m_fd >= 0) {
        posix_file::close(m_fd);
    }
    m_fd = -1;
    m_eof = false;
    m_readError = false;
    m_ended = false;
    m_pending = kNoPending;
    m_pos = 0;
    m_len = 0;
    return ok;
}

int TextInputStream::rawPeek() {
    if (m_pos == m_len) {
        if (m_fd < 0) {
            return kEndOfStream;
        }
        ssize_t n = posix_file::read(m_fd, m_buffer, kBufferSize);
        if (n < 0) {
            m_readError = true;
        }
        if (n <= 0) {
            return kEndOfStream;
        }
        m_pos = 0;
        m_len = static_cast<std::size_t>(n);
    }
    return m_buffer[m_pos];
}

int TextInputStream::rawGet() {
    int c = rawPeek();
    if (c != kEndOfStream) {
        ++m_pos;
    }
    return c;
}

int TextInputStream::decodeNext() {
    if (m_ended) {
        return kEndOfStream;
    }
    int c = rawGet();
    if (c == kEndOfStream || c == kCtrlZ) {
        m_ended = true;
        return kEndOfStream;
    }
    if (c == kCarriageReturn && rawPeek() == kLineFeed) {
        rawGet();
        return kLineFeed;
    }
    return c;
}

int TextInputStream::peek() {
    if (m_pending == kNoPending) {
        m_pending = decodeNext();
    }
    if (m_pending == kEndOfStream) {
        m_eof = true;
    }
    return m_pending;
}

bool TextInputStream::get(char& c) {
    int next = peek();
    if (next == kEndOfStream) {
        c = static_cast<char>(0xFF);
        return false;
    }
    m_pending = kNoPending;
    c = static_cast<char>(next);
    return true;
}

TextOutputStream::~TextOutputStream() { close(); }

bool TextOutputStream::open(const std::string& path) {
    close();
    m_fd = posix_file::open(path, posix_file::Mode::WriteTruncate);
    return m_fd >= 0;
}

void TextOutputStream::flush() {
    if (m_len > 0 && m_fd >= 0 && !posix_file::writeAll(m_fd, m_buffer, m_len)) {
        m_writeError = true;
    }
    m_len = 0;
}

void TextOutputStream::put(char c) {
    if (m_fd < 0) {
        return;
    }
    // Room for a CR LF pair keeps the pair in one buffer.
    if (m_len + 2 > kBufferSize) {
        flush();
    }
    if (c == '\n') {
        m_buffer[m_len++] = kCarriageReturn;
    }
    m_buffer[m_len++] = static_cast<unsigned char>(c);
}

void TextOutputStream::write(std::string_view text) {
    for (char c : text) {
        put(c);
    }
}

bool TextOutputStream::close() {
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
