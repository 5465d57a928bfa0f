#pragma once
// What a byte read yields at the end of a file, or after a read error: a value apart from every
// byte 0..255, 0xFF included. Every stream of the platform ends with it.

inline constexpr int kEndOfStream = -1;
