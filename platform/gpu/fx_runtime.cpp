// The effect runtime: compiled effects read back into techniques and passes whose states and
// shaders come from the caller's factory; shader code decoded for the device, reflection and text.
#include "platform/gpu/fx_format.h"
#include "platform/gpu/gl_internal.h"

#include <atomic>
#include <cstdio>

namespace plat::gpu {
using detail::set_error;
namespace fxf {

// Fields go out in the order read_shader takes them back, so the two change together. A binding
// with a three-letter name takes 1 + 2 + 3 + 12 = 18 bytes, and a shader with empty text and no
// bindings or resources takes 20. A name longer than max_string is cut by str(), while the text
// keeps its full length.
void write_shader(const shader_code& c, writer* w) {
    w->u32(shader_magic);
    w->u32(uint32_t(c.st));
    w->bytes(c.glsl.data(), c.glsl.size());
    w->u32(uint32_t(c.bindings.size()));
    for (const auto& b : c.bindings) {
        w->u8(uint32_t(b.kind));
        w->str(b.name);
        w->u32(b.reg);
        w->u32(b.sampler);
        w->u32(b.location);
    }
    w->u32(uint32_t(c.resources.size()));
    for (const auto& r : c.resources) {
        w->str(r.name);
        w->u8(uint32_t(r.kind));
        w->u32(r.bind_point);
    }
}

// Accepts the block when it decodes exactly to its last byte; one byte left over is a failure. On
// false, *out may already hold part of the result, so callers drop it. A read past the end yields
// zero and clears r.ok, which ends the loops, and the last line turns that into a failure.
bool read_shader(const uint8_t* code, uint32_t bytes, shader_code* out) {
    reader r(code, bytes);
    if (r.u32() != shader_magic) return false;
    const uint32_t st = r.u32();
    if (st >= uint32_t(stage::count)) return false;
    out->st = stage(st);
    uint32_t n = 0;
    const uint8_t* text = r.block(&n);
    // create_shader_from_code hands the text on as a C string, so a zero byte inside it would cut
    // it short; such text is refused. An empty text passes.
    if (!text || std::memchr(text, 0, n)) return false;
    out->glsl.assign(reinterpret_cast<const char*>(text), n);
    const uint32_t nb = r.count();
    out->bindings.clear();
    for (uint32_t i = 0; i < nb && r.ok; ++i) {
        shader_code::binding b;
        const uint32_t kind = r.u8();
        // The kind is checked before the cast, so no binding carries a value past the last
        // enumerator accepted here. A kind missing at the end of the data reads as 0 and passes
        // this test; r.ok then fails the whole block.
        if (kind > uint32_t(binding_kind::input)) return false;
        b.kind = binding_kind(kind);
        b.name = r.str();
        b.reg = r.u32();
        b.sampler = r.u32();
        b.location = r.u32();
        if (std::memchr(b.name.data(), 0, b.name.size())) return false;
        out->bindings.push_back(std::move(b));
    }
    const uint32_t nr = r.count();
    out->resources.clear();
    for (uint32_t i = 0; i < nr && r.ok; ++i) {
        shader_code::resource res;
        res.name = r.str();
        const uint32_t kind = r.u8();
        if (kind > uint32_t(fx_resource_kind::structured)) return false;
        res.kind = fx_resource_kind(kind);
        res.bind_point = r.u32();
        out->resources.push_back(std::move(res));
    }
    return r.ok && r.left == 0;
}

namespace {
bool in_range(uint32_t v, uint32_t lo, uint32_t hi) {
    return v >= lo && v <= hi;
}
} // namespace

void write_blend(const blend_desc& d, writer* w) {
    w->u8(d.independent);
    for (const blend_target& t : d.targets) {
        w->u8(t.enable);
        w->u8(uint32_t(t.src));
        w->u8(uint32_t(t.dest));
        w->u8(uint32_t(t.op));
        w->u8(uint32_t(t.src_alpha));
        w->u8(uint32_t(t.dest_alpha));
        w->u8(uint32_t(t.op_alpha));
        w->u8(t.write_mask);
    }
}

bool read_blend(reader* r, blend_desc* d) {
    zero_desc(d);
    d->independent = r->u8() != 0;
    bool ok = true;
    for (blend_target& t : d->targets) {
        t.enable = r->u8() != 0;
        // The braces fix the order of the six reads from left to right, which the arguments of a
        // function call would not. After a bad value the loop still consumes the remaining targets
        // but stores no more factors; the false result tells the caller to drop *d.
        const uint32_t v[6] = {r->u8(), r->u8(), r->u8(), r->u8(), r->u8(), r->u8()};
        ok = ok && in_range(v[0], 1, 10) && in_range(v[1], 1, 10) && in_range(v[2], 1, 5) &&
             in_range(v[3], 1, 10) && in_range(v[4], 1, 10) && in_range(v[5], 1, 5);
        if (ok) {
            t.src = blend(v[0]);
            t.dest = blend(v[1]);
            t.op = blend_op(v[2]);
            t.src_alpha = blend(v[3]);
            t.dest_alpha = blend(v[4]);
            t.op_alpha = blend_op(v[5]);
        }
        // Four channel bits are kept: 0xff becomes 0x0f, so descriptions that differ in the upper
        // bits come out equal.
        t.write_mask = uint8_t(r->u8() & 0xf);
    }
    return ok && r->ok;
}

void write_depth(const depth_stencil_desc& d, writer* w) {
    w->u8(d.depth_enable);
    w->u8(d.depth_write);
    w->u8(uint32_t(d.depth_func));
    w->u8(d.stencil_enable);
    w->u8(d.read_mask);
    w->u8(d.write_mask);
    for (const stencil_face* f : {&d.front, &d.back}) {
        w->u8(uint32_t(f->fail));
        w->u8(uint32_t(f->depth_fail));
        w->u8(uint32_t(f->pass));
        w->u8(uint32_t(f->func));
    }
}

bool read_depth(reader* r, depth_stencil_desc* d) {
    zero_desc(d);
    d->depth_enable = r->u8() != 0;
    d->depth_write = r->u8() != 0;
    const uint32_t func = r->u8();
    bool ok = in_range(func, 1, 8);
    if (ok) d->depth_func = compare(func);
    d->stencil_enable = r->u8() != 0;
    d->read_mask = uint8_t(r->u8());
    d->write_mask = uint8_t(r->u8());
    for (stencil_face* f : {&d->front, &d->back}) {
        const uint32_t v[4] = {r->u8(), r->u8(), r->u8(), r->u8()};
        ok = ok && in_range(v[0], 1, 8) && in_range(v[1], 1, 8) && in_range(v[2], 1, 8) &&
             in_range(v[3], 1, 8);
        // Stops at the first bad face and leaves the reader in the middle of the state.
        // fx_create_effect abandons the whole effect on false; a caller that read on would be out
        // of step.
        if (!ok) break;
        f->fail = stencil_op(v[0]);
        f->depth_fail = stencil_op(v[1]);
        f->pass = stencil_op(v[2]);
        f->func = compare(v[3]);
    }
    return ok && r->ok;
}

void write_raster(const rasterizer_desc& d, writer* w) {
    w->u8(uint32_t(d.fill_mode));
    w->u8(uint32_t(d.cull_mode));
    w->u8(d.front_ccw);
    w->u32(uint32_t(d.depth_bias));
    // The float travels as its bit pattern, not as a rounded number: 1.0f is 0x3f800000 and leaves
    // as 00 00 80 3f. The whole state is 13 bytes.
    uint32_t bits;
    std::memcpy(&bits, &d.slope_bias, 4);
    w->u32(bits);
    w->u8(d.depth_clip);
    w->u8(d.scissor);
}

bool read_raster(reader* r, rasterizer_desc* d) {
    zero_desc(d);
    const uint32_t f = r->u8(), c = r->u8();
    const bool ok = in_range(f, 2, 3) && in_range(c, 1, 3);
    if (ok) {
        d->fill_mode = fill(f);
        d->cull_mode = cull(c);
    }
    d->front_ccw = r->u8() != 0;
    d->depth_bias = int32_t(r->u32());
    const uint32_t bits = r->u32();
    std::memcpy(&d->slope_bias, &bits, 4);
    if (d->slope_bias != d->slope_bias) d->slope_bias = 0.0f; // NaN would break equal-bytes sharing
    d->depth_clip = r->u8() != 0;
    d->scissor = r->u8() != 0;
    return ok && r->ok;
}

} // namespace fxf

namespace {

// A tighter limit than the reader's max_count of 4096: fx_create_effect refuses a technique with
// 17 passes.
constexpr uint32_t max_passes = 16;

class runtime_effect;

// A pass stores indexes into its effect's tables rather than objects, with -1 for none. It can
// therefore be copied into its technique while the effect is being read, before any shader or
// state object exists. fx_create_effect checks the indexes once, and the methods rely on that.
class runtime_pass final : public fx_pass {
  public:
    int32_t shader_index[6] = {-1, -1, -1, -1, -1, -1}; // gpu::stage order
    int32_t blend_index = -1, depth_index = -1, raster_index = -1;
    uint32_t stencil_ref = 0;
    // Not counted: the effect owns its passes, and a reference back would keep its count from ever
    // reaching zero.
    runtime_effect* owner = nullptr;
    fx_pass_state block;
    bool captured = false;

