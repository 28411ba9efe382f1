/*
 * Ties an NPC to its movement, squad membership and memory, and drives the three from a per-frame
 * update. Movement and look run each frame for a living or dying body, while thinking waits for a
 * heavy update due 100 to 499 ms after the last. The senses may run as a pool job: the frame
 * measures an interval, the job takes it and fills the conditions, and the heavy update merges
 * them. Memory is therefore let go only when no such job is in flight. Reactions raised by danger
 * pass through an atomic value and are spoken in the heavy update.
 */
#include "ai/brain/base_brain_unit.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/client_state.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_table.h"
#include "ai/tasks/human/flinch_task.h"
#include "ai/motors/ai_scripted_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_names.h"
#include "ai/tasks/brain_task.h"
#include "core/math/engine_random.h"
#include "core/taskpool/taskpool.h"
#include "core/memory/global_heap.h"

namespace {

// The last entry serves all values from 4 up; the callers clamp the index before reading.
const char* const role_names[5] = {"default", "idle", "passive", "aggressive", "invalid"};

} // namespace

base_brain_unit::~base_brain_unit() {
    delete group_link_;
}

// The group link is made once and reused on a later attach. The member is given its brain here
// because squad lookups, such as the one in sense_marker, reach a brain through its member.
void base_brain_unit::attach(ai_npc* npc) {
    owner_ = npc;
    movement.attach(npc);
    if (!group_link_) group_link_ = new brain_group();
    group_link_->attach(npc);
    group_link_->member().set_brain(this);
    memory.attach(npc);
}

void base_brain_unit::on_destroy() {
    // The walk ends first, then what the squad knows through this member, then the squad itself.
    movement.clear_path(false, false);
    if (memory.all_components_set()) memory.detach();
    leave_group();
    movement.detach();
    if (ai_npc* npc = owner()) npc->ai_leave_level_mental();
}

// Changes both values in place while the current motor is in a jump: power 10 and impulse 4 become
// 20 and 12. On the ground, or without a motor, they stay as passed.
void base_brain_unit::scale_collision_attack(float& power, float& impulse) const {
    const ai_motor* m = movement.current_motor();
    if (!m || !m->in_jump_mode()) return;
    power *= 2.0f;
    impulse *= 3.0f;
}

// The brain has to decide what comes next, so it does not wait out the rest of the heavy update
// interval.
void base_brain_unit::on_path_end() {
    force_heavy_update();
}

void base_brain_unit::on_move_failed(const char* reason) {
    (void)reason;
    force_heavy_update();
}

namespace {

// The default pose's attach options: bits 4-15 the distance (0-10 m) the pose is kept within of its
// rotation source, bit 3 the pose turned round.
uint16_t pose_options(float limit_m, bool turned) {
    // The clamp keeps the scaled distance within 12 bits: 10 m gives 4095, or 65520 after the
    // shift, which just fits. For 2.5 m the value is 1024, stored as 16384, or 16392 when turned.
    const float k = std::fmin(std::fmax(limit_m, 0.0f), 10.0f) / 10.0f;
    return uint16_t((uint32_t(k * 4095.0f + 0.5f) << 4) | (turned ? 0x8u : 0u));
}

} // namespace

