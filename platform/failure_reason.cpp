/*
 * Pairs a system error number with its subject and turns both into one message.
 */
#include "platform/failure_reason.h"

#include <cstring>

std::string FailureReason::describe() const {
    if (!failed()) {
        return {};
    }
    return subject + ": " + std::strerror(errorNumber);
}

FailureReason failureOf(int errorNumber, std::string subject) {
    return FailureReason{errorNumber, std::move(subject)};
}
