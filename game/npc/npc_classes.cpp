#include "game/npc/npc_classes.h"

#include <cmath>

#include "core/math/angles.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/memory/global_heap.h"
#include "physics/world/physics_world.h"
#include "game/session/physics_glue.h"
#include "game/items/item_classes.h"

#include "ai/tasks/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/session/net/net_session.h"

// The entity base asks whether an object is a creature without including the family.
template uobject_type& uobject_type_of<base_npc>();

void base_npc_params::load_block(base_npc_params& b, param_reader& r, uint16_t) {
    b.load(r);
    int32_t orient = 0;
    if (r.read_bool32("correct_hill_orient", orient)) b.npc.correct_hill_orient = uint32_t(orient);
}

void base_npc_params::save_block(base_npc_params& b, archive_stream& w) {
    b.io_fields(w);
    int32_t orient = b.npc.correct_hill_orient != 0 ? 1 : 0;
    io(w, "correct_hill_orient", io_bool32(orient));
}

uobject* human::post_construct() {
    base_npc::post_construct();
    make_brain<human_brain_unit>(false);
    return this;
}

bool base_npc::activate_by(const activation_record& r) {
    weak_ref who;
    if (uobject* e = r.activator.link.get<uobject>(); e && uobject_is<base_npc>(e)) who = r.activator.link;
    if (who.cell() == activator.cell()) return false;
    activator = who;
    return true;
}

bool base_npc::deactivate() {
    if (!is_alive()) return false;
    activator.reset();
    return true;
}

void base_npc::update_eyes() {
    lock_guard<spin_lock> hold(eye_lock);
    if (eyes_frame == g_engine.frame) return;
    eyes_frame = g_engine.frame;
    ++eye_updates;
    // Without a head to look from, the eyes are the body's frame.
    for (int r = 0; r < 3; ++r)
        eyes[r] = {world.m[r][0], world.m[r][1], world.m[r][2], 0.0f};
    eyes[3] = {world.m[3][0], world.m[3][1], world.m[3][2], 1.0f};
    eyes[4] = eyes[3];
    eyes[5] = eyes[2];
}

// ---- the physics skeleton -------------------------------------------------------------------------

namespace {

member_callback_registration platform_reattach_reg("base_npc:on_platform_reattach",
                                                   member_function<&base_npc::on_platform_reattach>(),
                                                   callback_kind::entity);

} // namespace

npc_ph_skeleton* base_npc::create_ph_skeleton() {
    if (ph_skeleton) return ph_skeleton;
    const ph_skeleton_params* p = skeleton_params();
    if (!p || !g_physics_world || !g_physics_world->has_main_scene()) return nullptr;
    const uint32_t kind = ph_skeleton_kind(entity_flags, body_kind());
    npc_ph_skeleton* s =
        game_new<npc_ph_skeleton>(16, kind, &skeleton_link, g_physics_world, &game_character_host(), p);
    if (!s) return nullptr;
    if (!s->character()) {
        game_delete(s);
        return nullptr;
    }
    s->bind();
    ph_skeleton = s;
    ph_body = s->character();
    return s;
}

float base_npc::body_angular_speed(float dt) {
    const float yaw = body_angles.y;
    const bool first = !turn_marked;
    const float turned = wrap_angle(yaw - turn_mark);
    turn_mark = yaw;
    turn_marked = true;
    if (first || !(dt > 0.0f) || !std::isfinite(turned)) return 0.0f;
    return turned / dt;
}

void base_npc::release_ph_skeleton() {
    game_delete(ph_skeleton);
    ph_skeleton = nullptr;
    ph_body = nullptr;
}

void base_npc::add_child(uobject* child, uint32_t flags) {
    centity::add_child(child, flags);
    if (ph_skeleton && child) ph_skeleton->on_object_attached(child->get_physics_shell());
}

void base_npc::remove_child(uobject* child, uint32_t flags) {
    centity::remove_child(child, flags);
    if (ph_skeleton && child) ph_skeleton->on_object_detached(child->get_physics_shell());
}

void base_npc::start_death_animation(uint32_t mask) {
    (void)mask;
    debug_msg("~G death animation for NPC not found [%s] [%s]", name.c_str(),
              shell_owner_link.visual_model_name());
}

bool base_npc::set_target_point(const vec3f& p) {
    return accept_target_point(p, g_net_session.is_hosting());
}

void base_npc::get_spatial_position(float (&out)[4]) const {
    get_bounds(out);
    if (is_alive() || !get_physics_shell() || !model) return;
    const float dx = model->box_max.x - model->box_min.x;
    const float dz = model->box_max.z - model->box_min.z;
    out[1] += 0.5f * (dx > dz ? dx : dz);
}

// ---- the human's inventory ------------------------------------------------------------------------

void human::apply_class_params(const uobject_params* p) {
    base_npc::apply_class_params(p);
    inventory_owner::bind();
}

void human::destroy() {
    base_npc::destroy();
    inventory_owner::reset();
}

bool human::load_config(archive_stream& ar, uint16_t version) {
    if (!base_npc::load_config(ar, version)) return false;
    return inventory_owner::load_config(ar);
}

void human::save_config(archive_stream& ar) {
    base_npc::save_config(ar);
    inventory_owner::save_config(ar);
}

bool human::load_state(archive_stream& ar, uint16_t version) {
    if (!base_npc::load_state(ar, version)) return false;
    return inventory_owner::load_state(ar, version);
}

void human::save_state(archive_stream& ar) {
    base_npc::save_state(ar);
    inventory_owner::save_state(ar);
}

void human::add_child(uobject* child, uint32_t flags) {
    base_npc::add_child(child, flags);
    if (inventory_item* i = child ? uobject_cast<inventory_item>(child) : nullptr)
        if (inventory* inv = get_inventory()) inv->take_item(i, false, false);
}

void human::remove_child(uobject* child, uint32_t flags) {
    if (inventory_item* i = child ? uobject_cast<inventory_item>(child) : nullptr)
        if (inventory* inv = get_inventory()) inv->release_item(i, false);
    base_npc::remove_child(child, flags);
}

void human::update(uint32_t time, matrix& m) {
    base_npc::update(time, m);
    inventory_owner::poll_saved_weapon();
}
