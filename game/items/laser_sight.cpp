/*
 * Drives the light, beam and glint of a laser sight attached to a weapon, once for the
 * first-person view and once for characters seen from outside. The load functions turn records
 * into descriptions, and create builds a pair of lights from one. Each update_post then places the
 * lights, measures how far the beam reaches and hands it to the level's ray list. The view side
 * measures at once on the calling thread. The third-person side measures in a queued task and uses
 * the result on a later frame, so finish_ray_task must run before its lights or length are
 * touched.
 */
#include "game/items/laser_sight.h"

#include "game/items/item_classes.h"
#include "game/items/item_params.h"

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/math/engine_random.h"
#include "physics/world/queries/ray_queries.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/entity/placement/attach_point.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/param_reader.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "urender/front/crender.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/flare_library.h"
#include "game/weapons/weapon_classes.h"
#include "game/npc/npc_classes.h"
#include "engine/shell/cengine.h"
#include "core/taskpool/taskpool.h"
#include "platform/os/os_sync.h"

#include <cmath>

// Gates the log lines of this code; the lights and beams behave the same whatever it holds.
extern console_var<int32_t> hud_anim_debug;
// Zero darkens the first-person laser through view_wanted; ray_wanted does not read it.
extern int32_t g_laser;

namespace {

// The renderer's own bit for lights that follow the first-person view.
constexpr uint32_t light_flag_view_attached = 1u << 27;

// A zero vector gives zero rather than a division by zero, and a NaN length fails the comparison
// and gives zero too. Callers test the result's length to learn whether there was a direction.
vec3f unit_or_zero(const vec3f& v) {
    const float n = length(v);
    return n > 0.0f ? v * (1.0f / n) : vec3f{0.0f, 0.0f, 0.0f};
}

// Matrices here keep their axes in rows 0 to 2 and their position in row 3, so one helper reads
// either.
vec3f row3(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

// Direction rows turn with the rotation part only.
vec3f rotated(const vec3f& v, const matrix& m) {
    return row3(m, 0) * v.x + row3(m, 1) * v.y + row3(m, 2) * v.z;
}

// False for NaN, infinity and negative numbers; zero passes.
bool amount(float v) {
    return std::isfinite(v) && v >= 0.0f;
}

// An out-of-range value is replaced, not clamped: a radius of 700 with a fallback of 2 and a limit
// of 600 becomes 2, not 600.
void sane(float& v, float fallback, float most) {
    if (!amount(v) || v > most) v = fallback;
}

// Gives a new light its fixed properties; position and direction come later from place. A null
// texture leaves the light's own texture as it is, which the far light relies on.
void shape(render_light& l, bool spot, bool plain, float range, const vec4f& colour, float brightness,
           float angle, uint8_t scurve, const vec2f& size, const str_shared* texture) {
    l.begin_edit();
    light_params& p = l.params;
    uint32_t type = spot ? uint32_t(light_spot_normal) : uint32_t(light_directional_normal);
    if (!plain) ++type;
    // The type is a number within the flag word, so the old type bits are cleared first; otherwise
    // the two types would be OR-ed into a third.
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

// Whether the placement changes the light: an unchanged light is not queued on the light server
// again (the view may hold still for many frames).
bool same(const vec3f& a, const vec3f& b) {
    // Exact comparison, with no tolerance: the smallest movement counts as a change.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The new direction is normalised before it is compared, so a longer vector pointing the same way
// is no change. A zero direction is ignored in the same way as a zero up.
bool moves(const render_light& l, const vec3f& position, const vec3f& direction, const vec3f& up) {
    const light_params& p = l.params;
    const vec3f d = unit_or_zero(direction);
    if (!same(p.position, position)) return true;
    if (length(d) > 0.0f && !same(p.direction, d)) return true;
    // A zero up leaves the light's second axis as it was.
    return length(up) > 0.0f && !same(p.second_axis, up);
}

// A counted light from the front end, or none.
render_light* make_light(ref_ptr<ref_counted>& hold) {
    // The new light's first reference is adopted, not added to, so hold becomes its owner and the
    // returned raw pointer is good only as long as hold keeps it. On failure hold is left alone.
    render_light* l = g_render ? g_render->create_light() : render_light::create();
    if (l) hold = ref_ptr<ref_counted>::adopt(l);
    return l;
}

} // namespace

void laser_desc::load(laser_desc& d, param_reader& r) {
    // Cleared first, so that loading into a used description does not append to the earlier
    // offsets.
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
    // Taken after the last read, so a record that fails anywhere counts as absent and laser()
    // returns null for it. The repairs below run in either case.
    d.present = r.ok();
    sane(d.radius, 2.0f, 600.0f);
    sane(d.far_radius, 30.0f, 600.0f);
    sane(d.brightness, 0.0f, 1000.0f);
    sane(d.far_brightness, 0.0f, 1000.0f);
    sane(d.angle, 0.1f, 3.1415927f);
    sane(d.far_angle, 0.05f, 3.1415927f);
    for (float* c : {&d.color.x, &d.color.y, &d.color.z, &d.color.w})
        sane(*c, 0.0f, 1000.0f);
    // Angles may be negative, so the amount test does not fit them; only NaN and infinity are
    // rejected, each component on its own.
    const auto finite3 = [](ang3f& a) {
        for (float* v : {&a.pitch, &a.yaw, &a.roll})
            if (!std::isfinite(*v)) *v = 0.0f;
    };
    finite3(d.angles);
    finite3(d.aim_angles);
    // One bad component zeroes the whole offset, since the remaining two would point somewhere the
    // record never meant.
    for (laser_light_pos& p : d.light_pos)
        for (vec3f* v : {&p.offset, &p.aim_offset})
            if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) *v = {0.0f, 0.0f, 0.0f};
}

// The first entry with the key wins if there are duplicates. An unknown key gives a zero offset,
// which leaves the laser exactly at the locator.
vec3f laser_desc::offset_of(int32_t key, bool aim) const {
    for (const laser_light_pos& p : light_pos)
        if (p.key == uint32_t(key)) return aim ? p.aim_offset : p.offset;
    return {0.0f, 0.0f, 0.0f};
}

laser_lights::~laser_lights() {
    release();
}

// The lights are switched off while the raw pointers still reach them, and those pointers are
// cleared before the holds let the lights go. The locator cache is reset as well, because a later
// model could sit at the same address. desc is kept; create sets it.
void laser_lights::release() {
    put_out();
    near_light = far_light = nullptr;
    near_hold = ref_ptr<ref_counted>();
    far_hold = ref_ptr<ref_counted>();
    projection.bind(nullptr);
    locator_model_ = nullptr;
    locator_id_ = 0xFFFF;
}

// Starts from a released state, so it can be called again with another description. A null
// description leaves no lights and an empty beam.
void laser_lights::create(const laser_desc* d) {
    release();
    desc = d;
    beam = light_ray{};
    if (d) beam.model = d->backlight_ray;
    if (!d) return;
    near_light = make_light(near_hold);
    far_light = make_light(far_hold);
    // One light without the other is dropped too, because the code after a made() test uses both
    // pointers unchecked. update_view calls create again on the next frame that wants the laser.
    if (!made()) {
        release();
        desc = d;
        return;
    }
    shape(*near_light, d->spot, d->shadow, d->radius, d->color, d->brightness, d->angle, d->scurve, d->size,
          &d->proj_map);
    shape(*far_light, d->spot_far, d->shadow, d->far_radius, d->color, d->far_brightness, d->far_angle,
          d->scurve, d->far_size, nullptr);
    // Both begin dark; place switches them on.
    near_light->set_enabled(false);
    far_light->set_enabled(false);
    // Only a running renderer has textures to hold; the light keeps the map's name either way.
    ref_ptr<texture> map;
    if (g_render && !d->proj_map.empty()) map = textures::instance().find(d->proj_map.c_str());
    projection.bind(map.get());
}

bool laser_lights::is_lit() const {
    // Either light burning is enough, so put_out is still called when just one of them is on.
    return made() && (near_light->params.enabled() || far_light->params.enabled());
}

void laser_lights::put_out() {
    // Lights that are missing or already dark are skipped, so this may run before create and more
    // than once.
    for (render_light* l : {near_light, far_light})
        if (l && l->params.enabled()) l->set_enabled(false);
}

// Puts both lights at the locator, shifted and turned by the description for the current weapon
// key and aim state. light_key must be set before the call, since the offset is looked up by it.
// The locator matrix is kept for update_view_beam, which needs it as the beam's parent.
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
        // 0xFFFF stands for no bone, both from the lookup and in the cache.
        locator_id_ = model ? model->find_bone_id(locator_name) : uint16_t(0xFFFF);
        if (model && locator_id_ == 0xFFFF) locator_id_ = model->root_bone();
    }
    const uint16_t id = locator_id_;
    matrix local = matrix::identity();
    // Local is set back to identity if the lookup fails, so the laser then sits at the model's own
    // origin and nothing half-written is used.
    if (!model || !attach_point_xform(model, id, local)) local = matrix::identity();
    // Vectors are rows here, so the local transform comes first and the model's world transform
    // second.
    locator_ = matrix_mul(local, model_world);

