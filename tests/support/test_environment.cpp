#include "tests/support/test_environment.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/port_map.h"
#include "platform/settings_location.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kAbsentDevice = "/nonexistent/quilan-test-device";
}

TestEnvironment::TestEnvironment() {
    char pattern[] = "/tmp/quilan-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_root = std::string(pattern) + "/";
    fs::create_directories(m_root + "config");
    fs::create_directories(m_root + "files");
    ::setenv("XDG_CONFIG_HOME", (m_root + "config").c_str(), 1);
    fs::create_directories(portMapFolder());
    for (int n = 1; n <= 24; ++n) {
        mapPort(n, kAbsentDevice);
    }
}

TestEnvironment::~TestEnvironment() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string TestEnvironment::settingsFile() const {
    return settingsFilePath();
}

void TestEnvironment::mapPort(int portNumber, const std::string& device) {
    std::string entry = portMapFolder() + portName(portNumber);
    std::error_code ignored;
    fs::remove(entry, ignored);
    fs::create_symlink(device, entry);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
