// The machete: the combo's blows by how often fire is pressed, the alternative blow on aim, the
// quick knife's lunge with its second strike after a miss and its two ends, and its class keys
// with the ammunition classes by name or by key.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/crc/crc32.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/items/item_params.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/tests/weapons/camera_track_scene.h"
#include "game/session/cgame.h"
#include "game/session/game_records.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "vs/blocks/weapon_state_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using states = std::vector<std::pair<uint8_t, uint8_t>>;

// A machete held by the level's player (or an NPC), without a first-person model: each blow's
// strike and end come as soon as the blow starts. The listener hears each change after the new
// state's entry action, so a chain of blows that end inside their entries is heard from its last
// change back to its first.
struct machete_scene : weapon_state_listener {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    macheta_section desc;
    shooter_params params;
    ref_ptr<uobject> blade{create_entity(make_clsid("WEAPON_MACHETA"))};
    ref_ptr<uobject> holder;
    macheta* m = blade ? uobject_cast<macheta>(blade.get()) : nullptr;
    states seen;

    explicit machete_scene(bool player = true)
        : holder(create_entity(make_clsid(player ? "PLAYER" : "NPC"))) {
        g_level = level;
        if (player && holder) level->set_player(holder.get());
        desc.event_hit_melee = str_shared("hit_melee");
        desc.event_hit_alt = str_shared("hit_alt");
        desc.event_hit_fast = str_shared("hit_fast");
        desc.event_fast_start = str_shared("fast_start");
        for (ammo_params& b : desc.blocks) {
            b.buck_shot = 1;
            b.k_power = 1.0f;
        }
        if (!m || !holder) return;
        m->own_params = &desc;
        m->shoot.params = &params;
        weak_ref to;
        to.set_object(holder.get());
        blade->set_parent(to, 0);
        m->fsm.item_fsm::switch_state(0, 1);
        m->fsm.set_target_state(0);
        m->state_listeners.push_back(this);
    }
    ~machete_scene() {
        if (m) m->state_listeners.clear();
        if (blade) blade->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        blade = nullptr;
        holder = nullptr;
        g_level = saved_level;
        delete level;
    }
    void on_weapon_state(uint8_t from, uint8_t to) override { seen.push_back({from, to}); }
    bool ready() const { return m && holder; }
    uint32_t strikes() const { return level->bullets.fired_count(); }
    void press(uint32_t action) {
        m->fsm.on_input(action, 1, 0);
        m->fsm.on_input(action, 0, 0);
    }
};

} // namespace

// One press: the first blow and its own end. A blow under way takes up to two more presses, each
// queuing the next blow; a fourth changes nothing. Every blow strikes once with the knife's block.
TEST_F(factory_fixture, theComboRunsOneBlowPerPressUpToThreeThenRests) {
    {
        machete_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.press(29);
        sc.m->fsm.update_transitions();
        EXPECT_EQ(sc.seen, (states{{68, 0}, {67, 68}, {0, 67}}));
        EXPECT_EQ(sc.strikes(), 2u);
    }
    const struct {
        uint32_t presses;
        states after;
    } cases[] = {
        {1, {{70, 0}, {69, 70}, {67, 69}}},
        {2, {{71, 0}, {69, 71}, {67, 69}}},
        {3, {{71, 0}, {69, 71}, {67, 69}}},
    };
    for (const auto& c : cases) {
        machete_scene sc;
        ASSERT_TRUE(sc.ready());
        // The first blow under way.
        sc.m->fsm.item_fsm::switch_state(67, 1);
        sc.m->fsm.set_target_state(67);
        for (uint32_t i = 0; i < c.presses; ++i)
            sc.press(29);
        sc.m->on_motion_end(67);
        EXPECT_EQ(sc.seen, c.after) << c.presses << " presses during the first blow";
        EXPECT_EQ(sc.m->fsm.state, 0) << c.presses;
    }
}

