#include "vs/blocks/actions/net_prop_actions.h"

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <cmath>

namespace {

vs_net_props* g_net_props = nullptr;

vs_script_target* target_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    return ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
}

} // namespace

void vs_set_net_props(vs_net_props* p) {
    g_net_props = p;
}

vs_net_props* vs_get_net_props() {
    return g_net_props;
}

void net_prop_for_team_players(const vs_container* script, uint8_t team, uint32_t prop, int32_t idx,
                               int32_t value, const str_shared& comment, int32_t add) {
    vs_net_props* s = vs_get_net_props();
    if (!s || prop == net_prop_ref::none) return;
    const uint32_t count = s->slot_count();
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (team != 0 && s->slot_team(slot) != team) continue;
        if (vs_script_target* t = target_of(s->slot_player(slot)))
            t->vs_set_net_prop(script, prop, idx, value, comment, add);
    }
}

void action_net_prop::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!t) return;
    t->vs_set_net_prop(owner_container(), prop.prop_id, -1, prop.delta, comments, 1);
    finish_once();
}

void action_net_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop::copy_from(const action_net_prop& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_net_prop_bit::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!t) return;
    t->vs_set_net_prop(owner_container(), prop.prop_id, int32_t(prop.idx % 32u), prop.value ? 1 : 0, comments,
                       0);
    finish_once();
}

void action_net_prop_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_bit::copy_from(const action_net_prop_bit& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_zone_prop::activate_target(const weak_ref& entity) {
    vs_script_target* t = target_of(entity);
    if (!t) return;
    vs_entities* ents = vs_get_entities();
    if (team != 0 && ents && ents->is_player(entity)) {
        vs_net_props* s = vs_get_net_props();
        const uint32_t slot = s ? s->slot_of(entity) : vs_net_props::no_slot;
        if (slot == vs_net_props::no_slot || s->slot_team(slot) != team) return;
    }
    t->vs_set_net_prop(owner_container(), prop.prop_id, -1, prop.delta, comments, 1);
    finish_once();
}

void action_zone_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_zone_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_zone_prop::copy_from(const action_zone_prop& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

namespace {

// The team of the entity's player slot; false for an entity without one.
bool slot_team_of(const weak_ref& entity, vs_net_props*& s, uint8_t& team) {
    s = vs_get_net_props();
    if (!s || !entity.is_alive()) return false;
    const uint32_t slot = s->slot_of(entity);
    if (slot == vs_net_props::no_slot) return false;
    team = s->slot_team(slot);
    return true;
}

} // namespace

void action_team_prop::activate_target(const weak_ref& entity) {
    vs_net_props* s = nullptr;
    uint8_t team = 0;
    if (!slot_team_of(entity, s, team)) return;
    s->team_prop_add(team, prop.prop_id, prop.delta);
    finish_once();
}

void action_team_prop::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop::copy_from(const action_team_prop& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_team_prop_bit::activate_target(const weak_ref& entity) {
    vs_net_props* s = nullptr;
    uint8_t team = 0;
    if (!slot_team_of(entity, s, team)) return;
    s->team_prop_bit(team, prop.prop_id, prop.idx % 32u, prop.value);
    finish_once();
}

void action_team_prop_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop_bit::copy_from(const action_team_prop_bit& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

net_prop_block::net_prop_block() : activate_input(this, member_function<&net_prop_block::activate>()) {}

void net_prop_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_net_prop_players::activate() {
    net_prop_for_team_players(owner_container(), team, prop.prop_id, -1, prop.delta, comments, 1);
}

void action_net_prop_players::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_players::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_players::copy_from(const action_net_prop_players& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_net_prop_bit_players::activate() {
    net_prop_for_team_players(owner_container(), team, prop.prop_id, int32_t(prop.idx % 32u),
                              prop.value ? 1 : 0, comments, 0);
}

void action_net_prop_bit_players::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_net_prop_bit_players::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_net_prop_bit_players::copy_from(const action_net_prop_bit_players& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_team_prop2::activate() {
    if (vs_net_props* s = vs_get_net_props()) s->team_prop_add(team, prop.prop_id, prop.delta);
}

void action_team_prop2::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop2::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop2::copy_from(const action_team_prop2& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_team_prop2_bit::activate() {
    if (vs_net_props* s = vs_get_net_props())
        s->team_prop_bit(team, prop.prop_id, prop.idx % 32u, prop.value);
}

void action_team_prop2_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_team_prop2_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_team_prop2_bit::copy_from(const action_team_prop2_bit& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_money_back::activate() {
    vs_net_props* s = vs_get_net_props();
    if (!s || !s->owns_state()) return;
    if (!zeroize && (team == 0 || player_money_prop == net_prop_ref::none)) return;
    if (resp_cost_prop == net_prop_ref::none || resp_summ_prop == net_prop_ref::none) return;
    const vs_container* script = owner_container();
    const str_shared no_comment;
    const uint32_t count = s->slot_count();
    for (uint32_t slot = 0; slot < count; ++slot) {
        vs_script_target* t = target_of(s->slot_player(slot));
        if (!t) continue;
        const int32_t e = s->slot_value(slot, summ ? resp_summ_prop : resp_cost_prop);
        t->vs_set_net_prop(script, resp_cost_prop, -1, 0, no_comment, 0);
        t->vs_set_net_prop(script, resp_summ_prop, -1, 0, no_comment, 0);
        if (zeroize || e < 0) continue;
        const bool dead = s->slot_dead(slot);
        if (alive_only && dead) continue;
        if (s->slot_team(slot) != team) continue;
        const float payback = dead ? dead_payback : alive_payback;
        t->vs_set_net_prop(script, player_money_prop, -1, int32_t(std::trunc(float(e) * payback + 0.5f)),
                           no_comment, 1);
    }
}

void action_money_back::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_money_back::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_money_back::copy_from(const action_money_back& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
