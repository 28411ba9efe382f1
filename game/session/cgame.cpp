/*
 * Runs the game session from start to shutdown. igame covers saves, startup records, menus and the
 * environment; cgame adds physics, renderer hooks, tables and the order of a frame. Save listings,
 * storage requests, detaches and removals are put into lists under spin locks, and later steps
 * swap or take them out and work with the lock released. Each frame on_frame_begin clears a phase
 * count, on_frame runs its steps and reports phases, and the fourth report queues post_frame,
 * which updates input, camera, sound and HUD in that order.
 */
#include "game/session/cgame.h"

#include <algorithm>

#include "ai/brain/ai_brain_unit.h"
#include "game/entity/entity_classes.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/bullets/area_hits.h"
#include "ai/covers/cover_lock.h"
#include "ai/ground/nav_map_manager.h"
#include "game/session/diary.h"
#include "game/session/game_ai_groups.h"
#include "game/session/save/player_image.h"
#include "game/session/net/net_session.h"

#include <atomic>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "engine/input/cinput.h"
#include "engine/shell/services/leaderboard.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "urender/textures/textures.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/environment/environment_records.h"
#include "game/level/game_mtl_library.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/settings/render_services.h"
#include "core/vfs/vfs.h"
#include "game/level/igame_level.h"
#include "game/object/net_interpolator.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "core/save/save_data.h"
#include "game/session/hud_interface.h"
#include "game/session/save/save_files.h"
#include "game/level/level_folders.h"
#include "physics/world/hit_desc.h"
#include "game/session/tables/game_queries.h"
#include "core/vfs/vfs.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "game/game_ui.h"
#include "physics/world/physics_world.h"
#include "animation/data/material_lookup.h"
#include "game/session/physics_glue.h"
#include "game/world/world_classes.h"
#include "game/player/player_difficulty.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory_queries.h"
#include "game/session/session_commands.h"
#include "sound/manager/sound_manager.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/save_info_listener.h"
#include "vs/registry/block_registry.h"
#include "core/strings/str_helpers.h"

cgame* g_game = nullptr;
// Null until someone sets it; trace tests it, so an unset hook costs each step one pointer check.
void (*cgame::step_trace)(const char* step) = nullptr;

namespace {

inline void trace(const char* step) {
    if (cgame::step_trace) cgame::step_trace(step);
}

bool paused_by_console() {
    return g_engine.is_paused();
}

// A console value of 1; an unknown or non-integer command reads as 0.
bool console_is_one(const char* name) {
    cmd_base* c = console::instance()->find(name);
    int32_t v = 0;
    return c && c->int_value(&v) && v == 1;
}

void hud_update_job(void* hud) {
    static_cast<ihud_manager*>(hud)->update();
}

// Entity trees deeper than this are taken for a cycle in the group links and not followed.
constexpr uint32_t max_detach_depth = 64;

// Named so a delayed call to them can be saved, and dropped again at a level change.
member_callback_registration zone_reg("igame:serial_safe_save_zone_reached",
                                      member_function<&igame::serial_safe_save_zone_reached>());
member_callback_registration lb_reg("igame:refresh_lb_menu_cb",
                                    member_function<&igame::refresh_lb_menu_cb>());

} // namespace

// The ids do not follow the row order (accel is 16, the sprint row after it 14), so a row's index
// must not be used as its action id.
const input_name game_action_table[] = {
    {"", 91},
    {"left", 5},
    {"right", 6},
    {"up", 7},
    {"down", 8},
    {"jump", 11},
    {"crouch", 12},
    {"crouch_toggle", 13},
    {"accel", 16},
    {"sprint", 14},
    {"sprint_toggle", 15},
    {"forward", 1},
    {"back", 2},
    {"lstrafe", 3},
    {"rstrafe", 4},
    {"l_lean", 17},
    {"r_lean", 18},
    {"cam_zoom_in", 22},
    {"cam_zoom_out", 23},
    {"wpn_1", 24},
    {"wpn_2", 25},
    {"wpn_3", 26},
    {"wpn_3_2", 65},
    {"wpn_4", 27},
    {"wpn_5", 28},
    {"wpn_fire", 29},
    {"wpn_aim", 30},
    {"wpn_reload", 31},
    {"wpn_next", 47},
    {"wpn_prev", 48},
    {"special", 64},
    {"time", 33},
    {"wpn_light", 34},
    {"wpn_knife", 52},
    {"wpn_dynamite", 55},
    {"wpn_claymore", 61},
    {"wpn_c4", 63},
    {"wpn_fast_knife", 56},
    {"heap", 62},
    {"pause", 36},
    {"drop", 37},
    {"use", 35},
    {"rui", 67},
    {"hui", 68},
    {"popup_devices", 69},
    {"popup_weapons", 70},
    {"facepalm", 77},
    {"golden_ammo", 73},
    {"normal_ammo", 74},
    // The rifle's rounds toggle, and in its launcher mode the tube's exchange of one stick type
    // for the next it carries.
    {"switch_ammo", 32},
    {"pumping", 75},
    {"charger", 76},
    {"filter", 53},
    {"fastdrop_prev", 71},
    {"fastdrop_next", 72},
    {"quit", 38},
    {"console", 39},
    {"map", 41},
    {"lighter", 66},
    {"gasmask", 42},
    {"nightvision", 43},
    {"medkit", 44},
    {"changemenumap", 45},
    {"inventory", 46},
    {"menu_enter", 51},
    {"menu_multiplayer", 54},
    {"chat", 57},
    {"team_chat", 58},
    {"respawn", 59},
    {"fast_respawn", 60},
    {"menu_ok", 78},
    {"menu_cancel", 79},
    {"menu_back", 80},
    {"menu_fight", 81},
    {"menu_customize", 82},
    {"menu_buy", 83},
    {"menu_equip", 84},
    {"menu_sell", 85},
    {"buy_respawn", 86},
    {"menu_back_game", 87},
    {"show_pause_menu", 88},
    {"hide_pause_menu", 89},
    {"retranslate", 90},
    {nullptr, 0},
};
// The extra row is the closing null one. A new action needs its row and a higher game_action_count
// together, or the build stops here.
static_assert(sizeof(game_action_table) / sizeof(game_action_table[0]) == game_action_count + 1);

// ---- igame ----------------------------------------------------------------------------------------

igame::igame() {
    load_startup_data();
    // Borrowed pointers: the records release these sprites, so the destructor below leaves them
    // alone.
    icon_sprites_[0] = records.presets.disk_bg_icon;
    icon_sprites_[1] = records.presets.disk_writing;
    // Without the data the table is empty: achievements are then neither named nor sent.
    if (ref_ptr<archive_stream> data = typed_data_open("achievement_types")) {
        if (!achievements.load(*data))
            log_printf("! achievement_types: damaged; the achievements read are kept");
    } else {
        log_printf("~ achievement_types: no record; no achievements");
    }
}

// The records' own destructor releases the presets, the icons and the cameras.
igame::~igame() {
    cleaderboard::destroy(leaderboard);
    // The list owns a request until take_deferred_save hands it out, so those still waiting here
    // are destroyed unwritten.
    for (storage_write_request* r : deferred_)
        storage_write_request::destroy(r);
    deferred_.free();
}

