#include "game/session/save/game_save.h"

#include <cstring>
#include <new>
#include <utility>

#include <string>

#include "animation/resources/anim_resource_manager.h"
#include "core/archive/archive_stream.h"
#include "core/async/async_queue.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/session/save/entity_pieces.h"
#include "game/session/save/save_files.h"
#include "physics/world/physics_world.h"
#include "platform/os/os_clock.h"
#include "core/strings/str_helpers.h"

namespace {

// The level's own chunks of the header: archives with a string table, unsized and chunked.
constexpr uint8_t level_chunk_flags =
    archive_stream::flag_string_table | archive_stream::flag_unsized | archive_stream::flag_chunked;

// Appends the chunk with what write puts into its archive; the bytes it added.
template <class Write> uint32_t write_level_chunk(storage_data_t* header, const char* name, Write write) {
    const uint32_t before = header->content_length();
    header->wb.section_push(crc32_text(name));
    if (ref_ptr<archive_stream> ar = archive_writer_create(header, level_chunk_flags)) {
        write(*ar);
        ar->finish();
    }
    header->wb.section_pop();
    return header->content_length() - before;
}

// Exchanges what two saves hold (neither is copied).
void swap_saves(save_data& a, save_data& b) {
    std::swap(a.state, b.state);
    save_section* as[3] = {&a.header, &a.dynamic, &a.active};
    save_section* bs[3] = {&b.header, &b.dynamic, &b.active};
    for (int i = 0; i < 3; ++i) {
        std::swap(as[i]->data, bs[i]->data);
        std::swap(as[i]->unpacked_size, bs[i]->unpacked_size);
    }
    u_vector32<save_chunk> chunks(static_cast<u_vector32<save_chunk>&&>(a.chunks));
    a.chunks = static_cast<u_vector32<save_chunk>&&>(b.chunks);
    b.chunks = static_cast<u_vector32<save_chunk>&&>(chunks);
}

uint32_t elapsed_ms(uint64_t since) {
    return uint32_t((plat::counter() - since) * 1000 / plat::counter_frequency());
}

} // namespace

// A filled checkpoint packed on the I/O process thread; its completion (the main thread) hands it
// back to the game object.
class checkpoint_pack_request final : public io_request {
  public:
    checkpoint_pack_request(cgame& game, storage_ref container, uint32_t generation)
        : io_request(""), game_(game), container_(static_cast<storage_ref&&>(container)),
          generation_(generation) {}
    void read() override {}
    void decompress() override {}
    bool needs_process() override { return true; }
    void process() override {
        if (save.state == save_state_filled) cgame::pack_checkpoint(save, container_.get());
    }
    void complete() override { game_.on_save_compressed(save, container_, generation_); }
    save_data save;

  private:
    cgame& game_;
    storage_ref container_;
    uint32_t generation_;
};

bool game_save_make(save_data& save, entity_manager* entities, igame_level* level, const char* level_name,
                    const char* build) {
    const uint64_t started = plat::counter();
    save.clear();
    storage_ref header(memory_writer::create());
    if (!header) {
        log_printf("! save: out of memory");
        return false;
    }
    header->wb.reserve_cold(1024, false, true);
    write_save_header(header.get(), level_name, build);
    // The first chunk: the level's start properties as they stand now, then its dynamic state.
    const uint32_t dynamic_bytes =
        write_level_chunk(header.get(), "chunk_level_dynamic", [&](archive_stream& ar) {
            if (!level) return;
            level->save_properties(ar);
            level->save_dynamic(ar);
        });
    log_printf("*header* l-dyn : %d bytes", int(dynamic_bytes));
    log_printf("*header* l-act : %d bytes",
               int(write_level_chunk(header.get(), "chunk_level_active", [&](archive_stream& ar) {
                   if (level) level->save_active(ar);
               })));
    log_printf("*header* a-all : %d bytes", int(header->content_length()));
    if (header->failed()) {
        log_printf("! save: out of memory");
        return false;
    }
    save.header.data = header;
    save.state = save_state_filled;
    if (entities) {
        patch_base none;
        const uint64_t pieces_started = plat::counter();
        level_entity_io io(*entities, g_engine.tasks, level ? level->patches : none,
                           level ? level->player_entity() : nullptr);
        if (!io.save_entities(save.chunks)) {
            save.clear();
            return false;
        }
        log_printf("*2: %d", int(elapsed_ms(pieces_started)));
    }
    log_printf("total : gamesave [%d ms]", int(elapsed_ms(started)));
    return true;
}

