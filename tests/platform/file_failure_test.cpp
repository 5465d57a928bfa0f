// Every stream and file helper that cannot use a name says why (the system's error number and the
// name), and nothing that is not a file makes a stream wait: a FIFO, a socket or a terminal is
// refused at once, while regular files and devices such as /dev/null keep working.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/binary_stream.h"
#include "platform/files.h"
#include "platform/text_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

using namespace std::chrono_literals;

namespace {

// A pseudo terminal whose slave stands under its own name while the object lives.
class Terminal {
public:
    Terminal() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        // The slave can be opened only after grantpt and unlockpt, so its name is asked for last.
        // ptsname_r writes into the local buffer instead of storage shared between threads.
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo terminal");
        }
        m_path = name;
    }
    // Closing the master takes the slave's name away, so the object has to outlive each use of
    // path().
    ~Terminal() { ::close(m_master); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};

// A descriptor closed with its owner.
class Descriptor {
public:
    // Takes over `fd`. A negative one is reported through errno, so the call that made it must be
    // the last one to touch errno before this.
    explicit Descriptor(int fd) : m_fd(fd) {
        if (fd < 0) {
            throw std::runtime_error(std::strerror(errno));
        }
    }
    ~Descriptor() { ::close(m_fd); }
    // A copy would close the same number twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A local socket listening under `path`, as its descriptor.
int listeningSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts as zeros and the copy stops one byte short of the field, so the name
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket's file under `path` and fails if something already stands there. The
    // descriptor returned belongs to the caller.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
    return fd;
}

// A run-time tag for the four stream classes, so that a table row can list kinds; useThenReuse
// turns it back into a type.
enum class Stream { TextIn, TextOut, BinaryIn, BinaryOut };

const char* nameOf(Stream stream) {
    switch (stream) {
        case Stream::TextIn: return "text input";
        case Stream::TextOut: return "text output";
        case Stream::BinaryIn: return "binary input";
        case Stream::BinaryOut: return "binary output";
    }
    return "";
}

// The defaults describe a stream that has not been opened yet; use() overwrites them in the order
// open, close, reason.
struct Use {
    bool opened = false;
    bool closedClean = false;  // close() reported nothing lost
    FailureReason reason;      // lastError() after the close
};

// Opens `path`, reads it to its end or writes a few bytes, closes, and says how it went.
template <typename S>
Use use(S& stream, const std::string& path) {
    Use result;
    result.opened = stream.open(path);
    if (result.opened) {
        // The two input classes have different get() calls. The choice is made at compile time, so
        // the branch for the other class is not compiled against this one.
        if constexpr (std::is_same_v<S, TextInputStream>) {
            // A read error ends this loop just as the end of the file does; the difference shows
            // only in close() and lastError().
            for (char c; stream.get(c);) {
            }
        } else if constexpr (std::is_same_v<S, BinaryInputStream>) {
            while (stream.get() != kEndOfStream) {
            }
        } else {
            // The results of the single puts are ignored, since a failed write has to show up in
            // close() and lastError() anyway.
            for (char c : std::string("G01\n")) {
                stream.put(static_cast<unsigned char>(c));
            }
        }
    }
    // Also called after a failed open: the tables expect such a close to report nothing lost.
    result.closedClean = stream.close();
    // Read after the close on purpose, so that a close that wiped the reason would be caught.
    result.reason = stream.lastError();
    return result;
}

// Uses `path` with a new stream of the kind, then a regular file with the same stream: the first
// use, and the reason the stream shows after the second.
template <typename S>
std::pair<Use, FailureReason> useThenReuse(const std::string& path, const std::string& goodFile) {
    S stream;
    Use first = use(stream, path);
    // Only the reason left behind matters here. An output kind writes to `goodFile` as well, so a
    // test must not rely on what that file holds afterwards.
    use(stream, goodFile);
    return {first, stream.lastError()};
}

