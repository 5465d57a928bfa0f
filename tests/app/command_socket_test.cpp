// The command socket: one number per connection, taken or refused by the dialog, reachable by
// its own user only.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/command_socket.h"
#include "platform/deadline.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own and points XDG_RUNTIME_DIR at it, so that
// postCommand(), which takes no path, reaches the server under test. The server runs on the test's
// thread, one serveOnce() turn at a time, so a client that waits for an answer has to run on
// another thread or in a child process.
class CommandSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/quilan-socket-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // Overwrites what an earlier test left, including the trailing slash or the unset variable
        // of the two path tests.
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        m_path = m_folder + "/quilan-command";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Waits as the dialog's event loop does: for the socket's handle, or at most until the
    // server's next deadline. Returns how long serve() itself took.
    static std::chrono::steady_clock::duration serveOnce(CommandSocketServer& server,
                                                         const std::function<bool(int)>& take,
                                                         std::optional<int>& taken) {
        // The 20 ms cap brings the calling loop back to its own end condition even when no client
        // comes.
        int wait = 20;
        if (const auto wake = server.nextWake()) {
            // One more than the count, so that poll does not end just before the deadline with
            // nothing due yet: a count of 5 waits 6 ms, a count of 300 still waits 20.
            wait = std::min(wait, static_cast<int>(wake->count()) + 1);
        }
        pollfd waiting{static_cast<int>(server.nativeHandle()), POLLIN, 0};
        poll(&waiting, 1, wait);
        const auto start = std::chrono::steady_clock::now();
        // `taken` changes only when a number was taken, so later turns that bring nothing do not
        // erase an earlier result.
        if (const auto number = server.serve(take)) {
            taken = number;
        }
        return std::chrono::steady_clock::now() - start;
    }

    // Serves every client that comes until `client` has its answer; returns the number taken.
    template <typename Result>
    static std::optional<int> serveUntil(CommandSocketServer& server, std::future<Result>& client,
                                         const std::function<bool(int)>& take) {
        std::optional<int> taken;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A wait of zero only asks whether the client is ready. Blocking on the future here would
        // stop the serving that the client is waiting for.
        while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            serveOnce(server, take, taken);
        }
        return taken;
    }

    // A client that writes `line` as it stands and returns the answer it got ("" for none).
    std::string sendRawLine(const std::string& line) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts out zeroed and the last byte is never written, so the path stays
        // terminated even if it had to be cut.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "";
        }
        // The server may answer and close before a very long line is fully written. MSG_NOSIGNAL
        // turns the SIGPIPE that would end the test program into an error result, which does not
        // matter here: the answer is what counts.
        [[maybe_unused]] const auto written = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        // Ends only the sending direction. The server sees the end of the input, which is what
        // completes a line without a line end such as "1022", and the answer can still come back.
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[16];
        ssize_t count = 0;
        // Runs until the server closes the connection, so a returned answer also shows that the
        // server was done with this client.
        while ((count = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
        }
        close(fd);
        return answer;
    }

    std::string m_folder;
    // What commandSocketPath() has to yield while XDG_RUNTIME_DIR names m_folder; servers listen
    // here and clients connect here.
    std::string m_path;
};

TEST_F(CommandSocketTest, LivesInTheRuntimeFolder) {
    EXPECT_EQ(commandSocketPath(), m_path);
    // The same folder written with a slash at its end must not lead to a path with two slashes,
    // which would differ as text.
    setenv("XDG_RUNTIME_DIR", (m_folder + "/").c_str(), 1);
    EXPECT_EQ(commandSocketPath(), m_path);
}

TEST_F(CommandSocketTest, WithoutARuntimeFolderUsesAPrivateFolderOfThisUser) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string path = commandSocketPath();
    const std::string folder = "/tmp/quilan-" + std::to_string(getuid());
    ASSERT_EQ(path, folder + "/quilan-command");
    struct stat status {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // check even if it leads to a directory. This folder lies outside m_folder, so TearDown leaves
    // it in place.
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, getuid());
    // 077 keeps the bits of the group and of others: mode 0700 leaves 0, while 0750 would leave
    // 050 and fail.
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(CommandSocketTest, NoDialogListening) {
    EXPECT_EQ(postCommandTo(m_path, 1019), PostResult::NoDialog);
    EXPECT_FALSE(postCommand(1019));
}

