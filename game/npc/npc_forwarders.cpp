// The thin layer between the NPC and its brain: motions and gestures played straight through the
// brain's animation, the effect table's choice, who the NPC may engage, the objects it owns, its
// activation and the entity flags that follow its health and eyes.
#include "ai/brain/base_brain_unit.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "animation/playback/graph_animator.h"
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "animation/data/motion.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/engine_random.h"
#include "core/strings/name_tables.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"

namespace {
// Row 3 of a world matrix holds the translation, so the position is read straight from it; the
// rotation rows play no part.
vec3f place_of(const uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

bool unnamed(const str_shared& s) {
    return s.is_null() || s.empty();
}

// Rows of unit length at right angles, the forward axis kept: a bone's scale or a skewed offset
// would otherwise carry into the object hung there.
void orthonormalise(matrix& m) {
    // Row 2 is the forward axis and row 1 the up axis. Both are copied out first, and the matrix
    // is written only at the end, so an early return leaves it exactly as it came.
    vec3f f{m.m[2][0], m.m[2][1], m.m[2][2]};
    vec3f u{m.m[1][0], m.m[1][1], m.m[1][2]};
    const float fl = length(f);
    // The negated comparison also catches a NaN length, which a plain "fl <= 1e-6f" would let
    // through to the division below.
    if (!(fl > 1e-6f)) return;
    f = f * (1.0f / fl);
    // Takes out of the up axis whatever part of it lies along forward. With f = (0,0,1) and u =
    // (0,1,1), d is 1 and u becomes (0,1,0).
    const float d = u.x * f.x + u.y * f.y + u.z * f.z;
    u = u - f * d;
    const float ul = length(u);
    // An up axis parallel to forward has nothing left after the subtraction, so no right axis
    // could be built from it.
    if (!(ul > 1e-6f)) return;
    u = u * (1.0f / ul);
    // The right axis is up cross forward: up (0,1,0) and forward (0,0,1) give (1,0,0). Swapping
    // the operands would mirror the matrix.
    const vec3f r{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    const vec3f rows[3] = {r, u, f};
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = rows[i].x;
        m.m[i][1] = rows[i].y;
        m.m[i][2] = rows[i].z;
        m.m[i][3] = 0.0f;
    }
    // The translation in row 3 is left alone; only its last element is set, so that the matrix is
    // a plain rigid transform again.
    m.m[3][3] = 1.0f;
}
} // namespace

// The result tells whether there is a skeleton to ask, not whether a motion was found: an empty or
// unknown name still returns true with id at 0xFFFF. A caller has to check both. The exact name is
// tried first and pick_motion() is the fallback.
bool base_npc::ai_motion_id(const str_shared& name, uint16_t& id) const {
    id = 0xFFFF;
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk) return false;
    if (name.is_null() || name.empty()) return true;
    id = sk->find_motion(name);
    if (id == 0xFFFF) id = sk->pick_motion(name);
    return true;
}

// Looks for the exact name only, without the pick_motion() fallback of ai_motion_id(), so a name
// that resolves there can fail here. Both outputs are zeroed before the first test and stay zero
// on each false return.
bool base_npc::ai_motion_header(const str_shared& name, uint32_t& frames, uint32_t& flags) const {
    frames = flags = 0;
    const skeleton_instance* k = get_kinematics();
    skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk || name.is_null() || name.empty()) return false;
    const uint16_t id = sk->find_motion(name);
    const skeleton::motion* m = id == 0xFFFF ? nullptr : sk->get_motion(id);
    if (!m) return false;
    frames = m->frame_count;
    flags = m->flags;
    return true;
}

// A null or empty name is refused before a str_shared is made from it. Callers use this to turn
// down a motion the skeleton lacks before the brain's movement is asked.
bool base_npc::ai_can_play_state(const char* name) const {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    return sk && name && *name && sk->find_motion(str_shared(name)) != 0xFFFF;
}