    const ang3f& a = aim ? desc->aim_angles : desc->angles;
    matrix turn;
    matrix::set_euler(turn, a.pitch, a.yaw, a.roll);
    const vec3f offset = desc->offset_of(light_key, aim);
    const vec3f position = transform_point(offset, locator_);
    // Row 2 of the turn is the beam's direction and row 0 its side. Both go through the rotation
    // part of the locator, while the offset above also takes its translation.
    const vec3f direction = rotated(row3(turn, 2), locator_);
    const vec3f side = rotated(row3(turn, 0), locator_);
    // The two cross products leave the side vector without its part along the direction, and that
    // becomes the light's second axis. For direction (0,0,1) and side (1,0,0), n is (0,1,0) and up
    // comes out as (1,0,0): the variable holds the squared-up side, not n.
    const vec3f n = unit_or_zero(cross(direction, side));
    const vec3f up = unit_or_zero(cross(n, direction));
    for (render_light* l : {near_light, far_light})
        if (moves(*l, position, direction, up)) {
            l->begin_edit();
            l->params.position = position;
            l->set_direction(direction, up);
        }
}

// Both laser parts are optional, so the next key is peeked at before either is read. If a part is
// absent its description is not written here, and the accessors go by its present flag.
void laser_section::load(laser_section& s, param_reader& r, uint16_t version) {
    indexed_section<217, weapon_item_section>::load(s, r, version);
    archive_stream* a = r.archive();
    if (!r.ok() || !a) return;
    // The third-person pair comes before the first-person description; a record may have either.
    if (a->next_key_is(0, "thrd_light_range")) third_person_laser_desc::load(s.third, r);
    if (!r.ok() || !a->next_key_is(0, "light_pos")) return;
    laser_desc::load(s.laser, r);
}

