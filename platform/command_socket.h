#pragma once
// Command messages from outside the dialog: the running dialog listens on a local socket that only
// its own user can reach, and a front end such as quilan-cli posts one command number to it.
//
// One connection carries one command: the client writes the number in decimal and a line end; the
// dialog answers "1\n" when it takes the command and "0\n" when it does not (a number its command
// map does not hold, or a dialog busy with a modal box), then closes the connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Where the dialog listens: "quilan-command" in $XDG_RUNTIME_DIR. Without that variable, a folder
// "quilan-<uid>" in /tmp that this user owns and nobody else may enter. Empty when neither serves.
std::string commandSocketPath();

// The dialog's end. Not copyable; closing it removes the socket it made.
class CommandSocketServer {
public:
    CommandSocketServer() = default;
    ~CommandSocketServer();
    CommandSocketServer(const CommandSocketServer&) = delete;
    CommandSocketServer& operator=(const CommandSocketServer&) = delete;

    // Makes the socket (owner-only permissions) and listens. A socket left behind by a dialog that
    // has gone is replaced; when another dialog of this user still listens, this one gives way and
    // returns false, as it does when the socket cannot be made.
    bool listen(const std::string& path);
    // What the event loop watches: the system's handle of the listening socket (on Linux its file
    // descriptor), non-blocking and readable when a client waits. -1 when not listening.
    std::intptr_t nativeHandle() const { return m_handle; }

    // Takes one waiting client, if any, without blocking for long: a client of another user is
    // closed unheard; a line that is not a number is answered "0". For a number, `take` decides
    // whether the dialog takes it; the answer is sent before the number is returned, so the client
    // is not kept waiting while the command runs. Returns the number when it was taken.
    std::optional<int> acceptCommand(const std::function<bool(int)>& take);

private:
    void close();

    std::intptr_t m_handle = -1;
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
