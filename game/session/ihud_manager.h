// ihud_manager: the HUD manager as the rest of the game reaches it (through the game object). The
// game declares it and the UI above implements it (ui/hud/hud_manager.h); the game sees only this
// header, so it never includes or links the HUD.
//
// The cursor lives in the 1024 x 768 virtual space of the user interface. UI modes: 0 none, 1
// cursor mode (the game input receiver takes the input), 2 dialog mode (a menu-mode receiver does).
// Main thread (events) and the game update; nothing here is locked.
#pragma once

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "game/items/hud_ammo_pickup.h"
#include "game/items/hud_item_list.h"
#include "game/object/game_alloc.h"

#include <cstdint>

class archive_stream;
class cplayer;
class uobject;
class chud_item;
struct hit_desc;
struct post_lighting_frame;

class ihud_manager {
  public:
    ihud_manager() = default;
    virtual ~ihud_manager() = default;
    ihud_manager(const ihud_manager&) = delete;
    ihud_manager& operator=(const ihud_manager&) = delete;
    // Made by class id ("HUD_MNGR") on the engine heap; so is its deletion.
    static void operator delete(void* p) { game_free(p); }

    // The two fade values of the gas-mask glass, which the player resets.
    float fade_values[2] = {0.0f, 0.0f};

    // The first operation, called once right after construction.
    virtual ihud_manager* post_construct() { return this; }

    // Counts of the camera tracks that hide the HUD ("_hud_draw_disabled") and float it
    // ("_floating"); the HUD draws by them. Raised and lowered in pairs.
    int32_t hud_draw_disabled = 0;
    int32_t floating = 0;
    // A hit the player's shot made: flags 1 on an enemy, 2 on a friend, 4 on an attached object;
    // the distance to the target and the hit's power.
    virtual void show_hit_mark(uint32_t flags, float distance, float power) = 0;
    // A hit the player took: shown (a damage marker may show), the hit-effect slot (-1 the
    // default), the player's own link, the source's position, quiet (no marker) and the effects'
    // variant flag.
    virtual void on_player_hit(const hit_desc& hit, bool shown, uint32_t slot, const weak_ref& own,
                               const vec3f& position, bool quiet, bool variant) {
        (void)hit, (void)shown, (void)slot, (void)own, (void)position, (void)quiet, (void)variant;
    }
    // The money panel shows the player's money (held until hidden), and the milestone widget a
    // value.
    virtual void show_money(bool show, int32_t value, int32_t extra) { (void)show, (void)value, (void)extra; }
    virtual void show_milestone(int32_t value) { (void)value; }
    // The viewed holder's map gained a text it announces: the milestone widget shows.
    virtual void on_map_changed(const weak_ref& holder) { (void)holder; }
    // A character died: the HUD's death listeners hear whether by a head shot and whether it
    // burned. Counted until the HUD's kill feedback listens.
    virtual void on_npc_death(uobject* npc, bool head_shot, bool burning) {
        (void)npc, (void)head_shot, (void)burning;
        ++deaths_heard;
    }
    uint32_t deaths_heard = 0;

    // The entity the HUD shows as the boss; empty for none.
    virtual void set_boss(const weak_ref& boss) { boss_ = boss; }
    const weak_ref& boss() const { return boss_; }

    // Switches the UI mode and takes or releases the input capture of the level.
    virtual void set_ui_mode(uint8_t mode) = 0;
    virtual uint8_t ui_mode() const = 0;
    // How many UI-mode users hold the screen; while any does, the player's hands keep still.
    virtual int32_t hands_lock() const { return 0; }

