// hud_manager: the head-up display of a running game. The game object makes it by class id
// ("HUD_MNGR", through the maker the UI module hands the game) and keeps it; everything else
// reaches it as ihud_manager through the game object. Its post_construct reads the layout from
// "content\scripts\hud_manager.bin" (30 blocks in a fixed order, each its own sized section: a
// block that cannot be read is refused with a line and its element keeps its defaults, the rest
// load).
//
// UI modes count holds on the HUD rather than nesting: modes 1 and 2 each add one to
// `hud_disabled`, mode 0 takes one away. Raising it from 0 asks the input object to release every
// held key on its next poll and to resynchronise; lowering it to 0 asks only for the
// resynchronisation. Each mode change also switches the level's input capture.
//
// Frames: the game's frame task runs `update` (after the player's update called
// `on_player_update`); its end publishes what the draw reads (`prepare`). The render task's
// `draw_cursor` and `draw` read only that copy and the fields only they write (the fade, the
// smoothed dispersion, the elements' placements), under the manager's lock, so the two threads
// share nothing unlocked.
#pragma once

#include <atomic>

#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/session/ihud_manager.h"
#include "ui/hud/combat/hud_arrow_icon.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/hud/hud_cursor.h"
#include "ui/hud/hud_dialog_prompts.h"
#include "game/items/hud_inertia.h"
#include "ui/hud/hud_game_news.h"
#include "ui/hud/hud_gpad_popup.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/combat/hud_hit_effects.h"
#include "ui/hud/combat/hud_hitmarker.h"
#include "ui/hud/hud_overlays.h"
#include "ui/hud/hud_particles.h"
#include "ui/hud/weapon/hud_shells_list.h"
#include "ui/hud/hud_sound_table.h"
#include "ui/hud/weapon/hud_tile_list.h"
#include "ui/hud/hud_use_hint.h"
#include "ui/hud/weapon/hud_weapon_panel.h"

#include <string>

class archive_stream;
class hud_manager;
class trade_deal_window;
class weapon_dialog;
class customize_weapon;
class shop_player;
class bullet_exchange_window;
class trade_listener;
struct shop_goods;
struct shop_place_weapon;

// What one frame of the HUD reads of the engine and the game, gathered by the host.
struct hud_frame_state {
    bool late_frame = false;
    bool benchmark = false;
    // Paused, not single-stepping, the profiler overlay off.
    bool paused = false;
    // A menu is up and its type (3 and 7 let the HUD draw); whether it shows on a scene object.
    bool menu_active = false;
    uint8_t menu_type = 0;
    bool menu_scene_object = true;
    bool show_game_ui = true;
    // A level player of the player class.
    bool player = false;
    // That player's health is above 0.
    bool player_alive = false;
    uint32_t level_state = 0;
    float frame_seconds = 0.0f;
    bool map_loaded = false;
    float fov_degrees = 50.625f;
    uint32_t width = 1024, height = 768;
    bool show_crosshair = true;       // "g_show_crosshair"
    bool show_hitmarks = true;        // "g_show_hitmarks"
    bool difficulty_crosshair = true; // the difficulty's "crosshair"
    bool reduced = false;             // the difficulty's "vorlan_mode"
    bool hardcore = false;            // difficulty 5
    bool pad_active = false;
    bool quick_hints = true; // "g_quick_hints"
    bool engine_running = true;
    uint32_t running_view_tracks = 0;
    // The benchmark's statistics.
    uint32_t frame = 0;
    float elapsed_seconds = 0.0f;
    float last_frame_ms = 0.0f;
    uint32_t bench_run = 0, bench_runs = 0;
    // The game clock, milliseconds (saved times are kept as the time left).
    uint32_t now_ms = 0;
    // The clock without the time scale, milliseconds: the weapon panel's.
    uint32_t unscaled_ms = 0;
};

// The player's aim as the HUD's dispersion reads it.
struct hud_player_aim {
    bool weapon = false;
    float dispersion = 0.0f;
    bool crosshair_allowed = false; // the player's crosshair query for that dispersion
    bool override_on = false;
    float override_value = 0.0f;
};

