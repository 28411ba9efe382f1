#include "game/session/save/game_save.h"

#include <cstring>

#include <string>

#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/save_files.h"
#include "core/strings/str_helpers.h"

namespace {

// The archives of the entities' chunks: unsized sections.
constexpr uint8_t chunk_archive_flags = 0x10;
constexpr uint32_t chunk_id_bytes = 2;

void write_empty_chunk(storage_data_t* w, const char* name) {
    const uint32_t id = crc32(name, std::strlen(name));
    const uint32_t size = 0;
    w->wb.write(&id, 4);
    w->wb.write(&size, 4);
}

// Null when the state could not be written.
storage_ref entity_chunk(uobject& e) {
    storage_ref state(memory_writer::create());
    if (!state) return {};
    {
        ref_ptr<archive_stream> w = archive_writer_create(state.get(), chunk_archive_flags);
        if (!w) return {};
        e.save_state(*w);
        w->finish();
        if (w->failed()) return {};
    }
    storage_ref chunk(memory_writer::create());
    if (!chunk) return {};
    const uint32_t size = chunk_id_bytes + state->content_length();
    const uint16_t id = e.id;
    chunk->wb.write(&size, 4);
    chunk->wb.write(&id, 2);
    chunk->wb.write(state->bytes(), state->content_length());
    if (chunk->failed()) return {};
    return chunk;
}

// Entities write and read their saved-game form, not the one of level files, while this lives.
struct saved_game_io {
    uint8_t before = g_engine.load_kind;
    saved_game_io() { g_engine.load_kind = 2; }
    ~saved_game_io() { g_engine.load_kind = before; }
    saved_game_io(const saved_game_io&) = delete;
    saved_game_io& operator=(const saved_game_io&) = delete;
};

struct chunk_view {
    uint16_t id;
    const uint8_t* bytes;
    uint32_t size;
};

bool read_chunks(const storage_data_t* dynamic, u_vector32<chunk_view>& out) {
    const uint8_t* p = dynamic ? dynamic->bytes() : nullptr;
    const uint32_t n = dynamic ? dynamic->content_length() : 0;
    uint32_t at = 0;
    while (at < n) {
        uint32_t size = 0;
        if (n - at < 4) return false;
        std::memcpy(&size, p + at, 4);
        at += 4;
        if (size < chunk_id_bytes || size > n - at) return false;
        chunk_view v;
        std::memcpy(&v.id, p + at, 2);
        v.bytes = p + at + chunk_id_bytes;
        v.size = size - chunk_id_bytes;
        if (!out.push_back(v)) return false;
        at += size;
    }
    return true;
}

} // namespace

bool game_save_make(save_data& save, entity_manager* entities, const char* level_name, const char* build) {
    save.clear();
    storage_ref header(memory_writer::create());
    if (!header) {
        log_printf("! save: out of memory");
        return false;
    }
    write_save_header(header.get(), level_name, build);
    write_empty_chunk(header.get(), "chunk_level_dynamic");
    write_empty_chunk(header.get(), "chunk_level_active");
    if (header->failed()) {
        log_printf("! save: out of memory");
        return false;
    }
    save.header.data = header;
    save.state = save_state_filled;
    u_vector32<ref_ptr<uobject>> all;
    if (entities && !entities->numbered_entities(all)) {
        log_printf("! save: out of memory");
        save.clear();
        return false;
    }
    const saved_game_io io;
    for (const ref_ptr<uobject>& e : all) {
        if (e->exclude_from_save()) continue;
        storage_ref chunk = entity_chunk(*e);
        if (!chunk || !save.add_chunk(chunk, storage_ref())) {
            log_printf("! save: out of memory");
            save.clear();
            return false;
        }
    }
    return true;
}

bool game_save_level(const storage_data_t* header, str_shared* level) {
    if (header && read_save_header_bytes(header->bytes(), header->content_length(), level)) return true;
    log_printf("! Failed to load save : there is wrong build version/save is corrupted");
    return false;
}

namespace {

// An entity's state as it was before a load, to put back when another chunk turns out damaged.
struct kept_state {
    const chunk_view* chunk;
    ref_ptr<uobject> entity;
    storage_ref bytes;
    uint32_t state_flags;
    uint16_t secondary_id;
};

bool read_state(uobject& e, const uint8_t* bytes, uint32_t size) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes, size);
    return r && e.load_state(*r, save_header_version) && !r->failed();
}

} // namespace

