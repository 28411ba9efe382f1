// Scripted physics actions: the attraction's pull by distance and time, forces that run until what
// they push goes, the wait for one step, and the world's list that steps them.
#include <gtest/gtest.h>

#include <vector>

#include "core/containers/element_alloc.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_physics_actions.h"
#include "game/npc/npc_classes.h"
#include "game/tests/game_test_support.h"
#include "physics/shells/physics_shell.h"
#include "physics/u_character/physics_character.h"

namespace {

// Power falls from 10 at distance 1 to 2 at distance 5, with 20 nearer and 0 farther. The time
// factor falls from 1 at 1 s to 0.5 at 3 s, with 2 earlier and 0.25 later. The four powers differ
// from each other, as do the four factors, so a result taken from the wrong branch shows.
attraction_params ramp() {
    attraction_params p;
    p.min_distance = 1.0f;
    p.max_distance = 5.0f;
    p.min_power = 10.0f;
    p.max_power = 2.0f;
    p.near_power = 20.0f;
    p.far_power = 0.0f;
    p.start_time = 1.0f;
    p.finish_time = 3.0f;
    p.start_modif = 1.0f;
    p.finish_modif = 0.5f;
    p.early_modif = 2.0f;
    p.later_modif = 0.25f;
    return p;
}

// The time test reuses this pair: there distance holds the time in seconds and power the expected
// factor.
struct power_case {
    float distance, power;
};

TEST(attraction, thePowerFollowsTheDistanceAndTheFactorTheTime) {
    const attraction_params p = ramp();
    // Distance 1 still gives the near power 20, not the 10 where the ramp begins, while distance 5
    // gives the ramp's end, 2. Halfway, at 3, the result is 10 - 8 * 2 / 4 = 6.
    for (const power_case c :
         {power_case{0.5f, 20}, power_case{1, 20}, power_case{3, 6}, power_case{5, 2}, power_case{5.5f, 0}})
        EXPECT_FLOAT_EQ(p.distance_power(c.distance), c.power) << c.distance;
    // The bounds behave as for distance: time 1 is still early and gives 2, time 3 is still on the
    // ramp and gives 0.5. At 2 the factor is 1 - 0.5 * 1 / 2 = 0.75.
    for (const power_case c : {power_case{0, 2}, power_case{1, 2}, power_case{2, 0.75f}, power_case{3, 0.5f},
                               power_case{4, 0.25f}})
        EXPECT_FLOAT_EQ(p.time_factor(c.distance), c.power) << c.distance;

    attraction_params jump = p;
    // The ramp has no length here, so interpolating over finish minus start would divide by zero.
    // Every time has to fall on the early or the late side instead.
    jump.start_time = jump.finish_time = 2.0f;
    EXPECT_FLOAT_EQ(jump.time_factor(2.0f), 2.0f) << "still early at the start";
    EXPECT_FLOAT_EQ(jump.time_factor(2.0001f), 0.25f) << "then at once late";
}

TEST(attraction, aSatelliteAtTheTargetGetsNoForce) {
    const attraction_params p = ramp();
    const vec3f at{1, 2, 3};
    // With both positions equal there is no direction to normalise. Comparing with exact zeros
    // also catches a NaN, which equals nothing.
    const vec3f f = attraction_action::pull(p, 0.0f, at, at);
    EXPECT_EQ(f.x, 0.0f);
    EXPECT_EQ(f.y, 0.0f);
    EXPECT_EQ(f.z, 0.0f);
    // The pull points from the first position towards the second, hence the positive x.
    const vec3f g = attraction_action::pull(p, 0.0f, {0, 0, 0}, {3, 0, 0});
    EXPECT_FLOAT_EQ(g.x, 12.0f) << "6 at 3 units, doubled early";
    EXPECT_EQ(g.y, 0.0f);
}

// Stands in for a character's physics and records each push instead of moving. The weight of 2
// makes a missing division by mass visible in the recorded value.
struct pushed_body : iphysics_character {
    vec3f at{0, 0, 0};
    float weight = 2.0f;
    std::vector<vec3f> pushes;
    vec3f get_feet_position() const override { return at; }
    float mass() const override { return weight; }
    void push(const vec3f& v, float, float) override { pushes.push_back(v); }
};

// Gives each test an empty action list, an engine that is not paused and a clock at 5000 ms. The
// pause flag and the clock are global, so their former values are kept and put back.
struct actions_fixture : game_test::factory_fixture {
    physics_action_list list;
    uint8_t saved_paused = 0;
    uint32_t saved_ms = 0;
    void SetUp() override {
        factory_fixture::SetUp();
        saved_paused = g_engine.paused;
        saved_ms = g_engine.timer.game_ms;
        g_engine.paused = 0;
        g_engine.timer.game_ms = 5000;
    }
    void TearDown() override {
        // The actions refer to entities, so they go before the base fixture is torn down.
        list.clear();
        g_engine.paused = saved_paused;
        g_engine.timer.game_ms = saved_ms;
        factory_fixture::TearDown();
    }
    // The caller holds the entity through the returned pointer. Tests drop that pointer to make
    // the entity go while an action still refers to it weakly.
    ref_ptr<uobject> make(const char* cls) {
        return ref_ptr<uobject>(create_entity(make_clsid(cls), static_data_key_none));
    }
};

TEST_F(actions_fixture, anAttractionPushesBodiesByTheirMassExceptWhilePaused) {
    ref_ptr<uobject> target = make("O_PHYSICS");
    ref_ptr<uobject> npc = make("HUMAN");
    // Has no physics to push. It is put ahead of the character in the satellites, so a loop that
    // stopped at it would leave the body without its push.
    ref_ptr<uobject> lost = make("O_PHYSICS");
    ASSERT_TRUE(target && npc && lost);
    target->world[3][0] = 4.0f;
    pushed_body body;
    // The entity gets the address of a local that is destroyed before the entity's own pointer, so
    // the field is set back to null at the end of the test.
    uobject_cast<base_npc>(npc.get())->ph_body = &body;
    const attraction_params p = ramp();
    u_vector<weak_ref> satellites;
    satellites.push_back(lost->get_self_ref());
    satellites.push_back(npc->get_self_ref());
    ASSERT_TRUE(list.add(new attraction_action(&p, target->get_self_ref(), satellites)));

    g_engine.paused = 1;
    list.step(0.5f);
    EXPECT_TRUE(body.pushes.empty()) << "paused: nothing is applied";
    g_engine.paused = 0;
    list.step(0.5f);
    ASSERT_EQ(body.pushes.size(), 1u) << "the satellite without physics is skipped, the next one pushed";
    // The ramp gives 10 - 8 * 3 / 4 = 4 at distance 4. The two steps make 1 s at most, which is
    // still early, so the push is 4 * 2 / 2 = 4.
    EXPECT_FLOAT_EQ(body.pushes[0].x, 4.0f)
        << "power 4 at 4 units, the early factor 2 (paused time counts), mass 2";
    EXPECT_EQ(list.size(), 1u) << "an attraction lasts";

    // This action was built from the block's address, so the same address ends it. The entry is
    // looked for only after another step.
    list.notify_removed(&p);
    list.step(0.5f);
    EXPECT_EQ(list.size(), 0u) << "its block went: it ends";
    uobject_cast<base_npc>(npc.get())->ph_body = nullptr;
}

// A script's pull keeps its own copy of the parameters: the block may change or go without the
// pull reading it; another object going leaves it be, and its block's withdrawal takes it away.
TEST_F(actions_fixture, aScriptAttractionKeepsItsParametersUntilItsSourceWithdrawsIt) {
    ref_ptr<uobject> target = make("O_PHYSICS");
    ref_ptr<uobject> npc = make("HUMAN");
    ASSERT_TRUE(target && npc);
    target->world[3][0] = 4.0f;
    pushed_body body;
    uobject_cast<base_npc>(npc.get())->ph_body = &body;
    // Only its address matters, as the key that remove_from looks for; the value is not used.
    const int block = 0; // stands for the script block that queued it
    {
        attraction_params p = ramp();
        const weak_ref satellite = npc->get_self_ref();
        // Takes the parameters themselves, not their address, and the satellites as a pointer with
        // a count. Both locals end with this scope while the action runs on.
        ASSERT_TRUE(list.add(new attraction_action(p, target->get_self_ref(), &satellite, 1, &block)));
        // Were the block still read, the push would be 4 * 100 / 2 = 200 instead of 4.
        p.early_modif = 100.0f;
    }
    list.step(0.5f);
    ASSERT_EQ(body.pushes.size(), 1u);
    EXPECT_FLOAT_EQ(body.pushes[0].x, 4.0f) << "the copy's values, not the changed block's";
    // Only the notice is sent; the target itself is still held, so the pull keeps something to aim
    // at.
    list.notify_removed(target.get());
    list.step(0.5f);
    EXPECT_EQ(body.pushes.size(), 2u) << "another object's going ends nothing";
    // Withdrawal by source takes effect at once and returns how many actions went, with no step
    // needed.
    EXPECT_EQ(list.remove_from(&block), 1u) << "the block's withdrawal finds it by its source";
    EXPECT_EQ(list.size(), 0u);
    uobject_cast<base_npc>(npc.get())->ph_body = nullptr;
}

// A source of pairs that the test can change after an action has read it.
struct pair_list final : link_pair_source {
    std::vector<std::pair<weak_ref, weak_ref>> pairs;
    uint32_t pair_count() const override { return uint32_t(pairs.size()); }
    void link_pair(uint32_t i, weak_ref& a, weak_ref& b) const override {
        a = pairs[i].first;
        b = pairs[i].second;
    }
};

// Records what would be tied instead of tying it. The two vectors grow together, so equal indexes
// belong to the same call.
struct recording_linker final : entity_manager::physics_links {
    std::vector<std::pair<uobject*, uobject*>> links;
    std::vector<float> distances;
    void link(uobject* e, const str_shared&, uobject* dest, const str_shared&, float distance) override {
        links.emplace_back(e, dest);
        distances.push_back(distance);
    }
};

TEST_F(actions_fixture, linkPairsAreTiedOnceAtTheNextStepFromACopyOfTheSourcesList) {
    ref_ptr<uobject> owner = make("O_PHYSICS");
    ref_ptr<uobject> a = make("O_PHYSICS");
    ref_ptr<uobject> b = make("O_PHYSICS");
    ref_ptr<uobject> gone = make("O_PHYSICS");
    pair_list source;
    // In order: a good pair, a pair whose second end will be gone by the step, an entity paired
    // with itself, and the first pair reversed, which is tied as a pair of its own.
    source.pairs = {{a->get_self_ref(), b->get_self_ref()},
                    {a->get_self_ref(), gone->get_self_ref()},
                    {b->get_self_ref(), b->get_self_ref()},
                    {b->get_self_ref(), a->get_self_ref()}};
    recording_linker linker;
    auto* action = new link_pairs_action(owner->get_self_ref(), source, linker);
    // All four are copied; the unusable ones are sorted out only at the step. That is why an end
    // may still go after the action was queued.
    ASSERT_EQ(action->pair_count(), 4u);
    ASSERT_TRUE(list.add(action));
    source.pairs.clear(); // the action keeps its own copy
    // Drops the test's hold on the entity, leaving the action with a weak reference that no longer
    // leads anywhere.
    gone.reset();
    EXPECT_TRUE(linker.links.empty()) << "nothing before the step";
    list.step(0.016f);
    using link = std::pair<uobject*, uobject*>;
    EXPECT_EQ(linker.links, (std::vector<link>{{a.get(), b.get()}, {b.get(), a.get()}}))
        << "a dead end and a pair of one entity are skipped";
    EXPECT_EQ(linker.distances, (std::vector<float>{-1.0f, -1.0f})) << "at the distance they stand apart";
    EXPECT_EQ(list.size(), 0u) << "done after one step";

    // One whose entity went before the step ends without tying anything; one queued by a source can
    // be taken back by it.
    source.pairs = {{a->get_self_ref(), b->get_self_ref()}};
    ref_ptr<uobject> short_lived = make("O_PHYSICS");
    ASSERT_TRUE(list.add(new link_pairs_action(short_lived->get_self_ref(), source, linker)));
    ASSERT_TRUE(list.add(new link_pairs_action(owner->get_self_ref(), source, linker)));
    short_lived.reset();
    // The address of the pair source is the key here. The action whose owner has gone is still
    // counted, as no step has run to end it.
    EXPECT_EQ(list.remove_from(&source), 2u);
    ASSERT_TRUE(list.add(new link_pairs_action(owner->get_self_ref(), source, linker)));
    owner.reset();
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u);
    // Still the two links from the first step, so neither the withdrawn actions nor the one
    // without an owner tied anything.
    EXPECT_EQ(linker.links.size(), 2u);
}

