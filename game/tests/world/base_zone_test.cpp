// The restrictor zone: members counted by contacts, listeners and typed handlers told once per entry
// and exit, static props kept out, and script commands that follow the members.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/devices/cexplosive.h"
#include "game/devices/device_classes.h"
#include "game/world/world_classes.h"
#include "testing/archive_bytes.h"
#include "vs/blocks/triggers/zone_triggers.h"

namespace {

using entity_ptr = ref_ptr<uobject>;

// The name is copied out as text at the moment of the call, so the journals built from it can
// still be compared after the entity has gone. A link that no longer resolves, or an entity
// without a name, gives "?" rather than a null dereference.
std::string name_of(const weak_ref& w) {
    const uobject* e = w.get<uobject>();
    return e && e->name.c_str() ? e->name.c_str() : "?";
}

// Sits on the zone's own listeners list and hears its crossings whatever type the zone has. Lines
// are appended in call order, so comparing the whole vector checks order and repeats as well as
// presence.
struct heard_listener : restrictor_listener {
    std::vector<std::string> heard;
    void entered(const weak_ref& e) override { heard.push_back("in " + name_of(e)); }
    void left(const weak_ref& e) override { heard.push_back("out " + name_of(e)); }
};

// Registered with level.zones rather than with one zone: the type it returns picks the zones whose
// crossings reach it.
struct typed_handler : zone_listener {
    explicit typed_handler(uint8_t t) : type(t) {}
    uint8_t type;
    std::vector<std::string> heard;
    uint8_t zone_type() const override { return type; }
    void on_zone_enter(const zone_presence& p) override { heard.push_back("in " + name_of(p.link)); }
    void on_zone_leave(const zone_presence& p) override { heard.push_back("out " + name_of(p.link)); }
};

// A script sound: played on a target, stopped on it.
struct sound_block : action {
    // The flag goes straight to action. It decides what happens when a member leaves and comes
    // back: a continuous block is applied to it again, a one-shot is not.
    explicit sound_block(bool continuous) : action(continuous) {}
    std::vector<std::string> done;
    void activate_target(const weak_ref& e) override { done.push_back("play " + name_of(e)); }
    void deactivate_target(const weak_ref& e) override { done.push_back("stop " + name_of(e)); }
};

// The level and the zone outlive a test's body, so whatever a test hands them by address from its
// own stack has to be stopped or unregistered before the test returns.
struct restrictor_zone : game_test::factory_fixture {
    igame_level level;
    entity_ptr zone_entity;
    // A plain view of the object that zone_entity holds, good until TearDown destroys it.
    base_zone* zone = nullptr;
    heard_listener listener;
    void SetUp() override {
        factory_fixture::SetUp();
        // The level must be in place before the zone is made, because zones reach the list they
        // register in through this global.
        g_level = &level;
        zone_entity = make("O_BASEZONE", "zone");
        zone = uobject_cast<base_zone>(zone_entity.get());
        ASSERT_NE(zone, nullptr);
        zone->listeners.push_back(&listener);
    }
    void TearDown() override {
        // The zone goes first, while g_level and the listener it holds by address are still valid;
        // a zone with a type takes itself off the level's list in destroy().
        if (zone_entity) zone_entity->destroy();
        zone_entity.reset();
        g_level = nullptr;
        factory_fixture::TearDown();
    }
    entity_ptr make(const char* cls, const char* name) {
        entity_ptr e(create_entity(make_clsid(cls), static_data_key_none));
        // A class that cannot be created yields an empty pointer, which is left to the caller to
        // check.
        if (e) e->name = str_shared(name);
        return e;
    }
    void touch(const entity_ptr& e, bool leaving) {
        // Kind 1 is a leave and 0 an entry. Calling the handler directly skips the entity
        // manager's queue, so the member list has already changed when touch() returns.
        zone->on_deferred_notify(e->get_self_ref(), leaving ? 1 : 0);
    }
};

TEST_F(restrictor_zone, triggerReportsReachTheZoneThroughTheDeferredNotifications) {
    entity_manager manager;
    // The zone's trigger events queue their reports with this manager, so it has to be set before
    // the first on_trigger().
    g_entity_manager = &manager;
    entity_ptr crate = make("O_PHYSICS", "crate");
    // A trigger report names a physics owner, not an entity; the zone gets from it to the crate
    // through this link.
    entity_physics_owner crate_physics;
    crate_physics.entity = crate->get_self_ref();
    physics_owner* events = zone->trigger_events();
    ASSERT_NE(events, nullptr);
    events->on_trigger(&crate_physics, 0);
    EXPECT_EQ(zone->member_count(), 0u) << "not inside the report itself";
    // Delivery happens here. The contact count goes 0 after the report, 1 after this call, and
    // back to 0 once the leave below is delivered too.
    manager.process_notifications(true);
    EXPECT_EQ(zone->member_contacts(crate->get_self_ref()), 1u);
    events->on_trigger(&crate_physics, 1);
    manager.process_notifications(true);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"in crate", "out crate"}));
    // A null owner must neither crash the report nor add a member when the queue is next
    // processed.
    events->on_trigger(nullptr, 0);
    manager.process_notifications(true);
    EXPECT_EQ(zone->member_count(), 0u) << "a shape of nobody is ignored";
    // The manager is local to the test, so the global must not go on pointing at it.
    g_entity_manager = nullptr;
}

