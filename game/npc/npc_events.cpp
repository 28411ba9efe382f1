// The NPC's event lists that the brain, its motor, tasks and the player raise and that script blocks
// and other objects listen to; the queries on the body boxes; hostility; the frame's movement and the
// look turn.
#include <cmath>
#include <cstring>

#include "ai/brain/base_brain_unit.h"
#include "ai/brain/memory_manager.h"
#include "core/math/angles.h"
#include "core/strings/name_tables.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {
// The position is row 3 of the matrix; rows 0 to 2 are the right, up and forward axes that the
// angle code below reads.
vec3f place_of(const matrix& m) {
    return {m.m[3][0], m.m[3][1], m.m[3][2]};
}
// Squared, so no root is taken; events that carry this value carry the square too.
float distance_sq(const vec3f& a, const vec3f& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}
float quantised(float a) {
    // 1/65536 of a turn, as the angles travel and are stored.
    return std::round(a * (65536.0f / k_two_pi)) * (k_two_pi / 65536.0f);
}
} // namespace

// Adding a listener twice keeps one entry and still returns true, so false means a null listener,
// a bad list or a failed push. The list holds a bare pointer: a listener has to unlisten before it
// is destroyed.
bool base_npc::listen(event_list list, event_listener* l) {
    if (!l || list >= event_list::count) return false;
    u_vector<event_listener*>& v = event_lists[uint32_t(list)];
    for (event_listener* e : v)
        if (e == l) return true;
    return v.push_back(l) != nullptr;
}

void base_npc::unlisten(event_list list, event_listener* l) {
    if (list >= event_list::count) return;
    u_vector<event_listener*>& v = event_lists[uint32_t(list)];
    // Stopping at the first match is enough, since listen never stores a listener twice.
    for (uint32_t i = 0; i < v.size(); ++i)
        if (v[i] == l) {
            v.erase(i);
            return;
        }
}

// The walk goes by index: a listener that leaves during its call does not make the walk skip its
// neighbour or read past the end.
void base_npc::raise(event_list list, const npc_event& e) {
    // There is no range check here as there is in listen, so callers must pass a real list, not
    // event_list::count.
    u_vector<event_listener*>& v = event_lists[uint32_t(list)];
    for (uint32_t i = 0; i < v.size(); ++i) {
        event_listener* l = v[i];
        l->on_npc_event(*this, list, e);
        // If another listener now sits in slot i, that slot is visited again. With A, B, C and A
        // leaving at i = 0, B moves to slot 0; --i wraps the unsigned index and the loop's ++i
        // brings it back to 0. Because size() is read at each pass, a listener added during the
        // walk is called too.
        if (i < v.size() && v[i] != l) --i;
    }
}

void base_npc::ai_enemy_event(uint8_t kind, const weak_ref& enemy) {
    npc_event e;
    e.code = kind;
    // Reachability events name no enemy.
    if (kind == ai_npc::enemy_found || kind == ai_npc::enemy_lost) e.object = enemy.get<uobject>();
    raise(event_list::enemy, e);
}

void base_npc::raise_state_event(uint8_t event, uint32_t value) {
    npc_event e;
    e.code = event;
    e.b = value;
    raise(event_list::state, e);
    // Stamped after the listeners have run, so one that reads state_event_time during its call
    // still sees the time of the previous event.
    state_event_time = g_engine.timer.game_ms;
}

// Kinds 1 and 2 carry the record, 3 and 4 go out without it. The list is found by offset, 3 giving
// perception1 + 2, so the four perception values must stay consecutive in event_list.
void base_npc::raise_perception_event(uint32_t which, const void* record) {
    if (which < 1 || which > 4) return;
    npc_event e;
    if (which <= 2) e.record = record;
    raise(event_list(uint32_t(event_list::perception1) + which - 1), e);
}

// Kind 2 carries only the value; kinds 1 and 3 carry only a pointer 40 bytes into the perception
// record. That offset depends on the record's layout, and the pointer lives no longer than the
// caller's record.
void base_npc::raise_threat_event(uint32_t which, const void* perception_record, float value) {
    if (which < 1 || which > 3) return;
    npc_event e;
    if (which == 2)
        e.value = value;
    else if (perception_record)
        e.record = static_cast<const uint8_t*>(perception_record) + 40;
    raise(event_list(uint32_t(event_list::threat1) + which - 1), e);
}

