// The GPU layer on EGL surfaceless (no display): start, orientation, state filtering, resources.
#include <gtest/gtest.h>

#include "platform/gpu/gpu.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace gpu = plat::gpu;

namespace {

// Drives the GPU layer with a few tiny GLSL shaders and checks it in two ways: by reading pixels
// back and by counting the calls that a draw costs. The fixture makes a factory, a device and a
// current context for each test, and its target() and read() helpers make a picture and copy it
// back through a staging texture. State set on the context is held and reaches GL at the draw, so
// the counter tests draw once to settle it, reset the counters and then look at what the next draw
// adds. The start test makes its own factory, because it changes global settings that must be in
// place before a device is created.
const char* const vs_src = R"(#version 450
layout(location = 0) in vec2 pos;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(pos, 0.5, 1.0); }
)";
// The text names the block but gives no register; that comes from the binding table passed beside
// it. One source can therefore serve register 3 in one shader and register 5 in another.
const char* const ps_src = R"(#version 450
layout(location = 0) out vec4 colour;
layout(std140) uniform cb_colour { vec4 tint; };
void main() { colour = tint; }
)";
// Fetches by whole pixel position from level 0, so no filtering comes into it.
const char* const ps_tex_src = R"(#version 450
layout(location = 0) out vec4 colour;
uniform sampler2D t_base;
void main() { colour = texelFetch(t_base, ivec2(gl_FragCoord.xy), 0); }
)";
const gpu::shader_binding vs_bindings[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0}};
// The number after the name is the register the tests later pass to set_constant_buffers; the two
// must agree. In the texture table below, 2 plays the same part for set_shader_views.
const gpu::shader_binding ps_bindings[] = {{gpu::binding_kind::block, "cb_colour", 3, 0, 0}};
const gpu::shader_binding ps_tex_bindings[] = {{gpu::binding_kind::texture_sampler, "t_base", 2, 1, 0}};

struct gpu_fixture : ::testing::Test {
    gpu::factory* f = nullptr;
    gpu::device* dev = nullptr;
    gpu::context* ctx = nullptr;
    gpu::feature_level level{};

    void SetUp() override {
        f = gpu::create_factory(nullptr);
        // Listed from the highest wish down; the device takes the first that it can provide, so
        // the second is used only when 11_0 is refused.
        const gpu::feature_level levels[] = {gpu::feature_level::level_11_0, gpu::feature_level::level_10_1};
        ASSERT_TRUE(f->create_device(levels, 2, &dev, &ctx, &level)) << gpu::last_error();
        ASSERT_TRUE(ctx->make_current());
    }
    // The context goes before its device and the device before its factory. After a failed SetUp
    // some of these may still be null, and deleting null does nothing.
    void TearDown() override {
        delete ctx;
        delete dev;
        delete f;
    }

    // Makes a one-picture RGBA texture that can be both drawn to and sampled. It has no initial
    // contents, so a test must clear it or draw over it before its pixels mean anything.
    gpu::texture* target(uint32_t w, uint32_t h, uint32_t extra_bind = 0) {
        gpu::texture_desc d;
        d.width = w;
        d.height = h;
        d.fmt = gpu::format::r8g8b8a8_unorm;
        d.bind = gpu::bind_render_target | gpu::bind_shader_resource | extra_bind;
        return dev->create_texture(d, nullptr);
    }
    // The texture's level 0 as RGBA bytes.
    std::vector<uint8_t> read(gpu::texture* t) {
        // Starts from the texture's own description so that size and format match for the copy,
        // then turns it into a CPU-readable one without bindings. The caller's texture must have 4
        // bytes per pixel, as the row sizes below assume.
        gpu::texture_desc d = t->desc;
        d.use = gpu::usage::staging;
        d.bind = 0;
        d.cpu = gpu::cpu_read;
        d.levels = 1;
        gpu::texture* s = dev->create_texture(d, nullptr);
        ctx->copy_resource(s, t);
        gpu::mapped m;
        EXPECT_TRUE(ctx->map(s, 0, gpu::map_type::read, &m));
        std::vector<uint8_t> out(size_t(d.width) * d.height * 4);
        // The mapped rows may be padded, so each is copied by itself into the packed result.
        for (uint32_t y = 0; y < d.height; ++y)
            std::memcpy(out.data() + size_t(y) * d.width * 4, m.data + size_t(y) * m.row_pitch, d.width * 4);
        ctx->unmap(s, 0);
        s->release();
        return out;
    }
};

