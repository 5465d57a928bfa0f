#pragma once
// A window for the engine under test: it keeps every control text and every message, and answers
// questions from a queue (Yes when the queue is empty).

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_interface.h"

class RecordingWindow : public WindowInterface {
public:
    void SetDlgItemText(int controlId, const std::string& text) override;
    MessageAnswer MessageBox(const std::string& text, MessageButtons buttons) override;

    std::string text(int controlId) const;
    std::vector<std::string> messages() const;
    void answerNext(MessageAnswer answer);

private:
    mutable std::mutex m_mutex;
    std::map<int, std::string> m_texts;
    std::vector<std::string> m_messages;
    std::deque<MessageAnswer> m_answers;
};
