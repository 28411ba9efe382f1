/*
 * Moves a character's physics parameters through an archive in either direction, derives capsule
 * measures from a box, and turns the stored force-field entries into made fields. One routine
 * serves reading and writing, so each key is stated once. The entries it fills are the ones
 * make_character_force_fields walks, resolving each name to an index through the maker before the
 * field is made.
 */
#include "physics/u_character/character_params.h"

#include <algorithm>

#include "core/archive/archive_io.h"
#include "core/log/log.h"

bool character_physics_params::io(archive_stream& ar) {
    static const char* const centre_keys[3] = {"ph_box0_center", "ph_box1_center", "ph_box2_center"};
    static const char* const size_keys[3] = {"ph_box0_size", "ph_box1_size", "ph_box2_size"};
    for (int i = 0; i < 3; ++i) {
        ::io(ar, centre_keys[i], box_center[i]);
        ::io(ar, size_keys[i], box_size[i]);
    }
    ::io(ar, "ph_crash_vel_min", crash_vel_min);
    ::io(ar, "ph_crash_vel_max", crash_vel_max);
    ::io(ar, "ph_mass", mass);
    ::io(ar, "air_control_param", air_control);
    uint32_t count = force_fields.size();
    // A reader starts from an empty list, so entries of an earlier load cannot mix with the new
    // ones.
    if (!ar.is_writer()) force_fields.clear();
    const bool ok =
        io_array(ar, 0, "ph_force_fields", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            // The count comes from outside: storage grows one record at a time, as records arrive.
            if (!ar.is_writer() && !force_fields.resize(i + 1)) return false;
            ph_force_field& f = force_fields[i];
            bool is_bone = (f.flags & force_field_is_bone) != 0;
            bool use_mc_vel = (f.flags & force_field_use_mc_vel) != 0;
            ::io(rec, "bone_name", f.bone_name);
            ::io(rec, "is_bone", is_bone);
            ::io(rec, "radius", f.radius);
            ::io(rec, "offset", f.offset);
            ::io(rec, "power", f.power);
            ::io(rec, "vel_coef", f.vel_coef);
            ::io(rec, "use_mc_vel", use_mc_vel);
            // Rebuilt in both directions from the two bools: both set give 3, and other bits do
            // not survive even a write.
            f.flags = (is_bone ? force_field_is_bone : 0u) | (use_mc_vel ? force_field_use_mc_vel : 0u);
            return true;
        });
    return ok && !ar.failed();
}

float capsule_radius_for_box(const vec3f& size) {
    return std::max(size.x, size.z);
}

float capsule_height_for_box(const vec3f& size) {
    // Size (0.35, 0.9, 0.3) gives radius 0.35 and height 1.8 - 0.7 = 1.1; a flat box with y 0.2
    // would give -0.3 and gets 0.01.
    return std::max(2.0f * size.y - 2.0f * capsule_radius_for_box(size), 0.01f);
}

uint32_t make_character_force_fields(const character_physics_params& params,
                                     character_force_field_maker& maker) {
    uint32_t made = 0;
    for (const ph_force_field& f : params.force_fields) {
        const char* name = f.bone_name.c_str() ? f.bone_name.c_str() : "";
        const int32_t index = maker.find(name, (f.flags & force_field_is_bone) != 0);
        // A missing name costs only its own field; the loop goes on with the next entry.
        if (index < 0) {
            log_printf("!G cannot find bone/locator [%s] for mc [%s] forcefield!", name, maker.model_name());
            continue;
        }
        maker.make(f, index);
        ++made;
    }
    return made;
}
