/*
 * Runs an NPC's thinking pass, answers its speed and turn questions, and carries its configuration
 * and saved state through an archive. The thinking pass goes from route repair to the task list,
 * then to the queued callbacks, and ends by dropping the hit conditions. Loading and saving mirror
 * each other field by field: two flag bytes come first and say which optional blocks follow, so a
 * change on one side needs the same change on the other. Configuration resets the thinking state
 * before reading, while a saved state is laid over what is already there. The combat task is
 * heap-allocated between attach and detach, and the other tasks are members.
 */
#include "ai/brain/ai_brain_unit.h"

#include <cmath>
#include <new>

#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_npc.h"

#include "ai/covers/cover_table.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script_registry.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/threading/lock_guard.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/strings/name_tables.h"

// The table follows the order of brain_kind, so a new kind needs its name at the same index here.
// The value is compared as unsigned, and anything past the table gives "?" instead of reading
// beyond it.
const char* brain_kind_name(brain_kind k) {
    static const char* const names[] = {
        "base",
        "human",
        "player_controller",
        "monster",
        "big_mother",
        "grizly",
        "librarian",
        "nosalis",
        "lurker",
        "watchman",
        "dark",
        "harpy",
        "arahind",
        "aqua_male",
        "aqua_male_big",
        "aqua_male_small",
        "aqua_female",
        "nosalis_female",
        "ameba",
        "anomaly",
        "simple",
        "rat",
        "kid",
        "darkchild",
    };
    const unsigned i = unsigned(k);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

namespace {

// The animation state every fresh brain's actions name.
constexpr int32_t anim_state_idle = 1;

// An entity link as its id ("u16", 0xFFFF for none or a dead link); a loaded id binds the live
// entity that has it, or nothing. The id written or read.
uint16_t io_link(archive_stream& ar, const char* name, weak_ref& link) {
    // Writing without entity services, or with a link that no longer resolves, stores link_no_id.
    // Reading always replaces the link, so an id that cannot be bound clears whatever it held
    // before.
    entity_link_services* s = object_links_entity_services();
    uint16_t id = link_no_id;
    if (ar.is_writer()) {
        const ref_counted* e = link.get<ref_counted>();
        id = s && e ? s->entity_id(e) : link_no_id;
    }
    io(ar, name, io_entity_link(id));
    if (!ar.is_writer()) link = s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
    return id;
}

// One attack record's state, both ways.
void io_attack_state(archive_stream& ar, attack_record& r, uint32_t now) {
    io(ar, "vs_reference", r.script);
    io(ar, "probability", r.probability);
    io(ar, "flags", io_flags(r.flags));
    io(ar, "weight", r.weight);
    io(ar, "result_set", r.result_set);
    io(ar, "result_clear", r.result_clear);
    // Both times go through the archive together with the caller's clock, because the clock at
    // load need not be the clock at save.
    io(ar, "query_time", io_time_age(r.query_time, now));
    io(ar, "mt_time", io_time_age(r.mt_time, now));
    io_link(ar, "mt_object", r.mt_object);
    io(ar, "mt_range", r.mt_range);
}

// Several positions go into one archive under these same three keys, so the order of the calls is
// what tells one from another. Keep it equal in the loader and the saver.
void io_node(archive_stream& ar, map_position& m) {
    io(ar, "x", m.x);
    io(ar, "y", m.y);
    io(ar, "cell", m.cell);
}

// A position under "<key>_valid" and then the key when valid; left as it was when not.
void io_valid_position(archive_stream& ar, const char* key, vec3f& v, bool valid_when_saved) {
    // The buffer must hold the key plus "_valid" and the terminator. The longest key passed here,
    // "_enemy_valid_pos", needs 22 characters and the terminator out of 48.
    char flag[48];
    std::snprintf(flag, sizeof flag, "%s_valid", key);
    bool valid = valid_when_saved;
    // When reading, the saved flag replaces valid_when_saved, so the argument matters to the
    // writer alone.
    io(ar, flag, valid);
    if (valid) io(ar, key, v);
}

// Tests x alone: NaN fails the comparison with itself, and the filler 3.4028235e38 fails the upper
// bound. A position is therefore taken as unknown as a whole, never per axis.
bool known(const vec3f& v) {
    return v.x == v.x && v.x < 3.0e38f;
}

// The brain's own NPC holds its cover, and a saved brain is a kept NPC's.
struct brain_cover_owner final : cover_owner_query {
    // Passed to held_cover.save, which asks what kind of owner a lock has: a live one counts as
    // lasting, a dead or empty link as gone.
    kind owner_kind(const weak_ref& owner) const override { return owner.is_alive() ? lasting : gone; }
};

} // namespace

bool do_nothing_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!brain_task::load_state(ar, npc)) return false;
    // Read into a local first, so an archive that fails here leaves enabled as it was.
    bool on = false;
    io(ar, "_enabled", on);
    if (ar.failed()) return false;
    enabled = on;
    return true;
}

