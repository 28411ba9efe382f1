// The covers compiler: a level's covers written by the engine's cover manager read back whole
// through its reader, links naming their covers by id; bad sources give their line and reason.
#include "ai/covers/cover_manager.h"
#include "core/compression/half.h"
#include "tools/contentc/covers_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The declaration order matters here: "west" and "door" become groups 0 and 1, and the covers get
// ids 0, 1 and 2. The unnamed cover sits between "a" and "b" so that a link to "b" has to resolve
// to id 2, which shows that unnamed covers still take an id. Reordering any statement changes the
// expected indices below.
const char covers_yard[] = R"(covers "Demo/Yard" {
    group "west"
    group "door"
    cover "a" -1 0 -2 {
        facing 2 0 0
        radius 1.5
        group "door"
        group "west"
        type 3
        actions 5
        cell 7
        region 1
        pe 2
        protection 10 0 1 2
    }
    cover "" 4 0 0 {
    }
    cover "b" 1 0 2 {
    }
    move "b" "a" 400 action "jump_over" add "peek" frame 4 speed 2 type 1
    move "a" "b" 5
    region_link "a" "b" 700 anim 1 mental 2
    distance_coefs 1.5 2
    distance_codes 0x21 3
}
)";

TEST(covers_source, aLevelsCoversReadBackThroughTheEngineInBothForms) {
    // Both archive forms must give the same records, so every expectation in the loop holds for
    // each. A failed ASSERT leaves the whole test, so a break in the unkeyed pass keeps the keyed
    // one from running.
    for (const bool keyed : {false, true}) {
        std::vector<content::covers_file> out;
        content::error err;
        ASSERT_TRUE(content::compile_covers(covers_yard, "covers.txt", keyed, out, err)) << err.text();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(content::covers_host_path(out[0]), "maps/Demo/Yard/nav_map.covers");
        cover_manager m;
        ASSERT_TRUE(m.load_covers(out[0].bytes.data(), uint32_t(out[0].bytes.size()))) << keyed;
        ASSERT_EQ(m.count(), 3u);
        // A reference into the manager's own storage, so it must not outlive `m`.
        const cover_record& a = *m.record(0);
        EXPECT_FLOAT_EQ(a.position.z, -2.0f);
        EXPECT_EQ(a.direction, normal16_pack(1.0f, 0.0f, 0.0f)) << "the facing made unit";
        // The radius is stored in one byte at 25.5 steps a metre, so 10 m fills it at 255. Here
        // 1.5 * 25.5 = 38.25, which rounds to 38.
        EXPECT_EQ(a.radius, uint8_t(std::lround(1.5f * 25.5f)));
        // The slots follow the order inside the cover, not the order of declaration: "door" is
        // listed first and so fills group0 with its index 1, and "west" fills group1 with 0.
        EXPECT_EQ(a.group0, 1);
        EXPECT_EQ(a.group1, 0);
        EXPECT_EQ(a.cover_type, 3);
        EXPECT_EQ(a.allowed_actions, 5);
        EXPECT_EQ(a.ground_cell, 7);
        EXPECT_EQ(a.conn_reg, 1);
        EXPECT_EQ(a.pe_index, 2);
        // Each distance takes one byte at the radius's scale: 10 m gives 0xFF, 0 gives 0x00, 1 m
        // gives 25.5 rounded up to 0x1A, and 2 m gives 51, or 0x33.
        EXPECT_EQ(a.dist_in_dir, 0x331A00FFu) << "+z lowest: 10 m, 0, 1 m, 2 m";
        // An empty block shows the defaults: facing +z, and a "none" value for type, group, cell
        // and pe that differs from the valid index 0.
        const cover_record& unnamed = *m.record(1);
        EXPECT_EQ(unnamed.direction, normal16_pack(0.0f, 0.0f, 1.0f));
        EXPECT_EQ(unnamed.cover_type, 255);
        EXPECT_EQ(unnamed.group0, cover_manager::no_group);
        EXPECT_EQ(unnamed.ground_cell, -1);
        EXPECT_EQ(unnamed.pe_index, 0xFFFF);
        EXPECT_EQ(m.names().size(), 2u) << "unnamed covers have no entry";
        // The lookup must return the very record held at id 2, not an equal one elsewhere, so the
        // pointers are compared.
        EXPECT_EQ(m.find_by_name(str_shared("b")), m.record(2));
        EXPECT_EQ(m.group_index(str_shared("door")), 1);
        ASSERT_EQ(m.move_links().size(), 2u);
        // Move links keep the source's order: the jump from cover 2 stays ahead of the link from
        // cover 0, unlike region links, which are regrouped.
        const cover_link_record& jump = m.move_links()[0];
        EXPECT_EQ(jump.from.id, 2);
        EXPECT_EQ(jump.to.id, 0);
        EXPECT_STREQ(jump.move_action.c_str(), "jump_over");
        EXPECT_STREQ(jump.move_action_add.c_str(), "peek");
        EXPECT_EQ(jump.cost, 400u);
        EXPECT_EQ(jump.trans_frame, 4);
        EXPECT_EQ(jump.trans_speed, 2);
        EXPECT_EQ(jump.lnk_type, 1);
        ASSERT_EQ(m.path_links().size(), 1u);
        EXPECT_EQ(m.path_links()[0].to.id, 2);
        EXPECT_EQ(m.path_links()[0].anim_state, 1);
        EXPECT_EQ(m.path_links()[0].mental_state, 2);
        ASSERT_EQ(m.dist_coefs().size(), 2u);
        ASSERT_EQ(m.dist_infos().size(), 2u);
        EXPECT_EQ(m.dist_infos()[0], 0x21);
    }
}

