// The explosive part and the dynamite's fuse: due times and their lead, the fuse handed over on a
// throw, the fixed fragment cycle, the record's rules, one explosion with its blasts and its end,
// the dynamite's own input steps and its saved launch timer.
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_services.h"
#include "game/items/explosive_params.h"
#include "game/npc/actor/inventory.h"
#include "game/object/class_ids.h"
#include "game/object/param_reader.h"
#include "game/session/color_anim.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/area_hits.h"
#include "game/world/world_classes.h"
#include "sound/manager/sound_ref.h"
#include "testing/sound_library_fixture.h"
#include "tools/contentc/typed_data.h"
#include "urender/scene/lighting/light_desc.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// One request: t is the time asked for, now the clock when it is asked, and due the time the
// countdown must come out with.
struct due_case {
    uint32_t t, now, due;
};

// The lead is 66 ms, so 1000 becomes 934 and 5000 becomes 4934. Where the lead reaches back past
// the clock the result is the clock itself: 4010 less 66 is 3944, before 4000, so 4000. At clock 0
// the plain unsigned difference 30 - 66 would wrap to a huge time, which is why the small values
// are here. The no_time marker passes through unchanged, or an unarmed countdown would turn into a
// real time.
TEST(explosive_countdown, aRequestedTimeIsDueItsLeadEarlierNeverBeforeNow) {
    for (const due_case c :
         {due_case{30, 0, 0}, due_case{1000, 0, 934}, due_case{5000, 4000, 4934}, due_case{4010, 4000, 4000},
          due_case{65, 0, 0}, due_case{cexplosive::no_time, 100, cexplosive::no_time}})
        EXPECT_EQ(cexplosive::due_for(c.t, c.now), c.due) << c.t << " at " << c.now;
}

// The mask carries the cycle from one call to the next: a set bit is a direction already used, and
// next_frag_direction updates it in place, since nothing in the loop below touches it. The caller
// therefore has to keep one mask for the whole explosion.
TEST(explosive_frags, aFixedCycleUsesEveryDirectionAndNeverTheSameTwiceInARow) {
    // Which of the twelve a direction is: a mask with only direction k free gives direction k.
    const auto index_of = [](const vec3f& d) {
        // Directions come back as vectors, not numbers, so the index is found by asking for each
        // of the twelve in turn and comparing within 1e-4.
        for (int k = 0; k < 12; ++k) {
            // For k = 3 this is 0x0FF7: all twelve bits used but bit 3. With one direction free
            // the draw cannot matter, so 0 is passed. It is made anew for each k because the call
            // changes the mask it is given.
            uint16_t only_k = uint16_t(0x0FFF & ~(1u << k));
            const vec3f e = cexplosive::next_frag_direction(only_k, 0);
            if (std::fabs(e.x - d.x) < 1e-4f && std::fabs(e.y - d.y) < 1e-4f && std::fabs(e.z - d.z) < 1e-4f)
                return k;
        }
        // Reached when the vector is none of the twelve, which the caller treats as a fatal
        // failure before it uses the result as an array index.
        return -1;
    };
    // Draws that keep asking for the same direction still walk the whole table.
    for (uint32_t seed : {1u, 7u, 12345u}) {
        uint32_t state = seed;
        // A mask of 0 starts a fresh cycle with all directions free.
        uint16_t mask = 0;
        int last = -1;
        int seen[12] = {};
        for (int i = 0; i < 24; ++i) {
            // Every third draw is the constant 5, a request for the same slot again and again; the
            // draws between come from the seeded generator, so a failure repeats with the same
            // seed.
            const uint32_t draw = (i % 3 == 0) ? 5u : engine_random_step(state);
            const vec3f d = cexplosive::next_frag_direction(mask, draw);
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-3f);
            const int j = index_of(d);
            ASSERT_GE(j, 0);
            // This also covers the step from fragment 11 to 12, where the mask starts over and the
            // direction just used would otherwise be free to come up again.
            EXPECT_NE(j, last) << "fragment " << i << ", seed " << seed;
            last = j;
            ++seen[j];
            // The first cycle uses each direction once.
            if (i == 11) {
                // Twelve fragments and twelve directions: one count of 2 here would mean another
                // of 0.
                for (int k = 0; k < 12; ++k)
                    EXPECT_EQ(seen[k], 1) << "direction " << k << ", seed " << seed;
            }
        }
        // Over two cycles the bounds are looser: at least one use is left from the first cycle,
        // and the second twelve may add at most two to any direction.
        for (int k = 0; k < 12; ++k) {
            EXPECT_GE(seen[k], 1) << "direction " << k << ", seed " << seed;
            EXPECT_LE(seen[k], 3) << "direction " << k << ", seed " << seed;
        }
    }
}