void do_nothing_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    brain_task::save_state(ar, npc);
    // The method is const and io takes a variable it can also write to, hence the copy.
    bool on = enabled;
    io(ar, "_enabled", on);
}

void ai_brain_unit::death_record::reset() {
    // The whole record changes under its lock, so a worker that takes the same lock cannot see a
    // cleared killer beside an old position or time.
    lock_guard<spin_lock> g(lock);
    obj.reset();
    feel_pos = unknown_position();
    real_pos = vec3f{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    time = 0;
    extra = -1;
}

void ai_brain_unit::task_link::task_queue_callback(const delegate& d) {
    // emplace_back gives null when the list cannot grow; the call is then dropped.
    if (delegate* slot = brain.pending_callbacks.emplace_back()) *slot = d;
}

void ai_brain_unit::task_link::task_run_callbacks() {
    while (!brain.pending_callbacks.empty()) {
        // The delegate is copied and popped before it runs, because the call may queue another one
        // and move the list's storage. Calls queued that way run in this same loop, before the
        // older ones.
        const delegate d = brain.pending_callbacks[brain.pending_callbacks.size() - 1];
        brain.pending_callbacks.pop_back();
        if (!d.empty()) d.invoke();
    }
}

// Without an owner the clock reads 0.
uint32_t ai_brain_unit::task_link::task_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

// A brain without an owner counts as dead, which lets do_nothing_task take control even when it is
// not enabled.
bool ai_brain_unit::task_link::task_dead() const {
    return !brain.owner() || !brain.owner()->ai_npc_alive();
}

void ai_brain_unit::heavy_update(uint32_t elapsed) {
    base_brain_unit::heavy_update(elapsed);
    // A route its object left behind is planned again from where the NPC stands.
    if (route_outdated) {
        // Cleared before the rebuild, so a mark set while the path is being planned stays for the
        // next heavy update.
        route_outdated = false;
        ++route_refreshes;
        movement.rebuild_path(true);
    }
    tasks.update(elapsed, task_side.task_restricted(), task_side.task_dead());
    // The idle call is offered at every pass; the set's own start delay and the one call at a
    // time it plays keep it rare.
    if (!is_player_driven() && owner() && owner()->ai_npc_alive()) say("idle");
    // The calls the parts saved run on the game thread, the last saved first.
    run_callbacks();
    run_look_callbacks();
    // Must stay after tasks.update, or the tasks would lose these two conditions before choosing a
    // reaction to them.
    clear_hit_conditions();
}

void ai_brain_unit::clear_hit_conditions() {
    namespace P = ai_precond_ids;
    // A condition id splits into a word index (id >> 5) and a bit (id & 31): id 37 would be bit 5
    // of word 1. Just preconds is cleared; mem_preconds keeps its bits.
    for (const uint32_t id : {uint32_t(P::precond_light_damage), uint32_t(P::precond_player_pushing)})
        preconds[id >> 5] &= ~(1u << (id & 31));
}

uint32_t ai_brain_unit::run_look_callbacks() {
    u_vector<look_callback> due;
    {
        // The list is copied and emptied under the lock, and the calls run after it is released. A
        // callback that adds to look_fired would otherwise spin on a lock its own thread holds;
        // what it adds now waits for the next heavy update.
        lock_guard<spin_lock> hold(look_fired_lock);
        if (look_fired.empty()) return 0;
        due.assign(look_fired.begin(), look_fired.end());
        look_fired.clear();
    }
    for (const look_callback& c : due)
        if (c.fn) c.fn(c.context);
    return due.size();
}

ai_brain_unit::~ai_brain_unit() {
    // Still set only when the brain is deleted without a detach. It leaves the list before the
    // delete because the list holds a bare pointer to it.
    if (combat_task) {
        tasks.remove(combat_task);
        delete combat_task;
        combat_task = nullptr;
    }
}

void ai_brain_unit::attach(ai_npc* npc) {
    // Without memory for it the brain goes on without a combat task, and the list gets no entry.
    if (!combat_task) combat_task = new (std::nothrow) monster_combat_task();
    // Bound before the base attaches and before it joins the list, so the list cannot run a combat
    // task that has no brain.
    if (combat_task) combat_task->bind(this);
    base_brain_unit::attach(npc);
    if (combat_task) tasks.add(combat_task);
    // Cell -1 means no map node is stored yet for the save position.
    save_node.cell = -1;
    // Bit 10 lets the look manager update; the others mark what an attached brain takes part in.
    capabilities |= capability_fast_movement | 0xCC9u;
}

bool ai_brain_unit::moves_fast() const {
    if (!(capabilities & capability_fast_movement)) return false;
    // The bounded type decides, not the requested one. Type 4 gives false in animation mode 0 and
    // true in mode 1; with max_movement_type 2 it becomes 2 and gives false in every mode.
    const uint8_t t = effective_movement_type();
    return t == 5 || (anim_state != 0 && (t == 3 || t == 4));
}

void ai_brain_unit::detach() {
    // The base detaches while the combat task still exists. The pointer is nulled at the end, so a
    // second detach and the destructor find nothing to free, and a later attach makes a new task.
    base_brain_unit::detach();
    if (!combat_task) return;
    tasks.remove(combat_task);
    delete combat_task;
    combat_task = nullptr;
}

// Without combat values the probability is 0.
float ai_brain_unit::link_add_action_prob() const {
    return combat_params_ ? combat_params_->cover_add_action_prob : 0.0f;
}

bool ai_brain_unit::fire_if_ready() {
    schedule_heavy_update(0);
    // Reads one condition bit from preconds, the words the tasks see, not from the sensor pass's
    // mem_preconds.
    auto holds = [this](uint32_t bit) { return ((preconds[bit >> 5] >> (bit & 31)) & 1u) != 0; };
    const bool fire = look_object_alive(enemy) && holds(ai_precond_ids::precond_can_range_attack) &&
                      holds(ai_precond_ids::precond_weapon_aimed) && !combat_blocked();
    // Called with false as well: that call is what tells the weapon to stop, so it must not be
    // skipped when the test fails.
    fire_weapon(fire, 0, 0, 0, 0, 0);
    return fire;
}

void ai_brain_unit::on_destroy() {
    // The reach query and the sight probe run as pool jobs on this brain's own records. Both are
    // cancelled first, because rebuilding the attack records under a running query would change
    // the data it works on.
    cancel_reach_query();
    cancel_los_probe();
    tasks.stop_current();
    rebuild_attack_records();
    // Unlocked with the lock's own reuse delay, counted from the owner's clock, or from 0 when
    // there is no owner.
    held_cover.unlock(held_cover.reuse_delay(), owner() ? owner()->ai_clock_ms() : 0);
    cover.reset();
    base_brain_unit::on_destroy();
}

void ai_brain_unit::set_target(const weak_ref& t) {
    target = t;
    // A dead or empty link leaves target_pos at the previous target's place.
    if (t.is_alive()) target_pos = memory.world().object_position(t);
}

vec3f ai_brain_unit::position() const {
    // Goal type 4: a point.
    if (movement.goal.type == 4)
        return vec3f{movement.goal.position.x, movement.goal.position.y, movement.goal.position.z};
    // Without an owner, and with no point goal, the answer is the world origin, which a caller
    // cannot tell from a real place there.
    return owner() ? owner()->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

uint32_t ai_brain_unit::run_callbacks() {
    const uint32_t n = callbacks.size();
    while (!callbacks.empty()) {
        // Copied and popped before the call, which receives the size after the pop, that is, its
        // own former index. Three saved calls get 2, 1 and 0, and the method returns 3.
        const delegate d = callbacks[callbacks.size() - 1];
        callbacks.pop_back();
        if (!d.empty()) d.call<void, uint32_t>(uint32_t(callbacks.size()));
    }
    return n;
}

// Used by load_config before it reads its values. It leaves capabilities, target_pos, prv_threat
// and the saved calls alone, and the old threat record also stays in memory, with threat_valid
// cleared to say it no longer counts.
void ai_brain_unit::reset_thinking(uint32_t now) {
    mem_flags = 0;
    inner_state = 0;
    last_update = now;
    for (uint32_t i = 0; i < 5; ++i)
        preconds[i] = mem_preconds[i] = 0;
    last_mem_update = 0xFFFFFFFFu;
    prv_enemy.reset();
    enemy.reset();
    enemy_node = map_position{};
    enemy_node_valid = threat_valid = false;
    refind_path_timer = refind_avoid_timer = 0;
    refind_obstacle_pos = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    last_node = map_position{};
    target.reset();
    last_vis_time = 0;
    last_hit.reset(0xFF);
    death_info.reset();
    crit_time = 0;
    crit_kind = 0;
    goal_refresh_time = 0;
    goal_refresh_backoff = 100;
    last_enemy_visible_strict_pos = vec3f{0.0f, 0.0f, 0.0f};
    cover.reset();
    cover_weight = 0.0f;
    melee_yaw_mine = melee_yaw_enemy = melee_dist_xform = melee_dist_enemy = 0.0f;
    melee_chain = 0;
    melee_pos_mine = vec3f{0.0f, 0.0f, 0.0f};
    in_jump_timer = 0;
    face_enemy_stand_speed = 0.0f;
}

// One routine serves both directions, so the order of the lines is the record's layout. f0 and f1
// are the flag bytes at the start of the state. False on reading can leave members partly
// replaced.
bool ai_brain_unit::io_state_tail(archive_stream& ar, uint8_t f0, uint8_t f1, uint32_t now) {
    const bool reading = !ar.is_writer();
    io(ar, "_last_mem_update", io_time_age(last_mem_update, now));
    io(ar, "_mem", io_flags(mem_flags));
    io(ar, "_capabilities", io_flags(capabilities));
    io(ar, "_inner_state", io_flags(inner_state));
    uint32_t* const words[2] = {preconds, mem_preconds};
    const char* const word_keys[2] = {"_preconds", "_mem_preconds"};
    for (int k = 0; k < 2; ++k) {
        u_vector<uint32_t> v;
        // The writer copies its five words into the vector; the reader starts with an empty one
        // that the archive fills.
        if (!reading) v.assign(words[k], words[k] + 5);
        io(ar, word_keys[k], v);
        // Five words; a longer record gives its first five, a shorter one zeros the rest.
        if (reading)
            for (uint32_t i = 0; i < 5; ++i)
                words[k][i] = i < v.size() ? v[i] : 0u;
    }
    io_link(ar, "_prv_enemy", prv_enemy);
    // The enemy's place follows only an enemy that was saved.
    if (io_link(ar, "_enemy", enemy) != link_no_id) {
        // The test above looks at the id in the record, not at whether an entity was bound. An
        // enemy that no longer exists at load still has these fields in the archive, and they must
        // be consumed to keep the rest aligned.
        io_node(ar, enemy_node);
        io_valid_position(ar, "_enemy_pos", enemy_pos, known(enemy_pos));
        io_valid_position(ar, "_enemy_valid_pos", enemy_valid_pos, known(enemy_valid_pos));
        io(ar, "_enemy_node_valid", enemy_node_valid);
    }
    io_link(ar, "_prv_threat", prv_threat);
    // Bit 32 of f0 is threat_valid at the time of saving, so no threat block exists without it.
    // load_state sets the member from the same bit later.
    if (f0 & 32u) threat.io_info(ar, now);
    io(ar, "_refind_path_timer", io_time_left(refind_path_timer, now));
    io(ar, "_refind_avoid_timer", io_time_left(refind_avoid_timer, now));
    io(ar, "_refind_obstacle_pos", refind_obstacle_pos);
    io_link(ar, "_target", target);
    if (f0 & 128u) io(ar, "_target_pos", target_pos);
    {
        // Other threads may read the death record, so the lock is held for the whole transfer in
        // both directions.
        lock_guard<spin_lock> g(death_info.lock);
        io_link(ar, "obj", death_info.obj);
        io(ar, "feel_pos", death_info.feel_pos);
        io(ar, "real_pos", death_info.real_pos);
        io(ar, "time", io_time_age(death_info.time, now));
    }
    if (f1 & 2u) io(ar, "_last_position", last_position);
    io_node(ar, last_node);
    io(ar, "_part_timer", io_time_left(part_timer, now));
    io(ar, "_wait_timer", io_time_left(wait_timer, now));
    io(ar, "_max_heading", max_heading);
    io(ar, "_max_pitch", max_pitch);
    if (reading) {
        // The hit record has separate load and save methods; a failed archive is not handed on to
        // it.
        if (!ar.failed()) last_hit.load(ar, 0xFFFF, now);
    } else {
        last_hit.save(ar, now);
    }
    io(ar, "_action_attack", action_attack);
    // Holds the list's size when writing and is overwritten by the saved count when reading.
    uint32_t n = callbacks.size();
    io(ar, "_callbacks", n);
    if (reading) {
        callbacks.clear();
        // Every saved call holds at least its type byte.
        if (ar.failed()) return false;
        // Checked before resize, so a damaged count cannot ask for a huge list. With 100 bytes
        // left a count of 101 is refused, and a count above 65535 is refused however much data
        // remains.
        if (n > 0xFFFF || n > ar.bytes_left(0)) {
            log_printf("! brain: %u saved calls do not fit (%u bytes left)", n, ar.bytes_left(0));
            ar.fail("the brain's saved calls do not fit");
            return false;
        }
        // False here means the list could not grow to the saved count.
        if (!callbacks.resize(n)) return false;
    }
    for (uint32_t i = 0; i < n && !ar.failed(); ++i)
        callback_ref::io(ar, 0, callbacks[i]);
    if (ar.failed()) return false;
    // The movement's state: a state that does not read back whole fails the brain's.
    if (reading) {
        // A missing movement section fails the load just as unreadable contents do. The writer
        // simply skips the block when the section does not open.
        archive_io_section m = io_section(ar, 0, "movement");
        if (!m || !movement.load_state(*m)) return false;
    } else if (archive_io_section m = io_section(ar, 0, "movement")) {
        movement.save_state(*m);
    }
    io_link(ar, "_owner_as_enemy", owner_as_enemy);
    // The reader starts from link_no_id, so an old cover link cannot pass for a loaded one.
    uint16_t cover_id = reading ? link_no_id : cover.saved_id();
    io(ar, "_cover", cover_id);
    if (reading) {
        // Bound now, as the lock below binds its cover: nothing else binds it before the cover
        // queries read it. An index past the level's covers binds nothing.
        cover.load_id(cover_id);
        (void)cover.resolve();
        if (!held_cover.load(ar)) return false;
    } else {
        held_cover.save(ar, brain_cover_owner());
    }
    io(ar, "_cover_weight", cover_weight);
    io(ar, "_melee_yaw_mine", melee_yaw_mine);
    io(ar, "_melee_yaw_enemy", melee_yaw_enemy);
    io(ar, "_melee_pos_mine", melee_pos_mine);
    io(ar, "_melee_dist_xform", melee_dist_xform);
    io(ar, "_melee_dist_enemy", melee_dist_enemy);
    io(ar, "_melee_chain", melee_chain);
    io(ar, "_melee_need_dodge", io_time_left(melee_need_dodge, now));
    io(ar, "_light_damage_time", light_damage_time);
    io(ar, "_heavy_damage_time", heavy_damage_time);
    io(ar, "_last_enemy_visible_strict_time", last_enemy_visible_strict_time);
    io(ar, "_last_enemy_visible_strict_pos", last_enemy_visible_strict_pos);
    io(ar, "_in_jump_timer", io_time_left(in_jump_timer, now));
    io(ar, "_face_enemy_stand_speed", face_enemy_stand_speed);
    return !ar.failed();
}

bool ai_brain_unit::in_squad() const {
    // Membership alone is not enough: a member that belongs to no group at present is not in a
    // squad.
    return membership() && membership()->group();
}

extern console_var<float> free_speed_coef_w0, free_speed_coef_l, alert_speed_coef_w0, alert_speed_coef_l,
    danger_speed_coef_w0, danger_speed_coef_l;

float ai_brain_unit::speed_for(uint8_t type, bool sprinting) const {
    if (!owner() || type == 0) return 0.0f;
    // Types outside 2 to 5 are asked for as 1, so 9 gives the speed of type 1. The animation mode
    // goes along, and the same type may be faster or slower in another mode.
    return owner()->ai_move_speed(type >= 2 && type <= 5 ? type : uint8_t(1), anim_state, sprinting);
}

float ai_brain_unit::clamp_speed(float speed) const {
    // Picks the type whose speed is the ceiling: 5 by default, or the minimum when it lies above
    // 5. The maximum is applied afterwards and wins, so minimum 6 with maximum 3 is limited by
    // type 3, not stopped.
    uint8_t t = min_movement_type == 255 ? 5 : (min_movement_type > 5 ? min_movement_type : 5);
    if (max_movement_type != 255 && max_movement_type < t) t = max_movement_type;
    // A ceiling type above 5 has no speed of its own, and -1 stands in for it. With minimum 6 and
    // no maximum a wanted 3 m/s becomes -1 and the last line turns it into 0.
    const float limit = t <= 5 ? speed_for(t, false) : -1.0f;
    speed = speed < limit ? speed : limit;
    return speed > 0.0f ? speed : 0.0f;
}

float ai_brain_unit::turn_speed(float s) const {
    const float w0 =
        anim_state >= 2 ? danger_speed_coef_w0 : (anim_state == 1 ? alert_speed_coef_w0 : free_speed_coef_w0);
    const float l =
        anim_state >= 2 ? danger_speed_coef_l : (anim_state == 1 ? alert_speed_coef_l : free_speed_coef_l);
    if (s != 0.0f && w0 >= 1e-7f) {
        // v is the time one radian takes: the standing time 1 / w0 plus l for each m/s. With w0 =
        // 4, l = 0.25 and s = 2 it is 0.5 + 0.25 = 0.75, so the turn runs at about 1.33 instead of
        // 4.
        const float v = l * s + 1.0f / w0;
        if (std::fabs(v) >= 1e-7f) return 1.0f / v;
    }
    // Standing still, a w0 near zero and a v too small to divide by all end here with the plain
    // standing rate.
    return w0;
}

float ai_brain_unit::current_turn_speed() const {
    // Turning in place plays its own motion at two and a half half-turns a second.
    if (cur_action == str_shared("turn")) return 7.853982f;
    // A hit's slow-down holds the turn back as well.
    if (movement.goal.type == 0) return flinch.cap_turn_rate(turn_speed(0.0f));
    // The speed is the full three-dimensional length, so climbing or falling slows the turn or
    // speeds it as level movement does.
    const vec4f& v = movement.cur_vel;
    return flinch.cap_turn_rate(turn_speed(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z)));
}

float ai_brain_unit::movement_speed() const {
    // The flinch changes the speed last, after the movement bounds have cut it, so its slow-down
    // works on the speed the NPC would really have.
    return flinch.modify_speed(clamp_speed(speed_for(effective_movement_type(), false)));
}

uint8_t ai_brain_unit::effective_movement_type() const {
    uint8_t t = movement_type;
    // The minimum is applied first and the maximum second, so the maximum wins when they
    // contradict: type 3 with minimum 4 and maximum 2 becomes 4, then 2.
    if (min_movement_type != 255 && t < min_movement_type) t = min_movement_type;
    if (max_movement_type != 255 && t > max_movement_type) t = max_movement_type;
    return t;
}

bool ai_brain_unit::load_config(archive_stream& ar) {
    // The built-in scripts exist before the first configured character thinks.
    ai_script_registry::instance();
    configured = true;
    conditions_applied = false;
    route_outdated = false;
    died_unhurt = false;
    cover_held = false;
    melee_active = false;
    face_enemy_move = face_enemy_stand = false;
    // Both actions take the name of the idle state, so no action of an earlier life is left to be
    // reached.
    cur_action = target_action = (*anim_state_names())[anim_state_idle];
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    reset_thinking(now);
    tasks.forget_current();
    // set_mental_state is virtual and does the work of a real change, so it is called just when
    // the state differs. The line after it then writes both fields directly, so the previous state
    // shows no trace of the switch.
    if (mental_state != mental_free) set_mental_state(mental_free);
    mental_state = prev_mental_state = mental_free;
    mental_state_time = now;
    attack_role = role_default;
    // The first heavy update comes within a second of a running clock.
    start_fresh(now);
    // Bounds from an earlier configuration are lifted before the new ones are read.
    min_movement_type = max_movement_type = 255;
    io(ar, "anim_state", anim_state);
    io(ar, "movement_type", movement_type);
    io(ar, "min_movement_type", min_movement_type);
    io(ar, "max_movement_type", max_movement_type);
    io(ar, "body_state", body_state);
    io(ar, "step_acceleration", step_acceleration);
    io(ar, "group", group_name);
    uint8_t flags = 0;
    io(ar, "flags0", io_bits8(flags));
    if (ar.failed()) return false;
    // The bits mirror save_config: 1 in a group, 2 a memory block follows, 4 may turn the body, 8
    // ignores enemies. Bit 2 has to be acted on at this point, since the memory block stands
    // before the sound scheme in the record.
    in_group = (flags & 1u) != 0;
    can_turn_body = (flags & 4u) != 0;
    enemies_ignored = (flags & 8u) != 0;
    if (flags & 2u) {
        if (!memory.load_config(ar)) return false;
    } else if (memory.all_components_set()) {
        // Configured without a memory: the brain remembers nothing.
        memory.detach();
    }
    io(ar, "sound_scheme", sound_scheme);
    io(ar, "max_heading", io_angle(max_heading));
    io(ar, "max_pitch", io_angle(max_pitch));
    return !ar.failed();
}

void ai_brain_unit::save_config(archive_stream& ar) {
    io(ar, "anim_state", anim_state);
    io(ar, "movement_type", movement_type);
    io(ar, "min_movement_type", min_movement_type);
    io(ar, "max_movement_type", max_movement_type);
    io(ar, "body_state", body_state);
    io(ar, "step_acceleration", step_acceleration);
    io(ar, "group", group_name);
    // Taken once and used for both the flag bit and the block, so the two cannot disagree.
    const bool complete = memory.all_components_set();
    uint8_t flags = uint8_t((in_group ? 1u : 0u) | (complete ? 2u : 0u) | (can_turn_body ? 4u : 0u) |
                            (enemies_ignored ? 8u : 0u));
    io(ar, "flags0", io_bits8(flags));
    if (complete) memory.save_config(ar);
    io(ar, "sound_scheme", sound_scheme);
    io(ar, "max_heading", io_angle(max_heading));
    io(ar, "max_pitch", io_angle(max_pitch));
}

bool ai_brain_unit::load_state(archive_stream& ar) {
    uint8_t f0 = 0, f1 = 0, mental = 0;
    io(ar, "flags0", io_bits8(f0));
    io(ar, "flags1", io_bits8(f1));
    io(ar, "_cur_action", cur_action);
    io(ar, "_target_action", target_action);
    io(ar, "_mental_state", mental);
    io(ar, "_anim_state_change_speed", anim_state_change_speed);
    io(ar, "_anim_state", anim_state);
    io(ar, "_movement_type", movement_type);
    io(ar, "_body_state_change_speed", body_state_change_speed);
    io(ar, "_body_state", body_state);
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // Starts from the configured time and goes through a local, so the member changes only when a
    // real due time was saved.
    uint32_t on_ground = check_on_ground_timer;
    io(ar, "_check_on_ground_timer", io_time_left(on_ground, now));
    str_shared saved_group;
    io(ar, "_group_name", saved_group);
    if (ar.failed()) return false;
    // A due time saved as none keeps the configured one.
    if (on_ground != 0 && on_ground != 0xFFFFFFFFu) check_on_ground_timer = on_ground;
    // The local name hides the method inside its own initializer, so this-> is needed to reach
    // registry(). A brain without its own registry uses the shared one.
    ai_groups& registry = this->registry() ? *this->registry() : ai_groups::instance();
    if (f0 & 2u) {
        const brain_group* b = membership();
        // Leaving comes before the new name is stored, and joining after it, because join_group is
        // handed the registry alone. A brain already in the saved group stays, and one without a
        // membership just keeps the name.
        if (b && b->group() && !(b->group_name() == saved_group)) leave_group();
        group_name = saved_group;
        if (b && !b->group()) join_group(registry);
    } else {
        leave_group();
    }
    // The flag says whether a memory block is in the record. When it is not, a memory set up by
    // the configuration is detached to match the brain that was saved.
    if (f0 & 4u) {
        if (!memory.load_state(ar)) return false;
    } else if (memory.all_components_set()) {
        memory.detach();
    }
    if (!tasks.load_state(ar) || !look.io_state(ar)) return false;
    io(ar, "_sound_scheme_name", sound_scheme);
    // Read into locals so that a failure further on leaves the members alone. Only the first and
    // last are stored below; the two heavy update times are read to move past them.
    uint32_t times[4] = {last_vis_time, last_heavy_update_time, heavy_update_time, last_update};
    io(ar, "_last_vis_time", io_time_age(times[0], now));
    io(ar, "_last_heavy_update_time", io_time_age(times[1], now));
    io(ar, "_heavy_update_time", io_time_age(times[2], now));
    io(ar, "_last_update", io_time_age(times[3], now));
    if (ar.failed() || !io_state_tail(ar, f0, f1, now)) return false;
    if (!load_thinking_tail(ar, now)) return false;
    last_vis_time = times[0];
    last_update = times[3];
    // Most flags wait until every block has been read, so a failed load leaves them as they were.
    // The bits must match those save_state composes.
    configured = (f0 & 1u) != 0;
    reserved_flag = (f0 & 8u) != 0;
    conditions_applied = (f0 & 16u) != 0;
    threat_valid = (f0 & 32u) != 0;
    route_outdated = (f0 & 64u) != 0;
    died_unhurt = (f1 & 1u) != 0;
    can_turn_body = (f1 & 4u) != 0;
    enemies_ignored = (f1 & 8u) != 0;
    cover_held = (f1 & 16u) != 0;
    melee_active = (f1 & 32u) != 0;
    face_enemy_move = (f1 & 64u) != 0;
    face_enemy_stand = (f1 & 128u) != 0;
    // A loaded brain always starts calm, whatever it was saved in, and thinks in its first frame.
    if (mental_state != mental_free) set_mental_state(mental_free);
    mental_state = prev_mental_state = mental_free;
    mental_state_time = 0;
    start_loaded();
    return true;
}

void ai_brain_unit::save_state(archive_stream& ar) {
    // The target position and the last position always follow in the whole state.
    uint8_t f0 =
        uint8_t((configured ? 1u : 0u) | (in_squad() ? 2u : 0u) | (memory.all_components_set() ? 4u : 0u) |
                (reserved_flag ? 8u : 0u) | (conditions_applied ? 16u : 0u) | (threat_valid ? 32u : 0u) |
                (route_outdated ? 64u : 0u) | 128u);
    uint8_t f1 = uint8_t((died_unhurt ? 1u : 0u) | 2u | (can_turn_body ? 4u : 0u) |
                         (enemies_ignored ? 8u : 0u) | (cover_held ? 16u : 0u) | (melee_active ? 32u : 0u) |
                         (face_enemy_move ? 64u : 0u) | (face_enemy_stand ? 128u : 0u));
    io(ar, "flags0", io_bits8(f0));
    io(ar, "flags1", io_bits8(f1));
    io(ar, "_cur_action", cur_action);
    io(ar, "_target_action", target_action);
    io(ar, "_mental_state", mental_state);
    io(ar, "_anim_state_change_speed", anim_state_change_speed);
    io(ar, "_anim_state", anim_state);
    io(ar, "_movement_type", movement_type);
    io(ar, "_body_state_change_speed", body_state_change_speed);
    io(ar, "_body_state", body_state);
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    io(ar, "_check_on_ground_timer", io_time_left(check_on_ground_timer, now));
    str_shared saved_group = in_squad() ? group_name : str_shared();
    io(ar, "_group_name", saved_group);
    // The same test set bit 4 of f0 above, and nothing between them changes the memory, so flag
    // and block agree.
    if (memory.all_components_set()) memory.save_state(ar);
    tasks.save_state(ar);
    look.io_state(ar);
    io(ar, "_sound_scheme_name", sound_scheme);
    io(ar, "_last_vis_time", io_time_age(last_vis_time, now));
    io(ar, "_last_heavy_update_time", io_time_age(last_heavy_update_time, now));
    io(ar, "_heavy_update_time", io_time_age(heavy_update_time, now));
    io(ar, "_last_update", io_time_age(last_update, now));
    // The very bytes written at the start go in here, because they decide which optional fields
    // are written.
    io_state_tail(ar, f0, f1, now);
    save_thinking_tail(ar, now);
}

// After the base state: the built-in tasks' states, the animation mode's range, the save position
// and the melee attacks.
void ai_brain_unit::save_thinking_tail(archive_stream& ar, uint32_t now) {
    // The owner's own scripts are handed to each task with its state; without an owner the tasks
    // get null.
    const own_script_list* own = owner() ? owner()->ai_own_scripts() : nullptr;
    // A brain not attached yet (or left without its combat task) writes an idle one in its place,
    // so that a state reads back whatever the reader's attachment.
    monster_combat_task idle;
    (combat_task ? combat_task : &idle)->save_state(ar, own);
    script_task.save_state(ar, own);
    flinch.save_state(ar, own);
    melee_task.save_state(ar, own);
    do_nothing.save_state(ar, own);
    action_motion.save_state(ar, own);
    // Always written as 0, and dropped by the loader; it keeps its place in the record.
    uint8_t target_mode = 0;
    io(ar, "_target_anim_state", target_mode);
    io(ar, "_min_anim_state", min_anim_state);
    io(ar, "_max_anim_state", max_anim_state);
    // Always true from this writer. The loader still honours false, in which case no position
    // follows and the present one stays.
    bool valid = true;
    io(ar, "_save_position_valid", valid);
    io(ar, "_save_position", save_position);
    io_node(ar, save_node);
    save_attack_states(ar, now);
}

void ai_brain_unit::save_attack_states(archive_stream& ar, uint32_t now) {
    // The count goes first, so a reader whose kind has a different number of attacks can still
    // find the end of the list.
    uint32_t n = attacks.size();
    io(ar, "_melee_attacks", n);
    for (attack_record& r : attacks)
        io_attack_state(ar, r, now);
}

bool ai_brain_unit::load_thinking_tail(archive_stream& ar, uint32_t now) {
    const own_script_list* own = owner() ? owner()->ai_own_scripts() : nullptr;
    // Takes the combat task's state when the brain has none, so the bytes are consumed and the
    // next task starts at the right place.
    monster_combat_task spare;
    if (!(combat_task ? combat_task : &spare)->load_state(ar, own)) return false;
    if (!script_task.load_state(ar, own) || !flinch.load_state(ar, own) || !melee_task.load_state(ar, own) ||
        !do_nothing.load_state(ar, own) || !action_motion.load_state(ar, own))
        return false;
    uint8_t target_mode = 0;
    io(ar, "_target_anim_state", target_mode);
    io(ar, "_min_anim_state", min_anim_state);
    io(ar, "_max_anim_state", max_anim_state);
    bool valid = false;
    io(ar, "_save_position_valid", valid);
    if (valid) io(ar, "_save_position", save_position);
    io_node(ar, save_node);
    return !ar.failed() && load_attack_states(ar, now);
}

bool ai_brain_unit::load_attack_states(archive_stream& ar, uint32_t now) {
    uint32_t n = 0;
    io(ar, "_melee_attacks", n);
    if (ar.failed()) return false;
    // Every record reads a few bytes: a count the data cannot hold stops at its end.
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        // Records are matched by index. With 5 saved and 3 present, 0 to 2 are loaded and two are
        // dropped; with 2 saved and 3 present, the third keeps its values.
        if (i < attacks.size()) {
            io_attack_state(ar, attacks[i], now);
            continue;
        }
        // Records this kind does not have: read past and dropped.
        attack_record spare;
        io_attack_state(ar, spare, now);
    }
    return !ar.failed();
}

