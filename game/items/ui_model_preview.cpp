/*
 * Draws an entity's model, with the models attached to it, as a flat picture inside an interface
 * rectangle. A capture keeps model references, relative transforms and one common box, so a draw
 * works from a snapshot rather than from the entity's children. Each draw picks the live or the
 * held snapshot, turns it side-on, fits the box to the rectangle's shape and hands the models to a
 * sink. The default sink turns that box into a scale and an offset for the renderer.
 */
#include "game/items/ui_model_preview.h"

#include <algorithm>
#include <cmath>

#include "core/math/matrix_inverse.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "urender/front/crender.h"
#include "urender/models/visual.h"

namespace {

void grow(vec4f& lo, vec4f& hi, const vec3f& p) {
    lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
}

// The model's long axis (z, along a barrel) across the picture, its up kept up, and the whole of
// it well ahead of the picture's camera: the rectangle's camera stands where the model would
// otherwise be, and its near plane would cut the model in half.
matrix side_on(float depth) {
    // Points are multiplied as rows, so z goes to x and x to -z: (0, 0, 1) becomes (1, 0, -depth).
    // This is a pure turn without mirroring, and ahead is -z, hence the negative depth.
    matrix t = matrix::identity();
    t.m[0][0] = 0.0f, t.m[0][2] = -1.0f;
    t.m[2][0] = 1.0f, t.m[2][2] = 0.0f;
    t.m[3][2] = -depth;
    return t;
}

class render_sink final : public ui_model_sink {
  public:
    void submit(render_model& model, const vec4f& box_min, const vec4f& box_max, const matrix& transform,
                const vec4f& colour, shader_instance* shader, const vec4f& rect) override {
        (void)shader;
        visual* v = model.as_visual();
        const float height = box_max.y - box_min.y;
        if (!v || !g_render || height <= 0.0f) return;
        // The box's height onto the rectangle's, the width at the screen's aspect, its centre onto
        // the rectangle's centre; depth squeezed into a sliver in front of the interface.
        const float aspect = g_engine.window.width && g_engine.window.height
                                 ? float(g_engine.window.width) / float(g_engine.window.height)
                                 : 4.0f / 3.0f;
        // A box 0.5 high in a rectangle of half height 0.1 gives ky = 0.4, and 0.5 * 0.4 is the
        // full 0.2.
        const float ky = 2.0f * rect.w / height, kx = ky / aspect;
        const float cx = 0.5f * (box_min.x + box_max.x), cy = 0.5f * (box_min.y + box_max.y);
        matrix fit = matrix::identity();
        fit.m[0][0] = kx, fit.m[1][1] = ky, fit.m[2][2] = 0.001f;
        // rect.y counts down while clip y counts up, hence its minus sign. Depth becomes 0.5 +
        // 0.001 * z, so z = -3 lands at 0.497.
        fit.m[3][0] = rect.x - cx * kx, fit.m[3][1] = -rect.y - cy * ky, fit.m[3][2] = 0.5f;
        g_render->draw_ui_model(*v, matrix_mul(transform, fit), colour);
    }
};

} // namespace

ui_model_sink& ui_model_render_sink() {
    static render_sink sink;
    return sink;
}

bool ui_model_entity_ready(uobject& entity) {
    return entity.model && entity.model->hidden() == 0;
}

void ui_model_snapshot::clear() {
    visual.reset();
    attachments = u_vector<attachment>();
    bounds_min = bounds_max = vec4f{0, 0, 0, 0};
}

