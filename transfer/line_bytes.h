#pragma once
// The control bytes of the line protocol between the PC and the controller.

#include <cstdint>

inline constexpr std::uint8_t SOH = 0x01;  // start request; a sending controller starts with it
inline constexpr std::uint8_t STX = 0x02;  // end of a block: is the other side ready for more?
inline constexpr std::uint8_t ACK = 0x06;  // ready to receive / start accepted
inline constexpr std::uint8_t BEL = 0x07;  // block confirmed
inline constexpr std::uint8_t BS = 0x08;   // end of transmission

// How many times in a row the start, ready and end marks (SOH, ACK, BS) go out.
inline constexpr int kMarkRepeat = 3;
