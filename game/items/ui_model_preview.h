// ui_model_preview: an entity's model with the models attached to it, as the HUD's weapon slots,
// the use hint and the shop picture it. The preview follows its entity through a weak link and keeps
// two snapshots (the main model, each attached model with its transform relative to the entity and
// the box of them all): `live`, taken again whenever the entity is ready after something changed,
// and `held`, taken when the entity is set or on request and drawn while the entity is not ready.
// A weapon makes its own preview and hands it to the panels (item_model_view).
//
// Threads: captures take the entity's owner lock, so the game thread's moves of the entity and its
// children are seen whole; a preview is drawn and refreshed by one thread at a time (the HUD's
// draw, under the HUD's serialisation).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "game/items/item_model_view.h"

class render_model;
class uobject;

struct ui_model_snapshot {
    struct attachment {
        matrix relative = matrix::identity(); // the attachment's world in the entity's space
        uint32_t main_colour = 0;             // 0: drawn in the second colour
        ref_ptr<render_model> visual;
    };
    vec4f bounds_min{0, 0, 0, 0}, bounds_max{0, 0, 0, 0};
    ref_ptr<render_model> visual;
    u_vector<attachment> attachments;

    // Cleared, then the entity's model, its box and every child attached for display (on a bone,
    // its parent alive, with a model that is shown), the box grown by each child's.
    void capture(uobject& entity);
    void clear();
};

// Where a preview's models go: the render front end's model-in-a-rectangle draw by default.
class ui_model_sink {
  public:
    // rect: the centre (x right, y down from the top, -1..1) and the half sizes of the rectangle in
    // clip units; the box is the one the rectangle fits, in the space `transform` turns into.
    virtual void submit(render_model& model, const vec4f& box_min, const vec4f& box_max,
                        const matrix& transform, const vec4f& colour, shader_instance* shader,
                        const vec4f& rect) = 0;

  protected:
    ~ui_model_sink() = default;
};
ui_model_sink& ui_model_render_sink();

class ui_model_preview final : public item_model_view {
  public:
    explicit ui_model_preview(const weak_ref& entity);
    ~ui_model_preview() override;
    ui_model_preview(const ui_model_preview&) = delete;
    ui_model_preview& operator=(const ui_model_preview&) = delete;

    // Stores the link and marks the live snapshot stale; an entity there gives the held one.
    void set_entity(const weak_ref& entity);
    // The held snapshot taken again (after the weapon's attachments changed).
    void refresh();
    // Nothing once the entity is gone. The model lies along the rectangle (its long axis across),
    // fitted whole into it; attachments take `color` when their own colour answer is non-zero,
    // else `color2`. Answers whether anything was submitted.
    bool draw(const vec2f& at, const vec2f& size, const vec4f& color, const vec4f& color2,
              shader_instance* shader, float w) override;
    bool draw_to(ui_model_sink& sink, const vec2f& at, const vec2f& size, const vec4f& color,
                 const vec4f& color2, shader_instance* shader);

    const ui_model_snapshot& live() const { return live_; }
    const ui_model_snapshot& held() const { return held_; }
    bool dirty() const { return dirty_; }

  private:
    weak_ref entity_;
    ui_model_snapshot live_, held_;
    bool dirty_ = true;
};

// Whether an entity's model can be captured now: it has one and it is shown.
bool ui_model_entity_ready(uobject& entity);
