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

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnSysCommand(int command);
    void OnPaint();
    void OnTimer(int timerId);

    void OnSendProgram();
    void OnReceiveProgram();
    void OnStop();
    void OnPortUp();
    void OnPortDown();
    void OnRateUp();
    void OnRateDown();
    void OnSendPackage();
    void OnReceivePackage();
    void OnSendSystem();
    void OnReceiveSystem();

    struct StartCommand;
    void RunStartCommand(const StartCommand& command);
    // The guard of every start command: idle, and a usable port (else "请配置串口!").
    bool CanStartTransfer();
    // Shows the status texts of a transfer that is about to start.
    void ShowTransferTexts(const char* status, const char* doneLabel, const std::string& total);
    void ListenForCommands();
    void OnCommandWaiting();

    QIcon m_hIcon;
    std::unique_ptr<CommandSocketServer> m_commandSocket;
    QSocketNotifier* m_commandNotifier = nullptr;
};
