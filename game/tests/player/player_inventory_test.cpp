// The actor's inventory: the owner part and its two implementations, the player's hands states
// and their saved form, and the hands state machine run by hand with items that report at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/devices/device_classes.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/player/controls/player_movement.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// An item of a chosen kind whose answers a test sets; it counts what the hands tell it.
struct test_item : inventory_item {
    // With force_slot set, slot_kind() answers the kind the test asked for, although the item has
    // no item_params. Taking the item in play can still give it another place, which is why
    // list_item exists beside take_item.
    explicit test_item(uint8_t k) {
        kind = k;
        forced_slot = k;
        force_slot = true;
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Casts as an item, as the factory's classes do.
    const uobject_type& type_record() const override { return uobject_type_of<inventory_item>(); }
    // While keeps is set the hands must not change away from this item; the checked apply then
    // answers true and leaves the state as it was.
    bool must_keep_hands() const override { return keeps; }
    // While refuses is set, a step that would put this item away is not taken and the machine
    // queues a re-run instead.
    bool refuses_leave(uint8_t, uint8_t) const override { return refuses; }
    // Counts the call and then runs the base, so the item's own hands state still changes and it
    // can later give its end report through deliver_hands_report.
    void hands_enter(uint8_t action, bool fast) override {
        ++entered;
        inventory_item::hands_enter(action, fast);
    }
    void hands_leave() override {
        ++left;
        inventory_item::hands_leave();
    }
    // Only counts: the base is not called, so a load notice has no other effect on the item.
    void notify_after_load() override { ++after_loads; }
    bool is_in_use() const override { return in_use; }
    bool keeps = false, refuses = false, in_use = false;
    int entered = 0, left = 0, after_loads = 0;
};
using item_ptr = std::unique_ptr<test_item, game_test::entity_deleter>;
// The item comes from game_new and goes back through entity_deleter; the two belong together, so
// an item made here must not be handed to a plain unique_ptr or deleted by hand.
item_ptr make_item(uint8_t kind) {
    return item_ptr(game_new<test_item>(16, kind));
}

// An owner part without an actor: it records what the inventory tells it.
struct recording_owner : inventory_owner {
    // The base gets no actor, so the inventory has no children to walk. A test that needs them,
    // such as the one on the longest action time, sets the owner member for a while and clears it
    // again.
    recording_owner() : inventory_owner(nullptr) {}
    bool hands_locked() const override { return locked; }
    bool can_be_healed() const override { return true; }
    void notify_weapon_drawn() override { ++drawn; }
    void notify_item_kind(uint8_t k) override { kinds.push_back(k); }
    void notify_firearm_taken() override { ++firearms; }
    void notify_item_taken(inventory_item*, bool, bool) override { ++taken; }
    // Keeps the new kind of each notice, not the old one. A weapon change therefore shows as one
    // entry for each run, with a repeated kind while the same item goes from being drawn to being
    // held.
    void notify_active_item(uint8_t, uint8_t new_kind, inventory_item*, inventory_item*) override {
        active_kinds.push_back(new_kind);
    }
    bool locked = false;
    int drawn = 0, firearms = 0, taken = 0;
    std::vector<uint8_t> kinds, active_kinds;
};

// The first argument is a weapon index, not a slot kind: 0 is the pistol (kind 1), 1 the rifle
// (kind 2), 2 the second rifle (kind 16), 3 the map and 0xFFFF empty hands. The action is 0 while
// the item is drawn, 1 when it is held, 5 while it is put away and 255 for none. Mixing index and
// kind is the easy mistake here: state(2, 1) wants the second rifle, not the first.
hands_request state(uint16_t item, uint8_t action) {
    hands_request r;
    r.item = item;
    r.action = action;
    return r;
}

// Puts an item into the player's list as it stands: the fixtures' firearms keep the kinds they
// were made with, whatever the pick-up rules would give them.
void list_item(player_inventory& inv, inventory_item* i) {
    inv.items.push_back(i);
    i->holder = &inv;
    // The slot table is a cached index by kind. The push above goes round take_item, so the cache
    // has to be marked stale here or find_kind would go on answering from the old list.
    inv.slot_table_valid = 0;
}

// A player inventory with a pistol and a rifle already listed, empty hands and a delayed-call
// queue of its own. Tests drive it by writing the pending request, running update_hands and
// delivering the items' reports by hand, so no time passes unless a test says so.
struct hands : ::testing::Test {
    recording_owner owner;
    delayed_call_queue calls;
    player_inventory* inv = nullptr;
    // The body the carried items hang on, which makes them usable.
    std::unique_ptr<test_entity, game_test::entity_deleter> carrier{game_new<test_entity>(16)};
    item_ptr pistol = make_item(secondary_slot);
    item_ptr rifle = make_item(primary_slot_1);

    void SetUp() override {
        // A fixed clock makes each due time a plain sum: the shortest re-run delay of 324 ms, for
        // example, is expected at 10324.
        g_engine.timer.game_ms = 10000;
        owner.use_player_inventory();
        // The pointer is fetched after the switch, because switching replaces the inventory
        // object; one fetched earlier would point at the object that is gone.
        inv = static_cast<player_inventory*>(owner.get_inventory());
        ASSERT_TRUE(inv && inv->is_player_inventory());
        // Re-runs land in the fixture's queue, where a test can count them, read their due times
        // and run them with a chosen time.
        inv->calls = &calls;
        for (test_item* it : {pistol.get(), rifle.get()})
            carry(it);
        list_item(*inv, pistol.get());
        list_item(*inv, rifle.get());
    }
    // Sets the item's parent link only. The carrier's list of children stays empty, so code that
    // walks the children finds nothing until a test adds them there.
    void carry(test_item* it) { it->parent.set_object(static_cast<uobject*>(carrier.get())); }
    void TearDown() override {
        // The items go before the inventory that lists them.
        inventory* i = owner.get_inventory();
        // A test may have left the owner with the plain inventory, and then the cast below would
        // be wrong, so the kind is asked first.
        if (i && i->is_player_inventory())
            for (test_item* it : {pistol.get(), rifle.get()})
                static_cast<player_inventory*>(i)->release_item(it, true);
        // The parent links go too, since the items are meant to let go of the carrier before the
        // fixture destroys it.
        pistol->parent.reset();
        rifle->parent.reset();
    }
    // The pistol settled in the hands.
    void hold_pistol() {
        hands_request s = state(0, 1);
        for (int i = 0; i < 3; ++i)
            inv->push_request(s);
        // With the wish equal to the current state an update has nothing to do. Each test then
        // changes one part of the wish, and what moves afterwards comes from that part.
        inv->pending = s;
    }
    const hands_request& current() const { return inv->current_request(); }
};

// ---- the owner part and its implementations ----------------------------------------------------

TEST_F(hands, theSwitchKeepsTheOwnerPartAndTheTakeOverStartsFromEmptyHandsWantingTheRifle) {
    EXPECT_EQ(inv->owner_part, &owner);
    EXPECT_EQ(inv->history_count, 3);
    for (const hands_request& h : inv->history)
        EXPECT_TRUE(h.is_empty_hands());
    // The hands are empty, but the wish is already weapon index 1 held. The first runs would
    // therefore draw the rifle without a key being pressed.
    EXPECT_TRUE(inv->pending.weapon_is(1, 1));
    EXPECT_EQ(inv->waiting_state, 0);
    EXPECT_EQ(inv->fast_slot, 255) << "taken over from the plain inventory";
    // The player inventory is destroyed here and has to clear the holder of each item it lists;
    // otherwise pistol->holder would go on pointing at freed memory.
    owner.use_plain_inventory();
    ASSERT_NE(owner.get_inventory(), nullptr);
    EXPECT_FALSE(owner.get_inventory()->is_player_inventory());
    EXPECT_EQ(owner.get_inventory()->owner_part, &owner);
    EXPECT_EQ(pistol->holder, nullptr) << "the player's list is gone with it";
    owner.use_player_inventory();
    // The old pointer is dead after two switches. The new inventory lists neither firearm, and
    // TearDown releases both from it all the same.
    inv = static_cast<player_inventory*>(owner.get_inventory());
}

struct inventory_switch : game_test::factory_fixture {};

TEST_F(inventory_switch, theLevelsPlayerRunsThePlayerInventoryAndThePreviousOneGoesBackToPlain) {
    entity_ptr a(create_entity(make_clsid("HUMAN")));
    entity_ptr b(create_entity(make_clsid("HUMAN")));
    ASSERT_TRUE(a && b);
    human& ha = *uobject_cast<human>(a.get());
    human& hb = *uobject_cast<human>(b.get());
    for (human* h : {&ha, &hb}) {
        const inventory* fresh = h->get_inventory();
        ASSERT_TRUE(fresh && !fresh->is_player_inventory()) << "an actor starts with the plain inventory";
        // State 22 is the plain inventory's empty hands: hands_empty() answers true for it, and
        // active_item 0xFFFF names no item.
        EXPECT_EQ(fresh->state, 22);
        EXPECT_EQ(fresh->active_item, 0xFFFF);
        EXPECT_TRUE(fresh->hands_empty());
        // The cast gives the address of the actor's inventory_owner part, which can differ from
        // the address of the actor itself, so the base pointers are what must be compared.
        EXPECT_EQ(fresh->owner_part, static_cast<inventory_owner*>(h));
    }
    igame_level level;
    level.set_player(a.get());
    ASSERT_TRUE(ha.get_inventory()->is_player_inventory());
    EXPECT_EQ(ha.get_inventory()->owner_part, static_cast<inventory_owner*>(&ha));
    EXPECT_FALSE(hb.get_inventory()->is_player_inventory());
    // One call does two switches: the new player gets the player inventory and the one before it
    // returns to the plain kind, so at no time do two actors run the player's hands for this
    // level.
    level.set_player(b.get());
    EXPECT_FALSE(ha.get_inventory()->is_player_inventory());
    EXPECT_EQ(ha.get_inventory()->owner_part, static_cast<inventory_owner*>(&ha));
    ASSERT_TRUE(hb.get_inventory()->is_player_inventory());
    EXPECT_EQ(hb.get_inventory()->owner_part, static_cast<inventory_owner*>(&hb));
    level.set_player(nullptr);
}

// Whether a player is the level's one differs between the machine or run that saves and the one
// that loads (a host's quick-save on its client, a network level saved while played alone): the
// plain, unkeyed form a save takes reads back in step whichever inventory each side runs.
TEST_F(inventory_switch, aPlayersSavedHandsReadBackInStepWhicheverSideRunsThePlayersInventory) {
    // All four combinations of who is the level's player when saving and when loading. The two
    // mixed rows are the ones where a form that depended on the inventory's kind would be read
    // wrongly.
    const struct {
        const char* what;
        bool saved_as_level_player, loaded_as_level_player;
    } cases[] = {
        {"the level's player on both sides", true, true},
        {"the level's player saved, a remote one loaded", true, false},
        {"a remote player saved, the level's loaded", false, true},
        {"a remote player on both sides", false, false},
    };
    constexpr uint32_t after = 0x5EA1F00Du;
    for (const auto& c : cases) {
        entity_ptr saved(create_entity(make_clsid("PLAYER")));
        entity_ptr loaded(create_entity(make_clsid("PLAYER")));
        ASSERT_TRUE(saved && loaded);
        igame_level level;
        if (c.saved_as_level_player) level.set_player(saved.get());
        human& from = *uobject_cast<human>(saved.get());
        // The archive has no keys, so the reader cannot look for a name to find its place again.
        // One byte too many or too few in the hands state would shift everything that follows.
        const bytes b = test_support::archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
            // The qualified name calls the owner part's own function even where a derived class
            // overrides it, so the bytes hold the inventory state and the mark, and nothing else
            // of the player.
            from.inventory_owner::save_state(w);
            uint32_t mark = after;
            io(w, "after", mark);
        });
        // Moving the level to the loaded player, or to none, also turns the saved one back to the
        // plain inventory. Its bytes are already taken, so that no longer matters.
        level.set_player(c.loaded_as_level_player ? loaded.get() : nullptr);
        human& to = *uobject_cast<human>(loaded.get());
        ASSERT_EQ(to.get_inventory()->is_player_inventory(), c.loaded_as_level_player) << c.what;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(r) << c.what;
        EXPECT_TRUE(to.inventory_owner::load_state(*r, 0)) << c.what;
        // Starts at 0, so a read that leaves the value alone cannot pass for the mark that was
        // written.
        uint32_t mark = 0;
        EXPECT_TRUE(io(*r, "after", mark)) << c.what;
        EXPECT_EQ(mark, after) << c.what << ": what follows the hands is read where it was written";
        level.set_player(nullptr);
    }
    // An actor that is no player keeps the plain form, which has no update mode.
    entity_ptr npc(create_entity(make_clsid("HUMAN")));
    ASSERT_TRUE(npc);
    human& h = *uobject_cast<human>(npc.get());
    // This archive carries keys, because the check below asks for the name of the next entry and
    // not just for its value.
    const bytes plain =
        test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                    [&](archive_stream& w) { h.inventory_owner::save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(plain);
    ASSERT_TRUE(r);
    // The request and the quick-throw slot are read first only to bring the reader to the place
    // where the player's form would have its update mode.
    hands_request skipped;
    ASSERT_TRUE(skipped.io(*r));
    uint8_t fast = 0;
    ASSERT_TRUE(io(*r, "_fast_slot", fast));
    EXPECT_TRUE(r->next_key_is(0, "_item_to_spawn")) << "an NPC's hands carry no update mode";
}

// A HUD whose UI-mode users a test sets.
struct locking_hud : ihud_manager {
    void show_hit_mark(uint32_t, float, float) override {}
    void set_ui_mode(uint8_t) override {}
    uint8_t ui_mode() const override { return 0; }
    void move_cursor(float, float, int32_t) override {}
    vec2f cursor_position() const override { return vec2f{0, 0}; }
    bool cursor_ray(vec3f*, vec3f*) const override { return false; }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
    // The one answer that counts here: any number above 0 locks the player's hands. The other
    // members are there because the interface asks for them.
    int32_t hands_lock() const override { return users; }
    int32_t users = 0;
};

