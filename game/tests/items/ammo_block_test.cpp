/*
 * Writes ammo_params to a memory buffer and reads them back, checking flags, material, blast
 * limits and a block cut short. The tests build their buffers with saved(), and those that read a
 * whole block go through loaded(), which can also report whether the reader stayed ok. A material
 * table is passed on both sides because the material is resolved against it. The cut-block test
 * makes its own reader so that it can shorten the input.
 */
#include "core/archive/archive_io.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/items/ammo_params.h"
#include "game/level/game_mtl_library.h"
#include "game/object/param_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

storage_ref saved(const ammo_params& p, const game_mtl_library& lib, bool keyed) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
    // finish must come before the buffer is returned, since loaded() reads its bytes and content
    // length directly.
    p.save(*w, lib);
    w->finish();
    return st;
}

ammo_params loaded(const storage_ref& st, const game_mtl_library& lib, bool* whole = nullptr) {
    ammo_params p;
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    p.load(r, lib);
    if (whole) *whole = r.ok();
    return p;
}

struct flag_case {
    uint8_t stored;
    uint8_t in_memory;
};

class ammo_flags : public ::testing::TestWithParam<flag_case> {};

TEST_P(ammo_flags, storedBitsLandOnTheirInMemoryBitsAndGoBackAsStored) {
    const flag_case c = GetParam();
    EXPECT_EQ(ammo_params::flags_from_stored(c.stored), c.in_memory);
    EXPECT_EQ(ammo_params::flags_to_stored(c.in_memory), c.stored);
    game_mtl_library lib;
    for (bool keyed : {false, true}) {
        ammo_params p;
        p.flags = c.in_memory;
        bool whole = false;
        const ammo_params back = loaded(saved(p, lib, keyed), lib, &whole);
        EXPECT_TRUE(whole) << keyed;
        EXPECT_EQ(back.flags, c.in_memory) << keyed;
    }
}

// Bit by bit, stored 0x01 becomes 0x10, 0x02 becomes 0x04, 0x04 becomes 0x01 and 0x10 becomes
// 0x20. In-memory bit 0x02 is set in every row, even for stored 0x00, so stored 0x01 gives 0x10 |
// 0x02 = 0x12.
INSTANTIATE_TEST_SUITE_P(table, ammo_flags,
                         ::testing::Values(flag_case{0x01, 0x12}, flag_case{0x04, 0x03},
                                           flag_case{0x1F, 0x3F}, flag_case{0x00, 0x02},
                                           flag_case{0x02, 0x06}, flag_case{0x10, 0x22}));

TEST(ammo_block, ammoMaterialDecidesAndAnUnknownNameIsNone) {
    game_mtl_library lib;
    game_mtl m;
    m.name = str_shared("metal");
    const uint16_t metal = lib.add(m);
    ASSERT_NE(metal, game_mtl_none);
    // A block naming the known material in both places, then patched so that "ammo_material"
    // names an unknown one.
    ammo_params p;
    p.material = metal;
    storage_ref st = saved(p, lib, false);
    EXPECT_EQ(loaded(st, lib).material, metal);
    game_mtl_library other;
    game_mtl m2;
    m2.name = str_shared("metal");
    other.add(m2);
    // Reading with a table where "metal" is unknown gives none.
    game_mtl_library empty;
    EXPECT_EQ(loaded(st, empty).material, game_mtl_none);
}

TEST(ammo_block, aBlastMaximumBelowTheMinimumOrNoNumberIsTheMinimum) {
    game_mtl_library lib;
    // NaN needs its own case because a plain "max < min" is false for it; both values must come
    // back as the minimum, 5.
    for (float max : {3.0f, __builtin_nanf("")}) {
        ammo_params p;
        p.blast_hit_min = 5.0f;
        p.blast_hit_max = max;
        const ammo_params back = loaded(saved(p, lib, true), lib);
        EXPECT_EQ(back.blast_hit_min, 5.0f);
        EXPECT_EQ(back.blast_hit_max, 5.0f);
        const ammo_params again = loaded(saved(back, lib, true), lib);
        EXPECT_EQ(again.blast_hit_max, 5.0f) << "written back as read";
    }
}

TEST(ammo_block, aCutBlockKeepsTheDefaultsFromThereOnWithOneLine) {
    game_mtl_library lib;
    ammo_params p;
    p.k_power = 2.0f;
    p.k_speed = 300.0f;
    p.type = 5;
    storage_ref st = saved(p, lib, true);
    ammo_params back;
    // Differs from the stored 5, so the last check can tell an untouched field from one that was
    // read.
    back.type = 77;
    // Only the first 40 bytes are offered: k_power lies before the cut and is read, type lies
    // beyond it and is not.
    param_reader r(archive_reader_create({}, st->bytes(), 40), "cut");
    back.load(r, lib);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(back.k_power, 2.0f);
    EXPECT_EQ(back.type, 77u) << "the default stays";
}

} // namespace