// ---- the third-person pair -------------------------------------------------------------------

void third_person_laser_desc::load(third_person_laser_desc& d, param_reader& r) {
    r.read_fp32("thrd_light_range", d.range);
    r.read_fp32("thrd_light_range_nearp", d.range_nearp);
    r.read_angle("thrd_light_angle", d.angle);
    r.read_fp32("thrd_light_brightness", d.brightness);
    r.read_color_vec4f("thrd_light_color", d.color);
    r.read_fp32("thrd_backlight_range", d.back_range);
    r.read_fp32("thrd_backlight_range_nearp", d.back_range_nearp);
    r.read_angle("thrd_backlight_angle", d.back_angle);
    r.read_fp32("thrd_backlight_brightness", d.back_brightness);
    r.read_color_vec4f("thrd_backlight_color", d.back_color);
    r.read_tagged_or_stringz("thrd_backlight_ray", archive_string_kind::ref_model, d.ray_model);
    r.read_fp32("thrd_backlight_range_cut", d.range_cut);
    r.read_fp32("thrd_backlight_inertion", d.inertion);
    r.read_fp32("thrd_backlight_dispersion", d.dispersion);
    r.read_fp32("thrd_backlight_dist_max", d.dist_max);
    r.read_stringz("thrd_laser_flares_name", d.flares_name);
    // Set before the values are repaired, as in laser_desc::load: it tells whether the record was
    // read, not whether its numbers were in range.
    d.present = r.ok();
    sane(d.range, 8.0f, 600.0f);
    sane(d.back_range, 1.0f, 600.0f);
    sane(d.range_nearp, 0.05f, 10.0f);
    sane(d.back_range_nearp, 0.05f, 10.0f);
    sane(d.angle, 0.1f, 3.1415927f);
    sane(d.back_angle, 1.0f, 3.1415927f);
    sane(d.brightness, 0.0f, 1000.0f);
    sane(d.back_brightness, 0.0f, 1000.0f);
    sane(d.range_cut, 0.0f, 600.0f);
    sane(d.inertion, 0.0f, 1.0f);
    sane(d.dispersion, 0.0f, 3.1415927f);
    sane(d.dist_max, 30.0f, 600.0f);
    for (vec4f* c : {&d.color, &d.back_color})
        for (float* v : {&c->x, &c->y, &c->z, &c->w})
            sane(*v, 0.0f, 1000.0f);
}

third_person_laser::~third_person_laser() {
    release();
}

// set_enabled has to come first, because it does nothing once the light pointers are cleared.
// Length goes back to -1, meaning no beam has been measured, which keeps the back light dark and
// the smoothing off until the next measurement.
void third_person_laser::release() {
    set_enabled(false);
    if (flare_) flare_->visible = false;
    flare_ = ref_ptr<flare_instance>();
    near_light = back_light = nullptr;
    near_hold_ = ref_ptr<ref_counted>();
    back_hold_ = ref_ptr<ref_counted>();
    locator_model_ = nullptr;
    locator_id_ = 0xFFFF;
    length = -1.0f;
}

// The near light is a spot along the beam and the back light an omni for the beam's end. No
// measuring task may be running, since the old lights are let go here; update_third and
// load_config call finish_ray_task first.
void third_person_laser::create(const third_person_laser_desc* d) {
    release();
    desc = d;
    if (!d) return;
    near_light = make_light(near_hold_);
    back_light = make_light(back_hold_);
    if (!made()) {
        release();
        return;
    }
    const auto shape_light = [](render_light& l, uint32_t type, float range, float nearp, float angle,
                                const vec4f& colour, float brightness) {
        light_params& p = l.params;
        p.flags = (p.flags & ~(light_flag_type_mask | light_flag_mul_by_ao)) | type;
        p.near_size = nearp;
        l.set_range(range);
        p.cone_angle = angle;
        l.set_color(colour * brightness);
        l.set_enabled(false);
    };
    shape_light(*near_light, light_spot_shadowed, d->range, d->range_nearp, d->angle, d->color,
                d->brightness);
    shape_light(*back_light, light_omni_shadowed, d->back_range, d->back_range_nearp, d->back_angle,
                d->back_color, d->back_brightness);
    if (!d->flares_name.empty() && g_render) flare_ = g_render->flare_instance(d->flares_name);
    if (flare_) {
        // The glint takes the near light's scaled colour but a fixed alpha of 1, so brightness
        // does not change its opacity.
        const vec4f c = d->color * d->brightness;
        flare_->color = {c.x, c.y, c.z, 1.0f};
        flare_->visible = false;
    }
}