// An entity with several shapes reports a contact for each, so the zone counts contacts per member
// and tells listeners at the edges: 0 to 1 says "in", 1 to 0 says "out". Here the count runs 1, 2,
// 1, 0 and gives two lines for four reports.
TEST_F(restrictor_zone, twoShapesEnterOnceAndLeaveWithTheLastContact) {
    entity_ptr crate = make("O_PHYSICS", "crate");
    touch(crate, false);
    touch(crate, false);
    EXPECT_EQ(zone->member_contacts(crate->get_self_ref()), 2u);
    EXPECT_EQ(zone->member_count(), 1u);
    touch(crate, true);
    EXPECT_EQ(zone->member_contacts(crate->get_self_ref()), 1u);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"in crate"}));
    touch(crate, true);
    EXPECT_EQ(zone->member_count(), 0u);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"in crate", "out crate"}));
}

TEST_F(restrictor_zone, staticPropsStayOutAndALeaveOfAStrangerIsTold) {
    entity_ptr prop = make("STATICPROP", "barrel");
    ASSERT_TRUE(prop);
    // An entering prop is dropped without a word, so its later leave finds no member; that leave
    // is logged, and the listeners hear of neither.
    touch(prop, false);
    EXPECT_EQ(zone->member_count(), 0u);
    touch(prop, true);
    EXPECT_EQ(logged("#! static prop's [barrel] leaving restrictor [zone] (check collision group!)"), 1);
    EXPECT_TRUE(listener.heard.empty());

    entity_ptr stranger = make("O_PHYSICS", "stranger");
    // With no contacts to count down, the leave is treated like the last one. Listeners therefore
    // have to cope with an "out" that had no "in" before it.
    touch(stranger, true);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"out stranger"})) << "as the last leave";

    entity_ptr gone = make("O_PHYSICS", "gone");
    // The link is taken while the entity lives and used after its reference is dropped, as happens
    // when an entity dies with a report still queued.
    const weak_ref link = gone->get_self_ref();
    gone.reset();
    zone->on_deferred_notify(link, 0);
    EXPECT_EQ(zone->member_count(), 0u) << "a dead link is ignored";
}

TEST_F(restrictor_zone, aMemberThatWentWithoutLeavingIsSkipped) {
    entity_ptr a = make("O_PHYSICS", "a");
    entity_ptr b = make("O_PHYSICS", "b");
    touch(a, false);
    touch(b, false);
    const weak_ref gone = a->get_self_ref();
    // The entity goes without a leave report, so the zone still has an entry whose link leads
    // nowhere.
    a.reset();
    sound_block lasting(true);
    zone->vs_apply(&lasting);
    EXPECT_EQ(lasting.done, (std::vector<std::string>{"play b"}));
    // The contacts of the dead link read as 0 even though no leave took them off.
    EXPECT_EQ(zone->member_contacts(gone), 0u);
    entity_ptr c = make("O_PHYSICS", "c");
    touch(c, false);
    // The two are b and c; had the entry of a been kept, the count would be 3.
    EXPECT_EQ(zone->member_count(), 2u) << "the gone member made room";
    // The zone remembers an applied block by address for later entrants, so it is stopped before
    // this local goes out of scope.
    zone->vs_stop(&lasting);
}

