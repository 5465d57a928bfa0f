// Packages and images of arbitrary bytes, as line noise or a cut-off reception can leave them:
// the unpacker and the decoder finish, write nothing but the files they own, inside the folder,
// and keep what they received whenever they report that not everything was whole.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "formats/package.h"
#include "formats/package_sections.h"
#include "formats/system_image.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kCases = 300;

// Pieces that a damaged package is likely to be made of, so that the random packages reach every
// branch of the unpacker rather than only its scan.
std::string randomPackage(std::mt19937& random) {
    static const std::array<std::string, 8> kPieces{"\x10", "\x0f", "\r\n", "\n",
                                                    "\r",   "\x1a", "00??", "\x80\xff"};
    std::uniform_int_distribution<int> pieceCount(0, 60);
    std::uniform_int_distribution<int> kind(0, 11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> nibble('0', '?');
    std::uniform_int_distribution<std::size_t> row(0, kPackageSections.size() - 1);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::string package;
    for (int n = pieceCount(random); n > 0; --n) {
        switch (kind(random)) {
            case 0:
            case 1: package += "\x10" + std::string(kPackageSections[row(random)].tag); break;
            case 2: package += kPieces[piece(random)]; break;
            case 3:
            case 4:
                for (int i = byte(random) % 40; i > 0; --i) {
                    package.push_back(static_cast<char>(nibble(random)));
                }
                break;
            default:
                for (int i = byte(random) % 12; i > 0; --i) {
                    package.push_back(static_cast<char>(byte(random)));
                }
        }
    }
    return package;
}

// Half of them whole (nibble pairs, then perhaps a trailer of line ends and SI), half damaged here
// and there by an arbitrary byte.
std::string randomImage(std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> nibble('0', '?');
    std::uniform_int_distribution<int> damage(0, 60);
    std::uniform_int_distribution<int> trailer(0, 3);
    const bool damaged = byte(random) % 2 == 0;
    std::string image;
    for (int i = 2 * length(random); i > 0; --i) {
        image.push_back(
            static_cast<char>(damaged && damage(random) == 0 ? byte(random) : nibble(random)));
    }
    static const std::string kTrailer = "\r\n\x0f";
    for (int i = trailer(random); i > 0; --i) {
        image.push_back(kTrailer[static_cast<std::size_t>(byte(random)) % kTrailer.size()]);
    }
    return image;
}

std::set<std::string> tableNames() {
    std::set<std::string> names;
    for (const PackageSection& section : kPackageSections) {
        names.insert(std::string(section.fileName));
    }
    return names;
}

bool isSubset(const std::set<std::string>& names, const std::set<std::string>& allowed) {
    return std::includes(allowed.begin(), allowed.end(), names.begin(), names.end());
}

TEST(Robustness, RandomPackagesOnlyWriteTableFilesInsideTheFolder) {
    std::mt19937 random(1234);
    const std::set<std::string> allowed = tableNames();
    for (int n = 0; n < kCases; ++n) {
        TempFolder temp;
        std::filesystem::create_directory(temp / "backup");
        const std::string package = randomPackage(random);
        writeBytes(temp / "ParamterAndPLC", package);

        bool done = UnpackPackage(temp / "ParamterAndPLC", temp / "backup/");

        SCOPED_TRACE("case " + std::to_string(n));
        // Kept exactly when something in it was not whole or not written.
        EXPECT_EQ(folderEntries(temp.path()),
                  done ? (std::set<std::string>{"backup"})
                       : (std::set<std::string>{"backup", "ParamterAndPLC"}));
        const std::set<std::string> written = folderEntries(temp / "backup/");
        EXPECT_TRUE(isSubset(written, allowed));
        for (const std::string& name : written) {
            EXPECT_TRUE(std::filesystem::is_regular_file(temp / ("backup/" + name))) << name;
        }
    }
}

// An image decodes only when it is nibble pairs up to its end, or to a trailer of line ends and SI
// (the text of the image ends at a Ctrl-Z); each byte comes from the low four bits of its two
// characters. Any other image leaves the old "KORAX" as it was and is kept.
TEST(Robustness, RandomImagesDecodeOnlyWhenWhole) {
    std::mt19937 random(5678);
    int whole = 0;
    for (int n = 0; n < kCases; ++n) {
        TempFolder temp;
        std::filesystem::create_directory(temp / "system");
        writeBytes(temp / "system/KORAX", "old");
        const std::string image = randomImage(random);
        writeBytes(temp / "MYNEWCNC", image);

        bool done = DecodeSystemImage(temp / "MYNEWCNC", temp / "system/");

        SCOPED_TRACE("case " + std::to_string(n));
        const std::string text = image.substr(0, image.find('\x1a'));
        std::size_t run = 0;
        while (run < text.size() && static_cast<signed char>(text[run]) >= '0') {
            ++run;
        }
        const bool expectWhole =
            run % 2 == 0 && text.find_first_not_of("\r\n\x0f", run) == std::string::npos;
        ASSERT_EQ(done, expectWhole);
        EXPECT_EQ(folderEntries(temp / "system/"), (std::set<std::string>{"KORAX"}));
        const std::string decoded = readBytes(temp / "system/KORAX").value_or("");
        if (!done) {
            EXPECT_EQ(decoded, "old");
            EXPECT_EQ(readBytes(temp / "MYNEWCNC"), image);
            continue;
        }
        ++whole;
        EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"system"}));
        ASSERT_EQ(decoded.size(), run / 2);
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            auto byte = static_cast<unsigned char>(decoded[i]);
            ASSERT_EQ(byte >> 4, text[2 * i] & 0x0F) << i;
            ASSERT_EQ(byte & 0x0F, text[2 * i + 1] & 0x0F) << i;
        }
    }
    // Both kinds were met, so both branches above were checked.
    EXPECT_GT(whole, kCases / 4);
    EXPECT_LT(whole, kCases);
}

}  // namespace
