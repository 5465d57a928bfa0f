/*
 * Lists the ports with their devices and states, as a table or as JSON, and adds or removes
 * entries of the port map. A listing first gathers its data (a row per port number, the present
 * devices no row reaches, the service warnings) and then hands it to one of two printers, which
 * only format it. Mapping checks its operands before the map is touched, writes the entry, then
 * examines the port through the map and reports its state. The add functions run none of this: the
 * parser's callbacks store a closure in the setup's run, and what that closure returns is the exit
 * status.
 */
#include "tools/cli/port_commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "platform/network_address.h"
#include "platform/port_map.h"
#include "platform/serial_devices.h"
#include "serial/line_settings.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// For an operand that cannot be read as a port or a network address. A readable device that does
// not qualify gives kExitFailed instead.
constexpr int kExitUsage = 2;

using Json = nlohmann::ordered_json;

// Said wherever ports on the network were probed: the probe is a connection like any other.
constexpr const char* kProbeNote =
    "each port on the network was connected to for a moment to find its state (a few seconds at "
    "most); a server that takes one connection at a time was busy meanwhile";

struct PortRow {
    int number = 0;
    // Apart from the "(mapped)" mark, this decides whether a missing device deserves its reason in
    // the table: an unmapped one does not.
    bool mapped = false;
    bool network = false;
    std::string shown;  // the device as the operator knows it
    // For a network port this holds only the default until examinePorts has collected its probe.
    DeviceStatus status;
};

// Every port's state. A port on the network is known only by connecting to it, which can take
// seconds, so those probes run side by side while the devices are looked at.
std::vector<PortRow> examinePorts() {
    std::vector<PortRow> rows;
    // Runs parallel to rows: one entry per row, at the same index. A push to one without the other
    // would give a probe's result to the wrong port.
    std::vector<std::future<DeviceStatus>> probes;
    for (int number = kFirstPort; number <= kLastPort; ++number) {
        PortRow row;
        row.number = number;
        row.mapped = portIsMapped(number);
        row.shown = portDeviceShown(number);
        const std::string path = portDevicePath(number);
        row.network = isNetworkDevice(path);
        // Stays without a result for a local device or a probe made on the spot; valid() is then
        // false and the collecting loop leaves the row's status alone.
        std::future<DeviceStatus> probe;
        if (row.network) {
            try {
                // launch::async forces a thread of its own. The default policy could put the probe
                // off until get(), and the probes would then run one after another.
                probe = std::async(std::launch::async, probeNetworkPort, path);
            } catch (const std::system_error&) {
                row.status = probeNetworkPort(path);  // no thread to spare: one after another
            }
        } else {
            // The console is looked at, never opened: opening it could disturb the system's own
            // output.
            row.status = examineDevice(path, !isSystemConsole(path));
        }
        rows.push_back(std::move(row));
        probes.push_back(std::move(probe));
    }
    // Collected only after every probe has been started, because get() blocks. The wait is then
    // about that of the slowest probe, not the sum of them all.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (probes[i].valid()) {
            rows[i].status = probes[i].get();
        }
    }
    return rows;
}

// Goes by the form of the device path, not by the state found, so the note about probing also
// appears when no server answered.
bool anyNetworkPort(const std::vector<PortRow>& rows) {
    for (const PortRow& row : rows) {
        if (row.network) {
            return true;
        }
    }
    return false;
}

// What a port on the network is, for a line below its row.
std::string networkDescription(const std::string& device) {
    const auto address = parseNetworkAddress(device);
    // An address that cannot be parsed gives an empty text, for which printTable prints no line.
    if (!address) {
        return {};
    }
    return address->protocol == NetworkAddress::Protocol::Rfc2217
               ? "serial device server, RFC 2217: the rate and format are set from here"
               : "serial device server, raw TCP: the rate and format are the server's own "
                 "setting";
}

// Carries its own status because no PortRow exists for it; printJson and printTable show it in a
// list of its own.
struct LooseDevice {
    std::string path;  // the by-id name when there is one, else the node
    DeviceStatus status;
};