// Checks the skeleton first, then asks the brain's movement for the motion as a "gesture" that
// keeps the current animation state. The counter moves only for a flinch that was accepted; a
// refusal shows in the log alone.
bool base_npc::ai_flinch_request(const char* state_name) {
    if (!brain || !ai_can_play_state(state_name)) return false;
    const bool ok = brain->movement.play_motion(str_shared(state_name), str_shared("gesture"), true, 0, 2,
                                                true, false, -1.0f);
    if (ok) ++flinches_played;
    if (g_log_combat)
        log_printf("* [ai] combat: %s flinches \"%s\"%s", name.c_str() ? name.c_str() : "?", state_name,
                   ok ? "" : ", refused");
    return ok;
}

bool base_npc::ai_sequence_live() const {
    return animator() != nullptr || request_view != nullptr;
}

// Starts a named state by one of two routes, depending on whether the character has a graph. The
// force argument matters only on the request controller's route; the graph decides for itself
// whether it takes the state.
bool base_npc::ai_start_request(const str_shared& state, bool force) {
    if (state.is_null() || state.empty()) return false;
    // A character with a graph takes the request as a state of its graph, which takes a request
    // again only from a state that leads to it; the others through their request controller.
    if (graph_animator* g = animator()) {
        const bool taken = g->request(state, 1.0f, delegate(), delegate(), delegate(), 0, 0);
        // Written on success only, so after a refusal it still names the last state the graph
        // accepted.
        if (taken) graph_state_taken = state;
        if (g_log_combat)
            log_printf("* [ai] combat: %s asks its graph for [%s]%s", name.c_str() ? name.c_str() : "?",
                       state.c_str(), taken ? "" : ", refused");
        return taken;
    }
    return requests.start(state, force ? 1u : 0u) != 0;
}

// Only the graph can have a request under way in this sense; a character without one answers false
// whatever its request controller is doing.
bool base_npc::ai_request_on_way(const str_shared& name) const {
    const graph_animator* g = animator();
    return g && g->request_on_way(name);
}

bool base_npc::ai_uses_delta_presets() const {
    // Without presets of its own a kind keeps flinching by state.
    return kind_uses_delta_presets() && class_block && !class_block->combat.delta_presets.empty();
}

// Clears the output before anything can fail, so a false return comes with an empty name. The
// choice itself is left to the class block, which gets a fresh random seed along with the angle,
// body part and critical flag.
bool base_npc::hit_reaction_motion(str_shared& out, float angle, uint32_t body_part, bool critical) {
    out = str_shared();
    if (!class_block) return false;
    uint32_t seed = engine_random_step();
    const delta_preset* d =
        class_block->combat.pick_delta_preset(damage_preset(), angle, body_part, critical, seed);
    if (!d || d->motion.empty()) return false;
    out = d->motion;
    return true;
}

// Reads the yaw and zone the brain holds for a hit, so the hit has to reach the brain before this
// is called. It fails when no preset fits, when the skeleton lacks the motion or when the movement
// refuses; the && chain stops at the first of these.
bool base_npc::ai_play_hit_deltas(bool critical) {
    if (!brain) return false;
    str_shared motion;
    const bool found = hit_reaction_motion(motion, brain->hit_yaw, brain->hit_zone, critical);
    const bool ok =
        found && ai_can_play_state(motion.c_str()) &&
        brain->movement.play_motion(motion, str_shared("gesture"), true, 0, 2, true, false, -1.0f);
    if (ok) ++hit_deltas_played;
    if (g_log_combat)
        log_printf("* [ai] combat: %s plays hit delta \"%s\" of preset %u%s",
                   name.c_str() ? name.c_str() : "?", found ? motion.c_str() : "", unsigned(damage_preset()),
                   ok ? "" : ", refused");
    return ok;
}

// Kills through the ordinary hit() path, so that the death runs its usual steps. The local player,
// if there is one, is named as initiator; otherwise the hit has none. The damage gate flag also
// carries the hit past the minimum power and invulnerable tests at the start of hit().
void base_npc::ai_die_of_wounds() {
    if (!is_alive()) return;
    hit_desc h;
    if (uobject* player = g_level ? g_level->player_entity() : nullptr) h.initiator.set_object(player);
    h.power = h.impulse = 100000.0f;
    h.type = 3;
    // Settled here as a replicated hit is, so that a hosting game applies it at once.
    h.flags = hit_flag_damage_gate;
    hit(h);
}