TEST_F(gpu_fixture, startsAtLevel11OnMesaAndDescribesTheRenderer) {
    EXPECT_EQ(level, gpu::feature_level::level_11_0);
    gpu::adapter_info a;
    ASSERT_TRUE(f->adapter(0, &a));
    EXPECT_EQ(a.vendor_id, 0u);
    EXPECT_EQ(a.device_id, 0u);
    EXPECT_NE(std::strstr(a.description, "OpenGL"), nullptr) << a.description;
    // There is one adapter, number 0; asking for the next one fails instead of repeating it.
    EXPECT_FALSE(f->adapter(1, &a));
    EXPECT_EQ(f->enum_output(0), nullptr); // no display: no outputs
}

// Checks the direction of y. The corners (-1, 1), (0, 1) and (-1, 0) fall on (0, 0), (8, 0) and
// (0, 8) in a 16x16 picture whose row 0 is the top, so a flipped picture would be red at the
// bottom left instead.
TEST_F(gpu_fixture, triangleInTheUpperLeftOfClipSpaceLandsInTheTopRows) {
    gpu::texture* t = target(16, 16);
    gpu::view* rtv = dev->create_view(gpu::view_kind::target, t, nullptr);
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_src, ps_bindings, 1});
    ASSERT_TRUE(vs && ps) << gpu::last_error();
    const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
    // The layout is made against the vertex shader because its elements are matched to the
    // shader's inputs by name.
    gpu::input_layout* il = dev->create_input_layout(e, 1, vs);
    ASSERT_TRUE(il) << gpu::last_error();
    // Upper-left corner triangle, wound clockwise on screen.
    const float verts[] = {-1, 1, 0, 1, -1, 0};
    gpu::buffer_desc bd;
    bd.bytes = sizeof verts;
    bd.use = gpu::usage::immutable;
    bd.bind = gpu::bind_vertex;
    gpu::buffer* vb = dev->create_buffer(bd, verts);
    const float tint[4] = {1, 0, 0, 1};
    // The description is reused for the constant buffer, so size, usage and binding all have to be
    // set anew.
    bd.bytes = 16;
    bd.use = gpu::usage::default_;
    bd.bind = gpu::bind_constant;
    gpu::buffer* cb = dev->create_buffer(bd, tint);
    // With back faces culled, the test also fixes which winding counts as front: were it reversed,
    // nothing would be drawn.
    gpu::rasterizer_state* rs =
        dev->create_rasterizer_state(gpu::rasterizer_desc{}); // cull back, front clockwise

    const float black[4] = {0, 0, 0, 1};
    ctx->clear_target(rtv, black);
    ctx->set_targets(1, &rtv, nullptr);
    ctx->set_viewport({0, 0, 16, 16, 0, 1});
    ctx->set_shader(gpu::stage::vertex, vs);
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_constant_buffers(gpu::stage::pixel, 3, 1, &cb);
    ctx->set_input_layout(il);
    // One vertex is two floats, 8 bytes.
    const uint32_t stride = 8, offset = 0;
    ctx->set_vertex_buffers(0, 1, &vb, &stride, &offset);
    ctx->set_topology(gpu::topology_triangles);
    ctx->set_rasterizer_state(rs);
    ctx->draw(3, 0);
    const std::vector<uint8_t> px = read(t);
    // Reads the red byte only, which is enough to tell the tint from the black clear colour.
    auto at = [&](int x, int y) { return px[(size_t(y) * 16 + x) * 4]; };
    EXPECT_EQ(at(1, 1), 255); // top-left: red
    EXPECT_EQ(at(14, 14), 0); // bottom-right: clear colour
    EXPECT_EQ(at(14, 1), 0);  // top-right
    EXPECT_EQ(at(1, 14), 0);  // bottom-left
    for (gpu::object* o : std::initializer_list<gpu::object*>{rs, cb, vb, il, ps, vs, rtv, t})
        o->release();
}

