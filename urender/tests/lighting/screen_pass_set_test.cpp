// The screen targets and their stages: the targets made in their order and formats, the command
// words each stage records (by target name), the accumulation's one clear a frame, the normal
// target alone re-made around a quality change, the CPU depth copy's size, the occlusion kernel and
// the occlusion pass's screen matrix, and the resolve's passes by supersampling scale.
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/front/level_picture.h"
#include "urender/lighting/screen_pass_set.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "urender/textures/texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace render_fake;

namespace {

// One request to the host. Textures made with explicit dimensions are stored with a size code of
// 0.
struct made_target {
    std::string name;
    uint32_t format, size_code;
};

// A host that keeps a texture object per name and remembers what it was asked for.
struct recording_host final : screen_pass_host {
    // Only a reference, so the command list has to outlive the host.
    render_cmd_list& list;
    screen_pass_inputs in;
    std::map<std::string, ref_ptr<texture>> named;
    std::vector<made_target> made;
    std::vector<std::string> calls;
    // Render and output sizes start equal, and both divide evenly by the 2, 4, 16 and 64 used in
    // the tests. Quality 2 is high enough for the occlusion stage to record its pass.
    explicit recording_host(render_cmd_list& l) : list(l) {
        in.output_width = in.render_width = 1280;
        in.output_height = in.render_height = 1024;
        in.quality = 2;
        in.api = 2;
        in.frame = 1;
        level_picture::clear_colour(in.background);
    }
    // Creates the texture on first use and returns the same object for that name ever after. A
    // handle recorded before a target is re-made can therefore still be turned back into its name.
    texture* object(const std::string& name) {
        // Taken by reference so that the assignment below fills the map's own slot.
        ref_ptr<texture>& t = named[name];
        if (!t) t = ref_ptr<texture>(new texture);
        return t.get();
    }
    ref_ptr<texture> screen_target(const char* name, uint32_t format, uint32_t size_code) override {
        made.push_back({name, format, size_code});
        return ref_ptr<texture>(object(name));
    }
    ref_ptr<texture> screen_texture(const char* name, uint32_t format, uint32_t, uint32_t, int32_t,
                                    const void*) override {
        made.push_back({name, format, 0});
        return ref_ptr<texture>(object(name));
    }
    // Not logged as made, which keeps names that are merely looked up out of the creation lists.
    texture* screen_named(const char* name) override { return object(name); }
    // Only the bloom effect exists, with the techniques its chain draws, when `bloom` is set.
    ref_ptr<shader_instance> bloom;
    shader_instance* screen_effect(const char* name, const char*) override {
        if (!bloom || std::strcmp(name, "bloom") != 0) return nullptr;
        // The caller gets a reference of its own, so its release leaves the host's copy alive.
        bloom->add_ref();
        return bloom.get();
    }
    // With no combine or occlusion effect the stages still have to record their binds and
    // constants, and that is all the stage table below expects of them.
    const shader_instance* screen_combine() override { return nullptr; }
    const shader_instance* screen_ssao() override { return nullptr; }
    render_cmd_list& screen_commands() override { return list; }
    screen_pass_inputs screen_inputs() override { return in; }
    // Viewports go to this log and not to the command list, so their order relative to the
    // recorded words is not checked.
    void screen_viewport(uint32_t w, uint32_t h) override {
        calls.push_back("viewport " + std::to_string(w) + "x" + std::to_string(h));
    }
    // The aspect of 1.25 is that of the default size, 1280 / 1024.
    matrix screen_projection() override {
        matrix v, p;
        level_picture::camera(level_view{}, 1.25f, v, p);
        return p;
    }
    void screen_hud() override { calls.push_back("hud"); }
    // The name of the texture a handle holds, "-" for none.
    std::string name_of(uint64_t handle) const {
        if (!handle) return "-";
        // A handle is the texture's address, so a plain search through the named textures finds
        // it. A question mark in a failure means a texture this host never gave out.
        for (const auto& [n, t] : named)
            if (uint64_t(uintptr_t(t.get())) == handle) return n;
        return "?";
    }
};

// The order of the members matters: the scope takes the device, the list takes the backend and the
// host takes the list, and destruction runs the other way round.
struct screen_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    recording_host host{list};

