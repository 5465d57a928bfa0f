/*
 * Drives OpenPort and the port and rate commands against a pseudo-terminal and checks what they
 * leave behind: the global state, the control block of the open line, the saved settings file, and
 * the texts and messages of a recording window. The commands take their input from globals, so a
 * test maps a COM number to a device and sets g_portNumber before it opens or steps. The fixture
 * supplies the window and a starting rate of 9600, and closes the port after each test.
 */
#include <gtest/gtest.h>

#include "platform/control_ids.h"
#include "platform/serial_port.h"
#include "serial/line_settings.h"
#include "serial/port_commands.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_environment.h"
#include "tools/controller/pseudo_terminal.h"

class OpenPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.open());
        g_mainDlg = &window;
        g_baudRate = 9600;
    }
    void TearDown() override {
        // g_hComm and g_mainDlg outlive the fixture, while the line and the window are destroyed
        // with it. The port is closed and the pointer cleared here, before those members go.
        g_hComm.close();
        g_mainDlg = nullptr;
    }

    TestEnvironment env;
    controller::PseudoTerminal line;
    RecordingWindow window;
};

TEST_F(OpenPortTest, UnusablePortsAreMarkedInvalidWithOneMessageThenAGoodPortOpens) {
    writeFile(env.folder() + "files/plain", "not a device");
    struct Case {
        const char* name;
        int port;
        std::string device;
    } cases[] = {
        {"mapped device missing", 3, "/nonexistent/ttyUSB9"},
        {"not a terminal", 4, "/dev/null"},
        {"a plain file", 5, env.folder() + "files/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.mapPort(c.port, c.device);
        g_portNumber = static_cast<std::int16_t>(c.port);
        // The window keeps the messages of earlier rounds, so one new message can only be told
        // from none or two by the count before the open.
        auto before = window.messages().size();
        OpenPort();
        EXPECT_EQ(g_portValid, 'N');
        auto messages = window.messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), "COM" + std::to_string(c.port) + " 通讯口有误!");
        ShowLineSettings();
        EXPECT_EQ(window.text(IDC_PORT_TEXT), "COM" + std::to_string(c.port) + "     无效");
    }

    env.mapPort(6, line.slavePath());
    g_portNumber = 6;
    auto before = window.messages().size();
    OpenPort();
    EXPECT_EQ(g_portValid, 'Y');
    EXPECT_EQ(window.messages().size(), before);
    ShowLineSettings();
    EXPECT_EQ(window.text(IDC_PORT_TEXT), "COM6     有效");
    // The rate is shown right-aligned in six columns: 9600 gets two leading spaces, 115200 in the
    // rate test gets none.
    EXPECT_EQ(window.text(IDC_BAUD_TEXT), "  9600");
}

TEST_F(OpenPortTest, LineIsSetToEveryLadderRateAndEightNoneOne) {
    env.mapPort(1, line.slavePath());
    g_portNumber = 1;
    for (std::uint32_t rate : kBaudLadder) {
        SCOPED_TRACE(rate);
        g_baudRate = rate;
        // Runs again each round while the port of the round before is still open, and has to
        // succeed although a second handle on the same line is refused (see PortIsNotShared).
        OpenPort();
        ASSERT_EQ(g_portValid, 'Y');
        DeviceControlBlock block;
        ASSERT_TRUE(g_hComm.getControlBlock(block));
        EXPECT_EQ(block.BaudRate, rate);
        EXPECT_EQ(block.ByteSize, 8);
        EXPECT_EQ(block.Parity, NOPARITY);
        EXPECT_EQ(block.StopBits, ONESTOPBIT);
        EXPECT_FALSE(block.fOutxCtsFlow);
        EXPECT_FALSE(block.fOutX);
        EXPECT_FALSE(block.fInX);
    }
}

TEST_F(OpenPortTest, PortIsNotShared) {
    env.mapPort(1, line.slavePath());
    g_portNumber = 1;
    OpenPort();
    ASSERT_EQ(g_portValid, 'Y');
    SerialPort second;
    EXPECT_FALSE(second.open(line.slavePath()));
    // The same call succeeds once g_hComm is closed, so the refusal above came from the port being
    // held and not from the path.
    g_hComm.close();
    EXPECT_TRUE(second.open(line.slavePath()));
}

