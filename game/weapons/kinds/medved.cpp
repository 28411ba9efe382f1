// The dynamite launcher: a pull plays the fire motion and its event lets one lit stick of the
// holder's dynamite fly with the fuse the aim button set; the magazine counts the loaded sticks
// and the model shows them. The reload opens the launcher, loads the holder's sticks one per
// motion and closes it; let go, the launcher gives its sticks back to the holder.
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/chud_item.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* medved_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

bool medved_hud_item::create_visual() {
    if (!magazined_hud_item::create_visual()) return false;
    const int32_t seq = find_sequence(str_shared("line"));
    line_channel = seq >= 0 ? start_channel(seq, false, false, 0xFFFFFFFFu, delegate()) : -1;
    if (hud_anim_debug.get()) {
        const uobject* w = owner_link.get<uobject>();
        log_printf("* [weapon] %s: fuse pointer %s", w ? medved_name(*w) : "",
                   line_channel >= 0 ? "on the model" : "missing from the model");
    }
    return true;
}

void medved_hud_item::destroy_visual() {
    // The pointer leaves with the model, however long its fade would be.
    if (line_channel >= 0) stop_channel(uint32_t(line_channel), 3.4028235e37f);
    line_channel = -1;
    magazined_hud_item::destroy_visual();
}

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

uobject* weapon_medved::stick_stock(bool loadable) const {
    const weapon_medved_section* d = medved_desc();
    const uobject* holder = parent.get<uobject>();
    if (!d || !holder || ammo_type >= d->ammo_classes.size()) return nullptr;
    const str_shared& name = d->ammo_classes[ammo_type];
    if (name.empty()) return nullptr;
    const uint32_t cls = crc32(name.c_str(), name.length());
    for (const weak_ref& c : holder->children) {
        dynamite* s = uobject_cast<dynamite>(c.get<uobject>());
        if (s && s->params && s->params->class_id == cls && (!loadable || s->missile.stack_count != 0))
            return s;
    }
    return nullptr;
}

bool weapon_medved::throw_stick() {
    fired_dynamite = false;
    const weapon_medved_section* d = medved_desc();
    // The loaded sticks have left the stack already: the stack, empty or not, is only what the
    // flying stick is made from.
    dynamite* stock = uobject_cast<dynamite>(stick_stock(false));
    const uint32_t loaded = get_loaded(true);
    // The stock is looked at first: without a stick to throw nothing is spent.
    if (!d || !stock || loaded == 0) {
        log_printf("* [weapon] %s: no stick to throw (%u loaded)", medved_name(*this), loaded);
        return false;
    }
    const uint32_t fuse_ms = fuse_seconds * 1000u;
    // Along the holder's aim, from its fire point unless the model's muzzle shows.
    if (!launch_stick(*stock, *fire_vector(0, true), *fire_vector(1, false), fuse_ms, d->throw_speed,
                      d->collision_exp_delay))
        return false;
    set_loaded(loaded - 1u, true);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: stick thrown, fuse %u ms, %u loaded", medved_name(*this), fuse_ms,
                   get_loaded(true));
    show_patrons(get_loaded(true));
    show_clip_for_room();
    return true;
}

const char* weapon_medved::state_name(uint8_t s) const {
    switch (s) {
    case e_reload_dynamite:
        return "e_reload_dynamite";
    case e_reload_dynamite_out:
        return "e_reload_dynamite_out";
    default:
        return weapon_magazined::state_name(s);
    }
}

bool weapon_medved::can_load() const {
    return get_loaded(true) < magazine_capacity() && (unlimited_ammo_now() || stick_stock(true) != nullptr);
}

bool weapon_medved::take_stick() {
    if (get_loaded(true) >= magazine_capacity()) return false;
    dynamite* stock = uobject_cast<dynamite>(stick_stock(true));
    if (!unlimited_ammo_now()) {
        if (!stock) return false;
        stock->set_count(stock->missile.stack_count - 1u);
    }
    set_loaded(get_loaded(true) + 1u, true);
    stick_taken = 1;
    show_patrons(get_loaded(true));
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: stick loaded, %u loaded, %u carried", medved_name(*this), get_loaded(true),
                   stock ? uint32_t(stock->missile.stack_count) : 0u);
    return true;
}

