#pragma once
// The settings file lives in $XDG_CONFIG_HOME/quilan/ (default ~/.config/quilan/), with the port
// map folder "ports" beside it.

#include <string>

// The settings folder, made when missing; it ends with '/'.
std::string settingsFolder();
// The full name of the settings file "Quilan.ini".
std::string settingsFilePath();
// The port map folder, "ports" in the settings folder (not made).
std::string portMapFolder();
