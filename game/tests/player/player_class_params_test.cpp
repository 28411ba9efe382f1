/*
 * Checks that the player's class parameters survive being written to a record and read back, and
 * that the reader bounds, sorts or fills in values as expected. The main path runs through four
 * helpers: fill gives a player_class_params known values, write_record turns it into bytes,
 * read_record loads the bytes into a fresh object and reports how far it got. Tests change the
 * source before writing, or the bytes before reading, to reach limits, older layouts and cut
 * records. Others look at the written bytes, call the balance and health set code directly, or
 * load through the entity factory. Expected names and numbers rest on the order of the lists in
 * fill, band and rules, so reordering those lists changes what the tests must expect.
 */
#include "game/player/player_class_params.h"

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/object/param_reader.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "sound/manager/sound_manager.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The version is only a label put in front of the block: the same writer runs for 26 and 27, so a
// test of older data has to patch the bytes itself. The element format names array elements and
// matters to tests that search a keyed record's text.
std::vector<uint8_t> write_record(const player_class_params& b, bool keyed, uint16_t version = 27,
                                  const char* element_format = "rec_%04d") {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(
        storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
    // Goes first because read_record takes the version off the stream before it hands the rest to
    // the loader.
    w->write_u16(0, "version", version);
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and so cannot stand
    // in a function that returns one. A failed save is reported and the bytes written so far still
    // come back.
    EXPECT_TRUE(cplayer::save_class_params(b, *w, element_format));
    w->finish();
    // Copied after finish, and into a vector of its own, because the storage is local to this
    // function while the tests keep, cut and compare the bytes.
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// The defaults describe a failed read, so the early return in read_record reports a record that
// was not read whole. An empty stopped_at there means that no key was reached.
struct read_outcome {
    bool whole = false;      // read to its last value without stopping
    uint32_t bytes_left = 0; // what the reader left unread
    std::string stopped_at;  // the key reading stopped at
};

// Reads a record as the object factory does: its version, then the block's loader.
read_outcome read_record(const std::vector<uint8_t>& bytes, player_class_params& out) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    read_outcome o;
    if (!r) return o;
    uint16_t version = 0;
    // Without this read the loader would start on the version's bytes and every value after it
    // would come from the wrong place.
    r->read_u16(0, "version", version);
    param_reader reader(r, "PLAYER");
    cplayer::load_class_params(out, reader, version);
    o.whole = reader.ok();
    // Taken after the load, so a value that was written but has no matching read shows up as a
    // count above zero even when the reader met no error.
    o.bytes_left = r->bytes_left(0);
    // stopped_at gives null when nothing stopped the reader, and a std::string must not be built
    // from a null pointer.
    o.stopped_at = reader.stopped_at() ? reader.stopped_at() : "";
    return o;
}

str_shared name(const char* text) {
    return str_shared(text);
}

// Goes through sound_find instead of setting the name alone, so that the reference is filled in by
// the sound code as well.
void sound(sound_ref& s, const char* text) {
    sound_find(s, name(text));
}

// The tag makes each string unique to its set and its field: band(0.6f, "mid") gives a restore
// rate of 1.2 and names such as "mid_left" and "mid_hit". A string read into the wrong set or side
// is then recognisable by its text.
health_set band(float threshold, const char* tag) {
    health_set h;
    h.threshold = threshold;
    h.restore_rate = threshold * 2.0f;
    h.track = name((std::string(tag) + "_track").c_str());
    h.particles_top = name((std::string(tag) + "_top").c_str());
    h.particles_right = name((std::string(tag) + "_right").c_str());
    h.particles_bottom = name((std::string(tag) + "_bottom").c_str());
    h.particles_left = name((std::string(tag) + "_left").c_str());
    h.sound_health = name((std::string(tag) + "_enter").c_str());
    h.sound_hit = name((std::string(tag) + "_hit").c_str());
    return h;
}

// Each difficulty gets rules that differ from every other one used here, numbers and flags alike,
// so a set read at the wrong index cannot pass for the right one.
balance_set rules(uint32_t difficulty) {
    balance_set b;
    // The order sets the values, not the layout of the record. hit_apply_speed stands last of the
    // eighteen, so it gets the start value plus 17.
    uint16_t* fixed[] = {&b.health_restore,
                         &b.health_regeneration,
                         &b.loot,
                         &b.loot_money,
                         &b.hit_power,
                         &b.wound_power,
                         &b.monster_power,
                         &b.bullets,
                         &b.medkit,
                         &b.filter,
                         &b.mask,
                         &b.discharge,
                         &b.weapon_price,
                         &b.weapon_cost,
                         &b.ammo_price,
                         &b.ammo_cost,
                         &b.friendly_fire_damage,
                         &b.hit_apply_speed};
    // Steps of 40 leave room for eighteen consecutive values without overlap: difficulty 0 covers
    // 64 to 81, difficulty 1 covers 104 to 121, and difficulty 4 ends with hit_apply_speed at 241.
    // These numbers are in 128ths and divide exactly as floats, so they come back unchanged.
    uint16_t v = uint16_t(64 + difficulty * 40);
    for (uint16_t* f : fixed)
        *f = v++;
    // Halves and quarters added to a small whole number are exact in a float, which lets the tests
    // compare the result with plain equality. Difficulty 5 gives 5.5 here and 5.75 below.
    b.filters_cost_mod = 0.5f + float(difficulty);
    b.ammo_cost_mod = 0.75f + float(difficulty);
    // The five conditions together give a different pattern for each difficulty from 0 to 5.
    // Difficulty 0 sets crosshair, gasmask_remove_on_death and ammo_from_weapon, while difficulty
    // 5 sets vorlan_mode and ammo_from_weapon.
    b.crosshair = difficulty % 2 == 0;
    b.gasmask_remove_on_death = difficulty % 3 == 0;
    b.vorlan_mode = difficulty >= 3;
    b.change_filter_on_end = difficulty == 1;
    b.ammo_from_weapon = difficulty != 4;
    return b;
}

// Every value away from its default and within its limits, so that a value the reader drops or
// reads from the wrong place shows in the written-again bytes.
void fill(player_class_params& p) {
    p.caption = name("player");
    p.visible_for_ai = 1;
    p.collideable = 1;
    p.usage_distance = 2.0f;
    p.npc.correct_hill_orient = 1;
    // Accelerations given, so the reader derives none and the bytes read back as written.
    p.npc.tuning.free_accel = p.npc.tuning.alert_accel = p.npc.tuning.danger_accel =
        p.npc.tuning.sprint_accel = 4.0f;
    // Grows by a quarter before each store, so the first field gets 1.25 and the last of the 89
    // gets 23.25. All are exact and distinct, and two fields swapped on reading would change the
    // bytes written again.
    float next = 1.0f;
    // default_convergerence is left out on purpose of the round trip: the reader puts its own
    // constant there whatever the record holds, so another value here would make the rewritten
    // bytes differ.
    float* floats[] = {&p.lean_angle,
                       &p.lean_speed,
                       &p.min_contact_speed,
                       &p.min_stamina_for_jump,
                       &p.landing_time1,
                       &p.landing_time2,
                       &p.jump_time,
                       &p.jump_ground_time,
                       &p.fall_time,
                       &p.disp_base,
                       &p.disp_aim,
                       &p.disp_vel_factor,
                       &p.disp_accel_factor,
                       &p.disp_crouch_factor,
                       &p.disp_crouch_no_acc_factor,
                       &p.fwd_l_strafe_yaw,
                       &p.back_l_strafe_yaw,
                       &p.fwd_r_strafe_yaw,
                       &p.back_r_strafe_yaw,
                       &p.l_strafe_yaw,
                       &p.r_strafe_yaw,
                       &p.feel_distance,
                       &p.feel_angle,
                       &p.feel_friend_distance,
                       &p.feel_enemy_distance,
                       &p.rangefinder_coef,
                       &p.health_restore_pending,
                       &p.health_critical,
                       &p.sprint_camera_track_accrue,
                       &p.sprint_camera_track_falloff,
                       &p.stamina_inc_on_sprint,
                       &p.stamina_inc_on_walk,
                       &p.stamina_inc_on_run,
                       &p.stamina_inc_on_stay,
                       &p.stamina_dec_on_sprint,
                       &p.min_stamina_for_sprint,
                       &p.walk_accel,
                       &p.run_coef,
                       &p.run_back_coef,
                       &p.walk_back_coef,
                       &p.crouch_coef,
                       &p.climb_coef,
                       &p.sprint_koef,
                       &p.evade_koef,
                       &p.joy_walk_threshold,
                       &p.walk_strafe_coef,
                       &p.run_strafe_coef,
                       &p.lightmeter_coeff,
                       &p.green_border,
                       &p.yellow_border,
                       &p.red_border,
                       &p.slowmo_health,
                       &p.slowmo_speed,
                       &p.slowmo_min,
                       &p.centering_factor,
                       &p.centering_epsilon,
                       &p.centering_epsilon_accuracy,
                       &p.jump_end_track_min_speed,
                       &p.jump_end_track_max_speed,
                       &p.jump_idle_track_falloff,
                       &p.fire_luminocity_level,
                       &p.movement_acceleration,
                       &p.movement_brake,
                       &p.mp_assist_reduce,
                       &p.melee_auto_aim_dist,
                       &p.melee_auto_aim_ang_dot,
                       &p.ladder_link_angle,
                       &p.ladder_face_angle,
                       &p.monster_probability_hit,
                       &p.bullet_probability_hit,
                       &p.boost_threshold,
                       &p.jump_power_reduce,
                       &p.jump_power_min,
                       &p.jump_power_weak,
                       &p.jump_power_restore,
                       &p.vision.luminocity_fac,
                       &p.vision.luminocity_factor,
                       &p.vision.velocity_fac,
                       &p.vision.decrease_value,
                       &p.vision.min_lum_threshold,
                       &p.vision.min_threshold,
                       &p.vision.threat_threshold,
                       &p.vision.light_alert_threshold,
                       &p.vision.vis_threshold,
                       &p.vision.lum_min_distance,
                       &p.vision.surv_threat_threshold,
                       &p.vision.surv_light_alert_threshold,
                       &p.vision.surv_vis_threshold,
                       &p.vision.surv_lum_min_distance};
    for (float* f : floats)
        *f = (next += 0.25f);
    // Steps of 7 give 107 for k_knife_delay up to 170 for sprint_crit_cooldown.
    // after_load_damage_restore_timeout lands on 163, clear of the lower limit of 1 that the
    // reader enforces.
    uint32_t counter = 100;
    uint32_t* numbers[] = {&p.k_knife_delay,
                           &p.slowmo_after_death_restore,
                           &p.timeout_grenade_friend,
                           &p.timeout_grenade_enemy,
                           &p.hud_blood_time,
                           &p.fire_luminocity_time,
                           &p.footstep_track_blend,
                           &p.npc_wounded_critical_timeout,
                           &p.after_load_damage_restore_timeout,
                           &p.sprint_crit_cooldown};
    for (uint32_t* n : numbers)
        *n = (counter += 7);
    // The length of 5 leaves out the terminator. The same call gives the expected number when
    // older data holds the name as text.
    p.sdata_money = crc32("money", 5);
    p.rot_speed = vec3f{1.5f, 2.5f, 3.5f};
    p.health_restore_pending_medkit = true;
    // These four lie inside the limits the vision cases pin down: range 10 to 1000, backward range
    // 5 to 10, field of view about 0.1745 to 3.1241, and at most 500 for the update time. Outside
    // them the round trip would not be equal.
    p.vision.range = 500.0f;
    p.vision.bwd_range = 7.0f;
    p.vision.fov = 1.5f;
    p.vision.min_update_time = 300;
    // The three must fall from max to strict to danger. The reader raises a larger limit that is
    // below a smaller one, and that would alter the bytes.
    p.ghost_max_time = 9000;
    p.ghost_strict_time = 6000;
    p.ghost_danger_time = 3000;
    // Numbered from 0 in list order, so the eighteenth entry, track_walk_step_right, is
    // "track_17". The round trip test spells that name out, so a new entry belongs after it or the
    // test has to follow.
    str_shared* tracks[] = {&p.slowmo_camera_track,   &p.sprint_camera_track,    &p.crouch_camera_track,
                            &p.ladder_camera_track,   &p.suffocation_track,      &p.jump_in_track,
                            &p.jump_idle_track,       &p.jump_out_track,         &p.jump_end_track,
                            &p.fall_in_track,         &p.track_sprint_step_left, &p.track_sprint_step_right,
                            &p.track_usual_step_left, &p.track_usual_step_right, &p.track_sit_step_left,
                            &p.track_sit_step_right,  &p.track_walk_step_left,   &p.track_walk_step_right};
    int t = 0;
    for (str_shared* s : tracks)
        *s = name(("track_" + std::to_string(t++)).c_str());
    // Nine sounds numbered from 0: snd_bullet_fly_by is sound_7 and snd_tired_for_jump is sound_8,
    // both of which are checked by name further down.
    sound_ref* sounds[] = {&p.snd_heartbeat,     &p.snd_breathe_00,    &p.snd_breathe_00_33,
                           &p.snd_breathe_33_66, &p.snd_breathe_66_99, &p.snd_border_33_00,
                           &p.snd_border_66_33,  &p.snd_bullet_fly_by, &p.snd_tired_for_jump};
    int n = 0;
    for (sound_ref* s : sounds)
        sound(*s, ("player\\sound_" + std::to_string(n++)).c_str());
    // Pushed from the highest threshold to the lowest, the order the reader sorts them into. Any
    // other order would come back rearranged and the second writing would not match the first.
    p.health_sets.push_back(band(0.9f, "high"));
    p.health_sets.push_back(band(0.6f, "mid"));
    p.health_sets.push_back(band(0.2f, "low"));
    // One set per difficulty, 0 to 5, so the index into balance_sets is also the argument rules
    // was called with.
    for (uint32_t d = 0; d < 6; ++d)
        p.balance_sets.push_back(rules(d));
    // Two sets in falling order, unlike the six rising ones above, so that exchanging the two
    // arrays changes both a size and the first element.
    p.balance_sets_xbox.push_back(rules(5));
    p.balance_sets_xbox.push_back(rules(2));
    // The arms follow the hands' items; the digital timer hangs on a locator of theirs.
    p.hud[0].hud.visual.anim_time = name("arms_time");
    p.hud[0].hud.description.follows_others = true;
    p.hud[0].hud.description.tend_to_speed = 8.0f;
    p.hud[1].hud.visual.anim_time_in = name("timer_in");
    p.hud[1].attach_hud_loc = name("wrist_loc");
    p.hud[1].hud.description.own_animation = true;
    p.hud[1].display.font_size = 0.004f;
    p.hud[1].display.locators[2] = name("locator2");
    p.hud[1].light.light_radius_active = 0.6f;
}

// The parameter chooses between a keyed record (true) and a plain one (false).
class player_record : public ::testing::TestWithParam<bool> {};

TEST_P(player_record, everyValueWrittenReadsBackEqualAndWritesTheSameBytes) {
    player_class_params source;
    fill(source);
    const std::vector<uint8_t> bytes = write_record(source, GetParam());
    player_class_params back;
    const read_outcome o = read_record(bytes, back);
    // Stops the test here on a partial read, since the checks below would then only repeat the
    // same failure for one field after another. The message names the key to look at.
    ASSERT_TRUE(o.whole) << "stopped at " << o.stopped_at;
    EXPECT_EQ(o.bytes_left, 0u) << "every stored value is read";
    // Covers all the stored fields at once, including those without a line of their own below. It
    // relies on the writer being repeatable for equal values.
    EXPECT_EQ(write_record(back, GetParam()), bytes);

    // The single checks tie values to named fields. Comparing bytes alone would not notice a
    // writer and a reader that both exchange the same two fields.
    EXPECT_EQ(back.rot_speed.y, 2.5f);
    EXPECT_EQ(back.sdata_money, crc32("money", 5));
    EXPECT_EQ(back.ghost_max_time, 9000u);
    EXPECT_EQ(back.vision.range, 500.0f);
    EXPECT_EQ(back.vision.surv_lum_min_distance, source.vision.surv_lum_min_distance);
    EXPECT_STREQ(back.snd_tired_for_jump.name.c_str(), "player\\sound_8");
    EXPECT_STREQ(back.track_walk_step_right.c_str(), "track_17");
    // Sizes are asserted before the elements are used, as indexing a shorter array would go out of
    // bounds instead of failing cleanly.
    ASSERT_EQ(back.health_sets.size(), 3u);
    EXPECT_STREQ(back.health_sets[1].particles_left.c_str(), "mid_left");
    EXPECT_STREQ(back.health_sets[2].sound_hit.c_str(), "low_hit");
    ASSERT_EQ(back.balance_sets.size(), 6u);
    ASSERT_EQ(back.balance_sets_xbox.size(), 2u);
    // Loading leaves the active pointer on the object's own main array, not on the xbox one.
    // balance_for answers from it, which the next lines depend on.
    EXPECT_EQ(back.active_balance_sets, &back.balance_sets);
    // Both sides are 241: the start value 64 + 4 * 40 = 224, plus 17 for the last field in the
    // list.
    EXPECT_EQ(back.balance_for(4)->hit_apply_speed, rules(4).hit_apply_speed);
    EXPECT_EQ(back.balance_for(3)->vorlan_mode, true);
    EXPECT_EQ(back.balance_for(9), &back.balance_sets[5]) << "past the last difficulty takes the last";
    // The first xbox set was made with difficulty 5, so this is 5.5. Had the main array been read
    // here instead, it would be 0.5.
    EXPECT_EQ(back.balance_sets_xbox[0].filters_cost_mod, rules(5).filters_cost_mod);
    EXPECT_EQ(back.npc.correct_hill_orient, 1u);
    EXPECT_STREQ(back.caption.c_str(), "player");
    EXPECT_STREQ(back.hud[0].hud.visual.anim_time.c_str(), "arms_time");
    EXPECT_TRUE(back.hud[0].hud.description.follows_others);
    EXPECT_EQ(back.hud[0].hud.description.tend_to_speed, 8.0f);
    EXPECT_STREQ(back.hud[1].hud.visual.anim_time_in.c_str(), "timer_in");
    EXPECT_STREQ(back.hud[1].attach_hud_loc.c_str(), "wrist_loc");
    EXPECT_TRUE(back.hud[1].hud.description.own_animation);
    EXPECT_EQ(back.hud[1].display.font_size, 0.004f);
    EXPECT_STREQ(back.hud[1].display.locators[2].c_str(), "locator2");
    EXPECT_EQ(back.hud[1].light.light_radius_active, 0.6f);
}
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, player_record, ::testing::Bool());

