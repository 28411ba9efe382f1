/*
 * Loads skeletons, models, hit presets, facial actors, sequence sets and animation graphs by name,
 * keeps them for sharing, and collects motion requests until they are sent to the motion sets. The
 * registries stay sorted by name handle; graphs sit in an unsorted list of owned roots. One
 * recursive lock guards them, because methods that hold it call others that take it again. Motions
 * go in two steps: the request methods and gather_requests only queue, by skeleton and id or by
 * bare name, and flush_requests resolves the names and hands the ids to the motion sets. wait_idle
 * then drains the async queue.
 */
#include "animation/resources/anim_resource_manager.h"

#include "animation/facial/facial_controller.h"
#include "core/seams/seam.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "animation/data/hit_preset.h"
#include "animation/graph/anim_graph.h"
#include "animation/graph/state_node.h"
#include "animation/data/motion_set.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"
#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/async/async_queue.h"
#include "core/containers/sort.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "platform/os/os_threads.h"

namespace {

ORVEL_SEAM(anim_resource_manager, g_manager, "anim_manager");

using lock_hold = std::lock_guard<std::recursive_mutex>;

// Lower bound by the name's handle in a registry sorted by handle.
template <class List> uint32_t lower_bound(const List& list, const str_shared& name) {
    // The range [lo, hi) is halved until it is empty: entries before lo have smaller keys, entries
    // from hi on do not. The order is that of the handles, not of the text. When all keys are
    // smaller the result is size(), so callers test it before they index.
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

// The pointer goes into the list's own storage and holds only until the next insertion or erase,
// which can move the entries.
template <class List> auto* find_entry(List& list, const str_shared& name) {
    const uint32_t at = lower_bound(list, name);
    return at < list.size() && list[at].name == name ? &list[at] : nullptr;
}

// Registers the resource under its name: a new entry at its place, or the existing entry's
// reference replaced. False when the registry cannot grow (the resource stays unregistered).
template <class List, class Entry> bool register_entry(List& list, Entry&& e) {
    // Only res is replaced on a match, so a reloaded skeleton's entry keeps the model names it has
    // gathered.
    const uint32_t at = lower_bound(list, e.name);
    if (at < list.size() && list[at].name == e.name) {
        list[at].res = e.res;
        return true;
    }
    // Appended, then moved down to its place (entries hold lists, which do not copy).
    if (!list.push_back(static_cast<Entry&&>(e))) return false;
    // With handles 10, 20, 40 and a new 30, at is 2 and the entry is appended at index 3; one swap
    // gives 10, 20, 30, 40. Out of order, the binary searches would miss entries.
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

// Release here pairs with acquire in anim_manager(): a thread that reads the pointer also sees
// what was written to the manager before it was stored.
void anim_set_manager(anim_resource_manager* m) {
    g_manager.store(m, std::memory_order_release);
}

anim_resource_manager* anim_manager() {
    return g_manager.load(std::memory_order_acquire);
}

anim_resource_manager& anim_resource_manager::process() {
    // The kit the engine installs must outlive the actors the manager frees at exit: made first, it
    // goes last.
    (void)facefx_platform_kit::process();
    static anim_resource_manager manager;
    return manager;
}

anim_resource_manager::anim_resource_manager(const anim_resource_context& ctx) : ctx_(ctx) {
    register_anim_node_classes(node_classes_);
}

anim_resource_manager::~anim_resource_manager() {
    // Cached level models may hold instances of this manager's models: they go first.
    level_models_.release_second = true;
    level_models_.release_cached();
    // The registries drop their references first, then the graph roots, which are plain pointers,
    // are destroyed. Queued requests hold references to their skeletons, so clearing them may
    // release the last ones.
    free_registries();
    destroy_graphs();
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
    sequences_.free();
    actors_.free();
    presets_.free();
}

// The shared flag alone looks the name up first and registers what it loads. Reload skips the
// lookup and replaces the registered reference; holders of the old skeleton keep it. With neither
// flag the caller gets a private copy that is not registered. The lock is held over the file read,
// so two threads asking for one shared name load it once.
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
    // Set again after the load, so that the name asked for stands whatever load stored:
    // note_model_of_skeleton and load_graph go by it.
    s->set_name(name);
    if (flags & (anim_flag_shared | anim_flag_reload))
        register_entry(skeletons_, skeleton_entry{name, s, {}});
    return s;
}

// Links a model to its skeleton's registry entry; search_graphs and request_alias_motions find
// models through these names. If the skeleton's name is not registered there is no entry, and the
// model stays unlinked.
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
    // The caller's reader is only read: it may be a view the caller keeps on its own stack.
    memory_reader* source = reader;
    ref_ptr<memory_reader> file;
    if (!source) {
        char path[260];
        std::snprintf(path, sizeof path, "%s%s%s", "content\\meshes\\", name.c_str() ? name.c_str() : "",
                      ".model");
        vfs* files = fs();
        if (files) file = files->read_file(path);
        if (!file) return {};
        source = file.get();
    }
    // A failed load is destroyed here and nothing is cached.
    if (!m->load(*source, flags, *this)) return {};
    if (flags & (anim_flag_shared | anim_flag_reload)) {
        register_entry(models_, model_entry{name, m});
        note_model_of_skeleton(*m);
    }
    return m;
}

// The cache goes by name alone: s matters only when the preset is read, and a later caller with
// another skeleton gets the same object. For a name not cached, a null s means nothing is read. An
// empty preset is logged and not registered, so the next call tries again.
ref_ptr<hit_preset> anim_resource_manager::get_hit_preset(const str_shared& name, skeleton* s) {
    if (name.empty()) return {};
    lock_hold hold(lock_);
    if (preset_entry* e = find_entry(presets_, name)) {
        ref_ptr<hit_preset> p = e->res;
        if (p) return p;
    }
    ref_ptr<hit_preset> p(new (std::nothrow) hit_preset);
    if (!p) return {};
    // "hit_factors_presets_" + name is the typed data file's name below the scripts.
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s%s%s", "content\\scripts\\", "hit_factors_presets_", name.c_str(),
                  ".bin");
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

// Only marks the change. Actors already cached are still served in the old language until
// clear_sequences() frees them, while newly loaded ones use the new language at once.
void anim_resource_manager::set_speech_language(const str_shared& language) {
    lock_hold hold(lock_);
    if (language == speech_language_) return;
    speech_language_ = language;
    speech_language_changed_ = true;
}

ref_ptr<facefx_actor> anim_resource_manager::get_facefx_actor(const str_shared& name, const skeleton& s) {
    if (name.empty()) return {};
    lock_hold hold(lock_);
    if (actor_entry* e = find_entry(actors_, name)) {
        ref_ptr<facefx_actor> a = e->res;
        if (a) return a;
    }
    // The actor of the skeleton's own "facefx" name, in the folder of the speech language.
    char path[260];
    // Language "en" and facefx value "guard" give content\facefx.en\guard.facefx_ingame. The cache
    // is keyed by name, not by this path, which is why a change of language has to empty it.
    std::snprintf(path, sizeof path, "%s%s%s%s%s%s%s", "content\\", "facefx", ".",
                  speech_language_.c_str() ? speech_language_.c_str() : "", "\\",
                  s.facefx().c_str() ? s.facefx().c_str() : "", ".facefx_ingame");
    vfs* files = fs();
    if (!files || !files->file_exists(path)) return {};
    ref_ptr<facefx_actor> a(new (std::nothrow) facefx_actor(ctx_.facefx));
    if (!a) return {};
    a->name = name;
    if (!a->load(path, s, *files)) return {};
    log_printf("FX: Actor successfully created: %s / %s", name.c_str(), path);
    register_entry(actors_, actor_entry{name, a});
    return a;
}

ref_ptr<sequence_set> anim_resource_manager::get_sequence_set(const str_shared& name,
                                                              const model_resource* model) {
    lock_hold hold(lock_);
    if (sequence_entry* e = find_entry(sequences_, name)) {
        ref_ptr<sequence_set> q = e->res;
        if (q) return q;
    }
    ref_ptr<sequence_set> q(new (std::nothrow) sequence_set);
    if (!q) return {};
    q->name = name;
    char inner[1024], path[1024 + 32];
    std::snprintf(inner, sizeof inner, "%s%s", name.c_str() ? name.c_str() : "", "_skeleton_sequence_value");
    std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\", inner, ".bin");
    ref_ptr<archive_stream> ar = config().open_archive(path);
    // The set is registered whatever the archive gave, so a name without a file is not looked for
    // again until its entry goes. The first caller's model is the one it is loaded with.
    q->load(ar.get(), model, this);
    register_entry(sequences_, sequence_entry{name, q});
    return q;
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
    // Each name is chosen on its own: high, then low, then the model's. If high sets only
    // extra_name and low only hit_preset_name, the instance gets the preset from low and the extra
    // from high. An empty name counts as not set, so an override cannot blank the model's.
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
    // A skeleton with a facial actor speaks with its face.
    inst->create_facial(&make_facial_controller, this);
    return inst;
}

void anim_resource_manager::destroy_instance(skeleton_instance** pp) {
    if (!pp || !*pp) return;
    // Holding the model keeps it alive through the instance's destructor, even if that drops the
    // last other reference. The caller's pointer is null before the delete starts.
    ref_ptr<model_resource> keep((*pp)->model());
    skeleton_instance* inst = *pp;
    *pp = nullptr;
    delete inst;
}

// The owner's factor matters only when the graph is read now: a cached graph is found by skeleton
// name alone and returned with the scale it was loaded with.
state_node* anim_resource_manager::get_skeleton_graph(skeleton_instance* inst, bool uncached) {
    if (!inst || !inst->model() || !inst->model()->skeleton_ref) return nullptr;
    float factor = 1.0f;
    if (skeleton_services* services = inst->services()) factor = services->owner_anim_factor(inst->owner);
    return load_graph(inst->model(), factor, uncached);
}

state_node* anim_resource_manager::get_skeleton_graph(model_resource* model, bool uncached) {
    if (!model || !model->skeleton_ref) return nullptr;
    return load_graph(model, 1.0f, uncached);
}

// With uncached set the lookup is skipped and the new graph is not kept, so destroy_graphs does
// not reach it and it belongs to the caller. Otherwise graphs_ owns the root and the caller must
// not destroy it. graph_reads_ counts archives opened, including those without a skeleton section.
state_node* anim_resource_manager::load_graph(model_resource* model, float factor, bool uncached) {
    skeleton* s = model->skeleton_ref.get();
    const str_shared key = s->name();
    lock_hold hold(lock_);
    if (!uncached) {
        for (graph_entry& g : graphs_) {
            if (g.name != key) continue;
            insert_name(g.skeleton_names, key);
            if (g.root) return g.root;
        }
    }
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\", key.c_str() ? key.c_str() : "", ".bin");
    debug_msg("AS loading : [%s]", path);
    ref_ptr<archive_stream> ar = config().open_archive(path);
    if (!ar) return nullptr;
    ++graph_reads_;
    ref_ptr<archive_stream> section = ar->open_section(0, "skeleton");
    if (!section) return nullptr;
    anim_context ctx;
    ctx.skeleton_desc = s;
    ctx.skeleton_res = model;
    ctx.scale = factor;
    ctx.registry = &node_classes_;
    ctx.manager = this;
    state_node* root = load_anim_graph(*section, path, ctx);
    if (!root || uncached) return root;
    graph_entry e;
    e.name = key;
    e.root = root;
    // If either list cannot grow nobody would own the root, so the graph is destroyed and the call
    // fails.
    if (!e.skeleton_names.push_back(key) || !graphs_.push_back(static_cast<graph_entry&&>(e))) {
        destroy_anim_graph(root);
        return nullptr;
    }
    return root;
}

void anim_resource_manager::destroy_graphs() {
    lock_hold hold(lock_);
    for (graph_entry& g : graphs_) {
        destroy_anim_graph(g.root);
        g.root = nullptr;
    }
    graphs_.free();
}

// An entry without names is passed over by the prefetch in search_graphs until load_graph finds
// the graph again and puts the name back.
void anim_resource_manager::clear_graph_names() {
    lock_hold hold(lock_);
    for (graph_entry& g : graphs_)
        g.skeleton_names.free();
}

uint32_t anim_resource_manager::skeleton_graph_count() {
    lock_hold hold(lock_);
    return graphs_.size();
}

void anim_resource_manager::search_graphs() {
    // Skeletons in use whose graph was never asked for: their graphs load now, once each (a
    // skeleton without a graph file is tried again at the next search, which reads nothing).
    for (uint32_t i = 0; i < skeletons_.size(); ++i) {
        // Walking by index, and leaving the inner loop right after the load, keep se from being
        // used again should the load register a skeleton and move the entries.
        skeleton_entry& se = skeletons_[i];
        if (!se.res || se.model_names.empty()) continue;
        bool known = false;
        for (const graph_entry& g : graphs_)
            known = known || g.name == se.name;
        if (known) continue;
        for (const str_shared& n : se.model_names)
            if (model_entry* me = find_entry(models_, n); me && me->res) {
                get_skeleton_graph(me->res.get(), false);
                break;
            }
    }
    for (graph_entry& g : graphs_) {
        debug_msg("AS search: [%s]", g.name.c_str() ? g.name.c_str() : "");
        if (g.skeleton_names.empty()) continue;
        skeleton_entry* e = find_entry(skeletons_, g.skeleton_names[0]);
        if (!e || e->model_names.empty()) continue;
        // The first of the skeleton's models still alive supplies the context, and m holds it
        // through the prefetch. With none alive the prefetch is skipped, but the alias motions are
        // still requested.
        ref_ptr<model_resource> m;
        for (const str_shared& n : e->model_names) {
            if (model_entry* me = find_entry(models_, n)) m = me->res;
            if (m) break;
        }
        debug_msg("AS prefetching: [%s]", e->model_names[0].c_str() ? e->model_names[0].c_str() : "");
        if (m && g.root) {
            anim_context ctx;
            ctx.skeleton_desc = m->skeleton_ref.get();
            ctx.skeleton_res = m.get();
            ctx.manager = this;
            g.root->prefetch(ctx);
        }
        for (const str_shared& n : g.skeleton_names)
            if (skeleton_entry* se = find_entry(skeletons_, n)) request_alias_motions(*se);
    }
}

namespace {

// Walks a registry erasing what only it holds; the rest is reported when a format is given.
template <class List, class Count> void sweep(List& list, const char* leak_format, Count count_of) {
    for (uint32_t i = 0; i < list.size();) {
        const int32_t c = count_of(list[i]);
        // A count of 1 is the registry's own reference. erase(i) slides the next entry into place
        // i, so i advances only past entries that stay.
        if (c == 1) {
            list.erase(i);
            continue;
        }
        if (leak_format) log_printf(leak_format, list[i].name.c_str() ? list[i].name.c_str() : "", int(c));
        ++i;
    }
}

// An entry whose reference is empty counts as 1, so a sweep removes it too.
template <class E> int32_t count_of(const E& e) {
    return e.res ? e.res->ref_count() : 1;
}

} // namespace

void anim_resource_manager::purge(bool free_all) {
    lock_hold hold(lock_);
    if (free_all) {
        free_registries();
        destroy_graphs();
        return;
    }
    // Models go before skeletons because a model holds its skeleton: with one model and the
    // registry the skeleton counts 2, and only once the model is erased does it fall to 1 and go
    // in the same pass. Graphs are left alone here.
    sweep(models_, "model leaked: %s : %d", count_of<model_entry>);
    sweep(skeletons_, "skeleton leaked: %s : %d", count_of<skeleton_entry>);
    sweep(sequences_, "sequence leaked: %s : %d", count_of<sequence_entry>);
    sweep(actors_, "fx leaked: %s : %d", count_of<actor_entry>);
    sweep(presets_, "hit_preset leaked: %s : %d", count_of<preset_entry>);
}

void anim_resource_manager::release_unused() {
    lock_hold hold(lock_);
    sweep(models_, nullptr, count_of<model_entry>);
    sweep(skeletons_, nullptr, count_of<skeleton_entry>);
}

void anim_resource_manager::release_unused_and_preload_facefx() {
    lock_hold hold(lock_);
    release_unused();
    // Actors load once per name; a skeleton without a "facefx" value asks for none.
    for (uint32_t i = 0; i < skeletons_.size(); ++i) {
        ref_ptr<skeleton> s = skeletons_[i].res;
        if (s) s->request_facefx(this);
    }
}

void anim_resource_manager::clear_sequences() {
    lock_hold hold(lock_);
    // Frees only the registry's references; a set somebody still holds lives on, and the next
    // caller gets a newly loaded one.
    sequences_.free();
    // The actors were read for the previous language: their paths hold it.
    if (speech_language_changed_) {
        actors_.free();
        speech_language_changed_ = false;
    }
}

// Lets go of what nobody else holds and logs the rest. Graph roots stay until purge(true) or the
// destructor.
void anim_resource_manager::shutdown() {
    purge(false);
    speech_language_changed_ = false;
    lock_hold hold(lock_);
    node_classes_.clear();
    // Actors still held keep their kit objects; the kit makes no new ones.
    if (ctx_.facefx) ctx_.facefx->shutdown();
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

uint32_t anim_resource_manager::sequence_set_count() {
    lock_hold hold(lock_);
    return sequences_.size();
}

uint32_t anim_resource_manager::facefx_actor_count() {
    lock_hold hold(lock_);
    return actors_.size();
}

uint32_t anim_resource_manager::skeleton_model_names(const str_shared& skeleton_name, str_shared* out,
                                                     uint32_t capacity) {
    lock_hold hold(lock_);
    const skeleton_entry* e = find_entry(skeletons_, skeleton_name);
    if (!e) return 0;
    // The result is the full number of names, not the number written: with 5 names and a capacity
    // of 2, two are copied and 5 is returned, so a capacity of 0 asks for the size.
    uint32_t n = 0;
    for (const str_shared& s : e->model_names)
        if (n < capacity) out[n++] = s;
    return e->model_names.size();
}

// ---- motion prefetch ---------------------------------------------------------------------------

namespace {

// Depth runs from 0. At 8 a name is still tried as a motion but no longer opened as a collection,
// so a collection naming only itself ends after nine lookups.
constexpr uint32_t collection_depth_limit = 8;

bool name_less(const str_shared& a, const str_shared& b) {
    return a.sort_key() < b.sort_key();
}

void sort_unique(name_list& names) {
    sort_name_list(names.data(), names.size());
    truncate_name_list(names, unique_name_list(names.begin(), names.end()));
}

} // namespace

void anim_resource_manager::request_motion_name(const str_shared& name) {
    lock_hold hold(lock_);
    requests_.request_motion_name(name);
}

// An empty skeleton name or one starting with '$' queues the bare motion name, which the flush
// offers to every registered skeleton with a motion set. Any other name gets the skeleton now,
// possibly from disk; if that fails the request falls back to the bare name.
void anim_resource_manager::request_skeleton_motion(const str_shared& skeleton_name,
                                                    const str_shared& motion_name) {
    if (skeleton_name.empty() || skeleton_name.c_str()[0] == '$') {
        request_motion_name(motion_name);
        return;
    }
    ref_ptr<skeleton> s = get_skeleton(skeleton_name, nullptr, anim_flag_shared);
    if (!s) {
        request_motion_name(motion_name);
        return;
    }
    request_motion_by_name(s.get(), motion_name);
}

// Only queues; flush_requests drops repeats, so the same motion may be asked for many times.
void anim_resource_manager::request_motion(skeleton* s, uint16_t id) {
    lock_hold hold(lock_);
    requests_.request_motion(s, id);
}

void anim_resource_manager::request_model_motion(model_resource* m, uint16_t id) {
    if (m) request_motion(m->skeleton_ref.get(), id);
}

void anim_resource_manager::clear_requests() {
    lock_hold hold(lock_);
    requests_.clear_requests();
}

void anim_resource_manager::drop_caches() {
    lock_hold hold(lock_);
    requests_.clear_requests();
}

void anim_resource_manager::request_motion_by_name(skeleton* s, const str_shared& name, uint32_t depth) {
    if (!s) return;
    // The skeleton's own motion wins over a collection of the same name.
    if (const motion_set* set = s->motions()) {
        const uint16_t id = set->find(name);
        if (id != bone_none) {
            request_motion(s, id);
            return;
        }
    }
    // A collection may name collections, and with no motion set nothing stops one naming itself.
    if (depth >= collection_depth_limit) return;
    if (const skeleton::collection* c = s->find_collection(name))
        for (const skeleton::collection_member& m : c->members)
            request_motion_by_name(s, m.name, depth + 1);
}

void anim_resource_manager::request_alias_motions(skeleton_entry& e) {
    skeleton* s = e.res.get();
    // Also prunes the entry: a name whose model is gone is erased and i stays, since the next name
    // moves into its place. Both the motion and the alias are looked up, as either may name a
    // motion.
    for (uint32_t i = 0; i < e.model_names.size();) {
        model_entry* me = find_entry(models_, e.model_names[i]);
        if (!me || !me->res) {
            e.model_names.erase(i);
            continue;
        }
        const model_resource& m = *me->res;
        const skeleton* ms = m.skeleton_ref.get();
        for (const motion_alias& a : m.motion_aliases)
            for (const str_shared* n : {&a.motion, &a.alias}) {
                const uint16_t id = ms ? ms->find_motion(*n) : bone_none;
                if (id != bone_none) request_motion(s, id);
            }
        ++i;
    }
}

void anim_resource_manager::gather_requests() {
    lock_hold hold(lock_);
    search_graphs();
    name_list twisters;
    for (skeleton_entry& e : skeletons_) {
        if (!e.res || e.res->driven_bones().empty()) continue;
        for (const driven_bone& d : e.res->driven_bones())
            twisters.push_back(d.twister);
        request_alias_motions(e);
    }
    // Driven bones can share a twister, so each distinct name is queued once. They go in as bare
    // names and thus reach every registered skeleton with a motion set, not just those that listed
    // them.
    sort_unique(twisters);
    for (const str_shared& n : twisters)
        request_motion_name(n);
}

// The caller must hold the lock. Pending names are widened by their aliases, offered to the
// skeletons' motion sets and then dropped, whether or not a set knew them.
void anim_resource_manager::resolve_pending_names() {
    name_list& pending = requests_.pending_names();
    if (pending.empty()) return;
    sort_unique(pending);
    // Every registered model's aliases, sorted by (motion, alias), repeats dropped.
    u_vector32<motion_alias> pairs;
    for (const model_entry& me : models_)
        if (me.res)
            for (const motion_alias& a : me.res->motion_aliases)
                pairs.push_back(a);
    shell_sort(pairs.data(), pairs.size(), [](const motion_alias& a, const motion_alias& b) {
        return a.motion.sort_key() != b.motion.sort_key() ? a.motion.sort_key() < b.motion.sort_key()
                                                          : a.alias.sort_key() < b.alias.sort_key();
    });
    // The aliases of the pending motions (one level: the aliases themselves are not looked up).
    name_list aliases;
    // Both lists are sorted by the same key, so p only moves forward. With A and C pending and
    // pairs (A, X), (B, Y), (C, Z), X and Z are added; at B, p already stands on C and Y is left
    // out.
    uint32_t p = 0;
    for (uint32_t k = 0; k < pairs.size(); ++k) {
        if (k && pairs[k].motion == pairs[k - 1].motion && pairs[k].alias == pairs[k - 1].alias) continue;
        while (p < pending.size() && name_less(pending[p], pairs[k].motion))
            ++p;
        if (p < pending.size() && pending[p] == pairs[k].motion && !pairs[k].alias.empty())
            aliases.push_back(pairs[k].alias);
    }
    if (!aliases.empty()) {
        for (const str_shared& a : aliases)
            pending.push_back(a);
        sort_unique(pending);
    }
    for (skeleton_entry& e : skeletons_)
        if (e.res && e.res->motions()) e.res->motions()->prefetch_names(pending, e.res.get(), requests_);
    pending.free();
}

void anim_resource_manager::flush_requests(bool unload_others) {
    lock_hold hold(lock_);
    if (requests_.pending_names().empty() && requests_.requests().empty() && !unload_others) return;
    // Names come first because prefetch_names is given requests_: what it queues there is sorted
    // and sent below with the requests made by id.
    resolve_pending_names();
    u_vector32<motion_request>& reqs = requests_.requests();
    // Brings each owner's requests together, which the grouping loop below relies on. Owners are
    // ordered by address, so the order among skeletons can differ from run to run.
    shell_sort(reqs.data(), reqs.size(), [](const motion_request& a, const motion_request& b) {
        const uintptr_t x = reinterpret_cast<uintptr_t>(a.owner.get()),
                        y = reinterpret_cast<uintptr_t>(b.owner.get());
        return x != y ? x < y : a.id < b.id;
    });
    u_vector32<skeleton*> touched;
    touched.reserve(skeletons_.size());
    u_vector<uint16_t> ids;
    ids.reserve(128);
    while (!reqs.empty()) {
        // Held here because pop_back releases the requests' own references while the group is
        // being read. Sorted ids 3, 7, 7, 12 come out as 12, 7, 3: repeats are neighbours, so
        // comparing with the last id taken is enough.
        ref_ptr<skeleton> s = reqs[reqs.size() - 1].owner;
        ids.clear();
        // From the end: the ids come out descending, as the motion set reads them from its end.
        while (!reqs.empty() && reqs[reqs.size() - 1].owner.get() == s.get()) {
            const uint16_t id = reqs[reqs.size() - 1].id;
            if (ids.empty() || ids[ids.size() - 1] != id) ids.push_back(id);
            reqs.pop_back();
        }
        if (s && s->motions()) s->motions()->prefetch(ids, s.get(), unload_others, ctx_.queue);
        // Kept for comparing addresses only and never dereferenced, as the skeleton may be gone
        // once s is released.
        touched.push_back(s.get());
    }
    reqs.free();
    // Registered skeletons nobody asked for: with unload_others they unload everything.
    for (skeleton_entry& e : skeletons_) {
        if (!e.res || !e.res->motions()) continue;
        bool was_touched = false;
        for (skeleton* t : touched)
            was_touched = was_touched || t == e.res.get();
        if (!was_touched)
            e.res->motions()->prefetch(u_vector<uint16_t>(), e.res.get(), unload_others, ctx_.queue);
    }
}

void anim_resource_manager::wait_idle() {
    async_queue* q = ctx_.queue;
    if (!q) return;
    // Completed work is dispatched from the waiting thread, between yields. flush_and_wait gets
    // here after flush_requests has let go of its hold on the lock, so this wait adds none of its
    // own.
    while (!q->is_idle()) {
        q->dispatch_completed(100);
        plat::thread_yield(1);
    }
}

void anim_resource_manager::flush_and_wait(bool unload_others) {
    flush_requests(unload_others);
    wait_idle();
}
