#include <QApplication>

#include "app/dnc_app.h"
#include "platform/stop_signals.h"

int main(int argc, char* argv[]) {
    // Before any thread exists, so that every thread Qt or the workers start keeps them blocked
    // and the dialog alone takes them.
    stop_signals::install();
    QApplication application(argc, argv);
    theApp.InitInstance();
    return theApp.m_exitStatus;
}
