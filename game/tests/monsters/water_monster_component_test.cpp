/*
 * Checks that a water monster keeps its crit state right while it climbs into or out of the water,
 * and that saves, configurations and parameter blocks bring the same values back. Crit states are
 * bytes: 0 is leaving the water, 1 is entering it and 255 is none. The first tests use the bare
 * component through a subclass that records each state change; the later ones use the whole small
 * male, whose water mode follows the crit. Save tests write one object to bytes and load a second
 * object from them. The last test creates the monster from the packed demo content, so it needs
 * that content on disk.
 */
#include "game/monsters/water_monster_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_families.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/object/param_reader.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"

namespace {

// load_state goes through the virtual set_crit_state, so this override sees the order and number
// of the calls and not just the state left at the end. It has to store s itself, because it
// replaces the base handling and the tests read crit_state afterwards.
struct recording_water_monster : water_monster_component {
    std::vector<uint8_t> crit_states;
    void set_crit_state(uint8_t s) override {
        crit_states.push_back(s);
        crit_state = s;
    }
};

// A saved component as the archive holds it, with the crit byte and flags chosen by the row.
std::vector<uint8_t> saved_state(uint8_t climb, uint8_t flags) {
    // Written field by field instead of through save_state, so that a row can hold any crit byte,
    // even 7, which names no state. The fields must follow what load_state reads: a change there
    // needs the same change here.
    return test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
        float health = 40.0f, head_delta = 1.5f, body_delta = 2.5f, climb_hits = 3.5f;
        io(w, "_head_health", health);
        io(w, "_climb", climb);
        io(w, "_head_health_delta", head_delta);
        io(w, "_body_health_delta", body_delta);
        io(w, "_climb_hit_was", climb_hits);
        // Bit 0 is the climb crit flag; the rows leave the other bits clear.
        io(w, "_flags", io_bits8(flags));
    });
}

} // namespace

TEST(water_monster_component, theSavedCritStateIsReplayedAndAClimbCaughtLeavingTheWaterGoesOnEnteringIt) {
    struct row {
        const char* what;
        uint8_t climb, flags;
        // What load_state must pass to set_crit_state, in order. A saved 0 with the climb flag set
        // gives two calls, 0 and then 1, so the monster ends up entering. The other rows give one
        // call, and the bytes 7 and 2 arrive as 255.
        std::vector<uint8_t> calls;
        uint8_t state;
    } rows[] = {
        {"none", 255, 0, {255}, 255},
        {"leaving", 0, 0, {0}, 0},
        {"entering", 1, 0, {1}, 1},
        {"leaving in a climb crit", 0, 1, {0, 1}, 1},
        {"entering in a climb crit", 1, 1, {1}, 1},
        {"none in a climb crit", 255, 1, {255}, 255},
        {"unknown byte", 7, 0, {255}, 255},
        {"unknown byte in a climb crit", 2, 1, {255}, 255},
    };
    for (const row& c : rows) {
        const std::vector<uint8_t> bytes = saved_state(c.climb, c.flags);
        recording_water_monster m;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && m.load_state(*r)) << c.what;
        EXPECT_EQ(m.crit_states, c.calls) << c.what;
        EXPECT_EQ(m.crit_state, c.state) << c.what;
        // The climb flag comes back as it was saved, even where the crit itself was changed from 0
        // to 1 or an unknown byte became 255.
        EXPECT_EQ(m.climb_crit_playing, (c.flags & 1) != 0) << c.what;
    }
}

