// The game object ("G_PERSIS"): the persistent game session the shell drives every frame. Made by
// class id through the engine's object-creation callback at start-up; every other part of the game
// reaches it through g_game.
//
// igame is the part that does not depend on the game's data tables: the four one-shot callback
// lists, the session objects (the HUD manager), the frame hooks of the main and the secondary
// thread and the game object's own saved state. cgame adds the start-up, the per-frame hook with
// its frame join and the level change.
//
// Threads: on_frame_begin runs on the main thread before the secondary thread is released;
// on_frame and level_frame on the secondary thread; phase_done on any thread. The frame-phase
// counter is the only state they share.
#pragma once

#include "ai/covers/cover_search_queue.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "engine/session/game_session.h"
#include "game/object/game_alloc.h"
#include "game/session/achievement_types.h"
#include "game/session/callback_list.h"
#include "game/session/game_event_list.h"
#include "game/session/game_active_state.h"
#include "game/level/level_active_state.h"
#include "game/level/environment/lightning.h"
#include "game/session/game_records.h"
#include "game/session/kill_history.h"
#include "game/session/loading/game_loading_host.h"
#include "game/session/net/net_join.h"
#include "game/session/net/net_prop_store.h"
#include "game/session/tables/game_tables.h"
#include "game/session/tables/game_queries.h"
#include "game/level/game_mtl_library.h"
#include "game/level/environment/render_texture_values.h"
#include "game/level/entity_render_source.h"
#include "game/level/entity_wallmarks.h"
#include "game/level/environment/frame_environment.h"
#include "game/level/level_sector_rays.h"
#include "game/world/impact_effects.h"

struct hit_desc;
class damage_record_list;
// Takes an entity's share (0 .. 1) of a kill it helped with.
class uobject;
class kill_assist_handler {
  public:
    virtual void on_assist(uobject* entity, float share) = 0;

  protected:
    ~kill_assist_handler() = default;
};

#include <atomic>
#include <cstdint>
#include <string>

class archive_stream;
class camera_manager;
class cleaderboard;
class ihud_manager;
class storage_write_request;
struct input_name;
struct ui_sprite;
struct ui_window;

class flare_library;

class igame : public igame_session {
  public:
    // Reads the controls presets and the disk icons from "gamedata".
    igame();
    ~igame() override;
    igame(const igame&) = delete;
    igame& operator=(const igame&) = delete;

    // The four callback lists: 1 runs at the start of the game's frame (secondary thread) and with
    // a physics reset, 2 right after 1 (and at the start of a save), 3 in the main thread's frame
    // begin, 4 at the end of a load. Lists 1 and 3 are saved with the game.
    callback_list& callbacks(uint32_t list) { return lists_[(list - 1) & 3]; }
    // A saved game is being read and applied or is still finishing: calls meant for the game's
    // start go to list 4 then.
    bool loading_game() const {
        const uint32_t s = save_request.load();
        return s >= save_flow_load_requested && s <= save_flow_load_ending;
    }
    // The video on screen, as the subtitles read it (any thread).
    void video_started(bool outro) override {
        video_outro.store(outro);
        video_on.store(true);
    }
    void set_video_time(uint32_t ms) override { video_time_ms.store(ms); }
    void video_ended() override { video_on.store(false); }
    std::atomic<bool> video_on{false}, video_outro{false};
    std::atomic<uint32_t> video_time_ms{0};
    callback_list& frame_calls() { return lists_[0]; }
    callback_list& update_callbacks() { return lists_[1]; }
    // Deferred calls of entities, run at the end of the game's frame hook.
    game_event_list events;

