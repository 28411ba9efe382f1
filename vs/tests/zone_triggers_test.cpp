/*
 * Drives trigger zones by hand and reads their reactions from the hit counters of a fan_block
 * wired to their output pins. A test calls entity_entered, accept or a check pin directly, so no
 * level or moving entity is needed. The player zone finds the player through the shared entity
 * hook, which one_player replaces for the length of a test. Further tests cover activation states,
 * pin order, saved state and cloning.
 */
#include "vs/blocks/zone_triggers.h"
#include "core/archive/archive_io.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct thing : ref_object {};

weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// The level's player, as the entity layer answers.
struct one_player final : vs_entities {
    // Not owned: the test keeps the object alive and may set this to null, which makes
    // level_player answer an empty link.
    thing* player = nullptr;
    // The initializer runs before the constructor's body, so it records the former hook before
    // this object takes its place.
    vs_entities* previous = vs_get_entities();
    one_player() { vs_set_entities(this); }
    ~one_player() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override { return player ? ref_of(player) : weak_ref(); }
};

// reacts has one entry per crossing, saying whether that crossing should fire the event pin.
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
    zone.reaction_count = GetParam().count;
    for (size_t i = 0; i < GetParam().reacts.size(); ++i) {
        // The difference from the previous count shows whether this one crossing fired, not only
        // how many did in total.
        const int before = sink.hits[0];
        // An empty link still counts as a crossing for the generic zone.
        zone.entity_entered({});
        EXPECT_EQ(sink.hits[0] - before, GetParam().reacts[i] ? 1 : 0) << "crossing " << i;
    }
    EXPECT_EQ(sink.hits[1], 0);
}

// A count of 2 allows two reactions and then none, -1 sets no limit, and 0 never reacts.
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
        // A zone starts in state_on. deactivate followed by defer_unlink brings it to state_off;
        // activating from there gives state_link_pending, which the generic check still refuses.
        if (state != trigger_abstract::state_on) {
            generic.deactivate();
            object.deactivate();
            generic.defer_unlink();
            object.defer_unlink();
            if (state == trigger_abstract::state_link_pending) {
                generic.activate();
                object.activate();
            }
        }
        ASSERT_EQ(generic.state(), state);
        EXPECT_EQ(generic.accept(ref_of(crate.get())), state == trigger_abstract::state_on);
        // The wanted entity comes from the block wired to object_pin, so the crate passes in every
        // state, while another object or an empty link never does.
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
    // The check pin must point at the clone; a pointer copied from the source would ask the
    // original zone instead.
    EXPECT_EQ(clone.check_input.target(), &clone);
    ASSERT_EQ(clone.target_player.size(), 1u);
    // Outgoing connections are copied, so the clone and the original fire into the same sink.
    EXPECT_EQ(clone.target_player.at(0), &sink.in[1]);
    // "check" asks the clone's own accept: the player is there, so "Enter" fires once more.
    static_cast<delegate&>(clone.check_input).invoke();
    EXPECT_EQ(sink.hits[0], 2);
    // Without a player the check finds nobody to accept, so the count stays at 2.
    level.player = nullptr;
    static_cast<delegate&>(clone.check_input).invoke();
    EXPECT_EQ(sink.hits[0], 2);
}

TEST(zone_triggers, teamZonesStartOnEitherSideAndAnyTeam) {
    trigger_zone_any_player any;
    trigger_any_player_special special;
    EXPECT_EQ(any.friend_side, 6);
    EXPECT_EQ(any.team, 0);
    EXPECT_EQ(special.friend_side, 6);
    EXPECT_EQ(special.team, 0);
}

std::vector<std::string> names_of(vs_block& b, bool outputs) {
    std::vector<std::string> out;
    // The visitor has no captures because enumerate takes a plain function; the vector travels
    // through the user pointer.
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
    // The whole lists are compared, so a pin that is added, renamed or moved fails, and so does a
    // change of letter case.
    trigger_zone generic;
    trigger_zone_object object;
    trigger_zone_kill kill;
    trigger_player_special special;
    trigger_any_player_special any_special;
    EXPECT_EQ(names_of(generic, true), (list{"Enter", "Leave", "target"}));
    EXPECT_EQ(names_of(generic, false), (list{"activate", "deactivate"}));
    EXPECT_EQ(names_of(object, true), (list{"Enter", "Leave", "target", "object"}));
    EXPECT_EQ(names_of(object, false), (list{"activate", "deactivate", "check"}));
    EXPECT_EQ(names_of(kill, true),
              (list{"target", "target zone", "kill out-in", "kill in-in", "kill in-out", "kill out-out"}));
    EXPECT_EQ(names_of(special, true),
              (list{"Enter", "Leave", "NPC Enter", "NPC Leave", "Target Player", "Target NPC"}));
    EXPECT_EQ(names_of(special, false), (list{"activate", "deactivate", "check", "check NPC"}));
    EXPECT_EQ(names_of(any_special, true), (list{"Enter", "Leave"}));
    EXPECT_EQ(names_of(any_special, false), (list{"activate", "deactivate"}));
}

TEST(zone_triggers, theCountSurvivesASavedGameAndTheCloneCopiesIt) {
    trigger_zone zone;
    zone.reaction_count = 3;
    // One crossing uses up one of the three reactions, so the saved number is the 2 that remain,
    // not the 3 set at first.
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
    // The clone is made from the loaded zone, so the remaining count has to pass through both the
    // archive and the copy.
    std::unique_ptr<vs_block> copy(f.clone(&back));
    EXPECT_EQ(static_cast<trigger_zone*>(copy.get())->reaction_count, 2);
}

} // namespace
