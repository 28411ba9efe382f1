// The first-level cache's pages and their owners' slots, and the second-level cache's files: the
// sizes it takes, eviction around busy entries, removal, the path rule and the prefetch list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "core/strings/str_shared.h"
#include "sound/cache/sound_caches.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/sound_library_fixture.h"
#include "testing/temp_folder.h"

namespace {

// The page count is the budget divided by the page size, plus one: 64 * 1024 * 1024 / 21168 is
// 3170, so 3171 pages. The log reports what those pages take, not what was asked for: 3171 * 21168
// bytes is 65550 whole kilobytes, a little over the 65536 requested.
TEST(sound_cache_l1, sixtyFourMegabytesMake3171PagesAndTheLineSaysSo) {
    test_support::log_recorder log;
    sound_cache_L1 l1;
    ASSERT_TRUE(l1.init(64 * 1024, sound_cache_L1::default_page_size));
    EXPECT_EQ(l1.page_count(), 3171u);
    bool told = false;
    for (const std::string& l : log.lines())
        told = told || l == "* [sound] cache: 65550 kb, 3171 entries, 21168 bytes per entry";
    EXPECT_TRUE(told);
    EXPECT_EQ(l1.guard(), sound_cache_L1::guard_word);
}

// One page shared by two tables makes each miss take the page from the other table. The test
// follows both sides of that: the new owner's slot is filled, and the old owner's slot must be
// reset, or the old table would go on reading the other sound's samples.
TEST(sound_cache_l1, aPageTakenOverReadsNotResidentAndIsDecodedAgain) {
    sound_cache_L1 l1;
    ASSERT_TRUE(l1.init(0, 1000)); // one page
    ASSERT_EQ(l1.page_count(), 1u);
    sound_page_table a, b;
    // A table has one slot for each page or part of a page: 2500 bytes in pages of 1000 need 3
    // slots, the last one half used.
    ASSERT_TRUE(l1.make_table(a, 2500));
    ASSERT_TRUE(l1.make_table(b, 10));
    EXPECT_EQ(a.count, 3u);
    EXPECT_FALSE(l1.access(a, 0)) << "first access: decode";
    EXPECT_TRUE(l1.access(a, 0)) << "then resident";
    std::memset(l1.page_data(a, 0), 0x5A, l1.page_size());
    EXPECT_FALSE(l1.access(b, 0)) << "the only page goes to b";
    EXPECT_EQ(a.slots[0], sound_cache_L1::not_resident);
    EXPECT_FALSE(l1.access(a, 0)) << "a decodes again";
    EXPECT_EQ(b.slots[0], sound_cache_L1::not_resident);
    // The single hit is the second access to a. The misses are a's first access, b's access and
    // a's return.
    EXPECT_EQ(l1.hits(), 1u);
    EXPECT_EQ(l1.misses(), 3u);
    EXPECT_EQ(l1.guard(), sound_cache_L1::guard_word) << "a whole page written leaves the guard";

    l1.free_table(a, false);
    EXPECT_NE(a.slots, nullptr) << "a resident slot keeps the table";
    // Forgetting breaks the link in both directions. The slots of a become not resident, which
    // lets the unforced free below release the table, and the page loses its owner, so its next
    // taker has no freed slot to write into.
    l1.forget_table(a);
    EXPECT_EQ(a.slots[0], sound_cache_L1::not_resident);
    l1.free_table(a, false);
    EXPECT_EQ(a.slots, nullptr);
    EXPECT_FALSE(l1.access(b, 0)) << "the page has no owner left to clear";
    // The page still belongs to b here, so passing true is what lets the table go despite its
    // resident slot.
    l1.free_table(b, true);
    EXPECT_EQ(b.slots, nullptr);
}

TEST(sound_cache_l1, theLeastRecentlyUsedPageGoesFirst) {
    sound_cache_L1 l1;
    ASSERT_TRUE(l1.init(1, 512)); // 1024 / 512 + 1 = 3 pages
    ASSERT_EQ(l1.page_count(), 3u);
    // Four slots over three pages: filling the first three leaves nothing free, so page 3 must
    // take over a page in use.
    sound_page_table t;
    ASSERT_TRUE(l1.make_table(t, 512 * 4));
    for (uint32_t p = 0; p < 3; ++p)
        EXPECT_FALSE(l1.access(t, p));
    EXPECT_TRUE(l1.access(t, 0)); // 0 is now the most recent; 1 the least
    EXPECT_FALSE(l1.access(t, 3));
    EXPECT_EQ(t.slots[1], sound_cache_L1::not_resident) << "page 1 was the least recently used";
    // Both hits show that one miss costs one page: 0 was saved by its recent access and 2 by being
    // newer than 1.
    EXPECT_TRUE(l1.access(t, 0));
    EXPECT_TRUE(l1.access(t, 2));
    l1.free_table(t, true);
}

// Files under a content root of the test's own.
struct l2_files : ::testing::Test {
    test_support::temp_folder dir;
    std::unique_ptr<test_support::content_root_scope> scope;
    std::string saved_root;
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        scope = std::make_unique<test_support::content_root_scope>(dir.root());
        // Kept as a string of its own, so it still holds the earlier root after the next line
        // changes it.
        saved_root = content_root();
        content_root_set(dir.root().c_str());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the root first, then the scope. The folder goes
        // last, with the fixture.
        content_root_set(saved_root.c_str());
        scope.reset();
    }
    void file(const std::string& relative, uint32_t bytes) {
        // A failed ASSERT leaves this helper alone; the calling test is marked failed but runs on.
        ASSERT_TRUE(dir.write(relative, std::string(bytes, 'v')));
    }
};

