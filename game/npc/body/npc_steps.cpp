// The NPCs' steps: foot and hand events of the motions become footstep sounds and footprints by
// the ground's material, rate-limited by the class and never started out of the listener's reach.
#include <cmath>

#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "core/containers/sorted_pairs.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/engine_random.h"
#include "core/math/matrix.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "sound/manager/sound_manager.h"

namespace {

// Bits of the two brain state words: is_camera_near tests this one in word 0 and camera_far in
// word 1.
constexpr uint32_t precise_eyes = 0x8000000u;
constexpr uint32_t camera_far = 0x40000u;

// Landings pass two checks in on_step that hold other steps back: they sound in moving mode 3, and
// they count even when the movement mask is 0.
bool is_landing(uint32_t event) {
    return event == 18 || event == 34;
}

// The class's limb bone of an event: 0 left foot, 1 right foot, 2 left hand, 3 right hand.
int limb_of(uint32_t event) {
    switch (event) {
    case 16:
    case 18:
        return 0;
    case 17:
        return 2;
    case 32:
    case 34:
        return 1;
    case 33:
        return 3;
    default:
        return -1;
    }
}

// Used for the log line about a missing bone; an event outside the six gives an empty string.
const char* step_name(uint32_t event) {
    switch (event) {
    case 16:
        return "step_left";
    case 17:
        return "step_left_hand";
    case 32:
        return "step_right";
    case 33:
        return "step_right_hand";
    case 18:
        return "land_left";
    case 34:
        return "land_right";
    default:
        return "";
    }
}

const char* step_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// The low 15 bits run from 0 to 32767, so the result covers 0 to 1 with both ends reachable.
float random_unit() {
    return float(engine_random_step() & 0x7FFFu) / 32767.0f;
}

} // namespace

// Looks the target up in a table of six grips, takes the object that carries the grip, and
// composes the named locator with that object's world matrix. It returns false, leaving both
// outputs untouched, when the target is unknown, the object or its skeleton is missing, or the
// locator has no transform.
bool base_npc::ik_attach_target(const str_shared& target, quatf& rotation, vec3f& position) {
    struct grip {
        const char* target;
        bool weapon;
        const char* locator;
    };
    static const grip grips[] = {
        {"weapon_left", true, "loc_ik_attach_left"},      {"weapon_right", true, "loc_ik_attach_right"},
        {"drezina_left", false, "loc_ik_attach_left"},    {"drezina_right", false, "loc_ik_attach_right"},
        {"drezina_left2", false, "loc_ik_attach_left_2"}, {"drezina_right2", false, "loc_ik_attach_right_2"},
    };
    // Interned once: a target is matched by its handle.
    static const struct names {
        str_shared target[6], locator[6];
        names() {
            for (int i = 0; i < 6; ++i) {
                target[i] = str_shared(grips[i].target);
                locator[i] = str_shared(grips[i].locator);
            }
        }
    } interned;
    int which = -1;
    for (int i = 0; i < 6 && which < 0; ++i)
        if (target == interned.target[i]) which = i;
    if (which < 0) return false;
    ref_ptr<uobject> parent_ref;
    uobject* object = nullptr;
    // Weapon targets are looked for on the item in hand, the others on the object the NPC is
    // attached to. parent_ref holds the parent for the rest of the function, as object is only a
    // raw pointer.
    if (grips[which].weapon) {
        object = first_attached_item();
    } else {
        parent_ref = live_parent();
        object = parent_ref.get();
    }
    const skeleton_instance* k = object ? object->get_kinematics() : nullptr;
    if (!k) return false;
    const uint16_t id = k->find_bone_id(interned.locator[which]);
    matrix local;
    // locator_xform is asked only when calc_locator_xform gives no transform.
    if (id == 0xFFFF || !(k->calc_locator_xform(id, local) || k->locator_xform(id, local))) return false;
    matrix held_at;
    {
        // The item's own update writes its place from its parent's bone on another thread.
        owner_lock_scope hold(object->owner_thread);
        held_at = object->world;
    }
    // Local goes first in the product: these matrices keep the translation in row 3, which is
    // where the position is read from below.
    const matrix at = matrix_mul(local, held_at);
    quat_from_scaled_matrix(rotation, at.m, 0.1f);
    position = {at.m[3][0], at.m[3][1], at.m[3][2]};
    return true;
}

// Goes through the children in their stored order and stops at the first match, so with two items
// on bones the earlier child wins.
uobject* base_npc::first_attached_item() const {
    // Only an item hanging on one of the body's bones or locators is held: a stowed one lies in the
    // inventory wherever it was put.
    for (const weak_ref& c : children)
        if (uobject* o = c.get<uobject>();
            o && c.is_alive() && o->on_parent_bone() && uobject_cast<inventory_item>(o))
            return o;
    return nullptr;
}

