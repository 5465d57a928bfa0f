// The transfer history: the record each worker leaves after every kind of transfer and every way
// it can end, the hash against sha256sum, appends of two processes at once, and a history that
// cannot be written.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "serial/line_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/line_fixture.h"
#include "tests/support/text_shape.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_state.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads the whole file afresh on each call, so callers can compare the history before and after a
// transfer. A file that does not exist yet yields an empty list, as the first getline already
// fails. A line that is not JSON makes json::parse throw, which fails the test.
std::vector<json> historyRecords() {
    std::vector<json> records;
    std::ifstream in(historyFilePath());
    for (std::string line; std::getline(in, line);) {
        records.push_back(json::parse(line));
    }
    return records;
}

// The reference hash comes from the system's own tool. It prints the digest first and the file
// name after it, and a 256-bit digest is 64 hex digits at 4 bits each, so the first 64 characters
// are all that is compared.
std::string sha256sum(const std::string& path) {
    const auto result = runChild({"/usr/bin/sha256sum", path}, 30s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out.substr(0, 64);
}

}  // namespace

TEST(TransferHistory, LineIsOneJsonObjectWithEveryField) {
    HistoryRecord record;
    record.start = std::chrono::system_clock::now();
    record.end = record.start + 1500ms;
    record.port = "COM3";
    record.device = "/dev/ttyUSB0";
    record.rate = 19200;
    record.sent = true;
    record.mode = 'S';
    record.file = "/cnc/MYNEWKORAX";
    record.folder = "/cnc/";
    record.bytes = 4096;
    record.blocks = 293;
    record.result = TransferResult::LineLost;
    record.sha256 = std::string(64, 'a');
    const std::string line = historyLine(record);
    ASSERT_TRUE(line.ends_with("\n"));
    // The only newline is the last character. Readers that take the history line by line, as
    // historyRecords() does, depend on it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const json parsed = json::parse(line);
    for (const char* key : {"start", "end"}) {
        std::string time = parsed[key].get<std::string>();
        // 10 characters of date, the T, 12 of time with milliseconds and 6 of zone offset make 29.
        // The sign of the offset therefore stands at index 10 + 1 + 12 = 23.
        ASSERT_EQ(time.size(), 29u) << time;
        const char sign = time[23];
        EXPECT_TRUE(sign == '+' || sign == '-') << time;
        // The sign depends on the time zone the test runs in. Once it is checked, a plus takes its
        // place so that one shape fits zones on both sides of UTC.
        time[23] = '+';
        EXPECT_TRUE(hasShape(time, "9999-99-99T99:99:99.999+99:99")) << time;
    }
    EXPECT_EQ(parsed["port"], "COM3");
    EXPECT_EQ(parsed["device"], "/dev/ttyUSB0");
    EXPECT_EQ(parsed["rate"], 19200);
    EXPECT_EQ(parsed["direction"], "send");
    // The record holds the mode 'S' and an enum value for the result, while the line spells both
    // out in words.
    EXPECT_EQ(parsed["kind"], "system software");
    EXPECT_EQ(parsed["file"], "/cnc/MYNEWKORAX");
    EXPECT_EQ(parsed["folder"], "/cnc/");
    EXPECT_EQ(parsed["bytes"], 4096);
    EXPECT_EQ(parsed["blocks"], 293);
    EXPECT_EQ(parsed["result"], "line lost");
    EXPECT_EQ(parsed["sha256"], std::string(64, 'a'));
}

TEST(TransferHistory, HashIsThatOfSha256sum) {
    TempFolder folder("quilan-history");
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string large(300000, '\0');
    for (char& c : large) {
        c = static_cast<char>(random());
    }
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""}, {"a program", "O1000\r\nG01 X10\r\nM30\r\n"}, {"300 kB of noise", large}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(folder / "file", bytes);
        EXPECT_EQ(sha256OfFile(folder / "file"), sha256sum(folder / "file"));
    }
    // A path that cannot be hashed gives no value instead of the hash of nothing, which the
    // "empty" case above shows to be a real hash.
    EXPECT_EQ(sha256OfFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(sha256OfFile(folder.path()), std::nullopt);
    EXPECT_EQ(sha256OfFile("/dev/zero"), std::nullopt) << "a device is never read to an end";
}

