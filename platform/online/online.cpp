/*
 * Keeps one local user's achievements, stats, score boards and small files on disk, and answers
 * requests the way an online service would, through queued callbacks. All state sits in one
 * services object behind one mutex; init loads or recovers the profile and shutdown saves it.
 * Requests do their work at once but post the answer to a queue, which run_callbacks delivers to
 * registered holders outside the lock. Stats and achievements open up only after the answer to
 * request_current_stats has gone through run_callbacks. Functions ending in _locked expect the
 * caller to hold the mutex, which is not recursive.
 */
#include "platform/online/online.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "platform/online/profile_file.h"
#include "platform/os/os_files.h"
#include "platform/os/os_folders.h"
#include "platform/os/os_system.h"

namespace plat::online {

namespace {

// One answer waiting for run_callbacks. payload holds the raw bytes of the posted struct, and a
// holder gets a pointer to them that lives only as long as the delivery. A result finds its holder
// by call, a plain callback by id.
struct queued {
    bool is_result;
    int32_t id;
    call_handle call;
    bool io_failure;
    std::vector<uint8_t> payload;
    // A result may come before its holder is registered (the call was made on another thread):
    // it waits this many pumps for one, then goes.
    int32_t pumps_left = 64;
};

// The rows behind one download handle, copied when the request is made, so later uploads do not
// change them. rows and details run in parallel: details[i] belongs to rows[i].
struct downloaded {
    std::vector<board_row> rows;
    std::vector<std::vector<int32_t>> details;
};

struct services {
    std::mutex lock;
    bool on = false;
    // Set when run_callbacks delivers the stats answer, not when it is requested; the stat and
    // achievement calls fail until then.
    bool stats_valid = false;
    profile_data profile;
    std::string folder; // with a trailing slash
    std::deque<queued> queue;
    // Several holders may listen to one id, and one holder may listen to several.
    std::multimap<int32_t, callback_holder*> callbacks;
    // Keyed by the holder, so a holder waits for one call at a time.
    std::map<call_result_holder*, call_handle> results;
    // Starts at 1 because a call handle of 0 means the request was not accepted. shutdown does not
    // rewind it, so handles from before a restart are not given out again.
    call_handle next_call = 1;
    uint64_t next_entries = 1;
    std::map<uint64_t, downloaded> downloads;
    warning_hook hook = nullptr;
    uint64_t id_copy = 0; // the user id "profile.id" holds, 0 when it is not known to hold one
    std::vector<std::string> user_roots;
};

services& svc() {
    // Built on first use, which C++ makes safe when two threads arrive together.
    static services s;
    return s;
}

void warn(int severity, const char* fmt, const std::string& a) {
    char text[1024];
    // fmt must hold exactly one %s, which takes a; text beyond 1023 bytes is cut.
    snprintf(text, sizeof text, fmt, a.c_str());
    // Many callers hold the services lock here, so a hook that called back into these functions
    // would wait on itself.
    if (warning_hook h = svc().hook)
        h(severity, text);
    else
        fprintf(stderr, "online: %s\n", text);
}

template <class T> void post_locked(bool is_result, int32_t id, call_handle call, const T& data) {
    // The struct travels as bytes, so T must be trivially copyable: a string or vector member
    // would not survive the trip.
    queued q{is_result, id, call, false, std::vector<uint8_t>(sizeof(T))};
    std::memcpy(q.payload.data(), &data, sizeof(T));
    svc().queue.push_back(std::move(q));
}

// Far above any real profile (a few boards of a few entries); a larger file is not read.
constexpr uint64_t profile_read_limit = 16u << 20;

bool save_locked() {
    services& s = svc();
    const std::string bytes = profile_encode(s.profile);
    // The profile's own write alone decides the result; trouble with the id copy further down only
    // warns.
    if (!plat::write_file_atomic(s.folder + "profile.bin", bytes.data(), bytes.size())) {
        warn(1, "the profile '%s' could not be written", s.folder + "profile.bin");
        return false;
    }
    // The id's copy changes only with a new user; rewriting it each save would cost a sync.
    if (s.id_copy != s.profile.user) {
        const std::string id = user_id_text(s.profile.user);
        if (plat::write_file_atomic(s.folder + "profile.id", id.data(), id.size()))
            s.id_copy = s.profile.user;
        else
            warn(1, "the copy of the user id '%s' could not be written", s.folder + "profile.id");
    }
    return true;
}

// The user id of the copy beside the profile, 0 when there is none that reads.
uint64_t kept_user_id() {
    std::string text;
    if (!plat::read_file(svc().folder + "profile.id", &text, 64)) return 0;
    return user_id_parse(text);
}

// A folder name that is a user id as the game names its folders: 1 to 16 lower-case hexadecimal
// digits, not 0.
uint64_t folder_user_id(const char* name) {
    // Looking at 17 bytes is enough to tell a name of 16 digits from a longer one.
    const size_t n = strnlen(name, 17);
    if (n == 0 || n > 16) return 0;
    uint64_t user = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return 0;
        // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        // "1F" is refused above, since capitals do not count.
        user = user << 4 | uint64_t(v);
    }
    return user;
}

// The user id of the one id folder under the user roots; with several, the one whose "user.cfg"
// was written last (none holding one: 0). *from names the folder chosen.
uint64_t user_from_folders(const std::vector<std::string>& roots, std::string* from) {
    struct found {
        uint64_t user;
        std::string folder;
        int64_t config_ns; // -1 without a user.cfg
    };
    std::vector<found> ids;
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        const std::string base = root.back() == '/' ? root : root + "/";
        plat::folder_listing list(base.c_str());
        while (const char* name = list.next()) {
            const uint64_t user = folder_user_id(name);
            const std::string folder = base + name;
            // A plain file with a hexadecimal name is no user folder, so the kind is checked as
            // well as the name.
            if (user == 0 || plat::path_stat(folder.c_str()).kind != plat::path_kind::folder) continue;
            const plat::path_info cfg = plat::path_stat((folder + "/user.cfg").c_str());
            const int64_t at = cfg.kind == plat::path_kind::file ? cfg.modified_ns : -1;
            bool listed = false;
            for (found& f : ids)
                if (f.user == user) {
                    listed = true;
                    // The same id under two roots counts as one user, represented by the folder
                    // with the newer "user.cfg".
                    if (at > f.config_ns) f.config_ns = at, f.folder = folder;
                }
            if (!listed) ids.push_back({user, folder, at});
        }
    }
    if (ids.empty()) return 0;
    // A lone id is taken even without a "user.cfg", as there is nothing to confuse it with.
    const found* chosen = ids.size() == 1 ? &ids[0] : nullptr;
    for (const found& f : ids)
        if (ids.size() > 1 && f.config_ns >= 0 && (!chosen || f.config_ns > chosen->config_ns)) chosen = &f;
    if (!chosen) return 0;
    *from = chosen->folder;
    return chosen->user;
}

