/*
 * Carries a level from load to teardown. preload names the folder and fills the description, HUD,
 * physics, bullets, speech and tables; load_level_files then spawns the entities into `entities`,
 * the list that group saves walk in order. Each frame, frame_update moves two counters,
 * frames_since_start and frames_since_load, which decide when the start and load callbacks and the
 * entity sweep are queued; reset_view sets both back to 0. The sweep runs on the task pool behind
 * sweep_queued, and the water surfaces reach the render thread as copies behind water_lock_.
 * unload drops the level's data, and the destructor first settles tasks and queued callbacks that
 * still point at the level.
 */
#include "game/level/igame_level.h"
#include "vs/blocks/game_event_listeners.h"
#include "game/weapons/bullets/area_hits.h"

#include "animation/model/model_manager.h"
#include "game/npc/npc_classes.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console.h"
#include "core/delegate/delegate.h"
#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "platform/os/os_files.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "sound/manager/sound_manager.h"
#include "game/level/environment/environment_records.h"
#include "game/level/level_light_sources.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/player/player_classes.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_session.h"
#include "physics/world/physics_world.h"
#include "platform/os/os_clock.h"
#include "urender/front/crender.h"
#include "urender/settings/render_services.h"
#include "sound/speech/speech_manager.h"
#include "game/session/save/entity_pieces.h"
#include "vs/blocks/triggers/event_triggers.h"

#include <cstdio>
#include <cstring>
#include <new>

// Both pointers start null and are not assigned below; the code that uses g_entity_manager tests
// it first, so a level without one loads no entities and runs no sweep.
igame_level* g_level = nullptr;
entity_manager* g_entity_manager = nullptr;

void igame_level::set_input_capture(uint8_t hud_ui_mode) {
    if (hud_ui_mode == 1)
        input.attach();
    else if (hud_ui_mode == 0)
        input.detach();
    // Reached for every mode: a value other than 0 or 1 leaves the receiver as it is and still
    // hides the console.
    console::instance()->hide();
}

uobject* igame_level::player_entity() const {
    return player.get<uobject>();
}

uint32_t igame_level::patch() {
    if (!g_entity_manager) return 0;
    return level_entity_io(*g_entity_manager, g_engine.tasks, patches, player_entity()).record_patch_base();
}

bool igame_level::on_action(uint32_t action, uint32_t phase, uint32_t key, const weak_ref& player_ref) {
    (void)key;
    bool swallowed = false;
    // A listener may leave (or another join) while it is told: the walk reads the list again.
    for (uint32_t i = 0; i < script_input_listeners.size();) {
        vs_input_listener* l = script_input_listeners[i];
        // A swallowed action does not end the walk; the remaining listeners hear it too, and the
        // answer is true if at least one took it.
        if (l->on_input(action, phase, player_ref, false)) swallowed = true;
        // The index moves on only while the same listener still stands in slot i. If the one in
        // slot 0 left during its call and its neighbour slid down, i stays 0 and the neighbour is
        // told next instead of being skipped.
        if (i < script_input_listeners.size() && script_input_listeners[i] == l) ++i;
    }
    return swallowed;
}

bool igame_level::navi_input(uint32_t action, uint32_t key) {
    bool consumed = false;
    // The selectors as the key found them: one that a told one's outputs brought in (a menu
    // opening the next) waits for the next key, which it would otherwise take at once; one that
    // went meanwhile is not told.
    u_vector<vs_navi_listener*> told;
    // Without memory for the copy no selector is told and the key counts as not consumed.
    if (!told.reserve(navi_listeners.size())) return false;
    for (vs_navi_listener* l : navi_listeners)
        told.push_back(l);
    for (vs_navi_listener* l : told) {
        // The copied pointer may name a selector that is already gone, so it is only compared with
        // the live list here and is called once a match is found.
        bool listed = false;
        for (vs_navi_listener* n : navi_listeners)
            listed = listed || n == l;
        if (listed && l->on_navi_input(action, key)) consumed = true;
    }
    return consumed;
}

void igame_level::navi_focus(const weak_ref& user, const weak_ref& entity, bool use) {
    // Unlike navi_input this walks the live list, so a selector appended during the walk hears the
    // same focus. The index rule is the one on_action uses.
    for (uint32_t i = 0; i < navi_listeners.size();) {
        vs_navi_listener* l = navi_listeners[i];
        l->on_navi_focus(user, entity, use);
        if (i < navi_listeners.size() && navi_listeners[i] == l) ++i;
    }
}

namespace {
const char* entity_name(const weak_ref& r) {
    // A dead link and a name without a text pointer both give "none", so the log's %s gets no
    // null. The returned pointer belongs to the entity's name and is meant for use at once.
    const uobject* e = r.get<uobject>();
    return e && e->name.c_str() ? e->name.c_str() : "none";
}
} // namespace

