/*
 * Checks the life of a level's cover data in the manager: writing it to a file, loading it,
 * binding its links, saving who holds the covers, and unloading. Most tests start from bytes made
 * by one of two helpers, a keyed file with nothing but covers or a full set of lists written by
 * the manager itself. A load checks the header, reads the lists in a fixed order and installs the
 * covers as a table shared by all managers. Links are bound in a later step, and clearing empties
 * them and frees the ids. Damage keeps what was read before it.
 */
#include "ai/covers/cover_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "core/storage/storage_data.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// The defaults give a valid file. A test that needs a refused one changes the magic or the version
// and leaves the body as it is.
std::vector<uint8_t> covers_file(uint32_t covers, uint32_t magic = cover_manager::file_magic,
                                 uint32_t version = cover_manager::file_version) {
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
                // The id equals the list index, so no two covers clash and a load of n covers
                // takes the ids 0 to n - 1.
                r.write_u16(0, "cover_id", uint16_t(i));
                r.write_u8(0, "group0", 255);
                r.write_u8(0, "group1", 255);
                r.write_u16(0, "pe_index", 0xFFFF);
                r.write_u16(0, "direction", 0);
                r.write_u8(0, "cover_type_id", 1);
                r.write_flags8(0, "allowed_actions", 0);
                // Stored as one byte over the range 0 to 10, where 10 becomes 255, so 1.0 lands
                // near 25.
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
    // The lookup goes through the shared table, not through the manager, so equal pointers show
    // that the load installed the manager's own records.
    EXPECT_EQ(cover_table_find(2), m.record(2));
    EXPECT_FLOAT_EQ(m.record(2)->position.x, 2.0f);
    EXPECT_TRUE(m.ids().taken(0) && m.ids().taken(2));
    EXPECT_FALSE(m.ids().taken(3));
    ucover_link l;
    l.load_id(1);
    ASSERT_TRUE(l.resolve());

    // Files that are not covers files change nothing, and the level reads no combat covers with
    // them (it asks the same header question first).
    EXPECT_TRUE(cover_manager::covers_header_ok(file.data(), uint32_t(file.size())));
    // Three ways to fail the header: a wrong magic, a wrong version, and seven bytes where the
    // header needs eight.
    const std::vector<uint8_t> others[] = {covers_file(1, 0x12345678),
                                           covers_file(1, cover_manager::file_magic, 7),
                                           std::vector<uint8_t>(file.begin(), file.begin() + 7)};
    for (const std::vector<uint8_t>& o : others) {
        EXPECT_FALSE(m.load_covers(o.data(), uint32_t(o.size())));
        EXPECT_FALSE(cover_manager::covers_header_ok(o.data(), uint32_t(o.size())));
        EXPECT_EQ(m.count(), 3u);
        // The link bound before the refused load still works, so a file is turned down before the
        // installed table is touched.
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
    // Both managers are alive at once but there is one table. The later load takes it over, and
    // clearing a manager takes the table down only if it is that manager's.
    cover_manager older, newer;
    ASSERT_TRUE(older.load_covers(file.data(), uint32_t(file.size())));
    ucover_link old_link;
    old_link.load_id(0);
    ASSERT_TRUE(old_link.resolve());
    ASSERT_TRUE(newer.load_covers(file.data(), uint32_t(file.size())));
    EXPECT_FALSE(old_link.link.is_alive()) << "the replaced table's links read empty";
    // If this cleared the table without asking whose it is, the newer manager's covers could no
    // longer be found by id.
    older.clear();
    EXPECT_EQ(cover_table_find(1), newer.record(1));
    newer.clear();
    EXPECT_EQ(cover_table_find(1), nullptr);
}

TEST(cover_manager, aDamagedFileKeepsTheCoversBeforeTheDamage) {
    cover_manager m;
    std::vector<uint8_t> file = covers_file(4);
    file.resize(file.size() - 20);
    EXPECT_FALSE(m.load_covers(file.data(), uint32_t(file.size())));
    EXPECT_LT(m.count(), 4u);
    for (uint16_t i = 0; i < m.count(); ++i)
        EXPECT_EQ(cover_table_find(i), m.record(i));
    EXPECT_EQ(cover_table_find(uint16_t(m.count())), nullptr);
    m.clear();
}

// A level's whole cover data: three covers, their names and groups, moves listed out of order,
// region links (one from no cover) and the distance tables.
void fill(cover_manager& m) {
    // The fatal assertions return from the function they stand in, which is why this helper
    // returns void and fills a manager passed to it.
    ASSERT_TRUE(m.reserve_covers(3));
    for (int i = 0; i < 3; ++i) {
        cover_record* r = m.add_cover();
        ASSERT_TRUE(r);
        r->position = {float(i), 0.5f, -2.0f};
        r->ground_cell = 10 + i;
        r->conn_reg = i;
        r->dist_in_dir = 0x01020304u;
        r->group0 = uint8_t(i % 2);
        // The middle cover gets 0xFFFF and the others their own index, so the round trip covers
        // both an ordinary value and the highest one.
        r->pe_index = uint16_t(i == 1 ? 0xFFFF : i);
        r->direction = 0x4000;
        r->cover_type = 2;
        r->allowed_actions = 5;
        r->radius = 255;
    }
    EXPECT_EQ(m.add_cover(), nullptr) << "no room past the reserved count";
    m.names().push_back({str_shared("crate_west"), 0});
    // The number beside a name is the id of its cover, so looking up "wall_gap" leads to cover 2.
    m.names().push_back({str_shared("wall_gap"), 2});
    m.groups().push_back(str_shared("yard_north"));
    m.groups().push_back(str_shared("yard_south"));
    // Start covers out of order, with cover 2 twice. The costs 100 to 103 record the order of
    // insertion, so a test can tell after sorting whether equal starts kept their order.
    const uint16_t from[] = {2, 0, 2, 1};
    for (int i = 0; i < 4; ++i) {
        cover_link_record l;
        l.from.load_id(from[i]);
        l.to.load_id(uint16_t(i % 3));
        l.move_action = str_shared(i == 0 ? "jump_over" : "");
        l.cost = uint32_t(100 + i);
        l.trans_frame = uint16_t(i);
        l.trans_speed = 3;
        l.lnk_type = 1;
        m.move_links().push_back(static_cast<cover_link_record&&>(l));
    }
    cover_path_link p;
    p.from.load_id(0);
    p.to.load_id(1);
    p.cost = 700;
    p.anim_state = 1;
    p.mental_state = 2;
    m.path_links().push_back(p);
    // The same link is stored again with no start cover. The first copy is already in the list and
    // keeps its start at cover 0.
    p.from.load_id(0xFFFF);
    m.path_links().push_back(p);
    m.dist_coefs().push_back(1.5f);
    m.dist_coefs().push_back(2.25f);
    m.dist_infos().push_back(0x21);
    m.dist_infos().push_back(0x03);
}

// Runs the full set through the manager's own writer, so the loads that follow also test that
// writer and reader agree. The bytes are copied out because the memory storage goes away with this
// function.
std::vector<uint8_t> written(uint8_t flags) {
    cover_manager m;
    fill(m);
    storage_ref out(memory_writer::create());
    EXPECT_TRUE(m.write_covers(out.get(), flags));
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

TEST(cover_manager, theWrittenFileReadsBackWholeInEitherForm) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> file = written(flags);
        cover_manager m;
        // Collects what is logged while it is in scope. No lines means that the load found nothing
        // to complain about.
        test_support::log_recorder log;
        ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size()))) << int(flags);
        EXPECT_TRUE(log.lines().empty());
        ASSERT_EQ(m.count(), 3u);
        EXPECT_EQ(m.record(2)->ground_cell, 12);
        EXPECT_EQ(m.record(1)->pe_index, 0xFFFF);
        EXPECT_EQ(m.record(0)->radius, 255) << "10 m is stored back as the top byte";
        EXPECT_EQ(m.record(1)->dist_in_dir, 0x01020304u);
        EXPECT_EQ(m.find_by_name(str_shared("wall_gap")), m.record(2));
        EXPECT_EQ(m.find_by_name(str_shared("nowhere")), nullptr);
        EXPECT_EQ(m.group_index(str_shared("yard_south")), 1);
        EXPECT_EQ(m.group_index(str_shared("yard_east")), cover_manager::no_group);
        ASSERT_EQ(m.move_links().size(), 4u);
        // Loading leaves the moves in file order and the region links unbound. Both flags stay
        // false until the links are resolved.
        EXPECT_FALSE(m.move_links_sorted());
        EXPECT_STREQ(m.move_links()[0].move_action.c_str(), "jump_over");
        EXPECT_EQ(m.move_links()[3].cost, 103u);
        ASSERT_EQ(m.path_links().size(), 2u);
        EXPECT_FALSE(m.path_links_resolved());
        EXPECT_EQ(m.path_links()[0].cost, 700u);
        EXPECT_EQ(m.path_links()[0].mental_state, 2);
        EXPECT_FALSE(m.path_links()[1].from.valid) << "a stored 0xFFFF is no cover";
        ASSERT_EQ(m.dist_coefs().size(), 2u);
        EXPECT_FLOAT_EQ(m.dist_coefs()[1], 2.25f);
        ASSERT_EQ(m.dist_infos().size(), 2u);
        EXPECT_EQ(m.dist_infos()[0], 0x21);

        // Bound at the end of the level's set-up: moves by the cover they start at, file order
        // among equals; links to live covers resolve.
        m.resolve_links();
        EXPECT_TRUE(m.move_links_sorted() && m.path_links_resolved());
        // The moves start at 2, 0, 2 and 1 with costs 100 to 103. Ordered by start cover that
        // gives 101 for cover 0, 103 for cover 1, then 100 and 102 for cover 2 in their old order.
        const uint32_t costs[] = {101, 103, 100, 102};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(m.move_links()[i].cost, costs[i]) << i;
        EXPECT_TRUE(m.path_links()[0].to.link.is_alive());
        // This link was stored without a start cover, so resolving has nothing to bind and leaves
        // it empty.
        EXPECT_FALSE(m.path_links()[1].from.link.is_alive());

        // The unload frees the links, groups and tables and takes the covers down; the names stay.
        const ucover_link kept = m.path_links()[0].to;
        m.clear();
        EXPECT_EQ(m.count(), 0u);
        EXPECT_FALSE(kept.link.is_alive());
        EXPECT_TRUE(m.move_links().empty() && m.path_links().empty() && m.groups().empty());
        EXPECT_TRUE(m.dist_coefs().empty() && m.dist_infos().empty());
        EXPECT_EQ(m.names().size(), 2u);
        // The name is still listed, but its id no longer leads to a cover, so the lookup gives
        // null.
        EXPECT_EQ(m.find_by_name(str_shared("wall_gap")), nullptr) << "its cover is gone";
    }
}

