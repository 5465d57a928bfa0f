/*
 * Records what the engine shows and plays back prepared answers. One mutex guards the texts,
 * messages and answers, so a worker thread may write while the test reads, and the readers return
 * copies.
 */
#include "tests/support/recording_window.h"

void RecordingWindow::SetDlgItemText(int controlId, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_texts[controlId] = text;
}

MessageAnswer RecordingWindow::MessageBox(const std::string& text, MessageButtons buttons) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
    // An Ok box takes nothing from the queue, so a prepared answer waits for the next real
    // question.
    if (buttons == MessageButtons::Ok) {
        return MessageAnswer::Ok;
    }
    if (m_answers.empty()) {
        return MessageAnswer::Yes;
    }
    MessageAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::string RecordingWindow::text(int controlId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_texts.find(controlId);
    return it == m_texts.end() ? std::string() : it->second;
}

std::vector<std::string> RecordingWindow::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void RecordingWindow::answerNext(MessageAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}
