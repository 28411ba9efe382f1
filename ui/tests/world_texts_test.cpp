// The scripts' texts in and over the world: the world-text list and its entries, the bones they
// follow, the drawing matrix and layout, the saved records, and the flat HUD texts' times and nick.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "vs/blocks/actions/hud_text_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Time stands still unless a test adds to this value: each manager made here is given
// world_test_clock, so the moments a text appears, fades or ends can be hit to the millisecond.
uint32_t world_clock_now = 0;
uint32_t world_test_clock() {
    return world_clock_now;
}

// Ten pixels a character; what is drawn is recorded with its colour and size.
struct world_font_fake final : text_font {
    struct drawn {
        std::string text;
        float x, y;
        uint32_t argb;
        float size;
    };
    std::vector<drawn> draws;
    uint32_t colour = 0;
    float size = 0;
    // The width ignores the size that was set and takes null as empty, so "Yard" is 40 pixels and
    // "joiner" 60 at any size, which keeps the expected positions easy to work out.
    float text_width(const char* text) override {
        return float(std::string(text ? text : "").size()) * 10.0f;
    }
    // Sizes arrive as fractions of a 768-pixel screen height, so a 20-pixel text set as 20 / 768
    // has a line height of 20 again.
    float line_height() override { return size * 768.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }
    void set_colour(uint32_t argb) override { colour = argb; }
    void set_size(float s) override { size = s; }
    // Takes the colour and size in force at the moment of the call, so a setter that runs too late
    // for its text shows up in the record.
    void draw_text(float x, float y, const char* text) override {
        draws.push_back({text, x, y, colour, size});
    }
};

struct world_target : ref_object {};
weak_ref world_ref_of(ref_object& o) {
    weak_ref r;
    r.set_object(&o);
    return r;
}

// Targets stand at their own x; the one point "head" (index 4) is a metre above them. A target
// taken off `alive` is gone.
struct world_fake final : world_text_host {
    std::vector<const void*> alive;
    float head_y = 1.0f;
    struct flushed {
        bool screen;
        matrix transform;
        uint32_t mode;
    };
    std::vector<flushed> flushes;
    world_font_fake font;
    // Matches by object address. The place in `alive` also decides where a target stands, so
    // taking one off the front would shift those behind it; tests drop the last one.
    int index_of(const weak_ref& t) {
        for (size_t i = 0; i < alive.size(); ++i)
            if (alive[i] == t.get<ref_object>()) return int(i);
        return -1;
    }
    // -1 stands both for a target that is gone and for a name the skeleton does not have.
    int32_t find_point(const weak_ref& t, const str_shared& name) override {
        return index_of(t) >= 0 && name == str_shared("head") ? 4 : -1;
    }
    // Any point other than 4, -1 included, gives the target's own place. x is the index plus one,
    // so with both alive a stands at 1 and b at 2; y is raised by head_y for the head only.
    bool point_world(const weak_ref& t, int32_t point, matrix& out) override {
        const int i = index_of(t);
        if (i < 0) return false;
        out = matrix::identity();
        out.m[3][0] = float(i + 1);
        if (point == 4) out.m[3][1] = head_y;
        return true;
    }
    text_font* world_font(const str_shared& name) override {
        return name == str_shared("regular") ? &font : nullptr;
    }
    // A null transform marks a screen text. The identity is stored in its place so that the record
    // can hold a plain value, and `screen` keeps the difference.
    void flush_world_font(text_font*, const matrix* t, uint32_t mode) override {
        flushes.push_back({t == nullptr, t ? *t : matrix::identity(), mode});
    }
};

// The member initialisers read the global table, host and font source before SetUp replaces them,
// and TearDown puts them back. A new global changed in SetUp needs the same pair, or it carries
// over into the next test.
struct world_texts : ::testing::Test {
    stable* table = stable::create();
    stable* before = g_stable;
    world_fake world;
    world_text_host* old_host = subtitle_manager::world_host();
    subtitle_manager::font_source old_source = subtitle_manager::font_source_installed();
    subtitle_manager* m = nullptr;
    world_target a, b;