// ---- breathing -------------------------------------------------------------------------------------

namespace {

const char* const breath_events[5] = {"breath_0", "breath_1", "breath_2", "breath_3", "breath_4"};

} // namespace

// Expects the thresholds in descending order and compares strictly. With 0.8, 0.6, 0.4, 0.2 a
// level of 0.5 gives "breath_2", while exactly 0.2 passes none and gives "breath_4".
const char* ai_brain_unit::breath_event_for(float level, const float (&t)[4]) {
    for (int i = 0; i < 4; ++i)
        if (level > t[i]) return breath_events[i];
    return breath_events[4];
}

void ai_brain_unit::update_breath(float level, const float (&t)[4]) {
    ai_npc* npc = owner();
    if (!npc) return;
    // Whether one of the brain's own breath events is playing, as opposed to some other call of
    // the NPC.
    bool breathing = false;
    for (const char* e : breath_events)
        if (npc->ai_scheme_playing(e)) {
            breathing = true;
            break;
        }
    const bool danger = anim_state == 2;
    // Starts from silence or replaces a breath, so another call is not cut off by breathing. The
    // breath of the present level is left running; a different one is asked for as soon as the
    // level crosses a threshold.
    if ((breathing || !npc->ai_scheme_playing(nullptr)) && danger) {
        const char* e = breath_event_for(level, t);
        if (!npc->ai_scheme_playing(e) && !sound_scheme.empty()) npc->ai_scheme_play(sound_scheme, e, 1.0f);
    } else if (breathing && !danger) {
        // Stops every sound of the scheme player, so it is reached just when a breath was found
        // playing. Other calls outside danger play on.
        npc->ai_scheme_stop_all();
    }
}