TEST_F(CommandSocketTest, SocketIsTheOwnersOnly) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    struct stat status {};
    ASSERT_EQ(lstat(m_path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CommandSocketTest, TakenAndRefusedNumbers) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    // Both rounds use the same server, so the refusal also shows that it goes on serving after a
    // number was taken.
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "refused");
        auto client = std::async(std::launch::async, [] { return postCommand(1020); });
        int asked = 0;
        // The callback's result decides both ends: true makes serve() return the number and the
        // client's postCommand() return true, false gives nothing and false. `asked` is set either
        // way, which tells a refusal by the dialog from a line that never reached it.
        const auto number = serveUntil(server, client, [&](int n) {
            asked = n;
            return takes;
        });
        EXPECT_EQ(asked, 1020);
        EXPECT_EQ(client.get(), takes);
        if (takes) {
            EXPECT_EQ(number, 1020);
        } else {
            EXPECT_EQ(number, std::nullopt);
        }
    }
}

TEST_F(CommandSocketTest, LinesThatAreNotANumberAreRefusedUnasked) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    // Letters, an empty line, a digit run with a letter behind it, two numbers, hexadecimal
    // notation, and two digit runs too large for an int.
    const std::vector<std::string> lines = {
        "abc\n", "\n", "10x\n", "1 2\n", "0x10\n", "99999999999999\n", std::string(200, '7') + "\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto client = std::async(std::launch::async, [&] { return sendRawLine(line); });
        bool asked = false;
        // The assignment yields true, so a line that wrongly reached the callback would be taken
        // and would fail both checks below.
        const auto number = serveUntil(server, client, [&](int) { return asked = true; });
        EXPECT_EQ(number, std::nullopt);
        EXPECT_FALSE(asked);
        EXPECT_EQ(client.get(), "0\n");
    }
}

TEST_F(CommandSocketTest, BlanksAroundTheNumberAndAMissingLineEndAreAccepted) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    for (const std::string line : {" 1021 \r\n", "1022", "-3\n"}) {
        SCOPED_TRACE(line);
        auto client = std::async(std::launch::async, [&] { return sendRawLine(line); });
        const auto number = serveUntil(server, client, [](int) { return true; });
        EXPECT_EQ(client.get(), "1\n");
        // std::stoi skips leading blanks and stops at the first character behind the digits, so "
        // 1021 \r\n" gives the expected 1021 from the same text that was sent.
        EXPECT_EQ(number, std::stoi(line));
    }
}

TEST_F(CommandSocketTest, OneDialogListensAtATime) {
    // Held by pointer so that it can be destroyed in the middle of the test, while `second` lives
    // on and tries again.
    auto first = std::make_unique<CommandSocketServer>();
    ASSERT_TRUE(first->listen(m_path));
    CommandSocketServer second;
    EXPECT_FALSE(second.listen(m_path));
    // The one that gave way did not take the socket from the first.
    auto client = std::async(std::launch::async, [] { return postCommand(1019); });
    EXPECT_EQ(serveUntil(*first, client, [](int) { return true; }), 1019);
    EXPECT_TRUE(client.get());
    // Closing removes the socket; the next dialog makes its own.
    first.reset();
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_path)));
    EXPECT_TRUE(second.listen(m_path));
}

TEST_F(CommandSocketTest, ASocketLeftBehindIsReplaced) {
    {
        // A dialog that died leaves its socket file without a listener.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        // bind creates the socket file and close does not remove it. As listen was never called, a
        // connection to it is refused, just as after the death of a listener.
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    ASSERT_TRUE(fs::is_socket(m_path));
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    auto client = std::async(std::launch::async, [] { return postCommand(1022); });
    EXPECT_EQ(serveUntil(server, client, [](int) { return true; }), 1022);
    EXPECT_TRUE(client.get());
}

TEST_F(CommandSocketTest, AnythingElseAtThePathIsLeftAlone) {
    std::ofstream(m_path) << "not a socket";
    CommandSocketServer server;
    EXPECT_FALSE(server.listen(m_path));
    // A listen() that cleared the path before binding, as it may for a stale socket, would have
    // destroyed the file.
    EXPECT_TRUE(fs::is_regular_file(m_path));
    EXPECT_EQ(postCommand(1019), false);
}

TEST_F(CommandSocketTest, AnotherUserIsNotHeard) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr uid_t kOtherUser = 65534;
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));

    // With the socket's own permissions the other user cannot even connect; opened up, it can
    // connect, and the peer check keeps its command out.
    for (const bool openedUp : {false, true}) {
        SCOPED_TRACE(openedUp ? "socket opened to everybody" : "owner-only socket");
        if (openedUp) {
            // mkdtemp makes the folder with mode 0700, so the folder has to be opened as well as
            // the socket, or the second round would stop at the folder and never reach the peer
            // check.
            ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
            ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
                _exit(3);
            }
            // Neither a plain client nor ours gets an answer from another user's dialog.
            const bool unanswered = sendRawLine("1019\n").empty() &&
                                    postCommandTo(m_path, 1019) == PostResult::NoDialog;
            // _exit leaves the child without running destructors or TearDown, which would remove
            // the socket and the folder that the parent still uses.
            _exit(unanswered ? 0 : 1);
        }
        bool asked = false;
        std::optional<int> number;
        // Serve whatever arrives until the child is done.
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so the parent can keep serving; the
        // child's clients may be waiting for the server to close their connections.
        while (waitpid(child, &status, WNOHANG) == 0) {
            serveOnce(
                server, [&](int) { return asked = true; }, number);
        }
        ASSERT_TRUE(WIFEXITED(status));
        // Exit code 3 means that the child could not change its user, 1 that one of its two
        // clients got an answer.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(asked);
        EXPECT_EQ(number, std::nullopt);
    }
}

