#pragma once
// Waiting on a condition with a deadline: tests never sleep and hope.

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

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

// Runs `call` on a thread of its own and gives its result when it returns within `limit`, or
// nothing when it does not. A call that never returns stays blocked on its detached thread (the
// test has failed by then), so `call` must own what it uses: capture by value, or use globals.
template <typename Call>
std::optional<std::invoke_result_t<Call&>> resultWithin(std::chrono::milliseconds limit,
                                                        Call call) {
    std::promise<std::invoke_result_t<Call&>> promise;
    auto result = promise.get_future();
    std::thread([promise = std::move(promise), call = std::move(call)]() mutable {
        promise.set_value(call());
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}
