// The actor layer's configuration and saved state: death state, flags, tuning, the off-mesh path
// costs, the movement-hit script, angles, the AI position, visibility frames, the animation
// parameters, the script lock and the script-given immunities.
#include <cmath>
#include <limits>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "core/strings/name_tables.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/entity_placement.h"
#include "game/entity/vs_ref_list.h"
#include "core/refs/object_links.h"
#include "game/npc/npc_classes.h"
#include "game/object/game_alloc.h"
#include "game/weapons/bullets/hit_desc.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// These bits make up the "_flags" byte of the saved state. Their values are stored in saves, so a
// bit that changes its meaning would misread existing ones.
constexpr uint8_t state_ai_pos_changed = 0x01;
constexpr uint8_t state_body_angles_changed = 0x02;
constexpr uint8_t state_ik_update = 0x04;
constexpr uint8_t state_actor_camera = 0x08;
constexpr uint8_t state_immunities_set = 0x10;
// A script's dispersion factor follows; saves without the bit have none.
constexpr uint8_t state_vs_dispersion = 0x20;
// The actor camera's station mode holds its last yaw and pivots; older saves lack the bit and them.
constexpr uint8_t state_station_pivots = 0x40;

// The configured byte keeps bits 0 to 5.
constexpr uint8_t npc_flag_bits = 0x3F;

constexpr int32_t anim_state_do_not_disturb = 6;

// Serves reading and writing alike. The reader stores by the id in the record, not by its
// position, so entries with no record keep the value they had before; load_config sets them to 1.
bool io_immunity_array(archive_stream& ar, const char* key, float* values, uint32_t n) {
    uint32_t count = n;
    return io_array(ar, 0, key, "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        uint8_t id = uint8_t(i);
        float v = ar.is_writer() ? values[i] : 1.0f;
        io(rec, "id", id);
        io(rec, "value", v);
        if (rec.failed()) return false;
        // A record for an id the table lacks changes nothing.
        if (!ar.is_writer() && id < n) values[id] = v;
        return true;
    });
}

} // namespace

// Takes the placement out of an NPC's configuration without filling an NPC. The first two fields
// must stay in the order load_config reads them. Of the values read here only fully_dead and the
// placement are kept; the rest are read to get past them.
bool read_npc_placement(archive_stream& ar, entity_placement& p) {
    bool fully_dead = false;
    uint8_t dying_from = 0;
    float health = 0.0f, stamina = 0.0f;
    uint32_t dying_mask = 0;
    io(ar, "fully_dead", fully_dead);
    io(ar, "dying_from", dying_from);
    p.fully_dead = fully_dead;
    return !ar.failed() && io_centity_head(ar, health, stamina, dying_mask) && io_entity_placement(ar, p);
}

// Undoes the scaling by 1000 in load_config and drops the fraction: 2500 becomes 2.
int32_t base_npc::offmesh_penalty_to_config(int32_t stored) {
    return int32_t(float(stored) * 0.001f);
}

// Called between the off-mesh delays and the movement-hit script, the same place save_class_config
// has in save_config. A field added to one belongs in the other, in the same order.
void base_npc::load_class_config(archive_stream& ar) {
    io(ar, "damage_handle_preset", damage_handle_preset);
}

void base_npc::save_class_config(archive_stream& ar) {
    io(ar, "damage_handle_preset", damage_handle_preset);
}