// The engine and game side of the HUD: the running game's form is made by the UI module; tests
// give their own.
class hud_host : public hud_particle_source,
                 public hud_text_out,
                 public hud_marker_world,
                 public hud_panel_world {
  public:
    virtual hud_frame_state frame_state() = 0;
    // The distance along the view to the plane of the current menu on a scene object, -1 for none.
    virtual float menu_depth() { return -1.0f; }
    // The particle queues' world: the game clock, the renderer's effects, the game's kind table,
    // the owners' positions and the view camera. The defaults make no effect and know no owner.
    uint32_t particle_clock_ms() override { return frame_state().now_ms; }
    ref_ptr<particle_effect> create_particles(const str_shared& name) override;
    const hud_particles_type* particle_kind(uint32_t id) override { return (void)id, nullptr; }
    bool owner_position(const weak_ref& owner, vec3f& out) override { return (void)owner, (void)out, false; }
    virtual hud_particle_view particle_view() { return hud_particle_view{}; }
    // A damage source's centre while it lives; the sounds' world.
    bool source_center(const weak_ref& source, vec3f& out) override { return (void)source, (void)out, false; }
    virtual hud_sound_world& sound_world() { return hud_sound_game_world(); }
    // What the hit effects ask of the game (the hit-type table, the initiator's kind, the camera
    // manager); the defaults know no blood, no monster and play no track.
    virtual bool hit_draws_blood(uint32_t hit_type) { return (void)hit_type, false; }
    virtual bool is_monster(const weak_ref& initiator) { return (void)initiator, false; }
    void precache_track(const str_shared& name) override { (void)name; }
    // What the weapon panel's boxes show of the level's player; the default: no player.
    virtual hud_panel_reading panel_reading() { return hud_panel_reading{}; }
    // The money the level player's inventory reports; false without a player.
    virtual bool player_money(uint32_t& money) { return (void)money, false; }
    // The inventory's purse deals are paid from; false without a player.
    virtual bool player_purse(uint32_t& money) { return player_money(money); }
    // The shop's reads and deals over the level player; the defaults know no goods, no weapon,
    // and deal nothing.
    virtual bool shop_goods_of(const weak_ref& object, shop_goods& out) {
        return (void)object, (void)out, false;
    }
    virtual bool shop_weapon_of_place(uint8_t place, shop_place_weapon& out) {
        return (void)place, (void)out, false;
    }
    virtual bool shop_vorlan_mode() { return false; }
    virtual void shop_sell(uint8_t place, uint32_t value) { (void)place, (void)value; }
    virtual void shop_buy(const weak_ref& object, uint8_t place, uint32_t price) {
        (void)object, (void)place, (void)price;
    }
    // An exchange: the weapon of the place taken out (its loaded rounds back to the stock), then
    // the trader's object itself handed over into the place with the money changed.
    virtual void shop_take_out(uint8_t place) { (void)place; }
    virtual void shop_hand_over(const weak_ref& object, uint8_t place, int32_t money_change) {
        (void)object, (void)place, (void)money_change;
    }
    // The ammunition trader: the rounds of a class the player carries (and whether he has a box of
    // it), the rounds of an offered box his inventory can still take, the difficulty's sell
    // factor, and the deal that adds or takes rounds and changes the money.
    virtual uint32_t shop_ammo_count(int32_t ammo_class) { return (void)ammo_class, 0; }
    virtual bool shop_has_ammo_item(int32_t ammo_class) { return (void)ammo_class, false; }
    virtual uint32_t shop_can_take(const weak_ref& object) { return (void)object, 0; }
    virtual uint16_t shop_ammo_price_factor() { return 128; }
    virtual void shop_ammo_deal(int32_t ammo_class, int32_t rounds, int32_t money_change) {
        (void)ammo_class, (void)rounds, (void)money_change;
    }
    // The goods traders: what the player carries of a slot kind and whether its carried item sells,
    // the room for an offered object with extra more of it counted, one copy of it bought, and one
    // unit of the carried item of a kind sold.
    virtual uint32_t shop_count_of_kind(uint8_t kind) { return (void)kind, 0; }
    virtual bool shop_kind_sellable(uint8_t kind) { return (void)kind, false; }
    virtual uint32_t shop_goods_room(const weak_ref& object, uint32_t extra) {
        return (void)object, (void)extra, 0;
    }
    virtual void shop_buy_goods(const weak_ref& object, uint32_t price) { (void)object, (void)price; }
    virtual void shop_sell_goods(uint8_t kind, uint32_t value) { (void)kind, (void)value; }
    // The shop's customisation: the (kind, type) attachment pairs of a trade preset, the trade
    // price of an attachment's item class, the difficulty's weapon buy or sell factor (1/128), the
    // money booked by category, the weapon of a place and the player as the rows see them, and
    // the weapon's trip onto the customize point and back. The defaults offer nothing to fit.
    virtual void shop_preset_pairs(uint32_t preset, u_vector<uint16_t>& out) { (void)preset, (void)out; }
    virtual bool shop_attachment_price(uint8_t type, uint8_t kind, uint32_t& price) {
        return (void)type, (void)kind, (void)price, false;
    }
    virtual uint16_t shop_weapon_factor(bool sell) { return (void)sell, uint16_t(128); }
    virtual void shop_change_money(int32_t amount, uint32_t category) { (void)amount, (void)category; }
    virtual customize_weapon* shop_customize_weapon(uint8_t place) { return (void)place, nullptr; }
    virtual shop_player* shop_customize_player() { return nullptr; }
    virtual void shop_customize_begin(uint8_t place, const weak_ref& point, bool attach, float blend) {
        (void)place, (void)point, (void)attach, (void)blend;
    }
    virtual void shop_customize_end(uint8_t place, uint32_t rounds, float fade) {
        (void)place, (void)rounds, (void)fade;
    }
    virtual bool shop_customize_ready(uint8_t place, const weak_ref& point) {
        return (void)place, (void)point, true;
    }
    // The player's inventory by item kind, and the request that the player take the weapon of a
    // kind; the defaults hold nothing and take nothing.
    virtual hud_inventory_view& inventory_view();
    virtual void take_kind(uint8_t kind) { (void)kind; }
    // The player's quick item kind (22: none) and the request that it become another.
    virtual uint8_t quick_kind() { return 22; }
    virtual void set_quick_kind(uint8_t kind) { (void)kind; }
    // Binds the key to the action and answers the key's binding before; 0 for a key the input
    // does not have.
    virtual uint32_t rebind_key(uint32_t key, uint32_t action) { return (void)key, (void)action, 0u; }
    virtual bool track_playing(const str_shared& tag) { return (void)tag, false; }
    virtual void stop_tracks(const str_shared& tag) { (void)tag; }
    virtual bool start_track(const str_shared& name, const str_shared& tag, float weight,
                             const weak_ref& owner) {
        return (void)name, (void)tag, (void)weight, (void)owner, false;
    }
    // Texts in normalised device units with a font (0 "regular", 1 the elements', 2 "menu").
    void text(uint32_t font, float x, float y, uint32_t colour, float size, const char* text) override = 0;
    void flush(uint32_t font) override = 0;
    virtual void reset_2d_transform() {}
    virtual void subtitles_update() {}
    virtual void subtitles_draw() {}
    virtual void show_pause_label(const hud_text_label& label) { (void)label; }
    virtual void clear_pause_label(const hud_text_label& label) { (void)label; }
    virtual hud_cursor_system& cursor_system() = 0;
    // The news ticker's world (the default: no object, no text) and its drawing on the render
    // thread with the frame camera's view and projection (the default draws nothing); the
    // characters drawn.
    virtual hud_news_world& news_world();
    // What the pad's devices popup asks of the game (the default: no player, no preset).
    virtual hud_devices_world& devices_world();
    virtual uint32_t draw_news(hud_game_news& news, const matrix& view, const matrix& projection) {
        return (void)news, (void)view, (void)projection, 0u;
    }
    // An open shop window's price tags in the scene (the default draws none); how many were drawn.
    virtual uint32_t draw_price_tags(weapon_dialog& dialog, const matrix& view, const matrix& projection) {
        return (void)dialog, (void)view, (void)projection, 0u;
    }

  protected:
    ~hud_host() = default;
};
hud_host& hud_game_host();
// The world texts' host in the running game (installed by the interface's start-up).
class world_text_host;
world_text_host& hud_world_texts();
// The level player's held weapon, its dispersion and the player's crosshair answer; false
// without a player.
bool hud_read_player_aim(cplayer* player, hud_player_aim& out);

