// The arahind: her class record, her body's part in her light states and her poison.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/object/param_reader.h"
#include "game/weapons/bullets/hit_desc.h"

// ---- the class record --------------------------------------------------------------------------

void load_arahind_block(arahind_class_params& a, param_reader& r) {
    r.read_stringz("weak_signal", a.weak_signal);
    r.read_stringz("lay_event", a.lay_event);
    r.read_fp32("obstacle_radius", a.obstacle_radius);
    u_vector<uint32_t> timeouts;
    // The list is read through a block of its own, and the lambda's result tells whether the array
    // was read.
    const bool read = r.read_block("intensity_timeouts", [&timeouts](archive_stream& ar) {
        return ar.read_u32_array(0, "intensity_timeouts", timeouts);
    });
    // Without the list the durations already in the record stay as they are.
    if (!read) return;
    const uint32_t n = timeouts.size();
    // All the states are overwritten once a list is read. A list of 4 fills states 0 to 3 and sets
    // the rest to 0; entries past state_count are ignored.
    for (uint32_t i = 0; i < arahind_class_params::state_count; ++i)
        a.intensity_timeouts[i] = i < n ? timeouts[i] : 0u;
    // Every state is read by its place: a short list would leave the last states undefined.
    if (n < arahind_class_params::state_count)
        log_printf("#! [%s] intensity_timeouts holds %u of 6 durations, the rest are 0 ms", r.record(),
                   unsigned(n));
}

void save_arahind_block(const arahind_class_params& a, archive_stream& w) {
    w.write_stringz(0, "weak_signal", a.weak_signal);
    w.write_stringz(0, "lay_event", a.lay_event);
    w.write_fp32(0, "obstacle_radius", a.obstacle_radius);
    // The record's arrays count in 16 bits: the vector's form, not the counted buffer's.
    u_vector<uint32_t> timeouts;
    // The fixed array is copied out whole, so a saved list is never short when it is loaded again.
    for (uint32_t t : a.intensity_timeouts)
        timeouts.push_back(t);
    w.write_u32_array(0, "intensity_timeouts", timeouts);
}

void arahind_params::load_block(arahind_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    load_arahind_block(b.arahind, r);
}

void arahind_params::save_block(arahind_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    save_arahind_block(b.arahind, w);
}

// ---- the entity --------------------------------------------------------------------------------

void arahind::bind_class_params(arahind_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    arahind_block = b;
    if (arahind_brain_unit* a = arahind_brain()) {
        // The brain gets a pointer into the block, or null when there is none, so the block must
        // outlive the brain's use of it. load_config repeats this handover, which covers a brain
        // that was absent at binding.
        a->set_arahind_params(b ? &b->arahind : nullptr);
        a->set_host(this);
    }
}

bool arahind::load_config(archive_stream& ar, uint16_t version) {
    if (!monster::load_config(ar, version)) return false;
    move_yaw_param = ai_anim_param_index("move_yaw");
    // A newly configured arahind starts unlit, and arahind_die may deal its one death again.
    fake_light_only = lit = light_death_dealt = false;
    if (arahind_brain_unit* a = arahind_brain()) {
        a->set_host(this);
        a->set_arahind_params(arahind_block ? &arahind_block->arahind : nullptr);
    }
    return true;
}

bool arahind::load_state(archive_stream& ar, uint16_t version) {
    if (!monster::load_state(ar, version)) return false;
    uint8_t flags = 0;
    // Bit 0 is fake_light_only and bit 1 is lit, as save_state packs them. The members change only
    // after the read has succeeded.
    io(ar, "_flags", io_bits8(flags));
    if (ar.failed()) return false;
    fake_light_only = (flags & 1u) != 0;
    lit = (flags & 2u) != 0;
    return true;
}

void arahind::save_state(archive_stream& ar) {
    monster::save_state(ar);
    uint8_t flags = uint8_t((fake_light_only ? 1u : 0u) | (lit ? 2u : 0u));
    io(ar, "_flags", io_bits8(flags));
}

bool arahind::deactivate() {
    // The triggers join again when the level activates her anew.
    arahind_listeners.clear();
    return monster::deactivate();
}

void arahind::destroy() {
    // The listeners are plain pointers she does not own; they are dropped without a last call.
    arahind_listeners.clear();
    monster::destroy();
}

bool arahind::hit(hit_desc& h) {
    // A weak arahind takes seven times the power: a hit of 10 goes on as 70. The caller's record
    // is changed, and the base applies its own scaling to the raised value.
    if (arahind_brain_unit* a = arahind_brain(); a && a->weak()) h.power *= 7.0f;
    return monster::hit(h);
}

void arahind::on_hit_dealt(base_npc& victim, const hit_desc& h) {
    monster::on_hit_dealt(victim, h);
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    // Only the player can be poisoned, so hits on other victims end here, after the base has
    // handled them.
    if (!player || player != static_cast<uobject*>(&victim)) return;
    // take_poison decides whether this hit poisons; the log line follows only when it agrees.
    if (arahind_brain_unit* a = arahind_brain(); a && a->take_poison())
        log_printf("* [ai] arahind %s poisons %s", ai_npc_name(), victim.ai_npc_name());
}

