// The claymore mine: its placement keys and saved state, the trigger box it watches while armed,
// the trip on an enemy of whoever set it, and the explosion (fragments, recoil, sounds) followed by
// its removal.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/forms/cform_restrictor.h"
#include "sound/manager/sound_manager.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

uint32_t mine_now() {
    return g_engine.timer.game_ms;
}

const char* mine_name(const uobject& o) {
    return o.name.is_null() ? "" : o.name.c_str();
}

// Built anew for each use: destroy() takes a queued call off by passing an equal delegate, so
// queueing and removal must both go through this helper.
delegate explode_call(claymore* c) {
    return make_member_delegate<&claymore::on_explode_cb>(c, delegate::tag_entity);
}

delegate destroy_call(claymore* c) {
    return make_member_delegate<&claymore::on_destroy_cb>(c, delegate::tag_entity);
}

// Rows 0 to 2 of a pose are its right, up and forward axes, row 3 its position.
vec3f row_of(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

// True when the sound manager took it.
// The lead every queued explosion takes, as the explosives' fuses do.
constexpr uint32_t mine_lead_ms = 66;

} // namespace

// False means nothing was played: an empty name, no sound manager, or a play that was refused. A
// record without an AI type, or an anchor that could not be made, still gives true, since the
// sound itself is running.
bool claymore::emit_sound(const str_shared& name, claymore& mine, const vec3f& at, const weak_ref& initiator,
                          bool echo) {
    if (name.is_null() || name.empty() || !g_sound) return false;
    sound_ref s;
    sound_find(s, name);
    sound_params sp;
    if (echo)
        sound_params_init_at(sp, mine.get_self_ref(), at, false, 0, 0);
    else
        sound_params_init_pos(sp, weak_ref(), at, false, 0, 0);
    if (!g_sound->play(s, sp, 0, mine.get_self_ref())) return false;
    const uint32_t ai = mine.claymore_own ? mine.claymore_own->sound_explode_ai_type : 0u;
    if (ai != 0) {
        // The AI noise is put down to whoever set the mine off; when that object is gone the mine
        // stands in, so create() gets a real object.
        uobject* from = initiator.get<uobject>();
        if (!from) from = &mine;
        if (sound_anchor* a =
                sound_anchor::create(from, at, nullptr, ai & sound_anchor::max_value, 5000,
                                     echo ? "claymore::emit_sound_echo" : "claymore::emit_sound")) {
            s.set_params(a);
            a->release();
        }
    }
    return true;
}

// The thrower comes before the activator, and each counts only while alive. Both the enemy test
// and the blame for the blast rest on this answer, which is empty when neither is left.
weak_ref claymore::initiator() const {
    if (missile.thrower.is_alive()) return missile.thrower;
    return activator.link.is_alive() ? weak_ref(activator.link) : weak_ref();
}

// Records the activator, replacing any earlier one, but does not arm: the state, the active flag
// and the trigger box are left to arm().
bool claymore::activate_by(const activation_record& r) {
    activation = 1;
    activator = r.activator;
    const uobject* by = activator.link.get<uobject>();
    log_printf("* [claymore] %u activated by %s", unsigned(id), by ? mine_name(*by) : "nobody");
    return true;
}

// Does nothing while a box exists, so a new size or offset takes effect only after drop_trigger().
void claymore::make_trigger() {
    if (trigger_form) return;
    zone_shape box;
    box.type = zone_shape_box;
    box.pose = trigger_offset;
    // The last column is forced to 0, 0, 0, 1, so the box gets a plain rotation and translation
    // whatever the stored offset holds there.
    box.pose.m[0][3] = box.pose.m[1][3] = box.pose.m[2][3] = 0.0f;
    box.pose.m[3][3] = 1.0f;
    box.extent = trigger_size;
    trigger_form = trigger_owner.make_trigger(*this, &box, 1, trigger);
}

