#include "transfer/receive_worker.h"

#include "formats/package.h"
#include "formats/system_image.h"
#include "serial/line_settings.h"
#include "transfer/byte_channel.h"
#include "transfer/line_bytes.h"
#include "transfer/received_byte.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kAckRepeatMs = 100;

bool receiving() {
    return g_flags.transferState.load() == 'R';
}

// How a phase of the reception ended: the controller's mark came (SOH for the start, BS for the
// data), the operator stopped, or the line went away.
enum class Phase { Done, Stopped, LineLost };

// ACK until the controller starts with SOH.
Phase startHandshake() {
    WritePortByteTimes(ACK, kMarkRepeat);
    for (;;) {
        const std::int32_t byte = ReadPortByte();
        if (PortLineGone()) {
            return Phase::LineLost;
        }
        if (byte == SOH) {
            break;
        }
        WritePortByte(ACK);
        sleepMilliseconds(kAckRepeatMs);
        if (PortLineGone()) {
            return Phase::LineLost;
        }
        if (!receiving()) {
            return Phase::Stopped;
        }
    }
    WritePortByteTimes(ACK, kMarkRepeat);
    return PortLineGone() ? Phase::LineLost : Phase::Done;
}

// Stores the data until the controller's BS ends it.
Phase receiveData(bool packageMode) {
    for (;;) {
        const std::int32_t byte = ReadPortByte();
        if (PortLineGone()) {
            return Phase::LineLost;
        }
        switch (receivedByteAction(byte, packageMode)) {
            case ReceivedByteAction::End: return Phase::Done;
            case ReceivedByteAction::AnswerBlock:
                g_hComm.purge(PURGE_TXCLEAR);
                WritePortByte(BEL);
                g_blockCount.fetch_add(1);
                break;
            case ReceivedByteAction::Store:
                g_recvStream.put(static_cast<char>(byte));
                g_byteCount.fetch_add(1);
                break;
            case ReceivedByteAction::Drop: break;
        }
        if (PortLineGone()) {
            return Phase::LineLost;
        }
        if (!receiving()) {
            return Phase::Stopped;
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

    Phase phase = startHandshake();
    if (phase == Phase::Done) {
        phase = receiveData(mode == 'Y');
    }
    const bool endedByBS = phase == Phase::Done;

    // What arrived before a stop or a hang-up is kept: the stream is flushed and closed either way.
    bool written = g_recvStream.close();
    g_recvWriteFailed.store(!written);
    g_recvEndedByBS.store(endedByBS);
    g_lineLost.store(phase == Phase::LineLost);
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
    record.result = !written                   ? TransferResult::WriteFailed
                    : phase == Phase::LineLost ? TransferResult::LineLost
                    : !endedByBS               ? TransferResult::Stopped
                    : !postProcessed           ? TransferResult::UnpackingFailed
                                               : TransferResult::Done;
    finishRecord(record);
}

}  // namespace

void ReceiveThreadProc(void*) {
    RunWorker(g_recvThread, receiveOnce);
}