void base_npc::raise_proximity_event(const uobject* o) {
    if (!o) return;
    npc_event e;
    e.object = o;
    // The value is the squared distance: an object 3 units away gives 9.
    e.value = distance_sq(place_of(world), place_of(o->world));
    raise(event_list::proximity, e);
}

void base_npc::ai_alert_search(bool begin) {
    if (!g_level) return;
    weak_ref self;
    self.set_object(static_cast<spatial_object*>(this));
    // The last argument is the inverse of begin: false when the search starts, true when it ends.
    // The NPC is passed as both entities.
    g_level->script_events.report_entity_event(self, entity_event_kind::npc_alert_search, self, !begin);
}

void base_npc::notify_cover_event(uint8_t event, const void* record) {
    npc_event e;
    e.code = event;
    // Listeners of this list get the brain as the record; the cover lock goes only to the level's
    // cover listeners below.
    e.record = brain;
    raise(event_list::cover, e);
    if (!g_level) return;
    const cover_event_record r{event, static_cast<const cover_lock*>(record)};
    weak_ref cover;
    // With no lock, or a lock without a cover, the reference stays empty and the level's listeners
    // are still told. They get a pointer to the local r, valid only during the call.
    if (cover_record* c = r.lock ? r.lock->cover() : nullptr) cover.assign(c->get_weak_link());
    g_level->covers.notify_listeners(cover, const_cast<cover_event_record*>(&r), ai_self());
}

void base_npc::raise_task_event(uint32_t which) {
    if (which != 1 && which != 2) return;
    const npc_event e;
    raise(which == 1 ? event_list::task1 : event_list::task2, e);
}

void base_npc::raise_player_distance_event(uint32_t a, uint32_t b) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (!player) return;
    npc_event e;
    e.a = a;
    e.b = b;
    e.object = player;
    // Squared, as in raise_proximity_event. Without a level or a player the event is not raised at
    // all.
    e.value = distance_sq(place_of(world), place_of(player->world));
    raise(event_list::player_distance, e);
}

void base_npc::raise_brain_flag_event(bool first, bool second) {
    const npc_event e;
    if (first) raise(event_list::brain_flag1, e);
    if (second) raise(event_list::brain_flag2, e);
}

void base_npc::raise_motor_event(float value) {
    npc_event e;
    e.value = value;
    raise(event_list::motor, e);
}

void base_npc::raise_turn_event(float value) {
    npc_event e;
    e.value = value;
    raise(event_list::turn, e);
}

void base_npc::raise_player_event(float value) {
    npc_event e;
    e.value = value;
    raise(event_list::player, e);
}

// Any kind other than 2 goes to contact1.
void base_npc::raise_contact_event(uint32_t which, const uobject* o, float value, bool tell_dead) {
    npc_event e;
    e.object = o;
    e.value = value;
    raise(which == 2 ? event_list::contact2 : event_list::contact1, e);
    // Asked after the first raise, so an object that dies in a listener's call counts as dead
    // here. The second event goes out with nothing filled in, so its listeners are not told which
    // object it was.
    if (o && !o->is_alive() && tell_dead) {
        const npc_event none;
        raise(event_list::contact_dead, none);
    }
}

void base_npc::raise_enemy_proximity() {
    // The empty-list test skips the enemy lookup when nobody listens, and the memory is asked for
    // its enemies only once all its components are set.
    if (health <= 0.0f || event_lists[uint32_t(event_list::proximity)].empty() || !brain ||
        !brain->memory.all_components_set())
        return;
    const enemy_selector* s = brain->memory.enemies();
    if (!s || !s->has_enemy) return;
    if (const uobject* e = s->current.get<uobject>()) raise_proximity_event(e);
}

// ---- the brain's enemy as scripts ask for it --------------------------------------------------------

