// Text output: what a queued item keeps (the 125-byte limit, two-byte glyphs at the cut and at the
// end), lifetimes, batches of 340 glyphs, alignment, missing glyphs, the line walk and the text
// modes, recorded into a command list on the recording device.
#include "core/console/console.h"
#include "testing/log_recorder.h"
#include "urender/fonts/console_font.h"
#include "urender/fonts/notice.h"
#include "urender/settings/render_hooks.h"
#include "urender/settings/render_services.h"
#include "urender/tests/fonts/font_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <set>
#include <atomic>

using namespace font_test;
using namespace render_fake;
using test_support::log_recorder;

namespace {

struct text_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    test_host host;
    font_library lib{host};
    ref_ptr<cfont> font;

    void SetUp() override {
        host.list = &list;
        font_entry plain{"", "console", "fonts\\console", 1.0f / 256.0f, 16.0f, glyph_row(128)};
        font_entry paired{"us", "menu", "fonts\\menu", 1.0f / 256.0f, 16.0f, glyph_row(300)};
        host.put("us", library_bytes({plain, paired}));
        ASSERT_TRUE(lib.load());
        font = lib.font_by_name(str_shared("console"));
        ASSERT_TRUE(font);
        device.take();
    }
    // The draws that reached the device, as "vertex count" per draw.
    std::vector<uint32_t> draws() {
        list.submit();
        std::vector<uint32_t> out;
        for (const std::string& c : device.take()) {
            uint32_t topo, bv, vc, fi, n;
            if (std::sscanf(c.c_str(), "draw_indexed %u %u %u %u %u", &topo, &bv, &vc, &fi, &n) == 5) {
                EXPECT_EQ(topo, 4u);
                EXPECT_EQ(n, vc / 2);
                out.push_back(vc);
            }
        }
        return out;
    }
    // The first vertex's x of the first draw (the bottom-left corner of its first glyph).
    float first_x() {
        list.submit();
        float x;
        std::memcpy(&x, device.dynamic.bytes.data(), 4);
        return x;
    }
};

TEST_F(text_fixture, itemsKeepAtMost125BytesAndNeverHalfAPair) {
    struct cut_case {
        const char* what;
        bool paired;
        std::string text;
        size_t kept;
    } cases[] = {
        {"exactly 125", false, std::string(125, 'a'), 125},
        {"126 cut", false, std::string(126, 'a'), 125},
        {"long cut", false, std::string(400, 'a'), 125},
        {"pair at the cut", true, std::string(124, 'a') + "\xE1\x05" + "bb", 124},
        {"pair inside the cut", true, std::string(123, 'a') + "\xE1\x05" + "bb", 125},
        {"lead bytes of a plain font are glyphs", false, std::string(124, 'a') + "\xE1\x05", 125},
    };
    ref_ptr<cfont> menu = lib.font_by_name(str_shared("menu"));
    for (const cut_case& c : cases) {
        cfont& f = c.paired ? *menu : *font;
        f.print_at(0, 0, "%s", c.text.c_str());
        ASSERT_EQ(f.queued(), 1u) << c.what;
        EXPECT_EQ(std::strlen(f.item(0)->text), c.kept) << c.what;
        f.output_plain(0, 0, c.text.c_str(), 0xFF00FF00, 8.0f);
        EXPECT_EQ(std::strlen(f.item(1)->text), c.kept) << c.what;
        EXPECT_EQ(f.item(1)->colour, 0xFF00FF00u);
        // A plain "%s" is copied, any other format runs: both keep the same text and count.
        f.print_at(0, 0, "%.500s", c.text.c_str());
        ASSERT_EQ(f.queued(), 3u) << c.what;
        EXPECT_STREQ(f.item(2)->text, f.item(0)->text) << c.what;
        EXPECT_EQ(f.item(2)->glyphs, f.item(0)->glyphs) << c.what;
        uint32_t decoded = 0;
        for (const char* p = f.item(0)->text; font_next_glyph(p, c.paired);)
            ++decoded;
        EXPECT_EQ(f.item(0)->glyphs, decoded) << c.what;
        f.discard();
    }
}

// The video thread prints its skip hint with the interface font while the main thread prints the
// menus with it: every item of both reaches the queue, none is lost or taken twice.
using text_fixture_mt = text_fixture;

TEST_F(text_fixture_mt, twoThreadsPrintingToOneFontEachQueueEveryItem) {
    constexpr int per_thread = 3000;
    std::atomic<int> ready{0};
    auto print = [&](const char* text) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < per_thread; ++i)
            font->output_plain(float(i % 100), 0.0f, text, 0xFFFFFFFF, 8.0f);
    };
    std::thread a(print, "skip");
    std::thread b(print, "menu");
    a.join();
    b.join();
    EXPECT_EQ(font->queued(), uint32_t(2 * per_thread));
    std::set<const font_text_item*> seen;
    for (uint32_t i = 0; i < font->queued(); ++i)
        EXPECT_TRUE(seen.insert(font->item(i)).second) << "item " << i << " queued twice";
}

