// light_server: the front end's one owner of everything about lights between the game's
// render_light handles and the lighting passes. Once per frame it applies the handles committed
// since the last frame and selects shaders (update), keeps the sun light (update_sun), and while the
// scene traversal visits the lights of the visible sectors it decides for each light whether and how
// it is drawn this frame (visit): colour and distance filters, spaced occlusion tests of shadowed
// lights, a distance importance that follows the level's portal graph, six cube faces for shadowed
// omni lights and at most 90 shadow set-ups a frame. It also owns the five unit light-volume meshes.
//
// Threads: commits and handle releases from any thread (pending spin lock); visit on the traversal's
// workers (list appends under "light_server::v_lock", shader queue under
// "light_server::shader_queue", per-light state written only by the one visit a frame the stamp
// exchange lets through); update, update_sun and release_rendered on the frame's thread while no
// traversal runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/object_ambient.h"

class dx11_backend;
class shader_instance;
class taskpool;
namespace plat::gpu {
class buffer;
class object;
} // namespace plat::gpu

// What the light server asks of the scene around it; the front end answers for the level, tests and
// benchmarks for their fixtures.
class light_world {
  public:
    // The shader of a name and texture bindings, one reference for the caller; null: none.
    virtual shader_instance* find_light_shader(const char* name, const char* bindings) = 0;
    // Whether the level has sectors and portals, and the sector of a point (0xFFFF none).
    virtual bool has_sectors() = 0;
    virtual uint16_t sector_at(const vec3f& p) = 0;
    // The distance a path from the camera's sector to the light's takes through the openings.
    virtual float path_distance(uint16_t from, uint16_t to, const vec3f& a, const vec3f& b, float limit,
                                float minimum) = 0;
    // May the light's volume (shape: its type; the unit mesh through the transform) show in front of
    // the frame's depth copy?
    virtual bool volume_visible(const light_instance& l, uint32_t shape, const matrix_43T& volume) = 0;
    // The environment's ambient term a of the ambient-scaled lights (fourth component 1).
    virtual vec4f ambient_term() = 0;
    // The game clock in ms (colour animations).
    virtual uint32_t game_clock_ms() = 0;

  protected:
    ~light_world() = default;
};

// The frame the server's lights are applied and visited in.
struct light_frame {
    uint32_t number = 0;
    float seconds = 0.0f;
    vec3f camera = {0.0f, 0.0f, 0.0f};
    uint16_t camera_sector = 0xFFFF;
    // The camera view's frustum; no planes: none (lights that move queue no importance task).
    frustum view;
    uint32_t quality = 0;
    uint32_t view_mode = 0;
    // "r_sun".
    bool sun_enabled = true;
    float game_light_scale = 1.0f;
    float specular = 1.0f;
};

// The frame's level-of-detail values, shared by the scene and the lights.
struct lod_inputs {
    float configured_fov = 67.5f, frame_fov = 67.5f;
    uint32_t width = 1024, height = 768;
    float env_a = 0.0f, env_b = 0.0f; // two distances of the environment
    float far_plane = 100.0f;
    uint32_t quality = 0;
    float light_distance_factor = 1.0f; // the environment's L
};
struct lod_values {
    float scale = 0.0f;    // E
    float relative = 0.0f; // k = sqrt(E / 786432)
    float discard = 0.0f;  // r_lod_discard^2 / E
    float glodswitch_1 = 0.0f, glodswitch_2 = 0.0f, pfade_start = 0.0f, pfade_end = 0.0f;
    float fade_shadowed = 0.0f, fade_shadowed_inv = 0.0f;
    float fade_unshadowed = 0.0f, fade_unshadowed_inv = 0.0f;
    float shader_distance = 0.0f;
};
// Reads the "r_lod*" console variables.
lod_values render_lod_thresholds(const lod_inputs& in);

// A unit light volume: positions three floats a vertex, u16 triangle lists wound outwards, and
// the device's copies of both once the server has a device (a missing one: the volume is not
// drawn).
struct light_volume_mesh {
    u_vector<vec3f> vertices;
    u_vector<uint16_t> indices;
    plat::gpu::buffer* vertex_buffer = nullptr;
    plat::gpu::buffer* index_buffer = nullptr;
    // The same two as the stream slots the command list records.
    plat::gpu::object* vertex_object = nullptr;
    plat::gpu::object* index_object = nullptr;
};
enum light_volume_shape : uint32_t {
    light_volume_sphere,
    light_volume_face_pyramid,
    light_volume_hemisphere,
    light_volume_cone,
    light_volume_box,
    light_volume_count
};
// The mesh a light type is drawn with.
light_volume_shape light_volume_of_type(uint32_t type);
// Builds one of the five meshes.
void build_light_volume(light_volume_shape shape, light_volume_mesh& out);

// Bounds of the sun light as update_sun writes it.
struct sun_source {
    bool active = false;
    vec3f direction = {0.0f, -1.0f, 0.0f};
    vec3f colour = {0.0f, 0.0f, 0.0f};
};

class light_server {
  public:
    static constexpr uint32_t max_shadow_setups = 90;

    light_server();
    ~light_server();
    light_server(const light_server&) = delete;
    light_server& operator=(const light_server&) = delete;

    // The server the handles commit to (the newest one made; null when none).
    static light_server* current();

    // Where shaders, sectors, paths and depth tests come from; null: lights get no shader.
    void set_world(light_world* w) { world_ = w; }
    light_world* world() const { return world_; }
    void set_tasks(taskpool* t) { tasks_ = t; }
    light_frame& frame() { return frame_; }
    const light_frame& frame() const { return frame_; }
    lod_values& lod() { return lod_; }
    const lod_values& lod() const { return lod_; }

