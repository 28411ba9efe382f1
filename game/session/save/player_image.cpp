#include "game/session/save/player_image.h"

#include <cstring>
#include <string>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/items/item_classes.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_id_remap.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/save_files.h"

extern console_var<int32_t> g_log_player;

namespace {

constexpr uint8_t chunk_archive_flags = archive_stream::flag_unsized;
constexpr uint16_t state_version = 30;

// Entities write and read their saved-game form while this lives.
struct saved_form_scope {
    uint8_t before = g_engine.load_kind;
    saved_form_scope() { g_engine.load_kind = 2; }
    ~saved_form_scope() { g_engine.load_kind = before; }
    saved_form_scope(const saved_form_scope&) = delete;
    saved_form_scope& operator=(const saved_form_scope&) = delete;
};

// The level's own player tree on high ids while a carried one loads, and back under the ids it
// had when the carried one is refused; links follow both ways.
struct stepped_aside {
    u_vector<weak_ref> moved;
    entity_id_remap ids; // its ids before, and the high ids they became

    void step_aside(entity_manager& entities, uobject* root) {
        if (!entities.move_entity_tree(root->get_self_ref(), moved, ids, false))
            log_printf("! player: the ids of the level's player could not all be moved aside");
        remap(ids);
    }
    void step_back(entity_manager& entities) {
        entity_id_remap back;
        for (const weak_ref& w : moved) {
            ref_ptr<uobject> e = w.lock<uobject>();
            if (!e) continue;
            uint16_t before = entity_id_none;
            for (uint32_t i = 0; i < ids.size() && before == entity_id_none; ++i)
                if (ids[i].live == e->id) before = ids[i].key;
            if (before == entity_id_none || !entities.claim_low_id(before)) continue;
            const uint16_t now = e->id;
            entities.unregister_entity(e.get(), true);
            if (entities.register_entity(e.get(), before)) back.insert_sorted({now, before});
        }
        remap(back);
    }
    void remap(const entity_id_remap& table) {
        if (table.empty()) return;
        for (const weak_ref& w : moved)
            if (ref_ptr<uobject> e = w.lock<uobject>()) e->remap_entity_ids(table.pairs(), table.size());
    }
};

uint32_t class_of(const uobject& e) {
    return e.params ? e.params->class_id : 0;
}

} // namespace

bool save_player_chunk(storage_data_t& w, igame_level& level) {
    uobject* player = level.player_entity();
    if (!uobject_is<cplayer>(player)) {
        log_printf("! failed to save player - there's no player on level");
        return false;
    }
    if (!player->is_alive()) {
        log_printf("! failed to save player - he's dead");
        return false;
    }
    // A level change under way first readies the player: the deferred form's requests run, then
    // the immediate form finds everything hanging on the player.
    if (level.level_change) {
        if (cplayer::on_level_change(false) == 2 && g_entity_manager) g_entity_manager->process_pending();
        cplayer::on_level_change(true);
    }
    // The player, then its tree: the low ids first, then the high ones.
    u_vector<weak_ref> collected;
    collected.push_back(player->get_self_ref());
    entity_manager::collect_tree(player, collected, true);
    entity_manager::collect_tree(player, collected, false);
    u_vector<weak_ref> carried;
    u_vector32<ref_ptr<uobject>> live;
    for (uint32_t i = 0; i < collected.size(); ++i) {
        ref_ptr<uobject> e = collected[i].lock<uobject>();
        // "level.add.bin" entities belong to their level.
        if (!e || e->level_file_group() != -1) continue;
        carried.push_back(collected[i]);
        live.push_back(e);
    }
    // The level's add-ons of the player's firearms go along, each once.
    if (inventory* inv = uobject_cast<human>(player) ? uobject_cast<human>(player)->get_inventory() : nullptr;
        inv && inv->is_player_inventory()) {
        u_vector<weak_ref> addons;
        static_cast<player_inventory*>(inv)->weapon_items_collect(level.weapon_items, addons);
        for (const weak_ref& a : addons) {
            ref_ptr<uobject> e = a.lock<uobject>();
            bool listed = false;
            for (const ref_ptr<uobject>& l : live)
                listed = listed || l.get() == e.get();
            if (!e || listed) continue;
            carried.push_back(a);
            live.push_back(e);
        }
        addons.free();
    }
    const saved_form_scope form;
    w.wb.section_push(crc32_text("chunk_player_data"));
    {
        ref_ptr<archive_stream> ar = archive_writer_create(&w, chunk_archive_flags);
        if (ar) {
            entity_manager::write_entities_params(*ar, carried);
            uint16_t version = state_version;
            io(*ar, "version", version);
            uint32_t count = live.size();
            io_array(*ar, 0, "active_state", "", count, [&](archive_stream& a, uint32_t i) {
                live[i]->save_state(a);
                return true;
            });
            ar->finish();
        }
    }
    w.wb.section_pop();
    return !w.failed();
}

