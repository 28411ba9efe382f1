// The engine materials over the game materials, the content's level folders and the campaign's
// player files, the damage records and the script reference filter.
#include "core/vfs/vfs.h"
#include "game/level/game_mtl_library.h"
#include "game/level/level_folders.h"
#include "game/level/environment/render_texture_values.h"
#include "urender/front/crender.h"
#include "urender/textures/textures.h"
#include "game/tests/test_entity.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Stands in for the renderer's texture lookup. It keeps the requested names in order and answers
// 10, 20, 30 and so on, so a stored value tells which request produced it.
struct recording_textures : engine_texture_values {
    std::vector<std::string> asked;
    int32_t texture_value(const char* name) override {
        asked.emplace_back(name);
        // The name is already pushed here, so the first answer is 10, which cannot be mistaken for
        // the -1 a record holds when there is nobody to ask.
        return int32_t(asked.size()) * 10;
    }
};

// The library cannot be copied: it is filled in place.
void two_materials(game_mtl_library& lib) {
    // The order matters: the tests below expect "metal" at index 0 and "default" at index 1.
    for (const char* n : {"metal", "default"}) {
        game_mtl m;
        m.name = str_shared(n);
        lib.add(m);
    }
}

TEST(engine_materials, surfacesDifferingOnlyInSectorGetTwoRecords) {
    game_mtl_library lib;
    two_materials(lib);
    engine_material_table t(&lib);
    const str_shared shader("geometry\\default"), tex("walls\\brick"), metal("metal");
    const uint16_t a = t.find_or_add(shader, tex, metal, 0);
    const uint16_t b = t.find_or_add(shader, tex, metal, 1);
    EXPECT_NE(a, b);
    // Asking again with the same four values returns the existing record, so the size stays at 2.
    EXPECT_EQ(t.find_or_add(shader, tex, metal, 1), b);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(b)->sector, 1);
    EXPECT_EQ(t.at(a)->game_material_index, 0);
    EXPECT_EQ(t.at(a)->texture_value, -1) << "no renderer to ask";
    // An index past the end gives null instead of a record.
    EXPECT_EQ(t.at(7), nullptr);
}

TEST(engine_materials, anUnknownMaterialTakesDefaultAndIsLoggedEachTime) {
    game_mtl_library lib;
    two_materials(lib);
    engine_material_table t(&lib);
    test_support::log_recorder log;
    const str_shared shader("s"), tex("t"), glass("glass");
    const uint16_t a = t.find_or_add(shader, tex, glass, 3);
    EXPECT_STREQ(t.at(a)->game_material.c_str(), "default");
    EXPECT_EQ(t.at(a)->game_material_index, 1);
    // The first record was stored under "default", not "glass", so the same request does not find
    // it and makes another.
    const uint16_t b = t.find_or_add(shader, tex, glass, 3);
    EXPECT_NE(a, b);
    // Whole lines are compared and counted, since one match would not show that the second request
    // was logged too.
    uint32_t lines = 0;
    for (const std::string& l : log.lines())
        lines += l == "! cannot find engine material: shader: [s], texlist[t], material: [glass], sector[3]";
    EXPECT_EQ(lines, 2u);
    log.clear();
    // Empty names are printed as "unknown", and the sector is printed signed, as -1.
    t.find_or_add(str_shared(""), str_shared(""), str_shared(""), -1);
    EXPECT_TRUE(log.has_line("! cannot find engine material: shader: [unknown], texlist[unknown], material: "
                             "[unknown], sector[-1]"));
    // Without "default" in the library the record has no game material at all.
    game_mtl_library none;
    // An empty library gives neither "glass" nor the "default" fallback, so the index stays at -1.
    engine_material_table bare(&none);
    EXPECT_EQ(bare.at(bare.find_or_add(shader, tex, glass, 0))->game_material_index, -1);
}

