#pragma once
// The benchmarks' window: the progress texts go nowhere (they would only cost time), and the
// engine's messages go to standard error under the benchmark's name.

#include <cstdio>
#include <string>

#include "platform/window_interface.h"

class StderrWindow : public WindowInterface {
public:
    explicit StderrWindow(const char* name) : m_name(name) {}
    void SetDlgItemText(int, const std::string&) override {}
    MessageAnswer MessageBox(const std::string& text, MessageButtons) override {
        std::fprintf(stderr, "%s: %s\n", m_name, text.c_str());
        return MessageAnswer::Ok;
    }

private:
    const char* m_name;
};
