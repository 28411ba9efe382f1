// The wall crawler's brain: her surface states and their "wall_dir", the wall's side rule, and her
// saved place (state, cover, candidate list) with its damaged forms.
#include "ai/monsters/nosalis_female_brain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the build's batches of sources join this file with other tests that have their own fixtures.
namespace nosalis_female_brain_test {

struct thing : ref_object {};

struct body final : ai_npc {
    thing self;
    // Kept in call order with repeats, so a parameter sent twice can be told from one sent once.
    std::vector<std::pair<std::string, float>> params;
    uint8_t ai_cover_shape() const override { return 2; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<thing*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 1000; }
    const char* ai_npc_name() const override { return "crawler"; }
    bool ai_set_anim_param(const str_shared& name, float value) override {
        params.emplace_back(name.c_str(), value);
        return true;
    }
};

// Twelve covers installed as the table, so saved cover indices bind.
struct crawler_brain : ::testing::Test {
    cover_manager covers;
    body npc;
    nosalis_female_brain_unit brain;
    void SetUp() override {
        ASSERT_TRUE(covers.reserve_covers(12));
        for (int i = 0; i < 12; ++i)
            covers.add_cover()->position = {float(i), 0.0f, 0.0f};
        // Cover i has record index i and stands at x = i, so tests can name a cover by its index.
        // All twelve are added before the table is given the address of record 0 and the count.
        cover_table_set(covers.record(0), covers.count());
        brain.attach(&npc);
    }
    void TearDown() override { covers.clear(); }
    // A keyed archive writes each field's name into the bytes, which lets a test look for a key
    // such as "_covers_0010" as plain text.
    static constexpr uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    std::vector<uint8_t> saved(nosalis_female_brain_unit& b) {
        return test_support::archive_bytes(keyed, [&](archive_stream& w) { b.save_state(w); });
    }
};

TEST(nosalis_female_states, wallSideAndWallDirFollowTheState) {
    // The rows follow the sign of z * dir.x - x * dir.z, with x and z taken from the eyes. Eyes at
    // x = 1 looking along +z give -1, so state 2; eyes at z = 1 looking along +x give 1, so state
    // 3.
    struct side_row {
        vec3f eyes, dir;
        uint8_t state;
    } sides[] = {
        {{1, 1.6f, 0}, {0, 0, 1}, 2},  // -x*z: negative
        {{-1, 1.6f, 0}, {0, 0, 1}, 3}, // positive
        {{0, 1.6f, 0}, {0, 0, 1}, 3},  // zero counts as the second side
        {{0, 1.6f, 1}, {1, 0, 0}, 3},  {{0, 1.6f, -1}, {1, 0, 0}, 2},
    };
    for (const side_row& r : sides)
        EXPECT_EQ(nosalis_female_brain_unit::wall_side(r.eyes, r.dir), r.state)
            << r.eyes.x << " " << r.eyes.z << " facing " << r.dir.x << " " << r.dir.z;
    // Indexed by state: 0 and 1 give no side, the two walls give -1 and 1, and the ceiling's state
    // 4 gives 1000, far outside the walls' range.
    const float dirs[] = {0.0f, 0.0f, -1.0f, 1.0f, 1000.0f};
    for (uint8_t s = 0; s <= 4; ++s)
        EXPECT_EQ(nosalis_female_brain_unit::wall_dir_of(s), dirs[s]) << int(s);
}

TEST_F(crawler_brain, theGroundDropsHerCoverAndEachChangeSetsWallDirOnce) {
    cover_link_bind(brain.cur_cover, covers.record(3));
    brain.set_state(nosalis_female_brain_unit::wall_a);
    // The repeated state must send nothing. On a wall she also keeps the cover bound before, which
    // going to the ground then drops.
    brain.set_state(nosalis_female_brain_unit::wall_a);
    ASSERT_EQ(npc.params.size(), 1u) << "no change, no parameter";
    EXPECT_EQ(npc.params[0], (std::pair<std::string, float>{"wall_dir", -1.0f}));
    EXPECT_EQ(brain.current_cover(), covers.record(3));
    brain.set_state(nosalis_female_brain_unit::on_ground);
    EXPECT_EQ(brain.current_cover(), nullptr);
    EXPECT_EQ(npc.params.back().second, 0.0f);
}

TEST_F(crawler_brain, sheDropsOffHerWallOrCeilingOnlyAndTheFallIsTwoMetresOffTheMap) {
    struct row {
        uint8_t state;
        bool drops;
    } rows[] = {{2, true}, {3, true}, {4, true}, {1, false}};
    for (const row& r : rows) {
        npc.params.clear();
        // The state is written straight to the field, since set_state() would send "wall_dir" and
        // upset the count of parameters that drop() sends.
        brain.state = r.state;
        EXPECT_EQ(brain.drop(), r.drops) << int(r.state);
        if (!r.drops) {
            EXPECT_TRUE(npc.params.empty());
            continue;
        }
        ASSERT_EQ(npc.params.size(), 1u);
        EXPECT_EQ(npc.params[0], (std::pair<std::string, float>{"dist", 2.0f}));
    }
}

TEST_F(crawler_brain, herPlaceAndCandidatesRoundTripUnderCountedKeys) {
    brain.state = nosalis_female_brain_unit::wall_b;
    cover_link_bind(brain.cur_cover, covers.record(5));
    // Eleven candidates take the keys from 0000 to 0010, past the first two-digit number, so the
    // padding to four digits is checked along with the end of the list: 0011 must not appear.
    for (uint16_t i = 0; i < 11; ++i) {
        ucover_link l;
        cover_link_bind(l, covers.record(uint16_t(i)));
        brain.candidates.push_back(l);
    }
    const std::vector<uint8_t> bytes = saved(brain);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("_covers_0009"), std::string::npos);
    EXPECT_NE(text.find("_covers_0010"), std::string::npos);
    EXPECT_EQ(text.find("_covers_0011"), std::string::npos);