void igame_level::fire_event(uint32_t code, const weak_ref& entity) {
    log_printf("* [level] event %u with %s", code, entity_name(entity));
    // The gate takes a mutable pointer to the caller's own link, not to a copy: a change made
    // through it would show in the script report below.
    player_input_gate.broadcast_event(code, const_cast<weak_ref*>(&entity));
    script_events.report_menu_event(code, entity);
}

void igame_level::pointed_object(const weak_ref& player_ref, const weak_ref& object, uint32_t flag) {
    log_printf("* [level] %s points at %s (flag %u)", entity_name(player_ref), entity_name(object), flag);
    player_input_gate.broadcast_pointed_object(player_ref, object, flag);
}

void igame_level::show_chat_line(const char* sender, const char* text, uint32_t length) {
    // The length is the precision of %.*s, so the text needs no terminator: a length of 5 prints
    // "hello" of "hello world". Null pointers are replaced by empty strings first.
    log_printf("[chat] %s: %.*s", sender ? sender : "", int(length), text ? text : "");
}

void igame_level::set_player(uobject* e) {
    uobject* old = player_entity();
    // The link still names the old entity during this call, so player_entity() answers the old
    // player there. Setting the same entity again tells nobody anything.
    if (old && old != e) old->on_player_lost(e);
    player.set_object(e);
    // Only the level's player runs the hands; the one it replaces goes back to the plain list.
    if (old && old != e)
        if (human* h = uobject_cast<human>(old)) h->use_plain_inventory();
    if (e && e != old)
        if (human* h = uobject_cast<human>(e)) h->use_player_inventory();
    // Told last, when the link and the inventories are already switched. A null entity just clears
    // the link after the old player was told.
    if (e && e != old) e->on_player_set();
}

void igame_level::set_view_entity(uobject* e) {
    if (uobject* old = view_entity_) {
        // There is no test for the same entity here, unlike in set_player: setting the current
        // view entity again sends it both the lost and the set call and stops the camera tracks.
        old->on_view_lost(e);
        if (g_game && g_game->hud) g_game->hud->set_camera_mode(255, 0);
        if (g_game && g_game->records.cameras) g_game->records.cameras->stop_all();
        start_track_if_absent();
    }
    // This is a raw pointer, not a weak link like `player`, so it has to be cleared before the
    // entity is destroyed. view_entity() answers the old entity during on_view_lost and the new
    // one during on_view_set.
    view_entity_ = e;
    if (e) e->on_view_set();
}

void igame_level::operator delete(void* p) {
    game_free(p);
}

void igame_level::add_save_info_listener(save_info_listener* l) {
    if (!l) return;
    for (save_info_listener* x : save_info_)
        if (x == l) return;
    save_info_.push_back(l);
}

void igame_level::remove_save_info_listener(save_info_listener* l) {
    for (uint32_t i = 0; i < save_info_.size(); ++i)
        if (save_info_[i] == l) {
            // The first match is the only one, because add_save_info_listener refuses duplicates;
            // returning at once also avoids going on with an index the erase has shifted.
            save_info_.erase(i);
            return;
        }
}

str_shared current_level_path;

int32_t level_file_id(const uint8_t* bytes, uint32_t size) {
    if (!bytes) return -1;
    uint64_t pos = 0;
    // Each round needs a whole 8-byte header. pos is 64 bits wide, so a length near 0xFFFFFFFF
    // moves it past the end and stops the loop instead of wrapping round to an earlier chunk.
    while (pos + 8 <= size) {
        uint32_t id, length;
        std::memcpy(&id, bytes + pos, 4);
        std::memcpy(&length, bytes + pos + 4, 4);
        if (id == 11) {
            // The payload must hold the 4-byte value and the value must lie within the data. With
            // a first chunk of length 4, chunk 11 starts at 12 and its value at 20, so at least 24
            // bytes are needed.
            if (length < 4 || pos + 12 > size) return -1;
            int32_t v;
            std::memcpy(&v, bytes + pos + 8, 4);
            return v;
        }
        // A chunk of length 0 still moves on by its header, so the scan comes to an end.
        pos += 8 + uint64_t(length);
    }
    return -1;
}

void igame_level::set_name(const char* level_name) {
    name = level_name ? level_name : "";
    // Room for 259 characters: the prefix takes 13 and the closing backslash 1, which leaves 245
    // for the name before snprintf cuts. The name "port" gives "content\maps\port\".
    char buf[260];
    if (name.empty())
        snprintf(buf, sizeof buf, "content\\maps\\");
    else
        snprintf(buf, sizeof buf, "content\\maps\\%s\\", name.c_str());
    folder = buf;
    current_level_path = str_shared(buf);
    debug_set_level_path(buf);
}

