// particle_registry: the particle library as it stands before its files and simulation exist:
// descriptors registered by name, two clocks its owner sets, and instance records from the heap.
// Systems hold exactly the particles their owner writes into them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "urender/particles/particles_library.h"

class particle_registry final : public particles_library {
  public:
    particle_registry() = default;
    particle_registry(const particle_registry&) = delete;
    particle_registry& operator=(const particle_registry&) = delete;
    ~particle_registry();

    // A new descriptor of that name (null without memory); the registry owns it. A second one of
    // the same name hides the first.
    particle_system_desc* add_system(const str_shared& name);
    particle_effect_desc* add_effect(const str_shared& name);
    void set_clocks(uint32_t first, uint32_t second) {
        first_ = first;
        second_ = second;
    }
    uint32_t live_instances() const { return live_; }
    // Render start-up: the library has no file of its own yet, so it holds what was registered.
    // Render shutdown: every descriptor goes (no visual may still hold one).
    bool load() {
        loaded_ = true;
        return true;
    }
    void unload();
    bool loaded() const { return loaded_; }

    const particle_modifier* find_modifier(const str_shared& name) const override;
    bool find_effect(const str_shared& name, uint32_t& flags) const override;
    uint32_t first_clock() const override { return first_; }
    uint32_t second_clock() const override { return second_; }
    const particle_system_desc* system_desc(const str_shared& name) const override;
    const particle_effect_desc* effect_desc(const str_shared& name) const override;
    particle_system_instance* create_instance() const override;
    void release_instance(particle_system_instance* i) const override;

  private:
    u_vector<particle_system_desc*> systems_;
    u_vector<particle_effect_desc*> effects_;
    uint32_t first_ = 0;
    uint32_t second_ = 0;
    bool loaded_ = false;
    mutable std::atomic<uint32_t> live_{0};
};
