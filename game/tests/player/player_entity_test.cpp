// The player entity: what a fresh player holds, its level configuration read back and written
// again, and the level slots a loading player claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <limits>
#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "core/refs/object_links.h"
#include "engine/shell/cengine.h"
#include "game/entity/interest_params.h"
#include "game/items/chud_item.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/entity/placement/entity_placement.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "vs/u_vs_core/vs_block.h"
#include "testing/archive_bytes.h"
#include "testing/debug_msg_hook.h"
#include "tools/contentc/typed_data.h"
#include "engine/shell/services/xbox_state.h"

namespace {

using bytes = std::vector<uint8_t>;
using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Shared ground for the player tests. The level is a member, so it outlives the players, which are
// locals of the test bodies. SetUp does not install it as g_level; a test that wants a loading
// player to claim slots does that itself, and TearDown takes it out again.
struct player_entity : game_test::factory_fixture {
    igame_level level;

    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        // Frame and clock are fixed because later expectations are worked out from them: the
        // reattach frame of 45 in the slot tests comes from frame 40.
        g_engine.frame = 40;
        g_engine.timer.game_ms = 5000;
    }
    // The level lets go of its players while they still live.
    void release_slots() {
        // A test that put a player into the level calls this before its player pointers go out of
        // scope, since those locals are gone by the time TearDown runs.
        level.set_view_entity(nullptr);
        level.set_player(nullptr);
        level.first_player.reset();
    }
    void TearDown() override {
        g_level = nullptr;
        g_engine.network = 0;
        factory_fixture::TearDown();
    }
    // The returned pointer owns the entity and deletes it through the fixture's deleter. Callers
    // assert on it where a null would otherwise be dereferenced further on.
    player_ptr make(const char* id = "PLAYER") { return player_ptr(create_entity(make_clsid(id))); }
    // The cast result is dereferenced unchecked, so the entity must be a player. A HUMAN entity
    // casts to null, as a test below shows, and must not be passed here.
    static cplayer& as(const player_ptr& p) { return *uobject_cast<cplayer>(p.get()); }
};

// Entities by id, as the entity manager answers links.
struct id_table : entity_link_services {
    // The pointers are plain and own nothing, so the entities listed must stay alive for as long
    // as links are resolved through this table.
    std::vector<std::pair<uint16_t, uobject*>> entries;
    // The loop runs on after a match, so with an id entered twice the later entry would win. An
    // unknown id answers an empty reference.
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        for (auto& [i, e] : entries)
            if (i == id) r.set_object(e);
        return r;
    }
    // The reverse lookup stops at the first match, comparing both sides as the ref_counted base
    // the caller hands over. An entity outside the table has no id.
    uint16_t entity_id(const ref_counted* entity) override {
        for (auto& [i, e] : entries)
            if (static_cast<const ref_counted*>(e) == entity) return i;
        return link_no_id;
    }
};

// The flags choose the archive form. With flag_keyed the key names stand in the bytes, which the
// achievement count test relies on to find its place.
bytes save(cplayer& p, uint8_t flags) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) { p.save_config(w); });
}

// False covers two failures alike: no reader could be made from the bytes, or the player refused
// what it read. Loading is also the step that claims level slots, when a level is installed.
bool load(cplayer& p, const bytes& b) {
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    return r && p.load_config(*r, 5);
}

TEST_F(player_entity, aFreshPlayerHasNoAttachmentsItsFilterTimeAndFlagsAndItsOwnSeed) {
    for (const char* id : {"PLAYER", "s_actor"}) {
        // Seeding inside the loop makes the player's own seed the first draw of the shared
        // sequence for both ids. For 12345 the formula gives 2644521496, shifted right by 16 is
        // 40352, and masked to 15 bits is 7584. Any extra draw made earlier in the construction
        // would shift the result.
        engine_random_seed(12345);
        const uint32_t expected_seed = ((12345u * 214013u + 2531011u) >> 16) & 0x7FFF;
        player_ptr p = make(id);
        ASSERT_TRUE(p) << id;
        ASSERT_TRUE(uobject_is<cplayer_actor>(p.get())) << id;
        cplayer& pl = as(p);
        // An unset link holds the id 0xFFFF and resolves to nothing, so code that walks the
        // attachments can test either one.
        for (uobject_link& l : pl.attached) {
            EXPECT_EQ(l.id, 0xFFFFu) << id;
            EXPECT_FALSE(l.resolve()) << id;
        }
        EXPECT_FLOAT_EQ(pl.min_filter_time, -1.0f);
        // Ten flag bits are checked, of which 3 and 7 start set. Later tests build on this: bit 5
        // is known to be clear before the configuration test sets it.
        for (uint32_t bit = 0; bit < 10; ++bit)
            EXPECT_EQ(pl.flags1[bit], bit == 3 || bit == 7) << id << " bit " << bit;
        EXPECT_EQ(uint32_t(pl.random_seed), expected_seed) << id;
    }
}

