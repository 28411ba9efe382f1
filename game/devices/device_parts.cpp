/*
 * Runs the hand-held and worn devices (gas mask, filter, charger, medical kit, night vision,
 * lighter) and the lamps with their torch. A device is moved by a state machine: a switch to
 * dressing or removing starts a first-person motion, and that motion's end carries the machine on
 * to worn or off. When no motion can play, the end handler is called at once, so one switch may
 * run several states deep before it returns. Mask and filter pass breathing time to each other
 * through the holder's inventory. Per-frame work hangs on update_post, and saved keys are written
 * in the order the loaders read them.
 */
#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/delegate/delegate.h"
#include "core/log/log.h"
#include "core/console/console_var.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "sound/manager/sound_manager.h"
#include "engine/shell/cengine.h"
#include "game/session/color_anim.h"
#include "game/devices/charger_hud.h"
#include "game/devices/device_classes.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_replication.h"
#include "game/session/session_commands.h"
#include "core/math/engine_random.h"
#include "game/session/cgame.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "core/threading/lock_guard.h"
#include "game/weapons/weapon_classes.h"
#include "urender/front/crender.h"
#include "urender/front/view_state.h"
#include "game/items/hud_projection.h"
#include "urender/scene/lighting/light_desc.h"

#include <cmath>
#include <cstdio>

extern console_var<int32_t> hud_anim_debug;

namespace {
// Both attaching and detaching come here, so the reaction to a new parent goes through the game's
// event queue instead of running in the middle of the attach. Without a game nothing is queued and
// the change passes without a reaction.
void queue_holder_change(device* d) {
    if (g_game) g_game->events.queue(d, make_member_delegate<&device::on_holder_changed>(d));
}
} // namespace

void device::before_detach(uobject* parent) {
    centity::before_detach(parent);
    queue_holder_change(this);
}

void device::after_attach(uobject* parent) {
    centity::after_attach(parent);
    queue_holder_change(this);
}

// ---- the device's machine --------------------------------------------------------------------

namespace {
// One shared, default-constructed section stands in for a device that has none. It is static, so
// keys() can hand out a reference that outlives the call.
const device_section& no_device_keys() {
    static const device_section none;
    return none;
}
const char* device_state_name(uint8_t s) {
    switch (s) {
    case 0:
        return "off";
    case 1:
        return "dressing";
    case 2:
        return "removing";
    case 3:
        return "worn";
    case 4:
        return "action";
    case item_fsm::state_none:
        return "none";
    default:
        return "own";
    }
}
const char* device_name(const device& d) {
    return d.name.is_null() ? "" : d.name.c_str();
}
} // namespace

device_anim::device_anim(device* d) : item_anim(d), owner_device(d) {}

void device_anim::on_anim_end(const str_shared& name, uint32_t mark) {
    owner_device->on_anim_end(name, mark);
}

device_fsm::device_fsm(device* d) : item_fsm(d), owner_device(d) {}

// Besides dressing (1) and removing (2), states 6 and 7 count as busy. settled_state treats the
// same states as passing ones when a device is saved, so a new passing state has to be entered in
// both places.
bool device_fsm::evaluate_busy(uint8_t s, int) const {
    return s == 1 || s == 2 || s == 6 || s == 7;
}

// A switch asked of the machine goes to the device first, so its entry actions run. The device
// then calls item_fsm::switch_state by its qualified name; an unqualified call would come straight
// back here and recurse without end.
void device_fsm::switch_state(uint8_t s, int arg) {
    owner_device->switch_state(s, arg);
}

bool device_fsm::on_input(uint32_t action, uint32_t flags, uint32_t) {
    return owner_device->on_held_input(action, flags);
}

void device_fsm::on_busy_changed(bool b) {
    if (owner_device->holder) owner_device->holder->report_busy(b);
}

// The result can be used without a null check: a device without its own section gets the shared
// empty one. Callers test the single keys for being empty instead.
const device_section& device::keys() const {
    const device_section* k = own_device_keys();
    return k ? *k : no_device_keys();
}

// Compares identity with the level's player entity. It gates camera tracks, screen effects and
// sounds that make sense for the one local view, so a device on any other character takes the
// quiet path.
bool device::held_by_level_player() const {
    const uobject* h = parent.get<uobject>();
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    return h == player;
}

// Lists the motions that can stand for a base name. An empty base gives an empty list; any other
// base gives at least one entry, the base itself if nothing better is found. An id of 0xFFFF marks
// a name the model does not have, and play_variant turns that into motion_known.
void device::variants_of(const str_shared& base, anim_variant& out) const {
    out.clear();
    out.base = base;
    if (base.empty()) return;
    const hud_visual_params* p = anim.hud_params();
    const render_model* model = p ? p->hud_visual.get() : nullptr;
    if (!model) {
        // No first-person model to ask: the name alone, which ends after the part's short wait.
        out.names[0] = base;
        out.ids[0] = 0xFFFF;
        out.name_count = out.id_count = 1;
        return;
    }
    uint32_t ms = 0;
    // A candidate counts as present when the model can tell its duration. The duration in ms is a
    // by-product and is not used; just the id, 0 or 0xFFFF, is kept.
    out.build_with(base, [&](const str_shared& n) {
        return request_duration(model, n, 1.0f, ms) ? uint16_t(0) : uint16_t(0xFFFF);
    });
    if (out.name_count == 0) {
        out.names[0] = base;
        out.ids[0] = 0xFFFF;
        out.name_count = out.id_count = 1;
    }
}

// Plays one variant at random and remembers it in last_motion. With first-person motions disabled
// it returns an empty name and leaves last_motion as it was, which is why switch_state clears that
// field before a dressing or removing motion.
str_shared device::play_variant(const str_shared& base) {
    if (anim.hud_anim_disabled()) return str_shared();
    anim_variant v;
    variants_of(base, v);
    const str_shared played = anim.play_random_variant(anim.holder_hud_mode(), v, 1, 0);
    last_motion = played;
    motion_known = false;
    for (uint16_t i = 0; i < v.name_count; ++i)
        if (v.names[i] == played) motion_known = v.ids[i] != 0xFFFF;
    if (hud_anim_debug.get() && !played.empty())
        log_printf("* [device] %s: motion \"%s\"", device_name(*this), played.c_str());
    return played;
}

void device::start_track(const str_shared& track, bool restart) {
    if (track.empty()) return;
    chud_item* hud = anim.get_visual();
    if (!hud) return; // no first-person view: no camera tracks
    // A single track of the name takes over from one already playing, which restarts it.
    (void)restart;
    hud->play_camera_track(track, true, 1, 0.0f, -1.0f, 0.0f);
}

// Starts a sound that nobody keeps a handle to, so it cannot be cancelled later; idle_sound is a
// member for that reason. It is placed at the parent, or at the device itself when the parent is
// gone. An empty name or a missing sound manager gives false.
bool device::play_once(const str_shared& sound) {
    if (sound.empty() || !g_sound) return false;
    sound_ref one;
    sound_find(one, sound);
    sound_params p;
    sound_params_init(p, parent.is_alive() ? parent : get_self_ref(), true, 0, 0);
    p.volume = 1.0f;
    const bool played = g_sound->play(one, p, 0, get_self_ref());
    if (hud_anim_debug.get())
        log_printf("* [device] %s: sound \"%s\"%s", device_name(*this), sound.c_str(),
                   played ? "" : " (not played)");
    return played;
}

// Moves the machine first and runs the entry action of the new state after. Because step_now may
// call on_anim_end, which switches again, the state on return can already be past s: dressing
// without a motion comes back as worn. Callers that care must read fsm.state again.
void device::switch_state(uint8_t s, int arg) {
    const uint8_t old = fsm.state;
    fsm.item_fsm::switch_state(s, arg);
    if (hud_anim_debug.get())
        log_printf("* [device] %s: state %u (%s) -> %u (%s)", device_name(*this), old, device_state_name(old),
                   s, device_state_name(s));
    // A motion that will tell no end (none named, or none the model can play here) ends the step
    // at once, so the machine runs without a first-person view.
    const auto step_now = [this, s] {
        // Both tests matter. If an entry action has already moved the machine, ending this step
        // would end the wrong one, and while a motion is playing its own end will arrive later.
        if (fsm.state == s && !anim.playing) on_anim_end(last_motion, 0);
    };
    switch (s) {
    case st_dressing:
        last_motion = str_shared();
        // Silent dressing skips the dress motion and goes to the idle, but it still asks for the
        // dress effects. play_dress_effects(false) does its work just when the class does not tie
        // those effects to a motion event.
        if (silent_mode) {
            play_dress_effects(false);
            play_idle_anim();
        } else {
            play_dress_anim();
            play_dress_effects(false);
        }
        step_now();
        break;
    case st_removing:
        last_motion = str_shared();
        // The start effects belong to a real take-off. Removing a device that is off, or asking
        // again during the removal, plays the motion without the tracks and the sound.
        if (old != st_off && old != st_removing) on_remove_started();
        play_remove_anim();
        step_now();
        break;
    case st_worn:
        on_worn();
        break;
    default:
        break;
    }
}

// The current state, not the motion's name, decides what an end means. The machine is switched
// before on_dress_finished or on_remove_finished runs, so those hooks already see the device as
// worn or off.
void device::on_anim_end(const str_shared& name, uint32_t) {
    switch (fsm.state) {
    case st_dressing:
        if (silent_mode) {
            // Dressed silently: an idle variant is taken as the current motion before worn.
            anim_variant v;
            variants_of(keys().idle_anim, v);
            if (v.name_count) {
                const str_shared& pick = v.names[anim.pick_variant(v.name_count)];
                if (chud_item* hud = anim.get_visual()) hud->play_sequence(pick, 1.0f);
                anim.motion = pick;
            }
        }
        switch_state(st_worn, 1);
        on_dress_finished();
        // The idle sound starts once the device is worn and is kept in a member so that
        // deactivate_device and destroy can stop it.
        if (!keys().snd_idle.empty() && g_sound) {
            sound_find(idle_sound, keys().snd_idle);
            sound_params p;
            sound_params_init(p, parent.is_alive() ? parent : get_self_ref(), true, 0, 0);
            p.volume = 1.0f;
            g_sound->play(idle_sound, p, 0, get_self_ref());
        }
        break;
    case st_removing:
        switch_state(st_off, 1);
        on_remove_finished();
        break;
    case st_worn:
        // The idle motion loops; an end is the content's fault, told once per name.
        if (motion_known && unlooped_idle != name) {
            unlooped_idle = name;
            log_printf("!idle animation of %s is expected to be looped!", name.empty() ? "" : name.c_str());
        }
        break;
    default:
        break;
    }
}

// Just the level's player gets the dressing motion. For any other holder the state stays where it
// was and activation_flag alone records the request, so dress_through_hands checks the state
// afterwards.
bool device::activate() {
    if (held_by_level_player()) {
        switch_state(st_dressing, 1);
        anim.show(anim.holder_hud_mode());
    }
    activation_flag = 1;
    return true;
}

// Goes to worn through the base switch, which skips the dressing state and the entry actions: no
// dress motion, no dress sound. What must still happen is left to on_dressed_instantly, which the
// mask uses to queue its silent activation.
bool device::activate_instant() {
    fsm.item_fsm::switch_state(st_worn, 0);
    play_idle_anim();
    return on_dressed_instantly();
}

// Also worn without a dressing step, but on_dressed_instantly is not called here; a subclass adds
// its consequences in its own override.
bool device::activate_at_once() {
    fsm.item_fsm::switch_state(st_worn, 1);
    play_idle_anim();
    return true;
}

// 0xFFFFFFFF in hands_report_due stands for a report with no time yet. It is set before activate
// because the dressing can run to its end inside that call, and the end handler is then free to
// put in the real time.
void device::dress_through_hands(uint8_t action, bool fast) {
    inventory_item::hands_enter(action, fast);
    // The report waits for the dress motion's end.
    hands_report_due = 0xFFFFFFFFu;
    activate();
    // Worn at once (no motion to wait for), or not dressed here at all (someone other than the
    // level's player holds it): the hands are told now rather than never.
    if (fsm.state != st_dressing) hands_report_due = g_engine.timer.game_ms;
}

// Mirrors dress_through_hands. If the removal has no motion to play, the state is no longer
// removing when deactivate_device returns, and the report is due at the current game time.
void device::remove_through_hands() {
    inventory_item::hands_leave();
    hands_report_due = 0xFFFFFFFFu;
    deactivate_device();
    if (fsm.state != st_removing) hands_report_due = g_engine.timer.game_ms;
}

// The switch comes first, so the removal's tracks, sound and motion are started before the model
// is told to hide. The idle sound is cut here, at the start of the removal, and does not wait for
// its end.
bool device::deactivate_device() {
    switch_state(st_removing, 1);
    anim.hide();
    idle_sound.cancel();
    activation_flag = 0;
    return true;
}

// Drops to off through the base switch, so neither the removal effects nor on_remove_finished run.
// The idle sound and activation_flag are not touched either.
bool device::deactivate_at_once() {
    fsm.item_fsm::switch_state(st_off, 1);
    play_idle_anim();
    return true;
}

void device::use(uobject* other) {
    if (fsm.state == st_off) return;
    inventory_item::use(other);
}

void device::on_hud_motion_event(const str_shared& event, float time) {
    // The base class still gets the event after the effects have played. The empty test keeps a
    // nameless event from matching a section that names no dress event.
    if (!event.empty() && event == keys().event_dress) play_dress_effects(true);
    inventory_item::on_hud_motion_event(event, time);
}

