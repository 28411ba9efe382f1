// The NPC's side of hits and death: which hits count, the bounded impulse, the flinch direction,
// and the death that requests its motion, hands the body to the ragdoll and tells the listeners.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ai/tasks/human/human_brain_unit.h"
#include "animation/playback/graph_animator.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "core/console/cmd_base.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/strings/name_tables.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/level/game_mtl_library.h"
#include "game/weapons/bullets/hit_desc.h"

namespace {

constexpr uint8_t type_burn = 0, type_shock = 1, type_explosion = 4, type_fire_wound = 5;
// Local names for bits shared with other hit code: a hit that carries the below-border flag counts
// as scripted here, and one with the damage gate flag as forced.
constexpr uint16_t flag_scripted = hit_flag_below_border, flag_forced = hit_flag_damage_gate;
// The three differ in reach. Restricted shuts out the player's damage to an NPC; immortal makes
// can_be_hurt() refuse while the hit still runs through hit(); invulnerable does that too and also
// ends an unforced hit() early.
constexpr uint8_t npc_flag_restricted = 0x02, npc_flag_immortal = 0x04, npc_flag_invulnerable = 0x08;
// Held in dying_mask while a death motion plays. As long as it is set the body does not count as
// fully dead in die_of().
constexpr uint32_t dying_anim_bit = 2;

// Gives the log calls a printable string, since a null name must not reach a %s.
const char* text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// An initiator whose link is no longer alive counts as none, so the callers have a single case to
// handle: null means nobody is known to have dealt the hit.
uobject* live_initiator(const hit_desc& h) {
    uobject* o = h.initiator.get<uobject>();
    return o && h.initiator.is_alive() ? o : nullptr;
}

vec3f position_of(const uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

// The heading around the vertical axis, 0 along +z and a quarter turn along +x. A vector straight
// up or down has no heading and gives 0.
float yaw_of(const vec3f& v) {
    return (v.x == 0.0f && v.z == 0.0f) ? 0.0f : std::atan2(v.x, v.z);
}

// "npc_hit <name> <power> [plain] [burn] [from <attacker>]": a scripted wound (a fire's with "burn") of that
// power on the named character at its next post-update; a configuration file may name one before its level is
// there. A diagnostic of the death path.
struct pending_hit {
    // Guards the fields below against the console writing them while a character takes them. The
    // armed flag stays outside it, so that the usual case, no hit pending, costs one atomic read.
    spin_lock lock;
    str_shared name;
    str_shared attacker;
    float power = 0.0f;
    bool plain = false;
    bool burn = false;
    std::atomic<bool> armed{false};
} g_pending_hit;

// Reads "bob 50 plain from amy" as target bob, power 50, ordinary rules, attacker amy. The
// optional words are looked for in a fixed order, plain, burn, from; one out of its place is
// passed over without a message. Nothing is stored until the whole line has been read.
void cmd_npc_hit(const char* args) {
    const char* a = args ? args : "";
    while (*a == ' ')
        ++a;
    const char* end = a;
    while (*end && *end != ' ')
        ++end;
    char* after = nullptr;
    // The number starts right after the name, and strtof skips the spaces and leaves "after" at
    // what follows. A line that ends with the name gets power 0 and is turned down below.
    const float power = *end ? std::strtof(end, &after) : 0.0f;
    // Written as a negation so that a power of NaN is refused along with zero and negative ones.
    if (end == a || !(power > 0.0f)) {
        log_printf("~ npc_hit: a name and a power above 0 are needed");
        return;
    }
    // "plain" after the power: a wound as an attacker deals it, which the difficulty and
    // the target's own rules scale as any other.
    while (after && *after == ' ')
        ++after;
    // The word must end at a space or at the end of the line, so "plainly" is not taken for
    // "plain".
    const bool plain = after && std::strncmp(after, "plain", 5) == 0 && (after[5] == ' ' || !after[5]);
    if (plain) after += 5;
    while (after && *after == ' ')
        ++after;
    const bool burn = after && std::strncmp(after, "burn", 4) == 0 && (after[4] == ' ' || !after[4]);
    if (burn) after += 4;
    // "from <attacker>": the wound is that entity's, so what hears of a death hears who dealt it.
    while (after && *after == ' ')
        ++after;
    std::string attacker;
    if (after && std::strncmp(after, "from", 4) == 0 && (after[4] == ' ' || !after[4])) {
        const char* n = after + 4;
        while (*n == ' ')
            ++n;
        const char* n_end = n;
        while (*n_end && *n_end != ' ')
            ++n_end;
        attacker.assign(n, size_t(n_end - n));
        if (attacker.empty()) {
            log_printf("~ npc_hit: \"from\" needs the attacker's name");
            return;
        }
    }
    // There is one slot: a second command before the first was taken replaces it.
    lock_guard<spin_lock> g(g_pending_hit.lock);
    g_pending_hit.name = str_shared(std::string(a, size_t(end - a)).c_str());
    g_pending_hit.attacker = attacker.empty() ? str_shared() : str_shared(attacker.c_str());
    g_pending_hit.power = power;
    g_pending_hit.plain = plain;
    g_pending_hit.burn = burn;
    // Set after the fields, so a reader that sees the flag finds a complete hit behind it.
    g_pending_hit.armed.store(true, std::memory_order_release);
}

cmd_func npc_hit_cmd("npc_hit", &cmd_npc_hit, cmd_enabled);

} // namespace

// Delivers the console's hit to the character it names. Others leave it armed, so it waits until a
// character of that name asks.
void base_npc::take_pending_hit() {
    if (!g_pending_hit.armed.load(std::memory_order_acquire)) return;
    float power = 0.0f;
    bool plain = false, burn = false;
    str_shared attacker;
    {
        lock_guard<spin_lock> g(g_pending_hit.lock);
        // Compared under the lock, as the name may have changed since the flag was read. The name
        // is cleared below together with the flag, so a second character of the same name that had
        // already seen the flag no longer matches.
        if (g_pending_hit.name != name) return;
        power = g_pending_hit.power;
        plain = g_pending_hit.plain;
        burn = g_pending_hit.burn;
        attacker = g_pending_hit.attacker;
        g_pending_hit.armed.store(false, std::memory_order_relaxed);
        g_pending_hit.name = str_shared();
        g_pending_hit.attacker = str_shared();
    }
    hit_desc h;
    if (!attacker.is_null()) {
        // The hit has been taken from its slot by now, so an unknown attacker drops it for good
        // instead of leaving it to be tried again.
        h.initiator = g_entity_manager ? g_entity_manager->find_by_name(attacker) : weak_ref();
        if (!h.initiator.is_alive()) {
            log_printf("~ npc_hit: no attacker [%s]", text(attacker));
            return;
        }
    }
    h.power = power;
    h.type = burn ? type_burn : uint8_t(3); // a fire's or a wound
    // An ordinary hit carries no flags. Otherwise it is marked as scripted, which among other
    // things keeps the HUD's hit mark away.
    h.flags = plain ? 0 : flag_scripted;
    // The shot travels the way the character faces, so it arrives from behind:
    // hit_direction_mask() gives 4 for it.
    h.direction = normal16_pack(world.m[2][0], world.m[2][1], world.m[2][2]);
    if (attacker.is_null())
        log_printf("npc_hit: [%s] takes a hit of power %g", text(name), double(power));
    else
        log_printf("npc_hit: [%s] takes a hit of power %g from [%s]", text(name), double(power),
                   text(attacker));
    hit(h);
    // Reported after the hit, so the scripts receive the health that is left.
    if (g_level) g_level->script_events.report_health(get_self_ref(), health);
}

// Sorts a shot into sectors around the body. The direction is that of travel, so a shot against
// the facing comes from the front and gives 1, and one along it comes from behind and gives 4. The
// sides are 2 and 8, and the diagonals add their neighbours: 12 is 4 and 8, 3 is 1 and 2.
uint32_t base_npc::hit_direction_mask(const vec3f& dir, const vec3f& face, bool four_square) {
    // The angle is taken in 16-bit turns: a sector's edge keeps half a step of slack, so a shot
    // exactly on it stays in the narrower sector.
    constexpr float pi = 3.14159265358979f + 4.8e-5f;
    const float a = std::fabs(angle_diff_q16(-yaw_of(face), -yaw_of(dir)));
    // The vertical part of the cross product tells the side. Facing +z, a shot travelling toward
    // +x gives 1, which is positive, and so ends in 8; one toward -x ends in 2.
    const bool side = face.z * dir.x - face.x * dir.z > 0.0f;
    // Four sectors of 90 degrees: up to 45 from the facing is 4, beyond 135 is 1, and between them
    // lies a side. The other form has eight sectors of 45 degrees, whose edges fall at 22.5, 67.5,
    // 112.5 and 157.5.
    if (four_square) {
        if (a <= pi / 4.0f) return 4;
        if (a > 3.0f * pi / 4.0f) return 1;
        return side ? 8 : 2;
    }
    if (a <= pi / 8.0f) return 4;
    if (a <= 3.0f * pi / 8.0f) return side ? 12 : 6;
    if (a <= 5.0f * pi / 8.0f) return side ? 8 : 2;
    if (a <= 7.0f * pi / 8.0f) return side ? 9 : 3;
    return 1;
}

// Kind 0 switches immortal and other values switch invulnerable. The two bits are independent, so
// turning one off leaves the other in force.
void base_npc::vs_set_protection(uint8_t kind, bool on) {
    const uint8_t bit = kind == 0 ? npc_flag_immortal : npc_flag_invulnerable;
    base_npc_flags = uint8_t(on ? base_npc_flags | bit : base_npc_flags & ~bit);
}

// Sets the bit that can_be_hurt() reads: while it is on, the player's hits do this NPC no harm,
// though others' still do.
bool base_npc::vs_set_scripted(bool on) {
    base_npc_flags =
        uint8_t(on ? base_npc_flags | npc_flag_restricted : base_npc_flags & ~npc_flag_restricted);
    return true;
}

bool base_npc::vs_set_dispersion_factor(float factor) {
    vs_dispersion_factor = factor;
    return true;
}

// Immortal is looked at first, so with both bits set the log names that one. Asking with report
// false keeps a test made for each hit out of the log.
bool base_npc::check_god_mode(bool report) const {
    const char* why = (base_npc_flags & npc_flag_immortal)       ? "VS immortal is ON"
                      : (base_npc_flags & npc_flag_invulnerable) ? "VS invulnerable is ON"
                                                                 : nullptr;
    if (why && report) log_printf("%s", why);
    return why != nullptr;
}

// Decides whether a hit counts as an enemy's. Most doubtful cases fall to true; false is left for
// a burn, shock, fire wound or another's explosion on a living target whose dealer is no enemy. A
// friend's burn can thus be refused while the same friend's wound of type 3 counts.
bool base_npc::is_hostile_hit(const hit_desc& h) const {
    if (g_engine.network && (h.flags & flag_forced)) return true;
    const uobject* from = live_initiator(h);
    const bool no_other = !from || from == this;
    if ((h.flags & hit_flag_positioned) && no_other) return true;
    const bool checked = h.type == type_burn || h.type == type_shock || h.type == type_fire_wound ||
                         (h.type == type_explosion && !no_other);
    if (!checked) return true;
    // A dead target also answers true, so the question can have another answer after a fatal hit
    // than before it.
    if (!from || !is_alive() || friend_type == 0) return true;
    const centity* c = uobject_cast<centity>(const_cast<uobject*>(from));
    return !c || c->is_enemy(this);
}

bool base_npc::can_be_hurt(const hit_desc& h) const {
    if (check_god_mode(false) || !is_hostile_hit(h)) return false;
    const uobject* from = live_initiator(h);
    // Damage the player does to itself is not caught by the restricted bit, and neither is a hit
    // on another player.
    const bool from_player = from && from != this && uobject_is<cplayer>(from);
    return !(from_player && !uobject_is<cplayer>(this) && (base_npc_flags & npc_flag_restricted));
}

// Rewrites the power in place, so what follows in hit() works with the modified value. The local
// player's own hits taken are left as they are, and without a local player nothing is changed.
void base_npc::brain_pre_hit(hit_desc& h) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (brain && player && player != this) h.power = brain->damage_modifier(h.power);
}

