#pragma once
// A dialog template: caption, font, size and the controls in tab order, all in dialog units. The
// dialog layer turns it into widgets when the dialog is created.

#include <string>
#include <vector>

// The two commands every dialog knows: OK (Enter) and Cancel (Esc, the close box).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// A control that no command or text ever reaches.
inline constexpr int IDC_STATIC = -1;

enum class ControlKind {
    PushButton,
    DefaultPushButton,
    StaticText,
    GroupBox,
    Icon,
};

// How a static text or a button is framed.
enum class ControlFrame {
    None,
    Border,      // a plain one-pixel line
    Sunken,      // a sunken edge
    ClientEdge,  // a deep sunken edge around the control (the Exit button)
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::StaticText;
    // UTF-8; for an icon control, the icon's resource identifier in decimal.
    std::string caption;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    ControlFrame frame = ControlFrame::None;
};

struct DialogTemplate {
    std::string caption;
    // The dialog font: the Song face, at this size in points.
    int fontPointSize = 9;
    int width = 0;
    int height = 0;
    bool minimizeBox = false;
    std::vector<ControlTemplate> controls;
};
