#pragma once
// The delimiters as the tests spell them in expected packages and images, written out here rather
// than taken from the code under test.

#include <string>

inline const std::string kD = "\x10";
inline const std::string kSiSi = "\x0f\x0f";
inline const std::string kSiSiSi = "\x0f\x0f\x0f";
