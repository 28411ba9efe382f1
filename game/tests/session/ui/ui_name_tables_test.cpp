// The user interface's name tables: their lengths and ends, handles equal to any other of the same
// text, and one build when two threads ask first.
#include "core/strings/str_shared.h"
#include "game/session/ui/ui_name_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

TEST(ui_name_tables, eachTableHasItsNamesInOrderBetweenTwoEmptyHandles) {
    const struct {
        const ui_name_table& table;
        uint32_t count;
        const char *first, *last;
        uint32_t probe;
        const char* probed;
    } rows[] = {
        {menu_names(), 55, "message_menu", "vorlan_mode", 11, "btn_ok"},
        {font_names(), 10, "regular", "typewriter", 6, "console"},
        {key_names(), 119, "$lmb", "special_symbols", 7, "$mouse_7"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        // The checks below index by this count, so a wrong one ends the test here.
        ASSERT_EQ(r.table.count, r.count);
        // The count leaves out the empty handles at both ends, and operator[] skips the first:
        // table[i] is names[i + 1]. The 55 menu names thus lie at 1 to 55, with empty handles at 0
        // and 56.
        EXPECT_EQ(r.table.names[0].c_str(), nullptr);
        EXPECT_EQ(r.table.names[r.count + 1].c_str(), nullptr);
        EXPECT_STREQ(r.table[0].c_str(), r.first);
        EXPECT_STREQ(r.table[r.count - 1].c_str(), r.last);
        // EXPECT_EQ on two char pointers compares addresses, not text.
        EXPECT_EQ(r.table[r.probe].c_str(), str_shared(r.probed).c_str()) << "the same interned handle";
    }
}

TEST(ui_name_tables_mt, twoThreadsAskingFirstGetTheOneTable) {
    const ui_name_table* seen[2] = {};
    // Each thread writes its own slot, and the joins come before both are read, so the array needs
    // no lock.
    std::thread a([&] { seen[0] = &key_names(); });
    std::thread b([&] { seen[1] = &key_names(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &key_names());
}

} // namespace
