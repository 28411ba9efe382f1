#include "ai/monsters/arahind_brain.h"

#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

namespace {

using namespace ai_precond_ids;
using namespace ai_script_ids;

uint32_t arahind_due(uint32_t a, uint64_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

uint32_t arahind_number(const vs_value& v) {
    uint32_t n = 0;
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}

const str_shared* arahind_name_of(const vs_value& v) {
    if (v.type == vs_value::type_string) return v.string();
    if (v.type == vs_value::type_named_id) return v.name();
    return nullptr;
}

const char* arahind_npc_name(const ai_brain_unit* b) {
    const ai_npc* o = b ? b->owner() : nullptr;
    return o ? o->ai_npc_name() : "?";
}

} // namespace

// ---- the light states' task ----------------------------------------------------------------------

void arahind_state_task::bind_arahind(arahind_brain_unit* b) {
    arahind = b;
    bind(b);
}

uint32_t arahind_state_task::now() const {
    const ai_npc* o = arahind ? arahind->owner() : nullptr;
    return o ? o->ai_clock_ms() : 0;
}

bool arahind_state_task::changed_held() const {
    return arahind && condition_set::test(arahind->preconds, precond_arahind_state_changed);
}

bool arahind_state_task::can_activate(bool restricted, bool dead) {
    return !restricted && !dead && state != 0;
}

void arahind_state_task::on_deactivate(brain_task* next) {
    monster_task::on_deactivate(next);
    // Stopped by the brain (no task after it), the states start over.
    if (!next) reset_states();
}

uint32_t arahind_state_task::state_duration(const arahind_class_params& p, uint8_t s, bool fake, float coef) {
    const uint32_t ms = p.intensity_timeouts[s < arahind_class_params::state_count ? s : 0];
    if (!fake) return ms;
    const float scaled = float(ms) * coef;
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(scaled);
}

arahind_state_task::step arahind_state_task::progress(uint8_t s, uint32_t timer, bool lit, bool lying,
                                                      uint32_t t, const arahind_class_params& p, bool fake,
                                                      float coef) {
    if (!lit) return step{uint8_t(lying ? max_state : 0), 0};
    if (t < timer) return step{s, timer};
    const uint8_t next = s < max_state ? uint8_t(s + 1) : max_state;
    return step{next, arahind_due(t, state_duration(p, next, fake, coef))};
}

void arahind_state_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    ai_npc* o = arahind ? arahind->owner() : nullptr;
    if (!o || !arahind->arahind_params || o->ai_health() <= 0.0f || changed_held()) return;
    const bool lit = fake_lighting || (arahind->look_player().is_alive() &&
                                       condition_set::test(arahind->preconds, precond_illuminated));
    const uint8_t before = state;
    const step s = progress(state, state_timer, lit, lay, now(), *arahind->arahind_params, fake_lighting,
                            fake_lighting_coef);
    state = s.state;
    state_timer = s.timer;
    if (state == before) return;
    state_prev = before;
    condition_set::raise(arahind->preconds, precond_arahind_state_changed);
    log_printf("* [ai] arahind %s: state %u -> %u", o->ai_npc_name(), unsigned(before), unsigned(state));
}

uint8_t arahind_state_task::choose_script() const {
    if (changed_held()) return scr_arahind_change_state;
    switch (state) {
    case 1:
        return scr_arahind_light_blinded;
    case 2:
        return scr_arahind_light_cover;
    case 3:
        return scr_arahind_light_crit;
    case 4:
        return scr_arahind_die;
    default:
        return scr_arahind_standup;
    }
}

void arahind_state_task::adjust_interrupts(precond_mask& interrupts, precond_mask& negative) const {
    monster_task::adjust_interrupts(interrupts, negative);
    if (changed_held()) interrupts.set(precond_arahind_state_changed);
}

bool arahind_state_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    if (!arahind) return monster_task::start_part(p);
    if (p.part == part_arahind_change_state) {
        if (arahind_number(p.data[0]) != 0) {
            switch (state) {
            case 1:
                arahind->face_enemy_stand = true;
                arahind->face_enemy_stand_speed = 0.0f;
                break;
            case 2:
                arahind->walk_only = true;
                break;
            case 3:
                if (!lay) set_lay(true);
                break;
            default:
                break;
            }
        } else {
            switch (state_prev) {
            case 1:
                arahind->face_enemy_stand = false;
                arahind->face_enemy_stand_speed = 0.0f;
                break;
            case 2:
                arahind->walk_only = false;
                break;
            case 3:
                set_weak(state == 4);
                break;
            default:
                break;
            }
            condition_set::clear(arahind->preconds, precond_arahind_state_changed);
        }
        part_done(this, false);
        return true;
    }
    if (p.part == part_arahind_die) {
        if (arahind->host) arahind->host->arahind_die();
        part_done(this, false);
        return true;
    }
    if (p.part == part_target_action && cur_scr_id == scr_arahind_light_crit && lay) {
        const str_shared* n = arahind_name_of(p.data[0]);
        if (n && *n == str_shared("arahind_critical")) {
            ai_part again = p;
            again.data[0].set_string(str_shared("arahind_already_critical"));
            return monster_task::start_part(again);
        }
    }
    return monster_task::start_part(p);
}