TEST(water_monster_component, everyCritFieldSurvivesASaveAndLoad) {
    // State 0 is paired with playing = false on purpose: saved during a climb crit it would come
    // back as 1, as the test above shows. Over the four rows each flag is seen both set and clear.
    struct row {
        uint8_t state;
        bool playing, taken, hide, death;
    } rows[] = {{255, false, false, false, false},
                {1, true, false, true, false},
                {0, false, true, false, true},
                {255, true, true, true, true}};
    for (const row& c : rows) {
        recording_water_monster a;
        a.crit_state = c.state;
        a.climb_crit_playing = c.playing;
        a.crit_taken = c.taken;
        a.hide_request = c.hide;
        a.climb_death = c.death;
        a.head_health = 12.0f;
        a.head_health_delta = 0.25f;
        a.body_health_delta = 7.0f;
        a.climb_damage_buffer = 9.0f;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_unsized, [&](archive_stream& w) { a.save_state(w); });
        recording_water_monster b;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && b.load_state(*r));
        // No bytes left means the load read exactly as much as the save wrote; a difference would
        // shift whatever follows in the same archive.
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(b.crit_state, c.state);
        EXPECT_EQ(b.climb_crit_playing, c.playing);
        EXPECT_EQ(b.crit_taken, c.taken);
        EXPECT_EQ(b.hide_request, c.hide);
        EXPECT_EQ(b.climb_death, c.death);
        EXPECT_FLOAT_EQ(b.head_health, 12.0f);
        EXPECT_FLOAT_EQ(b.head_health_delta, 0.25f);
        EXPECT_FLOAT_EQ(b.body_health_delta, 7.0f);
        EXPECT_FLOAT_EQ(b.climb_damage_buffer, 9.0f);
    }
}

// The configuration and the damage presets share one archive back to back, so they must be loaded
// in the order they were saved.
TEST(water_monster_component, aConfigurationStartsTheCritOverAndAHeadThatIsNoEntityReadsNoHealth) {
    recording_water_monster a;
    a.water_level = 0.8f;
    a.water_damage_preset = 3;
    a.climb_damage_preset = 5;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
            a.save_config(w);
            a.save_damage_presets(w);
        });
    recording_water_monster b;
    // Stale values are set before loading, so that the checks can tell a real reset from a default
    // that was never touched.
    b.crit_state = 1;
    b.splash_bone = 4;
    b.head_health = 30.0f;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    b.load_config(*r);
    b.load_damage_presets(*r);
    // The two loads are not checked one by one; the failed state of the stream answers for both.
    ASSERT_FALSE(r->failed());
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(b.crit_state, water_monster_component::crit_none);
    // The old index 4 is gone, so the splash bone has to be resolved again after a configuration
    // is loaded.
    EXPECT_EQ(b.splash_bone, 0xFFFF);
    EXPECT_FLOAT_EQ(b.water_level, 0.8f);
    EXPECT_EQ(b.water_damage_preset, 3u);
    EXPECT_EQ(b.climb_damage_preset, 5u);
    // Loading replaces the old 30 with the unread marker, and init_head_health reads only while
    // that marker stands. The first call finds no head and stores 0, which is no longer the
    // marker. The second call therefore leaves the 25 alone.
    EXPECT_FLOAT_EQ(b.head_health, water_monster_component::head_health_unread);
    b.init_head_health();
    EXPECT_FLOAT_EQ(b.head_health, 0.0f) << "an empty head link is read once, as no health";
    b.head_health = 25.0f;
    b.init_head_health();
    EXPECT_FLOAT_EQ(b.head_health, 25.0f) << "a read head is not read again";
}