TEST(player_record_writer, editorExportNamesItsElementsOtherwise) {
    player_class_params source;
    fill(source);
    // Has to be keyed, because the element names searched for below are part of a keyed record's
    // bytes.
    const std::vector<uint8_t> editor = write_record(source, true, 27, "Item %04d");
    // Built from a pair of iterators so that zero bytes inside the record are kept. From a plain
    // char pointer the text would end at the first zero.
    const std::string text(editor.begin(), editor.end());
    // Index 5 comes from the six balance sets; the three health sets and the two xbox sets do not
    // reach that far.
    EXPECT_NE(text.find("Item 0005"), std::string::npos);
    // The default format must not show up anywhere, which would happen if one of the arrays
    // ignored the format passed in.
    EXPECT_EQ(text.find("rec_0000"), std::string::npos);
    EXPECT_NE(text.find("count"), std::string::npos);
    const std::vector<uint8_t> archive = write_record(source, true);
    EXPECT_NE(std::string(archive.begin(), archive.end()).find("rec_0005"), std::string::npos);
}

// The keys in the order modders' records hold them (the human layer's part and the HUD objects'
// sections first): a keyed record names them, so each must follow the one before it.
TEST(player_record_writer, keysFollowTheStoredOrder) {
    // A key added to or moved in the writer needs the same change here. Only the relative order is
    // checked: an extra key written between two of these goes unnoticed by the search below.
    static const char* const order[] = {"correct_hill_orient",
                                        "arms_params",
                                        "timer_params",
                                        "timer_ulmar_params",
                                        "lean_angle",
                                        "lean_speed",
                                        "rot_speed",
                                        "min_contact_speed",
                                        "min_stamina_for_jump",
                                        "landing_time1",
                                        "landing_time2",
                                        "jump_time",
                                        "jump_ground_time",
                                        "fall_time",
                                        "default_convergerence",
                                        "disp_base",
                                        "disp_aim",
                                        "disp_vel_factor",
                                        "disp_accel_factor",
                                        "disp_crouch_factor",
                                        "disp_crouch_no_acc_factor",
                                        "actor_animation_params",
                                        "fwd_l_strafe_yaw",
                                        "back_l_strafe_yaw",
                                        "fwd_r_strafe_yaw",
                                        "back_r_strafe_yaw",
                                        "l_strafe_yaw",
                                        "r_strafe_yaw",
                                        "feel_distance",
                                        "feel_angle",
                                        "feel_friend_distance",
                                        "feel_enemy_distance",
                                        "rangefinder_coef",
                                        "k_knife_delay",
                                        "health_restore_pending",
                                        "health_restore_pending_medkit",
                                        "health_critical",
                                        "health_sets",
                                        "slowmo_after_death_restore",
                                        "slowmo_camera_track",
                                        "sprint_camera_track",
                                        "sprint_camera_track_accrue",
                                        "sprint_camera_track_falloff",
                                        "crouch_camera_track",
                                        "ladder_camera_track",
                                        "stamina_inc_on_sprint",
                                        "stamina_inc_on_walk",
                                        "stamina_inc_on_run",
                                        "stamina_inc_on_stay",
                                        "stamina_dec_on_sprint",
                                        "min_stamina_for_sprint",
                                        "walk_accel",
                                        "run_coef",
                                        "run_back_coef",
                                        "walk_back_coef",
                                        "crouch_coef",
                                        "climb_coef",
                                        "sprint_koef",
                                        "evade_koef",
                                        "joy_walk_threshold",
                                        "walk_strafe_coef",
                                        "run_strafe_coef",
                                        "lightmeter_coeff",
                                        "green_border",
                                        "yellow_border",
                                        "red_border",
                                        "slowmo_health",
                                        "slowmo_speed",
                                        "slowmo_min",
                                        "centering_factor",
                                        "centering_epsilon",
                                        "centering_epsilon_accuracy",
                                        "snd_heartbeat",
                                        "snd_breathe_00",
                                        "snd_breathe_00_33",
                                        "snd_breathe_33_66",
                                        "snd_breathe_66_99",
                                        "snd_border_33_00",
                                        "snd_border_66_33",
                                        "snd_bullet_fly_by",
                                        "suffocation_track",
                                        "jump_end_track_min_speed",
                                        "jump_end_track_max_speed",
                                        "jump_idle_track_falloff",
                                        "jump_in_track",
                                        "jump_idle_track",
                                        "jump_out_track",
                                        "jump_end_track",
                                        "fall_in_track",
                                        "sdata_money",
                                        "timeout_grenade_friend",
                                        "timeout_grenade_enemy",
                                        "hud_blood_time",
                                        "fire_luminocity_time",
                                        "fire_luminocity_level",
                                        "movement_acceleration",
                                        "movement_brake",
                                        "footstep_track_blend",
                                        "track_sprint_step_left",
                                        "track_sprint_step_right",
                                        "track_usual_step_left",
                                        "track_usual_step_right",
                                        "track_sit_step_left",
                                        "track_sit_step_right",
                                        "track_walk_step_left",
                                        "track_walk_step_right",
                                        "mp_assist_reduce",
                                        "melee_auto_aim_dist",
                                        "melee_auto_aim_ang_dot",
                                        "ladder_link_angle",
                                        "ladder_face_angle",
                                        "monster_probability_hit",
                                        "bullet_probability_hit",
                                        "boost_threshold",
                                        "balance_set",
                                        "balance_set_xbox",
                                        "npc_wounded_critical_timeout",
                                        "after_load_damage_restore_timeout",
                                        "sprint_crit_cooldown",
                                        "jump_power_reduce",
                                        "jump_power_min",
                                        "jump_power_weak",
                                        "jump_power_restore",
                                        "snd_tired_for_jump",
                                        "player_vision_range",
                                        "player_vision_bwd_range",
                                        "player_vision_fov",
                                        "player_vision_min_update_time",
                                        "player_vision_luminocity_fac",
                                        "player_vision_luminocity_factor",
                                        "player_vision_velocity_fac",
                                        "player_vision_decrease_value",
                                        "player_vision_min_lum_threshold",
                                        "player_vision_min_threshold",
                                        "player_vision_threat_threshold",
                                        "player_vision_light_alert_threshold",
                                        "player_vision_vis_threshold",
                                        "player_vision_lum_min_distance",
                                        "player_vision_surv_threat_threshold",
                                        "player_vision_surv_light_alert_threshold",
                                        "player_vision_surv_vis_threshold",
                                        "player_vision_surv_lum_min_distance",
                                        "ghost_max_time",
                                        "ghost_strict_time",
                                        "ghost_danger_time"};
    // Four entries come before lean_angle and 141 follow from it on, so an entry dropped from or
    // doubled in the table by accident stops the build.
    static_assert(sizeof(order) / sizeof(order[0]) == 4 + 141);
    player_class_params source;
    fill(source);
    const std::vector<uint8_t> bytes = write_record(source, true);
    const std::string text(bytes.begin(), bytes.end());
    // Carries the position from one key to the next. Since each search starts where the last key
    // ended, a key stored too early is not found again and counts as missing.
    size_t at = 0;
    for (const char* key : order) {
        // With its terminator, so that a key is not found inside a longer one.
        const size_t found = text.find(std::string(key) + '\0', at);
        // Must end the test at the first gap: npos plus a key's length wraps round to a small
        // number, and the next search would start again near the front.
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
        // Lands on the key's terminator, which is not part of the next key, so nothing is skipped.
        at = found + std::strlen(key);
    }
}

