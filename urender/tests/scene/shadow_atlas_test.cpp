// Shadow atlas packing: placement and its candidate corners, the atlas bounds, a full atlas, the
// square limit, the size sort, and one atlas filled from a light list.
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/shadow_atlas.h"

#include <gtest/gtest.h>

#include <vector>

namespace shadow_atlas_test_cases {

void expect_square(const shadow_square& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    EXPECT_EQ(s.x0, x0);
    EXPECT_EQ(s.y0, y0);
    EXPECT_EQ(s.x1, x1);
    EXPECT_EQ(s.y1, y1);
}

TEST(shadow_atlas_packer, firstSquareTakesTheCornerAndLeavesTwoCandidates) {
    shadow_atlas_packer p;
    p.size = 2048;
    shadow_square s;
    ASSERT_TRUE(p.allocate(1024, s));
    expect_square(s, 0, 0, 1023, 1023);
    ASSERT_EQ(p.corners(), 2u);
    EXPECT_EQ(p.corner_x(0), 1024);
    EXPECT_EQ(p.corner_y(0), 0);
    EXPECT_EQ(p.corner_x(1), 0);
    EXPECT_EQ(p.corner_y(1), 1024);
}

TEST(shadow_atlas_packer, fourFillTheAtlasAndAFifthFailsUnchanged) {
    shadow_atlas_packer p;
    p.size = 2048;
    shadow_square s;
    const int32_t expected[4][2] = {{0, 0}, {1024, 0}, {0, 1024}, {1024, 1024}};
    for (const auto& e : expected) {
        ASSERT_TRUE(p.allocate(1024, s));
        expect_square(s, e[0], e[1], e[0] + 1023, e[1] + 1023);
    }
    const uint32_t corners = p.corners();
    EXPECT_FALSE(p.allocate(1024, s));
    EXPECT_FALSE(p.allocate(1, s)) << "every corner left lies inside a square or outside";
    EXPECT_EQ(p.squares(), 4u);
    EXPECT_EQ(p.corners(), corners);
}

TEST(shadow_atlas_packer, onlyTheFirstSquareIsExemptFromTheBounds) {
    shadow_atlas_packer p;
    p.size = 1536;
    shadow_square s;
    ASSERT_TRUE(p.allocate(2048, s)) << "a map larger than the atlas still goes first";
    expect_square(s, 0, 0, 2047, 2047);
    EXPECT_EQ(p.corners(), 0u) << "its neighbours lie outside";
    shadow_atlas_packer q;
    q.size = 1536;
    ASSERT_TRUE(q.allocate(1024, s));
    EXPECT_FALSE(q.allocate(1024, s)) << "1024 + 1024 passes the edge";
    ASSERT_TRUE(q.allocate(512, s));
    expect_square(s, 1024, 0, 1535, 511);
}

TEST(shadow_atlas_packer, after127SquaresEveryAllocationFails) {
    shadow_atlas_packer p;
    p.size = 4096;
    shadow_square s;
    uint32_t placed = 0;
    while (placed < 127 && p.allocate(16, s))
        ++placed;
    EXPECT_EQ(placed, 127u);
    EXPECT_FALSE(p.allocate(16, s));
    EXPECT_FALSE(p.allocate(1, s));
    EXPECT_EQ(p.squares(), 127u);
}

TEST(shadow_atlas_packer, atlasEdgeByQuality) {
    const int32_t expected[] = {1536, 2048, 2560, 3072, 3072};
    for (uint32_t q = 0; q < 5; ++q)
        EXPECT_EQ(shadow_atlas_size(q), expected[q]) << q;
}

struct lights {
    std::vector<light_instance*> all;
    light_instance* make(uint16_t size, uint32_t tag) {
        light_instance* l = light_instance::create();
        l->add_ref();
        l->shadow_size = size;
        l->shadow_frame = tag; // a tag the test reads back
        all.push_back(l);
        return l;
    }
    ~lights() {
        for (light_instance* l : all)
            l->release();
    }
};

TEST(shadow_atlas_sort, descendingWithTheGapsOfTheListLength) {
    // One larger map at index 4 among equal ones: plain insertion (8 lights) puts the first light
    // right behind it; the gap-4 pass of 9 lights swaps it with the first light, which then waits
    // behind 1, 2 and 3, since no pass moves a light past an equal one.
    struct row {
        uint32_t n;
        uint32_t order[9];
    };
    const row rows[] = {{8, {4, 0, 1, 2, 3, 5, 6, 7}}, {9, {4, 1, 2, 3, 0, 5, 6, 7, 8}}};
    for (const row& r : rows) {
        lights ls;
        std::vector<light_instance*> v;
        for (uint32_t i = 0; i < r.n; ++i)
            v.push_back(ls.make(i == 4 ? 512 : 256, i));
        sort_by_shadow_size(v.data(), r.n);
        for (uint32_t i = 0; i < r.n; ++i)
            EXPECT_EQ(v[i]->shadow_frame, r.order[i]) << r.n << " lights, place " << i;
    }
    lights ls;
    std::vector<light_instance*> v;
    for (uint32_t i = 0; i < 40; ++i)
        v.push_back(ls.make(uint16_t(128 << (i * 7 % 5)), i));
    sort_by_shadow_size(v.data(), 40);
    for (uint32_t i = 1; i < 40; ++i)
        EXPECT_GE(light_shadow_size(v[i - 1]), light_shadow_size(v[i])) << i;
}

TEST(shadow_atlas_fill, placedLightsMoveToTheOutputAndTheRestWait) {
    lights ls;
    light_ptr_list input, output;
    for (uint32_t i = 0; i < 5; ++i)
        input.append_counted(ls.make(1024, i));
    light_instance* flagged = ls.make(256, 9);
    flagged->shadow_flags |= light_flag_atlas_deferred;
    input.append_counted(flagged);
    EXPECT_EQ(fill_shadow_atlas(2048, 0, input, output, false), 4u);
    ASSERT_EQ(output.size(), 4u);
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[0], ls.all[4]) << "the fifth waits for the next atlas";
    EXPECT_EQ(input[1], flagged);
    EXPECT_EQ(output[3]->atlas_x, 1024u);
    EXPECT_EQ(output[3]->atlas_y, 1024u);
    EXPECT_EQ(ls.all[0]->refs.load(), 2) << "the test's and the output's";