bool game_save_level(const storage_data_t* header, str_shared* level) {
    if (header && read_save_header_bytes(header->bytes(), header->content_length(), level)) return true;
    log_printf("! Failed to load save : there is wrong build version/save is corrupted");
    return false;
}

// The payload of the level chunk at index (0 dynamic, 1 active) behind the save header: the chunks
// are taken in order, their ids not compared. False when the header or a chunk is damaged; a save
// that ends before the chunk gives an empty payload.
bool game_save_level_chunk(const storage_data_t* header, uint32_t index, const uint8_t** data,
                           uint32_t* size) {
    *data = nullptr;
    *size = 0;
    uint32_t at = 0;
    if (!header || !read_save_header_bytes(header->bytes(), header->content_length(), nullptr, &at))
        return false;
    const uint32_t n = header->content_length();
    for (uint32_t i = 0;; ++i) {
        if (n - at < 8) return true; // no such chunk: nothing to restore
        uint32_t length = 0;
        std::memcpy(&length, header->bytes() + at + 4, 4);
        if (length > n - at - 8) {
            log_printf("! load: the saved level chunk runs past the header");
            return false;
        }
        if (i == index) {
            *data = header->bytes() + at + 8;
            *size = length;
            return true;
        }
        at += 8 + length;
    }
}

bool game_save_level_properties(const storage_data_t* header, igame_level* level) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!game_save_level_chunk(header, 0, &data, &size)) return false;
    if (size == 0 || !level) return true;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data, size);
    if (!ar || !level->load_properties(*ar)) return false;
    return level->load_dynamic(*ar);
}

uint32_t game_save_level_active(const storage_data_t* header, igame_level* level) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!game_save_level_chunk(header, 1, &data, &size)) return 1;
    if (size == 0 || !level) return 0;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data, size);
    if (!ar) return 1;
    return level->load_active(*ar, save_header_version);
}

int32_t game_save_own_player_id() {
    if (!g_engine.network) return own_player_first;
    const uint32_t slot = g_net_session.own_slot();
    const auto& slots = g_net_session.slots();
    if (slot >= slots.size() || slots[slot].entity_id < 0) return own_player_none;
    return slots[slot].entity_id;
}

uobject* game_save_own_player(entity_manager& entities, int32_t own_id) {
    if (own_id == own_player_none) return nullptr;
    u_vector32<ref_ptr<uobject>> all;
    entities.numbered_entities(all);
    for (const ref_ptr<uobject>& e : all)
        if (uobject_is<cplayer>(e.get()) && (own_id == own_player_first || e->id == uint16_t(own_id)))
            return e.get();
    return nullptr;
}

bool game_save_readable(const storage_data_t* dynamic, const storage_data_t* active, entity_manager* entities,
                        igame_level* level) {
    if (!entities) return true;
    patch_base none;
    level_entity_io io(*entities, g_engine.tasks, level ? level->patches : none,
                       level ? level->player_entity() : nullptr);
    if (io.pieces_readable(dynamic, active)) return true;
    log_printf("! Failed to load save : there is wrong build version/save is corrupted");
    return false;
}