// Resets the run state, then reads the record in the order save_config writes it. It stops at the
// first part that fails and returns false, with the fields read so far already changed.
bool base_npc::load_config(archive_stream& ar, uint16_t version) {
    body_angles = head_angles = body_angles_unaffected = move_angles = {0.0f, 0.0f, 0.0f};
    fully_dead = false;
    dying_from = 0;
    ph_skeleton_placed = ai_pos_changed = body_angles_changed = false;
    ik_update = true;
    config_load_time = g_engine.timer.game_ms;
    lock_vs_ = nullptr;
    anim_speed_coef = 1.0f;
    hits.reset(0); // the burning rule sums burn hits only

    io(ar, "fully_dead", fully_dead);
    io(ar, "dying_from", dying_from);
    if (ar.failed() || !centity::load_config(ar, version)) return false;
    uint8_t flags = 0;
    io(ar, "base_npc_flags", io_bits8(flags));
    base_npc_flags = uint8_t(flags & npc_flag_bits);
    io(ar, "luminocity", luminosity);
    io(ar, "shoot_dispersion_coef", shoot_dispersion_coef);
    io(ar, "hit_power_coef", hit_power_coef);
    io(ar, "hit_impulse_coef", hit_impulse_coef);
    int32_t penalty = 0;
    io(ar, "offmesh_penalty", penalty);
    // In thousandths, held to the word: a record's huge penalty saturates instead of wrapping.
    const float thousandths = float(penalty) * 1000.0f;
    // The limits are tested as floats before the cast, because casting a float outside the int32
    // range is undefined. A penalty of 3 gives 3000, while 3000000 would give 3000000000 and is
    // held at INT32_MAX.
    offmesh_penalty = thousandths >= 2147483648.0f    ? INT32_MAX
                      : thousandths <= -2147483648.0f ? INT32_MIN
                                                      : int32_t(thousandths);
    io(ar, "offmesh_reuse_delay", offmesh_reuse_delay);
    io(ar, "offmesh_inter_reuse_delay", offmesh_inter_reuse_delay);
    load_class_config(ar);
    if (ar.failed()) return false;
    if (!load_vs_ref(ar, "movement_hit_vs_ref", movement_hit_vs, movement_hit_vs_ref, this, true))
        return false;
    {
        // A slot the heap left empty still reads its brain's values, for nothing.
        ai_brain_unit none;
        // Attached first: the configuration starts the brain's clock on its owner's.
        if (brain) brain->attach(this);
        if (!(brain ? brain : &none)->load_config(ar)) return false;
    }
    if (!load_skeleton_config(ar) || !add_shell.load_config(ar)) return false;
    // A fresh configuration has no script-given immunities until the saved state says so.
    vs_immunities_set = false;
    // A factor of 1 is also what an id without a record keeps when load_state reads these arrays
    // later.
    for (float& v : vs_immunities)
        v = 1.0f;
    for (float& v : vs_immunities_scr)
        v = 1.0f;
    if (ar.failed()) return false;
    // A configured NPC counts its enemies as hostile; its alive and seeing flags follow at once.
    life_flags |= flag_configured;
    refresh_entity_flags();
    // An NPC that runs scripts of its own is not to be disturbed by its brain's idle choices.
    if (brain && (own_script || vs_container_count() > 1))
        brain->set_target_action((*anim_state_names())[anim_state_do_not_disturb]);
    // Joined last, so an NPC whose configuration failed to load enters neither the map nor the
    // group.
    join_nav_map();
    join_brain_group();
    return true;
}

void base_npc::save_config(archive_stream& ar) {
    io(ar, "fully_dead", fully_dead);
    io(ar, "dying_from", dying_from);
    centity::save_config(ar);
    uint8_t flags = uint8_t(base_npc_flags & npc_flag_bits);
    io(ar, "base_npc_flags", io_bits8(flags));
    io(ar, "luminocity", luminosity);
    io(ar, "shoot_dispersion_coef", shoot_dispersion_coef);
    io(ar, "hit_power_coef", hit_power_coef);
    io(ar, "hit_impulse_coef", hit_impulse_coef);
    // The file holds whole units, so a stored value that is no multiple of 1000 loses its rest
    // over a save and load: 2500 is written as 2 and comes back as 2000.
    int32_t penalty = offmesh_penalty_to_config(offmesh_penalty);
    io(ar, "offmesh_penalty", penalty);
    io(ar, "offmesh_reuse_delay", offmesh_reuse_delay);
    io(ar, "offmesh_inter_reuse_delay", offmesh_inter_reuse_delay);
    save_class_config(ar);
    save_vs_ref(ar, "movement_hit_vs_ref", "Mov Hit VS", movement_hit_vs, movement_hit_vs_ref);
    ai_brain_unit none;
    (brain ? brain : &none)->save_config(ar);
    save_skeleton_config(ar);
    add_shell.save_config(ar);
}

bool base_npc::load_skeleton_config(archive_stream& ar) {
    if (npc_ph_skeleton* s = create_ph_skeleton()) return s->load(ar);
    // Without a body to stand in the world the record's byte is read and has nothing to steer.
    bool dying = false;
    io(ar, "ph_dying", dying);
    return !ar.failed();
}

