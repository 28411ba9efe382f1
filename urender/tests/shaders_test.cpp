// Shaders on the GPU layer (EGL surfaceless): the device object cache, effects from compiled bytes
// and their slot reflection, the constant buffers, input layouts, the shader package, material keys,
// shader instances and binding sets, and a package effect's picture.
#include <gtest/gtest.h>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/fx.h"
#include "platform/gpu/fx_format.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/png_file.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "animation/tests/model/model_fixture.h"
#include "tools/contentc/render/model_source.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/contentc/typed_data.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/front/crender.h"
#include "urender/front/level_picture.h"
#include "urender/device/device_geometry.h"
#include "urender/models/lod_select.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/flare_draw.h"
#include "urender/scene/render_lists.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/device_object_cache.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/input_layouts.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_key.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "urender/shaders/ushader_cache.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/textures.h"
#include "testing/test_paths.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace gpu = plat::gpu;
using test_support::log_recorder;

namespace {

// The picture size shared by the device's options and the readbacks: a colour image is 32 * 24 * 4
// = 3072 bytes. The reference PNG must have this size, and the pixels that the picture tests probe
// are computed from it, so a change here calls for a new reference picture.
constexpr uint32_t W = 32, H = 24;

// Reads in binary mode so that the text keeps its exact bytes: the reload test takes CRC-32s over
// them and the content build test compares them with what was written. A path that cannot be
// opened gives an empty string and no error, so a wrong folder shows up later, in whatever uses
// the text.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A counting device: forwards to the real one and counts what reaches it.
struct counting_device final : gpu::device {
    // Borrowed: the wrapper neither takes nor drops a reference on the real device, which must
    // outlive it.
    gpu::device* d;
    // Keyed by "shader", "blend", "depth", "raster" and "sampler", the five kinds counted below;
    // buffers, textures, views, input layouts and queries pass through uncounted. A kind that was
    // not yet asked for reads as 0, because operator[] adds a zero entry.
    std::map<std::string, int> calls;
    explicit counting_device(gpu::device* real) : d(real) {}
    gpu::feature_level level() const override { return d->level(); }
    gpu::buffer* create_buffer(const gpu::buffer_desc& x, const void* y) override {
        return d->create_buffer(x, y);
    }
    gpu::texture* create_texture(const gpu::texture_desc& x, const gpu::subresource_data* y) override {
        return d->create_texture(x, y);
    }
    gpu::view* create_view(gpu::view_kind k, gpu::resource* r, const gpu::view_desc* x) override {
        return d->create_view(k, r, x);
    }
    gpu::shader* create_shader(gpu::stage st, const gpu::shader_source& s) override {
        // Counted before forwarding, so a request that the real device refuses still counts. All
        // stages share this one count, compute included.
        ++calls["shader"];
        return d->create_shader(st, s);
    }
    gpu::input_layout* create_input_layout(const gpu::input_element* e, uint32_t n,
                                           gpu::shader* vs) override {
        return d->create_input_layout(e, n, vs);
    }
    gpu::blend_state* create_blend_state(const gpu::blend_desc& x) override {
        ++calls["blend"];
        return d->create_blend_state(x);
    }
    gpu::depth_stencil_state* create_depth_stencil_state(const gpu::depth_stencil_desc& x) override {
        ++calls["depth"];
        return d->create_depth_stencil_state(x);
    }
    gpu::rasterizer_state* create_rasterizer_state(const gpu::rasterizer_desc& x) override {
        ++calls["raster"];
        return d->create_rasterizer_state(x);
    }
    gpu::sampler_state* create_sampler_state(const gpu::sampler_desc& x) override {
        ++calls["sampler"];
        return d->create_sampler_state(x);
    }
    gpu::query* create_query(bool p) override { return d->create_query(p); }
};

// These three are globals because scope_services hands out the addresses of the last two: a
// pointer taken from a services object stays valid after that object is gone.
uint32_t g_shader_state = render_engine_startup;
uint8_t g_rendering = 0;
uint32_t g_frames = 0;

// The engine as the device sees it: its state, the window's rendering flag and the countdown.
struct scope_services final : render_services {
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return g_shader_state; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &g_rendering; }
    uint32_t* frames_after_load() override { return &g_frames; }
};

// A packed content tree of the demo's effect sources, their package (quality 3, no tessellation:
// the default options' package) and further files.
void write_tree(const test_support::temp_folder& folder, bool with_package,
                const std::map<std::string, std::string>& extra) {
    vfx::content_tree tree;
    std::string error;
    // The macro gives the folder of the demo's shader sources, so these tests read the real effect
    // files and not copies of them.
    const std::string src = ORVEL_DEMO_SHADERS;
    std::vector<std::string> keys;
    // The package holds what shaders.pf lists. EXPECT is used throughout this function, so a
    // failed step is reported and the rest of the tree is still written.
    EXPECT_TRUE(content::shader_list_keys(read_file(src + "/shaders.pf"), &keys, &error)) << error;
    if (with_package) {
        std::vector<uint8_t> package;
        // The 3 and the 0 are the quality and the tessellation, and they must agree with the
        // "vhigh" and "notess" of the file name below. The name is derived from the options when
        // the package is looked up, so a package built for other values would be found and yet
        // hold the wrong variants.
        EXPECT_TRUE(content::shader_package_bytes(src, keys, 3, 0, &package, &error)) << error;
        EXPECT_TRUE(tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, &error)) << error;
    }
    // These are the sources a key can be compiled from when the package lacks it or was left out.
    // effects\flare is not among them, so in these trees it has to come from the package. The
    // reload test repeats this list for its checksum: a file added here must be added there too.
    for (const char* f : {"common.h", "_default.fx", "dx10_main.fx", "dx10_layouts.fx", "portal.fx"}) {
        const std::string t = read_file(src + "/" + f);
        EXPECT_TRUE(
            tree.add_file(std::string("content\\shaders\\") + f, vfx::bytes(t.begin(), t.end()), &error));
    }
    // The caller's files go in last, under full content names such as content\shaders\modded.fx.
    for (const auto& [name, text] : extra)
        EXPECT_TRUE(tree.add_file(name, vfx::bytes(text.begin(), text.end()), &error)) << error;
    EXPECT_TRUE(tree.write(folder.root(), vfx::tree_options{}, &error)) << error;
}

// A modder's effect: not in the package; its colour comes from the key's options.
const std::string modded_fx =
    std::string("#include \"common.h\"\n#ifndef colour\n#error no colour\n#endif\n") +
    "float4 ps_c(v2p_screen i) : SV_Target { return colour; }\n"
    "technique11 normal { pass p { SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));"
    " SetPixelShader(CompileShader(ps_5_0, ps_c())); } }\n";

// The demo's shader package mounted as the content, and the render device started on it.
struct shader_scope {
    // Declared before root, so it is destroyed after it: the files are still on disk while the
    // mount on them is taken down.
    test_support::temp_folder folder{"orvel-shaders"};
    // Held by pointer so that a test can unmount the content, or mount another tree, while the
    // device keeps running; the destructor also drops it at a chosen point.
    std::unique_ptr<test_support::content_root_scope> root;
    dx11_backend& d = render_device();
    // The render code is given this object's address, so the destructor has to take it back before
    // the scope ends.
    scope_services services;
    // A constructor cannot use ASSERT to stop a test, so the result of the device start is kept
    // here, and each test checks it before it touches the device.
    bool ok = false;

    explicit shader_scope(bool with_package = true, const std::map<std::string, std::string>& extra = {}) {
        write_tree(folder, with_package, extra);
        // Mounted after the tree is written, and before the package load and the device start,
        // which both read from it.
        root = std::make_unique<test_support::content_root_scope>(folder.root());

        // The services, the start hook and the options all have to be in place before d.init()
        // further down, since the start uses them.
        render_set_services(&services);
        shaders_install_device_start();
        g_render_options.width = W;
        g_render_options.height = H;
        g_render_options.api = 2;
        // The options are applied before load_package because the package's name is picked from
        // them: quality 3 without tessellation selects shaders.dx11_vhigh_notess. The device start
        // comes after the load in turn, so that it can make the main effects from the package.
        render_front_end()->apply_options();
        shader_manager::instance().load_package();
        // No window: the device draws into its own base targets, which the picture tests copy
        // back.
        d.set_window(nullptr);
        ok = d.init() != 0;
        g_backend = &d;
    }
    // Undoes the constructor so that the next test starts clean, since the device, the options and
    // the shader manager are shared by the whole process. The device is destroyed first, while its
    // services, options and content are still there.
    ~shader_scope() {
        d.destroy();
        g_backend = nullptr;
        d.set_start_services(nullptr);
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
        root.reset();
        // Loaded again after the content is unmounted and the options are back at their defaults.
        // Without this the shared manager would carry this scope's package into the next test.
        shader_manager::instance().load_package();
    }
};

// Gives the compiled effect, or an empty vector when the compiler refuses the text, so callers can
// check empty(). The compiler reports through the log, not through a return value, which is why a
// recorder stands around the call; its lines are appended to *errors when the caller asks for
// them.
std::vector<uint8_t> compile(const std::string& text, std::string* errors = nullptr) {
    u_vector<uint8_t> out;
    log_recorder log;
    const bool ok = render_device().compile_effect(text.data(), text.size(), out, nullptr);
    if (errors)
        for (const std::string& l : log.lines())
            *errors += l + "\n";
    return ok ? std::vector<uint8_t>(out.begin(), out.end()) : std::vector<uint8_t>();
}

// The vertex shader takes the vertex's number and no vertex data, so effects made from this text
// need no input layout. A technique has to name vs or ps in a pass for it to be compiled into the
// effect.
const char* const simple_vs =
    "float4 vs(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }\n"
    "float4 ps() : SV_Target { return float4(1, 1, 1, 1); }\n";

// Builds an effect of n techniques named t0 to t(n-1), each with one pass over the same two
// shaders. techniques(3) gives t0, t1 and t2; the names let a test see where a list was cut.
std::string techniques(uint32_t n) {
    std::string t = simple_vs;
    for (uint32_t i = 0; i < n; ++i)
        t += "technique11 t" + std::to_string(i) +
             " { pass p { SetVertexShader(CompileShader(vs_5_0, vs())); SetPixelShader(CompileShader(ps_5_0, "
             "ps())); } }\n";
    return t;
}

// ---- device object cache ----

