#pragma once
// A test's own settings folder, port map and history: XDG_CONFIG_HOME and XDG_STATE_HOME point
// into a temporary folder, and every port number is mapped (to a pseudo terminal or to a device
// that does not exist), so that no test ever reaches a real /dev/ttyS*.

#include <string>

#include "tests/support/temp_folder.h"

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    // A scratch folder for the test's files, ending with '/'.
    const std::string& folder() const { return m_root.path(); }
    std::string settingsFile() const;
    // Maps COMn to `device` (a symbolic link in the port map).
    void mapPort(int portNumber, const std::string& device);

private:
    TempFolder m_root;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Every byte value from 0 to 255 in order, `repeats` times: what a binary file can hold.
std::string everyByteValue(int repeats = 1);
