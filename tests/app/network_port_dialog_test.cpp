// The dialog on a COM number that stands for a serial device server: the same buttons, texts and
// protocol as on a local port, through the real ser2net speaking RFC 2217 to a pseudo terminal
// whose other end plays the controller.

#include <future>

#include "platform/control_ids.h"
#include "serial/line_settings.h"
#include "tests/app/dialog_harness.h"
#include "tests/support/network_peer.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/transfer_state.h"

namespace {

constexpr int kNetworkPort = 3;

class NetworkPortDialog : public DialogTest {
protected:
    void TearDown() override {
        DialogTest::TearDown();
        // The next test finds COM3 leading nowhere again, as the harness made it.
        DialogProcess::get().environment().mapPort(kNetworkPort, "/nonexistent/quilan-test");
    }
};

}  // namespace

TEST_F(NetworkPortDialog, SendThroughTheButtonReachesTheControllerBehindTheServer) {
    controller::PseudoTerminal machine;
    ASSERT_TRUE(machine.open());
    Ser2net server;
    ASSERT_TRUE(server.start(machine.slavePath(), Ser2net::Accepter::Rfc2217));
    DialogProcess::get().environment().mapPort(kNetworkPort, server.address());

    command(IDC_PORT_UP);
    command(IDC_PORT_UP);
    ASSERT_EQ(text(IDC_PORT_TEXT), "COM3     有效");

    const std::string path = fileInFolder("network.nc");
    std::string program;
    while (program.size() < 600) {
        program += "G01X10.5Y-3F300";
    }
    writeFile(path, program);
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::acceptTransmission(machine.master(), controller::AcceptOptions{});
    });
    answers().onFile = [&](FileDialogForm) { return path; };
    command(IDC_SEND_PROGRAM);
    EXPECT_EQ(text(IDC_STATUS_TEXT), "正在发送程序文件：");

    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.data, program);
    expectIdleTexts();
}