// Called twice during a dressing: by the state switch with false and by the motion's event with
// true. dress_by_event picks which of the two does the work, so the sound and the track are not
// doubled.
void device::play_dress_effects(bool from_event) {
    const device_section& k = keys();
    if (from_event != k.dress_by_event) return;
    if (!held_by_level_player()) return;
    start_track(k.camera_track_dress, true);
    play_once(k.snd_dress);
}

void device::on_remove_started() {
    const device_section& k = keys();
    start_track(k.camera_track_idle, false);
    start_track(k.camera_track_remove, false);
    if (held_by_level_player()) play_once(k.snd_remove);
}

void device::update_post(uint32_t time) {
    inventory_item::update_post(time);
    // The motions run on the engine's game clock and not on the time handed to this method.
    anim.update(g_engine.timer.game_ms);
}

// The class section may have changed, so the animation's parameters are sized again. The old idle
// sound is dropped before the new name is looked up; when the new class names none, idle_sound
// stays cancelled.
void device::apply_class_params(const uobject_params* p) {
    inventory_item::apply_class_params(p);
    anim.resize_params();
    idle_sound.cancel();
    if (!keys().snd_idle.empty()) sound_find(idle_sound, keys().snd_idle);
}

void device::destroy() {
    inventory_item::destroy();
    anim.reset();
    anim.release_visual();
    idle_sound.cancel();
}

bool device::load_config(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_config(ar, version)) return false;
    anim.reset();
    // Older configurations end before the device's own key.
    if (ar.next_key_is(0, "silent_mode")) io(ar, "silent_mode", silent_mode);
    return !ar.failed();
}

void device::save_config(archive_stream& ar) {
    inventory_item::save_config(ar);
    io(ar, "silent_mode", silent_mode);
}

// Names the resting state a passing one would end in. No motion is resumed after loading, so a
// device saved halfway through dressing would otherwise wait for an end that does not come:
// dressing, 6 and 7 become worn, removing becomes off.
uint8_t device::settled_state(uint8_t s) {
    switch (s) {
    case st_dressing:
    case 6:
    case 7:
        return st_worn;
    case st_removing:
        return st_off;
    default:
        return s;
    }
}

// Restores the machine through the base switch, so loading plays no motion and no sound. The saved
// value is settled a second time here, which covers a save that holds a passing state.
bool device::load_state(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_state(ar, version)) return false;
    // Older saves end before the device's own keys: the device stays as its class made it.
    if (!ar.next_key_is(0, "_device_state")) return !ar.failed();
    uint8_t s = item_fsm::state_none;
    uint32_t flags = 0;
    if (!io(ar, "_device_state", s) || !io(ar, "_device_flags", flags) || ar.failed()) return false;
    // A state no device has is a damaged save: the machine is left as it was.
    if (s != item_fsm::state_none && s > 15) {
        log_printf("! [device] %s: saved state %u unknown, ignored", device_name(*this), s);
    } else {
        s = settled_state(s);
        if (s != item_fsm::state_none && fsm.state != s) fsm.item_fsm::switch_state(s, 0);
    }
    // The flags are handed on even when the state was refused; each kind of device picks its own
    // bits out of them.
    load_flags(flags);
    return true;
}

// State first, then flags, as load_state reads them. Subclasses fill their state fields before
// they call this.
void device::save_state(archive_stream& ar) {
    inventory_item::save_state(ar);
    uint8_t s = settled_state(fsm.state);
    uint32_t flags = saved_flags();
    io(ar, "_device_state", s);
    io(ar, "_device_flags", flags);
}

// ---- the gas mask -------------------------------------------------------------------------------

static cplayer* wearer_of(const weak_ref& parent);

// Finds the filter the mask's holder carries. It is null without a holder or a filter item, and
// most mask methods take that as having no reserve.
filter* gasmask::spare_filter() const {
    // An empty stock is still the stock that takes time back.
    inventory_item* i = holder ? holder->find_kind(filter_slot, false) : nullptr;
    return i ? i->item_filter() : nullptr;
}

// Moves time from the carried filter into the mask when forced or when the mask is empty. With a
// maximum of 300 s, 20 s left in the mask and 500 s in reserve, the room is 280 s: the mask ends
// at 300 and the reserve at 220. False means there is no filter to draw from.
bool gasmask::mount_filter(bool force) {
    filter* f = spare_filter();
    if (!f) return false;
    if (!force && filter_time >= 0.001f) {
        // Still mounted: the spare is only kept within what the filter holds beside it.
        const float room = f->capacity() - filter_time;
        if (f->amount_left > room) f->amount_left = room > 0.0f ? room : 0.0f;
        return true;
    }
    const float room = max_filter_time() - filter_time;
    float amount = room < f->amount_left ? room : f->amount_left;
    // Written as a negated test so that a negative room and NaN both end as nothing moved.
    if (!(amount > 0.0f)) amount = 0.0f;
    f->amount_left -= amount;
    filter_time += amount;
    // The capacity is what the mask holds right after the change, not the class maximum. The share
    // of filter_time in filter_capacity therefore starts again at 1 with each mounting.
    filter_capacity = filter_time;
    return true;
}

// Gives the mounted time back to the carried filter and empties the mask. With no filter to take
// it, the time is gone.
void gasmask::return_filter_time() {
    if (filter* f = spare_filter()) f->add_time(filter_time);
    filter_time = 0.0f;
    filter_capacity = 0.0f;
}

// Breathing uses filter time scaled by a factor that slides to its target. With factor 1.0, target
// 2.0, rate 0.5 and a step of 100 ms, the factor becomes 1.05 and 0.105 s are used.
void gasmask::consume(uint32_t dt_ms, bool network_game) {
    const float gap = factor_target - consumption_factor;
    if (std::fabs(gap) >= 1e-7f) {
        const float step = factor_rate * float(dt_ms) * 0.001f * (gap > 0.0f ? 1.0f : -1.0f);
        // A step longer than the remaining gap lands on the target, so a long frame cannot make
        // the factor swing past it.
        consumption_factor = std::fabs(step) > std::fabs(gap) ? factor_target : consumption_factor + step;
    } else {
        factor_rate = 0.0f;
        factor_target = consumption_factor;
    }
    const float consumed = float(dt_ms) * 0.001f * consumption_factor;
    float t = filter_time - consumed;
    if (t > max_consumed_time) t = max_consumed_time;
    // A network game stops at 0.001 s, which is above the limit update_post takes for a spent
    // filter. Breathing alone therefore does not set off the filter change or the take-off there.
    // mount_filter still counts 0.001 s as mounted.
    const float floor = network_game ? 0.001f : 0.0f;
    filter_time = t > floor ? t : floor;
}

// Turns the remaining time into picture strength along three straight pieces: 0 at full, the
// middle value, the critical value, 1 at empty. With a maximum of 300 s, a middle point of 100 s
// at 0.3 and a critical point of 20 s at 0.6, 200 s left gives 0.15, 60 s gives 0.45 and 10 s
// gives 0.8.
float gasmask::usage_value() const {
    // A configured value of zero or more replaces the curve altogether; a negative one means the
    // curve decides.
    if (config_fp32[3] >= 0.0f) return config_fp32[3];
    const gasmask_section* k = mask_keys();
    if (!k) return 0.0f;
    const float T = max_filter_time(), f = filter_time;
    const float tm = k->mid_usage_time, vm = k->mid_usage_value;
    const float tc = k->critical_usage_time, vc = k->critical_usage_value;
    // Curves whose points coincide keep the value of the segment they collapse to.
    if (f >= tm) return T - tm > 1e-6f ? (T - f) / (T - tm) * vm : vm;
    if (f > tc) return tm - tc > 1e-6f ? (tm - f) / (tm - tc) * (vc - vm) + vm : vc;
    return tc > 1e-6f ? (tc - f) / tc * (1.0f - vc) + vc : 1.0f;
}

// Writes the mask's picture strength into the renderer's post inputs, which belong to the one
// drawn view, hence the test for the level's player. A dead wearer or a script that holds screen
// effects off clears it at once. A configured strength needs no carried filter; the curve does.
void gasmask::refresh_effect() {
    if (!held_by_level_player() || !g_render) return;
    const uobject* w = parent.get<uobject>();
    if (w && !w->is_alive()) {
        clear_effect();
        return;
    }
    // A script's effect switcher keeps the picture off while it holds.
    if (const cplayer* p = uobject_cast<cplayer>(parent.get<uobject>()); p && p->screen_effects_off) {
        clear_effect();
        return;
    }
    // The glass is bound before the tests below, so the crack shows correctly even when the
    // strength is left alone.
    bind_glass();
    if (config_fp32[3] < 0.0f && !spare_filter()) return;
    const float usage = usage_value();
    if (std::isfinite(usage) && usage >= 1e-7f) g_render->post_inputs().gasmask = usage;
}

// Chooses the glass textures by the mask's health and puts them on two named render targets.
// glass_shown remembers what each target carries, so calling this each frame costs no new
// assignment.
void gasmask::bind_glass() {
    const gasmask_section* k = mask_keys();
    if (!k || !held_by_level_player() || !g_render) return;
    // The player keeps no indoor state: the outdoor glass it is.
    const gasmask_section::glass g = gasmask_section::select_glass(*k, false, health);
    const str_shared* names[2] = {&g.base, &g.dist};
    static const char* const targets[2] = {"$hud_gasmask", "$hud_gasmask_dist"};
    for (int i = 0; i < 2; ++i) {
        if (*names[i] == glass_shown[i] || names[i]->empty()) continue;
        // A refused assignment does not enter glass_shown, so the next call tries again.
        if (!g_render->assign_texture_by_name(targets[i], names[i]->c_str())) continue;
        glass_shown[i] = *names[i];
        if (hud_anim_debug.get())
            log_printf("* [device] %s: %s shows \"%s\"", device_name(*this), targets[i], names[i]->c_str());
    }
}

void gasmask::update_crash_bones() {
    const gasmask_section* k = mask_keys();
    chud_item* hud = anim.get_visual();
    if (k && hud && hud->instance) show_crash_bones(*k, *hud->instance, health);
}

// Leaves one crack bone of the model visible. All the listed bones are hidden first and one is
// shown after, so a bone named by several sets still ends visible.
void gasmask::show_crash_bones(const gasmask_section& k, skeleton_instance& model, float health) {
    if (k.health_sets.empty()) return;
    const auto bone_of = [&model](const str_shared& name) {
        return name.empty() ? bone_none : model.find_bone_id(name);
    };
    for (const gasmask_health_set& h : k.health_sets) {
        const uint16_t id = bone_of(h.crash_bone);
        if (id != bone_none) model.set_bone_visible(id, false);
    }
    const gasmask_health_set* stage = gasmask_section::find_health_set(k.health_sets, health);
    uint16_t shown = stage ? bone_of(stage->crash_bone) : bone_none;
    // The stage may name no bone, or one the model lacks. The nearest end of the list stands in:
    // the first set's bone above its threshold, the last set's bone otherwise.
    if (shown == bone_none)
        shown = bone_of(health > k.health_sets[0].threshold ? k.health_sets[0].crash_bone
                                                            : k.health_sets.back().crash_bone);
    if (shown != bone_none) model.set_bone_visible(shown, true);
}

void gasmask::clear_effect() {
    if (held_by_level_player() && g_render) g_render->post_inputs().gasmask = 0.0f;
}

// The state before the switch is noted first, since the base call overwrites it. That call can
// also come back here for a second switch, dressing to worn for instance, in which case the inner
// call has handled worn before the outer one goes on with s still at dressing.
void gasmask::switch_state(uint8_t s, int arg) {
    previous_state = fsm.state;
    device::switch_state(s, arg);
    if (s == st_off) clear_effect();
    // Put away, the mask leaves the wearer's breath.
    if (s == st_off && previous_state != st_off)
        if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_gasmask_removed();
    if (s == st_worn) {
        // The player's callback and the HUD display belong to a dressing that has finished.
        // Entering worn again from worn merely refreshes the picture.
        if (previous_state == st_dressing) {
            if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_gasmask_dressed();
            show_hud_display(true);
        }
        refresh_effect();
        if (hud_anim_debug.get())
            log_printf("* [device] %s: worn, filter %.1f of %.1f s, spare %.1f s, picture %.2f",
                       device_name(*this), double(filter_time), double(filter_capacity),
                       spare_filter() ? double(spare_filter()->amount_left) : 0.0,
                       g_render ? double(g_render->post_inputs().gasmask) : 0.0);
    }
    // take_off_spent raises this flag to stop the per-frame work while the mask is being taken
    // off. Reaching off ends that.
    if (s == st_off) mask_flags &= ~uint32_t(flag_auto_off);
    // Put on again, it breathes its filter again.
    if (s == st_dressing) mask_flags &= ~uint32_t(flag_no_consumption);
    // The model the view now shows wears the glass's crack.
    if (s == st_dressing || s == st_worn) update_crash_bones();
}

// Switches the HUD's mask display, for the level's player alone. The blink track goes with
// switching on and is left out for a silent mask.
void gasmask::show_hud_display(bool on) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    const cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
    if (!hud || !p || !p->is_level_player()) return;
    hud->set_gasmask(on);
    if (hud_anim_debug.get())
        log_printf("* [device] %s: HUD mask display %s", device_name(*this), on ? "on" : "off");
    if (on && !silent_mode && mask_keys()) start_track(mask_keys()->blink_track, true);
}