// ---- the checks applied on reading -------------------------------------------------------------

struct check_case {
    // Doubles as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores, as gtest demands.
    const char* what;
    // Changes the filled source just before it is written, so it sets what the record holds and
    // not what the reader returns.
    std::function<void(player_class_params&)> stored;
    // Sees the object that was loaded, after the reader has applied its limits.
    std::function<void(const player_class_params&)> expect;
};
class read_checks : public ::testing::TestWithParam<check_case> {};

// Everything but the values a case touches comes from fill and is within limits, so a difference
// can be put down to that case. The read must still be whole: a value out of range is corrected
// and does not stop the reader.
TEST_P(read_checks, storedValuesAreTakenAsTheirLimitsAllow) {
    player_class_params source;
    fill(source);
    GetParam().stored(source);
    player_class_params back;
    ASSERT_TRUE(read_record(write_record(source, false), back).whole);
    GetParam().expect(back);
}

// Takes its numbers in the order max, strict, danger, the same order in which the fields are
// stored.
void expect_ghosts(const player_class_params& p, uint32_t max, uint32_t strict, uint32_t danger) {
    EXPECT_EQ(p.ghost_max_time, max);
    EXPECT_EQ(p.ghost_strict_time, strict);
    EXPECT_EQ(p.ghost_danger_time, danger);
}

