/*
 * Loads cloth models by name, keeps the list of running cloths and steps them, and readies soft
 * meshes ahead of use. A model passes from the loader through cloth_model_prepare into the cache,
 * which owns it until clear; cloth_prefetch asks the cache for its counts and passes them to the
 * owner's visual. The registry holds bare pointers and owns neither cloth nor mesh, so a cloth has
 * to be unregistered before it is destroyed. The cache and the registry each guard their list with
 * their own lock.
 */
#include "physics/cloth/cloth_service.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "physics/cloth/cloth_shell.h"

void cloth_model_prepare(shared_cloth_model& s) {
    cloth_model& m = s.model;
    cloth_model_measure(m);
    const float widen = 0.001f;
    m.bounds_min = {m.bounds_min.x - widen, m.bounds_min.y - widen, m.bounds_min.z - widen};
    m.bounds_max = {m.bounds_max.x + widen, m.bounds_max.y + widen, m.bounds_max.z + widen};
    s.pinned.clear();
    if (m.vertices.empty()) return; // an empty model keeps its open bounds and pins nothing
    const vec3f centre = (m.bounds_min + m.bounds_max) * 0.5f;
    for (cloth_vertex& v : m.vertices)
        v.position = v.position - centre;
    m.bounds_min = m.bounds_min - centre;
    m.bounds_max = m.bounds_max - centre;
    // The top was widened by 0.001 first, which shortens the reach to 0.149 below the highest
    // particle. With that particle at 2.0 the bound is 2.001: one at 1.86 is 0.141 away and
    // pinned, one at 1.84 is 0.161 away and free.
    for (uint32_t i = 0; i < m.vertices.size(); ++i)
        if (std::fabs(m.vertices[i].position.y - m.bounds_max.y) < 0.15f) s.pinned.push_back(uint16_t(i));
}

// ---- models -----------------------------------------------------------------------------------

namespace {

constexpr size_t content_path_limit = 260;

} // namespace

shared_cloth_model* cloth_model_cache::get(const str_shared& name) {
    const char* text = name.c_str();
    if (!text || !*text) return nullptr;
    lock_guard<spin_lock> g(lock_);
    for (shared_cloth_model* m : models_)
        if (m->name == name) return m;
    char path[content_path_limit];
    const int n = std::snprintf(path, sizeof path, "content\\meshes\\%s%s", text, cloth_model_extension);
    if (n < 0 || size_t(n) >= sizeof path) {
        log_printf("! cloth model name too long: [%.64s...]", text);
        return nullptr;
    }
    shared_cloth_model* m = new shared_cloth_model;
    m->name = name;
    // Listed before the load, so a model whose file fails stays cached as an empty one and later
    // requests do not try the file again.
    if (!models_.push_back(m)) {
        delete m;
        return nullptr;
    }
    if (!cloth_model_load(path, m->model, m->fabric)) {
        // The reader has said why when the file was damaged; what it left is dropped whole.
        m->model.indices.free();
        m->model.vertices.free();
        m->fabric.free();
    }
    cloth_model_prepare(*m);
    return m;
}

bool cloth_model_cache::counts(const str_shared& name, uint16_t& index_count, uint16_t& particle_count) {
    const shared_cloth_model* m = get(name);
    if (!m) return false;
    index_count = uint16_t(m->model.indices.size());
    particle_count = uint16_t(m->model.vertices.size());
    return true;
}

// Pointers handed out by get end here, so whatever still uses a model has to be gone first.
void cloth_model_cache::clear() {
    lock_guard<spin_lock> g(lock_);
    for (shared_cloth_model* m : models_)
        delete m;
    models_.free();
}

// ---- active cloths ----------------------------------------------------------------------------

bool cloth_registry::register_cloth(cloth_shell* cloth, cloth_soft_mesh* mesh) {
    if (!cloth || !mesh) return false;
    lock_guard<spin_lock> g(lock_);
    for (const entry& e : entries_)
        if (e.cloth == cloth) return true;
    return entries_.push_back(entry{cloth, mesh}) != nullptr;
}

void cloth_registry::unregister_cloth(cloth_shell* cloth) {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].cloth == cloth) {
            // Order in the list is not kept. When the entry is itself the last, it is copied onto
            // itself and then popped.
            entries_[i] = entries_.back();
            entries_.pop_back();
            return;
        }
}

void cloth_registry::update(uint32_t frame) {
    // Held through every cloth's step, so registering or unregistering from another thread waits
    // until the pass is over.
    lock_guard<spin_lock> g(lock_);
    for (const entry& e : entries_)
        e.cloth->update(frame, *e.mesh);
}

// ---- prefetch ---------------------------------------------------------------------------------

void cloth_prefetch(cloth_model_cache& models, const u_vector<weak_ref>& requests,
                    const cloth_prefetch_source& source) {
    constexpr int attempts = 10;
    for (const weak_ref& r : requests) {
        if (!r.is_alive()) continue;
        cloth_prefetch_target* t = source.prefetch_target(r);
        if (!t) continue;
        uint16_t indices = 0, particles = 0;
        if (!models.counts(t->soft_model_name(), indices, particles)) continue;
        // Readiness is asked before each prepare: a target ready at the third ask has been
        // prepared twice, and one ready at once not at all.
        for (int i = 0; i < attempts && !t->soft_mesh_ready(indices, particles); ++i)
            t->soft_mesh_prepare(indices, particles);
    }
}
