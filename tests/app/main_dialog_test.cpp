// The main dialog's window: its template, idle texts, focus, the guarded exit, the first paint,
// and the About box reached through the system menu.

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <set>

#include "app/about_dlg.h"
#include "platform/control_ids.h"
#include "tests/app/dialog_harness.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

using MainDialog = DialogTest;

TEST_F(MainDialog, IdleTextsOfEveryControl) {
    EXPECT_EQ(dialog().windowTitle().toStdString(), "数控系统通讯软件");
    // Captions are compared with their inner spaces, which are part of the template.
    const std::vector<std::pair<int, std::string>> buttons = {
        {IDCANCEL, "退    出"},
        {IDC_SEND_PROGRAM, "发送CNC程序文件"},
        {IDC_RECEIVE_PROGRAM, "接收CNC程序文件"},
        {IDC_STOP, "停 止 传 输"},
        {IDC_PORT_UP, "端口+"},
        {IDC_PORT_DOWN, "端口-"},
        {IDC_RATE_UP, "速率+"},
        {IDC_RATE_DOWN, "速率-"},
    };
    for (const auto& [id, caption] : buttons) {
        SCOPED_TRACE(id);
        EXPECT_EQ(text(id), caption);
        auto* button = qobject_cast<QPushButton*>(dialog().GetDlgItem(id));
        ASSERT_NE(button, nullptr);
        // None is the default button; the focused one answers Enter while it has the focus.
        if (button != dialog().focusWidget()) {
            EXPECT_FALSE(button->isDefault());
        }
        // Masking accepts any policy that includes tabbing: Qt::StrongFocus is 11, and 11 & 1
        // gives TabFocus.
        EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }
    expectIdleTexts();
    EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    EXPECT_EQ(text(IDC_BAUD_TEXT), "  9600");

    std::set<std::string> groups;
    for (const auto* group : dialog().findChildren<QGroupBox*>()) {
        groups.insert(group->title().toStdString());
    }
    // Comparing whole sets also fails on an extra or renamed group box, while the order of the
    // children does not matter.
    EXPECT_EQ(groups, (std::set<std::string>{"状态", "配置"}));
    // The commands from outside have no control.
    for (int id : {IDC_SEND_PACKAGE, IDC_RECEIVE_PACKAGE, IDC_SEND_SYSTEM, IDC_RECEIVE_SYSTEM}) {
        EXPECT_EQ(dialog().GetDlgItem(id), nullptr);
        EXPECT_TRUE(dialog().HoldsCommand(id));
    }
}

TEST_F(MainDialog, LaidOutInDialogUnitsOfItsFont) {
    // QFontInfo describes the font really in use, not the one requested, so a substitute outside
    // the three families below is noticed.
    const QFontInfo font(dialog().font());
    EXPECT_EQ(font.pointSize(), 12);
    EXPECT_TRUE(font.family() == "AR PL UMing CN" || font.family() == "SimSun" ||
                font.family() == "AR PL UMing TW")
        << font.family().toStdString();

    const DialogBaseUnits& base = dialog().baseUnits();
    // A base of zero would turn the expected sizes into 0 as well, and the comparisons below would
    // prove nothing.
    ASSERT_GT(base.x, 0);
    ASSERT_GT(base.y, 0);
    // A horizontal unit is a quarter of base.x and a vertical one an eighth of base.y; adding 2 or
    // 4 before dividing rounds to the nearest pixel. With a base.x of 7, 270 units are 472.5
    // pixels and give 1892 / 4 = 473.
    EXPECT_EQ(dialog().width(), (270 * base.x + 2) / 4);
    EXPECT_EQ(dialog().height(), (180 * base.y + 4) / 8);
    // Position of "发送CNC程序文件" (16,20) and of the status text (115,29).
    const QWidget* send = dialog().GetDlgItem(IDC_SEND_PROGRAM);
    EXPECT_EQ(send->geometry().topLeft(), QPoint((16 * base.x + 2) / 4, (20 * base.y + 4) / 8));
    // The width is the rounded right edge at 99 units minus the rounded left edge at 16. With a
    // base.x of 7 that is 173 - 28 = 145 pixels.
    EXPECT_EQ(send->width(), (99 * base.x + 2) / 4 - (16 * base.x + 2) / 4);
    const QWidget* status = dialog().GetDlgItem(IDC_STATUS_TEXT);
    EXPECT_EQ(status->geometry().topLeft(), QPoint((115 * base.x + 2) / 4, (29 * base.y + 4) / 8));
}

TEST_F(MainDialog, NoControlIsHiddenBehindAGroupBox) {
    for (int id :
         {IDC_SEND_PROGRAM, IDC_RECEIVE_PROGRAM, IDC_STOP, IDC_PORT_UP, IDC_PORT_DOWN, IDC_RATE_UP,
          IDC_RATE_DOWN, IDC_PORT_TEXT, IDC_BAUD_TEXT, IDC_STATUS_TEXT, IDC_DONE_TEXT}) {
        SCOPED_TRACE(id);
        QWidget* item = dialog().GetDlgItem(id);
        const QPoint centre = item->mapTo(&dialog(), item->rect().center());
        // childAt() returns the topmost visible child at the point, so a group box stacked above
        // the control would be returned in its place.
        EXPECT_EQ(dialog().childAt(centre), item);
    }
}

TEST_F(MainDialog, OpensWithTheFocusOnExit) {
    // The dialog is shared, so this sees the focus as earlier tests left it, not just as it was at
    // opening.
    EXPECT_EQ(dialog().focusWidget(), dialog().GetDlgItem(IDCANCEL));
}

