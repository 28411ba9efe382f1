/*
 * Turns a level's stored sound zones into sound that follows the camera. Loading fills the zone
 * array and builds one mesh from the floor triangles of all zones, each triangle tagged with its
 * zone's index. A ray cast down onto that mesh answers the position queries and, once a frame,
 * picks the current zone. A zone change stops the old zone's layer before the new one starts,
 * since both hand themselves to the same scheme player. Saved games store the selected layers by
 * name, and loading maps those names back to indices.
 */
#include "game/level/environment/level_environment.h"

#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "physics/world/forms/mesh_builders.h"
#include "physics/world/forms/trimesh.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

namespace {

// Only this exact version is accepted; older and newer sections are both refused.
constexpr uint32_t environment_version = 11;
constexpr float largest_float = 3.4028235e38f;

} // namespace

// The results of the single reads are not looked at; the stream's own failure state decides at the
// end.
bool sound_zone_layer::read(archive_stream& ar) {
    io(ar, "name", io_tagged(archive_string_kind::name, name));
    io(ar, "sound_supr_factor", sound_supr_factor);
    io(ar, "background_sound", io_tagged(archive_string_kind::sound, background.name));
    io(ar, "background_volume", background_volume);
    io(ar, "background_accrue", background_accrue);
    io(ar, "background_falloff", background_falloff);
    io(ar, "background_random", background_random);
    io(ar, "random_sounds", io_choose_array(random_sounds));
    io(ar, "random_volume", random_volume);
    io(ar, "random_distance_min", random_distance_min);
    io(ar, "random_distance_max", random_distance_max);
    io(ar, "random_angle_inner", io_angle(random_angle_inner));
    io(ar, "random_angle_outer", io_angle(random_angle_outer));
    // sound_position needs a band that is not inverted, so the far limit is raised to the near
    // one: a minimum of 10 with a maximum of 4 becomes 10 and 10.
    if (random_distance_min > random_distance_max) {
        log_printf("!G Invalid level-environment distance Max>Min: [%f > %f]", double(random_distance_max),
                   double(random_distance_min));
        random_distance_max = random_distance_min;
    }
    if (random_angle_inner > random_angle_outer) {
        log_printf("!G Invalid level-environment angles Max>Min: [%f > %f]", double(random_angle_outer),
                   double(random_angle_inner));
        random_angle_outer = random_angle_inner;
    }
    return !ar.failed();
}

// The early return also keeps the modulo below from dividing by zero when the layer lists no
// random sounds.
void environment_sound_schemes::frame() {
    if (scheme_count() == 0 || !current_layer || current_layer->random_sounds.empty()) return;
    gameplay_sound_schemes::frame();
    const uint32_t now = now_ms();
    // Unsigned subtraction keeps the gap right when the millisecond clock wraps. A gap of exactly
    // 100 still waits; 101 picks.
    if (now - last_pick <= 100) return;
    last_pick = now;
    const uint32_t pick = engine_random_step() % current_layer->random_sounds.size();
    play(current_layer->random_sounds[pick], false, false, true, current_layer->random_volume);
}

// Places the sound by a random elevation, heading and distance. Both angles are full cone openings
// around the upward axis: an inner angle of 0 gives an elevation of -pi/2, which the negated sine
// turns into straight up, and an outer angle of pi ends at the horizon.
bool environment_sound_schemes::sound_position(vec3f& out, bool starting) {
    if (!current_layer || !starting) return false;
    const float r1 = float(engine_random_step()) / 32767.0f;
    const float r2 = float(engine_random_step()) / 32767.0f;
    const float r3 = float(engine_random_step()) / 32767.0f;
    const float half_pi = 1.5707964f;
    const float lo = current_layer->random_angle_inner * 0.5f - half_pi;
    const float hi = current_layer->random_angle_outer * 0.5f - half_pi;
    // The small addition keeps the band wider than zero when both angles are equal.
    const float e = lo + r1 * (hi + 0.00001f - lo);
    const float a = r2 * 6.2831855f;
    vec3f dir{std::sin(a) * std::cos(e), -std::sin(e), std::cos(a) * std::cos(e)};
    const float len = length(dir);
    if (len > 0.0f) dir = dir * (1.0f / len);
    // With distances 5 and 15, an r3 of 0.5 puts the sound about 10 units from the camera.
    const float d = current_layer->random_distance_min +
                    r3 * (current_layer->random_distance_max + 0.00001f - current_layer->random_distance_min);
    out = camera + dir * d;
    return true;
}

