// crender: the render front end as the shell drives it.
//
// Each frame the shell samples the frame rate, calls end_frame(0), renders (which also completes
// finished file reads), then calls end_frame(1). The front end starts the render device (its
// swap chain presents to the main window), starts and stops the render backend, destroys released
// render resources at the start of each frame, keeps the applied copy of the render options and hands
// the options menu its descriptors. Until the scene renderer exists a frame is the start picture: a
// clear and a turning triangle recorded as command words and presented by the device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_sector_query.h"
#include "urender/models/render_model.h"
#include "urender/scene/combine_pass.h"
#include "urender/lighting/motion_blur.h"
#include "urender/lighting/post_lighting.h"
#include "urender/lighting/screen_pass_set.h"
#include "urender/particles/particles_library.h"
#include "urender/front/level_picture.h"
#include "urender/front/render_frame.h"
#include "urender/front/start_picture.h"
#include "urender/front/view_state.h"
#include "urender/device/device_geometry.h"
#include "urender/device/device_soft_buffers.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/geometry_group.h"
#include "urender/level/level_render_data.h"
#include "urender/models/locked_engine_materials.h"
#include "urender/textures/render_resources.h"
#include "urender/models/mesh_server.h"
#include "urender/models/shader_binding.h"
#include "urender/settings/render_options.h"
#include "urender/particles/particle_effect.h"
#include "urender/particles/particle_file_library.h"
#include "urender/effects/stereo_convergence.h"
#include "urender/video/video_player.h"
#include "urender/scene/lighting/flare_draw.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/occlusion_data.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/wallmarks.h"
#include "urender/scene/water.h"
#include "urender/models/particle_visuals.h"
#include "urender/fonts/cfont.h"
#include "urender/fonts/font_library.h"
#include "urender/fonts/notice.h"
#include "urender/front/front_sectors.h"
#include "urender/lighting/light_server.h"
#include "urender/models/frame_pool.h"
#include "urender/lighting/lighting_passes.h"
#include "urender/lighting/post_chain.h"
#include "urender/lighting/sky_renderer.h"
#include "urender/lighting/sun_cascades.h"
#include "urender/lighting/gi_volumes.h"
#include "urender/lighting/zprepass.h"
#include "urender/scene/lighting/environment_effects.h"

class render_shader_source;

namespace plat::window {
class window;
}

class cmd_base;
class cmd_integer;
class render_light;
class shader_instance;
class texture;
struct matrix;
struct render_context;

// One option of the options menu: pairs of (token name, value text) and the command that applies a
// choice (its argument is the value text).
struct render_option_value {
    const char* token;
    const char* value;
};
struct option_descriptor {
    u_vector<render_option_value> choices;
    cmd_base* command = nullptr;
};

struct visibility_record;