TEST(TransferHistory, TwoProcessesAppendingAtOnceGiveWholeLines) {
    // Made before the forks, so that what it sets up holds for the parent and both children and
    // all three work on the same history file.
    TestEnvironment env;
    constexpr int kRecords = 500;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        // The child leaves through _exit on every path out of this block. Returning instead would
        // run the rest of the test a second time and destroy the child's copy of env.
        if (children[child] == 0) {
            HistoryRecord record;
            // A long file name makes each line a few hundred bytes, more than a pipe's atomic
            // write would need to hold.
            record.folder = "/" + std::string(300, child == 0 ? 'a' : 'b');
            bool all = true;
            for (int n = 0; n < kRecords; ++n) {
                record.file = "child-" + std::to_string(child) + "-" + std::to_string(n);
                // The call stands to the left of &&, so after one failed append the later ones are
                // still tried, and a single failure still makes the exit status 1.
                all = appendHistory(record) && all;
            }
            ::_exit(all ? 0 : 1);
        }
    }
    // Both children must have ended before the file is read, or the counts below would depend on
    // timing.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(historyFilePath());
    std::map<std::string, int> seen;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        // With exceptions turned off, a broken line comes back as a discarded value, so the
        // assertion can show how the line begins.
        const json parsed = json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "a broken line: " << line.substr(0, 80);
        ++seen[parsed["file"].get<std::string>()];
    }
    // The two counts are needed together. One record lost and another doubled would still give
    // 1000 lines, but only 999 different names.
    EXPECT_EQ(lines, 2 * kRecords);
    EXPECT_EQ(seen.size(), 2u * kRecords) << "records lost or doubled";
}

TEST(TransferHistory, UnwritableFolderFailsOnlyTheAppend) {
    TempFolder folder("quilan-history");
    writeBytes(folder / "a-file", "");
    // Below a plain file no folder can be made, not even by root.
    ::setenv("XDG_STATE_HOME", (folder / "a-file/state").c_str(), 1);
    // EXPECT and not ASSERT, so that a failure still reaches the unsetenv below. The variable
    // belongs to the whole process and would otherwise carry over into later tests.
    EXPECT_FALSE(appendHistory(HistoryRecord{}));
    ::unsetenv("XDG_STATE_HOME");
}

// The workers' records, over a pseudo terminal to a scripted controller.
class WorkerHistoryTest : public LineFixture {
protected:
    void SetUp() override {
        LineFixture::SetUp();
        // The flag is global and keeps its value from one test to the next, so it starts cleared
        // here.
        g_historyFailed.store(false);
        fs::create_directories(fileInFolder("machine"));
        // The folder "machine" serves two kinds of send: ToolFile is what the package is made
        // from, KORAX what the system software is made from.
        writeFile(fileInFolder("machine/ToolFile"), "T1 D5\r\n");
        writeFile(fileInFolder("machine/KORAX"), "\x12\xAB");
        writeFile(fileInFolder("part.nc"), "O1000\r\nG01 X10\r\nM30\r\n");
    }

