#pragma once
// The small window surface the engine talks to: set a control's text, show a message. The dialog,
// the command line and the tests each provide one; g_mainDlg points to it.

#include <string>

enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

class WindowInterface {
public:
    virtual ~WindowInterface() = default;
    virtual void SetDlgItemText(int controlId, const std::string& text) = 0;
    // A modal message with the exclamation icon; returns the operator's answer.
    virtual MessageAnswer MessageBox(const std::string& text, MessageButtons buttons) = 0;
};

// Set by the front end before the settings are loaded; used on the interface thread only.
extern WindowInterface* g_mainDlg;
