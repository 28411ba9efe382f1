// Effects: the fx_5_0 front end, glslang and SPIRV-Cross stages, the compiled format, reflection and a
// picture drawn by a compiled effect on EGL surfaceless.
#include <gtest/gtest.h>

#include "platform/gpu/fx.h"
#include "platform/gpu/gpu.h"

#include <map>
#include <string>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// Compiles small effect texts held in strings, builds effects from the resulting bytes on a device
// without a window, and checks their metadata, error texts and drawn pixels. The fixture owns the
// factory, device and context. Its compile() runs the front end with an in-memory include table
// and collects the blob and the messages in two sinks. An effect made from that blob asks
// device_factory for its state objects and shaders, and returned hashes end up in a pass's id.
// draw() captures a pass into a state block, binds that block on the context and reads the 8x8
// target back. The context has to be current first, which SetUp sees to.
struct string_sink final : gpu::fx_sink {
    std::string s;
    void write(const void* d, size_t n) override { s.append(static_cast<const char*>(d), n); }
};

// Serves #include from strings in memory. The pointer handed out points into the map's own string,
// so an entry must not be changed or erased while a compile is using it.
struct map_include final : gpu::fx_include {
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;
    bool open(const char* name, const char** data, uint32_t* bytes) override {
        opened.push_back(name);
        auto it = files.find(name);
        // An unknown name leaves *data and *bytes untouched and reports failure; the "missing.h"
        // error case depends on this path.
        if (it == files.end()) return false;
        *data = it->second.data();
        *bytes = uint32_t(it->second.size());
        return true;
    }
    // Nothing to free: the text still belongs to the map.
    void close(const char*) override {}
};

// Makes every object on the device, counting the calls (no sharing: that is the engine's cache).
struct device_factory final : gpu::fx_object_factory {
    // Borrowed from the fixture, which deletes it in TearDown; the factory has to be gone or idle
    // by then.
    gpu::device* dev;
    // Runs on over the factory's whole life, so a count is only exact for one effect when it is
    // checked before a second is made with the same factory.
    uint32_t calls = 0;
    explicit device_factory(gpu::device* d) : dev(d) {}
    uint32_t blend(const gpu::blend_desc& d, gpu::blend_state** out) override {
        ++calls;
        *out = dev->create_blend_state(d);
        // The hashes are single bits that differ by kind, so the XOR in a state block's id shows
        // which objects went into it.
        return 0x100;
    }
    uint32_t depth_stencil(const gpu::depth_stencil_desc& d, gpu::depth_stencil_state** out) override {
        ++calls;
        *out = dev->create_depth_stencil_state(d);
        return 0x200;
    }
    uint32_t rasterizer(const gpu::rasterizer_desc& d, gpu::rasterizer_state** out) override {
        ++calls;
        *out = dev->create_rasterizer_state(d);
        return 0x400;
    }
    uint32_t sampler(const gpu::sampler_desc& d, gpu::sampler_state** out) override {
        ++calls;
        *out = dev->create_sampler_state(d);
        // Zero changes nothing in an XOR, so a sampler would leave no trace in an id.
        return 0;
    }
    uint32_t shader_code(gpu::stage st, const uint8_t* code, uint32_t bytes, gpu::shader** out) override {
        ++calls;
        *out = gpu::create_shader_from_code(dev, code, bytes);
        // One bit per stage: stages numbered 0 and 1 give 0x1000 and 0x2000, clear of the state
        // bits 0x100 to 0x400.
        return 0x1000u << uint32_t(st);
    }
};

// Four float4 make 64 bytes at register b5. surf_color is the third, at byte 32; draw() relies on
// that offset, on the size and on the register, so a change here has to be made there too.
const char* const common_h = R"(
cbuffer cb_surface : register(b5) { float4 fade_params; float4 surf_params; float4 surf_color; float4 surf_scale; };
)";