bool game_save_apply(const storage_data_t* dynamic, const storage_data_t* active, entity_manager* entities,
                     igame_level* level, int32_t own_player) {
    if (!entities) return true;
    patch_base none;
    level_entity_io io(*entities, g_engine.tasks, level ? level->patches : none,
                       level ? level->player_entity() : nullptr);
    // The level's entities go only once the save is known to read whole.
    if (!io.pieces_readable(dynamic, active)) {
        log_printf("! Failed to load save : there is wrong build version/save is corrupted");
        return false;
    }
    entities->destroy_all();
    entities->process_destroy_queue();
    memory_reader d(dynamic ? dynamic->bytes() : nullptr, dynamic ? int32_t(dynamic->content_length()) : 0);
    memory_reader a(active ? active->bytes() : nullptr, active ? int32_t(active->content_length()) : 0);
    const bool ok = io.load_dynamic_pieces(d);
    if (level) level->reload_added_entities();
    entities->process_links();
    // The level's player went with the entities it had: the re-created one takes its place. In a
    // network game the save holds every peer's player; a peer takes only its own slot's, and none
    // before its slot has one.
    if (level && !level->player_entity()) {
        if (uobject* own = game_save_own_player(*entities, own_player)) level->set_player(own);
    }
    // The player's hands, knife and torch were made again: its links find them by id.
    if (level && level == g_level) cplayer::refresh_attached_links();
    return io.load_active_pieces(a, save_header_version) && ok;
}

// ---- the game object's saves ---------------------------------------------------------------------

namespace {

// The save folder as the save location; empty when there is none.
str_shared save_location() {
    const char* folder = user_folder(1);
    return str_shared(folder ? folder : "");
}

// The platform's way back to the main menu, unless it is already on its way there.
void back_to_main_menu() {
    xbox_state* x = g_xbox;
    if (x && !x->has_notification(3) && !x->has_notification(4)) x->push_notification(4);
}

// A loaded level must be the save's own (level names compare without regard to case).
bool level_matches(const str_shared& level) {
    igame_level* current = g_level;
    if (!current || str_iequal(current->name.c_str(), level.c_str())) return true;
    log_printf("! load: the save is of level '%s', not of the loaded '%s'", level.c_str(),
               current->name.c_str());
    return false;
}

} // namespace

void cgame::save(const char* name) {
    if (g_engine.benchmark || !g_level || !save_name_acceptable(name)) return;
    // A dead player's last moment is not a checkpoint.
    if (uobject* player = g_level->player_entity(); player && !player->is_alive()) return;
    const str_shared file = campaign_save_name(name);
    lock_guard<spin_lock> g(save_lock_);
    if (save_request >= save_flow_load_requested) {
        // The state word holds one flow at a time: a load under way is not overwritten.
        log_printf("!saving of checkpoint [%s] skipped due to a saved game being loaded", file.c_str());
        return;
    }
    if (save_request != save_flow_idle) {
        log_printf("!saving of checkpoint [%s] skipped due to acting saving to checkpoint [%s]", file.c_str(),
                   checkpoint_name_.c_str());
        return;
    }
    checkpoint_name_ = file;
    save_request = 1;
}

void cgame::serialise_save() {
    // Entities with links or notices still queued, or replication events not yet applied, are
    // between two states: the save waits for the next update.
    entity_manager* m = g_entity_manager;
    const bool deferred = m && (m->links_dirty() || m->notifications_dirty());
    const uint32_t net_events = (m && m->network_game) ? 0 : g_net_session.events.size();
    if (deferred || net_events) {
        log_printf("! cannot save @ time %d sec [def-act: %s] [net-evt: %s, %d]",
                   int(g_engine.timer.game_ms / 1000), deferred ? "exist" : "none",
                   net_events ? "exist" : "none", int(net_events));
        lock_guard<spin_lock> g(save_lock_);
        save_request = 1;
        return;
    }
    str_shared file;
    uint32_t generation = 0;
    {
        lock_guard<spin_lock> g(save_lock_);
        file = checkpoint_name_;
        generation = ++pack_generation_;
    }
    igame_level* level = g_level;
    // The write takes its own container along: a later save or load changes the game's current one
    // before the write may have run.
    storage_ref container(memory_writer::create());
    if (level && !file.empty() && container &&
        game_save_make(pending_save_, g_entity_manager, level, level->name.c_str(), build_tag())) {
        pending_level_ = str_shared(level->name.c_str());
        // Packing is the I/O threads' work: the game thread only hands the filled save over, and
        // the main thread takes it back packed.
        async_queue* io = g_async;
        if (io && io->running()) {
            checkpoint_pack_request* r =
                new (std::nothrow) checkpoint_pack_request(*this, container, generation);
            if (r) {
                swap_saves(r->save, pending_save_);
                io->push(r);
                return;
            }
        }
        pack_checkpoint(pending_save_, container.get());
        save_data packed;
        swap_saves(packed, pending_save_);
        on_save_compressed(packed, container, generation);
        return;
    }
    if (level) log_printf("! the game could not be saved as '%s'", file.empty() ? "" : file.c_str());
    pending_save_.clear();
    lock_guard<spin_lock> g(save_lock_);
    save_request = 0;
}

