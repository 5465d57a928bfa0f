#include "platform/port_map.h"

#include <sys/stat.h>

#include "platform/settings_location.h"

std::string portName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

std::string portDevicePath(int portNumber) {
    std::string entry = portMapFolder() + portName(portNumber);
    struct stat st {};
    // The entry counts even when its target is gone: the open then fails and the port shows as
    // invalid, instead of falling back to a device the operator never chose.
    if (::lstat(entry.c_str(), &st) == 0) {
        return entry;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}
