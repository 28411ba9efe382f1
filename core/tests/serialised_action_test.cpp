/*
 * Drives the scope with an owner that appends a word to one string for each call, so a single
 * comparison shows both which calls came and in what order. The installed owner is shared state
 * outside the test, and the owners here are locals, so the test has to end with none installed.
 */
#include "core/threading/serialised_action.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct journal_owner : serialised_action_owner {
    std::string steps;
    void run_pending() override { steps += "pending;"; }
    void take(const char* holder) override { steps += std::string("take ") + holder + ";"; }
    void release() override { steps += "release;"; }
};

TEST(serialised_action, aScopeRunsThePendingWorkTakesUnderItsNameAndReleasesAtItsEnd) {
    {
        serialised_action_scope alone("nobody");
        EXPECT_FALSE(alone.held()) << "without an owner nothing is taken";
    }
    journal_owner first, second;
    serialised_action_install(&first);
    {
        serialised_action_scope s("speech");
        // Checked inside the scope, since the release entry appears when `s` is destroyed.
        EXPECT_TRUE(s.held());
        EXPECT_EQ(first.steps, "pending;take speech;");
    }
    EXPECT_EQ(first.steps, "pending;take speech;release;");

    // A newer owner replaces the first; the first one's leaving does not remove it.
    EXPECT_EQ(serialised_action_install(&second), &first);
    serialised_action_uninstall(&first);
    EXPECT_EQ(serialised_action_current(), &second);
    serialised_action_uninstall(&second);
    EXPECT_EQ(serialised_action_current(), nullptr);
}

} // namespace
