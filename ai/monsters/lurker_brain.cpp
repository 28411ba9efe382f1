/*
 * Drives a monster that lives out of a lair cover: hiding there, looking out, chasing, attacking
 * and returning. heavy_update refreshes the conditions, choose_lurker_script turns them and the
 * lurker state into the next script, and on_script_started then sets the flags (may attack,
 * escaping, attacks made) that the next heavy update and choice read. part_start and part_run
 * carry out the steps of a script, finding lairs, exits and lookouts through the level's cover
 * links. Those links must be sorted before a cover's range is asked for, and a lair's lock is
 * released before the lair is replaced.
 */
#include "ai/monsters/lurker_brain.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ai/brain/condition_set.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_strategy.h"
#include "ai/covers/cover_table.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/scripts/ai_script.h"
#include "ai/scripts/part_data_pack.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "ai/ground/ground_graph.h"

using namespace ai_script_ids;
using namespace ai_precond_ids;
namespace cs = condition_set;

namespace lurker_detail {

constexpr float two_pi = 6.2831855f;
constexpr float rad_to_deg = 57.29578f;

// The AI's second shared sequence: the same step as the engine's, drawn only by AI choices
// (the lookout's wait), so that other subsystems' draws do not shift it.
uint32_t g_second_state = 1;
uint32_t second_random_step() {
    return engine_random_step(g_second_state);
}

// Whole turns are added or removed until the angle lies within half a turn either way: 270 becomes
// -90 and -190 becomes 170.
float wrap_degrees(float a) {
    while (a > 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a;
}

// Degrees from the facing to the way toward the point, in (-180, 180].
float yaw_toward(const vec3f& from, const vec3f& facing, const vec3f& to) {
    // With x before z, yaw 0 points along +z and grows toward +x, and height plays no part. Facing
    // +z with the point straight along +x gives 90. The difference of two such angles can come
    // near a full turn, hence the wrap.
    const float want = std::atan2(to.x - from.x, to.z - from.z), have = std::atan2(facing.x, facing.z);
    return wrap_degrees((want - have) * rad_to_deg);
}

// The link is resolved before its record is read, and a link that doesn't resolve gives null, so
// callers test the result.
cover_record* cover_in(ucover_link& l) {
    return l.resolve() ? l.link.get<cover_record>() : nullptr;
}

weak_ref cover_ref(cover_record* c) {
    weak_ref r;
    if (c) r.assign(c->get_weak_link());
    return r;
}

// 0xFF stands for a cover with no known type. It equals none of the kinds compared in this code
// (3, 4, 6 and 11), so such a cover is passed over.
uint8_t kind_of(const cover_manager& m, const cover_record& c) {
    const cover_type* t = m.type_of(c);
    return t ? t->kind : 0xFF;
}

const char* part_text(uint8_t id) {
    return id < ai_part_names_count ? ai_part_names()[id].name : "?";
}

// Squared, so that limits can be compared without a root; far_from_lair takes it in this form,
// while a caller that needs metres takes the root itself.
float dist_sq(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace lurker_detail

namespace ld = lurker_detail;

// ---- the task ---------------------------------------------------------------------------------------

float lurker_task::draw() {
    // Scales an engine step to a fraction, 16384 giving about 0.5. Callers test it with a strict
    // less-than, so a chance of 0 never passes.
    return float(engine_random_step()) * (1.0f / 32767.0f);
}

lurker_brain_unit* lurker_task::lurker() const {
    return lurker_brain_unit::of(unit);
}

// The order of the tests is the priority: escaping, no lair, look-back retreat, too far out, lair
// change, then the lurker state. Draws come from the engine's shared sequence and are made only on
// the branches reached, so reordering the tests also shifts later random choices.
uint8_t lurker_task::choose_lurker_script() {
    lurker_brain_unit* b = lurker();
    if (!b) return choose_script_by_role();
    // This choice answers the state change. Left raised, the condition would count as a
    // disturbance and end a lookout as soon as it started.
    cs::clear(b->preconds, precond_group_state_changed);
    // Overrides everything below until heavy_update finds the lurker near its lair again and drops
    // the flag.
    if (b->escaping) return scr_lurker_escape;
    const lurker_class_values* v = b->values();
    const bool enemy = b->enemy.is_alive();
    if (!b->lair_cover()) {
        // Without a lair an attack is open only in state 2 and before the first melee attack; once
        // attack_ctr has risen, the choice falls through to the init script.
        if (enemy && b->lurker_state == 2 && b->attack_ctr == 0) {
            // Drawn before the force flag is looked at, so a forced attack uses up a random number
            // too.
            const float r = draw();
            if (r < (v ? v->nolair_attack_chance : 0.0f) || b->force_nolair_attack)
                return scr_lurker_nolair_chase_enemy;
        }
        return scr_lurker_init;
    }
    if (cs::test(b->preconds, precond_lurker_lookback_retreat)) return scr_lurker_retreat;
    const bool far = cs::test(b->preconds, precond_lurker_far_from_lair);
    // The chase script sets attack_ctr to 0 and each melee attack adds one. After the first attack
    // it is 1 and a second chase may be drawn; after the second it is 2, so the lurker goes home
    // without a draw.
    if (far && b->attack_ctr == 1 && draw() < (v ? v->second_attack_chance : 0.0f))
        return scr_lurker_rechase_enemy;
    if (far) return scr_lurker_escape;
    if (cs::test(b->preconds, precond_lurker_need_change_lair)) return scr_lurker_change_lair;
    // States 0 and 1 keep the lurker at its lair; any other state goes on to the attack choice
    // below.
    if (b->lurker_state == 0) return scr_lurker_hiding;
    if (b->lurker_state == 1) return scr_lurker_lookout;
    if (!enemy) return scr_lurker_lair_to_lair;
    const ai_npc* o = b->owner();
    // Where the last think placed the enemy: asking its believed place anew would draw.
    const float d = o ? std::sqrt(ld::dist_sq(o->ai_npc_position(), b->enemy_pos)) : 0.0f;
    // A near enemy is chased without a draw. With a distance of 10 and a chance of 0.3, an enemy
    // at 8 is chased outright, while one at 12 sends the lurker to another lair in about three
    // choices of ten.
    if (d <= (v ? v->change_lair_dist : 0.0f)) return scr_lurker_chase_enemy;
    return draw() < (v ? v->change_lair_chance : 0.0f) ? scr_lurker_lair_to_lair : scr_lurker_chase_enemy;
}

// Only raises bits, so whatever the next set already holds stays. Without this, a retreat or lair
// change raised during one script could be lost before choose_lurker_script reads it.
void lurker_task::carry_task_conditions(const uint32_t* old, uint32_t* next) {
    for (uint32_t c : {uint32_t(precond_group_state_changed), uint32_t(precond_lurker_need_change_lair),
                       uint32_t(precond_lurker_lookback_retreat), uint32_t(precond_lurker_far_from_lair),
                       uint32_t(precond_lurker_reject_attack)})
        if (cs::test(old, c)) cs::raise(next, c);
}

// The attack and escape flags change here, once a script really takes over, and not in
// choose_lurker_script. A null next script gets the base handling alone.
void lurker_task::after_script_change(const ai_script* next) {
    monster_combat_task::after_script_change(next);
    lurker_brain_unit* b = next ? lurker() : nullptr;
    if (!b) return;
    if (const ai_npc* o = b->owner())
        log_printf("* [ai] lurker %s: %s", o->ai_npc_name(), next->name.c_str() ? next->name.c_str() : "?");
    b->on_script_started(next->id);
}

// ---- the brain --------------------------------------------------------------------------------------

lurker_brain_unit::lurker_brain_unit() : monster_brain_unit(brain_kind::lurker) {
    lair.reset();
    // One engine draw starts the lurker's own sequence. heavy_update draws the look-back chance
    // from it and so leaves the shared sequence alone.
    random_state = engine_random_step();
}

lurker_brain_unit::~lurker_brain_unit() {
    // The lock goes before the link to the lair does. clock() gives 0 if there is no owner any
    // more.
    lair_lock.unlock(lair_lock.reuse_delay(), clock());
    lair.reset();
}

// The cast rests on the kind alone, so a brain built with brain_kind::lurker must be a
// lurker_brain_unit. Null and other kinds give null.
lurker_brain_unit* lurker_brain_unit::of(base_brain_unit* b) {
    ai_brain_unit* a = b ? b->as_ai_brain() : nullptr;
    return a && a->kind() == brain_kind::lurker ? static_cast<lurker_brain_unit*>(a) : nullptr;
}

uint32_t lurker_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

uint8_t lurker_brain_unit::current_script() const {
    const scripted_task* t = current_scripted_task();
    return t ? t->cur_scr_id : 0;
}

// Null when the owner, its map or the graph is missing, which callers check. The graph hands its
// covers out as const, but the cast is needed because users sort the links through this pointer.
cover_manager* lurker_brain_unit::level_covers() const {
    ai_npc* o = owner();
    ai_map_object* m = o ? o->ai_map() : nullptr;
    return m && m->graph() ? const_cast<cover_manager*>(m->graph()->covers()) : nullptr;
}

cover_record* lurker_brain_unit::lair_cover() {
    return ld::cover_in(lair);
}

// Searches the level's name list by id. The result is never null, an unnamed or missing cover
// giving an empty text, so it can go straight into a %s.
const char* lurker_brain_unit::cover_name(const cover_record* c) const {
    cover_manager* m = level_covers();
    if (!c || !m) return "";
    for (const cover_name_entry& n : m->names())
        if (n.id == c->id) return n.name.c_str() ? n.name.c_str() : "";
    return "";
}

void lurker_brain_unit::log_line(const char* what) const {
    if (const ai_npc* o = owner()) log_printf("* [ai] lurker %s: %s", o->ai_npc_name(), what);
}

void lurker_brain_unit::attach(ai_npc* npc) {
    // The lurker's task is in place before the base attach runs. A task that already exists is
    // kept, so attaching again does not replace it.
    if (!combat_task) combat_task = new (std::nothrow) lurker_task();
    monster_brain_unit::attach(npc);
}

bool lurker_brain_unit::load_config(archive_stream& ar) {
    if (!monster_brain_unit::load_config(ar)) return false;
    lurker_state = 0;
    test_lookback = false;
    return true;
}

bool lurker_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    // 0xFFFF means no lair, and is what remains if nothing is read. The fields below must keep the
    // order in which save_state writes them.
    uint16_t id = 0xFFFF;
    io(ar, "_lair", id);
    lair.reset();
    // A lair past the level's covers (they changed since the save) is none.
    if (id != 0xFFFF && cover_table_find(id)) lair.load_id(id);
    if (!lair_lock.load(ar)) return false;
    bool force = false;
    io(ar, "_state", lurker_state);
    io(ar, "_attack_ctr", attack_ctr);
    io(ar, "_can_attack", can_attack);
    io(ar, "_escaping", escaping);
    io(ar, "_test_lookback", test_lookback);
    io(ar, "_force_nolair_attack", force);
    force_nolair_attack = force;
    // The single reads above are not checked one by one; a failure in them shows up here.
    return !ar.failed();
}

namespace lurker_detail {
// Tells the lock's save whether its owner still exists: a live reference counts as lasting, a dead
// one as gone.
struct lair_owner final : cover_owner_query {
    kind owner_kind(const weak_ref& owner) const override { return owner.is_alive() ? lasting : gone; }
};
} // namespace lurker_detail

void lurker_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    // A lair whose link no longer resolves is saved as none, not under its old id.
    uint16_t id = lair_cover() ? lair.saved_id() : uint16_t(0xFFFF);
    io(ar, "_lair", id);
    lair_lock.save(ar, ld::lair_owner());
    io(ar, "_state", lurker_state);
    io(ar, "_attack_ctr", attack_ctr);
    io(ar, "_can_attack", can_attack);
    io(ar, "_escaping", escaping);
    io(ar, "_test_lookback", test_lookback);
    bool force = force_nolair_attack;
    io(ar, "_force_nolair_attack", force);
}

void lurker_brain_unit::set_lurker_state(uint8_t s) {
    // Setting the same state again raises nothing, so the condition below marks real changes only.
    if (s == lurker_state) return;
    if (const ai_npc* o = owner())
        log_printf("* [ai] lurker %s: state %u -> %u", o->ai_npc_name(), unsigned(lurker_state), unsigned(s));
    lurker_state = s;
    cs::raise(preconds, precond_group_state_changed);
    // A lair change asked for under the old state does not carry over into the new one.
    cs::clear(preconds, precond_lurker_need_change_lair);
}

void lurker_brain_unit::set_group_lurker_state(uint8_t s, bool force) {
    brain_group* link = membership();
    ai_group* g = link ? link->group() : nullptr;
    if (g && g->members) {
        for (uint32_t i = 0; i < g->members->size(); ++i) {
            ai_group_member* m = (*g->members)[i].npc;
            // Members whose brain is missing or of another kind give null from of() and are
            // skipped.
            if (lurker_brain_unit* l = of(m ? m->member_brain() : nullptr)) l->set_lurker_state(s);
        }
    } else {
        // A lurker of no group is a group of its own.
        set_lurker_state(s);
    }
    // Set on this lurker only, not on the rest of the group, and on every call: a call with false
    // withdraws an earlier force even if the state stays the same.
    force_nolair_attack = force;
}

void lurker_brain_unit::update(uint32_t dt) {
    monster_brain_unit::update(dt);
    const ai_npc* o = owner();
    // An attacking lurker close to its enemy gets its conditions refreshed without waiting for the
    // next scheduled heavy update. The cheap tests come first, so the distance is worked out only
    // when it can matter.
    if (o && o->ai_npc_alive() && enemy.is_alive() && can_attack && enemy_close(distance_to(enemy, false)))
        force_heavy_update();
}

// What cuts a lookout short, tested both when the part starts and on each run of it.
bool lurker_brain_unit::disturbed() const {
    return cs::test(preconds, precond_group_state_changed) || cs::test(preconds, precond_being_aimed) ||
           cs::test(preconds, precond_light_damage) || cs::test(preconds, precond_heavy_damage);
}

void lurker_brain_unit::place_enemy_on_map() {
    const ai_npc* o = owner();
    if (!o || enemy_node_valid || !enemy.is_alive()) return;
    ai_map_object* m = o->ai_map_of(enemy);
    if (!m || !m->is_on_map() || !m->owner() || m->map_pos().cell == -1) return;
    // The real position is used only within 1 m of where the lurker believes the enemy to be, so
    // it does not learn where a lost enemy went. Half a metre off gives 0.25 and passes; 2 m gives
    // 4 and is left alone.
    if (ld::dist_sq(m->owner()->ai_world_position(), enemy_pos) > 1.0f) return;
    update_enemy_map_position(enemy_pos, m->map_pos());
    // Cleared in the current and the remembered conditions alike, or the two would disagree.
    // heavy_update reads the current ones right after this call.
    cs::clear(preconds, precond_enemy_not_on_map);
    cs::clear(mem_preconds, precond_enemy_not_on_map);
}

void lurker_brain_unit::heavy_update(uint32_t elapsed) {
    // The base update comes first because the steps below correct the conditions it leaves.
    // Placing the enemy comes next, so that an enemy just found on the map does not throw the
    // lurker back to state 0.
    monster_brain_unit::heavy_update(elapsed);
    place_enemy_on_map();
    ai_npc* o = owner();
    if (cs::test(preconds, precond_lurker_reject_attack)) cs::clear(preconds, precond_can_melee_attack);
    if (cs::test(preconds, precond_enemy_not_on_map) || cs::test(preconds, precond_enemy_unreachable))
        set_lurker_state(0);
    // Worked out anew each time, since the task carries this condition from script to script and
    // it would otherwise outlast the return to the lair.
    cs::clear(preconds, precond_lurker_far_from_lair);
    if (cover_record* l = lair_cover(); l && o) {
        if (far_from_lair(ld::dist_sq(o->ai_npc_position(), l->position))) {
            cs::raise(preconds, precond_lurker_far_from_lair);
        } else if (escaping) {
            // Being within reach of the lair ends the escape and lets choose_lurker_script get
            // past its first test.
            escaping = false;
            log_line("back in its lair");
        }
    }
    // The enemy that appears is the one the lurker goes for: its choice is locked on it.
    if (cs::test(preconds, precond_enemy_appear) && enemy.is_alive()) set_enemy(enemy);
    if (in_player_view())
        cs::raise(preconds, precond_being_aimed);
    else
        cs::clear(preconds, precond_being_aimed);
    if (can_attack && test_lookback && !is_busy_jumping() && cs::test(preconds, precond_being_aimed)) {
        // Spent before the speed and the chance are looked at, so one chase gets one test. A
        // lurker at speed 5 or below uses it up without a draw.
        test_lookback = false;
        const float chance = values_ ? values_->lookback_retreat_chance : 0.0f;
        if (current_speed() > 5.0f && float(engine_random_step(random_state)) * (1.0f / 32767.0f) < chance)
            cs::raise(preconds, precond_lurker_lookback_retreat);
    }
}

void lurker_brain_unit::on_script_started(uint8_t id) {
    const ai_npc* o = owner();
    // Without a living enemy nothing changes, so a flinch out of combat does not start an escape.
    if (!o || !o->ai_npc_alive() || !enemy.is_alive()) return;
    switch (id) {
    case scr_small_flinch:
    case scr_big_flinch:
    case scr_lurker_lair_to_lair:
    case scr_lurker_escape:
    case scr_lurker_retreat:
        // Flinches belong here too: a lurker hit while fighting loses its right to attack and
        // heads for its lair at the next choice.
        can_attack = false;
        escaping = true;
        break;
    case scr_melee_attack:
        if (ai_npc* n = owner()) n->ai_set_anim_param(str_shared("success"), 0.0f);
        ++attack_ctr;
        can_attack = false;
        break;
    case scr_lurker_chase_enemy: {
        // Left raised, this would make the next choice a retreat again as long as the lurker has a
        // lair and isn't escaping.
        cs::clear(preconds, precond_lurker_lookback_retreat);
        attack_ctr = 0;
        can_attack = true;
        // An enemy looking well away from the lurker as it sets off is tested for a look back.
        vec3f cam, view;
        // The angle runs from the camera's view to the lurker, and its sign is dropped so that
        // both sides count. A lurker 120 degrees off the view is tested for a look back, one 30
        // degrees off is not.
        if (o->ai_is_player(enemy) && o->ai_camera(cam, view))
            test_lookback = std::fabs(ld::yaw_toward(cam, view, o->ai_npc_position())) > 80.0f;
        break;
    }
    case scr_lurker_rechase_enemy:
    // attack_ctr is left as it is, so an attack made after a second chase counts as the second.
    case scr_lurker_nolair_chase_enemy:
        can_attack = true;
        test_lookback = false;
        break;
    default:
        break;
    }
}

void lurker_brain_unit::on_brain_death(const weak_ref& killer) {
    // Frees the lair for others at death and not only when the brain is destroyed.
    if (lair_lock.holds()) lair_lock.unlock(lair_lock.reuse_delay(), clock());
    monster_brain_unit::on_brain_death(killer);
}

cover_record* lurker_brain_unit::choose_lair_exit(const cover_strategy& s) {
    cover_record* from = lair_cover();
    cover_manager* m = level_covers();
    ai_npc* o = owner();
    if (!from || !m || !o) return nullptr;
    // Setting the context writes to the strategy, so a copy is scored and the caller's strategy
    // stays as it was.
    std::unique_ptr<cover_strategy> score = s.clone();
    const ai_npc* e = o->ai_enemy();
    // Distances are measured from the enemy, or from the lair itself when there is none.
    const vec3f ref = e ? e->ai_npc_position() : from->position;
    score->set_context(o, e, vec4f{ref.x, ref.y, ref.z, 0.0f}, 0.0f, 1000.0f, 0);
    m->ensure_sorted();
    uint32_t b = 0, end = 0;
    m->move_links_from(from->id, b, end);
    const weak_ref self = o->ai_self();
    const uint32_t now = clock();
    cover_record* best = nullptr;
    float best_score = -3.4028235e38f;
    for (uint32_t i = b; i < end; ++i) {
        cover_record* c = m->move_links()[i].to.link.get<cover_record>();
        // Exits are the covers of kind 4 that a link from the lair leads to, and only those this
        // lurker may take now.
        if (!c || ld::kind_of(*m, *c) != 4 || !c->free_for(&self, now)) continue;
        // Each exit is scored from the lowest value, not against the best so far. The comparison
        // below picks the winner, and on equal scores the earlier link stays. With no accepted
        // exit the result is null.
        float sc = -3.4028235e38f;
        bool stop = false;
        const float d = std::sqrt(ld::dist_sq(ref, c->position));
        if (!score->evaluate(*c, c->facing(), d, sc, stop)) continue;
        if (sc > best_score) best_score = sc, best = c;
    }
    return best;
}

// The lair-to-lair choice: the nearest rule's score, less a full turn for the lairs one link from
// the current lair (the candidates), so that lairs farther off win.
class lair_to_lair_strategy final : public cover_strategy {
  public:
    // If there is no "nearest" rule, base_ stays null and evaluate turns every cover down.
    lair_to_lair_strategy() {
        if (const cover_strategy* n = cover_strategy_default("nearest")) base_ = n->clone();
    }
    // Written out because a unique_ptr can't be copied: the wrapped rule is cloned, which clone()
    // relies on.
    lair_to_lair_strategy(const lair_to_lair_strategy& o)
        : cover_strategy(o), base_(o.base_ ? o.base_->clone() : nullptr), candidates(o.candidates) {}
    void set_context(const ai_npc* npc, const ai_npc* other, const vec4f& point, float min, float max,
                     uint32_t flag) override {
        cover_strategy::set_context(npc, other, point, min, max, flag);
        if (base_) base_->set_context(npc, other, point, min, max, flag);
    }
    bool evaluate(const cover_record& c, const vec3f& direction, float distance, float& score,
                  bool& stop) override {
        // The wrapped rule starts from the lowest value so that it reports its own score; the best
        // so far is compared only after the penalty. A candidate scoring 1.0 drops to about -5.28
        // and loses to a farther lair at -2.0.
        float s = -3.4028235e38f;
        if (!base_ || !base_->evaluate(c, direction, distance, s, stop)) return false;
        for (uint16_t id : candidates)
            if (id == c.id) s -= ld::two_pi;
        if (!(s > score)) return false;
        score = s;
        return true;
    }
    const char* name() const override { return "lurker / lair_to_lair"; }
    std::unique_ptr<cover_strategy> clone() const override {
        return std::make_unique<lair_to_lair_strategy>(*this);
    }