// Without parameters the answers are neutral: zero intervals and a coefficient of 1, which leaves
// a multiplied value as it was.
void base_npc::ai_crit_params(uint32_t& slowdown, uint32_t& speedup, float& die_hard) const {
    slowdown = npc_params ? npc_params->tuning.crit_slowdown_interval : 0u;
    speedup = npc_params ? npc_params->tuning.crit_speedup_interval : 0u;
    die_hard = npc_params ? npc_params->tuning.die_hard_coef : 1.0f;
}

// On false the output is untouched, so the caller's own values stand. That happens without a game
// or when the tables have no preset for this state.
bool base_npc::ai_damage_reaction(uint32_t state, damage_reaction& out) const {
    const damage_handle_presets* p = g_game ? g_game->tables.damage_preset_at(state) : nullptr;
    if (!p) return false;
    out.heavy_threshold = p->crit_damage;
    out.light_threshold = p->hit_damage;
    out.heavy_interval = p->crit_cooldown;
    out.light_interval_alive = p->hit_cooldown;
    out.light_interval_dead = p->dead_hit_cooldown;
    out.long_crit = p->long_crit_cooldown;
    // A preset that plays its crit as a delta answers a heavy hit with a flinch.
    out.heavy_flinch = p->play_crit_as_delta ? 1 : 0;
    out.light_after_heavy = p->hit_delta_while_crit;
    return true;
}

// The index runs from 0 to 8. Past that the outputs are not written and the answer is false, while
// a valid index without parameters still answers true, with both values zero.
bool base_npc::ai_overpower_radius(uint32_t index, float& radius, float& factor) const {
    if (index >= 9) return false;
    radius = npc_params ? npc_params->tuning.overpower_radius[index] : 0.0f;
    factor = npc_params ? npc_params->tuning.overpower_dist_coef : 0.0f;
    return true;
}

bool base_npc::brain_play_motion(const str_shared& motion, const str_shared& state, bool keep_state,
                                 uint16_t option, uint8_t mode, bool try_default_part) {
    if (!brain) return false;
    return brain->movement.play_motion(motion, state, keep_state, option, mode, try_default_part, false,
                                       -1.0f);
}

// The param argument goes to the movement where other calls pass a state name such as "gesture",
// and the third argument is ignored. Unlike a flinch, a gesture does not ask for the default bone
// part to be tried.
bool base_npc::play_gesture(const str_shared& gesture, const str_shared& param, const str_shared& state,
                            uint8_t mode) {
    if (!brain) return false;
    (void)state;
    // A gesture plays over whatever the body does: the brain's animation state stays.
    const bool ok = brain->movement.play_motion(gesture, param, true, 0, mode, false, false, -1.0f);
    if (ok) ++gestures_played;
    return ok;
}

CONSOLE_VAR(int32_t, g_log_npc_delta, 0, 0, 1, cmd_var,
            "NPC: log the delta motions scripts play and stop on a character's bone parts (1) or not (0)");

// An empty motion name means stop: the movement is then given an empty name for the same part. The
// result tells whether the movement accepted the play or the stop.
bool base_npc::vs_play_delta(const str_shared& motion, const str_shared& part, const str_shared& request,
                             uint8_t force_looped) {
    if (!brain) return false;
    const bool stop = !motion.c_str() || !motion.c_str()[0];
    bool ok = false;
    {
        // The lock covers the motion and the request test together, and is let go before the
        // logging below. Only the two low bits of force_looped pass: 5 becomes 1.
        owner_lock_scope lock(owner_thread);
        // Over whatever the body does, blended as the hit reactions are; the looping asked rides in
        // the option byte.
        ok = brain->movement.play_motion(stop ? str_shared() : motion, part, true, force_looped & 3u, 2,
                                         false, false, -1.0f);
        // The request is tested only once the motion was accepted, so a refused delta leaves the
        // request controller as it was.
        if (ok && request.c_str() && request.c_str()[0]) requests.test(request);
    }
    if (g_log_npc_delta.get()) {
        const char* who = name.c_str() ? name.c_str() : "?";
        const char* on = part.c_str() ? part.c_str() : "";
        if (stop)
            log_printf("* [npc] %s: delta on [%s] %s", who, on, ok ? "stopped" : "not stopped");
        else
            log_printf("* [npc] %s: delta [%s] on [%s], looping %u, %s", who, motion.c_str(), on,
                       unsigned(force_looped & 3u), ok ? "played" : "refused");
    }
    return ok;
}

