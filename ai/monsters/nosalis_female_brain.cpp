/*
 * Moves a wall-climbing monster between ground, wall and ceiling covers. state says which surface
 * she is on and cur_cover which cover; update settles both once the level's covers are there,
 * unless a load has restored her place. After that the script parts drive her: find_lock_cover
 * picks and locks a cover, cover_path_part sets a route from cur_cover to the held one, and
 * play_link_action carries cur_cover along each link and picks the motion. drop, start_crit and
 * begin_fall deal with hits on the wall and with falling.
 */
#include "ai/monsters/nosalis_female_brain.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ai/brain/ai_brain_unit.h"
#include "ai/brain/condition_set.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/motors/ai_animation.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script_registry.h"
#include "ai/scripts/part_data_pack.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"

namespace {

// On any other type out is left untouched, so callers preset it with the value they want for
// missing data. Negative numbers keep their bits.
bool int_value(const vs_value& v, uint32_t& out) {
    if (v.type == vs_value::type_u32) return out = v.as_u32(), true;
    if (v.type == vs_value::type_s32) return out = uint32_t(v.as_s32()), true;
    return false;
}

float dist_sq(const vec3f& a, const vec3f& b) {
    const vec3f d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Bound when first used: a saved index past the level's covers binds nothing and reads as none.
void load_cover(ucover_link& link, uint16_t id) {
    // The old link is dropped first, so 0xFFFF, the id for no cover, leaves the link empty instead
    // of keeping the previous cover.
    link.reset();
    if (id != 0xFFFF) link.load_id(id);
}

cover_record* cover_in(ucover_link& l) {
    return l.resolve() ? l.link.get<cover_record>() : nullptr;
}

// The shared rule: its weights and context are set before each choice on the game thread.
nosalis_cover_strategy& shared_rule() {
    static nosalis_cover_strategy rule;
    return rule;
}

} // namespace

nosalis_female_brain_unit::nosalis_female_brain_unit() : monster_brain_unit(brain_kind::nosalis_female) {
    // Her actions go ahead of idling; the combat task joins behind at attach.
    tasks.remove(&do_nothing);
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i) {
        action_tasks[i].bind(this, i);
        tasks.add(&action_tasks[i]);
    }
    tasks.add(&do_nothing);
}

nosalis_female_brain_unit::~nosalis_female_brain_unit() {
    // The task list belongs to the base class and outlives these members, so it must not keep
    // pointers to them.
    for (nosalis_action_task& t : action_tasks)
        tasks.remove(&t);
    cur_cover.reset();
}

// Refreshes the map object at her position and measures down to it. With no map, no cell, or a map
// point that is not below her, it returns false and leaves height untouched, so callers need a
// fallback of their own.
bool nosalis_female_brain_unit::height_above_map(float& height) const {
    ai_npc* o = owner();
    ai_map_object* m = o ? o->ai_map() : nullptr;
    if (!m) return false;
    const vec3f p = o->ai_npc_position();
    m->update_position(p, 0.0f, 9.0f, true, false);
    if (m->current_map_position().cell < 0 || !(m->position().y < p.y)) return false;
    height = p.y - m->position().y;
    return true;
}

cover_manager* nosalis_female_brain_unit::level_covers() const {
    ai_npc* o = owner();
    ai_map_object* m = o ? o->ai_map() : nullptr;
    return m && m->graph() ? const_cast<cover_manager*>(m->graph()->covers()) : nullptr;
}

cover_record* nosalis_female_brain_unit::current_cover() const {
    return cover_in(cur_cover);
}

// Searches the level's names by id and returns an empty string rather than null, so the result can
// go straight into a %s. The text belongs to the cover manager's entry.
const char* nosalis_female_brain_unit::cover_name(const cover_record* c) const {
    cover_manager* m = level_covers();
    if (!c || !m) return "";
    for (const cover_name_entry& n : m->names())
        if (n.id == c->id) return n.name.c_str() ? n.name.c_str() : "";
    return "";
}