void igame::list_save_names(u_vector<str_shared>& out) {
    list_campaign_saves(out);
}

int32_t igame::read_save_header(const char* name, str_shared* display_name, int32_t* header_value) {
    return read_saved_file_header(name, display_name, header_value);
}

// Only stores the listing and marks it due; run_save_listing does the rebuild from on_frame. A
// second listing that comes before then replaces the entries of the first.
void igame::take_storage_entries(u_vector<save_entry>& entries, bool folder_listed) {
    lock_guard<spin_lock> g(listing_lock_);
    listing_entries_.clear();
    for (const save_entry& e : entries)
        if (!listing_entries_.push_back(e)) break;
    listing_due_ = true;
    // A rebuild after deleted saves does not take back a listing still waiting to be answered.
    listing_whole_ = listing_whole_ || folder_listed;
}

// Derives the continue name, the reached levels and the damage flags from one listing. It clears
// the old values first, so it can run again after saves are deleted. An entry with result 0 is a
// file that is there but cannot be read; a missing file has no entry.
void igame::rebuild_save_slots(const u_vector<save_entry>& listing) {
    // The listing found the save folder: saves can be loaded from it.
    const char* folder = user_folder(1);
    save_profile_name = str_shared(folder ? folder : "");
    // Clears the two lowest bits, which the code below sets again; the other bits keep their
    // value.
    save_folder_flags &= ~3u;
    continue_name = str_shared();
    available_levels.clear();
    invalid_player_files = 0;
    const auto find = [&listing](const char* file) -> const save_entry* {
        for (const save_entry& e : listing)
            if (!e.file_name.empty() && std::strcmp(e.file_name.c_str(), file) == 0) return &e;
        return nullptr;
    };
    if (const save_entry* c = find(console::instance()->config_name))
        if (c->result == 0) save_folder_flags |= 1;
    const str_shared auto_name = campaign_save_name("auto_save");
    // A readable autosave gives the continue name. An unreadable one sets the second bit and
    // leaves the name empty, so notify_save_info falls back to the chapters or a new game.
    if (const save_entry* a = find(auto_name.c_str())) {
        if (a->result != 0)
            continue_name = a->file_name;
        else
            save_folder_flags |= 2;
    }
    u_vector<str_shared> levels;
    list_level_folders(vfs::instance(), levels);
    // A level counts as reached when its player file is in the listing and readable. The order is
    // that of the level folders, not of the listing.
    for (const str_shared& level : levels) {
        const str_shared file = player_file_name(level.c_str());
        const save_entry* p = file.empty() ? nullptr : find(file.c_str());
        if (!p) continue;
        // The count of unreadable player files stays between 0 and 31: one more after 31 makes it
        // 0.
        if (p->result != 0)
            add_available_level(level.c_str());
        else
            invalid_player_files = uint8_t((invalid_player_files + 1) % 32);
    }
}

// The order matters: the old saves go before the slots are rebuilt, and notify_save_info comes
// last because it chooses its message from the continue name and levels the rebuild has just
// filled.
void igame::on_save_listing(const u_vector<save_entry>& listing) {
    drop_saves();
    storage_queue::instance();
    rebuild_save_slots(listing);
    modules_ui().hide_menus();
    if (igame_level* level = g_level) {
        level->set_config_state(0);
        level->on_save_folder_listed();
    }
    // An unreadable configuration is the user's to keep; only a missing one is written afresh.
    if (!(save_folder_flags & 1)) first_profile_hook(listing);
    storage_queue::instance();
    notify_save_info(false);
}

// Inside a level that is not a menu no configuration is loaded: the campaign save's header decides
// between a notification and a new save, and the answer is false. At a menu, or without a level,
// the configuration is loaded and the answer is true.
bool igame::load_user_config() {
    igame_level* level = g_level;
    if (level && !is_menu_level(level->name.c_str())) {
        str_shared display;
        int32_t value = 0;
        if (read_save_header(campaign_save_name(nullptr).c_str(), &display, &value) != 0) {
            // The test keeps repeated calls from stacking the same notification.
            if (xbox_state* x = g_xbox; x && !x->has_notification(22)) x->push_notification(22);
        } else {
            save(nullptr);
        }
        return false;
    }
    if (level) level->set_config_state(1);
    storage_queue::instance();
    console* c = console::instance();
    c->execute("config_load %s", c->config_name);
    user_config_loaded = true;
    return true;
}

void igame::run_save_listing() {
    u_vector<save_entry> entries;
    bool whole = false;
    {
        // The entries are swapped out here and handled after the lock is released, so
        // take_storage_entries waits for a swap and not for the rebuild or the menus. A listing
        // that arrives meanwhile raises listing_due_ again and is handled by the next call.
        lock_guard<spin_lock> g(listing_lock_);
        if (!listing_due_) return;
        listing_due_ = false;
        whole = listing_whole_;
        listing_whole_ = false;
        entries.swap(listing_entries_);
    }
    if (whole)
        on_save_listing(entries);
    else
        rebuild_save_slots(entries);
}

// Takes ownership of r in each case, also when the list cannot grow, where r itself is destroyed.
// The answer is true on every path, so it does not tell whether the request was kept; the caller
// must not use r afterwards.
bool igame::queue_storage_request(storage_write_request* r, bool replace) {
    if (!r) return true;
    // Five slots cover the worst case: the list holds four requests at most, all four may be
    // replaced by r, and r joins them when push_back fails.
    storage_write_request* dropped[5] = {};
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(deferred_lock_);
        // Walking from the back keeps the indices still to be visited valid after an erase.
        if (replace)
            for (uint32_t i = deferred_.size(); i-- > 0;)
                if (deferred_[i]->mode() == r->mode()) {
                    dropped[n++] = deferred_[i];
                    deferred_.erase(i);
                }
        // With four waiting the oldest gives way: four become three, and r makes four again. This
        // keeps the list within its limit.
        if (deferred_.size() > 3) {
            dropped[n++] = deferred_[0];
            deferred_.erase(0);
        }
        if (!deferred_.push_back(r)) dropped[n++] = r;
    }
    // Outside the lock: a request's destruction updates the save indicator.
    for (uint32_t i = 0; i < n; ++i)
        storage_write_request::destroy(dropped[i]);
    return true;
}

uint32_t igame::deferred_count() const {
    lock_guard<spin_lock> g(deferred_lock_);
    return deferred_.size();
}

// Hands out the oldest request that still has something to write, and its ownership with it. A
// request with its own data qualifies at once; one without data qualifies only while the shared
// save record is packed. Others are destroyed and the next is tried, until the list is empty and
// the answer is null.
io_request* igame::take_deferred_save() {
    for (;;) {
        storage_write_request* r = nullptr;
        {
            lock_guard<spin_lock> g(deferred_lock_);
            if (deferred_.empty()) return nullptr;
            r = deferred_[0];
            deferred_.erase(0);
        }
        // A player file that goes to the disk makes its level one the player reached.
        if (r->mode() == storage_write_request::mode_player && r->data())
            add_available_level(r->display_name().c_str());
        if (r->data()) return r;
        bool packed = false;
        {
            // Taken after deferred_lock_ is released, so this function never holds both locks at
            // once.
            lock_guard<spin_lock> g(records.save.lock);
            packed = records.save.packed.state == save_state_packed;
        }
        if (packed) return r;
        storage_write_request::destroy(r);
    }
}

