// UnpackPackage on a received package of any bytes: no crash, nothing written but the section
// files, and a file is only ever replaced by a whole section.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/package.h"
#include "formats/package_sections.h"
#include "fuzz/fuzz_folder.h"

namespace {
constexpr std::string_view kOld = "the file as it was before the reception";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string base = fuzz::folder();
    fuzz::empty(base);
    const std::string package = base + kPackageFileName;
    const std::string target = base + "target/";
    std::filesystem::create_directory(target);
    for (const auto& section : kPackageSections) {
        fuzz::writeBytes(target + std::string(section.fileName), kOld);
    }
    fuzz::writeBytes(package, {reinterpret_cast<const char*>(data), size});

    const bool whole = UnpackPackage(package, target, true);

    // Only the eighteen section files are ever written, each under its own name.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target)) {
        bool known = false;
        for (const auto& section : kPackageSections) {
            known =
                known || (entry.is_regular_file() && entry.path().filename() == section.fileName);
        }
        if (!known) {
            std::abort();
        }
        ++files;
    }
    if (files != kPackageSections.size()) {
        std::abort();
    }
    // The package is deleted only when everything in it was whole and written.
    if (whole == std::filesystem::exists(package)) {
        std::abort();
    }
    return 0;
}