void arahind_state_task::set_weak(bool on) {
    if (on == weak) return;
    if (arahind && arahind->host)
        arahind->host->arahind_notify(on ? arahind_host::weak_begin : arahind_host::weak_finish, false);
    weak = on;
    if (arahind)
        log_printf("* [ai] arahind %s: %s", arahind_npc_name(arahind), on ? "weak" : "no longer weak");
}

void arahind_state_task::set_lay(bool on) {
    if (on == lay) return;
    if (arahind) {
        if (arahind->host)
            arahind->host->arahind_notify(on ? arahind_host::lay_begin : arahind_host::lay_finish, false);
        if (on) arahind->heavy_damage_time = 0;
    }
    lay = on;
    if (arahind)
        log_printf("* [ai] arahind %s: %s", arahind_npc_name(arahind), on ? "lies down" : "stands up");
}

void arahind_state_task::set_fake_lighting(bool on, float coefficient) {
    fake_lighting = on;
    fake_lighting_coef = coefficient;
    if (!arahind || !arahind->host) return;
    arahind->host->arahind_notify(on ? arahind_host::light_begin : arahind_host::light_finish, false);
    arahind->host->arahind_set_lit(on, false);
    arahind->lit = on;
    arahind->fake_only = false;
}

void arahind_state_task::force_die_state() {
    state = 4;
    state_prev = 3;
    const uint32_t d = arahind && arahind->arahind_params
                           ? state_duration(*arahind->arahind_params, 4, fake_lighting, fake_lighting_coef)
                           : 0;
    state_timer = arahind_due(now(), d);
    if (!weak) set_weak(true);
}

void arahind_state_task::force_crit_state(uint32_t ms) {
    state = 3;
    uint32_t d = ms;
    if (fake_lighting) {
        const float scaled = float(ms) * fake_lighting_coef;
        d = !(scaled > 0.0f) ? 0 : scaled >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(scaled);
    }
    state_timer = arahind_due(now(), d);
    if (!lay) set_lay(true);
}

float arahind_state_task::speed_limit() const {
    if (!arahind || cur_scr_id != scr_arahind_light_cover) return 1000.0f;
    const uint32_t full =
        arahind->arahind_params ? arahind->arahind_params->intensity_timeouts[state % 6] : 0;
    // The first second of the state she runs for her cover, then she walks.
    const uint64_t began = uint64_t(state_timer) >= full ? uint64_t(state_timer) - full : 0;
    return uint64_t(now()) < began + 1000u ? arahind->speed_for(2, false) : arahind->speed_for(1, false);
}

void arahind_state_task::reset_states() {
    if (arahind) {
        arahind->walk_only = false;
        arahind->face_enemy_stand = false;
        arahind->face_enemy_stand_speed = 0.0f;
    }
    if (weak) set_weak(false);
    if (lay) set_lay(false);
    state = state_prev = 0;
    state_timer = 0;
    if (arahind) condition_set::clear(arahind->preconds, precond_arahind_state_changed);
}

bool arahind_state_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!monster_task::load_state(ar, npc)) return false;
    uint32_t timer = 0;
    uint8_t s = 0, prev = 0;
    bool w = false, l = false, fake = false;
    float coef = 1.0f;
    io(ar, "_state_timer", io_time_left(timer, now()));
    io(ar, "_state", s);
    io(ar, "_state_prev", prev);
    io(ar, "_weak", w);
    io(ar, "_lay", l);
    io(ar, "_fake_lighting", fake);
    io(ar, "_fake_lighting_coef", coef);
    if (ar.failed()) return false;
    state_timer = timer;
    state = s > max_state ? 0 : s;
    state_prev = prev > max_state ? 0 : prev;
    // A loaded arahind is weak or lying as she was: nobody is told again.
    weak = w, lay = l, fake_lighting = fake;
    fake_lighting_coef = coef;
    return true;
}