// A living or dying NPC with a brain may fall; others get false. Past that test the answer is
// true, and whether anything actually played is told by the log line.
bool base_npc::vs_fall(const str_shared& left, const str_shared& right, bool as_delta) {
    if (!brain || !(is_alive() || is_dying())) return false;
    // Built once and kept, so the names are not interned again at each fall.
    static const str_shared delta_part("custom_delta"), left_param("fall_left"), right_param("fall_right"),
        fall("fall");
    bool played = false;
    {
        owner_lock_scope lock(owner_thread);
        if (as_delta) {
            // Looped, over whatever the body does, as a script's delta plays.
            played = brain->movement.play_motion(left, delta_part, true, 1, 2, false, false, -1.0f);
            // In this form only the left motion is used; the right one appears in the log alone.
            if (played) requests.test(delta_part);
        } else {
            const bool l = brain->movement.play_motion(left, left_param, true, 0, 0, false, false, -1.0f);
            const bool r = brain->movement.play_motion(right, right_param, true, 0, 0, false, false, -1.0f);
            // The request is started even if both sides were refused. The fall counts as played
            // when it starts and at least one of the two motions was taken.
            played = requests.start(fall, 0) != 0 && (l || r);
        }
    }
    if (g_log_npc_delta.get())
        log_printf("* [npc] %s: fall [%s]/[%s]%s, %s", name.c_str() ? name.c_str() : "?",
                   left.c_str() ? left.c_str() : "", right.c_str() ? right.c_str() : "",
                   as_delta ? " as a delta" : "", played ? "played" : "refused");
    return true;
}

bool base_npc::vs_set_ik_update(bool on) {
    owner_lock_scope lock(owner_thread);
    ik_update = on;
    return true;
}

// A chain of refusals: the first rule that fails answers false, and a request passes only when
// none does. It changes nothing, so it may be asked ahead of the request itself.
bool base_npc::motion_request_allowed(const vs_container* owner_block) const {
    // While a script container holds the lock, requests from others are refused, and so is a
    // request that names no container.
    if (lock_vs_ && owner_block != lock_vs_) return false;
    if (!is_alive() && !is_dying()) return false;
    // A dying NPC takes motions while something hangs on it or while dying_mask holds a bit
    // besides the dependants' one, such as that of the death motion. The dependants' bit alone,
    // with the list already empty, is not enough.
    if (!is_alive() && dependants.empty() && !(dying_mask & ~dying_dependants_bit)) return false;
    if (brain_jumping_or_climbing() && !brain_allows_motion_while_jumping()) return false;
    // An NPC bound to an action target obeys only scripts owned by that very target, matched by
    // id. With target 17, a container owned by 17 passes; one owned by 18 or a request with no
    // container does not.
    if (has_action_target()) {
        const vs_owner* by = owner_block ? owner_block->owner() : nullptr;
        const uobject* target = brain->action_target.get<uobject>();
        if (!by || !target || by->vs_owner_id() != target->id) return false;
    }
    return true;
}

bool base_npc::is_action_target(const uobject* o) const {
    return o && has_action_target() && brain->action_target.get<uobject>() == o;
}

// Stores a weak link, so holding a target does not keep it in existence. A null object is refused
// rather than taken as a wish to clear; clear_action_target() is for that.
bool base_npc::set_action_target(uobject* o) {
    if (!brain || !o) return false;
    owner_lock_scope hold(owner_thread);
    brain->action_target.assign(o->get_weak_link());
    return true;
}

void base_npc::clear_action_target() {
    if (!brain) return;
    owner_lock_scope hold(owner_thread);
    brain->action_target.reset();
}

