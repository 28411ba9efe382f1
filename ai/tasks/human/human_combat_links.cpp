// What the human brain's fixed-spot and cover fights ask of the NPC and of the brain itself.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/groups/human_group.h"
#include "ai/groups/human_squad.h"
#include "ai/brain/client_state.h"
#include "ai/covers/cover_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/tasks/human/cover_poses.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/threading/spin_lock.h"

// ---- the fixed spot --------------------------------------------------------------------------------

bool human_brain_unit::static_link::static_enemy_live() const {
    // Asks only whether the link still resolves to an object. static_enemy_alive is the stricter
    // test, since a link can be live while the object behind it is dead.
    return brain.enemy.is_alive();
}

// Needs both answers: the link must be live, and the world the memory works with must call the
// object alive. The link is tested first, so the world is not asked about an enemy that is gone.
bool human_brain_unit::static_link::static_enemy_alive() const {
    return brain.enemy.is_alive() && brain.memory.world().object_alive(brain.enemy);
}

// Known means that the memory holds a record of the enemy. A record with level_time 0 stands for
// no record, and a memory without all its components is not asked at all.
bool human_brain_unit::static_link::static_enemy_known() const {
    if (!brain.enemy.is_alive() || !brain.memory.all_components_set()) return false;
    const memory_record r = brain.memory.object_info_by_link(brain.enemy, false, false);
    return r.level_time != 0;
}

bool human_brain_unit::static_link::static_no_enemy_allowed() const {
    return (brain.combat.flags & human_combat_config::flag_static_option) != 0;
}

// Goal type 0 is no goal. cc_play_target_action reads the same field to leave a walking body
// alone.
bool human_brain_unit::static_link::static_has_movement_goal() const {
    return brain.movement.goal.type != 0;
}

bool human_brain_unit::static_link::static_turn_allowed() const {
    // Lying on its back it faces anywhere and never turns its body.
    return brain.wounded != 3 && brain.owner() && brain.owner()->ai_npc_alive();
}

// Both conditions count: blocked automatic reloading on an NPC that is not scripted does not
// disable the reload here.
bool human_brain_unit::static_link::static_reload_disabled() const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_auto_reload_blocked() && npc->ai_scripted();
}

// The anchor is kept as an entity id and not as a link, so it is looked up again on each call.
// 0xFFFF is the id set_static_anchor stores when there is no anchor.
bool human_brain_unit::static_link::static_anchor_object_live() const {
    const ai_npc* npc = brain.owner();
    return npc && brain.combat.anchor != 0xFFFF && npc->ai_entity_of_id(brain.combat.anchor).is_alive();
}

// Reads the motion's header from the NPC. Every early exit returns the struct as it was default
// built, so found tells a motion the body lacks from one whose header merely has no flags set.
static_motion_info human_brain_unit::static_link::static_motion(const std::string& name) const {
    static_motion_info m;
    const ai_npc* npc = brain.owner();
    uint32_t frames = 0, flags = 0;
    if (!npc || name.empty() || !npc->ai_motion_header(str_shared(name.c_str()), frames, flags)) return m;
    m.found = true;
    // Every motion of ours carries its frame count.
    m.has_frames = frames != 0;
    m.looping = (flags & 0x2u) != 0;
    m.frames = frames;
    return m;
}

// Lays the fixed spot's motions over the movement. Each is played under its own tag, and each name
// is judged alone, so a script may replace the reload and leave idle and attack as they are.
void human_brain_unit::static_link::static_play_motions(const std::string& idle, const std::string& attack,
                                                        const std::string& reload) {
    if (!brain.owner()) return;
    // An empty name leaves the state's own motion.
    if (!idle.empty())
        brain.movement.play_motion(str_shared(idle.c_str()), str_shared("static_idle"), true, 0, 1, false,
                                   false, -1.0f);
    if (!attack.empty())
        brain.movement.play_motion(str_shared(attack.c_str()), str_shared("static_attack"), true, 0, 1, false,
                                   false, -1.0f);
    if (!reload.empty())
        brain.movement.play_motion(str_shared(reload.c_str()), str_shared("static_reload"), true, 0, 2, false,
                                   false, -1.0f);
}

// Starts the walk back to the fixed place, either to the anchor entity or to a stored point. With
// to_object set, pos and node are not read; otherwise pos must hold three floats. The result is
// the movement's own answer to the goal.
bool human_brain_unit::static_link::static_set_return_goal(bool to_object, const float* pos, int32_t node) {
    ai_npc* npc = brain.owner();
    if (!npc) return false;
    move_request r;
    r.tolerance = -1.0f;
    if (to_object) {
        const weak_ref anchor = npc->ai_entity_of_id(brain.combat.anchor);
        r.type = move_request::target;
        r.target0 = anchor;
        // The anchor also becomes the brain's target, so the goal and what the brain attends to
        // name the same entity. The point branch leaves the target as it was.
        brain.set_target(anchor);
    } else {
        r.type = move_request::point;
        r.position = vec4f{pos[0], pos[1], pos[2], 0.0f};
        // A map position holds x and z in whole millimetres, and the cast drops the fraction: x =
        // 1.2345 m becomes 1234. The height is carried only by r.position.
        r.node = map_position{int32_t(pos[0] * 1000.0f), int32_t(pos[2] * 1000.0f), node};
    }
    // Bit 4: the walk ends facing the goal's direction.
    return brain.movement.set_goal(r, 0x10);
}

// Stores the wanted yaw and its tag, then takes the first step at once. Later steps come from
// static_keep_turning, which reads face_yaw again, so the yaw has to be stored before that call.
void human_brain_unit::static_link::static_turn_to(float yaw, const char* tag) {
    brain.face_yaw = yaw;
    turn_tag = tag;
    static_keep_turning(tag);
}

void human_brain_unit::static_link::static_keep_turning(const char* tag) {
    const ai_npc* npc = brain.owner();
    ai_motor* m = brain.movement.current_motor();
    if (!npc || !m) return;
    // The turn step is the time since the brain's last update, at least 16 ms, in seconds: 5 ms
    // gives 0.016 and 33 ms gives 0.033. The floor keeps the step above zero when the turn is
    // asked for in the same millisecond as the update.
    const uint32_t since = npc->ai_clock_ms() - brain.last_update;
    const float step = float(since > 16 ? since : 16) * 0.001f;
    m->set_turn(brain.face_yaw, tag, step, -1.0f);
}

void human_brain_unit::static_link::static_turn_to_enemy(const char* tag) {
    const ai_npc* npc = brain.owner();
    if (!npc) return;
    const vec3f me = npc->ai_npc_position();
    const float dx = brain.enemy_pos.x - me.x, dz = brain.enemy_pos.z - me.z;
    // Straight above or below each other there is no horizontal direction. atan2(0, 0) would give
    // 0 and turn the NPC to yaw 0 for no reason, so the old facing is kept.
    if (dx == 0.0f && dz == 0.0f) return;
    // Yaw 0 looks along +z and grows toward +x: an enemy at dx = 1, dz = 0 gives pi/2.
    // static_stand_point turns a yaw back into a direction by the same convention.
    const float yaw = std::atan2(dx, dz);
    if (g_log_combat && turn_tag != tag)
        log_printf("* [ai] combat: %s turns to its enemy (%s)", npc->ai_npc_name(), tag);
    static_turn_to(yaw, tag);
}

// The turning bit must be set as well, so a body that is off its yaw but was not set turning does
// not count as unfinished.
bool human_brain_unit::static_link::static_turn_unfinished() const {
    return !brain.is_turn_done() && (brain.mem_flags & mem_turning) != 0;
}

// Waypoints still in the goal count too, so this is true for a walk that is planned while the body
// is not yet turning.
bool human_brain_unit::static_link::static_turning_or_planned() const {
    return (brain.mem_flags & mem_turning) != 0 || !brain.movement.goal.waypoints.empty();
}

bool human_brain_unit::static_link::static_fire_update() {
    // Unarmed there is nothing to fire, and no reason to think again at once.
    const ai_npc* npc = brain.owner();
    if (!npc || !npc->ai_range_capable()) return false;
    return brain.fire_if_ready();
}

void human_brain_unit::static_link::static_stop_fire() {
    brain.stop_fire_queue();
}