void base_npc::save_skeleton_config(archive_stream& ar) {
    // Made first, as the reader makes it: the two sides agree on what follows.
    if (create_ph_skeleton()) {
        ph_skeleton->save(ar);
        return;
    }
    // With no skeleton to ask, any bit set in the dying mask counts as dying.
    bool dying = dying_mask != 0;
    io(ar, "ph_dying", dying);
}

// Used for both directions. In the fallback below, a writer stores the defaults, and a reader
// consumes the fields and drops them, so what follows in the state is read as it was written.
bool base_npc::io_skeleton_state(archive_stream& ar) {
    if (create_ph_skeleton()) return ph_skeleton->io_dynamic(ar);
    // The same record for a body that could not be made here (no world to stand in yet): the
    // character's part standing on the ground, no ladder, no platform to ride.
    uint8_t env = 0, old_env = 0, box = 0, mode = 0;
    uint16_t ladder = 0xFFFF;
    io(ar, "env", env);
    io(ar, "old_env", old_env);
    io(ar, "cur_box", box);
    io(ar, "ladder", ladder);
    io(ar, "moving_mode", mode);
    bool death_anim_on = false, connected = false;
    uint16_t platform = 0xFFFF;
    io(ar, "_death_anim_on", death_anim_on);
    io(ar, "_platform", platform);
    io(ar, "_connected2platform", connected);
    return !ar.failed();
}

// Reads in exactly the order save_state writes. The flags byte comes ahead of the optional parts
// because it says which of them are present: the camera, its pivots and the dispersion factor.
bool base_npc::load_state(archive_stream& ar, uint16_t version) {
    if (!centity::load_state(ar, version)) return false;
    if (!requests.io_state(ar)) return false;
    if (!param_values::load(ar, anim_params, "_param_values")) return false;
    for (uint32_t i = 0; i < saved_script_slots; ++i)
        if (!script_slots[i].load(ar)) return false;
    uint8_t flags = 0;
    io(ar, "_flags", io_bits8(flags));
    ai_pos_changed = (flags & state_ai_pos_changed) != 0;
    body_angles_changed = (flags & state_body_angles_changed) != 0;
    ik_update = (flags & state_ik_update) != 0;
    vs_immunities_set = (flags & state_immunities_set) != 0;
    if (flags & state_actor_camera) {
        // The camera's state can only be read into a camera: one is made first when missing.
        if (!create_actor_camera()) {
            log_printf("!G [%s]: saved state holds an actor camera that could not be made", name.c_str());
            ar.fail("base_npc: actor camera state");
            return false;
        }
        // The three parts follow the order of save_state. The last argument tells the camera
        // whether the station pivots are in the record.
        if (!actor_cam->angle_offset.load_state(ar) || !actor_cam_owner->io(ar) ||
            !actor_cam->io(ar, (flags & state_station_pivots) != 0))
            return false;
    }
    io(ar, "_head_angles", head_angles);
    io(ar, "_body_angles", body_angles);
    io(ar, "_body_angles_unaffected", body_angles_unaffected);
    io(ar, "_move_angles", move_angles);
    io(ar, "_cur_vis_frame", cur_vis_frame);
    io(ar, "_prev_vis_frame", prev_vis_frame);
    io(ar, "_ai_pos", ai_pos);
    io(ar, "_anim_speed_coef", anim_speed_coef);
    // The script block that set it does not set it again when its own state loads.
    vs_dispersion_factor = 0.0f;
    // The factor is written only when it is not zero, so a missing bit and a factor of 0 mean the
    // same.
    if (flags & state_vs_dispersion) io(ar, "_vs_dispersion_factor", vs_dispersion_factor);
    if (ar.failed()) return false;
    {
        ai_brain_unit none;
        if (!(brain ? brain : &none)->load_state(ar)) return false;
    }
    log_saved_movement(false);
    if (!io_patrol_wait(ar)) return false;
    if (!io_skeleton_state(ar)) return false;
    uint16_t lock_entity = 0xFFFF, lock_idx = 0xFFFF;
    io(ar, "_lock_vs_entity", lock_entity);
    // The index is present only when an entity was written, so it must not be read for 0xFFFF.
    if (lock_entity != 0xFFFF) io(ar, "_lock_vs_idx", lock_idx);
    if (ar.failed()) return false;
    // A container that no longer exists leaves the NPC unlocked.
    lock_vs_ = lock_entity != 0xFFFF ? vs_find_container(lock_entity, lock_idx) : nullptr;
    if (!io_immunity_array(ar, "_vs_immunities", vs_immunities, 14)) return false;
    if (!io_immunity_array(ar, "_vs_immunities_scr", vs_immunities_scr, 3)) return false;
    if (!io_face_state(ar)) return false;
    if (ar.failed()) return false;
    if (fully_dead && shell)
        log_printf("NPC [%s] lies dead in its ragdoll", name.is_null() ? "" : name.c_str());
    return true;
}