uint64_t new_user_id() {
    std::random_device rd;
    uint64_t id = 0;
    // 0 stands for "no user" throughout, so it is drawn again.
    while (id == 0)
        id = (uint64_t(rd()) << 32) ^ uint64_t(rd());
    return id;
}

// A damaged profile keeps its bytes under a free name beside it, so nothing the user had is lost.
void keep_aside(const std::string& path, const std::string& bytes) {
    for (int i = 0; i < 1000; ++i) {
        char suffix[32];
        // The first try is "profile.bin.damaged", the next ones "profile.bin.damaged.1",
        // ".damaged.2" and so on.
        snprintf(suffix, sizeof suffix, i ? ".damaged.%d" : ".damaged", i);
        const std::string aside = path + suffix;
        // An earlier damaged copy is left as it is; only a free name is written.
        if (plat::file_exists(aside)) continue;
        if (plat::write_file_atomic(aside, bytes.data(), bytes.size())) {
            warn(1, "the profile was damaged; it is kept as '%s' and a new one begins", aside);
            return;
        }
        // A failed write ends the search, since only a taken name is a reason to try the next
        // number.
        break;
    }
    warn(1, "the damaged profile '%s' could not be kept aside", path);
}

// Accepts a name only as a single file directly inside the "remote" folder, because callers append
// it to that path unchanged.
bool remote_name_ok(const char* name) {
    if (!name || !*name) return false;
    const size_t n = strnlen(name, 256);
    if (n > 255) return false;
    // Two dots are refused anywhere, so "a..b" fails as well as "..".
    if (std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

board* board_of_locked(uint64_t handle) {
    services& s = svc();
    // A handle is the board's index plus 1, which leaves 0 for "no board". Boards are only ever
    // appended, so a handle keeps its meaning, but the pointer returned here lasts only until the
    // next board is added.
    if (handle == 0 || handle > s.profile.boards.size()) return nullptr;
    return &s.profile.boards[size_t(handle - 1)];
}

bool better(const board& b, int32_t a, int32_t than) {
    // Sort 1 ranks low scores first, such as times; any other value ranks high scores first. Equal
    // scores are not better, which the stable sort and the keep-best test both rely on.
    return b.sort == 1 ? a < than : a > than;
}

// The entries in rank order; equal scores keep the order they were first stored in.
std::vector<const board_entry*> ranked(const board& b) {
    std::vector<const board_entry*> v;
    // The pointers lead into b.entries, so the list must be used before an entry is added and
    // while the lock is held.
    for (const board_entry& e : b.entries)
        v.push_back(&e);
    std::stable_sort(v.begin(), v.end(), [&](const board_entry* x, const board_entry* y) {
        return better(b, x->score, y->score);
    });
    return v;
}

bool upload_locked(board& b, uint64_t user, const std::string& name, bool keep_best, int32_t score,
                   const int32_t* details, int32_t n, bool* changed) {
    // Checked before anything is touched, so a refused upload leaves the board as it was.
    if (n < 0 || size_t(n) > max_details || (n > 0 && !details)) return false;
    board_entry* e = nullptr;
    for (board_entry& x : b.entries)
        if (x.user == user) e = &x;
    *changed = true;
    // On a high-first board holding 500, an upload of 400 or 500 succeeds but changes nothing,
    // while 501 replaces it. Without keep_best the 400 would be stored too.
    if (e && keep_best && !better(b, score, e->score)) {
        *changed = false;
        return true;
    }
    if (!e) {
        // The 0 is a placeholder, replaced below. push_back may move the entries, so e is taken
        // again from the vector.
        b.entries.push_back(board_entry{user, name, 0, {}});
        e = &b.entries.back();
    }
    e->name = name;
    e->score = score;
    e->details.assign(details, details + n);
    return true;
}

std::string language_name(const char* locale) {
    static const struct {
        const char* code;
        const char* name;
    } table[] = {{"en", "english"},   {"cs", "czech"},     {"de", "german"},    {"fr", "french"},
                 {"it", "italian"},   {"ru", "russian"},   {"pl", "polish"},    {"es", "spanish"},
                 {"ja", "japanese"},  {"nl", "dutch"},     {"ko", "korean"},    {"pt", "portuguese"},
                 {"hu", "hungarian"}, {"uk", "ukrainian"}, {"sv", "swedish"},   {"fi", "finnish"},
                 {"da", "danish"},    {"no", "norwegian"}, {"nb", "norwegian"}, {"tr", "turkish"},
                 {"zh", "schinese"},  {"el", "greek"},     {"ro", "romanian"},  {"bg", "bulgarian"}};
    char code[4] = {0};
    size_t i = 0;
    // Reads up to three letters so that a three-letter code is noticed and not mistaken for its
    // first two: "deu" ends with i at 3 and falls back to English.
    while (i < 3 && locale[i] >= 'a' && locale[i] <= 'z') {
        code[i] = locale[i];
        ++i;
    }
    // "en", "en_GB.UTF-8", "cs@euro": the language ends at the first other character.
    if (i != 2 || (locale[i] && locale[i] != '_' && locale[i] != '.' && locale[i] != '@')) return "english";
    for (const auto& row : table)
        if (std::strcmp(row.code, code) == 0) return row.name;
    return "english";
}

} // namespace

void set_user_roots(const std::vector<std::string>& roots) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    s.user_roots = roots;
}