TEST(water_monster_component, theSplashSitsOnTheWaterUnderItsBoneAndNeedsOne) {
    ref_ptr<skeleton> k(new skeleton);
    // Row 3 of a matrix holds the translation. As neither the world nor the root bone is turned,
    // the hand lies at the plain sum: 10 + 0.5 = 10.5, -2 + 1.2 = -0.8 and 4 + 0.25 = 4.25. The
    // splash keeps x and z but takes its height from water_level, 0.8 in place of -0.8.
    matrix hand = matrix::identity();
    hand.m[3][0] = 0.5f;
    hand.m[3][1] = 1.2f;
    hand.m[3][2] = 0.25f;
    k->add_bone(str_shared("root"), bone_none, matrix::identity());
    // The second argument is the parent's index: root was added first, so it is bone 0.
    k->add_bone(str_shared("hand"), 0, hand);
    skeleton_instance pose(k.get());
    matrix world = matrix::identity();
    world.m[3][0] = 10.0f;
    world.m[3][1] = -2.0f;
    world.m[3][2] = 4.0f;
    struct row {
        const char* bone;
        bool played;
    } rows[] = {{"hand", true}, {"tail", false}, {"", false}};
    for (const row& c : rows) {
        recording_water_monster m;
        m.water_level = 0.8f;
        // A name the skeleton does not have, such as "tail", leaves the component without a splash
        // bone, and splash_point then returns false.
        m.resolve_splash_bone(&pose, str_shared(c.bone));
        vec3f at{};
        EXPECT_EQ(m.splash_point(&pose, world, at), c.played) << c.bone;
        if (!c.played) {
            // Without a point the spawn has to refuse too, even for a real crit state and with
            // both particle names given.
            EXPECT_FALSE(m.spawn_splash(1, &pose, world, {}, str_shared("in"), str_shared("out"))) << c.bone;
            continue;
        }
        EXPECT_FLOAT_EQ(at.x, 10.5f);
        EXPECT_FLOAT_EQ(at.y, 0.8f) << "on the water, not at the bone's height";
        EXPECT_FLOAT_EQ(at.z, 4.25f);
    }
}

// The parameter says whether the archive is keyed; Bool() runs each test once with false and once
// with true.
class water_monster_block_record : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, water_monster_block_record, ::testing::Bool());

TEST_P(water_monster_block_record, theKeysRoundTripInTheirOrder) {
    // The reader below gets only the bytes, so it has to learn from the archive itself which of
    // the two forms it holds.
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    water_monster_params src;
    src.crit_headshot = 999.0f;
    src.crit_headshot_anim = str_shared("crit_head");
    src.climb_crit_head_health = 20.0f;
    src.normal_crit_bones.push_back(str_shared("head"));
    // A second bone lets the test check the count and the order of the list: "jaw" must come back
    // at index 1.
    src.normal_crit_bones.push_back(str_shared("jaw"));
    src.water_crit_head_health = 30.0f;
    src.slow_speed_mov_type = 2;
    src.splash_particle_bone = str_shared("spine");
    src.splash_in_particle = str_shared("water\\splash_in");
    src.splash_out_particle = str_shared("water\\splash_out");
    const std::vector<uint8_t> b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { io_water_monster_keys(w, src); });
    water_monster_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "AQUA_MALE_SMALL");
    // The same function writes and reads the block, which keeps the order of the keys equal on
    // both sides. A failed read shows up in reader.ok(), and stopped_at() goes into the failure
    // text.
    io_water_monster_keys(reader, back);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FLOAT_EQ(back.crit_headshot, 999.0f);
    EXPECT_STREQ(back.crit_headshot_anim.c_str(), "crit_head");
    EXPECT_FLOAT_EQ(back.climb_crit_head_health, 20.0f);
    ASSERT_EQ(back.normal_crit_bones.size(), 2u);
    EXPECT_STREQ(back.normal_crit_bones[1].c_str(), "jaw");
    EXPECT_FLOAT_EQ(back.water_crit_head_health, 30.0f);
    EXPECT_EQ(back.slow_speed_mov_type, 2);
    EXPECT_STREQ(back.splash_particle_bone.c_str(), "spine");
    EXPECT_STREQ(back.splash_in_particle.c_str(), "water\\splash_in");
    EXPECT_STREQ(back.splash_out_particle.c_str(), "water\\splash_out");
}

