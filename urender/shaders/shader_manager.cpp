/*
 * Turns a shader key and a texture string into a shared shader instance. request applies the
 * substitutions, gets the effect record from the table, the package or the source, adds one
 * binding set per technique, and then looks for an instance with exactly those parts. The tables
 * hold one reference to each entry, so a count of one means that only the table still keeps it,
 * which is what purge looks for. reload sends every instance through request again by position, so
 * pointers held elsewhere stay valid while the contents change. The shading lock covers request,
 * purge and reload from start to end.
 */
#include "urender/shaders/shader_manager.h"

#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/file_finder.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/fx.h"
#include "platform/os/os_clock.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "core/containers/str_small.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/effect.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The order is fixed by pass_index: request stores the technique found for name p at
// pass_index[p], and its fallback addresses "normal" as 1 and "simple" as 2.
const char* const pass_names[9] = {"zpass",      "normal",  "simple",  "reflected", "shadow",
                                   "shadow_rsm", "forward", "distort", "lmblur"};

// One lock for all three tables. It must be re-entrant: reload calls request, which calls
// effect_by_name and binding_set, and each of them takes it.
named_lock& shading() {
    return render_lock(render_lock_shading);
}

// Null gives an empty text. The limit counts characters without a terminator, so callers pass
// their capacity less one.
std::string lower_text(const char* s, size_t limit) {
    std::string t = s ? s : "";
    if (t.size() > limit) t.resize(limit);
    for (char& c : t)
        c = ascii_lower(c);
    return t;
}

// Numbers as define values: decimal for 0..64, -1 and 255; anything else an empty text.
std::string define_number(int32_t v) {
    // So 64 gives "64" and 255 gives "255", while 65 gives "" and the define is still added, with
    // an empty value.
    if ((v >= 0 && v <= 64) || v == -1 || v == 255) return std::to_string(v);
    return {};
}

// Drops entries from position first on whose only reference is the table's. The last entry fills
// the hole, so order is not kept: in [A, B, C, D] with B alone, the result is [A, D, C] and D is
// tested next. Entries before first are neither tested nor moved.
template <class T> void drop_if_alone(u_vector<T*>& list, uint32_t first) {
    for (uint32_t i = first; i < list.size();) {
        if (list[i]->ref_count() == 1) {
            T* gone = list[i];
            list[i] = list.back();
            list.pop_back();
            gone->release();
            continue; // the entry swapped in is looked at in its turn
        }
        ++i;
    }
    if (list.empty()) list.free();
}

// Gives up the table's references only. An object somebody else still holds lives on, but later
// requests no longer find it.
template <class T> void release_all(u_vector<T*>& list) {
    for (T* o : list)
        o->release();
    list.free();
}

} // namespace

// Also runs for a record that make_record could not store, which is how its effect gets released
// on that path.
effect_record::~effect_record() {
    for (shader_technique& t : techniques)
        if (t.binding_set) t.binding_set->release();
    if (fx) fx->release();
}

// Copies the options into the key record but reads no package. Until load_package runs the cache
// is empty and effects come from source.
shader_manager::shader_manager(dx11_backend& device) : device_(device) {
    const render_options& o = g_render_options;
    key_.api = uint32_t(o.api);
    key_.quality = uint32_t(o.quality);
    key_.tessellation = uint32_t(o.tessellation);
}

shader_manager::~shader_manager() {
    release_all(instances_);
    release_all(sets_);
    release_all(effects_);
}

shader_manager& shader_manager::instance() {
    // The static initializer runs once even when several threads arrive together. The object is
    // never deleted, so the destructor does not run for it at exit.
    static shader_manager* m = [] {
        auto* s = new shader_manager(render_device());
        s->load_package();
        return s;
    }();
    return *m;
}

void shader_manager::load_package() {
    const render_options& o = g_render_options;
    // The checksum starts at 0 here; reload fills it in at its end.
    key_ = shader_package_key{0, 20, uint32_t(o.api), uint32_t(o.quality), uint32_t(o.tessellation)};
    cache_.load(key_);
}

