/*
 * Turns the position of a wick, given anew at each update, into two transforms, one for the flame
 * and one for the smoke, and moves a light along with it. The record that load fills goes to
 * create, which builds the light switched off; light_up switches it on, and update does nothing
 * while it is off. Between updates the class carries the eased lean and the last position, whose
 * change gives the speed that tilts the flame. Putting the light out keeps it for the next
 * light_up.
 */
#include "game/devices/hud_wick.h"

#include "game/object/param_reader.h"
#include "game/session/cgame.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"

#include <cmath>

namespace {
constexpr float half_pi = 1.5707964f;

float clamp_offset(float v) {
    // A NaN would fail both comparisons below and come back unchanged.
    if (!std::isfinite(v)) return 0.0f;
    return v < -wick_params::max_offset  ? -wick_params::max_offset
           : v > wick_params::max_offset ? wick_params::max_offset
                                         : v;
}

vec3f unit_or_zero(const vec3f& v) {
    const float n = length(v);
    return n > 0.0f ? v * (1.0f / n) : vec3f{0.0f, 0.0f, 0.0f};
}

// Yaw about the up axis and pitch (negative is up) of a direction, the upright one by convention.
void angles_of(const vec3f& v, float& yaw, float& pitch, float upright_pitch_down) {
    if (v.x == 0.0f && v.z == 0.0f) {
        yaw = 0.0f;
        pitch = v.y > 0.0f ? -half_pi : upright_pitch_down;
        return;
    }
    yaw = std::atan2(v.x, v.z);
    pitch = std::atan2(-v.y, std::sqrt(v.x * v.x + v.z * v.z));
}

// In the view's axes, kept at least the least elevation above its horizontal plane.
void view_angles(const vec3f& world, const wick_view& v, float& yaw, float& pitch) {
    const vec3f c{dot(world, v.right), dot(world, v.up), dot(world, v.direction)};
    angles_of(c, yaw, pitch, -hud_wick::min_elevation);
    if (pitch >= -hud_wick::min_elevation && !(c.x == 0.0f && c.z == 0.0f)) pitch = -hud_wick::min_elevation;
}

// A direction straight up has pitch -half_pi, so the added half_pi leaves an upright flame
// unrotated.
void framed(matrix& out, float pitch, float yaw, const vec3f& at) {
    matrix::set_euler(out, pitch + half_pi, yaw, 0.0f);
    out[3][0] = at.x;
    out[3][1] = at.y;
    out[3][2] = at.z;
    out[3][3] = 1.0f;
}
} // namespace

void wick_params::load(wick_params& p, param_reader& r) {
    r.read_stringz("wick_bone", p.wick_bone);
    r.read_tagged_or_stringz("wick_particles", archive_string_kind::particles, p.wick_particles);
    r.read_stringz("wick_color_anim", p.wick_color_anim);
    r.read_fp32("wick_light_radius", p.light_radius);
    r.read_u8("wick_light_scurve", p.light_scurve);
    r.read_fp32("wick_near_plane", p.near_plane);
    r.read_fp32("wick_light_brightness", p.light_brightness);
    r.read_color_vec4f("wick_light_color", p.light_color);
    r.read_vec3f("wick_light_offset", p.light_offset);
    r.read_angle("wick_dev_way_angle", p.dev_way_angle);
    r.read_angle("wick_dev_move_angle", p.dev_move_angle);
    r.read_fp32("wick_dev_max_move", p.dev_max_move);
    r.read_tagged_or_stringz("smoke_particles", archive_string_kind::particles, p.smoke_particles);
    r.read_tagged_or_stringz("smoke_modif", archive_string_kind::particles, p.smoke_modif);
    p.light_offset = {clamp_offset(p.light_offset.x), clamp_offset(p.light_offset.y),
                      clamp_offset(p.light_offset.z)};
    // Values that are no amounts: no lean, a small dark light.
    const auto finite_or = [](float& v, float fallback) {
        if (!std::isfinite(v)) v = fallback;
    };
    finite_or(p.dev_way_angle, 0.0f);
    finite_or(p.dev_move_angle, 0.0f);
    // Update divides by this value, so it must be above zero; the negated test also catches NaN.
    if (!(p.dev_max_move > 0.0f) || !std::isfinite(p.dev_max_move)) p.dev_max_move = 1.0f;
    if (!(p.light_brightness >= 0.0f) || !std::isfinite(p.light_brightness)) p.light_brightness = 0.0f;
    // Out of range means 1, not the nearest bound: a radius of 250 becomes 1, not 100.
    if (!(p.light_radius > 0.0f && p.light_radius <= 100.0f)) p.light_radius = 1.0f;
}