// Each set covers 45 degrees centred on a multiple of 45, counted from 0 straight ahead and
// upwards with positive bearings. A bound belongs to the set on its lower side: 22.5 is still set
// 0, 67.5 still set 1 and 67.6 already set 2, while -112.5 falls to set 5 and not 6. Negative
// bearings wrap, so -22.6 is set 7, and -180 and 179.9 meet in set 4.
TEST(dynamite_direction_particles, theBearingPicksOneOfEightSetsWithTheBoundsOnTheNearSide) {
    const struct {
        float degrees;
        uint8_t set;
    } cases[] = {{22.5f, 0},  {-22.4f, 0}, {-22.6f, 7}, {-180.0f, 4}, {0.0f, 0},   {90.0f, 2},
                 {-90.0f, 6}, {67.5f, 1},  {67.6f, 2},  {157.6f, 4},  {179.9f, 4}, {-112.5f, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(dynamite::direction_set_for(c.degrees), c.set) << c.degrees;
}

// The offset to the blast and the view direction give the bearing, the bearing gives the set, and
// the two flags pick one of the set's four names: first the mask, then the water. The function
// returns false when there is nothing to show, so a caller must look at the result before it reads
// the choice.
TEST(dynamite_direction_particles, distanceDelaysAndTheMaskOrWaterChooseTheName) {
    dynamite_section d;
    // The delay grows in step with distance up to this limit, 30 units for 300 ms, and past the
    // limit nothing is shown.
    d.dist_exp_particles = 30.0f;
    d.dist_exp_particles_msec = 300;
    for (uint32_t i = 0; i < 8; ++i) {
        explosion_dir_set s;
        const std::string n = std::to_string(i);
        s.ground = str_shared(("ground" + n).c_str());
        // Set 2, the one for a bearing of 90 degrees, gets an empty mask name while its plain name
        // stays filled, so that a fallback from one to the other would show up below.
        s.ground_gm = i == 2 ? str_shared("") : str_shared(("ground_gm" + n).c_str());
        s.water = str_shared(("water" + n).c_str());
        s.water_gm = str_shared(("water_gm" + n).c_str());
        d.dir_sets.push_back(static_cast<explosion_dir_set&&>(s));
    }
    const vec3f ahead{0, 0, 1};
    dynamite::direction_choice c;
    // 15 of 30 units gives 150 of 300 ms; straight ahead is bearing 0, hence set 0.
    ASSERT_TRUE(dynamite::choose_direction_particles(d, {0, 0, 15}, ahead, false, false, c));
    EXPECT_EQ(c.delay_ms, 150u) << "half the distance, half the delay";
    EXPECT_STREQ(c.name.c_str(), "ground0");
    EXPECT_FALSE(dynamite::choose_direction_particles(d, {0, 0, 30.5f}, ahead, false, false, c)) << "too far";
    // An offset of -5 along x seen from a view along +z is a bearing of -90 degrees, which wraps
    // to set 6.
    ASSERT_TRUE(dynamite::choose_direction_particles(d, {-5, 0, 0}, ahead, true, false, c));
    EXPECT_STREQ(c.name.c_str(), "ground_gm6") << "left of the view, the mask worn";
    // Straight behind is set 4, and with both flags set the name comes from water_gm, so the two
    // choices combine.
    ASSERT_TRUE(dynamite::choose_direction_particles(d, {0, 0, -5}, ahead, true, true, c));
    EXPECT_STREQ(c.name.c_str(), "water_gm4") << "behind, in water";
    EXPECT_FALSE(dynamite::choose_direction_particles(d, {5, 0, 0}, ahead, true, false, c))
        << "an empty mask name shows nothing, whatever the plain one";
    // Without a time or a distance to spread over, at once; a record with fewer sets shows nothing
    // for the sides it lacks.
    d.dist_exp_particles_msec = 0;
    ASSERT_TRUE(dynamite::choose_direction_particles(d, {0, 0, 10}, ahead, false, false, c));
    EXPECT_EQ(c.delay_ms, 0u);
    // Sets 0 to 2 remain, and the offset behind asks for set 4. The index has to be checked
    // against the record's own count, not against eight.
    d.dir_sets.resize(3);
    EXPECT_FALSE(dynamite::choose_direction_particles(d, {0, 0, -5}, ahead, false, false, c));
}

// Saves the record to memory as a keyed archive. The writer is finished before the storage is
// handed back, because the callers go on to use its length and bytes at once.
storage_ref written(const explosive_params& p) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    p.save(*w);
    w->finish();
    return st;
}

// Loads a record from the first length bytes of the storage, so a caller can hand over fewer than
// were written to imitate a cut one. The reader's verdict goes to whole when that is given; the
// record is returned either way.
explosive_params read_back(const storage_ref& st, uint32_t length, bool* whole = nullptr) {
    explosive_params p;
    param_reader r(archive_reader_create({}, st->bytes(), length), "fixture");
    p.load(r);
    if (whole) *whole = r.ok();
    return p;
}

// The saved values break the rules on purpose, and loading is what puts them right: written()
// stores them through save, and the checks look at the copy that load returns.
TEST(explosive_params_record, theRulesOfTheFieldsApplyAsTheyAreRead) {
    test_support::log_recorder log;
    explosive_params p;
    // An interval of 100 is below the least allowed and comes back as 256. The blast count then
    // follows from the raised interval: multiples of 256 below the flame time of 1000 are 0, 256,
    // 512 and 768, which makes four.
    p.flame_interval = 100;
    p.flame_time = 1000;
    // Far too short for those blasts. Four intervals of 256 make 1024, the least duration accepted
    // below; with 10 the explosion would end while blasts were still to come.
    p.explode_duration_max = 10;
    // Least and greatest hit are the wrong way round, and the greatest is raised to 3 instead of
    // the least being lowered to 1.
    p.blast_hit_min = 3.0f;
    p.blast_hit_max = 1.0f;
    p.delay = 3000;
    bool whole = false;
    const storage_ref st = written(p);
    const explosive_params back = read_back(st, uint32_t(st->content_length()), &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(back.flame_interval, 256u);
    EXPECT_EQ(back.blast_count(), 4u) << "at now, +256, +512 and +768";
    EXPECT_GE(back.explode_duration_max, 1024u) << "the end comes after the last blast";
    EXPECT_EQ(back.blast_hit_max, 3.0f) << "raised to the least hit";
    // A field that breaks no rule must come through as it was written.
    EXPECT_EQ(back.delay, 3000u);

    // A flame time that would queue thousands of blasts is cut, with a content line.
    p.flame_time = 100000000;
    p.flame_interval = 256;
    const storage_ref many = written(p);
    const explosive_params cut = read_back(many, uint32_t(many->content_length()));
    EXPECT_EQ(cut.blast_count(), explosive_params::max_blasts);
    EXPECT_TRUE(log.contains("blasts, cut to 64"));

    // No flame time: no blast; one millisecond: exactly one.
    for (const auto& [time, blasts] : {std::pair{0u, 0u}, std::pair{1u, 1u}}) {
        explosive_params q;
        q.flame_time = time;
        EXPECT_EQ(q.blast_count(), blasts) << time;
    }
}

// The lengths run from an empty record to one that lacks a single byte. The reader must report
// each as incomplete, and the interval must still be at least its minimum: the blast count depends
// on it, so the rule has to hold for a record that was never fully read too.
TEST(explosive_params_record, aCutRecordStopsAtItsEndAndKeepsWhatItRead) {
    explosive_params p;
    p.blast_radius_min = 2.0f;
    p.blast_radius_max = 7.0f;
    p.delay = 1234;
    const storage_ref st = written(p);
    const uint32_t full = uint32_t(st->content_length());
    for (uint32_t length : {0u, 20u, full / 2, full - 1}) {
        // Starts as true, so the false expected below can come only from the reader.
        bool whole = true;
        const explosive_params back = read_back(st, length, &whole);
        EXPECT_FALSE(whole) << length;
        EXPECT_GE(back.flame_interval, explosive_params::min_flame_interval) << length;
    }
}

// A dynamite made by the factory, its explosive pointed at the test's values.
class dynamite_fuse : public factory_fixture {
  protected:
    // The clock and the delayed call queue are global, so both are saved and replaced before the
    // dynamite is created; whatever it queues then lands in the fixture's own queue, and time
    // moves only when a test moves it.
    void SetUp() override {
        factory_fixture::SetUp();
        saved_calls = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&calls);
        saved_ms = g_engine.timer.game_ms;
        // A start well above 0 leaves room for times in the past, such as the launch timer of 9000
        // below.
        g_engine.timer.game_ms = 10000;
        o.reset(create_entity(make_clsid("WEAPON_DYNAMITE")));
        d = uobject_cast<dynamite>(o.get());
        ASSERT_NE(d, nullptr);
        // These give a fuse of 3000 ms, three blasts (at 0, 256 and 512, within 600) and an end
        // 2000 ms after the explosion. Tests that need other numbers change values directly.
        values.delay = 3000;
        values.flame_time = 600;
        values.flame_interval = 256;
        values.explode_duration_max = 2000;
        values.blast_radius_max = 5.0f;
        // The explosive holds plain pointers to the fixture's members, so a later change to values
        // or class_values is seen by the entity at once, and both must outlive it.
        d->explosive.params = &values;
        d->explosive.class_params = &class_values;
        // The qualified call runs item_fsm's own version and skips any override in the dynamite's
        // state machine, so the state is set without the dynamite's own steps.
        d->fsm.item_fsm::switch_state(0, 1);
        d->fsm.set_target_state(0);
    }
    // The entity goes first, while its queue is still installed, then the calls left over, and
    // only then is the earlier queue put back. The order matters because queued calls may concern
    // an entity that is gone. The base fixture, set up first, is torn down last.
    void TearDown() override {
        o.reset();
        calls.clear();
        delayed_call_queue::set_instance(saved_calls);
        // The hit queue is shared by the whole process, so blasts queued here would otherwise be
        // carried into the next test.
        area_hit_queue::instance().request_clear();
        g_engine.timer.game_ms = saved_ms;
        factory_fixture::TearDown();
    }
    // Moves the clock to t before the calls run, so a call that was due earlier still reads t as
    // the present. Tests that care about an exact moment therefore step to the millisecond before
    // it and then onto it.
    void run_until(uint32_t t) {
        g_engine.timer.game_ms = t;
        // The queue runs what falls due before the time it is given.
        calls.run_due(t + 1);
    }
    // Declared ahead of the entity, and members are destroyed in reverse order, so the queue and
    // the two records outlive the entity that uses them.
    delayed_call_queue calls;
    explosive_params values;
    explosive_class_params class_values;
    entity_ptr o;
    // Points into o and owns nothing; it is of no use once o is reset.
    dynamite* d = nullptr;
    uint32_t saved_ms = 0;
    delayed_call_queue* saved_calls = nullptr;
};

// The expected time is the clock at 10000, plus the delay of 3000, less one millisecond and the
// fuse's lead. The second call comes 500 ms later with the other argument; had it armed again, the
// time would have moved on by 500.
TEST_F(dynamite_fuse, theLitFuseBurnsOnceAndASecondLightingKeepsTheFirstTime) {
    d->light_fuse(false);
    ASSERT_TRUE(d->explosive.pending());
    const uint32_t due = d->explosive.explode_time;
    EXPECT_EQ(due, 10000u + 3000u - 1u - cexplosive::fuse_lead_ms);
    g_engine.timer.game_ms = 10500;
    d->light_fuse(true);
    EXPECT_EQ(d->explosive.explode_time, due) << "a press while it burns does not relight";
}

// The fuse moves and is not copied: after the handover one of the two burns, so a throw cannot end
// in two explosions.
TEST_F(dynamite_fuse, aThrownCopyTakesTheFuseOverAndTheHeldOneHasNone) {
    entity_ptr other(create_entity(make_clsid("WEAPON_DYNAMITE")));
    dynamite* copy = uobject_cast<dynamite>(other.get());
    ASSERT_NE(copy, nullptr);
    copy->explosive.params = &values;
    // Asked for 11000, due the lead of 66 ms earlier, at 10934.
    d->explosive.arm_at(10000 + 1000);
    ASSERT_EQ(d->explosive.explode_time, 10934u);
    copy->explosive.take_over(&d->explosive, weak_ref());
    // The handover arms the copy through the same rule, so the lead comes off a second time: 10934
    // - 66 = 10868. Whoever changes the lead moves a thrown stick's time by twice as much.
    EXPECT_EQ(copy->explosive.explode_time, 10868u);
    EXPECT_FALSE(d->explosive.pending());
    // Taken over from one with no countdown, the copy has none either.
    entity_ptr third(create_entity(make_clsid("WEAPON_DYNAMITE")));
    dynamite* t = uobject_cast<dynamite>(third.get());
    // By now d has given its fuse away. Its empty countdown must be taken over as none and not as
    // a time, or the copy would go off.
    t->explosive.take_over(&d->explosive, weak_ref());
    EXPECT_FALSE(t->explosive.pending());
    other.reset();
    third.reset();
}

TEST_F(dynamite_fuse, theFuseExplodesOnceBlastsOverTheFlameTimeAndEnds) {
    // The hit queue is shared, so the blasts are counted as a difference from what was there
    // before.
    const uint32_t before = area_hit_queue::instance().pending();
    d->light_fuse(false);
    const uint32_t due = d->explosive.explode_time;
    // One millisecond early nothing may happen; the next step lands exactly on the due time.
    run_until(due - 1);
    EXPECT_FALSE(d->explosive.exploded);
    run_until(due);
    EXPECT_TRUE(d->explosive.exploded);
    EXPECT_TRUE(log.contains(" exploded at "));
    // Blasts at once, +256 and +512 over a flame time of 600.
    run_until(due + 600);
    EXPECT_EQ(area_hit_queue::instance().pending(), before + 3u);
    // Once only: neither another lighting nor a request from outside sets it off again.
    d->explosive.explode_by(weak_ref());
    d->light_fuse(false);
    run_until(due + 1000);
    EXPECT_EQ(area_hit_queue::instance().pending(), before + 3u);
    EXPECT_EQ(logged(" exploded at "), 1);
    // The end comes with explode_duration_max, 2000 ms after the explosion, and with it nothing is
    // pending any more.
    run_until(due + 2000);
    EXPECT_FALSE(d->explosive.pending());
    EXPECT_TRUE(log.contains(" ended"));
}

// Input and movement between states are separate steps: own_input only sets the target, and
// own_transition then moves the state towards it. Input 29 is the primary attack and 30 the
// secondary. State 67 is the lighting and 69 the hold; targets 70 and 71 are the throw and the
// alternative throw.
TEST_F(dynamite_fuse, attackPressesLightAndReleasesThrowWithoutPassingTheHold) {
    // Pressed in the hands: lighting first.
    EXPECT_TRUE(d->own_input(29, true));
    EXPECT_EQ(d->fsm.target(), 69);
    EXPECT_TRUE(d->own_transition());
    // The target is the hold, 69, yet the state becomes 67: an unlit stick has to pass through the
    // lighting on its way there.
    EXPECT_EQ(d->fsm.state, 67);
    // Released while lighting: the throw follows the lighting, not the hold.
    EXPECT_TRUE(d->own_input(29, false));
    // The release replaces the target 69 with 70 while the state is still 67, which is how the
    // hold gets skipped when the lighting is done.
    EXPECT_EQ(d->fsm.target(), 70);
    // True means the step was dealt with here, not that the state moved: it stays at 67 until the
    // lighting is over.
    EXPECT_TRUE(d->own_transition()) << "the release waits for the lighting's end";
    EXPECT_EQ(d->fsm.state, 67);
    // The secondary attack asks for the alternative throw from the hold.
    d->fsm.item_fsm::switch_state(69, 1);
    d->fsm.set_target_state(69);
    EXPECT_TRUE(d->own_input(30, false));
    EXPECT_EQ(d->fsm.target(), 71);
    // Other inputs stay the weapon's.
    EXPECT_FALSE(d->own_input(31, true));
}

// The throw's numbers come from outside, so apply_throw must bound them before they reach the
// entity. The cases give a plain throw, one 500 units off at a speed of 1e30, one with NaN in
// position and speed, and one with a negative speed and time.
TEST_F(dynamite_fuse, aReplicatedThrowIsKeptWithinReachAndItsTimeWithinTheFuse) {
    entity_ptr thrower(create_entity(make_clsid("WEAPON_DYNAMITE")));
    ASSERT_NE(thrower, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        vec3f at;
        // A time left counts from 0 up to 29999; 30000 and -1 lie outside that range and must
        // leave the copy without a countdown.
        int32_t value;
        float speed;
        bool burns;
    } cases[] = {{{1, 1, 1}, 1000, 10.0f, true},
                 {{500, 0, 0}, 29999, 1e30f, true},
                 {{nan, 0, 0}, 30000, nan, false},
                 {{0, 0, 2}, -1, -5.0f, false}};
    for (const auto& c : cases) {
        entity_ptr o2(create_entity(make_clsid("WEAPON_DYNAMITE")));
        dynamite* t = uobject_cast<dynamite>(o2.get());
        ASSERT_NE(t, nullptr);
        t->explosive.params = nullptr; // no fuse of its own: only the replicated time counts
        // The third argument has a NaN in every case, so even the otherwise plain first throw
        // shows whether one bad component spreads into the result.
        t->apply_throw(thrower.get(), c.at, {0, nan, 0}, c.value, 4, c.speed);
        const float x = t->throw_xform.m[3][0], y = t->throw_xform.m[3][1], z = t->throw_xform.m[3][2];
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << c.value;
        // Measured from the origin, since the thrower is never moved from where it was created.
        // The 500 of the second case has to be pulled in to max_throw_reach.
        EXPECT_LE(std::sqrt(x * x + y * y + z * z), dynamite::max_throw_reach + 1e-3f) << c.value;
        EXPECT_TRUE(std::isfinite(t->release_velocity.x) && std::isfinite(t->release_velocity.z)) << c.value;
        // The y component has no finite check of its own but is covered here: a NaN makes the
        // comparison false, and so does an overflow to infinity, which squaring a speed near 1e30
        // would give in float.
        EXPECT_LE(std::sqrt(t->release_velocity.x * t->release_velocity.x +
                            t->release_velocity.y * t->release_velocity.y +
                            t->release_velocity.z * t->release_velocity.z),
                  100.5f)
            << c.value;
        EXPECT_EQ(t->explosive.pending(), c.burns) << c.value;
        if (c.burns) {
            // The replicated time is an upper limit, because arming may only bring the explosion
            // forward by its lead: 1000 at clock 10000 must fall due by 11000.
            EXPECT_LE(t->explosive.explode_time, g_engine.timer.game_ms + uint32_t(c.value)) << c.value;
        }
    }
}

// The timer is a point on the game clock, which may read differently when the save is loaded, so
// the save holds the time left. 10700 saved at 10000 leaves 700, and loaded at 20000 it becomes
// 20700. 9000 has already passed at the save, leaves nothing, and comes back as 0, the value for
// no timer.
TEST_F(dynamite_fuse, aLaunchTimerIsSavedAsTimeLeftAndADueOneLoadsAsNone) {
    for (const auto& [timer, back] : {std::pair{10000u + 700u, 20000u + 700u}, std::pair{9000u, 0u}}) {
        d->launch_timer = timer;
        storage_ref st(memory_writer::create());
        {
            // The writer is finished and released within this block, before the reader opens the
            // same bytes.
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
            d->save_state(*w);
            w->finish();
        }
        entity_ptr other(create_entity(make_clsid("WEAPON_DYNAMITE")));
        dynamite* e = uobject_cast<dynamite>(other.get());
        ASSERT_NE(e, nullptr);
        // The clock jumps between saving and loading; with the same clock on both sides an
        // absolute time written to the save would pass unnoticed.
        g_engine.timer.game_ms = 20000;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(e->load_state(*r, 30));
        EXPECT_EQ(e->launch_timer, back) << timer;
        // Back to 10000 for the next round, whose timer of 9000 counts as past, and whose first
        // save was meant for, at that clock.
        g_engine.timer.game_ms = 10000;
    }
}

// Here the blast record belongs to the entity and travels in its configuration, unlike the
// dynamite, whose record is shared. The entity has no countdown until a script hits it.
TEST_F(dynamite_fuse, aPlacedExplosionGoesOffOnceOnItsScriptHitAndKeepsItsBlastInItsPlacement) {
    entity_ptr b(create_entity(make_clsid("O_EXPLOSION")));
    explosion* e = uobject_cast<explosion>(b.get());
    ASSERT_NE(e, nullptr);
    // Its placement's blast goes through its configuration and back.
    e->blast.blast_radius_max = 8.0f;
    // The interval is never below 256, so 300 ms hold one blast at once and one more, and not a
    // third at 512: that is the count of 2 read back below.
    e->blast.flame_time = 300;
    // A delay that must not count for a script hit: the explosion is expected at the present time,
    // not 500 ms later.
    e->blast.delay = 500;
    e->label = str_shared("yard");
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
        e->save_config(*w);
        w->finish();
    }
    entity_ptr c(create_entity(make_clsid("O_EXPLOSION")));
    explosion* f = uobject_cast<explosion>(c.get());
    ASSERT_NE(f, nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(f->load_config(*r, 30));
    EXPECT_EQ(f->blast.blast_radius_max, 8.0f);
    EXPECT_EQ(f->blast.blast_count(), 2u);
    EXPECT_STREQ(f->label.c_str(), "yard");
    EXPECT_FALSE(f->explosive.pending()) << "inert until hit";

    // Hit twice before the queued explosion runs: one explosion, due now.
    script_hit_block hit;
    f->vs_hit(hit);
    ASSERT_TRUE(f->explosive.pending());
    EXPECT_EQ(f->explosive.explode_time, g_engine.timer.game_ms);
    // The explosion is queued but has not run, so a second hit is let through in silence and
    // leaves the due time alone. The complaint in the log is kept for hits that come after the
    // explosion.
    f->vs_hit(hit);
    EXPECT_EQ(f->explosive.explode_time, g_engine.timer.game_ms);
    EXPECT_FALSE(log.contains("!more than 1 vs_hit call for explode"));
    run_until(g_engine.timer.game_ms + 10);
    EXPECT_TRUE(f->explosive.exploded);
    // After it, a line and nothing more.
    f->vs_hit(hit);
    EXPECT_TRUE(log.contains("!more than 1 vs_hit call for explode ["));
    EXPECT_EQ(logged(" exploded at "), 1);
    b.reset();
    c.reset();
}

// Two flashes for the light cases, appended to the process's library under names of their own.
void add_flash_curves() {
    // The library lives as long as the process and a load adds to it, so a second run in the same
    // process must not append the names again.
    if (g_color_anims.find("test_flash_20") && g_color_anims.find("test_flash_1000")) return;
    std::vector<content::typed_data_file> files;
    content::error err;
    // What the cases need is the name and the length, 20 and 1000 ms; the curves have no keys.
    const char* text =
        "data \"scripts\\\\color_anim_lib.bin\" {\n color_anims : array \"rec_%04d\" {\n"
        "  { name : stringz = \"test_flash_20\"\n length : u32 = 20\n smooth_type : u16 = 0\n"
        "    keys : array \"key_%.4d\" { }\n  }\n"
        "  { name : stringz = \"test_flash_1000\"\n length : u32 = 1000\n smooth_type : u16 = 0\n"
        "    keys : array \"key_%.4d\" { }\n  }\n }\n}\n";
    ASSERT_TRUE(content::compile_typed_data(text, "fixture", true, files, err)) << err.text();
    ASSERT_FALSE(files.empty());
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ASSERT_TRUE(ar);
    g_color_anims.load(*ar);
}

// One light: the animation names for dry ground and for water, which of the two applies, and what
// must come of it. An empty name means none is set, and a null curve means the light burns without
// an animation.
struct flash_case {
    const char *dry, *wet;
    uint8_t in_water;
    int32_t life;      // the light's lifetime as it starts
    const char* curve; // the light's animation while it burns
};

// An animation sets the light's life to its length less 34 ms: 1000 gives 966 and 20 gives -14.
// Without one, or with a name the library does not know, light_time_max applies, here 700. A life
// that is not positive still creates the light, which then goes at the next pass of the queue.
TEST_F(dynamite_fuse, theLightLivesItsAnimationLessTwoFramesAndAShortOneGoesAtTheNextPass) {
    add_flash_curves();
    values.light_time_max = 700;
    values.light_range = 6.0f;
    // No flame time means no blasts, so the light is the only thing of interest in these
    // explosions.
    values.flame_time = 0;
    for (const flash_case c :
         {flash_case{"", "", 0, 700, nullptr}, flash_case{"test_flash_1000", "", 0, 966, "test_flash_1000"},
          flash_case{"test_flash_20", "", 0, -14, "test_flash_20"},
          flash_case{"test_flash_20", "test_flash_1000", 1, 966, "test_flash_1000"},
          flash_case{"missing_curve", "", 0, 700, nullptr}}) {
        entity_ptr k(create_entity(make_clsid("WEAPON_DYNAMITE")));
        dynamite* e = uobject_cast<dynamite>(k.get());
        ASSERT_NE(e, nullptr);
        class_values.coloranim = str_shared(c.dry);
        class_values.water_coloranim = str_shared(c.wet);
        e->explosive.params = &values;
        e->explosive.class_params = &class_values;
        e->explosive.in_water_state = c.in_water;
        const uint32_t now = g_engine.timer.game_ms;
        // Fallen due as the delayed calls run it; what it queues runs at their next pass.
        e->explosive.explode_by(weak_ref());
        e->explosive.do_on_explode();
        ASSERT_TRUE(e->explosive.exploded) << c.dry;
        EXPECT_EQ(e->explosive.light_time, c.life) << c.dry;
        ASSERT_NE(e->explosive.explosion_light, nullptr) << c.dry;
        const color_anim* a = e->explosive.explosion_light->params.animation;
        // Two null strings compare as equal here, so one check covers the lights with and without
        // an animation.
        EXPECT_STREQ(a ? a->name.c_str() : nullptr, c.curve) << c.dry;
        // A light with time to live asks for updates so that it can fade; one with none must not
        // ask, since there is nothing to spread the fade over.
        EXPECT_EQ(e->explosive.update_mask(), c.life > 0 ? 8u : 0u) << "a short flash does not fade";
        // The clock does not move; the queue merely gets its next pass, and that is enough to
        // remove the light with the life of -14.
        run_until(now);
        EXPECT_EQ(e->explosive.explosion_light != nullptr, c.life > 0) << c.dry;
        // At 500 ms the lives of 700 and 966 still run, so those lights must not have been removed
        // early.
        run_until(now + 500);
        EXPECT_EQ(e->explosive.explosion_light != nullptr, c.life > 500) << c.dry;
        k.reset();
        // The next case starts a second later, beyond the longest life of 966 ms.
        g_engine.timer.game_ms = now + 1000;
    }
}

// Keeps the sounds it plays, so that what goes with each can be read.
struct kept_sounds : sound_test::open_library_sounds {
    // Counted references: they keep an instance, and the placement attached to it, readable after
    // the play call has returned.
    std::vector<ref_ptr<sound_instance>> played;
    // Leaves the work to sound_manager's own play and records the instance only when that
    // succeeds, so the size of the list is the number of sounds that really started.
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        return true;
    }
};

