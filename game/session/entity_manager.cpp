#include "game/session/entity_manager.h"

#include "game/entity/uobject.h"
#include <mutex>

bool entity_manager::add_entity(uobject* e) {
    if (!e || e->id == 0xFFFF) return false;
    std::lock_guard<spin_lock> hold(lock_);
    if (e->id >= by_id_.size() &&
        !(by_id_.reserve(uint32_t(e->id) + 1) && by_id_.resize(uint32_t(e->id) + 1)))
        return false;
    if (by_id_[e->id] && by_id_[e->id] != e) return false;
    by_id_[e->id] = e;
    return true;
}

void entity_manager::remove_entity(uobject* e) {
    if (!e || e->id == 0xFFFF) return;
    std::lock_guard<spin_lock> hold(lock_);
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
    return get_by_id(id).get<uobject>();
}