// The lower-cased path's configuration record and the line counts of a settings read.
struct hud_settings_result {
    uint32_t found = 0;
    uint32_t refused = 0;
};

class hud_manager : public ihud_manager, private hud_switcher_events {
  public:
    static constexpr uint32_t block_count = 30;
    // The block names in file order.
    static const char* const block_names[block_count];

    // The camera the cursor ray starts from: position, unit axes, vertical field of view (radians)
    // and width over height.
    struct view {
        vec3f position{0, 0, 0};
        vec3f right{1, 0, 0};
        vec3f up{0, 1, 0};
        vec3f forward{0, 0, 1};
        float fov = 1.0f;
        float aspect = 4.0f / 3.0f;
    };

    hud_manager();
    ~hud_manager() override;

    // Reads the settings file.
    ihud_manager* post_construct() override;
    void set_host(hud_host* h) {
        host_ = h ? h : &hud_game_host();
        overlay_particles.set_source(host_);
        scene_particles.set_source(host_);
    }

    // ---- settings --------------------------------------------------------------------------
    // "content\scripts\hud_manager.bin" from the configuration package; a missing file logs and
    // keeps every default.
    bool load_settings();
    // The blocks from an archive (the file's root); logs each refused block and the count found.
    hud_settings_result load_settings(archive_stream& root);
    // The same values, in the same order, into one writer.
    void save_settings(archive_stream& ar) const;

