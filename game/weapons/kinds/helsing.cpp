// The crossbow: its clip counts the arrows loaded; a pull spends air and one of them, and the
// shot motion's event lets a copy of the holder's arrows fly as a missile carrying the shot's hit.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/items/chud_item.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_replication.h"
#include "game/weapons/weapon_classes.h"

// Splits a crossbow shot into a pull and a release. fire() takes one arrow off the loaded count
// and raises fired_arrow; launch_arrow() takes that flag down, clones the holder's arrow stack
// into a one-arrow entity and throws it. The release can come from the motion's event, from the
// motion's end or straight from the pull, and the flag keeps these to one arrow a pull. The
// reserve is the count on the arrow object among the holder's children, so reloading and unloading
// change it through arrow_stock(). The clip's poses are picked by an index worked out from
// capacity and loaded count, with -1 for nothing to show.
extern console_var<int32_t> hud_anim_debug;

namespace {

const char* helsing_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

// The first child of the holder that is an arrow stands for the whole reserve. Its count is not
// looked at, so a stack of 0 is still returned; null means no holder or no arrow object.
arrow* weapon_helsing::arrow_stock() const {
    const uobject* holder = parent.get<uobject>();
    if (!holder) return nullptr;
    for (const weak_ref& c : holder->children)
        if (arrow* a = uobject_cast<arrow>(c.get<uobject>())) return a;
    return nullptr;
}

void weapon_helsing::spend_reserve(uint32_t count) {
    arrow* a = arrow_stock();
    if (!a) return;
    // Spending more than is carried stops at 0 instead of wrapping: 3 carried and 5 asked leave 0.
    a->set_count(a->arrows > count ? a->arrows - count : 0u);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: %u arrows into the clip, %u carried", helsing_name(*this), count,
                   a->arrows);
}

// The index is the number of arrows missing from the clip: with a capacity of 5, 3 loaded give 2
// and 1 loaded gives 4. Full and empty both give 0, and an index past the clip's table gives -1,
// which show_clip turns down.
int32_t weapon_helsing::rest_clip_index(uint32_t capacity, uint32_t loaded) {
    if (loaded == 0 || loaded >= capacity) return 0;
    const uint32_t i = capacity - loaded;
    return i < weapon_helsing_section::clip_size ? int32_t(i) : -1;
}

// Takes the count left after the shot, so the index is one further than at rest: with a capacity
// of 5, 4 left give 2 and 2 left give 4. With fewer than two left it is 0.
int32_t weapon_helsing::shot_clip_index(uint32_t capacity, uint32_t loaded) {
    if (loaded < 2 || loaded > capacity) return 0;
    const uint32_t i = capacity - loaded + 1u;
    return i < weapon_helsing_section::clip_size ? int32_t(i) : -1;
}

// Takes the count after the refill. With a capacity of 5, 3 loaded give 1; a full clip gives -1,
// so no pose is started for it.
int32_t weapon_helsing::filled_clip_index(uint32_t capacity, uint32_t loaded) {
    if (loaded >= capacity) return -1;
    const uint32_t i = capacity - loaded - 1u;
    return i < weapon_helsing_section::clip_size ? int32_t(i) : -1;
}

// A negative index is the callers' way to ask for nothing, so they pass the index helpers' results
// on unchecked. True comes back only once the motion has started on the clip.
bool weapon_helsing::show_clip(const str_shared& prefix, int32_t index, const char* what) {
    char name[64];
    if (index < 0 || !magazined_desc || prefix.empty() ||
        !weapon_magazined_section::cartridge_name(name, sizeof name, magazined_desc->s_anim_format, prefix,
                                                  uint32_t(index)))
        return false;
    if (!play_on_clip(str_shared(name), false)) return false;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: clip %s \"%s\" for %u loaded", helsing_name(*this), what, name,
                   get_loaded(true));
    return true;
}

// The base moves the arrows first, because the index needs the new loaded count. A reload that
// moved nothing leaves the clip's pose as it was.
uint32_t weapon_helsing::take_ammo() {
    const uint32_t moved = weapon_pneumo::take_ammo();
    if (moved != 0 && helsing_desc)
        show_clip(helsing_desc->anim_clip_prefix, filled_clip_index(magazine_capacity(), get_loaded(true)),
                  "filled");
    return moved;
}

uint32_t weapon_helsing::hand_back_magazine() {
    arrow* stock = arrow_stock();
    const uint32_t loaded = get_loaded(true);
    if (!stock || loaded == 0) return 0;
    // The quiver's class says how many arrows may be carried (none said: no limit).
    const int32_t limit = stock->class_maximum();
    // A limit of 10 with 8 carried leaves room for 2. Carrying the limit or more gives 0, where a
    // plain unsigned subtraction would wrap to a huge room.
    const uint32_t room = limit < 0                         ? 0xFFFFFFFFu
                          : uint32_t(limit) > stock->arrows ? uint32_t(limit) - stock->arrows
                                                            : 0u;
    // Leaving here, before anything is changed, keeps the clip loaded when the quiver is full.
    if (room == 0) return 0;
    const uint32_t back = loaded < room ? loaded : room;
    stock->set_count(stock->arrows + back);
    set_loaded(0, true);
    refresh_cartridges();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: clip unloaded, %u of %u arrows back, %u carried", helsing_name(*this),
                   back, loaded, stock->arrows);
    if (helsing_desc)
        show_clip(helsing_desc->anim_clip_prefix, rest_clip_index(magazine_capacity(), 0), "at rest");
    return back;
}

void weapon_helsing::on_hud_visual_created() {
    weapon_pneumo::on_hud_visual_created();
    if (helsing_desc)
        show_clip(helsing_desc->anim_clip_prefix, rest_clip_index(magazine_capacity(), get_loaded(true)),
                  "at rest");
}