weak_ref base_npc::player_target() const {
    if (!is_alive()) {
        uobject* player = g_level ? g_level->player_entity() : nullptr;
        weak_ref r;
        r.set_object(player);
        return r;
    }
    const weak_ref e = brain ? brain->brain_enemy() : weak_ref();
    const uobject* o = e.get<uobject>();
    return o && uobject_is<cplayer>(const_cast<uobject*>(o)) ? e : weak_ref();
}

weak_ref base_npc::npc_enemy() const {
    const weak_ref e = brain ? brain->brain_enemy() : weak_ref();
    const uobject* o = e.get<uobject>();
    // The player is ruled out before the base_npc test, so an enemy that passes both tests counts
    // as the player only.
    return o && !uobject_is<cplayer>(const_cast<uobject*>(o)) && uobject_is<base_npc>(const_cast<uobject*>(o))
               ? e
               : weak_ref();
}

weak_ref base_npc::killer() const {
    if (!brain) return weak_ref();
    // The returned copy is made before the lock is let go, so the caller never reads death_info
    // unguarded.
    lock_guard<spin_lock> hold(brain->death_info.lock);
    return brain->death_info.obj;
}

// Adds axis by axis and wraps each sum; it does not compose two rotations.
vec3f ang3_add(const vec3f& a, const vec3f& b) {
    return {wrap_angle(a.x + b.x), wrap_angle(a.y + b.y), wrap_angle(a.z + b.z)};
}

// Either side's enmity is enough. The other is asked first, and this NPC's own view counts only
// once flag_configured is set; for null or itself only is_enemy decides.
bool base_npc::is_hostile_to(const uobject* o) const {
    if (!o || o == this) return is_enemy(o);
    // Asked of the other's entity test, not its override: two NPCs asking each other would never end.
    if (const centity* c = uobject_cast<centity>(const_cast<uobject*>(o)); c && c->is_enemy(this))
        return true;
    return (life_flags & flag_configured) != 0 && is_enemy(o);
}

// ---- the body boxes ---------------------------------------------------------------------------------

bool base_npc::body_box(uint32_t i, vec3f& corner, vec3f& size) const {
    // Boxes 0 to 2 exist. On false, corner and size are left as the caller had them.
    if (i > 2 || !ph_body) return false;
    const vec4f& lo = ph_body->box_min(i);
    const vec4f& hi = ph_body->box_max(i);
    corner = {lo.x, lo.y, lo.z};
    size = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    // A flat box (a crawling pose's) still has a height for reach tests: its larger width.
    if (size.y == 0.0f) size.y = std::fmax(size.x, size.z);
    return true;
}

bool base_npc::within_reach(const vec3f& a, const vec3f& b, float factor) const {
    vec3f corner, size;
    if (!body_box(0, corner, size)) return false;
    const float reach = std::fmax(size.x, std::fmax(size.y, size.z)) * factor;
    // Each axis is tested alone, so the reach is a cube, not a sphere. A 0.6 x 1.8 x 0.6 box with
    // factor 1.5 reaches 2.7: points 2.6 apart on all three axes pass, though they are about 4.5
    // apart.
    return std::fabs(a.x - b.x) < reach && std::fabs(a.y - b.y) < reach && std::fabs(a.z - b.z) < reach;
}

void base_npc::reach_coefs(bool strict, float& width, float& height) const {
    // Without parameters both stay zero, and a zero factor makes within_reach fail even for equal
    // points, since its test is strict.
    width = height = 0.0f;
    if (!npc_params) return;
    const npc_tuning& t = npc_params->tuning;
    width = strict ? t.strict_width_coef : t.width_coef;
    height = strict ? t.strict_height_coef : t.height_coef;
}

vec3f base_npc::transform_angles() const {
    const float fy = world.m[2][1];
    // Rounding can push the element slightly past 1, where asin gives NaN, hence the clamp. The
    // sign is turned because the forward axis holds minus the sine of the pitch, as look_angles
    // builds it.
    const float pitch = -std::asin(fy < -1.0f ? -1.0f : (fy > 1.0f ? 1.0f : fy));
    const float yaw = std::atan2(world.m[2][0], world.m[2][2]);
    const float roll = std::atan2(world.m[0][1], world.m[1][1]);
    return {pitch, yaw, roll};
}

// ---- the frame's movement -----------------------------------------------------------------------

