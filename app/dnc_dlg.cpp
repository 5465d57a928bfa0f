#include "app/dnc_dlg.h"

#include <QMenu>
#include <QSocketNotifier>

#include "app/about_dlg.h"
#include "app/resource.h"
#include "app/resources.h"
#include "platform/command_socket.h"
#include "platform/files.h"
#include "serial/line_settings.h"
#include "serial/port_commands.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kStatusTimer = 1;
constexpr int kStatusTimerMilliseconds = 100;

// The total-length text of a reception, whose size nobody knows beforehand.
constexpr const char* kUnknownTotal = "         未知";

bool isIdle() {
    return g_flags.transferState.load() == 'N';
}

}  // namespace

CDncDlg::CDncDlg(QWidget* parent)
    : CDialog(LoadDialogTemplate(IDD_MAIN), parent), m_hIcon(LoadIcon(IDR_MAINFRAME)) {
    MapMessage(Message::SysCommand, 0, [this](int command) { OnSysCommand(command); });
    MapMessage(Message::Paint, 0, [this](int) { OnPaint(); });
    MapMessage(Message::Command, IDC_SEND_PROGRAM, [this](int) { OnSendProgram(); });
    MapMessage(Message::Command, IDC_RECEIVE_PROGRAM, [this](int) { OnReceiveProgram(); });
    MapMessage(Message::Command, IDC_STOP, [this](int) { OnStop(); });
    MapMessage(Message::Command, IDC_PORT_UP, [this](int) { OnPortUp(); });
    MapMessage(Message::Timer, 0, [this](int timerId) { OnTimer(timerId); });
    MapMessage(Message::Command, IDC_RATE_UP, [this](int) { OnRateUp(); });
    MapMessage(Message::Command, IDC_RATE_DOWN, [this](int) { OnRateDown(); });
    MapMessage(Message::Command, IDC_PORT_DOWN, [this](int) { OnPortDown(); });
    MapMessage(Message::Command, IDC_SEND_PACKAGE, [this](int) { OnSendPackage(); });
    MapMessage(Message::Command, IDC_RECEIVE_PACKAGE, [this](int) { OnReceivePackage(); });
    MapMessage(Message::Command, IDC_SEND_SYSTEM, [this](int) { OnSendSystem(); });
    MapMessage(Message::Command, IDC_RECEIVE_SYSTEM, [this](int) { OnReceiveSystem(); });
}

CDncDlg::~CDncDlg() {
    if (g_mainDlg == this) {
        g_mainDlg = nullptr;
    }
}

void CDncDlg::SetDlgItemText(int controlId, const std::string& text) {
    CDialog::SetDlgItemText(controlId, text);
}

MessageAnswer CDncDlg::MessageBox(const std::string& text, MessageButtons buttons) {
    return CDialog::MessageBox(text, buttons);
}

bool CDncDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (GetSystemMenu() != nullptr) {
        const std::string about = LoadString(IDS_ABOUTBOX);
        if (!about.empty()) {
            AppendSystemMenuSeparator();
            AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
    }

    setWindowIcon(m_hIcon);

    g_mainDlg = this;

    LoadSettings();
    OpenPort();
    SaveSettings();

    ListenForCommands();
    return true;
}

void CDncDlg::OnSysCommand(int command) {
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    } else {
        DefaultSysCommand(command);
    }
}

void CDncDlg::OnPaint() {
    // Only the first paint starts the workers; every later one (a restore, an uncovered window)
    // finds them running and leaves the texts as they are.
    if (StartWorkers()) {
        ShowLineSettings();
        ResetStatusTexts();
        SetTimer(kStatusTimer, kStatusTimerMilliseconds);
    }
}

void CDncDlg::OnTimer(int) {
    const char state = g_flags.transferState.load();
    if (state == 'S' || state == 'R') {
        ShowProgress();
        return;
    }
    // The state is idle again before the message shows, so the ticks behind the open box find
    // nothing more to report.
    const FinishedTransfer finished = TakeFinishedTransfer();
    if (finished != FinishedTransfer::None) {
        ResetStatusTexts();
        MessageBox(finishedMessage(finished), MessageButtons::Ok);
    }
}

void CDncDlg::ResetStatusTexts() {
    SetDlgItemText(IDC_STATUS_TEXT, "停止");
    SetDlgItemText(IDC_FILE_TEXT, "");
    SetDlgItemText(IDC_TOTAL_LABEL, "总长度(Byte)：");
    SetDlgItemText(IDC_TOTAL_TEXT, "未知");
    SetDlgItemText(IDC_DONE_LABEL, "已完成(Byte)：");
    SetDlgItemText(IDC_DONE_TEXT, "未知");
}

void CDncDlg::OnOK() {
    // Enter on no button does nothing: the dialog is left only through Exit.
}

void CDncDlg::OnCancel() {
    if (isIdle()) {
        CDialog::OnCancel();
    } else {
        MessageBox("正在传输文件, 请停止传输文件后再退出！", MessageButtons::Ok);
    }
}

