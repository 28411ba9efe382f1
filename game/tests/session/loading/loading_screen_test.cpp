// The loading screen: its settings file and level records, and the screen's frames over a host that
// records what it was asked to draw and play.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/session/loading/loading_screen.h"
#include "game/tests/game_test_support.h"
#include "sound/manager/sound_manager.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds the settings file as source text for the content compiler. The parameters are the values
// that tests vary: how many hints there are, the time between letters, the divisor that spreads
// it, and how long a hint stays.
std::string loader_data(uint32_t hint_count = 3, uint32_t click_ms = 100, float random_div = 4.0f,
                        uint32_t hints_ms = 1000) {
    // One block serves every label section. Its y of 700 is on a screen 768 high, and its colour
    // is given as red, green, blue, alpha, so 1 0 0 1 is opaque red.
    const std::string label = "rect : vec4f = 0 700 1024 30\nsize : fp32 = 0.03\n"
                              "color : color, vec4f = 1 0 0 1\nh_align : u8 = 1\n";
    return "data \"scripts\\\\loader_data.bin\" {\nloading_screen : section {\n"
           "loading_label : section {\n" +
           label + "}\npress_any_key_label : section {\n" + label + "}\nskip_video_defs : section {\n" +
           label + "}\nquick_load_hint : section {\nprefix : stringz = \"hint\"\ncount : u16 = " +
           std::to_string(hint_count) +
           "\n}\ntypewriter : section {\nmain_loop : sound = \"loop\"\nfinal_sound : sound = \"bell\"\n"
           "volume : fp32 = 0.5\nsize : fp32 = 0.03\nhint_size : fp32 = 20\n"
           "color : color, vec4f = 0 1 0 0.5\nline_spacing : u32 = 2\nclick_time : u32 = " +
           std::to_string(click_ms) + "\nrandom_div : fp32 = " + std::to_string(random_div) +
           "\nhints_time : u32 = " + std::to_string(hints_ms) +
           "\n}\nfinal_sound : sound = \"done\"\n}\n"
           "loadsave_game_label : section {\nloading_label : section {\n" +
           label + "text_key : choose = \"$loading_game\"\n}\nsave_complete_label : section {\n" + label +
           "text_key : choose = \"$saved\"\n}\n}\n}\n";
}

// The defaults describe a complete level, so a test sets just the fields it is about. The path has
// single backslashes here; level_data() doubles them.
struct level_spec {
    std::string path = "demo\\yard";
    uint32_t mp_mode = 0;
    uint32_t fade_ms = 500;
    float music_volume = 0.7f, voice_volume = 1.0f;
    std::string text = "body", title = "head";
    uint32_t text_delay = 0;
    std::string progress_map;
    std::string picture = "pic";
    std::string textures = "\"tex_a\"";
    std::string particles = "dust";
    std::string box_rect = "100 640 400 60";
    bool press_any_key = true;
};

std::string level_data(const level_spec& l) {
    // The compiler reads a backslash in a string as an escape, so demo\yard has to be written with
    // two.
    std::string p;
    for (char c : l.path)
        p += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "data \"scripts\\\\" + p + ".bin\" {\nmp_mode : u8 = " + std::to_string(l.mp_mode) +
           "\nmap_name : stringz = \"m\"\nname : stringz = \"" + p +
           "\"\ncaption : choose = \"cap\"\nmax_players : u8 = 1\nopt_players : u8 = 1\npress_any_key : bool "
           "= " +
           (l.press_any_key ? "true" : "false") + "\nfade_time : u32 = " + std::to_string(l.fade_ms) +
           "\nmusic : sound = \"music\"\nmusic_falloff : u32 = 2000\nmusic_volume : fp32 = " +
           std::to_string(l.music_volume) +
           "\nvoice : sound = \"voice\"\nvoice_delay : u32 = 300\nvoice_falloff : u32 = 1000\nvoice_volume : "
           "fp32 = " +
           std::to_string(l.voice_volume) + "\ntext : choose = \"" + l.text + "\"\ntitle : choose = \"" +
           l.title + "\"\ntext_delay : u32 = " + std::to_string(l.text_delay) +
           "\ntext_rect : vec4f = 0 0 1024 384\ntitle_indent : fp32 = 38.4\nprogress_map : texture, "
           "str_shared = \"" +
           l.progress_map +
           "\"\nprogress_duration : u32 = 0\nlabels : array \"rec_%04d\" {\n{\nfont_size : fp32 = 0.02\n"
           "line_spacing : u32 = 2\ncolor : color, vec4f = 1 1 1 1\ntext : choose = \"box\"\nrect : vec4f "
           "= " +
           l.box_rect + "\nfade_in : bool = true\n}\n}\ntextures : str_array16 = [ " + l.textures +
           " ]\npicture : texture, str_shared = \"" + l.picture +
           "\"\nparticles_name : particles, str_shared = \"" + l.particles + "\"\n}\n";
}

