// The scheme player's delays, priorities and masks, force modes, slot lifetimes and blocked mask,
// against a sound manager whose sounds last two seconds and a clock the test moves.
#include "game/level/events/gameplay_sound_schemes.h"

#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <string>
#include <vector>

#include "core/log/log.h"
#include "game/entity/entity_services.h"
#include "game/tests/test_entity.h"
#include "core/math/engine_random.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

#include "testing/log_recorder.h"

namespace {

// Forwards to the base manager's play and then sets the length on the sound that play created. The
// length can't be set earlier, as ref.sound is filled in by that call. Refused plays are not
// counted, so plays is the number of sounds really started.
struct two_second_sounds final : sound_test::open_library_sounds {
    int plays = 0;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        ref.sound->length_seconds = 2.0f;
        ++plays;
        return true;
    }
};

// Time moves only when a test writes now, so delays and slot lifetimes can be checked to the
// millisecond without waiting.
struct clocked_player final : gameplay_sound_schemes {
    uint32_t now = 10000;
    using gameplay_sound_schemes::gameplay_sound_schemes;
    uint32_t now_ms() const override { return now; }
};

// The player holds a pointer to sounds, so sounds must be declared first: members are built in
// order and destroyed in reverse, which makes the player go before the manager it uses.
struct schemes_test : testing::Test {
    two_second_sounds sounds;
    clocked_player player{&sounds};
    // The shared recorder: a listener of this file's own would hear, and race with, the other
    // tests' threads after these tests are done.
    test_support::log_recorder log;
    void SetUp() override {
        auto* set = new sound_scheme_set;
        set->name = "npc";
        struct def {
            const char* name;
            uint32_t priority, mask;
            float min_start, max_start;
            uint8_t force;
        };
        // Entries sharing a mask bit compete with each other, as "now", "breath" and "shout" do on
        // bit 0; a mask of 0 competes with nothing. The start times are in seconds, so "later"
        // waits between one and two.
        const def defs[] = {{"now", 5, 1, 0, 0, 0},   {"later", 5, 0, 1, 2, 0}, {"breath", 9, 1, 0, 0, 0},
                            {"shout", 2, 1, 0, 0, 0}, {"again", 5, 2, 0, 0, 1}, {"free", 5, 0, 0, 0, 1},
                            {"twice", 5, 0, 0, 0, 0}};
        for (const def& d : defs) {
            auto* e = new sound_scheme_entry;
            e->name = d.name;
            e->sound = (std::string("npc\\") + d.name).c_str();
            e->priority = d.priority;
            e->mask = d.mask;
            e->min_start_time = d.min_start;
            e->max_start_time = d.max_start;
            e->force_out = d.force;
            set->items.push_back(ref_ptr<sound_scheme_entry>(e));
        }
        sounds.add_scheme_set(set);
        // The set is chosen by name, so it has to be in the manager before this call.
        player.choose_set(str_shared("npc"));
        ASSERT_EQ(player.scheme_count(), 7u);
    }
    // The result says whether the entry is known, not whether a sound started: a play held off by
    // priority, force mode or the blocked mask still answers true. Tests that care ask
    // last_play_started or active_count.
    bool play(const char* name) { return player.play(str_shared(name), true, false, false, 0.5f); }
};

// Nothing active is no breath; a breath among the active sounds is, a call alone is not.
TEST_F(schemes_test, a_breath_plays_only_when_a_breath_is_among_the_active_sounds) {
    EXPECT_FALSE(player.breath_playing());
    auto* set = new sound_scheme_set;
    set->name = "breathing";
    for (const char* name : {"breath_2", "call"}) {
        auto* e = new sound_scheme_entry;
        e->name = name;
        e->sound = (std::string("npc\\") + name).c_str();
        e->priority = 5;
        // With no mask bit in common the breath can't push the call out, so both are active when
        // the breath is looked for.
        e->mask = 0;
        set->items.push_back(ref_ptr<sound_scheme_entry>(e));
    }
    sounds.add_scheme_set(set);
    player.choose_set(str_shared("breathing"));
    ASSERT_TRUE(play("call"));
    EXPECT_FALSE(player.breath_playing()) << "a call is no breath";
    ASSERT_TRUE(play("breath_2"));
    EXPECT_TRUE(player.breath_playing());
    player.stop_all();
    EXPECT_FALSE(player.breath_playing());
}