TEST_F(restrictor_zone, aScriptSoundFollowsTheMembersAndOnlyAContinuousOneComesBack) {
    entity_ptr a = make("O_PHYSICS", "a");
    entity_ptr b = make("O_PHYSICS", "b");
    touch(a, false);
    // Both blocks go through the same steps, so the two journals differ just where the continuous
    // flag matters: at the return of a.
    sound_block once(false), lasting(true);
    zone->vs_apply(&once);
    zone->vs_apply(&lasting);
    EXPECT_EQ(once.done, (std::vector<std::string>{"play a"}));
    touch(b, false);
    EXPECT_EQ(once.done, (std::vector<std::string>{"play a", "play b"})) << "a later entrant gets it too";
    EXPECT_EQ(lasting.done, (std::vector<std::string>{"play a", "play b"}));

    // Leaving stops the blocks on the member that left and leaves b playing.
    touch(a, true);
    EXPECT_EQ(once.done.back(), "stop a");
    EXPECT_EQ(lasting.done.back(), "stop a");
    touch(a, false);
    EXPECT_EQ(once.done.back(), "stop a") << "a one-shot is forgotten once its member left";
    EXPECT_EQ(lasting.done.back(), "play a") << "a continuous one is applied again";

    // Stopping reaches the members still inside, in list order. Since a left and came back it now
    // stands behind b, hence "stop b" before "stop a".
    zone->vs_stop(&lasting);
    EXPECT_EQ(lasting.done,
              (std::vector<std::string>{"play a", "play b", "stop a", "play a", "stop b", "stop a"}));
    // The one-shot is still held for b and for later entrants, so it takes this second stop to
    // bring the applied count to 0.
    zone->vs_stop(&once);
    EXPECT_EQ(zone->applied_count(), 0u);
    entity_ptr c = make("O_PHYSICS", "c");
    touch(c, false);
    EXPECT_EQ(lasting.done.back(), "stop a") << "a stopped block reaches no entrant";
}

// Handlers are chosen by type, so a zone that changes type with a member inside has to balance the
// books: the old type's handlers get the "out" for an "in" they heard, and the new type's get an
// "in" although nothing moved.
TEST_F(restrictor_zone, aTypeChangeTellsTheOldHandlersOfLeavingAndTheNewOfEntering) {
    typed_handler three(3), five(5);
    level.zones.register_listener(&three);
    level.zones.register_listener(&five);
    // A type other than 0 puts the zone on the level's list; going from 3 to 5 below must not list
    // it a second time.
    zone->set_zone_type(3);
    EXPECT_EQ(level.zones.zone_count(), 1u);
    entity_ptr a = make("O_PHYSICS", "a");
    touch(a, false);
    EXPECT_EQ(three.heard, (std::vector<std::string>{"in a"}));
    zone->set_zone_type(5);
    EXPECT_EQ(three.heard, (std::vector<std::string>{"in a", "out a"}));
    EXPECT_EQ(five.heard, (std::vector<std::string>{"in a"}));
    EXPECT_EQ(level.zones.zone_count(), 1u) << "listed once";
    // Type 0 has no handlers: the zone leaves the list, and the handlers of type 5 are told that a
    // left while it is still inside.
    zone->set_zone_type(0);
    EXPECT_EQ(level.zones.zone_count(), 0u);
    touch(a, true);
    EXPECT_EQ(five.heard, (std::vector<std::string>{"in a", "out a"}))
        << "told when it became type 0, not again";
    // The handlers are locals and the level is not, so they are taken off before they go.
    level.zones.unregister_listener(&three);
    level.zones.unregister_listener(&five);
}

TEST_F(restrictor_zone, theZoneTypeIsConfiguredAndOnlyATypedZoneIsListed) {
    for (const uint8_t type : {uint8_t(0), uint8_t(3)}) {
        // Both a zone with a type and one without are saved, so the type is shown to come from the
        // archive and not from a default.
        zone->set_zone_type(type);
        const std::vector<uint8_t> b = test_support::archive_bytes(
            uint8_t(archive_stream::flag_unsized | 1), [&](archive_stream& w) { zone->save_config(w); });
        // Back to type 0 before loading, so that the count checked below can come from the loaded
        // zone alone: 1 for type 3, 0 for type 0.
        zone->set_zone_type(0);
        entity_ptr other = make("O_BASEZONE", "other");
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(other->load_config(*r, 30));
        EXPECT_EQ(uobject_cast<base_zone>(other.get())->zone_type(), type);
        EXPECT_EQ(level.zones.zone_count(), type ? 1u : 0u) << int(type);
        other->destroy();
        EXPECT_EQ(level.zones.zone_count(), 0u) << "destroyed, it leaves the list";
    }
}

} // namespace