// Takes a hit through its stages: early refusals, the brain's change of power, the damage itself,
// the HUD, the brain's and ragdoll's reactions, and last the flinch direction. True means the
// damage stage accepted it, even when no flinch follows. The hit is changed on the way, so a
// caller should not reuse it as it was.
bool base_npc::hit(hit_desc& h) {
    uobject* from = live_initiator(h);
    if (state_flags & uobject_excluded) {
        log_printf("!G shooting at unactivated NPC [%s][%s]%s", text(name),
                   from ? text(from->name) : "unknown", (h.flags & flag_scripted) ? "[scripted hit]" : "");
        return false;
    }
    if (!(h.flags & flag_forced)) {
        // Both have to be small for the hit to be dropped: power 0.01 with impulse 50 still goes
        // on, as it can push the body.
        if (h.power < 0.05f && h.impulse < 20.0f) return false;
        if (base_npc_flags & npc_flag_invulnerable) return false;
    }
    play_remote_impact(h);
    brain_pre_hit(h);
    const bool self_hit = from == this;
    // Asked before the damage is applied, because the answer depends on the target being alive.
    // Asked afterwards, a friend's fatal burn would count as hostile.
    const bool hurts = can_be_hurt(h);
    // Power and health are kept from before the damage stage, which receives the hit by reference
    // and changes the health.
    const float power = h.power;
    const float before = health;
    if (!centity::hit(h)) return false;
    const float after = health;
    // The HUD's mark for the local player's hits on the living.
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    // Excludes scripted hits, hits flagged to leave no mark, burns, very weak ones and blows to a
    // body that was already dead. The health from before is what counts, so the killing shot still
    // gets its mark.
    if (from && from == player && player != this && !(h.flags & (flag_scripted | hit_flag_no_mark)) &&
        h.type != type_burn && h.power >= 0.05f && before > 0.0f) {
        const vec3f a = position_of(*from), b = position_of(*this);
        const float d = length(vec3f{a.x - b.x, a.y - b.y, a.z - b.z});
        if (!far_claymore_hit(d, h.source_class)) {
            ++hit_marks;
            if (g_game && g_game->hud) g_game->hud->show_hit_mark(is_friend(from) ? 3u : 1u, d, h.power);
        }
    }
    // The player's own hits on itself and those of others tell the HUD where the damage came from.
    if (player == this && hurts && g_game && g_game->hud) {
        weak_ref own;
        own.set_object(static_cast<uobject*>(this));
        const vec3f at = position_of(*this);
        vec3f source = from ? position_of(*from) : at;
        // A NaN in the first coordinate means the hit carries no position of its own. If it has
        // one, that wins over the initiator's present place, which may have changed since the
        // shot.
        if (!std::isnan(h.initiator_pos[0])) {
            source = vec3f{h.initiator_pos[0], h.initiator_pos[1], h.initiator_pos[2]};
        } else if (!from) {
            // Without an initiator the hit came from where its direction points back to.
            const normal16_vec d = normal16_unpack(h.direction);
            // Goes back 2 units against the direction from a point 1.5 above the feet. With the
            // body at the origin and a direction of (0,0,1), the source is (0, 1.5, -2).
            source = vec3f{at.x - d.x * 2.0f, at.y + 1.5f - d.y * 2.0f, at.z - d.z * 2.0f};
        }
        g_game->hud->on_player_hit(h, true, uint32_t(-1), own, source, false, false);
    }
    // Caps the impulse for the living only; a fatal hit keeps its full push for the ragdoll. A
    // negative bound, as used without parameters, means no cap.
    const float bound = npc_params ? npc_params->tuning.hit_impulse_upper_bound : -1.0f;
    if (after > 0.0f && bound >= 0.0f) h.impulse = std::fmax(0.0f, std::fmin(h.impulse, bound));
    const bool hostile = !self_hit && is_hostile_hit(h);
    base_npc* dealer = from ? uobject_cast<base_npc>(from) : nullptr;
    // The brain hears of hostile hits on a living body, and on a dead one while its death motion
    // still plays.
    if ((after > 0.0f || (dying_mask & dying_anim_bit)) && hostile) {
        const float level = npc_params ? npc_params->tuning.wounded_level : 0.0f;
        // True for the one hit that crosses the level, not for those that follow below it: with a
        // level of 30, going from 50 to 20 counts and from 20 to 10 does not.
        if (after < level && before > level &&
            float(engine_random_step()) / 32767.0f < npc_params->tuning.wounded_probability)
            brain_wounded();
        brain_hit(h);
        if (dealer) {
            dealer->brain_hit_dealt(h);
            dealer->on_hit_dealt(*this, h);
        }
    }
    // Comes after the brain's part and before the ragdoll's, so a death motion that this hit
    // breaks off is already settled when the physics gets the push.
    if (dying_mask != 0) interrupt_dying(h);
    if (npc_ph_skeleton* s = create_ph_skeleton()) s->on_hit(h);
    // A hit that did no harm, or one's own that is neither a burn nor an explosion, ends here: it
    // has been applied but leaves no direction and no flinch.
    if ((self_hit && h.type != type_burn && h.type != type_explosion) || !hurts || power < 0.05f) return true;
    const normal16_vec d = normal16_unpack(h.direction);
    vec3f dir{d.x, d.y, d.z};
    // A hit without a usable direction gets one from the dealer to this body. If both stand in the
    // same place it stays zero rather than being divided by zero.
    if (length(dir) <= 0.001f && from) {
        const vec3f a = position_of(*from), b = position_of(*this);
        dir = {b.x - a.x, b.y - a.y, b.z - a.z};
        const float l = length(dir);
        if (l > 0.0f) dir = dir * (1.0f / l);
    }
    const vec3f face{world.m[2][0], world.m[2][1], world.m[2][2]};
    last_hit_mask = hit_direction_mask(dir, face, npc_params && npc_params->tuning.four_square_hit);
    hit_reaction(before, after, h.bone, last_hit_mask, h);
    return true;
}