// The serial devices present that no port number reaches yet.
std::vector<LooseDevice> looseDevices(const std::vector<PortRow>& rows) {
    std::vector<LooseDevice> loose;
    for (const DeviceIdentity& device : presentSerialDevices()) {
        // This path is both compared with the rows and offered to the operator for mapping, so the
        // name that survives replugging is preferred.
        const std::string path = device.byId.empty() ? device.node : device.byId;
        bool reached = false;
        for (const PortRow& row : rows) {
            // Compared through sameDevice and not as text: a row may name the node while this path
            // is the by-id link to it. Once one row matches, the remaining comparisons are
            // skipped.
            reached = reached || sameDevice(row.status.path, path);
        }
        if (!reached) {
            // The same rule as in examinePorts: the second argument is false for the system
            // console, so that it is not opened.
            loose.push_back({path, examineDevice(path, !isSystemConsole(path))});
        }
    }
    return loose;
}

// The fixed words scripts compare in the JSON "state" field, kept apart from the readable
// stateText(). Changing one breaks those scripts. Failed leaves the switch and becomes "error", as
// would a state added later without a case here.
std::string stateKey(DeviceState state) {
    switch (state) {
        case DeviceState::Usable: return "usable";
        case DeviceState::Missing: return "missing";
        case DeviceState::Dangling: return "dangling";
        case DeviceState::NoUart: return "no-uart";
        case DeviceState::NotTerminal: return "not-a-terminal";
        case DeviceState::PermissionDenied: return "permission-denied";
        case DeviceState::Held: return "held";
        case DeviceState::Busy: return "busy";
        case DeviceState::Connected: return "connected";
        case DeviceState::Refused: return "refused";
        case DeviceState::NoAnswer: return "no-answer";
        case DeviceState::NameNotFound: return "name-not-found";
        case DeviceState::Failed: break;
    }
    return "error";
}

// Absent things are null, not empty: "usb" as a whole when there is no vendor id, "by_id" when
// there is no such name. "node" and "driver" remain strings even when empty.
Json identityJson(const DeviceIdentity& identity) {
    Json usb = nullptr;
    if (!identity.vendorId.empty()) {
        usb = Json{{"vendor_id", identity.vendorId},
                   {"product_id", identity.productId},
                   {"manufacturer", identity.manufacturer},
                   {"product", identity.product},
                   {"serial", identity.serialNumber}};
    }
    return Json{{"node", identity.node},
                {"driver", identity.driver},
                {"usb", usb},
                {"by_id", identity.byId.empty() ? Json(nullptr) : Json(identity.byId)}};
}

// Returns the keys that mapped and unmapped entries have in common; printJson merges them into
// each entry.
Json statusJson(const DeviceStatus& status) {
    Json json{{"state", stateKey(status.state)},
              {"state_text", status.stateText()},
              {"reason", status.reason()},
              {"identity", identityJson(status.identity)}};
    // "group" and "user_in_group" exist only in this state, so a reader of the JSON must not
    // expect them elsewhere.
    if (status.state == DeviceState::PermissionDenied) {
        json["group"] = status.group;
        json["user_in_group"] = status.userInGroup;
    }
    // Starts as an array so that a device without holders gives [] and not null; the key is
    // present in every state.
    Json holders = Json::array();
    for (const ProcessName& holder : status.holders) {
        holders.push_back(Json{{"pid", holder.pid}, {"name", holder.name}});
    }
    json["holders"] = holders;
    return json;
}

// The address of a port on the network, or null for a device (and a malformed address).
Json networkJson(const std::string& device) {
    const auto address = parseNetworkAddress(device);
    if (!address) {
        return nullptr;
    }
    return Json{
        {"protocol", address->protocol == NetworkAddress::Protocol::Rfc2217 ? "rfc2217" : "tcp"},
        {"host", address->host},
        {"port", address->port}};
}

