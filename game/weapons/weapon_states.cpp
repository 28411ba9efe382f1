/*
 * Answers questions about what a weapon is doing, mostly by comparing the state number in fsm with
 * lists and ranges, and works out where its shots and shells leave from. State numbers from 67 up
 * depend on the family: 70 is left-hand fire for a shotgun but not for a revolver, so the family
 * is tested before such a number is read. Small predicates feed the larger ones, so an edit to one
 * list also moves the guards built on it. The fire frame is computed at most once per engine frame
 * under a lock and cached for fire_vector and fire_transform.
 */
#include "game/weapons/weapon_classes.h"

#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "game/entity/placement/attach_point.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "core/log/log.h"
#include "core/console/console_var.h"

#include <cmath>

extern console_var<int32_t> hud_anim_debug;

namespace {

bool in(uint8_t s, std::initializer_list<uint8_t> set) {
    for (uint8_t v : set)
        if (v == s) return true;
    return false;
}
// Both ends are included: in_range(69, 67, 69) is true.
bool in_range(uint8_t s, uint8_t lo, uint8_t hi) {
    return s >= lo && s <= hi;
}
// The ak74 family counts as a rifle for modes, input and the lighter; can_change and
// can_use_lighter add a test of item flag 0x08 for it alone.
bool is_rifle(weapon_family f) {
    return f == weapon_family::rifle || f == weapon_family::ak74;
}
bool is_thrown_or_melee(weapon_family f) {
    return f == weapon_family::plain || f == weapon_family::dagger || f == weapon_family::macheta ||
           f == weapon_family::dynamite;
}

} // namespace

// Leaves out the revolver, although is_loading_shells covers it, so finish_loading does nothing
// for a revolver.
bool weapon::shell_fed() const {
    const weapon_family f = family();
    return f == weapon_family::shotgun || f == weapon_family::rotating || f == weapon_family::pneumatic;
}

// With the states from is_firing_left_hand this covers 35 to 41 and 43 for every family, plus 70
// to 72 for a shotgun and 68 for a revolver.
bool weapon::is_busy_left_hand() const {
    return in(fsm.state, {35, 37, 39, 43}) || is_firing_left_hand();
}

bool weapon::is_timer_state() const {
    return in(fsm.state, {16, 17, 18, 59, 60});
}

// Thrown and melee families skip the is_ready test that the others must also pass.
bool weapon::is_idle_or_firing() const {
    const bool idle_or_fire = fsm.state == weapon_state::e_idle || fsm.state == weapon_state::e_fire;
    if (is_thrown_or_melee(family())) return idle_or_fire;
    return is_ready() && idle_or_fire;
}

// Besides the item's own answer, this catches a fire request that has reached the input while the
// state is still idle or aim.
bool weapon::wants_fire() const {
    if (item_wants_fire()) return true;
    const uint8_t in_state = fsm.input();
    return (fsm.state == weapon_state::e_idle || fsm.state == weapon_state::e_aim) &&
           (in_state == weapon_state::e_fire || in_state == weapon_state::e_aimed_fire);
}

bool weapon::can_change() const {
    const uint8_t s = fsm.state;
    switch (family()) {
    case weapon_family::ak74:
        return change_flag && !(item_flags & 0x08);
    case weapon_family::rifle:
    case weapon_family::shotgun:
    case weapon_family::revolver:
        return change_flag != 0;
    case weapon_family::rotating:
        // Tested before change_flag, so 72 and 73 allow a change even when the flag is 0. In state
        // 68 the answer is false even with the flag set.
        if (s == 72 || s == 73) return true;
        return change_flag && !in_range(s, 67, 69);
    case weapon_family::pneumatic:
        return change_flag && !in_range(s, 67, 69);
    case weapon_family::dynamite:
        return s == 29;
    case weapon_family::macheta:
        return in(s, {72, 73, 74});
    case weapon_family::plain:
    case weapon_family::dagger:
        return in(s, {0, 5, 6, 12, 13, 26, 28, 31, 33}) || is_busy_left_hand();
    }
    return false;
}