bool level_file::open(const std::string& path) {
    vfs* v = vfs::instance();
    reader = v ? v->read_file(path.c_str()) : ref_ptr<memory_reader>();
    // One level_file may be opened again: loose bytes of an earlier path must not remain, since
    // data() and size() fall back to them whenever there is no reader.
    loose.clear();
    // The host file is read only when the file system gave no reader, so a packaged file wins over
    // a loose one. With no file system at all nothing is found.
    found = reader || (v && plat::read_file(v->host_path(path.c_str()), &loose));
    return found;
}

const uint8_t* level_file::data() const {
    return reader ? reader->data : reinterpret_cast<const uint8_t*>(loose.data());
}

uint32_t level_file::size() const {
    // A reader size of 0 or less answers 0; a negative one cast straight to uint32_t would become
    // a huge length.
    return reader ? uint32_t(reader->size > 0 ? reader->size : 0) : uint32_t(loose.size());
}

ref_ptr<archive_stream> level_file::archive() const {
    if (!found) return ref_ptr<archive_stream>();
    return reader ? archive_open(reader) : archive_reader_create({}, data(), size());
}

bool igame_level::preload(const char* level_name) {
    loader_progress("preload");
    // On failure the new name and folder are already stored and level_id is -1, because
    // load_description sets them before it gives up. The HUD, physics and tables are then left
    // untouched.
    if (!load_description(level_name)) return false;
    if (g_game && g_game->hud) {
        g_game->hud->reset_for_level_unload();
        g_game->hud->reset_elements(false);
        g_game->hud->prepare_level();
    }
    loader_progress("hud");
    // Timed and logged whether or not a world is there, as the cleanup is.
    const uint64_t start = plat::counter();
    if (g_physics_world) g_physics_world->create_scene(true);
    log_printf("* [PhysX] data loading: %f sec",
               double(plat::counter() - start) / double(plat::counter_frequency()));
    loader_progress("PhysX: data loading");
    bullets.clear();
    bullets.load_settings();
    loader_progress("bullets");
    speech.full_reset();
    speakers.clear();
    speech.load_settings();
    // The scripts' dialog triggers read this level's dialogs and hear its talks.
    the_level_dialogs().attach(&speech);
    speech.stop_all();
    loader_progress("speeches");
    tables.load_suits();
    loader_progress("suit_types");
    tables.load_classes(g_engine.network);
    loader_progress("mp_class_types");
    // Renamed only here, so the description and the tables above were still read under the folder
    // "content\maps\empty\"; from now on the folder is "content\maps\".
    if (name == "empty") set_name("");
    // The flag covers the spawn tables alone: the suits and classes above are read with it clear,
    // and is_loading_tables() answers true just during the next call.
    loading_tables = 1;
    tables.load_spawn_tables(g_engine.network);
    loading_tables = 0;
    return true;
}

void igame_level::unload() {
    covers.clear();
    environment.unload();
    // The recordings name this level's entities: none of them outlives it.
    clear_patch_base();
    bullets.clear();
    light_rays.clear();
    // The dialogs hold the pointer to `speech` that preload attached, so they let go before the
    // speech is reset.
    the_level_dialogs().detach();
    speech.full_reset();
    speakers.clear();
    // The level's sounds, occlusion and theme go with it; the next level's load brings its own.
    if (g_sound) g_sound->clear_level_data();
    const uint64_t start = plat::counter();
    if (g_physics_world) g_physics_world->release_level(true, true);
    log_printf("* [PhysX] cleanup: %f sec",
               double(plat::counter() - start) / double(plat::counter_frequency()));
    loader_progress("PhysX: cleanup");
    tables.release();
    input_handler.detach();
    // The name goes last, so the steps above still run with the level's own folder in place.
    set_name("");
}

void igame_level::reset_runtime() {
    bullets.clear();
    area_hit_queue::instance().request_clear();
    speech.reset();
}

void igame_level::reset_view(bool flag) {
    // Zeroing the counters also arms the timed steps again: frame_update counts up to 1 and 5 once
    // more, queues the level callbacks at those counts and holds new sweeps back until the fifth
    // frame.
    frames_since_start = 0;
    frames_since_load = 0;
    if (g_game && g_game->hud) g_game->hud->reset_elements(flag);
    speech.stop_all();
    g_net_session.clear_own_values();
    if (flag) {
        view_target = 0xFFFF;
        events.clear_pending();
        if (camera_manager* cameras = g_game ? g_game->records.cameras : nullptr) cameras->reset_view();
    }
    view_distance_record* v = render_view_record();
    // Distance and target get the same value and the speed is 0, so the view distance jumps to the
    // level's own and no change is left in progress.
    v->distance = view_distance;
    v->target = view_distance;
    v->speed = 0.0f;
}

