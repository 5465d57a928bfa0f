#pragma once
// Text streams with the PC-side text-mode rules that every program, package, image and settings
// file goes through:
//   reading turns CR LF into LF, keeps a lone CR, and ends the file at the first Ctrl-Z;
//   writing stores every LF as CR LF and every other byte (CR included) unchanged.
// Opening for reading creates a missing file, empty; opening for writing creates or truncates.
// A directory never opens. Both streams are buffered: no system call per character.

#include <string>
#include <string_view>

#include "platform/buffered_file.h"
#include "platform/failure_reason.h"
#include "platform/non_copyable.h"

class TextInputStream : private NonCopyable {
public:
    TextInputStream() = default;

    // Opens `path` for reading, creating it empty when it is missing. A failed open leaves the
    // stream closed and clear, so it never colours a later open.
    bool open(const std::string& path);
    bool isOpen() const { return m_file.isOpen(); }

    // The next character (0..255) without taking it; kEndOfStream at the end, which sets eof().
    int peek();
    // Takes one character. At the end it fails, sets eof() and yields 0xFF in `c`.
    bool get(char& c);
    // Set only by a read that ran into the end of the stream (or into a read error).
    bool eof() const { return m_eof; }
    // A read error happened since the open; the stream then ends as at the end of the file.
    bool readFailed() const { return m_file.readFailed(); }
    // Why the open or a read failed; kept through close() and cleared by the next open.
    const FailureReason& lastError() const { return m_file.lastError(); }

    // Closes the stream and clears every flag. Returns false when a read error had happened.
    bool close();

private:
    int decodeNext();

    BufferedFileReader m_file;
    bool m_eof = false;
    bool m_ended = false;  // Ctrl-Z, end of file or error seen: nothing more is read
    int m_pending = kNoPending;
    static constexpr int kNoPending = -2;
};

class TextOutputStream : private NonCopyable {
public:
    TextOutputStream() = default;

    // Creates `path` or truncates it. A failed open leaves the stream closed and clear.
    bool open(const std::string& path);
    bool isOpen() const { return m_file.isOpen(); }

    // Writes one character; an LF goes to disk as CR LF.
    void put(char c);
    void write(std::string_view text);
    // A write error (a full disk, a failing device) happened since the open.
    bool writeFailed() const { return m_file.writeFailed(); }
    // Why the open, a write or the close failed (the first failure since the open); kept through
    // close() and cleared by the next open.
    const FailureReason& lastError() const { return m_file.lastError(); }

    // Writes out what is buffered and closes. Returns false when anything written since the open
    // may be missing on disk (a write, flush or close error). Clears every flag.
    bool close();

private:
    BufferedFileWriter m_file;
};
