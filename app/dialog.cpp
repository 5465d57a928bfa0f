/*
 * Builds a dialog's Qt widgets from its template and routes events through one message map. Create
 * makes the controls once and then runs OnInitDialog; DoModal does that first and then blocks
 * until EndDialog. Button clicks, accept and reject meet in OnCommand, which tries the map before
 * falling back to OnOK or OnCancel. Timer ticks, paints and system commands search the same map
 * through findEntry. Message boxes and file dialogs raise m_modalDepth while they run, and get
 * their answer from modalAnswers() instead of a window when it returns an object.
 */
#include "app/dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <utility>

#include "app/resources.h"

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Counts a modal window of the dialog for as long as it is open.
class ModalScope {
public:
    explicit ModalScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~ModalScope() { --m_depth; }
    // A copy would lower the count a second time without having raised it.
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    int& m_depth;
};

// Widgets belong to the interface thread. A worker that reached one would race with its painting;
// that is a fault of the program, so it stops at once rather than corrupt the window.
void requireInterfaceThread(const char* what) {
    // The application object must already exist, since its thread is the one that counts as the
    // interface thread.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qFatal("%s called outside the interface thread", what);
    }
}

}  // namespace

// The controls wait for Create because it calls the virtual OnInitDialog, and a call from this
// constructor would not reach a derived class's override.
CDialog::CDialog(DialogTemplate dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(std::move(dialogTemplate)) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // Qt::Dialog contains the Qt::Window bit, so clearing the one clears the other and Qt::Window
    // has to be set again.
    if (m_template.minimizeBox) {
        // A main window of its own: minimisable and shown in the task bar.
        flags = (flags & ~Qt::Dialog) | Qt::Window | Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    setWindowTitle(fromUtf8(m_template.caption));
    // The font comes before the base units, which are measured from it; a font set later would not
    // rescale the controls.
    setFont(dialogFont(m_template.fontPointSize));
    m_baseUnits = dialogBaseUnits(font());
}

// Controls, timers and the menu descend from this widget, so Qt deletes them; the maps hold plain
// pointers and own nothing.
CDialog::~CDialog() = default;

void CDialog::Create() {
    if (m_created) {
        return;
    }
    // Set before the controls are built, so that a Create call from within OnInitDialog returns at
    // once instead of building them twice.
    m_created = true;
    // With a base width of 6 pixels, 187 units become (187 * 6 + 2) / 4 = 281 pixels.
    setFixedSize(unitsToPixelsX(m_baseUnits, m_template.width),
                 unitsToPixelsY(m_baseUnits, m_template.height));
    // The template's order matters: Qt's tab order follows creation, and the first button made
    // becomes m_firstTabStop.
    for (const auto& control : m_template.controls) {
        createControl(control);
    }
    // An OnInitDialog that has placed the focus itself returns false, and its choice is then left
    // alone.
    if (OnInitDialog() && m_firstTabStop != nullptr) {
        m_firstTabStop->setFocus(Qt::OtherFocusReason);
    }
}

int CDialog::DoModal() {
    Create();
    return exec();
}

// Uses done rather than accept or reject, which are overridden here to call OnCommand and would
// come back to this method without end. The result passes through unchanged: Cancel makes DoModal
// return 2, not QDialog::Rejected, which is 0.
void CDialog::EndDialog(int result) {
    done(result);
}

void CDialog::createControl(const ControlTemplate& control) {
    const QRect area =
        unitsToPixels(m_baseUnits, control.x, control.y, control.width, control.height);
    QWidget* item = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton: {
            QWidget* holder = this;
            QRect buttonArea = area;
            if (control.frame == ControlFrame::ClientEdge) {
                // The deep edge sits around the button, inside the template's rectangle.
                auto* edge = new QFrame(this);
                edge->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                edge->setLineWidth(2);
                edge->setGeometry(area);
                holder = edge;
                // The button is now a child of the edge, so its rectangle is relative to it: in an
                // area of 60 by 20 pixels it starts at (2, 2) and measures 56 by 16.
                buttonArea = QRect(QPoint(0, 0), area.size()).adjusted(2, 2, -2, -2);
            }
            auto* button = new QPushButton(fromUtf8(control.caption), holder);
            button->setGeometry(buttonArea);
            // The focused button answers Enter; only a default button does when none has focus.
            button->setAutoDefault(true);
            button->setDefault(control.kind == ControlKind::DefaultPushButton);
            button->setFocusPolicy(Qt::StrongFocus);
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
            if (m_firstTabStop == nullptr) {
                m_firstTabStop = button;
            }
            item = button;
            break;
        }
        case ControlKind::StaticText: {
            auto* label = new QLabel(this);
            // Keeps Qt from reading a text that looks like markup as rich text, also for texts set
            // later through SetDlgItemText.
            label->setTextFormat(Qt::PlainText);
            label->setText(fromUtf8(control.caption));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // A text wraps only where the control has room for a second line; a one-line
            // control keeps the start of a long text (a path) rather than hiding it on a
            // second line nobody can see.
            label->setWordWrap(area.height() >= 2 * QFontMetrics(font()).height());
            if (control.frame == ControlFrame::Border) {
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
                label->setLineWidth(1);
            } else if (control.frame == ControlFrame::Sunken) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                label->setLineWidth(1);
            }
            label->setGeometry(area);
            item = label;
            break;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(fromUtf8(control.caption), this);
            group->setGeometry(area);
            // A group box only frames the controls inside it: it stays behind them and lets
            // their clicks through.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->lower();
            item = group;
            break;
        }
        case ControlKind::Icon: {
            auto* label = new QLabel(this);
            // The caption must start with a decimal number; std::stoi throws on anything else.
            const QIcon icon = LoadIcon(std::stoi(control.caption));
            // An icon control takes the icon's own size, whatever the template says.
            label->setPixmap(icon.pixmap(32, 32));
            label->setGeometry(QRect(area.topLeft(), QSize(32, 32)));
            item = label;
            break;
        }
    }
    // Controls with IDC_STATIC share one identifier and so cannot be looked up. If another
    // identifier occurs twice, both controls show but the later one takes the map entry.
    if (control.id != IDC_STATIC) {
        m_items[control.id] = item;
    }
}

