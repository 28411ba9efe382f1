#include "game/items/laser_sight.h"

#include "game/items/item_classes.h"
#include "game/items/item_params.h"

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/entity/placement/attach_point.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/param_reader.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"
#include "game/weapons/weapon_classes.h"

#include <cmath>

extern console_var<int32_t> hud_anim_debug;
extern int32_t g_laser;

namespace {

// The renderer's own bit for lights that follow the first-person view.
constexpr uint32_t light_flag_view_attached = 1u << 27;

vec3f unit_or_zero(const vec3f& v) {
    const float n = length(v);
    return n > 0.0f ? v * (1.0f / n) : vec3f{0.0f, 0.0f, 0.0f};
}

vec3f row3(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

// Direction rows turn with the rotation part only.
vec3f rotated(const vec3f& v, const matrix& m) {
    return row3(m, 0) * v.x + row3(m, 1) * v.y + row3(m, 2) * v.z;
}

bool amount(float v) {
    return std::isfinite(v) && v >= 0.0f;
}

void sane(float& v, float fallback, float most) {
    if (!amount(v) || v > most) v = fallback;
}

void shape(render_light& l, bool spot, bool plain, float range, const vec4f& colour, float brightness,
           float angle, uint8_t scurve, const vec2f& size, const str_shared* texture) {
    l.begin_edit();
    light_params& p = l.params;
    uint32_t type = spot ? uint32_t(light_spot_normal) : uint32_t(light_directional_normal);
    if (!plain) ++type;
    p.flags = (p.flags & ~(light_flag_type_mask | light_flag_wide_casters)) | type;
    p.shadow_clarity = 0.1f;
    l.set_range(range);
    l.set_color(colour * brightness);
    p.cone_angle = angle;
    l.set_falloff(scurve);
    p.box_size = size;
    if (texture) p.texture = *texture;
    p.flags |= light_flag_view_attached;
}

} // namespace

void laser_desc::load(laser_desc& d, param_reader& r) {
    d.light_pos.clear();
    r.read_array("light_pos", "rec_%04d", [&d](param_reader& e, uint32_t) {
        laser_light_pos p;
        e.read_u32("weapon_sdata_key", p.key);
        e.read_vec3f("laser_light_offset", p.offset);
        e.read_vec3f("laser_light_aim_offset", p.aim_offset);
        d.light_pos.push_back(p);
    });
    r.read_bool("spot", d.spot);
    r.read_bool("spot_far", d.spot_far);
    r.read_fp32("laser_light_radius", d.radius);
    r.read_fp32("laser_light_brightness", d.brightness);
    r.read_fp32("laser_light_angle", d.angle);
    r.read_u8("laser_light_scurve", d.scurve);
    r.read_color_vec4f("laser_light_color", d.color);
    r.read_bool("laser_light_shadow", d.shadow);
    r.read_ang3f("laser_light_angles", d.angles);
    r.read_ang3f("laser_light_aim_angles", d.aim_angles);
    r.read_vec2f("laser_light_size", d.size);
    r.read_tagged_or_stringz("laser_light_proj_map", archive_string_kind::texture, d.proj_map);
    r.read_fp32("laser_light_far_radius", d.far_radius);
    r.read_fp32("laser_light_far_brightness", d.far_brightness);
    r.read_fp32("laser_light_far_angle", d.far_angle);
    r.read_vec2f("laser_light_far_size", d.far_size);
    r.read_tagged_or_stringz("laser_backlight_ray", archive_string_kind::ref_model, d.backlight_ray);
    r.read_fp32("laser_backlight_range_cut", d.range_cut);
    r.read_fp32("laser_backlight_inertion", d.inertion);
    r.read_fp32("laser_backlight_dispersion", d.dispersion);
    r.read_fp32("laser_backlight_dist_max", d.dist_max);
    d.present = r.ok();
    sane(d.radius, 2.0f, 600.0f);
    sane(d.far_radius, 30.0f, 600.0f);
    sane(d.brightness, 0.0f, 1000.0f);
    sane(d.far_brightness, 0.0f, 1000.0f);
    sane(d.angle, 0.1f, 3.1415927f);
    sane(d.far_angle, 0.05f, 3.1415927f);
    for (float* c : {&d.color.x, &d.color.y, &d.color.z, &d.color.w})
        sane(*c, 0.0f, 1000.0f);
    const auto finite3 = [](ang3f& a) {
        for (float* v : {&a.pitch, &a.yaw, &a.roll})
            if (!std::isfinite(*v)) *v = 0.0f;
    };
    finite3(d.angles);
    finite3(d.aim_angles);
    for (laser_light_pos& p : d.light_pos)
        for (vec3f* v : {&p.offset, &p.aim_offset})
            if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) *v = {0.0f, 0.0f, 0.0f};
}

