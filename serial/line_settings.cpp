#include "serial/line_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

// The device the port was last opened on and its name in the texts, for a reopen of the same port
// (the command line may name a device instead of a port number).
std::string openedDevice;
std::string openedName;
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

namespace {

// OpenPort's steps; `report` shows "<name> 通讯口有误!" when the port cannot be used.
bool openDevice(const std::string& devicePath, const std::string& name, bool report) {
    openedDevice = devicePath;
    openedName = name;
    const std::string errorText = name + " 通讯口有误!";
    if (!isLadderRate(g_baudRate)) {
        g_baudRate = kDefaultRate;
    }
    g_hComm.close();
    g_portName = name;
    g_portDevice = devicePath;
    if (!g_hComm.open(devicePath)) {
        g_portValid = 'N';
        if (report) {
            g_mainDlg->MessageBox(errorText, MessageButtons::Ok);
        }
        return false;
    }
    DeviceControlBlock block;
    if (!g_hComm.getControlBlock(block)) {
        // The device stays open until the next OpenPort closes it.
        g_portValid = 'N';
        if (report) {
            g_mainDlg->MessageBox(errorText, MessageButtons::Ok);
        }
        return false;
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
    return true;
}

}  // namespace

void OpenPortDevice(const std::string& devicePath, const std::string& name) {
    openDevice(devicePath, name, true);
}

bool ReopenPortQuietly() {
    if (openedDevice.empty()) {
        return openDevice(portDevicePath(g_portNumber), portName(g_portNumber), false);
    }
    // Copies: the open records the device it is given.
    const std::string device = openedDevice;
    const std::string name = openedName;
    return openDevice(device, name, false);
}

void MarkPortLost() {
    g_portValid = 'N';
    g_hComm.close();
    ShowLineSettings();
}

std::string lostLineReason() {
    // The port map's entry is a link; the device behind it says more than the link's own path.
    std::string device = openedDevice;
    std::error_code error;
    if (std::filesystem::is_symlink(device, error)) {
        device = std::filesystem::read_symlink(device, error).string();
    }
    const FailureReason reason = g_hComm.lastError();
    const int number = reason.errorNumber;
    std::string why = number == 0 || number == EIO
                          ? "the line hung up"
                          : "the device went away (" + std::string(std::strerror(number)) + ")";
    const std::string subject = openedName == device ? device : openedName + " (" + device + ")";
    return subject + ": " + why;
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
