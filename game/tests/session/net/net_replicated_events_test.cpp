// Replicated entity events on the server of a session: the senders' records, the server's checks
// of what a client sends (its own player's entities only, the server's own codes refused) and the
// handlers that run them 66 ms on, and tree spawns from reserved ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/model/model_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/math/matrix.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/session/net/net_hit.h"
#include "game/devices/device_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_entity_events.h"
#include "game/session/net/net_events.h"
#include "game/session/net/net_replication.h"
#include "game/session/net/net_session.h"
#include "game/session/uobject_session_services.h"
#include "game/tests/game_test_support.h"
#include "game/session/net/event_records.h"
#include "game/tests/recording_transport.h"
#include "testing/content_root_scope.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

struct bounded_part final : net_part {
    std::vector<uint32_t> received;
    uobject* subject = nullptr;
    // The fields come by reference, so the cut is written back to the caller. That is what lets a
    // test read 500 out of a record that was sent with 900. On a refusal nothing has been changed
    // yet, since the test for 7 comes first.
    bool accept_fields(uint32_t (&f)[10]) override {
        if (f[0] == 7) return false;
        if (f[1] > 500) f[1] = 500;
        return true;
    }
    void receive_fields(uobject* s, const uint32_t (&f)[10]) override {
        subject = s;
        received.assign(f, f + 10);
    }
};

// An entity that answers every interaction and notes each one.
struct actor_probe : test_entity {
    std::vector<std::string> heard;
    // The switches a test flips to decide what the entity agrees to. They all start false, so a
    // fresh probe is no item user, takes no use and can't be thrown; a test that expects success
    // must set the ones it needs first.
    bool user = false, takes = false, throwable = false;
    bounded_part part;
    bool with_part = false;
    vec3f thrown_at{0, 0, 0};
    // Filled by apply_throw. A throw sent with the value 0xFFFF arrives here as -1.
    int32_t thrown_value = 0;
    float thrown_speed = 0;
    // Answers with the entity itself or null, read anew on each call, so a test can turn the same
    // player into an item user halfway through and have the next check see it.
    uobject* as_item_user() override { return user ? this : nullptr; }
    bool shell_query(uobject*, uint32_t, bool*, bool, int32_t) override { return takes; }
    void start_use(uobject* u) override { heard.push_back("start " + std::string(u->name.c_str())); }
    void stop_use(uobject* u) override { heard.push_back("stop " + std::string(u->name.c_str())); }
    void item_action_c(uobject*) override { heard.push_back("c"); }
    void item_action_d(uobject*) override { heard.push_back("d"); }
    void entity_action_6(uobject* a) override {
        // The actor may be null here and is then noted as "-"; the other handlers of this probe
        // read the name straight away and need a live entity.
        heard.push_back("6 by " + std::string(a ? a->name.c_str() : "-"));
    }
    void entity_action_11(uobject* t, uint32_t arg) override {
        heard.push_back("11 on " + std::string(t->name.c_str()) + " " + std::to_string(arg));
    }
    bool can_be_thrown(uobject*, uint8_t) override { return throwable; }
    void apply_throw(uobject* by, const vec3f& p, const vec3f&, int32_t value, uint8_t,
                     float speed) override {
        heard.push_back("thrown by " + std::string(by->name.c_str()));
        thrown_at = p;
        thrown_value = value;
        thrown_speed = speed;
    }
    // The part stays a member whether or not it is shown. Clearing with_part makes the owner look
    // partless to the checks without losing what the part has received.
    net_part* get_net_part() override { return with_part ? &part : nullptr; }
};

// A block that is its own receiver of network calls: net_calls() returns the block itself, while
// the plain vs_block used beside it in the tests takes none. Calls are noted as text in the order
// they come, so one comparison covers which calls arrived, their arguments and their order.
struct call_block final : vs_block, vs_net_calls {
    std::vector<std::string> heard;
    // While true, a three-byte call is taken whole. When false, net_call3 notes nothing and
    // returns false, and the caller then falls back to net_call1 with a single byte.
    bool three = true;
    vs_net_calls* net_calls() override { return this; }
    // The reference is followed without a null test, so the entity must still be live when the
    // event runs.
    void net_entity_call(const weak_ref& e, bool flag) override {
        heard.push_back("entity " + std::string(e.get<uobject>()->name.c_str()) + (flag ? " flag" : ""));
    }
    void net_call() override { heard.push_back("call"); }
    bool net_call3(uint8_t a, uint8_t b, uint8_t c) override {
        if (three) heard.push_back("three " + std::to_string(a) + std::to_string(b) + std::to_string(c));
        return three;
    }
    void net_call1(uint8_t b) override { heard.push_back("one " + std::to_string(b)); }
    void net_signal(uint32_t v, bool flag) override {
        heard.push_back("signal " + std::to_string(v) + (flag ? " flag" : ""));
    }
};

// The session's log stays between tests and never times an event before the last it timed: every
// test starts later than the one before.
uint32_t next_start = 10000;

struct test_clock final : net_session::clock {
    // Runs once for each clock made: next_start is raised first and then copied, so the first
    // clock starts at 20000 and the second at 30000. From there time stands still until a test
    // adds to now, which makes the due times exact.
    uint32_t now = next_start += 10000;
    uint32_t now_ms() override { return now; }
};