    // The words recorded since `from`, one line a command: binds by target name, clears, copies
    // and constant matrices.
    std::vector<std::string> words(uint32_t from) const {
        std::vector<std::string> out;
        const uint32_t* b = list.buffer();
        // The loop has no step of its own; each path through the body moves past exactly what it
        // has read.
        for (uint32_t i = from; i < list.position();) {
            // Padding is a single word with no payload, so it is skipped before an opcode is
            // worked out from it.
            if (b[i] == rcmd_pad_word) {
                ++i;
                continue;
            }
            // The subtraction is unsigned, so a word below the base wraps to a huge opcode and
            // ends up in the plain "op" line.
            const uint32_t op = b[i] - rcmd_base;
            if (op == rcmd_set_targets) {
                // Each handle takes two words, which puts the three colour targets at offsets 1, 3
                // and 5 and the depth target at 7.
                out.push_back("targets " + host.name_of(rcmd_handle(b + i + 1)) + " " +
                              host.name_of(rcmd_handle(b + i + 3)) + " " +
                              host.name_of(rcmd_handle(b + i + 5)) + " / " +
                              host.name_of(rcmd_handle(b + i + 7)));
            } else if (op == rcmd_clear_color) {
                // Shows just the first channel, in hundredths and cut to a whole number, so that a
                // float can be compared as text.
                out.push_back("clear " + std::to_string(int(rcmd_bits_float(b[i + 1]) * 100)));
            } else if (op == rcmd_clear_depth) {
                out.push_back("clear depth " + std::to_string(int(rcmd_bits_float(b[i + 1]))) + " " +
                              std::to_string(b[i + 2]));
            } else if (op == rcmd_copy_to_readback) {
                out.push_back("copy");
            } else if (op == rcmd_set_constant_matrix) {
                // Names the constant by its first payload word; the matrix values themselves are
                // not compared.
                out.push_back("matrix " + std::to_string(b[i + 1]));
            } else if (op == rcmd_set_effect) {
                // The handle is the effect's address, so the effect must still be alive when the
                // words are decoded. The technique index follows the two words of the handle.
                const auto* fx = reinterpret_cast<const shader_instance*>(uintptr_t(rcmd_handle(b + i + 1)));
                const uint32_t t = b[i + 3];
                out.push_back(fx && t < fx->techniques.size() ? fx->techniques[t].name.c_str()
                                                              : "no technique");
            } else {
                out.push_back("op " + std::to_string(op));
            }
            // Steps over the command word and its payload. An opcode outside the table borrows
            // entry 0, which keeps the index in range.
            i += 1 + uint32_t(rcmd_payload_words[op < rcmd_opcode_count ? op : 0]);
        }
        return out;
    }
};

TEST_F(screen_fixture, targetsAreMadeInTheirOrderWithTheFormatsTheLevelsCallFor) {
    const struct {
        int32_t api, quality;
        uint32_t normal, colour;
    } cases[] = {{2, 2, 3, 13}, {2, 3, 9, 13}, {0, 1, 9, 9}, {1, 0, 3, 13}};
    // The normals take format 9 at quality 3 or api level 0 and format 3 otherwise. The colour
    // target takes 9 only at api level 0, so quality 3 alone leaves it at 13.
    for (const auto& c : cases) {
        // The host is shared by the cases, so the log is emptied before the next set makes its
        // targets.
        host.made.clear();
        host.in.api = c.api;
        host.in.quality = c.quality;
        screen_pass_set set(host);
        std::vector<std::string> order;
        std::map<std::string, made_target> by_name;
        for (const made_target& m : host.made) {
            order.push_back(m.name);
            by_name[m.name] = m;
        }
        // Targets and plain textures share this one list, so their order relative to each other is
        // checked too.
        const std::vector<std::string> expected = {
            "$smd",  "$rsmf", "$rsmn",      "$rnd3",      "$aovec",    "$pos",       "$nrm",
            "$clr",  "$tmp0", "$hq_frame0", "$hq_frame1", "$hq_proxy", "$acc",       "$ssao",
            "$blm1", "$blm2", "$blm3",      "$blmt",      "$bx2",      "$bx2t",      "$bx4",
            "$bx4t", "$bx8",  "$bx8t",      "$bx16",      "$bx16t",    "$zbuffer4x", "$zbuffer16x"};
        EXPECT_EQ(order, expected) << c.api << "/" << c.quality;
        EXPECT_EQ(by_name["$nrm"].format, c.normal) << c.api << "/" << c.quality;
        EXPECT_EQ(by_name["$clr"].format, c.colour) << c.api << "/" << c.quality;
        EXPECT_EQ(by_name["$pos"].format, 9u);
        EXPECT_EQ(by_name["$smd"].format, 6u);
        EXPECT_EQ(by_name["$smd"].size_code, 64u);
        EXPECT_EQ(by_name["$zbuffer4x"].format, 7u);
        EXPECT_EQ(by_name["$zbuffer4x"].size_code, 2u);
        EXPECT_EQ(by_name["$zbuffer16x"].format, 16u);
        EXPECT_EQ(by_name["$zbuffer16x"].size_code, 8u);
        EXPECT_EQ(by_name["$bx16t"].size_code, 32u);
    }
}