    void SetUp() override {
        // Code i lands at index i, so a plain ASCII string such as "Yard" is already in the
        // table's encoded form and can be stored without encode().
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        g_stable = table;
        text_layout_world_current() = text_layout_world{};
        // World texts get their font from the host, so they draw without this source. Only the
        // nick test installs one, because HUD texts need it to be drawn.
        subtitle_manager::set_font_source(nullptr);
        subtitle_manager::set_world_host(&world);
        m = new subtitle_manager;
        m->set_clock(&world_test_clock);
        world_clock_now = 10000;
        world.alive = {&a, &b};
        ASSERT_TRUE(table->set(str_shared("$label"), str_shared("Yard")));
    }
    void TearDown() override {
        // The manager goes first, while the table, host and clock it worked with are still in
        // place.
        delete m;
        subtitle_manager::set_world_host(old_host);
        subtitle_manager::set_font_source(old_source);
        g_stable = before;
        stable::destroy(table);
    }
    // An empty target makes a screen text, a live one a world text. The key is looked up in the
    // table, so what is drawn is "Yard", four characters.
    static void label(text3d_element& e, const weak_ref& target, const char* bone = "") {
        e.key = text_ref(str_shared("$label"));
        e.font = str_shared("regular");
        e.bone = str_shared(bone);
        e.target = target;
    }
};

TEST_F(world_texts, aBlockIsListedOnceWithAFontAndClearingTellsEveryBlock) {
    text3d_element one, two, nameless;
    label(one, world_ref_of(a));
    label(two, weak_ref());
    // The empty font name alone must keep this block off the list; its key and target are left at
    // their defaults.
    nameless.font = str_shared("");
    m->add_world_text(&one);
    m->add_world_text(&one);
    m->add_world_text(&nameless);
    EXPECT_EQ(m->world_text_count(), 1u) << "twice keeps one entry; no font, none";
    EXPECT_TRUE(one.listed);
    EXPECT_FALSE(nameless.listed);
    // `two` has not been added yet, so this removal must neither fail nor take `one` off in its
    // stead.
    m->remove_world_text(&two);
    EXPECT_EQ(m->world_text_count(), 1u) << "an absent block changes nothing";
    m->add_world_text(&two);
    // Blocks and entries are separate lists: adding changes the blocks, and the update builds the
    // entries from them and takes back the changed mark.
    m->update_world_texts();
    EXPECT_EQ(m->world_entry_count(), 2u);
    EXPECT_FALSE(m->world_texts_changed());
    m->clear_world_texts();
    EXPECT_EQ(m->world_text_count(), 0u);
    EXPECT_FALSE(one.listed);
    EXPECT_FALSE(two.listed);
    // The entries are counted after another update, since that is the step which brings them in
    // line with the emptied block list.
    m->update_world_texts();
    EXPECT_EQ(m->world_entry_count(), 0u);
}

TEST_F(world_texts, anEntryFollowsItsBoneAndADeadTargetRebuildsItWithoutBone) {
    text3d_element head, unknown;
    label(head, world_ref_of(b), "head");
    label(unknown, world_ref_of(a), "tail");
    m->add_world_text(&head);
    m->add_world_text(&unknown);
    m->update_world_texts();
    u_vector<world_text_entry> e;
    m->world_entries(e);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].bone, 4);
    EXPECT_EQ(e[1].bone, -1) << "a point the skeleton lacks leaves the entry without bone";
    EXPECT_FLOAT_EQ(e[0].xform.m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(e[1].xform.m[3][0], 1.0f) << "without a bone it stands where its target stood";
    // Nothing is added or marked here, so the new height can only arrive because an update asks
    // the host again for the place of an existing entry.
    world.head_y = 3.0f;
    m->update_world_texts();
    m->world_entries(e);
    EXPECT_FLOAT_EQ(e[0].xform.m[3][1], 3.0f) << "the bone moved";
    test_support::log_recorder log;
    // b is the last in the list, so a keeps index 0 and its x of 1 while b is gone.
    world.alive = {&a};
    m->update_world_texts();
    EXPECT_TRUE(log.has_line("![G]entity has been destroyed."));
    EXPECT_TRUE(m->world_texts_changed());
    // The loss takes two updates: the one before logs it and marks the list as changed, this one
    // rebuilds the entries. The matrix has to survive that rebuild, as the host can no longer give
    // one.
    m->update_world_texts();
    m->world_entries(e);
    EXPECT_EQ(e[0].bone, -1);
    EXPECT_EQ(e[0].flags[3], 1) << "rebuilt as a text without target";
    EXPECT_FLOAT_EQ(e[0].xform.m[3][1], 3.0f) << "it keeps the matrix it last had";
}

