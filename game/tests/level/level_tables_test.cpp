// The tables a level reads with every load and its unload and view reset.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/level/level_tables.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "urender/settings/render_services.h"
#include "sound/speech/speech_manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct network_scope {
    explicit network_scope(uint8_t type) : saved(g_engine.network) { g_engine.network = type; }
    ~network_scope() { g_engine.network = saved; }
    uint8_t saved;
};

// As the lookup is asked: lower-cased.
std::string path(const char* name) {
    std::string p = std::string("content\\scripts\\") + name + ".bin";
    for (char& c : p)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return p;
}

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
        game_test::record_store store;
        const network_scope net(c.network);
        level_tables t;
        t.load_suits();
        t.load_classes(g_engine.network);
        t.load_spawn_tables(g_engine.network);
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
        EXPECT_EQ(t.spawn_tables_loading, 0u);
    }
}

TEST(level_tables, suitSoundKindsFallBackInReadingOrder) {
    suit_type s;
    s.third_model = str_shared("characters\\a");
    // walk 1, run 2, ..., landing 6, loud landing 0; survival: walk 9, the rest 0.
    const uint32_t given[suit_type::sound_kind_count] = {1, 9, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0};
    for (uint32_t i = 0; i < suit_type::sound_kind_count; ++i)
        s.sound_kinds[i] = given[i];
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        ASSERT_TRUE(io_record(*w, s));
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
    suit_type back;
    ASSERT_TRUE(io_record(*r, back));
    EXPECT_EQ(r->key_mismatches(), 0u);
    const uint32_t want[suit_type::sound_kind_count] = {1, 9, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 6};
    for (uint32_t i = 0; i < suit_type::sound_kind_count; ++i)
        EXPECT_EQ(back.sound_kinds[i], want[i]) << i;
    EXPECT_STREQ(back.survival_third_model.c_str(), "characters\\a");
}

struct plain_level : igame_level {};

TEST(level_tables, unloadTimesThePhysicsCleanupAndFreesTheTables) {
    plain_level level;
    suit_type s;
    s.id = 4;
    level.tables.suit_type_table.push_back(static_cast<suit_type&&>(s));
    level.tables.class_type_table.push_back(mp_class_type{});
    test_support::log_recorder log;
    level.unload();
    bool timed = false, phase = false;
    for (const std::string& l : log.lines()) {
        timed = timed || l.rfind("* [PhysX] cleanup: ", 0) == 0;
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
    speech_manager* speech = speech_manager_object();
    speech->load_settings();
    const uint32_t resets = speech->resets();
    level.reset_runtime();
    EXPECT_EQ(level.bullets.clears(), 1u);
    EXPECT_EQ(speech->resets(), resets + 1);
    EXPECT_TRUE(speech->settings_loaded());
    level.unload();
    EXPECT_EQ(level.bullets.clears(), 2u);
    EXPECT_FALSE(speech->settings_loaded());
}

TEST(level_tables, theViewResetTakesTheLevelsViewDistance) {
    plain_level level;
    level.view_distance = 321.0f;
    level.view_target = 7;
    level.frames_since_start = 12;
    level.frames_since_load = 4;
    view_distance_record* v = render_view_record();
    const view_distance_record saved = *v;
    v->speed = 5.0f;
    level.reset_view(false);
    EXPECT_EQ(level.view_target, 7u);
    EXPECT_FLOAT_EQ(v->distance, 321.0f);
    EXPECT_FLOAT_EQ(v->target, 321.0f);
    EXPECT_FLOAT_EQ(v->speed, 0.0f);
    EXPECT_EQ(level.frames_since_start, 0u);
    EXPECT_EQ(level.frames_since_load, 0u);
    level.reset_view(true);
    EXPECT_EQ(level.view_target, 0xFFFFu);
    *v = saved;
}

} // namespace