// Looks at counters and not at pixels, so the draws need neither vertices nor a layout. The same
// bindings set twice must cost nothing, and changed ones must cost just the change.
TEST_F(gpu_fixture, repeatedBindingsIssueNoCallsAndChangedOnesDo) {
    gpu::texture* t = target(8, 8);
    gpu::view* rtv = dev->create_view(gpu::view_kind::target, t, nullptr);
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_tex_src, ps_tex_bindings, 1});
    ASSERT_TRUE(vs && ps) << gpu::last_error();
    gpu::texture* tex = target(8, 8);
    gpu::view* srv = dev->create_view(gpu::view_kind::shader, tex, nullptr);
    ctx->set_targets(1, &rtv, nullptr);
    ctx->set_viewport({0, 0, 8, 8, 0, 1});
    ctx->set_shader(gpu::stage::vertex, vs);
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_shader_views(gpu::stage::pixel, 2, 1, &srv);
    ctx->set_topology(gpu::topology_triangles);
    // This draw brings the state to GL; without it the counts below would include the first-time
    // setup.
    ctx->draw(3, 0);
    ctx->reset_counters();
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_shader_views(gpu::stage::pixel, 2, 1, &srv);
    ctx->draw(3, 0);
    EXPECT_EQ(ctx->counters().calls, 1u); // the draw alone
    EXPECT_EQ(ctx->counters().draws, 1u);
    ctx->reset_counters();
    // Two changes to one register before a single draw: the second replaces the first, and the
    // expected count of 1 holds because views are bound at the draw and not when they are set.
    ctx->set_shader_views(gpu::stage::pixel, 2, 1, &rtv); // the register the pair reads
    gpu::view* none = nullptr;
    ctx->set_shader_views(gpu::stage::pixel, 2, 1, &none);
    ctx->draw(3, 0);
    EXPECT_EQ(ctx->counters().textures, 1u);
    // A changed view must not cause other state to be sent again.
    EXPECT_EQ(ctx->counters().state, 0u);
    for (gpu::object* o : std::initializer_list<gpu::object*>{srv, tex, ps, vs, rtv, t})
        o->release();
}

// The engine sets each object's constants on every stage; only the registers a program reads are
// bound at a draw. A buffer set where the pixel program reads nothing costs no bind and changes
// nothing; the register it reads is bound, and a later program reading that register finds it.
TEST_F(gpu_fixture, constantBuffersOnlyTheProgramReadsAreBound) {
    gpu::texture* t = target(4, 4);
    gpu::view* rtv = dev->create_view(gpu::view_kind::target, t, nullptr);
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {ps_src, ps_bindings, 1});
    // Same source as ps with the block moved to register 5; only the table differs.
    const gpu::shader_binding ps_at5[] = {{gpu::binding_kind::block, "cb_colour", 5, 0, 0}};
    gpu::shader* ps5 = dev->create_shader(gpu::stage::pixel, {ps_src, ps_at5, 1});
    ASSERT_TRUE(vs && ps && ps5) << gpu::last_error();
    const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
    gpu::input_layout* il = dev->create_input_layout(e, 1, vs);
    // The corners reach to 3, beyond the clip range of -1 to 1, so one triangle fills the target
    // without an inner edge. Culling is turned off below, so its winding does not matter.
    const float verts[] = {-1, -1, -1, 3, 3, -1}; // the whole target
    gpu::buffer_desc bd;
    bd.bytes = sizeof verts;
    bd.use = gpu::usage::immutable;
    bd.bind = gpu::bind_vertex;
    gpu::buffer* vb = dev->create_buffer(bd, verts);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    bd.bytes = 16;
    bd.use = gpu::usage::default_;
    bd.bind = gpu::bind_constant;
    gpu::buffer* cb_red = dev->create_buffer(bd, red);
    gpu::buffer* cb_green = dev->create_buffer(bd, green);
    gpu::rasterizer_desc rd;
    rd.cull_mode = gpu::cull::none;
    gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
    ASSERT_TRUE(il && vb && cb_red && cb_green && rs) << gpu::last_error();
    ctx->set_targets(1, &rtv, nullptr);
    ctx->set_viewport({0, 0, 4, 4, 0, 1});
    ctx->set_shader(gpu::stage::vertex, vs);
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_input_layout(il);
    const uint32_t stride = 8, offset = 0;
    ctx->set_vertex_buffers(0, 1, &vb, &stride, &offset);
    ctx->set_topology(gpu::topology_triangles);
    ctx->set_rasterizer_state(rs);
    ctx->set_constant_buffers(gpu::stage::pixel, 3, 1, &cb_red);
    // Settles the red picture first, so that the counter then shows only what the two unread
    // registers cost.
    ctx->draw(3, 0);
    ctx->reset_counters();
    ctx->set_constant_buffers(gpu::stage::pixel, 5, 1, &cb_green);  // a register ps does not read
    ctx->set_constant_buffers(gpu::stage::vertex, 3, 1, &cb_green); // nor does vs
    ctx->draw(3, 0);
    // The draw looked at the program's registers and found none changed, though two buffers were
    // set.
    EXPECT_EQ(ctx->counters().buffers, 0u);
    EXPECT_EQ(read(t)[0], 255) << "still drawn red from register 3";
    ctx->set_shader(gpu::stage::pixel, ps5);
    // Reset after the shader change, so the count below belongs to the draw alone. The green
    // buffer was set at register 5 before this program came in, and must have been remembered from
    // then.
    ctx->reset_counters();
    ctx->draw(3, 0);
    EXPECT_EQ(ctx->counters().buffers, 1u) << "the program that reads register 5 binds it";
    const std::vector<uint8_t> px = read(t);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255) << "drawn green from register 5";
    for (gpu::object* o :
         std::initializer_list<gpu::object*>{rs, cb_green, cb_red, vb, il, ps5, ps, vs, rtv, t})
        o->release();
}