namespace {

// What each command sent to the zone does to a member inside now and to one that enters later,
// and whether the block goes on with it on the zone itself.
TEST_F(restrictor_zone, commandsSentToTheZoneAreAppliedStoppedOrHandedOnByKind) {
    // Three kinds show in the rows. One plays on the members and is kept for entrants, one stops
    // on the members and keeps nothing, and one (player_3, player_4) plays on the members but is
    // not kept, so an entrant gets nothing.
    const struct {
        vs_command command;
        // The same command can differ by flag: play_motion with zone_self_too also acts on the
        // zone, while play_particles with that flag does not.
        uint8_t zone_flags;
        const char* now;   // what the member inside gets
        const char* later; // what an entrant gets afterwards ("" nothing)
        bool zone_itself;
    } cases[] = {
        {vs_command::play_sound, 0, "play a", "play b", false},
        {vs_command::stop_sound, 0, "stop a", "", false},
        {vs_command::play_motion, 0, "play a", "play b", false},
        {vs_command::play_motion, base_zone::zone_self_too, "play a", "play b", true},
        {vs_command::stop_motion, base_zone::zone_self_too, "stop a", "", true},
        {vs_command::play_particles, base_zone::zone_self_too, "play a", "play b", false},
        {vs_command::player_1, 0, "play a", "play b", false},
        {vs_command::player_2, 0, "stop a", "", false},
        {vs_command::player_3, 0, "play a", "", false},
        {vs_command::player_4, 0, "play a", "", false},
        {vs_command::hit, 0, "play a", "play b", false},
        {vs_command::physics_5, 0, "play a", "play b", false},
        {vs_command::physics_6, 0, "stop a", "", false},
        {vs_command::set_active_value, 0, "play a", "play b", false},
    };
    for (const auto& c : cases) {
        // Fresh entities and an empty zone for each row, so a journal holds the calls of one
        // command.
        entity_ptr a = make("O_PHYSICS", "a");
        entity_ptr b = make("O_PHYSICS", "b");
        zone->zone_flags = c.zone_flags;
        touch(a, false);
        sound_block block(true);
        // True means the zone has dealt with the command by handing it on; false tells the block
        // to go on and act on the zone itself as well. For play_motion with zone_self_too the
        // members are served and the result is still false.
        EXPECT_EQ(zone->vs_pass_on(block, c.command, nullptr), !c.zone_itself) << int(c.command);
        EXPECT_EQ(block.done, (std::vector<std::string>{c.now})) << int(c.command);
        // Cleared so that what follows is the entrant's share alone, without the line of the
        // member already inside.
        block.done.clear();
        touch(b, false);
        EXPECT_EQ(block.done, *c.later ? std::vector<std::string>{c.later} : std::vector<std::string>{})
            << int(c.command);
        // The block is forgotten before the members leave and before it goes out of scope at the
        // end of the turn.
        zone->vs_stop(&block);
        touch(a, true);
        touch(b, true);
    }
    // Everything else is the zone's own business.
    sound_block block(true);
    EXPECT_FALSE(zone->vs_pass_on(block, vs_command::other, nullptr));
    EXPECT_TRUE(block.done.empty());
    // The water zone acts itself too.
    entity_ptr water = make("O_WATERZONE", "water");
    // No flag is set on the water zone: its class alone makes play_motion come back false, whereas
    // play_sound is still fully handed on.
    base_zone* w = uobject_cast<base_zone>(water.get());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->vs_pass_on(block, vs_command::play_motion, nullptr));
    EXPECT_TRUE(w->vs_pass_on(block, vs_command::play_sound, nullptr));
    w->vs_stop(&block);
    water->destroy();
}

