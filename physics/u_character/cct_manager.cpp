#include "physics/u_character/cct_manager.h"

#include <new>

#include "core/memory/global_heap.h"
#include "physics/u_character/controller.h"

void* cct_alloc_memory(size_t size) {
    return mem_alloc(size, "cct_alloc");
}

void cct_free_memory(void* p) {
    if (p) mem_free(p);
}

namespace {

void destroy(NxController* c) {
    c->~NxController();
    cct_free_memory(c);
}

} // namespace

cct_manager::~cct_manager() {
    // Whatever is still held goes with the manager: live and pending controllers alike, each once.
    flush_controllers();
    for (NxController* c : live_)
        destroy(c);
    live_.free();
    added_.free();
    removed_.free();
    spare_.free();
    job_positions_.free();
}

NxController* cct_manager::create_controller(px::scene* scene, const cct_desc& desc,
                                             bool keep_obstacle_lists) {
    // Room in the live list is made now, by the creator: the flush that commits the controller must
    // never have to drop one its character already uses. The live list itself belongs to the flush,
    // so the room is a spare list the flush moves the live ones into when they need it.
    {
        px::scene_write_lock g(scene_);
        if (!reserve_room(live_known_ + added_.size() + 1)) return nullptr;
    }
    void* mem = cct_alloc_memory(sizeof(Controller));
    if (!mem) return nullptr;
    Controller* c = new (mem) Controller(desc, scene, keep_obstacle_lists);
    px::scene_write_lock g(scene_);
    if (!reserve_room(live_known_ + added_.size() + 1) || !added_.push_back(c)) {
        destroy(c);
        return nullptr;
    }
    c->set_manager(this);
    return c;
}

void cct_manager::release_controller(NxController* controller) {
    if (!controller) return;
    px::scene_write_lock g(scene_);
    removed_.push_back(controller);
}

void cct_manager::flush_controllers() {
    // The pending lists are taken under the scene's write lock, as any thread may be adding to them
    // while the step flushes.
    u_vector<NxController*> removed;
    {
        px::scene_write_lock g(scene_);
        // Every creator made the spare list hold the live controllers and the additions: neither
        // move below can fail.
        if (live_.capacity() < live_.size() + added_.size()) {
            spare_.clear();
            for (NxController* c : live_)
                spare_.push_back(c);
            live_.swap(spare_);
            spare_.clear();
        }
        for (NxController* c : added_)
            live_.push_back(c);
        added_.clear();
        removed.swap(removed_);
    }
    for (NxController* c : removed) {
        for (uint32_t i = 0; i < live_.size(); ++i) {
            if (live_[i] != c) continue;
            destroy(c);
            live_.erase(i);
            break;
        }
    }
    removed.free();
    px::scene_write_lock g(scene_);
    live_known_ = live_.size();
}

void cct_manager::begin_jobs() {
    in_jobs_ = job_positions_.resize(live_.size());
    if (!in_jobs_) return;
    for (uint32_t i = 0; i < live_.size(); ++i)
        job_positions_[i] = live_[i]->get_position();
}

vec3f cct_manager::obstacle_position(uint32_t index, const NxController* c) const {
    return in_jobs_ && index < job_positions_.size() ? job_positions_[index] : c->get_position();
}

void cct_manager::update_controllers() {
    for (NxController* c : live_)
        c->apply_pending_update();
    if (invalidate_) {
        for (NxController* c : live_)
            c->invalidate_cache();
        invalidate_ = false;
    }
}

void release_manager(cct_manager*& holder) {
    if (!holder) return;
    holder->final_hook();
    delete holder;
    holder = nullptr;
}