// Aim at rest is the alternative blow (3, one strike of the melee block) and back to rest; during
// a blow it is ignored, and so are fire and aim while the holder wants the machete lowered.
TEST_F(factory_fixture, aimAtRestIsTheAlternativeBlowAndIsIgnoredDuringACombo) {
    machete_scene sc;
    ASSERT_TRUE(sc.ready());
    sc.press(30);
    sc.m->fsm.update_transitions();
    EXPECT_EQ(sc.seen, (states{{3, 0}, {0, 3}}));
    EXPECT_EQ(sc.strikes(), 1u);
    sc.m->fsm.item_fsm::switch_state(69, 1);
    sc.m->fsm.set_target_state(69);
    sc.press(30);
    EXPECT_EQ(sc.m->fsm.target(), 69) << "aim during a blow";
    // An end with a target the combo does not know leaves the state and says so.
    sc.m->fsm.set_target_state(5);
    sc.seen.clear();
    sc.m->on_motion_end(69);
    EXPECT_TRUE(sc.seen.empty());
    EXPECT_TRUE(log.contains("STATE = 69   TARGET_STATE = 5"));
}

// The combo's first blow may record a reaction time in its NPC holder's brain: on seven draws of
// the shared random step in ten, 300 ms from now (every bit set where that would overflow); the blows
// that follow it draw nothing more. A brainless holder is left alone.
TEST_F(factory_fixture, theFirstBlowOfAComboMayRecordAReactionTimeForItsHolder) {
    const uint32_t saved_clock = g_engine.timer.game_ms;
    const struct {
        uint32_t seed, now;
    } cases[] = {
        // Draws of 0.001, 0.70 (22936 of 32767), just over it (22937), 0.88; the first again late.
        {1u, 5000u}, {0x78e8f641u, 5000u}, {0xaa3df641u, 5000u}, {0xb0000000u, 5000u}, {1u, 0xFFFFFF00u},
    };
    uint32_t held_cases = 0, free_cases = 0;
    for (const auto& c : cases) {
        machete_scene sc(false);
        ASSERT_TRUE(sc.ready());
        base_npc* npc = uobject_cast<base_npc>(sc.holder.get());
        ASSERT_NE(npc, nullptr);
        npc->make_brain<ai_brain_unit>(false);
        ASSERT_NE(npc->brain, nullptr);
        g_engine.timer.game_ms = c.now;
        uint32_t state = c.seed;
        const bool held = float(engine_random_step(state)) / 32767.0f < 0.7f;
        (held ? held_cases : free_cases) += 1;
        const uint32_t until = c.now > 0xFFFFFFFFu - 300u ? 0xFFFFFFFFu : c.now + 300u;
        engine_random_seed(c.seed);
        sc.m->fsm.switch_state(67, 1);
        EXPECT_EQ(npc->brain->reaction_time, held ? until : 0u) << "seed " << c.seed << " at " << c.now;
        npc->brain->reaction_time = 0;
        sc.m->fsm.switch_state(69, 1);
        sc.m->fsm.switch_state(71, 1);
        EXPECT_EQ(npc->brain->reaction_time, 0u) << "the later blows, seed " << c.seed;
    }
    // The seeds give both outcomes.
    EXPECT_GT(held_cases, 0u);
    EXPECT_GT(free_cases, 0u);
    {
        machete_scene sc(false);
        ASSERT_TRUE(sc.ready());
        base_npc* npc = uobject_cast<base_npc>(sc.holder.get());
        ASSERT_NE(npc, nullptr);
        npc->delete_brain();
        sc.m->fsm.switch_state(67, 1);
        EXPECT_EQ(sc.strikes(), 1u);
    }
    g_engine.timer.game_ms = saved_clock;
}