TEST_F(world_texts, theDrawingMatrixTurnsMovesAndMapsTheDrawingSpace) {
    world_text_entry e;
    e.xform = matrix::identity();
    e.xform.m[3][0] = 5.0f;
    // The offset is along z only, so it shows up as z 2 in every row and cannot be mistaken for
    // the anchor's x of 5.
    e.offset = vec3f{0.0f, 0.0f, 2.0f};
    const matrix& id = matrix::identity();
    // With no rotation a point lands at x = 5 + (512 - px) / 1024 and y = (384 - py) / 768. The
    // corner is thus (0.5, 0.5) from the anchor, and a quarter turn takes that to (-0.5, 0.5),
    // giving x 4.5. Turning by 0.0005 would move the corner by 0.00025, more than the tolerance of
    // 0.0001, so the third row does tell a skipped rotation from a small one.
    struct row {
        float rotation;
        float px, py; // a point of the 1024 x 768 space
        float x, y, z;
    } rows[] = {
        {0.0f, 512.0f, 384.0f, 5.0f, 0.0f, 2.0f},  // the middle is the anchor
        {0.0f, 0.0f, 0.0f, 5.5f, 0.5f, 2.0f},      // the top left is half a unit up and along +x
        {0.0005f, 0.0f, 0.0f, 5.5f, 0.5f, 2.0f},   // a rotation below a thousandth is none
        {1.5707964f, 0.0f, 0.0f, 4.5f, 0.5f, 2.0f} // a quarter turn swaps the frame's first axes
    };
    for (const row& r : rows) {
        e.rotation = r.rotation;
        const matrix m = world_text_matrix(e, id);
        const vec3f p = transform_point(vec3f{r.px, r.py, 0.0f}, m);
        EXPECT_NEAR(p.x, r.x, 1e-4f) << r.rotation << " " << r.px;
        EXPECT_NEAR(p.y, r.y, 1e-4f) << r.rotation << " " << r.px;
        EXPECT_NEAR(p.z, r.z, 1e-4f) << r.rotation << " " << r.px;
    }
}

TEST_F(world_texts, textsDrawInTheirPassAlignedOnTheAnchorAndScreenTextsKeepTheirOffset) {
    text3d_element world_text, screen_text, other_pass;
    label(world_text, world_ref_of(a));
    world_text.h_alignment = 2;
    world_text.v_alignment = 0;
    label(screen_text, weak_ref());
    screen_text.h_alignment = 0;
    screen_text.v_alignment = 0;
    screen_text.offset = vec3f{0.1f, 0.2f, 0.0f};
    screen_text.flags[0] = 1;
    label(other_pass, world_ref_of(a));
    // Flag 1 moves a text to pass 1, so this one must be missing from the first drawing and be the
    // only one in the second.
    other_pass.flags[1] = 1;
    other_pass.flags[2] = 1;
    for (text3d_element* t : {&world_text, &screen_text, &other_pass})
        m->add_world_text(t);
    m->update_world_texts();
    // Both texts of pass 0 are drawn in the order they were added, and each has its own flush,
    // which lets the checks below go by index.
    EXPECT_EQ(m->draw_world_texts(matrix::identity(), 0), 2u);
    ASSERT_EQ(world.font.draws.size(), 2u);
    ASSERT_EQ(world.flushes.size(), 2u);
    // Centred: the rectangle (-1, v, 2, 2) puts the word's middle on x 0.
    const auto& w = world.font.draws[0];
    // The word is 40 pixels wide and a pixel is 2 / 1024 of the device width, so it spans 0.078125
    // and must start at about -0.039.
    EXPECT_NEAR(w.x + 40.0f * 2.0f / 1024.0f / 2.0f, 0.0f, 1e-5f);
    EXPECT_FALSE(world.flushes[0].screen);
    EXPECT_EQ(world.flushes[0].mode, 0u);
    // Left and top aligned from the rectangle (0, 0, 2, 2), then 0.1 right and 0.2 down.
    const auto& s = world.font.draws[1];
    EXPECT_NEAR(s.x, 0.1f, 1e-5f);
    EXPECT_GE(s.y, 0.2f);
    EXPECT_TRUE(world.flushes[1].screen);
    EXPECT_EQ(world.flushes[1].mode, 1u) << "flag 0 draws in render mode 1";
    world.font.draws.clear();
    world.flushes.clear();
    EXPECT_EQ(m->draw_world_texts(matrix::identity(), 1), 1u);
    ASSERT_EQ(world.flushes.size(), 1u);
    EXPECT_EQ(world.flushes[0].mode, 6u) << "flag 2 draws in render mode 6";
}

TEST_F(world_texts, theDrawingWorksOnItsCopyFrameAfterFrameWithoutTheHeap) {
    text3d_element one, two;
    label(one, world_ref_of(a), "head");
    label(two, weak_ref());
    m->add_world_text(&one);
    m->add_world_text(&two);
    m->update_world_texts();
    // Room is made in the recorders beforehand, so their growth cannot add heap calls to those
    // being counted.
    world.font.draws.reserve(16);
    world.flushes.reserve(16);
    // The first drawing is left out of the count, as it may still allocate; the claim is about the
    // frames that follow. Clearing the recorders keeps their room.
    ASSERT_EQ(m->draw_world_texts(matrix::identity(), 0), 2u);
    world.font.draws.clear();
    world.flushes.clear();
    const uint64_t calls = global_heap::calls_on_this_thread();
    EXPECT_EQ(m->draw_world_texts(matrix::identity(), 0), 2u);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
}

