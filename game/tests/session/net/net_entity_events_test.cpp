// Destruction lists and chat lines as records: splitting big trees, merging pending lists, the
// chat text's bound and who is shown a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session/net/net_entity_events.h"
#include "game/session/net/net_events.h"

namespace {

// Byte 4 holds the count in its low seven bits and a flag in bit 7, and the ids follow from offset
// 5. A byte of 0x83 means three ids, read at offsets 5, 7 and 9.
std::vector<uint16_t> ids_of(const uint8_t* r) {
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < (r[4] & 0x7Fu); ++i)
        v.push_back(net_rec::read_u16(r + 5 + 2 * i));
    return v;
}

TEST(net_destroy_records, aTreeOfMoreThan127IdsGoesOutAsSeveralWholeRecords) {
    // 130 is three more than the 127 that a seven-bit count can hold, so the list splits into 127
    // and 3. The ids run from 300 to 429, and the second record starts with the one at index 127,
    // which is 427.
    std::vector<uint16_t> ids(130);
    for (uint16_t i = 0; i < 130; ++i)
        ids[i] = uint16_t(300 + i);
    u_vector32<uint8_t> out;
    ASSERT_TRUE(net_destroy_rec::write(out, 300, ids.data(), 130, true, 2));
    // Each record is five bytes plus two per id: 259 for the full one and 11 for the rest.
    ASSERT_EQ(out.size(), (5u + 254u) + (5u + 6u));
    const uint8_t* second = out.data() + 259;
    EXPECT_EQ(net_rec::record_length(out.data()), 259u);
    // A full count together with the flag makes 0xFF; the flag must not disturb the count.
    EXPECT_EQ(out[4], 127 | 0x80);
    EXPECT_EQ(net_rec::read_u16(second + 2), 300) << "every record names the root";
    EXPECT_EQ(ids_of(second), (std::vector<uint16_t>{427, 428, 429}));
    EXPECT_EQ(net_rec::generation(net_rec::read_u16(second)), 2);
    u_vector32<uint8_t> empty;
    ASSERT_TRUE(net_destroy_rec::write(empty, 5, nullptr, 0, false, 0));
    EXPECT_EQ(empty.size(), 5u) << "a tree without ids is one empty list";
}

// One pending list and one incoming list. The result is what the pending record must hold
// afterwards, whether or not the two were merged.
struct merge_case {
    const char* name;
    std::vector<uint16_t> pending, incoming;
    bool same_flag, spawn_before, merged;
    std::vector<uint16_t> result;
};

TEST(net_destroy_records, pendingListsOfOneGenerationAndFlagMergeSortedWithoutRepeats) {
    // 120 ids and the eight incoming ones make 128, one more than a single record can count, so
    // that merge has to be refused.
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
        // A spawn queued ahead of the list blocks the merge and also moves the list to index 1,
        // which is why its index is taken from the log's size below.
        if (c.spawn_before) log.push(net_event_log::spawn_tree, nullptr, 0);
        u_vector32<uint8_t> a, b;
        // The pending list is always written with the flag set and the incoming one with
        // same_flag, so a false there makes the two differ.
        ASSERT_TRUE(net_destroy_rec::write(a, 1, c.pending.data(), uint32_t(c.pending.size()), true, 0));
        ASSERT_TRUE(
            net_destroy_rec::write(b, 1, c.incoming.data(), uint32_t(c.incoming.size()), c.same_flag, 0));
        ASSERT_TRUE(log.push(6, a.data(), a.size(), 500));
        const uint32_t at = log.size() - 1;
        const uint16_t sequence = log[at].sequence;
        EXPECT_EQ(net_destroy_rec::merge(log, 0, b.data(), 0), c.merged) << c.name;
        // A refused merge leaves the pending ids as they were, while a merged list comes out
        // sorted, with the 7 found in both lists kept once.
        EXPECT_EQ(ids_of(log[at].record.data()), c.result) << c.name;
        EXPECT_EQ(log[at].record.size(), 5u + 2u * c.result.size()) << c.name;
        // Merging rewrites the record in place. The entry keeps its sequence and due time, so its
        // position in the log and the moment it runs do not change.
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
    // The only entry has sequence 0, and starting from 1 puts it in the past, so even an identical
    // list does not merge with it.
    EXPECT_FALSE(net_destroy_rec::merge(log, 1, a.data(), 0));
}

