#pragma once
// The two delimiters of the parameter-and-PLC package and the system-software image. The receive
// worker stores them as data during a package reception, so they are named here, once.

#include <cstdint>

// Begins a package section; the section's 8-character tag follows it.
inline constexpr std::uint8_t DLE = 0x10;
// Ends a section: two after a text section, three after a binary section and after an image.
inline constexpr std::uint8_t SI = 0x0F;