namespace {

// Stubs for the network operations, so that a test can create the monster directly. read_net_state
// reports success without reading a byte, so this type cannot be used to test replication.
struct test_aqua_small final : aqua_male_small {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

} // namespace

TEST(aqua_male_small_entity, aCritMovesHimAcrossAndItsEndLeavesHimWhereItWent) {
    struct row {
        const char* what;
        // When a crit ends, the old state picks the side: 0 puts him on land, 1 in the water, and
        // 255 leaves the mode as it was. A new crit 0 puts him in crossing. The climb crit flag is
        // dropped when the old state was 1 and kept when it was 0.
        uint8_t mode, old_state, s;
        bool climbing;
        uint8_t mode_after;
        bool climbing_after;
    } rows[] = {
        {"a climb out begins", aqua_male_small::in_water, 255, 0, false, aqua_male_small::crossing, false},
        {"a climb out ends", aqua_male_small::crossing, 0, 255, false, aqua_male_small::on_land, false},
        {"a climb in ends", aqua_male_small::crossing, 1, 255, true, aqua_male_small::in_water, false},
        {"no crit ends", aqua_male_small::in_water, 255, 255, false, aqua_male_small::in_water, false},
        {"a climb out in a climb crit keeps it", aqua_male_small::crossing, 0, 255, true,
         aqua_male_small::on_land, true},
        {"a new crit from a climb in", aqua_male_small::crossing, 1, 0, true, aqua_male_small::crossing,
         false},
    };
    for (const row& c : rows) {
        test_aqua_small m;
        m.water_mode = c.mode;
        m.crit_state = c.old_state;
        m.climb_crit_playing = c.climbing;
        // Both deltas start above zero so that the clearing shows: 4 + 5 must become 0. This holds
        // even in the row where 255 replaces 255.
        m.head_health_delta = 4.0f;
        m.body_health_delta = 5.0f;
        m.set_crit_state(c.s);
        EXPECT_EQ(m.water_mode, c.mode_after) << c.what;
        EXPECT_EQ(m.climb_crit_playing, c.climbing_after) << c.what;
        EXPECT_EQ(m.crit_state, c.s) << c.what;
        EXPECT_FLOAT_EQ(m.head_health_delta + m.body_health_delta, 0.0f) << c.what;
    }
}

TEST(aqua_male_small_entity, aWalkedPathEndsACrossingUnlessAClimbCritPlays) {
    struct row {
        uint8_t state;
        bool climbing;
        // The crit gives the direction: 0 ends on land and 1 in the water, and the crit then goes
        // back to 255. A playing climb crit holds both mode and state, and with 255 there is no
        // direction, so the crossing stays.
        uint8_t mode_after, state_after;
    } rows[] = {{0, false, aqua_male_small::on_land, 255},
                {1, false, aqua_male_small::in_water, 255},
                {0, true, aqua_male_small::crossing, 0},
                {255, false, aqua_male_small::crossing, 255}};
    for (const row& c : rows) {
        test_aqua_small m;
        m.water_mode = aqua_male_small::crossing;
        m.crit_state = c.state;
        m.climb_crit_playing = c.climbing;
        m.on_path_completed();
        // A uint8_t would print as a character, so the state is converted to int for the failure
        // text.
        EXPECT_EQ(m.water_mode, c.mode_after) << int(c.state) << c.climbing;
        EXPECT_EQ(m.crit_state, c.state_after) << int(c.state) << c.climbing;
    }
}

TEST(aqua_male_small_entity, hisCritAndMouthWindowSurviveASaveAndAUsedWindowWaitsOutItsCooldown) {
    aqua_male_small_params block;
    block.male.normal_mouth_crit_cooldown = 5000;
    struct row {
        // The two flags always differ within a row, so mixing them up in the save would be
        // noticed.
        bool used, on_map;
    } rows[] = {{false, true}, {true, false}};
    for (const row& c : rows) {
        test_aqua_small a;
        a.male_block = &block;
        a.crit_state = water_monster_component::crit_entering_water;
        a.climb_damage_buffer = 12.0f;
        a.mouth_crit_used = c.used;
        a.on_map = c.on_map;
        const uint32_t now = a.ai_clock_ms();
        a.mouth_crit_window_end = now + 800;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_unsized, [&](archive_stream& w) { a.save_state(w); });
        test_aqua_small b;
        // The block has to be in place before load_state. The test never sets mouth_crit_timer on
        // the saved monster, so the 5000 ms expected below can only come from the cooldown in this
        // block.
        b.male_block = &block;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && b.load_state(*r, 0xFFFF)) << c.used;
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(b.crit_state, water_monster_component::crit_entering_water);
        EXPECT_EQ(b.water_mode, aqua_male_small::crossing) << "the crit is replayed";
        EXPECT_FLOAT_EQ(b.climb_damage_buffer, 12.0f);
        EXPECT_EQ(b.mouth_crit_used, c.used);
        EXPECT_EQ(b.on_map, c.on_map);
        // The window is expected to end 800 ms ahead on the clock of the loaded monster, the same
        // time that was left when it was saved.
        EXPECT_EQ(b.mouth_crit_window_end, b.ai_clock_ms() + 800);
        EXPECT_EQ(b.mouth_crit_timer, c.used ? b.ai_clock_ms() + 5000 : 0u);
    }
}