bool base_brain_unit::play_link_action(const cover_link_record& link, bool force, uint8_t jump_state,
                                       bool set_pose) {
    const bool has_add = !link.move_action_add.is_null() && !link.move_action_add.empty();
    const str_shared* motion = &link.move_action;
    // A jump takes the additional action whenever the link has one. Without a jump it is a matter
    // of chance, and force rules that chance out, leaving the main action.
    if (has_add && jump_state != 0) {
        motion = &link.move_action_add;
    } else if (has_add && !force) {
        const float r = float(engine_random_step()) / 32767.0f;
        if (r < link_add_action_prob()) motion = &link.move_action_add;
    }
    const bool has_main = !link.move_action.is_null() && !link.move_action.empty();
    // The main action is required even when the additional one was picked. On failure the function
    // returns before the default pose is touched, so the old pose stays.
    if (!has_main ||
        !movement.play_cover_motion(*motion, link.trans_speed ? link.trans_speed : 5, link.trans_frame)) {
        const ai_npc* body = owner_ ? owner_ : movement.npc();
        debug_msg("#!G cannot play animation [%s][%s]", body ? body->ai_npc_name() : "?",
                  motion->c_str() ? motion->c_str() : "");
        return false;
    }
    ucover_link to = link.to;
    to.resolve();
    vs_value dest;
    dest.assign_link(to.link, vs_value::type_entity_other);
    // Two default poses follow a link. After jump state 1 with set_pose the enemy is passed along
    // and the distance is limited to the radius of the cover at the link's end, or 0 without a
    // cover. Otherwise the limit is the full 10 m and bit 0x20 of the link type turns the pose
    // round.
    if (jump_state == 1 && set_pose) {
        const cover_record* c = to.link.get<cover_record>();
        vs_value enemy, attach;
        enemy.assign_link(brain_enemy(), vs_value::type_entity);
        const uint16_t options = pose_options(c ? c->radius_m() : 0.0f, false);
        attach.set_small(&options, vs_value::type_small);
        movement.set_default_pose3(enemy, dest, attach);
    } else {
        vs_value attach;
        const uint16_t options = pose_options(10.0f, (link.lnk_type & 0x20u) != 0);
        attach.set_small(&options, vs_value::type_small);
        movement.set_default_pose(dest, attach);
    }
    return true;
}

void base_brain_unit::create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) {
    primary = (new ai_scripted_motor(this, &movement))->bind(npc);
    secondary = nullptr;
}

void base_brain_unit::on_movement_event(const str_shared& name) {
    if (ai_motor* m = movement.current_motor()) m->on_movement_event(name);
}

float base_brain_unit::normal_accel() const {
    return owner_ ? owner_->ai_move_accel(false) : 0.0f;
}

float base_brain_unit::sprint_speed() const {
    return owner_ ? owner_->ai_move_speed(5, 0, true) : 0.0f;
}

float base_brain_unit::sprint_accel() const {
    return owner_ ? owner_->ai_move_accel(true) : 0.0f;
}

// Negative speeds become 0. A top speed of 0 or less sets no upper limit: 6 against a top of 4
// gives 4, against a top of 0 it stays 6. Without an owner only the lower bound applies.
float base_brain_unit::clamp_speed(float v, bool sprinting) const {
    if (!owner_) return v < 0.0f ? 0.0f : v;
    const float top = sprinting ? sprint_speed() : owner_->ai_move_speed(4, 0, false);
    if (v < 0.0f) return 0.0f;
    return top > 0.0f && v > top ? top : v;
}

bool base_brain_unit::may_avoid() const {
    return owner_ && owner_->ai_can_avoid();
}

float base_brain_unit::default_tolerance() const {
    return owner_ ? 2.0f * owner_->ai_box_depth() : 1.0f;
}

float base_brain_unit::movement_speed() const {
    return owner_ ? owner_->ai_move_speed(2, 0, false) : 0.0f;
}

// The random first time, 1 to 999, spreads the brains' first heavy updates over different frames.
// It is never 0, because update takes 0 as a forced pass that may run before the level has had
// five updates.
void base_brain_unit::start_fresh(uint32_t now) {
    last_update = now;
    last_heavy_update_time = 0;
    heavy_updates = 0;
    heavy_update_time = engine_random_step() % 999u + 1u;
}

void base_brain_unit::request_flinch(float target_speed, int64_t slowdown, int64_t speedup) {
    if (flinch_task* f = get_flinch_task()) f->begin_slowdown(target_speed, slowdown, speedup);
}

