// The font compiler's output read back by the engine: the library through the font library, the
// sheets through the texture file reader; and the list statements it refuses.
#include "testing/log_recorder.h"
#include "tools/contentc/render/font_sheet.h"
#include "urender/tests/fonts/font_fixture.h"
#include "core/archive/archive_stream.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_metadata.h"

#include <gtest/gtest.h>

using namespace font_test;
using test_support::log_recorder;

namespace {

TEST(font_compiler, writesALibraryAndSheetsTheEngineReads) {
    content::font_list list;
    std::string why;
    ASSERT_TRUE(
        content::parse_font_list("lang us\nfont console \"DejaVu Sans Mono\" 14 # fixed\n", "t", list, why))
        << why;
    std::vector<content::font_output> files;
    ASSERT_TRUE(content::build_fonts(list, files, why)) << why;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].relative, "textures/fonts/console.dds");
    EXPECT_EQ(files[1].relative, "scripts/fonts_us.bin");

    dds_info d;
    ASSERT_TRUE(dds_read_header(files[0].bytes.data(), uint32_t(files[0].bytes.size()), &d));
    EXPECT_EQ(d.format, uint32_t(texture_format_rgba8));
    EXPECT_EQ(d.width, d.height);

    test_host host;
    host.put("us", files[1].bytes);
    font_library lib(host);
    log_recorder log;
    ASSERT_TRUE(lib.load());
    EXPECT_TRUE(log.has_line("* font: console"));
    EXPECT_FALSE(log.contains("outside its sheet"));
    const font_desc& f = *lib.base(0);
    EXPECT_STREQ(f.texture_name.c_str(), "fonts\\console");
    EXPECT_FLOAT_EQ(f.inv_scale.x, 1.0f / float(d.width));
    EXPECT_GE(f.line_height, 14.0f);
    ASSERT_EQ(f.glyphs.size(), 127u);
    EXPECT_EQ(f.glyphs['A'].xadvance, f.glyphs['i'].xadvance); // a fixed-width face
    EXPECT_GT(f.glyphs['A'].width, 0u);
    EXPECT_GT(f.glyphs[' '].xadvance, 0);
    EXPECT_EQ(f.glyphs[10].width, 0u); // not a printable character
}

// A streamed list writes each sheet as a texture source would: streamable BC3 metadata and the
// 512 class's levels, no ".dds", and a sheet of at least 512 so that it climbs past its first
// 64 x 64 image; the library's texel size follows the sheet.
TEST(font_compiler, writesStreamedSheetsAsStreamableTextures) {
    content::font_list list;
    std::string why;
    ASSERT_TRUE(
        content::parse_font_list("lang us\nstreamed\nfont console \"DejaVu Sans Mono\" 14\n", "t", list, why))
        << why;
    EXPECT_TRUE(list.streamed);
    std::vector<content::font_output> files;
    ASSERT_TRUE(content::build_fonts(list, files, why)) << why;
    std::vector<std::string> paths;
    for (const content::font_output& f : files)
        paths.push_back(f.relative);
    const std::vector<std::string> want = {"textures/fonts/console.512c", "textures/fonts/console.bin",
                                           "scripts/fonts_us.bin"};
    EXPECT_EQ(paths, want);
    ASSERT_EQ(files.size(), 3u);
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, files[1].bytes.data(), uint32_t(files[1].bytes.size()));
    ASSERT_TRUE(ar);
    texture_metadata m;
    ASSERT_TRUE(m.read(*ar));
    EXPECT_TRUE(m.streamable());
    EXPECT_EQ(m.width(), 512u);
    EXPECT_EQ(m.height(), 512u);
    EXPECT_EQ(m.format(), uint32_t(texture_metadata::format_bc3));

    test_host host;
    host.put("us", files[2].bytes);
    font_library lib(host);
    ASSERT_TRUE(lib.load());
    EXPECT_STREQ(lib.base(0)->texture_name.c_str(), "fonts\\console");
    EXPECT_FLOAT_EQ(lib.base(0)->inv_scale.x, 1.0f / 512.0f);
}

TEST(font_compiler, refusesListsItCannotBuild) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"font console \"DejaVu Sans\" 14\n", "t:1: no lang"},
        {"lang us\nfont console DejaVu 14\n", "t:2: font needs a quoted family"},
        {"lang us\nfont console \"Deja'; rm x\" 14\n",
         "t:2: family names hold letters, digits, blanks and '-' only"},
        {"lang us\nfont console \"DejaVu Sans\" 2\n", "t:2: font needs a pixel size of 6 to 128"},
        {"lang us\nfont a \"DejaVu Sans\" 9\nfont a \"DejaVu Sans\" 9\n", "t:3: font 'a' given twice"},
        {"lang us\nglyph a\n", "t:2: unknown statement 'glyph'"},
    };
    for (const auto& c : cases) {
        content::font_list list;
        std::string why;
        EXPECT_FALSE(content::parse_font_list(c.text, "t", list, why)) << c.text;
        EXPECT_EQ(why, c.why);
    }
}

} // namespace

namespace {

// With a string table's characters each glyph is the table's character at its index, and the sheet
// is named for the language, since its pictures are that table's.
TEST(font_compiler, drawsAStringTablesCharactersAtTheirIndexes) {
    content::font_list list;
    std::string why;
    ASSERT_TRUE(content::parse_font_list("lang ru\nfont menu \"DejaVu Sans\" 16\n", "t", list, why)) << why;
    for (uint16_t i = 0; i < 128; ++i)
        list.chars.push_back(i);
    list.chars.push_back(0x0416); // index 128
    list.chars.push_back(0x0436); // index 129
    std::vector<content::font_output> files;
    ASSERT_TRUE(content::build_fonts(list, files, why)) << why;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].relative, "textures/fonts/menu_ru.dds");
    test_host host;
    host.lang = "ru";
    host.put("ru", files[1].bytes);
    font_library lib(host);
    ASSERT_TRUE(lib.load());
    const font_desc& f = *lib.base(0);
    EXPECT_STREQ(f.texture_name.c_str(), "fonts\\menu_ru");
    ASSERT_EQ(f.glyphs.size(), 130u);
    EXPECT_GT(f.glyphs[128].width, 0u);
    EXPECT_GT(f.glyphs[129].xadvance, 0);
    EXPECT_GT(f.glyphs[128].height, f.glyphs[129].height) << "a capital stands taller than its small letter";
    EXPECT_GT(f.glyphs['A'].width, 0u);
    EXPECT_EQ(f.glyphs[10].width, 0u);
}

} // namespace