bool third_person_laser::glint_shown() const {
    return flare_ && flare_->visible;
}

// The glint copies its place from the near light, so place and set_enabled both end with this
// call. While the light is dark the flare is hidden and keeps its last position.
void third_person_laser::show_glint() {
    if (!flare_) return;
    const bool on = made() && near_light->params.enabled();
    if (on) {
        const light_params& n = near_light->params;
        flare_->position = {n.position.x, n.position.y, n.position.z, 1.0f};
        flare_->direction = {n.direction.x, n.direction.y, n.direction.z, 0.0f};
    }
    flare_->visible = on;
}

bool third_person_laser::is_lit() const {
    return made() && near_light->params.enabled();
}

// Each light is switched only when its state differs, so this can be called every frame. The near
// light follows the request at once.
void third_person_laser::set_enabled(bool on) {
    if (!made()) return;
    if (near_light->params.enabled() != on) near_light->set_enabled(on);
    // The back light waits for the first measured beam: until then it stands where it was made.
    const bool back = on && length >= 0.0f;
    if (back_light->params.enabled() != back) back_light->set_enabled(back);
    show_glint();
}

// Uses the locator's own rows for position, direction and up; this pair has no offsets or angles
// of its own. The caller passes the transform of the model that is actually shown.
void third_person_laser::place(const skeleton_instance* model, const matrix& model_world) {
    if (!made()) return;
    if (model != locator_model_) {
        static const str_shared locator_name("loc_laser");
        locator_model_ = model;
        locator_id_ = model ? model->find_bone_id(locator_name) : uint16_t(0xFFFF);
        if (model && locator_id_ == 0xFFFF) locator_id_ = model->root_bone();
    }
    matrix local = matrix::identity();
    if (!model || !attach_point_xform(model, locator_id_, local)) local = matrix::identity();
    const matrix at = matrix_mul(local, model_world);
    const vec3f position = row3(at, 3);
    const vec3f direction = row3(at, 2);
    const vec3f up = unit_or_zero(row3(at, 1));
    if (moves(*near_light, position, direction, up)) {
        near_light->begin_edit();
        near_light->params.position = position;
        near_light->set_direction(direction, up);
    }
    show_glint();
}

// The cut shortens a hit, never a miss, and the result does not go below zero. Without a model the
// length is smoothed: previous 5, a hit at 10, cut 0.5 and inertia 0.8 give 0.2 * 9.5 + 0.8 * 5 =
// 5.9. With a model, or with a negative previous, it is 9.5 at once.
float third_person_laser::next_length(float previous, bool hit, float hit_distance, float longest, float cut,
                                      float inertia, bool has_model) {
    float d = hit ? hit_distance - cut : longest;
    if (d < 0.0f) d = 0.0f;
    if (!has_model && previous >= 0.0f) d = (1.0f - inertia) * d + inertia * previous;
    return d;
}

// Fades linearly with the beam's length: length 2 of a range of 8 gives 0.75, and 8 or more gives
// 0. A length of -1 would give 1.125 and is held to 1. The negated test also turns a NaN range
// into 0.
float third_person_laser::back_factor(float length, float near_range) {
    if (!(near_range > 0.0f)) return 0.0f;
    const float k = 1.0f - length / near_range;
    return k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
}

// Measures and moves the back light in one call. update_third keeps the two apart instead, with
// measure in a task and place_back on a later frame.
void third_person_laser::update(const weak_ref& holder, bool wanted) {
    measure(holder, wanted);
    if (wanted || !desc || desc->ray_model.empty()) place_back();
}

// Runs on a worker through ray_task. It reads the near light and the description and writes
// nothing but length, so those must stay unchanged until the task has finished.
void third_person_laser::measure(const weak_ref& holder, bool wanted) {
    if (!made() || !desc) return;
    const bool has_model = !desc->ray_model.empty();
    // No level ray list draws a beam model yet: letting it go is all there is to do.
    if (!wanted && has_model) return;
    length = light_ray::measured(near_light->params, has_model, holder, desc->dispersion, desc->dist_max,
                                 desc->range_cut, desc->inertion, length);
}

// ---- a light's beam ---------------------------------------------------------------------------