// A full-screen triangle from the vertex id, coloured by surf_color times a texture.
const char* const picture_fx = R"(
#include "common.h"
Texture2D t_base;                        // the material's slot name
Texture2D s_base : register(t3);
SamplerState smp_base : register(s2) { Filter = MIN_MAG_MIP_POINT; };
struct v2p { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 tint : COLOR1; };
v2p vs_main(uint id : SV_VertexID) {
    v2p o;
    float2 p = float2((id << 1) & 2, id & 2);
    o.uv = p;
    o.tint = float4(1, 1, 1, 1);
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0.5, 1);
    return o;
}
float4 ps_main(v2p i) : SV_Target {
#ifdef HALF
    return surf_color * s_base.Sample(smp_base, i.uv) * 0.5 * i.tint;
#else
    return surf_color * s_base.Sample(smp_base, i.uv) * i.tint;
#endif
}
BlendState bs_add { BlendEnable[0] = TRUE; SrcBlend = ONE; DestBlend = ONE; };
DepthStencilState ds_off { DepthEnable = FALSE; DepthWriteMask = ZERO; };
RasterizerState rs_none { CullMode = NONE; };
technique11 surface < bool wmark = true; bool instancing = false; > {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_main()));
        SetPixelShader(CompileShader(ps_5_0, ps_main()));
        SetGeometryShader(NULL);
        SetDepthStencilState(ds_off, 7);
        SetRasterizerState(rs_none);
    }
}
technique11 additive < bool instancing = true; > {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_main()));
        SetPixelShader(CompileShader(ps_5_0, ps_main()));
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
        SetDepthStencilState(ds_off, 0);
        SetRasterizerState(rs_none);
    }
}
)";

