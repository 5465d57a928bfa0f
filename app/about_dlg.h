#pragma once
// The About box: the program's name and version, its icon, and who made it.

#include "app/dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
