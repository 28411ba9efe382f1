// What the physics mesh readers ask of the game's engine materials; the game's engine material
// table implements it. Light on purpose: the game's session headers include it.
#pragma once

#include <cstdint>

// What the mesh reader asks of the game's engine materials.
class engine_material_source {
  public:
    virtual ~engine_material_source() = default;
    // The engine material of a stored index (0xFFFF when the table has none).
    virtual uint16_t remap(uint16_t stored) const = 0;
    // The engine material with these names and sector, added when missing (0xFFFF when full).
    virtual uint16_t find_or_add(const char* shader, const char* textures, const char* material,
                                 uint16_t sector) = 0;
    // The game material an engine material names; 0xFFFF when it names none.
    virtual uint16_t game_material_of(uint16_t engine_material) const {
        (void)engine_material;
        return 0xFFFF;
    }
};
