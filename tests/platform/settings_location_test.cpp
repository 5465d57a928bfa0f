// The settings lookups only compute names; the folder is made only when asked for, every missing
// level of it open to its owner alone.

#include "platform/settings_location.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace {

// Points XDG_CONFIG_HOME at `folder` while it lives, and puts the old value back after.
class ConfigHome {
public:
    // The old value is copied because setenv may invalidate the pointer getenv gave. An unset
    // variable leaves m_old empty, while one set to an empty string is kept as such, so the
    // destructor can restore either state.
    explicit ConfigHome(const std::string& folder) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_old = old;
        }
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ConfigHome() {
        if (m_old) {
            ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::optional<std::string> m_old;
};

// Gives 0 when stat fails. The mask keeps the set-id and sticky bits too, so comparing with 0700
// also rules those out.
unsigned permissionsOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SettingsLocation, LookupsMakeNothing) {
    TempFolder folder;
    // Declared after the temporary folder and so destroyed before it: the variable no longer
    // points there when the folder object goes.
    ConfigHome home(folder / "config");
    EXPECT_EQ(settingsFolder(), folder / "config/quilan/");
    EXPECT_EQ(settingsFilePath(), folder / "config/quilan/Quilan.ini");
    EXPECT_EQ(portMapFolder(), folder / "config/quilan/ports/");
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(SettingsLocation, MakingTheFolderMakesEveryMissingLevelForItsOwnerAlone) {
    TempFolder folder;
    ConfigHome home(folder / "config");
    ASSERT_TRUE(makeSettingsFolder());
    EXPECT_TRUE(isDirectory(settingsFolder()));
    // Both levels were missing, so both are checked; a parent made with wider permissions would
    // fail here.
    EXPECT_EQ(permissionsOf(folder / "config"), 0700u);
    EXPECT_EQ(permissionsOf(settingsFolder()), 0700u);
    EXPECT_TRUE(makeSettingsFolder()) << "a folder that stands already serves";
    EXPECT_EQ(folderEntries(settingsFolder()).size(), 0u) << "the port map is not made";
}

TEST(SettingsLocation, AFileInTheWayIsAFailureWithItsReason) {
    TempFolder folder;
    // A plain file stands where the parent folder should be, so the level below cannot be made.
    // The recorded subject is that lower folder, without the trailing slash settingsFolder()
    // gives, and not the file in the way.
    writeBytes(folder / "config", "not a folder");
    ConfigHome home(folder / "config");
    EXPECT_FALSE(makeSettingsFolder());
    EXPECT_TRUE(lastFileFailure().failed());
    EXPECT_EQ(lastFileFailure().subject, folder / "config/quilan");
}

}  // namespace