    // The session objects, made once by cgame_init and released by shutdown.
    virtual void init();
    void shutdown() override;
    // Before a map change and before every in-place load.
    virtual void on_level_unload();
    // A level load's two hook points once the level's files are read: stage 0 before the carried
    // player comes over, stage 1 after it.
    virtual void on_level_load(uint32_t stage) { (void)stage; }
    // After the motions and skeletons of the load are in, before the level records its patch base.
    virtual void on_level_post_load() {}
    void on_activate() override {}
    // Outside benchmarks and network games, losing the window during a running level other than
    // the main menu, with no menu shown, queues "mainmenu".
    void on_deactivate() override;
    void on_language_changed() override {}
    void refresh_hud_texts() override;
    void on_frame_begin() override;
    void on_frame() override;
    void level_frame() override;
    virtual void on_physics_reset(bool with_callbacks);
    // The game object's own part of the saved game: the records of the level's own group of the
    // active state (callback list 1, then list 3, then outside network games the cameras, the HUD
    // and the rich-presence values). Load fails when a record of it is damaged.
    virtual void save_state(archive_stream& ar, uint64_t key);
    virtual bool load_state(archive_stream& ar, uint64_t key);
    // The records of the level's active state ("chunk_level_active"), each registered by its owner:
    // the game object's own first (active_state), then the AI groups' and the sound manager's.
    level_active_records active_records;
    virtual const char* build_tag() const = 0;

    // Named callbacks queued as delayed calls: the safe-zone check of a finished save and the
    // leaderboard menu's refresh. Both come with saving and the leaderboard; a level change drops
    // their pending calls.
    virtual void serial_safe_save_zone_reached() {}
    void refresh_lb_menu_cb() {}

    // Entities to take off their parents at the frame hook's detach step (any thread); a group
    // detaches its members, an entity that holds links the entities they name.
    void queue_detach(const weak_ref& link);
    void process_detach_queue();
    // Entities that remove themselves (any thread): each still alive at the frame hook's removal step
    // is marked as being destroyed and handed to the entity manager's destroy list.
    void queue_removal(const weak_ref& link);
    void process_removal_list();

    // Tells every save-info block of the level how the game was started: "new game" when forced,
    // else "continue" with a continue name, else "chapters" with available levels, else "new game";
    // the first call after start-up says "from dashboard" first.
    void notify_save_info(bool force_new_game);
    // The level start, run by the level's start-game callback: the pad preset line of the game
    // type ("gamepad_preset_mp" in a network game, else "gamepad_preset"); then, away from the
    // main-menu level, the dashboard notice is dropped; on it, the save-info blocks are told
    // unless that notice is still pending (the save folder's listing tells them then).
    void apply_gamepad_preset();

    // The save folder's levels: a level whose player file is there (not the main-menu level, each
    // once); whether a level may be chosen (an intro level only when something was saved or it is
    // the current one); whether nothing was saved (always while the dashboard notice is pending).
    void add_available_level(const char* level_name);
    // The save folder was listed (entries valid when their header could be read): the campaign's
    // automatic save becomes the one to continue, every level folder whose player file is listed
    // and valid an available level; unreadable player files are counted (modulo 32). Then the
    // save-info blocks are told.
    // Then the open menus close, the level hears of the listing, a configuration not listed as
    // valid is written afresh (unless it is listed unreadable), and the storage queue is there.
    void on_save_listing(const u_vector<save_entry>& listing);
    // The save-slot part of the listing alone (the continue name, the available levels, the
    // folder flags and the unreadable player files), also after saves were deleted.
    void rebuild_save_slots(const u_vector<save_entry>& listing);
    // The saves in memory go before a listing tells what the folder holds: the published one is no
    // longer answered from memory (unless a write is still queued), a checkpoint waiting for its
    // safe zone is dropped.
    virtual void drop_saves() {}
    // The save folder became readable. Inside a level other than the menu level the user's
    // progress there is what matters: a campaign auto-save that reads back is announced to the
    // player (the platform's notice 22, once), else the level is saved now; false. Elsewhere the
    // user's configuration is read ("config_load" with the console's file name) and marked loaded;
    // true.
    bool load_user_config();
    bool user_config_loaded = false;
    // Bit 0: the user configuration is listed but unreadable; bit 1: so is the automatic save.
    uint8_t save_folder_flags = 0;
    uint8_t invalid_player_files = 0;
    bool is_level_available(const char* level_name) const;
    bool nothing_saved() const;

