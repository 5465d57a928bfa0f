#include "app/resources.h"

#include "app/resource.h"

namespace {

using enum ControlKind;

DialogTemplate makeMainTemplate() {
    DialogTemplate main;
    main.caption = "数控系统通讯软件";
    main.fontPointSize = 12;
    main.width = 270;
    main.height = 180;
    main.minimizeBox = true;
    main.controls = {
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
    };
    return main;
}

DialogTemplate makeAboutTemplate() {
    DialogTemplate about;
    about.caption = "关于 Quilan";
    about.fontPointSize = 9;
    about.width = 235;
    about.height = 55;
    about.controls = {
        {IDC_STATIC, Icon, std::to_string(IDR_MAINFRAME), 11, 17, 20, 20},
        {IDC_STATIC, StaticText, "Quilan 3.0 版", 40, 10, 119, 8},
        {IDC_STATIC, StaticText, "版权所有 (C) Quilan 开发者", 40, 25, 77, 17},
        {IDOK, DefaultPushButton, "确定", 178, 7, 50, 14},
        {IDC_STATIC, StaticText, "作者：Quilan 开发者", 132, 37, 88, 11},
    };
    return about;
}

}  // namespace

const DialogTemplate& LoadDialogTemplate(int id) {
    static const DialogTemplate main = makeMainTemplate();
    static const DialogTemplate about = makeAboutTemplate();
    static const DialogTemplate none;
    switch (id) {
        case IDD_MAIN: return main;
        case IDD_ABOUTBOX: return about;
        default: return none;
    }
}

std::string LoadString(int id) {
    switch (id) {
        case IDS_ABOUTBOX: return "关于 Quilan(&A)...";
        default: return {};
    }
}

QIcon LoadIcon(int id) {
    QIcon icon;
    if (id == IDR_MAINFRAME) {
        icon.addFile(QStringLiteral(":/quilan/icons/quilan-32.png"), QSize(32, 32));
        icon.addFile(QStringLiteral(":/quilan/icons/quilan-16.png"), QSize(16, 16));
    }
    return icon;
}