    nosalis_female_brain_unit loaded;
    loaded.attach(&npc);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.load_state(*in));
    // Nothing left over shows that loading reads as much as saving wrote; a field added only to
    // save_state() would show up here.
    EXPECT_EQ(in->bytes_left(0), 0u);
    EXPECT_EQ(loaded.state, nosalis_female_brain_unit::wall_b);
    EXPECT_EQ(loaded.current_cover(), covers.record(5));
    ASSERT_EQ(loaded.candidates.size(), 11u);
    EXPECT_EQ(loaded.candidates[10].id, 10u);
}

TEST_F(crawler_brain, aStatePastTheCeilingAndCoversPastTheTableLoadAsNone) {
    // The values sit at their edges. State 4 is the highest that loads as itself and 5 falls to 0;
    // cover 11 is the last of the twelve and 12 the first that binds to nothing.
    struct row {
        uint8_t saved, loaded;
        uint16_t cover;
        bool bound;
    } rows[] = {{4, 4, 11, true}, {5, 0, 12, false}, {200, 0, 0xFFFF, false}, {1, 1, 0, true}};
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(keyed, [&](archive_stream& w) {
            // The bytes are laid out by hand so that they can hold bad values: the base's part,
            // the state, the current cover, the count, that many candidates and the "cb" section.
            // The order and keys have to stay in step with what load_state() reads.
            brain.monster_brain_unit::save_state(w);
            uint8_t s = r.saved;
            uint16_t c = r.cover, one = r.cover;
            uint32_t n = 1;
            io(w, "_state", s);
            io(w, "_cur_cover", io_cover_link(c));
            io(w, "cover_count", n);
            io(w, "_covers_0000", io_cover_link(one));
            delegate none;
            if (archive_io_section sec = io_section(w, 0, "cb")) callback_ref::io(*sec, 0, none);
        });
        nosalis_female_brain_unit loaded;
        loaded.attach(&npc);
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && loaded.load_state(*in)) << int(r.saved);
        EXPECT_EQ(loaded.state, r.loaded) << int(r.saved);
        EXPECT_EQ(loaded.current_cover() != nullptr, r.bound) << r.cover;
        // A candidate whose cover is not in the table still takes its place in the list; it just
        // does not resolve. The count therefore says nothing about how many can be used.
        ASSERT_EQ(loaded.candidates.size(), 1u);
        EXPECT_EQ(loaded.candidates[0].resolve(), r.bound) << r.cover;
    }
}

