/*
 * Works out what state a serial device or network port is in and puts that state into words a user
 * can act on. examineDevice judges a local path and networkPortStatus an error from a connection;
 * both fill a DeviceStatus, whose stateText gives a short label and whose reason gives the full
 * advice. The facts come from stat, sysfs, /proc and the user database, and are read afresh on
 * each call, so a result describes only the moment it was taken. The remaining functions list the
 * adapters present, compare device names and look for consoles and services that may interfere.
 */
#include "platform/serial_devices.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux/device_holders.h"
#include "platform/network_address.h"
#include "platform/serial_port.h"

namespace fs = std::filesystem;

namespace {

// Trailing slashes go because systemPath appends a path that starts with one: "/tmp/fake/" becomes
// "/tmp/fake", and a plain "/" becomes "", the same as no root at all.
std::string systemRoot() {
    const char* root = std::getenv("QUILAN_SYSTEM_ROOT");
    std::string text = root != nullptr ? root : "";
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Follows symbolic links, so a link whose target is gone gives nullopt. Callers read errno right
// after an empty result; a call put in between could overwrite it.
std::optional<struct stat> statOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

// A file that is missing or cannot be read gives an empty string and no error. identityOf relies
// on this, as an adapter may lack attributes such as the serial number.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device's own folder in sysfs, found by its device number.
std::optional<fs::path> sysfsFolder(dev_t device) {
    std::error_code error;
    // The entry is a symbolic link named by the numbers, such as 188:0. Resolving it gives the
    // real folder, whose last part is the kernel's name for the device (ttyUSB0) and whose
    // "device" link leads towards the hardware.
    const fs::path folder =
        fs::canonical(systemPath("/sys/dev/char/" + std::to_string(major(device)) + ":" +
                                 std::to_string(minor(device))),
                      error);
    if (error) {
        return std::nullopt;
    }
    return folder;
}

// The path serves only for the fallback node and the by-id search; everything else hangs on the
// device number, so a link and its target get the same driver and USB data. A field that cannot be
// found stays empty.
DeviceIdentity identityOf(const std::string& path, dev_t device) {
    DeviceIdentity identity;
    std::error_code error;
    const auto folder = sysfsFolder(device);
    if (!folder) {
        // Without a sysfs folder the kernel's name is unknown, so the node is the path with its
        // links resolved, or the path as given when even that fails.
        const fs::path real = fs::canonical(path, error);
        identity.node = error ? path : real.string();
        identity.byId = byIdNameOf(path);
        return identity;
    }
    identity.node = systemPath("/dev/" + folder->filename().string());
    const fs::path driver = fs::read_symlink(*folder / "device" / "driver", error);
    if (!error) {
        identity.driver = driver.filename().string();
    }
    // The USB device's attributes sit on a folder above the tty's, the first with a vendor id.
    const fs::path sys = fs::canonical(systemPath("/sys"), error);
    // This call resets the error of the one before, so the loop depends only on whether the device
    // folder resolved. A terminal without a "device" link has no hardware folder, and the loop
    // does not run.
    fs::path level = fs::canonical(*folder / "device", error);
    // Climbs one folder at a time and stops at the sysfs root, or at "/" should that root not have
    // resolved. A port that is not on USB gets there without a match and keeps its USB fields
    // empty.
    for (; !error && !level.empty() && level != sys && level != level.root_path();
         level = level.parent_path()) {
        if (fs::exists(level / "idVendor", error)) {
            identity.vendorId = firstLine(level / "idVendor");
            identity.productId = firstLine(level / "idProduct");
            identity.manufacturer = firstLine(level / "manufacturer");
            identity.product = firstLine(level / "product");
            identity.serialNumber = firstLine(level / "serial");
            break;
        }
    }
    identity.byId = byIdNameOf(path);
    return identity;
}

// Only a "type" attribute that reads exactly "0" counts. A driver without that attribute gives an
// empty line, and a device without a sysfs folder gives false, so neither is mistaken for a port
// without a UART.
bool noUartBehind(dev_t device) {
    const auto folder = sysfsFolder(device);
    return folder && firstLine(*folder / "type") == "0";
}

// The group's name, or its number when the group database does not know it.
std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Asks the user and group databases, not the running process: a user just added to a group is
// found here at once, while sessionIsInGroup still says no until the next login. reason() needs
// both answers to tell "join the group" from "log in again".
bool userIsInGroup(gid_t gid) {
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) {
        return false;
    }
    if (user->pw_gid == gid) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With more than 64 groups the call returns -1 and puts the number needed in count, so the
    // second call has room for all of them.
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count);
    }
    // Cuts the list to the entries filled in; the unused ones are zero, which would otherwise pass
    // for membership of group 0.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Looks at what this process really holds: the effective group first, since getgroups need not
