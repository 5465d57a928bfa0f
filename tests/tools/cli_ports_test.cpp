// quilan-cli ports, map and unmap on a device tree of the test's own (QUILAN_SYSTEM_ROOT): fake
// /dev and sysfs entries in front of pseudo terminals, a USB adapter's attributes, a device node
// another user owns, a port held by a plain program; ports on the network (the real ser2net, the
// simulated controller on a TCP port, loopback listeners and ports nothing listens on); and the
// English line that says why a port could not be opened.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "platform/port_map.h"
#include "platform/settings_location.h"
#include "tests/support/child_process.h"
#include "tests/support/network_peer.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"
#include "tools/controller/pseudo_terminal.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;
constexpr const char* kByIdName = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
// The tests expect gid 20 to be printed as dialout, so the machine's group database has to give it
// that name, as Debian's does.
constexpr gid_t kDialout = 20;
// Neither root nor kNobody: the owner bits of a device node given to this user don't help the
// unprivileged run, so its access hangs on the group and other bits.
constexpr uid_t kOtherUser = 4321;
constexpr uid_t kNobody = 65534;

// Gives the name sysfs uses for a device under /sys/dev/char, "major:minor": a Linux pseudo
// terminal /dev/pts/3 gives "136:3". stat follows symbolic links, so a link to a terminal gives
// the terminal's own number. Throws when nothing is there, so the device has to be open before its
// sysfs entry is made.
std::string deviceNumber(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        throw std::runtime_error("no device " + device);
    }
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// Adds the line end that real sysfs attributes have, so the reader under test must strip it.
void writeAttribute(const fs::path& file, const std::string& value) {
    writeFile(file.string(), value + "\n");
}

// /dev, /sys and /proc of the test's own. /proc is the real one (to see real holders) or a fake
// one (whose processes are files the test writes).
class FakeSystem {
public:
    // An empty fake /proc shows no process at all, so a locked device can only be found busy,
    // without a name for whoever locked it. The real one lets a holder be named by its pid.
    explicit FakeSystem(bool realProc) : m_root("quilan-root") {
        // link() and the sysfs helpers put their entries straight into these folders and don't
        // make missing parents, so the folders must exist first.
        for (const char* folder : {"dev/serial/by-id", "sys/dev/char", "sys/devices"}) {
            fs::create_directories(m_root / folder);
        }
        if (realProc) {
            fs::create_directory_symlink("/proc", m_root / "proc");
        } else {
            fs::create_directories(m_root / "proc");
        }
        // Readable by the unprivileged user of the permission case.
        fs::permissions(m_root.path(), fs::perms(0755));
    }
    // An absolute path of the system, inside the tree.
    std::string operator()(const std::string& path) const { return m_root.path() + path.substr(1); }
    const std::string& root() const { return m_root.path(); }

    // The place of the link is moved into the tree, but the target is stored as given: an absolute
    // target must already name the real or in-tree path, and a relative one such as ../../ttyUSB0
    // resolves from the folder of the link. Throws if the entry exists.
    void link(const std::string& at, const std::string& target) const {
        fs::create_symlink(target, (*this)(at));
    }
    // A ttyS port of the serial core: its "type" says whether a UART is behind it.
    void uartPort(const std::string& device, const std::string& name, int type) const {
        const fs::path tty = (*this)("/sys/devices/platform/serial8250/tty/" + name);
        fs::create_directories(tty);
        // The tests use 4 for a port that must be listed as usable and 0 for one that must be
        // listed as no-uart.
        writeAttribute(tty / "type", std::to_string(type));
        // As in real sysfs, the device number leads to the tty's folder. The number is that of the
        // pseudo terminal behind the fake /dev entry, so the terminal appears to have the
        // attributes written here.
        fs::create_directory_symlink(tty, (*this)("/sys/dev/char/" + deviceNumber(device)));
    }
    // A USB serial adapter: the tty, its port with the driver, the USB device's attributes.
    void usbAdapter(const std::string& device, const std::string& name) const {
        // The layout copies the nesting of a real adapter: USB device 1-2, its interface 1-2:1.0,
        // the port, then the tty. The attributes belong to the USB device, so a reader starting at
        // the tty has to climb to find them.
        const fs::path usb = (*this)("/sys/devices/pci0000:00/usb1/1-2");
        const fs::path port = usb / "1-2:1.0" / name;
        fs::create_directories(port / "tty" / name);
        // Resolved from port/tty/<name>, this leads back to the port folder. From there the USB
        // device with idVendor and the rest is two levels further up.
        fs::create_directory_symlink("../..", port / "tty" / name / "device");
        // Nothing is made at the target, so the link dangles. The expected driver name, ftdi_sio,
        // has to come from the last part of the link's text, not from following it.
        fs::create_symlink("../../../../../bus/usb-serial/drivers/ftdi_sio", port / "driver");
        for (const auto& [attribute, value] :
             std::map<std::string, std::string>{{"idVendor", "0403"},
                                                {"idProduct", "6001"},
                                                {"manufacturer", "FTDI"},
                                                {"product", "FT232R USB UART"},
                                                {"serial", "A50285BI"}}) {
            writeAttribute(usb / attribute, value);
        }
        fs::create_directory_symlink(port / "tty" / name,
                                     (*this)("/sys/dev/char/" + deviceNumber(device)));
    }
    // Writes just the name of the process and no list of open files, so it can cause a warning by
    // its name but is not shown as holding a device.
    void process(int pid, const std::string& command) const {
        fs::create_directories((*this)("/proc/" + std::to_string(pid)));
        writeFile((*this)("/proc/" + std::to_string(pid) + "/comm"), command + "\n");
    }

private:
    TempFolder m_root;
};

