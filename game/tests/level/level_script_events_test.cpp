/*
 * Checks how level_script_events passes the events of a level to the listeners that scripts put on
 * its lists: named signals, animation, cover, level, menu, entity, health, interest, shot and use
 * events. The tests follow one path: make a hub, list small recording listeners, raise an event,
 * then compare the returned count with what the listeners wrote down. Events about an entity are
 * keyed by a weak reference to it, so the objects behind those references are kept alive for the
 * whole test. Much of the checking is about lists that change while they are being told, and about
 * the same listener being listed twice.
 */
#include "game/level/events/level_script_events.h"
#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/tests/game_test_support.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_block.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace {

// A bare counted object. It gives a weak_ref something to point at, since the lists compare which
// object it is and need nothing from it.
struct thing : ref_object {};

// Counts the signals it hears. With leave_when_told set it takes itself off the list from inside
// the call, so events must be set first.
struct named final : signal_listener {
    str_shared name;
    level_script_events* events = nullptr;
    bool leave_when_told = false;
    int told = 0;
    str_shared signal_name() const override { return name; }
    void on_signal() override {
        ++told;
        if (leave_when_told) events->remove_signal_listener(this);
    }
};

TEST(level_script_events, signalsReachTheListenersOfTheirNameOnce) {
    level_script_events ev;
    named open, open_too, shut;
    open.name = open_too.name = str_shared("open");
    shut.name = str_shared("shut");
    open.events = &ev;
    open.leave_when_told = true;
    ev.add_signal_listener(&open);
    // The same listener again adds no second entry: the dispatch below returns 2, for open and
    // open_too, and not 3.
    ev.add_signal_listener(&open);
    ev.add_signal_listener(&open_too);
    ev.add_signal_listener(&shut);
    EXPECT_EQ(ev.dispatch_signal(str_shared("open")), 2u);
    EXPECT_EQ(open.told, 1);
    EXPECT_EQ(open_too.told, 1);
    EXPECT_EQ(shut.told, 0);
    // The first left while it was told.
    EXPECT_EQ(ev.dispatch_signal(str_shared("open")), 1u);
    EXPECT_EQ(open.told, 1);
    ev.remove_signal_listener(&shut);
    EXPECT_EQ(ev.dispatch_signal(str_shared("shut")), 0u);
    // By the name's CRC-32, as a peer sends it.
    EXPECT_EQ(ev.raise_by_crc(crc32("open", 4)), 1u);
    // Two signals by name and one by CRC reached it. The CRC way uses the same list, so it counts
    // like the others.
    EXPECT_EQ(open_too.told, 3);
    EXPECT_EQ(ev.raise_by_crc(crc32("opens", 5)), 0u);
}

// Logs its tag when told and runs what the case asks of it then.
struct scripted final : signal_listener {
    const char* tag = "";
    str_shared name{"bell"};
    // Has to be set before the first signal, as on_signal writes to it without a check.
    std::vector<std::string>* log = nullptr;
    // Null accepts a signal from whatever origin; otherwise a signal sent with an origin has to
    // come from this container.
    const vs_container* filter = nullptr;
    // Left empty, the listener just logs its tag.
    std::function<void()> when_told;
    str_shared signal_name() const override { return name; }
    const vs_container* signal_filter() const override { return filter; }
    void on_signal() override {
        log->push_back(tag);
        if (when_told) when_told();
    }
};