TEST(cover_manager, idsTakenForDoubledOrMissingIdsGoBackWithTheUnload) {
    cover_manager m;
    ASSERT_TRUE(m.reserve_covers(3));
    for (int i = 0; i < 3; ++i)
        m.add_cover();
    // The writer stores the ids as they stand, so the file holds 0, 0 and 0xFFFF. This is how a
    // file with a doubled and a missing id is made.
    m.record(1)->id = 0;      // doubled
    m.record(2)->id = 0xFFFF; // missing
    storage_ref out(memory_writer::create());
    ASSERT_TRUE(m.write_covers(out.get(), 0));
    const std::vector<uint8_t> odd(out->bytes(), out->bytes() + out->content_length());
    // Gives back the ids this manager took before the odd file is loaded into it.
    m.clear();
    const std::vector<uint8_t> plain = covers_file(3);
    test_support::log_recorder log;
    ASSERT_TRUE(m.load_covers(odd.data(), uint32_t(odd.size())));
    // The doubled id is logged, the missing one is replaced without a line.
    EXPECT_EQ(log.lines().size(), 1u) << "the doubled id is told once";
    // The first free id of block 0, then of the block after it: a taken free id moves the search on.
    EXPECT_TRUE(m.ids().taken(1) && m.ids().taken(256)) << "free ids stand in for the two";
    m.clear();
    EXPECT_FALSE(m.ids().taken(0) || m.ids().taken(1) || m.ids().taken(256));
    log.clear();
    ASSERT_TRUE(m.load_covers(plain.data(), uint32_t(plain.size())));
    EXPECT_TRUE(log.lines().empty()) << "the next level's ids are all free for it";
    m.clear();
}

