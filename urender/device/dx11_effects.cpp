// The device's effects: creation from compiled bytes through the object cache, the technique list,
// resource-slot reflection, the fx_5_0 compile with its include handler, and the main effects.
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/fx.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/input_layouts.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_manager.h"

#include <cstdio>
#include <cstring>

namespace gpu = plat::gpu;

namespace {

// Upper limit of the technique list that create_effect builds. An effect with fewer techniques
// gets one default entry after its last one; with 18 or more the list holds 18 technique entries
// and no closing one.
constexpr uint32_t max_techniques = 18;
// Distinct resource names kept per technique. Once 16 are held, a new name is dropped, but a name
// already held still gathers the slots of further stages.
constexpr uint32_t max_slot_entries = 16;

// Includes resolve under "content\shaders\" only: names from the effect text never climb out of it.
struct content_include final : gpu::fx_include {
    // Hands the compiler a heap copy of one include. A leading slash or backslash, a colon, or two
    // dots in a row anywhere refuse the name, so "a..b.h" fails just as "../b.h" does.
    // "lib/common.h" passes and becomes "content\shaders\lib\common.h".
    bool open(const char* name, const char** data, uint32_t* bytes) override {
        if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':') ||
            std::strstr(name, "..")) {
            log_printf("! [shader] include refused: [%s]", name ? name : "");
            return false;
        }
        char path[300];
        // snprintf returns the length it wanted to write, so 300 or more means the path was cut
        // and would name a different file.
        if (std::snprintf(path, sizeof path, "content\\shaders\\%s", name) >= int(sizeof path)) return false;
        for (char* p = path; *p; ++p)
            if (*p == '/') *p = '\\';
        vfs* v = vfs::instance();
        ref_ptr<memory_reader> r = v ? v->read_file(path) : ref_ptr<memory_reader>();
        if (!r || r->size < 0) return false;
        // The reader is let go when open returns, so the bytes move to memory that close frees
        // later. The extra byte holds a closing zero that is not counted: an empty file gives a
        // one-byte block and a length of 0.
        char* copy = static_cast<char*>(mem_alloc(size_t(r->size) + 1));
        if (!copy) return false;
        std::memcpy(copy, r->data, size_t(r->size));
        copy[r->size] = 0;
        *data = copy;
        *bytes = uint32_t(r->size);
        return true;
    }
    void close(const char* data) override { mem_free(const_cast<char*>(data)); }
};

// Appends what the compiler writes to a vector. Once a reserve fails, ok stays false, so later
// writes that succeed cannot hide a hole in the output. The owner has to look at ok besides the
// compiler's own result.
struct vector_sink final : gpu::fx_sink {
    u_vector<uint8_t>* out;
    bool ok = true;
    explicit vector_sink(u_vector<uint8_t>* o) : out(o) {}
    void write(const void* d, size_t n) override {
        const uint8_t* p = static_cast<const uint8_t*>(d);
        if (!out->reserve(out->size() + n)) {
            ok = false;
            return;
        }
        for (size_t i = 0; i < n; ++i)
            out->push_back(p[i]);
    }
};

} // namespace

// What texture_slot_masks needs of an effect after its creation. fx is a plain pointer that serves
// as the search key; no reference is taken through it, so the entry has to go through
// drop_dead_reflections when its effect goes.
struct dx11_backend::effect_reflection {
    struct slot_entry {
        char name[64];
        // One hex digit per shader stage, stage 0 lowest. A digit of 0 means the stage does not
        // bind the name; otherwise it is the bind point plus one.
        uint32_t mask;
    };
    struct technique_slots {
        slot_entry entries[max_slot_entries];
        uint32_t count = 0;
    };
    effect* fx = nullptr;
    technique_slots* techniques = nullptr;
    uint32_t technique_count = 0;
    ~effect_reflection() { delete[] techniques; }
};

