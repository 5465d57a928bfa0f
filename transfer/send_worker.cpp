#include "transfer/send_worker.h"

#include <cstring>

#include "platform/files.h"
#include "serial/line_settings.h"
#include "transfer/byte_channel.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kSohRepeatMs = 100;
constexpr int kAfterFinalSohMs = 300;
constexpr int kStxRepeatMs = 60;
constexpr int kBlockCharacters = 14;
constexpr std::size_t kBlockBufferSize = 101;

bool sending() {
    return g_flags.transferState.load() == 'S';
}

// How a phase of the send ended: its expected answer came, the operator stopped, or the line
// went away (which no repeat can mend).
enum class Phase { Done, Stopped, LineLost };

// A hang-up ends the send before a stop does: the operator must hear that the line is gone.
Phase interrupted() {
    if (PortLineGone()) {
        return Phase::LineLost;
    }
    return sending() ? Phase::Done : Phase::Stopped;
}

// Reads the next block of at most 14 characters into `block`, NUL-terminated. A 0xFF in the file
// is taken and ends the block early without being stored; the end of the file sets the stream's
// end indicator.
void readBlock(char* block) {
    std::memset(block, 0, kBlockBufferSize);
    int stored = 0;
    while (stored < kBlockCharacters) {
        int next = g_sendStream.peek();
        if (next == kEndOfStream) {
            return;
        }
        char c;
        g_sendStream.get(c);
        if (next == 0xFF) {
            return;
        }
        block[stored++] = c;
    }
}

// Writes `mark` until the controller answers `answer`, pausing `pauseMs` between two repeats.
Phase repeatUntil(std::uint8_t mark, std::uint8_t answer, int pauseMs) {
    for (;;) {
        const std::int32_t byte = ReadPortByte();
        if (PortLineGone()) {
            return Phase::LineLost;
        }
        if (byte == answer) {
            return Phase::Done;
        }
        WritePortByte(mark);
        sleepMilliseconds(pauseMs);
        if (const Phase phase = interrupted(); phase != Phase::Done) {
            return phase;
        }
    }
}

// Sends SOH until the controller answers ACK.
Phase startHandshake() {
    WritePortByteTimes(SOH, kMarkRepeat);
    if (PortLineGone()) {
        return Phase::LineLost;
    }
    if (const Phase phase = repeatUntil(SOH, ACK, kSohRepeatMs); phase != Phase::Done) {
        return phase;
    }
    WritePortByte(SOH);
    sleepMilliseconds(kAfterFinalSohMs);
    return interrupted() == Phase::LineLost ? Phase::LineLost : Phase::Done;
}

// Sends the block's characters up to its NUL, until a stop or a hang-up comes in between.
Phase sendBlock(const char* block) {
    for (const char* p = block; *p != '\0'; ++p) {
        WritePortByte(static_cast<unsigned char>(*p));
        g_byteCount.fetch_add(1);
        if (const Phase phase = interrupted(); phase != Phase::Done) {
            return phase;
        }
    }
    return Phase::Done;
}

// STX until the controller confirms the block with BEL.
Phase blockEnd() {
    g_hComm.purge(PURGE_RXCLEAR);
    WritePortByte(STX);
    if (PortLineGone()) {
        return Phase::LineLost;
    }
    const Phase phase = repeatUntil(STX, BEL, kStxRepeatMs);
    if (phase == Phase::Done) {
        g_blockCount.fetch_add(1);
    }
    return phase;
}

Phase sendBlocks() {
    char block[kBlockBufferSize];
    while (!g_sendStream.eof()) {
        readBlock(block);
        Phase phase = sendBlock(block);
        if (phase == Phase::Done) {
            phase = blockEnd();
        }
        if (phase != Phase::Done) {
            return phase;
        }
    }
    return Phase::Done;
}

void sendOnce() {
    // The mode and path of this send, kept for the deletion at its end: a later command may
    // already have set its own mode and path by then.
    const char mode = g_flags.sendMode.load();
    const std::string path = g_path;
    HistoryRecord record = startRecord(true, mode, path);
    if (mode != 'N') {
        // The package or image is built in the folder it is sent from.
        record.folder = path.substr(0, path.rfind('/') + 1);
    }
    g_hComm.purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
    g_flags.transferState.store('S');

    const bool whole = startHandshake() == Phase::Done && sendBlocks() == Phase::Done;
    // A dead line takes no end marks: each would only wait out its time-out. A hang-up while they
    // go out leaves the controller without its end, so that too counts as a lost line.
    WritePortByteTimes(BS, kMarkRepeat);
    const bool lineLost = PortLineGone();

    bool readIntact = g_sendStream.close();
    g_sendReadFailed.store(!readIntact);
    g_lineLost.store(lineLost);
    g_flags.sendMode.store('N');
    g_flags.transferState.store('s');
    record.end = std::chrono::system_clock::now();
    // Hashed before the package or image built for the send is deleted.
    record.sha256 = sha256OfFile(path).value_or("");
    if (mode == 'Y' || mode == 'S') {
        deleteFile(path);
    }
    record.result = !readIntact ? TransferResult::ReadFailed
                    : lineLost  ? TransferResult::LineLost
                    : !whole    ? TransferResult::Stopped
                                : TransferResult::Done;
    finishRecord(record);
}

}  // namespace

void SendThreadProc(void*) {
    RunWorker(g_sendThread, sendOnce);
}
