/*
 * Fills a weapon record in memory, sends it through a keyed archive and back, and checks both the
 * values and the lookups made on the result. One helper builds the sample record and another does
 * the trip; the latter also reports whether the reader got through and found its values under the
 * keys it asked for. The lookups take a state or a selector and must keep to first-match order and
 * to the selector's low bits. The last test skips the helpers and writes a shorter record by hand,
 * so that what it leaves out shows the defaults.
 */
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/items/item_params.h"
#include "game/object/param_reader.h"

#include <gtest/gtest.h>

namespace {

// An empty base gives an entry without a motion; its track and id still count in lookups. An id of
// 0xFFFF stands for no selector.
weapon_motion_anim anim_of(const char* base, const char* track, uint16_t id) {
    weapon_motion_anim a;
    a.animation.build(str_shared(base), nullptr);
    a.track = str_shared(track);
    a.id = id;
    return a;
}

// A rifle's record: a fire state with anims for no selector and selector 3 (twice, the first
// without a motion), a reload state with one, two overlay sets, a left-hand table of id 2.
weapon_sdata rifle_record() {
    weapon_sdata s;
    s.name = str_shared("yard_rifle");
    s.hud_visual = str_shared("weapons\\rifle_scoped");
    weapon_state_motions* fire = s.motions.emplace_back();
    fire->state = str_shared("fire");
    fire->anims.push_back(anim_of("shoot_any", "track_any", 0xFFFF));
    // Placed ahead of the anim that has a motion so that the lookup's choice shows: the first
    // entry with the id is taken, even when its motion is empty.
    fire->anims.push_back(anim_of("", "track_empty_3", 3));
    fire->anims.push_back(anim_of("shoot_3", "track_3", 3));
    fire->anims.push_back(anim_of("shoot_5", "track_5", 5));
    weapon_state_motions* reload = s.motions.emplace_back();
    reload->state = str_shared("reload");
    reload->anims.push_back(anim_of("reload_scoped", "", 0xFFFF));
    weapon_default_anim* d0 = s.default_anims.emplace_back();
    d0->hturn_name = str_shared("hturn");
    d0->hturn_aim_name = str_shared("hturn_aim");
    d0->hturn_lh_name = str_shared("hturn_lh");
    d0->id = 0;
    weapon_default_anim* d1 = s.default_anims.emplace_back();
    d1->hturn_name = str_shared("hturn_1");
    d1->id = 1;
    s.sounds[weapon_sdata::snd_shot].name = str_shared("weapons\\rifle_silenced");
    s.snd_shoot_ai_type = 2;
    // A real 0, to be told from the -1 of a number never set.
    s.numbers[weapon_sdata::pressure_shot_drop] = 0.0f;
    s.numbers[weapon_sdata::heating_speed] = 1.5f;
    s.steam_particles = str_shared("steam");
    s.doubletap_particles.flame = str_shared("flame_dbl");
    s.need_doubletap_particles = false;
    s.hud = matrix::identity();
    s.hud.m[3][0] = 0.25f;
    s.need_offset = true;
    s.need_echo = false;
    s.variants[weapon_sdata::long_idle].build(str_shared("idle_long"), nullptr);
    s.lock_aim_shoot_track = str_shared("lock_aim");
    anim_variants* lh = s.left_hand.emplace_back();
    lh->id = 2;
    lh->records.emplace_back()->build(str_shared("lh_knife"), nullptr);
    return s;
}

weapon_sdata round_trip(const weapon_sdata& s, bool* whole) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    weapon_sdata::save(s, *w);
    // The writer has to be finished before the storage's bytes and length are read below.
    w->finish();
    weapon_sdata back;
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    weapon_sdata::load(back, r);
    // Whole, and every value under the key its reader asks for.
    *whole = r.ok() && r.archive() && r.archive()->key_mismatches() == 0;
    return back;
}