bool init() {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.on) return true;
    const char* env = std::getenv("ORVEL_ONLINE");
    // Only the exact value "0" keeps the services off; unset or anything else lets them start.
    if (env && std::strcmp(env, "0") == 0) return false;
    const std::string base = plat::local_app_data_dir();
    if (base.empty()) return false;
    s.folder = base + "/orvel-online/";
    if (!plat::make_dirs(s.folder + "remote")) {
        warn(1, "the folder '%s' cannot be made; the services stay off", s.folder);
        return false;
    }
    const std::string path = s.folder + "profile.bin";
    std::string bytes;
    s.profile = profile_data{};
    s.id_copy = 0;
    // A missing profile means a first start and skips all recovery; one that exists but cannot be
    // read is treated differently below.
    if (plat::path_stat(path.c_str()).kind != plat::path_kind::missing) {
        plat::read_refusal why = plat::read_refusal::none;
        if (!plat::read_file(path, &bytes, profile_read_limit, &why)) {
            // An unreadable profile is never replaced: without it the services stay off.
            warn(1, "the profile %s; the services stay off",
                 "'" + path + "' " + plat::read_refusal_text(why));
            return false;
        }
        s.id_copy = kept_user_id();
        if (!profile_decode(bytes.data(), bytes.size(), &s.profile)) {
            keep_aside(path, bytes);
            // The user's configuration and saves live in a folder named after the id: a damaged
            // profile must not leave them behind under a new one.
            uint64_t user = profile_header_user(bytes.data(), bytes.size());
            std::string from = "its header";
            if (user == 0) {
                // Sources are tried from the closest to the most indirect: the damaged file's own
                // header, then the id copy, then the user folders.
                user = s.id_copy;
                from = "profile.id";
            }
            if (user == 0) user = user_from_folders(s.user_roots, &from);
            if (user != 0) {
                s.profile.user = user;
                // Achievements, stats and boards start anew; the folders named after the id stay the
                // user's.
                char id[24];
                // Printed as lower-case hexadecimal without padding, the same form folder_user_id
                // accepts.
                snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(user));
                warn(2, "%s", "profile: recovered user id " + std::string(id) + " from " + from);
            } else {
                warn(1, "the user id could not be recovered from '%s'; a new one is made", path);
            }
        }
    }
    // Reached with 0 after a first start or when no source gave an id. The services come up only
    // if the new profile can be written, so an id that would be gone at the next start is not
    // handed out.
    if (s.profile.user == 0) {
        s.profile = profile_data{};
        s.profile.user = new_user_id();
        if (!save_locked()) return false;
    } else if (s.id_copy != s.profile.user) {
        // A recovered profile is written whole again, and a profile from before the id's copy
        // gets one.
        save_locked();
    }
    // Set last, so each failed exit above leaves the services off.
    s.on = true;
    s.stats_valid = false;
    return true;
}

