/*
 * Keeps the live entities in a table indexed by id and a separate queue of entities due for
 * destruction, both guarded by one spin lock. Queuing only records a weak reference; the entity's
 * own destroy code runs later, when the queue is drained, and its id slot is cleared after that.
 * The count of outstanding jobs is an atomic outside that lock, and waiting on it runs pool tasks
 * on the calling thread.
 */
#include "game/session/entity_manager.h"

#include "core/log/log.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include <mutex>

entity_manager::~entity_manager() {
    std::lock_guard<spin_lock> hold(lock_);
    destroy_list_.free();
    by_id_.free();
}

void entity_manager::destroy(uobject* e) {
    if (!e) return;
    if (!network_game && g_level && g_level->state > 4) {
        if (g_level->player_entity() == e) {
            log_printf("#!trying to destroy player while in-game");
            return;
        }
        if (g_level->player_entity() && (e->is_players_hands() || e->is_players_knife())) {
            log_printf("#!trying to destroy player's hands/knife while player exists");
            return;
        }
    }
    weak_ref r;
    r.set_object(e);
    std::lock_guard<spin_lock> hold(lock_);
    if (!destroy_list_.push_back(static_cast<weak_ref&&>(r)))
        log_printf("!G entity_manager::destroy: out of memory for the destroy list");
}

uint32_t entity_manager::destroy_queue_size() {
    std::lock_guard<spin_lock> hold(lock_);
    return destroy_list_.size();
}

void entity_manager::process_destroy_queue() {
    for (;;) {
        weak_ref next;
        {
            std::lock_guard<spin_lock> hold(lock_);
            if (destroy_list_.empty()) return;
            // The entry leaves the queue before the lock is released, because the entity's code
            // may call destroy() for its children, which takes this same lock.
            next = static_cast<weak_ref&&>(destroy_list_[0]);
            destroy_list_.erase(0);
        }
        // The table lock is never held while entity code runs.
        if (uobject* e = next.get<uobject>()) {
            // A reference that no longer yields an entity is simply dropped. remove_entity reads
            // the id from the object, so the object must still be readable after its destroy()
            // returns.
            e->destroy();
            remove_entity(e);
        }
    }
}

void entity_manager::unload() {
    object_factory_clear_caches();
}

bool entity_manager::add_entity(uobject* e) {
    if (!e || e->id == 0xFFFF) return false;
    std::lock_guard<spin_lock> hold(lock_);
    // Grows the table to reach the id: with 10 slots, id 300 resizes it to 301. The check below
    // relies on new slots being null.
    if (e->id >= by_id_.size() &&
        !(by_id_.reserve(uint32_t(e->id) + 1) && by_id_.resize(uint32_t(e->id) + 1)))
        return false;
    // Filing the same entity twice succeeds.
    if (by_id_[e->id] && by_id_[e->id] != e) return false;
    by_id_[e->id] = e;
    return true;
}

void entity_manager::remove_entity(uobject* e) {
    if (!e || e->id == 0xFFFF) return;
    std::lock_guard<spin_lock> hold(lock_);
    // The slot is cleared only if it holds this very entity, so one refused for a taken id cannot
    // unfile the owner.
    if (e->id < by_id_.size() && by_id_[e->id] == e) by_id_[e->id] = nullptr;
}

weak_ref entity_manager::get_by_id(uint16_t id) {
    weak_ref r;
    if (id == 0xFFFF) return r;
    std::lock_guard<spin_lock> hold(lock_);
    if (id < by_id_.size() && by_id_[id]) r.set_object(by_id_[id]);
    return r;
}

uobject* entity_manager::find_saved(uint16_t id) {
    if (id >= 256 && refuse_high_ids) return nullptr;
    // The counted reference is a temporary that ends with this statement, so the returned pointer
    // keeps nothing alive.
    return get_by_id(id).get<uobject>();
}

void entity_manager::action_wait_idle() {
    // Never idle: the jobs waited for may sit in the pool's rings behind others.
    while (outstanding_.load(std::memory_order_acquire) != 0) {
        // The count is read again after each task; low tasks run only when the first call finds
        // none, and the thread yields only when both do.
        if (g_engine.tasks.run_one()) continue;
        if (g_engine.tasks.run_low_one()) continue;
        thread_yield(0);
    }
}
