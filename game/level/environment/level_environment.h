// level_environment: the level's sound zones, each tied to the floor triangles under it. Once a
// frame a ray straight down from the camera finds the zone it stands in; entering a zone starts the
// current layer's background sound, leaving it fades the sound out. Saved games keep which layer
// each zone has selected.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "game/level/events/gameplay_sound_schemes.h"
#include "game/level/environment/visual_presets.h"
#include "sound/manager/sound_ref.h"

class archive_stream;
class environment_manager;
class sound_manager;
class trimesh;

struct sound_zone_layer;

// The environment's own scheme player: the current layer's random sounds, scattered around the
// camera at most once every 100 ms.
class environment_sound_schemes final : public gameplay_sound_schemes {
  public:
    using gameplay_sound_schemes::gameplay_sound_schemes;
    void frame() override;
    // A sound that starts takes a random place between the layer's two cones and distances around
    // the camera; one already playing stays where it is. False, with nothing written, without a
    // layer or for a sound already playing.
    bool sound_position(vec3f& out, bool starting) override;

    uint32_t last_pick = 0;
    const sound_zone_layer* current_layer = nullptr;
    vec3f camera{0, 0, 0};
};

struct sound_zone_layer {
    str_shared name;
    sound_ref background;
    float background_volume = 0.0f;
    float background_accrue = 0.0f;
    float background_falloff = 0.0f;
    bool background_random = false;
    u_vector<str_shared> random_sounds;
    float random_volume = 0.0f;
    float random_distance_min = 0.0f;
    float random_distance_max = 0.0f;
    float random_angle_inner = 0.0f;
    float random_angle_outer = 0.0f;
    float sound_supr_factor = 0.0f;

    sound_zone_layer() = default;
    sound_zone_layer(sound_zone_layer&&) noexcept = default;

    // One layer record; inverted distance and angle bands are repaired with a log line.
    bool read(archive_stream& ar);
    // Plays the background (looping, faded in over background_accrue) on `sounds`, when given,
    // and hands the layer's random sounds to the scheme player.
    void start(sound_manager* sounds, environment_sound_schemes& schemes);
    // Cancels the background at once during a saved-game load, else fades it over
    // background_falloff; the player's masked schemes stop and it drops the layer.
    void stop(bool saved_game_loading, environment_sound_schemes& schemes);
};

struct sound_zone {
    str_shared name;
    u_vector<sound_zone_layer> layers;
    int32_t current_layer = -1; // index into layers
    str_shared sound_eff;
    float sound_eff_l_power = 0.2f;
    str_shared sound_echo;
    float sound_echo_power = 0.5f;
    bool outdoor = false;
    bool active = false;

    sound_zone() = default;
    sound_zone(sound_zone&&) noexcept = default;
    sound_zone_layer* layer() { return current_layer < 0 ? nullptr : &layers[uint32_t(current_layer)]; }
    const sound_zone_layer* layer() const {
        return current_layer < 0 ? nullptr : &layers[uint32_t(current_layer)];
    }

    // One zone record; its triangle floats go to `tris`.
    bool read(archive_stream& ar, u_vector<float>& tris);
};

class level_environment {
  public:
    // sounds: where the layers play (null: nowhere, for tools and tests that only look).
    explicit level_environment(sound_manager* sounds = nullptr) : sounds_(sounds), schemes_(sounds) {}
    level_environment(const level_environment&) = delete;
    level_environment& operator=(const level_environment&) = delete;
    ~level_environment();

    // The "environment" section of "level.environment". A wrong version or a damaged section
    // leaves the level without zones (logged once); false then.
    bool load(archive_stream& ar);
    void set_sound_manager(sound_manager* sounds);
    // The zone whose triangle lies first below the position, -1 for none.
    int32_t zone_at(const vec3f& position) const;
    void set_current_zone(int32_t zone, bool saved_game_loading = false);
    // The game frame's part: the zones and the painted ground follow the camera's eye position; the
    // sky changes on `envs` (null: nowhere).
    void update(const vec3f& eye, environment_manager* envs = nullptr, uint32_t now_ms = 0);
    void save_state(archive_stream& ar);
    void load_state(archive_stream& ar);
    void unload();

    bool is_outdoor_at(const vec3f& position) const;
    // The zone under the position (-1 for none) and whether it echoes (it names an echo sound).
    int32_t sound_zone_at(const vec3f& position, bool& echo) const;
    // Outside every zone both powers are 0, the names stay, and the answer is false.
    bool sound_effect_at(const vec3f& position, str_shared& effect, float& effect_power, str_shared& echo,
                         float& echo_power) const;
    // Outside every zone 1.0 and false; in a zone its current layer's factor (1.0 without one).
    bool suppression_at(const vec3f& position, float& factor) const;
    void set_zone_layer(const str_shared& zone, const str_shared& layer);

    int32_t current_zone() const { return current_zone_; }
    uint32_t zone_count() const { return zones_.size(); }
    const sound_zone& zone(uint32_t i) const { return zones_[i]; }
    const trimesh* zone_mesh() const { return zone_mesh_; }
    environment_sound_schemes& schemes() { return schemes_; }

    // The painted ground of "level.visual".
    visual_presets visual;

  private:
    void activate(int32_t zone);
    void deactivate(bool saved_game_loading);
    void switch_layer(sound_zone& z, int32_t layer);
    bool read_zones(archive_stream& section);

    sound_manager* sounds_;
    environment_sound_schemes schemes_;
    trimesh* zone_mesh_ = nullptr;
    int32_t current_zone_ = -1;
    u_vector<sound_zone> zones_;
};