// Signals go from the newest listener to the oldest, and a dispatch works on the listeners that
// were there when it began. One added during the call is not told until the next signal, and a
// nested signal runs to its end before the outer one goes on.
TEST(level_script_events, theNewestIsToldFirstAndChangesDuringASignalWaitForTheNext) {
    level_script_events ev;
    std::vector<std::string> log;
    scripted older, newer, late, brief, echo;
    for (scripted* l : {&older, &newer, &late, &brief, &echo})
        l->log = &log;
    older.tag = "older", newer.tag = "newer", late.tag = "late", brief.tag = "brief", echo.tag = "echo";
    // Its own name keeps it out of the "bell" signals; it is reached only by the nested dispatch.
    echo.name = str_shared("echo");
    ev.add_signal_listener(&older);
    ev.add_signal_listener(&newer);
    ev.add_signal_listener(&echo);
    // The newer one adds a listener, adds and removes another, and raises a nested signal, which
    // runs at once; the older one, told after it, removes itself.
    newer.when_told = [&] {
        ev.add_signal_listener(&late);
        ev.add_signal_listener(&brief);
        ev.remove_signal_listener(&brief);
        ev.dispatch_signal(str_shared("echo"));
        // Has to stay the last statement: the assignment destroys the very lambda that is running,
        // captures included. With it cleared, the second bell does not list late again.
        newer.when_told = nullptr;
    };
    older.when_told = [&] { ev.remove_signal_listener(&older); };
    // Counts newer and older. The echo belongs to the nested dispatch's own count, and late and
    // brief were added too late for this one.
    EXPECT_EQ(ev.dispatch_signal(str_shared("bell")), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"newer", "echo", "older"}));
    log.clear();
    // The older one has removed itself and late has joined, so the count is 2 again but for a
    // different pair, with late first as the newest.
    EXPECT_EQ(ev.dispatch_signal(str_shared("bell")), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"late", "newer"})) << "the one added meanwhile hears the next";
}

TEST(level_script_events, aScriptsSignalPassesOnlyTheFiltersThatAcceptItsOrigin) {
    level_script_events ev;
    std::vector<std::string> log;
    // Two containers without an owner. They serve as two distinct origins that are not related to
    // each other.
    vs_container mine(nullptr), theirs(nullptr);
    scripted own, other, open;
    for (scripted* l : {&own, &other, &open})
        l->log = &log;
    own.tag = "own", other.tag = "other", open.tag = "open";
    own.filter = &mine;
    other.filter = &theirs;
    // Listed in the reverse of the expected order, because the newest is told first: own, other,
    // open.
    ev.add_signal_listener(&open);
    ev.add_signal_listener(&other);
    ev.add_signal_listener(&own);
    struct origin_case {
        const vs_container* origin;
        bool relatives;
        std::vector<std::string> told;
    };
    // Owners none: no two scripts are related, so relatives reach no further than the own script.
    const origin_case cases[] = {{nullptr, false, {"own", "other", "open"}},
                                 {&mine, false, {"own", "open"}},
                                 {&mine, true, {"own", "open"}},
                                 {&theirs, false, {"other", "open"}}};
    for (const origin_case& c : cases) {
        log.clear();
        // Without an origin the filters do not matter and all three are told. With one, the
        // listener without a filter and the listener whose filter is that origin remain, so mine
        // gives own and open.
        EXPECT_EQ(ev.dispatch_signal(str_shared("bell"), c.origin, c.relatives), c.told.size());
        EXPECT_EQ(log, c.told);
    }
    ev.remove_signal_listener(&own);
    ev.remove_signal_listener(&other);
    ev.remove_signal_listener(&open);
}

struct heard final : anim_event_listener {
    std::vector<std::string> events;
    void on_anim_event(const str_shared& e) override { events.push_back(e.c_str()); }
};

// The hub keeps animation listeners by entity: an event of a must not show up at b's listener, and
// a listener taken off must not hear later events.
TEST(level_script_events, animationEventsReachOnlyTheEntitysListeners) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    heard on_a, on_b;
    ev.add_anim_event_listener(ra, &on_a);
    ev.add_anim_event_listener(rb, &on_b);
    EXPECT_EQ(ev.report_anim_event(ra, str_shared("step")), 1u);
    ev.remove_anim_event_listener(ra, &on_a);
    // Reported after on_a has left, so a "jump" in its record would mean that the removal did not
    // work.
    ev.report_anim_event(ra, str_shared("jump"));
    EXPECT_EQ(on_a.events, std::vector<std::string>{"step"});
    EXPECT_TRUE(on_b.events.empty());
}

// Keeps the flag of each call, so both the number of calls and their values can be compared.
struct stopper final : script_stop_listener {
    std::vector<bool> calls;
    void on_script_stop(bool stopped) override { calls.push_back(stopped); }
};

