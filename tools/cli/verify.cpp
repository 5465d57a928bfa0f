/*
 * Receives a program from the controller into a scratch folder and compares it with the operator's
 * file. runVerify reads FILE first, then opens the port, prepares and runs the reception, and
 * compares only when that ended whole. Both texts pass through asTheLineCarries, so the same bytes
 * are left out on either side before firstDifference splits them into lines. The scratch folder
 * lives as long as runVerify does and goes with it on every return.
 */
#include "tools/cli/verify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/text_stream.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitDiffers = 3;

// The bytes a program reception stores; the rest never reaches a received file.
bool kept(unsigned char c) {
    // A tab (0x09) is dropped, while 0x80 and above is kept. The parameter is unsigned for that:
    // as a negative char such a byte would fail the comparison with 0x20.
    return c >= 0x20 || c == '\n' || c == '\r';
}

// A file as a text stream reads it, with what a send leaves out (0xFF) and a reception drops.
std::optional<std::string> asTheLineCarries(const std::string& path) {
    TextInputStream stream;
    if (!stream.open(path)) {
        return std::nullopt;
    }
    std::string text;
    char c;
    while (stream.get(c)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != 0xFF && kept(byte)) {
            text += c;
        }
    }
    if (!stream.close()) {
        return std::nullopt;
    }
    return text;
}

// The line end is not part of a line, and a last one adds no empty line: "G0\nG1\n" and "G0\nG1"
// both give two lines. An empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A temporary folder of this process's own, removed with what is in it.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quilan-verify-XXXXXX";
        // mkdtemp writes the name it chose over the X's in `pattern`. On failure m_path stays
        // empty, which the caller must check and which leaves the destructor nothing to remove.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            // The overload with an error code does not throw for a file it cannot remove, which
            // matters in a destructor.
            fs::remove_all(m_path, ignored);
        }
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

Difference firstDifference(const std::string& expected, const std::string& received) {
    if (expected == received) {
        return {};
    }
    const auto want = linesOf(expected);
    const auto got = linesOf(received);
    std::size_t n = 0;
    while (n < want.size() && n < got.size() && want[n] == got[n]) {
        ++n;
    }
    const std::string none = "(no line " + std::to_string(n + 1) + ")";
    // Same lines, but one text ends with a line end and the other does not.
    if (n == want.size() && n == got.size()) {
        const auto ending = [](const std::string& text) {
            return text.ends_with('\n') ? " (with a line end)" : " (without a line end)";
        };
        return {n, want[n - 1] + ending(expected), got[n - 1] + ending(received)};
    }
    return {n + 1, n < want.size() ? want[n] : none, n < got.size() ? got[n] : none};
}

int runVerify(const VerifyOptions& options, TerminalWindow& window) {
    const char* cannotOpen = prepareMessage(PrepareResult::CannotOpenFile);
    // Reading FILE must not create it, as the text stream would for a missing one.
    if (!fileExists(options.file) || isDirectory(options.file)) {
        std::fprintf(stderr, "%s\n%s: no such file\n", cannotOpen, options.file.c_str());
        return 1;
    }
    // Read before the port is opened, so an unreadable FILE fails before the controller's program
    // is taken off the line.
    const auto expected = asTheLineCarries(options.file);
    if (!expected) {
        std::fprintf(stderr, "%s\n%s: cannot be read\n", cannotOpen, options.file.c_str());
        return 1;
    }
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "quilan-cli: no temporary folder for the reception\n");
        return 1;
    }
    if (!openChosenPort(options.port)) {
        return 1;
    }
    const Prepared prepared = PrepareReceiveProgram(scratch.path() + "/received.nc");
    if (!prepared.ready()) {
        window.MessageBox(prepareMessage(prepared.result), MessageButtons::Ok);
        std::fprintf(stderr, "%s\n", prepareFailureReason().c_str());
        return 1;
    }
    StartWorkers();
    window.startProgress(std::nullopt);
    StartReceiveWorker('N');
    int stopSignal = 0;
    const TransferEnd end = runToEnd(g_recvThread.load(), stopSignal);
    window.endProgress();
    warnIfHistoryFailed();
    // A stop is looked at before the end of the transfer, so that it gives its own status and is
    // not reported as a failed reception.
    if (stopSignal != 0) {
        window.MessageBox("传输已停止!", MessageButtons::Ok);
        std::fprintf(stderr, "stopped by %s; nothing compared\n", sigabbrev_np(stopSignal));
        return 128 + stopSignal;
    }
    // All three must hold, or a program cut short would be compared and reported as a difference
    // in its text.
    if (end.finished != FinishedTransfer::Received || end.lineLost || !g_recvEndedByBS.load()) {
        window.MessageBox(finishedMessage(end.finished), MessageButtons::Ok);
        std::fprintf(stderr, "quilan-cli: %s; nothing compared\n",
                     end.lineLost ? "the line hung up before the end" : "the reception failed");
        return 1;
    }
    const auto received = asTheLineCarries(scratch.path() + "/received.nc");
    if (!received) {
        std::fprintf(stderr, "quilan-cli: the received program cannot be read back\n");
        return 1;
    }
    const Difference difference = firstDifference(*expected, *received);
    if (difference.line == 0) {
        std::printf("identical\n");
        return 0;
    }
    std::printf("differs at line %zu:\n  %s: %s\n  controller: %s\n", difference.line,
                options.file.c_str(), difference.expected.c_str(), difference.received.c_str());
    return kExitDiffers;
}
