// The transfer history from the command line: its records, the table and the JSON, and a history
// that cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
const std::string kCli = QUILAN_CLI;
}

class CliHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.open());
        // The commands below name no port and use COM1, so the pseudo terminal has to replace the
        // absent device there.
        env.mapPort(1, line.slavePath());
    }
    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }

    // Plays both ends of one send: the controller's side runs on its own thread because runChild
    // blocks until the command has ended, and that command needs an answering controller
    // meanwhile.
    ChildResult send(const std::string& path) {
        auto side = std::async(std::launch::async, [this] {
            return controller::acceptTransmission(line.master(), {});
        });
        auto result = runChild({kCli, "send", path}, 60s);
        EXPECT_TRUE(side.get().ended);
        // Both transfers of a test can share this line, so leftovers of the send are taken off
        // before the next one starts.
        controller::drain(line.master(), 200ms);
        return result;
    }

    TestEnvironment env;
    controller::PseudoTerminal line;
};

TEST_F(CliHistoryTest, TransfersAreListedAsTableAndAsRecorded) {
    const auto empty = runChild({kCli, "history"}, 30s);
    // An empty history is a success, and its notice goes to standard error rather than into the
    // table's output.
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_NE(empty.err.find("no transfer recorded yet"), std::string::npos) << empty.err;

    writeFile(file("part.nc"), "O1000\r\nG01 X10\r\nM30\r\n");
    EXPECT_EQ(send(file("part.nc")).exitStatus, 0);
    auto side = std::async(std::launch::async, [this] {
        return controller::offerTransmission(line.master(), "O2000\nM30\n", {});
    });
    const auto received = runChild({kCli, "receive", file("got.nc")}, 60s);
    EXPECT_EQ(received.exitStatus, 0) << received.err;
    EXPECT_TRUE(side.get().completed);

    const auto table = runChild({kCli, "history"}, 30s);
    EXPECT_EQ(table.exitStatus, 0) << table.err;
    // Skips the heading line, so the searches below look at the records alone.
    const auto firstRow = table.out.find('\n') + 1;
    EXPECT_EQ(table.out.substr(0, 5), "START");
    const std::string rows = table.out.substr(firstRow);
    // The file holds 21 bytes but the row says 18: the count is of the text with each of the three
    // CR LF ends as a single LF.
    EXPECT_NE(
        rows.find("send     program          done                      18        2  COM1    " +
                  file("part.nc")),
        std::string::npos)
        << table.out;
    // Again counted with bare LF ends: 6 bytes for O2000 and 4 for M30 make 10, although a
    // reception stores CR LF.
    EXPECT_NE(rows.find("receive  program          done                      10"),
              std::string::npos)
        << table.out;

    // The reception ran after the send, so the last record has to be the reception's.
    const auto last = runChild({kCli, "history", "--last", "1", "--json"}, 30s);
    EXPECT_EQ(last.exitStatus, 0);
    // Must stop the test on failure, since parse accepts exactly one JSON value and throws on
    // anything else.
    ASSERT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 1) << last.out;
    const auto record = nlohmann::json::parse(last.out);
    EXPECT_EQ(record["direction"], "receive");
    EXPECT_EQ(record["file"], file("got.nc")) << "the record names the file, not its temporary";
    // sha256sum prints 64 hex digits before the file name. The recorded sum is therefore that of
    // the file as stored, with its CR LF ends, unlike the byte count in the table.
    const auto sum = runChild({"/usr/bin/sha256sum", file("got.nc")}, 30s);
    EXPECT_EQ(record["sha256"], sum.out.substr(0, 64));
}

TEST_F(CliHistoryTest, UnwritableHistoryWarnsOnceAndTheTransferSucceeds) {
    // A plain file stands where a parent folder would be needed, so the state folder cannot be
    // created under it. The setting replaces the one made by TestEnvironment.
    writeFile(env.folder() + "a-file", "");
    ::setenv("XDG_STATE_HOME", (env.folder() + "a-file/state").c_str(), 1);
    writeFile(file("part.nc"), "G01 X1\r\n");
    const auto result = send(file("part.nc"));
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("发送完毕!"), std::string::npos) << result.err;
    const std::string warning = "the transfer history could not be written";
    const auto first = result.err.find(warning);
    EXPECT_NE(first, std::string::npos) << result.err;
    // Searching from one past the first match finds only a further warning.
    EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << "warned twice";
}
