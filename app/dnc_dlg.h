#pragma once
// The main dialog: the status display, the transfer commands, the port and rate steps, and the
// timer that reports progress and finished transfers. It is the window the engine's texts and
// messages go to (g_mainDlg), and it takes command numbers from outside through its socket.

#include <QIcon>

#include <memory>
#include <string>

#include "app/dialog.h"
#include "platform/window_interface.h"

class CommandSocketServer;
class QSocketNotifier;
class QTimer;
struct TransferKind;

class CDncDlg : public CDialog, public WindowInterface {
public:
    explicit CDncDlg(QWidget* parent = nullptr);
    ~CDncDlg() override;

    void SetDlgItemText(int controlId, const std::string& text) override;
    MessageAnswer MessageBox(const std::string& text, MessageButtons buttons) override;

    // The six status controls to their idle texts.
    void ResetStatusTexts();
    // Whether command numbers from outside reach this dialog (another dialog of the same user may
    // have the socket already).
    bool ListensForCommands() const;
    // The program's exit status: 0, or 128 and the number of the stop signal that ended it.
    int ExitStatus() const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    // The device the port number stands for, and why it is "无效", as the port text's tooltip.
    void showPortDevice();
    void OnSysCommand(int command);
    void OnPaint();
    void OnTimer(int timerId);

    // The start command of every transfer kind: the guard, the file dialog, the engine's Prepare
    // step, then either its failure message or the status texts and the worker's start.
    void OnStartTransfer(const TransferKind& kind);
    void OnStop();
    // A port or rate step (PortUp, PortDown, RateUp, RateDown), taken only while idle.
    void OnLineStep(void (*step)());

    // The guard of every start command: idle, and a usable port, opened again when it was not
    // (else "请配置串口!").
    bool CanStartTransfer();
    // Shows the status texts of a transfer that is about to start.
    void ShowTransferTexts(const char* status, const char* doneLabel, const std::string& total);
    void ListenForCommands();
    void OnCommandWaiting();
    void WatchStopSignals();
    void OnStopSignal();
    // Ends the dialog for a stop signal once no transfer runs and both workers rest.
    void EndForStopSignalWhenIdle();

    QIcon m_hIcon;
    std::unique_ptr<CommandSocketServer> m_commandSocket;
    QSocketNotifier* m_commandNotifier = nullptr;
    QTimer* m_commandWake = nullptr;
    QSocketNotifier* m_stopSignalNotifier = nullptr;
    // The first stop signal taken (SIGINT, SIGTERM, SIGHUP); 0 while none came.
    int m_stopSignal = 0;
};
