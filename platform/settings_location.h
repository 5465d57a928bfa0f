#pragma once
// The settings file lives in $XDG_CONFIG_HOME/quilan/ (default ~/.config/quilan/), with the port
// map folder "ports" beside it. The lookups only compute names; the folder is made by whoever
// writes into it.

#include <string>

// The settings folder; it ends with '/'.
std::string settingsFolder();
// The full name of the settings file "Quilan.ini".
std::string settingsFilePath();
// The port map folder, "ports" in the settings folder.
std::string portMapFolder();
// The folder of what the program keeps that is not configuration (the transfer history):
// $XDG_STATE_HOME/quilan/ (default ~/.local/state/quilan/); it ends with '/'.
std::string stateFolder();
// Makes the settings folder, and any folder above it, when missing (owner-only permissions). True
// when it stands afterwards; a failure is kept as lastFileFailure().
bool makeSettingsFolder();
