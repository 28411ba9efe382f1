#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "core/crc/crc32.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "vs/blocks/headquarter_listener.h"

namespace {

// Counts what the capture point tells; one of them leaves on its first capture.
struct hq_ears final : vs_hq_listener {
    headquarter* point = nullptr;
    bool leave_on_capture = false;
    int captured = 0, lost = 0;
    void hq_captured() override {
        ++captured;
        if (leave_on_capture) point->unsubscribe(this);
    }
    void hq_lost() override { ++lost; }
};

using headquarter_test = game_test::factory_fixture;

TEST_F(headquarter_test, runsItsFlagAtItsSpeedAndBoostsAndTellsEachEndOnce) {
    std::unique_ptr<uobject, game_test::entity_deleter> o(create_entity(make_clsid("headquarter")));
    ASSERT_NE(o, nullptr);
    headquarter* h = uobject_cast<headquarter>(o.get());
    ASSERT_NE(h, nullptr);
    headquarter_section s;
    s.flag_speed = 0.5f;
    s.default_boost = 0.1f;
    s.boosts.push_back(-1.0f);
    s.boosts.push_back(-1.0f);
    s.boosts.push_back(0.3f);
    h->own_params = &s;
    // The boost of a class: none for -1, its own entry, else the default (also past the table).
    struct boost_case {
        int32_t cls;
        float boost;
    } const boosts[] = {{-1, 0.0f}, {0, 0.1f}, {2, 0.3f}, {7, 0.1f}};
    for (const boost_case& c : boosts)
        EXPECT_FLOAT_EQ(s.boost_of(c.cls), c.boost) << c.cls;

    hq_ears a, b;
    a.point = b.point = h;
    b.leave_on_capture = true;
    h->subscribe(&a);
    h->subscribe(&a);
    h->subscribe(&b);
    ASSERT_EQ(h->hq_listeners.size(), 2u) << "listed once";
    // Class 2 captures at 0.5 + 0.3 a second: 0.8 after a second, up after another quarter.
    h->start_capture(2);
    h->advance(1000);
    EXPECT_NEAR(h->progress, 0.8f, 1e-5f);
    EXPECT_EQ(a.captured, 0);
    h->advance(250);
    EXPECT_FLOAT_EQ(h->progress, 1.0f);
    EXPECT_EQ(h->hq_state, headquarter::hq_captured);
    EXPECT_EQ(a.captured, 1);
    EXPECT_EQ(b.captured, 1);
    EXPECT_EQ(h->hq_listeners.size(), 1u) << "a subscriber may leave while told";
    h->advance(1000);
    EXPECT_EQ(a.captured, 1) << "told once";
    // Boosts stay within 0 .. 10; stop forgets them.
    h->remove_boost(2);
    h->remove_boost(2);
    h->remove_boost(2);
    EXPECT_FLOAT_EQ(h->cur_boost, 0.0f);
    for (int i = 0; i < 200; ++i)
        h->add_boost(2);
    EXPECT_FLOAT_EQ(h->cur_boost, 10.0f);
    h->stop();
    EXPECT_FLOAT_EQ(h->cur_boost, 0.0f);
    // Losing with no boost runs back at the flag's speed alone, and the start is a loss.
    h->start_losing(-1);
    h->advance(1999);
    EXPECT_EQ(a.lost, 0);
    h->advance(1);
    EXPECT_FLOAT_EQ(h->progress, 0.0f);
    EXPECT_EQ(a.lost, 1);
    EXPECT_EQ(h->hq_state, headquarter::hq_lost);
    // Captured by decision: just short of the end, and not a capture told.
    h->set_captured();
    EXPECT_FLOAT_EQ(h->progress, 0.998f);
    EXPECT_EQ(h->hq_state, headquarter::hq_captured);
    h->advance(1000);
    EXPECT_EQ(a.captured, 1);
    h->unsubscribe(&a);
    EXPECT_TRUE(h->hq_listeners.empty());
    h->own_params = nullptr;
}

} // namespace