TEST_F(screen_fixture, eachStageRecordsItsBindsAndClears) {
    screen_pass_set set(host);
    using stage = void (screen_pass_set::*)();
    // All the stages run on the same set, one after another, and each is compared only with the
    // words it added itself.
    const struct {
        const char* what;
        stage op;
        std::vector<std::string> expected;
    } cases[] = {
        {"frame",
         &screen_pass_set::begin_frame,
         {"targets $pos $nrm - / -", "clear 0", "targets $clr - - / $base_dsv", "clear 55",
          "clear depth 1 0"}},
        {"gbuffer", &screen_pass_set::begin_gbuffer, {"targets $pos $nrm $clr / $base_dsv"}},
        {"end gbuffer",
         &screen_pass_set::end_gbuffer,
         {"targets - - - / $zbuffer4x", "targets $zbuffer16x - - / -", "targets $clr - - / $base_dsv"}},
        {"decals", &screen_pass_set::begin_decals, {"targets $clr - - / $base_dsv"}},
        {"shadow page", &screen_pass_set::begin_shadow_page, {"targets - - - / $smd", "clear depth 1 0"}},
        {"combine", &screen_pass_set::begin_combine, {"targets $tmp0 - - / -"}},
        {"end combine", &screen_pass_set::end_combine, {"targets $tmp0 - - / $base_dsv"}},
        {"bloom", &screen_pass_set::begin_bloom, {"targets $blm1 $blm2 $blm3 / -"}},
        {"distortion", &screen_pass_set::begin_distortion, {"targets $nrm - - / $base_dsv", "clear 0"}},
        {"final", &screen_pass_set::begin_final, {"targets $ssao - - / -"}},
        {"velocity", &screen_pass_set::begin_velocity, {"targets $acc - - / $base_dsv"}},
        {"quarter bloom", &screen_pass_set::bind_quarter_bloom, {"targets $blm3 - - / $zbuffer4x"}},
        {"occlusion", &screen_pass_set::render_ssao, {"targets $ssao - - / -", "matrix 13"}},
        {"no occlusion", &screen_pass_set::clear_occlusion, {"targets $ssao - - / -", "clear 0"}},
    };
    for (const auto& c : cases) {
        // The position is taken before the call so that decoding starts on a command boundary.
        const uint32_t from = list.position();
        (set.*c.op)();
        EXPECT_EQ(words(from), c.expected) << c.what;
    }
    // (The small depth's read-back copy is recorded only for a target with a device view: none
    // here.) The frame and final stages set the output then the render size; the quarter bloom a
    // quarter of it; the occlusion draws at half the width and height, then the render size.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"viewport 1280x1024", "viewport 1280x1024", "viewport 1280x1024",
                                        "viewport 1280x1024", "viewport 320x256", "viewport 640x512",
                                        "viewport 1280x1024"}));
}

TEST_F(screen_fixture, lowQualityRecordsNoOcclusionPass) {
    screen_pass_set set(host);
    // Quality 2, the host's default, does record the pass in the stage table above, so these two
    // values are the ones just under the limit.
    for (const int32_t q : {0, 1}) {
        host.in.quality = q;
        const uint32_t from = list.position();
        set.render_ssao();
        EXPECT_TRUE(words(from).empty()) << q;
    }
}

