// The records of the world's outside look: environment descriptions (sky, clouds, fog, wind, sun,
// flares) shared by name through a counted pointer, the library that holds them in 53 buckets by
// the name's CRC-32, the environment states that blend from one description to another, and the
// manager the game object owns: the live state and the snapshot the renderer reads, the library,
// the weather objects and the colour-cube transition. Descriptions are read once at start-up from
// every file below "content\environments\"; the live state blends on the game clock (due times in
// game milliseconds; description angles in radians, the sun and flare directions in degrees).
//
// Description counts change atomically (the environment tasks share descriptions); the buckets
// and the states belong to the game thread, and the snapshot is taken between game updates.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/ref_counted.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "urender/scene/lighting/environment_effects.h"
#include "urender/scene/lighting/flare_library.h"

class archive_stream;
class ref_counted;
class render_shader_source;
class vfs;
namespace environment {
class lightning;
struct lightning_output;
} // namespace environment
struct view_distance_record;

// The numbers of one description; copied as a whole.
struct environment_values {
    vec4f clouds_color = {};
    float clouds_scale = 0.0f;
    float clouds_speed = 0.0f;
    vec4f sky_color = {};
    float sky_rotation = 0.0f; // radians
    vec4f fog_color = {};
    vec4f fog_color2 = {};
    float fog_nearplane = 0.0f;
    float fog_distance = 0.0f;
    float fog_skygradient = 0.0f;
    float fog_height = 0.0f;
    float fog_baseheight = 0.0f;
    float fog_density = 0.0f;
    float wind_direction = 0.0f; // radians
    float wind_speed = 0.0f;
    vec4f ambient = {};
    vec4f hemi_color = {};
    float hemi_spec = 0.0f;
    float ssr_factor = 0.0f;
    vec4f sun_color = {};
    float sun_shadowrange = 0.0f;
    float light_lod = 0.0f;
    float lum_scale = 0.0f;
    float lum_ambient_lights = 0.0f;
    vec2f sun_dir = {}; // degrees: elevation x, azimuth y
    bool flares_link_to_sun = false;
    vec2f flares_dir = {}; // degrees
    vec4f flares_color = {};
    float sun_scurve = 0.0f;
    float lshafts_intensity = 0.0f;
    vec4f lshafts_color = {};
    vec4f sun_sprite_color = {};
    float sun_sprite_radius = 0.0f;
};

// One parameter block: the numbers, the texture and flare names and the sun sprite's shader.
// Colours keep an intensity in their fourth component. The owned fields are released by destroy.
struct environment_params : environment_values {
    str_shared sky_texture;
    str_shared sky_hdr_light_texture;
    str_shared clouds_texture;
    str_shared sun_texture;
    ref_counted* sun_shader = nullptr; // "effects\sun" made from the sun texture
    str_shared flares;                 // the sun flare ("flares2")

    // Releases the owned fields; a block whose fields are all null stays as it is.
    void destroy();
    // Every field of o, taking references on its names and its sun shader.
    void copy_from(const environment_params& o);
    // The values a reset state shows; the fields a reset leaves alone keep theirs.
    void set_defaults();
    // One description file's values in file order; the sun shader is made from the sun texture
    // through `shaders` (none without a texture or a source). False when the archive failed.
    bool read(archive_stream& ar, render_shader_source* shaders);
};

// A library entry; its count sits after the parameters.
struct environment_desc {
    environment_params params;
    ref_header header;
    str_shared name;

    // From the engine heap with the owned fields null and count 0 (the plain values are not set);
    // null when the heap is exhausted.
    static environment_desc* create();
    // Releases the name, detaches the weak link, destroys the parameters, frees the record.
    static void destroy(environment_desc* d);
    // The claim (count 0 to the dying marker), then destroy; false when a reference came back.
    static bool try_destroy(environment_desc* d);

    // False when the record is being destroyed (the taker treats it as null).
    bool add_ref() { return header.add_ref(); }
    // The release that finds 1 tries to destroy; true when this call destroyed the record.
    bool release() { return header.release_reached_zero() && try_destroy(this); }
};

