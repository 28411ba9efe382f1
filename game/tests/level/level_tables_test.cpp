// The tables a level reads with every load and its unload and view reset.
#include "animation/model/model_manager.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/level/level_tables.h"
#include "game/session/cgame.h"
#include "game/session/net/net_session.h"
#include "game/session/tables/game_table_loader.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "urender/front/crender.h"
#include "urender/settings/render_services.h"
#include "sound/speech/speech_manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Sets the process-wide game kind for one test and puts the old one back on every way out, a
// failed ASSERT included. `saved` is filled in the initializer list, before the body overwrites
// the value.
struct network_scope {
    explicit network_scope(uint8_t type) : saved(g_engine.network) { g_engine.network = type; }
    ~network_scope() { g_engine.network = saved; }
    uint8_t saved;
};

// As the lookup is asked: lower-cased.
std::string path(const char* name) {
    // Has to spell the path exactly as the loader asks for it, since the tests both compare it
    // with the recorded requests and store their fixture files under it.
    std::string p = std::string("content\\scripts\\") + name + ".bin";
    for (char& c : p)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return p;
}

// Kinds 1 and 2 load the spawn lists, 0 and 3 do not, and 0 alone takes the single-player class
// file. Kind 3 is the case that separates the two choices: multiplayer classes without spawn
// lists.
TEST(level_tables, theGameKindChoosesTheClassFileAndWhetherSpawnListsLoad) {
    const struct {
        uint8_t network;
        const char* class_file;
        bool spawn_lists;
    } cases[] = {{0, "mp_class_type_sgl", false},
                 {1, "mp_class_type_mp", true},
                 {2, "mp_class_type_mp", true},
                 {3, "mp_class_type_mp", false}};
    for (const auto& c : cases) {
        // A new store for each case, so the recorded paths hold nothing from the case before.
        game_test::record_store store;
        const network_scope net(c.network);
        level_tables t;
        t.load_suits();
        t.load_classes(g_engine.network);
        t.load_spawn_tables(g_engine.network);
        // The comparison is by order as well as content: suits, classes, the spawn lists if there
        // are any, and the weapon UI data last.
        std::vector<std::string> want = {path("suit_type"), path(c.class_file)};
        if (c.spawn_lists)
            for (const char* f : level_tables::spawn_files)
                want.push_back(path(f));
        want.push_back(path("_G.entities.ui_weapons_data"));
        EXPECT_EQ(store.asked_paths(), want) << int(c.network);
        // The class names start with "none" also when there are no classes.
        ASSERT_NE(t.class_type_names(), nullptr);
        EXPECT_STREQ(t.class_type_names()[0].name, "none");
        EXPECT_EQ(t.class_type_names()[0].value, 255u);
        EXPECT_EQ(t.class_type_names()[1].name, nullptr);
        // The loading counter must be back at zero once the call returns, whether or not lists
        // were loaded.
        EXPECT_EQ(t.spawn_tables_loading, 0u);
    }
}

// Each model asked for is one named by its reference.
struct model_namer : crender {
    // Counts lookups, which lets a test tell a shared model from one that was looked up a second
    // time.
    int asked = 0;
    ref_ptr<render_model> model_with_modificators(const char* reference, uint32_t) override {
        ++asked;
        render_model* m = new render_model;
        m->name = str_shared(reference);
        return ref_ptr<render_model>(m);
    }
};
// Never destroyed: a front end's destructor resets the process-wide resource destroyer.
model_namer& namer() {
    static model_namer* r = new model_namer;
    return *r;
}