TEST_F(screen_fixture, theAccumulationClearsOnceAFrame) {
    screen_pass_set set(host);
    const struct {
        uint32_t frame;
        bool clears;
    } steps[] = {{5, true}, {5, false}, {6, true}, {6, false}, {6, false}, {7, true}};
    // The clear depends on the stored stamp differing from the current frame, not on a count of
    // calls: frame 6 clears on its first entry and not on the next two.
    for (const auto& s : steps) {
        host.in.frame = s.frame;
        const uint32_t from = list.position();
        set.begin_accumulation();
        std::vector<std::string> expected = {"targets $acc - - / $base_dsv"};
        if (s.clears) expected.push_back("clear 0");
        EXPECT_EQ(words(from), expected) << s.frame;
        EXPECT_EQ(set.accumulation_stamp(), s.frame);
    }
    // A stage entered with this frame's mark (the sun's pass) keeps what is there.
    host.in.frame = 8;
    // Setting the stamp to the current frame by hand makes the first entry of frame 8 look like a
    // later one, so only the bind is recorded.
    set.set_accumulation_stamp(8);
    const uint32_t from = list.position();
    set.begin_accumulation();
    EXPECT_EQ(words(from), (std::vector<std::string>{"targets $acc - - / $base_dsv"}));
}

TEST_F(screen_fixture, aQualityChangeToOrFromThreeRemakesTheNormalsAlone) {
    const struct {
        int32_t from, to;
        bool remade;
    } cases[] = {{2, 3, true}, {3, 2, true}, {1, 2, false}, {3, 3, false}};
    // What counts is crossing into or out of quality 3. Going from 1 to 2 keeps the same normal
    // format, and 3 to 3 is a reset without a change.
    for (const auto& c : cases) {
        host.in.quality = c.from;
        screen_pass_set set(host);
        // Drops the targets logged by the constructor, so what is left afterwards was made by the
        // reset alone.
        host.made.clear();
        // The new quality is in place before the reset begins, while the set still holds targets
        // made for the old one.
        host.in.quality = c.to;
        set.before_reset();
        EXPECT_EQ(set.cpu_depth(), nullptr) << "the CPU copy goes around a reset";
        set.after_reset();
        std::vector<std::string> remade;
        for (const made_target& m : host.made)
            remade.push_back(m.name + " " + std::to_string(m.format));
        EXPECT_EQ(remade, c.remade ? std::vector<std::string>{"$nrm " + std::to_string(c.to == 3 ? 9 : 3)}
                                   : std::vector<std::string>{})
            << c.from << " to " << c.to;
        // The CPU copy has to come back after every reset, including those that re-make no target.
        EXPECT_NE(set.cpu_depth(), nullptr);
    }
}

TEST_F(screen_fixture, theCpuDepthCopyIsASixteenthOfTheRenderSize) {
    const struct {
        uint32_t w, h, cw, ch;
        bool block;
    } cases[] = {
        {1280, 1024, 80, 64, true}, {15, 600, 0, 37, false}, {640, 8, 40, 0, false}, {16, 16, 1, 1, true}};
    // The division drops the remainder: 600 / 16 is 37, and 15 / 16 is 0. If either side comes to
    // 0 there is no block at all, even though the other side keeps its own value.
    for (const auto& c : cases) {
        // Only the render size changes and the output stays at 1280x1024, so the copy must follow
        // the former.
        host.in.render_width = c.w;
        host.in.render_height = c.h;
        screen_pass_set set(host);
        EXPECT_EQ(set.cpu_depth_width(), c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(set.cpu_depth_height(), c.ch) << c.w << "x" << c.h;
        EXPECT_EQ(set.cpu_depth() != nullptr, c.block) << c.w << "x" << c.h;
    }
}

TEST(screen_kernel, theOcclusionKernelIsTheSameEveryRunAndPointsIntoTheUpperHemisphere) {
    uint32_t a[256], b[256];
    screen_occlusion_kernel(a);
    screen_occlusion_kernel(b);
    // Two calls in a row have to match bit for bit, so the kernel cannot depend on random state
    // carried from one call to the next.
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        // Each entry packs signed bytes, x in bits 16 to 23, y in 8 to 15 and z in the lowest. The
        // cast to int8_t keeps the low byte and brings its sign back, so 0xFF reads as -1.
        const float x = float(int8_t(a[i] >> 16)), y = float(int8_t(a[i] >> 8)), z = float(int8_t(a[i]));
        EXPECT_EQ(a[i] >> 24, 0u) << i;
        EXPECT_GE(z, 0.0f) << i;
        // The directions are unit vectors scaled to 127. Storing each component as a whole number
        // shifts the length a little, hence the slack of 2.5.
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 127.0f, 2.5f) << i;
        // Counts entries that differ from the one just before, so repeats further apart are not
        // noticed. The test on i keeps the first entry from reading before the array, and 255 is
        // the most it can reach.
        distinct += i > 0 && a[i] != a[i - 1];
    }
    EXPECT_GT(distinct, 200u);
}