// The explosion's sound carries an anchor that says what was heard, where and because of whom. A
// sound type of 0 means no anchor at all, while the sound itself still plays. The source is the
// entity that set the charge off, or the charge itself when nobody did.
TEST_F(dynamite_fuse, theBlastIsHeardAsTheClassSoundTypeFromItsInitiatorOrItself) {
    kept_sounds sounds;
    // The global must point back to the earlier manager before sounds, a local, goes out of scope.
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    class_values.sound_explode = str_shared("weapons\\dynamite\\explode");
    const struct {
        uint32_t ai_type;
        bool by_other; // set off by another entity, which is still there
        // The type 0x12345 must come out cut to the bits of max_value; the small types pass
        // unchanged.
        bool anchored;
    } cases[] = {{9, true, true}, {9, false, true}, {0, true, false}, {0x12345, true, true}};
    for (const auto& c : cases) {
        sounds.played.clear();
        entity_ptr k(create_entity(make_clsid("WEAPON_DYNAMITE")));
        entity_ptr by(create_entity(make_clsid("WEAPON_DYNAMITE")));
        dynamite* e = uobject_cast<dynamite>(k.get());
        ASSERT_NE(e, nullptr);
        class_values.sound_explode_ai_type = c.ai_type;
        e->explosive.params = &values;
        e->explosive.class_params = &class_values;
        e->explosive.reset();
        // A position away from the origin on two axes, one of them negative, so that an anchor
        // left at its default or with its axes swapped would be noticed.
        e->world.m[3][0] = 3.0f;
        e->world.m[3][2] = -4.0f;
        e->explosive.explode_by(c.by_other ? by->get_self_ref() : weak_ref());
        e->explosive.do_on_explode();
        ASSERT_TRUE(e->explosive.exploded);
        ASSERT_EQ(sounds.played.size(), 1u) << c.ai_type;
        // The cast is unchecked and relies on an anchor being the only kind of placement given to
        // these sounds. With no placement the result stays null, which is what type 0 expects.
        const sound_anchor* a = static_cast<const sound_anchor*>(sounds.played[0]->placement.get());
        ASSERT_EQ(a != nullptr, c.anchored) << c.ai_type;
        if (a) {
            EXPECT_EQ(a->value(), c.ai_type & sound_anchor::max_value);
            EXPECT_EQ(a->time_out(), 5000u);
            EXPECT_STREQ(a->caller_tag(), "cexplosive::do_explode");
            EXPECT_EQ(a->entity.get<uobject>(), c.by_other ? by.get() : k.get())
                << "who set it off is the source";
            EXPECT_EQ(a->position.x, 3.0f);
            EXPECT_EQ(a->position.z, -4.0f);
        }
        // The kept sounds go before the two entities their anchors refer to.
        sounds.played.clear();
        k.reset();
        by.reset();
    }
    g_sound = saved;
}

