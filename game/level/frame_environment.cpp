#include "game/level/frame_environment.h"

#include "game/entity/uobject.h"
#include "game/level/environment_records.h"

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
    sun = {st.sun_dir[0], st.sun_dir[1], st.sun_dir[2]};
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