// The per-frame step. A body that is neither alive nor dying gets only its look and a counter;
// otherwise the senses' interval is measured, the heavy update runs if due, and movement comes
// after it so that a new decision takes effect in the same frame.
void base_brain_unit::update(uint32_t dt) {
    if (!owner_) return;
    // Before anything else uses the memory, since this is where senses ended earlier are finally
    // detached.
    finish_ending_senses();
    const uint32_t now = owner_->ai_clock_ms();
    if (!owner_->ai_npc_alive() && !owner_->ai_npc_dying()) {
        ++sound_scheme_updates;
        if (dt) update_look(dt);
        last_update = now;
        return;
    }
    // The member bit follows the squad's member table, which changes as members come and go.
    if (memory.all_components_set()) {
        memory.set_member_bit(memory.member_bit_of_npc());
        // The eyes' jobs, throttled across every NPC of the level.
        memory.vision()->schedule();
    }
    measure_update_interval(dt);
    // Read before heavy_update_time is rewritten below, or a forced pass would no longer be
    // recognised by its 0.
    const bool allowed = owner_->ai_level_updates() >= 5 || heavy_update_time == 0;
    const ai_npc* enemy = owner_->ai_enemy();
    // A dead enemy makes the pass due at once, and again on each update for as long as it remains
    // the enemy.
    if (heavy_update_time <= now || (enemy && !enemy->ai_npc_alive())) {
        uint32_t elapsed = now - last_heavy_update_time;
        last_heavy_update_time = now;
        // After start_fresh the last time is 0, so the difference would be the whole clock.
        // Anything above ten seconds is replaced by the frame's step: at clock 60000 with a 16 ms
        // frame, elapsed is 16.
        if (elapsed > 10000) elapsed = dt;
        heavy_update_time = now + 100 + engine_random_step() % 400u;
        // A pass that is not allowed yet is skipped, not postponed by a frame: the next time has
        // already been set.
        if (allowed) heavy_update(elapsed);
    }
    movement.update(dt);
    if (dt) update_look(dt);
    last_update = now;
}

// The counterpart of update for a body whose state comes from a record. Neither the heavy update
// nor the sense interval is run here; task, action, speed and yaw are taken as given.
void base_brain_unit::update_with_motion(uint32_t dt, const client_state& event, float speed, float yaw) {
    if (!owner_) return;
    finish_ending_senses();
    const uint32_t now = owner_->ai_clock_ms();
    if (!owner_->ai_npc_alive() && !owner_->ai_npc_dying()) {
        ++sound_scheme_updates;
        if (dt) update_look(dt);
        last_update = now;
        return;
    }
    brain_task_list* list = task_list();
    const uint32_t task = event.task();
    // A task index outside the list leaves the current task as it is, and the record is then
    // counted as the brain's own.
    if (list && task < list->size()) {
        list->set_current_index(task);
        // The tasks add nothing of their own to a record: the current one plays its part's
        // action through its brain, which keeps the record's counters.
        apply_client_state(event, speed);
        ++motion_records_by_task;
    } else {
        apply_client_state(event, speed);
        ++motion_records_by_brain;
    }
    movement.frame_time = float(dt) * 0.001f;
    movement.update_move_params(speed, yaw);
    if (dt) update_look(dt);
    last_update = now;
}

// The order matters: the conditions are merged first, then the danger reaction is spoken, then a
// pending path rebuild is done with the new conditions in place.
void base_brain_unit::heavy_update(uint32_t elapsed) {
    ++heavy_updates;
    last_heavy_elapsed = elapsed;
    // Once the owner queues the senses' jobs they run the pass; the merge stays here.
    if (!sensor_jobs_) update_sensor_conditions(elapsed);
    apply_conditions(elapsed);
    // The exchange takes the reaction and resets it in one step, so it is spoken once. If several
    // were raised since the last pass, the latest one is heard.
    if (const uint8_t r = danger_reaction_.exchange(0, std::memory_order_acq_rel); r && owner_)
        owner_->ai_say_reaction(r);
    if (mem_flags & mem_rebuild_pending) movement.rebuild_path(true);
    if (owner_ && owner_->ai_npc_alive()) deliver_group_hints();
}

void base_brain_unit::measure_update_interval(uint32_t frame_step) {
    if (!owner_) return;
    const uint32_t now = owner_->ai_clock_ms();
    // All ones means that there was no earlier measurement, so the frame's step stands in for the
    // difference. An interval of 0, as in a second call at the same clock, leaves the pending one
    // alone.
    const uint32_t interval = last_mem_update == 0xFFFFFFFFu ? frame_step : now - last_mem_update;
    if (interval == 0) return;
    last_mem_update = now;
    pending_interval_.store(interval, std::memory_order_release);
}

// Queues the senses' pass unless it has nothing to do or the senses are ending. The first job sets
// sensor_jobs_, after which heavy_update no longer runs the pass itself. Flag and counter are
// raised before the push, as the worker may finish before push returns.
void base_brain_unit::queue_sensor_update(taskpool& pool, ai_job_counter& counter) {
    if (!memory.all_components_set() || senses_ending_ || pending_interval() == 0) return;
    sensor_jobs_ = true;
    job_counter_ = &counter;
    sensor_job_queued_.store(true, std::memory_order_release);
    counter.job_begin();
    pool.push(task{&sensor_job, this});
}