TEST(level_tables, suitSoundKindsFallBackInReadingOrder) {
    suit_type s;
    s.third_model = str_shared("characters\\a");
    // walk 1, run 2, ..., landing 6, loud landing 0; survival: walk 9, the rest 0.
    const uint32_t given[suit_type::sound_kind_count] = {1, 9, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0};
    // Even places hold the normal kinds and odd places the survival kind of the same movement, so
    // places 0 and 1 are walk (1) and survival walk (9).
    for (uint32_t i = 0; i < suit_type::sound_kind_count; ++i)
        s.sound_kinds[i] = given[i];
    storage_ref st(memory_writer::create());
    {
        // The inner block ends the writer's life before the storage is read back below.
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        ASSERT_TRUE(io_record(*w, s));
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
    suit_type back;
    crender* saved_render = g_render;
    // Reading a suit resolves its model names through the global renderer, so the counting one
    // stands in for the length of the read.
    g_render = &namer();
    // The namer is shared by the whole process, so its count starts from whatever earlier use
    // left.
    namer().asked = 0;
    ASSERT_TRUE(io_record(*r, back));
    g_render = saved_render;
    EXPECT_EQ(r->key_mismatches(), 0u);
    // Only the named model is looked up; the survival one shares it, the others stay without.
    EXPECT_EQ(namer().asked, 1);
    ASSERT_TRUE(back.third_ref);
    EXPECT_STREQ(back.third_ref->name.c_str(), "characters\\a");
    EXPECT_EQ(back.survival_third_ref.get(), back.third_ref.get());
    EXPECT_FALSE(back.hud_ref);
    // A survival kind of 0 takes the normal kind beside it: run 2, 0 becomes 2, 2. Loud landing is
    // 0 itself and first takes landing's 6, then its survival kind takes that 6. This works
    // because the normal kind is settled before the survival one; survival walk keeps its own 9.
    const uint32_t want[suit_type::sound_kind_count] = {1, 9, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 6};
    for (uint32_t i = 0; i < suit_type::sound_kind_count; ++i)
        EXPECT_EQ(back.sound_kinds[i], want[i]) << i;
    // The name falls back together with the reference, so both describe the same model after the
    // read.
    EXPECT_STREQ(back.survival_third_model.c_str(), "characters\\a");
}

// Each suit's HUD model is made ready for the player's visual, its hands model for the second
// visual only when there is one; suits without the model are passed over.
TEST(level_tables, suitModelsAreMadeReadyForThePlayersVisuals) {
    level_tables t;
    ASSERT_TRUE(t.suit_type_table.resize(2));
    ref_ptr<render_model> hud(new render_model), hands(new render_model), visual(new render_model),
        second(new render_model);
    t.suit_type_table[0].hud_ref = hud;
    t.suit_type_table[0].hands_ref = hands;
    // Both suits share one hands model. That makes the number of bindings differ from the number
    // of prepared models further down.
    t.suit_type_table[1].hands_ref = hands; // no HUD model of its own
    model_manager models;
    EXPECT_EQ(t.bind_suit_models(models, visual.get(), nullptr), 1u);
    EXPECT_EQ(models.prepared_visual(hud.get()), visual.get());
    EXPECT_EQ(models.prepared_visual(hands.get()), nullptr);
    // Three bindings: the HUD model of suit 0 to the new visual, then the hands model once for
    // suit 0 and once for suit 1. The prepared count stays at 2 since the two hands bindings name
    // the same model.
    EXPECT_EQ(t.bind_suit_models(models, second.get(), visual.get()), 3u);
    EXPECT_EQ(models.prepared_visual(hud.get()), second.get()) << "it follows the new visual";
    EXPECT_EQ(models.prepared_visual(hands.get()), visual.get());
    EXPECT_EQ(models.prepared_count(), 2u);
    // Without the player's visual nothing is bound, even though a second visual is given.
    EXPECT_EQ(t.bind_suit_models(models, nullptr, second.get()), 0u);
    models.release_cached();
    EXPECT_EQ(models.prepared_count(), 0u) << "they go with the level's models";
}

// Produces a fixture file with the table writer itself, so a read of it checks both directions of
// the format. The bytes are copied out into a vector, and the result doesn't depend on the
// storage, which is local.
template <class T> std::vector<uint8_t> table_bytes(const char* key, u_vector<T>& table) {
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        EXPECT_TRUE(write_table_array(*w, key, table));
    }
    return std::vector<uint8_t>(st->bytes(), st->bytes() + st->content_length());
}

mp_class_type class_named(const char* name, uint32_t id) {
    mp_class_type c;
    c.name = str_shared(name);
    c.id = id;
    return c;
}

