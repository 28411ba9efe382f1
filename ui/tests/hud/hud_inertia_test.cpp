// The first-person items' inertia: the inertial direction's steps, the turn value, and the HUD's
// placement of the registered items from them; a text refresh reaching the registered maps.
#include "core/math/matrix.h"
#include "core/memory/global_heap.h"
#include "game/devices/player_map_hud.h"
#include "game/items/chud_item.h"
#include "game/items/hud_inertia.h"
#include "game/items/item_classes.h"
#include "game/session/loading/loading_screen_settings.h"
#include "ui/hud/hud_manager.h"
#include "ui/tests/hud_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace inertia_test {

// A view at the position looking along the forward axis (rows right, up, forward, position).
matrix view_of(vec3f right, vec3f forward, vec3f position) {
    matrix m = matrix::identity();
    const vec3f up = cross(forward, right);
    const vec3f rows[4] = {right, up, forward, position};
    for (int r = 0; r < 4; ++r)
        m.m[r][0] = rows[r].x, m.m[r][1] = rows[r].y, m.m[r][2] = rows[r].z;
    return m;
}

TEST(hud_inertia, theArcsineTakesItsFourCoefficients) {
    EXPECT_FLOAT_EQ(hud_asin(0.0f), 0.0f);
    EXPECT_NEAR(hud_asin(1.0f), 0.892399f + 1.693204f - 3.853735f + 2.838933f, 1e-6f);
    EXPECT_NEAR(hud_asin(0.5f),
                0.5f * (0.892399f + 0.25f * (1.693204f + 0.25f * (-3.853735f + 0.25f * 2.838933f))), 1e-6f);
    EXPECT_FLOAT_EQ(hud_asin(-0.5f), -hud_asin(0.5f));
    // Near enough the arcsine for small turns.
    EXPECT_NEAR(hud_asin(0.1f), std::asin(0.1f), 0.02f);
}

TEST(hud_inertia, theDirectionFollowsTheViewAndShiftsTheItemsAgainstTheTurn) {
    const matrix v = view_of({1, 0, 0}, {0, 0, 1}, {2, 1, 3});
    hud_inertia_settings s;
    struct step_case {
        const char* name;
        int32_t mode;
        vec3f d;
        float dt;
        vec3f d_after;
        bool moved;
    };
    // At the base field of view k is 1: a step of speed 8 over the clamped 0.045 s moves 0.36 of
    // the way.
    const step_case cases[] = {
        {"a quarter turn", 1, {1, 0, 0}, 0.1f, {0.64f, 0, 0.36f}, true},
        {"tracked only", 0, {1, 0, 0}, 0.1f, {0.64f, 0, 0.36f}, false},
        {"off", 2, {1, 0, 0}, 0.1f, {1, 0, 0}, false},
        {"on the view already", 1, {0, 0, 1}, 0.1f, {0, 0, 1}, false},
        {"behind the view: only its part across counts", 1, {0.5f, 0, -1}, 0.02f, {0.42f, 0, 0.16f}, true},
        {"drifted ten units long", 1, {1, 0, 30}, 0.1f, {0, 0, 1}, true},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        s.mode = c.mode;
        vec3f d = c.d;
        matrix placed = v;
        hud_inertia_step(d, placed, s.speed, c.dt, s);
        EXPECT_NEAR(d.x, c.d_after.x, 1e-4f);
        EXPECT_NEAR(d.z, c.d_after.z, 1e-4f);
        const bool moved =
            std::fabs(placed.m[3][0] - 2.0f) > 1e-6f || std::fabs(placed.m[3][2] - 3.0f) > 1e-6f;
        if (std::string(c.name) == "drifted ten units long") continue; // E points back along the view
        EXPECT_EQ(moved, c.moved);
    }
    // A narrowed field of view slows the follow by its ratio to the power.
    s.mode = 1;
    s.fov = s.base_fov * 0.5f;
    vec3f d{1, 0, 0};
    matrix placed = v;
    hud_inertia_step(d, placed, s.speed, 0.1f, s);
    EXPECT_NEAR(d.z, 0.36f * std::pow(0.5f, 10.0f), 1e-6f);
    // Mode 1's shift: against the direction's change, by sick_hud's share.
    s.fov = s.base_fov;
    d = vec3f{1, 0, 0};
    placed = v;
    hud_inertia_step(d, placed, s.speed, 0.1f, s);
    // E = F - D = (-1, 0, 1): P1 = P - 0.15 E, shown = P1 + (P - P1) x 0.33.
    EXPECT_NEAR(placed.m[3][0], 2.0f + 0.15f * (1.0f - 0.33f), 1e-5f);
    EXPECT_NEAR(placed.m[3][2], 3.0f - 0.15f * (1.0f - 0.33f), 1e-5f);
}