// The quick knife's lunge strikes with the fast block; a hit ends it with 73, a miss strikes once
// more and a second miss ends it with 74; both end hidden. Hit and miss notices outside the lunge
// change nothing, and another holder's lunge only sounds.
TEST_F(factory_fixture, theLungeStrikesAgainAfterAMissAndEndsHiddenEitherWay) {
    const struct {
        const char* what;
        uint32_t misses;
        bool hit;
        uint8_t end;
        uint32_t strikes;
    } cases[] = {
        {"a hit at once", 0, true, 73, 1},
        {"a miss, then a hit", 1, true, 73, 2},
        {"two misses", 2, false, 74, 2},
    };
    for (const auto& c : cases) {
        machete_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.m->hands_use();
        EXPECT_EQ(sc.m->fsm.state, 72) << c.what;
        EXPECT_EQ(sc.m->lunge_strikes, 1u) << c.what;
        // The hands wait for the lunge's end before they take their weapon back up.
        EXPECT_EQ(sc.m->hands_report_due, 0xFFFFFFFFu) << c.what;
        // The bullet manager's notices come as a queued retry; here it runs at once.
        for (uint32_t i = 0; i < c.misses; ++i)
            sc.m->on_missed();
        if (c.hit) sc.m->on_my_bullet_hit(weak_ref(), vec3f{0.0f, 0.0f, 0.0f});
        EXPECT_EQ(sc.strikes(), c.strikes) << c.what;
        ASSERT_GE(sc.seen.size(), 3u) << c.what;
        EXPECT_EQ(sc.seen.front(), std::make_pair(uint8_t(0), uint8_t(72))) << c.what;
        EXPECT_EQ(sc.seen[sc.seen.size() - 2], std::make_pair(c.end, uint8_t(14))) << c.what;
        EXPECT_EQ(sc.seen.back(), std::make_pair(uint8_t(72), c.end)) << c.what;
        EXPECT_EQ(sc.m->lunge_strikes, 0u) << c.what;
        EXPECT_EQ(sc.m->hands_report_due, g_engine.timer.game_ms) << c.what;
    }
    {
        machete_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.m->on_my_bullet_hit(weak_ref(), vec3f{0.0f, 0.0f, 0.0f});
        sc.m->on_missed();
        EXPECT_TRUE(sc.seen.empty()) << "notices outside the lunge";
        EXPECT_EQ(sc.strikes(), 0u);
    }
    {
        machete_scene sc(false);
        ASSERT_TRUE(sc.ready());
        sc.m->hands_use();
        EXPECT_TRUE(sc.seen.empty()) << "an NPC's lunge";
        EXPECT_EQ(sc.strikes(), 0u);
    }
}

namespace {

// The machete's keys by hand, the ammunition classes by name (older records) or by key.
std::vector<uint8_t> machete_record(bool by_name) {
    return test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
        w.write_stringz(0, "event_hit_melee", "hit_melee");
        w.write_stringz(0, "event_hit_alt", "hit_alt");
        w.write_stringz(0, "event_hit_fast", "hit_fast");
        w.write_stringz(0, "event_fast_start", "fast_start");
        w.write_u32(0, "snd_knife_ai_type", 7);
        w.write_u32(0, "snd_melee_ai_type", 8);
        w.write_tagged_string(0, "snd_attack_knife", archive_string_kind::sound, "knife");
        w.write_tagged_string(0, "snd_attack_melee", archive_string_kind::sound, "melee");
        for (const char* k : macheta_section::motion_keys)
            w.write_stringz(0, k, k);
        for (const char* k : macheta_section::track_keys)
            w.write_tagged_string(0, k, archive_string_kind::camera_track, "");
        const char* names[] = {"knife_rounds", "", "fast_rounds"};
        for (uint32_t i = 0; i < macheta_section::block_count; ++i) {
            if (by_name)
                w.write_stringz(0, macheta_section::block_keys[i], names[i]);
            else
                w.write_u32(0, macheta_section::block_keys[i],
                            i == 1 ? 0xFFFFFFFFu : crc32(names[i], std::strlen(names[i])));
            w.write_section(0, macheta_section::block_keys[i]);
            ammo_params block;
            block.k_speed = 300.0f;
            block.save(w, g_game_mtl_library);
        }
    });
}

} // namespace

