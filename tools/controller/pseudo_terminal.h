#pragma once
// A pseudo-terminal pair: the controller's end is the master, the PC opens the slave through its
// ordinary serial port, as it would open a real device.

#include <cstddef>
#include <string>
#include "platform/non_copyable.h"

namespace controller {

class PseudoTerminal : private NonCopyable {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();

    // Makes the pair, with a raw line. The slave is held open here as well, so the master sees no
    // hang-up while the PC has not opened its end yet or between two of its opens.
    bool open();
    int master() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }
    // The controller goes away: the PC's end hangs up.
    void closeMaster();
    // Holds the PC's output in the line, as a controller that is not ready does; the PC's writes
    // then wait out their time-outs.
    void holdOutput(bool hold);
    // Bytes the controller wrote that the PC has not read yet.
    std::size_t unreadByPc() const;
    // Lets go of the held slave, so that the master sees the PC's close as a hang-up.
    void releaseSlave();

private:
    int m_master = -1;
    int m_heldSlave = -1;
    std::string m_slavePath;
};

}  // namespace controller
