// The NPC's answers for its brain: the effect table's even choice, whom it may engage, the objects
// it owns, its activation, the flags that follow its health and the dependants told of its hits.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ai/brain/ai_brain_unit.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/npc/npc_classes.h"
#include "core/crc/crc32.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "game/weapons/bullets/hit_desc.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

struct plain_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

base_npc::effect_row row_of(const char* name, float min, float max, uint32_t f0, uint32_t f1,
                            const char* key) {
    base_npc::effect_row r;
    r.name = str_shared(name);
    r.min = min;
    r.max = max;
    r.filter[0] = f0;
    r.filter[1] = f1;
    r.key = str_shared(key);
    return r;
}

// The query is value 5, filter 7 and key "hit". A row's range includes its ends, since blood_b
// spans only 5 to 5. Either filter slot may hold the 7, first in blood_b and second in blood_c.
// blood_a passes with 1 and 0, while other_filter with 2 and 3 does not.
TEST(npc_forwarders, theEffectTableChoosesEachMatchingRowAlike) {
    plain_npc n;
    // A fixed seed makes the draws the same on every run, so the tolerance below cannot fail by
    // chance.
    engine_random_seed(11);
    for (const base_npc::effect_row& r :
         {row_of("blood_a", 0.0f, 10.0f, 1, 0, "hit"), row_of("blood_b", 5.0f, 5.0f, 7, 9, "hit"),
          row_of("blood_c", 4.0f, 6.0f, 0, 7, "hit"), row_of("other_key", 0.0f, 10.0f, 1, 1, "death"),
          row_of("out_of_range", 6.0f, 9.0f, 1, 1, "hit"), row_of("other_filter", 0.0f, 10.0f, 2, 3, "hit")})
        n.effect_rows.push_back(r);
    std::map<std::string, int> seen;
    const int draws = 30000;
    for (int i = 0; i < draws; ++i) {
        str_shared out;
        // The chosen name goes to the last argument and its length is returned, so 0 means that no
        // row matched.
        const uint32_t len = n.pick_effect(5.0f, 7, str_shared("hit"), out);
        ASSERT_EQ(len, out.length());
        ++seen[out.c_str()];
    }
    // An unwanted row, or an empty name from a failed pick, would add a fourth key to the map.
    ASSERT_EQ(seen.size(), 3u) << "only the three matching rows";
    // Three even choices in 30000 draws give 10000 each, and a tenth of that, 1000, is allowed
    // either way.
    for (const char* name : {"blood_a", "blood_b", "blood_c"})
        EXPECT_NEAR(seen[name], draws / 3, draws / 30) << name;
    str_shared none;
    EXPECT_EQ(n.pick_effect(5.0f, 7, str_shared("burn"), none), 0u);
    EXPECT_TRUE(none.is_null() || none.empty());
}

// Three conditions must hold together: within the range, the brain's current enemy, and alive. The
// rows at 19 m drop one of the last two at a time, while the row at 21 m fails by distance alone.
TEST(npc_forwarders, anObjectBeyondTwentyMetresIsNeverEngaged) {
    struct row {
        float distance;
        bool enemy_of_brain, alive;
        bool engaged;
    } rows[] = {{21.0f, true, true, false},
                {19.0f, true, true, true},
                {19.0f, false, true, false},
                {19.0f, true, false, false}};
    for (const row& r : rows) {
        plain_npc n, other;
        n.health = 100.0f;
        n.make_brain<ai_brain_unit>(true);
        other.health = r.alive ? 100.0f : 0.0f;
        other.world.m[3][0] = r.distance;
        if (r.enemy_of_brain) n.brain->enemy.assign(other.get_weak_link());
        EXPECT_EQ(n.can_engage(&other), r.engaged) << r.distance << r.enemy_of_brain << r.alive;
        // The enemy is let go while both NPCs still exist; other is declared after n and so is
        // destroyed first.
        n.brain->enemy.reset();
    }
}

// Requests 1, 1, 2, 1 are recorded for gone, a, b and c. Destroying request 1 counts a and c only,
// and gone's dead entry is removed uncounted, which leaves b.
TEST(npc_forwarders, destroyingOwnedObjectsTakesTheirKeyAndDropsTheGone) {
    plain_npc n;
    plain_npc a, b, c;
    {
        plain_npc gone;
        // This object ends with the block, so its entry stays in the list with nothing behind it.
        n.own_object(&gone, 1);
    }
    n.own_object(&a, 1);
    n.own_object(&b, 2);
    n.own_object(&c, 1);
    // The key is passed by pointer, so that null can mean the objects of every request.
    const uint32_t key = 1;
    EXPECT_EQ(n.destroy_owned(&key), 2u) << "the live objects of request 1";
    ASSERT_EQ(n.owned.size(), 1u) << "the gone entry left too";
    EXPECT_EQ(n.owned[0].object.get<uobject>(), &b);
    n.own_object(&a, 3);
    // By now b is held under request 2 and a under request 3, so two objects are counted.
    EXPECT_EQ(n.destroy_owned(nullptr), 2u) << "every live object, once";
    EXPECT_TRUE(n.owned.empty());
}