// The slot belongs to whoever claims it first. A later claim is refused until the holder itself
// releases it.
TEST(level_script_events, oneScriptStopSlotPerOwner) {
    level_script_events ev;
    // The hub's address merely serves as a unique non-null owner; there is no vs_owner behind it,
    // so nothing may be read through the pointer.
    vs_owner* owner = reinterpret_cast<vs_owner*>(&ev); // only compared
    stopper first, second;
    // Nobody has claimed the slot, so nobody is told. This call is not kept for later either:
    // first hears only the false reported after its claim.
    EXPECT_FALSE(ev.script_stopped(owner, true));
    EXPECT_TRUE(ev.claim_script_stop(owner, &first));
    EXPECT_FALSE(ev.claim_script_stop(owner, &second));
    // Released by one who does not hold it, which must change nothing; the report below still
    // reaches first.
    ev.release_script_stop(owner, &second);
    EXPECT_TRUE(ev.script_stopped(owner, false));
    EXPECT_EQ(first.calls, std::vector<bool>{false});
    ev.release_script_stop(owner, &first);
    EXPECT_TRUE(ev.claim_script_stop(owner, &second));
}

// Writes down each cover event before it removes the other listener, so its own record is complete
// whatever the removal does to the list. When remove_other is set, events must be set too.
struct cover_heard final : cover_event_listener {
    level_script_events* events = nullptr;
    cover_heard* remove_other = nullptr;
    std::vector<uint16_t> covers;
    std::vector<bool> occupied;
    void on_cover_taken(const weak_ref&, uint16_t id, bool occ) override {
        covers.push_back(id);
        occupied.push_back(occ);
        if (remove_other) events->remove_cover_listener(remove_other);
    }
};

TEST(level_script_events, coverEventsReachEachListedListenerOnce) {
    level_script_events ev;
    ref_ptr<thing> npc(new thing);
    weak_ref r;
    r.set_object(npc.get());
    cover_heard first, second;
    first.events = &ev;
    first.remove_other = &second; // the second leaves while the first is told
    ev.add_cover_listener(&first);
    ev.add_cover_listener(&first);
    ev.add_cover_listener(&second);
    // The count is 2 although second hears nothing: here it includes a listener that was listed at
    // the start and left before its turn. The level-event and menu-event reports count only those
    // really told.
    EXPECT_EQ(ev.report_cover_taken(r, 7, true), 2u);
    EXPECT_EQ(first.covers, std::vector<uint16_t>{7});
    EXPECT_EQ(first.occupied, std::vector<bool>{true});
    EXPECT_TRUE(second.covers.empty());
    ev.remove_cover_listener(&first);
    // Both are off the list by now, second having been removed from inside the first report.
    EXPECT_EQ(ev.report_cover_taken(r, 8, false), 0u);
}

// The level-event lists: each event tells its own list once per listener; one that leaves while an
// earlier one is told hears nothing.
struct level_heard final : vs_level_event_listener {
    // Needed only together with remove_other, which is taken off the list of the very event being
    // told.
    level_script_events* events = nullptr;
    vs_level_event_listener* remove_other = nullptr;
    std::vector<level_event> heard;
    void on_level_event(level_event e) override {
        heard.push_back(e);
        if (remove_other) events->remove_level_event_listener(e, remove_other);
    }
};

// Each level event has its own list, and a report counts the listeners actually told. Listing one
// again answers true, as it is on the list, but adds no second entry.
TEST(level_script_events, levelEventsReachTheirOwnListOnce) {
    level_script_events ev;
    level_heard start, start_too, input;
    start.events = &ev;
    start.remove_other = &start_too;
    EXPECT_TRUE(ev.add_level_event_listener(level_event::start_game, &start));
    EXPECT_TRUE(ev.add_level_event_listener(level_event::start_game, &start));
    EXPECT_TRUE(ev.add_level_event_listener(level_event::start_game, &start_too));
    EXPECT_TRUE(ev.add_level_event_listener(level_event::any_input, &input));
    // Input is already on a valid list, so the refusal is due to the event number alone.
    EXPECT_FALSE(ev.add_level_event_listener(level_event(7), &input)) << "no such list";
    EXPECT_EQ(ev.level_event_listener_count(level_event::start_game), 2u);
    // Two were listed, but start takes start_too off while it is told, so just one call is made.
    EXPECT_EQ(ev.report_level_event(level_event::start_game), 1u) << "the second left before its turn";
    EXPECT_EQ(start.heard, std::vector<level_event>{level_event::start_game});
    EXPECT_TRUE(start_too.heard.empty());
    EXPECT_TRUE(input.heard.empty());
    // An event nobody listens for is no error; it simply reaches no one.
    EXPECT_EQ(ev.report_level_event(level_event::game_loaded), 0u);
    ev.remove_level_event_listener(level_event::any_input, &input);
    EXPECT_EQ(ev.report_level_event(level_event::any_input), 0u);
}

