#include "formats/package.h"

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
bool packSection(TextOutputStream& package, const PackageSection& section,
                 const std::string& name) {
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
        putSectionEnd(package, 2);
    } else {
        BinaryInputStream file;
        if (!file.open(name)) {
            return true;
        }
        putSectionStart(package, section);
        readToEnd = encodeNibbles(file, package);
        file.close();
        putSectionEnd(package, 3);
    }
    return readToEnd;
}

// The section ends at the first SI or DLE, which is consumed: a DLE there takes the next section
// with it. When the file cannot be opened the section is still read past.
bool unpackTextSection(TextInputStream& package, const std::string& name) {
    TextOutputStream file;
    bool opened = file.open(name);
    char c = 0;
    while (package.get(c) && c != static_cast<char>(SI) && c != static_cast<char>(DLE)) {
        file.put(c);
    }
    bool written = file.close();
    return opened && written;
}

// When the file cannot be opened nothing is read here: the scan for the next DLE passes over the
// nibble characters, none of which is a DLE.
bool unpackBinarySection(TextInputStream& package, const std::string& name) {
    BinaryOutputStream file;
    if (!file.open(name)) {
        return false;
    }
    decodeNibbles(package, file);
    return file.close();
}

}  // namespace

bool BuildPackage(std::string folder, std::string packagePath) {
    TextOutputStream package;
    package.open(packagePath);
    package.write(kPackageHeader);
    bool everySectionWhole = true;
    for (const PackageSection& section : kPackageSections) {
        std::string name = folder;
        name.append(section.fileName);
        // A directory of that name passes this test; its open below fails and skips the row.
        if (fileExists(name) && !packSection(package, section, name)) {
            everySectionWhole = false;
        }
    }
    package.close();
    return everySectionWhole;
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
            package.get(t);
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
