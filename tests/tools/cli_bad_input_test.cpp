// The command line against what an operator or a line can throw at it, with the real quilan-cli
// and the simulated controller: a second command line on a port in use, paths of 4096 bytes and
// more, names that are not UTF-8, a package and an image of random bytes, a reception folder that
// cannot be made. Each gets the system's message or the sound behaviour, and nothing is lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "formats/package_sections.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A program of `lines` lines ended by LF, as the line carries them unchanged.
std::string programOf(int lines) {
    std::string program;
    for (int n = 1; n <= lines; ++n) {
        program += "N" + std::to_string(n) + " G01 X" + std::to_string(n % 400) + ".25 F900\n";
    }
    return program;
}

std::string randomBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random() % 256);
    }
    return bytes;
}

// What a reception stores of `sent`: the bytes of its accepted set (LF, CR, 0x20 and up, and in
// a package SI and DLE), each LF as CR LF.
std::string storedOf(const std::string& sent, bool package) {
    std::string stored;
    for (const char c : sent) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            stored += "\r\n";
        } else if (byte == '\r' || byte >= 0x20 || (package && (byte == 0x0F || byte == 0x10))) {
            stored += c;
        }
    }
    return stored;
}

// Whether `pid` has `device` open.
bool holds(pid_t pid, const std::string& device) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(fd.path(), error) == device) {
            return true;
        }
    }
    return false;
}

}  // namespace

class CliBadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(controllerFolder());
        fs::create_directories(file(""));
        sim = std::make_unique<ChildProcess>(std::vector<std::string>{
            kSim, "--pty", link(), "--timeout", "10", "serve", controllerFolder()});
        ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link()); }));
        env.mapPort(1, link());
    }

    std::string link() const { return env.folder() + "sim-line"; }
    std::string controllerFolder() const { return env.folder() + "controller/"; }
    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }
    std::string controllerGot(int n) const {
        return controllerFolder() + "received-" + std::to_string(n);
    }
    void offer(const std::string& bytes) { writeFile(controllerFolder() + "offer", bytes); }

    ChildResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return runChild(args, 120s);
    }

    TestEnvironment env;
    std::unique_ptr<ChildProcess> sim;
};

// A second command line is refused with the holder's name while the first one's send arrives
// byte-exact; neither of the refused ones reaches the controller or makes a file.
TEST_F(CliBadInputTest, ASecondCommandLineOnAPortInUseIsRefusedAndTheTransferArrivesWhole) {
    const std::string program = programOf(12000);
    writeFile(file("long.nc"), program);
    writeFile(file("other.nc"), "O2\nM30\n");
    ChildProcess first({kCli, "send", file("long.nc")});
    const std::string device = fs::read_symlink(link());
    ASSERT_TRUE(waitFor([&] { return holds(first.pid(), device); }));
    const std::string holder =
        "held by another program: quilan-cli (pid " + std::to_string(first.pid()) + ")";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"send", file("other.nc")},
                                               {"receive", file("never.nc")},
                                               {"--port", device, "send", file("other.nc")}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const auto second = cli(args);
        EXPECT_EQ(second.exitStatus, 1) << second.err;
        EXPECT_TRUE(contains(second.err, "通讯口有误!")) << second.err;
        EXPECT_TRUE(contains(second.err, holder)) << second.err;
    }
    EXPECT_TRUE(holds(first.pid(), device)) << "the first send ended before the refusals";
    const auto result = first.wait(300s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(waitFor([&] { return fs::exists(controllerGot(1)); }));
    EXPECT_TRUE(readFile(controllerGot(1)) == program) << "the running send was disturbed";
    EXPECT_FALSE(fs::exists(controllerGot(2)));
    EXPECT_FALSE(fs::exists(file("never.nc")));
    EXPECT_FALSE(fs::exists(file("never.nc.partial")));
}

// Paths the system cannot take (4096 bytes and more, or a name beyond 255 bytes) are refused with
// the open's message and the reason, before the line is touched; nothing is made.
TEST_F(CliBadInputTest, PathsOfFourThousandBytesAndMoreAreRefusedWithTheReason) {
    const std::string deep = [&] {
        std::string path = file("");
        while (path.size() < 4096) {
            path += std::string(200, 'd') + "/";
        }
        return path + "part.nc";
    }();
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"4096 bytes", file("") + std::string(4096 - file("").size(), 'a')},
        {"5000 bytes of folders", deep},
        {"70000 bytes", file("") + std::string(70000, 'b')},
        {"a name of 256 bytes", file("") + std::string(256, 'c')},
    };
    for (const auto& c : cases) {
        for (const char* command :
             {"send", "receive", "send-package", "receive-package", "receive-system"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            const auto result = cli({command, c.path});
            EXPECT_EQ(result.exitStatus, 1) << result.err.substr(0, 400);
            EXPECT_TRUE(contains(result.err, "File name too long") ||
                        contains(result.err, "not a folder"))
                << result.err.substr(0, 400);
        }
    }
    EXPECT_FALSE(fs::exists(controllerGot(1))) << "something reached the controller";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(file(""))) {
        left.insert(entry.path().filename());
    }
    EXPECT_TRUE(left.empty()) << *left.begin();
}