// The player's hands are locked while any UI-mode user holds the screen; the item in the hands is
// then none to a caller that checks the lock.
TEST_F(inventory_switch, thePlayersHandsLockWithTheHudsUiModeUsers) {
    entity_ptr p(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(p);
    human& h = *uobject_cast<human>(p.get());
    locking_hud hud;
    cgame game;
    game.hud = &hud;
    // The hands lock is asked through the global game and its HUD, so the local game is made
    // current here and taken back at the end, before it and the HUD go out of scope.
    g_game = &game;
    igame_level level;
    level.set_player(p.get());
    auto* inv = static_cast<player_inventory*>(h.get_inventory());
    ASSERT_TRUE(inv->is_player_inventory());
    item_ptr rifle = make_item(primary_slot_1);
    rifle->parent.set_object(p.get());
    inv->take_item(rifle.get(), true, false);
    // Without a pistol the rifle takes the pistol's place.
    ASSERT_EQ(rifle->slot_kind(), secondary_slot);
    // Index 0 and not 1: the rifle was taken without a pistol present and now sits in the
    // secondary slot, so index 1 would name no item.
    hands_request held = state(0, 1);
    inv->push_request(held);
    EXPECT_FALSE(h.hands_locked());
    // The third argument asks for the lock check. The same item is then hidden at line two of the
    // locked part, while the call without arguments goes on answering it.
    EXPECT_EQ(inv->hands_item(0, false, true), rifle.get());
    hud.users = 2;
    EXPECT_TRUE(h.hands_locked());
    EXPECT_EQ(inv->hands_item(0, false, true), nullptr);
    EXPECT_EQ(inv->hands_item(), rifle.get()) << "without the lock check";
    hud.users = 0;
    EXPECT_FALSE(h.hands_locked());
    inv->release_item(rifle.get(), true);
    rifle->parent.reset();
    level.set_player(nullptr);
    g_game = nullptr;
}

// The player's questions about what it carries answer no (or none) without the item; the weapon
// slots are distinct only with three classes in them.
TEST_F(inventory_switch, thePlayersCarriedThingsQuestionsNeedTheItemAndDistinctSlotsThreeClasses) {
    entity_ptr e(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(e);
    cplayer& p = *uobject_cast<cplayer>(e.get());
    igame_level level;
    level.set_player(e.get());
    auto* inv = static_cast<player_inventory*>(p.get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    // Used on an inventory with nothing in it, where each question has to come back with null or
    // false and must not read an item that is not there.
    const auto none_answers = [&](const char* when) {
        EXPECT_EQ(p.gasmask_item(), nullptr) << when;
        EXPECT_EQ(p.nightvision_item(), nullptr) << when;
        EXPECT_FALSE(p.is_gasmask_on()) << when;
        EXPECT_FALSE(p.is_charger_on()) << when;
        EXPECT_FALSE(p.hands_item_is(0xFFFFFFFFu)) << when;
        EXPECT_FALSE(p.carries_all_throwables()) << when;
        EXPECT_FALSE(p.weapon_slots_distinct()) << when;
    };
    none_answers("empty");
    std::vector<item_ptr> items;
    // Gives the item a class through params, hangs it on the player so that it counts as usable,
    // and lists it without the pick-up rules, which would move a firearm to the first free place.
    const auto carry = [&](uint8_t kind, const uobject_params* params) {
        items.push_back(make_item(kind));
        items.back()->params = params;
        items.back()->parent.set_object(e.get());
        list_item(*inv, items.back().get());
        return items.back().get();
    };
    // Two firearms of one class and a pistol: not distinct, whatever else is carried.
    uobject_params ak, shotgun, revolver;
    ak.class_id = make_clsid("WEAPON_AK_74");
    shotgun.class_id = make_clsid("WEAPON_DUPLET");
    revolver.class_id = make_clsid("WEAPON_REVOLVER");
    carry(secondary_slot, &revolver);
    carry(primary_slot_1, &ak);
    // The second rifle is the one whose class changes. The three slots go from revolver, AK, AK
    // through revolver, AK, revolver to revolver, AK, Duplet, and only the last set has three
    // different classes.
    test_item* second = carry(primary_slot_2, &ak);
    EXPECT_FALSE(p.weapon_slots_distinct()) << "two of one class";
    second->params = &revolver;
    EXPECT_FALSE(p.weapon_slots_distinct()) << "the pistol's class again";
    second->params = &shotgun;
    EXPECT_TRUE(p.weapon_slots_distinct());
    // The devices answer once carried, and tell whether they are at work.
    test_item* mask = carry(gasmask_slot, nullptr);
    test_item* goggles = carry(nightvision_slot, nullptr);
    test_item* charger = carry(charger_slot, nullptr);
    EXPECT_EQ(p.gasmask_item(), mask);
    EXPECT_EQ(p.nightvision_item(), goggles);
    EXPECT_FALSE(p.is_gasmask_on());
    // Carrying the mask is not enough for is_gasmask_on: it was false above with the mask already
    // listed, and it turns true with in_use alone.
    mask->in_use = charger->in_use = true;
    EXPECT_TRUE(p.is_gasmask_on());
    EXPECT_TRUE(p.is_charger_on());
    // Every throwable kind but the last, then the last.
    for (uint8_t kind : {knife_slot, grenade_slot, grenade_sticky, grenade_flame_slot, claymore_slot})
        carry(kind, nullptr);
    EXPECT_FALSE(p.carries_all_throwables()) << "no C4";
    carry(c4_slot, nullptr);
    EXPECT_TRUE(p.carries_all_throwables());
    // The script's crouch asks only when standing and lets go only when crouched.
    p.move_state = p.move_state_target = 0;
    // move_state is the posture the player has and move_state_target the one asked for. The
    // request writes the target only, so the two differ until the movement code catches up.
    p.set_crouch_request();
    EXPECT_EQ(p.move_state_target, uint32_t(move_crouch));
    // Letting go looks at the posture reached, not at the request. Standing with a crouch still
    // asked for, the call does nothing, so a request cannot be taken back before the player is
    // down.
    p.clear_crouch_request();
    EXPECT_EQ(p.move_state_target, uint32_t(move_crouch)) << "not crouched yet: the request stays";
    p.move_state = move_crouch;
    p.move_state_target = 0;
    p.set_crouch_request();
    EXPECT_EQ(p.move_state_target, 0u) << "already crouched";
    // The target holds two bits, and letting go must take out the crouch bit alone, or a player
    // who is walking forward would stop.
    p.move_state_target = move_crouch | move_forward;
    p.clear_crouch_request();
    EXPECT_EQ(p.move_state_target, uint32_t(move_forward));
    for (item_ptr& i : items) {
        inv->release_item(i.get(), true);
        i->parent.reset();
    }
    level.set_player(nullptr);
}

// The scripts' mask and charger commands reach the carried device and nothing without one;
// god mode answers for either of its bits.
TEST_F(inventory_switch, theScriptsMaskAndChargerCommandsNeedTheDeviceAndGodModeHasTwoBits) {
    entity_ptr e(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(e);
    cplayer& p = *uobject_cast<cplayer>(e.get());
    igame_level level;
    level.set_player(e.get());
    auto* inv = static_cast<player_inventory*>(p.get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    // Three commands with no mask carried. They have no result to check; getting past them without
    // touching an absent device is the point.
    p.gasmask_set_value(0.5f, 2000.0f);
    p.gasmask_set_level(0.25f);
    p.gasmask_reset();
    EXPECT_FALSE(p.charger_query());
    EXPECT_FALSE(p.charger_state());
    EXPECT_FALSE(p.hands_busy_any());
    entity_ptr mask_e(create_entity(class_id::gasmask));
    entity_ptr charger_e(create_entity(class_id::charger));
    auto* mask = uobject_cast<gasmask>(mask_e.get());
    auto* box = uobject_cast<charger>(charger_e.get());
    ASSERT_TRUE(mask && box);
    // The inventory finds a device by its kind, so both factory-made devices get theirs here
    // before anything looks them up.
    mask->kind = gasmask_slot;
    box->kind = charger_slot;
    // A link to the mask lying in reach takes it; a link to anything else takes nothing; both
    // links are let go.
    const auto listed = [&](const inventory_item* i) {
        return std::find(inv->items.begin(), inv->items.end(), i) != inv->items.end();
    };
    weak_ref reach;
    reach.set_object(box);
    // The call takes the link by reference and clears it whether or not the item was taken. A
    // caller that still needs the entity has to keep a link of its own.
    p.take_nearest_gasmask(reach);
    EXPECT_FALSE(listed(box)) << "no gas mask";
    EXPECT_FALSE(reach.is_alive());
    reach.set_object(mask);
    p.take_nearest_gasmask(reach);
    EXPECT_TRUE(listed(mask));
    EXPECT_FALSE(reach.is_alive());
    // Listed again below as the fixture lists items, with its kind as made.
    inv->release_item(mask, true);
    mask->kind = gasmask_slot;
    for (inventory_item* i : {static_cast<inventory_item*>(mask), static_cast<inventory_item*>(box)}) {
        i->parent.set_object(e.get());
        list_item(*inv, i);
    }
    ASSERT_EQ(p.gasmask_item(), mask);
    p.gasmask_set_value(0.5f, 2000.0f);
    EXPECT_FLOAT_EQ(mask->factor_target, 0.5f);
    EXPECT_FLOAT_EQ(mask->factor_rate, 0.5f) << "per second, to reach it in two";
    p.gasmask_set_value(2.0f, 0.0f);
    EXPECT_FLOAT_EQ(mask->factor_rate, 1.0e6f) << "no time: as good as at once, never a division by 0";
    p.gasmask_set_level(0.25f);
    EXPECT_FLOAT_EQ(mask->usage_value(), 0.25f) << "the override stands in for the computed usage";
    p.gasmask_reset();
    EXPECT_FLOAT_EQ(mask->factor_target, 1.0f);
    EXPECT_FLOAT_EQ(mask->factor_rate, 0.0f);
    // A negative value in this entry means that no override is set; setting the level puts 0.25 in
    // force and the reset makes the entry negative again.
    EXPECT_LT(mask->config_fp32[3], 0.0f) << "the computed usage counts again";
    // The charger's two questions: room for more charge, and charging (states 5 and 6).
    const struct {
        float charge, step;
        uint8_t state;
        bool room, charging;
    } chargers[] = {
        {0.0f, 1.0f, 0, true, false},  {0.95f, 1.0f, 0, false, false}, {0.5f, 2.0f, 5, true, true},
        {0.85f, 2.0f, 6, false, true}, {0.2f, 1.0f, 4, true, false},
    };
    for (const auto& c : chargers) {
        SCOPED_TRACE(testing::Message() << c.charge << " " << int(c.state));
        box->charge = c.charge;
        box->charge_step = c.step;
        box->fsm.state = c.state;
        EXPECT_EQ(p.charger_query(), c.room);
        EXPECT_EQ(p.charger_state(), c.charging);
    }
    // God mode answers for the developers' bit and for "g_god"'s; the other option bits do not.
    const uint32_t saved_options = game_options;
    // Either of the two lowest bits is enough: 0x41 holds 0x1 and 0x2 is the other one, while 0x40
    // and 0x108 hold neither.
    for (const auto& [options, god] :
         {std::pair{0x40u, false}, std::pair{0x41u, true}, std::pair{0x2u, true}, std::pair{0x108u, false}}) {
        game_options = options;
        EXPECT_EQ(p.is_god_mode(), god) << std::hex << options;
    }
    game_options = saved_options;
    for (inventory_item* i : {static_cast<inventory_item*>(mask), static_cast<inventory_item*>(box)}) {
        inv->release_item(i, true);
        i->parent.reset();
    }
    level.set_player(nullptr);
}

// A HUD that counts the popups, screens and the quick drop it is asked to show.
struct counting_hud : locking_hud {
    // The HUD has to say that it can open the popups; the counts below then show what the commands
    // really asked it to do.
    bool gpad_can_open() const override { return true; }
    void open_gpad_popup(bool) override { ++calls; }
    void open_weapon_screen(bool) override { ++calls; }
    void show_quick_drop(bool) override { ++calls; }
    // One counter serves all three calls, so a command is judged by how many HUD calls it makes:
    // the weapons popup makes two, the others one.
    int calls = 0;
};

// The HUD commands of the keys reach the HUD for the level's player only; another player's keys
// open nothing on this screen.
TEST_F(inventory_switch, theKeysHudCommandsReachTheHudForTheLevelsPlayerOnly) {
    entity_ptr own(create_entity(make_clsid("PLAYER")));
    entity_ptr remote(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(own && remote);
    counting_hud hud;
    cgame game;
    game.hud = &hud;
    g_game = &game;
    igame_level level;
    level.set_player(own.get());
    igame_level* const saved_level = g_level;
    g_level = &level;
    // The local queue takes the place of the global one, so a call that a command leaves waiting
    // is dropped with it and cannot run in a later test against players that no longer exist.
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    const struct {
        const char* name;
        // A pointer to a member function lets the same row run on the remote player first and on
        // the level's own player after that.
        void (cplayer::*command)();
        int calls;
    } commands[] = {
        {"devices popup", &cplayer::popup_devices_delay, 1},
        {"weapons popup", &cplayer::popup_weapons_delay, 2},
        {"quick drop", &cplayer::show_fast_drop, 1},
        {"devices popup start", &cplayer::start_devices_popup, 1},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        hud.calls = 0;
        (uobject_cast<cplayer>(remote.get())->*c.command)();
        EXPECT_EQ(hud.calls, 0) << "a remote player";
        (uobject_cast<cplayer>(own.get())->*c.command)();
        EXPECT_EQ(hud.calls, c.calls) << "the level's player";
    }
    // Emptied while the players still exist and before the old queue is put back.
    queue.clear();
    delayed_call_queue::set_instance(saved);
    g_level = saved_level;
    level.set_player(nullptr);
    g_game = nullptr;
}

// An input whose last press a test chooses: a key or a pad button.
struct pressed_input : cinput {
    // One button transition is all it takes for pad_active() to answer true, and the tests use
    // this to switch the hands to their pad rules.
    void press_pad() { pad_transition(key_pad_dpad_up, true, false); }
};

// The weapons key opens the weapon screen after its delay even while a charger with room to pump
// is carried; only the pad's popup button starts the charger at once.
TEST_F(inventory_switch, theWeaponsKeyOpensTheScreenOverAUsableChargerAndThePadsButtonCharges) {
    entity_ptr own(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(own);
    cplayer& p = *uobject_cast<cplayer>(own.get());
    p.health = 100.0f;
    counting_hud hud;
    cgame game;
    game.hud = &hud;
    g_game = &game;
    igame_level level;
    level.set_player(own.get());
    igame_level* const saved_level = g_level;
    g_level = &level;
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    auto* inv = static_cast<player_inventory*>(p.get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    entity_ptr charger_e(create_entity(class_id::charger));
    auto* box = uobject_cast<charger>(charger_e.get());
    ASSERT_TRUE(box);
    box->kind = charger_slot;
    // Half full, the charger has room to pump. The two assertions below make sure that it could
    // really be used, so the key's choice of the screen is a choice and not the lack of a charger.
    box->charge = 0.5f;
    box->charge_step = 1.0f;
    box->parent.set_object(own.get());
    list_item(*inv, box);
    ASSERT_EQ(inv->find_kind(charger_slot, true), box);
    ASSERT_TRUE(box->is_available());
    cinput* const saved_input = g_input;
    pressed_input input;
    g_input = &input;
    const uint32_t weapons_key = 70;
    // The press only queues one call. A key let go soon is meant to open nothing, which is why the
    // HUD has heard nothing yet.
    p.on_action_press(weapons_key, 0, 0, false);
    ASSERT_EQ(queue.size(), 1u) << "the screen waits for the key to be held";
    EXPECT_EQ(hud.calls, 0);
    // The time passed in lies a second past the clock, later than the call's due time, so the
    // queued opening runs now and makes its two HUD calls.
    queue.run_due(g_engine.timer.game_ms + 1000);
    EXPECT_EQ(hud.calls, 2) << "prepared and opened";
    p.on_action_release(weapons_key, 0, 0, false);
    input.press_pad();
    ASSERT_TRUE(input.pad_active());
    hud.calls = 0;
    // The same key code as before, now with the pad as the last input used. The charger takes the
    // press, so neither the queue nor the HUD may see it.
    p.on_action_press(weapons_key, 0, 0, true);
    EXPECT_EQ(queue.size(), 0u) << "the pad's button works the charger, no screen is queued";
    EXPECT_EQ(hud.calls, 0);
    g_input = saved_input;
    queue.clear();
    delayed_call_queue::set_instance(saved);
    // The charger leaves the list and lets go of its parent while the player is still the level's
    // one, since setting another player replaces the inventory that inv points to.
    inv->release_item(box, true);
    box->parent.reset();
    g_level = saved_level;
    level.set_player(nullptr);
    g_game = nullptr;
}

// A HUD that counts the weapon and ammunition boxes it is asked to show.
struct box_hud : locking_hud {
    void show_weapon_box() override { ++weapon_boxes; }
    void show_ammo_box() override { ++ammo_boxes; }
    int weapon_boxes = 0, ammo_boxes = 0;
};

// A weapon taken over another shows the HUD's weapon and ammunition boxes; the first item in empty
// hands, the quick knife coming or going and an item that is no hands kind show none.
TEST_F(inventory_switch, aWeaponTakenOverAnotherShowsTheWeaponBoxes) {
    entity_ptr own(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(own);
    cplayer& p = *uobject_cast<cplayer>(own.get());
    box_hud hud;
    cgame game;
    game.hud = &hud;
    g_game = &game;
    igame_level level;
    level.set_player(own.get());
    igame_level* const saved_level = g_level;
    g_level = &level;
    // The numbers are slot kinds: 1 the revolver, 2 and 16 the rifles, 3 a grenade, 7 the kit, 11
    // the quick knife and 22 empty hands. The boxes need a weapon on both sides, so 22 to 2 shows
    // none, and neither does 2 to 11 or 11 to 2.
    const struct {
        const char* name;
        uint8_t from, to;
        int shown;
    } cases[] = {
        {"rifle to revolver", 2, 1, 1},
        {"revolver to the second rifle", 1, 16, 1},
        {"a grenade over the rifle", 2, 3, 1},
        {"the first item in empty hands", 22, 2, 0},
        {"back from the quick knife", 11, 2, 0},
        {"the quick knife", 2, 11, 0},
        {"the medical kit", 2, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hud.weapon_boxes = hud.ammo_boxes = 0;
        // Called directly and without items, so the answer rests on the two kinds alone.
        p.notify_active_item(c.from, c.to, nullptr, nullptr);
        EXPECT_EQ(hud.weapon_boxes, c.shown);
        EXPECT_EQ(hud.ammo_boxes, c.shown);
    }
    g_level = saved_level;
    level.set_player(nullptr);
    g_game = nullptr;
}

// The level's player names the entities it wears; another player's links and a missing level
// answer no. A lamp's holder is the first player up its parents whose torch it is, and the entity
// manager keeps the level player's hands and knife while the player stands.
TEST_F(inventory_switch, theLevelsPlayerNamesItsWornEntitiesAndTheTorchsHolder) {
    entity_ptr own(create_entity(make_clsid("PLAYER")));
    entity_ptr remote(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(own && remote);
    cplayer& p = *uobject_cast<cplayer>(own.get());
    cplayer& q = *uobject_cast<cplayer>(remote.get());
    std::vector<entity_ptr> worn;
    for (uint32_t i = 0; i < player_heap + 1; ++i) {
        // Only the knife's place gets a knife. The torch and the heap are made as hands entities,
        // which shows that the questions go by the player's links and not by the class of the
        // entity.
        worn.emplace_back(
            create_entity(i == player_knife ? class_id::players_knife : class_id::players_hands));
        ASSERT_TRUE(worn.back());
        p.attached[i].set(worn.back().get());
    }
    entity_ptr stranger(create_entity(class_id::players_hands));
    q.attached[player_torch].set(stranger.get());
    // The order matters: query i has to belong to place i of the attached array, because the loop
    // below expects exactly answer i to be true for worn[i].
    bool (*const queries[])(const uobject*) = {
        &cplayer::is_players_hands_entity, &cplayer::is_players_knife_entity,
        &cplayer::is_players_torch_entity, &cplayer::is_players_heap_entity};
    const auto answers = [&](const uobject* e) {
        std::vector<bool> a;
        for (auto query : queries)
            a.push_back(query(e));
        return a;
    };
    igame_level level;
    igame_level* const saved_level = g_level;
    // The four questions are static and find the player through the global level, so without a
    // level each of them has to answer false and not follow a null pointer.
    g_level = nullptr;
    EXPECT_EQ(answers(worn[player_hands].get()), (std::vector<bool>{false, false, false, false}))
        << "no level";
    g_level = &level;
    level.set_player(own.get());
    for (uint32_t i = 0; i < player_heap + 1; ++i) {
        std::vector<bool> expected(4, false);
        expected[i] = true;
        EXPECT_EQ(answers(worn[i].get()), expected) << i;
    }
    EXPECT_EQ(answers(stranger.get()), (std::vector<bool>{false, false, false, false})) << "another player's";
    EXPECT_EQ(answers(nullptr), (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(worn[player_hands]->is_players_hands());
    EXPECT_TRUE(worn[player_knife]->is_players_knife());
    EXPECT_FALSE(stranger->is_players_hands());
    // The torch hangs in the hands the player carries: the player is found two parents up.
    uobject* torch = worn[player_torch].get();
    // Builds the chain torch, hands, player. The search has to go on past the hands, which are no
    // player, to the second parent.
    torch->parent.set_object(worn[player_hands].get());
    worn[player_hands]->parent.set_object(own.get());
    cplayer* holder = nullptr;
    EXPECT_TRUE(cplayer::torch_holder(torch, &holder));
    EXPECT_EQ(holder, &p);
    // Its parent is the level's player, but the torch link that names it belongs to the other
    // player. Being carried is therefore not enough to have a torch holder.
    stranger->parent.set_object(own.get());
    EXPECT_FALSE(cplayer::torch_holder(stranger.get(), &holder)) << "carried, but not the player's torch";
    EXPECT_FALSE(cplayer::torch_holder(worn[player_heap].get(), &holder)) << "no parent";
    // While the level runs, the player's hands and knife are not destroyed; its heap may be.
    server_entity_manager manager;
    test_support::log_recorder log;
    level.state = 5;
    for (const int slot : {int(player_hands), int(player_knife)}) {
        // The refused entity never reaches the destroy queue, so its size stays 0 for both slots,
        // and the refusal is logged.
        manager.destroy(worn[size_t(slot)].get());
        EXPECT_EQ(manager.destroy_queue_size(), 0u) << slot;
    }
    EXPECT_TRUE(log.has_line("#!trying to destroy player's hands/knife while player exists"));
    manager.destroy(worn[player_heap].get());
    EXPECT_EQ(manager.destroy_queue_size(), 1u);
    // The level stops running and the parent links are cleared before the entities go, so that
    // none of them is still hanging on another when it is destroyed.
    level.state = 0;
    torch->parent.reset();
    worn[player_hands]->parent.reset();
    stranger->parent.reset();
    level.set_player(nullptr);
    g_level = saved_level;
}

// The level's player looks through its view camera; any other player along its head angles
// (pitch down gives a negative y); only the level's player has a camera position.
TEST_F(inventory_switch, aPlayerLooksThroughItsViewCameraWhenTheLevelsAndAlongItsHeadOtherwise) {
    entity_ptr own(create_entity(make_clsid("PLAYER")));
    entity_ptr remote(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(own && remote);
    cplayer& p = *uobject_cast<cplayer>(own.get());
    cplayer& q = *uobject_cast<cplayer>(remote.get());
    igame_level level;
    igame_level* const saved_level = g_level;
    g_level = &level;
    level.set_player(own.get());
    weak_ref own_link, remote_link;
    own_link.set_object(own.get());
    remote_link.set_object(remote.get());
    p.view_camera = &p.camera;
    // The camera's direction comes with w at 1 and the answer has to have w at 0, as a direction
    // must not pick up a translation when a matrix is applied to it.
    p.camera.direction = vec4f{0.0f, 0.6f, 0.8f, 1.0f};
    p.camera.position = vec4f{1.0f, 2.0f, 3.0f, 1.0f};
    const vec4f d = cplayer::view_direction(own_link);
    EXPECT_FLOAT_EQ(d.y, 0.6f);
    EXPECT_FLOAT_EQ(d.z, 0.8f);
    EXPECT_EQ(d.w, 0.0f);
    vec3f at{0, 0, 0};
    EXPECT_TRUE(cplayer::camera_position(own_link, &at));
    EXPECT_EQ(at.z, 3.0f);
    // Neither another player nor an empty link has a camera position; the call answers false for
    // both, so its result has to be checked before the vector is used.
    EXPECT_FALSE(cplayer::camera_position(remote_link, &at));
    EXPECT_FALSE(cplayer::camera_position(weak_ref(), &at));
    const float pi = 3.14159265f;
    // Pitch turns y and yaw turns x and z. A pitch of 30 degrees gives y = -sin 30 = -0.5 and z =
    // cos 30 = 0.866; with a pitch of -30 and a yaw of 180 degrees both signs turn round, and x
    // stays 0.
    const struct {
        float pitch, yaw;
        vec3f expected;
    } heads[] = {
        {0.0f, 0.0f, {0.0f, 0.0f, 1.0f}},
        {0.0f, pi / 2, {1.0f, 0.0f, 0.0f}},
        {pi / 6, 0.0f, {0.0f, -0.5f, 0.8660254f}},
        {-pi / 6, pi, {0.0f, 0.5f, -0.8660254f}},
    };
    for (const auto& h : heads) {
        SCOPED_TRACE(testing::Message() << h.pitch << " " << h.yaw);
        q.camera_owner.set_head_angles(vec3f{h.pitch, h.yaw, 0.0f});
        // The angles are read back because the camera owner may keep them in another form than it
        // was given; the formula has to hold for the ones it keeps, and the table for the ones
        // that were set.
        const vec3f a = q.camera_owner.head_angles();
        const vec4f v = cplayer::view_direction(remote_link);
        EXPECT_NEAR(v.x, std::sin(a.y) * std::cos(a.x), 1e-5f);
        EXPECT_NEAR(v.x, h.expected.x, 1e-4f);
        EXPECT_NEAR(v.y, h.expected.y, 1e-4f);
        EXPECT_NEAR(v.z, h.expected.z, 1e-4f);
    }
    const vec4f none = cplayer::view_direction(weak_ref());
    EXPECT_EQ(none.z, 1.0f) << "no player: straight ahead";
    // The view camera points into the player itself and is cleared here, as the level then goes
    // back to having no player.
    p.view_camera = nullptr;
    level.set_player(nullptr);
    g_level = saved_level;
}

TEST_F(hands, theSlotTableKeepsTheLastItemOfEachKindAndNoKindPastIt) {
    item_ptr second_rifle = make_item(primary_slot_1);
    // Kinds 30 and 255 lie outside the slot table. Such items may be in the list, but building the
    // table must skip them, or it would write past its end.
    item_ptr odd = make_item(30);
    item_ptr none = make_item(255);
    for (test_item* i : {second_rifle.get(), odd.get(), none.get()})
        list_item(*inv, i);
    // The list holds the rifle first and the second rifle after it. Filling the table in list
    // order lets the later item overwrite the earlier one of its kind.
    EXPECT_EQ(inv->find_kind(primary_slot_1, false), second_rifle.get());
    EXPECT_EQ(inv->find_kind(secondary_slot, false), pistol.get());
    // Kind 22 belongs to no item here and the others lie past the table, so the lookup has to
    // check its range before it indexes.
    for (uint8_t k : {uint8_t(22), uint8_t(30), uint8_t(200), uint8_t(255)})
        EXPECT_EQ(inv->find_kind(k, false), nullptr) << int(k);
    for (inventory_item* e : inv->slot_table)
        EXPECT_TRUE(e == nullptr || e->slot_kind() < slot_table_size);
    // The release makes the table stale. The next lookup builds it again from the items left, and
    // the first rifle, hidden until now, is found.
    inv->release_item(second_rifle.get(), true);
    EXPECT_EQ(inv->find_kind(primary_slot_1, false), rifle.get());
    {
        // Declared in an inner block on purpose: the item is destroyed while it is still listed,
        // and its destruction has to take it out of the inventory.
        item_ptr passing = make_item(primary_slot_2);
        inv->take_item(passing.get(), true, false);
        EXPECT_EQ(inv->find_kind(primary_slot_2, false), passing.get());
    }
    EXPECT_EQ(inv->find_kind(primary_slot_2, false), nullptr) << "an item that goes leaves the list";
    EXPECT_EQ(second_rifle->holder, nullptr);
    // Taking an item in play tells the owner its kind and, for firearms, that the weapon list changed.
    const int taken_before = owner.taken;
    item_ptr stick = make_item(grenade_slot), spare = make_item(primary_slot_2);
    carry(stick.get());
    carry(spare.get());
    inv->take_item(stick.get(), false, false);
    inv->take_item(spare.get(), false, false);
    EXPECT_EQ(owner.kinds, (std::vector<uint8_t>{grenade_slot, primary_slot_2}));
    EXPECT_EQ(owner.firearms, 1);
    EXPECT_EQ(owner.taken - taken_before, 2);
    inv->release_item(stick.get(), true);
    inv->release_item(spare.get(), true);
    for (test_item* i : {odd.get(), none.get()})
        inv->release_item(i, true);
}

// A gas mask and a filter held in the hands' reach, of their slot kinds.
template <class Device> struct held_device : Device {
    explicit held_device(uint8_t k) {
        // The base class depends on the template parameter, so its members are found only through
        // this->.
        this->kind = k;
        this->forced_slot = k;
        this->force_slot = true;
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Replaces the real question of reach with a flag, so a mask out of reach can be tested
    // without placing it anywhere.
    bool is_held() const override { return held; }
    bool held = true;
};

TEST_F(hands, theMountedFilterCountsInWholeSecondsAndTheSupplyAddsTheSpareFilter) {
    // Each part is rounded by itself and the sum comes after: 2.4 gives 2, 119.6 gives 120, and
    // the supply is 122. A value that is no number or below zero counts as 0. 1e12 stops at
    // 0xFFFFFFFF, and the sum of two such values stays there as well and does not wrap round.
    const struct {
        const char* what;
        float time, capacity, spare;
        bool mask_held;
        uint32_t fitted, supply;
    } cases[] = {
        {"rounded up", 2.6f, 100.0f, 0.0f, true, 3, 3},
        {"rounded down", 2.4f, 100.0f, 119.6f, true, 2, 122},
        {"nothing mounted", 50.0f, 0.0f, 30.0f, true, 0, 30},
        {"a mask out of reach", 50.0f, 100.0f, 30.0f, false, 0, 30},
        {"no time", std::nanf(""), 100.0f, 0.0f, true, 0, 0},
        {"below zero", -5.0f, 100.0f, 0.0f, true, 0, 0},
        {"beyond the count", 1e12f, 100.0f, 1e12f, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        std::unique_ptr<held_device<gasmask>, game_test::entity_deleter> mask(
            game_new<held_device<gasmask>>(16, uint8_t(4)));
        std::unique_ptr<held_device<filter>, game_test::entity_deleter> spare(
            game_new<held_device<filter>>(16, uint8_t(8)));
        mask->held = c.mask_held;
        mask->filter_time = c.time;
        mask->filter_capacity = c.capacity;
        spare->amount_left = c.spare;
        inv->take_item(mask.get(), true, false);
        inv->take_item(spare.get(), true, false);
        EXPECT_EQ(inv->fitted_filter_value(), c.fitted) << c.what;
        EXPECT_EQ(inv->filter_supply(), c.supply) << c.what;
        // Both devices live for one round only, so they leave the inventory before the next pair
        // is made and before they are destroyed.
        inv->release_item(mask.get(), true);
        inv->release_item(spare.get(), true);
    }
    EXPECT_EQ(inv->fitted_filter_value(), 0u) << "no mask";
    EXPECT_EQ(inv->filter_supply(), 0u);
}

// Takes the base class, so the same helper writes the plain form or the player's, depending on the
// object it is given. The keys let a test read the entries by name.
bytes save_requests(inventory& i) {
    return test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                       [&](archive_stream& w) { i.save_requests(w); });
}

TEST(plain_inventory, savesASettledZeroStateAndNoUpdateMode) {
    inventory plain;
    const bytes b = save_requests(plain);
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r);
    // The values read into start at 7 and 9, so an entry that the reader skipped without filling
    // would not look like the saved 0.
    uint16_t item = 7;
    ASSERT_TRUE(io(*r, "item", item));
    EXPECT_EQ(item, 0);
    // The names are listed in the order in which they were saved; the reader goes through the
    // bytes once and does not search back.
    for (const char* key : {"action", "gasmask", "nightvision", "dynamite", "fast_knife", "drop_knife",
                            "filter", "medkit", "claymore", "heap", "charger"}) {
        uint8_t v = 9;
        ASSERT_TRUE(io(*r, key, v)) << key;
        EXPECT_EQ(v, 0) << key;
    }
    uint32_t civil = 9;
    // The array is empty, so the reader for one element is not needed for its work and only has to
    // be there; the count of 9 has to become 0.
    ASSERT_TRUE(io_array(*r, 0, "civil", "rec_%04d", civil, [](archive_stream&, uint32_t) { return true; }));
    EXPECT_EQ(civil, 0u);
    uint8_t fast = 0;
    ASSERT_TRUE(io(*r, "_fast_slot", fast));
    EXPECT_EQ(fast, 255);
    uint8_t mode = 0;
    EXPECT_FALSE(io(*r, "_fsm_update_mode", mode)) << "only the player's form has it";
    // The plain form reads its own output back.
    inventory again;
    // The first reader has used up its place in the bytes, so the plain inventory gets a new one
    // that starts at the beginning.
    ref_ptr<archive_stream> r2 = test_support::archive_reader(b);
    EXPECT_TRUE(again.load_requests(*r2));
}

TEST_F(hands, aConfigurationLoadResetsTheHistoryAndWantsTheRifleAndASaveWithEmptyHandsNamesNoItem) {
    // The configuration is written while the hands are still empty, and the inventory is changed
    // only afterwards. What the checks find below must then come from the load.
    const bytes cfg = test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                                  [&](archive_stream& w) { owner.save_config(w); });
    // These four lines leave traces in the history, the quick-throw slot, the waiting set and the
    // re-run flag, so a load that forgot one of them would be noticed.
    inv->push_request(state(1, 0));
    inv->fast_slot = 9;
    inv->waiting_set = 0x30;
    inv->retry_scheduled = 1;
    ref_ptr<archive_stream> r = test_support::archive_reader(cfg);
    ASSERT_TRUE(owner.load_config(*r));
    EXPECT_EQ(inv->active_item, 0xFFFF) << "nothing was in the hands";
    EXPECT_EQ(inv->history_count, 3);
    EXPECT_TRUE(inv->pending.weapon_is(1, 1));
    EXPECT_EQ(inv->fast_slot, 255);
    EXPECT_EQ(inv->waiting_set, 0u);
    EXPECT_EQ(inv->retry_scheduled, 0);
    // The cached table has to be stale after a load, since it may still name items by the state
    // before it.
    EXPECT_EQ(inv->slot_table_valid, 0u);
}

TEST_F(hands, theItemToSpawnAndItsAmmunitionRoundTripWithTheHandsState) {
    owner.item_to_spawn = str_shared("ammo_box");
    owner.ammo_in_box_to_spawn = 45;
    hold_pistol();
    const bytes b = test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                                [&](archive_stream& w) { owner.save_state(w); });
    recording_owner other;
    other.use_player_inventory();
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(other.load_state(*r, 0));
    EXPECT_STREQ(other.item_to_spawn.c_str(), "ammo_box");
    EXPECT_EQ(other.ammo_in_box_to_spawn, 45u);
    auto* loaded = static_cast<player_inventory*>(other.get_inventory());
    EXPECT_TRUE(loaded->pending.weapon_is(0, 1));
    // Loading does not draw the weapon. It leaves waiting_state at 1, and poll_saved_weapon takes
    // the weapon later and sets it back to 0.
    EXPECT_EQ(loaded->waiting_state, 1) << "the saved weapon is taken once the level runs";
}

// Bad bytes in a save: a record cut anywhere (the civil blocks' count then claims more than is
// left) fails with one line and keeps the name to spawn.
TEST_F(hands, aCutSavedStateFailsOnceAndChangesNothing) {
    owner.item_to_spawn = str_shared("ammo_box");
    hands_request s = state(0, 1);
    // Three civil blocks put an array into the record. Its count is read before the elements, so a
    // cut inside it leaves a count that promises more than the bytes hold.
    for (uint32_t f : {0x6u, 0x2u, 0x4u})
        s.civil.emplace_back()->flags = f;
    inv->push_request(s);
    for (uint8_t flags : {uint8_t(archive_stream::flag_unsized), uint8_t(archive_stream::flag_unsized | 1)}) {
        const bytes b = test_support::archive_bytes(flags, [&](archive_stream& w) { owner.save_state(w); });
        // Runs through each proper prefix of the saved bytes, so the cut falls once at every place
        // within the record.
        for (size_t n = 1; n < b.size(); ++n) {
            const bytes cut(b.begin(), b.begin() + n);
            ref_ptr<archive_stream> r = test_support::archive_reader(cut);
            // Some prefixes are too short even for a reader to be made; those have no load to
            // test.
            if (!r) continue;
            recording_owner other;
            other.use_player_inventory();
            // A name put in beforehand shows whether a failing load wrote part of its result: it
            // may replace the name only after the whole record has been read.
            other.item_to_spawn = str_shared("kept");
            const test_support::log_recorder log;
            ASSERT_FALSE(other.load_state(*r, 0)) << n;
            EXPECT_STREQ(other.item_to_spawn.c_str(), "kept") << n;
            int lines = 0;
            // rfind with position 0 asks whether the line starts with the text, and the answer
            // counts as 0 or 1. Exactly one such line means that the failure is reported in one
            // place and not again by each caller.
            for (const std::string& l : log.lines())
                lines += l.rfind("! inventory:", 0) == 0;
            EXPECT_EQ(lines, 1) << n;
        }
        // The requests alone: a cut one leaves the pending request and the waiting state as they were.
        const bytes requests =
            test_support::archive_bytes(flags, [&](archive_stream& w) { inv->save_requests(w); });
        for (size_t n = 1; n < requests.size(); ++n) {
            const bytes cut(requests.begin(), requests.begin() + n);
            ref_ptr<archive_stream> r = test_support::archive_reader(cut);
            if (!r) continue;
            player_inventory loaded;
            // Index 2 differs from the default wish of 1 and from the 0 in the saved bytes, so
            // neither a reset nor a partial load could pass for an unchanged request.
            loaded.set_weapon_request(loaded.pending, 2);
            ASSERT_FALSE(loaded.load_requests(*r)) << n;
            EXPECT_TRUE(loaded.pending.weapon_is(2, 1)) << n;
            EXPECT_EQ(loaded.waiting_state, 0) << n;
        }
    }
}

// ---- hands requests ------------------------------------------------------------------------------

TEST_F(hands, aFourthPushDropsTheOldestUnlessItNamesTheNewestsIndex) {
    // Starting from a count of 0 makes the arithmetic plain: after 0, 1 and 2 the history is full,
    // the push of 3 moves it to 1, 2, 3, and the 0 is gone.
    inv->history_count = 0;
    inv->push_request(state(0, 1));
    inv->push_request(state(1, 1));
    inv->push_request(state(2, 1));
    inv->push_request(state(3, 1));
    ASSERT_EQ(inv->history_count, 3);
    EXPECT_EQ(inv->history[0].item, 1);
    EXPECT_EQ(inv->history[2].item, 3);
    // Index 3 is the newest one already, so its entry is replaced and the history becomes 1, 2, 3
    // with action 5. Without this rule the steps of one weapon would push the weapons before it
    // out of the history.
    inv->push_request(state(3, 5));
    EXPECT_EQ(inv->history_count, 3);
    EXPECT_EQ(inv->history[1].item, 2);
    EXPECT_EQ(inv->history[2].action, 5) << "the newest replaced";
}

// One row: how the saved state differs from a rifle held at rest, and what the loaded wish has to
// look like.
struct settle_case {
    const char* what;
    std::function<void(hands_request&)> saved;
    std::function<void(const hands_request&)> check;
};

// A motion cannot go on from a save, so each one is taken to the state it was leading to. For the
// mask 0 becomes 1 and 5 becomes 255; for the goggles 2 becomes 1, 0 and 3 become 4, and 5 becomes
// 255. A throw that was running is over.
TEST_F(hands, aSavedStateLoadsWithEveryTransitionAtItsEnd) {
    const settle_case cases[] = {
        {"mask coming off", [](hands_request& s) { s.gasmask = 5; },
         [](const hands_request& p) { EXPECT_EQ(p.gasmask, 255); }},
        {"mask going on", [](hands_request& s) { s.gasmask = 0; },
         [](const hands_request& p) { EXPECT_EQ(p.gasmask, 1); }},
        {"goggles switching on", [](hands_request& s) { s.nightvision = 2; },
         [](const hands_request& p) { EXPECT_EQ(p.nightvision, 1); }},
        {"goggles switching off", [](hands_request& s) { s.nightvision = 3; },
         [](const hands_request& p) { EXPECT_EQ(p.nightvision, 4); }},
        {"goggles going on", [](hands_request& s) { s.nightvision = 0; },
         [](const hands_request& p) { EXPECT_EQ(p.nightvision, 4); }},
        {"goggles coming off", [](hands_request& s) { s.nightvision = 5; },
         [](const hands_request& p) { EXPECT_EQ(p.nightvision, 255); }},
        {"grenade thrown", [](hands_request& s) { s.dynamite = 1; },
         [](const hands_request& p) { EXPECT_EQ(p.dynamite, 0); }},
        {"rifle drawing", [](hands_request& s) { s.action = 0; },
         [](const hands_request& p) { EXPECT_TRUE(p.weapon_is(1, 1)); }},
        {"charger taken", [](hands_request& s) { s.charger = 0; },
         [](const hands_request& p) { EXPECT_EQ(p.charger, 255) << "no pad: never kept"; }},
        {"civil blocks in force",
         [](hands_request& s) {
             // The blocks keep their order and their flags. The last one counts as the block in
             // force, which is why last_civil_flags has to give 0x40.
             s.civil.emplace_back()->flags = 0x6;
             s.civil.emplace_back()->flags = 0x40;
         },
         [](const hands_request& p) {
             ASSERT_EQ(p.civil.size(), 2u);
             EXPECT_EQ(p.civil[0].flags, 0x6u);
             EXPECT_EQ(p.last_civil_flags(), 0x40u);
         }},
    };
    for (const settle_case& c : cases) {
        SCOPED_TRACE(c.what);
        hands_request s = state(1, 1);
        c.saved(s);
        inv->push_request(s);
        // The bytes stay in a named variable, as the reader works in them directly and must not
        // outlive them.
        const bytes b = save_requests(*inv);
        player_inventory loaded;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(loaded.load_requests(*r));
        c.check(loaded.pending);
        EXPECT_EQ(loaded.waiting_state, 1);
    }
}

TEST_F(hands, loadingRebuildsTheWaitingSetFromTheWornDevices) {
    // Each worn device adds the bit of its kind: 1 << 4 for the mask and 1 << 5 for the goggles,
    // whether these are switched on (1) or off (4). Both together give 0x30, and 255 for both
    // gives none.
    struct {
        uint8_t gasmask, nightvision;
        uint32_t waiting;
    } cases[] = {{1, 255, 1u << 4}, {255, 1, 1u << 5}, {255, 4, 1u << 5}, {1, 4, 0x30}, {255, 255, 0}};
    // The loading player carries both devices: its guards let the worn ones wait.
    item_ptr mask = make_item(gasmask_slot), goggles = make_item(nightvision_slot);
    carry(mask.get());
    carry(goggles.get());
    for (const auto& c : cases) {
        hands_request s = state(0xFFFF, 255);
        s.gasmask = c.gasmask;
        s.nightvision = c.nightvision;
        inv->push_request(s);
        player_inventory loaded;
        // The guards look at the items of the inventory that loads. Without these two takes the
        // worn devices would be refused and the waiting set would stay empty.
        loaded.take_item(mask.get(), true, false);
        loaded.take_item(goggles.get(), true, false);
        const bytes b = save_requests(*inv); // the reader reads these bytes in place
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(loaded.load_requests(*r));
        EXPECT_EQ(loaded.waiting_set, c.waiting) << int(c.gasmask) << " " << int(c.nightvision);
        // The loading inventory lives for one round, while the items are used again in the next,
        // so they leave it first.
        loaded.release_item(mask.get(), true);
        loaded.release_item(goggles.get(), true);
    }
    mask->parent.reset();
    goggles->parent.reset();
}

TEST_F(hands, endingAMaskRemovalThatThePendingRequestTurnedBackClearsNothing) {
    hands_request s = state(0xFFFF, 255);
    s.gasmask = 5;
    inv->push_request(s);
    inv->pending = s;
    inv->pending.gasmask = 1;
    hands_request w = inv->current_request();
    // The removal reports its end, but the player wants the mask on again by now. Clearing the
    // state here would lose that wish, so the call answers false and touches neither the working
    // state nor the pending one.
    EXPECT_FALSE(inv->action_ended(w, gasmask_slot, 0));
    EXPECT_EQ(w.gasmask, 5);
    EXPECT_EQ(inv->pending.gasmask, 1);
    inv->pending.gasmask = 5;
    // With both sides at 5 the removal is really wanted: the answer is true and both change to
    // 255, so that no second removal starts.
    EXPECT_TRUE(inv->action_ended(w, gasmask_slot, 0));
    EXPECT_EQ(w.gasmask, 255);
    EXPECT_EQ(inv->pending.gasmask, 255);
}

TEST_F(hands, aFirearmThatMustKeepTheHandsAnswersTheCheckedApplyWithoutAChange) {
    hold_pistol();
    pistol->keeps = true;
    // The answer true does not mean that the hands changed. The caller only learns that there is
    // nothing for it to try again, and the pistol stays held with no leave motion started.
    EXPECT_TRUE(inv->apply_checked(state(1, 0), false, false, false, false));
    EXPECT_TRUE(current().weapon_is(0, 1));
    EXPECT_EQ(pistol->left, 0);
    // Without waiting for the weapon the change goes through.
    EXPECT_TRUE(inv->apply_checked(state(0, 5), false, true, false, false));
    EXPECT_TRUE(current().weapon_is(0, 5));
    EXPECT_EQ(pistol->left, 1);
}

TEST_F(hands, aRunningChargerIsABusyQuickActionOnlyWithoutAPad) {
    EXPECT_FALSE(inv->quick_action_busy());
    hands_request s = state(0xFFFF, 255);
    // A charger at 1 is running. It alone decides the first answers, because no weapon and no
    // other device is in this state.
    s.charger = 1;
    inv->push_request(s);
    EXPECT_TRUE(inv->quick_action_busy());
    EXPECT_TRUE(inv->charger_only());
    pressed_input input;
    cinput* saved = g_input;
    g_input = &input;
    input.press_pad();
    ASSERT_TRUE(input.pad_active());
    EXPECT_FALSE(inv->quick_action_busy()) << "the pad keeps the charger running";
    // Beside the kit the pad's exception no longer applies: it holds for the charger alone.
    s.medkit = 1;
    inv->push_request(s);
    EXPECT_TRUE(inv->quick_action_busy()) << "any other quick action is busy";
    g_input = saved;
}

TEST_F(hands, aRerunWhenIdleIsQueuedOnceAtTheMinimumDelay) {
    // The mode 2 queues nothing by itself. It is only noted in rerun_when_idle, and run_when_idle
    // turns the note into one queued call.
    inv->schedule_retry(2);
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(inv->rerun_when_idle, 2);
    inv->run_when_idle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.entries()[0].due, g_engine.timer.game_ms + 324);
    EXPECT_EQ(inv->rerun_when_idle, 0);
    // The note was cleared by the first call, so asking again cannot queue a second run.
    inv->run_when_idle();
    EXPECT_EQ(calls.size(), 1u);
    // The actor's destruction takes the queued run with it.
    owner.reset();
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(inv->retry_scheduled, 0);
}

// ---- the state machine ----------------------------------------------------------------------------

TEST_F(hands, aWeaponChangeTakesThreeRunsAndEndsWithTheWeaponDrawnNotice) {
    hold_pistol();
    // Changes only the wish. Run by run the state then goes from (0, 1) through (0, 5) and (1, 0)
    // to (1, 1), and each step but the first is started by the report of the item that ended its
    // motion.
    inv->set_weapon_request(inv->pending, 1);
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(0, 5)) << "the pistol goes first";
    EXPECT_EQ(pistol->left, 1);
    // The report runs the machine itself, so the rifle is already being drawn when this call comes
    // back; no update is needed in between.
    ASSERT_TRUE(pistol->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(current().weapon_is(1, 0));
    EXPECT_EQ(rifle->entered, 1);
    // The notice belongs to the end of the draw. While the rifle is still on its way up, the owner
    // must not yet hear of a drawn weapon.
    EXPECT_EQ(owner.drawn, 0);
    ASSERT_TRUE(rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(current().weapon_is(1, 1));
    EXPECT_EQ(owner.drawn, 1);
    EXPECT_FALSE(pistol->in_hands);
    EXPECT_TRUE(rifle->in_hands);
    // One entry for each of the three runs: the pistol while it leaves, the rifle while it is
    // drawn and the rifle once it is held.
    EXPECT_EQ(owner.active_kinds, (std::vector<uint8_t>{secondary_slot, primary_slot_1, primary_slot_1}));
    // Settled: another run changes nothing and leaves nothing queued.
    inv->retry_scheduled = 1;
    inv->update_hands(hands_update{});
    EXPECT_EQ(inv->retry_scheduled, 0);
    EXPECT_EQ(calls.size(), 0u);
}

TEST_F(hands, aRunningGrenadeHoldsTheMachineUntilItsItemReports) {
    hands_request s = state(0xFFFF, 255);
    s.dynamite = 1;
    inv->push_request(s);
    inv->set_weapon_request(inv->pending, 1);
    // More runs do not help: a throw ends with the report of its item and not after a number of
    // updates. Otherwise the rifle could come up in the middle of the throw.
    for (int i = 0; i < 4; ++i)
        inv->update_hands(hands_update{});
    EXPECT_EQ(current().dynamite, 1);
    EXPECT_EQ(rifle->entered, 0);
    // The report ends the throw, and the same run goes on with the weapon wish, so the rifle is
    // being drawn at once.
    inv->update_hands(hands_update::item_report(grenade_slot));
    EXPECT_TRUE(current().weapon_is(1, 0));
}

TEST_F(hands, aLockedOwnerTakesThePendingRequestWholeInOneRun) {
    hold_pistol();
    owner.locked = true;
    inv->set_weapon_request(inv->pending, 1);
    // Under the lock the item motions are left out. The state goes from (0, 1) straight to (1, 1),
    // without the pistol's 5 or the rifle's 0.
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(1, 1));
    EXPECT_EQ(inv->hands_item(0, false, true), nullptr) << "the lock hides the item in the hands";
    EXPECT_EQ(inv->hands_item(), rifle.get());
}

TEST_F(hands, forceAppliesDirectlyTheOldItemLeavesAndTheNewEnters) {
    hold_pistol();
    // hold_pistol writes the states only and calls no item, so the pistol has to be marked as
    // being in the hands before its leaving can be seen.
    pistol->in_hands = true;
    inv->set_weapon_request(inv->pending, 1);
    hands_update u;
    // With force set, both items change their in_hands mark directly, and hands_leave, which would
    // start the holster motion, is not called.
    u.force = 1;
    inv->update_hands(u);
    EXPECT_TRUE(current().weapon_is(1, 1));
    EXPECT_FALSE(pistol->in_hands);
    EXPECT_TRUE(rifle->in_hands);
    EXPECT_EQ(pistol->left, 0) << "no holster motion";
}

TEST_F(hands, aRefusedStepIsRetriedNoSoonerThanTheLongestActionOrTheMinimum) {
    hold_pistol();
    pistol->refuses = true;
    inv->set_weapon_request(inv->pending, 1);
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(0, 1)) << "the pistol will not leave yet";
    EXPECT_EQ(inv->retry_scheduled, 1);
    // A refusal neither changes the state nor drops the wish. One queued run is left, due at
    // 10324, so the change is tried again without a new key press.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.entries()[0].due, g_engine.timer.game_ms + 324);
    // The re-run finds the pistol willing.
    pistol->refuses = false;
    // The 400 ms lie past the delay of 324, so the queued call is due. It finds refuses cleared
    // and takes the step that was turned down before.
    calls.run_due(g_engine.timer.game_ms + 400);
    EXPECT_TRUE(current().weapon_is(0, 5));
    // A longer motion of an item the owner carries sets the time (the items cast as items once
    // the classes are registered).
    game_test::factory_scope classes;
    register_class_families();
    // The longest motion is searched among the owner's children, so for this part the owner needs
    // a body and that body the rifle as a child. Both are taken back before TearDown.
    owner.owner = carrier.get();
    weak_ref carried;
    carried.set_object(static_cast<uobject*>(rifle.get()));
    carrier->children.push_back(carried);
    rifle->hands_motion = 1;
    // The motion ends in 900 ms, later than the minimum of 324, so the next re-run waits the 900
    // ms. Coming earlier, it would only find the item still busy.
    rifle->hands_report_due = g_engine.timer.game_ms + 900;
    EXPECT_EQ(inv->longest_action_time(), 900u);
    inv->schedule_retry(1);
    ASSERT_EQ(calls.size(), 1u) << "one re-run at a time";
    EXPECT_EQ(calls.entries()[0].due, g_engine.timer.game_ms + 900);
    carrier->children.clear();
    owner.owner = nullptr;
    // Cancelling has to do both: take the call out of the queue and clear the flag. With the flag
    // left at 1, no later re-run could be queued.
    inv->cancel_retry();
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(inv->retry_scheduled, 0);
}

// Civil mode and the pad take refused wishes out of the working copy; the stored request keeps
// them, except a refused medical kit.
TEST_F(hands, normalisationTakesBackWhatCivilModeOrThePadRefuses) {
    struct norm_case {
        const char* what;
        std::function<void(hands_request& current, hands_request& wish)> setup;
        // Passed on as the last argument of normalize_request. At 0 the civil blocks are not asked
        // at all, and only the other refusals remain.
        uint8_t flag;
        bool pad;
        std::function<bool(const hands_request& wish)> expect;
        // What the stored request has to hold for the kit afterwards. It differs from the other
        // fields because a refused kit is forgotten there too.
        bool pending_medkit = false;
    };
    // Takes the bits to forbid and stores their complement, since a block lists what it allows. In
    // the rows below 0x10 stands for the mask, 0x20 for the goggles, 0x80 for the kit, 0x800 for
    // the fast knife and 0x1000 for the charger.
    const auto forbid = [](hands_request& r, uint32_t lacking) { r.civil.emplace_back()->flags = ~lacking; };
    const norm_case cases[] = {
        {"mask forbidden by the wish's block",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x10);
             w.gasmask = 1;
         },
         1, false, [](const hands_request& w) { return w.gasmask == 255; }},
        {"without the civil flag the mask stays",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x10);
             w.gasmask = 1;
         },
         0, false, [](const hands_request& w) { return w.gasmask == 1; }},
        {"goggles forbidden by the current block stay off",
         [&](hands_request& c, hands_request& w) {
             // Refused goggles go to 4, worn but switched off, and not to 255: civil mode keeps
             // them from working and does not take them off the head.
             forbid(c, 0x20);
             w.nightvision = 1;
         },
         1, false, [](const hands_request& w) { return w.nightvision == 4; }},
        {"a forbidden kit is taken back and forgotten",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x80);
             w.medkit = 1;
         },
         1, false, [](const hands_request& w) { return w.medkit == 0; }, false},
        {"a forbidden fast knife is taken back",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x800);
             w.fast_knife = 1;
         },
         1, false, [](const hands_request& w) { return w.fast_knife == 0; }},
        {"an allowed kit stays",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x800);
             w.medkit = 1;
         },
         1, false, [](const hands_request& w) { return w.medkit == 1; }, true},
        {"putting away a charger that is not out", [&](hands_request&, hands_request& w) { w.charger = 5; },
         0, false, [](const hands_request& w) { return w.charger == 255; }},
        {"a charger forbidden by the wish's block",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x1000);
             w.charger = 1;
         },
         1, false, [](const hands_request& w) { return w.charger == 255; }},
        {"every explosive forbidden",
         [&](hands_request&, hands_request& w) {
             // Any explosive will do for the throw, so the wish falls only when all three bits are
             // lacking. In the next row 0x200 is still allowed, and the wish stays.
             forbid(w, 0x8 | 0x200 | 0x2000);
             w.dynamite = 1;
         },
         1, false, [](const hands_request& w) { return w.dynamite == 0; }},
        {"one explosive allowed",
         [&](hands_request&, hands_request& w) {
             forbid(w, 0x8 | 0x2000);
             w.dynamite = 1;
         },
         1, false, [](const hands_request& w) { return w.dynamite == 1; }},
        {"with a pad the kit wins over the charger",
         [&](hands_request&, hands_request& w) {
             // With a pad the charger may keep running beside other things, so here the two wishes
             // meet and one has to give way; without a pad both are left for the step rules to
             // order.
             w.charger = 1;
             w.medkit = 1;
         },
         0, true, [](const hands_request& w) { return w.charger == 255 && w.medkit == 1; }, true},
        {"without a pad both stay",
         [&](hands_request&, hands_request& w) {
             w.charger = 1;
             w.medkit = 1;
         },
         0, false, [](const hands_request& w) { return w.charger == 1 && w.medkit == 1; }, true},
    };
    // The devices and quick items the wishes name are carried, so only civil mode and the pad refuse.
    std::vector<item_ptr> kit;
    for (uint8_t k : {gasmask_slot, nightvision_slot, medkit_slot, macheta_slot, charger_slot, grenade_slot,
                      grenade_sticky, grenade_flame_slot}) {
        kit.push_back(make_item(k));
        carry(kit.back().get());
        inv->take_item(kit.back().get(), true, false);
    }
    cinput* saved = g_input;
    for (const norm_case& c : cases) {
        // A new input for each row, so the pad pressed in one row does not count in the next.
        pressed_input input;
        g_input = &input;
        if (c.pad) input.press_pad();
        hands_request current = state(0, 1), wish = state(0, 1);
        c.setup(current, wish);
        // The history then holds the row's current state alone, with nothing from the row before.
        inv->history_count = 0;
        inv->push_request(current);
        inv->pending = wish;
        // The function works on this copy. The stored request keeps the wish, so that it can come
        // true once civil mode ends.
        hands_request p = wish;
        inv->normalize_request(p, 0, 0, c.flag);
        EXPECT_TRUE(c.expect(p)) << c.what;
        EXPECT_EQ(inv->pending.medkit, c.pending_medkit ? 1 : 0) << c.what;
        EXPECT_EQ(inv->pending.fast_knife, wish.fast_knife) << c.what << ": the stored wish keeps it";
        // The input lives for one round, so the global pointer is put back before it goes.
        g_input = saved;
    }
    for (item_ptr& i : kit) {
        inv->release_item(i.get(), true);
        i->parent.reset();
    }
}