// The layer is handed to the scheme player before the check for a manager, so it becomes the
// current layer even when no background can play.
void sound_zone_layer::start(sound_manager* sounds, environment_sound_schemes& schemes) {
    schemes.current_layer = this;
    if (!sounds) return;
    sound_params p;
    p.flags = 0x23;
    p.volume = 1.0f;
    p.option = 0;
    p.fade_in = background_accrue;
    if (background_random) {
        // A handle that knows no length starts at the beginning.
        const float r = float(engine_random_step()) / 32767.0f;
        // The random fraction of the length is turned into microseconds: a quarter of a length of
        // 8 starts at 2,000,000.
        p.start_offset_us = uint64_t(double(r) * double(background.length()) * 1000000.0);
    }
    p.index = -1;
    p.tag = 255;
    // The layer's record names its sound; the library of the manager it plays through binds it.
    if (!background.item.cell() && !background.name.empty()) {
        // The lookup gets its own copy of the name, because the original sits inside the handle
        // that is passed along to be bound.
        const str_shared n = background.name;
        sounds->find_sound(&background, &n);
    }
    // The request plays at full volume; the layer's own volume is set on the sound that results,
    // so it needs a successful play first.
    if (sounds->play(background, p) && background.sound) background.sound->set_volume(background_volume);
}

namespace {

// A saved game being read and applied: what plays now belongs to the state it replaces.
bool saved_game_loading_now() {
    // Either sign is enough. The game object may not exist yet, so it is tested before its request
    // is read.
    return g_engine.state.load(std::memory_order_relaxed) == engine_state_save_load ||
           (g_game && g_game->save_request.load(std::memory_order_relaxed) == save_flow_load_finishing);
}

} // namespace

void sound_zone_layer::stop(bool saved_game_loading, environment_sound_schemes& schemes) {
    background.drop_finished();
    // The cancel or fade has to be asked for before the reset, which gives up the layer's
    // reference to the sound.
    if (background.sound) {
        if (saved_game_loading || saved_game_loading_now())
            background.sound->cancel();
        else
            background.sound->fade_out(background_falloff);
        background.sound.reset();
    }
    // Every masked scheme stops: the blocked mask goes to all ones for the moment.
    const uint32_t blocked = schemes.blocked_mask();
    // Nothing to do when all bits are blocked already. Otherwise a mask of 0x4 goes to all ones
    // and straight back to 0x4, so the player's settings end unchanged.
    if (blocked != ~0u) {
        schemes.set_blocked_mask(~0u);
        schemes.set_blocked_mask(blocked);
    }
    // Without a layer, the player's frame() and sound_position() return early until another layer
    // starts.
    schemes.current_layer = nullptr;
}

// The record names its selected layer; the name becomes an index while the layers are read. If
// several layers share it, the last one wins, and if none has it the index stays -1.
bool sound_zone::read(archive_stream& ar, u_vector<float>& tris) {
    str_shared current;
    io(ar, "name", io_tagged(archive_string_kind::name, name));
    io(ar, "sound_eff", io_tagged(archive_string_kind::choose, sound_eff));
    io(ar, "sound_eff_l_power", sound_eff_l_power);
    io(ar, "sound_echo", io_tagged(archive_string_kind::choose, sound_echo));
    io(ar, "sound_echo_power", sound_echo_power);
    io(ar, "outdoor", outdoor);
    io(ar, "current", current);
    current_layer = -1;
    uint32_t count = 0;
    bool ok = io_array(ar, 0, "layers", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (i == 0 && !layers.resize(count)) return false;
        if (i >= layers.size()) return false;
        if (!layers[i].read(rec)) return false;
        if (layers[i].name == current) current_layer = int32_t(i);
        return true;
    });
    // With no records the callback never sizes the array, so layers from an earlier read are
    // dropped here.
    if (count == 0) layers.resize(0);
    // The triangles are read even after a layer failed, as the read stands before the test of ok.
    ok = io(ar, "tris", tris) && ok;
    return ok && !ar.failed();
}

level_environment::~level_environment() {
    unload();
}

void level_environment::set_sound_manager(sound_manager* sounds) {
    sounds_ = sounds;
    schemes_.set_sound_manager(sounds);
}