void shutdown() {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on) return;
    // Stats and achievements changed since the last save exist only in memory until this write.
    save_locked();
    s.on = false;
    s.stats_valid = false;
    // Callback holders stay registered (their owners unregister them); pending calls are gone.
    s.queue.clear();
    s.results.clear();
    s.downloads.clear();
}

bool running() {
    std::lock_guard<std::mutex> g(svc().lock);
    return svc().on;
}

void set_warning_hook(warning_hook hook) {
    std::lock_guard<std::mutex> g(svc().lock);
    svc().hook = hook;
}

uint64_t user_id() {
    std::lock_guard<std::mutex> g(svc().lock);
    return svc().on ? svc().profile.user : 0;
}

uint32_t app_id() {
    // running() takes the lock itself, so it must not be called by code that already holds it.
    return running() ? our_app_id : 0;
}

std::string persona_name() {
    return running() ? plat::user_name() : std::string();
}

std::string persona_name_of(uint64_t user) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on) return {};
    // The user's own name comes from the system; others are known only by the name stored with a
    // board entry.
    if (user == s.profile.user) return plat::user_name();
    for (const board& b : s.profile.boards)
        for (const board_entry& e : b.entries)
            if (e.user == user) return e.name;
    return {};
}

std::string game_language() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set decides, even when its language is unknown: LC_ALL=C
        // gives English whatever LANG says.
        if (v && *v) return language_name(v);
    }
    return "english";
}

bool overlay_enabled() {
    return false;
}

void activate_overlay(const char*) {}

void register_callback(callback_holder* h, int32_t id) {
    if (!h) return;
    std::lock_guard<std::mutex> g(svc().lock);
    // Registering the same holder twice for one id stores two entries, and each is delivered to.
    svc().callbacks.emplace(id, h);
}