void base_npc::update_movement(uint32_t ms) {
    if (!get_kinematics()) return;
    apply_pending_move();
    update_brain(ms);
    if (brain && brain->movement.goal.type != 0) feel_contacts();
    step_push(ms);
    // Applied a second time so that a move left by the brain or the push is taken up in this
    // frame, before the terrain step reads world.
    apply_pending_move();
    // The model follows the floor its feet report; without a fresh contact it keeps its height.
    matrix next = world;
    apply_terrain(float(ms) * 0.001f, world, next);
    // The new matrix is worked out in a local first; the lock covers only the copy into world.
    owner_lock_scope hold(owner_thread);
    world = next;
}

// The locked enemy comes first, then the player, hostile or not. The result can be null or this
// NPC itself, which look_angles turns away.
const uobject* base_npc::look_target() const {
    const uobject* target = nullptr;
    if (const enemy_selector* s = brain ? brain->memory.enemies() : nullptr)
        target = s->locked_enemy.get<uobject>();
    if (!target && g_level) target = g_level->player_entity();
    return target;
}

// Turns only the yaw of m towards the look target, by at most |rate| * dt. When it returns false,
// m is untouched.
bool base_npc::look_angles(matrix& m, float dt) {
    float rate = 0.0f;
    if (!is_alive() || !brain || !brain_look_turn(rate)) return false;
    const uobject* target = look_target();
    if (!target || target == this || std::fabs(rate) < 1e-5f) return false;
    const vec3f at = place_of(m), to = place_of(target->world);
    const float dx = to.x - at.x, dz = to.z - at.z;
    // A target straight above or below gives no direction to turn to.
    if (dx == 0.0f && dz == 0.0f) return false;
    const float want = quantised(std::atan2(dx, dz));
    const float yaw = quantised(std::atan2(m.m[2][0], m.m[2][2]));
    const float step = std::fabs(rate) * dt;
    float d = wrap_angle(want - yaw);
    // Limited on both sides, as the turn may go either way. With rate 3 and dt 0.016 the step is
    // 0.048: from yaw 0.9 to a wanted 1.0 the difference 0.1 is cut to 0.048, giving about 0.948.
    if (d > step) d = step;
    if (d < -step) d = -step;
    const float new_yaw = wrap_angle(quantised(yaw + d));
    // Pitch and roll must be read before the rows below are overwritten.
    const float fy = m.m[2][1];
    const float pitch = -std::asin(fy < -1.0f ? -1.0f : (fy > 1.0f ? 1.0f : fy));
    const float roll = std::atan2(m.m[0][1], m.m[1][1]);
    // Rebuilt from pitch, the new yaw and roll (yaw about y, then pitch about x, then roll about z),
    // the position kept.
    const float cy = std::cos(new_yaw), sy = std::sin(new_yaw), cp = std::cos(pitch), sp = std::sin(pitch),
                cr = std::cos(roll), sr = std::sin(roll);
    const vec3f f{sy * cp, -sp, cy * cp};
    const vec3f r0{cy, 0.0f, -sy};
    const vec3f u0{sy * sp, cp, cy * sp};
    // Roll turns the right and up axes within their own plane. The y parts become cp * sr and cp *
    // cr, which is why atan2 of m[0][1] and m[1][1] gives the roll back on the next call.
    const vec3f r{r0.x * cr + u0.x * sr, r0.y * cr + u0.y * sr, r0.z * cr + u0.z * sr};
    const vec3f u{u0.x * cr - r0.x * sr, u0.y * cr - r0.y * sr, u0.z * cr - r0.z * sr};
    m.m[0][0] = r.x, m.m[0][1] = r.y, m.m[0][2] = r.z;
    m.m[1][0] = u.x, m.m[1][1] = u.y, m.m[1][2] = u.z;
    m.m[2][0] = f.x, m.m[2][1] = f.y, m.m[2][2] = f.z;
    return true;
}