// Two classes read from the single-player file: ("none", 255), then their names, then the end.
TEST(level_tables, classTypesReadBackWithTheirRanksSortedAndNoneFirst) {
    u_vector<mp_class_type> classes;
    mp_class_type a = class_named("scout", 7);
    a.net_props[0] = 11;
    a.net_props[7] = 18;
    a.immunities[3] = 0.25f;
    // Written out of rank order: the reader sorts.
    a.ranks[0].push_back(class_rank_entry{2, 202, 0x20});
    // The fields are rank, weapon and bits: rank 0 gives weapon 200 with bits 0x01. The list is
    // written as 2, 0, 1 and is looked up below as 0, 1, 2.
    a.ranks[0].push_back(class_rank_entry{0, 200, 0x01});
    a.ranks[0].push_back(class_rank_entry{1, 201, 0x10});
    // The cast moves the class into the table, so `a` is spent after this line.
    classes.push_back(static_cast<mp_class_type&&>(a));
    classes.push_back(class_named("heavy", 3));
    game_test::record_store store;
    store.put(path("mp_class_type_sgl"), table_bytes("mp_class_type", classes));
    const network_scope net(0);
    level_tables t;
    ASSERT_TRUE(t.load_classes(0));
    ASSERT_EQ(t.class_type_table.size(), 2u);
    // "heavy" comes before "scout" although it was written second, and a null name ends the list
    // behind "none" and the two classes.
    const value_name* names = t.class_type_names();
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0].name, "none");
    EXPECT_EQ(names[0].value, 255u);
    EXPECT_STREQ(names[1].name, "heavy");
    EXPECT_STREQ(names[2].name, "scout");
    EXPECT_EQ(names[3].name, nullptr);
    const mp_class_type* scout = t.class_record_by_name("scout");
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(t.class_record_by_name("sniper"), nullptr);
    // The position comes from the record's address, so the checks don't rely on the order in the
    // table. With exactly two classes, 1 - s is the other one.
    const uint32_t s = uint32_t(scout - t.class_type_table.begin());
    EXPECT_FLOAT_EQ(scout->immunities[3], 0.25f);
    // The class without immunity records keeps every factor.
    for (float f : t.class_record(1 - s).immunities)
        EXPECT_EQ(f, 1.0f);
    u_vector<str_shared> collected;
    ASSERT_TRUE(t.collect_class_names(collected));
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_STREQ(collected[1].c_str(), "scout");

    // There are eight properties, 0 to 7, and two classes, 0 and 1. Property 8 and class 2 are
    // each the first value out of range, and both answer with all bits set instead of reading past
    // the end.
    const struct {
        uint32_t cls, prop, want;
    } props[] = {{s, 0, 11}, {s, 7, 18}, {s, 8, 0xFFFFFFFFu}, {2, 0, 0xFFFFFFFFu}};
    for (const auto& c : props)
        EXPECT_EQ(t.class_net_prop(c.cls, c.prop), c.want) << c.cls << " " << c.prop;

    // With three entries, ranks 0 to 2 give their weapon and flag 1. Rank 3, equal to the count,
    // gives -1 but still flag 1. Ranks 4 and 99 lie further out and give the last weapon, 202,
    // with flag 0.
    const struct {
        uint32_t cls, rank;
        int32_t want;
        uint8_t flag;
    } ranks[] = {
        {s, 0, 200, 1},
        {s, 2, 202, 1},
        {s, 3, -1, 1},
        {s, 4, 202, 0},
        {s, 99, 202, 0},
        // The other class has an empty list: rank 0 is absent, 1 is past its end.
        {1 - s, 0, -1, 1},
        {1 - s, 1, -1, 0},
    };
    for (const auto& c : ranks) {
        uint8_t flag = 0;
        EXPECT_EQ(t.class_rank_weapon(c.cls, 0, c.rank, flag), c.want) << c.cls << " " << c.rank;
        EXPECT_EQ(flag, c.flag) << c.cls << " " << c.rank;
    }
    EXPECT_EQ(t.class_rank_count(s, 0), 3u);
    EXPECT_EQ(t.class_rank_count(s, 1), 0u);
    EXPECT_EQ(t.class_rank_index(s, 0, 201), 1);
    // A weapon that isn't in the list gives -1, while bits asked for past the end give 0; neither
    // is an error to the caller.
    EXPECT_EQ(t.class_rank_index(s, 0, 999), -1);
    EXPECT_EQ(t.class_rank_bits(s, 0, 2), 0x20u);
    EXPECT_EQ(t.class_rank_bits(s, 0, 5), 0u);
}

// A keyed typed data file from its text form.
std::vector<uint8_t> compiled(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\x.bin\" {\n" + body + "}\n", "fixture", true,
                                            files, err))
        << err.text();
    // The EXPECT above records a failure but lets the function go on, so an empty result has to be
    // handled here before files[0] is touched.
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