void unregister_callback(callback_holder* h) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    // Removes the holder from every id it listens to; erase returns the next position, so the walk
    // goes on unbroken.
    for (auto it = s.callbacks.begin(); it != s.callbacks.end();)
        it = it->second == h ? s.callbacks.erase(it) : std::next(it);
}

void register_call_result(call_result_holder* h, call_handle call) {
    if (!h || call == 0) return;
    std::lock_guard<std::mutex> g(svc().lock);
    // A holder that was waiting for an earlier call now waits for this one instead.
    svc().results[h] = call;
}

void unregister_call_result(call_result_holder* h) {
    std::lock_guard<std::mutex> g(svc().lock);
    svc().results.erase(h);
}

void run_callbacks() {
    services& s = svc();
    std::deque<queued> batch;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.on) return;
        // Taking the whole queue at once lets holders run without the lock and post new requests;
        // what they post waits for the next pump, so one pump always ends.
        batch.swap(s.queue);
    }
    for (queued& q : batch) {
        // Each delivery looks the holders up again: an earlier one may have unregistered others.
        if (q.is_result) {
            call_result_holder* target = nullptr;
            {
                std::lock_guard<std::mutex> g(s.lock);
                for (auto it = s.results.begin(); it != s.results.end(); ++it)
                    if (it->second == q.call) {
                        target = it->first;
                        // The registration is dropped before the holder runs, so run may register
                        // the same holder for a new call.
                        s.results.erase(it);
                        break;
                    }
            }
            if (target) {
                target->run(q.payload.data(), q.io_failure);
            } else if (--q.pumps_left > 0) {
                std::lock_guard<std::mutex> g(s.lock);
                s.queue.push_back(std::move(q));
            }
            continue;
        }
        std::vector<callback_holder*> targets;
        {
            std::lock_guard<std::mutex> g(s.lock);
            // Set before the holders run, so a holder may read stats from inside this callback; it
            // is set even when nobody listens.
            if (q.id == cb_user_stats_received) s.stats_valid = true;
            auto range = s.callbacks.equal_range(q.id);
            for (auto it = range.first; it != range.second; ++it)
                targets.push_back(it->second);
        }
        for (callback_holder* h : targets) {
            // Checked again just before each run, because a holder that ran earlier in this loop
            // may have unregistered this one.
            bool still = false;
            {
                std::lock_guard<std::mutex> g(s.lock);
                auto range = s.callbacks.equal_range(q.id);
                for (auto it = range.first; it != range.second; ++it)
                    still = still || it->second == h;
            }
            if (still) h->run(q.payload.data());
        }
    }
}

bool request_current_stats() {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on) return false;
    post_locked(false, cb_user_stats_received, 0, user_stats_received{our_app_id, 1, s.profile.user});
    return true;
}

bool get_achievement(const char* name, bool* unlocked) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !s.stats_valid || !name || !*name) return false;
    const auto& a = s.profile.achievements;
    // A name never unlocked is not an error: the call succeeds and reports false.
    if (unlocked) *unlocked = std::find(a.begin(), a.end(), name) != a.end();
    return true;
}

bool set_achievement(const char* name) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    // strnlen stops one byte past the limit, so a name of exactly max_name_bytes passes and a
    // longer one is not scanned to its end.
    if (!s.on || !s.stats_valid || !name || !*name || strnlen(name, max_name_bytes + 1) > max_name_bytes)
        return false;
    auto& a = s.profile.achievements;
    // The list holds each name once; unlocking again changes nothing and still succeeds.
    if (std::find(a.begin(), a.end(), name) == a.end()) a.push_back(name);
    return true;
}

bool clear_achievement(const char* name) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !s.stats_valid || !name) return false;
    auto& a = s.profile.achievements;
    a.erase(std::remove(a.begin(), a.end(), name), a.end());
    return true;
}

bool get_stat(const char* name, int32_t* value) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !s.stats_valid || !name) return false;
    for (const auto& st : s.profile.stats)
        if (st.first == name) {
            if (value) *value = st.second;
            return true;
        }
    // A stat that was never set reads as 0 and counts as success.
    if (value) *value = 0;
    return true;
}