// Serves compiled typed data under the paths the engine asks for.
struct data_store {
    game_test::record_store records;
    void add(const std::string& text) {
        std::vector<content::typed_data_file> files;
        content::error err;
        // ASSERT_TRUE returns from the function on failure, which is why add() returns void.
        ASSERT_TRUE(content::compile_typed_data(text, "fixture", true, files, err)) << err.text();
        for (const content::typed_data_file& f : files) {
            // Records are found by their exact path, so the prefix is put on and the letters are
            // lowered to match what the loader asks for.
            std::string path = "content\\" + f.path;
            for (char& c : path)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            // A path that is added again is expected to replace the earlier record, which lets one
            // test prepare several versions of a level.
            records.put(path, f.bytes);
        }
    }
};

// A sound manager that keeps every play request.
struct recording_sounds : sound_test::open_library_sounds {
    struct played {
        std::string name;
        uint32_t flags;
        float volume;
        uint32_t delay;
    };
    std::vector<played> plays;
    // Notes the request and then passes it to the real manager, so the reference gets a sound that
    // the tests can cancel or ask about its fade. A null name is kept as an empty string.
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        plays.push_back({ref.name.c_str() ? ref.name.c_str() : "", p.flags, p.volume, p.delay_ms});
        return sound_manager::play(ref, p, filter, owner);
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const played& p : plays)
            n += p.name == name;
        return n;
    }
};

// Answers the screen's questions from plain fields that a test sets, and notes what the screen
// asks to draw, play or pop. No engine has to run behind it.
struct recording_host final : loading_screen_host {
    // The tests use state 1 while loading, 2 for the key wait, 4 for a saved-game load and 8 for
    // the running game. A frame lasts 250 ms, so four of them make a second.
    uint32_t state = 1, frame = 0, frame_step_ms = 250;
    uint32_t warm_left = 0;
    bool map_byte = false, skip_due = false;
    float clock_s = 0.0f;
    float label_sizes[3] = {};
    uint32_t label_colors[3] = {};
    int hud_refreshes = 0;
    bool video = false, working = false, streaming = false, pad = false, fonts = true, saved_nothing = false;
    std::string start_folder = "Ulmar\\000";
    bool returning = false;
    std::vector<uint32_t> randoms{16383};
    size_t next_random = 0;
    std::vector<std::string> popped, labels, hints, strips_textures;
    std::vector<uint32_t> widths_loaded, widths_full;
    std::vector<std::pair<std::string, std::string>> materials;
    std::vector<std::string> started_effects;
    uint32_t pauses = 0;
    // The setter takes an unsigned byte, so -1 can only mean that no type was set.
    int network = -1;
    // Equal widths make a texture whole. The one named by partial_texture answers with its own two
    // widths instead.
    uint32_t loaded_width = 1024, full_width = 1024;
    std::string partial_texture;
    uint32_t partial_loaded = 0, partial_full = 0;
    recording_sounds sound;
    // The letters of the last draw of the title and text runs.
    uint32_t drawn_letters = 0;