int printJson(const std::vector<PortRow>& rows, const std::vector<LooseDevice>& loose,
              const std::vector<std::string>& warnings) {
    Json ports = Json::array();
    for (const PortRow& row : rows) {
        Json port{{"port", portName(row.number)},
                  {"device", row.shown},
                  {"mapped", row.mapped},
                  {"network", row.network ? networkJson(row.shown) : Json(nullptr)}};
        // update() overwrites equal keys, so the names set here and those of statusJson must stay
        // distinct. The ordered JSON type keeps the port's own keys in front of the state.
        port.update(statusJson(row.status));
        ports.push_back(port);
    }
    Json unmapped = Json::array();
    for (const LooseDevice& device : loose) {
        Json entry{{"device", device.path}};
        entry.update(statusJson(device.status));
        unmapped.push_back(entry);
    }
    Json notes = Json::array();
    if (anyNetworkPort(rows)) {
        notes.push_back(kProbeNote);
    }
    // All four lists are present even when empty, so a script can read them without testing for
    // the key.
    const Json all{
        {"ports", ports}, {"unmapped", unmapped}, {"warnings", warnings}, {"notes", notes}};
    std::printf("%s\n", all.dump(2).c_str());
    return kExitDone;
}

// Fills up to width and adds one blank, so "PORT" at width 6 takes 7 columns. Longer text is not
// cut: it pushes the rest of its line to the right, still separated by the blank.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.resize(width, ' ');
    }
    return text + " ";
}

// What the device is, on a line of its own below its row; empty when sysfs says nothing.
std::string whatItIs(const DeviceStatus& status, const std::string& shown) {
    const DeviceIdentity& identity = status.identity;
    std::string text;
    // The node is left out when the row already shows it. A row showing a by-id name gets
    // "/dev/ttyUSB0: description"; a row showing the node gets "description; by-id name ...".
    if (!identity.node.empty() && identity.node != shown) {
        text = identity.node;
    }
    const std::string described = identity.describe();
    if (!described.empty()) {
        text += (text.empty() ? "" : ": ") + described;
    }
    if (!identity.byId.empty() && identity.byId != shown) {
        // The std::string is needed: without it two character pointers would be added, which does
        // not compile.
        text += (text.empty() ? "" : "; ") + std::string("by-id name ") + identity.byId;
    }
    return text;
}

int printTable(const std::vector<PortRow>& rows, const std::vector<LooseDevice>& loose,
               const std::vector<std::string>& warnings) {
    constexpr std::size_t kPortWidth = 6;
    constexpr std::size_t kDeviceWidth = 44;
    // Nine blanks: the device column starts after 7 (6 and the separating blank), so the detail
    // lines stand two further in.
    const std::string indent(kPortWidth + 3, ' ');
    std::printf("%s%s%s\n", padded("PORT", kPortWidth).c_str(),
                padded("DEVICE", kDeviceWidth).c_str(), "STATE");
    for (const PortRow& row : rows) {
        std::printf("%s%s%s\n", padded(portName(row.number), kPortWidth).c_str(),
                    padded(row.shown + (row.mapped ? " (mapped)" : ""), kDeviceWidth).c_str(),
                    row.status.stateText().c_str());
        const std::string what =
            row.network ? networkDescription(row.shown) : whatItIs(row.status, row.shown);
        if (!what.empty()) {
            std::printf("%s%s\n", indent.c_str(), what.c_str());
        }
        // A ttyS fallback with nothing behind it is the usual case and says enough in a word.
        const bool plainFallback = !row.mapped && (row.status.state == DeviceState::Missing ||
                                                   row.status.state == DeviceState::NoUart);
        if (const std::string reason = row.status.reason(); !plainFallback && !reason.empty()) {
            std::printf("%s%s\n", indent.c_str(), reason.c_str());
        }
    }
    if (anyNetworkPort(rows)) {
        std::printf("note: %s\n", kProbeNote);
    }
    std::printf("\n");
    if (loose.empty()) {
        std::printf(
            "No other serial device is present (looked for /dev/serial/by-id/*, ttyUSB*, "
            "ttyACM*).\n");
    } else {
        std::printf(
            "Serial devices no COM number reaches yet (map one with: quilan-cli map COMn "
            "DEVICE):\n");
        for (const LooseDevice& device : loose) {
            // Lines the state up with the table above: 2 blanks, 44 + 6 - 1 = 49 for the path and
            // 1 separating blank make 52 columns, the same as 7 for the port and 45 for the
            // device.
            std::printf("  %s%s\n", padded(device.path, kDeviceWidth + kPortWidth - 1).c_str(),
                        device.status.stateText().c_str());
            if (const std::string what = whatItIs(device.status, device.path); !what.empty()) {
                std::printf("%s%s\n", indent.c_str(), what.c_str());
            }
            // Here a missing reason would leave the operator guessing why mapping does not help
            // yet, so every state but Usable gets one.
            if (device.status.state != DeviceState::Usable) {
                std::printf("%s%s\n", indent.c_str(), device.status.reason().c_str());
            }
        }
    }
    for (const std::string& warning : warnings) {
        std::printf("warning: %s\n", warning.c_str());
    }
    return kExitDone;
}

