// The start steps every front end shares, without a line: what they set, open, build and refuse.

#include <sys/stat.h>

#include <gtest/gtest.h>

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
    std::string path(const std::string& name) const { return env.folder() + "files/" + name; }

    void TearDown() override {
        g_sendStream.close();
        g_recvStream.close();
    }

    TestEnvironment env;
};

TEST_F(TransferStartTest, OnlyTheProgramSendSetsTheProgressBase) {
    writeFile(path("part.nc"), std::string(1400, 'G'));
    g_totalLength = 1234;
    ASSERT_EQ(PrepareSendProgram(path("part.nc")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 1400);
    EXPECT_EQ(g_path, path("part.nc"));
    EXPECT_EQ(totalLengthText(fs::file_size(path("part.nc"))), "              1400");
    EXPECT_EQ(totalLengthText(std::nullopt), "                0");
    g_sendStream.close();

    fs::create_directories(path("machine"));
    writeFile(path("machine/ToolFile"), "T1\r\n");
    g_totalLength = 777;
    ASSERT_EQ(PrepareSendPackage(path("machine/ToolFile")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 777);
    ASSERT_EQ(PrepareReceiveProgram(path("in.nc")), PrepareResult::Ready);
    EXPECT_EQ(g_totalLength.load(), 777);
}

TEST_F(TransferStartTest, PackageSendBuildsFromTheChosenFilesFolder) {
    fs::create_directories(path("cnc"));
    writeFile(path("cnc/ToolFile"), "T1\r\n");
    ASSERT_EQ(PrepareSendPackage(path("cnc/ToolFile")), PrepareResult::Ready);
    EXPECT_EQ(g_path, path("cnc/ParamterAndPLC"));
    const std::string expected =
        std::string("00") + char(DLE) + "ToolFileT1\r\n" + char(SI) + char(SI);
    EXPECT_EQ(readFile(g_path), expected);
    std::string sent;
    for (char c; g_sendStream.get(c);) {
        sent += c;
    }
    EXPECT_EQ(sent, std::string("00") + char(DLE) + "ToolFileT1\n" + char(SI) + char(SI));
}

TEST_F(TransferStartTest, ReceptionFolderTakesThePlaceOfAFileAndKeepsAFolderOrLink) {
    writeFile(path("backup"), "in the way");
    ASSERT_EQ(PrepareReceivePackage(path("backup")), PrepareResult::Ready);
    EXPECT_TRUE(fs::is_directory(path("backup")));
    EXPECT_EQ(g_folder, path("backup") + "/");
    EXPECT_EQ(g_path, path("backup/ParamterAndPLC"));
    g_recvStream.close();

    fs::create_directories(path("real"));
    writeFile(path("real/keep"), "kept");
    fs::create_directory_symlink(path("real"), path("link"));
    ASSERT_EQ(PrepareReceiveSystem(path("link")), PrepareResult::Ready);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(readFile(path("real/keep")), "kept");
    EXPECT_EQ(g_path, path("link/MYNEWCNC"));
}

TEST_F(TransferStartTest, FailuresLeaveTheStreamsClearForTheNextStart) {
    fs::create_directories(path("a-folder"));
    fs::create_directories(path("empty"));
    struct Case {
        const char* name;
        PrepareResult (*prepare)(const std::string&);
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
    EXPECT_EQ(g_sendStream.peek(), 'G');
}

TEST_F(TransferStartTest, PackageWithASectionFileThatCannotBeReadIsNotSent) {
    // Reading a process's memory from address 0 fails: a parameter file that opens and then
    // cannot be read, as on a failing disk.
    fs::create_directories(path("cnc"));
    writeFile(path("cnc/ToolFile"), "T1\r\n");
    fs::create_symlink("/proc/self/mem", path("cnc/MacroFile"));
    EXPECT_EQ(PrepareSendPackage(path("cnc/ToolFile")), PrepareResult::CannotOpenFile);
    EXPECT_FALSE(g_sendStream.isOpen());
}

TEST_F(TransferStartTest, AFifoIsRefusedAtOnceForASendAndForAReception) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        PrepareResult (*prepare)(const std::string&);
    } cases[] = {
        {"send", PrepareSendProgram},
        {"receive", PrepareReceiveProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            resultWithin(10s, [prepare = c.prepare, fifo = path("fifo")] { return prepare(fifo); });
        ASSERT_TRUE(result.has_value()) << "the start waited on the FIFO";
        EXPECT_EQ(*result, PrepareResult::CannotOpenFile);
        EXPECT_FALSE(g_sendStream.isOpen());
        EXPECT_FALSE(g_recvStream.isOpen());
    }
    // The reason stays for a front end that says more than the message.
    EXPECT_EQ(g_sendStream.lastError().subject, path("fifo"));
    EXPECT_EQ(g_recvStream.lastError().subject, path("fifo"));
}
