// The multi-particle effect's script slots: capacity from the model and holder, reuse by
// description, recycling of the oldest, soft and hard stops, emitters that follow the entity.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "engine/shell/visual_record.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "urender/particles/particle_effect.h"
#include "testing/debug_msg_hook.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Particle systems that write down what is done to them.
struct recording_particles : particle_effect {
    // The journal belongs to the renderer and is shared by the systems it makes, so the order of
    // calls between different systems can be checked.
    recording_particles(const str_shared& n, std::vector<std::string>* j) : effect_name(n), journal(j) {}
    str_shared effect_name;
    std::vector<std::string>* journal;
    // The test ends a system by clearing this. stop() leaves it alone, so a stopped system plays
    // on until the test says otherwise, which is what a soft stop has to wait for.
    bool alive = true;
    matrix emitter = matrix::identity();
    int emitter_moves = 0;
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return alive; }
    bool is_finished() const override { return !alive; }
    bool is_alive() const override { return alive; }
    void start(const matrix& at, const vec3f&, bool local) override {
        emitter = at;
        journal->push_back("start " + std::string(effect_name.c_str()) + (local ? " local" : ""));
    }
    void restart(const matrix&) override {}
    void stop(uint32_t flag) override {
        journal->push_back("stop " + std::string(effect_name.c_str()) + (flag ? " soft" : ""));
    }
    void set_emitter(const matrix& at, const vec3f&, const vec3f&, bool) override {
        emitter = at;
        ++emitter_moves;
    }
    float radius() const override { return 2.5f; }
    // A model of its own for each system, so that a drawn entry can be traced back to its system
    // by pointer.
    ref_ptr<render_model> shown{new render_model};
    render_resource* drawn() const override { return shown.get(); }
};

struct particle_render : crender {
    std::vector<std::string> journal;
    // Plain pointers in order of creation; they keep nothing alive, so an entry is good just while
    // a slot or the effect still holds the system.
    std::vector<recording_particles*> made;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        // This name stands for an effect that cannot be created.
        if (std::string(name.c_str()) == "none") return {};
        auto* p = new recording_particles(name, &journal);
        made.push_back(p);
        return ref_ptr<particle_effect>(p);
    }
};

// The debug hook is a plain function without context, so its lines are gathered in a global,
// cleared in SetUp.
std::vector<std::string> debug_lines;
void note_debug(const char* text) {
    debug_lines.push_back(text);
}

struct effect_multi : game_test::factory_fixture {
    particle_render render;
    crender* saved = nullptr;
    entity_ptr entity;
    uobject_effect_multi* fx = nullptr;
    void SetUp() override {
        factory_fixture::SetUp();
        saved = g_render;
        // Put in place before the entity is made and taken away after it is gone, because the
        // systems the entity holds write to this renderer's journal.
        g_render = &render;
        debug_lines.clear();
        debug_msg_set_hook(&note_debug);
        entity.reset(create_entity(make_clsid("EFFECTM"), static_data_key_none));
        fx = uobject_cast<uobject_effect_multi>(entity.get());
        ASSERT_NE(fx, nullptr);
    }
    void TearDown() override {
        debug_msg_set_hook(nullptr);
        entity.reset();
        g_render = saved;
        factory_fixture::TearDown();
    }
    // An effect tells requests apart by address, not by name (a slot's key is the pointer). A test
    // therefore has to keep its requests in named variables for as long as their slots are in use.
    static particles_request request(const char* name, uint32_t flags = 0) {
        particles_request r;
        r.name = str_shared(name);
        r.flags = flags;
        return r;
    }
    // Both a model and an effects holder: one script slot.
    void hold_model_and_holder() {
        fx->model = ref_ptr<render_model>(new render_model);
        // Created but not started, so it adds no line to the journal.
        fx->particles_visual = render.create_particles(str_shared("own"));
    }
};