// In the first case 5.0 is stored for default_convergerence and 0.1821481 comes back, so the
// stored number is read to keep the place in the record but is not used.
INSTANTIATE_TEST_SUITE_P(
    cases, read_checks,
    ::testing::Values(
        check_case{"convergence", [](player_class_params& p) { p.default_convergerence = 5.0f; },
                   [](const player_class_params& p) { EXPECT_EQ(p.default_convergerence, 0.1821481f); }},
        check_case{"vision_high",
                   [](player_class_params& p) {
                       // Three values lie above their upper limits, while the backward range of 2
                       // lies below its lower one, so this case also finds the floor of 5.
                       p.vision.range = 5000.0f;
                       p.vision.bwd_range = 2.0f;
                       p.vision.fov = 3.5f;
                       p.vision.min_update_time = 900;
                   },
                   [](const player_class_params& p) {
                       // Each value moves to the nearest limit it crossed: 5000 becomes 1000, 2
                       // becomes 5, 3.5 becomes 3.1241395 and 900 becomes 500.
                       EXPECT_EQ(p.vision.range, 1000.0f);
                       EXPECT_EQ(p.vision.bwd_range, 5.0f);
                       EXPECT_EQ(p.vision.fov, 3.1241395f);
                       EXPECT_EQ(p.vision.min_update_time, 500u);
                   }},
        check_case{"vision_low",
                   [](player_class_params& p) {
                       p.vision.range = 2.0f;
                       p.vision.bwd_range = 20.0f;
                       // A comparison with NaN is false either way, so how the clamp is written
                       // decides what comes out. The reader has to end at the lower limit and must
                       // not pass the NaN on.
                       p.vision.fov = std::numeric_limits<float>::quiet_NaN();
                       // Exactly on the upper limit, which is allowed and stays as it is.
                       p.vision.min_update_time = 500;
                   },
                   [](const player_class_params& p) {
                       EXPECT_EQ(p.vision.range, 10.0f);
                       EXPECT_EQ(p.vision.bwd_range, 10.0f);
                       EXPECT_EQ(p.vision.fov, 0.17453294f);
                       EXPECT_EQ(p.vision.min_update_time, 500u);
                   }},
        check_case{"restore_timeout", [](player_class_params& p) { p.after_load_damage_restore_timeout = 0; },
                   [](const player_class_params& p) { EXPECT_EQ(p.after_load_damage_restore_timeout, 1u); }},
        check_case{"ghosts_raised",
                   [](player_class_params& p) {
                       // Danger is the fixed point here. Strict is raised from 500 to 3000 to meet
                       // it, then max from 1000 to 3000 to meet strict, so no limit ends up below
                       // the next smaller one.
                       p.ghost_max_time = 1000;
                       p.ghost_strict_time = 500;
                       p.ghost_danger_time = 3000;
                   },
                   [](const player_class_params& p) { expect_ghosts(p, 3000, 3000, 3000); }},
        check_case{"ghosts_max_kept",
                   [](player_class_params& p) {
                       // Only strict has to move, from 500 to 3000. Max is already above that and
                       // keeps its 5000, which shows that the values are raised and not simply
                       // made equal.
                       p.ghost_max_time = 5000;
                       p.ghost_strict_time = 500;
                       p.ghost_danger_time = 3000;
                   },
                   [](const player_class_params& p) { expect_ghosts(p, 5000, 3000, 3000); }},
        check_case{
            "ghosts_unsigned",
            [](player_class_params& p) {
                p.ghost_max_time = 10;
                p.ghost_strict_time = 20;
                // As a signed number this would be negative and the smallest of the three, leaving
                // 10 and 20 in place. Compared as unsigned it is the largest, and both others rise
                // to it.
                p.ghost_danger_time = 0x80000000u;
            },
            [](const player_class_params& p) { expect_ghosts(p, 0x80000000u, 0x80000000u, 0x80000000u); }},
        check_case{"fixed_points",
                   [](player_class_params& p) {
                       // The writer gives stored / 128; these are the values a modder may write.
                       p.balance_sets[0].loot = 128;
                       // Written as 0.0, which the reader lifts to 0.01 before scaling: 0.01 * 128
                       // = 1.28, stored as 1. Without the lift the speed factor would be zero.
                       p.balance_sets[0].hit_apply_speed = 0;
                   },
                   [](const player_class_params& p) {
                       // 128 is written as 1.0 and scaled back to 128, so one is the neutral
                       // factor.
                       EXPECT_EQ(p.balance_sets[0].loot, 128u);
                       EXPECT_EQ(p.balance_sets[0].hit_apply_speed, 1u) << "raised to 0.01 first";
                       // One 128th is 0.0078125, a little less than the 0.01 limit, because the
                       // limit applies before the fraction is cut off.
                       EXPECT_EQ(balance_factor(p.balance_sets[0].hit_apply_speed), 0.0078125f);
                   }},
        check_case{"empty_balance_sets",
                   [](player_class_params& p) {
                       p.balance_sets.clear();
                       p.balance_sets_xbox.clear();
                   },
                   [](const player_class_params& p) {
                       // ASSERT because the next lines take a reference to element 0, which an
                       // empty array does not have.
                       ASSERT_EQ(p.balance_sets.size(), 1u);
                       EXPECT_EQ(p.balance_sets_xbox.size(), 1u);
                       const balance_set& b = p.balance_sets[0];
                       // A default set multiplies by one: 128 in the fixed point fields and 1.0 in
                       // the plain floats.
                       EXPECT_EQ(b.hit_power, 128u);
                       EXPECT_EQ(b.hit_apply_speed, 128u);
                       EXPECT_EQ(b.filters_cost_mod, 1.0f);
                       EXPECT_FALSE(b.crosshair || b.vorlan_mode || b.ammo_from_weapon);
                       // Difficulty 2 has no set of its own here, so the index falls back to the
                       // last set held, which is the first.
                       EXPECT_EQ(p.balance_for(2), &p.balance_sets[0]);
                   }},
        check_case{"no_sound_names", [](player_class_params& p) { sound(p.snd_heartbeat, ""); },
                   [](const player_class_params& p) {
                       EXPECT_TRUE(p.snd_heartbeat.name.empty());
                       EXPECT_FALSE(p.snd_heartbeat.sound);
                       // The other sounds keep their numbering from fill, so the change to
                       // snd_heartbeat did not shift or clear what is stored after it.
                       EXPECT_STREQ(p.snd_bullet_fly_by.name.c_str(), "player\\sound_7");
                   }}),
    [](const ::testing::TestParamInfo<check_case>& i) { return std::string(i.param.what); });

