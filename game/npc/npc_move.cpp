// The NPC under its brain's movement controller: the steps it is moved by, the speeds and places
// the controller asks for, and two console aids that hand a brain a goal until the tasks do:
// "ai_move <npc> <x> <y> <z> [tolerance]" (a point; an entity's name instead walks to it;
// "ai_step_move" the same point walked by steps, on the step-planned motor, as a step animation's
// "step_based_start" would start it; "ai_sprint_move" the same point with the brain's movement type
// set to sprint) and "ai_patrol <npc> <patrol point>" (a patrol route from that
// point, waiting at each point its wait time and going on from its next). With "ai_log_move 1" each
// goal and how it ends is logged.
#include "ai/covers/cover_table.h"
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ai/covers/cover_manager.h"
#include "ai/motors/ai_step_planned_motor.h"
#include "animation/graph/anim_request_view.h"
#include "animation/playback/graph_animator.h"
#include "animation/pose/pose_triple.h"
#include "animation/skeleton/skeleton.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/memory/global_heap.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"

namespace {

uint8_t g_log_move = 0;
cmd_on_off log_move_var("ai_log_move", &g_log_move);
uint8_t g_log_motor = 0;
cmd_on_off log_motor_var("ai_log_motor", &g_log_motor);
uint8_t g_log_path = 0;
cmd_on_off log_path_var("ai_log_path", &g_log_path);

// What a new path holds: its points, the cover links it passes and the covers it holds, and how
// it climbs (the largest rise from one point to the next and the whole height it gains).
void log_path(const char* name, const movement_goal& goal) {
    const waypoint_path& p = goal.waypoints;
    unsigned links = 0, held = 0;
    float step = 0.0f, low = 0.0f, high = 0.0f;
    for (size_t i = 0; i < p.size(); ++i) {
        links += p[i].movement_type == waypoint::link;
        held += p[i].lock.holds() + p[i].lock2.holds();
        low = i ? std::fmin(low, p[i].pos.y) : p[i].pos.y;
        high = i ? std::fmax(high, p[i].pos.y) : p[i].pos.y;
        if (i) step = std::fmax(step, std::fabs(p[i].pos.y - p[i - 1].pos.y));
    }
    log_printf("* [ai] path: %s to %.2f %.2f %.2f: %u waypoints, %u link points, %u covers held, steps up to "
               "%.2f m, climbs %.2f m",
               name, goal.position.x, goal.position.y, goal.position.z, unsigned(p.size()), links, held, step,
               high - low);
}

// A goal asked for on the console, taken by the named NPC's next brain frame.
struct console_goal {
    char npc[64] = {};
    char point[64] = {};
    char cover_to[64] = {}; // with point, the covers of a cover path
    vec3f at{0.0f, 0.0f, 0.0f};
    float tolerance = -1.0f;
    bool patrol = false;
    bool cover_path = false;
    bool cover_walk = false; // from point, the first cover, over number's radius and steps
    bool cover_jump = false; // from point to cover_to over their move links
    bool to_entity = false;  // to the entity named by point
    float number = 0.0f;
    bool steps = false;  // walked by steps
    bool sprint = false; // the brain's movement type set to sprint first
    bool pending = false;
};
spin_lock g_goal_lock;
// One pending goal per NPC, so a start-up script can send one to each of a level's characters.
constexpr int max_console_goals = 256;
console_goal g_goals[max_console_goals];
// How many goals wait: the brains' frames look through the table only while one does.
std::atomic<int> g_goals_waiting{0};

void queue_goal(const console_goal& r) {
    lock_guard<spin_lock> hold(g_goal_lock);
    console_goal* slot = nullptr;
    for (console_goal& g : g_goals)
        if (g.pending && std::strcmp(g.npc, r.npc) == 0) slot = &g;
    for (console_goal& g : g_goals)
        if (!slot && !g.pending) slot = &g;
    if (!slot) {
        log_printf("ai_move: %d goals are waiting already; %s's is dropped", max_console_goals, r.npc);
        return;
    }
    if (!slot->pending) g_goals_waiting.fetch_add(1, std::memory_order_relaxed);
    *slot = r;
}

void move_cmd(const char* args) {
    console_goal r;
    const int n =
        args ? std::sscanf(args, "%63s %f %f %f %f", r.npc, &r.at.x, &r.at.y, &r.at.z, &r.tolerance) : 0;
    if (n >= 4) {
        r.pending = true;
        queue_goal(r);
        return;
    }
    // A name instead of a point: a walk to that entity.
    r = console_goal();
    if (n == 1 && std::sscanf(args, "%63s %63s %f", r.npc, r.point, &r.tolerance) >= 2) {
        r.to_entity = r.pending = true;
        queue_goal(r);
        return;
    }
    log_printf("usage: ai_move <npc> <x> <y> <z> [tolerance] | ai_move <npc> <entity> [tolerance]");
}
cmd_func move_command("ai_move", &move_cmd, cmd_enabled);

void step_move_cmd(const char* args) {
    console_goal r;
    const int n =
        args ? std::sscanf(args, "%63s %f %f %f %f", r.npc, &r.at.x, &r.at.y, &r.at.z, &r.tolerance) : 0;
    if (n < 4) {
        log_printf("usage: ai_step_move <npc> <x> <y> <z> [tolerance]");
        return;
    }
    r.steps = r.pending = true;
    queue_goal(r);
}
cmd_func step_move_command("ai_step_move", &step_move_cmd, cmd_enabled);

void sprint_move_cmd(const char* args) {
    console_goal r;
    const int n =
        args ? std::sscanf(args, "%63s %f %f %f %f", r.npc, &r.at.x, &r.at.y, &r.at.z, &r.tolerance) : 0;
    if (n < 4) {
        log_printf("usage: ai_sprint_move <npc> <x> <y> <z> [tolerance]");
        return;
    }
    r.sprint = r.pending = true;
    queue_goal(r);
}
cmd_func sprint_move_command("ai_sprint_move", &sprint_move_cmd, cmd_enabled);

// The distance from p to the polyline, across the ground.
float off_polyline(const vec3f& p, const vec3f* pts, uint32_t n) {
    float best = 1e30f;
    for (uint32_t i = 0; i < n; ++i) {
        const vec3f a = pts[i], b = i + 1 < n ? pts[i + 1] : pts[i];
        const float ex = b.x - a.x, ez = b.z - a.z, len2 = ex * ex + ez * ez;
        float k = len2 > 0.0f ? ((p.x - a.x) * ex + (p.z - a.z) * ez) / len2 : 0.0f;
        k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
        const float dx = a.x + ex * k - p.x, dz = a.z + ez * k - p.z;
        best = std::fmin(best, std::sqrt(dx * dx + dz * dz));
    }
    return best;
}

void patrol_cmd(const char* args) {
    console_goal r;
    if (!args || std::sscanf(args, "%63s %63s", r.npc, r.point) != 2) {
        log_printf("usage: ai_patrol <npc> <patrol point>");
        return;
    }
    r.patrol = r.pending = true;
    queue_goal(r);
}
cmd_func patrol_command("ai_patrol", &patrol_cmd, cmd_enabled);

void cover_path_cmd(const char* args) {
    console_goal r;
    if (!args || std::sscanf(args, "%63s %63s %63s", r.npc, r.point, r.cover_to) != 3) {
        log_printf("usage: ai_cover_path <npc> <from cover> <to cover>");
        return;
    }
    r.cover_path = r.pending = true;
    queue_goal(r);
}
cmd_func cover_path_command("ai_cover_path", &cover_path_cmd, cmd_enabled);

void cover_walk_cmd(const char* args) {
    console_goal r;
    if (!args || std::sscanf(args, "%63s %63s %f", r.npc, r.point, &r.number) != 3) {
        log_printf("usage: ai_cover_walk <npc> <first cover> <100 x radius + covers>");
        return;
    }
    r.cover_walk = r.pending = true;
    queue_goal(r);
}
cmd_func cover_walk_command("ai_cover_walk", &cover_walk_cmd, cmd_enabled);

void cover_jump_cmd(const char* args) {
    console_goal r;
    if (!args || std::sscanf(args, "%63s %63s %63s", r.npc, r.point, r.cover_to) != 3) {
        log_printf("usage: ai_cover_jump <npc> <from cover> <to cover>");
        return;
    }
    r.cover_jump = r.pending = true;
    queue_goal(r);
}
cmd_func cover_jump_command("ai_cover_jump", &cover_jump_cmd, cmd_enabled);

// The path a move from one cover to the other would take, built on the NPC's own update and
// logged; the covers it holds are given back once it is logged.
void probe_cover_path(base_npc& npc, const console_goal& asked) {
    ai_map_object* m = npc.ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    cover_record* from = covers ? covers->find_by_name(str_shared(asked.point)) : nullptr;
    cover_record* to = covers ? covers->find_by_name(str_shared(asked.cover_to)) : nullptr;
    if (!from || !to) {
        log_printf("ai_cover_path: %s or %s is no cover of the level", asked.point, asked.cover_to);
        return;
    }
    movement_goal probe;
    probe.bind(&npc);
    // The covers' cells come without a count of ours: the references take their own.
    weak_ref from_ref, to_ref;
    from_ref.set_object(from);
    to_ref.set_object(to);
    probe.target[0].assign_link(from_ref, vs_value::type_entity_other);
    probe.target[1].assign_link(to_ref, vs_value::type_entity_other);
    const vec3f at = npc.ai_npc_position();
    map_position start = m->current_map_position();
    waypoint_path out;
    const bool ok = ground_path::build(probe, out, vec4f{at.x, at.y, at.z, 0.0f}, start,
                                       vec4f{to->position.x, to->position.y, to->position.z, 0.0f},
                                       map_position{0, 0, -1}, 0.5f, true, false, nullptr, false);
    probe.set_path(out, true, true);
    if (!ok || probe.waypoints.empty()) {
        log_printf("* [ai] path: %s finds no way from cover %s to %s", npc.ai_npc_name(), asked.point,
                   asked.cover_to);
        return;
    }
    if (g_log_path) log_path(npc.ai_npc_name(), probe);
}

bool take_goal(const char* name, console_goal& out) {
    if (g_goals_waiting.load(std::memory_order_relaxed) == 0) return false;
    lock_guard<spin_lock> hold(g_goal_lock);
    for (console_goal& g : g_goals)
        if (g.pending && name && std::strcmp(g.npc, name) == 0) {
            out = g;
            g.pending = false;
            g_goals_waiting.fetch_sub(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

float wrap(float a) {
    constexpr float pi = 3.14159265358979f;
    while (a > pi)
        a -= 2.0f * pi;
    while (a < -pi)
        a += 2.0f * pi;
    return a;
}

const char* name_of(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "?";
}

} // namespace

// ---- paths a script plays -----------------------------------------------------------------------------

uint8_t base_npc::movement_type_code(const str_shared& n) {
    if (n.is_null() || n.empty()) return 4;
    static const char* const names[] = {"walk_slowly", "walk", "run_slowly", "run", "sprint"};
    for (uint8_t i = 0; i < 5; ++i)
        if (std::strcmp(n.c_str(), names[i]) == 0) return uint8_t(i + 1);
    return 255;
}

bool base_npc::vs_play_path(const npc_path_order& o, const delegate& on_done, const delegate& on_fail) {
    owner_lock_scope lock(owner_thread);
    if (health <= 0.0f) {
        debug_msg("~can't play path - npc is dead [%s]", name_of(this));
        return false;
    }
    patrol_path_task* t = brain_patrol_path_task();
    if (!t) {
        debug_msg("~can't play path - npc hasn't patrol path task [%s]", name_of(this));
        return false;
    }
    if (t->playing()) debug_msg("~npc is already playing path, aborting current one [%s]", name_of(this));
    brain_stop_script();
    path_request r;
    r.first = o.start;
    r.movement_type = movement_type_code(o.movement);
    for (int i = 0; i < 4; ++i)
        r.flags[i] = o.flags[i];
    r.on_completed = on_done;
    r.on_failed = on_fail;
    // The task's scripts set the walk's goal; a wait at a point of an earlier walk is over.
    patrol_next.reset();
    patrol_wait_until = 0;
    t->start(r, o.block);
    if (g_log_move)
        log_printf("* [ai] move: %s plays the path from %s", ai_npc_name(), name_of(o.start.get<uobject>()));
    wake_brain("base_npc::vs_play_path");
    return true;
}

bool base_npc::vs_stop_path(const void* block) {
    owner_lock_scope lock(owner_thread);
    patrol_path_task* t = brain_patrol_path_task();
    if (!t) {
        debug_msg("~can't play path - npc hasn't patrol path task [%s]", name_of(this));
        return false;
    }
    if (!t->playing()) {
        debug_msg("~can't stop playing path - npc is not playing any path [%s]", name_of(this));
        return false;
    }
    if (t->block != block) {
        debug_msg("~can't stop playing path - npc is not playing this path [%s]", name_of(this));
        return false;
    }
    // The task's soft-stop script halts the NPC and ends the walk.
    t->stop();
    patrol_next.reset();
    return true;
}

bool base_npc::vs_lead(const lead_params& config, vs_escort_block* block) {
    owner_lock_scope lock(owner_thread);
    if (health <= 0.0f) {
        debug_msg("~can't lead - npc is dead [%s]", name_of(this));
        return false;
    }
    if (!brain) {
        debug_msg("!can't lead - npc has no brains [%s]", name_of(this));
        return false;
    }
    lead_task* t = brain_lead_task();
    if (!t) {
        debug_msg("!can't lead - npc has no lead task [%s]", name_of(this));
        return false;
    }
    if (!t->start(config, block)) return false;
    // The task list chooses again, the lead among its tasks.
    brain_stop_script();
    return true;
}

bool base_npc::vs_follow(const follow_params& config, vs_escort_block* block) {
    owner_lock_scope lock(owner_thread);
    if (health <= 0.0f) {
        debug_msg("~can't follow - npc is dead [%s]", name_of(this));
        return false;
    }
    if (!brain) {
        debug_msg("!can't follow - npc has no brains [%s]", name_of(this));
        return false;
    }
    follow_task* t = brain_follow_task();
    if (!t) {
        debug_msg("!can't follow - npc has no follow task [%s]", name_of(this));
        return false;
    }
    if (!t->start(config, block)) return false;
    brain_stop_script();
    return true;
}

void base_npc::vs_stop_lead(const void* block) {
    owner_lock_scope lock(owner_thread);
    lead_task* t = brain_lead_task();
    if (!t || !t->leading() || (t->block != block && t->block)) return;
    t->reset(block);
    brain_stop_script();
}

void base_npc::vs_stop_follow(const void* block) {
    owner_lock_scope lock(owner_thread);
    follow_task* t = brain_follow_task();
    if (!t || !t->following() || (t->block != block && t->block)) return;
    t->release();
    brain_stop_script();
}

namespace {
// The inputs both escort tasks take; false for the follower's facing inputs, which are its own.
template <class T> bool escort_common_input(T& t, base_npc::escort_input what) {
    switch (what) {
    case base_npc::escort_wait_for:
        t.set_goto_waitpoint(true);
        return true;
    case base_npc::escort_resume:
        t.set_resume(true);
        return true;
    case base_npc::escort_combat_on:
        t.set_ignore_combat(true);
        return true;
    case base_npc::escort_combat_off:
        t.set_ignore_combat(false);
        return true;
    case base_npc::escort_soft_stop:
        t.soft_stop();
        return true;
    default:
        return false;
    }
}
} // namespace

void base_npc::vs_escort_input(bool lead, const void* block, escort_input what) {
    owner_lock_scope lock(owner_thread);
    if (lead) {
        lead_task* t = brain_lead_task();
        if (t && t->leading() && t->block == block) escort_common_input(*t, what);
        return;
    }
    follow_task* t = brain_follow_task();
    if (!t || !t->following() || t->block != block || escort_common_input(*t, what)) return;
    if (what == escort_face_on || what == escort_face_off) t->set_follow_face(what == escort_face_on);
}

bool base_npc::ai_object_alive(const weak_ref& o) const {
    const uobject* u = o.get<uobject>();
    return u && u->is_alive();
}

bool base_npc::vs_pump_state(uint32_t state, const delegate& blend_started, const delegate& started,
                             const delegate& finished) {
    owner_lock_scope hold(owner_thread);
    return brain && brain->movement.play_pump_state(state, blend_started, started, finished);
}

bool base_npc::ai_play_request_state(const char* name, const delegate& blend_started, const delegate& started,
                                     const delegate& finished) {
    requests.start_with(str_shared(name), blend_started, started, finished, 0, 0);
    return true;
}

bool base_npc::vs_lock_melee(bool lock) {
    owner_lock_scope hold(owner_thread);
    return brain && brain->set_melee_lock(lock);
}

void base_npc::vs_stop_melee() {
    owner_lock_scope hold(owner_thread);
    if (brain) (void)brain->stop_melee_attacks(false);
}

void base_npc::vs_slowdown(float target_speed, uint32_t interval, uint32_t speedup) {
    owner_lock_scope hold(owner_thread);
    if (brain) brain->request_flinch(target_speed, int64_t(interval), int64_t(speedup));
}

void base_npc::vs_set_state(const vs_npc_state& s) {
    owner_lock_scope hold(owner_thread);
    if (!brain) return;
    static constexpr uint8_t mental_of[3] = {base_brain_unit::mental_free, base_brain_unit::mental_alert,
                                             base_brain_unit::mental_danger};
    if (s.body <= ai_brain_unit::body_crouch) brain->body_state = s.body;
    if (s.mental < 3) brain->set_mental_state(mental_of[s.mental]);
    if (s.movement >= 1 && s.movement <= 5) brain->set_movement_type(s.movement);
    if (s.action.c_str() && *s.action.c_str()) brain->request_target_action(s.action);
    if (s.target.is_alive()) brain->target = s.target;
    // The animation state eases in at the record's speed.
    brain->anim_state_change_speed = s.approach_speed;
}

void base_npc::vs_face_enemy(bool on, bool moving, bool standing, float stand_speed) {
    owner_lock_scope hold(owner_thread);
    if (!brain) return;
    if (moving) brain->face_enemy_move = on;
    if (standing) {
        brain->face_enemy_stand = on;
        brain->face_enemy_stand_speed = on ? stand_speed : 0.0f;
    }
}

// ---- what the controller asks ---------------------------------------------------------------------------

float base_npc::ai_box_depth() const {
    vec4f lo, hi;
    if (!get_local_box(lo, hi)) return local_box[1].z - local_box[0].z;
    return hi.z - lo.z;
}

float base_npc::ai_yaw() const {
    if (body_angles_changed) return body_angles.y;
    return std::atan2(world.m[2][0], world.m[2][2]);
}

// ---- walking by steps -------------------------------------------------------------------------------

uint32_t base_npc::step_planned_count() const {
    const ai_motor* m = brain ? brain->movement.current_motor() : nullptr;
    return m && m->plans_steps() ? static_cast<const ai_step_planned_motor*>(m)->planned_steps : 0u;
}

namespace {

// What a step tells goes to the NPC as a movement event.
struct step_events final : npc_step_walk::listener {
    base_npc& npc;
    explicit step_events(base_npc& n) : npc(n) {}
    void on_step_event(const char* name) override {
        if (g_log_motor) npc.log_step_event(name);
        npc.on_movement_event(str_shared(name));
    }
};

} // namespace

void base_npc::follow_step_motor() {
    const ai_motor* m = brain ? brain->movement.current_motor() : nullptr;
    // A brain whose one motor plans steps walks by them while it has somewhere to go; a second
    // such motor steps from the animation's start event to its stop.
    // Setting off, the first step's start hands the walk over: until then the body walks by steps.
    const bool stepping =
        step_walk_setting_off ||
        (m && m->plans_steps() && (m != brain->movement.primary_motor() || brain->movement.goal.type != 0));
    if (stepping == step_walk.active()) return;
    if (!stepping) {
        step_walk.end();
        // The body's graph leaves its walk cycle for standing, unless the brain's own request is
        // already taking it elsewhere.
        if (request_view && !brain_request_on_way())
            (void)request_view->run_request(str_shared("stop"), 1.0f, delegate(), delegate(), delegate(), 0,
                                            0);
        if (g_log_motor) log_printf("* [ai] motor: %s walks by its motor again", ai_npc_name());
        return;
    }
    begin_step_walk();
}

bool base_npc::set_off_by_steps() {
    if (!brain || step_walk.active()) return step_walk.active();
    step_walk_setting_off = true;
    begin_step_walk();
    if (step_walk.active()) {
        // The first step is a plain one at the walk's pace: the motor plans its landing once the
        // step's start event has made it current.
        step_events fire(*this);
        step_walk.play(0, 0.0f, 0.0f, ai_npc_position(), ai_yaw(), fire);
    }
    step_walk_setting_off = false;
    // A first step that told no start leaves the walk to the ground motor.
    follow_step_motor();
    return step_walk.active();
}

void base_npc::finish_step_walk(uint32_t dt) {
    if (!brain || !step_walk.active() || brain->movement.goal.type != 0) return;
    const ai_motor* m = brain->movement.current_motor();
    if (!m || m == brain->movement.primary_motor()) return;
    if (step_walk.current() == npc_step_walk::stand) {
        // A model whose stop step tells no "step_based_stop" stands here: the walk by steps ends.
        on_movement_event(str_shared("step_based_stop"));
        return;
    }
    ai_play_root_motion(dt);
}

void base_npc::begin_step_walk() {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    auto find = [sk](const char* name) -> const ::motion* {
        const uint16_t id = sk ? sk->find_motion(str_shared(name)) : uint16_t(0xFFFF);
        return id != 0xFFFF ? sk->get_motion(id) : nullptr;
    };
    npc_step_walk::sources src;
    src.walk = find("walk");
    src.run = find("run");
    // The model's whole steps where it has them; the walk's halves and its stops otherwise.
    src.start_l = find("idle2walk_l");
    src.start_r = find("idle2walk_r");
    src.step_l = find("walk2walk_l");
    src.step_r = find("walk2walk_r");
    src.stop_l = find("walk2idle_l");
    src.stop_r = find("walk2idle_r");
    if (!src.stop_l) src.stop_l = find("stop_l");
    if (!src.stop_r) src.stop_r = find("stop_r");
    step_walk.begin(src, ai_clock_ms());
    if (!step_walk.active()) {
        log_printf("~[%s] cannot walk by steps: its model has no walk with root motion", ai_npc_name());
        return;
    }
    // The body plays its walk cycle by the motor's speed and heading while the steps carry it.
    name_move_motion(0.0f);
    if (request_view)
        (void)request_view->run_request(str_shared("walk"), 1.0f, delegate(), delegate(), delegate(), 0, 0);
    if (g_log_motor) log_printf("* [ai] motor: %s walks by its steps", ai_npc_name());
}

void base_npc::name_move_motion(float speed) {
    // Above the middle of the walks' 1.4 m/s and the run's 3 the run leads the blend, above the
    // middle of the run and the sprint's 5 the sprint.
    static const str_shared walk_name("walk"), run_name("run"), sprint_name("sprint");
    const str_shared& name = speed > 4.0f ? sprint_name : (speed > 2.2f ? run_name : walk_name);
    static const str_shared param("move_motion");
    const uint16_t index = anim_param_index(param);
    if (index >= anim_params.size()) return;
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const uint16_t id = sk ? sk->find_motion(name) : uint16_t(0xFFFF);
    if (id == 0xFFFF || anim_params[index].named_id() == id) return;
    if (!set_anim_param_motion(index, name)) return;
    if (g_log_motor) log_printf("* [ai] motor: %s moves on [%s]", ai_npc_name(), name.c_str());
}

bool base_npc::brain_request_on_way() const {
    if (!brain) return false;
    const str_shared& r = brain->movement.last_request;
    static const str_shared move("move"), walk("walk"), stop("stop");
    if (r.is_null() || r.empty() || r == move || r == walk || r == stop) return false;
    return brain->movement.request_on_way();
}

void base_npc::follow_ground_walk() {
    const ai_motor* m = brain ? brain->movement.current_motor() : nullptr;
    // The step walk asks the graph for its own walk.
    if (!request_view || !m || m->plans_steps() || !is_alive()) {
        ground_walk = false;
        return;
    }
    // Without a goal the controller's last velocity stays behind: it walks nowhere.
    const float speed = brain->movement.goal.type != 0 ? m->move_speed() : 0.0f;
    // Apart enough that a corner's slowing does not stop and start the walk.
    const bool walking = ground_walk ? speed > 0.05f : speed > 0.3f;
    static const str_shared speed_name("move_speed"), yaw_name("move_yaw_deg");
    if (walking) {
        (void)set_anim_param_float(anim_param_index(speed_name), speed);
        (void)set_anim_param_float(anim_param_index(yaw_name), 0.0f);
        name_move_motion(speed);
    }
    if (walking == ground_walk) return;
    ground_walk = walking;
    // A reel the brain asked for this frame (an overpowered NPC's, as its walk ends) leaves the walk
    // by itself: the graph keeps one request, and a stop asked after it would take its place.
    if (!walking && brain_request_on_way()) return;
    (void)request_view->run_request(str_shared(walking ? "walk" : "stop"), 1.0f, delegate(), delegate(),
                                    delegate(), 0, 0);
}

void base_npc::ai_play_root_motion(uint32_t ms) {
    if (!step_walk.active() || !brain || ms == 0) return;
    step_events fire(*this);
    step_walk.play(ms, ai_anim_param(str_shared("move_type")), ai_anim_param(str_shared("step_move_speed")),
                   ai_npc_position(), ai_yaw(), fire);
    // The slice goes through the controller: the motor plans the step's landing, the ground holds it.
    brain->movement.auto_movement(ms, weak_ref(), nullptr, 0x1u);
}

void base_npc::log_step_event(const char* name) const {
    // The motion the step plays: a whole step tells its own events, the walk's or the run's half
    // cycle and the plain stops have theirs told in their stead.
    const ::motion* m = step_walk.step_motion();
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const char* from = "";
    static const char* const steps[] = {"idle2walk_l", "idle2walk_r", "walk2walk_l", "walk2walk_r",
                                        "walk2idle_l", "walk2idle_r", "walk",        "run",
                                        "stop_l",      "stop_r"};
    for (const char* w : steps) {
        const uint16_t id = sk ? sk->find_motion(str_shared(w)) : uint16_t(0xFFFF);
        if (m && id != 0xFFFF && sk->get_motion(id) == m) from = w;
    }
    log_printf("* [ai] motor: %s's step [%s] tells [%s]", ai_npc_name(), from, name);
}

bool base_npc::ai_sample_root_motion(uint32_t ms, root_motion_sample& out) {
    // While walking by steps the steps own the root motion; otherwise the graph's playing motion
    // gives it, as the share of its cycle the slice spans.
    if (step_walk.active()) return step_walk.sample(out);
    graph_animator* g = animator();
    if (!g || ms == 0 || !(g->cycle_length() > 1e-7f)) return false;
    pose_triple m;
    if (!g->root_motion_for(m, float(ms) * 0.001f / g->cycle_length())) return false;
    out = root_motion_sample{};
    out.translation = vec3f{m.translation.x, m.translation.y, m.translation.z};
    const quatf& q = m.rotation;
    // The turn about the up axis: where the motion's rotation takes the forward axis.
    const float fx = 2.0f * (q.x * q.z + q.w * q.y), fz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    out.turn = (fx != 0.0f || fz != 0.0f) ? std::atan2(fx, fz) : 0.0f;
    return true;
}

void base_npc::ai_warp_step(const ::step_record& rec) {
    step_walk.warp(rec);
    if (step_path.size() > 1) {
        const vec3f p{rec.target_pos.x, rec.target_pos.y, rec.target_pos.z};
        step_path_worst = std::fmax(step_path_worst, off_polyline(p, step_path.data(), step_path.size()));
    }
}

void base_npc::ai_motor_move(const vec3f& d, float yaw) {
    const vec3f from = ai_npc_position();
    ai_pos = vec3f{from.x + d.x, from.y + d.y, from.z + d.z};
    ai_pos_changed = true;
    body_angles.y = wrap(yaw);
    body_angles_changed = true;
}

float base_npc::ai_move_speed(uint8_t movement_type, uint8_t anim_mode, bool sprinting) const {
    if (!npc_params) return 0.0f;
    const npc_tuning& t = npc_params->tuning;
    // x free, y alert, z danger.
    auto pick = [anim_mode](const vec3f& v) { return anim_mode >= 2 ? v.z : (anim_mode == 1 ? v.y : v.x); };
    switch (movement_type) {
    case 1:
        return pick(t.walk_slowly_speed);
    case 2:
        return pick(t.walk_speed);
    case 3:
        return pick(t.run_slowly_speed);
    case 4:
        return pick(sprinting ? t.sprint_speed : t.run_speed);
    case 5:
        return pick(t.sprint_speed);
    default:
        return 0.01f;
    }
}

float base_npc::ai_move_accel(bool sprint) const {
    if (!npc_params) return 0.0f;
    const npc_tuning& t = npc_params->tuning;
    return sprint ? t.sprint_accel : t.free_accel;
}

void base_npc::ai_strafe_coefs(float& strafe, float& backward, float& nostrafe) const {
    strafe = backward = nostrafe = 1.0f;
    if (!npc_params) return;
    const npc_tuning& t = npc_params->tuning;
    strafe = t.strafe_coef;
    backward = t.backward_coef;
    nostrafe = t.nostrafe_speed;
}

void base_npc::on_movement_blocked(const weak_ref& obstacle) {
    if (brain) brain->on_movement_contact(obstacle);
}

void base_npc::log_push_start(const base_npc& pushed) const {
    if (g_log_move)
        log_printf("* [ai] move: %s pushes %s aside to %.2f %.2f %.2f", ai_npc_name(), pushed.ai_npc_name(),
                   pushed.push_point.x, pushed.push_point.y, pushed.push_point.z);
}

void base_npc::log_walked_into(const base_npc& walker) const {
    if (g_log_move) log_printf("* [ai] move: %s is walked into by %s", ai_npc_name(), walker.ai_npc_name());
}

void base_npc::step_push(uint32_t ms) {
    if (!push_active) return;
    push_elapsed += ms;
    const vec3f from = ai_pos_changed ? ai_pos : ai_npc_position();
    float dx = push_point.x - from.x, dz = push_point.z - from.z;
    // The way its own step this frame has carried it past the point is not pulled back: a runner
    // pushed aside moves across to the point's line and runs on, where easing it back to the point
    // would hold it in place for the push's two seconds (a pack on the move, its members pushing
    // each other, would stall in every doorway). The step is the motor's, the frame not yet applied.
    if (ai_pos_changed) {
        const float sx = ai_pos.x - world.m[3][0], sz = ai_pos.z - world.m[3][2];
        const float s = std::sqrt(sx * sx + sz * sz);
        const float along = s > 1e-4f ? (dx * sx + dz * sz) / s : 0.0f;
        if (along < 0.0f) {
            dx -= sx / s * along;
            dz -= sz / s * along;
        }
    }
    const float left = std::sqrt(dx * dx + dz * dz);
    // Dead, carried, arrived or held off too long: the push is over.
    if (health <= 0.0f || parent.is_alive() || left < 0.02f || push_elapsed > 2000) {
        push_active = false;
        if (g_log_move)
            log_printf("* [ai] move: %s ends its push %.2f m from its point", ai_npc_name(), double(left));
        return;
    }
    // Eased: the share of the way left covered this frame grows with the frame time.
    const float dt = float(ms) * 0.001f;
    const float k = push_smooth > 0.0f ? 1.0f - std::exp(-dt / push_smooth) : 1.0f;
    ai_pos = vec3f{from.x + dx * k, from.y, from.z + dz * k};
    ai_pos_changed = true;
}

bool base_npc::ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const {
    // A cover's place is its own: read as an entity it would be read outside its record.
    if (const cover_record* c = cover_table_record_of(o)) {
        position = c->position;
        forward = c->facing();
        return true;
    }
    const uobject* u = o.get<uobject>();
    if (!u) return false;
    position = vec3f{u->world.m[3][0], u->world.m[3][1], u->world.m[3][2]};
    forward = vec3f{u->world.m[2][0], u->world.m[2][1], u->world.m[2][2]};
    return true;
}

bool base_npc::ai_object_transform(const weak_ref& o, matrix& out) const {
    if (const cover_record* c = cover_table_record_of(o)) {
        c->get_transform(out);
        return true;
    }
    const uobject* u = o.get<uobject>();
    if (!u) return false;
    out = u->world;
    return true;
}

bool base_npc::ai_object_locator(const weak_ref& o, const str_shared& name, matrix& out) const {
    const uobject* u = o.get<uobject>();
    const skeleton_instance* k = u ? u->get_kinematics() : nullptr;
    if (!k || name.is_null() || name.empty()) return false;
    const uint16_t bone = k->find_bone_id(name);
    if (bone == 0xFFFF) return false;
    return compute_attached_xform(out, u->world, k, bone, matrix_43T::identity(), vec3f{1.0f, 1.0f, 1.0f});
}

bool base_npc::ai_place(const matrix& m) {
    // Forced: even a short hop moves the AI position and the body's angles with the entity.
    set_transform(m, 1);
    return true;
}

bool base_npc::ai_object_velocity(const weak_ref& o, vec3f& out) const {
    // A link that holds no object (a cover) has no velocity.
    uobject* u = o.get<uobject>();
    const centity* e = u ? uobject_cast<centity>(u) : nullptr;
    if (!e) return false;
    e->get_velocity(out);
    return true;
}

const void* base_npc::ai_enemy_user() const {
    if (!brain || !brain->memory.all_components_set()) return nullptr;
    // The map's agents carry their entity as a uobject.
    return brain->memory.enemies()->current.get<uobject>();
}

bool base_npc::ai_path_blocker(const void* object) const {
    const base_npc* o = uobject_cast<base_npc>(const_cast<uobject*>(static_cast<const uobject*>(object)));
    return o && o != this && o->health > 0.0f && friend_type != 0 && o->friend_type == friend_type;
}

bool base_npc::ai_patrol_point(const weak_ref& o, ai_patrol_point_info& out) const {
    patrol_point* p = uobject_cast<patrol_point>(o.get<uobject>());
    if (!p) return false;
    out.position = vec3f{p->world.m[3][0], p->world.m[3][1], p->world.m[3][2]};
    out.forward = vec3f{p->world.m[2][0], p->world.m[2][1], p->world.m[2][2]};
    out.flags = p->state.flags;
    out.min_wait_time = p->min_wait_time;
    out.max_wait_time = p->max_wait_time;
    out.approaching_accel = p->state.approaching_accel;
    out.name = name_of(p);
    p->pick_link(out.next);
    for (uint32_t i = 0; i < ai_patrol_point_info::link_count && i < ai_point::link_count; ++i)
        out.links[i] = p->links[i].link.resolve() ? p->links[i].link.link : weak_ref();
    return true;
}

bool base_npc::ai_patrol_walk_goes_on() const {
    if (patrol_next.is_alive()) return true;
    // A patrol goal that ended this step at a point is handed on below, after the brain's step.
    return brain && brain->movement.goal.type == 0 && logged_goal_type == move_request::patrol &&
           uobject_cast<patrol_point>(patrol_target.get<uobject>()) != nullptr;
}

// ---- the console's goals and the patrol they start -----------------------------------------------------

// How the motor walked the goal just ended ("ai_log_motor 1"): its distance, time and plans, its
// top speed against the run speed, its corners' slowest speed and where the body faces at the end
// against the heading of the last leg.
void base_npc::log_motor(const ai_animation& c) const {
    const ai_motor* m = c.current_motor();
    if (!m) return;
    const motor_walk_stats& s = m->stats;
    log_printf("* [ai] motor: %s walked %.2f m in %.2f s by %u plans, top %.2f m/s of run %.2f, %u corners "
               "slowest %.2f m/s, faces %.2f along %.2f",
               ai_npc_name(), s.distance, s.time, s.plans, s.top_speed, ai_move_speed(4, 0, false), s.corners,
               s.slowest_corner, ai_yaw(), s.last_leg_yaw);
    if (s.sprints)
        log_printf("* [ai] motor: %s sprinted %u times for %.2f s, top %.2f m/s of sprint %.2f",
                   ai_npc_name(), s.sprints, s.sprint_time, s.sprint_top, ai_move_speed(5, 0, true));
}

void base_npc::log_movement() {
    if (!brain) return;
    ai_animation& c = brain->movement;
    const uint32_t now = g_engine.timer.game_ms;
    console_goal asked;
    if (take_goal(ai_npc_name(), asked) && asked.cover_path) {
        probe_cover_path(*this, asked);
    } else if (asked.pending) {
        patrol_next.reset();
        patrol_wait_until = 0;
        if (asked.cover_jump) {
            ai_map_object* m = ai_map();
            const cover_manager* covers = m && m->graph() ? m->graph()->covers() : nullptr;
            cover_record* from = covers ? covers->find_by_name(str_shared(asked.point)) : nullptr;
            cover_record* to = covers ? covers->find_by_name(str_shared(asked.cover_to)) : nullptr;
            if (!from || !to) {
                log_printf("ai_cover_jump: %s or %s is no cover of the level", asked.point, asked.cover_to);
                return;
            }
            move_request r;
            r.type = move_request::cover_to_cover;
            r.target0.assign(from->get_weak_link());
            r.target1.assign(to->get_weak_link());
            r.target0_kind = r.target1_kind = vs_value::type_entity_other;
            r.position = vec4f{to->position.x, to->position.y, to->position.z, 0.0f};
            r.tolerance = 0.5f;
            if (!c.set_goal(r, 0) && g_log_move)
                log_printf("* [ai] move: %s cannot jump from cover %s to %s", ai_npc_name(), asked.point,
                           asked.cover_to);
        } else if (asked.cover_walk) {
            ai_map_object* m = ai_map();
            const cover_manager* covers = m && m->graph() ? m->graph()->covers() : nullptr;
            cover_record* first = covers ? covers->find_by_name(str_shared(asked.point)) : nullptr;
            if (!first) {
                log_printf("ai_cover_walk: %s is no cover of the level", asked.point);
                return;
            }
            move_request r;
            r.type = move_request::walkaround;
            r.target0.assign(first->get_weak_link());
            r.target0_kind = vs_value::type_entity_other;
            r.number = asked.number;
            r.tolerance = 0.5f;
            if (!c.set_goal(r, 0) && g_log_move)
                log_printf("* [ai] move: %s cannot walk round the covers from %s", ai_npc_name(),
                           asked.point);
        } else if (asked.to_entity) {
            const weak_ref e =
                g_entity_manager ? g_entity_manager->find_by_name(str_shared(asked.point)) : weak_ref();
            if (!e.is_alive()) {
                log_printf("ai_move: %s is no entity of the level", asked.point);
                return;
            }
            move_request r;
            r.type = move_request::target;
            r.target0 = e;
            r.tolerance = asked.tolerance;
            if (!c.set_goal(r, 0) && g_log_move)
                log_printf("* [ai] move: %s cannot go to %s", ai_npc_name(), asked.point);
        } else if (asked.patrol) {
            weak_ref p =
                g_entity_manager ? g_entity_manager->find_by_name(str_shared(asked.point)) : weak_ref();
            if (!uobject_cast<patrol_point>(p.get<uobject>())) {
                log_printf("ai_patrol: %s is no patrol point", asked.point);
                return;
            }
            npc_path_order o;
            o.start = p;
            vs_play_path(o, delegate(), delegate());
        } else {
            // The brain's own movement type asks for the sprint, which its motor plans on the way.
            if (asked.sprint) brain->set_movement_type(5);
            move_request r;
            r.type = move_request::point;
            r.position = vec4f{asked.at.x, asked.at.y, asked.at.z, 0.0f};
            r.tolerance = asked.tolerance;
            const bool ok = c.set_goal(r, 0);
            // The body sets off by its steps, whose start event hands the walk to the brain's
            // step-planned motor.
            if (ok && asked.steps && !set_off_by_steps())
                log_printf("~[%s] cannot set off by steps: its first step told no \"step_based_start\"",
                           ai_npc_name());
            if (g_log_move && !ok)
                log_printf("* [ai] move: %s cannot go to %.2f %.2f %.2f", ai_npc_name(), asked.at.x,
                           asked.at.y, asked.at.z);
        }
    }
    // Each move link of a cover jump as it starts, with the covers it holds.
    if (g_log_move && c.jumps_started != logged_jumps) {
        logged_jumps = c.jumps_started;
        const cover_record* from = c.from_cover_lock.cover();
        const cover_record* to = c.to_cover_lock.cover();
        ai_map_object* m = ai_map();
        const cover_manager* covers = m && m->graph() ? m->graph()->covers() : nullptr;
        bool last = false, near = false;
        const cover_link_record* l = c.current_jump_link(last, near);
        auto name = [covers](const cover_record* r) -> const char* {
            if (covers && r)
                for (const cover_name_entry& e : covers->names())
                    if (e.id == r->id && e.name.c_str()) return e.name.c_str();
            return "?";
        };
        log_printf("* [ai] move: %s jumps %s -> %s by \"%s\", %u covers held", ai_npc_name(), name(from),
                   name(to), l && l->move_action.c_str() ? l->move_action.c_str() : "",
                   unsigned(c.from_cover_lock.holds()) + unsigned(c.to_cover_lock.holds()));
        // Where the hop leaves the body's default pose: the graph's place and turn sources and the
        // attachment's options.
        auto source = [&](const char* param) -> std::string {
            const uint16_t i = anim_param_index(str_shared(param));
            if (i >= anim_params.size()) return "no parameter";
            const vs_value& v = anim_params[i];
            const weak_ref* r = v.entity();
            if (!r || !r->is_alive()) return "none";
            if (v.type == vs_value::type_entity_other) return name(r->get<cover_record>());
            const uobject* u = r->get<uobject>();
            return u ? name_of(u) : "?";
        };
        const uint16_t ai = anim_param_index(str_shared("default_attp"));
        const uint16_t options = ai < anim_params.size() ? anim_params[ai].small() : uint16_t(0xFFFF);
        log_printf("* [ai] move: %s's default pose: place %s, turn %s, options 0x%04X", ai_npc_name(),
                   source("default_pos").c_str(), source("default_rot").c_str(), unsigned(options));
    }
    // The patrol walks its route to the next point with a wait, waits there and goes on.
    // Only while the patrol task runs the walk: another task that took over keeps the NPC.
    patrol_path_task* walk = brain_patrol_path_task();
    const bool walking = walk && walk->playing() && walk->is_current();
    if (walking && patrol_next.is_alive() && c.goal.type == 0 && int32_t(now - patrol_wait_until) >= 0) {
        move_request r;
        r.type = move_request::patrol;
        r.target0 = patrol_next;
        r.tolerance = 0.3f;
        patrol_next.reset();
        if (!c.set_goal(r, 0) && g_log_move) log_printf("* [ai] move: %s cannot patrol", ai_npc_name());
    }
    const waypoint* next = c.goal.next();
    if (c.goal.type != 0 && next && next->object.get<uobject>() != patrol_target.get<uobject>()) {
        // The patrol point that was next is behind: a point with a wait stops the walk there.
        const uobject* passed = patrol_target.get<uobject>();
        if (passed && (patrol_target_flags & waypoint::patrol)) {
            if (g_log_move)
                log_printf("* [ai] move: %s passes patrol point %s", ai_npc_name(), name_of(passed));
            // The goal ends here; the wait and the way on follow below from the point passed.
            if ((patrol_target_flags & waypoint::patrol_wait) && c.goal.type == move_request::patrol)
                c.stop(false);
        }
        if (c.goal.type != 0) {
            patrol_target = next->object;
            patrol_target_flags = next->flags;
        }
    }
    if (c.goal.type != 0 && logged_goal_type == 0) {
        logged_goal_type = c.goal.type;
        logged_goal = vec3f{c.goal.position.x, c.goal.position.y, c.goal.position.z};
        if (ai_motor* m = c.current_motor()) {
            m->stats.clear();
            m->stats.progress = c.goal.progress;
        }
        if (g_log_path) log_path(ai_npc_name(), c.goal);
        // The way as the goal starts (the path keeps its next point last).
        step_path.clear();
        step_path_worst = 0.0f;
        const vec3f from = ai_npc_position();
        step_path.push_back(from);
        for (size_t i = c.goal.waypoints.size(); i-- > 0 && step_path.size() < 32;) {
            const vec4f& w = c.goal.waypoints[i].pos;
            step_path.push_back(vec3f{w.x, w.y, w.z});
        }
        if (g_log_move)
            log_printf("* [ai] move: %s goes to %.2f %.2f %.2f, goal type %u, %u waypoints", ai_npc_name(),
                       logged_goal.x, logged_goal.y, logged_goal.z, unsigned(c.goal.type),
                       unsigned(c.goal.waypoints.size()));
        return;
    }
    if (c.goal.type == 0 && logged_goal_type != 0) {
        const vec3f p = ai_npc_position();
        const uint8_t type = logged_goal_type;
        logged_goal_type = 0;
        // A patrol ends at the point it stops at, which is not always its route's end.
        patrol_point* last = uobject_cast<patrol_point>(patrol_target.get<uobject>());
        const vec3f at = type == move_request::patrol && last
                             ? vec3f{last->world.m[3][0], last->world.m[3][1], last->world.m[3][2]}
                             : logged_goal;
        const float dx = p.x - at.x, dz = p.z - at.z;
        if (g_log_move)
            log_printf("* [ai] move: %s ends goal type %u at %.2f %.2f %.2f, %.2f m from the goal",
                       ai_npc_name(), unsigned(type), p.x, p.y, p.z, std::sqrt(dx * dx + dz * dz));
        if (g_log_motor && step_walk.active()) {
            log_printf("* [ai] motor: %s stepped %u steps, %u planned, %u landed, farthest %.2f m off its "
                       "landing, landings up to %.2f m off the path",
                       ai_npc_name(), step_walk.steps_begun(), step_planned_count(), step_walk.landings(),
                       step_walk.worst_landing(), step_path_worst);
        } else if (g_log_motor) {
            log_motor(c);
        }
        // A patrol's point: wait there, then go on from its next point.
        if (type == move_request::patrol && last) {
            const uint32_t lo = last->min_wait_time, hi = last->max_wait_time < lo ? lo : last->max_wait_time;
            const uint32_t wait = hi > lo ? engine_random_range(lo, hi) : lo;
            patrol_wait_until = now + wait;
            last->pick_link(patrol_next);
            if (g_log_move)
                log_printf("* [ai] move: %s waits %u ms at patrol point %s", ai_npc_name(), wait,
                           name_of(last));
        }
        patrol_target.reset();
        patrol_target_flags = 0;
    }
}

void base_npc::log_saved_movement(bool saved) const {
    if (!g_log_move || !brain || brain->movement.goal.type == 0) return;
    const ai_animation& c = brain->movement;
    log_printf("* [ai] move: %s %s goal type %u at %.2f %.2f %.2f, %u waypoints", ai_npc_name(),
               saved ? "saves" : "loads", unsigned(c.goal.type), c.goal.position.x, c.goal.position.y,
               c.goal.position.z, unsigned(c.goal.waypoints.size()));
}