void nosalis_female_brain_unit::log_line(const char* what) const {
    if (!monster_params || !monster_params->dbg_show_role || !owner()) return;
    const cover_record* c = current_cover();
    log_printf("* [ai] %s: %s, state %u, cover %d \"%s\"", owner()->ai_npc_name(), what, state,
               c ? int(c->id) : -1, cover_name(c));
}

float nosalis_female_brain_unit::wall_dir_of(uint8_t s) {
    switch (s) {
    case wall_a:
        return -1.0f;
    case wall_b:
        return 1.0f;
    case on_ceiling:
        return 1000.0f;
    default:
        return 0.0f;
    }
}

// Nothing happens when the state stays the same, not even the animation parameter is sent.
// Reaching the ground also drops the cover link and releases the held cover, so anything that
// needs the old cover must read it before this call.
void nosalis_female_brain_unit::set_state(uint8_t s) {
    if (s == state) return;
    state = s;
    if (s == on_ground) {
        cur_cover.reset();
        release_cover(0);
    }
    if (ai_npc* o = owner()) o->ai_set_anim_param(str_shared("wall_dir"), wall_dir_of(s));
}

// The sign of the horizontal cross product tells on which side of the cover's facing e lies. With
// dir (0, 0, 1), an e of (-1, 0, 0) gives 1 and wall_b, while (1, 0, 0) gives -1 and wall_a. Zero
// counts as wall_b.
uint8_t nosalis_female_brain_unit::wall_side(const vec3f& e, const vec3f& dir) {
    return e.z * dir.x - e.x * dir.z >= 0.0f ? wall_b : wall_a;
}

vec3f nosalis_female_brain_unit::eyes_offset() const {
    const ai_npc* o = owner();
    if (!o) return {0.0f, 0.0f, 0.0f};
    vec3f eyes, dir;
    if (o->ai_camera(eyes, dir)) return eyes - o->ai_npc_position();
    // Without eyes of its own the body's facing stands in for where her head is.
    const float yaw = o->ai_yaw();
    // Yaw 0 faces along +z: the result is (0, 0, 1).
    return {std::sin(yaw), 0.0f, std::cos(yaw)};
}

uint8_t nosalis_female_brain_unit::settle_on_initial_cover() {
    cover_manager* m = level_covers();
    ai_npc* o = owner();
    if (!m || !o) return state;
    const vec3f p = o->ai_npc_position();
    // Every index entry whose key can lie within a metre of her: |key difference| <= 3.5.
    const float key = cover_manager::position_key(p);
    cover_record* best = nullptr;
    // A squared distance, so the search starts at one metre and narrows with each closer cover. On
    // a tie the later index entry wins.
    float best_d2 = 1.0f;
    for (uint32_t i = m->index_lower_bound(key - 3.5f);
         i < m->index_size() && m->index_key_at(i) <= key + 3.5f; ++i) {
        cover_record* c = m->index_cover_at(i);
        const uint8_t k = c ? cover_kind_of(*m, *c) : uint8_t(0xFF);
        // The range test relies on the wall, ground and ceiling kinds being consecutive values; a
        // missing cover carries 0xFF and drops out here too.
        if (k < nosalis_cover_kind::wall || k > nosalis_cover_kind::ceiling) continue;
        const float d2 = dist_sq(c->position, p);
        if (d2 > best_d2) continue;
        best_d2 = d2;
        best = c;
    }
    if (!best) return state;
    uint8_t s = state;
    switch (cover_kind_of(*m, *best)) {
    case nosalis_cover_kind::wall:
        s = wall_side(eyes_offset(), best->facing());
        break;
    case nosalis_cover_kind::ground:
        // The ground needs no cover link, so this case returns before one is bound.
        set_state(on_ground);
        log_line("settles on the ground");
        return state;
    default:
        s = on_ceiling;
        condition_set::raise(preconds, ai_precond_ids::precond_sleep);
        break;
    }
    cover_link_bind(cur_cover, best);
    set_cover(best, -FLT_MAX, 0);
    // set_state ignores an unchanged state. Stepping back to unplaced first makes sure that the
    // wall_dir parameter is sent.
    state = unplaced;
    set_state(s);
    log_line(s == on_ceiling ? "hangs from her ceiling cover" : "clings to her wall cover");
    if (female_params && monster_params && monster_params->dbg_show_role)
        log_printf("* [ai] %s: range attack %.1f-%.1f m, escape %.2f", o->ai_npc_name(),
                   min_attack_distance(), max_attack_distance(), female_params->escape_probability);
    return state;
}