// The effects of a mask coming off by itself when its filter is spent, as opposed to the ordinary
// removal in on_remove_started. A dead player does not get the taken-off callback.
void gasmask::play_take_off_effects() {
    if (const gasmask_section* k = mask_keys()) {
        start_track(k->take_off_track, true);
        if (held_by_level_player()) play_once(k->snd_take_off);
    }
    show_hud_display(false);
    cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
    if (p && p->health > 0.0f) p->on_gasmask_taken_off();
}

void gasmask::on_remove_started() {
    device::on_remove_started();
    // The display goes away as the hands begin, not when the motion ends.
    show_hud_display(false);
}

namespace {
// A call of this mask queued once, a millisecond from now; at once without a game clock.
void queue_mask_call(const delegate& call) {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) {
        call.invoke();
        return;
    }
    // Taking out an equal call before adding it keeps a single one in the queue, however often it
    // is asked for within that millisecond.
    q->remove(call);
    q->add(call, g_engine.timer.game_ms + 1);
}
} // namespace

bool gasmask::on_dressed_instantly() {
    queue_mask_call(make_member_delegate<&gasmask::silent_activation_cb>(this));
    return true;
}

// Finishes an instant dressing from the queue: shows the seconds, brings up the display, sets worn
// again through the base switch and then tells the player.
void gasmask::silent_activation_cb() {
    if (cplayer* p = wearer_of(parent)) {
        const float shown = filter_time + 0.5f;
        // Rounds to whole seconds: 12.4 s shows 12 and 12.5 s shows 13. The bounds come before the
        // conversion, because turning a float outside the range of uint32_t into one is undefined.
        p->show_filter_time(shown >= 1.0f ? (shown < 4294967296.0f ? uint32_t(shown) : 0xFFFFFFFFu) : 0u);
    }
    show_hud_display(true);
    fsm.item_fsm::switch_state(st_worn, 0);
    if (cplayer* p = wearer_of(parent)) p->gas_mask_event(1);
}

void gasmask::destroy() {
    device::destroy();
    // The queued calls carry a bare pointer to this mask. They must leave the queue here, or they
    // would run on a destroyed object.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        q->remove(make_member_delegate<&gasmask::silent_activation_cb>(this));
        q->remove(make_member_delegate<&gasmask::on_set_off_gasmask>(this));
    }
}

// Takes the mask off when no reserve is left. The automatic flag goes up first, so update_post
// stops breathing from the next frame on while the hands work. Time and capacity are set to the
// same value, so their share reads as full.
void gasmask::take_off_spent() {
    mask_flags |= flag_auto_off;
    filter_time = filter_capacity = mask_keys() ? mask_keys()->after_take_off_time : 0.0f;
    if (hud_anim_debug.get()) log_printf("* [device] %s: filter spent, taken off", device_name(*this));
    play_take_off_effects();
    if (holder) holder->use_kind(gasmask_slot, 0, 0);
    mask_flags |= flag_no_consumption;
}

// Passes a hit on to the base and reacts when the glass reaches another stage. Stages are compared
// by pointer, so damage within one stage causes no particles, no sound and no new texture.
bool gasmask::hit(hit_desc& h) {
    const gasmask_health_set* before = glass_stage();
    // A blow that would use up the remaining health is cut to just below it: health 0.3 and power
    // 0.5 become power 0.29. A mask already at zero takes the hit as it comes.
    if (std::isfinite(h.power) && h.power >= health && health > 0.0f) h.power = health - 0.01f;
    if (!device::hit(h)) return false;
    if (hud_anim_debug.get())
        log_printf("* [device] %s: hit of %.3f, health %.3f", device_name(*this), double(h.power),
                   double(health));
    const gasmask_health_set* after = glass_stage();
    if (after != before && hud_anim_debug.get())
        log_printf("* [device] %s: glass stage %.2f at health %.2f", device_name(*this),
                   after ? double(after->threshold) : -1.0, double(health));
    if (after != before && after) play_stage_effects(*after);
    if (after != before && is_worn()) bind_glass();
    if (after != before) update_crash_bones();
    return true;
}

namespace {
// The hands' filter change, as the player's filter key asks it.
constexpr uint32_t filter_change_key = 53;
} // namespace

// Null for a wearer who is not a player or has no parameters. The callers read that differently:
// take_off_broken then does nothing, while on_filter_spent changes the filter without asking the
// hands.
const balance_set* gasmask::difficulty_rules() const {
    const cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
    return p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
}

bool gasmask::take_off_broken() {
    if (fsm.state != st_worn || health > 0.0f || (mask_flags & flag_off_on_death) || !holder) return false;
    const balance_set* rules = difficulty_rules();
    if (!rules || !rules->gasmask_remove_on_death) return false;
    // Set before the request, so the update of the next frame does not ask the hands a second time
    // while the removal runs.
    mask_flags |= flag_off_on_death;
    if (hud_anim_debug.get()) log_printf("* [device] %s: broken, taken off", device_name(*this));
    holder->use_kind(gasmask_slot, 0, 0);
    return true;
}

// Plays the warning once for each drop below the critical time. It is armed again as soon as the
// time is above that border, for example after a filter change; exactly on the border nothing
// changes.
void gasmask::warn_low_filter() {
    const gasmask_section* k = mask_keys();
    if (!k) return;
    if (filter_time > k->critical_usage_time) {
        low_filter_warned = false;
    } else if (filter_time < k->critical_usage_time && !low_filter_warned) {
        low_filter_warned = true;
        play_once(k->snd_lowfilter);
    }
}

// The level's player wearing the mask sees the cracking as an overlay on the screen. In the other
// cases the particle is placed in the world at the mask's position. The sound is asked for either
// way.
void gasmask::play_stage_effects(const gasmask_health_set& stage) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    if (held_by_level_player() && is_worn()) {
        if (hud && !stage.hud_particles.empty()) hud->start_overlay_particle(stage.hud_particles, 0, 0);
    } else if (hud && !stage.particles.empty()) {
        matrix m;
        get_xform(m);
        hud->start_scene_particle(stage.particles, {m.m[3][0], m.m[3][1], m.m[3][2]});
    }
    play_once(stage.sound);
}

// Decides what follows an empty filter. With time in reserve, a player's difficulty rules choose
// between the hands' change and waiting for the key, and a wearer without rules gets the new
// filter at once. With no reserve the mask comes off.
void gasmask::on_filter_spent() {
    const uobject* wearer_entity = parent.get<uobject>();
    if (wearer_entity && !wearer_entity->is_alive()) return;
    filter* f = spare_filter();
    if (f && f->amount_left >= 1e-7f) {
        if (const balance_set* rules = difficulty_rules()) {
            // A player's difficulty either has the hands change it or leaves it to the filter key;
            // the asked change stops the breathing until it lands.
            if (rules->change_filter_on_end && !filter_change && holder &&
                holder->on_key_action(filter_change_key, true)) {
                filter_change = true;
                if (hud_anim_debug.get())
                    log_printf("* [device] %s: filter spent, change asked", device_name(*this));
            }
            return;
        }
        mount_filter(true);
        if (hud_anim_debug.get())
            log_printf("* [device] %s: filter spent, changed: %.1f s", device_name(*this),
                       double(filter_time));
        return;
    }
    // Busy hands cannot take the mask off. The wish is kept in take_off_pending, and update_post
    // tries again each frame until they are free.
    if (holder && holder->hands_busy(true, false))
        take_off_pending = true;
    else
        take_off_spent();
}

void gasmask::on_worn() {
    device::on_worn();
}

void gasmask::on_anim_end(const str_shared& name, uint32_t mark) {
    // The base call moves the machine, so the state before it is kept: dressed and removed can be
    // told apart just by comparing the two.
    const uint8_t before = fsm.state;
    device::on_anim_end(name, mark);
    // The hands wait on the motion: dressed or removed, they are told now.
    if ((before == st_dressing && fsm.state == st_worn && hands_motion == 1) ||
        (before == st_removing && fsm.state == st_off && hands_motion == 2))
        hands_report_due = g_engine.timer.game_ms;
}

// The player wearing the device hears it go on and off (its scripts' mask triggers).
static cplayer* wearer_of(const weak_ref& parent) {
    return uobject_cast<cplayer>(parent.get<uobject>());
}

static void tell_mask_off(const weak_ref& parent) {
    if (cplayer* p = wearer_of(parent)) {
        p->gas_mask_event_first(0);
        p->gas_mask_event(0);
    }
}

// A filter is mounted before the dressing starts, since the mask can be worn by the time the base
// call returns. Clearing filter_change drops a change that was asked for earlier and did not
// finish, which would otherwise stop the breathing.
bool gasmask::activate() {
    mount_filter(false);
    filter_change = false;
    const bool r = device::activate();
    if (cplayer* p = wearer_of(parent)) p->gas_mask_event(1);
    return r;
}

bool gasmask::activate_at_once() {
    mount_filter(false);
    const bool r = device::activate_at_once();
    show_hud_display(true);
    refresh_effect();
    if (cplayer* p = wearer_of(parent)) p->gas_mask_event(1);
    return r;
}

// True means the mask was off already; false means a removal was started. The filter time goes
// back to the reserve right away, not at the motion's end, so a filter is complete again while the
// hands still move.
bool gasmask::deactivate_device() {
    if (fsm.state == st_off) return true;
    clear_effect();
    device::deactivate_device();
    return_filter_time();
    tell_mask_off(parent);
    return false;
}

// Switches off without a motion. It does not return the filter time, so hands_leave_now does that
// beforehand.
bool gasmask::deactivate_at_once() {
    if (fsm.state == st_off) return true;
    clear_effect();
    show_hud_display(false);
    const bool r = device::deactivate_at_once();
    tell_mask_off(parent);
    return r;
}

void gasmask::hands_enter(uint8_t action, bool fast) {
    dress_through_hands(action, fast);
}

void gasmask::hands_leave() {
    remove_through_hands();
}

void gasmask::hands_enter_now() {
    inventory_item::hands_enter_now();
    if (fsm.state != st_worn) activate_at_once();
}

void gasmask::hands_leave_now() {
    inventory_item::hands_leave_now();
    // Must come before the switch below: afterwards the mask is no longer worn and this test would
    // fail, leaving the time in the mask.
    if (fsm.state == st_worn) return_filter_time();
    deactivate_at_once();
}

// The frame's work on a worn mask, in a fixed order: a broken mask goes first, then a take-off
// that waits for the hands, then breathing, and last the warning and the picture, which need the
// new time.
void gasmask::update_post(uint32_t time) {
    device::update_post(time);
    const uint32_t now = g_engine.timer.game_ms;
    // The first update and a clock that has stood still or gone back both give 0, so a freshly
    // loaded mask does not breathe away a huge step.
    const uint32_t dt = last_update_ms && now > last_update_ms ? now - last_update_ms : 0u;
    last_update_ms = now;
    if (take_off_broken()) return;
    if (fsm.state != st_worn || !holder || (mask_flags & flag_auto_off)) return;
    if (take_off_pending) {
        if (holder->hands_busy(true, false)) return;
        take_off_pending = false;
        take_off_spent();
        return;
    }
    if ((mask_flags & flag_no_consumption) || filter_change || dt == 0) return;
    // The share is taken before and after breathing because the player's sound is driven by the
    // change between the two. A mask that was not filled has capacity 0 and reads as 0.
    const float before = filter_capacity > 0.0f ? filter_time / filter_capacity : 0.0f;
    const float time_before = filter_time;
    consume(dt, g_engine.network != 0);
    // The living level's player breathes the filter's share, and its scripts hear the seconds.
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
        p && p->is_alive() && p->is_level_player()) {
        p->update_breathing(before, filter_capacity > 0.0f ? filter_time / filter_capacity : 0.0f);
        if (time_before > filter_time) p->notify_filters_time(time_before - filter_time);
    }
    if (std::fabs(filter_time) < 1e-7f) on_filter_spent();
    warn_low_filter();
    refresh_effect();
}

void gasmask::on_use_start_hold(uobject* user) {
    if (g_engine.network)
        use_hold(user);
    else
        device::on_use_start_hold(user);
}

void gasmask::on_hold_end(uobject* user) {
    if (g_engine.network)
        use_hold_release(user);
    else
        device::on_hold_end(user);
}

// Marks that a take has begun and starts the player's hold for the replacement. net_activation
// pairs this with use_hold_release, which sends the action once and clears the mark.
void gasmask::use_hold(uobject* other) {
    net_activation = true;
    if (cplayer* p = uobject_cast<cplayer>(other))
        p->begin_gasmask_replace(replace_interval_ms(), get_self_ref());
}

void gasmask::use_hold_release(uobject* other) {
    // A release without a begun take (a second one, or one after a swap) sends nothing.
    if (!net_activation) return;
    net_activation = false;
    if (cplayer* p = uobject_cast<cplayer>(other)) p->end_gasmask_replace();
    if (uobject_services* s = uobject_get_services()) s->net_action(other, this, net_take_and_release, 0);
}

void gasmask::use(uobject* other) {
    // A mask switched off (one put down after wear) takes no use: no swap goes ahead of nothing.
    if (!other || fsm.state == st_off) return;
    // A taker who already has a mask goes through the swap first. A broken mask, or one refused in
    // refuses_taker, skips that step and gets just the plain use below.
    if (own_mask_of(other) && !broken() && !refuses_taker(other)) use_alternative(other);
    device::use(other);
}