    // ---- the player's keys reach the HUD's selections and popups first (phase 1 press, 2
    // release); each answers whether it took the key. Until the popups and panels show, none
    // takes anything.
    // The HUD's own key handler, then the manager's press and release handler.
    virtual bool on_key(uint32_t action, uint32_t phase) { return (void)action, (void)phase, false; }
    virtual bool panel_key(uint32_t action, uint32_t phase) { return (void)action, (void)phase, false; }
    // The devices popup: open, holding translated presses that wait for their release, and its
    // translation of a key event (kind 0 press, 2 release) into another action and key.
    virtual bool gpad_popup_open() const { return false; }
    virtual bool gpad_has_remaps() const { return false; }
    virtual bool gpad_translate_button(uint32_t& action, uint32_t& key, uint32_t& value, uint32_t kind) {
        return (void)action, (void)key, (void)value, (void)kind, false;
    }
    // Whether popups may open now, and the devices popup prepared, opened and closed.
    virtual bool gpad_can_open() const { return false; }
    virtual void open_gpad_popup(bool prepare_only) { (void)prepare_only; }
    virtual void close_gpad_popup() {}
    // The weapons popup: up, prepared or opened, and closed unless the HUD keeps it.
    virtual bool weapon_screen_open() const { return false; }
    virtual void open_weapon_screen(bool prepare_only) { (void)prepare_only; }
    virtual void close_weapon_screen() {}
    // The weapon selection and the quick-drop selection.
    virtual void ribbon_next() {}
    virtual void ribbon_prev() {}
    virtual void show_quick_drop(bool shown) { (void)shown; }
    virtual void quick_step(int32_t step) { (void)step; }
    // The weapon panel's active boxes at the right edge: shown for a while, or sent to their fade.
    virtual void show_weapon_box() {}
    virtual void show_ammo_box() {}
    virtual void show_item_box() {}
    virtual void hide_item_box() {}
    virtual void hide_weapon_boxes() {}
    // The item panels: kind 3 no gas mask carried, 4 no filter left, 0 the kit.
    virtual void notify_item_panel(uint32_t kind, bool forced) { (void)kind, (void)forced; }
    virtual void touch_item_panel(uint32_t kind, bool forced) { (void)kind, (void)forced; }
    virtual void show_charger_hint() {}
    // ---- the player's look reaches the HUD first; until its selections and assisted aiming show,
    // the HUD takes nothing and has no target.
    // A turn of kind 5-10 (left, right, up, down, wheel up, wheel down) by an amount.
    virtual bool offer_turn(uint32_t kind, float amount) { return (void)kind, (void)amount, false; }
    // The two handlers of a held action.
    virtual bool hold_action(uint32_t action) { return (void)action, false; }
    virtual bool panel_hold(uint32_t action) { return (void)action, false; }
    // A claim on the mouse: the HUD's own handler took the motion.
    virtual bool claim_mouse(float dx, float dy, int32_t wheel) {
        return (void)dx, (void)dy, (void)wheel, false;
    }
    // The devices popup's pick by the sticks; true when it took them (action: what it picked).
    virtual bool gpad_stick_pick(const float (&values)[4], uint32_t& action) {
        return (void)values, (void)action, false;
    }
    // The stick test (friction, linear share, boost): true when a popup takes the sticks.
    virtual bool stick_test(float a, float b, float boost) { return (void)a, (void)b, (void)boost, false; }
    // The target the aim is helped towards and the point on it; false when none.
    virtual bool assisted_target(weak_ref& target, vec3f& point) const {
        return (void)target, (void)point, false;
    }

    // The cursor: moved by a mouse motion (dx, dy in the mouse's own units, wheel 120 a notch) and
    // read in virtual units.
    virtual void move_cursor(float dx, float dy, int32_t wheel) = 0;
    virtual vec2f cursor_position() const = 0;
    // The ray from the camera through the cursor in the current view (direction of unit length);
    // false while there is no view.
    virtual bool cursor_ray(vec3f* origin, vec3f* direction) const = 0;

    // The HUD's menu mode: started with arguments and a mode, or with a menu name ("no_icons"), and
    // stopped; its active flag and state byte.
    virtual void menu_start(const char* arguments, uint32_t mode) = 0;
    virtual void menu_start_named(const str_shared& name, uint32_t value, const char* argument) = 0;
    virtual void menu_stop() = 0;
    // A dialog's prompts: its icon set's profile with its confirm and cancel texts (string keys,
    // empty for none) and its value, until menu_stop.
    virtual void menu_start_dialog(const str_shared& profile, const str_shared& confirm,
                                   const str_shared& cancel, uint32_t value) {
        (void)profile, (void)confirm, (void)cancel, (void)value;
    }
    virtual bool menu_active() const = 0;
    virtual uint8_t menu_state() const = 0;
    // The HUD's menus bring their state up to date; called each loading-screen frame of the menu
    // level, whose menus stand behind the screen.
    virtual void refresh_menu_state() {}

    // The HUD's particle queue: a start of the effect with its type byte and flag (no delay, no
    // world position), and the restart of the queued effects. The queue arrives with the HUD's
    // particles; until then nothing plays.
    virtual void particles_start(const str_shared& effect, uint8_t type, bool flag) {
        (void)effect, (void)type, (void)flag;
    }
    virtual void particles_restart() {}
    // Stops the effects of that name the queue plays (deferred: once they end their pass).
    virtual void particles_stop(const str_shared& effect, bool deferred) { (void)effect, (void)deferred; }

