// The diary list: items per level and note, the placeholder of the first campaign, the stop at the
// first unreachable level, the selection, and the entry limit of the stored form.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/game_ui.h"
#include "game/session/cgame.h"
#include "game/session/diary.h"
#include "game/session/net/net_prop_store.h"
#include "game/tests/game_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The three texts are copied into std::string so that the expectations can compare them with
// literals.
struct item {
    std::string caption, second, third;
    uint32_t flags;
};

// Records what fill_diary_items sends to the list. The index methods do no range check, so a
// caller must stay below count(). refreshed is -1 until refresh() is called, which tells a refresh
// with row 0 from none at all.
struct test_list final : ui_item_list {
    std::vector<item> items;
    int refreshed = -1;
    void clear() override { items.clear(); }
    bool add(const str_shared& a, const str_shared& b, const str_shared& c, uint32_t f) override {
        auto s = [](const str_shared& t) { return std::string(t.empty() ? "" : t.c_str()); };
        items.push_back({s(a), s(b), s(c), f});
        return true;
    }
    uint32_t count() const override { return uint32_t(items.size()); }
    uint32_t flags(uint32_t i) const override { return items[i].flags; }
    void set_flags(uint32_t i, uint32_t f) override { items[i].flags = f; }
    void refresh(uint32_t selected) override { refreshed = int(selected); }
};

// Each entry's text is made from its id, so id 5 reads "note_5" and a row's text alone tells which
// note was shown. An empty id list gives a level without entries, which the entry limit test
// starts from.
diary_level level(const char* name, const char* title, std::vector<uint32_t> note_ids) {
    diary_level l;
    l.name = str_shared(name);
    l.title = str_shared(title);
    l.text = str_shared("text");
    l.chapter_title = str_shared("chapter");
    for (uint32_t id : note_ids) {
        diary_entry e;
        e.id = id;
        e.text = str_shared(("note_" + std::to_string(id)).c_str());
        l.entries.push_back(static_cast<diary_entry&&>(e));
    }
    return l;
}

struct diary_fixture : ::testing::Test {
    cgame game;
    u_vector<diary_level> levels;
    net_prop_store slot;
    test_list list;
    const str_shared placeholder{"diary_not_collected"};
    void SetUp() override {
        levels.push_back(level("a\\one", "one", {4, 5, 6}));
        levels.push_back(level("a\\two", "two", {7}));
        levels.push_back(level("a\\three", "three", {8}));
        // The second note of the first level and the notes of the later levels; id 6 is not set.
        for (uint32_t id : {5u, 7u, 8u})
            slot.set(nullptr, id, 1);
        // Id 6 is stored with the value 0 while id 4 is never stored; the first test expects the
        // placeholder for both.
        slot.set(nullptr, 6, 0);
        // The third level stays out of reach until a test adds it, so a test can have a list that
        // stops early or one that runs to the end of the table.
        for (const char* l : {"a\\one", "a\\two"})
            game.available_levels.push_back(str_shared(l));
    }
    uint32_t fill(bool first_campaign, bool by_id = false, int32_t note = -1) {
        diary_fill_context c;
        c.levels = &levels;
        // A null placeholder selects the second campaign's layout; a set one is the text shown for
        // a missing note in the first.
        c.placeholder = first_campaign ? &placeholder : nullptr;
        c.slot = &slot;
        c.current_level = "a\\two";
        c.game = &game;
        c.select_by_id = by_id;
        c.note_id = note;
        return fill_diary_items(list, c);
    }
};