// Prepares a swap. The mask being taken must be whole and better than the one the user has; the
// old one, if it is on, is put away through the hands and not dropped straight from the face.
void gasmask::item_action_c(uobject* user) {
    gasmask* own = own_mask_of(user);
    if (!own || broken() || !better_than(*own)) return;
    log_printf("[net] %s swaps %s for %s", user->name.c_str() ? user->name.c_str() : "",
               own->name.c_str() ? own->name.c_str() : "", name.c_str() ? name.c_str() : "");
    // A worn mask is taken off through the hands; the take's move waits for it.
    if (own->holder && own->fsm.state != st_off && own->fsm.state != item_fsm::state_none)
        own->holder->use_kind(gasmask_slot, 0, 0);
}

// Null for a taker without an inventory or a mask, and also when the mask found is this one. The
// comparisons in the callers are therefore made between two different masks.
gasmask* gasmask::own_mask_of(const uobject* taker) const {
    const human* h = taker ? uobject_cast<human>(const_cast<uobject*>(taker)) : nullptr;
    inventory* inv = h ? h->get_inventory() : nullptr;
    inventory_item* i = inv ? inv->find_kind(gasmask_slot, false) : nullptr;
    gasmask* own = i ? i->item_gasmask() : nullptr;
    return own != this ? own : nullptr;
}

uint32_t gasmask::shell_query(uobject* entity, uint32_t action, uint32_t& result, bool forced,
                              uint8_t slot_hint) {
    // The base is asked even for a broken mask, so whatever it does still happens; just its answer
    // is replaced by none.
    const uint32_t answer = inventory_item::shell_query(entity, action, result, forced, slot_hint);
    if (broken()) {
        result = 0;
        return 0;
    }
    return answer;
}

// A taker without a mask is not refused here. One who has a mask must have it at rest (off, worn
// or no state) and this one must be better, so a swap cannot start in the middle of a dressing or
// a removal.
bool gasmask::refuses_taker(const uobject* taker) const {
    const gasmask* own = own_mask_of(taker);
    if (!own) return false;
    const uint8_t s = own->fsm.state;
    return !((s == st_off || s == st_worn || s == item_fsm::state_none) && better_than(*own));
}

void gasmask::use_texts(uobject* user, str_shared& first, str_shared& second) {
    if (broken()) return;
    const gasmask* own = own_mask_of(user);
    if (!own) {
        inventory_item::use_texts(user, first, second);
        return;
    }
    // A mask no better than the user's own offers no text. A text already filled in is kept.
    if (better_than(*own) && first.empty() && item_params) first = item_params->using_action;
}

bool gasmask::load_state(archive_stream& ar, uint16_t version) {
    if (!device::load_state(ar, version)) return false;
    // The low seven bits are kept, so the stored number fits the small state field whatever the
    // save holds.
    previous_state = uint8_t(state_u32[0] & 0x7Fu);
    update_crash_bones();
    return true;
}

void gasmask::save_state(archive_stream& ar) {
    // Filled before the base call, matching load_state, which reads it back after its own base
    // call.
    state_u32[0] = previous_state;
    device::save_state(ar);
}

// ---- the lighter --------------------------------------------------------------------------------

// Its motions are empty: the base switches move it without the device's entry actions.
bool lighter::item_activate() {
    if (is_active()) return true;
    fsm.item_fsm::switch_state(1, 1);
    fsm.item_fsm::switch_state(3, 1);
    fsm.item_fsm::switch_state(4, 1);
    return true;
}

// Goes by way of 2 to 0 and puts out the flame before the weapon hears that the left hand is free.
// The weapon is told even when nothing was lit, or it would go on waiting for the hand.
bool lighter::item_deactivate() {
    const uint8_t s = fsm.state;
    if (s != 0 && s != item_fsm::state_none) {
        fsm.item_fsm::switch_state(2, 1);
        fsm.item_fsm::switch_state(0, 1);
    }
    // The left hand's late cue may find the lighter put away: the flame goes out with it.
    if (wick.is_lit()) stop_wick();
    lit_told = false;
    // Already off (a loaded game keeps no lit lighter), it is in its place all the same.
    if (holder)
        if (weapon* w = holder->active_weapon()) w->left_hand_item_stowed(this);
    return false;
}

void lighter::on_left_hand_cue(left_hand_cue cue, weapon& by) {
    device::on_left_hand_cue(cue, by);
    if (cue == left_hand_cue::special_on)
        start_wick();
    else if (cue == left_hand_cue::special_off)
        stop_wick();
}

// Events that name the lighter's own keys are used up here; the others go on to the device. Each
// key is tested for being empty, so a key left unset cannot match a nameless event.
void lighter::on_hud_motion_event(const str_shared& event, float time) {
    const lighter_section* k = own_keys();
    if (k && !k->start_wick.empty() && event == k->start_wick)
        start_wick();
    else if (k && !k->stop_wick.empty() && event == k->stop_wick)
        stop_wick();
    else if (k && !k->no_hud_idle.empty() && event == k->no_hud_idle)
        ++swallowed_events;
    else
        device::on_hud_motion_event(event, time);
}

// Finds the point of the flame and the axes of the view around it. The level's player gets a point
// on the screen taken back into the world; if the frame's view is unusable, or for another wearer,
// the camera position and view direction serve. False means no flame can be placed.
bool lighter::wick_place(vec3f& wick_at, wick_view& view) const {
    cplayer* p = wearer_of(parent);
    if (!p) return false;
    if (g_render && p->is_level_player()) {
        // Where the hand holds it in the drawn view: a point low on the right of the screen at
        // arm's length, taken back through the frame's own projection.
        const view_state& fv = g_render->frame_view();
        const float m00 = fv.projection.m[0][0], m11 = fv.projection.m[1][1];
        // These tests guard the divisions below: the aspect divides by m00 and the depth scale by
        // far minus near. A view not yet set up fails them and takes the second way.
        if (m00 > 0.0f && m11 > 0.0f && fv.far_distance > fv.near_distance && fv.near_distance > 0.0f) {
            hud_projection_globals g;
            g.near_plane = fv.near_distance;
            g.far_plane = fv.far_distance;
            // In a perspective projection m11 is the scale for the height and m00 the same scale
            // divided by the aspect, so their quotient gives the aspect back: 1.6 over 0.9 is
            // about 1.78.
            g.aspect = m11 / m00;
            matrix proj, inv;
            hud_projection::build(proj, fv.vertical_fov, g);
            hud_projection::inverse_view_projection(inv, fv.view_matrix, proj);
            const float q = g.far_plane / (g.far_plane - g.near_plane);
            // The depth value a point at wick_reach has in this projection, 0 at the near plane
            // and 1 at the far one. With near 0.1, far 100 and a reach of 0.5, q is about 1.001
            // and the depth about 0.801.
            const float depth = q * (1.0f - g.near_plane / wick_reach);
            const vec4f w = hud_projection::unproject(inv, vec4f{wick_screen_x, wick_screen_y, depth, 1.0f});
            if (std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) {
                wick_at = {w.x, w.y, w.z};
                view.position = fv.position;
                view.direction = fv.direction;
                view.up = fv.normal;
                view.right = fv.right;
                return true;
            }
        }
    }
    weak_ref who;
    who.set_object(p);
    const vec4f v = cplayer::view_direction(who);
    vec3f d{v.x, v.y, v.z};
    const float n = length(d);
    // A view without direction or a missing camera gives no place at all. On success wick_at is
    // the camera's own position, since there is no hand on the screen to measure from.
    if (!(n > 1e-6f) || !cplayer::camera_position(who, &wick_at)) return false;
    d = d * (1.0f / n);
    // (0, 1, 0) x d, a level axis across the view. Looking straight up or down makes it zero, and
    // the world's first axis takes its place so the division does not blow up.
    vec3f r{d.z, 0.0f, -d.x};
    const float rn = length(r);
    r = rn > 1e-6f ? r * (1.0f / rn) : vec3f{1.0f, 0.0f, 0.0f};
    view.position = wick_at;
    view.direction = d;
    view.right = r;
    // d x r completes the frame: looking along (0, 0, 1) gives right (1, 0, 0) and up (0, 1, 0).
    view.up = {d.y * r.z - d.z * r.y, d.z * r.x - d.x * r.z, d.x * r.y - d.y * r.x};
    return true;
}

namespace {
// The flame's sound, unless the last one is still playing.
void play_wick_sound(sound_ref& playing, const str_shared& name, const weak_ref& at, const weak_ref& self) {
    if (name.empty() || !g_sound) return;
    if (playing.is_playing()) return;
    // The finished sound's handle is cleared before the new name is looked up into it.
    playing.cancel();
    sound_find(playing, name);
    sound_params p;
    sound_params_init(p, at, true, 0, 0);
    p.volume = 1.0f;
    g_sound->play(playing, p, 0, self);
}
} // namespace

// lit_told and the sound do not depend on the flame: a view that gives no place leaves the wick
// dark, yet the lighter still counts as told to burn. Without a wearer or a section nothing
// happens.
void lighter::start_wick() {
    const lighter_section* k = own_keys();
    if (!wearer_of(parent) || !k) return;
    lit_told = true;
    vec3f at;
    wick_view view;
    const bool placed = wick_place(at, view);
    if (placed) wick.light_up(at, view);
    play_wick_sound(on_sound, k->snd_on, parent, get_self_ref());
    if (hud_anim_debug.get()) {
        if (placed && wick.is_lit())
            log_printf("* [device] %s: wick lit, %.2f m from the eyes", device_name(*this),
                       double(length(at - view.position)));
        else
            log_printf("* [device] %s: wick lit, no flame", device_name(*this));
    }
}

void lighter::stop_wick() {
    const lighter_section* k = own_keys();
    if (!wearer_of(parent) || !k) return;
    lit_told = false;
    // Read before the wick goes out, since the message below is meant for a flame that was really
    // burning.
    const bool was_lit = wick.is_lit();
    wick.put_out();
    play_wick_sound(off_sound, k->snd_off, parent, get_self_ref());
    if (hud_anim_debug.get() && was_lit)
        log_printf("* [device] %s: wick out, flame %.0f degrees above the view", device_name(*this),
                   double(wick.elevation * 57.29578f));
}

void lighter::update_post(uint32_t time) {
    device::update_post(time);
    wick.has_way = false;
    if (!wick.is_lit()) return;
    vec3f at;
    wick_view view;
    // The flame is moved by the frame's seconds along with the view. If no place is found it
    // simply misses this step and keeps burning.
    if (wick_place(at, view)) wick.update(g_engine.timer.frame_seconds, at, view);
}

void lighter::apply_class_params(const uobject_params* p) {
    device::apply_class_params(p);
    const lighter_section* k = own_keys();
    wick.create(k ? &k->wick : nullptr);
}

void lighter::switch_state(uint8_t s, int arg) {
    device::switch_state(s, arg);
    if (s == st_off) lit_told = false;
}

void lighter::destroy() {
    // Goes to the wick directly and not through stop_wick, which would start the closing sound on
    // an object about to go.
    wick.put_out();
    on_sound.cancel();
    off_sound.cancel();
    device::destroy();
}

bool filter::load_config(archive_stream& ar, uint16_t version) {
    if (!device::load_config(ar, version)) return false;
    if (ar.next_key_is(0, "timer")) {
        float t = 0.0f;
        io(ar, "timer", t);
        // A negative, infinite, NaN or absurdly large amount counts as an empty filter; the
        // comparisons are laid out so that NaN fails them.
        amount_left = t > 0.0f && t < 1e9f ? t : 0.0f;
    }
    return !ar.failed();
}

void filter::save_config(archive_stream& ar) {
    device::save_config(ar);
    io(ar, "timer", amount_left);
}

gasmask* filter::holder_mask() const {
    inventory_item* i = holder ? holder->find_kind(gasmask_slot, false) : nullptr;
    return i ? i->item_gasmask() : nullptr;
}

bool filter::activate() {
    // Raised before the base call, which can run the whole change at once when there is no motion.
    // on_anim_end would then clear the flag first, and setting it afterwards would stop the mask's
    // breathing for good.
    if (gasmask* m = holder_mask()) m->filter_change = true;
    return device::activate();
}

// The end of the changing motion is where the time really moves: the mask is filled by force from
// the carried stock and may breathe again. The device's own handler is left out in that case, so
// no idle sound or dress-finished step follows.
void filter::on_anim_end(const str_shared& name, uint32_t mark) {
    activation_flag = 0;
    if (fsm.state != st_dressing) {
        device::on_anim_end(name, mark);
        return;
    }
    ++changes;
    if (gasmask* m = holder_mask()) {
        m->mount_filter(true);
        m->filter_change = false;
        if (hud_anim_debug.get())
            log_printf("* [device] %s: filter changed: %.1f s, spare %.1f s", device_name(*m),
                       double(m->filter_time), double(amount_left));
    }
    switch_state(st_worn, 1);
}

void filter::hands_enter(uint8_t action, bool fast) {
    (void)action, (void)fast;
    // One change is the whole use: the hands' request ends with it.
    hands_use();
    activate();
}

// Whole seconds as the count shown for the item, rounded to nearest: 12.4 gives 12 and 12.5 gives
// 13. Values too large for the type are held at its maximum before converting.
uint32_t filter::get_count() const {
    const float rounded = amount_left + 0.5f;
    if (!(rounded >= 1.0f)) return 0; // NaN and anything below a half
    if (rounded >= 4294967296.0f) return 0xFFFFFFFFu;
    return uint32_t(rounded);
}

// ---- the charger -------------------------------------------------------------------------------------

namespace {
float clamp_to(float v, float lo, float hi) {
    return v > lo ? (v < hi ? v : hi) : lo; // NaN to lo
}
} // namespace