bool igame::can_refresh_profile() {
    return save_request == 0 && deferred_count() == 0;
}

const key_action* igame::pad_preset(uint32_t row, uint32_t* count) const {
    // A row past the end still sets the count, to 0, so a caller that loops over the count does
    // nothing with the null pointer.
    const control_presets& p = records.presets;
    if (row >= p.gamepad_count) {
        *count = 0;
        return nullptr;
    }
    *count = p.gamepad[row].bindings.size();
    return p.gamepad[row].bindings.data();
}

const key_action* igame::keyboard_defaults(uint32_t* count) const {
    *count = records.presets.keyboard_defaults.bindings.size();
    return records.presets.keyboard_defaults.bindings.data();
}

ui_sprite* const* igame::save_icon_sprites() const {
    // Both icons or neither: a caller that gets the array may use either entry without testing it.
    return icon_sprites_[0] && icon_sprites_[1] ? icon_sprites_ : nullptr;
}

bool igame::blend_environment(const char* name, float seconds, bool force) {
    environment_manager* m = records.environments;
    return m && m->set_by_name(str_shared(name), seconds, force, delegate(), g_engine.timer.game_ms);
}

// The three outputs are written only when the answer is true. Without a manager, or with either
// name empty, the caller's values stay as they were.
bool igame::environment_blend_state(str_shared* current, str_shared* target, float* factor) const {
    const environment_manager* m = records.environments;
    if (!m) return false;
    const environment_state& s = m->states[0];
    if (s.source_name.empty() || s.target_name.empty()) return false;
    *current = s.source_name;
    *target = s.target_name;
    *factor = s.weight;
    return true;
}

void igame::create_leaderboard() {
    // The previous board goes first, so calling this again replaces it and does not leak it.
    cleaderboard::destroy(leaderboard);
    leaderboard = leaderboard_create();
}

// The file's sections follow one another: the presets (a later content drop), then the four
// icons. A section that is not where it belongs is reported and skipped; once one cannot be read,
// the rest cannot be found either.
void igame::load_startup_data() {
    ref_ptr<archive_stream> data = typed_data_open("gamedata");
    if (!data) {
        log_printf("~ gamedata: no record; no controls presets and no disk icons");
        return;
    }
    if (!data->next_key_is(0, "presets.controls_defaults")) {
        log_printf("~ gamedata: no \"presets.controls_defaults\"; the controls presets stay empty");
    } else {
        ref_ptr<archive_stream> s = data->open_section(0, "presets.controls_defaults");
        if (!s || !records.presets.load(*s))
            log_printf("! gamedata: \"presets.controls_defaults\" is damaged; the controls presets keep what "
                       "was read");
    }
    control_presets& p = records.presets;
    game_ui* ui = game_ui_installed();
    // Comes after the presets because they stand first in the data. Without a user interface the
    // icon sections are left unread.
    if (!ui || !p.disk_reading) {
        log_printf("~ gamedata: no user interface; no disk icons");
        return;
    }
    struct icon {
        const char* key;
        ui_sprite* sprite;
    };
    // The rows must keep the order of the sections in the data, since each key is looked for at
    // the current read position. A row out of place would be reported as missing.
    const icon icons[] = {{"ui.ui_disk_reading", p.disk_reading},
                          {"ui.ui_disk_writing", p.disk_writing},
                          {"ui.ui_disk_bg_icon", p.disk_bg_icon},
                          {"ui.ui_disable_save", p.save_disabled}};
    // An icon whose section is missing stays an empty sprite, which draws nothing.
    for (const icon& i : icons) {
        if (!i.sprite) continue;
        if (data->failed() || !data->next_key_is(0, i.key)) {
            log_printf("! gamedata: no \"%s\"; its icon is not shown", i.key);
            continue;
        }
        ref_ptr<archive_stream> s = data->open_section(0, i.key);
        if (!s) {
            log_printf("! gamedata: \"%s\" cannot be read; its icon is not shown", i.key);
            continue;
        }
        if (!ui->load_sprite(i.sprite, *s)) log_printf("! gamedata: \"%s\" is incomplete", i.key);
        ui->add_sprite_flags(i.sprite, 4);
    }
}

// The queue holds weak links, so it does not keep an entity alive: one that is gone before its
// round no longer locks and is skipped by detach_entity.
void igame::queue_detach(const weak_ref& link) {
    lock_guard<spin_lock> g(detach_lock_);
    if (!detach_queue_.push_back(link))
        log_printf("!G detach queue: out of memory, an entity stays attached");
}

void igame::queue_removal(const weak_ref& link) {
    lock_guard<spin_lock> g(removal_lock_);
    if (!removal_list_.push_back(link)) log_printf("!G removal list: out of memory, an entity stays");
}

// Works on a swapped-out list, so removals queued while it runs wait for the next call.
void igame::process_removal_list() {
    u_vector<weak_ref> round;
    {
        lock_guard<spin_lock> g(removal_lock_);
        round.swap(removal_list_);
    }
    for (const weak_ref& link : round) {
        ref_ptr<uobject> e = link.lock<uobject>();
        // The flag is set before destroy is called, so an entity queued twice is destroyed once:
        // its second link finds the flag and is skipped.
        if (!e || (e->state_flags & uobject_destroying)) continue;
        e->state_flags |= uobject_destroying;
        if (g_entity_manager) g_entity_manager->destroy(e.get());
    }
}

// Entities queued while a round runs (by the detaches themselves) go in the next round.
void igame::process_detach_queue() {
    for (;;) {
        u_vector<weak_ref> round;
        {
            // Released before the round runs: a detach that calls queue_detach would otherwise ask
            // for a lock its own thread holds.
            lock_guard<spin_lock> g(detach_lock_);
            round.swap(detach_queue_);
        }
        if (round.empty()) return;
        for (const weak_ref& link : round)
            detach_entity(link, 0);
    }
}

// An entity with group members or linked entities is not detached itself; the call goes down to
// its members, and only those without a list reach detach. Two entities that list each other would
// recurse without end, so depths 0 to 64 are followed and 65 is refused.
void igame::detach_entity(const weak_ref& link, uint32_t depth) {
    ref_ptr<uobject> e = link.lock<uobject>();
    if (!e || depth > max_detach_depth) return;
    u_vector<uobject_link>* links = e->group_members();
    if (!links) links = e->linked_entities();
    if (!links) {
        e->detach(nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f});
        return;
    }
    for (uint32_t i = 0; i < links->size(); ++i) {
        const uobject_link& member = (*links)[i];
        // A live link is followed directly. A dead one falls back to the member's id, which the
        // entity manager may still find, provided the entry is marked valid.
        if (member.link.is_alive())
            detach_entity(member.link, depth + 1);
        else if (member.valid && g_entity_manager)
            detach_entity(g_entity_manager->get_by_id(member.id), depth + 1);
    }
}

