/*
 * Stores, clones and runs the monster action blocks. For most blocks one fields() list names the
 * saved members, and NPC_ACTION_FIELDS_IO builds loading, saving and copying from it, so a member
 * missing from the list is neither stored nor cloned. At run time an action resolves its weak
 * entity reference through vs_get_entities() to a script target, hands its members over, and those
 * that report completion signal finish only if the target accepted. Nothing is queued or retried:
 * a missing entity system, entity or target ends the call silently.
 */
#include "vs/blocks/actions/npc/monster_actions.h"

#include "core/log/log.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <climits>
#include <cmath>
#include <iterator>

namespace monster_actions_detail {

// Seconds stored, milliseconds held.
struct aggro_time_io {
    // A reference, so a successful read lands directly in the block's member; a failed one leaves
    // the old value.
    int32_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        float seconds = 0.0f;
        const bool ok = io(ar, key, name, seconds);
        if (ok) v = action_set_librarian_aggro::milliseconds_of(seconds);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        // Divided as double and narrowed once at the end: 1500 held is written as 1.5.
        float seconds = float(double(v) / 1000.0);
        io(ar, key, name, seconds);
    }
};

const action_attack_part::attack_type_name nosalis_attack_types[] = {
    {"none", 0},      {"attack_left", 1}, {"attack_right", 2},
    {"roar_left", 3}, {"roar_right", 4},  {"attack_ground", 5}};

} // namespace monster_actions_detail

template <class F> void action_set_lurkers_state::fields(F& f) {
    f.prop("state", state);
    f.prop("_force_nolair_attack", force_nolair_attack);
}
// The header only declares this fields() template, so its body and this expansion have to stay in
// the same source file.
NPC_ACTION_FIELDS_IO(action_set_lurkers_state)

void action_set_lurkers_state::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    if (!ents || !entity.is_alive()) return;
    vs_script_target* t = ents->script_target(entity);
    if (!t) return;
    // A live reference can still lead to a dead monster, so this second test is needed before the
    // state is set.
    if (!ents->is_alive_entity(entity)) {
        const str_shared who = ents->name_of(entity), owner = owner_name();
        // Both names stay in locals while their c_str() pointers are printed; a null pointer
        // becomes "" because %s must not receive null.
        log_printf("!G [%d][%s] Trying set state for dead monster [%s]", int(ents->frame_number()),
                   owner.c_str() ? owner.c_str() : "", who.c_str() ? who.c_str() : "");
        return;
    }
    if (t->vs_set_lurkers_state(state, force_nolair_attack)) finish.signal();
}

int32_t action_set_librarian_aggro::milliseconds_of(float seconds) {
    const double ms = double(seconds) * 1000.0;
    // Only NaN differs from itself. It must be caught here, since it would pass both range tests
    // below and reach the cast.
    if (!(ms == ms)) return 0;
    // The limits come before the cast because converting an out-of-range double to int32_t is
    // undefined; infinities end here too. In range, 1.2345 gives 1234 and -1.2345 gives -1234.
    if (ms >= 2147483647.0) return INT32_MAX;
    if (ms <= -2147483648.0) return INT32_MIN;
    return int32_t(std::trunc(ms));
}

template <class F> void action_set_librarian_aggro::fields(F& f) {
    f.prop("aggro_time", aggro_time, [](int32_t& v) { return monster_actions_detail::aggro_time_io{v}; });
    f.prop("force", force);
    f.prop("do_not_increase", do_not_increase);
    f.prop("do_not_decrease", do_not_decrease);
    f.prop("only_add_aggro", only_add_aggro);
}
NPC_ACTION_FIELDS_IO(action_set_librarian_aggro)

bool action_set_librarian_aggro::new_time(uint32_t current, uint32_t& out) const {
    // A negative time counts as 0, which keeps the unsigned arithmetic below from wrapping.
    const uint32_t aggro = aggro_time > 0 ? uint32_t(aggro_time) : 0u;
    if (only_add_aggro) {
        // Summed in 64 bits so overflow is seen: 4294967000 left plus 1000 is held at 4294967295.
        // This branch returns first, so the two do_not flags have no effect on it.
        const uint64_t sum = uint64_t(current) + aggro;
        out = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
        return true;
    }
    // Equal times pass both tests. With 5000 left and 3000 configured, do_not_increase refuses and
    // do_not_decrease alone lets 3000 through.
    if ((do_not_increase && current > aggro) || (do_not_decrease && current < aggro)) return false;
    out = aggro;
    return true;
}