bool level_environment::load(archive_stream& ar) {
    // A damaged file is reported once, by the line below that names it.
    ar.mute_failures();
    ref_ptr<archive_stream> section = ar.open_section(0, "environment");
    // A level without this section, or with an empty one, is valid and simply has no zones.
    if (!section || section->bytes_left(0) == 0) return true;
    uint32_t version = 0;
    if (!io(*section, "version", version) || version != environment_version) {
        log_printf("!G Invalid version of level environment.");
        return false;
    }
    if (read_zones(*section)) {
        if (zones_.size() > 0) schemes_.choose_set(str_shared("environment"));
        return true;
    }
    log_printf("!G Invalid level environment: the zones are damaged.");
    // Zones read before the damage was met are dropped too, so no half-filled set remains.
    unload();
    return false;
}

bool level_environment::read_zones(archive_stream& s) {
    vec3f box_min{}, box_max{};
    io(s, "aabb_min", box_min);
    io(s, "aabb_max", box_max);
    if (s.failed()) return false;
    grid_mesh_builder* builder = nullptr;
    u_vector<float> tris;
    uint32_t count = 0;
    const bool ok = io_array(s, 0, "zones", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The record count is known once the first record arrives, so the zones and the builder
        // are made there; a level with no records never gets a builder.
        if (i == 0) {
            if (!zones_.resize(count)) return false;
            builder = new (std::nothrow) grid_mesh_builder(box_min, box_max, 5000, 5000);
            if (!builder) return false;
        }
        if (i >= zones_.size()) return false;
        // The buffer is shared by all zones and must be emptied for each. 20 floats give two
        // triangles and leave two floats unused; the zone's index goes with each triangle as the
        // attribute zone_at reads back.
        tris.clear();
        if (!zones_[i].read(rec, tris)) return false;
        // Whole triangles only: a trailing remainder is ignored.
        for (uint32_t k = 0; k + 9 <= tris.size(); k += 9)
            builder->add_triangle({tris[k], tris[k + 1], tris[k + 2]},
                                  {tris[k + 3], tris[k + 4], tris[k + 5]},
                                  {tris[k + 6], tris[k + 7], tris[k + 8]}, 0, i);
        return true;
    });
    // With too little geometry, or no memory for the mesh, the zones still load, but zone_at then
    // answers -1 everywhere.
    if (ok && builder && builder->vertex_count() >= 4 && builder->triangle_count() >= 2) {
        zone_mesh_ = new (std::nothrow) trimesh;
        if (zone_mesh_)
            zone_mesh_->build(builder->vertices(), builder->vertex_count(), builder->triangles(),
                              builder->triangle_count());
    }
    delete builder;
    return ok;
}

int32_t level_environment::zone_at(const vec3f& position) const {
    if (!zone_mesh_) return -1;
    trimesh_query q;
    q.ray_flags = trimesh_ray_nearest;
    trimesh_ray_query(q, *zone_mesh_, {position.x, position.y, position.z, 0}, {0, -1, 0, 0}, largest_float);
    if (q.results.empty()) return -1;
    const uint32_t zone = mesh_attribute_b(q.results[0].attribute);
    // The index comes from mesh data, so it is checked before callers use it on the zone array.
    return zone < zones_.size() ? int32_t(zone) : -1;
}

// Leaves current_zone_ as it is; callers set it afterwards.
void level_environment::deactivate(bool saved_game_loading) {
    if (current_zone_ < 0) return;
    sound_zone& z = zones_[uint32_t(current_zone_)];
    if (sound_zone_layer* l = z.layer()) l->stop(saved_game_loading, schemes_);
    z.active = false;
}

void level_environment::activate(int32_t zone) {
    sound_zone& z = zones_[uint32_t(zone)];
    if (sound_zone_layer* l = z.layer()) l->start(sounds_, schemes_);
    // Set even without a layer, so that a layer selected later starts at once in switch_layer.
    z.active = true;
}

// The old zone must stop first: stop() clears the player's layer and would wipe the one just
// started. Passing the current zone again restarts its layer, which is why update() compares
// first.
void level_environment::set_current_zone(int32_t zone, bool saved_game_loading) {
    if (zone >= int32_t(zones_.size())) zone = -1;
    deactivate(saved_game_loading);
    if (zone >= 0) activate(zone);
    current_zone_ = zone;
}

