/*
 * Checks how new content gets into a file's place, using real files, links and devices in a
 * temporary folder. The tests write through replace(), which asks a FileReplacement where to
 * write, fills and closes a stream there, and then commits or gives up. Afterwards they compare
 * the file's bytes and the folder's listing, so a leftover working file fails a test just as wrong
 * content does.
 */
#include "formats/file_replacement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/binary_stream.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Writes `bytes` through a replacement of `target` and commits it when asked.
bool replace(const std::string& target, const std::string& bytes, bool commit) {
    FileReplacement replacement(target);
    BinaryOutputStream out;
    if (!out.open(replacement.writePath())) {
        return false;
    }
    for (char c : bytes) {
        out.put(static_cast<std::uint8_t>(c));
    }
    // The stream must be closed before the commit so that buffered bytes are in the file by then.
    // A failed close or a false `commit` stops the chain, and the replacement is destroyed
    // uncommitted.
    return out.close() && commit && replacement.commit();
}

TEST(FileReplacement, ACommittedFileTakesThePlaceAndThePermissionsOfTheOld) {
    TempFolder temp;
    writeBytes(temp / "KORAX", "old");
    fs::permissions(temp / "KORAX",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(replace(temp / "KORAX", "new", true));
    EXPECT_EQ(readBytes(temp / "KORAX"), "new");
    EXPECT_EQ(fs::status(temp / "KORAX").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"KORAX"}));

    // Here the target does not exist beforehand, so there is no old file to take permissions from.
    EXPECT_TRUE(replace(temp / "plc.lad", "created", true));
    EXPECT_EQ(readBytes(temp / "plc.lad"), "created");
}

TEST(FileReplacement, AnUncommittedFileLeavesTheOldOneAndNoTrace) {
    TempFolder temp;
    writeBytes(temp / "KORAX", "old");
    // The false result follows from the flag alone; the bytes and the listing below carry the
    // proof.
    EXPECT_FALSE(replace(temp / "KORAX", "cut", false));
    EXPECT_FALSE(replace(temp / "absent", "cut", false));
    EXPECT_EQ(readBytes(temp / "KORAX"), "old");
    EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"KORAX"}));
}

TEST(FileReplacement, ALinkStaysAndTheFileItPointsToIsReplaced) {
    TempFolder temp;
    fs::create_directory(temp / "real");
    fs::create_directory(temp / "links");
    writeBytes(temp / "real/KORAX", "old");
    fs::create_symlink(temp / "real/KORAX", temp / "links/KORAX");
    EXPECT_TRUE(replace(temp / "links/KORAX", "new", true));
    EXPECT_TRUE(fs::is_symlink(temp / "links/KORAX"));
    EXPECT_EQ(readBytes(temp / "real/KORAX"), "new");
    // Both folders are listed, so a working file left beside the link or beside its target would
    // show.
    EXPECT_EQ(folderEntries(temp / "real/"), (std::set<std::string>{"KORAX"}));
    EXPECT_EQ(folderEntries(temp / "links/"), (std::set<std::string>{"KORAX"}));
}

// A file the operator made read-only is not replaced behind the permission's back.
TEST(FileReplacement, AReadOnlyFileStays) {
    TempFolder temp;
    writeBytes(temp / "KORAX", "old");
    // Only the file loses its write permission. The folder stays writable, so a plain rename over
    // the file would still succeed.
    fs::permissions(temp / "KORAX", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(replace(temp / "KORAX", "new", true));
    EXPECT_EQ(readBytes(temp / "KORAX"), "old");
    EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"KORAX"}));
}

// A device is written as it stands: its writes fail or succeed as before, and it stays a device.
TEST(FileReplacement, ADeviceIsWrittenDirectly) {
    TempFolder temp;
    fs::create_symlink("/dev/full", temp / "full");
    fs::create_symlink("/dev/null", temp / "null");
    EXPECT_EQ(FileReplacement(temp / "full").writePath(), temp / "full");
    // replace() does not look at what put() achieves, so the failed write has to surface in
    // close() or commit().
    EXPECT_FALSE(replace(temp / "full", "data", true));
    EXPECT_TRUE(replace(temp / "null", "data", true));
    EXPECT_TRUE(fs::is_symlink(temp / "null"));
    EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"full", "null"}));
}

}  // namespace
