// The sequence player's plans over the sequence graph and its channel slots, and their saved state.
#include "animation/data/sequence_set.h"
#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/entity/hud_sequence_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sequences A, B, C, D are 0, 1, 2, 3.
struct path_case {
    const char* what;
    std::vector<sequence_link> links;
    int32_t from, to;
    std::vector<std::pair<int32_t, float>> steps;
    int32_t answer;
};

TEST(sequence_plans, thePathOfFewestTransitionsIsPlannedStepByStep) {
    const path_case cases[] = {
        {"two edges", {{0, 1, 0.25f}, {1, 2, 0.5f}}, 0, 2, {{1, 0.25f}, {2, 0.5f}}, 1},
        {"the direct edge beats two", {{0, 1, 0.25f}, {1, 2, 0.5f}, {0, 2, 0.75f}}, 0, 2, {{2, 0.75f}}, 2},
        {"the direct edge listed first", {{0, 2, 0.75f}, {0, 1, 0.25f}, {1, 2, 0.5f}}, 0, 2, {{2, 0.75f}}, 2},
        {"a tie keeps the edge found first",
         {{0, 1, 0.1f}, {0, 3, 0.2f}, {1, 2, 0.3f}, {3, 2, 0.4f}},
         0,
         2,
         {{1, 0.1f}, {2, 0.3f}},
         1},
        {"no path", {{1, 2, 0.5f}}, 0, 2, {}, -1},
        {"edges leading away only", {{2, 0, 0.5f}}, 0, 2, {}, -1},
    };
    for (const path_case& c : cases) {
        u_vector<plan_step> out;
        const int32_t got = find_path(c.links.data(), uint32_t(c.links.size()), 4, c.from, c.to, &out);
        EXPECT_EQ(got, c.answer) << c.what;
        ASSERT_EQ(out.size(), c.steps.size()) << c.what;
        for (uint32_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].seq_idx, c.steps[i].first) << c.what << " step " << i;
            EXPECT_FLOAT_EQ(out[i].callback_offset, c.steps[i].second) << c.what << " step " << i;
        }
    }
    // Without edges or without an end the destination is answered and nothing planned.
    u_vector<plan_step> none;
    EXPECT_EQ(find_path(nullptr, 0, 4, 0, 2, &none), 2);
    const sequence_link one{0, 1, 0.5f};
    EXPECT_EQ(find_path(&one, 1, 4, -1, 1, &none), 1);
    EXPECT_EQ(none.size(), 0u);
    // Without out: the next sequence from the start.
    const sequence_link two[] = {{0, 1, 0.25f}, {1, 2, 0.5f}};
    EXPECT_EQ(find_path(two, 2, 4, 0, 2, nullptr), 1);
}

TEST(sequence_channels, slotsGetKeysInOrderAndAFreedSlotComesBackWithItsKey) {
    hud_sequence_player p(nullptr, nullptr);
    int blends[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t slot = p.alloc_channel();
        EXPECT_EQ(slot, i);
        EXPECT_EQ(p.channels[slot].key, i + 1);
        p.channels[slot].blend = &blends[i];
    }
    p.free_channel(1);
    const uint32_t again = p.alloc_channel();
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(p.channels[again].key, 2u);
    p.channels[again].blend = &blends[1];
    const uint32_t fourth = p.alloc_channel();
    EXPECT_EQ(fourth, 3u);
    EXPECT_EQ(p.channels[fourth].key, 4u);
}

TEST(sequence_channels, thePlanAndTheChannelsSurviveASaveAndALoad) {
    hud_sequence_player from(nullptr, nullptr);
    from.plan.push_back(plan_step{1, 0.25f});
    from.plan.push_back(plan_step{2, 0.5f});
    from.plan_index = 1;
    from.destination = 2;
    int blend = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t slot = from.alloc_channel();
        from.channels[slot].blend = &blend;
        from.channels[slot].mark = 10 + i;
        from.channels[slot].action = str_shared(i ? "aim" : "recoil");
    }
    from.free_channel(0);
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
        ASSERT_TRUE(from.io_channels(*w));
        w->finish();
    }
    hud_sequence_player to(nullptr, nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(to.io_channels(*r));
    ASSERT_EQ(to.plan.size(), 2u);
    EXPECT_EQ(to.plan[1].seq_idx, 2);
    EXPECT_FLOAT_EQ(to.plan[0].callback_offset, 0.25f);
    EXPECT_EQ(to.plan_index, 1);
    EXPECT_EQ(to.destination, 2);
    ASSERT_EQ(to.channels.size(), 2u);
    EXPECT_EQ(to.channels[1].key, 2u);
    EXPECT_EQ(to.channels[1].mark, 11u);
    EXPECT_EQ(to.channels[1].action, str_shared("aim"));
    EXPECT_EQ(to.free_hint, 0u);
    EXPECT_EQ(to.next_key, 3u);
    // A count past what a vector holds is refused.
    storage_ref big(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(big.get(), archive_stream::flag_keyed);
        uint32_t n = 70000;
        io(*w, "_plan", n);
        w->finish();
    }
    hud_sequence_player refused(nullptr, nullptr);
    ref_ptr<archive_stream> rb = archive_reader_create({}, big->bytes(), big->content_length());
    EXPECT_FALSE(refused.io_channels(*rb));
    EXPECT_EQ(refused.plan.size(), 0u);
}

} // namespace
