/*
 * Checks the progress text and the stop request through the global transfer state they work on.
 * Each case sets the globals, makes the call and compares the window's text or the new state. The
 * globals outlive a test, so each test resets the window pointer or the state at its end.
 */
#include <gtest/gtest.h>

#include "platform/control_ids.h"
#include "tests/support/recording_window.h"
#include "transfer/transfer_state.h"

TEST(ShowProgress, FormatsCountAndPercentageOfTheBase) {
    struct Case {
        std::int32_t count, base;
        const char* shown;
        std::int32_t baseAfter;
    } cases[] = {
        {700, 1400, "  700 ( 50.00% )", 1400},
        {4444, kUnknownTotalLength, "  4444 ( 50.00% )", kUnknownTotalLength},
        {0, 0, "  0 (  0.00% )", kUnknownTotalLength},         // a zero base never divides
        {4444, -5, "  4444 ( 50.00% )", kUnknownTotalLength},  // nor a negative one
        {2000, 1000, "  2000 (200.00% )", 1000},               // not limited to 100
        {1, 3, "  1 ( 33.33% )", 3},
    };
    RecordingWindow window;
    g_mainDlg = &window;
    for (const auto& c : cases) {
        g_byteCount = c.count;
        g_totalLength = c.base;
        ShowProgress();
        EXPECT_EQ(window.text(IDC_DONE_TEXT), c.shown);
        EXPECT_EQ(g_totalLength.load(), c.baseAfter);
    }
    // The window is local, so the global pointer must not outlive it.
    g_mainDlg = nullptr;
}

TEST(RequestStop, OnlyARunningTransferBecomesAStopRequest) {
    struct Case {
        char before, after;
        bool made;
    } cases[] = {
        {'S', 'M', true},  {'R', 'M', true},  {'N', 'N', false},
        {'s', 's', false}, {'r', 'r', false}, {'M', 'M', false},
    };
    for (const auto& c : cases) {
        g_flags.transferState = c.before;
        EXPECT_EQ(requestStop(), c.made) << c.before;
        EXPECT_EQ(g_flags.transferState.load(), c.after) << c.before;
    }
    g_flags.transferState = 'N';
}
