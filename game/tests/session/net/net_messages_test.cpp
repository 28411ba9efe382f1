// The session's message bytes: each payload through its writer and reader, the malformed payloads
// a peer could send, the circular order of sequence numbers and the client's batch pruning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/session/net/net_messages.h"

using namespace net_msg;

namespace {

// Gives a message's payload as a plain vector that can be compared with literal bytes. A writer
// that ran into trouble fails the test here but the bytes are still returned.
template <class Msg> std::vector<uint8_t> bytes_of(const Msg& m) {
    u_vector32<uint8_t> out;
    writer w(out);
    m.write(w);
    EXPECT_TRUE(w.ok());
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The reader works on b without owning it. A message that keeps pointers into its payload is
// usable only as long as the caller's vector lives, so such a caller must pass a named vector, not
// a temporary.
template <class Msg> bool read_back(const std::vector<uint8_t>& b, Msg& m) {
    reader r(b.data(), b.size());
    return m.read(r);
}

TEST(net_messages, shouldSendEachTypeWithItsFlagsAndChannel) {
    // Both tables are indexed by message type. If type_count grows, the entries without an
    // initialiser expect 0 until their values are written here.
    const uint32_t flags[type_count] = {0, 1, 1, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t channels[type_count] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1};
    for (uint8_t t = 0; t < type_count; ++t) {
        EXPECT_EQ(packet_flags(t), flags[t]) << type_name(t);
        EXPECT_EQ(channel(t), channels[t]) << type_name(t);
    }
    EXPECT_STREQ(type_name(14), "unknown");
}

TEST(net_messages, shouldReadBackWhatEveryWriterWrote) {
    slot_state_msg s;
    s.slot = 3;
    s.entity_id = -1;
    s.state = 5;
    s.team = 2;
    s.difficulty = 3;
    s.game_type = 1;
    const std::vector<uint8_t> sb = bytes_of(s);
    // The fifth byte is 5 + 16 + 96 = 117: state in the low three bits, team 2 at bit 3,
    // difficulty 3 at bit 5. Difficulty's fourth bit would fall into the next byte, which is why
    // game type starts at bit 1 there and 1 is written as 2.
    EXPECT_EQ(sb, (std::vector<uint8_t>{3, 0, 0xFF, 0xFF, 5 | 2 << 3 | (3 << 5 & 0xFF), 1 << 1, 0, 0}))
        << "state and team in bits 0-4, difficulty 5-8, game type 9-12";
    slot_state_msg s2;
    ASSERT_TRUE(read_back(sb, s2));
    EXPECT_EQ(s2.slot, 3);
    EXPECT_EQ(s2.entity_id, -1);
    EXPECT_EQ(s2.state, 5);
    EXPECT_EQ(s2.team, 2);
    EXPECT_EQ(s2.difficulty, 3);
    EXPECT_EQ(s2.game_type, 1);

    slot_name_msg n;
    n.name = "Vera";
    n.slot = 7;
    slot_name_msg n2;
    // The read name points into the payload: the bytes must outlive it.
    const std::vector<uint8_t> nb = bytes_of(n);
    ASSERT_TRUE(read_back(nb, n2));
    EXPECT_STREQ(n2.name, "Vera");
    EXPECT_EQ(n2.slot, 7u);

    peer_address_msg a;
    a.slot = 2;
    a.connect = true;
    const uint8_t ip[4] = {127, 0, 0, 1};
    // Copied as bytes, so the address keeps the order 127, 0, 0, 1 in memory on a machine of
    // either byte order.
    std::memcpy(&a.ipv4, ip, 4);
    a.port = 21000;
    peer_address_msg a2;
    ASSERT_TRUE(read_back(bytes_of(a), a2));
    EXPECT_TRUE(a2.connect);
    EXPECT_EQ(a2.ipv4, a.ipv4);
    EXPECT_EQ(a2.port, 21000);
    peer_address_msg drop;
    drop.slot = 4;
    ASSERT_EQ(bytes_of(drop).size(), 4u) << "the bare slot index drops the connection";
    // a2 still holds connect = true from the read before, so the reader has to clear it itself for
    // the short form to count as a drop.
    ASSERT_TRUE(read_back(bytes_of(drop), a2));
    EXPECT_FALSE(a2.connect);
    EXPECT_EQ(a2.slot, 4u);

    // The second value uses the top bit, which shows that all 32 bits survive the trip unsigned.
    const value_pair pairs[2] = {{1, 100}, {9, 0xDEADBEEF}};
    slot_values_msg v;
    v.slot = 5;
    v.pairs = pairs;
    v.count = 2;
    slot_values_msg v2;
    const std::vector<uint8_t> vb = bytes_of(v);
    ASSERT_TRUE(read_back(vb, v2));
    EXPECT_EQ(v2.slot, 5);
    ASSERT_EQ(v2.count, 2u);
    EXPECT_EQ(v2.pair(1).index, 9u);
    EXPECT_EQ(v2.pair(1).value, 0xDEADBEEFu);
    own_values_msg o;
    o.pairs = pairs;
    // The writer goes by count, not by the array: the second pair is left out of this payload.
    o.count = 1;
    own_values_msg o2;
    const std::vector<uint8_t> ob = bytes_of(o);
    ASSERT_TRUE(read_back(ob, o2));
    EXPECT_EQ(o2.pair(0).value, 100u);

    ready_msg rd;
    rd.slot = 17;
    rd.flag = 5;
    // 17 + 160 = 177 in a single byte, which leaves room for slots up to 31 and flags up to 7.
    EXPECT_EQ(bytes_of(rd), (std::vector<uint8_t>{17 | 5 << 5})) << "slot in bits 0-4, the team flag in 5-7";
    ready_msg rd2;
    ASSERT_TRUE(read_back(bytes_of(rd), rd2));
    EXPECT_EQ(rd2.slot, 17);
    EXPECT_EQ(rd2.flag, 5);

    team_request_msg t;
    t.slot = 2;
    t.team = 3;
    // The slot takes the low half of the first four bytes and the team the second four. Bytes 2
    // and 3 must be 0, and a case below has them otherwise.
    EXPECT_EQ(bytes_of(t), (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0}));
}

// The text in what serves twice, as the failure message and, with its punctuation replaced, as the
// test's name. It must therefore stay unique among the cases.
struct bad_payload {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> bytes;
};

class net_bad_payload : public ::testing::TestWithParam<bad_payload> {};

// Picks the reader by type and reads into a temporary, since only the verdict matters.
bool read_any(uint8_t type, const std::vector<uint8_t>& b) {
    reader r(b.data(), b.size());
    switch (type) {
    case slot_state:
        return slot_state_msg{}.read(r);
    case map:
        return map_msg{}.read(r);
    case peer_address:
        return peer_address_msg{}.read(r);
    case slot_values:
        return slot_values_msg{}.read(r);
    case slot_value:
    case team_value:
        return one_value_msg{}.read(r);
    case your_team:
        return your_team_msg{}.read(r);
    case slot_name:
        return slot_name_msg{}.read(r);
    case own_values:
        return own_values_msg{}.read(r);
    case ready:
        return ready_msg{}.read(r);
    case team_request:
        return team_request_msg{}.read(r);
    // This also answers false, so a bad payload of a type without a case above would pass without
    // being read. A new type needs its case here first.
    default:
        return false;
    }
}

TEST_P(net_bad_payload, isRefusedWhole) {
    EXPECT_FALSE(read_any(GetParam().type, GetParam().bytes)) << GetParam().what;
}

// Some rows need arithmetic. A pair takes 8 bytes, so a count of 3 needs 24 where 8 are given. The
// count 0x20000000 times 8 is 2^32, which is 0 in 32 bits, so a reader comparing a 32-bit product
// would accept it. In the slot state, 0x20 in the sixth byte is bit 13, just above game type's
// bits 9 to 12.
INSTANTIATE_TEST_SUITE_P(
    cases, net_bad_payload,
    ::testing::Values(
        bad_payload{"slot state cut", slot_state, {1, 0, 0xFF}},
        bad_payload{"slot state past the last state", slot_state, {1, 0, 0, 0, 7, 0, 0, 0}},
        bad_payload{"slot state with bits the format keeps 0", slot_state, {1, 0, 0, 0, 1, 0x20, 0, 0}},
        bad_payload{"map name without its zero", map, {'y', 'a', 'r', 'd'}},
        bad_payload{"map with bytes after the name", map, {'a', 0, 'b'}},
        bad_payload{"name without its zero", slot_name, {'a', 'b', 1, 0, 0, 0}},
        bad_payload{"name without its slot", slot_name, {'a', 0, 1}},
        bad_payload{"address cut after the slot", peer_address, {1, 0, 0, 0, 127, 0}},
        bad_payload{"address with a byte more", peer_address, {1, 0, 0, 0, 127, 0, 0, 1, 8, 82, 9}},
        bad_payload{"a count the bytes do not hold", slot_values, {1, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        bad_payload{"a count whose bytes would wrap", own_values, {0, 0, 0, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}},
        bad_payload{"pairs and a stray byte", own_values, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9}},
        bad_payload{"one value cut", slot_value, {1, 0, 2, 0, 3}},
        bad_payload{"a team past the last", your_team, {4}},
        bad_payload{"ready with a second byte", ready, {1, 1}},
        bad_payload{"a team request for team 4", team_request, {1, 0, 0, 0, 4, 0, 0, 0}},
        bad_payload{"a team request whose zero is not", team_request, {1, 0, 1, 0, 1, 0, 0, 0}},
        bad_payload{"empty", slot_value, {}}),
    [](const auto& i) {
        // Test names may hold only letters, digits and underscores. The cast matters because
        // isalnum is undefined for a negative char.
        std::string s = i.param.what;
        for (char& c : s)
            if (!isalnum(uint8_t(c))) c = '_';
        return s;
    });

TEST(net_messages, shouldCarryPositionsAsHalfFloatsAroundTheOrigin) {
    const vec3f origin{100.0f, 5.0f, -40.0f};
    position_record p;
    // The offsets from the origin are 2.5, -1 and -0.25, which a half float holds exactly, so the
    // values read back can be compared without a tolerance.
    p.position = {102.5f, 4.0f, -40.25f};
    p.entity_id = 10;
    p.flags = 0x00150000u | 23;
    u_vector32<uint8_t> out;
    writer w(out);
    update_head h;
    h.origin = origin;
    h.generation = 6;
    h.slot = 2;
    h.write(w);
    p.write(w, origin);
    ASSERT_EQ(out.size(), 13u + 12u) << "origin and slot byte, then 6 + 2 + 4";
    // The generation sits in the top three bits and the slot in the low five: 192 + 2 = 194.
    EXPECT_EQ(out[12], 6 << 5 | 2);
    reader r(out.data(), out.size());
    update_head h2;
    position_record p2;
    ASSERT_TRUE(h2.read(r));
    // Positions are stored relative to the head's origin, so the head has to be read first and its
    // origin handed on.
    ASSERT_TRUE(p2.read(r, h2.origin));
    EXPECT_TRUE(r.done());
    EXPECT_EQ(h2.generation, 6);
    EXPECT_EQ(h2.slot, 2);
    EXPECT_FLOAT_EQ(p2.position.x, 102.5f);
    EXPECT_FLOAT_EQ(p2.position.z, -40.25f);
    EXPECT_EQ(p2.entity_id, 10);
    EXPECT_EQ(p2.flags, p.flags);
}

// c is the number to be given out next, the point from which a and b are judged.
struct seq_case {
    uint16_t a, b, c;
    bool before;
};

// Numbers above c were given out before the wrap and are older than those below it. With next 9,
// 0xFFF0 therefore comes before 3 although it is larger; on the same side of c plain order
// decides, and c itself counts as newest.
TEST(net_sequences, shouldOrderNumbersCircularlyAroundTheNextOne) {
    const seq_case cases[] = {
        {5, 5, 9, false},                                 // equal
        {9, 3, 9, false},                                 // a is the next number
        {3, 9, 9, true},                                  // b is the next number
        {3, 7, 9, true},                                  // both below c
        {7, 3, 9, false},      {0xFFF0, 0xFFF8, 9, true}, // both above c
        {3, 0xFFF0, 9, false},                            // a < c < b: b is older, from before the wrap
        {0xFFF0, 3, 9, true},                             // across the wrap
        {0xFFFE, 0, 1, true},
    };
    for (const seq_case& s : cases)
        EXPECT_EQ(seq_before(s.a, s.b, s.c), s.before) << s.a << " before " << s.b << " with next " << s.c;
    EXPECT_EQ(next_sequence(0xFFFD), 0xFFFE);
    EXPECT_EQ(next_sequence(0xFFFE), 0) << "0xFFFF is never a number";
}

TEST(net_sequences, shouldFindTheFirstUndeliveredAcrossTheWrap) {
    // A log written across the wrap: ..., 0xFFFD, 0xFFFE, 0, 1; the next number is 2.
    const uint16_t log[] = {0xFFFC, 0xFFFD, 0xFFFE, 0, 1};
    // The third argument is the number the slot wants next and the last is the log's next number.
    // The result is an index: 0xFFFD is found at 1, and 5, the log's length, means there is
    // nothing left to send.
    EXPECT_EQ(first_undelivered(log, 5, 0xFFFD, 2), 1u);
    EXPECT_EQ(first_undelivered(log, 5, 0, 2), 3u) << "a slot that has had everything before the wrap";
    EXPECT_EQ(first_undelivered(log, 5, 2, 2), 5u) << "a slot that has had it all";
    EXPECT_EQ(first_undelivered(log, 5, 0xFFF0, 2), 0u) << "a slot far behind gets the whole log";
}

TEST(net_messages, shouldPruneAClientsBatchToWhatAClientSends) {
    const uint8_t types[] = {own_values, update, slot_state, ready,        own_values, events,
                             your_team,  ready,  slot_name,  team_request, map};
    bool keep[sizeof types];
    prune_client_batch(types, sizeof types, keep);
    // Of the two own_values and the two ready records only the later one stays, at 4 and 7. Slot
    // state, your_team and map are dropped, being records a client does not send.
    const bool want[] = {false, true, false, false, true, true, false, true, true, true, false};
    for (size_t i = 0; i < sizeof types; ++i)
        EXPECT_EQ(keep[i], want[i]) << "record " << i << " (" << type_name(types[i]) << ")";
}

} // namespace
