#pragma once
// The commands beyond one transfer: listen, verify, history and selftest.

#include "tools/cli/arguments.h"

void addListenCommand(CommandSetup& setup);
void addVerifyCommand(CommandSetup& setup);
void addHistoryCommand(CommandSetup& setup);
void addSelftestCommand(CommandSetup& setup);