TEST_F(schemes_test, start_delays_come_from_the_entry) {
    EXPECT_TRUE(play("now"));
    ASSERT_EQ(player.active_count(), 1u);
    EXPECT_TRUE(player.active(0)->flags & sound_scheme_instance::started);
    EXPECT_EQ(sounds.plays, 1);
    EXPECT_FLOAT_EQ(player.active(0)->sound.sound->volume, 0.5f);
    EXPECT_EQ(player.active(0)->sound.params()->flags, 0x26u); // non-positional
    EXPECT_FALSE(play("missing"));
    EXPECT_FALSE(player.last_play_started());

    // The delay is random, so several seeds are tried. It covers 1000 to 1999 ms, with the full
    // two seconds left out.
    for (uint32_t seed : {1u, 77u, 12345u}) {
        engine_random_seed(seed);
        const uint32_t at = player.start(player.find_entry(str_shared("later")), true, false, false, 0, 1.0f);
        ASSERT_NE(at, 0u);
        EXPECT_GE(at, player.now + 1000) << seed;
        EXPECT_LE(at, player.now + 1999) << seed;
        // The entry has force 0 and would be held off while its earlier start is pending, so it is
        // stopped before the next seed.
        player.stop_scheme(player.find_entry(str_shared("later")), false, 0);
    }
    const uint32_t at = player.start(player.find_entry(str_shared("later")), true, false, false, 0, 1.0f);
    EXPECT_EQ(sounds.plays, 1);
    // One millisecond early nothing may sound; the play is started by the first frame whose clock
    // has reached the time that start returned.
    player.now = at - 1;
    player.frame();
    EXPECT_EQ(sounds.plays, 1);
    player.now = at;
    player.frame();
    EXPECT_EQ(sounds.plays, 2);
}

TEST_F(schemes_test, a_shared_mask_bit_and_a_smaller_priority_number_replace_the_old_play) {
    ASSERT_TRUE(play("breath"));
    // Holding a reference keeps the replaced sound alive, so its fade can be read after the slot
    // has gone to the new one.
    ref_ptr<sound_instance> old(player.active(0)->sound.sound.get());
    ASSERT_TRUE(play("shout")); // priority 2 beats 9 on mask bit 0
    ASSERT_EQ(player.active_count(), 1u);
    EXPECT_EQ(old->fade_out_seconds, 0.5f);
    EXPECT_STREQ(player.active(0)->scheme->name.c_str(), "shout");
    // The larger number is refused while the smaller plays.
    ASSERT_TRUE(play("breath"));
    EXPECT_EQ(player.active_count(), 1u);
    EXPECT_STREQ(player.active(0)->scheme->name.c_str(), "shout");
}

TEST_F(schemes_test, force_modes_decide_whether_a_playing_scheme_starts_again) {
    ASSERT_TRUE(play("twice")); // force 0: not while it plays
    EXPECT_TRUE(player.last_play_started());
    ASSERT_TRUE(play("twice"));
    EXPECT_FALSE(player.last_play_started()) << "the entry is known, the play held off";
    EXPECT_EQ(player.active_count(), 1u);
    player.stop_all();

    ASSERT_TRUE(play("again")); // force 1, mask 2: restarts, the old one fades
    // The reference also keeps the first sound's address in use, which makes the pointer
    // comparison below meaningful: a freed instance could hand its address to the next one.
    ref_ptr<sound_instance> first(player.active(0)->sound.sound.get());
    ASSERT_TRUE(play("again"));
    EXPECT_TRUE(player.last_play_started());
    EXPECT_EQ(player.active_count(), 1u);
    EXPECT_EQ(first->fade_out_seconds, 0.5f);
    EXPECT_NE(player.active(0)->sound.sound.get(), first.get());
    player.stop_all();

    ASSERT_TRUE(play("free")); // force 1, mask 0: side by side
    ASSERT_TRUE(play("free"));
    EXPECT_EQ(player.active_count(), 2u);
    EXPECT_EQ(player.playing_count(), 2);
}

// The slot outlives the sound by 150 ms: 2000 + 150 = 2150. The comparison is strict, so at 2150
// the slot is still held and at 2151 the next frame frees it.
TEST_F(schemes_test, a_two_second_sound_frees_its_slot_after_two_point_one_five_seconds) {
    const uint32_t start = player.now;
    ASSERT_TRUE(play("now"));
    player.now = start + 2150;
    player.frame();
    EXPECT_EQ(player.active_count(), 1u);
    player.now = start + 2151;
    player.frame();
    EXPECT_EQ(player.active_count(), 0u);
}

TEST_F(schemes_test, a_full_blocked_mask_stops_masked_schemes_only) {
    ASSERT_TRUE(play("now"));
    ASSERT_TRUE(play("free"));
    // Setting the mask stops the matching schemes at once, with no frame in between. "free" has
    // mask 0, shares no bit even with a full mask, and plays on.
    player.set_blocked_mask(~0u);
    ASSERT_EQ(player.active_count(), 1u);
    EXPECT_STREQ(player.active(0)->scheme->name.c_str(), "free");
    ASSERT_TRUE(play("shout"));
    EXPECT_EQ(player.active_count(), 1u) << "refused while blocked";
    player.set_blocked_mask(0);
    ASSERT_TRUE(play("shout"));
    EXPECT_EQ(player.active_count(), 2u);
}

