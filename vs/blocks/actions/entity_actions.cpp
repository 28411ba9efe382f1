#include "vs/blocks/actions/entity_actions.h"

#include "core/callbacks/member_callback_registry.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace entity_actions_detail {

// The low 5 bits read, the upper 3 kept.
struct move_flags_io {
    uint8_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = 0;
        const bool ok = io(ar, key, name, io_bits8(bits));
        if (ok) v = uint8_t((v & 0xE0) | (bits & 0x1F));
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint8_t bits = uint8_t(v & 0x1F);
        io(ar, key, name, io_bits8(bits));
    }
};

struct first_live {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen && e.is_alive()) {
            found = e;
            seen = true;
        }
    }
};

member_callback_registration reg_on_toggle("action_toggle:on_toggle",
                                           member_function<&action_toggle::on_toggle>(),
                                           callback_kind::block);

delegate toggle_call(action_toggle* b) {
    return delegate(b, member_function<&action_toggle::on_toggle>()).tagged(delegate::tag_block);
}

} // namespace entity_actions_detail

// ---- move -------------------------------------------------------------------------------------------------

action_move::~action_move() {
    failed.reset();
    dest.reset();
}

template <class F> void action_move::fields(F& f) {
    f.pin(dest);
    f.pin(failed);
    f.prop("flags", flags, [](uint8_t& v) { return entity_actions_detail::move_flags_io{v}; });
    f.prop("offset", offset);
}
NPC_ACTION_FIELDS_IO(action_move)

void action_move::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &dest, "dest");
    visit(user, &failed, "failed");
}

template <class F> void action_move2cover::fields(F& f) {
    f.prop("min_distance", min_distance);
    f.prop("max_distance", max_distance);
    f.prop("cover_type", cover_type);
    f.prop("follow_link", follow_link);
    f.prop("strict_lock", strict_lock);
    f.prop("accessibility_check", accessibility_check);
}
void action_move2cover::load_props(archive_stream& ar, uint16_t version) {
    action_move::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_move2cover::save_props(archive_stream& ar) {
    action_move::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_move2cover::copy_from(const action_move2cover& o) {
    action_move::copy_from(o);
    fields_copy(*this, o);
}

// ---- hits -------------------------------------------------------------------------------------------------

action_hit_base::~action_hit_base() {
    bone = str_shared();
    initiator_link.reset();
    initiator.reset();
}

template <class F> void action_hit_base::fields(F& f) {
    f.pin(initiator);
    f.prop("initiator", initiator_link, io_link);
    f.prop("amount", amount);
    f.prop("bone", bone, io_bone_text);
    f.prop("hit_type", hit_type);
    f.prop("flags", hit_flags[0], [this](bool& v) { return io_split_bits8(v, hit_flags[1]); });
    f.value(hit_flags[1]);
}
NPC_ACTION_FIELDS_IO(action_hit_base)

void action_hit_base::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &initiator, "initiator");
}

weak_ref action_hit_base::hit_initiator() {
    entity_actions_detail::first_live f;
    for_each_target(initiator, delegate(&f, member_function<&entity_actions_detail::first_live::take>()),
                    false);
    if (f.seen) return f.found;
    if (initiator_link.resolve()) return initiator_link.link;
    return weak_ref();
}

// ---- explode
// ------------------------------------------------------------------------------------------------

template <class F> void action_explode::fields(F& f) {
    f.pin(initiator);
    f.prop("amount", amount);
    f.prop("hit_type", hit_type);
}
NPC_ACTION_FIELDS_IO(action_explode)

void action_explode::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &initiator, "initiator");
}

weak_ref action_explode::explosion_initiator() {
    entity_actions_detail::first_live f;
    for_each_target(initiator, delegate(&f, member_function<&entity_actions_detail::first_live::take>()),
                    false);
    return f.found;
}

NPC_ACTION_FIELDS_IO(action_activate_deactivate)

// ---- toggle
// -------------------------------------------------------------------------------------------------

action_toggle::action_toggle()
    : action(true), toggle_input(this, member_function<&action_toggle::queue_toggle>()) {}

action_toggle::~action_toggle() {
    vs_cancel_call(vs_call_lists::frame_list, entity_actions_detail::toggle_call(this));
}

void action_toggle::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &toggle_input, "toggle");
}

void action_toggle::queue_toggle() {
    vs_queue_call(vs_call_lists::frame_list, entity_actions_detail::toggle_call(this));
}

// ---- attach and detach
// ----------------------------------------------------------------------------------------

action_attach::~action_attach() {
    bone = str_shared();
    owner_link.reset();
    owner.reset();
}

template <class F> void action_attach::fields(F& f) {
    f.pin(owner);
    f.prop("owner", owner_link, io_link);
    f.prop("bone", bone);
    f.prop("offset", offset);
    f.prop("auto_offset", auto_offset);
}
NPC_ACTION_FIELDS_IO(action_attach)

void action_attach::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &owner, "owner");
}

weak_ref action_attach::owner_entity() {
    entity_actions_detail::first_live f;
    for_each_target(owner, delegate(&f, member_function<&entity_actions_detail::first_live::take>()), false);
    if (f.seen) return f.found;
    if (owner_link.resolve()) return owner_link.link;
    return weak_ref();
}

action_detach::~action_detach() {
    owner_link.reset();
    owner.reset();
}

template <class F> void action_detach::fields(F& f) {
    f.pin(owner);
    f.prop("owner", owner_link, io_link);
}
NPC_ACTION_FIELDS_IO(action_detach)

void action_detach::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &owner, "owner");
}

weak_ref action_detach::owner_entity() {
    entity_actions_detail::first_live f;
    for_each_target(owner, delegate(&f, member_function<&entity_actions_detail::first_live::take>()), false);
    if (f.seen) return f.found;
    if (owner_link.resolve()) return owner_link.link;
    return weak_ref();
}

NPC_ACTION_FIELDS_IO(action_detach_all)
NPC_ACTION_FIELDS_IO(action_attach_vs)
NPC_ACTION_FIELDS_IO(action_attach_to_hud)