// The player is loud with spatial flag 0x800 and a sound record of any importance, whatever the
// record's speed; a human keeps the general rule, which also asks for a speed above 0.1. A watching
// NPC takes what is loud, by its own class's rule, as something to glance at.
TEST_F(player_entity, thePlayerIsLoudWithAnyImportanceAndAHumanOnlyWithSpeed) {
    // The watcher is an ordinary human, since the question needs an NPC's own interest rule and
    // the player under test must not judge itself.
    player_ptr watcher = make("HUMAN");
    ASSERT_TRUE(watcher);
    const base_npc* npc = uobject_cast<base_npc>(watcher.get());
    ASSERT_NE(npc, nullptr);
    struct loud_case {
        const char* what;
        bool flag;
        uint16_t importance, speed;
        bool player_loud, human_loud;
    };
    // Both speeds fit a scale of 20 over the 16-bit range: 3 * 20 / 65535 is about 0.0009, far
    // below the human's threshold of 0.1, while 0xFFFF is the full 20.
    const uint16_t slow = 3, fast = 0xFFFF; // 0.001 and 20 once decoded
    for (const loud_case& c : {loud_case{"flag, importance, slow", true, 1, slow, true, false},
                               loud_case{"flag, importance, fast", true, 4, fast, true, true},
                               loud_case{"flag, no importance", true, 0, fast, false, false},
                               loud_case{"no flag", false, 4, fast, false, false}}) {
        for (const char* id : {"PLAYER", "HUMAN"}) {
            player_ptr p = make(id);
            ASSERT_TRUE(p) << id;
            interest_params* record = static_cast<interest_params*>(p->get_interest_record());
            ASSERT_NE(record, nullptr) << id;
            record->importance = c.importance;
            record->speed = c.speed;
            // The first argument holds the bits to set and the second the bits to clear. The flag
            // is cleared explicitly too, so that no case depends on what a new entity carries.
            if (c.flag)
                p->set_spatial_flags(spatial_loudness, 0);
            else
                p->set_spatial_flags(0, spatial_loudness);
            const bool player = std::strcmp(id, "PLAYER") == 0;
            EXPECT_EQ(p->is_loud(), player ? c.player_loud : c.human_loud) << c.what << ", " << id;
            look_interest_info glance;
            // The expected value is the entity's own answer, so the NPC has to follow is_loud in
            // each of the eight combinations, the human's slow case included.
            EXPECT_EQ(npc->ai_interest_of(p->get_self_ref(), glance), p->is_loud()) << c.what << ", " << id;
        }
    }
}

// Only the player answers as one, and empty hands answer the class's fixed convergence.
TEST_F(player_entity, onlyThePlayerAnswersAsOneWithItsEmptyHandsValue) {
    player_ptr human_entity = make("HUMAN");
    ASSERT_TRUE(human_entity);
    // The cast is how other code tells a player from a human, so it must give null here although
    // both are made by the same factory.
    EXPECT_EQ(uobject_cast<cplayer>(human_entity.get()), nullptr);
    for (const char* id : {"PLAYER", "s_actor"}) {
        player_ptr p = make(id);
        ASSERT_TRUE(p) << id;
        EXPECT_EQ(uobject_cast<cplayer>(p.get()), &as(p)) << id;
        EXPECT_EQ(as(p).held_item(), nullptr);
        EXPECT_EQ(as(p).item_value(), 0.1821481f) << id << " without class parameters";
        // The parameters are declared after the entity and die before it, so the pointer is taken
        // back at the end of each round. With nothing held, default parameters must leave the
        // value as it was, down to the last bit.
        player_class_params params;
        as(p).player_params = &params;
        EXPECT_EQ(as(p).item_value(), 0.1821481f) << id;
        as(p).player_params = nullptr;
    }
}

TEST_F(player_entity, theControllerTakesTheBrainSlotAndTheListenerLeavesWithThePlayer) {
    // The listener list is global and may already hold entries, so the test works with
    // differences. The new player must be appended at index before, and deleting it must bring the
    // length back.
    const uint32_t before = player_track_listeners().size();
    player_ptr p = make();
    ASSERT_TRUE(p);
    cplayer& pl = as(p);
    ASSERT_NE(pl.brain, nullptr);
    EXPECT_EQ(pl.brain->kind(), brain_kind::player_controller);
    ASSERT_EQ(player_track_listeners().size(), before + 1);
    // The list stores listener base pointers, whose address can differ from that of the whole
    // player, hence the cast before comparing.
    EXPECT_EQ(player_track_listeners()[before], static_cast<player_track_listener*>(&pl));
    p.reset();
    EXPECT_EQ(player_track_listeners().size(), before);
}

// A HUD whose particle calls do nothing, so the destroy test can have one installed in the game
// without any effects behind it.
struct quiet_hud : test_support::quiet_hud {
    void particles_start(const str_shared&, uint8_t, bool) override {}
    void particles_restart() override {}
};

// A receiver that is not a player. Its delegates share the lists and the queue with the player's
// and have to be left there when the player is destroyed.
struct call_target {
    int runs = 0;
    void run() { ++runs; }
};

TEST_F(player_entity, destroyTakesThePlayersCallsLinksSoundsAndSlotsButNoOneElses) {
    cgame game;
    quiet_hud hud;
    // The values are tiny but not zero. The exact comparison with 0 at the end therefore shows
    // that destroy wrote them, where a tolerant one could pass without any reset.
    hud.fade_values[0] = hud.fade_values[1] = 1e-7f;
    game.hud = &hud;
    // The game and the queue are locals of this test, so the previous globals are kept and put
    // back before the function ends.
    cgame* const saved_game = g_game;
    g_game = &game;
    delayed_call_queue queue;
    delayed_call_queue* const saved_queue = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    g_level = &level;

    player_ptr a = make();
    cplayer& p = as(a);
    // The player loads its own saved configuration because that is what puts it into the level's
    // slots. The two asserts after it make sure there is something for destroy to give up.
    ASSERT_TRUE(load(p, save(p, archive_stream::flag_unsized)));
    ASSERT_EQ(level.view_entity(), a.get());
    ASSERT_EQ(level.first_player.get<uobject>(), a.get());
    call_target other;
    const delegate mine = make_member_delegate<&cplayer::reset_movement>(&p, delegate::tag_entity);
    const delegate theirs = make_member_delegate<&call_target::run>(&other);
    // Both delegates go into each of the four callback lists, so a removal that emptied a whole
    // list would be noticed as well as one that left the player's call behind.
    for (uint32_t list = 1; list <= 4; ++list) {
        game.callbacks(list).add(mine);
        game.callbacks(list).add(theirs);
    }
    // The player's call is queued twice, around the foreign one. A removal that stopped at the
    // first match would leave two entries, not one.
    queue.add(mine, 100);
    queue.add(theirs, 200);
    queue.add(mine, 300);
    // The test keeps its own reference, so the instance can still be read after the player's sound
    // slot has dropped it.
    ref_ptr<sound_instance> playing(new sound_instance);
    p.sounds[0].set(playing.get(), weak_ref());
    // No entity is needed behind id 30; what is checked is that destroy puts the link back to
    // link_no_id.
    p.attached[player_torch].load_id(30);

    p.destroy();
    for (uint32_t list = 1; list <= 4; ++list) {
        EXPECT_FALSE(game.callbacks(list).contains(mine)) << list;
        EXPECT_TRUE(game.callbacks(list).contains(theirs)) << list;
    }
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].call.target(), static_cast<void*>(&other));
    EXPECT_FALSE(playing->playing) << "cancelled although its owner link is empty";
    EXPECT_FALSE(p.sounds[0].sound);
    for (uobject_link& l : p.attached)
        EXPECT_EQ(l.id, link_no_id);
    EXPECT_EQ(level.first_player.get<uobject>(), nullptr);
    EXPECT_EQ(level.view_entity(), nullptr);
    EXPECT_EQ(hud.fade_values[0], 0.0f);
    EXPECT_EQ(hud.fade_values[1], 0.0f);

    // The slots are emptied and the entity deleted while the local game and queue are still
    // installed. The lists are cleared next, because the foreign delegates in them point at a
    // local of this test.
    release_slots();
    a.reset();
    for (uint32_t list = 1; list <= 4; ++list)
        game.callbacks(list).clear();
    delayed_call_queue::set_instance(saved_queue);
    g_game = saved_game;
}