// Makes the device effect first and registers a record only when that worked. The add_ref is the
// table's reference; the caller gets a bare pointer.
effect_record* shader_manager::make_record(const str_shared& key, const u_vector<uint8_t>& bytes) {
    u_vector<shader_technique> list;
    effect* fx = device_.create_effect(bytes.data(), bytes.size(), list);
    if (!fx) return nullptr;
    auto* r = new effect_record;
    r->add_ref();
    r->name = key;
    r->fx = fx;
    r->techniques.swap(list);
    // When the table cannot grow, this release drops the only reference, and the record takes its
    // effect with it.
    if (!effects_.push_back(r)) {
        r->release();
        return nullptr;
    }
    return r;
}

// Splits the key at each "/": "water/foam=1/fog" gives the base "water" and the defines foam="1"
// and fog="". Empty parts, as in "a//b", are skipped. The key's own defines come before the
// platform's.
shader_defines::shader_defines(const char* key_text, const shader_package_key& pk) {
    const std::string k = key_text ? key_text : "";
    base_ = k.substr(0, k.find('/'));
    auto add = [&](const std::string& n, const std::string& v) {
        names_.push_back(n);
        values_.push_back(v);
    };
    size_t pos = k.find('/');
    while (pos != std::string::npos) {
        const size_t next = k.find('/', pos + 1);
        const std::string part =
            k.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        const size_t eq = part.find('=');
        if (!part.empty()) add(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
        pos = next;
    }
    // SHADERS_PLATFORM is the API number except that API 1 reports 2, so it shares the value of
    // API 2 but gets no DX11_MODE.
    int32_t platform = int32_t(pk.api);
    if (pk.api == 2) {
        add("DX11_MODE", "1");
        add("DX11_TESSELLATION", define_number(int32_t(pk.tessellation)));
    } else if (pk.api == 8) {
        add("DX11_MODE", "1");
    }
    if (pk.api == 1) platform = 2;
    add("SHADERS_PLATFORM", define_number(platform));
    add("QUALITY_LEVEL", define_number(int32_t(pk.quality)));
    add("SP_DX11", "2");
    add("SP_XBOX", "4");
    add("SP_PS3", "5");
    add("SP_WIIU", "6");
    add("SP_OGL", "7");
    add("SP_ORBIS", "8");
}

// The pairs point into names_ and values_, so the array is valid only while this object lives and
// until the next call, which rebuilds it. The null pair marks the end.
const plat::gpu::fx_define* shader_defines::list() const {
    list_.clear();
    for (size_t i = 0; i < names_.size(); ++i)
        list_.push_back({names_[i].c_str(), values_[i].c_str()});
    list_.push_back({nullptr, nullptr});
    return list_.data();
}

// Only the base name picks the file, so "water/foam=1" and "water" both compile water.fx, with
// different defines, and are stored under their full keys. A failure stores nothing, so the next
// request for the key compiles again.
effect_record* shader_manager::compile_source(const str_shared& key) {
    const std::string k = key.c_str() ? key.c_str() : "";
    const shader_defines defines(k.c_str(), key_);
    const std::string base = defines.base();
    const std::string path = "content\\shaders\\" + base + ".fx";
    log_printf("* [shader] compiling '%s' [%s]", k.c_str(), path.c_str());
    vfs* v = vfs::instance();
    ref_ptr<memory_reader> src = v ? v->read_file(path.c_str()) : ref_ptr<memory_reader>();
    if (!src || src->size <= 0) return nullptr;
    u_vector<uint8_t> bytes;
    if (!device_.compile_effect(reinterpret_cast<const char*>(src->data), size_t(src->size), bytes,
                                defines.list()))
        return nullptr;
    return make_record(key, bytes);
}

// Lower-cases and cuts the key before comparing, so keys that differ only in ASCII case share one
// record.
effect_record* shader_manager::effect_by_name(const char* key, const char* debug_name) {
    (void)debug_name;
    lock_guard<named_lock> g(shading());
    const str_shared name(lower_text(key, shader_key_capacity - 1).c_str());
    for (uint32_t i = 0; i < effects_.size(); ++i) {
        if (effects_[i]->name != name) continue;
        // A hit at 4 trades places with 3, so keys in frequent use drift to the front of this
        // linear search. Indexes into effects_ therefore do not last across calls; pointers do.
        if (i > 0) {
            std::swap(effects_[i], effects_[i - 1]);
            --i;
        }
        return effects_[i];
    }
    u_vector<uint8_t> bytes;
    // The source is tried only when the package lookup fails. A packed effect the device refuses
    // ends in null without compiling.
    if (cache_.lookup(name, bytes)) {
        effect_record* r = make_record(name, bytes);
        if (r) return r;
        log_printf("! [render] the packed effect of [%s] cannot be made", name.c_str());
        return nullptr;
    }
    return compile_source(name);
}

// Finds which slots of the technique the texture text can fill, resolves those textures, and
// interns the result by content. "a/t_bump=b" binds a to t_base and b to t_bump.
texture_binding_set* shader_manager::binding_set(effect_record* r, uint32_t technique,
                                                 const char* textures_text) {
    lock_guard<named_lock> g(shading());
    // The added "/" closes the last part, so find succeeds on every round of the loop.
    std::string text = lower_text(textures_text, 511) + "/";
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('/', pos);
        const std::string part = text.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back("t_base", part);
        else
            pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    // The standard bindings follow the text's own, so at an equal mask the stable sort below keeps
    // the text's texture first.
    for (uint32_t i = 0; i < standard_binding_count; ++i)
        pairs.emplace_back(standard_binding(i).slot.c_str(), standard_binding(i).texture.c_str());
    // The slots, and later the entries, point into the strings of pairs, so pairs must not grow
    // from here on.
    std::vector<slot_value> slots;
    for (const auto& p : pairs)
        slots.push_back({p.first.c_str(), 0});
    device_.texture_slot_masks(r->fx, technique, slots.data(), uint32_t(slots.size()));
    struct bound {
        uint32_t mask;
        texture* tex;
        const std::string* slot;
    };
    std::vector<bound> entries;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // A mask of 0 drops the pair before its texture is asked for, so unused names in the text
        // load nothing.
        if (!slots[i].value) continue;
        texture* t = textures::instance().named(pairs[i].second.c_str());
        if (t) entries.push_back({slots[i].value, t, &pairs[i].first});
    }
    // Sorting by mask makes the order of the text irrelevant where masks differ: "t_a=x/t_b=y" and
    // "t_b=y/t_a=x" end in the same key and the same set.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const bound& a, const bound& b) { return a.mask < b.mask; });
    std::string key_text;
    for (const bound& b : entries)
        key_text += *b.slot + "=" + (b.tex->name().c_str() ? b.tex->name().c_str() : "") + ";";
    const uint32_t key = crc32(key_text.data(), key_text.size());
    for (uint32_t m = 0; m < sets_.size(); ++m) {
        texture_binding_set* s = sets_[m];
        // The CRC only narrows the search. Masks and texture pointers are compared too, so two
        // contents with an equal CRC stay separate sets.
        bool same = s->key == key && s->bindings.size() == entries.size();
        for (uint32_t k = 0; same && k < entries.size(); ++k)
            same = s->bindings[k].bind_code == entries[k].mask && s->bindings[k].tex == entries[k].tex;
        if (!same) continue;
        if (m > 0) {
            std::swap(sets_[m], sets_[m - 1]);
            --m;
        }
        return sets_[m];
    }
    auto* s = new texture_binding_set;
    s->add_ref();
    s->key = key;
    for (const bound& b : entries) {
        s->add(b.mask, b.tex);
        if (b.tex->flags & texture::flag_surface_vectors) { // the last such texture wins
            s->surf_params = b.tex->vectors[0];
            s->surf_color = b.tex->vectors[1];
        }
    }
    if (!sets_.push_back(s)) {
        s->release();
        return nullptr;
    }
    return s;
}

