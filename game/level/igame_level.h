// The level object ("G_LEVEL "): null while no level is loaded. Levels load with the level
// subsystem; whoever sets g_level tells the engine too (game_level_set).
//
// Input reaches the level through its embedded game input receiver (attached while the HUD is in
// cursor mode) and its menu-mode switch; the receiver calls the operations below with a reference
// to the level's player. They are the level's to fill in: a level that takes no input answers that
// it took nothing. The entity base reads and clears the level's player and view entity when those
// entities are destroyed. The level's state is above 4 while it runs.
#pragma once

#include "ai/covers/cover_manager.h"
#include "core/containers/u_vector.h"
#include "core/files/memory_reader.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"
#include "game/level/events/level_event_subscriptions.h"
#include "game/level/input/game_input_receiver.h"
#include "game/level/input/level_input.h"
#include "game/level/input/level_input_receiver.h"
#include "game/level/events/level_dialog.h"
#include "game/level/events/level_script_events.h"
#include "game/level/environment/level_environment.h"
#include "game/level/level_zones.h"
#include "game/level/environment/timed_visuals.h"
#include "game/level/input/menu_mode_switch.h"
#include "game/level/level_tables.h"
#include "game/level/level_speakers.h"
#include "game/level/entity_level_registry.h"
#include "game/level/events/level_sound_events.h"
#include "game/level/environment/level_particles.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/level/patch_base.h"
#include "ai/lighting/ai_light_query.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/threading/spin_lock.h"
#include "game/level/light_rays.h"
#include "urender/scene/water.h"

class archive_stream;
class crender;
class save_info_listener;
class vs_input_listener;
class vs_navi_listener;
class uobject;

class water_surface_source;

// One water surface as the renderer takes it: the render sector under its middle (0xFFFF: none),
// its four corners in order round it and its zone's drawing block. `source` only tells whose it is.
struct water_surface_copy {
    const water_surface_source* source = nullptr;
    uint16_t sector = 0xFFFF;
    vec3f corners[4] = {};
    water_params params;
};

// What has a water surface for the renderer (the water zones).
class water_surface_source {
  public:
    // The surface as it stands now; false when there is none (a zone without shapes).
    virtual bool water_surface(water_surface_copy& out) = 0;

  protected:
    ~water_surface_source() = default;
};

// The level's bought filters: a value is scaled once per bought filter. The count is 8 bits and
// wraps after 255.
class bought_filters_counter {
  public:
    virtual ~bought_filters_counter() = default;
    // One more filter when the key is the counter's.
    virtual void count(uint32_t k);
    // x to the power of the count for the counter's key (1 at a count of 0), 1 for any other key.
    virtual float factor(uint32_t k, float x) const;
    uint8_t n = 0;
    uint32_t key = 132;
};

// "ai_log_covers": the level's covers, types and combat covers at load, and each NPC's first cover
// search, as "* [ai] covers: ..." lines.
extern uint8_t g_ai_log_covers;

struct post_lighting_frame;

class igame_level : public isession_level {
  public:
    igame_level() : input(this) {}
    // Drops the named callbacks still queued for the level and its queued sweep tasks.
    ~igame_level() override;
    igame_level(const igame_level&) = delete;
    igame_level& operator=(const igame_level&) = delete;
    // Objects made by the factory live on the engine heap; so does their deletion.
    static void operator delete(void* p);

    const std::string& level_name() const override { return name; }
    // The first operation, called once right after construction by the creator.
    virtual igame_level* post_construct() { return this; }