// The rows come first because looseDevices needs them to tell which devices are reached. Both
// printers return kExitDone, so a port in a bad state shows in the output and not in the exit
// status.
int listPorts(bool json) {
    const std::vector<PortRow> rows = examinePorts();
    const auto loose = looseDevices(rows);
    const auto warnings = serialServiceWarnings();
    return json ? printJson(rows, loose, warnings) : printTable(rows, loose, warnings);
}

// Prints the complaint itself, with the subcommand's name in it, so a caller that gets nothing
// back only has to return kExitUsage.
std::optional<int> portOperand(const std::string& text, const char* command) {
    const auto number = portNumberOf(text);
    if (!number) {
        std::fprintf(stderr, "quilan-cli %s: '%s' is not a port: give COM%d to COM%d\n", command,
                     text.c_str(), kFirstPort, kLastPort);
    }
    return number;
}

// True when `text` starts with a scheme ("name://"): meant as a port on the network, never a path.
bool looksLikeAddress(const std::string& text) {
    const auto end = text.find("://");
    // A text that begins with "://" has no scheme name and is treated as a path.
    if (end == std::string::npos || end == 0) {
        return false;
    }
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    return true;
}

// The last step of both kinds of mapping. The new pair goes to standard output only once the entry
// is written; the result is an exit status that callers pass on unless it is kExitDone.
int writeEntry(int number, const std::string& target) {
    FailureReason failure;
    if (!writePortMapEntry(number, target, failure)) {
        std::fprintf(stderr, "quilan-cli map: the port map entry could not be written: %s\n",
                     failure.describe().c_str());
        return kExitFailed;
    }
    std::printf("%s -> %s\n", portName(number).c_str(), target.c_str());
    return kExitDone;
}

// The entry's link holds the address as its text; the server is tried once, as a transfer
// would, so that a wrong address shows now rather than at the machine.
int mapNetworkPort(int number, const std::string& address) {
    // Checked before writing, so a malformed address leaves an existing entry of this port as it
    // was.
    if (!parseNetworkAddress(address)) {
        std::fprintf(stderr,
                     "quilan-cli map: '%s' is not a network port: give rfc2217://HOST:PORT or "
                     "tcp://HOST:PORT (HOST a name, an IPv4 address or an IPv6 address in "
                     "brackets; PORT 1 to 65535)\n",
                     address.c_str());
        return kExitUsage;
    }
    if (const int status = writeEntry(number, address); status != kExitDone) {
        return status;
    }
    std::printf("(%s)\n", networkDescription(address).c_str());
    // Must follow writeEntry: the path is read back through the map, so the probe tests what the
    // port now stands for and not just the typed text.
    const DeviceStatus status = probeNetworkPort(portDevicePath(number));
    // Only a message: the entry stays and the command succeeds, so a server that is still switched
    // off can be mapped in advance.
    if (status.state != DeviceState::Connected) {
        std::printf("%s is not usable yet: %s\n", portName(number).c_str(),
                    status.reason().c_str());
    }
    return kExitDone;
}