std::vector<uint8_t> world_save_of(subtitle_manager& s) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    s.save_state(*w);
    // The stream has to be finished before the bytes are copied, or the end of the save could be
    // missing from them.
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

// A saved state whose two world-text counts are given.
std::vector<uint8_t> state_with_counts(uint32_t blocks, uint32_t entries) {
    // Written by hand in the layout load_state reads, with neutral values up to the counts. No
    // records follow the counts, so any count above 0 promises data that is not there.
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    vec4f rect{0, 0, 0, 0};
    str_shared none("");
    bool flag = false;
    // One zero serves several fields, since io() takes a variable to write from.
    uint32_t zero = 0;
    int32_t falloff = 0;
    io(*w, "_hint_rect", rect);
    io(*w, "_hint", io_tagged(archive_string_kind::choose, none));
    io(*w, "_subt_text", io_tagged(archive_string_kind::choose, none));
    io(*w, "_show_background", flag);
    io(*w, "_wms_changed", flag);
    io(*w, "_subt_ttl", io_time_age(zero, 0));
    io(*w, "_subt_length", zero);
    io(*w, "_falloff", falloff);
    io(*w, "_subt_mode", zero);
    io(*w, "_subt_change_mode_time", io_time_age(zero, 0));
    io(*w, "_wms_list", blocks);
    io(*w, "_wms_render", entries);
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

TEST_F(world_texts, theSavedEntriesReadBackAndDamagedCountsAreRefused) {
    text3d_element head;
    label(head, world_ref_of(b), "head");
    head.rotation = 0.25f;
    // Rotation and flags 0 and 1 are moved off their defaults, so finding them after the load
    // proves they came from the save.
    head.flags[0] = 1;
    head.flags[1] = 1;
    m->add_world_text(&head);
    m->update_world_texts();
    const std::vector<uint8_t> saved = world_save_of(*m);
    subtitle_manager other;
    other.set_clock(&world_test_clock);
    ref_ptr<archive_stream> r = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    ASSERT_TRUE(other.load_state(*r));
    // The entries are read with no update in between, so bone 4 is the saved number and not the
    // result of a new search by name.
    u_vector<world_text_entry> e;
    other.world_entries(e);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].bone, 4);
    EXPECT_FLOAT_EQ(e[0].rotation, 0.25f);
    EXPECT_EQ(e[0].flags[0], 1);
    EXPECT_EQ(e[0].flags[1], 1);
    EXPECT_EQ(e[0].flags[2], 0);
    EXPECT_EQ(e[0].flags[3], 0);
    EXPECT_STREQ(e[0].key.text.c_str(), "$label");
    EXPECT_EQ(other.world_text_count(), 0u) << "a block outside any script is saved without data";
    EXPECT_TRUE(other.world_texts_changed());
    // The round trip is compared from the second save on: the first manager had a block listed and
    // the loaded one has none, so their saves need not match. The clock does not move, so times
    // saved as ages come out equal too.
    const std::vector<uint8_t> again = world_save_of(other);
    subtitle_manager fourth;
    fourth.set_clock(&world_test_clock);
    r = archive_reader_create({}, again.data(), uint32_t(again.size()));
    ASSERT_TRUE(fourth.load_state(*r));
    EXPECT_EQ(world_save_of(fourth), again) << "written, read and written again the same";
    // Counts past the bytes left are refused with a line.
    struct row {
        uint32_t blocks, entries;
        const char* line;
    } rows[] = {{0, 0, nullptr},
                {70000, 0, "! [ui] subtitles: 70000 saved world texts past the save's end, refused"},
                {0, 4294967295u,
                 "! [ui] subtitles: 4294967295 saved world-text entries past the save's end, refused"}};
    for (const row& c : rows) {
        const std::vector<uint8_t> bytes = state_with_counts(c.blocks, c.entries);
        test_support::log_recorder log;
        subtitle_manager third;
        third.set_clock(&world_test_clock);
        r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(third.load_state(*r), c.line == nullptr);
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line)) << c.line;
        }
    }
}