float light_ray::measured(const light_params& n, bool has_model, const weak_ref& holder, float dispersion,
                          float dist_max, float range_cut, float inertion, float previous) {
    // The direction is normalised because the hit distance is compared with lengths along it.
    vec3f dir = unit_or_zero(n.direction);
    if (!has_model && dispersion > 0.0f) {
        // Without a model of its own the beam wanders within its cone, which the inertia smooths.
        const float a = dispersion * (float(engine_random_step()) / 32767.0f);
        // a tilts the beam away from its axis and turn picks the way it tilts around that axis.
        // With a at zero the formula below returns dir unchanged.
        const float turn = 6.2831853f * (float(engine_random_step()) / 32767.0f);
        // The helper axis must not be parallel to dir, or the cross product would vanish: Y serves
        // unless the beam is nearly vertical, then X. dir and side are perpendicular unit vectors,
        // so other needs no normalising.
        vec3f side = unit_or_zero(
            cross(dir, std::fabs(dir.y) < 0.9f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{1.0f, 0.0f, 0.0f}));
        const vec3f other = cross(dir, side);
        dir =
            unit_or_zero(dir * std::cos(a) + (side * std::cos(turn) + other * std::sin(turn)) * std::sin(a));
    }
    float longest = dist_max;
    // Without a model the beam ends where its light does: a dist_max of 30 with a light range of 8
    // gives 8. A beam with a model may run the full 30.
    if (!has_model && longest > n.range) longest = n.range;
    collision_ray r;
    r.origin = n.position;
    r.dir = dir;
    r.range = longest;
    r.mask = ray_mask_proxy_forms | ray_mask_static_forms;
    r.mode = ray_world_normals | ray_single_sided;
    ray_hit h;
    // The cheap tests come first, so no query is made without a usable direction and length; such
    // a case counts as a miss and gives the longest length. A hit exactly at the limit is a miss
    // too, and so is not cut. The global length is spelled out because the member of that name
    // hides it.
    const bool hit = std::isfinite(r.origin.x) && ::length(dir) > 0.0f && longest > 0.0f &&
                     ray_query_nearest_except(r, nullptr, h, holder) && h.distance < longest;
    // On a miss the distance passed here is ignored, since next_length looks at hit first.
    return third_person_laser::next_length(previous, hit, h.distance, longest, range_cut, inertion,
                                           has_model);
}

// The beam's own length goes in as the previous value and comes back as the new one. Call this
// before place and submit, which both use it.
void light_ray::measure(const weak_ref& holder, const light_params& light, float dispersion, float dist_max,
                        float range_cut, float inertion) {
    length = measured(light, !model.empty(), holder, dispersion, dist_max, range_cut, inertion, length);
}

// Builds the frame at the beam's end, with Z along the beam. Direction (0,0,1), up (0,1,0),
// position (1,2,3) and length 4 give X (1,0,0), Y (0,1,0) and an end at (1,2,7). An unmeasured,
// negative length puts the frame at the light itself.
matrix light_ray::end_frame(const vec3f& position, const vec3f& direction, const vec3f& up, float length) {
    const vec3f z = unit_or_zero(direction);
    vec3f x = unit_or_zero(cross(up, z));
    // An up that is zero or parallel to the beam leaves no X axis, so one is taken from a world
    // axis that is not parallel to it.
    if (::length(x) == 0.0f)
        x = unit_or_zero(cross(std::fabs(z.y) < 0.9f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{1.0f, 0.0f, 0.0f}, z));
    const vec3f y = cross(z, x);
    const vec3f end = position + z * (length > 0.0f ? length : 0.0f);
    matrix m = matrix::identity();
    const vec3f rows[4] = {x, y, z, end};
    for (int i = 0; i < 4; ++i) {
        m.m[i][0] = rows[i].x;
        m.m[i][1] = rows[i].y;
        m.m[i][2] = rows[i].z;
    }
    return m;
}

void light_ray::place(const light_params& light, const matrix& parent) {
    world = end_frame(light.position, light.direction, light.second_axis, length);
    // Relative to the parent: the parent's rigid inverse (its rotation transposed) after the world.
    matrix inv = matrix::identity();
    // The transpose is the inverse only for a pure rotation, so the parent must carry no scale.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv.m[i][j] = parent.m[j][i];
    // The inverse translation is the parent's position turned by the inverse rotation and negated.
    // A parent unrotated at (5,0,0) gives (-5,0,0), so an end at (5,0,3) in the world becomes
    // (0,0,3) in the frame.
    for (int j = 0; j < 3; ++j)
        inv.m[3][j] =
            -(parent.m[3][0] * inv.m[0][j] + parent.m[3][1] * inv.m[1][j] + parent.m[3][2] * inv.m[2][j]);
    frame = matrix_mul(world, inv);
}

void light_ray::submit(igame_level& level, const weak_ref& owner, int32_t id, uint32_t now_ms) const {
    // A negative length means nothing has been measured yet, so there is no beam to hand over.
    if (length < 0.0f) return;
    // Owner and id together name the ray; the take-back functions remove it with the same pair.
    level.light_rays.submit(owner, id, world, length, model, now_ms, lifetime_ms);
}