    uint32_t engine_state() override { return state; }
    uint32_t frame_counter() override { return frame; }
    uint32_t frame_ms() override { return frame_step_ms; }
    uint32_t warmup_left() override { return warm_left; }
    bool skip_hint_due() override { return skip_due; }
    float engine_seconds() override { return clock_s; }
    bool map_loaded() override { return map_byte; }
    void clear_map_loaded() override { map_byte = false; }
    void refresh_hud_menu() override { ++hud_refreshes; }
    bool video_playing() override { return video; }
    bool loader_working() override { return working; }
    bool loader_streaming() override { return streaming; }
    bool pad_present() override { return pad; }
    // Goes round the list, so one entry gives the same number every time. The list must not be
    // empty, as the remainder would then divide by zero. Assigning a new list does not move the
    // position back to its start.
    uint32_t random_step() override {
        const uint32_t r = randoms[next_random % randoms.size()];
        ++next_random;
        return r;
    }
    // Compares letter for letter, so a name that differs in case is not the start folder.
    bool is_start_folder(const char* p) override { return start_folder == p; }
    bool main_menu_pending() override { return returning; }
    bool nothing_saved() override { return saved_nothing; }
    uint32_t pause_count() override { return pauses; }
    void pop_pause(const char* r) override {
        popped.push_back(r);
        // The reason is noted even when the count is already 0, and the count does not go below
        // it.
        if (pauses) --pauses;
    }
    void set_network_type(uint8_t t) override { network = t; }
    sound_manager* sounds() override { return &sound; }
    void request_texture(const str_shared&, uint32_t) override {}
    void texture_widths(const str_shared& name, uint32_t* loaded, uint32_t* full) override {
        if (!partial_texture.empty() && partial_texture == name.c_str()) {
            *loaded = partial_loaded;
            *full = partial_full;
            return;
        }
        *loaded = loaded_width;
        *full = full_width;
    }
    uint32_t make_material(const char* cls, const char* params) override {
        materials.emplace_back(cls, params);
        // Materials are numbered from 1 in the order they are made.
        return uint32_t(materials.size());
    }
    void draw_strip(uint32_t, const str_shared& texture, const float (&)[28]) override {
        strips_textures.push_back(texture.c_str());
    }
    // Every key has a text: the key itself; "missing_*" keys have none.
    str_shared translate(const str_shared& key) override {
        if (key.empty() || std::string(key.c_str()).rfind("missing", 0) == 0) return str_shared();
        return key;
    }
    // One run of five letters per text, with a line break after it.
    void layout_text(const str_shared& text, const vec4f& rect, float, uint32_t, uint8_t,
                     u_vector<ui_text_run>& out) override {
        ui_text_run r;
        r.text = text;
        r.x = rect.x;
        r.y = rect.y;
        // The fixed length makes the letter counts predictable: a title and a body together have
        // 10.
        r.letters = 5;
        r.line_break = true;
        out.push_back(static_cast<ui_text_run&&>(r));
    }
    void draw_runs(const u_vector<ui_text_run>& runs, uint32_t, float, uint32_t letters) override {
        // Adds up the letters over the draws of one frame. The level's label box goes through the
        // same call, so it is left out by its text.
        if (!runs.empty() && std::string(runs[0].text.c_str()) != "box") drawn_letters += letters;
    }
    // Keeps the look of the last label drawn. Texts are sorted by how they start: "hint_1" goes to
    // the hints, while "video_skip_hint" starts otherwise and counts as a label.
    void draw_label(const str_shared& text, const vec4f&, uint8_t, const float (&sizes)[3],
                    const uint32_t (&colors)[3]) override {
        for (int i = 0; i < 3; ++i) {
            label_sizes[i] = sizes[i];
            label_colors[i] = colors[i];
        }
        const std::string t = text.c_str() ? text.c_str() : "";
        if (t.rfind("hint", 0) == 0)
            hints.push_back(t);
        else
            labels.push_back(t);
    }
    bool fonts_ready() override { return fonts; }
    void particles_start(const str_shared& e) override { started_effects.push_back(e.c_str()); }
    void particles_update_draw() override {}
    // Forgetting the effects on a stop makes an empty list mean that nothing is running.
    void particles_stop() override { started_effects.clear(); }
    bool particles_any() override { return !started_effects.empty(); }
};

struct loading_fixture : ::testing::Test {
    data_store data;
    recording_host host;
    // Takes the host's address, so it is declared after the host and destroyed before it.
    game_loading_screen screen{&host};

    // Both files are put in the store before the screen is prepared, because preparing reads them.
    // It can be called again within a test to switch to another level or other settings.
    void prepare(const level_spec& l = {}, const std::string& settings = loader_data(), bool hints = true) {
        data.add(settings);
        data.add(level_data(l));
        screen.prepare(l.path.c_str(), hints);
    }
    // One loading frame: the counter moves on, the screen advances and draws.
    void frame() {
        ++host.frame;
        host.drawn_letters = 0;
        // Labels are those of the current frame alone, while the hints and the played sounds pile
        // up over the whole test.
        host.labels.clear();
        screen.update();
        screen.draw();
        screen.update_particles();
    }
};

// ---- settings and level records ---------------------------------------------------------------

TEST_F(loading_fixture, theSettingsFileGivesTheLabelsTypewriterAndHintKeys) {
    prepare();
    const loading_screen_settings& s = screen.settings;
    EXPECT_EQ(s.loading_label.color, 0xFFFF0000u); // stored red, held ARGB
    // An alpha of 0.5 is 127.5 of 255 and is rounded up to 128.
    EXPECT_EQ(s.typewriter.color >> 24, 128u);
    EXPECT_FLOAT_EQ(s.loading_label.device_rect.y, 700.0f / 768.0f);
    EXPECT_STREQ(s.typewriter.main_loop.name.c_str(), "loop");
    EXPECT_STREQ(s.final_sound.name.c_str(), "done");
    EXPECT_STREQ(s.save_complete_label.text_key.c_str(), "$saved");
    EXPECT_EQ(s.typewriter.click_time, 100u);
    const char* keys[] = {"hint_1", "hint_2", "hint_3"};
    // Hint numbers start at 1 and end at the count in the file. With three hints, 0 and 4 both
    // give an empty key.
    for (uint32_t n = 1; n <= 3; ++n)
        EXPECT_STREQ(s.quick_load_hint.key(n).c_str(), keys[n - 1]);
    EXPECT_TRUE(s.quick_load_hint.key(4).empty());
    EXPECT_TRUE(s.quick_load_hint.key(0).empty());
}

