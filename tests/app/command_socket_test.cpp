// The command socket: one number per connection, taken or refused by the dialog, reachable by
// its own user only.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/command_socket.h"

namespace fs = std::filesystem;

namespace {

class CommandSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quilan-socket-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        m_path = m_folder + "/quilan-command";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Serves every client that comes until `client` has its answer; returns the number taken.
    template <typename Result>
    static std::optional<int> serveUntil(CommandSocketServer& server, std::future<Result>& client,
                                         const std::function<bool(int)>& take) {
        std::optional<int> taken;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{static_cast<int>(server.nativeHandle()), POLLIN, 0};
            if (poll(&waiting, 1, 20) == 1) {
                if (const auto number = server.acceptCommand(take)) {
                    taken = number;
                }
            }
        }
        return taken;
    }

    // A client that writes `line` as it stands and returns the answer it got ("" for none).
    std::string sendRawLine(const std::string& line) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "";
        }
        [[maybe_unused]] const auto written = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[16];
        ssize_t count = 0;
        while ((count = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
        }
        close(fd);
        return answer;
    }

    std::string m_folder;
    std::string m_path;
};

TEST_F(CommandSocketTest, LivesInTheRuntimeFolder) {
    EXPECT_EQ(commandSocketPath(), m_path);
    setenv("XDG_RUNTIME_DIR", (m_folder + "/").c_str(), 1);
    EXPECT_EQ(commandSocketPath(), m_path);
}

TEST_F(CommandSocketTest, WithoutARuntimeFolderUsesAPrivateFolderOfThisUser) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string path = commandSocketPath();
    const std::string folder = "/tmp/quilan-" + std::to_string(getuid());
    ASSERT_EQ(path, folder + "/quilan-command");
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, getuid());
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
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "refused");
        auto client = std::async(std::launch::async, [] { return postCommand(1020); });
        int asked = 0;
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
    const std::vector<std::string> lines = {
        "abc\n", "\n", "10x\n", "1 2\n", "0x10\n", "99999999999999\n", std::string(200, '7') + "\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto client = std::async(std::launch::async, [&] { return sendRawLine(line); });
        bool asked = false;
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
        EXPECT_EQ(number, std::stoi(line));
    }
}

TEST_F(CommandSocketTest, OneDialogListensAtATime) {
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
            ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
            ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
                _exit(3);
            }
            // Neither a plain client nor ours gets an answer from another user's dialog.
            const bool unanswered = sendRawLine("1019\n").empty() &&
                                    postCommandTo(m_path, 1019) == PostResult::NoDialog;
            _exit(unanswered ? 0 : 1);
        }
        bool asked = false;
        std::optional<int> number;
        // Serve whatever arrives until the child is done.
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            pollfd waiting{static_cast<int>(server.nativeHandle()), POLLIN, 0};
            if (poll(&waiting, 1, 20) == 1) {
                if (const auto taken = server.acceptCommand([&](int) { return asked = true; })) {
                    number = taken;
                }
            }
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(asked);
        EXPECT_EQ(number, std::nullopt);
    }
}

}  // namespace
