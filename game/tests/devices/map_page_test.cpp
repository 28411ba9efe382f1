// The map's right page and compass: texts laid out top down at their type's size, shrunk until
// they fit but never below half size, looked up again after a language change; the arrow turning
// towards the way point as the view faces, the faster the further it is off.
#include "core/crc/crc32.h"
#include "game/devices/player_map_hud.h"
#include "game/items/item_classes.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/player/player_classes.h"
#include "game/session/loading/loading_screen_settings.h"
#include "game/tests/game_test_support.h"
#include "urender/front/crender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace game_test;

namespace {

// Letters 0.5 of the line height wide on a page one unit wide; keys resolve through a table.
struct page_layouter final : map_text_layouter {
    std::map<std::string, std::string> table;
    uint32_t resolves = 0;
    std::vector<float> heights;
    str_shared resolve(const str_shared& key) override {
        ++resolves;
        auto f = table.find(key.c_str());
        return f == table.end() ? str_shared() : str_shared(f->second.c_str());
    }
    void lay_out(const str_shared& text, float height, uint32_t, u_vector<ui_text_run>& out) override {
        heights.push_back(height);
        const float width = float(std::strlen(text.c_str())) * height * 0.5f;
        const uint32_t lines = uint32_t(std::ceil(width));
        for (uint32_t i = 0; i < lines; ++i) {
            ui_text_run r;
            r.text = text;
            r.x = 0.0f;
            r.y = float(i) * height;
            out.push_back(r);
        }
    }
};

map_page_text page_text(const char* key, uint8_t type) {
    map_page_text t;
    t.key = str_shared(key);
    t.type = type;
    return t;
}

} // namespace

TEST(map_page, textsShrinkUntilTheyFitAndStopAtHalfSize) {
    map_page_style style;
    style.header_font_size = 48;
    style.task_font_size = 24;
    style.header_offset = 24;
    style.task_offset = 12;
    const struct {
        uint32_t tasks;
        uint32_t letters; // of each task
        float scale;
    } cases[] = {
        {2, 10, 1.0f}, // a short list fits at full size
        // 0.1 + 20 gaps of 12/768 + (2 x 48/768 + 20 x 2 x 24/768) x s reaches 1.7 above 0.936.
        {20, 10, 0.9f},
        {30, 10, 0.55f}, // the last size tried still fits
        {60, 64, 0.5f},  // never fits: drawn at half size after the last try at 0.55
    };
    for (const auto& c : cases) {
        page_layouter lay;
        u_vector<map_page_text> texts;
        texts.push_back(page_text("head", 1));
        for (uint32_t i = 0; i < c.tasks; ++i)
            texts.push_back(page_text(std::string(c.letters, 'x').c_str(), 2));
        EXPECT_FLOAT_EQ(layout_map_page(texts, style, lay), c.scale) << c.tasks << " tasks";
        // The last layout made was at the scale drawn, or at 0.55 for the half-size page.
        const float last = c.scale < 0.55f ? 0.55f : c.scale;
        EXPECT_NEAR(lay.heights.back(), 24.0f * last / 768.0f, 1e-6f) << c.tasks << " tasks";
        EXPECT_NEAR(lay.heights.front() / lay.heights[1], 2.0f, 1e-5f)
            << "the header is laid out at its own size";
    }
}