// The sticky and remote charges, made by the factory with the test's explosive values.
class charge_fixture : public dynamite_fuse {
  protected:
    // Creates a charge of the named class and prepares it as SetUp prepares the plain stick. The
    // caller's keep owns the entity and the returned pointer only borrows it. When the class is
    // not a T the result is null and must be checked.
    template <class T> T* make_charge(const char* clsid, entity_ptr& keep) {
        keep.reset(create_entity(make_clsid(clsid)));
        T* t = uobject_cast<T>(keep.get());
        if (!t) return nullptr;
        t->explosive.params = &values;
        t->explosive.class_params = &class_values;
        t->fsm.item_fsm::switch_state(0, 1);
        t->fsm.set_target_state(0);
        return t;
    }
};

// The two attacks take different ways. Secondary: target 68 and straight into state 68, with no
// lighting between, then 71 on release. Primary: target 69 by way of the lighting in state 67, as
// with the plain stick.
TEST_F(charge_fixture, theStickysSecondaryAttackHoldsItUnlitAndItsPrimaryLightsItAsDynamite) {
    entity_ptr keep;
    sticky_dynamite* s = make_charge<sticky_dynamite>("WEAPON_STICKY_DYNAMITE", keep);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->own_input(30, true));
    EXPECT_EQ(s->fsm.target(), 68);
    EXPECT_TRUE(s->own_transition());
    EXPECT_EQ(s->fsm.state, 68);
    EXPECT_FALSE(s->explosive.pending()) << "held for the blank throw, nothing is lit";
    EXPECT_TRUE(s->own_input(30, false));
    EXPECT_EQ(s->fsm.target(), 71);
    // The primary attack is the plain stick's: lighting first.
    s->fsm.item_fsm::switch_state(0, 1);
    s->fsm.set_target_state(0);
    EXPECT_TRUE(s->own_input(29, true));
    EXPECT_EQ(s->fsm.target(), 69);
    EXPECT_TRUE(s->own_transition());
    EXPECT_EQ(s->fsm.state, 67);
    s->light_fuse(false);
    EXPECT_TRUE(s->explosive.pending());
}