struct fx_fixture : ::testing::Test {
    gpu::factory* f = nullptr;
    gpu::device* dev = nullptr;
    gpu::context* ctx = nullptr;
    map_include inc;

    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why the
    // three pointers start as null: deleting null does nothing.
    void SetUp() override {
        f = gpu::create_factory(nullptr);
        const gpu::feature_level levels[] = {gpu::feature_level::level_11_0};
        gpu::feature_level level;
        ASSERT_TRUE(f->create_device(levels, 1, &dev, &ctx, &level)) << gpu::last_error();
        ASSERT_TRUE(ctx->make_current());
        inc.files["common.h"] = common_h;
        inc.files["bad.h"] = "// the include's line 1\nfloat4 ps() : SV_Target { return nothing_declared; }\n"
                             "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }\n";
    }
    // Deletes in the reverse order of making: context, device, then factory. Objects a test made
    // must be released before this point.
    void TearDown() override {
        delete ctx;
        delete dev;
        delete f;
    }
    // Returns the compiled bytes, or an empty string on failure, which is what the tests check
    // for. The messages replace what *errors held, so one string can be reused over several
    // compiles; errors may be null.
    std::string compile(const char* text, const gpu::fx_define* defines, std::string* errors) {
        string_sink out, err;
        const bool ok = gpu::fx_compile(text, std::strlen(text), defines, &inc, &out, &err);
        if (errors) *errors = err.s;
        return ok ? out.s : std::string();
    }
    // given: the colour's buffer goes into the effect and the captured block sets it.
    std::vector<uint8_t> draw(gpu::fx_effect* e, const char* technique, const float colour[4],
                              bool given = false) {
        // One description serves three textures in turn: the target, the sampled texture and the
        // staging copy. Size and format carry over, so each later use changes just the fields that
        // differ.
        gpu::texture_desc td;
        td.width = td.height = 8;
        td.fmt = gpu::format::r8g8b8a8_unorm;
        td.bind = gpu::bind_render_target;
        gpu::texture* rt = dev->create_texture(td, nullptr);
        gpu::view* rtv = dev->create_view(gpu::view_kind::target, rt, nullptr);
        // The texture: left half white, right half grey.
        std::vector<uint8_t> texels(8 * 8 * 4);
        // Gives all four channels the same value, alpha included: 255 in columns 0 to 3 and 128 in
        // columns 4 to 7.
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    texels[(y * 8 + x) * 4 + c] = x < 4 ? 255 : 128;
        td.bind = gpu::bind_shader_resource;
        // The row pitch of 32 is 8 texels of 4 bytes.
        gpu::subresource_data sd{texels.data(), 32, 0};
        gpu::texture* tex = dev->create_texture(td, &sd);
        gpu::view* srv = dev->create_view(gpu::view_kind::shader, tex, nullptr);
        gpu::buffer_desc bd;
        bd.bytes = 64;
        bd.bind = gpu::bind_constant;
        float cb[16] = {};
        // Float 8 is byte 32, where surf_color starts after fade_params and surf_params. The other
        // vectors stay zero; the picture's shaders do not read them.
        std::memcpy(cb + 8, colour, 16);
        gpu::buffer* cbuf = dev->create_buffer(bd, cb);
        gpu::sampler_desc sdsc;
        // Point filtering keeps the edge between the halves sharp: the texture and the target are
        // both 8x8, so each pixel takes one texel and the expected values need no blending.
        sdsc.min = sdsc.mag = sdsc.mip = gpu::filter::point;
        gpu::sampler_state* smp = dev->create_sampler_state(sdsc);

        // Has to come before capture(), which fills the block's constants from the buffers the
        // effect holds at that moment.
        if (given) {
            EXPECT_TRUE(e->set_constant_buffer("cb_surface", cbuf));
        }
        // The name must exist in the effect: technique_by_name gives null for an unknown one, and
        // the result is used at once.
        gpu::fx_pass* pass = e->technique_by_name(technique)->pass(0);
        gpu::fx_pass_state b;
        pass->capture(&b);
        const float black[4] = {0, 0, 0, 0};
        ctx->clear_target(rtv, black);
        ctx->set_targets(1, &rtv, nullptr);
        ctx->set_viewport({0, 0, 8, 8, 0, 1});
        // The block's blend is null when the pass sets none, as in "surface"; that null is passed
        // on as it stands.
        ctx->set_blend_state(b.blend, nullptr, 0xFFFFFFFF);
        ctx->set_depth_stencil_state(b.depth, b.stencil_ref);
        ctx->set_rasterizer_state(b.raster);
        // The block keeps the pixel shader at index 0 and the vertex shader at index 1, which is
        // not the order of the pipeline.
        ctx->set_shader(gpu::stage::pixel, b.shaders[0]);
        ctx->set_shader(gpu::stage::vertex, b.shaders[1]);
        // No layout or vertex buffer is needed, since vs_main works from the vertex id alone. Ids
        // 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), a triangle that covers the
        // whole target.
        ctx->set_input_layout(nullptr);
        ctx->set_topology(gpu::topology_triangles);
        // The captured block names stage and register for each binding, so this path tests the
        // effect's own knowledge of them. The other path writes register 5 by hand on both stages.
        if (given)
            for (uint32_t i = 0; i < b.constant_count; ++i)
                ctx->set_constant_buffers(b.constants[i].st, b.constants[i].reg, 1, &b.constants[i].b);
        else
            for (gpu::stage st : {gpu::stage::pixel, gpu::stage::vertex})
                ctx->set_constant_buffers(st, 5, 1, &cbuf);
        // Registers 3 and 2 are those the effect text gives s_base and smp_base.
        ctx->set_shader_views(gpu::stage::pixel, 3, 1, &srv);
        ctx->set_samplers(gpu::stage::pixel, 2, 1, &smp);
        ctx->draw(3, 0);

        // The target is not made for reading by the CPU, so its picture is copied to a staging
        // texture that can be mapped.
        td.use = gpu::usage::staging;
        td.bind = 0;
        td.cpu = gpu::cpu_read;
        gpu::texture* s = dev->create_texture(td, nullptr);
        ctx->copy_resource(s, rt);
        gpu::mapped m;
        EXPECT_TRUE(ctx->map(s, 0, gpu::map_type::read, &m));
        std::vector<uint8_t> out(8 * 8 * 4);
        // Copies row by row because the mapped rows may lie further apart than 32 bytes, while the
        // result is tightly packed.
        for (uint32_t y = 0; y < 8; ++y)
            std::memcpy(out.data() + y * 32, m.data + y * m.row_pitch, 32);
        ctx->unmap(s, 0);
        // Takes the buffer out of the effect before the reference made here is dropped, so the
        // effect does not keep it after the draw.
        if (given) e->set_constant_buffer("cb_surface", nullptr);
        for (gpu::object* o : std::initializer_list<gpu::object*>{s, rt, rtv, tex, srv, cbuf, smp})
            o->release();
        return out;
    }
};

