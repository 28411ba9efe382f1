// The weapon's first-person model: its fire and shell matrices through the posed model, where its
// sounds start, the attachment bones it hides and the muzzle effect it plays on itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "game/items/chud_item.h"
#include "game/items/weapon_hud_desc.h"
#include "game/object/param_reader.h"
#include "testing/archive_bytes.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "urender/particles/particle_effect.h"

namespace {

// A HUD model (bones placed in model space): a root, the body ahead and below the eye, the muzzle
// 0.5 ahead of the body, a shell-port locator to its right and a scope bone the attached scope
// replaces.
struct hud_gun_model : render_model {
    // Null until hud_gun attaches an instance; the model then owns it and frees it in its
    // destructor, so nothing else may delete it.
    skeleton_instance* s = nullptr;
    ~hud_gun_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// Translation sits in row 3 and the axes in rows 0 to 2, so a point is a row vector: p' = x*row0 +
// y*row1 + z*row2 + row3. The positions expected in the tests follow from this.
matrix moved(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// m is a plain alias for the model that hold keeps alive. Members are destroyed in reverse order,
// so the item and hold let go of the model before k, the skeleton its instance was built from, is
// released.
struct hud_gun {
    ref_ptr<skeleton> k{new skeleton};
    hud_gun_model* m = new hud_gun_model;
    ref_ptr<render_model> hold{m};
    weapon_hud_desc desc;
    weapon_hud_item item{nullptr};
    // The view: a quarter turn about the up axis at (10, 2, 0) (ahead is +x).
    matrix view = matrix::identity();

    explicit hud_gun(bool shell_bone = true) {
        // The order of these calls fixes the bone numbers the tests use: root 0, body 1, muzzle 2,
        // scope 3. The second argument is the parent's number, so the body is added before the
        // bones that hang on it.
        EXPECT_TRUE(k->add_bone(str_shared("root"), bone_none, matrix::identity()));
        EXPECT_TRUE(k->add_bone(str_shared("wpn_body"), 0, moved(0.1f, -0.2f, 0.3f)));
        EXPECT_TRUE(k->add_bone(str_shared("wpn_fire"), 1, moved(0.1f, -0.2f, 0.8f)));
        EXPECT_TRUE(k->add_bone(str_shared("wpn_scope"), 1, matrix::identity()));
        // The locator's offset is relative to its parent, unlike the bones' placement: body (0.1,
        // -0.2, 0.3) plus (0.05, 0, 0.1) puts the port at (0.15, -0.2, 0.4) in the model.
        EXPECT_TRUE(k->add_locator(str_shared("wpn_shell"), 1, moved(0.05f, 0.0f, 0.1f)));
        m->s = new skeleton_instance(k.get());
        desc.fire_bone_name = str_shared("wpn_fire");
        if (shell_bone) desc.shell_bone_name = str_shared("wpn_shell");
        desc.hud_bone_names[0] = str_shared("wpn_scope");
        desc.hud_bone_names[1] = str_shared("no_such_bone");
        desc.bind(m);
        item.model = hold;
        item.weapon_description = &desc;
        view.m[0][0] = 0.0f, view.m[0][2] = -1.0f;
        view.m[2][0] = 1.0f, view.m[2][2] = 0.0f;
        view.m[3][0] = 10.0f, view.m[3][1] = 2.0f;
    }
    ~hud_gun() { item.destroy_visual(); }
};

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void expect_near(vec3f a, vec3f b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(weapon_hud_item, theVisualSectionReadsBackWhatItWritesInBothForms) {
    hud_visual_params v;
    v.anim_time_in = str_shared("draw");
    v.anim_lighter_time_out_fast = str_shared("lighter_out_fast");
    v.disable_hud_anim = 1;
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                uint8_t(archive_stream::flag_unsized)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { v.save(w); });
        hud_visual_params back;
        param_reader r(test_support::archive_reader(bytes), "WEAPON");
        hud_visual_params::load(back, r);
        EXPECT_TRUE(r.ok()) << int(flags) << " " << (r.stopped_at() ? r.stopped_at() : "");
        EXPECT_STREQ(back.anim_time_in.c_str(), "draw");
        EXPECT_TRUE(back.anim_time.empty());
        EXPECT_STREQ(back.anim_lighter_time_out_fast.c_str(), "lighter_out_fast");
        EXPECT_EQ(back.disable_hud_anim, 1);
        EXPECT_EQ(back.hud_visual.get(), nullptr) << "no model named, none loaded";
    }
}

TEST(weapon_hud_item, theMatricesAreUnsetThenTheItemsTransformThenFollowTheBones) {
    hud_gun g;
    matrix out;
    EXPECT_FALSE(g.item.fire_matrix_valid(out)) << "nothing computed before the first update";
    EXPECT_EQ(g.desc.fire_bone, 2);
    EXPECT_NE(g.desc.shell_bone, 0xFFFF) << "a locator serves as the shell port";

    // The transform has to be in place before create_visual, which seeds both matrices from it:
    // until update_hud runs they sit at the view's origin (10, 2, 0), not at the bones.
    g.item.set_hud_transform(matrix::identity(), g.view);
    ASSERT_TRUE(g.item.create_visual());
    ASSERT_TRUE(g.item.fire_matrix_valid(out));
    expect_near(row(out, 3), {10.0f, 2.0f, 0.0f}, "the item's transform at first");
    expect_near(row(g.item.shell_matrix, 3), {10.0f, 2.0f, 0.0f}, "the shell matrix likewise");

    g.item.update_hud(matrix::identity(), g.view);
    // The muzzle at (0.1, -0.2, 0.8) in the view: 0.8 ahead (+x), 0.1 right (-z), 0.2 down.
    ASSERT_TRUE(g.item.fire_matrix_valid(out));
    expect_near(row(out, 3), {10.8f, 1.8f, -0.1f}, "the fire point");
    expect_near(row(out, 2), {1.0f, 0.0f, 0.0f}, "the fire direction is the view's");
    // The port at (0.15, -0.2, 0.4) in the model goes through the view as x = 10 + 0.4, y = 2 -
    // 0.2, z = -0.15.
    expect_near(row(g.item.shell_matrix, 3), {10.4f, 1.8f, -0.15f}, "the shell port");

    hud_fire_set set;
    g.item.fire_set(set);
    expect_near(set.point, {10.8f, 1.8f, -0.1f}, "the set's fire point");
    expect_near(set.direction, {1.0f, 0.0f, 0.0f}, "the set's direction");
    expect_near(set.side, {0.0f, 0.0f, -1.0f}, "the set's side axis");
    expect_near(set.shell_position, {10.4f, 1.8f, -0.15f}, "the set's shell position");
}

TEST(weapon_hud_item, aMissingPointGivesTheIdentityAndAnUnboundModelNone) {
    hud_gun g(false);
    g.item.set_hud_transform(matrix::identity(), g.view);
    ASSERT_TRUE(g.item.create_visual());
    g.item.update_hud(matrix::identity(), g.view);
    matrix shell;
    // Failure is told by the return value, but the output is written all the same. Checking row 0
    // as well as row 3 tells an identity from an all-zero matrix, whose row 3 would look the same
    // here.
    EXPECT_FALSE(g.item.calc_shell_matrix(shell));
    expect_near(row(shell, 3), {0.0f, 0.0f, 0.0f}, "no shell bone: identity");
    expect_near(row(shell, 0), {1.0f, 0.0f, 0.0f}, "no shell bone: identity");
    expect_near(row(g.item.shell_matrix, 3), {0.0f, 0.0f, 0.0f}, "the kept shell matrix too");

    weapon_hud_desc unbound;
    unbound.fire_bone_name = str_shared("wpn_fire");
    unbound.bind(nullptr);
    EXPECT_EQ(unbound.fire_bone, 0xFFFF) << "without a model nothing is found";
}

TEST(weapon_hud_item, eachKindOfSoundStartsWhereTheModelSays) {
    for (bool with_shell : {true, false}) {
        hud_gun g(with_shell);
        g.item.set_hud_transform(matrix::identity(), g.view);
        ASSERT_TRUE(g.item.create_visual());
        g.item.update_hud(matrix::identity(), g.view);
        // Kind 2 does not start at the shell port (10.4, 1.8, -0.15) but 1.3 below it and further
        // to the side. Without a shell bone it falls back to the root, which lies at the view's
        // origin.
        const struct {
            uint32_t kind;
            vec3f at;
        } cases[] = {
            {1, {10.8f, 1.8f, -0.1f}},                                              // the muzzle
            {2, with_shell ? vec3f{10.4f, 0.5f, -1.3f} : vec3f{10.0f, 2.0f, 0.0f}}, // fixed point, else root
            {0, {10.0f, 2.0f, 0.0f}},                                               // the root
        };
        for (const auto& c : cases) {
            // Starts at a place none of the cases expects, so a call that returns true without
            // writing fails.
            vec3f at{-1.0f, -1.0f, -1.0f};
            EXPECT_TRUE(g.item.sound_position(c.kind, at));
            expect_near(at, c.at, with_shell ? "with a shell bone" : "without one");
        }
    }
    weapon_hud_item bare(nullptr);
    vec3f untouched{7.0f, 7.0f, 7.0f};
    EXPECT_FALSE(bare.sound_position(0, untouched)) << "no model, no place";
    expect_near(untouched, {7.0f, 7.0f, 7.0f}, "left as it was");
}

TEST(weapon_hud_item, attachmentBonesHideOnceAndABoneChangesOnlyWhenItDiffers) {
    hud_gun g;
    ASSERT_TRUE(g.item.create_visual());
    skeleton_instance& k = *g.m->s;
    g.item.hide_attachment_bones();
    EXPECT_FALSE(k.bone_visible(3)) << "the scope bone";
    EXPECT_TRUE(k.bone_visible(1)) << "the body stays";
    g.item.hide_attachment_bones();
    EXPECT_FALSE(k.bone_visible(3)) << "hiding a hidden bone changes nothing";
    EXPECT_TRUE(k.bone_visible(2));
    g.item.set_bone_visible(3, true);
    EXPECT_TRUE(k.bone_visible(3));
    // 0xFFFF is what bind leaves for a bone it can't find, so it can reach this call; no real bone
    // may change because of it.
    g.item.set_bone_visible(0xFFFF, false);
    EXPECT_TRUE(k.bone_visible(0));
}

// Effects that write down what is done to them.
struct journal_effect : particle_effect {
    // The journal is borrowed and has to outlive the effect, because the destructor writes to it
    // too.
    journal_effect(const char* n, uint32_t life, std::vector<std::string>* j)
        : effect_name(n), own(life), journal(j) {}
    ~journal_effect() override { journal->push_back("gone " + std::string(effect_name.c_str())); }
    str_shared effect_name;
    uint32_t own;
    std::vector<std::string>* journal;
    // Set by start and cleared by stop alone: this effect never runs out by itself, so a one-shot
    // is still alive when it is asked for again.
    bool alive = false;
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return alive; }
    bool is_finished() const override { return !alive; }
    bool is_alive() const override { return alive; }
    void start(const matrix&, const vec3f&, bool local) override {
        alive = true;
        journal->push_back("start " + std::string(effect_name.c_str()) + (local ? " local" : ""));
    }
    void restart(const matrix&) override {
        journal->push_back("restart " + std::string(effect_name.c_str()));
    }
    void stop(uint32_t) override {
        alive = false;
        journal->push_back("stop " + std::string(effect_name.c_str()));
    }
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 0.1f; }
    uint32_t lifetime() const override { return own; }
};

