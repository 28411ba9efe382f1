// The human brain's configuration, its combat-mode decision and its cover search.
#include "ai/tasks/human/human_brain_unit.h"

#include "ai/covers/cover_search_queue.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "ai/groups/brain_group.h"
#include "core/memory/global_heap.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_strategy.h"
#include "ai/covers/cover_table.h"
#include "ai/scripts/ai_names.h"
#include "core/values/vs_value.h"
#include "ai/motors/ai_scripted_motor.h"
#include "ai/motors/ai_step_planned_motor.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/refs/object_links.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

uint8_t g_log_combat = 0;
namespace {
cmd_on_off log_combat_var("ai_log_combat", &g_log_combat);

namespace P = ai_precond_ids;
constexpr uint32_t first_combat_bit = P::precond_combat_static; // .. precond_combat_common
constexpr uint32_t combat_bits_word_mask = 0x1Fu << (first_combat_bit & 31);
static_assert((first_combat_bit >> 5) == ((first_combat_bit + 4) >> 5), "the combat bits share a word");

bool bit_set(const uint32_t* w, uint32_t n) {
    return (w[n >> 5] >> (n & 31)) & 1u;
}

uint32_t saturated_add(uint32_t now, uint32_t ms) {
    return ms > 0xFFFFFFFFu - now ? 0xFFFFFFFFu : now + ms;
}
bool passed(uint32_t due, uint32_t now) {
    return now >= due;
}

const char* cover_name(const cover_manager& covers, uint16_t id) {
    for (const cover_name_entry& e : covers.names())
        if (e.id == id) return e.name.c_str();
    return "?";
}
const char* cover_name_of(const ai_npc* npc, uint16_t id) {
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    return covers ? cover_name(*covers, id) : "?";
}
} // namespace

// ---- configuration -------------------------------------------------------------------------------

bool human_combat_config::io(archive_stream& ar, common_combat_task* common, search_task* search,
                             cover_task* cover) {
    const bool reading = !ar.is_writer();
    ::io(ar, "flags", io_bits8(flags));
    ::io(ar, "suppress_fire_min_dist", suppress_fire_min_dist);
    float timeout_s = float(double(suppress_fire_timeout) / 1000.0);
    ::io(ar, "suppress_fire_timeout", timeout_s);
    // To the nearest millisecond: cut down, a time whose float lies just below its millisecond
    // lost one with every save and load.
    if (reading)
        suppress_fire_timeout =
            timeout_s > 0.0f && timeout_s < 4294967.0f ? uint32_t(double(timeout_s) * 1000.0 + 0.5) : 0;
    ::io(ar, "close_distance", close_distance);
    ::io(ar, "close_min_queue_size", close_min_queue_size);
    ::io(ar, "close_max_queue_size", close_max_queue_size);
    ::io(ar, "close_min_queue_interval", close_min_queue_interval);
    ::io(ar, "close_max_queue_interval", close_max_queue_interval);
    ::io(ar, "min_queue_size", min_queue_size);
    ::io(ar, "max_queue_size", max_queue_size);
    ::io(ar, "min_queue_interval", min_queue_interval);
    ::io(ar, "max_queue_interval", max_queue_interval);
    ::io(ar, "behaviour_type", behaviour_type);
    if (ar.failed()) return false;
    {
        archive_io_section s = io_section(ar, 0, "static_combat");
        if (!s) return false;
        ::io(*s, "hold_position", hold_position);
        ::io(*s, "anchor", io_entity_link(anchor));
        ::io(*s, "radius", radius);
        ::io(*s, "enemy_dist", enemy_dist);
        ::io(*s, "point_valid", point_valid);
        ::io(*s, "point_pos", point_pos);
        ::io(*s, "point_dir", point_dir);
        if (s->failed()) return false;
    }
    {
        archive_io_section s = io_section(ar, 0, "common_combat");
        if (!s) return false;
        ::io(*s, "flags", io_bits8(cc_flags));
        ::io(*s, "cover_min_dist", cover_min_dist);
        ::io(*s, "common_max_dist", common_max_dist);
        ::io(*s, "min_cover_weight", min_cover_weight);
        ::io(*s, "wounded_max_dist", wounded_max_dist);
        ::io(*s, "timeout_min", timeout_min);
        ::io(*s, "timeout_max", timeout_max);
        ::io(*s, "timeout_min_see", timeout_min_see);
        ::io(*s, "timeout_max_see", timeout_max_see);
        ::io(*s, "weight_delta", weight_delta);
        ::io(*s, "fire_enemy_min", fire_enemy_min);
        ::io(*s, "fire_enemy_max", fire_enemy_max);
        ::io(*s, "combat_type", combat_type);
        if (s->failed()) return false;
        if (reading) {
            // Empty ranges would divide the draws by zero; the lower bound stays below the largest
            // value so that the range above it cannot wrap to nothing.
            auto widen = [](uint32_t& lo, uint32_t& hi) {
                if (lo < 1) lo = 1;
                if (lo > 0xFFFFFFFEu) lo = 0xFFFFFFFEu;
                if (hi < lo + 1) hi = lo + 1;
            };
            widen(timeout_min, timeout_max);
            widen(timeout_min_see, timeout_max_see);
            if (!(fire_enemy_min >= 0.001f)) fire_enemy_min = 0.001f;
            if (!(fire_enemy_max >= fire_enemy_min + 0.001f)) fire_enemy_max = fire_enemy_min + 0.001f;
        }
        // The cover task's own values; without them its defaults.
        archive_io_section held = io_section(*s, 0, "in_cover");
        if (held && cover) {
            if (reading && !cover->load_parameters(*held)) return false;
            if (!reading) cover->save_parameters(*held);
        }
        // The open fight's own values: without them the NPC does not fight in the open.
        archive_io_section open = io_section(*s, 0, "common");
        if (open && common) {
            if (reading && !common->load_config(*open)) return false;
            if (!reading) common->save_config(*open);
        }
    }
    {
        archive_io_section s = io_section(ar, 0, "alert");
        if (!s) return false;
        ::io(*s, "search_enabled", search_enabled);
        if (s->failed()) return false;
        // The search task reads its timeouts from the same section.
        if (search && !search->io_config(*s)) return false;
    }
    // The scary task's values, likewise.
    (void)io_section(ar, 0, "scary");
    return !ar.failed();
}

bool human_brain_unit::load_config(archive_stream& ar) {
    find_set_lock_state = 0;
    search_pending = search_queued = false;
    cover_timeout = check_time = cover_find_failed = ambush_cover_block = 0;
    forced_cover.reset();
    last_decision = "";
    if (!ai_brain_unit::load_config(ar)) return false;
    human_combat_config c;
    if (!c.io(ar, &common_combat, &search, &cover_task_)) return false;
    combat = c;
    scary.configure();
    approach.configure();
    common_model_bound = false;
    return true;
}

void human_brain_unit::bind_common_combat_model() {
    const ai_npc* npc = owner();
    // Its graph's parameters are known once its model is loaded.
    if (common_model_bound || !npc || npc->ai_anim_param_count() == 0) return;
    common_model_bound = true;
    // The body's combat motions read which kind of fighter it is; no action is asked for yet.
    static const str_shared type_param("combat_type"), action_param("combat_action");
    ai_npc* body = owner();
    const bool typed = body->ai_set_anim_param(type_param, float(combat.combat_type));
    body->ai_set_anim_param(action_param, 0.0f);
    if (g_log_combat && common_combat.config.configured)
        log_printf("* [ai] combat: %s's body %s combat_type %u", npc->ai_npc_name(),
                   typed ? "takes" : "has no parameter for", unsigned(combat.combat_type));
    const bool all = common_combat.bind_model(npc->ai_anim_param_index("cc_lean"),
                                              npc->ai_anim_param_index("cc_kneel_yaw"),
                                              npc->ai_anim_param_index("move_yaw"));
    // Only a brain that fights in the open drives them.
    const str_shared model = npc->ai_model_name();
    if (!all && common_combat.config.configured)
        debug_msg("#!!invalid model for [%s][%s] - not enough params (cc_lean/cc_kneel_yaw/move_yaw), try "
                  "not to use "
                  "boxes, dummies etc",
                  npc->ai_npc_name(), model.c_str() ? model.c_str() : "");
}