void weapon_medved::play_chain_motion(const str_shared& name, uint8_t mark) {
    if (name.empty()) {
        // Nothing to wait for: the step ends on the next update, never inside the state switch.
        chain_pending = mark;
        return;
    }
    play_motion(name, mark);
}

bool weapon_medved::open_launcher() {
    const uint8_t s = fsm.state;
    if ((s != 0 && s != 3) || !can_load()) return false;
    if (s == 3) aim_end();
    const bool empty = get_loaded(true) == 0;
    const uint8_t open = empty ? uint8_t(weapon_state::e_reload_empty) : uint8_t(weapon_state::e_reload);
    breaking_off = false;
    fsm.set_input_state(open, false);
    fsm.switch_state(open, 1);
    play_action_sound(8, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 1, 1,
                      empty ? "magazined::reload_empty" : "magazined::reload");
    using section = weapon_magazined_section;
    play_chain_motion(magazined_desc
                          ? magazined_desc->motions[empty ? section::m_reload_empty : section::m_reload].base
                          : str_shared(),
                      open);
    return true;
}

void weapon_medved::load_stick() {
    const weapon_medved_section* d = medved_desc();
    stick_taken = 0;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: loading a stick, %u loaded", medved_name(*this), get_loaded(true));
    play_chain_motion(d ? d->anim_reload_dynamite : str_shared(), e_reload_dynamite);
    // The clip takes the load's own motion and stays where it ends, the stick pushed home.
    if (d && play_on_clip(d->anim_reload_dynamite, true) && hud_anim_debug.get())
        log_printf("* [weapon] %s: the load held on the model's clip", medved_name(*this));
}

void weapon_medved::close_launcher() {
    const weapon_medved_section* d = medved_desc();
    show_clip_pose(get_loaded(true));
    show_patrons(get_loaded(true));
    play_chain_motion(d ? d->anim_reload_out : str_shared(), e_reload_dynamite_out);
}

void weapon_medved::finish_chain() {
    breaking_off = false;
    chain_pending = 0;
    set_status(0);
    fsm.set_input_state(0, false);
    fsm.set_target_state(0);
    fsm.switch_state(0, 1);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: launcher closed, %u loaded", medved_name(*this), get_loaded(true));
}

void weapon_medved::show_clip_pose(uint32_t count) {
    const weapon_medved_section* d = medved_desc();
    const uint32_t cap = magazine_capacity();
    const uint32_t index = count == 0 || count > cap ? 0u : cap - count;
    char name[64];
    str_shared pose;
    if (d && !d->anim_oboyma_idle_prefix.empty() &&
        weapon_magazined_section::cartridge_name(name, sizeof name, d->s_anim_format,
                                                 d->anim_oboyma_idle_prefix, index))
        pose = str_shared(name);
    const bool played = !pose.empty() && play_on_clip(pose, false);
    if (pose == clip_pose && !played) return;
    clip_pose = pose;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: clip pose \"%s\" for %u loaded%s", medved_name(*this),
                   pose.c_str() ? pose.c_str() : "", count, played ? " on the model's clip" : "");
}

void weapon_medved::show_clip(uint32_t index) {
    const weapon_medved_section* d = medved_desc();
    char name[64];
    if (!d || d->anim_clip_prefix.empty() ||
        !weapon_magazined_section::cartridge_name(name, sizeof name, d->s_anim_format, d->anim_clip_prefix,
                                                  index))
        return;
    if (play_on_clip(str_shared(name), false) && hud_anim_debug.get())
        log_printf("* [weapon] %s: clip motion \"%s\" for %u loaded", medved_name(*this), name,
                   get_loaded(true));
}

void weapon_medved::show_clip_for_room() {
    const uint32_t cap = magazine_capacity(), loaded = get_loaded(true);
    const uint32_t room = loaded < cap ? cap - loaded : 0u;
    show_clip(room > 0 ? room - 1u : 0u);
}

void weapon_medved::on_hud_visual_created() {
    weapon_magazined::on_hud_visual_created();
    // A model made anew stands its clip where the loaded sticks leave it.
    clip_pose = str_shared();
    show_clip_pose(get_loaded(true));
}

