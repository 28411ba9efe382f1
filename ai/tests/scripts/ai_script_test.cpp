/*
 * Checks that scripts and combat parameters survive a trip through an archive, that damaged script
 * records are refused, and that hit reactions are picked by the right rules. The archive checks
 * fill an object, save it to bytes, load those bytes into a second object and compare fields, then
 * look at the reader's position to see that saving and loading agree on length. The refusal checks
 * write the record by hand, because save could not produce such input. The preset checks share one
 * fixture whose row order matters, since a later check compares against the address of its first
 * row.
 */
#include "ai/scripts/ai_script.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The parameter is the flag byte given to the writing stream, so a TEST_P on this class runs once
// with plain fields and once with keyed ones. The reader gets only the bytes and no flags from the
// test.
class archive_forms : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, archive_forms,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// A script that uses every kind its parts carry keeps its id, name, parts, flags and masks.
TEST_P(archive_forms, aScriptRecordRoundTripsItsPartsValuesFlagsAndMasks) {
    ai_script s;
    s.reset(ai_script::own_id, "own_motion");
    // 189 is the highest id used here that is accepted; the next test shows 190 being refused.
    ASSERT_TRUE(s.add_part(96) && s.add_part(189));
    // Both parts are added before either address is taken, so the pointers hold whether or not an
    // add moves the array.
    ai_part* a = &s.parts[0];
    ai_part* b = &s.parts[1];
    // One slot for each of four kinds, so a kind lost or swapped in the archive shows up. 0.25 has
    // an exact binary form, which is why it can be compared for equality later.
    a->data[0].set_bool(true);
    a->data[1].set_s32(-7);
    a->data[2].set_u32(4000);
    a->data[3].set_fp32(0.25f);
    a->on_enter = true;
    b->data[0].set_string(str_shared("walk"));
    b->on_exit = true;
    // The bits are spread over the mask words: at 32 bits a word, 1 is in word 0, 69 in word 2 (2
    // * 32 + 5) and 136 in word 4 (4 * 32 + 8). A mask cut short would lose 136.
    s.interrupts.set(1);
    s.interrupts.set(136);
    s.neg_interrupts.set(69);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { s.save(w); });

    ai_script back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load(*r));
    // Zero bytes left means load consumed exactly what save wrote; a field missing on the reading
    // side would leave a remainder.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.id, 255);
    EXPECT_STREQ(back.name.c_str(), "own_motion");
    ASSERT_EQ(back.parts.size(), 2u);
    EXPECT_EQ(back.parts[0].part, 96);
    EXPECT_TRUE(back.parts[0].data[0].as_bool());
    EXPECT_EQ(back.parts[0].data[1].as_s32(), -7);
    EXPECT_EQ(back.parts[0].data[2].as_u32(), 4000u);
    EXPECT_EQ(back.parts[0].data[3].as_fp32(), 0.25f);
    EXPECT_TRUE(back.parts[0].on_enter);
    EXPECT_FALSE(back.parts[0].on_exit);
    EXPECT_EQ(back.parts[1].part, 189);
    ASSERT_NE(back.parts[1].data[0].string(), nullptr);
    EXPECT_STREQ(back.parts[1].data[0].string()->c_str(), "walk");
    // This slot was never set, so it must come back with no type rather than as a zero of some
    // kind.
    EXPECT_EQ(back.parts[1].data[1].type, vs_value::type_none);
    EXPECT_TRUE(back.parts[1].on_exit);
    EXPECT_TRUE(back.interrupts.test(1) && back.interrupts.test(136));
    // The neighbour of a set bit stays clear, so the mask is not merely filled with ones.
    EXPECT_FALSE(back.interrupts.test(2));
    EXPECT_TRUE(back.neg_interrupts.test(69));
}