    light_ptr_list second;
    EXPECT_EQ(fill_shadow_atlas(2048, 1, input, second, true), 2u);
    EXPECT_EQ(input.size(), 0u);
    EXPECT_EQ(ls.all[4]->atlas_page, 1u);
    EXPECT_EQ(flagged->atlas_x, 1024u) << "beside the first square of the new atlas";
    EXPECT_EQ(flagged->atlas_y, 0u);
}

// A frame's pages: lights that all fit one atlas share it where the packing puts them, a flagged one
// too (256, 512, 512 in 1536: the corner below the first square came before the second's); when
// they take more pages, the flagged light waits for the last page although it would fit the first.
TEST(shadow_atlas_fill, aFlaggedLightWaitsForTheLastPageOnlyWhenThereAreMore) {
    {
        lights ls;
        light_ptr_list input, output;
        light_instance* flagged = ls.make(256, 0);
        flagged->shadow_flags |= light_flag_atlas_deferred;
        std::vector<light_instance*> v{flagged, ls.make(512, 1), ls.make(512, 2)};
        sort_by_shadow_size(v.data(), 3);
        for (light_instance* l : v)
            input.append_counted(l);
        ASSERT_TRUE(shadow_lights_fit_one_atlas(1536, input));
        EXPECT_EQ(fill_shadow_page(1536, 0, input, output), 3u);
        EXPECT_TRUE(input.empty());
        const uint32_t places[3][2] = {{0, 512}, {0, 0}, {512, 0}};
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ls.all[i]->atlas_x, places[i][0]) << i;
            EXPECT_EQ(ls.all[i]->atlas_y, places[i][1]) << i;
            EXPECT_EQ(ls.all[i]->atlas_page, 0u) << i;
        }
    }
    lights ls;
    light_ptr_list input, output, last;
    light_instance* flagged = ls.make(512, 0);
    flagged->shadow_flags |= light_flag_atlas_deferred;
    input.append_counted(flagged);
    for (uint32_t i = 1; i < 10; ++i)
        input.append_counted(ls.make(512, i));
    ASSERT_FALSE(shadow_lights_fit_one_atlas(1536, input));
    EXPECT_EQ(fill_shadow_page(1536, 0, input, output), 9u);
    ASSERT_EQ(input.size(), 1u);
    EXPECT_EQ(input[0], flagged);
    EXPECT_EQ(ls.all[9]->atlas_page, 0u) << "the ninth light of the size takes the first page";
    EXPECT_EQ(fill_shadow_page(1536, 1, input, last), 1u);
    EXPECT_EQ(flagged->atlas_page, 1u);
    EXPECT_EQ(flagged->atlas_x, 0u);
    // Flagged lights alone that take two pages are still placed, the last page holding the rest.
    light_ptr_list many, first, second;
    for (uint32_t i = 0; i < 10; ++i) {
        light_instance* l = ls.make(512, 20 + i);
        l->shadow_flags |= light_flag_atlas_deferred;
        many.append_counted(l);
    }
    EXPECT_EQ(fill_shadow_page(1536, 0, many, first), 9u);
    EXPECT_EQ(fill_shadow_page(1536, 1, many, second), 1u);
    EXPECT_TRUE(many.empty());
}

// Squares past a third of the atlas (what no map size reaches today) still end the page loop: each
// page takes at least its first square, so the lights take a page each and none is left over.
TEST(shadow_atlas_fill, pagesEndForSquaresPastAThirdOfTheAtlas) {
    lights ls;
    light_ptr_list input;
    for (uint16_t size : {1000, 1000, 900, 2000})
        input.append_counted(ls.make(size, size));
    sort_by_shadow_size(input.begin(), input.size());
    uint32_t pages = 0;
    while (!input.empty() && pages < 10) {
        light_ptr_list out;
        ASSERT_EQ(fill_shadow_page(1536, pages, input, out), 1u) << pages;
        EXPECT_EQ(out[0]->atlas_x, 0u);
        EXPECT_EQ(out[0]->atlas_y, 0u);
        ++pages;
    }
    EXPECT_EQ(pages, 4u);
    EXPECT_TRUE(input.empty());
}

} // namespace shadow_atlas_test_cases