    // Runs the kind's transfer, with the controller's side played by `controllerSide` on the
    // master, and returns the record it left.
    json transfer(const TransferKind& kind, const std::string& chosen,
                  const std::function<void()>& controllerSide) {
        // The count is taken before the start, so that the check below finds exactly the one
        // record this transfer added to those already in the file.
        const std::size_t before = historyRecords().size();
        EXPECT_TRUE(kind.prepare(chosen).ready());
        // The controller needs a thread of its own, because this one blocks in finishSend() or
        // finishReceive() until the worker is done. Without launch::async the call could be put
        // off until side.get(), and both sides would wait for ever.
        auto side = std::async(std::launch::async, controllerSide);
        StartWorker(kind);
        kind.sends() ? finishSend() : finishReceive();
        // Waits for the controller's side to end and rethrows here whatever it threw, before the
        // next transfer uses the same master.
        side.get();
        const auto records = historyRecords();
        EXPECT_EQ(records.size(), before + 1) << "one record per transfer";
        // back() on an empty list is undefined, and the EXPECT above does not stop the function,
        // so an empty history returns a null value.
        return records.empty() ? json() : records.back();
    }

    std::function<void()> accepting() {
        return [this] { controller::acceptTransmission(line.master(), {}); };
    }
    std::function<void()> offering(std::string bytes) {
        // The bytes are captured by value, since the function runs on another thread after the
        // caller's string may be gone.
        return [this, bytes] { controller::offerTransmission(line.master(), bytes, {}); };
    }
    // Answers the start, then stops the transfer from the PC's side.
    std::function<void()> stoppingAfterStart() {
        return [] {
            // The stop must meet a transfer that is under way, so this waits until the worker's
            // state shows 'S' or 'R'.
            waitFor([] {
                const char state = g_flags.transferState.load();
                return state == 'S' || state == 'R';
            });
            requestStop();
        };
    }
};

TEST_F(WorkerHistoryTest, EveryKindAndEveryEndLeavesItsRecord) {
    // A package with one section: "00", then DLE (0x10), the name ToolFile run together with its
    // content, and two SI (0x0F) at the end. The escape \x10 stops before the T because T is no
    // hex digit.
    const std::string package = std::string("00\x10ToolFileT1\n\x0F\x0F");
    // The last three cases fail on purpose: /proc/self/mem opens but cannot be read at address 0,
    // /dev/full refuses every write for lack of space, and "blocked" already holds a folder named
    // ToolFile.
    struct Case {
        const char* name;
        const char* command;
        std::string chosen;
        std::function<void()> controllerSide;
        const char* kind;
        const char* result;
    } cases[] = {
        {"program sent", "send", fileInFolder("part.nc"), accepting(), "program", "done"},
        {"program received", "receive", fileInFolder("got.nc"), offering("O2\nM30\n"), "program",
         "done"},
        {"package sent", "send-package", fileInFolder("machine/"), accepting(), "package", "done"},
        {"package received", "receive-package", fileInFolder("pkg"), offering(package), "package",
         "done"},
        {"system sent", "send-system", fileInFolder("machine/"), accepting(), "system software",
         "done"},
        {"system received", "receive-system", fileInFolder("sys"), offering("12:;"),
         "system software", "done"},
        {"send stopped", "send", fileInFolder("part.nc"), stoppingAfterStart(), "program",
         "stopped"},
        {"reception stopped", "receive", fileInFolder("got.nc"), stoppingAfterStart(), "program",
         "stopped"},
        {"send of a file that cannot be read", "send", "/proc/self/mem", accepting(), "program",
         "read failed"},
        {"reception onto a full device", "receive", "/dev/full", offering("G1\n"), "program",
         "write failed"},
        {"package that cannot be unpacked", "receive-package", fileInFolder("blocked"),
         offering(package), "package", "unpacking failed"},
    };
    fs::create_directories(fileInFolder("blocked/ToolFile"));  // a folder where the file goes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dereferenced without a check, so each command in the table must be one that
        // findTransferKind() knows.
        const TransferKind& kind = *findTransferKind(c.command);
        const json record = transfer(kind, c.chosen, c.controllerSide);
        EXPECT_EQ(record["direction"], kind.sends() ? "send" : "receive");
        EXPECT_EQ(record["kind"], c.kind);
        EXPECT_EQ(record["result"], c.result);
        EXPECT_EQ(record["port"], "COM1");
        // The expected path has its links resolved: the record names the device itself.
        EXPECT_EQ(record["device"], fs::canonical(line.slavePath()).string());
        EXPECT_EQ(record["rate"], 9600);
        // g_byteCount still holds this transfer's count, as the next one starts only in the next
        // turn of the loop.
        EXPECT_EQ(record["bytes"], g_byteCount.load());
        if (std::string(c.result) == "done") {
            EXPECT_GT(record["blocks"].get<int>(), 0);
        }
        // Takes what is left on the master, so that the remains of a stopped or failed transfer
        // are not read as the beginning of the next one.
        controller::drain(line.master(), 200ms);
    }
    EXPECT_FALSE(g_historyFailed.load());
}