// The menu-event list: a numbered event reaches the listeners that accept its number, in listing
// order, with its player; one taken off by an earlier one hears nothing.
struct menu_heard final : vs_menu_event_listener {
    uint32_t id = 0;
    level_script_events* events = nullptr;
    vs_menu_event_listener* remove_other = nullptr;
    std::vector<std::string>* order = nullptr;
    const char* name = "";
    // Holds the cells the references point through, so a player can be compared by identity
    // without keeping it alive.
    std::vector<weak_link*> players;
    bool accepts_menu_event(uint32_t event_id) const override { return event_id == id; }
    void on_menu_event(uint32_t, const weak_ref& player) override {
        players.push_back(player.cell());
        order->push_back(name);
        if (remove_other) events->remove_menu_event_listener(remove_other);
    }
};

// Menu listeners are told from the oldest to the newest, the other way round from signals. That is
// why bought_b, listed before gone, can still take gone off before its turn.
TEST(level_script_events, menuEventsReachTheListenersOfTheirNumberInOrder) {
    level_script_events ev;
    std::vector<std::string> order;
    menu_heard bought_a, bought_b, sold, gone;
    for (auto [l, id, name] : {std::tuple{&bought_a, 47u, "a"}, std::tuple{&bought_b, 47u, "b"},
                               std::tuple{&sold, 48u, "sold"}, std::tuple{&gone, 47u, "gone"}}) {
        // Three of the four accept event 47 and one accepts 48, so the number alone keeps "sold"
        // silent in the reports below.
        l->id = id, l->name = name, l->order = &order, l->events = &ev;
        EXPECT_TRUE(ev.add_menu_event_listener(l));
    }
    EXPECT_TRUE(ev.add_menu_event_listener(&bought_a)) << "listed already: still once";
    bought_b.remove_other = &gone;
    ref_ptr<thing> player(new thing);
    weak_ref who;
    who.set_object(player.get());
    // Of the three that accept 47, a and b are told and gone is not, which makes 2.
    EXPECT_EQ(ev.report_menu_event(47, who), 2u) << "the third left before its turn";
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bought_a.players, std::vector<weak_link*>{who.cell()});
    EXPECT_EQ(ev.report_menu_event(68, who), 0u);
    ev.remove_menu_event_listener(&bought_a);
    // The other listener is off the list already, so the next report should have nothing to
    // remove.
    bought_b.remove_other = nullptr;
    order.clear();
    // A menu event without a player is still delivered; the listener gets an empty reference.
    EXPECT_EQ(ev.report_menu_event(47, weak_ref()), 1u);
    EXPECT_EQ(order, std::vector<std::string>{"b"});
}

// The entity event lists: by entity and kind, begins and ends with their initiator.
struct entity_heard final : entity_event_listener {
    std::vector<std::string> heard;
    // The initiator the test expects. It is read on each event, so it must be set before the first
    // report; another initiator is logged as "?".
    const weak_ref* who = nullptr;
    void entity_event_begin(const weak_ref& i) override {
        heard.push_back(i.cell() == who->cell() ? "begin" : "?");
    }
    void entity_event_end(const weak_ref& i) override {
        heard.push_back(i.cell() == who->cell() ? "end" : "?");
    }
};

