#include "core/strings/str_shared.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "testing/temp_folder.h"

namespace {

using memory::shared::block;
using memory::shared::block_entry;
using memory::shared::string;

int32_t count_of(const str_shared& s) {
    return s.entry()->count.load();
}

TEST(str_shared, equalTextsShareOneEntryPerTag) {
    str_shared a("abc"), b("abc");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(count_of(a), 2);
    str_shared t("abc", 3);
    EXPECT_NE(a, t);
    EXPECT_EQ(t.tag(), 3);
    EXPECT_EQ(a.tag(), 0);
    EXPECT_STREQ(t.c_str(), "abc");
    // Same text from a longer buffer with an explicit length.
    str_shared c("abcdef", 3, 0);
    EXPECT_EQ(c, a);
}

TEST(str_shared, entryCarriesCrcAndFindCrcHonoursTag) {
    str_shared a("abc");
    EXPECT_EQ(a.crc(), 0x352441C2u);
    EXPECT_EQ(a.length(), 3u);
    str_shared f = str_shared::adopt(string::instance()->find_crc(0x352441C2u, 0));
    EXPECT_EQ(f, a);
    EXPECT_EQ(string::instance()->find_crc(0x352441C2u, 1), nullptr);
}

TEST(str_shared, nullAndEmptyAreDistinct) {
    str_shared n, e(""), n2(static_cast<const char*>(nullptr));
    EXPECT_TRUE(n.is_null());
    EXPECT_TRUE(n2.is_null());
    EXPECT_EQ(n.c_str(), nullptr);
    EXPECT_EQ(n.length(), 0u);
    EXPECT_EQ(n.crc(), 0u);
    EXPECT_FALSE(e.is_null());
    EXPECT_STREQ(e.c_str(), "");
    EXPECT_EQ(e.length(), 0u);
    EXPECT_EQ(e.crc(), 0u);
    EXPECT_NE(n, e);
    EXPECT_EQ(e.entry(), string::instance()->empty_entry());
    str_shared tagged_empty("", 5);
    EXPECT_EQ(tagged_empty, e); // every empty text is the one empty entry
}

TEST(str_shared, copyAssignRelease) {
    str_shared a("copy-assign-release");
    {
        str_shared b(a);
        EXPECT_EQ(count_of(a), 2);
        str_shared c;
        c = b;
        EXPECT_EQ(count_of(a), 3);
        str_shared& same = c;
        c = same; // self-assignment keeps the reference
        EXPECT_EQ(count_of(a), 3);
        c.assign(c.c_str()); // from its own text
        EXPECT_EQ(c, a);
        EXPECT_EQ(count_of(a), 3);
    }
    EXPECT_EQ(count_of(a), 1);
    str_entry* e = a.entry();
    a.release();
    EXPECT_TRUE(a.is_null());
    EXPECT_EQ(e->count.load(), 0); // still in the pool until swept
}

TEST(str_shared, sweepFreesOnlyUnreferencedUntaggedEntries) {
    string* pool = string::instance();
    const char* texts[] = {"sweep-me-untagged", "sweep-me-tagged", "sweep-me-held"};
    uint32_t crcs[3];
    for (int i = 0; i < 3; ++i)
        crcs[i] = crc32_text(texts[i]);
    str_shared held(texts[2]);
    { str_shared u(texts[0]), t(texts[1], 7); }
    pool->sweep();
    EXPECT_EQ(pool->find_crc(crcs[0], 0), nullptr);
    str_shared t = str_shared::adopt(pool->find_crc(crcs[1], 7));
    ASSERT_FALSE(t.is_null());
    EXPECT_STREQ(t.c_str(), texts[1]);
    str_shared again(texts[1], 7);
    EXPECT_EQ(again, t); // the tagged entry stayed and is found by intern too
    EXPECT_EQ(str_shared::adopt(pool->find_crc(crcs[2], 0)), held);
}

TEST(str_shared, incrementalSweepEventuallyFreesReleasedEntry) {
    string* pool = string::instance();
    const uint32_t crc = crc32_text("freed-by-steps");
    { str_shared s("freed-by-steps"); }
    bool gone = false;
    // Each intern runs one step; one full cycle is at most every bucket plus every entry.
    for (int i = 0; i < 3 * int(string::bucket_count) && !gone; ++i) {
        str_shared filler("filler");
        str_entry* e = pool->find_crc(crc, 0);
        if (e)
            e->count.fetch_sub(1);
        else
            gone = true;
    }
    EXPECT_TRUE(gone);
}

TEST(str_shared, memoryCompactRunsTheSweep) {
    string* pool = string::instance();
    { str_shared s("compacted-away"); }
    int32_t before = pool->entry_count();
    memory_compact();
    EXPECT_LT(pool->entry_count(), before);
    EXPECT_EQ(pool->find_crc(crc32_text("compacted-away"), 0), nullptr);
}

TEST(str_shared, tooLongTextGivesNull) {
    std::string big(70000, 'x');
    str_shared s(big.c_str());
    EXPECT_TRUE(s.is_null());
    std::string max(65535, 'y');
    str_shared m(max.c_str());
    EXPECT_EQ(m.length(), 65535u);
}

TEST(str_shared, handlesInVectorsSurviveGrowth) {
    u_vector<str_shared> v;
    v.push_back(str_shared("vector-element"));
    for (int i = 0; i < 100; ++i)
        v.push_back(v[0]); // refers into the vector while it grows
    EXPECT_EQ(count_of(v[0]), 101);
    for (auto& s : v)
        EXPECT_STREQ(s.c_str(), "vector-element");
    v.free();
}

TEST(str_shared, recordsCopyHandles) {
    str_shared s("choose-me");
    choose_value a(s);
    EXPECT_EQ(a.small_field(), 0u);
    EXPECT_EQ(a.value, 0u);
    a.set_small_field(5);
    a.set_large_field(1000);
    a.value = 77;
    choose_value b;
    b = a;
    EXPECT_EQ(b.text, s);
    EXPECT_EQ(b.small_field(), 5u);
    EXPECT_EQ(b.large_field(), 1000u);
    EXPECT_EQ(b.value, 77u);
    EXPECT_EQ(count_of(s), 3);
    str_pair p{s, str_shared("second")};
    str_pair q = p;
    EXPECT_EQ(q.first, s);
    EXPECT_EQ(count_of(s), 5);
}

// Many threads intern overlapping names, copy and release them while another thread sweeps: equal
// texts must always yield one entry, and no entry may be freed while a handle exists.
TEST(str_shared, concurrentInterningAndSweeping) {
    constexpr int threads = 8, rounds = 20000, names = 300;
    std::vector<std::vector<str_entry*>> seen(threads, std::vector<str_entry*>(names, nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    // Incremental steps as the frame makes them, with a full sweep now and then.
    std::thread sweeper([&] {
        for (uint32_t n = 1; !stop.load(); ++n) {
            if (n % 256 == 0)
                string::instance()->sweep();
            else
                string::instance()->sweep_step();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    // Texts kept for the whole test: their first handle pins the entry so addresses stay comparable.
    std::vector<str_shared> pins;
    for (int i = 0; i < names; ++i)
        pins.emplace_back(("mt-name-" + std::to_string(i)).c_str());
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<str_shared> mine;
            for (int r = 0; r < rounds; ++r) {
                int i = (r * 7 + t * 13) % names;
                std::string text = "mt-name-" + std::to_string(i);
                str_shared s(text.c_str());
                if (s != pins[i] || std::string(s.c_str()) != text) mismatches.fetch_add(1);
                seen[t][i] = s.entry();
                // Unpinned, short-lived strings race against the sweep.
                std::string tmp = "mt-tmp-" + std::to_string((r + t) % 50);
                str_shared a(tmp.c_str());
                str_shared b(a);
                if (std::string(b.c_str()) != tmp) mismatches.fetch_add(1);
                if (r % 3 == 0) mine.push_back(b);
                if (mine.size() > 20) mine.clear();
            }
        });
    }
    for (auto& w : workers)
        w.join();
    stop = true;
    sweeper.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int i = 0; i < names; ++i)
        for (int t = 0; t < threads; ++t)
            if (seen[t][i]) {
                EXPECT_EQ(seen[t][i], pins[i].entry());
            }
    for (int i = 0; i < names; ++i)
        EXPECT_EQ(count_of(pins[i]), 1);
    // Everything temporary is released: a full sweep leaves none of it.
    string::instance()->sweep();
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(string::instance()->find_crc(crc32_text(("mt-tmp-" + std::to_string(k)).c_str()), 0),
                  nullptr);
}

TEST(shared_block, sharesByKeySizeAndContent) {
    block* pool = block::instance();
    std::vector<uint8_t> a(96, 1), b(96, 2), c(48, 1);
    block_entry* ea = pool->find_or_add(42, 2, a.data());
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ea->data()) % 16, 0u);
    EXPECT_EQ(ea->count.load(), 0u);
    EXPECT_EQ(pool->find_or_add(42, 2, a.data()), ea);
    // Same key and size but other bytes (a key collision) is another block, never a's bytes.
    block_entry* eb = pool->find_or_add(42, 2, b.data());
    ASSERT_NE(eb, nullptr);
    EXPECT_NE(eb, ea);
    EXPECT_EQ(std::memcmp(eb->data(), b.data(), 96), 0);
    EXPECT_EQ(std::memcmp(ea->data(), a.data(), 96), 0);
    block_entry* ec = pool->find_or_add(42, 1, c.data());
    EXPECT_NE(ec, ea);
    EXPECT_EQ(ec->size, 48u);

    ea->count.fetch_add(1);
    uint32_t before = pool->entry_count();
    pool->sweep();
    EXPECT_EQ(pool->entry_count(), before - 2); // eb and ec had no users
    EXPECT_EQ(pool->find_or_add(42, 2, a.data()), ea);
    ea->count.fetch_sub(1);
    pool->sweep();
}

} // namespace