TEST(cover_manager, aBoundLinkNamesItsCoverUntilTheTableGoes) {
    const std::vector<uint8_t> file = written(0);
    cover_manager m;
    ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size())));
    ucover_link l;
    // Binding from a record sets the id and the valid flag together, so no separate load of the id
    // is needed before the link resolves.
    cover_link_bind(l, m.record(2));
    EXPECT_TRUE(l.valid);
    EXPECT_EQ(l.id, 2);
    EXPECT_TRUE(l.resolve());
    EXPECT_EQ(l.saved_id(), 2);
    // Binding to null turns the link back into one that names no cover: not valid, with the id
    // 0xFFFF.
    cover_link_bind(l, nullptr);
    EXPECT_FALSE(l.valid || l.resolve());
    EXPECT_EQ(l.id, 0xFFFF);
    // Bound again, this time to a live cover, so that the emptying below comes from the unload and
    // not from the null binding above.
    cover_link_bind(l, m.record(1));
    m.clear();
    EXPECT_FALSE(l.resolve()) << "the unload empties every link to its covers";
    // Looked at after the failed resolve: the link no longer claims to name a cover.
    EXPECT_FALSE(l.valid);
}

TEST(cover_manager, listsTheKeyedFileLacksAreSkipped) {
    // Covers and distance codes only: the lists between them are absent.
    std::vector<uint8_t> file(8);
    std::memcpy(file.data(), &cover_manager::file_magic, 4);
    std::memcpy(file.data() + 4, &cover_manager::file_version, 4);
    const std::vector<uint8_t> body =
        test_support::archive_bytes(archive_stream::flag_keyed, [](archive_stream& w) {
            // The cover list is present but has no entries, so the load succeeds with a count of
            // zero.
            uint32_t n = 0;
            io_array(w, 0, "ucovers", "rec_%04d", n, [](archive_stream&, uint32_t) { return true; });
            n = 1;
            // One group is written between the covers and the codes. The keys for names, moves,
            // region links and coefficients are absent, and the reader must pass over each of them
            // and still find what follows.
            io_array(w, 0, "ugroups", "rec_%04d", n, [](archive_stream& r, uint32_t) {
                r.write_stringz(0, "name", "only");
                return true;
            });
            const uint8_t codes[] = {7};
            w.write_u8_array(0, "pe_dist_infos", codes, 1);
        });
    file.insert(file.end(), body.begin(), body.end());
    cover_manager m;
    test_support::log_recorder log;
    ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size())));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(m.count(), 0u);
    EXPECT_EQ(m.group_index(str_shared("only")), 0);
    EXPECT_TRUE(m.names().empty() && m.move_links().empty() && m.dist_coefs().empty());
    ASSERT_EQ(m.dist_infos().size(), 1u);
    EXPECT_EQ(m.dist_infos()[0], 7);
}