// Takes whatever model the entity has, shown or hidden; asking about readiness is left to the
// caller. The entity's lock is held to the end and each child's is taken inside it, parent before
// child.
void ui_model_snapshot::capture(uobject& e) {
    clear();
    owner_lock_scope hold(e.owner_thread);
    visual = e.model;
    if (!visual) return;
    matrix inverse;
    if (!matrix_inverse(inverse, e.world)) inverse = matrix::identity();
    bounds_min = visual->box_min, bounds_max = visual->box_max;
    for (const weak_ref& link : e.children) {
        if (!uobject::is_bone_attached_drawn(link)) continue;
        ref_ptr<uobject> c = link.lock<uobject>();
        if (!c || !c->model) continue;
        attachment a;
        {
            owner_lock_scope child_hold(c->owner_thread);
            // Child to world, then world to entity: an unturned entity at x = 10 with a child at x
            // = 12 gives an offset of 2.
            a.relative = matrix_mul(c->world, inverse);
        }
        a.visual = c->model;
        const vec4f lo = a.visual->box_min, hi = a.visual->box_max;
        // All eight corners are needed, because after a turn the two extreme ones no longer bound
        // the box.
        for (int k = 0; k < 8; ++k) {
            const vec3f corner{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
            grow(bounds_min, bounds_max, transform_point(corner, a.relative));
        }
        if (!attachments.push_back(static_cast<attachment&&>(a))) break;
    }
}

ui_model_preview::ui_model_preview(const weak_ref& entity) {
    set_entity(entity);
}

ui_model_preview::~ui_model_preview() {
    live_.clear();
    held_.clear();
}

void ui_model_preview::set_entity(const weak_ref& entity) {
    entity_ = entity;
    dirty_ = true;
    // Emptied before the lock, so a link with no entity behind it does not keep the former
    // entity's picture.
    held_.clear();
    if (ref_ptr<uobject> e = entity_.lock<uobject>()) held_.capture(*e);
}

void ui_model_preview::refresh() {
    held_.clear();
    if (ref_ptr<uobject> e = entity_.lock<uobject>()) held_.capture(*e);
}

bool ui_model_preview::draw(const vec2f& at, const vec2f& size, const vec4f& color, const vec4f& color2,
                            shader_instance* shader, float w) {
    (void)w;
    return draw_to(ui_model_render_sink(), at, size, color, color2, shader);
}

bool ui_model_preview::draw_to(ui_model_sink& sink, const vec2f& at, const vec2f& size, const vec4f& color,
                               const vec4f& color2, shader_instance* shader) {
    ref_ptr<uobject> e = entity_.lock<uobject>();
    if (!e || !e->is_alive()) return false;
    const ui_model_snapshot* shown = &held_;
    if (ui_model_entity_ready(*e)) {
        if (dirty_) {
            live_.capture(*e);
            dirty_ = false;
        }
        shown = &live_;
    } else {
        dirty_ = true;
    }
    if (!shown->visual || size.x <= 0.0f || size.y <= 0.0f) return false;
    // The box as the picture sees it, turned side-on; its height grown so that its length fits the
    // rectangle's width too (the rectangle's fit follows the height alone).
    const vec4f a = shown->bounds_min, b = shown->bounds_max;
    const float reach = std::max(std::max(b.x - a.x, b.y - a.y), b.z - a.z);
    const float near_plane = g_engine.view.near_distance > 0.0f ? g_engine.view.near_distance : 0.1f;
    const matrix turn = side_on(near_plane + 1.0f + 2.0f * reach);
    vec4f lo{HUGE_VALF, HUGE_VALF, HUGE_VALF, 0}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF, 0};
    for (int k = 0; k < 8; ++k)
        grow(lo, hi,
             transform_point(vec3f{(k & 1) ? b.x : a.x, (k & 2) ? b.y : a.y, (k & 4) ? b.z : a.z}, turn));
    const float aspect = g_engine.window.width && g_engine.window.height
                             ? float(g_engine.window.width) / float(g_engine.window.height)
                             : 4.0f / 3.0f;
    // The height at which the sink's scale makes the length just fill the width. Length 1.6,
    // aspect 1.6 and half sizes 0.2 by 0.1 give 0.5; a box 0.3 high grows to that about its
    // middle, so kx = 0.25 and the picture is 0.4 wide, twice 0.2.
    const float across = (hi.x - lo.x) / aspect * (size.y / size.x);
    if (across > hi.y - lo.y) {
        const float mid = 0.5f * (lo.y + hi.y);
        lo.y = mid - 0.5f * across, hi.y = mid + 0.5f * across;
    }
    const vec4f rect{at.x, at.y, size.x, size.y};
    sink.submit(*shown->visual, lo, hi, turn, color, shader, rect);
    // Attachments go out with the main model's box; a box of their own would scale and centre each
    // one separately.
    for (const ui_model_snapshot::attachment& att : shown->attachments)
        if (att.visual)
            sink.submit(*att.visual, lo, hi, matrix_mul(att.relative, turn), att.main_colour ? color : color2,
                        shader, rect);
    return true;
}
