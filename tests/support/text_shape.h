#pragma once
// Whether a text has a given shape, for outputs with times and numbers in them: in `shape`, '9'
// stands for any digit and every other character for itself. (std::regex trips the compiler's
// warnings in the sanitizer builds.)

#include <string_view>

inline bool hasShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}