TEST(screen_kernel, theOcclusionMatrixTakesScreenCoordinatesAndDepthToViewSpace) {
    matrix view, projection;
    level_picture::camera(level_view{}, 1.25f, view, projection);
    matrix m;
    ASSERT_TRUE(screen_occlusion_matrix(projection, m));
    // One point on the axis and two off it to opposite sides, at growing depth, so a wrong sign or
    // a swapped axis cannot cancel out.
    for (const vec3f& p : {vec3f{0.0f, 0.0f, 5.0f}, vec3f{1.0f, -2.0f, 10.0f}, vec3f{-3.0f, 1.5f, 40.0f}}) {
        float c[4];
        for (int j = 0; j < 4; ++j)
            c[j] = p.x * projection.m[0][j] + p.y * projection.m[1][j] + p.z * projection.m[2][j] +
                   projection.m[3][j];
        // Goes from clip space to what a screen pass has at hand: x and y from 0 to 1 with y
        // pointing down, and the divided depth. The point on the axis gives (0.5, 0.5).
        const float in[4] = {(c[0] / c[3] + 1.0f) * 0.5f, (1.0f - c[1] / c[3]) * 0.5f, c[2] / c[3], 1.0f};
        float out[4];
        for (int j = 0; j < 4; ++j)
            out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
        // The tolerance grows with distance because depth values crowd together far from the
        // camera, so the same rounding error there means a larger error in position.
        EXPECT_NEAR(out[0] / out[3], p.x, 1e-3f * p.z);
        EXPECT_NEAR(out[1] / out[3], p.y, 1e-3f * p.z);
        EXPECT_NEAR(out[2] / out[3], -p.z, 1e-2f * p.z) << "the depth axis negated";
    }
}

TEST_F(screen_fixture, theResolveDrawsOnceOrTwiceByTheSupersamplingScale) {
    screen_pass_set set(host);
    // At a scale of 1 a single pass goes straight to the output. Any other scale here passes
    // through $clr first. The HUD is drawn in between only when the scale is above 1 and it is
    // allowed, so 0.7 skips it even with permission.
    const struct {
        float scale;
        bool hud_allowed;
        std::vector<std::string> words, calls;
    } cases[] = {
        {1.0f, true, {"targets $base_rtv - - / -"}, {}},
        {1.41421f,
         true,
         {"targets $clr - - / -", "targets $base_rtv - - / -"},
         {"hud", "viewport 1280x1024"}},
        {1.41421f, false, {"targets $clr - - / -", "targets $base_rtv - - / -"}, {"viewport 1280x1024"}},
        {0.7f, true, {"targets $clr - - / -", "targets $base_rtv - - / -"}, {"viewport 1280x1024"}},
    };
    for (const auto& c : cases) {
        host.in.supersample_scale = c.scale;
        host.in.draw_hud = c.hud_allowed;
        // Unlike in the stage table, the log is emptied each time, because the cases differ in
        // which calls they make.
        host.calls.clear();
        const uint32_t from = list.position();
        set.end_final();
        EXPECT_EQ(words(from), c.words) << c.scale;
        EXPECT_EQ(host.calls, c.calls) << c.scale;
    }
}

