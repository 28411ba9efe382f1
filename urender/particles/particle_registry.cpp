/*
 * Owns particle system and effect descriptors in two pointer lists, finds them by name from the
 * newest end, and hands out counted instances. It also resolves an effect's alternative on first
 * request and caches the answer, even a null one, in the descriptor. Unloading deletes the
 * descriptors, so pointers obtained from lookups, cached alternatives included, end with it.
 */
#include "urender/particles/particle_registry.h"

#include <new>

const particle_effect_desc* particles_library::alternative(const particle_effect_desc& d) const {
    if (d.alternative_resolved.load(std::memory_order_acquire))
        return d.alternative.load(std::memory_order_acquire);
    const char* n = d.alternative_name.c_str();
    const particle_effect_desc* found = n && n[0] ? effect_desc(d.alternative_name) : nullptr;
    auto& slot = const_cast<particle_effect_desc&>(d);
    // The pointer is stored before the mark, so a thread that sees the mark set reads a finished
    // pointer.
    slot.alternative.store(found, std::memory_order_release);
    slot.alternative_resolved.store(true, std::memory_order_release);
    return found;
}

particle_registry::~particle_registry() {
    unload();
}

void particle_registry::unload() {
    for (particle_system_desc* d : systems_)
        delete d;
    for (particle_effect_desc* d : effects_)
        delete d;
    systems_.clear();
    effects_.clear();
    loaded_ = false;
}

particle_system_desc* particle_registry::add_system(const str_shared& name) {
    auto* d = new (std::nothrow) particle_system_desc();
    if (!d) return nullptr;
    d->name = name;
    // The list owns the descriptor only once the push succeeds; until then it has to be deleted
    // here.
    if (!systems_.push_back(d)) {
        delete d;
        return nullptr;
    }
    return d;
}

particle_effect_desc* particle_registry::add_effect(const str_shared& name) {
    auto* d = new (std::nothrow) particle_effect_desc();
    if (!d) return nullptr;
    d->name = name;
    if (!effects_.push_back(d)) {
        delete d;
        return nullptr;
    }
    return d;
}

const particle_modifier* particle_registry::find_modifier(const str_shared&) const {
    return nullptr;
}

bool particle_registry::find_effect(const str_shared& name, uint32_t& flags) const {
    const particle_effect_desc* d = effect_desc(name);
    if (!d) return false;
    flags = d->flags;
    return true;
}

// Names compare by handle; the newest registration wins.
const particle_system_desc* particle_registry::system_desc(const str_shared& name) const {
    // Tests before decrementing, so the unsigned index stops at 0: three entries are tried as 2,
    // 1, 0, and an empty list not at all.
    for (uint32_t i = systems_.size(); i-- > 0;)
        if (systems_[i]->name == name) return systems_[i];
    return nullptr;
}

const particle_effect_desc* particle_registry::effect_desc(const str_shared& name) const {
    for (uint32_t i = effects_.size(); i-- > 0;)
        if (effects_[i]->name == name) return effects_[i];
    return nullptr;
}

particle_system_instance* particle_registry::create_instance() const {
    auto* i = new (std::nothrow) particle_system_instance();
    if (i) ++live_;
    return i;
}

void particle_registry::release_instance(particle_system_instance* i) const {
    // Null was not counted by create_instance, so it must not lower the count either.
    if (!i) return;
    --live_;
    delete i;
}
