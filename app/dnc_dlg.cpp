#include "app/dnc_dlg.h"

#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include "app/about_dlg.h"
#include "app/resources.h"
#include "platform/command_socket.h"
#include "platform/control_ids.h"
#include "platform/port_map.h"
#include "platform/serial_devices.h"
#include "platform/stop_signals.h"
#include "serial/line_settings.h"
#include "serial/port_commands.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_report.h"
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

// Neither worker has a transfer or its post-processing (deleting a sent package, unpacking a
// received one) in hand.
bool workersRest() {
    for (WorkerThread* worker : {g_sendThread.load(), g_recvThread.load()}) {
        if (worker != nullptr && !worker->waitUntilSuspended(std::chrono::milliseconds(0))) {
            return false;
        }
    }
    return true;
}

// The open form picks the file to send, or any file of the folder to send; the save form names
// the file or the folder a reception makes, and asks before one replaces what is there.
FileDialogForm formOf(const TransferKind& kind) {
    return kind.sends() ? FileDialogForm::Open : FileDialogForm::Save;
}

}  // namespace

CDncDlg::CDncDlg(QWidget* parent)
    : CDialog(LoadDialogTemplate(IDD_MAIN), parent), m_hIcon(LoadIcon(IDR_MAINFRAME)) {
    MapMessage(Message::SysCommand, 0, [this](int command) { OnSysCommand(command); });
    MapMessage(Message::Paint, 0, [this](int) { OnPaint(); });
    for (const TransferKind& kind : transferKinds()) {
        MapMessage(Message::Command, kind.commandId, [this, &kind](int) { OnStartTransfer(kind); });
    }
    MapMessage(Message::Command, IDC_STOP, [this](int) { OnStop(); });
    MapMessage(Message::Command, IDC_PORT_UP, [this](int) { OnLineStep(PortUp); });
    MapMessage(Message::Timer, 0, [this](int timerId) { OnTimer(timerId); });
    MapMessage(Message::Command, IDC_RATE_UP, [this](int) { OnLineStep(RateUp); });
    MapMessage(Message::Command, IDC_RATE_DOWN, [this](int) { OnLineStep(RateDown); });
    MapMessage(Message::Command, IDC_PORT_DOWN, [this](int) { OnLineStep(PortDown); });
}

CDncDlg::~CDncDlg() {
    if (g_mainDlg == this) {
        g_mainDlg = nullptr;
    }
}

void CDncDlg::SetDlgItemText(int controlId, const std::string& text) {
    CDialog::SetDlgItemText(controlId, text);
    if (controlId == IDC_PORT_TEXT) {
        showPortDevice();
    }
}

void CDncDlg::showPortDevice() {
    QWidget* portText = GetDlgItem(IDC_PORT_TEXT);
    if (portText == nullptr) {
        return;
    }
    // "COMn" alone does not say which device it is, nor why it is "无效".
    std::string tip = portName(g_portNumber) + ": " + portDeviceShown(g_portNumber);
    if (const FailureReason failure = g_hComm.lastError(); g_portValid != 'Y' && failure.failed()) {
        tip += "\n" + failureExplanation(failure);
    }
    portText->setToolTip(QString::fromStdString(tip));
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
    WatchStopSignals();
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
        // A worker that was only starting when the stop signal came is stopped now.
        if (m_stopSignal != 0) {
            requestStop();
        }
        ShowProgress();
        return;
    }
    // The state is idle again before the message shows, so the ticks behind the open box find
    // nothing more to report. A lost line has already closed the port and shows it "无效".
    const FinishedTransfer finished = TakeFinishedTransfer();
    if (finished != FinishedTransfer::None) {
        ResetStatusTexts();
        // Nobody waits for the report of a transfer that a stop signal ended: the program ends.
        if (m_stopSignal == 0) {
            MessageBox(finishedMessage(finished), MessageButtons::Ok);
        }
    }
    EndForStopSignalWhenIdle();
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
    // A port found invalid is first opened again, without a box of its own: an adapter plugged
    // back in after a lost line serves this transfer at once.
    if (!PortReadyForTransfer()) {
        MessageBox(portMissingMessage(), MessageButtons::Ok);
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

void CDncDlg::OnStartTransfer(const TransferKind& kind) {
    if (!CanStartTransfer()) {
        return;
    }
    const auto chosen = ChooseFile(formOf(kind));
    if (!chosen) {
        return;
    }
    const Prepared prepared = kind.prepare(*chosen);
    if (!prepared.ready()) {
        MessageBox(prepareMessage(prepared.result), MessageButtons::Ok);
        return;
    }
    ShowTransferTexts(kind.statusText, kind.doneLabel(),
                      kind.sends() ? totalLengthText(prepared.sendSize) : kUnknownTotal);
    StartWorker(kind);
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

void CDncDlg::OnLineStep(void (*step)()) {
    // The port and rate stay as they are while a transfer uses them.
    if (isIdle()) {
        step();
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
    // Deadlines of clients that send nothing, and the end of a rest after a failed accept, come
    // with no event on the socket.
    m_commandWake = new QTimer(this);
    m_commandWake->setSingleShot(true);
    connect(m_commandWake, &QTimer::timeout, this, [this] { OnCommandWaiting(); });
}

bool CDncDlg::ListensForCommands() const {
    return m_commandSocket != nullptr;
}

void CDncDlg::OnCommandWaiting() {
    // A command from outside runs as a click would, through the message map, and only when the
    // operator could click: while a box or a file dialog is open, a second command would start
    // a transfer underneath the one being prepared.
    const auto number =
        m_commandSocket->serve([this](int id) { return HoldsCommand(id) && !IsBusyWithModal(); });
    if (const auto wake = m_commandSocket->nextWake()) {
        // One millisecond more, so that the deadline has passed when the timer fires.
        m_commandWake->start(static_cast<int>(wake->count()) + 1);
    } else {
        m_commandWake->stop();
    }
    if (number) {
        OnCommand(*number);
    }
}

void CDncDlg::WatchStopSignals() {
    const auto handle = stop_signals::nativeHandle();
    if (handle < 0) {
        return;
    }
    m_stopSignalNotifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
    connect(m_stopSignalNotifier, &QSocketNotifier::activated, this, [this] { OnStopSignal(); });
}

void CDncDlg::OnStopSignal() {
    const int number = stop_signals::take();
    if (number == 0) {
        return;
    }
    if (m_stopSignal == 0) {
        m_stopSignal = number;
    }
    // Stopped as Stop stops it, without the question: a send still ends with its BS marks and a
    // reception keeps what arrived. The timer reports the end and then lets the program go.
    requestStop();
    EndForStopSignalWhenIdle();
}

void CDncDlg::EndForStopSignalWhenIdle() {
    if (m_stopSignal == 0 || !isIdle() || !workersRest()) {
        return;
    }
    // A box or a file dialog still open would hold the dialog's end until somebody answers it.
    for (int open = 0; open < 16; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this) {
            break;
        }
        if (auto* box = qobject_cast<QDialog*>(modal)) {
            box->reject();
        } else {
            modal->close();
        }
    }
    EndDialog(ExitStatus());
}

int CDncDlg::ExitStatus() const {
    constexpr int kStoppedBySignal = 128;
    return m_stopSignal == 0 ? 0 : kStoppedBySignal + m_stopSignal;
}