bool cgame::pack_checkpoint(save_data& save, storage_data_t* container) {
    if (step_trace) step_trace("checkpoint pack");
    return save_pack(save, 0) && save_write_memory(save, container);
}

void cgame::on_save_compressed(save_data& packed, const storage_ref& container, uint32_t generation) {
    {
        lock_guard<spin_lock> g(save_lock_);
        // A load or a later checkpoint took over meanwhile: this one is of a state that is gone.
        if (save_request != save_flow_compressing || generation != pack_generation_) return;
        if (packed.state != save_state_packed) {
            log_printf("! the game could not be saved as '%s'",
                       checkpoint_name_.c_str() ? checkpoint_name_.c_str() : "");
            save_request = save_flow_idle;
            return;
        }
        swap_saves(pending_save_, packed);
        pending_container_ = container;
        safe_zone_due_ = g_engine.timer.game_ms + save_safe_zone_ms;
        save_request = save_flow_safe_zone;
    }
    // One call when the safe zone is left; an earlier one still queued is replaced.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        const delegate zone = make_member_delegate<&igame::serial_safe_save_zone_reached>(this);
        while (q->remove(zone)) {
        }
        q->add(zone, safe_zone_due_);
    }
}

void cgame::serial_safe_save_zone_reached() {
    save_safe_zone_step();
}

void cgame::drop_saves() {
    // While its write still waits, the save in memory is the only whole copy: it keeps answering.
    if (deferred_count() == 0) {
        lock_guard<spin_lock> g(records.save.lock);
        published_name_ = str_shared();
    }
    // The packed bytes stay: a queued write without data of its own still takes them.
    lock_guard<spin_lock> g(save_lock_);
    if (save_request != save_flow_safe_zone) return;
    pending_save_.clear();
    pending_container_ = storage_ref();
    save_request = save_flow_idle;
}

void cgame::save_safe_zone_step() {
    if (save_request != 3 || !g_level) return;
    // Wrap-safe: the game clock may pass 2^32 ms between the write and its safe zone.
    if (int32_t(g_engine.timer.game_ms - safe_zone_due_) < 0) return;
    if (save_disabled) {
        pending_save_.clear();
        pending_container_ = storage_ref();
        lock_guard<spin_lock> g(save_lock_);
        save_request = 0;
        return;
    }
    // A player who died meanwhile keeps it waiting until a load or a new level ends it.
    uobject* player = g_level->player_entity();
    if (player && !player->is_alive()) return;
    lock_guard<spin_lock> g(save_lock_);
    save_request = 4;
}

void cgame::write_checkpoint() {
    str_shared file;
    {
        lock_guard<spin_lock> g(save_lock_);
        if (save_request != 4) return;
        file = checkpoint_name_;
    }
    records.save.take_packed(pending_save_);
    {
        lock_guard<spin_lock> g(records.save.lock);
        published_name_ = file;
    }
    // The campaign's automatic save is the one to continue from.
    if (file == campaign_save_name(nullptr)) continue_name = file;
    const str_shared location = save_location();
    if (!location.empty()) save_profile_name = location;
    // Queued behind any write still waiting, not in its place: each save goes to its own file.
    queue_storage_request(
        storage_write_request::create_packed(file.c_str(), pending_level_.c_str(), pending_container_.get()),
        false);
    pending_container_ = storage_ref();
    lock_guard<spin_lock> g(save_lock_);
    save_request = 0;
}