TEST(device_object_cache, keysCrcLengthAndKindAndMovesHitsForward) {
    // The key holds the kind in its top 8 bits, the low 24 bits of the length below them and the
    // CRC in the low 32. The length 0x1ABCDEF is longer than 24 bits on purpose: its leading 1 is
    // dropped, which leaves ABCDEF, and the kind 5 above it stays unharmed.
    EXPECT_EQ(device_object_cache::make_key(0x12345678, 0x1ABCDEF, 5), 0x05ABCDEF12345678ull);
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    // The cache is built on the counting wrapper, so the counts are the requests that the cache
    // could not answer itself. Declared in this order, the cache goes first, then the wrapper,
    // then the device.
    counting_device dev(s.d.gpu_device());
    device_object_cache cache(&dev);
    gpu::blend_state* made[10];
    for (uint32_t i = 0; i < 10; ++i) {
        gpu::blend_desc b;
        // The descriptor is hashed as raw bytes, padding included, as the check against crc32(&b,
        // sizeof b) shows. Zeroing it first makes equal states equal byte for byte; leftover stack
        // bytes in the padding would give the same state a different key.
        gpu::zero_desc(&b);
        // Ten different masks make ten different descriptors, and so ten entries in the order of
        // their creation: entry i belongs to mask i.
        b.targets[0].write_mask = uint8_t(i);
        const uint32_t crc = cache.blend(b, &made[i]);
        EXPECT_EQ(crc, crc32(&b, sizeof b));
        EXPECT_EQ(cache.key_at(i),
                  device_object_cache::make_key(crc, sizeof b, device_object_cache::kind_blend));
    }
    gpu::blend_desc last;
    gpu::zero_desc(&last);
    last.targets[0].write_mask = 9;
    const uint64_t key = cache.key_at(9);
    // Each hit swaps the entry one place towards the front, so three hits carry it from place 9
    // over 8 and 7 to 6. Frequent states therefore gather at the front without a sort.
    for (int i = 0; i < 3; ++i) {
        gpu::blend_state* again = nullptr;
        cache.blend(last, &again);
        EXPECT_EQ(again, made[9]);
        // Every request hands the caller a reference of its own, even on a hit, so each one is
        // released here while made[9] stays held until the end.
        again->release();
    }
    EXPECT_EQ(cache.key_at(6), key);
    EXPECT_EQ(dev.calls["blend"], 10);
    for (gpu::blend_state* b : made)
        b->release();

    // Shader code whose bytes are a prefix of another's has its own key; compute shaders are made on
    // every request.
    const std::vector<uint8_t> fx = compile(techniques(1));
    // With the cache passed in, the effect's shaders are created through it, and the pixel
    // shader's code is therefore in the cache before the test asks for it directly.
    gpu::fx_effect* e = gpu::fx_create_effect(fx.data(), fx.size(), &cache);
    ASSERT_NE(e, nullptr);
    uint32_t n = 0;
    const uint8_t* code = e->technique_by_index(0)->pass(0)->shader_code(gpu::stage::pixel, &n);
    // The same code with one zero byte added: n and n + 1 bytes that agree in the first n.
    std::vector<uint8_t> longer(code, code + n);
    longer.push_back(0);
    gpu::shader* a = nullptr;
    gpu::shader* b = nullptr;
    // Read after the effect was made, so that the shaders created for the effect stay out of the
    // difference.
    const int before = dev.calls["shader"];
    cache.shader_code(gpu::stage::pixel, code, n, &a); // already there from the effect
    cache.shader_code(gpu::stage::pixel, longer.data(), uint32_t(longer.size()), &b);
    // The longer code is not the cached one: a key of its own (damaged, so no object).
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(device_object_cache::make_key(crc32(code, n), n, 5),
              device_object_cache::make_key(crc32(longer.data(), longer.size()), uint32_t(longer.size()), 5));
    ASSERT_NE(a, nullptr);
    a->release();
    // Taken after both pixel shader requests, so the comparison further down covers the compute
    // requests alone.
    const uint32_t entries = cache.size();
    for (int i = 0; i < 2; ++i) {
        gpu::shader* c = nullptr;
        cache.compute_shader(code, n, &c);
        // The bytes are pixel shader code, so a compute shader may not come of them. The test is
        // about the request reaching the device, not about its result.
        if (c) c->release();
    }
    // The two compute requests account for the whole difference; the pixel code that was already
    // cached adds nothing.
    EXPECT_EQ(dev.calls["shader"], before + 2);
    EXPECT_EQ(cache.size(), entries);
    e->release();
}

// Two effects are made from the same bytes through one cache. Sharing is checked by comparing
// pointers and the passes' ids, and the counts show that the second effect cost no new blend state
// or shader. The pass sets a vertex shader and no pixel shader, hence one shader and not two.
TEST(device_object_cache, equalStatesOfTwoEffectsAreOneObject) {
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    counting_device dev(s.d.gpu_device());
    device_object_cache cache(&dev);
    const std::string text = std::string(simple_vs) +
                             "BlendState add { BlendEnable[0] = TRUE; SrcBlend = ONE; DestBlend = ONE; };\n"
                             "technique11 t { pass p { SetVertexShader(CompileShader(vs_5_0, vs()));\n"
                             "  SetBlendState(add, float4(0, 0, 0, 0), 0xFFFFFFFF); } }\n";
    const std::vector<uint8_t> fx = compile(text);
    gpu::fx_effect* a = gpu::fx_create_effect(fx.data(), fx.size(), &cache);
    gpu::fx_effect* b = gpu::fx_create_effect(fx.data(), fx.size(), &cache);
    ASSERT_TRUE(a && b);
    gpu::fx_pass_state pa, pb;
    // capture copies what the pass would bind into pa, so the two passes can be compared without
    // drawing.
    a->technique_by_index(0)->pass(0)->capture(&pa);
    b->technique_by_index(0)->pass(0)->capture(&pb);
    EXPECT_EQ(pa.blend, pb.blend);
    EXPECT_EQ(pa.shaders[1], pb.shaders[1]);
    EXPECT_EQ(pa.id, pb.id);
    EXPECT_EQ(dev.calls["blend"], 1);
    EXPECT_EQ(dev.calls["shader"], 1);
    a->release();
    b->release();
}

// ---- effects from compiled bytes ----

TEST(device_effects, techniqueListsEndWithAnEmptyEntryOrStopAtEighteen) {
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    struct row {
        uint32_t techniques, entries;
    };
    // Three techniques give four entries, the last one empty, so a reader can walk to the empty
    // entry. Twenty are cut at eighteen, t0 to t17, and there is no room for the empty entry: code
    // that walks the list must stop at its size as well.
    for (const row r : {row{3, 4}, row{20, 18}}) {
        const std::vector<uint8_t> fx = compile(techniques(r.techniques));
        ASSERT_FALSE(fx.empty());
        u_vector<shader_technique> list;
        effect* e = s.d.create_effect(fx.data(), fx.size(), list);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(list.size(), r.entries) << r.techniques;
        EXPECT_STREQ(list[0].name.c_str(), "t0");
        EXPECT_EQ(list[0].flags, 0u); // no annotations
        // Even a pass that sets nothing but its shaders has a pass state, so zero can stand for an
        // entry without one.
        EXPECT_NE(list[0].pass_state, 0u);
        if (r.techniques < 18) {
            EXPECT_EQ(list.back().technique, nullptr);
            EXPECT_TRUE(list.back().name.empty());
        } else {
            EXPECT_STREQ(list.back().name.c_str(), "t17");
        }
        s.d.drop_dead_reflections(nullptr, 0);
        e->release();
    }
}

// A shader reads its textures under names starting with s_, and the slot table names them t_. The
// match swaps the prefix and drops a "_local" ending, so s_base and s_base_local both count for
// t_base. The effect must also declare the t_ name; a slot it does not declare, or that none of
// its shaders read, keeps 0.
TEST(device_effects, slotMasksReadTheShadersResourcesByTheirNames) {
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    const std::string text = R"(
Texture2D t_base; Texture2D t_bump; Texture2D bump_map;
Texture2D s_base : register(t3);
Texture2D s_base_local : register(t0);
Texture2D s_unused : register(t5);
SamplerState smp : register(s1);
float4 vs(uint id : SV_VertexID) : SV_Position { return s_base_local.Load(int3(0, 0, 0)); }
float4 ps() : SV_Target { return s_base.Sample(smp, float2(0, 0)) + s_unused.Sample(smp, float2(0, 0)); }
technique11 plain < bool wmark = true; > { pass p { SetVertexShader(CompileShader(vs_5_0, vs())); SetPixelShader(CompileShader(ps_5_0, ps())); } }
technique11 pixel_only < bool instancing = true; bool wmark = false; > { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }
)";
    const std::vector<uint8_t> fx = compile(text);
    ASSERT_FALSE(fx.empty());
    u_vector<shader_technique> list;
    effect* e = s.d.create_effect(fx.data(), fx.size(), list);
    ASSERT_NE(e, nullptr);
    // The annotations become bits: wmark is 1 and instancing is 2. The second technique has
    // instancing set and wmark written out as false, so it gives 2: an annotation counts by its
    // value and not by being there.
    EXPECT_EQ(list[0].flags, 1u);
    EXPECT_EQ(list[1].flags, 2u);
    log_recorder log;
    // s_unused is read by the pixel shader, but the effect declares no "t_unused": it keeps 0.
    slot_value slots[] = {{"t_base", 0}, {"t_unused", 0}, {"t_bump", 0}, {"bump_map", 0}};
    s.d.texture_slot_masks(e, 0, slots, 4);
    // Each stage has four bits that hold its register plus one, so 0 can mean "not read". The
    // pixel shader reads s_base at t3, which gives 4 in the low bits; the vertex shader reads
    // s_base_local at t0, which gives 1 in the next four. Together that is 4 + 16 = 20.
    EXPECT_EQ(slots[0].value, 4u | (1u << 4));
    EXPECT_EQ(slots[1].value, 0u);
    // t_bump is declared, but no shader of the technique reads an s_bump.
    EXPECT_EQ(slots[2].value, 0u);
    EXPECT_TRUE(log.has_line("! detected effect texture with unexpected name! [bump_map]"));
    slot_value pixel[] = {{"t_base", 0}};
    s.d.texture_slot_masks(e, 1, pixel, 1);
    // The second technique has no vertex shader, so the vertex bits stay 0 and the pixel part
    // alone is left.
    EXPECT_EQ(pixel[0].value, 4u);
    s.d.drop_dead_reflections(nullptr, 0);
    e->release();
}

// Engine buffers are matched by name, and the register comes from the effect's own shader. If the
// binding used the engine's usual register instead, a shader that declares cb_screen elsewhere
// would read whatever else is bound there.
TEST(device_effects, theEngineBuffersGoWhereTheEffectReadsThemByName) {
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    // cb_screen read at another register than the engine binds it; cb_other is no engine buffer.
    const std::string text = R"(
cbuffer cb_screen : register(b9) { float4 first_row; };
cbuffer cb_other : register(b10) { float4 other; };
float4 ps() : SV_Target { return first_row + other; }
technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }
)";
    const std::vector<uint8_t> fx = compile(text);
    ASSERT_FALSE(fx.empty());
    u_vector<shader_technique> list;
    effect* e = s.d.create_effect(fx.data(), fx.size(), list);
    ASSERT_NE(e, nullptr);
    cbuffer_manager& cb = cbuffer_manager::instance();
    // Starts at a value past every valid index, so that a name which is not found fails the
    // ASSERT_LT below and is not used as an index.
    uint32_t screen = cbuffer_manager::max_buffers;
    for (uint32_t i = 0; i < cb.buffer_count(); ++i)
        if (std::strcmp(cb.buffer_name(i), "cb_screen") == 0) screen = i;
    ASSERT_LT(screen, cb.buffer_count());
    ASSERT_NE(list[0].technique, nullptr);
    // The list keeps the technique behind a plain pointer; on this backend it is an
    // effect_technique, whose passes carry the blocks that are bound at draw time.
    const pass_state_block& b = static_cast<effect_technique*>(list[0].technique)->passes[0].block;
    // One and not two: cb_other is also read by the shader, but no engine buffer has its name, so
    // it gets no entry in the block.
    ASSERT_EQ(b.constant_count, 1u);
    EXPECT_EQ(b.constants[0].stage, uint32_t(gpu::stage::pixel));
    EXPECT_EQ(b.constants[0].reg, 9u);
    EXPECT_EQ(b.constants[0].b, cb.device_buffer(screen));
    // Again into the same effect: the one buffer it reads by an engine name.
    EXPECT_EQ(cb.bind_into(e->fx), 1u);
    // A missing effect binds nothing and is no error.
    EXPECT_EQ(cb.bind_into(nullptr), 0u);
    s.d.drop_dead_reflections(nullptr, 0);
    e->release();
}