    // ---- handles ---------------------------------------------------------------------------
    // A commit: the handle (with a reference of its own) waits for the next update.
    void queue_update(render_light* l);
    // A dying handle's instance (with a reference of its own) is dropped at the next update.
    void queue_release(light_instance* l);
    // Hands over a reference the caller holds, dropped at the next update once the visible lists
    // are emptied: a light whose handle is gone stays in the scene while any reference lasts, so
    // this frame's lists may name it, and its last reference must not go while they do.
    void release_later(light_instance* l);
    uint32_t pending_updates();

    // ---- the frame -------------------------------------------------------------------------
    // Applies the pending commits, empties the visible lists, selects the queued shaders. Released
    // handles waiting in the deferred-release list are destroyed first.
    void update();
    void clear_visible();
    void update_sun(const sun_source& sun, float lumscale_sun);
    bool sun_visible() const;
    bool view_mode_has_lights() const { return view_mode_has_lights(frame_.view_mode); }
    static bool view_mode_has_lights(uint32_t mode);
    void release_rendered();
    // One light the traversal yielded (any worker).
    void visit(light_instance& l);
    // The fade of a light by distance and portal path, in [0, 1]; caches nothing.
    float compute_importance(light_instance& l);
    // Computes and caches the importance when its update is due (the task apply queues).
    void refresh_importance(light_instance& l);
    // Queues refresh_importance on the task pool (at once without one).
    void queue_importance(light_instance& l);
    void submit(light_instance& l);
    // Appended under the shader queue's lock (queue_shader).
    void queue_shader(light_instance& l);

    // ---- lists the passes read ---------------------------------------------------------------
    u_small_vector<light_instance*, 64>& lights_unshadowed() { return unshadowed_; }
    u_small_vector<light_instance*, 64>& lights_shadowed() { return shadowed_; }
    light_ptr_list& lights_rendered() { return rendered_; }
    u_vector<light_instance*>& lights_sliced() { return sliced_; }
    light_instance* sun() const { return sun_; }
    const light_volume_mesh& volume_mesh(light_volume_shape s) const { return meshes_[s]; }
    // The ten device buffers of the meshes, made once the device runs; a buffer the device refuses
    // stays missing. Answers how many were made.
    uint32_t create_volume_buffers(dx11_backend& device);
    void release_volume_buffers();
    uint32_t shadow_setups() const { return shadow_setups_.load(std::memory_order_relaxed); }
    // The local-light shadow pass took the set-ups of the frame.
    void reset_shadow_setups() { shadow_setups_.store(0, std::memory_order_relaxed); }
    uint32_t shader_queue_size();
    // Statistics of the frame: shadowed and unshadowed lights drawn.
    std::atomic<int32_t> stat_shadowed{0}, stat_unshadowed{0};
    // Shadowed lights and cube faces left out because the depth copy hides their volume (a running
    // count; whoever reads it takes the difference).
    std::atomic<uint32_t> stat_hidden{0};

    // ---- what the front end hands it -----------------------------------------------------------
    // Front-end start-up, level unload and shutdown: one last update with nothing rendered.
    void shutdown() {
        release_rendered();
        update();
        reset_frame_lists();
    }
    // The level's "dao_base".
    void set_float(float v) { parameter_ = v; }
    float parameter() const { return parameter_; }
    void set_quality(uint32_t q) { frame_.quality = q; }
    uint32_t quality() const { return frame_.quality; }
    // The ambient factors of the drawn objects (its bias is the light server's ambient bias).
    object_ambient& ambient() { return ambient_; }
    uint32_t per_frame_entries() const { return entry_count_; }
    // Before a device reset and at shutdown: the visible lists and the rendered list go.
    void reset_frame_lists();
    uint32_t list_resets() const { return list_resets_; }
    // Updates run so far (the frame begins the server saw).
    uint32_t frames_prepared() const { return updates_.load(std::memory_order_relaxed); }
    // A shader reload at quality level 0 or 1 draws no volume slices: their list empties.
    void clear_shadow_casters() { sliced_.free(); }

  private:
    bool occlusion_due(light_instance& l, uint32_t shape, const matrix_43T& volume);
    void submit_faces(light_instance& l);
    bool take_shadow_setup();
    void append_locked(u_small_vector<light_instance*, 64>& list, light_instance* l);

    light_world* world_ = nullptr;
    taskpool* tasks_ = nullptr;
    // Importance tasks still queued; the server waits for them before it goes.
    std::atomic<uint32_t> importance_jobs_{0};
    friend void light_importance_done(light_server& s);
    light_frame frame_;
    lod_values lod_;
    light_instance* sun_ = nullptr;
    named_lock v_lock_{"light_server::v_lock"};
    u_small_vector<light_instance*, 64> unshadowed_;
    u_small_vector<light_instance*, 64> shadowed_;
    std::atomic<uint32_t> shadow_setups_{0};
    light_ptr_list rendered_;
    named_lock shader_lock_{"light_server::shader_queue"};
    u_vector<light_instance*> shader_queue_;
    u_vector<light_instance*> sliced_;
    light_volume_mesh meshes_[light_volume_count];
    float parameter_ = 0.5f;
    uint32_t list_resets_ = 0;
    std::atomic<uint32_t> updates_{0};
    uint32_t entry_count_ = 0;
    spin_lock pending_lock_;
    u_vector<render_light*> pending_updates_;
    u_vector<light_instance*> pending_releases_;
    // References the renderer handed back: dropped at the next update, the lights left in place.
    u_vector<light_instance*> later_releases_;
    object_ambient ambient_;
};