void human_brain_unit::static_link::static_aim_upper_body(const char* reason) {
    (void)reason;
    // Clears bit 0 alone and keeps the other look flags. The cast brings the int result of the
    // complement back to the field's eight bits.
    brain.look.flags &= uint8_t(~1u);
    brain.look.aim = aim_upper_body;
}

// An armed NPC that is not reloading is ready if its magazine holds a round. rounds is looked at
// only when ai_magazine says that there is a magazine.
bool human_brain_unit::static_link::static_weapon_ready() const {
    const ai_npc* npc = brain.owner();
    uint32_t rounds = 0, size = 0;
    if (!npc || !npc->ai_range_capable() || brain.reloading) return false;
    // A weapon without a magazine fires whenever its trigger is pulled.
    return !npc->ai_magazine(rounds, size) || rounds > 0;
}

// Can be called on every update: a state already asked for answers true without a new request, and
// the last refused one answers false without a new request.
bool human_brain_unit::static_link::static_request_state(const char* name) {
    const str_shared s(name);
    if (brain.anim_state_name == s) return true;
    // A graph without the state refuses it every time: it is asked once until another is.
    if (refused_state == s) return false;
    const bool ok = brain.request_anim_state(s, false, false);
    // Remembers one refusal. If "a" is refused, the next "a" returns false unasked. A request for
    // "b" goes through, and whether it is granted or refused it overwrites the note, so a later
    // "a" is asked again.
    refused_state = ok ? str_shared() : s;
    return ok;
}

// Gives an empty string in place of null, so the caller can compare the result directly. Otherwise
// the pointer is that of the brain's own state name and not of a copy made for the caller.
const char* human_brain_unit::static_link::static_requested_state() const {
    return brain.anim_state_name.is_null() ? "" : brain.anim_state_name.c_str();
}

bool human_brain_unit::static_link::static_play_gesture(const std::string& motion) {
    if (motion.empty() || !brain.owner()) return false;
    return brain.movement.play_motion(str_shared(motion.c_str()), str_shared("gesture"), true, 0, 2, true,
                                      false, -1.0f);
}

// Copies the stored anchor point into plain arrays. The caller works on its copy, and the brain's
// configuration changes only when static_write_anchor takes the copy back.
void human_brain_unit::static_link::static_read_anchor(static_anchor_point& a) const {
    const human_combat_config& c = brain.combat;
    a.hold_position = c.hold_position;
    a.point_valid = c.point_valid;
    a.pos[0] = c.point_pos.x, a.pos[1] = c.point_pos.y, a.pos[2] = c.point_pos.z;
    a.dir[0] = c.point_dir.x, a.dir[1] = c.point_dir.y, a.dir[2] = c.point_dir.z;
}

void human_brain_unit::static_link::static_write_anchor(const static_anchor_point& a) {
    human_combat_config& c = brain.combat;
    c.hold_position = a.hold_position;
    c.point_valid = a.point_valid;
    c.point_pos = vec3f{a.pos[0], a.pos[1], a.pos[2]};
    c.point_dir = vec3f{a.dir[0], a.dir[1], a.dir[2]};
    const ai_npc* npc = brain.owner();
    // Only a valid point is reported. Writing the anchor back with point_valid false gives the
    // place up without a log line.
    if (g_log_combat && npc && a.point_valid)
        log_printf("* [ai] combat: %s holds its anchor at %.2f %.2f %.2f", npc->ai_npc_name(),
                   double(a.pos[0]), double(a.pos[1]), double(a.pos[2]));
}

// Reports where the NPC stands, which way it faces and its map cell. Without an NPC only node is
// written, as -1, and pos and dir keep what the caller had in them.
void human_brain_unit::static_link::static_stand_point(float* pos, float* dir, int32_t& node) const {
    ai_npc* npc = brain.owner();
    node = -1;
    if (!npc) return;
    const vec3f me = npc->ai_npc_position();
    pos[0] = me.x, pos[1] = me.y, pos[2] = me.z;
    const float yaw = npc->ai_yaw();
    // Turns the yaw into a level direction of length one: yaw 0 gives (0, 0, 1) and pi/2 gives (1,
    // 0, 0).
    dir[0] = std::sin(yaw), dir[1] = 0.0f, dir[2] = std::cos(yaw);
    // node stays at -1 when the NPC has no map object, so a negative value tells the caller that
    // the place has no cell.
    if (ai_map_object* m = npc->ai_map()) node = m->current_map_position().cell;
}

void human_brain_unit::static_link::static_face_goal(const float* dir) {
    const ai_npc* npc = brain.owner();
    if (!npc) return;
    vec3f d{dir[0], dir[1], dir[2]};
    // A live enemy overrides the direction passed in, so the walk ends facing the enemy and not
    // the stored direction. The vector handed on is the plain difference of positions, not scaled
    // to length one.
    if (brain.enemy.is_alive()) {
        const vec3f me = npc->ai_npc_position();
        d = vec3f{brain.enemy_pos.x - me.x, brain.enemy_pos.y - me.y, brain.enemy_pos.z - me.z};
    }
    brain.movement.goal.set_direction(vec4f{d.x, d.y, d.z, 0.0f});
}

uint32_t human_brain_unit::static_link::static_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

// Reports a part of the script to the log and changes nothing. part indexes the part name table
// directly, so it must be a valid part id. The failure text is fetched only for the exact word
// "fails".
void human_brain_unit::static_link::static_part_told(uint8_t part, const char* what) {
    const ai_npc* npc = brain.owner();
    if (!npc || !log_scripts()) return;
    const ai_task* t = brain.static_combat.as_ai_task();
    if (std::strcmp(what, "fails") == 0)
        log_printf("* [ai] script: %s %s fails: %s", npc->ai_npc_name(), ai_part_names()[part].name,
                   t ? t->last_failure() : "");
    else
        log_printf("* [ai] script: %s %s %s", npc->ai_npc_name(), ai_part_names()[part].name, what);
}

void human_brain_unit::set_static_combat(const std::string& idle, const std::string& attack,
                                         const std::string& reload, bool without_enemy, bool allowed) {
    // Sets or clears one bit and leaves the rest of the flag byte alone, so the two permissions
    // below can change independently of each other.
    auto flag = [this](uint8_t bit, bool on) {
        combat.flags = uint8_t(on ? (combat.flags | bit) : (combat.flags & ~bit));
    };
    flag(human_combat_config::flag_static_option, without_enemy);
    static_combat.set_motions(idle, attack, reload);
    flag(human_combat_config::flag_static_allowed, allowed);
    // Taking the permission away also drops the held point. When the fight from the place is
    // allowed again later, the old point is not taken up again.
    if (!allowed) combat.point_valid = false;
    const ai_npc* npc = owner();
    if (g_log_combat && npc)
        log_printf("* [ai] combat: %s %s", npc->ai_npc_name(),
                   !allowed        ? "no longer fights from its place"
                   : without_enemy ? "may fight from its place, without an enemy too"
                                   : "may fight from its place");
}

void human_brain_unit::set_cover_task_params(uint32_t enemy_seen, uint32_t lookout_min, uint32_t lookout_max,
                                             uint32_t cooldown_min, uint32_t cooldown_max,
                                             uint32_t aim_while_lookout) {
    cover_task_.set_parameters(enemy_seen, lookout_min, lookout_max, cooldown_min, cooldown_max,
                               aim_while_lookout);
    const ai_npc* npc = owner();
    if (g_log_combat && npc) {
        // The log reads the values back from the task and does not repeat the arguments, so it
        // shows what the task now works with.
        const cover_task_params& p = cover_task_.params;
        log_printf("* [ai] combat: %s looks out of cover for %u-%u ms every %u-%u ms, aims %u ms, "
                   "remembers an unseen enemy %u ms",
                   npc->ai_npc_name(), p.lookout_min, p.lookout_max, p.lookout_cooldown_min,
                   p.lookout_cooldown_max, p.aim_while_lookout_timeout, p.enemy_seen_timeout);
    }
}

