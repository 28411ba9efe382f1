// The rifles of two kinds of rounds: the keys that ask for the other kind, the reload that hands
// the loaded rounds back and completes the change, what each kind fires with, the put-away that
// drops a waiting change, the saved kind, and the class keys read and written back.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/items/item_classes.h"
#include "game/items/item_params.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/tests/level/recording_hud.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "vs/blocks/player_notice_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;
using ga = golden_ammo_state;

uint32_t rounds_key(const char* name) {
    return crc32(name, std::strlen(name));
}

// A rifle of 30 + 1 in the level player's hands with a box of normal and a box of golden rounds;
// without a first-person model a reload completes at once. Normal rounds hit with 2 x 1, golden
// ones with 2 x 3.
struct rifle_scene {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved_level = g_level;
    weapon_5_45_section desc;
    shooter_params params;
    entity_box gun;
    entity_box holder{create_entity(make_clsid("PLAYER"))};
    entity_box normal_box{create_entity(make_clsid("AMMO"), rounds_key("ammo_normal"))};
    entity_box golden_box{create_entity(make_clsid("AMMO"), rounds_key("ammo_golden"))};
    weapon_5_45* w = nullptr;
    ammo* normal = normal_box ? uobject_cast<ammo>(normal_box.get()) : nullptr;
    ammo* golden = golden_box ? uobject_cast<ammo>(golden_box.get()) : nullptr;

    explicit rifle_scene(const char* cls = "WEAPON_AK_74") : gun(create_entity(make_clsid(cls))) {
        w = gun ? uobject_cast<weapon_5_45>(gun.get()) : nullptr;
        g_level = level;
        level->set_player(holder.get());
        desc.mag_size = 30;
        desc.max_bullets_in_burrel = 1;
        desc.golden_flame_particles = str_shared("golden_flame");
        desc.golden_smoke_particles = str_shared("golden_smoke");
        params.shooting.fire_interval = 0.1f;
        params.shooting.bullet.values[0] = 2.0f;
        if (!ready()) return;
        w->magazined_desc = &desc;
        w->golden_desc = &desc;
        w->shoot.params = &params;
        for (ammo_params* a : {&w->loaded_ammo, &w->golden_bullet}) {
            a->buck_shot = 1;
            a->k_disp = 1.0f;
        }
        w->loaded_ammo.k_power = 1.0f;
        w->loaded_ammo.ammo_key = normal->params->key;
        w->golden_bullet.k_power = 3.0f;
        w->golden_bullet.ammo_key = golden->params->key;
        weak_ref to;
        to.set_object(holder.get());
        gun->set_parent(to, 0);
        normal_box->set_parent(to, 0);
        golden_box->set_parent(to, 0);
        w->set_loaded(21, true);
        w->fsm.item_fsm::switch_state(0, 1);
    }
    ~rifle_scene() {
        for (entity_box* e : {&gun, &normal_box, &golden_box})
            if (*e) (*e)->set_parent(weak_ref(), 0);
        level->set_player(nullptr);
        gun = normal_box = golden_box = holder = nullptr;
        g_level = saved_level;
        delete level;
    }
    bool ready() const { return w && normal && golden && holder && normal->params && golden->params; }
    void press(uint32_t action, bool down = true) {
        w->fsm.on_input(action, down ? 1u : 0u, 0);
        w->fsm.update_transitions();
    }
    // The power the next shot hits with.
    float shot_power() {
        const uint32_t before = level->bullets.fired_count();
        w->fire(vec3f{0.0f, 1.0f, 0.0f}, vec3f{0.0f, 0.0f, 1.0f}, vec3f{1.0f, 0.0f, 0.0f}, 0);
        return level->bullets.fired_count() > before ? level->bullets.fired(before).values[0] : -1.0f;
    }
};

} // namespace