bool weapon::is_firing_left_hand() const {
    const uint8_t s = fsm.state;
    if (in(s, {36, 38, 40, 41})) return true;
    if (family() == weapon_family::shotgun) return in(s, {70, 71, 72});
    if (family() == weapon_family::revolver) return s == 68;
    return false;
}

// State 40 counts as both firing and hiding, so the two answers do not exclude each other.
bool weapon::is_hiding_left_hand() const {
    const uint8_t s = fsm.state;
    if (s == 39 || s == 40) return true;
    if (family() == weapon_family::shotgun) return in(s, {73, 74, 75});
    if (family() == weapon_family::revolver) return s == 69;
    return false;
}

bool weapon::is_left_hand_motion() const {
    const uint8_t s = fsm.state;
    if (s == 37) return true;
    if (family() == weapon_family::shotgun) return in(s, {70, 71, 72});
    if (family() == weapon_family::revolver) return s == 68;
    return false;
}

// The ranges overlap the left-hand states: a shotgun in state 70 is loading shells, firing
// left-handed and in left-hand motion at once.
bool weapon::is_loading_shells() const {
    if (family() == weapon_family::shotgun) return in_range(fsm.state, 67, 72);
    if (family() == weapon_family::revolver) return in_range(fsm.state, 67, 70);
    return false;
}

bool weapon::is_fire_mode(uint32_t m) const {
    return m == 1 || m == 2 || (family() == weapon_family::shotgun && m == 19);
}

bool weapon::is_aiming() const {
    if (fsm.state == weapon_state::e_aiming || fsm.state == weapon_state::e_aiming_out) return true;
    return item_is_aiming() || (weapon_flags & 0x02u);
}

// Rifles, shotguns and revolvers list the states that accept input, while rotating and pneumatic
// weapons list those that refuse it. In state 67 a shotgun accepts input through is_loading_shells
// and a pneumatic weapon refuses it. The remaining families get false.
bool weapon::accepts_input() const {
    const weapon_family f = family();
    const bool listed = in(fsm.state, {0, 2, 3, 4, 26, 31, 35, 37, 39, 51, 60});
    if (is_rifle(f)) return listed;
    if (f == weapon_family::shotgun || f == weapon_family::revolver) return listed || is_loading_shells();
    if (f == weapon_family::rotating || f == weapon_family::pneumatic) return !in_range(fsm.state, 67, 69);
    return false;
}

bool weapon::can_use_lighter() const {
    const weapon_family f = family();
    if (!is_rifle(f) && f != weapon_family::shotgun && f != weapon_family::revolver) return false;
    if (f == weapon_family::ak74 && (item_flags & 0x08)) return false;
    return is_ready() && fsm.state != weapon_state::e_friend_idle &&
           fsm.state != weapon_state::e_face_palm_lighter && has_round();
}

// Any nonzero value counts as on: set_mode(1) stores 3 for a rifle, which mode_test accepts, and 1
// for a rotating weapon. Other families ignore the call.
void weapon::set_mode(uint32_t v) {
    if (is_rifle(family()))
        mode = v ? 3 : 0;
    else if (family() == weapon_family::rotating)
        mode = v ? 1 : 0;
}

bool weapon::mode_test() const {
    if (is_rifle(family())) return mode == 2 || mode == 3;
    // A rotating weapon is judged by its state here; the mode that set_mode stored is not read.
    if (family() == weapon_family::rotating) return in(fsm.state, {72, 73, 5});
    return false;
}

bool weapon::is_reloading() const {
    return in(fsm.state, {9, 10, 11, 45, 49, 65, 66});
}

bool weapon::is_reloading_ext() const {
    if (is_reloading()) return true;
    const uint8_t s = fsm.state;
    if (s == weapon_state::e_noobe_reload || s == 54) {
        // The top bit is masked off before comparing, so 0x89 reads as 9. These two states count
        // as a reload only if what follows is neither idle nor aim.
        const uint8_t target = uint8_t(fsm.next_state & 0x7Fu);
        return target != weapon_state::e_idle && target != weapon_state::e_aim;
    }
    if (family() == weapon_family::shotgun) return in_range(s, 76, 79);
    if (family() == weapon_family::rotating) return in_range(s, 74, 76);
    return false;
}

