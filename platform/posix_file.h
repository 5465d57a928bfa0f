#pragma once
// The POSIX calls under the text and binary streams, with EINTR retried and directories refused.

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace posix_file {

enum class Mode { ReadExisting, ReadOrCreate, WriteTruncate };

// Returns an open descriptor, or -1 (errno set; EISDIR for a directory).
int open(const std::string& path, Mode mode);
// Reads up to `size` bytes; 0 at the end, -1 on an error.
ssize_t read(int fd, unsigned char* buffer, std::size_t size);
// Writes all `size` bytes; false on any error, a full device included.
bool writeAll(int fd, const unsigned char* buffer, std::size_t size);
// Closes the descriptor; false when the close reported an error.
bool close(int fd);

}  // namespace posix_file