void igame::notify_save_info(bool force_new_game) {
    // Read and cleared before the level is looked at, so the flag is spent even when there is no
    // level to tell, and the listeners hear of the dashboard once.
    const bool dashboard = from_dashboard;
    from_dashboard = false;
    igame_level* level = g_level;
    if (!level) return;
    // A listener may leave the list while it is told.
    for (uint32_t i = 0; i < level->save_info_listeners().size(); ++i) {
        save_info_listener* l = level->save_info_listeners()[i];
        if (dashboard) l->on_from_dashboard();
        // Each listener gets one of these messages. A continue name wins over reached levels, and
        // with neither it is a new game; force_new_game overrides all that was found.
        if (force_new_game)
            l->on_new_game();
        else if (!continue_name.empty())
            l->on_continue();
        else if (!available_levels.empty())
            l->on_chapters();
        else
            l->on_new_game();
    }
}

void igame::apply_gamepad_preset() {
    const char* preset = g_engine.network ? "gamepad_preset_mp" : "gamepad_preset";
    if (console::instance()->find(preset)) console::instance()->execute("%s", preset);
    // Started from the loader's last step, so the level is there; without one nothing is told.
    igame_level* level = g_level;
    if (!level) return;
    // With the marker tessik this is tessik\000. With both campaigns it is empty, so a level with
    // a name does not match it and from_dashboard is cleared.
    const std::string menu = g_core.campaign_both ? std::string() : g_core.campaign_marker + "\\000";
    if (!str_iequal(level->name.c_str(), menu.c_str()))
        from_dashboard = false;
    else if (!from_dashboard)
        notify_save_info(false);
}

void igame::init() {
    hud = static_cast<ihud_manager*>(create_object_by_class(make_clsid("HUD_MNGR"), 0xFFFFFFFFu));
    modules_ui().menus_load();
    loader_progress("hud+menu");
    // With both campaigns installed the player picks one before anything else runs.
    if (g_core.campaign_marker == "ul_te") modules_ui().run_modal_menu("choose_game_menu_new");
    // The flares come first: showing the first environment makes the sky's flare.
    if (g_render) g_render->set_flare_set(nullptr);
    // The renderer has let go of the set by now, so it keeps no pointer to what is deleted here.
    delete flares;
    flares = new (std::nothrow) flare_library(g_render ? g_render->scene_shaders() : nullptr);
    if (flares) flares->load();
    // The renderer draws the set's flares once a level frame.
    if (g_render) g_render->set_flare_set(flares);
    if (environment_manager* m = records.environments) {
        // The files, shaders, flares and effects can each be null here, when their owner is absent
        // or the flare allocation failed. The lighting is a member and is there in any case.
        environment_services services;
        services.files = vfs_exists_instance() ? vfs::instance() : nullptr;
        services.shaders = g_render ? g_render->scene_shaders() : nullptr;
        services.flares = flares;
        services.effects = g_render ? g_render->environment_effects() : nullptr;
        services.lighting = &lighting;
        m->start(services, g_engine.timer.game_ms);
    }
    loader_progress("env+flares");
}

void igame::shutdown() {
    if (environment_manager* m = records.environments) m->shutdown();
    ihud_manager* h = hud;
    // Cleared before the delete, so code that runs during the HUD's destruction finds no HUD and
    // not a half-destroyed one. The flares below are handled the same way.
    hud = nullptr;
    delete h;
    flare_library* f = flares;
    flares = nullptr;
    // The renderer may hold another set by now; only this one is taken from it, and before it is
    // deleted.
    if (g_render && g_render->flare_set() == f) g_render->set_flare_set(nullptr);
    if (f) f->clear();
    delete f;
}

void igame::on_level_unload() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        const delegate zone = make_member_delegate<&igame::serial_safe_save_zone_reached>(this);
        const delegate lb = make_member_delegate<&igame::refresh_lb_menu_cb>(this);
        // Repeated until the answer is false, because the same call may be queued more than once.
        // One left behind would come due in the next level.
        while (q->remove(zone)) {
        }
        while (q->remove(lb)) {
        }
    }
    if (records.cameras) records.cameras->stop_all();
    if (hud) hud->reset_for_level_unload();
    if (game_ui* ui = game_ui_installed()) ui->clear_texts();
}

void igame::on_deactivate() {
    // The main menu is opened only from a running single-player level with no menu already shown.
    // The command is queued, not executed inside this notification.
    if (g_engine.benchmark || g_engine.network) return;
    igame_level* level = g_level;
    if (!level || is_menu_level(level->name)) return;
    if (g_engine.state.load() != engine_state_running || modules_ui().menu_shown()) return;
    console::instance()->queue("mainmenu");
}

// Menu levels and names already listed are passed over, so each reached level stands in the list
// once. The comparison is by exact spelling, as in is_level_available.
void igame::add_available_level(const char* level_name) {
    if (!level_name || !*level_name || is_menu_level(level_name)) return;
    for (const str_shared& l : available_levels)
        if (std::strcmp(l.c_str(), level_name) == 0) return;
    if (!available_levels.push_back(str_shared(level_name)))
        log_printf("! save folder: out of memory, level %s not listed", level_name);
}

bool igame::is_level_available(const char* level_name) const {
    if (!level_name) return false;
    for (const str_shared& l : available_levels)
        if (std::strcmp(l.c_str(), level_name) == 0) return true;
    // The intro level needs no player file of its own: it is available once any level has been
    // reached, when there is a save to continue, or when it is the level now loaded.
    if (!is_intro_level(level_name)) return false;
    if (!available_levels.empty()) return true;
    const igame_level* level = g_level;
    return (level && level->name == level_name) || !continue_name.empty();
}

bool igame::nothing_saved() const {
    // A start from the dashboard counts as nothing saved, whatever the listing found, until
    // from_dashboard is cleared.
    return from_dashboard || (continue_name.empty() && available_levels.empty());
}

// For ulmar this is l01_hunter, not the l00_intro that is_intro_level looks for. With a marker
// that names neither campaign, such as ul_te, the first level of either one counts.
bool is_first_campaign_level(const char* level_path) {
    if (!level_path) return false;
    const std::string& campaign = g_core.campaign_marker;
    const bool is_tessik = str_iequal(level_path, "tessik\\l00_intro_1");
    const bool is_ulmar = str_iequal(level_path, "ulmar\\l01_hunter");
    if (str_iequal(campaign.c_str(), "tessik")) return is_tessik;
    if (str_iequal(campaign.c_str(), "ulmar")) return is_ulmar;
    return is_tessik || is_ulmar;
}

// True only when single play moves on into a level past the start of its campaign. For ulmar both
// l00_intro and l01_hunter are refused, so neither takes the carried player; nor does the
// campaign's start folder or a level that comes from a save.
bool level_takes_carried_player(const char* level_path, bool from_save) {
    if (!level_path || g_engine.network || from_save) return false;
    const std::string start = campaign_start_folder();
    if (!start.empty() && str_iequal(start.c_str(), level_path)) return false;
    return !is_intro_level(level_path) && !is_first_campaign_level(level_path);
}