vec3f laser_desc::offset_of(int32_t key, bool aim) const {
    for (const laser_light_pos& p : light_pos)
        if (p.key == uint32_t(key)) return aim ? p.aim_offset : p.offset;
    return {0.0f, 0.0f, 0.0f};
}

laser_lights::~laser_lights() {
    release();
}

void laser_lights::release() {
    put_out();
    near_light = far_light = nullptr;
    near_hold = ref_ptr<ref_counted>();
    far_hold = ref_ptr<ref_counted>();
    locator_model_ = nullptr;
    locator_id_ = 0xFFFF;
}

void laser_lights::create(const laser_desc* d) {
    release();
    desc = d;
    beam_length = -1.0f;
    if (!d) return;
    const auto make = [](render_light*& slot, ref_ptr<ref_counted>& hold) {
        slot = g_render ? g_render->create_light() : render_light::create();
        if (slot) hold = ref_ptr<ref_counted>::adopt(slot);
    };
    make(near_light, near_hold);
    make(far_light, far_hold);
    if (!made()) {
        release();
        desc = d;
        return;
    }
    shape(*near_light, d->spot, d->shadow, d->radius, d->color, d->brightness, d->angle, d->scurve, d->size,
          &d->proj_map);
    shape(*far_light, d->spot_far, d->shadow, d->far_radius, d->color, d->far_brightness, d->far_angle,
          d->scurve, d->far_size, nullptr);
    near_light->set_enabled(false);
    far_light->set_enabled(false);
}

bool laser_lights::is_lit() const {
    return made() && (near_light->params.enabled() || far_light->params.enabled());
}

void laser_lights::put_out() {
    for (render_light* l : {near_light, far_light})
        if (l && l->params.enabled()) l->set_enabled(false);
}

void laser_lights::place(const skeleton_instance* model, const matrix& model_world, bool aim) {
    if (!made() || !desc) return;
    if (!near_light->params.enabled() && !far_light->params.enabled()) {
        near_light->set_enabled(true);
        far_light->set_enabled(true);
    }
    aiming = aim;
    // The locator, else the skeleton's root: a model made without the locator still shows the
    // laser at the weapon.
    // The point is looked up once per model rather than by name every frame.
    if (model != locator_model_) {
        static const str_shared locator_name("loc_laser");
        locator_model_ = model;
        locator_id_ = model ? model->find_bone_id(locator_name) : uint16_t(0xFFFF);
        if (model && locator_id_ == 0xFFFF) locator_id_ = model->root_bone();
    }
    const uint16_t id = locator_id_;
    matrix local = matrix::identity();
    if (!model || !attach_point_xform(model, id, local)) local = matrix::identity();
    locator_ = matrix_mul(local, model_world);

    const ang3f& a = aim ? desc->aim_angles : desc->angles;
    matrix turn;
    matrix::set_euler(turn, a.pitch, a.yaw, a.roll);
    const vec3f offset = desc->offset_of(light_key, aim);
    const vec3f position = transform_point(offset, locator_);
    const vec3f direction = rotated(row3(turn, 2), locator_);
    const vec3f side = rotated(row3(turn, 0), locator_);
    const vec3f n = unit_or_zero(cross(direction, side));
    const vec3f up = unit_or_zero(cross(n, direction));
    for (render_light* l : {near_light, far_light}) {
        l->begin_edit();
        l->params.position = position;
        l->set_direction(direction, up);
    }
}

