#pragma once
// The program's resource identifiers, each written once: the main dialog's controls and commands,
// through which the engine fills the status texts, and the templates, string, icon and
// system-menu command of the dialogs.

inline constexpr int IDC_SEND_PROGRAM = 1000;
inline constexpr int IDC_RECEIVE_PROGRAM = 1001;
inline constexpr int IDC_STOP = 1002;
inline constexpr int IDC_PORT_UP = 1003;
inline constexpr int IDC_PORT_TEXT = 1006;
inline constexpr int IDC_BAUD_TEXT = 1007;
inline constexpr int IDC_STATUS_TEXT = 1009;
inline constexpr int IDC_FILE_TEXT = 1010;
inline constexpr int IDC_TOTAL_LABEL = 1011;
inline constexpr int IDC_TOTAL_TEXT = 1012;
inline constexpr int IDC_DONE_LABEL = 1013;
inline constexpr int IDC_DONE_TEXT = 1014;
inline constexpr int IDC_RATE_UP = 1016;
inline constexpr int IDC_RATE_DOWN = 1017;
inline constexpr int IDC_PORT_DOWN = 1018;
inline constexpr int IDC_SEND_PACKAGE = 1019;
inline constexpr int IDC_RECEIVE_PACKAGE = 1020;
inline constexpr int IDC_SEND_SYSTEM = 1021;
inline constexpr int IDC_RECEIVE_SYSTEM = 1022;

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDR_MAINFRAME = 128;

// System-menu command of the About entry; system commands keep their low four bits free.
inline constexpr int IDM_ABOUTBOX = 0x10;