// Walks the effect table once and draws one of the rows that fit, without first collecting them.
// Returns the length of the chosen name, or 0 with an empty output when no row fits.
uint32_t base_npc::pick_effect(float value, uint32_t filter, const str_shared& key, str_shared& out) const {
    out = str_shared();
    const uint32_t kind = effect_kind();
    const bool player = g_level && g_level->player_entity() == this;
    uint32_t matches = 0;
    for (const effect_row& r : effect_rows) {
        // Rows for the player and for the others are kept apart: the player flag has to equal this
        // character's, so a player's row does not serve as a fallback for an NPC.
        if (r.kind != kind || r.key != key || r.player != player) continue;
        // The range includes both ends with a little slack for rounding: a row from 0 to 1 still
        // takes 1.0005.
        if (value < r.min - 0.001f || value > r.max + 0.001f) continue;
        // A 1 in either of the row's filter slots lets it match whatever filter is asked for;
        // otherwise one of the two slots has to equal it.
        if (r.filter[0] != 1 && r.filter[1] != 1 && r.filter[0] != filter && r.filter[1] != filter) continue;
        ++matches;
        // The n-th match takes the place with chance 1/n, so each ends chosen alike.
        const float roll = float(engine_random_step() & 0x7FFF) / 32767.0f;
        // The first match is taken for certain, as the roll is at most 1. The second replaces it
        // at a roll up to 1/2, the third at one up to 1/3; of three matches the first thus
        // survives with 1/2 times 2/3, which is 1/3.
        if (roll * float(matches) <= 1.0f) out = r.name;
    }
    return out.is_null() ? 0u : uint32_t(out.length());
}

// The player has a rule of its own and is settled first: if hostile, or if this brain's level is
// 0, it may be engaged at any distance. Another object has to be near, alive and the enemy the
// brain already holds.
bool base_npc::can_engage(const uobject* o) const {
    if (!o) return false;
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (o == player && (is_enemy(o) || brain_level() == 0)) return true;
    const vec3f a = place_of(*this), b = place_of(*o);
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    // Squared distances are compared, which saves the root: 400 is 20 units.
    if (dx * dx + dy * dy + dz * dz > 400.0f) return false;
    if (!o->is_alive() || !brain) return false;
    const weak_ref e = brain->brain_enemy();
    return e.get<uobject>() == o;
}

// Records the object by weak link, so an entry may outlive what it points at; destroy_owned()
// clears such entries away. The key is what a later detach finds the object by, and several
// entries may share one.
void base_npc::own_object(uobject* o, uint32_t key) {
    if (!o) return;
    if (owned_object* slot = owned.emplace_back()) {
        slot->object.assign(o->get_weak_link());
        slot->key = key;
    }
}

// With a key, destroys the objects stored under it; with null, all of them. Returns how many
// living objects it handled. Entries whose object is already gone are dropped whatever their key
// and are not counted.
uint32_t base_npc::destroy_owned(const uint32_t* key) {
    uint32_t queued = 0;
    for (uint32_t i = 0; i < owned.size();) {
        uobject* o = owned[i].object.get<uobject>();
        // Only a living object under another key is stepped over. The index moves on here alone,
        // because a removal brings a new entry to the same place: from [A, B, C], removing A
        // leaves [C, B] and C is looked at next.
        if (key && o && owned[i].key != *key) {
            ++i;
            continue;
        }
        if (o) {
            if (g_entity_manager) g_entity_manager->destroy(o);
            ++queued;
        }
        // The last entry fills the gap; the walk looks at the same place again.
        owned[i] = owned[owned.size() - 1];
        owned.pop_back();
    }
    return queued;
}

// Spawns an object of the named class at a bone and records it under the request's key. Null comes
// back when bit 0 of the flags is set, a class or bone name is missing, there is no model or
// entity manager, or the spawn fails.
uobject* base_npc::attach_object(const attach_request& r, const attach_place& p) {
    if (r.flags & 1u) return nullptr;
    if (unnamed(r.object_class) || unnamed(p.bone) || !model || !g_entity_manager) return nullptr;
    // Starts from the NPC's own transform, which stays in use when the model has no bone of that
    // name: the object then appears at the NPC's origin instead of failing.
    matrix at = world;
    const skeleton_instance* k = get_kinematics();
    const uint16_t bone = k ? k->find_bone_id(p.bone) : uint16_t(0xFFFF);
    if (bone != 0xFFFF) compute_attached_xform(at, world, k, bone, p.offset, vec3f{1.0f, 1.0f, 1.0f});
    orthonormalise(at);
    owner_lock_scope hold(owner_thread);
    // Whatever already hangs under this key goes before the new object is spawned, so attaching
    // twice with one key replaces instead of piling up.
    destroy_owned(&r.key);
    const uint32_t cls = make_clsid(r.object_class.c_str());
    const weak_ref made =
        g_entity_manager->spawn_entity(cls, static_data_key_none, g_entity_manager->allocate_high(), id,
                                       str_shared(""), p.bone, p.offset, nullptr, 0, false, false, &at);
    uobject* o = made.get<uobject>();
    if (!o) {
        log_printf("! [%s] cannot attach an object of class [%s] at [%s]", name.c_str() ? name.c_str() : "",
                   r.object_class.c_str(), p.bone.c_str());
        return nullptr;
    }
    // The visual is optional. Without one the object keeps what its class gave it at the spawn.
    if (!unnamed(r.visual)) o->rebind_visual(r.visual.c_str());
    own_object(o, r.key);
    return o;
}