// Clears of views the held targets include go through the framebuffer the next draw binds, so a
// tiled rasteriser keeps the clears and draws in one scene; the right attachment is cleared.
TEST_F(gpu_fixture, clearsOfHeldTargetsShareTheDrawsFramebuffer) {
    gpu::texture* t0 = target(8, 8);
    gpu::texture* t1 = target(8, 8);
    gpu::texture* other = target(8, 8);
    // The default description is changed to a depth-stencil texture of the same 8x8 size as the
    // colour targets it is held with.
    gpu::texture_desc dd;
    dd.width = dd.height = 8;
    dd.fmt = gpu::format::d24_unorm_s8_uint;
    dd.bind = gpu::bind_depth_stencil;
    gpu::texture* depth = dev->create_texture(dd, nullptr);
    ASSERT_TRUE(t0 && t1 && other && depth) << gpu::last_error();
    gpu::view* rtv[2] = {dev->create_view(gpu::view_kind::target, t0, nullptr),
                         dev->create_view(gpu::view_kind::target, t1, nullptr)};
    gpu::view* other_rtv = dev->create_view(gpu::view_kind::target, other, nullptr);
    gpu::view* dsv = dev->create_view(gpu::view_kind::depth, depth, nullptr);
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    // Blue into the first target, green into the second.
    const char* const two_targets = R"(#version 450
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
layout(std140) uniform cb_colour { vec4 tint; };
void main() { first = tint; second = tint.rbga; }
)";
    // The swizzle tint.rbga swaps green and blue, so the blue tint (0, 0, 1) gives (0, 1, 0) in
    // the second target. Different colours show if the attachments are mixed up.
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {two_targets, ps_bindings, 1});
    ASSERT_TRUE(vs && ps) << gpu::last_error();
    const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
    gpu::input_layout* il = dev->create_input_layout(e, 1, vs);
    const float verts[] = {-1, -1, 3, -1, -1, 3}; // the whole target, at depth 0.5
    gpu::buffer_desc bd;
    bd.bytes = sizeof verts;
    bd.use = gpu::usage::immutable;
    bd.bind = gpu::bind_vertex;
    gpu::buffer* vb = dev->create_buffer(bd, verts);
    const float blue[4] = {0, 0, 1, 1};
    bd.bytes = 16;
    bd.use = gpu::usage::default_;
    bd.bind = gpu::bind_constant;
    gpu::buffer* cb = dev->create_buffer(bd, blue);
    gpu::rasterizer_desc rd;
    rd.cull_mode = gpu::cull::none;
    gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
    // The default state is relied on to test depth so that nearer passes: 0.5 passes against 1.0
    // and fails against 0.25.
    gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(gpu::depth_stencil_desc{});
    ctx->set_viewport({0, 0, 8, 8, 0, 1});
    ctx->set_shader(gpu::stage::vertex, vs);
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_constant_buffers(gpu::stage::pixel, 3, 1, &cb);
    ctx->set_input_layout(il);
    const uint32_t stride = 8, offset = 0;
    ctx->set_vertex_buffers(0, 1, &vb, &stride, &offset);
    ctx->set_topology(gpu::topology_triangles);
    ctx->set_rasterizer_state(rs);
    ctx->set_depth_stencil_state(ds, 0);

    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, white[4] = {1, 1, 1, 1};
    // Done before any targets are held, so this clear cannot share a framebuffer with the draws
    // below.
    ctx->clear_target(other_rtv, white); // not held: its own framebuffer
    // The two cases make both results visible: in one the draw covers the clear colours, in the
    // other they must survive it.
    struct {
        float z;
        bool drawn; // the draw at depth 0.5 passes the test against the cleared depth
    } const cases[] = {{1.0f, true}, {0.25f, false}};
    for (const auto& c : cases) {
        // Set again for each case, before the counters are reset, so that changes caused by the
        // read-backs of the previous case are not charged to this one here.
        ctx->set_targets(2, rtv, dsv);
        ctx->reset_counters();
        // Cleared in the opposite order to the slots and in different colours, so a clear that
        // went to the wrong attachment would show in the case where nothing is drawn.
        ctx->clear_target(rtv[1], red);
        ctx->clear_target(rtv[0], green);
        ctx->clear_depth_stencil(dsv, gpu::clear_depth | gpu::clear_stencil, c.z, 0);
        ctx->draw(3, 0);
        // At most one, and not exactly one: no change is needed when the right framebuffer is
        // still bound.
        EXPECT_LE(ctx->counters().targets, 1u) << "one framebuffer for the clears and the draw";
        const std::vector<uint8_t> a = read(t0), b = read(t1);
        // Drawn, the first target is blue; not drawn, it keeps its green clear. The second is
        // green when drawn and keeps its red clear otherwise.
        const uint8_t want0[4] = {0, uint8_t(c.drawn ? 0 : 255), uint8_t(c.drawn ? 255 : 0), 255};
        const uint8_t want1[4] = {uint8_t(c.drawn ? 0 : 255), uint8_t(c.drawn ? 255 : 0), 0, 255};
        // Pixel 27 of an 8-wide picture is row 3, column 3, well inside the target.
        EXPECT_EQ(0, std::memcmp(a.data() + 4 * 27, want0, 4)) << c.z;
        EXPECT_EQ(0, std::memcmp(b.data() + 4 * 27, want1, 4)) << c.z;
    }
    const std::vector<uint8_t> o = read(other);
    EXPECT_EQ(o[0], 255);
    EXPECT_EQ(o[1], 255); // untouched by the held targets' clears and draws
    for (gpu::object* x : std::initializer_list<gpu::object*>{ds, rs, cb, vb, il, ps, vs, dsv, other_rtv,
                                                              rtv[0], rtv[1], depth, other, t1, t0})
        x->release();
}

