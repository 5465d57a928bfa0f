#pragma once
// The operator's two line settings, the port they open, and the settings file that keeps them.

#include <cstdint>
#include <span>
#include <string>

#include "platform/serial_port.h"

// The port numbers the operator can choose: COM1 to COM24.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 24;

// Serial port number, kFirstPort to kLastPort; the device is "COM" and the number.
extern std::int16_t g_portNumber;
// One of the seven ladder rates.
extern std::uint32_t g_baudRate;
// 'Y' once the port was opened and its control block read; the transfers refuse to start otherwise.
extern char g_portValid;
// The name ("COM3", or a device path given as it is) and the device of the port opened last, as
// the transfer history records them.
extern std::string g_portName;
extern std::string g_portDevice;
// The open port, shared by both workers (only one of them is active at a time).
extern SerialPort g_hComm;

inline constexpr std::uint32_t kBaudLadder[] = {7200, 9600, 14400, 19200, 38400, 57600, 115200};
bool isLadderRate(std::uint32_t rate);
// Rates as the command-line tools list them: "7200, 9600, 14400, 19200, 38400, 57600 or 115200"
// for the whole ladder.
std::string ratesText(std::span<const std::uint32_t> rates = kBaudLadder);

// Reads the settings file into g_portNumber and g_baudRate, then validates them: a missing,
// unreadable or out-of-range value ends as port 1 or rate 9600.
void LoadSettings();
// Writes g_portNumber, a line end and g_baudRate to the settings file; a failure is ignored.
void SaveSettings();

// Closes any open port, opens and configures port g_portNumber at g_baudRate, sets g_portValid,
// and shows "COMn 通讯口有误!" when the port cannot be used.
void OpenPort();
// The same for a device given by path, named `name` in the message.
void OpenPortDevice(const std::string& devicePath, const std::string& name);
// Opens the port of the last OpenPort or OpenPortDevice again, as they do but without a message,
// and sets g_portValid: a re-plugged adapter serves again with no other action. The settings file
// is left alone. Returns whether the port can be used.
bool ReopenPortQuietly();
// The interface thread's answer to a transfer that lost its line: the port is closed and marked
// invalid ('N'), and the port text shows it ("     无效").
void MarkPortLost();
// Why the line was lost, for a front end that says more than the fixed message:
// "COM1 (/dev/ttyUSB0): the line hung up".
std::string lostLineReason();
// Sets g_portValid to 'Y', applies the line parameters to `block` and writes it to the port.
void ApplyLineSettings(DeviceControlBlock& block);
// Shows "COMn     有效" or "COMn     无效" and the rate with "%6d".
void ShowLineSettings();
