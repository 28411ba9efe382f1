#include "vs/blocks/triggers/zone_triggers.h"
#include "core/archive/archive_io.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct thing : ref_object {};

// Holds no ownership, so the ref_ptr in the test decides how long the reference resolves.
weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// The level's player, as the entity layer answers.
struct one_player final : vs_entities {
    // Not owned, so the test keeps the entity alive. Null means a level without a player, which
    // level_player() answers with an empty reference.
    thing* player = nullptr;
    // Taken before the constructor replaces it, so the destructor can put it back and one test's
    // player does not reach the next.
    vs_entities* previous = vs_get_entities();
    one_player() { vs_set_entities(this); }
    ~one_player() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override { return player ? ref_of(player) : weak_ref(); }
};

// count is the zone's reaction_count before the first entry, and reacts[i] tells whether entry i
// fires "Enter".
struct reaction_case {
    int32_t count;
    std::vector<bool> reacts;
};

class zone_reactions : public ::testing::TestWithParam<reaction_case> {};

TEST_P(zone_reactions, theCountLimitsHowOftenTheZoneReacts) {
    trigger_zone zone;
    vs_test::fan_block sink;
    zone.event.push(&sink.in[0]);
    zone.leave.push(&sink.in[1]);
    // A count of 2 lets entries 0 and 1 fire and is then used up, so 2 and 3 are silent. A count
    // of 0 is silent from the start, while -1 sets no limit.
    zone.reaction_count = GetParam().count;
    for (size_t i = 0; i < GetParam().reacts.size(); ++i) {
        const int before = sink.hits[0];
        // An empty reference will do, because the plain zone's check does not look at who enters.
        zone.entity_entered({});
        EXPECT_EQ(sink.hits[0] - before, GetParam().reacts[i] ? 1 : 0) << "crossing " << i;
    }
    EXPECT_EQ(sink.hits[1], 0);
}

INSTANTIATE_TEST_SUITE_P(counts, zone_reactions,
                         ::testing::Values(reaction_case{2, {true, true, false, false}},
                                           reaction_case{-1, {true, true, true, true}},
                                           reaction_case{0, {false, false, false}},
                                           reaction_case{1, {true, false}}));

TEST(zone_triggers, theGenericCheckNeedsTheTriggerOnAndTheObjectCheckDoesNot) {
    one_player level;
    ref_ptr<thing> crate{new thing}, other{new thing};
    vs_test::entity_ref_block names_crate;
    names_crate.entity = ref_of(crate.get());

    for (const uint8_t state :
         {trigger_abstract::state_on, trigger_abstract::state_off, trigger_abstract::state_link_pending}) {
        SCOPED_TRACE(int(state));
        trigger_zone generic;
        trigger_zone_object object;
        object.object_pin.push(&names_crate.in);
        // A new trigger is already on. The other two states are reached by going off and, for link
        // pending, switching on again.
        if (state != trigger_abstract::state_on) {
            generic.deactivate();
            object.deactivate();
            // Carries out in place the unlink that deactivate() left pending, since this test runs
            // no frame list.
            generic.defer_unlink();
            object.defer_unlink();
            if (state == trigger_abstract::state_link_pending) {
                // Left without its deferred link, so the trigger stays in the pending state the
                // loop asks for.
                generic.activate();
                object.activate();
            }
        }
        ASSERT_EQ(generic.state(), state);
        EXPECT_EQ(generic.accept(ref_of(crate.get())), state == trigger_abstract::state_on);
        // The object zone compares the entity with the one linked to "object", so its answer is
        // the same in all three states. A different entity and an empty reference are both turned
        // down.
        EXPECT_TRUE(object.accept(ref_of(crate.get())));
        EXPECT_FALSE(object.accept(ref_of(other.get())));
        EXPECT_FALSE(object.accept({}));
    }
}

