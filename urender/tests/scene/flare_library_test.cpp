// The lens flare library as the game reads it from a keyed "flares.bin", and the flares made from it.
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "urender/scene/lighting/flare_draw.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/settings/render_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the library asks of the renderer, and answers with a counted object.
class recording_shaders : public render_shader_source {
  public:
    // Joins the three names with bars so that a test can compare a whole request as one string.
    // The returned object is a fresh non-null one, which lets a description's shader handle test
    // as true.
    ref_ptr<ref_counted> make_shader(const char* shader, const char* texture, const char* category) override {
        asks.push_back(std::string(shader) + "|" + texture + "|" + category);
        return ref_ptr<ref_counted>(new ref_object);
    }
    std::vector<std::string> asks;
};

// Builds the source text of one element. Bit 0 of flags0 decides whether the library keeps the
// element; extra is placed before the closing brace, after the last standard field.
std::string element(int flags0, int columns, const std::string& extra = "") {
    return "{\nflags0 : bool8 = " + std::to_string(flags0) +
           "\ncaption : stringz = \"glow\"\ncolor : color, vec4f = 1 0.5 0.25 1\nsize : vec2f = 2 3\n"
           "offset : vec2f = 0 0\nposition : fp32 = 0.5\nrotation : angle, fp32 = 0\nsize_to_src : fp32 = 1\n"
           "fade_to_src : u8 = 6\nfade_to_src_start : fp32 = 0\nfade_to_src_end : fp32 = 1\ncone_fade : u8 = "
           "1\n"
           "cone_fade_start : angle, fp32 = 0\ncone_fade_end : angle, fp32 = 1\ntf_columns : u8 = " +
           std::to_string(columns) + "\ntf_rows : u8 = 2\ntf_num : u8 = 4\n" + extra + "}\n";
}

// Builds the source text of one description around ready-made elements. Backslashes are doubled
// twice, once for C++ and once for the text format, so the loaded texture name holds a single one.
// The default fade_to_camera is 60 degrees in radians, whose cosine is the 0.5 expected in
// camera_fade.
std::string desc(const std::string& name, const std::string& shader, const std::string& elements,
                 const std::string& fade_to_camera = "1.0471975512") {
    return "{\nname : stringz = \"" + name +
           "\"\ndescription : stringz = \"a note\"\n"
           "texture_name : texture, str_shared = \"fx\\\\flare\"\nshader_name : shader, str_shared = \"" +
           shader +
           "\"\nfade_in_time : fp32 = 0.25\nfade_out_time : fp32 = 0.5\nfade_to_camera : angle, fp32 = " +
           fade_to_camera +
           "\ndistance_fade : u8 = 7\ndistance_fade_start : fp32 = 10\n"
           "distance_fade_end : fp32 = 100\nocc_scale : fp32 = 1.5\ncull_distance : fp32 = 500\n"
           "elements : array \"element_%02d\" {\n" +
           elements + "}\n}\n";
}