// The same printers with a third thread drawing the font all the while: each draw takes the
// queue as it finds it, and every printed item is drawn exactly once, none lost to a draw that met
// the queue growing.
TEST_F(text_fixture_mt, drawsBesideTwoPrintersDrawEveryItemOnce) {
    constexpr int per_thread = 2000;
    std::atomic<int> ready{0};
    std::atomic<bool> printing{true};
    auto print = [&](const char* text) {
        ready.fetch_add(1);
        while (ready.load() < 3) {
        }
        for (int i = 0; i < per_thread; ++i)
            font->output_plain(float(i % 100), 0.0f, text, 0xFFFFFFFF, 8.0f);
    };
    uint32_t glyphs = 0;
    auto count_drawn = [&] {
        for (uint32_t vertices : draws())
            glyphs += vertices / 4;
    };
    std::thread a(print, "skip");
    std::thread b(print, "menu");
    std::thread drawer([&] {
        ready.fetch_add(1);
        while (ready.load() < 3) {
        }
        while (printing.load()) {
            font->draw(0, false);
            count_drawn();
        }
    });
    a.join();
    b.join();
    printing = false;
    drawer.join();
    font->draw(0, false);
    count_drawn();
    EXPECT_EQ(glyphs, uint32_t(2 * per_thread * 4));
    EXPECT_EQ(font->queued(), 0u);
}

