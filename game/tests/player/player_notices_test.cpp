// What the player tells the script triggers that watch it: each list's operation and arguments,
// the walks that survive a listener leaving, the has-target search, the spent money's record, the
// weapon-taking tests and the devices' event lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/tests/game_test_support.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Writes every call down as text; it may take itself (or another) out of a list when first told.
struct noting_listener final : player_notice_listener {
    // Each override turns its call into one line of text, so a test can compare operation,
    // arguments, order and count in a single vector comparison. The prefix "op" carries the
    // operation number, so operation 2 reads "op2".
    void notice(uint8_t op) override { note("op" + std::to_string(op)); }
    void notice_values(uint8_t op, uint32_t a, uint32_t b) override {
        note("op" + std::to_string(op) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void notice_amounts(uint8_t op, float a, float b) override {
        // Amounts are scaled by 100 and cut to whole numbers, which keeps float formatting out of
        // the expected strings: 0.25 and 1.5 become "25 150".
        note("op" + std::to_string(op) + " " + std::to_string(int(a * 100)) + " " +
             std::to_string(int(b * 100)));
    }
    void notice_entity(const weak_ref& e) override { note(e.is_alive() ? "entity" : "no entity"); }
    bool keeps() override { return keep; }
    uint32_t target_id() override { return id; }
    weak_ref target_link() override { return link; }
    void notice_spend(const int32_t (&r)[4], uint32_t kind) override {
        note(std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
             std::to_string(r[3]) + " kind " + std::to_string(kind));
    }
    // The quotes around the name make an empty one visible as ''. The name must not be null, since
    // it is appended to a std::string.
    void notice_ammo_ready(bool ready, const char* name) override {
        note(std::string(ready ? "ready" : "not ready") + " '" + name + "'");
    }
    // Records the call first and only then takes the chosen entry out, so the call that triggers
    // the removal still counts. This runs inside the player's walk over the list, which is what
    // makes it a test of removal during a walk.
    void note(std::string s) {
        calls.push_back(std::move(s));
        if (leave_from) {
            cplayer* p = leave_from;
            // Cleared before the removal so that it happens once; later calls are only recorded.
            leave_from = nullptr;
            p->remove_notice_listener(leave_list, leave_whom ? leave_whom : this);
        }
    }
    std::vector<std::string> calls;
    // The answer to keeps(); false makes this listener hear the keep list even when the flag is
    // not set.
    bool keep = true;
    uint32_t id = 0xFFFFFFFFu;
    weak_ref link;
    cplayer* leave_from = nullptr;
    cplayer::notice_list leave_list = cplayer::notice_flames;
    // Whose entry to remove on the first call; null means this listener's own.
    player_notice_listener* leave_whom = nullptr;
};

// Keeps the two entry points apart by prefix, so a test sees which of them an event used as well
// as its value.
struct noting_event_listener final : player_listener {
    void first_notification(uint32_t v) override { calls.push_back("first " + std::to_string(v)); }
    void second_notification(uint32_t v) override { calls.push_back("second " + std::to_string(v)); }
    std::vector<std::string> calls;
};

// An item of a chosen kind and class, as the inventory lists it.
struct kind_item final : inventory_item {
    // The kind doubles as the forced slot, so the item's place follows from the constructor
    // argument alone and no class data is needed to find it.
    explicit kind_item(uint8_t k) {
        kind = k;
        forced_slot = k;
        force_slot = true;
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Reports the record of inventory_item, so code that looks at the type record sees the base
    // type and not this test class.
    const uobject_type& type_record() const override { return uobject_type_of<inventory_item>(); }
};
using item_ptr = std::unique_ptr<kind_item, game_test::entity_deleter>;

struct test_map final : player_map {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Gives each test a fresh player. The entity is owned by made, while p is a plain pointer into it
// and is valid only until TearDown resets made.
struct player_notices : game_test::factory_fixture {
    entity_ptr made;
    cplayer* p = nullptr;
    void SetUp() override {
        factory_fixture::SetUp();
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        // A fatal failure here makes gtest skip the test body, so the tests may use p without
        // checking it.
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        // The player is destroyed while the base fixture is still set up; the reverse order would
        // delete it after the factory's teardown.
        made.reset();
        factory_fixture::TearDown();
    }
};

using list = cplayer::notice_list;

// Each row names a list, the calls to fire and the text its listener should hear. Some rows fire
// more calls than they expect back: base used 0 and 5 give "op0" and "op5" while 6 gives nothing,
// and of the two ammunition calls only the one with false is heard.
TEST_F(player_notices, eachListTellsItsOwnOperationWithItsArgumentsAndOthersHearNothing) {
    const struct {
        list which;
        // A plain function pointer is enough because the lambdas capture nothing; the player comes
        // in as the argument.
        void (*fire)(cplayer&);
        std::vector<std::string> heard;
    } cases[] = {
        {cplayer::notice_flames, [](cplayer& c) { c.notify_flames(); }, {"op0"}},
        {cplayer::notice_busy, [](cplayer& c) { c.notify_busy(true), c.notify_busy(false); }, {"op2", "op3"}},
        {cplayer::notice_charger, [](cplayer& c) { c.notify_charger(0.25f, 1.5f); }, {"op0 25 150"}},
        {cplayer::notice_torch, [](cplayer& c) { c.notify_torch(3); }, {"op1 3 0"}},
        {cplayer::notice_die, [](cplayer& c) { c.notify_die(weak_ref(), 5); }, {"no entity"}},
        {cplayer::notice_ammo_absent, [](cplayer& c) { c.notify_ammo_absent(4, 9); }, {"op0 4 9"}},
        {cplayer::notice_money, [](cplayer& c) { c.notify_money(120); }, {"op0 120 0"}},
        {cplayer::notice_medkit, [](cplayer& c) { c.notify_medkit(); }, {"op1 1 0"}},
        {cplayer::notice_pneumo,
         [](cplayer& c) {
             // The pair of arguments picks the operation: (1, 0) gives op3, (1, 1) gives op1 and
             // (0, 1) gives op0. The separate empty notice gives op2.
             c.notify_pneumo_state(1, 0), c.notify_pneumo_state(1, 1), c.notify_pneumo_state(0, 1),
                 c.notify_pneumo_empty();
         },
         {"op3", "op1", "op0", "op2"}},
        {cplayer::notice_night_vision, [](cplayer& c) { c.notify_night_vision(); }, {"op0"}},
        {cplayer::notice_on_ai_map, [](cplayer& c) { c.notify_on_ai_map(); }, {"op2"}},
        {cplayer::notice_can_lean, [](cplayer& c) { c.notify_can_lean(2, 1); }, {"op0 2 1"}},
        {cplayer::notice_lean_amount, [](cplayer& c) { c.notify_lean_amount(1, 0.5f); }, {"op0 100 50"}},
        {cplayer::notice_base_used,
         [](cplayer& c) { c.notify_base_used(0), c.notify_base_used(5), c.notify_base_used(6); },
         {"op0", "op5"}},
        {cplayer::notice_filters_time, [](cplayer& c) { c.notify_filters_time(2.5f); }, {"op0 250 0"}},
        {cplayer::notice_gold_saved, [](cplayer& c) { c.notify_gold_saved(7); }, {"op0 7 0"}},
        {cplayer::notice_weapon_customize, [](cplayer& c) { c.notify_weapon_customize(11); }, {"op0 11 0"}},
        {cplayer::notice_ammo_ready,
         [](cplayer& c) { c.notify_ammo_ready(false), c.notify_ammo_ready(true); },
         {"not ready ''"}},
    };
    for (const auto& c : cases) {
        // The empty lists first: nothing to tell, nothing breaks.
        c.fire(*p);
        noting_listener mine, other;
        p->add_notice_listener(c.which, &mine);
        // The second listener sits on the flames list, or on busy when flames is the list under
        // test, so the two are never on the same one.
        const list elsewhere =
            c.which == cplayer::notice_flames ? cplayer::notice_busy : cplayer::notice_flames;
        p->add_notice_listener(elsewhere, &other);
        c.fire(*p);
        EXPECT_EQ(mine.calls, c.heard) << int(c.which);
        EXPECT_TRUE(other.calls.empty()) << int(c.which) << ": another list's listener was told";
        // The lists hold plain pointers to these locals, so both entries must go before the
        // iteration ends.
        p->remove_notice_listener(c.which, &mine);
        p->remove_notice_listener(elsewhere, &other);
    }
}

// With the flag false only the listener whose keeps() answers false is told; with it true, the one
// that answers true is told as well.
TEST_F(player_notices, theKeepListTellsOnTheFlagOrWhenTheListenerLetsGo) {
    noting_listener keeps, lets_go;
    lets_go.keep = false;
    p->add_notice_listener(cplayer::notice_keep, &keeps);
    p->add_notice_listener(cplayer::notice_keep, &lets_go);
    p->notify_keep_list(false);
    EXPECT_TRUE(keeps.calls.empty());
    EXPECT_EQ(lets_go.calls, std::vector<std::string>{"op0"});
    p->notify_keep_list(true);
    EXPECT_EQ(keeps.calls, std::vector<std::string>{"op0"});
}

TEST_F(player_notices, aListenerTwiceIsToldTwiceAndOneLeavingMidWalkSkipsNobodyElse) {
    const struct {
        bool leave_self;
        // The third count belongs to the variable d. The list is a, b, b, d in both cases, and a
        // acts while it is being told. If a removes itself, b is told twice and d once; if a
        // removes one entry of b, one b entry and d remain, giving 1, 1, 1.
        std::vector<int> told; // calls of a, b, c
        const char* what;
    } cases[] = {
        {true, {1, 2, 1}, "a leaves when told: b (twice) and c still hear it"},
        {false, {1, 1, 1}, "a takes one of b's two entries out: b's other one is still told"},
    };
    for (const auto& c : cases) {
        noting_listener a, b, d;
        p->add_notice_listener(cplayer::notice_flames, &a);
        p->add_notice_listener(cplayer::notice_flames, &b);
        p->add_notice_listener(cplayer::notice_flames, &b);
        p->add_notice_listener(cplayer::notice_flames, &d);
        a.leave_from = p;
        a.leave_list = cplayer::notice_flames;
        a.leave_whom = c.leave_self ? nullptr : &b;
        p->notify_flames();
        EXPECT_EQ(int(a.calls.size()), c.told[0]) << c.what;
        EXPECT_EQ(int(d.calls.size()), c.told[2]) << c.what;
        EXPECT_EQ(int(b.calls.size()), c.told[1]) << c.what;
        // Empties the list whichever entries are left, so the next case starts clean and no
        // pointer to this iteration's listeners stays behind.
        p->notice_lists[cplayer::notice_flames].free();
    }
    // Without anyone leaving, an entry given twice hears every event twice.
    noting_listener twice;
    p->add_notice_listener(cplayer::notice_money, &twice);
    p->add_notice_listener(cplayer::notice_money, &twice);
    p->notify_money(5);
    EXPECT_EQ(twice.calls.size(), 2u);
    p->remove_notice_listener(cplayer::notice_money, &twice);
    p->notify_money(5);
    // Two calls from the first notice plus one from the second, as the remaining entry still hears
    // it.
    EXPECT_EQ(twice.calls.size(), 3u) << "one removal takes one entry";
    p->notice_lists[cplayer::notice_money].free();
}

TEST_F(player_notices, theHasTargetSearchGivesTheFirstListenersLinkOfTheIdAndNoneForAnUnknownOne) {
    // A second player entity serves merely as something for the weak links to point at.
    entity_ptr crate(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(crate);
    noting_listener seven, seven_later, nine;
    seven.id = seven_later.id = 7;
    nine.id = 9;
    // Only the first of the two listeners with id 7 gets a link. A search that returned the later
    // match would give a dead reference and fail the check below.
    seven.link.set_object(crate.get());
    for (noting_listener* l : {&nine, &seven, &seven_later})
        p->add_notice_listener(cplayer::notice_has_target, l);
    EXPECT_EQ(p->find_target_listener(7).get<uobject>(), crate.get());
    EXPECT_FALSE(p->find_target_listener(9).is_alive()) << "a listener without a link";
    EXPECT_FALSE(p->find_target_listener(3).is_alive()) << "an id no listener has";
    weak_ref target;
    target.set_object(crate.get());
    // Telling the target goes to the listeners regardless of their id. The single recorded call
    // also shows that the searches before it notified nobody.
    p->notify_target(target);
    EXPECT_EQ(nine.calls, std::vector<std::string>{"entity"});
    EXPECT_EQ(seven_later.calls, std::vector<std::string>{"entity"});
    // The links are dropped while the entity they point at still exists.
    seven.link.reset();
    target.reset();
    p->notice_lists[cplayer::notice_has_target].free();
}

// Kind 1 is recorded in slot 0, kind 4 in slot 1 and kind 2 in slot 2; the tested kinds 0 and 3
// fall into slot 3. A change of -30 is thus "30 0 0 0" for kind 1, with the kind itself passed on
// unchanged.
TEST_F(player_notices, spentMoneyGoesIntoTheSlotOfItsKind) {
    // Spending is a negative change; its record holds the amount spent.
    const struct {
        uint32_t kind;
        const char* record;
    } cases[] = {
        {1, "30 0 0 0 kind 1"}, {2, "0 0 30 0 kind 2"}, {4, "0 30 0 0 kind 4"},
        {0, "0 0 0 30 kind 0"}, {3, "0 0 0 30 kind 3"},
    };
    noting_listener l;
    p->add_notice_listener(cplayer::notice_gold_spend, &l);
    for (const auto& c : cases) {
        l.calls.clear();
        p->notify_gold_spend(-30, c.kind);
        EXPECT_EQ(l.calls, std::vector<std::string>{c.record}) << c.kind;
    }
    p->notice_lists[cplayer::notice_gold_spend].free();
}

// Weapon taking: the weapon kinds tell operations 0 and 2 by the full and distinct slots, the
// throwable kinds operation 1 once all are carried, other kinds nothing.
TEST_F(player_notices, weaponTakingTellsTheOperationsWhoseTestsHold) {
    igame_level level;
    // The global points at a local here, so it has to be set back to null before the test returns.
    g_level = &level;
    level.set_player(made.get());
    auto* inv = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    // Owns the items; the inventory lists only plain pointers to them, so an item must leave the
    // inventory before its entry here is destroyed.
    std::vector<item_ptr> items;
    uobject_params classes[3];
    // Puts an item straight into the inventory's list without take_item, so it has to set the
    // parent and holder links itself.
    const auto carry = [&](uint8_t kind, const uobject_params* params) {
        items.push_back(item_ptr(game_new<kind_item>(16, kind)));
        items.back()->params = params;
        items.back()->parent.set_object(made.get());
        inv->items.push_back(items.back().get());
        items.back()->holder = inv;
        // Marks the slot table as out of date, since the list was changed behind the inventory's
        // back; otherwise slot lookups could use the table from before this item.
        inv->slot_table_valid = 0;
    };
    classes[0].class_id = make_clsid("WEAPON_AK_74");
    classes[1].class_id = make_clsid("WEAPON_DUPLET");
    classes[2].class_id = make_clsid("WEAPON_REVOLVER");
    noting_listener l;
    p->add_notice_listener(cplayer::notice_weapon_taking, &l);
    // Returns just the calls caused by this one kind, as the record is cleared first.
    const auto heard = [&](uint8_t kind) {
        l.calls.clear();
        p->notify_item_kind(kind);
        return l.calls;
    };
    using calls = std::vector<std::string>;
    EXPECT_EQ(heard(primary_slot_1), calls{}) << "no test holds";
    // The three weapon slots are filled with one revolver and two items of the same class, so the
    // test for full slots holds and the one for distinct classes does not.
    carry(secondary_slot, &classes[2]);
    carry(primary_slot_1, &classes[0]);
    carry(primary_slot_2, &classes[0]);
    EXPECT_EQ(heard(primary_slot_2), (calls{"op0 1 0"})) << "full, two of one class";
    // The last carried item is the one in primary_slot_2. Giving it another class makes all three
    // distinct, which adds op2 to op0.
    items.back()->params = &classes[1];
    EXPECT_EQ(heard(secondary_slot), (calls{"op0 1 0", "op2 1 0"})) << "full and distinct";
    EXPECT_EQ(heard(knife_slot), calls{}) << "a throwable kind asks the throwables only";
    // All six throwable kinds are needed before op1 is told. Their class parameters stay null, so
    // this test rests on the kinds alone.
    for (uint8_t kind :
         {knife_slot, grenade_slot, grenade_sticky, grenade_flame_slot, claymore_slot, c4_slot})
        carry(kind, nullptr);
    EXPECT_EQ(heard(c4_slot), (calls{"op1 1 0"}));
    EXPECT_EQ(heard(gasmask_slot), calls{}) << "other kinds tell nothing";
    // Goggles that come to the player tell the night-vision list; restored ones and other kinds
    // do not.
    noting_listener goggles;
    p->add_notice_listener(cplayer::notice_night_vision, &goggles);
    const struct {
        uint8_t kind;
        bool restore;
        size_t heard;
    } taken[] = {{nightvision_slot, true, 0}, {gasmask_slot, false, 0}, {nightvision_slot, false, 1}};
    for (const auto& t : taken) {
        items.push_back(item_ptr(game_new<kind_item>(16, t.kind)));
        items.back()->parent.set_object(made.get());
        goggles.calls.clear();
        // These items go through take_item, unlike those from carry, because the night-vision
        // notice comes from taking. Its third argument is the restore flag that keeps the notice
        // quiet.
        ASSERT_EQ(inv->take_item(items.back().get(), true, t.restore), 1u);
        EXPECT_EQ(goggles.calls.size(), t.heard) << int(t.kind) << " restore " << t.restore;
        // Out again, so the next one finds its slot free.
        inv->release_item(items.back().get(), true);
        // The parent link is cleared before pop_back destroys the item.
        items.back()->parent.reset();
        items.pop_back();
    }
    p->notice_lists[cplayer::notice_night_vision].free();
    // The player and its inventory outlive this vector, so the remaining items are released before
    // their owners delete them.
    for (item_ptr& i : items) {
        inv->release_item(i.get(), true);
        i->parent.reset();
    }
    p->notice_lists[cplayer::notice_weapon_taking].free();
    level.set_player(nullptr);
    g_level = nullptr;
}

TEST_F(player_notices, theDeviceEventsReachTheirListsAndTheMapKeepsItsFlagWithoutListeners) {
    // map_event returns the resulting flag, which is also kept in map_shown: nonzero is shown, 0
    // is not.
    EXPECT_TRUE(p->map_event(1)) << "no listener: the flag still follows";
    EXPECT_TRUE(p->map_shown);
    EXPECT_FALSE(p->map_event(0));
    noting_event_listener mask, light, map, weapon;
    p->event_lists[cplayer::event_gas_mask].push_back(&mask);
    p->event_lists[cplayer::event_light].push_back(&light);
    p->event_lists[cplayer::event_map].push_back(&map);
    p->event_lists[cplayer::event_map].push_back(&map);
    p->event_lists[cplayer::event_weapon].push_back(&weapon);
    p->gas_mask_event(1);
    // Only this call arrives as a first notification; the plain mask, light, map and weapon events
    // arrive as second ones.
    p->gas_mask_event_first(0);
    p->gas_mask_event(0);
    p->light_device_event(1);
    // The value 5 counts as shown, yet listeners receive 5 itself and not a flag of 1.
    EXPECT_TRUE(p->map_event(5));
    p->weapon_event(1);
    using calls = std::vector<std::string>;
    EXPECT_EQ(mask.calls, (calls{"second 1", "first 0", "second 0"}));
    EXPECT_EQ(light.calls, calls{"second 1"});
    EXPECT_EQ(map.calls, (calls{"second 5", "second 5"})) << "entered twice, told twice";
    EXPECT_EQ(weapon.calls, calls{"second 1"});
    // The map held in the hands is shown; put away, it is not.
    map.calls.clear();
    // The map listener was entered twice above; starting again with one entry makes each hand
    // movement give exactly one call.
    p->event_lists[cplayer::event_map].free();
    p->event_lists[cplayer::event_map].push_back(&map);
    std::unique_ptr<test_map, game_test::entity_deleter> paper(game_new<test_map>(16));
    // The parent link is how the map finds the player whose flag and listeners it changes.
    paper->parent.set_object(made.get());
    paper->hands_enter(0, true);
    EXPECT_TRUE(p->map_shown);
    paper->hands_leave();
    EXPECT_FALSE(p->map_shown);
    paper->hands_enter_now();
    paper->hands_leave_now();
    // The immediate variants tell the same events as the ordinary ones: 1 on entering the hands
    // and 0 on leaving them, twice over.
    EXPECT_EQ(map.calls, (calls{"second 1", "second 0", "second 1", "second 0"}));
    paper->parent.reset();
    for (auto& l : p->event_lists)
        l.free();
}

} // namespace

// A script holds the side offered where the player stands when it asks for that side or any (4),
// and lets it go once nothing is offered and it names the side last offered or any.
TEST_F(player_notices, aScriptHoldsTheOfferedLeanAndLetsItGoOnceTheOfferEnds) {
    // Entering with offer 2 succeeds for side 2 or 4 and holds 2, while side 1 is refused and
    // holds nothing. Leaving with no offer now and 2 before succeeds for 2 or 4 and clears the
    // hold. Asking to leave side 1, or leaving while side 1 is still offered, is refused and the
    // hold stays 2.
    const struct {
        uint8_t offered, before, held;
        bool enter;
        uint8_t lean;
        bool answer;
        uint8_t held_after;
    } cases[] = {
        {2, 0, 0, true, 4, true, 2},   {2, 0, 0, true, 2, true, 2},   {2, 0, 0, true, 1, false, 0},
        {0, 0, 0, true, 4, false, 0},  {0, 2, 2, false, 2, true, 0},  {0, 2, 2, false, 4, true, 0},
        {0, 2, 2, false, 1, false, 2}, {1, 2, 2, false, 4, false, 2},
    };
    for (const auto& c : cases) {
        // The three fields are set directly, so no row depends on what the row before it left.
        p->lean_target = c.offered, p->lean_offered_before = c.before, p->lean_allowed = c.held;
        EXPECT_EQ(c.enter ? p->vs_enter_lean(c.lean) : p->vs_leave_lean(c.lean), c.answer)
            << int(c.offered) << " " << int(c.lean);
        EXPECT_EQ(p->lean_allowed, c.held_after) << int(c.offered) << " " << int(c.lean);
        // 9 appears nowhere in the table, so matching values prove that vs_lean_offers wrote both
        // outputs. They also show that entering or leaving changed neither offer.
        uint8_t before = 9, now = 9;
        ASSERT_TRUE(p->vs_lean_offers(before, now));
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(now, c.offered);
    }
    // The script's lists reach the player's own: busy, ammunition and lean offers.
    noting_listener l;
    // One listener joins three lists through the script's own enumerators. The texts heard match
    // those of the player's busy, ammunition and lean lists, which shows that each enumerator
    // reaches the right list.
    ASSERT_TRUE(p->vs_join_notice(vs_player_notice::busy, &l));
    ASSERT_TRUE(p->vs_join_notice(vs_player_notice::ammo_absent, &l));
    ASSERT_TRUE(p->vs_join_notice(vs_player_notice::can_lean, &l));
    p->notify_busy(true);
    p->notify_ammo_absent(3, 4);
    p->notify_can_lean(0, 1);
    EXPECT_EQ(l.calls, (std::vector<std::string>{"op2", "op0 3 4", "op0 0 1"}));
    // Each join is undone with the same pair of list and listener, before the local listener goes
    // out of scope.
    p->vs_leave_notice(vs_player_notice::busy, &l);
    p->vs_leave_notice(vs_player_notice::ammo_absent, &l);
    p->vs_leave_notice(vs_player_notice::can_lean, &l);
}
