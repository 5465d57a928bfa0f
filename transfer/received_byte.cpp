#include "transfer/received_byte.h"

#include "formats/package_bytes.h"
#include "transfer/line_bytes.h"

ReceivedByteAction receivedByteAction(std::int32_t byte, bool packageMode) {
    if (byte == BS) {
        return ReceivedByteAction::End;
    }
    if (byte == STX) {
        return ReceivedByteAction::AnswerBlock;
    }
    // NUL, which also stands for nothing received, and Ctrl-Z are among the noise.
    if (byte >= 0x20 || byte == '\n' || byte == '\r') {
        return ReceivedByteAction::Store;
    }
    return packageMode && (byte == SI || byte == DLE) ? ReceivedByteAction::Store
                                                      : ReceivedByteAction::Drop;
}
