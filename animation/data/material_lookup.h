// The game's material library as the animation data sees it: a model's per-bone material, melee and
// step names become ids through it. The game owns the library (read from "materials.bin") and
// installs its lookup at start-up; until then every name is unknown.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class game_material_lookup {
  public:
    virtual ~game_material_lookup() = default;
    // The material's id, 0xFFFF when the library has no such name.
    virtual uint16_t find_material(const str_shared& name) const = 0;
    // The index of the first "melees" / "steps" entry of that name, 0xFFFF when none.
    virtual uint16_t find_melee(const str_shared& name) const = 0;
    virtual uint16_t find_step(const str_shared& name) const = 0;
};

// The lookup in use (null until the game installs one); the installer keeps it alive.
void anim_set_material_lookup(const game_material_lookup* lookup);
const game_material_lookup* anim_material_lookup();
// The three lookups through the installed library; 0xFFFF without one.
uint16_t anim_find_material(const str_shared& name);
uint16_t anim_find_melee(const str_shared& name);
uint16_t anim_find_step(const str_shared& name);
