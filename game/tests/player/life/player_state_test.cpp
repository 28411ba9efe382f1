#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

struct player_state : game_test::factory_fixture {
    player_class_params params;

    player_ptr make() {
        player_ptr p(create_entity(make_clsid("PLAYER")));
        if (cplayer* c = p ? uobject_cast<cplayer>(p.get()) : nullptr) c->player_params = &params;
        return p;
    }
    static cplayer* of(const player_ptr& p) { return p ? uobject_cast<cplayer>(p.get()) : nullptr; }
    static std::vector<uint8_t> saved(cplayer& p, uint8_t flags) {
        storage_ref storage(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
            EXPECT_TRUE(p.io_player_state(*w, 0xFFFF));
        }
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    }
    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        g_engine.timer.game_ms = 50000;
        params.after_load_damage_restore_timeout = 2000;
    }
};

// The player's keys read back what was written, in both archive forms; the conditional keys
// appear exactly when their conditions hold; the load's own rules apply (the target bits, the
// cleared fourth effect, the spawn protection, timers relative to the clock).
TEST_F(player_state, everyKeyReadsBackAsWrittenWithTheLoadsOwnRules) {
    for (uint8_t form : {uint8_t(0x11), uint8_t(archive_stream::flag_keyed)}) {
        for (bool scrambled : {false, true}) {
            player_ptr a = make(), b = make();
            cplayer* p = of(a);
            cplayer* q = of(b);
            ASSERT_TRUE(p && q);
            p->flags0[7] = scrambled;
            p->analog_move = true;
            p->invert_look = true;
            p->flags1[5] = true;
            p->torch_switch_blocked = true;
            for (uint32_t i = 0; i < 6; ++i)
                p->scrambled_codes[i] = 10 + i;
            p->move_input[2] = 0.75f;
            p->last_dir = 1.25f;
            p->automove_points.push_back({0.5f, {1, 2, 3}});
            p->automove_points.push_back({1.5f, {4, 5, 6}});
            p->speed_target.run = 0.5f;
            p->speed_blend = 2.0f;
            p->ammo_spawns.push_back(77);
            p->ammo_subst.push_back({5, 6});
            p->hit_effects[0] = str_shared("fx_a");
            p->hit_effects[3] = str_shared("fx_gone");
            p->move_state_target = 0x13;
            p->move_state = 0x21;
            p->sound_types[6] = 9;
            p->ai_heavy_damage_taken();     // the damage blocker is a saved flag
            p->sprint_damage_until = 50400; // 400 ms left
            p->regen_state = 1;
            p->boost_time = 3.0f;
            p->evade_state = 2;
            p->way_point_id = 321;
            p->vs_new_fast_drop_slot = 4;
            cplayer::civil_action c;
            c.flags[0] = true;
            c.flags[2] = true;
            p->custom_civil.push_back(c);
            const std::vector<uint8_t> bytes = saved(*p, form);
            g_engine.timer.game_ms = 80000;
            ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
            ASSERT_TRUE(q->io_player_state(*r, 30)) << int(form);
            EXPECT_EQ(r->bytes_left(0), 0u) << "every key read";
            EXPECT_EQ(q->flags0[7], scrambled);
            EXPECT_TRUE(q->analog_move && q->invert_look && q->flags1[5] && q->torch_switch_blocked);
            EXPECT_EQ(q->scrambled_codes[5], scrambled ? 15u : 0u) << "the codes only with bit 7";
            EXPECT_FLOAT_EQ(q->move_input[2], 0.75f);
            EXPECT_FLOAT_EQ(q->last_dir, 1.25f);
            ASSERT_EQ(q->automove_points.size(), 2u);
            EXPECT_FLOAT_EQ(q->automove_points[1].position.z, 6.0f);
            EXPECT_FLOAT_EQ(q->speed_target.run, 0.5f);
            EXPECT_FLOAT_EQ(q->speed_blend, 2.0f);
            ASSERT_EQ(q->ammo_spawns.size(), 1u);
            EXPECT_EQ(q->ammo_spawns[0], 77u);
            ASSERT_EQ(q->ammo_subst.size(), 1u);
            EXPECT_EQ(q->ammo_subst[0].val, 6u);
            EXPECT_STREQ(q->hit_effects[0].c_str(), "fx_a");
            EXPECT_TRUE(q->hit_effects[3].empty()) << "the fourth effect is cleared";
            EXPECT_EQ(q->move_state_target, 0x10u) << "only the crouch bit of the target stays";
            EXPECT_EQ(q->move_state, 0x21u);
            EXPECT_EQ(q->sound_types[6], 9u);
            EXPECT_EQ(q->sprint_damage_until, 80400u) << "time left from the load's clock";
            EXPECT_TRUE(q->flags0[cplayer::sprint_damage_flag]) << "a heavy hit's sprint block comes back";
            EXPECT_EQ(q->regen_state, 1u);
            EXPECT_EQ(q->evade_state, 2u);
            EXPECT_EQ(q->way_point_id, 321u);
            EXPECT_EQ(q->vs_new_fast_drop_slot, 4u);
            ASSERT_EQ(q->custom_civil.size(), 1u);
            EXPECT_TRUE(q->custom_civil[0].flags[0] && !q->custom_civil[0].flags[1] &&
                        q->custom_civil[0].flags[2]);
            EXPECT_EQ(q->spawn_protection_end, 82000u) << "protected for the class's time after the load";
            EXPECT_EQ(q->lock.flags, 0u) << "an empty lock loads cleared";
            g_engine.timer.game_ms = 50000;
        }
    }
}

