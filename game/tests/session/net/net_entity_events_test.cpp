// Destruction lists and chat lines as records: splitting big trees, merging pending lists, the
// chat text's bound and who is shown a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session/net/net_entity_events.h"
#include "game/session/net/net_events.h"

namespace {

std::vector<uint16_t> ids_of(const uint8_t* r) {
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < (r[4] & 0x7Fu); ++i)
        v.push_back(net_rec::read_u16(r + 5 + 2 * i));
    return v;
}

TEST(net_destroy_records, aTreeOfMoreThan127IdsGoesOutAsSeveralWholeRecords) {
    std::vector<uint16_t> ids(130);
    for (uint16_t i = 0; i < 130; ++i)
        ids[i] = uint16_t(300 + i);
    u_vector32<uint8_t> out;
    ASSERT_TRUE(net_destroy_rec::write(out, 300, ids.data(), 130, true, 2));
    ASSERT_EQ(out.size(), (5u + 254u) + (5u + 6u));
    const uint8_t* second = out.data() + 259;
    EXPECT_EQ(net_rec::record_length(out.data()), 259u);
    EXPECT_EQ(out[4], 127 | 0x80);
    EXPECT_EQ(net_rec::read_u16(second + 2), 300) << "every record names the root";
    EXPECT_EQ(ids_of(second), (std::vector<uint16_t>{427, 428, 429}));
    EXPECT_EQ(net_rec::generation(net_rec::read_u16(second)), 2);
    u_vector32<uint8_t> empty;
    ASSERT_TRUE(net_destroy_rec::write(empty, 5, nullptr, 0, false, 0));
    EXPECT_EQ(empty.size(), 5u) << "a tree without ids is one empty list";
}

struct merge_case {
    const char* name;
    std::vector<uint16_t> pending, incoming;
    bool same_flag, spawn_before, merged;
    std::vector<uint16_t> result;
};

TEST(net_destroy_records, pendingListsOfOneGenerationAndFlagMergeSortedWithoutRepeats) {
    std::vector<uint16_t> many(120);
    for (uint16_t i = 0; i < 120; ++i)
        many[i] = uint16_t(1000 + i);
    const merge_case cases[] = {
        {"merged", {9, 3, 7}, {7, 1, 12}, true, false, true, {1, 3, 7, 9, 12}},
        {"another flag", {9}, {1}, false, false, false, {9}},
        {"a spawn first", {9}, {1}, true, true, false, {9}},
        {"too many together", many, {1, 2, 3, 4, 5, 6, 7, 8}, true, false, false, many},
    };
    for (const merge_case& c : cases) {
        net_event_log log;
        if (c.spawn_before) log.push(net_event_log::spawn_tree, nullptr, 0);
        u_vector32<uint8_t> a, b;
        ASSERT_TRUE(net_destroy_rec::write(a, 1, c.pending.data(), uint32_t(c.pending.size()), true, 0));
        ASSERT_TRUE(
            net_destroy_rec::write(b, 1, c.incoming.data(), uint32_t(c.incoming.size()), c.same_flag, 0));
        ASSERT_TRUE(log.push(6, a.data(), a.size(), 500));
        const uint32_t at = log.size() - 1;
        const uint16_t sequence = log[at].sequence;
        EXPECT_EQ(net_destroy_rec::merge(log, 0, b.data(), 0), c.merged) << c.name;
        EXPECT_EQ(ids_of(log[at].record.data()), c.result) << c.name;
        EXPECT_EQ(log[at].record.size(), 5u + 2u * c.result.size()) << c.name;
        EXPECT_EQ(log[at].sequence, sequence) << c.name;
        EXPECT_EQ(log[at].due, 500u) << c.name;
        EXPECT_EQ(log[at].record[4] & 0x80, 0x80) << c.name;
    }
    // A list that already ran is no partner.
    net_event_log log;
    u_vector32<uint8_t> a;
    const uint16_t one = 4;
    ASSERT_TRUE(net_destroy_rec::write(a, 1, &one, 1, false, 0));
    ASSERT_TRUE(log.push(6, a.data(), a.size(), 0));
    EXPECT_FALSE(net_destroy_rec::merge(log, 1, a.data(), 0));
}

TEST(net_chat_records, theTextIsBoundedAndTheAudienceDecidesWhoReads) {
    uint8_t r[259];
    const std::string long_text(300, 'x');
    EXPECT_EQ(net_chat_rec::write(r, 3, net_chat_rec::audience_all, long_text.c_str(), 1), 259u);
    EXPECT_EQ(r[3], 255);
    EXPECT_EQ(r[2], 3 | 2 << 5);
    EXPECT_EQ(net_rec::record_length(r), 259u);
    EXPECT_EQ(net_chat_rec::write(r, 1, 1, "%s%n", 0), 8u) << "the text as it stands";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 4), 4), "%s%n");
    struct {
        uint8_t audience, sender_team, local_team;
        bool shown;
    } const rows[] = {{2, 1, 2, true}, {1, 1, 1, true}, {1, 1, 2, false}, {3, 1, 1, false}, {0, 1, 1, false}};
    for (const auto& c : rows)
        EXPECT_EQ(net_chat_rec::shown(c.audience, c.sender_team, c.local_team), c.shown) << int(c.audience);
}

} // namespace
