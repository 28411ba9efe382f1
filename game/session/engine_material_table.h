// engine_material_table: one record per surface kind of the level geometry and the models (shader,
// texture list, game material, sector); a record's index is the engine material index surfaces
// and collision parts store, and its game material index is what code meeting the surface reads.
//
// Threads: filled on the loading thread; read without locks once the level is loaded.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "physics/world/px_object_utils.h"

class game_mtl_library;

class engine_material_table final : public engine_material_source {
  public:
    struct record {
        str_shared shader;
        str_shared textures;
        str_shared material;
        int16_t game_material = -1;
        int16_t sector = -1;
        int32_t texture_value = -1;
    };

    explicit engine_material_table(const game_mtl_library& library) : library_(library) {}

    // The record with the same three names and sector, appended when there is none; a game material
    // the library lacks is logged and replaced by "default". 0xFFFF when the table is full.
    uint16_t find_or_add(const char* shader, const char* textures, const char* material,
                         uint16_t sector) override;
    // One record per game material, in the library's order.
    void add_game_materials();
    // The level geometry's material list is not read yet: no stored index names a record.
    uint16_t remap(uint16_t stored) const override {
        (void)stored;
        return 0xFFFF;
    }
    const record* at(uint16_t index) const { return index < records_.size() ? &records_[index] : nullptr; }
    uint32_t size() const { return records_.size(); }
    void clear() { records_.free(); }

  private:
    const game_mtl_library& library_;
    u_vector<record> records_;
};