struct fixed_case {
    float value;
    uint16_t stored;
};
// balance_fixed multiplies by 128, drops the fraction and holds the result within 0 to 65535.
TEST(balance_fixed, storesTheIntegerPartOfTheScaledValueWithinItsRange) {
    // Worked through: 0.004 * 128 = 0.512 gives 0, 0.01 * 128 = 1.28 gives 1, 511.99 * 128 is
    // about 65534.7 and gives 65534, and 600 * 128 = 76800 is held at 65535. Negative numbers, NaN
    // and infinity need handling before the conversion, since C++ leaves turning an out-of-range
    // float into an integer undefined.
    const fixed_case cases[] = {{1.0f, 128},
                                {0.004f, 0},
                                {0.01f, 1},
                                {2.5f, 320},
                                {511.99f, 65534},
                                {600.0f, 65535},
                                {-1.0f, 0},
                                {-0.0001f, 0},
                                {std::numeric_limits<float>::quiet_NaN(), 0},
                                {std::numeric_limits<float>::infinity(), 65535}};
    for (const fixed_case& c : cases)
        EXPECT_EQ(balance_fixed(c.value), c.stored) << c.value;
}

// ---- health sets --------------------------------------------------------------------------------

TEST(health_sets, readSetsAreSortedHighestFirstAndFoundByTheBandTheHealthLiesIn) {
    player_class_params source;
    fill(source);
    // The sets from fill are already in falling order and would prove nothing about sorting, so
    // they are replaced by three in mixed order.
    source.health_sets.clear();
    source.health_sets.push_back(band(0.3f, "a"));
    source.health_sets.push_back(band(0.7f, "b"));
    source.health_sets.push_back(band(0.5f, "c"));
    player_class_params p;
    ASSERT_TRUE(read_record(write_record(source, false), p).whole);
    ASSERT_EQ(p.health_sets.size(), 3u);
    // Exact comparison is fine because a threshold is stored as a 32-bit float and sorting only
    // moves it.
    EXPECT_EQ(p.health_sets[0].threshold, 0.7f);
    EXPECT_EQ(p.health_sets[1].threshold, 0.5f);
    EXPECT_EQ(p.health_sets[2].threshold, 0.3f);
    EXPECT_STREQ(p.health_sets[0].track.c_str(), "b_track") << "records move whole";

    const struct {
        float health;
        // Zero can stand for "none" because no set in this test has a threshold of 0.
        float threshold; // of the set found, 0 for none
    } cases[] = {{0.6f, 0.7f}, {0.5f, 0.7f}, {0.3f, 0.5f}, {0.1f, 0.3f},
                 {0.0f, 0.3f}, {0.7f, 0.0f}, {1.0f, 0.0f}, {-0.1f, 0.0f}};
    // The set found is the one with the lowest threshold still strictly above the health. At 0.6
    // only 0.7 is above; at 0.5 the 0.5 set does not count, so it is 0.7 again; at 0.3 it is 0.5.
    // Health of 0.7 or more finds nothing, and neither does a negative one, while exactly 0
    // belongs to the lowest set.
    for (const auto& c : cases) {
        const health_set* s = p.find_health_set(c.health);
        EXPECT_EQ(s ? s->threshold : 0.0f, c.threshold) << "health " << c.health;
    }
    // An object that was never loaded holds no sets, and the search must answer null instead of
    // reading an element.
    player_class_params none;
    EXPECT_EQ(none.find_health_set(0.5f), nullptr);
}