// Listeners are kept by entity and kind together: a hit on a reaches neither a's death listener
// nor b's hit listener.
TEST(level_script_events, entityEventsReachTheListenersOfTheEntityAndKind) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing), shooter(new thing);
    weak_ref ra, rb, rs;
    ra.set_object(a.get());
    rb.set_object(b.get());
    rs.set_object(shooter.get());
    entity_heard hit_a, die_a, hit_b;
    hit_a.who = die_a.who = hit_b.who = &rs;
    ev.add_entity_event_listener(ra, entity_event_kind::hit, &hit_a);
    ev.add_entity_event_listener(ra, entity_event_kind::hit, &hit_a);
    ev.add_entity_event_listener(ra, entity_event_kind::die, &die_a);
    ev.add_entity_event_listener(rb, entity_event_kind::hit, &hit_b);
    // An empty reference is not an entity, so this adds nothing. Of the five calls, one repeats
    // another and this one is dropped, which leaves 3.
    ev.add_entity_event_listener(weak_ref(), entity_event_kind::hit, &hit_b);
    EXPECT_EQ(ev.entity_event_listener_count(), 3u) << "once each, none for no entity";
    // The last argument chooses the call: false tells the begin, true the end.
    EXPECT_EQ(ev.report_entity_event(ra, entity_event_kind::hit, rs, false), 1u);
    EXPECT_EQ(ev.report_entity_event(ra, entity_event_kind::die, rs, true), 1u);
    ev.remove_entity_event_listener(ra, entity_event_kind::hit, &hit_a);
    EXPECT_EQ(ev.report_entity_event(ra, entity_event_kind::hit, rs, false), 0u);
    EXPECT_EQ(hit_a.heard, std::vector<std::string>{"begin"});
    EXPECT_EQ(die_a.heard, std::vector<std::string>{"end"});
    EXPECT_TRUE(hit_b.heard.empty());
    // A hit's record reaches the hit list alone; a listener reading only the initiator hears a
    // real hit as a begin and no fly-by.
    hit_desc h;
    h.initiator = rs;
    EXPECT_EQ(ev.report_hit(rb, h, false), 1u);
    // The fly-by is counted as delivered, yet a listener that reads just the initiator is not
    // called for it. Hence two reports that return 1 and only one "begin" below.
    EXPECT_EQ(ev.report_hit(rb, h, true), 1u);
    EXPECT_EQ(ev.report_hit(ra, h, false), 0u) << "only a death listener is left on a";
    EXPECT_EQ(hit_b.heard, std::vector<std::string>{"begin"});
    EXPECT_EQ(die_a.heard, std::vector<std::string>{"end"});
    ev.remove_entity_event_listener(ra, entity_event_kind::die, &die_a);
    ev.remove_entity_event_listener(rb, entity_event_kind::hit, &hit_b);
}

// A perception reaches the entity's listeners of its kind with its strength; one that reads no
// strength hears a begin.
struct perception_heard final : entity_event_listener {
    // Strengths arrive through entity_perceived. As this type overrides it, no perception should
    // also come in as a begin, and begins stays 0.
    std::vector<float> values;
    uint32_t begins = 0;
    void entity_event_begin(const weak_ref&) override { ++begins; }
    void entity_event_end(const weak_ref&) override {}
    void entity_perceived(const weak_ref&, float value) override { values.push_back(value); }
};

TEST(level_script_events, perceptionsCarryTheirStrengthToTheEntitysListenersOfTheKind) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing), seen(new thing);
    weak_ref ra, rb, rs;
    ra.set_object(a.get());
    rb.set_object(b.get());
    rs.set_object(seen.get());
    perception_heard sight_a, hearing_a, sight_b;
    // Does not override entity_perceived, so a perception comes to it as a plain begin with the
    // perceived object as initiator.
    entity_heard plain;
    plain.who = &rs;
    ev.add_entity_event_listener(ra, entity_event_kind::vision, &sight_a);
    ev.add_entity_event_listener(ra, entity_event_kind::hearing, &hearing_a);
    ev.add_entity_event_listener(rb, entity_event_kind::vision, &sight_b);
    ev.add_entity_event_listener(rb, entity_event_kind::vision, &plain);
    EXPECT_TRUE(ev.has_entity_event_listener(ra, entity_event_kind::hearing));
    // The lists belong to the one who perceives. The object that is seen has no listeners of its
    // own.
    EXPECT_FALSE(ev.has_entity_event_listener(rs, entity_event_kind::vision));
    EXPECT_FALSE(ev.has_entity_event_listener(ra, entity_event_kind::npc_enemy));
    EXPECT_EQ(ev.report_perception(ra, entity_event_kind::vision, rs, 49.9f), 1u);
    EXPECT_EQ(ev.report_perception(ra, entity_event_kind::hearing, rs, 0.25f), 1u);
    // Both of b's vision listeners are told, one with the value 80 and one with a bare begin.
    EXPECT_EQ(ev.report_perception(rb, entity_event_kind::vision, rs, 80.0f), 2u);
    // The roles are swapped here: the seen object now perceives a, and nobody listens for that.
    EXPECT_EQ(ev.report_perception(rs, entity_event_kind::vision, ra, 80.0f), 0u);
    // An exact comparison works because the value is handed on unchanged and both sides come from
    // the same float literal.
    EXPECT_EQ(sight_a.values, std::vector<float>{49.9f});
    EXPECT_EQ(hearing_a.values, std::vector<float>{0.25f});
    EXPECT_EQ(sight_b.values, std::vector<float>{80.0f});
    EXPECT_EQ(sight_a.begins + hearing_a.begins + sight_b.begins, 0u) << "a perception is no bare begin";
    EXPECT_EQ(plain.heard, std::vector<std::string>{"begin"});
    ev.remove_entity_event_listener(ra, entity_event_kind::vision, &sight_a);
    ev.remove_entity_event_listener(ra, entity_event_kind::hearing, &hearing_a);
    ev.remove_entity_event_listener(rb, entity_event_kind::vision, &sight_b);
    ev.remove_entity_event_listener(rb, entity_event_kind::vision, &plain);
    // With the last listener gone, the entity must no longer count as having listeners of this
    // kind.
    EXPECT_FALSE(ev.has_entity_event_listener(rb, entity_event_kind::vision));
}

