// The settings reader: readCInteger on any text and limits, and LoadSettings on a settings file of
// any bytes, which always ends with a port and a rate the program can use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_folder.h"
#include "platform/settings_location.h"
#include "serial/line_settings.h"
#include "serial/settings_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_CONFIG_HOME", fuzz::folder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The limits come from the input's first bytes; a number read must lie within them and the
    // position may only move forwards, to the end at most.
    if (size >= 16) {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        std::memcpy(&minimum, data, 8);
        std::memcpy(&maximum, data + 8, 8);
        std::size_t pos = 0;
        const std::string_view rest = text.substr(16);
        while (pos < rest.size()) {
            const std::size_t before = pos;
            const auto number = readCInteger(rest, pos, minimum, maximum);
            if (pos < before || pos > rest.size() ||
                (number && (*number < minimum || *number > maximum))) {
                std::abort();
            }
            if (pos == before) {
                break;
            }
        }
    }

    std::filesystem::create_directories(settingsFolder());
    fuzz::writeBytes(settingsFilePath(), text);
    g_portNumber = 0;
    g_baudRate = 0;
    LoadSettings();
    if (g_portNumber < kFirstPort || g_portNumber > kLastPort || !isLadderRate(g_baudRate)) {
        std::abort();
    }
    return 0;
}