void human_brain_unit::save_config(archive_stream& ar) {
    ai_brain_unit::save_config(ar);
    combat.io(ar, &common_combat, &search, &cover_task_);
}

// ---- saved state -----------------------------------------------------------------------------------

void human_brain_unit::save_state(archive_stream& ar) {
    ai_brain_unit::save_state(ar);
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    uint32_t t = cover_timeout;
    io(ar, "_cover_timeout", io_time_left(t, now));
    t = check_time;
    io(ar, "_check_timeout", io_time_left(t, now));
    uint32_t n = cover_invalids.size();
    io(ar, "_cover_invalids", n);
    for (cover_invalid_entry& e : cover_invalids) {
        io(ar, "e_id", e.entity);
        io(ar, "b_id", e.block);
    }
    uint16_t forced = forced_cover.saved_id();
    io(ar, "_force_cover", forced);
    callback_ref::io(ar, 0, forced_cover_callback);
    uint8_t state = find_set_lock_state;
    io(ar, "_find_set_lock_state", state);
    uint8_t w = wounded;
    io(ar, "_wounded", w);
    t = wounded_critical_activation;
    io(ar, "_wounded_critical_activation", io_time_left(t, now));
    t = cover_find_failed;
    io(ar, "_cover_find_failed", io_time_left(t, now));
    int32_t steps = step_based_motor;
    io(ar, "_step_based_motor", steps);
    save_combat_tasks(ar);
    search_evaluator.save(ar);
    // Told as the load tells it, so that a save's cover can be matched with its load's.
    if (g_log_combat && owner()) {
        if (cover.id != link_no_id)
            log_printf("* [ai] combat: %s saves holding cover %u", owner()->ai_npc_name(),
                       unsigned(cover.id));
        else
            log_printf("* [ai] combat: %s saves holding no cover", owner()->ai_npc_name());
    }
}

std::array<ai_task*, 12> human_brain_unit::saved_tasks() {
    return {&static_combat, &cover_combat, &cover_task_, &approach,  &search, &common_combat,
            &scary,         &plain_script, &overpower,   &path_task, &lead,   &follow};
}

void human_brain_unit::save_combat_tasks(archive_stream& ar) {
    const own_script_list* own = owner() ? owner()->ai_own_scripts() : nullptr;
    for (ai_task* t : saved_tasks())
        t->save_state(ar, own);
}

bool human_brain_unit::load_combat_tasks(archive_stream& ar) {
    const own_script_list* own = owner() ? owner()->ai_own_scripts() : nullptr;
    for (ai_task* t : saved_tasks())
        if (!t->load_state(ar, own)) return false;
    return true;
}

bool human_brain_unit::load_state(archive_stream& ar) {
    if (!ai_brain_unit::load_state(ar)) return false;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // Read into locals: a record that fails leaves the brain as it was. A time saved as 0 or
    // "never" keeps the field.
    uint32_t timeout = cover_timeout, check = check_time;
    io(ar, "_cover_timeout", io_time_left(timeout, now));
    io(ar, "_check_timeout", io_time_left(check, now));
    uint32_t n = 0;
    io(ar, "_cover_invalids", n);
    if (ar.failed()) return false;
    // Each entry takes at least two u16s.
    if (n > 65535 || uint64_t(n) * 4 > ar.bytes_left(0)) {
        log_printf("! [%s] %u cover listeners cannot be read from what is left of the state",
                   owner() ? owner()->ai_npc_name() : "?", unsigned(n));
        ar.fail("human brain: _cover_invalids");
        return false;
    }
    u_vector<cover_invalid_entry> invalids;
    for (uint32_t i = 0; i < n; ++i) {
        cover_invalid_entry e;
        io(ar, "e_id", e.entity);
        io(ar, "b_id", e.block);
        if (ar.failed()) return false;
        // Blocks the writer could not find are dropped.
        if (e.entity == 0xFFFF || e.block == 0xFFFF) continue;
        if (!invalids.push_back(e)) return false;
    }
    uint16_t forced = link_no_id;
    io(ar, "_force_cover", forced);
    delegate callback;
    callback_ref::load(ar, 0, callback);
    uint8_t state = 0, w = 0;
    io(ar, "_find_set_lock_state", state);
    io(ar, "_wounded", w);
    uint32_t critical = wounded_critical_activation, failed = cover_find_failed;
    io(ar, "_wounded_critical_activation", io_time_left(critical, now));
    io(ar, "_cover_find_failed", io_time_left(failed, now));
    int32_t steps = 0;
    io(ar, "_step_based_motor", steps);
    if (ar.failed() || !load_combat_tasks(ar)) return false;
    search_evaluator.bind(owner(), membership());
    // A save from before the search's evaluator was kept ends here: the evaluator starts unset and
    // the next search sets it up.
    const bool has_evaluator = !(ar.flags() & archive_stream::flag_keyed) || ar.next_key_is(0, "_object");
    if (has_evaluator && !search_evaluator.load(ar)) return false;
    if (!has_evaluator) {
        search_evaluator.clear_links();
        search_evaluator.reset();
    }
    cover_timeout = timeout;
    check_time = check;
    cover_invalids = static_cast<u_vector<cover_invalid_entry>&&>(invalids);
    // An index past the level's covers binds nothing when first resolved.
    forced_cover.reset();
    forced_cover.load_id(forced);
    forced_cover_callback = callback;
    // A search in flight at save time is started again.
    find_set_lock_state = state == 2 ? 2 : 0;
    search_pending = search_queued = false;
    wounded = w > 6 ? 0 : w;
    wounded_critical_activation = critical;
    cover_find_failed = failed;
    step_based_motor = steps < 0 ? 0 : steps;
    if (g_log_combat && owner()) {
        if (cover.id != link_no_id)
            log_printf("* [ai] combat: %s loads holding cover %u, search state %u", owner()->ai_npc_name(),
                       unsigned(cover.id), unsigned(find_set_lock_state));
        else
            log_printf("* [ai] combat: %s loads holding no cover, search state %u", owner()->ai_npc_name(),
                       unsigned(find_set_lock_state));
    }
    return true;
}

// ---- wounded state -----------------------------------------------------------------------------------

void human_brain_unit::set_wounded(bool on) {
    if (!on) {
        wounded = 0;
        return;
    }
    if (wounded < 1) wounded = 1;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    const uint32_t timeout = human_params ? human_params->wounded_critical_activation_timeout : 1000;
    const uint32_t r = engine_random_step(wounded_seed);
    // A timeout of 900 ms or less leaves no range to draw from.
    wounded_critical_activation = saturated_add(now, 900 + (timeout > 900 ? r % (timeout - 900) : 0));
    if (g_log_combat && owner())
        log_printf("* [ai] combat: %s takes its wound, state %u", owner()->ai_npc_name(), unsigned(wounded));
}

void human_brain_unit::on_brain_revive() {
    ai_brain_unit::on_brain_revive();
    set_wounded(false);
    wounded_critical_activation = wounded_idle_time = wounded_near_enemy_time = 0;
}

bool human_brain_unit::wounded_mode() const {
    return wounded != 0 && (combat.cc_flags & human_combat_config::cc_wounded_mode) != 0 &&
           (wounded != 1 || mental_state == mental_danger);
}

const char* human_brain_unit::dying_motion(uint32_t now) const {
    if (down_time != 0 && !passed(down_time, now)) return "die_ragdoll";
    if (wounded < 2) return nullptr;
    const bool lying = wounded == 5;
    if ((wounded_critical_activation != 0 && passed(wounded_critical_activation, now)) ||
        (wounded_idle_time != 0 && passed(wounded_idle_time, now)))
        return lying ? "die_wounded_lie_timeout" : "die_wounded_timeout";
    if (wounded_near_enemy_time != 0 && passed(wounded_near_enemy_time, now))
        return lying ? "die_wounded_lie_near_enemy" : "die_wounded_near_enemy";
    if (wounded == 2 || wounded == 4) return "die_ragdoll";
    return lying ? "die_wounded_lie" : "die_wounded";
}

