/*
 * Builds one JSON line per transfer and appends it to a log in the state folder. A worker gets its
 * record from startRecord before the first byte moves, sets the end time, hash and result itself,
 * and passes it to finishRecord, which adds the shared counters and writes the line. A write that
 * fails only raises a flag, so the transfer's own result stays as it was.
 */
#include "transfer/transfer_history.h"

#include <nettle/sha2.h>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/binary_stream.h"
#include "platform/end_of_stream.h"
#include "platform/files.h"
#include "platform/settings_location.h"
#include "platform/system_file.h"
#include "serial/line_settings.h"
#include "transfer/transfer_state.h"

std::atomic<bool> g_historyFailed{false};
std::function<std::string(const std::string&, bool)> g_placeReceivedProgram;

namespace {

// A record names files and devices in full, wherever the program was started. A port's map entry
// is followed to the device it stands for.
std::string absolutePath(const std::string& path, bool followLinks) {
    std::error_code ec;
    const std::filesystem::path full =
        followLinks ? std::filesystem::canonical(path, ec) : std::filesystem::absolute(path, ec);
    // canonical needs an existing target, absolute does not. A device that has been unplugged is
    // therefore recorded under the name as given. An empty path stays empty, which historyLine
    // relies on to leave out the folder.
    return ec || path.empty() ? path : full.string();
}

}  // namespace

const char* resultName(TransferResult result) {
    switch (result) {
        case TransferResult::Done: return "done";
        case TransferResult::Stopped: return "stopped";
        case TransferResult::ReadFailed: return "read failed";
        case TransferResult::WriteFailed: return "write failed";
        case TransferResult::UnpackingFailed: return "unpacking failed";
        case TransferResult::LineLost: return "line lost";
    }
    return "";
}

const char* kindName(char mode) {
    switch (mode) {
        case 'Y': return "package";
        case 'S': return "system software";
        default: return "program";
    }
}

std::string historyFilePath() {
    return stateFolder() + "history.jsonl";
}

std::string isoTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(at);
    const auto millis = duration_cast<milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Minutes east of UTC. The sign is printed apart from the digits because the hour alone can
    // lose it: -1800 seconds gives -30, whose hour is 0, and prints as -00:30.
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis), offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string historyLine(const HistoryRecord& record) {
    // The ordered type keeps the keys as inserted. Line breaks inside a name are escaped by dump,
    // so a record never spans two lines.
    nlohmann::ordered_json line = {
        {"start", isoTime(record.start)},
        {"end", isoTime(record.end)},
        {"port", record.port},
        {"device", record.device},
        {"rate", record.rate},
        {"direction", record.sent ? "send" : "receive"},
        {"kind", kindName(record.mode)},
        {"file", record.file},
    };
    if (!record.folder.empty()) {
        line["folder"] = record.folder;
    }
    line["bytes"] = record.bytes;
    line["blocks"] = record.blocks;
    line["result"] = resultName(record.result);
    // Without a hash the key stays, with null as its value.
    line["sha256"] =
        record.sha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(record.sha256);
    // File names are bytes as typed: what is not UTF-8 is replaced rather than refused.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool appendHistory(const HistoryRecord& record) {
    if (!createPrivateFolders(stateFolder())) {
        return false;
    }
    return system_file::appendWhole(historyFilePath(), historyLine(record)) == 0;
}

std::optional<std::string> sha256OfFile(const std::string& path) {
    // Only a regular file has an end: a device such as /dev/full or /dev/zero would be read for
    // ever.
    if (!isRegularFile(path)) {
        return std::nullopt;
    }
    BinaryInputStream file;
    if (!file.open(path)) {
        return std::nullopt;
    }
    sha256_ctx context;
    sha256_init(&context);
    unsigned char buffer[65536];
    std::size_t filled = 0;
    for (int byte = file.get(); byte != kEndOfStream; byte = file.get()) {
        buffer[filled++] = static_cast<unsigned char>(byte);
        if (filled == sizeof buffer) {
            sha256_update(&context, filled, buffer);
            filled = 0;
        }
    }
    // The rest that did not fill the buffer: a file of 65537 bytes takes one update of 65536 in
    // the loop and one of 1 here. An empty file still gets a digest.
    sha256_update(&context, filled, buffer);
    // Leaving the loop does not prove that the file was read whole, so a failed close discards the
    // hash.
    if (!file.close()) {
        return std::nullopt;
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

HistoryRecord startRecord(bool sent, char mode, const std::string& file) {
    // Must come before the first confirmed block, which would otherwise be missing from the
    // record.
    g_blockCount.store(0);
    HistoryRecord record;
    record.start = std::chrono::system_clock::now();
    record.port = g_portName;
    record.device = absolutePath(g_portDevice, true);
    record.rate = g_baudRate;
    record.sent = sent;
    record.mode = mode;
    record.file = absolutePath(file, false);
    return record;
}

void finishRecord(HistoryRecord& record) {
    record.bytes = g_byteCount.load();
    record.blocks = g_blockCount.load();
    // The worker may have put in another name since startRecord. A path that is already absolute
    // comes through unchanged.
    record.file = absolutePath(record.file, false);
    record.folder = absolutePath(record.folder, false);
    if (!appendHistory(record)) {
        g_historyFailed.store(true);
    }
}