std::pair<Use, FailureReason> useThenReuse(Stream kind, const std::string& path,
                                           const std::string& goodFile) {
    switch (kind) {
        case Stream::TextIn: return useThenReuse<TextInputStream>(path, goodFile);
        case Stream::TextOut: return useThenReuse<TextOutputStream>(path, goodFile);
        case Stream::BinaryIn: return useThenReuse<BinaryInputStream>(path, goodFile);
        case Stream::BinaryOut: return useThenReuse<BinaryOutputStream>(path, goodFile);
    }
    // Reached only with a value outside the enumeration.
    return {};
}

// Kept by hand: a new kind has to be added here, in nameOf and in the switch of useThenReuse.
constexpr Stream kEveryStream[] = {Stream::TextIn, Stream::TextOut, Stream::BinaryIn,
                                   Stream::BinaryOut};

TEST(NotAFile, FifoSocketAndTerminalAreRefusedAtOnceWithTheirName) {
    TempFolder folder;
    // A plain blocking open of this one would wait for a partner, which is the hang the time limit
    // below is there to catch.
    const std::string lonelyFifo = folder / "lonely-fifo";
    const std::string heldFifo = folder / "held-fifo";
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(heldFifo.c_str(), 0600), 0);
    // Open at both of its ends: a stream's open of its own would not wait for the other end.
    Descriptor bothEnds(::open(heldFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    // The listener and the terminal are held outside the loops, so both names stay usable for
    // every kind of stream.
    const Descriptor listening(listeningSocket(folder / "socket"));
    Terminal terminal;
    writeBytes(folder / "good", "G1\r\n");
    const struct {
        const char* name;
        std::string path;
    } names[] = {
        {"a FIFO with nobody at its other end", lonelyFifo},
        {"a FIFO open at both ends", heldFifo},
        {"a listening local socket", folder / "socket"},
        {"a terminal", terminal.path()},
    };
    for (const auto& name : names) {
        for (Stream kind : kEveryStream) {
            SCOPED_TRACE(std::string(name.name) + ", " + nameOf(kind));
            // The lambda copies what it captures, so a call still stuck after ten seconds holds no
            // reference into this loop.
            const auto outcome =
                resultWithin(10s, [kind, path = name.path, good = folder / "good"] {
                    return useThenReuse(kind, path, good);
                });
            // An empty outcome means the limit ran out; it has to stop the test before the
            // dereference below.
            ASSERT_TRUE(outcome.has_value()) << "the open waited";
            const auto& [first, afterReuse] = *outcome;
            EXPECT_FALSE(first.opened);
            // One number for all four names, whatever a plain open of each would have given.
            EXPECT_EQ(first.reason.errorNumber, EOPNOTSUPP) << first.reason.describe();
            EXPECT_EQ(first.reason.subject, name.path);
            EXPECT_FALSE(afterReuse.failed()) << "a good open keeps an old reason";
        }
    }
    // A writing open that put a new file in the FIFO's place would pass the checks above, so the
    // type of the name is looked at once more.
    struct stat st {};
    ASSERT_EQ(::stat(lonelyFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a writing open replaced the FIFO";
}

TEST(StreamFailure, ReasonNamesTheFileAndOutlastsTheClose) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "a-folder");
    writeBytes(folder / "good", "G1\r\n");
    const struct {
        const char* name;
        std::vector<Stream> streams;
        std::string path;
        // Tells a refused open from a fault that comes later: /dev/full opens, and ENOSPC arrives
        // only with the write.
        bool opens;
        int errorNumber;  // 0: the use succeeds
    } cases[] = {
        {"a missing file to read", {Stream::BinaryIn}, folder / "missing", false, ENOENT},
        {"a file in a missing folder",
         {Stream::TextIn, Stream::TextOut, Stream::BinaryIn, Stream::BinaryOut},
         folder / "no-folder/file",
         false,
         ENOENT},
        {"a folder",
         {Stream::TextIn, Stream::TextOut, Stream::BinaryIn, Stream::BinaryOut},
         folder / "a-folder",
         false,
         EISDIR},
        // Reading a process's memory from address 0 fails, as a failing disk does.
        {"a read error", {Stream::TextIn, Stream::BinaryIn}, "/proc/self/mem", true, EIO},
        {"a full device", {Stream::TextOut, Stream::BinaryOut}, "/dev/full", true, ENOSPC},
        {"a device that is no terminal",
         {Stream::TextIn, Stream::TextOut, Stream::BinaryIn, Stream::BinaryOut},
         "/dev/null",
         true,
         0},
    };
    for (const auto& c : cases) {
        for (Stream kind : c.streams) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(kind));
            const auto [first, afterReuse] = useThenReuse(kind, c.path, folder / "good");
            EXPECT_EQ(first.opened, c.opens);
            // A refused open has nothing to lose, so its close is clean: a missing file gives true
            // through !c.opens, /dev/null gives true through the 0, and /dev/full, opened and then
            // failed, gives false.
            EXPECT_EQ(first.closedClean, c.errorNumber == 0 || !c.opens);
            EXPECT_EQ(first.reason.errorNumber, c.errorNumber) << first.reason.describe();
            // Without a failure the subject is empty too, not the name of the last file used.
            EXPECT_EQ(first.reason.subject, c.errorNumber == 0 ? "" : c.path);
            EXPECT_FALSE(afterReuse.failed()) << afterReuse.describe();
        }
    }
}

