#pragma once
// What the receive worker does with each byte the controller sends while data arrives.

#include <cstdint>

enum class ReceivedByteAction {
    End,          // BS: the controller has sent everything
    AnswerBlock,  // STX: the end of a block, answered with BEL
    Store,        // data, kept in the received file
    Drop,         // line noise, or nothing received at all
};

// The decision for `byte` (0..255, 0 also standing for nothing received). A package also carries
// its section delimiters SI and DLE as data; everything else below 0x20 but the line ends is noise.
ReceivedByteAction receivedByteAction(std::int32_t byte, bool packageMode);
