/*
 * Implements the blocks that play and stop animations, particles, colour animations, HUD particles
 * and colour cubes. The per-entity methods turn an entity into its script target and pass it a
 * request built from the block's stored properties; an entity without one is skipped. Finish comes
 * from a callback for animations, from a queued call for timed colour animations, and at once for
 * most of the rest. Blocks that leave callbacks or queued calls behind withdraw them in unlink by
 * building an equal delegate again, so both sides must build it the same way.
 */
#include "vs/blocks/actions/anim_effect_actions.h"

#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "core/math/color.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"

#include <cmath>

namespace anim_effect_actions_detail {

// Collects the first live entity of a pin. The walk calls take for further entities too, so seen
// keeps a later one from replacing the first.
struct first_live_entity {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen && e.is_alive()) {
            found = e;
            seen = true;
        }
    }
};

// The collector lives on this stack frame and is used just for the length of the walk. If no
// linked entity is alive, an empty reference comes back.
weak_ref first_live(vs_block& b, const pin_output& pin) {
    first_live_entity f;
    b.for_each_target(pin, delegate(&f, member_function<&first_live_entity::take>()), false);
    return f.found;
}

// The preview model of the walk's object: read and dropped, written empty.
void io_object_preview(archive_stream& ar) {
    str_shared model("");
    io(ar, 8, "dbg_object_model", io_tagged(archive_string_kind::ref_model, model));
}

// Null when no entity layer is installed, when the entity is dead, or when the layer has no script
// target for it. Callers test the result and skip the entity.
vs_script_target* script_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}

// One shared string, built on first use, so that new requests need not create their own.
const str_shared& default_part() {
    static const str_shared name("default");
    return name;
}

} // namespace anim_effect_actions_detail

// ---- the animation request --------------------------------------------------------------------------

anim_request::anim_request() : bone_part(anim_effect_actions_detail::default_part()) {}

// Rounds a value to the nearest of steps equal parts of top. With top 2 and 100 steps, 0.516 is
// 25.8, plus 0.5 is 26.3, stored as 26. Negative values and those that are not finite give 0, so
// infinity becomes 0 and not the top step.
uint32_t anim_request::step_of(float v, float top, uint32_t steps) {
    if (!std::isfinite(v) || v <= 0.0f) return 0;
    if (v >= top) return steps;
    const double step = double(v) * steps / top + 0.5;
    return step >= steps ? steps : uint32_t(step);
}

void anim_request::set_blend(float v) {
    // The step count doubles as the mask of the field, which works while it is a run of low one
    // bits. step_of returns at most that count, so the speed bits above are not touched.
    packed[0] = (packed[0] & ~blend_steps) | step_of(v, max_blend, blend_steps);
}

void anim_request::set_speed(float v) {
    // The speed sits from bit 7 upwards in the same word; the blend below it is kept.
    packed[0] = (packed[0] & ~(speed_steps << 7)) | (step_of(v, max_speed, speed_steps) << 7);
}

void anim_request::set_force_looped(uint8_t v) {
    // Two bits are kept, so a value of 5 would be stored as 1.
    packed[1] = (packed[1] & ~(3u << looped_shift)) | (uint32_t(v & 3u) << looped_shift);
}

void anim_request::io_props(archive_stream& ar) {
    io(ar, "animation", io_animation_text(animation));
    io(ar, "bone_part", io_part_text(bone_part));
    // The packed fields cannot be bound to the archive by reference, so they go through locals.
    // What gets saved is the rounded value, not the number once passed to the setter.
    float b = blend(), s = speed();
    io(ar, "blend", b);
    io(ar, "speed", s);
    uint8_t looped = force_looped();
    io(ar, "force_looped", looped);
    // The first name is the stored key; the others name the bits.
    static const char* const flag_names[8] = {"flags", "inverted", "speed_replace", nullptr,
                                              nullptr, nullptr,    nullptr,         nullptr};
    bool flags[8] = {(packed[1] & overlay_bit) != 0, (packed[1] & inverted_bit) != 0,
                     (packed[1] & speed_replace_bit) != 0};
    io_bool8(ar, 0, flag_names, flags);
    // Saving ends here and leaves the packed words untouched; the rest puts loaded values back
    // through the setters, which clamp and round them.
    if (ar.is_writer()) return;
    set_blend(b);
    set_speed(s);
    set_force_looped(looped);
    // Cleared first, so that a flag loaded as false also turns off a bit that was set before.
    packed[1] &= ~(overlay_bit | inverted_bit | speed_replace_bit);
    if (flags[0]) packed[1] |= overlay_bit;
    if (flags[1]) packed[1] |= inverted_bit;
    if (flags[2]) packed[1] |= speed_replace_bit;
}