struct effect_render : crender {
    std::vector<std::string>* journal = nullptr;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        const std::string n = name.c_str();
        // Returns before the journal is written: a failed creation leaves no entry, and the caller
        // gets a null effect.
        if (n == "missing") return {};
        journal->push_back("made " + n);
        // A lifetime of 0xFFFFFFFF marks a loop, the 100 of the other names a one-shot.
        return ref_ptr<particle_effect>(
            new journal_effect(name.c_str(), n == "flame_loop" ? 0xFFFFFFFFu : 100u, journal));
    }
};

TEST(weapon_hud_item, aLivingLoopRunsOnAnotherNameReplacesTheEffectAndAOneShotRestarts) {
    std::vector<std::string> journal;
    effect_render render;
    render.journal = &journal;
    // The global renderer is swapped for one on this stack and put back by the last line. The
    // checks in between are EXPECTs, because a failing ASSERT would return early and leave
    // g_render dangling.
    crender* saved = g_render;
    g_render = &render;
    {
        // The inner scope ends the gun while the journal and the renderer still exist, so the
        // entries its end writes can be checked afterwards.
        hud_gun g;
        // The steps build on one another: each starts with the effect the one before left. A
        // replacement is made before the old one is let go, hence made, gone, start; a name that
        // can't be made still drops the old effect.
        const struct {
            const char* name;
            std::vector<std::string> then;
        } steps[] = {
            {"", {}},
            {"flame_loop", {"made flame_loop", "start flame_loop local"}},
            {"flame_loop", {}},
            {"flame_once", {"made flame_once", "gone flame_loop", "start flame_once local"}},
            {"flame_once", {"restart flame_once"}},
            {"missing", {"gone flame_once"}},
        };
        for (const auto& s : steps) {
            journal.clear();
            g.item.start_muzzle_effect(str_shared(s.name));
            EXPECT_EQ(journal, s.then) << s.name;
        }
        journal.clear();
        g.item.start_muzzle_effect(str_shared("flame_once"));
        // Stopping keeps the effect, so no gone follows until the gun itself ends. The made before
        // it shows that the missing name had left the slot empty.
        g.item.stop_muzzle_effect();
        EXPECT_EQ(journal,
                  (std::vector<std::string>{"made flame_once", "start flame_once local", "stop flame_once"}));
        journal.clear();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"stop flame_once", "gone flame_once"})) << "the model's end";
    g_render = saved;
}

} // namespace

namespace {

// The turning overlay: an empty name starts nothing and answers 0; a sequence the model lacks
// starts no channel and is remembered as none, which stopping leaves alone.
TEST(weapon_hud_item, anOverlayTheModelLacksStartsNoChannelAndStoppingItIsHarmless) {
    hud_gun g;
    ASSERT_TRUE(g.item.create_visual());
    EXPECT_EQ(g.item.play_overlay(str_shared()), 0);
    EXPECT_EQ(g.item.play_overlay(str_shared("")), 0);
    EXPECT_EQ(g.item.overlay_channel, -1);
    // The two answers differ: 0 when no sequence was asked for, -1 when the model lacks it; either
    // way overlay_channel stays -1.
    EXPECT_EQ(g.item.play_overlay(str_shared("hturn_missing")), -1);
    EXPECT_EQ(g.item.overlay_channel, -1);
    g.item.stop_overlay();
    for (uint32_t i = 0; i < g.item.channels.size(); ++i)
        EXPECT_EQ(g.item.channels[i].blend, nullptr) << i;
}

} // namespace
