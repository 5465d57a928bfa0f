// The dialog's transfers leave their records in the transfer history like the command line's.

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "tests/app/dialog_harness.h"
#include "tests/support/child_process.h"
#include "tools/controller/controller_line.h"
#include "transfer/transfer_history.h"

namespace {

// Reads one JSON object per line. A file that does not exist yet gives an empty list, since
// getline fails at once; a line that is not valid JSON makes parse() throw.
std::vector<nlohmann::json> historyRecords() {
    std::vector<nlohmann::json> records;
    std::ifstream in(historyFilePath());
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

}  // namespace

using DialogHistory = DialogTest;

TEST_F(DialogHistory, SendAndReceiveThroughTheButtonsLeaveOneRecordEach) {
    const std::string sent = fileInFolder("history-part.nc");
    writeFile(sent, "O1000\r\nG01 X10\r\nM30\r\n");
    // The history may already hold records, so the checks below count and index from this number
    // instead of from zero.
    const std::size_t before = historyRecords().size();

    // The controller's side needs its own thread, because this one has to run the dialog's events
    // during the transfer.
    auto accepting = std::async(std::launch::async,
                                [this] { return controller::acceptTransmission(master(), {}); });
    answers().onFile = [&](FileDialogForm) { return sent; };
    command(IDC_SEND_PROGRAM);
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
    EXPECT_TRUE(accepting.get().ended);
    // Polls for the record instead of reading once, so it may be written later than the message
    // box appears.
    ASSERT_TRUE(spinUntil([&] { return historyRecords().size() == before + 1; }));

    const std::string received = fileInFolder("history-got.nc");
    auto offering = std::async(std::launch::async, [this] {
        return controller::offerTransmission(master(), "O2000\nM30\n", {});
    });
    // Must come before the new handler is set, since it clears handlers too. It also drops the
    // messages of the send, so the wait below sees those of the reception.
    answers().reset();
    answers().onFile = [&](FileDialogForm) { return received; };
    command(IDC_RECEIVE_PROGRAM);
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("接收完毕!"); }));
    EXPECT_TRUE(offering.get().completed);
    ASSERT_TRUE(spinUntil([&] { return historyRecords().size() == before + 2; }));

    const auto records = historyRecords();
    const auto& send = records[before];
    const auto& receive = records[before + 1];
    EXPECT_EQ(send["direction"], "send");
    EXPECT_EQ(send["kind"], "program");
    EXPECT_EQ(send["result"], "done");
    EXPECT_EQ(send["file"], sent);
    EXPECT_EQ(send["port"], "COM1");
    // An outside tool computes the expected digest. Its output starts with 64 hex digits followed
    // by the file name, so the first 64 characters are the digest.
    const auto sum = [](const std::string& path) {
        return runChild({"/usr/bin/sha256sum", path}).out.substr(0, 64);
    };
    EXPECT_EQ(send["sha256"], sum(sent));
    EXPECT_EQ(receive["direction"], "receive");
    EXPECT_EQ(receive["result"], "done");
    // "O2000\n" is 6 bytes and "M30\n" is 4, which makes the 10 offered by the controller.
    EXPECT_EQ(receive["bytes"], 10);
    EXPECT_EQ(receive["sha256"], sum(received));
}
