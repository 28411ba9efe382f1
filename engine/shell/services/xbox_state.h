// xbox_state: the platform state of the process — the online services' session, the callback
// pump, achievements and counters, the pad-or-mouse mode, the language taken from the services,
// the two rich-presence values of saved games, and the queue of notifications (dialogs shown one at
// a time when saved data is corrupt, missing or about to be overwritten).
//
// Main thread, except where a member says otherwise: messages may be posted and storage entries
// handed over from the I/O threads (queue_lock, storage_lock), and the storage layer holds io_lock
// around whole file operations on any thread. Lock order: io_lock before storage_lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "engine/commands/state_lines.h"
#include "engine/session/save_entry.h"

class archive_stream;

// The unlocked achievements and the counters are the lists the user configuration's state lines
// carry; the state publishes them to those lines while it exists.
class xbox_state : public saved_state_lists {
  public:
    using stat_pair = counter_pair;
    struct message {
        uint32_t kind;
        uint32_t due_frame;
    };
    enum message_kind : uint32_t { msg_storage_done = 6, msg_stats_received = 10 };

    // From the engine heap, right after the services start: ENet is initialised with the engine
    // heap's functions and the session flag copied. Null when the heap is exhausted.
    static xbox_state* create();
    static void destroy(xbox_state* s);

    void post_message(uint32_t kind, uint32_t due_frame); // any thread
    void discard_messages(uint32_t kind);

    void push_notification(uint32_t code);
    bool take_notification(uint32_t code);
    bool has_notification(uint32_t code) const;

    void unlock_achievement(uint16_t id);
    bool is_unlocked(uint16_t id) const;
    void send_achievements();

    void set_counter(uint32_t id, int32_t value);
    bool get_counter(uint32_t id, int32_t* value) const;
    void remove_counter(uint32_t id);

    // Once per frame, after the pump.
    void update();
    // One frame of the notification step; true when it acted (the rest of the update waits).
    bool notification_step();

    void apply_steam_language();
    void save_rich_presence(archive_stream& w) const;
    void load_rich_presence(archive_stream& r);
    // "_rich_presence_location" and "_rich_presence_action" (s32 each) by the archive's direction;
    // the game stores them even without this state.
    static bool io_rich_presence(archive_stream& ar, int32_t& location, int32_t& action);

    str_shared pending_level;
    uint8_t pad_in_use = 0;
    uint8_t notices_first = 0;
    uint8_t signed_out = 0;
    uint8_t saving_blocked = 0;
    uint8_t storage_change_requested = 0; // "change_storage" asks for another storage device
    uint8_t ready = 0;                    // set by the map loader when the first level has loaded
    uint8_t started = 0;
    uint8_t save_pending = 1;
    uint8_t retry_at_menu = 0;
    uint8_t corrupt_shown = 0;
    // What the new-game menu chose, taken by "new_game": the difficulty (255: none chosen since
    // the last new game) and whether the game runs in survival mode.
    uint8_t pending_difficulty = 255;
    uint8_t pending_survival = 0;
    // The multiplayer lobby's game type chosen last (0: any).
    uint8_t net_game_type = 0;
    named_lock io_lock{"io_lock"};
    int32_t rich_presence_location = 0;
    int32_t rich_presence_action = 0;
    int32_t pad_index_seen = -1;
    uint8_t answer = 0;
    u_vector<uint32_t> pending;
    spin_lock storage_lock;
    u_vector<save_entry> storage_done;
    spin_lock queue_lock;
    u_vector<message> messages;
    u_vector<const char*> achievements_to_send;
    u_vector<const char*> achievements_sending;

    uint8_t session = 0; // the services' session flag when this state was made
    // Set by the save layer (1 to 127; 127: the storage went during play), -1 when nothing is due.
    std::atomic<int8_t> storage_device_signal{-1};

  private:
    xbox_state() = default;
    ~xbox_state();
    uint8_t notices_shown_ = 0;
    bool corrupt_notice_step();
    void rebuild_unlocked();
    bool in_main_menu_level() const;
};

// The platform-state interface pointer of the engine; null before start-up and after shutdown.
extern xbox_state* g_xbox;

// The callback pump of the frame step and the loading waits: registers the services' callbacks on
// its first call with the session on, then delivers what is due.
void online_pump();

// The user-stats-received callback: message 10 when the stats are those of our game.
void user_stats_received(uint64_t game_id);

// The services' start ("engine-create"): sets the session flag, the warning hook and, with the
// services on, appends the user id in lower-case hexadecimal to both save roots. Off leaves
// everything as it was.
bool online_start();
void online_stop();

// The language table of the services: the engine's code for a language name, null when absent.
const char* language_code_for(const char* online_language);