TEST(zone_triggers, thePlayerZoneReactsToThePlayerAndItsCheckBelongsToTheClone) {
    one_player level;
    ref_ptr<thing> player{new thing}, npc{new thing};
    level.player = player.get();
    trigger_zone_player zone;
    vs_test::fan_block sink;
    zone.event.push(&sink.in[0]);
    zone.target_player.push(&sink.in[1]);
    zone.entity_entered(ref_of(npc.get()));
    EXPECT_EQ(sink.hits[0], 0);
    zone.entity_entered(ref_of(player.get()));
    EXPECT_EQ(sink.hits[0], 1);

    zone.set_class_id(int32_t(make_clsid("triggers/player")));
    block_factory_of<trigger_zone_player> f;
    std::unique_ptr<vs_block> copy(f.clone(&zone));
    auto& clone = *static_cast<trigger_zone_player*>(copy.get());
    // "check" must call the clone. A target copied from the source would run the check on the
    // source's state and pins.
    EXPECT_EQ(clone.check_input.target(), &clone);
    // Outgoing links, unlike the input's target, are copied as they are: the clone points at the
    // same sink.
    ASSERT_EQ(clone.target_player.size(), 1u);
    EXPECT_EQ(clone.target_player.at(0), &sink.in[1]);
    // "check" asks the clone's own accept: the player is there, so "Enter" fires once more.
    static_cast<delegate&>(clone.check_input).invoke();
    EXPECT_EQ(sink.hits[0], 2);
    // With no player in the level the check has nobody to accept, so the count stays at 2.
    level.player = nullptr;
    static_cast<delegate&>(clone.check_input).invoke();
    EXPECT_EQ(sink.hits[0], 2);
}

TEST(zone_triggers, teamZonesStartOnEitherSideAndAnyTeam) {
    trigger_zone_any_player any;
    trigger_any_player_special special;
    // Read straight after construction, before any properties could be loaded over the defaults.
    EXPECT_EQ(any.friend_side, 6);
    EXPECT_EQ(any.team, 0);
    EXPECT_EQ(special.friend_side, 6);
    EXPECT_EQ(special.team, 0);
}

// True asks for the outputs. Names come back in visiting order, so comparing lists checks the
// positions too.
std::vector<std::string> names_of(vs_block& b, bool outputs) {
    std::vector<std::string> out;
    auto take = [](void* u, void*, const char* n) {
        static_cast<std::vector<std::string>*>(u)->push_back(n);
    };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

TEST(zone_triggers, listsTheirPinsInTheStoredOrder) {
    using list = std::vector<std::string>;
    // Container links name a pin by its position, so a pin inserted or moved in these lists would
    // lead existing links to a different one.
    trigger_zone generic;
    trigger_zone_object object;
    trigger_zone_kill kill;
    trigger_player_special special;
    trigger_any_player_special any_special;
    EXPECT_EQ(names_of(generic, true), (list{"Enter", "Leave", "target"}));
    EXPECT_EQ(names_of(generic, false), (list{"activate", "deactivate"}));
    EXPECT_EQ(names_of(object, true), (list{"Enter", "Leave", "target", "object"}));
    EXPECT_EQ(names_of(object, false), (list{"activate", "deactivate", "check"}));
    // "kill out-out" is listed last although it is the base's event pin, which is how the kill
    // test below links it.
    EXPECT_EQ(names_of(kill, true),
              (list{"target", "target zone", "kill out-in", "kill in-in", "kill in-out", "kill out-out"}));
    EXPECT_EQ(names_of(special, true),
              (list{"Enter", "Leave", "NPC Enter", "NPC Leave", "Target Player", "Target NPC"}));
    EXPECT_EQ(names_of(special, false), (list{"activate", "deactivate", "check", "check NPC"}));
    EXPECT_EQ(names_of(any_special, true), (list{"Enter", "Leave"}));
    EXPECT_EQ(names_of(any_special, false), (list{"activate", "deactivate"}));
}

TEST(zone_triggers, theFlagZoneListsTwentyOutputsWithoutEnterOrLeave) {
    trigger_zone_ctf ctf;
    const std::vector<std::string> out = names_of(ctf, true);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out.front(), "Red Captured");
    // Index 17 ends the flag outputs; the two targets at 18 and 19 make up the 20.
    EXPECT_EQ(out[17], "Green Restored");
    EXPECT_EQ(out[18], "Target Zone");
    EXPECT_EQ(out[19], "Target HQ");
    for (const std::string& n : out)
        EXPECT_TRUE(n != "Enter" && n != "Leave") << n;
    EXPECT_EQ(names_of(ctf, false),
              (std::vector<std::string>{"activate", "deactivate", "Set Neutral", "Set Green", "Set Red"}));
    // The value before any property load; a stored id, such as the 77 used further down, replaces
    // it.
    EXPECT_EQ(ctf.prop_id, 0xFFFFFFFFu);
    // A round trip: the view of the block as a flag zone has to lead back to the same block.
    EXPECT_EQ(ctf.as_ctf_zone()->ctf_zone_block(), &ctf);
    trigger_zone_hq hq;
    const std::vector<std::string> hq_out = names_of(hq, true);
    // As in the flag zone, the target pin is listed after the outputs that fire, here at 15 behind
    // "Filter Empty" at 14.
    ASSERT_EQ(hq_out.size(), 16u);
    EXPECT_EQ(hq_out.front(), "Show Progress");
    EXPECT_EQ(hq_out[14], "Filter Empty");
    EXPECT_EQ(hq_out[15], "target_zone");
    EXPECT_EQ(names_of(hq, false),
              (std::vector<std::string>{"activate", "deactivate", "Captured", "Filter Dec"}));
}