// Stands the back light at the beam's end, facing back along it, with its colour faded by
// back_factor. It works from the near light's current place and the last measured length, so it
// belongs after place.
void third_person_laser::place_back() {
    if (!made() || !desc) return;
    const light_params& n = near_light->params;
    const vec3f dir = unit_or_zero(n.direction);
    const vec3f end = n.position + dir * (length > 0.0f ? length : 0.0f);
    const float k = back_factor(length, n.range);
    vec4f c = desc->back_color * desc->back_brightness;
    // Kept from before the fade: under the specular flag, alpha is not to dim with the beam's
    // length.
    const float alpha = c.w;
    c = c * k;
    if (back_light->params.flags & light_flag_specular_alpha) c.w = alpha;
    const vec4f& was = back_light->params.colour;
    // Compared first, so that a beam of steady length does not edit the light again each frame.
    const bool recolour = was.x != c.x || was.y != c.y || was.z != c.z || was.w != c.w;
    const vec3f back = dir * -1.0f;
    if (recolour) back_light->set_color(c);
    if (moves(*back_light, end, back, n.second_axis)) {
        back_light->begin_edit();
        back_light->params.position = end;
        back_light->set_direction(back, n.second_axis);
    }
}

// ---- the attachment -------------------------------------------------------------------------

const laser_desc* weapon_item_laser::laser() const {
    uobject_params* p = const_cast<uobject_params*>(params);
    // The class id is checked before the record is read as laser parameters; another class's
    // record has no such part.
    if (!p || p->class_id != class_id::weapon_item_laser) return nullptr;
    const laser_desc& d = laser_params::from_entity(p)->own.laser;
    // Points into the parameters rather than to a copy. Its address also serves as identity:
    // update_view makes the lights again when it changes.
    return d.present ? &d : nullptr;
}

// Null while the sight is attached to nothing, or to something that is not a weapon.
weapon* weapon_item_laser::host() const {
    return uobject_cast<weapon>(attached_to.get<uobject>());
}

uobject* weapon_item_laser::holder() const {
    weapon* w = host();
    return w ? w->parent.get<uobject>() : nullptr;
}

// Besides deciding, this vouches for what update_view then uses unchecked: the description, the
// host weapon and its visual.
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
        // Lights are made on first need, and made again when they were released or the description
        // has changed.
        if (!view_lights.made() || view_lights.desc != d) view_lights.create(d);
        const int32_t key = int32_t(w->preset_key());
        chud_item* v = w->get_visual();
        const bool aiming = w->is_aiming();
        // Worked out before light_key and the aim state are overwritten below. It decides on the
        // log line alone; the placing happens every frame.
        const bool moved = key != view_lights.light_key || aiming != view_lights.aiming || !view_lit;
        view_lights.light_key = key;
        view_lights.place(v->instance, v->world_transform, aiming);
        update_view_beam(*d);
        if (moved && hud_anim_debug.get() && view_lights.is_lit()) {
            const vec3f o = d->offset_of(key, aiming);
            const vec3f& at = view_lights.near_light->params.position;
            const vec3f& dir = view_lights.near_light->params.direction;
            const texture* map = view_lights.projection.projected.get();
            log_printf("* [laser] %s: lit on %s%s, key 0x%08x, offset %.3f %.3f %.3f, at %.2f %.2f %.2f, "
                       "towards %.2f %.2f %.2f, projecting %s (%d holders)",
                       name.c_str() ? name.c_str() : "?", w->name.c_str() ? w->name.c_str() : "?",
                       aiming ? " aiming" : "", uint32_t(key), double(o.x), double(o.y), double(o.z),
                       double(at.x), double(at.y), double(at.z), double(dir.x), double(dir.y), double(dir.z),
                       map && map->metadata_name() ? map->metadata_name() : "nothing",
                       map ? int(map->ref_count()) : 0);
        }
    } else if (view_lights.is_lit()) {
        // Switched off but not released, so showing the weapon again costs no new lights.
        view_lights.put_out();
    }
    if (!want) take_view_beam_back();
    // With want false, the first test means the laser was lit last frame, so the message appears
    // once.
    if (want != view_lit && !want && hud_anim_debug.get())
        log_printf("* [laser] %s: dark", name.c_str() ? name.c_str() : "?");
    view_lit = want && view_lights.is_lit();
}

void weapon_item_laser::update_view_beam(const laser_desc& d) {
    if (!view_lights.is_lit() || !g_level) return;
    // The player's own objects never stop the beam; it starts at the near light, the far one
    // shows where it ends.
    const weak_ref& player = g_level->player;
    light_ray& beam = view_lights.beam;
    // Measure, place, submit: place needs the new length for the beam's end, and submit sends the
    // world frame that place builds.
    beam.measure(player, view_lights.near_light->params, d.dispersion, d.dist_max, d.range_cut, d.inertion);
    beam.place(view_lights.near_light->params, view_lights.locator_world());
    beam.submit(*g_level, player, -1, g_engine.timer.game_ms);
    view_beam_shown = true;
    if (!view_beam_told && beam.length >= 0.0f) {
        view_beam_told = true;
        if (hud_anim_debug.get()) {
            const light_params& n = view_lights.near_light->params;
            const vec3f end = row3(beam.world, 3);
            log_printf("* [laser] %s: beam %.2f m from %.2f %.2f %.2f to %.2f %.2f %.2f, %u level rays",
                       name.c_str() ? name.c_str() : "?", double(beam.length), double(n.position.x),
                       double(n.position.y), double(n.position.z), double(end.x), double(end.y),
                       double(end.z), g_level->light_rays.count());
        }
    }
}