// Counts and ids come from outside: a part id past the table, or a part count the record cannot
// hold, fails the read and leaves the record empty; a mask of seven words keeps its first five and
// the archive stands after the whole array.
TEST(ai_script, refusesPartIdsAndCountsPastTheRecordAndKeepsFiveMaskWords) {
    const uint8_t plain = archive_stream::flag_unsized;
    // The first two rows break the id, 190 being the first value past the accepted ones. The last
    // two promise many parts while the bytes of only one follow. 70000 also exceeds 16 bits:
    // narrowed to that width it would become 4464, and it has to be refused all the same.
    struct bad {
        uint32_t part_id, count;
    } cases[] = {{190, 1}, {255, 1}, {1, 1000}, {1, 70000}};
    for (const bad& c : cases) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(plain, [&](archive_stream& w) {
            uint32_t id = 255, part = c.part_id, count = c.count;
            str_shared name("x");
            // These writes follow the order load reads in: id, name, part count, then for the one
            // part its id, four values and two flags, and last the two masks. A change to the
            // saved layout has to be repeated here, or the rows would fail for the wrong reason.
            io(w, "_id", id);
            io(w, "_name", name);
            io(w, "_parts", count);
            io(w, "_part", part);
            for (int i = 0; i < 4; ++i)
                vs_value().save(w);
            bool f = false;
            io(w, "_on_enter", f);
            io(w, "_on_exit", f);
            const uint32_t words[5] = {};
            w.write_u32_array(0, "_interrupts", words, 5);
            w.write_u32_array(0, "_neg_interrupts", words, 5);
        });
        ai_script s;
        // The script starts with one part so that an empty list afterwards proves the failed load
        // cleared it.
        ASSERT_NE(s.add_part(3), nullptr);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        // A null reader would satisfy this check too, but then the part added above would still be
        // there and the next check would fail.
        EXPECT_FALSE(r && s.load(*r)) << c.part_id << " " << c.count;
        EXPECT_EQ(s.parts.size(), 0u) << c.part_id << " " << c.count;
    }
    const std::vector<uint8_t> bytes = test_support::archive_bytes(plain, [&](archive_stream& w) {
        uint32_t id = 7, count = 0;
        str_shared name("scr_alert_face");
        io(w, "_id", id);
        io(w, "_name", name);
        io(w, "_parts", count);
        // The values count up from 1, so the word that lands in a given place can be told: the
        // fifth word must be 5.
        const uint32_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
        w.write_u32_array(0, "_interrupts", seven, 7);
        w.write_u32_array(0, "_neg_interrupts", seven, 5);
        // A marker behind the masks. If the two surplus words were left unread, the second mask
        // and this field would be read from the wrong place.
        uint32_t after = 0xA5A5;
        io(w, "after", after);
    });
    ai_script s;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && s.load(*r));
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.interrupts.w[4], 5u);
    uint32_t after = 0;
    io(*r, "after", after);
    EXPECT_EQ(after, 0xA5A5u);
}

// Preset angles are degrees in the record and radians in memory; an empty attack list leaves the
// vector empty and reading goes on at the presets; a record with fewer attacks than the vector
// holds drops the surplus.
TEST_P(archive_forms, theCombatBlockKeepsItsOrderAnglesAndVectorSizes) {
    npc_combat_params p;
    p.free_damage_modifier = 0.5f;
    // The two members have opposite signs, so reading them in swapped order would give -0.7 for
    // the yaw checked below.
    p.head_clamps[2][1] = {-0.7f, 0.7f};
    ASSERT_TRUE(p.delta_presets.resize(2));
    p.delta_presets[0].preset = 3;
    // A quarter turn either way, held as -90 and 90 in the record. The trip through degrees can
    // round, so these two are compared with a tolerance, while unconverted fields are compared
    // exactly.
    p.delta_presets[0].hit_min_angle = -1.5707963f;
    p.delta_presets[0].hit_max_angle = 1.5707963f;
    // Only the motion of the second preset is set; its preset number stays at the default and must
    // come back as 0xFFFFFFFF.
    p.delta_presets[1].motion = str_shared("$flinch");
    p.group_melee_dist = 2.5f;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { p.save(w); });

    npc_combat_params back;
    // The target starts with three attacks while the record holds none, so load has to shrink the
    // vector as well as fill it.
    ASSERT_TRUE(back.melee_attacks.resize(3));
    back.melee_attacks[2].key = str_shared("surplus");
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.melee_attacks.size(), 0u);
    ASSERT_EQ(back.delta_presets.size(), 2u);
    EXPECT_EQ(back.delta_presets[0].preset, 3u);
    EXPECT_NEAR(back.delta_presets[0].hit_min_angle, -1.5707963f, 1e-6f);
    EXPECT_NEAR(back.delta_presets[0].hit_max_angle, 1.5707963f, 1e-6f);
    EXPECT_STREQ(back.delta_presets[1].motion.c_str(), "$flinch");
    EXPECT_EQ(back.delta_presets[1].preset, 0xFFFFFFFFu) << "a default preset";
    EXPECT_EQ(back.free_damage_modifier, 0.5f);
    EXPECT_EQ(back.head_clamps[2][1].yaw, 0.7f);
    EXPECT_EQ(back.group_melee_dist, 2.5f);
}

} // namespace