TEST(hud_inertia, theTurnValueComesFromTheSidewaysTurnAndMove) {
    hud_inertia_settings s;
    const matrix v = view_of({1, 0, 0}, {0, 0, 1}, {0, 0, 0});
    // Turned from looking a little to the right: the turn value at 0.05 per radian and second.
    vec3f dir{0.1f, 0, 1}, pos{0, 0, 0};
    const float t = hud_turn_value(dir, pos, v, 0.5f, false, s);
    EXPECT_NEAR(t, hud_asin(0.1f) / 0.5f * 0.05f * 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ(dir.z, 1.0f) << "the last direction takes the view's";
    // A zero frame time divides by 1; a sideways move counts against the turn unless attached.
    dir = vec3f{0, 0, 1}, pos = vec3f{-0.2f, 0, 0};
    EXPECT_NEAR(hud_turn_value(dir, pos, v, 0.0f, false, s), -hud_asin(0.2f) * 0.05f * 0.4f, 1e-6f);
    dir = vec3f{0, 0, 1}, pos = vec3f{-0.2f, 0, 0};
    EXPECT_FLOAT_EQ(hud_turn_value(dir, pos, v, 0.0f, true, s), 0.0f);
    // Clamped to its limit.
    dir = vec3f{1, 0, 0}, pos = vec3f{0, 0, 0};
    EXPECT_FLOAT_EQ(hud_turn_value(dir, pos, v, 0.001f, false, s), 1.0f);
}

// A teleport of the view moves the last view with it: the next placement turns nothing, though the
// view jumped sideways and turned.
TEST(hud_inertia, aTeleportGivesNoTurn) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud_inertia_settings s;
    const matrix from = view_of({1, 0, 0}, {0, 0, 1}, {0, 1.6f, 0});
    const matrix to = view_of({0, 0, -1}, {1, 0, 0}, {5, 1.6f, 3});
    hud.last_dir = vec3f{0, 0, 1}, hud.last_pos = vec3f{0, 1.6f, 0};
    hud.on_view_teleport(from, to);
    hud.place_items(to, 0.02f, false, s);
    EXPECT_NEAR(hud.off_ang, 0.0f, 1e-6f);
    // The same jump without the teleport's word turns the items.
    hud.last_dir = vec3f{0, 0, 1}, hud.last_pos = vec3f{0, 1.6f, 0};
    hud.place_items(to, 0.02f, false, s);
    EXPECT_GT(std::fabs(hud.off_ang), 0.1f);
}

// An item whose entity is aimed or not as the test says.
struct aimed_item final : chud_item {
    aimed_item() : chud_item(nullptr) {}
    bool aim_query() const override { return aimed; }
    bool aimed = false;
};