void human_brain_unit::set_cover_combat(bool on) {
    // Only the cover bit changes. grenade_allowed reads another bit of this same byte, so the byte
    // must not be written as a whole.
    combat.cc_flags = uint8_t(on ? combat.cc_flags | human_combat_config::cc_cover_enabled
                                 : combat.cc_flags & ~human_combat_config::cc_cover_enabled);
    const ai_npc* npc = owner();
    if (g_log_combat && npc)
        log_printf("* [ai] combat: %s %s", npc->ai_npc_name(),
                   on ? "may fight from covers" : "no longer fights from covers");
}

void human_brain_unit::set_no_combat(bool on) {
    ai_brain_unit::set_no_combat(on);
    // An NPC told to ignore its enemies gives up its held point as well. Turning combat on again
    // does not bring the point back.
    if (on) combat.point_valid = false;
    const ai_npc* npc = owner();
    if (g_log_combat && npc)
        log_printf("* [ai] combat: %s %s", npc->ai_npc_name(),
                   on ? "ignores its enemies" : "fights its enemies");
}

void human_brain_unit::set_static_anchor(const weak_ref& anchor, float radius, float enemy_dist) {
    const ai_npc* npc = owner();
    // A dead link, or a brain without an NPC, stores 0xFFFF. Passing an empty link is therefore
    // the way to remove the anchor.
    combat.anchor = npc && anchor.is_alive() ? npc->ai_entity_id(anchor) : uint16_t(0xFFFF);
    // The held point belonged to the former anchor, so it is dropped even when the same anchor is
    // set again.
    combat.point_valid = false;
    // Distances of 0.001 m or less mean "leave as it is": a call with radius 0 and enemy_dist 12
    // changes only the second. Neither distance can be set to zero through here.
    if (radius > 0.001f) combat.radius = radius;
    if (enemy_dist > 0.001f) combat.enemy_dist = enemy_dist;
    if (g_log_combat && npc)
        log_printf("* [ai] combat: %s keeps its place beside entity %u within %.2f m, held by enemies "
                   "within %.2f m",
                   npc->ai_npc_name(), unsigned(combat.anchor), double(combat.radius),
                   double(combat.enemy_dist));
}

// ---- the way into cover ----------------------------------------------------------------------------

bool human_brain_unit::cover_combat_link::cc_cover_task_wants_control(bool restricted, bool dead) {
    // The decision is the cover task's own; this only passes on whether tasks are restricted and
    // whether the NPC is dead.
    return brain.cover_task_.can_activate(restricted, dead);
}

bool human_brain_unit::cover_combat_link::cc_enemy_live() const {
    return brain.enemy.is_alive();
}

bool human_brain_unit::cover_combat_link::cc_threat_valid() const {
    return brain.threat_valid;
}

uint32_t human_brain_unit::cover_combat_link::cc_threat_level_time() const {
    return brain.threat.level_time;
}

uint32_t human_brain_unit::cover_combat_link::cc_threat_first_time() const {
    return brain.threat.first_time;
}

uint8_t human_brain_unit::cover_combat_link::cc_threat_obj_alive() const {
    return brain.threat.obj_alive;
}

// The id is compared first, since link_no_id means that no cover is forced. A forced cover with an
// id must still resolve, so one that has since gone no longer counts.
bool human_brain_unit::cover_combat_link::cc_forced_cover_live() const {
    return brain.forced_cover.id != link_no_id && brain.forced_cover.resolve();
}

bool human_brain_unit::cover_combat_link::cc_hold_before_run() const {
    const ai_npc* npc = brain.owner();
    // The same bit of the human flags turns on the scare in scary_enabled, so changing it for an
    // NPC changes both behaviours.
    return npc && (npc->ai_human_flags() & 0x4u) != 0;
}

void human_brain_unit::cover_combat_link::cc_hold_motors(bool on) {
    // Both motors are held or released together, and either may be null. Holding just one would
    // leave the other free to move the body.
    for (ai_motor* m : {brain.movement.primary_motor(), brain.movement.secondary_motor()})
        if (m) m->set_hold(on);
}

// Walks from the brain's membership to its human squad and finds this member's place in it. That
// place is the member's bit in the squad's combat masks. index is written only when a squad is
// returned, so callers must test the result first.
human_group* human_brain_unit::cover_combat_link::squad_entry(uint32_t& index) const {
    brain_group* g = brain.membership();
    ai_group* group = g ? g->group() : nullptr;
    human_group* h = group ? group->as_human_group() : nullptr;
    if (!h || !h->members) return nullptr;
    // g cannot be null here: h was reached through it, and a null h has already returned.
    const int32_t i = h->members->index_of(&g->member());
    if (i < 0) return nullptr;
    index = uint32_t(i);
    return h;
}

// Puts the body into its combat state first and then marks this member as fighting in the squad's
// mask. An NPC without a human squad gets the state alone.
void human_brain_unit::cover_combat_link::cc_go_to_combat() {
    brain.set_anim_state_value(2);
    uint32_t i = 0;
    if (human_group* h = squad_entry(i))
        human_group_rules::set_combat_bit(h->combat_mask, h->combat_unchanged, i, true);
}

// Undoes cc_go_to_combat for the squad and then clears what the fight left in the brain: fire
// parameters, a running fire queue and the look mode. The squad is told the member's health as it
// leaves, 0 if there is no NPC.
void human_brain_unit::cover_combat_link::cc_leave_combat() {
    uint32_t i = 0;
    const ai_npc* npc = brain.owner();
    if (human_group* h = squad_entry(i))
        human_group_rules::leave_combat(h->combat_mask, h->combat_unchanged, i,
                                        npc ? npc->ai_health() : 0.0f);
    brain.fire = fire_params{};
    if (brain.queue_firing) brain.stop_fire_queue();
    brain.set_look_mode(0, "cover_combat_task::on_deactivate");
}

// The id is given only while the brain's record of the held cover can be found; otherwise the
// answer is 0xFFFF, the "no cover" value the cover functions here share.
uint16_t human_brain_unit::cover_combat_link::cc_held_cover() const {
    return brain.held_cover_record() ? brain.cover.id : 0xFFFF;
}

uint16_t human_brain_unit::cover_combat_link::cc_goal_cover() const {
    // The goal's first link may be missing, or may point at something that is not a cover, such as
    // an entity walked to. Both give 0xFFFF.
    const weak_ref* r = brain.movement.goal.target_link(0);
    const cover_record* c = r ? r->get<cover_record>() : nullptr;
    return c ? c->id : 0xFFFF;
}

// ---- the open fight --------------------------------------------------------------------------------

bool human_brain_unit::common_link::cc_enemy_live() const {
    return brain.enemy.is_alive();
}

// Being on the map takes three things: a map object, a loaded graph and a cell that is not
// negative. A map object alone can exist while the NPC stands off the mesh.
bool human_brain_unit::common_link::cc_on_map() const {
    const ai_npc* npc = brain.owner();
    ai_map_object* m = npc ? npc->ai_map() : nullptr;
    return m && m->graph() && m->current_map_position().cell >= 0;
}

vec3f human_brain_unit::common_link::cc_position() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

vec3f human_brain_unit::common_link::cc_forward() const {
    const ai_npc* npc = brain.owner();
    // Without an NPC the answer is +z, the direction of yaw 0, so callers still get a vector of
    // length one.
    return npc ? npc->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
}

vec3f human_brain_unit::common_link::cc_enemy_position() const {
    return brain.enemy_pos;
}

bool human_brain_unit::common_link::cc_trace(const vec3f& to, vec3f& reached) const {
    // Starts with cell -1, so a probe that writes no result reads as a failure. Success is judged
    // by the cell alone, and reached is left untouched when there is none.
    map_position out{0, 0, -1};
    brain.movement.probe_to_point(to, out);
    if (out.cell < 0) return false;
    // Map positions hold the horizontal plane in millimetres (x, then z as y).
    reached = vec3f{float(out.x) * 0.001f, to.y, float(out.y) * 0.001f};
    return true;
}

// Asks for a walk to a bare point. No map node is given, and the goal flags are 0, so unlike
// static_set_return_goal this walk does not ask to end facing the goal's direction.
bool human_brain_unit::common_link::cc_move_to(const vec3f& to) {
    move_request r;
    r.type = move_request::point;
    r.position = vec4f{to.x, to.y, to.z, 0.0f};
    r.tolerance = -1.0f;
    return brain.movement.set_goal(r, 0);
}

