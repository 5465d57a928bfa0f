#include "serial/line_settings.h"

#include <cstdio>

#include "platform/control_ids.h"
#include "platform/port_map.h"
#include "platform/settings_location.h"
#include "platform/text_stream.h"
#include "platform/window_interface.h"
#include "serial/settings_file.h"

std::int16_t g_portNumber = 1;
std::uint32_t g_baudRate = 9600;
char g_portValid = 'N';
SerialPort g_hComm;
std::string g_portName;
std::string g_portDevice;

namespace {

constexpr std::uint32_t kDefaultRate = 9600;
// The numbers stand at the start; a settings file full of something else is not read to its end.
constexpr std::size_t kSettingsReadLimit = 4096;

}  // namespace

bool isLadderRate(std::uint32_t rate) {
    for (std::uint32_t r : kBaudLadder) {
        if (r == rate) {
            return true;
        }
    }
    return false;
}

std::string ratesText(std::span<const std::uint32_t> rates) {
    std::string text;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            text += i + 1 == rates.size() ? " or " : ", ";
        }
        text += std::to_string(rates[i]);
    }
    return text;
}

void LoadSettings() {
    TextInputStream file;
    if (!file.open(settingsFilePath())) {
        g_portNumber = 1;
    } else {
        std::string text;
        char c;
        while (text.size() < kSettingsReadLimit && file.get(c)) {
            text += c;
        }
        file.close();
        std::size_t pos = 0;
        auto port = readCInteger(text, pos, INT16_MIN, INT16_MAX);
        if (!port) {
            g_portNumber = 0;
        } else {
            g_portNumber = static_cast<std::int16_t>(*port);
            auto rate = readCInteger(text, pos, 0, UINT32_MAX);
            g_baudRate = rate ? static_cast<std::uint32_t>(*rate) : 0;
        }
    }
    if (g_portNumber < kFirstPort || g_portNumber > kLastPort) {
        g_portNumber = 1;
    }
    if (!isLadderRate(g_baudRate)) {
        g_baudRate = kDefaultRate;
    }
}

void SaveSettings() {
    // A folder that cannot be made lets the open fail, which is ignored like any unwritable file.
    makeSettingsFolder();
    TextOutputStream file;
    if (!file.open(settingsFilePath())) {
        return;
    }
    file.write(std::to_string(g_portNumber));
    file.put('\n');
    file.write(std::to_string(g_baudRate));
    file.close();
}

void OpenPort() {
    OpenPortDevice(portDevicePath(g_portNumber), portName(g_portNumber));
}

void OpenPortDevice(const std::string& devicePath, const std::string& name) {
    const std::string errorText = name + " 通讯口有误!";
    if (!isLadderRate(g_baudRate)) {
        g_baudRate = kDefaultRate;
    }
    g_hComm.close();
    g_portName = name;
    g_portDevice = devicePath;
    if (!g_hComm.open(devicePath)) {
        g_portValid = 'N';
        g_mainDlg->MessageBox(errorText, MessageButtons::Ok);
        return;
    }
    DeviceControlBlock block;
    if (!g_hComm.getControlBlock(block)) {
        // The device stays open until the next OpenPort closes it.
        g_portValid = 'N';
        g_mainDlg->MessageBox(errorText, MessageButtons::Ok);
        return;
    }
    ApplyLineSettings(block);
    g_hComm.setBufferSizes(1024, 1024);
    g_hComm.purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
    CommTimeouts timeouts;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 200;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 200;
    g_hComm.setTimeouts(timeouts);
    g_hComm.setEventMask(EV_RXCHAR);
}

void ApplyLineSettings(DeviceControlBlock& block) {
    g_portValid = 'Y';
    block.BaudRate = g_baudRate;
    block.fBinary = true;
    block.fParity = false;
    block.fOutxCtsFlow = false;
    block.fOutX = false;
    block.fInX = false;
    block.fRtsControl = RTS_CONTROL_DISABLE;
    block.ByteSize = 8;
    block.Parity = NOPARITY;
    block.StopBits = ONESTOPBIT;
    g_hComm.setControlBlock(block);
}

void ShowLineSettings() {
    g_mainDlg->SetDlgItemText(
        IDC_PORT_TEXT, portName(g_portNumber) + (g_portValid == 'Y' ? "     有效" : "     无效"));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%6u", static_cast<unsigned>(g_baudRate));
    g_mainDlg->SetDlgItemText(IDC_BAUD_TEXT, rate);
}