// Where the damage lies decides what is kept: the lists before it whole, the damaged one up to
// its last whole entry, none after it; one line names the file and the list.
struct damage_case {
    // One kind of damage and the number of entries expected in each list afterwards. The counts
    // stand in file order, so the expected row falls to zero after the damaged list.
    const char* name;
    const char* list; // the list whose key the damage follows (keyed form)
    int offset;       // bytes past the key where the file is cut (or the byte replaced)
    int replace;      // -1 cut the file there, else the byte written there
    uint32_t covers;  // what is read
    uint32_t names, links, path_links, coefs;
};

class cover_file_damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(cover_file_damage, keepsWhatCameBeforeAndSaysWhere) {
    const damage_case& c = GetParam();
    // The keyed form is needed because the place of the damage is found by searching the bytes for
    // the list's key.
    std::vector<uint8_t> file = written(archive_stream::flag_keyed);
    // The key with its NUL, so "ulinks" is not found in "ulinks_pe".
    const std::string key(c.list, std::strlen(c.list) + 1);
    auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    ASSERT_NE(at, file.end());
    // The search key includes its NUL, and one is taken off again, so offset 0 is the NUL itself.
    // For "unames" found at p, an offset of 30 gives p + 6 + 30.
    const size_t pos = size_t(at - file.begin()) + key.size() - 1 + size_t(c.offset);
    // Checked before use: a position past the end would make the cut lengthen the file, or write
    // outside the buffer.
    ASSERT_LT(pos, file.size());
    if (c.replace < 0)
        file.resize(pos);
    else
        file[pos] = uint8_t(c.replace);
    cover_manager m;
    test_support::log_recorder log;
    // The optional last argument is the file's path. The logged line is expected to contain its
    // file name.
    EXPECT_FALSE(m.load_covers(file.data(), uint32_t(file.size()), "maps\\demo\\yard\\nav_map.covers"));
    EXPECT_EQ(m.count(), c.covers);
    EXPECT_EQ(m.names().size(), c.names);
    EXPECT_EQ(m.move_links().size(), c.links);
    EXPECT_EQ(m.path_links().size(), c.path_links);
    EXPECT_EQ(m.dist_coefs().size(), c.coefs);
    // The distance codes are the last list, so whatever is damaged in front of them leaves them
    // empty.
    EXPECT_TRUE(m.dist_infos().empty());
    int lines = 0;
    for (const std::string& l : log.lines())
        if (l.find("nav_map.covers") != std::string::npos && l.find(c.list) != std::string::npos) ++lines;
    // Together with the next check this means that the line naming the file and the list is the
    // only one logged, with no follow-up from the lists after it.
    EXPECT_EQ(lines, 1) << "one line naming the file and the list";
    EXPECT_EQ(log.lines().size(), 1u);
    for (uint16_t i = 0; i < m.count(); ++i)
        EXPECT_EQ(cover_table_find(i), m.record(i)) << "what was read is installed";
}

