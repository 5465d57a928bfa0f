#include <QApplication>

#include "app/dnc_app.h"
#include "platform/stop_signals.h"

int main(int argc, char* argv[]) {
    // Caught from the start: the dialog takes them from its event loop.
    stop_signals::install();
    QApplication application(argc, argv);
    theApp.InitInstance();
    return theApp.m_exitStatus;
}
