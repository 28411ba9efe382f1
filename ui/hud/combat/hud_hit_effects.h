// hud_hit_effects: what a hit on the player adds by its hit type: a screen particle effect just in
// front of the camera at a fixed screen position (blood or dirt on the view), and a short camera
// track that shakes the view with a weight that follows the hit's power. One table of each, read
// from the settings block "ui.hit_effects"; the particles go to the HUD's overlay queue, the
// tracks to the game's camera manager under the tag "hit_mark".
//
// Threads: the HUD's hit handler (the game update). The tables are fixed after load; the only
// run-time state is the next time a track may start.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class archive_stream;
struct hit_desc;

struct hit_screen_particle_slot {
    str_shared particle, particle_m, particle_gm;
    int8_t x = 0, y = 0;
};

struct hit_screen_particle_set {
    hit_screen_particle_slot slots[16];
    uint16_t slot_count = 0;
    uint8_t type_id = 0;
    uint8_t defined = 0;
};

struct hit_camera_track_slot {
    str_shared track;
    uint8_t count = 0;
    float dmg = -1.0f;
};

struct hit_camera_track_set {
    hit_camera_track_slot slots[16];
    uint16_t slot_count = 0;
    uint8_t defined = 0;
    uint8_t force_restart = 0, depend_from_hit = 0, depend_from_direction = 0;
    uint32_t cooldown = 0;
    float min_hit = 0, max_hit = 0, min_factor = 0, max_factor = 0;
};

// What the effects ask of the game: the hit-type table's blood flag, whether the initiator is a
// monster, the world point of a screen position, the overlay queue and the camera manager.
class hud_hit_world {
  public:
    virtual uint32_t clock_ms() = 0;
    virtual bool draws_blood(uint32_t hit_type) = 0;
    virtual bool is_monster(const weak_ref& initiator) = 0;
    // The world point on the ray through the clip-space point (x, y), just beyond the near plane.
    virtual vec3f screen_point(float x, float y) = 0;
    virtual void start_particles(const str_shared& name, uint8_t type, const vec3f& at) = 0;
    virtual void precache_track(const str_shared& name) = 0;
    virtual bool track_playing(const str_shared& tag) = 0;
    virtual void stop_tracks(const str_shared& tag) = 0;
    // Starts the track, renames it to the tag and sets its weight; false when it could not start.
    virtual bool start_track(const str_shared& name, const str_shared& tag, float weight,
                             const weak_ref& owner) = 0;

  protected:
    ~hud_hit_world() = default;
};

class hud_hit_effects {
  public:
    // Slot ids above 15 and hit types that would grow a table past 65535 sets are skipped with a
    // line.
    bool load(archive_stream& ar, hud_hit_world& world);
    void save(archive_stream& ar) const;
    void play_screen_particles(const hit_desc& hit, bool force, int32_t slot, bool variant,
                               hud_hit_world& world);
    void play_camera_track(const hit_desc& hit, int32_t slot, const weak_ref& owner, hud_hit_world& world);

    uint32_t next_track_time = 0;
    u_vector<hit_screen_particle_set> screen_sets;
    u_vector<hit_camera_track_set> track_sets;
};