// The item that plays a sequence for the others leads them, unless it keeps its own animation or
// is not listed; its aim speeds the inertia up, and it leads no more once it leaves the list.
TEST(hud_inertia, theLeadingItemsAimSpeedsTheInertiaUp) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud_description_section allowed;
    allowed.allow_inertion = true;
    aimed_item rifle, stray;
    rifle.description = &allowed;
    ASSERT_TRUE(hud.register_item(&rifle));
    const str_shared fire("shoot");
    hud.play_synced(&stray, fire, 1.0f, false);
    EXPECT_EQ(hud.anchor_item, nullptr) << "an item the HUD does not list leads nothing";
    rifle.own_animation = 1;
    hud.play_synced(&rifle, fire, 1.0f, false);
    EXPECT_EQ(hud.anchor_item, nullptr) << "an item with its own animation leads nothing";
    rifle.own_animation = 0;
    hud.play_synced(&rifle, fire, 1.0f, false);
    EXPECT_EQ(hud.anchor_item, &rifle);
    hud_inertia_settings s;
    const matrix turned = view_of({0, 0, -1}, {1, 0, 0}, {0, 1.6f, 0});
    float caught[2] = {};
    for (int aimed = 0; aimed < 2; ++aimed) {
        rifle.aimed = aimed != 0;
        hud.last_dir_inert = hud.last_dir = vec3f{0, 0, 1};
        hud.place_items(turned, 0.02f, false, s);
        caught[aimed] = hud.last_dir_inert.x;
    }
    EXPECT_GT(caught[1], caught[0] * 2.0f) << "the aimed speed follows the turn faster";
    hud.unregister_item(&rifle);
    EXPECT_EQ(hud.anchor_item, nullptr);
    rifle.description = nullptr;
}

// An item whose visual goes during a frame leads no more at once, and the HUD keeps it alive until
// its next prepare step, whoever else lets it go meanwhile.
TEST(hud_inertia, anItemReleasedDuringTheFrameIsHeldUntilTheNextPrepare) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    ref_ptr<chud_item> own(new aimed_item);
    chud_item* item = own.get();
    ASSERT_TRUE(hud.register_item(item));
    hud.play_synced(item, str_shared("idle"), 1.0f, false);
    ASSERT_EQ(hud.anchor_item, item);
    const int32_t before = item->ref_count();
    hud.unregister_item(item);
    hud.release_item_later(item);
    hud.release_item_later(nullptr);
    EXPECT_EQ(hud.anchor_item, nullptr);
    EXPECT_EQ(hud.items_held_for_release(), 1u);
    EXPECT_EQ(item->ref_count(), before + 1);
    hud.prepare();
    EXPECT_EQ(hud.items_held_for_release(), 0u);
    EXPECT_EQ(item->ref_count(), before);
}

// The game lets go of its manager before deleting it, so an item the manager holds the last
// reference to cannot find it from its destructor: the manager takes it off the list itself, and
// an item that outlives the manager is left unregistered.
TEST(hud_inertia, theManagersEndLetsGoOfTheItemsItHoldsBeforeTheList) {
    static int gone = 0;
    struct counted_item final : chud_item {
        counted_item() : chud_item(nullptr) {}
        ~counted_item() override { ++gone; }
    };
    gone = 0;
    ref_ptr<chud_item> kept(new counted_item);
    {
        hud_manager hud;
        chud_item* held = new counted_item;
        ASSERT_TRUE(hud.register_item(held));
        held->registered = 1;
        ASSERT_TRUE(hud.register_item(kept.get()));
        kept->registered = 1;
        hud.release_item_later(held); // the manager's reference is now the only one
        EXPECT_EQ(hud.hud_items.count(), 2u);
    }
    EXPECT_EQ(gone, 1) << "the released item died with the manager";
    EXPECT_EQ(kept->registered, 0) << "the item that outlives the manager is no longer listed";
}

// The development messages of refused attachments.
struct message_catcher final : debug_msg_receiver {
    std::string text;
    void on_debug_msg(const char* t) override { text += std::string(t) + "\n"; }
};

// An attachment of no object, or to no point, is refused with its message and makes no entry; a
// point no registered item's model has is not found.
TEST(hud_inertia, refusedAttachmentsSaySoAndKeepNoEntry) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    message_catcher messages;
    debug_msg_receiver* was = debug_msg_install(&messages);
    EXPECT_FALSE(hud.attach_object(weak_ref(), str_shared("wpn_fire"), matrix_43T::identity()));
    EXPECT_FALSE(hud.detach_object(weak_ref()));
    matrix out;
    EXPECT_FALSE(hud.locator_xform(out, str_shared("wpn_fire"), matrix::identity()));
    debug_msg_install(was);
    EXPECT_TRUE(hud.attached_objects.empty());
    EXPECT_EQ(messages.text, "!object [] is empty or is parented to another object []\n"
                             "cannot find attachement locator [wpn_fire] for [hud]\n");
}