void laser_section::load(laser_section& s, param_reader& r, uint16_t version) {
    indexed_section<217, weapon_item_section>::load(s, r, version);
    archive_stream* a = r.archive();
    if (!r.ok() || !a || !a->next_key_is(0, "light_pos")) return;
    laser_desc::load(s.laser, r);
}

// ---- the attachment -------------------------------------------------------------------------

const laser_desc* weapon_item_laser::laser() const {
    uobject_params* p = const_cast<uobject_params*>(params);
    if (!p || p->class_id != class_id::weapon_item_laser) return nullptr;
    const laser_desc& d = laser_params::from_entity(p)->own.laser;
    return d.present ? &d : nullptr;
}

weapon* weapon_item_laser::host() const {
    return uobject_cast<weapon>(attached_to.get<uobject>());
}

uobject* weapon_item_laser::holder() const {
    weapon* w = host();
    return w ? w->parent.get<uobject>() : nullptr;
}

bool weapon_item_laser::view_wanted() {
    if (!g_laser || !laser() || !g_level) return false;
    weapon* w = host();
    if (!w || !w->anim.holder_hud_mode() || !w->anim.shown) return false;
    // A camera track that hides the first-person models (a flight, a cut scene) hides the laser
    // with them: the view is no longer the holder's.
    const ihud_manager* hud = g_game ? g_game->hud : nullptr;
    if (hud && hud->hud_draw_disabled > 0) return false;
    chud_item* v = w->get_visual();
    return v && v->has_visual() && v->shown;
}

void weapon_item_laser::update_view() {
    const bool want = view_wanted();
    weapon* w = host();
    if (want) {
        const laser_desc* d = laser();
        if (!view_lights.made() || view_lights.desc != d) view_lights.create(d);
        const int32_t key = int32_t(w->preset_key());
        chud_item* v = w->get_visual();
        const bool aiming = w->is_aiming();
        const bool moved = key != view_lights.light_key || aiming != view_lights.aiming || !view_lit;
        view_lights.light_key = key;
        view_lights.place(v->instance, v->world_transform, aiming);
        if (moved && hud_anim_debug.get() && view_lights.is_lit()) {
            const vec3f o = d->offset_of(key, aiming);
            const vec3f& at = view_lights.near_light->params.position;
            const vec3f& dir = view_lights.near_light->params.direction;
            log_printf("* [laser] %s: lit on %s%s, key 0x%08x, offset %.3f %.3f %.3f, at %.2f %.2f %.2f, "
                       "towards %.2f %.2f %.2f",
                       name.c_str() ? name.c_str() : "?", w->name.c_str() ? w->name.c_str() : "?",
                       aiming ? " aiming" : "", uint32_t(key), double(o.x), double(o.y), double(o.z),
                       double(at.x), double(at.y), double(at.z), double(dir.x), double(dir.y), double(dir.z));
        }
    } else if (view_lights.is_lit()) {
        view_lights.put_out();
    }
    if (want != view_lit && !want && hud_anim_debug.get())
        log_printf("* [laser] %s: dark", name.c_str() ? name.c_str() : "?");
    view_lit = want && view_lights.is_lit();
}

void weapon_item_laser::update_post(uint32_t time) {
    weapon_item::update_post(time);
    update_view();
}

void weapon_item_laser::destroy() {
    view_lights.release();
    view_lit = false;
    weapon_item::destroy();
}

bool weapon_item_laser::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_item::load_config(ar, version)) return false;
    view_lights.release();
    view_lit = false;
    return true;
}