namespace {

void drop_announced_motions() {
    if (anim_resource_manager* anim = anim_manager()) anim->drop_caches();
}

} // namespace

bool cgame::load_during_map_load(const char* save_name) {
    if (!save_name_acceptable(save_name)) return false;
    const str_shared file = campaign_save_name(save_name);
    const char* name = file.c_str() ? file.c_str() : "";
    log_printf("*SL: content_open: %s [%s]", name, "read");
    log_printf("igame::internal_load - %s", name);
    return load_saved_game(name, 0);
}

bool cgame::load_saved_game(const char* name, uint32_t argument) {
    (void)argument;
    // Inside a map load the level is fresh; otherwise the save goes into the running one.
    const bool in_place = g_engine.state.load() != engine_state_map_load;
    begin_load();
    return end_load(load_named_save(name, in_place));
}

void cgame::reset_for_load_in_place() {
    igame_level* level = g_level;
    if (!level) return;
    trace_load_step("reset_view");
    level->reset_view(true);
    on_physics_reset(true);
    if (entity_manager* m = g_entity_manager) {
        m->action_wait_idle();
        m->process_destroy_queue();
    }
    loading_in_place_ = true;
    on_level_unload();
    loading_in_place_ = false;
    trace_load_step("reset_runtime");
    level->reset_runtime();
    // The running physics stops before the level's state is replaced: a step still simulating
    // ends, the entities go (the save is known to read whole) and their physics is released at
    // once, so the scene the level keeps holds nothing of them when the saved ones arrive.
    cnx_world_base* w = g_physics_world;
    if (w) w->finish_step();
    if (entity_manager* m = g_entity_manager) {
        m->destroy_all();
        m->process_destroy_queue();
    }
    if (w) w->process_queues();
}

void cgame::begin_load() {
    const char* ending = nullptr;
    {
        lock_guard<spin_lock> g(save_lock_);
        // A checkpoint still on its way was of the state about to be replaced; a load still ending
        // gives its pause to this one.
        pending_save_.clear();
        pending_container_ = storage_ref();
        ending = pause_name_;
        pause_name_ = nullptr;
        frame_delay_ = 0;
        save_request = save_flow_load_requested;
    }
    if (ending) g_engine.pop_pause(ending);
    g_engine.push_pause("gameload");
}

bool cgame::end_load(bool loaded) {
    if (!loaded) {
        {
            lock_guard<spin_lock> g(save_lock_);
            save_request = save_flow_idle;
        }
        g_engine.pop_pause("gameload");
        return false;
    }
    {
        lock_guard<spin_lock> g(save_lock_);
        save_request = save_flow_load_finishing;
    }
    // The level's start-game step keeps quiet and its loaded-game step speaks for a saved game.
    if (g_level) g_level->loaded_from_save = 1;
    finish_load();
    return true;
}

void cgame::finish_load() {
    g_engine.clear_message(nullptr);
    // The level runs a few frames on the state just read before play is let go.
    lock_guard<spin_lock> g(save_lock_);
    frame_delay_ = 3;
    pause_name_ = "gameload";
    save_request = save_flow_load_ending;
}

void cgame::end_load_pause() {
    const char* reason = nullptr;
    {
        lock_guard<spin_lock> g(save_lock_);
        reason = pause_name_;
        pause_name_ = nullptr;
        save_request = save_flow_idle;
    }
    if (reason) g_engine.pop_pause(reason);
    // What the loaded entities queued for the end of the load runs once play is let go.
    callbacks(4).run();
}