// include it, then the supplementary groups. The first getgroups call, with size 0, only returns
// how many there are.
bool sessionIsInGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int got = ::getgroups(count, groups.data());
    groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Collects what reason() needs to name the obstacle; st must describe the device itself, not a
// link to it. groupMayUse takes both bits: mode 0660 passes, while 0640 fails because the group
// could read but not write.
void notePermission(DeviceStatus& status, const struct stat& st) {
    status.state = DeviceState::PermissionDenied;
    status.mode = st.st_mode & 07777;
    status.group = groupName(st.st_gid);
    status.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    status.userInGroup = userIsInGroup(st.st_gid);
    status.sessionInGroup = sessionIsInGroup(st.st_gid);
}

// The last return stands for whatever the tests above leave over, so its wording fits only a
// caller that has already found a character device not to be a terminal, as isTerminalDevice does.
const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a character device that is not a terminal";
}

// Opens and locks the device for a moment, as a transfer would; the state it shows.
void tryOpening(DeviceStatus& status, const struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal on the line, and O_NOCTTY keeps
    // the terminal from becoming this program's controlling one.
    const int fd = ::open(status.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        status.errorNumber = errno;
        if (errno == EACCES || errno == EPERM) {
            notePermission(status, st);
        } else {
            status.state = errno == EBUSY ? DeviceState::Busy : DeviceState::Failed;
        }
        return;
    }
    // The lock is tried without waiting, so a lock held elsewhere shows as Busy at once. A lock
    // gained here ends with the close below.
    if (::isatty(fd) != 1) {
        status.state = DeviceState::NotTerminal;
        status.errorNumber = ENOTTY;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        status.state = DeviceState::Busy;
        status.errorNumber = EBUSY;
    } else {
        status.state = DeviceState::Usable;
    }
    ::close(fd);
}

// Why a port on the network cannot serve, and what to look at, in the server's own terms.
std::string networkReason(const DeviceStatus& status) {
    // The spelling is checked before the state, as an address that does not parse has no host or
    // port to put in the other messages.
    const auto address = parseNetworkAddress(status.path);
    if (!address) {
        return "not a network port as written: give rfc2217://HOST:PORT or tcp://HOST:PORT "
               "(an IPv6 address in brackets)";
    }
    const std::string host = address->host;
    const std::string port = std::to_string(address->port);
    const bool rfc2217 = address->protocol == NetworkAddress::Protocol::Rfc2217;
    switch (status.state) {
        case DeviceState::Refused:
            return "the server refused the connection: nothing takes connections on port " + port +
                   " of " + host +
                   "; check the port number and that the server's port is enabled, or whether "
                   "another client has it (many servers take one connection at a time)";
        case DeviceState::NoAnswer:
            return "no answer from " + host + " on port " + port +
                   " in time: the server is off or unreachable" +
                   (rfc2217 ? ", or it does not speak RFC 2217 (a raw TCP port is tcp://" + host +
                                  ":" + port + ")"
                            : std::string());
        case DeviceState::NameNotFound:
            return "the host name " + host +
                   " is not found (or no name server answers): check its spelling, or give the "
                   "server's IP address";
        default: break;
    }
    // Reached for states without a text of their own above, in practice Failed, where only the
    // error number tells the causes apart. A number not listed falls through to the system's own
    // text.
    switch (status.errorNumber) {
        case EPROTO:
            return "the server answered a line setting with another value than the one asked "
                   "for (a rate or format its port cannot take?), so the connection was closed";
        case EPROTONOSUPPORT:
            return "the server declined RFC 2217 (the COM-PORT option): a port it serves as raw "
                   "TCP is tcp://" +
                   host + ":" + port;
        case ECONNRESET:
        case EPIPE:
            return "the server ended the connection: it was stopped or restarted, or another "
                   "client has its port (many servers take one connection at a time)";
        case EHOSTUNREACH:
        case ENETUNREACH: return "no route to " + host + ": check the network and the address";
        default: break;
    }
    return std::strerror(status.errorNumber);
}

}  // namespace