bool human_brain_unit::common_link::cc_last_position(vec3f& at) const {
    if (brain.last_node.cell < 0) return false;
    at = brain.last_position;
    return true;
}

bool human_brain_unit::common_link::cc_enemy_node_valid() const {
    return brain.enemy_node_valid;
}

bool human_brain_unit::common_link::cc_cover_search_failed_passed() const {
    const ai_npc* npc = brain.owner();
    // cover_find_failed is the time until which a failed search is respected. The signed
    // difference survives the clock's wrap: at 1000 with the limit at 1500 it is -500, so the wait
    // goes on, and at 1500 it is 0 and over. Without an NPC nothing is waited for.
    return !npc || int32_t(npc->ai_clock_ms() - brain.cover_find_failed) >= 0;
}

bool human_brain_unit::common_link::cc_fire() {
    // Unarmed there is nothing to fire.
    const ai_npc* npc = brain.owner();
    if (!npc || !npc->ai_range_capable() || brain.reloading) return false;
    return brain.fire_if_ready();
}

// The queue is stopped only if it is firing, so calling this on every update costs nothing.
// static_stop_fire makes the call without that test.
void human_brain_unit::common_link::cc_stop_fire() {
    if (brain.queue_firing) brain.stop_fire_queue();
}

// Any wound level counts here, whereas static_turn_allowed refuses only level 3.
bool human_brain_unit::common_link::cc_wounded() const {
    return brain.wounded != 0;
}

bool human_brain_unit::common_link::cc_reloading() const {
    return brain.reloading;
}

void human_brain_unit::common_link::cc_look(uint8_t mode, const char* label) {
    brain.set_look_mode(mode, label);
}

void human_brain_unit::common_link::cc_mark_unreachable(uint32_t ms) {
    (void)ms;
    constexpr uint32_t bit = ai_precond_ids::precond_enemy_unreachable;
    // The preconditions are packed 32 to a word: bit 70 would be word 70 >> 5 = 2, place 70 & 31 =
    // 6. The bit is only set here, and how long it lasts does not depend on ms.
    brain.preconds[bit >> 5] |= 1u << (bit & 31);
}

void human_brain_unit::common_link::cc_target_idle() {
    brain.set_target_action(str_shared("idle"));
}

// Gives the dot product of the enemy's forward direction and from_enemy. With both of length one
// it is 1 when the enemy aims right at the place and -1 when it faces away. -2 lies outside that
// range and means that there is no enemy with a brain and a place to ask about.
float human_brain_unit::common_link::cc_enemy_aim(const vec3f& from_enemy) const {
    const ai_npc* npc = brain.owner();
    if (!npc || !brain.enemy.is_alive() || !npc->ai_brain_of(brain.enemy)) return -2.0f;
    vec3f pos, fwd;
    if (!npc->ai_object_place(brain.enemy, pos, fwd)) return -2.0f;
    return fwd.x * from_enemy.x + fwd.y * from_enemy.y + fwd.z * from_enemy.z;
}

// The square saves a root, so callers must compare it with a squared speed: 2 m/s comes back as 4.
// An unknown velocity reads as standing still.
float human_brain_unit::common_link::cc_speed_sq() const {
    const ai_npc* npc = brain.owner();
    vec3f v{0.0f, 0.0f, 0.0f};
    if (!npc || !npc->ai_object_velocity(npc->ai_self(), v)) return 0.0f;
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

void human_brain_unit::common_link::cc_approach_lean(float target, float rate_out, float rate_in) {
    brain.movement.approach_lean(target, rate_out, rate_in);
}

void human_brain_unit::common_link::cc_lean_values(float& out_speed, float& walk_slow,
                                                   float& full_angle) const {
    const human_class_params* h = brain.human_params;
    out_speed = h ? h->lean_out_speed : 0.0f;
    walk_slow = h ? h->lean_walk_slow : 0.0f;
    full_angle = h ? h->lean_full_angle : 0.0f;
}

// Look mode 0 has no point to look at and leaves at untouched. Mode 3 looks at its own view
// target, and the other modes look at the enemy's stored position.
bool human_brain_unit::common_link::cc_look_point(vec3f& at) const {
    if (brain.look_mode == 0) return false;
    if (brain.look_mode == 3) {
        const vec4f& v = brain.look.view_target;
        at = vec3f{v.x, v.y, v.z};
    } else {
        at = brain.enemy_pos;
    }
    return true;
}

bool human_brain_unit::common_link::cc_path_leg(vec3f& from, vec3f& to) const {
    // The path holds the points ahead, from its back (the next one) to its front (the goal), and
    // not the one the walk began at: the leg walked now runs from the NPC to the next point.
    const waypoint_path& w = brain.movement.goal.waypoints;
    const ai_npc* npc = brain.owner();
    if (w.empty() || !npc) return false;
    const vec4f& b = w.back().pos;
    from = npc->ai_npc_position();
    to = vec3f{b.x, b.y, b.z};
    return true;
}

void human_brain_unit::common_link::cc_say(uint32_t activity) {
    // Said every update of a wait or a walk: the body's speech slot keeps it for its period.
    if (ai_npc* npc = brain.owner()) npc->ai_activity(uint8_t(activity));
}

uint32_t human_brain_unit::common_link::cc_path_points(vec3f* out, uint32_t max) const {
    // Held from the back (the next point) to the front (the goal).
    const waypoint_path& w = brain.movement.goal.waypoints;
    uint32_t n = 0;
    // Counts down from the size and reads i - 1, which keeps the unsigned index from passing below
    // zero. With three points and max 2, out gets w[2] and then w[1], and the goal at w[0] is left
    // out.
    for (uint32_t i = uint32_t(w.size()); i > 0 && n < max; --i, ++n) {
        const vec4f& p = w[i - 1].pos;
        out[n] = vec3f{p.x, p.y, p.z};
    }
    return n;
}

void human_brain_unit::common_link::cc_lean_changed(float target) {
    static const str_shared param("cc_lean");
    const ai_npc* npc = brain.owner();
    if (!g_log_combat || !npc) return;
    const double body = npc->ai_anim_param(param);
    if (target != 0.0f)
        log_printf("* [ai] combat: %s leans %.3f toward its look (body at %.3f)", npc->ai_npc_name(),
                   double(target), body);
    else
        log_printf("* [ai] combat: %s stops leaning (body at %.3f)", npc->ai_npc_name(), body);
}

// The result is false when there is no NPC or the body does not accept the parameter, so the
// caller learns whether the yaw reached the animation.
bool human_brain_unit::common_link::cc_set_kneel_yaw(float k) {
    static const str_shared param("cc_kneel_yaw");
    ai_npc* npc = brain.owner();
    return npc && npc->ai_set_anim_param(param, k);
}

void human_brain_unit::common_link::cc_play_target_action() {
    static const str_shared reset("reset"), busy("do_not_disturb");
    const str_shared& want = brain.target_action;
    // A walk plays its own action; "reset" and "do_not_disturb" are no states to play.
    if (brain.movement.goal.type != 0 || want.is_null() || want.empty() || want == reset || want == busy)
        return;
    // The wanted action is compared with the current one, since this may run on every update and
    // would otherwise ask for the same state over and over.
    if (brain.cur_action != want) brain.set_anim_state_named(want, false);
}

uint8_t human_brain_unit::common_link::cc_weapon_kind() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_active_weapon_kind() : uint8_t(0);
}

void human_brain_unit::common_link::cc_weapon_distances(float& ranged, float& close) const {
    const ai_npc* npc = brain.owner();
    // Without the NPC's distances no distance asks for a change.
    if (!npc || !npc->ai_weapon_change_distances(ranged, close)) {
        ranged = 3.4e38f;
        close = 0.0f;
    }
}

// Only a player counts as the one who fired. ct_enemy_fired_within asks the same question about
// any enemy.
bool human_brain_unit::common_link::cc_enemy_player_fired(uint32_t ms) const {
    const ai_npc* npc = brain.owner();
    return npc && brain.enemy.is_alive() && npc->ai_is_player(brain.enemy) &&
           npc->ai_fired_within(brain.enemy, ms);
}

