/*
 * Describes the two dialogs as constant tables and hands them out by number, along with the menu
 * string and the icon. Each lookup compares the number with the identifiers it knows and answers
 * an unknown one with an empty value, not an error. Templates are returned by reference and last
 * until the program ends, while strings and icons are returned by value. The About template's icon
 * control carries IDR_MAINFRAME as text, the same number LoadIcon answers to.
 */
#include "app/resources.h"

#include "platform/control_ids.h"
#include "quilan_version.h"

namespace {

using enum ControlKind;

// The main dialog: the transfer buttons, the status group and the line settings group.
const DialogTemplate kMainTemplate{
    .caption = "数控系统通讯软件",
    .fontPointSize = 12,
    .width = 270,
    .height = 180,
    .minimizeBox = true,
    .controls =
        {
            {IDCANCEL, PushButton, "退    出", 156, 145, 50, 22, ControlFrame::ClientEdge},
            {IDC_SEND_PROGRAM, PushButton, "发送CNC程序文件", 16, 20, 83, 14},
            {IDC_RECEIVE_PROGRAM, PushButton, "接收CNC程序文件", 16, 38, 83, 14},
            {IDC_STOP, PushButton, "停 止 传 输", 16, 72, 83, 14},
            {IDC_PORT_UP, PushButton, "端口+", 10, 111, 28, 10},
            {IDC_PORT_TEXT, StaticText, "", 39, 115, 63, 9},
            {IDC_STATUS_TEXT, StaticText, "", 115, 29, 130, 10},
            {IDC_FILE_TEXT, StaticText, "", 135, 44, 111, 11, ControlFrame::Border},
            {IDC_TOTAL_LABEL, StaticText, "", 115, 59, 60, 10},
            {IDC_TOTAL_TEXT, StaticText, "", 155, 74, 90, 11, ControlFrame::Sunken},
            {IDC_DONE_LABEL, StaticText, "", 115, 94, 60, 10},
            {IDC_DONE_TEXT, StaticText, "", 155, 109, 90, 11, ControlFrame::Sunken},
            {IDC_STATIC, GroupBox, "状态", 110, 14, 143, 115},
            {IDC_STATIC, GroupBox, "配置", 7, 102, 96, 58},
            {IDC_RATE_UP, PushButton, "速率+", 9, 133, 28, 12},
            {IDC_BAUD_TEXT, StaticText, "", 48, 141, 38, 9},
            {IDC_RATE_DOWN, PushButton, "速率-", 9, 145, 28, 12},
            {IDC_PORT_DOWN, PushButton, "端口-", 10, 121, 28, 10},
        },
};

// The About box; its version line comes from the build's version number.
const DialogTemplate kAboutTemplate{
    .caption = "关于 Quilan",
    .fontPointSize = 9,
    .width = 235,
    .height = 55,
    .controls =
        {
            {IDC_STATIC, Icon, std::to_string(IDR_MAINFRAME), 11, 17, 20, 20},
            {IDC_STATIC, StaticText, std::string("Quilan ") + kVersionText + " 版", 40, 10, 119, 8},
            {IDC_STATIC, StaticText, "版权所有 (C) Quilan 开发者", 40, 25, 77, 17},
            {IDOK, DefaultPushButton, "确定", 178, 7, 50, 14},
            {IDC_STATIC, StaticText, "作者：Quilan 开发者", 132, 37, 88, 11},
        },
};

}  // namespace

const DialogTemplate& LoadDialogTemplate(int id) {
    // Static because the function returns a reference: a local object would be gone before the
    // caller could read it.
    static const DialogTemplate none;
    switch (id) {
        case IDD_MAIN: return kMainTemplate;
        case IDD_ABOUTBOX: return kAboutTemplate;
        default: return none;
    }
}

std::string LoadString(int id) {
    switch (id) {
        // The ampersand marks A as the entry's shortcut key in a menu, so it is not meant to be
        // read as text.
        case IDS_ABOUTBOX: return "关于 Quilan(&A)...";
        default: return {};
    }
}

QIcon LoadIcon(int id) {
    QIcon icon;
    if (id == IDR_MAINFRAME) {
        // Both files go into one icon, so Qt can pick the nearer size for each place instead of
        // scaling a single picture.
        icon.addFile(QStringLiteral(":/quilan/icons/quilan-32.png"), QSize(32, 32));
        icon.addFile(QStringLiteral(":/quilan/icons/quilan-16.png"), QSize(16, 16));
    }
    return icon;
}
