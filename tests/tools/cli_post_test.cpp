// quilan-cli post N against a listener standing where the dialog listens.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/command_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"

using namespace std::chrono_literals;

namespace {
const std::string kCli = QUILAN_CLI;
}

// XDG_RUNTIME_DIR is redirected before the first child runs, so the number posted here is meant
// for this test's listener and not for a dialog the user may have open.
TEST(CliPost, HandsTheNumberToTheDialogAndSaysWhetherItWasTaken) {
    TestEnvironment env;
    ::setenv("XDG_RUNTIME_DIR", env.folder().c_str(), 1);

    // This run comes before the listener exists, so it must end with status 1 and name the missing
    // dialog.
    auto none = runChild({kCli, "post", "1019"}, 30s);
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("no dialog"), std::string::npos) << none.err;

    CommandSocketServer dialog;
    ASSERT_TRUE(dialog.listen(commandSocketPath()));
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread listener([&] {
        // The flag is looked at only between calls, so the loop can end only if serve() also
        // returns when nobody has posted.
        while (!done) {
            // The dialog's command map holds 1019 to 1022 among others; 4242 it does not.
            auto number = dialog.serve([](int n) { return n != 4242; });
            // A refused number must come back as empty. Otherwise 4242, posted last, would replace
            // the 1019 expected below.
            if (number) {
                taken = *number;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    auto posted = runChild({kCli, "post", "1019"}, 30s);
    auto refused = runChild({kCli, "post", "4242"}, 30s);
    // Set only after both children have exited, so each of them had a listener to answer it.
    done = true;
    listener.join();
    EXPECT_EQ(posted.exitStatus, 0) << posted.err;
    EXPECT_EQ(taken.load(), 1019);
    EXPECT_EQ(refused.exitStatus, 1);

    // The listener is gone by now. Status 2 instead of 1 therefore shows that the argument was
    // rejected as such, not for want of a dialog.
    for (const char* notANumber : {"abc", "-3", "10x"}) {
        auto usage = runChild({kCli, "post", notANumber}, 30s);
        EXPECT_EQ(usage.exitStatus, 2) << notANumber;
    }
}
