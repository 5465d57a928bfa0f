#pragma once
// The dialog layer: a dialog built from its template, with a message map that routes commands,
// timer ticks, paints and system commands to the handlers a dialog declares, in the order it
// declares them. OK and Cancel are the dialog's own overridable actions; Esc and the window's
// close box both go through Cancel.

#include <QDialog>
#include <QIcon>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/modal_answers.h"
#include "platform/window_interface.h"

class QMenu;
class QTimer;

// System commands of the window menu, besides those a dialog adds (which keep the low four bits
// free, as these do).
inline constexpr int SC_MINIMIZE = 0xF020;
inline constexpr int SC_CLOSE = 0xF060;

class CDialog : public QDialog {
public:
    explicit CDialog(DialogTemplate dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    // Builds the controls of the template and runs OnInitDialog; only the first call does.
    void Create();
    // Creates the dialog and runs it modally until EndDialog; returns EndDialog's result.
    int DoModal();
    void EndDialog(int result);

    // Runs command `id` as a click on its control would: through the message map, or OK and
    // Cancel. Returns false when nothing handles it.
    bool OnCommand(int id);
    // Whether the message map holds a command handler for `id`.
    bool HoldsCommand(int id) const;

    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    // The control of that identifier, or nullptr.
    QWidget* GetDlgItem(int id) const;

    // Starts (or restarts) timer `id`; each tick reaches the Timer entry of the message map.
    void SetTimer(int id, int milliseconds);
    bool IsTimerRunning(int id) const;

    // A modal message with the exclamation icon and the program's name as caption, owned by the
    // window in front.
    MessageAnswer MessageBox(const std::string& text, MessageButtons buttons);
    // The standard file dialog of that form; the full path chosen, or nothing on cancel.
    std::optional<std::string> ChooseFile(FileDialogForm form);
    // True while a message box, file dialog or another modal window of the program is open.
    bool IsBusyWithModal() const;

    // The stand-in for the window's system menu (the dialog's context menu); created on demand.
    QMenu* GetSystemMenu();
    void AppendSystemMenuSeparator();
    void AppendSystemMenuItem(int command, const std::string& text);
    // Runs a system command as choosing it from the menu would.
    void SendSysCommand(int command);

    const DialogBaseUnits& baseUnits() const { return m_baseUnits; }
    const DialogTemplate& dialogTemplate() const { return m_template; }

protected:
    // The kinds of message a dialog can map to a handler.
    enum class Message { SysCommand, Paint, Timer, Command };
    // Declares a handler; the first entry that matches a message handles it. For Command the
    // identifier is the control's; for the others it is ignored and the handler receives the
    // timer number or the system command.
    void MapMessage(Message message, int id, std::function<void(int)> handler);

    // Returns true when the first control that takes the focus should get it.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // What a system command does when the map does not handle it.
    void DefaultSysCommand(int command);
    // The window messages and file dialogs belong to.
    QWidget* frontWindow();

    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void accept() override;
    void reject() override;

private:
    struct MessageEntry {
        Message message;
        int id;
        std::function<void(int)> handler;
    };

    const MessageEntry* findEntry(Message message, int id) const;
    void createControl(const ControlTemplate& control);
    static std::string applicationTitle();

    DialogTemplate m_template;
    DialogBaseUnits m_baseUnits;
    std::vector<MessageEntry> m_messageMap;
    std::map<int, QWidget*> m_items;
    std::map<int, QTimer*> m_timers;
    QMenu* m_systemMenu = nullptr;
    QWidget* m_firstTabStop = nullptr;
    bool m_created = false;
    int m_modalDepth = 0;
};