void base_brain_unit::end_senses() {
    // A job already queued finds 0 in its exchange and does no work.
    pending_interval_.store(0, std::memory_order_release);
    // Let go at the next update, where no job of this brain runs: a death may come from outside
    // the frame's serialised actions.
    senses_ending_ = true;
}

// Undoes a pending or finished end_senses. A squad member leaves with its memory detached first,
// as in on_destroy, so the new attach and join start from nothing. The join needs the registry
// kept by an earlier join_group or set_group_name.
void base_brain_unit::restart_senses() {
    pending_interval_.store(0, std::memory_order_release);
    senses_ending_ = false;
    if (!owner_) return;
    const bool was_member = group_link_ && group_link_->group();
    if (was_member) {
        if (memory.all_components_set()) memory.detach();
        leave_group();
    }
    if (!memory.all_components_set()) memory.attach(owner_);
    if (registry_) join_group(*registry_);
}

void base_brain_unit::finish_ending_senses() {
    // A job still running reads the memory: it is let go only after the job.
    if (!senses_ending_ || sensor_job_in_flight()) return;
    // Cleared before the early return, so the ending is handled once and on_senses_ended is called
    // only when a memory was really detached.
    senses_ending_ = false;
    if (!memory.all_components_set()) return;
    memory.detach();
    on_senses_ended();
}

void base_brain_unit::sensor_job(void* brain) {
    base_brain_unit& b = *static_cast<base_brain_unit*>(brain);
    ai_job_counter* counter = b.job_counter_;
    // Taking the interval and zeroing it in one step means that no stretch of time is processed
    // twice.
    const uint32_t interval = b.pending_interval_.exchange(0, std::memory_order_acq_rel);
    if (interval != 0) {
        b.update_sensor_conditions(interval);
        b.sensor_jobs_run.fetch_add(1, std::memory_order_relaxed);
    }
    // Lowered after the pass, because finish_ending_senses takes it as leave to detach the memory.
    // The counter comes from a local copy, so nothing of the brain is read after this line.
    b.sensor_job_queued_.store(false, std::memory_order_release);
    if (counter) counter->job_end();
}

// Seven times in ten puts the reaction time 300 ms ahead and returns true. Near the end of the
// clock's range the time stops at the maximum instead of wrapping round to the past.
bool base_brain_unit::delay_reaction(uint32_t now) {
    if (float(engine_random_step()) / 32767.0f >= 0.7f) return false;
    reaction_time = now > 0xFFFFFFFFu - 300u ? 0xFFFFFFFFu : now + 300u;
    return true;
}

// Brings the next heavy update nearer and never pushes it back. At clock 5000 with the update due
// at 5400, 200 ms makes it 5200 and 600 ms changes nothing. The 64-bit sum keeps a late clock from
// wrapping to a small, early time.
void base_brain_unit::schedule_heavy_update(uint32_t ms) {
    if (ms > 0) {
        const uint32_t now = owner_ ? owner_->ai_clock_ms() : 0;
        const uint64_t at = uint64_t(now) + ms;
        if (at < heavy_update_time) heavy_update_time = uint32_t(at);
        return;
    }
    // Zero milliseconds takes 1000 off: 5400 becomes 4400, which is past at clock 5000. A time of
    // 1000 or less drops to 0, the forced pass.
    heavy_update_time = heavy_update_time <= 1000 ? 0 : heavy_update_time - 1000;
}

// A change shows only after more than a second: for one stored at 5000 the old state is still
// reported at 6000 and the new one from 6001.
uint8_t base_brain_unit::effective_mental_state(uint32_t now) const {
    if (prev_mental_state != mental_state && now - mental_state_time <= 1000) return prev_mental_state;
    return mental_state;
}

// Passes the state to the memory, speaks its reaction and tells the level. The mental_state field
// is not written here; that is the work of store_mental_state.
void base_brain_unit::set_mental_state(uint8_t state) {
    static constexpr struct {
        uint8_t state, reaction;
    } reactions[] = {{mental_free, 0},  {mental_disturbed, 3},  {mental_light_alert, 4},
                     {mental_alert, 2}, {mental_uber_alert, 1}, {mental_danger, 14}};
    if (!owner_) return;
    if (memory.all_components_set()) memory.set_mental_state(state);
    for (const auto& r : reactions)
        if (r.state == state) owner_->ai_say_reaction(r.reaction);
    // A body left the level's count at its death and does not come back to it.
    if (owner_->ai_npc_alive()) owner_->ai_tell_level_mental(state, false);
}

