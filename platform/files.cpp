/*
 * Wraps single POSIX calls on paths, reducing each result to a bool or an optional size.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

bool fileExists(const std::string& path) {
    // stat() follows links, so a link whose target is missing counts as absent.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool deleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool createDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st {};
    // A directory's st_size is no length of content, so it yields nothing.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_size);
}
