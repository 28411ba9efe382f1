// The shop's price tags: which entries draw, where their text goes, the removal of flagged entries
// and the bullet exchange window's replacing of its own entries.
#include "core/math/matrix.h"
#include "core/refs/ref_counted.h"
#include "ui/shop/weapon_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers every call the windows can make with nothing: the clock stands at 0 and the other hooks
// are empty. player_money returns false and leaves its output unwritten, so no test here depends
// on an amount.
struct tag_world final : weapon_dialog_world {
    uint32_t clock_ms() override { return 0; }
    bool player_money(uint32_t&) override { return false; }
    void start_track(const str_shared&) override {}
    void stop_track(const str_shared&) override {}
    void show_hints(bool) override {}
    void take_input(bool) override {}
    void fire_level_event(uint32_t) override {}
};

struct tag_model_object : ref_object {};

weak_ref tag_ref_of(ref_object& o) {
    weak_ref r;
    r.set_object(&o);
    return r;
}

// Models with the point sit at their own x; the others have none.
struct tag_canvas final : price_tag_canvas {
    // Models are matched by address, and their place in this list decides where their point is:
    // index i gives x = i + 1. With {a, b}, a's point is at x = 1 and b's at x = 2.
    std::vector<const void*> with_point;
    std::vector<std::string> printed;
    std::vector<matrix> transforms;
    std::vector<std::string> calls;
    // The request is logged before the search, so a model without a point still leaves a "locator"
    // line with no "print" after it. The matrix is written only when true is returned, and a null
    // name is logged as an empty one.
    bool locator_world(const weak_ref& model, const str_shared& name, matrix& out) override {
        calls.push_back(std::string("locator ") + (name.c_str() ? name.c_str() : ""));
        for (size_t i = 0; i < with_point.size(); ++i)
            if (with_point[i] == model.get<ref_object>()) {
                // Translation sits in row 3, the row-vector layout that the transform test's apply
                // relies on too.
                out = matrix::identity();
                out.m[3][0] = float(i + 1);
                return true;
            }
        return false;
    }
    // The caption's own text comes back with no lookup, so the strings expected in printed are
    // exactly those given to make_tag.
    str_shared resolve(text_ref& caption) override { return caption.text; }
    void print(const char* text, const matrix& t) override {
        printed.push_back(text);
        transforms.push_back(t);
        calls.push_back("print");
    }
    void reset_text_transform() override { calls.push_back("reset"); }
};

tag_model make_tag(const char* caption, const weak_ref& model, bool visible, bool remove = false) {
    tag_model t;
    t.caption = text_ref(str_shared(caption));
    t.model = model;
    t.visible = visible ? 1 : 0;
    t.remove = remove ? 1 : 0;
    return t;
}

// The window takes world by reference, so world is declared first and outlives it. The ref_ptr
// members keep the three models alive while the tags refer to them weakly.
struct price_tags_fixture : ::testing::Test {
    tag_world world;
    trade_deal_window window{world};
    tag_canvas canvas;
    ref_ptr<tag_model_object> a{new tag_model_object}, b{new tag_model_object},
        no_point{new tag_model_object};
    // No settings are loaded in these tests, so the locator name is put in by hand; it is the name
    // the canvas logs.
    void SetUp() override {
        window.text_locator = str_shared("text_locator");
        canvas.with_point = {a.get(), b.get()};
    }
    // Only printed is cleared. The calls and transforms of earlier draws stay, so a test that
    // compares those in full draws once.
    std::vector<std::string> drawn() {
        canvas.printed.clear();
        window.draw_price_tags(canvas, matrix::identity(), matrix::identity());
        return canvas.printed;
    }
};

// Five entries lead to three locator requests: the hidden and the unlinked one are turned away
// before the canvas is asked, and "pointless" is turned away by its answer.
TEST_F(price_tags_fixture, onlyVisibleEntriesWithAModelAndItsPointDrawAndTheTransformIsResetAfterThem) {
    window.add_tag_model(make_tag("10", tag_ref_of(*a), true));
    window.add_tag_model(make_tag("hidden", tag_ref_of(*b), false));
    window.add_tag_model(make_tag("unlinked", weak_ref(), true));
    window.add_tag_model(make_tag("pointless", tag_ref_of(*no_point), true));
    window.add_tag_model(make_tag("20", tag_ref_of(*b), true));
    EXPECT_EQ(drawn(), (std::vector<std::string>{"10", "20"}));
    // The model without the point is asked and skipped; the reset comes once, after the last.
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"locator text_locator", "print", "locator text_locator",
                                                      "locator text_locator", "print", "reset"}));
    // The hidden entry is still held: it is copied, not drawn.
    EXPECT_EQ(window.tag_model_count(), 5u);
}