// Limb events make a step first; the base then gets each event, limb or not.
void base_npc::on_motion_event(uint32_t event, uint32_t argument) {
    if (limb_of(event) >= 0) on_step(event);
    centity::on_motion_event(event, argument);
}

// Packs the movement state into bits so that on_step can see any change with one comparison.
// Several bits can be set together, as 4 and 32 for a crouched run; 0 means no movement state
// holds.
uint32_t base_npc::movement_state_mask() const {
    uint32_t mask = 0;
    if (brain_move_query()) mask |= 2;
    if (is_running()) mask |= 4;
    if (is_walking()) mask |= 8;
    if (move_query_a() || move_query_b()) mask |= 16;
    if (is_crouching()) mask |= 32;
    return mask;
}

// Picks the index into the material's effects, and the order of the tests decides when several
// states hold. A crouched NPC that also runs gets 3, not 1, and a landing gets 5 whatever the
// state. Unlike the mask, it names one state only.
uint32_t base_npc::step_move_kind(uint32_t event) const {
    if (is_landing(event)) return 5;
    if (brain_move_query()) return 2;
    if (is_crouching()) return 3;
    if (is_running()) return 1;
    if (is_walking()) return 0;
    if (move_query_a() || move_query_b()) return 4;
    return 0;
}

// Turns one limb event into a sound and a footprint. The checks run from state and rate limit to
// ground, bone and material, and the first that fails ends the step. The material row comes from
// the bone's group and the ground's material, the effect in it from step_move_kind.
void base_npc::on_step(uint32_t event) {
    if (!is_alive() || !npc_params) return;
    // Events 16 to 18 carry bit 0x10 and are the left side; 32 to 34 do not and are the right. The
    // brain hears of the step before the checks on mode, movement and interval can drop it.
    brain_foot_stepped((event & 0x10u) ? 1.0f : 2.0f);
    bool allowed = true;
    if (ph_body) {
        const uint8_t mode = ph_body->get_moving_mode() & 0x0Fu;
        // Mode 0 lets the step through and mode 3 goes on with sound only for landings; any other
        // mode ends it. Since allowed gates the sound and the hook alone, an ordinary step in mode
        // 3 can still leave a footprint.
        if (mode != 0) {
            if (mode != 3) return;
            allowed = is_landing(event);
        }
    }
    const uint32_t mask = movement_state_mask();
    steps.last_event = event;
    if (mask == 0 && !is_landing(event)) return;
    if (mask != steps.last_mask) {
        steps.last_mask = mask;
        steps.last_event = 0;
    }
    const uint32_t now = g_engine.timer.game_ms;
    // With last_time 1000 and an interval of 200, a step at 1199 is dropped and one at 1200
    // passes. The stepped flag lets the very first step through while last_time means nothing yet.
    if (steps.stepped && now < steps.last_time + npc_params->tuning.footsteps_min_interval) return;
    int16_t ground_material = -1;
    vec3f ground{0, 0, 0}, normal{0, 1, 0};
    if (!ph_body || !ph_body->get_ground(ground_material, ground, normal)) return;
    // Noted only once ground was found, so a step in the air does not use up the interval. A step
    // that fails on bone or material further down does.
    steps.last_time = now;
    steps.stepped = true;

    const int limb = limb_of(event);
    if (limb < 0) return;
    skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const str_shared& bone_name = npc_params->tuning.limb_bones[limb];
    const uint16_t bone = sk && !bone_name.empty() ? sk->find_bone(bone_name) : uint16_t(0xFFFF);
    if (bone == 0xFFFF) {
        debug_msg("!G object doesn't have foot/hand bone assigned [%s][%s][%s]", step_text(name),
                  step_text(get_model_name()), step_name(event));
        return;
    }
    const matrix at_bone = matrix_mul(k->bone_matrix(bone), world);
    const vec3f bone_pos{at_bone.m[3][0], at_bone.m[3][1], at_bone.m[3][2]};

    // A live support object's material replaces the one under the body. The value 0xFFFF means no
    // material on both paths, as the ground's initial -1 becomes 0xFFFF when cast.
    const bool supported = steps.support.is_alive() && steps.support_material != 0xFFFF;
    const uint16_t material = supported ? steps.support_material : uint16_t(ground_material);
    if (material == 0xFFFF) return;
    const model_resource* res = k->model();
    const uint16_t group =
        res ? pair_table_find(res->steps.base.data(), res->steps.base.size(), bone) : uint16_t(0xFFFF);
    const auto& tables = step_materials().steps();
    if (group == 0xFFFF || group >= tables.size() || material >= tables[group].descs.size()) return;
    const step_mtl_desc& row = tables[group].descs[material];
    const uint32_t kind = step_move_kind(event);
    const mtl_effect& set = row.effects[kind];

    const bool local_player = g_level && g_level->player_entity() == this;
    const bool network = g_engine.network != 0;
    if (allowed && !set.sound.name.empty()) {
        // Each side has one handle, shared by its foot and hand, so a new left step releases the
        // sound of the last left one. That happens before the hearing test, even if the new sound
        // is then not started.
        sound_ref& handle = steps.sounds[(event & 0x10u) ? 0 : 1];
        handle.release();
        handle.assign_from(set.sound);
        if (step_heard(step_listener(), bone_pos, network && controller_kind() == 0)) {
            sound_params p;
            p.flags = local_player ? 2596u : 2084u;
            p.position = bone_pos;
            const float volume = network && !local_player ? npc_params->tuning.net_foot_step_volume
                                                          : npc_params->tuning.foot_step_volume;
            p.volume = volume;
            start_step_sound(handle, p);
            steps.last_variation =
                row.snd_pitch_min + (row.snd_pitch_max - row.snd_pitch_min) * random_unit();
            ++steps.sounded;
        }
    }
    if (allowed && local_player) step_hook(event, kind);

    if (set.particle_count != 0) {
        const float dx = ground.x - bone_pos.x, dy = ground.y - bone_pos.y, dz = ground.z - bone_pos.z;
        // Other characters leave a print only when the limb is within 1 metre of the ground point;
        // the test compares squares to spare the root.
        if (local_player || dx * dx + dy * dy + dz * dz < 1.0f) {
            vec4f dir{world.m[2][0], world.m[2][1], world.m[2][2], 0.0f}, up{0, 1, 0, 0}, side{};
            make_basis_from_dir(dir, up, side);
            matrix pose = matrix::identity();
            // Copies the three basis vectors into the rows, indexing from x and so relying on x, y
            // and z lying next to each other in vec4f.
            for (int c = 0; c < 3; ++c) {
                pose.m[0][c] = (&side.x)[c];
                pose.m[1][c] = (&up.x)[c];
                pose.m[2][c] = (&dir.x)[c];
            }
            pose.m[3][0] = ground.x;
            pose.m[3][1] = ground.y;
            pose.m[3][2] = ground.z;
            // The count was found nonzero above, so the remainder has a divisor and picks one of
            // the listed effects.
            const str_shared& effect = set.particles[engine_random_step() % set.particle_count];
            spawn_footprint(pose, effect);
            ++steps.footprints;
        }
    }
}

