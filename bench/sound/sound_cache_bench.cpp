// The page cache of decoded sound against a hash map with a list for the recency order, and the
// library's lookup by interned name against a hash map of texts. Both sides run the same access
// sequence: 100,000 accesses over 3171 pages with 80% hits; 5000 lookups among 5000 entries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/cache/sound_caches.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"

namespace {

// Times two pairs of cases, each pair driven by the same seeded sequence prepared before the loop.
// The cache pair touches pages and counts hits, evicting as new pages arrive; its contents carry
// over from one pass to the next. The library pair registers all names first and then times
// lookups alone. Results are reported per access or per lookup.
constexpr uint32_t pages = 3171;
constexpr uint32_t accesses = 100000;

// Page numbers of 16 sounds: four in five repeat one of the pages resident now, one in five is new.
std::vector<uint32_t> access_sequence() {
    // The standard fixes this generator's output, and plain remainders are used instead of library
    // distributions, so the sequence is the same with every standard library.
    std::mt19937 rng(7);
    std::vector<uint32_t> seq;
    seq.reserve(accesses);
    uint32_t next_new = 0;
    std::vector<uint32_t> recent;
    for (uint32_t i = 0; i < accesses; ++i) {
        // The empty test comes first, so the first access adds a page and the remainder by
        // recent.size() below never divides by zero.
        if (recent.empty() || rng() % 5 == 0) {
            // Wraps at 12684, the number of pages the sound's table is made for.
            const uint32_t p = next_new++ % (pages * 4);
            recent.push_back(p);
            // Holds recent to 1585 pages. Between two uses of a page still in it, at most 1584
            // older and 1584 newer ones are touched, fewer than the 3171 a cache holds, so
            // evicting the least recently used never loses it.
            if (recent.size() > pages / 2) recent.erase(recent.begin());
            seq.push_back(p);
        } else {
            seq.push_back(recent[rng() % recent.size()]);
        }
    }
    return seq;
}

void l1_cache_ours(benchmark::State& state) {
    const std::vector<uint32_t> seq = access_sequence();
    sound_cache_L1 l1;
    l1.init(64 * 1024, sound_cache_L1::default_page_size); // 3171 pages
    sound_page_table table;
    // The table spans four times as many pages as the cache holds, so new pages have to push out
    // old ones.
    l1.make_table(table, pages * 4 * sound_cache_L1::default_page_size);
    uint64_t hits = 0;
    for (auto _ : state) {
        for (uint32_t p : seq)
            hits += l1.access(table, p) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    l1.free_table(table, true);
    state.SetItemsProcessed(int64_t(state.iterations()) * accesses);
}

void l1_cache_baseline(benchmark::State& state) {
    const std::vector<uint32_t> seq = access_sequence();
    std::list<uint32_t> order; // front: most recent page key
    // Stores list iterators, which stay valid while other nodes come and go.
    std::unordered_map<uint32_t, std::list<uint32_t>::iterator> resident;
    uint64_t hits = 0;
    for (auto _ : state) {
        for (uint32_t p : seq) {
            auto it = resident.find(p);
            if (it != resident.end()) {
                // Relinks the node at the front without allocating, so the iterator in the map
                // still points to it. With order 3, 2, 1, a hit on 1 gives 1, 3, 2, and 2 is the
                // next to go.
                order.splice(order.begin(), order, it->second);
                ++hits;
                continue;
            }
            if (resident.size() >= pages) {
                // The map entry goes first, because its key is read from the list node that
                // pop_back destroys.
                resident.erase(order.back());
                order.pop_back();
            }
            order.push_front(p);
            resident[p] = order.begin();
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * accesses);
}

constexpr uint32_t entries = 5000;

// Entry 57 becomes sounds\group_7\entry_57. The number at the end keeps names unique, while the
// long common start makes comparing texts dearer.
std::vector<std::string> entry_names() {
    std::vector<std::string> n;
    for (uint32_t i = 0; i < entries; ++i)
        n.push_back("sounds\\group_" + std::to_string(i % 50) + "\\entry_" + std::to_string(i));
    return n;
}

void library_find_ours(benchmark::State& state) {
    const std::vector<std::string> names = entry_names();
    sound_manager sm;
    std::vector<str_shared> keys;
    for (const std::string& n : names) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared(n.c_str()));
        // The key is the entry's own interned name, so no text is built inside the timed loop.
        keys.push_back(p->name());
        sm.add_item(p);
        p->release();
    }
    // The baseline uses the same seed, so both sides look up the same entries in the same order.
    // Draws repeat, so some entries are asked for more than once and others not at all.
    std::mt19937 rng(3);
    std::vector<uint32_t> order(entries);
    for (uint32_t& o : order)
        o = rng() % entries;
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t i : order)
            found += sm.find_entry(keys[i]) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

void library_find_baseline(benchmark::State& state) {
    const std::vector<std::string> names = entry_names();
    // Keyed by text, so each lookup hashes the whole name and compares it with the match.
    std::unordered_map<std::string, uint32_t> table;
    for (uint32_t i = 0; i < entries; ++i)
        table.emplace(names[i], i);
    std::mt19937 rng(3);
    std::vector<uint32_t> order(entries);
    for (uint32_t& o : order)
        o = rng() % entries;
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint32_t i : order)
            found += table.count(names[i]);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

BENCHMARK(l1_cache_ours);
BENCHMARK(l1_cache_baseline);
BENCHMARK(library_find_ours);
BENCHMARK(library_find_baseline);

} // namespace