// Wraps the descriptions in the file's outer block and compiles them to binary. The check is an
// EXPECT because ASSERT macros cannot return from a function with a result; without an output file
// the caller gets an empty vector.
std::vector<uint8_t> compile_flares(const std::string& descs) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(
        "data \"scripts\\\\flares.bin\" {\ndescriptions : array \"rec_%04d\" {\n" + descs + "}\n}\n",
        "fixture", true, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// An empty stream handle counts as a failed load, and the short circuit keeps it from being
// dereferenced. The stream reads from the caller's bytes, which outlive the call.
bool load(flare_library& lib, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return a && lib.load(*a);
}

TEST(flare_library, descriptionsKeepTheirEnabledElementsWithTheirFieldsPacked) {
    recording_shaders shaders;
    flare_library lib(&shaders);
    test_support::log_recorder log;
    // The sun's first element has 0x1E, with bit 0 clear, and is dropped, so elements[0] below is
    // the second one written. The lamp has an empty shader name and a camera angle of 0, whose
    // cosine is 1.
    ASSERT_TRUE(load(lib, compile_flares(desc("sun", "effects\\\\flare",
                                              element(0x1E, 3) + element(0x01, 40) + element(0x1F, 1)) +
                                         desc("lamp", "", element(0x01, 1), "0"))));
    EXPECT_FALSE(log.contains("flares.bin"));
    ASSERT_EQ(lib.desc_count(), 2u);
    const flare_desc* sun = lib.find(str_shared("sun"));
    ASSERT_NE(sun, nullptr);
    EXPECT_STREQ(sun->texture_name.c_str(), "fx\\flare");
    EXPECT_FLOAT_EQ(sun->fade_out_time, 0.5f);
    EXPECT_NEAR(sun->camera_fade, 0.5f, 1e-6f);
    EXPECT_EQ(sun->flags, 3u);
    EXPECT_FLOAT_EQ(sun->cull_distance, 500.0f);
    ASSERT_EQ(sun->elements.size(), 2u);
    // 0x01: only the enabled bit of the flag bits.
    const flare_element& a = sun->elements[0];
    // The mask picks the five flag bits out of a word that also carries other fields. With only
    // the enabled bit given, bit 24 alone may be set.
    EXPECT_EQ(a.packed & (0x7u << 24 | 0x3u << 18), 1u << 24);
    // Values too large for their packed fields come back reduced: 40 columns read as 8 here, and a
    // fade_to_src of 6 reads as 2 below.
    EXPECT_EQ(a.tf_columns(), 8u);
    EXPECT_EQ(a.tf_rows(), 2u);
    EXPECT_EQ(a.tf_num(), 4u);
    EXPECT_EQ(a.fade_to_src(), 2u);
    EXPECT_EQ(a.cone_fade(), 1u);
    EXPECT_FLOAT_EQ(a.color.y, 0.5f);
    EXPECT_FLOAT_EQ(a.size.y, 3.0f);
    // 0x1F: every flag bit in its place.
    EXPECT_EQ(sun->elements[1].packed & (0x7u << 24 | 0x3u << 18), 0x7u << 24 | 0x3u << 18);
    EXPECT_EQ(sun->elements[1].tf_columns(), 1u);
    // A shader only where both names are given.
    ASSERT_EQ(shaders.asks.size(), 1u);
    EXPECT_EQ(shaders.asks[0], "effects\\flare|fx\\flare|flares");
    EXPECT_TRUE(sun->shader);
    const flare_desc* lamp = lib.find(str_shared("lamp"));
    ASSERT_NE(lamp, nullptr);
    EXPECT_FALSE(lamp->shader);
    EXPECT_FLOAT_EQ(lamp->camera_fade, 1.0f);
    EXPECT_EQ(lib.find(str_shared("moon")), nullptr);
}

TEST(flare_library, instancesOfANameAreNewEachTimeAndAllListed) {
    flare_library lib;
    // This library was built without a shader source, yet a description that names a shader still
    // loads and can be instanced.
    ASSERT_TRUE(load(lib, compile_flares(desc("sun", "effects\\\\flare", element(1, 1)))));
    ref_ptr<flare_instance> a = lib.create_instance(str_shared("sun"));
    ref_ptr<flare_instance> b = lib.create_instance(str_shared("sun"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->desc, lib.find(str_shared("sun")));
    EXPECT_TRUE(a->visible);
    EXPECT_FLOAT_EQ(a->direction.z, 1.0f);
    EXPECT_FLOAT_EQ(a->color.w, 1.0f);
    EXPECT_FLOAT_EQ(a->position.x, 0.0f);
    // Instances must lie on a 16-byte boundary, even though they are allocated one at a time on
    // the heap.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % 16, 0u);
    ASSERT_EQ(lib.instance_count(), 2u);
    EXPECT_EQ(lib.instance_at(0).get(), a.get());
    EXPECT_EQ(lib.instance_at(1).get(), b.get());
    // An index equal to the count yields an empty handle rather than an error, and so do the
    // unknown and the empty name below. Those two failed creations must not grow the list, which
    // the last check confirms.
    EXPECT_FALSE(lib.instance_at(2));
    EXPECT_FALSE(lib.create_instance(str_shared("moon")));
    EXPECT_FALSE(lib.create_instance(str_shared()));
    EXPECT_EQ(lib.instance_count(), 2u);
}

TEST(flare_library, aDamagedFileFailsWithOneLineNamingIt) {
    const std::vector<uint8_t> bytes =
        compile_flares(desc("sun", "s", element(1, 1)) + desc("lamp", "s", element(1, 1)));
    // Keeping three quarters of the bytes leaves the first description whole and breaks off later
    // in the data. That is why the load fails and yet "sun" can still be found: what was read
    // before the damage stays until clear().
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() * 3 / 4));
    flare_library lib;
    test_support::log_recorder log;
    EXPECT_FALSE(load(lib, cut));
    uint32_t lines = 0;
    // Counts the matching lines rather than testing for one, so a message repeated for further
    // records of the same file would fail the test.
    for (const std::string& l : log.lines())
        lines += l.find("flares.bin: damaged") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_NE(lib.find(str_shared("sun")), nullptr);
    lib.clear();
    EXPECT_EQ(lib.desc_count(), 0u);
}

} // namespace

namespace {

// Replaces the first occurrence only, and returns the text unchanged when there is none. A changed
// spelling in element() or desc() would therefore pass silently, so the fade test asserts a
// replaced value before relying on it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// "lamp": fades in over 2 s and out over 0.5 s (rates 0.5/s rising, 2/s falling), one element
// drawn at full strength, visible within 60 degrees of the view.
struct flare_frames : ::testing::Test {
    // Declared before lib, which is given its address: members are constructed in this order and
    // destroyed in reverse, so the recorder outlives the library.
    recording_shaders shaders;
    flare_library lib{&shaders};
    flare_view view;
    flare_occlusion all_seen;