TEST_F(MainDialog, OkDoesNothing) {
    dialog().OnCommand(IDOK);
    // Invokes the slot by name, apart from the command above. QDialog's own accept() would hide
    // the window, which the next check would notice.
    QMetaObject::invokeMethod(&dialog(), "accept");
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_TRUE(answers().asked.empty());
}

TEST_F(MainDialog, ExitIsRefusedUntilTheTransferIsReported) {
    const std::string refusal = "正在传输文件, 请停止传输文件后再退出！";
    for (const char state : {'S', 's', 'R', 'r', 'M'}) {
        SCOPED_TRACE(state);
        answers().reset();
        // The state is set by hand and no transfer runs, so the guard is tested on this letter
        // alone.
        g_flags.transferState.store(state);
        // The Exit button, the Esc key and the window's close box.
        command(IDCANCEL);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog(), &escape);
        // close() returns false when the window refuses the close event.
        EXPECT_FALSE(dialog().close());
        dialog().SendSysCommand(SC_CLOSE);
        // Back to idle before the checks; otherwise TearDown would ask a transfer to stop that was
        // never started.
        g_flags.transferState.store('N');
        // Four ways out are tried, so four refusals are due in each state; a way that bypassed the
        // guard would leave fewer.
        EXPECT_EQ(answers().messages(), std::vector<std::string>(4, refusal));
        for (const auto& box : answers().asked) {
            EXPECT_EQ(box.buttons, MessageButtons::Ok);
            EXPECT_EQ(box.caption, executableName());
            EXPECT_EQ(box.owner, &dialog());
        }
        EXPECT_TRUE(dialog().isVisible());
    }
}

TEST_F(MainDialog, WorkersAreCreatedOnceOverManyRepaints) {
    WorkerThread* sender = g_sendThread.load();
    WorkerThread* receiver = g_recvThread.load();
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(g_flags.firstPaint.load(), 'N');
    // A repeated first paint would reset the status texts: a marker shows it did not.
    dialog().SetDlgItemText(IDC_STATUS_TEXT, "marker");
    for (int i = 0; i < 20; ++i) {
        // repaint() paints at once, while update() further down only schedules a paint that the
        // event loop carries out.
        dialog().repaint();
    }
    dialog().showMinimized();
    // The result is not checked: the wait gives the window time to change state, and the test is
    // about the workers and the marker.
    spinUntil([this] { return dialog().isMinimized(); }, std::chrono::seconds(2));
    dialog().showNormal();
    dialog().update();
    spinUntil([this] { return !dialog().isMinimized(); }, std::chrono::seconds(2));
    dialog().repaint();
    EXPECT_EQ(g_sendThread.load(), sender);
    EXPECT_EQ(g_recvThread.load(), receiver);
    EXPECT_EQ(text(IDC_STATUS_TEXT), "marker");
    // A direct second call must report that nothing was started.
    EXPECT_FALSE(StartWorkers());
    // Removes the marker from the shared dialog, or a later check of the idle texts would find it.
    dialog().ResetStatusTexts();
}

TEST_F(MainDialog, SystemMenuEndsWithTheAboutEntry) {
    const QList<QAction*> actions = dialog().GetSystemMenu()->actions();
    // Guards the index size() - 2 used on the next line.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text().toStdString(), "关于 Quilan(&A)...");
}

// Runs `inside` once the About box is open in front, then presses its OK button.
void withAboutBox(CDncDlg& dialog, const std::function<void(QWidget* about)>& inside) {
    bool ran = false;
    // Queued before the command, because SendSysCommand() does not return while the box is open;
    // the timer fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        ASSERT_NE(about, nullptr);
        ASSERT_NE(about, &dialog);
        // A fatal assertion in the callback returns from the callback alone, so the OK button is
        // still pressed and the box cannot hold up the test.
        inside(about);
        ran = true;
        for (auto* button : about->findChildren<QPushButton*>()) {
            if (button->text() == "确定") {
                button->click();
            }
        }
    });
    dialog.SendSysCommand(IDM_ABOUTBOX);
    // Fails if no box came up or the checks were never reached, which would otherwise pass
    // unnoticed.
    EXPECT_TRUE(ran);
}

TEST_F(MainDialog, AboutBoxFromTheSystemMenu) {
    withAboutBox(dialog(), [](QWidget* about) {
        EXPECT_EQ(about->windowTitle().toStdString(), "关于 Quilan");
        EXPECT_EQ(QFontInfo(about->font()).pointSize(), 9);
        std::set<std::string> texts;
        for (const auto* label : about->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts.insert(label->text().toStdString());
            }
        }
        // Labels are gathered in a set, so the version line may stand anywhere among them.
        EXPECT_TRUE(texts.count("Quilan 3.0 版"));
        bool hasIcon = false;
        for (const auto* label : about->findChildren<QLabel*>()) {
            hasIcon = hasIcon || !label->pixmap().isNull();
        }
        EXPECT_TRUE(hasIcon);
        const auto buttons = about->findChildren<QPushButton*>();
        // Checked fatally because the next line indexes the list. This single button is also the
        // one withAboutBox() presses to close the box.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_TRUE(buttons[0]->isDefault());
    });
    // The box is closed again and the dialog carries on.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_TRUE(answers().asked.empty());
}

TEST_F(MainDialog, OtherSystemCommandsKeepTheirUsualMeaning) {
    dialog().SendSysCommand(SC_MINIMIZE);
    EXPECT_TRUE(spinUntil([this] { return dialog().isMinimized(); }, std::chrono::seconds(5)));
    // Restored because the next test uses the same window.
    dialog().showNormal();
    spinUntil([this] { return !dialog().isMinimized(); }, std::chrono::seconds(5));
    EXPECT_TRUE(answers().asked.empty());
}

}  // namespace
