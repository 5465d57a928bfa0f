#pragma once
// Command messages from outside the dialog: the running dialog listens on a local socket that only
// its own user can reach, and a front end such as quilan-cli posts one command number to it.
//
// One connection carries one command: the client writes the number in decimal and a line end; the
// dialog answers "1\n" when it takes the command and "0\n" when it does not (a number its command
// map does not hold, or a dialog busy with a modal box), then closes the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/deadline.h"
#include "platform/non_copyable.h"

// Where the dialog listens: "quilan-command" in $XDG_RUNTIME_DIR. Without that variable, a folder
// "quilan-<uid>" in /tmp that this user owns and nobody else may enter. Empty when neither serves.
std::string commandSocketPath();

// The dialog's end. Not copyable; closing it removes the socket it made.
//
// Nothing it does waits: clients are accepted and read as their bytes come, each connection has
// a deadline for its line, and only so many are kept at once, so idle or slow clients cannot hold
// up the interface thread that serves it.
class CommandSocketServer : private NonCopyable {
public:
    // At most this many connections wait for their lines; the oldest gives way to a new one.
    static constexpr std::size_t kMaxConnections = 16;
    // A client writes its line at once; one that has not within this time is answered "0".
    static constexpr std::chrono::milliseconds kLineWait{500};
    // When the system has no descriptor left for a client, the listener rests this long instead
    // of being retried at once.
    static constexpr std::chrono::milliseconds kAcceptRest{250};

    CommandSocketServer() = default;
    ~CommandSocketServer();

    // Makes the socket (owner-only permissions) and listens. A socket left behind by a dialog that
    // has gone is replaced; when another dialog of this user still listens, this one gives way and
    // returns false, as it does when the socket cannot be made.
    bool listen(const std::string& path);
    // What the event loop watches: one handle of the system (on Linux a file descriptor) that is
    // readable when a client waits to be accepted or a connection has bytes for the server. -1
    // when not listening.
    std::intptr_t nativeHandle() const { return m_events; }
    // How long the event loop may wait before calling serve() even when the handle stays quiet:
    // the nearest connection deadline or the end of the listener's rest. Nothing when no wait
    // is pending.
    std::optional<std::chrono::milliseconds> nextWake() const;

    // Serves what is ready, without waiting: accepts clients (one of another user is closed
    // unheard), reads the bytes that came, answers lines and closes connections past their
    // deadline. A line that is not a number is answered "0"; for a number, `take` decides whether
    // the dialog takes it. The answer is sent before the number is returned, so the client is not
    // kept waiting while the command runs. Returns at the first number taken, so the command runs
    // before the next client is heard; what is left stays ready for the next call.
    std::optional<int> serve(const std::function<bool(int)>& take);

    // How many connections wait for their lines.
    std::size_t connectionCount() const { return m_connections.size(); }

private:
    struct Connection {
        int fd = -1;
        Deadline deadline;
        CommandLineReader line;
    };

    void close();
    // Reads what `connection` has; true when it is done with (answered or gone).
    bool readFrom(Connection& connection, const std::function<bool(int)>& take,
                  std::optional<int>& taken);
    void answer(Connection& connection, bool takes);
    void drop(std::size_t index);
    void watchListener(bool watch);

    int m_listener = -1;
    int m_events = -1;
    bool m_listenerWatched = false;
    std::optional<Deadline> m_listenerRest;
    std::vector<Connection> m_connections;
    std::string m_path;
    // The socket file this server made, so that it never removes another dialog's socket.
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
};

// How a posted command fared.
enum class PostResult {
    Taken,     // a dialog took the command
    Refused,   // a dialog answered but did not take it
    NoDialog,  // no dialog of this user listens
};

// Posts `number` to the dialog at `path` and waits (at most about two seconds) for its answer.
PostResult postCommandTo(const std::string& path, int number);
// Posts `number` to this user's dialog; true when a dialog took it.
bool postCommand(int number);