// Follows one named buffer through the effect: lookup, binding, capture, removal, and at last a
// draw. The blocks are compared field by field first, so a wrong stage or register shows up before
// any pixel does.
TEST_F(fx_fixture, aConstantBufferGivenToTheEffectIsSetWhereItsShadersReadIt) {
    std::string errors;
    const std::string blob = compile(picture_fx, nullptr, &errors);
    ASSERT_FALSE(blob.empty()) << errors;
    device_factory fac(dev);
    gpu::fx_effect* e =
        gpu::fx_create_effect(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &fac);
    ASSERT_NE(e, nullptr) << gpu::last_error();
    EXPECT_TRUE(e->has_constant_buffer("cb_surface"));
    EXPECT_FALSE(e->has_constant_buffer("cb_none"));
    EXPECT_FALSE(e->has_constant_buffer(nullptr));
    gpu::buffer_desc bd;
    bd.bytes = 64;
    bd.bind = gpu::bind_constant;
    // Made without contents, since this part checks just where the buffer is bound and not what it
    // holds.
    gpu::buffer* buf = dev->create_buffer(bd, nullptr);
    EXPECT_FALSE(e->set_constant_buffer("cb_none", buf));
    ASSERT_TRUE(e->set_constant_buffer("cb_surface", buf));
    gpu::fx_pass_state b;
    e->technique_by_name("surface")->pass(0)->capture(&b);
    // Only the pixel shader reads the buffer: one binding, at its register.
    ASSERT_EQ(b.constant_count, 1u);
    EXPECT_EQ(b.constants[0].st, gpu::stage::pixel);
    EXPECT_EQ(b.constants[0].reg, 5u);
    EXPECT_EQ(b.constants[0].b, buf);
    // Null for a known name succeeds and removes the binding. The block has to be captured again
    // to show it.
    ASSERT_TRUE(e->set_constant_buffer("cb_surface", nullptr));
    e->technique_by_name("surface")->pass(0)->capture(&b);
    EXPECT_EQ(b.constant_count, 0u);
    EXPECT_TRUE(e->set_constant_buffer("cb_surface", buf)); // held until the effect goes
    buf->release();

    // Drawn with the buffer the block carries, the picture is the one the direct binding gives.
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // draw() puts its own buffer in place of the one held so far, and afterwards sets the name
    // back to null.
    const std::vector<uint8_t> px = draw(e, "surface", colour, true);
    // The index is (row * 8 + column) * 4 + channel, so this is row 2, column 1, in the white
    // half; row 5, column 6 below lies in the grey half. A green of 0.5 is 127.5 of 255 and may
    // round either way, hence the tolerance.
    EXPECT_NEAR(px[(2 * 8 + 1) * 4 + 0], 255, 2);
    EXPECT_NEAR(px[(2 * 8 + 1) * 4 + 1], 128, 2);
    EXPECT_NEAR(px[(5 * 8 + 6) * 4 + 0], 128, 2);
    e->release();
}