TEST_F(effect_multi, withModelAndHolderASecondDescriptionTakesTheOnlySlot) {
    hold_model_and_holder();
    const particles_request a = request("sparks"), b = request("smoke");
    fx->vs_play_particles(a, nullptr);
    ASSERT_EQ(fx->count, 1u);
    // This bit asks for updates while a script slot is in use; it is clear again once the last
    // slot is freed.
    EXPECT_NE(fx->update_mask(0) & 0x2u, 0u);
    fx->vs_play_particles(b, nullptr);
    EXPECT_EQ(fx->count, 1u);
    EXPECT_EQ(fx->slots[0].key, &b);
    // The old system is stopped before the new one starts, and without " soft": the slot is needed
    // at once.
    EXPECT_EQ(render.journal, (std::vector<std::string>{"start sparks", "stop sparks", "start smoke"}));
    ASSERT_EQ(debug_lines.size(), 1u);
    EXPECT_NE(debug_lines[0].find("is overridden [sparks]"), std::string::npos) << debug_lines[0];
}

TEST_F(effect_multi, theSameDescriptionReusesItsSlotAndAFourthRecyclesTheOldest) {
    const particles_request a = request("a"), b = request("b"), c = request("c"), d = request("d");
    fx->vs_play_particles(a, nullptr);
    // The same address again finds its slot, so the count stays 1 where a second request would
    // take another.
    fx->vs_play_particles(a, nullptr);
    EXPECT_EQ(fx->count, 1u) << "one slot per description";
    fx->vs_play_particles(b, nullptr);
    fx->vs_play_particles(c, nullptr);
    ASSERT_EQ(fx->count, 3u) << "no model and no holder: three slots";
    // With three slots full, a is stopped, the other two move up and d goes last: a b c becomes b
    // c d. The order of the slots is thus their age, and the front one is the next to go.
    fx->vs_play_particles(d, nullptr);
    ASSERT_EQ(fx->count, 3u);
    EXPECT_EQ(fx->slots[0].key, &b);
    EXPECT_EQ(fx->slots[1].key, &c);
    EXPECT_EQ(fx->slots[2].key, &d) << "the oldest moved to the end";
    // The last line is the start of d, so the one before it is the stop that made room.
    EXPECT_EQ(render.journal[render.journal.size() - 2], "stop a");
}

TEST_F(effect_multi, stopsHardSoftAndWithoutSlot) {
    const particles_request hard = request("hard"), soft = request("soft", particles_request::stop_soft);
    fx->vs_play_particles(hard, nullptr);
    fx->vs_play_particles(soft, nullptr);
    fx->vs_stop_particles(hard);
    EXPECT_EQ(fx->count, 1u) << "a hard stop frees the slot at once";
    fx->vs_stop_particles(soft);
    ASSERT_EQ(fx->count, 1u) << "a soft stop waits for the particles to end";
    matrix m = matrix::identity();
    // Freeing is left to update(): the first call finds the system alive and keeps the slot, the
    // second finds it ended and lets go.
    fx->update(0, m);
    EXPECT_EQ(fx->count, 1u);
    render.made.back()->alive = false;
    fx->update(0, m);
    EXPECT_EQ(fx->count, 0u);
    EXPECT_EQ(fx->update_mask(0) & 0x2u, 0u);

    // No slot for it: the effect's own particles are stopped.
    fx->particles_visual = render.create_particles(str_shared("own"));
    const particles_request stranger = request("stranger");
    // This request was not played, so the stop falls through to the effect's own particles, which
    // are stopped and released.
    fx->vs_stop_particles(stranger);
    EXPECT_EQ(render.journal.back(), "stop own");
    EXPECT_EQ(fx->particles_visual.get(), nullptr);
}

TEST_F(effect_multi, aSystemThatDoesNotStartKeepsNoSlot) {
    const particles_request r = request("none");
    // No system comes back for this name; a slot taken before that was known would stay behind
    // empty.
    fx->vs_play_particles(r, nullptr);
    EXPECT_EQ(fx->count, 0u);
}

