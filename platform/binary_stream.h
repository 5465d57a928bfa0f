#pragma once
// Raw byte files (the PLC files and the system-software file): bytes pass unchanged.
// Opened for reading they must exist; opened for writing they are created or truncated.
// A directory never opens. Buffered like the text streams.

#include <cstdint>
#include <string>

#include "platform/buffered_file.h"
#include "platform/failure_reason.h"
#include "platform/non_copyable.h"

class BinaryInputStream : private NonCopyable {
public:
    BinaryInputStream() = default;

    bool open(const std::string& path) {
        return m_file.open(path, system_file::Mode::ReadExisting);
    }
    bool isOpen() const { return m_file.isOpen(); }
    // The next byte (0..255), or kEndOfStream at the end of the file or after a read error.
    int get() { return m_file.get(); }
    bool readFailed() const { return m_file.readFailed(); }
    // Why the open or a read failed; kept through close() and cleared by the next open.
    const FailureReason& lastError() const { return m_file.lastError(); }
    // Returns false when a read error had happened. Clears every flag.
    bool close() { return m_file.close(); }

private:
    BufferedFileReader m_file;
};

class BinaryOutputStream : private NonCopyable {
public:
    BinaryOutputStream() = default;

    bool open(const std::string& path) { return m_file.open(path); }
    bool isOpen() const { return m_file.isOpen(); }
    void put(std::uint8_t byte) { m_file.put(byte); }
    bool writeFailed() const { return m_file.writeFailed(); }
    // Why the open, a write or the close failed (the first failure since the open); kept through
    // close() and cleared by the next open.
    const FailureReason& lastError() const { return m_file.lastError(); }
    // Returns false when anything written may be missing on disk. Clears every flag.
    bool close() { return m_file.close(); }

private:
    BufferedFileWriter m_file;
};