TEST_F(actions_fixture, aForceOnAShellRunsUntilTheShellGoes) {
    cphysics_shell shell;
    // A length of -1 means no time limit, and the null at the end means that no source can
    // withdraw it.
    list.add(new force_action(&shell, 0xFFFF, {0, 10, 0}, 0, 0, -1, nullptr));
    for (int i = 0; i < 3; ++i) {
        // Three rounds move the clock on by 300000 ms, so a limit hidden in a short default would
        // show.
        g_engine.timer.game_ms += 100000;
        list.step(0.016f);
    }
    EXPECT_EQ(list.size(), 1u) << "no time limit while the shell is held";
    list.notify_removed(&shell);
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(actions_fixture, aForceEndsAtItsDueTimeOrWhenItsObjectGoesOrRests) {
    // A push runs while its due time is not below now: through the due millisecond itself, gone at
    // the next one. A negative length other than "none" lasts as long as 0; a due time that would pass
    // the clock's end stops short of "never".
    struct row {
        uint32_t start;
        int32_t length;
        // Milliseconds after start at which the single step runs.
        uint32_t later;
        bool runs;
    };
    // With start 5000 and length 200 the push is due at 5200: it still runs at 5200 and is gone at
    // 5201. In the last row the sum cut to 32 bits would be 0x7FFFFEFF, below the clock's
    // 0xFFFFFFFE, and the push would end at once.
    const row rows[] = {
        {5000, 200, 199, true},
        {5000, 200, 200, true},
        {5000, 200, 201, false},
        {5000, 0, 0, true},
        {5000, 0, 1, false},
        {5000, -5, 1, false},
        {0xFFFFFF00u, 0x7FFFFFFF, 0xFE, true},
    };
    for (const row& r : rows) {
        g_engine.timer.game_ms = r.start;
        cphysics_shell shell;
        auto* push = new force_action(&shell, 0xFFFF, {0, 10, 0}, 0, 0, r.length, nullptr);
        list.add(push);
        // Only the row that overflows is asked this: its due time must stay a real time and not
        // become the mark for no limit.
        if (r.start == 0xFFFFFF00u) {
            EXPECT_NE(push->due(), force_action::no_due);
        }
        g_engine.timer.game_ms = r.start + r.later;
        list.step(0.016f);
        EXPECT_EQ(list.size(), r.runs ? 1u : 0u) << "length " << r.length << ", " << r.later << " ms on";
        // The action holds the address of this pass's shell, so it has to go before the shell
        // does.
        list.clear();
    }
    g_engine.timer.game_ms = 5000;

    ref_ptr<uobject> crate = make("O_PHYSICS");
    // This form names an object instead of a shell and a bone. It has no time limit, so only the
    // state of the object can end it.
    list.add(new force_action(crate->get_self_ref(), {1, 0, 0}, 0, 0, -1, nullptr));
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u) << "an object without a moving shell is not pushed on";
    list.add(new force_action(weak_ref(), {1, 0, 0}, 0, 0, -1, nullptr));
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u) << "nor an empty reference";
}

