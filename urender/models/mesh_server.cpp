/*
 * Finds a model in the cache or reads its file, and gathers render resources for later
 * destruction. load_model works out a key and a path, creates the visual by the header's type and
 * lets that visual's own load read the rest. Nested parts come back into load_model with a reader,
 * which takes them past the cache. The model cache is an array ordered by key address that
 * find_slot searches, while presets sit in a plain list.
 */
#include "urender/models/mesh_server.h"

#include <cstdio>

#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/refs/render_resource.h"
#include "core/vfs/vfs.h"
#include "urender/models/model_file.h"
#include "urender/models/model_presets.h"
#include "urender/models/visual.h"

mesh_server::mesh_server() = default;

mesh_server::~mesh_server() {
    // The queued models' last references may be these: released while the release list stands.
    skinned_bounds_.clear();
    level_models_.clear();
    clear_models();
    // Has to come last, so that it takes in whatever the clears above put on the release list.
    destroy_pending();
}

void mesh_server::clear_models() {
    // The models go to the release list; destroyed by destroy_pending below or the next frame.
    cache_.clear();
    presets_.clear();
}

model_presets* mesh_server::cached_presets(const str_shared& model) const {
    for (const cached_presets_entry& e : presets_)
        if (e.key == model) return e.presets.get();
    return nullptr;
}

ref_ptr<model_presets> mesh_server::find_presets(memory_reader& file, model_load_request& rq) {
    if ((rq.flags & model_use_cache) && !(rq.flags & model_reload))
        if (model_presets* p = cached_presets(rq.name)) return ref_ptr<model_presets>(p);
    // The reads below move the cursor of a reader the caller is still using, so its place is kept
    // and put back.
    const int32_t at = file.pos;
    file.pos = 0;
    ref_ptr<model_presets> p = read_model_presets(file, read_model_header(file).version, rq.name.c_str());
    file.pos = at;
    if (p && (rq.flags & model_use_cache)) {
        // A reload replaces the entry in place, which keeps one entry per key. When the file
        // yields no presets nothing is stored, and the next request reads it again.
        for (cached_presets_entry& e : presets_)
            if (e.key == rq.name) {
                e.presets = p;
                return p;
            }
        presets_.push_back(cached_presets_entry{rq.name, p});
    }
    return p;
}

void mesh_server::set_level(const char* folder, const char* level_name) {
    level_folder_ = str_shared(folder ? folder : "");
    level_name_ = str_shared(level_name ? level_name : "");
}