void base_brain_unit::store_mental_state(uint8_t state, uint32_t now) {
    // The state left is what effective_mental_state reports for a second.
    prev_mental_state = mental_state;
    mental_state = state;
    mental_state_time = now;
}

// Waits a ms, or a random time between a and b when b is not 0. At clock 1000 with 500 and 900 the
// timer ends somewhere from 1500 to 1900.
void base_brain_unit::set_wait_timer(uint32_t a, uint32_t b) {
    const uint32_t now = owner_ ? owner_->ai_clock_ms() : 0;
    const uint64_t wait = b ? engine_random_range(a, b) : a;
    const uint64_t at = uint64_t(now) + wait;
    wait_timer = at > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(at);
    const uint64_t soon = uint64_t(now) + a;
    // The heavy update is due no later than the shortest possible wait, so with a random wait it
    // may come before the timer has run out.
    if (soon < heavy_update_time) heavy_update_time = uint32_t(soon);
}

void base_brain_unit::set_attack_role(uint8_t role) {
    // The filter may turn the request into another role or keep the present one, so the comparison
    // and the notice use its answer and not the requested role.
    const uint8_t next = filter_attack_role(attack_role, role);
    if (next == attack_role) return;
    attack_role = next;
    if (owner_) owner_->ai_attack_role_changed(next);
}

float base_brain_unit::default_max_aloof_dist() {
    return FLT_MAX;
}

// Distances come from the default for role_default and from the role's own value up to
// role_aggressive. A role above that is logged and gets 3.0, as in max_aloof_dist, so both bounds
// then coincide.
float base_brain_unit::min_aloof_dist() {
    if (attack_role == role_default) return default_min_aloof_dist();
    if (attack_role <= role_aggressive) return min_role_aloof_dist(attack_role);
    debug_msg("![%s] try to get MIN aloof dist having invalid role [%s]",
              owner_ ? owner_->ai_npc_name() : "?", role_names[attack_role < 4 ? attack_role : 4]);
    return 3.0f;
}

float base_brain_unit::max_aloof_dist() {
    if (attack_role == role_default) return default_max_aloof_dist();
    if (attack_role <= role_aggressive) return max_role_aloof_dist(attack_role);
    debug_msg("![%s] try to get MAX aloof dist having invalid role [%s]",
              owner_ ? owner_->ai_npc_name() : "?", role_names[attack_role < 4 ? attack_role : 4]);
    return 3.0f;
}

ai_group* base_brain_unit::create_group(const str_shared& name, const ai_group_world* world) {
    return new ai_group(name, world);
}

// Needs a group name. The registry is remembered even if the join fails, since restart_senses
// joins through it later. The member bit is read again after the join because the place in the
// squad decides it.
bool base_brain_unit::join_group(ai_groups& registry) {
    if (!group_link_ || !group_name.c_str() || group_name.empty()) return false;
    registry_ = &registry;
    const bool joined = group_link_->join_group(group_name, registry);
    if (memory.all_components_set()) memory.set_member_bit(memory.member_bit_of_npc());
    // The squad's contexts are where the owner stands on the map from now on.
    bind_map();
    return joined;
}

void base_brain_unit::leave_group() {
    if (!group_link_ || !group_link_->group()) return;
    group_link_->leave_group();
    bind_map();
}

void base_brain_unit::set_group_name(const str_shared& name, ai_groups& registry) {
    group_name = name;
    registry_ = &registry;
    // Read before the name is passed on, as that call may change the membership. The map is bound
    // again only for a brain that was in a squad; one outside it is bound by join_group.
    const bool inside = group_link_ && group_link_->group();
    if (group_link_) group_link_->set_group_name(name, registry);
    if (memory.all_components_set()) memory.set_member_bit(memory.member_bit_of_npc());
    if (inside) bind_map();
}

