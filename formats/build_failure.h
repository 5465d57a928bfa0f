#pragma once
// Why a package or an image could not be built whole: the failure the stream of that file kept.
// The send commands show their fixed message; a front end can add this reason.

#include <cerrno>
#include <string>

#include "platform/failure_reason.h"

// Keeps the first failure in `why` (when given): the stream's own reason, or an I/O error about
// `path` when the stream kept none.
inline void noteBuildFailure(FailureReason* why, const FailureReason& streamFailure,
                             const std::string& path) {
    if (why != nullptr && !why->failed()) {
        *why = streamFailure.failed() ? streamFailure : failureOf(EIO, path);
    }
}