void action_set_librarian_aggro::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    uint32_t current = 0, next = 0;
    // Order matters: current is filled by the target before new_time() reads it, and next is set
    // only when new_time() returns true.
    if (!t || !t->vs_librarian_remaining_aggression(current) || !new_time(current, next)) return;
    if (t->vs_set_librarian_aggression(next, force)) finish.signal();
}

void action_set_librarian_scripted_ex::set_scripted(const weak_ref& entity, bool on) {
    vs_entities* ents = vs_get_entities();
    if (vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr)
        t->vs_set_librarian_scripted(on);
}

template <class F> void action_aqua_male_mode::fields(F& f) {
    f.prop("set_water", set_water);
    f.prop("water", water);
    f.prop("set_tired", set_tired);
    f.prop("tired", tired);
}
NPC_ACTION_FIELDS_IO(action_aqua_male_mode)

template <class F> void action_aqua_monster_mode_new::fields(F& f) {
    f.prop("am_state", am_state);
    f.prop("tc", tc);
}
NPC_ACTION_FIELDS_IO(action_aqua_monster_mode_new)

template <class F> void action_aqua_female_state::fields(F& f) {
    f.prop("state", state);
}
NPC_ACTION_FIELDS_IO(action_aqua_female_state)

template <class F> void action_arahind_state::fields(F& f) {
    f.prop("state", state);
    // Passed as the whole milliseconds it holds, without the seconds conversion aggro_time gets.
    f.prop("state_timer", state_timer);
}
NPC_ACTION_FIELDS_IO(action_arahind_state)

template <class F> void action_group_behaviour_params::fields(F& f) {
    f.prop("_group_model", group_model);
    f.prop("_orbit_radius", orbit_radius);
}
NPC_ACTION_FIELDS_IO(action_group_behaviour_params)

NPC_ACTION_FIELDS_IO(action_pathfind_collision)
void action_pathfind_collision::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &object, "object");
}

void action_nosalis_female_action::enumerate_outputs(pin_visitor visit, void* user) {
    // Here object precedes the base pins, unlike in the other blocks. Links go by position, so
    // swapping these two calls would shift them.
    visit(user, &object, "object");
    action::enumerate_outputs(visit, user);
}
void action_nosalis_female_action::load_props(archive_stream& ar, uint16_t) {
    // Position first, then the attack part; save_props() keeps the same order.
    io_pos(ar);
    action_attack_part::load(ar);
}
void action_nosalis_female_action::save_props(archive_stream& ar) {
    io_pos(ar);
    action_attack_part::save(ar);
}
void action_nosalis_female_action::copy_from(const action_nosalis_female_action& o) {
    base_action::copy_from(o);
    action_attack_part::copy_from(o);
}
const action_attack_part::attack_type_name*
action_nosalis_female_action::attack_types(uint32_t& count) const {
    count = uint32_t(std::size(monster_actions_detail::nosalis_attack_types));
    return monster_actions_detail::nosalis_attack_types;
}

NPC_ACTION_FIELDS_IO(action_nosalis_female_state)

action_nosalis_female_anchor::~action_nosalis_female_anchor() {
    failed.reset();
    anchor.reset();
}
NPC_ACTION_FIELDS_IO(action_nosalis_female_anchor)
void action_nosalis_female_anchor::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &anchor, "anchor");
    visit(user, &failed, "failed");
}

NPC_ACTION_FIELDS_IO(action_nosalis_female_sleep)
void action_nosalis_female_sleep::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &anchor, "anchor");
}

NPC_ACTION_FIELDS_IO(action_monster_passive)

void action_monster_passive::set_mode(const weak_ref& entity, uint8_t m) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    // Deactivation also comes through here with mode 0, so finish can fire once when the mode is
    // set and again when it is cleared.
    if (t && t->vs_set_monster_passive(m)) finish.signal();
}