// Region links listed in any order come out grouped by their first cover, ascending, each cover's in
// the source's order: the engine bisects on the first cover to find a cover's links.
TEST(covers_source, regionLinksComeOutGroupedByTheirFirstCover) {
    const char src[] = R"(covers "Demo/Links" {
    cover "a" 0 0 0 {
    }
    cover "b" 1 0 0 {
    }
    cover "c" 2 0 0 {
    }
    region_link "c" "a" 10
    region_link "a" "c" 20
    region_link "c" "b" 30
    region_link "b" "a" 40
    region_link "a" "b" 50
}
)";
    std::vector<content::covers_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_covers(src, "covers.txt", false, out, err)) << err.text();
    ASSERT_EQ(out.size(), 1u);
    cover_manager m;
    ASSERT_TRUE(m.load_covers(out[0].bytes.data(), uint32_t(out[0].bytes.size())));
    ASSERT_EQ(m.path_links().size(), 5u);
    // Each cost is unique and so identifies its statement. Cover "a" keeps 20 before 50 although
    // those lead to ids 2 and 1, so the sort must be stable and must not order by target.
    const uint32_t costs[] = {20, 50, 40, 10, 30};
    const uint16_t from[] = {0, 0, 1, 2, 2};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.path_links()[i].from.id, from[i]) << i;
        EXPECT_EQ(m.path_links()[i].cost, costs[i]) << i;
    }
}

// Combat covers come out in cover order with one search cell each at their cover, as the level's
// reader takes them; the nearest-cell search and the cover lookup answer from them.
TEST(covers_source, combatCoversReadBackInCoverOrderWithTheirCells) {
    // The two combat statements stand in the opposite order to their covers, so an output that
    // kept statement order would fail. The coordinates are fractional and partly negative to show
    // how cells are rounded.
    const char source[] = R"(covers "demo/x" {
    cover "far" 20.5 0 -3.2 {
    }
    cover "near" -1.5 1 2.5 {
    }
    combat "near" {
        fire -1 1 2 sector 5 protection 15 8 3 cell 4
        fire -2 1 2
    }
    combat "far" {
        fire 20 0 -3 sector 1
    }
}
)";
    std::vector<content::covers_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_covers(source, "covers.txt", false, out, err)) << err.text();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(content::covers_host_path(out[0], "nav_map.human_combat_covers.pc"),
              "maps/demo/x/nav_map.human_combat_covers.pc");
    cover_manager m;
    ASSERT_TRUE(m.load_covers(out[0].bytes.data(), uint32_t(out[0].bytes.size())));
    // Combat covers are a second buffer beside the covers' bytes. This call's result is not
    // tested, so the size check that follows is what catches a failed load.
    m.load_combat_covers(out[0].combat.data(), uint32_t(out[0].combat.size()));
    ASSERT_EQ(m.combat_covers().size(), 2u);
    EXPECT_EQ(m.combat_covers()[0].cover, 0) << "sorted by cover, not by statement";
    const combat_cover& n = m.combat_covers()[1];
    EXPECT_EQ(n.cover, 1);
    // Two fire statements give 3 rather than 2, so this is not a count; it matches one bit for
    // each filled slot, 1 | 2.
    EXPECT_EQ(n.positions, 3);
    float at[3];
    int32_t cell = 0;
    // A firing position is raw bytes, with three floats at offset 0 and a 32-bit cell at 12.
    // Copying them out avoids alignment and aliasing trouble.
    std::memcpy(at, n.fire[0], 12);
    std::memcpy(&cell, n.fire[0] + 12, 4);
    EXPECT_EQ(at[0], -1.0f);
    EXPECT_EQ(cell, 4);
    // The values 15 8 3 are four bits each: 15 and 8 share this byte as 0xF8, and 3 shares the
    // next with sector 5 as 0x53.
    EXPECT_EQ(n.fire[0][32], 0xF8) << "own sector high, next low";
    EXPECT_EQ(n.fire[0][33], 0x53) << "sector high, previous low";
    std::memcpy(&cell, n.fire[1] + 12, 4);
    EXPECT_EQ(cell, -1) << "off the map unless given";
    EXPECT_EQ(m.cell_axis(), 1u);
    ASSERT_EQ(m.combat_cells().size(), 2u);
    // Truncation goes toward zero, so x = -1.5 falls in cell -1, where rounding down would give
    // -2. That puts "near" ahead of "far" at 20.
    EXPECT_EQ(m.combat_cells()[0].major, -1) << "x truncated, cells sorted by it";
    EXPECT_EQ(m.combat_cells()[0].minor, 2);
    // An index into the sorted combat covers, where "near" comes second.
    EXPECT_EQ(m.combat_cells()[0].combat, 1);
    const combat_cover* found = nullptr;
    EXPECT_TRUE(m.combat_cover_of(m.record(0), found));
    EXPECT_EQ(found, &m.combat_covers()[0]);

    // No combat statement, no file.
    ASSERT_TRUE(content::compile_covers("covers \"demo/y\" {\n}\n", "covers.txt", false, out, err));
    // `out` was already filled by the first compile, so the newest level is read from the back.
    EXPECT_TRUE(out.back().combat.empty());
}