void nosalis_female_brain_unit::update(uint32_t dt) {
    // Placed before her first think, so that a script's first part finds her on her cover.
    if (state == unplaced && !settle_tried_ && level_covers()) {
        settle_tried_ = true;
        settle_on_initial_cover();
    }
    if (loaded_pending_ && level_covers()) {
        loaded_pending_ = false;
        log_line("keeps her loaded place");
    }
    monster_brain_unit::update(dt);
}

// Sets the drop script and hands the height of the fall to the animation as dist, with 2 metres
// when it cannot be measured. state is not changed here, and a monster already on the ground is
// refused.
bool nosalis_female_brain_unit::drop() {
    ai_npc* o = owner();
    if (!o || state == on_ground) return false;
    script_task.set_script(ai_script_registry::instance().find(ai_script_ids::scr_nosalis_drop));
    float fall = 2.0f;
    if (!height_above_map(fall)) fall = 2.0f;
    o->ai_set_anim_param(str_shared("dist"), fall);
    if (monster_params && monster_params->dbg_show_role)
        log_printf("* [ai] %s: drops %.2f m from state %u", o->ai_npc_name(), fall, state);
    return true;
}

// Picks the motion from wall a, facing f, to wall b, facing g. For unit facings k is the cosine
// between them: above 0.5 the walls face nearly the same way, from -0.5 to 0.5 they form a corner,
// and below that they face opposite ways. The result may carry one animation value, a distance or
// an angle, which the caller must set before playing.
nosalis_female_brain_unit::transition
nosalis_female_brain_unit::wall_transition(const vec3f& a, const vec3f& f, uint8_t af, const vec3f& b,
                                           const vec3f& g, uint8_t bf, bool variant, uint8_t s) {
    constexpr uint8_t s8 = nosalis_actions::side_first, s16 = nosalis_actions::side_second;
    const vec3f d = b - a;
    // Compares horizontally, from the facing of a, on which side b lies; height plays no part.
    const bool v = d.x * f.z > d.z * f.x;
    const float k = f.x * g.x + f.y * g.y + f.z * g.z;
    const float fd = f.x * d.x + f.y * d.y + f.z * d.z, gd = g.x * d.x + g.y * d.y + g.z * d.z;
    const float len = std::sqrt(dist_sq(a, b));
    transition t;
    // With both facings (0, 0, 1) and d = (3, 4, 0), v is true and len is 5. The variant gives
    // c2c_45j with distance 5, the other c2c_45 with 4 / 5 = 0.8, which is the sine of the climb
    // and not an angle in degrees. A zero length gives 0 instead of a division by zero.
    if (k > 0.5f) {
        if (variant) {
            t.motion = v ? "c2c_45j" : "c2c_15j";
            t.set_dist = true;
            t.value = len;
        } else {
            t.motion = v ? "c2c_45" : "c2c_15";
            t.set_angle = true;
            t.value = len > 0.0f ? d.y / len : 0.0f;
        }
    } else if (k >= -0.5f) {
        // The tests run in order: the allowed-action flag of a with b facing back towards a, then
        // b lying in front of a, then the variant. With f (0, 0, 1), g (1, 0, 0) and d (2, 0, 1),
        // v is true, gd is 2 and fd is 1, so the result is c2c_42.
        if (v)
            t.motion = (af & s16) && gd < 0.0f ? "c2c_37"
                       : fd > 0.0f             ? "c2c_42"
                       : variant               ? "c2c_48"
                                               : "c2c_52";
        else
            t.motion = (af & s8) && gd < 0.0f ? "c2c_23"
                       : fd > 0.0f            ? "c2c_16"
                       : variant              ? "c2c_14"
                                              : "c2c_7";
    } else if (fd > 0.0f) {
        // When both flag pairs match, the wall side she is on decides: wall_b takes c2c_29,
        // anything else c2c_30. With no pair, the same test picks between the two motions ending
        // in d.
        const bool a8b16 = (af & s8) && (bf & s16), a16b8 = (af & s16) && (bf & s8);
        if (s == wall_b)
            t.motion = a8b16 ? "c2c_29" : a16b8 ? "c2c_30" : "c2c_29d";
        else
            t.motion = a16b8 ? "c2c_30" : a8b16 ? "c2c_29" : "c2c_30d";
    } else {
        t.motion = v ? "c2c_57" : "c2c_5";
    }
    return t;
}

