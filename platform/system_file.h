#pragma once
// The system's own file calls under the buffered streams; each system has its backend (on Linux,
// platform/linux/posix_file.cpp). Only what cannot keep a reader or a writer waiting opens: a
// directory, a FIFO, a socket or a terminal is refused, and no read or write waits for a device.

#include <cstddef>
#include <cstdint>
#include <string>

namespace system_file {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Mode { ReadExisting, ReadOrCreate, WriteTruncate };

// Every call returns 0, or the system's error number of its failure.

// Opens `path`; `handle` is kNoHandle after a failure.
int open(const std::string& path, Mode mode, Handle& handle);
// Reads up to `size` bytes; `got` is 0 at the end of the file.
int read(Handle handle, unsigned char* buffer, std::size_t size, std::size_t& got);
// Writes all `size` bytes; a full device is a failure.
int writeAll(Handle handle, const unsigned char* buffer, std::size_t size);
// Releases the handle, also when the system reports an error.
int close(Handle handle);

// Appends `text` to `path` (made, owner-only, when missing) in one write, so that the lines of two
// programs appending at once never mix. A short write (a full disk) is a failure: nothing retries
// half of it.
int appendWhole(const std::string& path, const std::string& text);

}  // namespace system_file