void base_npc::move_to(const vec3f& point, float speed) {
    // Zero speed leaves everything as it was, the AI position included, and keeps the division
    // below from dividing by zero.
    if (speed == 0.0f) return;
    if (npc_ph_skeleton* s = create_ph_skeleton()) {
        if (cnxph_character* c = s->character()) {
            const vec3f from = place_of(world);
            const float dx = point.x - from.x, dy = point.y - from.y, dz = point.z - from.z;
            const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A fresh placement (this frame or the two before) stands; the body does not step yet.
            const int32_t frame = int32_t(g_engine.frame);
            // At frame 100, placements of frames 98, 99 and 100 are fresh and 97 is not. Signed
            // numbers let frame - 3 go below zero in the first frames instead of wrapping.
            const bool fresh = s->placement_frame() > frame - 3 && s->placement_frame() <= frame;
            // The controller gets a duration, not a speed: 5 units at speed 2, or at -2, take 2.5
            // seconds.
            if (dist > 0.0f && !fresh) c->move_to(point, dist / std::fabs(speed), nullptr, nullptr, nullptr);
        }
    }
    // Only bit 1 is cleared when the point fails the map test; the other bits stay.
    if (dying_mask != 0 && !ai_map_position_test(point, 0.1f, 1.0f)) dying_mask &= ~2u;
    // The AI position follows the point even when there is no character or its step was skipped.
    ai_pos_changed = true;
    ai_pos = point;
}

// ---- what the character controller and the graph report ---------------------------------------

void base_npc::add_movement_hit_listener(movement_hit_listener* l) {
    if (!l) return;
    for (movement_hit_listener* e : movement_hit_listeners)
        if (e == l) return;
    movement_hit_listeners.push_back(l);
}

void base_npc::remove_movement_hit_listener(movement_hit_listener* l) {
    for (uint32_t i = 0; i < movement_hit_listeners.size(); ++i)
        if (movement_hit_listeners[i] == l) {
            movement_hit_listeners.erase(i);
            return;
        }
}

uint8_t base_npc::movement_state_code() const {
    return brain ? brain->mental_state : 0;
}

// An enemy goes to the brain as an enemy contact and nothing more happens. Anyone else is a plain
// contact, which bit 1 of base_npc_flags keeps from the log, the listeners and the hurried brain
// update.
void base_npc::on_movement_hit(const weak_ref& obstacle) {
    centity::on_movement_hit(obstacle);
    uobject* o = obstacle.get<uobject>();
    base_npc* other = o ? uobject_cast<base_npc>(o) : nullptr;
    if (!other || other == this) return;
    if (is_enemy(other)) {
        brain_enemy_contact(*other);
        return;
    }
    brain_contact(*other);
    if (base_npc_flags & 2u) return;
    // Told once a walker, not at every frame it stays against us.
    if (last_movement_hit.get<uobject>() != other) log_walked_into(*other);
    last_movement_hit.assign(other->get_weak_link());
    // The order must match the listeners' filter: own state, other's state, own brain kind,
    // other's brain kind.
    const uint8_t keys[4] = {movement_state_code(), other->movement_state_code(), brain_kind(),
                             other->brain_kind()};
    for (uint32_t i = 0; i < movement_hit_listeners.size(); ++i) {
        movement_hit_listener* l = movement_hit_listeners[i];
        bool match = true;
        for (int k = 0; k < 4; ++k)
            if (l->filter[k] != 255 && l->filter[k] != keys[k]) match = false;
        if (match) l->on_npc_movement_hit(*this, *other);
        // A listener that removed itself leaves its place to the next.
        if (i < movement_hit_listeners.size() && movement_hit_listeners[i] != l) --i;
    }
    hurry_brain("base_npc::on_movement_hit");
}

