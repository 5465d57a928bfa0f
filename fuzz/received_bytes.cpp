// The receive worker's handling of the controller's bytes: each byte's decision, then what was
// stored unpacked or decoded as the worker does after the controller's BS. The first input byte
// chooses a package or a system-software image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/package.h"
#include "formats/package_bytes.h"
#include "formats/system_image.h"
#include "fuzz/fuzz_folder.h"
#include "transfer/line_bytes.h"
#include "transfer/received_byte.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool packageMode = (data[0] & 1) != 0;
    std::string stored;
    bool ended = false;
    for (std::size_t i = 1; i < size && !ended; ++i) {
        const std::uint8_t byte = data[i];
        const auto action = receivedByteAction(byte, packageMode);
        // The line's own marks are never data, and nothing below 0x20 but the line ends (and a
        // package's delimiters) is.
        const bool control = byte < 0x20 && byte != '\n' && byte != '\r' &&
                             !(packageMode && (byte == SI || byte == DLE));
        if ((action == ReceivedByteAction::End) != (byte == BS) ||
            (action == ReceivedByteAction::AnswerBlock) != (byte == STX) ||
            (action == ReceivedByteAction::Store) == control) {
            std::abort();
        }
        switch (action) {
            case ReceivedByteAction::End: ended = true; break;
            case ReceivedByteAction::Store: stored.push_back(static_cast<char>(byte)); break;
            case ReceivedByteAction::AnswerBlock:
            case ReceivedByteAction::Drop: break;
        }
    }
    if (!ended) {
        // A reception that the controller did not end is kept as it arrived, never unpacked.
        return 0;
    }

    const std::string base = fuzz::folder();
    fuzz::empty(base);
    const std::string path = base + (packageMode ? kPackageFileName : kReceivedImageFileName);
    fuzz::writeBytes(path, stored);
    if (packageMode) {
        UnpackPackage(path, base);
    } else {
        DecodeSystemImage(path, base);
    }
    return 0;
}