TEST_F(l2_files, prefetchTakesFilesUpTo64KbAndLoadEvictsAroundBusyEntries) {
    // These two sizes stand on either side of the limit: 65536 bytes is still taken and 65537 is
    // refused.
    file("content/sounds/exact.vba", 65536);
    file("content/sounds/over.vba", 65537);
    file("content/sounds/a.vba", 40000);
    file("content/sounds/b.vba", 40000);
    file("content/sounds.ru/Default/hello.vba", 100);
    sound_cache_L2 l2;
    l2.create(1);
    EXPECT_TRUE(l2.prefetch(str_shared("exact"), nullptr));
    EXPECT_FALSE(l2.prefetch(str_shared("over"), nullptr));
    EXPECT_FALSE(l2.prefetch(str_shared("missing"), nullptr));
    const str_shared ru("ru");
    // The language becomes a suffix of the sounds folder, and the backslash inside the name
    // carries on as a subfolder.
    EXPECT_TRUE(l2.prefetch(str_shared("Default\\hello"), &ru)) << "the language's own folder";
    char path[260];
    ASSERT_TRUE(sound_cache_L2::path_of(path, str_shared("Default\\hello"), &ru));
    EXPECT_STREQ(path, "content\\sounds.ru\\Default\\hello.vba");
    ASSERT_TRUE(sound_cache_L2::path_of(path, str_shared("a"), nullptr));
    EXPECT_STREQ(path, "content\\sounds\\a.vba");
    // The two entries are exact and hello; the refused and the missing file leave no entry behind.
    EXPECT_EQ(l2.entry_count(), 2u);

    // No budget takes nothing; a megabyte takes both.
    sound_cache_L2 small;
    small.create(0);
    EXPECT_FALSE(small.load(str_shared("a"), nullptr)) << "no budget";
    sound_cache_L2 two;
    two.create(1);
    ASSERT_TRUE(two.load(str_shared("a"), nullptr));
    ASSERT_TRUE(two.load(str_shared("b"), nullptr));
    uint32_t size = 0;
    // begin_read marks the entry busy until the matching end_read. In between its bytes may be in
    // use, so remove has to refuse.
    ASSERT_NE(two.begin_read(str_shared("a"), &size), nullptr);
    EXPECT_EQ(size, 40000u);
    EXPECT_FALSE(two.remove(str_shared("a"))) << "busy";
    two.end_read(str_shared("a"));
    EXPECT_TRUE(two.remove(str_shared("a")));
    // The second removal finds no entry and reports false, the same answer a busy entry gives.
    EXPECT_FALSE(two.remove(str_shared("a")));
    EXPECT_FALSE(two.load(str_shared("missing"), nullptr));
    EXPECT_EQ(two.entry_count(), 1u) << "a missing file evicts nothing";
}

