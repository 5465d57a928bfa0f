#include "formats/package.h"

#include "formats/build_failure.h"
#include "formats/file_replacement.h"
#include "formats/nibble_codec.h"
#include "formats/package_bytes.h"
#include "formats/package_sections.h"
#include "platform/binary_stream.h"
#include "platform/files.h"
#include "platform/text_stream.h"

namespace {

void putSectionStart(TextOutputStream& package, const PackageSection& section) {
    package.put(static_cast<char>(DLE));
    package.write(section.tag);
}

// Each row stands by itself: one that cannot be opened leaves no trace in the package. Returns
// false when the file opened but could not be read to its end, so its section is cut short.
bool packSection(TextOutputStream& package, const PackageSection& section, const std::string& name,
                 FailureReason* why) {
    bool readToEnd = true;
    if (section.kind == SectionKind::Text) {
        TextInputStream file;
        if (!file.open(name)) {
            return true;
        }
        putSectionStart(package, section);
        char c = 0;
        while (file.get(c)) {
            package.put(c);
        }
        readToEnd = file.close();
        if (!readToEnd) {
            noteBuildFailure(why, file.lastError(), name);
        }
        putSectionEnd(package, 2);
    } else {
        BinaryInputStream file;
        if (!file.open(name)) {
            return true;
        }
        putSectionStart(package, section);
        readToEnd = encodeNibbles(file, package);
        if (!readToEnd) {
            noteBuildFailure(why, file.lastError(), name);
        }
        file.close();
        putSectionEnd(package, 3);
    }
    return readToEnd;
}

// The section ends at the first SI or DLE, which is consumed: a DLE there takes the next section
// with it. A section that runs into the end of the package is cut and replaces nothing. When the
// file cannot be opened the section is still read past.
bool unpackTextSection(TextInputStream& package, const std::string& name) {
    FileReplacement replacement(name);
    TextOutputStream file;
    bool opened = file.open(replacement.writePath());
    bool ended = false;
    char c = 0;
    while (package.get(c)) {
        if (c == static_cast<char>(SI) || c == static_cast<char>(DLE)) {
            ended = true;
            break;
        }
        file.put(c);
    }
    bool written = file.close();
    return opened && written && ended && replacement.commit();
}

// The section is whole when its nibble pairs end at an SI, which the scan for the next DLE then
// passes over. A line end, a character of 0x80 and up, an unpaired nibble or the end of the
// package before the SI means the section was damaged or cut: it replaces nothing, and the
// character is left for the scan, so a DLE there still begins the next section. When the file
// cannot be opened nothing is read here: the scan passes over the nibble characters.
bool unpackBinarySection(TextInputStream& package, const std::string& name) {
    FileReplacement replacement(name);
    BinaryOutputStream file;
    if (!file.open(replacement.writePath())) {
        return false;
    }
    bool whole =
        decodeNibbles(package, file) == NibbleRunEnd::OtherCharacter && package.peek() == SI;
    bool written = file.close();
    return whole && written && replacement.commit();
}

}  // namespace

bool BuildPackage(std::string folder, std::string packagePath, FailureReason* why) {
    TextOutputStream package;
    if (!package.open(packagePath)) {
        // An old package that cannot be overwritten must not be sent in place of the new one.
        noteBuildFailure(why, package.lastError(), packagePath);
        return false;
    }
    package.write(kPackageHeader);
    bool whole = true;
    for (const PackageSection& section : kPackageSections) {
        std::string name = folder;
        name.append(section.fileName);
        // A directory of that name passes this test; its open below fails and skips the row.
        if (fileExists(name) && !packSection(package, section, name, why)) {
            whole = false;
        }
        if (whole && package.writeFailed()) {
            noteBuildFailure(why, package.lastError(), packagePath);
            whole = false;
        }
    }
    if (!package.close()) {
        noteBuildFailure(why, package.lastError(), packagePath);
        whole = false;
    }
    return whole;
}

bool UnpackPackage(std::string packagePath, std::string folder, bool deleteWhenDone) {
    TextInputStream package;
    if (!package.open(packagePath)) {
        return false;
    }
    bool everySectionWritten = true;
    char c = 0;
    // Everything up to a DLE is passed over: the header, the surplus SI after each section, and
    // whatever a truncated or unknown section left behind.
    while (package.get(c)) {
        if (c != static_cast<char>(DLE)) {
            continue;
        }
        std::string tag;
        for (std::size_t i = 0; i < kTagLength; ++i) {
            char t = 0;
            if (!package.get(t)) {
                // The package was cut inside a section's start.
                everySectionWritten = false;
            }
            tag.push_back(t);
        }
        const PackageSection* section = findSection(tag);
        if (section == nullptr) {
            continue;
        }
        std::string name = folder;
        name.append(section->fileName);
        bool written = section->kind == SectionKind::Text ? unpackTextSection(package, name)
                                                          : unpackBinarySection(package, name);
        if (!written) {
            everySectionWritten = false;
        }
    }
    bool packageRead = package.close();
    if (!everySectionWritten || !packageRead) {
        return false;
    }
    return !deleteWhenDone || deleteFile(packagePath);
}
