/*
 * Gives a test surroundings of its own: the constructor makes folders under a temporary root,
 * points the XDG variables there and links each port number to an absent device. A test then calls
 * mapPort to put a pseudo terminal behind the port it uses.
 */
#include "tests/support/test_environment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/port_map.h"
#include "platform/settings_location.h"
#include "serial/line_settings.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kAbsentDevice = "/nonexistent/quilan-test-device";
}

TestEnvironment::TestEnvironment() {
    fs::create_directories(m_root / "config");
    fs::create_directories(m_root / "files");
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    // The transfer history of the test's transfers stays in the test's folder as well.
    ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    // Comes after the setenv calls, because the port map lies under the configuration folder they
    // name.
    fs::create_directories(portMapFolder());
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        mapPort(n, kAbsentDevice);
    }
}

TestEnvironment::~TestEnvironment() = default;

std::string TestEnvironment::settingsFile() const {
    return settingsFilePath();
}

void TestEnvironment::mapPort(int portNumber, const std::string& device) {
    std::string entry = portMapFolder() + portName(portNumber);
    std::error_code ignored;
    // create_symlink throws when the name is taken, so the old link goes first. remove takes the
    // link and not its target, and a missing link is no error.
    fs::remove(entry, ignored);
    fs::create_symlink(device, entry);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string everyByteValue(int repeats) {
    std::string bytes;
    for (int r = 0; r < repeats; ++r) {
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>(b);
        }
    }
    return bytes;
}
