// The server's event path: records from a client decoded, checked, logged and run when due.
//
// net_events: 1,000 packets of 40 records each (20 hits on 8 targets that merge into pending hits
// of the same target and bone, 10 object actions, 10 destruction lists of three ids), one packet
// every 16 ms of the network clock, every due entry run and the log pruned after each packet. Ours
// is the session's event log; the baseline applies the same framing, checks and timing with each
// record copied into a std::vector<uint8_t> held in a std::deque.
#include "game/session/net/net_events.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Both benchmarks build the same packets before timing, then handle one packet per step of a
// simulated clock: take in its records, run what is due, move the clock on. In the first, decode
// consults merging_checks, which may fold a hit into a logged one, and run_due reports to its
// execute. The second does these steps by hand on a deque. merge_hit decides for both what counts
// as the same hit, and each side searches its own pending records.
constexpr int packet_count = 1000;
constexpr int records_per_packet = 40;
constexpr uint32_t packet_interval_ms = 16;

uint16_t u16_at(const uint8_t* p, int at) {
    return net_rec::read_u16(p + at);
}

// The packets, the same for both sides.
std::vector<std::vector<uint8_t>> make_packets() {
    std::vector<std::vector<uint8_t>> packets(packet_count);
    // An xorshift generator needs a non-zero state, since zero would only produce zeros.
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (std::vector<uint8_t>& p : packets)
        for (int i = 0; i < records_per_packet; ++i) {
            uint8_t r[16] = {};
            const int slot = i % 4;
            // Slots 0 to 3 give kinds 1, 1, 9, 8, so hits alternate with the other kinds
            // throughout the packet.
            const uint8_t kind = slot < 2 ? 1 : slot == 2 ? 9 : 8;
            net_rec::write_u16(r, net_rec::header(kind, 0, uint8_t(next() % 40)));
            if (kind == 1) {
                net_rec::write_u16(r + 2, uint16_t(next() % 8)); // target
                net_rec::write_u16(r + 4, uint16_t(next() % 2)); // bone
                net_rec::write_u16(r + 6, uint16_t(next() % 1000));
            } else if (kind == 8) {
                // The count has to be in place before record_length is asked below. Three ids of
                // two bytes from offset 5 end at byte 11, within the 16-byte buffer.
                r[4] = 3;
                for (int k = 0; k < 3; ++k)
                    net_rec::write_u16(r + 5 + 2 * k, uint16_t(next()));
            } else {
                net_rec::write_u16(r + 2, uint16_t(next() % 64));
            }
            p.insert(p.end(), r, r + net_rec::record_length(r));
        }
    return packets;
}

// A hit merges into a pending hit of the same target and bone: the powers add up.
template <class Pending> bool merge_hit(Pending&& pending, const uint8_t* hit) {
    // pending is the caller's search: it offers stored records to this function until one returns
    // true. On a match the stored record is changed in place and the caller drops the new hit, so
    // powers 300 and 450 leave one record with 750.
    return pending([&](uint8_t* other) {
        if (net_rec::kind(u16_at(other, 0)) != 1 || u16_at(other, 2) != u16_at(hit, 2) ||
            u16_at(other, 4) != u16_at(hit, 4))
            return false;
        net_rec::write_u16(other + 6, uint16_t(u16_at(other, 6) + u16_at(hit, 6)));
        return true;
    });
}

uint32_t hit_key(const uint8_t* hit) {
    // Bit 31 keeps the key of target 0, bone 0 different from the 0 that merge_key returns for
    // other kinds. Target 5, bone 1 gives 5 + 65536 + 2147483648 = 2147549189. merge_hit still
    // compares the full fields.
    return uint32_t(u16_at(hit, 2)) | uint32_t(u16_at(hit, 4)) << 16 | 1u << 31;
}

struct merging_checks final : net_event_handler {
    // Borrowed from the benchmark and read by check, so it has to be set before the first decode.
    uint16_t* own = nullptr;
    uint64_t ran = 0;
    verdict check(net_event_log& log, uint8_t* record, uint32_t, uint32_t) override {
        if (net_rec::kind(u16_at(record, 0)) != 1) return accept;
        const uint32_t key = hit_key(record);
        auto pending = [&](auto&& f) {
            // The search starts at the first undelivered entry, so a new hit isn't added to one
            // that has already run but is still in the log.
            for (uint32_t i = log.find_pending(log.first_undelivered(*own), 1, key); i < log.size();
                 i = log.find_pending(i + 1, 1, key))
                if (f(log[i].record.data())) return true;
            return false;
        };
        return merge_hit(pending, record) ? merged : accept;
    }
    uint32_t merge_key(const uint8_t* record, uint32_t) override {
        return net_rec::kind(u16_at(record, 0)) == 1 ? hit_key(record) : 0;
    }
    void execute(const net_event_entry& e) override { ran += e.record.size(); }
};