// Declare handlers before messages arrive, not from inside a handler: growing the vector can move
// the entries, including the one being run.
void CDialog::MapMessage(Message message, int id, std::function<void(int)> handler) {
    m_messageMap.push_back(MessageEntry{message, id, std::move(handler)});
}

// The identifier counts for Command alone, so the first SysCommand, Timer or Paint entry receives
// all messages of its kind and later ones of that kind are never reached.
const CDialog::MessageEntry* CDialog::findEntry(Message message, int id) const {
    for (const auto& entry : m_messageMap) {
        if (entry.message == message && (message != Message::Command || entry.id == id)) {
            return &entry;
        }
    }
    return nullptr;
}

bool CDialog::OnCommand(int id) {
    // The map comes first, so an entry for IDOK or IDCANCEL replaces OnOK or OnCancel.
    if (const auto* entry = findEntry(Message::Command, id)) {
        entry->handler(id);
        return true;
    }
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

bool CDialog::HoldsCommand(int id) const {
    return findEntry(Message::Command, id) != nullptr;
}

bool CDialog::OnInitDialog() {
    return true;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Qt's own accept would close the dialog at once; going through OnCommand lets a handler or an
// overridden OnOK keep it open. The same holds for reject.
void CDialog::accept() {
    OnCommand(IDOK);
}

void CDialog::reject() {
    OnCommand(IDCANCEL);
}

void CDialog::SetDlgItemText(int id, const std::string& text) {
    requireInterfaceThread("SetDlgItemText");
    QWidget* item = GetDlgItem(id);
    // An icon control is a QLabel too, so setting its text replaces the picture. An unknown
    // identifier gives a null item, fails all three casts and changes nothing.
    if (auto* label = qobject_cast<QLabel*>(item)) {
        label->setText(fromUtf8(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        button->setText(fromUtf8(text));
    } else if (auto* group = qobject_cast<QGroupBox*>(item)) {
        group->setTitle(fromUtf8(text));
    }
}

std::string CDialog::GetDlgItemText(int id) const {
    QWidget* item = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(item)) {
        return label->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        return button->text().toStdString();
    }
    if (auto* group = qobject_cast<QGroupBox*>(item)) {
        return group->title().toStdString();
    }
    // An unknown identifier and a control with no text both give an empty string.
    return {};
}

QWidget* CDialog::GetDlgItem(int id) const {
    const auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second;
}

void CDialog::SetTimer(int id, int milliseconds) {
    // The reference is to the map's own slot, null on first use. A later call finds the timer
    // there and only restarts it with the new interval, so no second tick handler is connected.
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (const auto* entry = findEntry(Message::Timer, id)) {
                entry->handler(id);
            }
        });
    }
    timer->start(milliseconds);
}

bool CDialog::IsTimerRunning(int id) const {
    const auto found = m_timers.find(id);
    return found != m_timers.end() && found->second->isActive();
}

