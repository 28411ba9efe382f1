// The game's engine materials as the model loaders and the level surface task reach them: loads run
// on several threads (entity spawns, the level's surface task), the table itself is not guarded.
#pragma once

#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "physics/world/engine_material_source.h"

class locked_engine_materials final : public engine_material_source {
  public:
    // Null: no table; every answer is "none" (0xFFFF).
    void install(engine_material_source* table) {
        lock_guard<spin_lock> g(lock_);
        table_ = table;
    }
    bool installed() const { return table_ != nullptr; }

    uint16_t remap(uint16_t stored) const override {
        lock_guard<spin_lock> g(lock_);
        return table_ ? table_->remap(stored) : uint16_t(0xFFFF);
    }
    uint16_t find_or_add(const char* shader, const char* textures, const char* material,
                         uint16_t sector) override {
        lock_guard<spin_lock> g(lock_);
        return table_ ? table_->find_or_add(shader, textures, material, sector) : uint16_t(0xFFFF);
    }
    uint16_t game_material_of(uint16_t engine_material) const override {
        lock_guard<spin_lock> g(lock_);
        return table_ ? table_->game_material_of(engine_material) : uint16_t(0xFFFF);
    }

  private:
    mutable spin_lock lock_;
    engine_material_source* table_ = nullptr;
};