    // The per-frame update, queued on the task pool by the game's post-frame work.
    virtual void update() {}
    // The texts shown are made again (the input mode or language they name changed).
    virtual void refresh_texts() {}
    // A level goes: the HUD drops what it shows for it (its reset).
    virtual void reset_for_level_unload() {}
    // A level was loaded: the HUD builds what depends on it.
    virtual void prepare_level() {}
    // The HUD's saved state in a saved game (outside network games), after the camera manager's.
    virtual void save_state(archive_stream& ar) { (void)ar; }
    virtual bool load_state(archive_stream& ar) {
        (void)ar;
        return true;
    }
    // The level player's per-frame notice: whether its first-person model is shown.
    virtual void on_player_update(bool visible, cplayer* player) { (void)visible, (void)player; }
    // An event of the multiplayer hits and kills for the level's player (0x10 it hit another player,
    // 0x11 it killed one, 0x12 hit from full health, 0x13 hit below 0.4, 0x17 friendly fire, 40 a
    // kill near it) about the subject entity. The kill messages show them when they land; until then
    // each is counted.
    virtual void on_player_event(uint32_t code, const weak_ref& subject) {
        (void)code, (void)subject;
        ++player_event_notices;
    }
    uint32_t player_event_notices = 0;
    // The display of the level's player's items is made again (when the level has a player).
    virtual void refresh_inventory() {}
    // What the player aims at: the kind (0 nobody, 1 enemy, 2 friend) and its distance (10: none).
    virtual void set_target_kind(uint32_t kind) { (void)kind; }
    virtual void set_aim_depth(float depth) { (void)depth; }
    // The hostile entity under the crosshair and the aimed point in its own frame (none: cleared).
    virtual void set_crosshair_target(const weak_ref& target, const vec3f& local_point) {
        (void)target, (void)local_point;
    }
    // The last engine frame the HUD was drawn in, 0 before the first.
    virtual uint32_t drawn_frame() const { return 0; }
    // The player's panel-mode requests: the top request's kind and hidden flag.
    virtual void set_panel_mode(uint32_t kind, bool hidden) { (void)kind, (void)hidden; }
    // The night-vision light's state (2 and 3 lit).
    virtual void set_nv_light_state(uint32_t state) { (void)state; }
    // The gas mask put on or taken off (off wipes the mask's controlled particles off the view), and
    // the night vision switched: both kept in the HUD's flags.
    virtual void set_gasmask(bool on) { (void)on; }
    virtual void set_nightvision(bool on) { (void)on; }
    // Stops the overlay particles of a kind (254 the masks'), at once or at the end of their pass.
    virtual void stop_overlay_particles_kind(uint8_t kind, bool immediate) { (void)kind, (void)immediate; }
    // Screen particles by name: on the view (kind of the game's table, placed at the view's offset
    // or following the camera), or in the scene at a world point; stopped by owner; the controlled
    // kinds stopped and their wipe effects started once.
    virtual void start_overlay_particle(const str_shared& name, uint8_t kind, uint8_t view_offset) {
        (void)name, (void)kind, (void)view_offset;
    }
    // The same on the view's queue, shown where the world point lies in front of the eye.
    virtual void start_overlay_particle_at(const str_shared& name, const vec3f& position) {
        (void)name, (void)position;
    }
    virtual void start_scene_particle(const str_shared& name, const vec3f& position) {
        (void)name, (void)position;
    }
    virtual void stop_overlay_particles_owner(const weak_ref& owner, bool immediate) {
        (void)owner, (void)immediate;
    }
    virtual void rewipe_overlay_particles() {}
    // The camera mode and its argument; (255, 0) when the view entity changes.
    virtual void set_camera_mode(uint8_t mode, uint8_t argument) { (void)mode, (void)argument; }
    // Pick-up notices: rounds taken into a carried box (money plays its own sound), an item the
    // viewed player received, and the take sound of an object taken. The HUD's pick-up display
    // shows them when it lands; until then each kind is counted.
    virtual void on_ammo_taken(bool money, uint32_t count, const hud_ammo_pickup& what = {}) {
        (void)money, (void)count, (void)what;
        ++ammo_taken_notices;
    }
    // kind: the received item's slot kind (knives, grenades, arrows and the like).
    virtual void on_item_received(uint32_t kind, uint32_t count) {
        (void)kind, (void)count;
        ++item_received_notices;
    }
    virtual void on_object_taken() { ++object_taken_notices; }
    // The use hint: the aimed object's two action names (time: how long the hint may stay, 0 for
    // as long as it is reported), its clearing when the object offers none, and the item a weapon
    // on the ground offers for its picture.
    virtual void show_use_hint(const str_shared& action, const str_shared& action2, uint32_t time) {
        (void)action, (void)action2, (void)time;
    }
    virtual void clear_use_hint() {}
    virtual void set_hint_item(const weak_ref& item) { (void)item; }
    uint32_t ammo_taken_notices = 0;
    uint32_t item_received_notices = 0;
    uint32_t object_taken_notices = 0;
    // Hands a flag on to the HUD's element list: a level's preload (false, after the unload reset
    // above) and every view reset of the level (its own flag).
    virtual void reset_elements(bool flag) { (void)flag; }