// The level path must match in exact spelling, unlike in is_first_campaign_level: Ulmar\l00_intro
// is not found here. Only the campaign marker is compared without regard to case.
bool is_intro_level(const char* level_path) {
    if (!level_path) return false;
    static const char* const tessik_intro = "tessik\\l00_intro_1";
    static const char* const ulmar_intro = "ulmar\\l00_intro";
    const std::string& campaign = g_core.campaign_marker;
    const bool is_tessik = std::strcmp(level_path, tessik_intro) == 0;
    const bool is_ulmar = std::strcmp(level_path, ulmar_intro) == 0;
    if (str_iequal(campaign.c_str(), "tessik")) return is_tessik;
    if (str_iequal(campaign.c_str(), "ulmar")) return is_ulmar;
    return is_tessik || is_ulmar;
}

void igame::on_frame_begin() {
    // The renderer reads the snapshot while the game update changes the live state.
    if (environment_manager* m = records.environments) m->take_snapshot();
    entity_manager* em = g_entity_manager;
    if (em) em->process_links_first();
    callbacks(3).run();
    if (em) em->process_links_second();
    if (igame_level* level = g_level) level->frame_begin();
}

void igame::on_frame() {
    frame_calls().run();
    // Sounds that came to their end report it before the calls they may have queued run.
    if (g_sound) {
        g_sound->advance_sounds();
        g_sound->end_queue().run();
    }
    update_callbacks().run();
    events.run();
    run_save_listing();
}

void igame::level_frame() {
    igame_level* level = g_level;
    if (level) {
        level->frame_update(g_engine.state.load());
        level->frame();
    }
    // The environment is updated without a level too, and its third argument tells it so. When no
    // camera position can be had, the frame record keeps its default one.
    if (environment_manager* m = records.environments) {
        environment_frame f;
        f.now_ms = g_engine.timer.game_ms;
        f.view_distance = render_view_record()->distance;
        vec3f eye;
        if (uobject_services* services = uobject_get_services(); services && services->camera_position(&eye))
            f.camera_position = {eye.x, eye.y, eye.z, 1.0f};
        m->update(f, g_engine.timer.frame_seconds, level != nullptr, render_view_record());
    }
}

void igame::on_physics_reset(bool with_callbacks) {
    if (g_physics_world) g_physics_world->flush();
    if (g_entity_manager) g_entity_manager->process_pending();
    // With callbacks the flush and the pending entities are gone through a second time, because
    // the calls in between may queue new physics work or entities that must be settled as well.
    if (!with_callbacks) return;
    frame_calls().run();
    update_callbacks().run();
    if (g_physics_world) g_physics_world->flush();
    if (g_entity_manager) g_entity_manager->process_pending();
}

void igame::save_state(archive_stream& ar, uint64_t key) {
    (void)key;
    active_records.save_group(ar, active_group::level);
}

bool igame::load_state(archive_stream& ar, uint64_t key) {
    (void)key;
    // The records answer 0 for success, which becomes true here.
    return active_records.load(ar, save_header_version) == 0;
}

// ---- cgame ----------------------------------------------------------------------------------------

namespace {
// The engine timer's game milliseconds, read at each call: replicated states and covers run by it.
struct game_millisecond_clock final : net_clock, cover_clock {
    uint32_t now_ms() override { return g_engine.timer.game_ms; }
} game_clock;
} // namespace

// Does more than log: it also registers the script blocks and gives the input its action table, so
// it cannot be dropped as a mere message.
void cgame::print_version() {
    log_printf("%s SVN version %s\n", "uGame :: Tollamy", build_tag());
    register_script_blocks();
    if (g_input) g_input->set_action_table(game_action_table);
}

// The order of the steps is fixed by what they use: materials before anything that looks them up,
// and igame::init, where the campaign may be picked in a modal menu, before the leaderboard.
void cgame::cgame_init() {
    // Materials come first: the engine material table, bullets and entities resolve names in it.
    g_game_mtl_library.load();
    engine_materials.add_game_materials();
    anim_set_material_lookup(&g_game_mtl_library.names());
    loader_progress("GameMTL init");
    igame::init();
    loader_progress("GameBase init");
    // The run's leaderboard, now that the campaign is known.
    create_leaderboard();
    // A null world is accepted: its handlers are then not installed and the start goes on.
    if (cnx_world_base* w = cnx_world_create(&game_physics_services())) {
        w->set_impact_entities(&game_impact_answers());
        w->set_impact_handler(&impacts);
        w->set_cloth_prefetch_source(&soft_entity_prefetch());
    }
    loader_progress("PhysX: initialization");
    if (g_render) {
        // From here the renderer holds pointers to members of this game. Whatever is installed in
        // this block must be taken back in shutdown, or the renderer would keep pointers into a
        // game that is gone.
        g_render->level_data().level_sectors().set_collision(&sector_rays);
        g_render->install_scene_objects(&render_objects, &render_occlusion);
        g_render->set_ambient_objects(&render_objects);
        g_render->set_wallmark_objects(&wallmark_objects);
        g_render->install_frame_environment(&frame_environment);
        g_render->install_post_inputs(&combine_inputs);
        render_set_viewer_light(&render_objects);
        render_set_post_lighting_hooks(&render_objects);
        textures::instance().set_environment(&texture_environment);
        g_render->install_engine_materials(&engine_materials);
        g_render->set_wallmark_atlas(g_game_mtl_library.marks_texture().c_str(),
                                     g_game_mtl_library.marks_frame_width(),
                                     g_game_mtl_library.marks_frame_height());
    }
    tables.load_all();
    // Replicated states are stamped and sampled on the game's millisecond clock; covers rest by it.
    net_clock_install(&game_clock);
    cover_clock_install(&game_clock);
}

void igame::refresh_hud_texts() {
    if (hud) hud->refresh_texts();
}

// Undoes cgame_init: the renderer lets go first, then the physics world ends, then igame gives up
// the HUD and flares, and the material library, which the others look names up in, is emptied
// last.
void cgame::shutdown() {
    if (g_render) {
        g_render->install_scene_objects(nullptr, nullptr);
        g_render->set_ambient_objects(nullptr);
        g_render->set_wallmark_objects(nullptr);
        g_render->install_frame_environment(nullptr);
        g_render->install_post_inputs(nullptr);
        render_set_viewer_light(nullptr);
        render_set_post_lighting_hooks(nullptr);
        // Taken back only while it is this game's; an environment set by someone else stays.
        if (textures::instance().environment() == &texture_environment)
            textures::instance().set_environment(nullptr);
        g_render->install_engine_materials(nullptr);
        g_render->level_data().level_sectors().set_collision(nullptr);
    }
    cnx_world_destroy();
    // Installing answers the clock that was there before. If that was not this game's clock, it is
    // put back, so another owner's clock survives this shutdown.
    if (net_clock* was = net_clock_install(nullptr); was != &game_clock) net_clock_install(was);
    tables.release_sound_and_hit_types();
    igame::shutdown();
    // The lookup points into the library's names, so it is withdrawn before the library is
    // cleared.
    if (anim_material_lookup() == &g_game_mtl_library.names()) anim_set_material_lookup(nullptr);
    g_game_mtl_library.clear();
}

void cgame::on_level_unload() {
    igame::on_level_unload();
    if (g_level) {
        // A user pause and the input locks taken for the level are lifted here, so they do not
        // outlast it.
        g_level->player_input_gate.end_user_pause();
        g_level->player_input_gate.release_level_locks();
    }
    reset_level_stats();
    // The level's physics goes with it; the next level makes its scenes again. A saved game loaded
    // into the running level keeps the level's collision forms: its own steps release the scenes.
    if (g_physics_world && !loading_in_place_) g_physics_world->release_level(true, true);
}