// Compiling needs no started device, so this test makes no shader_scope. A failure returns false,
// leaves the output empty and puts the compiler's own text in the log, where the unknown name must
// be readable.
TEST(device_effects, aBadEffectLogsTheCompilersText) {
    log_recorder log;
    u_vector<uint8_t> out;
    const std::string text = "float4 ps() : SV_Target { return nothing_here; }\n"
                             "technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }\n";
    EXPECT_FALSE(render_device().compile_effect(text.data(), text.size(), out, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("! DX11: error on shader compilation! ["));
    EXPECT_TRUE(log.contains("nothing_here"));
    // Includes stay inside the shader folder.
    const std::string climbing = "#include \"../secret.h\"\n";
    // The include is refused by its path, as the log line shows, so no such file has to exist for
    // the test.
    EXPECT_FALSE(render_device().compile_effect(climbing.data(), climbing.size(), out, nullptr));
    EXPECT_TRUE(log.has_line("! [shader] include refused: [../secret.h]"));
}

// ---- constant buffers ----

TEST(constant_buffers, startMakesFourteenBuffersAndUploadsOnlyWhatWasWritten) {
    // Made before the scope, because the buffers are created and logged while the device starts.
    log_recorder log;
    shader_scope s(false);
    ASSERT_TRUE(s.ok);
    uint32_t made = 0;
    for (const std::string& l : log.lines())
        made += l.rfind("* render: creating CB '", 0) == 0;
    EXPECT_EQ(made, 14u);
    // Buffers are made of rows of 16 bytes: 192 bytes are 12 rows, and the 3856 of cb_bones are
    // 241.
    EXPECT_TRUE(log.has_line("* render: creating CB 'cb_screen', 192 bytes"));
    EXPECT_TRUE(log.has_line("* render: creating CB 'cb_bones', 3856 bytes"));
    cbuffer_manager& cb = cbuffer_manager::instance();
    EXPECT_EQ(cb.member_count(), 72u);
    EXPECT_STREQ(cbuffer_manager::shared_constant_name(20), "g_color");
    EXPECT_STREQ(cbuffer_manager::shared_constant_name(21), "pp_gasmask");
    EXPECT_STREQ(cbuffer_manager::shared_constant_name(22), "pp_gasmask_c");
    EXPECT_EQ(cb.location(20), cb.member_location("g_color"));
    // A location packs the buffer's index above a 16-bit row number. The row is taken out with &
    // 0xffff here and in the checks below, and it counts through the rows of all buffers as
    // cb.row() expects it.
    EXPECT_EQ(cb.location(14), cbuffer_manager::make_location(2, cb.member_location("rtdim") & 0xffff));
    // An unknown name gives 0, so a caller has to read 0 as "not there".
    EXPECT_EQ(cb.member_location("no_such_member"), 0u);
    ASSERT_NE(cb.samplers(), nullptr);

    // The constants and their upload belong to the render backend, so its lock is held from here
    // to the end of the test.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    // A first upload sends whatever the start left written. Without it, the counts after the next
    // upload would include buffers this test did not touch.
    cb.upload(s.d.gpu_context());
    const float v[4] = {1, 2, 3, 4};
    s.d.set_constant_vector(14, v); // rtdim, in cb_screen
    cb.upload(s.d.gpu_context());
    // One vector was set, so one buffer goes up, and it goes up whole: 192 bytes for cb_screen and
    // 0 for the other thirteen.
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_EQ(cb.uploaded_bytes(i), i == 2 ? 192u : 0u) << i;
    // Ten bones: the step row and the ten; the next plain write sends all 241 rows.
    float bones[40] = {};
    // Ten rows of four floats, which is what the array of 40 holds. Nothing follows this member in
    // its buffer, so the upload can stop after the last row written: (1 + 10) * 16 = 176 bytes and
    // not 3856.
    s.d.set_constant_rows(16, bones, 10);
    cb.upload(s.d.gpu_context());
    EXPECT_EQ(cb.uploaded_bytes(8), 11u * 16);
    s.d.set_constant_vector(17, v);
    cb.upload(s.d.gpu_context());
    EXPECT_EQ(cb.uploaded_bytes(8), 241u * 16);
    // Rows written into a member that others follow send the whole buffer: the upload replaces
    // every row, and the members after it may have been written frames before.
    float shadow[16] = {};
    s.d.set_constant_rows(37, shadow, 4); // m_shadow, in cb_light
    cb.upload(s.d.gpu_context());
    // Four rows are 64 bytes, yet all 16 rows go up, 256 bytes, because of the members after
    // m_shadow.
    EXPECT_EQ(cb.uploaded_bytes(12), 16u * 16);
    // A matrix into a 3-row member writes 3 rows, into a 4-row member 4.
    matrix m = matrix::identity();
    // One element off the diagonal shows which way round the matrix is stored: m[3][0] must turn
    // up as the w of the first row, so the rows written are the matrix's columns.
    m.m[3][0] = 5;
    // Fills the member's three rows and the one after it with -1, a value that the matrix does not
    // contain, so a write that runs one row too far is seen.
    for (uint32_t r = 0; r < 4; ++r)
        *cb.row((cb.location(48) & 0xffff) + r) = vec4f{-1, -1, -1, -1};
    s.d.set_constant_matrix(48, m); // prev_xform, 3 rows
    EXPECT_FLOAT_EQ(cb.row(cb.location(48) & 0xffff)->w, 5.0f);
    // The 3-row member leaves the row after it (the first bone of the next member) alone.
    EXPECT_FLOAT_EQ(cb.row((cb.location(48) & 0xffff) + 3)->x, -1.0f);
    s.d.set_constant_matrix(13, m); // m_screen, 4 rows
    // The fourth row holds the matrix's last column, whose final element is the identity's 1. A
    // write of three rows would leave it out.
    EXPECT_FLOAT_EQ(cb.row((cb.location(13) & 0xffff) + 3)->w, 1.0f);
}

// ---- input layouts ----

TEST(input_layouts, formatsTheirStridesAndSharedObjects) {
    // Collected by id, since a format's place in the table and its id differ: place 2 holds id 3.
    std::map<uint32_t, uint32_t> strides;
    for (uint32_t i = 0; i < vertex_format_count(); ++i)
        strides[vertex_format_at(i).id] = vertex_format_stride(vertex_format_at(i));
    // The ids 12 and 0 have no format, so the ids are not a gapless range and must not be used as
    // table indexes.
    EXPECT_EQ(strides.count(12), 0u);
    EXPECT_EQ(strides.count(0), 0u);
    EXPECT_EQ(strides[16], 4u);
    EXPECT_EQ(strides[3], 32u);
    EXPECT_EQ(strides[15], 144u);
    EXPECT_EQ(strides[8], 12u);
    const vertex_format& level = vertex_format_at(2);
    ASSERT_EQ(level.id, 3u);
    // The element is four 16-bit integers, 8 bytes at offset 24, so it ends at 32, the stride
    // expected for this format above.
    EXPECT_EQ(level.elements[4].offset, 24u);
    EXPECT_EQ(level.elements[4].fmt, gpu::format::r16g16b16a16_sint);

    shader_scope s;
    ASSERT_TRUE(s.ok);
    ASSERT_NE(s.d.main_effect(2), nullptr);
    // The layouts were made against "dx10_layouts": ask the device for them through set_streams.
    gpu::input_layout* l3 = nullptr;
    gpu::input_layout* l4 = nullptr;
    gpu::input_layout* l5 = nullptr;
    gpu::input_layout* l6 = nullptr;
    gpu::input_layout* l12 = nullptr;
    // A small wrapper that puts the device and the id in one call, so the checks below read alike.
    struct probe {
        static gpu::input_layout* of(dx11_backend& d, uint32_t id) { return d.layout_at(id); }
    };
    l3 = probe::of(s.d, 3);
    l4 = probe::of(s.d, 4);
    l5 = probe::of(s.d, 5);
    l6 = probe::of(s.d, 6);
    l12 = probe::of(s.d, 12);
    EXPECT_NE(l3, nullptr);
    // The formats 3 and 4 share one layout object, and so do 5 and 6: equal descriptions are not
    // made twice. Id 12 has no format and gives null. With the twelve ids in the loop below, every
    // id from 1 to 17 is covered.
    EXPECT_EQ(l3, l4);
    EXPECT_NE(l5, nullptr);
    EXPECT_EQ(l5, l6);
    EXPECT_EQ(l12, nullptr);
    for (uint32_t id : {1u, 2u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 16u, 17u})
        EXPECT_NE(probe::of(s.d, id), nullptr) << id;
    EXPECT_EQ(s.d.layout_stride(16), 4u);
}

// ---- the package ----

std::vector<uint8_t> chunk(uint32_t key, uint32_t unpacked, const std::vector<uint8_t>& block) {
    // Builds one package chunk by hand, so that its fields can be wrong on purpose. Eight bytes
    // come first, the second four of them being the size, then 16 bytes with the key, the unpacked
    // size and two zeros, then the block. The size counts what follows the first eight bytes: a
    // block of 5 gives 16 + 5 = 21, and the chunk is 29 bytes long.
    std::vector<uint8_t> c;
    auto u32 = [&](uint32_t v) {
        // Writes the lowest byte first, so the size's low byte lands at offset 4 of the chunk; the
        // damaged cases below change just that byte.
        for (int i = 0; i < 4; ++i)
            c.push_back(uint8_t(v >> (8 * i)));
    };
    u32(0);
    u32(uint32_t(16 + block.size()));
    u32(key);
    u32(unpacked);
    u32(0);
    u32(0);
    c.insert(c.end(), block.begin(), block.end());
    return c;
}

// The loader walks the chunks from the front and looks entries up by the CRC of the name. Case
// does not matter in a name, so "Key_One" and "key_one" are one key and the later chunk is
// ignored. Damage at the end of a file must leave the entries before it usable.
TEST(shader_package, firstChunkOfAKeyWinsAndDamageEndsTheScan) {
    u_vector32<uint8_t> pkg;
    const uint8_t a[] = "first effect bytes";
    const uint8_t b[] = "second effect bytes!";
    ASSERT_TRUE(shader_package_append(pkg, "Key_One", a, sizeof a));
    ASSERT_TRUE(shader_package_append(pkg, "key_one", b, sizeof b));
    ASSERT_TRUE(shader_package_append(pkg, "key_two", b, sizeof b));
    std::vector<uint8_t> bytes(pkg.begin(), pkg.end());
    // The length up to the last whole chunk, kept because the stray tail is added next and the
    // damaged files below must start from a clean boundary.
    const size_t whole = bytes.size();
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7}); // a tail under 8 bytes
    ushader_cache cache;
    cache.load_bytes(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(cache.size(), 2u);
    u_vector<uint8_t> out;
    ASSERT_TRUE(cache.lookup(str_shared("key_one"), out));
    // Both sides include the literal's closing zero byte, since sizeof was used when the chunk was
    // written: the lookup gives back the exact length.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(reinterpret_cast<const char*>(a), sizeof a));

    log_recorder log;
    EXPECT_FALSE(cache.lookup(str_shared("key_three"), out));
    EXPECT_TRUE(
        log.has_line("!Cannot Find Precompiled Shader! Shader: [key_three], Add It To [shaders.pf] And "
                     "Rebuild Content Packages!"));
    // A chunk of under 16 bytes or reaching past the end ends the scan; an unpacked size past the cap
    // skips its key; a block that does not unpack to exactly its size fails its lookup.
    struct bad_case {
        const char* name;
        std::vector<uint8_t> tail;
        uint32_t entries;
        bool third_found;
    };
    const uint32_t k3 = str_shared("key_three").crc();
    std::vector<uint8_t> past = chunk(k3, 4, {0x40, 1, 2, 3, 4});
    // Claims 200 bytes where 21 are left, so the chunk reaches past the end of the file.
    past[4] = 200;
    std::vector<uint8_t> small = chunk(k3, 4, {});
    // One less than the 16 bytes that the fixed fields alone need.
    small[4] = 15;
    // The five-byte block unpacks to four bytes. With 4 given as its unpacked size the key is
    // found; with 9 the key is still entered, making 3 entries, and its lookup fails. So a size
    // that does not match is noticed at the lookup, not at the load.
    const bad_case cases[] = {
        {"pastTheEnd", past, 2, false},
        {"under16", small, 2, false},
        {"hugeUnpacked", chunk(k3, ushader_cache::max_unpacked + 1, {0x40, 1, 2, 3, 4}), 2, false},
        {"wrongUnpacked", chunk(k3, 9, {0x40, 1, 2, 3, 4}), 3, false},
        {"good", chunk(k3, 4, {0x40, 1, 2, 3, 4}), 3, true},
    };
    for (const bad_case& c : cases) {
        // The two whole chunks' keys are in front of every bad tail, so 2 entries mean that the
        // tail was dropped and nothing before it was lost.
        std::vector<uint8_t> file(bytes.begin(), bytes.begin() + long(whole));
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        ushader_cache damaged;
        damaged.load_bytes(file.data(), uint32_t(file.size()));
        EXPECT_EQ(damaged.size(), c.entries) << c.name;
        EXPECT_EQ(damaged.lookup(str_shared("key_three"), out), c.third_found) << c.name;
    }
    // No package: an empty table.
    ushader_cache none;
    none.load_bytes(nullptr, 0);
    EXPECT_EQ(none.size(), 0u);
    char name[260];
    shader_package_key k;
    k.quality = 2;
    k.tessellation = 1;
    // The name is put together from the key: quality 2 gives "high" and 0 gives "low", and the
    // tessellation flag picks "tess" or "notess". These must be the names the content build
    // writes.
    ASSERT_TRUE(shader_package_name(k, name, sizeof name));
    EXPECT_STREQ(name, "content\\shaders\\shaders.dx11_high_tess");
    k.tessellation = 0;
    k.quality = 0;
    ASSERT_TRUE(shader_package_name(k, name, sizeof name));
    EXPECT_STREQ(name, "content\\shaders\\shaders.dx11_low_notess");
    EXPECT_STREQ(shader_cache_folder(2), "cache\\shaders_dx11\\");
    // An api without a folder of its own still gets a usable name, not null.
    EXPECT_STREQ(shader_cache_folder(7), "cache\\shaders_unknown_api\\");
}

