#include "game/entity/entity_classes.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "game/entity/attach_point.h"

bool uobject_effect::get_locator_xform(const char* name, matrix& out) {
    const skeleton_instance* k = get_kinematics();
    if (!k || !name || !*name) return false;
    matrix local;
    if (!attach_point_xform(k, attach_point_id(k, str_shared(name)), local)) return false;
    owner_lock_scope hold(owner_thread);
    out = matrix_mul(local, world);
    return true;
}

void centity_params::load_block(centity_params& b, param_reader& r, uint16_t) {
    b.load(r);
    r.read_stringz("collision_sound", b.collision_sound);
    r.read_tagged_string("collision_track", archive_string_kind::camera_track, b.collision_track);
    r.read_u32("collision_interval", b.collision_interval);
    r.read_fp32("collision_move", b.collision_move);
    r.read_fp32("attach_threshold", b.attach_threshold);
    r.read_fp32("attach_armor", b.attach_armor);
}

void centity_params::save(archive_stream& w) const {
    uobject_params::save(w);
    w.write_stringz(0, "collision_sound", collision_sound);
    w.write_tagged_string(0, "collision_track", archive_string_kind::camera_track, collision_track);
    w.write_u32(0, "collision_interval", collision_interval);
    w.write_fp32(0, "collision_move", collision_move);
    w.write_fp32(0, "attach_threshold", attach_threshold);
    w.write_fp32(0, "attach_armor", attach_armor);
}

void canimated_entity_params::load_block(canimated_entity_params& b, param_reader& r, uint16_t version) {
    centity_params::load_block(b, r, version);
}
