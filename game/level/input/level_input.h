// level_input: the level's side of player input. Key, mouse and pad events pass a gate before they
// reach the player's input queue: nothing while the user paused the level, nothing in the first 5
// level updates (unless a saved game is finishing its load), and while camera tracks lock input only
// forced events, plus "use" and "rui" beside a track that allows them. A few actions become
// console lines instead (leave for the main menu, quit, re-translate the bindings, skip a video).
// Movement axes become the four movement actions.
//
// Main thread only (the input object's update and the camera tracks' start and stop). What the
// gate reads of the game around it comes through `level_input_services`, so tests give their own.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class weak_ref;

class player_input_queue;

// Action ids of the game's action table used by the level's input.
enum : uint32_t {
    level_action_forward = 1,
    level_action_back = 2,
    level_action_lstrafe = 3,
    level_action_rstrafe = 4,
    level_action_use = 35,
    level_action_pause = 36,
    level_action_quit = 38,
    level_action_console = 39,
    level_action_changemenumap = 45,
    level_action_menu_enter = 51,
    level_action_rui = 67,
    level_action_show_pause_menu = 88,
    level_action_retranslate = 90,
};
constexpr uint32_t level_key_escape = 1;
constexpr uint32_t level_key_menu = 261;     // the pad's menu button
constexpr uint32_t level_key_pad_skip = 267; // skips a video like Escape
constexpr uint32_t level_input_forced = 0x8; // event flag: passes every input lock
// Save/load state of the game object while a saved game finishes its load.
constexpr uint32_t level_input_load_finishing = 6;
constexpr uint32_t level_input_start_updates = 5;

class level_input_services {
  public:
    virtual bool video_playing() = 0;
    // The level's name equals the campaign start folder.
    virtual bool on_start_level() = 0;
    virtual bool network_game() = 0;
    virtual bool benchmark() = 0;
    virtual uint32_t save_load_state() = 0;
    virtual uint32_t level_updates() = 0;
    virtual uint32_t game_time_ms() = 0;
    // The player's input queue, or null without a player.
    virtual player_input_queue* player_input() = 0;
    virtual void player_mouse(float dx, float dy, uint32_t apply, uint32_t extra) = 0;
    virtual void player_analog(const float (&values)[6]) = 0;
    virtual void queue_line(const char* line) = 0;
    virtual void go_to_main_menu() = 0;
    // The input object's lock: false releases it.
    virtual void lock_input(bool locked) = 0;
    // The level's own action handlers; true when one took the action.
    virtual bool level_action(uint32_t action, float value) = 0;
    // Whether the key the input object binds to the action is down (false when none is bound).
    virtual bool action_key_down(uint32_t action) = 0;
    // Pops a reason from the engine's pause stack.
    virtual void pop_pause(const char* reason) = 0;
    // The console's "vok_debug" switch: the debug listeners hear the keys.
    virtual bool debug_input() = 0;
    // The level's selectors first hear a key; true when one took it.
    virtual bool navigation_input(uint32_t action, uint32_t key) {
        (void)action, (void)key;
        return false;
    }

  protected:
    ~level_input_services() = default;
};

// An object told of dispatched actions; true when it handled the action.
class level_action_listener {
  public:
    virtual bool on_action(uint32_t action, uint32_t flags, float value, uint32_t flags2) = 0;

  protected:
    ~level_action_listener() = default;
};

// An object told of the level's events it accepts.
class level_event_listener {
  public:
    virtual bool accepts(uint32_t event) = 0;
    virtual void on_event(uint32_t event, void* data) = 0;
    // What the player points at through a menu on a scene object (flag as the menu gives it).
    virtual void on_pointed_object(const weak_ref& player, const weak_ref& object, uint32_t flag) {
        (void)player, (void)object, (void)flag;
    }

  protected:
    ~level_event_listener() = default;
};

// A debugging aid told of every key while "vok_debug" is on: (flags, key, 1 press or 2 release).
class level_debug_input_listener {
  public:
    virtual void on_debug_key(uint32_t flags, uint32_t key, uint32_t kind) = 0;

  protected:
    ~level_debug_input_listener() = default;
};

class level_input {
  public:
    explicit level_input(level_input_services& services) : services_(services) {}