TEST_F(fx_fixture, compiledEffectDrawsTheSurfaceColourTimesItsTexture) {
    std::string errors;
    const std::string blob = compile(picture_fx, nullptr, &errors);
    ASSERT_FALSE(blob.empty()) << errors;
    device_factory fac(dev);
    gpu::fx_effect* e =
        gpu::fx_create_effect(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &fac);
    ASSERT_NE(e, nullptr) << gpu::last_error();
    // Two shaders, one blend, one depth-stencil, one rasterizer state: each made once per effect.
    EXPECT_EQ(fac.calls, 5u);
    ASSERT_EQ(e->technique_count(), 2u);
    // Index 2 is one past the end, so this checks the bound itself.
    EXPECT_EQ(e->technique_by_index(2), nullptr);
    EXPECT_EQ(e->technique_by_name("missing"), nullptr);
    gpu::fx_technique* t = e->technique_by_index(0);
    EXPECT_STREQ(t->name(), "surface");
    EXPECT_TRUE(t->valid());
    EXPECT_TRUE(t->annotation_bool("wmark"));
    EXPECT_FALSE(t->annotation_bool("instancing"));
    // A missing annotation reads as false, so a caller cannot tell it from one that is set to
    // false.
    EXPECT_FALSE(t->annotation_bool("absent"));
    EXPECT_TRUE(e->technique_by_index(1)->annotation_bool("instancing"));
    // t_base is declared but sampled by no shader here; has_variable answers from the declarations
    // and not from what the shaders use.
    EXPECT_TRUE(e->has_variable("t_base"));
    EXPECT_TRUE(e->has_variable("s_base"));
    EXPECT_FALSE(e->has_variable("t_none"));

    gpu::fx_pass* pass = t->pass(0);
    EXPECT_EQ(t->pass(1), nullptr);
    // A pass has no current block until capture() has run on it.
    EXPECT_EQ(pass->current_state_block(), nullptr);
    gpu::fx_pass_state b;
    pass->capture(&b);
    ASSERT_NE(pass->current_state_block(), nullptr);
    EXPECT_EQ(b.blend, nullptr); // not set by the pass
    EXPECT_NE(b.depth, nullptr);
    EXPECT_EQ(b.stencil_ref, 7u);
    EXPECT_NE(b.shaders[0], nullptr);
    EXPECT_NE(b.shaders[1], nullptr);
    EXPECT_EQ(b.shaders[2], nullptr);
    // Depth, rasterizer, pixel and vertex hashes.
    EXPECT_EQ(b.id, 0x200u ^ 0x400u ^ (0x1000u << 0) ^ (0x1000u << 1));
    EXPECT_EQ(pass->vertex_shader(), b.shaders[1]);

    // Reflection: the pixel shader reads "s_base" at t3 and its sampler at s2, surf_color's buffer at b5.
    uint32_t bytes = 0;
    const uint8_t* code = pass->shader_code(gpu::stage::pixel, &bytes);
    ASSERT_NE(code, nullptr);
    gpu::fx_resource res[8];
    const int32_t n = gpu::fx_reflect(code, bytes, res, 8);
    ASSERT_GT(n, 0);
    // Keyed by name so that the test does not depend on the order in which reflection lists the
    // resources.
    std::map<std::string, std::pair<gpu::fx_resource_kind, uint32_t>> found;
    for (int32_t i = 0; i < n; ++i)
        found[res[i].name] = {res[i].kind, res[i].bind_point};
    ASSERT_TRUE(found.count("s_base"));
    EXPECT_EQ(found["s_base"], std::make_pair(gpu::fx_resource_kind::texture, 3u));
    EXPECT_EQ(found["smp_base"], std::make_pair(gpu::fx_resource_kind::sampler, 2u));
    EXPECT_EQ(found["cb_surface"], std::make_pair(gpu::fx_resource_kind::cbuffer, 5u));
    string_sink text;
    ASSERT_TRUE(gpu::fx_disassemble(code, bytes, &text));
    EXPECT_NE(text.s.find("#version 450"), std::string::npos);

    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const std::vector<uint8_t> px = draw(e, "surface", colour);
    // Left half: the colour; right half: the colour times 128/255.
    EXPECT_NEAR(px[(2 * 8 + 1) * 4 + 0], 255, 2);
    EXPECT_NEAR(px[(2 * 8 + 1) * 4 + 1], 128, 2);
    EXPECT_NEAR(px[(2 * 8 + 1) * 4 + 2], 0, 2);
    EXPECT_NEAR(px[(5 * 8 + 6) * 4 + 0], 128, 2);
    // Green is 0.5 * 128 / 255, which is 64 of 255.
    EXPECT_NEAR(px[(5 * 8 + 6) * 4 + 1], 64, 2);
    e->release();

    // A define reaches both the front end's conditionals and glslang.
    const gpu::fx_define half[] = {{"HALF", "1"}, {nullptr, nullptr}};
    const std::string blob2 = compile(picture_fx, half, &errors);
    ASSERT_FALSE(blob2.empty()) << errors;
    e = gpu::fx_create_effect(reinterpret_cast<const uint8_t*>(blob2.data()), blob2.size(), &fac);
    ASSERT_NE(e, nullptr);
    const std::vector<uint8_t> px2 = draw(e, "surface", colour);
    // With HALF defined the red of 1.0 is halved to 127.5, against 255 in the first picture at the
    // same pixel.
    EXPECT_NEAR(px2[(2 * 8 + 1) * 4 + 0], 128, 2);
    e->release();
}

