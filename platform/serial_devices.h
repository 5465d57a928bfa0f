#pragma once
// What the system knows about its serial devices, for an operator who has to find the adapter,
// map it and make it usable: the state of a device and why, what it is, which programs hold it,
// and which services are known to take adapters away.
//
// The system's own folders (/dev, /sys, /proc) are looked up under one root, QUILAN_SYSTEM_ROOT
// when it is set and "/" otherwise, so that a test can stand a tree of its own in their place.
// Paths the operator gives (a port map entry, --port, map's DEVICE) are taken as they are.

#include <string>
#include <vector>

#include "platform/failure_reason.h"

// `absolutePath` ("/dev/ttyS0") under the system root.
std::string systemPath(const std::string& absolutePath);

// A process as /proc shows it.
struct ProcessName {
    int pid = 0;
    std::string name;  // its command name (/proc/PID/comm)
};

// "quilan-sim (pid 4711), minicom (pid 815)".
std::string processesText(const std::vector<ProcessName>& processes);

enum class DeviceState {
    Usable,
    Missing,           // no device of that name
    Dangling,          // a port map entry whose target does not exist
    NoUart,            // a ttyS node with no UART behind it
    NotTerminal,       // something that cannot serve as a serial line
    PermissionDenied,  // this user may not read and write it
    Held,              // another program has it open (named)
    Busy,              // it refuses to be opened, and no program that holds it can be seen
    Failed,            // the system refused for another reason
    // A port on the network, as a connection to it finds it.
    Connected,     // the server took the connection (over RFC 2217: and the line settings)
    Refused,       // nothing takes connections on that port of the host
    NoAnswer,      // no answer within the time-out: off, unreachable, or another protocol
    NameNotFound,  // the host's name is not found
};

// What sysfs tells of a device; empty strings where it says nothing.
struct DeviceIdentity {
    std::string node;  // the device's own name under /dev ("/dev/ttyUSB0"), under the root
    std::string driver;
    std::string vendorId;  // USB ids, four hex digits each
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::string byId;  // the /dev/serial/by-id name that points at it, under the root

    // "ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A50285BI", or empty.
    std::string describe() const;
};

struct DeviceStatus {
    std::string path;        // the device as given
    std::string linkTarget;  // where a symbolic link at `path` points, empty for no link
    DeviceState state = DeviceState::Failed;
    int errorNumber = 0;  // the system's error number behind the state
    DeviceIdentity identity;
    // For PermissionDenied: the device's mode, its group, whether the group may use it, and
    // whether this user is in the group (in the group database, and in this login session).
    unsigned mode = 0;
    std::string group;
    bool groupMayUse = false;
    bool userInGroup = false;
    bool sessionInGroup = false;
    std::vector<ProcessName> holders;  // for Held

    // The state in a word or two: "usable", "missing", "permission denied" ...
    std::string stateText() const;
    // Why, and what fixes it, in one English line; empty for a usable device.
    std::string reason() const;
};

// Looks at a device the way the program would open it. With `tryOpen` a device that looks usable
// is opened and locked for a moment, as a transfer would, to find a refusal nothing else shows.
// A port on the network shows nothing without a connection: it is probed (probeNetworkPort)
// whatever `tryOpen` says.
DeviceStatus examineDevice(const std::string& path, bool tryOpen);

// Connects to the port on the network at `address` the way a transfer opens it (through the
// serial port, with its time-outs: a few seconds at most, the RFC 2217 settings included) and
// closes again. A server that takes one connection at a time is busy for that moment.
DeviceStatus probeNetworkPort(const std::string& address);
// The state of the port on the network at `address` after its open or line setup ended with
// `errorNumber` (0: it connected).
DeviceStatus networkPortStatus(const std::string& address, int errorNumber);

// The English reason of a failed open or line setup of the device in `failure`: the state found
// on the device now, or the system's error where the device itself shows nothing. A port on the
// network is not connected to again: its error says why.
std::string failureExplanation(const FailureReason& failure);

// True when `path` names a terminal device (a UART, an adapter, a pseudo terminal). One that
// cannot be opened to ask (no permission, held) counts when it is a character device: the state
// then says what to fix. `why` says what it is otherwise.
bool isTerminalDevice(const std::string& path, std::string& why);

// The /dev/serial/by-id name (under the root) of the device at `path`, or empty.
std::string byIdNameOf(const std::string& path);

// The serial devices present: the /dev/serial/by-id names, ttyUSB* and ttyACM* under the root,
// each device once, by its node name.
std::vector<DeviceIdentity> presentSerialDevices();

// The same device (the same device number) as `path`, both present.
bool sameDevice(const std::string& path, const std::string& other);

// True when the device at `path` is one of the system's consoles (/proc/consoles under the
// root): nothing but an explicit map entry should take it, and a look must not open it.
bool isSystemConsole(const std::string& path);

// A warning with its remedy for each running service known to take serial adapters.
std::vector<std::string> serialServiceWarnings();