    // While set, every input event is dropped.
    virtual bool is_input_blocked() const { return input_blocked != 0; }
    // A replicated object action the entities do not answer themselves (codes 9, 10, 12-15; flag:
    // code 10). The level has no such actions of its own yet.
    virtual void object_action(uobject* actor, uobject* target, bool flag) {
        (void)actor, (void)target, (void)flag;
    }
    // A chat line of a peer for the player to read: the HUD's when it shows one, else the log.
    // The text is shown as it stands, never read as a format.
    virtual void show_chat_line(const char* sender, const char* text, uint32_t length);
    // An action pressed (phase 1) or released (phase 2) with its key; true when the level took it:
    // the scripts' input listeners hear it first, and one of them may swallow it.
    virtual bool on_action(uint32_t action, uint32_t phase, uint32_t key, const weak_ref& player_ref);
    u_vector<vs_input_listener*> script_input_listeners;
    // The scripts' selectors: a navigation key goes to each in turn (true: one took it), and what
    // a user looks at (use false) or uses goes to all of them.
    u_vector<vs_navi_listener*> navi_listeners;
    bool navi_input(uint32_t action, uint32_t key);
    void navi_focus(const weak_ref& user, const weak_ref& entity, bool use);
    // A stick step: horizontal or vertical, each -1..1.
    virtual void on_navigate(float horizontal, float vertical, const weak_ref& player_ref) {
        (void)horizontal, (void)vertical, (void)player_ref;
    }
    // The object under the cursor (null for none); changed when it is another than before.
    virtual void on_hover(const weak_ref& player_ref, uobject* target, bool changed) {
        (void)player_ref, (void)target, (void)changed;
    }
    // A level event with its entity (the player's link for most) to every listener of the level
    // that accepts the code, in registration order, then to the scripts' menu-event triggers.
    void fire_event(uint32_t code, const weak_ref& entity);
    // Tells the level's listeners what the player points at through a menu on a scene object.
    void pointed_object(const weak_ref& player_ref, const weak_ref& object, uint32_t flag);
    // Queues "mainmenu" ("mainmenu default_mp" in a network game), unless the menu level is loaded
    // or the level's player is dead.
    virtual void go_to_main_menu();
    // The level's per-frame work in the game update, after the game object's hook.
    virtual void frame() {}
    // Level teardown (the entity manager's unload): the level's own data goes, with the console
    // hidden meanwhile; then, once the level pointer is cleared, the object shuts down before it is
    // deleted.
    // The level's own part: the patch base, the physics data ("* [PhysX] cleanup", timed) and the
    // level tables go; the level ends without a name (folder "content\maps\").
    virtual void unload();
    // Before a saved game is loaded into the running level: the bullets go, the speech is reset
    // with its settings kept.
    virtual void reset_runtime();
    // The update counters start again (input is held back for a few frames), the HUD is told the
    // flag, the speech stops, the own network values of a single-player game go, and the render
    // view distance becomes the level's; with the flag the view target goes, and so do the camera
    // tracks, the camera's lock and the effects they published.
    virtual void reset_view(bool flag);
    virtual void shutdown() {}
    // What the game tells the level of the user configuration: 0 once the save folder is listed, 1
    // once the configuration can be read.
    void set_config_state(uint8_t v) { config_state = v; }
    uint8_t config_state = 0;
    // The save folder was listed; nothing for the level itself.
    virtual void on_save_folder_listed() {}
    // The level's part of the main thread's frame begin, the last step of the game object's.
    virtual void frame_begin() {}