TEST_F(world_texts, aFlatTextFadesInStaysAndFadesOutThenFiresItsHide) {
    hud_text_desc d;
    d.set(hud_text_desc::appearance_time, 200);
    d.set(hud_text_desc::ttl, 1000);
    d.set(hud_text_desc::falloff_time, 400);
    struct row {
        uint32_t at;
        float alpha;
    } rows[] = {{0, 0.0f}, {100, 0.5f}, {200, 1.0f}, {1199, 1.0f}, {1400, 0.5f}, {1600, -1.0f}};
    for (const row& r : rows)
        EXPECT_FLOAT_EQ(subtitle_manager::hud_text_alpha(d, 5000, 5000 + r.at), r.alpha) << r.at;
    d.set(hud_text_desc::ttl, 0);
    EXPECT_FLOAT_EQ(subtitle_manager::hud_text_alpha(d, 5000, 5000 + 900000), 1.0f)
        << "ttl 0: until taken off";
    d.set(hud_text_desc::ttl, 1000);
    pin_output shown, hidden;
    d.shown_pin = &shown;
    d.hidden_pin = &hidden;
    m->show_hud_text(&d);
    // The clock has not moved since the first call, so both starts fall on the same moment and the
    // end stays 1600 ms away.
    m->show_hud_text(&d);
    EXPECT_EQ(m->hud_text_count(), 1u) << "shown again it starts over";
    EXPECT_TRUE(d.on_hud);
    // 200 + 1000 + 400 = 1600, so at 1599 the text is still listed and one millisecond later the
    // update takes it off and clears on_hud.
    world_clock_now += 1599;
    m->update_world_texts();
    EXPECT_EQ(m->hud_text_count(), 1u);
    world_clock_now += 1;
    m->update_world_texts();
    EXPECT_EQ(m->hud_text_count(), 0u);
    EXPECT_FALSE(d.on_hud);
    m->show_hud_text(&d);
    // Taken off by hand at the start of its time, without waiting for an update.
    m->hide_hud_text(&d);
    EXPECT_EQ(m->hud_text_count(), 0u);
}

TEST_F(world_texts, theNickStandsBesideTheTextInItsOwnColourAndSize) {
    world_font_fake font;
    struct row {
        uint8_t after;
        uint8_t spaces;
    } rows[] = {{1, 1}, {0, 2}};
    for (const row& r : rows) {
        // A font source is a plain function pointer, so the lambda can capture nothing; a static
        // can be reached without capture. It is set again for each row because `font` belongs to
        // this run of the test.
        static world_font_fake* served;
        served = &font;
        subtitle_manager::set_font_source([](const char*) -> text_font* { return served; });
        subtitle_manager s;
        s.set_clock(&world_test_clock);
        hud_text_desc d;
        d.text = text_ref(str_shared("$label"));
        d.nick = str_shared("joiner");
        d.colour = 0xFFFFFFFFu;
        d.nick_colour = 0xFF00FF00u;
        d.nick_font_size = 20;
        // With no time to appear the text is at full strength at once, so the nick's colour is
        // drawn with its alpha of FF unchanged.
        d.set(hud_text_desc::appearance_time, 0);
        d.set(hud_text_desc::nick_position, r.after);
        d.set(hud_text_desc::nick_space_count, r.spaces);
        test_support::log_recorder log;
        s.show_hud_text(&d);
        // Drops whatever showing the text may have drawn, so the two draws counted below come from
        // draw_hud_texts alone.
        font.draws.clear();
        s.draw_hud_texts();
        EXPECT_TRUE(log.has_line("* [hud] text shown: 'Yard' nick 'joiner'"));
        ASSERT_EQ(font.draws.size(), 2u);
        const auto& text = font.draws[0];
        const auto& nick = font.draws[1];
        EXPECT_EQ(nick.text, "joiner");
        EXPECT_EQ(nick.argb, 0xFF00FF00u);
        EXPECT_FLOAT_EQ(nick.size, 20.0f / 768.0f);
        const float unit = 10.0f * 2.0f / 1024.0f; // a character's width in device units
        // After the text the nick starts 4 characters and 1 space on, 5 units or 0.0977. Before
        // it, it starts 2 spaces and its own 6 characters back, 8 units or 0.15625.
        const float want =
            r.after ? text.x + 4 * unit + r.spaces * unit : text.x - r.spaces * unit - 6 * unit;
        EXPECT_NEAR(nick.x, want, 1e-5f);
        EXPECT_FLOAT_EQ(nick.y, text.y);
        // d is declared after s and so is destroyed before it; the text has to leave the manager
        // while it still exists.
        s.hide_hud_text(&d);
    }
    // The source would go on returning the address of a local font, so it is taken out before that
    // font ends.
    subtitle_manager::set_font_source(nullptr);
}

} // namespace
