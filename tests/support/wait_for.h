#pragma once
// Waiting on a condition with a deadline: tests never sleep and hope.

#include <chrono>
#include <thread>

#include "platform/deadline.h"

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const Deadline deadline = Deadline::after(limit);
    while (!condition()) {
        if (deadline.passed()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
