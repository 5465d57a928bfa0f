/*
 * Builds the program's folder and file names from the environment on each call, keeping nothing
 * between calls. Only makeSettingsFolder touches the disk.
 */
#include "platform/settings_location.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "platform/files.h"

namespace {

// An XDG base folder: the variable's absolute value, otherwise `belowHome` in the user's home.
std::string xdgHome(const char* variable, const char* belowHome) {
    const char* xdg = std::getenv(variable);
    // An empty or relative value is ignored. An absolute one replaces home and `belowHome`
    // together: "/x" leads to "/x/quilan/".
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    // Without a usable HOME the user's password entry decides, and /tmp serves when there is none.
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + belowHome;
}

}  // namespace

std::string settingsFolder() {
    return xdgHome("XDG_CONFIG_HOME", "/.config") + "/quilan/";
}

std::string stateFolder() {
    return xdgHome("XDG_STATE_HOME", "/.local/state") + "/quilan/";
}

std::string settingsFilePath() {
    return settingsFolder() + "Quilan.ini";
}

std::string portMapFolder() {
    return settingsFolder() + "ports/";
}

bool makeSettingsFolder() {
    return createPrivateFolders(settingsFolder());
}
