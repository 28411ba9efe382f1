// The event records' framing and the event log: lengths by kind, the decoder on bad runs, due
// times and ages, sequence numbers across their wrap, running by due time and generation, pruning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/session/net/net_events.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;

// A record of a kind with its fixed part filled from extra (offsets 2 on), zero-padded to its
// length.
bytes record(uint8_t kind, uint8_t generation, uint8_t age, bytes extra = {}) {
    bytes r(2, 0);
    net_rec::write_u16(r.data(), net_rec::header(kind, generation, age));
    r.insert(r.end(), extra.begin(), extra.end());
    if (r.size() < 12) r.resize(12, 0);
    r.resize(net_rec::record_length(r.data()));
    return r;
}

size_t count(const test_support::log_recorder& log, const std::string& part) {
    size_t n = 0;
    for (const std::string& l : log.lines())
        n += l.find(part) != std::string::npos;
    return n;
}

struct recording_handler final : net_event_handler {
    verdict answer = accept;
    std::vector<uint8_t> checked_from;
    std::vector<uint16_t> ran; // sequences, in the order run
    verdict check(net_event_log&, uint8_t*, uint32_t, uint32_t from_slot) override {
        checked_from.push_back(uint8_t(from_slot));
        return answer;
    }
    void execute(const net_event_entry& e) override { ran.push_back(e.sequence); }
};

struct length_case {
    uint8_t kind;
    bytes fixed; // from offset 2
    uint32_t length;
    uint8_t queue_type;
};

TEST(net_records, eachKindHasItsLengthAndQueueType) {
    const length_case cases[] = {
        {0, {}, 10, 1},
        {1, {}, 14, 2},
        {2, {}, 14, 2},
        {3, {}, 30, 3},
        {4, {}, 30, 3},
        {5, {0, 0, 0, 0, 0, 0, 3, 0, 0}, 30, 4},        // 3 entries
        {6, {0, 0, 0, 0, 0, 0, 3, 0, 2}, 36, 4},        // 3 entries and a script reference
        {5, {0, 0, 0, 0, 0, 0, 255, 0, 2}, 6 * 258, 4}, // the largest
        {7, {0, 0, 0, 0, 0, 0, 2 << 3, 0}, 14, 5},      // two ids in bits 19-20 of the word at 6
        {7, {0, 0, 0, 0, 0, 0, 0xFF, 0}, 16, 5},        // other bits of that word do not count
        {8, {0, 0, 5}, 15, 6},
        {8, {0, 0, 0xFF}, 5 + 2 * 127, 6}, // bit 7 is a flag, not a count
        {9, {}, 7, 7},
        {10, {}, 35, 8},
        {11, {}, 10, 9},
        {12, {}, 8, 10},
        {13, {}, 11, 11},
        {14, {0, 5}, 9, 12},
        {15, {}, 14, 13},
    };
    for (const length_case& c : cases) {
        bytes r(2, 0);
        net_rec::write_u16(r.data(), net_rec::header(c.kind, 0, 0));
        r.insert(r.end(), c.fixed.begin(), c.fixed.end());
        r.resize(12, 0);
        EXPECT_EQ(net_rec::record_length(r.data()), c.length) << "kind " << int(c.kind);
        EXPECT_EQ(net_rec::queue_type(c.kind), c.queue_type) << "kind " << int(c.kind);
    }
}

TEST(net_records, theHeaderCarriesKindGenerationAndAge) {
    const uint16_t h = net_rec::header(13, 6, 200);
    EXPECT_EQ(net_rec::kind(h), 13);
    EXPECT_EQ(net_rec::generation(h), 6);
    EXPECT_EQ(net_rec::age(h), 200);
    EXPECT_FALSE(net_rec::is_filler(h));
    EXPECT_TRUE(net_rec::is_filler(uint16_t(h | net_rec::filler_bit)));
}

TEST(net_records, theAgeGrowsByTheHopAnd33AndSaturates) {
    const uint32_t m[] = {0, 20, 221, 222, 230, 100000};
    const uint8_t aged[] = {33, 53, 254, 255, 255, 255};
    for (size_t i = 0; i < std::size(m); ++i)
        EXPECT_EQ(net_rec::aged(m[i]), aged[i]) << "m " << m[i];
}

