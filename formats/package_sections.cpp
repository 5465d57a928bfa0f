/*
 * Searches the constant table row by row, so the returned pointer stays valid.
 */
#include "formats/package_sections.h"

const PackageSection* findSection(std::string_view tag) {
    for (const PackageSection& section : kPackageSections) {
        if (section.tag == tag) {
            return &section;
        }
    }
    return nullptr;
}