namespace {

// A kind's presets: two even front reactions of preset 0, a critical one, one of the head and
// chest only, one of preset 4.
npc_combat_params preset_fixture() {
    // Rows 0 and 1 differ only in their motion, so a hit that fits one fits the other. The angles
    // are radians, and -3.2 to 3.2 reaches past pi on both sides and so covers the full circle.
    // Body parts of 0 and 0 accept a hit on any part used below, while 2 and 8 accept just those
    // two.
    npc_combat_params p;
    const struct {
        uint32_t id;
        const char* motion;
        float lo, hi;
        uint32_t part1, part2;
        bool critical;
    } rows[] = {{0, "front_a", -1.0f, 1.0f, 0, 0, false},
                {0, "front_b", -1.0f, 1.0f, 0, 0, false},
                {0, "crit", -3.2f, 3.2f, 0, 0, true},
                {0, "head", 2.0f, 3.2f, 2, 8, false},
                {4, "other", -3.2f, 3.2f, 0, 0, false}};
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(p.delta_presets.resize(5));
    for (uint32_t i = 0; i < 5; ++i) {
        delta_preset& d = p.delta_presets[i];
        d.preset = rows[i].id;
        d.motion = str_shared(rows[i].motion);
        d.hit_min_angle = rows[i].lo;
        d.hit_max_angle = rows[i].hi;
        d.body_part1 = rows[i].part1;
        d.body_part2 = rows[i].part2;
        d.is_critical = rows[i].critical;
    }
    return p;
}

} // namespace

// The angle bounds are inclusive: 1.0 still gets a front reaction. 1.5 falls between the front
// range, which ends at 1.0, and the head range, which starts at 2.0; the critical row covers it
// but is not given to an ordinary hit. At 2.5 on part 3 an ordinary hit finds nothing, and a
// critical one finds "crit".
TEST(delta_presets, aHitTakesOnlyAPresetOfItsIdAngleZoneAndCriticality) {
    const npc_combat_params p = preset_fixture();
    const struct {
        uint32_t id;
        float angle;
        uint32_t part;
        bool critical;
        const char* want; // null: none; "front": either front reaction
    } cases[] = {
        {0, 0.5f, 0, false, "front"}, {0, 1.0f, 5, false, "front"}, {0, 1.5f, 0, false, nullptr},
        {0, 2.5f, 2, false, "head"},  {0, 2.5f, 8, false, "head"},  {0, 2.5f, 3, false, nullptr},
        {0, 2.5f, 3, true, "crit"},   {4, 0.0f, 0, false, "other"}, {7, 0.0f, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        // Starting from the same seed keeps a case independent of the draws made before it.
        uint32_t seed = 1;
        const delta_preset* d = p.pick_delta_preset(c.id, c.angle, c.part, c.critical, seed);
        SCOPED_TRACE(testing::Message() << c.id << " " << c.angle << " " << c.part << " " << c.critical);
        if (!c.want) {
            EXPECT_EQ(d, nullptr);
        } else if (std::strcmp(c.want, "front") == 0) {
            ASSERT_NE(d, nullptr);
            // Either front row is right here, since the seed decides between them; only the shared
            // prefix is compared.
            EXPECT_EQ(std::strncmp(d->motion.c_str(), "front_", 6), 0);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->motion.c_str(), c.want);
        }
    }
}

TEST(delta_presets, twoMatchingPresetsAreEachChosenAboutHalfTheTime) {
    const npc_combat_params p = preset_fixture();
    // One seed variable serves the whole loop, and the pick has to advance it. If it did not, all
    // 10000 draws would give the same preset and the count would be 0 or 10000.
    uint32_t seed = 12345, first = 0;
    const uint32_t draws = 10000;
    for (uint32_t i = 0; i < draws; ++i) {
        const delta_preset* d = p.pick_delta_preset(0, 0.0f, 0, false, seed);
        ASSERT_NE(d, nullptr);
        // Comparing addresses tells the two rows apart without relying on their contents.
        if (d == &p.delta_presets[0]) ++first;
    }
    // The count must lie between 4500 and 5500. A fair choice has a standard deviation of 50 here,
    // so the margin is ten deviations wide, and the fixed starting seed makes the result
    // repeatable.
    EXPECT_GT(first, draws * 45 / 100);
    EXPECT_LT(first, draws * 55 / 100);
}
