/*
 * Makes a pseudo-terminal pair and keeps both ends: the master to speak through, the slave to set
 * the line and ask about it. open comes first; a closed end is marked -1, so closing it again does
 * nothing.
 */
#include "tools/controller/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cstdlib>

namespace controller {

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
    releaseSlave();
}

bool PseudoTerminal::open() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        // What was opened so far stays in the members, and the destructor closes it.
        return false;
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        return false;
    }
    m_slavePath = name;
    m_heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_heldSlave < 0) {
        return false;
    }
    // Without raw mode the terminal would echo the controller's bytes back to it and hold them
    // until a line end.
    termios tio{};
    ::tcgetattr(m_heldSlave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_heldSlave, TCSANOW, &tio);
    return true;
}

void PseudoTerminal::closeMaster() {
    if (m_master >= 0) {
        ::close(m_master);
    }
    m_master = -1;
}

void PseudoTerminal::holdOutput(bool hold) {
    if (m_heldSlave >= 0) {
        ::tcflow(m_heldSlave, hold ? TCOOFF : TCOON);
    }
}

std::size_t PseudoTerminal::unreadByPc() const {
    int unread = 0;
    // Asked of the slave, whose input queue is what the PC reads from.
    if (m_heldSlave < 0 || ::ioctl(m_heldSlave, FIONREAD, &unread) != 0 || unread < 0) {
        return 0;
    }
    return static_cast<std::size_t>(unread);
}

void PseudoTerminal::releaseSlave() {
    if (m_heldSlave >= 0) {
        ::close(m_heldSlave);
    }
    m_heldSlave = -1;
}

}  // namespace controller
