// The stress level's generator: its arguments are checked, the same seed gives the same sources,
// and what it writes compiles with the ordinary commands' compilers into the counts asked for.
#include "tools/contentc/animation/camera_tracks.h"
#include "tools/contentc/collision_form.h"
#include "tools/contentc/entity_list.h"
#include "tools/contentc/render/level_file.h"
#include "tools/contentc/render/stress_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using stress_words = std::vector<std::string>;

// Numbers are passed as text so that a case can hold what no integer could, such as "many", an
// empty word or 4294967296.
stress_words stress_args(const std::string& seed, const std::string& props, const std::string& bodies,
                         const std::string& chars) {
    return {"--seed", seed, "--props", props, "--bodies", bodies, "--characters", chars, "--out", "x"};
}

struct stress_bad_case {
    stress_words args;
    const char* message; // a part of the refusal
};

class bad_stress_arguments : public ::testing::TestWithParam<stress_bad_case> {};

TEST_P(bad_stress_arguments, areRefusedWithTheReason) {
    content::stress_options o;
    std::string out;
    // The parser returns its reason as the result, and an empty string means the arguments were
    // accepted.
    const std::string why = content::parse_stress_arguments(GetParam().args, o, out);
    EXPECT_NE(why.find(GetParam().message), std::string::npos) << why;
}

// The number rows sit at the edges. 65280 is one past the largest count, 4294967296 one past a
// 32-bit seed, and 15 one below the fewest props. In the row for the total each count is allowed
// by itself, but a character takes five entities: 60000 + 5000 + 5 * 56 = 65280, one too many.
INSTANTIATE_TEST_SUITE_P(
    stress_level, bad_stress_arguments,
    ::testing::Values(
        stress_bad_case{{"--props", "2000", "--bodies", "200", "--characters", "32", "--out", "x"},
                        "stress needs --seed"},
        stress_bad_case{{"--seed", "1", "--props", "2000", "--bodies", "200", "--characters", "32"},
                        "stress needs --out"},
        stress_bad_case{stress_args("1", "-5", "200", "32"), "--props takes a whole number from 0 to 65279"},
        stress_bad_case{stress_args("1", "many", "200", "32"), "--props takes a whole number"},
        stress_bad_case{stress_args("1", "2000", "65280", "32"),
                        "--bodies takes a whole number from 0 to 65279"},
        stress_bad_case{stress_args("4294967296", "2000", "200", "32"),
                        "--seed takes a whole number from 0 to"},
        stress_bad_case{stress_args("1", "2000", "200", ""), "--characters takes a whole number"},
        stress_bad_case{stress_args("1", "15", "0", "0"), "--props takes at least 16"},
        stress_bad_case{stress_args("1", "60000", "5000", "56"),
                        "make 65280 entities; a level list holds at most 65279"},
        stress_bad_case{{"--seed", "1", "--seed", "2"}, "--seed is given twice"},
        stress_bad_case{{"--seed"}, "--seed takes a whole number"},
        stress_bad_case{{"--out"}, "--out needs a folder"},
        stress_bad_case{{"--walls", "3"}, "unknown argument '--walls'"}));

TEST(stress_level, goodArgumentsAreTakenWhole) {
    content::stress_options o;
    std::string out;
    // One character fewer than in the refused case: 60000 + 5000 + 5 * 55 = 65275, which fits
    // under 65279.
    EXPECT_EQ(content::parse_stress_arguments(stress_args("7", "60000", "5000", "55"), o, out), "");
    EXPECT_EQ(o.seed, 7u);
    EXPECT_EQ(o.props, 60000u);
    EXPECT_EQ(o.bodies, 5000u);
    EXPECT_EQ(o.characters, 55u);
    EXPECT_EQ(out, "x");
}

TEST(stress_level, theSameSeedGivesTheSameSourcesAndAnotherMovesTheEntities) {
    const content::stress_options a{5, 300, 40, 8};
    const content::stress_sources one = content::generate_stress_level(a),
                                  two = content::generate_stress_level(a);
    EXPECT_EQ(one.geometry, two.geometry);
    EXPECT_EQ(one.entities, two.entities);
    EXPECT_EQ(one.track, two.track);
    EXPECT_EQ(one.level, two.level);
    // The fields are seed, props, bodies and characters in that order, so the seed is the one
    // thing that differs from a.
    const content::stress_sources other = content::generate_stress_level({6, 300, 40, 8});
    EXPECT_NE(one.entities, other.entities);
    // The rooms do not depend on the seed: it moves what stands in them, not the walls.
    EXPECT_EQ(one.geometry, other.geometry);
}

struct stress_count_case {
    uint32_t props, bodies, characters;
};

class stress_counts : public ::testing::TestWithParam<stress_count_case> {};