struct health_heard final : health_report {
    std::vector<float> levels;
    // Null means that the listener stays. If it is set, the listener removes itself on its first
    // report, from the entity in leave_from, which has to be the one it was listed under.
    level_script_events* events = nullptr;
    weak_ref leave_from;
    void on_health(const weak_ref&, float level) override {
        levels.push_back(level);
        if (events) events->remove_health_listener(leave_from, this);
    }
};

// A health report reaches the entity's own listeners once each, none joins for no entity, and one
// leaving from its own call does not make the next one miss the report.
TEST(level_script_events, healthReachesTheEntitysListenersOnceEach) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    health_heard leaving, staying, other;
    leaving.events = &ev;
    leaving.leave_from = ra;
    // Listed before staying, so that its removal from inside the call happens while staying is
    // still waiting for its turn.
    EXPECT_TRUE(ev.add_health_listener(ra, &leaving));
    EXPECT_TRUE(ev.add_health_listener(ra, &staying));
    EXPECT_TRUE(ev.add_health_listener(ra, &staying)) << "listed already";
    EXPECT_TRUE(ev.add_health_listener(rb, &other));
    EXPECT_FALSE(ev.add_health_listener(weak_ref(), &other));
    // Both are told, even though the first one shortens the list in the middle of the report. The
    // next report finds only staying and returns 1.
    EXPECT_EQ(ev.report_health(ra, 0.4f), 2u);
    EXPECT_EQ(ev.report_health(ra, 0.2f), 1u) << "the leaving listener left";
    EXPECT_EQ(leaving.levels, std::vector<float>{0.4f});
    EXPECT_EQ(staying.levels, (std::vector<float>{0.4f, 0.2f}));
    EXPECT_TRUE(other.levels.empty());
    ev.remove_health_listener(ra, &staying);
    ev.remove_health_listener(rb, &other);
    EXPECT_EQ(ev.report_health(ra, 0.1f), 0u);
    EXPECT_EQ(ev.report_health(rb, 0.1f), 0u);
}

// Writes b for a begin and e for an end, so one string shows the order of the calls as well as
// their number. It leaves at an end and not at a begin, so it hears one full visit of the pointer.
struct interest_heard final : vs_interest_listener {
    std::string heard;
    level_script_events* events = nullptr;
    weak_ref leave_from;
    void interest_begin() override { heard += 'b'; }
    void interest_end() override {
        heard += 'e';
        if (events) events->remove_interest_listener(leave_from, this);
    }
};

