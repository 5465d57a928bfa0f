#pragma once
// File helpers the transfers need: existence, delete, make a folder, size. Each helper but the
// two questions (fileExists, isDirectory) keeps the reason of its failure for the calling
// thread, as lastFileFailure().

#include <cstdint>
#include <optional>
#include <string>

#include "platform/failure_reason.h"

// True when anything of that name exists, a directory included.
bool fileExists(const std::string& path);
// True when `path` is a directory.
bool isDirectory(const std::string& path);
// True when `path` is a regular file (a link is followed): one whose reading has an end.
bool isRegularFile(const std::string& path);
// Deletes a file (not a directory). Returns false when nothing was deleted.
bool deleteFile(const std::string& path);
// Makes one directory. Returns false when it could not be made (an existing one included).
bool createDirectory(const std::string& path);
// Makes `path` and every folder above it that is missing, each open to its owner only. True when
// a directory stands at `path` afterwards.
bool createPrivateFolders(const std::string& path);
// The size of a file in bytes, or nothing when it cannot be queried.
std::optional<std::int64_t> fileSize(const std::string& path);

// Why the calling thread's last deleteFile, createDirectory, createPrivateFolders or fileSize
// failed: empty when it succeeded.
FailureReason lastFileFailure();