// One class record in the file's key order; `immunities` is the body of its array.
std::string class_text(const std::string& immunities) {
    // Opens the array and its one record; the closing line of the function ends the rank section,
    // this record and the array, in that order.
    std::string s = "mp_class_type : array \"rec_%04d\" {\n{\nname : stringz = \"scout\"\nid : u32 = 1\n";
    for (const char* m : {"third_model", "survival_third_model", "hud_model", "hands_model"})
        s += std::string(m) + " : ref_model = \"\"\n";
    s += "timer_locator : stringz = \"\"\nluminocity : fp32 = 0\n";
    // The two loops write fourteen sound keys, the seven normal ones before the seven survival
    // ones. Each value is 1, so no fallback comes into play.
    for (const char* p : {"", "survival_"})
        for (const char* k : {"walk", "run", "crouch", "sprint", "jump", "landing", "loud_landing"})
            s += std::string(p) + "sound_type_" + k + " : u32 = 1\n";
    s += "base_speed : fp32 = 1\nbase_jump : fp32 = 1\n";
    for (const char* k : {"dynamite", "sdynamite", "fdynamite", "ldynamite", "arrow", "knife", "medkit",
                          "filter", "claymore", "c4"})
        s += std::string(k) + "_restrictions : s32 = 0\n";
    s += "vorlan_mode : bool = false\nimmunities : array \"rec_%04d\" {\n" + immunities + "}\n";
    s += "net_props : section {\n";
    for (const char* k :
         {"primary_wpn", "secondary_wpn", "devices", "grenade", "perks", "unlocks", "rank", "unlock_store"})
        s += std::string(k) + " : u32 = 0\n";
    s += "}\nwpn_rank_data : section {\n";
    for (const char* k : {"primary_weapon", "secondary_weapon", "devices", "perks"})
        s += std::string(k) + " : array \"rec_%04d\" {\n}\n";
    return s + "}\n}\n}\n";
}

// The value is passed as text and goes into the source unchanged, so the compiler of the data
// parses exactly what the test wrote.
std::string immunity(uint32_t id, const char* value) {
    return "{\nid : u8 = " + std::to_string(id) + "\nvalue : fp32 = " + value + "\n}\n";
}

// Limits the format does not state: hit types beyond the fourteen and classes beyond eight are
// read past and named once in the log with their record.
TEST(level_tables, factorsAndClassesBeyondTheirRoomAreDroppedWithOneLine) {
    game_test::record_store store;
    // Hit type 2 is in range, 14 is the first one past the fourteen, and 200 is far out. Two
    // records are thus ignored for one class, which is what makes the single log line worth
    // checking.
    store.put(path("mp_class_type_sgl"),
              compiled(class_text(immunity(2, "0.5") + immunity(14, "0.1") + immunity(200, "0.2"))));
    std::string ui =
        "_G.entities.ui_weapons_data : array \"rec_%04d\" {\n{\nid : u32 = 5\ndata_id : u32 = 50\n"
        "group : u8 = 2\nclasses : array \"rec_%04d\" {\n";
    // Ids 100 to 108 are nine classes for eight places: 107 lands in the last place, index 7, and
    // 108 is the one dropped.
    for (uint32_t i = 0; i < 9; ++i)
        ui += "{\nid : u32 = " + std::to_string(100 + i) + "\n}\n";
    // A second record with the same data id, 50, but another group and another class, so the
    // lookups below have to tell the two apart or search both.
    ui += "}\n}\n{\nid : u32 = 6\ndata_id : u32 = 50\ngroup : u8 = 1\nclasses : array \"rec_%04d\" {\n"
          "{\nid : u32 = 300\n}\n}\n}\n}\n";
    store.put(path("_G.entities.ui_weapons_data"), compiled(ui));
    const network_scope net(0);
    test_support::log_recorder log;
    level_tables t;
    ASSERT_TRUE(t.load_classes(0));
    t.load_spawn_tables(0);
    ASSERT_EQ(t.class_type_table.size(), 1u);
    // Hit type 2 has the factor from the file; the others keep 1, including type 13, the last in
    // range.
    const float want[mp_class_type::immunity_count] = {1, 1, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint32_t i = 0; i < mp_class_type::immunity_count; ++i)
        EXPECT_FLOAT_EQ(t.class_record(0).immunities[i], want[i]) << i;
    ASSERT_EQ(t.ui_weapon_table.size(), 2u);
    EXPECT_EQ(t.ui_weapon_table[0].class_count, ui_weapon_record::max_classes);
    EXPECT_EQ(t.ui_weapon_table[0].classes[7], 107u);
    std::vector<std::string> lines;
    // Loading may log other lines too, so those about ignored or dropped entries are picked out
    // before the exact comparison.
    for (const std::string& l : log.lines())
        if (l.find("ignored") != std::string::npos || l.find("dropped") != std::string::npos)
            lines.push_back(l);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"! mp_class_type [scout]: immunity of hit type 14 or above ignored",
                                        "! ui_weapons_data [5]: classes beyond 8 dropped"}));

    // The weapon-UI lookups over both records of data id 50.
    uint8_t group = 0;
    // Record 6 is of group 1, so the same id asked for with group 2 finds nothing and gives -1.
    EXPECT_EQ(t.ui_data_by_id(6, 1), 50);
    EXPECT_EQ(t.ui_data_by_id(6, 2), -1);
    // Records 5 and 6 both carry data id 50; the first in the table answers and hands back its
    // group, 2.
    EXPECT_EQ(t.ui_id_by_data(50, group), 5);
    EXPECT_EQ(group, 2u);
    EXPECT_EQ(t.ui_id_by_data_2(51, group), -1);
    // Class 300 is in the second record of data id 50 and 107 in the first, so the search must go
    // on past a record that doesn't have the class.
    EXPECT_TRUE(t.ui_data_has_class(50, 300));
    EXPECT_TRUE(t.ui_data_has_class(50, 107));
    EXPECT_FALSE(t.ui_data_has_class(50, 108));
    // Outside network games there are no spawn lists.
    uint32_t count = 7;
    // A failed lookup leaves the caller's count alone: it is still 7 after both calls.
    EXPECT_FALSE(t.find_entity_list_entry(0, 1, nullptr, nullptr, &count));
    EXPECT_FALSE(t.find_entity_list_entry(4, 1, nullptr, nullptr, &count));
    EXPECT_EQ(count, 7u);
}

