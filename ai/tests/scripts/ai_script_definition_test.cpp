/*
 * Checks that script definitions give back the string references their commands hold, that
 * definitions are built on demand per kind, and that new brains report their kind. Leaks show up
 * by comparing a pooled string's reference count with a baseline taken beforehand. The exit-time
 * case does this in a child process, whose exit code carries the result.
 */
#include "ai/monsters/monster_brains.h"
#include "ai/scripts/ai_script_definition.h"
#include "ai/tasks/human/human_brain_unit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Emptying a definition (what its exit-time destructor does) releases every argument and the name.
TEST(ai_script_definition, emptiesItsCommandsAndReleasesItsName) {
    str_shared arg("ai_script_definition argument");
    const int32_t base = arg.entry()->count.load();
    {
        ai_script_definition d(7, "ai_script_definition name");
        vs_value args[4];
        args[0].set_string(arg);
        args[3].set_named_id(3, 1, arg);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(d.add_command(uint32_t(i), args), nullptr);
        // Two local values hold the string, and three commands with two references each add 6.
        EXPECT_EQ(arg.entry()->count.load(), base + 2 + 6);
        d.clear();
        EXPECT_EQ(d.commands.size(), 0u);
        EXPECT_EQ(d.commands.capacity(), 0u);
        EXPECT_TRUE(d.name.is_null());
        EXPECT_EQ(arg.entry()->count.load(), base + 2) << "only the local arguments hold it";
        // A cleared definition must accept commands again; this one leaves two references for the
        // destructor to release.
        ASSERT_NE(d.add_command(9, args), nullptr);
    }
    EXPECT_EQ(arg.entry()->count.load(), base) << "the destructor empties what was added after";
}

TEST(ai_script_definition, eachKindIsBuiltOnceOnFirstUse) {
    ai_script_definition* idle = ai_script_definition_of(ai_script_idle);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle, ai_script_definition_of(ai_script_idle));
    EXPECT_STREQ(idle->name.c_str(), "idle");
    EXPECT_NE(ai_script_definition_of(ai_script_patrol), idle);
    // The count enumerator is one past the valid kinds and yields null.
    EXPECT_EQ(ai_script_definition_of(ai_script_kind_count), nullptr);
}

TEST(ai_brain_unit, brainsAreBuiltWithTheirKindAndIdleTasks) {
    human_brain_unit h;
    darkchild_brain d;
    monster_brain_unit m(brain_kind::grizly);
    EXPECT_EQ(h.kind(), brain_kind::human);
    EXPECT_EQ(d.kind(), brain_kind::darkchild);
    EXPECT_EQ(d.interest_task.script(), nullptr);
    EXPECT_STREQ(brain_kind_name(m.kind()), "grizly");
    EXPECT_STREQ(brain_kind_name(brain_kind::darkchild), "darkchild");
}

// The definitions are function-local statics that empty themselves at exit. A handler registered
// before the first use runs after their destructors and checks that the argument's references
// came back (the string pools live to the end of the process).
const str_shared* g_exit_argument = nullptr;
int32_t g_exit_count = 0;
// Runs during exit, so it ends with _Exit, which replaces the pending status without re-entering
// exit.
void check_after_exit() {
    std::_Exit(g_exit_argument->entry()->count.load() == g_exit_count ? 0 : 3);
}

TEST(ai_script_definition_exit, theDefinitionsEmptyThemselvesAtExit) {
    // Threadsafe style re-executes the binary for the child, so patrol's first use there comes
    // after the atexit call, even if an earlier test built it here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit does not destroy locals, hence the explicit args[1].reset(); afterwards just the
    // command's reference remains above the baseline. Code 0 can come only from the handler: 2
    // means it never ended the process.
    EXPECT_EXIT(
        {
            std::atexit(&check_after_exit);
            static const str_shared* argument = new str_shared("ai_script_definition exit argument");
            g_exit_argument = argument;
            g_exit_count = argument->entry()->count.load();
            vs_value args[4];
            args[1].set_string(*argument);
            if (!ai_script_definition_of(ai_script_patrol)->add_command(4, args)) std::_Exit(4);
            args[1].reset();
            if (argument->entry()->count.load() != g_exit_count + 1) std::_Exit(5);
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