void net_events_ours(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> packets = make_packets();
    for (auto _ : state) {
        // A fresh log, sequence and clock for each iteration, so every pass does the same work.
        net_event_log log;
        uint16_t own = log.next_sequence();
        merging_checks checks;
        checks.own = &own;
        uint32_t now = 1000;
        for (const std::vector<uint8_t>& p : packets) {
            net_decode_context c;
            c.from_slot = 1;
            c.now = now;
            c.transit_ms = 20;
            c.handler = &checks;
            log.decode(p.data(), p.size(), c);
            // Running comes before pruning, because prune is given own to tell what has been
            // delivered.
            log.run_due(now, 0, &own, &checks);
            log.prune(&own, 1);
            now += packet_interval_ms;
        }
        benchmark::DoNotOptimize(checks.ran);
    }
}

struct baseline_entry {
    uint16_t sequence;
    int32_t queue_type;
    uint32_t due;
    std::vector<uint8_t> record;
};

void net_events_baseline(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> packets = make_packets();
    for (auto _ : state) {
        std::deque<baseline_entry> queue;
        uint16_t next_sequence = 0;
        uint32_t last_due = 0;
        uint64_t ran = 0;
        uint32_t now = 1000;
        for (const std::vector<uint8_t>& p : packets) {
            size_t at = 0;
            // Each step first checks that its bytes are there, so at never passes p.size() and the
            // unsigned subtraction can't wrap.
            while (p.size() - at >= 2) {
                const uint16_t h = u16_at(p.data() + at, 0);
                if (net_rec::is_filler(h)) {
                    at += 2;
                    continue;
                }
                const uint32_t known = net_rec::fixed_part(net_rec::kind(h));
                // The fixed part has to be complete before record_length may read from it.
                if (known && p.size() - at < known) break;
                const uint32_t length = net_rec::record_length(p.data() + at);
                if (p.size() - at < length) break;
                std::vector<uint8_t> record(p.begin() + long(at), p.begin() + long(at + length));
                // Advanced before the merge test, because a merged hit continues the loop and
                // would otherwise be read again.
                at += length;
                if (net_rec::kind(h) == 1) {
                    auto pending = [&](auto&& f) {
                        for (baseline_entry& e : queue)
                            if (f(e.record.data())) return true;
                        return false;
                    };
                    if (merge_hit(pending, record.data())) continue;
                }
                // The 20 matches c.transit_ms on the other side. With an age of 10 at clock 1000,
                // m is 30 and the event is due at 970 plus the delay.
                const uint32_t m = 20 + net_rec::age(h);
                int64_t due = int64_t(now) - m + net_rec::event_delay_ms;
                // last_due comes from earlier packets, so nothing new falls due at or before that
                // time: with last_due 1100, a computed 1095 becomes 1101.
                if (due < int64_t(last_due) + 1) due = int64_t(last_due) + 1;
                net_rec::write_u16(record.data(), uint16_t((h & 0xFF) | net_rec::aged(m) << 8));
                queue.push_back(
                    {next_sequence, net_rec::queue_type(net_rec::kind(h)), uint32_t(due), std::move(record)});
                // The sequence goes from 0xFFFE back to 0, so 0xFFFF is never given out.
                next_sequence = next_sequence >= 0xFFFE ? 0 : uint16_t(next_sequence + 1);
            }
            // Taken before the loop below, which may empty the queue; an empty queue keeps the
            // earlier value.
            if (!queue.empty()) last_due = queue.back().due;
            // The signed difference stays right when the clock wraps: now 5 and due 0xFFFFFFFE
            // give 7, so the entry is due. The loop stops at the first entry that isn't due, which
            // keeps the queue order.
            while (!queue.empty() && int32_t(now - queue.front().due) >= 0) {
                ran += queue.front().record.size();
                queue.pop_front();
            }
            now += packet_interval_ms;
        }
        benchmark::DoNotOptimize(ran);
    }
}

BENCHMARK(net_events_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(net_events_baseline)->Unit(benchmark::kMillisecond);

} // namespace