// With a negative index it searches for an equal instance or adds one; otherwise it overwrites the
// instance at that position. The lock is held throughout, so no purge can drop the binding sets
// collected in proto, which carry no reference of their own here.
shader_instance* shader_manager::request(const char* key_in, const char* textures_text, uint32_t flags,
                                         int32_t index, const char* debug_name) {
    (void)flags;
    lock_guard<named_lock> g(shading());
    // A substitution replaces the whole key; without one the caller's key is used.
    const char* sub = subst_.find(key_in);
    effect_record* r = effect_by_name(sub ? sub : key_in, debug_name);
    if (!r) return nullptr;
    // The prototype: the record's techniques with their binding sets for this texture string.
    u_vector<shader_technique> proto;
    for (uint32_t t = 0; t < r->techniques.size(); ++t) {
        // A copy, so the record's own table keeps its binding sets while this one gets those of
        // the texture string.
        shader_technique e = r->techniques[t];
        e.binding_set = nullptr;
        e.binding_key = 0;
        if (e.technique) {
            e.binding_set = binding_set(r, t, textures_text);
            e.binding_key = e.binding_set ? e.binding_set->key : 0;
        }
        proto.push_back(static_cast<shader_technique&&>(e));
    }
    shader_instance* inst = nullptr;
    if (index < 0) {
        // Equal means the same record, effect, techniques and binding set pointers. Comparing
        // pointers is enough because the sets are interned.
        for (shader_instance* s : instances_) {
            bool same = s->record == r && s->fx == r->fx && s->techniques.size() == proto.size();
            for (uint32_t t = 0; same && t < proto.size(); ++t)
                same = s->techniques[t].technique == proto[t].technique &&
                       s->techniques[t].binding_set == proto[t].binding_set;
            if (same) {
                inst = s;
                break;
            }
        }
        if (!inst) {
            inst = new shader_instance;
            inst->add_ref();
            if (!instances_.push_back(inst)) {
                inst->release();
                return nullptr;
            }
            inst->set_techniques(r, proto);
        }
    } else {
        // The effect and binding sets made above stay in their tables even when the position does
        // not exist.
        if (uint32_t(index) >= instances_.size()) return nullptr;
        inst = instances_[uint32_t(index)];
        inst->set_techniques(r, proto);
    }
    // reload builds from this text. On a shared instance the latest request's text replaces the
    // earlier one; both led to the same binding sets.
    inst->texture_string = str_shared(textures_text ? textures_text : "");
    for (uint32_t p = 0; p < 9; ++p)
        inst->pass_index[p] = inst->technique_by_name(pass_names[p]);
    // An effect without a "simple" technique uses its "normal" one for that pass.
    if (inst->pass_index[2] == shader_instance::no_technique) inst->pass_index[2] = inst->pass_index[1];
    // The caller's reference, on top of the table's.
    inst->add_ref();
    return inst;
}

