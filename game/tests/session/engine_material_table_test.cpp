/*
 * Checks how a table record is found or made from a shader, a texture list, a game material name
 * and a sector. The material library is filled first, because a record stores the index of its
 * material there. An identical request returns the same record, while a material the library lacks
 * is logged and replaced by "default".
 */
#include "game/level/game_mtl_library.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

namespace {

game_mtl named(const char* n) {
    game_mtl m;
    m.name = str_shared(n);
    return m;
}

TEST(engine_material_table, records_are_found_by_names_and_sector_and_unknown_materials_become_default) {
    game_mtl_library lib;
    const uint16_t concrete = lib.add(named("concrete"));
    const uint16_t fallback = lib.add(named("default"));
    engine_material_table t(&lib);
    test_support::log_recorder log;
    const uint16_t a = t.find_or_add("lit", "yard_floor,detail", "concrete", 0);
    EXPECT_EQ(t.find_or_add("lit", "yard_floor,detail", "concrete", 0), a) << "found again";
    const uint16_t b = t.find_or_add("lit", "yard_floor,detail", "concrete", 1);
    EXPECT_NE(a, b) << "another sector, another record";
    EXPECT_EQ(t.at(a)->game_material_index, int16_t(concrete));
    EXPECT_EQ(t.at(b)->sector, 1);
    EXPECT_TRUE(log.lines().empty());

    const uint16_t u = t.find_or_add("lit", "", "marble", 0xFFFF);
    EXPECT_TRUE(log.has_line(
        "! cannot find engine material: shader: [lit], texlist[unknown], material: [marble], sector[-1]"));
    EXPECT_STREQ(t.at(u)->game_material.c_str(), "default");
    EXPECT_EQ(t.at(u)->game_material_index, int16_t(fallback));
    // The record keeps "default", so the unknown name adds another one and is logged again.
    log.clear();
    EXPECT_NE(t.find_or_add("lit", "", "marble", 0xFFFF), u);
    EXPECT_EQ(log.lines().size(), 1u);
    // Four records: the two sectors of "concrete", then one "default" record for each of the two
    // "marble" requests.
    EXPECT_EQ(t.size(), 4u);
}

TEST(engine_material_table, the_game_materials_come_first_in_their_order) {
    game_mtl_library lib;
    lib.add(named("wood"));
    lib.add(named("metal"));
    engine_material_table t(&lib);
    t.add_game_materials();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_STREQ(t.at(0)->game_material.c_str(), "wood");
    EXPECT_EQ(t.at(1)->game_material_index, 1);
    EXPECT_EQ(t.at(1)->sector, -1);
    // Records made from the library are found with an empty shader and texture list and the sector
    // 0xFFFF, which reads as -1 in a signed 16-bit field.
    EXPECT_EQ(t.find_or_add("", "", "metal", 0xFFFF), 1);
}

} // namespace
