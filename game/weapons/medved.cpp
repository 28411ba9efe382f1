// The dynamite launcher: a pull plays the fire motion and its event lets one lit stick of the
// holder's dynamite fly with the fuse the aim button set; the magazine counts the loaded sticks
// and the model shows them.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* medved_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

void medved_set_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}

// The stick's start: along the aim, level sideways (straight up or down keeps an x side).
matrix medved_throw_xform(const vec3f& pos, const vec3f& dir) {
    vec3f side = cross(vec3f{0.0f, 1.0f, 0.0f}, dir);
    const float l = length(side);
    side = l > 1e-6f ? side * (1.0f / l) : vec3f{1.0f, 0.0f, 0.0f};
    matrix m = matrix::identity();
    medved_set_row(m, 0, side);
    medved_set_row(m, 1, cross(dir, side));
    medved_set_row(m, 2, dir);
    medved_set_row(m, 3, pos);
    return m;
}

} // namespace

uint64_t weapon_medved::stick_bits(uint8_t type, uint32_t count) {
    if (type != 0 && type != 2) return 0;
    const uint32_t first = type == 0 ? 33u : 36u;
    uint64_t bits = 0;
    for (uint32_t i = 0; i < count && i < weapon_medved_section::sticks; ++i)
        bits |= uint64_t(1) << (first - i);
    return bits;
}

void weapon_medved::show_patrons(uint32_t count) {
    const uint64_t bits = stick_bits(ammo_type, count);
    if (bits == shown_sticks) return;
    shown_sticks = bits;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: sticks shown 0x%llx", medved_name(*this), (unsigned long long)bits);
}

uobject* weapon_medved::stick_stock() const {
    const weapon_medved_section* d = medved_desc();
    const uobject* holder = parent.get<uobject>();
    if (!d || !holder || ammo_type >= d->ammo_classes.size()) return nullptr;
    const str_shared& name = d->ammo_classes[ammo_type];
    if (name.empty()) return nullptr;
    const uint32_t cls = crc32(name.c_str(), name.length());
    for (const weak_ref& c : holder->children) {
        dynamite* s = uobject_cast<dynamite>(c.get<uobject>());
        if (s && s->params && s->params->class_id == cls && s->missile.stack_count != 0) return s;
    }
    return nullptr;
}

bool weapon_medved::throw_stick() {
    fired_dynamite = false;
    const weapon_medved_section* d = medved_desc();
    dynamite* stock = uobject_cast<dynamite>(stick_stock());
    const uint32_t loaded = get_loaded(true);
    // The stock is looked at first: without a stick to throw nothing is spent.
    if (!d || !stock || loaded == 0) {
        log_printf("* [weapon] %s: no stick to throw (%u loaded)", medved_name(*this), loaded);
        return false;
    }
    dynamite* thrown = stock;
    if (stock->missile.stack_count > 1) {
        if (!g_entity_manager) return false;
        // One of the stack: a copy leaves, the rest stays with the holder.
        const uint16_t id = g_entity_manager->allocate_high();
        const entity_manager::clone_triple t{stock->id, id, 0xFFFF};
        u_vector<weak_ref> made;
        if (id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            log_printf("! [weapon] %s: the stick could not be made", medved_name(*this));
            return false;
        }
        thrown = uobject_cast<dynamite>(made[0].get<uobject>());
        if (!thrown) return false;
        thrown->set_count(1);
        stock->set_count(stock->missile.stack_count - 1u);
    }
    set_loaded(loaded - 1u, true);
    // From the muzzle along the holder's aim.
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    const matrix m = medved_throw_xform(pos, dir);
    const uint32_t fuse_ms = fuse_seconds * 1000u;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: stick thrown, fuse %u ms, %u loaded", medved_name(*this), fuse_ms,
                   get_loaded(true));
    const weak_ref by = parent.is_alive() ? parent : get_self_ref();
    // Its blast counts as the launcher's, and it strikes to explode only once the contact delay
    // is over (a strike before that leaves it to its fuse).
    if (params) thrown->explosive.weapon_clsid = params->class_id;
    const uint64_t contact = uint64_t(g_engine.timer.game_ms) + d->collision_exp_delay;
    thrown->launch_timer = contact > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(contact);
    thrown->execute_throw(by, m, fuse_ms, d->throw_speed, false, false, true);
    show_patrons(get_loaded(true));
    return true;
}

bool weapon_medved::own_input(uint32_t action, bool pressed) {
    if (action != 30 || !pressed || !line) return false;
    const uint8_t s = fsm.state;
    if (is_reloading() || s == 13 || s == 42 || s == 14) return false;
    cycle_fuse();
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: fuse %u s", medved_name(*this), fuse_seconds);
    return true;
}

bool weapon_medved::own_state_entry(uint8_t s) {
    // The rest waits for the fire motion, whose event is still to come.
    if (fire_motion && (s == 0 || s == 3)) return true;
    return weapon_magazined::own_state_entry(s);
}

void weapon_medved::on_motion_end(uint32_t mark) {
    if (mark != fire_mark) return weapon_magazined::on_motion_end(mark);
    fire_motion = 0;
    // A motion without the event still lets its stick go.
    if (fired_dynamite) throw_stick();
    const uint8_t s = fsm.state;
    if (s == 0 || s == 3) play_state_motion(true);
}

void weapon_medved::fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) {
    (void)point, (void)direction, (void)side, (void)arg;
    // No bullet leaves: the stick goes on the fire motion's event, at once without a model.
    fired_dynamite = true;
    const str_shared shoot_motion =
        magazined_desc ? magazined_desc->motions[weapon_magazined_section::m_shoot].base : str_shared();
    if (!has_hud_visual() || shoot_motion.empty()) {
        throw_stick();
        return;
    }
    fire_motion = 1;
    play_motion(shoot_motion, fire_mark);
}

void weapon_medved::on_hud_motion_event(const str_shared& event, float time) {
    const weapon_medved_section* d = medved_desc();
    if (d && !d->event_fire_dynamite.empty() && event == d->event_fire_dynamite) {
        if (fired_dynamite) throw_stick();
        return;
    }
    weapon_magazined::on_hud_motion_event(event, time);
}

void weapon_medved::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    const uint8_t s = fsm.state;
    reloading_view = s == 9 || s == 49 || s == 67 || s == 68;
}

bool weapon_medved::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon_magazined::load_config(ar, version);
    ammo_type = 0;
    io(ar, "line", line);
    // Single throws; every placement starts at the longest fuse.
    set_queue_range(1, 1);
    fuse_seconds = 6;
    fuse_step = 2;
    reloading_view = false;
    shown_sticks = 0;
    show_patrons(get_loaded(true));
    return ok && !ar.failed();
}

void weapon_medved::save_config(archive_stream& ar) {
    weapon_magazined::save_config(ar);
    io(ar, "line", line);
}

bool weapon_medved::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_state(ar, version)) return false;
    io(ar, "_fired_dynamite", fired_dynamite);
    io(ar, "_ammo_type", ammo_type);
    if (ar.failed()) return false;
    const weapon_medved_section* d = medved_desc();
    if (d && ammo_type >= d->ammo_classes.size()) ammo_type = 0;
    shown_sticks = 0;
    show_patrons(get_loaded(true));
    return true;
}

void weapon_medved::save_state(archive_stream& ar) {
    weapon_magazined::save_state(ar);
    io(ar, "_fired_dynamite", fired_dynamite);
    io(ar, "_ammo_type", ammo_type);
}