TEST_F(crawler_brain, aCandidateCountTheBytesCannotHoldFailsAndKeepsTheBrain) {
    brain.state = nosalis_female_brain_unit::wall_a;
    cover_link_bind(brain.cur_cover, covers.record(2));
    // 70000 is more than a 16-bit cover index can tell apart, while 5000 is within that range but
    // the archive ends right after the count. Both must fail and leave the list empty.
    for (uint32_t count : {70000u, 5000u}) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(keyed, [&](archive_stream& w) {
            brain.monster_brain_unit::save_state(w);
            // State 4 and cover 7 are valid and come before the bad count, so the checks below
            // would see them if load_state() stored each field as it was read.
            uint8_t s = 4;
            uint16_t c = 7;
            uint32_t n = count;
            io(w, "_state", s);
            io(w, "_cur_cover", io_cover_link(c));
            io(w, "cover_count", n);
        });
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in);
        EXPECT_FALSE(brain.load_state(*in)) << count;
        EXPECT_EQ(brain.state, nosalis_female_brain_unit::wall_a) << "the brain as it was";
        EXPECT_EQ(brain.current_cover(), covers.record(2));
        EXPECT_TRUE(brain.candidates.empty());
    }
}

} // namespace nosalis_female_brain_test

namespace nosalis_female_brain_test {

TEST(nosalis_female_moves, theWallToWallMotionFollowsTheCoversTurnSideAndFlags) {
    constexpr uint8_t f8 = 8, f16 = 16;
    const vec3f z{0, 0, 1}, nz{0, 0, -1}, x{1, 0, 0}, nx{-1, 0, 0};
    // d is the step from cover a to cover b, fa and fb the way each faces, af and bf their flags.
    // The turn between the facings picks the group; the direction of d, the flags, the variant and
    // the state then narrow it to one motion. Round the edge, opposite flags 8 and 16 settle it in
    // either state; with no flags the state chooses, 3 giving "c2c_29d" and 2 "c2c_30d".
    struct row {
        vec3f d, fa;
        uint8_t af;
        vec3f fb;
        uint8_t bf;
        bool variant;
        uint8_t state;
        const char* motion;
    } rows[] = {
        // Facing the same way: along the wall either side, the variant a jump.
        {{1.5f, 0, 0}, z, 0, z, 0, false, 2, "c2c_45"},
        {{-1.5f, 0, 0}, z, 0, z, 0, false, 2, "c2c_15"},
        {{1.5f, 0, 0}, z, 0, z, 0, true, 2, "c2c_45j"},
        {{-1.5f, 0, 0}, z, 0, z, 0, true, 3, "c2c_15j"},
        // A quarter turn round a's facing.
        {{1, 0, 1}, z, 0, x, 0, false, 2, "c2c_42"},
        {{1, 0, -1}, z, 0, x, 0, false, 2, "c2c_52"},
        {{1, 0, -1}, z, 0, x, 0, true, 2, "c2c_48"},
        {{1, 0, 1}, z, f16, nx, 0, false, 2, "c2c_37"},
        {{1, 0, 1}, z, 0, nx, 0, false, 2, "c2c_42"},
        {{-1, 0, 1}, z, f8, x, 0, false, 2, "c2c_23"},
        {{-1, 0, 1}, z, 0, x, 0, false, 2, "c2c_16"},
        {{-1, 0, -1}, z, 0, x, 0, true, 2, "c2c_14"},
        {{-1, 0, -1}, z, 0, x, 0, false, 2, "c2c_7"},
        // Round the wall's edge to its back, ahead of a: the side flags and the state decide.
        {{0, 0, 1}, z, f8, nz, f16, false, 3, "c2c_29"},
        {{0, 0, 1}, z, f16, nz, f8, false, 3, "c2c_30"},
        {{0, 0, 1}, z, 0, nz, 0, false, 3, "c2c_29d"},
        {{0, 0, 1}, z, f16, nz, f8, false, 2, "c2c_30"},
        {{0, 0, 1}, z, f8, nz, f16, false, 2, "c2c_29"},
        {{0, 0, 1}, z, 0, nz, 0, false, 2, "c2c_30d"},
        // Back behind a.
        {{1, 0, -1}, z, 0, nz, 0, false, 2, "c2c_57"},
        {{-1, 0, -1}, z, 0, nz, 0, false, 2, "c2c_5"},
    };
    for (const row& c : rows) {
        const nosalis_female_brain_unit::transition t = nosalis_female_brain_unit::wall_transition(
            vec3f{2, 1, 3}, c.fa, c.af, vec3f{2 + c.d.x, 1 + c.d.y, 3 + c.d.z}, c.fb, c.bf, c.variant,
            c.state);
        ASSERT_NE(t.motion, nullptr);
        EXPECT_STREQ(t.motion, c.motion) << c.d.x << " " << c.d.z << " flags " << int(c.af) << "/"
                                         << int(c.bf) << " state " << int(c.state);
    }
    // The along-the-wall move tells its climb, the jump its length.
    const auto climb = nosalis_female_brain_unit::wall_transition({0, 0, 0}, z, 0, {3, 4, 0}, z, 0, false, 2);
    EXPECT_TRUE(climb.set_angle && !climb.set_dist);
    // The step (3, 4, 0) is 5 long, and the climb is its rise over its length: 4 / 5 = 0.8.
    EXPECT_FLOAT_EQ(climb.value, 0.8f);
    const auto jump = nosalis_female_brain_unit::wall_transition({0, 0, 0}, z, 0, {3, 4, 0}, z, 0, true, 2);
    EXPECT_TRUE(jump.set_dist && !jump.set_angle);
    // The jump gives the whole length, sqrt(9 + 16) = 5. Just one of set_angle and set_dist is on,
    // which tells the caller what the value means.
    EXPECT_FLOAT_EQ(jump.value, 5.0f);
}

} // namespace nosalis_female_brain_test

