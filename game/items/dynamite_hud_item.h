// The dynamite's first-person model: the lighter's flame while the fuse is lit in the hand, then
// the burning fuse until the stick leaves it. Each effect sits on its bone of the model (the
// item's transform when the model lacks it) and its free particles follow the hand at most once
// per game-clock value.
#pragma once

#include "game/items/chud_item.h"
#include "game/items/hud_emitter.h"

struct dynamite_hud_desc;

class dynamite_hud_item : public weapon_hud_item {
  public:
    using weapon_hud_item::weapon_hud_item;
    ~dynamite_hud_item() override;
    dynamite_hud_item* as_dynamite_hud() override { return this; }

    void destroy_visual() override;
    // The weapon's matrices, then the living effects follow the posed model.
    void update_matrices() override;
    // The model, then each lit effect's free particles.
    void collect_visuals(hud_visual_list& list) override;

    // The effects of the description given (null: none start).
    void start_lighter(const dynamite_hud_desc* d, uint32_t now);
    void stop_lighter();
    void start_burn(const dynamite_hud_desc* d, uint32_t now);
    void stop_burn();
    void stop_all();

    struct effect_slot {
        hud_emitter free;
        matrix at = matrix::identity();
        uint16_t bone = 0xFFFF;
        // Where the emitter was last put.
        vec3f last_moved{0.0f, 0.0f, 0.0f};
        bool lit = false;
        // The first move after the start that took the emitter elsewhere is told once.
        bool told_move = false;
    };
    effect_slot lighter, burn;

    // The effect's transform: the bone through the item's transform, its axes taken as (second,
    // third, first); the item's transform alone when the bone is missing.
    matrix effect_transform(uint16_t bone) const;

  private:
    void start_effect(effect_slot& e, const char* what, const str_shared& bone, const str_shared& particles,
                      uint32_t now);
    void update_effect(effect_slot& e, const char* what, uint32_t now);
};