    const uint8_t* shader_code(stage st, uint32_t* bytes) const override;
    shader* vertex_shader() const override;
    void capture(fx_pass_state* out) override;
    const fx_pass_state* current_state_block() const override { return captured ? &block : nullptr; }
};

class runtime_technique final : public fx_technique {
  public:
    std::string name_;
    struct annotation {
        std::string name;
        bool is_bool;
        uint32_t value;
    };
    std::vector<annotation> annotations;
    std::vector<runtime_pass> passes;

    bool valid() const override { return !passes.empty(); }
    const char* name() const override { return name_.c_str(); }
    // The first annotation with the name decides: if it is not a bool, the answer is false even
    // when a later one of the same name is true. A null or unknown name also gives false.
    bool annotation_bool(const char* n) const override {
        for (const annotation& a : annotations)
            if (n && a.name == n) return a.is_bool && a.value != 0;
        return false;
    }
    uint32_t pass_count() const override { return uint32_t(passes.size()); }
    fx_pass* pass(uint32_t i) override { return i < passes.size() ? &passes[i] : nullptr; }
};

// object is a reference that the effect releases in its destructor, or null when the factory gave
// none. hash is the factory's return value and goes into the id of captured blocks.
template <class T> struct made {
    T* object = nullptr;
    uint32_t hash = 0;
};

// code, shaders and constant_uses run in parallel: index i in each is the file's shader i. The
// blend, depth and rasterizer tables keep the file's order in the same way. The indexes stored in
// the passes depend on that, so entries must not be dropped, sorted or merged.
class runtime_effect final : public fx_effect {
  public:
    std::atomic<uint32_t> refs{1};
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> code;
    std::vector<made<shader>> shaders;
    std::vector<made<blend_state>> blends;
    std::vector<made<depth_stencil_state>> depths;
    std::vector<made<rasterizer_state>> rasters;
    std::vector<runtime_technique> techniques;
    struct constant_use {
        std::string name;
        uint32_t reg;
    };
    std::vector<std::vector<constant_use>> constant_uses; // per shader
    struct given_buffer {
        std::string name;
        buffer* b;
    };
    std::vector<given_buffer> given;

