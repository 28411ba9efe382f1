// impact_effects: the game's answer to the physics world's contact impacts between two known
// materials. The pair record of the materials library says what two surfaces sound like when they
// meet; the sound is requested from the sound manager at the merged contact point, on the game
// clock. The struck entity's hit travels on its own path (the world hands it to the entity
// manager); this answers only for the surfaces.
//
// `ph_log_impacts` (off by default) logs every impact and every hit it delivers as an info line.
// Called on the game thread, from the world's update pass.
#pragma once

#include <cstdint>

#include "physics/world/contact_impacts.h"

class game_mtl_library;
class sound_manager;
struct hit_desc;

class impact_effects final : public impact_handler {
  public:
    // sounds null: the process's sound manager at each impact (none: no request).
    explicit impact_effects(const game_mtl_library* materials, sound_manager* sounds = nullptr)
        : materials_(materials), sounds_(sounds) {}
    void on_impact(float speed, uint16_t material_second, uint16_t material_first, const vec3f& position,
                   const vec3f& normal) override;
    // Sound requests made so far (the manager may still refuse to play them).
    uint32_t sound_requests() const { return requests_; }

    // Whether `ph_log_impacts` is on.
    static bool logging();
    static void set_logging(bool on);
    // The line for a hit an impact delivers to `target` (named), when logging.
    static void log_hit(const char* target, const hit_desc& hit, uint16_t material_second,
                        uint16_t material_first, const game_mtl_library& materials);

  private:
    const game_mtl_library* materials_;
    sound_manager* sounds_;
    uint32_t requests_ = 0;
};