// Shows and sounds the impact of a hit that came over the network, for which no bullet struck
// here. The local player's own shots and hits on it are left out. It runs before the damage stage
// in hit(), so the effect does not depend on the damage being accepted.
bool base_npc::play_remote_impact(const hit_desc& h) {
    if (!g_engine.network || !(h.flags & flag_forced) || h.bone == 0xFFFF || h.material == 0xFFFF)
        return false;
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* from = live_initiator(h);
    if (this == player || !from || from == player) return false;
    const skeleton_instance* k = get_kinematics();
    // Hits name the skeleton's own bones (the model's id table maps bones to materials).
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk || !sk->is_bone(h.bone)) return false;
    const uint16_t bone = h.bone;
    const matrix& b = k->bone_matrix(bone);
    // The bone matrix is in the model's space, so its position is carried into the world by the
    // character's transform.
    const vec3f at = transform_point(vec3f{b.m[3][0], b.m[3][1], b.m[3][2]}, world);
    const vec3f a = position_of(*from), self = position_of(*this);
    vec3f dir{self.x - a.x, self.y - a.y, self.z - a.z};
    const float d = length(dir);
    // With both at one place there is no direction to face, and the division below would have
    // nothing to divide by.
    if (d < 0.001f) return false;
    dir = dir * (1.0f / d);
    const bullet_mtl_desc* m = bullet_material_pair(0xFFFF, h.material);
    if (!m) return false;
    // The effect faces back along the shot, toward the shooter.
    const vec3f f{-dir.x, -dir.y, -dir.z};
    vec3f up{0.0f, 1.0f, 0.0f};
    // For a shot that is nearly vertical the usual up axis would be almost parallel to f and the
    // cross product close to zero length; the x axis stands in for it.
    if (std::fabs(f.y) > 0.99f) up = {1.0f, 0.0f, 0.0f};
    vec3f r{up.y * f.z - up.z * f.y, up.z * f.x - up.x * f.z, up.x * f.y - up.y * f.x};
    r = r * (1.0f / length(r));
    // The second cross product makes up exactly perpendicular to the other two. Both are of unit
    // length and at right angles, so it needs no scaling.
    up = {f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
    matrix pose = matrix::identity();
    const vec3f rows[4] = {r, up, f, at};
    for (int i = 0; i < 4; ++i) {
        pose.m[i][0] = rows[i].x;
        pose.m[i][1] = rows[i].y;
        pose.m[i][2] = rows[i].z;
    }
    static std::atomic<uint32_t> random{1};
    uint32_t seed = random.load(std::memory_order_relaxed);
    weak_ref self_ref;
    self_ref.set_object(static_cast<uobject*>(this));
    const bool shown =
        impact_spawn_particles(m->effect, pose, self_ref, bone, h.flags & hit_flag_positioned, seed);
    random.store(seed, std::memory_order_relaxed);
    const bool heard = play_world_sound(m->effect, at, 1.0f, nullptr);
    // Counted when either the particles or the sound came through; a material without both leaves
    // no trace.
    if (!shown && !heard) return false;
    ++remote_impacts;
    return true;
}