TEST(engine_materials, onlyTheFirstTextureOfTheListIsLookedUpWithinItsBound) {
    game_mtl_library lib;
    two_materials(lib);
    recording_textures textures;
    engine_material_table t(&lib, &textures);
    // The list is split at the comma: only "walls\\brick" is asked for, and as the first request
    // it gets the value 10.
    const uint16_t i =
        t.find_or_add(str_shared("s"), str_shared("walls\\brick,walls\\brick_bump"), str_shared("metal"), 0);
    // Nothing stands before the comma, so the first name is empty; the lookup does not move on to
    // the second one.
    t.find_or_add(str_shared("s"), str_shared(",walls\\x"), str_shared("metal"), 0);
    // Longer than the bound on purpose: of the 600 characters, the lookup receives the first 259.
    const std::string long_name(600, 'x');
    t.find_or_add(str_shared("s"), str_shared(long_name.c_str()), str_shared("metal"), 0);
    ASSERT_EQ(textures.asked.size(), 2u) << "an empty first name asks for nothing";
    EXPECT_EQ(textures.asked[0], "walls\\brick");
    EXPECT_EQ(textures.asked[1], std::string(259, 'x'));
    EXPECT_EQ(t.at(i)->texture_value, 10);
}

// The game's texture values are the render front end's: a texture's average colour, -1 without a
// front end.
TEST(engine_materials, theTextureValueIsTheRenderTexturesAverageColour) {
    game_mtl_library lib;
    two_materials(lib);
    render_texture_values values;
    engine_material_table t(&lib, &values);
    texture_metadata probe;
    probe.name = str_shared("tests\\value_probe");
    // The top bit is set, so as int32_t this colour is negative (-2143281136). A valid value can
    // therefore be below zero, and only -1 matches the "no front end" answer.
    probe.avg_color = 0x80402010u;
    ASSERT_TRUE(textures::instance().metadata().add(probe));
    // Never destroyed: a front end's destructor resets the process-wide resource destroyer.
    static crender* front = new crender;
    // g_render is shared by the whole process, so the previous pointer is kept and put back at the
    // end.
    crender* saved = g_render;
    g_render = nullptr;
    const str_shared shader("s"), list("tests\\value_probe,tests\\bump"), metal("metal");
    EXPECT_EQ(t.at(t.find_or_add(shader, list, metal, 0))->texture_value, -1) << "no front end";
    g_render = front;
    // Sector 1 instead of 0 forces a new record; the one made for sector 0 would be found again
    // with its -1.
    EXPECT_EQ(t.at(t.find_or_add(shader, list, metal, 1))->texture_value, int32_t(0x80402010u));
    g_render = saved;
    // Empties the whole metadata table, not just the probe, because the table outlives this test.
    textures::instance().metadata().clear();
}

TEST(engine_materials, theGameMaterialsComeFirstInTheLibrarysOrder) {
    game_mtl_library lib;
    two_materials(lib);
    engine_material_table t(&lib);
    t.add_game_materials();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_STREQ(t.at(0)->game_material.c_str(), "metal");
    EXPECT_STREQ(t.at(1)->game_material.c_str(), "default");
    EXPECT_EQ(t.at(1)->sector, -1);
    // The mesh readers' side finds the same records.
    EXPECT_EQ(t.find_or_add("", "", "default", uint16_t(-1)), 1u);
    // Index 1 maps to itself, while 2 is past the two records and gives 0xFFFF.
    EXPECT_EQ(t.remap(1), 1u);
    EXPECT_EQ(t.remap(2), 0xFFFFu);
}

// ---- level folders and player files --------------------------------------------------------------

