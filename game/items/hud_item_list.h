// hud_item_list: the first-person items the HUD shows, and the copy of their draw lists the
// renderer reads. Items register while they have a model (create_visual to destroy_visual); each
// one's prepare_draw publishes the drawn pairs of every registered item. The game update thread
// registers and publishes; the scene traversal reads the published copy from its own threads under
// the list's lock, so a frame's transforms and models stay whole while it copies them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/models/render_model.h"

class chud_item;

class hud_item_list {
  public:
    static constexpr uint32_t capacity = 32;      // registered items
    static constexpr uint32_t draw_capacity = 32; // published pairs

    hud_item_list() = default;
    ~hud_item_list();
    hud_item_list(const hud_item_list&) = delete;
    hud_item_list& operator=(const hud_item_list&) = delete;

    // False when the item is listed already or the list is full.
    bool add(chud_item* item);
    void remove(chud_item* item);
    uint32_t count() const { return count_; }
    chud_item* at(uint32_t i) const { return i < count_ ? items_[i] : nullptr; }
    // The draw lists of the shown items become the published pairs (none while hidden).
    void publish(bool hidden = false);
    // The published pairs copied out: models counted for the caller. Any thread.
    uint32_t copy_drawn(matrix_43T* transforms, ref_ptr<render_model>* models, uint32_t n) const;

  private:
    chud_item* items_[capacity] = {};
    uint32_t count_ = 0;
    mutable spin_lock lock_;
    matrix_43T drawn_transforms_[draw_capacity];
    ref_ptr<render_model> drawn_models_[draw_capacity];
    uint32_t drawn_count_ = 0;
};

// The HUD's playing particle effects as a frame draws them (blood and dirt on the view, the
// effects it places in the scene). The HUD's update publishes them on the game thread; the scene
// traversal copies them under the list's lock, like the items' pairs above.
class hud_particle_list {
  public:
    static constexpr uint32_t capacity = 32;
    struct drawn {
        matrix_43T transform;
        ref_ptr<render_model> model;
        str_shared name;
        uint8_t layer = 0; // 1 on the view (in front of the scene), 0 in the scene
    };

    hud_particle_list() = default;
    hud_particle_list(const hud_particle_list&) = delete;
    hud_particle_list& operator=(const hud_particle_list&) = delete;

    // The published set becomes these n (at most capacity); what it held before goes.
    void publish(const drawn* items, uint32_t n);
    // The published set copied out, models counted for the caller. Any thread.
    uint32_t copy(drawn* out, uint32_t n) const;
    // Counts the publishes whose names or layers differed from the set before (log lines).
    uint32_t changes() const;

  private:
    mutable spin_lock lock_;
    drawn items_[capacity];
    uint32_t count_ = 0;
    uint32_t changes_ = 0;
};