// The script references' player devices: the worn links, bound by id; a non-player has none.
TEST_F(player_entity, scriptReferencesFindThePlayersDevicesByTheirLinks) {
    // Players stand in for the devices, since a link resolves an id to whatever entity the table
    // names for it.
    player_ptr knife = make(), timer = make(), survival_timer = make();
    id_table ids_of;
    ids_of.entries = {{31, knife.get()}, {32, timer.get()}, {33, survival_timer.get()}};
    // The table is a local, so the services found here must be put back before the test ends, or
    // later links would resolve through a dead object.
    entity_link_services* const installed = object_links_entity_services();
    object_links_set_entity_services(&ids_of);
    player_ptr a = make();
    cplayer& p = as(a);
    p.attached[player_knife].load_id(31);
    // Two timer links are filled with different entities, 32 and 33, so the lookup of the timer
    // device has to pick the right one: it answers 32.
    p.attached[player_timer_link].load_id(32);
    p.attached[player_timer_ulmar_link].load_id(33);
    weak_ref player;
    player.set_object(a.get());
    vs_entities* e = vs_get_entities();
    ASSERT_NE(e, nullptr);
    using device = vs_entities::player_device;
    EXPECT_TRUE(e->is_player(player));
    EXPECT_EQ(e->player_device_of(player, device::knife).get<uobject>(), knife.get());
    EXPECT_EQ(e->player_device_of(player, device::timer).get<uobject>(), timer.get()) << "the worn timer";
    // The torch link was left unset, which gives an empty reference. The same answer comes back
    // when the reference asked about is itself empty.
    EXPECT_TRUE(e->player_device_of(player, device::torch).empty());
    EXPECT_FALSE(e->is_player(weak_ref()));
    EXPECT_TRUE(e->player_device_of(weak_ref(), device::knife).empty());
    object_links_set_entity_services(installed);
}

// Every key written is read back into the same field, in either archive form.
class player_config_forms : public player_entity, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(player_config_forms, aSavedConfigurationReadsBackToTheSameFields) {
    player_ptr heap = make(), timer = make();
    id_table ids_of;
    // The ids 21 and 11 name real entities, so the heap and timer links can be resolved as well as
    // stored.
    ids_of.entries = {{21, heap.get()}, {11, timer.get()}};
    entity_link_services* const installed = object_links_entity_services();
    object_links_set_entity_services(&ids_of);
    player_ptr a = make();
    cplayer& p = as(a);
    p.reviving = true;
    p.tired_for_sprint = true;
    p.health = 75.0f;
    p.attached[player_heap].load_id(21);
    p.attached[player_timer_link].load_id(11);
    p.suit_luminocity = 0.25f;
    p.mp_class_type = 3;
    p.def_restore_rate = 0.75f;
    p.private_data.push_back(str_shared("key_red"));
    p.achievements.push_back(player_achievement{str_shared("sniper"), 4, 10});
    p.achievements.push_back(player_achievement{str_shared("pacifist"), 0, 1});
    p.points.push_back(player_points{-5, str_shared("friendly fire")});
    // This bit is clear in a fresh player, so finding it set in the second player proves that it
    // came from the archive.
    p.flags1[5] = true;
    p.money_loot_cent = 0.5f;
    p.min_loot_money = 20;
    // The ten values run from 0.1 to 1.0 without repeats, so two lean keys that were swapped
    // between writing and reading would show up.
    for (uint32_t i = 0; i < 10; ++i)
        p.lean[i] = 0.1f * float(i + 1);
    p.lean_head_tracks[0] = str_shared("lean_left");
    p.lean_head_tracks[1] = str_shared("lean_right");
    p.use_sqr = true;
    p.seen_weapon_items.push_back(player_seen_weapon{7, 0x5});
    p.name = str_shared("walker");
    p.world.m[3][0] = -7.0f;
    p.world.m[3][2] = -1.5f;
    const bytes b = save(p, GetParam());
    ASSERT_FALSE(b.empty());
    // Where the saved player stands reads alone, past the values its layers write first.
    {
        entity_placement place;
        // A reader of its own is used here, because this function has to find the placement from
        // the start of the bytes without a player to load into.
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(r && read_player_placement(*r, place));
        EXPECT_STREQ(place.name.c_str(), "walker");
        EXPECT_FLOAT_EQ(place.pose.m[3][0], -7.0f);
        EXPECT_FLOAT_EQ(place.pose.m[3][2], -1.5f);
    }

