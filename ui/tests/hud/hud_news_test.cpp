// The news ticker: the hints it takes, its scroll and fade bands, its placement on the carrier, and
// its settings block.
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/hud_game_news.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace news_test {

struct fake_world final : hud_news_world {
    uint32_t now = 1000;
    bool alive = true;
    bool has_carrier = true;
    matrix world = matrix::identity();
    matrix carrier = matrix::identity();
    std::map<std::string, std::string> texts;
    uint32_t draws = 0;
    uint32_t clock_ms() override { return now; }
    bool placement(const weak_ref&, const str_shared&, matrix& w, matrix& local) override {
        if (!alive) return false;
        w = world;
        local = has_carrier ? carrier : matrix::identity();
        return true;
    }
    str_shared text_of(const char* key) override {
        const auto i = texts.find(key);
        return i == texts.end() ? str_shared() : str_shared(i->second.c_str());
    }
    // Always 0: every shuffle swap takes position 0, which a test can follow.
    uint32_t random_step() override { return ++draws, 0u; }
};

// Every character 10 virtual units wide: 10 / 1024 x 2 ticker units.
struct fake_canvas final : hud_news_canvas {
    struct printed {
        float x, y;
        uint32_t colour;
        std::string text;
    };
    std::vector<printed> out;
    float width(const char* text) override { return 10.0f * float(std::strlen(text)); }
    void print(float x, float y, uint32_t colour, const char* text) override {
        out.push_back(printed{x, y, colour, text});
    }
    std::string line() const {
        std::string s;
        for (const printed& p : out)
            s += p.text;
        return s;
    }
};

constexpr float glyph = 10.0f / 1024.0f * 2.0f;

struct news_fixture : ::testing::Test {
    fake_world world;
    fake_canvas canvas;
    hud_game_news news;
    void SetUp() override {
        news.active_zone = vec4f{0.5f, -0.5f, 0.0f, 0.0f};
        news.text_speed = 0.0f;
        news.font_color = 0xFFFFFF00u;
    }
};

TEST_F(news_fixture, hintsWithMarkupAreLeftOutAndTheNumbersStopAtTheFirstGap) {
    world.texts = {{"general_hint_1", "one"},
                   {"general_hint_2", "two"},
                   {"general_hint_3", "press <use>"},
                   {"general_hint_4", "four"},
                   {"general_hint_6", "six"}};
    EXPECT_TRUE(news.start(weak_ref(), world));
    EXPECT_TRUE(news.active());
    EXPECT_EQ(news.texts_listed(), 3u);
    // A draw turns the list into shown items, in the shuffled order: with every draw 0 each
    // position swaps with the first, so [one two four] becomes [four one two].
    EXPECT_GT(news.draw(canvas), 0u);
    EXPECT_EQ(news.texts_listed(), 0u);
    EXPECT_EQ(news.shown_items(), 3u);
    EXPECT_EQ(canvas.line(), "four");
    // Stopping drops the shown items; the emptied list shows nothing until the next start.
    news.stop();
    EXPECT_EQ(news.shown_items(), 0u);
    canvas.out.clear();
    EXPECT_EQ(news.draw(canvas), 0u);

    // No first hint: running, with nothing to show.
    fake_world empty;
    hud_game_news quiet;
    EXPECT_FALSE(quiet.start(weak_ref(), empty));
    EXPECT_TRUE(quiet.active());
    EXPECT_EQ(quiet.draw(canvas), 0u);
}

TEST_F(news_fixture, withNoSpeedTheFirstTextStaysAtItsStart) {
    world.texts = {{"general_hint_1", "abc"}};
    news.start(weak_ref(), world);
    for (uint32_t t : {0u, 500u, 5000u}) {
        world.now = 1000 + t;
        news.update(world);
        canvas.out.clear();
        ASSERT_EQ(news.draw(canvas), 3u);
        EXPECT_FLOAT_EQ(canvas.out[0].x, 0.0f);
        EXPECT_FLOAT_EQ(canvas.out[0].y, -0.01f);
    }
}

TEST_F(news_fixture, aPassOverTheLastTextStartsTheFirstAgain) {
    world.texts = {{"general_hint_1", "a"}};
    news.text_speed = 1.0f;
    news.start(weak_ref(), world);
    world.now = 1000 + 600; // 0.6 units down: the one character (0.02 wide) is past -0.5
    news.update(world);
    EXPECT_EQ(news.draw(canvas), 0u);
    // The pass restarted at the last update: the same frame's clock draws it at 0 once more.
    canvas.out.clear();
    EXPECT_EQ(news.draw(canvas), 1u);
    EXPECT_FLOAT_EQ(canvas.out[0].x, 0.0f);
}

TEST_F(news_fixture, theFadeBandsLowerTheOpacityTowardsTheEnds) {
    news.left_alpha_zone = 0.1f;  // low band -0.5 .. -0.4
    news.right_alpha_zone = 0.2f; // high band 0.3 .. 0.5
    struct band_case {
        float a;
        float opacity;
    };
    const band_case cases[] = {
        {0.3f, 1.0f},                                                // exactly at the high fade limit
        {0.3f + 0.9f * 0.2f, 0.1f},                                  // ninety per cent into the high band
        {0.0f, 1.0f},                                                // between the bands
        {-0.45f, 0.5f},                                              // half way into the low band
        {-0.5f - glyph * 0.5f, 1.0f - (0.1f + glyph * 0.5f) / 0.1f}, // starting before the low end
    };
    for (const band_case& c : cases)
        EXPECT_NEAR(news.opacity_at(c.a, glyph), c.opacity, 1e-4f) << c.a;
    // A character beyond either end is not printed but still advances the pen; the alpha byte
    // carries the opacity.
    uint32_t printed = 0;
    EXPECT_TRUE(news.draw_text(canvas, 0.5f - glyph * 1.5f, 0.0f, "xyz", printed));
    ASSERT_EQ(printed, 2u);
    EXPECT_EQ(canvas.out[0].text, "x");
    EXPECT_EQ(canvas.out[1].text, "y");
    EXPECT_EQ(canvas.out[0].colour & 0x00FFFFFFu, 0x00FFFF00u);
    EXPECT_LT(canvas.out[1].colour >> 24, canvas.out[0].colour >> 24);
    canvas.out.clear();
    printed = 0;
    EXPECT_FALSE(news.draw_text(canvas, -0.5f - glyph * 4.0f, 0.0f, "abc", printed));
}

TEST_F(news_fixture, theTextSpaceCentreLiesOnTheCarrierAndAMissingOneOnTheModelsOrigin) {
    world.texts = {{"general_hint_1", "a"}};
    world.world.m[3][0] = 10.0f, world.world.m[3][1] = 2.0f, world.world.m[3][2] = -3.0f;
    world.carrier.m[3][1] = 0.5f;
    news.start(weak_ref(), world);
    const auto centre_of = [&](matrix& t) { return transform_point(vec3f{512.0f, 384.0f, 0.0f}, t); };
    matrix t;
    ASSERT_TRUE(news.text_transform(matrix::identity(), matrix::identity(), t));
    vec3f c = centre_of(t);
    EXPECT_NEAR(c.x, 10.0f, 1e-5f);
    EXPECT_NEAR(c.y, 2.5f, 1e-5f);
    EXPECT_NEAR(c.z, -3.0f, 1e-5f);
    // The text space's right edge lies half a unit towards the carrier's -X: mirrored.
    const vec3f right = transform_point(vec3f{1024.0f, 384.0f, 0.0f}, t);
    EXPECT_NEAR(right.x, 9.5f, 1e-5f);
    world.has_carrier = false;
    news.update(world);
    ASSERT_TRUE(news.text_transform(matrix::identity(), matrix::identity(), t));
    c = centre_of(t);
    EXPECT_NEAR(c.y, 2.0f, 1e-5f);
    // Nothing is placed once the object is gone, nor while the ticker is stopped.
    world.alive = false;
    news.update(world);
    EXPECT_FALSE(news.text_transform(matrix::identity(), matrix::identity(), t));
    world.alive = true;
    news.update(world);
    EXPECT_TRUE(news.text_transform(matrix::identity(), matrix::identity(), t));
    news.stop();
    EXPECT_FALSE(news.text_transform(matrix::identity(), matrix::identity(), t));
}

std::vector<uint8_t> compile_news(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\news.bin\" sized {\n" + body + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

TEST(news_settings, theBlockReadsInItsOrderAndWritesBackTheSame) {
    const std::vector<uint8_t> bytes = compile_news(
        "font_color : vec4i = 255 255 0 255\nfont_name : stringz = \"regular\"\nfont_size : fp32 = 96\n"
        "max_news : u32 = 4\nleft_alpha_zone : fp32 = 0.1\nright_alpha_zone : fp32 = 0.15\n"
        "locator_tl : stringz = \"loc_news_tl\"\nlocator_br : stringz = \"loc_news_br\"\n"
        "locator_center : stringz = \"loc_news_center\"\ntext_speed : fp32 = 0.4\n"
        "active_zone : vec4f = 0.9 -0.9 0 0\ninterval : fp32 = 0.2\n");
    hud_game_news news;
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(news.load(*r));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_FALSE(news.active());
    EXPECT_EQ(news.font_color, 0xFFFFFF00u);
    EXPECT_STREQ(news.locator_center.c_str(), "loc_news_center");
    EXPECT_FLOAT_EQ(news.active_zone.y, -0.9f);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    news.save(*w);
    w->finish();
    hud_game_news back;
    ref_ptr<archive_stream> r2 = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    ASSERT_TRUE(back.load(*r2));
    EXPECT_EQ(r2->key_mismatches(), 0u);
    EXPECT_EQ(back.font_color, news.font_color);
    EXPECT_FLOAT_EQ(back.interval, 0.2f);
    EXPECT_EQ(back.max_news, 4u);
    // A cut block is refused.
    const std::vector<uint8_t> cut = compile_news("font_color : vec4i = 1 2 3 4\n");
    hud_game_news refused;
    ref_ptr<archive_stream> r3 = archive_reader_create({}, cut.data(), uint32_t(cut.size()));
    r3->mute_failures();
    EXPECT_FALSE(refused.load(*r3));
}

} // namespace news_test