// The chain's steps as "target: technique" lines, the build's three targets at once.
std::vector<std::string> bloom_steps(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::string target;
    for (const std::string& w : words) {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        if (w.rfind("targets ", 0) == 0) {
            // Takes the colour targets between the leading word and the slash, then strips the
            // empty slots: "targets $blmt - - / -" becomes "$blmt".
            target = w.substr(8, w.find(" / ") - 8);
            while (!target.empty() && (target.back() == '-' || target.back() == ' '))
                target.pop_back();
        } else if (w.rfind("op ", 0) != 0) {
            // The target carries over from the last bind, so several draws to one target would
            // each get a line of their own.
            out.push_back(target + ": " + w);
        }
    }
    return out;
}

TEST_F(screen_fixture, theBloomChainRunsItsStepsByTheFilterVariables) {
    // The effect gets its techniques before the set is made, so it is complete whenever the set
    // asks for it.
    host.bloom = ref_ptr<shader_instance>(new shader_instance);
    for (const char* n : {"build", "filter_x", "filter_y", "filter_t", "filter_b", "scale2", "filter2",
                          "scale4", "filter4", "scale8", "filter8", "scale16", "filter16", "upscale"}) {
        shader_technique t;
        t.name = str_shared(n);
        host.bloom->techniques.push_back(t);
    }
    screen_pass_set set(host);
    const std::vector<std::string> build = {"$blm1 $blm2 $blm3: build"};
    // Each depth of field round goes through $blmt twice, once for x into $blm1 and once for y
    // into $blm2, so the scratch target is always consumed before it is written again.
    const std::vector<std::string> dof = {"$blmt: filter_x", "$blm1: filter_t", "$blmt: filter_y",
                                          "$blm2: filter_t"};
    const std::vector<std::string> blur = {"$blmt: filter_b", "$blm3: filter_t"};
    // Each pyramid level is scaled into its "t" target and then filtered into the final one, and
    // the last step brings the result back up into $blm3.
    const std::vector<std::string> wide = {"$bx2t: scale2",   "$bx2: filter2",   "$bx4t: scale4",
                                           "$bx4: filter4",   "$bx8t: scale8",   "$bx8: filter8",
                                           "$bx16t: scale16", "$bx16: filter16", "$blm3: upscale"};
    // Takes pointers so that the same list can be named several times without copying it into the
    // initializer.
    auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
        std::vector<std::string> v;
        for (const auto* p : parts)
            v.insert(v.end(), p->begin(), p->end());
        return v;
    };
    // The first two numbers are repeat counts and the third is just on or off: 3 gives three depth
    // of field rounds, while 100 still draws the pyramid once.
    const struct {
        int32_t dof, bloom, wide;
        std::vector<std::string> steps;
    } cases[] = {
        {1, 1, 1, join({&build, &dof, &blur, &wide})},
        {0, 0, 0, build},
        {3, 1, 0, join({&build, &dof, &dof, &dof, &blur})},
        {0, 2, 100, join({&build, &blur, &blur, &wide})},
    };
    for (const auto& c : cases) {
        const uint32_t from = list.position();
        // The returned count covers each draw, the build included: 3, 1, 0 gives 1 + 12 + 2 = 15.
        const uint32_t n = set.record_bloom_chain(c.dof, c.bloom, c.wide);
        const std::string what =
            std::to_string(c.dof) + " " + std::to_string(c.bloom) + " " + std::to_string(c.wide);
        EXPECT_EQ(bloom_steps(words(from)), c.steps) << what;
        EXPECT_EQ(n, c.steps.size()) << what;
    }
    EXPECT_EQ(join({&build, &dof, &blur, &wide}).size(), 16u) << "the defaults draw sixteen triangles";
    // The pyramid's levels are drawn at their own sizes, and the viewport ends at the render size.
    host.calls.clear();
    set.record_bloom_chain(0, 0, 1);
    // 20x16 is the default size divided by 64, the smallest level. Its place in the log is left
    // open, while the last entry is fixed so that later stages find the full render size.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "viewport 20x16"), host.calls.end());
    EXPECT_EQ(host.calls.back(), "viewport 1280x1024");
}

// The host's bloom effect is left null here. Comparing the raw position is stricter than comparing
// decoded words, as it would also catch stray padding.
TEST_F(screen_fixture, withoutItsEffectTheBloomChainRecordsNothing) {
    screen_pass_set set(host);
    const uint32_t from = list.position();
    EXPECT_EQ(set.record_bloom_chain(1, 1, 1), 0u);
    EXPECT_EQ(list.position(), from);
}

} // namespace