void cgame::on_activate() {
    igame::on_activate();
    // on_deactivate switched the rumble off; it stays off when the player comes back to a paused
    // game.
    if (!paused_by_console() && g_input) g_input->enable_rumble();
}

void cgame::on_deactivate() {
    igame::on_deactivate();
    if (g_input) {
        g_input->disable_rumble();
        // A key held while the game loses the focus may be let go where the game does not see it,
        // so all are released now.
        g_input->request_release_all();
    }
}

void cgame::on_frame_begin() {
    igame::on_frame_begin();
    save_flow_step();
    if (ground::graph* g = nav_map_manager::instance()->current_graph()) g->clear_busy();
    // phase_done acts when the count reaches exactly 4. Without this reset the next frame would
    // count on from 5 and post_frame would not be queued again.
    phases_.store(0, std::memory_order_release);
}

// Collects the single-player maps whose name contains dlc_, each level once: of several records
// for one map the first gives the caption. Entries already in out count as listed. False means out
// of memory, and out keeps what was added so far.
bool cgame::addon_chapters(u_vector<addon_chapter>& out) const {
    for (const map_info& m : tables.map_list()) {
        if (m.mp_mode != 0 || m.map_name.empty() || !std::strstr(m.map_name.c_str(), "dlc_")) continue;
        bool listed = false;
        for (const addon_chapter& c : out)
            listed = listed || c.level == m.map_name;
        if (!listed && !out.push_back(addon_chapter{m.caption, m.map_name})) return false;
    }
    return true;
}

const u_vector<diary_level>& cgame::diary_levels() const {
    const std::string& campaign = g_core.campaign_marker;
    // For tessik the lower-case id is passed, however the marker spells it; other markers go
    // through as they are.
    return tables.diary_levels(str_iequal(campaign.c_str(), "tessik") ? "tessik" : campaign.c_str());
}

uint32_t cgame::weapon_price(uint32_t weapon_id, bool apply, bool second) const {
    float factor = 1.0f;
    const igame_level* level = g_level;
    if (apply && level && level->player_entity()) {
        player_difficulty_params p;
        if (player_difficulty_params_of(level->player_entity(), uint32_t(get_game_difficulty()), &p)) {
            // The difficulty factors count in 128ths: 128 leaves the price as it is and 96 gives
            // 0.75. The level's modifier multiplies that, so 0.75 with a modifier of 2 makes 1.5.
            // Without a level, a player or difficulty parameters the factor stays 1.
            factor = float(second ? p.difficulty_price_factor_alt : p.difficulty_price_factor) / 128.0f;
            factor *= level->price_modifier(weapon_id, p.price_base);
        }
    }
    return tables.weapon_price_of(weapon_id, factor, g_engine.network != 0);
}

bool cgame::resolve_item_key(const char* key, str_shared* name) const {
    const igame_level* level = g_level;
    cplayer* player = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
    if (!player) return false;
    const player_inventory_queries queries(*player);
    return ::resolve_item_key(&queries, key, name);
}

bool cgame::player_difficulty_flag() const {
    const igame_level* level = g_level;
    player_difficulty_params p;
    return level &&
           player_difficulty_params_of(level->player_entity(), uint32_t(get_game_difficulty()), &p) &&
           p.difficulty_flag != 0;
}

bool cgame::vorlan_mode() const {
    const igame_level* level = g_level;
    const cplayer* p = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
    const balance_set* b =
        p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
    return b && b->vorlan_mode;
}

// Resolves the second side, then the first, then asks whether the two fit together. The links and
// the optional outputs are written only after all three succeed, so a false answer leaves the
// caller's values alone. On success both links are replaced by the ends that were found.
bool cgame::check_link_pair(const void** holder, const str_shared& first_bone, uint16_t* first_index,
                            weak_ref& first, const str_shared& second_bone, uint16_t* second_index,
                            weak_ref& second, const char* failure_format) const {
    link_end a, b;
    uobject* second_object = second.get<uobject>();
    if (!resolve_link_side(second_object, second_bone, &b)) {
        if (failure_format && *failure_format)
            log_printf(failure_format,
                       second_object && !second_object->name.empty() ? second_object->name.c_str() : "");
        return false;
    }
    uobject* first_object = first.get<uobject>();
    if (!resolve_link_side(first_object, first_bone, &a)) {
        if (failure_format && *failure_format)
            log_printf(failure_format,
                       first_object && !first_object->name.empty() ? first_object->name.c_str() : "");
        return false;
    }
    if (!decide_link_pair(a, b, failure_format)) return false;
    first = a.link;
    second = b.link;
    if (holder) *holder = a.holder;
    if (first_index) *first_index = a.bone;
    if (second_index) *second_index = b.bone;
    return true;
}

int32_t cgame::weapon_index_of(uint32_t class_id) {
    // The comma expression builds the class lists before the reference to one of them is taken.
    const u_vector<class_index_entry>& l = (tables.build_class_lists(), tables.weapon_classes());
    // 0 and -1 both name "no class".
    const bool none = class_id == 0 || class_id == 0xFFFFFFFFu;
    // A search for 0 also finds an entry stored as -1, and the other way round; other ids must
    // match exactly. The first match counts, and -1 as the answer means that no entry matched.
    for (uint32_t i = 0; i < l.size(); ++i) {
        const uint32_t c = l[i].class_id;
        if (none ? (c == 0 || c == 0xFFFFFFFFu) : c == class_id) return int32_t(i);
    }
    return -1;
}

void cgame::notify_timed_listeners() {
    // Nobody is told while the engine is in another state, so the script clocks do not advance
    // during a load.
    if (g_engine.state.load() != engine_state_running) return;
    const uint32_t now = g_engine.timer.game_ms;
    for (timed_listener* l : timed_listeners)
        l->on_time(now);
    notify_script_clock(now, g_input && g_input->pad_connected());
}

void cgame::notify_script_clock(uint32_t now_ms, bool pad_connected) {
    // The time since the last call, and 0 on the first call or when the clock went back. From 1000
    // to 1016 it is 16. After a long stop from 1000 to 9000 it would be 8000, which the next line
    // cuts to the frame cap so that timers do not leap.
    uint32_t elapsed = script_clock_set_ && now_ms > script_clock_ms_ ? now_ms - script_clock_ms_ : 0;
    elapsed = std::min(elapsed, g_engine.timer.frame_cap_ms());
    script_clock_ms_ = now_ms;
    script_clock_set_ = true;
    // A once-only clock leaves the list from its own call: the slot is read again before moving on.
    for (uint32_t i = 0; i < script_timers.size();) {
        vs_game_timer_listener* l = script_timers[i];
        l->on_game_time(elapsed);
        // With A, B and C, when B leaves during its call C moves into slot 1, the entry there is
        // no longer B, and the index stays so that C is called next.
        if (i < script_timers.size() && script_timers[i] == l) ++i;
    }
    const int8_t pad = pad_connected ? 1 : 0;
    // A negative value means that no state has been seen yet, so the first pass records the pad
    // without reporting a change.
    const bool changed = pad_seen_ >= 0 && pad != pad_seen_;
    pad_seen_ = pad;
    if (!changed) return;
    for (uint32_t i = 0; i < pad_listeners.size();) {
        vs_gamepad_listener* l = pad_listeners[i];
        l->on_gamepad(pad_connected);
        if (i < pad_listeners.size() && pad_listeners[i] == l) ++i;
    }
}