// Turns an accepted hit into what the brain needs: a body part and an angle relative to where the
// character looks. The hit is stored first and the brain reacts after that.
void base_npc::hit_reaction(float before, float after, uint16_t bone, uint32_t mask, const hit_desc& h) {
    (void)before, (void)after, (void)mask;
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    // A body that is dead and done has no reactions left. hit() can still get here for it, since
    // the physics are pushed by the same path.
    if (is_dead()) return;
    if (this == player) {
        // The player keeps no flinch record, but its brain weighs the hit (a heavy one keeps it
        // from sprinting), the shot's side taken against the body's facing.
        const normal16_vec d = normal16_unpack(h.direction);
        const float from_yaw = (d.x == 0.0f && d.z == 0.0f) ? 0.0f : std::atan2(-d.x, -d.z);
        brain_react(h, 0, wrap_angle(from_yaw - std::atan2(world.m[2][0], world.m[2][2])));
        return;
    }
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    auto class_bone = [&](const str_shared& n) {
        return sk && !n.is_null() && !n.empty() ? sk->find_bone(n) : uint16_t(0xFFFF);
    };
    uint16_t b = bone;
    // A hit without a bone, as from a blast, borrows one from the class: the explosion bone, then
    // the capsule bone, then the head. The first one the skeleton knows is taken, and with none of
    // them the reaction is given up.
    if (b == 0xFFFF && npc_params) b = class_bone(npc_params->tuning.bone_explosion_hit);
    if (b == 0xFFFF && npc_params) b = class_bone(npc_params->tuning.bone_capsule_hit);
    if (b == 0xFFFF && npc_params) b = class_bone(npc_params->tuning.bone_head);
    if (b == 0xFFFF) {
        debug_msg("!G [%s] cannot get hit bone [%s]", text(name),
                  model ? text(get_model_name()) : "no model");
        return;
    }
    const skeleton::bone* rec = sk ? sk->bone_at(b) : nullptr;
    const uint32_t recorded_part = rec ? rec->bp : 0u;
    // A bone outside the body parts is remembered by nobody, but the brain still reacts (zone none).
    const uint32_t body_part = recorded_part >= 10 ? 0u : recorded_part;
    // Brings the eye matrix up to date before its forward axis is read on the next line; otherwise
    // the angle would be taken against an older look.
    update_eyes();
    const float facing = yaw_of({eyes[5].x, eyes[5].y, eyes[5].z});
    const normal16_vec d = normal16_unpack(h.direction);
    // The direction is negated because it points along the shot, while the angle wanted is toward
    // the shooter. A purely vertical shot counts as heading 0.
    const float from_yaw = (d.x == 0.0f && d.z == 0.0f) ? 0.0f : std::atan2(-d.x, -d.z);
    uint32_t weapon = h.source_class;
    // Kept for play_die(): a kill that names no weapon class takes this one. Hits flagged as a
    // kill are left out so that they do not overwrite it.
    if (!(h.flags & hit_flag_kill)) last_hit_class = h.source_class;
    const float rel_yaw = wrap_angle(from_yaw - facing);
    if (body_part != 0) remember_hit(weapon, body_part, h.power, rel_yaw, brain_damage_type(h, body_part));
    brain_react(h, body_part, rel_yaw);
}