TEST(font_decode, twoByteIndicesAndALeadByteBeforeTheEnd) {
    const struct {
        const char* text;
        bool pairs;
        std::vector<uint32_t> glyphs;
    } cases[] = {
        {"\x41\xE0\x01\xFF\xFF", true, {0x41, 224, 8383}},
        {"\x41\xE0\x01", false, {0x41, 0xE0, 0x01}},
        {"\x41\xE5", true, {0x41}}, // a lead byte with the end after it: the text ends
        {"", true, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got;
        const char* p = c.text;
        while (uint32_t g = font_next_glyph(p, c.pairs))
            got.push_back(g);
        EXPECT_EQ(got, c.glyphs) << c.text;
    }
}

TEST_F(text_fixture, lifetimeKeepsAnItemForThatManyFramesAfterItsOwn) {
    for (int32_t lifetime : {0, 2}) {
        font->set_lifetime(lifetime);
        host.now = 100;
        font->print_at(0, 0, "ab");
        int drawn = 0;
        for (uint32_t f = 100; f < 106; ++f) {
            host.now = f;
            const bool had = font->queued() == 1;
            font->draw(0, false);
            if (had) ++drawn;
        }
        EXPECT_EQ(drawn, lifetime + 1) << lifetime;
        EXPECT_EQ(draws(), std::vector<uint32_t>(size_t(lifetime + 1), 8u)) << lifetime;
    }
}

TEST_F(text_fixture, batchesHoldAtMost340Glyphs) {
    for (int n : {100, 100, 100, 40, 10})
        font->print_at(0, 0, "%s", std::string(size_t(n), 'b').c_str());
    font->draw(0, false);
    EXPECT_EQ(draws(), (std::vector<uint32_t>{340 * 4, 10 * 4}));
    EXPECT_EQ(font->queued(), 0u);
}

TEST_F(text_fixture, manyBatchesEachDrawTheirOwnItemsFromWhereTheyLie) {
    // 30 lines of 100 glyphs: ten batches of three lines, more than one reservation holds, the
    // first past the command list's staging room. The colour's bits read as a signalling NaN and
    // must arrive as given.
    font->set_colour(0x7FA00001u);
    for (int i = 0; i < 30; ++i)
        font->print_at(float(i * 10), 0, "%s", std::string(100, 'b').c_str());
    font->draw(0, false);
    list.submit();
    std::vector<uint32_t> bases;
    for (const std::string& c : device.take()) {
        uint32_t topo, bv, vc, fi, n;
        if (std::sscanf(c.c_str(), "draw_indexed %u %u %u %u %u", &topo, &bv, &vc, &fi, &n) == 5) {
            EXPECT_EQ(vc, 1200u);
            bases.push_back(bv);
        }
    }
    ASSERT_EQ(bases.size(), 10u);
    for (size_t b = 0; b < bases.size(); ++b) {
        // Each draw's first vertex is the first glyph of its first line, and its last vertex the
        // last glyph of its third line.
        float first, last;
        std::memcpy(&first, device.dynamic.bytes.data() + size_t(bases[b]) * 24, 4);
        std::memcpy(&last, device.dynamic.bytes.data() + size_t(bases[b] + 1199) * 24, 4);
        EXPECT_FLOAT_EQ(first, float(b * 30)) << b;
        EXPECT_FLOAT_EQ(last, float(b * 30 + 20 + 99 * 8 + 8)) << b;
        uint32_t colour;
        std::memcpy(&colour, device.dynamic.bytes.data() + size_t(bases[b] + 1199) * 24 + 12, 4);
        EXPECT_EQ(colour, 0x7FA00001u) << b;
    }
    EXPECT_EQ(font->queued(), 0u);
}

TEST_F(text_fixture, alignmentMovesThePenByTheTruncatedWidth) {
    const struct {
        int32_t halign, valign;
        float dx;
    } cases[] = {{0, 1, 0.0f}, {1, 1, -101.0f}, {2, 1, -50.0f}};
    for (const auto& c : cases) {
        // One glyph of advance 8 at 12.7 line heights: 101.6 pixels wide.
        font->set_size_lines(12.7f);
        font->set_halign(c.halign);
        font->set_valign(c.valign);
        font->print_at(300.0f, 50.0f, "a");
        EXPECT_FLOAT_EQ(font->text_width("a"), 101.6f);
        font->draw(0, false);
        EXPECT_FLOAT_EQ(first_x(), 300.0f + c.dx) << c.halign;
        list.begin_cycle();
        device.take();
    }
}

TEST_F(text_fixture, missingGlyphsAreToldOnceEachAndDoNotMoveThePen) {
    // Index 128 equals the glyph count; glyph 0 has no width.
    const char text[] = {'a', char(128), 'a', char(128), 0};
    font->print_at(10.0f, 0.0f, "%s", text);
    log_recorder log;
    font->draw(0, false);
    int told = 0;
    for (const std::string& l : log.lines())
        if (l == "! Cannot get char info for index = 128, char = 1128") ++told;
    EXPECT_EQ(told, 2);
    EXPECT_EQ(draws(), std::vector<uint32_t>{8u});
    float second_left;
    std::memcpy(&second_left, device.dynamic.bytes.data() + 4 * 24, 4);
    EXPECT_FLOAT_EQ(second_left, 18.0f); // one advance of 8 after the first
}

TEST_F(text_fixture, printingDownwardsPastTheBottomQueuesNothing) {
    font->set_position(0.0f, host.height + 1.0f);
    EXPECT_FALSE(font->print_down("x"));
    EXPECT_EQ(font->queued(), 0u);
    EXPECT_FLOAT_EQ(font->y(), host.height + 1.0f + 16.0f);
    font->set_position(0.0f, host.height);
    EXPECT_TRUE(font->print_down("x"));
    EXPECT_EQ(font->queued(), 1u);
    host.active = false; // neither window-activity flag: nothing at all
    EXPECT_FALSE(font->print_down("x"));
    font->print_at(0, 0, "x");
    EXPECT_EQ(font->queued(), 1u);
    EXPECT_FLOAT_EQ(font->y(), host.height + 16.0f);
}

TEST_F(text_fixture, theModeNamesTheTechniqueAndUnknownModesDrawNormal) {
    const struct {
        uint32_t mode;
        uint32_t technique;
    } cases[] = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {7, 0}, {9, 0}};
    for (const auto& c : cases) {
        font->draw(c.mode, true);
        list.submit();
        const std::vector<std::string> calls = device.take();
        ASSERT_FALSE(calls.empty());
        unsigned t = 99;
        void* p = nullptr;
        ASSERT_EQ(std::sscanf(calls.front().c_str(), "set_effect %p %u", &p, &t), 2) << calls.front();
        EXPECT_EQ(t, c.technique) << c.mode;
    }
    EXPECT_STREQ(font_technique(9), "normal");
}

} // namespace

namespace {

struct notice_services : render_services {
    uint32_t state = render_engine_running;
    uint8_t flag = 0;
    uint32_t after = 0;
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return state; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &flag; }
    uint32_t* frames_after_load() override { return &after; }
};

struct menu_hooks : render_hooks {
    bool menu = false;
    bool menu_active() override { return menu; }
    // A string table that knows one key.
    str_shared resolve_text_ref(choose_value& ref) override {
        if (ref.small_field() == 0 && ref.text == str_shared("$hello")) {
            ref.value = 1;
            return str_shared("hi");
        }
        return render_hooks::resolve_text_ref(ref);
    }
};

choose_value text_reference(const char* key, uint32_t source) {
    choose_value r{str_shared(key)};
    r.set_small_field(source);
    return r;
}