void weapon::finish_loading() {
    // Only 67 to 69 are cut short; a weapon already in 70 or beyond is not switched again.
    if (shell_fed() && in_range(fsm.state, 67, 69)) fsm.switch_state(70, 1);
}

void weapon::stop_spinning() {
    if (family() == weapon_family::rotating) fsm.switch_state(weapon_state::e_idle, 0);
}

// ---- the item interface's answers ---------------------------------------------------------------

bool weapon::in_special_state() const {
    // State 37 counts only while the input is 1.
    return fsm.state == weapon_state::e_face_palm_lighter || (fsm.state == 37 && fsm.input() == 1);
}

bool weapon::is_unaimed_fire() const {
    const uint8_t s = fsm.state;
    // Decided first, so a revolver in 67 to 70 gets true whatever its aim or ammo.
    if (family() == weapon_family::revolver && in_range(s, 67, 70)) return true;
    return !in_special_state() && !in(s, {12, 13, 14}) && !is_reloading() && s != 2 && s != 4 &&
           !is_aimed() && is_firing();
}

bool weapon::is_firing() const {
    // The left-hand states 36, 38, 40 and 41 are listed too, so for firearms they also need a
    // nonzero ammo_count.
    if (!in(fsm.state, {5, 6, 7, 8, 36, 38, 40, 41, 46, 47, 48})) return false;
    // Firearms fire only with rounds to fire.
    return is_thrown_or_melee(family()) || ammo_count() != 0;
}

bool weapon::is_busy() const {
    const uint8_t s = fsm.state;
    return s == weapon_state::e_showing || is_hiding() || is_reloading() || in(s, {2, 4, 29, 43, 48}) ||
           has_pending_switch() || shot_pending();
}

// Not the opposite of is_busy: reload state 9 makes is_busy true, yet nothing in this list rules
// it out.
bool weapon::is_idle() const {
    const uint8_t s = fsm.state;
    return s != weapon_state::e_showing && !is_hiding() && !in(s, {39, 40, 44}) && !has_pending_switch();
}

// The part shared by the guard_c of weapon, weapon_pneumo and weapon_abzac. When it holds, their
// extra restrictions are not consulted.
bool weapon::guard_c_common() const {
    return fsm.state == 35 || fsm.state == 36 || wants_fire() || has_pending_switch();
}

bool weapon::guard_c() const {
    return guard_c_common() || (guard_b() && lead_flag(0x04));
}

// A queue of at most three positions, oldest first. 0xFF removes the oldest instead of adding, and
// returns 0xFFFF even when the queue is empty; a push returns the new count, 1 to 3. So 0xFF
// cannot itself be queued.
uint16_t weapon::push_pending_switch(uint8_t position) {
    if (position == 0xFF) {
        if (pending_count) {
            pending[0] = pending[1];
            pending[1] = pending[2];
            pending[2] = 0xFF;
            --pending_count;
        }
        return 0xFFFF;
    }
    // A full queue drops its oldest entry: pushing 4 onto 1, 2, 3 leaves 2, 3, 4 and returns 3.
    // Without the shift, the store below would write past the third slot.
    if (pending_count == 3) {
        pending[0] = pending[1];
        pending[1] = pending[2];
        pending_count = 2;
    }
    pending[pending_count++] = position;
    return pending_count;
}

bool weapon_pneumo::heat_test() const {
    if (fsm.state > 1) return false;
    // Heat within 0.01 of the maximum counts as full, so 0.995 against 1.0 gives false.
    if (std::fabs(heat - heat_max) < 0.01f) return false;
    return heat <= heat_max;
}

bool weapon_pneumo::guard_c() const {
    if (guard_c_common()) return true;
    if (!(guard_b() && lead_flag(0x04))) return false;
    // States 67 to 69 block only the guard_b route; the common conditions have already returned
    // true.
    return !in_range(fsm.state, 67, 69);
}