namespace {
bool loading_holds_engine() {
    const uint32_t s = g_engine.state.load();
    return (s & (engine_state_map_load | engine_state_wait_key | engine_state_save_load)) != 0;
}
} // namespace

void cgame::save_flow_step() {
    uint32_t state = 0;
    {
        lock_guard<spin_lock> g(save_lock_);
        state = save_request;
        if (state == save_flow_idle) return;
        // The frames a loaded game settles in are frames it runs: the loading screen's own frames
        // hold its keys, and play let go under it would lose the first keys meant for the game.
        if (state == save_flow_load_ending && loading_holds_engine()) return;
        // The step is taken in the frame the delay runs out.
        if (frame_delay_ && --frame_delay_ != 0) return;
    }
    switch (state) {
    case save_flow_publishing:
        write_checkpoint();
        break;
    case save_flow_load_finishing:
        finish_load();
        break;
    case save_flow_load_ending:
        end_load_pause();
        break;
    default:
        // Requests, writes, safe zones and reads belong to the game update and the loads.
        break;
    }
}

void cgame::continue_game() {
    if (continue_name.empty()) {
        log_printf("!P: invalid continue");
        return;
    }
    console::instance()->execute("gameload %s", "auto_save");
}

bool cgame::save_level_of(str_shared& name, str_shared* level) {
    if (!save_name_acceptable(name.c_str())) return false;
    const str_shared file = campaign_save_name(name.c_str());
    name = file;
    {
        lock_guard<spin_lock> g(records.save.lock);
        if (records.save.packed.state == save_state_packed && published_name_ == file) {
            storage_ref header;
            if (save_unpack(records.save.packed, &header, nullptr, nullptr, true) && header &&
                read_save_header_bytes(header->bytes(), header->content_length(), level))
                return true;
        }
    }
    // Only the header is read: no data is handed back, and a game save is what is asked for.
    log_printf("*SL: touch name(%s) data(%s) mname(%s) gamesave(%s)", file.c_str(), "-",
               level && level->c_str() ? level->c_str() : "", "+");
    log_printf("*SL: content_open: %s [%s]", file.c_str(), "read");
    int32_t kind = 0;
    return read_saved_file_header(file.c_str(), level, &kind) == 1;
}

void cgame::set_quick_save(storage_data_t* data) {
    lock_guard<spin_lock> g(quick_save_lock_);
    quick_save_ = storage_ref(data);
}

bool cgame::has_quick_save() {
    lock_guard<spin_lock> g(quick_save_lock_);
    return quick_save_.get() != nullptr;
}

void cgame::drop_quick_save() {
    storage_ref dropped;
    {
        lock_guard<spin_lock> g(quick_save_lock_);
        dropped = static_cast<storage_ref&&>(quick_save_);
    }
}

