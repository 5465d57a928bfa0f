#pragma once
// The English line that follows the system's own text where that text does not say why:
//   COM3 (/dev/ttyUSB0): permission denied; the device belongs to group dialout, ...

#include <string>

#include "platform/failure_reason.h"

// The line for a port that could not be opened or set up: `name` (COMn or the device path), the
// device it stands for when that is another name (or empty), and why.
std::string portFailureLine(const std::string& name, const std::string& shownDevice,
                            const FailureReason& failure);
// Writes it to standard error.
void printPortFailure(const std::string& name, const std::string& shownDevice,
                      const FailureReason& failure);