bool set_stat(const char* name, int32_t value) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !s.stats_valid || !name || !*name || strnlen(name, max_name_bytes + 1) > max_name_bytes)
        return false;
    for (auto& st : s.profile.stats)
        if (st.first == name) {
            st.second = value;
            return true;
        }
    // Kept in memory only; it reaches the disk with the next save, whether from store_stats, a
    // board call or shutdown.
    s.profile.stats.emplace_back(name, value);
    return true;
}

bool store_stats() {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !s.stats_valid) return false;
    const bool ok = save_locked();
    // The callback is posted in both cases and carries 1 for a good save, 2 for a failed one.
    post_locked(false, cb_user_stats_stored, 0, user_stats_received{our_app_id, ok ? 1 : 2, s.profile.user});
    return ok;
}

bool file_write(const char* name, const void* data, int32_t size) {
    if (!remote_name_ok(name)) {
        warn(1, "remote storage name '%s' refused", name ? name : "");
        return false;
    }
    // running() locks on its own, so it has to come before the guard below; the other way round
    // the thread would block on its own mutex.
    if (size < 0 || (size > 0 && !data) || !running()) return false;
    std::lock_guard<std::mutex> g(svc().lock);
    return plat::write_file_atomic(svc().folder + "remote/" + name, data, size_t(size));
}

int32_t file_size(const char* name) {
    if (!remote_name_ok(name) || !running()) return 0;
    std::lock_guard<std::mutex> g(svc().lock);
    const path_info i = plat::path_stat((svc().folder + "remote/" + name).c_str());
    // A size beyond the int32_t range is reported as 0, the same answer as for no file.
    if (i.kind != path_kind::file || i.size > 0x7FFFFFFF) return 0;
    return int32_t(i.size);
}

int32_t file_read(const char* name, void* buffer, int32_t size) {
    if (!remote_name_ok(name) || !buffer || size <= 0 || !running()) return 0;
    std::string bytes;
    {
        std::lock_guard<std::mutex> g(svc().lock);
        if (!plat::read_file(svc().folder + "remote/" + name, &bytes)) return 0;
    }
    // A file longer than the buffer is cut to it: 100 bytes read into a buffer of 64 give 64. A 0
    // can mean an empty file as well as a failure.
    const size_t n = std::min(bytes.size(), size_t(size));
    std::memcpy(buffer, bytes.data(), n);
    return int32_t(n);
}

bool file_exists(const char* name) {
    if (!remote_name_ok(name) || !running()) return false;
    std::lock_guard<std::mutex> g(svc().lock);
    return plat::path_stat((svc().folder + "remote/" + name).c_str()).kind == path_kind::file;
}

bool file_delete(const char* name) {
    if (!remote_name_ok(name) || !running()) return false;
    std::lock_guard<std::mutex> g(svc().lock);
    const std::string p = svc().folder + "remote/" + name;
    return plat::path_stat(p.c_str()).kind == path_kind::file && plat::path_remove(p.c_str());
}

call_handle find_or_create_leaderboard(const char* name, uint8_t sort, uint8_t display) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on || !name || !*name || strnlen(name, max_name_bytes + 1) > max_name_bytes) return 0;
    uint64_t handle = 0;
    for (size_t i = 0; i < s.profile.boards.size(); ++i)
        if (s.profile.boards[i].name == name) handle = i + 1;
    // An existing board is returned with the sort it was made with. A missing one is created only
    // for sort 1 or 2, otherwise the handle stays 0 and the answer says not found.
    if (!handle && (sort == 1 || sort == 2)) {
        s.profile.boards.push_back(board{name, sort, display, {}});
        handle = s.profile.boards.size();
        save_locked();
    }
    const call_handle call = s.next_call++;
    post_locked(true, cr_leaderboard_found, call, leaderboard_found{handle, uint8_t(handle != 0)});
    return call;
}