// Asks whether this brain holds the other for an enemy, not the reverse. Brains of different
// squads, or without one, are friends unless the world says otherwise; inside one squad the
// members_hostile setting can still part them.
bool base_brain_unit::is_brain_friend(const base_brain_unit& other) const {
    if (owner_ && other.owner_) {
        const memory_world* w = owner_->ai_memory_world();
        if (w && w->is_enemy(*owner_, other.owner_->ai_self())) return false;
    }
    const ai_group* a = group_link_ ? group_link_->group() : nullptr;
    const ai_group* b = other.group_link_ ? other.group_link_->group() : nullptr;
    return !a || a != b || a->members_hostile == 0;
}

// The squad leaves hints in this member's entry of the list, and each is spoken and cleared here.
// Clearing matters: a flag left up would repeat the reaction at each heavy update.
void base_brain_unit::deliver_group_hints() {
    ai_group* g = group_link_ ? group_link_->group() : nullptr;
    if (!owner_ || !g || !g->members) return;
    const int32_t i = g->members->index_of(&group_link_->member());
    if (i < 0) return;
    group_member_entry& m = (*g->members)[uint32_t(i)];
    if (m.new_corpse) {
        owner_->ai_say_reaction(20);
        m.corpse.reset();
        m.corpse_time = 0;
        m.new_corpse = 0;
    }
    if (!m.new_explosive) return;
    const memory_world& w = memory.world();
    weak_ref thrower;
    uint32_t at = 0;
    // The hint is worth speaking of only while its time lies ahead and a thrower other than the
    // explosive itself is known.
    if (m.explosive.is_alive() && w.explosive_thrower(m.explosive, thrower, at) &&
        at >= owner_->ai_clock_ms() && thrower.is_alive() && thrower.cell() != m.explosive.cell()) {
        if (w.is_enemy(*owner_, thrower)) {
            owner_->ai_say_reaction(24);
        } else {
            const vec3f p = w.object_position(m.explosive), o = owner_->ai_npc_position();
            const float dx = p.x - o.x, dy = p.y - o.y, dz = p.z - o.z;
            // For a thrower who is not an enemy the explosive must be within 5 m, compared
            // squared: offsets of 3, 0 and 3.9 give 24.2 and pass, 3, 0 and 4 give exactly 25 and
            // do not.
            if (dx * dx + dy * dy + dz * dz < 25.0f && !w.explosive_quiet(m.explosive))
                owner_->ai_say_reaction(25);
        }
    }
    // Dropped whether or not something was said, so an expired or distant explosive is not looked
    // at again.
    m.explosive.reset();
    m.explosive_time = 0;
    m.new_explosive = 0;
}

ai_sound_event base_brain_unit::sound_event_of(const weak_ref& source, const vec3f* real,
                                               const vec3f& position, uint32_t position_timeout,
                                               uint32_t valid_until, uint8_t type, float power) const {
    ai_sound_event e;
    if (!owner_) return e;
    const memory_world& w = memory.world();
    const uint32_t now = owner_->ai_clock_ms();
    if (source.is_alive()) {
        if (const base_brain_unit* b = w.brain_of(source)) b->tell_sound_participants(e, valid_until);
    } else {
        // With no living source the level's player takes the third participant's place, unless
        // this NPC is that player.
        const weak_ref player = w.level_player();
        if (player.is_alive() && player.cell() != owner_->ai_self().cell()) {
            e.part[2].object = player;
            e.part[2].position = w.object_position(player);
            e.part[2].valid_until = now;
        }
    }
    e.type = type;
    e.power = power;
    e.position_timeout = position_timeout;
    const uint8_t m = effective_mental_state(now);
    if (source.is_alive() && w.is_enemy(*owner_, source) && m == mental_danger) {
        // An enemy's sound heard in danger is held to types 3 and 4: type 1 becomes 3, type 6
        // becomes 4. This replaces the type set above, so the order of the two must stay.
        e.type = type < 3 ? 3 : type > 4 ? 4 : type;
        e.weak_flag = 0;
    } else {
        e.weak_flag = m == mental_free || m == mental_light_alert ? 1u : 0u;
    }
    e.notify = m == mental_alert || m == mental_uber_alert ? 1u : 0u;
    e.alarmed_flag = m == mental_uber_alert || m == mental_danger ? 1u : 0u;
    // Filled last, so the source and place given by the caller win over what
    // tell_sound_participants may have put here.
    sound_participant& a = e.part[0];
    a.object = source;
    a.position = position;
    if (real) a.real_position = *real;
    a.valid_until = valid_until;
    return e;
}