// What blows up learns whether it lies in the water: entering marks it with the zone, leaving clears
// the mark unless the explosive had marked itself; the claymore keeps its own flag.
TEST_F(restrictor_zone, explosivesEnteringAndLeavingWaterTakeAndDropItsMark) {
    entity_ptr water = make("O_WATERZONE", "water");
    auto* w = uobject_cast<waterzone>(water.get());
    ASSERT_NE(w, nullptr);
    // State 1 is what entering writes, and leaving takes it back to 0. State 2 is not the zone's
    // to clear and stays 2.
    const struct { uint8_t before_leave, after_leave; } cases[] = {{1, 0}, {2, 2}};
    for (const auto& c : cases) {
        entity_ptr bomb = make("WEAPON_DYNAMITE", "bomb");
        cexplosive* x = bomb ? bomb->as_explosive() : nullptr;
        ASSERT_NE(x, nullptr);
        w->on_deferred_notify(bomb->get_self_ref(), 0);
        EXPECT_EQ(x->in_water_state, 1u);
        // The mark includes a link to the zone, so the explosive knows which water it lies in.
        EXPECT_EQ(x->water_zone.get<uobject>(), water.get());
        // Written over after entering to stand for a state changed while inside; with 1 it stays
        // as the zone left it.
        x->in_water_state = c.before_leave;
        w->on_deferred_notify(bomb->get_self_ref(), 1);
        EXPECT_EQ(x->in_water_state, c.after_leave) << int(c.before_leave);
        bomb->destroy();
    }
    // The claymore is marked through a bool and a zone link of its own, so it is checked as its
    // class and not through as_explosive(). Its flag drops on leaving.
    entity_ptr mine = make("WEAPON_CLAYMORE", "mine");
    auto* m = uobject_cast<claymore>(mine.get());
    ASSERT_NE(m, nullptr);
    w->on_deferred_notify(mine->get_self_ref(), 0);
    EXPECT_TRUE(m->in_water);
    EXPECT_EQ(m->water_zone.link.get<uobject>(), water.get());
    w->on_deferred_notify(mine->get_self_ref(), 1);
    EXPECT_FALSE(m->in_water);
    // A dry zone marks nothing.
    entity_ptr dry = make("WEAPON_DYNAMITE", "dry");
    // The fixture's zone is a plain base zone, so the entry counts but the state stays 0.
    touch(dry, false);
    EXPECT_EQ(dry->as_explosive()->in_water_state, 0u);
    touch(dry, true);
    dry->destroy();
    mine->destroy();
    water->destroy();
}

// What a zone trigger's pins reach: counted calls.
struct pin_counter {
    int hits = 0;
    void hit() { ++hits; }
    delegate input() { return delegate(this, member_function<&pin_counter::hit>()); }
};

// The zone triggers of scripts hear the crossings of the zone their link names while they are on,
// and the special ones those of every zone of their type; stopped or gone, they hear nothing.
TEST_F(restrictor_zone, zoneTriggersHearTheCrossingsOfTheirZoneWhileOn) {
    entity_ptr crate = make("O_PHYSICS", "crate");
    pin_counter enter, leave, npc_enter;
    // The pins take the addresses of these delegates, so they need names and are declared ahead of
    // the triggers that will call them.
    delegate enter_in = enter.input(), leave_in = leave.input(), npc_in = npc_enter.input();
    // Held by pointer so that the test can destroy it halfway and see it leave the listeners.
    auto linked = std::make_unique<trigger_zone>();
    linked->zone_link.link = zone_entity->get_self_ref();
    linked->event.push(&enter_in);
    linked->leave.push(&leave_in);
    trigger_player_special special;
    // This trigger has no link; it goes by the type of the zone that is crossed.
    special.zone_type = 3;
    special.npc_enter.push(&npc_in);
    // Not started: nothing listens.
    touch(crate, false);
    touch(crate, true);
    EXPECT_EQ(enter.hits + leave.hits + npc_enter.hits, 0);
    linked->start();
    // The second start must change nothing: the count below is 2, one for each trigger, and one
    // entry gives one hit.
    linked->start();
    special.start();
    // The zone gets its type after special has started, so the match cannot have been settled at
    // start.
    zone->set_zone_type(3);
    EXPECT_EQ(level.script_events.zone_listener_count(), 2u) << "each trigger joins once";
    touch(crate, false);
    EXPECT_EQ(enter.hits, 1);
    EXPECT_EQ(npc_enter.hits, 1) << "a crate is no player: the NPC pin";
    touch(crate, true);
    EXPECT_EQ(leave.hits, 1);
    // Stopped, the special trigger leaves the level's registry; destroyed, the linked one leaves the
    // zone's listeners.
    special.stop();
    linked.reset();
    EXPECT_EQ(level.script_events.zone_listener_count(), 0u);
    touch(crate, false);
    EXPECT_EQ(enter.hits, 1);
    EXPECT_EQ(npc_enter.hits, 1);
    // The five are in and out before the start, in and out while on, and the last in.
    EXPECT_EQ(listener.heard.size(), 5u) << "the zone's own listener stays";
    // A trigger switched off does not join; a link to something other than a zone joins nothing.
    trigger_zone off, elsewhere;
    off.zone_link.link = zone_entity->get_self_ref();
    // Both calls come before start(), which must then leave the trigger off the listeners although
    // its link names a real zone.
    off.deactivate();
    off.defer_unlink();
    off.start();
    elsewhere.zone_link.link = crate->get_self_ref();
    elsewhere.start();
    EXPECT_EQ(level.script_events.zone_listener_count(), 0u);
}

} // namespace
