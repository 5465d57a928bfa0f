#include "transfer/transfer_start.h"

#include <cerrno>
#include <cstdio>

#include "formats/package.h"
#include "formats/system_image.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "serial/line_settings.h"
#include "transfer/transfer_state.h"

namespace {

// Why the last Prepare step refused, for a front end that says more than the fixed message. Set
// and read on the interface thread only.
FailureReason lastPrepareFailure;

// The folder of a chosen file, with its trailing separator: the path shortened by the length of
// the file's name.
std::string folderOf(const std::string& chosenPath) {
    std::size_t slash = chosenPath.rfind('/');
    std::size_t nameLength =
        slash == std::string::npos ? chosenPath.size() : chosenPath.size() - slash - 1;
    return chosenPath.substr(0, chosenPath.size() - nameLength);
}

// Opens g_sendStream on g_path; a ready send carries the size of what it sends.
Prepared openSendStream(PrepareResult failure) {
    if (!g_sendStream.open(g_path)) {
        lastPrepareFailure = failureOf(errno, g_path);
        g_sendStream.close();
        return {failure};
    }
    return {PrepareResult::Ready, fileSize(g_path)};
}

Prepared openReceiveStream() {
    if (!g_recvStream.open(g_path)) {
        lastPrepareFailure = failureOf(errno, g_path);
        g_recvStream.close();
        return {PrepareResult::CannotOpenFile};
    }
    return {PrepareResult::Ready};
}

// The chosen name becomes the reception's folder: a file of that name makes way for it. Neither
// outcome is examined here; when no folder stands there afterwards the open of the received file
// fails and says so.
void makeReceptionFolder(const std::string& chosenPath, const char* receivedFile) {
    std::string folder = chosenPath;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // A folder already there, or a link to one, is used as it is.
    if (!isDirectory(folder)) {
        deleteFile(folder);
    }
    createDirectory(folder);
    folder += '/';
    g_folder = folder;
    g_path = folder + receivedFile;
}

void wake(std::atomic<char>& modeFlag, char mode, std::atomic<WorkerThread*>& worker) {
    g_byteCount.store(0);
    ShowProgress();
    modeFlag.store(mode);
    worker.load()->resume();
}

}  // namespace

bool PortReadyForTransfer() {
    // A line that went away since the last transfer (an adapter unplugged and plugged in again
    // while the dialog stood idle) is opened again now instead of failing the transfer.
    if (g_portValid == 'Y' && !g_hComm.lineGoneNow()) {
        return true;
    }
    ReopenPortQuietly();
    ShowLineSettings();
    return g_portValid == 'Y';
}

const char* portMissingMessage() {
    return "请配置串口!";
}

std::string prepareFailureReason() {
    return lastPrepareFailure.describe();
}

const char* prepareMessage(PrepareResult result) {
    switch (result) {
        case PrepareResult::Ready: return "";
        case PrepareResult::CannotOpenFile: return "无法打开该文件!";
        case PrepareResult::SystemSoftwareMissing: return "系统软件KORAX不存在!";
        case PrepareResult::SystemSoftwareUnreadable: return "不能打开系统软件KORAX!";
        case PrepareResult::CannotOpenImage: return "无法打开系统软件文件!";
    }
    return "";
}

Prepared PrepareSendProgram(const std::string& chosenPath) {
    g_path = chosenPath;
    Prepared prepared = openSendStream(PrepareResult::CannotOpenFile);
    if (prepared.ready()) {
        const auto& size = prepared.sendSize;
        g_totalLength.store(size && *size <= INT32_MAX ? static_cast<std::int32_t>(*size)
                                                       : kUnknownTotalLength);
    }
    return prepared;
}

Prepared PrepareReceiveProgram(const std::string& chosenPath) {
    g_path = chosenPath;
    return openReceiveStream();
}

Prepared PrepareSendPackage(const std::string& chosenPath) {
    const std::string folder = folderOf(chosenPath);
    g_path = folder + kPackageFileName;
    lastPrepareFailure = {};
    if (!BuildPackage(folder, g_path, &lastPrepareFailure)) {
        // A package cut short (a section file that failed to read, a full disk) or an old one
        // that could not be overwritten would reach the controller as if it were the new one.
        return {PrepareResult::CannotOpenFile};
    }
    return openSendStream(PrepareResult::CannotOpenFile);
}

Prepared PrepareReceivePackage(const std::string& chosenPath) {
    makeReceptionFolder(chosenPath, kPackageFileName);
    return openReceiveStream();
}

Prepared PrepareSendSystem(const std::string& chosenPath) {
    const std::string folder = folderOf(chosenPath);
    g_path = folder + kSystemImageFileName;
    lastPrepareFailure = {};
    switch (BuildSystemImage(folder, g_path, &lastPrepareFailure)) {
        case ImageBuildResult::SourceMissing: return {PrepareResult::SystemSoftwareMissing};
        case ImageBuildResult::SourceUnreadable: return {PrepareResult::SystemSoftwareUnreadable};
        case ImageBuildResult::ImageNotWritten: return {PrepareResult::CannotOpenImage};
        case ImageBuildResult::ImageBuilt: break;
    }
    return openSendStream(PrepareResult::CannotOpenImage);
}

Prepared PrepareReceiveSystem(const std::string& chosenPath) {
    makeReceptionFolder(chosenPath, kReceivedImageFileName);
    return openReceiveStream();
}

void StartSendWorker(char mode) {
    wake(g_flags.sendMode, mode, g_sendThread);
}

void StartReceiveWorker(char mode) {
    wake(g_flags.recvMode, mode, g_recvThread);
}

std::string totalLengthText(std::optional<std::int64_t> size) {
    if (!size) {
        return "                0";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%18lld", static_cast<long long>(*size));
    return text;
}