// ---- the animation blocks ---------------------------------------------------------------------------

anim_action_base::~anim_action_base() {
    request.bone_part = str_shared();
    request.animation = str_shared();
}

void anim_action_base::block_motion(vs_block_motion& out) const {
    // Unpacks the request into plain fields. The blend goes out twice, as a decoded value and as
    // its raw step.
    out.motion = request.animation;
    out.bone_part = request.bone_part;
    out.blend = request.blend();
    out.blend_bits = uint8_t(request.blend_bits());
    out.speed = request.speed();
    out.force_looped = request.force_looped();
    out.overlay = (request.packed[1] & anim_request::overlay_bit) != 0;
    out.inverted = (request.packed[1] & anim_request::inverted_bit) != 0;
    out.speed_replace = (request.packed[1] & anim_request::speed_replace_bit) != 0;
}

delegate anim_action_base::end_delegate() {
    // With nothing linked to finish there is nobody to tell, so the target receives an empty
    // delegate. unlink relies on the same test to skip its walk.
    return finish.size() ? npc_orders::finish_call(*this) : delegate();
}

namespace anim_effect_actions_detail {
void empty_motion_line(const char* format, const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    const str_shared name = ents ? ents->name_of(e) : str_shared();
    // The name is null without an entity layer and may be null with one; a null pointer must not
    // reach a text format.
    debug_msg(format, name.is_null() ? "" : name.c_str());
}
} // namespace anim_effect_actions_detail

void anim_action_base::activate_target(const weak_ref& entity) {
    // A request without a motion is logged and dropped before the entity is asked, and finish is
    // not signalled for it.
    if (request.animation.is_null() || request.animation.empty()) {
        anim_effect_actions_detail::empty_motion_line("!G cannot play empty animation on [%s]", entity);
        return;
    }
    // Finish is not signalled here: the target gets the delegate and calls it when it reports the
    // end.
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_play_motion(*this, end_delegate());
}

void anim_action_base::deactivate_target(const weak_ref& entity) {
    if (request.animation.is_null() || request.animation.empty()) {
        anim_effect_actions_detail::empty_motion_line("!G cannot deactivate empty animation on [%s]", entity);
        return;
    }
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity)) t->vs_stop_motion(*this);
}

namespace anim_effect_actions_detail {
// Carries the delegate to withdraw through the walk over the targets, since the walk passes
// nothing but the entity.
struct callback_withdrawal {
    delegate d;
    void take(const weak_ref& e) {
        if (vs_script_target* t = script_target_of(e)) t->remove_block_callbacks(d);
    }
};
} // namespace anim_effect_actions_detail

void anim_action_base::unlink() {
    if (!finish.size()) return;
    // Must equal the delegate given out in activate_target, because the entity finds the callback
    // to drop by comparison. The walk ends before w goes out of scope.
    anim_effect_actions_detail::callback_withdrawal w{end_delegate()};
    for_each_target(target,
                    delegate(&w, member_function<&anim_effect_actions_detail::callback_withdrawal::take>()),
                    true);
}

void anim_action_base::copy_from(const anim_action_base& o) {
    base_action::copy_from(o);
    if (&o != this) request.copy_from(o.request);
}

// Loading and saving share this function, so the order of the stored properties cannot drift apart
// between them.
void action_play_animation::io_props(archive_stream& ar) {
    io_pos(ar);
    npc_action_io::io_preview(ar, "dbg_model", "dbg_skel");
    request.io_props(ar);
}

void action_play_animation::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_play_animation::save_props(archive_stream& ar) {
    io_props(ar);
}

// The answer of a block without a motion target: no object, no cover (0xFFFF), no locator and no
// offset. Each field is overwritten, so nothing from an earlier use of out remains.
void action_play_animation::get_motion_target(motion_target& out) {
    out.object.reset();
    out.cover = 0xFFFF;
    out.locator = str_shared();
    for (bool& f : out.flags)
        f = false;
    out.offset = 0.0f;
}

// False means there is no failure signal; both out parameters are left unchanged.
bool action_play_animation::get_move_fail_signal(delegate&, bool&) {
    return false;
}

action_play_motion_ex::~action_play_motion_ex() {
    move.mov_fail.reset();
    move.object.reset();
}

