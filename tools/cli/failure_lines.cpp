/*
 * Composes the one-line message for a port that did not open, either returned as a string or
 * printed to standard error.
 */
#include "tools/cli/failure_lines.h"

#include <cstdio>

#include "platform/serial_devices.h"

std::string portFailureLine(const std::string& name, const std::string& shownDevice,
                            const FailureReason& failure) {
    std::string line = name;
    // A port given by its device path would otherwise show the same path twice.
    if (!shownDevice.empty() && shownDevice != name) {
        line += " (" + shownDevice + ")";
    }
    if (!failure.failed()) {
        return line + ": the port could not be set up";
    }
    return line + ": " + failureExplanation(failure);
}

void printPortFailure(const std::string& name, const std::string& shownDevice,
                      const FailureReason& failure) {
    std::fprintf(stderr, "%s\n", portFailureLine(name, shownDevice, failure).c_str());
}