    // Stores the name and the folder "content\maps\<name>\" ("content\maps\" for an empty
    // name), which also becomes current_level_path.
    virtual void set_name(const char* level_name);
    // The level's part of a load, from "preload" to "mp_class_types", each step ending with its
    // progress line: the description (below), the HUD, the physics world's main scene, the
    // bullets, the speeches and the level tables. A level named "empty" ends with no name and
    // folder. False when the folder has no "level" file; nothing after the description runs then.
    virtual bool preload(const char* level_name);
    // The name and folder, then the folder's "level" file (chunk 11 gives level_id; the render front
    // end takes the rest), its optional "level.decals", the input handler, and the optional
    // "level.environment" and "level.visual".
    virtual bool load_description(const char* level_name);
    // The start properties of "level.bin", then its entities and those of the optional
    // "level.add.bin" (null: no such file); the loading percentage grows by 7 after the properties.
    // False when a pass failed; the entities it read before are kept.
    virtual bool load_level_files(archive_stream& level_bin, archive_stream* level_add);
    // The "startup" section: the environment manager's keys, then the start properties, each
    // applied at once to the subsystem it concerns (see io_properties). A section that ends before
    // a key (an older "level.bin") leaves the rest at their values.
    virtual bool load_properties(archive_stream& ar);
    // The saved form of the start properties: the environment's saved state, then the values as
    // the subsystems hold them now.
    virtual bool save_properties(archive_stream& ar);
    // The level's dynamic state in a saved game, behind the start properties: the sound zones'
    // layers, then who holds each cover.
    virtual void save_dynamic(archive_stream& ar);
    // The level's active state in a saved game ("chunk_level_active"): the records registered with
    // the game object in their order (the level's own, the AI groups', the sound manager's).
    // load_active reads each by its key once the saved entities exist again; a damaged record is
    // refused with its key and the rest are read. It answers the number refused.
    virtual void save_active(archive_stream& ar);
    // After a saved game re-created the level's entities: the folder's "level.add.bin" entities,
    // which travel in no save, are spawned from their file again. False when the file is damaged.
    bool reload_added_entities();
    virtual uint32_t load_active(archive_stream& ar, uint16_t save_version);
    // What save_dynamic wrote, once the saved entities exist again (the covers' owners are found
    // by id). An archive that ends before it (an older save) leaves the level as it is; false when
    // it is damaged.
    virtual bool load_dynamic(archive_stream& ar);
    // Starts the level's start track unless a track of that name plays already or the library has
    // none of that name.
    void start_track_if_absent();
    // Appends the entity's link (0xFFFF and invalid for none) and clears its state flag 2.
    void add_weapon_item(uobject* entity);
    // One entity file's "entities_params", spawned through the entity manager with the load kind at
    // 2 (the entities join `entities`); then the loading percentage grows by 14 and frames_since_load
    // starts again. False (one log line naming the file) when the file is damaged.
    virtual bool load_entities(archive_stream& ar, const char* file);
    // The entities of one level-file group (-1 "level.bin", 0 "level.add.bin"), those with an id, in
    // the level's list order: their records as an open-ended entity list, their bare records after
    // the list version, and their states (u16 id, then the state). load_group_states matches the
    // states to the group's entities by order, not by the stored id.
    void write_group_array(archive_stream& ar, int32_t group);
    void write_group_spawns(archive_stream& ar, int32_t group);
    // The states by the archive's direction (a reader stops where its data ends); false when the
    // archive failed. The two below run it in one direction each.
    bool io_group_states(archive_stream& ar, uint16_t save_version, int32_t group);
    void write_group_states(archive_stream& ar, int32_t group);
    void load_group_states(archive_stream& ar, uint16_t save_version, int32_t group);
    // The two level files as the group arrays give them, after the level's start properties.
    void write_level_files(archive_stream& level_bin, archive_stream& level_add);
    // Spawn records after the list version until the data ends; then as after a level file, with
    // the phase "load save bin add".
    bool load_spawn_stream(archive_stream& ar);
    // Set while the entity lists and weapon records of the level tables are read.
    virtual bool is_loading_tables() const { return loading_tables != 0; }
    // The level's factor on a weapon's price, given the weapon and the player's difficulty value;
    // levels without price rules keep prices as they are.
    virtual float price_modifier(uint32_t weapon_id, float base) const {
        (void)weapon_id, (void)base;
        return 1.0f;
    }
    // The per-frame bookkeeping of the game update: the counters grow while the game runs (state
    // 8) or a saved game loads (state 4); the named level callbacks are queued on the game's update
    // list at frame 1 ("igame_level:do_process_on_level_begin") and 5
    // ("igame_level:do_process_on_startgame") of a start and at frame 5 of a load
    // ("igame_level:do_process_on_loadgame"); from frame 5 on the entity sweep is queued on the task
    // pool while the entity manager holds entities.
    void frame_update(uint32_t engine_state);
    // The named level callbacks' bodies.
    void do_process_on_level_begin();
    void do_process_on_startgame();
    void do_process_on_loadgame();
    // One walk of the entity sweep (a task-pool task): from the cursor, each entity without a live
    // parent and its attached children in turn get their periodic sweep with the sweep time, at most
    // 100 visits and none twice; the time handed out changes at most every 20 seconds of engine time.
    void sweep_entities(uint32_t now_ms);
    // Entities told of the level's start and of a saved game's load (their level event), and the
    // other level-event lists the game session triggers.
    u_vector<uobject*> startgame_listeners;
    u_vector<uobject*> loadgame_listeners;
    // Models drawn for a while at their owners (lamp beams, bullet trails).
    timed_visuals visuals;
    // A bullet trail of the weapon: the mesh (one metre along its third axis) from `start` along
    // the rotation's third axis, its cross-section growing from start_scale to end_scale (its
    // length kept) over `lifetime` ms; one of the weapon's 16 slots, a newer trail in a slot
    // replacing the older. Any thread. Nothing for a weapon gone or without a mesh.
    void add_trail(const weak_ref& weapon, render_model* mesh, const vec3f& start, const matrix& rotation,
                   const vec3f& start_scale, const vec3f& end_scale, uint32_t lifetime, uint32_t slot,
                   bool interpolate);
    // The zones by type and their listeners (restrictor entities and script blocks).
    level_zones zones;
    // The water surfaces, taken from their sources by frame_update in registration order. A
    // source registers once; false when the list cannot grow. Leaving takes its surface away at
    // once.
    bool register_water_surface(water_surface_source* s);
    void unregister_water_surface(water_surface_source* s);
    uint32_t water_surface_count() const { return water_surfaces_.size(); }
    // Every surface the last frame_update took, announced to the renderer and added, on the
    // render thread at its frame's start: each frame the renderer draws then holds the pond,
    // however its frame and the level's overlap. Answers how many were handed.
    uint32_t hand_water_surfaces(crender& r);
    // The post-lighting stage's two level passes, on the render thread: the level's visuals (the
    // HUD's news ticker), then the HUD's first-person pass in the near depth range. Each answers
    // whether anything was drawn.
    bool draw_visuals(post_lighting_frame& f);
    bool draw_first_person(post_lighting_frame& f);
    // The zone object's inside count of the entity, asked of the owner; 0 without one.
    uint32_t zone_value_of(uobject* owner, const uobject* e) const;
    // Changes the type of the entity's zone object; false when it has none.
    bool set_zone_type(uobject* e, uint8_t type);
    uint32_t sweep_cursor = 0;
    uint32_t sweep_time = 0;
    // One sweep at a time: a frame queues the next only once the last one has run, or a worker and
    // the thread helping the pool would walk the same cursor together.
    std::atomic<bool> sweep_queued{false};
    uint32_t sweep_queued_at = 0; // the game time the queued sweep runs at
    // Set by the game object while the level is filled from a saved game; cleared at shutdown.
    uint8_t loaded_from_save = 0;
    uint32_t update_count() const override { return frames_since_load; }
    // A level left for the next one hands the carried player over in memory: the player file is
    // written behind, and the next level would read it before it is there.
    bool keeps_state() const override { return level_change != 0; }