void action_play_motion_ex::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &move.object, "object");
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &move.mov_fail, "mov_fail");
}

void action_play_motion_ex::io_own(archive_stream& ar) {
    anim_effect_actions_detail::io_object_preview(ar);
    io(ar, "object_attp_id", io_locator_text(move.object_attp_id));
    // Only the low six bits take part in the archive.
    io(ar, "flags0", io_masked_bits8(move.flags0, 0x3F));
    io(ar, "p2p_offset", move.p2p_offset);
    io(ar, "stick_to_ai_map", stick_to_ai_map);
}

void action_play_motion_ex::load_props(archive_stream& ar, uint16_t version) {
    action_play_animation::load_props(ar, version);
    io_own(ar);
}

void action_play_motion_ex::save_props(archive_stream& ar) {
    action_play_animation::save_props(ar);
    io_own(ar);
}

void action_play_motion_ex::copy_from(const action_play_motion_ex& o) {
    action_play_animation::copy_from(o);
    // The base copy has its own check for a self-copy. This one keeps the pins from being assigned
    // from their own links.
    if (&o == this) return;
    move.object.assign(o.move.object.begin(), o.move.object.end());
    move.mov_fail.assign(o.move.mov_fail.begin(), o.move.mov_fail.end());
    move.p2p_offset = o.move.p2p_offset;
    move.object_attp_id = o.move.object_attp_id;
    move.reserved = o.move.reserved;
    move.flags0 = o.move.flags0;
    stick_to_ai_map = o.stick_to_ai_map;
}

// Looks for the place to move to in three stages, and the first that succeeds ends the search: a
// live entity on the object pin, a fixed cover, then a cover picked by a chooser. If all fail, the
// object stays empty and the cover 0xFFFF, while flags, locator and offset are still filled in.
void action_play_motion_ex::get_motion_target(motion_target& out) {
    // Bits 0, 1, 2 and 5 become flags 0 to 3, so a stored 0x24 sets flags 2 and 3.
    out.flags[0] = move.flags0 & 0x01;
    out.flags[1] = move.flags0 & 0x02;
    out.flags[2] = move.flags0 & 0x04;
    out.flags[3] = move.flags0 & 0x20;
    out.locator = move.object_attp_id;
    out.offset = move.p2p_offset;
    out.object.reset();
    out.cover = 0xFFFF;
    const weak_ref object = anim_effect_actions_detail::first_live(*this, move.object);
    if (object.is_alive()) {
        out.object.set_entity(object);
        return;
    }
    // No entity there: a fixed cover the pin names, which the entity turns into its cover link.
    const uint16_t cover = npc_orders::first_cover(move.object);
    if (cover != link_no_id) {
        out.cover = cover;
        return;
    }
    // Else a chooser there picks one for the first target, against the level's player, within the
    // chooser's last window: one above 10 m is taken as 1, and it stays within 1..10 m.
    const cover_evaluator* chooser = npc_orders::first_chooser(move.object);
    if (!chooser) return;
    float radius = chooser->search.high;
    // Written as a negated comparison so that a window that is not a number also becomes 1. A
    // window of 25 gives 1, 7 stays 7, and 0.3 is raised to 1 by the next line.
    if (!(radius <= 10.0f)) radius = 1.0f;
    if (radius < 1.0f) radius = 1.0f;
    // The choice is made for the first live entity on the target pin. If that one is not an NPC,
    // no other target is tried and the cover stays unset.
    vs_script_target* t =
        anim_effect_actions_detail::script_target_of(anim_effect_actions_detail::first_live(*this, target));
    vs_npc_target* npc = t ? t->as_npc() : nullptr;
    vs_entities* ents = vs_get_entities();
    if (!npc) return;
    const uint16_t found =
        npc->vs_choose_cover(*chooser, ents ? ents->level_player() : weak_ref(), 0.0f, radius, 0);
    if (found != link_no_id) out.cover = found;
}

bool action_play_motion_ex::get_move_fail_signal(delegate& out, bool& flag) {
    if (!(move.flags0 & move_target_component::fail_signal_bit)) return false;
    // Bound straight to the pin, so calling it signals mov_fail without passing through a method
    // of the block. When the function returns false, out and flag are not written.
    out = delegate(&move.mov_fail, member_function<&pin_output::signal>());
    flag = (move.flags0 & move_target_component::fail_flag_bit) != 0;
    return true;
}