// The argument must start with a slash, since nothing is put between the two parts. With a root of
// /tmp/fake, "/sys" becomes "/tmp/fake/sys".
std::string systemPath(const std::string& absolutePath) {
    return systemRoot() + absolutePath;
}

std::string processesText(const std::vector<ProcessName>& processes) {
    std::string text;
    for (const ProcessName& process : processes) {
        text += (text.empty() ? "" : ", ") + process.name + " (pid " + std::to_string(process.pid) +
                ")";
    }
    return text;
}

// Joins only the parts that are known, so no stray commas appear: driver cdc_acm, ids 1234 and
// 5678 and serial A1 give "cdc_acm, USB 1234:5678, serial A1". An identity with none of them gives
// an empty string.
std::string DeviceIdentity::describe() const {
    std::vector<std::string> parts;
    if (!driver.empty()) {
        parts.push_back(driver);
    }
    if (!vendorId.empty()) {
        parts.push_back("USB " + vendorId + ":" + productId);
    }
    std::string name = manufacturer;
    if (!product.empty()) {
        name += (name.empty() ? "" : " ") + product;
    }
    if (!name.empty()) {
        parts.push_back(name);
    }
    if (!serialNumber.empty()) {
        parts.push_back("serial " + serialNumber);
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// Failed has no label of its own and leaves the switch for the system's text, so errorNumber must
// be set with that state. With no default label, a compiler can warn when a new state is not
// handled here.
std::string DeviceStatus::stateText() const {
    switch (state) {
        case DeviceState::Usable: return "usable";
        case DeviceState::Missing: return "missing";
        case DeviceState::Dangling: return "dangling map entry";
        case DeviceState::NoUart: return "no UART";
        case DeviceState::NotTerminal: return "not a terminal";
        case DeviceState::PermissionDenied: return "permission denied";
        case DeviceState::Held: return "held by " + processesText(holders);
        case DeviceState::Busy: return "busy";
        case DeviceState::Connected: return "connected";
        case DeviceState::Refused: return "refused";
        case DeviceState::NoAnswer: return "no answer";
        case DeviceState::NameNotFound: return "name not found";
        case DeviceState::Failed: break;
    }
    return std::strerror(errorNumber);
}

// An empty result means there is nothing to explain, which is so for Usable and Connected.
std::string DeviceStatus::reason() const {
    switch (state) {
        case DeviceState::Usable: return {};
        case DeviceState::Missing:
            return "no such device; is the adapter plugged in? quilan-cli ports lists the serial "
                   "devices present";
        case DeviceState::Dangling:
            return "the port map entry points at " + linkTarget +
                   ", which does not exist (unplugged, or named differently now); quilan-cli "
                   "ports lists the devices present, quilan-cli map maps one";
        case DeviceState::NoUart:
            return "a ttyS node with no UART behind it; a USB adapter is a ttyUSB or ttyACM "
                   "device: quilan-cli map maps one";
        case DeviceState::NotTerminal:
            return "not a terminal device, so it cannot serve as a serial line";
        case DeviceState::PermissionDenied: {
            std::string text = "permission denied; the device belongs to group " + group;
            // The obstacles are tested in the order they must be removed: joining the group is no
            // help while the mode shuts the group out, and a new login is no help before the user
            // has joined.
            if (!groupMayUse) {
                // notePermission keeps only the bits of 07777, so the text is four digits and a
                // terminator, well within the eight bytes.
                char modeText[8];
                std::snprintf(modeText, sizeof modeText, "%04o", mode);
                return text + ", but its mode " + modeText +
                       " lets that group neither read nor write it: sudo chmod 0660 " + path +
                       " for now, a udev rule with GROUP=\"" + group + "\", MODE=\"0660\" for good";
            }
            if (!userInGroup) {
                return text + ", which this user is not in: sudo usermod -aG " + group +
                       " $USER, then log in again";
            }
            if (!sessionInGroup) {
                return text +
                       "; this user is in it, but this login session is not yet: log in "
                       "again";
            }
            return text + ", which this user is in; the system refused all the same";
        }
        case DeviceState::Held:
            return "held by another program: " + processesText(holders) +
                   "; end it, or let it close the port";
        case DeviceState::Busy:
            return "busy: another program has it open or locked, and /proc shows no process of "
                   "this user holding it";
        case DeviceState::Connected: return {};
        case DeviceState::Refused:
        case DeviceState::NoAnswer:
        case DeviceState::NameNotFound: return networkReason(*this);
        case DeviceState::Failed:
            // Failed is shared by local and network ports; the path decides whether the error
            // number is read in a network server's terms or as a plain system error.
            if (isNetworkDevice(path)) {
                return networkReason(*this);
            }
            break;
    }
    return std::strerror(errorNumber);
}

// Runs the checks from the name down to the device and returns at the first that fails, so the
// state names the earliest obstacle. tryOpen matters for local devices only: a network address is
// probed with a real connection either way.
DeviceStatus examineDevice(const std::string& path, bool tryOpen) {
    if (isNetworkDevice(path)) {
        return probeNetworkPort(path);
    }
    DeviceStatus status;
    status.path = path;
    struct stat link {};
    // lstat looks at the name itself. Together with the stat that follows, it tells a link whose
    // target is gone (Dangling) from a name that does not exist (Missing).
    if (::lstat(path.c_str(), &link) != 0) {
        status.errorNumber = errno;
        status.state =
            errno == ENOENT || errno == ENOTDIR ? DeviceState::Missing : DeviceState::Failed;
        return status;
    }
    if (S_ISLNK(link.st_mode)) {
        std::error_code error;
        status.linkTarget = fs::read_symlink(path, error).string();
    }
    const auto st = statOf(path);
    if (!st) {
        status.errorNumber = errno;
        if (errno == ENOENT || errno == ENOTDIR) {
            status.state = S_ISLNK(link.st_mode) ? DeviceState::Dangling : DeviceState::Missing;
        } else if (errno == EACCES) {
            status.state = DeviceState::PermissionDenied;
        } else {
            status.state = DeviceState::Failed;
        }
        return status;
    }
    if (!S_ISCHR(st->st_mode)) {
        status.state = DeviceState::NotTerminal;
        status.errorNumber = ENOTTY;
        return status;
    }
    // Filled in before the remaining checks, so a device that is held, denied or without a UART
    // can still be described.
    status.identity = identityOf(path, st->st_rdev);
    if (noUartBehind(st->st_rdev)) {
        status.state = DeviceState::NoUart;
        status.errorNumber = ENODEV;
        return status;
    }
    // AT_EACCESS tests the effective user and group, the ones an open would use. Other errors pass
    // on to the later checks, and errno is saved before notePermission, whose lookups may change
    // it.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        status.errorNumber = errno;
        notePermission(status, *st);
        return status;
    }
    // Comes before any attempt to open, so a port in use by a known process is left untouched and
    // the holders can be named.
    status.holders = otherHolders(st->st_rdev);
    if (!status.holders.empty()) {
        status.state = DeviceState::Held;
        status.errorNumber = EBUSY;
        return status;
    }
    if (tryOpen) {
        tryOpening(status, *st);
        return status;
    }
    // Without tryOpen this means only that no check found an obstacle; the device has not been
    // opened, and a lock on it goes unnoticed.
    status.state = DeviceState::Usable;
    return status;
}

DeviceStatus probeNetworkPort(const std::string& address) {
    SerialPort port;
    const int error = port.open(address) ? 0 : port.lastError().errorNumber;
    port.close();
    return networkPortStatus(address, error);
}

// Makes no connection, so it can also explain an error from an earlier attempt. ENXIO stands for
// an unresolved host name here, as NetworkLine reports it; the number itself is kept because
// reason() needs it for Failed.
DeviceStatus networkPortStatus(const std::string& address, int errorNumber) {
    DeviceStatus status;
    status.path = address;
    status.errorNumber = errorNumber;
    switch (errorNumber) {
        case 0: status.state = DeviceState::Connected; break;
        case ECONNREFUSED: status.state = DeviceState::Refused; break;
        case ETIMEDOUT: status.state = DeviceState::NoAnswer; break;
        case ENXIO: status.state = DeviceState::NameNotFound; break;
        default: status.state = DeviceState::Failed; break;
    }
    return status;
}

std::string failureExplanation(const FailureReason& failure) {
    // Handled before examineDevice, which would connect to the server again and might report a
    // different state from the one that caused the failure.
    if (isNetworkDevice(failure.subject)) {
        return networkPortStatus(failure.subject, failure.errorNumber).reason();
    }
    // What is wrong with the device now outranks the recorded error: after an unplugging, the
    // answer is that the device is missing, whatever number the failed call gave.
    DeviceStatus status = examineDevice(failure.subject, false);
    if (status.state != DeviceState::Usable) {
        return status.reason();
    }
    // The device looks usable now; the error of the moment says what went wrong.
    status.errorNumber = failure.errorNumber;
    // Turns the recorded error into the state it points to. An EBUSY from a program that has since
    // let go is thus still explained as Busy, though the device is free again.
    switch (failure.errorNumber) {
        case EBUSY: status.state = DeviceState::Busy; break;
        case ENODEV: status.state = DeviceState::NoUart; break;
        case ENOTTY:
        case EINVAL: status.state = DeviceState::NotTerminal; break;
        case EACCES:
        case EPERM:
            if (const auto st = statOf(failure.subject)) {
                notePermission(status, *st);
            }
            break;
        default: status.state = DeviceState::Failed; break;
    }
    return status.reason();
}

// Sets why only when the answer is false; on true it keeps whatever the caller had in it.
bool isTerminalDevice(const std::string& path, std::string& why) {
    const auto st = statOf(path);
    if (!st) {
        why = std::string("it cannot be found (") + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISCHR(st->st_mode)) {
        why = std::string("it is ") + kindOfFile(st->st_mode) + ", not a terminal device";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;  // a device this user cannot open yet: its state says what to fix
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal) {
        why = std::string("it is ") + kindOfFile(st->st_mode);
    }
    return terminal;
}

// Compares device numbers rather than names or inodes, so a by-id link and the /dev/ttyUSB0 it
// leads to are the same, as are two separate nodes for one device. Anything missing or not a
// character device equals nothing, not even itself.
bool sameDevice(const std::string& path, const std::string& other) {
    const auto a = statOf(path);
    const auto b = statOf(other);
    return a && b && S_ISCHR(a->st_mode) && S_ISCHR(b->st_mode) && a->st_rdev == b->st_rdev;
}

std::string byIdNameOf(const std::string& path) {
    std::error_code error;
    std::vector<std::string> names;
    // A system without this folder, as when no adapter is plugged in, sets the error and gives an
    // empty loop, hence an empty name.
    for (const auto& entry : fs::directory_iterator(systemPath("/dev/serial/by-id"), error)) {
        names.push_back(entry.path().string());
    }
    // Folder order is arbitrary; sorting makes the same name win each time when several links lead
    // to one device.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (sameDevice(name, path)) {
            return name;
        }
    }
    return {};
}

