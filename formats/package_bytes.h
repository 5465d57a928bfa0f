#pragma once
// The two delimiters of the parameter-and-PLC package and the system-software image. The receive
// worker stores them as data during a package reception, so they are named here, once.

#include <cstdint>

#include "platform/text_stream.h"

// Begins a package section; the section's 8-character tag follows it.
inline constexpr std::uint8_t DLE = 0x10;
// Ends a section: two after a text section, three after a binary section and after an image.
inline constexpr std::uint8_t SI = 0x0F;

// Writes the section end: `count` SI characters.
inline void putSectionEnd(TextOutputStream& out, int count) {
    for (int i = 0; i < count; ++i) {
        out.put(static_cast<char>(SI));
    }
}