TEST(health_sets, manySetsSortOverWiderGaps) {
    player_class_params source;
    fill(source);
    source.health_sets.clear();
    // Twenty different values in mixed order. With no two alike there is just one correct result,
    // from 0.95 down to 0.01.
    const float thresholds[] = {0.15f, 0.9f, 0.35f, 0.05f, 0.6f,  0.95f, 0.2f,  0.45f, 0.8f,  0.1f,
                                0.55f, 0.3f, 0.7f,  0.25f, 0.85f, 0.4f,  0.65f, 0.5f,  0.75f, 0.01f};
    for (float t : thresholds)
        source.health_sets.push_back(band(t, "x"));
    player_class_params p;
    ASSERT_TRUE(read_record(write_record(source, false), p).whole);
    ASSERT_EQ(p.health_sets.size(), 20u);
    std::vector<float> got;
    for (const health_set& h : p.health_sets)
        got.push_back(h.threshold);
    // The expected order comes from the standard sort on a copy of the inputs, so it does not
    // depend on the sorting being tested.
    std::vector<float> want(std::begin(thresholds), std::end(thresholds));
    std::sort(want.begin(), want.end(), [](float a, float b) { return a > b; });
    EXPECT_EQ(got, want);
}

// ---- money kind of older data -------------------------------------------------------------------

