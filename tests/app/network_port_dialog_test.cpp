// The dialog on a COM number that stands for a serial device server: the same buttons, texts and
// protocol as on a local port, through the real ser2net speaking RFC 2217 to a pseudo terminal
// whose other end plays the controller; the port text's tooltip names the server's address, and
// why it cannot be used.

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
    std::string portTip() { return dialog().GetDlgItem(IDC_PORT_TEXT)->toolTip().toStdString(); }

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
    EXPECT_EQ(portTip(), "COM3: " + server.address());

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

TEST_F(NetworkPortDialog, PortTextTellsTheServersAddressAndWhyItCannotBeUsed) {
    const std::string refusedPort = std::to_string(unusedLoopbackPort());
    const struct {
        std::string address;
        std::string why;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + refusedPort,
         "the server refused the connection: nothing takes connections on port " + refusedPort +
             " of 127.0.0.1; check the port number and that the server's port is enabled, or "
             "whether another client has it (many servers take one connection at a time)"},
        {"tcp://quilan-test.invalid:2000",
         "the host name quilan-test.invalid is not found (or no name server answers): check its "
         "spelling, or give the server's IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        DialogProcess::get().environment().mapPort(kNetworkPort, c.address);
        command(IDC_PORT_UP);
        command(IDC_PORT_UP);
        ASSERT_EQ(text(IDC_PORT_TEXT), "COM3     无效");
        EXPECT_EQ(portTip(), "COM3: " + c.address + "\n" + c.why);
        command(IDC_PORT_DOWN);
        command(IDC_PORT_DOWN);
        ASSERT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    }
}