// Packs the hit into the brain's own record and lets it judge how heavy it was. Without a brain
// nothing happens. Part 0 is passed for the player and for bones outside the body parts.
void base_npc::brain_react(const hit_desc& h, uint32_t body_part, float rel_yaw) {
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (brain) {
        const normal16_vec d = normal16_unpack(h.direction);
        ai_brain_unit::hit_info info;
        info.power = h.power;
        info.yaw = rel_yaw;
        info.zone = uint8_t(body_part);
        // A hit that names no live initiator is taken as the player's.
        const uobject* from = live_initiator(h);
        if (!from) from = player;
        if (from) {
            const vec3f a = position_of(*from), c = position_of(*this);
            info.source_distance = length(vec3f{a.x - c.x, a.y - c.y, a.z - c.z});
            info.attacker.set_object(const_cast<uobject*>(from));
            info.attacker_position = a;
            info.attacker_known = true;
        }
        info.weapon_class = h.source_class;
        info.flags = h.flags;
        info.direction = vec3f{d.x, d.y, d.z};
        info.kind = h.type;
        // The brain's answer tells only of heavy damage. A light reaction shows by its time stamp
        // having moved, so the stamp is read before the call and compared after it.
        const uint32_t light_before = brain->light_damage_time;
        const bool heavy = brain->on_brain_hit(info);
        // A hit within the reaction intervals of the last one stirs nothing.
        const bool light = brain->light_damage_time != light_before;
        if (g_log_combat)
            log_printf("* [ai] combat: %s is hit in zone %u, %s", text(name), unsigned(body_part),
                       heavy                         ? "heavy damage"
                       : brain->last_hit_overpowered ? "overpowered"
                       : light                       ? "light damage"
                                                     : "too soon to react");
    }
}

// Overwrites the previous hit, as a single one is remembered. A character without hit memory
// stores nothing, and the damage type is handed back in either case.
uint8_t base_npc::remember_hit(uint32_t& weapon, uint32_t body_part, float power, float angle, uint8_t type) {
    if (hit_memory* m = brain_hit_memory()) {
        m->last_hit_power = power;
        m->last_hit_angle = angle;
        m->last_hit_body_part = uint16_t(body_part);
        m->last_hit_weapon = weapon;
        m->last_hit_damage_type = type;
    }
    return type;
}

