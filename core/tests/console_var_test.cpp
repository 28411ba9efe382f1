#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/tests/console_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A static initialiser of this file that runs before the declaration below: it must already see
// the default, while the console does not know the command yet.
extern console_var<float> t_cv_early;
const float t_cv_early_seen = t_cv_early.get();
const bool t_cv_early_registered = console::instance()->find("t_cv_early") != nullptr;

CONSOLE_VAR(float, t_cv_early, 2.5f, 0.5f, 5.0f, cmd_var_saved, "test: read before its declaration");
CONSOLE_VAR(int32_t, t_cv_int, 3, -4, 4, cmd_var, "test: a bounded integer");
CONSOLE_VAR(bool, t_cv_flag, true, cmd_var, "test: an on/off switch");

namespace {

// Runs one line and returns what the log got for it, the "^" echo left out.
std::vector<std::string> run(const std::string& line) {
    console_capture::recorder log;
    console::instance()->execute_line(line.c_str());
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.empty() || l[0] != '^') out.push_back(l);
    return out;
}

TEST(console_var, holdsItsDefaultBeforeItsCommandRegisters) {
    EXPECT_EQ(t_cv_early_seen, 2.5f);
    EXPECT_FALSE(t_cv_early_registered);
    EXPECT_NE(console::instance()->find("t_cv_early"), nullptr);
}

TEST(console_var, registersItsCommandWithNameBoundsFlagsAndDescription) {
    console* c = console::instance();
    cmd_float* f = c->find_float("t_cv_early");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flags, cmd_var_saved);
    EXPECT_EQ(f->min, 0.5f);
    EXPECT_EQ(f->max, 5.0f);
    EXPECT_STREQ(f->description(), "test: read before its declaration");
    EXPECT_STREQ(t_cv_early.name(), "t_cv_early");

    cmd_base* i = c->find_int("t_cv_int");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(c->find_float("t_cv_int"), nullptr);
    char info[cmd_text_size];
    i->info(info);
    EXPECT_STREQ(info, "integer value in range [-4,4]");
    EXPECT_STREQ(i->description(), "test: a bounded integer");

    cmd_base* b = c->find_int("t_cv_flag");
    ASSERT_NE(b, nullptr);
    b->info(info);
    EXPECT_STREQ(info, "'on/off' or '1/0'");
    EXPECT_EQ(b->flags, cmd_var);

    // Commands declared without one describe themselves as nothing.
    int32_t plain_value = 0;
    cmd_integer plain("t_cv_plain", &plain_value, 0, 1, cmd_var);
    EXPECT_STREQ(plain.description(), "");
}

// Each kind reads back what an accepted line set and keeps its value through a refused one; the
// value then returns to the default for the next test.
TEST(console_var, linesChangeTheValueTheModuleReads) {
    EXPECT_TRUE(run("t_cv_early 4.25").empty());
    EXPECT_EQ(t_cv_early.get(), 4.25f);
    const float as_float = t_cv_early; // the implicit read
    EXPECT_EQ(as_float, 4.25f);
    EXPECT_EQ(run("t_cv_early 6").size(), 2u); // the two syntax-error lines
    EXPECT_EQ(t_cv_early.get(), 4.25f);
    EXPECT_NE(console::instance()->save_text().find("t_cv_early 4.25\r\n"), std::string::npos);

    EXPECT_TRUE(run("t_cv_int -4").empty());
    EXPECT_EQ(t_cv_int.get(), -4);
    EXPECT_EQ(run("t_cv_int 5").size(), 2u);
    EXPECT_EQ(int32_t(t_cv_int), -4);

    EXPECT_TRUE(run("t_cv_flag OFF").empty()); // lower-cased by the console
    EXPECT_FALSE(t_cv_flag.get());
    EXPECT_EQ(run("t_cv_flag 2").size(), 2u);
    EXPECT_FALSE(t_cv_flag);
    EXPECT_EQ(console::instance()->value_of("t_cv_flag"), 0);

    EXPECT_TRUE(run("t_cv_early 2.5").empty());
    EXPECT_TRUE(run("t_cv_int 3").empty());
    EXPECT_TRUE(run("t_cv_flag on").empty());
    EXPECT_EQ(t_cv_early.default_value(), 2.5f);
    EXPECT_EQ(t_cv_int.default_value(), 3);
    EXPECT_TRUE(t_cv_flag.default_value());
}

TEST(console_var, valueOutlivesItsCommand) {
    constinit static console_var<float> scoped("t_cv_scoped", 1.0f, 0.0f, 2.0f, cmd_var, "test: scoped");
    {
        console_var_command<float> command(scoped);
        EXPECT_EQ(console::instance()->find("t_cv_scoped"), &command);
        EXPECT_TRUE(run("t_cv_scoped 1.5").empty());
    }
    EXPECT_EQ(console::instance()->find("t_cv_scoped"), nullptr);
    EXPECT_EQ(scoped.get(), 1.5f);
    EXPECT_EQ(run("t_cv_scoped 0.5"), std::vector<std::string>{"~ Unknown command: t_cv_scoped"});
    EXPECT_EQ(scoped.get(), 1.5f);
}

} // namespace