// The wait at a patrol point a walk passed: the point it goes on to ("_patrol_next", 0xFFFF for
// none) and the time left ("_patrol_wait_left", ms). A loaded point that is gone ends the wait.
bool base_npc::io_patrol_wait(archive_stream& ar) {
    // One routine for both directions. The time is stored as what is left, because the game clock
    // differs between saving and loading: a wait until 12000 saved at 10000 has 2000 left, and
    // loaded at 500 it ends at 2500.
    entity_link_services* s = object_links_entity_services();
    uint16_t id = link_no_id;
    if (ar.is_writer()) {
        const ref_counted* e = patrol_next.get<ref_counted>();
        // A point that is gone, or missing entity services, is written as no link.
        id = s && e ? s->entity_id(e) : link_no_id;
    }
    uint32_t until = patrol_wait_until;
    io(ar, "_patrol_next", io_entity_link(id));
    io(ar, "_patrol_wait_left", io_time_left(until, g_engine.timer.game_ms));
    if (ar.failed()) return false;
    // The members change only once both fields were read without failure.
    if (!ar.is_writer()) {
        patrol_next = s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
        patrol_wait_until = until;
    }
    return true;
}

// The order here is the format that load_state expects. A new optional part needs a bit in the
// flags byte, as saves made before it lack the part.
void base_npc::save_state(archive_stream& ar) {
    centity::save_state(ar);
    requests.io_state(ar);
    param_values::save(ar, anim_params, "_param_values");
    for (uint32_t i = 0; i < saved_script_slots; ++i)
        script_slots[i].save(ar);
    uint8_t flags = uint8_t(
        (ai_pos_changed ? state_ai_pos_changed : 0) | (body_angles_changed ? state_body_angles_changed : 0) |
        (ik_update ? state_ik_update : 0) | (vs_immunities_set ? state_immunities_set : 0) |
        (actor_cam && actor_cam_owner ? state_actor_camera | state_station_pivots : 0) |
        (vs_dispersion_factor != 0.0f ? state_vs_dispersion : 0));
    io(ar, "_flags", io_bits8(flags));
    // The bit is set only when both the camera and its owner exist, so neither pointer is tested
    // again here.
    if (flags & state_actor_camera) {
        actor_cam->angle_offset.save_state(ar);
        actor_cam_owner->io(ar);
        actor_cam->io(ar);
    }
    io(ar, "_head_angles", head_angles);
    io(ar, "_body_angles", body_angles);
    io(ar, "_body_angles_unaffected", body_angles_unaffected);
    io(ar, "_move_angles", move_angles);
    io(ar, "_cur_vis_frame", cur_vis_frame);
    io(ar, "_prev_vis_frame", prev_vis_frame);
    io(ar, "_ai_pos", ai_pos);
    io(ar, "_anim_speed_coef", anim_speed_coef);
    if (flags & state_vs_dispersion) io(ar, "_vs_dispersion_factor", vs_dispersion_factor);
    {
        ai_brain_unit none;
        (brain ? brain : &none)->save_state(ar);
    }
    log_saved_movement(true);
    io_patrol_wait(ar);
    io_skeleton_state(ar);
    // The lock is stored as the owner's id and the container's index on that owner, since a
    // pointer means nothing after a load. A container without an owner is saved as no lock.
    const vs_owner* owner = lock_vs_ ? lock_vs_->owner() : nullptr;
    uint16_t lock_entity = owner ? owner->vs_owner_id() : uint16_t(0xFFFF);
    io(ar, "_lock_vs_entity", lock_entity);
    if (lock_entity != 0xFFFF) {
        uint16_t lock_idx = lock_vs_->owner_index();
        io(ar, "_lock_vs_idx", lock_idx);
    }
    io_immunity_array(ar, "_vs_immunities", vs_immunities, 14);
    io_immunity_array(ar, "_vs_immunities_scr", vs_immunities_scr, 3);
    io_face_state(ar);
}

