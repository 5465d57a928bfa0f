#include "serial/port_commands.h"

#include <cstddef>

#include "platform/window_interface.h"
#include "serial/line_settings.h"

namespace {

constexpr std::size_t kLadderSize = sizeof kBaudLadder / sizeof kBaudLadder[0];

void reopenSaveShow() {
    OpenPort();
    SaveSettings();
    ShowLineSettings();
}

// Steps the rate by `direction` rungs; false at the end of the ladder or off it.
bool stepRate(int direction) {
    for (std::size_t i = 0; i < kLadderSize; ++i) {
        if (kBaudLadder[i] == g_baudRate) {
            std::size_t next = i + static_cast<std::size_t>(direction);
            if (next >= kLadderSize) {
                return false;
            }
            g_baudRate = kBaudLadder[next];
            return true;
        }
    }
    return false;
}

void reconfigure() {
    DeviceControlBlock block;
    if (g_hComm.getControlBlock(block)) {
        ApplyLineSettings(block);
        SaveSettings();
        ShowLineSettings();
    } else {
        g_portValid = 'N';
        g_mainDlg->MessageBox("当前通讯口有误", MessageButtons::Ok);
    }
}

}  // namespace

void PortUp() {
    if (g_portNumber >= 24 || g_portNumber < 0) {
        g_portNumber = 1;
    } else {
        ++g_portNumber;
    }
    reopenSaveShow();
}

void PortDown() {
    if (g_portNumber <= 1) {
        g_portNumber = 24;
    } else if (g_portNumber > 24) {
        g_portNumber = 1;
    } else {
        --g_portNumber;
    }
    reopenSaveShow();
}

void RateUp() {
    if (stepRate(+1)) {
        reconfigure();
    }
}

void RateDown() {
    if (stepRate(-1)) {
        reconfigure();
    }
}