// A client that connects and writes nothing; its descriptor, or -1.
int connectIdle(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const timeval wait{.tv_sec = 5, .tv_usec = 0};
    // The send time-out also bounds connect, which blocks on a local socket while the listener's
    // queue is full. After five seconds the caller gets -1 instead of a hang.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What has arrived on `fd` so far, without waiting.
std::string readWaiting(int fd) {
    std::string text;
    char buffer[16];
    pollfd waiting{fd, POLLIN, 0};
    // A closed connection also counts as readable; recv then returns 0 and the loop ends, with
    // whatever text came before it kept.
    while (poll(&waiting, 1, 0) == 1) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

TEST_F(CommandSocketTest, GarbageAndEndlessLinesAreAnsweredWithoutWaitingForTheirEnd) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    std::string noise;
    std::uint32_t state = 12345;
    while (noise.size() < 1 << 20) {
        // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise in every
        // run, so a failure can be repeated. The top byte is used because the low bits of such a
        // generator repeat after short cycles.
        state = state * 1103515245u + 12345u;
        const char byte = static_cast<char>(state >> 24);
        // A line end within the noise would finish the line early, and the case is about one that
        // never ends.
        noise.push_back(byte == '\n' ? 'x' : byte);
    }
    // The explicit length 4 keeps the zero bytes; built from the literal alone, the string would
    // be empty.
    for (const auto& line : {noise, std::string(1 << 20, '7'), std::string("\0\0\0\0", 4)}) {
        SCOPED_TRACE(line.size());
        const auto start = std::chrono::steady_clock::now();
        auto client = std::async(std::launch::async, [&] { return sendRawLine(line); });
        bool asked = false;
        const auto number = serveUntil(server, client, [&](int) { return asked = true; });
        EXPECT_EQ(client.get(), "0\n");
        EXPECT_EQ(number, std::nullopt);
        EXPECT_FALSE(asked);
        // A line too long for a number is refused as soon as that is clear, not at its deadline.
        if (line.size() > CommandLineReader::kMaxLength) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, CommandSocketServer::kLineWait);
        }
        EXPECT_EQ(server.connectionCount(), 0u);
    }
}

TEST_F(CommandSocketTest, AClientThatSaysNothingIsAnsweredAtItsDeadline) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    // Without a connection there is no deadline to wake for.
    EXPECT_EQ(server.nextWake(), std::nullopt);
    const int fd = connectIdle(m_path);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    std::optional<int> taken;
    std::chrono::steady_clock::duration longestServe{};
    std::string answer;
    while (answer.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        // Client and server share one thread here: the kernel completes the connect from the
        // listener's queue, before the server has accepted anything.
        longestServe = std::max(longestServe, serveOnce(
                                                  server, [](int) { return true; }, taken));
        answer = readWaiting(fd);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, "0\n");
    // The clock started before the first serve(), the earliest moment at which the server could
    // notice the client, so a shorter wait would mean an answer ahead of the deadline.
    EXPECT_GE(waited, CommandSocketServer::kLineWait);
    EXPECT_LT(waited, CommandSocketServer::kLineWait + std::chrono::seconds(2));
    // The wait has to pass between the calls, in poll; a serve() that blocked on the silent client
    // would show up here.
    EXPECT_LT(longestServe, std::chrono::milliseconds(50));
    EXPECT_EQ(taken, std::nullopt);
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_EQ(server.nextWake(), std::nullopt);
    close(fd);
}