// Takes the NPC out of the lists, brain, map and physics it takes part in. The movement-hit
// container is handed to its release routine, while the locking script is merely forgotten.
void base_npc::destroy() {
    centity::destroy();
    destroy_owned(nullptr);
    leave_gamestart_lists();
    if (brain) brain->on_destroy();
    leave_nav_map();
    if (ph_skeleton) ph_skeleton->deactivate_physics();
    add_shell.release();
    release_script_container(movement_hit_vs, false);
    lock_vs_ = nullptr;
    release_actor_camera_set();
    game_delete(motion_history);
    motion_history = nullptr;
}

// ---- the actor camera ------------------------------------------------------------------------------

actor_camera* base_npc::create_actor_camera() {
    // Repeated calls return the same camera, so callers such as load_state need not check first.
    if (actor_cam) return actor_cam;
    npc_camera_owner* owner = game_new<npc_camera_owner>(16, *this);
    actor_camera* cam = owner ? game_new<actor_camera>(16, owner) : nullptr;
    const camera_mode_params* params[camera_mode_count];
    for (int32_t i = 0; i < camera_mode_count; ++i)
        params[i] = owner ? &owner->params[i] : nullptr;
    // The members are set only after the modes were made. On failure both objects are deleted and
    // the members stay null, so a later call can try again.
    if (!cam || !cam->create_modes(params)) {
        game_delete(cam);
        game_delete(owner);
        return nullptr;
    }
    actor_cam_owner = owner;
    actor_cam = cam;
    actor_cam->set_active(camera_look, std::numeric_limits<float>::max(), 0);
    return actor_cam;
}

void base_npc::release_actor_camera_set() {
    // Notices are cancelled while the camera still exists. The camera is deleted before its owner
    // because it was built on a pointer to that owner. Nulling both members lets
    // create_actor_camera make a new pair.
    if (actor_cam) actor_cam->cancel_notices();
    game_delete(actor_cam);
    game_delete(actor_cam_owner);
    actor_cam = nullptr;
    actor_cam_owner = nullptr;
}

// Without a tuning the modes keep the parameters they were constructed with.
npc_camera_owner::npc_camera_owner(base_npc& n) : npc(n) {
    // The class's descriptions say which modes look from the camera bone.
    if (const npc_tuning* t = n.tuning())
        for (int32_t i = 0; i < camera_mode_count; ++i)
            params[i].first_eye = t->cameras[i].first_eye;
}

const char* npc_camera_owner::camera_owner_name() const {
    return npc.name.is_null() ? "" : npc.name.c_str();
}

bool npc_camera_owner::camera_owner_alive() const {
    return npc.is_alive();
}

bool npc_camera_owner::camera_owner_has_parent() const {
    return npc.parent.is_alive();
}

// Returns null until the skeleton exists; asking for the character does not create one.
const iphysics_character* npc_camera_owner::camera_character() const {
    return npc.ph_skeleton ? npc.ph_skeleton->character() : nullptr;
}

// A missing tuning, or a factor of zero or less, counts as 1, so the camera height is never scaled
// to nothing or turned over.
float npc_camera_owner::camera_height_factor() const {
    const npc_tuning* t = npc.tuning();
    return t && t->camera_height_factor > 0.0f ? t->camera_height_factor : 1.0f;
}

vec3f npc_camera_owner::camera_bone_position() const {
    // The head in the model's own space: its world place taken back through the body's transform.
    matrix head, inverse;
    npc.head_matrix(head);
    const vec3f at{head.m[3][0], head.m[3][1], head.m[3][2]};
    // A world transform that cannot be inverted gives the model's origin.
    if (!matrix_inverse(inverse, npc.world)) return {0.0f, 0.0f, 0.0f};
    return transform_point(at, inverse);
}

// The three results have different sources: the position is the head bone's, the forward direction
// is the body's and the angles are the stored head angles. Forward therefore does not follow a
// head turned away from the body.
void npc_camera_owner::camera_bone_world(vec3f& position, vec3f& forward, vec3f& angles) const {
    matrix head;
    npc.head_matrix(head);
    position = {head.m[3][0], head.m[3][1], head.m[3][2]};
    forward = {npc.world.m[2][0], npc.world.m[2][1], npc.world.m[2][2]};
    angles = npc.head_angles;
}

// The way back from camera_bone_position: a point in the model's space goes to the world through
// the body's transform.
vec3f npc_camera_owner::camera_to_world(const vec3f& p) const {
    return transform_point(p, npc.world);
}