// The speed blend and the inertia blend are saved as 0 when their targets are at rest.
TEST_F(player_state, blendsAtRestAreSavedAsZero) {
    player_ptr a = make(), b = make();
    cplayer* p = of(a);
    cplayer* q = of(b);
    ASSERT_TRUE(p && q);
    p->speed_blend = 3.0f;
    p->mouse_inertia[1] = cplayer::mouse_inertia_default();
    p->mouse_inertia[2] = 4.0f;
    const std::vector<uint8_t> bytes = saved(*p, 0x11);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    q->speed_blend = 9.0f;
    q->mouse_inertia[2] = 9.0f;
    ASSERT_TRUE(q->io_player_state(*r, 30));
    EXPECT_EQ(q->speed_blend, 0.0f);
    EXPECT_EQ(q->mouse_inertia[2], 0.0f);
}

// Every prefix of a saved state is refused, never read past its end; a way-point count larger
// than the bytes behind it is held to them.
TEST_F(player_state, cutStatesAreRefused) {
    player_ptr a = make();
    cplayer* p = of(a);
    ASSERT_TRUE(p);
    p->automove_points.push_back({0.5f, {1, 2, 3}});
    const std::vector<uint8_t> bytes = saved(*p, 0x11);
    for (size_t n = 0; n < bytes.size(); n += 7) {
        player_ptr b = make();
        cplayer* q = of(b);
        ASSERT_TRUE(q);
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(n));
        if (!r) continue;
        r->mute_failures();
        EXPECT_FALSE(q->io_player_state(*r, 30)) << n;
        EXPECT_LE(q->automove_points.size(), 1u) << n;
    }
}

// A damaged saved state is told once by the player and once by the archive (its first fault),
// never once a key.
TEST_F(player_state, aDamagedLoadIsToldOnce) {
    player_ptr a = make(), b = make();
    cplayer* p = of(a);
    cplayer* q = of(b);
    ASSERT_TRUE(p && q);
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        p->save_state(*w);
    }
    const std::vector<uint8_t> bytes(storage->bytes(), storage->bytes() + storage->content_length());
    const std::vector<uint8_t> state = saved(*p, 0x11);
    ASSERT_GT(bytes.size(), state.size());
    // Cut inside the player's own keys, past the human's.
    const size_t cut = bytes.size() - state.size() / 2;
    test_support::log_recorder log;
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(cut));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_FALSE(q->load_state(*r, 30));
    int player_lines = 0, archive_lines = 0;
    for (const std::string& l : log.lines()) {
        player_lines += l.rfind("! player:", 0) == 0;
        archive_lines += l.rfind("! archive_stream:", 0) == 0;
    }
    EXPECT_EQ(player_lines, 1) << "the player names itself once";
    EXPECT_EQ(archive_lines, 1) << "the archive tells its first fault alone";
    EXPECT_TRUE(log.contains("the saved state is damaged"));
}

// Where a key's entry starts in a keyed archive (its name and a zero), or the end.
size_t key_at(const std::vector<uint8_t>& bytes, const char* key) {
    const std::string k = std::string(key) + '\0';
    const auto at = std::search(bytes.begin(), bytes.end(), k.begin(), k.end());
    return size_t(at - bytes.begin());
}

