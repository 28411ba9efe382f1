#include "ui/controls/game/ui_model_control.h"
#include "ui/menus/credits_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(credits_lines, reservesExactlyAndCopiesLinesWithTheirTexts) {
    credits_lines c;
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.lines.capacity(), credits_lines::reserved);
    credits_line l{str_shared("Programming"), str_shared("someone"), 3};
    const int32_t before = l.left.entry()->count.load();
    ASSERT_TRUE(c.push(l));
    EXPECT_EQ(l.left.entry()->count.load(), before + 1) << "the copy holds its own reference";
    EXPECT_EQ(c.lines[0].right, l.right);
    EXPECT_EQ(c.lines[0].style, 3u);
    EXPECT_EQ(c.lines.capacity(), credits_lines::reserved);
}

TEST(ui_model_control, startsUnsetWithoutAModelAtThirtyDegrees) {
    ui_control owner;
    ui_model_control m(&owner);
    EXPECT_EQ(m.owner(), &owner);
    EXPECT_EQ(m.value(), -1);
    EXPECT_EQ(m.model, nullptr);
    EXPECT_FLOAT_EQ(m.fov, 30.0f);
    EXPECT_TRUE(m.entity.empty());
    m.set_value(4);
    EXPECT_EQ(m.value(), 4);
    m.turning = true;
    EXPECT_FALSE(m.shown_and_turning()) << "no model shown";
}

} // namespace