// ---- the combat-mode decision --------------------------------------------------------------------

combat_mode_result decide_combat_mode(const combat_mode_inputs& in) {
    combat_mode_result r;
    if (!in.ready) return r;
    if (in.static_allowed) {
        r.text = "static: allowed";
        r.bits |= combat_bit_static;
    }
    if (in.wounded_mode) {
        const bool lies = in.wounded == 3 || in.wounded == 4 || in.wounded == 5;
        if (lies || (in.wounded != 2 && in.enemy_close && (in.see_enemy || in.hear_threat))) {
            r.text = "static: wounded";
            r.bits |= combat_bit_static | combat_bit_static_obligatory;
            r.interval = 1000;
            r.newly_static = !in.static_before;
            return r;
        }
        r.text = "cover: wounded";
        r.bits |= combat_bit_cover;
        return r;
    }
    const bool cover_ok = (in.cover_enabled && in.ambush_block_passed) || in.cc_cover_due_pending;
    if (!cover_ok || in.cover_find_failed_pending || in.mental_state != 40 || in.forced_cover) {
        if (!in.forced_cover_alive) {
            if (!in.locked_enemy && !in.act_without_enemy) {
                r.text = "nothing: no enemy";
                return r;
            }
            if (in.cc_cover_mode_over && in.cc_cover_mode) {
                r.bits |= combat_bit_cover | combat_bit_cover_restricted;
                r.text = "cover: common cover_mode";
                return r;
            }
            if (!cover_ok) {
                r.bits |= combat_bit_common;
                r.text = "common: cover disabled";
                return r;
            }
            if (in.cover_before && in.cover_script_uninterruptible) {
                r.bits |= combat_bit_cover;
                r.text = "cover: cannot interrupt current script";
                return r;
            }
            if (in.cc_cover_mode_over && in.danger_nearby && !in.cover_before) {
                r.bits |= combat_bit_common;
                r.text = "common: danger's nearby";
                r.interval = 1000;
                return r;
            }
            if (in.cc_cover_mode_over && in.invalid_cover) {
                r.bits |= combat_bit_common;
                r.text = "common: invalid cover";
                return r;
            }
            if (in.cc_cover_mode_over && in.d2 < in.cover_min_dist * in.cover_min_dist) {
                r.bits |= combat_bit_common;
                r.text = "common: too close";
                r.interval = 1000;
                return r;
            }
            if (in.d2 > in.common_max_dist * in.common_max_dist && !in.cover_find_failed_pending) {
                r.bits |= combat_bit_cover;
                r.text = "cover: too far";
                return r;
            }
            r.bits |= in.cover_before && !in.cover_find_failed_pending ? combat_bit_cover : combat_bit_common;
            return r;
        }
    }
    if (in.threat_alert_level >= 1 && in.threat_alert_level <= 10) {
        r.text = "nothing: alert";
        return r;
    }
    r.text = "cover: alert";
    r.bits |= combat_bit_cover;
    return r;
}

static_position_result check_static_position(const static_position_inputs& in) {
    static_position_result r;
    if (in.hold_position && (in.has_anchor || in.point_valid)) {
        const bool held = in.has_enemy && in.enemy_holds;
        if (in.d2 > in.radius * in.radius) {
            if (!held || in.enemy_d > in.enemy_dist) r.need_return = true;
        } else if (!held && (in.point_dir.x != 0.0f || in.point_dir.y != 0.0f || in.point_dir.z != 0.0f)) {
            float diff = std::fabs(std::atan2(in.point_dir.x, in.point_dir.z) - in.body_yaw);
            // The short way round.
            diff = std::fmod(diff, 6.2831855f);
            if (diff > 3.1415927f) diff = 6.2831855f - diff;
            r.need_turn = diff > 0.2617994f;
        }
    }
    r.consume_point = in.point_valid && !in.has_enemy && !r.need_return;
    return r;
}

void human_brain_unit::static_position_check() {
    constexpr uint32_t ret = P::precond_combat_need_return, turn = P::precond_combat_need_turn;
    preconds[ret >> 5] &= ~(1u << (ret & 31));
    preconds[turn >> 5] &= ~(1u << (turn & 31));
    ai_npc* npc = owner();
    if (!npc) return;
    static_position_inputs in;
    in.hold_position = combat.hold_position;
    in.point_valid = combat.point_valid;
    vec3f at = combat.point_pos, forward;
    if (combat.anchor != 0xFFFF) {
        const weak_ref anchor = npc->ai_entity_of_id(combat.anchor);
        in.has_anchor = anchor.is_alive() && npc->ai_object_place(anchor, at, forward);
    }
    const vec3f me = npc->ai_npc_position();
    const float dx = at.x - me.x, dz = at.z - me.z;
    in.d2 = dx * dx + dz * dz;
    in.radius = combat.radius;
    in.enemy_dist = combat.enemy_dist;
    in.has_enemy = enemy.is_alive();
    // An enemy that fights as one of a group (a character with a brain in its squad) holds the NPC
    // where it stands; the player does not.
    const base_brain_unit* enemy_brain = in.has_enemy ? npc->ai_brain_of(enemy) : nullptr;
    in.enemy_holds = enemy_brain && enemy_brain->membership();
    if (in.has_enemy) {
        const float ex = enemy_pos.x - me.x, ey = enemy_pos.y - me.y, ez = enemy_pos.z - me.z;
        in.enemy_d = std::sqrt(ex * ex + ey * ey + ez * ez);
    }
    in.point_dir = combat.point_dir;
    in.body_yaw = npc->ai_yaw();
    const static_position_result r = check_static_position(in);
    if (r.need_return) preconds[ret >> 5] |= 1u << (ret & 31);
    if (r.need_turn) preconds[turn >> 5] |= 1u << (turn & 31);
    if (r.consume_point) combat.point_valid = false;
}

void human_brain_unit::attach(ai_npc* npc) {
    ai_brain_unit::attach(npc);
    capabilities |= capability_human;
    common_model_bound = false;
    search_evaluator.bind(npc, membership());
}

void human_brain_unit::detach() {
    ai_brain_unit::detach();
    forced_cover.reset();
    find_set_lock_state = 0;
    search_pending = search_queued = false;
    search_evaluator.reset();
    search_evaluator.bind(nullptr, nullptr);
}

void human_brain_unit::set_wait(bool on) {
    static const str_shared param("wait");
    if (owner()) owner()->ai_set_anim_param(param, on ? 1.0f : 0.0f);
}

bool human_brain_unit::waiting() const {
    static const str_shared param("wait");
    return owner() && owner()->ai_anim_param(param) > 0.001f;
}

combat_mode_inputs human_brain_unit::gather_combat_inputs() const {
    combat_mode_inputs in;
    ai_npc* npc = owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    in.ready = npc && membership() && map && map->graph() && npc->ai_npc_alive();
    if (!in.ready) return in;
    const uint32_t now = npc->ai_clock_ms();
    in.static_allowed = (combat.flags & human_combat_config::flag_static_allowed) != 0;
    in.wounded = wounded;
    in.wounded_mode = wounded_mode();
    const bool has_enemy = enemy.is_alive();
    const vec3f me = npc->ai_npc_position();
    auto dist2 = [&](const vec3f& p) {
        const float dx = p.x - me.x, dy = p.y - me.y, dz = p.z - me.z;
        return dx * dx + dy * dy + dz * dz;
    };
    in.enemy_close = has_enemy && dist2(enemy_pos) <= combat.wounded_max_dist * combat.wounded_max_dist;
    in.see_enemy = bit_set(preconds, P::precond_see_enemy);
    in.hear_threat = bit_set(preconds, P::precond_hear_threat);
    in.danger_nearby = bit_set(preconds, P::precond_danger_nearby);
    in.cover_enabled = (combat.cc_flags & human_combat_config::cc_cover_enabled) != 0;
    in.ambush_block_passed = passed(ambush_cover_block, now);
    // The common-combat task keeps no cover mode of its own yet: never pending, always over.
    in.cc_cover_due_pending = !passed(common_combat.pure_cover_until, now);
    in.cc_cover_mode_over = true;
    in.cc_cover_mode = common_combat.cover_mode;
    in.cover_find_failed_pending = !passed(cover_find_failed, now);
    in.mental_state = mental_state;
    in.forced_cover = forced_cover.id != link_no_id;
    in.forced_cover_alive = in.forced_cover && forced_cover.resolve();
    in.locked_enemy = has_enemy && enemy_locked();
    in.cover_before = bit_set(preconds, P::precond_combat_cover);
    in.static_before = bit_set(preconds, P::precond_combat_static);
    const bool cover_is_forced = in.forced_cover && forced_cover.id == cover.id;
    in.invalid_cover = combat.min_cover_weight > cover_weight && !cover_is_forced;
    in.d2 = dist2(combat_threat_point(in.locked_enemy));
    in.cover_min_dist = combat.cover_min_dist;
    in.common_max_dist = combat.common_max_dist;
    // The threat records keep no alert level of their own yet: an uber-alert brain takes cover.
    in.threat_alert_level = 0;
    return in;
}