bool nosalis_female_brain_unit::play_link_action(const cover_link_record& link, bool force,
                                                 uint8_t jump_state, bool set_pose) {
    // Resolving needs a link that can be changed and the record is const, so copies are resolved.
    ucover_link from = link.from, to = link.to;
    cover_record* a = cover_in(from);
    cover_record* b = cover_in(to);
    cover_manager* m = level_covers();
    ai_npc* o = owner();
    if (!a || !b || !m || !o) return monster_brain_unit::play_link_action(link, force, jump_state, set_pose);
    // The destination becomes her current cover when the move starts, not when it ends. Choices
    // and paths made during the move therefore count from b.
    cover_link_bind(cur_cover, b);
    const uint8_t kind = cover_kind_of(*m, *b);
    // Bit 0x80 asks for one of her own motions, bit 0x40 for the variant of a wall-to-wall move. A
    // type of 0xC0 has both, 0x40 alone keeps the link's motion.
    const bool special = (link.lnk_type & 0x80u) != 0, variant = (link.lnk_type & 0x40u) != 0;
    const vec3f p = o->ai_npc_position(), fwd = o->ai_facing(), to_b = b->position - p;
    const bool ahead = to_b.x * fwd.x + to_b.y * fwd.y + to_b.z * fwd.z >= 0.0f;
    const bool off_wall = state == on_ground || state == on_ceiling;
    const char* motion = nullptr;
    // A cover without a kind, 0xFF, is handled like the ground. In this branch and the ones below,
    // state is set only when the link plays its own motion; a special motion leaves it as it is.
    if (kind == nosalis_cover_kind::ground || kind == 0xFF || kind == nosalis_cover_kind::ceiling) {
        if (special)
            motion = kind == nosalis_cover_kind::ceiling ? "ceil" : "ground";
        else
            set_state(kind == nosalis_cover_kind::ceiling ? on_ceiling : on_ground);
    } else if (!special || (kind != nosalis_cover_kind::wall && off_wall)) {
        set_state(ahead ? wall_b : wall_a);
    } else if (off_wall) {
        o->ai_set_anim_param(str_shared("dist"), std::sqrt(dist_sq(b->position, p)));
        motion = ahead ? "walls_nx" : "walls_x";
    } else {
        const transition t = wall_transition(a->position, a->facing(), a->allowed_actions, b->position,
                                             b->facing(), b->allowed_actions, variant, state);
        motion = t.motion;
        if (t.set_dist) o->ai_set_anim_param(str_shared("dist"), t.value);
        if (t.set_angle) o->ai_set_anim_param(str_shared("vs_action_angle"), t.value);
    }
    if (!motion) return monster_brain_unit::play_link_action(link, force, jump_state, set_pose);
    if (monster_params && monster_params->dbg_show_role)
        log_printf("* [ai] %s: moves from cover %d to %d by \"%s\", state %u", o->ai_npc_name(), int(a->id),
                   int(b->id), motion, state);
    // Her special moves replace the link's motion and play as forced transitions.
    cover_link_record own;
    own.from = link.from;
    own.to = link.to;
    own.move_action = str_shared(motion);
    own.cost = link.cost;
    own.trans_frame = link.trans_frame;
    own.trans_speed = link.trans_speed;
    own.lnk_type = link.lnk_type;
    return monster_brain_unit::play_link_action(own, true, jump_state, set_pose);
}