TEST_F(loading_fixture, theMaterialTextAndBackgroundFollowTheProgressMap) {
    const struct {
        const char* progress_map;
        const char* params;
        const char* texture;
    } cases[] = {{"", "t_base=pic", "no_map"}, {"pmap", "t_base=pic/t_bump=pmap", "normal"}};
    // With a progress map the material gets it as a second texture and the background is "normal";
    // without one the material has the picture alone and the background is "no_map".
    for (const auto& c : cases) {
        // Every prepare() makes a material, so the list is emptied to leave just this case's.
        host.materials.clear();
        level_spec l;
        l.progress_map = c.progress_map;
        prepare(l);
        ASSERT_EQ(host.materials.size(), 1u);
        EXPECT_EQ(host.materials[0].first, "loadingscr");
        EXPECT_EQ(host.materials[0].second, c.params);
        EXPECT_STREQ(screen.level.screen_texture.c_str(), c.texture);
    }
}

TEST_F(loading_fixture, theLevelRecordSetsTheNetworkTypeAndCutsRectanglesAtTheBottom) {
    level_spec l;
    l.path = "demo\\arena";
    l.mp_mode = 1;
    l.box_rect = "0 600 100 400";
    prepare(l);
    EXPECT_EQ(host.network, 1);
    ASSERT_EQ(screen.level.labels.size(), 1u);
    // The box runs from 600 to 1000 on a height of 768. Its height, held in w, is cut so that it
    // ends exactly at the bottom, 1.0.
    const vec4f& r = screen.level.labels[0].device_rect;
    EXPECT_FLOAT_EQ(r.y + r.w, 1.0f);
    EXPECT_EQ(screen.level.labels[0].runs.size(), 1u); // laid out once, as read
    // The text starts at 0 and the indent is 38.4, which over 768 is 0.05.
    EXPECT_FLOAT_EQ(screen.level.body_rect.y, 0.05f);  // shifted by the title indent
}

TEST_F(loading_fixture, aMissingOrDamagedLevelRecordLeavesAnEmptyRecord) {
    level_spec l;
    prepare(l);
    // Makes sure that a good record is loaded first, so the empty fields below show that a failed
    // load also clears the old values.
    ASSERT_FALSE(screen.level.picture.picture.empty());
    // Damaged: the record cut in half.
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data(level_data(l), "fixture", true, files, err));
    std::vector<uint8_t> cut(files[0].bytes.begin(), files[0].bytes.begin() + files[0].bytes.size() / 2);
    // The first path has no record and the second has half of one. Both must end in the same empty
    // record and exactly one log line from the loading screen.
    for (const char* path : {"demo\\none", "demo\\cut"}) {
        data.records.put("content\\scripts\\demo\\cut.bin", cut);
        test_support::log_recorder log;
        screen.load_level_screen(path);
        EXPECT_TRUE(screen.level.picture.picture.empty()) << path;
        EXPECT_TRUE(screen.level.labels.empty()) << path;
        EXPECT_EQ(screen.level.fade_time, 0u) << path;
        int own = 0;
        for (const std::string& line : log.lines())
            own += line.find("loading screen:") != std::string::npos;
        EXPECT_EQ(own, 1) << path;
    }
}

TEST(loading_records, theLevelRecordWritesWhatItReads) {
    data_store data;
    data.add(level_data(level_spec{}));
    level_loading_screen a;
    ASSERT_TRUE(load_level_loading_screen("demo\\yard", a));
    // The record is written and read back in both archive forms; bit 0 of the writer's flags
    // chooses the keyed one.
    for (bool keyed : {false, true}) {
        storage_ref s(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(s.get(), uint8_t(0x10 | (keyed ? 1 : 0)));
            ASSERT_TRUE(io_record(*w, a));
        }
        ref_ptr<archive_stream> r = archive_reader_create({}, s->bytes(), uint32_t(s->content_length()));
        level_loading_screen b;
        ASSERT_TRUE(io_record(*r, b)) << keyed;
        EXPECT_EQ(b.fade_time, a.fade_time);
        EXPECT_STREQ(b.music.name.c_str(), "music");
        EXPECT_EQ(b.labels.size(), 1u);
        EXPECT_EQ(b.labels[0].color, a.labels[0].color);
        EXPECT_EQ(b.textures.size(), 1u);
        EXPECT_STREQ(b.picture.particles_name.c_str(), "dust");
        // The material text is put together from the picture and the progress map, so it must be
        // there after reading back too.
        EXPECT_STREQ(b.screen_material.c_str(), "t_base=pic");
    }
}

