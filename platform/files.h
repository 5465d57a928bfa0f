#pragma once
// File helpers the transfers need: existence, delete, make a folder, size.

#include <cstdint>
#include <optional>
#include <string>

// True when anything of that name exists, a directory included.
bool fileExists(const std::string& path);
// True when `path` is a directory.
bool isDirectory(const std::string& path);
// Deletes a file (not a directory). Returns false when nothing was deleted.
bool deleteFile(const std::string& path);
// Makes one directory. Returns false when it could not be made (an existing one included).
bool createDirectory(const std::string& path);
// The size of a file in bytes, or nothing when it cannot be queried.
std::optional<std::int64_t> fileSize(const std::string& path);
