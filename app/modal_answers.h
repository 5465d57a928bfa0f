#pragma once
// A stand-in for the operator in front of the dialog's modal windows. When one is set, message
// boxes and file dialogs are not shown: their questions go to it and its answers come back at
// once. Tests set one to answer and record every question; the program never does.

#include <optional>
#include <string>

#include "platform/window_interface.h"

class QWidget;

enum class FileDialogForm {
    Open,  // for sending: the file need not exist
    Save,  // for receiving: asks before replacing an existing file
};

struct MessageBoxCall {
    std::string caption;
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    // The window the box belongs to: the one in front when it was asked.
    const QWidget* owner = nullptr;
};

class ModalAnswers {
public:
    virtual ~ModalAnswers() = default;
    virtual MessageAnswer answerMessage(const MessageBoxCall& call) = 0;
    // The full path chosen, or nothing when the operator cancels.
    virtual std::optional<std::string> answerFileDialog(FileDialogForm form,
                                                        const QWidget* owner) = 0;
};

// Used on the interface thread only; nullptr (the default) shows the real windows.
void setModalAnswers(ModalAnswers* answers);
ModalAnswers* modalAnswers();