bool igame_level::load_description(const char* level_name) {
    set_name(level_name);
    log_printf("loading %s%s", folder.c_str(), "level");
    level_file desc;
    if (!desc.open(folder + "level")) {
        // Keeps the previous level's id from staying behind under the new name that set_name has
        // just stored.
        level_id = -1;
        log_printf("!Cannot find level [%s]", name.c_str());
        return false;
    }
    // A description without a usable chunk 11 gives -1, which the sound manager receives as the
    // stamp 0xFFFFFFFF.
    level_id = level_file_id(desc.data(), desc.size());
    // The portals' occlusion chunk must carry this level's stamp.
    if (g_sound) g_sound->set_level_stamp(uint32_t(level_id));
    loader_progress("level-desc");
    if (g_render) g_render->load_level_data(desc.data(), desc.size(), folder.c_str(), name.c_str());
    loader_progress("render-misc");
    level_file decals;
    if (decals.open(folder + "level.decals") && g_render) g_render->add_decal(decals.data(), decals.size());
    loader_progress("decals");
    input_handler.attach();
    // A load may follow another without an unload between them, so the old zones go first even
    // when the new folder has no environment file.
    environment.unload();
    environment.set_sound_manager(g_sound);
    level_file env;
    // The archive reads the bytes `env` holds; as it is declared inside the if, it is gone before
    // `env` is. A missing optional file changes nothing in the result, which stays true.
    if (env.open(folder + "level.environment"))
        if (ref_ptr<archive_stream> ar = env.archive()) environment.load(*ar);
    loader_progress("l-env");
    level_file painted;
    if (painted.open(folder + "level.visual"))
        if (ref_ptr<archive_stream> ar = painted.archive()) environment.visual.load(*ar);
    loader_progress("v-env");
    loader_progress("l-occ");
    return true;
}

bool igame_level::load_level_files(archive_stream& level_bin, archive_stream* level_add) {
    bool ok = load_properties(level_bin);
    g_engine.loading_percent.fetch_add(7);
    // The call stands left of `&& ok` so that it runs even after an earlier step failed: damaged
    // properties do not keep the entities from loading. With both files the percentage grows by 7
    // + 14 + 14 = 35, without the second by 21.
    ok = load_entities(level_bin, level_bin_file) && ok;
    if (level_add) ok = load_entities(*level_add, level_add_file) && ok;
    return ok;
}

bool igame_level::load_entities(archive_stream& ar, const char* file) {
    log_printf("loading entities of %s%s", folder.c_str(), file);
    bool ok = g_entity_manager != nullptr;
    // Marks where this file's entities begin. With 120 in the list and 30 read, the loop below
    // tags indexes 120 to 149 and leaves the first file's entities alone.
    const uint32_t before = entities.size();
    if (ok) {
        // The kind in force is put back after the pass, because g_engine is shared and other
        // loading code would otherwise go on with 2.
        const uint8_t kind = g_engine.load_kind;
        g_engine.load_kind = 2;
        ok = g_entity_manager->load_entities_params(ar, &entities);
        g_engine.load_kind = kind;
    }
    // A saved game finds a level entity's patch by the id it was spawned with; the entities of
    // "level.add.bin" travel in no save and come from their file again.
    const int8_t group = std::strcmp(file, level_add_file) == 0 ? 0 : -1;
    // Runs after a failed pass as well: the entities read before the damage stay in the list and
    // need their patch id and group like the others.
    for (uint32_t i = before; i < entities.size(); ++i)
        if (uobject* e = entities[i].get<uobject>()) {
            e->patch_id = e->id;
            e->file_group = group;
        }
    if (!ok) log_printf("!G level file [%s%s] is damaged", folder.c_str(), file);
    g_engine.loading_percent.fetch_add(14);
    // Restarted for every entity file, failed or not, so the load callback is counted from the
    // last file read.
    frames_since_load = 0;
    loader_progress("load dynamic bin");
    return ok;
}

namespace {

// The level's entities of a group that have an id, in list order.
u_vector<weak_ref> group_entities(const u_vector<weak_ref>& list, int32_t group) {
    // A separate list of links, so a save_state or load_state call that changes `entities` does
    // not disturb a walk over the group. An entity may still die meanwhile, which is why the
    // callers resolve each link again.
    u_vector<weak_ref> out;
    for (const weak_ref& r : list)
        if (uobject* e = r.get<uobject>())
            if (e->id != 0xFFFF && e->level_file_group() == group) out.push_back(r);
    return out;
}

} // namespace

void igame_level::write_group_array(archive_stream& ar, int32_t group) {
    const uint8_t kind = g_engine.load_kind;
    g_engine.load_kind = 2;
    entity_manager::write_entities_params(ar, group_entities(entities, group), true);
    g_engine.load_kind = kind;
}

void igame_level::write_group_spawns(archive_stream& ar, int32_t group) {
    // No count is written: load_spawn_stream reads the version and then takes records until the
    // data ends, so nothing else may follow them in the same archive.
    entity_manager::write_list_version(ar);
    for (const weak_ref& r : group_entities(entities, group))
        if (uobject* e = r.get<uobject>()) entity_manager::write_entity_record(e, ar);
}