TEST(net_event_log, aFillerCostsTwoBytesAndAShortRecordEndsTheRunOnce) {
    net_event_log log;
    net_decode_context c;
    c.client = true;
    c.now = 1000;
    bytes run = {0x10, 0x00}; // a filler
    const bytes a = record(9, 0, 0);
    run.insert(run.end(), a.begin(), a.end());
    EXPECT_TRUE(log.decode(run.data(), run.size(), c));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].record.size(), 7u);
    EXPECT_EQ(log[0].queue_type, 7);

    // A whole record, then one cut in its fixed part, then one cut in its body.
    for (size_t cut : {size_t(3), size_t(8)}) {
        test_support::log_recorder lines;
        const bytes b = record(8, 0, 0, {0, 0, 4});
        bytes bad = a;
        bad.insert(bad.end(), b.begin(), b.begin() + cut);
        const uint32_t before = log.size();
        EXPECT_FALSE(log.decode(bad.data(), bad.size(), c)) << "cut at " << cut;
        EXPECT_EQ(log.size(), before + 1) << "what came before the cut is kept";
        EXPECT_EQ(count(lines, "[net] events cut short"), 1u);
    }
    // A single odd byte is no header at all.
    const uint8_t one = 9;
    EXPECT_TRUE(log.decode(&one, 1, c));
}

TEST(net_event_log, aClientTimesARunByTheOldestAndNeverRunsBackwards) {
    net_event_log log;
    net_decode_context c;
    c.client = true;
    c.now = 5000;
    c.transit_ms = 20;
    bytes run = record(9, 0, 0);
    const bytes older = record(9, 0, 50);
    run.insert(run.end(), older.begin(), older.end());
    ASSERT_TRUE(log.decode(run.data(), run.size(), c));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].due, 5046u);
    EXPECT_EQ(log[1].due, 5046u) << "not before the entry queued ahead of it";
    EXPECT_EQ(net_rec::age(net_rec::read_u16(log[0].record.data())), 53);
    EXPECT_EQ(net_rec::age(net_rec::read_u16(log[1].record.data())), 103);
    EXPECT_EQ(log.last_due(), 5046u);

    // The next run starts after the last one's due time, even for a record long under way.
    const bytes late = record(9, 0, 250);
    ASSERT_TRUE(log.decode(late.data(), late.size(), c));
    EXPECT_EQ(log[2].due, 5047u);
}

TEST(net_event_log, aClearedLogTimesTheNextSessionsRecordsByItsOwnClock) {
    net_event_log log;
    net_decode_context c;
    c.client = true;
    c.now = 500000;
    const bytes r = record(9, 0, 0);
    ASSERT_TRUE(log.decode(r.data(), r.size(), c));
    ASSERT_GT(log.last_due(), 500000u);
    log.clear(nullptr);
    // A later session whose clock starts lower: its records fall due by that clock, not the
    // ended session's.
    c.now = 1000;
    const bytes again = record(9, 0, 0);
    ASSERT_TRUE(log.decode(again.data(), again.size(), c));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_LT(log[0].due, 2000u);
}