bool game_save_apply(const storage_data_t* dynamic, entity_manager* entities) {
    u_vector32<chunk_view> chunks;
    if (!read_chunks(dynamic, chunks)) {
        log_printf("! Failed to load save : there is wrong build version/save is corrupted");
        return false;
    }
    if (!entities) return true;
    const saved_game_io io;
    // Entities read their states field by field as they go: each one's present state is kept
    // first, so that a chunk that does not read to its end puts every entity back as it was.
    u_vector32<kept_state> kept;
    for (const chunk_view& v : chunks) {
        ref_ptr<uobject> e = entities->lookup(v.id).lock<uobject>();
        if (!e) continue;
        storage_ref before = entity_chunk(*e);
        if (!before || !kept.push_back(kept_state{&v, e, before, e->state_flags, e->secondary_id})) {
            log_printf("! load: out of memory");
            return false;
        }
    }
    for (uint32_t applied = 0; applied < kept.size(); ++applied) {
        const chunk_view& v = *kept[applied].chunk;
        if (read_state(*kept[applied].entity, v.bytes, v.size)) continue;
        log_printf("! load: the state of entity %u could not be read", unsigned(v.id));
        for (uint32_t i = 0; i <= applied; ++i) {
            kept_state& k = kept[i];
            const storage_data_t* b = k.bytes.get();
            // The chunk's own framing: u32 size, u16 id, then the state.
            const uint32_t skip = 4 + chunk_id_bytes;
            if (!read_state(*k.entity, b->bytes() + skip, b->content_length() - skip))
                log_printf("! load: entity %u could not be put back", unsigned(k.entity->id));
            k.entity->state_flags = k.state_flags;
            k.entity->secondary_id = k.secondary_id;
        }
        log_printf("! Failed to load save : there is wrong build version/save is corrupted");
        return false;
    }
    return true;
}

// ---- the game object's saves ---------------------------------------------------------------------

namespace {

// The save folder as the save location; empty when there is none.
str_shared save_location() {
    const char* folder = user_folder(1);
    return str_shared(folder ? folder : "");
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
    if (g_engine.benchmark || !g_level) return;
    const str_shared file = campaign_save_name(name);
    lock_guard<spin_lock> g(save_lock_);
    if (save_request != 0) {
        log_printf("!saving of checkpoint [%s] skipped due to acting saving to checkpoint [%s]", file.c_str(),
                   checkpoint_name_.c_str());
        return;
    }
    checkpoint_name_ = file;
    save_request = 1;
}

void cgame::serialise_save() {
    str_shared file;
    {
        lock_guard<spin_lock> g(save_lock_);
        file = checkpoint_name_;
    }
    igame_level* level = g_level;
    save_data pending;
    // The write takes its own container along: a later save or load changes the game's current one
    // before the write may have run.
    storage_ref container(memory_writer::create());
    if (level && !file.empty() && container &&
        game_save_make(pending, g_entity_manager, level->name.c_str(), build_tag()) &&
        save_pack(pending, 0) && save_write_memory(pending, container.get())) {
        const str_shared level_name(level->name.c_str());
        records.save.take_packed(pending);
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
            storage_write_request::create_packed(file.c_str(), level_name.c_str(), container.get()), false);
    } else if (level) {
        log_printf("! the game could not be saved as '%s'", file.empty() ? "" : file.c_str());
    }
    lock_guard<spin_lock> g(save_lock_);
    save_request = 0;
}

void cgame::continue_game() {
    if (continue_name.empty()) {
        log_printf("!P: invalid continue");
        return;
    }
    console::instance()->execute("gameload %s", "auto_save");
}

bool cgame::save_level_of(str_shared& name, str_shared* level) {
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

bool cgame::load_saved_game(const char* name, uint32_t argument) {
    (void)argument;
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
        // A save that cannot be applied leaves the current one in place.
        if (!game_save_level(header.get(), &level) || !level_matches(level) ||
            !game_save_apply(dynamic.get(), g_entity_manager))
            return false;
        // take_packed takes the record's lock itself.
        records.save.take_packed(loaded);
        {
            lock_guard<spin_lock> g(records.save.lock);
            published_name_ = str_shared(name);
        }
    }
    if (!name && (!game_save_level(header.get(), &level) || !level_matches(level) ||
                  !game_save_apply(dynamic.get(), g_entity_manager)))
        return false;
    // The level counts its updates again from the entities just read.
    if (g_level) g_level->frames_since_load = 0;
    // Records made before this load (sound anchors) now carry the other parity.
    g_engine.load_parity ^= 1u;
    return true;
}
