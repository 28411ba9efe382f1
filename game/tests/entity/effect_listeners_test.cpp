/*
 * Checks three services of an effect entity: passing motion events and bone changes on to
 * registered listeners, finding its labels, and working out after a placement change whether it is
 * offered to the player and highlighted. The first is read from a log that the listeners share,
 * the last from flag bits left in the entity. on_placement_changed finds the player through the
 * global level, so that test installs a level of its own and takes it away again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"

namespace {

// Do-nothing overrides let the entity be created directly; listeners, labels and the placement
// logic are those of uobject_effect.
struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Plays both listener roles and writes to a log owned by the test, so the order between two
// journals shows as well as the calls.
struct journal : motion_event_receiver, bone_attachment_listener {
    std::vector<std::string>* log;
    const char* name;
    journal(std::vector<std::string>* l, const char* n) : log(l), name(n) {}
    void on_motion_event(uint32_t event, uint32_t argument) override {
        log->push_back(std::string(name) + " event " + std::to_string(event) + "/" +
                       std::to_string(argument));
    }
    void on_attached_to_bone(const weak_ref& e) override {
        // A dead reference would log a trailing question mark and fail the comparison, so the
        // entity must still be alive when its listeners hear of it.
        log->push_back(std::string(name) + (e.is_alive() ? " attached" : " attached?"));
    }
    void on_detaching_from_bone(const weak_ref& e) override {
        log->push_back(std::string(name) + (e.is_alive() ? " detaching" : " detaching?"));
    }
};

TEST(effect_listeners, eventsAndBoneChangesReachEveryListenerInOrder) {
    std::vector<std::string> log;
    journal a(&log, "a"), b(&log, "b");
    effect e;
    effect holder;
    // a is registered for motion events only and b for both kinds, so the bone lines must come
    // from b alone.
    e.motion_listeners.push_back(&a);
    e.motion_listeners.push_back(&b);
    e.bone_listeners.push_back(&b);
    e.on_motion_event(4, 9);
    e.after_attach_bone(&holder, 1);
    e.before_detach_bone(&holder, 1);
    const std::vector<std::string> expected = {"a event 4/9", "b event 4/9", "b attached", "b detaching"};
    EXPECT_EQ(log, expected);
}

TEST(effect_listeners, labelsAreFoundByTheirSharedString) {
    effect e;
    EXPECT_FALSE(e.has_label(str_shared("door")));
    ASSERT_TRUE(e.add_label(str_shared("door")));
    ASSERT_TRUE(e.add_label(str_shared("north")));
    EXPECT_TRUE(e.has_label(str_shared("door")));
    EXPECT_TRUE(e.has_label(str_shared("north")));
    // Case counts: Door is another string than door.
    EXPECT_FALSE(e.has_label(str_shared("Door")));
}

// Answers the placement query as told and remembers who asked.
struct offering_effect : effect {
    bool answer = false, blocked = false;
    uobject* asked_by = nullptr;
    uint32_t asked_action = 0;
    int queries = 0;
    // The return value and *result are set independently, which lets the table try each pairing of
    // answer and blocked.
    bool shell_query(uobject* user, uint32_t action, bool* result, bool, int32_t) override {
        asked_by = user;
        asked_action = action;
        ++queries;
        *result = blocked;
        return answer;
    }
};

TEST(effect_listeners, placementAsksThePlayerAndHighlightsAnUnblockedOffer) {
    struct row {
        bool answer, blocked, attached;
        uint64_t other_bits; // render bits 45 and 46 as they were
        bool offered, highlight, shown;
    };
    const uint64_t b45 = uobject_effect::render_highlight_other, b46 = uobject_effect::render_highlight_veto;
    // Offered is answer or blocked. The highlight needs an answer, no block and no parent. Shown
    // follows the highlight or bit 45, unless bit 46 is set: the sixth row is highlighted yet
    // hidden, the seventh not highlighted yet shown.
    const row rows[] = {
        {false, false, false, 0, false, false, false},  {true, false, false, 0, true, true, true},
        {true, true, false, 0, true, false, false},     // blocked: offered, not highlighted
        {false, true, false, 0, true, false, false},    // refused but blocked still counts
        {true, false, true, 0, true, false, false},     // on a parent: never highlighted
        {true, false, false, b46, true, true, false},   // the veto hides it
        {false, false, false, b45, false, false, true}, // another source still shows it
    };
    igame_level level;
    effect player;
    level.player = player.get_self_ref();
    g_level = &level;
    for (const row& r : rows) {
        offering_effect e;
        effect holder;
        if (r.attached) e.parent.set_object(&holder);
        e.answer = r.answer;
        e.blocked = r.blocked;
        // Stale bits of an earlier placement must not survive.
        e.state_flags |= uobject_effect::offered_to_player;
        e.render_flags |= uobject_effect::render_highlight | uobject_effect::render_highlight_shown;
        // Both bits are cleared before the row's are put in, so nothing the entity started with
        // can affect the case.
        e.render_flags = (e.render_flags & ~(b45 | b46)) | r.other_bits;
        e.on_placement_changed();
        // The row's index goes into the messages to tell which case failed.
        const int i = int(&r - rows);
        EXPECT_EQ(e.asked_by, &player) << i;
        EXPECT_EQ(e.asked_action, 1u) << i;
        EXPECT_EQ((e.state_flags & uobject_effect::offered_to_player) != 0, r.offered) << i;
        EXPECT_EQ((e.render_flags & uobject_effect::render_highlight) != 0, r.highlight) << i;
        EXPECT_EQ((e.render_flags & uobject_effect::render_highlight_shown) != 0, r.shown) << i;
    }
    // The level is on the stack, so the global must not keep pointing at it.
    g_level = nullptr;

    // Without a level the stale bits go and nothing is asked.
    offering_effect e;
    e.answer = true;
    e.state_flags |= uobject_effect::offered_to_player;
    e.render_flags |= uobject_effect::render_highlight | uobject_effect::render_highlight_shown;
    e.on_placement_changed();
    EXPECT_EQ(e.queries, 0);
    EXPECT_EQ(e.state_flags & uobject_effect::offered_to_player, 0u);
    EXPECT_EQ(e.render_flags & (uobject_effect::render_highlight | uobject_effect::render_highlight_shown),
              0u);
}

} // namespace
