#pragma once
// The commands that find and map the serial devices: ports, map and unmap.

#include "tools/cli/arguments.h"

void addPortsCommand(CommandSetup& setup);
void addMapCommands(CommandSetup& setup);