// Works only on a wall. A running script that light damage does not interrupt is left alone and
// the call returns false; with no current task or no script in it, the crit is set at once.
bool nosalis_female_brain_unit::start_crit() {
    ai_npc* o = owner();
    if (!o || (state != wall_a && state != wall_b)) return false;
    if (brain_task* c = tasks.current())
        if (ai_task* a = c->as_ai_task();
            a && a->script() && !a->is_interrupted_by(ai_precond_ids::precond_light_damage))
            return false;
    script_task.set_script(ai_script_registry::instance().find(ai_script_ids::scr_nosalis_crit));
    if (monster_params && monster_params->dbg_show_role)
        log_printf("* [ai] %s: crit on her wall, state %u", o->ai_npc_name(), state);
    return true;
}

void nosalis_female_brain_unit::begin_fall() {
    ai_npc* o = owner();
    if (!o) return;
    float d = 0.0f;
    if (!height_above_map(d)) {
        // drop has left its height in dist, so that value less 2.59 stands in when the map gives
        // none: 5 becomes 2.41, while the fallback of 2 would be negative and becomes 0.666. The
        // negated test also catches a NaN.
        d = o->ai_anim_param(str_shared("dist")) - 2.59f;
        if (!(d > 0.0f)) d = 0.666f;
    }
    o->ai_set_anim_param(str_shared("dist"), d);
}

float nosalis_female_brain_unit::link_cost(const cover_record& from, const cover_record& to,
                                           const cover_record* previous) const {
    const ai_npc* o = owner();
    const float yaw = o ? o->ai_yaw() : 0.0f;
    const vec3f forward{std::sin(yaw), 0.0f, std::cos(yaw)};
    // A wrong-way link is made expensive, not forbidden: it costs more than ten thousand ordinary
    // links, so a route takes it only when the other ways round are dearer still or do not exist.
    return nosalis_wrong_way(previous, from, to, state, forward) ? 10001.0f : 1.0f;
}