uint32_t base_brain_unit::on_sound(const weak_ref& source, const vec3f* real, const vec3f& position,
                                   uint32_t position_timeout, uint32_t valid_until, uint8_t type, float power,
                                   const str_shared& caller_tag) {
    if (!memory.all_components_set() || !owner_) return 0;
    const ai_sound_event e =
        sound_event_of(source, real, position, position_timeout, valid_until, type, power);
    return memory.sound()->hear_sound(e, false, caller_tag);
}

void base_brain_unit::on_danger_change(const place_item* previous, const place_item* next) {
    (void)previous;
    if (!memory.all_components_set() || !next) return;
    // Looks up what the senses know of the new danger. If none of them holds anything, there is
    // nothing to react to.
    const memory_record r = memory.object_info(next->key, true, false);
    if (!r.visual_info && !r.sound_info && !r.hit_info) return;
    // The levels' reactions are those of the mental states disturbed to uber alert.
    static constexpr uint8_t by_level[5] = {0, 3, 4, 2, 1};
    const uint8_t level = memory.dangers()->stimulus_level(r);
    // Only stored here; heavy_update speaks it. Level 0 has no reaction and leaves an earlier
    // pending one in place.
    if (level >= 1 && level <= 4) danger_reaction_.store(by_level[level], std::memory_order_release);
}

void base_brain_unit::set_senses_enabled(uint32_t vision, uint32_t sound) {
    if (!memory.all_components_set()) return;
    memory.vision()->switch_sight(vision != 0);
    memory.sound()->sound_enabled = sound != 0;
}

namespace {

// The marker of one sense: capital when this member perceived it, else who in the squad did.
template <class R>
void sense_marker(char* out, size_t size, char letter, memory_store<R>* store, const weak_ref* link,
                  const memory_info* key, uint32_t bit, const ai_group* group) {
    out[0] = '\0';
    if (!store) return;
    uint32_t owners = 0;
    bool found = false;
    // The lock covers the search and the copy of the owner mask, nothing more; names are looked up
    // after it is released.
    spin_lock_take(store->lock);
    for (const R& r : store->records) {
        // Three ways to match. By link, the same entity, and this member must be in the record's
        // squad mask; by key with an entity, that entity alone; by key without one, a record that
        // has no entity either but a level time and the same place.
        if (link              ? r.obj.cell() && r.obj.cell() == link->cell() && (r.squad_mask & bit)
            : key->obj.cell() ? r.obj.cell() == key->obj.cell()
                              : !r.obj.cell() && r.level_time && same_place(r.real, key->real)) {
            found = true;
            owners = r.owner_mask;
            break;
        }
    }
    spin_lock_release(store->lock);
    if (!found) return;
    if (owners & bit) {
        snprintf(out, size, "%c", letter - 'a' + 'A');
        return;
    }
    const group_member_list* members = group ? group->members : nullptr;
    // The mask has 32 bits, so later members cannot appear in it. The first owner found is named:
    // for sense v and owner mask 4 that is member 2, written as v(name).
    for (uint32_t i = 0; members && i < members->size() && i < 32; ++i) {
        if (!(owners & (1u << i))) continue;
        const base_brain_unit* b = (*members)[i].npc ? (*members)[i].npc->member_brain() : nullptr;
        const char* name = b && b->owner() ? b->owner()->ai_npc_name() : "?";
        snprintf(out, size, "%c(%s)", letter, name);
        return;
    }
    snprintf(out, size, "%c", letter);
}

} // namespace