    std::unique_ptr<cover_strategy> base_;
    std::vector<uint16_t> candidates;
};

const cover_strategy* lurker_brain_unit::lair_to_lair_rule() {
    // One rule for every lurker, prepared for the asking lurker's lair on each request.
    static lair_to_lair_strategy rule;
    // Each request overwrites the list, so the returned rule fits the asking lurker only until the
    // next request. To use it later, clone it.
    rule.candidates.clear();
    rule.candidates.reserve(4);
    cover_manager* m = level_covers();
    if (!m) return &rule;
    m->ensure_sorted();
    cover_record* from = lair_cover();
    auto add_targets = [&](uint32_t b, uint32_t end) {
        for (uint32_t i = b; i < end; ++i)
            if (cover_record* c = m->move_links()[i].to.link.get<cover_record>();
                c && ld::kind_of(*m, *c) == 3)
                rule.candidates.push_back(c->id);
    };
    if (from) {
        uint32_t b = 0, end = 0;
        m->move_links_from(from->id, b, end);
        add_targets(b, end);
    } else {
        // Links whose source is gone.
        for (uint32_t i = 0; i < m->move_links().size(); ++i)
            if (!m->move_links()[i].from.link.get<cover_record>()) add_targets(i, i + 1);
    }
    return &rule;
}

const cover_strategy* lurker_brain_unit::script_cover_strategy() const {
    // The cast is needed because preparing the rule sorts the links and resolves the lair.
    if (current_script() == scr_lurker_lair_to_lair)
        return const_cast<lurker_brain_unit*>(this)->lair_to_lair_rule();
    return cover_strategy_default("nearest");
}

// Drops the path and starts the turning motion with the angle as its parameter. False keeps the
// part running; part_run clears mem_turning once the motion has been reached.
bool lurker_brain_unit::start_turn_back(ai_task& t, float y) {
    (void)t;
    movement.clear_path(false, false);
    mem_flags |= mem_turning;
    request_target_action(str_shared("retreat"));
    if (ai_npc* o = owner()) o->ai_set_anim_param(str_shared("retreat_yaw"), y);
    return false;
}

// Needs links both ways: from the lair to a cover of kind 11, and from there to one of kind 6 that
// is this same lair. Either outcome returns true, as the part is settled at once.
bool lurker_brain_unit::set_lookout(ai_task& t) {
    cover_record* l = lair_cover();
    cover_manager* m = level_covers();
    auto fail = [&](const char* why) {
        t.part_failed(&t, why);
        if (const ai_npc* o = owner())
            log_printf("* [ai] lurker %s: part_lurker_set_lookout fails: %s", o->ai_npc_name(), why);
        return true;
    };
    if (!l || !m) return fail("no lair - no lookout");
    m->ensure_sorted();
    const cover_link_record* out = nullptr;
    uint32_t b = 0, end = 0;
    m->move_links_from(l->id, b, end);
    for (uint32_t i = b; i < end && !out; ++i)
        if (cover_record* c = m->move_links()[i].to.link.get<cover_record>(); c && ld::kind_of(*m, *c) == 11)
            out = &m->move_links()[i];
    if (!out) return fail("failed to find cover link [lair] => [lookout]");
    cover_record* k = out->to.link.get<cover_record>();
    const cover_link_record* back = nullptr;
    // Reuses b and end, which from here on span the lookout's links, not the lair's.
    m->move_links_from(k->id, b, end);
    for (uint32_t i = b; i < end && !back; ++i)
        if (cover_record* c = m->move_links()[i].to.link.get<cover_record>(); c && ld::kind_of(*m, *c) == 6)
            back = &m->move_links()[i];
    if (!back) return fail("failed to find cover link [lookout] => [lair]");
    if (back->to.link.get<cover_record>() != l)
        return fail("cover link [lookout] => [lair] points to unknown lair");
    if (ai_npc* o = owner()) {
        auto set_cover = [&](const char* name, cover_record* c) {
            const uint16_t i = o->ai_anim_param_index(name);
            // An index of 0xFFFF means the body has no such animation parameter; it is then
            // skipped and the part still succeeds.
            if (vs_value* v = i != 0xFFFF ? o->ai_anim_param_slot(i) : nullptr)
                v->assign_link(ld::cover_ref(c), vs_value::type_entity_other);
        };
        set_cover("cover_lair", l);
        set_cover("cover_lookout", k);
        char line[160];
        snprintf(line, sizeof line, "looks out from %s at %s", cover_name(l), cover_name(k));
        log_line(line);
    }
    t.part_done(&t, false);
    return true;
}

// True means the part was settled here, done or failed, or handed on to another part; false leaves
// it to part_run.
bool lurker_brain_unit::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    ai_npc* o = owner();
    const uint32_t now = clock();
    auto done = [&] {
        t.part_done(&t, false);
        return true;
    };
    auto fail = [&](const char* why) {
        t.part_failed(&t, why);
        if (o) log_printf("* [ai] lurker %s: %s fails: %s", o->ai_npc_name(), ld::part_text(p.part), why);
        return true;
    };
    const vs_value& d0 = p.data[0];
    switch (p.part) {
    case part_get_chase_path_to_enemy: {
        if (!enemy.is_alive()) return fail("part_get_chase_path_to_enemy: no enemy - no route");
        // Tried again here because the enemy may have come onto the map since the last heavy
        // update.
        place_enemy_on_map();
        ai_map_object* map = o ? o->ai_map() : nullptr;
        if (o && enemy_node_valid && map && o->ai_reachable(map->map_pos(), enemy_node))
            return monster_brain_unit::part_start(t, p);
        log_printf("~create path to enemy failed!!");
        // If this still stands at the next heavy update, it sends the lurker back to state 0.
        cs::raise(preconds, precond_enemy_unreachable);
        return fail("lurker part_get_chase_path_to_enemy: no route to enemy");
    }
    case part_lurker_lookout: {
        if (disturbed()) return done();
        const uint32_t timeout = values_ ? values_->lookout_timeout : 0u;
        const uint32_t wait = lookout_wait(ld::second_random_step(), timeout);
        // Brings the next heavy update to the moment the wait ends. A wait of 0 needs none, as
        // part_run then finishes on its first check.
        if (wait) schedule_heavy_update(wait);
        // Added in 64 bits and held at the largest 32-bit value. At 4294967000 a wait of 1000
        // would otherwise wrap to 704 and be over at once.
        const uint64_t at = uint64_t(now) + wait;
        wait_timer = at > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(at);
        return false;
    }
    case part_lurker_set_lair: {
        cover_record* c = held_cover_record();
        // An id of 0xFFFF is refused, since load_state reads it as no lair.
        if (c && c->id == 0xFFFF) return fail("lurker's lair is red cover");
        // The old lair is unlocked while it is still the lair. With no cover held, the lurker ends
        // up without a lair and the part still succeeds.
        if (lair_lock.holds()) lair_lock.unlock(lair_lock.reuse_delay(), now);
        lair.reset();
        if (c) cover_link_bind(lair, c);
        char line[160];
        snprintf(line, sizeof line, "lair %s", c ? cover_name(c) : "none");
        log_line(line);
        return done();
    }
    case part_lurker_lock_lair: {
        cover_record* l = lair_cover();
        if (!l) return fail("no lair");
        // A nonzero number locks the lair; zero or data of another type unlocks it.
        const uint32_t v = d0.type == vs_value::type_u32 ? d0.as_u32() : 0u;
        if (v && o)
            lair_lock.lock(l, o->ai_self(), 0, true, now);
        else
            lair_lock.unlock(lair_lock.reuse_delay(), now);
        return done();
    }
    case part_lurker_change_lair: {
        cover_record* l = lair_cover();
        cover_manager* m = level_covers();
        if (!l || !m || !o) return fail("no lair");
        cover_record* next = m->random_free_cover(o, l->group0, 6);
        // With no free lair found the lurker stays with its own, so a change can end where it
        // began.
        if (!next) next = l;
        take_cover(next, 0.0f, nullptr, 1000, 0, true);
        // Success is judged by the result: the wanted cover must be held and its lock must hold,
        // otherwise the cover is given up again.
        if (held_cover_record() == next && held_cover.holds()) return done();
        release_cover(0);
        return fail("next lair is locked");
    }
    case part_lurker_climb_out_path: {
        if (!lair_cover()) return fail("no lair");
        // A built-in script's strategy rides as a plain pointer.
        const cover_strategy* s = nullptr;
        if (d0.type == 5) std::memcpy(&s, d0.payload, sizeof s);
        if (!s) s = cover_strategy_default("random");
        cover_record* exit = s ? choose_lair_exit(*s) : nullptr;
        if (!exit) return fail("no free way from lair");
        take_cover(exit, 0.0f, nullptr, 1000, 0, true);
        char line[160];
        snprintf(line, sizeof line, "climbs out by %s", cover_name(exit));
        log_line(line);
        // The exit is now the held cover, and the path part takes over from this one, so done is
        // not reported here.
        ai_part sub;
        sub.part = part_get_path_to_cover;
        sub.data[0].set_u32(0);
        t.start_part(sub);
        return true;
    }
    case part_find_cover:
    case part_find_lock_cover: {
        // The lurker scripts give their searches a distance band (from, to, kind) and their
        // strategy as a pointer: the search reads a radius and a strategy's name.
        if (p.data[0].type != vs_value::type_u32 && p.data[0].type != vs_value::type_s32)
            return monster_brain_unit::part_start(t, p);
        int32_t from_m = 0, to_m = 0;
        uint8_t kind = 0xFF;
        part_data_unpack3(p.data[0].as_u32(), from_m, to_m, kind);
        ai_part q;
        q.part = p.part;
        for (int i = 1; i < 4; ++i)
            q.data[i] = p.data[i];
        // Only the outer distance is passed on as the radius; the inner one is dropped.
        q.data[0].set_u32(part_data_pack3(float(to_m), 0.0f, kind));
        const cover_strategy* s = nullptr;
        if (p.data[1].type == 5) std::memcpy(&s, p.data[1].payload, sizeof s);
        if (s)
            q.data[1].set_string(str_shared(s->name()));
        else if (p.data[1].type == 5)
            q.data[1].reset();
        const bool settled = monster_brain_unit::part_start(t, q);
        if (t.status() == ai_task::done && o) {
            char line[160];
            snprintf(line, sizeof line, "takes %s", cover_name(held_cover_record()));
            log_line(line);
        }
        return settled;
    }
    case part_lurker_set_lookout:
        return set_lookout(t);
    case part_lurker_retreat: {
        cover_record* c = held_cover_record();
        if (!c || !o) return fail("no cover");
        const float y = ld::yaw_toward(o->ai_npc_position(), o->ai_facing(), c->position);
        // Already facing the cover makes the retreat fail, whereas turn_back below counts facing
        // the enemy as done.
        if (!needs_turn(y)) return fail("yaw < 90");
        return start_turn_back(t, y);
    }
    case part_lurker_turn_back: {
        if (!enemy.is_alive() || !o) return fail("no enemy");
        const float y = ld::yaw_toward(o->ai_npc_position(), o->ai_facing(), enemy_position());
        if (!needs_turn(y)) return done();
        return start_turn_back(t, y);
    }
    default:
        return monster_brain_unit::part_start(t, p);
    }
}

bool lurker_brain_unit::part_run(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_target_action:
    case part_wait_for_action_finish: {
        // A body without the lair's motions ("lookout", "lair") never reaches them: the script
        // goes on as if it had.
        const ai_npc* o = owner();
        const str_shared* n = p.data[0].type == vs_value::type_string ? p.data[0].string() : nullptr;
        if (o && n && n->c_str() && !o->ai_can_play_state(n->c_str())) {
            t.part_done(&t, false);
            return true;
        }
        return monster_brain_unit::part_run(t, p);
    }
    case part_lurker_lookout:
        // Ends at the time set by part_start or at the first disturbance, whichever comes first.
        if (clock() < wait_timer && !disturbed()) return false;
        t.part_done(&t, false);
        return true;
    case part_lurker_retreat:
    case part_lurker_turn_back: {
        bool reached = false, started = false;
        const ai_npc* o = owner();
        // Waits only while the motion has flags to report and isn't reached. Without an owner or a
        // sequence the part ends at once, so the turning flag can't stay set.
        if (o && o->ai_sequence_flags(reached, started) && !reached) return false;
        mem_flags &= ~mem_turning;
        t.part_done(&t, false);
        return true;
    }
    default:
        return monster_brain_unit::part_run(t, p);
    }
}