uint32_t weapon_medved::return_sticks(uobject* former_holder) {
    const uint32_t loaded = get_loaded(true);
    if (!former_holder || loaded == 0 || unlimited_ammo_now()) return 0;
    // The stack of the current type on the holder that carried the launcher.
    const weapon_medved_section* d = medved_desc();
    if (!d || ammo_type >= d->ammo_classes.size() || d->ammo_classes[ammo_type].empty()) return 0;
    const str_shared& cls_name = d->ammo_classes[ammo_type];
    const uint32_t cls = crc32(cls_name.c_str(), cls_name.length());
    dynamite* stock = nullptr;
    for (const weak_ref& c : former_holder->children) {
        dynamite* s = uobject_cast<dynamite>(c.get<uobject>());
        if (s && s->params && s->params->class_id == cls) stock = s;
        if (stock) break;
    }
    if (!stock) return 0;
    human* h = uobject_cast<human>(former_holder);
    inventory* inv = h ? h->get_inventory() : nullptr;
    const uint32_t room = inv ? inv->room_for(stock).count : loaded;
    const uint32_t back = loaded < room ? loaded : room;
    stock->set_count(stock->missile.stack_count + back);
    // What the holder has no room for stays loaded rather than vanishing.
    set_loaded(loaded - back, true);
    show_patrons(loaded - back);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: %u sticks back to the holder's %u", medved_name(*this), back,
                   uint32_t(stock->missile.stack_count));
    return back;
}

void weapon_medved::before_detach(uobject* former_parent) {
    return_sticks(former_parent);
    weapon_magazined::before_detach(former_parent);
}

void weapon_medved::before_detach_bone(uobject* former_parent, uint16_t bone) {
    return_sticks(former_parent);
    weapon_magazined::before_detach_bone(former_parent, bone);
}

bool weapon_medved::own_input(uint32_t action, bool pressed) {
    const uint8_t s = fsm.state;
    if (action == 29 && (in_chain() || s == weapon_state::e_reload || s == weapon_state::e_reload_empty)) {
        // Fire breaks off a load once its motion ends; the opening and the closing run on.
        if (pressed && s == e_reload_dynamite) {
            breaking_off = true;
            fsm.switch_state(45, 1);
            if (hud_anim_debug.get()) log_printf("* [weapon] %s: loading broken off", medved_name(*this));
        }
        return true;
    }
    if (action != 30 || !line) return false;
    if (!pressed) {
        // The release of a press that set the fuse ends no aim: passed on, it would reset the
        // input state and take back the next pull as soon as it comes.
        const bool taken = fuse_press_taken;
        fuse_press_taken = false;
        return taken;
    }
    if (is_reloading() || in_chain() || s == 13 || s == 42 || s == 14) return false;
    fuse_press_taken = true;
    cycle_fuse();
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: fuse %u s", medved_name(*this), fuse_seconds);
    return true;
}

bool weapon_medved::own_transition() {
    // The chain moves on its motions' ends alone.
    const uint8_t s = fsm.state;
    return in_chain() || s == weapon_state::e_reload || s == weapon_state::e_reload_empty;
}

bool weapon_medved::own_state_entry(uint8_t s) {
    // The rest waits for the fire motion, whose event is still to come.
    if (fire_motion && (s == 0 || s == 3)) return true;
    if (s == e_reload_dynamite) {
        // Nothing to load: straight on to closing.
        if (can_load())
            load_stick();
        else
            fsm.switch_state(e_reload_dynamite_out, 1);
        return true;
    }
    if (s == e_reload_dynamite_out) {
        close_launcher();
        return true;
    }
    if (s == 45 && breaking_off) return true;
    return weapon_magazined::own_state_entry(s);
}

bool weapon_medved::on_reload_input(bool pressed) {
    const uint8_t s = fsm.state;
    if (pressed || is_reloading() || in_chain() || s == weapon_state::e_hiding ||
        s == weapon_state::e_hiding_LH || s == 14)
        return true;
    if (!open_launcher() && get_loaded(true) < magazine_capacity())
        if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_no_ammo();
    return true;
}