TEST_F(schemes_test, an_unknown_set_is_logged_and_keeps_the_entries) {
    player.choose_set(str_shared("nobody"));
    const std::vector<std::string> lines = log.lines();
    // The whole line is compared and must occur exactly once. The entries chosen before stay
    // usable after a failed choice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "~[GP] Can't find sound scheme: nobody"), 1);
    EXPECT_EQ(player.scheme_count(), 7u);
}

TEST_F(schemes_test, slots_are_reused_after_warm_up) {
    // "free" may run side by side with itself, so each round holds 20 slots at once. Three rounds
    // make 60 plays; were the stopped slots not taken up again, the page count would grow with
    // each round.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(play("free"));
        player.stop_all();
    }
    EXPECT_EQ(player.page_count(), 2u); // 20 slots at once: two pages, never more
}

// Gives the name and owner flag that a play should copy from its owner into the sound's
// parameters.
struct voiced_entity final : test_entity {
    str_shared sound_name() const override { return str_shared("npc_model"); }
    uint8_t sound_owner_flag() const override { return 1; }
};

TEST_F(schemes_test, an_owned_play_sounds_at_its_owner_under_its_name_and_the_ai_hears_it) {
    voiced_entity npc;
    // Row 3 of the world matrix is the translation, so the owner stands at x = 3, z = -4.
    npc.world.m[3][0] = 3.0f;
    npc.world.m[3][2] = -4.0f;
    player.set_owner(npc.get_self_ref());
    // The entry's type comes out as the anchor's value() below. Changing it here touches no other
    // test, since the fixture builds fresh entries each time.
    player.find_entry(str_shared("now"))->game_type = 6;
    const vec3f hearing{0.0f, 1.0f, 0.0f};
    // The first flag is false here, unlike in the fixture's helper, which makes the play
    // positional. The hearing vector ends up as the anchor's second point.
    ASSERT_TRUE(player.play(str_shared("now"), false, false, false, 1.0f, &hearing));
    ASSERT_EQ(player.active_count(), 1u);
    sound_scheme_instance& s = *player.active(0);
    ASSERT_TRUE(s.sound.sound);
    const sound_params& p = s.sound.sound->params;
    EXPECT_TRUE(p.flags & sound_params::flag_position);
    EXPECT_FLOAT_EQ(p.position.x, 3.0f);
    EXPECT_FLOAT_EQ(p.position.z, -4.0f);
    EXPECT_STREQ(p.name.c_str(), "npc_model");
    EXPECT_EQ(p.owner_flag, 1u);
    const sound_anchor* a = static_cast<const sound_anchor*>(s.sound.sound->placement.get());
    ASSERT_NE(a, nullptr) << "what the AI hears";
    EXPECT_EQ(a->entity.get<uobject>(), &npc);
    EXPECT_EQ(a->value(), 6u);
    EXPECT_EQ(a->time_out(), 5000u);
    ASSERT_TRUE(a->has_second());
    EXPECT_FLOAT_EQ(a->second.y, 1.0f);
    EXPECT_FLOAT_EQ(a->position.x, 3.0f);

    // The sound follows its owner.
    npc.world.m[3][0] = 8.0f;
    // Moving the owner alone changes nothing; the sound's position is brought up to date by the
    // frame.
    player.frame();
    EXPECT_FLOAT_EQ(s.sound.sound->position.x, 8.0f);

    // Without an owner: no name, no flag, no hearing, and no position to follow.
    player.stop_all();
    // The owner is cleared after the old play has been stopped, so the next play starts with none
    // and can't take its name, flag or position from the entity.
    player.set_owner(weak_ref());
    ASSERT_TRUE(player.play(str_shared("now"), false, false, false, 1.0f, &hearing));
    sound_scheme_instance& alone = *player.active(0);
    ASSERT_TRUE(alone.sound.sound);
    EXPECT_STREQ(alone.sound.sound->params.name.c_str(), "");
    EXPECT_EQ(alone.sound.sound->params.owner_flag, 0u);
    // A hearing vector is passed this time as well, but without an owner no anchor is made for it.
    EXPECT_EQ(alone.sound.sound->placement.get(), nullptr);
    EXPECT_FLOAT_EQ(alone.sound.sound->params.position.x, 0.0f) << "the world origin";
    player.stop_all();
}

} // namespace
