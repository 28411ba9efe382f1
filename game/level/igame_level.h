// The level object ("G_LEVEL "): null while no level is loaded. Levels load with the level
// subsystem; whoever sets g_level tells the engine too (game_level_set).
//
// Input reaches the level through its embedded game input receiver (attached while the HUD is in
// cursor mode) and its menu-mode switch; the receiver calls the operations below with a reference
// to the level's player. They are the level's to fill in: a level that takes no input answers that
// it took nothing. The entity base reads and clears the level's player and view entity when those
// entities are destroyed. The level's state is above 4 while it runs.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"
#include "game/level/game_input_receiver.h"
#include "game/level/level_dialog.h"
#include "game/level/menu_mode_switch.h"
#include "game/level/net_sync_list.h"
#include "game/level/patch_base.h"

#include <cstdint>
#include <string>

class save_info_listener;
class uobject;

class igame_level : public isession_level {
  public:
    igame_level() : input(this) {}
    igame_level(const igame_level&) = delete;
    igame_level& operator=(const igame_level&) = delete;
    // Objects made by the factory live on the engine heap; so does their deletion.
    static void operator delete(void* p);

    const std::string& level_name() const override { return name; }
    // The first operation, called once right after construction by the creator.
    virtual igame_level* post_construct() { return this; }

    // While set, every input event is dropped.
    virtual bool is_input_blocked() const { return input_blocked != 0; }
    // An action pressed (phase 1) or released (phase 2) with its key; true when the level took it.
    virtual bool on_action(uint32_t action, uint32_t phase, uint32_t key, const weak_ref& player_ref) {
        (void)action, (void)phase, (void)key, (void)player_ref;
        return false;
    }
    // A stick step: horizontal or vertical, each -1..1.
    virtual void on_navigate(float horizontal, float vertical, const weak_ref& player_ref) {
        (void)horizontal, (void)vertical, (void)player_ref;
    }
    // The object under the cursor (null for none); changed when it is another than before.
    virtual void on_hover(const weak_ref& player_ref, uobject* target, bool changed) {
        (void)player_ref, (void)target, (void)changed;
    }
    virtual void go_to_main_menu() {}
    // The level's per-frame work in the game update, after the game object's hook.
    virtual void frame() {}
    // Level teardown (the entity manager's unload): the level's own data goes, with the console
    // hidden meanwhile; then, once the level pointer is cleared, the object shuts down before it is
    // deleted.
    virtual void unload() {}
    virtual void shutdown() {}
    // The level's part of the main thread's frame begin, the last step of the game object's.
    virtual void frame_begin() {}

    // Stores the name and the folder "content\maps\<name>\" ("content\maps\" for an empty
    // name), which also becomes current_level_path.
    virtual void set_name(const char* level_name);
    // The first steps of a load: the name, then the "level" file of the folder, whose chunk 11
    // gives level_id. False when the folder has no "level" file.
    virtual bool load_description(const char* level_name);
    // The level's entity list: the "entities_params" section of the folder's "level.entities",
    // spawned through the entity manager with the load kind at 2 (the entities are kept in
    // `entities`). True when the folder has no such file; false (logged) when it is damaged, with
    // the entities read before the damage kept.
    virtual bool load_entity_file();
    // The per-frame bookkeeping of the game update: the counters grow while the game runs (state
    // 8) or a saved game loads (state 4).
    void frame_update(uint32_t engine_state);
    uint32_t update_count() const override { return frames_since_load; }

    // The "triggers/auto_save_info" blocks of the level, told in registration order how the game
    // was started. A listener is listed once; removing an unlisted one does nothing.
    void add_save_info_listener(save_info_listener* l);
    void remove_save_info_listener(save_info_listener* l);
    const u_vector<save_info_listener*>& save_info_listeners() const { return save_info_; }

    // The input capture that HUD UI modes switch: mode 1 attaches the game input receiver, mode 0
    // detaches it; then the console closes.
    void set_input_capture(uint8_t hud_ui_mode);

    // The level's player entity, through its weak link: null without one or once it is gone.
    uobject* player_entity() const;
    // The patcher: records the entities a saved game may restore from level data, once the
    // level's entities are in place (recordings of ids already held stay). The number recorded.
    uint32_t record_patch_base();
    void set_player(uobject* e);

    uobject* view_entity() const { return view_entity_; }
    virtual void set_view_entity(uobject* e) { view_entity_ = e; }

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
    // Set while the game object moves to another level.
    uint8_t level_change = 0;
    // Set while the level does work of its own that console commands must not touch.
    uint8_t busy = 0;
    // The frame from which the player's attachments are brought up again after it changed parent.
    uint32_t player_reattach_frame = 0;
    net_sync_list net_sync;
    // What load_entity_file spawned, in list order.
    u_vector<weak_ref> entities;
    weak_ref player;
    game_input_receiver input;
    menu_mode_switch menu_mode;
    level_dialog dialog;
    // The entities as they stood right after loading; the level's teardown frees it.
    patch_base patches;
    // Loose items lying in the level (entities that need a parent and have none): a carried one of
    // a class already listed is not kept.
    u_vector<weak_ref> item_list;

  private:
    uobject* view_entity_ = nullptr;
    u_vector<save_info_listener*> save_info_;
};

extern igame_level* g_level;

// The file of a level folder that holds its entity list.
constexpr const char level_entity_file[] = "level.entities";

// The current level folder, "content\maps\<name>\"; null before the first level.
extern str_shared current_level_path;

// The level_id of a "level" file: the chunks (u32 id, u32 size, payload) are scanned from the
// start for chunk 11, whose payload begins with it; -1 when that chunk is missing, shorter than 4
// bytes or the chunks run past the end.
int32_t level_file_id(const uint8_t* bytes, uint32_t size);