// The pointer's coming to and leaving an entity reach that entity's interest listeners, once each;
// one leaving from its own call does not make the next one miss it; none joins for no entity.
TEST(level_script_events, theInterestOfThePointerReachesTheEntitysListenersOnceEach) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    interest_heard leaving, staying, other;
    leaving.events = &ev;
    leaving.leave_from = ra;
    EXPECT_TRUE(ev.add_interest_listener(ra, &leaving));
    EXPECT_TRUE(ev.add_interest_listener(ra, &staying));
    EXPECT_TRUE(ev.add_interest_listener(ra, &staying)) << "listed already";
    EXPECT_TRUE(ev.add_interest_listener(rb, &other));
    EXPECT_FALSE(ev.add_interest_listener(weak_ref(), &other));
    EXPECT_EQ(ev.report_interest(ra, true), 2u);
    // Still 2: the listener that leaves during this call is counted, and the one behind it is not
    // skipped.
    EXPECT_EQ(ev.report_interest(ra, false), 2u);
    EXPECT_EQ(ev.report_interest(ra, true), 1u) << "the leaving listener left at its end";
    EXPECT_EQ(leaving.heard, "be");
    // One letter more than the leaving listener has, for the begin reported after that one left.
    EXPECT_EQ(staying.heard, "beb");
    EXPECT_EQ(other.heard, "");
    ev.remove_interest_listener(ra, &staying);
    EXPECT_EQ(ev.report_interest(ra, false), 0u);
    EXPECT_EQ(ev.report_interest(rb, true), 1u);
    // Nothing reported for a has reached it, so its record holds the single begin that was meant
    // for b.
    EXPECT_EQ(other.heard, "b");
}

struct shots_heard final : vs_fire_listener {
    // The only way for this listener to match a shot: the secondary mask is 0 and the dynamite,
    // launcher and shotgun answers are false.
    uint32_t primary = 0;
    int heard = 0;
    level_script_events* events = nullptr;
    weak_ref leave_from;
    uint32_t fire_primary_mask() override { return primary; }
    uint32_t fire_secondary_mask() override { return 0; }
    bool fire_dynamite() override { return false; }
    bool fire_launcher() override { return false; }
    bool fire_shotgun() override { return false; }
    void on_fire() override {
        ++heard;
        if (events) events->remove_fire_listener(leave_from, this);
    }
};

// A shot reaches only the shooter's listeners whose masks it matches, once each; one leaving from
// its own call does not make the next one miss the shot.
TEST(level_script_events, aShotReachesTheShootersMatchingListenersOnceEach) {
    level_script_events ev;
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    shots_heard leaving, rifle, revolver, other;
    // A shot matches when its kind bit is in the mask. With the bit 0x100, the mask 0x100 fits,
    // while the revolver's 0x1 shares no bit with it.
    leaving.primary = rifle.primary = other.primary = 0x100;
    revolver.primary = 0x1;
    leaving.events = &ev;
    leaving.leave_from = ra;
    EXPECT_TRUE(ev.add_fire_listener(ra, &leaving));
    EXPECT_TRUE(ev.add_fire_listener(ra, &rifle));
    EXPECT_TRUE(ev.add_fire_listener(ra, &rifle)) << "listed already";
    EXPECT_TRUE(ev.add_fire_listener(ra, &revolver));
    EXPECT_TRUE(ev.add_fire_listener(rb, &other));
    EXPECT_FALSE(ev.add_fire_listener(weak_ref(), &other));
    vs_shot rifle_shot;
    rifle_shot.kind_bit = 0x100;
    // Three listeners are listed for a, but the revolver's mask does not match, so the count is 2.
    EXPECT_EQ(ev.report_shot(ra, rifle_shot), 2u);
    EXPECT_EQ(ev.report_shot(ra, rifle_shot), 1u) << "the leaving listener left";
    EXPECT_EQ(leaving.heard, 1);
    EXPECT_EQ(rifle.heard, 2);
    EXPECT_EQ(revolver.heard, 0) << "another weapon's mask";
    EXPECT_EQ(other.heard, 0) << "another shooter";
    ev.remove_fire_listener(ra, &rifle);
    ev.remove_fire_listener(ra, &revolver);
    EXPECT_EQ(ev.report_shot(ra, rifle_shot), 0u);
    // The same shot from b reaches b's listener, which shows that it was silent before because of
    // the shooter and not because of its mask.
    EXPECT_EQ(ev.report_shot(rb, rifle_shot), 1u);
}

