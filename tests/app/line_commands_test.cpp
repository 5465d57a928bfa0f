// The port and rate buttons of the "配置" group: the steps, their ends, the settings file, and a
// rate change on a port that cannot be used.

#include <filesystem>
#include <string>

#include "platform/port_map.h"
#include "serial/line_settings.h"
#include "tests/app/dialog_harness.h"

namespace {

using LineCommands = DialogTest;

// One press and the state expected after it. The settings are the exact bytes of the file: port,
// CR LF, rate, and no line end after it.
struct Step {
    int button;
    int port;
    const char* portText;
    const char* settings;
    const char* message;  // nullptr: no message
};

// The rows build on each other, starting from COM1: down wraps to 24, up wraps back to 1, then one
// plain step each way. A row cannot be moved or removed alone.
TEST_F(LineCommands, PortStepsWrapAndAreKept) {
    // COM1 is the pseudo terminal; every other port leads nowhere.
    const Step steps[] = {
        {IDC_PORT_DOWN, 24, "COM24     无效", "24\r\n9600", "COM24 通讯口有误!"},
        {IDC_PORT_UP, 1, "COM1     有效", "1\r\n9600", nullptr},
        {IDC_PORT_UP, 2, "COM2     无效", "2\r\n9600", "COM2 通讯口有误!"},
        {IDC_PORT_DOWN, 1, "COM1     有效", "1\r\n9600", nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.portText);
        // Cleared per press, so the comparison below sees the messages of this step and none from
        // the one before.
        answers().reset();
        command(step.button);
        EXPECT_EQ(g_portNumber, step.port);
        EXPECT_EQ(text(IDC_PORT_TEXT), step.portText);
        EXPECT_EQ(text(IDC_BAUD_TEXT), "  9600");
        // An unusable port is written to the file as well, so the choice is kept even though
        // opening it failed.
        EXPECT_EQ(settingsFileBytes(), step.settings);
        if (step.message != nullptr) {
            EXPECT_EQ(answers().messages(), std::vector<std::string>{step.message});
        } else {
            EXPECT_TRUE(answers().asked.empty());
        }
    }
}

TEST_F(LineCommands, RateStepsToBothEndsAndNoFurther) {
    struct RateStep {
        int button;
        unsigned rate;
        const char* text;
    };
    // The climb starts at the 9600 that SetUp guarantees and goes to 115200, then down to 7200.
    // Each row relies on the rate left by the previous one. The texts are padded on the left to
    // six characters.
    const RateStep steps[] = {
        {IDC_RATE_UP, 14400, " 14400"},   {IDC_RATE_UP, 19200, " 19200"},
        {IDC_RATE_UP, 38400, " 38400"},   {IDC_RATE_UP, 57600, " 57600"},
        {IDC_RATE_UP, 115200, "115200"},  {IDC_RATE_DOWN, 57600, " 57600"},
        {IDC_RATE_DOWN, 38400, " 38400"}, {IDC_RATE_DOWN, 19200, " 19200"},
        {IDC_RATE_DOWN, 14400, " 14400"}, {IDC_RATE_DOWN, 9600, "  9600"},
        {IDC_RATE_DOWN, 7200, "  7200"},
    };
    auto pressAtTheEnd = [&](int button) {
        // Nothing is written at an end: a removed settings file stays removed.
        const std::string settingsFile = DialogProcess::get().environment().settingsFile();
        const std::string before = text(IDC_BAUD_TEXT);
        const unsigned rate = g_baudRate;
        // With the file gone, even a write of unchanged values would show, because it would create
        // the file again.
        std::filesystem::remove(settingsFile);
        command(button);
        EXPECT_EQ(g_baudRate, rate);
        EXPECT_EQ(text(IDC_BAUD_TEXT), before);
        EXPECT_FALSE(std::filesystem::exists(settingsFile));
        EXPECT_TRUE(answers().asked.empty());
        // Puts the file back with the current port and rate before the test goes on.
        SaveSettings();
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.rate);
        command(step.button);
        EXPECT_EQ(g_baudRate, step.rate);
        EXPECT_EQ(text(IDC_BAUD_TEXT), step.text);
        EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
        EXPECT_EQ(settingsFileBytes(), "1\r\n" + std::to_string(step.rate));
        EXPECT_TRUE(answers().asked.empty());
        // The upper end lies in the middle of the table, so it is tried here before the steps go
        // down; the lower end is the last row and is tried after the loop.
        if (step.rate == 115200) {
            pressAtTheEnd(IDC_RATE_UP);
        }
    }
    pressAtTheEnd(IDC_RATE_DOWN);
}

TEST_F(LineCommands, RateChangeOnAnUnusablePort) {
    command(IDC_PORT_UP);
    ASSERT_EQ(text(IDC_PORT_TEXT), "COM2     无效");
    // Drops the message about COM2 that the port change raised, so that just the rate presses are
    // counted.
    answers().reset();

    // Each press steps the rate, but it is neither shown nor kept.
    command(IDC_RATE_UP);
    command(IDC_RATE_UP);
    EXPECT_EQ(answers().messages(), std::vector<std::string>(2, "当前通讯口有误"));
    // Two presses from 9600 pass 14400 and reach 19200 in memory, while the label and the file
    // stay at 9600.
    EXPECT_EQ(g_baudRate, 19200u);
    EXPECT_EQ(text(IDC_BAUD_TEXT), "  9600");
    EXPECT_EQ(text(IDC_PORT_TEXT), "COM2     无效");
    EXPECT_EQ(settingsFileBytes(), "2\r\n9600");

    // The next port change opens the port at the stepped rate and keeps it.
    answers().reset();
    command(IDC_PORT_DOWN);
    EXPECT_TRUE(answers().asked.empty());
    EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    EXPECT_EQ(text(IDC_BAUD_TEXT), " 19200");
    EXPECT_EQ(settingsFileBytes(), "1\r\n19200");
}

}  // namespace

TEST_F(LineCommands, PortTextTellsTheDeviceAndWhyItIsInvalid) {
    auto tip = [&] { return dialog().GetDlgItem(IDC_PORT_TEXT)->toolTip().toStdString(); };
    // Stepping away and back makes the port buttons write the tooltip. SetUp does not refresh it
    // when the line is already COM1 at 9600.
    command(IDC_PORT_UP);
    command(IDC_PORT_DOWN);
    ASSERT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    EXPECT_EQ(tip(), "COM1: " + portDeviceShown(1));
    // The reason for an invalid port follows a line break, so a usable port must have none.
    EXPECT_EQ(tip().find('\n'), std::string::npos) << tip();

    command(IDC_PORT_UP);
    ASSERT_EQ(text(IDC_PORT_TEXT), "COM2     无效");
    // The device is asked for instead of written out, because it appears twice in the expected
    // tooltip: after the port name and inside the reason.
    const std::string shown = portDeviceShown(2);
    EXPECT_EQ(tip(), "COM2: " + shown + "\nthe port map entry points at " + shown +
                         ", which does not exist (unplugged, or named differently now); "
                         "quilan-cli ports lists the devices present, quilan-cli map maps one");
}