// A key asks for the other kind only when it is not loaded already, no change waits and its
// rounds are in stock; the reload it starts hands the 21 loaded rounds back to their box and fills
// the magazine from the other kind's.
TEST_F(factory_fixture, theAmmunitionKeysChangeTheKindThroughAReloadOnlyWithRoundsOfTheOtherKind) {
    const struct {
        const char* what;
        const char* cls;
        uint32_t action;
        uint8_t kind;
        uint32_t normal_stock, golden_stock;
        uint8_t kind_after;
        uint32_t normal_after, golden_after;
    } cases[] = {
        {"toggle to golden", "WEAPON_AK_74", 32, ga::ga_normal, 90, 30, ga::ga_golden, 111, 0},
        {"toggle without golden rounds", "WEAPON_AK_74", 32, ga::ga_normal, 90, 0, ga::ga_normal, 90, 0},
        {"toggle to normal", "WEAPON_AK_74", 32, ga::ga_golden, 90, 30, ga::ga_normal, 60, 51},
        {"toggle without normal rounds", "WEAPON_AK_74", 32, ga::ga_golden, 0, 30, ga::ga_golden, 0, 30},
        {"golden_ammo", "WEAPON_AK_74", 73, ga::ga_normal, 90, 40, ga::ga_golden, 111, 10},
        {"golden_ammo with golden loaded", "WEAPON_AK_74", 73, ga::ga_golden, 90, 30, ga::ga_golden, 90, 30},
        {"normal_ammo", "WEAPON_AK_74", 74, ga::ga_golden, 90, 30, ga::ga_normal, 60, 51},
        {"normal_ammo with normal loaded", "WEAPON_AK_74", 74, ga::ga_normal, 90, 30, ga::ga_normal, 90, 30},
        {"the overheating rifle", "WEAPON_UBLUDOK", 73, ga::ga_normal, 90, 30, ga::ga_golden, 111, 0},
        {"the bolt-lock rifle takes none", "WEAPON_VENTIL", 73, ga::ga_normal, 90, 30, ga::ga_normal, 90, 30},
        {"its toggle neither", "WEAPON_VENTIL", 32, ga::ga_normal, 90, 30, ga::ga_normal, 90, 30},
    };
    for (const auto& c : cases) {
        rifle_scene sc(c.cls);
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.normal->set_count(c.normal_stock);
        sc.golden->set_count(c.golden_stock);
        if (c.kind == ga::ga_golden) sc.w->set_golden_loaded(true);
        sc.press(c.action);
        EXPECT_EQ(sc.w->golden.golden_ammo, c.kind_after) << c.what;
        EXPECT_EQ(sc.normal->get_count(), c.normal_after) << c.what;
        EXPECT_EQ(sc.golden->get_count(), c.golden_after) << c.what;
        const bool changed = c.kind_after != c.kind;
        EXPECT_EQ(sc.w->get_loaded(true), changed ? 30u : 21u)
            << c.what << ": a full magazine of the new kind";
        EXPECT_EQ(sc.w->fsm.state, 0) << c.what << ": back at rest";
    }
}

// A change already waiting is not asked for again, and the releases of the three keys reach
// nothing: the kind and the rounds stay.
TEST_F(factory_fixture, aWaitingChangeAndTheKeysReleasesLeaveTheRifleAsItIs) {
    const struct {
        uint32_t action;
        bool down;
        uint8_t kind;
    } cases[] = {{32, true, ga::ga_to_golden}, {32, true, ga::ga_to_normal}, {73, true, ga::ga_to_normal},
                 {74, true, ga::ga_to_golden}, {32, false, ga::ga_normal},   {73, false, ga::ga_normal},
                 {74, false, ga::ga_golden}};
    for (const auto& c : cases) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.normal->set_count(90);
        sc.golden->set_count(30);
        sc.w->golden.golden_ammo = c.kind;
        sc.press(c.action, c.down);
        EXPECT_EQ(sc.w->golden.golden_ammo, c.kind) << c.action << " " << c.down << " " << int(c.kind);
        EXPECT_EQ(sc.w->get_loaded(true), 21u) << c.action;
        EXPECT_EQ(sc.normal->get_count() + sc.golden->get_count(), 120u) << c.action;
    }
}