// Shows that the values in a CompileShader call are part of a shader's identity: same entry and
// same values give one object, other values another.
TEST_F(fx_fixture, valuesGivenToAnEntryMakeOneShaderEach) {
    // The same pixel entry with its uniform parameters given by each pass.
    const std::string text = std::string(picture_fx) + R"(
float4 ps_scaled(v2p i, uniform float k, uniform bool white) : SV_Target {
    return white ? float4(1, 1, 1, 1) * k : surf_color * s_base.Sample(smp_base, i.uv) * k;
}
technique11 half_colour { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_main()));
    SetPixelShader(CompileShader(ps_5_0, ps_scaled(0.5, false)));
    SetDepthStencilState(ds_off, 0); SetRasterizerState(rs_none); } }
technique11 white { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_main()));
    SetPixelShader(CompileShader(ps_5_0, ps_scaled(1.0, true)));
    SetDepthStencilState(ds_off, 0); SetRasterizerState(rs_none); } }
technique11 half_again { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_main()));
    SetPixelShader(CompileShader(ps_5_0, ps_scaled(0.5, false))); } }
)";
    std::string errors;
    const std::string blob = compile(text.c_str(), nullptr, &errors);
    ASSERT_FALSE(blob.empty()) << errors;
    device_factory fac(dev);
    gpu::fx_effect* e =
        gpu::fx_create_effect(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &fac);
    ASSERT_NE(e, nullptr) << gpu::last_error();
    // ps_main, vs_main and two ps_scaled: equal values share one shader.
    gpu::fx_pass_state a, b;
    // Both passes ask for ps_scaled(0.5, false), in different techniques, so the pixel shader
    // pointers must be equal; "white" passes (1.0, true) and must differ.
    e->technique_by_name("half_colour")->pass(0)->capture(&a);
    e->technique_by_name("half_again")->pass(0)->capture(&b);
    EXPECT_EQ(a.shaders[0], b.shaders[0]);
    e->technique_by_name("white")->pass(0)->capture(&b);
    EXPECT_NE(a.shaders[0], b.shaders[0]);
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const std::vector<uint8_t> half = draw(e, "half_colour", colour);
    // Red is 1.0 * 0.5 and green 0.5 * 0.5, so about 128 and 64 on the white texel.
    EXPECT_NEAR(half[(2 * 8 + 1) * 4 + 0], 128, 2);
    EXPECT_NEAR(half[(2 * 8 + 1) * 4 + 1], 64, 2);
    const std::vector<uint8_t> white = draw(e, "white", colour);
    // Taken in the grey half and in blue, where the other branch would give 128 or less and 0, so
    // 255 proves that the white branch was compiled in.
    EXPECT_NEAR(white[(5 * 8 + 6) * 4 + 0], 255, 2);
    EXPECT_NEAR(white[(5 * 8 + 6) * 4 + 2], 255, 2);
    e->release();
}

