#include "app/about_dlg.h"

#include "app/resources.h"
#include "platform/control_ids.h"

// No handlers of its own: its OK button closes it through the dialog's standard OK.
CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(LoadDialogTemplate(IDD_ABOUTBOX), parent) {}