// Sets up a lone server session over a fresh manager and level. The game reaches these through
// globals that SetUp points at the fixture's members, and the session itself is a global that
// outlives the test, so whatever is set here has to be undone in TearDown.
struct replicated_events : ::testing::Test {
    server_entity_manager manager;
    igame_level level;
    test_clock clock;
    test_support::log_recorder log;

    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
        // Zero means no network game. The session still queues and runs events in this state, but
        // an announced removal sends nothing and a held use is a plain local take. Tests that need
        // the other behaviour set it themselves.
        g_engine.network = 0;
        g_net_session.set_clock(&clock);
        ASSERT_TRUE(g_net_session.open(nullptr)); // the server of this game, slot 0
        g_net_session.level_running();
        // A client in slot 1 whose player is entity 10.
        g_net_session.take_spawned_player(1, 10, 0, false);
        // Slot 1 now names entity 10, although no such entity exists yet. Tests spawn their player
        // on id 10 to give the slot a live one; the ownership checks compare against this id.
        ASSERT_TRUE(g_net_session.bind_player(1, 10));
    }
    void TearDown() override {
        // The order matters. Queued entries can hold reserved ids, so they are let go while the
        // manager is still there. The entities are destroyed and the destroy queue is run before
        // the globals are cleared, and the clock is detached because it dies with the fixture.
        g_net_session.events.clear(&manager);
        g_net_session.reset(0);
        g_net_session.set_clock(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    // Makes a probe on a fixed low id, which the tests then write into records by number. The
    // manager takes the entity over and destroys it in TearDown. EXPECT is used because the ASSERT
    // macros can't stand in a function that returns a value. A parent of 0xFFFF means none; any
    // other parent must be registered already, as it is looked up at once.
    actor_probe* spawn(uint16_t id, const char* name, uint16_t parent = 0xFFFF) {
        actor_probe* p = game_new<actor_probe>(alignof(actor_probe));
        p->name = name;
        EXPECT_TRUE(manager.register_entity(p, id));
        EXPECT_TRUE(manager.claim_low_id(id));
        if (parent != 0xFFFF)
            p->attach_to(manager.get_by_id(parent).get<uobject>(), 0xFFFF, matrix_43T::identity(), false,
                         false, false);
        return p;
    }
    // The server's check of a record from a slot; true when it was accepted.
    bool check(std::vector<uint8_t>& r, uint32_t slot) {
        // A log of its own keeps the check from adding entries to the session's. The record is
        // handed over as writable bytes, and an accepted one may come back changed: the part tests
        // read the cut fields from the same vector afterwards.
        net_event_log scratch;
        return net_game_event_handler().check(scratch, r.data(), uint32_t(r.size()), slot) ==
               net_event_handler::accept;
    }
    // 66 ms is the least that makes an event due: one submitted at T is still waiting at T + 65
    // and runs at T + 66. Events made in the same moment are spaced a millisecond apart, so with n
    // of them the clock must move by 66 + n - 1. Tests with several events add the difference
    // before they call this.
    void run_later() {
        clock.now += 66;
        g_net_session.run_due_events();
    }
};

std::vector<uint8_t> action(uint16_t actor, uint16_t target, uint8_t code, uint8_t arg = 0) {
    uint8_t r[net_action_rec::size];
    // The last 0 is the header's generation argument, which is enough for check(). The test with
    // two peers writes a header with the client's generation over this one before it submits the
    // record.
    net_action_rec::write(r, actor, target, code, arg, 0);
    return {r, r + sizeof r};
}

// A record acts on its entity unless its slot bits name a slot whose player lives and is another
// entity, or the entity is gone: then on that player.
TEST_F(replicated_events, aRecordsSubjectIsItsEntityOrTheLivePlayerOfItsSlot) {
    actor_probe* player = spawn(10, "player");
    actor_probe* crate = spawn(20, "crate");
    // Builds the smallest record with room for the slot bits: the entity id in bytes 0 and 1, low
    // byte first, and the slot in bits 10 to 14 of the word at byte 10. Slot 1 gives 0x403, so
    // byte 10 is 3 and byte 11 is 4.
    const auto record = [](uint16_t id, uint32_t slot) {
        std::vector<uint8_t> r(12, 0);
        r[0] = uint8_t(id);
        r[1] = uint8_t(id >> 8);
        const uint16_t word = uint16_t((slot & 31u) << 10 | 0x3);
        r[10] = uint8_t(word);
        r[11] = uint8_t(word >> 8);
        return r;
    };
    // Slot 1 has the live player 10 and slot 7 has none, so crate 20 yields to the player under
    // slot 1 and stands under slot 7. With 11 bytes the word at 10 is cut off, so the slot is not
    // looked at and the crate stands again. Entity 30 was never spawned: slot 1 falls back to the
    // player, and slot 7 has nothing to fall back to.
    const struct {
        uint16_t id;
        uint32_t slot;
        uint32_t size;
        const uobject* want;
    } cases[] = {{20, 1, 12, player}, {20, 7, 12, crate},  {20, 1, 11, crate},
                 {30, 1, 12, player}, {10, 1, 12, player}, {30, 7, 12, nullptr}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> r = record(c.id, c.slot);
        EXPECT_EQ(event_subject(r.data(), c.size).get<uobject>(), c.want)
            << c.id << " " << c.slot << " " << c.size;
    }
    EXPECT_TRUE(event_subject(nullptr, 12).empty());
    EXPECT_EQ(event_subject(record(20, 1).data(), 2).get<uobject>(), crate) << "no room for slot bits";
}

TEST_F(replicated_events, aClientsRecordsActOnlyForItsOwnPlayerAndTheServerKeepsItsOwnCodes) {
    // The knife hangs on the player and counts as the player's own for actions, throws and block
    // events. The stranger stands alone, so what is sent in its name from slot 1 is refused.
    actor_probe* player = spawn(10, "player");
    spawn(11, "knife", 10);
    actor_probe* stranger = spawn(12, "stranger");
    actor_probe* door = spawn(13, "door");
    actor_probe* crate = spawn(14, "crate");
    crate->throwable = true;
    // The three numbers are owner, container and block. The door is live but has no script, so the
    // reference fails on the missing block and not on a missing entity.
    const vs_block_ref missing{13, 0, 0};
    uint8_t call[net_call_rec::plain_size];
    net_call_rec::write_plain(call, missing, 0);
    // One throw is reworked into three records: the stranger throws the crate, the knife throws
    // the crate, then the knife throws the door. Each step changes one field, so each record
    // differs from an accepted one by a single reason. Writing copies the fields out, so changing
    // t later leaves the earlier buffers as they were.
    net_throw_rec::throw_t t;
    t.thrower = 12;
    t.thrown = 14;
    uint8_t stranger_throw[net_throw_rec::size];
    net_throw_rec::write(stranger_throw, t, 0);
    t.thrower = 11;
    uint8_t knife_throw[net_throw_rec::size];
    net_throw_rec::write(knife_throw, t, 0);
    t.thrown = 13;
    uint8_t door_throw[net_throw_rec::size];
    net_throw_rec::write(door_throw, t, 0);
    // The crate's script: a block that hears calls, then one that hears none.
    vs_container* script = crate->get_script_list(true);
    ASSERT_NE(script, nullptr);
    // The order of adding gives the block numbers used below: 0 is the block that hears calls, 1
    // is the plain one, and 2 lies past the end.
    ASSERT_TRUE(script->add_block(new call_block));
    ASSERT_TRUE(script->add_block(new vs_block));
    const auto entity_call = [](uint16_t entity, uint16_t block) {
        uint8_t r[net_call_rec::entity_size];
        net_call_rec::write_entity(r, entity, vs_block_ref{14, 0, block}, true, 0);
        return std::vector<uint8_t>(r, r + sizeof r);
    };
    // A null line means the log is not compared, and some refusals are listed that way. Slot 0 is
    // the server itself: it may act for another entity and use code 6, where slot 1 may do
    // neither. It is not free of every check, though, as its event for block 1, which takes no
    // calls, is refused too.
    struct row {
        const char* name;
        std::vector<uint8_t> record;
        uint32_t slot;
        bool accepted;
        const char* line;
    } rows[] = {
        {"the player's action", action(10, 13, 1), 1, true, nullptr},
        {"an action of what hangs on the player", action(11, 13, 8), 1, true, nullptr},
        {"another entity's action", action(12, 13, 1), 1, false,
         "[net] event kind 9 from slot 1 dropped: not its actor"},
        {"a code only the server makes", action(10, 13, 6), 1, false,
         "[net] event kind 9 from slot 1 dropped: the server's own"},
        {"the server's own code 6", action(12, 13, 6), 0, true, nullptr},
        {"use by no item user", action(10, 13, 0), 1, false, nullptr},
        {"a target that is gone", action(10, 99, 1), 1, false, nullptr},
        {"code 10 needs no target", action(10, 99, 10), 1, true, nullptr},
        {"a throw by another entity",
         {stranger_throw, stranger_throw + 35},
         1,
         false,
         "[net] event kind 10 from slot 1 dropped: not its thrower"},
        {"a throw of what may be thrown", {knife_throw, knife_throw + 35}, 1, true, nullptr},
        {"a throw of what may not", {door_throw, door_throw + 35}, 1, false, nullptr},
        {"a call into a block that is not there",
         {call, call + sizeof call},
         1,
         false,
         "[net] event kind 12 from slot 1 dropped: no such block"},
        {"the player's event for a block that hears it", entity_call(10, 0), 1, true, nullptr},
        {"an event of what hangs on the player", entity_call(11, 0), 1, true, nullptr},
        {"another player's event", entity_call(12, 0), 1, false,
         "[net] event kind 11 from slot 1 dropped: not its entity"},
        {"an event for a block that hears no calls", entity_call(10, 1), 1, false,
         "[net] event kind 11 from slot 1 dropped: the block takes no calls"},
        {"the server's own event for such a block", entity_call(10, 1), 0, false, nullptr},
        {"an event for a block past the script's end", entity_call(10, 2), 1, false,
         "[net] event kind 11 from slot 1 dropped: no such block"},
    };
    for (row& r : rows) {
        // Several rows expect the same text, such as "no such block". Without this a row could
        // pass on the line an earlier one left.
        log.clear();
        EXPECT_EQ(check(r.record, r.slot), r.accepted) << r.name;
        if (r.line) {
            EXPECT_TRUE(log.has_line(r.line)) << r.name;
        }
    }
    // Use needs an item user whose target takes it.
    player->user = true;
    std::vector<uint8_t> use = action(10, 13, 0);
    EXPECT_FALSE(check(use, 1)) << "the door does not take it";
    door->takes = true;
    EXPECT_TRUE(check(use, 1));
    (void)stranger;
}

// The game's start makes the entity base's object actions the session's: a use and its release by
// the player run on the target when due, as every peer runs them.
TEST_F(replicated_events, anEntitysUseAndReleaseTravelAsObjectActions) {
    // The services are a process-wide setting. They are put back at the end so that later tests
    // don't go on sending object actions through the session.
    uobject_services* saved = uobject_get_services();
    uobject_set_services(&uobject_session_services());
    actor_probe* player = spawn(10, "player");
    actor_probe* door = spawn(13, "door");
    // The probe must be the level's player for its actions to be sent as the local player's.
    level.set_player(player);
    player->user = door->takes = true;
    door->use(player);
    door->use_hold(player);
    door->use_release(player);
    door->use_alternative(player);
    // Four calls, three records: use, release and alternative use. They come back as start_use,
    // stop_use and item_action_c on the door.
    EXPECT_EQ(g_net_session.events.size(), 3u) << "a hold sends nothing";
    EXPECT_TRUE(door->heard.empty()) << "not before they are due";
    // The three records fall due at 66, 67 and 68 ms. Moving the clock by 10 + 66 = 76 covers them
    // all in one run.
    clock.now += 10; // each later record is due a millisecond after the one before
    run_later();
    EXPECT_EQ(door->heard, (std::vector<std::string>{"start player", "stop player", "c"}));
    vec3f eye{0, 0, 0};
    g_engine.view.position = {1, 2, 3};
    ASSERT_TRUE(uobject_session_services().camera_position(&eye)) << "a level runs";
    EXPECT_EQ(eye.y, 2.0f);
    // The level is taken away only for this one question and put back right after, since the steps
    // that follow expect a running game.
    g_level = nullptr;
    EXPECT_FALSE(uobject_session_services().camera_position(&eye)) << "no level, no view";
    g_level = &level;
    g_engine.view.position = {0, 0, 0};
    level.set_player(nullptr);
    uobject_set_services(saved);
}

// A gas mask a network game's player takes by a held use: a lone item, nothing hangs on it.
struct net_mask final : gasmask {
    // Reports the record of gasmask itself, so code that asks for the entity's type sees an
    // ordinary gas mask and not a class nobody registered.
    const uobject_type& type_record() const override { return uobject_type_of<gasmask>(); }
    // The mask carries no replicated state here: nothing is written, reading succeeds without
    // touching the stream and the update mask is empty. The test is then about actions alone.
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// In a network game the held use only begins the take; its release sends the take-and-release
// once, the swap its own action. Alone, the hold is the plain take that travels nowhere.
TEST_F(replicated_events, aGasMaskTakenByAHeldUseTravelsAsOneTakeAndReleaseOnTheRelease) {
    // The class families go with the test: the suites after it in the process register their own.
    const game_test::factory_scope factory;
    uobject_services* saved = uobject_get_services();
    uobject_set_services(&uobject_session_services());
    register_class_families();
    actor_probe* player = spawn(10, "player");
    level.set_player(player);
    player->user = true;
    net_mask* mask = game_new<net_mask>(alignof(net_mask));
    // Registering and claiming the id makes the mask findable as entity 20, which the server's
    // check needs to look the target up from the record.
    ASSERT_TRUE(manager.register_entity(mask, 20));
    ASSERT_TRUE(manager.claim_low_id(20));
    mask->takeable = 1;
    // Any held use from here on takes the network path, until the value goes back to 0 near the
    // end of the test.
    g_engine.network = 1;
    mask->on_use_start_hold(player);
    EXPECT_TRUE(mask->net_activation);
    EXPECT_EQ(g_net_session.events.size(), 0u) << "the hold only begins the take";
    // net_activation marks a take that has begun. The first end of the hold finds it set and sends
    // the take; the second finds none and sends nothing. With the alternative use that makes two
    // records and not three.
    mask->on_hold_end(player);
    mask->on_hold_end(player); // no take is left to end
    mask->use_alternative(player);
    ASSERT_EQ(g_net_session.events.size(), 2u);
    // Code 2 is the take-and-release and code 3 the alternative use. The order also shows that the
    // take went out first.
    const uint8_t codes[2] = {2, 3};
    for (uint32_t i = 0; i < 2; ++i) {
        // An action record holds the actor at byte 2, the target at byte 4 and the code in the low
        // four bits of byte 6. The mask with 15 is needed because the upper bits of that byte are
        // not part of the code.
        const auto& r = g_net_session.events[i].record;
        ASSERT_EQ(r.size(), net_action_rec::size);
        EXPECT_EQ(r[6] & 15, codes[i]) << i;
        EXPECT_EQ(net_rec::read_u16(r.data() + 2), 10u) << "the taker acts";
        EXPECT_EQ(net_rec::read_u16(r.data() + 4), 20u) << "on the mask";
    }
    // The server asks the lone mask itself, as the taker's peer did.
    std::vector<uint8_t> take = action(10, 20, 2);
    EXPECT_TRUE(check(take, 1)) << "a mask on the floor";
    // The same record is checked twice with just this field changed, so the refusal can come from
    // nothing but the mask's own answer.
    mask->takeable = 0;
    EXPECT_FALSE(check(take, 1)) << "a mask its class keeps from being taken";
    g_engine.network = 0;
    mask->on_use_start_hold(player);
    mask->on_hold_end(player);
    EXPECT_FALSE(mask->net_activation);
    EXPECT_EQ(g_net_session.events.size(), 2u) << "alone nothing travels";
    level.set_player(nullptr);
    uobject_set_services(saved);
}

TEST_F(replicated_events, actionsAndThrowsRunOnTheirEntitiesWhenDue) {
    actor_probe* player = spawn(10, "player");
    actor_probe* door = spawn(13, "door");
    actor_probe* crate = spawn(14, "crate");
    level.set_player(player);
    // One assignment turns on three consents on three entities: the player may use items, the door
    // takes the use and the crate may be thrown.
    player->user = door->takes = crate->throwable = true;
    // Code 2 runs as a start and a stop on the door, so one record leaves two notes. Code 6 runs
    // on the target with the actor as argument. Code 11 goes the other way round: it runs on the
    // actor, with the door as argument and 9 as its value.
    ASSERT_TRUE(net_action(player, door, 2));
    ASSERT_TRUE(net_action(player, door, 6));
    ASSERT_TRUE(net_action(player, door, 11, 9));
    // 0xFFFF in the value's place stands for no value and is turned into -1 before the throw is
    // applied.
    ASSERT_TRUE(net_throw(player, crate, {1, 2, 3}, {0, 0, 1}, 0xFFFF, 3, 8.0f));
    ASSERT_EQ(g_net_session.events.size(), 4u);
    EXPECT_EQ(g_net_session.events[0].queue_type, 7);
    EXPECT_EQ(g_net_session.events[3].queue_type, 8);
    // One millisecond short of the delay, so even the first event must wait. run_later then brings
    // the clock to 131 ms, well past the last of the four at 69.
    clock.now += 65;
    g_net_session.run_due_events();
    EXPECT_TRUE(door->heard.empty()) << "not due yet";
    run_later();
    EXPECT_EQ(door->heard, (std::vector<std::string>{"start player", "stop player", "6 by player"}));
    EXPECT_EQ(player->heard, (std::vector<std::string>{"11 on door 9"}));
    EXPECT_EQ(crate->heard, (std::vector<std::string>{"thrown by player"}));
    EXPECT_EQ(crate->thrown_value, -1) << "no value";
    EXPECT_EQ(crate->thrown_speed, 8.0f);
    EXPECT_EQ(crate->thrown_at.z, 3.0f);

    // A character that is not the level's player makes nothing where a host exists; codes 5-7 are
    // the server's alone.
    net_session client;
    EXPECT_FALSE(client.submit(action(10, 13, 1).data(), 7)) << "a client without host drops it";
    level.set_player(nullptr);
}

// Counts the signals that reach it under the name "gate_open". Signals travel as the CRC of their
// name, so this name and the text hashed by a test must agree letter for letter.
struct level_signal final : signal_listener {
    int told = 0;
    str_shared signal_name() const override { return str_shared("gate_open"); }
    void on_signal() override { ++told; }
};

TEST_F(replicated_events, outsideANetworkGameAnAnnouncedRemovalSendsNothing) {
    actor_probe* spark = spawn(20, "spark");
    // With the network value at 0 the call is no removal in disguise: the queue stays empty and
    // the entity stays registered.
    net_announce_removal(spark->get_self_ref(), false);
    EXPECT_EQ(g_net_session.events.size(), 0u);
    EXPECT_FALSE(manager.get_by_id(20).empty());
}

TEST_F(replicated_events, aSignalWithoutContainerReachesTheLevelsListenersOfItsName) {
    level_signal gate;
    level.script_events.add_signal_listener(&gate);
    // The owner 0xFFFF means the signal comes from no script. Both names are nine characters long
    // and differ in their CRC alone, so a count of 1 shows that the listener is chosen by name.
    ASSERT_TRUE(net_script_signal(0xFFFF, 0, crc32("gate_open", 9), false));
    ASSERT_TRUE(net_script_signal(0xFFFF, 0, crc32("gate_shut", 9), false));
    // Two signals fall due at 66 and 67 ms, and 1 + 66 reaches the second exactly. Otherwise the
    // count of 1 could mean that the other one hadn't run yet.
    clock.now += 1;
    run_later();
    EXPECT_EQ(gate.told, 1);
    // The listener is a local while the level belongs to the fixture. It must be taken out before
    // the function ends, or the level would keep a pointer to a dead object.
    level.script_events.remove_signal_listener(&gate);
}

struct filtered_signal final : signal_listener {
    // Null means the listener takes the signal whatever its origin. Otherwise the origin's
    // container is compared with this one.
    const vs_container* filter = nullptr;
    int told = 0;
    str_shared signal_name() const override { return str_shared("gate_open"); }
    void on_signal() override { ++told; }
    const vs_container* signal_filter() const override { return filter; }
};

TEST_F(replicated_events, aScriptsSignalReachesOnlyTheReceiversItsOriginPasses) {
    actor_probe* holder = spawn(20, "holder");
    vs_container* c = holder->get_script_list(true);
    ASSERT_NE(c, nullptr);
    // A second container that belongs to no entity, used purely as an address that differs from
    // the holder's script.
    vs_container other(nullptr);
    filtered_signal own, foreign, open;
    own.filter = c;
    foreign.filter = &other;
    level.script_events.add_signal_listener(&own);
    level.script_events.add_signal_listener(&foreign);
    level.script_events.add_signal_listener(&open);
    // The origin's own script and unfiltered receivers hear it; another script does not, since
    // the signal asks for no relatives; an origin that is gone here drops it.
    ASSERT_TRUE(net_script_signal(20, 0, crc32("gate_open", 9), false));
    // The holder has no container 5. Sending still succeeds, because the origin is looked up when
    // the event runs. Were it raised without its origin, the open listener would count 2 and not
    // 1.
    ASSERT_TRUE(net_script_signal(20, 5, crc32("gate_open", 9), false));
    clock.now += 2;
    run_later();
    EXPECT_EQ(own.told, 1);
    EXPECT_EQ(foreign.told, 0);
    EXPECT_EQ(open.told, 1);
    level.script_events.remove_signal_listener(&open);
    level.script_events.remove_signal_listener(&foreign);
    level.script_events.remove_signal_listener(&own);
}

TEST_F(replicated_events, aSentSignalIsRaisedOneEventDelayLaterAndCarriesItsOriginsBytes) {
    actor_probe* holder = spawn(20, "holder");
    vs_container* c = holder->get_script_list(true);
    ASSERT_NE(c, nullptr);
    level_signal gate;
    level.script_events.add_signal_listener(&gate);
    // The records are found relative to this count, so the test doesn't depend on the queue being
    // empty.
    const uint32_t before = g_net_session.events.size();
    ASSERT_TRUE(g_net_session.send_signal(str_shared("gate_open"), crc32("gate_open", 9), nullptr, false));
    ASSERT_TRUE(g_net_session.send_signal(str_shared("gate_open"), crc32("gate_open", 9), c, true));
    ASSERT_EQ(g_net_session.events.size(), before + 2);
    // Kind bits clear, the generation in bits 5-7, the CRC at 2, the origin at 6 (none: 0xFFFF),
    // the script's index with the relatives bit 15 at 8.
    const auto& none = g_net_session.events[before].record;
    // The two records differ in their origin. The first has none; the second comes from the
    // holder's first script and asks for relatives, so its last word is index 0 with bit 15 set,
    // 0x8000.
    const auto& from = g_net_session.events[before + 1].record;
    ASSERT_EQ(none.size(), 10u);
    EXPECT_EQ(net_rec::read_u16(none.data()) & 0x1F, 0);
    EXPECT_EQ(net_rec::generation(net_rec::read_u16(none.data())), g_net_session.generation());
    // The four bytes are put together by hand, lowest first, which pins the byte order of the
    // record and not just that writer and reader agree. The top byte is widened before its shift
    // so that it can't run into the sign bit of an int.
    EXPECT_EQ(uint32_t(none[2] | none[3] << 8 | none[4] << 16 | uint32_t(none[5]) << 24),
              crc32("gate_open", 9));
    EXPECT_EQ(net_rec::read_u16(none.data() + 6), 0xFFFF);
    EXPECT_EQ(net_rec::read_u16(from.data() + 6), 20);
    EXPECT_EQ(net_rec::read_u16(from.data() + 8), 0x8000);
    // Not within the sender's call, and not before the event delay.
    EXPECT_EQ(gate.told, 0);
    clock.now += 65;
    g_net_session.run_due_events();
    EXPECT_EQ(gate.told, 0);
    run_later();
    EXPECT_EQ(gate.told, 2);
    level.script_events.remove_signal_listener(&gate);
}

TEST(net_signal_rec, shortOrMiskindedMessagesAreRefusedWithALineAndOtherGenerationsDropped) {
    test_support::log_recorder log;
    uint8_t good[net_signal_rec::size];
    // The container index has 15 bits, since bit 15 of its word carries the flag. 0x7ABC with the
    // flag set is stored as 0xFABC, and reading must split it into the two again.
    net_signal_rec::write(good, 0xA1B2C3D4u, 0x1234, 0x7ABC, true, 5);
    struct read_case {
        std::vector<uint8_t> bytes;
        uint8_t generation;
        net_signal_rec::read_result result;
        const char* line;
    };
    std::vector<uint8_t> whole(good, good + sizeof good), kinded = whole;
    // Sets one of the low five bits that name an event kind. A signal message has them all clear.
    kinded[0] |= 0x01;
    // Two kinds of failure are kept apart. A message of 9 bytes, one short, or with kind bits set
    // is refused with a line in the log. A message of another generation, here 5 read as 4, is
    // dropped without a line.
    const read_case cases[] = {
        {whole, 5, net_signal_rec::read_result::ok, nullptr},
        {std::vector<uint8_t>(good, good + 9), 5, net_signal_rec::read_result::refused,
         "! [net] signal message of 9 bytes refused"},
        {kinded, 5, net_signal_rec::read_result::refused, "! [net] signal message with kind bits 01 refused"},
        {whole, 4, net_signal_rec::read_result::other_generation, nullptr},
    };
    for (const read_case& c : cases) {
        log.clear();
        net_signal_rec::signal_t m;
        EXPECT_EQ(net_signal_rec::read(c.bytes.data(), c.bytes.size(), c.generation, m), c.result);
        if (c.line)
            EXPECT_TRUE(log.has_line(c.line)) << c.line;
        else
            EXPECT_TRUE(log.lines().empty());
        // The fields are compared for an accepted message alone; nothing is promised about them
        // after a refusal.
        if (c.result != net_signal_rec::read_result::ok) continue;
        EXPECT_EQ(m.value, 0xA1B2C3D4u);
        EXPECT_EQ(m.owner, 0x1234);
        EXPECT_EQ(m.container, 0x7ABC);
        EXPECT_TRUE(m.flag);
    }
}

TEST_F(replicated_events, scriptCallsAndSignalsReachTheBlockOfTheOwnersContainer) {
    actor_probe* holder = spawn(20, "holder");
    spawn(10, "player");
    vs_container* c = holder->get_script_list(true);
    ASSERT_NE(c, nullptr);
    call_block* b = new call_block;
    ASSERT_TRUE(c->add_block(b));
    // The owner is the holder, and the block is the first of its first container.
    const vs_block_ref ref{20, 0, 0};
    ASSERT_TRUE(net_call_entity_block(manager.get_by_id(10).get<uobject>(), ref, true));
    ASSERT_TRUE(net_call_block(ref));
    ASSERT_TRUE(net_call_block3(ref, 1, 2, 3));
    // The block overrides net_signal, so a signal that went to blocks would show up in heard as
    // "signal 77 flag". Its absence below is part of the test.
    ASSERT_TRUE(net_script_signal(20, 0, 77, true));
    ASSERT_TRUE(net_script_signal(20, 5, 78, false)) << "a container that is not there";
    // Each event of a run is timed a millisecond after the one before.
    clock.now += 3;
    run_later();
    // A script's signal goes to the level's receivers of its name, never to the sender's blocks.
    EXPECT_EQ(b->heard, (std::vector<std::string>{"entity player flag", "call", "three 231"}));
    b->three = false;
    // Emptied so that the next comparison sees the fallback alone.
    b->heard.clear();
    ASSERT_TRUE(net_call_block3(ref, 1, 2, 3));
    run_later();
    EXPECT_EQ(b->heard, (std::vector<std::string>{"one 2"}))
        << "a block without three bytes takes the middle one";
}

TEST_F(replicated_events, aPartStateIsBoundedByItsOwnersPartAndDeliveredToTheSubject) {
    actor_probe* owner = spawn(10, "player");
    actor_probe* subject = spawn(11, "lamp", 10);
    owner->with_part = true;
    // The first entry is not 7, so the part accepts the set, and 900 is above its limit of 500.
    // The other entries are there to show that they pass unchanged.
    uint32_t fields[10] = {1, 900, 2, 3, 4, 5, 6, 7, 1, 2};
    uint8_t r[net_part_rec::size];
    // The record names the subject first, the lamp, and then the owner of the part, the player.
    // The part asked is the owner's; the lamp has none and just receives the result.
    net_part_rec::write(r, 11, 10, fields, 0);
    std::vector<uint8_t> sent(r, r + sizeof r);
    ASSERT_TRUE(check(sent, 1));
    uint32_t bounded[10];
    // Reads from the vector that was checked, not from r, which still holds the uncut 900.
    net_part_rec::read(sent.data(), bounded);
    EXPECT_EQ(bounded[1], 500u) << "the record carries what the part kept";
    fields[0] = 7;
    net_part_rec::write(r, 11, 10, fields, 0);
    std::vector<uint8_t> refused(r, r + sizeof r);
    EXPECT_FALSE(check(refused, 1));
    // The part is hidden for one check and then shown again, since the sending below needs it.
    owner->with_part = false;
    EXPECT_FALSE(check(sent, 1)) << "no part";
    owner->with_part = true;

    fields[0] = 1;
    // The array still holds 900 at this point, and 500 is what arrives: a state the server sends
    // itself goes through the part's limit as well.
    ASSERT_TRUE(net_part_state(subject, owner, fields));
    run_later();
    EXPECT_EQ(owner->part.subject, subject);
    EXPECT_EQ(owner->part.received, (std::vector<uint32_t>{1, 500, 2, 3, 4, 5, 6, 7, 1, 2}));
}

// A client's take from a loot heap: only its own player itself takes, from a live heap that gives
// to it now, and the record carries no more of a kind than the heap holds.
TEST_F(replicated_events, aHeapsTakeIsAcceptedOnlyFromTheSendersOwnPlayerAndCutToTheHeap) {
    actor_probe* player = spawn(10, "player");
    // The knife and the stranger are made item users on purpose. Their refusal must then come from
    // not being the player, and not from being unable to take.
    spawn(11, "knife", 10)->user = true;
    spawn(12, "stranger")->user = true;
    register_class_families();
    heap* h = uobject_cast<heap>(create_entity(make_clsid("HEAP")));
    ASSERT_NE(h, nullptr);
    h->name = "heap";
    ASSERT_TRUE(manager.register_entity(h, 30));
    ASSERT_TRUE(manager.claim_low_id(30));
    // What the heap holds sets the limit entry by entry. Asked for 3, 600, 1 and 4 against a stock
    // of 1, 120, 2 and 0, the record keeps 1, 120, 1 and 0, the smaller of the two each time.
    h->knife = 1;
    h->filter = 120;
    h->dynamite = 2;
    const uint32_t asked[10] = {3, 600, 1, 4, 0, 0, 0, 0, 0, 0};
    const uint32_t kept[10] = {1, 120, 1, 0, 0, 0, 0, 0, 0, 0};
    // Unlike an action, a take is not open to what hangs on the player, so the knife is refused
    // here. The server's slot skips the question of whose player takes, but a dying heap gives
    // nothing to the server either.
    const struct {
        const char* what;
        uint16_t taker;
        uint32_t slot;
        bool usable, dying, accepted;
        const char* line;
    } cases[] = {
        {"its player", 10, 1, true, false, true, nullptr},
        {"what hangs on its player", 11, 1, true, false, false,
         "[net] event kind 15 from slot 1 dropped: not its player"},
        {"another entity", 12, 1, true, false, false,
         "[net] event kind 15 from slot 1 dropped: not its player"},
        {"a player that takes nothing", 10, 1, false, false, false,
         "[net] event kind 15 from slot 1 dropped: the part refuses its taker"},
        {"a dying heap", 10, 1, true, true, false,
         "[net] event kind 15 from slot 1 dropped: the part refuses its taker"},
        {"the server's own", 12, 0, true, false, true, nullptr},
        {"the server's own on a dying heap", 10, 0, true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        // Both the player's switch and the heap's flag are set anew for each case, so no case
        // depends on the one before it.
        player->user = c.usable;
        if (c.dying)
            h->state_flags |= uobject_destroying;
        else
            h->state_flags &= ~uint32_t(uobject_destroying);
        uint8_t r[net_part_rec::size];
        net_part_rec::write(r, c.taker, 30, asked, 0);
        std::vector<uint8_t> sent(r, r + sizeof r);
        log.clear();
        EXPECT_EQ(check(sent, c.slot), c.accepted) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line)) << c.what;
        }
        // Carried counts are compared for accepted records alone, as a refused one is never acted
        // on.
        if (!c.accepted) continue;
        uint32_t carried[10];
        net_part_rec::read(sent.data(), carried);
        EXPECT_EQ(std::vector<uint32_t>(carried, carried + 10), std::vector<uint32_t>(kept, kept + 10))
            << c.what;
    }
    // The last case leaves the heap marked as dying. The mark is taken off before TearDown
    // destroys the entities, so that the heap goes the same way as the others.
    h->state_flags &= ~uint32_t(uobject_destroying);
}