TEST_F(CommandSocketTest, TwoHundredIdleClientsKeepNeitherTheServerNorAPostWaiting) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    std::vector<int> idle;
    // Connecting can block until the server accepts, so it runs on a second thread while this one
    // serves. Only that thread touches `idle` until flood.get() has returned.
    auto flood = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            idle.push_back(connectIdle(m_path));
        }
    });
    std::optional<int> taken;
    std::chrono::steady_clock::duration longestServe{};
    std::size_t mostConnections = 0;
    const auto watch = [&] {
        longestServe = std::max(longestServe, serveOnce(
                                                  server, [](int) { return true; }, taken));
        mostConnections = std::max(mostConnections, server.connectionCount());
    };
    // One limit for both loops: the time spent on the flood is taken from the time left for the
    // post.
    const Deadline limit = Deadline::after(std::chrono::seconds(20));
    while (flood.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           !limit.passed()) {
        watch();
    }
    flood.get();
    // connectIdle() gives -1 for a failed connect, so a count of 0 means that all of the clients
    // got in.
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);

    // All two hundred still connected, a client with a line is heard at once.
    auto client = std::async(std::launch::async, [this] { return postCommandTo(m_path, 1021); });
    while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           !limit.passed()) {
        watch();
    }
    EXPECT_EQ(client.get(), PostResult::Taken);
    EXPECT_EQ(taken, 1021);
    // Sampled after every turn: the server must stay within its own maximum however many clients
    // crowd in.
    EXPECT_LE(mostConnections, CommandSocketServer::kMaxConnections);
    EXPECT_LT(longestServe, std::chrono::milliseconds(100));
    for (const int fd : idle) {
        close(fd);
    }
}

TEST_F(CommandSocketTest, WithoutDescriptorsTheListenerRestsInsteadOfSpinning) {
    CommandSocketServer server;
    ASSERT_TRUE(server.listen(m_path));
    const int client = connectIdle(m_path);
    ASSERT_GE(client, 0);
    // Nothing has accepted this client yet. The line waits in the kernel with the connection, and
    // the child inherits the listening socket on which both are queued.
    ASSERT_EQ(send(client, "1020\n", 5, MSG_NOSIGNAL), 5);

    // The limit is lowered in a child of its own, so that nothing else of the test runs short.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every descriptor below the lowest free one is in use: with the limit there, accept
        // fails for want of a descriptor.
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit original{};
        getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        // The limit is one above the highest number allowed: with 9 as the lowest free descriptor,
        // a limit of 9 permits 0 to 8, which are all in use. Only the soft limit moves, so the
        // child may raise it back without privilege.
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            _exit(10);
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        // The dialog's event loop for a second and a half, counting its turns.
        int turns = 0;
        std::optional<int> taken;
        const auto take = [](int) { return true; };
        const Deadline starved = Deadline::after(std::chrono::milliseconds(1500));
        while (!starved.passed()) {
            serveOnce(server, take, taken);
            ++turns;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& usage) {
            return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                   usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        };
        // A rest of a quarter second, and the 20 ms turns of the loop when nothing wakes it.
        if (taken || turns > 200 || cpu(after) - cpu(before) > 300000) {
            _exit(11);
        }
        // Descriptors again: the waiting client is heard.
        setrlimit(RLIMIT_NOFILE, &original);
        const Deadline served = Deadline::after(std::chrono::seconds(5));
        while (!taken && !served.passed()) {
            serveOnce(server, take, taken);
        }
        _exit(taken == 1020 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no lower limit, 11: spun or took, 12: not served";
    std::string answer;
    const Deadline limit = Deadline::after(std::chrono::seconds(5));
    while (answer.empty() && !limit.passed()) {
        pollfd waiting{client, POLLIN, 0};
        poll(&waiting, 1, 50);
        // The child's server answered on the connection made before the fork, so the answer
        // arrives at the parent's own descriptor.
        answer = readWaiting(client);
    }
    EXPECT_EQ(answer, "1\n");
    close(client);
}

TEST_F(CommandSocketTest, TheSocketOfAKilledDialogIsTakenOver) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CommandSocketServer other;
        const char listening = other.listen(m_path) ? 'y' : 'n';
        // Tells the parent that listen() has finished; without this the parent could try the path
        // before the child holds it.
        [[maybe_unused]] const auto written = write(ready[1], &listening, 1);
        for (;;) {
            pause();
        }
    }
    // With the parent's copy of the writing end closed, a child that dies early makes the read
    // below return 0 and fail the test instead of blocking it.
    close(ready[1]);
    char listening = 0;
    ASSERT_EQ(read(ready[0], &listening, 1), 1);
    close(ready[0]);
    ASSERT_EQ(listening, 'y');

    // While the other dialog lives, this one gives way to it.
    CommandSocketServer server;
    EXPECT_FALSE(server.listen(m_path));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Once waitpid returns, the kernel has closed the child's descriptors, so no listener is left
    // behind the socket file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Killed, it could not remove its socket.
    ASSERT_TRUE(fs::is_socket(m_path));

    // The same object that gave way before tries again, so a failed listen() must leave it usable.
    ASSERT_TRUE(server.listen(m_path));
    auto client = std::async(std::launch::async, [] { return postCommand(1019); });
    EXPECT_EQ(serveUntil(server, client, [](int) { return true; }), 1019);
    EXPECT_TRUE(client.get());
}

}  // namespace