void weapon_item_laser::take_view_beam_back() {
    // The flag keeps a laser that has shown no beam from removing rays under the player's name on
    // every dark frame.
    if (!view_beam_shown) return;
    view_beam_shown = view_beam_told = false;
    // Forgets the length, so the next beam starts at its measured value instead of easing in from
    // an old one.
    view_lights.beam.length = -1.0f;
    if (!g_level) return;
    const uint32_t gone = g_level->light_rays.remove(g_level->player, -1);
    if (hud_anim_debug.get())
        log_printf("* [laser] %s: beam taken back, %u of the player's rays gone, %u level rays",
                   name.c_str() ? name.c_str() : "?", gone, g_level->light_rays.count());
}

const third_person_laser_desc* weapon_item_laser::third_desc() const {
    uobject_params* p = const_cast<uobject_params*>(params);
    if (!p || p->class_id != class_id::weapon_item_laser) return nullptr;
    const third_person_laser_desc& d = laser_params::from_entity(p)->own.third;
    return d.present ? &d : nullptr;
}

// An override, when set, decides alone. Otherwise a visible beam needs a holder other than the
// player, an NPC with a brain and a nonzero animation state, and the weapon showing as described
// below.
bool weapon_item_laser::ray_wanted() {
    if (ray_override) return ray_override_value;
    weapon* w = host();
    if (!w) return false;
    // In first person the view's own lights draw it.
    if (anim.get_visual() || w->anim.holder_hud_mode()) return false;
    uobject* h = holder();
    if (!h || !g_level || h == g_level->player.get<uobject>()) return false;
    const base_npc* npc = uobject_cast<base_npc>(h);
    // The sight shows as its weapon does: on a character, while that weapon is the one in its
    // hands (a character's weapons run no draw of their own); elsewhere while drawn.
    const human* carrier = uobject_cast<human>(h);
    if (carrier ? carrier->active_weapon() != w : w->is_hidden()) return false;
    return npc && npc->brain && npc->brain->anim_state != 0;
}

void weapon_item_laser::ray_task(void* self) {
    weapon_item_laser* l = static_cast<weapon_item_laser*>(self);
    // Only the length: the lights are edited on the game thread, where the light server expects
    // its edits.
    l->third.measure(l->ray_holder, l->ray_task_wanted);
    // Must stay the last use of the object: once the count reaches zero, a waiting destroy may go
    // on and release the lights. The release order also makes the new length visible to the thread
    // that waits.
    l->ray_tasks.fetch_sub(1, std::memory_order_acq_rel);
}

// On return no measuring is queued or running for this sight, so its lights and length belong to
// the caller. The count is lowered by the tasks actually cancelled, because those will never lower
// it themselves.
void weapon_item_laser::finish_ray_task() {
    if (ray_tasks.load(std::memory_order_acquire) == 0) return;
    if (const uint32_t dropped = g_engine.tasks.cancel_task(this, &weapon_item_laser::ray_task))
        ray_tasks.fetch_sub(dropped, std::memory_order_acq_rel);
    // One a worker already took still runs: help until it has.
    while (ray_tasks.load(std::memory_order_acquire) != 0)
        if (!g_engine.tasks.run_one()) plat::cpu_relax();
}