// Follows a name through the manager: the records it already has, then the package, then the
// source in the content tree. What fails in all of them leaves no record behind, so the counts are
// checked after each step.
TEST(shader_package, effectsComeFromThePackageOnceAndMissingKeysCompileFromSource) {
    // Made before the scope, so that the choice of the package during the start is in the log.
    log_recorder log;
    const std::string extra_fx =
        std::string("#include \"common.h\"\n#ifndef colour\n#error no colour\n#endif\n") +
        "float4 ps_c(v2p_screen i) : SV_Target { return colour; }\n"
        "technique11 normal { pass p { SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));"
        " SetPixelShader(CompileShader(ps_5_0, ps_c())); } }\n";
    shader_scope s(true, {{"content\\shaders\\modded.fx", extra_fx}});
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(
        log.has_line("* [render] selected shaders package: [content\\shaders\\shaders.dx11_vhigh_notess]"));
    EXPECT_TRUE(log.contains("* [render] ushader_cache::binfile "));
    // No lookup missed so far, so the main effects of the start came from the package and not from
    // the sources that are also in the tree.
    EXPECT_FALSE(log.contains("!Cannot Find"));
    shader_manager& sm = shader_manager::instance();
    ASSERT_NE(s.d.main_effect(0), nullptr);
    // The main effects already have records, so the places below are counted from here.
    const uint32_t base = sm.effect_count();
    effect_record* a = sm.effect_by_name("portal", "unknown");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sm.effect_count(), base + 1);
    EXPECT_EQ(sm.effect_by_name("PORTAL", "unknown"), a); // case-only differences: one effect
    effect_record* b = sm.effect_by_name("deffer_level", "unknown");
    ASSERT_NE(b, nullptr);
    // A new record goes to the end: portal is at base and deffer_level at base + 1. The next
    // request for deffer_level finds it there and swaps it one place forward, which puts it at
    // base. A record's index is therefore no lasting handle; its pointer is.
    EXPECT_EQ(sm.effect_at(base + 1), b);
    EXPECT_EQ(sm.effect_by_name("deffer_level", "unknown"), b);
    EXPECT_EQ(sm.effect_at(base), b); // one place forward
    EXPECT_EQ(sm.effect_count(), base + 2);

    // A modder's effect: not in the package, compiled from its source with the key's options.
    log.clear();
    // The name is lowered as a whole, as the logged key shows, so the option reaches the source as
    // the define "colour" that its #ifndef looks for.
    effect_record* m = sm.effect_by_name("modded/COLOUR=float4(0,1,0,1)", "unknown");
    ASSERT_NE(m, nullptr) << log.lines().size();
    EXPECT_TRUE(log.contains("!Cannot Find Precompiled Shader! Shader: [modded/colour=float4(0,1,0,1)]"));
    EXPECT_TRUE(
        log.has_line("* [shader] compiling 'modded/colour=float4(0,1,0,1)' [content\\shaders\\modded.fx]"));
    EXPECT_TRUE(log.contains("! DX11: error on shader compilation!") == false);
    // A source that is missing: null and no record.
    const uint32_t n = sm.effect_count();
    // Both the package and the source folder are tried, and the log names the file that was looked
    // for.
    EXPECT_EQ(sm.effect_by_name("nothing_like_it", "unknown"), nullptr);
    EXPECT_TRUE(
        log.has_line("* [shader] compiling 'nothing_like_it' [content\\shaders\\nothing_like_it.fx]"));
    EXPECT_EQ(sm.effect_count(), n);
    // A source that fails leaves no record to wait on either.
    EXPECT_EQ(sm.effect_by_name("modded", "unknown"), nullptr);
    EXPECT_EQ(sm.effect_count(), n);
}

TEST(shader_package, theContentBuildWritesEveryQualityAndTessellationAndTheSources) {
    test_support::temp_folder out{"orvel-packages"};
    std::vector<std::string> written, keys;
    std::string why;
    // One call writes the packages for the four qualities with and without tessellation, eight in
    // all, and copies the sources beside them.
    ASSERT_TRUE(content::build_shader_packages(ORVEL_DEMO_SHADERS, out.path(), &written, &why)) << why;
    ASSERT_TRUE(
        content::shader_list_keys(read_file(std::string(ORVEL_DEMO_SHADERS) + "/shaders.pf"), &keys, &why));
    for (const char* q : {"low", "nrm", "high", "vhigh"})
        for (const char* t : {"_tess", "_notess"}) {
            const std::string rel = std::string("shaders/shaders.dx11_") + q + t;
            EXPECT_NE(std::find(written.begin(), written.end(), rel), written.end()) << rel;
            const std::string bytes = out.read(rel);
            ushader_cache cache;
            cache.load_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
            // The loader keeps one entry for each key, so a missing key or two keys with one CRC
            // would make this count too small.
            EXPECT_EQ(cache.size(), keys.size()) << rel; // every key, each once
        }
    EXPECT_NE(std::find(keys.begin(), keys.end(), "effects\\flare"), keys.end());
    for (const char* src : {"shaders/common.h", "shaders/portal.fx", "shaders/dx10_layouts.fx",
                            "shaders/effects/flare.fx", "shaders/effects/glow.h"})
        EXPECT_EQ(out.read(src), read_file(std::string(ORVEL_DEMO_SHADERS) + "/" + (src + 8))) << src;

    // A key whose effect does not compile fails the build, naming the key; the log has the compiler's text.
    test_support::temp_folder broken{"orvel-broken-shaders"};
    // A line that starts with # is a remark in the list, so "broken" is the one key of this
    // folder.
    ASSERT_TRUE(broken.write("shaders.pf", "# one key\nbroken\n"));
    ASSERT_TRUE(broken.write(
        "broken.fx", "float4 ps() : SV_Target { return not_declared; }\n"
                     "technique11 normal { pass p { SetPixelShader(CompileShader(ps_5_0, ps())); } }\n"));
    written.clear();
    log_recorder log;
    EXPECT_FALSE(content::build_shader_packages(broken.path(), out.path(), &written, &why));
    // why holds the key in quotes, which tells a content author which line of the list to look at.
    EXPECT_NE(why.find("'broken'"), std::string::npos) << why;
    EXPECT_TRUE(log.contains("not_declared"));
    // A source folder that does not exist is a failure too, not an empty package.
    EXPECT_FALSE(content::build_shader_packages(out / "nowhere", out.path(), &written, &why));
}

// The name before the first slash is the effect's file, and each "/name=value" after it becomes a
// define. The key's own options come first, in the key's order, and the platform's ten follow,
// which makes twelve here. SHADERS_PLATFORM, QUALITY_LEVEL and DX11_TESSELLATION carry the package
// key's api, quality and tessellation.
TEST(shader_package, definesCarryTheKeyAndThePlatform) {
    shader_package_key k;
    k.api = 2;
    k.quality = 1;
    k.tessellation = 1;
    const shader_defines d("deffer_level/use_bumpmap=1/no_parr=1", k);
    EXPECT_STREQ(d.base(), "deffer_level");
    std::vector<std::string> got;
    for (uint32_t i = 0; i < d.count(); ++i)
        got.push_back(std::string(d.name(i)) + "=" + d.value(i));
    const std::vector<std::string> want = {"use_bumpmap=1",       "no_parr=1",          "DX11_MODE=1",
                                           "DX11_TESSELLATION=1", "SHADERS_PLATFORM=2", "QUALITY_LEVEL=1",
                                           "SP_DX11=2",           "SP_XBOX=4",          "SP_PS3=5",
                                           "SP_WIIU=6",           "SP_OGL=7",           "SP_ORBIS=8"};
    EXPECT_EQ(got, want);
    // The entry after the last define has a null name: the compiler takes the list without a count
    // and stops there.
    EXPECT_EQ(d.list()[d.count()].name, nullptr);
}

// ---- material keys ----

struct key_case {
    // Becomes the end of the test's name through the lambda at the bottom of the table, so it may
    // hold letters, digits and underscores alone and must differ from case to case.
    const char* name;
    const char* shader;
    const char* textures;
    // Fills the %s of a shader name; null takes the context's default kind, "level" in these
    // cases.
    const char* kind;
    // A plain pointer: the computed keys it is given come from file-level strings, which live as
    // long as the program.
    const char* key;
    const char* texture_string;
};

class material_keys : public ::testing::TestWithParam<key_case> {};