bool CDncDlg::CanStartTransfer() {
    if (!isIdle()) {
        return false;
    }
    if (g_portValid != 'Y') {
        MessageBox("请配置串口!", MessageButtons::Ok);
        return false;
    }
    return true;
}

void CDncDlg::ShowTransferTexts(const char* status, const char* doneLabel,
                                const std::string& total) {
    SetDlgItemText(IDC_STATUS_TEXT, status);
    SetDlgItemText(IDC_FILE_TEXT, g_path);
    SetDlgItemText(IDC_TOTAL_LABEL, "总长度(Byte)：");
    SetDlgItemText(IDC_TOTAL_TEXT, total);
    SetDlgItemText(IDC_DONE_LABEL, doneLabel);
}

// The start commands share their course: the guard, the file dialog, the engine's preparation,
// then either its failure message or the status texts and the worker's start.
struct CDncDlg::StartCommand {
    FileDialogForm form;
    PrepareResult (*prepare)(const std::string& chosenPath);
    const char* status;
    bool sends;
    char mode;
};

void CDncDlg::RunStartCommand(const StartCommand& command) {
    if (!CanStartTransfer()) {
        return;
    }
    const auto chosen = ChooseFile(command.form);
    if (!chosen) {
        return;
    }
    const PrepareResult result = command.prepare(*chosen);
    if (result != PrepareResult::Ready) {
        MessageBox(prepareMessage(result), MessageButtons::Ok);
        return;
    }
    if (command.sends) {
        ShowTransferTexts(command.status, "已发送(Byte)：", totalLengthText(fileSize(g_path)));
        StartSendWorker(command.mode);
    } else {
        ShowTransferTexts(command.status, "已接收(Byte)：", kUnknownTotal);
        StartReceiveWorker(command.mode);
    }
}

void CDncDlg::OnSendProgram() {
    RunStartCommand({FileDialogForm::Open, PrepareSendProgram, "正在发送程序文件：", true, 'N'});
}

void CDncDlg::OnReceiveProgram() {
    RunStartCommand(
        {FileDialogForm::Save, PrepareReceiveProgram, "正在接收程序文件：", false, 'N'});
}

void CDncDlg::OnSendPackage() {
    RunStartCommand(
        {FileDialogForm::Open, PrepareSendPackage, "正在发送参数及PLC文件：", true, 'Y'});
}

void CDncDlg::OnReceivePackage() {
    RunStartCommand(
        {FileDialogForm::Save, PrepareReceivePackage, "正在接收参数及PLC文件：", false, 'Y'});
}

void CDncDlg::OnSendSystem() {
    RunStartCommand({FileDialogForm::Open, PrepareSendSystem, "正在发送系统软件文件：", true, 'S'});
}

void CDncDlg::OnReceiveSystem() {
    RunStartCommand(
        {FileDialogForm::Save, PrepareReceiveSystem, "正在接收系统软件文件：", false, 'S'});
}

void CDncDlg::OnStop() {
    const char state = g_flags.transferState.load();
    if (state != 'S' && state != 'R') {
        return;
    }
    if (MessageBox("确定要停止传输文件吗？", MessageButtons::YesNo) == MessageAnswer::Yes) {
        // Only a transfer still running is stopped: one that ended while the question was open
        // keeps its finished state and is reported as usual.
        requestStop();
    }
}

void CDncDlg::OnPortUp() {
    if (isIdle()) {
        PortUp();
    }
}

void CDncDlg::OnPortDown() {
    if (isIdle()) {
        PortDown();
    }
}

void CDncDlg::OnRateUp() {
    if (isIdle()) {
        RateUp();
    }
}

void CDncDlg::OnRateDown() {
    if (isIdle()) {
        RateDown();
    }
}

void CDncDlg::ListenForCommands() {
    auto server = std::make_unique<CommandSocketServer>();
    if (!server->listen(commandSocketPath())) {
        // Another dialog of this user takes the commands, or there is no private place for the
        // socket: this dialog works the same, without commands from outside.
        return;
    }
    m_commandSocket = std::move(server);
    m_commandNotifier =
        new QSocketNotifier(m_commandSocket->nativeHandle(), QSocketNotifier::Read, this);
    connect(m_commandNotifier, &QSocketNotifier::activated, this, [this] { OnCommandWaiting(); });
}

bool CDncDlg::ListensForCommands() const {
    return m_commandSocket != nullptr;
}

void CDncDlg::OnCommandWaiting() {
    // A command from outside runs as a click would, through the message map, and only when the
    // operator could click: while a box or a file dialog is open, a second command would start
    // a transfer underneath the one being prepared.
    const auto number = m_commandSocket->acceptCommand(
        [this](int id) { return HoldsCommand(id) && !IsBusyWithModal(); });
    if (number) {
        OnCommand(*number);
    }
}