TEST(aqua_male_big_block, anIntervalMaximumNotAboveItsMinimumIsRaisedPastIt) {
    struct row {
        // A maximum at or below the minimum becomes the minimum plus one: 5 and 1 give 5 and 6. A
        // byte has no room above 255, so the minimum itself is held to 254, and 255 and 255 give
        // 254 and 255.
        uint8_t min, max, want_min, want_max;
    } rows[] = {{2, 4, 2, 4}, {3, 3, 3, 4},         {5, 1, 5, 6},
                {0, 0, 0, 1}, {255, 255, 254, 255}, {254, 0, 254, 255}};
    for (const row& c : rows) {
        aqua_male_big_class_params b;
        b.spec_attack_interval_min = c.min;
        b.spec_attack_interval_max = c.max;
        b.raise_interval();
        EXPECT_EQ(b.spec_attack_interval_min, c.want_min) << int(c.min) << "/" << int(c.max);
        EXPECT_EQ(b.spec_attack_interval_max, c.want_max) << int(c.min) << "/" << int(c.max);
    }
}

namespace {

// The lookup below is a plain function and can carry no state, so the test lends it its local
// records through this pointer.
config_records* aqua_records = nullptr;

ref_ptr<memory_reader> aqua_record_file(const char* lowered_path) {
    // The copy gives open a writable buffer and leaves the caller's text untouched.
    std::string path = lowered_path;
    return aqua_records ? aqua_records->open(path.data()) : ref_ptr<memory_reader>();
}

} // namespace

TEST(aqua_male_small_demo_content, theRecordCarriesTheWaterBlockAndHisOwnAfterTheMonsterKeys) {
    // Created first, so that it also hears what is logged while the content is opened and the
    // monster is created.
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    aqua_records = &records;
    // The lookup, the factory and the class families must all be in place before create_entity, as
    // the new monster gets its male_block from the records.
    const test_support::record_lookup_scope lookup(&aqua_record_file);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("AQUA_MALE_SMALL"));
    ASSERT_NE(o, nullptr);
    aqua_male_small* m = uobject_cast<aqua_male_small>(o);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->male_block, nullptr);
    EXPECT_TRUE(m->male_block->monster.group_behavior);
    EXPECT_FLOAT_EQ(m->male_block->water.crit_headshot, 999.0f);
    ASSERT_EQ(m->male_block->water.normal_crit_bones.size(), 1u);
    EXPECT_STREQ(m->male_block->water.splash_particle_bone.c_str(), "spine");
    EXPECT_FLOAT_EQ(m->male_block->male.closed_mode_health, 60.0f);
    EXPECT_TRUE(m->male_block->male.danger_turn_on_place);
    EXPECT_FLOAT_EQ(m->male_block->male.spec_sprint_speed, 6.0f);
    // rfind with position 0 matches only at the start of a line, so one line beginning with "#!"
    // fails the test, while the same characters further in do not.
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("#!", 0), 0u) << l;
    destroy_object(o);
    aqua_records = nullptr;
}