// File and folder names are bytes: names that are not UTF-8 go both ways unchanged.
TEST_F(CliBadInputTest, NamesThatAreNotUtf8GoBothWaysByteExact) {
    const std::string program = programOf(40);
    const std::string names[] = {"\xff\xfe.nc", "O\xe9t\xe9", "\xc3\x28\xa0\xa1", "\x80"};
    int stored = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name));
        writeFile(file(name), program);
        const auto sent = cli({"send", file(name)});
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
        ++stored;
        ASSERT_TRUE(waitFor([&] { return fs::exists(controllerGot(stored)); }));
        EXPECT_TRUE(readFile(controllerGot(stored)) == program);

        offer(program);
        const std::string target = file(name + ".back");
        const auto received = cli({"receive", target});
        EXPECT_EQ(received.exitStatus, 0) << received.err;
        EXPECT_TRUE(readFile(target) == storedOf(program, false));

        const std::string folder = file(name + "-folder");
        offer(std::string("00") + '\x10' + "ToolFileT1\n\x0F\x0F");
        const auto package = cli({"receive-package", folder});
        EXPECT_EQ(package.exitStatus, 0) << package.err;
        EXPECT_EQ(readFile(folder + "/ToolFile"), "T1\r\n");
    }
}

// Random bytes received as a package or an image: what the controller sent is kept whole in the
// received file whenever it cannot be unpacked or decoded wholly, the folder's own files change
// only by whole sections of the table, and nothing is written outside the folder.
TEST_F(CliBadInputTest, APackageAndAnImageOfRandomBytesLoseNothing) {
    std::mt19937 random(4711);
    const std::set<std::string> sectionFiles = [] {
        std::set<std::string> names;
        for (const auto& section : kPackageSections) {
            names.insert(std::string(section.fileName));
        }
        return names;
    }();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool package = round % 2 == 0;
        const std::string folder = file("target-" + std::to_string(round));
        fs::create_directories(folder);
        const std::string old = randomBytes(random, 3000);
        writeFile(folder + "/KORAX", old);
        writeFile(folder + "/ToolFile", "T1 kept\r\n");
        writeFile(folder + "/notes.txt", "the operator's own");
        // A byte of 0x80 and up is no nibble, and no BS cuts the transmission short.
        std::string sent = randomBytes(random, 500 + random() % 4000);
        for (char& c : sent) {
            if (c == '\x08') {
                c = '\x80';
            }
        }
        offer(sent);
        const auto result = cli({package ? "receive-package" : "receive-system", folder});
        const std::string received = folder + (package ? "/ParamterAndPLC" : "/MYNEWCNC");
        if (package) {
            // Only whole sections replace files; a package that could not be read wholly is
            // kept, and the command says so.
            EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.err;
            if (result.exitStatus == 1 || fs::exists(received)) {
                EXPECT_TRUE(contains(result.err, "接收文件写入失败!")) << result.err;
                EXPECT_TRUE(readFile(received) == storedOf(sent, true)) << "the package changed";
            }
            EXPECT_EQ(readFile(folder + "/ToolFile"), "T1 kept\r\n");
        } else {
            EXPECT_EQ(result.exitStatus, 1) << result.err;
            EXPECT_TRUE(contains(result.err, "接收文件写入失败!")) << result.err;
            EXPECT_TRUE(readFile(received) == storedOf(sent, false)) << "the image changed";
        }
        EXPECT_FALSE(contains(result.err, "接收完毕!") && result.exitStatus != 0) << result.err;
        EXPECT_TRUE(readFile(folder + "/KORAX") == old) << "the old system software changed";
        EXPECT_EQ(readFile(folder + "/notes.txt"), "the operator's own");
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            EXPECT_TRUE(name == "KORAX" || name == "notes.txt" || name == "ParamterAndPLC" ||
                        name == "MYNEWCNC" || sectionFiles.count(name) == 1)
                << name;
        }
    }
    for (const auto& entry : fs::directory_iterator(file(""))) {
        EXPECT_EQ(entry.path().filename().string().rfind("target-", 0), 0u) << entry.path();
    }
}

// A folder for a reception that cannot be made: the open's message with the reason, and what
// stands in the way stays as it was.
TEST_F(CliBadInputTest, AReceptionFolderThatCannotBeMadeIsRefusedAndTouchesNothing) {
    writeFile(file("a-file"), "precious");
    fs::create_symlink(file("loop-b"), file("loop-a"));
    fs::create_symlink(file("loop-a"), file("loop-b"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {"a package under a file", {"receive-package", file("a-file/backup")}, "Not a directory"},
        {"an image under a file", {"receive-system", file("a-file/backup")}, "Not a directory"},
        {"a program under a file", {"receive", file("a-file/part.nc")}, "Not a directory"},
        {"a package under a link loop",
         {"receive-package", file("loop-a/backup")},
         "Too many levels of symbolic links"},
        {"a program in a missing folder",
         {"receive", file("missing/part.nc")},
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = cli(c.args);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_TRUE(contains(result.err, "无法打开该文件!")) << result.err;
        EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
    }
    EXPECT_EQ(readFile(file("a-file")), "precious");
    EXPECT_TRUE(fs::is_symlink(file("loop-a")));
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(fs::exists(file("a-file.partial")));
}