TEST_F(effect_multi, placingMovesOnlyWorldSpaceEmitters) {
    const particles_request world = request("world"),
                            local = request("local", particles_request::local_space),
                            pos = request("pos", particles_request::position_only);
    fx->vs_play_particles(world, nullptr);
    fx->vs_play_particles(local, nullptr);
    fx->vs_play_particles(pos, nullptr);
    ASSERT_EQ(render.made.size(), 3u);
    matrix m = matrix::identity();
    // A quarter turn about y, then a move.
    m.m[0][0] = 0.0f;
    m.m[0][2] = -1.0f;
    m.m[2][0] = 1.0f;
    m.m[2][2] = 0.0f;
    m.m[3][0] = 5.0f;
    m.m[3][1] = 1.0f;
    m.m[3][2] = -2.0f;
    // Placing is what carries the emitters along. The checks compare with fx->world, the matrix
    // the entity ends up with, not with the one passed in.
    fx->set_transform(m, 0);
    const recording_particles& w = *render.made[0];
    const recording_particles& l = *render.made[1];
    const recording_particles& p = *render.made[2];
    EXPECT_EQ(w.emitter_moves, 1);
    EXPECT_FLOAT_EQ(w.emitter.m[0][2], fx->world.m[0][2]);
    EXPECT_FLOAT_EQ(w.emitter.m[3][0], fx->world.m[3][0]);
    EXPECT_EQ(l.emitter_moves, 0) << "local space moves with the entity anyway";
    // A position-only system is moved too, but gets the translation without the turn, so its upper
    // three rows stay the identity.
    EXPECT_EQ(p.emitter_moves, 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(p.emitter.m[r][c], r == c ? 1.0f : 0.0f) << r << c;
    EXPECT_FLOAT_EQ(p.emitter.m[3][0], fx->world.m[3][0]);
    EXPECT_FLOAT_EQ(fx->get_radius(), 2.5f) << "the slots' systems count";
}

TEST_F(effect_multi, slotsAreDrawnInTheirSpaces) {
    const particles_request world = request("world"),
                            local = request("local", particles_request::local_space),
                            pos = request("pos",
                                          particles_request::local_space | particles_request::position_only);
    fx->vs_play_particles(world, nullptr);
    fx->vs_play_particles(local, nullptr);
    fx->vs_play_particles(pos, nullptr);
    ASSERT_EQ(render.made.size(), 3u);
    matrix m = matrix::identity();
    m.m[0][0] = 0.0f;
    m.m[0][1] = 1.0f;
    m.m[1][0] = -1.0f;
    m.m[1][1] = 0.0f;
    m.m[3][0] = 3.0f;
    fx->set_transform(m, 0);
    // Drawing follows placing and an update, the order in which the slots' matrices are brought up
    // to date.
    fx->update(0, m);
    visual_record record;
    fx->get_visuals(&record);
    ASSERT_EQ(record.list.count, 3u) << "no model: only the slots";
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(record.list.resources[i], render.made[i]->shown.get()) << i;
    // The keys carry the address of each entry's matrix as an integer, so a record is good only
    // while the entity and its slots stay put.
    const auto* w = reinterpret_cast<const matrix*>(uintptr_t(record.list.keys[0]));
    const auto* l = reinterpret_cast<const matrix*>(uintptr_t(record.list.keys[1]));
    const auto* p = reinterpret_cast<const matrix*>(uintptr_t(record.list.keys[2]));
    EXPECT_FLOAT_EQ(w->m[0][0], 1.0f) << "world data: the identity";
    EXPECT_FLOAT_EQ(w->m[3][0], 0.0f);
    // The addresses are compared, not the values: a local-space system shares the entity's matrix,
    // while the position-only one has a matrix in its own slot.
    EXPECT_EQ(l, &fx->world) << "local space: the entity's matrix";
    EXPECT_EQ(p, &fx->slots[2].transform);
    EXPECT_FLOAT_EQ(p->m[0][0], 1.0f) << "position only: unrotated";
    EXPECT_FLOAT_EQ(p->m[3][0], 3.0f);

    render.made[0]->alive = false;
    // The update drops the ended system's slot, which leaves the local and the position-only ones
    // to be drawn.
    fx->update(0, m);
    visual_record after;
    fx->get_visuals(&after);
    EXPECT_EQ(after.list.count, 2u) << "an ended system is no longer drawn";
}

} // namespace
