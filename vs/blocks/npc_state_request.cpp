/*
 * Streams a state request, copies it and turns its names into byte codes. Loading and saving share
 * one template that fixes the key order, and each passes in its own step for the target, which
 * travels as an id. The codes are computed from a name's index in its table, so they depend on
 * that table's order.
 */
#include "vs/blocks/npc_state_request.h"

#include "core/archive/archive_io.h"
#include "core/strings/name_tables.h"

namespace {

template <class F> bool io_request(archive_stream& ar, npc_state_request& r, F&& target) {
    io(ar, "body_state", r.body_state);
    io(ar, "anim_state", r.anim_state);
    io(ar, "movement_type", r.movement_type);
    io(ar, "weapon_state", r.weapon_state);
    io(ar, "action", r.action);
    target();
    io(ar, "flags", io_flags(r.flags));
    io(ar, "anim_state_approach_speed", r.anim_state_approach_speed);
    io(ar, "approaching_accel", r.approaching_accel);
    return !ar.failed();
}

} // namespace

bool npc_state_request::load(archive_stream& ar) {
    return io_request(ar, *this, [&] {
        uint16_t id = link_no_id;
        io(ar, "target", io_entity_link(id));
        // A failed archive hands on link_no_id, so whatever was read into id is not kept as a
        // target.
        target.load_id(ar.failed() ? link_no_id : id);
    });
}

void npc_state_request::save(archive_stream& ar) {
    io_request(ar, *this, [&] {
        uint16_t id = target.saved_id();
        io(ar, "target", io_entity_link(id));
    });
}

void npc_state_request::copy_from(const npc_state_request& o) {
    if (&o == this) return;
    body_state = o.body_state;
    anim_state = o.anim_state;
    movement_type = o.movement_type;
    weapon_state = o.weapon_state;
    action = o.action;
    target.link = o.target.link;
    target.id = o.target.id;
    target.valid = o.target.valid;
    flags = o.flags;
    anim_state_approach_speed = o.anim_state_approach_speed;
    approaching_accel = o.approaching_accel;
}

uint8_t npc_state_request::body_state_code(const str_shared& name) {
    const int32_t i = body_state_names()->find(name);
    return i < 0 ? no_change : uint8_t(i);
}

uint8_t npc_state_request::mental_state_code(const str_shared& name) {
    // The table runs danger, alert, free.
    const int32_t i = mental_state_names()->find(name);
    // The index is turned round: danger, at 0, gives 2 and free, at 2, gives 0. A missing name has
    // to be caught first, since 2 - (-1) would pass as code 3.
    return i < 0 ? no_change : uint8_t(2 - i);
}

uint8_t npc_state_request::movement_type_code(const str_shared& name) {
    // The table runs sprint, run, run_slowly, walk, walk_slowly.
    const int32_t i = movement_type_names()->find(name);
    // Sprint, at 0, gives 5 and walk_slowly, at 4, gives 1.
    return i < 0 ? no_change : uint8_t(5 - i);
}