INSTANTIATE_TEST_SUITE_P(
    cases, cover_file_damage,
    ::testing::Values(damage_case{"cutInTheCovers", "ucovers", 40, -1, 0, 0, 0, 0, 0},
                      damage_case{"cutInTheNames", "unames", 30, -1, 3, 0, 0, 0, 0},
                      damage_case{"cutInTheSecondMove", "ulinks", 400, -1, 3, 2, 1, 0, 0},
                      damage_case{"unknownTagInARegionLink", "ulinks_pe", 45, 'Q', 3, 2, 4, 0, 0},
                      damage_case{"coefficientCountPastTheData", "pe_dist_coefs", 8, 0xFF, 3, 2, 4, 2, 0}),
    [](const ::testing::TestParamInfo<damage_case>& i) { return std::string(i.param.name); });

TEST(cover_manager, everyCutOfTheFileLoadsAPrefixOfItsLists) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> file = written(flags);
        // Starts at 8, so the header is whole in every cut and the body is what gets tested, from
        // no bytes at all up to one byte short of the full file.
        for (size_t n = 8; n < file.size(); ++n) {
            const std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
            cover_manager m;
            test_support::log_recorder log;
            // A cut between two lists reads as a file without the lists after it.
            const bool ok = m.load_covers(cut.data(), uint32_t(cut.size()));
            // Success and silence go together: a load that returns true logs nothing, and one that
            // returns false logs exactly one line.
            EXPECT_EQ(log.lines().size(), ok ? 0u : 1u) << n;
            // A list holds entries only when every list before it is whole.
            const uint32_t got[] = {m.count(),
                                    m.names().size(),
                                    m.groups().size(),
                                    m.move_links().size(),
                                    m.path_links().size(),
                                    m.dist_coefs().size(),
                                    m.dist_infos().size()};
            // The full counts in the same order as the lists above, which is the order in the
            // file.
            const uint32_t whole[] = {3, 2, 2, 4, 2, 2, 2};
            // For a list with entries, every earlier list must have its full count. If one name
            // was read, for example, all three covers must be there. Lists that came out empty
            // claim nothing about the ones before them.
            for (int k = 1; k < 7; ++k)
                if (got[k]) {
                    for (int j = 0; j < k; ++j)
                        EXPECT_EQ(got[j], whole[j]) << "cut at " << n << ", list " << k;
                }
        }
    }
}