// The metadata all key cases share, filled once on the first call by the initialiser of a static.
// The spaces around " wall_bump " are there to be trimmed. The displacement sits on the bump
// texture's entry, not on the base texture's: 1 on wall_bump and 3 on rock_bump lead to different
// options in the keys.
texture_metadata_table& demo_metadata() {
    static texture_metadata_table m;
    static bool filled = [] {
        auto add = [&](const char* name, uint32_t type, const char* bump, const char* detail,
                       uint32_t displacement) {
            texture_metadata r;
            r.name = str_shared(name);
            r.set_type(type);
            r.bump_name = str_shared(bump);
            r.detail_name = str_shared(detail);
            r.set_displacement(displacement);
            m.add(r);
        };
        add("wall", 0, " wall_bump ", "", 0);
        add("wall_bump", 5, "", "", 1);
        add("rock", 0, "rock_bump", "rock_detail", 0);
        add("rock_bump", 5, "", "", 3);
        // The list ends with a comma, so the fourth detail name is empty: the texture string must
        // then stop at t_d2 and t_n2 and not name an empty t_d3.
        add("ground", 4, "ground_mix", "d0,d1,d2,", 0);
        add("ground4", 4, "ground_mix", "d0,d1,d2,d3", 0);
        add("ground_mix", 5, "", "", 0);
        return true;
    }();
    (void)filled;
    return m;
}

// Runs one shader name and one texture string through the key rules and compares both results. The
// key picks the effect and the texture string picks its bindings, so a wrong character in either
// would ask for a variant that the package does not hold.
TEST_P(material_keys, buildKeyAndTextureString) {
    const key_case& c = GetParam();
    shader_substitutions subst;
    subst.set("geometry\\old", "geometry\\default");
    shader_key_context ctx;
    // The context holds pointers, so the table must stay alive as long as the context is used.
    ctx.substitutions = &subst;
    ctx.metadata = &demo_metadata();
    ctx.default_kind = "level";
    char key[shader_key_capacity], tex[shader_key_capacity];
    ASSERT_TRUE(material_shader_key(ctx, c.shader, c.textures, c.kind, key, tex));
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(tex, c.texture_string);
}

// Options sort by the CRC-32 of their names: no_displ, use_detail, no_parr, use_bumpmap, use_lmao,
// no_tess ordered as the table's keys show.
std::string ordered(std::vector<std::string> names) {
    // Sorting by the same CRC-32 as the key builder keeps the expected keys right without writing
    // their order out by hand. The names are then joined as "/name=1".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return crc32(a.data(), a.size()) < crc32(b.data(), b.size());
    });
    std::string k;
    for (const std::string& n : names)
        k += "/" + n + "=1";
    return k;
}

// A displacement of 1 on the bump texture: the parallax effect stays on and no_displ is added.
const std::string bump_keys = "deffer_model" + ordered({"use_bumpmap", "no_displ"});
// A displacement of 3 on the bump texture: displacement stays on, so no_parr takes the place of
// no_displ, and the texture's detail name adds use_detail.
const std::string rock_keys = "deffer_model" + ordered({"use_bumpmap", "use_detail", "no_parr"});
// Expected for both orders in which the two options can be written: one material must not lead to
// two effects because of how its name was typed.
const std::string two_keys = "deffer_model" + ordered({"use_selflight", "skin_shader"});
const std::string tess_key = "deffer_model" + ordered({"no_tess", "use_bumpmap", "use_detail", "no_parr"});
const std::string level_key = "deffer_level" + ordered({"use_bumpmap"});
const std::string anime_key =
    "deffer_tree" + ordered({"tree_anime", "use_aref", "use_bumpmap", "no_parr", "no_displ"});

// Some rules in numbers and names: "none,lmap_7" splits at the comma and gives use_lmao=1 with
// t_hemi=lmap_7, while "none,other" loses its second name because it is no light map. A string
// that already names slots, such as "T_BASE=rock/t_bump=x", is lowered and otherwise taken as it
// is, with no $env and no bump option. A terrain detail d0 gives two slots, t_d0=d0 and
// t_n0=d0#nm.
INSTANTIATE_TEST_SUITE_P(
    table, material_keys,
    ::testing::Values(
        key_case{"displaceIsDefault", "geometry\\displace", "Wall", nullptr, "geometry\\default",
                 "t_base=wall/t_envmap=$env/t_rgbnoise=noise"},
        key_case{"substituted", "geometry\\old", "wall", nullptr, "geometry\\default",
                 "t_base=wall/t_envmap=$env/t_rgbnoise=noise"},
        key_case{"bumpParallax", "deffer_model", "wall", nullptr, bump_keys.c_str(),
                 "t_base=wall/t_envmap=$env/t_bump=wall_bump"},
        key_case{"optionOrderA", "deffer_model/use_selflight=1/skin_shader=1", "none", nullptr,
                 two_keys.c_str(), "t_base=none/t_envmap=$env"},
        key_case{"optionOrderB", "deffer_model/skin_shader=1/use_selflight=1", "none", nullptr,
                 two_keys.c_str(), "t_base=none/t_envmap=$env"},
        key_case{"displacementAndDetail", "deffer_model", "rock", nullptr, rock_keys.c_str(),
                 "t_base=rock/t_envmap=$env/t_bump=rock_bump/t_detail=rock_detail"},
        key_case{"explicitTextures", "deffer_model", "T_BASE=rock/t_bump=x", nullptr, "deffer_model",
                 "t_base=rock/t_bump=x"},
        key_case{"noTessDropsNoDispl", "deffer_model/no_tess=1", "rock", nullptr, tess_key.c_str(),
                 "t_base=rock/t_envmap=$env/t_bump=rock_bump/t_detail=rock_detail"},
        key_case{"levelDropsBoth", "deffer_%s/no_tess=1/no_displ=1", "wall", nullptr, level_key.c_str(),
                 "t_base=wall/t_envmap=$env/t_bump=wall_bump"},
        key_case{"wallMarkHasNoBump", "deffer_wmark", "rock,lmap_a", "x", "deffer_wmark",
                 "t_base=rock/t_envmap=$env"},
        key_case{"lightmap", "deffer_x", "none,lmap_7", "x", "deffer_x/use_lmao=1",
                 "t_base=none/t_envmap=$env/t_hemi=lmap_7"},
        key_case{"commaWithoutLmap", "deffer_x", "none,other", "x", "deffer_x", "t_base=none/t_envmap=$env"},
        key_case{"treeAnimeDroppedFromModels", "deffer_model/tree_anime=1", "none", nullptr, "deffer_model",
                 "t_base=none/t_envmap=$env"},
        key_case{"animatedArefKeepsNeither", "deffer_tree/tree_anime=1/use_aref=1", "wall", nullptr,
                 anime_key.c_str(), "t_base=wall/t_envmap=$env/t_bump=wall_bump"},
        key_case{
            "terrainThreeDetails", "deffer_terrain", "ground", nullptr, "deffer_terrain",
            "t_base=ground/t_detail=ground_mix/t_d0=d0/t_n0=d0#nm/t_d1=d1/t_n1=d1#nm/t_d2=d2/t_n2=d2#nm"}),
    [](const ::testing::TestParamInfo<key_case>& i) { return std::string(i.param.name); });

// Loads two compiled tables into one substitution object. Within a file, and from one file to the
// next, the last value of a name wins, so deffer_static goes from deffer_model to portal. The
// second table is added to the demo's text in the compiler's own form, so both pass through the
// real compiler.
TEST(material_keys, theSubstitutionFileMergesWithTheLastValueWinning) {
    const std::string text =
        read_file(std::string(ORVEL_DEMO_SHADERS) + "/../data/keyed/render_subst_all.txt") +
        "data \"scripts\\\\second.bin\" {\n render_subst_all : array \"rec_%04d\" {\n"
        " { name : stringz = \"deffer_static\"\n value : stringz = \"deffer_level\" }\n"
        " { name : stringz = \"deffer_static\"\n value : stringz = \"portal\" } } }\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data(text, "subst.txt", true, files, err)) << err.text();
    ASSERT_EQ(files.size(), 2u);
    shader_substitutions s;
    ASSERT_TRUE(s.load_bytes(files[0].bytes.data(), uint32_t(files[0].bytes.size())));
    EXPECT_STREQ(s.find("geometry\\old_default"), "geometry\\default");
    EXPECT_STREQ(s.find("deffer_static"), "deffer_model");
    // The demo models' and level's surface names reach the package's effects.
    EXPECT_STREQ(s.find("def_shaders\\def_normal"), "deffer_model");
    EXPECT_STREQ(s.find("def_shaders\\def_level"), "deffer_level");
    // A second file merges in: a name it repeats takes its (last) value.
    ASSERT_TRUE(s.load_bytes(files[1].bytes.data(), uint32_t(files[1].bytes.size())));
    EXPECT_STREQ(s.find("deffer_static"), "portal");
    // Four names as before the merge: the second table replaced a value and added no name.
    EXPECT_EQ(s.size(), 4u);
    log_recorder log;
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Bytes that are no such table are refused, and the names already loaded stay.
    EXPECT_FALSE(s.load_bytes(junk, sizeof junk));
    EXPECT_EQ(s.size(), 4u);
}

// A problem in the content gives a warning and a usable key, so a level with a missing texture
// still loads; a key that does not fit is the case that gives no key at all.
TEST(material_keys, warningsAndRefusals) {
    shader_key_context ctx;
    texture_metadata_table meta;
    texture_metadata r;
    r.name = str_shared("lonely");
    r.bump_name = str_shared("gone_bump");
    meta.add(r);
    // Reset before the second entry, or "flat" would keep the bump name of "lonely".
    r = texture_metadata{};
    r.name = str_shared("flat");
    meta.add(r);
    ctx.metadata = &meta;
    char key[shader_key_capacity], tex[shader_key_capacity];
    log_recorder log;
    ASSERT_TRUE(material_shader_key(ctx, "deffer_model", "lonely", nullptr, key, tex));
    EXPECT_TRUE(log.has_line("!!A Cannot find bump texture [gone_bump] for base texture [lonely]!"));
    ASSERT_TRUE(material_shader_key(ctx, "deffer_terrain", "flat", nullptr, key, tex));
    EXPECT_TRUE(log.has_line("!!A Terrain texture 'flat' must be 'DIFFUSE TERRAIN' type."));
    EXPECT_TRUE(log.has_line("!!A Terrain texture 'flat' must have 4 detail textures."));
    // A key past 259 characters is refused, never cut.
    const std::string long_name = "deffer_model/" + std::string(300, 'a') + "=1";
    EXPECT_FALSE(material_shader_key(ctx, long_name.c_str(), "flat", nullptr, key, tex));
    EXPECT_STREQ(key, "");
    EXPECT_TRUE(log.contains("! [render] shader key too long, refused"));
    // "%s" is the one placeholder; other percent signs stay text.
    ASSERT_TRUE(material_shader_key(ctx, "deffer_%s_%d", "flat", "xmodel", key, tex));
    EXPECT_STREQ(key, "deffer_xmodel_%d");
    // Surface rules: the aux texture must exist.
    texture_metadata p;
    p.name = str_shared("smoke");
    p.aux0_name = str_shared("missing_aux");
    meta.add(p);
    // Both options go away: use_aux0_tex because its texture has no metadata, and the key that is
    // left is the bare "particle". The call still succeeds, with two log lines that name the
    // shader and the texture.
    ASSERT_TRUE(surface_shader_key(ctx, "particle/use_aux0_tex=1/pfx_smoke=1", "smoke", key, tex));
    EXPECT_STREQ(key, "particle");
    EXPECT_TRUE(log.has_line(
        "!!A shader particle/use_aux0_tex=1/pfx_smoke=1(tex:smoke) needs detail texture attached"));
    EXPECT_TRUE(
        log.has_line("!!A shader particle/use_aux0_tex=1/pfx_smoke=1(tex:missing_aux): missing texture"));
    // The substitution table keeps the last value given for a name.
    shader_substitutions s;
    s.set("a", "b");
    s.set("a", "c");
    EXPECT_STREQ(s.find("a"), "c");
    EXPECT_EQ(s.size(), 1u);
    // A name without a substitution gives null, which a caller must tell apart from an empty
    // value.
    EXPECT_EQ(s.find("z"), nullptr);
}