// Older data stored the money kind as its name: the written u32 is replaced by the string's bytes.
std::vector<uint8_t> with_money_name(std::vector<uint8_t> bytes, const char* text) {
    // Must be the number the test puts in sdata_money, as this is how the field is found. The
    // search takes the first match, so these four bytes may not appear earlier in the record.
    const uint32_t marker = 0xA5C3E1F7u;
    uint8_t m[4];
    // Copies the number in the machine's own byte order, which has to agree with how the writer
    // lays out a u32 for the search to succeed.
    std::memcpy(m, &marker, 4);
    auto at = std::search(bytes.begin(), bytes.end(), m, m + 4);
    EXPECT_NE(at, bytes.end());
    // EXPECT has only noted the failure, so this return is needed to keep the erase below from
    // working past the end.
    if (at == bytes.end()) return bytes;
    // Kept as an offset, because erasing and inserting make iterators into the vector invalid.
    const size_t pos = size_t(at - bytes.begin());
    bytes.erase(bytes.begin() + long(pos), bytes.begin() + long(pos) + 4);
    // The terminator is part of the stored string. For "money" six bytes take the place of four,
    // and the record grows by two.
    const std::string stored = std::string(text) + '\0';
    bytes.insert(bytes.begin() + long(pos), stored.begin(), stored.end());
    return bytes;
}

TEST(money_kind, olderDataStoresTheNamesChecksumNewerDataItsNumber) {
    player_class_params source;
    fill(source);
    // Replaces the checksum from fill with the pattern with_money_name looks for. The version 27
    // case expects the very same number back.
    source.sdata_money = 0xA5C3E1F7u;
    const struct {
        uint16_t version;
        const char* name; // null: the number as written
        uint32_t expect;
    } cases[] = {{26, "money", crc32("money", 5)}, {26, "", 0xFFFFFFFFu}, {27, nullptr, 0xA5C3E1F7u}};
    for (const auto& c : cases) {
        // A plain record, so the patched value is only the bytes themselves, with no key in front
        // that would also describe it. The version written here is what makes the loader expect a
        // name (26) or a number (27).
        std::vector<uint8_t> bytes = write_record(source, false, c.version);
        if (c.name) bytes = with_money_name(bytes, c.name);
        player_class_params p;
        const read_outcome o = read_record(bytes, p);
        EXPECT_TRUE(o.whole) << c.version << " stopped at " << o.stopped_at;
        // Picks up a value read at the wrong size: taking four bytes where "money" and its
        // terminator fill six would leave the rest of the record two bytes out of step.
        EXPECT_EQ(o.bytes_left, 0u);
        EXPECT_EQ(p.sdata_money, c.expect) << c.version;
        EXPECT_EQ(p.ghost_max_time, 9000u) << "the values after it are read from their places";
    }
}

// ---- keyed records: tags of health set names ----------------------------------------------------

struct tag_case {
    // The case "none" matches no key below, so all five names are written with their tags and the
    // record must pass.
    const char* key; // the one value written as a plain "stringz"
    bool accepted;
};
// Calls health_set::load on a record made by hand, as the writer used elsewhere gives no way to
// choose the tag of a single name.
class health_set_tags : public ::testing::TestWithParam<tag_case> {};