TEST(weapon_sdata_record, aSavedRecordReadsBackWholeInTheReadersOrder) {
    bool whole = false;
    const weapon_sdata s = round_trip(rifle_record(), &whole);
    EXPECT_TRUE(whole);
    // The sample record sets a name and no key, so the key is derived from the name: the CRC of
    // its 10 characters, without the closing zero.
    EXPECT_EQ(s.key, crc32("yard_rifle", 10));
    EXPECT_STREQ(s.hud_visual.c_str(), "weapons\\rifle_scoped");
    ASSERT_EQ(s.motions.size(), 2u);
    ASSERT_EQ(s.motions[0].anims.size(), 4u);
    EXPECT_EQ(s.motions[0].anims[2].id, 3);
    EXPECT_STREQ(s.motions[1].anims[0].animation.base.c_str(), "reload_scoped");
    ASSERT_EQ(s.default_anims.size(), 2u);
    EXPECT_STREQ(s.default_anims[0].hturn_lh_name.c_str(), "hturn_lh");
    EXPECT_STREQ(s.sounds[weapon_sdata::snd_shot].name.c_str(), "weapons\\rifle_silenced");
    EXPECT_TRUE(s.sounds[weapon_sdata::snd_echo].name.empty());
    EXPECT_EQ(s.snd_shoot_ai_type, 2u);
    EXPECT_EQ(s.numbers[weapon_sdata::pressure_shot_drop], 0.0f) << "a stored 0 stays";
    EXPECT_EQ(s.numbers[weapon_sdata::heating_speed], 1.5f);
    // Never set in the sample record: the default of -1 survives the trip.
    EXPECT_EQ(s.numbers[weapon_sdata::spin_sens], -1.0f);
    EXPECT_STREQ(s.steam_particles.c_str(), "steam");
    EXPECT_STREQ(s.doubletap_particles.flame.c_str(), "flame_dbl");
    EXPECT_EQ(s.hud.m[3][0], 0.25f);
    EXPECT_EQ(s.hud.m[1][1], 1.0f);
    EXPECT_TRUE(s.need_offset);
    EXPECT_FALSE(s.need_echo);
    EXPECT_TRUE(s.can_long_idle);
    EXPECT_STREQ(s.variants[weapon_sdata::long_idle].base.c_str(), "idle_long");
    EXPECT_TRUE(s.variants[weapon_sdata::jump_idle].base.empty());
    EXPECT_STREQ(s.lock_aim_shoot_track.c_str(), "lock_aim");
    ASSERT_EQ(s.left_hand.size(), 1u);
    EXPECT_EQ(s.left_hand[0].id, 2u);
}

TEST(weapon_sdata_record, motionsAreFoundByStateHandleAndTheSelectorsLow16Bits) {
    bool whole = false;
    const weapon_sdata s = round_trip(rifle_record(), &whole);
    ASSERT_TRUE(whole);
    const str_shared fire("fire"), reload("reload"), idle("idle");
    struct motion_case {
        const char* what;
        const str_shared* state;
        uint32_t id;
        const char* motion; // null: none
        const char* track;
    };
    // The id is cut to 16 bits before it is compared: 0xFFFFFFFF becomes 0xFFFF, the entry for no
    // selector, and 0x10005 becomes 5. A selector without a match does not fall back to that
    // entry: 4 finds nothing.
    const motion_case cases[] = {
        {"no selector finds the first", &fire, 0xFFFFFFFFu, "shoot_any", "track_any"},
        {"the first of selector 3 has no motion", &fire, 3, nullptr, "track_empty_3"},
        {"only the low 16 bits count", &fire, 0x10005, "shoot_5", "track_5"},
        {"a selector without an anim", &fire, 4, nullptr, ""},
        {"another state", &reload, 0xFFFF, "reload_scoped", ""},
        {"a state without an entry", &idle, 0xFFFF, nullptr, ""},
    };
    for (const motion_case& c : cases) {
        const weapon_motion_anim* m = s.find_motion(*c.state, c.id);
        if (c.motion) {
            ASSERT_NE(m, nullptr) << c.what;
            EXPECT_STREQ(m->animation.base.c_str(), c.motion) << c.what;
        } else {
            EXPECT_EQ(m, nullptr) << c.what;
        }
        // The track does not depend on there being a motion: selector 3 has a null motion and
        // still answers track_empty_3.
        const str_shared& t = s.motion_track(*c.state, c.id);
        EXPECT_STREQ(t.empty() ? "" : t.c_str(), c.track) << c.what;
    }
    // Fire has four anims and reload has one, so of the two just fire counts as having variants.
    EXPECT_TRUE(s.has_motion_variants(fire));
    EXPECT_FALSE(s.has_motion_variants(reload));
    EXPECT_TRUE(s.has_default_anim_variants());
    // A name with the same text but another handle still finds the entry: names are interned.
    EXPECT_NE(s.find_motion(str_shared("fire"), 5), nullptr);
}