// ---- instances, binding sets, purge and reload ----

gpu::view* checker_view(dx11_backend& d, uint32_t size) {
    std::vector<uint8_t> px(size * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // For size 8 the halves are 4 wide: x / 4 and y / 4 are 0 or 1, and their XOR is 0 at
            // the top left and bottom right, which become 64, and 1 in the other two quarters,
            // which become 255. The dark top left shows whether a picture is upside down or
            // mirrored.
            const uint8_t v = ((x / (size / 2)) ^ (y / (size / 2))) & 1 ? 255 : 64;
            for (uint32_t c = 0; c < 4; ++c)
                px[(y * size + x) * 4 + c] = c == 3 ? 255 : v;
        }
    gpu::texture_desc td;
    td.width = td.height = size;
    td.fmt = gpu::format::r8g8b8a8_unorm;
    td.bind = gpu::bind_shader_resource;
    gpu::subresource_data sd{px.data(), size * 4, 0};
    gpu::texture* t = d.gpu_device()->create_texture(td, &sd);
    gpu::view* v = d.gpu_device()->create_view(gpu::view_kind::shader, t, nullptr);
    // The view keeps its texture alive, so this reference can go; the caller gets the view's
    // reference and must release it.
    t->release();
    return v;
}

// An instance is an effect record together with the texture sets of its techniques. Requests that
// end in the same record and the same used slots give one object and one more reference; other
// textures give another instance on the same record.
TEST(shader_instances, equalRequestsShareAndTexturesSplitTheSets) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    shader_manager& sm = shader_manager::instance();
    const uint32_t base = sm.instance_count();
    EXPECT_EQ(base, 3u); // the main effects'
    shader_instance* a = sm.request("_default", "rock", 0, -1, "unknown");
    shader_instance* b = sm.request("_DEFAULT", "t_base=rock", 0, -1, "unknown");
    shader_instance* c = sm.request("_default", "wall", 0, -1, "unknown");
    shader_instance* d = sm.request("_default", "rock/t_nothing=sky", 0, -1, "unknown");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a, b); // a bare name binds to t_base
    EXPECT_EQ(a, d); // a slot no technique uses changes nothing
    EXPECT_NE(a, c);
    EXPECT_EQ(a->record, c->record);
    // The index is also the one for techniques[], and no_technique marks a name that the effect
    // lacks, so it must be checked before it is used.
    const uint8_t normal = a->technique_by_name("normal");
    ASSERT_NE(normal, shader_instance::no_technique);
    texture_binding_set* sa = a->techniques[normal].binding_set;
    texture_binding_set* sc = c->techniques[normal].binding_set;
    ASSERT_TRUE(sa && sc);
    EXPECT_NE(sa, sc);
    ASSERT_EQ(sa->bindings.size(), 1u);
    EXPECT_EQ(sa->bindings[0].bind_code, 1u); // s_base at t0 of the pixel shader
    EXPECT_STREQ(sa->bindings[0].tex->name().c_str(), "rock");
    // The set's key is the CRC of its used slots alone, written as "slot=name;". That is why the
    // t_nothing slot in the fourth request changed nothing.
    EXPECT_EQ(sa->key, crc32_text("t_base=rock;"));
    // No "simple" technique: the "normal" one stands in.
    EXPECT_EQ(a->pass_index[1], normal);
    EXPECT_EQ(a->pass_index[2], normal);
    EXPECT_EQ(a->pass_index[0], shader_instance::no_technique);
    // A key the package lacks and no source gives: no instance.
    EXPECT_EQ(sm.request("not_in_the_package", "rock", 0, -1, "unknown"), nullptr);

    // a, b and d are one object with three references, so all three must go before the purge can
    // drop it; c is held a little longer to show the difference.
    for (shader_instance* i : {a, b, d})
        i->release();
    // The level purge keeps the main effects' three and what is still held.
    sm.purge(false, false);
    // The three of the main effects plus c, which has moved up to place 3 behind them.
    EXPECT_EQ(sm.instance_count(), 4u);
    EXPECT_EQ(sm.instance_at(3), c);
    c->release();
    sm.purge(false, false);
    EXPECT_EQ(sm.instance_count(), 3u);
}

// Requests from several threads: effects are made on workers (their own contexts), the engine's
// buffers go into them, and equal requests still share one instance.
TEST(shader_manager_mt, requestsFromSeveralThreadsShareTheirInstances) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    shader_manager& sm = shader_manager::instance();
    // The built-in instances and whatever an earlier test still holds: this test's own come on top.
    sm.purge(false, false);
    // Counted after the purge, so that the sums below are about this test's own instances.
    const uint32_t before = sm.instance_count();
    const char* const keys[] = {"portal", "deffer_model", "deffer_level", "_default"};
    const char* const textures_text[] = {"rock", "wall"};
    constexpr uint32_t threads = 4, rounds = 8;
    // Each thread writes to its own got[t], and the results are read after the join, so the array
    // needs no lock.
    shader_instance* got[threads][rounds][2] = {};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (uint32_t r = 0; r < rounds; ++r)
                for (uint32_t x = 0; x < 2; ++x)
                    got[t][r][x] = sm.request(keys[(t + r) % 4], textures_text[x], 0, -1, "unknown");
        });
    for (std::thread& w : workers)
        w.join();
    std::map<std::pair<uint32_t, uint32_t>, shader_instance*> first;
    for (uint32_t t = 0; t < threads; ++t)
        for (uint32_t r = 0; r < rounds; ++r)
            for (uint32_t x = 0; x < 2; ++x) {
                shader_instance* i = got[t][r][x];
                ASSERT_NE(i, nullptr) << keys[(t + r) % 4];
                // The first instance seen for a pair of key and texture is stored, and later ones
                // must be the same object; emplace leaves the stored one in place when the pair is
                // already there.
                auto [it, added] = first.emplace(std::make_pair((t + r) % 4, x), i);
                EXPECT_EQ(it->second, i) << keys[(t + r) % 4] << " " << textures_text[x];
            }
    // The same requests on this thread find the same instances; nothing else was made.
    std::set<shader_instance*> distinct;
    for (const auto& [request, i] : first) {
        shader_instance* again =
            sm.request(keys[request.first], textures_text[request.second], 0, -1, "unknown");
        EXPECT_EQ(again, i) << keys[request.first] << " " << textures_text[request.second];
        if (again) again->release();
        distinct.insert(i);
    }
    // Catches a race that made a duplicate and then lost it: such an instance would raise the
    // count even though every caller got the same pointer.
    EXPECT_EQ(sm.instance_count(), before + distinct.size());
    // Every request took a reference, so all 64 are given back, one for each slot of the array,
    // although they point to 8 objects.
    for (auto& per_thread : got)
        for (auto& per_round : per_thread)
            for (shader_instance* i : per_round)
                i->release();
    sm.purge(false, false);
    EXPECT_EQ(sm.instance_count(), before);
}

// Holders keep pointers to instances, so a reload must put the new effect into the old objects and
// not make new ones. The test keeps the instance, takes its old effect along and compares both
// afterwards.
TEST(shader_instances, reloadKeepsEveryInstanceObjectWithTheNewEffect) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    shader_manager& sm = shader_manager::instance();
    shader_ref ref;
    ref.create("portal", "rock", 0, -1, "unknown");
    shader_instance* held = ref.get();
    ASSERT_NE(held, nullptr);
    // A reference of the test's own, so held stays valid whatever the reload does to the one
    // inside ref.
    held->add_ref();
    // The texture manager's metadata gives the rock a bump map: the bump variant of the package.
    texture_metadata rock, rock_bump;
    rock.name = str_shared("rock");
    rock.bump_name = str_shared("rock_bump");
    rock_bump.name = str_shared("rock_bump");
    rock_bump.set_type(texture_metadata::type_bump);
    textures::instance().metadata().add(rock);
    textures::instance().metadata().add(rock_bump);
    shader_instance* m = resolve_material_shader("deffer_%s", "rock", "level", "unknown");
    // The metadata belongs to the shared texture manager, so the two entries are removed as soon
    // as the key is built; later tests would otherwise get bump variants for "rock".
    textures::instance().metadata().clear();
    ASSERT_NE(m, nullptr); // in the package
    EXPECT_STREQ(m->record->name.c_str(), "deffer_level/use_bumpmap=1");
    EXPECT_STREQ(m->texture_string.c_str(), "t_base=rock/t_envmap=$env/t_bump=rock_bump");
    effect* before = held->fx;
    // Keeps the old effect in memory. If it were freed, the new one could be given the same
    // address, and the comparison below would say that nothing had changed.
    before->add_ref();
    EXPECT_EQ(sm.package_key().checksum, 0u); // as the package load leaves it
    log_recorder log;
    console::instance()->execute_line("r_shaders_reload 1");
    EXPECT_TRUE(sm.reload_pending());
    // The reload sums the shader folder's .h/.fx/.ps files: all ones XOR each file's CRC-32.
    uint32_t sum = 0xFFFFFFFF;
    for (const char* f : {"common.h", "_default.fx", "dx10_main.fx", "dx10_layouts.fx", "portal.fx"}) {
        const std::string t = read_file(std::string(ORVEL_DEMO_SHADERS) + "/" + f);
        // XOR does not depend on the order of the files, so the list need not follow the folder's
        // order, but it must hold the same files that write_tree puts into the tree.
        sum ^= crc32(t.data(), t.size());
    }
    EXPECT_EQ(sm.package_key().checksum, sum);
    EXPECT_FALSE(sm.reload_pending());
    bool logged = false;
    for (const std::string& l : log.lines())
        logged |= l.rfind("Shaders reloaded, ", 0) == 0;
    EXPECT_TRUE(logged);
    // Still at place 3, right behind the main effects' three instances.
    EXPECT_EQ(sm.instance_at(3), held);
    EXPECT_NE(held->fx, nullptr);
    EXPECT_NE(held->fx, before);
    EXPECT_NE(s.d.main_effect(0), nullptr);
    EXPECT_EQ(ref.get(), held);
    before->release();
    held->release();
    m->release();
}

// When a reload cannot make an effect again, the instance keeps the effect and the texture sets it
// had. The modded effect suits this: it is not in the package, so taking its source away leaves
// nothing to make it from.
TEST(shader_instances, anInstanceWhoseEffectIsGoneAfterAReloadKeepsItWithItsBindingSets) {
    shader_scope s(true, {{"content\\shaders\\modded.fx", modded_fx}});
    ASSERT_TRUE(s.ok);
    shader_ref r;
    r.create("modded/colour=float4(0,1,0,1)", "t_base=rock", 0, -1, "unknown");
    ASSERT_NE(r.get(), nullptr);
    effect* before = r.get()->fx;
    // Saved before the reload, one for each technique in their order; null marks a technique
    // without textures of its own.
    std::vector<texture_binding_set*> sets;
    for (const shader_technique& t : r.get()->techniques)
        sets.push_back(t.binding_set);
    // The same content without the modded source.
    test_support::temp_folder other("orvel-shaders");
    write_tree(other, true, {});
    // Unmounted before the next tree is mounted. With a plain assignment the new scope would be
    // constructed first and the old one destroyed after it, so the old one's clean-up would run on
    // top of the new mount.
    s.root.reset();
    s.root = std::make_unique<test_support::content_root_scope>(other.root());
    shader_manager::instance().reload(nullptr);
    EXPECT_EQ(r.get()->fx, before);
    // Its textures stay bound: the frame after the failed reload draws as before.
    ASSERT_EQ(r.get()->techniques.size(), sets.size());
    for (size_t i = 0; i < sets.size(); ++i)
        EXPECT_EQ(r.get()->techniques[uint32_t(i)].binding_set, sets[i]);
    // At least one technique had a set, so the comparison above is not one of nulls with nulls.
    EXPECT_NE(std::count(sets.begin(), sets.end(), nullptr), std::ptrdiff_t(sets.size()));
    EXPECT_NE(s.d.main_effect(0), nullptr); // the package still gives the main effects
}