TEST_P(stress_counts, compileIntoTheEntitiesAskedFor) {
    const stress_count_case c = GetParam();
    // The seed is fixed, so a failing count can be reproduced from the case's three numbers.
    const content::stress_sources s = content::generate_stress_level({11, c.props, c.bodies, c.characters});
    content::entity_list_options eo;
    eo.keyed = true;
    std::vector<content::entity_list_source> lists;
    content::error err;
    ASSERT_TRUE(content::compile_entity_lists(s.entities, "stress", eo, lists, err)) << err.text();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].name, "demo\\stress");
    // A character comes with the four points of its patrol.
    EXPECT_EQ(lists[0].records, c.props + c.bodies + 5 * c.characters);
    // Every class the counts name, and none they do not.
    auto count = [&](const char* header) {
        size_t n = 0;
        // The search goes on one character past the last hit, as starting at the hit itself would
        // find it again for ever.
        for (size_t at = s.entities.find(header); at != std::string::npos;
             at = s.entities.find(header, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("entity STATICPROP id "), c.props);
    EXPECT_EQ(count("entity O_PHYSICS id "), c.bodies);
    EXPECT_EQ(count("entity HUMAN id "), c.characters);
    // The four classes add up to the record total checked above, for example 2000 + 200 + 32 + 128
    // = 2360, which leaves no room for an entity of another class.
    EXPECT_EQ(count("entity PATROL_POINT id "), 4 * c.characters);
}

// The first case is the fewest props with nothing else, so counts of zero have to work. The last
// uses 97, 7 and 3, which do not divide evenly among sixteen sectors.
INSTANTIATE_TEST_SUITE_P(stress_level, stress_counts,
                         ::testing::Values(stress_count_case{16, 0, 0}, stress_count_case{2000, 200, 32},
                                           stress_count_case{97, 7, 3}));

TEST(stress_level, sixteenSectorsJoinNeighbourByNeighbourThroughPortals) {
    const content::stress_sources s = content::generate_stress_level({1, 2000, 200, 32});
    std::vector<content::collision_form_file> forms;
    content::error err;
    ASSERT_TRUE(content::compile_collision_forms(s.geometry, "stress", forms, err)) << err.text();
    ASSERT_EQ(forms.size(), 1u);
    ASSERT_TRUE(forms[0].level);
    std::set<uint16_t> sectors;
    for (const content::render_geometry_part& p : forms[0].render_parts)
        sectors.insert(p.sector);
    EXPECT_EQ(sectors.size(), content::stress_sectors);
    // With as many distinct numbers as there are sectors and the largest one below that count, the
    // numbers run from 0 without a gap.
    EXPECT_EQ(*sectors.rbegin(), content::stress_sectors - 1);
    // A 4 x 4 grid: 12 doorways along each axis, each between grid neighbours.
    ASSERT_EQ(forms[0].render_portals.size(), 24u);
    std::set<std::pair<int, int>> joined;
    for (const content::render_geometry_portal& p : forms[0].render_portals) {
        const int a = p.front, b = p.back;
        // Sectors are numbered row by row, four to a row, and the front has the lower number. The
        // step a + 1 is refused at the end of a row: 3 and 4 follow each other but lie in
        // different rows. The step a + 4 leads to the next row, as from 0 to 4.
        EXPECT_TRUE((b == a + 1 && a % 4 != 3) || b == a + 4) << a << " " << b;
        joined.insert({a, b});
    }
    // A set drops repeats, so 24 entries mean no pair was joined twice. The grid has 4 * 3 + 4 * 3
    // = 24 neighbouring pairs, so none is missing either.
    EXPECT_EQ(joined.size(), 24u);

    std::vector<content::level_source> levels;
    ASSERT_TRUE(content::compile_levels(s.level, "stress", levels, err)) << err.text();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].id, 5);
    content::level_render_files files;
    // The render files need both results: the level source and the collision form compiled from
    // the same generated level.
    ASSERT_TRUE(content::level_render_files_of(levels[0], forms[0], files, err)) << err.text();
    EXPECT_EQ(files.sectors, content::stress_sectors);

    std::vector<content::camera_track_source> tracks;
    ASSERT_TRUE(content::compile_camera_tracks(s.track, "stress", true, tracks, err)) << err.text();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "levels_tracks\\stress_benchmark");
}

} // namespace

// A character's four patrol points link in a ring that closes on the first, and the character
// carries the human record's brain (its squad) from the file's template.
TEST(stress_level, eachCharacterWalksAClosedLoopOfItsOwn) {
    // With 16 props and no bodies the first character has id 17 and points 18 to 21, and the
    // second has id 22 and points 23 to 26.
    const content::stress_sources s = content::generate_stress_level({3, 16, 0, 2});
    // Ids: the props 1-16, then each character followed by its points.
    for (uint32_t ch : {17u, 22u}) {
        for (uint32_t p = 1; p <= 4; ++p) {
            const std::string head = "entity PATROL_POINT id " + std::to_string(ch + p) + " {";
            const size_t at = s.entities.find(head);
            ASSERT_NE(at, std::string::npos) << head;
            // Searching from the point's own header keeps the test from reading the link of an
            // earlier point.
            const size_t link = s.entities.find("link_0 : section {", at);
            // For character 17 the points link 18, 19, 20, 21 and back to 18: the fourth goes to
            // ch + 1, the first point, not to the character.
            const std::string next = std::to_string(p == 4 ? ch + 1 : ch + p + 1);
            // 15 is the length of "uobject_link = ", so the comparison starts at the number. The
            // line end is compared too, or 18 would also match 180.
            EXPECT_EQ(s.entities.compare(s.entities.find("uobject_link = ", link) + 15, next.size() + 1,
                                         next + "\n"),
                      0)
                << head;
        }
        EXPECT_NE(s.entities.find("entity HUMAN id " + std::to_string(ch) + " from \"stress_human\""),
                  std::string::npos);
    }
    EXPECT_NE(s.entities.find("group : stringz = \"stress\""), std::string::npos);
    EXPECT_NE(s.navmesh.find("navmesh \"demo/stress\""), std::string::npos);
}