TEST(net_event_log, theServerChecksWhatClientsSendAndRefusesItsOwnKindsFromThem) {
    test_support::log_recorder lines;
    net_event_log log;
    recording_handler h;
    net_decode_context c;
    c.from_slot = 3;
    c.now = 100;
    c.handler = &h;
    for (uint8_t k : {0, 5, 6, 7}) {
        const bytes r = record(k, 0, 0);
        log.decode(r.data(), r.size(), c);
    }
    EXPECT_EQ(log.size(), 0u);
    EXPECT_TRUE(h.checked_from.empty());
    EXPECT_EQ(count(lines, "is the server's own, dropped"), 4u);

    const net_event_handler::verdict verdicts[] = {net_event_handler::drop, net_event_handler::merged,
                                                   net_event_handler::accept};
    for (net_event_handler::verdict v : verdicts) {
        h.answer = v;
        const bytes r = record(11, 0, 0);
        log.decode(r.data(), r.size(), c);
    }
    EXPECT_EQ(h.checked_from, (std::vector<uint8_t>{3, 3, 3}));
    ASSERT_EQ(log.size(), 1u) << "only the accepted one";
    EXPECT_EQ(log[0].due, 100u - 0u + 66u);
    EXPECT_EQ(log[0].sequence, 0u);

    // The server's own spawn goes in unchecked, due one delay from now.
    const bytes spawn = record(5, 0, 0);
    ASSERT_TRUE(log.push_local(spawn.data(), spawn.size(), 200));
    EXPECT_EQ(log[1].due, 266u);
    EXPECT_EQ(log[1].queue_type, 4);
    EXPECT_EQ(log[1].sequence, 1u);
}

TEST(net_event_log, sequencesWrapAndDeliveryAndPruningFollowThem) {
    net_event_log log;
    log.set_next_sequence(0xFFFD);
    const bytes r = record(9, 0, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(log.push(7, r.data(), r.size(), 0));
    EXPECT_EQ(log[0].sequence, 0xFFFDu);
    EXPECT_EQ(log[1].sequence, 0xFFFEu);
    EXPECT_EQ(log[2].sequence, 0u) << "0xFFFF is never a number";
    EXPECT_EQ(log[3].sequence, 1u);
    EXPECT_EQ(log.next_sequence(), 2u);

    struct {
        uint16_t expected;
        uint32_t first;
    } const firsts[] = {{0xFFFD, 0}, {0xFFFE, 1}, {0, 2}, {1, 3}, {2, 4}, {0xFFF0, 0}};
    for (const auto& f : firsts)
        EXPECT_EQ(log.first_undelivered(f.expected), f.first) << "expects " << f.expected;

    // The oldest expectation decides; a peer that expects nothing does not hold the log.
    const uint16_t peers[] = {1, 0, net_rec::no_sequence};
    log.prune(peers, 3);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sequence, 0u);
    const uint16_t none[] = {net_rec::no_sequence};
    log.prune(none, 1);
    EXPECT_EQ(log.size(), 2u);

    u_vector32<uint8_t> out;
    ASSERT_TRUE(log.append_records(1, out));
    EXPECT_EQ(out.size(), 7u);
}

TEST(net_event_log, entriesRunInOrderWhenDueAndOnlyInTheirGeneration) {
    net_event_log log;
    recording_handler h;
    const uint32_t dues[] = {100, 150, 150, 300};
    const uint8_t generations[] = {2, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        const bytes r = record(12, generations[i], 0);
        ASSERT_TRUE(log.push(10, r.data(), r.size(), dues[i]));
    }
    // The server keeps what it ran (its clients may not have had it): its position moves on.
    uint16_t own = 0;
    EXPECT_EQ(log.run_due(99, 2, &own, &h), 0u);
    EXPECT_EQ(log.run_due(150, 2, &own, &h), 3u);
    EXPECT_EQ(h.ran, (std::vector<uint16_t>{0, 2})) << "the older generation's entry is passed over";
    EXPECT_EQ(own, 3u);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.run_due(200, 2, &own, &h), 0u) << "nothing runs twice";
    EXPECT_EQ(log.run_due(300, 2, &own, &h), 1u);
    EXPECT_EQ(h.ran.back(), 3u);

    // A client expects nothing of itself: what ran goes at once, the rest waits.
    net_event_log client;
    recording_handler ch;
    for (int i = 0; i < 4; ++i) {
        const bytes r = record(12, 2, 0);
        ASSERT_TRUE(client.push(10, r.data(), r.size(), dues[i]));
    }
    uint16_t none = net_rec::no_sequence;
    EXPECT_EQ(client.run_due(150, 2, &none, &ch), 3u);
    EXPECT_EQ(client.size(), 1u);
    EXPECT_EQ(client[0].due, 300u);
    // The clock's wrap does not stall the log.
    net_event_log wrap;
    const bytes r = record(12, 0, 0);
    ASSERT_TRUE(wrap.push(10, r.data(), r.size(), 20));
    EXPECT_EQ(wrap.run_due(0xFFFFFFF0u, 0, nullptr, &ch), 0u) << "due after the wrap";
    EXPECT_EQ(wrap.run_due(25, 0, nullptr, &ch), 1u);
}