// ---- the picture ----

TEST(shader_picture, aPackageEffectDrawsTheSurfaceColourTimesItsTexture) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    texture* t = textures::instance().named("demo\\checker");
    gpu::view* v = checker_view(s.d, 8);
    t->set_shader_view(v);
    // The texture took its own reference in set_shader_view, so the one from checker_view can go.
    v->release();
    // Tells the renderer that the vectors below are filled in for this texture; the effect
    // multiplies its sample by the second one.
    t->flags |= texture::flag_surface_vectors;
    t->vectors[0] = vec4f{0, 0, 0, 0};
    t->vectors[1] = vec4f{1.0f, 0.5f, 0.25f, 1.0f}; // surf_color
    shader_instance* inst = shader_manager::instance().request("_default", "demo\\checker", 0, -1, "unknown");
    ASSERT_NE(inst, nullptr);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        s.d.begin_frame();
        s.d.set_effect_by_name(inst, "picture");
        // No vertex or index buffer: the effect's vertex shader makes the four corners from the
        // vertex number.
        s.d.set_streams(0, nullptr, nullptr);
        s.d.draw(4, 0, 1);
    }
    std::vector<uint8_t> px(W * H * 4);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture* target = s.d.base_color_target()->target_view->tex();
        // A render target cannot be read by the CPU, so its pixels go through a staging copy.
        // Starting from the target's own description keeps the format and the size equal, which
        // the copy needs; a staging texture must have no bind flags.
        gpu::texture_desc sd = target->desc;
        sd.levels = sd.slices = 1;
        sd.use = gpu::usage::staging;
        sd.bind = 0;
        sd.cpu = gpu::cpu_read;
        gpu::texture* copy = s.d.gpu_device()->create_texture(sd, nullptr);
        s.d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, target, 0, nullptr);
        gpu::mapped m;
        ASSERT_TRUE(s.d.gpu_context()->map(copy, 0, gpu::map_type::read, &m));
        // Copied row by row, because the driver may pad the rows: row_pitch can be larger than the
        // W * 4 = 128 bytes that px has for each.
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(px.data() + y * W * 4, m.data + y * m.row_pitch, W * 4);
        s.d.gpu_context()->unmap(copy, 0);
        copy->release();
        s.d.set_effect(nullptr, 0);
    }
    inst->release();
    // The texture record lives in the shared manager, so its view is taken away while the device
    // that made it is still running.
    t->set_shader_view(nullptr);
    const std::string ref = std::string(ORVEL_URENDER_TEST_DATA) + "/package_picture.png";
    // With this variable set, the picture just drawn becomes the reference, and the comparison
    // below then reads back that same file. The fixed colour checks at the end still hold in such
    // a run.
    if (std::getenv("ORVEL_WRITE_REFERENCE")) gpu::write_png(ref.c_str(), px.data(), W, H, W * 4);
    std::vector<uint8_t> want(W * H * 4);
    uint32_t rw = 0, rh = 0;
    ASSERT_TRUE(gpu::read_png(ref.c_str(), want.data(), uint32_t(want.size()), &rw, &rh)) << ref;
    ASSERT_EQ(rw, W);
    ASSERT_EQ(rh, H);
    uint32_t off = 0;
    for (size_t i = 0; i < px.size(); ++i)
        off += std::abs(int(px[i]) - int(want[i])) > 3;
    EXPECT_EQ(off, 0u);
    // The picture itself: the dark quarter of the checker at the top left, the colour's channels.
    EXPECT_NEAR(px[0], 64, 2);
    EXPECT_NEAR(px[1], 32, 2);
    // The third pixel from the right in the third row lies in the bright quarter: 255 times (1,
    // 0.5, 0.25) gives 255, 128 and 64. The dark quarter's 64 gives 64 and 32 above.
    const size_t tr = (size_t(2) * W + (W - 3)) * 4;
    EXPECT_NEAR(px[tr + 0], 255, 2);
    EXPECT_NEAR(px[tr + 1], 128, 2);
    EXPECT_NEAR(px[tr + 2], 64, 2);
}

// The demo's flare sprite: its vertex colour (packed 0xAARRGGBB) added over the frame, strongest in
// the middle and fading to nothing at the sprite's edge, with no texture of its own.
TEST(shader_picture, theFlareEffectAddsItsVertexColourFadingToTheSpritesEdge) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    // The effect's source is not in the scope's tree, so this also shows that the package holds it
    // under its subfolder's name.
    shader_instance* inst = shader_manager::instance().request("effects\\flare", "fx\\flare", 0, -1, "flare");
    ASSERT_NE(inst, nullptr);
    const uint32_t colour = 0xFFFF8040u;
    // The corners are at plus and minus 0.5, and with the identity matrices below they are clip
    // positions. The sprite therefore covers the middle half of the picture: x from 8 to 24 and y
    // from 6 to 18.
    const flare_vertex quad[4] = {{0.5f, -0.5f, 0.5f, colour, 1, 1},
                                  {-0.5f, -0.5f, 0.5f, colour, 0, 1},
                                  {0.5f, 0.5f, 0.5f, colour, 1, 0},
                                  {-0.5f, 0.5f, 0.5f, colour, 0, 0}};
    std::vector<uint8_t> px(W * H * 4);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::buffer* vb = s.d.create_vertex_buffer_immutable(sizeof quad, quad);
        ASSERT_NE(vb, nullptr);
        s.d.begin_frame();
        const float black[4] = {0, 0, 0, 1};
        // The effect adds to what is there, so the frame must be black for the pixels to show the
        // sprite's own light.
        s.d.clear_color(black);
        s.d.set_world_matrix(matrix::identity());
        s.d.set_view_matrix(matrix::identity());
        s.d.set_projection_matrix(matrix::identity());
        s.d.set_effect_by_name(inst, "normal");
        s.d.set_streams(11, vb, s.d.quad_index_buffer);
        s.d.draw_indexed(rcmd_triangle_list, 0, 4, 0, 2);
        gpu::texture* target = s.d.base_color_target()->target_view->tex();
        gpu::texture_desc sd = target->desc;
        sd.levels = sd.slices = 1;
        sd.use = gpu::usage::staging;
        sd.bind = 0;
        sd.cpu = gpu::cpu_read;
        gpu::texture* copy = s.d.gpu_device()->create_texture(sd, nullptr);
        s.d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, target, 0, nullptr);
        gpu::mapped m;
        ASSERT_TRUE(s.d.gpu_context()->map(copy, 0, gpu::map_type::read, &m));
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(px.data() + y * W * 4, m.data + y * m.row_pitch, W * 4);
        s.d.gpu_context()->unmap(copy, 0);
        copy->release();
        s.d.set_effect(nullptr, 0);
        // The streams are unbound before the buffer is released, so the device does not go on
        // pointing at it.
        s.d.set_streams(11, nullptr, nullptr);
        vb->release();
    }
    inst->release();
    const auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * W + x) * 4]; };
    const uint8_t* middle = at(W / 2, H / 2);
    // The pixel's centre lies a little off the sprite's middle, so the value is about 250 and not
    // 255; the tolerance of 8 allows for it.
    EXPECT_NEAR(middle[0], 255, 8);
    EXPECT_NEAR(middle[1], 128, 8);
    EXPECT_NEAR(middle[2], 64, 8);
    // Across the sprite the strength falls as (1 - r^2)^2 of the distance r from its middle.
    for (uint32_t x = W / 2; x < W * 3 / 4; x += 2) {
        // Turns a pixel centre into a distance at which the sprite's edge is 1. For x = 16, dx is
        // 4 * (16.5 / 32 - 0.5) = 0.0625; for x = 22 it is 0.8125. With dy = 0.083, f is then
        // about 0.333, and the red channel falls to 255 * 0.111 = 28.
        const float dx = 4.0f * ((x + 0.5f) / W - 0.5f), dy = 4.0f * (0.5f / H);
        const float f = std::max(0.0f, 1.0f - dx * dx - dy * dy);
        EXPECT_NEAR(at(x, H / 2)[0], 255.0f * f * f, 6.0f) << x;
        EXPECT_NEAR(at(x, H / 2)[2], 64.0f * f * f, 6.0f) << x;
    }
    // Inside the quad, but its distance from the middle is over 1 (0.66 + 0.56 in squares), so the
    // fading must already have reached nothing: the light is round, not square.
    EXPECT_LT(at(W / 4 + 1, H / 4 + 1)[0], 8) << "the sprite's corner";
    EXPECT_EQ(at(2, 2)[0], 0) << "outside the sprite";
}

// A vertex stage's inputs take their locations in the order its entry declares them, and the input
// layouts take theirs from the layout techniques: a stage that leaves out an element before one it
// reads would read the wrong element (the level's texture coordinates came from its tangents).
TEST(shader_package, theSurfaceShadersReadEachVertexElementWhereTheirLayoutPutsIt) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    shader_manager& sm = shader_manager::instance();
    effect_record* layouts = sm.effect_by_name("dx10_layouts", "unknown");
    ASSERT_TRUE(layouts && layouts->fx && layouts->fx->fx);
    using inputs = std::map<std::pair<std::string, uint32_t>, uint32_t>;
    // Maps each vertex input, by its semantic name and index, to its location in the compiled
    // code. A missing technique, pass or shader, or code that cannot be read, gives an empty map,
    // so the callers check for that first; otherwise the comparison would pass without comparing
    // anything.
    const auto vertex_inputs = [](gpu::fx_technique* t) {
        inputs out;
        uint32_t n = 0;
        const uint8_t* code = t && t->pass(0) ? t->pass(0)->shader_code(gpu::stage::vertex, &n) : nullptr;
        gpu::fxf::shader_code c;
        if (code && gpu::fxf::read_shader(code, n, &c))
            for (const auto& b : c.bindings)
                if (b.kind == gpu::binding_kind::input) out[{b.name, b.reg}] = b.location;
        return out;
    };
    const struct {
        std::string key;
        const char* layout;
    } cases[] = {
        {"deffer_model", "layout_technique__i_static"},
        {"deffer_model" + ordered({"use_bumpmap", "no_parr", "no_displ"}), "layout_technique__i_static"},
        {"deffer_level", "layout_technique__v_level"},
        {"deffer_level" + ordered({"use_detail", "use_lmao"}), "layout_technique__v_level"}};
    for (const auto& c : cases) {
        const inputs layout = vertex_inputs(layouts->fx->fx->technique_by_name(c.layout));
        ASSERT_FALSE(layout.empty()) << c.layout;
        effect_record* e = sm.effect_by_name(c.key.c_str(), "unknown");
        ASSERT_TRUE(e && e->fx && e->fx->fx) << c.key;
        const uint32_t techniques = e->fx->fx->technique_count();
        ASSERT_GT(techniques, 0u) << c.key;
        for (uint32_t i = 0; i < techniques; ++i) {
            gpu::fx_technique* t = e->fx->fx->technique_by_index(i);
            const inputs read = vertex_inputs(t);
            EXPECT_FALSE(read.empty()) << c.key << " " << t->name();
            // Checked from the shader's side: a shader may read fewer elements than the layout
            // offers, but each one it reads must be in the layout and at the same location.
            for (const auto& [semantic, location] : read) {
                const auto at = layout.find(semantic);
                ASSERT_NE(at, layout.end()) << c.key << " " << t->name() << " reads " << semantic.first;
                EXPECT_EQ(location, at->second)
                    << c.key << " " << t->name() << ": " << semantic.first << semantic.second;
            }
        }
    }
}