// An item that waits for a place takes the one a released item leaves; the hands then stay as
// they are until the new item asks for them.
TEST_F(hands, aReleasedItemMakesRoomForTheItemThatWaits) {
    item_ptr other = make_item(primary_slot_1);
    hold_pistol();
    // Two plain pointers tie the items to the wish: the one waiting for a place and the weapon to
    // come back to. Letting the rifle go has to settle both, as it frees the place and can no
    // longer come back.
    inv->pending.incoming_item = other.get();
    inv->pending.return_item = rifle.get();
    inv->release_item(rifle.get(), false);
    EXPECT_EQ(inv->pending.incoming_item, nullptr);
    EXPECT_EQ(inv->pending.return_item, nullptr);
    EXPECT_EQ(other->holder, inv);
    EXPECT_EQ(inv->find_kind(primary_slot_1, false), other.get());
    EXPECT_EQ(rifle->holder, nullptr);
    // Quietly this time, so the release gives no other item the place and changes no wish before
    // the item is destroyed.
    inv->release_item(other.get(), true);
}

// The held rifle let go beside a grenade: the wish turns to the pistol, so the runs that follow draw
// it to the end instead of settling on the grenade's compatible kind, which no step draws.
TEST_F(hands, theHeldRifleLetGoTurnsTheWishToThePistolAndTheDrawEnds) {
    // A grenade is listed beside the pistol on purpose. If the choice after the release fell on
    // it, the wish would name something that the draw rules cannot finish.
    item_ptr grenade = make_item(grenade_slot);
    carry(grenade.get());
    list_item(*inv, grenade.get());
    inventory_item_section ranked;
    ranked.priority = 3;
    pistol->item_params = &ranked;
    const hands_request held = state(1, 1);
    for (int i = 0; i < 3; ++i)
        inv->push_request(held);
    inv->pending = held;
    inv->release_item(rifle.get(), false);
    EXPECT_TRUE(inv->pending.weapon_is(0, 1)) << inv->pending.item << " " << int(inv->pending.action);
    // At most four runs, so hands that never settle fail the check below and do not hang the test.
    // Kind 255 names no item, so no run ends a particular motion.
    for (int run = 0; run < 4 && !current().weapon_is(0, 1); ++run)
        inv->update_hands(hands_update::item_report(255));
    EXPECT_TRUE(current().weapon_is(0, 1)) << current().item << " " << int(current().action);
    EXPECT_FALSE(inv->hands_busy(true, true));
    inv->release_item(grenade.get(), true);
    // The section is a local of this test, while the pistol lives as long as the fixture.
    pistol->item_params = nullptr;
}