vec3f human_brain_unit::combat_threat_point(bool locked_enemy) const {
    const ai_npc* npc = owner();
    if (locked_enemy) return enemy_pos;
    if (target.is_alive()) return target_pos;
    const memory_world& w = memory.world();
    const weak_ref player = w.level_player();
    if (player.is_alive()) return w.object_position(player);
    const vec3f me = npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    return vec3f{me.x + combat.cover_min_dist + 0.001f, me.y, me.z};
}

bool human_brain_unit::run_combat_mode_decision(const char*& text, uint32_t& interval) {
    const combat_mode_result r = decide_combat_mode(gather_combat_inputs());
    uint32_t& word = preconds[first_combat_bit >> 5];
    word = (word & ~combat_bits_word_mask) | (r.bits << (first_combat_bit & 31));
    text = r.text;
    interval = r.interval;
    return r.newly_static;
}

void human_brain_unit::carry_more_conditions(const uint32_t* current, uint32_t* next) {
    const uint32_t w = first_combat_bit >> 5;
    next[w] |= current[w] & combat_bits_word_mask;
    // The open fight's own decisions hold until it changes them.
    for (uint32_t id : {P::precond_cc_blocked, P::precond_cc_lp_blocked, P::precond_cc_enemy_vis,
                        P::precond_cc_dodging, P::precond_cc_somersault, P::precond_cc_ambush})
        next[id >> 5] |= current[id >> 5] & (1u << (id & 31));
    const int8_t squad = squad_line_of_fire.exchange(-1, std::memory_order_acq_rel);
    if (squad >= 0) {
        const uint32_t bit = 1u << (P::precond_cc_blocked & 31);
        next[P::precond_cc_blocked >> 5] =
            squad ? next[P::precond_cc_blocked >> 5] | bit : next[P::precond_cc_blocked >> 5] & ~bit;
    }
}

float human_brain_unit::facing_tolerance(uint8_t wounded_state, bool cover_task_current, bool common_current,
                                         float enemy_distance) {
    if (wounded_state == 3) return -0.5f;
    if (cover_task_current) return 0.5f;
    if (common_current) return 0.70710677f;
    // The brain's own near and far distances are 0 and unlimited: the easing runs from 5 to 20 m.
    constexpr float from = 5.0f, to = 20.0f;
    float t = (enemy_distance - from) / (to - from);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    return 0.5f + (0.8660254f - 0.5f) * t;
}