// ---- particles and colours --------------------------------------------------------------------------

template <class F> void action_play_particles::fields(F& f) {
    f.prop("particles", particles,
           [](str_shared& v) { return io_tagged(archive_string_kind::particles, v); });
    // Four flag bits are stored; request applies the same mask again, which also covers a value
    // set by other means than loading.
    f.prop("particles_flags", particles_flags, [](uint8_t& v) { return io_masked_bits8(v, 0x0F); });
}
NPC_ACTION_FIELDS_IO(action_play_particles)

particles_request action_play_particles::request() const {
    particles_request r;
    r.name = particles;
    r.flags = particles_flags & 0x0Fu;
    return r;
}

void action_play_particles::activate_target(const weak_ref& entity) {
    // No end callback is passed and finish follows at once, so it tells that the start was
    // handled, not that the particles have ended. It is signalled even if the entity has no script
    // target.
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_play_particles(request(), nullptr);
    finish_once();
}

void action_play_particles::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_stop_particles(request());
    finish_once();
}

NPC_ACTION_FIELDS_IO(action_particles_color)

void action_particles_color::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_particles_color(color);
    finish_once();
}

void action_particles_color::deactivate_target(const weak_ref&) {
    // The colour set on activation is not taken back here; deactivation just finishes.
    finish_once();
}
NPC_ACTION_FIELDS_IO(action_skeleton_smooth)

action_play_modifier::~action_play_modifier() {
    position.reset();
}

void action_play_modifier::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &position, "position");
}

template <class F> void action_play_modifier::fields(F& f) {
    // Only a visitor that offers an archive handles the preview entries; other visitors, such as a
    // copy, have no use for them.
    if constexpr (requires { f.archive(); }) npc_action_io::io_preview(f.archive(), "dbg_model", "dbg_skel");
    f.prop("attp", attp, io_locator_text);
    f.prop("modifier", modifier,
           [](str_shared& v) { return io_tagged(archive_string_kind::particles_modifier, v); });
    f.pin(position);
}
NPC_ACTION_FIELDS_IO(action_play_modifier)

weak_ref action_play_modifier::source_entity() {
    // With no live entity on the position pin the request carries an empty source, and the
    // modifier is still requested.
    return anim_effect_actions_detail::first_live(*this, position);
}

void action_play_modifier::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity)) {
        particles_modifier_request r;
        r.target = source_entity();
        r.modifier = modifier;
        t->vs_play_particles_modifier(r);
    }
    finish_once();
}

void action_play_modifier::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity)) {
        // Built in the same way as for the start, with the source looked up anew from the position
        // pin.
        particles_modifier_request r;
        r.target = source_entity();
        r.modifier = modifier;
        t->vs_stop_particles_modifier(r);
    }
    finish_once();
}

template <class F> void action_play_coloranim::fields(F& f) {
    f.prop("coloranim", coloranim,
           [](str_shared& v) { return io_tagged(archive_string_kind::ref_coloranim, v); });
    f.prop("looped", looped, io_bool32);
}
NPC_ACTION_FIELDS_IO(action_play_coloranim)

namespace anim_effect_actions_detail {
// The queue is searched by equality, so adding and removing must use the same object, method and
// tag. Building the delegate in this one place keeps them alike. The cast gives the pointer type
// that the base_action method expects.
delegate coloranim_stop(action_play_coloranim* b) {
    return delegate(static_cast<base_action*>(b), member_function<&base_action::on_deactivate>())
        .tagged(delegate::tag_block);
}
} // namespace anim_effect_actions_detail

action_play_coloranim::~action_play_coloranim() {
    // A stop still waiting in the queue would otherwise be called on a destroyed block.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(anim_effect_actions_detail::coloranim_stop(this));
}

void action_play_coloranim::on_activate() {
    vs_logic_services* s = vs_get_logic_services();
    // Looked up before the base call, since activate_target reads anim_ for each target it is
    // given. A missing animation leaves it null.
    anim_ = s && !coloranim.empty() ? s->find_color_anim(coloranim) : nullptr;
    action::on_activate();
    // A looped animation has no end to wait for and a missing one has nothing to play, so no stop
    // gets queued and finish is due now.
    if (looped || !anim_) finish_once();
}