// ---- the screen -------------------------------------------------------------------------------

TEST_F(loading_fixture, letterIntervalsSpreadByTheRandomDivisor) {
    // The base is the click time of 0.1 s, and the divisor of 4 lets it swing by 0.1 / 4 = 0.025 s
    // either way. The lowest random number gives 0.075, the highest 0.125 and the middle one 0.1.
    const struct {
        uint32_t random;
        float interval;
    } cases[] = {{0, 0.075f}, {32767, 0.125f}, {16384, 0.1f}};
    prepare();
    for (const auto& c : cases) {
        host.randoms = {c.random};
        // With no letters out and the next one due at 0, the clock at 1 s makes a single draw type
        // one letter. The following one is then timed from the clock and not from when this one
        // was due.
        screen.letters = 0;
        screen.type_clock = 1.0f;
        screen.next_letter = 0.0f;
        screen.draw();
        EXPECT_EQ(screen.letters, 1u);
        EXPECT_NEAR(screen.next_letter - 1.0f, c.interval, 1e-4f) << c.random;
    }
    // Without a divisor the clicks come evenly instead of never again.
    screen.settings.typewriter.random_div = 0.0f;
    host.randoms = {0};
    screen.letters = 0;
    screen.next_letter = 0.0f;
    screen.draw();
    EXPECT_NEAR(screen.next_letter - 1.0f, 0.1f, 1e-4f);
    screen.settings.typewriter.random_div = 4.0f;
    // A line break delays the next letter by one click.
    screen.letters = 4;
    // Four letters are out, so this draw types the fifth and reaches the break that ends the
    // title's run: 0.1 s for the letter and 0.1 s more for the break.
    screen.next_letter = 0.0f;
    host.randoms = {16384};
    screen.draw();
    EXPECT_NEAR(screen.next_letter - 1.0f, 0.2f, 1e-4f);
}

TEST_F(loading_fixture, aZeroFadeTimeActsAsATenthOfASecond) {
    level_spec l;
    l.fade_ms = 0;
    prepare(l);
    EXPECT_FLOAT_EQ(screen.fade(), 0.1f);
    // The fade is worked out from the record at each call, in seconds, so a changed field shows at
    // once.
    screen.level.fade_time = 2500;
    EXPECT_FLOAT_EQ(screen.fade(), 2.5f);
}

TEST_F(loading_fixture, typingStartsAfterTheTextDelayAndSoundsTheLoopThenTheBell) {
    level_spec l;
    l.text_delay = 2000;
    prepare(l);
    float first_letter_at = -1.0f;
    // The limit of 40 frames is 10 s of screen time, so the loop ends even if the typing never
    // does.
    for (int i = 0; i < 40 && !screen.typing_done; ++i) {
        frame();
        if (first_letter_at < 0 && screen.letters > 0) first_letter_at = screen.screen_clock;
    }
    // The clock moves in steps of 0.25 s, so the first letter after a delay of 2 s can show up to
    // one step late.
    EXPECT_GT(first_letter_at, 2.0f);
    EXPECT_LE(first_letter_at, 2.25f);
    EXPECT_TRUE(screen.typing_done);
    ASSERT_GE(host.sound.plays.size(), 2u);
    EXPECT_EQ(host.sound.count("loop"), 1);
    EXPECT_EQ(host.sound.count("bell"), 1);
    for (const auto& p : host.sound.plays) {
        if (p.name == "loop") {
            EXPECT_EQ(p.flags, loading_sound_flags_loop);
        }
        if (p.name == "bell") {
            EXPECT_EQ(p.flags, loading_sound_flags_once);
        }
        if (p.name == "music") {
            EXPECT_EQ(p.flags, loading_sound_flags_music);
        }
    }
    EXPECT_EQ(screen.letters, 10u); // title and text, five letters each with their line breaks
}

TEST_F(loading_fixture, musicRestartsWhenItEndsAndTheVoiceStartsOnceAfterASecond) {
    prepare();
    frame(); // the first frame counts no time
    EXPECT_EQ(host.sound.count("music"), 1);
    EXPECT_EQ(host.sound.count("voice"), 0);
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_EQ(host.sound.count("voice"), 0); // 0.75 s counted when it was asked
    // Four steps of 0.25 s are counted by now, so this frame finds the full second and starts the
    // voice.
    frame();
    EXPECT_EQ(host.sound.count("voice"), 1);
    ASSERT_TRUE(screen.level.music.sound);
    screen.level.music.sound->cancel(); // it ended
    // Four frames follow but the music is asked for just once more, since the new sound is playing
    // from then on.
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_EQ(host.sound.count("music"), 2);
    EXPECT_EQ(host.sound.count("voice"), 1);
    for (const auto& p : host.sound.plays)
        if (p.name == "voice") {
            // The level's own delay is handed to the sound system on top of the second that the
            // screen waits.
            EXPECT_EQ(p.delay, 300u);
        }
}