namespace {
// The player carrying the charger hears its charge move.
void tell_charge(charger& c, float old) {
    // The player is found through the holder's owner and not through the parent. A charge that did
    // not move, or a charger nobody carries, tells nobody.
    if (old == c.charge || !c.holder) return;
    uobject* owner = c.holder->owner_part ? c.holder->owner_part->owner : nullptr;
    if (cplayer* p = owner ? uobject_cast<cplayer>(owner) : nullptr) p->notify_charger(old, c.charge);
}
} // namespace

// The one place where a new charge also shakes the meter. NaN is turned to 0 by clamp_to, and the
// notice counter moves just when the clamped value differs from the old one.
void charger::set_voltage(float v) {
    const float old = charge;
    charge = clamp_to(v, 0.0f, 1.0f);
    pending_charge = clamp_to(pending_charge - charge, 0.0f, max_pump_buffer);
    if (old != charge) ++voltage_notices;
    // The meter's needle follows the charge and shivers as it moves.
    anim.set_param(str_shared("voltage"), charge);
    if (chud_item* v = anim.get_visual())
        if (charger_hud_item* hud = v->as_charger_hud()) hud->splash();
    tell_charge(*this, old);
    if (hud_anim_debug.get())
        log_printf("* [device] %s: voltage %.3f -> %.3f", device_name(*this), double(old), double(charge));
}

// Use by anyone but the player costs nothing. A charge of 0.5 with amount 0.2 and factor 0.5 drops
// to 0.4.
void charger::discharge(float amount, float factor, bool player) {
    if (!player) return;
    const float old = charge;
    charge = clamp_to(charge - amount * factor, 0.0f, 1.0f);
    // The hint appears once when the charge falls below the border. low_warned holds it back until
    // pump_step has lifted the charge above the border again.
    if (charge < low_battery_border() && !low_warned) {
        low_warned = true;
        ++low_battery_notices;
        if (g_game && g_game->hud) g_game->hud->show_charger_hint();
    }
    if (old != charge) ++voltage_notices;
    anim.set_param(str_shared("voltage"), charge);
    tell_charge(*this, old);
}

// The result of one stroke: a tenth of charge_step is added, so a step of 0.5 gives 0.05, and the
// pump goes back to its draining speed until the next stroke.
void charger::pump_step() {
    set_voltage(charge + charge_step * 0.1f);
    needle = clamp_to(needle, 0.0f, 1.0f);
    anim.set_param(str_shared("pumping"), needle);
    pump_speed = drain_speed;
    if (std::fabs(pending_charge + charge - 1.0f) < 1e-5f) {
        needle = 1.0f;
        anim.set_param(str_shared("pumping"), needle);
        device::switch_state(st_worn, 1);
    }
    if (charge > low_battery_border()) low_warned = false;
}

// The result tells whether the key was used. The pump key counts as used in the worn and pumping
// states even when there is no room for more charge, so it does not fall through to something
// else.
bool charger::on_input(uint32_t code, bool pressed) {
    const uint8_t s = fsm.state;
    switch (code) {
    case input_pump:
        if (!pressed || (s != st_worn && s != st_pumping)) return false;
        if (can_charge()) switch_state(st_pumping, 1);
        return true;
    case input_meter: {
        const bool shown = s == st_meter || s == st_meter_in;
        // Two ways to work the meter. As a toggle, a press raises it or lowers it again and the
        // release does nothing; otherwise the press raises it and the release lowers it. It can be
        // raised just from worn, so not during a stroke.
        if (pressed && (!toggle_meter || !shown)) {
            if (s == st_worn) switch_state(st_meter_in, 1);
        } else if (pressed || !toggle_meter) {
            if (shown) switch_state(st_meter_out, 1);
        }
        return true;
    }
    case input_put_away:
        // The charger key let go puts it away; its press is the hands' to take it out.
        if (pressed) return false;
        device::switch_state(st_removing, 1);
        return true;
    default:
        return false;
    }
}

bool charger::activate() {
    // Sets the charge to its own value to push it to the model's parameter, so the needle is right
    // when the charger comes into view.
    set_voltage(charge);
    return device::activate();
}

bool charger::deactivate_device() {
    if (fsm.state == st_off) return true;
    device::deactivate_device();
    // The needle is laid back after the removal has begun, so the next take-out starts from an
    // empty gauge.
    needle = 0.0f;
    anim.set_param(str_shared("pumping"), 0.0f);
    return true;
}

void charger::hands_enter(uint8_t action, bool fast) {
    dress_through_hands(action, fast);
}

void charger::hands_leave() {
    remove_through_hands();
}

void charger::switch_state(uint8_t s, int arg) {
    const uint8_t old = fsm.state;
    str_shared motion;
    // A press during a running stroke comes here with the old state already pumping. Motion and
    // speed are then left alone, so hammering the key does not restart the stroke.
    if (s == st_pumping && old != st_pumping) {
        const charger_section* k = own_keys();
        motion = play_variant(k ? k->anim_pumping : str_shared());
        pump_speed = stroke_speed;
    }
    device::switch_state(s, arg);
    // The meter comes up, stays and goes down by the first-person model's time motions.
    if (fsm.state == s && s == st_meter) anim.play_idle(false);
    if (fsm.state == s && s == st_meter_in) anim.play_in(false);
    if (fsm.state == s && s == st_meter_out) anim.play_out(false, 0xFFFFFFFFu);
    // The stroke and the meter's moves end at once when no first-person motion tells their end.
    if ((s == st_pumping && old != st_pumping) || s == st_meter_in || s == st_meter_out)
        if (fsm.state == s && !anim.playing) on_anim_end(motion, 0);
}

void charger::on_anim_end(const str_shared& name, uint32_t mark) {
    const uint8_t s = fsm.state;
    // The long idle plays once: at its end the looping idle comes back and the wait starts over.
    if (s == st_worn && long_idle_playing && name == long_idle_motion) {
        stop_long_idle();
        return;
    }
    // The base handles dressing, removing and worn. The state kept in s then picks the charger's
    // own follow-up below, as the machine may have moved by now.
    device::on_anim_end(name, mark);
    // The hands wait on the take-out and put-away motions.
    if ((s == st_dressing && fsm.state == st_worn && hands_motion == 1) ||
        (s == st_removing && fsm.state == st_off && hands_motion == 2))
        hands_report_due = g_engine.timer.game_ms;
    switch (s) {
    case st_pumping:
        // The stroke ends in worn before the charge is added, and the idle motion comes last so
        // that it shows the new charge.
        device::switch_state(st_worn, 1);
        pump_step();
        play_idle_anim();
        break;
    case st_meter_in:
        device::switch_state(st_meter, 1);
        break;
    case st_meter_out:
        device::switch_state(st_worn, 1);
        break;
    default:
        break;
    }
}

str_shared charger::play_idle_anim() {
    const charger_section* k = own_keys();
    return k && !k->seq_idle.empty() ? play_variant(k->seq_idle) : device::play_idle_anim();
}

void charger::update_post(uint32_t time) {
    device::update_post(time);
    const uint32_t now = g_engine.timer.game_ms;
    const uint32_t dt = last_pump_update_ms && now > last_pump_update_ms ? now - last_pump_update_ms : 0u;
    last_pump_update_ms = now;
    // pump_speed is set at the start of a stroke and again at its end, so the buffer moves by
    // elapsed milliseconds in between and is kept from 0 to max_pump_buffer.
    pending_charge = clamp_to(pending_charge + float(dt) * pump_speed, 0.0f, max_pump_buffer);
    update_long_idle(dt);
}

// Counts how long a full charger has been held still and then plays the long idle. At 20 ms a
// frame and a wait of 10 s it starts after about 500 still frames. Moving, or leaving the worn
// state, clears the count and ends the motion.
void charger::update_long_idle(uint32_t dt_ms) {
    // While there is room to charge, the count is neither advanced nor cleared; it goes on from
    // the same value later.
    if (fsm.state == st_worn) {
        // Room for a stroke keeps the hands at work.
        if (can_charge()) return;
        if (holder_still()) {
            const charger_section* k = own_keys();
            if (long_idle_playing || !has_hud_visual() || !k) return;
            still_time += float(dt_ms) * 0.001f;
            if (still_time >= k->time_before_long_idle) {
                still_time = 0.0f;
                start_long_idle();
            }
            return;
        }
    }
    still_time = 0.0f;
    stop_long_idle();
}

// Besides answering, it stores the holder's position for the next comparison, so it is meant to be
// asked once a frame. The frame in which the holder moves answers no. For the level's player a
// switched-off HUD counts as not still, as nobody would see the motion.
bool charger::holder_still() {
    const uobject* h = parent.get<uobject>();
    if (!h || fsm.state != st_worn) return false;
    bool moved = false;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(h->world.m[3][i] - holder_position[i]) >= 1e-7f) {
            moved = true;
            holder_position[i] = h->world.m[3][i];
        }
    if (moved) return false;
    if (!held_by_level_player()) return true;
    const ihud_manager* hud = g_game ? g_game->hud : nullptr;
    return !hud || hud->hud_draw_disabled == 0;
}

void charger::start_long_idle() {
    // Set even if no motion turns up, so a model without a long idle is not asked again on each
    // frame.
    long_idle_playing = true;
    const charger_section* k = own_keys();
    long_idle_motion = play_variant(k ? k->anim_idle_long_prefix : str_shared());
    if (hud_anim_debug.get())
        log_printf("* [device] %s: long idle \"%s\"", device_name(*this),
                   long_idle_motion.empty() ? "" : long_idle_motion.c_str());
    if (long_idle_motion.empty()) return;
    char track[192];
    // The camera track is named after the motion, under a fixed folder. stop_long_idle builds the
    // same text to find the track again, so the two formats must stay alike. Longer names are cut
    // to the buffer.
    snprintf(track, sizeof track, "weapons\\%s", long_idle_motion.c_str());
    if (chud_item* hud = anim.get_visual())
        hud->play_camera_track(str_shared(track), true, 1, 0.0f, -1.0f, 0.0f);
}

// Does nothing unless the long idle is on, so update_long_idle may call it each frame. The
// motion's name is cleared last because the track to stop is derived from it.
void charger::stop_long_idle() {
    if (!long_idle_playing) return;
    long_idle_playing = false;
    if (hud_anim_debug.get()) log_printf("* [device] %s: long idle over", device_name(*this));
    if (fsm.state == st_worn) device::switch_state(st_worn, 1);
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    if (cams && !long_idle_motion.empty()) {
        char track[192];
        snprintf(track, sizeof track, "weapons\\%s", long_idle_motion.c_str());
        cams->stop_track(str_shared(track), -1.0f);
    }
    long_idle_motion = str_shared();
}

bool charger::load_config(archive_stream& ar, uint16_t version) {
    if (!device::load_config(ar, version)) return false;
    const charger_section* k = own_keys();
    // A new charger starts with the voltage of its class, or full when it has no section.
    charge = k ? clamp_to(k->voltage, 0.0f, 1.0f) : 1.0f;
    low_warned = false;
    long_idle_playing = false;
    still_time = 0.0f;
    return true;
}

bool charger::load_state(archive_stream& ar, uint16_t version) {
    if (!device::load_state(ar, version)) return false;
    charge = clamp_to(state_fp32[0], 0.0f, 1.0f);
    // A charger saved low is taken as already warned about, so loading does not bring the hint up
    // again. The charge is set directly, and the player gets no notice of it.
    low_warned = charge < low_battery_border();
    if (hud_anim_debug.get())
        log_printf("* [device] %s: voltage %.3f loaded", device_name(*this), double(charge));
    return true;
}

void charger::save_state(archive_stream& ar) {
    state_fp32[0] = charge;
    if (hud_anim_debug.get())
        log_printf("* [device] %s: voltage %.3f saved", device_name(*this), double(charge));
    device::save_state(ar);
}

// ---- the taker's stock -----------------------------------------------------------------------------

namespace {
inventory* inventory_of(const uobject* taker) {
    const human* h = taker ? uobject_cast<human>(const_cast<uobject*>(taker)) : nullptr;
    return h ? h->get_inventory() : nullptr;
}
// The taker's per-difficulty factor of one balance field (1 without difficulty rules).
float taker_factor(const uobject* taker, uint16_t balance_set::*field) {
    const cplayer* p = taker ? uobject_cast<cplayer>(const_cast<uobject*>(taker)) : nullptr;
    const balance_set* rules =
        p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
    return rules ? balance_factor(rules->*field) : 1.0f;
}
} // namespace

// ---- the filter ------------------------------------------------------------------------------------

float filter::time_given(float timer, float factor, float room) {
    // How many seconds a picked-up filter gives: its time times the difficulty factor, raised to
    // the minimum, then cut to the room. 60 s with a factor of 1.5 and 50 s of room gives 50. No
    // room gives 0 in spite of the minimum.
    float amount = factor * timer;
    if (!(amount > min_pickup_time)) amount = min_pickup_time; // NaN included
    if (!(room > 0.0f)) return 0.0f;
    return amount < room ? amount : room;
}

// The filter passed as besides is not returned, so a filter already in the taker's inventory is
// not poured into itself.
filter* filter::stock_of(const uobject* taker, const filter* besides) {
    inventory* inv = inventory_of(taker);
    inventory_item* i = inv ? inv->find_kind(filter_slot, false) : nullptr;
    filter* f = i ? i->item_filter() : nullptr;
    return f == besides ? nullptr : f;
}

