#pragma once
// The workers' two primitives on the open port (g_hComm): one byte in, one byte out.

#include <cstdint>

// One byte within the read time-out (about 201 ms), as 0..255; 0 when nothing came. A received
// NUL and a time-out look the same, and every caller treats 0 as nothing received. A line that
// has gone away also gives 0, after the time-out: PortLineGone() tells it from silence.
std::int32_t ReadPortByte();
// Writes the low 8 bits of `value` as one byte. A byte that cannot be written is lost; the
// protocol's repeats cover it. Returns non-zero when the byte went out.
std::int32_t WritePortByte(std::int32_t value);

// Writes `value` `count` times: the start, ready and end marks go out kMarkRepeat at a time. Stops
// at a line that has gone away: each further byte would only wait out its time-out.
void WritePortByteTimes(std::int32_t value, int count);

// True once a read or write found that the line has hung up (an unplugged adapter, the other
// side of a pseudo terminal closed), until the port is opened again. Silence is not a hang-up.
bool PortLineGone();