class crender : private level_model_preloader,
                private frame_host,
                private level_surface_shaders,
                private particle_library_services {
  public:
    // Room of the shared geometry buffers: 8 MiB of vertices and 2 MiB of indices.
    static constexpr uint32_t geometry_vertices = 262144;
    static constexpr uint32_t geometry_indices = 1048576;

    crender();
    virtual ~crender();
    // Starts the renderer in its phases (each ends with a loader progress line): configuration,
    // device, colour animations, particles, string table, fonts, backend. False when the device
    // cannot start; the later phases are not run then.
    virtual bool create_and_configure(plat::window::window* target);
    // Drains the file reads first (their completions may still touch render resources), then
    // releases in the reverse order of start-up.
    virtual void destroy();
    // The next frame resets the device.
    virtual void request_reset() { reset_requested_ = true; }
    bool reset_requested() const { return reset_requested_; }
    virtual uint32_t quality_level() const { return uint32_t(applied_.quality); }
    // After the level's entities exist: released resources go, and shader instances, binding sets
    // and textures only their managers still hold are purged.
    virtual void finish_level_load();
    // A level's "level" file, whole, with the level's folder (ending in a separator) and name: the
    // level geometry, model list, static models, sectors and portals load in their phases.
    virtual void load_level_data(const uint8_t* bytes, uint32_t size, const char* folder, const char* name);
    // The decals file of the level: each decal's model is made and placed in the level's sectors.
    virtual void add_decal(const uint8_t* bytes, uint32_t size);
    // The game's engine materials, where the level's surfaces register (null: nowhere).
    // Model parts register their surfaces there too, and their headers' ids are remapped by it.
    virtual void install_engine_materials(engine_material_source* m) {
        engine_materials_ = m;
        engine_material_guard_.install(m);
    }
    uint32_t level_data_loads() const { return level_data_loads_; }
    uint32_t decal_loads() const { return decal_loads_; }
    // The level's render data goes (level teardown), once; the device and its shared resources stay.
    // The overlay texture is released on every call.
    virtual void unload_level_data();
    bool level_loaded() const { return level_.loaded(); }
    level_render_data& level_data() { return level_; }
    // What a test or benchmark run makes resident once its level is in (the map loader runs
    // prefetch_level); the texture manager streams for it.
    render_resources& resources() { return resources_; }
    // 0 closes the portal for the views; ids past the level's portals are ignored.
    virtual void set_portal_factor(uint16_t portal, float factor) {
        level_.level_sectors().set_portal_factor(portal, factor);
    }
    // 1 once every portal knows its two sectors (at once without portals).
    virtual uint32_t portals_linked() const { return level_.loaded() && !level_sectors_linked() ? 0u : 1u; }
    uint32_t level_unloads() const { return level_unloads_; }
    // The level's sector count (0 without a level).
    virtual uint16_t sector_count() const {
        return level_.loaded()
                   ? uint16_t(const_cast<level_render_data&>(level_).level_sectors().sector_count())
                   : uint16_t(0);
    }
    // The portal records into the caller's array (resized to them); answers the portal count. Take
    // it once portals_linked() answers 1, so that the sector ids are known.
    virtual uint32_t copy_portals(u_vector<portal_copy>& out) {
        return copy_portal_records(level_.level_sectors(), out);
    }
    // A static visual (a decal model) into the smallest enclosing part of each sector's geometry
    // it overlaps; 1 when filed anywhere (see place_static_visual in front_sectors.h).
    virtual uint32_t place_static_visual(visual* v) {
        return ::place_static_visual(level_.level_sectors(), v);
    }
    // One object's visual into a render context: the transform is taken with unit axes; near
    // objects draw in the near state; no_cull walks without the context's frustum planes.
    virtual void collect_object(render_context& c, visual* v, const matrix_43T& transform, bool near_object,
                                bool no_cull);
    // The fonts of the base list by name (names compare by handle), by name and language (loaded
    // on first request), and reloaded for the current language.
    virtual ref_ptr<cfont> font_by_name(const str_shared& name);
    virtual ref_ptr<cfont> font_by_name_lang(const str_shared& name, const str_shared& lang);
    virtual void reload_fonts();
    // The fonts of explicit languages go, and the menus' text-markup object with them.
    virtual void release_overlay();
    virtual void sample_frame_rate();
    virtual void end_frame(int32_t phase);
    // arg 0: a game frame; -1: a loading frame. A game frame with a loaded level that has static
    // parts draws them from the last view given; every other frame is the start picture (the menu
    // level has none).
    // Every call ends the frame's render phase once: the scene frame names its road ("/V", "/1",
    // "/2"), every other frame is "crender::render/0".
    virtual void render(int32_t arg);
    // The game's environment for the frame constants (null: no game object, none are written).
    virtual void install_frame_environment(frame_environment_source* s) { frame_environment_ = s; }
    frame_environment_source* frame_environment() const { return frame_environment_; }
    // The frame's final merge ("combine"): its variants, and what the front end tells it (depth of
    // field, gas mask, post-process vector and tint, the camera entity's part, the ambient colour).
    combine_variants& combine() { return combine_; }
    // The front end's own inputs of the merge. Each frame the game's source (when installed)
    // replaces the ambient colour and the camera entity's part; every copied view, the depth of
    // field, the post-process vector and the tint.
    combine_pass_inputs& post_inputs() { return post_inputs_; }
    virtual void install_post_inputs(combine_input_source* s) { post_source_ = s; }
    // The named device texture ("$hud_gasmask", "$hud_gasmask_dist", ...) that the shaders bind
    // shows the content texture of that name from now on, streamed as it is drawn; false when
    // either name is empty or the manager makes no texture of it.
    virtual bool assign_texture_by_name(const char* target, const char* source);
    // The map page's target, drawn mid-frame by render_view and shown by the model surfaces that
    // name it.
    static constexpr const char* view_target_name = "_mapright";
    static constexpr uint32_t view_target_size = 1024;
    // Begins (with the projection the pass draws by, kept as constant 13) or ends (null) a pass
    // into the view target. Beginning keeps the bound targets and viewport aside, binds the target
    // cleared to the colour (0xAARRGGBB) and lets the viewport globals read the target's size, so
    // that texts queued in pixels land on it; ending draws the fonts' queued texts into it, puts
    // the globals back and binds what was bound before. False when nothing began: skip_views
    // set, no device or target, or a pass already open.
    virtual bool render_view(const matrix* projection, uint32_t clear_argb = 0);
    bool skip_views = false;
    uint32_t views_rendered() const { return views_rendered_; }
    combine_input_source* post_input_source() const { return post_source_; }
    // The combine variants and "ssao" made again; due after start-up and every shader reload, run
    // by the next merge.
    void prefetch_combiners();
    bool combiners_due() const { return combiners_due_; }
    const combine_pulse& post_pulse() const { return combine_pulse_; }
    // The frame's shared constants, at the device's frame begin.
    virtual void write_frame_constants();
    // Water zones announce a surface (from any thread) and then add it with their sector, four
    // corners and parameters; 0xFFFF adds nothing but takes the announcement back, as does a sector
    // the level does not have (logged). The scene frame draws what was added and starts over.
    virtual void announce_water_plane() { water_.announce(); }
    virtual void add_water_plane(uint16_t sector_index, const vec3f* corners, const water_params& params);
    water_surfaces& water() { return water_; }
    // The texture binding mode the scene frame records before the scene pass (step 11: 16 with an
    // anisotropy level, else 4) and before the wall marks (step 14: 1), with the mip bias; other
    // steps record nothing.
    static void record_scene_bind_mode(render_cmd_list& list, uint32_t step, int32_t af_level,
                                       float mip_bias);
    // A wall mark (see wallmark_manager::add); any thread. The atlas comes from the game's
    // materials: its texture name and the size of one frame. Refused while no level is loaded: the
    // marks live with the level's render data.
    virtual bool add_wallmark(uint16_t frame, const vec4f& point, const vec4f& normal, float size,
                              bool aligned, wallmark_target* target, uint16_t bone, float rotation,
                              const vec4f& param) {
        if (!level_.loaded()) return false;
        return wallmarks_.add(frame, point, normal, size, aligned, target, bone, rotation, param);
    }
    // A model into a rectangle of the interface target (x, y, width, height in clip units), seen
    // from the frame's camera; see draw_visual_in_rect.
    virtual void draw_visual_in_rect(const vec4f& box_min, const vec4f& box_max, const matrix& transform,
                                     float size, bool mirrored, const visual& model,
                                     shader_instance* techniques, const vec4f& colour, const vec4f& rect,
                                     float scale);
    // A model's parts drawn into the interface over what the interface drew so far (the weapon
    // previews): `clip` takes the model to clip space; tinted by the colour, blended by its alpha.
    // Answers the parts drawn. Recording thread, during the interface's drawing.
    virtual uint32_t draw_ui_model(const visual& model, const matrix& clip, const vec4f& colour);
    // The listed visuals of a particle effect at once in the near state (an effect on a weapon in
    // the view): each drawn as its own item at the transform; then the normal view and
    // projection again. True when every texture of their techniques is resident; anything but an
    // effect draws nothing and answers true.
    virtual bool draw_near_container(visual* v, const matrix_43T& transform);
    // The interface target the rectangles lie in (1024 x 768 for the screen).
    void set_ui_target(float width, float height) { ui_target_w_ = width, ui_target_h_ = height; }
    virtual void set_wallmark_atlas(const char* texture_name, uint32_t frame_width, uint32_t frame_height);
    virtual void clear_static_wallmarks() { wallmarks_.clear_static(); }
    // Where bone marks find their objects again (the game installs it; null: bone marks die at
    // their next draw).
    void set_wallmark_objects(wallmark_objects* objects) { wallmarks_.set_objects(objects); }
    wallmark_manager& wallmarks() { return wallmarks_; }
    // Where the level is seen from in the next frames (the game's published view).
    // The forward direction is kept at unit length (a zero one looks down +z, as the camera
    // does): the sun's cascades, the light volumes and the shafts measure along it.
    virtual void set_view(const level_view& v);
    const level_view& view() const { return view_; }
    // Takes a copy of the engine's published view for the next frames. While the engine's
    // turn-around counter runs, the copy is turned by it and the counter counts down one step; the
    // published view itself never turns.
    void copy_view(const view_state& v);
    const view_state& frame_view() const { return frame_view_; }
    // The static parts drawn by the last frame (0 for a start-picture frame).
    uint32_t level_draws() const { return level_draws_; }
    // The object parts (props, worn objects) the last frame drew.
    uint32_t object_draws() const { return object_draws_; }
    // The list drawer's running totals (main thread, between frames).
    const draw_statistics& draw_totals() const { return drawer_.stats; }
    // Of the last frame's level draws, those through the parts' own surface shaders.
    uint32_t level_surface_draws() const { return surface_level_draws_; }
    // The game's entities behind the spatial database's entries and its occlusion test, for the
    // views of the scene frames (null: no objects are drawn; no occlusion test). The game installs
    // them at its start-up and removes them (null) at its shutdown.
    // What the drawn objects' ambient factors ask of the game (null: no object is measured). The
    // game installs it with the scene objects.
    void set_ambient_objects(ambient_objects* objects) {
        ambient_objects_ = objects;
        if (lights_) lights_->ambient().set_objects(objects);
    }
    virtual void install_scene_objects(render_object_source* source, occlusion_test* occlusion) {
        if (!source) set_camera_entity(true);
        frame_.scene.source = source;
        frame_.scene.occlusion = occlusion;
    }
    // drop: the camera entity goes; otherwise the scene objects' camera entity is taken (a counted
    // reference, replacing the one held). The traversals of views that ask for it visit it.
    virtual void set_camera_entity(bool drop);
    spatial_proxy* camera_entity() const { return frame_.scene.camera_entity; }
    // The scene frame that draws a level: its timing ring, roads and phases.
    render_frame& frame() { return frame_; }
    // The depth read back for the last frame's flares.
    const occlusion_data& depth_copy() const { return depth_copy_; }
    shared_geometry& geometry() { return geometry_; }
    // The dynamic buffers and the released resources waiting for the next frame begin.
    render_frame_pool& frame_pool() { return frame_pool_; }
    const device_geometry& geometry_storage_of_device() const { return geometry_store_; }
    // The soft models' buffers on the device, made at every frame's start and let go at level
    // unload; null while no device runs.
    virtual soft_buffer_manager* soft_buffers() const { return soft_buffers_; }
    // The soft models the last frame drew.
    uint32_t soft_draws() const { return soft_draws_; }
    virtual void skip_video() { videos_.skip(); }
    virtual void stop_video() { videos_.stop(); }
    // Applies the options and makes the swap chain and the base targets again ("r_reset"); only
    // while the device is started. A changed quality or tessellation needs a restart: refused.
    virtual void reset();
    // A player thread runs or videos wait; async: the last request asked for an async video.
    virtual bool video_in_progress() const { return videos_.is_active(); }
    bool video_playing() const override { return videos_.async_active(); }
    // A video name and its options ("intro_dark async"); false when nothing was queued.
    virtual bool play_video(const char* text);
    video_player& videos() { return videos_; }
    // The device's video context while the player thread runs (null otherwise).
    const dx11_backend::video_context* video_context() const { return video_out_.context; }
    // The window's full-screen state follows the device's (window deactivation and activation).
    virtual void leave_fullscreen();
    virtual void enter_fullscreen();

    // Appends a claimed render resource to the pending list (from any thread).
    virtual void release_resource(render_resource* r);
    // Submits what was recorded and waits until the backend executed everything queued.
    void flush_and_wait() override;
    // Returns once the backend ran the last frame's commands and its present (at once when none is
    // in flight). Whatever frees or rewrites what a frame's commands name waits here first.
    void wait_frame_in_flight();
    // The options menu's five descriptors, built on the first call.
    virtual const u_vector<option_descriptor>& option_descriptors();
    virtual void resolution_variables(cmd_integer** width, cmd_integer** height);
    // A new light with one reference (none when it could not be had).
    virtual render_light* create_light();
    // The shader instances of the scene's small surfaces (flares, the sun sprite), and the
    // weather objects; null until the renderer's scene draws them.
    virtual render_shader_source* scene_shaders() { return nullptr; }
    // The weather objects' factory: the objects of create_effect_object, and the colour cube.
    virtual environment_effect_factory* environment_effects() { return &effect_factory_; }
    // The colour-grading blend toward the cube of that name over ms (0: at once): its grade loads
    // through the texture manager; the blend runs on the render clock.
    struct color_cube_blend {
        str_shared from, to;
        uint32_t start_ms = 0, duration_ms = 0;
    };
    virtual void set_color_cube(const str_shared& name, uint32_t ms);
    const color_cube_blend& color_cube() const { return color_cube_; }
    // The weight of the target cube at now_ms: 0 at the start, 1 from its end on.
    float color_cube_weight(uint32_t now_ms) const;
    // Flag 1: a new lightning object, 0: a new sky sprite; the caller owns it (null without memory).
    virtual environment_effect* create_effect_object(uint32_t flag);
    // A new flare of the description of that name in the game's flare set; null without a set or
    // for a name the set lacks.
    virtual ref_ptr<::flare_instance> flare_instance(const str_shared& name);
    // A new, empty flare set for the caller, which owns it.
    virtual flare_library* create_flare_set();
    // The level's environment map with its colour (x, y, z) and intensity (w): the texture manager's
    // next update loads a changed map.
    virtual void set_envmap(const str_shared& name, const vec4f& factor, float w);
    // The requested map's name and its colour and intensity as set.
    virtual void get_envmap(str_shared& name, float (&values)[4]) const;
    const str_shared& envmap() const { return envmap_; }
    const vec4f& envmap_factor() const { return envmap_factor_; }
    // The ambient-occlusion base of the light server.
    virtual void set_dao_base(float v) { dao_base_ = v; }
    float dao_base() const { return dao_base_; }
    // The render sector at the bounding sphere (centre, radius) in the loaded level's sectors,
    // 0xFFFF for none or without a level. Any thread (entities ask from their update tasks).
    virtual uint16_t sector_at(const vec4f& sphere) const;
    // An object's visibility record, unmeasured (null when the heap is exhausted), and its release
    // (null is ignored). Any thread.
    virtual visibility_record* create_visibility_record();
    virtual void release_visibility_record(visibility_record* record);
    // A counted model for a model reference ("name", "name@preset", "name@preset,modificator"),
    // named by the whole reference, or null. flags: bit 0 share through the model cache, bit 1 the
    // caller's own copy (a scaled entity); null for an empty reference.
    // Until the model files load, a model is the reference's name with the default bounds, and every
    // request gets a model of its own, which is what both flag values promise of it. Any thread.
    virtual ref_ptr<render_model> model_with_modificators(const char* reference, uint32_t flags);
    // A new instance of the named particle effect for a game owner, or null when the library has
    // none of that name. Owners move it with set_emitter once a frame, which also updates it.
    virtual ref_ptr<particle_effect> create_particles(const str_shared& name);
    // The effect visual of that name bound to its descriptor, or null.
    virtual ref_ptr<particle_effect_visual> particle_visual(const str_shared& name);
    virtual const particles_library* particle_library() const { return &particles_; }
    // The library's registered descriptors, until it reads its own files.
    particle_file_library& particles() { return particles_; }
    // The frame's particle step (parallel on the render tasks), seen from the view, with the
    // elapsed game and real milliseconds as the library's two clocks.
    void step_particles(const view_state& v, uint32_t elapsed_game_ms, uint32_t elapsed_real_ms);
    particle_visual_context& particle_context() { return particle_ctx_; }

    // The shader instance of (name, texture list, flags, index, material), one reference for the
    // caller; the surface form derives both from a surface description. While the device has not
    // fixed its API level the request runs inside the backend's lock.
    virtual shader_instance* shader_by_name(const char* name, const char* textures, uint32_t flags,
                                            int32_t index, const char* material);
    virtual shader_instance* shader_for_surface(const char* shader, const char* texture);
    // The wall marks' effect, asked for with its debug form at its first use once the atlas is
    // known; the debug form while the engine's wall-mark debug bit is set.
    shader_instance* wallmark_effect();
    // The texture manager's object of the name; the two other forms create its device texture or
    // target with the given parameters when its load has not started.
    virtual ref_ptr<texture> texture_by_name(const char* name);
    virtual ref_ptr<texture> texture_with_params(const char* name, uint32_t format, uint32_t width,
                                                 uint32_t height, int32_t depth, const void* data);
    virtual ref_ptr<texture> texture_with_size(const char* name, uint32_t format, uint32_t width,
                                               uint32_t height, uint32_t third);
    // A texture's width loaded so far and its full width; without streaming a texture is whole at
    // once, so both are the metadata's width (0 for a name the metadata does not know).
    virtual void texture_widths(const char* name, uint32_t* loaded, uint32_t* full);
    // Screen materials made from a class and a parameter text ("loadingscr", "t_base=..."), and
    // 4-vertex strips of 7 floats drawn with them. No material system draws them yet: the front end
    // records them (material handles start at 1; the last strip is kept).
    struct recorded_material {
        str_shared material_class, params;
    };
    struct recorded_strip {
        uint32_t material = 0;
        str_shared texture;
        float vertices[28] = {};
    };
    virtual uint32_t material_from_text(const char* material_class, const char* params);
    virtual void draw_strip(uint32_t material, const str_shared& texture, const float (&vertices)[28]);
    const u_vector<recorded_material>& recorded_materials() const { return materials_; }
    const recorded_strip& last_strip() const { return last_strip_; }
    uint32_t strips_drawn() const { return strips_drawn_; }
    // Kept for the interface (released at level unload); the new reference is taken first.
    virtual void set_overlay_texture(texture* t);
    texture* overlay_texture() const { return overlay_.get(); }
    // Constant matrix 13: the given one, or the screen projection when null.
    virtual void set_constant_matrix(const matrix* m);
    virtual void screen_projection(matrix& out) const;
    virtual uint32_t stereo_active() const { return stereo_active_.load(std::memory_order_relaxed); }
    // The game's flare set, drawn once a level frame after the scene (null: none). The owner
    // outlives the renderer's use of it.
    virtual void set_flare_set(flare_library* set) { flares_.set(set); }
    flare_library* flare_set() const { return flares_.library(); }
    // Runs the stereo update where the frame's buffer is executed; its answer becomes stereo-active.
    void record_stereo_update();
    stereo_convergence& stereo() { return stereo_; }

    // Global heap; the alignment holds only for sizes that are multiples of 16 with an alignment of
    // at least 16. 0 bytes give null; null is freed as nothing.
    virtual void* alloc(size_t size, size_t alignment);
    virtual void free(void* p);
    virtual float supersample_factor() const { return applied_.supersample; }
    // The frame's screen targets and stages (null without a device), and how many times their CPU
    // copy of the small depth was filled.
    screen_pass_set* screen_passes() const { return screens_; }
    uint32_t small_depth_copies() const { return small_depth_copies_.load(std::memory_order_relaxed); }
    // The light server's float parameter.
    virtual void set_light_float(float v) {
        if (lights_) lights_->set_float(v);
    }
    // "content\cc\<name>.cc" through the texture manager; nothing without a device.
    virtual void load_color_grade(const char* name);
    // Changed options at the frame: the full shader reload, then the device takes the new size
    // (a reset only when the options need one). At quality levels 0 and 1 no light casts shadows.
    void apply_settings() override;
    // Null starts a frame-rate measurement (answers 1000); otherwise stops it, writes the applied
    // quality level there and answers the measured frames per second.
    virtual float frame_rate_average(uint32_t* quality) {
        return frame_.frame_rate_average(quality, uint32_t(applied_.quality));
    }
    // The engine frame step's first render call, with the last frame's length: the frame-time
    // ring, the sky's step, then the light preparation (a task of the urgent ring while the game
    // runs, else at once). wait_prepare waits for the preparation, running queued tasks meanwhile;
    // the frame waits for it first.
    virtual void prepare_frame(uint32_t frame_us);
    virtual void wait_prepare();
    bool prepare_done() const { return prepare_done_.load(std::memory_order_acquire) != 0; }
    // The long-lived parts the lighting code will fill (null before start-up and after shutdown).
    light_server* lights() const { return lights_; }
    post_chain* post() const { return post_; }
    sky_renderer* sky() const { return sky_; }
    const u_vector<render_item>* instance_list() const { return instances_; }
    // Around the device's resolution change: the light server's frame lists go and the post
    // chain's size-dependent targets are let go first, then made again.
    void before_device_reset();
    void after_device_reset();
    // The on-screen notice's printer: two references to the "console" font.
    virtual void create_notice_printer();
    virtual void release_notice_printer();
    cfont* notice_font() const { return notice_font_.get(); }
    // The engine's one on-screen notice, drawn each frame while it lasts.
    render_notice& notice() { return notice_; }
    cfont* console_font() const { return console_font_.get(); }
    font_library& fonts() { return fonts_; }
    // The next presented frame goes to "screenshots/<name>.png"; false (logged) for a refused name.
    // With a target, the named render target is written instead (as the frame left it).
    bool request_screenshot(const char* name, const char* target = nullptr);
    // The frame presented last, at once.
    bool write_screenshot(const char* name);
    const std::string& pending_screenshot() const { return pending_shot_; }

    // Copies the console-side options into the applied copy; true when the device would need a
    // reset for them.
    bool apply_options();
    const render_options& applied_options() const { return applied_; }
    mesh_server& meshes() { return meshes_; }
    // The models' shader bindings (null while no device runs).
    shader_binder* binder() const { return binder_; }

    bool device_exists() const { return target_ != nullptr; }
    bool device_started() const { return device_ok_; }
    // The device found only feature level 10.x: the applied API level drops to that.
    void lower_api_level(int32_t level);
    // The device's committed full-screen mode.
    void store_resolution(uint32_t width, uint32_t height);
    // The device saw its full-screen state differ from the wanted one.
    void request_display_restore() { restore_display_ = true; }
    bool display_restore_requested() const { return restore_display_; }
    uint64_t frames_presented() const { return presented_.load(std::memory_order_acquire); }
    uint64_t frames_rendered() const { return frames_; }
    float frame_rate() const { return fps_; }
    // A frame-rate measurement: started, then the frames presented per second since its start.
    void measure_fps_start();
    float measure_fps() const;
    float resolution_scale = 1.0f;

  private:
    void reset_device() override { reset(); }
    void reload_shaders(const char* text) override;
    static void prepare_task(void* self);
    void prepare_body();
    std::atomic<uint32_t> prepare_done_{1};
    ref_ptr<ref_counted> camera_hold_;
    // The level's occlusion block goes to the sound manager.
    struct front_sound_occlusion final : sound_occlusion_loader {
        bool load_occlusion(const uint8_t* data, uint32_t size) override;
    };
    front_sound_occlusion sound_occlusion_;
    // The sound manager's questions of the level's sectors and portals, installed while the device
    // runs.
    struct front_sound_sectors final : sound_sector_query {
        explicit front_sound_sectors(crender& r) : owner(r) {}
        uint16_t sector_at(const vec3f& p) override;
        uint16_t sector_count() override { return owner.sector_count(); }
        void portal_value(uint16_t portal, float value) override { owner.set_portal_factor(portal, value); }
        crender& owner;
    };
    front_sound_sectors sound_sectors_{*this};
    light_server* lights_ = nullptr;
    ambient_objects* ambient_objects_ = nullptr;
    post_chain* post_ = nullptr;
    sky_renderer* sky_ = nullptr;
    u_vector<render_item>* instances_ = nullptr;
    // The scene frame's device side: begin and end of the device frame, the scene pass (the level
    // picture), the overlay (the notice) and the submits.
    void begin_frame() override;
    void join(const char* label) override;
    void dispatcher_step(uint32_t step) override;
    void submit() override;
    void overlay() override;
    void end_frame() override;
    // With the backend on its thread the frame's present is queued behind its commands and the
    // frame returns: the game's next frame runs while the backend draws this one (one frame in
    // flight). A screenshot's frame, and every frame of a serial backend, waits and presents here.
    void finish_frame() override;
    void start_shadow_views() override;
    static void present_call(void* self);
    // The frame's water surfaces go once the backend no longer reads them.
    void release_water();
    // The level's static parts: those of the sectors the main view's portal walk reached when the
    // camera is in a sector, every one while no sector is known. Answers the draws recorded.
    uint32_t draw_level();
    // The object parts the main view filed, each placed by its transform.
    uint32_t draw_objects();
    static bool has_own_surface(const render_item& it);
    // A level part whose surface shader has the camera's techniques: drawn by the list drawer.
    static bool surface_drawable(const visual* v);
    bool draw_soft(render_cmd_list& list, soft_model& m, const matrix_43T* transform);
    void presented();
    void render_roads(int32_t arg);
    bool joined_ = false;

    // A listed model into the model cache, for the level's model list.
    void preload(const char* name) override;
    // A level surface's shader by the material rules, as level geometry; null without a device.
    shader_instance* surface_shader(const char* shader, const char* textures) override;
    engine_material_source* engine_materials_ = nullptr;
    // The installed table as every loading thread reaches it.
    locked_engine_materials engine_material_guard_;
    // Queues the shader binding of every part of the model (children, levels of detail, variants)
    // that names a surface shader and has no instance yet, with the kind of its class (level: the
    // level's geometry); nothing without a device. wait_shaders returns once every part's binding
    // has run (running queued tasks meanwhile): a model is handed out only then.
    void bind_shaders(visual* v, bool level, const str_shared& model_name, uint32_t depth = 0);
    void wait_shaders(const visual* v, uint32_t depth = 0);
    // The material shader requests of the bindings, and the effect layer's test of a technique.
    struct front_bind_source final : shader_bind_source {
        explicit front_bind_source(crender& r) : owner(r) {}
        shader_instance* request(const char* shader, const char* textures, const char* kind,
                                 const char* model_name) override;
        bool technique_complete(const void* technique) const override;
        crender& owner;
    };
    front_bind_source bind_source_{*this};
    // What the light server asks of the level: light shaders, sectors, portal paths, the depth copy.
    struct front_light_world final : light_world {
        explicit front_light_world(crender& r) : owner(r) {}
        shader_instance* find_light_shader(const char* name, const char* bindings) override;
        bool has_sectors() override;
        uint16_t sector_at(const vec3f& p) override;
        float path_distance(uint16_t from, uint16_t to, const vec3f& a, const vec3f& b, float limit,
                            float minimum) override;
        bool volume_visible(const light_instance& l, uint32_t shape, const matrix_43T& volume) override;
        vec4f ambient_term() override;
        uint32_t game_clock_ms() override;
        crender& owner;
    };
    front_light_world light_world_{*this};
    // The light server's view of the frame about to be drawn, and its sun.
    void prepare_lights(const matrix& view_projection);
    // Made with the device (on the render task pool), gone before it.
    shader_binder* binder_ = nullptr;
    // The model of a reference through the model cache by the flags, or null (no stand-in).
    ref_ptr<visual> load_reference(const char* reference, uint32_t flags);
    bool level_sectors_linked() const {
        return const_cast<level_render_data&>(level_).level_sectors().linked();
    }

    // The water view of the frame's camera, for the surfaces added before the next scene frame.
    water_view current_water_view() const;
    // The effects of the water (plain and lit by the sun), asked for once at their first use.
    shader_instance* water_effect();
    // The lighting passes after the combine: the water surfaces' forward and distortion draws.
    void record_lighting_passes();
    frame_environment_source* frame_environment_ = nullptr;
    frame_constants_writer frame_constants_;
    uint32_t frame_constants_ms_ = 0;
    water_surfaces water_;
    // The textures of the last frame's surfaces, held while its commands, which bind them, may run.
    ref_ptr<texture> water_in_flight_[2 * water_surfaces::max_entries];
    wallmark_manager wallmarks_;
    float ui_target_w_ = 1024.0f, ui_target_h_ = 768.0f;
    str_shared wallmark_texture_;
    // The combine pass asks the front end for its variants.
    struct front_combine_source final : combine_shader_source {
        crender& front;
        explicit front_combine_source(crender& r) : front(r) {}
        shader_instance* shader_by_name(const char* name, const char* textures, uint32_t flags,
                                        int32_t variant, const char* tag) override {
            return front.shader_by_name(name, textures, flags, variant, tag);
        }
    } combine_source_{*this};
    combine_variants combine_{combine_source_};
    combine_pass_inputs post_inputs_;
    combine_input_source* post_source_ = nullptr;
    combine_camera_entity post_camera_;
    bool combiners_due_ = false;
    combine_pulse combine_pulse_;
    int32_t render_mode_ = 0;
    void record_combine();
    // The screen targets and stages of the lit frame, made with the device.
    struct front_screen_host final : screen_pass_host {
        crender& front;
        explicit front_screen_host(crender& r) : front(r) {}
        ref_ptr<texture> screen_target(const char* name, uint32_t format, uint32_t size_code) override;
        ref_ptr<texture> screen_texture(const char* name, uint32_t format, uint32_t width, uint32_t height,
                                        int32_t depth, const void* data) override;
        texture* screen_named(const char* name) override;
        shader_instance* screen_effect(const char* name, const char* bindings) override;
        const shader_instance* screen_combine() override { return front.combine_.current(); }
        const shader_instance* screen_ssao() override { return front.combine_.ssao(); }
        render_cmd_list& screen_commands() override;
        screen_pass_inputs screen_inputs() override;
        void screen_viewport(uint32_t width, uint32_t height) override;
        matrix screen_projection() override { return front.drawer_.normal_projection; }
        void screen_hud() override;
    };
    front_screen_host screen_host_{*this};
    screen_pass_set* screens_ = nullptr;
    bool lit_ = false; // this frame draws through the screen targets
    // The sun's light and the environment's ambient of this frame, and the passes that use them:
    // the sun into "$acc", the merge of the screen targets into "$tmp0".
    void update_sun_constants();
    void sun_accum();
    void combine_lit();
    // The lighting between the geometry and the sky: sun, occlusion, merge.
    void record_lit_stages();
    vec3f frame_ambient_{0.5f, 0.5f, 0.5f};

  public:
    // The sun's shadow cascades: each one's caster traversal runs from its set-up until it is
    // drawn in the same frame; the matrices stay until the next set-up (a frame without sun
    // shadows still looks up the last ones).
    struct sun_cascade_set {
        render_context* views[3] = {};
        matrix matrices[3] = {matrix::identity(), matrix::identity(), matrix::identity()};
        frustum volumes[3];
        uint32_t atlas_size = 1536;
        bool pending = false; // set up this frame, not drawn yet
    };
    const sun_cascade_set& sun_cascades() const { return cascades_; }
    // Frames whose sun cast shadows, and the cascades drawn (with casters or not) so far.
    uint32_t shadow_frames() const { return shadow_frames_; }
    uint32_t cascades_drawn() const { return cascades_drawn_; }
    // The camera and sun the cascades of this frame are made for.
    sun_cascade_camera cascade_camera() const;
    sun_cascade_source cascade_sun() const;
    sun_cascade_ranges cascade_ranges() const;
    // The sun's shaft strength this frame (at least 0), which the combine's variant and the
    // velocities read.
    float light_shafts_factor() const;

  private:
    // The sun casts shadows this frame: it shines, "r_sun" is on and the screen targets exist.
    bool sun_shadows_due() const;
    void setup_sun_cascade(uint32_t i);
    void render_sun_shadows();
    void render_sun_cascade(uint32_t i);
    // Cascade 2 warped ("r_sun_tsm") and cropped ("r_sun_focus") once its casters are in.
    void refine_far_cascade();
    // Near opaque geometry of the main view fills the depth before the surface attributes.
    void render_zprepass();
    uint32_t zprepass_items_ = 0;
    // The bloom and depth-of-field chain after the lit frame, before the merge reads its images.
    void render_bloom_chain();
    motion_blur_constants motion_blur_{};
    u_vector<render_item> distortion_list_, moving_objects_;
    matrix previous_view_projection_ = matrix::identity();
    bool has_previous_view_projection_ = false;
    uint32_t velocity_frames_ = 0;

  public:
    // The distortion stage after the post-lighting passes: m_screen of a fixed 100 m range, the
    // frame's distortion list between the raised and the restored ambient, then the distortion
    // pass (the water's distort draws).
    void render_distortion();
    // mblur_current, mblur_previous and mblur_blur of this frame's camera.
    void set_motion_blur_constants();
    // The camera's velocity for every pixel ("mblur_vels" of the merge's variant), then the moving
    // objects over the same targets, their positions in world space.
    void render_motion_blur_velocities(u_vector<render_item>& moving);
    // Heat haze and refraction items of this frame, emptied once drawn.
    u_vector<render_item>& distortion_list() { return distortion_list_; }
    // Render items with their previous transforms, drawn by the velocity stage.
    u_vector<render_item>& moving_objects() { return moving_objects_; }
    // The 2D layers' rule for a triple-screen desk: at least three times as wide as high (integer
    // quotient; height 0 is not wide), the layer draws into the centre third as if the screen were
    // that wide. The answer is the viewport's left edge and width.
    struct surround_third {
        bool wide = false;
        uint32_t left = 0, width = 0;
    };
    static surround_third surround_layout(uint32_t width, uint32_t height);
    // Records one 2D layer of a width x height frame: on a wide one the centre-third viewport, the
    // screen matrix and `*screen_width` narrowed and ui_use_centre_third clear while `draw` runs,
    // then the full viewport, the flag set and the width back; otherwise the screen matrix and
    // `draw` at full width. A null width pointer narrows nothing the interface reads.
    static void record_surround_layer(render_cmd_list& list, uint32_t width, uint32_t height,
                                      uint32_t* screen_width, void (*draw)(void* context), void* context);
    // The HUD over the game view, by the rule above.
    void render_hud();
    // The menus of a frame without a level: nothing on a frame of width or height 0; a current
    // menu drawn in screen space clears the picture first; the menus by the rule above, which
    // leaves the centre-third flag clear on a frame that is not wide; the screen record's aspect
    // and width put back. Each change of the menu it draws is logged once (which menu, and whether
    // it cleared the picture), so a run shows what a frame without a level drew.
    void render_menus();
    // The loading-screen layer of a frame without a level: while the game does not run the
    // particles step here (serially, so that the effects of menu and loading scenes move); unless
    // the current menu is the language or gamma menu, the game's three loading-screen hooks around
    // the centre-third narrowing (the interface's flag untouched); then the notice, the queued
    // texts and the console.
    void render_loading_layer(const view_state& frame);
    // Frames that ran the loading-screen layer (the shell runs the loading screen itself after any
    // other frame).
    uint32_t loading_layers() const { return loading_layers_; }
    // The front end's motion-blur flag: the blur strength the velocities are scaled by.
    bool motion_blur = false;
    const motion_blur_constants& motion_blur_values() const { return motion_blur_; }
    // Frames whose velocity stage ran (quality 3 on a device that writes velocities).
    uint32_t velocity_frames() const { return velocity_frames_; }

  private:
    uint32_t bloom_steps_ = 0;
    bool bloom_logged_ = false;
    uint32_t console_overlays_ = 0;

  public:
    // The entries the last depth pre-pass drew.
    uint32_t zprepass_items() const { return zprepass_items_; }
    // The frames the open console dimmed.
    uint32_t console_overlays() const { return console_overlays_; }

  private:
    // The clouds' shadow drifts by this running fraction of their period.
    double cloud_phase_ = 0.0;
    // Views set up and never drawn (a frame that turned out unlit) are waited for and let go.
    void release_sun_cascades();
    sun_cascade_set cascades_;
    // The main view's entries as they stood before drawing: the far cascade's crop keeps room for
    // every receiver among them.
    u_vector<render_item> sun_receivers_;
    uint16_t cascade_list_hints_[3] = {};

    // Bounced sunlight: the volumes are made on the recording thread when first due, then cleared,
    // placed and filled on the executing thread by a call recorded after the sun's maps.
    struct front_gi_host final : gi_volume_host {
        crender& front;
        explicit front_gi_host(crender& r) : front(r) {}
        ref_ptr<texture> gi_target(const char* name, uint32_t format, uint32_t width, uint32_t height,
                                   uint32_t depth) override;
        shader_instance* gi_effect(const char* name, const char* defines) override;
    };
    struct gi_request {
        crender* owner = nullptr;
        uint32_t frame = 0;
        gi_camera camera;
        matrix rsm_view_projection = matrix::identity();
        float volume_scale = 1.0f, snap_fwd = 0.33f;
        int32_t pattern = 0;
    };
    static void rsm_gi_callback(uint64_t request);
    // The sun's reflective map over this frame's volume: its casters gather with the cascades', it
    // is drawn into the atlas' free quadrant after them.
    void setup_sun_rsm();
    void render_sun_rsm();
    render_context* rsm_view_ = nullptr;
    frustum rsm_volume_;
    matrix rsm_matrix_ = matrix::identity();
    uint16_t rsm_list_hint_ = 0;
    bool rsm_pending_ = false;
    uint32_t rsm_drawn_ = 0;
    front_gi_host gi_host_{*this};
    gi_volumes gi_;
    gi_request gi_requests_[2];
    uint32_t gi_calls_ = 0;

  public:
    const gi_volumes& gi() const { return gi_; }
    // Frames whose sun pass recorded the bounced light's call.
    uint32_t gi_calls() const { return gi_calls_; }
    // Reflective maps drawn so far.
    uint32_t rsm_drawn() const { return rsm_drawn_; }

  private:
    // The local lights (crender_lights.cpp): the shadowed lights' caster traversals start once the
    // main view has visited the lights and are drawn into atlas pages of "$smd" after the sun has
    // read its cascades; every light then adds itself into "$acc" through its volume.
    static constexpr uint32_t max_light_shadows = 48;
    struct light_shadow_view {
        light_instance* light = nullptr; // counted
        render_context* view = nullptr;
        matrix clip = matrix::identity();
        uint16_t hint = 0;
    };
    void setup_light_shadows();
    void release_light_shadows();
    void release_light_later(light_instance* l);
    void accumulate_local_lights();
    void render_shadow_page(light_ptr_list& page);
    void query_light_candidate(light_instance& l);
    void draw_light(light_instance& l, const matrix& inverse_view, bool shadowed);
    light_shadow_view* shadow_view_of(const light_instance* l);
    // The constants of one light's drawing; `clip`: its shadow's projection when its map is in the
    // atlas, else none. `forward`: for the volume slices (the colour's alpha keeps the light's own).
    void record_light_constants(light_instance& l, const matrix& inverse_view, const matrix* clip,
                                bool forward);
    // The quad and directional lights the server queued to glow in the air, cut into view-aligned
    // slices over the lit image (after the forward pass above quality 2, after the post chain's
    // start at 2); the list empties.
    void draw_volume_slices();
    void draw_light_slices(light_instance& l, const matrix& inverse_view);
    light_shadow_view light_shadows_[max_light_shadows];
    uint32_t light_shadow_count_ = 0;
    // Shadowed lights whose candidate caster went into a predicate, counted until it is settled:
    // its answer is read once the device ran the frame that recorded it (`frame` of the pages
    // recorded, against the count the device has run).
    struct predicate_light {
        light_instance* light = nullptr; // counted
        uint32_t frame = 0;
        uint32_t taken_ms = 0;
    };
    u_vector<predicate_light> predicate_lights_;
    uint32_t shadow_pages_recorded_ = 0;
    std::atomic<uint32_t> shadow_pages_run_{0};
    static void shadow_pages_ran(uint64_t self);
    static void read_caster_predicate(uint64_t cache);
    // Settles what the device has answered (all of it with `all`, at the end), then lets go.
    void settle_caster_predicates(bool all);
    uint32_t caster_queries_ = 0, casters_hidden_ = 0;
    uint32_t light_draws_ = 0, light_pages_ = 0, light_slice_draws_ = 0, light_slices_ = 0;
    // Entries into the accumulation stage: one for the unshadowed lights, one after each page.
    uint32_t light_stages_ = 0;
    // Of the drawn, the lights of three colours.
    uint32_t light_tri_draws_ = 0;
    // Stencil mask passes drawn, and those by the back faces of a volume the near plane cuts.
    uint32_t light_masks_ = 0, light_near_masks_ = 0;
    // What the local lights did since the last summary ("r_log_lights"), the counters above then.
    struct light_totals {
        uint32_t frames = 0, draws = 0, tri_draws = 0, masks = 0, near_masks = 0, pages = 0, queries = 0,
                 hidden_casters = 0, slice_draws = 0, slices = 0, depth_copies = 0;
    };
    light_totals light_logged_;
    uint32_t lit_light_frames_ = 0, lights_hidden_ = 0;
    // One line of the totals since the last (the level going, or the front end).
    void log_light_totals();
    // The atlas page whose maps stay in "$smd" after the local lights (the last one drawn).
    uint32_t resident_shadow_page_ = 0xFFFFFFFFu;

  public:
    // Local lights drawn and shadow pages filled so far.
    uint32_t light_draws() const { return light_draws_; }
    // Candidate casters drawn inside predicates, and casters left out of shadow maps as hidden.
    uint32_t caster_queries() const { return caster_queries_; }
    uint32_t casters_hidden() const { return casters_hidden_; }
    uint32_t light_pages() const { return light_pages_; }
    uint32_t light_stages() const { return light_stages_; }
    // Lights drawn as volume slices, and the slices they made, so far.
    uint32_t light_slice_draws() const { return light_slice_draws_; }
    uint32_t light_slices() const { return light_slices_; }

  public:
    // The post-lighting stage (crender_post.cpp): after the merge into "$tmp0", the render mode
    // back to full shading, the viewer's lamp for the forward shaders, the forward pass between
    // its texture filtering changes, the game's hooks around the clouds, the faded portals, the
    // level's visuals and first-person items, the late list, the HUD's 3D items (the late list
    // again under the base field of view) and the UI's 3D parts.
    void render_post_lighting();
    // Records the render mode (which index ranges and how much shading the drawer uses) and
    // keeps it for the drawer.
    void set_render_mode(uint32_t mode);
    // m_screen: the given matrix, or without one pixels of the render size to clip space.
    void set_screen_matrix(const matrix* m);
    // The frame camera's projection with the two matrices made from it.
    struct saved_camera {
        matrix projection = matrix::identity();
        matrix near_projection = matrix::identity();
        matrix view_projection = matrix::identity();
    };
    // Saves the frame camera's projection into `out`, then makes the projection of "r_base_fov"
    // (far plane 100) the camera's and records it: what the HUD's late items are drawn with, so
    // that a zoomed view does not stretch them.
    void set_base_fov_camera(saved_camera& out);
    // Puts a saved projection back and records it.
    void restore_camera(const saved_camera& s);
    // The forward items the stage's hooks file, drawn after the first-person items and again
    // after the HUD's 3D items; emptied once drawn.
    u_vector<render_item>& late_list() { return late_list_; }
    uint32_t front_flags() const { return front_flags_; }
    // Late items drawn, and stages that drew the late list under the base field of view, so far.
    uint32_t late_draws() const { return late_draws_; }
    uint32_t base_fov_late_draws() const { return base_fov_late_draws_; }

  private:
    // The projection of "r_base_fov" at the camera's near plane and the render size's aspect.
    matrix base_fov_projection() const;
    // The late list between the raised and the restored ambient, then emptied; false when empty.
    bool draw_late_list();
    u_vector<render_item> late_list_;
    uint32_t front_flags_ = 0;
    uint32_t late_draws_ = 0, base_fov_late_draws_ = 0;
    uint32_t post_lighting_logged_ = 0xFFFFFFFFu;
    // The viewer's lamp's three constants and "$pl_light"; nothing without a lamp.
    void set_player_light();
    void draw_portal_fades();
    shader_instance* portal_fade_effect();
    player_light_texture player_light_texture_;
    shader_instance* portal_fade_effect_ = nullptr;
    bool portal_fade_effect_asked_ = false;
    uint32_t player_light_frames_ = 0, portal_fade_draws_ = 0, portal_fade_triangles_ = 0;
    uint8_t player_light_state_ = 0;    // bit 0 switched on, bit 1 a colour above black
    bool player_light_written_ = false; // this stage recorded the lamp's constants
    // The first-person items the picture shades, taken out of the scene's list before its passes
    // and drawn over the merged image in the near sliver of the depth range.
    void take_first_person_items();
    uint32_t draw_first_person_items();
    u_vector<render_item> first_person_;
    level_lamp first_person_lamp_;
    uint32_t first_person_draws_ = 0, first_person_frames_ = 0;

  public:
    // Frames whose stage wrote the viewer's lamp; faded-portal draws and their triangles so far.
    uint32_t player_light_frames() const { return player_light_frames_; }
    uint32_t portal_fade_draws() const { return portal_fade_draws_; }
    uint32_t portal_fade_triangles() const { return portal_fade_triangles_; }
    // First-person items drawn over the merged image, and the frames that drew any, so far.
    uint32_t first_person_draws() const { return first_person_draws_; }
    uint32_t first_person_frames() const { return first_person_frames_; }
    const player_light_texture& player_light_binding() const { return player_light_texture_; }
    // m_screen for the render size, then the console window draws itself (while it is shown).
    void console_overlay_draw();

  private:
    uint32_t shadow_frames_ = 0;
    uint32_t cascades_drawn_ = 0;
    // The environment matrix the merge reads (the envmap's turn; none yet).
    matrix environment_matrix_ = matrix::identity();
    shader_instance* water_effect_ = nullptr;
    shader_instance* sky_effect_ = nullptr;
    // The notice, the texts queued on the fonts and the console, over whatever the frame drew.
    void overlay_texts();
    // The sky follows the environment at every frame's preparation.
    void update_sky();
    void draw_clouds();
    sky_view current_sky_view() const;
    bool sky_effect_asked_ = false;
    // The sky box of the scene frame: the environment's sky loaded when it changed, then drawn.
    void draw_sky();
    shader_instance* water_sun_effect_ = nullptr;
    lighting_passes lighting_passes_;
    // The last scene frame's camera projection, and the game's ambient factor of this frame.
    matrix previous_projection_ = matrix::identity();
    bool has_previous_projection_ = false;
    float ambient_factor_ = 1.0f;
    shader_instance* wallmark_effect_ = nullptr;
    shader_instance* wallmark_debug_effect_ = nullptr;
    bool water_effect_asked_ = false, wallmark_effect_asked_ = false;

    struct front_effect_factory final : environment_effect_factory {
        explicit front_effect_factory(crender& r) : owner(r) {}
        environment_effect* create_effect(kind k) override { return owner.create_effect_object(k); }
        void blend_color_cube(const str_shared& name, uint32_t ms) override {
            owner.set_color_cube(name, ms);
        }
        crender& owner;
    };
    front_effect_factory effect_factory_{*this};
    color_cube_blend color_cube_;

    str_shared envmap_;
    vec4f envmap_factor_ = {0.0f, 0.0f, 0.0f, 0.0f};
    float dao_base_ = 0.0f;
    // "-force_rapi <n>" on the command line overrides r_api; the device always starts Direct3D 11.
    void select_api();

    plat::window::window* target_ = nullptr;
    font_library fonts_;
    font_ref console_font_;
    font_ref notice_font_;
    font_ref notice_font_second_;
    vec4f far_min_ = {0.0f, 0.0f, 0.0f, 1.0f};
    vec4f far_max_ = {0.0f, 0.0f, 0.0f, 1.0f};
    bool level_loaded_ = false;
    bool reset_requested_ = false;
    std::string pending_shot_;
    std::string pending_shot_target_;
    ref_ptr<texture> overlay_;
    render_notice notice_;
    std::atomic<uint32_t> stereo_active_{0};
    stereo_convergence stereo_{plat::gpu_vendor::system_nvapi()};
    particle_file_library particles_;
    shader_instance* particle_shading(const char* shader, const char* texture) override;
    const color_anim* particle_color_anim(const str_shared& name) override;
    particle_visual_context particle_ctx_;
    uint32_t particle_steps_ = 0;
    uint32_t loading_layers_ = 0;
    // The menu the menu layer drew last, for its one line per change.
    str_shared menu_layer_shown_;
    // The clock at the loading-screen layer's last particle step.
    uint32_t loading_step_ms_ = 0;
    bool loading_stepped_ = false;
    // The device's video context, sized to the video that plays (at most the size asked for).
    struct front_video_output final : video_output {
        explicit front_video_output(crender& r) : owner(r) {}
        bool create_context(uint32_t width, uint32_t height) override;
        bool present(theora_decoder& d, bool black) override;
        void release_context() override;
        crender& owner;
        dx11_backend::video_context* context = nullptr;
        uint32_t max_width = 0, max_height = 0;
    };
    front_video_output video_out_{*this};
    video_player videos_{nullptr, video_out_};
    flare_set_frame flares_;
    occlusion_data depth_copy_;
    // A read-back queued on a threaded backend behind the frame's present, so that it runs while
    // the next frame is prepared: the view-projection and copy generation of the frame it reads.
    // Two take turns; a slot is written again only after its call completed (its ticket).
    struct depth_copy_request {
        crender* owner = nullptr;
        matrix view_projection = matrix::identity();
        uint32_t generation = 0;
        uint32_t ticket = 0;
        bool full = false; // the whole depth target into the occlusion copy
        // A lit frame's small depth: its read-back into the screen targets' CPU block.
        plat::gpu::view* small = nullptr;
        float* block = nullptr;
        uint32_t width = 0, height = 0;
    };
    // The request's small-copy fields for this frame (none outside a lit frame), and the copy.
    void small_depth_source(depth_copy_request& q);
    void copy_small_depth(const depth_copy_request& q);
    std::atomic<uint32_t> small_depth_copies_{0};
    depth_copy_request depth_copy_requests_[2];
    bool depth_copy_due_ = false;
    static void depth_copy_call(void* request);
    uint32_t flare_clock_ = 0;
    uint64_t frames_ = 0;
    uint64_t sample_start_ = 0;
    uint32_t sample_frames_ = 0;
    float fps_ = 0.0f;
    render_options applied_;
    // The shared geometry buffers outlive every model that could hold a range of them.
    render_frame_pool frame_pool_;
    device_geometry& geometry_store_ = frame_pool_.buffers();
    shared_geometry geometry_{&geometry_store_, geometry_vertices, geometry_indices};
    device_soft_buffers* soft_device_ = nullptr;
    soft_buffer_manager* soft_buffers_ = nullptr;
    uint32_t soft_draws_ = 0;
    mesh_server meshes_;
    level_render_data level_{meshes_};
    render_resources resources_;
    u_vector<option_descriptor> descriptors_;
    bool started_ = false;
    bool device_ok_ = false;
    // The pass of render_view: open, the viewport globals it replaced, passes ended.
    bool view_open_ = false;
    int32_t view_saved_width_ = 0, view_saved_height_ = 0;
    uint32_t views_rendered_ = 0;
    ref_ptr<texture> view_target_;
    bool restore_display_ = false;
    uint32_t level_unloads_ = 0;
    uint32_t level_data_loads_ = 0;
    uint32_t decal_loads_ = 0;
    std::atomic<uint64_t> presented_{0};
    // The ticket of the marker behind the frame in flight; 0: none. A loader thread may wait for it too.
    std::atomic<uint32_t> frame_ticket_{0};
    uint32_t present_sync_ = 0;
    uint64_t measure_start_ = 0, measure_presented_ = 0;
    start_picture picture_;
    level_picture level_picture_;
    level_view view_;
    view_state frame_view_;
    uint32_t level_draws_ = 0;
    uint32_t object_draws_ = 0;
    // Of the level draws: the parts the picture drew, and those left to their surface shaders.
    uint32_t picture_level_draws_ = 0;
    uint32_t surface_level_draws_ = 0;
    std::atomic<uint32_t> scene_random_{0};
    render_frame frame_;
    // Props with surface shaders of their own and the forward list draw through it.
    list_drawer drawer_{render_commands()};
    uint32_t drawer_draws_before_ = 0;
    matrix scene_view_ = matrix::identity();
    uint32_t frame_width_ = 1, frame_height_ = 1;
    u_vector<recorded_material> materials_;
    recorded_strip last_strip_;
    uint32_t strips_drawn_ = 0;
};

// The shell's main window as device creation sizes it, with the render settings' size (the renderer
// sits below the shell, so the shell installs it at start-up).
class render_window_sizer {
  public:
    virtual void resize_window(uint32_t width, uint32_t height) = 0;

  protected:
    ~render_window_sizer() = default;
};
void render_set_window_sizer(render_window_sizer* s);
render_window_sizer* render_get_window_sizer();

// Where claimed render resources go (the shell installs it at start-up): to the front end from its
// device's creation to the device's release, destroyed at once outside that span.
class render_resource_destroyer;
render_resource_destroyer* render_front_end_destroyer();

// The front end object (a static) and the process-wide pointer the shell sets in the module phase.
crender* render_front_end();
extern crender* g_render;