cover_record* nosalis_female_brain_unit::choose_cover(const ai_part& p) {
    cover_manager* m = level_covers();
    ai_npc* o = owner();
    cover_record* cur = current_cover();
    if (!m || !o || !cur) return nullptr;
    // A single candidate is taken without scoring and may be null if its link does not resolve.
    if (candidates.size() == 1) return cover_in(candidates[0]);
    nosalis_cover_strategy& rule = shared_rule();
    nosalis_choice_context ctx;
    ctx.covers = m;
    ctx.position = o->ai_npc_position();
    ctx.current = int32_t(cur->id);
    ctx.locked = int32_t(locked_index);
    ctx.previous = int32_t(previous_index);
    // The rule object is shared, so context, band and weights are all set anew here; anything left
    // out would carry over from the previous choice.
    rule.set_choice(ctx);
    rule.set_band(0.0f, 0.0f);
    uint32_t packed = 0;
    if (int_value(p.data[3], packed))
        rule.set_packed_weights(packed);
    else
        rule.set_parameters(-1.0f, -1.0f, 1.0f);
    const bool has_enemy = enemy.is_alive();
    if (!candidates.empty()) {
        cover_record* first = cover_in(candidates[0]);
        // Directions and distances are measured from the enemy, or without one from the first
        // candidate. For an enemy at the origin and a cover at (3, 0, 4) the rule gets distance 5
        // and direction (0.6, 0, 0.8).
        const vec3f from = has_enemy ? enemy_pos : (first ? first->position : ctx.position);
        cover_record* chosen = first;
        float best = -FLT_MAX;
        for (ucover_link& l : candidates) {
            cover_record* c = cover_in(l);
            if (!c) continue;
            const vec3f d = c->position - from;
            const float dist = std::sqrt(dist_sq(c->position, from));
            const vec3f dir =
                dist > 0.0f ? vec3f{d.x / dist, d.y / dist, d.z / dist} : vec3f{0.0f, 0.0f, 0.0f};
            float score = 0.0f;
            bool stop = false;
            // Only a strictly higher score replaces the best, so the earlier candidate wins a tie.
            // The score counts before stop ends the loop, and if the rule accepts none the first
            // candidate is returned.
            if (rule.evaluate(*c, dir, dist, score, stop) && score > best) best = score, chosen = c;
            if (stop) break;
        }
        return chosen;
    }
    nosalis_search_args a;
    a.start = int32_t(cur->id);
    a.state = state;
    a.position = has_enemy ? enemy_pos : ctx.position;
    const float yaw = o->ai_yaw();
    a.forward = {std::sin(yaw), 0.0f, std::cos(yaw)};
    // Kept in a local because the search arguments hold only its address, which must stay valid
    // until run returns.
    const weak_ref self = o->ai_self();
    a.entity = &self;
    a.now = o->ai_clock_ms();
    if (ai_map_object* map = o->ai_map()) {
        a.allow = map->group_allow_set();
        a.forbid = map->group_forbid_set();
    }
    return nosalis_cover_search::run(*m, rule, a);
}

bool nosalis_female_brain_unit::find_lock_cover(const ai_part& p, bool& by_other) {
    by_other = false;
    uint32_t packed = 0;
    int32_t radius = 0, parameter = 0;
    uint8_t kind = 0xFF;
    if (int_value(p.data[0], packed)) part_data_unpack3(packed, radius, parameter, kind);
    // A part can ask for a cover before she has been placed, and choose_cover needs a current
    // cover to start from.
    if (state == unplaced && !settle_tried_) {
        settle_tried_ = true;
        settle_on_initial_cover();
    }
    // Without a current cover there is nothing to search from, and ground covers are left to the
    // base search as well.
    if (!owner() || !current_cover() || kind == nosalis_cover_kind::ground)
        return find_cover_for_part(p, by_other);
    cover_record* held = held_cover_record();
    cover_record* chosen = choose_cover(p);
    ++choices;
    bool ok = false;
    if (chosen) {
        // The old cover is released before set_cover replaces it, since afterwards the brain no
        // longer holds it. Keeping the same cover passes 0, moving to another passes 1000.
        if (held) release_cover(held == chosen ? 0u : 1000u);
        set_cover(chosen, -FLT_MAX, 0);
        // lock_held_cover works on the cover that set_cover has just stored, so the order matters.
        // If the lock fails the cover is given up, and by_other selects the failure text in
        // part_start.
        ok = lock_held_cover(0);
        if (!ok) {
            release_cover(0);
            by_other = true;
        }
    } else {
        ok = find_cover_for_part(p, by_other);
    }
    // Must come before locked_index is overwritten: with 12 locked and 17 chosen, previous becomes
    // 12 and locked 17. choose_cover hands both to the rule next time. A failed choice also
    // copies, which leaves the two equal.
    previous_index = locked_index;
    if (ok) {
        if (cover_record* c = held_cover_record()) locked_index = c->id;
    }
    if (monster_params && monster_params->dbg_show_role && owner()) {
        const cover_record* c = held_cover_record();
        log_printf("* [ai] %s: chooses cover %d \"%s\" from cover %d, state %u%s", owner()->ai_npc_name(),
                   c && ok ? int(c->id) : -1, ok ? cover_name(c) : "", int(current_cover()->id), state,
                   ok ? "" : (by_other ? ", locked by another" : ", none"));
    }
    return ok;
}