float human_brain_unit::attack_facing_cos() const {
    const ai_npc* npc = owner();
    float d = 3.4028235e38f;
    if (npc && enemy.is_alive()) {
        const vec3f me = npc->ai_npc_position();
        const float dx = enemy_pos.x - me.x, dy = enemy_pos.y - me.y, dz = enemy_pos.z - me.z;
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    const brain_task* t = tasks.current();
    return facing_tolerance(wounded, t == &cover_task_, t == &common_combat, d);
}

void human_brain_unit::set_look_mode(uint8_t mode, const char* label) {
    const ai_npc* npc = owner();
    if (g_log_combat && npc && mode != look_mode)
        log_printf("* [ai] combat: %s look mode %u (%s)", npc->ai_npc_name(), unsigned(mode), label);
    look_mode = mode;
    look_mode_by = label;
    look.aim = mode == 1 || mode == 2 ? aim_upper_body : aim_head;
}

void human_brain_unit::set_aim_state(uint32_t id) {
    if (id == 2)
        set_look_mode(2, "human_brain_unit::aim_begin");
    else if (id == 3)
        set_look_mode(3, "human_brain_unit::aim_begin");
    else
        set_look_mode(1, "human_brain_unit::aim_begin");
}

void human_brain_unit::periodic_check() {
    ai_npc* npc = owner();
    if (!npc || !memory.all_components_set()) return;
    const uint32_t now = npc->ai_clock_ms();
    if (cover_score_dropped()) {
        constexpr uint32_t bit = P::precond_cover_is_invalid;
        preconds[bit >> 5] |= 1u << (bit & 31);
    }
    if (tasks.current() == &static_combat) static_position_check();
    if (passed(check_time, now)) {
        const char* text = "nothing";
        uint32_t interval = 0;
        if (run_combat_mode_decision(text, interval)) schedule_heavy_update(0);
        check_time = saturated_add(now, interval);
        if (g_log_combat && text != last_decision)
            log_printf("* [ai] combat: %s decides \"%s\"", npc->ai_npc_name(), text);
        last_decision = text;
    }
    // Until the cover task takes this over, the brain keeps the cover its decision asks for.
    if (bit_set(preconds, P::precond_combat_cover)) {
        const char* reason = "";
        const int32_t r = find_set_lock_cover(false, true, reason);
        if (r == -1 && find_set_lock_state == 2) finish_find_set_lock_cover(reason);
    }
}

void human_brain_unit::heavy_update(uint32_t elapsed) {
    ai_brain_unit::heavy_update(elapsed);
    periodic_check();
}

void human_brain_unit::update(uint32_t dt) {
    // A search the level's queue holds waits for its turn there.
    if (search_pending && !search_queued) {
        search_pending = false;
        cover_search_job();
    }
    ai_brain_unit::update(dt);
    // The pause after an action's start is over once its time has passed.
    if (action_due[0] != 0 && owner() && passed(action_due[0], owner()->ai_clock_ms())) action_due[0] = 0;
    bind_common_combat_model();
    common_combat.lean_step(dt);
    update_reload();
    update_wounded();
    update_uber_alert_delta(dt);
}

float human_brain_unit::movement_speed() const {
    const float speed = ai_brain_unit::movement_speed();
    if (tasks.current() == &search) return search.limit_speed(speed);
    if (tasks.current() != &common_combat) return speed;
    return common_combat.limit_speed(speed, speed_for(1, false));
}

bool human_brain_unit::suppression_allowed(const suppression_inputs& in) {
    return in.enabled && !in.see_enemy_strict && in.known && in.since_seen <= in.timeout &&
           in.d2 > in.min_dist * in.min_dist;
}

bool human_brain_unit::suppression_fire() const {
    const ai_npc* npc = owner();
    if (!npc || !enemy.is_alive()) return false;
    // The last strict sighting: the place the aim turns to as well.
    suppression_inputs in;
    in.enabled = (combat.flags & human_combat_config::flag_suppress_fire) != 0;
    in.see_enemy_strict = bit_set(preconds, P::precond_see_enemy_strict);
    const uint32_t now = npc->ai_clock_ms(), seen = last_enemy_visible_strict_time;
    in.known = seen != 0;
    in.since_seen = now >= seen ? now - seen : 0;
    in.timeout = combat.suppress_fire_timeout;
    const vec3f at = last_enemy_visible_strict_pos, me = npc->ai_npc_position();
    const float dx = at.x - me.x, dy = at.y - me.y, dz = at.z - me.z;
    in.d2 = dx * dx + dy * dy + dz * dz;
    in.min_dist = combat.suppress_fire_min_dist;
    return suppression_allowed(in);
}

bool human_brain_unit::aim_at_last_sighting() const {
    // Asked once a think, by the aim's condition: the fire that follows keeps this answer.
    const bool on = suppression_fire();
    const ai_npc* npc = owner();
    if (on != suppression_aim && g_log_combat && npc)
        log_printf(on ? "* [ai] combat: %s aims at where it last saw its enemy"
                      : "* [ai] combat: %s aims at its enemy again",
                   npc->ai_npc_name());
    suppression_aim = on;
    return on;
}

bool human_brain_unit::fire_if_ready() {
    // An enemy in sight (or none to suppress) is fired at by the common rules; one lost from sight a
    // moment ago draws fire at where it was last seen once the weapon is aimed there, unless a motion
    // plays or it is out of range.
    const bool suppress =
        suppression_aim && !motion_plays() && !bit_set(preconds, P::precond_enemy_too_far) &&
        !bit_set(preconds, P::precond_have_enemy_los) && bit_set(preconds, P::precond_can_range_attack) &&
        bit_set(preconds, P::precond_weapon_aimed) && !combat_blocked();
    const ai_npc* npc = owner();
    if (suppress != suppressing && g_log_combat && npc)
        log_printf(suppress ? "* [ai] combat: %s fires at where it last saw its enemy"
                            : "* [ai] combat: %s ends its suppression fire",
                   npc->ai_npc_name());
    suppressing = suppress;
    if (!suppress) return ai_brain_unit::fire_if_ready();
    schedule_heavy_update(0);
    fire_weapon(true, 0, 0, 0, 0, 0);
    return true;
}

void human_brain_unit::update_wounded() {
    ai_npc* npc = owner();
    if (!npc) return;
    const uint32_t now = npc->ai_clock_ms();
    if (wounded >= 2 && wounded <= 5) {
        if (wounded_near_enemy_time == 0 && enemy.is_alive() && human_params) {
            const vec3f me = npc->ai_npc_position();
            const float dx = enemy_pos.x - me.x, dy = enemy_pos.y - me.y, dz = enemy_pos.z - me.z;
            const float r = human_params->wounded_lie_min_enemy_dist;
            if (dx * dx + dy * dy + dz * dz <= r * r)
                wounded_near_enemy_time = saturated_add(now, human_params->wounded_lie_near_enemy_time);
        }
        auto due = [&](uint32_t t) { return t != 0 && passed(t, now); };
        if (npc->ai_npc_alive() &&
            (due(wounded_near_enemy_time) || due(wounded_idle_time) || due(wounded_critical_activation))) {
            if (g_log_combat) {
                const char* motion = dying_motion(now);
                log_printf("* [ai] combat: %s dies of its wounds, dying motion %s", npc->ai_npc_name(),
                           motion ? motion : "none");
            }
            npc->ai_die_of_wounds();
        }
        return;
    }
    static const str_shared param("wounded");
    const float target = wounded_mode() ? float(wounded) : 0.0f;
    const float have = npc->ai_anim_param(param);
    if (std::fabs(have - target) >= 0.001f) npc->ai_set_anim_param(param, target);
}

bool human_brain_unit::on_brain_hit(const hit_info& h) {
    hit_info own = h;
    if (wounded == 3) own.direction.y = 0.0f;
    const bool heavy = ai_brain_unit::on_brain_hit(own);
    if (wounded == 6) {
        if (ai_npc* npc = owner()) {
            npc->ai_release_death_animation();
            if (g_log_combat)
                log_printf("* [ai] combat: %s is hit while dying: its death animation lets go",
                           npc->ai_npc_name());
        }
    }
    return heavy;
}

bool human_brain_unit::careful_movement(const vec3f& direction) const {
    if (ai_brain_unit::careful_movement(direction)) return true;
    const ai_npc* npc = owner();
    if (!npc) return false;
    const vec3f me = npc->ai_npc_position();
    auto near = [&](uint16_t id) {
        const cover_record* c = id == link_no_id ? nullptr : cover_table_find(id);
        if (!c) return false;
        const float dx = c->position.x - me.x, dy = c->position.y - me.y, dz = c->position.z - me.z;
        return dx * dx + dy * dy + dz * dz < 2.25f;
    };
    return near(cover_task_.cover_id()) || (held_cover.holds() && near(cover.id));
}

uint8_t human_brain_unit::gaze_mode() const {
    const brain_task* t = tasks.current();
    if (t == &cover_combat || t == &cover_task_) return 0;
    return ai_brain_unit::gaze_mode();
}

void human_brain_unit::update_uber_alert_delta(uint32_t dt) {
    if (task_side.task_restricted()) return;
    const float target =
        mental_state == mental_uber_alert && !bit_set(preconds, P::precond_cover_changed) ? 1.0f : 0.0f;
    const float step = 0.3f * float(dt) * 0.001f;
    const float before = uber_alert_delta;
    if (uber_alert_delta < target)
        uber_alert_delta = uber_alert_delta + step < target ? uber_alert_delta + step : target;
    else if (uber_alert_delta > target)
        uber_alert_delta = uber_alert_delta - step > target ? uber_alert_delta - step : target;
    static const str_shared param("uber_alert_delta");
    if (uber_alert_delta != before && owner()) owner()->ai_set_anim_param(param, uber_alert_delta);
}

// ---- cover finding, setting and locking ----------------------------------------------------------

bool human_brain_unit::describe_threat(vec3f& at, weak_ref* link) const {
    if (enemy.is_alive()) {
        at = enemy_pos;
        if (link) *link = enemy;
        return true;
    }
    // Without an enemy, what the senses' danger choice holds: an NPC alarmed by shots it only
    // heard still hides from where they came. The player in uber alert is taken where he stands.
    if (threat_valid) {
        const ai_npc* npc = owner();
        vec3f p = threat.position(npc ? npc->ai_clock_ms() : 0);
        if (mental_state == mental_uber_alert && npc && threat.obj.is_alive() &&
            npc->ai_is_player(threat.obj) && memory.all_components_set())
            p = memory.world().object_position(threat.obj);
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
            at = p;
            if (link) *link = threat.obj;
            return true;
        }
    }
    // Else the target a script gave the brain.
    if (target.is_alive()) {
        at = target_pos;
        if (link) *link = target;
        return true;
    }
    return false;
}

uint32_t human_brain_unit::cover_search_mode() const {
    if (wounded_mode()) return 5;
    if (mental_state == mental_uber_alert) {
        ai_npc* npc = owner();
        ai_map_object* map = npc ? npc->ai_map() : nullptr;
        const bool on_map = map && map->current_map_position().cell >= 0;
        const bool forced_alive = forced_cover.id != link_no_id && forced_cover.resolve();
        if (!task_side.task_restricted() && wounded <= 1 && combat.search_enabled && on_map && !forced_alive)
            return 6;
    }
    return combat.behaviour_type;
}

bool human_brain_unit::new_cover_needed() const {
    cover_record* c = held_cover_record();
    if (!c || !owner()) return true;
    const weak_ref self = owner()->ai_self();
    if (c->owner.is_alive() && c->owner.cell() != self.cell()) return true;
    if (!owner()->ai_cover_test(*c, false)) return true;
    if ((mem_flags & mem_cover_timed) && passed(cover_timeout, owner()->ai_clock_ms())) return true;
    return false;
}