// One refused source: `line` counts from 1, and `reason` need only be a part of the message, so
// the wording around it may change.
struct bad_covers_case {
    const char* name;
    const char* source;
    int line;
    const char* reason;
};

class bad_covers_source : public ::testing::TestWithParam<bad_covers_case> {};

// A refusal must also leave `out` empty, so that no level is handed on half compiled.
TEST_P(bad_covers_source, isRefusedWithItsLineAndReason) {
    const bad_covers_case& c = GetParam();
    std::vector<content::covers_file> out;
    content::error err;
    EXPECT_FALSE(content::compile_covers(c.source, "bad.txt", false, out, err));
    EXPECT_EQ(err.line, c.line) << err.text();
    EXPECT_NE(err.message.find(c.reason), std::string::npos) << err.text();
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, bad_covers_source,
    ::testing::Values(
        bad_covers_case{"linkToAnUnknownCover",
                        "covers \"x\" {\n cover \"a\" 0 0 0 {\n }\n move \"a\" \"b\" 4\n}\n", 4,
                        "no cover 'b'"},
        bad_covers_case{"undeclaredGroup", "covers \"x\" {\n cover \"a\" 0 0 0 {\n  group \"g\"\n }\n}\n", 2,
                        "group 'g' is not declared"},
        bad_covers_case{"threeGroups",
                        "covers \"x\" {\n group \"g\"\n cover \"a\" 0 0 0 {\n  group \"g\"\n  group \"g\"\n  "
                        "group \"g\"\n }\n}\n",
                        6, "at most two groups"},
        bad_covers_case{"radiusPastTen", "covers \"x\" {\n cover \"a\" 0 0 0 {\n  radius 10.5\n }\n}\n", 3,
                        "0 to 10"},
        bad_covers_case{"noFacing", "covers \"x\" {\n cover \"a\" 0 0 0 {\n  facing 0 0 0\n }\n}\n", 2,
                        "facing"},
        bad_covers_case{"nameTwice",
                        "covers \"x\" {\n cover \"a\" 0 0 0 {\n }\n cover \"a\" 1 0 0 {\n }\n}\n", 4,
                        "second cover named 'a'"},
        bad_covers_case{"levelTwice", "covers \"x\" {\n}\ncovers \"X\" {\n}\n", 3, "repeats"},
        bad_covers_case{"codePastAByte", "covers \"x\" {\n distance_codes 256\n}\n", 2, "0 to 255"},
        bad_covers_case{"combatOnNoCover", "covers \"x\" {\n combat \"a\" {\n  fire 0 0 0\n }\n}\n", 2,
                        "names no cover 'a'"},
        bad_covers_case{"combatTwice",
                        "covers \"x\" {\n cover \"a\" 0 0 0 {\n }\n combat \"a\" {\n  fire 0 0 0\n }\n"
                        " combat \"a\" {\n  fire 0 0 0\n }\n}\n",
                        7, "second combat cover"},
        bad_covers_case{
            "sevenFiringPositions",
            "covers \"x\" {\n combat \"a\" {\n  fire 0 0 0\n  fire 0 0 0\n  fire 0 0 0\n  fire 0 0 "
            "0\n  fire 0 0 0\n  fire 0 0 0\n  fire 0 0 0\n }\n}\n",
            9, "at most six"},
        bad_covers_case{"sectorPastSeven", "covers \"x\" {\n combat \"a\" {\n  fire 0 0 0 sector 8\n }\n}\n",
                        3, "0 to 7"},
        bad_covers_case{"noFiringPosition", "covers \"x\" {\n combat \"a\" {\n }\n}\n", 2,
                        "needs a firing position"},
        bad_covers_case{"unknownStatement", "covers \"x\" {\n cover \"a\" 0 0 0 {\n  colour 1\n }\n}\n", 3,
                        "unknown cover statement 'colour'"}),
    [](const ::testing::TestParamInfo<bad_covers_case>& i) { return std::string(i.param.name); });

} // namespace