TEST_F(text_fixture, theNoticeGivesWayToTheConsoleMenusAndAStoppedEngine) {
    notice_services services;
    menu_hooks hooks;
    render_set_services(&services);
    render_set_hooks(&hooks);
    render_notice n;
    n.text = text_reference("a", 6);
    n.expiry = host.now + 5;
    const struct {
        const char* what;
        bool console, menu;
        uint32_t state;
        bool drawn;
    } cases[] = {{"running", false, false, render_engine_running, true},
                 {"console", true, false, render_engine_running, false},
                 {"menu", false, true, render_engine_running, false},
                 {"loading", false, false, render_engine_startup, false}};
    for (const auto& c : cases) {
        console::instance()->visible = c.console ? 1 : 0;
        hooks.menu = c.menu;
        services.state = c.state;
        font->print_at(0, 0, "b"); // other text on the console font goes with the notice
        EXPECT_EQ(notice_draw(n, font.get(), host.now), c.drawn) << c.what;
        EXPECT_EQ(draws(), c.drawn ? std::vector<uint32_t>{8u} : std::vector<uint32_t>{}) << c.what;
        if (c.drawn) {
            EXPECT_EQ(font->colour(), 0xFFFF0000u);
            EXPECT_FLOAT_EQ(font->size(), host.height * 0.02f);
        }
        font->discard();
    }
    n.expiry = host.now; // over: only the other text
    console::instance()->visible = 0;
    hooks.menu = false;
    services.state = render_engine_running;
    font->print_at(0, 0, "b");
    EXPECT_TRUE(notice_draw(n, font.get(), host.now));
    EXPECT_EQ(draws(), std::vector<uint32_t>{4u});
    // The reference is resolved when drawn: a key the table has shows its text, one it lacks
    // shows nothing (never the key).
    n.expiry = host.now + 5;
    const struct {
        const char* key;
        uint32_t vertices;
    } keys[] = {{"$hello", 12u}, {"$nothing", 4u}};
    for (const auto& k : keys) {
        n.text = text_reference(k.key, 0);
        font->print_at(0, 0, "b");
        EXPECT_TRUE(notice_draw(n, font.get(), host.now));
        EXPECT_EQ(draws(), std::vector<uint32_t>{k.vertices}) << k.key;
    }
    render_set_hooks(nullptr);
    render_set_services(nullptr);
}

} // namespace

namespace {

TEST_F(text_fixture, theConsolePrintsItsLinesUpwardsUntilTheTopAndDrawsThemAtOnce) {
    ::font* f = console_font_wrap(font);
    ASSERT_NE(f, nullptr);
    f->begin();
    f->set_mode(0);
    const float line = f->line_height(0);
    EXPECT_FLOAT_EQ(line, 16.0f);
    f->set_position(0.0f, 40.0f);
    f->set_colour(0xff8080ffu);
    int printed = 0;
    while (printed < 10 && f->print("%s", printed ? "line" : ": _"))
        ++printed;
    // 40, 24, 8 and -8 still reach the screen (y + size >= 0); -24 does not.
    EXPECT_EQ(printed, 4);
    ASSERT_EQ(font->queued(), 4u);
    EXPECT_FLOAT_EQ(font->item(3)->pos.y, -8.0f);
    EXPECT_EQ(font->item(0)->colour, 0xff8080ffu);
    f->flush(2, 0);
    EXPECT_EQ(draws(), std::vector<uint32_t>{(3 + 3 * 4) * 4u});
    EXPECT_EQ(font->queued(), 0u);
    const int32_t refs = font->ref_count();
    f->release();
    EXPECT_EQ(font->ref_count(), refs - 1);
    EXPECT_EQ(console_font_wrap(ref_ptr<cfont>()), nullptr);
}

} // namespace

// A font that an object of static life keeps gives its items back when that object goes at exit,
// though the first item it took came after the object was made.
struct static_text_owner {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    test_host host;
    font_library lib{host};
    ref_ptr<cfont> font;
    static_text_owner() {
        host.list = &list;
        font_entry plain{"", "console", "fonts\\console", 1.0f / 256.0f, 16.0f, glyph_row(128)};
        host.put("us", library_bytes({plain}));
        if (lib.load()) font = lib.font_by_name(str_shared("console"));
    }
};

// Made before the owner, so gone after it: ends the process before the leak checker of a sanitizer
// build looks at the test framework.
struct exit_after_owner {
    ~exit_after_owner() { std::_Exit(0); }
};

TEST(font_items, aFontKeptByAStaticObjectGivesItsItemsBackAtExit) {
    // A fresh process: no font has taken an item before the owner is made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static exit_after_owner last;
            static static_text_owner owner;
            if (!owner.font) std::_Exit(2);
            for (int i = 0; i < 64; ++i)
                owner.font->print_at(0, float(i), "queued at exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