// A plain program holding a device open without any lock, as a terminal program would.
class PlainHolder {
public:
    explicit PlainHolder(const std::string& device) {
        // The child opens the device itself, so the hold belongs to another pid than the test's.
        // If it fails before or at the exec it leaves by _exit, which skips the exit handlers and
        // buffered output copied from the test program; holding() then never becomes true.
        m_pid = ::fork();
        if (m_pid == 0) {
            // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            // As standard input the device stays open across the exec, and holding() knows to look
            // for it at descriptor 0. The sleep program doesn't read it, so no data is taken from
            // the line.
            if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
                ::_exit(127);
            }
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // SIGKILL can't be caught or ignored, and waitpid returns once the child has ended, so the
    // device is released and no zombie is left when the destructor returns.
    ~PlainHolder() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // A copy would kill and reap the same pid a second time, when the system may have given that
    // number to another process.
    PlainHolder(const PlainHolder&) = delete;
    PlainHolder& operator=(const PlainHolder&) = delete;
    pid_t pid() const { return m_pid; }
    // True once the program runs as "sleep" with the device open.
    bool holding(const std::string& device) const {
        // Looks in the real /proc, whatever tree the test uses. The name changes to "sleep" at the
        // exec, so checking it rules out the moment when the child is still a copy of the test.
        // Device numbers are compared instead of paths, so a symbolic link to the device matches
        // too.
        const std::string proc = "/proc/" + std::to_string(m_pid);
        struct stat held {};
        struct stat wanted {};
        return readFile(proc + "/comm") == "sleep\n" &&
               ::stat((proc + "/fd/0").c_str(), &held) == 0 &&
               ::stat(device.c_str(), &wanted) == 0 && held.st_rdev == wanted.st_rdev;
    }

private:
    pid_t m_pid = -1;
};

ChildResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), kCli);
    return runChild(args, 60s);
}

// The same command as an unprivileged user with no groups of its own.
ChildResult cliAsNobody(std::vector<std::string> args) {
    // setpriv changes the ids and then runs the command in its place, so the exit status and
    // output are the command's own. Changing to another user needs root, which is why the tests
    // that call this skip without it. Clearing the groups matters: a group kept from the caller,
    // such as dialout, could open the device that must be refused.
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                  "--regid=" + std::to_string(kNobody), "--clear-groups", kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, 60s);
}

// The listing holds the ports in order from COM1, so COM5 is at index 4. A number outside the list
// makes at() throw, which fails the test. The result refers into the listing, so the listing must
// outlive it.
const Json& portOf(const Json& listing, int number) {
    return listing.at("ports").at(static_cast<std::size_t>(number - 1));
}

// True while something listens on the loopback port: it can no longer be bound. Nothing connects,
// so a server of one connection at a time is not disturbed by the look.
bool loopbackPortTaken(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With a listener on the address, bind fails with "address in use". When it succeeds the port
    // was free, and closing the socket just below frees it again for the server being waited for.
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return taken;
}

// Compared in full with the listing's notes and looked for in the table, so a change of wording in
// the program has to be made here too.
constexpr const char* kProbeNote =
    "each port on the network was connected to for a moment to find its state (a few seconds at "
    "most); a server that takes one connection at a time was busy meanwhile";

}  // namespace