TEST_P(health_set_tags, namesPassWithTheirOwnTagOrAPlainStringWhereAllowed) {
    player_class_params p;
    // One keyed health set written by hand, the named value as a plain string.
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(
        storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
    // The count of 1 and the element name "rec_0000" have to agree with the format given to
    // read_array further down. No version is written, because here the reader starts at the array
    // and not at a whole player record.
    ref_ptr<archive_array> a = w->open_inline_array(0, "health_sets", "rec_%04d", 1);
    ASSERT_TRUE(a && a->next());
    w->write_section(0, "rec_0000");
    w->write_fp32(0, "threshold", 0.5f);
    w->write_fp32(0, "restore_rate", 0.1f);
    // Listed in stored order with the kind each name normally carries; a keyed record is read in
    // sequence, so this order matters.
    const struct {
        const char* key;
        archive_string_kind kind;
    } names[] = {{"track", archive_string_kind::camera_track},
                 {"particles_top", archive_string_kind::particles},
                 {"particles_right", archive_string_kind::particles},
                 {"particles_bottom", archive_string_kind::particles},
                 {"particles_left", archive_string_kind::particles}};
    for (const auto& n : names) {
        if (std::strcmp(n.key, GetParam().key) == 0)
            w->write_stringz(0, n.key, "plain");
        else
            w->write_tagged_string(0, n.key, n.kind, name("tagged"));
    }
    // The two sound names are plain strings in every case, so they are not among the keys a case
    // can pick.
    w->write_stringz(0, "sound_health", "enter");
    w->write_stringz(0, "sound_hit", "hit");
    // A value after the array, to show whether the reader went on past the set or stopped inside
    // it.
    w->write_u32(0, "tail", 77);
    w->finish();
    const std::vector<uint8_t> bytes(storage->bytes(), storage->bytes() + storage->content_length());

    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(r);
    param_reader reader(r, "PLAYER");
    uint32_t count = 0;
    reader.read_array("health_sets", "rec_%04d", [&](param_reader& e, uint32_t) {
        health_set h;
        health_set::load(e, h);
        // Counts entries into the callback, not successful loads, so it is 1 even in the refused
        // case, where the load stops partway through the element.
        ++count;
        if (GetParam().accepted) {
            // sound_hit is the last value of the set, so finding it in place means that the names
            // before it were all taken from their right positions.
            EXPECT_STREQ(h.sound_hit.c_str(), "hit");
        }
    });
    // Starts at 0 so that a reader that has already stopped, and therefore leaves the variable
    // alone, can be told from one that reads the 77.
    uint32_t tail = 0;
    reader.read_u32("tail", tail);
    EXPECT_EQ(reader.ok(), GetParam().accepted);
    EXPECT_EQ(tail, GetParam().accepted ? 77u : 0u);
    if (!GetParam().accepted) {
        // The reader names the key that was refused, not the array around it or a value after it.
        EXPECT_STREQ(reader.stopped_at(), GetParam().key);
    }
    EXPECT_EQ(count, 1u);
}
// particles_left is the one name here that is refused as a plain string. Its three sister particle
// names and the camera track accept one.
INSTANTIATE_TEST_SUITE_P(keys, health_set_tags,
                         ::testing::Values(tag_case{"none", true}, tag_case{"track", true},
                                           tag_case{"particles_top", true}, tag_case{"particles_right", true},
                                           tag_case{"particles_bottom", true},
                                           tag_case{"particles_left", false}));

// ---- bad records --------------------------------------------------------------------------------

TEST(player_record_cut, aRecordCutShortKeepsTheRestAtItsDefaultsAndSaysWhere) {
    player_class_params source;
    fill(source);
    const std::vector<uint8_t> whole = write_record(source, true);
    // Set up before the first read, so that it collects the lines of all three cuts for the count
    // at the end.
    test_support::log_recorder log;
    // Cut inside the balance sets: the array's count promises more than is left.
    for (const size_t keep : {whole.size() / 2, whole.size() - 100, size_t(12)}) {
        // Keeps the front of the record. The three lengths stop the reader in the middle, near the
        // end, and almost at once, after only twelve bytes.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(keep));
        player_class_params p;
        const read_outcome o = read_record(cut, p);
        EXPECT_FALSE(o.whole) << keep;
        EXPECT_FALSE(o.stopped_at.empty());
        // This is the third key from the end of the stored order, so even the cut that removes
        // just 100 bytes takes it away.
        EXPECT_EQ(p.ghost_max_time, 0u) << "the last values keep their defaults";
        // Holds the usual constant whether or not the reader got as far as its key.
        EXPECT_EQ(p.default_convergerence, 0.1821481f);
        // ASSERT, because balance_for is called on the array next. At twelve bytes the reader has
        // not come near the balance sets, so the set found there was added after the stop.
        ASSERT_GE(p.balance_sets.size(), 1u) << "a record that stops early still has its rules";
        EXPECT_NE(p.balance_for(0), nullptr);
    }
    int lines = 0;
    for (const std::string& l : log.lines())
        if (l.find("#!G class parameters PLAYER: ") != std::string::npos &&
            l.find("the rest keeps its defaults") != std::string::npos)
            ++lines;
    // One line for each cut record: stopping is reported once, not again for each value that
    // follows it.
    EXPECT_EQ(lines, 3);
}

// A record whose balance arrays hold no element still ends with one set of each, at the set's
// defaults, so that every difficulty finds its rules.
TEST(player_record_arrays, anEmptyBalanceArrayReadsAsOneDefaultSet) {
    // Both formats are tried, as an array without elements is announced differently when names are
    // stored with it.
    for (const bool keyed : {false, true}) {
        // Adds the format to each failure message inside the loop, which would otherwise not say
        // which round it came from.
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        player_class_params source;
        fill(source);
        source.balance_sets.clear();
        source.balance_sets_xbox.clear();
        player_class_params p;
        ASSERT_TRUE(read_record(write_record(source, keyed), p).whole);
        for (const u_vector<balance_set>* sets : {&p.balance_sets, &p.balance_sets_xbox}) {
            // Leaves the test before element 0 is used if the array is still empty.
            ASSERT_EQ(sets->size(), 1u);
            // The same 128 that stands for a factor of one in the checks above, here by its named
            // constant.
            EXPECT_EQ((*sets)[0].hit_power, balance_fixed_one);
            EXPECT_FLOAT_EQ((*sets)[0].ammo_cost_mod, 1.0f);
        }
        // All six difficulties share the main array's single set. The pointer comparison also
        // rules out an answer from the xbox array, which holds equal values.
        for (uint32_t d = 0; d < 6; ++d)
            EXPECT_EQ(p.balance_for(d), &p.balance_sets[0]) << d;
    }
}

// ---- through the object factory -----------------------------------------------------------------

TEST_F(factory_fixture, thePlayerIsMadeWithItsWholeRecord) {
    player_class_params source;
    fill(source);
    // Has to be in place before create_entity, which looks the record up while it builds the
    // player. The bytes start with the version, as read_record expects them too.
    records.put(game_test::record_path(make_clsid("PLAYER"), make_clsid("PLAYER")),
                write_record(source, false));
    entity_ptr o(create_entity(make_clsid("PLAYER"), static_data_key_none));
    // Stops here on a failed creation, since the cast and the member access on the next line need
    // an object.
    ASSERT_NE(o, nullptr);
    const player_class_params* p = uobject_cast<cplayer>(o.get())->player_params;
    ASSERT_NE(p, nullptr);
    // The last value in the stored order, so its arrival shows that the whole record was read and
    // not just its beginning.
    EXPECT_EQ(p->ghost_danger_time, 3000u);
    EXPECT_EQ(p->balance_sets.size(), 6u);
    // The start of the line logged for a cut record. Zero matches, together with zero for the line
    // below about defaults, mean that the record was both found and read to its end.
    EXPECT_EQ(logged("#!G class parameters"), 0);
    EXPECT_EQ(logged("not found: defaults used"), 0);
}

// A difficulty from the network is not bounded: it is clamped to 5 and to the sets held.
TEST(player_balance, theDifficultyIndexIsClampedToFiveAndToTheArray) {
    // Never loaded, so both the sets and the active pointer are as the constructor leaves them,
    // and balance_for has to cope with that.
    player_class_params p;
    EXPECT_EQ(p.balance_for(0), nullptr) << "no sets";
    // One more set than there are difficulties, so that the fixed limit of 5 can be told from the
    // limit given by the array's size.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(p.balance_sets.push_back(balance_set{}));
    // The loader normally does this; here it is set by hand because no record is read. It points
    // at the array itself and not at an element, so it still holds after the resize below.
    p.active_balance_sets = &p.balance_sets;
    EXPECT_EQ(p.balance_for(6), &p.balance_sets[5]) << "a seventh set is never taken";
    // 15 is the largest number four bits can carry, and it ends at index 5 like any other value
    // above that.
    EXPECT_EQ(p.balance_for(15), &p.balance_sets[5]) << "the host's four bits";
    p.balance_sets.resize(1);
    // Two limits apply in turn: 4 is within the first, which is 5, but only index 0 exists after
    // the resize.
    EXPECT_EQ(p.balance_for(4), &p.balance_sets[0]) << "one set serves every difficulty";
}

} // namespace