// Goes from holders to what they hold: a dying effect record releases its techniques' binding
// sets, so a set may become free only after the effects were handled.
void shader_manager::drop_unreferenced(bool effects, bool sets, uint32_t first_instance, bool instances) {
    if (instances) drop_if_alone(instances_, first_instance);
    if (effects) drop_if_alone(effects_, 0);
    if (sets) drop_if_alone(sets_, 0);
}

// Without include_effects the effects stay and instances 0 to 2 are passed over. With all, the
// tables then give up everything that is left.
void shader_manager::purge(bool all, bool include_effects) {
    lock_guard<named_lock> g(shading());
    for (int round = 0; round < 3; ++round)
        drop_unreferenced(include_effects, true, include_effects ? 0 : 3, true);
    if (all) {
        release_all(instances_);
        release_all(effects_);
        release_all(sets_);
    }
    // Collected after the tables have shrunk, so the device is told only of effects that are still
    // registered.
    std::vector<effect*> live;
    for (effect_record* r : effects_)
        live.push_back(r->fx);
    device_.drop_dead_reflections(live.data(), uint32_t(live.size()));
}

// A null text means everything: the effect and set tables are emptied, so each request below makes
// its effect anew. With a text the tables stay, and a key already in them returns its present
// record.
void shader_manager::reload(const char* text) {
    lock_guard<named_lock> g(shading());
    load_package();
    const uint64_t start = plat::counter();
    if (!text) {
        for (int round = 0; round < 3; ++round)
            drop_unreferenced(true, true, 0, false);
        release_all(effects_);
        release_all(sets_);
    }
    device_.release_main_effects();
    // Walking by index is sound because request with a position neither adds nor moves instances.
    for (uint32_t i = 0; i < instances_.size(); ++i) {
        shader_instance* s = instances_[i];
        // Held in locals because request replaces the record and texture string of this same
        // instance while it works with these texts.
        const str_shared name = s->record ? s->record->name : str_shared();
        const str_shared tex = s->texture_string;
        // An effect that no longer builds leaves the instance its previous programs and textures:
        // the frame after a broken edit still draws what it drew before.
        shader_instance* again = request(name.c_str(), tex.c_str(), 0, int32_t(i), "unknown");
        if (again)
            again->release();
        else
            log_printf("! [shader] '%s' does not build again: the previous one stays", name.c_str());
    }
    if (!text) device_.load_main_effects();
    key_.checksum = source_checksum();
    const double seconds = double(plat::counter() - start) / double(plat::counter_frequency());
    log_printf("Shaders reloaded, %.2f", seconds);
}