// Both are cleared together: make_trigger() tests trigger_form, and a stale value there would keep
// the next arm() from making a box.
void claymore::drop_trigger() {
    trigger_form = nullptr;
    trigger.reset();
}

void claymore::arm() {
    active = true;
    fsm.item_fsm::switch_state(st_armed, 1);
    make_trigger();
    log_printf("* [claymore] %s armed, %s trigger", mine_name(*this), trigger_form ? "its" : "no");
}

// Keeps only the actor's heading, so a mine set down while he leans still stands upright. A right
// axis of (0.6, 0.3, 0) is flattened to (0.6, 0, 0) and scaled to (1, 0, 0), which gives a forward
// of (0, 0, 1).
matrix claymore::placement_pose(const matrix& actor, float v_offset) {
    const vec3f up{0.0f, 1.0f, 0.0f};
    vec3f x = row_of(actor, 0);
    x.y = 0.0f;
    float l = std::sqrt(x.x * x.x + x.z * x.z);
    // Written as a negated test so that a NaN length is caught too; a right axis that points
    // straight up or down falls back to world x.
    if (!(l > 1e-6f)) x = {1.0f, 0.0f, 0.0f}, l = 1.0f;
    x = x * (1.0f / l);
    // Upright on the actor's heading: forward across the right axis and up.
    const vec3f z = cross(x, up);
    x = cross(up, z);
    matrix m = matrix::identity();
    const vec3f at = row_of(actor, 3) + up * (std::isfinite(v_offset) ? v_offset : 0.0f);
    const vec3f rows[4] = {x, up, z, at};
    for (int r = 0; r < 4; ++r)
        m.m[r][0] = rows[r].x, m.m[r][1] = rows[r].y, m.m[r][2] = rows[r].z;
    return m;
}

void claymore::hands_use() {
    // Setting one down is the whole use: the hands' request ends with it.
    device::hands_use();
    place_from_holder();
}

bool claymore::place_from_holder() {
    uobject* h = parent.get<uobject>();
    // Only a mine its parent really holds, with at least one left in the stack, can be set down.
    if (!h || !missile.is_held_by(parent, false) || count == 0) return false;
    const matrix at = placement_pose(h->world, claymore_own ? claymore_own->claymore_v_offset : 0.0f);
    claymore* set = this;
    if (count > 1 && g_entity_manager) {
        // One of a stack: a copy is set down, the rest stay carried.
        const uint16_t new_id = g_entity_manager->allocate_high();
        // 0xFFFF stands for no id, so a failed allocation is caught below before anything is
        // cloned.
        const entity_manager::clone_triple t{id, new_id, 0xFFFF};
        u_vector<weak_ref> made;
        if (new_id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            log_printf("! claymore '%s': the copy to set down could not be made", mine_name(*this));
            return false;
        }
        set = uobject_cast<claymore>(made[0].get<uobject>());
        if (!set) return false;
        // A stack of 3 becomes a copy of 1 on the ground and 2 still carried. From here on the
        // work goes through set, which may be the copy or this mine itself.
        set->set_count(1);
        set_count(count - 1);
    }
    // The one who lays it throws it (its owner, whose enemies trip it) and activates it.
    set->missile.note_throw(parent, row_of(at, 3), row_of(at, 2), row_of(at, 0), -1.0f);
    activation_record by;
    by.activator.set(h);
    set->activate_by(by);
    set->active = true;
    // Arming is left to update(): the move below may only be queued, so the mine may not have
    // reached its place yet.
    set->arm_when_placed = true;
    // A mine with a living parent leaves through a queue, its holder's if it has one, else the
    // entity manager's. One without a parent is moved at once.
    if (set->parent.is_alive()) {
        if (set->holder)
            set->holder->queue_transfer_at(set, at);
        else if (g_entity_manager)
            g_entity_manager->queue_detach_place(set->id, at);
    } else {
        set->set_transform(at, 0);
    }
    // Makes sure update() runs, since that is where arm_when_placed is acted on.
    set->schedule_world_update();
    log_printf("* [claymore] %u set down by %s at %.2f %.2f %.2f, %u carried", unsigned(set->id),
               mine_name(*h), double(at.m[3][0]), double(at.m[3][1]), double(at.m[3][2]),
               unsigned(set == this ? 0u : count));
    return true;
}