// Returns true only when an arrow has really left. It may be called more than once for a shot, and
// the later calls end at the first test.
bool weapon_helsing::launch_arrow() {
    if (!fired_arrow) return false;
    // Lowered before anything can fail, so a launch that finds no stock or no free id is given up
    // and not tried again at the motion's end.
    fired_arrow = false;
    arrow* stock = arrow_stock();
    uobject* holder = parent.get<uobject>();
    if (!stock || !holder || !g_entity_manager) {
        log_printf("* [weapon] %s: no arrow to shoot", helsing_name(*this));
        return false;
    }
    const uint16_t new_id = g_entity_manager->allocate_high();
    const entity_manager::clone_triple t{stock->id, new_id, 0xFFFF};
    u_vector<weak_ref> made;
    // The id is tested first, so a failed allocation never reaches clone_tree.
    if (new_id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
        log_printf("! [weapon] %s: the arrow could not be made", helsing_name(*this));
        return false;
    }
    arrow* shot = uobject_cast<arrow>(made[0].get<uobject>());
    if (!shot) return false;
    // The clone is made from the whole stack and would fly with the stack's count; the missile is
    // a single arrow.
    shot->set_count(1);
    // The shot's hit: the crossbow's bullet values at the pressure it was fired with.
    weapon_bullet_params bp = shoot.bullet_params();
    // The attached item's figures go in before the pressure scale, since an active item replaces
    // values and would otherwise wipe the scale out.
    item_fire_figures(bp);
    shot_values(bp);
    shot->hit_power = bp.values[0] * loaded_ammo.k_power;
    shot->hit_impulse = bp.values[1] * loaded_ammo.k_impulse;
    shot->source_class = params ? params->class_id : 0xFFFFFFFFu;
    vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: arrow %u leaves, %u loaded", helsing_name(*this), unsigned(shot->id),
                   get_loaded(true));
    // A network game replicates the throw; where nothing replicates it the arrow leaves here.
    if (!net_throw(holder, shot, pos, dir, 6000, 0, -1.0f))
        shot->apply_throw(holder, pos, dir, 6000, 0, -1.0f);
    return true;
}

// Calls weapon::fire itself and not the magazine-fed routine, which would launch bullets and spend
// rounds its own way. Here the hit travels with the arrow that launch_arrow() makes.
void weapon_helsing::fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) {
    weapon::fire(point, direction, side, arg);
    const uint32_t loaded = get_loaded(true);
    // The test keeps an empty clip at 0 instead of wrapping the unsigned count.
    if (loaded != 0) set_loaded(loaded - 1u, true);
    // Must be up before either path below, because launch_arrow() does nothing without it.
    fired_arrow = true;
    if (helsing_desc)
        show_clip(helsing_desc->anim_oboyma_idle_prefix,
                  shot_clip_index(magazine_capacity(), get_loaded(true)), "after the shot");
    const str_shared shoot_motion =
        magazined_desc ? magazined_desc->motions[weapon_magazined_section::m_shoot].base : str_shared();
    // No motion to wait for: the arrow leaves with the shot.
    if (!has_hud_visual() || shoot_motion.empty()) {
        launch_arrow();
    } else {
        // Holds back the rest motion: own_state_entry() leaves states 0 and 3 without their motion
        // until on_motion_end() clears this.
        fire_motion = 1;
        play_motion(shoot_motion, fire_mark);
    }
    refresh_cartridges();
    on_out_of_ammo();
}

void weapon_helsing::on_hud_motion_event(const str_shared& event, float time) {
    // The name is tested for being empty so that an unset event in the description matches
    // nothing. A matching event ends here and is not passed to the base.
    if (helsing_desc && !helsing_desc->event_fire_arrow.empty() && event == helsing_desc->event_fire_arrow) {
        launch_arrow();
        return;
    }
    weapon_pneumo::on_hud_motion_event(event, time);
}

void weapon_helsing::on_motion_end(uint32_t mark) {
    if (mark == fire_mark) {
        // Cleared before the rest motion is started below, so that the rest is no longer held
        // back.
        fire_motion = 0;
        // A long frame that skipped the event still lets the arrow go.
        launch_arrow();
        const uint8_t s = fsm.state;
        // The entry into these two states may have been swallowed while the shot motion played, so
        // their motion and the clip's rest pose are started now.
        if (s == 0 || s == 3) {
            play_state_motion(true);
            if (helsing_desc)
                show_clip(helsing_desc->anim_clip_prefix,
                          rest_clip_index(magazine_capacity(), get_loaded(true)), "at rest");
        }
        return;
    }
    weapon_pneumo::on_motion_end(mark);
}

// Returning true claims the entry, so nothing replaces the shot motion. Once it has ended,
// on_motion_end() plays the state's motion in its place.
bool weapon_helsing::own_state_entry(uint8_t s) {
    // The rest waits for the shot motion, whose event is still to come.
    if (fire_motion && (s == 0 || s == 3)) return true;
    const bool own = weapon_pneumo::own_state_entry(s);
    if (s == 0 && helsing_desc)
        show_clip(helsing_desc->anim_clip_prefix, rest_clip_index(magazine_capacity(), get_loaded(true)),
                  "at rest");
    return own;
}

bool weapon_helsing::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_pneumo::load_state(ar, version)) return false;
    // Saved so that a shot pulled but not yet released keeps its arrow across a load.
    io(ar, "_fired_arrow", fired_arrow);
    // No shot motion is taken as running after a load; a stale 1 would keep the rest states from
    // showing.
    fire_motion = 0;
    return !ar.failed();
}

void weapon_helsing::save_state(archive_stream& ar) {
    weapon_pneumo::save_state(ar);
    io(ar, "_fired_arrow", fired_arrow);
}