vec3f npc_camera_owner::head_angles() const {
    return npc.head_angles;
}

void npc_camera_owner::set_head_angles(const vec3f& a) {
    npc.set_head_angles(a.x, a.y, a.z);
}

vec3f npc_camera_owner::body_angles() const {
    return npc.body_angles;
}

void npc_camera_owner::set_body_angles(const vec3f& a) {
    npc.set_body_angles(a.x, a.y, a.z);
}

float npc_camera_owner::frame_seconds() const {
    return g_engine.timer.frame_seconds;
}

// Reads or writes depending on the archive. The leading :: is needed because this member's name
// hides the free io functions.
bool npc_camera_owner::io(archive_stream& ar) {
    ::io(ar, "_camera_look", look);
    return !ar.failed();
}

extern console_var<int32_t> g_log_npc_switches;

// The array references fix the sizes at compile time. Setting the flag makes vs_immunity start to
// answer, and it also enters the saved flags.
void base_npc::set_vs_immunities(const float (&types)[14], const float (&special)[3]) {
    for (int i = 0; i < 14; ++i)
        vs_immunities[i] = types[i];
    for (int i = 0; i < 3; ++i)
        vs_immunities_scr[i] = special[i];
    vs_immunities_set = true;
}

// Splits one list of 17: entries 0 to 13 are the hit types and 14 to 16 the special ones. Entry 15
// lands in vs_immunities_scr[1], which vs_immunity serves under id 101.
void base_npc::vs_set_immunities(const float (&coefficients)[17]) {
    float types[14], special[3];
    for (int i = 0; i < 14; ++i)
        types[i] = coefficients[i];
    for (int i = 0; i < 3; ++i)
        special[i] = coefficients[14 + i];
    set_vs_immunities(types, special);
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: takes %.2f of burns, %.2f of wounds, %.2f of bullets, %.2f of explosions",
                   name.c_str() ? name.c_str() : "?", double(types[0]), double(types[3]), double(types[5]),
                   double(types[4]));
}

namespace {
const char* script_text(const vs_container* c) {
    return c && c->name.c_str() ? c->name.c_str() : "?";
}
} // namespace

// One script at a time holds the NPC, and only the holder can let go. If A holds it, B gets false
// for both locking and unlocking; A may lock again and gets true, and A's unlock frees it.
bool base_npc::vs_lock_script(vs_container* script, bool lock) {
    const bool log = g_log_npc_switches.get() != 0;
    const char* who = name.c_str() ? name.c_str() : "?";
    if (lock) {
        if (lock_vs_ && lock_vs_ != script) {
            if (log)
                log_printf("* [npc] %s: held by script '%s', not locked by '%s'", who, script_text(lock_vs_),
                           script_text(script));
            return false;
        }
        if (log && lock_vs_ != script)
            log_printf("* [npc] %s: locked by script '%s'", who, script_text(script));
        lock_vs_ = script;
        return true;
    }
    if (lock_vs_ != script) return false;
    lock_vs_ = nullptr;
    if (log) log_printf("* [npc] %s: let go by script '%s'", who, script_text(script));
    return true;
}

// Valid ids are 0 to 13 and 100 to 102, so 102 reads vs_immunities_scr[2]. For other ids, or
// before a script has set immunities, it returns false and leaves out untouched.
bool base_npc::vs_immunity(uint32_t id, float& out) const {
    if (!vs_immunities_set) return false;
    if (id < 14) {
        out = vs_immunities[id];
        return true;
    }
    if (id >= 100 && id <= 102) {
        out = vs_immunities_scr[id - 100];
        return true;
    }
    return false;
}

void base_npc::health_after_hit(const hit_desc& hit, float* value) {
    centity::health_after_hit(hit, value);
    constexpr uint8_t burn = 0;
    // An NPC already dying from cause 1 or 2 is left to that death, so the fire death does not
    // start twice.
    if (hit.type != burn || dying_from == 1 || dying_from == 2 || !npc_params) return;
    const npc_tuning& t = npc_params->tuning;
    bool starts = *value < t.burn_health_border;
    if (!starts) {
        hits.add_hit(hit.type, hit.power, g_engine.timer.game_ms, t.burn_health_falloff);
        starts = hits.damage_sum > t.burn_health_sum;
    }
    if (!starts) return;
    // The hit kills: its death takes the fire death animation.
    hits.reset(0xFF);
    *value = -1.0f;
    dying_from = 1;
}