TEST(map_page, eachTextStartsBelowTheOneBeforeAfterItsTypesGap) {
    map_page_style style;
    style.header_font_size = 48;
    style.header_offset = 24;
    style.task_font_size = 24;
    style.task_offset = 12;
    page_layouter lay;
    lay.table["task_long"] = std::string(12, 'y'); // 12 x 0.5 x h: 1 line at full size
    u_vector<map_page_text> texts;
    texts.push_back(page_text("head", 1));
    texts.push_back(page_text("task_long", 2));
    texts.push_back(page_text("second_head_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 1));
    ASSERT_FLOAT_EQ(layout_map_page(texts, style, lay), 1.0f);
    const float hh = 48.0f / 768.0f, th = 24.0f / 768.0f;
    // Page coordinates run -1 to 1: the column's 0.1 lies at -0.9.
    EXPECT_NEAR(texts[0].lines[0].y, -0.9f, 1e-5f);
    EXPECT_NEAR(texts[0].lines[0].x, -1.0f, 1e-5f);
    EXPECT_EQ(texts[0].line_count, 1u);
    EXPECT_NEAR(texts[1].lines[0].y, -0.9f + 2.0f * hh + th * 0.5f, 1e-5f);
    EXPECT_STREQ(texts[1].text.c_str(), "yyyyyyyyyyyy") << "a key with a text shows the text";
    // 50 letters at 0.5 of 48/768: two lines, the second one line height lower in page units.
    ASSERT_EQ(texts[2].line_count, 2u);
    const float top = -0.9f + 2.0f * hh + th * 0.5f + 2.0f * th + hh * 0.5f;
    EXPECT_NEAR(texts[2].lines[0].y, top, 1e-5f);
    EXPECT_NEAR(texts[2].lines[1].y - texts[2].lines[0].y, 2.0f * hh, 1e-5f);
    EXPECT_STREQ(texts[0].text.c_str(), "head") << "a key without a text shows as it is";
}

TEST(map_page, theHudItemLaysOutEachCopyOnceAndLooksTextsUpAgainWhenInvalidated) {
    player_map_hud* raw = game_new<player_map_hud>(16, nullptr);
    ASSERT_NE(raw, nullptr);
    ref_ptr<chud_item> hud = ref_ptr<chud_item>::adopt(raw);
    ASSERT_EQ(hud->as_map_hud(), raw);
    page_layouter lay;
    lay.table["a"] = "first";
    EXPECT_FALSE(raw->layout_texts(lay)) << "nothing copied yet";
    u_vector<player_map::map_text> from;
    from.push_back(player_map::map_text{str_shared("a"), 2, 1});
    from.push_back(player_map::map_text{str_shared("b"), 1, 4});
    raw->copy_texts(from);
    ASSERT_TRUE(raw->layout_texts(lay));
    EXPECT_EQ(lay.resolves, 2u);
    EXPECT_FALSE(raw->layout_texts(lay)) << "an unchanged copy is not laid out again";
    EXPECT_STREQ(raw->texts[0].text.c_str(), "first");
    lay.table["a"] = "erste";
    raw->invalidate_texts();
    ASSERT_TRUE(raw->layout_texts(lay));
    EXPECT_EQ(lay.resolves, 4u);
    EXPECT_STREQ(raw->texts[0].text.c_str(), "erste");
    EXPECT_EQ(raw->texts[1].order, 4u);
    EXPECT_EQ(raw->line_total(), 2u);
}

namespace {
// What a page pass draws: the paper it began on and each line in the target's pixels.
struct page_recorder final : player_map_hud::page_canvas {
    bool refuse = false;
    int begins = 0, ends = 0;
    uint32_t paper = 0;
    struct line_call {
        std::string text;
        float x, y, size;
        uint32_t argb;
    };
    std::vector<line_call> lines;
    bool begin(uint32_t p) override {
        ++begins;
        paper = p;
        return !refuse;
    }
    // The pictures drawn, with the number of lines drawn before each.
    std::vector<std::pair<std::string, size_t>> images;
    float image_side = 0.0f;
    void image(const str_shared& texture, float side) override {
        images.emplace_back(texture.c_str(), lines.size());
        image_side = side;
    }
    void line(const str_shared& text, float x, float y, uint32_t argb, float size) override {
        lines.push_back({text.c_str(), x, y, size, argb});
    }
    void end() override { ++ends; }
};
} // namespace

TEST(map_page, thePagePassDrawsEachLaidOutLineInInkAtItsPlaceOnTheTarget) {
    player_map_hud* raw = game_new<player_map_hud>(16, nullptr);
    ASSERT_NE(raw, nullptr);
    ref_ptr<chud_item> hud = ref_ptr<chud_item>::adopt(raw);
    page_recorder rec;
    EXPECT_EQ(raw->draw_page(rec), -1) << "no page before the first layout";
    EXPECT_EQ(rec.begins, 0);
    page_layouter lay;
    lay.table["h"] = "head";
    lay.table["t"] = std::string(200, 'x'); // four lines at the task size
    u_vector<player_map::map_text> from;
    from.push_back(player_map::map_text{str_shared("h"), 1, 1});
    from.push_back(player_map::map_text{str_shared("t"), 2, 2});
    from.push_back(player_map::map_text{str_shared("e"), 2, 3});
    raw->copy_texts(from);
    ASSERT_TRUE(raw->layout_texts(lay));
    ASSERT_EQ(raw->page_scale, 1.0f);
    ASSERT_EQ(raw->draw_page(rec), int32_t(raw->line_total()));
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.paper, player_map_hud::paper_argb);
    ASSERT_EQ(rec.lines.size(), raw->line_total());
    // The page's -1 to 1 onto the 1024 pixels of the target; a line as high as its type's size.
    const struct {
        uint32_t text, line;
        float size;
    } cases[] = {{0, 0, 32.0f}, {1, 0, 24.0f}, {1, 3, 24.0f}, {2, 0, 24.0f}};
    uint32_t at = 0;
    for (const auto& c : cases) {
        const map_page_line& l = raw->texts[c.text].lines[c.line];
        at = 0;
        for (uint32_t i = 0; i < c.text; ++i)
            at += raw->texts[i].line_count;
        const auto& drawn = rec.lines[at + c.line];
        EXPECT_EQ(drawn.text, l.text.c_str());
        EXPECT_NEAR(drawn.x, (l.x + 1.0f) * 512.0f, 1e-3f);
        EXPECT_NEAR(drawn.y, (l.y + 1.0f) * 512.0f, 1e-3f);
        EXPECT_NEAR(drawn.size, c.size * 1024.0f / 768.0f, 1e-3f);
        EXPECT_EQ(drawn.argb, player_map_hud::ink_argb);
    }
    EXPECT_EQ(raw->drawn_serial, raw->layout_serial);
    // A target that cannot be drawn into takes no line and is not ended.
    page_recorder refused;
    refused.refuse = true;
    EXPECT_EQ(raw->draw_page(refused), -1);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_EQ(refused.ends, 0);
}

TEST(map_page, theRightPagesPictureLiesUnderItsTextsOnceGivenAndPlainPaperBefore) {
    player_map_hud* raw = game_new<player_map_hud>(16, nullptr);
    ASSERT_NE(raw, nullptr);
    ref_ptr<chud_item> hud = ref_ptr<chud_item>::adopt(raw);
    page_layouter lay;
    lay.table["h"] = "head";
    u_vector<player_map::map_text> from;
    from.push_back(player_map::map_text{str_shared("h"), 1, 1});
    raw->copy_texts(from);
    ASSERT_TRUE(raw->layout_texts(lay));
    page_recorder plain;
    ASSERT_EQ(raw->draw_page(plain), 1);
    EXPECT_TRUE(plain.images.empty()) << "no picture before the map gives one";
    raw->page_source = str_shared("items\\map_page");
    page_recorder pictured;
    ASSERT_EQ(raw->draw_page(pictured), 1);
    ASSERT_EQ(pictured.images.size(), 1u);
    EXPECT_EQ(pictured.images[0].first, "items\\map_page");
    EXPECT_EQ(pictured.images[0].second, 0u) << "the picture goes down before the ink";
    EXPECT_EQ(pictured.image_side, float(crender::view_target_size));
    EXPECT_EQ(pictured.paper, player_map_hud::paper_argb);
}

namespace {
constexpr float degree = 0.017453292f;

// A player at the origin looking along +z (its head turned by nothing), holding a map, and a way
// point somewhere in the level.
using entity_ptr = std::unique_ptr<uobject, entity_deleter>;

struct compass_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        player = entity_ptr(create_entity(make_clsid("PLAYER")));
        map = entity_ptr(create_entity(class_id::player_map));
        point = entity_ptr(create_entity(make_clsid("O_AIPOINT")));
        p = uobject_cast<cplayer>(player.get());
        m = uobject_cast<player_map>(map.get());
        if (p && m) m->parent.set_object(p);
        hud_raw = game_new<player_map_hud>(16, nullptr);
        hud = ref_ptr<chud_item>::adopt(hud_raw);
    }
    void TearDown() override {
        if (m) m->parent.reset();
        hud = ref_ptr<chud_item>();
        map.reset();
        point.reset();
        player.reset();
        factory_fixture::TearDown();
    }
    void place_point(float x, float z) {
        point->world.m[3][0] = x;
        point->world.m[3][2] = z;
        p->set_way_point(point->get_self_ref());
    }
    entity_ptr player, map, point;
    cplayer* p = nullptr;
    player_map* m = nullptr;
    player_map_hud* hud_raw = nullptr;
    ref_ptr<chud_item> hud;
};
} // namespace

