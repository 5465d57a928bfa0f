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

// Sends SOH until the controller answers ACK; false when the operator stopped first.
bool startHandshake() {
    WritePortByteTimes(SOH, kMarkRepeat);
    while (ReadPortByte() != ACK) {
        WritePortByte(SOH);
        sleepMilliseconds(kSohRepeatMs);
        if (!sending()) {
            return false;
        }
    }
    WritePortByte(SOH);
    sleepMilliseconds(kAfterFinalSohMs);
    return true;
}

// Sends the block's characters up to its NUL; false when a stop came in between.
bool sendBlock(const char* block) {
    for (const char* p = block; *p != '\0'; ++p) {
        WritePortByte(static_cast<unsigned char>(*p));
        g_byteCount.fetch_add(1);
        if (!sending()) {
            return false;
        }
    }
    return true;
}

// STX until the controller confirms the block with BEL; false when the operator stopped first.
bool blockEnd() {
    g_hComm.purge(PURGE_RXCLEAR);
    WritePortByte(STX);
    while (ReadPortByte() != BEL) {
        WritePortByte(STX);
        sleepMilliseconds(kStxRepeatMs);
        if (!sending()) {
            return false;
        }
    }
    g_blockCount.fetch_add(1);
    return true;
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

    char block[kBlockBufferSize];
    bool whole = false;
    if (startHandshake()) {
        whole = true;
        while (!g_sendStream.eof()) {
            readBlock(block);
            if (!sendBlock(block) || !blockEnd()) {
                whole = false;
                break;
            }
        }
    }

    WritePortByteTimes(BS, kMarkRepeat);
    bool readIntact = g_sendStream.close();
    g_sendReadFailed.store(!readIntact);
    g_flags.sendMode.store('N');
    g_flags.transferState.store('s');
    record.end = std::chrono::system_clock::now();
    // Hashed before the package or image built for the send is deleted.
    record.sha256 = sha256OfFile(path).value_or("");
    if (mode == 'Y' || mode == 'S') {
        deleteFile(path);
    }
    record.result = !readIntact          ? TransferResult::ReadFailed
                    : g_hComm.lineGone() ? TransferResult::LineLost
                    : !whole             ? TransferResult::Stopped
                                         : TransferResult::Done;
    finishRecord(record);
}

}  // namespace

void SendThreadProc(void*) {
    RunWorker(g_sendThread, sendOnce);
}
