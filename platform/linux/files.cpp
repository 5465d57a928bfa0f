#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Per thread, as the system's own error number is: a worker's failure never shows as the
// interface thread's.
thread_local FailureReason t_lastFailure;

// Records the outcome of a helper: `succeeded`, or a failure with the error number in errno.
bool record(bool succeeded, const std::string& path) {
    const int error = errno;
    t_lastFailure = succeeded ? FailureReason{} : failureOf(error, path);
    return succeeded;
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFile(const std::string& path) {
    return record(::unlink(path.c_str()) == 0, path);
}

bool createDirectory(const std::string& path) {
    return record(::mkdir(path.c_str(), 0777) == 0, path);
}

bool createPrivateFolders(const std::string& path) {
    // Each level in turn, the last one included; a level that stands already is fine.
    const std::string whole = path.ends_with('/') ? path : path + '/';
    for (std::size_t slash = whole.find('/', 1); slash != std::string::npos;
         slash = whole.find('/', slash + 1)) {
        const std::string level = whole.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return record(false, level);
        }
    }
    if (!isDirectory(path)) {
        errno = ENOTDIR;
        return record(false, path);
    }
    return record(true, path);
}

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        record(false, path);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        record(false, path);
        return std::nullopt;
    }
    record(true, path);
    return static_cast<std::int64_t>(st.st_size);
}

FailureReason lastFileFailure() {
    return t_lastFailure;
}
