/*
 * Translates between CR LF files and LF text, one character at a time, on top of the buffered file
 * classes. Reading goes from get through peek to decodeNext, with one decoded character held in
 * m_pending until get takes it.
 */
#include "platform/text_stream.h"

namespace {
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kCtrlZ = 0x1A;
}  // namespace

bool TextInputStream::open(const std::string& path) {
    close();
    return m_file.open(path, system_file::Mode::ReadOrCreate);
}

bool TextInputStream::close() {
    m_eof = false;
    m_ended = false;
    m_pending = kNoPending;
    return m_file.close();
}

int TextInputStream::decodeNext() {
    // Bytes may follow a Ctrl-Z in the file, so the end has to be remembered.
    if (m_ended) {
        return kEndOfStream;
    }
    int c = m_file.get();
    if (c == kEndOfStream || c == kCtrlZ) {
        m_ended = true;
        return kEndOfStream;
    }
    // Only a CR directly before an LF is dropped: CR CR LF reads as CR, LF.
    if (c == kCarriageReturn && m_file.peek() == kLineFeed) {
        m_file.get();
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
    // The end marker stays pending, so later calls fail too.
    if (next == kEndOfStream) {
        c = static_cast<char>(0xFF);
        return false;
    }
    m_pending = kNoPending;
    c = static_cast<char>(next);
    return true;
}

bool TextOutputStream::open(const std::string& path) {
    return m_file.open(path);
}

// No look back at the previous character: CR LF given here is stored as CR CR LF.
void TextOutputStream::put(char c) {
    if (c == '\n') {
        m_file.put(kCarriageReturn);
    }
    m_file.put(static_cast<unsigned char>(c));
}

void TextOutputStream::write(std::string_view text) {
    for (char c : text) {
        put(c);
    }
}

bool TextOutputStream::close() {
    return m_file.close();
}