TEST(FileFailure, HelpersKeepTheReasonOfTheirLastCall) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "a-folder");
    writeBytes(folder / "file", "x");
    const struct {
        const char* name;
        // Lambdas without captures convert to this pointer, which lets fileSize, returning an
        // optional, stand beside the helpers that return bool.
        bool (*call)(const std::string&);
        std::string path;
        int errorNumber;
        // Can differ from `path`: for file/a/b the reason names file/a, the first folder that
        // could not be made because "file" is a regular file.
        std::string subject;
    } cases[] = {
        {"delete a missing file", deleteFile, folder / "missing", ENOENT, folder / "missing"},
        {"delete a folder", deleteFile, folder / "a-folder", EISDIR, folder / "a-folder"},
        {"make a folder that stands", createDirectory, folder / "a-folder", EEXIST,
         folder / "a-folder"},
        {"make a folder in a missing one", createDirectory, folder / "no/such", ENOENT,
         folder / "no/such"},
        {"make folders below a file", createPrivateFolders, folder / "file/a/b", ENOTDIR,
         folder / "file/a"},
        {"size of a missing file", [](const std::string& p) { return fileSize(p).has_value(); },
         folder / "missing", ENOENT, folder / "missing"},
        {"size of a folder", [](const std::string& p) { return fileSize(p).has_value(); },
         folder / "a-folder", EISDIR, folder / "a-folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(c.path));
        const FailureReason reason = lastFileFailure();
        EXPECT_EQ(reason.errorNumber, c.errorNumber) << reason.describe();
        EXPECT_EQ(reason.subject, c.subject);
        // Another thread's failure is its own.
        std::thread([] { deleteFile("/nonexistent/quilan-file"); }).join();
        // The thread has been joined, so its failure has happened by now; a reason shared between
        // threads would show its path here.
        EXPECT_EQ(lastFileFailure().subject, c.subject);
    }
    // The last row of the table left a failure behind, so this first success has something to
    // clear.
    EXPECT_TRUE(fileSize(folder / "file").has_value());
    EXPECT_FALSE(lastFileFailure().failed()) << "a success keeps an old reason";
    EXPECT_TRUE(createPrivateFolders(folder / "made/below"));
    EXPECT_FALSE(lastFileFailure().failed());
    EXPECT_TRUE(deleteFile(folder / "file"));
    EXPECT_FALSE(lastFileFailure().failed());
}

}  // namespace