// Bit 0 of the flags blocks a detach just as it blocks an attach. Returns the number of objects
// destroyed under the key, 0 if none hung there.
uint32_t base_npc::detach_object(const attach_request& r) {
    if (r.flags & 1u) return 0;
    owner_lock_scope hold(owner_thread);
    return destroy_owned(&r.key);
}

// The component test comes before the query, since the memory is asked only once its components
// are set. The kind is used as a yes or no: different nonzero values ask the same question.
bool base_npc::knows_object(const weak_ref& o, uint32_t kind) const {
    if (!is_alive() || !brain || !brain->memory.all_components_set()) return false;
    return !brain->memory.object_info_by_link(o, true, kind != 0).free();
}

bool base_npc::remembers_object(const weak_ref& o) const {
    if (!is_alive() || !brain || !brain->memory.all_components_set()) return false;
    return brain->memory.is_alive_in_memory(o, false, true);
}

// Puts an enemy into the brain's memory at the position of a second object, so the NPC can be told
// of a foe somewhere other than where it stands. The tests run in order and the first failure
// names the answer: 0 health gives no_brain even for an object that is no enemy.
vs_script_target::enemy_answer base_npc::vs_set_enemy(const weak_ref& enemy, const weak_ref& point,
                                                      bool threat, bool lock) {
    if (!is_alive() || health <= 0.0f || !brain || !brain->memory.all_components_set())
        return enemy_answer::no_brain;
    const uobject* foe = enemy.get<uobject>();
    const uobject* at = point.get<uobject>();
    if (!foe || !at || !is_enemy(foe)) return enemy_answer::not_enemy;
    // A melee script that holds this NPC and its enemy together keeps the two bound.
    const weak_ref current = brain->enemy;
    // Asks whether the current enemy's brain in turn holds this NPC. The link's cell is tested for
    // null first, so that two empty links do not count as a match.
    if (const base_npc* held = current.is_alive() ? uobject_cast<base_npc>(current.get<uobject>()) : nullptr;
        held && held->brain && held->brain->owner_as_enemy.cell() &&
        held->brain->owner_as_enemy.cell() == ai_self().cell())
        return enemy_answer::melee_locked;
    const vec3f p{at->world.m[3][0], at->world.m[3][1], at->world.m[3][2]};
    owner_lock_scope hold(owner_thread);
    brain->memory.add_memory(p, enemy, threat, lock, -1.0f);
    return enemy_answer::taken;
}

void base_npc::memory_update() {
    if (!brain || !brain->memory.all_components_set()) return;
    brain->memory.set_member_bit(brain->memory.member_bit_of_npc());
}

// Makes the other NPC known at the given place and enters one record in both lists. The record is
// kept as a bare address that detach_interaction() later compares, so it has to stay valid until
// then. Nothing is entered when this NPC's brain or memory is not ready.
bool base_npc::attach_interaction(base_npc* other, const vec3f& at, uint32_t ms, bool danger_only,
                                  bool lock_enemy, const void* record) {
    if (!other || other == this || !record) return false;
    owner_lock_scope hold(owner_thread);
    if (!brain || !brain->memory.all_components_set()) return false;
    weak_ref link;
    link.set_object(static_cast<uobject*>(other));
    // The memory takes seconds: 2500 ms becomes 2.5. vs_set_enemy() passes -1 in the same place,
    // so a negative value is a case of its own there.
    brain->memory.add_memory(at, link, danger_only, lock_enemy, float(ms) * 0.001f);
    interactions.push_back(record);
    {
        owner_lock_scope other_hold(other->owner_thread);
        other->interactions.push_back(record);
    }
    other->refresh_entity_flags();
    return true;
}