void CDialog::paintEvent(QPaintEvent* event) {
    // The window's own painting comes first; a Paint entry adds to it.
    QDialog::paintEvent(event);
    if (const auto* entry = findEntry(Message::Paint, 0)) {
        entry->handler(0);
    }
}

QWidget* CDialog::frontWindow() {
    QWidget* front = QApplication::activeModalWidget();
    return front != nullptr ? front : this;
}

bool CDialog::IsBusyWithModal() const {
    const QWidget* front = QApplication::activeModalWidget();
    // The count also covers answers from modalAnswers(), for which no window opens here. The
    // dialog itself is the active modal widget while DoModal runs, so it must not count as busy.
    return m_modalDepth > 0 || (front != nullptr && front != this);
}

std::string CDialog::applicationTitle() {
    // Only the last suffix is dropped: a program file "a.b.exe" gives "a.b".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

MessageAnswer CDialog::MessageBox(const std::string& text, MessageButtons buttons) {
    requireInterfaceThread("MessageBox");
    ModalScope scope(m_modalDepth);
    QWidget* owner = frontWindow();
    const std::string caption = applicationTitle();
    if (ModalAnswers* answers = modalAnswers()) {
        return answers->answerMessage(MessageBoxCall{caption, text, buttons, owner});
    }
    QMessageBox box(QMessageBox::Warning, fromUtf8(caption), fromUtf8(text), QMessageBox::NoButton,
                    owner);
    if (buttons == MessageButtons::YesNo) {
        QPushButton* yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.exec();
        // exec's return value is not meaningful for custom buttons, so the clicked button decides.
        // Anything but Yes, Esc included, counts as No.
        return box.clickedButton() == yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return MessageAnswer::Ok;
}

std::optional<std::string> CDialog::ChooseFile(FileDialogForm form) {
    requireInterfaceThread("ChooseFile");
    ModalScope scope(m_modalDepth);
    QWidget* owner = frontWindow();
    if (ModalAnswers* answers = modalAnswers()) {
        return answers->answerFileDialog(form, owner);
    }
    QFileDialog dialog(owner);
    // Our own dialog on every desktop: a desktop's open form may insist on an existing file.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Both forms accept a name that does not exist yet, so the caller has to check the file
    // itself.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (form == FileDialogForm::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setWindowTitle(QStringLiteral("打开"));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("打开(&O)"));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setWindowTitle(QStringLiteral("另存为"));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存(&S)"));
    }
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围(&I)："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名(&N)："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型(&T)："));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    dialog.setNameFilter(QStringLiteral("所有文件 (*)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // File names are bytes on disk: pass them on as the file system spells them.
    return QFile::encodeName(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath())
        .toStdString();
}

QMenu* CDialog::GetSystemMenu() {
    if (m_systemMenu == nullptr) {
        // Assigned before the items are added: AppendSystemMenuItem calls GetSystemMenu again and
        // would recurse forever if the pointer were still null.
        m_systemMenu = new QMenu(this);
        AppendSystemMenuItem(SC_MINIMIZE, "最小化(&N)");
        AppendSystemMenuItem(SC_CLOSE, "关闭(&C)");
    }
    return m_systemMenu;
}

void CDialog::AppendSystemMenuSeparator() {
    GetSystemMenu()->addSeparator();
}

void CDialog::AppendSystemMenuItem(int command, const std::string& text) {
    QAction* action = GetSystemMenu()->addAction(fromUtf8(text));
    connect(action, &QAction::triggered, this, [this, command] { SendSysCommand(command); });
}

void CDialog::SendSysCommand(int command) {
    // A SysCommand entry receives Minimise and Close as well, so its handler must pass commands it
    // does not know to DefaultSysCommand.
    if (const auto* entry = findEntry(Message::SysCommand, command)) {
        entry->handler(command);
    } else {
        DefaultSysCommand(command);
    }
}

void CDialog::DefaultSysCommand(int command) {
    // The low four bits are masked off before comparing: 0xF063 still means SC_CLOSE. Close runs
    // as IDCANCEL, so OnCancel can refuse it.
    switch (command & 0xFFF0) {
        case SC_MINIMIZE: showMinimized(); break;
        case SC_CLOSE: OnCommand(IDCANCEL); break;
        default: break;
    }
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
    // Until something has called GetSystemMenu there is no menu, and a right click shows nothing.
    if (m_systemMenu != nullptr) {
        m_systemMenu->exec(event->globalPos());
    }
}
