// Light records and the light objects on both sides of the light server.
//
// Game code creates a `render_light` through the front end, edits its `light_params` and commits it;
// the light server keeps a `light_instance` per handle that mirrors the record for drawing: a
// spatial-database object with its own copy of the record, its shaders, its light-volume transform
// and its shadow data. The record reaches the instance only in the server's update (apply).
//
// A light_instance has its own 32-bit count: holders add and release with atomic operations, and
// the release that reaches 0 claims it with one compare-and-swap (0 -> 0xBFFFFFFD), so two threads
// that both see 0 cannot both destroy it; an add that finds a negative count takes the light as none.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "physics/world/queries/spatial_db.h"

#include "platform/gpu/gpu_types.h"

using gpu_query = plat::gpu::query;
class query_object;
class shader_instance;
class light_server;
struct color_anim;

// Bits 0-3 of light_params::flags. The names of 1 to 15 are also their shader technique names.
enum light_type : uint32_t {
    light_sun = 0,
    light_omni_normal = 1,
    light_omni_shadowed = 2,
    light_omni_ambient = 3,
    light_spot_normal = 4,
    light_spot_shadowed = 5,
    light_spot_ambient = 6,
    light_quad_normal = 7,
    light_quad_shadowed = 8,
    light_quad_ambient = 9,
    light_elliptic_normal = 10,
    light_elliptic_ambient = 11,
    light_directional_normal = 12,
    light_directional_shadowed = 13,
    light_halfomni_normal = 14,
    light_halfomni_ambient = 15,
};

enum : uint32_t {
    light_flag_type_mask = 0x0f,
    light_flag_tricolour = 1u << 4,
    // Also drawn as volume slices (quad and directional shadowed, quality above 1).
    light_flag_sliced = 1u << 5,
    light_flag_enabled = 1u << 6,
    // Shadow casters gathered with the wider traversal mask.
    light_flag_wide_casters = 1u << 7,
    light_flag_shading_shift = 8,
    light_flag_no_game_scale = 1u << 16,
    light_flag_ambient_scaled = 1u << 17,
    light_flag_face_shift = 18,
    light_flag_face_mask = 0x3fu << 18,
    // Handle side: committed since its last application.
    light_flag_queued = 1u << 24,
    // Light side: the shader must be selected again.
    light_flag_reselect = 1u << 25,
    light_flag_specular_alpha = 1u << 26,
    light_flag_mul_by_ao = 1u << 29,
    // Type 4 (spot), wide casters, shading parameter 32, all six faces shadowed; disabled.
    light_flags_initial = 4u | (1u << 7) | (32u << 8) | (0x3fu << 18),
    // The shadowed types 2, 5, 8 and 13 as a mask over the type code.
    light_shadowed_types = 0x2124,
};

inline bool light_type_shadowed(uint32_t type) {
    return type < 16 && ((light_shadowed_types >> type) & 1u);
}
// "omni_normal" ... "halfomni_ambient"; "sun" for 0.
const char* light_type_name(uint32_t type);

struct light_params {
    uint32_t flags = light_flags_initial;
    // Not-a-number, so the first applied position always counts as a move.
    vec3f position = {__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    vec3f direction = {0.0f, -1.0f, 0.0f};
    // The orientation about the main axis; need not be perpendicular to it.
    vec3f second_axis = {1.0f, 0.0f, 0.0f};
    // The near plane of shadow projections; the range of the shadowed types stays at least 1.1 x.
    float near_size = 0.05f;
    float range = 8.0f;
    float cone_angle = 1.0471976f; // pi / 3: the full opening of spot and quad lights
    float shadow_clarity = 1.0f;
    str_shared texture; // projected by the light
    const color_anim* animation = nullptr;
    uint32_t animation_start = 0; // game-clock ms of the track's time 0
    vec3f second_colour = {0.0f, 0.0f, 0.0f};
    alignas(16) vec4f colour = {1.0f, 1.0f, 1.0f, 1.0f};
    vec3f third_colour = {0.0f, 0.0f, 0.0f};
    vec3f elliptic_scales = {1.0f, 1.0f, 1.0f};
    vec2f box_size = {1.0f, 1.0f}; // width and height of directional lights; the range is the depth

    uint32_t type() const { return flags & light_flag_type_mask; }
    bool enabled() const { return flags & light_flag_enabled; }
    // Writes the defaults above (the texture is dropped).
    void init() { *this = light_params(); }
    // Shadowed types keep at least 1.1 x the near size.
    void set_range(float r);
};

// The unit light volume's scale per axis and the offset of its origin from the light's position.
void light_volume_scale(const light_params& d, vec3f& scale, vec3f& offset);
// The specular factor of a colour at the applied quality level; with_alpha multiplies by colour.w.
float light_specular_intensity(const vec4f& colour, bool with_alpha, uint32_t quality);

class light_instance;

// A light that game code drives. Its last release hands it to the light server's deferred-release
// list instead of deleting it (the server's frame may still read it); its destructor hands its
// instance to the server's pending releases, so the instance outlives the frames that recorded it.
class alignas(16) render_light : public ref_counted {
  public:
    // A new light with its defaults and one reference for the caller; null when memory ran out.
    static render_light* create();
    ~render_light() override;
    void dispose(int flags) override;

    // Into the light server's pending updates, with a reference of its own.
    void commit();
    // Before editing any field: an enabled light not yet queued is queued (and committed) once, so
    // the next update applies every change of this frame together.
    void begin_edit();
    // Switching bit 6 commits whenever the light is not queued, enabled or not.
    void set_enabled(bool on);
    // The colour and the falloff byte (the flags' second byte); an enabled light is queued first.
    void set_color(const vec4f& c);
    void set_falloff(uint8_t falloff);
    // The reach, kept above the type's least (1.1 x the near size when shadowed, else 0.01); past
    // 600 or not a number it falls back to 100 (the least when that is larger).
    void set_range(float r);
    // The main axis made unit; the second axis too, unless it is zero (it keeps the last one).
    void set_direction(const vec3f& d, const vec3f& second);