void arahind_state_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    monster_task::save_state(ar, npc);
    uint32_t timer = state_timer;
    uint8_t s = state, prev = state_prev;
    bool w = weak, l = lay, fake = fake_lighting;
    float coef = fake_lighting_coef;
    io(ar, "_state_timer", io_time_left(timer, now()));
    io(ar, "_state", s);
    io(ar, "_state_prev", prev);
    io(ar, "_weak", w);
    io(ar, "_lay", l);
    io(ar, "_fake_lighting", fake);
    io(ar, "_fake_lighting_coef", coef);
}

// ---- the brain -----------------------------------------------------------------------------------

arahind_brain_unit::arahind_brain_unit() : monster_brain_unit(brain_kind::arahind) {
    state_task.bind_arahind(this);
    // The light states go before idling and the combat task behind it.
    tasks.remove(&do_nothing);
    tasks.add(&state_task);
    tasks.add(&do_nothing);
}

arahind_brain_unit::~arahind_brain_unit() {
    tasks.remove(&state_task);
}

bool arahind_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    bool poison = true, crits = true;
    io(ar, "_poison_present", poison);
    io(ar, "_crits_enabled", crits);
    if (ar.failed()) return false;
    poison_present = poison;
    crits_enabled = crits;
    // The light states are hers alone: the common brain saves only its own tasks.
    const ai_npc* o = owner();
    return state_task.load_state(ar, o ? o->ai_own_scripts() : nullptr);
}

void arahind_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    io(ar, "_poison_present", poison_present);
    io(ar, "_crits_enabled", crits_enabled);
    const ai_npc* o = owner();
    state_task.save_state(ar, o ? o->ai_own_scripts() : nullptr);
}

bool arahind_brain_unit::state_task_current() const {
    return tasks.current() == &state_task;
}

bool arahind_brain_unit::in_cover_crit() const {
    return state_task_current() && state_task.cur_scr_id == scr_arahind_light_cover && state_task.script() &&
           state_task.part_index() < state_task.script()->parts.size() &&
           state_task.current_part().part == ai_part_ids::part_arahind_change_state &&
           arahind_number(state_task.current_part().data[0]) == 2;
}

float arahind_brain_unit::movement_speed() const {
    float s = monster_brain_unit::movement_speed();
    if (walk_only) {
        const float walk = speed_for(1, false);
        if (s > walk) s = walk;
    }
    const float limit = state_task.speed_limit();
    return s < limit ? s : limit;
}

bool arahind_brain_unit::light_damage_allowed() const {
    if (!crits_enabled) return false;
    return !state_task_current() || !state_task.weak;
}

bool arahind_brain_unit::heavy_damage_allowed() const {
    return !state_task_current() || !state_task.lay;
}

bool arahind_brain_unit::take_poison() {
    if (!poison_present) return false;
    poison_present = false;
    if (host) host->arahind_notify(arahind_host::poison, false);
    return true;
}

arahind_brain_unit::light_change arahind_brain_unit::light_change_of(bool i0, bool f0, bool i1, bool f1) {
    light_change c;
    const bool ended = (i0 && !i1) || (f0 && !f1);
    const bool began = (!f0 && f1) || (!i0 && i1);
    if (ended && !i1) {
        c.event = arahind_host::light_finish;
        c.fake_only = !f0 && f1;
        c.lit = false;
        c.fake = c.fake_only;
        c.changed = true;
    } else if (began) {
        c.event = arahind_host::light_begin;
        c.fake_only = f1 && !i1;
        c.lit = true;
        c.fake = c.fake_only;
        c.changed = true;
    } else if ((i0 || f0) && !(i1 || f1)) {
        c.event = arahind_host::light_finish;
        c.changed = true;
    }
    return c;
}

void arahind_brain_unit::heavy_update(uint32_t elapsed) {
    const bool i0 = condition_set::test(preconds, precond_illuminated);
    const bool f0 = condition_set::test(preconds, precond_fake_illuminated);
    monster_brain_unit::heavy_update(elapsed);
    const bool i1 = condition_set::test(preconds, precond_illuminated);
    const bool f1 = condition_set::test(preconds, precond_fake_illuminated);
    const light_change c = light_change_of(i0, f0, i1, f1);
    if (c.changed) {
        if (host) {
            host->arahind_notify(arahind_host::event(c.event), c.fake_only);
            host->arahind_set_lit(c.lit, c.fake);
        }
        lit = c.lit;
        fake_only = c.fake;
    }
    if (ai_npc* o = owner())
        o->ai_set_anim_param(str_shared("stand_mode"),
                             state_task_current() && state_task.cur_scr_id == scr_arahind_light_cover ? 1.0f
                                                                                                      : 0.0f);
}

ai_group* arahind_brain_unit::create_group(const str_shared& name, const ai_group_world* world) {
    return new arahind_group(name, world);
}