TEST(net_event_log, aClientsOwnRecordsLeaveInOneMessage) {
    net_event_log log;
    const bytes a = record(9, 1, 0), b = record(12, 1, 0);
    ASSERT_TRUE(log.add_pending(a.data(), a.size()));
    ASSERT_TRUE(log.add_pending(b.data(), b.size()));
    u_vector32<uint8_t> out;
    ASSERT_TRUE(log.take_pending(out));
    bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(bytes(out.begin(), out.end()), both);
    EXPECT_EQ(log.pending_size(), 0u);
    EXPECT_FALSE(log.take_pending(out));
    EXPECT_EQ(log.size(), 0u) << "nothing of its own is logged on a client";
}

} // namespace

namespace {

// Keys hits by their target (offset 2); the check merges a hit into a pending one of its target.
struct merging_handler final : net_event_handler {
    uint16_t* own = nullptr;
    verdict check(net_event_log& log, uint8_t* record, uint32_t, uint32_t) override {
        const uint32_t at = log.find_pending(log.first_undelivered(*own), 1, merge_key(record, 14));
        return at < log.size() ? merged : accept;
    }
    void execute(const net_event_entry&) override {}
    uint32_t merge_key(const uint8_t* record, uint32_t) override {
        return net_rec::read_u16(record + 2) + 1u;
    }
};

TEST(net_event_log, aCheckFindsAPendingPartnerByKindAndKeyOnly) {
    net_event_log log;
    merging_handler h;
    uint16_t own = log.next_sequence();
    h.own = &own;
    net_decode_context c;
    c.from_slot = 2;
    c.now = 100;
    c.handler = &h;
    // Hits on targets 7, 8, 7: the third merges into the first; an action with target bytes 7
    // is of another kind and never a partner.
    for (uint16_t target : {7, 8, 7}) {
        bytes r = record(1, 0, 0);
        net_rec::write_u16(r.data() + 2, target);
        log.decode(r.data(), r.size(), c);
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.find_pending(0, 1, 8), 0u);
    EXPECT_EQ(log.find_pending(0, 1, 9), 1u);
    EXPECT_EQ(log.find_pending(1, 1, 8), 2u) << "none from index 1 on";
    EXPECT_EQ(log.find_pending(0, 9, 8), 2u) << "another kind";
    // Once the first hit ran it is no partner: a new hit on 7 is logged.
    log.run_due(167, 0, &own, &h); // the second run is due one after the first
    EXPECT_EQ(own, 2u);
    bytes r = record(1, 0, 0);
    net_rec::write_u16(r.data() + 2, 7);
    log.decode(r.data(), r.size(), c);
    EXPECT_EQ(log.size(), 3u);
}

} // namespace

namespace {

// Record lengths from their counts, and the age a record carries on.
TEST(net_rec_cases, lengthsFollowTheCountsAndAgesSaturate) {
    uint8_t five[12] = {5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0};
    EXPECT_EQ(net_rec::record_length(five), 36u) << "three items and the extra one";
    uint8_t fourteen[4] = {14, 0, 0, 0};
    EXPECT_EQ(net_rec::record_length(fourteen), 4u);
    EXPECT_TRUE(net_rec::is_filler(0x10));
    EXPECT_TRUE(net_rec::is_filler(0x1F));
    EXPECT_FALSE(net_rec::is_filler(0x0F));
    const struct {
        uint32_t m;
        uint8_t aged;
    } ages[] = {{230, 255}, {100, 133}, {221, 254}, {222, 255}, {0, 33}};
    for (const auto& c : ages)
        EXPECT_EQ(net_rec::aged(c.m), c.aged) << c.m;
}

} // namespace
