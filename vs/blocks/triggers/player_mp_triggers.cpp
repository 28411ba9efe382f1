#include "vs/blocks/triggers/player_mp_triggers.h"

bool relation_filter(const weak_ref& a, const weak_ref& b, uint8_t relation,
                     bool (*friend_test)(const weak_ref&, const weak_ref&),
                     bool (*enemy_test)(const weak_ref&, const weak_ref&)) {
    if (relation == 0) return true;
    if (vs_same_entity(a, b)) return relation == 3;
    if (relation == 1) return friend_test && friend_test(a, b);
    if (relation == 2) return enemy_test && enemy_test(a, b);
    return true;
}

trigger_revive::trigger_revive()
    : trigger_entity_event(false, entity_event_kind::revive),
      resurrect_input(this, member_function<&trigger_revive::resurrect>()) {}

void trigger_revive::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &resurrect_input, "resurrect");
}

trigger_has_target::trigger_has_target()
    : lock_input(this, member_function<&trigger_has_target::lock>()),
      unlock_input(this, member_function<&trigger_has_target::unlock>()) {}

trigger_has_target::~trigger_has_target() {
    current.reset();
    ex_prop = str_shared();
    lost.reset();
    object.reset();
    target.reset();
}

void trigger_has_target::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &lock_input, "lock");
    visit(user, &unlock_input, "unlock");
}

void trigger_has_target::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "appear");
    visit(user, &lost, "lost");
    visit(user, &target, "target");
    visit(user, &object, "object");
}

void trigger_ammo_ready::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &not_ready, "Not Ready");
}

void trigger_base_used::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target, "target");
    visit(user, &base_a, "base_a");
    visit(user, &base_b, "base_b");
    visit(user, &base_c, "base_c");
    visit(user, &enemy, "enemy");
    visit(user, &ammo, "ammo");
    visit(user, &medkit, "medkit");
}

void trigger_property_bit::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "true");
    visit(user, &false_out, "false");
}