// The demo crate as the content compiler writes it, its parts in the shared buffers on the device,
// drawn as copies by the list drawer with the instance the material rules give its surface (the
// demo's substitution of its shader name): the face towards the eye takes half the surface colour, as the
// effect's normal pass lights a side face. Far away the first level of detail is chosen and drawn the same
// way.
TEST(shader_picture, theDemoCrateDrawsFromTheSharedBuffersWithItsShaderAndItsLevelOfDetailFarAway) {
    shader_scope s;
    ASSERT_TRUE(s.ok);
    const std::string demo = std::string(ORVEL_DEMO_SHADERS) + "/..";
    std::vector<content::typed_data_file> data;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data(read_file(demo + "/data/keyed/render_subst_all.txt"), "subst.txt",
                                            true, data, err))
        << err.text();
    // A reference to the manager's own table, because resolve_material_shader reads that one; it
    // is cleared at the end so that other tests do not see the demo's names.
    shader_substitutions& subst = shader_manager::instance().substitutions();
    ASSERT_TRUE(subst.load_bytes(data[0].bytes.data(), uint32_t(data[0].bytes.size())));
    std::vector<content::model_file> files;
    ASSERT_TRUE(
        content::compile_models(read_file(demo + "/models/yard_props.txt"), "yard_props.txt", files, err))
        << err.message;
    std::vector<std::pair<std::string, vfx::bytes>> tree;
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    device_geometry store;
    // The store and the shared_geometry over it are given the same two sizes, so a range handed
    // out by the one fits the buffers of the other. Both are declared after the scope and go
    // before the device does.
    ASSERT_TRUE(store.create(s.d, 4096, 16384));
    shared_geometry geometry(&store, 4096, 16384);
    mesh_server server;
    server.set_vfs(content.fs.get());
    server.set_geometry(&geometry);
    model_load_request rq;
    rq.name = str_shared("props\\yard_crate");
    rq.server = &server;
    ref_ptr<visual> crate = server.load_model("props\\yard_crate", nullptr, rq);
    ASSERT_TRUE(crate);
    ASSERT_EQ(crate->lod_count(), 1u);

    // A white texture under the crate's name, with the surface colour the effect multiplies in.
    texture* tex = textures::instance().named("props\\yard_crate");
    ASSERT_NE(tex, nullptr);
    gpu::view* white = nullptr;
    // Two by two pixels of four bytes, all 255, so the sampled colour leaves the surface colour
    // unchanged.
    std::vector<uint8_t> px_white(16, 255);
    {
        gpu::texture_desc td;
        td.width = td.height = 2;
        td.fmt = gpu::format::r8g8b8a8_unorm;
        td.bind = gpu::bind_shader_resource;
        gpu::subresource_data sd{px_white.data(), 8, 0};
        gpu::texture* t = s.d.gpu_device()->create_texture(td, &sd);
        white = s.d.gpu_device()->create_view(gpu::view_kind::shader, t, nullptr);
        t->release();
    }
    ASSERT_NE(white, nullptr);
    tex->set_shader_view(white);
    white->release();
    tex->flags |= texture::flag_surface_vectors;
    tex->vectors[0] = vec4f{0, 0, 0, 0};
    tex->vectors[1] = vec4f{1.0f, 0.5f, 0.25f, 1.0f};

    // The pass knows the threshold and the camera's place, and the loop below gives it no field of
    // view.
    lod_pass pass;
    pass.first_threshold = 0.01f;
    const struct {
        const char* what;
        float distance, fov;
        // The far case narrows the view to 6 degrees, so the crate stays large enough to probe:
        // half the visible height is 3 * tan(30) = 1.7 near and 40 * tan(3) = 2.1 far away. The
        // same middle pixel can then be checked in both cases.
        bool lod;
    } cases[] = {{"near: the full model", 3.0f, 60.0f, false},
                 {"far: the first level of detail", 40.0f, 6.0f, true}};
    for (const auto& c : cases) {
        level_view v;
        v.eye = {0.0f, 0.45f, -c.distance};
        v.vertical_fov = c.fov;
        pass.camera = v.eye;
        const visual* drawn = select_lod(*crate, nullptr, pass);
        ASSERT_NE(drawn, nullptr) << c.what;
        EXPECT_EQ(drawn != crate.get(), c.lod) << c.what;
        // Together with the check above: the near case must give the crate itself and the far case
        // its first level of detail, not just some other model.
        EXPECT_EQ(drawn == crate->lod(0), c.lod) << c.what;
        const auto* h = static_cast<const hierarchy_model*>(drawn);
        ASSERT_GT(h->child_count(), 0u) << c.what;
        // One instance for each child, in the children's order, since the drawing loop takes both
        // by the same index.
        std::vector<shader_instance*> shaders;
        for (uint32_t i = 0; i < h->child_count(); ++i) {
            const visual* part = h->child(i);
            shader_instance* inst = resolve_material_shader(part->shader_name.c_str(), part->textures.c_str(),
                                                            "static", "props\\yard_crate");
            ASSERT_NE(inst, nullptr) << c.what << ": part " << i;
            shaders.push_back(inst);
            // The range is the part's place in the shared buffers; without it the list drawer
            // would have nothing to draw the copy from.
            ASSERT_TRUE(static_cast<const static_part*>(part)->range)
                << "a part read from its file has its range";
        }
        matrix view, projection;
        level_picture::camera(v, float(W) / float(H), view, projection);
        std::vector<uint8_t> px(W * H * 4), normals(W * H * 4);
        ref_ptr<texture> attributes[3];
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            s.d.begin_frame();
            // The surface attributes' targets: position, normal and colour over the frame's depth.
            for (ref_ptr<texture>& a : attributes) {
                gpu::view *sv = nullptr, *tv = nullptr;
                ASSERT_TRUE(s.d.create_render_target(2, target_size{W, H, 1}, &sv, &tv));
                a = ref_ptr<texture>(new texture);
                a->set_shader_view(sv);
                a->set_target_view(tv);
                // The texture holds both views by now, so the references from create_render_target
                // are given back, and the targets vanish with the attributes array.
                sv->release();
                tv->release();
            }
            render_resource* bound[4] = {attributes[0].get(), attributes[1].get(), attributes[2].get(),
                                         s.d.base_depth_target()};
            s.d.set_targets(bound);
            // Alpha is cleared to 0 as well, because the normal target's w marks lit pixels and
            // the corner is later expected to be unlit.
            const float black[4] = {0, 0, 0, 0};
            s.d.clear_color(black);
            s.d.clear_depth(1.0f, 0);
        }
        {
            // As the game draws them: each part a copy through the list drawer, its placement (the
            // identity) in the instance stream the model's techniques read.
            matrix_43T identity{};
            identity.m[0][0] = identity.m[1][1] = identity.m[2][2] = 1.0f;
            rbackend backend; // serial: the buffer runs on the device as it is handed over
            render_cmd_list list{backend};
            list_drawer drawer{list};
            // The drawer has to know which device buffers the parts' ranges refer to; both slots
            // come from the store that the mesh server filled.
            drawer.shared_vertices = store.vertex_slot();
            drawer.shared_indices = store.index_slot();
            list.set_viewport(0, 0, W, H, 0.0f, 1.0f);
            list.set_world(matrix::identity());
            list.set_view_matrix(view);
            list.set_projection_matrix(projection);
            for (uint32_t i = 0; i < h->child_count(); ++i) {
                render_item it;
                it.v = const_cast<visual*>(h->child(i));
                it.type = visual_static_part;
                it.technique = shaders[i]->technique_by_name("normal");
                // The item points at the placement and does not own it, so identity is declared
                // outside the loop and lives until after the submit.
                it.transform = &identity;
                it.metric = 1.0f;
                drawer.draw_item(it, shaders[i]);
            }
            // The calls above are gathered in the list; the targets are empty until it is handed
            // over, so this has to come before the readback.
            list.submit();
            EXPECT_EQ(drawer.stats.copies, h->child_count()) << c.what << ": every part drawn as a copy";
            EXPECT_EQ(drawer.stats.draws[0], 0u) << c.what;
        }
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            // Reads back two of the three targets by the same steps: the colour, at index 2, into
            // px and the normals, at index 1, into normals.
            for (const auto& [from, into] :
                 {std::pair{&attributes[2], &px}, std::pair{&attributes[1], &normals}}) {
                gpu::texture* target = (*from)->target_view->tex();
                gpu::texture_desc sd = target->desc;
                sd.levels = sd.slices = 1;
                sd.use = gpu::usage::staging;
                sd.bind = 0;
                sd.cpu = gpu::cpu_read;
                gpu::texture* copy = s.d.gpu_device()->create_texture(sd, nullptr);
                s.d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, target, 0, nullptr);
                gpu::mapped m;
                ASSERT_TRUE(s.d.gpu_context()->map(copy, 0, gpu::map_type::read, &m));
                for (uint32_t y = 0; y < H; ++y)
                    std::memcpy(into->data() + y * W * 4, m.data + y * m.row_pitch, W * 4);
                s.d.gpu_context()->unmap(copy, 0);
                copy->release();
            }
            // The base targets are bound again before the attribute textures go at the end of this
            // round of the loop.
            render_resource* none[4] = {s.d.base_color_target(), nullptr, nullptr, s.d.base_depth_target()};
            s.d.set_targets(none);
            s.d.set_effect(nullptr, 0);
            s.d.set_streams(0, nullptr, nullptr);
        }
        // One reference for each part, even where parts share an instance, and after the effect
        // was unbound above.
        for (shader_instance* inst : shaders)
            inst->release();
        const auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * W + x) * 4]; };
        // The middle is the side towards the eye: the surface colour unlit, its normal facing the
        // eye (view space: towards -z) and marked lit (w 1), within a tolerance.
        const uint8_t* middle = at(W / 2, H / 2);
        // The white texture times (1, 0.5, 0.25) gives 255, 128 and 64, the same in both cases:
        // the level of detail must not change the material.
        EXPECT_NEAR(middle[0], 255, 6) << c.what;
        EXPECT_NEAR(middle[1], 128, 6) << c.what;
        EXPECT_NEAR(middle[2], 64, 6) << c.what;
        const uint8_t* facing = &normals[(size_t(H / 2) * W + W / 2) * 4];
        EXPECT_EQ(facing[2], 0) << c.what << ": the normal's z clamps at 0 in an unsigned target";
        EXPECT_EQ(facing[3], 255) << c.what << ": marked lit";
        EXPECT_EQ(at(0, 0)[0], 0) << c.what << ": the corner stays clear";
        EXPECT_EQ(at(W - 1, H - 1)[0], 0) << c.what;
        EXPECT_EQ(normals[3], 0) << c.what << ": the corner stays unlit";
    }
    // The texture, the substitutions and the flag are in shared managers and outlive this test, so
    // they are put back while the device still runs.
    tex->set_shader_view(nullptr);
    tex->flags &= ~texture::flag_surface_vectors;
    subst.clear();
    server.set_geometry(nullptr);
}

} // namespace