TEST(hud_inertia, theHudPlacesItsItemsBehindATurnWhileEveryItemAllowsIt) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud_description_section allowed, fixed;
    allowed.allow_inertion = true;
    fixed.allow_inertion = false;
    chud_item rifle(nullptr), hands(nullptr);
    rifle.description = &allowed;
    hands.description = &allowed;
    hud.last_dir_inert = vec3f{5, 5, 5};
    ASSERT_TRUE(hud.register_item(&rifle));
    EXPECT_FLOAT_EQ(hud.last_dir_inert.x, 0.0f) << "the first item starts the inertia from the view";
    ASSERT_TRUE(hud.register_item(&hands));
    hud_inertia_settings s;
    // A quarter turn to the right at once: the items are placed behind the view, off its axis.
    hud.last_dir_inert = hud.last_dir = vec3f{0, 0, 1};
    const matrix turned = view_of({0, 0, -1}, {1, 0, 0}, {0, 1.6f, 0});
    matrix placed = hud.place_items(turned, 0.02f, false, s);
    EXPECT_GT(std::fabs(placed.m[3][2]), 0.01f);
    EXPECT_GT(std::fabs(hud.off_ang), 0.0f);
    // Frames on at the same heading: the direction catches up and the items come back to the view.
    for (int i = 0; i < 200; ++i)
        placed = hud.place_items(turned, 0.02f, false, s);
    EXPECT_NEAR(placed.m[3][2], 0.0f, 1e-3f);
    EXPECT_NEAR(hud.off_ang, 0.0f, 1e-6f);
    // One item that keeps to the view keeps them all there; a paused engine keeps its turn value.
    hands.description = &fixed;
    hud.last_dir_inert = vec3f{0, 0, 1};
    hud.off_ang = 0.25f;
    placed = hud.place_items(turned, 0.02f, true, s);
    EXPECT_FLOAT_EQ(placed.m[3][2], 0.0f);
    EXPECT_FLOAT_EQ(hud.last_dir_inert.z, 1.0f);
    EXPECT_FLOAT_EQ(hud.off_ang, 0.25f);
    hud.unregister_item(&hands);
    hud.unregister_item(&rifle);
    rifle.description = hands.description = nullptr;
}

// Looks keys up in the language of the moment; one line per text.
struct language_layouter final : map_text_layouter {
    const char* suffix = "_us";
    str_shared resolve(const str_shared& key) override {
        return str_shared((std::string(key.c_str()) + suffix).c_str());
    }
    void lay_out(const str_shared& text, float, uint32_t, u_vector<ui_text_run>& out) override {
        ui_text_run r;
        r.text = text;
        out.push_back(r);
    }
};

TEST(hud_inertia, aTextRefreshMakesTheRegisteredMapsLookTheirTextsUpInTheNewLanguage) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    player_map_hud shown(nullptr), away(nullptr);
    chud_item rifle(nullptr);
    u_vector<player_map::map_text> from;
    from.push_back(player_map::map_text{str_shared("task"), 2, 1});
    language_layouter lay;
    for (player_map_hud* m : {&shown, &away}) {
        m->copy_texts(from);
        ASSERT_TRUE(m->layout_texts(lay));
    }
    ASSERT_TRUE(hud.register_item(&rifle));
    ASSERT_TRUE(hud.register_item(&shown));
    lay.suffix = "_ru";
    hud.refresh_texts();
    const struct {
        player_map_hud* map;
        bool laid_out_again;
        const char* text;
    } cases[] = {{&shown, true, "task_ru"}, {&away, false, "task_us"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.map->layout_texts(lay), c.laid_out_again);
        EXPECT_STREQ(c.map->texts[0].text.c_str(), c.text);
    }
    hud.unregister_item(&shown);
    hud.unregister_item(&rifle);
}

} // namespace inertia_test