TEST(npc_forwarders, anActionTargetLetsOnlyItsOwnScriptsAskForMotions) {
    plain_npc n, lever, other;
    n.health = 100.0f;
    lever.id = 40;
    other.id = 41;
    vs_container by_lever(&lever), by_other(&other);
    // The target is kept by the brain, so the call fails until make_brain has run.
    EXPECT_FALSE(n.set_action_target(&lever)) << "no brain to hold it";
    n.make_brain<ai_brain_unit>(true);
    EXPECT_TRUE(n.motion_request_allowed(&by_other));
    ASSERT_TRUE(n.set_action_target(&lever));
    EXPECT_TRUE(n.has_action_target());
    EXPECT_TRUE(n.is_action_target(&lever));
    EXPECT_FALSE(n.is_action_target(&other));
    EXPECT_TRUE(n.motion_request_allowed(&by_lever));
    EXPECT_FALSE(n.motion_request_allowed(&by_other));
    // While a target is held, a request without a script is refused as well.
    EXPECT_FALSE(n.motion_request_allowed(nullptr)) << "a request of no script";
    n.clear_action_target();
    EXPECT_FALSE(n.has_action_target());
    EXPECT_TRUE(n.motion_request_allowed(&by_other));
    {
        plain_npc gone;
        gone.id = 42;
        // The target is destroyed at the end of this block without clear_action_target, and that
        // alone must lift the restriction on other scripts.
        n.set_action_target(&gone);
    }
    EXPECT_FALSE(n.has_action_target()) << "a target that is gone holds nothing";
    EXPECT_TRUE(n.motion_request_allowed(&by_other));
}

// Types 0 and 2 return true and keep the running script; types 1 and 3 return false and drop it.
TEST(npc_forwarders, activationTypesDecideWhetherTheAiGoesBackToIdle) {
    struct row {
        uint32_t type;
        bool stays;
    } rows[] = {{0, true}, {1, false}, {2, true}, {3, false}};
    for (const row& r : rows) {
        plain_npc n;
        n.health = 50.0f;
        n.make_brain<ai_brain_unit>(true);
        n.brain->target_action = str_shared("idle");
        ai_script s;
        // A script has to be running beforehand, or its loss could not be seen.
        n.brain_set_script(&s);
        EXPECT_EQ(n.set_activation(r.type), r.stays) << r.type;
        EXPECT_EQ(n.task_script == nullptr, !r.stays) << r.type;
        EXPECT_EQ(n.brain->target_action, str_shared("idle")) << r.type;
        // The test never refreshes the flags itself, so the alive flag must be in place once
        // set_activation returns.
        EXPECT_TRUE(n.life_flags & base_npc::flag_alive) << r.type;
    }
}

TEST(npc_forwarders, theFlagsAndWeightFollowHealth) {
    plain_npc n;
    n.health = 10.0f;
    n.refresh_entity_flags();
    EXPECT_TRUE(n.life_flags & base_npc::flag_alive);
    EXPECT_FALSE(n.life_flags & base_npc::flag_seeing) << "no brain, no eyes";
    EXPECT_EQ(n.state_weight(), 2.0f);
    n.health = 0.0f;
    // A change of health does not touch the flags by itself in this test; the refresh brings them
    // into line.
    n.refresh_entity_flags();
    EXPECT_FALSE(n.life_flags & base_npc::flag_alive);
    EXPECT_EQ(n.state_weight(), 1.0f);
}

TEST(npc_forwarders, dependantsHearTheHitsOfTheirKindAndHoldTheDeadBody) {
    // The two dependants are declared before the NPC, so they outlive the list that holds their
    // addresses.
    struct held : base_npc::dependant {
        uint8_t kind;
        int hits = 0;
        explicit held(uint8_t k) : kind(k) {}
        uint8_t dependant_kind() const override { return kind; }
        void on_owner_hit(const hit_desc&) override { ++hits; }
    } one(1), two(2);
    plain_npc n;
    n.health = 0.0f;
    hit_desc h;
    n.notify_dependants(h, false, 0);
    EXPECT_EQ(n.dying_mask & base_npc::dying_dependants_bit, 0u) << "nobody depends on it";
    n.dependants.push_back(&one);
    n.dependants.push_back(&two);
    // With true, only dependants of the given kind are told, here kind 2. With false the kind is
    // ignored: the later call passes 0, which neither has, and both are told.
    n.notify_dependants(h, true, 2);
    EXPECT_EQ(one.hits, 0);
    EXPECT_EQ(two.hits, 1);
    n.notify_dependants(h, false, 0);
    EXPECT_EQ(one.hits, 1);
    EXPECT_EQ(two.hits, 2);
    EXPECT_NE(n.dying_mask & base_npc::dying_dependants_bit, 0u);
    EXPECT_TRUE(n.motion_request_allowed(nullptr)) << "a dead body with dependants still moves";
    n.dependants.clear();
    // The bit is worked out anew at each notification, so one with an empty list clears it.
    n.notify_dependants(h, false, 0);
    EXPECT_EQ(n.dying_mask, 0u);
    EXPECT_FALSE(n.motion_request_allowed(nullptr));
}

} // namespace