// A counted pointer to a description.
class environment_desc_ptr {
  public:
    environment_desc_ptr() = default;
    explicit environment_desc_ptr(environment_desc* d) { assign(d); }
    environment_desc_ptr(const environment_desc_ptr& o) { assign(o.p_); }
    environment_desc_ptr& operator=(const environment_desc_ptr& o) {
        assign(o.p_);
        return *this;
    }
    ~environment_desc_ptr() { reset(); }

    // Takes a reference to d (null when d is dying) and releases the old one.
    void assign(environment_desc* d);
    void reset();
    environment_desc* get() const { return p_; }
    environment_desc* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    environment_desc* p_ = nullptr;
};

class environment_desc_library {
  public:
    static constexpr uint32_t bucket_count = 53;

    environment_desc_library();
    virtual ~environment_desc_library();
    environment_desc_library(const environment_desc_library&) = delete;
    environment_desc_library& operator=(const environment_desc_library&) = delete;

    // Makes a new empty description and stores one counted reference to it in the slot.
    virtual void create_description(environment_desc_ptr& slot);

    // The bucket a name belongs in.
    static uint32_t bucket_of(const str_shared& name) { return name.crc() % bucket_count; }
    // Reads every "*.bin" below the folder, sub-folders included (16 deep at most), in the order
    // the file system lists them, and sets loaded. A name is the file's path below the folder in
    // lower case, cut at the first dot of the file name ("Outdoor\Rain.bin" is "outdoor\rain").
    // A file that cannot be opened or read adds nothing; one line names a damaged one.
    void load_all(vfs* fs, render_shader_source* shaders);
    // Reads folder + spelled + ".bin" as the description `name`; the description, or null when the
    // file cannot be opened (nothing is added) or is damaged (logged, nothing is added).
    environment_desc* load_one(vfs* fs, const str_shared& name, const char* spelled,
                               render_shader_source* shaders);
    // Releases every bucket's references (the descriptions nobody else holds are destroyed) and
    // clears loaded.
    void clear();
    // The first description added whose name is the same shared string, or null.
    environment_desc* find(const str_shared& name) const;

    u_vector<environment_desc_ptr> buckets[bucket_count];
    str_shared folder;    // "content\environments\"
    str_shared file_kind; // "environment"
    bool loaded = false;
};

// a + t x (b - a) with the difference brought into [-pi, pi): angles blend the short way round.
float lerp_angle(float a, float b, float t);

// What the blend step reads of the world around it.
struct environment_frame {
    uint32_t now_ms = 0;
    vec4f camera_position = {0.0f, 0.0f, 0.0f, 1.0f};
    float view_distance = 0.0f;
};

struct environment_state {
    environment_params current; // the blend the renderer reads
    environment_params source;  // the description blended from
    environment_params target;  // and to
    str_shared source_name;
    str_shared target_name;
    uint32_t blend_start = 0; // game ms
    uint32_t blend_end = 0;
    float weight = 0.0f; // the blend factor the last blend step reached
    environment_desc_ptr pending;
    uint32_t pending_ms = 0;
    float sun_dir[3] = {0.0f, 0.0f, 0.0f};    // the sun direction, unit length
    float flares_dir[3] = {0.0f, 0.0f, 0.0f}; // the lens-flare direction, unit length
    float fog_start = 0.0f;
    float fog_end = 0.0f;
    ref_ptr<flare_instance> sky_flare;     // the current sun flare, or none
    flare_library* flare_source = nullptr; // where sky flares come from (not owned)
    bool changed = false;
    delegate pending_call; // the delayed call that completes a pending blend

    environment_state() { reset(); }
    environment_state(const environment_state&) = delete;
    environment_state& operator=(const environment_state&) = delete;
    ~environment_state();

    // The reset values in the current block, both sun directions to the default sun, both names
    // empty, the times, weight and pending time zero, the pending description and its delayed call
    // dropped, changed cleared.
    void reset();