// Golden cartridges fly with the golden ballistics from the moment they are loaded; they sound,
// burn and smoke as golden shots only once no change back to normal waits.
TEST_F(factory_fixture, eachKindFiresItsOwnBallisticsAndOnlyACompletedGoldenLoadSoundsGolden) {
    const struct {
        uint8_t kind;
        float power;
        uint32_t sound;
        const char* flame;
    } cases[] = {{ga::ga_normal, 2.0f, 1, ""},
                 {ga::ga_to_golden, 2.0f, 1, ""},
                 {ga::ga_to_normal, 6.0f, 1, ""},
                 {ga::ga_golden, 6.0f, 2, "golden_flame"}};
    for (const auto& c : cases) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        // Through the golden load, so the loaded ballistics trade places as a reload makes them.
        if (c.kind >= ga::ga_to_normal) sc.w->set_golden_loaded(true);
        sc.w->set_kind(c.kind, "test");
        EXPECT_FLOAT_EQ(sc.shot_power(), c.power) << int(c.kind);
        EXPECT_EQ(sc.w->shot_action(), c.sound) << int(c.kind);
        EXPECT_STREQ(sc.w->shoot.flame_override.empty() ? "" : sc.w->shoot.flame_override.c_str(), c.flame)
            << int(c.kind);
        EXPECT_EQ(sc.w->shoot.smoke_override.empty(), c.kind != ga::ga_golden) << int(c.kind);
        EXPECT_EQ(sc.w->is_golden_loaded(), c.kind >= ga::ga_to_normal) << int(c.kind);
    }
}

// Golden rounds run out with normal ones in stock: the reload key goes back to normal by itself,
// and an empty pull does not click (there is something to reload from). Put away while a change
// waits, the rifle keeps the kind its magazine holds.
TEST_F(factory_fixture, spentGoldenRoundsReloadNormalAndAPutAwayDropsAWaitingChange) {
    for (const uint32_t normal_stock : {90u, 0u}) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.desc.action_sounds[7].name = str_shared("click");
        sc.normal->set_count(normal_stock);
        sc.golden->set_count(0);
        sc.w->set_golden_loaded(true);
        sc.w->set_loaded(0, true);
        sc.w->on_out_of_ammo();
        EXPECT_EQ(sc.w->action_sounds[7].name.empty(), normal_stock != 0) << normal_stock;
        EXPECT_EQ(sc.w->golden.golden_ammo, normal_stock ? ga::ga_to_normal : ga::ga_golden) << normal_stock;
    }
    {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.normal->set_count(90);
        sc.golden->set_count(0);
        sc.w->set_golden_loaded(true);
        sc.w->set_loaded(0, true);
        sc.press(31, true);
        sc.press(31, false);
        EXPECT_EQ(sc.w->golden.golden_ammo, ga::ga_normal);
        EXPECT_EQ(sc.w->get_loaded(true), 30u);
        EXPECT_EQ(sc.normal->get_count(), 60u);
        EXPECT_FLOAT_EQ(sc.shot_power(), 2.0f);
    }
    for (const auto& [waiting, kept] :
         {std::pair{ga::ga_to_golden, ga::ga_normal}, std::pair{ga::ga_to_normal, ga::ga_golden}}) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        if (kept == ga::ga_golden) sc.w->set_golden_loaded(true);
        sc.w->set_kind(waiting, "test");
        sc.w->hands_leave();
        EXPECT_EQ(sc.w->golden.golden_ammo, kept) << int(waiting);
        EXPECT_EQ(sc.w->is_golden_loaded(), kept == ga::ga_golden) << int(waiting);
    }
}

// The kind travels with the saved state; a kind none of the four loads as normal rounds.
TEST_F(factory_fixture, theSavedKindOfRoundsComesBackAndAnUnknownOneLoadsNormal) {
    for (const auto& [saved, loaded] : {std::pair<uint8_t, uint8_t>{ga::ga_golden, ga::ga_golden},
                                        {ga::ga_to_normal, ga::ga_to_normal},
                                        {ga::ga_normal, ga::ga_normal},
                                        {7, ga::ga_normal}}) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.w->golden.golden_ammo = saved;
        sc.w->golden.is_noob_special_reload = true;
        const std::vector<uint8_t> st = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& a) { sc.w->save_state(a); });
        rifle_scene back;
        ASSERT_TRUE(back.ready());
        const test_support::log_recorder log;
        ref_ptr<archive_stream> r = test_support::archive_reader(st);
        ASSERT_TRUE(r);
        ASSERT_TRUE(back.w->load_state(*r, 1)) << int(saved);
        EXPECT_EQ(back.w->golden.golden_ammo, loaded) << int(saved);
        EXPECT_TRUE(back.w->golden.is_noob_special_reload) << int(saved);
        EXPECT_FLOAT_EQ(back.shot_power(), loaded >= ga::ga_to_normal ? 6.0f : 2.0f) << int(saved);
        EXPECT_EQ(log.contains("is none of the four"), saved == 7) << int(saved);
    }
}

