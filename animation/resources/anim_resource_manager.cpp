#include "animation/resources/anim_resource_manager.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "animation/data/hit_preset.h"
#include "animation/data/motion_set.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"

namespace {

std::atomic<anim_resource_manager*> g_manager{nullptr};

using lock_hold = std::lock_guard<std::recursive_mutex>;

// Lower bound by the name's handle in a registry sorted by handle.
template <class List> uint32_t lower_bound(const List& list, const str_shared& name) {
    uint32_t lo = 0, hi = list.size();
    const uint64_t key = name.sort_key();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (list[mid].name.sort_key() < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

template <class List> auto* find_entry(List& list, const str_shared& name) {
    const uint32_t at = lower_bound(list, name);
    return at < list.size() && list[at].name == name ? &list[at] : nullptr;
}

// Registers the resource under its name: a new entry at its place, or the existing entry's
// reference replaced. False when the registry cannot grow (the resource stays unregistered).
template <class List, class Entry> bool register_entry(List& list, Entry&& e) {
    const uint32_t at = lower_bound(list, e.name);
    if (at < list.size() && list[at].name == e.name) {
        list[at].res = e.res;
        return true;
    }
    // Appended, then moved down to its place (entries hold lists, which do not copy).
    if (!list.push_back(static_cast<Entry&&>(e))) return false;
    for (uint32_t k = list.size() - 1; k > at; --k) {
        Entry t(static_cast<Entry&&>(list[k]));
        list[k] = static_cast<Entry&&>(list[k - 1]);
        list[k - 1] = static_cast<Entry&&>(t);
    }
    return true;
}

uint32_t lower_bound_names(const u_vector<str_shared>& names, const str_shared& name) {
    uint32_t lo = 0, hi = names.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (names[mid].sort_key() < name.sort_key())
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool insert_name(u_vector<str_shared>& names, const str_shared& name) {
    const uint32_t at = lower_bound_names(names, name);
    if (at < names.size() && names[at] == name) return true;
    return names.insert(at, name) != nullptr;
}

} // namespace

void anim_set_manager(anim_resource_manager* m) {
    g_manager.store(m, std::memory_order_release);
}

anim_resource_manager* anim_manager() {
    return g_manager.load(std::memory_order_acquire);
}

anim_resource_manager& anim_resource_manager::process() {
    static anim_resource_manager manager;
    return manager;
}

anim_resource_manager::anim_resource_manager(const anim_resource_context& ctx) : ctx_(ctx) {}

anim_resource_manager::~anim_resource_manager() {
    free_registries();
    requests_.clear_requests();
    pool_.free_pages();
}

vfs* anim_resource_manager::fs() const {
    return ctx_.fs ? ctx_.fs : vfs::instance();
}

config_records& anim_resource_manager::config() const {
    return ctx_.config ? *ctx_.config : config_bin();
}

void anim_resource_manager::free_registries() {
    lock_hold hold(lock_);
    models_.free();
    skeletons_.free();
    presets_.free();
}

ref_ptr<skeleton> anim_resource_manager::get_skeleton(const str_shared& name, memory_reader* reader,
                                                      uint32_t flags) {
    lock_hold hold(lock_);
    if ((flags & anim_flag_shared) && !(flags & anim_flag_reload)) {
        if (skeleton_entry* e = find_entry(skeletons_, name)) {
            ref_ptr<skeleton> s = e->res; // a dying skeleton reads as absent
            if (s) return s;
        }
    }
    ref_ptr<skeleton> s(new (std::nothrow) skeleton);
    if (!s) return {};
    s->set_name(name);
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s%s%s", "content\\meshes\\", name.c_str() ? name.c_str() : "",
                  ".skeleton", ".bin");
    ref_ptr<memory_reader> source(reader);
    if (!source) {
        vfs* files = fs();
        if (files) source = files->read_file(path);
        if (!source) return {};
    }
    ref_ptr<archive_stream> ar = archive_open(source);
    if (!ar || !s->load(*ar, path, {fs(), &requests_})) return {};
    s->set_name(name);
    if (flags & (anim_flag_shared | anim_flag_reload))
        register_entry(skeletons_, skeleton_entry{name, s, {}});
    return s;
}

void anim_resource_manager::note_model_of_skeleton(model_resource& m) {
    if (!m.skeleton_ref) return;
    if (skeleton_entry* e = find_entry(skeletons_, m.skeleton_ref->name()))
        insert_name(e->model_names, m.name);
}

ref_ptr<model_resource> anim_resource_manager::get_model(const str_shared& name, memory_reader* reader,
                                                         uint32_t flags) {
    lock_hold hold(lock_);
    if ((flags & anim_flag_shared) && !(flags & anim_flag_reload)) {
        if (model_entry* e = find_entry(models_, name)) {
            ref_ptr<model_resource> m = e->res;
            if (m) {
                note_model_of_skeleton(*m);
                return m;
            }
        }
    }
    ref_ptr<model_resource> m(new (std::nothrow) model_resource);
    if (!m) return {};
    m->name = name;
    ref_ptr<memory_reader> source(reader);
    if (!source) {
        char path[260];
        std::snprintf(path, sizeof path, "%s%s%s", "content\\meshes\\", name.c_str() ? name.c_str() : "",
                      ".model");
        vfs* files = fs();
        if (files) source = files->read_file(path);
        if (!source) return {};
    }
    // A failed load is destroyed here and nothing is cached.
    if (!m->load(*source, flags, *this)) return {};
    if (flags & (anim_flag_shared | anim_flag_reload)) {
        register_entry(models_, model_entry{name, m});
        note_model_of_skeleton(*m);
    }
    return m;
}

ref_ptr<hit_preset> anim_resource_manager::get_hit_preset(const str_shared& name, skeleton* s) {
    if (name.empty()) return {};
    lock_hold hold(lock_);
    if (preset_entry* e = find_entry(presets_, name)) {
        ref_ptr<hit_preset> p = e->res;
        if (p) return p;
    }
    ref_ptr<hit_preset> p(new (std::nothrow) hit_preset);
    if (!p) return {};
    char inner[1024], path[1024];
    std::snprintf(inner, sizeof inner, "hit_factors_presets_%s", name.c_str());
    std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\", inner, ".bin");
    ref_ptr<skeleton> bound(s);
    if (bound) {
        ref_ptr<archive_stream> ar = config().open_archive(path);
        p->read(ar.get(), *bound, name);
    }
    if (p->empty()) {
        log_printf("!G Can't load hit factors preset: '%s'", name.c_str());
        return {};
    }
    register_entry(presets_, preset_entry{name, p});
    return p;
}

skeleton_instance* anim_resource_manager::create_instance(const str_shared& name, memory_reader* reader,
                                                          const model_creation_desc& desc) {
    lock_hold hold(lock_);
    ref_ptr<model_resource> m = get_model(name, reader, desc.flags);
    if (!m) {
        log_printf("Can't create model: %s", name.c_str() ? name.c_str() : "");
        return nullptr;
    }
    skeleton_instance* inst = new (std::nothrow) skeleton_instance(m->skeleton_ref.get(), nullptr, 0xFFFF);
    if (!inst) return nullptr;
    str_shared hit = m->hit_preset_name, extra = m->extra_name;
    if (desc.options) {
        const model_creation_override* high = desc.options->high;
        const model_creation_override* low = desc.options->low;
        if (high && !high->hit_preset_name.empty())
            hit = high->hit_preset_name;
        else if (low && !low->hit_preset_name.empty())
            hit = low->hit_preset_name;
        if (high && !high->extra_name.empty())
            extra = high->extra_name;
        else if (low && !low->extra_name.empty())
            extra = low->extra_name;
    }
    ref_ptr<hit_preset> preset = get_hit_preset(hit, m->skeleton_ref.get());
    inst->bind_model(m.get(), preset.get(), extra);
    return inst;
}

void anim_resource_manager::destroy_instance(skeleton_instance** pp) {
    if (!pp || !*pp) return;
    ref_ptr<model_resource> keep((*pp)->model());
    skeleton_instance* inst = *pp;
    *pp = nullptr;
    delete inst;
}

skeleton_graph* anim_resource_manager::get_skeleton_graph(skeleton_instance* inst, bool) {
    if (!inst || !inst->model() || !inst->model()->skeleton_ref) return nullptr;
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\",
                  inst->model()->skeleton_ref->name().c_str(), ".bin");
    debug_msg("AS loading : [%s]", path);
    ref_ptr<archive_stream> ar = config().open_archive(path);
    if (!ar || !ar->open_section(0, "skeleton")) return nullptr;
    // The graph's state-node class is not built yet: no root, nothing cached.
    return nullptr;
}

namespace {

// Walks a registry erasing what only it holds; the rest is reported when a format is given.
template <class List, class Count> void sweep(List& list, const char* leak_format, Count count_of) {
    for (uint32_t i = 0; i < list.size();) {
        const int32_t c = count_of(list[i]);
        if (c == 1) {
            list.erase(i);
            continue;
        }
        if (leak_format) log_printf(leak_format, list[i].name.c_str() ? list[i].name.c_str() : "", int(c));
        ++i;
    }
}

template <class E> int32_t count_of(const E& e) {
    return e.res ? e.res->ref_count() : 1;
}

} // namespace

void anim_resource_manager::purge(bool free_all) {
    lock_hold hold(lock_);
    if (free_all) {
        free_registries();
        return;
    }
    sweep(models_, "model leaked: %s : %d", count_of<model_entry>);
    sweep(skeletons_, "skeleton leaked: %s : %d", count_of<skeleton_entry>);
    sweep(presets_, "hit_preset leaked: %s : %d", count_of<preset_entry>);
}

void anim_resource_manager::release_unused() {
    lock_hold hold(lock_);
    sweep(models_, nullptr, count_of<model_entry>);
    sweep(skeletons_, nullptr, count_of<skeleton_entry>);
}

void anim_resource_manager::release_unused_and_preload_facefx() {
    // No FaceFX actors yet: the preload has nothing to load.
    release_unused();
}

void anim_resource_manager::clear_sequences() {
    // Sequence sets and FaceFX actors are not registered yet; the language change is taken.
    speech_language_changed_ = false;
}

void anim_resource_manager::shutdown() {
    purge(false);
    speech_language_changed_ = false;
}

const motion* anim_resource_manager::load_motion(motion_set* set, uint16_t id) {
    return set ? set->load_motion(id) : nullptr;
}

void anim_resource_manager::unload_motion_set(motion_set* set) {
    if (set) set->unload();
}

uint32_t anim_resource_manager::skeleton_count() {
    lock_hold hold(lock_);
    return skeletons_.size();
}

uint32_t anim_resource_manager::model_count() {
    lock_hold hold(lock_);
    return models_.size();
}

uint32_t anim_resource_manager::hit_preset_count() {
    lock_hold hold(lock_);
    return presets_.size();
}

uint32_t anim_resource_manager::skeleton_model_names(const str_shared& skeleton_name, str_shared* out,
                                                     uint32_t capacity) {
    lock_hold hold(lock_);
    const skeleton_entry* e = find_entry(skeletons_, skeleton_name);
    if (!e) return 0;
    uint32_t n = 0;
    for (const str_shared& s : e->model_names)
        if (n < capacity) out[n++] = s;
    return e->model_names.size();
}