// Looks within one metre for a cover that fits her present surface; an unplaced state looks for a
// wall. Null means that none is that near.
cover_record* nosalis_female_brain_unit::nearest_cover_of_state() const {
    cover_manager* m = level_covers();
    ai_npc* o = owner();
    if (!m || !o) return nullptr;
    const uint8_t want = state == on_ground    ? nosalis_cover_kind::ground
                         : state == on_ceiling ? nosalis_cover_kind::ceiling
                                               : nosalis_cover_kind::wall;
    const vec3f p = o->ai_npc_position();
    const float key = cover_manager::position_key(p);
    cover_record* best = nullptr;
    float best_d2 = 1.0f;
    for (uint32_t i = m->index_lower_bound(key - 3.5f);
         i < m->index_size() && m->index_key_at(i) <= key + 3.5f; ++i) {
        cover_record* c = m->index_cover_at(i);
        if (!c || cover_kind_of(*m, *c) != want) continue;
        const float d2 = dist_sq(c->position, p);
        if (d2 > best_d2) continue;
        best_d2 = d2;
        best = c;
    }
    return best;
}

// True means that the part was answered, as done or as failed; false means that no cover is held
// and the caller should use the base version.
bool nosalis_female_brain_unit::cover_path_part(ai_task& t, const ai_part& p) {
    cover_record* target = held_cover_record();
    if (!target) return false;
    cover_record* from = current_cover();
    if (from && from->id == target->id) {
        t.part_done(&t, false);
        return true;
    }
    if (!from) {
        if (!owner()) {
            t.part_failed(&t, "empty object");
            return true;
        }
        from = nearest_cover_of_state();
        if (!from) {
            t.part_failed(&t, "empty cur_cover");
            return true;
        }
        // Bound so that later parts and link moves start from the same cover as this path.
        cover_link_bind(cur_cover, from);
    }
    move_request r;
    r.type = move_request::via_covers;
    r.position = vec4f{target->position.x, target->position.y, target->position.z, 0.0f};
    // The node takes x and z in thousandths, cut towards zero: 2.5 becomes 2500.
    r.node = map_position{int32_t(target->position.x * 1000.0f), int32_t(target->position.z * 1000.0f),
                          target->ground_cell};
    r.target0.assign(from->get_weak_link());
    r.target1.assign(target->get_weak_link());
    r.target0_kind = r.target1_kind = vs_value::type_entity_other;
    if (!movement.set_goal(r, ai_animation::search_bit4)) {
        t.part_failed(&t, "cannot build path");
        return true;
    }
    uint32_t keep = 0;
    // Only missing or zero data turns her to the cover's facing at the end, and only when the
    // cover has a direction. It is written after set_goal has accepted the request, into the goal
    // that call set up.
    if ((!int_value(p.data[0], keep) || keep == 0) && target->direction != 0xFFFF) {
        const vec3f f = target->facing();
        movement.goal.final_direction = vec4f{f.x, f.y, f.z, 0.0f};
    }
    t.part_done(&t, false);
    return true;
}