namespace {

// The characters as the cover search queue sees them.
struct cover_search_entities final : cover_search_world {
    bool entity_alive(const weak_ref& o) const override {
        const centity* c = uobject_cast<centity>(o.get<uobject>());
        return c && c->health > 0.0f;
    }
    void run_cover_choice(const weak_ref& o) override {
        // The character may have gone between asking for cover and its turn in the queue, so the
        // link and the brain are both tested.
        base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
        if (n && n->brain) n->brain->run_deferred_cover_choice();
    }
};

} // namespace

cover_search_world& game_cover_search_world() {
    // Made at the first call and kept until the program ends, so the reference stays good for
    // whoever holds it. It has no state of its own.
    static cover_search_entities world;
    return world;
}

void cgame::on_frame() {
    trace("igame::on_frame");
    notify_timed_listeners();
    igame::on_frame();
    // Without a level the two phase reports further down are not made either, which matters for
    // the count in phase_done.
    if (!g_level) return;
    if (!paused_by_console()) {
        trace("area hits");
        // The hits are handed to the task pool and not worked off here; a paused game does not
        // start them.
        g_engine.tasks.push(task{&area_hit_queue::frame_task, &area_hit_queue::instance()});
    }
    trace("platform state");
    trace("ai map");
    trace("update lists");
    g_engine.world_lists.run(g_engine.timer.game_ms, paused_by_console(), g_level ? g_level->state : 0);
    trace("wait entity jobs");
    // Waits for the entity jobs, so the steps below, which detach and destroy entities, do not run
    // beside them.
    if (g_entity_manager) g_entity_manager->action_wait_idle();
    trace("ai groups");
    game_ai_groups_frame();
    trace("cover strategy");
    // On the game thread: the choice locks covers other brains hold and read.
    if (!paused_by_console()) cover_searches.update(g_engine.timer.game_ms, game_cover_search_world());
    game_log_held_covers();
    // Hits and notices queued by the world's callbacks reach their entities every frame; a save
    // waits for these queues to be empty. Deaths go to the task pool.
    if (g_entity_manager) g_entity_manager->process_notifications(false);
    trace("player items");
    trace("timed listeners");
    trace("sound-update");
    g_level->flush_sound_events();
    phase_done("sound-update");
    trace("detach queue");
    // Detaches come before removals, so an entity queued for both is detached before it is
    // destroyed.
    process_detach_queue();
    trace("removal list");
    process_removal_list();
    trace("parent links");
    if (g_entity_manager) g_entity_manager->process_links();
    trace("bullets");
    // Last frame's hits first: the flights about to start append the next ones.
    g_level->bullets.process_hits();
    // The frame's drawing takes the bullets where their last flights left them.
    g_level->bullets.copy_for_render();
    g_level->bullets.dispatch_flights();
    trace("ai map changes");
    if (ground::graph* g = nav_map_manager::instance()->current_graph())
        g->schedule_apply_changes(g_engine.tasks);
    trace("cgame::on_frame");
    phase_done("cgame::on_frame");
}

// Counts the finished phases of a frame, which may be reported from different threads. fetch_add
// answers the old count, so only the caller that takes it from 3 to 4 goes on; earlier and later
// ones return. The acquire and release ordering lets that caller see what the other three wrote
// before they reported. It calls run_all for the tasks already queued before it pushes post_frame.
void cgame::phase_done(const char* name) {
    (void)name;
    if (phases_.fetch_add(1, std::memory_order_acq_rel) + 1 != 4) return;
    g_engine.tasks.run_all();
    g_engine.tasks.push(task{&cgame::post_frame, this});
}

void cgame::post_frame(void* game) {
    cgame* g = static_cast<cgame*>(game);
    trace("post-frame");
    // Input and the idle update need no level, so they come before the level test below and work
    // at the menus as well.
    if (g_engine.state.load() == engine_state_running) {
        trace("input");
        bool had_input = false;
        if (g_input) {
            // Both settings are read from the console each time, so a change made in the options
            // takes effect with the next input update.
            g_input->set_sticks_swapped(console_is_one("g_input_hand"));
            g_input->set_triggers_swapped(console_is_one("g_swap_l1r1_l2r2"));
            g_input->update(&had_input);
        }
        // The level's any-input list hears every running frame that saw input, whichever
        // receiver took it (during play the player's, not the menus').
        if (had_input && g_level) g_level->script_events.report_level_event(level_event::any_input);
        if (g_entity_manager) g_entity_manager->idle_update();
    }
    igame_level* level = g_level;
    if (!level) return;
    trace("player");
    if (level->input.attached) {
        trace("input receiver");
        // Runs after the input update and before the camera, so the view of this frame already
        // answers to this frame's input.
        level->input.update();
    }
    trace("camera manager");
    if (g && g->records.cameras) g->records.cameras->update(g_engine.timer.frame_seconds);
    // The listener follows the view the camera just left: its position, direction and up vector,
    // and hears the reverb and echo of the sound zone it stands in. The sound update runs on the
    // pool's workers.
    if (g_sound) {
        str_shared reverb, echo;
        float reverb_level = 0.0f, echo_level = 0.0f;
        level->environment.sound_effect_at(g_engine.view.position, reverb, reverb_level, echo, echo_level);
        g_sound->set_zone_acoustics(reverb, reverb_level, echo, echo_level);
        g_sound->set_listener(g_engine.view.position, g_engine.view.direction, g_engine.view.normal, false);
    }
    trace("hud");
    // Queued last, when the camera has already moved the view the HUD is drawn over.
    if (g && g->hud) g_engine.tasks.push(task{&hud_update_job, g->hud});
}

void cgame::on_physics_reset(bool with_callbacks) {
    igame::on_physics_reset(with_callbacks);
}

bool cgame::is_final_campaign_level(const char* level_name) const {
    if (!level_name) return false;
    // The first campaign's last level is a content setting ("campaign_final_levels").
    const char* const ulmar_final = tables.ulmar_final_level.empty() ? "" : tables.ulmar_final_level.c_str();
    static const char* const tessik_final = "tessik\\l20_d6_defense";
    const std::string& campaign = g_core.campaign_marker;
    const bool tessik = str_iequal(campaign.c_str(), "tessik");
    const bool ulmar = str_iequal(campaign.c_str(), "ulmar");
    const bool is_tessik = std::strcmp(level_name, tessik_final) == 0;
    // The first test keeps an unset level setting from matching an empty level name.
    const bool is_ulmar = *ulmar_final && std::strcmp(level_name, ulmar_final) == 0;
    if (tessik) return is_tessik;
    if (ulmar) return is_ulmar;
    return is_tessik || is_ulmar;
}