// Writes a texture whole at creation, reads it back, then changes one texel and checks that just
// this one differs.
TEST_F(gpu_fixture, stagingRoundTripAndPartialUpdates) {
    gpu::texture_desc d;
    d.width = 4;
    d.height = 2;
    d.fmt = gpu::format::r8g8b8a8_unorm;
    d.bind = gpu::bind_shader_resource;
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = uint8_t(i * 7);
    // A 4-texel row takes 16 bytes and the two rows together 32. The bytes run from 0 to 217 in
    // steps of 7 without wrapping, so no two are alike and a shifted or swapped row would be
    // noticed.
    gpu::subresource_data init{bytes, 16, 32};
    gpu::texture* t = dev->create_texture(d, &init);
    ASSERT_TRUE(t) << gpu::last_error();
    EXPECT_EQ(0, std::memcmp(read(t).data(), bytes, 32));
    const uint8_t one[4] = {1, 2, 3, 4};
    // The box gives left, top and front, then right, bottom and back, with the ends not included.
    // It holds the single texel at column 3, row 1, which starts at byte (1 * 4 + 3) * 4 = 28, the
    // last four bytes.
    const gpu::box b{3, 1, 0, 4, 2, 1};
    ctx->update_subresource(t, 0, &b, one, 4, 4);
    std::vector<uint8_t> px = read(t);
    EXPECT_EQ(0, std::memcmp(px.data() + 28, one, 4));
    EXPECT_EQ(0, std::memcmp(px.data(), bytes, 28));
    t->release();
}

