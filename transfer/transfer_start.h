#pragma once
// The start steps of every transfer, free of any window: the dialog and the command line share
// them. A front end checks that the state is idle and the port valid, lets the operator choose a
// file or folder, calls the kind's Prepare step, shows the status texts when it is Ready, and
// then wakes the worker (StartWorker of transfer_kinds.h).

#include <cstdint>
#include <optional>
#include <string>

enum class PrepareResult {
    Ready,
    CannotOpenFile,            // "无法打开该文件!"
    SystemSoftwareMissing,     // "系统软件KORAX不存在!"
    SystemSoftwareUnreadable,  // "不能打开系统软件KORAX!"
    CannotOpenImage,           // "无法打开系统软件文件!"
};

// The port check of every start command, before anything is chosen: a port that is not valid (its
// line lost, or never usable) is first opened again quietly, so that a re-plugged adapter serves
// the next transfer with no other action, and the port text shows the outcome. The settings file
// is left alone. False when the port still cannot be used: the front end refuses with
// portMissingMessage().
bool PortReadyForTransfer();
// "请配置串口!"
const char* portMissingMessage();

// The operator's message for a result other than Ready.
const char* prepareMessage(PrepareResult result);
// Why the last Prepare step refused, as "path: the system's text for the error" (the file that
// could not be opened, built or read); for a front end that adds it to the message. Meaningful
// right after a step returned other than Ready.
std::string prepareFailureReason();

// What a Prepare step did, and for a send the size of the file that will go out, when the file
// system could tell it: the front end shows that size without asking a second time.
struct Prepared {
    PrepareResult result = PrepareResult::Ready;
    std::optional<std::int64_t> sendSize = std::nullopt;

    bool ready() const { return result == PrepareResult::Ready; }
    // A step is judged by its outcome; the size only describes a ready send.
    friend bool operator==(const Prepared& prepared, PrepareResult outcome) {
        return prepared.result == outcome;
    }
};

// Program send: g_path becomes the chosen file, g_sendStream is opened on it, and the progress base
// becomes the file's size (8888 when the size cannot be had).
Prepared PrepareSendProgram(const std::string& chosenPath);
// Program reception: g_path becomes the chosen file, g_recvStream is opened on it (truncated).
Prepared PrepareReceiveProgram(const std::string& chosenPath);
// Package send: the chosen file only selects its folder. The package "ParamterAndPLC" is built
// there from the folder's parameter and PLC files and opened as g_sendStream. A package that could
// not be built whole refuses the send (CannotOpenFile) and opens nothing: a section file that could
// not be read to its end, a package file that could not be created (an old read-only one) or
// written to its end (a full disk).
Prepared PrepareSendPackage(const std::string& chosenPath);
// Package reception: the chosen name becomes a folder (a file of that name is deleted first);
// g_folder is that folder and g_recvStream is opened on its "ParamterAndPLC".
Prepared PrepareReceivePackage(const std::string& chosenPath);
// System-software send: the image "MYNEWKORAX" of the folder's "KORAX" is built and opened. An
// image that could not be created or written whole refuses the send (CannotOpenImage) and opens
// nothing.
Prepared PrepareSendSystem(const std::string& chosenPath);
// System-software reception: like the package reception, into the folder's "MYNEWCNC".
Prepared PrepareReceiveSystem(const std::string& chosenPath);

// Resets the counter, shows the progress, sets sendMode to `mode` and wakes the send worker.
void StartSendWorker(char mode);
// Resets the counter, shows the progress, sets recvMode to `mode` and wakes the receive worker.
void StartReceiveWorker(char mode);

// Text of the total-length control: the size right-aligned in 18 characters, or sixteen spaces
// and a zero when the size is not known.
std::string totalLengthText(std::optional<std::int64_t> size);