// The order decides: state 67 passes first, then a set guard_pass entry, which overrides both
// state 48 and a running reload_counter. The flag indexes guard_pass unchecked, so callers must
// pass a valid index; guard_c uses 2.
bool weapon_abzac::tail(int flag) const {
    if (fsm.state == 67) return true;
    if (guard_pass[flag]) return true;
    if (fsm.state == 48) return false;
    return reload_counter == 0;
}

bool weapon_abzac::is_busy() const {
    return weapon::is_busy() || fsm.state == 67 || fsm.state == 48 || reload_counter > 0;
}

bool weapon_abzac::guard_c() const {
    if (guard_c_common()) return true;
    if (!(guard_b() && lead_flag(0x04))) return false;
    return tail(2);
}

// ---- the weapon layer's answers -----------------------------------------------------------------

bool weapon::reload_ordered() const {
    // Reads the input, not the state, so it sees a reload that was asked for before is_reloading
    // can see it in the state.
    return in(fsm.input(), {9, 11, 34, 49, 54});
}

bool weapon::first_guard() const {
    const uint8_t s = fsm.state;
    if (s == weapon_state::e_showing || is_hiding() || is_reloading() || reload_ordered()) return false;
    return !in(s, {2, 4, 17, 29, 43, 48}) && !has_pending_switch();
}

// Looser than first_guard: hiding, a pending switch and states such as 29 do not stop it.
bool weapon::second_guard() const {
    return !reload_ordered() && !is_reloading() && fsm.state != weapon_state::e_showing;
}

// Same heat margin as heat_test, but it excludes states 67 to 71 where heat_test admits only 0 and
// 1.
bool weapon_pneumo::heat_guard() const {
    return std::fabs(heat - heat_max) >= 0.01f && heat <= heat_max && !in_range(fsm.state, 67, 71);
}

void weapon_ak_74::obstacle_pose(uint8_t variant, uint8_t state) {
    // Leaves before anything is stored, so a busy weapon keeps its old variant along with its old
    // target state.
    if (is_busy()) return;
    obstacle_variant = variant;
    fsm.set_target_state(state);
}

void weapon_ak_74::request_lean_idle(uint8_t side) {
    switch (side) {
    case 1:
        return obstacle_low_1();
    case 2:
        return obstacle_low_2();
    case 3:
        return obstacle_low_3();
    default:
        return;
    }
}

void weapon_ak_74::obstacle_clear() {
    // Acts only from 24 or 26, so a late call cannot interrupt another action. Target and input
    // are set to 0 ahead of the switch, to match the state it goes to.
    if (fsm.state != 24 && fsm.state != 26) return;
    fsm.set_target_state(0);
    fsm.set_input_state(0, false);
    fsm.switch_state(0, 1);
}

// ---- the melee swing ----------------------------------------------------------------------------

void weapon::notify_melee_swing() {
    uobject* h = parent.get<uobject>();
    base_npc* npc = h ? uobject_cast<base_npc>(h) : nullptr;
    // A weapon with no holder, a holder that is not an NPC, or an NPC without a brain ends here;
    // past this point h is not null.
    if (!npc || !npc->brain) return;
    // The call is made for its effect on the NPC and must stay outside the debug test; its result
    // is used only in the log line.
    const bool held = npc->on_melee_swing(g_engine.timer.game_ms);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: melee swing, %s %s", name.c_str() ? name.c_str() : "",
                   h->name.c_str() ? h->name.c_str() : "",
                   held ? "records a reaction time of 300 ms" : "records no reaction time");
}

// ---- the fire frame -----------------------------------------------------------------------------

const vec3f* weapon::fire_vector(uint32_t which, bool update) {
    const uint32_t frame = g_engine.frame;
    const uint32_t stamp = fire_frame_stamp;
    // With update set, values from an earlier frame are recomputed. Without it, any values
    // computed once are good enough, however old. The returned pointer leads into the weapon's own
    // cache, so a later computation changes what it points at.
    if (update ? stamp != frame : stamp == never_computed) compute_fire_frame(frame);
    return &fire_frame[which ? 1 : 0];
}