bool igame_level::io_group_states(archive_stream& ar, uint16_t save_version, int32_t group) {
    for (const weak_ref& r : group_entities(entities, group)) {
        uobject* e = r.get<uobject>();
        if (!e) continue;
        // Tested before each entity, so a short archive is no error by itself: with 3 stored
        // states for 5 entities the first three are loaded and the other two keep what they have.
        if (!ar.is_writer() && (ar.failed() || ar.bytes_left(0) == 0)) break;
        // Matched by order: the stored id only tells a reader of the file which entity it was.
        uint16_t id = e->id;
        // Goes through a local variable, so reading consumes the stored id without changing the
        // entity's own.
        io(ar, "id", id);
        if (ar.is_writer())
            e->save_state(ar);
        else
            e->load_state(ar, save_version);
    }
    return !ar.failed();
}

void igame_level::write_group_states(archive_stream& ar, int32_t group) {
    // The version 0 has no effect when writing; io_group_states hands it to load_state alone.
    io_group_states(ar, 0, group);
}

void igame_level::load_group_states(archive_stream& ar, uint16_t save_version, int32_t group) {
    io_group_states(ar, save_version, group);
}

void igame_level::write_level_files(archive_stream& level_bin, archive_stream& level_add) {
    // Only this archive gets the section, as load_level_files reads properties from the first file
    // alone.
    level_bin.write_section(0, "startup");
    write_group_array(level_bin, -1);
    write_group_array(level_add, 0);
}

bool igame_level::add_blob(uint8_t kind, uint32_t key, const uint8_t* bytes, uint32_t size, bool entity_list,
                           uint32_t records, uint32_t copies) {
    // find_blob returns a const entry for outside callers; the level owns it, so the cast lets a
    // known kind and key be refilled in place.
    entity_blob* b = const_cast<entity_blob*>(find_blob(kind, key));
    if (!b) {
        b = new (std::nothrow) entity_blob;
        // blobs_ owns its entries through plain pointers. An entry the list could not take is
        // deleted here, or nothing would free it; the destructor frees the rest.
        if (!b || !blobs_.push_back(b)) {
            delete b;
            return false;
        }
    }
    b->kind = kind;
    b->key = key;
    b->entity_list = entity_list;
    b->records = records;
    b->copies = copies;
    if (!b->bytes.resize(size)) return false;
    // Skipped at size 0, where `bytes` may be null and memcpy must not be given a null pointer.
    if (size) std::memcpy(b->bytes.data(), bytes, size);
    return true;
}

const igame_level::entity_blob* igame_level::find_blob(uint8_t kind, uint32_t key) const {
    // The list holds pointers, so a blob found here keeps its address while others are added; its
    // bytes change when the same kind and key are added again.
    for (const entity_blob* b : blobs_)
        if (b->kind == kind && b->key == key) return b;
    return nullptr;
}

bool igame_level::load_spawn_stream(archive_stream& ar) {
    bool ok = g_entity_manager != nullptr;
    uint16_t version = 0;
    ok = ok && ar.read_u16(0, "version", version);
    while (ok && !ar.failed() && ar.bytes_left(0) > 0) {
        const weak_ref got = g_entity_manager->spawn_record(ar, version, false, 0xFFFF);
        // An empty link ends the reading without making the result false; the answer then depends
        // on whether the archive itself failed.
        if (got.empty()) break;
        entities.push_back(got);
    }
    frames_since_load = 0;
    loader_progress("load save bin add");
    return ok && !ar.failed();
}

namespace {

// The registrations run with the program's static initialisation, so the names are in place before
// a level is made. Each has to stay paired with the method that frame_update queues and the
// destructor removes.
member_callback_registration level_begin_reg("igame_level:do_process_on_level_begin",
                                             member_function<&igame_level::do_process_on_level_begin>());
member_callback_registration startgame_reg("igame_level:do_process_on_startgame",
                                           member_function<&igame_level::do_process_on_startgame>());
member_callback_registration loadgame_reg("igame_level:do_process_on_loadgame",
                                          member_function<&igame_level::do_process_on_loadgame>());

// Bit 1 marks the level as the object of a saved delegate.
template <void (igame_level::*M)()> void queue_level_callback(igame_level* level) {
    // The destructor removes these callbacks by building the same delegate, so the method, the
    // object and the 1 have to agree in both places.
    if (g_game) g_game->update_callbacks().add(make_member_delegate<M>(level, 1));
}

void sweep_task(void* level) {
    igame_level* l = static_cast<igame_level*>(level);
    // The level outlives its tasks: its unload waits for the pool to run dry.
    l->sweep_entities(l->sweep_queued_at);
    // Cleared as the last step. The release store pairs with the exchange in frame_update, so the
    // next sweep sees the cursor and time this one wrote; clearing it before the walk would let
    // two sweeps overlap.
    l->sweep_queued.store(false, std::memory_order_release);
}

} // namespace

