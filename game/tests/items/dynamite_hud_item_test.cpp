// The dynamite's first-person effects: the lighter and the fuse start once, sit at the item's
// transform when the model has no bone of theirs, follow the hand at most once per game-clock
// value, and stop with the throw.
#include "game/items/dynamite_hud_item.h"

#include "engine/shell/cengine.h"
#include "game/items/explosive_params.h"
#include "urender/particles/particle_effect.h"

#include <gtest/gtest.h>

namespace {

struct flame_effect final : particle_effect {
    explicit flame_effect(const char* n) : name_(n) {}
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return alive; }
    bool is_finished() const override { return !alive; }
    bool is_alive() const override { return alive; }
    void start(const matrix& at, const vec3f&, bool) override {
        alive = true;
        ++starts;
        placed = at;
    }
    void restart(const matrix& at) override { placed = at; }
    void stop(uint32_t) override {
        alive = false;
        ++stops;
    }
    void set_emitter(const matrix& at, const vec3f&, const vec3f&, bool) override {
        ++moves;
        placed = at;
    }
    float radius() const override { return 0.0f; }
    bool alive = false;
    int starts = 0, stops = 0, moves = 0;
    matrix placed = matrix::identity();
    str_shared name_;
};

matrix at_x(float x) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    return m;
}

TEST(dynamite_hud_item, effects_follow_the_hand_once_per_clock_value_and_stop_with_the_throw) {
    dynamite_hud_desc d;
    d.lighter.particles = str_shared("fx_lighter");
    d.lighter.bone = str_shared("no_such_bone");
    dynamite_hud_item h(nullptr);
    auto* flame = new flame_effect("fx_lighter");
    ref_ptr<particle_effect> hold(flame);
    // The effect of the description's name is kept, not made again.
    h.lighter.free.set_effect(hold);
    h.world_transform = at_x(1.0f);

    h.start_lighter(nullptr, 10);
    EXPECT_FALSE(h.lighter.lit) << "no description: nothing starts";
    h.start_lighter(&d, 10);
    ASSERT_TRUE(h.lighter.lit);
    EXPECT_EQ(h.lighter.bone, 0xFFFF) << "a bone the model lacks is none";
    EXPECT_EQ(flame->starts, 1);
    EXPECT_FLOAT_EQ(flame->placed.m[3][0], 1.0f) << "without the bone: the item's transform";
    h.start_lighter(&d, 11);
    EXPECT_EQ(flame->starts, 1) << "a lit lighter is not lit again";

    // Each step: the clock, where the hand is, whether the emitter moves.
    struct step {
        uint32_t clock;
        float x;
        bool moves;
    };
    const step steps[] = {{10, 2.0f, false}, {11, 2.0f, true}, {11, 3.0f, false}, {12, 3.0f, true}};
    int moves = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(s.clock);
        g_engine.timer.game_ms = s.clock;
        h.world_transform = at_x(s.x);
        h.update_matrices();
        if (s.moves) ++moves;
        EXPECT_EQ(flame->moves, moves);
        EXPECT_FLOAT_EQ(h.lighter.at.m[3][0], s.x) << "the transform is the hand's at every pose";
    }
    EXPECT_TRUE(h.lighter.told_move);

    h.start_burn(&d, 12);
    EXPECT_TRUE(h.burn.lit);
    EXPECT_EQ(h.burn.free.effect(), nullptr) << "the fuse names no particles: none";
    h.stop_all();
    EXPECT_FALSE(h.lighter.lit);
    EXPECT_FALSE(h.burn.lit);
    EXPECT_EQ(flame->stops, 1);
    g_engine.timer.game_ms = 13;
    h.world_transform = at_x(5.0f);
    h.update_matrices();
    EXPECT_EQ(flame->moves, moves) << "a stopped effect stays where it was";
}

} // namespace