TEST(zone_triggers, theHeadquartersStartWithEveryFilterLeftAndTheirStateSaved) {
    trigger_zone_hq hq;
    hq.filters = 3;
    // Neither this 2 nor the 5 set on the receiving block is there after the load: the property
    // loader starts the run-time bytes at 0.
    hq.zone_state = 2;
    hq.hq_type = 4;
    storage_ref props{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(props.get(), archive_stream::flag_keyed);
    hq.save_props(*w);
    w->finish();
    trigger_zone_hq back;
    back.zone_state = 5;
    back.np_first = 6;
    ref_ptr<archive_stream> r = archive_reader_create({}, props->bytes(), props->content_length());
    back.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(back.filters, 3);
    // The countdown starts at the loaded total, so three filters mean three left.
    EXPECT_EQ(back.filters_left, 3);
    EXPECT_EQ(back.zone_state, 0);
    EXPECT_EQ(back.np_first, 0);
    // Filters run out once: "Filter Empty" fires at the last.
    vs_test::fan_block sink;
    // The last entry of the pins array is "Filter Empty"; "target_zone" follows it in the listing
    // but is not the one meant here.
    back.pins[trigger_zone_hq::hq_pins - 1].push(&sink.in[0]);
    // Four calls for three filters: 3 to 2, 2 to 1, then 1 to 0, which fires. The fourth finds 0
    // and neither fires again nor goes below it.
    for (int i = 0; i < 4; ++i)
        back.filter_dec();
    EXPECT_EQ(sink.hits[0], 1);
    EXPECT_EQ(back.filters_left, 0);

    // The saved game keeps the headquarters bytes; a clone copies them.
    back.filters_left = 2;
    // The three fields get different values, 2, 7 and 4, so two of them read in the wrong order
    // would show.
    back.hq_type = 7;
    back.reaction_count = 4;
    storage_ref state{memory_writer::create()};
    w = archive_writer_create(state.get(), archive_stream::flag_keyed);
    back.save_state(*w);
    w->finish();
    trigger_zone_hq again;
    r = archive_reader_create({}, state->bytes(), state->content_length());
    again.load_state(*r);
    EXPECT_FALSE(r->failed());
    // load_state must read exactly as much as save_state wrote, or what follows in a saved game
    // would be read from the wrong place.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(again.filters_left, 2);
    EXPECT_EQ(again.hq_type, 7);
    EXPECT_EQ(again.reaction_count, 4);
    block_factory_of<trigger_zone_hq> f;
    std::unique_ptr<vs_block> copy(f.clone(&again));
    EXPECT_EQ(static_cast<trigger_zone_hq*>(copy.get())->filters_left, 2);
    EXPECT_EQ(static_cast<trigger_zone_hq*>(copy.get())->hq_type, 7);
}

TEST(zone_triggers, theFlagZoneLoaderClearsItsPlayerBytesAndTheStateKeepsThem) {
    trigger_zone_ctf ctf;
    ctf.prop_id = 77;
    storage_ref props{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(props.get(), archive_stream::flag_keyed);
    ctf.save_props(*w);
    w->finish();
    trigger_zone_ctf back;
    // Set before the load, so the zeros found afterwards come from the loader and not from the
    // constructor.
    back.np_first = 3;
    back.np_second = 4;
    back.flag = 1;
    ref_ptr<archive_stream> r = archive_reader_create({}, props->bytes(), props->content_length());
    back.load_props(*r, 20);
    EXPECT_EQ(back.prop_id, 77u);
    EXPECT_EQ(back.np_first, 0);
    EXPECT_EQ(back.np_second, 0);
    EXPECT_EQ(back.flag, 1) << "only the three bytes after the state start again";
    // From here the block is changed after its load. The saved state, unlike the properties, has
    // to bring back the flag, np_second and allow together.
    back.set_green();
    back.np_second = 9;
    back.allow = true;
    storage_ref state{memory_writer::create()};
    w = archive_writer_create(state.get(), archive_stream::flag_keyed);
    back.save_state(*w);
    w->finish();
    trigger_zone_ctf again;
    r = archive_reader_create({}, state->bytes(), state->content_length());
    again.load_state(*r);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(again.flag, trigger_zone_ctf::side_green);
    EXPECT_EQ(again.np_second, 9);
    EXPECT_TRUE(again.allow);
}

TEST(zone_triggers, theCountSurvivesASavedGameAndTheCloneCopiesIt) {
    trigger_zone zone;
    zone.reaction_count = 3;
    // One entry uses up one of the three reactions, so both the loaded zone and its clone must
    // show the 2 that were left and not the 3 it began with.
    zone.entity_entered({});
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    zone.save_state(*w);
    w->finish();
    trigger_zone back;
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    back.load_state(*r);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(back.reaction_count, 2);
    block_factory_of<trigger_zone> f;
    std::unique_ptr<vs_block> copy(f.clone(&back));
    EXPECT_EQ(static_cast<trigger_zone*>(copy.get())->reaction_count, 2);
}

// One zone holding a list of entities: the trigger joins it, and a replay tells of each member.
struct one_zone final : vs_trigger_sources {
    // The one entity that counts as a zone here. For any other, joining fails, contacts are 0 and
    // a replay tells of nobody.
    weak_ref zone;
    std::vector<weak_ref> members;
    std::vector<vs_zone_listener*> listeners;
    // Counts the calls before the zone is compared, so an unchanged number proves that no replay
    // was asked for at all.
    int replays = 0;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    one_zone() { vs_set_trigger_sources(this); }
    ~one_zone() { vs_set_trigger_sources(previous); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    bool add_zone_listener(const weak_ref& z, vs_zone_listener* l) override {
        if (!vs_same_entity(z, zone)) return false;
        // Does not look for duplicates, unlike the death list, so a size of 1 also means that the
        // trigger joined once.
        listeners.push_back(l);
        return true;
    }
    void remove_zone_listener(const weak_ref&, vs_zone_listener* l) override { std::erase(listeners, l); }
    void replay_zone_contents(const weak_ref& z, vs_zone_listener* l) override {
        ++replays;
        // Members are told straight to the listener, so the trigger's own check and count apply to
        // them as to an entity that walks in.
        if (vs_same_entity(z, zone))
            for (const weak_ref& m : members)
                l->entity_entered(m);
    }
    std::vector<vs_death_listener*> deaths;
    // Counts how often the entity is listed among the members; 0 means that it stands outside.
    uint32_t zone_member_contacts(const weak_ref& z, const weak_ref& e) override {
        if (!vs_same_entity(z, zone)) return 0;
        uint32_t n = 0;
        for (const weak_ref& m : members)
            n += vs_same_entity(m, e) ? 1u : 0u;
        return n;
    }
    bool add_death_listener(vs_death_listener* l) override {
        if (std::find(deaths.begin(), deaths.end(), l) == deaths.end()) deaths.push_back(l);
        return true;
    }
    void remove_death_listener(vs_death_listener* l) override { std::erase(deaths, l); }
    // One entity with a light of the given kind; every other has none.
    weak_ref lit;
    // At the default of -1 even the lit entity has no light.
    int32_t lit_kind = -1;
    int32_t light_kind(const weak_ref& e) override { return vs_same_entity(e, lit) ? lit_kind : -1; }
    void tell_death(const weak_ref& victim, const weak_ref& initiator) {
        // Told from a copy, so a trigger may leave the list from inside on_death.
        const std::vector<vs_death_listener*> told = deaths;
        for (vs_death_listener* l : told)
            l->on_death(victim, initiator, false, false);
    }
};

// The kill zone picks its pin by where the watched killer and the victim stand; another killer's
// kills and the kills after it is switched off fire nothing.
TEST(zone_triggers, theKillZoneTellsWhereTheWatchedKillerAndTheVictimStood) {
    one_player level;
    one_zone zones;
    ref_ptr<thing> player{new thing}, npc{new thing}, other{new thing}, zone{new thing};
    level.player = player.get();
    zones.zone = ref_of(zone.get());

    trigger_zone_kill kill;
    vs_test::entity_ref_block names_zone;
    names_zone.entity = ref_of(zone.get());
    kill.target_zone.push(&names_zone.in);
    // Four pins share two fans: pin 2 goes to sinks[1].in[0] and pin 3 to sinks[1].in[1]. hits()
    // undoes the same split.
    vs_test::fan_block sinks[2];
    pin_output* pins[4] = {&kill.kill_out_in, &kill.kill_in_in, &kill.kill_in_out, &kill.event};
    for (int i = 0; i < 4; ++i)
        pins[i]->push(&sinks[i / 2].in[i % 2]);
    auto hits = [&sinks](int pin) { return sinks[pin / 2].hits[pin % 2]; };
    kill.start();
    ASSERT_EQ(zones.deaths.size(), 1u);
    kill.start();
    EXPECT_EQ(zones.deaths.size(), 1u) << "joined once";

    struct kill_case {
        bool killer_inside, victim_inside;
        int pin;
    } const cases[] = {{false, true, 0}, {true, true, 1}, {true, false, 2}, {false, false, 3}};
    // Running totals, since the hits are not reset between cases. Comparing all four pins each
    // time also catches a second pin firing along with the right one.
    int expected[4] = {0, 0, 0, 0};
    for (const kill_case& c : cases) {
        // The member list alone decides who is inside. With the killer in and the victim out it
        // holds just the player, and pin 2, "kill in-out", fires.
        zones.members.clear();
        if (c.killer_inside) zones.members.push_back(ref_of(player.get()));
        if (c.victim_inside) zones.members.push_back(ref_of(npc.get()));
        zones.tell_death(ref_of(npc.get()), ref_of(player.get()));
        ++expected[c.pin];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(hits(i), expected[i]) << c.killer_inside << c.victim_inside << " pin " << i;
        // Another's kill, wherever it stood, is not the watched killer's.
        zones.tell_death(ref_of(npc.get()), ref_of(other.get()));
        // A death with no killer at all must not be counted for the watched one either.
        zones.tell_death(ref_of(npc.get()), weak_ref());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(hits(i), expected[i]);
    }

    // A killer named on "target" is watched instead of the player.
    vs_test::entity_ref_block names_other;
    names_other.entity = ref_of(other.get());
    kill.target.push(&names_other.in);
    // The new killer is inside and the victim outside, so its kill belongs on pin 2 as well.
    zones.members = {ref_of(other.get())};
    zones.tell_death(ref_of(npc.get()), ref_of(player.get()));
    EXPECT_EQ(hits(2), expected[2]);
    zones.tell_death(ref_of(npc.get()), ref_of(other.get()));
    EXPECT_EQ(hits(2), expected[2] + 1);

    kill.stop();
    EXPECT_TRUE(zones.deaths.empty());
    zones.tell_death(ref_of(npc.get()), ref_of(other.get()));
    EXPECT_EQ(hits(2), expected[2] + 1);
}

// The lamp trigger fires for a light of a masked kind broken by the watched killer: the player
// when no "Killer" is linked, else the linked one; deaths without a light and the kills after it
// is switched off fire nothing.
TEST(zone_triggers, theLampTriggerFiresForAMaskedLightBrokenByTheWatchedKiller) {
    one_player level;
    one_zone sources;
    ref_ptr<thing> player{new thing}, lamp{new thing}, other{new thing};
    level.player = player.get();
    sources.lit = ref_of(lamp.get());
    trigger_lamp_die die;
    vs_test::fan_block sink;
    die.event.push(&sink.in[0]);
    die.start();
    ASSERT_EQ(sources.deaths.size(), 1u);
    struct lamp_case {
        int32_t kind;
        // One bit for each kind: kind 0 needs the bit worth 1, kind 1 the bit worth 2, and 3 takes
        // both. Kind 1 with mask 1 shares no bit and stays silent, and kind -1 is silent even with
        // 3.
        uint8_t mask;
        bool by_player, fires;
    } const cases[] = {{0, 1, true, true}, {0, 2, true, false},  {1, 2, true, true},  {1, 1, true, false},
                       {1, 3, true, true}, {-1, 3, true, false}, {0, 3, false, false}};
    // The total expected so far, as the sink keeps counting from one case to the next.
    int fired = 0;
    for (const lamp_case& c : cases) {
        // The kind and the mask change while the trigger is listening, so it has to read both at
        // the moment of each death.
        sources.lit_kind = c.kind;
        die.type_mask = c.mask;
        sources.tell_death(ref_of(lamp.get()), c.by_player ? ref_of(player.get()) : ref_of(other.get()));
        fired += c.fires ? 1 : 0;
        EXPECT_EQ(sink.hits[0], fired) << c.kind << " mask " << int(c.mask) << " by player " << c.by_player;
    }
    // A linked killer is watched instead of the player; a first link whose entity is gone gives
    // way to the next.
    vs_test::entity_ref_block names_gone, names_other;
    {
        // The only owner of this entity; at the closing brace it dies, and names_gone is left with
        // a reference that no longer resolves.
        ref_ptr<thing> gone{new thing};
        names_gone.entity = ref_of(gone.get());
    }
    names_other.entity = ref_of(other.get());
    die.killer.push(&names_gone.in);
    die.killer.push(&names_other.in);
    sources.lit_kind = 0;
    die.type_mask = 3;
    sources.tell_death(ref_of(lamp.get()), ref_of(player.get()));
    EXPECT_EQ(sink.hits[0], fired);
    sources.tell_death(ref_of(lamp.get()), ref_of(other.get()));
    EXPECT_EQ(sink.hits[0], fired + 1);
    die.stop();
    EXPECT_TRUE(sources.deaths.empty());
    sources.tell_death(ref_of(lamp.get()), ref_of(other.get()));
    EXPECT_EQ(sink.hits[0], fired + 1);
}

TEST(zone_triggers, aSwitchedOnTriggerCountsWhoIsInsideAtItsLinkButALoadedOneDoesNot) {
    // Declared first, so the queue is still there when the trigger is destroyed.
    vs_test::call_lists lists;
    one_player level;
    one_zone zones;
    ref_ptr<thing> player{new thing}, zone{new thing}, crate{new thing};
    level.player = player.get();
    zones.zone = ref_of(zone.get());
    // The crate comes first, so the replay does offer it to the trigger and the player check has
    // to turn it down.
    zones.members = {ref_of(crate.get()), ref_of(player.get())};

    trigger_zone_player trigger;
    vs_test::fan_block sink;
    trigger.event.push(&sink.in[0]);
    trigger.zone_link.link = ref_of(zone.get());
    trigger.zone_link.valid = 1;
    // No limit, so a used-up count cannot be the reason for the missing hit at the end.
    trigger.reaction_count = -1;
    trigger.deactivate();
    trigger.defer_unlink();
    ASSERT_EQ(trigger.state(), trigger_abstract::state_off);

    // Activation links at the next frame, and the player standing inside enters then.
    trigger.activate();
    // activate() only queued the link, so the player standing inside has not been told of yet.
    EXPECT_EQ(sink.hits[0], 0);
    // Runs the queued link: the trigger joins the zone, the replay tells of the crate and then of
    // the player, and one of the two passes the check.
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(trigger.state(), trigger_abstract::state_on);
    EXPECT_EQ(zones.listeners.size(), 1u);
    EXPECT_EQ(sink.hits[0], 1) << "the player alone, not the crate";

    // The start a loaded script gets joins the zone again without a replay.
    trigger.stop();
    EXPECT_TRUE(zones.listeners.empty());
    // Kept after the first link has made its replay, so the comparison below is with that number
    // and not with 0.
    const int replays = zones.replays;
    // Called directly and not through a queued activation. The player, still inside, must not be
    // counted a second time, so the list gains the trigger again while the hits stay at 1.
    trigger.start();
    EXPECT_EQ(zones.listeners.size(), 1u);
    EXPECT_EQ(zones.replays, replays);
    EXPECT_EQ(sink.hits[0], 1);
}

} // namespace