// cancel_task is the left operand and so runs in either case. From a start count of 5 on,
// frame_update may have queued sweeps, so that count alone is reason enough to drain the pool.
igame_level::~igame_level() {
    // A walk a worker already took still runs: it ends before the level goes.
    if (g_engine.tasks.cancel_task(this, &sweep_task) || frames_since_start >= 5) g_engine.tasks.drain();
    // Hearings and particle tasks still queued read the level's world: they go before it does.
    sound_events.clear();
    particles.finish_tasks();
    if (g_game) {
        // A callback still on the game's list would be run with a pointer to a level that no
        // longer exists.
        callback_list& list = g_game->update_callbacks();
        list.remove(make_member_delegate<&igame_level::do_process_on_level_begin>(this, 1));
        list.remove(make_member_delegate<&igame_level::do_process_on_startgame>(this, 1));
        list.remove(make_member_delegate<&igame_level::do_process_on_loadgame>(this, 1));
    }
    for (entity_blob* b : blobs_)
        delete b;
    // `speech` is a member and is destroyed after this body ends, so the dialogs must drop their
    // pointer to it first.
    the_level_dialogs().detach_from(&speech);
    release_level_nav_map();
}

void igame_level::frame_update(uint32_t engine_state) {
    if (engine_state == engine_state_running || engine_state == engine_state_save_load) {
        ++frames_since_start;
        ++frames_since_load;
    }
    // The view follows its player before anything reads the eye.
    if (engine_state == engine_state_running) {
        // Rounded to the nearest millisecond: 0.0167 s gives 16.7 + 0.5 = 17.2 and so 17, where
        // plain truncation would give 16.
        const uint32_t dt_ms = uint32_t(g_engine.timer.frame_seconds * 1000.0f + 0.5f);
        if (cplayer* p = cplayer::run_view_refresh(dt_ms)) {
            // What the placed camera looks at: the crosshair's target, then the use target.
            p->view_step(g_engine.timer.frame_seconds);
            if (p->is_level_player()) p->update_use_target(dt_ms);
        }
    }
    if (engine_state == engine_state_running && g_game && g_game->records.cameras)
        environment.update(g_game->records.cameras->eye_position, g_game->records.environments,
                           g_engine.timer.game_ms);
    lighting.set_sources(&level_light_sources());
    if (g_game && g_game->records.environments) {
        // The light the AI samples: this frame's sun and ambient light.
        const environment_state& e = g_game->records.environments->live();
        light_environment l;
        l.sun_direction = {e.sun_dir[0], e.sun_dir[1], e.sun_dir[2]};
        l.sun_colour = {e.current.sun_color.x, e.current.sun_color.y, e.current.sun_color.z};
        l.ambient = {e.current.ambient.x, e.current.ambient.y, e.current.ambient.z};
        lighting.set_environment(l);
    }
    if (engine_state == engine_state_running && g_sound) {
        // The links are set again every running frame before on_frame, so a changed sound manager,
        // listener or network mode takes effect in the same frame.
        speech.set_sound(g_sound);
        speech.set_actor_source(&speakers);
        speakers.set_manager(&speech);
        speech.set_listener(g_sound->listener_view());
        speech.set_network_session(g_engine.network != 0);
        speech.on_frame(g_engine.timer.game_ms);
    }
    // When both counters started together they reach 5 in the same frame and both callbacks are
    // queued. Each tests loaded_from_save, so the listeners of just one of them hear their event.
    if (frames_since_start == 5) queue_level_callback<&igame_level::do_process_on_startgame>(this);
    if (frames_since_start == 1) queue_level_callback<&igame_level::do_process_on_level_begin>(this);
    if (frames_since_load == 5) queue_level_callback<&igame_level::do_process_on_loadgame>(this);
    // The exchange stands last on purpose: it claims the flag only when a sweep is really pushed.
    // Claimed earlier, the flag could stay set with no task to clear it, and no sweep would be
    // queued again.
    if (frames_since_start >= 5 && g_entity_manager && g_entity_manager->entity_count() > 0 &&
        !sweep_queued.exchange(true, std::memory_order_acq_rel)) {
        // Stored before the push, since a worker may start the task at once and reads the time
        // from here.
        sweep_queued_at = g_engine.timer.game_ms;
        g_engine.tasks.push(task{&sweep_task, this});
    }
    // Taken here, where the zones move; the render thread hands them at its own frame's start.
    u_vector<water_surface_copy> taken;
    taken.reserve(water_surfaces_.size());
    for (uint32_t i = 0; i < water_surfaces_.size(); ++i) {
        water_surface_copy c;
        // The sources are asked without the lock held, so the render thread does not wait for
        // them. Those without a surface now are left out, and the copy may be shorter than the
        // source list.
        if (!water_surfaces_[i]->water_surface(c)) continue;
        c.source = water_surfaces_[i];
        if (!taken.push_back(c)) break;
    }
    lock_guard<spin_lock> g(water_lock_);
    // The lock covers only the swap. The guard is declared after `taken` and so is released first;
    // the previous frame's copies are freed outside the lock.
    water_copies_.swap(taken);
}