// A model whose skeleton has two bones.
render_model* two_bone_model() {
    // The model owns its skeleton instance and deletes it with itself. The caller gets a bare
    // pointer and must wrap it in a ref_ptr, as the test does.
    struct model : render_model {
        skeleton_instance* s = nullptr;
        ~model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    ref_ptr<skeleton> skel(new skeleton);
    // Bones are numbered in the order they are added: the root is 0 and has no parent, and the
    // hand is 1 and hangs on 0. Index 2 is therefore the first that is past the skeleton.
    skel->add_bone("root", bone_none, matrix::identity());
    skel->add_bone("hand", 0, matrix::identity());
    model* m = new model;
    m->s = new skeleton_instance(skel.get());
    return m;
}

TEST_F(replicated_events, theHitChecksAskTheTargetsSkeletonAndItsItemUse) {
    actor_probe* crate = spawn(30, "crate");
    actor_probe* statue = spawn(31, "statue");
    statue->model = ref_ptr<render_model>(two_bone_model());
    net_hit_world& w = net_game_hit_world();
    // 0xFFFF stands for no bone and is accepted on a live target. Both bones are checked, so a
    // good first one doesn't save a bad second one. An entity without a skeleton takes any number,
    // while a target that is gone fails even with no bone named.
    struct row {
        const char* name;
        uint16_t target, bone, bone2;
        bool takes;
    } rows[] = {
        {"no skeleton takes any bone", 30, 40, 41, true},
        {"a bone of the skeleton", 31, 1, 0xFFFF, true},
        {"no bone", 31, 0xFFFF, 0xFFFF, true},
        {"a bone past the skeleton", 31, 2, 0xFFFF, false},
        {"a second bone past it", 31, 0, 7, false},
        {"a target that is gone", 99, 0xFFFF, 0xFFFF, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(w.takes_bones(r.target, r.bone, r.bone2), r.takes) << r.name;
    EXPECT_FALSE(w.item_user(30));
    crate->user = true;
    EXPECT_TRUE(w.item_user(30));
}

} // namespace

namespace {

// Adds what spawning by class needs. The factory scope is a member, so it outlives both the test
// body and TearDown, and the spawned entities are destroyed while their classes are still
// registered.
struct tree_spawns : replicated_events {
    const game_test::factory_scope factory;
    void SetUp() override {
        // The base goes first, since the manager, the level and the session must be in place
        // before anything is spawned.
        replicated_events::SetUp();
        register_class_families();
    }
    uobject* make(uint16_t id, const char* name, uint16_t parent) {
        // Spawns a plain entity on the given id under the given parent, 0xFFFF for none. Callers
        // that pass a parent run the manager's process_links before they rely on the tree.
        const weak_ref e =
            manager.spawn_entity(class_id::o_entity, static_data_key_none, id, parent, str_shared(name),
                                 str_shared(""), matrix_43T::identity(), nullptr, 30, false, false, nullptr);
        return e.get<uobject>();
    }
};

TEST_F(tree_spawns, threeCopiesOfATwoEntityTreeGoOutAsEightTriplesAndSpawnOnTheirIds) {
    uobject* crate = make(5, "crate", 0xFFFF);
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(make(6, "lid", 5), nullptr);
    manager.process_links();
    ASSERT_EQ(crate->children.size(), 1u);
    ASSERT_TRUE(net_replicate_spawn(crate, nullptr, 3, false, false));
    ASSERT_EQ(g_net_session.events.size(), 1u);
    // This reference points into the queue and is good until the event has run. All reads through
    // it come before run_later.
    const net_event_entry& e = g_net_session.events[0];
    EXPECT_EQ(e.queue_type, 4);
    // Twelve bytes of header and then six for each triple. Three copies of two entities with a
    // separator between copies make 3 * 2 + 2 = 8 triples, and 12 + 8 * 6 = 60.
    ASSERT_EQ(e.record.size(), 60u);
    std::vector<uint16_t> templates, parents;
    // A triple is the template's id, the new entity's id and the new entity's parent, two bytes
    // each. A separator has 0xFFFF as its template.
    for (uint32_t i = 0; i < 8; ++i) {
        templates.push_back(net_rec::read_u16(e.record.data() + 12 + 6 * i));
        parents.push_back(net_rec::read_u16(e.record.data() + 12 + 6 * i + 4));
    }
    EXPECT_EQ(templates, (std::vector<uint16_t>{6, 5, 0xFFFF, 6, 5, 0xFFFF, 6, 5}))
        << "each child before its root";
    // Every child hangs on its own copy's root.
    for (uint32_t copy = 0; copy < 3; ++copy)
        EXPECT_EQ(parents[3 * copy], net_rec::read_u16(e.record.data() + 12 + 6 * (3 * copy + 1) + 2));
    EXPECT_EQ(e.reserved.size(), 6u) << "the new ids wait with the entry";
    // The new ids of the three roots, copied out while the entry still exists. Each copy takes
    // three triples counting its separator and its root is the second of them, so the roots are
    // triples 1, 4 and 7.
    std::vector<uint16_t> roots;
    for (uint32_t copy = 0; copy < 3; ++copy)
        roots.push_back(net_rec::read_u16(e.record.data() + 12 + 6 * (3 * copy + 1) + 2));

    run_later();
    for (uint16_t id : roots) {
        uobject* copy = manager.get_by_id(id).get<uobject>();
        ASSERT_NE(copy, nullptr) << id;
        EXPECT_EQ(copy->name, str_shared("crate"));
    }
    EXPECT_EQ(g_net_session.events.size(), 0u);
}

TEST_F(tree_spawns, copiesPastWhatOneRecordHoldsAreNotReservedAndTheRestSpawnWhole) {
    uobject* crate = make(5, "crate", 0xFFFF);
    ASSERT_NE(make(6, "lid", 5), nullptr);
    manager.process_links();
    // A hundred copies would take 100 * 2 + 99 = 299 triples. Even 86 would need 172 + 85 = 257,
    // two more than fit, so 85 is the limit and the call still succeeds with that many.
    ASSERT_TRUE(net_replicate_spawn(crate, nullptr, 100, false, false));
    const net_event_entry& e = g_net_session.events[0];
    // 85 copies of two triples with 84 separators: 254 of the 255 a record holds.
    EXPECT_EQ(e.record[8], 254);
    // The header is as long as two triples, hence the 2 added to the count: 6 * 256 = 1536 bytes.
    EXPECT_EQ(e.record.size(), 6u * (254 + 2));
    EXPECT_EQ(e.reserved.size(), 170u);
    EXPECT_TRUE(log.contains("a spawn of 100 copies holds only 85"));
    run_later();
    // The two templates and 85 copies of two. An id reserved for a copy that was not sent would
    // not show here, which is why the reserved count is compared above as well.
    EXPECT_EQ(manager.entity_count(), 2u + 170u) << "every copy that fitted, whole";
}

TEST_F(tree_spawns, aTreeSpawnWithoutSourceOrCoverGivesItsIdsBack) {
    uobject* crate = make(5, "crate", 0xFFFF);
    ASSERT_NE(crate, nullptr);
    ASSERT_TRUE(net_replicate_spawn(crate, nullptr, 1, false, false));
    // The tree is a single entity, so its new id is in the first triple, right after the
    // template's.
    const uint16_t id = net_rec::read_u16(g_net_session.events[0].record.data() + 12 + 2);
    // Takes the template away between sending and running. The event then has nothing to copy, and
    // the id it reserved must not stay taken.
    manager.unregister_entity(crate, true);
    run_later();
    EXPECT_TRUE(manager.get_by_id(id).empty());
    // Claiming returns the id itself when it was free. The claim takes it once more, so it is
    // freed again right after.
    EXPECT_EQ(manager.claim_high_id(id), id) << "given back";
    manager.free_id(id);
}

TEST_F(tree_spawns, aPlayerSpawnBindsTheWaitingSlotAndLogsIt) {
    uobject* body = make(5, "body", 0xFFFF);
    ASSERT_NE(body, nullptr);
    // Slot 0, the server's own, waits for its player.
    ASSERT_TRUE(net_spawn(body, body, 0xFFFF, nullptr, true, 2, true, net_no_peer, nullptr));
    const uint16_t id = net_rec::read_u16(g_net_session.events[0].record.data() + 12 + 2);
    // The slot names the new id before the entity exists; the entity appears when the event runs.
    // The cast is needed because the slot keeps the id signed, with -1 for none.
    EXPECT_EQ(g_net_session.slots()[0].entity_id, int16_t(id)) << "bound at once";
    EXPECT_EQ(g_net_session.slots()[0].team, 2);
    EXPECT_TRUE(g_net_session.slots()[0].spawn_flag);
    run_later();
    EXPECT_TRUE(log.has_line(("[net] pid==0, eid==" + std::to_string(id)).c_str()));
    EXPECT_NE(manager.get_by_id(id).get<uobject>(), nullptr);
    // Slot 0 has just been filled and slot 1 was bound in SetUp, so no slot is left and the spawn
    // fails.
    EXPECT_FALSE(net_spawn(body, body, 0xFFFF, nullptr, true, 0, false, net_no_peer, nullptr))
        << "no slot waits any more";
}

} // namespace

namespace {

struct blob_spawns : tree_spawns {
    // The bytes of one entity's record, or of a list of the entity and its tree.
    std::vector<uint8_t> bytes_of(uobject* e, bool list) {
        storage_ref st(memory_writer::create());
        {
            // The writer lives in a block of its own so that it is gone before the bytes are read
            // from the storage behind it.
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x10);
            if (list) {
                u_vector<weak_ref> all;
                // The root goes in first and its children after it. The order matters to the list
                // blob: its ids are handed out by position, so the first id becomes the root.
                all.push_back(e->get_self_ref());
                entity_manager::collect_tree(e, all, true);
                entity_manager::write_entities_params(*w, all);
            } else {
                entity_manager::write_entity_record(e, *w);
            }
        }
        // Copies the bytes out, since the storage is released on return.
        return std::vector<uint8_t>(st->bytes(), st->bytes() + st->content_length());
    }
    std::vector<uint16_t> listed_ids() {
        const net_event_entry& e = g_net_session.events[g_net_session.events.size() - 1];
        std::vector<uint16_t> ids;
        // The count sits in bits 3 and 4 of byte 8, so it can't exceed 3, and the ids follow from
        // byte 10. Two ids are stored there as 0x10. This field is why a blob that needs four ids
        // can't be sent.
        for (uint32_t i = 0; i < ((e.record[8] >> 3) & 3u); ++i)
            ids.push_back(net_rec::read_u16(e.record.data() + 10 + 2 * i));
        return ids;
    }
};

TEST_F(blob_spawns, aRecordBlobSpawnsEveryCopyAtItsParentAndABlobOfMoreThanThreeIdsIsRefused) {
    uobject* lamp = make(5, "lamp", 0xFFFF);
    matrix at = matrix::identity();
    at[3][0] = 4.0f;
    uobject* post = manager
                        .spawn_entity(class_id::o_entity, static_data_key_none, 7, 0xFFFF, str_shared("post"),
                                      str_shared(""), matrix_43T::identity(), nullptr, 30, false, false, &at)
                        .get<uobject>();
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(post, nullptr);
    const std::vector<uint8_t> record = bytes_of(lamp, false);
    // The two blobs hold the same bytes and differ in their last number, the copies. With one
    // entity per copy the first needs 2 ids and the second 4.
    ASSERT_TRUE(level.add_blob(1, 0xBEEF, record.data(), uint32_t(record.size()), false, 1, 2));
    ASSERT_TRUE(level.add_blob(1, 0xFEED, record.data(), uint32_t(record.size()), false, 1, 4));
    // Refused before anything is reserved, so there is nothing to give back and the queue stays
    // empty.
    EXPECT_FALSE(net_replicate_blob(1, 0xFEED, post));
    EXPECT_TRUE(log.contains("needs 4 ids, a spawn carries 3"));
    EXPECT_EQ(g_net_session.events.size(), 0u) << "nothing reserved, nothing sent";
    EXPECT_FALSE(net_replicate_blob(2, 0xBEEF, post)) << "no such blob";

    ASSERT_TRUE(net_replicate_blob(1, 0xBEEF, post));
    // Read while the entry is still last in the queue; after the run it is gone.
    const std::vector<uint16_t> ids = listed_ids();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(g_net_session.events[0].queue_type, 5);
    run_later();
    // The parent links of the spawned copies are settled here. The parents are compared after this
    // call and not straight after the run.
    manager.process_links();
    for (uint16_t id : ids) {
        uobject* copy = manager.get_by_id(id).get<uobject>();
        ASSERT_NE(copy, nullptr) << id;
        EXPECT_EQ(copy->parent.get<uobject>(), post) << id;
    }
}

TEST_F(blob_spawns, aListBlobMapsItsParentsPerCopyAndGivesBackIdsPastTheLastWholeCopy) {
    uobject* crate = make(5, "crate", 0xFFFF);
    ASSERT_NE(make(6, "lid", 5), nullptr);
    manager.process_links();
    const std::vector<uint8_t> list = bytes_of(crate, true);
    // The flag marks a list, and the numbers after it are two entities per copy and one copy.
    ASSERT_TRUE(level.add_blob(3, 0xC0DE, list.data(), uint32_t(list.size()), true, 2, 1));
    // Three ids for a list of two records: one whole copy, the third id goes back.
    uint16_t ids[3];
    // The ids are reserved by hand and then handed to the queue entry, which answers for them from
    // then on. Taking three for a list of two gives 3 / 2 = 1 whole copy with one id over, a case
    // a normal send of this blob would not make.
    for (uint16_t& id : ids)
        id = manager.allocate_high();
    // Ten bytes up to the ids and two for each of the three, 16 in all.
    uint8_t r[16];
    const uint32_t size = net_blob_rec::write(r, 0xC0DE, 0xFFFF, 3, ids, 3, g_net_session.generation());
    ASSERT_TRUE(g_net_session.events.push_local(r, size, clock.now, ids, 3));
    run_later();
    manager.process_links();
    uobject* root = manager.get_by_id(ids[0]).get<uobject>();
    // The lid was saved with entity 5 as its parent, which is still alive here. Its parent must be
    // rewritten to the first new id, or the copy would hang on the template.
    uobject* lid = manager.get_by_id(ids[1]).get<uobject>();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(lid, nullptr);
    EXPECT_EQ(lid->parent.get<uobject>(), root) << "the copy's own root, not the template";
    EXPECT_TRUE(manager.get_by_id(ids[2]).empty());
    EXPECT_EQ(manager.claim_high_id(ids[2]), ids[2]) << "given back";
    manager.free_id(ids[2]);
}

} // namespace

namespace {

using in = net_transport::incoming;

// The least a join needs from the game. The saved game is a single byte, loading a map and
// applying the save succeed at once, and the test can be about the session's own steps.
struct image_join final : net_join_game {
    bool quick_save(u_vector32<uint8_t>& out) override { return out.push_back('Q') != nullptr; }
    bool start_map(const char*) override { return true; }
    bool apply_quick_save(const uint8_t*, size_t) override { return true; }
};

// The game's session as the server and a client beside it in this process, each with the game's
// checks and handlers of its own over the one entity world: each event runs once on each peer.
struct game_two_peers : ::testing::Test {
    // Both peers share one manager and one level, so an event that runs on each of them leaves two
    // marks on the same entity. That is how the tests tell that both have run it.
    const test_support::content_root_scope demo;
    server_entity_manager manager;
    igame_level level;
    test_clock clock;
    test_support::recording_transport st, ct;
    // The server is the global session, which the game's own functions such as net_spawn work on.
    // The client is a second session beside it and has to be called directly.
    net_session& server = g_net_session;
    net_session client;
    image_join game;
    test_support::log_recorder log;

    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
        server.set_transport(&st);
        client.set_transport(&ct);
        server.set_clock(&clock);
        client.set_clock(&clock);
        server.set_join(&game);
        client.set_join(&game);
        g_engine.network = 2;
        ASSERT_TRUE(server.open(nullptr));
        ASSERT_TRUE(client.open("127.0.0.1"));
        // Puts a connection from the client's peer into the server's input, with the check value
        // the session expects and no packet. The messages that pump delivers use 3 where this has
        // 1.
        st.script = {in{1, st.peer(0), 1, 10, 0, net_session::connection_check(), {}}};
        server.poll();
        server.process_events();
        server.map_load_started("demo\\arena");
        server.level_running();
        client.level_running();
        // The join takes several exchanges, so frames are run until slot 1 is ready. The limit of
        // 6 turns a join that hangs into a failed assertion below and not an endless loop.
        for (int i = 0; i < 6 && server.slots()[1].state != net_session::slot_ready; ++i) {
            frame();
            // The client's map load is done once it has the map.
            client.level_running();
        }
        ASSERT_EQ(client.own_slot(), 1u);
        ASSERT_EQ(server.slots()[1].state, net_session::slot_ready);
    }
    void TearDown() override {
        // The client goes first, then the server's queue while the manager can still take ids
        // back. The server is a global, so its transport, clock and join must be detached before
        // the members they point at are destroyed.
        client.reset(0);
        server.events.clear(&manager);
        server.reset(0);
        server.set_transport(nullptr);
        server.set_clock(nullptr);
        server.set_join(nullptr);
        g_engine.network = 0;
        manager.destroy_all();
        manager.process_destroy_queue();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    void pump() {
        // Moves what one side sent into the other side's input. The type byte is put in front of
        // the payload, as the receiver expects one packet. Messages for another peer are skipped
        // and then dropped with the rest when the list is cleared.
        auto deliver = [](std::vector<test_support::recording_transport::sent_message>& sent,
                          plat::net::peer* to, plat::net::peer* from, std::vector<in>& script) {
            for (auto& m : sent) {
                if (m.to != to) continue;
                in e{3, from, 1, 10, 0, 0, {m.type}};
                e.packet.insert(e.packet.end(), m.payload.begin(), m.payload.end());
                script.push_back(std::move(e));
            }
            sent.clear();
        };
        // Both directions are moved before either side reads. An answer sent while reading stays
        // in its list until the next pump, so one call carries a message one way and no further.
        deliver(st.sent, st.peer(0), ct.server_peer(), ct.script);
        deliver(ct.sent, ct.server_peer(), st.peer(0), st.script);
        client.poll();
        client.process_events();
        server.poll();
        server.process_events();
    }
    void frame() {
        // One step of each peer, server first, and then the exchange. Due events run before the
        // sending and before new input comes in, so a record that arrives in this frame runs in
        // the next one at the earliest.
        for (net_session* s : {&server, &client}) {
            s->join_step();
            s->run_due_events();
            s->prepare_sends();
            s->send_job();
        }
        pump();
    }
    actor_probe* spawn(uint16_t id, const char* name) {
        actor_probe* p = game_new<actor_probe>(alignof(actor_probe));
        p->name = name;
        EXPECT_TRUE(manager.register_entity(p, id));
        EXPECT_TRUE(manager.claim_low_id(id));
        return p;
    }
};

TEST_F(game_two_peers, aClientsActionIsCheckedByTheServerAndRunsOnBothPeersItsStrangersNowhere) {
    actor_probe* player = spawn(10, "player");
    actor_probe* door = spawn(13, "door");
    spawn(12, "stranger");
    player->user = true;
    // Both sessions keep their own slots, so the player has to be bound in each.
    ASSERT_TRUE(server.bind_player(1, 10));
    ASSERT_TRUE(client.bind_player(1, 10));
    std::vector<uint8_t> mine = action(10, 13, 1), strangers = action(12, 13, 1);
    for (std::vector<uint8_t>* r : {&mine, &strangers})
        net_rec::write_u16(r->data(), net_rec::header(9, client.generation(), 0));
    ASSERT_TRUE(client.submit(mine.data(), uint32_t(mine.size())));
    // The client's submit accepts the stranger's record as well. The refusal comes from the server
    // when the record arrives there.
    ASSERT_TRUE(client.submit(strangers.data(), uint32_t(strangers.size())));
    clock.now += 66;
    frame(); // the client's records reach the server
    EXPECT_TRUE(log.has_line("[net] event kind 9 from slot 1 dropped: not its actor"));
    ASSERT_EQ(server.events.size(), 1u);
    // The accepted event has to travel back to the client and fall due there too, which takes a
    // few frames of 40 ms.
    for (int i = 0; i < 6 && door->heard.size() < 2; ++i) {
        clock.now += 40;
        frame();
    }
    EXPECT_EQ(door->heard, (std::vector<std::string>{"stop player", "stop player"})) << "once on each peer";
}

TEST_F(game_two_peers, everyKindAClientMayMakeRunsOnBothPeersInTheOrderItWasMade) {
    actor_probe* player = spawn(10, "player");
    actor_probe* crate = spawn(14, "crate");
    actor_probe* lamp = spawn(15, "lamp");
    player->with_part = true;
    crate->throwable = true;
    ASSERT_TRUE(server.bind_player(1, 10));
    ASSERT_TRUE(client.bind_player(1, 10));
    vs_container* c = player->get_script_list(true);
    ASSERT_NE(c, nullptr);
    call_block* b = new call_block;
    ASSERT_TRUE(c->add_block(b));
    const vs_block_ref ref{10, 0, 0};
    const uint8_t g = client.generation();

    // One record of each kind: a throw, the three forms of block call and a part state. They are
    // submitted in this order, and the block's notes must come out in it.
    std::vector<std::vector<uint8_t>> records;
    net_throw_rec::throw_t t;
    t.thrower = 10;
    t.thrown = 14;
    t.speed = 2.0f;
    uint8_t thrown[net_throw_rec::size];
    net_throw_rec::write(thrown, t, g);
    records.emplace_back(thrown, thrown + sizeof thrown);
    uint8_t call11[net_call_rec::entity_size], call12[net_call_rec::plain_size],
        call13[net_call_rec::bytes_size];
    net_call_rec::write_entity(call11, 10, ref, false, g);
    net_call_rec::write_plain(call12, ref, g);
    net_call_rec::write_bytes(call13, ref, 4, 5, 6, g);
    records.emplace_back(call11, call11 + sizeof call11);
    records.emplace_back(call12, call12 + sizeof call12);
    records.emplace_back(call13, call13 + sizeof call13);
    const uint32_t fields[10] = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
    uint8_t part[net_part_rec::size];
    net_part_rec::write(part, 15, 10, fields, g);
    records.emplace_back(part, part + sizeof part);
    for (const std::vector<uint8_t>& r : records)
        ASSERT_TRUE(client.submit(r.data(), uint32_t(r.size())));
    // Three notes from each peer make six. The limit keeps a lost record from looping for ever.
    for (int i = 0; i < 10 && b->heard.size() < 6; ++i) {
        clock.now += 40;
        frame();
    }
    EXPECT_EQ(server.events.size() + client.events.size(), 0u) << "every one ran and was let go";
    EXPECT_EQ(crate->heard, (std::vector<std::string>{"thrown by player", "thrown by player"}));
    // The server's three and the client's three follow each other without mixing. The bytes 4, 5,
    // 6 arrive as 5, 6, 4, the same shift as for a call made on the server.
    EXPECT_EQ(b->heard, (std::vector<std::string>{"entity player", "call", "three 564", "entity player",
                                                  "call", "three 564"}));
    EXPECT_EQ(player->part.subject, lamp);
    EXPECT_EQ(player->part.received, std::vector<uint32_t>(fields, fields + 10));
}

// A client's press and release of the key an input trigger of the host's script watches travel as
// the player's events for the block: the host drops a stranger's, and the trigger fires "Begin" and
// "End" when the queue hands its player's back (one block here for both peers: once each).
TEST_F(game_two_peers, aClientsPressReachesTheHostsInputTriggerThroughTheEventQueue) {
    actor_probe* player = spawn(10, "player");
    actor_probe* stranger = spawn(12, "stranger");
    ASSERT_TRUE(server.bind_player(1, 10));
    ASSERT_TRUE(client.bind_player(1, 10));
    vs_container* c = player->get_script_list(true);
    ASSERT_NE(c, nullptr);
    trigger_input* t = new trigger_input;
    ASSERT_TRUE(c->add_block(t));
    // A counter whose method can be bound to a delegate, one for each of the trigger's two
    // outputs.
    struct count {
        int n = 0;
        void hit() { ++n; }
    } begins, ends;
    delegate on_begin(&begins, member_function<&count::hit>()), on_end(&ends, member_function<&count::hit>());
    t->event.push(&on_begin);
    t->end.push(&on_end);
    const vs_block_ref ref{10, 0, 0};
    const uint8_t g = client.generation();
    uint8_t press[net_call_rec::entity_size], release[net_call_rec::entity_size],
        strangers[net_call_rec::entity_size];
    // The flag tells press from release: true for the key going down, false for it coming up.
    net_call_rec::write_entity(press, 10, ref, true, g);
    net_call_rec::write_entity(release, 10, ref, false, g);
    net_call_rec::write_entity(strangers, 12, ref, true, g);
    const auto run = [&] {
        // Eight frames of 40 ms are 320 ms, enough for the way to the host, the way back and the
        // event delay on both sides. The count is fixed because some runs expect that nothing
        // happens, and there would be nothing to wait for.
        for (int i = 0; i < 8; ++i) {
            clock.now += 40;
            frame();
        }
    };
    ASSERT_TRUE(client.submit(strangers, sizeof strangers));
    run();
    EXPECT_TRUE(log.has_line("[net] event kind 11 from slot 1 dropped: not its entity"));
    EXPECT_EQ(begins.n, 0);
    ASSERT_TRUE(client.submit(press, sizeof press));
    run();
    EXPECT_EQ(begins.n, 1) << "pressed once: the second peer's run finds it held";
    EXPECT_EQ(ends.n, 0);
    // Another player's release, posted on the host, leaves the press held.
    vs_engine_ops* ops = vs_get_engine_ops();
    ASSERT_NE(ops, nullptr);
    // Posted on the host, so the ownership check for clients doesn't stop it. It is the trigger
    // itself that ignores a release by an entity other than the one that pressed.
    ASSERT_TRUE(ops->post_block_event(*t, stranger->get_self_ref(), false));
    run();
    EXPECT_EQ(ends.n, 0) << "a release by somebody else";
    ASSERT_TRUE(client.submit(release, sizeof release));
    run();
    EXPECT_EQ(ends.n, 1);
    // The host's own press goes the same way through the game's script operations.
    ASSERT_TRUE(ops->post_block_event(*t, player->get_self_ref(), true));
    EXPECT_EQ(begins.n, 1) << "not before the queue hands it back";
    run();
    EXPECT_EQ(begins.n, 2);
    EXPECT_EQ(server.events.size() + client.events.size(), 0u);
    g_engine.network = 0;
    EXPECT_FALSE(ops->post_block_event(*t, player->get_self_ref(), false)) << "no network game: kept here";
    g_engine.network = 2;
    // The delegates are locals, and the block outlives them in the player's script. Both outputs
    // are emptied before the function ends.
    t->event.reset();
    t->end.reset();
}

TEST_F(game_two_peers, aReleasedPlayerStaysItsSlotsForHitsAndAPlayerSpawnBindsTheSlotOnBothPeers) {
    const game_test::factory_scope factory;
    register_class_families();
    uobject* body =
        manager
            .spawn_entity(class_id::o_entity, static_data_key_none, 5, 0xFFFF, str_shared("body"),
                          str_shared(""), matrix_43T::identity(), nullptr, 30, false, false, nullptr)
            .get<uobject>();
    ASSERT_NE(body, nullptr);
    actor_probe* old = spawn(10, "old body");
    // Gives the slot a spawned player and a team, so that the release below has both to take away.
    ASSERT_TRUE(server.set_spawned(1, 10));
    server.set_slot_team(1, 2, false);
    release_peer_player(old, true);
    EXPECT_EQ(server.slots()[1].state, net_session::slot_ready);
    EXPECT_EQ(server.slots()[1].entity_id, -1);
    EXPECT_EQ(server.slots()[1].team, 0) << "the team went with it";
    // The slot's entity is already -1, yet entity 10 is still traced to slot 1. A hit by the old
    // body that arrives after the release is thus still counted for its player.
    EXPECT_EQ(net_game_hit_world().peer_of(10), 1) << "its hits still count as the slot's";

    // The slot is named here, 1 where the earlier player spawn passes net_no_peer, so the new body
    // goes to that peer.
    ASSERT_TRUE(net_spawn(body, body, 0xFFFF, nullptr, true, 3, false, 1, nullptr));
    const uint16_t id = net_rec::read_u16(server.events[server.events.size() - 1].record.data() + 12 + 2);
    EXPECT_EQ(server.slots()[1].entity_id, int16_t(id));
    EXPECT_EQ(server.slots()[1].state, 5);
    EXPECT_EQ(server.slots()[1].team, 3);
    // Runs until both queues are empty, which means the spawn has run on the server and on the
    // client.
    for (int i = 0; i < 6 && client.events.size() + server.events.size() > 0; ++i) {
        clock.now += 40;
        frame();
    }
    EXPECT_TRUE(log.has_line(("[net] pid==1, eid==" + std::to_string(id)).c_str()));
    EXPECT_NE(manager.get_by_id(id).get<uobject>(), nullptr);
    // The client binds the spawned player when the spawn runs there, whatever its slot's state
    // (the state message of a slot already spawned changes nothing).
    EXPECT_EQ(client.slots()[1].entity_id, int16_t(id));
    EXPECT_EQ(client.slots()[1].team, 3);
}

TEST_F(game_two_peers, aRemovalTheServerAnnouncesGoesOnEveryPeer) {
    actor_probe* spark = spawn(20, "spark");
    spawn(21, "glow");
    // The glow hangs on the spark, so announcing the spark's removal must take the glow along.
    manager.get_by_id(21).get<uobject>()->attach_to(spark, 0xFFFF, matrix_43T::identity(), false, false,
                                                    false);
    net_announce_removal(spark->get_self_ref(), true);
    ASSERT_EQ(server.events.size(), 1u);
    const net_event_entry& e = server.events[0];
    EXPECT_EQ(e.kind(), 8);
    // The low bits count the ids and the top bit is the soft flag, so this byte is 0x82.
    EXPECT_EQ(e.record[4], 0x80 | 2) << "both ids, the soft flag";
    for (int i = 0; i < 6 && server.events.size() + client.events.size() > 0; ++i) {
        clock.now += 40;
        frame();
    }
    // Running the events puts the entities on the destroy queue. They leave the manager when that
    // queue is processed, so the ids are looked up after this.
    manager.process_destroy_queue();
    EXPECT_TRUE(manager.get_by_id(20).empty());
    EXPECT_TRUE(manager.get_by_id(21).empty());
}

} // namespace