    // Both fades of the element are switched off so that only the source's own fade changes its
    // strength. The two time fields act as rates per second: with dt = 0.1, a value of 0.5 raises
    // the fade by 0.05 a frame and a value of 2 lowers it by 0.2.
    void SetUp() override {
        std::string el = replaced(replaced(element(0x01, 1), "fade_to_src : u8 = 6", "fade_to_src : u8 = 0"),
                                  "cone_fade : u8 = 1", "cone_fade : u8 = 0");
        std::string d = replaced(replaced(desc("lamp", "effects\\\\flare", el), "fade_in_time : fp32 = 0.25",
                                          "fade_in_time : fp32 = 0.5"),
                                 "fade_out_time : fp32 = 0.5", "fade_out_time : fp32 = 2");
        ASSERT_TRUE(load(lib, compile_flares(d)));
        view.dt = 0.1f;
    }
    // Places a source that points down -z, back towards the camera when it lies ahead on +z.
    // Position has w = 1 as a point, direction w = 0.
    ref_ptr<flare_instance> source_at(vec3f p) {
        ref_ptr<flare_instance> s = lib.create_instance(str_shared("lamp"));
        s->position = {p.x, p.y, p.z, 1.0f};
        s->direction = {0.0f, 0.0f, -1.0f, 0.0f};
        return s;
    }
};

} // namespace

TEST_F(flare_frames, fadeRisesAndFallsAtTheDescribedRates) {
    ref_ptr<flare_instance> s = source_at({0, 0, 200});
    ASSERT_FLOAT_EQ(s->desc->fade_out_time, 2.0f);
    float reported = 0.0f;
    // Ten frames of 0.1 s at 0.5 per second reach 0.5, and ten more reach 1. Hiding the source
    // then costs 0.1 x 2 in a single frame, which leaves 0.8.
    for (int i = 0; i < 10; ++i)
        reported = flare_update_source(*s, view, all_seen);
    EXPECT_NEAR(reported, 0.5f, 1e-4f);
    EXPECT_NEAR(s->fade[0], 0.5f, 1e-4f);
    for (int i = 0; i < 10; ++i)
        flare_update_source(*s, view, all_seen);
    EXPECT_NEAR(s->fade[0], 1.0f, 1e-6f) << "lands on the target";
    s->visible = false;
    flare_update_source(*s, view, all_seen);
    EXPECT_NEAR(s->fade[0], 0.8f, 1e-4f);
}

TEST_F(flare_frames, aSourceBehindTheCameraStaysDarkAndIsNotDrawn) {
    ref_ptr<flare_instance> s = source_at({0, 0, -200});
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(flare_update_source(*s, view, all_seen), 0.001f);
    // Exact equality is intended: the fade starts at 0 and must not move at all, not merely stay
    // small.
    EXPECT_EQ(s->fade[0], 0.0f);
}

TEST_F(flare_frames, elementsBelowOneStepOfAlphaWriteNoVertices) {
    ref_ptr<flare_instance> s = source_at({30, 10, 200});
    flare_vertex out[8];
    const struct {
        float intensity;
        uint32_t vertices;
    } rows[] = {{1.0f, 4}, {0.5f, 4}, {0.004f, 0}, {0.0f, 0}};
    for (const auto& r : rows) {
        // Sets the fade directly instead of running updates, so each row tests the sprite builder
        // alone. The extent is reported even for rows that write no vertices.
        s->fade[0] = r.intensity;
        float extent = 0.0f;
        EXPECT_EQ(flare_build_sprites(*s, view, out, &extent), r.vertices) << r.intensity;
        EXPECT_GT(extent, 0.0f);
    }
    // The quad lies on the sphere of the element's radius around the camera: 0.5 x distance + 1.
    s->fade[0] = 1.0f;
    ASSERT_EQ(flare_build_sprites(*s, view, out, nullptr), 4u);
    // The distance is sqrt(41000) = 202.48, so the four corners are expected about 102.24 from the
    // camera.
    const float r = 0.5f * std::sqrt(30.0f * 30.0f + 10.0f * 10.0f + 200.0f * 200.0f) + 1.0f;
    for (const flare_vertex& v : {out[0], out[1], out[2], out[3]})
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), r, 1e-3f);
    EXPECT_EQ(out[0].colour >> 24, uint32_t(std::round(r_flares * 255.0f)));
}

TEST_F(flare_frames, releasedSourcesGoWithinOneFramePerEight) {
    std::vector<ref_ptr<flare_instance>> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(source_at({0, 0, 50}));
    // This copy must be taken before held is cleared. It is the one reference the test keeps, so
    // pruning has to remove the other 19 instances and leave this one.
    ref_ptr<flare_instance> kept = held[7];
    held.clear();
    flare_set_frame frame(&lib);
    for (int i = 0; i < 3; ++i) // ceil(20 / 8)
        frame.prune();
    ASSERT_EQ(lib.instance_count(), 1u);
    EXPECT_EQ(lib.instance_at(0).get(), kept.get());
}