// An archive of version 26 names the ammunition classes where a later one has their ids (the
// CRC-32 of the name, an empty name none); both load the same ids. A timer saved as none (0) or as
// expired keeps what the field held.
TEST_F(player_state, oldArchivesNameTheAmmunitionClassesAndNoneOrExpiredTimersKeepTheirField) {
    player_ptr a = make();
    cplayer* p = of(a);
    ASSERT_TRUE(p);
    p->ammo_spawns.push_back(crc32_text("AMMO_545"));
    p->ammo_spawns.push_back(0xFFFFFFFFu);
    p->ammo_autoremove.push_back(crc32_text("AMMO_12"));
    p->ammo_subst.push_back({crc32_text("AMMO_545"), crc32_text("AMMO_762")});
    p->sprint_damage_until = 0;  // no timer
    p->last_shot_time = 1000;    // expired
    p->net_physics_time = 50500; // 500 ms left
    const std::vector<uint8_t> current = saved(*p, 0x11);
    // The same state with the names in the old forms in place of the ids.
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        u_vector<str_shared> spawns, removes;
        spawns.push_back(str_shared("AMMO_545"));
        spawns.push_back(str_shared(""));
        removes.push_back(str_shared("AMMO_12"));
        io(*w, "_ammo_spawns", io_str_array16(spawns));
        io(*w, "_ammo_autoremove", io_str_array16(removes));
        uint32_t pairs = 1;
        io(*w, "_ammo_subst", pairs);
        str_shared k("AMMO_545"), v("AMMO_762");
        io(*w, "key", k);
        io(*w, "val", v);
    }
    const size_t from = key_at(current, "_ammo_spawns"), to = key_at(current, "_landing_time");
    ASSERT_LT(from, to);
    ASSERT_LT(to, current.size());
    std::vector<uint8_t> old(current.begin(), current.begin() + from);
    // The writer's own first byte is its flags.
    old.insert(old.end(), storage->bytes() + 1, storage->bytes() + storage->content_length());
    old.insert(old.end(), current.begin() + to, current.end());

    const std::pair<const std::vector<uint8_t>*, uint16_t> forms[] = {{&current, 27}, {&old, 26}};
    for (const auto& [bytes, version] : forms) {
        player_ptr b = make();
        cplayer* q = of(b);
        ASSERT_TRUE(q);
        q->sprint_damage_until = 12345;
        q->last_shot_time = 23456;
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes->data(), uint32_t(bytes->size()));
        ASSERT_TRUE(q->io_player_state(*r, version)) << version;
        ASSERT_EQ(q->ammo_spawns.size(), 2u) << version;
        EXPECT_EQ(q->ammo_spawns[0], crc32_text("AMMO_545")) << version;
        EXPECT_EQ(q->ammo_spawns[1], 0xFFFFFFFFu) << version;
        ASSERT_EQ(q->ammo_autoremove.size(), 1u) << version;
        EXPECT_EQ(q->ammo_autoremove[0], crc32_text("AMMO_12")) << version;
        ASSERT_EQ(q->ammo_subst.size(), 1u) << version;
        EXPECT_EQ(q->ammo_subst[0].key, crc32_text("AMMO_545")) << version;
        EXPECT_EQ(q->ammo_subst[0].val, crc32_text("AMMO_762")) << version;
        EXPECT_EQ(q->sprint_damage_until, 12345u) << "none saved, " << version;
        EXPECT_EQ(q->last_shot_time, 23456u) << "expired, " << version;
        EXPECT_EQ(q->net_physics_time, 50500u) << version;
    }
}

// A save damaged inside the player's own keys leaves the player as it was configured: its keys
// write the same bytes as before, and the values a load sets by its own rules stand as they did.
TEST_F(player_state, aDamagedLoadLeavesThePlayerAsConfigured) {
    player_ptr a = make(), b = make();
    cplayer* from = of(a);
    cplayer* p = of(b);
    ASSERT_TRUE(from && p);
    from->automove_points.push_back({0.5f, {1, 2, 3}});
    from->ammo_subst.push_back({5, 6});
    from->regen_state = 2;
    from->move_state_target = 0x3F;
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        from->save_state(*w);
    }
    const std::vector<uint8_t> bytes(storage->bytes(), storage->bytes() + storage->content_length());
    // Where the player's own keys start and end, before the actor's.
    storage_ref plain(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(plain.get(), 0x11);
        from->cplayer::save_state(*w);
    }
    const size_t end = plain->content_length(), start = end - saved(*from, 0x11).size();
    ASSERT_LT(end, bytes.size());
    // The configured player: a way point, scripted civil action, blends and timers of its own.
    p->automove_points.push_back({2.0f, {7, 8, 9}});
    p->custom_civil.push_back(cplayer::civil_action{});
    p->ammo_spawns.push_back(41);
    p->hit_effects[3] = str_shared("fx_kept");
    p->move_state_target = 0x13;
    p->speed_blend = 3.0f;
    p->mouse_inertia[1] = cplayer::mouse_inertia_default();
    p->mouse_inertia[2] = 4.0f;
    p->sprint_damage_until = 0xFFFFFFFFu;
    p->tired_for_sprint = true;
    p->evade_state = 3;
    const std::vector<uint8_t> configured = saved(*p, 0x11);
    // Cut near the start, in the middle and near the end of the player's keys.
    for (size_t cut : {start + 8, (start + end) / 2, end - 4}) {
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(cut));
        ASSERT_NE(r.get(), nullptr);
        r->mute_failures();
        test_support::log_recorder log;
        EXPECT_FALSE(p->load_state(*r, 30)) << cut;
        EXPECT_EQ(saved(*p, 0x11), configured) << "the kept keys, cut at " << cut;
        ASSERT_EQ(p->automove_points.size(), 1u) << cut;
        EXPECT_FLOAT_EQ(p->automove_points[0].position.z, 9.0f) << cut;
        EXPECT_EQ(p->custom_civil.size(), 1u) << cut;
        EXPECT_EQ(p->regen_state, 0u) << cut;
        EXPECT_EQ(p->move_state_target, 0x13u) << "not cut to the crouch bit, " << cut;
        EXPECT_STREQ(p->hit_effects[3].c_str(), "fx_kept") << cut;
        EXPECT_FLOAT_EQ(p->speed_blend, 3.0f) << cut;
        EXPECT_FLOAT_EQ(p->mouse_inertia[2], 4.0f) << cut;
        EXPECT_EQ(p->sprint_damage_until, 0xFFFFFFFFu) << cut;
        EXPECT_TRUE(p->tired_for_sprint) << cut;
        EXPECT_EQ(p->spawn_protection_end, 0u) << "no protection from a load that failed, " << cut;
        EXPECT_TRUE(log.contains("the saved state is damaged")) << cut;
    }
}

