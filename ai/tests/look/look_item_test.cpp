// Look items and their lists: the weight over an item's life, the add rules for targets and points,
// expiry and flush with their end callbacks (which may touch the list), and the saved lists.
#include "ai/look/look_item.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

struct looked_at : ref_object {};

// The reference is weak, so neither it nor a list that holds it keeps the target alive; the expiry
// test depends on that.
weak_ref ref_of(looked_at& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

constexpr uint32_t now0 = 50000;

// The life starts at now0 whatever time the item is added, and the reached callback is empty. With
// a ramp of 0 the item counts as unramped, which decides whether a later item for the same target
// replaces it.
look_item item(float interest, uint32_t duration, float ramp_seconds, const delegate& on_end = delegate()) {
    return look_item::make(now0, delegate(), on_end, interest, duration, ramp_seconds, 1.0f, 0.0f, 0.0f, 1.0f,
                           1.0f);
}

} // namespace

TEST(look_item, theWeightRampsInAndFadesOut) {
    struct weight_case {
        const char* what;
        float interest;
        uint32_t duration;
        float ramp_seconds;
        uint32_t at; // ms into the life
        // A ramp of 1 s in a life of 4 s is a quarter. The gap to full weight is 0.2 after 1000 ms
        // and a fifth of that, 0.04, after 2000 ms. At 3500 ms the item is halfway through its
        // last quarter, where a smoothstep gives 0.5. Without a ramp there is no fade either: the
        // weight is still full at 3999 ms.
        float want;
    };
    const weight_case cases[] = {
        {"no life", 0.7f, 0, 0.0f, 0, 0.0f},
        {"no ramp", 0.7f, 4000, 0.0f, 1000, 0.7f},
        {"no ramp, interest above 1", 3.0f, 4000, 0.0f, 3999, 1.0f},
        {"a quarter ramp at a quarter", 1.0f, 4000, 1.0f, 1000, 0.8f},
        {"a quarter ramp at the middle", 1.0f, 4000, 1.0f, 2000, 0.96f},
        {"fading: the smoothstep at 7/8", 1.0f, 4000, 1.0f, 3500, 0.5f},
        {"at the end", 1.0f, 4000, 1.0f, 4000, 0.0f},
        {"past the end", 1.0f, 4000, 0.0f, 4001, 0.0f},
    };
    for (const weight_case& c : cases) {
        const look_item i = item(c.interest, c.duration, c.ramp_seconds);
        EXPECT_NEAR(i.weight(now0 + c.at), c.want, 1e-4f) << c.what;
    }
    EXPECT_EQ(item(1.0f, 200000000u, 0.0f).end_time, now0 + 100000000u) << "the life is capped";
}

TEST(look_item, targetItemsReplaceUnrampedOnesAndPointsMatchWithinAMillimetre) {
    looked_at a;
    look_item_list l;
    l.add_for_target(ref_of(a), item(0.3f, 0, 0.0f), now0);
    EXPECT_EQ(l.size(), 0u) << "an item that ends now is no item";
    l.add_for_target(ref_of(a), item(0.9f, 1000, 0.0f), now0);
    // The second item takes the place of the first, yet the 0.9 survives because both were added
    // in the same millisecond. Otherwise the weaker of two simultaneous requests could win by
    // coming last.
    l.add_for_target(ref_of(a), item(0.4f, 1000, 0.0f), now0);
    ASSERT_EQ(l.size(), 1u) << "the unramped item of the same target is replaced";
    look_item got;
    ASSERT_TRUE(l.item_at(0, got));
    EXPECT_FLOAT_EQ(got.interest, 0.9f) << "in the same millisecond the larger interest stays";
    EXPECT_TRUE(got.look_at_target);
    // One millisecond later the rule for simultaneous items no longer applies. This item has a
    // ramp, so the unramped one that follows must not replace it.
    l.add_for_target(ref_of(a), item(0.5f, 1000, 0.5f), now0 + 1);
    l.add_for_target(ref_of(a), item(0.6f, 1000, 0.0f), now0 + 1);
    EXPECT_EQ(l.size(), 2u) << "the unramped one replaced, the ramped one stays";

    look_item_list p;
    p.add_at_point({1.0f, 2.0f, 3.0f, 0.0f}, item(0.5f, 1000, 0.0f), now0);
    // Half a millimetre off in x and in z is about 0.7 mm in all, within the limit. The third
    // point is 2 mm from the first and so becomes an item of its own.
    p.add_at_point({1.0005f, 2.0f, 2.9995f, 0.0f}, item(0.5f, 1000, 0.0f), now0);
    EXPECT_EQ(p.size(), 1u) << "the same point";
    p.add_at_point({1.002f, 2.0f, 3.0f, 0.0f}, item(0.5f, 1000, 0.0f), now0);
    EXPECT_EQ(p.size(), 2u) << "another point";
}