    light_params params;
    // Set by the server's first application; counted.
    light_instance* instance = nullptr;
};

// Released render lights wait here until the light server destroys them.
class light_release_list {
  public:
    void append(render_light* l);
    // Deletes every waiting light; returns how many.
    uint32_t destroy_all();
    uint32_t size();

  private:
    spin_lock lock_;
    u_vector<render_light*> lights_;
};
light_release_list& light_deferred_releases();

// The spatial flags bit of a light that moved since its sector was looked up.
constexpr uint16_t light_proxy_moved = 0x8000;
// The entry kind the light-gathering traversal hands to the light server.
constexpr uint16_t light_proxy_kind = 0x4;

class shadow_caster_cache;

class alignas(16) light_instance : public spatial_proxy {
  public:
    static light_instance* create();
    ~light_instance() override;

    // True when the reference was taken (false: the light is dying, treat it as none).
    bool add_ref() { return refs.fetch_add(1, std::memory_order_relaxed) >= 0; }
    // The release that reaches 0 runs light_try_destroy; true when this call destroyed it.
    bool release();
    // The traversal holds the light while it hands it outside the database's lock.
    int32_t query_hold() override { return add_ref() ? 1 : -1; }
    void query_drop() override { release(); }

    // The server's update applies a handle's record (and clears its queued bit). frame_seconds and
    // frame are the frame's; the importance task is queued through the server.
    void apply(render_light& handle, light_server& server);
    // Copies the record as apply does, without the handle (faces and tests).
    void apply_params(const light_params& p, light_server& server);
    // The bounding sphere from the record, by type; the database moves the proxy when it left its cell.
    void update_bounds();
    vec4f light_position() const { return {params.position.x, params.position.y, params.position.z, 0.0f}; }
    // Into the spatial database when not in it.
    void insert() override;
    // The colour as lit this frame (animation, game light scale, environment ambient).
    vec4f color(light_server& server) const;
    // What the record's colours are multiplied by this frame to give color() (and a tri-colour
    // light's other two).
    vec4f color_scale(light_server& server) const;
    // The projected depth range of the bounding cube, for the depth-bounds test.
    void depth_bounds(const matrix& view_projection, float& lo, float& hi) const;
    // Queues the light for shader selection when bit 25 is set; answers the shader slot.
    shader_instance* queue_shader(light_server& server);
    // The technique from the type, the options from the flags; clears bit 25.
    void select_shader(light_server& server);

    std::atomic<int32_t> refs{0};
    light_params params;
    // The last frame that visited the light (tested and set as one exchange).
    std::atomic<uint32_t> last_visited{0xFFFFFFFFu};
    float speed = 0.0f; // metres per second
    light_instance* children[6] = {};
    shader_instance* shader = nullptr;
    shader_instance* face_shader = nullptr; // the omni_normal variant for unshadowed faces
    uint16_t job_parameter = 64;
    // Written by the visit and by the importance task apply may queue.
    std::atomic<uint32_t> next_importance_update{0};
    std::atomic<float> importance{1.0f};
    uint32_t next_occlusion_frame = 0;
    matrix_43T volume = matrix_43T::identity();
    matrix shadow_view_projection = matrix::identity();
    uint32_t shadow_frame = 0;
    uint16_t shadow_size = 0;
    uint16_t atlas_x = 0, atlas_y = 0, atlas_page = 0;
    // Bit 0x20: packed into an atlas only on request.
    uint32_t shadow_flags = 0;
    // The frame whose shadow set-up this light took last.
    uint32_t shadow_setup_frame = 0xFFFFFFFFu;
    // Which of its casters the others hide from it; made at its first shadow set-up.
    shadow_caster_cache* casters = nullptr;
};

// Claims an instance whose count reached 0 and deletes it; false when it was referenced again.
bool light_try_destroy(light_instance* l);
// References the new instance (a dying one is stored as none), releases the old one, stores.
void light_ref_assign(light_instance*& slot, light_instance* l);
// Releases every reference of [first, last); slots whose instance went are cleared.
void light_release_range(light_instance** first, light_instance** last);

// A list of changed lights: counted references appended under its spin lock.
struct light_list {
    spin_lock lock;
    u_vector<light_instance*> entries;
};
// False when the light is dying or the list cannot grow (nothing appended).
bool light_list_append(light_list& list, light_instance* l);
// Removes every entry equal to the instance, the others keeping their order (references are left
// to the caller).
void light_list_remove(u_vector<light_instance*>& list, light_instance* l);
template <uint32_t N> void light_list_remove(u_small_vector<light_instance*, N>& list, light_instance* l) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] != l) list[out++] = list[i];
    while (list.size() > out)
        list.pop_back();
}

// Light pointers with 64 kept inside the owner; above that the engine heap.
class light_ptr_list : public u_small_vector<light_instance*, 64> {
  public:
    ~light_ptr_list() { clear_release(); }
    // Appends with a reference taken; false for a dying light or a failed growth.
    bool append_counted(light_instance* l);
    // Replaces the contents by the pointers of [first, last) (no references taken).
    bool assign_range(light_instance* const* first, light_instance* const* last);
    // Releases every reference, then back to the inline storage.
    void clear_release();
    // Drops the plain pointers, back to the inline storage.
    void clear_plain() { reset(); }
};

// Gives every query of the list back to the pool (or drops it without one) and empties the list.
void query_list_release(query_object* pool, u_vector<gpu_query*>& list);