TEST_F(actions_fixture, aStepWaitEndsAfterOneStepAndSourcesTakeTheirActionsBack) {
    list.add(new step_wait_action(list));
    EXPECT_EQ(list.size(), 1u);
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u);

    cphysics_shell a, b;
    // Used for their addresses alone, as two different sources.
    int mine = 0, yours = 0;
    list.add(new force_action(&a, 0xFFFF, {0, 1, 0}, 0, 0, -1, &mine));
    list.add(new force_action(&b, 0xFFFF, {0, 1, 0}, 0, 0, -1, &yours));
    list.add(new force_action(&b, 0xFFFF, {0, 1, 0}, 0, 0, -1, &mine));
    // Takes the pushes on both shells, since only the source is compared. The one left is aimed at
    // b and belongs to the other source, so the next removal has to find it by target.
    EXPECT_EQ(list.remove_from(&mine), 2u);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.remove_aimed_at(&b), 1u);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.remove_from(nullptr), 0u);
}

// Only the requests that act on an entity take a visitor, so a step wait is never aimed at anything;
// a satellite list that cannot get its storage stays empty rather than half copied.
TEST_F(actions_fixture, pushesAndAttractionsTakeVisitorsAndAFailedSatelliteCopyLeavesNone) {
    // Tells requests apart by what they carry: a target marks a push, a source without a target an
    // attraction. The pull below is therefore queued with a source, or it would be counted as
    // neither.
    struct counter final : physics_request_visitor {
        uint32_t pushes = 0, attractions = 0;
        uint32_t on_request(physics_request_visitor& self, physics_request& r) override {
            EXPECT_EQ(&self, this);
            // A push names what it pushes; an attraction only who queued it.
            if (r.target()) ++pushes;
            if (!r.target() && r.source()) ++attractions;
            return 1;
        }
    } seen;
    ref_ptr<uobject> target = make("O_PHYSICS");
    ref_ptr<uobject> crate = make("O_PHYSICS");
    ASSERT_TRUE(target && crate);
    cphysics_shell shell;
    const attraction_params p = ramp();
    const weak_ref satellites[2] = {crate->get_self_ref(), target->get_self_ref()};
    list.add(new step_wait_action(list));
    list.add(new force_action(&shell, 0xFFFF, {0, 1, 0}, 0, 0, -1, nullptr));
    auto* pull = new attraction_action(p, target->get_self_ref(), satellites, 2, &p);
    list.add(pull);
    EXPECT_EQ(pull->satellites().size(), 2u);
    EXPECT_EQ(pull->satellites().capacity(), 2u) << "storage of exactly the range's size";
    // Three requests are queued but two are visited, as the step wait takes no visitor.
    EXPECT_EQ(list.visit(seen), 2u);
    EXPECT_EQ(seen.pushes, 1u);
    EXPECT_EQ(seen.attractions, 1u);
    EXPECT_EQ(list.remove_aimed_at(&shell), 1u);
    EXPECT_EQ(list.size(), 2u) << "the wait and the pull stay";

    // Makes every container allocation fail. The hook is global, so it is taken off right after
    // the one constructor it is meant for, before another container needs storage.
    container_set_alloc_fail([](size_t) { return true; });
    attraction_action starved(p, target->get_self_ref(), satellites, 2, &p);
    container_set_alloc_fail(nullptr);
    EXPECT_EQ(starved.satellites().size(), 0u);
    satellite_list again;
    EXPECT_TRUE(again.assign(satellites, satellites + 2));
    // The list held two entries from the line before. True therefore means that the assignment
    // worked, not that the list holds anything.
    EXPECT_TRUE(again.assign(satellites, satellites)) << "an empty range only empties the list";
    EXPECT_EQ(again.size(), 0u);
}

TEST(physics_force, aBoneWithoutABodyIsLoggedAndPushesNothing) {
    test_support::log_recorder log;
    cphysics_shell shell;
    // 0xFFFF names no particular bone and is accepted even though this shell has no elements. Bone
    // 3 has no body here, so it is refused and logged with the name passed last.
    EXPECT_TRUE(physics_force(&shell, 0xFFFF, {0, 1, 0}, 0, 0, "crate"));
    EXPECT_FALSE(physics_force(&shell, 3, {0, 1, 0}, 0, 0, "crate"));
    EXPECT_TRUE(log.has_line("!P: Invalid bone id passed to force action! Object: [crate]"));
    EXPECT_FALSE(physics_force(nullptr, 0xFFFF, {0, 1, 0}, 0, 0, "crate"));
}

} // namespace
