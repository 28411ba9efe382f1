// Motion sets from motion folders: ids, name and folder tables, loading on first use and ahead
// through the I/O queue, and the name lists built over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/io_file_function.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "core/async/async_queue.h"
#include "core/memory/global_heap.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"
#include "motion_fixture.h"
#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"
#include "testing/debug_msg_hook.h"

namespace {

using namespace motion_fixture;

// Shared by the tests that listen to debug messages: they clear it, set the hook, run the loads,
// and unhook before they look at the texts.
std::vector<std::string> messages;
void watch(const char* text) {
    messages.push_back(text);
}

// The reads of the I/O queue go to the test's tree.
vfs* queue_tree = nullptr;
// Stands in for the I/O queue's file access. It hands over the bytes as open_raw gives them, with
// the unpacked size beside them, and on failure returns false with both outputs cleared.
bool tree_read(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    *out = nullptr;
    *unpacked_size = 0;
    uint32_t unpacked = 0;
    // Without a tree the reference stays empty, so the read fails like one for a missing file
    // instead of using a null pointer.
    ref_ptr<memory_reader> r = queue_tree ? queue_tree->open_raw(path, &unpacked) : ref_ptr<memory_reader>();
    if (!r) return false;
    io_bytes* b = io_bytes::create(uint32_t(r->size));
    if (!b) return false;
    // The bytes are copied because the reader r is let go when this function returns, while the
    // block goes on to the queue.
    std::memcpy(b->data(), r->data, size_t(r->size));
    *out = b;
    *unpacked_size = unpacked;
    return true;
}

// Writes the folder table as text for comparison. "(1,a)(4,b)" means that ids 0 to 1 are in folder
// a and ids 2 to 4 in folder b, since an entry holds the last id of its folder.
std::string folders_of(const motion_set& s) {
    std::string out;
    for (const motion_set::folder_entry& f : s.folders())
        out += "(" + std::to_string(f.last_id) + "," + f.folder.c_str() + ")";
    return out;
}

// An id that file_path refuses gives an empty string, which matches no expected path.
std::string path_of(const motion_set& s, uint16_t id) {
    char p[motion_set::path_chars];
    return s.file_path(id, p) ? p : "";
}

// One scan with its expected tables. A null probe_path skips the path check, as needed where the
// scan finds nothing and there is no id to ask for.
struct scan_case {
    const char* label;
    const char* folders;
    std::vector<int> files_per_folder; // folders "a", "b", "c"
    uint16_t count;
    const char* folder_table;
    uint16_t probe_id;
    const char* probe_path;
};

class motion_scan : public ::testing::TestWithParam<scan_case> {};

// The file names start with their folder's name, so no name occurs twice. That is why the name
// table must be as large as the id count, and why looking up name(id) must lead back to the same
// id.
TEST_P(motion_scan, givesDenseIdsAndOneFolderEntryPerFolderWithMotions) {
    const scan_case& c = GetParam();
    std::vector<std::pair<std::string, vfx::bytes>> all;
    const char* folder_names[] = {"a", "b", "c"};
    for (size_t f = 0; f < c.files_per_folder.size(); ++f)
        for (int i = 0; i < c.files_per_folder[f]; ++i)
            all = all + files(folder_names[f], {std::string(folder_names[f]) + "_m" + std::to_string(i)});
    motion_tree tree(all);
    motion_set s;
    EXPECT_EQ(s.scan_folders(tree.fs.get(), c.folders, crc_a, 3), c.count);
    EXPECT_EQ(s.count(), c.count);
    EXPECT_EQ(folders_of(s), c.folder_table);
    EXPECT_EQ(s.name_table_size(), c.count);
    if (c.probe_path) {
        EXPECT_EQ(path_of(s, c.probe_id), c.probe_path);
    }
    for (uint16_t id = 0; id < s.count(); ++id)
        EXPECT_EQ(s.find(s.name(id)), id);
}

// In twoAndThree folder a takes ids 0 and 1 and folder b takes 2 to 4, so id 3 is the second file
// of b, b_m1. Folders that are missing or have no motions get no entry and use up no id: with zz
// missing, b starts at 0.
INSTANTIATE_TEST_SUITE_P(
    cases, motion_scan,
    ::testing::Values(
        scan_case{"trailingBackslash", "a\\", {2}, 2, "(1,a)", 1, "content\\motions\\a\\a_m1.m2"},
        scan_case{"secondFolderEmpty", "a,b", {3, 0}, 3, "(2,a)", 2, "content\\motions\\a\\a_m2.m2"},
        scan_case{"twoAndThree", "a,b", {2, 3}, 5, "(1,a)(4,b)", 3, "content\\motions\\b\\b_m1.m2"},
        scan_case{"firstFolderMissing", "zz,b", {0, 2}, 2, "(1,b)", 0, "content\\motions\\b\\b_m0.m2"},
        scan_case{
            "emptyFieldScansNothing", "a,,c", {1, 0, 2}, 3, "(0,a)(2,c)", 2, "content\\motions\\c\\c_m1.m2"},
        scan_case{"emptyText", "", {2}, 0, "", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// The slots are a's idle 0 and walk 1, then b's idle and run as 2 and 3: four slots but three
// names. Lookup by name stops at slot 0, while slot 2 keeps the shared name and its own path in b.
TEST(motion_scan_names, aNameInTwoFoldersHasOneEntryWithTheFirstFoldersIdAndTwoSlots) {
    motion_tree tree(files("a", {"idle", "walk"}) + files("b", {"idle", "run"}));
    motion_set s;
    ASSERT_EQ(s.scan_folders(tree.fs.get(), "a,b", crc_a, 3), 4);
    EXPECT_EQ(s.name_table_size(), 3u);
    const str_shared idle("idle");
    EXPECT_EQ(s.find(idle), 0);
    EXPECT_TRUE(s.name(2) == idle);
    EXPECT_EQ(path_of(s, 2), "content\\motions\\b\\idle.m2");
}

// The scan lowers the case of file names but lookup does not lower its argument, so a caller has
// to pass the lower-case form.
TEST(motion_scan_names, anUpperCaseFileIsListedAndFoundUnderItsLowerCaseName) {
    motion_tree tree(files("Hero", {"Wave_Hello"}));
    motion_set s;
    ASSERT_EQ(s.scan_folders(tree.fs.get(), "Hero", crc_a, 3), 1);
    EXPECT_STREQ(s.name(0).c_str(), "wave_hello");
    EXPECT_EQ(s.find(str_shared("wave_hello")), 0);
    EXPECT_EQ(s.find(str_shared("Wave_Hello")), 0xFFFF);
}

// The 250 letters and the 16 characters of "content\motions\" come to 266 before a file name is
// added. The long folder takes no id, so the one after it starts at 0, and a single message is
// sent.
TEST(motion_scan_names, aFolderPathPastTheBufferIsSkippedAndTold) {
    const std::string longname(250, 'f');
    motion_tree tree(files("a", {"idle"}));
    messages.clear();
    debug_msg_set_hook(&watch);
    motion_set s;
    const std::string text = longname + ",a";
    EXPECT_EQ(s.scan_folders(tree.fs.get(), text.c_str(), crc_a, 3), 1);
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(folders_of(s), "(0,a)");
    ASSERT_EQ(messages.size(), 1u);
}

// Checks both functions against std::sort and std::unique on a parallel list of sort keys. Order
// means the order of the handles' keys, not of the texts.
TEST(name_lists, sortOrdersByHandleAndUniqueKeepsOneOfEachRun) {
    for (uint32_t n : {0u, 1u, 8u, 9u, 40u, 200u}) {
        name_list list;
        std::vector<uint64_t> keys;
        for (uint32_t i = 0; i < n; ++i) {
            // Every third name repeats an earlier one.
            const std::string t = "nl_" + std::to_string(i % 3 == 2 ? i / 2 : i * 7919 % 1000);
            list.push_back(str_shared(t.c_str()));
            keys.push_back(list.back().sort_key());
        }
        sort_name_list(list.data(), list.size());
        std::sort(keys.begin(), keys.end());
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(list[i].sort_key(), keys[i]) << n << " at " << i;
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // The list has to be sorted first, because unique_name_list joins equal neighbours only;
        // truncate_name_list then cuts off what is left behind the kept names.
        truncate_name_list(list, unique_name_list(list.begin(), list.end()));
        ASSERT_EQ(list.size(), keys.size()) << n;
        for (uint32_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i].sort_key(), keys[i]);
    }
}

// A skeleton of three bones with motions "m_lo", "m_hi" (handles in that order) and "both" in one
// folder, and collections over them.
class motion_names : public ::testing::Test {
  protected:
    // The crc and the three bones match what files() writes by default.
    void SetUp() override {
        s.set_crc(crc_a);
        ASSERT_TRUE(s.add_bone(str_shared("root"), bone_none, vec4f{0, 0, 0, 1}, vec4f{0, 0, 0, 0}));
        ASSERT_TRUE(s.add_bone(str_shared("b1"), 0, vec4f{0, 0, 0, 1}, vec4f{0, 1, 0, 0}));
        ASSERT_TRUE(s.add_bone(str_shared("b2"), 1, vec4f{0, 0, 0, 1}, vec4f{0, 1, 0, 0}));
        ASSERT_TRUE(s.scan_motion_folders(tree.fs.get(), "npc"));
        ASSERT_EQ(s.motion_count(), 3);
        lo = str_shared("m_lo");
        hi = str_shared("m_hi");
        // Which of the two handles has the lower key does not follow from their texts, so they are
        // swapped if needed; from here on lo sorts before hi.
        if (hi.sort_key() < lo.sort_key()) std::swap(lo, hi);
        // The members are given with the higher handle first, so that expanding the collection
        // breaks the ascending order once.
        const skeleton::collection_member desc[] = {{hi, 1}, {lo, 1}};
        ASSERT_TRUE(s.add_collection(str_shared("c_desc"), desc, 2));
        // Has the same name as one of the motions but contains a different one, so a test can tell
        // which of the two was chosen.
        const skeleton::collection_member both[] = {{lo, 1}};
        ASSERT_TRUE(s.add_collection(str_shared("both"), both, 1));
    }
    motion_tree tree{files("npc", {"m_lo", "m_hi", "both"})};
    // Held by reference count because motion requests keep their owner in a counted reference. It
    // is declared before s, which is bound to it during construction.
    ref_ptr<skeleton> held{new skeleton};
    skeleton& s = *held;
    str_shared lo, hi;
};

// The result counts the appended names that do not sort above the one before them, equal names
// included, so a caller can tell whether the list still needs sorting. Steps of one case share a
// list: the second "m_lo" gives 1 because it follows itself.
TEST_F(motion_names, expandCountsAppendsThatBreakAscendingOrder) {
    struct step {
        const char* name;
        int result;
        uint32_t size_after;
    };
    const std::vector<std::vector<step>> cases = {
        {{"c_desc", 1, 2}},               // second member lower than the first
        {{"m_lo", 0, 1}, {"m_lo", 1, 2}}, // one name twice
        {{"both", 0, 1}},                 // a motion and a collection: the motion only
        {{"nothing_of_that", 0, 0}},      // unknown
    };
    for (const auto& c : cases) {
        name_list out;
        for (const step& st : c) {
            EXPECT_EQ(s.expand_motion_name(out, str_shared(st.name)), st.result) << st.name;
            EXPECT_EQ(out.size(), st.size_after) << st.name;
        }
    }
    // The collection "both" holds lo, so finding "both" itself in the list shows that a motion is
    // preferred to a collection of the same name.
    name_list out;
    s.expand_motion_name(out, str_shared("both"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].c_str(), "both");
}

// Three motions and two collections make five names. "both" is listed twice, once from each part,
// and only the motions' part is checked for ascending order. A skeleton without motions adds
// nothing.
TEST_F(motion_names, listGivesTheTableNamesThenTheCollections) {
    name_list out;
    s.list_motion_names(out);
    ASSERT_EQ(out.size(), 5u);
    for (uint32_t i = 1; i < 3; ++i)
        EXPECT_LT(out[i - 1].sort_key(), out[i].sort_key());
    EXPECT_NE(s.find_collection(out[3]), nullptr);
    EXPECT_NE(s.find_collection(out[4]), nullptr);
    skeleton bare;
    name_list none;
    bare.list_motion_names(none);
    EXPECT_TRUE(none.empty());
}

// In the first case c_desc expands to both motions and m_lo names one of them again, yet two
// requests are expected.
TEST_F(motion_names, prefetchingNamesRequestsEveryMemberOnceAndUnknownNamesNothing) {
    struct names_case {
        std::vector<const char*> names;
        std::vector<const char*> motions; // requested, in id order
    };
    const names_case cases[] = {
        {{"c_desc", "m_lo"}, {"m_lo", "m_hi"}},
        {{"c_desc"}, {"m_lo", "m_hi"}},
        {{"both", "nothing_of_that"}, {"both"}},
        {{"nothing_of_that"}, {}},
    };
    for (const names_case& c : cases) {
        name_list names;
        for (const char* n : c.names)
            names.push_back(str_shared(n));
        sort_name_list(names.data(), names.size());
        motion_request_list out;
        s.motions()->prefetch_names(names, &s, out);
        std::vector<uint16_t> got, want;
        for (const motion_request& r : out.requests()) {
            EXPECT_EQ(r.owner.get(), &s);
            got.push_back(r.id);
        }
        for (const char* m : c.motions)
            want.push_back(s.motions()->find(str_shared(m)));
        // Sorting makes the comparison independent of the request order, while a motion requested
        // twice would still show up as an extra id.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.names[0];
    }
}

// ---- loading -----------------------------------------------------------------------------------

// Six motions "m0".."m5" in one folder, all for the set's skeleton.
class motion_loading : public ::testing::Test {
  protected:
    // The queue is created without starting its threads, so a test can look at a slot while its
    // read is still waiting. The previous file source is kept to be put back in TearDown.
    void SetUp() override {
        ASSERT_EQ(set.scan_folders(tree.fs.get(), "six", crc_a, 3), 6);
        for (uint16_t i = 0; i < 6; ++i)
            ids_by_name[i] = set.find(str_shared(("m" + std::to_string(i)).c_str()));
        queue_tree = tree.fs.get();
        old_reader = io_get_file_source();
        test_support::set_io_file_reader(&tree_read);
        queue = async_queue::create();
        ASSERT_NE(queue, nullptr);
    }
    // The order matters: outstanding reads finish first, while the tree and the set still exist,
    // then the threads stop, and only then are the file source and queue_tree reset, since
    // tree_read uses them.
    void TearDown() override {
        drain();
        queue->stop_threads();
        delete queue;
        io_set_file_source(old_reader);
        queue_tree = nullptr;
    }
    // Starts the threads if needed and then completes finished reads on the calling thread, up to
    // eight per round. Waiting without dispatch_completed would leave finished reads without their
    // completion.
    void drain() {
        if (!queue->running()) queue->start_threads();
        while (!queue->is_idle()) {
            queue->dispatch_completed(8);
            thread_yield(0);
        }
    }
    // Declared before set so that it is destroyed after it; the set was given this tree's file
    // system.
    motion_tree tree{files("six", {"m0", "m1", "m2", "m3", "m4", "m5"})};
    motion_set set;
    uint16_t ids_by_name[6] = {};
    async_queue* queue = nullptr;
    io_file_source* old_reader = nullptr;
};

// Slots 0, 1, 3 and 5 are loaded before each case. Listing 4, 2 and 2 with unload_others leaves
// just 2 and 4 loaded; without it all six are. An empty list with unload_others releases
// everything, and without it changes nothing.
TEST_F(motion_loading, prefetchLoadsTheListedIdsAndWithUnloadOthersReleasesTheRest) {
    struct prefetch_case {
        std::vector<uint16_t> ids; // descending
        bool unload_others;
        std::vector<bool> loaded_after;
    };
    const prefetch_case cases[] = {
        {{4, 2, 2}, true, {false, false, true, false, true, false}},
        {{4, 2, 2}, false, {true, true, true, true, true, true}},
        {{}, true, {false, false, false, false, false, false}},
        {{}, false, {true, true, false, true, false, true}},
    };
    for (const prefetch_case& c : cases) {
        // Everything but slots 2 and 4 loaded first: the listed ones load through the queue.
        set.unload();
        // The scan is repeated because unload also drops the ids, after which count() is 0.
        ASSERT_EQ(set.scan_folders(tree.fs.get(), "six", crc_a, 3), 6);
        for (uint16_t id : {0, 1, 3, 5})
            ASSERT_NE(set.acquire(id), nullptr);
        u_vector<uint16_t> ids;
        for (uint16_t id : c.ids)
            ids.push_back(id);
        set.prefetch(ids, nullptr, c.unload_others, queue);
        drain();
        for (uint16_t id = 0; id < 6; ++id) {
            const bool listed = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
            EXPECT_EQ(set.get(id) != nullptr, c.loaded_after[id] || listed) << "slot " << id;
        }
    }
}

// A slot that already holds its motion is not read again: the queue stays idle and the pointer is
// the same. Being listed also protects the slot from unload_others.
TEST_F(motion_loading, aLoadedSlotListedAgainKeepsItsMotion) {
    const motion* before = set.acquire(2);
    ASSERT_NE(before, nullptr);
    u_vector<uint16_t> ids;
    ids.push_back(2);
    set.prefetch(ids, nullptr, true, queue);
    EXPECT_TRUE(queue->is_idle());
    EXPECT_EQ(set.get(2), before);
}

// A waiting slot holds the marker pending() instead of a motion. get and acquire must answer null
// for it, because the marker must not reach a caller as a motion, and acquire must leave it in
// place for the queue to replace.
TEST_F(motion_loading, aPrefetchedSlotIsPendingUntilTheQueueHasRunAndAnswersNullMeanwhile) {
    u_vector<uint16_t> ids;
    ids.push_back(3);
    set.prefetch(ids, nullptr, false, queue); // no threads yet: the read waits
    EXPECT_EQ(set.slot_at(3)->m, motion_set::pending());
    EXPECT_EQ(set.get(3), nullptr);
    EXPECT_EQ(set.acquire(3), nullptr);
    EXPECT_EQ(set.slot_at(3)->m, motion_set::pending());
    drain();
    ASSERT_NE(set.get(3), nullptr);
    EXPECT_EQ(set.get(3)->bone_count, 3);
}

// Covers a set that was scanned but has loaded nothing. Afterwards id 0 is out of range, and get
// answers null for it.
TEST_F(motion_loading, unloadingANeverLoadedSetFreesItsNames) {
    set.unload();
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(set.get(0), nullptr);
}

// Files that do not belong to the set: each load is refused with its message and tried again.
struct bad_case {
    // message is a printf format whose %s takes the file's path; bones and crc are what the bad
    // file is written with.
    const char* label;
    uint16_t bones;
    uint32_t crc;
    bool present;
    const char* message;
};

class motion_rejects : public ::testing::TestWithParam<bad_case> {};

TEST_P(motion_rejects, leaveTheSlotNullTellWhyAndAreTriedAgain) {
    const bad_case& c = GetParam();
    // For the missing case the file "bad" is left out, and the motion "ok" is used instead once
    // its tree is gone.
    motion_tree tree(files("x", {"ok"}) + (c.present ? files("x", {"bad"}, c.bones, c.crc) : files("x", {})));
    motion_set set;
    set.scan_folders(tree.fs.get(), "x", crc_a, 3);
    uint16_t id = set.find(str_shared("bad"));
    if (!c.present) {
        // The file goes after the scan.
        id = set.find(str_shared("ok"));
        // Unmounting takes the file away after the scan has given it an id, so the failure happens
        // on loading and not on lookup.
        tree.fs->unmount();
    }
    ASSERT_NE(id, 0xFFFF);
    char path[motion_set::path_chars];
    ASSERT_TRUE(set.file_path(id, path));
    const std::string expected = std::string("![ANI] ") + c.message;
    messages.clear();
    debug_msg_set_hook(&watch);
    // Asked twice on purpose: two messages show that the second call tries the load again. The
    // slot must end up null, not pending, or later calls would give up without trying.
    EXPECT_EQ(set.acquire(id), nullptr);
    EXPECT_EQ(set.acquire(id), nullptr);
    debug_msg_set_hook(nullptr);
    ASSERT_EQ(messages.size(), 2u);
    char line[400];
    std::snprintf(line, sizeof line, expected.c_str(), path);
    EXPECT_EQ(messages[0], line);
    EXPECT_EQ(set.slot_at(id)->m, nullptr);
}

// In the first two cases one property is wrong and the other right, so each message can be tied to
// its own check.
INSTANTIATE_TEST_SUITE_P(
    cases, motion_rejects,
    ::testing::Values(bad_case{"otherCrc", 3, 0x0BADC0DEu, true, "Invalid motion: %s. Different bones crc."},
                      bad_case{"otherBoneCount", 4, crc_a, true, "Invalid motion: %s. Different bone count."},
                      bad_case{"missing", 3, crc_a, false, "Can't load motion: %s"}),
    [](const auto& info) { return std::string(info.param.label); });

// Neither file fits the set: "other" has the wrong crc with the right bone count, "fewer" the
// reverse. The same refusal is expected when the load finishes through the queue instead of in
// acquire.
TEST(motion_rejects_async, theQueuesCompletionChecksTheSkeletonToo) {
    motion_tree tree(files("x", {"other"}, 3, 0x0BADC0DEu) + files("x", {"fewer"}, 2, crc_a));
    motion_set set;
    ASSERT_EQ(set.scan_folders(tree.fs.get(), "x", crc_a, 3), 2);
    queue_tree = tree.fs.get();
    io_file_source* const old = io_get_file_source();
    test_support::set_io_file_reader(&tree_read);
    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    q->start_threads();
    u_vector<uint16_t> ids;
    ids.push_back(1);
    ids.push_back(0);
    messages.clear();
    debug_msg_set_hook(&watch);
    set.prefetch(ids, nullptr, false, q);
    // The hook stays set for the whole loop, because a refusal is reported while the loads are
    // being completed. The loop must end before the set and the tree go out of scope.
    while (!q->is_idle()) {
        q->dispatch_completed(8);
        thread_yield(0);
    }
    debug_msg_set_hook(nullptr);
    q->stop_threads();
    delete q;
    io_set_file_source(old);
    queue_tree = nullptr;
    EXPECT_EQ(set.slot_at(0)->m, nullptr);
    EXPECT_EQ(set.slot_at(1)->m, nullptr);
    // One message for each refused file; the texts are not compared, so the order in which the
    // reads finish does not matter.
    EXPECT_EQ(messages.size(), 2u);
}

} // namespace