TEST_F(price_tags_fixture, anEmptyListDrawsNothingAndStillResetsTheTextTransform) {
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"reset"}));
}

TEST_F(price_tags_fixture, theTextSpaceMapsOntoThePointsPlaneCentredAndMirroredThroughTheCamera) {
    window.add_tag_model(make_tag("10", tag_ref_of(*b), true)); // b's point stands at x = 2
    matrix view = matrix::identity(), projection = matrix::identity();
    // The view shifts z by 5 and the projection doubles x, so each leaves its own trace in the
    // result: z comes out as 5, and x as 5 at the text's origin and 3 at its far corner.
    view.m[3][2] = 5.0f;
    projection.m[0][0] = 2.0f;
    canvas.printed.clear();
    window.draw_price_tags(canvas, view, projection);
    ASSERT_EQ(canvas.transforms.size(), 1u);
    // The text origin lands half a unit into the plane; 1024 text units span one unit back.
    const matrix& f = canvas.transforms[0];
    // A row vector (x, y, 0, 1) times the matrix, one column at a time. The text is flat, so row 2
    // has no share in it.
    auto apply = [&](float x, float y, int c) { return x * f.m[0][c] + y * f.m[1][c] + f.m[3][c]; };
    EXPECT_FLOAT_EQ(apply(0, 0, 0), (2.0f + 0.5f) * 2.0f);
    EXPECT_FLOAT_EQ(apply(0, 0, 1), 0.5f);
    EXPECT_FLOAT_EQ(apply(0, 0, 2), 5.0f);
    EXPECT_FLOAT_EQ(apply(1024, 768, 0), (2.0f - 0.5f) * 2.0f);
    EXPECT_FLOAT_EQ(apply(1024, 768, 1), -0.5f);
}

// The rows cover a run of flagged entries in the middle, one at the end, a run at the start, none
// and all. In the first, entries 1, 2 and 4 go and "0", "3" remain. Each entry is visible and has
// a's point, so one wrongly kept would be printed.
TEST_F(price_tags_fixture, flaggedEntriesGoTogetherAndTheOthersKeepTheirOrder) {
    struct row {
        std::vector<bool> remove;
        std::vector<std::string> left;
    };
    const row rows[] = {
        {{false, true, true, false, true}, {"0", "3"}},
        {{true, true, false}, {"2"}},
        {{false, false}, {"0", "1"}},
        {{true, true}, {}},
    };
    for (const row& r : rows) {
        window.open(nullptr, nullptr); // opening empties the list
        for (size_t i = 0; i < r.remove.size(); ++i)
            window.add_tag_model(make_tag(std::to_string(i).c_str(), tag_ref_of(*a), true, r.remove[i]));
        window.remove_flagged_tag_models();
        EXPECT_EQ(drawn(), r.left);
    }
}

// Adding through this window never lengthens the list. "new" meets an empty list and is dropped.
// "40" takes the place of both a1 and a2, "50" finds b only hidden, and "60" is itself hidden, so
// three entries remain and "40" is printed twice.
TEST(bullet_exchange_tags, aVisibleRecordReplacesTheVisibleEntriesOfItsModelAndOneMatchingNoneIsDropped) {
    tag_world world;
    bullet_exchange_window window{world};
    window.text_locator = str_shared("text_locator");
    ref_ptr<tag_model_object> a{new tag_model_object}, b{new tag_model_object};
    tag_canvas canvas;
    canvas.with_point = {a.get(), b.get()};
    window.add_tag_model(make_tag("new", tag_ref_of(*a), true));
    EXPECT_EQ(window.tag_model_count(), 0u);
    // Entries the window holds already: a's shown twice, b's hidden.
    window.weapon_dialog::add_tag_model(make_tag("a1", tag_ref_of(*a), true));
    // The qualified name calls the base's version, which appends. The window's own add_tag_model
    // would drop these entries, as it did "new".
    window.weapon_dialog::add_tag_model(make_tag("b", tag_ref_of(*b), false));
    window.weapon_dialog::add_tag_model(make_tag("a2", tag_ref_of(*a), true));
    window.add_tag_model(make_tag("40", tag_ref_of(*a), true));
    window.add_tag_model(make_tag("50", tag_ref_of(*b), true));
    window.add_tag_model(make_tag("60", tag_ref_of(*a), false));
    EXPECT_EQ(window.tag_model_count(), 3u);
    window.draw_price_tags(canvas, matrix::identity(), matrix::identity());
    EXPECT_EQ(canvas.printed, (std::vector<std::string>{"40", "40"}));
}

} // namespace
