#pragma once
// Reading the settings file's numbers: each skips leading white space and takes the notation of C
// integer constants (decimal; a leading 0x hexadecimal, any other leading 0 octal).

#include <cstdint>
#include <optional>
#include <string_view>

// Parses one integer starting at `pos`, advancing it past what was read. Nothing when there are no
// digits or the value does not fit in [minimum, maximum].
std::optional<std::int64_t> readCInteger(std::string_view text, std::size_t& pos,
                                         std::int64_t minimum, std::int64_t maximum);