    // ---- saved state ------------------------------------------------------------------------
    void save_state(archive_stream& ar) override;
    bool load_state(archive_stream& ar) override;

    // ---- modes and counters -----------------------------------------------------------------
    void set_ui_mode(uint8_t mode) override;
    uint8_t ui_mode() const override { return ui_mode_; }
    // set_ui_mode(the mode before the last change); then nothing is left to restore (3).
    void restore_ui_mode();
    uint8_t ui_mode_last() const { return ui_mode_last_; }
    int32_t hud_disabled() const { return hud_disabled_; }
    int32_t hands_lock() const override { return hud_disabled_; }
    void set_panel_mode(uint32_t kind, bool hidden) override;
    void reset_for_level_unload() override { reset(); }
    void reset();
    void prepare_level() override {}
    // The language or input mode changed: the maps out in the hands look their texts up again.
    void refresh_texts() override;

    // ---- cursor -----------------------------------------------------------------------------
    void move_cursor(float dx, float dy, int32_t wheel) override;
    vec2f cursor_position() const override;
    vec2f cursor_pixel_position() const;
    vec2f cursor_offset() const;
    void read_cursor();
    void set_cursor(const vec2f& p);
    bool cursor_ray(vec3f* origin, vec3f* direction) const override;
    void set_view(const view& v) {
        view_ = v;
        has_view_ = true;
    }

    // ---- menus ------------------------------------------------------------------------------
    void menu_start(const char* arguments, uint32_t mode) override;
    void menu_start_named(const str_shared& name, uint32_t value, const char* argument) override;
    void menu_stop() override;
    void menu_start_dialog(const str_shared& profile, const str_shared& confirm, const str_shared& cancel,
                           uint32_t value) override;
    // The dialog prompts hold the menu mode: shown, their profile and mode value.
    bool menu_active() const override { return prompts_->active != 0; }
    uint8_t menu_state() const override { return menu_.state; }
    // What the running menu mode was started with.
    const std::string& menu_arguments() const { return menu_.arguments; }
    const str_shared& menu_name() const { return prompts_->profile_name; }
    uint32_t menu_mode() const { return prompts_->mode_value; }
    hud_dialog_prompts& prompts() { return *prompts_; }
    hud_arrow_icon& arrow_icon() { return *arrow_; }
    hud_tile_list& weapon_background() { return *background_; }
    // The level scripts' news ticker: started on an object, stopped; drawn after the scene.
    void news_start(const weak_ref& object);
    void news_stop();
    hud_game_news& news() { return *news_; }
    // Render thread, after the scene with its camera; the characters drawn.
    uint32_t draw_news(const matrix& view, const matrix& projection);
    // The level's passes over the lit image: the ticker in the visuals' pass. The first-person
    // items draw lit with the scene, and no trade screen previews a model in the near pass, so the
    // first-person pass draws nothing of the HUD's.
    bool on_render_pass(post_lighting_frame& f, bool news_pass, uint8_t pass) override;
    // The menu's own code keeps its state byte.
    void set_menu_state(uint8_t s) { menu_.state = s; }
    // The HUD's menu screens arrive with the HUD's menus; until then a refresh is only counted.
    void refresh_menu_state() override { ++menu_refreshes; }
    uint32_t menu_refreshes = 0;
    bool captures_menu() const { return false; }