// Before the key version the classes are named (an empty name is none); from it they are keys.
// Every block flies at once whatever its record says; the record reads to its end either way and
// writes back the same.
TEST(macheta_desc, theAmmunitionClassesByNameOrByKeyAndTheBlocksFlyAtOnce) {
    for (const bool by_name : {true, false}) {
        const std::vector<uint8_t> bytes = machete_record(by_name);
        macheta_section s;
        param_reader r(test_support::archive_reader(bytes), "machete");
        macheta_section::load(s, r, by_name ? 26 : 27);
        EXPECT_TRUE(r.ok()) << by_name << " stopped at " << (r.stopped_at() ?: "");
        EXPECT_EQ(s.ammo_keys[0], crc32("knife_rounds", 12));
        EXPECT_EQ(s.ammo_keys[1], 0xFFFFFFFFu);
        EXPECT_EQ(s.snd_melee_ai_type, 8u);
        EXPECT_EQ(s.motions[macheta_section::m_attack_hand], str_shared("anim_attack_hand"));
        for (const ammo_params& b : s.blocks)
            EXPECT_FLOAT_EQ(b.k_speed, 1000000.0f);
        if (by_name) continue;
        const std::vector<uint8_t> again = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& w) { macheta_section::save(s, w); });
        macheta_section back;
        param_reader r2(test_support::archive_reader(again), "machete");
        macheta_section::load(back, r2, 27);
        EXPECT_TRUE(r2.ok());
        EXPECT_EQ(back.ammo_keys[2], s.ammo_keys[2]);
        EXPECT_EQ(back.event_fast_start, s.event_fast_start);
    }
}

namespace {

// A first-person model's sequences known by name only: the alternative blow and its two variants.
class blow_sequences : public skeleton_sequence {
  public:
    blow_sequences() : skeleton_sequence(nullptr, nullptr) {}
    uint32_t find_sequence(const str_shared& name) const override {
        for (uint32_t i = 0; i < 3; ++i)
            if (name == names[i]) return i;
        return none;
    }
    seq_blend* play(uint32_t, uint32_t, const delegate&, float, bool, float) override { return nullptr; }
    seq_blend* start_channel(uint32_t, uint32_t, const delegate&, float, float) override { return nullptr; }
    const str_shared names[3] = {str_shared("blow"), str_shared("blow0"), str_shared("blow1")};
};

} // namespace

// The alternative blow on a model of the blow and two variants plays the variant the machete's
// random step picks, and the camera track of that variant's place starts with it.
TEST_F(factory_fixture, theAlternativeBlowStartsTheTrackOfTheVariantThatPlays) {
    machete_scene sc;
    ASSERT_TRUE(sc.ready());
    const char* const track_names[3] = {"blow_track_a", "blow_track_b", "blow_track_c"};
    game_test::camera_track_scene scene({track_names[0], track_names[1], track_names[2]}, 10.0f);
    ASSERT_TRUE(scene.filled);
    camera_manager& cams = scene.cams;
    sc.desc.motions[macheta_section::m_attack_hand] = str_shared("blow");
    for (uint32_t i = 0; i < 3; ++i)
        sc.desc.tracks[macheta_section::hand_track(i)] = str_shared(track_names[i]);
    blow_sequences model;
    chud_item* hud = game_new<chud_item>(16, nullptr);
    hud->owner_link = sc.m->get_self_ref();
    hud->sequence = &model;
    sc.m->anim.visual.assign(hud);
    bool seen[3] = {false, false, false};
    for (uint32_t seed = 0; seed < 12; ++seed) {
        cams.stop_all();
        sc.m->anim.rng = seed;
        sc.m->own_state_entry(3);
        const str_shared played = sc.m->anim.motion;
        uint32_t variant = 3;
        for (uint32_t i = 0; i < 3; ++i)
            if (played == model.names[i]) variant = i;
        ASSERT_LT(variant, 3u) << "seed " << seed << " played " << (played.c_str() ? played.c_str() : "");
        seen[variant] = true;
        ASSERT_EQ(cams.playing_count(), 1u) << "seed " << seed;
        EXPECT_EQ(cams.playing(0)->name, str_shared(track_names[variant])) << "seed " << seed;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "every variant played at some seed";
    hud->sequence = nullptr;
    sc.m->anim.visual.reset();
}