TEST_F(loading_fixture, theLabelsFollowTheLoaderAndTheKeyWait) {
    // Streaming changes the label while loading. In the key wait a pad changes the prompt, and on
    // the menu level a pad asks for the start button instead.
    const struct {
        uint32_t state;
        bool streaming, pad, menu;
        const char* label;
    } cases[] = {
        {1, false, false, false, "$loading"},
        {1, true, false, false, "xone_streaming"},
        {2, false, false, false, "$press_any_key_to_continue"},
        {2, false, true, false, "$press_a_button_to_continue"},
        {2, false, true, true, "$press_start_button_to_continue"},
    };
    for (const auto& c : cases) {
        level_spec l;
        if (c.menu) l.path = host.start_folder;
        // The level is prepared in the loading state, and the case's state comes after it, as a
        // change during the screen's life.
        host.state = 1;
        prepare(l);
        host.state = c.state;
        host.streaming = c.streaming;
        host.pad = c.pad;
        frame();
        ASSERT_EQ(host.labels.size(), 1u) << c.label;
        EXPECT_EQ(host.labels[0], c.label);
    }
    // While level data streams the loading label alternates by pulse cycle.
    host.state = 1;
    host.streaming = true;
    ++screen.pulse_cycles;
    frame();
    ASSERT_EQ(host.labels.size(), 1u);
    // The frame may itself finish a pulse cycle, so the expected label is taken from the counter
    // afterwards: odd gives "xone_return", even "xone_streaming".
    EXPECT_EQ(host.labels[0], (screen.pulse_cycles & 1) ? "xone_return" : "xone_streaming");
}

TEST_F(loading_fixture, theFirstKeyWaitFramePlaysTheFinalSoundOnce) {
    prepare();
    frame();
    EXPECT_EQ(host.sound.count("done"), 0);
    host.state = 2;
    frame();
    // A second frame in the same state must not play the sound again; `loaded` is set by then.
    frame();
    EXPECT_EQ(host.sound.count("done"), 1);
    EXPECT_TRUE(screen.loaded);
}

TEST_F(loading_fixture, notReadyWhileATextureIsNotWhole) {
    // A texture from the level's list will do at half its full width: 256 of 512 passes and 256 of
    // 1024 does not. The picture is held to more, since half is not enough for it. Fonts that are
    // not there hold the screen back on their own.
    const struct {
        const char* texture;
        uint32_t loaded, full;
        bool fonts, ready;
    } cases[] = {
        {"", 0, 0, true, true},         {"tex_a", 256, 1024, true, false}, {"tex_a", 256, 512, true, true},
        {"pic", 256, 512, true, false}, {"pmap", 100, 1024, true, false},  {"", 0, 0, false, false},
    };
    level_spec l;
    l.progress_map = "pmap";
    prepare(l);
    for (const auto& c : cases) {
        host.partial_texture = c.texture;
        host.partial_loaded = c.loaded;
        host.partial_full = c.full;
        host.fonts = c.fonts;
        EXPECT_EQ(screen.ready(), c.ready) << c.texture << " " << c.loaded << "/" << c.full;
    }
}

TEST_F(loading_fixture, theClocksWaitForThePictureToStreamIn) {
    // The picture must be more than 64 wide before time counts, so 64 of 1024 stops the clocks and
    // 65 does not. A width of 0 of 0 does not hold them.
    const struct {
        uint32_t loaded, full;
        bool counts;
    } cases[] = {{64, 1024, false}, {65, 1024, true}, {0, 0, true}};
    for (const auto& c : cases) {
        prepare();
        host.partial_texture = "pic";
        host.partial_loaded = c.loaded;
        host.partial_full = c.full;
        frame();
        // The first frame counts no time, so it takes a second one to see whether the clock moves.
        frame();
        EXPECT_EQ(screen.screen_clock > 0.0f, c.counts) << c.loaded << "/" << c.full;
    }
}

TEST_F(loading_fixture, aHintStaysItsTimeAndTwoFadesThenAnotherIsDrawn) {
    level_spec l;
    l.text = "missing_text"; // no text: hints instead
    prepare(l);
    ASSERT_TRUE(screen.show_hints);
    // The number drawn picks the hint counted from 1: 0 gives hint_1 and 1 gives hint_2.
    host.randoms = {0, 1, 2};
    frame();
    ASSERT_FALSE(host.hints.empty());
    EXPECT_EQ(host.hints.back(), "hint_1");
    // hints_time 1 s plus two fades of 0.5 s: gone once the hint clock reaches 2 s.
    float shown_for = 0.0f;
    // The hint clock falls back to 0 when the next hint is drawn, so shown_for ends with the last
    // value before that. The second condition lets the loop begin while the clock is still 0.
    while (screen.hint_clock > 0.0f || shown_for == 0.0f) {
        shown_for = screen.hint_clock;
        frame();
        if (host.frame > 40) break;
    }
    // In steps of 0.25 s, 1.75 is the last value below the 2 s at which the hint goes.
    EXPECT_FLOAT_EQ(shown_for, 1.75f);
    EXPECT_EQ(host.hints.back(), "hint_2");
}

