#include "game/level/environment/frame_environment.h"

#include "game/entity/uobject/uobject.h"
#include "game/level/environment/environment_records.h"
#include "game/level/igame_level.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "urender/front/view_state.h"

#include <cstring>

bool game_frame_environment::frame_environment(frame_environment_values& out, vec3f& sun) {
    const environment_manager* m = slot_ ? *slot_ : nullptr;
    if (!m) return true;
    // The renderer's snapshot, not the live state the game thread blends.
    const environment_state& st = m->states[1];
    const environment_values& v = st.current;
    out.fog_color = xyz(v.fog_color);
    out.fog_height = {v.fog_height, v.fog_baseheight, v.fog_density};
    out.sky_color = xyz(v.sky_color);
    out.sky_value = v.sky_color.w;
    out.clouds_dir = xyz(v.clouds_color);
    out.clouds_value = v.clouds_color.w;
    out.fade_start = st.fog_start;
    out.fade_end = st.fog_end > st.fog_start ? st.fog_end : st.fog_start + 1.0f;
    // The ambient colour's intensity.
    out.ambient_factor = v.ambient.w;
    // The sky the blend shows now.
    out.sky_texture = st.current.sky_texture;
    if (st.target.sky_texture != st.current.sky_texture) out.second_sky_texture = st.target.sky_texture;
    out.sky_rotation = v.sky_rotation;
    out.clouds_texture = st.current.clouds_texture;
    out.clouds_color = v.clouds_color;
    sun = {st.sun_dir[0], st.sun_dir[1], st.sun_dir[2]};
    out.sun_color = xyz(v.sun_color);
    out.lshafts_color = v.lshafts_color;
    out.lshafts_intensity = v.lshafts_intensity;
    // The clouds' shadow falls along the sun while it stands high enough; a low sun would stretch
    // the texture over the horizon, so it falls straight down then.
    out.cloud_extent = v.clouds_scale;
    out.cloud_period = v.clouds_speed;
    out.cloud_angle = v.wind_direction;
    out.cloud_directions[0] = {sun.x, sun.y, sun.z, 0.0f};
    out.cloud_directions[1] = {0.0f, -1.0f, 0.0f, 0.0f};
    out.cloud_second_direction = !(sun.y < -cloud_sun_min_height);
    return true;
}

vec3f game_combine_inputs::ambient_colour() {
    const environment_manager* m = slot_ ? *slot_ : nullptr;
    return m ? xyz(m->states[1].current.ambient) : vec3f{0.0f, 0.0f, 0.0f};
}

bool game_combine_inputs::camera_values(spatial_proxy& camera, combine_camera_entity& out) {
    // Only entities answer a ray target, and the target is the entity itself.
    ray_entity* target = camera.ray_target();
    if (!target) return false;
    const uobject* o = static_cast<const uobject*>(target);
    out.pulse_rate = o->pulse_rate;
    out.colour = o->pulse_colour();
    return true;
}

namespace {

// Field by field: the record has padding after its flag.
bool same_values(const texture_environment_values& a, const texture_environment_values& b) {
    if (a.sky_rotation != b.sky_rotation || a.sky_blend != b.sky_blend || a.ambient != b.ambient ||
        a.use_ambient_a != b.use_ambient_a || a.grade_blend != b.grade_blend)
        return false;
    for (uint32_t k = 0; k < 3; ++k)
        if (a.ambient_a[k] != b.ambient_a[k] || a.ambient_b[k] != b.ambient_b[k]) return false;
    return std::memcmp(a.view, b.view, sizeof a.view) == 0;
}

} // namespace

game_texture_environment::game_texture_environment(environment_manager* const* slot, const view_state* view,
                                                   igame_level* const* level)
    : slot_(slot), view_(view ? view : &g_engine.view), level_(level ? level : &g_level) {}

bool game_texture_environment::environment_values(texture_environment_values* out) {
    const environment_manager* m = slot_ ? *slot_ : nullptr;
    if (!out || !m || !level_ || !*level_) return false;
    const environment_state& st = m->states[1];
    texture_environment_values v;
    v.sky_rotation = st.current.sky_rotation;
    // The sky cube switches half-way through a blend: until then the sky shown is wholly the
    // current one; after it, its light blends in from the sky that was shown.
    v.sky_blend = st.weight < 0.5f ? 1.0f : (st.weight - 0.5f) * 2.0f;
    v.sky_blend = v.sky_blend > 1.0f ? 1.0f : v.sky_blend;
    // No override colour exists: the environment's own ambient is the colour used.
    v.use_ambient_a = false;
    v.ambient_b[0] = st.current.ambient.x;
    v.ambient_b[1] = st.current.ambient.y;
    v.ambient_b[2] = st.current.ambient.z;
    v.ambient = st.current.ambient.w;
    v.grade_blend = m->cube_factor;
    if (view_)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                v.view[r][c] = view_->view_matrix.m[r][c];
    v.change_counter = last_.change_counter;
    if (!answered_ || !same_values(v, last_)) {
        answered_ = true;
        ++v.change_counter;
        last_ = v;
    }
    *out = last_;
    return true;
}

bool game_texture_environment::sky_stream_skipped() {
    const igame_level* l = level_ ? *level_ : nullptr;
    return l && is_menu_level(l->level_name());
}
