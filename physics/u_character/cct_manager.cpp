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
}

NxController* cct_manager::create_controller(px::scene* scene, const cct_desc& desc,
                                             bool keep_obstacle_lists) {
    // The live list makes room for the new controller now: the flush that commits it must never have
    // to drop a controller its character already uses.
    {
        px::scene_write_lock g(scene_);
        if (!reserve_live(live_.size() + added_.size() + 1)) return nullptr;
    }
    void* mem = cct_alloc_memory(sizeof(Controller));
    if (!mem) return nullptr;
    Controller* c = new (mem) Controller(desc, scene, keep_obstacle_lists);
    px::scene_write_lock g(scene_);
    if (!reserve_live(live_.size() + added_.size() + 1) || !added_.push_back(c)) {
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
    // The pending lists are taken whole under the scene's write lock, as any thread may be adding to
    // them while the step flushes.
    u_vector<NxController*> added, removed;
    {
        px::scene_write_lock g(scene_);
        added.swap(added_);
        removed.swap(removed_);
    }
    // Room was made at creation; a controller that still finds none waits for the next flush.
    for (NxController* c : added)
        if (!live_.push_back(c)) {
            px::scene_write_lock g(scene_);
            added_.push_back(c);
        }
    for (NxController* c : removed) {
        for (uint32_t i = 0; i < live_.size(); ++i) {
            if (live_[i] != c) continue;
            destroy(c);
            live_.erase(i);
            break;
        }
    }
    added.free();
    removed.free();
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