TEST_F(charge_fixture, theRemoteChargeNeverBurnsSoItCanAlwaysBePickedUp) {
    entity_ptr keep, asker;
    c4_dynamite* c = make_charge<c4_dynamite>("WEAPON_C4_DYNAMITE", keep);
    ASSERT_NE(c, nullptr);
    asker.reset(create_entity(make_clsid("WEAPON_DYNAMITE")));
    // Both ways of lighting are refused by the class itself, so callers need not know which kind
    // of stick they hold.
    c->light_fuse(true);
    c->light_fuse(false);
    EXPECT_FALSE(c->explosive.pending());
    EXPECT_TRUE(c->pickup_allowed(asker.get()));
    // Thrown lit or blank, it still has no countdown; the plain stick thrown the same way has one.
    c->execute_throw(weak_ref(), matrix::identity(), 0xFFFFFFFFu, 5.0f, false, false, false);
    EXPECT_FALSE(c->explosive.pending());
    // d was never lit, so its countdown can come only from the throw. It is the counterpart which
    // shows that these arguments do start a fuse where the class has one.
    d->execute_throw(weak_ref(), matrix::identity(), 0xFFFFFFFFu, 5.0f, false, false, false);
    EXPECT_TRUE(d->explosive.pending());
}

// Both charges are moved from the contact along the direction of flight by the depth. They differ
// in how they turn: the remote charge lies flat, its up axis on the surface normal, while the
// sticky keeps the way it was facing.
TEST_F(charge_fixture, theChargesStickAlongTheirAxesOrFlatOnTheSurface) {
    entity_ptr ks, kc;
    sticky_dynamite* s = make_charge<sticky_dynamite>("WEAPON_STICKY_DYNAMITE", ks);
    c4_dynamite* c = make_charge<c4_dynamite>("WEAPON_C4_DYNAMITE", kc);
    ASSERT_TRUE(s && c);
    // A matrix holds its axes as rows: 0 right, 1 up, 2 forward, and 3 the position.
    const auto row_of = [](const matrix& m, int r) { return vec3f{m.m[r][0], m.m[r][1], m.m[r][2]}; };
    const auto dot3 = [](const vec3f& a, const vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const float h = std::sqrt(0.5f);
    const struct {
        // The flight is made unit length before the depth is applied: (0, -2, 0) with depth 0.1
        // moves y from 2 to 1.9 and not to 1.8, and (0, 0, 4) with 0.25 moves z from 3 to 3.25.
        vec3f normal, flight;
        float depth;
        vec3f at;
    } cases[] = {{{0, 1, 0}, {0, -2, 0}, 0.1f, {1, 1.9f, 3}},
                 {{h, h, 0}, {-1, 0, 0}, 0.0f, {1, 2, 3}},     // a tilted slope
                 {{1, 0, 0}, {0, 0, 4}, 0.25f, {1, 2, 3.25f}}, // a wall along the charge's right axis
                 {{0, 0, 0}, {0, 0, 0}, 0.5f, {1, 2, 3}}};     // nothing to go by
    for (const auto& k : cases) {
        const vec3f contact{1, 2, 3};
        const matrix p = c->stick_pose(contact, k.normal, k.flight, k.depth);
        const vec3f x = row_of(p, 0), y = row_of(p, 1), z = row_of(p, 2), at = row_of(p, 3);
        // Whatever the surface, the axes must stay of unit length and at right angles. That
        // includes the wall, where the new up axis equals the old right axis, and the case with a
        // zero normal, where nothing can be divided by its length.
        for (const vec3f& a : {x, y, z})
            EXPECT_NEAR(dot3(a, a), 1.0f, 1e-4f) << k.normal.x << " " << k.normal.y;
        EXPECT_NEAR(dot3(x, y), 0.0f, 1e-4f);
        EXPECT_NEAR(dot3(y, z), 0.0f, 1e-4f);
        EXPECT_NEAR(dot3(x, z), 0.0f, 1e-4f);
        // A zero normal gives no up axis to compare with, so that case is held to the checks on
        // the axes and the position.
        if (dot3(k.normal, k.normal) > 0.0f) {
            EXPECT_NEAR(dot3(y, k.normal), 1.0f, 1e-4f) << "up along the surface's normal";
        }
        EXPECT_NEAR(at.x, k.at.x, 1e-4f);
        EXPECT_NEAR(at.y, k.at.y, 1e-4f);
        EXPECT_NEAR(at.z, k.at.z, 1e-4f);
    }
    // The sticky keeps its own forward axis, whatever the surface.
    matrix turned = matrix::identity();
    // A quarter turn about the vertical: forward now points along +x and right along -z.
    turned.m[0][0] = 0, turned.m[0][2] = -1, turned.m[2][0] = 1, turned.m[2][2] = 0;
    s->world = turned;
    // The forward axis is still +x afterwards, and the depth of 0.2 along the flight puts x at
    // 0.2.
    const matrix p = s->stick_pose({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0.2f);
    EXPECT_NEAR(p.m[2][0], 1.0f, 1e-4f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-4f);
    EXPECT_NEAR(p.m[3][0], 0.2f, 1e-4f);
}

// Striking something ends the flight in one of two ways: state 9 for the level, where the charge
// simply rests, and state 8 for an entity, which it is then stuck to and has to follow.
TEST_F(charge_fixture, aChargeThatStrikesSomethingInFlightRestsThereAndGoesOffWhereItStuck) {
    entity_ptr ks, kt;
    sticky_dynamite* s = make_charge<sticky_dynamite>("WEAPON_STICKY_DYNAMITE", ks);
    ASSERT_NE(s, nullptr);
    kt.reset(create_entity(make_clsid("WEAPON_DYNAMITE")));
    const struct {
        const char* what;
        bool into_entity;
        uint8_t thrown_state;
    } cases[] = {{"the level", false, 9}, {"an entity", true, 8}};
    for (const auto& k : cases) {
        // The same charge is used for both rounds, so the first round's countdown is dropped;
        // otherwise it could add an explosion of its own to the count at the end.
        s->explosive.reset();
        s->execute_throw(weak_ref(), matrix::identity(), 500, 5.0f, false, false, false);
        ASSERT_TRUE(s->explosive.pending()) << k.what;
        // Set by hand, since no simulation runs here to carry the thrown charge into flight.
        s->missile.flying = 1;
        const weak_ref in = k.into_entity ? kt->get_self_ref() : weak_ref();
        s->stick_at({1, 2, 3}, {0, 0, -1}, {0, 0, 1}, in);
        EXPECT_EQ(s->missile.flying, 0) << k.what;
        EXPECT_EQ(s->missile.thrown_state, k.thrown_state) << k.what;
        EXPECT_EQ(s->missile.is_stuck(), k.into_entity) << k.what;
        // A throw leaves a push waiting to be applied; left pending, it would move the charge off
        // the spot where it just stuck.
        EXPECT_FALSE(s->release_pending) << k.what << ": no push after it stuck";
        EXPECT_NEAR(s->world.m[3][0], 1.0f, 1e-5f);
        EXPECT_NEAR(s->world.m[3][1], 2.0f, 1e-5f);
        EXPECT_NEAR(s->world.m[3][2], 3.0f, 1e-5f);
    }
    // One line from two rounds: the entity's round must not report the level.
    EXPECT_EQ(logged(" stuck in 'level' at 1.00 2.00 3.00"), 1);
    // The countdown of the second throw is still running after the impact, so sticking does not
    // stop the fuse.
    run_until(s->explosive.explode_time);
    EXPECT_TRUE(s->explosive.exploded);
    EXPECT_EQ(logged(" exploded at 1.00 2.00 3.00"), 1) << "it goes off where it stuck";
}

// Stuck in an entity, a charge keeps its place on it as it moves and turns; a save holds it stuck
// there with its fuse's time left, and the loaded one rides on and goes off on that fuse.
TEST_F(charge_fixture, aChargeStuckInAnEntityRidesAlongAndASaveKeepsItStuckWithItsFuse) {
    server_entity_manager manager;
    entity_manager* const saved_manager = g_entity_manager;
    // The local manager stands in for the global one until the end of the test, which puts the
    // earlier one back.
    g_entity_manager = &manager;
    {
        // Plain pointers, because entities registered with the manager are destroyed by it in
        // destroy_all; an entity_ptr as well would delete them twice.
        uobject* board = create_entity(make_clsid("WEAPON_DYNAMITE"));
        uobject* first = create_entity(make_clsid("WEAPON_STICKY_DYNAMITE"));
        uobject* again = create_entity(make_clsid("WEAPON_STICKY_DYNAMITE"));
        ASSERT_TRUE(board && first && again);
        ASSERT_TRUE(manager.register_entity(board, 40) && manager.register_entity(first, 41) &&
                    manager.register_entity(again, 42));
        sticky_dynamite* s = uobject_cast<sticky_dynamite>(first);
        sticky_dynamite* l = uobject_cast<sticky_dynamite>(again);
        ASSERT_TRUE(s && l);
        // The records are not taken from the save here, so the charge that will be loaded needs
        // its pointers set beforehand just like the first one.
        for (sticky_dynamite* c : {s, l}) {
            c->explosive.params = &values;
            c->explosive.class_params = &class_values;
        }
        // A pose on the ground plane at x and z; turned adds a quarter turn about the vertical
        // that swings forward from +z to +x.
        const auto placed = [](float x, float z, bool turned) {
            matrix m = matrix::identity();
            if (turned) m.m[0][0] = 0, m.m[0][2] = -1, m.m[2][0] = 1, m.m[2][2] = 0;
            m.m[3][0] = x, m.m[3][2] = z;
            return m;
        };
        const auto at = [](const sticky_dynamite& c) {
            return vec3f{c.world.m[3][0], c.world.m[3][1], c.world.m[3][2]};
        };
        board->world = placed(5, 0, false);
        s->execute_throw(weak_ref(), matrix::identity(), 2000, 5.0f, false, false, false);
        s->missile.flying = 1;
        // The board stands at (5, 0, 0), so the charge sits at (0, 1, 0.5) in the board's own
        // axes, and that offset is what has to be kept.
        s->stick_at({5, 1, 0.5f}, {-1, 0, 0}, {1, 0, 0}, board->get_self_ref());
        // The board goes a quarter turn round and on: the charge, half a metre along its forward
        // axis and a metre up, is carried round with it and faces as the board's turn turns it.
        const struct {
            matrix pose;
            vec3f want;
        } moves[] = {{placed(6, 2, false), {6, 1, 2.5f}}, {placed(6, 2, true), {6.5f, 1, 2}}};
        // Moved to (6, 0, 2) the offset gives (6, 1, 2.5). After the turn the half metre along z
        // points along x, which gives (6.5, 1, 2).
        for (const auto& m : moves) {
            board->world = m.pose;
            // Moving the board does not move the charge by itself: hold_stuck works its place out
            // again from where the board is now.
            s->hold_stuck();
            EXPECT_NEAR(at(*s).x, m.want.x, 1e-4f);
            EXPECT_NEAR(at(*s).y, m.want.y, 1e-4f);
            EXPECT_NEAR(at(*s).z, m.want.z, 1e-4f);
        }
        EXPECT_NEAR(s->world.m[2][0], 1.0f, 1e-4f) << "its forward axis turned with the board";

        // Part of the fuse burns away before the save, so a load that started it afresh would not
        // match the time left.
        g_engine.timer.game_ms += 500;
        const int32_t left = s->time_to_explosion();
        ASSERT_GT(left, 0);
        storage_ref st(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
            s->save_state(*w);
            w->finish();
        }
        // The original is still stuck in the same board. Without disarming it, it would go off as
        // well and spoil the count of explosions.
        s->explosive.disarm();
        EXPECT_EQ(logged(" saved stuck in '"), 1);
        l->world = s->world; // where the level places the saved object
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(l->load_state(*r, 30));
        EXPECT_EQ(l->missile.thrown_state, 8);
        EXPECT_EQ(l->missile.flying, 0);
        // The link has to lead to the same board object, not just to the same place, or the loaded
        // charge could not follow it.
        EXPECT_EQ(l->missile.target.get<uobject>(), board) << "stuck in the same board";
        EXPECT_EQ(l->time_to_explosion(), left) << "the fuse burns on from where it was";
        EXPECT_EQ(logged(" loaded stuck in '"), 1);
        // The board was turned when the charge was saved and is now straight at the origin. The
        // charge lands at (0, 1, 0.5) only if its offset was restored in the board's axes and not
        // in the world's.
        board->world = placed(0, 0, false);
        l->hold_stuck();
        EXPECT_NEAR(at(*l).x, 0.0f, 1e-4f);
        EXPECT_NEAR(at(*l).z, 0.5f, 1e-4f);
        run_until(l->explosive.explode_time);
        EXPECT_TRUE(l->explosive.exploded);
        EXPECT_FALSE(s->explosive.exploded);
        EXPECT_EQ(logged(" exploded at 0.00 1.00 0.50"), 1) << "it goes off where it was carried";
        // Destroys the three entities while the manager is still the global one and still in
        // scope.
        manager.destroy_all();
    }
    g_entity_manager = saved_manager;
}

// The stack in the hand remembers the last charge thrown from it, and the detonator acts on that
// memory. The charge that explodes is the placed one; the stack is left without a countdown.
TEST_F(charge_fixture, theDetonatorSetsOffThePlacedChargeOnceAndNothingWithoutOne) {
    entity_ptr kc, kp;
    c4_dynamite* stack = make_charge<c4_dynamite>("WEAPON_C4_DYNAMITE", kc);
    c4_dynamite* placed = make_charge<c4_dynamite>("WEAPON_C4_DYNAMITE", kp);
    ASSERT_TRUE(stack && placed);
    EXPECT_FALSE(stack->detonate()) << "no charge placed";
    // A plain stick thrown from the stack is no placed charge either.
    stack->last_thrown = d->get_self_ref();
    EXPECT_FALSE(stack->detonate());
    EXPECT_FALSE(d->explosive.pending());
    stack->last_thrown = placed->get_self_ref();
    ASSERT_TRUE(stack->detonate());
    EXPECT_EQ(placed->explosive.explode_time, g_engine.timer.game_ms) << "due now";
    EXPECT_FALSE(stack->explosive.pending());
    // The placed charge has not exploded yet, because the queue has not run. The second press
    // fails since the memory is cleared with the first, not with the explosion.
    EXPECT_FALSE(stack->detonate()) << "forgotten once set off";
    run_until(g_engine.timer.game_ms + 1);
    EXPECT_TRUE(placed->explosive.exploded);
    EXPECT_EQ(logged(" exploded at "), 1);
}

// The C4 key's charge action sets off the charge its holder remembers as placed, once, and
// forgets it; with nothing placed or carried it does nothing.
TEST_F(charge_fixture, theChargeActionSetsOffThePlacedChargeOnceAndNothingWithoutOne) {
    entity_ptr kp;
    c4_dynamite* placed = make_charge<c4_dynamite>("WEAPON_C4_DYNAMITE", kp);
    ASSERT_NE(placed, nullptr);
    // The holder looks charges up by kind, so the charge and the plain stick below both get 18.
    // The stick is then found by that lookup and can only be refused for its class.
    placed->kind = 18;
    inventory holder;
    // Action 1 sets off a placed charge and action 0 throws a carried one; with an empty inventory
    // both return false.
    EXPECT_FALSE(c4_dynamite::charge_action(holder, 1)) << "nothing placed";
    EXPECT_FALSE(c4_dynamite::charge_action(holder, 0)) << "nothing carried to throw";
    // A plain stick the holder remembers is no placed charge.
    d->kind = 18;
    weak_ref stick, charge;
    stick.set_object(d);
    charge.set_object(placed);
    // The inventory keeps weak references, so remembering a charge neither owns it nor keeps it
    // alive.
    holder.keepsakes.push_back(stick);
    EXPECT_FALSE(c4_dynamite::charge_action(holder, 1));
    EXPECT_FALSE(d->explosive.pending());
    holder.keepsakes.clear();
    holder.keepsakes.push_back(charge);
    ASSERT_TRUE(c4_dynamite::charge_action(holder, 1));
    EXPECT_EQ(placed->explosive.explode_time, g_engine.timer.game_ms) << "due now";
    EXPECT_EQ(holder.keepsake_of_kind(18), nullptr) << "forgotten once set off";
    EXPECT_FALSE(c4_dynamite::charge_action(holder, 1));
    run_until(g_engine.timer.game_ms + 1);
    EXPECT_TRUE(placed->explosive.exploded);
    EXPECT_EQ(logged(" set off by the detonator of "), 1);
}

// A claymore made by the factory with the test's record values, and the actors it may trip on.
class claymore_fixture : public dynamite_fuse {
  protected:
    // The base comes first: it installs the queue and the clock that the mine uses from its
    // creation on.
    void SetUp() override {
        dynamite_fuse::SetUp();
        // A tripped mine explodes after 300 ms less its lead, and is removed 1000 ms after the
        // explosion.
        keys.delay_exp = 300;
        keys.delay_destroy = 1000;
        mine_keep.reset(create_entity(make_clsid("WEAPON_CLAYMORE")));
        mine = uobject_cast<claymore>(mine_keep.get());
        ASSERT_NE(mine, nullptr);
        // The mine reads its record through this pointer, so a test may change keys and the mine
        // sees it. keys is declared before the entity that uses it and so outlives it.
        mine->claymore_own = &keys;
        setter_keep.reset(create_entity(make_clsid("NPC")));
        setter = uobject_cast<centity>(setter_keep.get());
        ASSERT_NE(setter, nullptr);
        // Whether someone is an enemy is judged against the one who set the mine, so the setter
        // needs a side of its own.
        setter->friend_type = 1;
    }
    void TearDown() override {
        // Mine and setter go before the base teardown, which clears the queue and puts the global
        // one back.
        mine_keep.reset();
        setter_keep.reset();
        dynamite_fuse::TearDown();
    }
    // Returns an owner the caller must hold on to: the mine is given only a weak reference, which
    // would lead nowhere once the actor is gone.
    entity_ptr actor(uint8_t friend_type, float health = 100.0f) {
        entity_ptr a(create_entity(make_clsid("NPC")));
        if (centity* c = uobject_cast<centity>(a.get())) {
            c->friend_type = friend_type;
            c->health = health;
        }
        return a;
    }
    claymore_section keys;
    entity_ptr mine_keep, setter_keep;
    claymore* mine = nullptr;
    centity* setter = nullptr;
};

// What trips a mine: it is armed, someone set it, and a living enemy of that someone crosses its
// trigger, inwards (kind 0) or outwards (kind 1). The setter is of type 1, so type 1 is a friend,
// 2 an enemy and 5 hostile to everyone. With no setter there is no side to judge by, and the mine
// stays quiet.
TEST_F(claymore_fixture, anEnemyOfWhoeverSetItTripsItWalkingInOrOutAndNothingElseDoes) {
    const struct {
        uint8_t friend_type;
        float health;
        bool with_setter;
        uint32_t kind;
        bool trips;
        const char* what;
    } cases[] = {
        {2, 100.0f, true, 0, true, "an enemy walks in"},  {2, 100.0f, true, 1, true, "an enemy walks out"},
        {5, 100.0f, true, 0, true, "one hostile to all"}, {1, 100.0f, true, 0, false, "a friend"},
        {0, 100.0f, true, 0, false, "reaction type 0"},   {2, 0.0f, true, 0, false, "a dead one"},
        {2, 100.0f, false, 0, false, "nobody set it"}};
    for (const auto& c : cases) {
        mine->exploded = false;
        mine->missile.thrower = c.with_setter ? setter->get_self_ref() : weak_ref();
        mine->arm();
        ASSERT_EQ(mine->mine_state(), claymore::st_armed) << c.what;
        entity_ptr a = actor(c.friend_type, c.health);
        mine->on_deferred_notify(a->get_self_ref(), c.kind);
        EXPECT_EQ(mine->mine_state() == claymore::st_tripped, c.trips) << c.what;
        if (c.trips) {
            // Both the trigger and the active flag go with the first trip, so a second enemy
            // cannot queue another explosion.
            EXPECT_FALSE(mine->has_trigger()) << "a tripped mine watches no more: " << c.what;
            EXPECT_FALSE(mine->active) << c.what;
        }
        // Drops the explosion a trip has queued, so the mine can be set free and armed again for
        // the next case.
        calls.clear();
        mine->set_mine_state(claymore::st_free);
    }
    // Not armed, nothing trips it.
    mine->missile.thrower = setter->get_self_ref();
    entity_ptr enemy = actor(2);
    mine->on_deferred_notify(enemy->get_self_ref(), 0);
    EXPECT_EQ(mine->mine_state(), claymore::st_free);
}

// The delay of 300 less the lead of 66 puts the explosion 234 ms after the trip. At 233 it must
// not have happened, and being killed at that moment must not bring it forward.
TEST_F(claymore_fixture, aTrippedMineGoesOffOnceAfterItsDelayEvenWhenKilledMeanwhile) {
    mine->missile.thrower = setter->get_self_ref();
    mine->arm();
    entity_ptr enemy = actor(2);
    const uint32_t now = g_engine.timer.game_ms;
    mine->on_deferred_notify(enemy->get_self_ref(), 0);
    ASSERT_EQ(mine->mine_state(), claymore::st_tripped);
    run_until(now + 300 - 66 - 1);
    EXPECT_FALSE(mine->exploded) << "the delay less its lead";
    mine->die(weak_ref());
    EXPECT_FALSE(mine->exploded) << "killed while tripped: its queued explosion is the one";
    run_until(now + 300 - 66);
    EXPECT_TRUE(mine->exploded);
    EXPECT_EQ(logged(" exploded at "), 1);
    // After the explosion death has nothing left to do; the exploded flag keeps the count at one.
    mine->die(weak_ref());
    EXPECT_EQ(logged(" exploded at "), 1) << "once only";
}

// Killed before it was tripped, a mine explodes at once inside die, without its delay. The one
// call then left in the queue is its removal.
TEST_F(claymore_fixture, killedFreeOrArmedItExplodesOnceAndGoesAfterItsDestroyDelay) {
    for (const bool armed : {false, true}) {
        entity_ptr keep(create_entity(make_clsid("WEAPON_CLAYMORE")));
        claymore* m = uobject_cast<claymore>(keep.get());
        ASSERT_NE(m, nullptr);
        m->claymore_own = &keys;
        if (armed) m->arm();
        // The log runs on through both rounds, so explosions are counted from here.
        const int before = logged(" exploded at ");
        m->die(weak_ref());
        EXPECT_EQ(logged(" exploded at "), before + 1) << armed;
        EXPECT_FALSE(m->has_trigger()) << armed;
        EXPECT_EQ(calls.size(), 1u) << "its removal queued: " << armed;
        m->die(weak_ref());
        EXPECT_EQ(logged(" exploded at "), before + 1) << armed;
        // Empties the queue for the next round's count, and drops the removal of a mine that goes
        // away with this round.
        calls.clear();
    }
    // No delay: the trip's explosion runs on the queue's next pass.
    keys.delay_exp = 0;
    mine->missile.thrower = setter->get_self_ref();
    mine->arm();
    entity_ptr enemy = actor(2);
    mine->on_deferred_notify(enemy->get_self_ref(), 0);
    run_until(g_engine.timer.game_ms);
    EXPECT_TRUE(mine->exploded);
}

// A trip plays two sounds, the click at once and the blast after the delay, and both carry the
// record's sound type. Their source is the setter, so that whoever hears them blames the one who
// placed the mine. Type 0 leaves both without an anchor, though they still play.
TEST_F(claymore_fixture, itsClickAndBlastAreHeardAsTheRecordsSoundTypeFromWhoeverSetIt) {
    kept_sounds sounds;
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    keys.snd_trigger = str_shared("weapons\\claymore\\click");
    keys.snd_exp = str_shared("weapons\\claymore\\explode");
    mine->world.m[3][0] = -2.0f;
    mine->world.m[3][2] = 6.0f;
    for (const uint32_t ai : {9u, 0u}) {
        sounds.played.clear();
        keys.sound_explode_ai_type = ai;
        mine->exploded = false;
        mine->missile.thrower = setter->get_self_ref();
        mine->arm();
        entity_ptr enemy = actor(2);
        mine->on_deferred_notify(enemy->get_self_ref(), 0);
        // 300 ms lies past the explosion at 234, and well short of the removal 1000 ms after it,
        // so the mine is still there to be used again.
        run_until(g_engine.timer.game_ms + 300);
        ASSERT_TRUE(mine->exploded) << ai;
        ASSERT_EQ(sounds.played.size(), 2u) << "the click and the blast: " << ai;
        for (const ref_ptr<sound_instance>& p : sounds.played) {
            const sound_anchor* a = static_cast<const sound_anchor*>(p->placement.get());
            ASSERT_EQ(a != nullptr, ai != 0) << ai;
            if (!a) continue;
            EXPECT_EQ(a->value(), ai);
            EXPECT_EQ(a->time_out(), 5000u);
            EXPECT_STREQ(a->caller_tag(), "claymore::emit_sound");
            EXPECT_EQ(a->entity.get<uobject>(), setter) << "the one who set it, not the one who walked in";
            EXPECT_EQ(a->position.x, -2.0f);
            EXPECT_EQ(a->position.z, 6.0f);
        }
        sounds.played.clear();
        // The removal queued by the blast must not run, since the same mine is armed again in the
        // next round.
        calls.clear();
        mine->set_mine_state(claymore::st_free);
    }
    g_sound = saved;
}

// The trigger itself is a live object, so an armed mine has to build it anew while it loads; a
// free one must come back without one and inactive.
TEST_F(claymore_fixture, aSavedArmedMineLoadsArmedWithItsTriggerAndAFreeOneWithout) {
    for (const bool armed : {true, false}) {
        if (armed)
            mine->arm();
        else
            mine->set_mine_state(claymore::st_free);
        // A recognisable value that shows the fire point's matrix is read back along with the
        // state, in both rounds.
        mine->firepoint_xform.m[3][0] = 4.5f;
        storage_ref st(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
            mine->save_state(*w);
            w->finish();
        }
        entity_ptr keep(create_entity(make_clsid("WEAPON_CLAYMORE")));
        claymore* back = uobject_cast<claymore>(keep.get());
        ASSERT_NE(back, nullptr);
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(back->load_state(*r, 30)) << armed;
        EXPECT_EQ(back->mine_state() == claymore::st_armed, armed);
        EXPECT_EQ(back->has_trigger(), armed);
        EXPECT_EQ(back->active, armed);
        EXPECT_EQ(back->firepoint_xform.m[3][0], 4.5f);
        // A cut state is refused.
        entity_ptr other(create_entity(make_clsid("WEAPON_CLAYMORE")));
        claymore* cut = uobject_cast<claymore>(other.get());
        // Leaves the last eight bytes off. The length is checked first because the subtraction is
        // unsigned and would wrap for a shorter state.
        ref_ptr<archive_stream> short_read =
            archive_reader_create({}, st->bytes(), st->content_length() > 8 ? st->content_length() - 8 : 0);
        EXPECT_FALSE(cut->load_state(*short_read, 30)) << armed;
    }
}

} // namespace

// The pose is built from two things of the actor: its position and its right axis laid flat on the
// ground. Forward then stands at right angles to that axis and to the vertical, so right (0, 0,
// -1) gives forward (1, 0, 0). An actor that leans still gets an upright mine.
TEST(claymore_placement, aMineIsSetDownUprightOnTheActorsHeadingAboveItsFeet) {
    const float h = std::sqrt(0.5f);
    const struct {
        const char* what;
        vec3f right;   // the actor's x axis
        vec3f forward; // the mine's z axis it should get
    } cases[] = {{"facing +z", {1, 0, 0}, {0, 0, 1}},
                 {"turned a quarter", {0, 0, -1}, {1, 0, 0}},
                 {"leaning while turned", {h, h, 0}, {0, 0, 1}},
                 {"an axis straight up", {0, 1, 0}, {0, 0, 1}}};
    for (const auto& k : cases) {
        matrix actor = matrix::identity();
        // Only the right axis is replaced and the other rows stay as in the identity, so a pose
        // taken from the actor's forward row would fail the turned case.
        actor.m[0][0] = k.right.x, actor.m[0][1] = k.right.y, actor.m[0][2] = k.right.z;
        actor.m[3][0] = 2, actor.m[3][1] = 1, actor.m[3][2] = -3;
        const matrix p = claymore::placement_pose(actor, 0.1f);
        EXPECT_NEAR(p.m[1][1], 1.0f, 1e-5f) << k.what << ": upright";
        EXPECT_NEAR(p.m[2][0], k.forward.x, 1e-5f) << k.what;
        EXPECT_NEAR(p.m[2][1], k.forward.y, 1e-5f) << k.what;
        EXPECT_NEAR(p.m[2][2], k.forward.z, 1e-5f) << k.what;
        // Right and forward must stay perpendicular in the ground plane; y is left out because
        // both lie flat.
        EXPECT_NEAR(p.m[0][0] * p.m[2][0] + p.m[0][2] * p.m[2][2], 0.0f, 1e-5f) << k.what;
        EXPECT_NEAR(p.m[3][0], 2.0f, 1e-5f);
        // The offset of 0.1 is added straight up to the actor's height of 1, while x and z stay
        // the actor's own.
        EXPECT_NEAR(p.m[3][1], 1.1f, 1e-5f) << k.what << ": the offset above the actor's origin";
        EXPECT_NEAR(p.m[3][2], -3.0f, 1e-5f);
    }
}