    // The HUD manager ("HUD_MNGR"), made by init; null until then and after shutdown. Everything
    // else finds the HUD here.
    ihud_manager* hud = nullptr;
    // The lens flares, made at start-up before the environments (which make the sky's flare).
    flare_library* flares = nullptr;
    // A colour-cube transition a saved game was in the middle of (source, target and the game time
    // it ends at); the level's start properties carry it on.
    str_shared carried_cube[2];
    // The lightning's light on the scene, which the renderer reads.
    environment::lightning_output lighting;
    uint32_t carried_cube_end = 0;

    // What the save folder holds: the campaign auto-save to continue (empty: none) and the levels
    // with a player file.
    str_shared continue_name;
    u_vector<str_shared> available_levels;
    // Set from start-up until the first save-info notice.
    bool from_dashboard = true;

    // The current save, the control presets, the camera manager and the environments; their
    // destructor runs when the game object goes.
    game_records records;
    game_active_state active_state{*this};
    // Sets the stored player state and the current save's to the same buffer.
    void set_player_state(storage_data_t* state) { records.set_player_state(state); }
    // The level load's player transfer: the carried state into the new level's player. False
    // (logged) when it was made for another level or the level has no player.
    virtual bool load_player(const storage_data_t* state);
    // The storage layer writes the current save's packed game under its lock.
    packed_save_ref packed_save() override { return {&records.save.lock, &records.save.packed}; }

    // The run's leaderboard: made when a game starts (a previous one goes first), destroyed with the
    // game object. Null before.
    void create_leaderboard();
    cleaderboard* leaderboard = nullptr;
    // The level player's leaderboard scores, kept here and saved with the player's state.
    void set_lb_scores(uint32_t score, uint32_t local_score) {
        lb_score = score;
        lb_local_score = local_score;
    }
    uint32_t lb_score = 0, lb_local_score = 0;

    // ---- what the platform state and the storage layer ask of the game

    // The achievement types of the game data ("achievement_types"), read by the constructor.
    achievement_types achievements;
    const achievement_row* achievement_table() const override { return achievements.table(); }

    // The save folder's files of the current campaign and their header check.
    void list_save_names(u_vector<str_shared>& out) override;
    int32_t read_save_header(const char* name, str_shared* display_name, int32_t* header_value) override;
    // The platform's finished listing of the save folder, handed over on the main thread while the
    // storage layer holds the list locked: it is copied and read by `on_save_listing` at the next
    // game frame, where the save-info blocks' scripts run and a fresh configuration may be queued
    // without touching the list the caller holds.
    void take_storage_entries(u_vector<save_entry>& entries, bool folder_listed) override;
    // Runs the listing taken over by take_storage_entries, once per delivery; game thread.
    void run_save_listing();

    // The pending storage requests, oldest first. At most four are kept: with replace, queued
    // requests of the new one's mode go first; with four queued the oldest is dropped. The list
    // owns them.
    bool queue_storage_request(storage_write_request* r, bool replace) override;
    uint32_t deferred_count() const;
    // The oldest pending request that can still be written: one without data while the current
    // save is not packed has nothing to write and is deleted instead.
    io_request* take_deferred_save() override;
    // Not while a save is requested or storage requests are pending: a refresh then would list the
    // folder before they reach it.
    bool can_refresh_profile() override;

    // The control presets' tables, as the input preset commands read them.
    uint32_t pad_preset_count() const override { return records.presets.gamepad_count; }
    uint32_t popup_preset_count() const override { return records.presets.popup_count; }
    const key_action* pad_preset(uint32_t row, uint32_t* count) const override;
    const key_action* keyboard_defaults(uint32_t* count) const override;

    // The save indicator's sprites: the disk background, then the writing disk (null without them).
    ui_sprite* const* save_icon_sprites() const override;

    // The "environment" command on the environment manager's first state, at the game clock's time.
    bool blend_environment(const char* name, float seconds, bool force) override;
    bool environment_blend_state(str_shared* current, str_shared* target, float* factor) const override;