namespace nosalis_female_brain_test {

TEST_F(crawler_brain, herCoverPathPartsEndAtHerCoverOrFailWithTheirReasons) {
    auto run = [&](nosalis_female_brain_unit& b, uint8_t part, uint32_t datum, ai_task& t) {
        ai_part p;
        p.part = part;
        p.data[0].set_u32(datum);
        // A part that fails still returns true here, so the outcome has to be read from the task's
        // status and not from this result.
        return b.part_start(t, p);
    };
    // Cover 3 stays the selected one for the three rows; only the cover she is on changes, from
    // the selected one to none and then to a neighbour that needs a path.
    brain.set_cover(covers.record(3), -1.0f, 0);
    struct row {
        const char* what;
        int current; // -1: none
        uint8_t status;
        const char* failure;
    } rows[] = {
        {"already on the selected cover", 3, ai_task::done, ""},
        // The fixture's covers have no type: none nearby is of her state's kind.
        {"no cover of her kind within a metre", -1, ai_task::failed, "empty cur_cover"},
        {"no map to plan on", 2, ai_task::failed, "cannot build path"},
    };
    for (const row& c : rows) {
        if (c.current >= 0)
            cover_link_bind(brain.cur_cover, covers.record(uint16_t(c.current)));
        else
            brain.cur_cover.reset();
        ai_task t;
        ASSERT_TRUE(run(brain, ai_part_ids::part_get_cover_by_cover_path, 0, t)) << c.what;
        EXPECT_EQ(t.status(), c.status) << c.what;
        EXPECT_STREQ(t.last_failure(), c.failure) << c.what;
    }
    // The route mode follows the part's datum.
    for (uint32_t datum : {1u, 0u, 2u}) {
        ai_task t;
        ASSERT_TRUE(run(brain, ai_part_ids::part_set_cover_route_mode, datum, t));
        // Only 1 turns the mode on. It comes first so that the 0 after it has something to switch
        // off, and 2 is not taken as true.
        EXPECT_EQ(brain.route_mode, datum == 1) << datum;
        EXPECT_EQ(t.status(), ai_task::done);
    }
}

} // namespace nosalis_female_brain_test