namespace {

// The ears hear the world, not themselves: a sound of the NPC's own or of what it carries goes
// unheard, as does one started before the last load; another's sound is heard where it sounds.
using npc_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
// gtest does not let TEST and TEST_F share a suite, so the tests on this fixture need a suite name
// of their own.
struct npc_forwarders_factory : game_test::factory_fixture {};

TEST_F(npc_forwarders_factory, theEarsSkipTheirOwnSoundsAndThoseOfAnEarlierWorld) {
    // Creatures as the factory makes them: the source walk knows them by their class.
    npc_ptr me_entity(create_entity(make_clsid("NPC"))), other_entity(create_entity(make_clsid("NPC")));
    ASSERT_TRUE(me_entity && other_entity);
    base_npc& me = *uobject_cast<base_npc>(me_entity.get());
    base_npc& other = *uobject_cast<base_npc>(other_entity.get());
    // The listener at 1, the other NPC at 7, the door at 9 and the sound at 3 all differ in x, so
    // the position reported shows whose place was used.
    me.world.m[3][0] = 1.0f;
    other.world.m[3][0] = 7.0f;
    test_entity carried, theirs, door;
    // The parent link is what leads from a carried thing to its carrier, which is then taken as
    // the source of the sound.
    carried.parent.set_object(&me);
    theirs.parent.set_object(&other);
    door.world.m[3][0] = 9.0f;
    // A stand-in for an emitter made for the row and destroyed while its sound still plays.
    test_entity gone_marker;
    // Only the address matters: it marks the rows that need a doomed emitter and is never given to
    // an anchor.
    uobject* const gone = &gone_marker;
    struct row {
        const char* what;
        uobject* emitter;
        bool follows;
        bool stale;
        bool heard;
        // The expected place and source are checked only in rows where the sound is heard.
        float x;
        uobject* source;
    } rows[] = {
        {"another's", &other, false, false, true, 3.0f, &other},
        {"its own", &me, false, false, false, 0.0f, nullptr},
        {"what it carries", &carried, false, false, false, 0.0f, nullptr},
        {"what another carries", &theirs, false, false, true, 3.0f, &other},
        {"a thing of nobody's", &door, false, false, true, 3.0f, &door},
        {"from before the load", &other, false, true, false, 0.0f, nullptr},
        {"no emitter", nullptr, false, false, true, 3.0f, nullptr},
        {"followed: where another is now", &other, true, false, true, 7.0f, &other},
        {"followed: where the carrier is", &theirs, true, false, true, 7.0f, &other},
        {"followed: where the thing is", &door, true, false, true, 9.0f, &door},
        {"followed: its own", &carried, true, false, false, 0.0f, nullptr},
        {"followed: its emitter gone", gone, true, false, false, 0.0f, nullptr},
        {"placed: its emitter gone", gone, false, false, true, 3.0f, nullptr},
    };
    const uint32_t parity = g_engine.load_parity;
    for (const row& r : rows) {
        // Each sound starts under parity 0. A stale row flips the engine to 1 after the anchor is
        // made, so the two no longer agree, as after a load.
        g_engine.load_parity = 0;
        std::unique_ptr<test_entity> doomed = r.emitter == gone ? std::make_unique<test_entity>() : nullptr;
        sound_anchor* a =
            sound_anchor::create(doomed ? doomed.get() : r.emitter, vec3f{3.0f, 0.0f, 0.0f}, nullptr, 1, 100);
        ASSERT_NE(a, nullptr);
        if (r.stale) g_engine.load_parity = 1;
        // The emitter must die after the anchor is made and before the question is asked. A placed
        // sound still has its own position and is heard without a source, while a followed one has
        // no place left to take and goes unheard. In the other rows this does nothing.
        doomed.reset();
        // The position goes in as the place of the sound and is replaced only when the sound
        // follows its emitter: for the other NPC, 3 becomes 7.
        vec3f at{3.0f, 0.0f, 0.0f};
        weak_ref source;
        EXPECT_EQ(me.hears_from(*a, r.follows, at, source), r.heard) << r.what;
        if (r.heard) {
            EXPECT_FLOAT_EQ(at.x, r.x) << r.what;
            EXPECT_EQ(source.get<uobject>(), r.source) << r.what;
        }
        // The anchor is held by a plain pointer, so each pass releases it by hand, whether it was
        // heard or not.
        a->release();
    }
    // The parity is global to the engine, so the value found at the start is put back for later
    // tests.
    g_engine.load_parity = parity;
}

} // namespace