float human_brain_unit::common_link::cc_move_yaw_deg() const {
    static const str_shared param("move_yaw");
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_anim_param(param) : 0.0f;
}

bool human_brain_unit::common_link::cc_cover_at(uint16_t id, vec3f& at, float& radius) const {
    const ai_npc* npc = brain.owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    const cover_record* c = covers ? covers->record(id) : nullptr;
    // A record can be present and yet unused, which its own id of 0xFFFF shows, so a non-null
    // pointer is not enough. at and radius are written only on success.
    if (!c || c->id == 0xFFFF) return false;
    at = c->position;
    radius = c->radius_m();
    return true;
}

namespace {
constexpr uint8_t grenade_cover_kind = 8;

// Tests a full sphere, height included, with squares to avoid a root. A point exactly on the edge
// is inside: with a radius of 2 m, an offset of (1, 1, 1) gives 3 <= 4.
bool grenade_within_radius(const cover_record& c, const vec3f& p) {
    const float dx = c.position.x - p.x, dy = c.position.y - p.y, dz = c.position.z - p.z;
    const float r = c.radius_m();
    return dx * dx + dy * dy + dz * dz <= r * r;
}

// Turns an id into its record only if the id is set, the record is in use and its type is the
// grenade kind. The functions below treat a null result as "not a grenade cover".
const cover_record* grenade_cover_of(const cover_manager& covers, uint16_t id) {
    const cover_record* c = id != 0xFFFF ? covers.record(id) : nullptr;
    const cover_type* t = c && c->id != 0xFFFF ? covers.type_of(*c) : nullptr;
    return t && t->kind == grenade_cover_kind ? c : nullptr;
}

// A grenade link: a move of type 8 from one grenade cover to another, the place thrown into.
constexpr uint8_t grenade_link_type = 8;
// Gives the far end of a link that can be thrown along from this cover, or 0xFFFF. lnk_type is
// tested as a bit mask, so a link that carries other types besides 8 still counts. A link back to
// its own start does not.
uint16_t grenade_link_target(const cover_manager& covers, const cover_link_record& l, uint16_t from) {
    if (!(l.lnk_type & grenade_link_type) || !l.from.valid || l.from.id != from || !l.to.valid ||
        l.to.id == from || !grenade_cover_of(covers, l.to.id))
        return 0xFFFF;
    return l.to.id;
}

// A place to throw from is one with somewhere to throw to.
bool has_grenade_link(const cover_manager& covers, uint16_t from) {
    for (const cover_link_record& l : covers.move_links())
        if (grenade_link_target(covers, l, from) != 0xFFFF) return true;
    return false;
}

const cover_manager* grenade_covers_of(const ai_npc* npc) {
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    return map && map->graph() ? map->graph()->covers() : nullptr;
}

// Looks through the whole name list, so it is meant for log lines and for handing out a name. A
// cover without an entry is shown as "?".
const char* grenade_cover_name(const cover_manager& covers, uint16_t id) {
    for (const cover_name_entry& e : covers.names())
        if (e.id == id) return e.name.c_str();
    return "?";
}
} // namespace

// Picks where a throw from this cover should land: the first link, in list order, whose far cover
// holds the point within its radius. It is not the nearest of several. 0xFFFF means that no place
// fits or that each one that fits has a squad mate in it.
uint16_t human_brain_unit::grenade_landing_cover(const cover_manager& covers, uint16_t from,
                                                 const vec3f& at) const {
    const ai_group* g = squad();
    for (const cover_link_record& l : covers.move_links()) {
        const uint16_t to = grenade_link_target(covers, l, from);
        const cover_record* c = to != 0xFFFF ? covers.record(to) : nullptr;
        if (!c || !grenade_within_radius(*c, at)) continue;
        // Never where a squad mate stands.
        bool mate = false;
        // The group and its member list may both be missing, and then no mate is in the way. The
        // loop stops at the first mate found.
        for (uint32_t i = 0; g && g->members && i < g->members->size() && !mate; ++i) {
            const ai_group_member* m = (*g->members)[i].npc;
            // The NPC itself and dead members do not block a place. The others are tested against
            // the same radius as the point aimed at.
            mate = m && m->member_brain() != this && m->member_alive() &&
                   grenade_within_radius(*c, m->member_position());
        }
        if (!mate) return to;
    }
    return 0xFFFF;
}

// Checks the stored cover id anew on each call, so a cover that has gone gives false. name comes
// from the cover manager's own list, and both outputs are written only on true.
bool human_brain_unit::grenade_cover_target(vec3f& at, const char*& name) const {
    const cover_manager* covers = grenade_covers_of(owner());
    const cover_record* c = covers ? grenade_cover_of(*covers, grenade_target_cover) : nullptr;
    if (!c) return false;
    at = c->position;
    name = grenade_cover_name(*covers, grenade_target_cover);
    return true;
}

uint16_t human_brain_unit::common_link::cc_find_grenade_cover() {
    const ai_npc* npc = brain.owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    if (!covers) return 0xFFFF;
    // The nearest grenade cover (kind 8) within 5 m whose radius takes the NPC in, and that
    // nobody else holds.
    const vec3f me = cc_position();
    const weak_ref self = npc->ai_self();
    uint16_t best = 0xFFFF;
    // Squared distances are compared, so 25 stands for 5 m. As the comparison is strict, a cover
    // at exactly 5 m is left out, and of two equally near ones the first is kept.
    float best_d2 = 25.0f;
    for (uint32_t i = 0; i < covers->count(); ++i) {
        const cover_record* c = covers->record(uint16_t(i));
        // A cover with a live owner is skipped unless the owner is this NPC, recognised by its
        // link cell. Without that exception it would lose the very cover it already holds.
        if (!c || c->id == 0xFFFF || (c->owner.is_alive() && c->owner.cell() != self.cell())) continue;
        const cover_type* t = covers->type_of(*c);
        if (!t || t->kind != grenade_cover_kind || !has_grenade_link(*covers, c->id)) continue;
        const float dx = c->position.x - me.x, dy = c->position.y - me.y, dz = c->position.z - me.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float r = c->radius_m();
        // The NPC has to stand inside the cover's own radius as well: a cover 2 m away with a
        // radius of 1 m fails on 4 <= 1 although it lies within the 5 m.
        if (d2 <= r * r && d2 < best_d2) {
            best = uint16_t(i);
            best_d2 = d2;
        }
    }
    // Logs only when the cover differs from the one cc_set_grenade_target last stored, so repeated
    // searches with the same result stay quiet.
    if (best != 0xFFFF && g_log_combat && best != brain.grenade_cover) {
        const char* name = "?";
        for (const cover_name_entry& e : covers->names())
            if (e.id == best) name = e.name.c_str();
        log_printf("* [ai] combat: %s may throw a grenade from %s", npc->ai_npc_name(), name);
    }
    return best;
}

// Decides where the grenade goes when thrown from the given cover, and returns whether there is a
// target. The order matters: an announced throw at a named entity comes first, then a place that
// still holds the enemy, and only then a new search.
bool human_brain_unit::common_link::cc_set_grenade_target(uint16_t cover) {
    const cover_manager* covers = grenade_covers_of(brain.owner());
    // An announcement runs until grenade_thrown_until. The signed difference is negative before
    // that time, also across the clock's wrap: at 12000 with the end at 15000 it is -3000, so the
    // throw still counts as announced.
    const bool announced = int32_t(cc_now() - brain.grenade_thrown_until) < 0;
    // A script's throw at the entity it named is not the fight's to change.
    if (announced && brain.grenade_target.is_alive()) return true;
    if (cover == 0xFFFF || !covers || !brain.enemy.is_alive()) return false;
    const vec3f at = brain.enemy_pos;
    // The place aimed at stays while the enemy is within it.
    const cover_record* held = grenade_cover_of(*covers, brain.grenade_target_cover);
    // While the enemy stays inside the place already chosen, no new search is made and the aim
    // does not jump between overlapping covers. Only the cover thrown from is renewed.
    if (held && grenade_within_radius(*held, at)) {
        brain.grenade_cover = cover;
        return true;
    }
    const uint16_t found = brain.grenade_landing_cover(*covers, cover, at);
    // An announced throw keeps its place until the grenade leaves the hand.
    if (found == 0xFFFF && announced) return true;
    brain.grenade_cover = cover;
    // From here the fight aims at a cover, so the link to an entity is dropped.
    // ct_grenade_target_empty counts either kind of target.
    brain.grenade_target = weak_ref();
    if (found != brain.grenade_target_cover && found != 0xFFFF && g_log_combat && brain.owner())
        log_printf("* [ai] combat: %s aims its grenade at %s", brain.owner()->ai_npc_name(),
                   grenade_cover_name(*covers, found));
    // A failed search is stored too: with no announced throw, found is 0xFFFF here, which clears
    // the old place before false is returned.
    brain.grenade_target_cover = found;
    return found != 0xFFFF;
}

