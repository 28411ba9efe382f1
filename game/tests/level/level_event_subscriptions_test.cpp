// The level's named events: who hears a dispatch, and subscriptions changed while one runs.
#include "game/level/events/level_event_subscriptions.h"
#include "game/tests/test_entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A subscriber that appends its tag to a string shared by the listeners of a test, so the string
// shows who was called and in what order. With join or leave set, it also changes the
// subscriptions from inside its own call; events must then be set, since hear() uses it unchecked.
struct listener {
    std::string* heard;
    const char* tag;
    level_event_subscriptions* events = nullptr;
    listener* join = nullptr;  // subscribed to "door" when heard
    listener* leave = nullptr; // unsubscribed from "door" when heard
    void hear() {
        *heard += tag;
        if (join) events->subscribe(str_shared("door"), join->call(), nullptr);
        // Runs only after the subscription above, so a nested dispatch begins and ends while that
        // one is still waiting and the outer "door" dispatch is still going.
        if (join) events->dispatch_by_name(str_shared("bell"), nullptr, 0);
        if (leave) events->unsubscribe(str_shared("door"), leave->call());
    }
    // Each call builds a new delegate, yet unsubscribe finds the earlier record with it: delegates
    // of the same method and object match.
    delegate call() { return make_member_delegate<&listener::hear>(this); }
};

TEST(level_events, aDispatchReachesTheRecordsOfItsNameWhoseFilterAcceptsTheSender) {
    level_event_subscriptions events;
    test_entity sender, other, child;
    // Makes the sender the child's parent, which lets the record filtered on the child hear the
    // sender in mode 1.
    child.parent.set_object(&sender);
    std::string heard;
    listener any{&heard, "a"}, own{&heard, "s"}, foreign{&heard, "f"}, attached{&heard, "c"},
        bell{&heard, "b"};
    events.subscribe(str_shared("door"), any.call(), nullptr);
    events.subscribe(str_shared("door"), own.call(), &sender);
    events.subscribe(str_shared("bell"), bell.call(), nullptr);
    events.subscribe(str_shared("door"), foreign.call(), &other);
    events.subscribe(str_shared("door"), attached.call(), &child);
    for (uint32_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events.record(i - 1).name.entry(), events.record(i).name.entry()) << "sorted by name";
    // A null filter accepts the sender in both modes, and so does the sender itself. Mode 1 adds
    // "c", and "f" stays out throughout.
    const struct {
        uint32_t mode;
        bool by_crc;
        const char* want;
    } cases[] = {{0, false, "as"}, {1, false, "acs"}, {0, true, "as"}};
    for (const auto& c : cases) {
        heard.clear();
        if (c.by_crc)
            events.dispatch_by_crc(str_shared("door").crc(), &sender, c.mode);
        else
            events.dispatch_by_name(str_shared("door"), &sender, c.mode);
        // Sorted because the calling order among records of one name is not under test here; the
        // expected strings list their tags alphabetically.
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, c.want) << "mode " << c.mode;
    }
    heard.clear();
    events.dispatch_by_name(str_shared("knock"), &sender, 1);
    EXPECT_EQ(heard, "") << "no records of the name";
    EXPECT_TRUE(events.unsubscribe(str_shared("door"), foreign.call()));
    EXPECT_FALSE(events.unsubscribe(str_shared("door"), foreign.call()));
    EXPECT_FALSE(events.unsubscribe(str_shared("bell"), any.call())) << "another name's record";
    EXPECT_EQ(events.size(), 4u);
    child.parent.reset();
}

TEST(level_events, subscriptionsMadeDuringADispatchWaitForItsEndAndRemovalsTakeEffectAtOnce) {
    level_event_subscriptions events;
    std::string heard;
    listener late{&heard, "l"}, gone{&heard, "g"}, bell{&heard, "b"};
    listener first{&heard, "f", &events, &late, &gone};
    events.subscribe(str_shared("bell"), bell.call(), nullptr);
    events.subscribe(str_shared("door"), gone.call(), nullptr);
    events.subscribe(str_shared("door"), first.call(), nullptr); // lower bound: runs before gone
    events.dispatch_by_name(str_shared("door"), nullptr, 0);
    EXPECT_EQ(heard, "fb") << "the removed record is skipped, the late one waits, a nested dispatch runs";
    EXPECT_EQ(events.pending_count(), 0u);
    EXPECT_EQ(events.size(), 3u) << "bell, first and late";
    heard.clear();
    // Otherwise first would subscribe late again and ring "bell", adding a "b". Its leave stays
    // set, but gone has no record left to remove.
    first.join = nullptr;
    events.dispatch_by_name(str_shared("door"), nullptr, 0);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, "fl");
}

} // namespace
