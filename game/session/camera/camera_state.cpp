// The camera's part of a saved game: the manager's camera and view distances, then every playing
// track by name and progress with its player's own state.
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/camera_view.h"
#include "game/session/camera/dynamic_dof_effect.h"
#include "game/object/game_alloc.h"

#include <cstring>

namespace {

// An entity link as its id: what a save writes, and the live entity a load finds again.
uint16_t id_of(const weak_ref& link) {
    // With no entity services, or no object behind the link, the answer is link_no_id, which
    // link_of turns back into an empty link.
    entity_link_services* s = object_links_entity_services();
    ref_counted* e = link.get<ref_counted>();
    return s && e ? s->entity_id(e) : link_no_id;
}

// The reverse of id_of. An id that was saved as link_no_id never reaches the entity services.
weak_ref link_of(uint16_t id) {
    entity_link_services* s = object_links_entity_services();
    return s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
}

// A flat copy of a player's state that stands between the player and the archive, so saving,
// loading and skipping share one list of keys in one order. Entities are held as ids here, and a
// read does not touch the player until the whole record is in.
struct saved_player {
    str_shared name;
    delegate on_end;
    uint16_t owner = link_no_id;
    float weight[3] = {0.0f, 0.0f, 0.0f};            // value, target, speed
    float force[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}; // value, target, max_distance, speed, min_target
    uint16_t force_target = link_no_id;
    uint8_t force_flags = 0;
    float force_speed = 0.0f;

    bool io(archive_stream& ar) {
        ::io(ar, "_name", name);
        {
            // The inner block ends the section object's life before "_owner" is handled, so the
            // values after it do not land inside the callback's section.
            archive_io_section s = io_section(ar, 0, "_on_end");
            if (!s) return false;
            callback_ref::io(*s, 0, on_end);
        }
        ::io(ar, "_owner", owner);
        // The position of a key is the index io_state uses: weight[1] is stored as "target" and
        // comes back as weight_target. Reordering either side alone would mix the values up.
        static const char* const weight_keys[3] = {"value", "target", "speed"};
        for (int i = 0; i < 3; ++i)
            ::io(ar, weight_keys[i], weight[i]);
        // The same pairing as for the weights, with max_distance at index 2 and min_target at
        // index 4.
        static const char* const force_keys[5] = {"value", "target", "max_distance", "speed", "min_target"};
        for (int i = 0; i < 5; ++i)
            ::io(ar, force_keys[i], force[i]);
        ::io(ar, "target_object", force_target);
        ::io(ar, "flags", io_bits8(force_flags));
        ::io(ar, "_force_speed", force_speed);
        // Single values are not checked as they pass; a failure among them shows up here.
        return !ar.failed();
    }
};

} // namespace

bool camera_track_player::io_state(archive_stream& ar) {
    saved_player s;
    if (ar.is_writer()) {
        s.name = name;
        s.on_end = on_end;
        s.owner = id_of(owner_link);
        s.weight[0] = output_weight, s.weight[1] = weight_target, s.weight[2] = weight_speed;
        s.force[0] = force.value, s.force[1] = force.target, s.force[2] = force.max_distance;
        s.force[3] = force.speed, s.force[4] = force.min_target;
        s.force_target = id_of(force.target_entity);
        s.force_flags = force.options;
        s.force_speed = force_speed;
        return s.io(ar);
    }
    // A failed read returns before the first assignment, so the player keeps the state it had.
    if (!s.io(ar)) return false;
    // The name stays the one the player was bound by: lists are searched by it.
    on_end = s.on_end;
    owner_link = link_of(s.owner);
    output_weight = s.weight[0], weight_target = s.weight[1], weight_speed = s.weight[2];
    force.reset();
    force.value = s.force[0], force.target = s.force[1], force.max_distance = s.force[2];
    force.speed = s.force[3], force.min_target = s.force[4];
    force.target_entity = link_of(s.force_target);
    // Only by_angle (1), actor (2) and squared (4) are options, so higher bits in the save are
    // dropped: 0x0B comes back as 3.
    force.options = s.force_flags & 7;
    force_speed = s.force_speed;
    return true;
}