    // The "triggers/auto_save_info" blocks of the level, told in registration order how the game
    // was started. A listener is listed once; removing an unlisted one does nothing.
    void add_save_info_listener(save_info_listener* l);
    void remove_save_info_listener(save_info_listener* l);
    const u_vector<save_info_listener*>& save_info_listeners() const { return save_info_; }
    // The signal dispatcher, the entities' animation-event listeners and the script-stop slots.
    level_script_events script_events;

    // The input capture that HUD UI modes switch: mode 1 attaches the game input receiver, mode 0
    // detaches it; then the console closes.
    void set_input_capture(uint8_t hud_ui_mode);

    // The level's player entity, through its weak link: null without one or once it is gone.
    uobject* player_entity() const;
    // The light the level's actors stand in, as the AI and the player's light samples read it.
    ai_light_query lighting;
    // The patcher: records the entities a saved game may restore from level data, once the
    // level's entities are in place (recordings of ids already held stay). The number recorded.
    uint32_t patch();
    // Empties the patch base; a later save then stores every entity in full.
    void clear_patch_base() { patches.clear(); }
    // The old player is told it is no longer the player (given the new one), then the new one that
    // it is.
    void set_player(uobject* e);

    uobject* view_entity() const { return view_entity_; }
    // A view entity set before is told it lost the view, the HUD's camera mode goes back and every
    // playing camera track stops; then the new one is stored and told. The first setting stops
    // nothing.
    virtual void set_view_entity(uobject* e);
    // Plays a particle effect of the library in the world at the matrix, moving with the
    // velocity, on an entity of its own that goes when the effect ends. Nothing plays when the
    // library has no such effect.
    virtual void spawn_particles(const matrix& at, const vec3f& velocity, const str_shared& effect);
    // A made and started effect handed to an entity of its own.
    void spawn_particles_once(const matrix_43T& pose, ref_ptr<particle_effect> system);