bool load_player_chunk(memory_reader& r, igame_level& level, entity_manager& entities) {
    ref_ptr<memory_reader> chunk = r.next_chunk();
    ref_ptr<archive_stream> ar =
        chunk ? archive_reader_create(chunk, chunk->data, uint32_t(chunk->size)) : ref_ptr<archive_stream>();
    if (!ar) {
        log_printf("! failed to load player - the player chunk is damaged");
        return false;
    }
    ar->mute_failures();
    // The carried entities are read while the level's own player still stands (their ids are
    // given afresh where its tree holds them): a chunk that does not read whole goes again and
    // leaves the level its own player.
    // Taken before: a carried player may claim the level's empty player slot as it spawns. Its
    // tree steps aside to high ids meanwhile, so the carried one finds the ids it was saved under.
    const ref_ptr<uobject> own{level.player_entity()};
    stepped_aside aside;
    if (own) aside.step_aside(entities, own.get());
    const saved_form_scope form;
    u_vector<weak_ref> loaded;
    bool ok = entities.load_entities_params(*ar, &loaded);
    entities.process_links();
    // The states read as they were written: by the level's player.
    uobject* player = loaded.size() ? loaded[0].get<uobject>() : nullptr;
    ok = ok && uobject_is<cplayer>(player);
    if (ok) level.set_player(player);
    uint16_t version = 0;
    uint32_t count = 0;
    ok = ok && io(*ar, "version", version) &&
         io_array(*ar, 0, "active_state", "", count,
                  [&](archive_stream& a, uint32_t i) {
                      // One state per loaded entity: a longer list is damaged (and, unread, would
                      // be walked to its stored count).
                      if (i >= loaded.size()) return false;
                      ref_ptr<uobject> e = loaded[i].lock<uobject>();
                      return !e || e->load_state(a, version);
                  }) &&
         count == loaded.size() && !ar->failed();
    // Images are made of live players only: one that reads back dead was damaged.
    ok = ok && player->is_alive();
    if (!ok) {
        if (level.player_entity() != own.get()) level.set_player(own.get());
        for (const weak_ref& w : loaded)
            if (ref_ptr<uobject> e = w.lock<uobject>()) entities.request_destroy(e.get(), true);
        entities.process_destroy_queue();
        aside.step_back(entities);
        log_printf("! failed to load player - the player chunk is damaged");
        return false;
    }
    // The carried player takes the place of the level's own.
    matrix place = matrix::identity();
    bool placed = false;
    if (own && own.get() != player) {
        place = own->world;
        placed = true;
        entities.request_destroy(own.get(), true);
        entities.process_destroy_queue();
    }
    // Weapon add-ons that came along join the level's list, unless it holds one of the preset.
    for (uint32_t i = 1; i < loaded.size(); ++i) {
        ref_ptr<uobject> e = loaded[i].lock<uobject>();
        inventory_item* addon = e ? uobject_cast<weapon_item>(e.get()) : nullptr;
        if (!addon || e->live_parent()) continue;
        bool duplicate = false;
        for (uobject_link& l : level.weapon_items) {
            inventory_item* there =
                l.resolve() ? uobject_cast<inventory_item>(l.link.get<uobject>()) : nullptr;
            duplicate = duplicate || (there && there != addon && there->preset_key() == addon->preset_key());
        }
        if (duplicate)
            entities.request_destroy(e.get(), true);
        else
            level.add_weapon_item(e.get());
    }
    for (uint32_t i = 1; i < loaded.size(); ++i) {
        ref_ptr<uobject> e = loaded[i].lock<uobject>();
        if (!e || !e->needs_parent() || e->live_parent()) continue;
        bool listed = false;
        for (uint32_t k = 0; k < level.item_list.size() && !listed; ++k) {
            ref_ptr<uobject> item = level.item_list[k].lock<uobject>();
            listed = item && item.get() != e.get() && class_of(*item) == class_of(*e);
        }
        if (listed)
            entities.request_destroy(e.get(), true);
        else
            level.item_list.push_back(loaded[i]);
    }
    if (placed) player->set_transform(place, 0);
    if (g_log_player.get()) {
        // What came along, for the player to check: the names of the carried entities in order.
        std::string names;
        for (uint32_t i = 1; i < loaded.size(); ++i)
            if (ref_ptr<uobject> e = loaded[i].lock<uobject>(); e && !e->name.is_null()) {
                if (!names.empty()) names += ' ';
                names += e->name.c_str();
            }
        log_printf("* [player] %s carried into %s: %s", player->name.is_null() ? "" : player->name.c_str(),
                   level.name.c_str(), names.c_str());
    }
    return true;
}

storage_ref player_image_make(const str_shared& level_name) {
    if (!g_level) return {};
    storage_ref image(memory_writer::create());
    if (!image) {
        log_printf("! player image: out of memory");
        return {};
    }
    write_save_header(image.get(), level_name.c_str() ? level_name.c_str() : "",
                      g_game ? g_game->build_tag() : "");
    if (!save_player_chunk(*image.get(), *g_level)) return {};
    return image;
}

bool player_image_level(const storage_data_t* image, str_shared& level_name) {
    return image && read_save_header_bytes(image->bytes(), image->content_length(), &level_name);
}

bool load_player_image(const storage_data_t* image) {
    str_shared level;
    uint32_t header = 0;
    igame_level* current = g_level;
    if (!current || !g_entity_manager || !image ||
        !read_save_header_bytes(image->bytes(), image->content_length(), &level, &header) ||
        !str_iequal(level.c_str(), current->name.c_str())) {
        log_printf("#!failed to load player - there's wrong level OR build version");
        return false;
    }
    memory_reader r(image->bytes() + header, int32_t(image->content_length() - header));
    return load_player_chunk(r, *current, *g_entity_manager);
}

void save_player_image(const str_shared& level_name) {
    if (!g_game) return;
    storage_ref image = player_image_make(level_name);
    if (!image) return;
    g_game->set_player_state(image.get());
    // The level's player file too: a level change drops the state held in memory, and the next
    // level then finds the player in its file. Test runs write nothing.
    if (g_engine.test_mode) return;
    const str_shared file = player_file_name(level_name.c_str());
    if (file.empty()) return;
    g_game->queue_storage_request(storage_write_request::create(file.c_str(), level_name.c_str(), image.get(),
                                                                storage_write_request::mode_player),
                                  false);
}

void write_player_image(const str_shared& level_name) {
    player_image_make(level_name);
}