TEST_F(l2_files, withEveryEntryBusyALoadFailsAndOnlyTheBusyMoveToTheFront) {
    for (const char* n : {"one", "two", "three", "four"})
        file(std::string("content/sounds/") + n + ".vba", 30000);
    sound_cache_L2 cache;
    // 34 files take 1020000 bytes and leave 28576, too little for one more of 30000, so the next
    // load has to evict.
    cache.create(1); // 1048576 bytes: 34 files of 30000
    for (int i = 0; i < 34; ++i) {
        const std::string name = "f" + std::to_string(i);
        file("content/sounds/" + name + ".vba", 30000);
        ASSERT_TRUE(cache.load(str_shared(name.c_str()), nullptr)) << i;
    }
    for (int i = 0; i < 34; ++i)
        ASSERT_NE(cache.begin_read(str_shared(("f" + std::to_string(i)).c_str()), nullptr), nullptr);
    // The failed attempt must drop no entry and keep their order, because the load after the reads
    // end relies on f0 still being the least recent.
    EXPECT_FALSE(cache.load(str_shared("one"), nullptr)) << "no room can be made";
    EXPECT_EQ(cache.entry_count(), 34u);
    for (int i = 0; i < 34; ++i)
        cache.end_read(str_shared(("f" + std::to_string(i)).c_str()));
    // f0 was read first, so it is the least recent: it makes room.
    EXPECT_TRUE(cache.load(str_shared("one"), nullptr));
    // One entry of equal size goes and one comes, so the count stays at 34.
    EXPECT_EQ(cache.entry_count(), 34u);
    const u_vector<str_shared> order = cache.order();
    EXPECT_STREQ(order[0].c_str(), "one");
    for (const str_shared& n : order)
        EXPECT_STRNE(n.c_str(), "f0");
}

TEST_F(l2_files, thePrefetchListGivesTheSameNamesWhateverItsLineEnds) {
    for (const char* n : {"a", "b", "c"})
        file(std::string("content/sounds/") + n + ".vba", 100);
    file("content/sounds.us/spoken.vba", 100);
    // The lists cover blank lines at the start, middle and end, doubled carriage returns and a
    // last name without a line end. The fourth adds three names that must not count: one without
    // an entry, a localizable sound and a composite.
    const char* lists[] = {"a\r\nb\r\nc\r\n", "a\n\n\nb\r\r\nc", "\r\na\nb\nc\n\n",
                           "a\nb\nc\nnot_there\nspoken\nset"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        // A fresh manager for each list starts the cache empty, so a count of 3 cannot be left
        // over from the list before.
        sound_manager sm;
        sm.cache_l2().create(1);
        for (const char* n : {"a", "b", "c"})
            sound_test::library_sound(sm, n);
        sound_entry_plain* spoken = sound_test::library_sound(sm, "spoken");
        spoken->flags |= 1;           // localizable: skipped
        auto* set = new sound_random; // a composite: skipped
        set->set_name(str_shared("set"));
        sm.add_item(set);
        // The length goes in separately and leaves out the terminating zero, so the last name of a
        // list may end at the length alone.
        EXPECT_EQ(sm.prefetch_list(list, uint32_t(std::strlen(list))), 3u);
        EXPECT_EQ(sm.cache_l2().entry_count(), 3u);
    }
}

} // namespace