void claymore::update(uint32_t time, matrix& m) {
    device::update(time, m);
    if (!arm_when_placed) return;
    // Armed once it lies where it was set down: the trigger box is made at its place there.
    if (parent.is_alive()) {
        // Still carried, so the queued move has not happened: ask for another update and look
        // again.
        schedule_world_update();
        return;
    }
    arm_when_placed = false;
    // A mine tripped or freed in the meantime has lost its active flag and must not be armed
    // again.
    if (active && mine_state() != st_tripped) arm();
}

// Takes the trigger box away but never makes one: passing st_armed here would switch the state and
// leave the mine without a box, which is why arming goes through arm().
void claymore::set_mine_state(uint8_t s) {
    fsm.item_fsm::switch_state(s, 1);
    if (s == st_free || s == st_tripped) {
        drop_trigger();
        active = false;
    }
    // Freed, it watches for nobody; a tripped mine keeps its activator for the blast's blame.
    if (s == st_free) deactivate();
}

// The setter is asked about the visitor, not the other way round. Once neither thrower nor
// activator is alive there is nobody to ask, and the mine trips on no one.
bool claymore::trips_on(const uobject* actor) const {
    const base_npc* npc = actor ? uobject_cast<base_npc>(const_cast<uobject*>(actor)) : nullptr;
    if (!npc || !npc->is_alive()) return false;
    const centity* by = uobject_cast<centity>(initiator().get<uobject>());
    return by && by->is_enemy(npc);
}

// Only st_armed leads to trip(), which leaves that state at once, so a second visitor cannot queue
// a second explosion.
void claymore::on_deferred_notify(const weak_ref& other, uint32_t value) {
    // Walking in and walking out both count.
    if (value > 1) return device::on_deferred_notify(other, value);
    const uint8_t s = mine_state();
    if (s == st_free || s == item_fsm::state_none || s == st_tripped) return;
    if (!trips_on(other.get<uobject>())) return;
    if (s == st_armed) trip();
}

void claymore::trip() {
    // Switched first, which drops the trigger box before the call is queued. The activator
    // survives this state, so initiator() still answers for the sound below.
    set_mine_state(st_tripped);
    const uint32_t now = mine_now();
    // With a delay of 500 at time 10000 the explosion is due at 10434; with a delay of 50 it is
    // due at 10000. Testing against the lead before subtracting keeps the unsigned difference from
    // wrapping.
    const uint32_t delay = claymore_own ? claymore_own->delay_exp : 0u;
    // A delay shorter than the lead runs on the queue's next pass.
    const uint32_t due = delay > mine_lead_ms ? now + (delay - mine_lead_ms) : now;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(explode_call(this), due);
    if (claymore_own) emit_sound(claymore_own->snd_trigger, *this, row_of(world, 3), initiator(), false);
    log_printf("* [claymore] %s tripped, %u ms to the explosion", mine_name(*this), due - now);
}