// Every condition must hold at the same time: grenades enabled for this brain, a locked and live
// enemy, no reload under way, a throw currently allowed and a grenade carried.
bool human_brain_unit::grenade_allowed() const {
    const ai_npc* npc = owner();
    return npc && (combat.cc_flags & cc_grenades_enabled) != 0 && enemy_locked() && enemy.is_alive() &&
           !reloading && npc->ai_grenade_throw_allowed() && npc->ai_carries_grenade();
}

// Announces a throw before it is made. If throwing is not allowed at the moment, nothing changes
// and reason is set; on success reason is left as it was.
bool human_brain_unit::notify_grenade_thrown(const char*& reason) {
    ai_npc* npc = owner();
    if (!npc || !npc->ai_grenade_throw_allowed()) {
        reason = "script skipped - grenade already thrown by someone else";
        return false;
    }
    // The announcement lasts 10 seconds: made at 5000 ms, it ends at 15000. In that time
    // cc_set_grenade_target keeps a named entity, and keeps its place if no other is found.
    grenade_thrown_until = npc->ai_clock_ms() + 10000u;
    npc->ai_note_grenade_throw();
    if (g_log_combat) log_printf("* [ai] combat: %s announces its grenade", npc->ai_npc_name());
    return true;
}

// Clears both kinds of target together with the announcement. If the end time were left standing,
// the next choice of target would still be treated as part of the finished throw.
void human_brain_unit::grenade_done() {
    grenade_target = weak_ref();
    grenade_target_cover = 0xFFFF;
    grenade_thrown_until = 0;
}

uint32_t human_brain_unit::common_link::cc_shared_random() {
    return engine_random_step();
}

uint32_t human_brain_unit::common_link::cc_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

// ---- the scare -------------------------------------------------------------------------------------

bool human_brain_unit::scary_link::scary_enabled() const {
    const ai_npc* npc = brain.owner();
    return npc && (npc->ai_human_flags() & 0x4u) != 0;
}

uint16_t human_brain_unit::scary_link::scary_yaw_index() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_anim_param_index("scary_yaw") : uint16_t(0xFFFF);
}

bool human_brain_unit::scary_link::scary_alive() const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_npc_alive();
}

// A hit time of 0 means that no hit was recorded, and the largest value is returned so that a test
// for a recent hit fails.
uint32_t human_brain_unit::scary_link::scary_since_hit() const {
    if (brain.last_hit.last_time == 0) return 0xFFFFFFFFu;
    return scary_now() - brain.last_hit.last_time;
}

bool human_brain_unit::scary_link::scary_sighting_now(scary_sighting& out) const {
    const ai_npc* npc = brain.owner();
    // What the brain attends to: its target, else its enemy.
    const weak_ref& of = brain.target.is_alive() ? brain.target : brain.enemy;
    // Gives up before out is touched when there is nothing to attend to or the memory is
    // incomplete. The record comes from the memory, so an object the brain knows of only through a
    // link yields no sighting.
    if (!npc || !of.is_alive() || !brain.memory.all_components_set()) return false;
    const memory_record r = brain.memory.object_info_by_link(of, false, false);
    if (r.level_time == 0) return false;
    const uint32_t now = scary_now();
    out.known = r.visual_info || r.sound_info || r.hit_info;
    out.seen = r.visual_info;
    // A record can carry a later time than this clock. With now at 1000 and the record at 1016, a
    // plain subtraction would wrap to 4294967280, so the age is held at 0.
    out.age = now >= r.level_time ? now - r.level_time : 0;
    out.group = 0;
    out.player = npc->ai_is_player(r.obj);
    // The brain's threat, and an enemy it holds, weigh as threats.
    const weak_link* cell = r.obj.cell();
    // Identity is compared by link cell. The null test comes first, because a record without an
    // object would otherwise match an empty enemy link and count as a threat.
    out.threat =
        cell && ((brain.threat_valid && brain.threat.obj.cell() == cell) || brain.enemy.cell() == cell);
    out.record_position = r.position(now);
    // Follows the same choice as the link above, target before enemy, so that the position belongs
    // to the object sighted. record_position is what the memory holds and may differ from it.
    out.position = brain.target.is_alive() ? brain.target_pos : brain.enemy_pos;
    return true;
}

vec3f human_brain_unit::scary_link::scary_position() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

float human_brain_unit::scary_link::scary_heading() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_yaw() : 0.0f;
}

void human_brain_unit::scary_link::scary_set_yaw_degrees(float deg) {
    static const str_shared param("scary_yaw");
    if (ai_npc* npc = brain.owner()) npc->ai_set_anim_param(param, deg);
}

void human_brain_unit::scary_link::scary_say(uint32_t activity) {
    ai_npc* npc = brain.owner();
    if (!npc) return;
    npc->ai_activity(uint8_t(activity));
    if (g_log_combat)
        log_printf("* [ai] combat: %s says activity %u", npc->ai_npc_name(), unsigned(activity));
}

void human_brain_unit::scary_link::scary_spotted_gesture() {
    const ai_npc* npc = brain.owner();
    const human_class_params* h = brain.human_params;
    // Nothing is played unless bit 0x8 of the human flags is set and the class names a motion. The
    // gesture uses the same tag and settings as static_play_gesture.
    if (!npc || !h || !(npc->ai_human_flags() & 0x8u) || h->enemy_spotted_delta.is_null() ||
        h->enemy_spotted_delta.empty())
        return;
    brain.movement.play_motion(h->enemy_spotted_delta, str_shared("gesture"), true, 0, 2, true, false, -1.0f);
}

bool human_brain_unit::scary_link::scary_play_action(const str_shared& name, bool from_host) {
    const bool played = brain.request_anim_state(name, from_host, true);
    const ai_npc* npc = brain.owner();
    if (g_log_combat && npc)
        log_printf("* [ai] combat: %s plays its scare \"%s\"%s", npc->ai_npc_name(), name.c_str(),
                   played ? "" : ", refused");
    return played;
}

float human_brain_unit::scary_link::scary_random() {
    // Keeps the low 15 bits and divides by their largest value, so the result runs from 0 to 1
    // with both ends possible. Each call moves the engine's shared generator on one step.
    return float(engine_random_step() & 0x7FFFu) / 32767.0f;
}

// Without class parameters the struct's own defaults stand, so the scare still has times and a
// distance to work with.
scary_params human_brain_unit::scary_link::scary_class_params() const {
    scary_params p;
    if (const human_class_params* h = brain.human_params) {
        p.danger_interrupt = h->scary_danger_interrupt;
        p.max_timeout = h->scary_max_timeout;
        p.danger_timeout = h->scary_danger_timeout;
        p.far_distance = h->scary_far_distance;
    }
    return p;
}

uint32_t human_brain_unit::scary_link::scary_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

void human_brain_unit::scary_link::scary_told(const char* what) {
    const ai_npc* npc = brain.owner();
    if (!g_log_combat || !npc) return;
    const scary_task& t = brain.scary;
    log_printf("* [ai] combat: %s %s (intensity %u, reason %u)", npc->ai_npc_name(), what,
               unsigned(t.intensity), unsigned(t.reason));
}

// ---- being overpowered -------------------------------------------------------------------------------

bool human_brain_unit::overpower_link::op_alive() const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_npc_alive();
}

// ---- walking up to a threat --------------------------------------------------------------------------

