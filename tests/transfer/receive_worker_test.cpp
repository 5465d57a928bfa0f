// The receive worker on a real pseudo terminal, against a scripted controller that sends and
// checks each answer of the PC.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "formats/package.h"
#include "formats/package_bytes.h"
#include "formats/system_image.h"
#include "platform/control_ids.h"
#include "serial/line_settings.h"
#include "tests/support/line_fixture.h"
#include "tests/support/transcript.h"
#include "tests/support/wait_for.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ReceiveWorkerTest : public LineFixture {
protected:
    // The controller's side: waits for `acks` ACK bytes of the PC's start, sends SOH and takes the
    // run of ACK of the answer. Returns what the PC sent meanwhile.
    std::string startFromController(int acks = kMarkRepeat) {
        std::string seen;
        std::uint8_t byte;
        int counted = 0;
        while (counted < acks && controller::readByte(line.master(), byte, 5s)) {
            seen += transcript({{byte, {}}}) + " ";
            counted += byte == ACK;
        }
        controller::writeBytes(line.master(), std::string(1, char(SOH)));
        for (int i = 0; i < kMarkRepeat && controller::readByte(line.master(), byte, 5s); ++i) {
            seen += transcript({{byte, {}}}) + " ";
        }
        return seen;
    }

    // Receives `wire` (the bytes after the start) as a program; BS ends it.
    std::string receive(const std::string& wire) {
        const std::string path = fileInFolder("received.nc");
        EXPECT_EQ(PrepareReceiveProgram(path), PrepareResult::Ready);
        StartReceiveWorker('N');
        EXPECT_EQ(startFromController(), runOf("ACK", 2 * kMarkRepeat) + " ");
        controller::writeBytes(line.master(), wire + char(BS));
        finished = finishReceive();
        return readFile(path);
    }

    FinishedTransfer finished = FinishedTransfer::None;
};