void base_npc::update_post(uint32_t time) {
    centity::update_post(time);
    log_pose();
    log_limbs();
    log_feet();
    log_foot_locks();
    log_grips();
    refresh_foot_rules();
    follow_nav_map();
    take_pending_hit();
    take_body_request();
    link_bone_form();
    // Runs once, on the change to fully dead: the member is set before the call, and an NPC loaded
    // as fully dead does not enter here.
    if (!fully_dead && is_fully_dead()) {
        fully_dead = true;
        on_fully_dead();
    }
    // The body follows what the frame made of the character: its controller keeps up with a
    // motion that moves it, its bones are sampled for the ragdoll, and a dead body becomes one.
    if (npc_ph_skeleton* s = create_ph_skeleton()) s->update(time, g_engine.timer.game_ms, g_engine.frame);
    raise_enemy_proximity();
}

// Places the character and brings the body, angles and AI position along. The base class has
// already set world when the distance is tested, so the early return skips only those followers.
void base_npc::set_transform(const matrix& m, uint32_t option) {
    const vec3f before{world.m[3][0], world.m[3][1], world.m[3][2]};
    centity::set_transform(m, option);
    const vec3f now{world.m[3][0], world.m[3][1], world.m[3][2]};
    const float dx = now.x - before.x, dy = now.y - before.y, dz = now.z - before.z;
    // The limit is a squared distance, so 0.001 is about 0.03 units. With option 0 a turn on the
    // spot also returns here and leaves the stored angles alone; any other option goes on whatever
    // the distance.
    if (option == 0 && dx * dx + dy * dy + dz * dz < 0.001f) return;
    if (ph_skeleton) {
        if (cnxph_character* c = ph_skeleton->character()) c->set_position_locked(ph_skeleton->world(), now);
        ph_skeleton->placed(now, g_engine.frame);
    }
    set_angles_from_xform(world, false);
    // Cleared after the angles were set, so a mark left by that call does not outlast the
    // placement.
    ai_pos_changed = body_angles_changed = false;
    ai_pos = now;
    ik_terrain_reset();
}

void base_npc::on_teleport(const matrix& m, uint32_t ms) {
    // Written as a negation so that a health that is not a number is refused along with zero and
    // below.
    if (!(health > 0.0f)) return;
    // Calls the base class directly, so the angle reset and the distance test of
    // base_npc::set_transform do not run; the skeleton is placed by its own call with the given
    // time.
    centity::set_transform(m, 1);
    place_ph_skeleton(world, ms);
}

// Takes pitch, yaw and roll from the right, up and forward rows. For a level body facing +x,
// forward is (1,0,0), right (0,0,-1) and up (0,1,0), which gives yaw pi/2 and zero for the other
// two.
void base_npc::set_angles_from_xform(const matrix& m, bool body_only) {
    const vec3f r{m.m[0][0], m.m[0][1], m.m[0][2]};
    const vec3f u{m.m[1][0], m.m[1][1], m.m[1][2]};
    const vec3f f{m.m[2][0], m.m[2][1], m.m[2][2]};
    // For unit rows at right angles this is the cosine of the pitch, so it nears zero as the body
    // looks straight up or down.
    const float h = std::sqrt(u.y * u.y + r.y * r.y);
    float yaw, pitch, roll;
    if (h > 1.9073486e-6f) {
        yaw = std::atan2(f.x, f.z);
        pitch = std::atan2(-f.y, h);
        roll = std::atan2(r.y, u.y);
    } else {
        // Looking straight up or down, forward has no horizontal part to take a heading from, and
        // yaw and roll turn about the same axis. The heading comes from the right row and roll is
        // fixed at 0.
        yaw = std::atan2(-r.z, r.x);
        pitch = std::atan2(-f.y, h);
        roll = 0.0f;
    }
    set_body_angles(pitch, yaw, roll);
    if (!body_only) set_head_angles(pitch, yaw, roll);
}

void base_npc::on_visible_frame(uint32_t frame) {
    // A second call in one frame must not shift the pair: after frames 10 and 12 it holds 10 and
    // 12, and without this test another call for 12 would lose the 10.
    if (cur_vis_frame == frame) return;
    prev_vis_frame = cur_vis_frame;
    cur_vis_frame = frame;
}
