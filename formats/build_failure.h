#pragma once
// Why a package or an image could not be built whole: the system's error number of the call that
// just failed and the file it was about. The send commands show their fixed message; a front end
// can add this reason.

#include <cerrno>
#include <string>

#include "platform/failure_reason.h"

// Keeps the first failure in `why` (when given): errno of the call that has just failed, about
// `path`. A failure the system left no number for counts as an I/O error.
inline void noteBuildFailure(FailureReason* why, const std::string& path) {
    if (why != nullptr && !why->failed()) {
        *why = failureOf(errno != 0 ? errno : EIO, path);
    }
}