bool filter::refuses_taker(const uobject* taker) const {
    const filter* stock = stock_of(taker, this);
    const float held = stock ? stock->amount_left : 0.0f;
    const float cap = stock ? stock->capacity() : capacity();
    // Refused when less than the minimum pick-up would still fit. A taker without a filter is
    // measured against this one's own capacity.
    return cap - min_pickup_time < held;
}

// True means the time went into a filter the receiver already had and this one is now empty. False
// with a receiver means this filter itself holds the amount to be carried. An offer of 100 s to a
// stock with 250 of 300 s adds 50.
bool filter::item_transfer_to(uobject* receiver, bool, bool, uint32_t max, bool silent) {
    if (!receiver) return false;
    filter* stock = stock_of(receiver, this);
    const float held = stock ? stock->amount_left : 0.0f;
    const float cap = stock ? stock->capacity() : capacity();
    amount_left = time_given(amount_left, taker_factor(receiver, &balance_set::filter), cap - held);
    const float n = float(max) < amount_left ? float(max) : amount_left;
    ihud_manager* hud =
        g_game && receiver == (g_level ? g_level->player_entity() : nullptr) ? g_game->hud : nullptr;
    if (!stock) {
        amount_left = n;
        if (!silent && hud) hud->on_item_received(slot_kind(), get_count());
        return false;
    }
    stock->add_time(n);
    amount_left = 0.0f;
    if (!silent && hud) hud->on_item_received(slot_kind(), uint32_t(n + 0.5f));
    if (!silent && hud_anim_debug.get())
        log_printf("* [device] %s: spare filter %.0f s", device_name(*stock), double(stock->amount_left));
    return true;
}

// ---- the medical kit ---------------------------------------------------------------------------------

uint32_t medkit::pick_ampoule(uint32_t mask, uint32_t r) {
    // Picks one of the filled ampoules by a random number. Mask 0x16 has bits 1, 2 and 4 set; r =
    // 4 gives 4 % 3 + 1 = 2, so the second set bit is taken and the answer is 2. An empty mask
    // gives no_ampoule.
    const uint32_t m = mask & 0x1Fu;
    const uint32_t count = uint32_t(__builtin_popcount(m));
    if (!count) return no_ampoule;
    uint32_t n = r % count + 1;
    for (uint32_t i = 0; i < max_ampoules; ++i)
        if ((m & (1u << i)) && --n == 0) return i;
    return no_ampoule;
}

// Works by counting, for ampoules filled from the bottom without gaps: 0x07 holds three and gives
// 2, 0x1F gives 4.
uint32_t medkit::highest_filled(uint32_t mask) {
    const uint32_t low = uint32_t(__builtin_popcount(mask & 0x0Fu));
    if (mask & 0x10u) return low;
    return low ? low - 1 : no_ampoule;
}

// Fills the free places from the lowest up. Mask 0x05 with two more becomes 0x0F; what finds no
// place is dropped.
uint32_t medkit::fill_ampoules(uint32_t mask, uint32_t n) {
    for (uint32_t i = 0; i < max_ampoules && n; ++i)
        if (!(mask & (1u << i))) {
            mask |= 1u << i;
            --n;
        }
    return mask;
}

// Scales a pick-up by difficulty and rounds to nearest: 3 at a factor of 0.5 gives 2. A pick-up of
// at least one ampoule does not round away to nothing.
uint32_t medkit::scaled_ampoules(uint32_t n, float factor) {
    if (!n) return 0;
    const float scaled = float(n) * factor + 0.5f;
    if (!(scaled >= 2.0f)) return 1; // NaN and anything rounding below 2
    return scaled >= float(max_ampoules) ? max_ampoules : uint32_t(scaled);
}

// Chooses the ampoule when the motion starts and remembers it, as the motion shows that very one
// and spend_ampoule removes it at the end. The choice stands even if no motion can be played.
str_shared medkit::play_injection() {
    used_ampoule = pick_ampoule(ampoule_mask, engine_random_step());
    healed = false;
    if (anim.hud_anim_disabled() || used_ampoule == no_ampoule) return str_shared();
    const medkit_section* k = own_keys();
    anim_variant v;
    variants_of(k ? k->anim : str_shared(), v);
    if (!v.name_count) return str_shared();
    // The variant of the ampoule, bounded by what the model has.
    const uint32_t index = used_ampoule < v.name_count ? used_ampoule : 0;
    const str_shared& name = v.names[index];
    anim.play(anim.holder_hud_mode(), name, 1, 0);
    last_motion = name;
    motion_known = v.ids[index] != 0xFFFF;
    return name;
}

void medkit::spend_ampoule() {
    // The level's player loses the ampoule seen in the motion. For other holders nothing was
    // shown, so the topmost one goes.
    if (held_by_level_player()) {
        if (used_ampoule < max_ampoules) ampoule_mask &= ~(1u << used_ampoule);
        used_ampoule = no_ampoule;
        if (g_game && g_game->hud) g_game->hud->touch_item_panel(0, false);
        return;
    }
    const uint32_t k = highest_filled(ampoule_mask);
    if (k < max_ampoules) ampoule_mask &= ~(1u << k);
}

// Can be reached twice in one injection, by the motion's event and by its end. The healed mark
// lets the first through and stops the second; play_injection clears it.
void medkit::heal() {
    if (healed) return;
    healed = true;
    ++heals;
    const medkit_section* k = own_keys();
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>()))
        p->start_regen_boost(k ? k->boost_time : 0.0f, k ? k->boost_factor : 0.0f);
    play_idle_track();
    net_action(parent.get<uobject>(), this, 8);
}

bool medkit::activate() {
    if (has_no_ampoules()) {
        activation_flag = 0;
        return false;
    }
    return device::activate();
}

void medkit::on_hud_motion_event(const str_shared& event, float time) {
    const medkit_section* k = own_keys();
    if (k && !event.empty() && event == k->event_heal && fsm.state == st_dressing) {
        heal();
        return;
    }
    device::on_hud_motion_event(event, time);
}

// The state is read before the base call moves dressing on to worn. Healing here covers a motion
// that carries no heal event. The kit then goes straight to off, as an injection leaves nothing in
// the hands.
void medkit::on_anim_end(const str_shared& name, uint32_t mark) {
    const bool injected = fsm.state == st_dressing;
    device::on_anim_end(name, mark);
    if (injected) {
        heal();
        spend_ampoule();
        if (hud_anim_debug.get())
            log_printf("* [device] %s: ampoule spent, %u left", device_name(*this), ampoule_count());
    }
    activation_flag = 0;
    switch_state(st_off, 1);
}

void medkit::hands_enter(uint8_t action, bool fast) {
    (void)action, (void)fast;
    // One injection is the whole use: the hands' request ends with it.
    hands_use();
    activate();
}

bool medkit::medkit_factor(const uobject* taker, float& out) const {
    if (!taker) return false;
    out = taker_factor(taker, &balance_set::medkit);
    return true;
}

bool medkit::refuses_taker(const uobject*) const {
    return has_no_ampoules();
}

// Ampoules go into a kit the receiver already carries, which empties this one and returns true;
// otherwise this kit keeps the scaled number. The difficulty factor is left out for a silent
// transfer, so moving items by script keeps their count.
bool medkit::item_transfer_to(uobject* receiver, bool, bool, uint32_t max, bool silent) {
    inventory* inv = inventory_of(receiver);
    if (!inv) return false;
    float factor = 1.0f;
    if (!medkit_factor(receiver, factor)) return true;
    uint32_t n = ampoule_count() < max ? ampoule_count() : max;
    if (!silent && n) n = scaled_ampoules(n, factor);
    inventory_item* carried = inv->find_kind(medkit_slot, false);
    medkit* kit = carried && carried != this ? carried->item_medkit() : nullptr;
    const bool player = receiver == (g_level ? g_level->player_entity() : nullptr);
    if (kit) {
        kit->ampoule_mask = fill_ampoules(kit->ampoule_mask, n);
        ampoule_mask = 0;
    } else {
        set_ampoule_count(n);
    }
    if (player && !silent && g_game && g_game->hud) g_game->hud->on_item_received(slot_kind(), n);
    return kit != nullptr;
}

bool medkit::load_config(archive_stream& ar, uint16_t version) {
    if (!device::load_config(ar, version)) return false;
    set_ampoule_count(config_u32[0]);
    // Written back after the mask is set, so the configuration field agrees with the ampoules the
    // kit really has.
    config_u32[0] = ampoule_count();
    if (hud_anim_debug.get()) log_printf("* [device] %s: %u ampoules", device_name(*this), ampoule_count());
    return true;
}

void medkit::save_config(archive_stream& ar) {
    config_u32[0] = ampoule_count();
    device::save_config(ar);
}

bool medkit::load_state(archive_stream& ar, uint16_t version) {
    if (!device::load_state(ar, version)) return false;
    // A number outside the kit's places is taken as no ampoule in use.
    used_ampoule = state_u32[1] < max_ampoules ? state_u32[1] : no_ampoule;
    return true;
}

void medkit::save_state(archive_stream& ar) {
    state_u32[1] = used_ampoule;
    device::save_state(ar);
}

namespace {
// The silent switch of that kind queued once, a millisecond from now; at once without a game clock.
void queue_once(const delegate& call) {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) {
        call.invoke();
        return;
    }
    q->remove(call);
    q->add(call, g_engine.timer.game_ms + 1);
}
} // namespace

void nightvision::queue_toggle() {
    queue_once(make_member_delegate<&nightvision::silent_activation>(this));
}

void nightvision::request_switch(bool on) {
    // Stored before queueing: without a clock queue_once makes the call on the spot, and it has to
    // find the new wish.
    requested_on = on;
    // The state asked for overrides a turn-over still queued before it.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&nightvision::silent_activation>(this));
    queue_once(make_member_delegate<&nightvision::silent_state_setting>(this));
}

// Carries out a switch without fades. The on bit follows the wish even with a dead battery, while
// the light stays dark, so the device can come back when power returns. When restoring, the
// player's request is just brought in line and no change is announced.
void nightvision::apply_switch(bool on, bool restoring) {
    vision_word = (vision_word & ~uint64_t(nv_on)) | (on ? uint64_t(nv_on) : uint64_t(0));
    if (cplayer* p = wearer_of(parent)) {
        p->light_device_event(on ? 1 : 0);
        if (restoring) {
            p->nightvision_requested = on;
        } else if (p->nightvision_asked) {
            // Cleared before the announcement, so a new request made from within it is not wiped
            // out.
            p->nightvision_asked = false;
            p->nightvision_changed(on);
        }
    }
    const nightvision_section* k = own_keys();
    if (on && !is_dead()) {
        light_on();
        if (k) start_own_track(k->camera_track_idle, delegate());
    } else {
        light_off();
        if (k) stop_own_track(k->camera_track_idle);
    }
    if (hud_anim_debug.get())
        log_printf("* [device] %s: %s, %s", device_name(*this), on ? "on" : "off",
                   light && light->params.enabled() ? "lit" : "dark");
    // The hands wait on the switch to go on with their steps.
    if (holder) holder->update_hands(hands_update::item_report(255));
}

// Returns null when no track was started. The fades depend on that: they then run the end handler
// themselves, or the light would wait for an end that never comes.
camera_track_player* nightvision::start_own_track(const str_shared& name, const delegate& end) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    if (name.empty() || !cams || !held_by_level_player()) return nullptr;
    camera_track_player* t = cams->start_track(name, true, 0.0f, get_self_ref(), 0, 0.0f);
    if (t && end.function) {
        // Set under the lock: the track already plays.
        lock_guard<spin_lock> g(cams->lock);
        t->set_on_end(end);
    }
    return t;
}

void nightvision::stop_own_track(const str_shared& name) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    if (!name.empty() && cams && held_by_level_player()) cams->stop_track(name, -1.0f);
}

void nightvision::fade_in() {
    const nightvision_section* k = own_keys();
    if (!k || !held_by_level_player()) return;
    vision_word |= nv_on;
    ++fades_in;
    // The light waits for the fade's end. If there is no track, the end is taken as reached now.
    if (!start_own_track(k->camera_track_fade_in, make_member_delegate<&nightvision::on_fade_in_end>(this)))
        on_fade_in_end();
}

// Brings the picture back after a power loss. The device counted as on all the while, so the on
// bit is not touched and the end goes through the silent handler, which does not report a switch
// to the player.
void nightvision::fade_back_in() {
    const nightvision_section* k = own_keys();
    if (!k || !held_by_level_player()) return;
    ++fades_in;
    if (!start_own_track(k->camera_track_fade_in,
                         make_member_delegate<&nightvision::on_fade_in_end_silent>(this)))
        on_fade_in_end_silent();
}

// The quick form serves a lost battery: it leaves the on bit set so that returning power can
// restore the picture, and it wants no call at its end. The slow form is a real switch-off.
void nightvision::fade_out(bool quick) {
    const nightvision_section* k = own_keys();
    if (!k || !held_by_level_player()) return;
    if (!quick) vision_word &= ~uint64_t(nv_on);
    ++fades_out;
    stop_own_track(k->camera_track_fade_in);
    stop_own_track(k->camera_track_idle);
    light_off();
    if (hud_anim_debug.get())
        log_printf("* [device] %s: fading out%s", device_name(*this), quick ? " at once" : "");
    const str_shared& track = quick ? k->camera_track_fade_out_quick : k->camera_track_fade_out;
    const delegate end = quick ? delegate() : make_member_delegate<&nightvision::on_fade_out_end>(this);
    if (!start_own_track(track, end) && !quick) on_fade_out_end();
}

