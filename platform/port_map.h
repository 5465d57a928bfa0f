#pragma once
// Where a port number's device lives. The folder "ports" beside the settings file may hold an
// entry "COMn", a symbolic link to any device (/dev/ttyUSB0, /dev/serial/by-id/...). Without
// one, COMn is /dev/ttyS<n-1> (under the system root, see platform/serial_devices.h). An entry may
// name a port on the network instead: a link whose text is "rfc2217://HOST:PORT" or
// "tcp://HOST:PORT". Texts keep showing "COMn".

#include <string>

#include "platform/failure_reason.h"

// "COM" followed by the number, as every text shows it.
std::string portName(int portNumber);
// The device path to open for the port, or the network port its entry names.
std::string portDevicePath(int portNumber);
// The port's map entry, whether or not it exists.
std::string portMapEntry(int portNumber);
// True when the port map holds an entry for the port (a dangling one included).
bool portIsMapped(int portNumber);
// The device the port stands for as the operator knows it: the target of its map entry, or the
// fallback device.
std::string portDeviceShown(int portNumber);

// Makes (or replaces) the port's entry, a symbolic link to `device`; the settings folder is made
// when missing. On failure returns false with the reason in `failure`.
bool writePortMapEntry(int portNumber, const std::string& device, FailureReason& failure);
// Removes the port's entry, so that the fallback serves again. False with the reason when an
// entry stays; removing an entry that is not there succeeds.
bool removePortMapEntry(int portNumber, FailureReason& failure);
