// The larger record kinds of the game's tables (cover rules, hit reactions, network and player
// properties, the weapon catalogue, the level lists) and the game object's answers from them.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/startup/core_globals.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_tables.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The checks here turn records into archive bytes and back, then question the tables that hold
// such records. Bytes come from two sources: archive_bytes runs a writer over a memory store, with
// or without field keys, and compiled turns typed-data text into a file that load_all can read
// from a record store. Lookup tests mostly skip both and fill a table by hand. An unkeyed archive
// carries values without names, so reads must follow the order of the writes exactly. The level
// tests also depend on the global campaign marker, which a scope object changes and restores.
template <class Write> std::vector<uint8_t> archive_bytes(bool keyed, Write write) {
    storage_ref s(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), uint8_t(0x10 | (keyed ? 1 : 0)));
        write(*w);
    }
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

// The reader is given a raw pointer and a length, so each caller keeps the vector in a local for
// as long as it reads.
ref_ptr<archive_stream> reader(const std::vector<uint8_t>& b) {
    return archive_reader_create({}, b.data(), uint32_t(b.size()));
}

// One record written by its key function and read back by it.
template <class T> T round_trip(T& r, bool keyed) {
    // The same io_record serves both directions, decided by the kind of stream. Zero key
    // mismatches show that both directions name the fields alike in a keyed archive, and zero
    // bytes left show that the reader stopped exactly where the writer did. The checks are EXPECT
    // ones because an ASSERT cannot be used in a function that returns a value.
    const std::vector<uint8_t> b =
        archive_bytes(keyed, [&](archive_stream& w) { EXPECT_TRUE(io_record(w, r)); });
    T out;
    ref_ptr<archive_stream> a = reader(b);
    EXPECT_TRUE(io_record(*a, out));
    EXPECT_EQ(a->key_mismatches(), 0u);
    EXPECT_EQ(a->bytes_left(0), 0u);
    return out;
}

