// DecodeSystemImage on a received image of any bytes: no crash; a damaged image leaves the old
// system software exactly as it was, and a good one replaces it with half as many bytes as the
// image has nibble characters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/system_image.h"
#include "fuzz/fuzz_folder.h"

namespace {
constexpr std::string_view kOld = "the system software before the reception";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string base = fuzz::folder();
    fuzz::empty(base);
    const std::string image = base + kReceivedImageFileName;
    const std::string software = base + kSystemSoftwareFileName;
    fuzz::writeBytes(software, kOld);
    fuzz::writeBytes(image, {reinterpret_cast<const char*>(data), size});

    const bool decoded = DecodeSystemImage(image, base, true);

    const std::string now = fuzz::readBytes(software);
    if (!decoded) {
        if (now != kOld || !std::filesystem::exists(image)) {
            std::abort();
        }
        return 0;
    }
    // Every byte of the system software is two characters of the image, which may end in line
    // ends and SI only. The image is read as text, which ends at a Ctrl-Z (the receive worker
    // never stores one).
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = std::min(text.find('\x1a'), size);
    if (now.size() * 2 > end || std::filesystem::exists(image)) {
        std::abort();
    }
    for (std::size_t i = now.size() * 2; i < end; ++i) {
        if (data[i] != '\r' && data[i] != '\n' && data[i] != 0x0F) {
            std::abort();
        }
    }
    return 0;
}