// Each test gets a settings folder with its own port map from env and six open pseudo terminals as
// serial devices. A test then makes a FakeSystem, fills it, calls useRoot and runs the command as
// a child process, checking its exit status, output and the entries in the port map.
class CliPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged user of the permission case reads the port map too.
        fs::permissions(env.folder(), fs::perms(0755));
        // Reaching a file needs search permission on each folder above it, so the levels down to
        // the port map are opened one by one; a single closed one would hide the map from kNobody.
        fs::permissions(env.folder() + "config", fs::perms(0755));
        fs::permissions(settingsFolder(), fs::perms(0755));
        fs::permissions(portMapFolder(), fs::perms(0755));
        // A failed assertion here ends SetUp, and googletest then skips the test body, so no test
        // runs on a line that isn't there.
        for (auto* line : {&usable, &noUart, &adapter, &held, &busy, &owned}) {
            ASSERT_TRUE(line->open());
        }
    }
    // The variable belongs to the whole test process. Left set, it would point later tests in the
    // same process at a tree that has been deleted.
    void TearDown() override { ::unsetenv("QUILAN_SYSTEM_ROOT"); }

    // Has to come before the command is run; the tree must stay alive until the last command of
    // the test has ended.
    void useRoot(const FakeSystem& system) {
        ::setenv("QUILAN_SYSTEM_ROOT", system.root().c_str(), 1);
    }
    // Leaves the port to its /dev/ttyS<n-1> fallback.
    void unmap(int number) { fs::remove(portMapEntry(number)); }

    // The fake tree with every state: COM1 usable, COM2 no UART, COM3 missing, COM4 a dangling
    // entry, COM5 and COM6 a device of another user (group may use it, or not), COM7 busy; an
    // adapter by its by-id name and an ACM device that no port reaches.
    void buildStates(const FakeSystem& system) {
        // Steps that make device nodes and change their owner need root, so callers check for it
        // first. COM7 is only mapped here: the caller has to lock it to make it busy.
        system.link("/dev/ttyS0", usable.slavePath());
        system.uartPort(usable.slavePath(), "ttyS0", 4);
        system.link("/dev/ttyS1", noUart.slavePath());
        system.uartPort(noUart.slavePath(), "ttyS1", 0);
        // A map entry goes before the fallback, and the environment starts with entries in place.
        // With them removed, COM1, COM2 and COM3 stand for ttyS0, ttyS1 and ttyS2, and ttyS2 is
        // never made.
        for (int n : {1, 2, 3}) {
            unmap(n);
        }
        env.mapPort(4, system("/dev/serial/by-id/usb-Prolific_gone-if00-port0"));
        // Two nodes for one terminal, made with mknod instead of links: each node has its own
        // owner and mode, while a link would show those of the terminal itself, and one terminal
        // can't have mode 0660 and 0600 at once.
        for (const auto& [port, name, mode] :
             {std::tuple{5, "/dev/ttyUSB5", 0660}, std::tuple{6, "/dev/ttyUSB6", 0600}}) {
            struct stat st {};
            ASSERT_EQ(::stat(owned.slavePath().c_str(), &st), 0);
            ASSERT_EQ(
                ::mknod(system(name).c_str(), S_IFCHR | static_cast<mode_t>(mode), st.st_rdev), 0);
            ASSERT_EQ(::chown(system(name).c_str(), kOtherUser, kDialout), 0);
            // mknod's mode is cut by the umask: with 022, 0660 would become 0640. Setting it again
            // gives exactly the mode the case is about.
            ASSERT_EQ(::chmod(system(name).c_str(), static_cast<mode_t>(mode)), 0);
            env.mapPort(port, system(name));
        }
        env.mapPort(7, busy.slavePath());
        system.link("/dev/ttyUSB0", adapter.slavePath());
        system.usbAdapter(adapter.slavePath(), "ttyUSB0");
        system.link(std::string("/dev/serial/by-id/") + kByIdName, "../../ttyUSB0");
        // Has no sysfs entry, so the listing must cope with a device it can say little about.
        system.link("/dev/ttyACM0", held.slavePath());
    }

    TestEnvironment env;
    controller::PseudoTerminal usable, noUart, adapter, held, busy, owned;
};

