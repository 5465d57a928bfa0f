#pragma once
// Which programs hold a terminal device open, as /proc shows them, and whether the line may be
// taken. A program that holds the device without taking the lock (a terminal program, a getty,
// a modem prober) would otherwise share the line's bytes with a transfer unseen.

#include <sys/types.h>

#include <vector>

#include "platform/serial_devices.h"

// The processes other than this one that hold the character device `device` open. A process that
// also holds the master side of the same pseudo terminal is the line's other end (a controller on
// the master, keeping the slave open between the PC's opens), not a rival, and is left out.
std::vector<ProcessName> otherHolders(dev_t device);

// Whether the terminal open on `fd` may be taken for a transfer: 0, ENODEV for a ttyS node whose
// sysfs entry shows no UART behind it, or EBUSY when another program holds it. A program that
// opens the device for a moment (another copy losing the race for the lock, a look by the ports
// listing) is given a short while to let go.
int terminalAdmission(int fd);