// The class's golden keys come back as written, in both archive forms: the golden class and
// ballistics, the effects and the four textures; a record cut inside them keeps what came before.
TEST_F(factory_fixture, theGoldenKeysOfTheClassReadBackAsWritten) {
    weapon_5_45_section s;
    s.mag_size = 30;
    s.gold_ammo_key = rounds_key("ammo_golden");
    s.gold_bullet.k_power = 0.9f;
    s.golden_flame_particles = str_shared("weapons\\gold_flame");
    s.golden_smoke_particles = str_shared("weapons\\gold_smoke");
    s.noob_shells_reload = str_shared("shells");
    s.golden_bullet_tex = str_shared("patron_gold");
    s.normal_bullet_bump_tex = str_shared("patron_bump");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& a) { weapon_5_45_section::save(s, a); });
        weapon_5_45_section back;
        param_reader r(test_support::archive_reader(bytes), "rifle");
        weapon_5_45_section::load(back, r, weapon_magazined_section::ammo_key_version);
        EXPECT_TRUE(r.ok()) << int(flags) << " stopped at " << (r.stopped_at() ?: "");
        EXPECT_EQ(back.mag_size, 30u);
        EXPECT_EQ(back.gold_ammo_key, s.gold_ammo_key);
        EXPECT_EQ(back.gold_bullet.ammo_key, s.gold_ammo_key) << "the block carries its class";
        EXPECT_FLOAT_EQ(back.gold_bullet.k_power, 0.9f);
        EXPECT_EQ(back.golden_flame_particles, s.golden_flame_particles);
        EXPECT_EQ(back.golden_smoke_particles, s.golden_smoke_particles);
        EXPECT_EQ(back.noob_shells_reload, s.noob_shells_reload);
        EXPECT_EQ(back.golden_bullet_tex, s.golden_bullet_tex);
        EXPECT_EQ(back.normal_bullet_bump_tex, s.normal_bullet_bump_tex);
        EXPECT_TRUE(back.golden_bullet_bump_tex.empty());
    }
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { weapon_5_45_section::save(s, a); });
    // Cut inside the last key, the normal cartridges' bump texture.
    bytes.resize(bytes.size() - 4);
    const test_support::log_recorder log;
    weapon_5_45_section back;
    param_reader r(test_support::archive_reader(bytes), "rifle");
    weapon_5_45_section::load(back, r, weapon_magazined_section::ammo_key_version);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(back.golden_bullet_tex, s.golden_bullet_tex) << "read before the cut";
    EXPECT_TRUE(back.normal_bullet_bump_tex.empty());
}

// Handing the loaded rounds back empties the magazine and chamber into their own box: golden ones
// sound as money, normal ones as the plain unload.
TEST_F(factory_fixture, handingGoldenRoundsBackSoundsAsMoneyAndEmptiesTheMagazine) {
    const struct {
        uint8_t kind;
        uint32_t normal_after, golden_after;
        uint32_t slot_played, slot_silent;
    } cases[] = {{ga::ga_golden, 10, 31, 13, 12}, {ga::ga_normal, 31, 10, 12, 13}};
    for (const auto& c : cases) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready());
        sc.desc.action_sounds[12].name = str_shared("unload");
        sc.desc.action_sounds[13].name = str_shared("money");
        sc.normal->set_count(10);
        sc.golden->set_count(10);
        if (c.kind == ga::ga_golden) sc.w->set_golden_loaded(true);
        EXPECT_EQ(sc.w->return_magazine(), 21u) << int(c.kind);
        EXPECT_EQ(sc.w->get_loaded(true), 0u) << int(c.kind) << ": the chamber's round too";
        EXPECT_EQ(sc.normal->get_count(), c.normal_after) << int(c.kind);
        EXPECT_EQ(sc.golden->get_count(), c.golden_after) << int(c.kind);
        EXPECT_FALSE(sc.w->action_sounds[c.slot_played].name.empty()) << int(c.kind);
        EXPECT_TRUE(sc.w->action_sounds[c.slot_silent].name.empty()) << int(c.kind);
        EXPECT_STREQ(sc.w->action_sound_tag, "magazined::unload") << int(c.kind);
    }
}

