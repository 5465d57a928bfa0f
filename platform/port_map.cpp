#include "platform/port_map.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/network_address.h"
#include "platform/serial_devices.h"
#include "platform/settings_location.h"

namespace fs = std::filesystem;

std::string portName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

std::string portMapEntry(int portNumber) {
    return portMapFolder() + portName(portNumber);
}

bool portIsMapped(int portNumber) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(portMapEntry(portNumber), ignored));
}

std::string portDevicePath(int portNumber) {
    // The entry counts even when its target is gone: the open then fails and the port shows as
    // invalid, instead of falling back to a device the operator never chose.
    if (portIsMapped(portNumber)) {
        const std::string entry = portMapEntry(portNumber);
        // A port on the network is named by the link's text, which no file system resolves.
        std::error_code ignored;
        if (fs::is_symlink(fs::symlink_status(entry, ignored))) {
            const std::string target = fs::read_symlink(entry, ignored).string();
            if (isNetworkDevice(target)) {
                return target;
            }
        }
        return entry;
    }
    return systemPath("/dev/ttyS" + std::to_string(portNumber - 1));
}

std::string portDeviceShown(int portNumber) {
    const std::string path = portDevicePath(portNumber);
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error || !portIsMapped(portNumber) ? path : target.string();
}

bool writePortMapEntry(int portNumber, const std::string& device, FailureReason& failure) {
    if (!makeSettingsFolder()) {
        failure = lastFileFailure();
        return false;
    }
    std::error_code error;
    fs::create_directory(portMapFolder(), error);
    if (error) {
        failure = failureOf(error.value(), portMapFolder());
        return false;
    }
    // Made beside the entry and renamed over it, so that an old entry is replaced in one step
    // and never missing in between.
    const std::string entry = portMapEntry(portNumber);
    const std::string fresh = entry + ".new";
    fs::remove(fresh, error);
    fs::create_symlink(device, fresh, error);
    if (!error) {
        fs::rename(fresh, entry, error);
    }
    if (error) {
        failure = failureOf(error.value(), entry);
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return false;
    }
    return true;
}

bool removePortMapEntry(int portNumber, FailureReason& failure) {
    std::error_code error;
    fs::remove(portMapEntry(portNumber), error);
    if (error) {
        failure = failureOf(error.value(), portMapEntry(portNumber));
        return false;
    }
    return true;
}