// A destroyed item leaves quietly; no wish may still name it, or the hands' next choice reads it.
TEST_F(hands, aQuietlyReleasedItemIsNamedByNoWish) {
    hold_pistol();
    // The three places that can name an item without listing it: the weapon to return to, the item
    // waiting for a place, and the return item kept in an older history entry. All are plain
    // pointers and do not notice that the item has gone.
    inv->pending.return_item = rifle.get();
    inv->pending.incoming_item = rifle.get();
    inv->history[0].return_item = rifle.get();
    inv->release_item(rifle.get(), true);
    EXPECT_EQ(inv->pending.return_item, nullptr);
    EXPECT_EQ(inv->pending.incoming_item, nullptr);
    EXPECT_EQ(inv->history[0].return_item, nullptr);
    EXPECT_EQ(rifle->holder, nullptr);
}

// A thrown explosive comes from the quick-throw kind when one is chosen, else the first held.
TEST_F(hands, theExplosiveToThrowKeepsToTheQuickThrowKind) {
    item_ptr flame = make_item(grenade_flame_slot);
    carry(flame.get());
    inv->take_item(flame.get(), true, false);
    hands_request s = state(0, 1);
    s.dynamite = 1;
    // A chosen quick-throw kind is binding. The player has a flame grenade, but with the sticky
    // charge chosen the answer is null, so no other explosive is thrown in its place.
    inv->fast_slot = grenade_sticky;
    EXPECT_EQ(inv->find_best_candidate(s, false), nullptr) << "no sticky charge: none";
    inv->fast_slot = 255;
    EXPECT_EQ(inv->find_best_candidate(s, false), flame.get());
    s.dynamite = 0;
    // Once a charger is wished, the weapon index no longer counts, although it still names the
    // pistol. With the charger at 255 again the same call gives the pistol.
    s.charger = 1;
    EXPECT_EQ(inv->find_best_candidate(s, true), nullptr) << "a charger is no hands kind";
    s.charger = 255;
    EXPECT_EQ(inv->find_best_candidate(s, true), pistol.get());
    inv->release_item(flame.get(), true);
    flame->parent.reset();
}

