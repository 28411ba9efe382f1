/*
 * Checks which visual is drawn for a model, by distance through select_lod and by a setting of 0
 * to 2 through select_ui_lod. lod_model supplies a root with one or two levels attached, and the
 * tests compare the returned pointer with the root or a level. For distance, a lod_pass carries
 * the camera, scale and two thresholds, and lod_measure reduces them to one number that falls as
 * the camera recedes. For the setting, the value is passed directly or taken from the console,
 * whose state outlives a test and so has to be put back.
 */
#include "core/console/console.h"
#include <gtest/gtest.h>

#include <string>

#include "urender/models/lod_select.h"
#include "urender/models/visual.h"

namespace lod_select_test_cases {

struct lod_model {
    lod_model(bool one_lod) {
        root = create_visual(visual_hierarchy);
        lod1 = create_visual(visual_hierarchy);
        lod2 = create_visual(visual_hierarchy);
        auto* h = static_cast<hierarchy_model*>(root.get());
        h->set_lod(0, lod1.get());
        // With one_lod the second slot is handed null before normalise_lods runs, and a setting of
        // 2 must still find lod1.
        h->set_lod(1, one_lod ? nullptr : lod2.get());
        h->normalise_lods(false);
        root->set_box(vec4f{-1, -1, -1, 0}, vec4f{1, 1, 1, 0}); // radius sqrt(3)
    }
    ref_ptr<visual> root, lod1, lod2;
};

TEST(lod_select, measureFallsWithTheSquaredDistance) {
    lod_model m(false);
    lod_pass pass;
    pass.first_threshold = 0.1f;
    pass.second_threshold = 0.01f;
    const float r = m.root->radius;
    const struct {
        // With r about 1.732 the measure is r over the squared distance: 0.433 at 2, 0.069 at 5,
        // 0.0102 at 13 and 0.0088 at 14. The picks change where it falls below 0.1 and 0.01.
        float distance;
        int pick; // 0 full, 1 first, 2 second
    } cases[] = {{0.0f, 0}, {2.0f, 0}, {5.0f, 1}, {13.0f, 1}, {14.0f, 2}, {100.0f, 2}};
    for (const auto& c : cases) {
        pass.camera = vec3f{c.distance, 0, 0};
        const visual* want = c.pick == 0 ? m.root.get() : c.pick == 1 ? m.lod1.get() : m.lod2.get();
        EXPECT_EQ(select_lod(*m.root, nullptr, pass), want) << c.distance;
    }
    pass.camera = vec3f{0, 0, 0};
    // With the camera at the centre the divisor is 0.00001, so the measure stays finite.
    EXPECT_FLOAT_EQ(lod_measure(*m.root, nullptr, pass), r / 0.00001f);
    // The world transform moves the centre; a third of the scale switches sooner.
    matrix w = matrix::identity();
    w.m[3][0] = 14.0f;
    EXPECT_EQ(select_lod(*m.root, &w, pass), m.lod2.get());
    pass.camera = vec3f{5.0f, 0, 0};
    pass.scale = 1.0f / 3.0f;
    EXPECT_NEAR(lod_measure(*m.root, nullptr, pass), r / 25.0f / 3.0f, 1e-6f);
    // A smaller size factor switches to the levels of detail sooner.
    pass.scale = 1.0f;
    // At distance 3 the measure is 0.192, above the first threshold; a size factor of 0.25 brings
    // it to 0.048, below it.
    pass.camera = vec3f{3.0f, 0, 0};
    EXPECT_EQ(select_lod(*m.root, nullptr, pass), m.root.get());
    m.root->size_factor = 0.25f;
    EXPECT_EQ(select_lod(*m.root, nullptr, pass), m.lod1.get());
}

TEST(lod_select, modelsWithoutLevelsAlwaysDrawInFull) {
    ref_ptr<visual> plain = create_visual(visual_hierarchy);
    plain->set_box(vec4f{0, 0, 0, 0}, vec4f{1, 1, 1, 0});
    lod_pass far;
    far.camera = vec3f{1000, 0, 0};
    // The measure is near 0.000001 here, far below the threshold, so only the lack of levels keeps
    // the model itself.
    far.first_threshold = 1.0f;
    EXPECT_EQ(select_lod(*plain, nullptr, far), plain.get());
    for (int ui = 0; ui <= 2; ++ui)
        EXPECT_EQ(select_ui_lod(*plain, ui), plain.get());
}

TEST(lod_select, uiSettingPicksTheSlot) {
    lod_model two(false), one(true);
    const struct {
        int ui;
        visual* two_pick;
        visual* one_pick;
    } cases[] = {
        {0, two.root.get(), one.root.get()},
        {1, two.lod1.get(), one.lod1.get()},
        {2, two.lod2.get(), one.lod1.get()}, // the only level of detail fills both slots
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_ui_lod(*two.root, c.ui), c.two_pick) << c.ui;
        EXPECT_EQ(select_ui_lod(*one.root, c.ui), c.one_pick) << c.ui;
    }
    // The console's "ui_lod" (1 by default) picks the same way; a value past its bounds is refused.
    EXPECT_EQ(select_ui_lod(*two.root), two.lod1.get());
    for (const auto& c : cases) {
        console::instance()->execute("%s", ("ui_lod " + std::to_string(c.ui)).c_str());
        EXPECT_EQ(select_ui_lod(*two.root), c.two_pick) << c.ui;
    }
    // The loop left the setting at 2, so lod2 shows that the refused value changed nothing.
    console::instance()->execute("ui_lod 3");
    EXPECT_EQ(select_ui_lod(*two.root), two.lod2.get()) << "3 is past the bounds";
    // The console is shared by the whole process, and the check of the default above relies on
    // finding 1.
    console::instance()->execute("ui_lod 1");
}

} // namespace lod_select_test_cases
