/*
 * Builds small covers files in memory and checks what a cover manager makes of them: loaded covers
 * become the shared table that ids and links resolve through. Each file is an eight-byte header
 * followed by a keyed archive with one list of covers. Because the table is shared between
 * managers, the tests clear their managers before they end, and one test loads two at once to show
 * which of them the table follows.
 */
#include "ai/covers/cover_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "testing/archive_bytes.h"

namespace {

std::vector<uint8_t> covers_file(uint32_t covers, uint32_t magic = cover_manager::file_magic,
                                 uint32_t version = cover_manager::file_version) {
    // The eight bytes hold the magic, then the version, in the machine's own byte order, and the
    // archive body is appended after them. Passing another magic or version gives a file that is
    // wrong in its header alone.
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 4, &version, 4);
    const std::vector<uint8_t> body =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            uint32_t n = covers;
            io_array(w, 0, "ucovers", "rec_%04d", n, [](archive_stream& r, uint32_t i) {
                r.write_vec3f(0, "position", vec3f{float(i), 0.0f, 2.0f});
                r.write_s32(0, "ground_cell", 5);
                r.write_s32(0, "conn_reg", 1);
                r.write_u32(0, "dist_in_dir", 0);
                // Ids run from zero in list order, so three covers take ids 0 to 2 and leave 3
                // free.
                r.write_u16(0, "cover_id", uint16_t(i));
                r.write_u8(0, "group0", 255);
                r.write_u8(0, "group1", 255);
                r.write_u16(0, "pe_index", 0xFFFF);
                r.write_u16(0, "direction", 0);
                r.write_u8(0, "cover_type_id", 1);
                r.write_flags8(0, "allowed_actions", 0);
                r.write_fp32_q8(0, "radius", 1.0f, 0.0f, 10.0f);
                return true;
            });
        });
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(cover_manager, aCoversFileFillsTheTableThatLinksResolveThroughUntilCleared) {
    cover_manager m;
    const std::vector<uint8_t> file = covers_file(3);
    ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size())));
    ASSERT_EQ(m.count(), 3u);
    EXPECT_EQ(cover_table_find(2), m.record(2));
    EXPECT_FLOAT_EQ(m.record(2)->position.x, 2.0f);
    EXPECT_TRUE(m.ids().taken(0) && m.ids().taken(2));
    EXPECT_FALSE(m.ids().taken(3));
    ucover_link l;
    l.load_id(1);
    ASSERT_TRUE(l.resolve());

    // Files that are not covers files change nothing.
    const std::vector<uint8_t> others[] = {covers_file(1, 0x12345678),
                                           covers_file(1, cover_manager::file_magic, 7),
                                           std::vector<uint8_t>(file.begin(), file.begin() + 7)};
    for (const std::vector<uint8_t>& o : others) {
        EXPECT_FALSE(m.load_covers(o.data(), uint32_t(o.size())));
        EXPECT_EQ(m.count(), 3u);
        EXPECT_TRUE(l.link.is_alive());
    }

    m.clear();
    EXPECT_EQ(m.count(), 0u);
    EXPECT_EQ(cover_table_find(0), nullptr);
    EXPECT_FALSE(l.link.is_alive()) << "links read empty once the covers go";
    EXPECT_FALSE(m.ids().taken(0)) << "the ids are free again";
}

TEST(cover_manager, clearingAnOlderManagerLeavesTheInstalledTable) {
    const std::vector<uint8_t> file = covers_file(2);
    cover_manager older, newer;
    ASSERT_TRUE(older.load_covers(file.data(), uint32_t(file.size())));
    ucover_link old_link;
    old_link.load_id(0);
    ASSERT_TRUE(old_link.resolve());
    // This load replaces the table while the older manager is still loaded, which empties the link
    // resolved above. Clearing the older manager afterwards must leave the newer table in place.
    ASSERT_TRUE(newer.load_covers(file.data(), uint32_t(file.size())));
    EXPECT_FALSE(old_link.link.is_alive()) << "the replaced table's links read empty";
    older.clear();
    EXPECT_EQ(cover_table_find(1), newer.record(1));
    newer.clear();
    EXPECT_EQ(cover_table_find(1), nullptr);
}

TEST(cover_manager, aDamagedFileKeepsTheCoversBeforeTheDamage) {
    cover_manager m;
    std::vector<uint8_t> file = covers_file(4);
    // Twenty bytes off the end leave the header whole, so the load begins and then fails in the
    // body.
    file.resize(file.size() - 20);
    EXPECT_FALSE(m.load_covers(file.data(), uint32_t(file.size())));
    EXPECT_LT(m.count(), 4u);
    for (uint16_t i = 0; i < m.count(); ++i)
        EXPECT_EQ(cover_table_find(i), m.record(i));
    // The first id past the count finds nothing, so the table ends exactly where the manager's
    // count does.
    EXPECT_EQ(cover_table_find(uint16_t(m.count())), nullptr);
    m.clear();
}

} // namespace
