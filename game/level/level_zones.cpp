/*
 * Keeps borrowed pointers to zones and listeners and turns a zone's change of type into leave and
 * enter calls. A pointer must be unregistered before its object dies, because lookups and
 * notifications read through it. set_zone_type ties the two lists together: it notifies the
 * listeners first, then adds or drops the zone.
 */
#include "game/level/level_zones.h"

namespace {

template <class T> bool remove_all(u_vector<T*>& list, const T* item) {
    bool found = false;
    // Walks from the end, so an erase shifts only entries already checked.
    for (uint32_t i = list.size(); i-- > 0;)
        if (list[i] == item) {
            list.erase(i);
            found = true;
        }
    return found;
}

} // namespace

bool level_zones::register_zone(level_zone* z) {
    if (!z || z->type == 0) return false;
    const bool was = remove_all(zones_, z);
    zones_.push_back(z);
    return was;
}

bool level_zones::unregister_zone(level_zone* z) {
    return remove_all(zones_, z);
}

bool level_zones::register_listener(zone_listener* l) {
    if (!l || l->zone_type() == 0) return false;
    const bool was = remove_all(listeners_, l);
    listeners_.push_back(l);
    return was;
}

bool level_zones::unregister_listener(zone_listener* l) {
    return remove_all(listeners_, l);
}

bool level_zones::is_in_zone_type(const uobject* e, uint8_t type) const {
    for (const level_zone* z : zones_)
        if (z->type == type && z->inside_count(e) != 0) return true;
    return false;
}

void level_zones::notify_enter(const zone_presence& p, uint8_t type) {
    // The size is read anew each pass, so a listener appended during a callback is reached too.
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i]->zone_type() == type) listeners_[i]->on_zone_enter(p);
}

void level_zones::notify_leave(const zone_presence& p, uint8_t type) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i]->zone_type() == type) listeners_[i]->on_zone_leave(p);
}

void level_zones::set_zone_type(level_zone& z, uint8_t type) {
    const uint8_t old = z.type;
    if (old == type) return;
    // The zone still carries its old type during these calls, so a listener that asks
    // is_in_zone_type gets the state before the change.
    for (const zone_presence& p : z.inside)
        if (!p.gone() && p.inside > 0) notify_leave(p, old);
    z.type = type;
    for (const zone_presence& p : z.inside)
        if (!p.gone() && p.inside > 0) notify_enter(p, type);
    // Between two nonzero types the zone keeps its place in the registry.
    if (old == 0)
        register_zone(&z);
    else if (type == 0)
        unregister_zone(&z);
}