// Either link or key must be given, as the key is read when there is no link. The text lives in
// one static buffer, so it holds until the next call, and two results cannot be kept side by side.
// The flag is 1 for a valid record and 0 for one that no sense supports.
const char* base_brain_unit::describe_memory(const memory_record& r, const weak_ref* link,
                                             const memory_info* key, uint32_t& flag) const {
    static char text[1024];
    flag = 0;
    if (!r.visual_info && !r.sound_info && !r.hit_info) {
        snprintf(text, sizeof text, "memory invalid (timeout?)");
        return text;
    }
    flag = 1;
    group_memory* squad = memory.squad_memory();
    const ai_group* group = group_link_ ? group_link_->group() : nullptr;
    const uint32_t bit = memory.member_bit;
    char v[96], s[96], h[96];
    v[0] = s[0] = h[0] = '\0';
    if (r.visual_info)
        sense_marker(v, sizeof v, 'v', squad ? &squad->visual1 : nullptr, link, key, bit, group);
    if (r.sound_info) sense_marker(s, sizeof s, 's', squad ? &squad->sound1 : nullptr, link, key, bit, group);
    if (r.hit_info) sense_marker(h, sizeof h, 'h', squad ? &squad->hit1 : nullptr, link, key, bit, group);
    const weak_ref& o = link ? *link : key->obj;
    const vision_sensor& sight = *memory.vision();
    // The ghost mark goes before visibility: an object with alternate time left is shown as a
    // ghost even if this member sees it.
    const char* tail = sight.alt_time_left(o) != 0          ? "[GHOST]"
                       : (sight.visible_bits(o) & bit) != 0 ? "VISIBLE"
                                                            : "";
    const char* name = o.is_alive() ? memory.world().object_name(o) : "unk";
    str_shared caller;
    if (r.sound_info && squad) {
        spin_lock_take(squad->sound1.lock);
        for (const sound_memory_record& e : squad->sound1.records)
            if (o.cell() ? e.obj.cell() == o.cell()
                         : !e.obj.cell() && e.level_time && same_place(e.real, r.real)) {
                // Copied while the lock is held, so the text below does not depend on the record
                // staying in the store.
                caller = e.debug_info;
                break;
            }
        spin_lock_release(squad->sound1.lock);
    }
    const vec3f at = r.position(memory.now());
    snprintf(text, sizeof text, "%s%s%s[%s]%s{%f;%f;%f}%s", v, s, h, name && *name ? name : "unk",
             caller.c_str() ? caller.c_str() : "", double(at.x), double(at.y), double(at.z), tail);
    return text;
}

// An empty string means that the senses are not attached; a record that has lapsed yields the
// invalid text instead. The flag is 0 in both cases.
const char* base_brain_unit::memory_text(const weak_ref& o, uint32_t& flag) const {
    flag = 0;
    if (!memory.all_components_set()) return "";
    const memory_record r = memory.object_info_by_link(o, true, false);
    return describe_memory(r, &o, nullptr, flag);
}

const char* base_brain_unit::memory_record_text(const memory_info& key, uint32_t& flag) const {
    flag = 0;
    if (!memory.all_components_set()) return "";
    const memory_record r = memory.object_info(key, true, false);
    return describe_memory(r, nullptr, &key, flag);
}

void base_brain_unit::notice_object(const weak_ref& o, const vec3f& point, float strength) {
    if (memory.all_components_set()) memory.hit()->feel_hit(o, point, strength);
}

bool base_brain_unit::is_chosen_enemy(const weak_ref& o) const {
    if (!memory.all_components_set()) return false;
    const weak_ref& e = memory.enemies()->current;
    // With no living enemy chosen, a link that is empty or dead itself counts as a match.
    if (!e.is_alive()) return !o.is_alive();
    return e.cell() == o.cell();
}

// The squad's store is emptied first, which affects the other members who share it; the enemy and
// danger lists cleared after it are reached through this brain's own memory.
void base_brain_unit::clear_memory() {
    if (!memory.all_components_set()) return;
    if (group_memory* m = memory.squad_memory()) m->clear();
    memory.enemies()->clear_items();
    memory.dangers()->clear_items();
}

// ---- script parts ------------------------------------------------------------------------------------

namespace {

const char* part_text(uint8_t id) {
    return id < ai_part_names_count ? ai_part_names()[id].name : "?";
}

} // namespace

// The fallback for a part without a start handler: it logs the part's name and number and refuses
// the start.
bool base_brain_unit::part_start(ai_task& t, const ai_part& p) {
    (void)t;
    debug_msg("!P [%u][%s] no part_start entry for [%s][%u]", owner_ ? owner_->ai_frame() : 0u,
              owner_ ? owner_->ai_npc_name() : "?", part_text(p.part), unsigned(p.part));
    return false;
}

// Ends a part that has no run handler by reporting it done with false. Without that call the task
// would keep waiting for a part that nothing carries out.
bool base_brain_unit::part_run(ai_task& t, const ai_part& p) {
    debug_msg("!P [%u][%s] no part_run entry for [%s][%u]", owner_ ? owner_->ai_frame() : 0u,
              owner_ ? owner_->ai_npc_name() : "?", part_text(p.part), unsigned(p.part));
    t.part_done(&t, false);
    return true;
}