// Undoes attach_interaction() for both sides. The result speaks for this NPC's list only, and a
// record missing from either list does no harm.
bool base_npc::detach_interaction(base_npc* other, const void* record) {
    if (!record) return false;
    owner_lock_scope hold(owner_thread);
    auto drop = [record](u_vector<const void*>& list) {
        for (uint32_t i = 0; i < list.size(); ++i)
            if (list[i] == record) {
                // Takes out the first match and stops, so a record attached twice needs two
                // detaches.
                list.erase(i);
                return true;
            }
        return false;
    };
    const bool here = drop(interactions);
    // Skipped when both names mean the same NPC, or a second copy of the record would be dropped
    // from the one list.
    if (other && other != this) {
        {
            owner_lock_scope other_hold(other->owner_thread);
            drop(other->interactions);
        }
        other->refresh_entity_flags();
    }
    return here;
}

// Type 0 keeps the present activity, and type 2 does while no living activator is linked. Other
// values, and type 2 with an activator, send the NPC back to its idle state. The flags are
// refreshed in both cases.
bool base_npc::set_activation(uint32_t type) {
    // Type 2 keeps an NPC that nobody activated.
    const bool stays = type == 0 || (type == 2 && !activator.is_alive());
    refresh_entity_flags();
    if (!stays) reset_ai_activity();
    return stays;
}

// The running script is stopped even without a brain. With one, the path, the turn and the pending
// requests are cleared before the idle action is asked for, so nothing left over competes with it.
void base_npc::reset_ai_activity() {
    brain_stop_script();
    if (!brain) return;
    brain->movement.clear_path(false, true);
    brain->end_turn();
    requests.reset();
    // "reset" first when it already is "idle", so that "idle" is taken again.
    brain->request_target_action((*anim_state_names())[1]);
}

// Derives two flags from health and brain and leaves the other bits alone. It has to be called
// after a change to either, as the flags do not follow by themselves. The word is built in a local
// and written once, so no half-made value is seen between the steps.
void base_npc::refresh_entity_flags() {
    uint32_t f = life_flags;
    f = health > 0.0f ? (f | flag_alive) : (f & ~flag_alive);
    f = health > 0.0f && brain && brain->memory.all_components_set() ? (f | flag_seeing) : (f & ~flag_seeing);
    life_flags = f;
}

// The bit stands for a body without health that still has something hanging on it. With health at
// 0 and one dependant it is set; once the list is empty or health is back it is cleared.
void base_npc::update_dependants_bit() {
    const uint32_t mask = health <= 0.0f && !dependants.empty() ? (dying_mask | dying_dependants_bit)
                                                                : (dying_mask & ~dying_dependants_bit);
    // Written only on a change: other threads read the word.
    if (mask != dying_mask) dying_mask = mask;
}

// A dependant already listed is not added again, so it hears of a hit once. The list keeps the
// bare pointer, which means the dependant must be removed before it is destroyed.
void base_npc::add_dependant(dependant* d) {
    for (dependant* e : dependants)
        if (e == d) return;
    dependants.push_back(d);
    update_dependants_bit();
}

// The bit is brought up to date even if the dependant was not found. Removing the last one from a
// corpse clears it, which can be what lets the death finish.
void base_npc::remove_dependant(dependant* d) {
    for (size_t i = 0; i < dependants.size(); ++i) {
        if (dependants[i] != d) continue;
        dependants.erase(i);
        break;
    }
    update_dependants_bit();
}

// With only_kind set, just the dependants of that kind are told; otherwise kind is ignored. The
// bit is settled before the round, so that listeners see it right, and again after, as they may
// have left meanwhile.
void base_npc::notify_dependants(const hit_desc& h, bool only_kind, uint8_t kind) {
    update_dependants_bit();
    // A copy: a dependant told of the hit may leave the list.
    u_vector<dependant*> told;
    for (dependant* d : dependants)
        told.push_back(d);
    for (dependant* d : told)
        if (!only_kind || d->dependant_kind() == kind) d->on_owner_hit(h);
    update_dependants_bit();
}