TEST_F(ReceiveWorkerTest, StoresTheAcceptedBytesThroughTheTextStream) {
    struct Case {
        const char* name;
        std::string wire;
        std::string stored;
        int counted;
    } cases[] = {
        {"LF stored as CR LF, counted once", "G1\nX2\n", "G1\r\nX2\r\n", 6},
        {"CR kept: CR LF on the line becomes CR CR LF", "A\r\nB", "A\r\r\nB", 4},
        {"TAB and other control bytes dropped",
         "A\tB\x03\x1A\x05\x7F"
         "C",
         "AB\x7F"
         "C",
         4},
        {"NUL dropped", std::string("A\0B", 3), "AB", 2},
        {"SOH repeated after the start falls into the data and is dropped", "\x01G1", "G1", 2},
        {"SI and DLE dropped in a plain reception",
         "A\x0F\x10"
         "B",
         "AB", 2},
        {"bytes from 0x80 up stored unchanged", "\x80\xA5\xFF", "\x80\xA5\xFF", 3},
        {"BS first gives an empty file", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored = receive(c.wire);
        EXPECT_EQ(escaped(stored), escaped(c.stored));
        EXPECT_EQ(g_byteCount.load(), c.counted);
        EXPECT_EQ(finished, FinishedTransfer::Received);
    }
}

TEST_F(ReceiveWorkerTest, PackageReceptionKeepsTheDelimitersAndUnpacksIntoItsFolder) {
    const std::string folder = fileInFolder("backup");
    writeFile(folder, "a file in the way");  // the reception's folder takes its place
    ASSERT_EQ(PrepareReceivePackage(folder), PrepareResult::Ready);
    EXPECT_EQ(g_folder, folder + "/");
    StartReceiveWorker('Y');
    startFromController();
    std::string package = std::string("00") + char(DLE) + "ToolFile" + "T1\nT2\n" + char(SI) +
                          char(SI) + char(DLE) + "plcladla" + "00?0" + char(SI) + char(SI) +
                          char(SI);
    controller::writeBytes(line.master(), package + char(BS));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
    EXPECT_EQ(readFile(folder + "/ToolFile"), "T1\r\nT2\r\n");
    EXPECT_EQ(escaped(readFile(folder + "/plc.lad")), escaped(std::string("\x00\xF0", 2)));
    EXPECT_FALSE(fs::exists(folder + "/ParamterAndPLC")) << "the unpacked package stays";
    EXPECT_EQ(g_flags.recvMode.load(), 'N');
}

TEST_F(ReceiveWorkerTest, SystemReceptionDecodesKoraxAndDropsTheEndMarks) {
    const std::string folder = fileInFolder("system");
    ASSERT_EQ(PrepareReceiveSystem(folder), PrepareResult::Ready);
    StartReceiveWorker('S');
    startFromController();
    controller::writeBytes(line.master(),
                           std::string("12:;??") + char(SI) + char(SI) + char(SI) + char(BS));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
    EXPECT_EQ(escaped(readFile(folder + "/KORAX")), escaped("\x12\xAB\xFF"));
    EXPECT_FALSE(fs::exists(folder + "/MYNEWCNC"));
    EXPECT_TRUE(g_recvEndedByBS.load());
    EXPECT_FALSE(g_postProcessFailed.load());
}

TEST_F(ReceiveWorkerTest, RepeatsAckUntilSohThenAnswersWithThreeAck) {
    ASSERT_EQ(PrepareReceiveProgram(fileInFolder("received.nc")), PrepareResult::Ready);
    StartReceiveWorker('N');
    std::vector<controller::ReceivedByte> acks;
    std::uint8_t byte;
    while (acks.size() < 6 && controller::readByte(line.master(), byte, 5s)) {
        acks.push_back({byte, controller::Clock::now()});
    }
    EXPECT_EQ(transcript(acks), "ACK ACK ACK ACK ACK ACK");
    // The repeats are paced (a pause and a read time-out between two), not a burst.
    EXPECT_GE(acks[4].at - acks[3].at, 250ms);
    controller::writeBytes(line.master(), std::string(1, char(SOH)));
    auto answer = controller::drain(line.master(), 150ms);
    // A run of ACK answers the SOH; a repeat may already have been on its way.
    std::string text = transcript(answer);
    EXPECT_TRUE(text == runOf("ACK", kMarkRepeat) || text == runOf("ACK", kMarkRepeat + 1)) << text;
    controller::writeBytes(line.master(), std::string(1, char(BS)));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
}

TEST_F(ReceiveWorkerTest, AnswersEveryStxWithBel) {
    ASSERT_EQ(PrepareReceiveProgram(fileInFolder("received.nc")), PrepareResult::Ready);
    StartReceiveWorker('N');
    startFromController();
    for (const std::string& chunk : {std::string(""), std::string("G1 X2"), std::string("")}) {
        controller::writeBytes(line.master(), chunk + char(STX));
        std::uint8_t byte = 0;
        ASSERT_TRUE(controller::readByte(line.master(), byte, 5s));
        EXPECT_EQ(byte, BEL) << "after " << escaped(chunk);
    }
    controller::writeBytes(line.master(), std::string(1, char(BS)));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
    EXPECT_EQ(readFile(fileInFolder("received.nc")), "G1 X2");
}

TEST_F(ReceiveWorkerTest, StopDuringTheHandshakeClosesAnEmptyFile) {
    for (char mode : {'N', 'Y'}) {
        SCOPED_TRACE(mode);
        const std::string folder = fileInFolder(std::string("stopped-") + mode);
        ASSERT_EQ(
            mode == 'Y' ? PrepareReceivePackage(folder) : PrepareReceiveProgram(folder + ".nc"),
            PrepareResult::Ready);
        const std::string received = g_path;
        StartReceiveWorker(mode);
        std::uint8_t byte;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(controller::readByte(line.master(), byte, 5s));
        }
        EXPECT_TRUE(requestStop());
        EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
        EXPECT_FALSE(g_recvEndedByBS.load());
        // A stopped reception is kept as it is, in package mode too: nothing is unpacked.
        EXPECT_TRUE(fs::exists(received));
        EXPECT_EQ(readFile(received), "");
    }
}

// A reception stopped in the middle of its data puts nothing over the files of the folder: the old
// ones stay byte for byte, and what arrived is kept as it arrived.
TEST_F(ReceiveWorkerTest, StoppedReceptionLeavesTheFolderAndKeepsWhatArrived) {
    std::string software(51200, '\0');
    for (std::size_t i = 0; i < software.size(); ++i) {
        software[i] = static_cast<char>(i * 13 + 5);
    }
    struct Case {
        const char* name;
        char mode;
        Prepared (*prepare)(const std::string&);
        const char* oldFile;
        std::string oldBytes;
        std::string wire;  // what the controller sends before the operator stops
        const char* received;
    } cases[] = {
        {"system software", 'S', PrepareReceiveSystem, "KORAX", software, "12:;??00112233",
         "MYNEWCNC"},
        {"package", 'Y', PrepareReceivePackage, "ToolFile", "T1 old\r\n",
         std::string("00") + char(DLE) + "ToolFile" + "T2 new", "ParamterAndPLC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fileInFolder(std::string("stopped-") + c.mode);
        fs::create_directories(folder);
        writeFile(folder + "/" + c.oldFile, c.oldBytes);
        ASSERT_EQ(c.prepare(folder), PrepareResult::Ready);
        StartReceiveWorker(c.mode);
        startFromController();
        controller::writeBytes(line.master(), c.wire);
        ASSERT_TRUE(waitFor([&] { return g_byteCount.load() == std::int32_t(c.wire.size()); }));
        EXPECT_TRUE(requestStop());
        EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
        ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
        EXPECT_FALSE(g_recvEndedByBS.load());
        EXPECT_FALSE(g_postProcessFailed.load());
        EXPECT_TRUE(readFile(folder + "/" + c.oldFile) == c.oldBytes) << "the old file changed";
        EXPECT_EQ(escaped(readFile(folder + "/" + c.received)), escaped(c.wire));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
            ++entries;
        }
        EXPECT_EQ(entries, 2u) << "only the old file and the received one";
    }
}