hud_wick::~hud_wick() {
    if (light && light->params.enabled()) light->set_enabled(false);
}

// Keeps the pointer to the record, not a copy, so the record must outlive its use here. Null only
// drops the old light.
void hud_wick::create(const wick_params* p) {
    params = p;
    if (light && light->params.enabled()) light->set_enabled(false);
    light = nullptr;
    light_hold = ref_ptr<ref_counted>();
    if (!p) return;
    light = g_render ? g_render->create_light() : render_light::create();
    if (!light) return;
    light_hold = ref_ptr<ref_counted>::adopt(light);
    light->begin_edit();
    light_params& d = light->params;
    d.flags = (d.flags & ~(light_flag_type_mask | light_flag_wide_casters)) | uint32_t(light_omni_normal) |
              light_flag_mul_by_ao;
    d.shadow_clarity = 1.0f;
    d.near_size = p->near_plane;
    light->set_range(p->light_radius);
    // Brightness scales all four components: 0.5 turns a red of 0.8 into 0.4.
    const float b = p->light_brightness;
    d.colour = {p->light_color.x * b, p->light_color.y * b, p->light_color.z * b, p->light_color.w * b};
    light->set_enabled(false);
}

bool hud_wick::is_lit() const {
    return light && light->params.enabled();
}

void hud_wick::light_up(const vec3f& wick, const wick_view& v) {
    if (!light) return;
    light->begin_edit();
    light->set_enabled(true);
    // Makes the update below take this position as the previous one too, so the distance covered
    // while unlit causes no lean.
    placed = false;
    update(0.0f, wick, v);
}

void hud_wick::put_out() {
    if (light && light->params.enabled()) light->set_enabled(false);
}

void hud_wick::update(float dt, const vec3f& t, const wick_view& v) {
    if (!is_lit() || !params) return;
    const wick_params& p = *params;
    if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
    if (!placed) prev_pos = t;
    placed = true;

    // Away from the travel, the more the faster up to the record's speed.
    vec3f m = prev_pos - t;
    // Rising or sinking alone does not tilt the flame.
    m.y = 0.0f;
    const float moved = length(m);
    // The small term keeps the division finite when light_up passes a zero time.
    const float speed = moved / (dt + 0.00001f);
    const float f = (speed < p.dev_max_move ? speed : p.dev_max_move) / p.dev_max_move;
    // With y set to 1, a sideways length of tan(a) tilts by exactly a: half the top speed and an
    // angle of 0.6 give 0.3 radians. At rest the vector is straight up.
    vec3f e = unit_or_zero(m) * std::tan(f * p.dev_move_angle);
    e.y = 1.0f;
    vec3f target = e;
    if (has_way) {
        vec3f w = unit_or_zero(vec3f{way_dir.x, 0.0f, way_dir.z}) * std::tan(p.dev_way_angle);
        w.y = 1.0f;
        target = e + (w - e) * 0.5f;
    }
    target = unit_or_zero(target);

    // A long frame takes the target, never past it.
    float k = (dt + 0.00001f) * 10.0f;
    if (k > 1.0f) k = 1.0f;
    // A frame of 20 ms closes about a fifth of the gap, one of 100 ms all of it.
    lean = lean + (target - lean) * k;

    float yaw = 0.0f, pitch = 0.0f;
    view_angles(lean, v, yaw, pitch);
    elevation = -pitch;
    const float cp = std::cos(pitch);
    // The lean is rebuilt from the limited angles, so the next update eases from a direction that
    // already respects the least elevation.
    lean = v.right * (std::sin(yaw) * cp) + v.up * (-std::sin(pitch)) + v.direction * (std::cos(yaw) * cp);

    float wyaw = 0.0f, wpitch = 0.0f;
    angles_of(lean, wyaw, wpitch, lean.y < 0.0f ? half_pi : 0.0f);
    framed(flame_frame, wpitch, wyaw, t);
    prev_pos = t;

    float syaw = 0.0f, spitch = 0.0f;
    // The smoke follows the target at once, without the flame's easing, and its angles stay
    // relative to the view.
    view_angles(target, v, syaw, spitch);
    framed(smoke_frame, spitch, syaw, t);

    const vec3f& o = p.light_offset;
    light->begin_edit();
    // The offset runs along the view's axes, so the light keeps its side of the wick as the view
    // turns.
    light->params.position = t + v.right * o.x + v.up * o.y + v.direction * o.z;
    light->set_direction(vec3f{0.0f, std::sin(0.5f), std::cos(0.5f)}, vec3f{1.0f, 0.0f, 0.0f});
}