// The cases the ThreadSanitizer run selects by the suite's suffix.
struct gpu_fixture_mt : gpu_fixture {};

// The worker only creates the texture; the read-back uses the fixture's context on the main
// thread. The contents must be finished when create_texture returns, since nothing else waits for
// the upload.
TEST_F(gpu_fixture_mt, objectsMadeOnAnotherThreadAreCompleteForTheImmediateContext) {
    gpu::texture* made = nullptr;
    uint8_t bytes[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
    std::thread worker([&] {
        gpu::texture_desc d;
        d.width = 2;
        d.height = 2;
        d.fmt = gpu::format::r8g8b8a8_unorm;
        d.bind = gpu::bind_shader_resource;
        gpu::subresource_data init{bytes, 8, 16};
        made = dev->create_texture(d, &init);
    });
    // The join orders the worker's write of made before the reads below, so the plain pointer
    // needs no lock. It also keeps the captured locals alive for as long as the worker uses them.
    worker.join();
    ASSERT_TRUE(made);
    // At least one, since a thread without the main context needs a context of its own to create
    // objects. The count is not tied to this test's thread alone.
    EXPECT_GE(gpu::worker_contexts(), 1u);
    EXPECT_EQ(0, std::memcmp(read(made).data(), bytes, 16));
    made->release();
}

// Refusals come back as null with a reason in last_error(). Here the shader reads POSITION and the
// layout offers only TEXCOORD, and the message must name the input that is missing, not the
// element that was given.
TEST_F(gpu_fixture, layoutWithoutAnElementForAnInputIsRefused) {
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    const gpu::input_element e[] = {{"TEXCOORD", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
    EXPECT_EQ(dev->create_input_layout(e, 1, vs), nullptr);
    EXPECT_NE(std::strstr(gpu::last_error(), "POSITION"), nullptr);
    // Text that does not compile gives null as well, not a shader that fails later at the draw.
    EXPECT_EQ(dev->create_shader(gpu::stage::pixel, {"#version 450\nvoid main() { nonsense; }", nullptr, 0}),
              nullptr);
    vs->release();
}

// Runs without the fixture because the settings have to be made before the device. They are
// global, so each is put back once its part is done, or later tests in the same process would run
// under them.
TEST(gpu_start, capsAndMissingPiecesAreFailuresWithReasons) {
    const gpu::feature_level cap = gpu::feature_level::level_10_1;
    gpu::set_level_cap(&cap);
    gpu::factory* f = gpu::create_factory(nullptr);
    gpu::device* dev = nullptr;
    gpu::context* ctx = nullptr;
    gpu::feature_level got{};
    const gpu::feature_level levels[] = {gpu::feature_level::level_11_0, gpu::feature_level::level_10_1};
    ASSERT_TRUE(f->create_device(levels, 2, &dev, &ctx, &got));
    // 11_0 is asked for first but lies above the cap, so the next level in the list is given.
    EXPECT_EQ(got, gpu::feature_level::level_10_1);
    ASSERT_TRUE(ctx->make_current());
    // The source is a plain tessellation control shader, so the refusal comes from the capped
    // level and not from the text.
    const char* hs = "#version 450\nlayout(vertices = 3) out;\nvoid main() {}\n";
    EXPECT_EQ(dev->create_shader(gpu::stage::hull, {hs, nullptr, 0}), nullptr);
    // Unordered access is refused at this level for the same reason as the hull stage.
    gpu::texture_desc td;
    td.fmt = gpu::format::r32_float;
    td.bind = gpu::bind_unordered_access;
    EXPECT_EQ(dev->create_texture(td, nullptr), nullptr);
    delete ctx;
    delete dev;
    delete f;
    // Null lifts the cap; it must be gone before the next part, whose failure should come from the
    // version alone.
    gpu::set_level_cap(nullptr);

    // No GL version 9.9 exists, so creation has to fail, and the message has to name the version
    // that was asked for.
    gpu::set_context_version(9, 9);
    f = gpu::create_factory(nullptr);
    EXPECT_FALSE(f->create_device(levels, 2, &dev, &ctx, &got));
    EXPECT_NE(std::strstr(gpu::last_error(), "9.9"), nullptr) << gpu::last_error();
    delete f;
    gpu::set_context_version(0, 0);

    // Probed before one is declared missing, so these results show what the machine really has.
    for (uint32_t i = 0; i < gpu::library_count(); ++i)
        EXPECT_TRUE(gpu::probe_library(gpu::library_name(i))) << gpu::library_name(i);
    // Only the named library is treated as absent; the EGL probe below checks that the others
    // still answer.
    gpu::set_missing_library("libOpenGL.so.0");
    EXPECT_FALSE(gpu::probe_library("libOpenGL.so.0"));
    EXPECT_TRUE(gpu::probe_library("libEGL.so.1"));
    gpu::set_missing_library(nullptr);
}

// Constants written whole before each draw reach that draw, however often the writes go round
// the context's storage for them; a buffer written once keeps its contents meanwhile, and a part
// written afterwards leaves the rest as the whole write made it.
TEST_F(gpu_fixture, discardedConstantsReachTheirDrawAndKeptOnesStay) {
    // Each channel watches a different promise: red and green carry the draw's own number, blue
    // the buffer written once, and alpha is 1 only if both the whole write and the later partial
    // write are intact.
    const char* const keep_src = R"(#version 450
layout(location = 0) out vec4 colour;
layout(std140) uniform cb_colour { vec4 tint; };
layout(std140) uniform cb_keep { vec4 keep; };
layout(std140) uniform cb_part { vec4 whole; vec4 part; };
void main() { colour = vec4(tint.rg, keep.b, whole.a * part.a); }
)";
    const gpu::shader_binding keep_bindings[] = {{gpu::binding_kind::block, "cb_colour", 3, 0, 0},
                                                 {gpu::binding_kind::block, "cb_keep", 4, 0, 0},
                                                 {gpu::binding_kind::block, "cb_part", 5, 0, 0}};
    // 700 draws fit the 32 * 32 = 1024 pixels, so each draw has a pixel of its own and none is
    // overwritten.
    constexpr uint32_t side = 32, draws = 700;
    gpu::texture* t = target(side, side);
    gpu::view* rtv = dev->create_view(gpu::view_kind::target, t, nullptr);
    gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_src, vs_bindings, 1});
    gpu::shader* ps = dev->create_shader(gpu::stage::pixel, {keep_src, keep_bindings, 3});
    ASSERT_TRUE(vs && ps) << gpu::last_error();
    const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32_float, 0, 0, false, 0}};
    gpu::input_layout* il = dev->create_input_layout(e, 1, vs);
    const float verts[] = {-1, 1, 3, 1, -1, -3}; // covers the viewport
    gpu::buffer_desc bd;
    bd.bytes = sizeof verts;
    bd.use = gpu::usage::immutable;
    bd.bind = gpu::bind_vertex;
    gpu::buffer* vb = dev->create_buffer(bd, verts);
    // Large enough that the draws' writes go round several megabytes of constants.
    bd.bytes = 32768;
    bd.use = gpu::usage::dynamic;
    bd.bind = gpu::bind_constant;
    bd.cpu = gpu::cpu_write;
    gpu::buffer* tint = dev->create_buffer(bd, nullptr);
    // Only tint keeps the large size: 700 writes of 32768 bytes are about 22.9 million bytes in
    // all. The other two get what their blocks need, 16 and 32.
    bd.bytes = 16;
    gpu::buffer* keep = dev->create_buffer(bd, nullptr);
    bd.bytes = 32;
    gpu::buffer* part = dev->create_buffer(bd, nullptr);
    ASSERT_TRUE(tint && keep && part) << gpu::last_error();
    gpu::mapped m;
    ASSERT_TRUE(ctx->map(keep, 0, gpu::map_type::write_discard, &m));
    // 64 / 255 comes back as byte 64 in an 8-bit target, so it can be compared exactly.
    const float kept[4] = {0, 0, 64.0f / 255.0f, 0};
    std::memcpy(m.data, kept, sizeof kept);
    ctx->unmap(keep, 0);
    ASSERT_TRUE(ctx->map(part, 0, gpu::map_type::write_discard, &m));
    // Sets whole.a to 1 and leaves part.a at 0. The later update must fill in part without
    // disturbing whole; if either is lost, alpha turns out 0.
    const float whole[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(m.data, whole, sizeof whole);
    ctx->unmap(part, 0);
    const float second[4] = {0, 0, 0, 1};
    // For a buffer the box counts bytes along x: 16 to 32 is the second vec4.
    const gpu::box second_row{16, 0, 0, 32, 1, 1};
    ctx->update_subresource(part, 0, &second_row, second, 16, 16);

    const float black[4] = {0, 0, 0, 0};
    ctx->clear_target(rtv, black);
    ctx->set_targets(1, &rtv, nullptr);
    ctx->set_shader(gpu::stage::vertex, vs);
    ctx->set_shader(gpu::stage::pixel, ps);
    ctx->set_constant_buffers(gpu::stage::pixel, 3, 1, &tint);
    ctx->set_constant_buffers(gpu::stage::pixel, 4, 1, &keep);
    ctx->set_constant_buffers(gpu::stage::pixel, 5, 1, &part);
    ctx->set_input_layout(il);
    const uint32_t stride = 8, offset = 0;
    ctx->set_vertex_buffers(0, 1, &vb, &stride, &offset);
    ctx->set_topology(gpu::topology_triangles);
    // After the writes to keep and part, so that ring_writes counts only those of the loop.
    ctx->reset_counters();
    for (uint32_t i = 0; i < draws; ++i) {
        ASSERT_TRUE(ctx->map(tint, 0, gpu::map_type::write_discard, &m)) << i;
        // Splits the draw's number into two bytes, as 700 does not fit in one: draw 699 gives red
        // 187 and green 2. Only these 16 bytes are written after the discard, and the shader reads
        // no others of this buffer.
        const float c[4] = {float(i % 256) / 255.0f, float(i / 256) / 255.0f, 0, 0};
        std::memcpy(m.data, c, sizeof c);
        ctx->unmap(tint, 0);
        // A viewport of one pixel confines the large triangle to column i % 32 and row i / 32;
        // draw 699 lands on column 27, row 21.
        ctx->set_viewport({float(i % side), float(i / side), 1, 1, 0, 1});
        ctx->draw(3, 0);
    }
    EXPECT_EQ(ctx->counters().ring_writes, draws) << "every whole write went through the ring";
    const std::vector<uint8_t> px = read(t);
    uint32_t wrong = 0, first_wrong = ~0u;
    for (uint32_t i = 0; i < draws; ++i) {
        // The viewports go along the rows in order, so draw i is simply pixel i of the packed
        // picture.
        const uint8_t* p = &px[size_t(i) * 4];
        const bool ok = p[0] == i % 256 && p[1] == i / 256 && p[2] == 64 && p[3] == 255;
        // The count goes up for each bad pixel, but the index is kept only for the first, when
        // wrong was still 0. The first bad draw tells how far the writes had got when contents
        // were lost.
        if (!ok && !wrong++) first_wrong = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at draw " << first_wrong;
    for (gpu::object* o : std::initializer_list<gpu::object*>{part, keep, tint, vb, il, ps, vs, rtv, t})
        o->release();
}

} // namespace