TEST_F(loading_fixture, aHintCountOfZeroShowsNoHint) {
    level_spec l;
    l.text = "missing_text";
    prepare(l, loader_data(0));
    for (int i = 0; i < 4; ++i)
        frame();
    // With no hints there is no number to draw, so the missing text leaves the place empty.
    EXPECT_TRUE(host.hints.empty());
}

TEST_F(loading_fixture, aSavedGameLoadWithoutPreparationShowsHintsOnly) {
    prepare();
    uint32_t keep = 9;
    screen.end(&keep);
    // The prepared level's sounds are forgotten, so the counts below cover only the frames of the
    // saved-game load.
    host.sound.plays.clear();
    host.state = 4;
    for (int i = 0; i < 6; ++i)
        frame();
    // Ending the screen used up the preparation. The frames that follow type no text and start
    // neither music nor voice, but still show hints.
    EXPECT_TRUE(screen.typing_off);
    EXPECT_EQ(screen.letters, 0u);
    EXPECT_EQ(host.sound.count("music"), 0);
    EXPECT_EQ(host.sound.count("voice"), 0);
    EXPECT_FALSE(host.hints.empty());
}

TEST_F(loading_fixture, theMenuLevelWithNothingSavedFadesOutByItself) {
    host.saved_nothing = true;
    level_spec l;
    l.path = host.start_folder;
    l.press_any_key = false;
    prepare(l);
    ASSERT_TRUE(screen.menu_fade);
    EXPECT_STREQ(screen.level.screen_texture.c_str(), "no_map_menu");
    frame();
    host.state = 2;
    frame();
    // The key wait on this level sets the clock back to minus the fade time, 500 ms here, and the
    // screen fades while it climbs to 0.
    EXPECT_FLOAT_EQ(screen.screen_clock, -0.5f);
    EXPECT_EQ(host.labels.back(), "$press_any_key_to_continue"); // without the level asking for a key
    // Six frames are 1.5 s, three times the fade, so the limit only matters if the fade does not
    // end.
    for (int i = 0; i < 6 && !screen.faded_out; ++i)
        frame();
    EXPECT_TRUE(screen.faded_out);
    // 9 is neither of the two answers, so reading 0 proves that end() wrote it.
    uint32_t keep = 9;
    screen.end(&keep);
    EXPECT_EQ(keep, 0u);
    // A level that is not the menu keeps its screen.
    level_spec other;
    prepare(other);
    screen.end(&keep);
    EXPECT_EQ(keep, 1u);
}

// The menus lower-case the menu level's name on the way back; their flag still makes it the menu's
// screen, and without it the same name is a level like any other.
TEST_F(loading_fixture, aReturnToTheMainMenuShowsTheMenusScreenWhateverTheNamesCase) {
    host.saved_nothing = true;
    for (bool returning : {false, true}) {
        host.returning = returning;
        level_spec l;
        // The host compares case exactly, so this is not its start folder and the outcome rests on
        // the returning flag alone.
        l.path = "ulmar\\000";
        prepare(l);
        EXPECT_EQ(screen.menu_level, returning);
        EXPECT_EQ(screen.menu_fade, returning);
        EXPECT_STREQ(screen.level.screen_texture.c_str(), returning ? "no_map_menu" : "no_map");
    }
}

TEST_F(loading_fixture, theEndPopsTheLoadReasonsFadesTheSoundsAndSilencesThem) {
    prepare();
    // Eight frames are enough for the voice, which starts in the sixth, to be playing beside the
    // music.
    for (int i = 0; i < 8; ++i)
        frame();
    ASSERT_TRUE(screen.level.music.is_playing());
    ASSERT_TRUE(screen.level.voice.is_playing());
    // One reason is left on the stack. The first pop already takes it off, so the warning has to
    // be decided before the pops; the second pop is asked for all the same.
    host.pauses = 1;
    test_support::log_recorder log;
    uint32_t keep = 0;
    screen.end(&keep);
    EXPECT_TRUE(log.has_line("!P not empty pause stack when loading new level!"));
    EXPECT_EQ(host.popped, (std::vector<std::string>{"qloader", "loader"}));
    // The fades are the level's falloff times in seconds: 2000 ms for the music and 1000 ms for
    // the voice.
    EXPECT_FLOAT_EQ(screen.level.music.sound->fade_out_seconds, 2.0f);
    EXPECT_FLOAT_EQ(screen.level.voice.sound->fade_out_seconds, 1.0f);
    EXPECT_TRUE(host.started_effects.empty());
    const int music = host.sound.count("music"), voice = host.sound.count("voice");
    // Ended music and a cleared voice flag would start both sounds again on a live screen. After
    // end() they must stay silent, in the key wait and in the running game alike.
    screen.level.music.sound->cancel();
    screen.reset_voice_flag();
    for (uint32_t state : {2u, 8u}) {
        host.state = state;
        for (int i = 0; i < 4; ++i)
            frame();
    }
    EXPECT_EQ(host.sound.count("music"), music);
    EXPECT_EQ(host.sound.count("voice"), voice);
    // An empty pause stack logs nothing.
    log.clear();
    // The count reached 0 in the first end(), so this one has nothing to warn about.
    screen.end(&keep);
    EXPECT_FALSE(log.has_line("!P not empty pause stack when loading new level!"));
}

