#pragma once
// Resource identifiers of the program: the two dialog templates, the About string, the icon and
// the system-menu entry. The controls' own identifiers are shared with the engine.

#include "platform/control_ids.h"

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDR_MAINFRAME = 128;

// System-menu command of the About entry; system commands keep their low four bits free.
inline constexpr int IDM_ABOUTBOX = 0x10;
