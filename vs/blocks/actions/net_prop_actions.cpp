#include "vs/blocks/actions/net_prop_actions.h"

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_script_target.h"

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
