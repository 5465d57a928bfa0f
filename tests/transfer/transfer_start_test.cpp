// The start steps every front end shares, without a line: what they set, open, build and refuse.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "formats/package_bytes.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TransferStartTest : public ::testing::Test {
protected:
    // Every file of these tests lies below "files/" in the environment's own folder.
    std::string path(const std::string& name) const { return env.folder() + "files/" + name; }

    void TearDown() override {
        // The streams are globals that outlive the fixture. They are closed here, before env is
        // destroyed, so no test starts with a stream the previous one left open.
        g_sendStream.close();
        g_recvStream.close();
    }

    TestEnvironment env;
};

TEST_F(TransferStartTest, OnlyTheProgramSendSetsTheProgressBase) {
    writeFile(path("part.nc"), std::string(1400, 'G'));
    // An arbitrary value that differs from the file's size, so that the 1400 below can only have
    // been set by the Prepare step.
    g_totalLength = 1234;
    ASSERT_EQ(PrepareSendProgram(path("part.nc")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 1400);
    EXPECT_EQ(g_path, path("part.nc"));
    EXPECT_EQ(totalLengthText(fs::file_size(path("part.nc"))), "              1400");
    // Without a size the text is a padded 0, not an empty string.
    EXPECT_EQ(totalLengthText(std::nullopt), "                0");
    // The package send below opens the same global stream, so this one is closed first.
    g_sendStream.close();

    fs::create_directories(path("machine"));
    writeFile(path("machine/ToolFile"), "T1\r\n");
    // Another marker value. It must survive both the package send and the reception, neither of
    // which sets the progress base.
    g_totalLength = 777;
    ASSERT_EQ(PrepareSendPackage(path("machine/ToolFile")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 777);
    ASSERT_EQ(PrepareReceiveProgram(path("in.nc")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 777);
}

TEST_F(TransferStartTest, ASendCarriesTheSizeOfWhatGoesOutAndAReceptionNone) {
    fs::create_directories(path("cnc"));
    writeFile(path("cnc/part.nc"), std::string(1400, 'G') + "\r\n");
    writeFile(path("cnc/ToolFile"), "T1\r\n");
    // The length is given because the first byte is NUL. Built from the literal alone, the string
    // would end there and be empty.
    writeFile(path("cnc/KORAX"), std::string("\x00\xFF\x1A", 3));
    struct Case {
        const char* name;
        Prepared (*prepare)(const std::string&);
        std::string chosen;
        bool sends;
    } cases[] = {
        {"program", PrepareSendProgram, path("cnc/part.nc"), true},
        {"package", PrepareSendPackage, path("cnc/part.nc"), true},
        {"system software", PrepareSendSystem, path("cnc/ToolFile"), true},
        {"program reception", PrepareReceiveProgram, path("in.nc"), false},
        {"package reception", PrepareReceivePackage, path("in-package"), false},
        {"system reception", PrepareReceiveSystem, path("in-system"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Prepared prepared = c.prepare(c.chosen);
        ASSERT_TRUE(prepared.ready());
        if (c.sends) {
            // The file on disk, as built: the text stream's translation is the line's business.
            ASSERT_TRUE(prepared.sendSize.has_value());
            // g_path names the file that goes out: the chosen one for a program, the freshly built
            // one for the other two. For part.nc that is 1400 + 2 = 1402 bytes, with the CR
            // counted. The check has to come before the next case sets g_path anew.
            EXPECT_EQ(*prepared.sendSize, static_cast<std::int64_t>(fs::file_size(g_path)));
            EXPECT_GT(*prepared.sendSize, 0);
        } else {
            EXPECT_FALSE(prepared.sendSize.has_value());
        }
        // Each case opens one of the two streams, and closing both spares a distinction by
        // direction.
        g_sendStream.close();
        g_recvStream.close();
    }
}

TEST_F(TransferStartTest, PackageSendBuildsFromTheChosenFilesFolder) {
    fs::create_directories(path("cnc"));
    writeFile(path("cnc/ToolFile"), "T1\r\n");
    ASSERT_EQ(PrepareSendPackage(path("cnc/ToolFile")), PrepareResult::Ready);
    EXPECT_EQ(g_path, path("cnc/ParamterAndPLC"));
    // The layout of a package with one section: "00", DLE, the file's name directly followed by
    // its content, then two SI at the end. On disk the content keeps its CR LF.
    const std::string expected =
        std::string("00") + char(DLE) + "ToolFileT1\r\n" + char(SI) + char(SI);
    EXPECT_EQ(readFile(g_path), expected);
    std::string sent;
    // Read back through the stream the worker sends from, the same package has LF alone, so it is
    // one byte shorter than the file.
    for (char c; g_sendStream.get(c);) {
        sent += c;
    }
    EXPECT_EQ(sent, std::string("00") + char(DLE) + "ToolFileT1\n" + char(SI) + char(SI));
}

TEST_F(TransferStartTest, ReceptionFolderTakesThePlaceOfAFileAndKeepsAFolderOrLink) {
    // A plain file already has the name of the folder to be made. The Prepare step must replace it
    // with a folder.
    writeFile(path("backup"), "in the way");
    ASSERT_EQ(PrepareReceivePackage(path("backup")), PrepareResult::Ready);
    EXPECT_TRUE(fs::is_directory(path("backup")));
    EXPECT_EQ(g_folder, path("backup") + "/");
    EXPECT_EQ(g_path, path("backup/ParamterAndPLC"));
    g_recvStream.close();

    fs::create_directories(path("real"));
    writeFile(path("real/keep"), "kept");
    // A link to a folder counts as a folder: it is neither removed nor replaced, what lies behind
    // it stays, and the new file is opened through the link.
    fs::create_directory_symlink(path("real"), path("link"));
    ASSERT_EQ(PrepareReceiveSystem(path("link")), PrepareResult::Ready);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(readFile(path("real/keep")), "kept");
    EXPECT_EQ(g_path, path("link/MYNEWCNC"));
}

TEST_F(TransferStartTest, FailuresLeaveTheStreamsClearForTheNextStart) {
    fs::create_directories(path("a-folder"));
    fs::create_directories(path("empty"));
    // Each case fails at a different point: opening to read, opening to write, finding the source,
    // and making the folder. The result, its message and two closed streams are checked after
    // each.
    struct Case {
        const char* name;
        Prepared (*prepare)(const std::string&);
        std::string chosen;
        PrepareResult result;
        const char* message;
    } cases[] = {
        {"send a folder", PrepareSendProgram, path("a-folder"), PrepareResult::CannotOpenFile,
         "无法打开该文件!"},
        {"receive onto a folder", PrepareReceiveProgram, path("a-folder"),
         PrepareResult::CannotOpenFile, "无法打开该文件!"},
        {"no KORAX", PrepareSendSystem, path("empty/x"), PrepareResult::SystemSoftwareMissing,
         "系统软件KORAX不存在!"},
        {"package into a missing parent", PrepareReceivePackage, path("no/such/folder"),
         PrepareResult::CannotOpenFile, "无法打开该文件!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.prepare(c.chosen), c.result);
        EXPECT_STREQ(prepareMessage(c.result), c.message);
        EXPECT_FALSE(g_sendStream.isOpen());
        EXPECT_FALSE(g_recvStream.isOpen());
    }
    EXPECT_TRUE(fs::exists(path("empty/MYNEWKORAX")));  // the empty image stays, as built
    writeFile(path("part.nc"), "G1");
    EXPECT_EQ(PrepareSendProgram(path("part.nc")), PrepareResult::Ready);
    // Reading the first character shows that the failures above left no error state in the stream
    // that would block the next start.
    EXPECT_EQ(g_sendStream.peek(), 'G');
}

TEST_F(TransferStartTest, PackageWithASectionFileThatCannotBeReadIsNotSent) {
    // Reading a process's memory from address 0 fails: a parameter file that opens and then
    // cannot be read, as on a failing disk.
    fs::create_directories(path("cnc"));
    // This section can be read, so the refusal can come only from the MacroFile beside it.
    writeFile(path("cnc/ToolFile"), "T1\r\n");
    fs::create_symlink("/proc/self/mem", path("cnc/MacroFile"));
    EXPECT_EQ(PrepareSendPackage(path("cnc/ToolFile")), PrepareResult::CannotOpenFile);
    EXPECT_FALSE(g_sendStream.isOpen());
}

namespace {

// The two sends that build what they send. The source is a few kilobytes, so that what is built
// from it (twice its size in nibble characters) no longer fits where the source just fitted.
struct BuiltSend {
    const char* name;
    Prepared (*prepare)(const std::string&);
    // The name of the input file in the chosen folder. The Prepare step writes its result beside
    // it, under the name in `built`.
    const char* source;
    const char* built;
    PrepareResult refusal;
    const char* message;
};

const BuiltSend kBuiltSends[] = {
    {"package", PrepareSendPackage, "plc.lad", "ParamterAndPLC", PrepareResult::CannotOpenFile,
     "无法打开该文件!"},
    {"image", PrepareSendSystem, "KORAX", "MYNEWKORAX", PrepareResult::CannotOpenImage,
     "无法打开系统软件文件!"},
};

// With 4 KiB pages the source takes two pages, 8 KiB of the 16. What is built from it has at least
// 12000 bytes, which is three pages or 12 KiB, and the 8 KiB left cannot hold them.
constexpr std::size_t kSourceSize = 6000;

// A folder on a disk of 16 KiB, where mounting a small tmpfs is allowed; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : m_folder(folder) {
        fs::create_directories(folder);
        // Mounting needs a privilege the test may not have. A failure is only remembered, and the
        // test then takes another way to a full disk.
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the disk out of the tree even while a file on it is still open, where a
        // plain unmount would fail as busy.
        if (m_mounted) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// Whether a refused Prepare step left the send stream closed and gave the reason.
std::string refusalProblems(const BuiltSend& send, PrepareResult result, const std::string& built,
                            const std::string& reason) {
    // The findings are collected as text, empty when all is well, because the check also runs in a
    // forked child whose gtest failures would not reach the parent.
    std::string problems;
    if (result != send.refusal) {
        problems += "result " + std::to_string(static_cast<int>(result)) + "; ";
    }
    if (g_sendStream.isOpen()) {
        problems += "the send stream was opened; ";
    }
    // The expected reason is the built file's path, a colon and the system's error text, so it
    // must name the built file and not the source.
    if (prepareFailureReason() != built + ": " + reason) {
        problems += "reason \"" + prepareFailureReason() + "\"; ";
    }
    return problems;
}

}  // namespace

// A disk that fills while the package or image is built: the cut-short file is not sent.
TEST_F(TransferStartTest, BuildCutShortByAFullDiskIsNotSent) {
    for (const BuiltSend& send : kBuiltSends) {
        SCOPED_TRACE(send.name);
        const std::string folder = path(std::string("full-") + send.name);
        // Mounted before the source is written, so that source and built file share the 16 KiB. It
        // is unmounted at the end of each turn.
        SmallDisk disk(folder);
        if (!disk.mounted()) {
            // Without the right to mount, the full device stands for the built file.
            fs::create_symlink("/dev/full", folder + "/" + send.built);
        }
        writeFile(folder + "/" + send.source, std::string(kSourceSize, '\x5a'));
        // Proves that the source fitted completely, so the lack of space arises in the build and
        // not in the preparation of the test.
        ASSERT_EQ(fs::file_size(folder + "/" + send.source), kSourceSize);
        const std::string built = folder + "/" + send.built;

        PrepareResult result = send.prepare(folder + "/" + send.source).result;

        EXPECT_EQ(refusalProblems(send, result, built, "No space left on device"), "");
        EXPECT_STREQ(prepareMessage(result), send.message);
        // A failed build must leave the operator's source as it was.
        EXPECT_EQ(readFile(folder + "/" + send.source), std::string(kSourceSize, '\x5a'));
    }
}

// An old built file that the operator cannot overwrite: the old file is not sent in its place.
TEST_F(TransferStartTest, OldBuiltFileThatCannotBeOverwrittenIsNotSent) {
    // setuid() and setgid() take any number, so no account with this one has to exist.
    constexpr uid_t kUnprivileged = 65534;
    const bool root = ::geteuid() == 0;
    // The folders on the way must let the unprivileged user through.
    fs::permissions(env.folder(),
                    fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    // All rights less the write rights of group and others, 0777 without 0022, leave 0755: others
    // may pass through and read but not write.
    fs::permissions(path(""), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    for (const BuiltSend& send : kBuiltSends) {
        SCOPED_TRACE(send.name);
        const std::string folder = path(std::string("read-only-") + send.name);
        fs::create_directories(folder);
        writeFile(folder + "/" + send.source, "\x12\x34");
        fs::permissions(folder + "/" + send.source, fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);
        const std::string built = folder + "/" + send.built;
        writeFile(built, "the old one");
        // Mode 0444 denies writing even to the owner, which is enough when the test does not run
        // as root.
        fs::permissions(built,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

        std::string problems;
        if (!root) {
            problems = refusalProblems(send, send.prepare(folder + "/" + send.source).result, built,
                                       "Permission denied");
        } else {
            // Root writes any file: a child that has given up its privileges does the build.
            int pipe[2];
            // The child works on a copy of the memory, so its findings come back through a pipe.
            ASSERT_EQ(::pipe(pipe), 0);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(pipe[0]);
                // Stays in place if the switch below fails. The parent compares this exact text to
                // tell "cannot be tested" from a real finding, so both places must change
                // together.
                std::string said = "cannot switch to an unprivileged user";
                // The group goes first: once the user is no longer root, the process may not
                // change its group.
                if (::setgid(kUnprivileged) == 0 && ::setuid(kUnprivileged) == 0) {
                    said = refusalProblems(send, send.prepare(folder + "/" + send.source).result,
                                           built, "Permission denied");
                }
                ssize_t ignored = ::write(pipe[1], said.data(), said.size());
                (void)ignored;
                ::_exit(0);
            }
            ::close(pipe[1]);
            char buffer[512];
            // Reads until the child's end of the pipe is closed by its exit. The parent has closed
            // its own copy of the write end just above, or this loop would never see the end.
            for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
                problems.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(pipe[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            if (problems == "cannot switch to an unprivileged user") {
                GTEST_SKIP() << "neither an unprivileged user nor a read-only file can be had";
            }
        }
        EXPECT_EQ(problems, "");
        // The refusal must also leave the old file's content alone.
        EXPECT_EQ(readFile(built), "the old one");
    }
}

TEST_F(TransferStartTest, AFifoIsRefusedAtOnceForASendAndForAReception) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        Prepared (*prepare)(const std::string&);
    } cases[] = {
        {"send", PrepareSendProgram},
        {"receive", PrepareReceiveProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a FIFO normally waits until somebody opens its other end, and nobody does here.
        // The time limit turns such a wait into a failed check instead of a hanging test run. The
        // lambda holds copies, so it does not depend on the loop's variables.
        const auto result =
            resultWithin(10s, [prepare = c.prepare, fifo = path("fifo")] { return prepare(fifo); });
        ASSERT_TRUE(result.has_value()) << "the start waited on the FIFO";
        EXPECT_EQ(result->result, PrepareResult::CannotOpenFile);
        EXPECT_FALSE(g_sendStream.isOpen());
        EXPECT_FALSE(g_recvStream.isOpen());
    }
    // The reason stays for a front end that says more than the message.
    EXPECT_EQ(g_sendStream.lastError().subject, path("fifo"));
    // Each stream keeps an error of its own: the later reception has not wiped out the send's.
    EXPECT_EQ(g_recvStream.lastError().subject, path("fifo"));
}