    // Starts showing d at game time now_ms. Forced: at once, in all three blocks, with no pending
    // blend and no completion call; the sky flare is made anew for d's flare name. Otherwise d
    // becomes the pending description, blended to over seconds from whatever is on screen when the
    // blend step takes it (d already the target: only the pending one goes); completion, when set,
    // is due at now + the blend time. An earlier completion still pending is cancelled either way.
    // A time that is no number, negative or beyond the clock's range is taken as 0 or the longest
    // time the clock holds.
    void set_description(environment_desc* d, float seconds, bool force, const delegate& completion,
                         uint32_t now_ms);
    // One blend step: takes the pending description, blends the values at the frame's time,
    // switches the textures once at the half-way point and places the sky flare.
    void update_blend(const environment_frame& frame);
    // Every field of o (the snapshot the renderer reads between game updates).
    void copy_from(const environment_state& o);

    // The saved form: names, times relative to now, weight and the pending description. Loading
    // looks the names up in the library; a name that no longer names a description leaves that
    // slot as it was.
    void io_saved(archive_stream& ar, const environment_desc_library& library, uint32_t now_ms);
};

// The sun's default direction (unit length).
extern const float environment_default_sun[3];

// What the manager's start-up reads from and talks to; all optional.
struct environment_services {
    vfs* files = nullptr;
    render_shader_source* shaders = nullptr;
    flare_library* flares = nullptr;
    environment_effect_factory* effects = nullptr;
    environment::lightning_output* lighting = nullptr; // where the lightning's light goes
};

class environment_manager {
  public:
    // From the engine heap; null when it is exhausted.
    static environment_manager* create();
    static void destroy(environment_manager* m);

    environment_manager() = default;
    ~environment_manager();

    environment_state states[2]; // the live one, then the snapshot the renderer reads
    environment_desc_library library;
    // The game's lightning (its flashes, typed), the renderer's object that draws them, the sun
    // sprite.
    environment_effect* lightning = nullptr;
    environment::lightning* flashes = nullptr;
    environment_effect* lightning_drawer = nullptr;
    environment_effect* sun_sprite = nullptr;
    environment_effect_factory* effects = nullptr;
    // The colour-cube transition.
    str_shared cube_names[2];
    uint32_t cube_times[2] = {0, 0};
    float cube_factor = 0.0f;

    environment_state& live() { return states[0]; }
    const environment_state& live() const { return states[0]; }

    // Makes the weather objects (the game's lightning, and the renderer's lightning and sun sprite
    // objects when it makes them) and hands the lightning "environment_lightning.bin", reads every
    // description and shows the first description of the first bucket that holds one, at once (none when the
    // library is empty).
    void start(const environment_services& services, uint32_t now_ms);
    // The frame step; nothing while no level is loaded or while the live state has no names.
    // Moves the view distance toward its target at its speed.
    void update(const environment_frame& frame, float frame_seconds, bool level_loaded,
                view_distance_record* view);
    // Empties the library, destroys the sun sprite, the renderer's lightning and then the game's,
    // resets the live state.
    void shutdown();

    // The library's description of that name shown on the live state (see set_description);
    // false when there is none.
    bool set_by_name(const str_shared& name, float seconds, bool force, const delegate& completion,
                     uint32_t now_ms);
    // Starts a colour-cube transition to name over ms; the first cube shows without a blend.
    void set_color_cube(const str_shared& name, uint32_t ms, uint32_t now_ms);
    // The live state's saved form followed by the colour-cube values.
    void io_saved(archive_stream& ar, uint32_t now_ms);
    // The snapshot copy the game takes between game updates, while the live state has both names.
    void take_snapshot();
};

// The view distance's step toward its target: at speed units a second, landing on the target when
// less is left; the speed goes to 0 once it is there.
void view_distance_step(view_distance_record& v, float frame_seconds);
// A script's change of the view distance: towards target over time_ms (its step then covers the
// way in that time), or at once for 0.
void view_distance_set(view_distance_record& v, float target, uint32_t time_ms);