    void on_key_press(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra);
    void on_key_release(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra);
    void on_key_hold(uint32_t action, uint32_t key, uint32_t flags);
    void on_mouse_move(float dx, float dy, uint32_t apply, uint32_t extra);
    void on_analog(const float (&values)[6]);
    bool wants_hold_events(uint32_t action, uint32_t key) const;

    // Only the menu key is handled: it leaves for the main menu unless this is the start level.
    bool menu_key(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra);
    // Listeners first (flags2 takes flags bit 2), then, unless flags bit 1, the level's handlers.
    bool dispatch_action(uint32_t action, uint32_t flags, float value, float value2, uint32_t flags2);
    // Axes to "lstrafe", "rstrafe", "forward", "back"; an axis whose pressed action was handled
    // becomes 0.
    void update_move_actions(float& x, float& y, float value);
    bool is_move_action_active(uint32_t action) const;
    // A movement action by its state, any other by whether its bound key is down.
    bool is_action_active(uint32_t action);
    // Every listener that accepts the event, as they stood when it was sent, in list order.
    void broadcast_event(uint32_t event, void* data);
    bool add_event_listener(level_event_listener* l) { return event_listeners_.push_back(l) != nullptr; }
    void remove_event_listener(level_event_listener* l);
    // Every listener, as they stood when it was sent, in list order.
    void broadcast_pointed_object(const weak_ref& player, const weak_ref& object, uint32_t flag);
    bool add_debug_listener(level_debug_input_listener* l) {
        return debug_listeners_.push_back(l) != nullptr;
    }
    void remove_debug_listener(level_debug_input_listener* l);
    // The user's pause ends with the level: its reason leaves the pause stack.
    void end_user_pause();

    // Camera tracks: a track that locks input raises the lock count; the last release unlocks the
    // input object. Tracks with their use bit raise the use count.
    void raise_input_lock();
    void release_input_lock();
    // The level goes: the locks its tracks still hold go with it, so the next level's keys are not
    // held by a track that will never stop here.
    void release_level_locks();
    void raise_use_allowed() { ++use_allowed_count; }
    void lower_use_allowed() {
        if (use_allowed_count) --use_allowed_count;
    }

    // The player's queue when an event of this action and flags may reach it, else null.
    player_input_queue* player_input_target(uint32_t action, uint32_t flags);

    bool add_listener(level_action_listener* l) { return listeners_.push_back(l) != nullptr; }
    void remove_listener(level_action_listener* l);

    uint8_t user_pause = 0;
    uint32_t input_lock_count = 0;
    uint32_t use_allowed_count = 0;
    uint32_t move_state[4] = {0, 0, 0, 0}; // lstrafe, rstrafe, forward, back

  private:
    bool start_rule_passes();
    void set_move_action(uint32_t axis, bool pressed, uint32_t action, float value, float& axis_value);

    level_input_services& services_;
    u_vector<level_action_listener*> listeners_;
    u_vector<level_event_listener*> event_listeners_;
    u_vector<level_debug_input_listener*> debug_listeners_;
    void tell_debug_listeners(uint32_t flags, uint32_t key, uint32_t kind);
};

class igame_level;

// The running game's answers for a level's input: the renderer's video, the campaign start folder,
// the engine's network and benchmark modes, the game's save/load state, the level's player and the
// console. The input lock goes to the input object and is kept here as well.
class level_input_game_services final : public level_input_services {
  public:
    explicit level_input_game_services(igame_level* level) : level_(level) {}
    bool video_playing() override;
    bool on_start_level() override;
    bool network_game() override;
    bool benchmark() override;
    uint32_t save_load_state() override;
    uint32_t level_updates() override;
    uint32_t game_time_ms() override;
    player_input_queue* player_input() override;
    void player_mouse(float dx, float dy, uint32_t apply, uint32_t extra) override;
    void player_analog(const float (&values)[6]) override;
    void queue_line(const char* line) override;
    void go_to_main_menu() override;
    void lock_input(bool locked) override;
    bool level_action(uint32_t action, float value) override;
    bool action_key_down(uint32_t action) override;
    void pop_pause(const char* reason) override;
    bool debug_input() override;
    bool navigation_input(uint32_t action, uint32_t key) override;

    bool input_locked = false;

  private:
    igame_level* level_;
};