TEST_F(CliPortsTest, ListsEveryStateAndTheDevicesToMap) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the tree's device of another user needs root to make";
    }
    FakeSystem system(false);
    buildStates(system);
    system.process(4242, "ModemManager");
    system.process(4243, "brltty");
    useRoot(system);
    // The lock of a program /proc does not show: busy for a reason nobody can name.
    const int locked = ::open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY);
    // LOCK_NB makes a lock already held by someone else fail at once instead of hanging the test.
    // The descriptor stays open until both listings have run, because closing it gives up the
    // lock.
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);

    auto asRoot = cli({"ports", "--json"});
    // Root isn't stopped by mode bits, so the two permission cases can only show in this second
    // listing. The other states are read from root's.
    auto asNobody = cliAsNobody({"ports", "--json"});
    ::close(locked);
    ASSERT_EQ(asRoot.exitStatus, 0) << asRoot.err;
    ASSERT_EQ(asNobody.exitStatus, 0) << asNobody.err;
    const Json root = Json::parse(asRoot.out);
    const Json nobody = Json::parse(asNobody.out);

    struct Case {
        int port;
        const Json& listing;
        const char* state;
        std::string device;
        std::string reasonPart;
    } cases[] = {
        {1, root, "usable", system("/dev/ttyS0"), ""},
        {2, root, "no-uart", system("/dev/ttyS1"), "a ttyS node with no UART behind it"},
        {3, root, "missing", system("/dev/ttyS2"), "no such device"},
        {4, root, "dangling", system("/dev/serial/by-id/usb-Prolific_gone-if00-port0"),
         "the port map entry points at " +
             system("/dev/serial/by-id/usb-Prolific_gone-if00-port0")},
        {5, nobody, "permission-denied", system("/dev/ttyUSB5"),
         "permission denied; the device belongs to group dialout, which this user is not in: sudo "
         "usermod -aG dialout $USER, then log in again"},
        {6, nobody, "permission-denied", system("/dev/ttyUSB6"),
         "but its mode 0600 lets that group neither read nor write it: sudo chmod 0660 "},
        {7, root, "busy", busy.slavePath(), "busy: another program has it open or locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const Json& port = portOf(c.listing, c.port);
        EXPECT_EQ(port.at("state"), c.state) << port.dump(2);
        EXPECT_EQ(port.at("device"), c.device);
        EXPECT_NE(port.at("reason").get<std::string>().find(c.reasonPart), std::string::npos)
            << port.at("reason");
    }
    EXPECT_EQ(portOf(nobody, 5).at("group"), "dialout");
    EXPECT_EQ(portOf(nobody, 5).at("user_in_group"), false);

    // The adapter no port reaches, with what sysfs says of it; the ACM device beside it.
    const Json& unmapped = root.at("unmapped");
    // The lines on COM1, COM2, COM5, COM6 and COM7 are reached by a port, which leaves the adapter
    // and the ACM device. This is an assertion because the entries are indexed next, and indexing
    // a constant JSON array past its end is undefined.
    ASSERT_EQ(unmapped.size(), 2u) << unmapped.dump(2);
    // An adapter is offered by its by-id name, with the /dev/ttyUSB0 node given under identity.
    EXPECT_EQ(unmapped[0].at("device"), system(std::string("/dev/serial/by-id/") + kByIdName));
    const Json& identity = unmapped[0].at("identity");
    EXPECT_EQ(identity.at("node"), system("/dev/ttyUSB0"));
    EXPECT_EQ(identity.at("driver"), "ftdi_sio");
    EXPECT_EQ(identity.at("usb").at("vendor_id"), "0403");
    EXPECT_EQ(identity.at("usb").at("product_id"), "6001");
    EXPECT_EQ(identity.at("usb").at("product"), "FT232R USB UART");
    EXPECT_EQ(identity.at("usb").at("serial"), "A50285BI");
    // Without a by-id name the device is given by the path the link resolves to, not by
    // /dev/ttyACM0.
    EXPECT_EQ(unmapped[1].at("device"), held.slavePath());

    ASSERT_EQ(root.at("warnings").size(), 2u);
    EXPECT_NE(root.at("warnings")[0].get<std::string>().find("sudo systemctl stop ModemManager"),
              std::string::npos);
    EXPECT_NE(root.at("warnings")[1].get<std::string>().find("sudo apt remove brltty"),
              std::string::npos);

    // The table says the same for a person.
    auto table = cli({"ports"});
    EXPECT_EQ(table.exitStatus, 0);
    // The port column is seven characters wide: "COM2" and three blanks here, "COM10" and two in
    // the network test. A string that ends with a line end also checks that the state comes last
    // in its row.
    for (const std::string& shown :
         {std::string("COM2   ") + system("/dev/ttyS1"), std::string("no UART\n"),
          std::string("dangling map entry\n"),
          std::string("ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A50285BI"),
          std::string("quilan-cli map COMn DEVICE"), std::string("warning: ModemManager")}) {
        EXPECT_NE(table.out.find(shown), std::string::npos) << shown << "\n" << table.out;
    }
}

TEST_F(CliPortsTest, APortHeldByAPlainProgramNamesIt) {
    FakeSystem system(true);
    useRoot(system);
    PlainHolder holder(held.slavePath());
    // Without the wait the listing could run before the child has opened the device or become
    // "sleep".
    ASSERT_TRUE(waitFor([&] { return holder.holding(held.slavePath()); }));
    env.mapPort(8, held.slavePath());
    env.mapPort(9, usable.slavePath());  // held by this test, the line's other end: usable

    auto listing = cli({"ports", "--json"});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    const Json json = Json::parse(listing.out);
    EXPECT_EQ(portOf(json, 8).at("state"), "held");
    // Compares the whole list, so an extra holder fails it too: the test has the line's master
    // side open and must not be named.
    EXPECT_EQ(portOf(json, 8).at("holders"),
              Json::parse("[{\"pid\":" + std::to_string(holder.pid()) + ",\"name\":\"sleep\"}]"));
    EXPECT_EQ(portOf(json, 9).at("state"), "usable") << portOf(json, 9).dump(2);

    writeFile(env.folder() + "files/part.nc", "G1\r\n");
    auto send = cli({"--port", "COM8", "send", env.folder() + "files/part.nc"});
    EXPECT_EQ(send.exitStatus, 1);
    // The search is for one unbroken text, so the Chinese line, the English line right after it,
    // and the line end that closes the reason are checked together with their order.
    EXPECT_NE(send.err.find("COM8 通讯口有误!\nCOM8 (" + held.slavePath() +
                            "): held by another program: sleep (pid " +
                            std::to_string(holder.pid()) + "); end it, or let it close the port\n"),
              std::string::npos)
        << send.err;
}