TEST(net_chat_records, theTextIsBoundedAndTheAudienceDecidesWhoReads) {
    // Exactly the largest record: four bytes in front and 255 of text, the most that the length
    // byte at offset 3 can tell. The 300 characters are cut to that.
    uint8_t r[259];
    const std::string long_text(300, 'x');
    EXPECT_EQ(net_chat_rec::write(r, 3, net_chat_rec::audience_all, long_text.c_str(), 1), 259u);
    EXPECT_EQ(r[3], 255);
    // The sender's number sits in the low five bits and the audience above it: 3 and 2 give 0x43.
    EXPECT_EQ(r[2], 3 | 2 << 5);
    EXPECT_EQ(net_rec::record_length(r), 259u);
    // Four bytes in front and four of text: no terminator is written, and the percent signs are
    // not taken as a format. The string below is therefore built with an explicit length.
    EXPECT_EQ(net_chat_rec::write(r, 1, 1, "%s%n", 0), 8u) << "the text as it stands";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 4), 4), "%s%n");
    // Audience 2 is shown across teams and 1 only when the teams are equal. The values 0 and 3 are
    // shown to nobody, even on the same team.
    struct {
        uint8_t audience, sender_team, local_team;
        bool shown;
    } const rows[] = {{2, 1, 2, true}, {1, 1, 1, true}, {1, 1, 2, false}, {3, 1, 1, false}, {0, 1, 1, false}};
    for (const auto& c : rows)
        EXPECT_EQ(net_chat_rec::shown(c.audience, c.sender_team, c.local_team), c.shown) << int(c.audience);
}

} // namespace

// ---- the other entity records, byte for byte as their writers lay them out ---------------------

#include "vs/u_vs_core/vs_block.h"

