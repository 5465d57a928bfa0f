#include "app/dnc_app.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "app/dnc_dlg.h"

CDncApp theApp;

bool CDncApp::InitInstance() {
    // The controls' raised and sunken 3-D look, the same on every desktop.
    if (QStyle* look = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(look);
    }
    CDncDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_exitStatus = dlg.ExitStatus();
    m_pMainWnd = nullptr;
    return false;
}