void human_brain_unit::set_force_cover(const ucover_link& c, const delegate& on_entered) {
    ai_npc* npc = owner();
    const bool old_alive = forced_cover.id != link_no_id && forced_cover.resolve();
    const bool old_current = old_alive && forced_cover.id == cover.id && held_cover_record() != nullptr;
    forced_cover = c;
    forced_cover_callback = on_entered;
    cover_record* record = forced_cover.id != link_no_id && forced_cover.resolve()
                               ? forced_cover.link.get<cover_record>()
                               : nullptr;
    if (!record) {
        if (old_current) release_cover(5000);
        return;
    }
    cover_record* held = held_cover_record();
    if (held && held != record) release_cover(5000);
    if (held != record) set_cover(record, -FLT_MAX, 1);
    const char* me = npc ? npc->ai_npc_name() : "?";
    if (held_cover_record() != record) {
        log_printf("!G [%s] cannot set force cover [%s]", me, cover_name_of(npc, forced_cover.id));
    } else if (!lock_held_cover(5000)) {
        const base_brain_unit* other =
            npc && record->owner.is_alive() ? npc->ai_brain_of(record->owner) : nullptr;
        const char* by = other && other->owner() ? other->owner()->ai_npc_name() : "noone";
        log_printf("!G [%s] cannot lock force cover [%s] - locked by [%s]", me,
                   cover_name_of(npc, forced_cover.id), by);
    } else {
        if (g_log_combat)
            log_printf("* [ai] combat: %s holds forced cover %s", me, cover_name_of(npc, forced_cover.id));
        return;
    }
    forced_cover.reset();
    forced_cover_callback = delegate{};
}

void human_brain_unit::cover_entered() {
    ai_npc* npc = owner();
    set_cover_timeout(npc ? npc->ai_clock_ms() : 0);
    if (!forced_cover_callback.empty()) {
        const delegate once = forced_cover_callback;
        forced_cover_callback = delegate{};
        once.invoke();
    }
    if (npc) npc->ai_cover_entered();
}

bool human_brain_unit::part_start(ai_task& t, const ai_part& p) {
    ai_npc* npc = owner();
    const char* outcome = nullptr; // null: running
    bool failed = false;
    const uint8_t id = p.part;
    // A combat action's script plays the action it names as a set action.
    if (id == ai_part_ids::part_combat_action) {
        ai_part act = p;
        act.part = ai_part_ids::part_set_action;
        return ai_brain_unit::part_start(t, act);
    }
    const bool own = id == ai_part_ids::part_find_lock_combat_cover || id == ai_part_ids::part_enter_cover ||
                     id == ai_part_ids::part_invalidate_hc_pose ||
                     id == ai_part_ids::part_notify_grenade_thrown;
    if (!own) return ai_brain_unit::part_start(t, p);
    if (log_scripts() && npc)
        log_printf("* [ai] script: %s %s starts", npc->ai_npc_name(), ai_part_names()[id].name);
    switch (id) {
    case ai_part_ids::part_find_lock_combat_cover: {
        const char* reason = "";
        if (find_set_lock_cover(true, false, reason) == 0) {
            outcome = reason;
            failed = true;
        }
        break;
    }
    case ai_part_ids::part_enter_cover: {
        const vs_value& d = p.data[0];
        const weak_ref* r = d.type == vs_value::type_entity_other ? d.entity() : nullptr;
        cover_record* c = r ? r->get<cover_record>() : nullptr;
        failed = true;
        if (!c) {
            outcome = "can't set cover";
        } else if (npc && !npc->ai_npc_alive()) {
            outcome = "dead :(";
        } else {
            ucover_link link;
            cover_link_bind(link, c);
            set_force_cover(link, delegate{});
            (void)cover_task_.adopt_held_cover();
            mem_flags |= mem_cover_timed | mem_cover_by_part;
            failed = false;
            outcome = "";
        }
        break;
    }
    case ai_part_ids::part_invalidate_hc_pose:
        cover_task_.invalidate_pose();
        outcome = "";
        break;
    case ai_part_ids::part_notify_grenade_thrown:
        outcome = "";
        failed = !notify_grenade_thrown(outcome);
        break;
    default:
        break;
    }
    if (!outcome) return false;
    if (failed) {
        t.part_failed(&t, outcome);
        if (log_scripts() && npc)
            log_printf("* [ai] script: %s %s fails: %s", npc->ai_npc_name(), ai_part_names()[p.part].name,
                       outcome);
    } else {
        t.part_done(&t, false);
        if (log_scripts() && npc)
            log_printf("* [ai] script: %s %s completes", npc->ai_npc_name(), ai_part_names()[p.part].name);
    }
    return true;
}

bool human_brain_unit::part_run(ai_task& t, const ai_part& p) {
    if (p.part == ai_part_ids::part_combat_action) {
        ai_part act = p;
        act.part = ai_part_ids::part_set_action;
        const bool taken = ai_brain_unit::part_run(t, act);
        if (action_pending_reload) reload_check(false);
        return taken;
    }
    if (p.part != ai_part_ids::part_find_lock_combat_cover) return ai_brain_unit::part_run(t, p);
    ai_npc* npc = owner();
    const char* reason = "";
    const int32_t r = finish_find_set_lock_cover(reason);
    if (r == -1) return false;
    if (r == 1) {
        t.part_done(&t, false);
        if (log_scripts() && npc)
            log_printf("* [ai] script: %s %s completes", npc->ai_npc_name(), ai_part_names()[p.part].name);
    } else {
        t.part_failed(&t, reason);
        if (log_scripts() && npc)
            log_printf("* [ai] script: %s %s fails: %s", npc->ai_npc_name(), ai_part_names()[p.part].name,
                       reason);
    }
    return true;
}

void human_brain_unit::set_cover_timeout(uint32_t now) {
    uint32_t ms = 3000;
    if (mental_state == mental_danger) {
        const bool sees = bit_set(preconds, P::precond_see_enemy);
        const uint32_t a = sees ? combat.timeout_min_see : combat.timeout_min;
        const uint32_t b = sees ? combat.timeout_max_see : combat.timeout_max;
        ms = b > a ? a + engine_random_step(cover_seed) % (b - a) : a;
    }
    cover_timeout = saturated_add(now, ms);
}

bool human_brain_unit::queue_cover_search() {
    if (search_pending) return false;
    ai_npc* npc = owner();
    if (cover_search_queue* q = npc ? npc->ai_cover_search_queue() : nullptr) {
        if (!q->add(npc->ai_self())) return false;
        search_pending = true;
        search_queued = true;
        return true;
    }
    search_pending = true;
    search_queued = false;
    return true;
}

void human_brain_unit::run_deferred_cover_choice() {
    if (!search_pending || !search_queued) return;
    search_pending = false;
    search_queued = false;
    if (++queued_searches_run == 1 && g_log_combat && owner())
        log_printf("* [ai] combat: %s's cover search takes its turn in the level's queue",
                   owner()->ai_npc_name());
    cover_search_job();
}

int32_t human_brain_unit::find_set_lock_cover(bool force, bool check_score, const char*& reason) {
    const bool forced_alive = forced_cover.id != link_no_id && forced_cover.resolve();
    if (!forced_alive) {
        // A finished search's cover goes only when it cannot be used: the timeout that sent the
        // search out would otherwise throw away every cover it brings back.
        const cover_record* found = held_cover_record();
        if (find_set_lock_state == 2 && (!found || !owner() || !owner()->ai_cover_test(*found, false) ||
                                         (check_score && cover_score_dropped()))) {
            release_cover(0);
            find_set_lock_state = 0;
        }
        if (find_set_lock_state == 1) {
            reason = "still processing";
            return -1;
        }
        if (find_set_lock_state == 0) {
            if (!new_cover_needed()) {
                reason = "OK";
                return 1;
            }
            vec3f at;
            if (!describe_threat(at)) {
                reason = "no enemy || not in uber alert || no threat";
                return 0;
            }
            if (cover_search_mode() == 0xFFFFFFFFu) {
                reason = "this->find_set_lock_cover failed";
                return 0;
            }
            setup_search_evaluator();
            if (queue_cover_search()) find_set_lock_state = 1;
            reason = "still processing";
            return -1;
        }
        if (!force) return -1;
    }
    return finish_find_set_lock_cover(reason);
}