void claymore::explode(const weak_ref& by) {
    // Goes off once: a later call returns before it can fire more fragments or queue another
    // removal.
    if (exploded) return;
    exploded = true;
    const claymore_section* k = claymore_own;
    // A living killer passed in takes the blame ahead of the one who set the mine.
    const weak_ref who = by.is_alive() ? by : initiator();
    // The pose is copied once and the fragments, recoil and particles all start from the copy,
    // which is also what save_state() writes.
    firepoint_xform = world;
    const vec3f at = row_of(firepoint_xform, 3);
    const vec3f z = row_of(firepoint_xform, 2), x = row_of(firepoint_xform, 0),
                y = row_of(firepoint_xform, 1);
    uint32_t frags = 0;
    // Fragments need both a level and a record. The count is capped at 256, so a record asking for
    // 300 fires 256.
    if (k && g_level && k->ammo.buck_shot > 0) {
        weapon_bullet_params bp;
        for (float& v : bp.values)
            v = 1.0f;
        bp.material = 0xFFFF;
        bp.shoot_through = 0;
        // Spread over the half-width the mine's dispersion scale gives, ahead of its face.
        for (int32_t i = 0; i < k->ammo.buck_shot && i < 256; ++i) {
            // A random step of 0 gives u = -0.25 and 32767 gives +0.25, about 14 degrees to either
            // side of the face. The vertical v spans half of that, so the fan is wider than it is
            // high.
            const float u = (float(engine_random_step()) / 32767.0f - 0.5f) * 0.5f;
            const float v = (float(engine_random_step()) / 32767.0f - 0.5f) * 0.25f;
            vec3f d = z + x * u + y * v;
            const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (l > 1e-6f) d = d * (1.0f / l);
            g_level->bullets.fire(at, d, bp, k->ammo, who, get_self_ref(), 0, true);
            ++frags;
        }
    }
    // Kicked back off its face.
    if (shell && k) {
        shell->add_force(z * -k->recoil_power, true, 0xFFFF, nullptr);
        shell->wake_up();
    } else if (!shell) {
        debug_msg("! physics not allowed : [%s]", mine_name(*this));
    }
    // The flag alone is not enough: if the zone has gone since, the blast counts as dry.
    const bool wet = in_water && water_zone.link.is_alive();
    if (k) {
        if (wet) {
            emit_sound(k->snd_water_exp, *this, at, who, false);
            if (g_level && !k->water_surface_particles.empty())
                g_level->spawn_particles(firepoint_xform, {0, 0, 0}, k->water_surface_particles);
        } else {
            emit_sound(k->snd_exp, *this, at, who, false);
            // The echo belongs to dry blasts under the open sky; indoors and under water there is
            // none.
            if (g_level && g_level->environment.is_outdoor_at(at))
                emit_sound(k->snd_exp_echo, *this, at, who, true);
        }
    }
    // Removal is queued, not done here, because die() goes on using the mine after explode()
    // returns. Without a record it is due at once, on the game clock.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(destroy_call(this), mine_now() + (k ? k->delay_destroy : 0u));
    log_printf("* [claymore] %s exploded at %.2f %.2f %.2f, %u fragments%s", mine_name(*this), double(at.x),
               double(at.y), double(at.z), frags, wet ? ", under water" : "");
}

void claymore::on_destroy_cb() {
    if (g_entity_manager) g_entity_manager->request_destroy(this, false);
}

void claymore::die(const weak_ref& killer) {
    // Killed while waiting or armed, the mine goes off at once; killed after tripping, it leaves
    // the blast to the call already queued.
    device::die(killer);
    // Tripped already, its explosion is queued.
    if (mine_state() != st_tripped) explode(killer);
    // Must follow explode(): freeing the mine deactivates it, and explode() may still need the
    // activator when the killer is no longer alive.
    set_mine_state(st_free);
}

void claymore::destroy() {
    // Both calls are bound to this mine, so they come off the queue first; otherwise one could
    // fall due for a mine destroyed during its countdown.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        q->remove(explode_call(this));
        q->remove(destroy_call(this));
    }
    drop_trigger();
    device::destroy();
}