// An image that arrived whole but damaged (a line end or a byte of 0x80 and up inside) is not
// decoded over the old system software: the failure is reported and the image kept.
TEST_F(ReceiveWorkerTest, DamagedImageLeavesTheOldSoftwareAndIsReported) {
    struct Case {
        const char* name;
        std::string wire;
        std::string kept;  // the received file as stored (LF as CR LF)
    } cases[] = {
        {"line end inside", "12:;\n??", "12:;\r\n??"},
        {"high byte inside", "12\xB0:;??", "12\xB0:;??"},
        {"odd trailing character", "12:;?", "12:;?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fileInFolder("damaged");
        fs::create_directories(folder);
        writeFile(folder + "/KORAX", "old system software");
        ASSERT_EQ(PrepareReceiveSystem(folder), PrepareResult::Ready);
        StartReceiveWorker('S');
        startFromController();
        controller::writeBytes(line.master(), c.wire + char(BS));
        EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
        ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
        EXPECT_TRUE(g_recvEndedByBS.load());
        EXPECT_TRUE(g_postProcessFailed.load());
        EXPECT_EQ(readFile(folder + "/KORAX"), "old system software");
        EXPECT_EQ(escaped(readFile(folder + "/MYNEWCNC")), escaped(c.kept));
    }
    // The next, clean reception decodes as before.
    const std::string folder = fileInFolder("damaged");
    ASSERT_EQ(PrepareReceiveSystem(folder), PrepareResult::Ready);
    StartReceiveWorker('S');
    startFromController();
    controller::writeBytes(line.master(), std::string("12:;??\r\n") + char(BS));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
    EXPECT_FALSE(g_postProcessFailed.load());
    EXPECT_EQ(escaped(readFile(folder + "/KORAX")), escaped("\x12\xAB\xFF"));
    EXPECT_FALSE(fs::exists(folder + "/MYNEWCNC"));
}

TEST_F(ReceiveWorkerTest, FileThatCannotBeWrittenIsReportedNotCompleted) {
    // The reception runs to its end, the controller sees nothing unusual, and the report says the
    // file was not written.
    ASSERT_EQ(PrepareReceiveProgram("/dev/full"), PrepareResult::Ready);
    StartReceiveWorker('N');
    startFromController();
    controller::writeBytes(line.master(), std::string(200 * 1024, 'G') + char(BS));
    finished = finishReceive();
    EXPECT_EQ(finished, FinishedTransfer::ReceiveWriteFailed);
    EXPECT_EQ(g_byteCount.load(), 200 * 1024);
    EXPECT_STREQ(finishedMessage(finished), "接收文件写入失败!");
    // The next reception is judged by itself.
    receive("G1");
    EXPECT_EQ(finished, FinishedTransfer::Received);
}

TEST_F(ReceiveWorkerTest, IncompletePackageIsKeptAfterItsReception) {
    // A package that cannot be stored completely is not unpacked away: the received file stays.
    const std::string folder = fileInFolder("full");
    ASSERT_EQ(PrepareReceivePackage(folder), PrepareResult::Ready);
    // Replace the opened package by the full device, as a disk that fills up mid-reception.
    ASSERT_TRUE(g_recvStream.open("/dev/full"));
    StartReceiveWorker('Y');
    startFromController();
    controller::writeBytes(line.master(), std::string("00") + char(DLE) + "ToolFile" + "T1" +
                                              char(SI) + char(SI) + char(BS));
    EXPECT_EQ(finishReceive(), FinishedTransfer::ReceiveWriteFailed);
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
    EXPECT_TRUE(fs::exists(folder + "/ParamterAndPLC"));
}

TEST_F(ReceiveWorkerTest, NewTransferDoesNotDisturbTheUnpackingOfThePrevious) {
    // A package big enough that its unpacking is still under way when the next command starts.
    std::string lad(64 * 1024, '\0');
    for (std::size_t i = 0; i < lad.size(); ++i) {
        lad[i] = static_cast<char>(i * 7);
    }
    std::string nibbles;
    for (unsigned char b : lad) {
        nibbles += static_cast<char>('0' + (b >> 4));
        nibbles += static_cast<char>('0' + (b & 0x0F));
    }
    const std::string first = fileInFolder("first");
    ASSERT_EQ(PrepareReceivePackage(first), PrepareResult::Ready);
    StartReceiveWorker('Y');
    startFromController();
    controller::writeBytes(line.master(), std::string("00") + char(DLE) + "plcladla" + nibbles +
                                              char(SI) + char(SI) + char(SI) + char(BS));
    ASSERT_TRUE(waitFor([] { return g_flags.transferState.load() == 'r'; }));
    ASSERT_EQ(TakeFinishedTransfer(), FinishedTransfer::Received);

    const std::string second = fileInFolder("second");
    ASSERT_EQ(PrepareReceivePackage(second), PrepareResult::Ready);
    StartReceiveWorker('Y');
    EXPECT_EQ(startFromController(), runOf("ACK", 2 * kMarkRepeat) + " ");
    controller::writeBytes(line.master(), std::string("00") + char(DLE) + "ToolFile" + "T9\n" +
                                              char(SI) + char(SI) + char(BS));
    EXPECT_EQ(finishReceive(), FinishedTransfer::Received);
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));

    EXPECT_TRUE(readFile(first + "/plc.lad") == lad);
    EXPECT_FALSE(fs::exists(first + "/ParamterAndPLC"));
    EXPECT_FALSE(fs::exists(first + "/ToolFile"));
    EXPECT_EQ(readFile(second + "/ToolFile"), "T9\r\n");
    EXPECT_FALSE(fs::exists(second + "/plc.lad"));
}