bool base_npc::is_moving_fast() const {
    const vec3f v = ph_body ? ph_body->get_last_velocity() : vec3f{0, 0, 0};
    // Squared speed again: 0.56 is a speed of about 0.75. A character without a physics body
    // counts as standing still.
    return v.x * v.x + v.y * v.y + v.z * v.z > 0.56f;
}

// A fall weaker than the lower bound is silent. Between the bounds the second argument grows from
// 1 to 2: with bounds of 10 and 30, an impulse of 20 gives a share of 0.5 and so 1.5.
void base_npc::on_corpse_impact(float impulse) {
    if (is_alive() || !npc_params) return;
    const float lo = npc_params->tuning.fall_snd_min_impulse, hi = npc_params->tuning.fall_snd_max_impulse;
    if (impulse < lo) return;
    // Equal bounds leave no range to scale over: any impulse past them is the loudest fall.
    const float share = hi > lo ? std::fmin(1.0f, (impulse - lo) / (hi - lo)) : 1.0f;
    play_death_final_sound(position_of(*this), 1.0f + share);
}

// Lets further hits break off a death by fire, which would otherwise burn to its end. More burning
// does not count. The damage adds up in the hit record until it reaches the class's threshold.
void base_npc::interrupt_dying(const hit_desc& h) {
    if (dying_from == 0 || h.type == type_burn || !npc_params) return;
    hits.add_hit(h.type, h.power, g_engine.timer.game_ms, 0.0f);
    if (hits.damage_sum < npc_params->tuning.burn_health_interrupt) return;
    // Still standing in flames: dying_from is cleared first, so that play_die() picks a motion for
    // this hit instead of the burning one again.
    if (dying_from == 1) {
        dying_from = 0;
        play_die(h);
    } else if (dying_from == 2) {
        dying_mask &= ~dying_anim_bit;
    }
}

void base_npc::ai_release_death_animation() {
    dying_mask &= ~dying_anim_bit;
}

// The order matters here: the brain learns the killer, the base class records the death, the
// dependants are told, the death motion is chosen, and only then is it known whether the body is
// fully dead. The ragdoll, the HUD and the game's listeners come last.
void base_npc::die_of(const hit_desc& h) {
    // The first death's killer stays: a later report of the same death names nobody new.
    if (brain) {
        bool first = false;
        {
            lock_guard<spin_lock> hold(brain->death_info.lock);
            // Both are tested because a death without an initiator leaves the object empty; the
            // time written below marks the record as taken even then.
            first = brain->death_info.time == 0 && !brain->death_info.obj.cell();
            if (first) {
                brain->death_info.obj = h.initiator;
                brain->death_info.feel_pos = position_of(*this);
                // A NaN means the hit has no point. The largest float is stored in its place,
                // which no real position reaches.
                brain->death_info.real_pos = std::isnan(h.point[0])
                                                 ? vec3f{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}
                                                 : vec3f{h.point[0], h.point[1], h.point[2]};
                brain->death_info.time = 0xFFFFFFFFu;
                brain->death_info.extra = -1;
            }
        }
        // Called after the lock is let go, so that the brain may use its death record without
        // waiting on itself.
        if (first) brain->on_brain_death(h.initiator);
    }
    centity::die_of(h);
    refresh_entity_flags();
    // What hangs on the body hears of the death before the body chooses how to fall: while any
    // of it stays, the body keeps its dependants' bit and plays no death motion.
    notify_dependants(h, false, 0);
    // A corpse stands on nothing: its steps are over.
    steps.support.reset();
    steps.support_material = 0xFFFF;
    play_die(h);
    update_dependants_bit();
    // Nothing holds the body back: neither a death motion nor a dependant. The inner test lets
    // on_fully_dead() run once per death, even if the death is reported again.
    if (is_dead() && dying_mask == 0) {
        if (!fully_dead) {
            fully_dead = true;
            on_fully_dead();
        }
    } else {
        fully_dead = false;
    }
    if (npc_ph_skeleton* s = create_ph_skeleton()) s->on_fatal_hit(h, g_engine.frame);
    add_shell.release();
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (this == player && !g_engine.network) return;
    // The HUD's kill feedback: a head shot names the head bone or a bone of the head's body part.
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const skeleton::bone* b = sk && h.bone != 0xFFFF ? sk->bone_at(h.bone) : nullptr;
    // The bare comparison with head_bone works without a skeleton; the body part test also catches
    // smaller bones that belong to the head.
    const bool head_shot = h.bone != 0xFFFF && (h.bone == head_bone || (b && b->bp == 2));
    ++death_notices;
    if (g_game && g_game->hud) g_game->hud->on_npc_death(this, head_shot, dying_from == 1);
    if (g_game) g_game->notify_death(get_self_ref(), h.initiator, head_shot, dying_from == 1);
    log_printf("NPC [%s] dies%s: %s", text(name), head_shot ? " by a head shot" : "",
               shell ? "its body is a ragdoll" : "its body waits for the death motion");
}