// The AK's "mask_clear" cue wipes the player's gas mask (the masks' overlay particles, at the end
// of their pass); held by anyone else, or on another cue, nothing is wiped.
TEST_F(factory_fixture, theAksMaskClearCueWipesOnlyThePlayersGasMask) {
    struct wipe_hud final : test_support::quiet_hud {
        void stop_overlay_particles_kind(uint8_t kind, bool immediate) override {
            wipes.push_back({kind, immediate});
        }
        std::vector<std::pair<uint8_t, bool>> wipes;
    };
    const struct {
        const char* what;
        bool player_holds;
        const char* cue;
        size_t wipes;
    } cases[] = {
        {"the player's rifle", true, "mask_clear", 1},
        {"an NPC's rifle", false, "mask_clear", 0},
        {"another cue", true, "clip_out", 0},
    };
    for (const auto& c : cases) {
        wipe_hud hud;
        cgame game;
        cgame* const saved_game = g_game;
        g_game = &game;
        game.hud = &hud;
        {
            rifle_scene sc("WEAPON_AK_74");
            ASSERT_TRUE(sc.ready()) << c.what;
            weapon_ak_74* ak = uobject_cast<weapon_ak_74>(sc.gun.get());
            ASSERT_NE(ak, nullptr);
            weapon_ak_74_section own;
            own.mask_clear = str_shared("mask_clear");
            ak->ak_desc = &own;
            if (!c.player_holds) sc.level->set_player(nullptr);
            ak->on_hud_motion_event(str_shared(c.cue), 0.0f);
            ASSERT_EQ(hud.wipes.size(), c.wipes) << c.what;
            if (c.wipes) {
                EXPECT_EQ(hud.wipes[0].first, 254) << c.what;
                EXPECT_FALSE(hud.wipes[0].second) << c.what;
            }
            ak->ak_desc = nullptr;
        }
        game.hud = nullptr;
        g_game = saved_game;
    }
}

// Golden rounds are ready only once they are in the magazine with no change back waiting; each
// step across that line, and no other, tells the holding player's golden-rounds listeners.
TEST_F(factory_fixture, theGoldenRoundsTellThePlayerWhenTheyBecomeReadyAndStopBeing) {
    struct told final : player_notice_listener {
        int calls = 0;
        void notice_ammo_ready(bool, const char*) override { ++calls; }
    } heard;
    rifle_scene sc;
    ASSERT_TRUE(sc.ready());
    cplayer* p = uobject_cast<cplayer>(sc.holder.get());
    ASSERT_NE(p, nullptr);
    p->add_notice_listener(cplayer::notice_ammo_ready, &heard);
    sc.normal->set_count(90);
    sc.golden->set_count(30);
    // Action 0 sets the kind as the network's weapon state does; 73 and 74 are the two keys, whose
    // reload completes at once here.
    const struct {
        uint32_t action;
        bool golden;
        bool ready;
        int calls; // the listener's calls so far
        const char* what;
    } steps[] = {
        {0, false, false, 0, "normal stays normal: nothing told"},
        {73, false, true, 1, "the key's change through its reload: ready once"},
        {0, true, true, 1, "golden again: no change, nothing told"},
        {74, false, false, 2, "the normal key: no longer ready"},
        {0, true, true, 3, "golden straight from normal"},
        {0, false, false, 4, "and straight back"},
    };
    for (const auto& st : steps) {
        if (st.action)
            sc.press(st.action);
        else
            sc.w->set_golden_loaded(st.golden);
        EXPECT_EQ(sc.w->golden_ammo_ready(), st.ready) << st.what;
        EXPECT_EQ(heard.calls, st.calls) << st.what;
    }
    p->remove_notice_listener(cplayer::notice_ammo_ready, &heard);
}

// The AK's record is the golden rounds' with its wipe cue after them, read back as written.
TEST(rifle_desc, theAksWipeCueFollowsTheGoldenKeysAndReadsBackAsWritten) {
    weapon_ak_74_section s;
    s.mag_size = 30;
    s.normal_bullet_bump_tex = str_shared("patron_bump");
    s.mask_clear = str_shared("wipe");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& a) { weapon_ak_74_section::save(s, a); });
        weapon_ak_74_section back;
        param_reader r(test_support::archive_reader(bytes), "rifle");
        weapon_ak_74_section::load(back, r, weapon_magazined_section::ammo_key_version);
        EXPECT_TRUE(r.ok()) << int(flags) << " stopped at " << (r.stopped_at() ?: "");
        EXPECT_EQ(back.normal_bullet_bump_tex, s.normal_bullet_bump_tex) << int(flags);
        EXPECT_EQ(back.mask_clear, s.mask_clear) << int(flags);
    }
}

