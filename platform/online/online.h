// platform/online: the platform services of the game, offline. A local profile stands in for the
// user's account: a random 64-bit user id made on the first run, the OS user name as the persona,
// achievements, stats and leaderboards kept in one file of the layer's own folder under the local
// application data folder ($XDG_DATA_HOME), and remote storage as a folder beside it. Every file is
// written atomically. The services are on by default; ORVEL_ONLINE=0 makes init fail, and the game
// then runs without them.
//
// Callbacks and call results are queued from any thread and delivered only by run_callbacks, on the
// thread that calls it (the main thread), never inside the call that caused them. A call result
// waits a few pumps for its holder to be registered (calls may be made on other threads), then goes;
// a holder unregistered before delivery gets nothing.
//
// What there is no counterpart for: the overlay (overlay_enabled answers false, activate_overlay
// does nothing) and other players (their leaderboard rows exist only where something put them into
// the local profile, see upload_score_as).
//
// Thread-safe: every call may come from any thread (the leaderboard worker calls from its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::online {

constexpr uint32_t our_app_id = 736451;

// Callback and call-result ids.
constexpr int32_t cb_user_stats_received = 1101; // user_stats_received
constexpr int32_t cb_user_stats_stored = 1102;
constexpr int32_t cb_achievement_stored = 1103;
constexpr int32_t cb_dlc_installed = 1005;
constexpr int32_t cr_leaderboard_found = 1104;  // leaderboard_found
constexpr int32_t cr_entries_downloaded = 1105; // entries_downloaded
constexpr int32_t cr_score_uploaded = 1106;     // score_uploaded

struct user_stats_received {
    uint64_t game_id;
    int32_t result; // 1 ok
    uint64_t user;
};
struct leaderboard_found {
    uint64_t board; // 0 when none
    uint8_t found;
};
struct entries_downloaded {
    uint64_t board;
    uint64_t entries; // handle for get_downloaded_entry
    int32_t count;
};
struct score_uploaded {
    uint8_t success;
    uint64_t board;
    int32_t score;
    uint8_t changed;
    int32_t rank_new;
};

class callback_holder {
  public:
    virtual ~callback_holder() = default;
    virtual void run(const void* data) = 0;
};
class call_result_holder {
  public:
    virtual ~call_result_holder() = default;
    virtual void run(const void* data, bool io_failure) = 0;
};

using call_handle = uint64_t; // 0 = no call

// Starts the services: reads (or makes) the profile. False when switched off or when the layer's
// folder cannot be used; then every call below answers as if there were no services.
bool init();
// The folders under which the game keeps one folder per user id (its name the id in lower-case
// hexadecimal). A damaged profile whose id neither its header nor the copy beside it gives takes
// the id of the one such folder, or with several the one whose "user.cfg" is newest. Set before
// init.
void set_user_roots(const std::vector<std::string>& roots);
void shutdown(); // stores the profile; drops what is queued and the call-result registrations
bool running();

using warning_hook = void (*)(int severity, const char* text);
// The layer's warnings (a damaged file, a failed write) go to the hook; stderr without one.
// Severity 2 is a notice meant to be read as it stands (the user id a damaged profile kept).
void set_warning_hook(warning_hook hook);

uint64_t user_id();
uint32_t app_id();
std::string persona_name();
std::string persona_name_of(uint64_t user); // "" for an unknown user
// The language as a lower-case English name, from LC_ALL, LC_MESSAGES or LANG; "english" otherwise.
std::string game_language();
bool overlay_enabled();
void activate_overlay(const char* page);

void register_callback(callback_holder* h, int32_t id);
void unregister_callback(callback_holder* h);
void register_call_result(call_result_holder* h, call_handle call);
void unregister_call_result(call_result_holder* h);
// Delivers everything queued before the call, in order.
void run_callbacks();

// Stats and achievements: the answers are invalid (false) until the stats arrived, that is until
// the user_stats_received callback of a request_current_stats has been delivered.
bool request_current_stats();
bool get_achievement(const char* name, bool* unlocked);
bool set_achievement(const char* name);
bool clear_achievement(const char* name);
bool get_stat(const char* name, int32_t* value);
bool set_stat(const char* name, int32_t value);
bool store_stats(); // writes the profile and queues user_stats_stored

// Remote storage: files in the layer's remote folder. A name with a separator, "..", a control
// character or more than 255 bytes is refused.
bool file_write(const char* name, const void* data, int32_t size);
int32_t file_size(const char* name);                             // 0 when missing
int32_t file_read(const char* name, void* buffer, int32_t size); // bytes read
bool file_exists(const char* name);
bool file_delete(const char* name);

// Leaderboards.
enum class board_request : int32_t { global = 0, around_user = 1 };
struct board_row {
    uint64_t user;
    int32_t global_rank;
    int32_t score;
    int32_t detail_count;
};
call_handle find_or_create_leaderboard(const char* name, uint8_t sort, uint8_t display);
// Global: ranks first..last (from 1). Around the user: first..last relative to the user's rank
// (-3..4 is three above to four below); nothing when the user has no entry.
call_handle download_entries(uint64_t board, board_request request, int32_t first, int32_t last);
// Row index of a download; details receives up to max_details values.
bool get_downloaded_entry(uint64_t entries, int32_t index, board_row* row, int32_t* details,
                          int32_t max_details);
// Keep best: the stored score changes only when the new one is better in the board's order.
call_handle upload_score(uint64_t board, bool keep_best, int32_t score, const int32_t* details,
                         int32_t detail_count);
// Another player's row (tests, imported boards): the same rules under that user and name.
bool upload_score_as(uint64_t board, uint64_t user, const char* name, int32_t score, const int32_t* details,
                     int32_t detail_count);

// Host paths of the layer's files (tests and the report of a damaged file).
std::string profile_path();
std::string remote_folder();

} // namespace plat::online