TEST_F(diary_fixture, theFirstCampaignListsEveryNoteWithThePlaceholder) {
    const uint32_t selected = fill(true);
    ASSERT_EQ(list.items.size(), 6u); // two levels (the third is not reached), four notes
    EXPECT_EQ(list.items[0].caption, "one");
    EXPECT_EQ(list.items[0].third, "chapter");
    // Captions count notes by their place in the level, not by id: ids 4, 5 and 6 become 1, 2 and
    // 3. Of these only 5 is collected, so only the middle row shows its own text.
    const struct {
        const char* caption;
        const char* second;
        uint32_t flags;
    } notes[] = {{"diary_note_1", "diary_not_collected", 0x22},
                 {"diary_note_2", "note_5", 0x20},
                 {"diary_note_3", "diary_not_collected", 0x22}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.items[1 + i].caption, notes[i].caption);
        EXPECT_EQ(list.items[1 + i].second, notes[i].second);
        EXPECT_EQ(list.items[1 + i].third, "one");
        EXPECT_EQ(list.items[1 + i].flags, notes[i].flags) << i;
    }
    // A block's last item is marked unless it is the table's last record's, here though the next
    // level is not reached.
    EXPECT_EQ(list.items[5].second, "note_7");
    EXPECT_EQ(list.items[5].flags, 0x22u);
    game.available_levels.push_back(str_shared("a\\three"));
    fill(true);
    // The second fill gives 8 rows, the 6 from before plus a header and a note, and not 14, so the
    // old rows do not stay in the list.
    ASSERT_EQ(list.items.size(), 8u);
    EXPECT_EQ(list.items[7].flags, 0x20u);
    // This value comes from the first fill and refreshed from the second. Both are 4 because rows
    // 0 to 3 belong to the first level, and a level added at the end moves nothing before it.
    EXPECT_EQ(selected, 4u); // the current level's header
    EXPECT_EQ(list.refreshed, 4);
}

TEST_F(diary_fixture, theSecondCampaignListsTheFirstNotesThenTheMissingOnes) {
    game.available_levels.push_back(str_shared("a\\three"));
    fill(false);
    // In the first level one of three notes is collected, so its header is followed by one text
    // row and two placeholder rows: 1 + 1 + 2 = 4.
    ASSERT_EQ(list.items.size(), 4u + 2u + 2u);
    EXPECT_EQ(list.items[1].caption, "diary_note_1");
    EXPECT_EQ(list.items[1].second, "note_4"); // the first entry's text, though the second was found
    EXPECT_EQ(list.items[1].flags, 0x20u);
    for (int i : {2, 3}) {
        EXPECT_EQ(list.items[i].caption, "diary_not_collected");
        EXPECT_EQ(list.items[i].third, "diary_not_collected");
        EXPECT_EQ(list.items[i].flags, 0x22u);
    }
    EXPECT_EQ(list.items[5].second, "note_7");
    EXPECT_EQ(list.items[5].flags, 0x22u); // end of the second block
    EXPECT_EQ(list.items[7].flags, 0x20u); // the table's last item
}

TEST_F(diary_fixture, theSelectionFollowsTheNoteId) {
    // Note 5 is the second note of the first level, so its row is 2, after the header and note 4.
    // Id 99 is in no level and gives row 0, not row 4 of the current level.
    const struct {
        int32_t note;
        uint32_t selected;
    } cases[] = {{5, 2}, {99, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(fill(true, true, c.note), c.selected) << c.note;
}

TEST_F(diary_fixture, noSlotCountsNothingCollected) {
    // The slot is left unset here, so note 5, which the fixture's slot marks as collected, must
    // not show its text.
    diary_fill_context c;
    c.levels = &levels;
    c.placeholder = &placeholder;
    c.game = &game;
    fill_diary_items(list, c);
    for (const item& i : list.items)
        EXPECT_NE(i.second, "note_5");
}

TEST(diary_window, aWindowWithoutAListBoxIsLeftAlone) {
    struct no_lists : game_test::quiet_game_ui {
        int asked = 0;
        ui_item_list* child_list(ui_window*, const char* name) override {
            EXPECT_STREQ(name, "list_box");
            ++asked;
            return nullptr;
        }
    } ui;
    game_test::game_ui_scope scope(&ui);
    cgame game;
    game.diary_select_by_id = true;
    game.diary_note_id = 3;
    game.fill_diary_list(nullptr);
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(game.diary_note_id, 3); // nothing happened: the selection waits for a list
}

TEST(diary_records, entriesPastTheLimitAreNotRead) {
    diary_level big = level("a\\big", "big", {});
    for (uint32_t i = 0; i < diary_level::max_entries + 2; ++i) {
        diary_entry e;
        e.id = i;
        big.entries.push_back(static_cast<diary_entry&&>(e));
    }
    storage_ref s(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), 0x10);
        ASSERT_TRUE(io_record(*w, big));
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, s->bytes(), uint32_t(s->content_length()));
    diary_level back;
    EXPECT_TRUE(io_record(*r, back));
    // The read succeeds with the two extra entries left out. Ids equal positions here, so a last
    // id of max_entries - 1 shows that the entries kept are the first ones.
    EXPECT_EQ(back.entries.size(), diary_level::max_entries);
    EXPECT_EQ(back.entries.back().id, diary_level::max_entries - 1);
}

} // namespace
