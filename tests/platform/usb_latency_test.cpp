/*
 * Builds an imitation of the sysfs device tree in a temporary folder and asks usbLatencyTimer for
 * the timer of devices named directly or through symbolic links. The tree's root is passed as
 * second argument, so the answers come from the files written here and not from the adapters of
 * the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/usb_latency.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

TEST(UsbLatencyTimer, ReadsTheAdapterBehindTheDeviceOrItsLinks) {
    TempFolder root("quilan-sysfs");
    const std::string sys = root / "sys";
    const std::string devices = sys + "/bus/usb-serial/devices/";
    fs::create_directories(devices + "ttyUSB0");
    fs::create_directories(devices + "ttyUSB1");
    fs::create_directories(devices + "ttyUSB2");
    fs::create_directories(devices + "ttyUSB3");
    writeBytes(devices + "ttyUSB0/latency_timer", "16\n");
    writeBytes(devices + "ttyUSB1/latency_timer", "1\n");
    writeBytes(devices + "ttyUSB2/latency_timer", "fast\n");
    // ttyUSB3: an adapter without a timer.

    // A port map's entry and a by-id link, two links deep, to a node that need not exist here.
    fs::create_directories(root / "by-id");
    fs::create_symlink("/dev/ttyUSB0", root / "by-id/usb-adapter-if00-port0");
    // This target is relative, so it has to be resolved against the folder that holds COM1: COM1
    // leads to by-id/usb-adapter-if00-port0, that to /dev/ttyUSB0, and the timer file of ttyUSB0
    // says 16.
    fs::create_symlink("by-id/usb-adapter-if00-port0", root / "COM1");

    struct Case {
        const char* name;
        std::string device;
        std::optional<int> timer;
    } cases[] = {
        {"the default timer", "/dev/ttyUSB0", 16},
        {"a lowered timer", "/dev/ttyUSB1", 1},
        {"through a by-id link", root / "by-id/usb-adapter-if00-port0", 16},
        {"through a port-map entry", root / "COM1", 16},
        {"an unreadable timer", "/dev/ttyUSB2", std::nullopt},
        {"an adapter without a timer", "/dev/ttyUSB3", std::nullopt},
        {"a device that is no USB adapter", "/dev/ttyS0", std::nullopt},
        {"no device", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usbLatencyTimer(c.device, sys), c.timer);
    }
}