// A use trigger's listener offered to an entity makes it a use target for the users it lets near,
// from its reach; the use's start and end and the view's coming and going reach it, and leaving
// (or the level's end) takes it out of the entity's watchers.
struct use_heard final : vs_use_listener {
    // The one user let near, compared by address. While it is null, no existing user is accepted.
    const uobject* allowed = nullptr;
    // A reach of 0 means that the listener has none of its own and the entity's distance applies.
    float reach = 3.5f;
    std::vector<std::string> heard;
    str_shared icon{"use_icon"};
    bool use_allowed_for(const weak_ref& u) override { return u.get<uobject>() == allowed; }
    void use_begin(const weak_ref&) override { heard.push_back("begin"); }
    void use_end(const weak_ref&) override { heard.push_back("end"); }
    void use_possible(const weak_ref&) override { heard.push_back("can"); }
    void use_impossible(const weak_ref&) override { heard.push_back("cant"); }
    float use_reach() const override { return reach; }
    const str_shared& use_icon() const override { return icon; }
    vec2f use_icon_offset() const override { return {0.5f, 0.25f}; }
    bool use_while_reloading() const override { return false; }
};

using use_entities = game_test::factory_fixture;

// The listener works through the entity itself: adding it to the hub also puts it among the
// entity's use_watchers, and the entity then asks it who may use it and from how far.
TEST_F(use_entities, aUseListenerMakesItsEntityUsableByWhomItAllows) {
    using ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
    ptr board(create_entity(make_clsid("O_ENTITY"))), user(create_entity(make_clsid("EFFECT"))),
        other(create_entity(make_clsid("EFFECT")));
    centity* c = uobject_cast<centity>(board.get());
    ASSERT_NE(c, nullptr);
    bool secondary = false;
    EXPECT_FALSE(c->accepts_use_by(user.get(), secondary)) << "usable without a listener";
    // Taken before a listener is there, as the value the entity has to fall back to later.
    const float own_reach = c->use_distance_for(user.get());
    use_heard l;
    l.allowed = user.get();
    {
        // The hub lives in an inner block so that it ends while the entity and the listener still
        // exist, and what its end leaves in the entity can be checked afterwards.
        level_script_events ev;
        EXPECT_TRUE(ev.add_use_listener(board->get_self_ref(), &l));
        // Unlike the other lists here, this one answers false when the listener is listed already.
        EXPECT_FALSE(ev.add_use_listener(board->get_self_ref(), &l)) << "listed twice";
        EXPECT_FALSE(ev.add_use_listener(weak_ref(), &l));
        EXPECT_EQ(ev.use_listener_count(), 1u);
        EXPECT_TRUE(c->accepts_use_by(user.get(), secondary));
        EXPECT_FALSE(secondary);
        // Starts as true so that the call can be seen to clear it; starting from false, an
        // untouched flag would pass as well.
        bool redirect = true;
        EXPECT_TRUE(c->can_be_used_by(user.get(), 1, redirect));
        EXPECT_FALSE(redirect);
        EXPECT_FALSE(c->accepts_use_by(other.get(), secondary)) << "a user the listener refuses";
        EXPECT_FLOAT_EQ(c->use_distance_for(user.get()), 3.5f);
        // A refused user does not get the listener's 3.5 but the entity's own distance.
        EXPECT_FLOAT_EQ(c->use_distance_for(other.get()), own_reach);
        l.reach = 0.0f;
        EXPECT_FLOAT_EQ(c->use_distance_for(user.get()), own_reach) << "no reach of its own: the entity's";
        // The entity is driven directly from here on, and each of the four calls must come through
        // to the listener once and in this order.
        c->tell_use_possible(user.get(), true);
        c->on_use_start(user.get());
        c->on_use_end(user.get());
        c->tell_use_possible(user.get(), false);
        EXPECT_EQ(l.heard, (std::vector<std::string>{"can", "begin", "end", "cant"}));
        ev.remove_use_listener(board->get_self_ref(), &l);
        EXPECT_EQ(ev.use_listener_count(), 0u);
        // Removing it from the hub must clear the entity's side too, or the entity would go on
        // calling a listener that has left.
        EXPECT_TRUE(c->use_watchers.empty());
        // Listed once more and deliberately not removed, so that the end of the hub itself has a
        // watcher to take out of the entity.
        EXPECT_TRUE(ev.add_use_listener(board->get_self_ref(), &l));
    }
    EXPECT_TRUE(c->use_watchers.empty()) << "the level's end left a watcher in the entity";
}

} // namespace