TEST_F(hands, aMissingWeaponFallsBackToTheOneHeldOrToEmptyHands) {
    hold_pistol();
    // Index 2 is the second rifle, which is not carried. The search then takes a firearm the
    // player has, and among pistol and rifle the rifle is the last of the family.
    hands_request p = state(2, 1);
    inv->normalize_request(p, 0, 0, 0);
    EXPECT_TRUE(p.weapon_is(1, 1)) << "no kind 16: the last firearm of the family, the rifle";
    inv->release_item(pistol.get(), true);
    inv->release_item(rifle.get(), true);
    p = state(2, 1);
    inv->normalize_request(p, 0, 0, 0);
    // With no firearm left the wish falls back to the index of the current state, which is 0, so
    // that nothing changes.
    EXPECT_TRUE(p.weapon_is(0, 1)) << "nothing held: the current index stays";
    inv->history_count = 0;
    inv->push_request(state(0xFFFF, 255));
    // Index 7 names no weapon and the current hands are empty, so the wish ends as empty hands and
    // not as an index without an item.
    p = state(7, 1);
    inv->normalize_request(p, 0, 0, 0);
    EXPECT_TRUE(p.is_empty_hands());
}

TEST_F(hands, emptyHandsWithoutFirearmsHolsterTheMapAndClearingWaitingKindsStopsAt31) {
    item_ptr map = make_item(map_slot);
    // Both firearms have to go, or the empty-hands wish would be turned towards one of them.
    inv->release_item(pistol.get(), true);
    inv->release_item(rifle.get(), true);
    carry(map.get());
    inv->take_item(map.get(), true, false);
    hands_request s = state(3, 1);
    for (int i = 0; i < 3; ++i)
        inv->push_request(s);
    inv->pending = state(0xFFFF, 255);
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(3, 5));
    map->deliver_hands_report(g_engine.timer.game_ms);
    EXPECT_TRUE(current().is_empty_hands());

    inv->waiting_set = (1u << 4) | (1u << 31);
    inv->waiting_state = 2;
    // The set has 32 bits, so a kind of 40 must be turned down before the shift: shifting by 40 is
    // undefined in C++ and on many machines would hit bit 8. Kind 31 is the highest that works.
    inv->clear_waiting(40);
    EXPECT_EQ(inv->waiting_set, (1u << 4) | (1u << 31));
    inv->clear_waiting(31);
    inv->clear_waiting(4);
    EXPECT_EQ(inv->waiting_set, 0u);
    // The state of 2 falls back to 0 together with the last bit, so the hands do not go on waiting
    // for a device when none is left in the set.
    EXPECT_EQ(inv->waiting_state, 0);
    inv->release_item(map.get(), true);
    map->parent.reset();
}

TEST_F(hands, theSavedWeaponIsTakenOnceAfterLoadingAndTheQuickThrowSlotChecked) {
    // A sticky charge the player carries (held: it hangs on someone).
    std::unique_ptr<test_entity, game_test::entity_deleter> body(game_new<test_entity>(16));
    item_ptr sticky = make_item(grenade_sticky);
    sticky->parent.set_object(static_cast<uobject*>(body.get()));
    inv->take_item(sticky.get(), true, false);
    inv->fast_slot = 255;
    // The same value a load leaves behind. The saved weapon is not known here, as active_item
    // names none, so the wish for the rifle from the start of the inventory is what gets taken.
    inv->waiting_state = 1;
    inv->active_item = 0xFFFF;
    inv->poll_saved_weapon();
    EXPECT_TRUE(inv->pending.weapon_is(1, 1));
    EXPECT_EQ(inv->waiting_state, 0);
    EXPECT_TRUE(current().weapon_is(1, 0)) << "the rifle is drawn at once";
    // The second call finds the waiting state at 0 and does nothing; polling each frame does not
    // draw the rifle again.
    inv->poll_saved_weapon();
    EXPECT_EQ(rifle->entered, 1);
    ASSERT_EQ(calls.size(), 1u) << "the quick-throw check";
    EXPECT_EQ(calls.entries()[0].due, g_engine.timer.game_ms + 512);
    // The check comes 512 ms after the weapon was taken. With no quick-throw kind chosen it picks
    // one the player carries, here the sticky charge.
    calls.run_due(g_engine.timer.game_ms + 600);
    EXPECT_EQ(inv->fast_slot, grenade_sticky);
    // Kind 3 is the grenade. None is carried, but the choice is a valid throwable one and is not
    // overwritten.
    inv->fast_slot = 3;
    inv->check_fast_slot();
    EXPECT_EQ(inv->fast_slot, 3) << "a throwable slot stays";
    inv->release_item(sticky.get(), true);
    sticky->parent.reset();
}

// After a load each usable firearm hears of it, whether the hands run or not.
TEST_F(hands, theUsableFirearmsHearOfTheLoad) {
    std::unique_ptr<test_entity, game_test::entity_deleter> body(game_new<test_entity>(16));
    rifle->parent.set_object(static_cast<uobject*>(body.get()));
    pistol->parent.reset();
    // With true the firearms only hear of the load. The call with false tells them again and also
    // runs the hands, which draws the rifle: after_loads goes to 2 and entered from 0 to 1.
    inv->take_saved_weapon(true);
    EXPECT_EQ(rifle->after_loads, 1);
    EXPECT_EQ(pistol->after_loads, 0) << "hangs on no one: not usable";
    EXPECT_EQ(rifle->entered, 0) << "no run";
    inv->take_saved_weapon(false);
    EXPECT_EQ(rifle->after_loads, 2);
    EXPECT_EQ(rifle->entered, 1);
    rifle->parent.reset();
}

} // namespace

// The step rules case by case, the guards and civil mode, the queue of items leaving the player
// and the weapon choice, over items whose answers the tests set. A namespace of their own keeps
// their fixture apart from the one above.
namespace player_hands_rules {

using bytes = std::vector<uint8_t>;

struct hand_item : inventory_item {
    explicit hand_item(uint8_t k) {
        kind = k;
        forced_slot = k;
        force_slot = true;
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Casts as an item, as the factory's classes do.
    const uobject_type& type_record() const override { return uobject_type_of<inventory_item>(); }
    // An item that is not ready is passed over for another of its kind.
    bool hands_ready() const override { return ready; }
    bool blocks_goggles() const override { return blocks; }
    bool can_switch() const override { return switches; }
    uint32_t get_count() const override { return count; }
    // Keeps the new number, so a test can see what was paid from a stack, and a count of 0 makes
    // the item unusable.
    bool set_count(uint32_t n) override {
        count = n;
        return true;
    }
    bool ready = true, blocks = false, switches = true;
    uint32_t count = 1;
};
using item_ptr = std::unique_ptr<hand_item, game_test::entity_deleter>;

struct owner_part : inventory_owner {
    owner_part() : inventory_owner(nullptr) {}
    bool can_be_healed() const override { return hurt; }
    bool hands_locked() const override { return locked; }
    // Gets whether a mask and whether a filter are carried, and stores each pair in the order of
    // the key presses.
    void gasmask_hint(bool carried, bool filter) override { hints.push_back({carried, filter}); }
    bool locked = false;
    std::vector<std::pair<bool, bool>> hints;
    int32_t class_record_index() const override { return record; }
    void notify_weapon_drawn() override { ++drawn; }
    bool hurt = true;
    // At -1 the owner has no class record, so slot limits come from the items' own params. A test
    // sets an index into the level's table to bring the record in.
    int32_t record = -1;
    int drawn = 0;
};

// Counts the civil callbacks it hears.
struct civil_listener {
    void on_civil() { ++calls; }
    int calls = 0;
    delegate callback() { return make_member_delegate<&civil_listener::on_civil>(this); }
};

struct player_hands : ::testing::Test {
    owner_part owner;
    delayed_call_queue calls;
    std::unique_ptr<test_entity, game_test::entity_deleter> body{game_new<test_entity>(16)};
    player_inventory* inv = nullptr;
    // Owns all items of a test. The vector moves the owning pointers when it grows and not the
    // items, so the plain pointers that add() gives out stay valid.
    std::vector<item_ptr> held;
    hand_item* pistol = nullptr;
    hand_item* rifle = nullptr;