TEST_F(compass_fixture, theArrowComesToRestTowardsTheWayPointAsTheViewFacesIt) {
    ASSERT_TRUE(p && m && hud_raw);
    const struct {
        float x, z, degrees;
    } cases[] = {{0.0f, 10.0f, 0.0f}, {10.0f, 0.0f, 90.0f}, {0.0f, -5.0f, 180.0f}, {-3.0f, 3.0f, 315.0f}};
    for (const auto& c : cases) {
        m->pointer_angle = 0.0f;
        place_point(c.x, c.z);
        for (int i = 0; i < 200; ++i)
            m->update_pointer(*hud_raw, 0.02f);
        EXPECT_NEAR(m->pointer_angle, c.degrees * degree, 1e-4f) << c.x << " " << c.z;
        EXPECT_TRUE(hud_raw->has_way);
        EXPECT_FLOAT_EQ(hud_raw->way_dir.x, c.x);
        EXPECT_FLOAT_EQ(hud_raw->way_dir.z, c.z);
    }
}

TEST_F(compass_fixture, theArrowTurnsTheShortWayAndFasterTheFurtherItIsOff) {
    ASSERT_TRUE(p && m && hud_raw);
    // 10 and 90 degrees off to the right, and 60 to the left across north.
    const struct {
        float from_degrees, x, z;
        bool clockwise;
    } cases[] = {{0.0f, 0.17633f, 1.0f, true}, {0.0f, 1.0f, 0.0f, true}, {30.0f, -0.57735f, 1.0f, false}};
    float steps[3];
    for (int i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        m->pointer_angle = c.from_degrees * degree;
        place_point(c.x, c.z);
        m->update_pointer(*hud_raw, 0.01f);
        float d = m->pointer_angle - c.from_degrees * degree;
        if (d > 3.14159f) d -= 6.2831853f;
        EXPECT_EQ(d > 0.0f, c.clockwise) << i;
        steps[i] = std::fabs(d);
    }
    EXPECT_GT(steps[1], steps[0] * 4.0f);
    // One frame never passes the target: a long one lands on it.
    m->pointer_angle = 0.0f;
    place_point(1.0f, 1.0f);
    m->update_pointer(*hud_raw, 10.0f);
    EXPECT_NEAR(m->pointer_angle, 45.0f * degree, 1e-5f);
}

