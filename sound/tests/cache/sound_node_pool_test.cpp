// The caches' small pieces: the node pool's blocks and reuse, the shared block list's purge, a
// window stream at its end, the copy and seek callbacks and the clock snapshot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/cache/sound_node_pool.h"
#include "sound/cache/sound_stream.h"
#include "sound/manager/sound_manager.h"

namespace {

// Nodes are popped until the first block is used up, one is returned and popped again, and then
// one more is asked for. The block count shows when memory was really added.
TEST(sound_node_pools, the513thPopTakesASecondBlockAndFreedNodesComeFirst) {
    sound_node_pool pool;
    std::vector<sound_node_pool::node*> taken;
    for (uint32_t i = 0; i < sound_node_pool::nodes_per_block; ++i) {
        sound_node_pool::node* n = pool.pop();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->link, nullptr);
        EXPECT_EQ(n->words[3], 0u);
        // A mark that must be gone when this node is handed out a second time: pop gives a cleared
        // node, not the last user's words.
        n->words[3] = 7;
        taken.push_back(n);
    }
    EXPECT_EQ(pool.blocks(), 1u);
    // A set drops duplicates, so equal sizes prove that no node was handed out twice.
    EXPECT_EQ(std::set<sound_node_pool::node*>(taken.begin(), taken.end()).size(), taken.size());
    EXPECT_EQ(taken[1], taken[0] + 1) << "handed out in address order";
    pool.push(taken[100]);
    sound_node_pool::node* again = pool.pop();
    EXPECT_EQ(again, taken[100]) << "a freed node before a new block";
    EXPECT_EQ(again->words[3], 0u);
    EXPECT_EQ(pool.blocks(), 1u);
    // The returned node is in use again, so all of the first block is taken and this pop cannot be
    // met from it.
    ASSERT_NE(pool.pop(), nullptr);
    EXPECT_EQ(pool.blocks(), 2u) << "the 513th";
}

// Adds nothing to the reference count it inherits, which is all that purge looks at here.
class held_block final : public ref_object {};

// Purge goes by the reference count: a block whose single reference is the list's own has no user
// and goes. Here a and c have two references each and stay in their order, while b has one.
TEST(sound_shared_block_lists, aPurgeRemovesOnlyTheUnheldBlocks) {
    sound_shared_blocks list;
    ref_ptr<held_block> a(new held_block), c(new held_block);
    list.append(str_shared("a"), a.get());
    list.append(str_shared("b"), new held_block); // the list's reference alone
    list.append(str_shared("c"), c.get());
    ASSERT_EQ(list.size(), 3u);
    list.purge();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0)->name, str_shared("a"));
    EXPECT_EQ(list.at(1)->name, str_shared("c"));
    EXPECT_EQ(a->ref_count(), 2);
    c.reset();
    list.purge();
    ASSERT_EQ(list.size(), 1u);
    // Unlike purge, clear also lets go of a block that is still held. The count of a falls from 2
    // to 1 and the block lives on through the test's pointer.
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(a->ref_count(), 1);
}

TEST(sound_stream_edges, aStreamAtItsEndReadsNothing) {
    static const uint8_t bytes[16] = {1, 2, 3};
    ref_ptr<memory_reader> r(new memory_reader(bytes, sizeof bytes));
    ref_ptr<sound_stream_reader> s(new sound_stream_reader(r));
    s->seek(16);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(s->read(out, 4), 0u);
    // The buffer is left as it was, so a caller must go by the returned count and not by the
    // contents.
    EXPECT_EQ(out[0], 9);
    s->seek(100);
    EXPECT_EQ(s->tell(), 16u) << "a seek past the end stops at it";
}

TEST(sound_callbacks, copyMovesTheCursorAndSeekNeedsAFile) {
    uint8_t dst[8] = {};
    sound_copy_cursor cur{dst};
    const char src[] = "abcdef";
    EXPECT_TRUE(sound_copy_bytes(&cur, src, 3));
    // A copy of no bytes succeeds and leaves the cursor in place, so the total is 3 + 0 + 2 = 5.
    EXPECT_TRUE(sound_copy_bytes(&cur, src + 3, 0));
    EXPECT_TRUE(sound_copy_bytes(&cur, src + 3, 2));
    EXPECT_EQ(cur.at, dst + 5);
    EXPECT_EQ(std::memcmp(dst, "abcde", 5), 0);

    EXPECT_EQ(sound_ogg_seek(nullptr, 0, SEEK_SET), -1);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    // The file was just written, and C requires a repositioning call before it may be read; this
    // seek is that call.
    EXPECT_EQ(sound_ogg_seek(f, 4, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), '4');
    EXPECT_EQ(sound_ogg_seek(f, -1, SEEK_SET), -1);
    std::fclose(f);
}

class stepped_clock final : public sound_clock {
  public:
    uint64_t real = 1000, game = 5000;
    uint64_t real_us() override { return real; }
    uint64_t game_us() override { return game; }
};

TEST(sound_callbacks, theClockSnapshotCountsFromInit) {
    stepped_clock clock;
    // The clock is declared before the manager that points at it, so it is destroyed after it.
    sound_manager sm(&clock);
    sm.init(sound_init_config{0, 1, 1, 0.001f});
    clock.real += 250;
    clock.game += 40;
    const sound_clock_snapshot s = sm.clock_snapshot();
    // The two times count differently: real time is the distance from init, 1250 - 1000 = 250,
    // while game time is the clock's own value, 5000 + 40.
    EXPECT_EQ(s.real_us, 250u);
    EXPECT_EQ(s.game_us, 5040);
    EXPECT_EQ(s.valid, 1u);
    sm.shutdown();
}

} // namespace
