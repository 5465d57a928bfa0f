#pragma once
// The commands that run on the line or reach the dialog, as the command line calls them.

#include <string>

#include "tools/cli/arguments.h"
#include "transfer/transfer_kinds.h"

// Runs one transfer of `kind` with `operand` (FILE or FOLDER) on the chosen line; the exit status.
int runTransferCommand(const TransferKind& kind, const std::string& operand,
                       const LineChoice& line);
// Hands a command number to the running dialog, as its own buttons would; the exit status.
int postToDialog(int number);