bool cgame::load_named_save(const char* name, bool in_place) {
    // Names arrive with the campaign's prefix; what follows it is the save's own name.
    if (name) {
        const std::string prefix = g_core.campaign_marker + "_";
        const bool prefixed = str_iequal(std::string(name).substr(0, prefix.size()).c_str(), prefix.c_str());
        if (!save_name_acceptable(prefixed ? name + prefix.size() : name)) return false;
    }
    // The save just published is the one in memory: no file is read for it.
    if (name) {
        lock_guard<spin_lock> g(records.save.lock);
        if (records.save.packed.state == save_state_packed && published_name_ == str_shared(name))
            name = nullptr;
    }
    storage_ref header, dynamic, active;
    str_shared level;
    if (!name) {
        lock_guard<spin_lock> g(records.save.lock);
        if (records.save.packed.state != save_state_packed) {
            log_printf("! load: no saved game in memory");
            return false;
        }
        if (!save_unpack(records.save.packed, &header, &dynamic, &active, false)) return false;
    } else {
        save_data loaded;
        // Where the storage layer writes saves: the save folder, with a checked trailer. A container
        // beside the configuration (without trailer) is still found.
        bool read = false;
        if (ref_ptr<autofree_reader> f{user_file_read(name, 1)})
            read = save_read(loaded, f->data, uint32_t(f->size), false, name);
        if (!read) {
            const std::string path = user_file_path(name);
            read = !path.empty() && save_read_file(loaded, path.c_str(), false);
        }
        if (!read) {
            log_printf("! load: saved game '%s' cannot be read", name);
            return false;
        }
        if (!save_unpack(loaded, &header, &dynamic, &active, false)) return false;
        // A save that cannot be applied leaves the current one in place; one of another build or
        // a damaged one also sends the player back to the main menu.
        if (!game_save_level(header.get(), &level)) {
            // The game runs on where it is until the way back to the menu is taken.
            g_engine.state.store(engine_state_running);
            back_to_main_menu();
            return false;
        }
        if (!level_matches(level) ||
            !game_save_readable(dynamic.get(), active.get(), g_entity_manager, g_level))
            return false;
        if (in_place) reset_for_load_in_place();
        if (!game_save_apply(dynamic.get(), active.get(), g_entity_manager, g_level)) return false;
        game_save_level_properties(header.get(), g_level);
        game_save_level_active(header.get(), g_level);
        // take_packed takes the record's lock itself.
        records.save.take_packed(loaded);
        {
            lock_guard<spin_lock> g(records.save.lock);
            published_name_ = str_shared(name);
        }
    }
    if (!name) {
        if (!game_save_level(header.get(), &level) || !level_matches(level) ||
            !game_save_readable(dynamic.get(), active.get(), g_entity_manager, g_level))
            return false;
        if (in_place) reset_for_load_in_place();
        if (!game_save_apply(dynamic.get(), active.get(), g_entity_manager, g_level)) return false;
        game_save_level_properties(header.get(), g_level);
        game_save_level_active(header.get(), g_level);
    }
    // The motions the saved entities announced: inside a map load the loader's flush takes them;
    // a load in place has no flush after it, so they are dropped here.
    if (in_place) drop_announced_motions();
    // The level counts its updates again from the entities just read.
    if (g_level) g_level->frames_since_load = 0;
    // Records made before this load (sound anchors) now carry the other parity.
    g_engine.load_parity ^= 1u;
    return true;
}

// ---- the network join -----------------------------------------------------------------------------

bool cgame::net_quick_save(u_vector32<uint8_t>& out) {
    igame_level* level = g_level;
    storage_ref container(memory_writer::create());
    save_data save;
    if (!level || !container ||
        !game_save_make(save, g_entity_manager, level, level->name.c_str(), build_tag()) ||
        !save_pack(save, 0) || !save_write_memory(save, container.get()))
        return false;
    const uint32_t n = container->content_length();
    if (!out.resize(n)) return false;
    if (n) std::memcpy(out.data(), container->bytes(), n);
    return n > 0;
}

bool cgame::net_apply_quick_save(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > 0xFFFFFFFFu || !g_level) return false;
    // Read whole before anything changes: a damaged container leaves the level as it is.
    save_data loaded;
    storage_ref header, dynamic, active;
    str_shared level;
    if (!save_read(loaded, bytes, uint32_t(size), false, "qsave") ||
        !save_unpack(loaded, &header, &dynamic, &active, false) || !game_save_level(header.get(), &level) ||
        !level_matches(level))
        return false;
    begin_load();
    const bool applied = game_save_apply(dynamic.get(), active.get(), g_entity_manager, g_level);
    if (applied) {
        game_save_level_properties(header.get(), g_level);
        game_save_level_active(header.get(), g_level);
    }
    if (applied) drop_announced_motions();
    if (applied && g_level) g_level->frames_since_load = 0;
    return end_load(applied);
}

bool cgame::net_join_side::start_map(const char* level) {
    if (!level || !*level) return false;
    pending_ = level;
    return true;
}

void cgame::net_join_side::run_pending_map() {
    if (pending_.empty()) return;
    const std::string name = pending_;
    pending_.clear();
    // Never through a console line: the name came from the network.
    map_load_start(name.c_str(), false);
}
