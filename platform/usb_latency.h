#pragma once
// The latency timer of a USB serial adapter: how long the adapter may hold received bytes before
// it hands them to the computer. Every block of a transfer waits for one answer, so a timer of
// 16 ms costs most of a fast line; 1 ms is the least.

#include <optional>
#include <string>

// The timer in milliseconds of the adapter behind `devicePath` (a device node or a link to one,
// as the port map holds), read from `sysRoot`/bus/usb-serial/devices/NAME/latency_timer. Nothing
// for a device that is not a USB serial adapter with such a timer, or whose timer cannot be read.
std::optional<int> usbLatencyTimer(const std::string& devicePath,
                                   const std::string& sysRoot = "/sys");