bool arahind::kind_damage_preset(uint32_t& preset) const {
    const arahind_brain_unit* a = arahind_brain();
    if (!a || !a->lying()) return false;
    // The preset is written only while she lies down. In the other cases the caller's value is
    // untouched and false is returned.
    preset = 6;
    return true;
}

const char* arahind::kind_death_state(const hit_desc& h) const {
    (void)h;
    const arahind_brain_unit* a = arahind_brain();
    if (!a) return nullptr;
    // The cover crit is tested before lying, so its death is chosen when both hold.
    if (a->in_cover_crit()) return "arahind_die_cover";
    if (a->lying()) return "arahind_die_crit";
    // Without a physics body the velocity counts as zero, which rules out the moving death.
    const vec3f v = ph_body ? ph_body->get_last_velocity() : vec3f{0.0f, 0.0f, 0.0f};
    const float yaw = ai_anim_param(str_shared("move_yaw"));
    // The speed is compared squared to spare a root: 36 stands for a speed of 6. A velocity of (5,
    // 0, 4) gives 41 and passes, (4, 0, 4) gives 32 and fails. The yaw must also lie strictly
    // between -0.25 and 0.25; otherwise null reports no death state of her own.
    if (v.x * v.x + v.y * v.y + v.z * v.z > 36.0f && yaw < 0.25f && yaw > -0.25f) return "arahind_die_moving";
    return nullptr;
}

void arahind::on_anim_event(const str_shared& event) {
    arahind_brain_unit* a = arahind_brain();
    if (a && arahind_block && !event.is_null() && !arahind_block->arahind.lay_event.is_null() &&
        event == arahind_block->arahind.lay_event) {
        // The lay event is hers even when the state task is not current: it then changes nothing,
        // but still does not reach the base.
        if (a->state_task_current()) a->state_task.set_lay(true);
        return;
    }
    monster::on_anim_event(event);
}

void arahind::on_movement_event(const str_shared& event) {
    arahind_brain_unit* a = arahind_brain();
    if (a && arahind_block && !event.is_null() && !arahind_block->arahind.weak_signal.is_null() &&
        event == arahind_block->arahind.weak_signal) {
        // As with the lay event, a weak signal that comes outside the state task is swallowed.
        if (a->state_task_current()) a->state_task.set_weak(true);
        return;
    }
    monster::on_movement_event(event);
}

bool arahind::add_arahind_listener(arahind_listener* l) {
    if (!l) return false;
    // Joining twice succeeds without a second entry, so a listener is told once per event and one
    // removal is enough.
    for (arahind_listener* x : arahind_listeners)
        if (x == l) return true;
    return arahind_listeners.push_back(l) != nullptr;
}

bool arahind::remove_arahind_listener(arahind_listener* l) {
    for (uint32_t i = 0; i < arahind_listeners.size(); ++i)
        if (arahind_listeners[i] == l) {
            arahind_listeners.erase(i);
            return true;
        }
    return false;
}

// Brings one listener up to date: it gets exactly one call for light, one for weakness and one for
// lying, a begin or a finish. Without a brain the last two are reported as finished.
void arahind::tell_state(arahind_listener& l) const {
    const arahind_brain_unit* a = arahind_brain();
    if (lit)
        l.on_light_begin(fake_light_only);
    else
        l.on_light_finish(fake_light_only);
    if (a && a->weak())
        l.on_weak_begin();
    else
        l.on_weak_finish();
    if (a && a->lying())
        l.on_lay_begin();
    else
        l.on_lay_finish();
}

void arahind::arahind_notify(event e, bool fake_only) {
    // A listener may leave while it is told: walk a copy.
    u_vector<arahind_listener*> told;
    for (arahind_listener* l : arahind_listeners)
        told.push_back(l);
    // A listener removed during the walk is still in the copy and is still called, so it must stay
    // alive until the walk ends. One that joins meanwhile first hears the next event.
    for (arahind_listener* l : told) {
        switch (e) {
        case weak_begin:
            l->on_weak_begin();
            break;
        case weak_finish:
            l->on_weak_finish();
            break;
        case light_begin:
            l->on_light_begin(fake_only);
            break;
        case light_finish:
            l->on_light_finish(fake_only);
            break;
        case lay_begin:
            l->on_lay_begin();
            break;
        case lay_finish:
            l->on_lay_finish();
            break;
        case poison:
            l->on_poison();
            break;
        }
    }
}

void arahind::arahind_die() {
    // Her death comes with the entity manager's next pass: the dying script may run again before.
    if (light_death_dealt || health <= 0.0f) return;
    light_death_dealt = true;
    hit_desc h;
    // The death is credited to the player when there is one; otherwise the initiator keeps its
    // default.
    if (uobject* player = g_level ? g_level->player_entity() : nullptr) h.initiator.set_object(player);
    h.power = 100000.0f;
    h.impulse = 100000.0f;
    h.type = 3;
    h.bone = 0xFFFF;
    h.direction = h.direction2 = normal16_pack(0.0f, 0.0f, 1.0f);
    // Sets bit 0x80 and clears bits 0x02 and 0x04, leaving the others alone: flags of 0x07 become
    // 0x81.
    h.flags = uint16_t((h.flags | 0x80u) & ~0x06u);
    log_printf("* [ai] arahind %s dies of the light", ai_npc_name());
    // The blow goes through her own hit, so a weak arahind has even this power multiplied by
    // seven.
    hit(h);
}