// Creates the effect, captures pass 0 of its techniques into list and records their reflection.
// The result carries the reference added here, which passes to the caller. On failure list is left
// as it was, since it is cleared only once the effect exists.
effect* dx11_backend::create_effect(const uint8_t* bytes, size_t length, u_vector<shader_technique>& list) {
    gpu::fx_effect* fx = gpu::fx_create_effect(bytes, length, &cache_);
    if (!fx) {
        log_printf("! DX11: cannot create effect: %s", gpu::last_error());
        return nullptr;
    }
    auto* e = new effect;
    e->add_ref();
    e->fx = fx;
    // The engine's constant buffers go into the effect before its passes are captured.
    cbuffer_manager::instance().bind_into(fx);
    list.clear();
    for (uint32_t i = 0; i < max_techniques; ++i) {
        shader_technique entry;
        gpu::fx_technique* t = fx->technique_by_index(i);
        if (!t) {
            list.push_back(static_cast<shader_technique&&>(entry)); // the closing entry
            break;
        }
        // An invalid technique still gets a default entry below, so position i of the list stays
        // technique i of the effect.
        if (t->valid()) {
            gpu::fx_pass_state captured;
            t->pass(0)->capture(&captured);
            pass_state_block block;
            block.id = captured.id;
            block.blend = captured.blend;
            block.depth = captured.depth;
            block.raster = captured.raster;
            block.stencil_ref = captured.stencil_ref;
            for (uint32_t s = 0; s < pass_shader_count; ++s)
                block.shaders[s] = captured.shaders[s];
            for (uint32_t c = 0; c < captured.constant_count && c < pass_state_block::max_constants; ++c)
                block.constants[block.constant_count++] = {
                    uint32_t(captured.constants[c].st), captured.constants[c].reg, captured.constants[c].b};
            entry.name = str_shared(t->name());
            entry.technique = e->add_technique(t->name(), block);
            // Bit 0 is "wmark" and bit 1 "instancing": a technique with both annotations gets 3.
            entry.flags =
                (t->annotation_bool("wmark") ? 1u : 0u) | (t->annotation_bool("instancing") ? 2u : 0u);
            entry.pass_state = t->pass(0)->current_state_block()->id;
        }
        list.push_back(static_cast<shader_technique&&>(entry));
    }
    // Reflection: the resources each stage of each technique's pass 0 binds, by name.
    auto* r = new effect_reflection;
    r->fx = e;
    // Reflection covers the effect's full technique count, not just the part that fits the list,
    // because texture_slot_masks indexes it by technique number.
    r->technique_count = fx->technique_count();
    r->techniques = new effect_reflection::technique_slots[r->technique_count ? r->technique_count : 1];
    for (uint32_t i = 0; i < r->technique_count; ++i) {
        gpu::fx_technique* t = fx->technique_by_index(i);
        gpu::fx_pass* p = t ? t->pass(0) : nullptr;
        if (!p) continue;
        effect_reflection::technique_slots& slots = r->techniques[i];
        for (uint32_t s = 0; s < 6; ++s) {
            uint32_t n = 0;
            const uint8_t* code = p->shader_code(gpu::stage(s), &n);
            if (!code) continue;
            gpu::fx_resource res[32];
            // The count is signed, so a negative result simply runs the loop zero times.
            const int32_t count = gpu::fx_reflect(code, n, res, 32);
            for (int32_t k = 0; k < count; ++k) {
                // These kinds share HLSL's t registers. Constant buffers and samplers are numbered
                // separately, and their bind points would be mistaken for texture slots.
                if (res[k].kind != gpu::fx_resource_kind::texture &&
                    res[k].kind != gpu::fx_resource_kind::tbuffer &&
                    res[k].kind != gpu::fx_resource_kind::structured)
                    continue;
                // Bind point 2 in stage 1 gives (2 + 1) << 4 = 0x30; the same name at bind point 0
                // in stage 0 adds 0x1, for a mask of 0x31. The plus one tells slot 0 from "not
                // bound", and leaves a digit room for bind points 0 to 14.
                const uint32_t value = (res[k].bind_point + 1) << (4 * s);
                bool merged = false;
                for (uint32_t m = 0; m < slots.count && !merged; ++m)
                    if (std::strcmp(slots.entries[m].name, res[k].name) == 0) {
                        slots.entries[m].mask |= value;
                        merged = true;
                    }
                if (!merged && slots.count < max_slot_entries) {
                    std::snprintf(slots.entries[slots.count].name, 64, "%.63s", res[k].name);
                    slots.entries[slots.count].mask = value;
                    ++slots.count;
                }
            }
        }
    }
    // Until the push no other thread can reach r, so the reflection work above runs without the
    // lock.
    lock_guard<named_lock> g(render_lock(render_lock_reflections));
    reflections_.push_back(r);
    return e;
}

// Takes no lock itself: the caller holds render_lock_reflections for as long as it uses the
// result, because drop_dead_reflections deletes entries under that lock.
dx11_backend::effect_reflection* dx11_backend::find_reflection(effect* fx) {
    for (effect_reflection* r : reflections_)
        if (r->fx == fx) return r;
    return nullptr;
}

// A slot whose name is null or unknown to the effect keeps the value it came with, as do all slots
// on the early returns. A known name that no stage binds gets 0.
void dx11_backend::texture_slot_masks(effect* fx, uint32_t technique, slot_value* slots, uint32_t count) {
    if (!fx || !fx->fx) return;
    lock_guard<named_lock> g(render_lock(render_lock_reflections));
    effect_reflection* r = find_reflection(fx);
    if (!r || technique >= r->technique_count) return;
    const effect_reflection::technique_slots& t = r->techniques[technique];
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = slots[i].name;
        if (!name || !fx->fx->has_variable(name)) continue;
        char candidates[3][80];
        uint32_t n = 0;
        // For "t_base" the candidates are "s_base", "s_base_local" and "t_base". A name that
        // starts otherwise is logged, yet still looked up as it stands.
        if (name[0] == 't') {
            std::snprintf(candidates[n++], 80, "s%s", name + 1);
            std::snprintf(candidates[n++], 80, "s%s_local", name + 1);
        } else {
            log_printf("! detected effect texture with unexpected name! [%s]", name);
        }
        std::snprintf(candidates[n++], 80, "%s", name);
        uint32_t value = 0;
        // The masks of all matching candidates are joined: "s_base" in one stage and
        // "s_base_local" in another both end up in the same value.
        for (uint32_t c = 0; c < n; ++c)
            for (uint32_t e = 0; e < t.count; ++e)
                if (std::strcmp(t.entries[e].name, candidates[c]) == 0) value |= t.entries[e].mask;
        slots[i].value = value;
    }
}