    // The hit sound and marks of a hit the player's shot made (flags 1 enemy, 2 friend, 4 attached).
    void show_hit_mark(uint32_t flags, float distance, float power) override;
    void on_item_received(uint32_t kind, uint32_t count) override;
    // An item's notice for the weapon panel, or for the pad's pop-up while the pad is in use: flag 4
    // for kinds 2 and 4 (the gas mask's), 2 for the others.
    void notify_item_panel(uint32_t kind, bool value) override;
    // A kit used or taken: the info table's kit entry, while the level runs and the hands show
    // (or forced).
    void touch_item_panel(uint32_t force, bool value) override;
    void set_gasmask(bool on) override;
    void set_nightvision(bool on) override;
    // The notices those two elements have been handed; they keep them until they are built.
    struct item_notice {
        uint32_t flag = 0;
        bool value = false;
        bool popup = false;
    };
    u_vector<item_notice> item_notices;
    // A hit on the player: its screen particles, its damage marker and its camera track.
    void on_player_hit(const hit_desc& hit, bool shown, uint32_t slot, const weak_ref& own,
                       const vec3f& position, bool quiet, bool variant) override;
    void show_money(bool show, int32_t value, int32_t extra) override;
    // Pick-up sounds: rounds or money taken (nothing without a living player), an object taken.
    // Rounds with their kind and icon also stack a pickup notice.
    void on_ammo_taken(bool money, uint32_t count, const hud_ammo_pickup& what = {}) override;
    // The weapon panel's and the pickup notices' item state back to nothing shown.
    void reset_item_panels();
    // The weapon selection screen: popups may open while no UI mode or menu holds the HUD; the
    // screen opens (a preparation alone changes nothing) and closes on the player's key.
    bool gpad_can_open() const override {
        return ui_mode_ == 0 && hud_disabled_ == 0 && !prompts_->active &&
               (!popup_->open || !popup_->has_remaps());
    }
    // The pad's devices popup: opened on the popup control's press (prepare), shown once it was
    // held for its delay, closed with its fade on release; its translations of pad buttons and
    // the stick, and the pad control that performs an action while it is open (-1: none).
    bool gpad_popup_open() const override { return popup_->open; }
    bool gpad_has_remaps() const override { return popup_->has_remaps(); }
    bool gpad_translate_button(uint32_t& action, uint32_t& key, uint32_t& value, uint32_t kind) override;
    void open_gpad_popup(bool prepare_only) override;
    void close_gpad_popup() override;
    bool gpad_stick_pick(const float (&values)[4], uint32_t& action) override;
    int32_t gpad_action_key(int32_t action) const {
        return popup_->open ? popup_->layout.key_of_action(action) : -1;
    }
    hud_gpad_popup& gpad_popup() { return *popup_; }
    // A device's notice on the popup (bits: 1 kit, 2 mask, 4 filter, 16 charger, 32 goggles).
    void popup_notice(uint8_t bit, bool warning, bool red, bool green);
    bool weapon_screen_open() const override { return weapon_panel_->selection_open; }
    void ribbon_next() override { select_ribbon_slot(0); }
    void ribbon_prev() override { select_ribbon_slot(1); }
    void show_weapon_box() override { show_box(1); }
    void show_ammo_box() override { show_box(2); }
    void show_item_box() override { show_box(4); }
    void hide_item_box() override { hide_box(4); }
    void hide_weapon_boxes() override;
    uint32_t boxes_drawn() const { return boxes_drawn_; }
    void open_weapon_screen(bool prepare_only) override;
    // The open selection screen takes its keys first (presses only).
    bool on_key(uint32_t action, uint32_t phase) override;
    // The open selection screen takes the mouse: the view does not turn while it is up.
    bool claim_mouse(float dx, float dy, int32_t wheel) override;
    void close_weapon_screen() override;
    // How many pieces of the selection screen the last draw drew.
    uint32_t selection_drawn() const { return selection_drawn_; }
    void on_object_taken() override;
    void show_milestone(int32_t value) override;
    void on_map_changed(const weak_ref& holder) override;
    hud_hitmarker& hitmarker() { return *hitmarker_; }
    hud_hit_mark& cross_mark() { return *marks_[0]; }
    hud_hit_mark& attach_mark() { return *marks_[1]; }
    hud_hit_mark& friend_mark() { return *marks_[2]; }
    hud_text_widget& milestone() { return *milestone_; }
    hud_money_panel& money_panel() { return *money_; }
    // The two shop windows, made with the HUD and read from its settings.
    trade_deal_window& trade_deal() { return *trade_deal_; }
    bullet_exchange_window& bullet_exchange() { return *bullet_exchange_; }
    // A trade block's shop: 0 the weapons window, 1 the ammunition one (not built yet); without a
    // listener (a script's sale) the window opens on no goods of its own. Game thread.
    void open_trade_dialog(uint8_t which, trade_listener* listener);
    void close_trade_dialog(uint8_t which);
    // The trade block of a window that closed meanwhile hears its end: "trade finish", then its
    // own switching off. Game thread, the HUD's lock not held.
    void tell_finished_trade();
    // The shop bars' effects asked for under the lock, run after it (the trade block's outputs and
    // the player's inventory may call the HUD again).
    void run_shop_effects();
    hud_sound_table& sounds() { return *sounds_; }
    hud_hit_effects& hit_effects() { return *hit_effects_; }
    hud_weapon_panel& weapon_panel() { return *weapon_panel_; }
    hud_shells_list& shells() { return *shells_; }
    // How many pickup notices the last draw drew.
    uint32_t notices_drawn() const { return notices_drawn_; }
    // The id of the last hit sound played (empty: none yet) and how many were.
    str_shared last_hit_sound;
    uint32_t hit_sounds = 0;
    // How many open and close sounds of the weapon screen were started.
    uint32_t panel_sounds_started = 0;
    // ---- particle queues --------------------------------------------------------------------
    void start_overlay_particle(const str_shared& name, uint8_t kind, uint8_t view_offset) override;
    void start_overlay_particle_at(const str_shared& name, const vec3f& position) override;
    // A script's overlay effect in front of the view, aiming at owner.
    void start_overlay_particle_for(const str_shared& name, uint8_t kind, uint8_t view_offset,
                                    uint8_t world_axes, const weak_ref& owner);
    void start_scene_particle(const str_shared& name, const vec3f& position) override;
    void stop_overlay_particles_kind(uint8_t kind, bool immediate) override {
        overlay_particles.stop_kind(kind, immediate);
    }
    void stop_overlay_particles_owner(const weak_ref& owner, bool immediate) override {
        overlay_particles.stop_owner(owner, immediate);
    }
    void rewipe_overlay_particles() override { overlay_particles.rewipe(host_->particle_view()); }
    // A camera track's particle keys: the effect on the view (flag: at the view's offset), the
    // controlled kinds wiped, and the effect's entries stopped at the track's end.
    void particles_start(const str_shared& effect, uint8_t type, bool flag) override {
        start_overlay_particle(effect, type, flag ? 1 : 0);
    }
    void particles_restart() override { rewipe_overlay_particles(); }
    void particles_stop(const str_shared& effect, bool deferred) override {
        overlay_particles.stop_name(effect, deferred);
    }
    hud_particles overlay_particles{1};
    hud_particles scene_particles{0};
    void show_use_hint(const str_shared& action, const str_shared& action2, uint32_t time) override;
    void clear_use_hint() override { use_hint_->clear(true); }
    void set_hint_item(const weak_ref& item) override { use_hint_->set_item(item); }
    hud_use_hint& use_hint() { return *use_hint_; }