  private:
    void load_startup_data();
    void detach_entity(const weak_ref& link, uint32_t depth);

    callback_list lists_[4];
    spin_lock detach_lock_;
    u_vector<weak_ref> detach_queue_;
    spin_lock removal_lock_;
    u_vector<weak_ref> removal_list_;

    mutable spin_lock deferred_lock_;
    u_vector<storage_write_request*> deferred_;
    spin_lock listing_lock_;
    u_vector<save_entry> listing_entries_;
    bool listing_due_ = false;
    bool listing_whole_ = false;
    ui_sprite* icon_sprites_[2] = {nullptr, nullptr};
};

// Whether the level path is an intro level: "tessik\l00_intro_1" in that campaign, "ulmar\l00_intro"
// in the other, either without a campaign or with both.
bool is_intro_level(const char* level_path);
// The active campaign's first level ("ulmar\l01_hunter", "tessik\l00_intro_1"; either while
// neither campaign is active): it starts with a fresh player.
bool is_first_campaign_level(const char* level_path);
// Whether a level load brings the player over from the previous level: never in a network game, a
// saved game's load, the menu level, the intro or the campaign's first level.
bool level_takes_carried_player(const char* level_path, bool from_save);

// The game's action names and codes, ended by a null name (82 pairs; the first has an empty name).
extern const input_name game_action_table[];
constexpr uint32_t game_action_count = 83;

// An object told the game time once per running frame.
class vs_game_timer_listener;
class vs_gamepad_listener;

class timed_listener {
  public:
    virtual void on_time(uint32_t game_ms) = 0;

  protected:
    ~timed_listener() = default;
};

class cgame : public igame {
  public:
    // Objects made by the factory live on the engine heap; so does their deletion.
    static void operator delete(void* p) { game_free(p); }
    // The first operation, called once right after construction by the creator.
    virtual cgame* post_construct() {
        print_version();
        return this;
    }
    // The banner, the script-block registration and the action names handed to the input object.
    virtual void print_version();
    void cgame_init() override;
    void shutdown() override;
    void on_level_unload() override;
    void on_activate() override;
    void on_deactivate() override;
    void on_frame_begin() override;
    void on_frame() override;
    void phase_done(const char* name) override;
    void on_physics_reset(bool with_callbacks) override;
    // Moves to the named level (an empty or null name: the level's "next_level" property).
    virtual void next_level(const char* level_name);
    // A level unloads: the kill history goes (window 0, no events, no pairs).
    virtual void reset_level_stats() { kills.reset(); }

