// The font library: the base list from the current language's file, shared font objects, fonts of
// explicit languages and their string table, reloads in place, and files it must refuse.
#include "testing/log_recorder.h"
#include "urender/tests/fonts/font_fixture.h"

#include <gtest/gtest.h>

using namespace font_test;
using test_support::log_recorder;

namespace {

// host is declared before lib, which is built on it, so lib is destroyed first. Nothing is loaded
// in advance: a test puts its files, then calls load.
struct library_fixture : ::testing::Test {
    test_host host;
    font_library lib{host};

    font_entry font(const char* lang, const char* name, uint32_t glyphs = 8) {
        return font_entry{lang, name, std::string("fonts\\") + name, 1.0f / 256.0f, 16.0f, glyph_row(glyphs)};
    }
};

TEST_F(library_fixture, loadsEveryElementAndSharesOneFontPerName) {
    host.put("us", library_bytes({font("us", "console"), font("", "menu", 20)}));
    log_recorder log;
    ASSERT_TRUE(lib.load());
    EXPECT_TRUE(log.has_line("* font: console"));
    EXPECT_TRUE(log.has_line("* font: menu"));
    ASSERT_EQ(lib.base_count(), 2u);
    EXPECT_EQ(lib.base(1)->glyphs.size(), 20u);
    EXPECT_FLOAT_EQ(lib.base(1)->line_height, 16.0f);
    EXPECT_STREQ(lib.base(1)->texture_name.c_str(), "fonts\\menu");

    ref_ptr<cfont> a = lib.font_by_name(str_shared("console"));
    ref_ptr<cfont> b = lib.font_by_name(str_shared("console"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->ref_count(), 3); // the description's and one per request
    // A name the library lacks gives an empty pointer, not a substitute font.
    EXPECT_FALSE(lib.font_by_name(str_shared("hud")));
    EXPECT_TRUE(host.secondary_loads.empty()); // "us" is the current language
}

TEST_F(library_fixture, aMissingOrBrokenFileAddsNothing) {
    log_recorder log;
    EXPECT_FALSE(lib.load());
    EXPECT_TRUE(log.has_line("Cannot load fonts library"));
    std::vector<uint8_t> bytes = library_bytes({font("us", "console", 40)});
    // Half the file, all but its last five bytes, and a single byte. The count must be 0 after
    // each cut, so elements read before the break are not kept either.
    for (size_t cut : {bytes.size() / 2, bytes.size() - 5, size_t(1)}) {
        host.put("us", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_FALSE(lib.load()) << cut;
        EXPECT_EQ(lib.base_count(), 0u) << cut;
    }
}

TEST_F(library_fixture, reloadChangesDescriptionsInPlaceAndASmallerTableKeepsTheSmallerCount) {
    host.put("us", library_bytes({font("us", "console", 40), font("us", "menu", 10)}));
    ASSERT_TRUE(lib.load());
    ref_ptr<cfont> held = lib.font_by_name(str_shared("console"));
    // The element says "de" though it stands in the "us" file. The host's language chooses the
    // file, but the font's language comes from the element, and as it differs from "us" the
    // secondary table is loaded.
    font_entry smaller = font("de", "console", 12);
    smaller.line_height = 20.0f;
    host.put("us", library_bytes({smaller}));
    ASSERT_TRUE(lib.reload());
    // held was taken before the reload, so these checks show the same font object seeing the new
    // description: 40 glyphs became 12.
    EXPECT_EQ(held->desc()->glyphs.size(), 12u);
    EXPECT_FLOAT_EQ(held->desc()->line_height, 20.0f);
    EXPECT_STREQ(held->language().c_str(), "de");
    EXPECT_EQ(lib.base(1)->glyphs.size(), 10u); // no element of its name: kept
    EXPECT_EQ(host.secondary_loads, std::vector<std::string>{"de"});
}

TEST_F(library_fixture, explicitLanguagesLoadOnceFromTheirFileAndShareOneSecondaryTable) {
    font_entry first = font("fr", "menu", 5), last = font("fr", "menu", 9);
    host.put("fr", library_bytes({first, font("fr", "console"), last}));
    host.put("de", library_bytes({font("de", "menu", 7)}));
    log_recorder log;
    ref_ptr<cfont> fr = lib.font_by_name_lang(str_shared("menu"), str_shared("fr"));
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->desc()->glyphs.size(), 9u); // the file's last matching element
    EXPECT_TRUE(log.has_line("* font_ext: menu"));
    EXPECT_EQ(lib.font_by_name_lang(str_shared("menu"), str_shared("fr")).get(), fr.get());
    EXPECT_EQ(lib.extra_count(), 1u);
    EXPECT_FALSE(lib.font_by_name_lang(str_shared("hud"), str_shared("fr")));
    EXPECT_FALSE(lib.font_by_name_lang(str_shared("menu"), str_shared("it"))); // no file
    EXPECT_EQ(lib.extra_count(), 1u);

    ASSERT_TRUE(lib.font_by_name_lang(str_shared("menu"), str_shared("de")));
    // Two loads for all the requests above: the repeated "fr" request and the failed "hud" and
    // "it" ones added none, and "de" took the place of "fr".
    EXPECT_EQ(host.secondary_loads, (std::vector<std::string>{"fr", "de"}));
    EXPECT_STREQ(lib.secondary_language().c_str(), "de");
    // fr still holds its font, so the description can be read after the release. Two languages
    // were loaded, yet one release is expected because they shared one table.
    lib.release_extra();
    EXPECT_EQ(lib.extra_count(), 0u);
    EXPECT_EQ(host.secondary_releases, 1);
    EXPECT_EQ(fr->desc()->shared.get(), nullptr); // the description no longer holds the font
}

// A bad glyph loses its width while its font and neighbours stay; an oversized table is dropped
// while the rest of its element is taken.
TEST_F(library_fixture, refusesGlyphsOutsideTheSheetAndTablesPastTheLimit) {
    font_entry f = font("us", "console", 4);
    f.glyphs[2].x = 250; // 250 + 8 > 256
    f.glyphs[3].y = -2;
    host.put("us", library_bytes({f}));
    log_recorder log;
    ASSERT_TRUE(lib.load());
    EXPECT_TRUE(log.has_line("! font console: glyph 2 lies outside its sheet"));
    EXPECT_TRUE(log.has_line("! font console: glyph 3 lies outside its sheet"));
    EXPECT_EQ(lib.base(0)->glyphs[2].width, 0u);
    EXPECT_EQ(lib.base(0)->glyphs[1].width, 8u);

    // 65536 is one more than 16 bits can count. glyph_row keeps all these glyphs inside the sheet,
    // so the count alone causes the refusal: the 4 glyphs loaded before stay, and the line height
    // still becomes 30.
    font_entry huge = font("us", "console", 65536);
    huge.line_height = 30.0f;
    host.put("us", library_bytes({huge}, 0));
    ASSERT_TRUE(lib.reload());
    EXPECT_EQ(lib.base(0)->glyphs.size(), 4u);
    EXPECT_FLOAT_EQ(lib.base(0)->line_height, 30.0f);
}

// Widths 1024 and 2048 have effects of their own; the other widths tried, larger, smaller and 0,
// fall back to the 512 one. The function returns an index into font_effect_keys.
TEST(font_effect, theSheetWidthChoosesTheEffect) {
    const struct {
        uint32_t width;
        const char* key;
    } cases[] = {{1024, "font/tsize=1024"}, {2048, "font/tsize=2048"}, {4096, "font/tsize=512"},
                 {256, "font/tsize=512"},   {512, "font/tsize=512"},   {0, "font/tsize=512"}};
    for (const auto& c : cases)
        EXPECT_STREQ(font_effect_keys[font_effect_for_width(c.width)], c.key) << c.width;
}

} // namespace