    // ---- frames -----------------------------------------------------------------------------
    void update() override;
    void on_player_update(bool visible, cplayer* player) override;
    // The player hook with the player's aim already read (none: no player).
    void on_player_aim(bool visible, const hud_player_aim* aim);
    void set_target_kind(uint32_t kind) override;
    void set_aim_depth(float depth) override { aim_depth_ = depth; }
    void set_crosshair_target(const weak_ref& target, const vec3f& local_point) override {
        crosshair_target_ = target;
        crosshair_local_ = local_point;
    }
    const weak_ref& crosshair_target() const { return crosshair_target_; }
    // The crosshair's target and its aimed point in the world, while the target is there.
    bool assisted_target(weak_ref& target, vec3f& point) const override;
    uint32_t drawn_frame() const override { return drawn_frame_.load(std::memory_order_relaxed); }
    void set_nv_light_state(uint32_t state) override { nv_indicator.set_state(state); }
    // Publishes what the draw reads.
    void prepare();
    // The queues' playing effects to the list the view draws them from.
    void publish_particles();
    // Draw pass step 0: the cursor in cursor mode or under a menu.
    void draw_cursor();
    void draw();
    // After the HUD: the shown items' own pictures (the map's page) into their targets.
    void draw_views();

    // ---- elements and what the draw keeps ----------------------------------------------------
    hud_crosshair& crosshair() { return *crosshair_; }
    hud_cursor& cursor() { return *cursor_; }
    ui_sprite& nightvision_overlay() { return *nightvision_; }
    ui_anim_sprite& lowbat_sprite() { return *lowbat_; }
    hud_text_label pause_label;
    nv_light_indicator nv_indicator;
    uint32_t ammo_show_delay = 1000;
    bool single_hit_sound = false;
    uint32_t hit_sound_cooldown = 0;
    float hit_sound_distance = 0.0f;
    float hit_sound_volume_above = 0.0f;
    float hit_sound_volume_below = 0.0f;
    uint32_t hit_sound_timer = 0;
    vec2f disp_limit{0.0f, 0.0f};
    float disp_speed = 0.0f;
    float tgt_disp = 0.0f;
    bool items_visible = false;
    bool crosshair_allowed = false;
    bool gasmask_on = false;
    bool panel_shown = true;
    bool panel_alt = false;
    bool map_mode = false;
    vec3f last_dir_inert{0, 0, 0}, last_dir{0, 0, 0}, last_pos{0, 0, 0};
    float off_ang = 0.0f;
    // The first item to register starts the inertia from the view, so that a level change does not
    // begin with a stale swing.
    bool register_item(chud_item* item) override;
    void unregister_item(chud_item* item) override;
    void release_item_later(chud_item* item) override;
    // Items held since their visual went, released by the next prepare step.
    uint32_t items_held_for_release() const {
        lock_guard<spin_lock> g(released_lock_);
        return released_items_.size();
    }
    uint32_t play_synced(chud_item* item, const str_shared& name, float blend, bool solo) override;
    // World objects carried on a locator, bone or aux bone of a first-person item's model (the
    // scripts' "attach to HUD"): refused, with a development message, for an empty or parented
    // object or an empty locator name; the object then hangs at the locator by its attach offset
    // (the given transform) each frame while the name is found.
    struct attached_object {
        weak_ref object;
        str_shared locator;
        bool placed = false;
    };
    u_vector<attached_object> attached_objects;
    bool attach_object(const weak_ref& object, const str_shared& locator, const matrix_43T& offset);
    bool detach_object(const weak_ref& object);
    // out = T x L x M of the first registered item whose model has the name (L its model-space
    // transform, M the item's); false, with a development message, when none has it.
    bool locator_xform(matrix& out, const str_shared& name, const matrix& t);
    void update_attached();
    // The item whose sequences the others follow (its aim speeds the inertia up); null when none.
    chud_item* anchor_item = nullptr;
    // Filled on the game thread, let go by the update task's prepare step: under their own lock.
    u_vector<ref_ptr<chud_item>> released_items_;
    mutable spin_lock released_lock_;
    void on_view_teleport(const matrix& old, const matrix& now) override;
    // The scripts' first request to show the HUD, and their last release.
    void on_visible_request() override;
    void on_visible_release() override;
    // Once a frame (the first item to ask computes it for the rest): the inertia behind the view's
    // turns, while every item allows it, and the turn value.
    matrix item_view(const matrix& view, float* turn) override;
    // The same step on a given view, frame time and settings (tests).
    matrix place_items(const matrix& view, float dt, bool paused, const hud_inertia_settings& s);
    void note_lag(const matrix& view);
    // The largest lag of the items behind the view since a turn left them behind (0: none).
    float lag_peak_ = 0.0f;
    // Read and written by the draw (under the lock).
    float disp() const;
    float fade() const;
    void set_disp(float v);
    // How many crosshair bars the last draw drew, and whether it drew the benchmark statistics.
    uint32_t crosshair_bars_drawn() const { return bars_drawn_; }