void nightvision::on_fade_in_end() {
    if (cplayer* p = wearer_of(parent)) p->light_device_event(1);
    on_fade_in_end_silent();
}

void nightvision::on_fade_in_end_silent() {
    // The battery may have died during the fade, in which case the light must stay off.
    if (is_dead()) return;
    light_on();
    if (const nightvision_section* k = own_keys()) start_own_track(k->camera_track_idle, delegate());
    if (hud_anim_debug.get())
        log_printf("* [device] %s: faded in, %s", device_name(*this),
                   light && light->params.enabled() ? "lit" : "dark");
}

void nightvision::on_fade_out_end() {
    if (g_game && g_game->hud) g_game->hud->set_nightvision(false);
}

void nightvision::on_hud_motion_event(const str_shared& event, float time) {
    const nightvision_section* k = own_keys();
    if (k && !event.empty()) {
        if (event == k->event_activate) {
            if (cplayer* p = wearer_of(parent)) p->light_device_event(1);
            fade_out(false);
        } else if (event == k->event_hud_drop) {
            fsm.switch_state(st_worn, 1);
        } else if (event == k->event_deactivate) {
            if (cplayer* p = wearer_of(parent)) p->light_device_event(0);
            fade_in();
        }
    }
    device::on_hud_motion_event(event, time);
}

// Follows the battery with two borders. With off at 0.05 and warning at 0.2, a level of 0.1 plays
// the warning once, 0.03 cuts the light and 0.1 brings it back without a second warning; a rise to
// 0.2 arms the warning again.
void nightvision::set_power_level(float level) {
    const nightvision_section* k = own_keys();
    if (!k) return;
    // NaN is no charge at all.
    if (!(level >= 0.0f)) level = 0.0f;
    const bool dead = level < k->threshold_off;
    const bool low = level < k->threshold_warning;
    if (dead != is_dead()) {
        if (dead) {
            vision_word |= nv_dead;
            // The fade needs the level's player and does nothing for others, so they have the
            // light put out directly.
            if (is_on()) held_by_level_player() ? fade_out(true) : light_off();
        } else {
            vision_word &= ~uint64_t(nv_dead);
            if (is_on()) fade_back_in();
        }
        if (hud_anim_debug.get())
            log_printf("* [device] %s: power %s at %.3f", device_name(*this), dead ? "lost" : "back",
                       double(level));
    }
    vision_word = low ? vision_word | nv_low : vision_word & ~uint64_t(nv_low);
    if (low && !dead && !lowbat_played) {
        lowbat_played = true;
        ++lowbat_plays;
        play_once(k->snd_lowbat);
    }
    if (!low && !dead) lowbat_played = false;
}

void nightvision::create_light() {
    const nightvision_section* k = own_keys();
    if (!k) return;
    if (!light) {
        light = g_render ? g_render->create_light() : render_light::create();
        if (!light) return;
        // Takes over the reference made at creation, so light_hold keeps the light alive and
        // releases it, while light serves as the plain pointer.
        light_hold = ref_ptr<ref_counted>::adopt(light);
    }
    light->begin_edit();
    light_params& d = light->params;
    d.flags = (d.flags & ~(light_flag_type_mask | light_flag_wide_casters)) | uint32_t(light_spot_normal);
    d.shadow_clarity = 1.0f;
    d.cone_angle = k->light_cone;
    d.set_range(k->light_range);
    const float b = k->light_brightness;
    d.colour = {b, b, b, b};
    // A new light starts dark; light_on is what lights it.
    light->set_enabled(false);
}

// Puts the light at an offset in the view's own axes. From eyes at (0, 1.7, 0) looking along the
// third axis, an offset of (0.1, -0.05, 0.2) lands at (0.1, 1.65, 0.2). A dark light is not
// placed.
void nightvision::place_light() {
    if (!light || !light->params.enabled() || !held_by_level_player()) return;
    cplayer* p = wearer_of(parent);
    if (!p) return;
    weak_ref who;
    who.set_object(p);
    const vec4f v = cplayer::view_direction(who);
    vec3f d{v.x, v.y, v.z};
    const float n = length(d);
    vec3f at;
    if (!(n > 1e-6f) || !cplayer::camera_position(who, &at)) return;
    d = d * (1.0f / n);
    // Right across the view, level; up from the two.
    vec3f r{d.z, 0.0f, -d.x};
    const float rn = length(r);
    r = rn > 1e-6f ? r * (1.0f / rn) : vec3f{1.0f, 0.0f, 0.0f};
    const vec3f u{d.y * r.z - d.z * r.y, d.z * r.x - d.x * r.z, d.x * r.y - d.y * r.x};
    const vec3f& o = own_keys()->light_offset;
    const vec3f pos = at + r * o.x + u * o.y + d * o.z;
    // Compared as squared lengths: 1e-10 stands for a change of 1e-5 in position or direction.
    const vec3f e = pos - light->params.position, f = d - light->params.direction;
    // A still view leaves the light out of the server's updates.
    if (dot(e, e) < 1e-10f && dot(f, f) < 1e-10f) return;
    light->begin_edit();
    light->params.position = pos;
    light->set_direction(d, r);
}

void nightvision::light_on() {
    if (!light || !held_by_level_player()) return;
    // Enabled before placing, because place_light skips a light that is off. The other way round
    // it would shine from its old place for a frame.
    light->set_enabled(true);
    place_light();
    if (!is_dead() && g_game && g_game->hud) g_game->hud->set_nightvision(true);
}

void nightvision::light_off() {
    if (g_game && g_game->hud) g_game->hud->set_nightvision(false);
    if (light && light->params.enabled()) light->set_enabled(false);
}

void nightvision::apply_class_params(const uobject_params* p) {
    device::apply_class_params(p);
    create_light();
}

void nightvision::update_post(uint32_t time) {
    device::update_post(time);
    // Loading merely notes that the light was on. It is lit here, once the device is held by the
    // level's player, which need not be so yet while the save is being read.
    if (relight_due && held_by_level_player()) {
        relight_due = false;
        if (is_on()) apply_switch(true, true);
    }
    place_light();
}

void nightvision::destroy() {
    device::destroy();
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        q->remove(make_member_delegate<&nightvision::silent_activation>(this));
        q->remove(make_member_delegate<&nightvision::silent_state_setting>(this));
    }
    // A fade still playing must not call back into a destroyed device.
    if (camera_manager* cams = g_game ? g_game->records.cameras : nullptr) {
        cams->clear_on_end(make_member_delegate<&nightvision::on_fade_in_end>(this));
        cams->clear_on_end(make_member_delegate<&nightvision::on_fade_in_end_silent>(this));
        cams->clear_on_end(make_member_delegate<&nightvision::on_fade_out_end>(this));
    }
    if (light && light->params.enabled()) light->set_enabled(false);
}

bool nightvision::load_config(archive_stream& ar, uint16_t version) {
    if (!device::load_config(ar, version)) return false;
    lowbat_played = false;
    return true;
}

void nightvision::load_flags(uint32_t flags) {
    const uint64_t kept = nv_on | nv_low | nv_dead;
    // Just the three saved bits are replaced; the others in the word keep their present value.
    vision_word = (vision_word & ~kept) | (uint64_t(flags) & kept);
    // Low at the save, the warning was heard then.
    lowbat_played = is_low() && !is_dead();
    relight_due = is_on();
    if (hud_anim_debug.get())
        log_printf("* [device] %s: loaded %s, state %u%s%s", device_name(*this), is_on() ? "on" : "off",
                   fsm.state, is_low() ? ", low" : "", is_dead() ? ", dead" : "");
}

// ---- lamp ----------------------------------------------------------------------------------------

namespace {

bool lamp_colour_ok(const vec3f& c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && c.x >= 0.0f && c.y >= 0.0f &&
           c.z >= 0.0f;
}

// The three-colour keys, read as a vec4f colour each (its alpha unused).
void io_tri_colours(archive_stream& ar, lamp_params& p) {
    // Works in both directions, since io either fills or writes its argument. The colours go
    // through copies with a fourth part of 1, and when saving the copy back changes nothing.
    vec4f second = {p.second_color.x, p.second_color.y, p.second_color.z, 1.0f};
    vec4f third = {p.third_color.x, p.third_color.y, p.third_color.z, 1.0f};
    io(ar, "light_tricolour", p.tricolour);
    io(ar, "light_second_color", io_color(second));
    io(ar, "light_third_color", io_color(third));
    p.second_color = {second.x, second.y, second.z};
    p.third_color = {third.x, third.y, third.z};
}

// The light bones, the animation, the near plane and the two links to other lamps.
void io_relations(archive_stream& ar, lamp_params& p) {
    io(ar, "light_main_bone", p.main_bone);
    io(ar, "dark_bone", p.dark_bone);
    io(ar, "color_animator", io_tagged(archive_string_kind::ref_coloranim, p.color_animator));
    io(ar, "nearplane", p.nearplane);
    io(ar, "backlight", p.backlight);
    io(ar, "backlight_ref", io_entity_link(p.backlight_ref));
    io(ar, "master", io_entity_link(p.master));
    io(ar, "sync_color_to_aux", p.sync_color_to_aux);
    io(ar, "die_sound_type", p.die_sound_type);
    io(ar, "die_sound", io_tagged(archive_string_kind::sound, p.die_sound));
    io(ar, "die_particle", io_tagged(archive_string_kind::particles, p.die_particle));
}

} // namespace

// Checks what the lamp's light would be built from and names the first problem found. why gets
// null for valid values. The finite tests are needed beside the range tests, since NaN slips
// through comparisons such as range <= 0.
bool lamp_params_valid(const lamp_params& p, const char** why) {
    const char* w = nullptr;
    if (p.type < 1 || p.type > 15)
        w = "light type not 1 to 15";
    else if (!std::isfinite(p.range) || p.range <= 0.0f || p.range > 1000.0f)
        w = "range not above 0 and at most 1000";
    else if (!std::isfinite(p.cone) || p.cone <= 0.0f || p.cone >= 3.1f)
        w = "cone angle not above 0 and below 3.1";
    else if (!std::isfinite(p.color.x) || !std::isfinite(p.color.y) || !std::isfinite(p.color.z) ||
             !std::isfinite(p.color.w) || p.color.x < 0.0f || p.color.y < 0.0f || p.color.z < 0.0f)
        w = "colour not finite and at least 0";
    else if (p.faces > 0x3f)
        w = "face mask past six faces";
    else if (p.tricolour && !(lamp_colour_ok(p.second_color) && lamp_colour_ok(p.third_color)))
        w = "second or third colour not finite and at least 0";
    else if (!std::isfinite(p.nearplane))
        w = "near plane not a number";
    if (why) *why = w;
    return !w;
}

// False has two causes: a failed archive, or values that do not pass the check. lamp::load_config
// tells them apart by asking the archive, as just the first makes the whole load fail.
bool lamp_params::load(archive_stream& ar, const char* owner) {
    io(ar, "light_type", type);
    io(ar, "light_range", range);
    io(ar, "light_cone", cone);
    io(ar, "light_color", io_color(color));
    io(ar, "light_texture", texture);
    io(ar, "light_faces", faces);
    io(ar, "light_sliced", sliced);
    // The two optional groups are recognised by their first key. A configuration without them
    // keeps the defaults and goes on with the next key.
    if (ar.next_key_is(0, "light_tricolour")) io_tri_colours(ar, *this);
    io(ar, "initial_state", initial_state);
    if (ar.next_key_is(0, "light_main_bone")) io_relations(ar, *this);
    if (ar.failed()) return false;
    const char* why = nullptr;
    if (!lamp_params_valid(*this, &why)) {
        log_printf("! lamp '%s': %s: it stays dark", owner, why);
        return false;
    }
    return true;
}

void lamp_params::save(archive_stream& ar) const {
    // io needs something it can write to, so a constant object is saved from a copy. The order of
    // the calls is the one load expects, with both optional groups written.
    lamp_params c = *this;
    io(ar, "light_type", c.type);
    io(ar, "light_range", c.range);
    io(ar, "light_cone", c.cone);
    io(ar, "light_color", io_color(c.color));
    io(ar, "light_texture", c.texture);
    io(ar, "light_faces", c.faces);
    io(ar, "light_sliced", c.sliced);
    io_tri_colours(ar, c);
    io(ar, "initial_state", c.initial_state);
    io_relations(ar, c);
}

bool lamp::load_config(archive_stream& ar, uint16_t version) {
    if (!centity::load_config(ar, version)) return false;
    light_ok = light_config.load(ar, name.is_null() ? "" : name.c_str());
    // A refused light leaves the lamp in the level, dark.
    if (ar.failed()) return false;
    if (light_ok) {
        create_light();
        bind_relations();
    }
    return true;
}

void lamp::save_config(archive_stream& ar) {
    centity::save_config(ar);
    light_config.save(ar);
}

bool lamp::load_state(archive_stream& ar, uint16_t version) {
    if (!centity::load_state(ar, version)) return false;
    // Saves made before the lamp kept its switch hold none.
    if (!ar.next_key_is(0, "turned_on")) return true;
    bool on = false;
    io(ar, "turned_on", on);
    if (ar.failed()) return false;
    // A dead lamp stays dark whatever was saved (its configuration, which holds its health, left it
    // dark already).
    if (light && health > 0.0f)
        set_on(on);
    else if (light)
        log_printf("* [lamp] %s: loaded broken, dark", name.is_null() ? "" : name.c_str());
    return true;
}

void lamp::save_state(archive_stream& ar) {
    centity::save_state(ar);
    bool on = light && light->params.enabled();
    io(ar, "turned_on", on);
}