TEST_F(WorkerHistoryTest, RecordNamesTheFileWithItsHash) {
    const TransferKind& send = *findTransferKind("send");
    json record = transfer(send, fileInFolder("part.nc"), accepting());
    EXPECT_EQ(record["file"], fileInFolder("part.nc"));
    // The hash is that of the file on disk, with its CR LF line ends, while the byte count is of
    // what went over the line: 21 bytes on disk less 3 CR make 18.
    EXPECT_EQ(record["sha256"], sha256sum(fileInFolder("part.nc")));
    EXPECT_EQ(record["bytes"], 18);  // the line ends go out as LF
    EXPECT_EQ(record["blocks"], 2);
    EXPECT_FALSE(record.contains("folder"));

    const TransferKind& receive = *findTransferKind("receive");
    record = transfer(receive, fileInFolder("got.nc"), offering("O7\nG0 X1\n"));
    EXPECT_EQ(record["file"], fileInFolder("got.nc"));
    EXPECT_EQ(record["sha256"], sha256sum(fileInFolder("got.nc")));

    const TransferKind& receiveSystem = *findTransferKind("receive-system");
    record = transfer(receiveSystem, fileInFolder("sys"), offering("12:;"));
    // The folder was chosen without a slash at its end and is recorded with one.
    EXPECT_EQ(record["folder"], fileInFolder("sys/"));
    EXPECT_EQ(record["file"], fileInFolder("sys/MYNEWCNC"));
    EXPECT_FALSE(record["sha256"].is_null()) << "hashed before the image was decoded and deleted";
}

TEST_F(WorkerHistoryTest, LineThatHangsUpIsRecordedAsLost) {
    const TransferKind& receive = *findTransferKind("receive");
    const json record = transfer(receive, fileInFolder("got.nc"), [this] {
        std::uint8_t byte = 0;
        // The first byte from the worker shows that the transfer is running. Only then is the
        // master closed, which hangs up the worker's end of the pseudo terminal.
        controller::readByte(line.master(), byte, 10s);
        line.closeMaster();
        waitFor([] { return g_hComm.lineGone(); });
        // The stop comes only after the port has noticed the loss. The result must then be "line
        // lost" and not "stopped", although a stop was requested too.
        requestStop();
    });
    EXPECT_EQ(record["result"], "line lost");
}

TEST_F(WorkerHistoryTest, UnwritableHistoryDoesNotFailTheTransfer) {
    writeFile(env->folder() + "a-file", "");
    ::setenv("XDG_STATE_HOME", (env->folder() + "a-file/state").c_str(), 1);
    // The steps of transfer() are written out here, since that helper expects one more record and
    // this history cannot take any.
    const TransferKind& send = *findTransferKind("send");
    ASSERT_TRUE(send.prepare(fileInFolder("part.nc")).ready());
    auto side = std::async(std::launch::async,
                           [this] { return controller::acceptTransmission(line.master(), {}); });
    StartWorker(send);
    EXPECT_EQ(finishSend(), FinishedTransfer::Sent);
    EXPECT_TRUE(side.get().ended);
    // The transfer itself ends as sent on both sides, and the flag is what tells that its record
    // was not written.
    EXPECT_TRUE(g_historyFailed.load());
}