// The covers' owner states in the level's saved state.
struct owners : entity_link_services, cover_owner_query {
    // The single entity of this small world. It is known by the id 40 in both directions, from id
    // to reference when loading and from object to id when saving.
    struct thing : ref_object {};
    thing held;
    bool leaving = false; // the holder is on its way out when saved
    // The initialiser runs before the constructor's body, so it catches the services that were
    // installed earlier. The destructor puts them back, so that later tests do not reach a
    // destroyed object.
    entity_link_services* saved = object_links_entity_services();
    owners() { object_links_set_entity_services(this); }
    ~owners() { object_links_set_entity_services(saved); }
    weak_ref ref() {
        weak_ref r;
        r.set_object(&held);
        return r;
    }
    weak_ref entity_by_id(uint16_t id) override { return id == 40 ? ref() : weak_ref(); }
    uint16_t entity_id(const ref_counted* e) override { return e == &held ? 40 : 0xFFFF; }
    kind owner_kind(const weak_ref& o) const override {
        // A dead reference is gone whatever the flag says. A live one is transient while the
        // holder is leaving and lasting otherwise.
        return !o.is_alive() ? gone : leaving ? transient : lasting;
    }
};

TEST(cover_manager, ownerStatesRoundTripAndACountPastTheTableIsReadAndDropped) {
    const std::vector<uint8_t> file = written(0);
    owners world;
    std::vector<uint8_t> saved;
    {
        cover_manager m;
        ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size())));
        // Locked twice by the same holder, which raises the lock count to 2. The loaded state must
        // bring back the count as well as the owner.
        ASSERT_TRUE(m.record(1)->lock_owner(world.ref()));
        m.record(1)->lock_owner(world.ref());
        // A wait on a cover that nobody holds. It is not expected to survive the saving, as the
        // check after the load shows.
        m.record(2)->next_lock = 9000;
        saved = test_support::archive_bytes(0, [&](archive_stream& w) {
            m.save_state(w, 4000, world);
            // A marker right after the states. It reads back correctly only if loading consumed
            // the state of every saved cover.
            w.write_u32(0, "after", 0xABCD);
        });
    }
    struct load_case {
        const char* name;
        uint32_t table; // covers of the level when loaded
    };
    // The saved state describes three covers. With a table of one, the states of covers 1 and 2
    // have no record to go to but must still be read, or the marker would be out of place.
    for (const load_case c : {load_case{"sameCovers", 3}, load_case{"fewerCovers", 1}}) {
        cover_manager m;
        // These covers are made by hand and have no owners, so an owner found after the load comes
        // from the saved state.
        ASSERT_TRUE(m.reserve_covers(c.table));
        for (uint32_t i = 0; i < c.table; ++i)
            m.add_cover();
        ref_ptr<archive_stream> ar = test_support::archive_reader(saved);
        ASSERT_TRUE(ar);
        ASSERT_TRUE(m.load_state(*ar, 100, world)) << c.name;
        uint32_t after = 0;
        EXPECT_TRUE(ar->read_u32(0, "after", after));
        EXPECT_EQ(after, 0xABCDu) << c.name << ": the states past the table were read";
        if (c.table == 3) {
            // The owner was saved as the id 40 and found again through the entity services, so it
            // is the same object as before.
            EXPECT_EQ(m.record(1)->owner.get<owners::thing>(), &world.held);
            EXPECT_EQ(m.record(1)->lock_count, 2);
            EXPECT_EQ(m.record(2)->next_lock, 0u) << "no owner: no wait";
        }
        EXPECT_FALSE(m.record(0)->owner.is_alive());
    }

    // A holder on its way out is saved as none; a damaged state fails.
    world.leaving = true;
    cover_manager m;
    ASSERT_TRUE(m.load_covers(file.data(), uint32_t(file.size())));
    m.record(0)->lock_owner(world.ref());
    const std::vector<uint8_t> leaving =
        test_support::archive_bytes(0, [&](archive_stream& w) { m.save_state(w, 0, world); });
    // Reset before loading, so that the missing owner below comes from the saved bytes and not
    // from an answer given during the load.
    world.leaving = false;
    ref_ptr<archive_stream> ar = test_support::archive_reader(leaving);
    ASSERT_TRUE(m.load_state(*ar, 0, world));
    EXPECT_FALSE(m.record(0)->owner.is_alive());
    // Nine bytes cannot hold the states of three covers, so the read runs out partway.
    const std::vector<uint8_t> cut(saved.begin(), saved.begin() + 9);
    ar = test_support::archive_reader(cut);
    // The failure is intended, so the stream is muted before the state is read from it.
    ar->mute_failures();
    EXPECT_FALSE(m.load_state(*ar, 0, world));
}

} // namespace