// The first launcher hung on the rifle shows its loaded type in the attachment word after a shot:
// bit 31 for type 0, bit 34 for type 1, neither while it is empty or of another type; the other
// bits stay. Without a launcher the word is left as it is.
TEST_F(factory_fixture, theHungLaunchersLoadedTypeShowsInBits31And34AfterAShot) {
    constexpr uint64_t first = uint64_t(1) << 31, second = uint64_t(1) << 34, other = uint64_t(1) << 8;
    const struct {
        const char* what;
        bool tube;
        uint32_t rounds;
        uint8_t type;
        uint64_t before, after;
    } cases[] = {
        {"type 0 loaded", true, 1, 0, other | second, other | first},
        {"type 1 loaded", true, 2, 1, other | first, other | second},
        {"empty", true, 0, 0, other | first | second, other},
        {"a third type", true, 1, 2, other | first, other},
        {"no launcher", false, 1, 0, other | second, other | second},
    };
    for (const auto& c : cases) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        entity_box tube{create_entity(make_clsid("WEAPON_ITEM_NOOBETUBE"))};
        auto* t = tube ? uobject_cast<weapon_item_noobetube>(tube.get()) : nullptr;
        ASSERT_NE(t, nullptr);
        t->launcher.rounds_loaded = c.rounds;
        t->launcher.ammo_type = c.type;
        if (c.tube) sc.w->weapon_items.emplace_back()->set_object(tube.get());
        sc.w->attachment_bits = c.before;
        sc.shot_power();
        EXPECT_EQ(sc.w->attachment_bits & (first | second | other), c.after) << c.what;
        sc.w->weapon_items.clear();
    }
}

// A peer's weapon state for its rifle: the host believes golden rounds only while the holder
// carries some or a change to them waits, and says once that it kept its own; a claim of normal rounds, a
// claim the rifle already agrees with and every claim on another peer are taken as they come. A pending
// change keeps waiting when the claim agrees with what is loaded.
TEST_F(factory_fixture, theHostBelievesAClaimOfGoldenRoundsOnlyWithGoldenRoundsInStockOrWaiting) {
    const struct {
        const char* what;
        bool hosting;
        uint8_t kind;
        uint32_t golden_stock;
        bool claim;
        bool taken;
        uint8_t kind_after;
    } cases[] = {
        {"host, golden in stock", true, ga::ga_normal, 30, true, true, ga::ga_golden},
        {"host, no golden in stock or waiting", true, ga::ga_normal, 0, true, false, ga::ga_normal},
        {"host, the waiting change's reload took the last golden", true, ga::ga_to_golden, 0, true, true,
         ga::ga_golden},
        {"host, back to normal without stock", true, ga::ga_golden, 0, false, true, ga::ga_normal},
        {"host, agreeing while a change waits", true, ga::ga_to_golden, 0, false, true, ga::ga_to_golden},
        {"host, golden already loaded", true, ga::ga_to_normal, 0, true, true, ga::ga_to_normal},
        {"client, no golden in stock", false, ga::ga_normal, 0, true, true, ga::ga_golden},
    };
    for (const auto& c : cases) {
        rifle_scene sc;
        ASSERT_TRUE(sc.ready()) << c.what;
        sc.golden->set_count(c.golden_stock);
        sc.w->golden.golden_ammo = c.kind;
        const float before = sc.shot_power();
        test_support::log_recorder log;
        EXPECT_EQ(sc.w->take_golden_claim(c.claim, c.hosting), c.taken) << c.what;
        EXPECT_EQ(sc.w->take_golden_claim(c.claim, c.hosting), c.taken) << c.what << ", again";
        EXPECT_EQ(sc.w->golden.golden_ammo, c.kind_after) << c.what;
        size_t refusals = 0;
        for (const std::string& l : log.lines())
            if (l.find("claims golden rounds its holder does not carry") != std::string::npos) ++refusals;
        EXPECT_EQ(refusals, c.taken ? 0u : 1u) << c.what << ": a refusal is told once";
        // What the rifle fires follows what it took: a refused claim keeps the normal ballistics.
        if (c.kind == ga::ga_normal) {
            EXPECT_FLOAT_EQ(sc.shot_power(), c.taken ? 6.0f : before) << c.what;
        }
    }
}