std::vector<DeviceIdentity> presentSerialDevices() {
    std::vector<std::string> candidates;
    std::error_code error;
    // The by-id links and the nodes are gathered and sorted apart, then joined, so devices with a
    // stable name come first. The sort is by character: ttyUSB10 stands before ttyUSB2.
    for (const auto& entry : fs::directory_iterator(systemPath("/dev/serial/by-id"), error)) {
        candidates.push_back(entry.path().string());
    }
    std::vector<std::string> nodes;
    for (const auto& entry : fs::directory_iterator(systemPath("/dev"), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
            nodes.push_back(entry.path().string());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::sort(nodes.begin(), nodes.end());
    candidates.insert(candidates.end(), nodes.begin(), nodes.end());
    std::vector<DeviceIdentity> devices;
    std::vector<dev_t> seen;
    for (const std::string& candidate : candidates) {
        const auto st = statOf(candidate);
        // Skips links whose target is gone and devices already listed. An adapter usually turns up
        // twice, once by its link and once by its node, and the device number shows that they are
        // one.
        if (!st || !S_ISCHR(st->st_mode) ||
            std::find(seen.begin(), seen.end(), st->st_rdev) != seen.end()) {
            continue;
        }
        seen.push_back(st->st_rdev);
        devices.push_back(identityOf(candidate, st->st_rdev));
    }
    return devices;
}

bool isSystemConsole(const std::string& path) {
    const auto st = statOf(path);
    if (!st || !S_ISCHR(st->st_mode)) {
        return false;
    }
    const std::string number =
        std::to_string(major(st->st_rdev)) + ":" + std::to_string(minor(st->st_rdev));
    std::ifstream consoles(systemPath("/proc/consoles"));
    std::string line;
    while (std::getline(consoles, line)) {
        // The device number is the last field of a console's line, such as "4:64" for ttyS0. The
        // whole field is compared, so 4:6 does not match 4:64.
        const std::size_t last = line.find_last_of(" \t");
        if (last != std::string::npos && line.substr(last + 1) == number) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> serialServiceWarnings() {
    struct Service {
        const char* command;
        const char* warning;
    };
    // The commands are compared with /proc's comm, which the kernel cuts to 15 characters; a
    // longer name added here would not match.
    static constexpr Service kServices[] = {
        {"ModemManager",
         "ModemManager is running: it probes ttyACM devices as they appear and may hold or "
         "disturb them; stop it with: sudo systemctl stop ModemManager (for good: sudo "
         "systemctl disable --now ModemManager)"},
        {"brltty",
         "brltty is running: it takes CH340 and CP210x adapters for braille displays, and "
         "their ttyUSB device goes away; remove it with: sudo apt remove brltty (or: sudo "
         "systemctl mask brltty-udev.service brltty.path)"},
    };
    std::vector<std::string> warnings;
    std::error_code error;
    std::vector<std::string> running;
    for (const auto& entry : fs::directory_iterator(systemPath("/proc"), error)) {
        const std::string name = entry.path().filename().string();
        // Only the folders of processes have names made wholly of digits. A process that ends
        // during the scan just yields an empty name, which matches no service.
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            running.push_back(firstLine(entry.path() / "comm"));
        }
    }
    // Going through the services rather than the processes gives one warning per service, in the
    // table's order, however many of its processes run.
    for (const Service& service : kServices) {
        if (std::find(running.begin(), running.end(), service.command) != running.end()) {
            warnings.emplace_back(service.warning);
        }
    }
    return warnings;
}