// The game's menu mode is the HUD's UI mode 1: the HUD centres its cursor and holds its input,
// and the level's own receiver takes the keys, the mouse and the pad (its menu keys and the world
// object under the cursor); leaving it gives them back. The HUD's switch attaches or detaches the
// level's receiver and hides the console; without a HUD the level's switch is called directly.
void cgame::set_menu_mode(bool on) {
    igame_level* level = g_level;
    if (!level) return;
    if (hud)
        hud->set_ui_mode(on ? 1 : 0);
    else
        level->set_input_capture(on ? 1 : 0);
}

bool igame::load_player(const storage_data_t* state) {
    igame_level* level = g_level;
    return level && load_player_image(state);
}

void cgame::next_level(const char* level_name) {
    igame_level* level = g_level;
    if (!level) {
        // Before any level there is no player to carry: said once, and nothing changes.
        cplayer::on_level_change(false);
        return;
    }
    // A copy, because it may come from the level's own next_level and must outlast that level when
    // change_map takes it down.
    std::string name = level_name && *level_name ? std::string(level_name) : level->next_level;
    level->script_events.report_level_event(level_event::next_level);
    // The deferred form readies the player; a change is pending only when it found one.
    if (cplayer::on_level_change(false) != 0) {
        level->level_change = 1;
        // After the campaign's last level there is no level to carry the player into, so nothing
        // is saved for one.
        if (!is_final_campaign_level(level->name.c_str()))
            console::instance()->execute("save_player %s", name.c_str());
    }
    console::instance()->execute("change_map %s", name.c_str());
    // The global is read again, since change_map may have replaced the level that the local
    // pointer names.
    if (g_level) g_level->level_change = 0;
    if (g_physics_world) g_physics_world->flush();
}

namespace {
// A delegate calls its function with its object as the argument. Here the object slot carries the
// address of a plain function, and this turns it back into one and calls it, as
// play_benchmark_track needs.
void call_plain(void* f) {
    reinterpret_cast<void (*)()>(f)();
}
} // namespace

bool cgame::start_level() {
    uint32_t keep = 1;
    end_loading_screen(&keep);
    return false;
}

void cgame::fill_diary_list(ui_window* window) {
    game_ui* ui = game_ui_installed();
    ui_item_list* list = ui ? ui->child_list(window, "list_box") : nullptr;
    if (!list) return;
    // An id of -1 means that no note was asked for, so there is nothing to select by.
    if (diary_note_id == -1) diary_select_by_id = false;
    diary_fill_context c;
    c.levels = &diary_levels();
    const str_shared placeholder("diary_not_collected");
    // The first campaign's id, whatever case its installed marker ("Ulmar") spells it in.
    if (str_iequal(g_core.campaign_marker.c_str(), "ulmar")) c.placeholder = &placeholder;
    // The player's slot: the session's slot of the level's player, in single play the own one.
    const igame_level* level = g_level;
    uint32_t slot = net_session::no_slot;
    if (level)
        if (const uobject* p = level->player.get<uobject>()) slot = g_net_session.slot_of(p->id);
    // In single play the own slot stands in when the player's entity has none. In a network game a
    // missing slot stays missing, and the list is filled without slot data.
    if (slot == net_session::no_slot && !g_engine.network) slot = g_net_session.own_slot();
    c.slot = slot != net_session::no_slot ? g_net_session.slot_props(slot) : nullptr;
    c.current_level = level && !level->name.empty() ? level->name.c_str() : "";
    c.game = this;
    c.select_by_id = diary_select_by_id;
    c.note_id = diary_note_id;
    fill_diary_items(*list, c);
    // The request holds for one filling: the next one selects no note unless open_diary asked
    // again.
    diary_note_id = -1;
    diary_select_by_id = false;
}

void cgame::open_diary(int32_t note_id) {
    // The choice is stored before the menu opens, because fill_diary_list reads it when the list
    // is built.
    diary_select_by_id = true;
    diary_note_id = note_id;
    if (game_ui* ui = game_ui_installed()) ui->open_menu_if_none("diary_menu");
}

uint32_t cgame::kill_clock_ms() const {
    return g_engine.timer.game_ms;
}

bool cgame::add_death_listener(vs_death_listener* l) {
    if (!l) return false;
    // Adding a listener twice answers true and leaves one entry, so a single removal takes it out.
    for (vs_death_listener* o : kill_listeners)
        if (o == l) return true;
    return kill_listeners.push_back(l);
}

void cgame::remove_death_listener(vs_death_listener* l) {
    for (uint32_t i = 0; i < kill_listeners.size(); ++i)
        if (kill_listeners[i] == l) {
            kill_listeners.erase(i);
            return;
        }
}

void cgame::notify_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) {
    // A listener's outputs may switch triggers on or off, and with them the list.
    u_vector<vs_death_listener*> told;
    // The calls go through this copy, and each listener is looked up in the real list again just
    // before its turn. One removed by an earlier listener is only compared, never called; one
    // added meanwhile first hears of the next death.
    for (vs_death_listener* l : kill_listeners)
        told.push_back(l);
    for (vs_death_listener* l : told) {
        bool listed = false;
        for (vs_death_listener* o : kill_listeners)
            listed = listed || o == l;
        if (listed) l->on_death(victim, initiator, head, flame);
    }
}

void cgame::record_kill(const weak_ref& killer, const weak_ref& victim, const void* extra) {
    session_kill_slots slots(g_net_session);
    kills.record(killer, victim, extra, slots, kill_clock_ms());
}

void cgame::on_player_death(const hit_desc& hit, const weak_ref& player, const damage_record_list& dealt) {
    const uobject* who = player.get<uobject>();
    const uobject* killer = hit.initiator.get<uobject>();
    log_printf("* [game] player [%s] died, killed by [%s]",
               who && !who->name.is_null() ? who->name.c_str() : "",
               killer && !killer->name.is_null() ? killer->name.c_str() : "");
    // The damage list travels as an untyped pointer, so whatever reads it on this path must expect
    // a damage_record_list. The pointer is to the caller's list.
    record_kill(hit.initiator, player, &dealt);
}

void cgame::set_credits(uint32_t flag) {
    if (game_ui* ui = game_ui_installed()) ui->set_credits(flag != 0);
}

void cgame::draw_video_overlay() {
    // The credits are drawn first, so the loading overlay comes out on top of them.
    if (game_ui* ui = game_ui_installed()) ui->draw_credits();
    loading.draw_video_overlay();
}

bool cgame::play_benchmark_track(const char* name, void (*on_end)()) {
    camera_manager* cams = records.cameras;
    if (!cams || !name) return false;
    const str_shared track_name(name);
    const delegate end(function_address(on_end), function_address(&call_plain));
    // A track that already plays is not started again; it only gets the new end callback in place
    // of its old one.
    if (camera_track_player* t = cams->find_playing(track_name)) {
        t->set_on_end(end);
        return true;
    }
    camera_track_player* t = cams->start_track(track_name, false, 0.0f, weak_ref(), 0, 0.0f);
    if (!t) return false;
    // Set under the lock: the track already plays.
    lock_guard<spin_lock> g(cams->lock);
    t->set_on_end(end);
    return true;
}

void cgame::map_load_started(const char* name) {
    g_net_session.map_load_started(name);
}

void cgame::reload_net_values() {
    g_net_session.reload_values();
}

void cgame::level_running() {
    g_net_session.level_running();
}
