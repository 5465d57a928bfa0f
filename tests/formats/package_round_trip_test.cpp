/*
 * Packs files with BuildPackage, unpacks them with UnpackPackage and expects the same bytes back.
 * The content is random but limited to what each kind of section can carry. Folders are compared
 * as maps from file name to content, so a missing, extra or altered file shows up in a single
 * comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "formats/package.h"
#include "formats/package_sections.h"
#include "tests/support/temp_folder.h"

namespace {

using Files = std::map<std::string, std::string>;

// Lines of printable and high characters, tabs and lone CRs, each ended by CR LF as the files are
// kept on the PC. DLE, SI and Ctrl-Z cannot travel in a text section and a bare LF would come
// back as CR LF, so none of them is used.
std::string textFile(std::mt19937& random) {
    std::uniform_int_distribution<int> lineCount(0, 40);
    std::uniform_int_distribution<int> lineLength(0, 60);
    // 0x1F is not used as a character itself; it marks the place of a tab or a CR.
    std::uniform_int_distribution<int> character(0x1F, 0xFF);
    std::string text;
    for (int line = lineCount(random); line > 0; --line) {
        for (int i = lineLength(random); i > 0; --i) {
            int c = character(random);
            // The last character of a line has i equal to 1, which is odd and gives a tab. A lone
            // CR therefore does not land directly before the line end.
            text.push_back(c == 0x1F ? (i % 2 ? '\t' : '\r') : static_cast<char>(c));
        }
        text += "\r\n";
    }
    return text;
}

// Every byte value several times over, in a shuffled order.
std::string binaryFile(std::mt19937& random) {
    std::string bytes;
    // Five rounds of 256 values make 1280 bytes, with DLE, SI and Ctrl-Z among them, which binary
    // sections must carry as data.
    for (int round = 0; round < 5; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    std::shuffle(bytes.begin(), bytes.end(), random);
    return bytes;
}

Files sectionFiles(std::mt19937& random) {
    Files files;
    for (const PackageSection& section : kPackageSections) {
        // The section's kind decides the content, since arbitrary bytes would not survive in a
        // text section.
        files[std::string(section.fileName)] =
            section.kind == SectionKind::Text ? textFile(random) : binaryFile(random);
    }
    return files;
}

Files filesIn(const std::string& folder) {
    Files files;
    for (const std::string& name : folderEntries(folder)) {
        // The placeholder makes an entry that cannot be read as a file differ from the expected
        // content instead of dropping out of the map.
        files[name] = readBytes(folder + name).value_or("<not a regular file>");
    }
    return files;
}

void writeFiles(const std::string& folder, const Files& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        writeBytes(folder + name, bytes);
    }
}

TEST(PackageRoundTrip, AllEighteenFilesComeBackUnchanged) {
    // A fixed seed repeats the same content on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    TempFolder temp;
    const Files files = sectionFiles(random);
    // Two rows with the same file name would share one map entry and make the count fall short.
    ASSERT_EQ(files.size(), 18u);
    writeFiles(temp / "cnc/", files);

    BuildPackage(temp / "cnc/", temp / "cnc/ParamterAndPLC");
    std::filesystem::create_directory(temp / "backup");
    std::filesystem::copy_file(temp / "cnc/ParamterAndPLC", temp / "backup/ParamterAndPLC");
    EXPECT_TRUE(UnpackPackage(temp / "backup/ParamterAndPLC", temp / "backup/"));

    // The package lay in this folder too, so equality also requires that unpacking has deleted it.
    EXPECT_EQ(filesIn(temp / "backup/"), files);
}

TEST(PackageRoundTrip, OverwritesFilesOfTheSameNameAndLeavesTheOthersAlone) {
    std::mt19937 random(7);
    TempFolder temp;
    const Files sent{{"ToolFile", textFile(random)}, {"plc.plc", binaryFile(random)}};
    writeFiles(temp / "cnc/", sent);
    const Files untouched{{"MacroFile", "G65 P9000\r\n"},
                          {"plc.lad", std::string("\x00\x01", 2)},
                          {"notes.txt", "not part of any package"}};
    Files before = untouched;
    // Generated text has at most 40 lines of 60 characters plus CR LF, 2480 bytes. The old file is
    // longer, so any remainder of it would be noticed.
    before["ToolFile"] = std::string(5000, 'o');
    before["plc.plc"] = "old";
    writeFiles(temp / "backup/", before);

    BuildPackage(temp / "cnc/", temp / "ParamterAndPLC");
    EXPECT_TRUE(UnpackPackage(temp / "ParamterAndPLC", temp / "backup/"));

    Files expected = untouched;
    // insert() keeps entries that already exist, but the two maps have no name in common, so both
    // sent files are added.
    expected.insert(sent.begin(), sent.end());
    EXPECT_EQ(filesIn(temp / "backup/"), expected);
    EXPECT_FALSE(std::filesystem::exists(temp / "ParamterAndPLC"));
}

}  // namespace