struct plain_level : igame_level {};

TEST(level_tables, unloadTimesThePhysicsCleanupAndFreesTheTables) {
    plain_level level;
    suit_type s;
    s.id = 4;
    // The tables are filled by hand, without any file, so that the unload has something to free.
    level.tables.suit_type_table.push_back(static_cast<suit_type&&>(s));
    level.tables.class_type_table.push_back(mp_class_type{});
    level.set_name("demo\\yard");
    test_support::log_recorder log;
    level.unload();
    EXPECT_STREQ(level.name.c_str(), "");
    // The folder goes back to the root of the maps and not to an empty string.
    EXPECT_STREQ(level.folder.c_str(), "content\\maps\\");
    bool timed = false, phase = false;
    for (const std::string& l : log.lines()) {
        // rfind with position 0 matches at the start of the line alone, so this is a prefix test;
        // the measured time after the prefix is left open.
        timed = timed || l.rfind("* [PhysX] cleanup: ", 0) == 0;
        // The phase name is 17 characters long and must end the line. The size check comes first
        // because size() - 17 would wrap around on a shorter line.
        phase = phase || (l.size() > 17 && l.compare(l.size() - 17, 17, " - PhysX: cleanup") == 0);
    }
    EXPECT_TRUE(timed);
    EXPECT_TRUE(phase);
    EXPECT_EQ(level.tables.suit_type_table.size(), 0u);
    EXPECT_EQ(level.tables.class_type_table.size(), 0u);
    EXPECT_EQ(level.patches.count(), 0u);
}

TEST(level_tables, theRuntimeResetKeepsTheSpeechSettingsWhichTheUnloadDrops) {
    plain_level level;
    speech_manager* speech = &level.speech;
    // Settings are loaded first; otherwise the later check that the runtime reset keeps them would
    // have nothing to show.
    speech->load_settings();
    const uint32_t resets = speech->resets();
    level.reset_runtime();
    EXPECT_EQ(level.bullets.clears(), 1u);
    EXPECT_EQ(speech->resets(), resets + 1);
    EXPECT_TRUE(speech->settings_loaded());
    level.unload();
    // The second clear comes from the unload, which empties the bullets as the runtime reset does.
    EXPECT_EQ(level.bullets.clears(), 2u);
    EXPECT_FALSE(speech->settings_loaded());
}