    // The multiplayer kill history and the triggers that watch it; the player entity reports its
    // death here. Game update only.
    kill_history kills;
    // The shares of a player's death that go to those who hurt it before the killer finished it
    // (the team scores of the multiplayer modes register here). Not owned.
    u_vector<kill_assist_handler*> assist_handlers;
    // The death listeners (the kill zones and the death triggers): each added once, told of every
    // death from a copy of the list, so one may leave while it is told. Not owned.
    u_vector<vs_death_listener*> kill_listeners;
    bool add_death_listener(vs_death_listener* l);
    void remove_death_listener(vs_death_listener* l);
    void notify_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame);
    void add_kill_listener(kill_listener* l) { kills.add_listener(l, kill_clock_ms()); }
    void remove_kill_listener(kill_listener* l) { kills.remove_listener(l, kill_clock_ms()); }
    void update_kill_window() { kills.update_window(kill_clock_ms()); }
    void prune_kill_history() { kills.prune(kill_clock_ms()); }
    virtual void record_kill(const weak_ref& killer, const weak_ref& victim, const void* extra);
    // A player died of the hit: the kill goes into the history with the damage the player dealt.
    virtual void on_player_death(const hit_desc& hit, const weak_ref& player,
                                 const damage_record_list& dealt);
    uint32_t kill_clock_ms() const;
    // Enters (true) or leaves the game's menu mode: the level's menu-mode switch with the HUD's
    // "no_icons" screen. Nothing without a level.
    virtual void set_menu_mode(bool on);
    const char* build_tag() const override { return "PC_2013_05_14"; }

    // The map loader's and the session commands' hooks.
    void set_next_level(const char* name) override { next_level_name = str_shared(name ? name : ""); }
    // A saved game by name from the user folder, or (null) the current save in memory: the
    // container is read and checked ("DEZP") and becomes the current save. False when it cannot be
    // read or is damaged. Before anything is applied the save's header must be readable, its level
    // the loaded one (when a level is loaded) and its entity chunks whole; then each chunk goes to
    // its entity.
    bool load_saved_game(const char* name, uint32_t argument) override;
    // The load's steps around the read: the pause "gameload" is pushed and the state is "load
    // requested"; a load that went through finishes (the main thread's step, or at once) and its
    // pause ends three frames later, one that failed ends at once, back to idle.
    void begin_load();
    bool end_load(bool loaded);
    void finish_load();
    void end_load_pause();
    // Main thread, every frame begin: the step of the save and load flow that is due, once the
    // frame delay has run out: publishing a checkpoint, finishing a load, ending its pause.
    void save_flow_step();
    // Inside a map load, once the level's own entities and their patch base are in place: the
    // campaign's save of that name replaces them. The pause "gameload" is pushed for it and popped
    // three frames after a load that went through (at once after one that did not).
    bool load_during_map_load(const char* save_name);

    // The checkpoint after it was written (save_request 3): once its safe zone, 5000 ms of game
    // time, has passed, a live player (or none) lets it be published (4); with saving disabled it
    // is dropped (0). Game update.
    void save_safe_zone_step();
    // The delayed call queued once a checkpoint is packed, due when its safe zone ends.
    void serial_safe_save_zone_reached() override;
    // The packing of a filled checkpoint into its container (the I/O thread's work), and its hand
    // back on the main thread: the checkpoint waits for its safe zone (save_request 3) unless a
    // load or a later checkpoint took over meanwhile.
    static bool pack_checkpoint(save_data& save, storage_data_t* container);
    void on_save_compressed(save_data& packed, const storage_ref& container, uint32_t generation);
    // save_request 4, main thread: the checkpoint becomes the current save and its write is queued.
    void write_checkpoint();
    static constexpr uint32_t save_safe_zone_ms = 5000;
    // Set while a script disables saving: a checkpoint waiting for its safe zone is dropped.
    uint8_t save_disabled = 0;

    // Saving: save asks for one under the campaign's name for it (not in benchmarks, not without a
    // level, not while one is under way: logged); the next game update serialises the level, packs
    // it, makes it the current save and queues its write.
    void save(const char* name) override;
    void serialise_save() override;
    // "gameload auto_save" once the campaign has an automatic save ("!P: invalid continue" before).
    void continue_game() override;
    // The current save in memory answers for its own name until its write has run, the save folder
    // for every other name.
    bool save_level_of(str_shared& name, str_shared* level) override;
    // The save a server handed over, kept for the level it belongs to.
    void set_quick_save(storage_data_t* data);
    bool has_quick_save();
    void drop_quick_save() override;
    void drop_saves() override;
    void reload_net_values() override;
    void map_load_started(const char* name) override;
    void level_running() override;
    bool play_benchmark_track(const char* name, void (*on_end)()) override;
    // The end of the loading screen (which pops the loads' pause reasons); no fade is asked for.
    bool start_level() override;

    // The loading screen, over the running game's host; the map loader and the loading frames
    // drive it in the order igame_session gives.
    game_loading_host loading_host{this};
    game_loading_screen loading{&loading_host};
    void load_level_screen(const char* level_path) { loading.load_level_screen(level_path); }
    void prepare_loading_screen(const char* level_path, bool hints) override {
        loading.prepare(level_path, hints);
    }
    bool loading_screen_ready() override { return loading.ready(); }
    void touch_loading_resources() override { loading.touch_resources(); }
    void update_loading_screen() override { loading.update(); }
    void draw_loading_screen() override { loading.draw(); }
    void update_loading_particles() override { loading.update_particles(); }
    void draw_loading_fade_out() override { loading.draw_fade_out(); }
    void end_loading_screen(uint32_t* keep) override { loading.end(keep); }
    bool loading_screen_active() const override { return loading.showing || loading.particles_active; }
    bool loading_screen_faded() const { return loading.faded_out; }
    void reset_voice_flag() { loading.reset_voice_flag(); }
    // The UI manager's credits roller, started (non-zero) or stopped; drawn with the video-skip hint
    // over a playing video.
    void set_credits(uint32_t flag);
    void draw_video_overlay() override;
    void reset_session() override { next_level_name = str_shared(); }
    void drop_pending_state() override { set_player_state(nullptr); }
    // The level "map" named last.
    str_shared next_level_name;

    // The net properties of a single-player game (a network game keeps one store per player entry),
    // the game's answers about them, and the lock under which every change is refused.
    table_net_prop_rules net_props_rules{&tables};
    net_prop_store net_props;
    bool net_props_locked = false;

    // Whether the level is the last of its campaign (no player carried over from it).
    virtual bool is_final_campaign_level(const char* level_name) const;

    // The game's data tables, read by cgame_init after the physics world.
    game_tables tables;
    // The human brains' deferred cover choices, one a frame at the frame's cover strategy step.
    cover_search_queue cover_searches;
    // The engine materials of the level geometry and models over the game materials; its first
    // records are one per game material.
    // The surfaces' texture values come from the render front end's textures.
    render_texture_values texture_values;
    engine_material_table engine_materials{&g_game_mtl_library, &texture_values};
    // The renderer finds the camera's sector through the level collision and these materials.
    level_sector_rays sector_rays{&engine_materials};
    // The entities the renderer's views draw, and their occlusion test over the level collision.
    entity_render_source render_objects;
    level_occlusion render_occlusion{&sector_rays};
    entity_wallmark_objects wallmark_objects;
    // What two surfaces do when they strike each other: the physics world's impact handler.
    impact_effects impacts{&g_game_mtl_library};
    // The environment the renderer's frame constants read.
    game_frame_environment frame_environment{&records.environments};
    game_combine_inputs combine_inputs{&records.environments};
    game_texture_environment texture_environment{&records.environments};
    // What other subsystems ask of the tables through the game object.
    virtual const value_name* sound_type_names() const { return tables.sound_type_names(); }
    virtual const value_name* hit_type_names() const { return tables.hit_type_names(); }
    virtual const value_name* hit_type_names_any() const { return tables.hit_type_names_any(); }
    virtual const value_name* interest_type_names() const { return tables.interest_type_names(); }
    virtual const value_name* shape_type_names() const { return tables.shape_type_names(); }
    virtual const value_name* behaviour_type_names() const { return tables.behaviour_type_names(); }
    virtual const value_name* net_prop_names() const { return tables.net_prop_names(); }
    virtual const value_name* damage_preset_names() const { return tables.damage_preset_names(); }
    virtual const value_name* hud_particles_names() const { return tables.hud_particles_names(); }
    virtual const value_name* hud_particles_names_all() const { return tables.hud_particles_names_all(); }
    virtual const value_name* achievement_type_names() const { return tables.achievement_type_names(); }
    virtual uint32_t achievement_trophy_id(uint32_t index) const {
        return tables.achievement_trophy_id(index);
    }
    virtual const value_name* location_type_names() const { return tables.location_type_names(); }
    virtual const value_name* action_type_names() const { return tables.action_type_names(); }
    virtual const value_name* achievement_icon_names() const { return tables.achievement_icon_names(); }
    virtual const value_name* class_icon_names() const { return tables.class_icon_names(); }
    virtual const value_name* weapon_icon_names() const { return tables.weapon_icon_names(); }
    virtual const value_name* zone_type_names() const { return tables.zone_type_names(); }
    virtual const value_name* spare_names() const { return tables.spare_names(); }
    virtual const value_name* ammo_type_names() const { return tables.ammo_type_names(); }
    virtual uint32_t inner_shape_count() const { return tables.inner_shape_count(); }
    // The inner shape type of a shape type id (the "shape_type" table), -1 none; and an inner shape
    // type's radius in metres (the "inner_shape_type" table), 0 past the table.
    int32_t inner_shape_index(int32_t shape_type) const {
        if (shape_type < 0 || !tables.shape_type_at(uint32_t(shape_type))) return -1;
        const uint32_t inner = tables.shape_inner_type(uint32_t(shape_type));
        return inner < inner_shape_count() ? int32_t(inner) : -1;
    }
    float inner_shape_radius(uint32_t index) const { return tables.inner_shape_radius(index); }
    virtual uint32_t last_net_prop_index() const { return tables.last_net_prop_index(); }
    virtual const u_vector<map_info>& map_list() const { return tables.map_list(); }
    virtual const map_info& current_loader_data() const { return current_loader_; }
    virtual const u_vector<trade_preset>& trade_presets() const { return tables.trade_presets; }
    virtual bool trade_preset_weapons(u_vector<uint8_t>& pairs, uint32_t n) const {
        return tables.trade_preset_weapons(pairs, n);
    }
    virtual bool check_weapon_class(uint32_t class_id, uint32_t* out) const {
        return game_tables::check_weapon_class(class_id, out);
    }
    virtual const char* key_name(uint32_t key) const { return ::key_name(key); }
    virtual const char* action_name(uint32_t action) const { return ::action_name(action); }
    // The add-ons' chapters the game knows, add-on by add-on: the single-player levels of the map
    // list whose path names an add-on ("dlc_"), in the list's order, each level once. False when
    // the list could not grow (what was gathered stays).
    struct addon_chapter {
        str_shared caption, level;
    };
    bool addon_chapters(u_vector<addon_chapter>& out) const;
    // The diary of the current campaign.
    const u_vector<diary_level>& diary_levels() const;
    // The diary menu's list box ("list_box" of the window) filled from the campaign's diary and the
    // player's values; a window without one is left as it is. The selection is used up.
    void fill_diary_list(ui_window* window);
    // A script opens the diary on a note: it is selected at the next fill, and "diary_menu" opens
    // unless a menu is shown.
    void open_diary(int32_t note_id);
    bool diary_select_by_id = false;
    int32_t diary_note_id = -1;
    // The price of a weapon: with apply, the player's per-difficulty factor (the second one with
    // second) and the level's price modifier; no player keeps the factor 1.
    virtual uint32_t weapon_price(uint32_t weapon_id, bool apply, bool second) const;
    // An item class's icon in the item table (its second one with second); null without a record.
    ui_sprite* item_icon(uint32_t id, bool second) const { return tables.weapon_icon(id, second); }
    // The price of an item table record at the player's price factor (the ammunition one with
    // ammo); 0 without a record.
    uint32_t item_price(uint32_t key, bool ammo) const { return weapon_price(key, true, ammo); }
    // Whether the flag byte of the player's parameters for the current difficulty is set; false
    // without a player.
    virtual bool player_difficulty_flag() const;
    // The vorlan rules of the current difficulty: the level's player's balance set of it has
    // "vorlan_mode"; false without a player.
    bool vorlan_mode() const;
    uint32_t weapon_price_a(uint32_t weapon_id, bool apply) const {
        return weapon_price(weapon_id, apply, false);
    }
    uint32_t weapon_price_b(uint32_t weapon_id, bool apply) const {
        return weapon_price(weapon_id, apply, true);
    }

    // The two ends of a physical link (the second resolved first): what each attaches to, with the
    // soft holder first; false (logged, then the format with the object's name) when they cannot
    // be linked. The first end's holder is written to *holder.
    bool check_link_pair(const void** holder, const str_shared& first_bone, uint16_t* first_index,
                         weak_ref& first, const str_shared& second_bone, uint16_t* second_index,
                         weak_ref& second, const char* failure_format) const;
    // The item name a HUD text placeholder ("active_item", "use_item", "use_ammo") stands for, from
    // the level's player; false, the name left alone, without a level, a player or such an item.
    virtual bool resolve_item_key(const char* key, str_shared* name) const;
    // Table answers that check the index or id they are given.
    int32_t weapon_index_of(uint32_t class_id);

    // Timed listeners: told the game time, in list order, while the engine runs (state 8).
    u_vector<timed_listener*> timed_listeners;
    void notify_timed_listeners();
    // The scripts' game clock and game pad lists (not owned), told on the same frames: the game
    // time each frame took (a jump, as a load makes, counts no more than one capped frame) and
    // each change of the pad's connection after the first frame.
    u_vector<vs_game_timer_listener*> script_timers;
    u_vector<vs_gamepad_listener*> pad_listeners;
    void notify_script_clock(uint32_t now_ms, bool pad_connected);

    // The work after the frame's four phases have finished, queued on the task pool.
    static void post_frame(void* game);
    int32_t frame_phases() const { return phases_.load(std::memory_order_acquire); }

    // Every step of the frame hook and the post-frame task reports its name here when set (test
    // and profiling builds watch the order).
    static void (*step_trace)(const char* step);

  private:
    // The map-info record the loading screen fills for the map being loaded.
    map_info current_loader_;
    std::atomic<int32_t> phases_{0};
    uint32_t script_clock_ms_ = 0;
    bool script_clock_set_ = false;
    int8_t pad_seen_ = -1;
    // The checkpoint save() asked for (guarded by save_lock_); the name the current save was saved
    // or loaded under (guarded by the current save's lock).
    spin_lock save_lock_;
    str_shared checkpoint_name_;
    // The checkpoint written and packed, waiting for its safe zone (save_request 3 and 4).
    save_data pending_save_;
    storage_ref pending_container_;
    str_shared pending_level_;
    uint32_t safe_zone_due_ = 0;
    // Counts the checkpoints handed to packing; a packed one of an older count is dropped.
    uint32_t pack_generation_ = 0;
    str_shared published_name_;
    // Frames the main-thread step waits before it acts, and the pause reason the end of a load
    // pops. Written before the state that makes the main thread read them.
    uint32_t frame_delay_ = 0;
    const char* pause_name_ = nullptr;
    // The read of a saved game by name (null: the current save in memory) and its application.
    bool load_named_save(const char* name, bool in_place);
    // Before a saved game replaces the running level's state, in this order: the level's view
    // reset (with the flag), the physics reset with callbacks, the entity manager's wait for its
    // tasks and its destroy queue, the level unload, the level's runtime reset, then the physics
    // world's step is finished, the entities go and the physics applies their release.
    void reset_for_load_in_place();
    bool loading_in_place_ = false;
    void trace_load_step(const char* step) {
        if (step_trace) step_trace(step);
    }

  public:
    // The network join's side of the game: the running level as saved-game bytes for a joining
    // peer, and on the joining peer those bytes loaded over the level it was sent to (the load's
    // "gameload" pause around it). False when no image can be made now, or the bytes are no saved
    // game of the loaded level (nothing changed then).
    bool net_quick_save(u_vector32<uint8_t>& out);
    bool net_apply_quick_save(const uint8_t* bytes, size_t size);
    // The join's map load, taken from a message and run by the next frame outside the session.
    class net_join_side final : public net_join_game {
      public:
        explicit net_join_side(cgame& g) : game_(g) {}
        bool quick_save(u_vector32<uint8_t>& out) override { return game_.net_quick_save(out); }
        bool start_map(const char* level) override;
        bool apply_quick_save(const uint8_t* bytes, size_t size) override {
            return game_.net_apply_quick_save(bytes, size);
        }
        // Starts the map load a message asked for, once.
        void run_pending_map();

      private:
        cgame& game_;
        std::string pending_;
    };
    net_join_side net_join{*this};

  private:
    spin_lock quick_save_lock_;
    storage_ref quick_save_;
};

extern cgame* g_game;

// The characters as the cover search queue sees them: alive while their health lasts, each running
// its brain's deferred cover choice when its turn comes.
cover_search_world& game_cover_search_world();