void weapon::compute_fire_frame(uint32_t frame) {
    // Callers test the stamp before taking this lock, hence the second test once it is held.
    lock_guard<spin_lock> hold(fire_lock);
    // Another caller may have computed it meanwhile.
    if (fire_frame_stamp == frame) return;
    ++fire_frame_updates;
    ++fire_transform_updates;
    // The fire bone's point and the shell bone's transform on the world model, through the
    // weapon's placement; without them the weapon's own origin and axes.
    const matrix& w = world;
    weapon_hud_item* hud = first_person_model();
    if (hud) {
        // Seen in first person, the shots and shells leave from the model in the view.
        hud_fire_set set;
        hud->fire_set(set);
        fire_transforms[0] = set.fire;
        fire_transforms[1] = set.shell;
        fire_frame[0] = set.point;
        fire_frame[1] = set.direction;
        fire_frame[2] = set.side;
    } else {
        // These defaults stay if there is no skeleton or a bone is not found, which puts the fire
        // point at the weapon's origin and the shell at its placement.
        vec3f local_fire{0.0f, 0.0f, 0.0f};
        matrix local_shell = matrix::identity();
        if (const skeleton_instance* k = get_kinematics()) {
            // Bone ids belong to one skeleton, so they are bound again when the skeleton changes.
            if (shoot.bones_of != k) shoot.bind_bones(k);
            matrix m;
            if (attach_point_xform(k, shoot.fire_bone_id, m)) local_fire = {m.m[3][0], m.m[3][1], m.m[3][2]};
            if (attach_point_xform(k, shoot.shell_bone_id, m)) local_shell = m;
        }
        // The fire matrix is the bare placement without the bone's offset, so here its translation
        // can differ from the point in fire_frame[0].
        fire_transforms[0] = w;
        // Translation sits in row 3, so the local matrix comes first: with no rotation, a bone at
        // x 0.1 on a weapon at x 5 ends at 5.1.
        fire_transforms[1] = matrix_mul(local_shell, w);
        fire_frame[0] = transform_point(local_fire, w);
        fire_frame[1] = transform_dir(vec3f{0.0f, 0.0f, 1.0f}, w);
        // The side axis, then the placement's other rows for the aiming and recoil code.
        fire_frame[2] = transform_dir(vec3f{1.0f, 0.0f, 0.0f}, w);
    }
    // Rows 1 to 3 go to slots 3 to 5, so slot 5 holds the weapon's position.
    for (int r = 1; r < 4; ++r)
        fire_frame[2 + r] = {w.m[r][0], w.m[r][1], w.m[r][2]};
    // In the level player's hands the shot leaves from the view along its direction, where the
    // crosshair points.
    const uobject* holder = parent.get<uobject>();
    // Runs after both branches and so also replaces the point and direction from the first-person
    // model. The side axis and both matrices are kept, so shells still leave from the model.
    if (holder && g_level && holder == g_level->player_entity()) {
        fire_frame[0] = g_engine.view.position;
        fire_frame[1] = g_engine.view.direction;
    }
    // Stamped last: an earlier stamp would let a caller that tests it outside the lock read values
    // not yet written.
    fire_frame_stamp = frame;
    fire_transforms_stamp = frame;
}

// Returns null when the weapon has no holder, no model is wanted or present, or the model is not a
// weapon hud; compute_fire_frame then uses the world model.
weapon_hud_item* weapon::first_person_model() {
    // Only a held weapon whose model is up: a model made for a weapon lying about is not posed.
    if (!parent.get<uobject>() || !anim.visual_wanted) return nullptr;
    chud_item* v = get_visual();
    return v && v->has_visual() ? v->as_weapon_hud() : nullptr;
}

const matrix& weapon::fire_transform(uint32_t which) {
    // The matrices are the same set as the vectors, brought up to date once a frame.
    const uint32_t frame = g_engine.frame;
    // One stamp is enough for this test because compute_fire_frame writes both together. There is
    // no way to ask for old values here, unlike in fire_vector.
    if (fire_frame_stamp != frame) compute_fire_frame(frame);
    return fire_transforms[which ? 1 : 0];
}