TEST_F(CliPortsTest, EachOpenFailureSaysWhyInEnglish) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the tree's device of another user needs root to make";
    }
    // With the fake /proc the locker of COM7 can't be named, so the expected reason is the general
    // "busy" one and not a program's name.
    FakeSystem system(false);
    buildStates(system);
    useRoot(system);
    const std::string part = env.folder() + "files/part.nc";
    writeFile(part, "G1\r\n");
    const int locked = ::open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    // COM5 has to run as kNobody because root would open the device in spite of its mode. A line
    // without a closing line end checks just the start of the message.
    struct Case {
        int port;
        bool asNobody;
        std::string line;
    } cases[] = {
        {2, false, "COM2 (" + system("/dev/ttyS1") + "): a ttyS node with no UART behind it"},
        {3, false,
         "COM3 (" + system("/dev/ttyS2") + "): no such device; is the adapter plugged in?"},
        {4, false,
         "COM4 (" + system("/dev/serial/by-id/usb-Prolific_gone-if00-port0") +
             "): the port map entry points at " +
             system("/dev/serial/by-id/usb-Prolific_gone-if00-port0") + ", which does not exist"},
        {5, true,
         "COM5 (" + system("/dev/ttyUSB5") +
             "): permission denied; the device belongs to group dialout, which this user is not "
             "in: sudo usermod -aG dialout $USER, then log in again\n"},
        {7, false, "COM7 (" + busy.slavePath() + "): busy: another program has it open or locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const std::vector<std::string> args{"--port", "COM" + std::to_string(c.port), "send", part};
        auto result = c.asNobody ? cliAsNobody(args) : cli(args);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("COM" + std::to_string(c.port) + " 通讯口有误!\n" + c.line),
                  std::string::npos)
            << result.err;
    }
    ::close(locked);
}

TEST_F(CliPortsTest, MapThenSendThenUnmap) {
    // The real /proc is used so that the simulator's hold on the line is visible and must be
    // recognised as the other end, not reported as a foreign program.
    FakeSystem system(true);
    useRoot(system);
    const std::string link = env.folder() + "sim-line";
    const std::string stored = env.folder() + "files/stored.nc";
    ChildProcess sim({kSim, "--pty", link, "--timeout", "60", "accept", stored});
    // The simulator makes the link once its terminal exists. usbAdapter below reads the device
    // number through that link and would throw if it ran earlier.
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link); }));
    system.link("/dev/ttyUSB0", link);
    system.usbAdapter(link, "ttyUSB0");
    system.link(std::string("/dev/serial/by-id/") + kByIdName, "../../ttyUSB0");
    unmap(6);

    // Given the ttyUSB0 node, map must store the by-id name instead: ttyUSB numbers depend on the
    // order of plugging in, while the by-id name goes with the adapter.
    auto map = cli({"map", "COM6", system("/dev/ttyUSB0")});
    ASSERT_EQ(map.exitStatus, 0) << map.err;
    const std::string byId = system(std::string("/dev/serial/by-id/") + kByIdName);
    EXPECT_NE(map.out.find("COM6 -> " + byId + "\n"), std::string::npos) << map.out;
    EXPECT_NE(map.out.find("another USB socket"), std::string::npos) << map.out;
    // read_symlink returns the text stored in the entry without following it, so a stored ttyUSB0
    // path would fail although it leads to the same device.
    EXPECT_EQ(fs::read_symlink(portMapEntry(6)), byId);

    auto listing = cli({"ports", "--json"});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    const Json json = Json::parse(listing.out);
    EXPECT_EQ(portOf(json, 6).at("device"), byId);
    EXPECT_EQ(portOf(json, 6).at("mapped"), true);
    // The simulated controller holds the slave as well as the master: the line's other end.
    EXPECT_EQ(portOf(json, 6).at("state"), "usable") << portOf(json, 6).dump(2);
    EXPECT_EQ(portOf(json, 6).at("identity").at("driver"), "ftdi_sio");
    EXPECT_TRUE(json.at("unmapped").empty()) << json.at("unmapped").dump(2);

    writeFile(env.folder() + "files/part.nc", "G1\r\nM30\r\n");
    auto send = cli({"--port", "COM6", "send", env.folder() + "files/part.nc"});
    EXPECT_EQ(send.exitStatus, 0) << send.err;
    // The stored file is read after the simulator has ended, when it is sure to have finished
    // writing it.
    EXPECT_EQ(sim.wait(30s).exitStatus, 0);
    EXPECT_EQ(readFile(stored), "G1\nM30\n");

    auto unmapped = cli({"unmap", "COM6"});
    EXPECT_EQ(unmapped.exitStatus, 0) << unmapped.err;
    EXPECT_EQ(unmapped.out, "COM6 unmapped; it stands for " + system("/dev/ttyS5") + " again\n");
    // symlink_status looks at the entry itself. A plain exists() follows the link and would also
    // say false for an entry left behind with a missing target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(portMapEntry(6))));
    const Json after = Json::parse(cli({"ports", "--json"}).out);
    // The fallback number is one less than the port's, so COM6 is ttyS5. The tree has no such
    // device; just the name is checked.
    EXPECT_EQ(portOf(after, 6).at("device"), system("/dev/ttyS5"));
    EXPECT_EQ(portOf(after, 6).at("mapped"), false);
}