// Combines the files' CRCs with XOR, so the order in which the finder lists them does not matter.
// Empty or unreadable files add nothing, and without a file system the start value is returned.
uint32_t shader_manager::source_checksum() {
    uint32_t sum = 0xFFFFFFFF;
    vfs* v = vfs::instance();
    if (!v) return sum;
    file_entries files;
    find_files(v, &files, "content\\shaders\\", "*.h,*.fx,*.ps", false, false);
    for (const file_entry& f : files) {
        const std::string path = std::string("content\\shaders\\") + f.name();
        ref_ptr<memory_reader> r = v->read_file(path.c_str());
        if (r && r->size > 0) sum ^= crc32(r->data, size_t(r->size));
    }
    free_file_entries(&files);
    return sum;
}

// Taking the text comes before the reload. The text "1" becomes null, which selects the full
// reload.
bool shader_manager::reload_pending() {
    if (!render_shader_reload_pending()) return false;
    str_small text;
    render_take_shader_reload(text);
    reload(std::strcmp(text.c_str(), "1") == 0 ? nullptr : text.c_str());
    return true;
}

// The new instance is requested before the old one is let go, so asking again for the same shader
// never drops its last reference in between. A failed request leaves the handle empty.
void shader_ref::create(const char* key, const char* textures_text, uint32_t flags, int32_t index,
                        const char* debug_name) {
    shader_instance* s = shader_manager::instance().request(key, textures_text, flags, index, debug_name);
    // The instance was rebuilt in place, so the reference request returned is not needed.
    if (index != -1) {
        if (s) s->release();
        return;
    }
    reset();
    instance_ = s;
}

void shader_ref::reset() {
    if (instance_) instance_->release();
    instance_ = nullptr;
}

namespace {
// Prefers the options the front end has applied over the global ones, which serve until a front
// end exists. Tessellation counts only with API 2 and a setting of exactly 1.
shader_key_context key_context(shader_manager& sm) {
    shader_key_context c;
    c.substitutions = &sm.substitutions();
    c.metadata = &textures::instance().metadata();
    const render_options& o = render_front_end() ? render_front_end()->applied_options() : g_render_options;
    c.tessellation = o.api == 2 && o.tessellation == 1;
    return c;
}
} // namespace

// The rules write the final key and texture text into the two buffers; when they refuse, nothing
// is requested. The caller owns one reference to a non-null result.
shader_instance* resolve_material_shader(const char* shader, const char* texture_text, const char* kind,
                                         const char* debug_name) {
    shader_manager& sm = shader_manager::instance();
    char key[shader_key_capacity], textures_text[shader_key_capacity];
    if (!material_shader_key(key_context(sm), shader, texture_text, kind, key, textures_text)) return nullptr;
    return sm.request(key, textures_text, 0, -1, debug_name);
}

// Same path as resolve_material_shader but through the surface rules, and the caller again has a
// reference to release.
shader_instance* shader_for_surface(const char* shader, const char* texture) {
    shader_manager& sm = shader_manager::instance();
    char key[shader_key_capacity], textures_text[shader_key_capacity];
    if (!surface_shader_key(key_context(sm), shader, texture, key, textures_text)) return nullptr;
    return sm.request(key, textures_text, 0, -1, "unknown");
}