namespace {

// An end callback that adds to the list it ends in.
struct re_adder {
    look_item_list* list = nullptr;
    uint32_t ends = 0;
    // Each call adds at the same point, so however often it runs the list gains a single item. It
    // changes the list from inside the callback, which works because the list makes these calls
    // after giving up its lock.
    void on_end() {
        ++ends;
        list->add_at_point({9.0f, 0.0f, 0.0f, 0.0f}, item(0.1f, 5000, 0.0f), now0 + 1);
    }
};

} // namespace

TEST(look_item, expiryAndFlushCallTheEndsOutsideTheLock) {
    re_adder r;
    look_item_list l;
    r.list = &l;
    const delegate end(&r, member_function<&re_adder::on_end>());
    // The points lie a metre apart, so none merge. The first five end after 100 ms and the sixth
    // lives for 10 s.
    for (uint32_t k = 0; k < 6; ++k)
        l.add_at_point({float(k), 0.0f, 0.0f, 0.0f}, item(0.5f, k < 5 ? 100 : 10000, 0.0f, end), now0);
    looked_at gone;
    {
        // The target must be on the heap so that its release destroys it while the list still
        // holds a weak reference. Its item would last 10 s, so a prune can drop it for no reason
        // but the lost target.
        looked_at* t = new looked_at;
        t->add_ref();
        l.add_for_target(ref_of(*t), item(0.5f, 10000, 0.0f), now0);
        t->release();
    }
    // Six items go but five ends are counted, because the item with the lost target was given no
    // end callback.
    EXPECT_EQ(l.prune(now0 + 200), 6u) << "five past their end, one whose target is gone";
    EXPECT_EQ(r.ends, 5u) << "more ends than the four kept without the heap";
    EXPECT_EQ(l.size(), 2u) << "the long one and what the callbacks added";
    // The flush removes both items, then the long one's callback adds a new one. The list is
    // therefore left with one item, and callers cannot count on it being empty after a flush.
    l.flush();
    EXPECT_EQ(r.ends, 6u) << "the flush called the long one's end, which added again";
    EXPECT_EQ(l.size(), 1u);
    l.clear();
    EXPECT_EQ(l.size(), 0u);
    EXPECT_EQ(r.ends, 6u) << "a clear calls nothing";
}

TEST(look_item, aSavedListReplacesTheItemsItLoadsInto) {
    look_item_list saved;
    for (uint32_t k = 0; k < 3; ++k)
        saved.add_at_point({float(k), 1.0f, 2.0f, 0.0f}, item(0.25f * float(k + 1), 4000, 1.0f), now0);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { saved.io(w, now0 + 1000); });
    // The five items put in first must disappear: a load replaces the list and does not add to it.
    // Writing and reading use the same clock value, so start and end times must come back exactly.
    look_item_list back;
    for (uint32_t k = 0; k < 5; ++k)
        back.add_at_point({50.0f + float(k), 0.0f, 0.0f, 0.0f}, item(1.0f, 100, 0.0f), now0);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.io(*r, now0 + 1000));
    ASSERT_EQ(back.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        look_item i;
        ASSERT_TRUE(back.item_at(k, i));
        EXPECT_FLOAT_EQ(i.pos.x, float(k));
        EXPECT_FLOAT_EQ(i.interest, 0.25f * float(k + 1));
        EXPECT_EQ(i.start_time, now0);
        EXPECT_EQ(i.end_time, now0 + 4000);
        EXPECT_TRUE(i.on_reached.empty());
        EXPECT_FLOAT_EQ(i.clamp_angle, 0.0f);
    }
}

TEST(look_item, aCountBeyondTheBytesOrTheListFailsTheLoad) {
    // The stream holds just a count and no items, so neither number is backed by bytes. The load
    // must fail with a log line and leave the list empty, before it trusts the count.
    for (uint32_t count : {70000u, 40u}) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(0, [&](archive_stream& w) {
            uint32_t c = count;
            w.write_u32(0, "items", c);
        });
        look_item_list l;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        // The recorder has to exist before the load, or the line would be logged with nobody
        // listening.
        test_support::log_recorder lines;
        EXPECT_FALSE(l.io(*r, now0)) << count;
        EXPECT_TRUE(lines.contains("look items in bytes for")) << count;
        EXPECT_EQ(l.size(), 0u);
    }
}