TEST(level_folders, theDemoLevelsAreListedByFolderAndTheCampaignsEndWithTheirFinalFiles) {
    const test_support::content_root_scope demo;
    // Without packed content the lists below would fail for an unrelated reason, so the test stops
    // here.
    ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
    u_vector<str_shared> folders;
    list_level_folders(vfs::instance(), folders);
    std::vector<std::string> got;
    for (const str_shared& f : folders)
        got.emplace_back(f.c_str());
    EXPECT_EQ(got, (std::vector<std::string>{"demo\\arena", "demo\\shed", "demo\\stress", "demo\\yard",
                                             "ulmar\\000", "ulmar\\l01_hunter"}));

    // A campaign's files follow its level folders, with the backslash turned into an underscore:
    // "ulmar\\000" gives "ulmar_000.player". "tessik" has no folder in the list above and gets
    // only its final file; "ul_te" gets two final files, and an empty name gets none.
    const struct {
        const char* campaign;
        std::vector<std::string> files;
    } cases[] = {{"ulmar", {"ulmar_000.player", "ulmar_l01_hunter.player", "ulmar_final.player"}},
                 {"tessik", {"tessik_final.player"}},
                 {"ul_te", {"ulmar_final.player", "tessik_final.player"}},
                 {"", {}}};
    for (const auto& c : cases) {
        u_vector<str_shared> files;
        list_campaign_player_files(vfs::instance(), c.campaign, files);
        std::vector<std::string> names;
        for (const str_shared& f : files)
            names.emplace_back(f.c_str());
        EXPECT_EQ(names, c.files) << c.campaign;
    }
}

// ---- damage records and script references ------------------------------------------------------

TEST(damage_records, aRecordAddsUpAndDecaysAwayAfterAmountOverRate) {
    test_entity a;
    // Held in an optional so that this entity can be destroyed in mid-test while its record
    // remains.
    std::optional<test_entity> b;
    b.emplace();
    damage_record_list d;
    d.add(a.get_self_ref(), 6.0f, 100);
    // The same entity again: the amounts add up to 10 and the time becomes the later one, 250.
    d.add(a.get_self_ref(), 4.0f, 250);
    d.add(b->get_self_ref(), 30.0f, 260);
    ASSERT_EQ(d.records().size(), 2u);
    EXPECT_FLOAT_EQ(d.records()[0].amount, 10.0f);
    EXPECT_EQ(d.records()[0].time, 250u);
    // 10 at rate 2 lasts 5 time units.
    d.decay(4.5f, 2.0f);
    // 4.5 at rate 2 takes 9 from each record, leaving 1 and 21.
    ASSERT_EQ(d.records().size(), 2u);
    EXPECT_FLOAT_EQ(d.records()[0].amount, 1.0f);
    d.decay(0.5f, 2.0f);
    // Another 1 is taken: the first record reaches 0 and is dropped, and the second, now 20, moves
    // to index 0.
    ASSERT_EQ(d.records().size(), 1u);
    EXPECT_FLOAT_EQ(d.records()[0].amount, 20.0f);
    b.reset();
    // No time passes, so nothing is subtracted; the record goes only because its entity no longer
    // exists.
    d.decay(0.0f, 2.0f);
    EXPECT_EQ(d.records().size(), 0u) << "the entity is gone";
}

struct only_known : script_ref_resolver {
    bool resolves(const char* name) override { return std::string(name) == "scripts\\known"; }
};

TEST(script_refs, theFilterKeepsNamesTheResolverKnows) {
    only_known r;
    // Without a resolver a name passes unchecked; with one, an unknown name is dropped.
    const struct {
        const char* name;
        bool with_resolver;
        const char* want;
    } cases[] = {{"scripts\\known", true, "scripts\\known"},
                 {"scripts\\other", true, ""},
                 {"scripts\\other", false, "scripts\\other"},
                 {"", false, ""},
                 {nullptr, true, ""}};
    for (const auto& c : cases) {
        const str_shared got = script_ref_filter(str_shared(c.name), c.with_resolver ? &r : nullptr);
        EXPECT_STREQ(got.empty() ? "" : got.c_str(), c.want) << (c.name ? c.name : "null");
        // The comparison above treats null and empty alike, so this also requires a rejected or
        // empty name to come back as a null string.
        if (!*c.want) {
            EXPECT_TRUE(got.is_null());
        }
    }
}

} // namespace