void action_play_coloranim::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_play_coloranim(this, anim_);
    if (looped || !anim_) return;
    // An animation no longer than the lead would wrap its due time far ahead: it stops now.
    const uint32_t length = anim_->period();
    // If the lead were 50, a period of 1000 started at 5000 would be due at 5950, whereas a period
    // of 30 would give 30 - 50 in unsigned arithmetic.
    if (length <= stop_lead_ms) {
        deactivate_target(entity);
        return;
    }
    // The queued call is the block's on_deactivate, so when due it addresses the block as a whole
    // and not just this entity.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(anim_effect_actions_detail::coloranim_stop(this), vs_game_time() + length - stop_lead_ms);
}

void action_play_coloranim::deactivate_target(const weak_ref& entity) {
    forget_target(entity);
    finish_once();
}

// Kept apart from deactivate_target so that unlink can stop the animation without signalling
// finish. The block pointer is the key under which the target was told to play.
void action_play_coloranim::forget_target(const weak_ref& entity) {
    if (vs_script_target* t = anim_effect_actions_detail::script_target_of(entity))
        t->vs_stop_coloranim(this);
}

void action_play_coloranim::unlink() {
    // The queued stop goes first, then the playing animations, so neither the queue nor a target
    // is left holding this block.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(anim_effect_actions_detail::coloranim_stop(this));
    for_each_target(target, delegate(this, member_function<&action_play_coloranim::forget_target>()), true);
}

action_play_hud_particles::~action_play_hud_particles() {
    direction.reset();
}

void action_play_hud_particles::on_activate() {
    // HUD particles need no entity: with an empty target pin the effect is started once, using an
    // empty reference that activate_target ignores.
    if (!target.empty()) {
        action::on_activate();
        return;
    }
    activate_target(weak_ref());
}

void action_play_hud_particles::on_deactivate() {
    if (!target.empty()) {
        action::on_deactivate();
        return;
    }
    deactivate_target(weak_ref());
}

void action_play_hud_particles::activate_target(const weak_ref&) {
    weak_ref owner;
    struct first {
        weak_ref* out;
        void take(const weak_ref& e) {
            // Takes the first entity the walk reports and, unlike first_live, does not ask whether
            // it is alive. With no entity on the direction pin the owner stays empty.
            if (out->empty()) *out = e;
        }
    } f{&owner};
    for_each_target(direction, delegate(&f, member_function<&first::take>()), false);
    if (vs_hud_texts* h = vs_get_hud_texts())
        h->start_hud_particles(particles, hud_particles_type(), (bits & constrained_bit) != 0,
                               (bits & ignore_parent_rotation_bit) != 0, owner);
    finish_once();
}

void action_play_hud_particles::deactivate_target(const weak_ref&) {
    // Here the effect is found by its name, and a bit decides whether the stop is deferred. Finish
    // is not signalled, in contrast to the start.
    if (vs_hud_texts* h = vs_get_hud_texts())
        h->stop_hud_particles(particles, (bits & deferred_stop_bit) != 0);
}

void action_stop_hud_particles::on_activate() {
    // Stops by kind instead of by particle name, so it is not tied to the block that started the
    // effect.
    if (vs_hud_texts* h = vs_get_hud_texts()) h->stop_hud_particles_kind(hud_particles_type, deferred_stop);
}

void action_wipe_hud_particles::on_activate() {
    if (vs_hud_texts* h = vs_get_hud_texts()) h->wipe_hud_particles();
}

void action_play_hud_particles::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &direction, "direction");
}

template <class F> void action_play_hud_particles::fields(F& f) {
    f.pin(direction);
    f.prop("particles", particles,
           [](str_shared& v) { return io_tagged(archive_string_kind::particles, v); });
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        // The type shares one word with three flag bits. The archive stores them as separate
        // entries, while a visitor without an archive takes the whole word.
        uint16_t type = uint16_t(bits & type_mask);
        io(ar, "hud_particles_type", type);
        static const char* const names[8] = {"particles_flags", "particles_ignore_parent_rotation",
                                             "deferred_stop",   nullptr,
                                             nullptr,           nullptr,
                                             nullptr,           nullptr};
        bool flags[8] = {(bits & constrained_bit) != 0, (bits & ignore_parent_rotation_bit) != 0,
                         (bits & deferred_stop_bit) != 0};
        io_bool8(ar, 0, names, flags);
        // The word is built afresh from what was read, so bits outside the type and the three
        // flags are dropped.
        if (!ar.is_writer())
            bits = (type & type_mask) | (flags[0] ? constrained_bit : 0) |
                   (flags[1] ? ignore_parent_rotation_bit : 0) | (flags[2] ? deferred_stop_bit : 0);
    } else {
        f.value(bits);
    }
}
NPC_ACTION_FIELDS_IO(action_play_hud_particles)