// Returns the array's size when every key is lower, otherwise a place that may hold another key,
// so callers test both the bound and the key. The same place is where an insertion keeps the
// order.
uint32_t mesh_server::find_slot(const str_shared& key) const {
    // Lower bound by the interned text's address.
    uint32_t lo = 0, hi = cache_.size();
    const uintptr_t k = uintptr_t(key.c_str());
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (uintptr_t(cache_[mid].key.c_str()) < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

str_shared mesh_server::cache_key(const char* name) const {
    // With the level l01 the name $door becomes l01\$door, so two levels can each have a model of
    // that name.
    if (!name || name[0] != '$') return str_shared(name ? name : "");
    char buffer[260];
    const int n =
        std::snprintf(buffer, sizeof buffer, "%s\\%s", level_name_.empty() ? "" : level_name_.c_str(), name);
    // A key cut short could match another model, so an overlong one becomes empty, which
    // load_model refuses.
    if (n < 0 || n >= int(sizeof buffer)) return str_shared();
    return str_shared(buffer);
}

ref_ptr<visual> mesh_server::find_cached(const str_shared& key) const {
    const uint32_t at = find_slot(key);
    if (at < cache_.size() && cache_[at].key == key) return cache_[at].model;
    return ref_ptr<visual>();
}

uint32_t mesh_server::keep_models(const u_vector<str_shared>& keys) {
    uint32_t gone = 0;
    // Walks from the end, since an erase then shifts only entries already looked at.
    for (uint32_t i = cache_.size(); i-- > 0;) {
        bool listed = false;
        for (const str_shared& k : keys)
            if (k == cache_[i].key) {
                listed = true;
                break;
            }
        if (listed) continue;
        cache_.erase(i);
        ++gone;
    }
    return gone;
}

ref_ptr<visual> mesh_server::load_model(const char* name, memory_reader* reader, model_load_request& rq) {
    if (!name || !*name) return ref_ptr<visual>();
    const bool level_local = name[0] == '$';
    char buffer[260];
    const str_shared key = cache_key(name);
    if (key.empty()) {
        log_printf("! [render] model name too long: '%s'", name);
        return ref_ptr<visual>();
    }
    ref_ptr<memory_reader> file;
    bool insert = false;
    if (!reader) {
        if ((rq.flags & model_use_cache) && !(rq.flags & model_reload)) {
            const uint32_t at = find_slot(key);
            if (at < cache_.size() && cache_[at].key == key) {
                rq.state = 2;
                visual* m = cache_[at].model.get();
                // The cache's own reference and the caller's temporary: anyone else holds it.
                if (m->ref_count() > 1 || (rq.flags & model_clone)) return m->clone();
                // Handed out again as it is: its pose starts afresh, as a new copy's would.
                if (skeleton_instance* k = m->get_skeleton()) {
                    k->reset();
                    // The reset let its motion player go; a new copy would have one.
                    if (k->motion_count() != 0) k->create_simple_skeleton();
                }
                return cache_[at].model;
            }
        }
        const char* file_name = rq.name.empty() ? name : rq.name.c_str();
        const int n = level_local
                          ? std::snprintf(buffer, sizeof buffer, "%smeshes\\%s.model",
                                          level_folder_.empty() ? "" : level_folder_.c_str(), file_name)
                          : std::snprintf(buffer, sizeof buffer, "content\\meshes\\%s.model", file_name);
        if (n < 0 || n >= int(sizeof buffer)) {
            log_printf("! [render] model path too long: '%s'", file_name);
            return ref_ptr<visual>();
        }
        if (fs_) file = fs_->read_file(buffer);
        if (!file) {
            log_printf("!G Can't find model file '%s'.", buffer);
            return ref_ptr<visual>();
        }
        reader = file.get();
        // A reload stores its model too, in place of the one cached under the key.
        insert = (rq.flags & (model_use_cache | model_reload)) != 0;
    }
    reader->pos = 0;
    const model_header h = read_model_header(*reader);
    rq.version = h.version;
    ref_ptr<visual> v = create_visual(h.type);
    const bool top = rq.depth == 0;
    // A part nested too deep can fail without its parent noticing, so the root looks at the flag
    // as well and clears it for the request's next use.
    if (!v || !v->load(name, *reader, rq) || (top && rq.too_deep)) {
        debug_msg("Can't load model '%s'", name);
        if (top) rq.too_deep = false;
        return ref_ptr<visual>();
    }
    if (top) read_physics_model_names(*reader, name, v->physics_names);
    if (insert) {
        // The place is searched for now because a reload skipped the lookup above and a miss kept
        // no slot.
        const uint32_t at = find_slot(key);
        if (at < cache_.size() && cache_[at].key == key) {
            cache_[at].model = v;
        } else if (!cache_.insert(at, cached_model{key, v})) {
            log_printf("! [render] model cache full: '%s' not kept", name);
        }
    }
    rq.state = 1;
    if (rq.flags & model_clone) return v->clone();
    return v;
}

void mesh_server::release_resource(render_resource* r) {
    if (!r) return;
    {
        lock_guard<named_lock> g(lock_);
        if (pending_.push_back(r)) return;
    }
    log_printf("! [render] release list full: resource destroyed at once");
    // Runs after the lock is let go, because a destructor may release further resources and come
    // back into this method.
    r->destroy();
}

uint32_t mesh_server::destroy_pending() {
    // Taken out under the lock and destroyed outside it: a destructor may release further resources,
    // which land in the (now empty) list for the next frame.
    u_vector<render_resource*> batch;
    {
        lock_guard<named_lock> g(lock_);
        if (pending_.empty()) return 0;
        batch = static_cast<u_vector<render_resource*>&&>(pending_);
    }
    // Counts this batch alone; what the destructors below release is counted by a later call.
    const uint32_t n = batch.size();
    for (render_resource* r : batch)
        r->destroy();
    batch.free();
    return n;
}

uint32_t mesh_server::pending_count() {
    lock_guard<named_lock> g(lock_);
    return pending_.size();
}