namespace {

std::vector<uint8_t> bytes(const uint8_t* p, uint32_t n) {
    return std::vector<uint8_t>(p, p + n);
}

TEST(net_entity_records, eachWriterLaysOutItsKindAtTheLengthTheFramingComputes) {
    const vs_block_ref block{0x0102, 0x0003, 0x0405};
    uint8_t signal[net_signal_rec::size];
    // The flag goes into bit 15 above the 15-bit value, so 0x7FFF becomes 0xFFFF. The first byte,
    // 0x60, is kind 0 with generation 3 from bit 5 on.
    net_signal_rec::write(signal, 0xA1B2C3D4u, 0x0506, 0x7FFF, true, 3);
    uint8_t action[net_action_rec::size];
    // 0x1A is cut to 0xA and stored above the 11, which gives the last byte, 0xAB.
    net_action_rec::write(action, 0x0102, 0x0304, 11, 0x1A, 1); // the argument keeps 4 bits
    uint8_t entity_call[net_call_rec::entity_size], plain[net_call_rec::plain_size],
        three[net_call_rec::bytes_size];
    // Of 0x07FF the low 10 bits are kept, 0x3FF, and the true flag adds 0x400, so the field reads
    // 0x07FF again, low byte first.
    net_call_rec::write_entity(entity_call, 0x0909, vs_block_ref{0x0102, 0x07FF, 0x0405}, true, 0);
    net_call_rec::write_plain(plain, block, 0);
    net_call_rec::write_bytes(three, block, 7, 8, 9, 0);
    struct row {
        const char* name;
        std::vector<uint8_t> got, want;
    } rows[] = {
        {"signal", bytes(signal, sizeof signal), {0x60, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0x06, 0x05, 0xFF, 0xFF}},
        {"action", bytes(action, sizeof action), {0x29, 0, 0x02, 0x01, 0x04, 0x03, 0xAB}},
        {"entity call: container index in 10 bits, the flag in bit 10",
         bytes(entity_call, sizeof entity_call),
         {0x0B, 0, 0x09, 0x09, 0x02, 0x01, 0xFF, 0x07, 0x05, 0x04}},
        {"call", bytes(plain, sizeof plain), {0x0C, 0, 0x02, 0x01, 0x03, 0x00, 0x05, 0x04}},
        {"call with three bytes",
         bytes(three, sizeof three),
         {0x0D, 0, 0x02, 0x01, 0x03, 0x00, 0x05, 0x04, 7, 8, 9}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.got, r.want) << r.name;
        // Ties each writer's size constant to the length that the framing works out from the
        // record's own bytes, which is what a decoder steps by.
        EXPECT_EQ(net_rec::record_length(r.got.data()), r.got.size()) << r.name;
    }
}

TEST(net_entity_records, aThrowCarriesItsSpeedAsAHalfFloatAndFiveFlags) {
    net_throw_rec::throw_t t;
    t.thrower = 10;
    t.thrown = 300;
    t.value = 0xFFFF;
    // 12.5 is exact as a half float (1.5625 times 8, so exponent 18 and fraction 0x240), which is
    // why it can be compared for equality after the round trip.
    t.speed = 12.5f;
    t.flags = 0xFF;
    t.position = {1, 2, 3};
    t.direction = {0, -1, 0.5f};
    uint8_t r[net_throw_rec::size];
    net_throw_rec::write(r, t, 2);
    // The flags byte ends at offset 11, which leaves 24 bytes for the six floats of position and
    // direction.
    EXPECT_EQ(net_rec::record_length(r), 35u);
    EXPECT_EQ(net_rec::read_u16(r + 8), 0x4A40) << "12.5 as a half";
    EXPECT_EQ(r[10], 31) << "five flags";
    const net_throw_rec::throw_t back = net_throw_rec::read(r);
    EXPECT_EQ(back.thrown, 300);
    EXPECT_EQ(back.speed, 12.5f);
    EXPECT_EQ(back.direction.y, -1.0f);
    EXPECT_EQ(back.position.z, 3.0f);
    t.speed = -1e6f;
    net_throw_rec::write(r, t, 2);
    EXPECT_EQ(net_rec::read_u16(r + 8), 0xFFFF) << "past the half range: 0x7FFF with the sign";
}

TEST(net_entity_records, aPartStatePacksTenFieldsCutToTheirWidths) {
    // Every value fits its width except the last: 9 is 1001 in binary, and its low three bits
    // leave 1.
    const uint32_t fields[10] = {5, 1000, 6, 7, 2, 31, 17, 3, 4, 9};
    uint8_t r[net_part_rec::size];
    net_part_rec::write(r, 7, 8, fields, 0);
    EXPECT_EQ(net_rec::record_length(r), 14u);
    // field 1 in bits 0-9 and field 6 in 10-14 of offset 6; 0, 2, 3, 4 at 8; 5, 7, 8, 9 at 10.
    EXPECT_EQ(net_rec::read_u16(r + 6), uint16_t(1000 | 17 << 10));
    EXPECT_EQ(net_rec::read_u16(r + 8), uint16_t(5 | 6 << 3 | 7 << 6 | 2 << 9));
    EXPECT_EQ(net_rec::read_u16(r + 10), uint16_t(31 | 3 << 5 | 4 << 8 | 1 << 11)) << "9 cut to 3 bits";
    uint32_t back[10];
    net_part_rec::read(r, back);
    // The fields are not stored in index order, yet the reader returns them by index, with 1 in
    // place of the 9 that was cut.
    const uint32_t want[10] = {5, 1000, 6, 7, 2, 31, 17, 3, 4, 1};
    EXPECT_EQ(std::vector<uint32_t>(back, back + 10), std::vector<uint32_t>(want, want + 10));
}

TEST(net_entity_records, aSpawnOfEightTriplesIsSixtyBytesAndABlobTakesAtMostThreeIds) {
    // The rows of 0xFFFF are counted and written like the others: eight triples of six bytes are
    // 48, after 12 bytes of fixed part.
    const uint16_t triples[8][3] = {{2, 301, 300}, {1, 300, 9}, {0xFFFF, 0xFFFF, 0xFFFF},
                                    {2, 303, 302}, {1, 302, 9}, {0xFFFF, 0xFFFF, 0xFFFF},
                                    {2, 305, 304}, {1, 304, 9}};
    net_spawn_rec::spawn_t s;
    s.source = 1;
    s.destination = 9;
    s.peer = 4;
    s.team = 2;
    s.peer_flag = true;
    s.drop_locators = true;
    u_vector32<uint8_t> out;
    ASSERT_TRUE(net_spawn_rec::write(out, true, s, triples, 8, 5));
    ASSERT_EQ(out.size(), 60u);
    EXPECT_EQ(net_rec::record_length(out.data()), 60u);
    EXPECT_EQ(net_rec::kind(net_rec::read_u16(out.data())), 6);
    // The triple count takes the low byte, the peer starts at bit 8 and the team at bit 13, with a
    // flag in bit 15: 0xC408 in all.
    EXPECT_EQ(net_rec::read_u16(out.data() + 8), uint16_t(8 | 4 << 8 | 2 << 13 | 0x8000));
    const vs_block_ref block{10, 0, 3};
    s.block = &block;
    // The same buffer is used again, and a size of 66 shows that the write replaces the 60 bytes
    // of the earlier record and does not append to them.
    ASSERT_TRUE(net_spawn_rec::write(out, false, s, triples, 8, 5));
    EXPECT_EQ(out.size(), 66u) << "the block reference adds six bytes";
    EXPECT_EQ(net_rec::record_length(out.data()), 66u);
    vs_block_ref read_block;
    uint32_t at = 0, count = 0;
    const net_spawn_rec::spawn_t back = net_spawn_rec::read(out.data(), &read_block, &at, &count);
    // The triples start after the 12 fixed bytes and the six of the block reference.
    EXPECT_EQ(at, 18u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(read_block.block, 3);
    EXPECT_EQ(back.peer, 4);
    EXPECT_TRUE(back.drop_locators);
    // Real storage for 256 triples, one more than the eight-bit count can express, so the refusal
    // comes from the count.
    std::vector<uint16_t> many(3 * 256, 1);
    EXPECT_FALSE(
        net_spawn_rec::write(out, false, s, reinterpret_cast<const uint16_t(*)[3]>(many.data()), 256, 0));

    uint8_t blob[16];
    const uint16_t ids[4] = {300, 301, 302, 303};
    EXPECT_EQ(net_blob_rec::write(blob, 0xCAFE, 9, 2, ids, 3, 0), 16u);
    EXPECT_EQ(net_rec::record_length(blob), 16u);
    // The low three bits hold the 2 and the next two the number of ids, so three is the highest
    // count. Each id adds two bytes to a part of ten, which makes 16.
    EXPECT_EQ(blob[8], 2 | 3 << 3);
    EXPECT_EQ(net_blob_rec::write(blob, 0xCAFE, 9, 2, ids, 4, 0), 0u) << "more ids than the field holds";
}

} // namespace