void base_npc::on_movement_event(const str_shared& event) {
    if (event.is_null() || event.empty()) return;
    const name_table& names = *movement_event_names();
    // These are indices into the table of movement event names, so they must change together with
    // its order.
    enum { melee_starting = 4, melee_started = 5, jump_start_begin = 6, jump_landing_end = 9 };
    if (brain && event == names[melee_starting]) brain->melee_active = true;
    if (brain && event == names[melee_started]) brain->melee_active = false;
    if (npc_params && event == npc_params->tuning.events[6]) finish_death_motion();
    if (!graph_state_taken.is_null()) {
        const size_t n = std::strlen(graph_state_taken.c_str());
        const char* e = event.c_str();
        // The event must be the state's name followed by exactly "_done": for "climb",
        // "climb_done" matches and "climb_up_done" does not. Reading at e + n is in bounds because
        // the first test has already matched n characters.
        if (std::strncmp(e, graph_state_taken.c_str(), n) == 0 && std::strcmp(e + n, "_done") == 0)
            graph_state_taken = str_shared();
    }
    // Runs before the brain hears the event, so the brain handles it with its animation state
    // already reset.
    if (brain) leave_graph_state(event);
    // The brain's motors walk by the step animations' events.
    if (brain) brain->on_movement_event(event);
    follow_step_motor();
    // The player's own body stops here, so its jump and landing make no step call from this
    // method.
    if (g_level && g_level->player_entity() == this) return;
    // The jump's and the landing's sounds come by the floor under the body, as a step's do.
    if (event == names[jump_start_begin])
        on_step(16);
    else if (event == names[jump_landing_end])
        on_step(18);
}

// Needs a brain; on_movement_event checks for one before calling.
void base_npc::leave_graph_state(const str_shared& event) {
    // A state the brain asked the graph for tells its way back as "<state>_done"; the graph then
    // stands again, and so does the brain: scripts that wait for "idle" after such a state go on.
    const str_shared& state = brain->current_anim_state();
    if (state.is_null() || state.empty()) return;
    const size_t n = std::strlen(state.c_str());
    const char* e = event.c_str();
    if (std::strncmp(e, state.c_str(), n) != 0 || std::strcmp(e + n, "_done") != 0) return;
    brain->set_anim_state((*anim_state_names())[1]);
}

// ---- the physics skeleton and the AI position -------------------------------------------------

void base_npc::place_ph_skeleton(const matrix& m, uint32_t ms) {
    // The head's offset from the body is taken before the new angles are set and added back after.
    // A head at 0.5 on a body at 0.2 keeps its 0.3, so a body turned to 1.0 puts it at 1.3.
    const vec3f head_rel{head_angles.x - body_angles.x, head_angles.y - body_angles.y,
                         head_angles.z - body_angles.z};
    set_angles_from_xform(m, false);
    head_angles = ang3_add(body_angles, head_rel);
    npc_ph_skeleton* s = create_ph_skeleton();
    cnxph_character* c = s ? s->character() : nullptr;
    if (!c) return;
    const vec3f at = place_of(m);
    // The first call that finds a character sets it straight at the point; later ones move it
    // there over ms. The flag is set only after that placement, so calls without a character leave
    // the first one still to be made.
    if (ph_skeleton_placed) {
        // A fresh placement stands for three frames; the body does not walk off it.
        const int32_t frame = int32_t(g_engine.frame);
        const bool fresh = s->placement_frame() > frame - 3 && s->placement_frame() <= frame;
        if (!fresh) c->move_to_locked(s->world(), at, float(ms) * 0.001f, nullptr, nullptr, nullptr);
        return;
    }
    c->set_position_locked(s->world(), at);
    s->placed(at, g_engine.frame);
    ph_skeleton_placed = true;
}

// False means pos was filled from the stored AI position; true means the caller's pos stands. For
// the player or a carried body, pos normally becomes the stored position.
bool base_npc::ai_position(vec3f& pos) {
    const bool carried = parent_bone != 0xFFFF || parent.is_alive();
    const bool player = uobject_is<cplayer>(this);
    if (!carried && !player) {
        pos = ai_pos;
        return false;
    }
    // Still tied to a bone, with motion, while the parent is no longer alive: the caller's pos
    // stands but is not stored, so ai_pos keeps its last value.
    if (motion && !parent.is_alive() && carried) return true;
    ai_pos = pos;
    ai_pos_changed = true;
    return true;
}

void base_npc::release_cover_locked(uint32_t reuse_delay, const delegate& callback) {
    {
        // The inner block ends the lock before the callback runs, so the callback does not run
        // under this hold. It is invoked even if there was no brain to release a cover.
        owner_lock_scope hold(owner_thread);
        if (brain) brain->release_cover(reuse_delay);
    }
    if (!callback.empty()) callback.invoke();
}