// A controller that goes away mid-reception ends it by itself: what arrived stays on disk as it
// arrived, nothing is unpacked or decoded over the folder, and a new controller behind the same
// port serves the next reception.
TEST_F(ReceiveWorkerTest, HangUpEndsTheReceptionByItselfAndKeepsWhatArrived) {
    struct Case {
        const char* name;
        char mode;
        Prepared (*prepare)(const std::string&);
        const char* chosen;
        const char* received;  // the received file in the chosen folder; nullptr: the chosen file
        bool started;          // the controller's SOH came before it went away
        std::string wire;      // what the controller sends before it goes away
        std::string kept;      // the received file as stored
        int counted;
    } cases[] = {
        {"before SOH", 'N', PrepareReceiveProgram, "waiting.nc", nullptr, false, "", "", 0},
        {"in the data of a program", 'N', PrepareReceiveProgram, "cut.nc", nullptr, true,
         "G1 X2\nG2", "G1 X2\r\nG2", 8},
        {"in the data of a package", 'Y', PrepareReceivePackage, "package", "ParamterAndPLC", true,
         std::string("00") + char(DLE) + "ToolFile" + "T1\n" + char(STX) + "T2",
         std::string("00") + char(DLE) + "ToolFile" + "T1\r\nT2", 16},
        {"in the data of the system software", 'S', PrepareReceiveSystem, "system", "MYNEWCNC",
         true, std::string("12:;") + char(STX) + "??00", "12:;??00", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chosen = fileInFolder(c.chosen);
        ASSERT_EQ(c.prepare(chosen), PrepareResult::Ready);
        const std::string received = c.received ? chosen + "/" + c.received : chosen;
        StartReceiveWorker(c.mode);
        if (c.started) {
            startFromController();
            controller::writeBytes(line.master(), c.wire);
            ASSERT_TRUE(waitFor([&] { return g_byteCount.load() == c.counted; }));
        } else {
            std::uint8_t byte;
            for (int i = 0; i < kMarkRepeat + 1; ++i) {
                ASSERT_TRUE(controller::readByte(line.master(), byte, 5s));
            }
        }
        const LineHangUp hangUp = hangUpDuringReceive();
        EXPECT_EQ(hangUp.finished, FinishedTransfer::ReceiveLineLost);
        expectEndedByItself(hangUp);
        ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(10s));
        EXPECT_FALSE(g_recvEndedByBS.load());
        EXPECT_EQ(escaped(readFile(received)), escaped(c.kept));
        if (c.received != nullptr) {
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(chosen)) {
                ++entries;
            }
            EXPECT_EQ(entries, 1u) << "only the received file: nothing unpacked or decoded";
        }

        plugInNewController();
        EXPECT_TRUE(PortReadyForTransfer());
        EXPECT_EQ(receive("G1"), "G1");
        EXPECT_EQ(finished, FinishedTransfer::Received);
        EXPECT_TRUE(window.messages().empty());
        EXPECT_FALSE(fs::exists(env->settingsFile()));
    }
}
