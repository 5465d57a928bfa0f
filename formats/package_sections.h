#pragma once
// The eighteen files of the controller that a parameter-and-PLC package can hold, in the order the
// builder writes them. Every tag is exactly 8 characters; the unpacker knows a section only by its
// tag and writes it only under the file name of its row, so nothing else is ever written.

#include <array>
#include <cstddef>
#include <string_view>

enum class SectionKind {
    Text,    // read and written as a text stream; carried as its characters
    Binary,  // read and written as raw bytes; carried as nibble characters
};

struct PackageSection {
    std::string_view fileName;
    std::string_view tag;
    SectionKind kind;
};

inline constexpr std::size_t kTagLength = 8;

inline constexpr std::array<PackageSection, 18> kPackageSections{{
    {"ReferCoorFile", "ReferCoo", SectionKind::Text},
    {"OtherParaFile", "OtherPar", SectionKind::Text},
    {"ScrewFile", "ScrewFil", SectionKind::Text},
    {"XScrewFile", "XScrewFi", SectionKind::Text},
    {"YScrewFile", "YScrewFi", SectionKind::Text},
    {"ZScrewFile", "ZScrewFi", SectionKind::Text},
    {"AScrewFile", "AScrewFi", SectionKind::Text},
    {"BScrewFile", "BScrewFi", SectionKind::Text},
    {"MacroFile", "MacroFil", SectionKind::Text},
    {"ToolFile", "ToolFile", SectionKind::Text},
    {"ProgramM6", "M6Progra", SectionKind::Text},
    {"ProgramTool", "TolProgr", SectionKind::Text},
    {"ProgramHome", "HomeProg", SectionKind::Text},
    {"ProgramM88", "M88Progr", SectionKind::Text},
    {"ProgramM89", "M89Progr", SectionKind::Text},
    {"plc.lad", "plcladla", SectionKind::Binary},
    {"plc.plc", "plcplcpl", SectionKind::Binary},
    {"IO.txt", "IOtxtIOt", SectionKind::Text},
}};

// The row whose tag equals `tag` in all 8 characters, case included; nullptr when there is none.
const PackageSection* findSection(std::string_view tag);