TEST_F(CliPortsTest, MapRefusesWhatCannotBeAPort) {
    FakeSystem system(false);
    useRoot(system);
    writeFile(env.folder() + "files/plain", "x");
    // Status 2 is for arguments wrong as written, such as COM25, a missing DEVICE or an address
    // without a port. Status 1 is for a well-formed path whose target can't serve: not a serial
    // device, or not there.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"map", "COM25", usable.slavePath()}, 2, "'COM25' is not a port: give COM1 to COM24"},
        {{"map", "COM0", usable.slavePath()}, 2, "'COM0' is not a port"},
        {{"unmap", "LPT1"}, 2, "'LPT1' is not a port"},
        {{"map", "COM3", "/dev/null"}, 1, "/dev/null cannot be mapped: it is a character device"},
        {{"map", "COM3", env.folder() + "files/plain"}, 1, "it is a regular file"},
        {{"map", "COM3", env.folder() + "files"}, 1, "it is a folder"},
        {{"map", "COM3", env.folder() + "absent"}, 1, "it cannot be found"},
        {{"map", "COM3"}, 2, "DEVICE is required"},
        // A port on the network that is not one as written: nothing is tried or written.
        {{"map", "COM3", "rfc2217://127.0.0.1"},
         2,
         "'rfc2217://127.0.0.1' is not a network port: give rfc2217://HOST:PORT or "
         "tcp://HOST:PORT"},
        {{"map", "COM3", "tcp://:4001"}, 2, "'tcp://:4001' is not a network port"},
        {{"map", "COM3", "tcp://fe80::1:4001"}, 2, "an IPv6 address in brackets"},
        {{"map", "COM3", "rfc2217://moxa-3.shop:0"}, 2, "PORT 1 to 65535"},
        {{"map", "COM3", "rfc2217://moxa-3.shop:65536"}, 2, "is not a network port"},
        {{"map", "COM3", "telnet://moxa-3.shop:23"}, 2, "'telnet://moxa-3.shop:23' is not a"},
        {{"map", "COM3", "RFC2217://moxa-3.shop:4001"}, 2, "give rfc2217://HOST:PORT"},
    };
    // The environment starts with an entry for COM3, which gives the refused maps something they
    // could spoil.
    const fs::path entry = portMapEntry(3);
    const fs::path before = fs::read_symlink(entry);
    // The address cases sit at the edges: ports 0 and 65536 lie just outside 1 to 65535, an empty
    // host, a scheme in capitals, and fe80::1:4001, which without brackets could be a whole IPv6
    // address or fe80::1 with port 4001.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto result = cli(c.args);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Read again after each case, so the failing one is known. A deleted entry makes
        // read_symlink throw, which fails the test as well.
        EXPECT_EQ(fs::read_symlink(entry), before) << "a refused map changed the entry";
    }
}

TEST_F(CliPortsTest, MapIsWhatMakesTheSettingsFolder) {
    FakeSystem system(false);
    useRoot(system);
    const std::string fresh = env.folder() + "fresh-config";
    ::setenv("XDG_CONFIG_HOME", fresh.c_str(), 1);
    // If the folder were already there, the checks below would prove nothing about who made it.
    ASSERT_FALSE(fs::exists(fresh));
    auto listing = cli({"ports"});
    EXPECT_EQ(listing.exitStatus, 0) << listing.err;
    EXPECT_FALSE(fs::exists(fresh)) << "listing the ports made the settings folder";
    auto map = cli({"map", "COM2", usable.slavePath()});
    EXPECT_EQ(map.exitStatus, 0) << map.err;
    EXPECT_NE(map.out.find("no /dev/serial/by-id name points at it"), std::string::npos);
    EXPECT_EQ(fs::read_symlink(fresh + "/quilan/ports/COM2"), usable.slavePath());
    // The mask keeps the nine read, write and execute bits and drops special ones such as
    // set-group-id, which a new folder can inherit from its parent. What remains must be 0700.
    EXPECT_EQ(fs::status(fresh + "/quilan").permissions() & fs::perms::all, fs::perms::owner_all);
}

// The ports on the network a shop may map, each in the state the listing must find.
class CliNetworkPortsTest : public CliPortsTest {
protected:
    // The base class comes first because it opens the local lines and the settings folders. The
    // machine's line must be open before ser2net starts, since the server is given its path.
    void SetUp() override {
        CliPortsTest::SetUp();
        useRoot(system);
        ASSERT_TRUE(machine.open());
        ASSERT_TRUE(server.start(machine.slavePath(), Ser2net::Accepter::Rfc2217));
    }