uint32_t igame_level::hand_water_surfaces(crender& r) {
    // Copied out first: the adds clip and start the mirrored views, too long to hold the lock.
    water_surface_copy copies[water_surfaces::max_entries];
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(water_lock_);
        // Surfaces beyond max_entries are not handed over; the first ones in registration order
        // win.
        for (uint32_t i = 0; i < water_copies_.size() && n < water_surfaces::max_entries; ++i)
            copies[n++] = water_copies_[i];
    }
    for (uint32_t i = 0; i < n; ++i) {
        r.announce_water_plane();
        r.add_water_plane(copies[i].sector, copies[i].corners, copies[i].params);
    }
    return n;
}

bool igame_level::draw_visuals(post_lighting_frame& f) {
    // Both passes make the same HUD call and differ only in its second argument. Without a game or
    // a HUD nothing is drawn and the answer is false.
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    return hud && hud->on_render_pass(f, true, 0);
}

bool igame_level::draw_first_person(post_lighting_frame& f) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    return hud && hud->on_render_pass(f, false, 0);
}

bool igame_level::register_water_surface(water_surface_source* s) {
    for (uint32_t i = 0; i < water_surfaces_.size(); ++i)
        if (water_surfaces_[i] == s) return true;
    // A source already listed answered true above without a second entry; a null source is
    // refused.
    return s && water_surfaces_.push_back(s);
}

void igame_level::unregister_water_surface(water_surface_source* s) {
    {
        // Only the copies are locked. water_surfaces_ has no lock, so registering, unregistering
        // and frame_update must not run at the same time.
        lock_guard<spin_lock> g(water_lock_);
        for (uint32_t i = 0; i < water_copies_.size(); ++i)
            if (water_copies_[i].source == s) {
                for (uint32_t j = i + 1; j < water_copies_.size(); ++j)
                    water_copies_[j - 1] = water_copies_[j];
                water_copies_.resize(water_copies_.size() - 1);
                break;
            }
    }
    for (uint32_t i = 0; i < water_surfaces_.size(); ++i)
        if (water_surfaces_[i] == s) {
            // Shifted down rather than swapped with the last, which keeps the registration order:
            // [A, B, C] without B becomes [A, C].
            for (uint32_t j = i + 1; j < water_surfaces_.size(); ++j)
                water_surfaces_[j - 1] = water_surfaces_[j];
            water_surfaces_.resize(water_surfaces_.size() - 1);
            return;
        }
}

void igame_level::do_process_on_level_begin() {
    // The loading screen's own steps at the level's first frame belong to the game session.
}

void igame_level::do_process_on_startgame() {
    // Five frames in, the entities' scripts are linked: the menu level's save-info blocks hear how
    // the game was started.
    if (g_game) g_game->apply_gamepad_preset();
    // The gamepad preset above is applied to saved games too; the rest is for a fresh start, and
    // do_process_on_loadgame has the opposite test.
    if (loaded_from_save) return;
    // The loop walks the member list itself, so a listener must not join or leave that list from
    // on_level_event.
    for (uobject* e : startgame_listeners)
        e->on_level_event();
    script_events.report_level_event(level_event::start_game);
}

void igame_level::do_process_on_loadgame() {
    if (!loaded_from_save) return;
    for (uobject* e : loadgame_listeners)
        e->on_level_event();
    script_events.report_level_event(level_event::game_loaded);
}

void igame_level::go_to_main_menu() {
    const uobject* p = player_entity();
    // Only a dead player holds the command back; with no player entity at all it is still queued.
    if (p && !p->is_alive()) return;
    if (name == campaign_start_folder()) return;
    console::instance()->queue("%s", g_engine.network ? "mainmenu default_mp" : "mainmenu");
}

uint32_t igame_level::zone_value_of(uobject* owner, const uobject* e) const {
    const level_zone* z = owner ? owner->zone_object() : nullptr;
    return z ? z->inside_count(e) : 0;
}

bool igame_level::set_zone_type(uobject* e, uint8_t type) {
    level_zone* z = e ? e->zone_object() : nullptr;
    if (!z) return false;
    // Changed through `zones` rather than on the zone itself, as that object keeps the level's
    // zones by type.
    zones.set_zone_type(*z, type);
    return true;
}