TEST_F(OpenPortTest, PortStepsWrapAndAreSavedWhateverTheOpen) {
    env.mapPort(1, line.slavePath());
    // Port 1 alone is mapped to the line, so 'Y' is expected just where a step lands on 1: down
    // from 2 gives 1 and 'Y', up from 7 gives 8 and 'N'.
    struct Case {
        void (*step)();
        int from, to;
        char valid;
    } cases[] = {
        {PortUp, kLastPort, kFirstPort, 'Y'},
        {PortDown, kFirstPort, kLastPort, 'N'},
        {PortUp, 0, 1, 'Y'},
        {PortUp, 7, 8, 'N'},
        {PortDown, 2, 1, 'Y'},
    };
    for (const auto& c : cases) {
        g_portNumber = static_cast<std::int16_t>(c.from);
        c.step();
        EXPECT_EQ(g_portNumber, c.to);
        EXPECT_EQ(g_portValid, c.valid);
        // The new number is saved after a failed open too. The rate is still the fixture's 9600,
        // and no line break follows it.
        EXPECT_EQ(readFile(env.settingsFile()), std::to_string(c.to) + "\r\n9600");
        EXPECT_EQ(window.text(IDC_PORT_TEXT).substr(0, 3 + std::to_string(c.to).size()),
                  "COM" + std::to_string(c.to));
    }
}

TEST_F(OpenPortTest, RateStepsReconfigureTheOpenPortAndStopAtTheLadderEnds) {
    env.mapPort(1, line.slavePath());
    g_portNumber = 1;
    g_baudRate = 57600;
    OpenPort();
    RateUp();
    EXPECT_EQ(g_baudRate, 115200u);
    EXPECT_EQ(readFile(env.settingsFile()), "1\r\n115200");
    EXPECT_EQ(window.text(IDC_BAUD_TEXT), "115200");
    DeviceControlBlock block;
    ASSERT_TRUE(g_hComm.getControlBlock(block));
    EXPECT_EQ(block.BaudRate, 115200u);

    // A marker in place of the settings shows whether a step saved: even a write of unchanged
    // values would replace it.
    writeFile(env.settingsFile(), "untouched");
    RateUp();  // at the top: nothing at all
    EXPECT_EQ(g_baudRate, 115200u);
    EXPECT_EQ(readFile(env.settingsFile()), "untouched");

    // Set directly, without touching the port, which still runs at 115200. The 7200 read back
    // below therefore comes from RateDown reconfiguring it.
    g_baudRate = 9600;
    RateDown();
    EXPECT_EQ(g_baudRate, 7200u);
    ASSERT_TRUE(g_hComm.getControlBlock(block));
    EXPECT_EQ(block.BaudRate, 7200u);
    writeFile(env.settingsFile(), "untouched");
    RateDown();
    EXPECT_EQ(g_baudRate, 7200u);
    EXPECT_EQ(readFile(env.settingsFile()), "untouched");
}

TEST_F(OpenPortTest, RateStepOnAnInvalidPortSaysSoAndSavesNothing) {
    env.mapPort(4, "/dev/null");
    g_portNumber = 4;
    OpenPort();
    ASSERT_EQ(g_portValid, 'N');
    writeFile(env.settingsFile(), "untouched");
    window.SetDlgItemText(IDC_BAUD_TEXT, "before");
    RateUp();
    RateUp();
    // The rate moves in memory although the port is invalid: two steps from 9600 reach 19200,
    // while the file and the rate's text keep their markers.
    EXPECT_EQ(g_baudRate, 19200u);  // each press steps again
    EXPECT_EQ(window.messages().back(), "当前通讯口有误");
    EXPECT_EQ(readFile(env.settingsFile()), "untouched");
    EXPECT_EQ(window.text(IDC_BAUD_TEXT), "before");
}