    // A member and not a local, so the tree outlives the test body and is removed after TearDown
    // has unset the variable that points to it.
    FakeSystem system{false};
    controller::PseudoTerminal machine;  // the controller's line behind ser2net
    // Declared after machine so that it is destroyed first, while the line it serves still exists.
    Ser2net server;
    LoopbackListener silent;  // the kernel takes connections; nobody ever speaks
};

TEST_F(CliNetworkPortsTest, MapListSendThroughAndUnmap) {
    const std::uint16_t simPort = unusedLoopbackPort();
    const std::string stored = env.folder() + "files/stored.nc";
    ChildProcess sim({kSim, "--tcp", "127.0.0.1:" + std::to_string(simPort), "--timeout", "120",
                      "accept", stored});
    ASSERT_TRUE(waitFor([&] { return loopbackPortTaken(simPort); }));
    const std::string simAddress = "tcp://127.0.0.1:" + std::to_string(simPort);
    const std::string silentAddress = "rfc2217://127.0.0.1:" + std::to_string(silent.port());
    // Nothing is started on this port number, so a connection to it is refused at once, unlike the
    // silent one, which is accepted and then gets no answer.
    const std::string refusedAddress =
        "rfc2217://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    // The top-level name .invalid is reserved and never registered, so the lookup fails without
    // depending on a real host.
    const std::string unknownAddress = "tcp://quilan-test.invalid:2000";

    struct Case {
        int port;
        std::string address;
        const char* state;
        std::string reasonPart;  // empty for a port that connects
        const char* protocol;
        std::string host;
    } cases[] = {
        {10, simAddress, "connected", "", "tcp", "127.0.0.1"},
        {11, server.address(), "connected", "", "rfc2217", "127.0.0.1"},
        {12, silentAddress, "no-answer",
         "no answer from 127.0.0.1 on port " + std::to_string(silent.port()) +
             " in time: the server is off or unreachable, or it does not speak RFC 2217 (a raw "
             "TCP port is tcp://127.0.0.1:" +
             std::to_string(silent.port()) + ")",
         "rfc2217", "127.0.0.1"},
        {13, refusedAddress, "refused",
         "the server refused the connection: nothing takes connections on port " +
             refusedAddress.substr(refusedAddress.rfind(':') + 1) + " of 127.0.0.1",
         "rfc2217", "127.0.0.1"},
        {14, unknownAddress, "name-not-found",
         "the host name quilan-test.invalid is not found (or no name server answers)", "tcp",
         "quilan-test.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto map = cli({"map", "COM" + std::to_string(c.port), c.address});
        // A server that can't be reached doesn't make map fail: the entry is written and the
        // status is 0, so a port can be mapped before its server is switched on. The trouble is
        // told in the output instead.
        ASSERT_EQ(map.exitStatus, 0) << map.err;
        EXPECT_NE(map.out.find("COM" + std::to_string(c.port) + " -> " + c.address + "\n"),
                  std::string::npos)
            << map.out;
        EXPECT_EQ(fs::read_symlink(portMapEntry(c.port)).string(), c.address);
        // map tries the server once, as a transfer would.
        const std::string notYet = "COM" + std::to_string(c.port) + " is not usable yet: ";
        if (c.reasonPart.empty()) {
            EXPECT_EQ(map.out.find(notYet), std::string::npos) << map.out;
        } else {
            EXPECT_NE(map.out.find(notYet + c.reasonPart), std::string::npos) << map.out;
        }
    }
    // A second port on the silent server: two probes that each wait out the limit.
    env.mapPort(15, silentAddress);

    const auto start = std::chrono::steady_clock::now();
    auto listing = cli({"ports", "--json"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // The probes run side by side: one after another, the two silent ports alone took ten
    // seconds.
    EXPECT_LT(took, 9s);
    const Json json = Json::parse(listing.out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const Json& port = portOf(json, c.port);
        EXPECT_EQ(port.at("device"), c.address);
        EXPECT_EQ(port.at("mapped"), true);
        EXPECT_EQ(port.at("state"), c.state) << port.dump(2);
        EXPECT_EQ(port.at("network").at("protocol"), c.protocol);
        EXPECT_EQ(port.at("network").at("host"), c.host);
        EXPECT_EQ(port.at("network").at("port"),
                  std::stoi(c.address.substr(c.address.rfind(':') + 1)));
        if (c.reasonPart.empty()) {
            EXPECT_EQ(port.at("reason"), "");
        } else {
            EXPECT_NE(port.at("reason").get<std::string>().find(c.reasonPart), std::string::npos)
                << port.at("reason");
        }
    }
    EXPECT_EQ(portOf(json, 15).at("state"), "no-answer");
    // A port on a local device still has the "network" field, with null in it.
    EXPECT_EQ(portOf(json, 1).at("network"), nullptr);
    // One note for the whole listing, however many network ports were tried.
    EXPECT_EQ(json.at("notes"), Json::array({kProbeNote}));

    auto table = cli({"ports"});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    for (const std::string& shown :
         {"COM10  " + simAddress + " (mapped)", "COM11  " + server.address() + " (mapped)",
          std::string("serial device server, raw TCP: the rate and format are the server's own "
                      "setting\n"),
          std::string("serial device server, RFC 2217: the rate and format are set from here\n"),
          std::string("no answer\n"), std::string("refused\n"), std::string("name not found\n"),
          std::string("note: ") + kProbeNote + "\n"}) {
        EXPECT_NE(table.out.find(shown), std::string::npos) << shown << "\n" << table.out;
    }
    const auto row = table.out.find("COM10  ");
    // "connected" is nine characters, so this takes the end of COM10's row. A plain search of the
    // table wouldn't do, because COM11 is connected too.
    EXPECT_EQ(table.out.substr(table.out.find('\n', row) - 9, 9), "connected");

    // The probes left the simulated controller waiting for the next connection: a transfer.
    writeFile(env.folder() + "files/part.nc", "G1\r\nM30\r\n");
    // By now the simulator has been connected to three times, by map and by the two listings, and
    // it must not have taken one of those for the transfer.
    auto send = cli({"--port", "COM10", "send", env.folder() + "files/part.nc"});
    EXPECT_EQ(send.exitStatus, 0) << send.err;
    EXPECT_EQ(sim.wait(30s).exitStatus, 0);
    EXPECT_EQ(readFile(stored), "G1\nM30\n");

    auto unmapped = cli({"unmap", "COM10"});
    EXPECT_EQ(unmapped.exitStatus, 0) << unmapped.err;
    EXPECT_EQ(unmapped.out, "COM10 unmapped; it stands for " + system("/dev/ttyS9") + " again\n");
    // Following the entry would prove nothing here: its target is an address and not a file, so it
    // would seem absent even if it were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(portMapEntry(10))));
    const Json after = Json::parse(cli({"ports", "--json"}).out);
    EXPECT_EQ(portOf(after, 10).at("device"), system("/dev/ttyS9"));
    EXPECT_EQ(portOf(after, 10).at("network"), nullptr);
}

TEST_F(CliNetworkPortsTest, ANetworkPortThatCannotBeOpenedSaysWhyInEnglish) {
    const std::string part = env.folder() + "files/part.nc";
    writeFile(part, "G1\r\n");
    const std::string silentPort = std::to_string(silent.port());
    const std::string refusedPort = std::to_string(unusedLoopbackPort());
    // Each address is used twice, mapped as COM2 and given straight to --port. The reason must be
    // the same; only the name in front differs, "COM2 (address)" or the address alone.
    struct Case {
        std::string address;
        std::string why;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + refusedPort,
         "the server refused the connection: nothing takes connections on port " + refusedPort +
             " of 127.0.0.1; check the port number and that the server's port is enabled, or "
             "whether another client has it (many servers take one connection at a time)\n"},
        {"tcp://127.0.0.1:" + refusedPort, "the server refused the connection"},
        {"rfc2217://127.0.0.1:" + silentPort,
         "no answer from 127.0.0.1 on port " + silentPort +
             " in time: the server is off or unreachable, or it does not speak RFC 2217 (a raw "
             "TCP port is tcp://127.0.0.1:" +
             silentPort + ")\n"},
        {"tcp://quilan-test.invalid:2000",
         "the host name quilan-test.invalid is not found (or no name server answers): check its "
         "spelling, or give the server's IP address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // COM2 is mapped anew in each round, so the send meets the address of this case.
        env.mapPort(2, c.address);
        auto mapped = cli({"--port", "COM2", "send", part});
        EXPECT_EQ(mapped.exitStatus, 1);
        EXPECT_NE(mapped.err.find("COM2 通讯口有误!\nCOM2 (" + c.address + "): " + c.why),
                  std::string::npos)
            << mapped.err;
        auto given = cli({"--port", c.address, "send", part});
        EXPECT_EQ(given.exitStatus, 1);
        EXPECT_NE(given.err.find(c.address + " 通讯口有误!\n" + c.address + ": " + c.why),
                  std::string::npos)
            << given.err;
    }
    // --port takes anything that starts as a network port; the open says what is wrong with it.
    auto malformed = cli({"--port", "rfc2217://127.0.0.1", "send", part});
    // Status 1, as for a port that can't be opened, while map refuses the same text with 2.
    EXPECT_EQ(malformed.exitStatus, 1);
    EXPECT_NE(malformed.err.find("rfc2217://127.0.0.1: not a network port as written: give "
                                 "rfc2217://HOST:PORT or tcp://HOST:PORT"),
              std::string::npos)
        << malformed.err;
}