    buffer* given_for(const std::string& name) const {
        for (const given_buffer& g : given)
            if (g.name == name) return g.b;
        return nullptr;
    }

    // Also runs for an effect whose reading failed. The object tables are still empty then,
    // because the factory is called after the last check.
    ~runtime_effect() {
        for (given_buffer& g : given)
            if (g.b) g.b->release();
        for (auto& s : shaders)
            if (s.object) s.object->release();
        for (auto& s : blends)
            if (s.object) s.object->release();
        for (auto& s : depths)
            if (s.object) s.object->release();
        for (auto& s : rasters)
            if (s.object) s.object->release();
    }
    uint32_t add_ref() override { return refs.fetch_add(1) + 1; }
    uint32_t release() override {
        const uint32_t n = refs.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }
    uint32_t technique_count() const override { return uint32_t(techniques.size()); }
    fx_technique* technique_by_index(uint32_t i) override {
        return i < techniques.size() ? &techniques[i] : nullptr;
    }
    fx_technique* technique_by_name(const char* n) override {
        for (runtime_technique& t : techniques)
            if (n && t.name_ == n) return &t;
        return nullptr;
    }
    bool has_variable(const char* n) const override {
        for (const std::string& s : names)
            if (n && s == n) return true;
        return false;
    }
    bool has_constant_buffer(const char* n) const override {
        for (const std::vector<constant_use>& uses : constant_uses)
            for (const constant_use& u : uses)
                if (n && u.name == n) return true;
        return false;
    }
    bool set_constant_buffer(const char* n, buffer* b) override {
        // This check also stops a null name, which the string comparison below could not take.
        if (!has_constant_buffer(n)) return false;
        // The new reference is taken before the old one is dropped, so giving the same buffer
        // again cannot destroy it in between.
        if (b) b->add_ref();
        for (given_buffer& g : given)
            if (g.name == n) {
                if (g.b) g.b->release();
                g.b = b;
                return true;
            }
        given.push_back({n, b});
        return true;
    }
};

// The pointer leads into the effect's own copy of the code and lasts as long as the effect.
// Without a shader for the stage the size is set to 0 and the result is null.
const uint8_t* runtime_pass::shader_code(stage st, uint32_t* bytes) const {
    const uint32_t s = uint32_t(st);
    if (s >= 6 || shader_index[s] < 0) {
        if (bytes) *bytes = 0;
        return nullptr;
    }
    const std::vector<uint8_t>& c = owner->code[size_t(shader_index[s])];
    if (bytes) *bytes = uint32_t(c.size());
    return c.data();
}

shader* runtime_pass::vertex_shader() const {
    const int32_t i = shader_index[uint32_t(stage::vertex)];
    return i < 0 ? nullptr : owner->shaders[size_t(i)].object;
}

// Collects the pass's objects and XORs their hashes into the id, so the order of collection has no
// effect on it. No references are taken here: the block borrows what the effect holds. It is a
// snapshot, and a buffer given later appears after the next capture.
void runtime_pass::capture(fx_pass_state* out) {
    fx_pass_state b;
    if (blend_index >= 0) {
        b.blend = owner->blends[size_t(blend_index)].object;
        b.id ^= owner->blends[size_t(blend_index)].hash;
    }
    if (depth_index >= 0) {
        b.depth = owner->depths[size_t(depth_index)].object;
        b.id ^= owner->depths[size_t(depth_index)].hash;
        b.stencil_ref = stencil_ref;
    }
    if (raster_index >= 0) {
        b.raster = owner->rasters[size_t(raster_index)].object;
        b.id ^= owner->rasters[size_t(raster_index)].hash;
    }
    // The block's order: pixel, vertex, geometry, hull, domain, compute.
    static const stage order[6] = {stage::pixel, stage::vertex, stage::geometry,
                                   stage::hull,  stage::domain, stage::compute};
    for (uint32_t i = 0; i < 6; ++i) {
        const int32_t s = shader_index[uint32_t(order[i])];
        if (s < 0) continue;
        b.shaders[i] = owner->shaders[size_t(s)].object;
        b.id ^= owner->shaders[size_t(s)].hash;
        for (const runtime_effect::constant_use& u : owner->constant_uses[size_t(s)]) {
            buffer* given = owner->given_for(u.name);
            // Registers 0 to 13 are taken, and nothing is added once the block has
            // fx_max_pass_constants entries. A cbuffer without a given buffer is left out rather
            // than listed as null.
            if (given && u.reg < 14 && b.constant_count < fx_max_pass_constants)
                b.constants[b.constant_count++] = {order[i], u.reg, given};
        }
    }
    block = b;
    captured = true;
    if (out) *out = b;
}

} // namespace

shader* create_shader_from_code(device* dev, const uint8_t* code, uint32_t bytes) {
    fxf::shader_code c;
    if (!dev || !fxf::read_shader(code, bytes, &c)) {
        set_error("damaged shader code");
        return nullptr;
    }
    // The bindings borrow their name pointers from c, so c has to outlive the create_shader call.
    std::vector<shader_binding> b(c.bindings.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = {c.bindings[i].kind, c.bindings[i].name.c_str(), c.bindings[i].reg, c.bindings[i].sampler,
                c.bindings[i].location};
    return dev->create_shader(c.st, shader_source{c.glsl.c_str(), b.data(), uint32_t(b.size())});
}

// Returns -1 for damaged code, otherwise the number of entries written, not the number present:
// five resources with a capacity of 3 give 3. Long names are cut to fit and stay zero-terminated.
int32_t fx_reflect(const uint8_t* code, uint32_t bytes, fx_resource* out, uint32_t capacity) {
    fxf::shader_code c;
    if (!fxf::read_shader(code, bytes, &c)) return -1;
    uint32_t n = 0;
    for (const auto& r : c.resources) {
        if (n >= capacity) break;
        std::snprintf(out[n].name, sizeof out[n].name, "%s", r.name.c_str());
        out[n].kind = r.kind;
        out[n].bind_point = r.bind_point;
        ++n;
    }
    return int32_t(n);
}

bool fx_disassemble(const uint8_t* code, uint32_t bytes, fx_sink* out) {
    fxf::shader_code c;
    if (!fxf::read_shader(code, bytes, &c)) return false;
    if (out) out->write(c.glsl.data(), c.glsl.size());
    return true;
}

// Works in two phases: the whole file is decoded and checked first, and then the factory makes the
// objects. A file that fails a check never reaches the factory.
fx_effect* fx_create_effect(const uint8_t* bytes, size_t length, fx_object_factory* factory) {
    fxf::reader r(bytes, length);
    if (!factory || r.u32() != fxf::effect_magic) {
        set_error("not a compiled effect");
        return nullptr;
    }
    auto* e = new runtime_effect;
    auto fail = [&](const char* why) -> fx_effect* {
        set_error("damaged compiled effect: %s", why);
        e->release();
        return nullptr;
    };
    const uint32_t names = r.count();
    for (uint32_t i = 0; i < names && r.ok; ++i)
        e->names.push_back(r.str());
    const uint32_t shaders = r.count();
    for (uint32_t i = 0; i < shaders && r.ok; ++i) {
        uint32_t n = 0;
        const uint8_t* c = r.block(&n);
        fxf::shader_code decoded;
        if (!c || !fxf::read_shader(c, n, &decoded)) return fail("shader code");
        // Copied, since the caller's bytes need not outlive this call while shader_code() hands
        // out pointers to these.
        e->code.emplace_back(c, c + n);
    }
    // count() gives 0 for a failed read or a count above 4096, which bounds the vector. The length
    // check after the techniques reports that failure.
    std::vector<blend_desc> blends(r.count());
    for (blend_desc& d : blends)
        if (!fxf::read_blend(&r, &d)) return fail("blend state");
    std::vector<depth_stencil_desc> depths(r.count());
    for (depth_stencil_desc& d : depths)
        if (!fxf::read_depth(&r, &d)) return fail("depth-stencil state");
    std::vector<rasterizer_desc> rasters(r.count());
    for (rasterizer_desc& d : rasters)
        if (!fxf::read_raster(&r, &d)) return fail("rasterizer state");
    const uint32_t techniques = r.count();
    e->techniques.reserve(techniques);
    for (uint32_t i = 0; i < techniques && r.ok; ++i) {
        runtime_technique t;
        t.name_ = r.str();
        const uint32_t anns = r.count();
        for (uint32_t a = 0; a < anns && r.ok; ++a) {
            runtime_technique::annotation an;
            an.name = r.str();
            an.is_bool = r.u8() != 0;
            an.value = r.u32();
            t.annotations.push_back(an);
        }
        const uint32_t passes = r.count();
        if (passes > max_passes) return fail("pass count");
        for (uint32_t p = 0; p < passes && r.ok; ++p) {
            runtime_pass rp;
            rp.owner = e;
            (void)r.str();
            for (int32_t& s : rp.shader_index) {
                s = r.i32();
                // With three shaders, -1 to 2 pass. This bound lets capture and the getters index
                // the tables without range checks of their own.
                if (s < -1 || s >= int32_t(shaders)) return fail("shader index");
            }
            rp.blend_index = r.i32();
            rp.depth_index = r.i32();
            rp.stencil_ref = r.u32();
            rp.raster_index = r.i32();
            if (rp.blend_index < -1 || rp.blend_index >= int32_t(blends.size()) || rp.depth_index < -1 ||
                rp.depth_index >= int32_t(depths.size()) || rp.raster_index < -1 ||
                rp.raster_index >= int32_t(rasters.size()))
                return fail("state index");
            t.passes.push_back(rp);
        }
        e->techniques.push_back(std::move(t));
    }
    // Catches both a read past the end, where the loops above just stopped, and bytes left after
    // the last technique.
    if (!r.ok || r.left != 0) return fail("length");
    // Every object through the factory: equal states and shaders are one object across effects.
    for (size_t i = 0; i < e->code.size(); ++i) {
        fxf::shader_code c;
        // The result needs no check: the same bytes already decoded once in the first loop.
        fxf::read_shader(e->code[i].data(), uint32_t(e->code[i].size()), &c);
        std::vector<runtime_effect::constant_use> uses;
        for (const fxf::shader_code::resource& res : c.resources)
            if (res.kind == fx_resource_kind::cbuffer) uses.push_back({res.name, res.bind_point});
        e->constant_uses.push_back(std::move(uses));
        made<shader> m;
        m.hash = factory->shader_code(c.st, e->code[i].data(), uint32_t(e->code[i].size()), &m.object);
        e->shaders.push_back(m);
    }
    for (const blend_desc& d : blends) {
        made<blend_state> m;
        m.hash = factory->blend(d, &m.object);
        e->blends.push_back(m);
    }
    for (const depth_stencil_desc& d : depths) {
        made<depth_stencil_state> m;
        m.hash = factory->depth_stencil(d, &m.object);
        e->depths.push_back(m);
    }
    for (const rasterizer_desc& d : rasters) {
        made<rasterizer_state> m;
        m.hash = factory->rasterizer(d, &m.object);
        e->rasters.push_back(m);
    }
    return e;
}

} // namespace plat::gpu
