#include "platform/settings_location.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "platform/files.h"

namespace {

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config";
}

}  // namespace

std::string settingsFolder() {
    return configHome() + "/quilan/";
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