const game_mtl_library& base_npc::step_materials() const {
    return g_game_mtl_library;
}

vec3f base_npc::step_listener() const {
    return g_sound ? g_sound->listener_view() : vec3f{0, 0, 0};
}

void base_npc::start_step_sound(sound_ref& handle, const sound_params& params) {
    if (g_sound) g_sound->play(handle, params, 0, ai_self());
}

void base_npc::spawn_footprint(const matrix& pose, const str_shared& effect) {
    if (g_level) g_level->spawn_particles(pose, {0, 0, 0}, effect);
}

// Returns true only when object or material changed, so a caller can tell a repeat from a new
// support. Objects are compared by their reference cell.
bool base_npc::set_support_object(const weak_ref& object, uint16_t material) {
    if (steps.support.cell() == object.cell() && steps.support_material == material) return false;
    steps.support = object;
    steps.support_material = material;
    return true;
}

// False means nothing changed: either there was no support, or the NPC is no longer alive, in
// which case its last support stays.
bool base_npc::clear_support_object() {
    if (!is_alive() || (!steps.support.cell() && steps.support_material == 0xFFFF)) return false;
    steps.support.reset();
    steps.support_material = 0xFFFF;
    return true;
}

// Needs precise_eyes set and camera_far clear, then the sound listener within 100 metres. The
// listener stands for the camera here, and without a sound manager it is the world's origin.
bool base_npc::is_camera_near() const {
    if (!(brain_state_word(0) & precise_eyes) || (brain_state_word(1) & camera_far)) return false;
    const vec3f l = step_listener();
    const float dx = world.m[3][0] - l.x, dy = world.m[3][1] - l.y, dz = world.m[3][2] - l.z;
    return dx * dx + dy * dy + dz * dz < 100.0f * 100.0f;
}