bool human_brain_unit::approach_link::ap_may_investigate() const {
    const ai_npc* npc = brain.owner();
    ai_map_object* map = npc ? npc->ai_map() : nullptr;
    if (!map || map->current_map_position().cell < 0 || brain.task_side.task_restricted()) return false;
    if (brain.mental_state != mental_alert && brain.mental_state != mental_uber_alert) return false;
    const bool forced_alive = brain.forced_cover.id != link_no_id && brain.forced_cover.resolve();
    return brain.combat.search_enabled && !forced_alive;
}

bool human_brain_unit::approach_link::ap_threat(vec3f& at) const {
    if (!brain.threat_valid) return false;
    // A threat that names an object is over once the object is dead.
    const memory_info& t = brain.threat;
    // A threat without an object passes on threat_valid alone. One that names an object needs a
    // live link and a living object; both are asked, since a dead body can keep its link.
    if (t.obj.cell() && (!t.obj.is_alive() || !brain.memory.world().object_alive(t.obj))) return false;
    at = t.position(ap_now());
    // A position with an infinite or undefined coordinate is refused, because it would spoil every
    // distance and goal worked out from it. at has been written by then, so it may be used only on
    // true.
    return std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z);
}

vec3f human_brain_unit::approach_link::ap_position() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

bool human_brain_unit::approach_link::ap_alone() const {
    const brain_group* g = brain.membership();
    const ai_group* group = g ? g->group() : nullptr;
    // An NPC without a group counts as alone, and so does the only member of one.
    return !group || group->member_count() <= 1;
}

bool human_brain_unit::approach_link::ap_search_led() const {
    return brain.search_side.sr_has_leader();
}

uint8_t human_brain_unit::approach_link::ap_search_role() const {
    return brain.search_side.sr_role();
}

bool human_brain_unit::approach_link::ap_search_wants() {
    const ai_npc* npc = brain.owner();
    // The search task is asked as if tasks were not restricted, since ap_may_investigate tests
    // that itself. A missing NPC is passed on as dead.
    return brain.search.can_activate(false, !npc || !npc->ai_npc_alive());
}

float human_brain_unit::approach_link::ap_path_length() const {
    const ai_motor* m = brain.movement.current_motor();
    // Without a motor the length is 0, which reads the same as having no path left.
    return m ? m->remaining_path_length() : 0.0f;
}

bool human_brain_unit::approach_link::ap_path_straight() const {
    const ai_motor* m = brain.movement.current_motor();
    constexpr float unset = 1.7014117e38f;
    return m && m->path_is_straight(0.001f, 0.2617994f, vec4f{unset, unset, unset, unset}, unset);
}

void human_brain_unit::approach_link::ap_set_movement_type(uint8_t type) {
    brain.set_movement_type(type);
    const ai_npc* npc = brain.owner();
    // logged_pace holds the last pace reported, so a pace set again on each update gives one log
    // line. It is updated below even while logging is off.
    if (g_log_combat && npc && type != logged_pace)
        log_printf("* [ai] combat: %s approaches its threat %s, %.1f m of path", npc->ai_npc_name(),
                   type == 4 ? "running" : "walking slowly", double(ap_path_length()));
    logged_pace = type;
}

uint32_t human_brain_unit::approach_link::ap_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

void human_brain_unit::approach_link::ap_arrived() {
    const ai_npc* npc = brain.owner();
    // Arrival is reported only after a pace was set. Putting logged_pace back to 0 keeps repeated
    // arrivals quiet and lets the next approach report its pace again.
    if (g_log_combat && npc && logged_pace != 0)
        log_printf("* [ai] combat: %s has come up to its threat, %.1f m of path left", npc->ai_npc_name(),
                   double(ap_path_length()));
    logged_pace = 0;
}

// ---- the scare on the wire ---------------------------------------------------------------------------

void human_brain_unit::pack_client_state(client_state& r) {
    // The base fills in the record first: the tests below read its part and its enemy, and the
    // action is then put into a word the base has already written.
    ai_brain_unit::pack_client_state(r);
    // The scare's action goes into the upper 16 bits of w1, and only in a record that has no
    // enemy. The cover action below uses the same bits, but the two ask for different parts, so
    // one record takes at most one of them.
    if (tasks.current() == &scary && r.part() == ai_part_ids::part_scary_set_action && !r.has_enemy())
        client_state::put(r.w1, 16, 16, scary.pack_action());
    // A cover action tells the client which cover state it plays.
    uint16_t state = 0;
    if (tasks.current() == &cover_task_ && r.part() == ai_part_ids::part_cover_action &&
        cover_task_.net_state_index(state))
        client_state::put(r.w1, 16, 16, state);
}

// The result says whether the part belongs to this brain, not whether anything was played. A part
// already applied still returns true but is not started a second time.
bool human_brain_unit::apply_client_task_part(const client_state& r, bool applied) {
    if (r.part() == ai_part_ids::part_cover_action) {
        if (applied) return true;
        ai_npc* npc = owner();
        str_shared state;
        bool reloads = false;
        // An index that names no cover state is logged and dropped. True is returned because the
        // part was still this brain's to handle.
        if (!cover_task::net_state_of(r.value(), state, reloads)) {
            if (npc)
                log_printf("~G client record: animation state %u past the table for [%s]",
                           unsigned(r.value()), npc->ai_npc_name());
            return true;
        }
        set_anim_state_named(state, true);
        // Some cover states include a reload. Playing the state alone would show the motion
        // without starting the NPC's reload.
        if (reloads && npc) npc->ai_reload_begin();
        return true;
    }
    if (r.part() != ai_part_ids::part_scary_set_action) return false;
    if (!applied) scary.apply_packed_action(r.value());
    return true;
}

// ---- the fight from one cover ----------------------------------------------------------------------

namespace {

cover_manager* brain_covers(const human_brain_unit& b) {
    const ai_npc* npc = b.owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    // The graph hands out its covers as const and the cast removes that. The functions below use
    // the result for reading only.
    return map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
}

const char* task_cover_name(const cover_manager* covers, uint16_t id) {
    if (covers)
        for (const cover_name_entry& e : covers->names())
            if (e.id == id) return e.name.c_str();
    return "?";
}

} // namespace

uint16_t human_brain_unit::cover_task_link::ct_held_cover() const {
    return brain.held_cover_record() ? brain.cover.id : 0xFFFF;
}

bool human_brain_unit::cover_task_link::ct_cover_live(uint16_t id) const {
    // Looks the id up in the cover table and not through the NPC's map, so the answer does not
    // depend on the brain having an NPC.
    return id != link_no_id && cover_table_find(id) != nullptr;
}

bool human_brain_unit::cover_task_link::ct_cover_position(uint16_t id, float* pos, int32_t& cell) const {
    const cover_record* c = id == link_no_id ? nullptr : cover_table_find(id);
    if (!c) return false;
    pos[0] = c->position.x, pos[1] = c->position.y, pos[2] = c->position.z;
    cell = c->ground_cell;
    return true;
}

uint16_t human_brain_unit::cover_task_link::ct_cover_pose_mask(uint16_t id) const {
    // A cover offers the poses it has firing positions for: each position is where one pose leans
    // out to shoot. A cover without any is only a place to hide.
    const cover_manager* covers = brain_covers(brain);
    const cover_record* c = covers && id != 0xFFFF ? covers->record(id) : nullptr;
    const combat_cover* cc = nullptr;
    if (!c || !covers->combat_cover_of(c, cc) || !cc) return 0;
    // Keeps the lowest six position bits: positions of 0x45 give 0x05. The earlier return of 0,
    // for a cover that is missing or no combat cover, reads the same as one without firing
    // positions.
    return uint16_t(cc->positions & 0x3Fu);
}

bool human_brain_unit::cover_task_link::ct_place_anim_cover_point(uint16_t id) {
    // The body finds its place at the cover as it walks in: any cover still there will do.
    return ct_cover_live(id);
}

void human_brain_unit::cover_task_link::ct_reset_anim_cover_params() {
    brain.movement.set_cover_params(0.0f, 0.0f, 0.0f, FLT_MAX, FLT_MAX, FLT_MAX);
}

void human_brain_unit::cover_task_link::ct_position(float* pos) const {
    const ai_npc* npc = brain.owner();
    const vec3f p = npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    pos[0] = p.x, pos[1] = p.y, pos[2] = p.z;
}