TEST_F(fx_fixture, errorsCarryTheCompilersText) {
    // An effect text that must fail, and a piece of the message it must give.
    struct bad_case {
        std::string text;
        const char* message;
    };
    // Messages are matched as parts of the full text, so a case can pin down one name or a line
    // prefix. The prefix is 0 for the effect itself and the file name for an include. The front
    // end reports the unknown state field in capitals, which is why that message is not spelled as
    // in its source.
    const bad_case cases[] = {
        {"float4 ps() : SV_Target { return undefined_name; }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }",
         "undefined_name"},
        {"#include \"missing.h\"\n", "missing.h"},
        {"technique11 t { pass p { SetBlendState(nothing, float4(0,0,0,0), 0xFFFFFFFF); } }", "nothing"},
        {"BlendState b { NoSuchField = 1; };", "NOSUCHFIELD"},
        {"#if 1\nfloat x;\n", "#endif"},
        {"technique11 t { pass p { SetPixelShader(CompileShader(zz_5_0, f())); } }", "zz_5_0"},
        {"technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, f(1))); } }", "no definition of 'f'"},
        {"float4 f(uniform float k) : SV_Target { return k; }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, f(1, 2))); } }",
         "fewer uniform parameters than the 2 values"},
        // Lines are the file's own: the effect's after an include, the include's inside it.
        {"#include \"common.h\"\n\nfloat4 ps() : SV_Target { return undefined_name; }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }",
         "0:3: 'undefined_name'"},
        {"#include \"bad.h\"\n", "bad.h:2: 'nothing_declared'"},
        // An increment of what is no variable, in a call's arguments, never reaches the parser.
        {"float4 ps() : SV_Target { return max(0++, 1); }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }",
         "'++' needs a variable, not '0'"},
        {"#include \"common.h\"\n\nfloat4 ps() : SV_Target { return max(ps--, 1); }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }",
         "0:3: '--' needs a variable, not 'ps'"},
        {"float4 ps() : SV_Target { return max(undeclared++, (1)++); }\n"
         "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }",
         "'++' needs a variable, not 'undeclared'"},
        {"#if 1 +\n#endif\n", "bad #if expression '1 +'"},
        // Bounded: a #if nested too deep, a #if that macros blow up.
        {"#if " + std::string(100, '(') + "1" + std::string(100, ')') + "\n#endif\n", "bad #if expression"},
        {"#define A 1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1\n"
         "#define B A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A+A\n"
         "#if B+B+B\n#endif\n",
         "#if expression too long"},
    };
    for (const bad_case& c : cases) {
        std::string errors;
        // Both halves matter: the compile must give no bytes, and the reason must reach the
        // caller.
        EXPECT_TRUE(compile(c.text.c_str(), nullptr, &errors).empty()) << c.text;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
    }
}

// Increments of variables, parameters, members and elements compile.
TEST_F(fx_fixture, incrementsOfVariablesCompile) {
    // The counterpart to the '++' errors above: the operand may be a local, a struct member, an
    // array element or a name in brackets, also inside a call's arguments. Only compiling is
    // checked, not the values.
    const char* text = "struct pair_t { float x; float y; };\n"
                       "float4 ps(float4 p : SV_Position, uniform float k) : SV_Target {\n"
                       "    float a = 0, b = 1; pair_t s; s.x = 0; s.y = 0; float v[2] = {0, 0};\n"
                       "    for (int i = 0; i < 2; i++) { a++; b--; s.x++; v[i]++; }\n"
                       "    return max(a++, (b)--) + s.x + v[0] + k + p.x;\n"
                       "}\n"
                       "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps(1))); } }";
    std::string errors;
    EXPECT_FALSE(compile(text, nullptr, &errors).empty()) << errors;
}

// Cuts the blob at lengths 0, 7, 14 and so on, each below the full size, and expects null for
// each. A step of 7 also moves the cut through all alignments within a 4-byte word.
TEST_F(fx_fixture, damagedBytesAreRefusedAtEveryLength) {
    std::string errors;
    const std::string blob = compile(picture_fx, nullptr, &errors);
    ASSERT_FALSE(blob.empty()) << errors;
    device_factory fac(dev);
    for (size_t n = 0; n < blob.size(); n += 7) {
        gpu::fx_effect* e = gpu::fx_create_effect(reinterpret_cast<const uint8_t*>(blob.data()), n, &fac);
        EXPECT_EQ(e, nullptr) << n;
        // Keeps the loop going without a leak should a cut blob be accepted after all.
        if (e) e->release();
    }
    // Follows from checking the whole blob before the first object is asked of the factory; making
    // objects while still reading would break it.
    EXPECT_EQ(fac.calls, 0u); // nothing is made from a refused effect
    // Four bytes are too few to describe a shader, and the answer is -1 rather than a count of 0.
    EXPECT_EQ(gpu::fx_reflect(reinterpret_cast<const uint8_t*>("OSH1"), 4, nullptr, 0), -1);
    EXPECT_EQ(gpu::create_shader_from_code(dev, reinterpret_cast<const uint8_t*>("junk"), 4), nullptr);
}

} // namespace