// The game object with a recording HUD, and the process's offline session, for one test.
struct view_reset_scope {
    cgame game;
    test_support::recording_hud hud;
    // Members are initialized before the constructor's body runs, so this holds the earlier game
    // object and not the one put in its place.
    cgame* saved = g_game;
    view_reset_scope() {
        game.hud = &hud;
        g_game = &game;
        g_engine.network = 0;
        g_net_session.reset(0);
    }
    // Undone before the members are destroyed: the HUD pointer is cleared and g_game leads
    // elsewhere by the time `game` and `hud` go.
    ~view_reset_scope() {
        g_net_session.reset(0);
        game.hud = nullptr;
        g_game = saved;
    }
};

TEST(level_tables, theViewResetTellsTheHudItsFlagAndDropsTheOwnValuesOfASinglePlayerGame) {
    view_reset_scope scope;
    plain_level level;
    // Opening the session gives the process its own slot, 0, whose value store the rest of the
    // test works on.
    ASSERT_TRUE(g_net_session.open(nullptr));
    ASSERT_EQ(g_net_session.own_slot(), 0u);
    net_prop_store* own = g_net_session.slot_props(0);
    ASSERT_NE(own, nullptr);
    own->player_name = str_shared("ranger");
    ASSERT_TRUE(own->set(nullptr, 3, 42));
    level.reset_view(false);
    level.reset_view(true);
    EXPECT_EQ(scope.hud.calls, (std::vector<std::string>{"elements 0", "elements 1"}));
    // The values are emptied while the player's name in the same store stays, so the reset must
    // not replace the store as a whole.
    EXPECT_EQ(own->count(), 0u);
    EXPECT_EQ(own->value(3), 0u);
    EXPECT_STREQ(own->player_name.c_str(), "ranger");

    // A network game's own values belong to its session: they stay.
    g_engine.network = 1;
    // The value is set again because the view resets above removed it; with the network kind at 1
    // the clear must leave it.
    ASSERT_TRUE(own->set(nullptr, 3, 42));
    g_net_session.clear_own_values();
    EXPECT_EQ(own->value(3), 42u);
    g_engine.network = 0;
}

TEST(level_tables, theViewResetTakesTheLevelsViewDistance) {
    plain_level level;
    level.view_distance = 321.0f;
    level.view_target = 7;
    level.frames_since_start = 12;
    level.frames_since_load = 4;
    view_distance_record* v = render_view_record();
    // The record is shared by the whole process, so a copy is kept and written back at the end.
    const view_distance_record saved = *v;
    // A speed other than 0 makes the reset visible. Distance and target are both set to 321, so no
    // change of distance is left under way.
    v->speed = 5.0f;
    level.reset_view(false);
    EXPECT_EQ(level.view_target, 7u);
    EXPECT_FLOAT_EQ(v->distance, 321.0f);
    EXPECT_FLOAT_EQ(v->target, 321.0f);
    EXPECT_FLOAT_EQ(v->speed, 0.0f);
    EXPECT_EQ(level.frames_since_start, 0u);
    EXPECT_EQ(level.frames_since_load, 0u);
    // The flag decides about the view target: false kept 7 above, true gives 0xFFFF.
    level.reset_view(true);
    EXPECT_EQ(level.view_target, 0xFFFFu);
    *v = saved;
}

// A saved game loaded from inside an event's dispatch forgets the subscriptions made during it.
struct reloading_subscriber {
    plain_level* level;
    int heard = 0;
    void hear() {
        ++heard;
        // Subscribing while the event is being dispatched puts the entry in the pending list, not
        // among the live ones, which is the state the reset has to deal with.
        level->events.subscribe(str_shared("door"), make_member_delegate<&reloading_subscriber::hear>(this),
                                nullptr);
        ASSERT_EQ(level->events.pending_count(), 1u);
        level->reset_view(true);
        EXPECT_EQ(level->events.pending_count(), 0u);
    }
};

TEST(level_tables, theViewResetOfALoadEmptiesThePendingSubscriptions) {
    plain_level level;
    view_distance_record* v = render_view_record();
    const view_distance_record saved = *v;
    reloading_subscriber s{&level};
    level.events.subscribe(str_shared("door"), make_member_delegate<&reloading_subscriber::hear>(&s),
                           nullptr);
    level.events.dispatch_by_name(str_shared("door"), nullptr, 0);
    // One call means that the subscription made inside the handler wasn't served by the running
    // dispatch.
    EXPECT_EQ(s.heard, 1);
    EXPECT_EQ(level.events.size(), 1u) << "the subscription made during the dispatch never joined";
    *v = saved;
}

} // namespace