int mapPort(const std::string& portText, const std::string& deviceText) {
    const auto number = portOperand(portText, "map");
    if (!number) {
        return kExitUsage;
    }
    if (looksLikeAddress(deviceText)) {
        return mapNetworkPort(*number, deviceText);
    }
    std::error_code error;
    // The map entry has to hold wherever later programs are started, so a relative name is
    // completed with the current folder. Links are not followed, which keeps a by-id name as
    // typed. With the error argument a failure gives an empty path instead of an exception.
    const std::string device = std::filesystem::absolute(deviceText, error).string();
    std::string why;
    if (!isTerminalDevice(device, why)) {
        std::fprintf(stderr,
                     "quilan-cli map: %s cannot be mapped: %s (quilan-cli ports lists the "
                     "serial devices)\n",
                     deviceText.c_str(), why.c_str());
        return kExitFailed;
    }
    // The by-id name stays the same when the adapter goes into another USB socket; the
    // ttyUSB number may not.
    const std::string byId = byIdNameOf(device);
    const std::string target = byId.empty() ? device : byId;
    if (const int status = writeEntry(*number, target); status != kExitDone) {
        return status;
    }
    const std::string name = portName(*number);
    // Explains a target that differs from what was typed, or warns that no stable name exists.
    // When the operator gave the by-id name itself, neither applies and nothing is printed.
    if (!byId.empty() && byId != device) {
        std::printf(
            "(the /dev/serial/by-id name of %s: it stays the same when the adapter is plugged "
            "into another USB socket)\n",
            deviceText.c_str());
    } else if (byId.empty()) {
        std::printf(
            "(no /dev/serial/by-id name points at it: the name may change when the device is "
            "plugged in again)\n");
    }
    // Looks at the port through its new entry. As with a network port, an unusable state is
    // reported but leaves the entry and the exit status alone: access rights, for one, can be put
    // right afterwards.
    const DeviceStatus status = examineDevice(portDevicePath(*number), true);
    if (status.state != DeviceState::Usable) {
        std::printf("%s is not usable yet: %s\n", name.c_str(), status.reason().c_str());
    }
    return kExitDone;
}

int unmapPort(const std::string& portText) {
    const auto number = portOperand(portText, "unmap");
    if (!number) {
        return kExitUsage;
    }
    const std::string name = portName(*number);
    // Nothing to remove counts as success, so a script may unmap a port without asking first.
    if (!portIsMapped(*number)) {
        std::printf("%s was not mapped; it stands for %s\n", name.c_str(),
                    portDevicePath(*number).c_str());
        return kExitDone;
    }
    FailureReason failure;
    if (!removePortMapEntry(*number, failure)) {
        std::fprintf(stderr, "quilan-cli unmap: the port map entry could not be removed: %s\n",
                     failure.describe().c_str());
        return kExitFailed;
    }
    // The path is asked for after the removal, so it names the fallback and not the device just
    // unmapped.
    std::printf("%s unmapped; it stands for %s again\n", name.c_str(),
                portDevicePath(*number).c_str());
    return kExitDone;
}

}  // namespace

void addPortsCommand(CommandSetup& setup) {
    CLI::App* command = setup.app.add_subcommand(
        "ports", "list the ports, their devices and states, and the devices to map");
    // The parser writes the flag after this function has returned, so a local variable would be
    // gone by then. The shared pointer, copied into both closures, keeps the value alive until the
    // command has run.
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "the same as JSON, for scripts");
    // The callback keeps a reference to this member, so the setup must outlive the parsing.
    std::function<int()>& run = setup.run;
    // The value is read only when the inner closure runs, after parsing, not when the callback is
    // registered.
    command->callback([&run, json] { run = [json] { return listPorts(*json); }; });
}

void addMapCommands(CommandSetup& setup) {
    CLI::App* map = setup.app.add_subcommand(
        "map", "map COMn to DEVICE, by its /dev/serial/by-id name if it has one");
    auto port = std::make_shared<std::string>();
    auto device = std::make_shared<std::string>();
    // The range in this help text is written out, while portOperand prints kFirstPort and
    // kLastPort; a change of the range has to be made in both places.
    map->add_option("COMn", *port, "the port, COM1 to COM24")->required();
    map->add_option("DEVICE", *device,
                    "a serial device (/dev/ttyUSB0, ...) or rfc2217://HOST:PORT, tcp://HOST:PORT")
        ->required();
    std::function<int()>& run = setup.run;
    // Both strings are captured by shared pointer, for the same reason as the flag of the ports
    // command.
    map->callback(
        [&run, port, device] { run = [port, device] { return mapPort(*port, *device); }; });

    CLI::App* unmap = setup.app.add_subcommand(
        "unmap", "remove the map entry of COMn: /dev/ttyS<n-1> serves again");
    auto unmapped = std::make_shared<std::string>();
    unmap->add_option("COMn", *unmapped, "the port, COM1 to COM24")->required();
    unmap->callback([&run, unmapped] { run = [unmapped] { return unmapPort(*unmapped); }; });
}