bool claymore::load_config(archive_stream& ar, uint16_t version) {
    if (!device::load_config(ar, version)) return false;
    uint16_t n = uint16_t(count > 0xFFFFu ? 0xFFFFu : count);
    io(ar, "count", n);
    // 0xFFFF is read as an empty stack, not as 65535 pieces.
    set_count(n == 0xFFFF ? 0u : n);
    io(ar, "trigger_size", trigger_size);
    // The archive holds the offset transposed, three rows of four: the translation in row 3 of
    // trigger_offset becomes column 3 here, so m[3][0] goes to t.m[0][3].
    matrix_43T t = matrix_43T::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = trigger_offset.m[c][r];
    io(ar, "trigger_offset", t);
    io(ar, "active_on_level", active_on_level);
    // The offset is replaced only after a good read; the count has already been taken by then.
    if (ar.failed()) return false;
    // Only three columns come from the archive, so identity supplies the fourth.
    trigger_offset = matrix::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            trigger_offset.m[c][r] = t.m[r][c];
    water_zone.reset();
    in_water = false;
    exploded = false;
    if (!active_on_level) drop_trigger();
    // A carried mine gets just the flag: without a place in the level it is neither switched to
    // st_armed nor given a box.
    active = active_on_level;
    // The level's armed mine watches from the start.
    if (active_on_level && !parent.is_alive()) arm();
    return true;
}

void claymore::save_config(archive_stream& ar) {
    device::save_config(ar);
    // Held to 0xFFFE so that a huge stack is never written as the value load_config() reads as
    // empty: 70000 is saved as 65534.
    uint16_t n = uint16_t(count > 0xFFFEu ? 0xFFFEu : count);
    io(ar, "count", n);
    io(ar, "trigger_size", trigger_size);
    matrix_43T t = matrix_43T::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = trigger_offset.m[c][r];
    io(ar, "trigger_offset", t);
    io(ar, "active_on_level", active_on_level);
}

// Reads in the order save_state() writes: base, missile, flags, the zone only when bit 0 is set,
// then the blast pose. A change to one must be made in the other.
bool claymore::load_state(archive_stream& ar, uint16_t version) {
    if (!device::load_state(ar, version)) return false;
    if (!missile.load_state(ar, version)) return false;
    uint8_t f = 0;
    io(ar, "flags", io_bits8(f));
    uint16_t zone = 0xFFFF;
    if (f & 1u) io(ar, "_water_zone", zone);
    io(ar, "_firepoint_xform", firepoint_xform);
    if (ar.failed()) return false;
    in_water = (f & 1u) != 0;
    water_zone.reset();
    // The zone is saved as an id and looked up again here; 0xFFFF means it was already gone at
    // saving, and the link stays empty.
    if (in_water && zone != 0xFFFF && g_entity_manager) water_zone.link = g_entity_manager->get_by_id(zone);
    active = (f & 2u) != 0;
    // Any box from before the load goes first, since make_trigger() would otherwise keep it.
    drop_trigger();
    if (f & 4u) {
        // Done without arm(), which would force active on; here that flag has its own saved bit.
        fsm.item_fsm::switch_state(st_armed, 1);
        make_trigger();
        // The one who set it down is its owner again, whose enemies trip it.
        const uobject* by = missile.thrower.get<uobject>();
        log_printf("* [claymore] %s loaded armed, %s trigger%s%s", mine_name(*this),
                   trigger_form ? "its" : "no", by ? ", set by " : "", by ? mine_name(*by) : "");
    }
    if (hud_anim_debug.get())
        log_printf("* [claymore] %s: loaded with %u", mine_name(*this), unsigned(count));
    return true;
}

void claymore::save_state(archive_stream& ar) {
    device::save_state(ar);
    missile.save_state(ar);
    // Bit 0 is in water, bit 1 active, bit 2 armed: an armed mine on dry land saves 6.
    uint8_t f = uint8_t((in_water ? 1u : 0u) | (active ? 2u : 0u) | (mine_state() == st_armed ? 4u : 0u));
    io(ar, "flags", io_bits8(f));
    const uobject* z = water_zone.link.get<uobject>();
    // A zone that is gone is written as 0xFFFF, not left out, because the reader expects the field
    // whenever bit 0 is set.
    uint16_t zone = z ? z->id : uint16_t(0xFFFF);
    if (f & 1u) io(ar, "_water_zone", zone);
    io(ar, "_firepoint_xform", firepoint_xform);
}