TEST(weapon_sdata_record, overlaysAndLeftHandTablesMatchTheirSelectorsBits) {
    const weapon_sdata s = rifle_record();
    struct id_case {
        uint32_t id;
        const char* hturn; // null: none
        bool left_hand;
    };
    // 0x10001 finds overlay set 1 by its low bits. The left-hand table is matched by the low byte:
    // 258 is 0x102, whose low byte is 2, so it finds the table of id 2 although no overlay set
    // answers to it.
    const id_case cases[] = {
        {0, "hturn", false}, {1, "hturn_1", false}, {0x10001, "hturn_1", false},
        {2, nullptr, true},  {258, nullptr, true},  {3, nullptr, false},
    };
    for (const id_case& c : cases) {
        const weapon_default_anim* d = s.default_anim(c.id);
        if (c.hturn) {
            ASSERT_NE(d, nullptr) << c.id;
            EXPECT_STREQ(d->hturn_name.c_str(), c.hturn) << c.id;
        } else {
            EXPECT_EQ(d, nullptr) << c.id;
        }
        EXPECT_EQ(s.left_hand_table(c.id) != nullptr, c.left_hand) << c.id;
    }
}

TEST(weapon_sdata_record, anOlderRecordOfNumbersAndSwitchesKeepsEveryOtherDefault) {
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
        str_shared name("yard_rifle");
        uint32_t ai = 4;
        io(*w, "weapon_sdata_key", name);
        io(*w, "snd_shoot_ai_type", ai);
        // Each number gets its own index as its value, so one read into the wrong slot shows up:
        // after_shot_increase must come back as 10, its place in number_keys.
        for (uint32_t i = 0; i < weapon_sdata::number_count; ++i) {
            float v = float(i);
            io(*w, weapon_sdata::number_keys[i], v);
        }
        bool f = false, t = true;
        io(*w, "need_doubletap_particles", t);
        io(*w, "need_offset", t);
        io(*w, "need_echo", f);
        io(*w, "can_long_idle", f);
        w->finish();
    }
    weapon_sdata s;
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    weapon_sdata::load(s, r);
    // The fields not written here must not count as an error; their members keep the defaults
    // checked below.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(s.snd_shoot_ai_type, 4u);
    EXPECT_EQ(s.numbers[weapon_sdata::after_shot_increase], 10.0f);
    EXPECT_TRUE(s.need_doubletap_particles);
    EXPECT_TRUE(s.need_offset);
    EXPECT_FALSE(s.can_long_idle);
    EXPECT_TRUE(s.motions.empty());
    EXPECT_TRUE(s.hud_visual.empty());
    // The pose is not an identity when none was read: [3][3] is 1 but [0][0] is 0.
    EXPECT_EQ(s.hud.m[3][3], 1.0f);
    EXPECT_EQ(s.hud.m[0][0], 0.0f) << "no pose read: the fixed one";
}

} // namespace
