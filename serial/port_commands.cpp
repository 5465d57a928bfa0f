#include "serial/port_commands.h"

#include <cstddef>
#include <iterator>

#include "platform/window_interface.h"
#include "serial/line_settings.h"

namespace {

constexpr std::size_t kLadderSize = std::size(kBaudLadder);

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

// A port that is not valid (its line lost, or never usable) has no handle worth asking: it is
// opened again at the stepped rate, so that a re-plugged adapter serves at once.
bool reconfigured() {
    if (g_portValid != 'Y') {
        return ReopenPortQuietly();
    }
    DeviceControlBlock block;
    if (!g_hComm.getControlBlock(block)) {
        return false;
    }
    ApplyLineSettings(block);
    return true;
}

void reconfigure() {
    if (reconfigured()) {
        SaveSettings();
        ShowLineSettings();
    } else {
        g_portValid = 'N';
        g_mainDlg->MessageBox("当前通讯口有误", MessageButtons::Ok);
    }
}

}  // namespace

void PortUp() {
    if (g_portNumber >= kLastPort || g_portNumber < 0) {
        g_portNumber = kFirstPort;
    } else {
        ++g_portNumber;
    }
    reopenSaveShow();
}

void PortDown() {
    if (g_portNumber <= kFirstPort) {
        g_portNumber = kLastPort;
    } else if (g_portNumber > kLastPort) {
        g_portNumber = kFirstPort;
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