void igame_level::sweep_entities(uint32_t now_ms) {
    // The old time is taken before the update, so the walk that finds 20 seconds gone still hands
    // out the old one. With sweep_time 1000, a call at 21001 hands out 1000 and stores 21001 for
    // the next walk; at 21000 nothing changes yet.
    const uint32_t handed = sweep_time;
    if (now_ms > handed + 20000u) sweep_time = now_ms;
    // The returned cursor is where the next walk goes on, so a level with more entities than the
    // limit of 100 is covered over several sweeps.
    if (g_entity_manager) sweep_cursor = g_entity_manager->sweep(sweep_cursor, handed, 100);
}

void igame_level::bind_suit_models(render_model* visual, render_model* second) {
    tables.bind_suit_models(*model_manager::instance(), visual, second);
}

void igame_level::flush_sound_events() {
    // A video that holds the game keeps the sounds waiting too.
    if (g_render && g_render->video_in_progress() && !g_render->video_playing()) return;
    sound_events.flush(int32_t(g_engine.timer.game_ms), hearing, &g_engine.tasks);
}

bool igame_level::spawn_particles(const matrix_43T& pose, const vec3f& offset, const str_shared& name,
                                  const weak_ref& attach, const str_shared& bone, uint32_t color) {
    level_particle_request* r = particles.spawn(*particle_hooks, pose, offset, name, attach, bone, color);
    particles.queue_task(*particle_hooks, r, &g_engine.tasks);
    return r != nullptr;
}

void igame_level::add_trail(const weak_ref& weapon, render_model* mesh, const vec3f& start,
                            const matrix& rotation, const vec3f& start_scale, const vec3f& end_scale,
                            uint32_t lifetime, uint32_t slot, bool interpolate) {
    uobject* owner = weapon.get<uobject>();
    // A trail with no lifetime is dropped as well. Below, only the low four bits of the slot
    // count, so slot 18 shares, and replaces, slot 2.
    if (!owner || !mesh || lifetime == 0) return;
    // A slot outside the sixteen would grow the list without bound.
    visuals.add_scaled(owner, mesh, start, rotation, start_scale, end_scale, lifetime, int32_t(slot & 15u),
                       interpolate, g_engine.timer.game_ms);
}

void igame_level::spawn_particles(const matrix& at, const vec3f& velocity, const str_shared& effect) {
    if (effect.empty() || !g_render) return;
    ref_ptr<particle_effect> fx = g_render->create_particles(effect);
    if (!fx) return;
    fx->start(at, velocity, false);
    // The two matrix types keep the position in different places: at.m[3][0], [1] and [2] become
    // the fourth column, pose.m[0][3], [1][3] and [2][3].
    matrix_43T pose;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            pose.m[i][k] = at.m[i][k];
        pose.m[i][3] = at.m[3][i];
    }
    // The cast hands the reference over as a move, so `fx` must not be used after this line.
    spawn_particles_once(pose, static_cast<ref_ptr<particle_effect>&&>(fx));
}

void igame_level::spawn_particles_once(const matrix_43T& pose, ref_ptr<particle_effect> system) {
    // A task is queued only when the particles took the effect; a refused one leaves nothing to
    // run.
    if (particles.spawn_once(pose, static_cast<ref_ptr<particle_effect>&&>(system)))
        particles.queue_once_task(*particle_hooks, &g_engine.tasks);
}

// ---- the level's mental state ----------------------------------------------------------------------

namespace {
bool entities_clearing() {
    // Without an entity manager this is false, so the mental state functions go on to the registry
    // instead of answering early.
    return g_entity_manager && g_entity_manager->clearing();
}
// The NPC flag byte's bit that lets the registry count an NPC; a dead NPC still has it, so its
// entry can be taken out.
bool counts_in_registry(const uobject* o) {
    const base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    return n && (n->base_npc_flags & 1u) != 0;
}
} // namespace

bool igame_level::mental_state_refresh(bool notify) {
    if (entities_clearing()) return true;
    npc_levels.update(nullptr, notify);
    return true;
}

bool igame_level::mental_state_set(const weak_ref& npc, uint8_t value, bool quiet) {
    if (entities_clearing()) return true;
    uobject* o = npc.get<uobject>();
    if (!o || o == player_entity() || !counts_in_registry(o)) return false;
    // add is tried only when set_level answered false, which makes the entry for an NPC that has
    // none yet. `quiet` is turned round because set_level takes whether to announce.
    return npc_levels.set_level(o, value, !quiet) || npc_levels.add(o, value);
}

bool igame_level::mental_state_remove(const weak_ref& npc) {
    if (entities_clearing()) return true;
    const uobject* o = npc.get<uobject>();
    // A dead link fails the flag test and answers false. The player is not singled out here as in
    // mental_state_set, so an entry made before an NPC became the player can still be taken out.
    return counts_in_registry(o) && npc_levels.remove(o, true);
}
