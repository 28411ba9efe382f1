// The first-person effect's emitter: moved at most once per game-clock value, moved again once the
// model is made anew, never for a dead effect; a replaced effect is stopped.
#include "game/items/hud_emitter.h"
#include "urender/particles/particle_effect.h"

#include <gtest/gtest.h>

namespace {

struct counted_effect final : particle_effect {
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

TEST(hud_emitter, moves_once_per_clock_value) {
    // Each step: the clock, whether forget() runs first, whether the emitter moves.
    struct step {
        uint32_t clock;
        bool forget;
        bool moves;
    };
    const step steps[] = {
        {100, false, false}, // the start's own value
        {100, false, false}, {101, false, true},
        {101, false, false}, {101, true, true}, // a remade model moves at once
        {101, false, false}, {0, false, true},  // a clock that went back is still another value
        {0, false, false},
    };
    auto* e = new counted_effect();
    ref_ptr<particle_effect> hold(e);
    hud_emitter em;
    em.set_effect(hold);
    em.start(at_x(1.0f), 100);
    EXPECT_EQ(e->starts, 1);
    int expected = 0;
    float x = 1.0f;
    for (const step& s : steps) {
        if (s.forget) em.forget();
        x += 1.0f;
        EXPECT_EQ(em.follow(at_x(x), s.clock), s.moves) << "clock " << s.clock;
        if (s.moves) {
            ++expected;
            EXPECT_EQ(e->placed.m[3][0], x);
        }
        EXPECT_EQ(e->moves, expected);
        EXPECT_EQ(em.last_move(), s.clock);
    }
    EXPECT_EQ(em.moves(), uint32_t(expected));
}

TEST(hud_emitter, dead_or_missing_effect_and_replacement) {
    hud_emitter none;
    EXPECT_FALSE(none.follow(at_x(1.0f), 5));
    none.start(at_x(1.0f), 5); // nothing to start
    none.stop();

    auto* first = new counted_effect();
    ref_ptr<particle_effect> a(first);
    hud_emitter em;
    em.set_effect(a);
    // Never started: dead, nothing moves whatever the clock.
    EXPECT_FALSE(em.follow(at_x(2.0f), 7));
    em.start(at_x(2.0f), 7);
    em.stop();
    EXPECT_FALSE(em.follow(at_x(3.0f), 8));
    EXPECT_EQ(first->moves, 0);

    // A new effect replaces a started one: the old one stops, the new one has no last move.
    em.start(at_x(2.0f), 9);
    auto* second = new counted_effect();
    second->alive = true;
    em.set_effect(ref_ptr<particle_effect>(second));
    EXPECT_EQ(first->stops, 2);
    EXPECT_FALSE(em.has_moved());
    EXPECT_TRUE(em.follow(at_x(4.0f), 9));
    EXPECT_EQ(second->moves, 1);
    EXPECT_EQ(first->moves, 0);
}

} // namespace
