#pragma once
// What the PC sent, written out for a test to compare: control bytes by name, data in quotes
// (bytes outside printable ASCII as \xNN), one space between items. For example:
//   SOH SOH SOH SOH "G01 X10" STX BS BS BS

#include <string>
#include <vector>

#include "tools/controller/controller_line.h"

std::string transcript(const std::vector<controller::ReceivedByte>& log);
// The data bytes alone, quoted the same way.
std::string escaped(const std::string& data);
// `count` control bytes of one name in a row, as a transcript writes them: "BS BS BS".
std::string runOf(const std::string& name, int count);