int32_t human_brain_unit::finish_find_set_lock_cover(const char*& reason) {
    const bool forced_alive = forced_cover.id != link_no_id && forced_cover.resolve();
    if (!forced_alive && find_set_lock_state == 1) {
        reason = "still processing";
        return -1;
    }
    find_set_lock_state = 0;
    if (!held_cover_record()) {
        reason = "cannot find cover";
        return 0;
    }
    const uint16_t before = held_cover.holds() ? cover.id : link_no_id;
    if (!lock_held_cover(5000)) {
        reason = "cannot lock cover";
        return 0;
    }
    // Whether the brain's own check or a script's part took it.
    ai_npc* npc = owner();
    if (g_log_combat && npc && held_cover.holds() && cover.id != before) {
        const ai_map_object* map = npc->ai_map();
        const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
        log_printf("* [ai] combat: %s locks cover %s", npc->ai_npc_name(),
                   covers ? cover_name(*covers, cover.id) : "?");
    }
    if (!cover_task_.adopt_held_cover()) {
        reason = "cannot commit cover to AS";
        return 0;
    }
    set_cover_timeout(owner() ? owner()->ai_clock_ms() : 0);
    reason = "OK";
    return 1;
}

cover_record* human_brain_unit::best_cover_against(const vec3f& threat) {
    ai_npc* npc = owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    cover_manager* covers =
        map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
    std::unique_ptr<cover_strategy> s = covers ? threat_strategy(threat) : nullptr;
    if (!s) return nullptr;
    cover_search_filter f;
    f.flags = uint8_t(cover_search_filter::need_shape | cover_search_filter::need_free |
                      cover_search_filter::npc_test);
    // The combat scripts walk to their cover on the ground: a cover reached only over a cover
    // link (the top of a wall without stairs) would be locked and never reached.
    f.user = npc;
    f.accept = [](void* user, const cover_record& c) {
        const ai_map_object* m = static_cast<const ai_npc*>(user)->ai_map();
        // Before the NPC knows its region the region test of its own cover test holds.
        return !m || m->region() < 0 || c.conn_reg == m->region();
    };
    return covers->best_cover_now(*npc, s->callback(), f);
}

void human_brain_unit::setup_search_evaluator() {
    ai_npc* npc = owner();
    if (!npc) return;
    search_evaluator.bind(npc, membership());
    vec3f at;
    weak_ref threat_link;
    if (!describe_threat(at, &threat_link)) return;
    const ai_map_object* threat_map = npc->ai_map_of(threat_link);
    const ai_map_object* map = npc->ai_map();
    search_evaluator.setup(npc->ai_self(), threat_link, at,
                           threat_map ? threat_map->map_pos() : map_position{},
                           map ? map->group_allow_set() : nullptr, map ? map->group_forbid_set() : nullptr);
}

cover_record* human_brain_unit::best_combat_cover_now(float& score) {
    ai_npc* npc = owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    cover_manager* covers =
        map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
    if (!covers || covers->combat_covers().empty() || !search_evaluator.is_valid()) return nullptr;
    uint32_t mode = cover_search_mode();
    cover_record* found = nullptr;
    const combat_cover* cc = nullptr;
    score = covers->best_combat_cover(found, cc, search_evaluator, &mode);
    return found;
}

void human_brain_unit::cover_search_job() {
    ai_npc* npc = owner();
    if (forced_cover.id != link_no_id && forced_cover.resolve()) {
        find_set_lock_state = 0;
        return;
    }
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    cover_manager* covers =
        map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
    const uint32_t now = npc ? npc->ai_clock_ms() : 0;
    vec3f threat;
    const bool threat_known = covers && describe_threat(threat);
    // A saved search in flight comes back without its setup's links: set up again.
    if (threat_known && !search_evaluator.is_valid()) setup_search_evaluator();
    float combat_score = -FLT_MAX;
    cover_record* found = threat_known ? best_combat_cover_now(combat_score) : nullptr;
    const bool by_combat = found != nullptr;
    if (threat_known && !found) found = best_cover_against(threat);
    cover_record* current = held_cover_record();
    if (g_log_combat && npc && covers)
        log_printf("* [ai] combat: %s's cover search by \"%s\" finds %s", npc->ai_npc_name(),
                   by_combat ? "combat" : threat_rule(), found ? cover_name(*covers, found->id) : "no cover");
    if (!found || found == current) {
        if (!current) {
            find_set_lock_state = 0;
            cover_find_failed = saturated_add(now, 10000);
            return;
        }
    } else {
        take_found_cover(*found);
    }
    find_set_lock_state = 2;
}

void human_brain_unit::take_found_cover(cover_record& found) {
    ai_npc* npc = owner();
    const vec3f from = npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    float score = -FLT_MAX;
    score_cover_now(found, from, score);
    release_cover(0);
    set_cover(&found, score, combat.behaviour_type);
    cover_chosen_from = from;
    cover_chosen_id = found.id;
    cover_chosen_weight = cover_weight;
}

const char* human_brain_unit::threat_rule() const {
    return cover_search_mode() == 6 ? "nearenemy" : "hide";
}

std::unique_ptr<cover_strategy> human_brain_unit::threat_strategy(const vec3f& threat) const {
    // Hidden from the threat's side, within the common fighting range; a search in uber alert
    // looks for covers near the threat to search from.
    std::unique_ptr<cover_strategy> s = make_cover_strategy(threat_rule());
    ai_npc* npc = owner();
    if (!s || !npc) return nullptr;
    const float reach = combat.common_max_dist > 1.0f ? combat.common_max_dist * 2.0f : 20.0f;
    s->set_context(npc, npc->ai_enemy(), vec4f{threat.x, threat.y, threat.z, 1.0f}, 0.0f, reach, 0);
    return s;
}

bool human_brain_unit::score_cover_now(const cover_record& c, float& out) const {
    const ai_npc* npc = owner();
    return npc && score_cover_now(c, npc->ai_npc_position(), out);
}

bool human_brain_unit::score_cover_now(const cover_record& c, const vec3f& at, float& out) const {
    ai_npc* npc = owner();
    vec3f threat;
    if (!npc || !describe_threat(threat) || !npc->ai_cover_test(c, false)) return false;
    const std::unique_ptr<cover_strategy> s = threat_strategy(threat);
    if (!s) return false;
    const vec3f d{c.position.x - at.x, c.position.y - at.y, c.position.z - at.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const vec3f dir = dist > 0.0f ? vec3f{d.x / dist, d.y / dist, d.z / dist} : vec3f{0.0f, 0.0f, 0.0f};
    const cover_score_callback cb = s->callback();
    float score = -FLT_MAX;
    bool stop = false;
    if (!cb.evaluate || !cb.evaluate(cb.object, c, dir, dist, score, stop)) return false;
    out = score;
    return true;
}

bool human_brain_unit::cover_score_dropped() const {
    const cover_record* c = held_cover_record();
    if (!c || cover_weight <= -1.7014117e38f) return false;
    float now_score = 0.0f;
    const bool chosen = c->id == cover_chosen_id && cover_weight == cover_chosen_weight;
    if (!(chosen ? score_cover_now(*c, cover_chosen_from, now_score) : score_cover_now(*c, now_score)))
        return true;
    return cover_weight - now_score > combat.weight_delta;
}

// ---- the motors
// --------------------------------------------------------------------------------------------

bool human_brain_unit::step_planned_only = false;

void human_brain_unit::create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) {
    if (step_planned_only) {
        primary = (new ai_step_planned_motor(this, &movement))->bind(npc);
        secondary = nullptr;
        return;
    }
    primary = (new ai_scripted_motor(this, &movement))->bind(npc);
    secondary = (new ai_step_planned_motor(this, &movement))->bind(npc);
}