bool nosalis_female_brain_unit::part_start(ai_task& t, const ai_part& p) {
    switch (p.part) {
    case ai_part_ids::part_get_path_to_cover:
        // This part needs a known current cover and otherwise takes the base path; the cover-path
        // part below may look for the nearest cover itself.
        if (current_cover() && cover_path_part(t, p)) return true;
        return monster_brain_unit::part_start(t, p);
    case ai_part_ids::part_get_cover_by_cover_path:
        if (cover_path_part(t, p)) return true;
        return monster_brain_unit::part_start(t, p);
    case ai_part_ids::part_run_path: {
        const cover_record *held = held_cover_record(), *cur = current_cover();
        // She is already on the held cover, so there is no path to run.
        if (held && cur && held->id == cur->id) {
            t.part_done(&t, false);
            return true;
        }
        return monster_brain_unit::part_start(t, p);
    }
    case ai_part_ids::part_set_cover_route_mode: {
        uint32_t v = 0;
        // Only the integer 1 turns the mode on; any other value or type turns it off.
        route_mode = int_value(p.data[0], v) && v == 1;
        t.part_done(&t, false);
        return true;
    }
    default:
        break;
    }
    if (p.part != ai_part_ids::part_find_lock_cover) return monster_brain_unit::part_start(t, p);
    bool by_other = false;
    if (find_lock_cover(p, by_other))
        t.part_done(&t, false);
    else
        t.part_failed(&t,
                      by_other ? "cover node is already locked by someone else" : "cannot find cover_node");
    return true;
}

// Reads in the order save_state writes. Her own values go into locals first and reach the members
// after the last check, so an early return leaves state, cover, candidates and callback as they
// were.
bool nosalis_female_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    uint8_t s = 0;
    uint16_t cur = 0xFFFF;
    uint32_t count = 0;
    io(ar, "_state", s);
    io(ar, "_cur_cover", io_cover_link(cur));
    io(ar, "cover_count", count);
    if (ar.failed()) return false;
    // Each entry takes at least its two bytes: a count the rest cannot hold is damage.
    if (count > 0xFFFF || count > ar.bytes_left(0)) {
        log_printf("! brain: %u saved wall covers do not fit (%u bytes left)", count, ar.bytes_left(0));
        ar.fail("the wall crawler's saved covers do not fit");
        return false;
    }
    u_vector<ucover_link> list;
    if (!list.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "_covers_%04u", i);
        uint16_t id = 0xFFFF;
        if (!io(ar, key, io_cover_link(id))) return false;
        ucover_link l;
        load_cover(l, id);
        list.push_back(l);
    }
    delegate cb;
    {
        archive_io_section sec = io_section(ar, 0, "cb");
        if (!sec || !callback_ref::io(*sec, 0, cb)) return false;
    }
    if (ar.failed()) return false;
    // A saved value beyond the last known surface is read as unplaced, which leaves settle_tried_
    // false below and lets update place her afresh.
    state = s > on_ceiling ? uint8_t(unplaced) : s;
    load_cover(cur_cover, cur);
    candidates = static_cast<u_vector<ucover_link>&&>(list);
    notify = cb;
    // A loaded placement is hers: no new settling over it. The cover binds once the level's covers
    // are up, so it is told then.
    settle_tried_ = state != unplaced;
    loaded_pending_ = true;
    if (monster_params && monster_params->dbg_show_role && owner())
        log_printf("* [ai] %s: loads her place, state %u, cover %d", owner()->ai_npc_name(), state,
                   cur == 0xFFFF ? -1 : int(cur));
    return true;
}

void nosalis_female_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    // Covers are saved by id and not by pointer; load_cover turns the ids back into links.
    uint16_t cur = cur_cover.saved_id();
    uint32_t count = candidates.size();
    io(ar, "_state", state);
    io(ar, "_cur_cover", io_cover_link(cur));
    io(ar, "cover_count", count);
    for (uint32_t i = 0; i < count; ++i) {
        char key[24];
        // Names and order must match load_state. The buffer has room to spare: the largest count
        // that loads, 65535, needs five digits and gives 13 characters.
        std::snprintf(key, sizeof key, "_covers_%04u", i);
        uint16_t id = candidates[i].saved_id();
        io(ar, key, io_cover_link(id));
    }
    if (archive_io_section sec = io_section(ar, 0, "cb")) callback_ref::io(*sec, 0, notify);
}
