/*
 * Turns a named model point into a world matrix, and moves the class parameter block of physical
 * entities in and out of archives through one field list shared by loader and saver.
 */
#include "game/entity/entity_classes.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "game/object/param_reader.h"
#include "game/entity/placement/attach_point.h"

bool uobject_effect::get_locator_xform(const char* name, matrix& out) {
    const skeleton_instance* k = get_kinematics();
    if (!k || !name || !*name) return false;
    matrix local;
    // Every failure returns before out is written, so the caller's matrix keeps its old value.
    if (!attach_point_xform(k, attach_point_id(k, str_shared(name)), local)) return false;
    owner_lock_scope hold(owner_thread);
    out = matrix_mul(local, world);
    return true;
}

namespace {

// A field added here is both read and saved; the base fields go first.
template <class Ar> void io_entity_params(Ar& ar, centity_params& b) {
    b.io_fields(ar);
    io(ar, "collision_sound", b.collision_sound);
    io(ar, "collision_track", io_tagged(archive_string_kind::camera_track, b.collision_track));
    io(ar, "collision_interval", b.collision_interval);
    io(ar, "collision_move", b.collision_move);
    io(ar, "attach_threshold", b.attach_threshold);
    io(ar, "attach_armor", b.attach_armor);
}

} // namespace

void centity_params::load_block(centity_params& b, param_reader& r, uint16_t) {
    io_entity_params(r, b);
}

void centity_params::save(archive_stream& w) const {
    // The shared list takes a mutable block, so this const method hands it a copy.
    centity_params out = *this;
    io_entity_params(w, out);
}

void canimated_entity_params::load_block(canimated_entity_params& b, param_reader& r, uint16_t version) {
    // The derived block adds no fields, so the base loader fills it whole; that loader ignores the
    // version.
    centity_params::load_block(b, r, version);
}