    std::string name;
    std::string folder;
    // From chunk 11 of the "level" file; -1 without it.
    int32_t level_id = -1;
    // The update counter: frames since the game began and since entities were last loaded.
    uint32_t frames_since_start = 0;
    uint32_t frames_since_load = 0;
    uint8_t input_blocked = 0;
    uint32_t state = 0;
    // The level's "next_level" property: where an unnamed level change goes.
    std::string next_level;
    // The rest of the start properties.
    str_shared envmap;
    vec4f envmap_factor = {0.0f, 0.0f, 0.0f, 0.0f};
    str_shared start_track;
    str_shared color_cube;
    str_shared back_music;
    // The render view distance reset_view sets.
    float view_distance = 0.0f;
    float dao_base = 0.0f;
    u_vector<uobject_link> weapon_items;
    bought_filters_counter bought_filters;
    // Set while the game object moves to another level.
    uint8_t level_change = 0;
    // Set while the level does work of its own that console commands must not touch.
    uint8_t busy = 0;
    // The hold the level puts on changes from the console while it is busy (the player's saved
    // difficulty waits for it).
    virtual void set_held(bool held) { busy = held ? 1 : 0; }
    virtual bool is_held() const { return busy != 0; }
    // The frame from which the player's attachments are brought up again after it changed parent.
    uint32_t player_reattach_frame = 0;
    // The frame until which a use just ended holds the use action back (items set it after use).
    uint32_t use_mark = 0;
    uint8_t loading_tables = 0;
    // The tables read by every preload.
    level_tables tables;
    // The characters' talk: made with the level, its files read in the "speeches" phase, stepped
    // each running frame; the speakers are the level's humans near the listener.
    speech::manager speech;
    level_speakers speakers;
    // The player's visual is set up: every suit's HUD model is made ready for it and, with a second
    // visual, every hands model for that one (the process model manager keeps them).
    void bind_suit_models(render_model* visual, render_model* second);
    // The sounds NPCs may hear, flushed once a game update.
    level_sound_events sound_events;
    game_hearing_world hearing;
    void flush_sound_events();
    // The level's own particle effects in their rings.
    level_particles particles;
    game_particle_services particle_services;
    // What the rings reach entities through; a test may put its own in.
    level_particle_services* particle_hooks = &particle_services;
    // A level effect at the pose, on the entity's bone when given; dropped when the library lacks
    // it or (unless it always plays) it is out of view. Whether it was queued.
    bool spawn_particles(const matrix_43T& pose, const vec3f& offset, const str_shared& name,
                         const weak_ref& attach, const str_shared& bone, uint32_t color);
    // The NPCs' levels (alarm) and the highest one alive.
    entity_level_registry npc_levels;
    // The level's mental state over that registry, as the NPCs' brains and scripts report it:
    // a pass that re-evaluates (notify: announce a change), an NPC's new state (its entry made
    // when missing; quiet: no announcement) and an NPC taken out. The level's player and NPCs
    // without the registry flag are not counted. While the entity manager clears its entities
    // each answers true at once and changes nothing; otherwise whether the NPC's entry counted.
    bool mental_state_refresh(bool notify);
    bool mental_state_set(const weak_ref& npc, uint8_t value, bool quiet);
    bool mental_state_remove(const weak_ref& npc);
    // The sound zones of "level.environment".
    level_environment environment;
    // The AI covers of the folder's "nav_map.covers", read first of the start properties, their
    // links bound as soon as they are installed.
    cover_manager covers;
    // What the covers' listeners hear of a cover an NPC reached, the level's scripts hear as a
    // cover taken.
    struct cover_reports final : cover_listener {
        explicit cover_reports(igame_level& l) : level(l) { l.covers.add_listener(this); }
        ~cover_reports() { level.covers.remove_listener(this); }
        void on_cover_reached(const weak_ref& cover, void* context, const weak_ref& entity) override;
        igame_level& level;
    } cover_reports_{*this};
    // The level's bullets, cleared with every load, teardown and runtime reset.
    bullet_manager bullets;
    // The beams its lights throw, handed in by their owners for the drawing side.
    level_light_rays light_rays;
    // The u16 view target, which reset_view forgets with the event subscriptions still pending.
    uint16_t view_target = 0xFFFF;
    // The named events the level's subscribers are told of.
    level_event_subscriptions events;
    // What the level's entity files spawned, in file and list order.
    u_vector<weak_ref> entities;
    weak_ref player;
    // The first player the level's entities brought, kept in network games too.
    weak_ref first_player;
    game_input_receiver input;
    // The gate between input events and the player, with the camera tracks' locks.
    level_input_game_services input_services{this};
    level_input player_input_gate{input_services};
    // The level's input handler during play, over the gate.
    level_input_receiver input_handler{player_input_gate};
    menu_mode_switch menu_mode;
    level_dialog dialog;
    // The entities as they stood right after loading; the level's teardown frees it.
    patch_base patches;
    // Loose items lying in the level (entities that need a parent and have none): a carried one of
    // a class already listed is not kept.
    u_vector<weak_ref> item_list;