// Picks a special death state, or none. It reads no member: what it needs is passed in, and the
// graph is asked through a callback. Fire comes before a head shot and that before an explosion,
// and a state the graph lacks lets the next one have its turn.
base_npc::death_state_choice base_npc::choose_death_state(const hit_desc& h, uint8_t dying_from, bool head,
                                                          float speed_sq,
                                                          bool (*has_state)(void*, const char*),
                                                          void* graph) {
    namespace c = class_id;
    const uint32_t from = h.source_class;
    // The weapon alone does not make an explosive death: the impulse must be above 1 as well, so a
    // blast that hardly pushes gets no thrown body.
    const bool explosive =
        h.impulse > 1.0f && (from == c::weapon_dynamite || from == c::weapon_sticky_dynamite ||
                             from == c::weapon_flame_dynamite || from == c::weapon_c4_dynamite ||
                             from == c::weapon_medved || from == c::weapon_noob_launcher);
    death_state_choice out;
    // 2.25 is 1.5 m/s squared: exactly that speed is neither slow enough for the head-shot fall
    // nor fast enough for the gesture.
    out.head_gesture = head && speed_sq > 2.25f;
    if (dying_from == 1 && has_state(graph, "die_fromfire"))
        out.state = "die_fromfire";
    else if (head && speed_sq < 2.25f && has_state(graph, "die_headshoot"))
        out.state = "die_headshoot";
    else if (explosive && has_state(graph, "die_grenade"))
        out.state = "die_grenade";
    return out;
}

// Chooses the death motion and starts it. The local player and a body with dependants play none.
// Success sets the animation bit in dying_mask; the choice goes from the fixed states over the
// kind's own and the overpowering kill to the default.
bool base_npc::play_die(const hit_desc& h) {
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (this == player || !dependants.empty()) return false;
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const skeleton::bone* b = sk && h.bone != 0xFFFF ? sk->bone_at(h.bone) : nullptr;
    const bool head = b && b->bp == 2;
    const vec3f v = ph_body ? ph_body->get_last_velocity() : vec3f{0, 0, 0};
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    graph_animator* g = animator();
    const death_state_choice choice = choose_death_state(
        h, dying_from, head, s,
        [](void* graph, const char* state) {
            return graph && static_cast<graph_animator*>(graph)->query(str_shared(state));
        },
        g);
    str_shared chosen;
    if (choice.state) chosen = str_shared(choice.state);
    // The kind's own state wins over the general choice, but only where the graph has it.
    if (const char* own = kind_death_state(h); own && g && g->query(str_shared(own)))
        chosen = str_shared(own);
    // An overpowering kill throws the body by the part it struck, where the graph can.
    if (!choice.state && brain && chosen.is_null()) {
        const uobject* from = live_initiator(h);
        const char* hard = nullptr;
        // A kill without a weapon class, as a replicated one may be, uses the class of the last
        // ordinary hit that was recorded.
        const uint32_t weapon =
            h.source_class == 0 && (h.flags & hit_flag_kill) ? last_hit_class : h.source_class;
        if (brain->die_hard_motion(weapon, position_of(from ? *from : *this), h.bone, hard))
            chosen = str_shared(hard);
    }
    if (chosen.is_null() || chosen.empty()) default_death_anim(chosen, h);
    // Set before the request is started, so that whatever looks at the mask during the start sees
    // a death motion under way. A refused start takes it back below.
    if (!chosen.is_null() && !chosen.empty()) dying_mask |= dying_anim_bit;
    if (dying_mask == 0) return false;
    if (brain) {
        brain->end_turn();
        // The brain keeps the killing shot's direction, as it keeps a flinch's.
        brain->flinch_side.flinch_set_hit_direction(hit_angle_degrees(h) * 0.0174532925f,
                                                    "base_npc::play_die");
    }
    // The script is stopped before the death request, so that it does not hold on to the motion.
    brain_stop_script();
    const int32_t started = requests.start(chosen, 0);
    // Without the graph's death state the body goes to the ragdoll at once.
    if (started == 0) dying_mask &= ~dying_anim_bit;
    log_printf("NPC [%s] death motion [%s] requested: %s", text(name), text(chosen),
               started ? "playing" : "the graph has no such state");
    // A head hit on a body moving fast throws the head by the brain's gesture for the angle.
    if (choice.head_gesture) {
        // Played over the death state with the same call that other gestures use. No matching
        // motion for the angle simply means no gesture.
        str_shared gesture;
        if (brain_headshot_gesture(hit_angle_degrees(h), gesture))
            play_gesture(gesture, (*anim_state_names())[62], (*anim_state_names())[62], 2);
    }
    return started != 0;
}

// The brain's table works in radians, hence the factor, which is pi over 180. The output is
// written only when a motion was found.
bool base_npc::brain_headshot_gesture(float degrees, str_shared& out) const {
    const char* motion = brain ? ai_brain_unit::headshot_motion(degrees * 0.0174532925f) : nullptr;
    if (!motion) return false;
    out = str_shared(motion);
    return true;
}

// Body part of a bone, or 0xFFFF when the bone or the skeleton is unknown. Part 0 is a valid
// answer and must not be read as a failure.
uint16_t base_npc::ai_bone_kind(uint16_t bone) const {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const skeleton::bone* b = sk && bone != 0xFFFF ? sk->bone_at(bone) : nullptr;
    return b ? uint16_t(b->bp) : uint16_t(0xFFFF);
}

namespace {
// One state for every NPC's facial choice: seeded on first use from the game's random step.
spin_lock g_face_lock;
uint32_t g_face_state = 0;
bool g_face_seeded = false;
} // namespace