bool human_brain_unit::cover_task_link::ct_combat_cover_search() {
    const char* reason = "";
    // Only a result of 1 counts as a cover found and locked. The reason for a failure is not
    // passed on to the task.
    return brain.find_set_lock_cover(false, true, reason) == 1;
}

// The NPC's own owner word: other threads' cover queries read this brain's covers under it.
static std::atomic<uint32_t>* covers_lock_word(const human_brain_unit& brain) {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_owner_lock_of(npc->ai_self()) : nullptr;
}

// False means that the lock was not taken, either for want of an NPC or because the take failed.
// ct_unlock_covers must be called only after a true result, or it would release a lock this brain
// does not hold.
bool human_brain_unit::cover_task_link::ct_lock_covers() {
    std::atomic<uint32_t>* word = covers_lock_word(brain);
    return word && owner_lock_take(*word);
}

void human_brain_unit::cover_task_link::ct_unlock_covers() {
    if (std::atomic<uint32_t>* word = covers_lock_word(brain)) owner_lock_release(*word, true);
}

uint32_t human_brain_unit::cover_task_link::ct_threat_level_time() const {
    return brain.threat.level_time;
}

void human_brain_unit::cover_task_link::ct_cover_to_enemy(float& yaw, float& pitch) const {
    constexpr float rad = 3.14159265f / 180.0f;
    // The animation values are in degrees and the task works in radians: 90 becomes about 1.5708.
    const cover_anim_values v = brain.cover_anim_params(0.0f);
    yaw = v.cover_to_enemy_yaw * rad;
    pitch = v.cover_to_enemy_pitch * rad;
}

bool human_brain_unit::cover_task_link::ct_set_fire_back(bool on) {
    static const str_shared name("cover_fire_back");
    ai_npc* npc = brain.owner();
    return npc && npc->ai_set_anim_param(name, on ? 1.0f : 0.0f);
}

float human_brain_unit::cover_task_link::ct_anim_cover_pose() const {
    return brain.movement.cover_pose();
}

bool human_brain_unit::cover_task_link::ct_pose_change_allowed() const {
    // Not while the body is still on its way into a state it was asked for.
    return !brain.movement.request_on_way();
}

// Applies one pose and action to the body. The pose number goes to the movement, the crouch and
// inside-cover settings to its posture, and the name of the combat pose to the animation graph,
// all from one table entry so that they agree.
void human_brain_unit::cover_task_link::ct_set_cover_anim(uint8_t pose, uint8_t action) {
    const cover_poses::anim_params a = cover_poses::params_of(pose, action);
    brain.movement.set_cover_pose(float(pose));
    brain.movement.set_posture(a.crouch, a.inside_cover);
    ai_npc* npc = brain.owner();
    // Without an NPC the index stays 0xFFFF, and the test below then skips npc altogether. A graph
    // without this parameter takes the same way and gets only the pose and posture.
    const uint16_t index = npc ? npc->ai_anim_param_index("combat_pose") : 0xFFFF;
    if (vs_value* slot = index != 0xFFFF ? npc->ai_anim_param_slot(index) : nullptr)
        slot->set_string(str_shared(a.combat_pose));
}

bool human_brain_unit::cover_task_link::ct_grenade_setup(uint16_t cover) {
    (void)cover;
    // The permission is tested first, so no destination is set for a throw that may not be made.
    return brain.grenade_allowed() && brain.set_grenade_destination(brain.enemy);
}

bool human_brain_unit::cover_task_link::ct_grenade_target_empty() const {
    // A grenade can be aimed at an entity or at a cover, so the target is empty only when neither
    // is set.
    return !brain.grenade_target.is_alive() && brain.grenade_target_cover == 0xFFFF;
}

bool human_brain_unit::cover_task_link::ct_fired_within(uint32_t ms) const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_fired_within(npc->ai_self(), ms);
}

void human_brain_unit::cover_task_link::ct_set_last_position(const float* pos, int32_t node_x, int32_t node_y,
                                                             int32_t cell) {
    (void)node_x, (void)node_y, (void)cell;
    brain.last_position = vec3f{pos[0], pos[1], pos[2]};
}

bool human_brain_unit::cover_task_link::ct_animmove_active() const {
    return brain.movement.animmove_mode != 0;
}

bool human_brain_unit::cover_task_link::ct_fire_update() {
    const ai_npc* npc = brain.owner();
    if (!npc || !npc->ai_range_capable() || brain.reloading) return false;
    return brain.fire_if_ready();
}

// Empties the fire parameters and stops a running queue, as cc_leave_combat does, but leaves the
// squad's masks and the look mode alone.
void human_brain_unit::cover_task_link::ct_reset_fire() {
    brain.fire = fire_params{};
    if (brain.queue_firing) brain.stop_fire_queue();
}

void human_brain_unit::cover_task_link::ct_say(uint32_t cue) {
    if (ai_npc* npc = brain.owner()) npc->ai_activity(uint8_t(cue));
}

bool human_brain_unit::cover_task_link::ct_grenade_hold_within(uint32_t ms) const {
    // The level's player tells only whether the hold is over; an NPC hiding from grenades comes out
    // once it is.
    (void)ms;
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_grenade_throw_allowed();
}

void human_brain_unit::cover_task_link::ct_hurry_heavy_update(uint32_t ms) {
    // Takes ms off the stored time but stops at 0. With 200 stored and 300 to take off, the
    // unsigned difference would wrap to 4294967196 and put the update far off instead of bringing
    // it nearer.
    brain.heavy_update_time = brain.heavy_update_time > ms ? brain.heavy_update_time - ms : 0;
}

// Tells whether the enemy's look is on this NPC. It answers only while the brain's actions are
// idle and the enemy's place can be read; otherwise it is false.
bool human_brain_unit::cover_task_link::ct_enemy_watches() const {
    const ai_npc* npc = brain.owner();
    if (!npc || !brain.actions_idle() || !brain.enemy.is_alive()) return false;
    vec3f at, look;
    if (!npc->ai_object_place(brain.enemy, at, look)) return false;
    const vec3f me = npc->ai_npc_position();
    // Runs from the enemy to the NPC, so that it can be compared with the direction the enemy
    // looks in.
    vec3f to{me.x - at.x, me.y - at.y, me.z - at.z};
    const float len = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
    const float look_len = std::sqrt(look.x * look.x + look.y * look.y + look.z * look.z);
    // An enemy at the very same spot, or one without a look direction, gives a length of 0.
    // Returning here avoids dividing by it.
    if (len <= 0.0f || look_len <= 0.0f) return false;
    // The quotient is the cosine of the angle between the enemy's look and the line to the NPC.
    // 0.9063078 is the cosine of 25 degrees, so the NPC is watched when it lies within 25 degrees
    // of the look, height included.
    return (to.x * look.x + to.y * look.y + to.z * look.z) / (len * look_len) >= 0.9063078f;
}

bool human_brain_unit::cover_task_link::ct_enemy_fired_within(uint32_t ms) const {
    const ai_npc* npc = brain.owner();
    return npc && brain.enemy.is_alive() && npc->ai_fired_within(brain.enemy, ms);
}

uint32_t human_brain_unit::cover_task_link::ct_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

void human_brain_unit::cover_task_link::ct_part_told(uint8_t part, const char* what) {
    const ai_npc* npc = brain.owner();
    if (!npc) return;
    // "plays" goes to the combat log with the cover's name and pose, and returns before the script
    // log. The other words go to the script log only. part indexes the name table there, so it
    // must be a valid part id.
    if (std::strcmp(what, "plays") == 0) {
        if (!g_log_combat) return;
        const cover_task& t = brain.cover_task_;
        const cover_manager* covers = brain_covers(brain);
        log_printf("* [ai] combat: %s at cover %s plays %s in pose %u", npc->ai_npc_name(),
                   task_cover_name(covers, t.cover_id()), t.cover_anim_state.c_str(),
                   unsigned(t.selected_pose));
        return;
    }
    if (!log_scripts()) return;
    if (std::strcmp(what, "fails") == 0)
        log_printf("* [ai] script: %s %s fails: %s", npc->ai_npc_name(), ai_part_names()[part].name,
                   brain.cover_task_.last_failure());
    else
        log_printf("* [ai] script: %s %s %s", npc->ai_npc_name(), ai_part_names()[part].name, what);
}