TEST_F(compass_fixture, withoutAWayPointTheArrowStaysAndTheHudHasNoWay) {
    ASSERT_TRUE(p && m && hud_raw);
    hud_raw->has_way = true;
    m->pointer_angle = 1.0f;
    m->update_pointer(*hud_raw, 0.1f);
    EXPECT_FALSE(hud_raw->has_way);
    EXPECT_FLOAT_EQ(m->pointer_angle, 1.0f);
    // A point set and cleared again takes the way with it.
    place_point(5.0f, 0.0f);
    m->update_pointer(*hud_raw, 0.1f);
    EXPECT_TRUE(hud_raw->has_way);
    p->set_way_point(weak_ref());
    m->update_pointer(*hud_raw, 0.1f);
    EXPECT_FALSE(hud_raw->has_way);
}

// The needle's bearing is read against the page's own axes, so a page tilted towards the eye (a
// turn about its x) reads the same as a flat one; the needle turns clockwise as the view sees it
// (x right, y up), and the bearing runs 0 to 360.
TEST(map_page, theNeedlesBearingIsClockwiseFromThePagesTopWhateverThePagesTilt) {
    const auto about_z = [](float degrees) {
        const float a = degrees / 57.29578f;
        matrix m = matrix::identity();
        m.m[0][0] = std::cos(a), m.m[0][1] = -std::sin(a);
        m.m[1][0] = std::sin(a), m.m[1][1] = std::cos(a);
        return m;
    };
    matrix tilt = matrix::identity();
    const float t = 30.0f / 57.29578f;
    tilt.m[1][1] = std::cos(t), tilt.m[1][2] = std::sin(t);
    tilt.m[2][1] = -std::sin(t), tilt.m[2][2] = std::cos(t);
    const struct {
        float needle, want;
    } cases[] = {{0.0f, 0.0f},     {30.0f, 30.0f},   {90.0f, 90.0f},
                 {180.0f, 180.0f}, {-45.0f, 315.0f}, {359.0f, 359.0f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(needle_bearing(about_z(c.needle), matrix::identity()), c.want, 0.01f) << c.needle;
        EXPECT_NEAR(needle_bearing(matrix_mul(about_z(c.needle), tilt), tilt), c.want, 0.01f)
            << c.needle << " tilted";
    }
}