// Builds the light from the configuration, or sets up the existing one again. It also puts
// turned_on back to the initial state, so a caller that wants to keep the switch has to save it
// around the call.
void lamp::create_light() {
    if (!light) {
        light = g_render ? g_render->create_light() : render_light::create();
        if (!light) return;
        light_hold = ref_ptr<ref_counted>::adopt(light);
    }
    matrix m;
    get_xform(m);
    light_params& d = light->params;
    light->begin_edit();
    // Old bits of the fields set here are cleared before the new ones go in; other flags survive.
    // The face mask is shifted into its place in the word.
    d.flags = (d.flags &
               ~(light_flag_type_mask | light_flag_face_mask | light_flag_sliced | light_flag_tricolour)) |
              (uint32_t(light_config.type) & light_flag_type_mask) |
              (uint32_t(light_config.faces) << light_flag_face_shift) |
              (light_config.sliced ? light_flag_sliced : 0u) |
              (light_config.tricolour ? light_flag_tricolour : 0u);
    d.position = {m.m[3][0], m.m[3][1], m.m[3][2]};
    // The light looks along the pose's third axis, turned about it by the first.
    d.direction = {m.m[2][0], m.m[2][1], m.m[2][2]};
    d.second_axis = {m.m[0][0], m.m[0][1], m.m[0][2]};
    d.cone_angle = light_config.cone;
    d.colour = light_config.color;
    d.second_colour = light_config.second_color;
    d.third_colour = light_config.third_color;
    d.texture = light_config.texture;
    d.box_size = {light_config.range, light_config.range};
    // A negative near plane means none is configured, and the light keeps its present inner size.
    if (light_config.nearplane >= 0.0f)
        d.near_size = inner_size(light_config.nearplane, light_config.range, light_config.type);
    d.set_range(light_config.range);
    d.animation = color_animator;
    d.animation_start = animation_start;
    turned_on = light_config.initial_state;
    light->set_enabled(is_lit() && health > 0.0f);
}

void lamp::vs_turn_light(uint8_t onoff) {
    // 0 is off, 1 is on and 2 turns the present state over; larger values are ignored. A broken
    // lamp can be switched off but not on, and an order that changes nothing does not touch the
    // light.
    if (!light || onoff > 2) return;
    const bool was = light->params.enabled();
    const bool on = (onoff == 2 ? !was : onoff == 1) && health > 0.0f;
    if (on == was) return;
    set_on(on);
}

// The script block serves as a token for who started the animation, and it is compared, not read.
void lamp::vs_play_coloranim(const void* block, const color_anim* anim) {
    script_coloranim = block;
    set_coloranim(anim, g_engine.timer.game_ms);
    schedule_world_update();
}

void lamp::vs_stop_coloranim(const void* block) {
    // Just the block that started the running animation may end it. If block A starts one and B
    // replaces it, a late stop from A is ignored. After a valid stop the lamp's configured
    // animation comes back.
    if (!block || block != script_coloranim) return;
    script_coloranim = nullptr;
    const color_anim* own =
        light_config.color_animator.empty() ? nullptr : g_color_anims.find(light_config.color_animator);
    set_coloranim(own, g_engine.timer.game_ms);
    schedule_world_update();
}

// Some types come in neighbouring pairs: 1 and 2, 4 and 5, 7 and 8, 12 and 13. Switching on turns
// 4 into 5, switching off turns 5 into 4, and a type outside the pairs or already right comes back
// unchanged.
uint8_t lamp::shadowed_type(uint8_t type, bool on) {
    static constexpr uint8_t plain[] = {1, 4, 7, 12};
    for (uint8_t t : plain) {
        if (on && type == t) return uint8_t(t + 1);
        if (!on && type == t + 1) return t;
    }
    return type;
}

bool lamp::vs_set_shadowed(bool on) {
    const uint8_t from = light_config.type, to = shadowed_type(from, on);
    if (to == from) return true;
    light_config.type = to;
    log_printf("* [lamp] %s: light type %u -> %u", name.is_null() ? "" : name.c_str(), unsigned(from),
               unsigned(to));
    if (!light) return true;
    // The light is made again with its new type; whether it is lit stays.
    const bool lit = turned_on;
    create_light();
    turned_on = lit;
    light->set_enabled(is_lit() && health > 0.0f);
    return true;
}

void torch::update(uint32_t time, matrix& m) {
    lamp::update(time, m);
    cplayer* holder = nullptr;
    // A torch nobody holds keeps the pose the lamp's own update gave it. For a held one the
    // holder's view overrides it, so this has to follow the base call.
    if (!light || !cplayer::torch_holder(this, &holder)) return;
    weak_ref who;
    who.set_object(holder);
    const vec4f d = cplayer::view_direction(who);
    vec3f at;
    const bool placed = cplayer::camera_position(who, &at);
    aim_light({d.x, d.y, d.z}, placed ? &at : nullptr);
}

void torch::aim_light(const vec3f& view, const vec3f* p) {
    if (!light) return;
    // The light trails a quick turn: a tenth of the direction it had stays in the new one.
    const vec3f before = light->params.direction;
    // From looking along (1, 0, 0) a turn to (0, 0, 1) gives (0.1, 0, 1), which is about 5.7
    // degrees short after normalising. The rest closes over the next frames, and a steady view
    // keeps its direction exactly.
    vec3f d = view + before * 0.1f;
    const float n = length(d);
    if (!(n > 1e-6f)) return;
    d = d * (1.0f / n);
    // (0, 1, 0) x d: level, across the view.
    const vec3f second{d.z, 0.0f, -d.x};
    light_params& lp = light->params;
    // A position this close to the world's origin is taken as not set, and the light stays where
    // it is.
    const bool moves = p && dot(*p, *p) > 0.001f;
    // The light sits 0.325 behind the eyes along the beam, the same distance as the near size set
    // below.
    const vec3f at = moves ? *p - d * 0.325f : lp.position;
    // A still view leaves the light alone: each edit sends it through the server's update again.
    const auto near = [](const vec3f& a, const vec3f& b) {
        const vec3f e = a - b;
        return dot(e, e) < 1e-10f;
    };
    if (near(d, before) && near(at, lp.position) && lp.near_size == 0.325f &&
        !(lp.flags & light_flag_wide_casters))
        return;
    light->set_direction(d, second);
    lp.position = at;
    lp.flags &= ~light_flag_wide_casters;
    lp.near_size = 0.325f;
}

// ---- the torch's charge ---------------------------------------------------------------------------

void torch_section::load(torch_section& s, param_reader& r, uint16_t) {
    archive_stream* a = r.archive();
    // The whole block is optional. Without its first key the section stays absent and set_charge
    // leaves range and colour to the lamp's configuration.
    if (!r.ok() || !a || !a->next_key_is(0, "power_consumption_ex")) return;
    r.read_fp32("power_consumption_ex", s.power_consumption_ex);
    r.read_fp32_clamped("high_border", s.high_border, 0.0f, 1.0f);
    // Bounded by the high border just read, so the bands cannot overlap whatever the file says.
    r.read_fp32_clamped("low_border", s.low_border, 0.0f, s.high_border);
    const auto band = [&r](const char* range, const char* color, torch_band& b) {
        r.read_fp32(range, b.range);
        r.read_color_vec4f(color, b.color);
    };
    band("max_range", "max_color", s.max);
    band("normal_range", "normal_color", s.normal);
    band("min_range", "min_color", s.min);
    // A drain that is no amount drains nothing.
    if (!(s.power_consumption_ex >= 0.0f)) s.power_consumption_ex = 0.0f;
    s.present = r.ok();
}

float torch::approach(float v, float w, float s) {
    const float d = w - v;
    if (std::fabs(d) < 0.001f) return w;
    float e = d * s;
    if (std::fabs(e) > std::fabs(d)) e = d;
    return d >= 0.0f ? v + e : w - e;
}

void torch::set_charge(float x) {
    if (!(x >= 0.0f)) x = 0.0f;
    // Charge raises the energy from 1 to 1.75: 0.01 or less gives 1, 0.505 gives 1.375 and a full
    // charge 1.75. It is set before the section is tested, so torches without bands get it too.
    energy_base = x > 0.01f ? 1.0f + (x - 0.01f) * 0.75f * 1.010101f : 1.0f;
    const torch_section* k = own_params;
    if (!k || !k->present) return;
    band b = band::min;
    const torch_band* own = &k->min;
    const torch_band* below = nullptr;
    float lo = 0.0f, hi = 1.0f;
    if (x >= k->high_border) {
        b = band::max, own = &k->max, below = &k->normal, lo = k->high_border, hi = 1.0f;
    } else if (x >= k->low_border) {
        b = band::normal, own = &k->normal, below = &k->min, lo = k->low_border, hi = k->high_border;
    }
    // A band with no width has no slide into the one below.
    const float t = below && hi > lo ? (x - lo) / (hi - lo) : 1.0f;
    if (!below || t > 0.1f) {
        t_range = own->range;
        band_rgb = {own->color.x, own->color.y, own->color.z};
        brightness = own->color.w;
    } else {
        const float s = 10.0f * t;
        t_range = approach(t_range, below->range, s);
        brightness = approach(brightness, below->color.w, s);
        band_rgb = {approach(band_rgb.x, below->color.x, s), approach(band_rgb.y, below->color.y, s),
                    approach(band_rgb.z, below->color.z, s)};
    }
    band_alpha = 1.0f;
    if (b != current_band) {
        current_band = b;
        if (hud_anim_debug.get()) {
            static const char* const names[] = {"none", "max", "normal", "min"};
            log_printf("* [device] %s: charge %.3f, band %s, range %.1f, energy base %.3f",
                       name.is_null() ? "" : name.c_str(), double(x), names[uint8_t(b)], double(t_range),
                       double(energy_base));
        }
    }
    // The range is passed on just for a visible difference, as each edit sends the light through
    // an update.
    if (light && std::fabs(light->params.range - t_range) > 1e-4f) {
        light->begin_edit();
        light->set_range(t_range);
    }
}

float torch::energy_factor() const {
    cplayer* holder = nullptr;
    // A torch held by someone other than the level's player counts as 0; one held by nobody
    // answers with its own level.
    if (cplayer::torch_holder(this, &holder) && holder && !holder->is_level_player()) return 0.0f;
    return energy_level;
}

void torch::step_energy(uint32_t dt_ms) {
    if (energy_level > energy_base) {
        const float down = energy_level - float(dt_ms) * 0.0003f;
        energy_level = down > energy_base ? down : energy_base;
    } else {
        energy_level = energy_base;
    }
    if (energy_level > energy_base + 0.2f) {
        ++energy_warnings;
        log_printf("![G] torchlight consumes too much energy");
    }
}

void torch::update_post(uint32_t time) {
    // The time is used here as the milliseconds since the last update, for the energy as well as
    // for the switch-on countdown.
    step_energy(time);
    // The switch-on's colour animation runs out (no animation plays it yet).
    if (ca_time > 0) ca_time = ca_time > int32_t(time) ? ca_time - int32_t(time) : 0;
    if (light) {
        // The band's colour is scaled by brightness and energy together: a red of 0.8 with
        // brightness 1 and energy 1.5 gives 1.2. Alpha is scaled too unless the light's flag says
        // it carries something of its own.
        const float k = brightness * energy_level;
        const bool alpha_kept = (light->params.flags & light_flag_specular_alpha) != 0;
        const vec4f c{band_rgb.x * k, band_rgb.y * k, band_rgb.z * k,
                      alpha_kept ? band_alpha : band_alpha * k};
        const vec4f& was = light->params.colour;
        // An unchanged colour leaves the light out of the server's updates.
        if (c.x != was.x || c.y != was.y || c.z != was.z || c.w != was.w) {
            light->begin_edit();
            light->params.colour = c;
        }
    }
    lamp::update_post(time);
}

bool torch::load_config(archive_stream& ar, uint16_t version) {
    if (!lamp::load_config(ar, version)) return false;
    energy_base = 1.0f;
    ca_time = 0;
    // Until set_charge is called, range and colour come from the lamp's configuration. The light's
    // own range is preferred, since setting it may have changed the value.
    t_range = light ? light->params.range : light_config.range;
    band_rgb = {light_config.color.x, light_config.color.y, light_config.color.z};
    band_alpha = light_config.color.w;
    brightness = 1.0f;
    return true;
}

bool torch::load_state(archive_stream& ar, uint16_t version) {
    if (!lamp::load_state(ar, version)) return false;
    // Saves made before the torch kept its band have neither value.
    if (!ar.next_key_is(0, "t_range")) return true;
    float range = t_range;
    int32_t ca = 0;
    io(ar, "t_range", range);
    io(ar, "_ca_time", ca);
    if (ar.failed()) return false;
    // A range that is not a positive number is passed over, and the one from the configuration
    // stays.
    if (std::isfinite(range) && range > 0.0f) t_range = range;
    // A switch-on animation saved as over ends on the next frame.
    ca_time = ca < 1 ? 1 : ca;
    if (hud_anim_debug.get())
        log_printf("* [device] %s: loaded %s, range %.1f", name.is_null() ? "" : name.c_str(),
                   light && light->params.enabled() ? "lit" : "dark", double(t_range));
    return true;
}

// Both values follow the lamp's own key in the order load_state reads them; t_range is the key by
// which it recognises a save that has them.
void torch::save_state(archive_stream& ar) {
    lamp::save_state(ar);
    io(ar, "t_range", t_range);
    io(ar, "_ca_time", ca_time);
}
