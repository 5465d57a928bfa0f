#pragma once
// Why a call of the system failed: the error number the system gave and what it was about (the
// device or the path). The stand-ins keep the last one, so a front end can say more than the
// system's fixed message.

#include <string>

struct FailureReason {
    int errorNumber = 0;  // the system's error number; 0 when nothing failed
    std::string subject;  // the device or path concerned

    bool failed() const { return errorNumber != 0; }
    // "subject: the system's text for the error", or empty when nothing failed.
    std::string describe() const;
};

// The reason for `errorNumber` about `subject`.
FailureReason failureOf(int errorNumber, std::string subject);