  private:
    // The g_log_hits line of a HUD sound the sound manager now plays.
    void log_sound_started(const str_shared& name);
    void count_disabled(int32_t delta);
    void apply_fade(const hud_frame_state& st, float dt, uint32_t flags);
    void draw_benchmark(const hud_frame_state& st);
    void draw_pause_label(const hud_frame_state& st);
    class hit_world;
    void add_damage_marker(const hit_desc& hit, bool shown, const weak_ref& own, const vec3f& position,
                           bool quiet, const hud_frame_state& st);
    // The hit marks, the damage markers, the milestone and the money panel.
    void draw_feedback(const hud_frame_state& st);

    // The UI manager's menu state byte and what the menu mode was started with.
    struct hud_menu {
        uint8_t state = 0;
        std::string arguments;
    };
    // What the update side publishes for the draw.
    struct published {
        bool crosshair_allowed = false;
        bool items_visible = false;
        bool panel_shown = true;
        bool map_mode = false;
        int32_t hud_disabled = 0;
        int32_t floating = 0;
        uint8_t ui_mode = 0;
        float tgt_disp = 0.0f;
        float aim_depth = 10.0f;
        uint32_t target_kind = 0;
        uint32_t hud_flags = 0;
        uint32_t nv_lit = 0;
        bool prompts_active = false;
    };