void weapon_medved::on_motion_end(uint32_t mark) {
    const uint8_t s = fsm.state;
    if (mark == fire_mark) {
        fire_motion = 0;
        // A motion without the event still lets its stick go.
        if (fired_dynamite) throw_stick();
        if (s == 0 || s == 3) play_state_motion(true);
        return;
    }
    if ((mark == weapon_state::e_reload || mark == weapon_state::e_reload_empty) && s == mark) {
        // Opened: the sticks go in one by one.
        reload_pending = 0;
        set_status(0);
        show_patrons(get_loaded(true) ? get_loaded(true) : 1u);
        fsm.set_input_state(e_reload_dynamite, false);
        fsm.set_target_state(e_reload_dynamite);
        fsm.switch_state(e_reload_dynamite, 1);
        return;
    }
    if (mark == e_reload_dynamite && (s == e_reload_dynamite || (s == 45 && breaking_off))) {
        // A load motion without its event still brings its stick, at its end.
        if (!stick_taken) take_stick();
        if (s == e_reload_dynamite && can_load()) {
            load_stick();
        } else {
            fsm.set_input_state(e_reload_dynamite_out, false);
            fsm.set_target_state(e_reload_dynamite_out);
            fsm.switch_state(e_reload_dynamite_out, 1);
        }
        return;
    }
    if (mark == e_reload_dynamite_out && s == e_reload_dynamite_out) return finish_chain();
    weapon_magazined::on_motion_end(mark);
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
    // The firearm's reload events belong to a clip change; here a stick goes in per load motion.
    using section = weapon_magazined_section;
    if (magazined_desc && !event.empty() &&
        event == magazined_desc->reload_events[section::ev_shells_reload]) {
        if (!stick_taken && (fsm.state == e_reload_dynamite || (fsm.state == 45 && breaking_off)))
            take_stick();
        return;
    }
    if (magazined_desc && !event.empty() && event == magazined_desc->reload_events[section::ev_finish_reload])
        return;
    weapon_magazined::on_hud_motion_event(event, time);
}

void weapon_medved::drive_fuse_pointer() {
    // Only a launcher shown in first person has a pointer to turn; the value goes to every model
    // the HUD shows, so one lying on a rack must not hand its own over.
    if (!line || !anim.holder_hud_mode()) return;
    const float value = float(fuse_seconds);
    const void* visual = anim.visual.get();
    if (value == fuse_pointer && visual == fuse_pointer_visual) return;
    fuse_pointer = value;
    fuse_pointer_visual = visual;
    const uint32_t models = anim.set_param(str_shared("medved_line"), value);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: fuse pointer at %u s on %u models", medved_name(*this), fuse_seconds,
                   models);
}

void weapon_medved::play_hide_motion() {
    const weapon_medved_section* d = medved_desc();
    // Put away inside the reload: the chain is left where it stands (the loaded sticks stay
    // loaded) and the launcher goes down with its reload holster.
    if (!reloading_view || !d || d->anim_holster_reload.empty()) return weapon_magazined::play_hide_motion();
    chain_pending = 0;
    breaking_off = false;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: put away inside the reload, %u loaded", medved_name(*this),
                   get_loaded(true));
    play_motion(d->anim_holster_reload, weapon_state::e_hiding);
}

void weapon_medved::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    const uint8_t s = fsm.state;
    reloading_view = s == 9 || s == 49 || s == 67 || s == 68;
    drive_fuse_pointer();
    if (chain_pending == 0) return;
    const uint8_t mark = chain_pending;
    chain_pending = 0;
    if (s == mark || (mark == e_reload_dynamite && s == 45 && breaking_off)) on_motion_end(mark);
}

bool weapon_medved::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon_magazined::load_config(ar, version);
    ammo_type = 0;
    io(ar, "line", line);
    // Single throws; every placement starts at the longest fuse.
    set_queue_range(1, 1);
    fuse_seconds = 6;
    fuse_step = 2;
    fuse_pointer = -1.0f;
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
    clip_pose = str_shared();
    show_clip_pose(get_loaded(true));
    show_patrons(get_loaded(true));
    // A game saved inside the reload goes on from its step: the step's motion is not resumed, its
    // end is taken on the first update (a load brings its stick, a broken-off one closes).
    const uint8_t s = fsm.state;
    breaking_off = s == 45;
    stick_taken = 0;
    chain_pending = 0;
    if (s == weapon_state::e_reload || s == weapon_state::e_reload_empty || s == e_reload_dynamite ||
        s == e_reload_dynamite_out)
        chain_pending = s;
    else if (s == 45)
        chain_pending = e_reload_dynamite;
    return true;
}

void weapon_medved::save_state(archive_stream& ar) {
    weapon_magazined::save_state(ar);
    io(ar, "_fired_dynamite", fired_dynamite);
    io(ar, "_ammo_type", ammo_type);
}
