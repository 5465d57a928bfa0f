#pragma once
// Where a port number's device lives. The folder "ports" beside the settings file may hold an
// entry "COMn", a symbolic link to any device (/dev/ttyUSB0, /dev/serial/by-id/...). Without
// one, COMn is /dev/ttyS<n-1>. An entry may name a port on the network instead: a link whose
// text is "rfc2217://HOST:PORT" or "tcp://HOST:PORT". Texts keep showing "COMn".

#include <string>

// "COM" followed by the number, as every text shows it.
std::string portName(int portNumber);
// The device path to open for the port, or the network port its entry names.
std::string portDevicePath(int portNumber);