void level_environment::update(const vec3f& eye, environment_manager* envs, uint32_t now_ms) {
    if (zone_mesh_) {
        const int32_t z = zone_at(eye);
        if (z != current_zone_) set_current_zone(z);
        // Set before frame(), so that sounds it starts are placed around this frame's eye.
        schemes_.camera = eye;
        schemes_.frame();
    }
    visual.follow_camera(eye, envs, now_ms);
}

// The old layer is stopped while the index still points to it. For an inactive zone only the index
// changes, and activate() uses it later.
void level_environment::switch_layer(sound_zone& z, int32_t layer) {
    if (layer == z.current_layer) return;
    if (z.active)
        if (sound_zone_layer* old = z.layer()) old->stop(false, schemes_);
    z.current_layer = layer;
    if (z.active)
        if (sound_zone_layer* now = z.layer()) now->start(sounds_, schemes_);
}

// Writes one name per zone, empty for no layer. Zones are matched by position on loading, layers
// by name.
void level_environment::save_state(archive_stream& ar) {
    uint32_t n = zones_.size();
    io(ar, "_zones", n);
    for (uint32_t i = 0; i < n; ++i) {
        const sound_zone_layer* l = zones_[i].layer();
        str_shared name = l ? l->name : str_shared("");
        io(ar, "_current_name", name);
    }
}

void level_environment::load_state(archive_stream& ar) {
    // Restored during a saved-game load: what plays now stops at once.
    deactivate(true);
    // The next update() sees a changed zone and starts its restored layer; the switches below only
    // record indices, since no zone is active now.
    current_zone_ = -1;
    uint32_t n = 0;
    if (!io(ar, "_zones", n)) return;
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        str_shared name;
        io(ar, "_current_name", name);
        if (i >= zones_.size()) continue; // beyond the level's zones: read and ignored
        sound_zone& z = zones_[i];
        int32_t found = -1;
        for (uint32_t k = 0; k < z.layers.size(); ++k)
            if (z.layers[k].name == name) found = int32_t(k);
        switch_layer(z, found);
    }
}

// The player drops its layer pointer first, because it points into the zones freed below.
void level_environment::unload() {
    schemes_.current_layer = nullptr;
    schemes_.stop_all();
    current_zone_ = -1;
    for (sound_zone& z : zones_) {
        for (sound_zone_layer& l : z.layers)
            l.background.stop();
        z.active = false;
    }
    zones_.free();
    delete zone_mesh_;
    zone_mesh_ = nullptr;
    visual.unload();
}

bool level_environment::is_outdoor_at(const vec3f& position) const {
    const int32_t z = zone_at(position);
    return z >= 0 && zones_[uint32_t(z)].outdoor;
}

int32_t level_environment::sound_zone_at(const vec3f& position, bool& echo) const {
    const int32_t z = zone_at(position);
    echo = z >= 0 && !zones_[uint32_t(z)].sound_echo.empty();
    return z;
}

bool level_environment::sound_effect_at(const vec3f& position, str_shared& effect, float& effect_power,
                                        str_shared& echo, float& echo_power) const {
    const int32_t zi = zone_at(position);
    if (zi < 0) {
        effect_power = 0.0f;
        echo_power = 0.0f;
        return false;
    }
    const sound_zone& z = zones_[uint32_t(zi)];
    effect = z.sound_eff;
    effect_power = z.sound_eff_l_power;
    echo = z.sound_echo;
    echo_power = z.sound_echo_power;
    return true;
}

bool level_environment::suppression_at(const vec3f& position, float& factor) const {
    const int32_t zi = zone_at(position);
    factor = 1.0f;
    if (zi < 0) return false;
    if (const sound_zone_layer* l = zones_[uint32_t(zi)].layer()) factor = l->sound_supr_factor;
    return true;
}

// Only the first zone with this name changes. A layer name it does not have selects no layer,
// which silences the zone if it is active.
void level_environment::set_zone_layer(const str_shared& zone, const str_shared& layer) {
    for (sound_zone& z : zones_) {
        if (!(z.name == zone)) continue;
        int32_t found = -1;
        for (uint32_t k = 0; k < z.layers.size(); ++k)
            if (z.layers[k].name == layer) found = int32_t(k);
        switch_layer(z, found);
        return;
    }
}