TEST_F(loading_fixture, theRunningGameHidesTheScreenOnlyAsTheWarmUpEnds) {
    prepare();
    for (int i = 0; i < 4; ++i)
        frame();
    host.state = 8;
    host.warm_left = 6;
    // The clock runs on, but the warm-up frames left hold the screen up: 6 of 6, then less.
    for (uint32_t left = 6; left > 0; --left) {
        host.warm_left = left;
        frame();
        EXPECT_FALSE(screen.faded_out) << left;
        // Visibility is the share of warm-up frames left: 3 of 6 gives 0.5. Even at 1 of 6 the
        // screen does not yet count as faded out.
        EXPECT_NEAR(screen.visibility(), float(left) / 6.0f, 1e-6f) << left;
    }
    host.warm_left = 0;
    frame();
    EXPECT_TRUE(screen.faded_out);
    EXPECT_FALSE(screen.showing);
}

TEST_F(loading_fixture, theKeyPromptIsGoneOnceTheMapIsTakenUpAndTheEndClearsTheByte) {
    prepare();
    frame();
    host.state = 2;
    frame();
    ASSERT_EQ(host.labels.size(), 1u);
    EXPECT_EQ(host.labels[0], "$press_any_key_to_continue");
    host.map_byte = true;
    frame();
    // The state is still the key wait, so it is the loaded map alone that takes the prompt away.
    EXPECT_TRUE(host.labels.empty());
    uint32_t keep = 0;
    screen.end(&keep);
    EXPECT_FALSE(host.map_byte);
}

TEST_F(loading_fixture, theMenuLevelRefreshesTheHudMenuInEveryFrame) {
    level_spec menu;
    menu.path = host.start_folder;
    prepare(menu);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(host.hud_refreshes, 3);
    // Set back to 0 so that the ordinary level is judged by its own frame.
    host.hud_refreshes = 0;
    prepare();
    frame();
    EXPECT_EQ(host.hud_refreshes, 0);
}

TEST_F(loading_fixture, theVideoSkipHintShowsInTheSkipWindowAndPulsesWhereAKeyIsAwaited) {
    prepare();
    screen.draw_video_overlay();
    EXPECT_TRUE(host.labels.empty()) << "outside the skip window";
    host.skip_due = true;
    // At fade - pi / 8 s the pulse is at its top.
    host.clock_s = screen.fade() - 3.14159265f / 8.0f;
    // A level that waits for a key pulses while loading, and the running game pulses whatever the
    // level says. Without either the hint is still drawn, but with an alpha of 0.
    const struct {
        bool key;
        uint32_t state;
        uint32_t alpha;
    } cases[] = {{true, 1, 255}, {false, 1, 0}, {false, 8, 255}};
    for (const auto& c : cases) {
        level_spec l;
        l.press_any_key = c.key;
        prepare(l);
        host.state = c.state;
        // The overlay is drawn outside frame(), which is what normally empties the labels, so it
        // is done by hand here.
        host.labels.clear();
        screen.draw_video_overlay();
        ASSERT_EQ(host.labels, std::vector<std::string>{"video_skip_hint"});
        EXPECT_EQ(host.label_colors[0] >> 24, c.alpha) << c.key << " " << c.state;
        EXPECT_EQ(host.label_colors[1] & 0xFFFFFFu, 0xFF0000u); // the skip look's own colour
        EXPECT_FLOAT_EQ(host.label_sizes[0], 0.03f / 768.0f);
        // The three sizes are the label's 0.03 over the screen height of 768, with the middle one
        // twice as large.
        EXPECT_FLOAT_EQ(host.label_sizes[1], 0.06f / 768.0f);
        EXPECT_FLOAT_EQ(host.label_sizes[2], 0.03f / 768.0f);
    }
}

} // namespace
