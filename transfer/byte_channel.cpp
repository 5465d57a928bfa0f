#include "transfer/byte_channel.h"

#include "serial/line_settings.h"

std::int32_t ReadPortByte() {
    g_hComm.clearErrors();
    std::uint8_t byte = 0;
    // A failed read, or a line that has gone away (-1), counts as nothing received.
    if (g_hComm.readByte(byte) >= 1) {
        return byte;
    }
    return 0;
}

std::int32_t WritePortByte(std::int32_t value) {
    g_hComm.clearErrors();
    // A line that has gone away (-1) counts as a byte not written.
    return g_hComm.writeByte(static_cast<std::uint8_t>(value & 0xFF)) == 1 ? 1 : 0;
}

void WritePortByteTimes(std::int32_t value, int count) {
    for (int i = 0; i < count && !PortLineGone(); ++i) {
        WritePortByte(value);
    }
}

bool PortLineGone() {
    return g_hComm.lineGone();
}