// One frame of the third-person laser: collect the last measurement, place and switch the lights,
// use the measured length, then queue the next measurement. A freshly made pair therefore gets its
// back light and beam on its second frame at the earliest.
void weapon_item_laser::update_third() {
    // Last frame's measuring ends before this frame touches the lights again.
    finish_ray_task();
    const bool wanted = ray_wanted();
    const third_person_laser_desc* d = third_desc();
    if (wanted && d && (!third.made() || third.desc != d)) third.create(d);
    // The sight's own model when it has one, else its weapon's: the light point is "loc_laser" on
    // whichever shows. Placed before it lights: a light switched on where it was made would shine
    // for a frame from the level's origin with no direction.
    const uobject* shown = get_kinematics() ? static_cast<const uobject*>(this) : host();
    if (!shown) shown = this;
    matrix at;
    shown->get_xform(at);
    // Runs before set_enabled, and with the transform of the same object whose model is searched
    // for the locator.
    if (wanted) third.place(shown->get_kinematics(), at);
    const bool was_lit = third.is_lit();
    third.set_enabled(wanted);
    const char* me = name.c_str() ? name.c_str() : "?";
    if (wanted && !was_lit && third.is_lit()) {
        beam_told = false;
        if (hud_anim_debug.get()) {
            const weapon* w = host();
            const uobject* h = holder();
            log_printf("* [laser] %s: third-person lit on %s held by %s", me,
                       w && w->name.c_str() ? w->name.c_str() : "?",
                       h && h->name.c_str() ? h->name.c_str() : "?");
        }
    } else if (!wanted && was_lit && hud_anim_debug.get()) {
        log_printf("* [laser] %s: third-person dark", me);
    }
    // A sight that goes dark passes here once more, since ray_wanted_last still holds true, and so
    // takes its beam back; from the next dark frame on it stops here.
    if (!wanted && !ray_wanted_last) return;
    ray_wanted_last = wanted;
    if (!third.made()) return;
    // Last frame's beam puts the back light at its end, and goes to the level; a dark sight takes
    // its beam back.
    if (wanted && third.length >= 0.0f) {
        third.place_back();
        submit_third_beam(at);
    } else if (!wanted) {
        take_third_beam_back();
    }
    if (wanted && !beam_told && third.length >= 0.0f) {
        beam_told = true;
        if (hud_anim_debug.get()) {
            const light_params& n = third.near_light->params;
            const vec3f& b = third.back_light->params.position;
            log_printf(
                "* [laser] %s: third-person beam %.2f m from %.2f %.2f %.2f towards %.2f %.2f %.2f, back "
                "light at %.2f %.2f %.2f",
                me, double(third.length), double(n.position.x), double(n.position.y), double(n.position.z),
                double(n.direction.x), double(n.direction.y), double(n.direction.z), double(b.x), double(b.y),
                double(b.z));
            if (g_level)
                log_printf("* [laser] %s: third-person beam handed to the level, %u level rays", me,
                           g_level->light_rays.count());
            if (const flare_instance* g = third.glint(); g && third.glint_shown())
                log_printf("* [laser] %s: third-person glint \"%s\" at %.2f %.2f %.2f facing %.2f %.2f %.2f",
                           me, g->desc && !g->desc->name.empty() ? g->desc->name.c_str() : "?",
                           double(g->position.x), double(g->position.y), double(g->position.z),
                           double(g->direction.x), double(g->direction.y), double(g->direction.z));
        }
    }
    if (!wanted) third.place(shown->get_kinematics(), at);
    // The task reads these two from another thread, so they are written before it is queued.
    ray_holder.set_object(holder());
    ray_task_wanted = wanted;
    // Counted before the push; otherwise finish_ray_task could read zero while the task already
    // waits in the queue.
    ray_tasks.fetch_add(1, std::memory_order_acq_rel);
    g_engine.tasks.push(task{&weapon_item_laser::ray_task, this});
}

// The beam is filed under the sight's own reference, where the view beam uses the player's, so
// each can be removed without touching the other.
void weapon_item_laser::submit_third_beam(const matrix& parent) {
    if (!g_level || !third.made() || !third.desc) return;
    third_beam.model = third.desc->ray_model;
    third_beam.length = third.length;
    third_beam.place(third.near_light->params, parent);
    third_beam.submit(*g_level, get_self_ref(), -1, g_engine.timer.game_ms);
    third_beam_shown = true;
}

void weapon_item_laser::take_third_beam_back() {
    if (!third_beam_shown) return;
    third_beam_shown = false;
    // Clears just the drawn beam's copy; third.length stays and remains the starting point for
    // smoothing.
    third_beam.length = -1.0f;
    if (!g_level) return;
    const uint32_t gone = g_level->light_rays.remove(get_self_ref(), -1);
    if (hud_anim_debug.get())
        log_printf("* [laser] %s: third-person beam taken back, %u of its rays gone, %u level rays",
                   name.c_str() ? name.c_str() : "?", gone, g_level->light_rays.count());
}

uint32_t weapon_item_laser::update_mask(uint32_t time) {
    const uint32_t mask = weapon_item::update_mask(time);
    if (!third_desc()) return mask;
    const uobject* h = holder();
    const bool npc = h && (!g_level || h != g_level->player.get<uobject>()) && uobject_is<base_npc>(h);
    // The bit is also kept while the pair is still lit, so it outlasts the moment when an NPC
    // stops being the holder.
    return npc || third.is_lit() ? mask | 0x40u : mask;
}

// The base class goes first, so the lasers are placed after its own update for the frame.
void weapon_item_laser::update_post(uint32_t time) {
    weapon_item::update_post(time);
    update_view();
    update_third();
}

// The beams are taken back first, while the object can still name itself as their owner. The
// third-person lights go last, after the wait, because a running measurement reads the near light.
void weapon_item_laser::destroy() {
    take_view_beam_back();
    take_third_beam_back();
    view_lights.release();
    view_lit = false;
    weapon_item::destroy();
    // A queued measuring would run on a freed sight.
    finish_ray_task();
    third.release();
    ray_wanted_last = false;
}

// If the base load fails, the lasers are left as they were. Otherwise both pairs are dropped,
// since their descriptions point into the parameters. The view lights come back when update_view
// next wants them, while the third-person pair is made here, after the wait for any measurement
// still using the old one.
bool weapon_item_laser::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_item::load_config(ar, version)) return false;
    view_lights.release();
    view_lit = false;
    finish_ray_task();
    third.create(third_desc());
    ray_wanted_last = ray_override = ray_override_value = false;
    return true;
}