    // Entity data every peer's copy of the level holds, which a replicated spawn names by (kind,
    // key) instead of sending it: one entity record (entity header and configuration, version 30)
    // or an entity list, and how many copies one spawn makes.
    struct entity_blob {
        uint8_t kind = 0;
        uint32_t key = 0;
        bool entity_list = false;
        uint32_t records = 1; // per copy
        uint32_t copies = 1;
        u_vector<uint8_t> bytes;
    };
    // Keeps a copy of the bytes; false without memory. A later blob of the same kind and key
    // replaces the earlier.
    bool add_blob(uint8_t kind, uint32_t key, const uint8_t* bytes, uint32_t size, bool entity_list,
                  uint32_t records, uint32_t copies);
    const entity_blob* find_blob(uint8_t kind, uint32_t key) const;

  private:
    u_vector<entity_blob*> blobs_;
    uobject* view_entity_ = nullptr;
    u_vector<save_info_listener*> save_info_;
    u_vector<water_surface_source*> water_surfaces_;
    // What the level's frame took of them, read by the render thread.
    spin_lock water_lock_;
    u_vector<water_surface_copy> water_copies_;
};

extern igame_level* g_level;

// The files of a level folder that hold its start properties and entities, and further entities.
constexpr const char level_bin_file[] = "level.bin";
constexpr const char level_add_file[] = "level.add.bin";

// One file of a level folder, from a package or the loose tree; nothing when neither holds it.
struct level_file {
    bool open(const std::string& path);
    const uint8_t* data() const;
    uint32_t size() const;
    // An archive over the bytes (null without them); it must not outlive this file.
    ref_ptr<archive_stream> archive() const;
    ref_ptr<memory_reader> reader;
    std::string loose;
    bool found = false;
};

// The current level folder, "content\maps\<name>\"; null before the first level.
extern str_shared current_level_path;

// The level_id of a "level" file: the chunks (u32 id, u32 size, payload) are scanned from the
// start for chunk 11, whose payload begins with it; -1 when that chunk is missing, shorter than 4
// bytes or the chunks run past the end.
int32_t level_file_id(const uint8_t* bytes, uint32_t size);