    hud_host* host_;
    uint8_t ui_mode_ = 0;
    uint8_t ui_mode_last_ = 3;
    int32_t hud_disabled_ = 0;
    float aim_depth_ = 10.0f;
    weak_ref crosshair_target_;
    vec3f crosshair_local_{0, 0, 0};
    std::atomic<uint32_t> drawn_frame_{0};
    uint32_t target_kind_ = 0;
    int32_t wheel_ = 0;
    view view_;
    bool has_view_ = false;
    hud_menu menu_;
    hud_crosshair* crosshair_ = nullptr;
    hud_cursor* cursor_ = nullptr;
    ui_sprite* nightvision_ = nullptr;
    ui_anim_sprite* lowbat_ = nullptr;
    hud_use_hint* use_hint_ = nullptr;
    hud_hitmarker* hitmarker_ = nullptr;
    hud_hit_mark* marks_[3] = {nullptr, nullptr, nullptr}; // cross, attach, friend
    hud_text_widget* milestone_ = nullptr;
    hud_money_panel* money_ = nullptr;
    hud_sound_table* sounds_ = nullptr;
    hud_hit_effects* hit_effects_ = nullptr;
    hud_weapon_panel* weapon_panel_ = nullptr;
    hud_shells_list* shells_ = nullptr;
    hud_dialog_prompts* prompts_ = nullptr;
    hud_arrow_icon* arrow_ = nullptr;
    hud_tile_list* background_ = nullptr;
    // The background as the trade windows' listener.
    class weapon_dialog_listener* weapon_background_ = nullptr;
    hud_game_news* news_ = nullptr;
    hud_gpad_popup* popup_ = nullptr;
    class dialog_world;
    dialog_world* dialog_world_ = nullptr;
    class trade_link;
    trade_link* trade_link_ = nullptr;
    class shop_link;
    shop_link* shop_link_ = nullptr;
    trade_deal_window* trade_deal_ = nullptr;
    bullet_exchange_window* bullet_exchange_ = nullptr;
    bool anchor_aimed_ = false;
    uint32_t popup_drawn_ = 0;
    uint32_t items_frame_ = 0xFFFFFFFFu;
    matrix items_view_ = matrix::identity();
    uint32_t notices_drawn_ = 0;
    void show_box(uint32_t kind);
    void select_ribbon_slot(uint32_t direction);
    void notify_panel(uint32_t flags, bool value);
    uint32_t table_drawn_ = 0;
    void hide_box(uint32_t kind);
    uint32_t selection_drawn_ = 0;
    // The weapon screen's open and close sounds while they play.
    sound_ref panel_sounds_[2];
    // The reload key's binding before the open screen took it (held while open).
    uint32_t saved_binding_ = 0;
    void play_panel_sound(uint32_t which, const str_shared& name);
    // The quick switcher's choices and sounds (its records' and its empty press's).
    void quick_kind_chosen(uint8_t kind) override;
    void play_sound(const str_shared& name, bool restart) override;
    void stop_sound(const str_shared& name) override;
    sound_ref switcher_sound_;
    str_shared switcher_sound_name_;
    uint32_t switcher_logged_ = 0;
    uint32_t quick_box_logged_ = 0;
    uint32_t ammo_ribbon_logged_ = 0;
    uint32_t reload_hint_logged_ = 0;
    bool quick_changed_ = false;
    uint32_t boxes_drawn_ = 0;
    uint32_t ammo_box_logged_ = 0;
    uint32_t weapon_box_logged_ = 0;
    uint8_t weapon_kind_logged_ = 255;
    bool weapon_box_model_logged_ = false;
    uint8_t model_kind_logged_ = 255;
    uint32_t ribbon_models_logged_ = 0;
    uint32_t notices_logged_ = 0;

    mutable spin_lock lock_;
    published shown_;
    // The shown item whose page draw_views renders (published under lock_, held through the draw
    // so that its last release stays on the game's side).
    ref_ptr<chud_item> page_item_;
    // The shown items with texts over the screen (the wrist timer's digits), published the same way.
    u_vector<ref_ptr<chud_item>> text_items_;
    float disp_ = 0.0f;
    float fade_ = 0.0f;
    // Whether the cursor's last depth was a menu plane's, so that taking one is told once.
    bool cursor_on_plane_ = false;
    uint32_t bench_frame0_ = 0;
    float bench_time0_ = 0.0f;
    uint32_t bars_drawn_ = 0;
    uint32_t hint_icons_drawn_ = 0;
    uint32_t marks_drawn_ = 0;
    uint32_t markers_drawn_ = 0;

  public:
    // How many hit marks and damage markers the last draw drew.
    uint32_t marks_drawn() const { return marks_drawn_; }
    uint32_t markers_drawn() const { return markers_drawn_; }
    // How many use-hint icons the last draw drew.
    uint32_t hint_icons_drawn() const { return hint_icons_drawn_; }
};

// The maker the UI hands over: allocates from the engine heap (at its own alignment, its particle queues keep
// cache lines apart), constructs and runs post_construct.
ihud_manager* hud_manager_make();