// Without a level there is no player to ready for the next level.
TEST_F(player_state, aLevelChangeWithoutAPlayerAnswersNone) {
    test_support::log_recorder log;
    EXPECT_EQ(cplayer::on_level_change(false), 0u);
    EXPECT_TRUE(log.contains("!G nextlevel: cannot find player"));
}

} // namespace

namespace {

// On an add-on level ("dlc_" in its name) the session's mode is neither written nor read; on any
// other level it is, and a load hands it to the session.
TEST_F(player_state, addOnLevelsLeaveTheSessionsModeAlone) {
    const bool mode_before = g_net_session.survival_mode();
    for (const char* name : {"demo\\dlc_tower", "demo\\yard"}) {
        igame_level* level = game_new<igame_level>(16);
        ASSERT_NE(level, nullptr);
        level->name = name;
        game_level_set(level);
        const bool add_on = std::string(name).find("dlc_") != std::string::npos;
        player_ptr a = make(), b = make();
        cplayer* p = of(a);
        cplayer* q = of(b);
        ASSERT_TRUE(p && q);
        g_net_session.set_survival_mode(true);
        const std::vector<uint8_t> bytes = saved(*p, archive_stream::flag_keyed);
        g_net_session.set_survival_mode(false);
        ref_ptr<archive_stream> peek = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(peek->next_key_is(0, "_survival_mode"), !add_on) << name;
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(q->io_player_state(*r, 30)) << name;
        EXPECT_EQ(g_net_session.survival_mode(), !add_on) << name;
        game_level_set(nullptr);
        delete level;
    }
    g_net_session.set_survival_mode(mode_before);
}

} // namespace

// The way point a save names by id is found again after the load, through the level's entities,
// in place of whatever the player pointed at before; cleared, the player has no way.
TEST_F(player_state, aLoadedWayPointIsFoundAgainByItsId) {
    server_entity_manager manager;
    entity_manager* saved_manager = g_entity_manager;
    g_entity_manager = &manager;
    player_ptr a = make(), b = make();
    uobject* point = create_entity(make_clsid("O_AIPOINT"));
    uobject* stale = create_entity(make_clsid("O_AIPOINT"));
    ASSERT_TRUE(point && stale && of(a) && of(b));
    ASSERT_TRUE(manager.register_entity(point, 120));
    ASSERT_TRUE(manager.register_entity(stale, 121));
    point->world.m[3][0] = 3.0f;
    point->world.m[3][2] = 4.0f;
    of(a)->world.m[3][0] = 1.0f;
    of(a)->set_way_point(point->get_self_ref());
    of(b)->set_way_point(stale->get_self_ref());
    const std::vector<uint8_t> bytes = saved(*of(a), 0x11);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(of(b)->io_player_state(*r, 30));
    EXPECT_EQ(of(b)->way_point_id, 120u);
    vec4f d{9.0f, 9.0f, 9.0f, 9.0f};
    ASSERT_TRUE(of(b)->way_direction(d));
    // From the loading player, who stands at the origin.
    EXPECT_FLOAT_EQ(d.x, 3.0f);
    EXPECT_FLOAT_EQ(d.z, 4.0f);
    EXPECT_FLOAT_EQ(d.w, 0.0f);
    of(b)->set_way_point(weak_ref());
    EXPECT_EQ(of(b)->way_point_id, entity_id_none);
    EXPECT_FALSE(of(b)->way_direction(d));
    manager.destroy_all();
    g_entity_manager = saved_manager;
}
