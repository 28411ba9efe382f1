// The NPC block of the character classes: its key table read in order from plain and keyed
// records, the derived accelerations and footstep volumes, the death animations handed to the
// animation storage, and the writer's mirror of the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/resources/anim_resource_manager.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/npc/npc_classes.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"

namespace {

// Writes an NPC parameter block to memory, loads it back through a param_reader and compares the
// result with the source. write_block and read_block carry most of the tests, and the
// parameterised ones run on both plain and keyed bytes. Values derived or clamped on loading are
// checked the same way, while a recording animation manager shows which names loading asks for.
// Records cut short must keep what the target held before past the cut and log a single line. The
// last test leaves records aside and checks how collision power and impulse are rolled.
std::vector<uint8_t> write_block(npc_static_params& b, bool keyed) {
    storage_ref storage(memory_writer::create());
    // The keyed flag is the only difference between the two forms; the same save_block call fills
    // both.
    ref_ptr<archive_stream> w = archive_writer_create(
        storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
    npc_static_params::save_block(b, *w);
    w->finish();
    // The bytes are copied out because the storage is let go on return.
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Reads as the object factory does; true when the block was read to its end.
bool read_block(const std::vector<uint8_t>& bytes, npc_static_params& out, uint32_t* left = nullptr) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    param_reader reader(r, "NPC");
    npc_static_params::load_block(out, reader, 1);
    // Taken whether or not the read succeeded, so a caller can look at it after a failure too.
    if (left) *left = r->bytes_left(0);
    return reader.ok();
}

// Names the animation storage was asked to find and prefetch.
struct recording_anims final : anim_resource_manager {
    // Kept in the order of the requests, which the prefetch test compares as well as the names.
    std::vector<std::string> asked;
    void request_motion_name(const str_shared& name) override { asked.emplace_back(name.c_str()); }
};

// Installs a manager for one scope. The earlier one is put back by the destructor, so it returns
// even when a failed ASSERT leaves the test early.
struct installed_anims {
    // Member initialisers run before the constructor's body, so this holds the manager from before
    // the swap.
    anim_resource_manager* before = anim_manager();
    explicit installed_anims(anim_resource_manager* m) { anim_set_manager(m); }
    ~installed_anims() { anim_set_manager(before); }
};

// The parameter is handed to write_block as keyed: false for plain records, true for keyed ones.
class npc_static_params_record : public ::testing::TestWithParam<bool> {};

// The values are spread over the table and over the indexes of its arrays, so a field skipped or
// read twice would shift later ones and show up in the comparisons.
TEST_P(npc_static_params_record, writerRoundTripsTheKeyTableWithCamerasAndTaggedNames) {
    npc_static_params source;
    npc_tuning& t = source.npc.tuning;
    t.bone_head = str_shared("head");
    t.cameras[npc_station_camera].limit_pitch_min_ratio = 0.25f;
    t.cameras[0].first_eye = true;
    t.cameras[5].lim_yaw = {-1.0f, 1.0f};
    // Loading asks the animation storage for names without a dollar sign, and no recorder is
    // installed here, so a dollar name keeps this test clear of that path.
    t.death_face_anim[3] = str_shared("$face_last");
    t.events[1] = str_shared("step_r");
    t.limb_bones[3] = str_shared("hand_r");
    t.sound_types[6] = 9;
    t.run_speed = {3.5f, 3.8f, 4.2f};
    // The four accelerations are above zero, and the step volume below lies within 0 to 2, so
    // loading derives and clamps none of them. The byte comparison at the end depends on that.
    t.free_accel = 2.0f;
    t.alert_accel = 3.0f;
    t.danger_accel = 4.0f;
    t.sprint_accel = 5.0f;
    t.foot_step_volume = 1.5f;
    t.pathfind_avoid[3][1] = 7.0f;
    t.move_avoid[2][0] = 1.5f;
    t.wall_blood_dispersion = 0.2f;
    t.use_iks = true;
    t.overpower_radius[8] = 4.5f;
    t.burn_health_border = 0.6f;
    t.hud_blood_particles[3] = str_shared("blood_gm");
    source.npc.correct_hill_orient = 1;
    const std::vector<uint8_t> bytes = write_block(source, GetParam());
    npc_static_params back;
    // Starts at 1 so that the zero expected below has to come from the reader.
    uint32_t left = 1;
    // The counter is not reset here, so the test compares it with its value before the read.
    const uint32_t mismatches = archive_key_mismatches();
    ASSERT_TRUE(read_block(bytes, back, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(archive_key_mismatches(), mismatches) << "every key and outer tag as the reader asks";
    const npc_tuning& b = back.npc.tuning;
    EXPECT_STREQ(b.bone_head.c_str(), "head");
    EXPECT_EQ(b.cameras[npc_station_camera].limit_pitch_min_ratio, 0.25f);
    EXPECT_TRUE(b.cameras[0].first_eye);
    // Camera 1 was not touched, so its flag shows that camera 0's setting did not spill over.
    EXPECT_FALSE(b.cameras[1].first_eye);
    EXPECT_EQ(b.cameras[5].lim_yaw.y, 1.0f);
    EXPECT_STREQ(b.death_face_anim[3].c_str(), "$face_last");
    EXPECT_STREQ(b.events[1].c_str(), "step_r");
    EXPECT_STREQ(b.limb_bones[3].c_str(), "hand_r");
    EXPECT_EQ(b.sound_types[6], 9u);
    EXPECT_EQ(b.run_speed.z, 4.2f);
    EXPECT_EQ(b.free_accel, 2.0f) << "a positive acceleration is kept";
    EXPECT_EQ(b.pathfind_avoid[3][1], 7.0f);
    EXPECT_EQ(b.move_avoid[2][0], 1.5f);
    EXPECT_NEAR(b.wall_blood_dispersion, 0.2f, 1e-6f);
    EXPECT_TRUE(b.use_iks);
    EXPECT_EQ(b.overpower_radius[8], 4.5f);
    EXPECT_EQ(b.burn_health_border, 0.6f);
    EXPECT_STREQ(b.hud_blood_particles[3].c_str(), "blood_gm");
    EXPECT_EQ(back.npc.correct_hill_orient, 1u);
    // Nothing was derived from this block, so written again it is the same bytes.
    EXPECT_EQ(write_block(back, GetParam()), bytes);
}

// Bool() yields false and true, so each TEST_P of this fixture runs twice.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, npc_static_params_record, ::testing::Bool());

// One row of the table below: set changes the source before it is written, get picks the checked
// value from the block read back. Both are plain function pointers, so the lambdas given for them
// cannot capture anything.
struct derive_case {
    const char* what;
    void (*set)(npc_tuning&);
    float (*get)(const npc_tuning&);
    float expected;
};

TEST(npc_static_params, accelerationsAtOrBelowZeroComeFromTheSpeedsAndVolumesAreClamped) {
    // Three of the accelerations are a speed plus 3: free 1.2 + 3 = 4.2, alert 1.8 + 3 = 4.8,
    // danger 4.5 + 3 = 7.5. Sprint is a speed doubled, 2 * 6 = 12. Zero and negative inputs both
    // trigger this, and 0.5 is already enough to be kept.
    const derive_case cases[] = {
        {"free from walk_slowly x",
         [](npc_tuning& t) {
             t.free_accel = 0.0f;
             t.walk_slowly_speed = {1.2f, 1.5f, 2.0f};
         },
         [](const npc_tuning& t) { return t.free_accel; }, 4.2f},
        {"alert from walk y",
         [](npc_tuning& t) {
             t.alert_accel = -2.0f;
             // The z of 9 is there to catch a wrong component: taken instead of y it would give
             // 12, not 4.8.
             t.walk_speed = {1.0f, 1.8f, 9.0f};
         },
         [](const npc_tuning& t) { return t.alert_accel; }, 4.8f},
        {"danger from run z",
         [](npc_tuning& t) {
             t.danger_accel = 0.0f;
             t.run_speed = {1.0f, 2.0f, 4.5f};
         },
         [](const npc_tuning& t) { return t.danger_accel; }, 7.5f},
        {"sprint twice sprint z",
         [](npc_tuning& t) {
             t.sprint_accel = -1.0f;
             t.sprint_speed = {1.0f, 1.0f, 6.0f};
         },
         [](const npc_tuning& t) { return t.sprint_accel; }, 12.0f},
        {"kept when positive", [](npc_tuning& t) { t.sprint_accel = 0.5f; },
         [](const npc_tuning& t) { return t.sprint_accel; }, 0.5f},
        {"volume above 2", [](npc_tuning& t) { t.foot_step_volume = 3.5f; },
         [](const npc_tuning& t) { return t.foot_step_volume; }, 2.0f},
        {"volume below 0", [](npc_tuning& t) { t.foot_step_volume = -1.0f; },
         [](const npc_tuning& t) { return t.foot_step_volume; }, 0.0f},
        {"network volume above 2", [](npc_tuning& t) { t.net_foot_step_volume = 2.5f; },
         [](const npc_tuning& t) { return t.net_foot_step_volume; }, 2.0f},
    };
    for (const derive_case& c : cases) {
        // Each case starts from a fresh block, so settings of earlier rows cannot leak into it.
        npc_static_params source;
        c.set(source.npc.tuning);
        // Through a record, as a class file brings it.
        npc_static_params back;
        ASSERT_TRUE(read_block(write_block(source, false), back)) << c.what;
        // The sums are made in float and need not hit the decimal constants exactly, hence the
        // tolerance.
        EXPECT_NEAR(c.get(back.npc.tuning), c.expected, 1e-5f) << c.what;
    }
}

TEST(npc_static_params, deathAnimationsArePrefetchedUnlessEmptyOrDollarNamed) {
    recording_anims anims;
    // Declared after the recorder and so destroyed before it: the former manager is back in place
    // by the time the recorder goes.
    installed_anims use(&anims);
    npc_static_params source;
    source.npc.tuning.death_face_anim[0] = str_shared("face_die");
    // Index 1 between the two names stays empty, so the one record covers a plain, an empty and a
    // dollar name; only the plain one may be asked for.
    source.npc.tuning.death_face_anim[2] = str_shared("$face_any");
    npc_static_params back;
    ASSERT_TRUE(read_block(write_block(source, true), back));
    EXPECT_TRUE(back.npc.tuning.death_init_anim.empty());
    EXPECT_EQ(anims.asked, std::vector<std::string>{"face_die"});
    // The list is emptied so that the second load is judged alone. It asks for the init animation
    // ahead of the face ones, and the comparison fixes that order.
    anims.asked.clear();
    source.npc.tuning.death_init_anim = str_shared("die_forward");
    ASSERT_TRUE(read_block(write_block(source, false), back));
    EXPECT_EQ(anims.asked, (std::vector<std::string>{"die_forward", "face_die"}));
}

TEST(npc_static_params, aCutRecordKeepsTheDefaultsPastTheCutWithOneLine) {
    npc_static_params source;
    source.npc.tuning.camera_height_factor = 0.75f;
    source.npc.tuning.hud_blood_distance = 9.0f;
    std::vector<uint8_t> bytes = write_block(source, true);
    // Half the length is enough because camera_height_factor is stored in the first half and
    // hud_blood_distance in the second. Moving either key across the middle would break the
    // expectations below.
    bytes.resize(bytes.size() / 2);
    test_support::log_recorder log;
    npc_static_params back;
    // Differs from the 9 in the source, so finding -3 afterwards proves that the field was not
    // written at all.
    back.npc.tuning.hud_blood_distance = -3.0f;
    EXPECT_FALSE(read_block(bytes, back));
    EXPECT_EQ(back.npc.tuning.camera_height_factor, 0.75f) << "read before the cut";
    EXPECT_EQ(back.npc.tuning.hud_blood_distance, -3.0f) << "kept past it";
    // Counts only lines that carry the reader's name, so unrelated log output does not disturb the
    // result.
    uint32_t lines = 0;
    for (const std::string& l : log.lines())
        lines += l.find("class parameters NPC") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

// The blocks ahead of the key table sit in their places: the physics skeleton's body and factors,
// the AI's combat values (presets stored in degrees) and the collision-attack bounds; the key table
// after them still lines up.
TEST_P(npc_static_params_record, theBodyCombatAndCollisionBlocksPrecedeTheKeyTable) {
    npc_static_params source;
    source.skeleton.character.box_size[0] = {0.3f, 0.9f, 0.3f};
    source.skeleton.character.mass = 80.0f;
    // resize reports whether it succeeded; the test stops here if not, before the new element is
    // touched.
    ASSERT_TRUE(source.skeleton.character.force_fields.resize(1));
    source.skeleton.character.force_fields[0].bone_name = str_shared("spine");
    source.skeleton.jump_speed = 5.0f;
    source.combat.danger_damage_modifier = 0.5f;
    source.combat.head_clamps[1][0] = {-1.2f, 1.2f};
    ASSERT_TRUE(source.combat.melee_attacks.resize(1) && source.combat.delta_presets.resize(1));
    source.combat.melee_attacks[0].key = str_shared("punch");
    source.combat.melee_attacks[0].is_turned = -1;
    // A quarter turn in radians. It passes through degrees in the record, so it is compared within
    // 1e-6 further down and not for equality.
    source.combat.delta_presets[0].hit_min_angle = -1.5707963f;
    source.combat.delta_presets[0].motion = str_shared("$flinch_left");
    // In order: lower and upper power, then lower and upper impulse. The checks on power_ub and
    // impulse_lb take the two middle values, where a swapped order would show.
    source.coll_attack = {0.1f, 0.3f, 10.0f, 30.0f};
    source.npc.tuning.bone_head = str_shared("head");
    const std::vector<uint8_t> bytes = write_block(source, GetParam());
    npc_static_params back;
    uint32_t left = 1;
    ASSERT_TRUE(read_block(bytes, back, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back.skeleton.character.box_size[0].y, 0.9f);
    EXPECT_EQ(back.skeleton.character.mass, 80.0f);
    ASSERT_EQ(back.skeleton.character.force_fields.size(), 1u);
    EXPECT_STREQ(back.skeleton.character.force_fields[0].bone_name.c_str(), "spine");
    EXPECT_EQ(back.skeleton.jump_speed, 5.0f);
    EXPECT_EQ(back.combat.danger_damage_modifier, 0.5f);
    EXPECT_EQ(back.combat.head_clamps[1][0].yaw, 1.2f);
    // The size is asserted before indexing, so a lost element ends the test instead of reading
    // past the array.
    ASSERT_EQ(back.combat.melee_attacks.size(), 1u);
    EXPECT_STREQ(back.combat.melee_attacks[0].key.c_str(), "punch");
    EXPECT_EQ(back.combat.melee_attacks[0].is_turned, -1);
    ASSERT_EQ(back.combat.delta_presets.size(), 1u);
    EXPECT_NEAR(back.combat.delta_presets[0].hit_min_angle, -1.5707963f, 1e-6f);
    EXPECT_EQ(back.coll_attack.power_ub, 0.3f);
    EXPECT_EQ(back.coll_attack.impulse_lb, 10.0f);
    // This name lies in the key table behind the other blocks, so it arrives intact only if each
    // of them took up exactly the bytes written for it.
    EXPECT_STREQ(back.npc.tuning.bone_head.c_str(), "head");
}

// A combat block whose attacks run past the data stops the record there with one line: the key
// table keeps its defaults.
TEST(npc_static_params, aCombatBlockCutInItsAttacksStopsTheRecordThere) {
    npc_static_params source;
    ASSERT_TRUE(source.combat.melee_attacks.resize(3));
    // Writes the leading blocks by hand up to, or including, the combat block. The two lengths
    // then differ by just the size of that block.
    auto written = [&](bool with_combat) {
        storage_ref storage(memory_writer::create());
        {
            ref_ptr<archive_stream> w =
                archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized));
            source.io_fields(*w);
            source.skeleton.io(*w);
            if (with_combat) source.combat.save(*w);
            w->finish();
        }
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    };
    const size_t before = written(false).size();
    std::vector<uint8_t> bytes = written(true);
    // Cuts the combat block in half and leaves what precedes it whole. With 100 bytes before it
    // and 160 in all, 130 would remain.
    bytes.resize(before + (bytes.size() - before) / 2);
    test_support::log_recorder log;
    npc_static_params back;
    // The key table comes after the combat block, so this value must survive the load unchanged.
    back.npc.tuning.camera_height_factor = -1.0f;
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    param_reader reader(r, "NPC");
    npc_static_params::load_block(back, reader, 1);
    EXPECT_FALSE(reader.ok());
    // The name depends on where the half falls: a different number of attacks, or other fields in
    // an attack, can move the stop to another one.
    EXPECT_STREQ(reader.stopped_at(), "crit_damage_falloff");
    EXPECT_EQ(back.npc.tuning.camera_height_factor, -1.0f);
    uint32_t lines = 0;
    for (const std::string& l : log.lines())
        lines += l.find("class parameters NPC") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

// A collision hit below the lower power bound deals nothing; at the bound and above, power and
// impulse are drawn between their bounds.
TEST(coll_attack_ranges, powerBelowTheLowerBoundDealsNothingElseBothAreDrawnInTheirRanges) {
    const coll_attack_ranges r{0.5f, 1.5f, 10.0f, 20.0f};
    // Power and impulse are judged apart: 0.49 deals nothing while its impulse of 15 still pushes,
    // and 2 deals although an impulse of 9 falls short. The middle row sits exactly on both lower
    // bounds, which count as inside.
    const struct {
        float power, impulse;
        bool deals, pushes;
    } cases[] = {{0.49f, 15.0f, false, true}, {0.5f, 10.0f, true, true}, {2.0f, 9.0f, true, false}};
    // A fixed start for the draws; the checks look only at the bounds, not at particular drawn
    // values.
    uint32_t seed = 7;
    for (const auto& c : cases) {
        // roll replaces both numbers in place, so it is given copies and the case keeps its inputs
        // for the messages.
        float power = c.power, impulse = c.impulse;
        r.roll(power, impulse, &seed);
        if (c.deals) {
            EXPECT_GE(power, 0.5f) << c.power;
            // For the input of 2 this shows that the result is drawn within the range and the
            // incoming power is not passed through.
            EXPECT_LE(power, 1.5f) << c.power;
        } else {
            EXPECT_EQ(power, 0.0f) << c.power;
        }
        if (c.pushes) {
            EXPECT_GE(impulse, 10.0f) << c.impulse;
            EXPECT_LE(impulse, 20.0f) << c.impulse;
        } else {
            EXPECT_EQ(impulse, 0.0f) << c.impulse;
        }
    }
}

} // namespace