// The body is wrapped in a data block whose file name does not matter here, because callers store
// the bytes under the path they want loaded. If compiling fails, the check reports the compiler's
// text and an empty vector comes back, so indexing files[0] cannot run past the end.
std::vector<uint8_t> compiled(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\x.bin\" {\n" + body + "}\n", "fixture", true,
                                            files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

// ---- cover rules and hit reactions -----------------------------------------------------------------

TEST(behaviour_type, theBorderAngleIsKeptAsItsCosine) {
    const float pi = 3.14159265f;
    const struct { float angle, cosine; } cases[] = {{0.0f, 1.0f}, {pi / 2, 0.0f}, {pi, -1.0f}};
    for (const auto& c : cases) {
        // Every slot but the border one is written as its own index, so reading 24 from slot 24
        // below shows that the cosine is applied to the border slot and not to its neighbours.
        const std::vector<uint8_t> b = archive_bytes(false, [&](archive_stream& w) {
            w.write_stringz(0, "name", "cautious");
            w.write_u32(0, "id", 1);
            for (uint32_t i = 0; i < behaviour_type::value_count; ++i)
                w.write_fp32(0, "v", i == behaviour_type::border_index ? c.angle : float(i));
        });
        behaviour_type r;
        ref_ptr<archive_stream> a = reader(b);
        ASSERT_TRUE(io_record(*a, r));
        EXPECT_NEAR(r.values[behaviour_type::border_index], c.cosine, 1e-6f) << c.angle;
        EXPECT_FLOAT_EQ(r.values[24], 24.0f);
        // Written back, the file holds the angle again.
        behaviour_type back = round_trip(r, true);
        // This catches a writer that stores the cosine as it stands. For the angle pi the record
        // holds -1; written raw, it would be read as an angle and become cos(-1), about 0.54,
        // instead of -1 again.
        EXPECT_NEAR(back.values[behaviour_type::border_index], c.cosine, 1e-6f);
    }
}

TEST(damage_handle_presets, clampAnglesAreDegreesInTheFileAndAnyNonZeroByteIsTrue) {
    const std::vector<uint8_t> b = archive_bytes(false, [](archive_stream& w) {
        w.write_stringz(0, "name", "heavy");
        w.write_u32(0, "id", 7);
        w.write_fp32(0, "crit_damage", 50);
        w.write_fp32(0, "hit_damage", 10);
        w.write_u32(0, "crit_cooldown", 1000);
        w.write_u32(0, "hit_cooldown", 200);
        w.write_u32(0, "dead_hit_cooldown", 300);
        w.write_fp32(0, "clamp_angle_min", 90);
        w.write_fp32(0, "clamp_angle_max", -45);
        w.write_fp32(0, "clamp_angle_speed", 2);
        w.write_fp32(0, "overpower", 0.5f);
        w.write_u32(0, "long_crit_cooldown", 4000);
        // The value 2 is deliberate: a reader that compared the byte with 1 would take this flag
        // for false.
        w.write_u8(0, "play_crit_as_delta", 2);
        w.write_u8(0, "hit_delta_while_crit", 0);
        w.write_u8(0, "taran_allowed", 1);
    });
    damage_handle_presets r;
    ref_ptr<archive_stream> a = reader(b);
    ASSERT_TRUE(io_record(*a, r));
    EXPECT_EQ(a->bytes_left(0), 0u);
    EXPECT_STREQ(r.name.c_str(), "heavy");
    EXPECT_EQ(r.id, 7u);
    // The file holds degrees and the record radians: 90 becomes pi/2, about 1.5708, and -45
    // becomes -pi/4, about -0.7854.
    EXPECT_NEAR(r.clamp_angle_min, 1.5707963f, 1e-6f);
    EXPECT_NEAR(r.clamp_angle_max, -0.7853982f, 1e-6f);
    EXPECT_TRUE(r.play_crit_as_delta);
    EXPECT_FALSE(r.hit_delta_while_crit);
    EXPECT_TRUE(r.taran_allowed);
    EXPECT_EQ(r.long_crit_cooldown, 4000u);

    // The writer turns the radians back into degrees.
    const std::vector<uint8_t> out = archive_bytes(false, [&](archive_stream& w) { io_record(w, r); });
    // The archive has no keys, so the angle can be reached only by reading past everything before
    // it in file order. That is why f is overwritten twice and why one made-up name, "cooldown",
    // serves for three differently named fields.
    ref_ptr<archive_stream> back = reader(out);
    str_shared name;
    uint32_t id = 0, u = 0;
    float f = 0, angle = 0;
    back->read_stringz(0, "name", name);
    back->read_u32(0, "id", id);
    back->read_fp32(0, "crit_damage", f);
    back->read_fp32(0, "hit_damage", f);
    for (int i = 0; i < 3; ++i)
        back->read_u32(0, "cooldown", u);
    back->read_fp32(0, "clamp_angle_min", angle);
    EXPECT_NEAR(angle, 90.0f, 1e-4f);
}

// ---- network and player properties ------------------------------------------------------------------

struct net_prop_case {
    const char* name;
    bool bitwise, tokenized;
    uint32_t values; // how many values the record reads
};
class net_prop_values : public ::testing::TestWithParam<net_prop_case> {};

// The bit names sit between the two flags and the tokens follow the second flag, so the reader has
// to act on each flag as it meets it. Misjudging either one shifts every later value.
TEST_P(net_prop_values, theRecordReadsItsBitNamesAndTokensOnlyWhenFlagged) {
    const net_prop_case& c = GetParam();
    // A plain archive: values follow without names, so a record that reads one too many or too
    // few takes the sentinel's place.
    const std::vector<uint8_t> b = archive_bytes(false, [&](archive_stream& w) {
        w.write_stringz(0, "name", "score");
        w.write_u32(0, "id", 3);
        w.write_s32(0, "min_value", -5);
        w.write_s32(0, "def_value", 1);
        w.write_s32(0, "max_value", 10);
        w.write_bool(0, "persistent", true);
        w.write_bool(0, "bitwise", c.bitwise);
        if (c.bitwise)
            for (int i = 0; i < 32; ++i)
                w.write_stringz(0, "bit", ("b" + std::to_string(i)).c_str());
        w.write_bool(0, "tokenized", c.tokenized);
        if (c.tokenized)
            for (int i = 0; i < 10; ++i)
                w.write_s32(0, "value", 100 + i);
        w.write_u32(0, "sentinel", 0xC0FFEE);
    });
    net_props r;
    ref_ptr<archive_stream> a = reader(b);
    ASSERT_TRUE(io_record(*a, r));
    uint32_t sentinel = 0;
    ASSERT_TRUE(a->read_u32(0, "sentinel", sentinel));
    EXPECT_EQ(sentinel, 0xC0FFEEu);
    // Eight values are in every record: name, id, three limits, persistent and the two flags. The
    // bitwise form adds 32 names to make 40, the tokenized form adds 10 values to make 18, and
    // both together make 50.
    EXPECT_EQ(8u + r.bit_names.size() + r.tokens.size(), c.values);
    EXPECT_EQ(r.min_value, -5);
    EXPECT_TRUE(r.persistent);
    if (c.bitwise) {
        EXPECT_STREQ(r.bit_names[31].c_str(), "b31");
    }
    if (c.tokenized) {
        // The file holds only numbers for the tokens, so the tenth is 100 + 9 = 109 and the names
        // stay empty strings rather than null.
        EXPECT_EQ(r.tokens[9].value, 109u);
        EXPECT_STREQ(r.tokens[0].name, "");
    }
    net_props back = round_trip(r, true);
    EXPECT_EQ(back.tokens.size(), r.tokens.size());
    EXPECT_EQ(back.bit_names.size(), r.bit_names.size());
}

// The last argument names each case after its record form. Test names allow only letters, digits
// and underscores, so new cases need names of that sort.
INSTANTIATE_TEST_SUITE_P(net_props, net_prop_values,
                         ::testing::Values(net_prop_case{"plain", false, false, 8},
                                           net_prop_case{"bitwise", true, false, 40},
                                           net_prop_case{"tokenized", false, true, 18},
                                           net_prop_case{"both", true, true, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both flags are false, so the record ends after its eight fixed fields, with no bit names or
// tokens to supply.
std::string net_prop_record(const char* name, uint32_t id) {
    return std::string("{\nname : stringz = \"") + name + "\"\nid : u32 = " + std::to_string(id) +
           "\nmin_value : s32 = 0\ndef_value : s32 = 0\nmax_value : s32 = 10\npersistent : bool = false\n"
           "bitwise : bool = false\ntokenized : bool = false\n}\n";
}

// No id is written for a player property, which is why the loaded record shows 0xFFFFFFFF below.
// Each bit name is the record's name plus its number, so alpha's last one is "alpha31" and cannot
// be confused with another record's.
std::string player_prop_record(const char* name) {
    std::string s = std::string("{\nname : stringz = \"") + name + "\"\n";
    for (int i = 0; i < 32; ++i)
        s += "bit" + std::to_string(i) + " : stringz = \"" + name + std::to_string(i) + "\"\n";
    return s + "}\n";
}

// The records are given out of name order on purpose. "b" has id 1 and "A" id 2, so the property
// table keeps b first while the name list puts A first, byte 0x41 being below 0x62. The player
// table stays in file order: zeta, alpha, mid.
TEST(net_props, namesListByByteOrderWhileTablesKeepIdOrFileOrder) {
    game_test::record_store store;
    store.put("content\\scripts\\net_props.bin",
              compiled("net_props : array \"rec_%04d\" {\n" + net_prop_record("b", 1) +
                       net_prop_record("A", 2) + "}\n"));
    store.put("content\\scripts\\player_props.bin",
              compiled("player_props : array \"rec_%04d\" {\n" + player_prop_record("zeta") +
                       player_prop_record("alpha") + player_prop_record("mid") + "}\n"));
    game_tables t;
    t.load_all();
    ASSERT_EQ(t.value_name_count(t.net_prop_names()), 2u);
    EXPECT_STREQ(t.net_prop_names()[0].name, "A");
    EXPECT_STREQ(t.net_prop_names()[1].name, "b");
    EXPECT_STREQ(t.net_prop_at(0)->name.c_str(), "b");
    // This is the index of the last property, not their count: two properties give 1.
    EXPECT_EQ(t.last_net_prop_index(), 1u);
    ASSERT_EQ(t.player_prop_table.size(), 3u);
    EXPECT_STREQ(t.player_prop_table[0].name.c_str(), "zeta");
    EXPECT_STREQ(t.player_prop_table[2].name.c_str(), "mid");
    EXPECT_EQ(t.player_prop_table[1].id, 0xFFFFFFFFu);
    ASSERT_NE(t.player_props_by_name("alpha"), nullptr);
    EXPECT_STREQ(t.player_props_by_name("alpha")->bit_names[31].c_str(), "alpha31");
    EXPECT_EQ(t.player_props_by_name("beta"), nullptr);
}

// ---- the weapon catalogue ------------------------------------------------------------------------------

game_tables& catalogue(game_tables& t) {
    // The columns are weapon id, base cost and network cost. Weapon n sits at position n - 1 and
    // gets attach_prop 40 + n, so a lookup that confuses an id with a position gives a visibly
    // different answer.
    const uint32_t costs[][3] = {{1, 150, 300}, {2, 3, 6}, {3, 0, 0}, {4, 1, 1}};
    for (const auto& c : costs) {
        weapon_icon w;
        w.id = c[0];
        w.cost = c[1];
        w.mp_cost = c[2];
        w.attach_prop = 40 + c[0];
        w.description = str_shared(("desc" + std::to_string(c[0])).c_str());
        t.weapon_icons.push_back(static_cast<weapon_icon&&>(w));
    }
    return t;
}

// The fractions show the rounding: weapon 2 at 0.5 is 3 x 0.5 = 1.5 and costs 2, and weapon 4 at
// 0.01 still costs 1. A base of 0 stays 0 whatever the factor. The network flag takes the other
// cost column, 300 instead of 150 for weapon 1, and weapon 9, which has no record, costs 0.
TEST(weapon_catalogue, thePriceIsTheBaseTimesTheFactorRoundedUp) {
    game_tables t;
    catalogue(t);
    const struct {
        uint32_t weapon;
        float factor;
        bool network;
        uint32_t price;
    } cases[] = {{1, 1.0f, false, 150}, {1, 1.5f, false, 225}, {2, 0.5f, false, 2}, {1, 1.0f, true, 300},
                 {3, 2.0f, false, 0},   {4, 0.01f, false, 1},  {9, 1.0f, false, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(t.weapon_price_of(c.weapon, c.factor, c.network), c.price) << c.weapon << " x " << c.factor;
}

TEST(weapon_catalogue, theGamesPriceKeepsFactorOneWithoutAPlayer) {
    cgame game;
    catalogue(game.tables);
    EXPECT_EQ(game.weapon_price(1, false, false), 150u);
    // Passing true to these two forms does not select the network column: the answers are the base
    // costs 150 and 3, not 300 and 6.
    EXPECT_EQ(game.weapon_price_a(1, true), 150u);
    EXPECT_EQ(game.weapon_price_b(2, true), 3u);
}

// Each lookup has its own answer for an absent weapon: -1 for a position, 0xFFFFFFFF for an id, 0
// for a property, an empty string for text and null for a pointer. Callers have to test for the
// one that belongs to their call. The index lookup answers with a position, so weapon 3 gives 2.
TEST(weapon_catalogue, lookupsByWeaponFindTheFirstRecordOrAnswerTheAbsentResult) {
    game_tables t;
    catalogue(t);
    EXPECT_EQ(t.weapon_icon_index(3), 2);
    EXPECT_EQ(t.weapon_icon_index(8), -1);
    EXPECT_EQ(t.weapon_icon_id(2), 2u);
    EXPECT_EQ(t.weapon_icon_id(8), 0xFFFFFFFFu);
    EXPECT_EQ(t.weapon_attach_prop(4), 44u);
    EXPECT_EQ(t.weapon_attach_prop(8), 0u);
    EXPECT_STREQ(t.weapon_description(1).c_str(), "desc1");
    EXPECT_STREQ(t.weapon_long_description(8).c_str(), "");
    EXPECT_EQ(t.weapon_icon(8, true), nullptr);
    EXPECT_STREQ(t.class_screen_name(1).c_str(), "");
    EXPECT_EQ(t.class_icon(1), nullptr);
}

TEST(weapon_catalogue, attachmentMasksAreFoundOnlyForListedAttachments) {
    weapon_attaches w;
    w.wpn_id = 5;
    w.attaches.push_back(weapon_attach_entry{7, 0x30});
    // A record without attachments goes through the round trip as well, so an empty list must be
    // written and read correctly.
    weapon_attaches bare;
    bare.wpn_id = 6;
    game_tables t;
    t.weapon_attach_table.push_back(round_trip(w, true));
    t.weapon_attach_table.push_back(round_trip(bare, false));
    uint32_t mask = 99;
    EXPECT_TRUE(t.weapon_attach_mask(5, 7, &mask));
    EXPECT_EQ(mask, 0x30u);
    // The mask is set to 99 before each miss because a miss must write 0 and not leave the
    // caller's old value. This holds both for an unlisted attachment and for a weapon whose list
    // is empty.
    mask = 99;
    EXPECT_FALSE(t.weapon_attach_mask(5, 8, &mask));
    EXPECT_EQ(mask, 0u);
    mask = 99;
    EXPECT_FALSE(t.weapon_attach_mask(6, 7, &mask));
    EXPECT_EQ(mask, 0u);
}

// A preset counts as set for any non-zero value, 65535 included. Each match appends two bytes,
// group then weapon id, in table order: preset 0 is set in a and b, giving 1, 10, 2, 20. Presets
// 32 and 255 lie beyond the last slot, 31, and still return true with nothing appended, so the
// return value does not tell whether there was a match.
TEST(weapon_catalogue, tradePresetsAppendThePairsWhosePresetIsSet) {
    trade_preset a, b, c;
    a.weapon_group = 1, a.weapon_id = 10;
    a.presets[0] = 1;
    b.weapon_group = 2, b.weapon_id = 20;
    b.presets[0] = 65535;
    b.presets[31] = 4;
    c.weapon_group = 3, c.weapon_id = 30;
    c.presets[31] = 1;
    game_tables t;
    for (trade_preset* p : {&a, &b, &c})
        t.trade_presets.push_back(round_trip(*p, false));
    const struct {
        uint32_t n;
        std::vector<uint8_t> pairs;
    } cases[] = {{0, {1, 10, 2, 20}}, {31, {2, 20, 3, 30}}, {5, {}}, {32, {}}, {255, {}}};
    for (const auto& k : cases) {
        u_vector<uint8_t> out;
        EXPECT_TRUE(t.trade_preset_weapons(out, k.n));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), k.pairs) << "preset " << k.n;
    }
}

TEST(weapon_catalogue, weaponAndCreatureClassChecksRefuseReservedAndEndIds) {
    const struct {
        uint32_t id;
        bool weapon, creature;
    } cases[] = {{make_clsid("WEAPON_MAG"), true, false},
                 {make_clsid("WEAPON_SHOTGUN"), false, false},
                 {make_clsid("WEAPON_AK74"), false, false},
                 {0, false, false},
                 {0xFFFFFFFFu, false, false},
                 {make_clsid("LURKER"), false, true},
                 {make_clsid("NPC"), false, false},
                 {make_clsid("STATICPROP"), false, false}};
    for (const auto& c : cases) {
        // The output starts at 77 because a refused id must leave it untouched, unlike the
        // attachment mask, which a miss clears. It is reset before the second check so that the
        // first one's result cannot carry over.
        uint32_t out = 77;
        EXPECT_EQ(game_tables::check_weapon_class(c.id, &out), c.weapon) << c.id;
        EXPECT_EQ(out, c.weapon ? c.id : 77u);
        out = 77;
        EXPECT_EQ(game_tables::check_creature_class(c.id, &out), c.creature) << c.id;
        EXPECT_EQ(out, c.creature ? c.id : 77u);
    }
}

// Two numbers must be kept apart: an entry's position in the list, which follows class id order,
// and its stored index, which records the order of appending. weapon_class_index answers with a
// position and weapon_class_at takes one. Position 0 belongs to class 0, so a real weapon is found
// above 0, and a position past the end also answers class 0.
TEST(weapon_catalogue, theClassListsStartAtZeroAndAreSortedByClassId) {
    game_test::factory_scope factory;
    game_tables t;
    t.build_class_lists();
    const u_vector<class_index_entry>& w = t.weapon_classes();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].index, 0u);
    EXPECT_EQ(w[0].class_id, 0u);
    // The comparison is strict, so this also rules out two entries with the same class id.
    for (uint32_t i = 1; i < w.size(); ++i)
        EXPECT_LT(w[i - 1].class_id, w[i].class_id);
    const int32_t dshk = t.weapon_class_index(make_clsid("WEAPON_DSHK"));
    ASSERT_GT(dshk, 0);
    // The compact index is the place it was appended at: second of the five listed always.
    EXPECT_EQ(w[uint32_t(dshk)].index, 2u);
    EXPECT_EQ(t.weapon_class_at(uint32_t(dshk)), make_clsid("WEAPON_DSHK"));
    EXPECT_EQ(t.weapon_class_at(99), 0u);
    ASSERT_EQ(t.creature_classes().size(), 1u);
    // Built once.
    t.build_class_lists();
    EXPECT_EQ(t.weapon_classes().size(), 6u);
}

// ---- level lists -----------------------------------------------------------------------------------

struct campaign_scope {
    // The old marker is copied into a string of its own before the global is overwritten. Creating
    // one of these per case means each case starts from the original marker, and the destructor
    // restores it even when a check has failed.
    explicit campaign_scope(const char* c) : saved(g_core.campaign_marker) { g_core.campaign_marker = c; }
    ~campaign_scope() { g_core.campaign_marker = saved; }
    std::string saved;
};

// A marker that names neither campaign alone, such as "ul_te" or an empty one, gets the ulmar
// diary but accepts the final level of both campaigns. Only the ulmar final level is set in the
// tables by this test; the tessik one is answered without such a step.
TEST(level_lists, theDiaryAndTheFinalLevelFollowTheCampaign) {
    cgame game;
    diary_level u, s;
    u.name = str_shared("ulmar\\l01_hunter");
    s.name = str_shared("tessik\\l02_x");
    game.tables.diary_ulmar.push_back(static_cast<diary_level&&>(u));
    game.tables.diary_tessik.push_back(static_cast<diary_level&&>(s));
    game.tables.ulmar_final_level = str_shared("ulmar\\l09_end");
    const struct {
        const char* campaign;
        const char* diary;
        bool tessik_final, ulmar_final;
    } cases[] = {{"tessik", "tessik\\l02_x", true, false},
                 {"ulmar", "ulmar\\l01_hunter", false, true},
                 {"ul_te", "ulmar\\l01_hunter", true, true},
                 {"", "ulmar\\l01_hunter", true, true}};
    for (const auto& c : cases) {
        const campaign_scope campaign(c.campaign);
        EXPECT_STREQ(game.diary_levels()[0].name.c_str(), c.diary) << c.campaign;
        EXPECT_EQ(game.is_final_campaign_level("tessik\\l20_d6_defense"), c.tessik_final) << c.campaign;
        EXPECT_EQ(game.is_final_campaign_level("ulmar\\l09_end"), c.ulmar_final) << c.campaign;
        // The whole path, case and all.
        EXPECT_FALSE(game.is_final_campaign_level("Tessik\\l20_d6_defense"));
    }
}

// map_name is the same in every record, so only name can decide the order, and the mode shows
// afterwards which record ended up where.
std::string map_record(const char* name, uint32_t mode) {
    return "{\nmp_mode : u8 = " + std::to_string(mode) + "\nmap_name : stringz = \"m\"\nname : stringz = \"" +
           name +
           "\"\ncaption : choose = \"cap\"\nmax_players : u8 = 8\nopt_players : u8 = 4\n"
           "press_any_key : bool = true\n}\n";
}

// The maps are given as b, A, B and must come out as A, B, b, which are bytes 0x41, 0x42 and 0x62.
// An order that ignored case could not be told from a stable sort that left b ahead of B. Mode 1
// was written with A, so finding it at position 0 shows that whole records move, not just their
// names.
TEST(level_lists, theMapListIsOrderedByNameBytesAndDiariesReadTheirEntries) {
    game_test::record_store store;
    store.put("content\\scripts\\maploader_datas.bin",
              compiled("loader : array \"rec_%04d\" {\n" + map_record("b", 0) + map_record("A", 1) +
                       map_record("B", 2) + "}\n"));
    store.put("content\\scripts\\diary_tessik.bin",
              compiled("levels : array \"rec_%04d\" {\n{\nname : stringz = \"tessik\\\\l02\"\nid : u32 = 2\n"
                       "title : choose = \"t\"\nchapter_title : choose = \"c\"\n"
                       "text : choose = \"x\"\nentries : array \"rec_%04d\" {\n"
                       "{\nid : u32 = 11\ntext : choose = \"note\"\n}\n}\n}\n}\n"));
    // The path is escaped twice, once for C++ and once for the typed-data text, so four
    // backslashes here become the single one in the loaded name.
    store.put("content\\scripts\\campaign_final_levels.bin",
              compiled("ulmar : stringz = \"ulmar\\\\l05_end\"\n"));
    game_tables t;
    t.load_all();
    ASSERT_EQ(t.map_list().size(), 3u);
    EXPECT_STREQ(t.map_list()[0].name.c_str(), "A");
    EXPECT_STREQ(t.map_list()[1].name.c_str(), "B");
    EXPECT_STREQ(t.map_list()[2].name.c_str(), "b");
    EXPECT_EQ(t.map_list()[0].mp_mode, 1u);
    EXPECT_TRUE(t.map_list()[0].press_any_key);
    EXPECT_STREQ(t.map_list()[0].caption.c_str(), "cap");
    ASSERT_EQ(t.diary_tessik.size(), 1u);
    ASSERT_EQ(t.diary_tessik[0].entries.size(), 1u);
    EXPECT_EQ(t.diary_tessik[0].entries[0].id, 11u);
    EXPECT_STREQ(t.diary_tessik[0].entries[0].text.c_str(), "note");
    EXPECT_STREQ(t.ulmar_final_level.c_str(), "ulmar\\l05_end");
    // The addresses are compared because the query must hand out the table itself, not a copy of
    // it.
    EXPECT_EQ(&t.diary_levels("tessik"), &t.diary_tessik);
}

} // namespace