    void SetUp() override {
        g_engine.timer.game_ms = 20000;
        owner.use_player_inventory();
        inv = static_cast<player_inventory*>(owner.get_inventory());
        inv->calls = &calls;
        pistol = add(secondary_slot);
        rifle = add(primary_slot_1);
    }
    void TearDown() override {
        // Each item is released, listed or not: loose items and those a test has already let go
        // pass through here as well.
        for (item_ptr& i : held) {
            inv->release_item(i.get(), true);
            i->parent.reset();
        }
    }
    // An item on the body that the inventory has not taken yet.
    hand_item* add_loose(uint8_t kind) {
        held.emplace_back(game_new<hand_item>(16, kind));
        hand_item* i = held.back().get();
        i->parent.set_object(static_cast<uobject*>(body.get()));
        return i;
    }
    // An item the player carries: it hangs on the body, so it counts as usable.
    hand_item* add(uint8_t kind) {
        held.emplace_back(game_new<hand_item>(16, kind));
        hand_item* i = held.back().get();
        i->parent.set_object(static_cast<uobject*>(body.get()));
        // Listed as it stands, so an item keeps its kind even when a lower firearm place is free.
        // Tests on the pick-up rules use add_loose and take_item.
        list_item(*inv, i);
        return i;
    }
    // The hands settled in s: the whole history and the pending request.
    void settle(const hands_request& s) {
        // The history starts over, so the weapons of an earlier step cannot come back as the
        // weapon before.
        inv->history_count = 0;
        for (int i = 0; i < 3; ++i)
            inv->push_request(s);
        inv->pending = s;
    }
    const hands_request& current() const { return inv->current_request(); }
};

// ---- the step rules ------------------------------------------------------------------------------

struct step_case {
    const char* what;
    hands_request w, p;
    uint8_t t = 255, reselect = 0, instant = 0;
    std::function<bool(const hands_request&)> expect;
    uint8_t retry = 0;
    bool report = false, drawn = false;
};

// Changes a copy and gives it back, so a row can write its whole state in one expression.
hands_request with(hands_request r, const std::function<void(hands_request&)>& f) {
    f(r);
    return r;
}

// Each case runs one step over a current state W; the first rule whose wish applies decides.
TEST_F(player_hands, eachRuleTakesOneStepAndTheFirstThatAppliesWins) {
    add(gasmask_slot);
    add(nightvision_slot);
    add(charger_slot);
    add(map_slot);
    add(medkit_slot);
    // Gives back a function that can stand as the second argument of with(). The bits are those
    // that the block does not allow: 0x4 is the rifle, 0x40 the map and 0x1000 the charger.
    const auto forbid = [](uint32_t bits) {
        return [bits](hands_request& r) { r.civil.emplace_back()->flags = ~bits; };
    };
    // The first five rows follow one press of the mask key. The rifle goes from action 1 to 5, the
    // mask then from 255 to 0 and to 1 while the rifle stays at 5, and after that the rifle comes
    // back through 0 to 1. Each row starts from the state the row before it ended in.
    const step_case cases[] = {
        // The mask key with the rifle drawn, run by run.
        {"mask on: the rifle goes first", state(1, 1), with(state(1, 1), [](auto& r) { r.gasmask = 1; }), 255,
         0, 0, [](const hands_request& w) { return w.weapon_is(1, 5) && w.gasmask == 255; }},
        {"mask on: leaving rifle, the mask starts", state(1, 5),
         with(state(1, 1), [](auto& r) { r.gasmask = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.item == 1 && w.action == 5 && w.gasmask == 0; }, 0, true},
        {"mask on: going on becomes worn", with(state(1, 5), [](auto& r) { r.gasmask = 0; }),
         with(state(1, 1), [](auto& r) { r.gasmask = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.gasmask == 1 && w.action == 5; }, 1},
        {"mask worn: the rifle comes back", with(state(1, 5), [](auto& r) { r.gasmask = 1; }),
         with(state(1, 1), [](auto& r) { r.gasmask = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.item == 1 && w.action == 0 && w.gasmask == 1; }},
        {"mask worn: the rifle is drawn", with(state(1, 0), [](auto& r) { r.gasmask = 1; }),
         with(state(1, 1), [](auto& r) { r.gasmask = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.item == 1 && w.action == 1; }, 0, false, true},
        // Quick actions.
        {"a kit during a holster starts at once", state(1, 5),
         with(state(1, 1), [](auto& r) { r.medkit = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.medkit == 1 && w.item == 1 && w.action == 5; }, 0, true},
        {"a kit finishes a mask going on", with(state(0xFFFF, 255), [](auto& r) { r.gasmask = 0; }),
         with(state(0xFFFF, 255), [](auto& r) { r.medkit = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.medkit == 1 && w.gasmask == 1; }, 0, true},
        {"a heap waits with the charger out", with(state(1, 255), [](auto& r) { r.charger = 1; }),
         with(state(1, 255), [](auto& r) { r.heap = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.heap == 0 && w.charger == 1; }},
        // The charger.
        {"the map wish with the charger away: put away first",
         with(state(0xFFFF, 255), [](auto& r) { r.charger = 1; }),
         with(state(3, 1), [](auto& r) { r.charger = 5; }), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 5; }, 1, true},
        {"the charger away finishes", with(state(0xFFFF, 255), [](auto& r) { r.charger = 5; }),
         with(state(3, 1), [](auto& r) { r.charger = 5; }), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 255; }, 1, true},
        {"the charger wished with empty hands", state(0xFFFF, 255),
         with(state(0xFFFF, 255), [](auto& r) { r.charger = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 0; }},
        {"a charger forbidden twice stays off", with(state(0xFFFF, 255), forbid(0x1000)),
         with(with(state(0xFFFF, 255), [](auto& r) { r.charger = 1; }), forbid(0x1000)), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 255; }},
        // Weapons under civil mode.
        {"the rifle forbidden with empty hands: no step", state(0xFFFF, 255), with(state(1, 1), forbid(0x4)),
         255, 0, 0, [](const hands_request& w) { return w.is_empty_hands(); }, 0, true},
        {"the rifle forbidden in the hands is put away", state(1, 1), with(state(1, 1), forbid(0x4)), 255, 0,
         0, [](const hands_request& w) { return w.weapon_is(1, 5); }},
        {"the rifle about to move out is put away", state(1, 1), state(1, 1), primary_slot_1, 0, 0,
         [](const hands_request& w) { return w.weapon_is(1, 5); }},
        {"the second rifle holsters the first with a re-run", state(1, 1), state(2, 1), 255, 0, 0,
         [](const hands_request& w) { return w.weapon_is(1, 5); }, 1},
        {"goggles coming off finish with the pistol's draw",
         with(state(0xFFFF, 255), [](auto& r) { r.nightvision = 5; }), state(0, 1), 255, 0, 0,
         [](const hands_request& w) { return w.item == 0 && w.action == 0 && w.nightvision == 255; }},
        // The map.
        {"goggles coming off finish with the map's draw",
         with(state(0xFFFF, 255), [](auto& r) { r.nightvision = 5; }), state(3, 1), 255, 0, 0,
         [](const hands_request& w) { return w.item == 3 && w.action == 0 && w.nightvision == 255; }, 0,
         true},
        {"a charger leaving finishes for the map", with(state(0xFFFF, 255), [](auto& r) { r.charger = 5; }),
         state(3, 1), 255, 0, 0, [](const hands_request& w) { return w.charger == 255; }, 1},
        {"the map forbidden in both states stays away", with(state(0xFFFF, 255), forbid(0x40)),
         with(state(3, 1), forbid(0x40)), 255, 0, 0,
         [](const hands_request& w) { return w.is_empty_hands(); }},
        // Empty hands.
        {"reselect clears a drawn weapon at once", state(1, 1), state(0xFFFF, 255), 255, 1, 0,
         [](const hands_request& w) { return w.is_empty_hands(); }},
        {"a charger leaving finishes for empty hands",
         with(state(0xFFFF, 255), [](auto& r) { r.charger = 5; }), state(0xFFFF, 255), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 255; }, 1},
        {"one one-shot flag per run, the kit first",
         with(state(0xFFFF, 255),
              [](auto& r) {
                  // Both quick actions are marked as running. One step clears the kit alone and
                  // leaves the claymore at 1, so it takes a second run to end both.
                  r.medkit = 1;
                  r.claymore = 1;
              }),
         state(0xFFFF, 255), 255, 0, 0,
         [](const hands_request& w) { return w.medkit == 0 && w.claymore == 1; }, 0, true},
        // The devices.
        {"mask off from empty hands", with(state(0xFFFF, 255), [](auto& r) { r.gasmask = 1; }),
         with(state(0xFFFF, 255), [](auto& r) { r.gasmask = 5; }), 255, 0, 0,
         [](const hands_request& w) { return w.gasmask == 5; }},
        {"goggles on: from nothing to going on", state(0xFFFF, 255),
         with(state(0xFFFF, 255), [](auto& r) { r.nightvision = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.nightvision == 0; }, 1},
        {"goggles worn off switch on with the rifle held",
         with(state(1, 1), [](auto& r) { r.nightvision = 4; }),
         with(state(1, 1), [](auto& r) { r.nightvision = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.nightvision == 2 && w.weapon_is(1, 1) == false; }, 2, true},
        {"goggles switching off finish worn", with(state(0xFFFF, 255), [](auto& r) { r.nightvision = 3; }),
         with(state(0xFFFF, 255), [](auto& r) { r.nightvision = 4; }), 255, 0, 0,
         [](const hands_request& w) { return w.nightvision == 4; }, 1, true},
        {"a filter waits for the charger", with(state(0xFFFF, 255), [](auto& r) { r.charger = 1; }),
         with(state(0xFFFF, 255), [](auto& r) { r.filter = 1; }), 255, 0, 0,
         [](const hands_request& w) { return w.charger == 5 && w.filter == 0; }},
    };
    for (const step_case& c : cases) {
        // The inventory itself is put into the row's state too, because the rules and guards also
        // look at the stored current state and the stored wish, not only at the arguments.
        settle(c.w);
        inv->pending = c.p;
        // The step writes into this copy. Nothing is stored and no item is called, so the rows do
        // not affect each other.
        hands_request w = c.w;
        player_inventory::step_outcome out;
        inv->choose_step(w, c.p, c.t, c.reselect, c.instant, out);
        EXPECT_TRUE(c.expect(w)) << c.what;
        EXPECT_EQ(out.retry, c.retry) << c.what;
        EXPECT_EQ(out.report, c.report) << c.what;
        EXPECT_EQ(out.drawn, c.drawn) << c.what;
    }
}

// Steps that write the stored pending request besides the working state.
TEST_F(player_hands, stepsThatWriteThePendingRequest) {
    add(map_slot);
    add(grenade_slot);
    add(charger_slot);
    // A grenade wished with the rifle in the hands: the rifle goes and comes back afterwards.
    settle(state(1, 1));
    // The wish still names the rifle, but the throw needs free hands. The step therefore notes the
    // rifle as the item to return to, and next_weapon finds it there after the throw.
    hands_request p = with(state(1, 1), [](auto& r) { r.dynamite = 1; });
    inv->pending = p;
    hands_request w = current();
    player_inventory::step_outcome out;
    inv->choose_step(w, p, 255, 0, 0, out);
    EXPECT_TRUE(w.weapon_is(1, 5));
    EXPECT_EQ(inv->pending.return_item, rifle);
    // The map put away from the hands: the weapon of the second history entry is wished again.
    inv->history_count = 0;
    // The order is pistol, second rifle, map. Putting the map away goes back by one entry, so the
    // new wish is index 2 and not the pistol at the beginning.
    inv->push_request(state(0, 1));
    inv->push_request(state(2, 1));
    inv->push_request(state(3, 1));
    inv->pending = p = state(3, 5);
    w = current();
    // Cleared between the steps, since the outcome is written into and an old value could
    // otherwise pass for a new one.
    out = {};
    inv->choose_step(w, p, 255, 0, 0, out);
    EXPECT_TRUE(w.weapon_is(3, 5));
    EXPECT_TRUE(inv->pending.weapon_is(2, 1));
    // The charger finishing away clears the stored wish and holsters the first forbidden weapon.
    settle(with(state(0xFFFF, 255), [](auto& r) { r.charger = 5; }));
    p = with(state(0xFFFF, 255), [](auto& r) {
        r.charger = 1;
        // The complement of 0x4 allows everything but the rifle. In the same step in which the
        // charger ends, the state turns to the rifle with action 5, so the forbidden weapon is put
        // away next.
        r.civil.emplace_back()->flags = ~0x4u;
    });
    inv->pending = p;
    w = current();
    out = {};
    inv->choose_step(w, p, 255, 0, 0, out);
    EXPECT_EQ(w.charger, 255);
    // The stored wish was 1, that is, the charger wanted again. It has to be cleared with the
    // state, or the charger would come straight back out.
    EXPECT_EQ(inv->pending.charger, 255);
    EXPECT_EQ(w.item, 1);
    EXPECT_EQ(w.action, 5);
    EXPECT_EQ(out.retry, 1);
}

// A whole mask change through the machine: the items' end reports drive it to the end.
TEST_F(player_hands, theMaskKeyWithTheRifleDrawnRunsToTheRifleDrawnAgain) {
    hand_item* mask = add(gasmask_slot);
    settle(state(1, 1));
    // Only the mask is wished; the weapon part of the request stays on the rifle, which is why the
    // rifle returns at the end without another key.
    inv->pending.gasmask = 1;
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(1, 5));
    // The rifle's report says that the hands are free. The run it starts puts the mask on its way,
    // at 0.
    ASSERT_TRUE(rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_EQ(current().gasmask, 0);
    ASSERT_TRUE(mask->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_EQ(current().gasmask, 1);
    // The worn mask ends its step with a re-run, which draws the rifle again.
    calls.run_due(g_engine.timer.game_ms + 400);
    EXPECT_TRUE(current().item == 1 && current().action == 0);
    ASSERT_TRUE(rifle->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_TRUE(current().weapon_is(1, 1) || (current().item == 1 && current().action == 1));
    EXPECT_EQ(owner.drawn, 1);
    // Off again: the removal ends on the mask's own report.
    inv->pending.gasmask = 5;
    // A bounded number of rounds. In some of them the rifle has no report to give, so the result
    // of the delivery is not looked at.
    for (int i = 0; i < 4 && current().gasmask != 5; ++i) {
        inv->update_hands(hands_update{});
        rifle->deliver_hands_report(g_engine.timer.game_ms);
    }
    ASSERT_EQ(current().gasmask, 5);
    // Both sides are at 5 here, so the mask's report may end the removal, and it clears the wish
    // along with the state.
    ASSERT_TRUE(mask->deliver_hands_report(g_engine.timer.game_ms));
    EXPECT_EQ(current().gasmask, 255);
    EXPECT_EQ(inv->pending.gasmask, 255);
}

// ---- normalisation and re-runs --------------------------------------------------------------------

TEST_F(player_hands, refusedWishesStayPendingAndTheKitIsForgotten) {
    settle(state(1, 1));
    // No filter and no mask: the filter change is no change at all, and stays wished.
    inv->pending.filter = 1;
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(1, 1));
    EXPECT_EQ(inv->pending.filter, 1);
    inv->pending.filter = 0;
    // A kit with full health is refused and forgotten.
    add(medkit_slot);
    // An owner in full health refuses the kit. Unlike the filter above, this wish is cleared, so
    // the kit is not used much later when the player gets hurt.
    owner.hurt = false;
    inv->pending.medkit = 1;
    inv->update_hands(hands_update{});
    EXPECT_EQ(inv->pending.medkit, 0);
    EXPECT_TRUE(current().weapon_is(1, 1));
    // Hurt, the kit goes: the rifle is put away first.
    owner.hurt = true;
    inv->pending.medkit = 1;
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(1, 5));
}

// ---- guards ---------------------------------------------------------------------------------------

struct guard_case {
    const char* name;
    // The second argument says whether the civil blocks are asked. Without it a guard answers from
    // the items and the owner alone.
    std::function<bool(player_inventory&, bool)> guard;
    uint8_t kind;
    // False for the one guard that no civil bit rules, the heap. Its answer has to be the same
    // with and without the check.
    bool has_bit = true;
};

TEST_F(player_hands, everyGuardAnswersItsBaseUnlessTheCivilBlockLacksItsBit) {
    for (uint8_t k :
         {gasmask_slot, nightvision_slot, medkit_slot, grenade_slot, grenade_sticky, grenade_flame_slot,
          macheta_slot, knife_slot, claymore_slot, c4_slot, heap_slot, charger_slot})
        add(k);
    const guard_case guards[] = {
        {"medkit", [](player_inventory& i, bool c) { return i.can_use_medkit(c); }, medkit_slot},
        {"gasmask", [](player_inventory& i, bool c) { return i.can_use_gasmask(false, c); }, gasmask_slot},
        {"nightvision", [](player_inventory& i, bool c) { return i.can_use_nightvision(c); },
         nightvision_slot},
        {"grenade", [](player_inventory& i, bool c) { return i.can_throw_grenade(c); }, grenade_slot},
        {"sticky", [](player_inventory& i, bool c) { return i.can_throw_sticky(c); }, grenade_sticky},
        {"flame", [](player_inventory& i, bool c) { return i.can_throw_flame(c); }, grenade_flame_slot},
        {"fast knife", [](player_inventory& i, bool c) { return i.can_use_fast_knife(c); }, macheta_slot},
        {"knife", [](player_inventory& i, bool c) { return i.can_throw_knife(c); }, knife_slot},
        {"claymore", [](player_inventory& i, bool c) { return i.can_place_claymore(c); }, claymore_slot},
        {"c4", [](player_inventory& i, bool c) { return i.can_place_c4(c); }, c4_slot},
        {"charger", [](player_inventory& i, bool c) { return i.can_use_charger(c); }, charger_slot},
        {"heap", [](player_inventory& i, bool c) { return i.can_use_heap(c); }, heap_slot, false},
    };
    settle(state(0xFFFF, 255));
    for (const guard_case& g : guards) {
        EXPECT_TRUE(g.guard(*inv, true)) << g.name << ": no block";
        EXPECT_TRUE(g.guard(*inv, false)) << g.name;
    }
    // A block that allows nothing, in both states.
    hands_request blocked = state(0xFFFF, 255);
    blocked.civil.emplace_back()->flags = 0;
    // The block has to be in both states: the mask guard reads the pending one, the others the
    // current one.
    settle(blocked);
    for (const guard_case& g : guards) {
        // Flags of 0 allow nothing, so the check turns down each guard that has a bit, while the
        // heap, without one, still answers true.
        EXPECT_EQ(g.guard(*inv, true), !g.has_bit) << g.name << ": flags 0 under the check";
        EXPECT_TRUE(g.guard(*inv, false)) << g.name << ": without the check";
    }
    // Without the items every base refuses.
    for (item_ptr& i : held)
        i->count = 0;
    settle(state(0xFFFF, 255));
    for (const guard_case& g : guards)
        EXPECT_FALSE(g.guard(*inv, false)) << g.name << ": nothing left";
}

TEST_F(player_hands, theMaskGuardReadsThePendingBlockAndTheOthersTheCurrent) {
    add(gasmask_slot);
    add(medkit_slot);
    settle(state(1, 1));
    // Lacks 0x10 for the mask and 0x80 for the kit, and stands only in the pending request. If
    // both guards read the same state, the two answers below could not differ.
    inv->pending.civil.emplace_back()->flags = ~0x90u;
    EXPECT_FALSE(inv->can_use_gasmask(false, true)) << "before the hands copy the block";
    EXPECT_TRUE(inv->can_use_medkit(true)) << "the kit reads the current state";
    // A wish for the mask fails at the next normalisation.
    inv->pending.gasmask = 1;
    hands_request p = inv->pending;
    inv->normalize_request(p, 0, 0, 1);
    EXPECT_EQ(p.gasmask, 255);
    // Both blocks must lack a bit for civil_allows_either to refuse it.
    EXPECT_TRUE(inv->civil_allows_either(0x10));
    settle(inv->pending);
    EXPECT_FALSE(inv->civil_allows_either(0x10));
}

TEST_F(player_hands, theLastFirearmAndTheBusyHands) {
    inv->history_count = 0;
    // The search goes from the newest entry back, past the map and the empty hands, to the rifle
    // in the oldest one.
    inv->push_request(state(1, 1));
    inv->push_request(state(0xFFFF, 255));
    inv->push_request(state(3, 1));
    EXPECT_EQ(inv->last_firearm_kind(false), primary_slot_1) << "map, empty, rifle: the rifle";
    inv->history_count = 0;
    inv->push_request(state(3, 1));
    EXPECT_EQ(inv->last_firearm_kind(false), 255);
    // The history holds only the map here. With true the question goes on to the firearms carried
    // and finds the rifle; with false it ends at 255.
    EXPECT_EQ(inv->last_firearm_kind(true), primary_slot_1);

    settle(state(1, 1));
    struct busy_case {
        uint8_t waiting_state;
        uint8_t retry;
        bool busy;
    };
    // The hands rest in all five rows, so the answer comes from the two fields: a waiting state of
    // 1 or 255 counts as busy, 0 and 2 do not, and a queued re-run counts in any case.
    for (const busy_case c : {busy_case{0, 0, false}, busy_case{1, 0, true}, busy_case{2, 0, false},
                              busy_case{255, 0, true}, busy_case{0, 1, true}}) {
        inv->waiting_state = c.waiting_state;
        inv->retry_scheduled = c.retry;
        EXPECT_EQ(inv->hands_busy(false, false), c.busy) << int(c.waiting_state) << " " << int(c.retry);
    }
    inv->waiting_state = 0;
    inv->retry_scheduled = 0;
    inv->push_request(state(1, 0));
    EXPECT_TRUE(inv->hands_busy(false, false)) << "a state not at rest";
    settle(state(1, 1));
    inv->pending = state(0, 1);
    inv->pending.medkit = 1;
    // The first argument brings the pending wish into the question. The kit is still to come, so
    // the hands are busy although they stand still.
    EXPECT_TRUE(inv->hands_busy(true, false)) << "a wish not at rest";
    // Flags of 0 forbid what is wished, so the wish cannot come true now. Counting it as busy
    // would keep a caller waiting for as long as civil mode lasts.
    inv->pending.civil.emplace_back()->flags = 0;
    EXPECT_FALSE(inv->hands_busy(true, false)) << "a wish civil mode blocks";
}

// ---- civil mode -----------------------------------------------------------------------------------

TEST_F(player_hands, civilBlocksFireOnceTheHandsComply) {
    const test_support::log_recorder log;
    civil_listener allows, forbids;
    int block_a = 0, block_b = 0;
    settle(state(0, 1));
    // The pistol is allowed: the callback fires inside the call.
    inv->set_civil(true, allows.callback(), 0x2, 0, 0, &block_a);
    EXPECT_TRUE(log.has_line("civil activate"));
    EXPECT_EQ(allows.calls, 1);
    // The address of block_a marks who set the block. A second call with the same address adds no
    // second entry.
    inv->set_civil(true, allows.callback(), 0x2, 0, 0, &block_a);
    EXPECT_EQ(inv->pending.civil.size(), 1u) << "the same block once";
    // A block that forbids the pistol fires once the pistol is away.
    inv->set_civil(true, forbids.callback(), 0, 0, 0, &block_b);
    EXPECT_EQ(forbids.calls, 0);
    EXPECT_TRUE(current().weapon_is(0, 5));
    pistol->deliver_hands_report(g_engine.timer.game_ms);
    EXPECT_TRUE(current().is_empty_hands());
    EXPECT_EQ(forbids.calls, 1);
    // Found in both states: 2, nothing removed.
    EXPECT_EQ(inv->forget_civil(&block_b, forbids.callback()), 2u);
    EXPECT_EQ(inv->pending.civil.size(), 2u);
    EXPECT_EQ(current().civil.size(), 2u);
    EXPECT_EQ(inv->pending.civil.back().block, nullptr);
    // Deactivation drops the newest; with empty hands the weapon before comes back.
    inv->history_count = 0;
    inv->push_request(state(0xFFFF, 255));
    inv->push_request(state(2, 1));
    inv->push_request(with(state(0xFFFF, 255), [&](auto& r) {
        r.civil.assign(inv->pending.civil.begin(), inv->pending.civil.end());
    }));
    inv->pending.item = 0xFFFF;
    inv->pending.action = 255;
    // The newest block goes, whichever address is given: block_a set the first one, but it is the
    // first one, with flags 0x2, that remains.
    inv->set_civil(false, delegate(), 0, 0, 0, &block_a);
    EXPECT_TRUE(log.has_line("civil deactivate"));
    EXPECT_EQ(inv->pending.civil.size(), 1u);
    EXPECT_EQ(inv->pending.civil.back().flags, 0x2u);
}

TEST_F(player_hands, theCivilArrayRoundTripsWithItsFlags) {
    hands_request s = state(1, 1);
    for (uint32_t f : {0x6u, 0x80u})
        s.civil.emplace_back()->flags = f;
    // The request is written once with keys and once without, as the array has a form of its own
    // in each.
    for (uint8_t flags : {uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                          uint8_t(archive_stream::flag_unsized)}) {
        const bytes b = test_support::archive_bytes(flags, [&](archive_stream& w) { s.io(w); });
        hands_request back;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(back.io(*r));
        ASSERT_EQ(back.civil.size(), 2u);
        EXPECT_EQ(back.civil[0].flags, 0x6u);
        EXPECT_EQ(back.civil[1].flags, 0x80u);
        // A callback and an address mean nothing in another run, so only the flags are saved, and
        // both come back empty.
        EXPECT_TRUE(back.civil[1].callback.empty());
        EXPECT_EQ(back.civil[1].block, nullptr);
    }
}

// ---- the transfer queue -----------------------------------------------------------------------------

TEST_F(player_hands, aDroppedWeaponWaitsForTheHandsAndMovesOnceItLeaves) {
    settle(state(1, 1));
    inv->queue_transfer(rifle, weak_ref(), 0);
    // The rifle cannot change owners while the hands still hold it, so the move stays in the
    // queue.
    EXPECT_FALSE(inv->transfer_ready()) << "the rifle is in the hands";
    inv->update_hands(hands_update{});
    EXPECT_TRUE(current().weapon_is(1, 5)) << "the head's kind puts the rifle away";
    EXPECT_EQ(inv->pending.transfers.size(), 1u);
    // Leaving: the next run moves it at once.
    inv->update_hands(hands_update{});
    EXPECT_EQ(inv->pending.transfers.size(), 0u);
}

TEST_F(player_hands, movesRunOneAtATimeAndAnAttachPointIsUsedOnce) {
    hand_item* a = add(grenade_slot);
    hand_item* b = add(knife_slot);
    settle(state(0xFFFF, 255));
    inv->queue_transfer(a, weak_ref(), 0);
    matrix m = matrix::identity();
    // An offset of its own makes the second move one that places its item, while the first one has
    // neither parent nor transform.
    m[3][0] = 5.0f;
    inv->queue_transfer_at(b, m);
    weak_ref at;
    at.set_object(static_cast<uobject*>(body.get()));
    inv->set_transfer_parent(at, str_shared("hand"), matrix_43T::identity());
    ASSERT_TRUE(inv->transfer_ready());
    // One call does one move. The grenade was queued first and goes first; it is not placed
    // anywhere, so the attach point waits for a move that can use it.
    inv->run_transfer();
    ASSERT_EQ(inv->pending.transfers.size(), 1u);
    EXPECT_EQ(inv->pending.transfers[0].item, b) << "oldest first";
    EXPECT_FALSE(inv->attach_entity.empty()) << "a move without parent keeps the attach point";
    // Taken away by hand, so the knife goes to the transform it was queued with and not to the
    // attach point.
    inv->attach_entity.reset();
    inv->run_transfer();
    EXPECT_EQ(inv->pending.transfers.size(), 0u);
    EXPECT_TRUE(b->entity_flags & 0x100u) << "placed by its own transform";
    // An attach point goes with the first move that places an item, and is reset.
    inv->queue_transfer_at(a, m);
    inv->set_transfer_parent(at, str_shared("hand"), matrix_43T::identity());
    inv->run_transfer();
    // Entity and bone are cleared together after use. If they stayed, the next item to be placed
    // would end up in the same hand.
    EXPECT_TRUE(inv->attach_entity.empty());
    EXPECT_TRUE(inv->attach_bone.empty());
}

TEST_F(player_hands, theQueueStopsGrowingAt65535AndAReleasedItemLeavesIt) {
    settle(state(0xFFFF, 255));
    // The same item may be queued again and again, so one pistol is enough to reach the limit of
    // 65535, the highest count that 16 bits can hold.
    for (uint32_t i = 0; i < 65535; ++i)
        inv->queue_transfer(pistol, weak_ref(), 0);
    EXPECT_EQ(inv->pending.transfers.size(), 65535u);
    inv->queue_transfer(rifle, weak_ref(), 0);
    EXPECT_EQ(inv->pending.transfers.size(), 65535u);
    // One release has to take out all entries with the pistol, not just the first. Each holds a
    // plain pointer to it.
    inv->release_item(pistol, true);
    EXPECT_EQ(inv->pending.transfers.size(), 0u) << "no move names an item the player lost";
}

// ---- the weapon choice --------------------------------------------------------------------------------

TEST_F(player_hands, theWeaponChoice) {
    // Two rifles, the second ready: the ready one is the rifle in the hands.
    hand_item* second = add(primary_slot_1);
    // Two items of kind 2 are listed, the fixture's rifle first. Not being ready, it is passed
    // over; once ready again, the earlier one wins.
    rifle->ready = false;
    EXPECT_EQ(inv->find_best_candidate(state(1, 1), false), second);
    rifle->ready = true;
    EXPECT_EQ(inv->find_best_candidate(state(1, 1), false), rifle);
    // Devices off: the weapon index decides.
    hands_request s = state(0, 1);
    // A mask on its way on fills the hands, so the item in them is the mask. The third argument
    // leaves the devices out, and index 0 gives the pistol.
    s.gasmask = 0;
    add(gasmask_slot);
    EXPECT_NE(inv->find_best_candidate(s, false), pistol);
    EXPECT_EQ(inv->find_best_candidate(s, false, true), pistol);
    // The return item first; with the map in the hands nothing.
    settle(state(3, 1));
    add(map_slot);
    EXPECT_EQ(inv->next_weapon(), nullptr);
    // A noted return item comes before the other rules: the map is still in the hands, and the
    // answer changes from none to the rifle.
    inv->pending.return_item = rifle;
    EXPECT_EQ(inv->next_weapon(), rifle);
    inv->pending.return_item = nullptr;
    // Another of the held kind, then none other.
    settle(state(1, 1));
    EXPECT_EQ(inv->next_weapon(), second);
    EXPECT_EQ(inv->other_of_kind(rifle), second);
    // The fixture has a single pistol, and an item is not counted as another of its own kind.
    EXPECT_EQ(inv->other_of_kind(pistol), nullptr);
}

// ---- the plain inventory's rules ---------------------------------------------------------------------

// An actor's plain inventory walks the items hanging on its body (the class families registered,
// so that its children cast to items).
struct plain_rules : game_test::factory_fixture {
    std::unique_ptr<test_entity, game_test::entity_deleter> body{game_new<test_entity>(16)};
    inventory_owner owner{body.get()};
    std::vector<item_ptr> held;
    inventory_item_section rules;

    void SetUp() override {
        game_test::factory_fixture::SetUp();
        // Two keepsakes are kept for each kind, a number small enough for the third release to
        // push the first one out.
        rules.keepsakes_count = 2;
        rules.flags = inventory_item_section::flag_holder_attachable;
    }
    void TearDown() override {
        for (item_ptr& i : held)
            i->parent.reset();
        // The children are links to items that are about to be destroyed, so they are freed while
        // the body still stands and before the class registrations are taken down.
        body->children.free();
        game_test::factory_fixture::TearDown();
    }
    hand_item* hang(uint8_t kind) {
        held.emplace_back(game_new<hand_item>(16, kind));
        hand_item* i = held.back().get();
        i->item_params = &rules;
        // The link is made in both directions: the parent makes the item usable, and the entry
        // among the children is how the plain inventory finds it at all.
        i->parent.set_object(static_cast<uobject*>(body.get()));
        weak_ref r;
        r.set_object(static_cast<uobject*>(i));
        body->children.push_back(r);
        return i;
    }
    inventory& inv() { return *owner.get_inventory(); }
};

// The releases come in the order a, b, c. With room for two, a falls out at the third, and the
// lookup answers the older of the two left, which is b.
TEST_F(plain_rules, keepsakesKeepTheNewestOfAKindUpToTheClassCount) {
    owner.use_plain_inventory();
    hand_item* a = hang(primary_slot_1);
    hand_item* b = hang(primary_slot_1);
    hand_item* c = hang(primary_slot_1);
    for (hand_item* i : {a, b, c})
        inv().release_item(i, false);
    ASSERT_EQ(inv().keepsakes.size(), 2u) << "the first went";
    EXPECT_EQ(inv().keepsake_of_kind(primary_slot_1), b);
    // A quiet release, as used for an item that is going for good, leaves no keepsake, so the
    // count stays at 2.
    inv().release_item(a, true);
    EXPECT_EQ(inv().keepsakes.size(), 2u) << "a kept item is no keepsake";
    // One call forgets one keepsake, the one the lookup would answer. That leaves c, so a caller
    // who wants none of the kind has to repeat it.
    inv().forget_keepsakes(primary_slot_1);
    EXPECT_EQ(inv().keepsake_of_kind(primary_slot_1), c);
}

TEST_F(plain_rules, theHandsItemTheFirstOfAKindAndTheBestWeaponsToDrop) {
    owner.use_plain_inventory();
    hand_item* kit = hang(medkit_slot);
    hand_item* pistol = hang(secondary_slot);
    hand_item* rifle = hang(primary_slot_1);
    hand_item* second_rifle = hang(primary_slot_2);
    inv().set_state(medkit_slot, false);
    EXPECT_EQ(inv().hands_item(0), kit);
    EXPECT_EQ(inv().hands_item(1), nullptr) << "the flag skips a kit";
    EXPECT_EQ(inv().active_weapon(), nullptr);
    inv().set_state(primary_slot_1, true);
    // The second argument is kept as 0x20 next to the kind. Whoever compares the state with a slot
    // kind has to take that bit out first.
    EXPECT_EQ(inv().state, primary_slot_1 | 0x20);
    EXPECT_EQ(inv().hands_item(1), rifle);
    hand_item* spare = hang(primary_slot_1);
    EXPECT_EQ(inv().find_kind(primary_slot_1, false), rifle) << "the first of the kind";
    // The first item of the kind decides. The spare rifle behind it would be usable, but the
    // lookup does not go on to it.
    rifle->count = 0;
    EXPECT_EQ(inv().find_kind(primary_slot_1, true), nullptr) << "an unusable first gives none";
    EXPECT_EQ(inv().find_kind(40, false), nullptr);
    rifle->count = 1;
    // The spare loses its params and with them its part in the choice, so the two picks are the
    // rifle and the second rifle.
    spare->item_params = nullptr;
    inventory_item *best = nullptr, *second = nullptr;
    inv().pick_best_weapons(best, second);
    EXPECT_EQ(best, rifle);
    EXPECT_EQ(second, second_rifle);
    (void)pistol;
}

TEST_F(plain_rules, aReceivedHandsByteSwitchesTheItemsAndNamesAMissingMask) {
    owner.use_plain_inventory();
    hang(secondary_slot);
    hang(primary_slot_1);
    const test_support::log_recorder log;
    inv().state = secondary_slot;
    // The byte says rifle and worn mask, but no mask hangs on the body. The problem is logged, and
    // the state still takes the byte whole, so it agrees with what the sender has.
    inv().read_hands_byte(primary_slot_1 | 0x20);
    EXPECT_TRUE(log.has_line("network: can't activate gasmask!"));
    EXPECT_EQ(inv().state, primary_slot_1 | 0x20) << "the byte is kept";
    // A received value is checked before use: kind 30 has no place in the table, so the state from
    // the byte before stays.
    inv().read_hands_byte(30);
    EXPECT_EQ(inv().state, primary_slot_1 | 0x20) << "a kind past the table changes nothing";
    // The local player's hands never follow a received byte; its own byte names its hands.
    owner.use_player_inventory();
    inv().read_hands_byte(grenade_slot);
    EXPECT_EQ(inv().hands_kind(), no_slot);
    // The two top bits pass through from the argument, and the empty hands fill in the rest.
    EXPECT_EQ(inv().write_hands_byte(0xC0), 0xC0 | no_slot);
}

// The byte the other peers read the player's hands by: the kind in the hands, bit 5 for the worn
// mask, bits 6 and 7 kept as given; a mask on its way on or off is the mask's kind, not worn yet.
TEST_F(player_hands, theHandsByteNamesTheKindInTheHandsAndTheWornMask) {
    // The first row is 0x02 for the rifle plus 0x20 for the mask. A throw replaces the kind, so
    // the rifle's 2 gives way to 3. In the row with the mask coming off, 0x20 goes in and does not
    // come out, so bit 5 is worked out anew and not copied from the argument.
    const struct {
        const char* what;
        hands_request hands;
        uint8_t given, expected;
    } cases[] = {
        {"the rifle with the mask on", with(state(1, 1), [](hands_request& r) { r.gasmask = 1; }), 0x00,
         0x22},
        {"the rifle with the mask off", state(1, 1), 0x00, 0x02},
        {"a grenade throw", with(state(1, 1), [](hands_request& r) { r.dynamite = 1; }), 0x00, 0x03},
        {"the mask going on", with(state(1, 1), [](hands_request& r) { r.gasmask = 0; }), 0x00, 0x04},
        {"the mask coming off", with(state(1, 1), [](hands_request& r) { r.gasmask = 5; }), 0x20, 0x04},
        {"the top bits kept", state(0, 1), 0xC0, 0xC1},
    };
    for (const auto& c : cases) {
        settle(c.hands);
        EXPECT_EQ(int(inv->write_hands_byte(c.given)), int(c.expected)) << c.what;
    }
}

TEST_F(player_hands, theSavedActiveItemFollowsMovedIdsAndAnUnmappedIdStays) {
    // Old ids on the left in rising order, new ones on the right. The rows below try the first,
    // the last and the middle pair, then ids between two pairs, past the last, before the first,
    // and 0xFFFF for no item.
    const uint16_t pairs[][2] = {{5, 50}, {9, 90}, {12, 120}};
    struct row {
        uint16_t saved, now;
    };
    const row rows[] = {{5, 50}, {12, 120}, {9, 90}, {10, 10}, {13, 13}, {1, 1}, {0xFFFF, 0xFFFF}};
    for (const row& r : rows) {
        inv->active_item = r.saved;
        inv->remap_saved_item(pairs, 3);
        EXPECT_EQ(inv->active_item, r.now) << r.saved;
    }
    inv->active_item = 9;
    // With a count of 0 the pairs must not be read, although 9 stands among them.
    inv->remap_saved_item(pairs, 0);
    EXPECT_EQ(inv->active_item, 9) << "no pairs";
}

TEST_F(player_hands, roomForASecondRifleAndWithoutAClassRecord) {
    inventory_item_section one;
    one.slot_max_num = 1;
    rifle->item_params = &one;
    hand_item* other = add(primary_slot_1);
    other->item_params = &one;
    // The rifle and this one both stand in kind 2, whose limit is one. The answer therefore names
    // the other rifle place with room for one.
    inventory::room r = inv->room_for(other);
    EXPECT_EQ(r.kind, primary_slot_2) << "kind 2 is full, 16 is free";
    EXPECT_EQ(r.count, 1u);
    hand_item* third = add(primary_slot_2);
    third->item_params = &one;
    // Now kind 16 is taken too. A kind of 255 together with a count of 0 means that there is no
    // place at all.
    r = inv->room_for(other);
    EXPECT_EQ(r.kind, 255);
    EXPECT_EQ(r.count, 0u);
    // A stack: more held than the slot allows leaves no room, never a wrapped count.
    inventory_item_section stack;
    stack.slot_max_num = 3;
    hand_item* filters = add(filter_slot);
    filters->item_params = &stack;
    filters->count = 2;
    EXPECT_EQ(inv->room_for(filters).count, 1u);
    // Five held with a limit of three: the plain difference 3 - 5 would wrap to a huge unsigned
    // number, so the room has to be cut off at 0.
    filters->count = 5;
    EXPECT_EQ(inv->room_for(filters).count, 0u);
    // With a class record the slot limit of 0xFFFFFFFF is 999999999.
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    level.tables.class_type_table.emplace_back();
    // The owner now points to the record just added, whose fields hold their initial values. That
    // is why the filters find a limit of 0 below, where their own params allowed three.
    owner.record = 0;
    inventory_item_section endless;
    endless.slot_max_num = 0xFFFFFFFFu;
    hand_item* charger = add(charger_slot);
    charger->item_params = &endless;
    charger->count = 5;
    // The largest limit is replaced by 999999999, and the five held are taken off, which leaves
    // 999999994.
    EXPECT_EQ(inv->room_for(charger).count, 999999999u - 5u);
    EXPECT_EQ(inv->room_for(filters).count, 0u) << "the record's filter limit, 0";
    owner.record = -1;
    g_level = saved;
    // The sections are locals of this test, and the items live on until TearDown.
    for (hand_item* i : {rifle, other, third, filters, charger})
        i->item_params = nullptr;
}

// Once its vectors are warm a run of the hands makes no heap call, civil blocks and all.
TEST_F(player_hands, aWarmRunMakesNoHeapCall) {
    hands_request s = state(1, 1);
    // A block that allows everything does not change the steps, but its array has to be copied
    // with each state, which is where a heap call could hide.
    s.civil.emplace_back()->flags = ~0u;
    // The first round may let the vectors grow. In the second they have their storage, and only
    // that round is measured.
    for (int round = 0; round < 2; ++round) {
        settle(s);
        // The wish for the pistol makes each run a real one, with a step, a push into the history
        // and a copied block; a settled run would prove little.
        inv->pending.item = 0;
        const uint64_t before = global_heap::calls_on_this_thread();
        inv->update_hands(hands_update{});
        if (round == 1) {
            EXPECT_EQ(global_heap::calls_on_this_thread(), before);
        }
        EXPECT_TRUE(current().weapon_is(1, 5));
        EXPECT_EQ(current().civil.size(), 1u);
    }
}

// ---- the hands keys ------------------------------------------------------------------------------

struct key_case {
    const char* what;
    // Runs on the fixture itself, after SetUp, so a row can add items, lock the owner or settle
    // the hands before the key arrives.
    std::function<void(player_hands&)> setup;
    uint32_t code;
    // handled is the answer expected from on_key_action; it is not always true when a key is
    // known, as the C4 row shows.
    bool pressed, handled;
    // What the pending request and the current state show after the key.
    std::function<bool(const hands_request& p, const hands_request& c)> expect;
};

// GoogleTest finds this function by its name and prints the row's text; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.what;
}

hands_request worn(hands_request r, uint8_t gasmask, uint8_t charger = 255) {
    r.gasmask = gasmask;
    r.charger = charger;
    return r;
}

std::vector<key_case> key_cases() {
    const auto rifle_drawn = [](player_hands& f) { f.settle(state(1, 1)); };
    // Checks the wish and the state as well as the two devices, so a key that is turned down must
    // leave no trace in the request either.
    const auto unchanged = [](const hands_request& p, const hands_request& c) {
        return p.weapon_is(1, 1) && c.weapon_is(1, 1) && p.gasmask == 255 && p.charger == 255;
    };
    // The keys are given by code. 25 asks for the pistol and 26 for the rifle, 64 for the second
    // rifle, 42 for the mask, 44 for the kit, 41 for the map, 55 for the throw, 76 and 34 for the
    // charger, 63 for C4 and 46 for the next weapon.
    const key_case cases[] = {
        {"\"wpn_2\" takes the pistol: the rifle goes first", rifle_drawn, 25, true, true,
         [](const hands_request& p, const hands_request& c) {
             return p.weapon_is(0, 1) && c.weapon_is(1, 5);
         }},
        {"a weapon key's release wishes nothing", rifle_drawn, 25, false, false, unchanged},
        {"\"wpn_3\" with the pistol drawn takes the rifle", [](player_hands& f) { f.settle(state(0, 1)); },
         26, true, true, [](const hands_request& p, const hands_request&) { return p.weapon_is(1, 1); }},
        {"\"special\" without a second rifle", rifle_drawn, 64, true, false, unchanged},
        {"under the HUD's hands lock nothing is handled",
         [](player_hands& f) {
             // Locked only after the hands have settled. The key must come back as not handled,
             // and the wish must not keep it for the time after the lock.
             f.settle(state(1, 1));
             f.owner.locked = true;
         },
         25, true, false, unchanged},
        {"the mask key without a mask", rifle_drawn, 42, true, false, unchanged},
        {"the mask key with a mask and no filter",
         [](player_hands& f) {
             // The mask alone is not enough to put it on: there is no filter, so the rifle stays
             // where it is.
             f.add(gasmask_slot);
             f.settle(state(1, 1));
         },
         42, true, false, unchanged},
        {"the mask key with a mask and a filter puts it on",
         [](player_hands& f) {
             f.add(gasmask_slot);
             f.add(filter_slot);
             f.settle(state(1, 1));
         },
         42, true, true,
         [](const hands_request& p, const hands_request& c) { return p.gasmask == 1 && c.weapon_is(1, 5); }},
        {"the mask key with the mask worn takes it off",
         [](player_hands& f) {
             // Taking the worn mask off asks for no filter, which is why this row adds none.
             f.add(gasmask_slot);
             f.settle(worn(state(1, 1), 1));
         },
         42, true, true, [](const hands_request& p, const hands_request&) { return p.gasmask == 5; }},
        {"the kit for the hurt",
         [](player_hands& f) {
             f.add(medkit_slot);
             f.settle(state(1, 1));
         },
         44, true, true, [](const hands_request& p, const hands_request&) { return p.medkit == 1; }},
        {"the map",
         [](player_hands& f) {
             f.add(map_slot);
             f.settle(state(1, 1));
         },
         41, true, true,
         [](const hands_request& p, const hands_request&) { return p.item == 3 && p.action == 1; }},
        {"the map in the hands goes away", [](player_hands& f) { f.add(map_slot), f.settle(state(3, 1)); },
         41, true, true,
         [](const hands_request&, const hands_request& c) { return c.item == 3 && c.action == 5; }},
        {"the quick throw",
         [](player_hands& f) {
             f.add(grenade_slot);
             f.settle(state(1, 1));
         },
         55, true, true, [](const hands_request& p, const hands_request&) { return p.dynamite == 1; }},
        {"the charger key starts charging on its press",
         [](player_hands& f) {
             f.add(charger_slot);
             f.settle(state(1, 1));
         },
         76, true, true, [](const hands_request& p, const hands_request&) { return p.charger == 1; }},
        {"a press while charging stops it",
         [](player_hands& f) {
             f.add(charger_slot);
             f.settle(worn(state(1, 1), 255, 1));
         },
         76, true, true, [](const hands_request& p, const hands_request&) { return p.charger == 5; }},
        {"the release stops it too",
         [](player_hands& f) {
             // The release comes with code 34, not with the 76 of the press, and still ends the
             // same charging.
             f.add(charger_slot);
             f.settle(worn(state(1, 1), 255, 1));
         },
         34, false, true, [](const hands_request& p, const hands_request&) { return p.charger == 5; }},
        {"the C4 key never answers handled",
         [](player_hands& f) {
             f.add(c4_slot);
             f.settle(state(1, 1));
         },
         63, true, false, unchanged},
        {"the weapon cycle from the pistol without a rifle goes to the second rifle",
         [](player_hands& f) {
             // A count of 0 makes the rifle unusable but leaves it listed. The cycle from the
             // pistol passes over it and goes on to index 2.
             f.rifle->count = 0;
             f.add(primary_slot_2);
             f.settle(state(0, 1));
         },
         46, true, true, [](const hands_request& p, const hands_request&) { return p.weapon_is(2, 1); }},
        {"a key the hands do not know", rifle_drawn, 29, true, false, unchanged},
    };
    // The rows are a local array, so they are copied into the vector that goes back.
    return std::vector<key_case>(std::begin(cases), std::end(cases));
}

struct hands_key : player_hands, ::testing::WithParamInterface<key_case> {};

TEST_P(hands_key, writesItsWishWhenTheHandsAllowItAndRunsTheMachine) {
    const key_case& c = GetParam();
    SCOPED_TRACE(c.what);
    c.setup(*this);
    // The answer and the written state are checked apart, because a key may be answered with false
    // and still be one that the hands know.
    EXPECT_EQ(inv->on_key_action(c.code, c.pressed), c.handled);
    EXPECT_TRUE(c.expect(inv->pending, current()));
}
INSTANTIATE_TEST_SUITE_P(keys, hands_key, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<key_case>& i) {
                             // The texts of the rows hold spaces and quotes, which are not allowed
                             // in a GoogleTest name, so the index names the case and the trace
                             // above gives the text.
                             return "case" + std::to_string(i.index);
                         });

TEST_F(player_hands, theMaskKeyThatFindsNoMaskToPutOnTellsTheOwnerWhatIsMissing) {
    settle(state(1, 1));
    EXPECT_FALSE(inv->on_key_action(42, true));
    add(gasmask_slot);
    EXPECT_FALSE(inv->on_key_action(42, true));
    add(filter_slot);
    // This press succeeds and still reports to the owner, with both flags true, so the hint is
    // called on each press that puts the mask on or tries to.
    EXPECT_TRUE(inv->on_key_action(42, true));
    // No mask; a mask but no filter; both, which shows nothing.
    EXPECT_EQ(owner.hints, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}}));
}

TEST_F(player_hands, networkWeaponKeysToggleWithTheWeaponBefore) {
    // A global switch: the weapon keys follow other rules while it is set, so it goes back to 0 at
    // the end.
    g_engine.network = 1;
    // Weapon 1 wanted: "wpn_3" takes the pistol.
    settle(state(1, 1));
    // The same code 26 takes the rifle in a local game. Here weapon 1 is already wanted, so the
    // press changes to the other one, the pistol.
    EXPECT_TRUE(inv->on_key_action(26, true));
    EXPECT_TRUE(inv->pending.weapon_is(0, 1));
    // Neither state holds weapon 1: the weapon of the state before the current one.
    inv->history_count = 0;
    inv->push_request(state(1, 1));
    inv->push_request(state(0, 1));
    inv->pending = state(0, 1);
    EXPECT_TRUE(inv->on_key_action(26, true));
    EXPECT_TRUE(inv->pending.weapon_is(1, 1));
    // Releases take the first 0 and 1 out of the key order and answer nothing.
    EXPECT_FALSE(inv->on_key_action(26, false));
    EXPECT_EQ(inv->weapon_key_order.size(), 0u);
    // "special" takes the loot heap in a network game, never the second rifle.
    add(primary_slot_2);
    settle(state(1, 1));
    EXPECT_FALSE(inv->on_key_action(64, true));
    EXPECT_TRUE(inv->pending.weapon_is(1, 1));
    g_engine.network = 0;
}

TEST_F(player_hands, theWeaponKeyOrderPushesAtTheEndAndRemovesByMovingTheLastIn) {
    for (uint16_t i : {0, 1, 2, 1})
        inv->push_weapon_key(i);
    // The last entry moves into the gap: 0, 1, 2, 1 becomes 0, 1, 2. Removing 0 next puts the 2 in
    // front and gives 2, 1. The order of the presses is therefore not kept after a removal.
    inv->remove_weapon_key(1);
    EXPECT_EQ(std::vector<uint16_t>(inv->weapon_key_order.begin(), inv->weapon_key_order.end()),
              (std::vector<uint16_t>{0, 1, 2}));
    inv->remove_weapon_key(0);
    EXPECT_EQ(std::vector<uint16_t>(inv->weapon_key_order.begin(), inv->weapon_key_order.end()),
              (std::vector<uint16_t>{2, 1}));
    inv->remove_weapon_key(7);
    EXPECT_EQ(inv->weapon_key_order.size(), 2u) << "an index not held changes nothing";
}

TEST_F(player_hands, useKindAsksByKindAndTheGogglesGoOnSwitchedOff) {
    settle(state(1, 1));
    EXPECT_TRUE(inv->use_kind(secondary_slot, 0, 0));
    EXPECT_TRUE(inv->pending.weapon_is(0, 1));
    EXPECT_TRUE(current().weapon_is(1, 5)) << "the machine ran";
    // True means here that the kind may be used, not that something was changed; the grenade is
    // known, but no request is written for it.
    EXPECT_TRUE(inv->use_kind(grenade_slot, 0, 0)) << "nothing to change";
    // The second rifle is a known kind without an item, and 50 is no kind at all. Both answer
    // false.
    EXPECT_FALSE(inv->use_kind(primary_slot_2, 0, 0)) << "no second rifle";
    EXPECT_FALSE(inv->use_kind(50, 0, 0));
    settle(state(1, 1));
    EXPECT_FALSE(inv->night_vision_allowed()) << "no goggles";
    add(nightvision_slot);
    // The question has an effect: when the goggles may be used, it also writes 4, worn and
    // switched off, into the pending request. Do not call it just to find out.
    EXPECT_TRUE(inv->night_vision_allowed());
    EXPECT_EQ(inv->pending.nightvision, 4);
}

// A firearm picked up in play goes into the first free firearm place outside network play, and the
// hands are asked to draw it.
TEST_F(player_hands, aPickedUpFirearmTakesTheFirstFreePlaceAndIsDrawn) {
    // Places are tried in the order pistol, rifle, second rifle, whatever kind the firearm had
    // before. The drawn index goes with the place: 0 for the secondary slot, 1 and 2 for the two
    // primary ones. A second rifle beside a pistol is therefore placed as the first.
    const struct {
        const char* what;
        bool pistol, rifle;
        uint8_t taken, placed;
        uint16_t drawn;
    } cases[] = {
        {"a lone rifle takes the pistol's place", false, false, primary_slot_1, secondary_slot, 0},
        {"a second rifle without a pistol", false, true, primary_slot_2, secondary_slot, 0},
        {"a second rifle beside a pistol takes the rifle's place", true, false, primary_slot_2,
         primary_slot_1, 1},
        {"a second rifle beside both", true, true, primary_slot_2, primary_slot_2, 2},
        {"a pistol beside both is kept out", true, true, secondary_slot, primary_slot_2, 2},
    };
    for (const auto& c : cases) {
        // The fixture's firearms stay as the case asks.
        for (hand_item* i : {pistol, rifle})
            inv->release_item(i, true);
        // Both were released above, so only the ones the row asks for are listed now, each once.
        if (c.pistol) list_item(*inv, pistol);
        if (c.rifle) list_item(*inv, rifle);
        // Starts without a weapon wish, so the index found afterwards was written by the pick-up.
        inv->pending.item = 0xFFFF;
        hand_item* got = add_loose(c.taken);
        EXPECT_EQ(inv->take_item(got, false, false), 1u) << c.what;
        EXPECT_EQ(got->slot_kind(), c.placed) << c.what;
        EXPECT_EQ(inv->find_kind(c.placed, true), got) << c.what;
        EXPECT_EQ(inv->pending.item, c.drawn) << c.what;
        EXPECT_EQ(got->holder, inv) << c.what;
        inv->release_item(got, true);
    }
    // Released before it is listed again, since the last row may have left it in the list.
    for (hand_item* i : {pistol, rifle}) {
        inv->release_item(i, true);
        list_item(*inv, i);
    }
}

// With every firearm place taken and the rifle in the hands, a picked-up rifle waits for the one in
// the hands, which is put down where the new one lay; once it is gone the new one is listed.
TEST_F(player_hands, aRifleWithoutAPlaceWaitsWhileTheOneInTheHandsIsPutDown) {
    add(primary_slot_2);
    inv->push_request(state(1, 1));
    ASSERT_EQ(inv->hands_item(), rifle);
    hand_item* found = add_loose(primary_slot_1);
    // A place that can be recognised: the 4 has to turn up in the transform of the rifle that is
    // put down.
    found->world.m[3][0] = 4;
    inv->take_item(found, false, false);
    EXPECT_EQ(inv->pending.incoming_item, found);
    ASSERT_EQ(inv->pending.transfers.size(), 1u);
    EXPECT_EQ(inv->pending.transfers[0].item, rifle);
    EXPECT_EQ(inv->pending.transfers[0].transform.m[3][0], 4.0f) << "put down where the new one lay";
    EXPECT_TRUE(inv->pending.transfers[0].rest) << "the new one lay still: the one put down rests there too";
    EXPECT_EQ(found->holder, nullptr) << "not listed while it waits";
    // A second one finds the place promised already.
    hand_item* another = add_loose(primary_slot_1);
    // One waiting item at a time. The second rifle neither replaces the first nor queues another
    // move, so only one weapon is given up.
    inv->take_item(another, false, false);
    EXPECT_EQ(inv->pending.incoming_item, found);
    EXPECT_EQ(inv->pending.transfers.size(), 1u);
    rifle->parent.reset();
    // Not a quiet release: this is the kind that hands the free place to the waiting item. It also
    // takes the rifle's own move out of the queue.
    inv->release_item(rifle, false);
    EXPECT_EQ(inv->pending.incoming_item, nullptr);
    EXPECT_EQ(found->holder, inv);
    EXPECT_EQ(inv->find_kind(primary_slot_1, true), found);
    EXPECT_TRUE(inv->pending.transfers.empty());
}

// Giving from a stack pays from its count and moves nothing; a count past the stack empties it.
TEST_F(player_hands, givingFromAStackPaysFromItsCount) {
    const struct {
        uint32_t held, asked, left;
        bool whole;
    } cases[] = {{5, 3, 2, true}, {5, 5, 0, true}, {5, 8, 0, false}, {5, 255, 0, true}};
    // Asking for 3 of 5 leaves 2, and asking for 8 gives the 5 there are and answers false, as the
    // wish was not met in full. 255 empties the stack as well but answers true, so it works as a
    // request for everything.
    for (const auto& c : cases) {
        hand_item* sticks = add(grenade_slot);
        sticks->count = c.held;
        weak_ref receiver, moved;
        EXPECT_EQ(inv->give_items(grenade_slot, c.asked, receiver, &moved, false), c.whole) << c.asked;
        EXPECT_EQ(sticks->count, c.left) << c.asked;
        // No entity changes hands, so the link for the moved item stays empty even when the call
        // succeeds.
        EXPECT_EQ(moved.get<uobject>(), nullptr) << c.asked;
        EXPECT_EQ(sticks->holder, inv) << "the stack stays listed";
        // Each round has a stack of its own. Left in the list, the emptied one would still be
        // found by its kind.
        inv->release_item(sticks, true);
    }
}

// What another entity's items offer: the first of each loot kind, filters in whole minutes up to
// the source's maximum; rounds only for a firearm the player carries.
TEST_F(player_hands, lootOffersTheFirstOfEachKindAndFiltersInWholeMinutes) {
    game_test::factory_scope classes;
    register_class_families();
    std::unique_ptr<test_entity, game_test::entity_deleter> source{game_new<test_entity>(16)};
    std::vector<item_ptr> loot;
    const auto hang = [&](uint8_t kind, uint32_t count) {
        loot.emplace_back(game_new<hand_item>(16, kind));
        hand_item* i = loot.back().get();
        i->count = count;
        i->parent.set_object(static_cast<uobject*>(source.get()));
        weak_ref r;
        r.set_object(static_cast<uobject*>(i));
        source->children.push_back(r);
        return i;
    };
    inventory_item_section filters;
    hand_item* filter = hang(filter_slot, 500);
    filter->item_params = &filters;
    hand_item* first_stick = hang(grenade_slot, 2);
    hang(grenade_slot, 4);
    // The room is cut down to whole minutes first and the source's maximum comes after: 100 gives
    // 60, 59 gives 0, 400 gives 360 and then 300, and 200 gives 180 and then 90. The result is
    // therefore not always a whole minute itself.
    const struct {
        uint32_t room, source_max, offered;
    } cases[] = {{100, 300, 60}, {59, 300, 0}, {400, 300, 300}, {200, 90, 90}};
    for (const auto& c : cases) {
        filters.slot_max_num = c.room;
        // A new summary for each row, as collecting fills it and keeps the first item of a kind
        // that it has found.
        player_inventory::loot_summary summary;
        summary.maximum[1] = c.source_max; // the filter's entry
        inv->collect_loot(source.get(), summary);
        EXPECT_EQ(summary.of_kind(filter_slot)->count, c.offered) << c.room << " " << c.source_max;
        EXPECT_EQ(summary.of_kind(grenade_slot)->item.get<uobject>(), first_stick) << "the first stick only";
    }
    player_inventory::matching_ammo found;
    EXPECT_FALSE(inv->find_matching_ammo(source.get(), found)) << "the player carries no firearm";
    EXPECT_FALSE(inv->can_take_ammo(source.get()));
    // The filter's section is a local of this test, and the parent links must go before the source
    // does.
    for (item_ptr& i : loot) {
        i->item_params = nullptr;
        i->parent.reset();
    }
    source->children.free();
}

} // namespace player_hands_rules

// The NPCs' grenades wait on the player's two timers: a throw starts the one of the thrower's side
// (friends share the player's friend type, neither 0 nor 5), and only that side waits.
TEST_F(inventory_switch, anNpcsGrenadeStartsTheTimerOfItsSideOnly) {
    entity_ptr e(create_entity(make_clsid("PLAYER")));
    entity_ptr a(create_entity(make_clsid("HUMAN")));
    entity_ptr b(create_entity(make_clsid("HUMAN")));
    ASSERT_TRUE(e && a && b);
    cplayer& p = *uobject_cast<cplayer>(e.get());
    centity& first = *uobject_cast<centity>(a.get());
    centity& other = *uobject_cast<centity>(b.get());
    player_class_params params;
    params.timeout_grenade_friend = 5000;
    params.timeout_grenade_enemy = 20000;
    p.player_params = &params;
    // The two timers are shared by all on one side. In {1, 2, 3} both actors are enemies of the
    // player, so the second waits for the first; in {1, 2, 1} the second is a friend and may
    // throw. Types 0 and 5 make no friends even when they are equal, so {5, 5, 5} counts as
    // enemies.
    struct row {
        uint8_t player, thrower, other;
        bool friends, other_waits;
    } rows[] = {
        {1, 1, 2, true, false}, {1, 2, 3, false, true}, {5, 5, 5, false, true},
        {0, 0, 1, false, true}, {2, 2, 2, true, true},  {1, 2, 1, false, false},
    };
    for (const row& r : rows) {
        p.friend_type = r.player;
        first.friend_type = r.thrower;
        other.friend_type = r.other;
        // Both timers start at 0, so the throw of one row does not hold up the next.
        p.grenade_next_friend = p.grenade_next_enemy = 0;
        EXPECT_EQ(p.grenade_friend(first), r.friends) << int(r.player) << int(r.thrower);
        EXPECT_TRUE(p.grenade_throw_allowed(&first, 1000));
        p.note_grenade_throw(first, 1000);
        const uint32_t wait = r.friends ? 5000 : 20000;
        // The limit is exact: at 1000 + wait - 1 the throw is still refused, and at 1000 + wait it
        // is allowed.
        EXPECT_FALSE(p.grenade_throw_allowed(&first, 1000 + wait - 1)) << int(r.thrower);
        EXPECT_TRUE(p.grenade_throw_allowed(&first, 1000 + wait)) << int(r.thrower);
        EXPECT_EQ(!p.grenade_throw_allowed(&other, 1001), r.other_waits) << int(r.other);
    }
    // Without a thrower there is no side to ask about, so the answer is false even at the end of
    // the clock, when both waits are long over.
    EXPECT_FALSE(p.grenade_throw_allowed(nullptr, 0xFFFFFFFFu));
    // An enemy's 20 s: long right after the throw, no more once under 15 s remain.
    p.friend_type = 1;
    first.friend_type = 2;
    p.note_grenade_throw(first, 1000);
    // The next throw is due at 21000. At 1000 there are 20000 ms left, which is long; at 6001
    // there are 14999, just under the 15 seconds.
    EXPECT_TRUE(p.grenade_timeout_long(first, 1000));
    EXPECT_FALSE(p.grenade_timeout_long(first, 6001));
    // The wait saturates at the end of the clock.
    p.note_grenade_throw(first, 0xFFFFFFF0u);
    EXPECT_EQ(p.grenade_next_enemy, 0xFFFFFFFFu);
    // The params are a local declared after the player and go first, so the player lets go of them
    // here.
    p.player_params = nullptr;
}
