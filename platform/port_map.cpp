#include "platform/port_map.h"

#include <filesystem>

#include "platform/network_address.h"
#include "platform/settings_location.h"

std::string portName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

std::string portDevicePath(int portNumber) {
    std::string entry = portMapFolder() + portName(portNumber);
    std::error_code ignored;
    // The entry counts even when its target is gone: the open then fails and the port shows as
    // invalid, instead of falling back to a device the operator never chose.
    if (std::filesystem::exists(std::filesystem::symlink_status(entry, ignored))) {
        // A port on the network is named by the link's text, which no file system resolves.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(entry, ignored))) {
            const std::string target = std::filesystem::read_symlink(entry, ignored).string();
            if (isNetworkDevice(target)) {
                return target;
            }
        }
        return entry;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}