bool camera_track_player::skip_state(archive_stream& ar) {
    // The record is read into a temporary and thrown away; its ids are never looked up as
    // entities.
    saved_player s;
    return s.io(ar);
}

namespace {

// Serves both directions, so a key added here is saved and loaded alike. The three view distance
// values live in the global g_camera_view, not in the manager, and are overwritten by a load.
bool io_camera(archive_stream& ar, camera_manager& m) {
    io(ar, "_position", m.position);
    io(ar, "_direction", m.direction);
    io(ar, "_normal", m.normal);
    io(ar, "_right", m.right);
    io(ar, "_yfov", m.yfov);
    io(ar, "_aspect", m.aspect);
    io(ar, "_slowmo", m.slowmo);
    io(ar, "_lock", m.locked);
    io(ar, "r_view_distance", g_camera_view.distance);
    io(ar, "r_view_distance_target", g_camera_view.target);
    io(ar, "r_view_distance_speed", g_camera_view.speed);
    return !ar.failed();
}

} // namespace

void camera_manager::save_state(archive_stream& ar) {
    io_camera(ar, *this);
    // The lock is held from the count to the last record, so the count written matches the number
    // of tracks that follow it.
    lock_guard<spin_lock> g(lock);
    uint32_t count = playing_.size();
    io(ar, "_now_playing", count);
    for (camera_track_player* p : playing_) {
        io(ar, "name", p->name);
        // This is the played fraction, not seconds; load_state hands it to add_track as the place
        // to start from.
        float time = p->progress();
        io(ar, "time", time);
        p->io_state(ar);
        p->io_kind_state(ar);
    }
}

bool camera_manager::load_state(archive_stream& ar, uint32_t version) {
    (void)version;
    // The playing tracks are stopped before the first read, so a load that fails later does not
    // bring them back.
    stop_all();
    if (!io_camera(ar, *this)) return false;
    // io_camera fills only the manager's own position, so the engine's view and the eye position
    // are brought in line with it here.
    g_engine.view.position = position;
    eye_position = position;
    uint32_t count = 0;
    if (!io(ar, "_now_playing", count)) return false;
    // A library set on the manager takes precedence over the global one.
    const camera_track_library& lib = library_ ? *library_ : g_camera_tracks;
    for (uint32_t i = 0; i < count; ++i) {
        str_shared name;
        float time = 0.0f;
        if (!io(ar, "name", name) || !io(ar, "time", time)) return false;
        // A player already listed under this name is reused and only has its state overwritten.
        camera_track_player* p = find_track(name);
        if (!p && name.c_str() && std::strcmp(name.c_str(), "cdofcam") == 0) {
            // The scripts' depth of field is no library track: it is made again, its focus and
            // offsets read after its state.
            if (dynamic_dof_effect::current()) return false;
            dynamic_dof_effect* dof = game_new<dynamic_dof_effect>(16, weak_ref(), 1.5f, 1.5f);
            if (!dof) return false;
            p = add_track(dof, -1.0f, 0.0f, weak_ref());
            if (!p) return false;
        }
        if (!p) {
            // An empty name is not looked up and takes the same path as a track the library does
            // not have.
            const camera_track* track = name.empty() ? nullptr : lib.find(name.c_str());
            if (!track) {
                // A track gone from the library since the save: its state is read past.
                log_printf("camera: saved track [%s] is not in the library", name.c_str());
                if (!camera_track_player::skip_state(ar)) return false;
                continue;
            }
            if (!g_engine.object_create_cb) return false;
            p = static_cast<camera_track_player*>(
                g_engine.object_create_cb(make_clsid("CAM_TRACK"), 0xFFFFFFFFu));
            if (!p) return false;
            p->state = 0;
            p->bind(track);
            // The name from the save replaces the one bind took, so the player is listed under the
            // name its record carries.
            p->name = name;
            // A non-finite saved progress starts the track at its start.
            p = add_track(p, -1.0f, std::isfinite(time) ? time : 0.0f, weak_ref());
            if (!p) return false;
        }
        // The state is read after add_track so that the saved weight, force and callback replace
        // whatever starting the track set. The order, common state first and then the kind's own,
        // is the one save_state writes.
        if (!p->io_state(ar) || !p->io_kind_state(ar)) return false;
    }
    return !ar.failed();
}