// Leaves out either with the complete compiled bytes or empty. Without an include handler from the
// caller, includes go through content_include.
bool dx11_backend::compile_effect(const char* text, size_t length, u_vector<uint8_t>& out,
                                  const gpu::fx_define* defines, gpu::fx_include* include) {
    content_include content;
    gpu::fx_include& inc = include ? *include : content;
    vector_sink sink(&out);
    u_vector<uint8_t> errors;
    vector_sink err(&errors);
    out.clear();
    if (gpu::fx_compile(text, length, defines, &inc, &sink, &err) && sink.ok) return true;
    // A failed reserve in the sink can end here without any compiler text, and is then reported as
    // the unknown error.
    if (errors.empty()) {
        log_printf("! DX11: Unknown error on shaders compilation!");
    } else {
        // The compiler's text can be long: the line is made for it.
        const size_t n = errors.size() + 256;
        char* line = static_cast<char*>(mem_alloc(n));
        if (line) {
            // The text is not zero-terminated, so its length goes in as the precision. The 256
            // spare bytes hold the fixed words around it.
            std::snprintf(line, n, "! DX11: error on shader compilation! [%.*s]", int(errors.size()),
                          reinterpret_cast<const char*>(errors.data()));
            log_write(line);
            mem_free(line);
        }
    }
    out.clear();
    return false;
}

// Appends to out without clearing it first, unlike compile_effect, so the caller passes an empty
// vector to get just this listing.
bool dx11_backend::disassemble(const uint8_t* code, uint32_t bytes, u_vector<char>& out) {
    struct sink final : gpu::fx_sink {
        u_vector<char>* o;
        void write(const void* d, size_t n) override {
            for (size_t i = 0; i < n; ++i)
                o->push_back(static_cast<const char*>(d)[i]);
        }
    } s;
    s.o = &out;
    return gpu::fx_disassemble(code, bytes, &s);
}

// Deletes the reflections whose effect is not among the live ones. Effects are compared by address
// and not read, so they may already be gone. A count of 0 drops everything, and live may then be
// null.
void dx11_backend::drop_dead_reflections(effect* const* live, uint32_t count) {
    lock_guard<named_lock> g(render_lock(render_lock_reflections));
    for (uint32_t i = 0; i < reflections_.size();) {
        bool alive = false;
        for (uint32_t k = 0; k < count && !alive; ++k)
            alive = live[k] == reflections_[i]->fx;
        if (alive) {
            ++i;
            continue;
        }
        // The last entry fills the gap and i stays put, so the moved entry is tested next. With A,
        // B, C and A dead, the array becomes C, B and C is looked at again.
        delete reflections_[i];
        reflections_[i] = reflections_.back();
        reflections_.pop_back();
    }
}

void dx11_backend::release_main_effects() {
    // Each slot is nulled after its release, so load_main_effects does not release it a second
    // time.
    for (shader_instance*& m : main_) {
        if (m) m->release();
        m = nullptr;
    }
    set_effect(nullptr, 0);
    effect_ = nullptr;
    pass_ = nullptr;
    technique_ = 0;
    drop_dead_reflections(nullptr, 0);
    input_layouts_release(*this);
    binding_mode = g_render_options.af_level ? 16 : 4;
}

void dx11_backend::load_main_effects() {
    static const char* const keys[3] = {"dx10_main", "_default", "dx10_layouts"};
    shader_manager& sm = shader_manager::instance();
    // The index matters: slot 2, "dx10_layouts", is the one that the input layouts are built from
    // below.
    for (uint32_t i = 0; i < 3; ++i) {
        if (main_[i]) main_[i]->release();
        main_[i] = sm.request(keys[i], "null", 0, -1, "unknown");
    }
    // The camera and material writes land at the members' places.
    static const char* const names[12] = {"m_W",  "m_V",  "m_P",   "m_iW",        "m_iV",       "m_iP",
                                          "m_WV", "m_VP", "m_WVP", "surf_params", "surf_color", "m_iVP"};
    uint32_t loc[12];
    cbuffer_manager& cb = cbuffer_manager::instance();
    // loc runs parallel to names and is handed over by position, so the order of the names has to
    // match what set_constant_locations expects. With no members known, every place becomes
    // no_location.
    for (uint32_t i = 0; i < 12; ++i)
        loc[i] = cb.member_count() ? cb.member_location(names[i]) : cbuffer_manager::no_location;
    set_constant_locations(loc);
    input_layouts_build(*this, main_[2] ? main_[2]->fx : nullptr);
}