    // The configuration goes into a new player, not the one that wrote it, so no field can pass by
    // still holding its old value.
    player_ptr c = make();
    cplayer& q = as(c);
    ASSERT_TRUE(load(q, b));
    EXPECT_TRUE(q.reviving);
    EXPECT_TRUE(q.tired_for_sprint);
    EXPECT_FLOAT_EQ(q.health, 75.0f);
    // The expected ids follow the order of the attachment slots: index 3 is the heap with 21,
    // index 4 the timer with 11, and the four unset links come back as 0xFFFF.
    const uint16_t ids[player_attachment_count] = {0xFFFF, 0xFFFF, 0xFFFF, 21, 11, 0xFFFF};
    for (uint32_t i = 0; i < player_attachment_count; ++i)
        EXPECT_EQ(q.attached[i].id, ids[i]) << player_attachment_keys[i].key;
    EXPECT_FLOAT_EQ(q.suit_luminocity, 0.25f);
    EXPECT_EQ(q.mp_class_type, 3u);
    EXPECT_FLOAT_EQ(q.def_restore_rate, 0.75f);
    ASSERT_EQ(q.private_data.size(), 1u);
    EXPECT_STREQ(q.private_data[0].c_str(), "key_red");
    ASSERT_EQ(q.achievements.size(), 2u);
    EXPECT_STREQ(q.achievements[1].name.c_str(), "pacifist");
    EXPECT_EQ(q.achievements[0].value, 4);
    EXPECT_EQ(q.achievements[0].border, 10);
    ASSERT_EQ(q.points.size(), 1u);
    EXPECT_EQ(q.points[0].points, -5);
    EXPECT_STREQ(q.points[0].comments.c_str(), "friendly fire");
    EXPECT_TRUE(q.flags1[5]);
    EXPECT_FLOAT_EQ(q.money_loot_cent, 0.5f);
    EXPECT_EQ(q.min_loot_money, 20u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(q.lean[i], 0.1f * float(i + 1)) << i;
    EXPECT_STREQ(q.lean_head_tracks[0].c_str(), "lean_left");
    EXPECT_STREQ(q.lean_head_tracks[1].c_str(), "lean_right");
    // Of these three switches the test set use_sqr alone. The other two must read back false,
    // which would catch a value landing in its neighbour's field.
    EXPECT_FALSE(q.ignore_factor);
    EXPECT_TRUE(q.use_sqr);
    EXPECT_FALSE(q.check_static);
    ASSERT_EQ(q.seen_weapon_items.size(), 1u);
    EXPECT_EQ(q.seen_weapon_items[0].weapon_id, 7u);
    EXPECT_EQ(q.seen_weapon_items[0].items_mask, 5u);
    // Derived from the lean keys: the reach is width plus height, both corner limits the step.
    EXPECT_FLOAT_EQ(q.lean_reach, 0.2f + 0.1f);
    // With lean[i] = 0.1 * (i + 1), the value 0.4 is the entry at index 3, and the reach of 0.3 is
    // the sum of the first two entries. These fields are worked out while loading, so changing the
    // lean array afterwards would not by itself update them.
    EXPECT_FLOAT_EQ(q.lean_corner_limits[0], 0.4f);
    EXPECT_FLOAT_EQ(q.lean_corner_limits[1], 0.4f);
    EXPECT_FLOAT_EQ(q.lean_work_factor, 1.0f);

    // Written again, the configuration is the same bytes.
    EXPECT_EQ(save(q, GetParam()), b);
    object_links_set_entity_services(installed);
}

// The same test runs once for each archive form; the two differ in the lowest flag bit.
INSTANTIATE_TEST_SUITE_P(forms, player_config_forms,
                         ::testing::Values(uint8_t(archive_stream::flag_unsized),
                                           uint8_t(archive_stream::flag_unsized | 1)));

TEST_F(player_entity, listsAreClearedFirstAndPrivateDataReadsBackSortedByHandle) {
    player_ptr a = make();
    cplayer& p = as(a);
    // Saved before the lists are filled, so these bytes describe empty lists. Loading them later
    // has to empty a player that already holds entries.
    const bytes empty = save(p, archive_stream::flag_unsized | 1);
    for (const char* s : {"zeta", "alpha", "mid", "beta", "omega"})
        p.private_data.push_back(str_shared(s));
    const bytes filled = save(p, archive_stream::flag_unsized | 1);

    player_ptr c = make();
    cplayer& q = as(c);
    ASSERT_TRUE(load(q, filled));
    ASSERT_EQ(q.private_data.size(), 5u);
    // The order is that of the string handles, which need not be alphabetical. A player with
    // several entries may therefore write them back in another order than they were added. The
    // strict comparison also rules out duplicates.
    for (uint32_t i = 1; i < q.private_data.size(); ++i)
        EXPECT_LT(q.private_data[i - 1].sort_key(), q.private_data[i].sort_key()) << i;

    // The other three lists get an entry by hand, because the loaded bytes held none for them and
    // clearing an empty list would prove nothing.
    q.achievements.push_back(player_achievement{str_shared("old"), 1, 2});
    q.points.push_back(player_points{1, str_shared("old")});
    q.seen_weapon_items.push_back(player_seen_weapon{1, 1});
    ASSERT_TRUE(load(q, empty));
    EXPECT_EQ(q.private_data.size(), 0u);
    EXPECT_EQ(q.achievements.size(), 0u);
    EXPECT_EQ(q.points.size(), 0u);
    EXPECT_EQ(q.seen_weapon_items.size(), 0u);
}

TEST_F(player_entity, aDamagedConfigurationFailsWithOneLineAndNoCrash) {
    player_ptr a = make();
    cplayer& p = as(a);
    p.achievements.push_back(player_achievement{str_shared("sniper"), 4, 10});
    const bytes whole = save(p, archive_stream::flag_unsized);
    // Every cut of the bytes either reads or fails with one line of the player's own.
    int failures = 0;
    // The cuts fall at 1, 8, 15 bytes and so on, always short of the whole, so the archive ends
    // inside many different fields.
    for (uint32_t cut = 1; cut < whole.size(); cut += 7) {
        const bytes part(whole.begin(), whole.begin() + cut);
        // Each cut gets a new player, so a load that broke off halfway cannot influence the next
        // one.
        player_ptr c = make();
        const int before = logged("! cplayer:");
        // A cut that still loads is accepted and skipped. The check after the loop makes sure that
        // at least one cut failed, or the log check would never have run.
        if (load(as(c), part)) continue;
        ++failures;
        EXPECT_EQ(logged("! cplayer:"), before + 1) << cut;
    }
    EXPECT_GT(failures, 0);
}

// A stored achievement count far above what the bytes can hold reserves no more than they could,
// and the load fails with one line.
TEST_F(player_entity, anAchievementCountBeyondTheBytesLeftFailsOnceWithoutAHugeReserve) {
    player_ptr a = make();
    as(a).achievements.push_back(player_achievement{str_shared("sniper"), 4, 10});
    // The keyed form is needed here, since the test finds the count by searching the bytes for its
    // key names.
    bytes b = save(as(a), archive_stream::flag_keyed | archive_stream::flag_unsized);
    const std::string text(b.begin(), b.end());
    const size_t array_at = text.find("achievement_data");
    ASSERT_NE(array_at, std::string::npos);
    const size_t count_at = text.find("count", array_at);
    ASSERT_NE(count_at, std::string::npos);
    // The length is given because the three zero bytes would otherwise end the string after its
    // first character. The four bytes are the count 1 in little-endian order.
    const std::string one("\x01\x00\x00\x00", 4);
    const size_t value_at = text.find(one, count_at);
    // The bound keeps the search from settling on some later 1 in the archive. A search without a
    // match gives the largest size_t and fails here too.
    ASSERT_LT(value_at, count_at + 16) << "the count follows its key";
    // This writes FF FF FF 7F, which reads as 0x7FFFFFFF or 2147483647: the largest count that is
    // still positive when taken as a signed number.
    for (uint32_t k = 0; k < 4; ++k)
        b[value_at + k] = k == 3 ? 0x7F : 0xFF;
    player_ptr c = make();
    const int before = logged("! cplayer:");
    EXPECT_FALSE(load(as(c), b));
    EXPECT_EQ(logged("! cplayer:"), before + 1);
    // The stored count must not decide the reservation. The number of bytes in the archive is a
    // generous upper bound for the records it could hold.
    EXPECT_LE(as(c).achievements.capacity(), b.size());
}

// The slots a loading player takes, by game kind and by what the level already holds.
struct slot_case {
    const char* name;
    bool network;
    bool level_has_player;
    // When false, both slots are expected to keep what they had: the first owner if the level has
    // a player, otherwise null.
    bool takes_player_and_view;
    // When false, the first owner is expected in the slot, which makes sense just for a case where
    // level_has_player is set.
    bool takes_first;
};

class player_level_slots : public player_entity, public ::testing::WithParamInterface<slot_case> {};

TEST_P(player_level_slots, aLoadingPlayerTakesOnlyTheEmptySlotsItMay) {
    const slot_case& c = GetParam();
    g_level = &level;
    // The first owner is made in every case because it supplies the configuration bytes. Making it
    // claims nothing; it enters the level if it also loads them.
    player_ptr first_owner = make();
    const bytes cfg = save(as(first_owner), archive_stream::flag_unsized);
    if (c.level_has_player) {
        ASSERT_TRUE(load(as(first_owner), cfg));
    }
    // The network flag is set after the first owner has loaded, so it affects the load under test
    // and not the preparation.
    g_engine.network = c.network ? 1 : 0;
    // The first owner's load may already have written this frame, so it is cleared to make sure
    // the value checked below comes from the second load.
    level.player_reattach_frame = 0;

    player_ptr p = make();
    ASSERT_TRUE(load(as(p), cfg));
    uobject* expected_player =
        c.takes_player_and_view ? p.get() : (c.level_has_player ? first_owner.get() : nullptr);
    EXPECT_EQ(level.player_entity(), expected_player);
    EXPECT_EQ(level.view_entity(), expected_player);
    EXPECT_EQ(level.first_player.get<uobject>(), c.takes_first ? p.get() : first_owner.get());
    // The frame is written in all three cases, even in single_second, where the loading player
    // takes no slot at all. It lies 5 frames after the fixture's 40.
    EXPECT_EQ(level.player_reattach_frame, 45u);
    release_slots();
}

// The cases differ as follows: the first single player takes all three slots, a second one leaves
// them to their holder, and a network player takes first_player while player and view stay empty.
INSTANTIATE_TEST_SUITE_P(cases, player_level_slots,
                         ::testing::Values(slot_case{"single_first", false, false, true, true},
                                           slot_case{"single_second", false, true, false, false},
                                           slot_case{"network_first", true, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(player_entity, theNetworkPhysicsTimerWaitsAtLeast200MsAndSaturates) {
    struct {
        // The expected time is the clock plus 200, whatever was stored before: at clock 0 an old
        // 9000 gives way to 200. In the last row a plain addition would wrap round to 149, a time
        // long past, so the sum stops at the largest value.
        uint32_t now, before, expected;
    } cases[] = {
        {5000, 0, 5200},
        {0, 9000, 200},
        {std::numeric_limits<uint32_t>::max() - 50, 0, std::numeric_limits<uint32_t>::max()},
    };
    player_ptr a = make();
    const bytes cfg = save(as(a), archive_stream::flag_unsized);
    // One player serves all rows. Its timer is set by hand before each load, so each result has to
    // come from that load and not from the row before.
    for (const auto& c : cases) {
        g_engine.timer.game_ms = c.now;
        cplayer& p = as(a);
        p.net_physics_time = c.before;
        ASSERT_TRUE(load(p, cfg));
        EXPECT_EQ(p.net_physics_time, c.expected) << c.now << " " << c.before;
    }
}

} // namespace

namespace {

TEST_F(player_entity, theHudObjectsAreBoundToTheirRecordsInTheirOrderAndStartAfresh) {
    player_ptr p = make();
    ASSERT_TRUE(p);
    cplayer& pl = as(p);
    // The factory has already bound the class parameters, and the loop compares addresses: each
    // part must point at its own entry in the class's hud array and not at a copy.
    ASSERT_NE(pl.player_params, nullptr);
    struct row {
        const char* class_name;
        const char* section;
        const char* record;
    } rows[] = {{"player_arms", "arms", "arms_params"},
                {"player_timer", "timer", "timer_params"},
                {"player_timer_ulmar", "timer_ulmar", "timer_ulmar_params"}};
    for (uint32_t i = 0; i < player_hud_objects::count; ++i) {
        player_hud_object* o = pl.hud_objects.object(i);
        ASSERT_NE(o, nullptr) << i;
        EXPECT_STREQ(o->class_name(), rows[i].class_name);
        EXPECT_STREQ(o->section_name(), rows[i].section);
        ASSERT_NE(o->params, nullptr) << rows[i].class_name;
        EXPECT_EQ(o->params, &pl.player_params->hud[i]);
        EXPECT_STREQ(o->params->section, rows[i].record);
        EXPECT_EQ(o->owner, &pl);
        // Motion and phase are given values here so that the checks after the configuration has
        // been read can see them reset.
        o->motion = str_shared("idle");
        o->phase = 7;
    }
    // An index one past the last part answers null instead of reading beyond the set.
    EXPECT_EQ(pl.hud_objects.object(player_hud_objects::count), nullptr);
    {
        // A configuration of the parts, each in its section, starts their animations afresh.
        const auto bytes =
            test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                        [&](archive_stream& w) { pl.hud_objects.io_config(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        EXPECT_TRUE(pl.hud_objects.io_config(*r));
        // In the keyed form the reader counts keys that differ from those asked for, so 0 shows
        // that reading visits the same sections in the same order as writing.
        EXPECT_EQ(r->key_mismatches(), 0u);
    }
    for (uint32_t i = 0; i < player_hud_objects::count; ++i) {
        EXPECT_FALSE(pl.hud_objects.object(i)->is_playing()) << i;
        EXPECT_EQ(pl.hud_objects.object(i)->phase, 0u) << i;
    }
    // Destroying the set lets each part's visual go and starts its animation afresh.
    ref_ptr<chud_item> visuals[player_hud_objects::count];
    for (uint32_t i = 0; i < player_hud_objects::count; ++i) {
        // The test holds one reference and the part takes a second below. After destroy the count
        // must be back to 1, which shows that the part released its own reference exactly once.
        visuals[i].assign(game_new<chud_item>(16, nullptr));
        pl.hud_objects.object(i)->visual = visuals[i];
        pl.hud_objects.object(i)->motion = str_shared("idle");
    }
    pl.hud_objects.destroy();
    for (uint32_t i = 0; i < player_hud_objects::count; ++i) {
        EXPECT_EQ(pl.hud_objects.object(i)->visual.get(), nullptr) << i;
        EXPECT_EQ(visuals[i]->ref_count(), 1) << "only the test's reference is left";
        EXPECT_FALSE(pl.hud_objects.object(i)->is_playing()) << i;
    }
    // A timer without a visual takes neither a light level nor a time; its locator is the
    // record's while it is enabled, none once destroyed.
    player_timer_digital& t = pl.hud_objects.timer;
    // Both setters report through their result that nothing was shown, so a caller may use them
    // before the timer has a visual.
    EXPECT_FALSE(t.set_visibility_level(3));
    EXPECT_FALSE(t.set_timer(90));
    // The timer sees its record as const. The cast lets the test give the record a locator name,
    // the one to fall back on when the suit names none.
    player_hud_params& rec = const_cast<player_hud_params&>(*t.params);
    rec.attach_hud_loc = str_shared("wrist_loc");
    t.enabled = 1;
    EXPECT_STREQ(t.attach_locator().c_str(), "wrist_loc");
    // A suit that names a timer locator of its own moves the timer there.
    igame_level* const saved_level = g_level;
    // The suit table is reached through the level, so the level has to be installed before the
    // locator is asked for. The player's suit_type is the index into that table.
    g_level = &level;
    suit_type suit;
    suit.timer_locator = str_shared("suit_loc");
    level.tables.suit_type_table.push_back(static_cast<suit_type&&>(suit));
    pl.suit_type = 0;
    EXPECT_STREQ(t.attach_locator().c_str(), "suit_loc");
    // With the name emptied the suit is still found, so this covers a suit without a locator of
    // its own, not a player without a suit.
    level.tables.suit_type_table[0].timer_locator = str_shared();
    EXPECT_STREQ(t.attach_locator().c_str(), "wrist_loc") << "a suit without one keeps the record's";
    g_level = saved_level;
    t.destroy();
    EXPECT_TRUE(t.attach_locator().empty());
    EXPECT_EQ(t.enabled, 0);
    // Records that name other sections bind nothing, and no block unbinds.
    const player_hud_params strangers[2] = {{"legs_params"}, {"timer_params"}};
    // Binding goes by the record's name and replaces what was there: the arms find no record and
    // lose the one they had, while the timer takes the second entry.
    pl.hud_objects.bind_params(strangers, 2);
    EXPECT_EQ(pl.hud_objects.object(0)->params, nullptr);
    EXPECT_EQ(pl.hud_objects.object(1)->params, &strangers[1]);
    // The parts point into a local array at this stage, so unbinding them also keeps the player
    // from holding those pointers past the end of the test.
    pl.set_class_params(nullptr, nullptr);
    for (uint32_t i = 0; i < player_hud_objects::count; ++i)
        EXPECT_EQ(pl.hud_objects.object(i)->params, nullptr) << i;
}

// The shop's prices follow the player's balance set of the game's difficulty (1 unless set).
TEST_F(player_entity, weaponPricesTakeThePlayersBalanceOfTheDifficulty) {
    cgame game;
    weapon_icon w;
    w.id = 7;
    w.cost = 150;
    game.tables.weapon_icons.push_back(static_cast<weapon_icon&&>(w));
    cgame* const saved_game = g_game;
    g_game = &game;
    g_level = &level;
    player_ptr a = make();
    ASSERT_TRUE(a);
    // This price is asked for before any player is in the level, and the plain cost comes back.
    EXPECT_EQ(game.weapon_price_a(7, true), 150u) << "a class without balance sets prices at factor 1";
    EXPECT_FALSE(game.player_difficulty_flag()) << "no player in the level yet";
    player_class_params params;
    u_vector<balance_set> sets;
    // The factors are fixed-point numbers in which 128 stands for 1. The two sets carry weapon
    // factors of 0.5 and 1.5 and ammunition factors of 1 and 2, so each set and each price can be
    // told apart.
    for (const uint16_t f : {uint16_t(64), uint16_t(192)}) {
        balance_set b;
        b.weapon_price = f;
        b.ammo_price = uint16_t(f + 64);
        b.crosshair = f == 192;
        sets.push_back(b);
    }
    // The sets and the parameters are locals to which the player gets plain pointers. The
    // parameters are taken off the player again before the test ends.
    params.active_balance_sets = &sets;
    as(a).player_params = &params;
    level.set_player(a.get());
    // Difficulty 1 picks the second set: 150 * 192 / 128 = 225 here, and 150 * 256 / 128 = 300 for
    // the other price. Passing false leaves the balance out and gives the plain 150.
    EXPECT_EQ(game.weapon_price_a(7, true), 225u);
    EXPECT_EQ(game.weapon_price_b(7, true), 300u);
    EXPECT_EQ(game.weapon_price_a(7, false), 150u);
    EXPECT_TRUE(game.player_difficulty_flag()) << "the crosshair of difficulty 1";
    player_difficulty_params d;
    // The second argument is the difficulty itself, so this call does not depend on the game's
    // setting. Difficulty 9 is beyond the two sets and is held at index 1.
    ASSERT_TRUE(player_difficulty_params_of(a.get(), 0, &d));
    EXPECT_EQ(d.difficulty_price_factor, 64u);
    EXPECT_EQ(d.difficulty_flag, 0u);
    ASSERT_TRUE(player_difficulty_params_of(a.get(), 9, &d)) << "a higher difficulty takes the last set";
    EXPECT_EQ(d.difficulty_price_factor_alt, 256u);
    EXPECT_EQ(d.difficulty_flag, 1u);
    as(a).player_params = nullptr;
    release_slots();
    g_game = saved_game;
}

// ---- achievement counts ------------------------------------------------------------------------

std::vector<std::string> g_dev_lines;

TEST(player_achievements, countsStepTowardsTheBorderAndCompleteOnce) {
    struct step {
        // A positive or negative delta moves the count, and 0 asks for a reset.
        int32_t delta;
        // True for the one step that brings the count to the border, not for later steps at the
        // border. That lets a caller reward the completion once.
        bool completes;
        // A negative value means that no record may exist after the step, as for a name the game
        // does not know.
        int32_t value_after;
    };
    struct count_case {
        const char* what;
        bool known, unlocked;
        std::vector<step> steps;
        const char* dev_line; // expected among the development messages; null: none at all
    };
    const count_case cases[] = {
        {"three adds of three complete on the third; a fourth does nothing",
         true,
         false,
         {{1, false, 1}, {1, false, 2}, {1, true, 3}, {1, false, 3}},
         nullptr},
        {"a remove after two adds leaves one",
         true,
         false,
         {{1, false, 1}, {1, false, 2}, {-1, false, 1}},
         nullptr},
        {"a reset brings an unfinished count to 0", true, false, {{1, false, 1}, {0, false, 0}}, nullptr},
        {"a reset of a completed one keeps it",
         true,
         false,
         {{1, false, 1}, {1, false, 2}, {1, true, 3}, {0, false, 3}},
         "~trying to reset completed achievement [ACH_T] [3][3]"},
        {"unlocked on the platform it starts complete", true, true, {{1, false, 3}}, nullptr},
        {"a name the game does not know is no record",
         false,
         false,
         {{1, false, -1}},
         "!cannot find achievement [ACH_T]"},
    };
    for (const count_case& c : cases) {
        g_dev_lines.clear();
        // The hook is a plain function pointer, so the lambda cannot capture anything and has to
        // collect the lines in a global.
        debug_msg_set_hook([](const char* t) { g_dev_lines.emplace_back(t); });
        u_vector<player_achievement> records;
        const str_shared name("ACH_T");
        for (const step& st : c.steps) {
            // The border is 3 throughout. Adds give 1, 2 and 3, with completion on the third, and
            // a fourth leaves 3. When the platform already has it unlocked, the new record starts
            // at 3, so even the first add completes nothing.
            EXPECT_EQ(achievement_count_step(records, name, 3, st.delta, c.known, c.unlocked), st.completes)
                << c.what << " delta " << st.delta;
            if (st.value_after < 0) {
                EXPECT_TRUE(records.empty()) << c.what;
                continue;
            }
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(records[0].value, st.value_after) << c.what << " delta " << st.delta;
        }
        // The hook is removed before the lines are checked, so nothing logged later ends up in
        // this case's list.
        debug_msg_set_hook(nullptr);
        if (c.dev_line)
            EXPECT_NE(std::find(g_dev_lines.begin(), g_dev_lines.end(), c.dev_line), g_dev_lines.end())
                << c.what;
        else
            EXPECT_TRUE(g_dev_lines.empty()) << c.what << ": " << (g_dev_lines.empty() ? "" : g_dev_lines[0]);
    }
}

// The check of an achievement the platform holds unlocked answers reached before any step of the
// player's, its record starting at the border; one the platform does not hold, or a name the game
// does not know, makes no record.
TEST_F(player_entity, anAchievementUnlockedOnThePlatformIsReachedBeforeAnyStep) {
    // The achievement table is compiled from text and read back through the game's own loader, so
    // the names and ids the player looks up come by the ordinary path.
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data(
        "data \"scripts\\\\achievement_types.bin\" {\n achievement_types : array \"rec_%04d\" {\n"
        "  { name : stringz = \"ACH_HELD\"\n id : u32 = 0\n trophy_id : u32 = 1\n }\n"
        "  { name : stringz = \"ACH_OPEN\"\n id : u32 = 1\n trophy_id : u32 = 2\n }\n }\n}\n",
        "fixture", true, files, err))
        << err.text();
    ASSERT_EQ(files.size(), 1u);
    cgame game;
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ASSERT_TRUE(ar && game.achievements.load(*ar));
    cgame* const saved_game = g_game;
    xbox_state* const saved_xbox = g_xbox;
    g_game = &game;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    // This unlocks id 0, which the table above gives to ACH_HELD. ACH_OPEN has id 1 and stays
    // locked.
    g_xbox->unlock_achievement(0);
    player_ptr e(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(e);
    cplayer& p = *uobject_cast<cplayer>(e.get());
    // The check itself creates the record, with its value at the border of 3, so the question
    // changes the player's list.
    EXPECT_TRUE(p.achievement_reached(str_shared("ACH_HELD"), 3));
    ASSERT_EQ(p.achievements.size(), 1u);
    EXPECT_EQ(p.achievements[0].value, 3);
    // False here says that this step completed nothing, not that the achievement is lost; the next
    // line confirms it is still reached.
    EXPECT_FALSE(p.achievement_progress(str_shared("ACH_HELD"), 3, 0)) << "a reset leaves it reached";
    EXPECT_TRUE(p.achievement_reached(str_shared("ACH_HELD"), 3));
    EXPECT_FALSE(p.achievement_reached(str_shared("ACH_OPEN"), 3));
    EXPECT_FALSE(p.achievement_reached(str_shared("ACH_NONE"), 3));
    EXPECT_EQ(p.achievements.size(), 1u) << "only the unlocked one has a record";
    // The player is deleted before the platform state and the game it was working with are taken
    // away.
    e.reset();
    xbox_state::destroy(g_xbox);
    g_xbox = saved_xbox;
    g_game = saved_game;
}

// The player's properties are its platform statistics: a set statistic reaches the platform's
// cache, a found one reads it (what the cache lacks stays), one not yet held is made from it, a
// removed one leaves the cache; a name of no 32-bit statistic is refused, and one the player held
// goes as it is asked for.
TEST_F(player_entity, thePlayersPropertiesAreItsPlatformStatistics) {
    xbox_state* const saved_xbox = g_xbox;
    g_xbox = xbox_state::create();
    ASSERT_NE(g_xbox, nullptr);
    player_ptr e(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(e);
    cplayer& p = *uobject_cast<cplayer>(e.get());
    // These are the ids under which the platform's cache keeps VICTORY_POINTS and TRUE_SPARTAN;
    // the test uses them to look at the cache from outside the player.
    const uint32_t victory = 0x10000001, spartan = 0x10000005;
    int32_t cached = 0;

    EXPECT_TRUE(p.set_property(str_shared("VICTORY_POINTS"), 7));
    EXPECT_TRUE(g_xbox->get_counter(victory, &cached));
    EXPECT_EQ(cached, 7);
    // The cache is changed without the player's knowledge. The player still holds 7, so an answer
    // of 9 proves that a read goes to the cache first.
    g_xbox->set_counter(victory, 9);
    uint32_t v = 0;
    EXPECT_TRUE(p.get_property(str_shared("VICTORY_POINTS"), v));
    EXPECT_EQ(v, 9u) << "read again from the cache";
    g_xbox->remove_counter(victory);
    EXPECT_TRUE(p.get_property(str_shared("VICTORY_POINTS"), v));
    EXPECT_EQ(v, 9u) << "a value the cache lacks stays";

    g_xbox->set_counter(spartan, 5);
    human::property* made = p.find_property(str_shared("TRUE_SPARTAN"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->value, 5u) << "made from the cache";
    human::property* fresh = p.find_property(str_shared("SURVIVALIST"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->value, 0u) << "made as 0 where the cache holds nothing";
    // The three are VICTORY_POINTS, TRUE_SPARTAN and SURVIVALIST. The last two were added by being
    // looked up, so find_property can make the list grow.
    EXPECT_EQ(p.property_data.size(), 3u);

    // A bit set or cleared on a statistic reaches the cache, so the next read keeps it.
    g_xbox->set_counter(victory, 3);
    // The player still holds 9, in which bit 3 is already set, while the cache has just been given
    // 3. The result of 11 shows that the change starts from the cached value; the held one would
    // have stayed 9.
    p.modify_property("VICTORY_POINTS", 3, 1);
    EXPECT_TRUE(p.get_property(str_shared("VICTORY_POINTS"), v));
    EXPECT_EQ(v, 11u) << "bit 3 set on 3";
    p.modify_property("VICTORY_POINTS", 0, 0);
    EXPECT_TRUE(p.get_property(str_shared("VICTORY_POINTS"), v));
    EXPECT_EQ(v, 10u) << "bit 0 cleared";
    EXPECT_TRUE(g_xbox->get_counter(victory, &cached));
    EXPECT_EQ(cached, 10);

    EXPECT_TRUE(p.remove_property(str_shared("TRUE_SPARTAN")));
    // A null pointer is passed because the question is whether the counter exists, not what it
    // holds.
    EXPECT_FALSE(g_xbox->get_counter(spartan, nullptr));
    EXPECT_EQ(p.property_data.size(), 2u);

    for (const char* other : {"quest_flag", "LEADERBOARD_SCORE"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(p.set_property(str_shared(other), 1));
        EXPECT_EQ(p.property_data.size(), 2u) << "no property of the player's";
    }
    // One the player held before (an older save's) goes once asked for.
    p.property_data.push_back(human::property{str_shared("quest_flag"), 3});
    // The entry was put into the list directly, since set_property refuses such a name. Looking it
    // up returns null and removes it, which brings the count back to 2.
    EXPECT_EQ(p.find_property(str_shared("quest_flag")), nullptr);
    EXPECT_EQ(p.property_data.size(), 2u);
    // The player goes first, while the platform state its properties are tied to still exists;
    // then that state is destroyed and the earlier one put back.
    e.reset();
    xbox_state::destroy(g_xbox);
    g_xbox = saved_xbox;
}

} // namespace