hud_particles_block::hud_particles_block()
    : activate_input(this, member_function<&hud_particles_block::on_activate>()) {}

void hud_particles_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_stop_hud_particles::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_stop_hud_particles::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_stop_hud_particles::copy_from(const action_stop_hud_particles& o) {
    hud_particles_block::copy_from(o);
    fields_copy(*this, o);
}
template <class F> void action_stop_hud_particles::fields(F& f) {
    f.prop("hud_particles_type", hud_particles_type);
    f.prop("deferred_stop", deferred_stop);
}

template <class F> void action_play_particles_ex::fields(F& f) {
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        io(ar, "locator", io_locator_text(locator));
        // Has to come before the two values: on loading, the flag just read decides which of them
        // is marked unused.
        io(ar, "force_y", force_y);
        // Both values are read whichever is in use: the flag only marks the unused one.
        io(ar, force_y ? 0 : unused_key, "force_y_val", force_y_val);
        io(ar, force_y ? unused_key : 0, "offset", offset);
    } else {
        f.value(locator);
        f.value(offset);
        f.value(force_y);
        f.value(force_y_val);
    }
}

void action_play_particles_ex::activate_target(const weak_ref& entity) {
    vs_script_target* t = anim_effect_actions_detail::script_target_of(entity);
    // Without a script target nothing is played and finish is not signalled, which differs from
    // the plain particles block.
    if (!t) return;
    // The lift is this target's own: the stored offset stays as authored, for a save or a clone,
    // and the next target's height is never taken from this one.
    matrix_43T at = offset;
    float y = 0.0f;
    // With a wanted height of 5 and the locator at 3, the lift is 2. The identity replaces the
    // authored offset entirely, its rotation included. If the target cannot give the height, the
    // authored offset is used.
    if (force_y && t->vs_point_height(locator, y)) {
        at = matrix_43T::identity();
        at.m[1][3] = force_y_val - y;
    }
    // Finish depends on the target accepting the request, so a refused start does not signal it.
    if (t->vs_play_particles_at(request(), locator, at)) finish_once();
}

void action_play_particles_ex::deactivate_target(const weak_ref& entity) {
    vs_script_target* t = anim_effect_actions_detail::script_target_of(entity);
    if (t && t->vs_stop_particles_at(request(), locator)) finish_once();
}

void action_play_particles_ex::load_props(archive_stream& ar, uint16_t version) {
    action_play_particles::load_props(ar, version);
    // The base has already handled its own properties, so this adds just the extra ones. Saving
    // must keep the same order.
    fields_io_props(ar, version, *this);
}
void action_play_particles_ex::save_props(archive_stream& ar) {
    action_play_particles::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_play_particles_ex::copy_from(const action_play_particles_ex& o) {
    action_play_particles::copy_from(o);
    fields_copy(*this, o);
}

action_play_color_cube::action_play_color_cube() : action(true) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    str_shared level_cube;
    if (s && s->level_exists()) level_cube = s->level_color_cube();
    // A null string means there is no level or it names no cube; the block then starts out with
    // "default".
    color_cube = level_cube.c_str() ? level_cube : str_shared("default");
}

namespace {
// Asked anew on each use, because the level can change after the block was built. Gives a null
// string when no level exists.
str_shared level_cube() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->level_exists() ? s->level_color_cube() : str_shared();
}
} // namespace

void action_play_color_cube::on_activate() {
    // Goes straight to base_action, past the version in action; the colour cube is set once
    // through the engine and not per target.
    base_action::on_activate();
    vs_engine_ops* ops = vs_get_engine_ops();
    if (!ops) return;
    // A reset ignores both color_cube and blend_time and returns to the level's cube with a blend
    // time of 0.
    if (reset)
        ops->set_color_cube(level_cube(), 0);
    else
        ops->set_color_cube(color_cube, blend_time);
}

void action_play_color_cube::on_deactivate() {
    // Returns to the level's cube, not to the one in use before activation, and does so without
    // blending whatever reset says.
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->set_color_cube(level_cube(), 0);
}

template <class F> void action_play_color_cube::fields(F& f) {
    f.prop("color_cube", color_cube, io_choice_text);
    f.prop("blend_time", blend_time);
    f.prop("reset", reset);
}
NPC_ACTION_FIELDS_IO(action_play_color_cube)
