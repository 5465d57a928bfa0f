#include "transfer/receive_worker.h"

#include "formats/package.h"
#include "formats/package_bytes.h"
#include "formats/system_image.h"
#include "serial/line_settings.h"
#include "transfer/byte_channel.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kAckRepeatMs = 100;

bool receiving() {
    return g_flags.transferState.load() == 'R';
}

// The bytes stored as data. A package also carries its section delimiters SI and DLE; everything
// else below 0x20 (NUL, which also stands for nothing received, and Ctrl-Z among them) is line
// noise.
bool accepted(std::int32_t byte, bool packageMode) {
    if (byte >= 0x20 || byte == '\n' || byte == '\r') {
        return true;
    }
    return packageMode && (byte == SI || byte == DLE);
}

// ACK until the controller starts with SOH; false when the operator stopped first.
bool startHandshake() {
    WritePortByteTimes(ACK, kMarkRepeat);
    while (ReadPortByte() != SOH) {
        WritePortByte(ACK);
        sleepMilliseconds(kAckRepeatMs);
        if (!receiving()) {
            return false;
        }
    }
    WritePortByteTimes(ACK, kMarkRepeat);
    return true;
}

// Returns true when the controller's BS ended the data, false when the reception was stopped.
bool receiveData(bool packageMode) {
    for (;;) {
        std::int32_t byte = ReadPortByte();
        if (byte == BS) {
            return true;
        }
        if (byte == STX) {
            g_hComm.purge(PURGE_TXCLEAR);
            WritePortByte(BEL);
            g_blockCount.fetch_add(1);
        } else if (accepted(byte, packageMode)) {
            g_recvStream.put(static_cast<char>(byte));
            g_byteCount.fetch_add(1);
        }
        if (!receiving()) {
            return false;
        }
    }
}

void receiveOnce() {
    // The mode, path and folder of this reception: the post-processing runs after the state is
    // 'r', when a new command may already have set its own mode, g_path and g_folder.
    const char mode = g_flags.recvMode.load();
    const std::string path = g_path;
    const std::string folder = g_folder;
    HistoryRecord record = startRecord(false, mode, path);
    if (mode != 'N') {
        record.folder = folder;
    }
    g_hComm.purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
    g_flags.transferState.store('R');

    bool endedByBS = startHandshake() && receiveData(mode == 'Y');

    bool written = g_recvStream.close();
    g_recvWriteFailed.store(!written);
    g_recvEndedByBS.store(endedByBS);
    g_flags.recvMode.store('N');
    g_flags.transferState.store('r');

    // Only a reception that the controller ended and that was stored whole is unpacked or decoded:
    // a cut one would put part of the files over the good ones in the folder. It stays as it
    // arrived, so nothing the controller sent is lost.
    record.end = std::chrono::system_clock::now();
    if (mode == 'N' && g_placeReceivedProgram) {
        record.file = g_placeReceivedProgram(path, endedByBS && written);
    }
    // Hashed before the unpacking or decoding deletes what arrived.
    record.sha256 = record.file.empty() ? "" : sha256OfFile(record.file).value_or("");
    bool postProcessed = true;
    if (endedByBS && written) {
        if (mode == 'Y') {
            postProcessed = UnpackPackage(path, folder);
        } else if (mode == 'S') {
            postProcessed = DecodeSystemImage(path, folder);
        }
    }
    g_postProcessFailed.store(!postProcessed);
    record.result = !written             ? TransferResult::WriteFailed
                    : g_hComm.lineGone() ? TransferResult::LineLost
                    : !endedByBS         ? TransferResult::Stopped
                    : !postProcessed     ? TransferResult::UnpackingFailed
                                         : TransferResult::Done;
    finishRecord(record);
}

}  // namespace

void ReceiveThreadProc(void*) {
    RunWorker(g_recvThread, receiveOnce);
}
