#pragma once
// The application object: runs the main dialog modally; the program ends when it closes.

class CDncDlg;

class CDncApp {
public:
    // Runs the main dialog. Returns false: no message loop of the application's own follows,
    // and the workers end with the process.
    bool InitInstance();

    // The main dialog while it runs.
    CDncDlg* m_pMainWnd = nullptr;
    // What the program exits with: 0, or 128 and the number of the stop signal that ended it.
    int m_exitStatus = 0;
};

extern CDncApp theApp;