void human_brain_unit::on_movement_event(const str_shared& name) {
    if (name.is_null() || !name.c_str()) return;
    auto is_name = [&](const str_shared& n, const char* text) { return std::strcmp(n.c_str(), text) == 0; };
    const bool networked = owner() && owner()->ai_network_session();
    if (!networked && is_name(name, "step_based_start")) {
        if (step_based_motor++ == 0) movement.use_secondary_motor();
        return;
    }
    if (!networked && is_name(name, "step_based_stop")) {
        if (step_based_motor > 0 && --step_based_motor == 0) movement.use_primary_motor();
        return;
    }
    const uint8_t before = wounded;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    const uint32_t lie_time = human_params ? human_params->wounded_lie_time : 3000u;
    if (is_name(name, "entering_cover")) {
        cover_task_.on_entering_cover();
        if (wounded != 0) {
            wounded = 2;
            wounded_critical_activation = saturated_add(now, lie_time);
            // Going down in cover it holds its fire, on the lying queue it fires from there.
            stop_fire_queue();
        }
    } else if (is_name(name, "entering_cover_completed")) {
        if (tasks.current() == &cover_task_) cover_task_.on_cover_entered();
        if (wounded != 0) {
            wounded = 3;
            wounded_idle_time = 0;
        }
    } else if (is_name(name, "exiting_cover")) {
        cover_task_.release_cover();
    } else if (is_name(name, "exiting_cover_completed")) {
        // An entry still pending when the body left counts as made; then the cover task plans anew.
        if (mem_flags & cover_task::mem_entering) cover_task_.on_cover_entered();
        cover_task_.on_cover_exited();
    } else if (is_name(name, "wounded_lie_start")) {
        wounded = 4;
        check_time = 0;
        wounded_critical_activation = saturated_add(now, lie_time);
        // Laid down, it fires the lying queue at once.
        fire_weapon(true, 0, 0, 0, 0, 0);
    } else if (is_name(name, "wounded_lie")) {
        wounded = 5;
    } else if (is_name(name, "wounded_die")) {
        wounded = 6;
    }
    on_action_event(name.c_str());
    overpower.on_movement_event(name.c_str());
    if (wounded != before && g_log_combat && owner())
        log_printf("* [ai] combat: %s's wounded state %u -> %u on \"%s\"", owner()->ai_npc_name(),
                   unsigned(before), unsigned(wounded), name.c_str());
    ai_brain_unit::on_movement_event(name);
}

void human_brain_unit::on_anim_event(const char* name) {
    if (name && tasks.current() == &cover_task_) {
        // The cover's motions aim and fire on their marks.
        if (std::strcmp(name, "aim_begin") == 0)
            set_look_mode(1, "human_brain_unit::aim_begin");
        else if (std::strcmp(name, "aim_head") == 0)
            set_look_mode(2, "human_brain_unit::aim_begin");
        else if (std::strcmp(name, "aim_end") == 0)
            clear_aim_state();
        else if (std::strcmp(name, "fire_end") == 0)
            fire_end();
    }
    ai_brain_unit::on_anim_event(name);
    overpower.on_animation_event(name);
    if (name && owner() && std::strcmp(name, "ready_to_fall") == 0)
        down_time = saturated_add(owner()->ai_clock_ms(), 60000);
}

// ---- fire queues and reloads ---------------------------------------------------------------------

bool human_brain_unit::fire_weapon(bool start, uint32_t burst_min, uint32_t burst_max, uint32_t pause_min,
                                   uint32_t pause_max, uint8_t mode) {
    ai_npc* npc = owner();
    uint8_t kind = queue_given;
    if (burst_min == 0 && npc) {
        const human_class_params* h = human_params;
        if (wounded >= 2 && h) {
            kind = queue_lying;
            burst_min = h->wounded_lie_min_queue_size, burst_max = h->wounded_lie_max_queue_size;
            pause_min = h->wounded_lie_min_queue_interval, pause_max = h->wounded_lie_max_queue_interval;
        } else {
            bool close = false;
            if (enemy.is_alive() && npc->ai_npc_alive()) {
                const vec3f me = npc->ai_npc_position();
                const float dx = enemy_pos.x - me.x, dy = enemy_pos.y - me.y, dz = enemy_pos.z - me.z;
                close = dx * dx + dy * dy + dz * dz <= combat.close_distance * combat.close_distance;
            }
            kind = close ? queue_close : queue_far;
            burst_min = close ? combat.close_min_queue_size : combat.min_queue_size;
            burst_max = close ? combat.close_max_queue_size : combat.max_queue_size;
            pause_min = close ? combat.close_min_queue_interval : combat.min_queue_interval;
            pause_max = close ? combat.close_max_queue_interval : combat.max_queue_interval;
        }
    }
    if (wounded >= 2 && wounded <= 5 && npc) {
        if (start)
            wounded_idle_time = 0;
        else if (wounded_idle_time == 0 && human_params)
            wounded_idle_time = saturated_add(npc->ai_clock_ms(), human_params->wounded_lie_idle_time);
    }
    // A queue is logged when it opens or changes, and once when it stops.
    const bool changed = start != queue_firing || kind != queue_kind || burst_min != queue_sizes[0] ||
                         burst_max != queue_sizes[1] || pause_min != queue_pauses[0] ||
                         pause_max != queue_pauses[1];
    queue_kind = kind;
    queue_firing = start;
    queue_sizes[0] = burst_min, queue_sizes[1] = burst_max;
    queue_pauses[0] = pause_min, queue_pauses[1] = pause_max;
    const bool taken = ai_brain_unit::fire_weapon(start, burst_min, burst_max, pause_min, pause_max, mode);
    if (g_log_combat && npc && changed) {
        static const char* const kinds[] = {"given", "lying", "close", "far"};
        if (start)
            log_printf("* [ai] combat: %s opens a %s fire queue of %u-%u rounds every %u-%u ms%s",
                       npc->ai_npc_name(), kinds[kind], unsigned(burst_min), unsigned(burst_max),
                       unsigned(pause_min), unsigned(pause_max), taken ? "" : ", no weapon takes it");
        else
            log_printf("* [ai] combat: %s stops its fire queue", npc->ai_npc_name());
    }
    return taken;
}

void human_brain_unit::start_reload() {
    ai_npc* npc = owner();
    if (!npc) return;
    reload_end = saturated_add(npc->ai_clock_ms(), reload_time);
    if (reload_end == 0) reload_end = 1;
    reloading = true;
    ++reloads_started;
    npc->ai_reload_begin();
    if (g_log_combat) {
        uint32_t rounds = 0, size = 0;
        npc->ai_magazine(rounds, size);
        log_printf("* [ai] combat: %s reloads with %u of %u rounds, \"sc_reload\"", npc->ai_npc_name(),
                   unsigned(rounds), unsigned(size));
    }
}

void human_brain_unit::end_reload() {
    ai_npc* npc = owner();
    reload_end = 0;
    recharge_weapon();
    auto clear = [this](uint32_t n) { preconds[n >> 5] &= ~(1u << (n & 31)); };
    clear(P::precond_low_ammo);
    clear(P::precond_no_ammo);
    reloading = false;
    reload_requested = false;
    ++reloads_ended;
    if (!npc) return;
    npc->ai_reload_finish();
    if (g_log_combat) {
        uint32_t rounds = 0, size = 0;
        npc->ai_magazine(rounds, size);
        log_printf("* [ai] combat: %s has reloaded, %u of %u rounds", npc->ai_npc_name(), unsigned(rounds),
                   unsigned(size));
    }
}

bool human_brain_unit::reload_check(bool automatic) {
    ai_npc* npc = owner();
    if (!npc || !automatic || reloading || npc->ai_auto_reload_blocked()) return false;
    const bool need =
        bit_set(preconds, P::precond_no_ammo) ||
        (bit_set(preconds, P::precond_low_ammo) && !bit_set(preconds, P::precond_see_enemy_strict));
    if (!need) return false;
    static const str_shared action_param("combat_action");
    const float a = npc->ai_anim_param(action_param);
    const int running = int(std::lround(a));
    if (running == 6 || running == 7) return false;
    start_reload();
    stop_fire_queue();
    return true;
}

void human_brain_unit::update_reload() {
    ai_npc* npc = owner();
    if (!npc) return;
    if (reloading && reload_end != 0 && passed(reload_end, npc->ai_clock_ms())) end_reload();
    if (reloading || !npc->ai_npc_alive()) return;
    // A script's reload runs as the brain's own.
    if (reload_requested) {
        start_reload();
        stop_fire_queue();
        return;
    }
    // A ready NPC in danger reloads by itself once its magazine runs low.
    if (mental_state == mental_danger) reload_check(true);
}
