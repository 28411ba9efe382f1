#include "game/level/events/level_script_events.h"
#include "core/crc/crc32.h"
#include "vs/blocks/event_triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct thing : ref_object {};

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
    EXPECT_EQ(ev.dispatch_signal_crc(crc32("open", 4)), 1u);
    EXPECT_EQ(open_too.told, 3);
    EXPECT_EQ(ev.dispatch_signal_crc(crc32("opens", 5)), 0u);
}

struct heard final : anim_event_listener {
    std::vector<std::string> events;
    void on_anim_event(const str_shared& e) override { events.push_back(e.c_str()); }
};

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
    ev.report_anim_event(ra, str_shared("jump"));
    EXPECT_EQ(on_a.events, std::vector<std::string>{"step"});
    EXPECT_TRUE(on_b.events.empty());
}

struct stopper final : script_stop_listener {
    std::vector<bool> calls;
    void on_script_stop(bool stopped) override { calls.push_back(stopped); }
};

TEST(level_script_events, oneScriptStopSlotPerOwner) {
    level_script_events ev;
    vs_owner* owner = reinterpret_cast<vs_owner*>(&ev); // only compared
    stopper first, second;
    EXPECT_FALSE(ev.script_stopped(owner, true));
    EXPECT_TRUE(ev.claim_script_stop(owner, &first));
    EXPECT_FALSE(ev.claim_script_stop(owner, &second));
    ev.release_script_stop(owner, &second);
    EXPECT_TRUE(ev.script_stopped(owner, false));
    EXPECT_EQ(first.calls, std::vector<bool>{false});
    ev.release_script_stop(owner, &first);
    EXPECT_TRUE(ev.claim_script_stop(owner, &second));
}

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
    EXPECT_EQ(ev.report_cover_taken(r, 7, true), 2u);
    EXPECT_EQ(first.covers, std::vector<uint16_t>{7});
    EXPECT_EQ(first.occupied, std::vector<bool>{true});
    EXPECT_TRUE(second.covers.empty());
    ev.remove_cover_listener(&first);
    EXPECT_EQ(ev.report_cover_taken(r, 8, false), 0u);
}

} // namespace