call_handle download_entries(uint64_t board_handle, board_request request, int32_t first, int32_t last) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on) return 0;
    const board* b = board_of_locked(board_handle);
    downloaded d;
    if (b) {
        const std::vector<const board_entry*> order = ranked(*b);
        // Ranks are worked out in 64 bits, so adding an offset to the user's rank cannot overflow.
        int64_t lo = first, hi = last;
        if (request == board_request::around_user) {
            int64_t own = -1;
            for (size_t i = 0; i < order.size(); ++i)
                if (order[i]->user == s.profile.user) own = int64_t(i) + 1;
            if (own < 0) {
                // A user without an entry has no surroundings: the range 1 to 0 is empty and the
                // answer carries no rows.
                lo = 1;
                hi = 0;
            } else {
                // The bounds are offsets here: with the user at rank 5, -2 and 2 give ranks 3 to
                // 7. At rank 1 they give -1 to 3, which is then trimmed to 1 to 3.
                lo = own + first;
                hi = own + last;
            }
        }
        if (lo < 1) lo = 1;
        for (int64_t r = lo; r <= hi && r <= int64_t(order.size()); ++r) {
            const board_entry& e = *order[size_t(r - 1)];
            // The row's count is that of all stored details, whatever the reader later has room
            // for.
            d.rows.push_back(board_row{e.user, int32_t(r), e.score, int32_t(e.details.size())});
            d.details.push_back(e.details);
        }
    }
    const uint64_t entries = s.next_entries++;
    const int32_t count = int32_t(d.rows.size());
    // Kept until shutdown, so the rows can be read any number of times. An unknown board gets an
    // answer too, with a count of 0.
    s.downloads[entries] = std::move(d);
    const call_handle call = s.next_call++;
    post_locked(true, cr_entries_downloaded, call, entries_downloaded{board_handle, entries, count});
    return call;
}

bool get_downloaded_entry(uint64_t entries, int32_t index, board_row* row, int32_t* details,
                          int32_t max_detail_count) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.downloads.find(entries);
    if (it == s.downloads.end() || index < 0 || size_t(index) >= it->second.rows.size() || !row) return false;
    *row = it->second.rows[size_t(index)];
    const std::vector<int32_t>& d = it->second.details[size_t(index)];
    // Copies what fits and leaves the rest of the caller's array alone; null details fetch the row
    // only.
    for (int32_t i = 0; details && i < max_detail_count && size_t(i) < d.size(); ++i)
        details[i] = d[size_t(i)];
    return true;
}

call_handle upload_score(uint64_t board_handle, bool keep_best, int32_t score, const int32_t* details,
                         int32_t detail_count) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.on) return 0;
    board* b = board_of_locked(board_handle);
    bool changed = false;
    // Stops at the first failure: no board, refused details, or a profile that could not be saved.
    const bool ok = b &&
                    upload_locked(*b, s.profile.user, plat::user_name(), keep_best, score, details,
                                  detail_count, &changed) &&
                    save_locked();
    int32_t rank = 0;
    if (ok) {
        const std::vector<const board_entry*> order = ranked(*b);
        // The rank is taken after the upload and counts from 1; a failed upload reports 0.
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i]->user == s.profile.user) rank = int32_t(i) + 1;
    }
    const call_handle call = s.next_call++;
    // The answer is posted for failures as well, so a waiting holder hears of them. changed alone
    // is not enough, since it is already true when the save fails.
    post_locked(true, cr_score_uploaded, call,
                score_uploaded{uint8_t(ok), board_handle, score, uint8_t(ok && changed), rank});
    return call;
}

bool upload_score_as(uint64_t board_handle, uint64_t user, const char* name, int32_t score,
                     const int32_t* details, int32_t detail_count) {
    services& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    board* b = board_of_locked(board_handle);
    bool changed = false;
    if (!s.on || !b || user == 0 || !name || strnlen(name, max_name_bytes + 1) > max_name_bytes) return false;
    // Stores a score under another user's id, replacing only a worse one. The result is returned
    // directly, with no call handle and no queued answer.
    return upload_locked(*b, user, name, true, score, details, detail_count, &changed) && save_locked();
}

std::string profile_path() {
    std::lock_guard<std::mutex> g(svc().lock);
    // The folder outlives shutdown, so the path is empty only until an init has chosen one.
    return svc().folder.empty() ? std::string() : svc().folder + "profile.bin";
}

std::string remote_folder() {
    std::lock_guard<std::mutex> g(svc().lock);
    return svc().folder.empty() ? std::string() : svc().folder + "remote/";
}

} // namespace plat::online