// Yields 0 to 3, the index into the class's death faces. The lock covers seeding and step
// together, so two deaths at once do not work from the same state.
uint32_t base_npc::next_face_index() {
    lock_guard<spin_lock> hold(g_face_lock);
    if (!g_face_seeded) {
        g_face_state = engine_random_step();
        g_face_seeded = true;
    }
    g_face_state = g_face_state * 214013u + 2531011u;
    // Takes bits 16 and 17, because the lowest bits of such a generator repeat after very few
    // steps. From a state of 0 the step gives 2531011, whose upper part is 38, and so the index is
    // 2.
    return (g_face_state >> 16) & 3u;
}

void base_npc::play_death_animation() {
    play_body_death_animation();
    play_face_death_animation();
}

// For bodies without a graph. If a request is still running, it is reset and nothing new is played
// in this call.
void base_npc::play_body_death_animation() {
    if (!requests.name.is_null() && !requests.name.empty() && !requests.finished()) {
        requests.reset();
        return;
    }
    skeleton_instance* k = get_kinematics();
    // A body its graph runs takes its death motions from the graph's death states.
    if (k && !k->simple()) return;
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    static const str_shared none;
    const str_shared& anim = npc_params ? npc_params->tuning.death_init_anim : none;
    // The exact name first, then pick_motion(), as ai_motion_id() does. The result 0xFFFF stands
    // for a missing skeleton, an empty name and an unknown motion alike.
    uint16_t m = sk && !anim.is_null() && !anim.empty() ? sk->find_motion(anim) : uint16_t(0xFFFF);
    if (m == 0xFFFF && sk && !anim.is_null() && !anim.empty()) m = sk->pick_motion(anim);
    if (m == 0xFFFF || !play_motion_id(m, 0, 1.0f, 0, 2, nullptr, false, delegate())) {
        debug_msg("~G death animation for NPC not found [%s] [%s]", text(name), text(anim));
        // Nothing of the old life plays on under the ragdoll.
        if (k) k->simple()->fade_out(1, 0xFFFF, 1001.0f, false, false);
        return;
    }
    ++death_animations_played;
    log_printf("NPC [%s] death animation [%s]", text(name), text(anim));
}

// Draws one of the class's faces and plays it on the head part alone, over whatever the body does.
// An empty entry in the table is allowed and means that this death has no face motion.
void base_npc::play_face_death_animation() {
    if (!npc_params) return;
    const str_shared& face = npc_params->tuning.death_face_anim[next_face_index()];
    if (face.is_null() || face.empty()) return;
    // The face plays on the model's own player; a body its graph still holds has none to give.
    skeleton_instance* k = get_kinematics();
    if (!k || !k->create_simple_skeleton()) return;
    motion_descriptor d;
    d.motion = face;
    d.bone_part = (*delta_body_part_names())[1]; // "head"
    if (play_motion(d, nullptr)) {
        ++face_animations_played;
        log_printf("NPC [%s] facial death animation [%s]", text(name), text(face));
    }
}

// May be called more than once: the bit is tested before the log line, so a second call stays
// silent and changes nothing.
void base_npc::finish_death_motion() {
    if (dying_mask & dying_anim_bit) log_printf("NPC [%s] death motion complete", text(name));
    dying_mask &= ~dying_anim_bit;
}

// Two named events of the motion steer a death. The completing one releases the body. The falling
// one matters for a death by fire alone and moves dying_from from 1 to 2, after which
// interrupt_dying() ends the motion instead of choosing another.
void base_npc::on_named_motion_event(const str_shared& event) {
    if (!npc_params || event.is_null() || event.empty()) return;
    const npc_tuning& t = npc_params->tuning;
    enum { die_complete = 6, die_fall = 7 };
    if (event == t.events[die_complete]) {
        finish_death_motion();
    } else if (event == t.events[die_fall] && dying_from == 1) {
        dying_from = 2;
    }
}

// Rebuilds what the death took apart, but does not touch health. That has to be above zero
// beforehand, or the refresh at the end would leave the alive flag cleared.
bool base_npc::revive() {
    fully_dead = false;
    if (brain) brain->on_brain_revive();
    if (npc_ph_skeleton* s = create_ph_skeleton()) {
        // The ragdoll goes before the physics skeleton is made again, and ph_body is then pointed
        // at the new character, as the old one is no longer the body to read velocities from.
        if (shell) destroy_physics_shell();
        s->recreate(true);
        ph_body = s->character();
    }
    // The graph is left in its death, which leads nowhere: it starts again from its entry, so the
    // body stands and may reel or die once more.
    if (graph_animator* g = animator()) {
        g->deactivate();
        g->activate();
    }
    refresh_entity_flags();
    return true;
}

bool base_npc::vs_resurrect() {
    // Only the dead come back: a living one keeps its health.
    if (health > 0.0f && !fully_dead) return false;
    // Health comes first because revive() derives the entity flags from it.
    set_health(1.0f);
    const bool back = revive();
    log_printf("NPC [%s] is brought back to life, health %.1f", text(name), double(health));
    return back;
}

// The angle of the shooter as seen from the body's facing. Facing +z, a shot travelling toward -z
// comes from the front and gives 0, and one toward -x gives 90. It uses the body's matrix, where
// hit_reaction() uses the eyes.
float base_npc::hit_angle_degrees(const hit_desc& h) const {
    const normal16_vec d = normal16_unpack(h.direction);
    const float from_yaw = (d.x == 0.0f && d.z == 0.0f) ? 0.0f : std::atan2(-d.x, -d.z);
    const float facing = yaw_of({world.m[2][0], world.m[2][1], world.m[2][2]});
    return wrap_angle(from_yaw - facing) * 57.2957795f;
}