    // The first-person items, listed while they have a model; the scene draws what their last
    // prepare_draw published, in front of everything else, unless a camera track hides the HUD.
    virtual bool register_item(chud_item* item) { return hud_items.add(item); }
    // The view the first-person items are placed at this frame, from the camera's (rows right, up,
    // forward, position), and the turn value their animations take; the default is the camera's
    // view and no turn.
    virtual matrix item_view(const matrix& view, float* turn) {
        if (turn) *turn = 0.0f;
        return view;
    }
    virtual void unregister_item(chud_item* item) { hud_items.remove(item); }
    // An item whose visual goes during the frame: it leads no more, and the HUD holds it until its
    // next prepare step, so the frame's placement never meets a freed item. The default holds none.
    virtual void release_item_later(chud_item* item) { (void)item; }
    // The same channel stop to every listed item: the channels of that mark fade out over `fade`.
    virtual void stop_channel_all(uint32_t mark, float fade);
    // The named sequence on a channel of its own (under mark) on the item and on every listed item
    // that follows others and has it, each channel's weight times `weight`. The item's own slot
    // (-1 when it started none); `started`, when given, counts the items that started one.
    int32_t start_channel_synced(chud_item* item, const str_shared& name, bool fade_at_end, bool delta,
                                 float weight, uint32_t mark, uint32_t* started = nullptr);
    // The animation parameter of that name on every listed item's model that has it; how many.
    uint32_t set_param_all(const str_shared& name, float value);
    // The extra motion on every listed item that keeps no animation of its own, or its stop; how
    // many started it.
    uint32_t start_extra_all(const str_shared& motion);
    void stop_extra_all();
    // A sequence played on an item and, unless solo or the item keeps its own animation, on the
    // items that follow others and have it; the item then leads. What the item's own play answers
    // (its length in ms, 0 looped, 0xFFFFFFFF without the sequence); the default plays it alone.
    virtual uint32_t play_synced(chud_item* item, const str_shared& name, float blend, bool solo);
    // The level's view entity was moved from old to now: the items' last view moves with it, so a
    // teleport gives no turn.
    virtual void on_view_teleport(const matrix& old, const matrix& now) { (void)old, (void)now; }
    // Scripts' requests that the HUD shows even where a camera track hides it: the first request
    // runs on_visible_request, the last release on_visible_release.
    int32_t visible_requests = 0;
    void request_visible(bool on) {
        if (on) {
            if (++visible_requests == 1) on_visible_request();
        } else if (visible_requests > 0 && --visible_requests == 0) {
            on_visible_release();
        }
    }
    virtual void on_visible_request() {}
    virtual void on_visible_release() {}
    virtual void publish_items() { hud_items.publish(hud_draw_disabled > 0 && visible_requests == 0); }
    // The level's render passes over the lit image, on the render thread: with news_pass the news
    // ticker, otherwise what the HUD draws in the first-person pass of that kind. Answers whether
    // anything was drawn; the default draws nothing.
    virtual bool on_render_pass(post_lighting_frame& f, bool news_pass, uint8_t pass) {
        return (void)f, (void)news_pass, (void)pass, false;
    }
    // The first-person items' drawn models with their transforms, in the items' order, handed to
    // `submit` (the scene's collection, on its own threads; models are counted while handed).
    // Answers how many were handed; none while a camera track hides the HUD.
    uint32_t submit_item_visuals(void (*submit)(void* context, const matrix_43T& transform,
                                                render_model* model),
                                 void* context) const;
    hud_item_list hud_items;
    // The particle effects the HUD plays, as the view draws them this frame.
    hud_particle_list hud_particles_drawn;

  protected:
    weak_ref boss_;
};
