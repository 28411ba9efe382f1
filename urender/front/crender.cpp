#include "urender/front/crender.h"
#include "urender/models/lod_select.h"

#include "urender/lighting/lightfx.h"
#include "urender/particles/particle_tick.h"
#include "core/seams/seam.h"

#include "core/math/matrix_inverse.h"
#include "urender/scene/lighting/ambient_constant.h"
#include "urender/scene/frame_constants.h"

#include <cstdio>
#include <new>

#include "animation/resources/anim_resource_manager.h"
#include "animation/model/model_manager.h"
#include "core/async/async_queue.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "urender/scene/visibility_record.h"
#include "core/threading/lock_guard.h"
#include "core/threading/named_lock.h"
#include "core/threading/thread.h"
#include "urender/scene/visual_in_rect.h"
#include "urender/scene/render_lists.h"
#include "core/taskpool/taskpool.h"
#include "core/refs/render_resource.h"
#include "core/vfs/vfs.h"
#include "platform/os/os_clock.h"
#include "platform/gpu/gpu.h"
#include "platform/window/window.h"
#include "physics/world/physics_world.h"
#include "urender/device/dx11_backend.h"
#include "urender/models/model_file.h"
#include "urender/models/model_presets.h"
#include "urender/models/model_reference.h"
#include "animation/skeleton/skeleton.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_pool.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/settings/render_names.h"
#include "urender/textures/textures.h"
#include "core/memory/global_heap.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_manager.h"
#include "urender/settings/render_hooks.h"
#include "urender/front/screenshot.h"
#include "urender/effects/sky_objects.h"
#include "sound/manager/sound_manager.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/scene/scene_traversal.h"
#include "urender/video/theora_decoder.h"
#include "urender/fonts/console_font.h"
#include "urender/fonts/notice.h"
#include "urender/settings/render_size.h"
#include "platform/os/os_threads.h"

#include <cmath>
#include <cstring>
#include <new>

extern console_var<int32_t> r_gi, r_gi_pattern;
extern console_var<float> r_gi_volume, r_gi_snap_fwd;
extern console_var<int32_t> r_filter_dof_passes;
extern console_var<int32_t> r_filter_bloom_passes;
extern console_var<int32_t> r_filter_bloom_wide;
extern console_var<float> r_sun_near_range, r_sun_mid_range, r_sun_ortho_offcenter, r_sun_cop_initial_offs,
    r_sun_ortho_initial_offs;
extern console_var<int32_t> r_sun_intracull;
extern console_var<float> r_sun_specular, r_sun_shafts, r_zpass_range;

crender* g_render = nullptr;

namespace {

// The physics pools take the presets of the renderer's particle library (its defaults until the
// file is read, and with no renderer).
class render_particle_presets final : public particle_preset_source {
  public:
    particle_type_preset particle_preset(uint32_t type) const override {
        return g_render ? g_render->particles().particle_preset(type) : particle_type_preset{};
    }
};
const render_particle_presets g_render_particle_presets;
[[maybe_unused]] const bool g_render_particle_presets_installed =
    (particle_pools_set_preset_source(&g_render_particle_presets), true);

} // namespace
namespace {
ORVEL_SEAM(render_window_sizer, g_window_sizer, "render_window_sizer");
} // namespace

void render_set_window_sizer(render_window_sizer* s) {
    g_window_sizer.store(s);
}

render_window_sizer* render_get_window_sizer() {
    return g_window_sizer.load();
}

namespace {

// The front end that takes claimed resources over: set from the device's creation to its release
// (before it, and after, no frame can name a resource, so a claimed one goes at once).
std::atomic<crender*> g_taking_front{nullptr};

class front_end_destroyer final : public render_resource_destroyer {
  public:
    void destroy_resource(render_resource* r) override {
        if (crender* front = g_taking_front.load(std::memory_order_acquire))
            front->release_resource(r);
        else
            r->destroy();
    }
};
constinit front_end_destroyer g_front_end_destroyer;

const render_token menu_quality[] = {
    {"$low", 0}, {"$medium", 1}, {"$high", 2}, {"$very_high", 3}, {nullptr, 0}};
const render_token menu_anisotropy[] = {{"$af_4x", 0}, {"$af_16x", 1}, {nullptr, 0}};
const render_token menu_blur[] = {{"$blur_off", 0}, {"$blur_normal", 1}, {nullptr, 0}};
const render_token menu_supersample[] = {{"ssaa_off", 10}, {"$auto", 255},  {"ssaa_0.5x", 5}, {"ssaa_2x", 20},
                                         {"ssaa_3x", 30},  {"ssaa_4x", 40}, {nullptr, 0}};
const render_token menu_tessellation[] = {
    {"off", 0}, {"normal", 1}, {"high", 2}, {"very_high", 3}, {nullptr, 0}};

// The fonts' view of the front end and of the layers above it.
class front_font_host final : public font_host {
  public:
    // Typed data files live in the content's records file; a loose file (a modder's) comes second.
    ref_ptr<memory_reader> read_file(const char* path) override {
        if (!vfs_exists_instance()) return {};
        char lowered[260];
        if (std::snprintf(lowered, sizeof lowered, "%s", path) >= int(sizeof lowered)) return {};
        if (ref_ptr<memory_reader> r = config_bin_open(lowered)) return r;
        return vfs::instance()->read_file(path);
    }
    const char* language() override { return render_language(); }
    ref_ptr<texture> texture_by_name(const char* name) override {
        return render_front_end()->texture_by_name(name);
    }
    shader_instance* shader_by_name(const char* key, const char* textures_text) override {
        return render_front_end()->shader_by_name(key, textures_text, 0, -1, "unknown");
    }
    void load_secondary_table(const char* lang) override { render_get_hooks().load_secondary_table(lang); }
    void release_secondary_table() override { render_get_hooks().release_secondary_table(); }
    render_cmd_list& commands() override { return render_commands(); }
    void output_size(float* width, float* height) override {
        const render_options& o = render_front_end()->applied_options();
        *width = float(o.width);
        *height = float(o.height);
    }
    float horizontal_scale() override { return 1.0f; }
    uint32_t frame() override { return uint32_t(render_front_end()->frames_rendered()); }
    bool output_active() override { return true; }
    bool stereo_active() override { return false; }
    uint32_t char_for_index(uint32_t index) override { return render_get_hooks().char_for_index(index); }
};

console_fonts& front_console() {
    static console_fonts side(*render_front_end());
    return side;
}

font_host& front_fonts() {
    static front_font_host host;
    return host;
}

} // namespace

render_resource_destroyer* render_front_end_destroyer() {
    return &g_front_end_destroyer;
}

crender* render_front_end() {
    static crender object;
    return &object;
}

crender::crender() : fonts_(front_fonts()) {
    // The peripherals' worker lives as long as the front end.
    lightfx::start();
    // The render pool exists before the device starts.
    render_pool_init();
    applied_ = g_render_options;
    particle_ctx_.library = &particles_;
    meshes_.set_materials(&engine_material_guard_);
    resources_.add_streamer(&textures::instance());
    // A start-up or cut-scene video holds the colour grade's build.
    textures::instance().video_holds_grade = [] { return g_render && g_render->video_playing(); };
}

namespace {

matrix_43T rows_of(const matrix& m) {
    // Row vectors: the 4 x 4 form's columns are the 3 x 4 form's rows.
    matrix_43T r;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 4; ++c)
            r.m[row][c] = m.m[c][row];
    return r;
}

// A game owner's handle on one effect visual.
class effect_visual_player final : public particle_effect {
  public:
    explicit effect_visual_player(ref_ptr<particle_effect_visual> v)
        : v_(static_cast<ref_ptr<particle_effect_visual>&&>(v)) {}
    const str_shared& name() const override { return v_->name; }
    bool is_playing() const override { return v_->is_playing(); }
    bool is_finished() const override { return !v_->is_playing(); }
    bool is_alive() const override { return v_->is_playing() || v_->draw_count() != 0; }
    void start(const matrix& at, const vec3f& velocity, bool local_space) override {
        v_->start(rows_of(at), velocity, local_space, true);
    }
    void restart(const matrix& at) override {
        v_->set_transform(rows_of(at), vec3f{0, 0, 0}, vec3f{1, 1, 1});
        v_->restart();
    }
    void stop(uint32_t flag) override { v_->stop(flag != 0); }
    void set_emitter(const matrix& at, const vec3f& scale, const vec3f& velocity, bool visible) override {
        (void)visible;
        v_->set_transform(rows_of(at), velocity, scale);
        v_->update();
    }
    float radius() const override { return v_->radius; }
    bool get_box(vec4f& mn, vec4f& mx) const override {
        if (!v_->is_playing()) return false;
        mn = v_->box_min;
        mx = v_->box_max;
        return true;
    }
    uint32_t lifetime() const override { return v_->duration() ? v_->duration() : 0xFFFFFFFFu; }
    void set_color(const vec4f& c) override { v_->set_colour(c); }
    render_resource* drawn() const override { return v_.get(); }
    render_model* drawn_model() const override { return v_.get(); }

  private:
    ref_ptr<particle_effect_visual> v_;
};

} // namespace

void crender::step_particles(const view_state& v, uint32_t elapsed_game_ms, uint32_t elapsed_real_ms) {
    if (v.aspect > 0.0f) set_particle_screen_aspect(v.aspect);
    const vec4f pos{v.position.x, v.position.y, v.position.z, 1.0f};
    const vec4f dir{v.direction.x, v.direction.y, v.direction.z, 0.0f};
    particles_.step(v.planes, pos, dir, elapsed_game_ms, elapsed_real_ms, false);
    // A line now and then tells a run's log that instances play and tick.
    ++particle_steps_;
    if (particle_steps_ == 1 || particle_steps_ == 10 || particle_steps_ % 100 == 0)
        log_printf("* particles: step %u, %u instances, %u ticked last step", particle_steps_,
                   particles_.instance_count(), particles_.last_step_ticks());
}

ref_ptr<particle_effect_visual> crender::particle_visual(const str_shared& name) {
    // Effects are made on pool workers too: the context changes only with the physics world.
    if (particle_ctx_.physics != g_physics_world) particle_ctx_.physics = g_physics_world;
    return make_particle_effect(particle_ctx_, name);
}

ref_ptr<particle_effect> crender::create_particles(const str_shared& name) {
    ref_ptr<particle_effect_visual> v = particle_visual(name);
    if (!v) return {};
    return ref_ptr<particle_effect>(
        new effect_visual_player(static_cast<ref_ptr<particle_effect_visual>&&>(v)));
}

crender::~crender() {
    settle_caster_predicates(true);
    notice_font_.reset();
    notice_font_second_.reset();
    console_font_.reset();
    fonts_.release();
    g_taking_front.store(nullptr, std::memory_order_release);
    lightfx::stop();
}

bool crender::apply_options() {
    const bool windowed = (g_engine_flags & engine_flag_fullscreen) == 0;
    cmd_float* supersample = console::instance()->find_float("r_supersample");
    const float factor = supersample ? *supersample->value : 1.0f;
    const uint32_t vsync = (!windowed && (g_engine_flags & engine_flag_vsync)) ? 1u : 0u;
    bool changed = windowed;
    if (!changed)
        changed = vsync != g_render_options.vsync || g_render_options.width != applied_.width ||
                  g_render_options.height != applied_.height ||
                  std::fabs(applied_.supersample - factor) >= 1e-5f;
    g_render_options.supersample = factor;
    g_render_options.vsync = vsync;
    applied_ = g_render_options;
    return changed;
}

bool crender::create_and_configure(plat::window::window* target) {
    log_printf("* [render] create & configure...");
    level_loaded_ = false;
    far_min_ = vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    far_max_ = vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    target_ = target;
    sample_start_ = plat::counter();
    if (render_window_sizer* s = render_get_window_sizer())
        s->resize_window(uint32_t(g_render_options.width), uint32_t(g_render_options.height));
    log_printf("* [render] front end ready (%dx%d, quality %d)", g_render_options.width,
               g_render_options.height, g_render_options.quality);
    apply_options();
    g_render_options.api = r_api_value;
    g_render_options.nvperf = render_command_line_has("-nvperf") ? 1 : 0;
    apply_options();
    render_progress("init_configuration");

    g_taking_front.store(this, std::memory_order_release);
    select_api();
    dx11_backend& device = render_device();
    device.set_window(target);
    g_backend = &device;
    device_ok_ = device.init() != 0;
    render_progress("backend-init");
    if (r_api_value == 2 && applied_.api == 1) {
        log_printf("DX11 not supported, DX10 enabled");
        if (cmd_render_api* api = render_api_command()) {
            api->locked = 0;
            api->execute("1");
        }
    }
    if (!device_ok_) return false;

    render_get_hooks().load_color_anim();
    render_progress("color-anim");
    particles_.set_services(this);
    particles_.set_tasks(render_tasks());
    particles_.set_physx_query(
        [](void*) { return g_physics_world != nullptr && g_physics_world->physics_particles_available(); },
        nullptr);
    particles_.load();
    render_progress("particles-load");
    render_get_hooks().load_string_table();
    render_progress("stable-load");
    fonts_.load();
    render_progress("fonts-load");
    render_backend().start();
    started_ = true;
    render_progress("backend-start");
    // The graph's node classes register once the back end runs; the shutdown after the device lets
    // them go.
    if (this == render_front_end())
        if (anim_resource_manager* anim = anim_manager()) anim->init_node_classes();
    // Under the engine the tracks play in the sound manager and time the videos.
    if (videos_.has_host()) {
        videos_.set_sound(g_sound);
        videos_.device_started();
    }
    if (g_sound && this == render_front_end()) g_sound->set_sector_query(&sound_sectors_);
    // The long-lived parts, in their order: lights, post chain, sky, the instance list; the water
    // object is the front end's own and starts empty.
    lights_ = new (std::nothrow) light_server();
    if (lights_) {
        lights_->set_world(&light_world_);
        lights_->set_tasks(render_tasks());
        lights_->set_quality(uint32_t(applied_.quality));
        lights_->ambient().set_objects(ambient_objects_);
        lights_->create_volume_buffers(render_device());
    }
    // The screen targets come before the post chain, whose merge images are among them.
    screens_ = new (std::nothrow) screen_pass_set(screen_host_);
    post_ = new (std::nothrow) post_chain();
    if (post_) {
        // Its full-screen targets: each a named texture at the back buffer's size.
        struct front_post_targets final : post_target_source {
            crender& front;
            explicit front_post_targets(crender& r) : front(r) {}
            ref_ptr<texture> post_target(uint32_t index) override {
                char name[16];
                std::snprintf(name, sizeof name, "$post_%02u", index);
                ref_ptr<texture> t = front.texture_with_size(name, 2, 1, 1, 1);
                return t && t->target_view ? t : ref_ptr<texture>();
            }
        } targets(*this);
        if (!post_->init(device_ok_ ? &targets : nullptr)) log_printf("! [render] post chain: no targets");
        struct front_post_images final : post_image_source {
            crender& front;
            explicit front_post_images(crender& r) : front(r) {}
            ref_ptr<texture> post_image(const char* name) override {
                ref_ptr<texture> t = front.texture_with_size(name, 2, 1, 1, 1);
                // The object outlives a device: the target a device before this one made went
                // with it, and only the chain draws into these names.
                if (t && !t->target_view) t->create_target(2, 1, 1, 1);
                return t && t->target_view ? t : ref_ptr<texture>();
            }
        } images(*this);
        if (!post_->make_combine_images(&images)) log_printf("! [render] post chain: no combine images");
    }
    // The map page's target exists before a model surface names it (which would look for a file).
    // Held for the run: a purge of unheld textures would let a later lookup make another object.
    if (device_ok_)
        view_target_ = texture_with_size(view_target_name, 2, view_target_size, view_target_size, 1);
    combiners_due_ = true;
    sky_ = new (std::nothrow) sky_renderer();
    if (sky_ && !sky_->create_buffers(render_device()))
        log_printf("! [render] the sky's buffers cannot be made");
    instances_ = new (std::nothrow) u_vector<render_item>();
    water_.reset();
    water_.set_textures(texture_by_name("$water"), texture_by_name("$water_mask"), [](const char* name) {
        return name && *name ? textures::instance().find(name) : ref_ptr<texture>();
    });

    if (!picture_.create(device)) log_printf("! [render] no start picture");
    if (frame_pool_.create_buffers(device, geometry_.max_vertices(), geometry_.max_indices()))
        meshes_.set_geometry(&geometry_);
    if (!level_picture_.create(device)) log_printf("! [render] no level picture");
    binder_ = new (std::nothrow) shader_binder(render_tasks(), &bind_source_);
    if (!binder_) log_printf("! [render] no shader bindings: models draw without their shaders");
    soft_device_ = new (std::nothrow) device_soft_buffers(device);
    soft_buffers_ = soft_device_ ? new (std::nothrow) soft_buffer_manager(soft_device_) : nullptr;
    if (!soft_buffers_) log_printf("! [render] no soft model buffers");
    create_notice_printer();
    console_font_.assign(font_by_name(str_shared("console")));
    // The console draws its lines with the renderer's fonts while the renderer runs.
    if (this == render_front_end() && !console::instance()->render())
        console::instance()->set_render(&front_console());
    return true;
}

void crender::select_api() {
    const char* line = render_command_line();
    const char* p = line ? line : "";
    for (;;) {
        while (*p == ' ')
            ++p;
        if (!*p) break;
        const char* field = p;
        while (*p && *p != ' ')
            ++p;
        const size_t n = size_t(p - field);
        const bool forced = (n == 11 && std::strncmp(field, "-force_rapi", 11) == 0) ||
                            (n == 12 && std::strncmp(field, "\"-force_rapi", 12) == 0);
        if (!forced) continue;
        while (*p == ' ')
            ++p;
        if (!*p) break; // the last field: nothing to take
        const int32_t level = int32_t(std::strtol(p, nullptr, 10));
        if (cmd_render_api* api = render_api_command())
            api->force(level);
        else
            r_api_value = level;
        log_printf("* [render] forced DX10/11 API usage...");
        g_render_options.api = level;
        applied_.api = level;
        break;
    }
    if (r_api_value != 1 && r_api_value != 2)
        log_printf("!P DX9 selected but not supported! Switching to dx11..");
    log_printf("* [render] DX%d API selected", 11);
}

void crender::lower_api_level(int32_t level) {
    applied_.api = level;
    g_render_options.api = level;
}

void crender::store_resolution(uint32_t width, uint32_t height) {
    applied_.width = int32_t(width);
    applied_.height = int32_t(height);
}

void crender::destroy() {
    wait_frame_in_flight();
    // A preparation still queued would find the lights gone; one a worker took already ends soon.
    taskpool* tasks = render_tasks();
    if (tasks && tasks->cancel_task(this, &crender::prepare_task))
        prepare_done_.store(1, std::memory_order_release);
    wait_prepare();
    set_camera_entity(true);
    depth_copy_.clear();
    log_light_totals();
    log_printf("* [render] destroy...");
    // A video still playing holds its decoder and the device's video context on its own thread.
    videos_.stop();
    if (g_sound && g_sound->sector_query() == &sound_sectors_) g_sound->set_sector_query(nullptr);
    // The console lets its font go first: it is one of ours.
    if (console::instance()->render() == &front_console()) {
        console::instance()->release_render_resources();
        console::instance()->set_render(nullptr);
    }
    // A finished read may still hand its bytes to a render resource.
    if (g_async) {
        do {
            g_async->dispatch_completed(1);
            if (g_async->is_idle()) break;
            // A queue whose threads stopped finishes nothing more: waiting would never end.
            if (!g_async->running()) break;
            plat::thread_yield(1);
        } while (true);
    }
    console_font_.reset();
    release_notice_printer();
    water_.reset();
    for (ref_ptr<texture>& t : water_in_flight_)
        t.reset();
    delete sky_;
    sky_ = nullptr;
    release_sun_cascades();
    for (render_context*& c : cascades_.views) {
        delete c;
        c = nullptr;
    }
    delete rsm_view_;
    rsm_view_ = nullptr;
    gi_.release();
    release_light_shadows();
    for (light_shadow_view& v : light_shadows_) {
        delete v.view;
        v.view = nullptr;
    }
    delete instances_;
    instances_ = nullptr;
    delete post_;
    post_ = nullptr;
    if (screens_) {
        screens_->shutdown();
        delete screens_;
        screens_ = nullptr;
    }
    level_.unload();
    player_light_texture_.forget();
    // The lights see one last preparation with their lists emptied, before they go.
    if (lights_) {
        lights_->release_rendered();
        lights_->update();
    }
    if (started_) {
        render_commands().submit();
        render_backend().stop();
        started_ = false;
    }
    // The animation's cached models hold render models: both lists go before the device.
    if (this == render_front_end()) {
        model_manager* models = model_manager::instance();
        models->release_second = true;
        models->release_cached();
    }
    if (lights_) lights_->shutdown();
    drawer_.ambient = nullptr;
    delete lights_;
    lights_ = nullptr;
    particles_.unload();
    fonts_.release();
    view_target_.reset();
    view_open_ = false;
    render_get_hooks().release_text_markup();
    // Bindings still queued finish before the shader manager and the device go.
    delete binder_;
    binder_ = nullptr;
    // Nothing can name the pending resources any more.
    picture_.release();
    level_picture_.release();
    water_.reset();
    wallmarks_.destroy();
    // The water object's counted parts go in their order: the sun effect, the effect, the two
    // textures.
    for (shader_instance** fx : {&water_sun_effect_, &water_effect_, &sky_effect_})
        if (*fx) {
            (*fx)->release();
            *fx = nullptr;
        }
    water_.release();
    for (shader_instance** fx : {&wallmark_effect_, &wallmark_debug_effect_})
        if (*fx) {
            (*fx)->release();
            *fx = nullptr;
        }
    water_effect_asked_ = wallmark_effect_asked_ = sky_effect_asked_ = false;
    combine_.clear();
    g_taking_front.store(nullptr, std::memory_order_release);
    frame_pool_.run_deferred_destroys();
    meshes_.destroy_pending();
    // Ranges still held by cached models stay recorded; no load reaches the buffers without a device.
    meshes_.set_geometry(nullptr);
    frame_pool_.destroy();
    // Soft models still held lose their buffers: the manager's references stop being in use.
    delete soft_buffers_;
    soft_buffers_ = nullptr;
    delete soft_device_;
    soft_device_ = nullptr;
    stereo_.release();
    if (device_ok_ || g_backend == &render_device()) render_device().destroy();
    if (g_backend == &render_device()) g_backend = nullptr;
    device_ok_ = false;
    target_ = nullptr;
}

void crender::reset() {
    if (!device_ok_) return;
    if (g_render_options.tessellation != applied_.tessellation ||
        g_render_options.quality != applied_.quality) {
        log_printf("! reset impossible (changed quality/dof/tess)");
        return;
    }
    // Nothing recorded may still name the targets the reset replaces.
    flush_and_wait();
    apply_options();
    frame_.reset_guard.fetch_add(1, std::memory_order_acq_rel);
    render_device().change_resolution(1);
    frame_.reset_guard.fetch_sub(1, std::memory_order_acq_rel);
}

void crender::apply_settings() {
    if (!device_ok_) return;
    const bool changed = apply_options();
    shader_manager::instance().reload(nullptr);
    // The variants are asked for again: an instance the reload could not rebuild lost its textures.
    combine_.clear();
    combiners_due_ = true;
    flush_and_wait();
    frame_.reset_guard.fetch_add(1, std::memory_order_acq_rel);
    render_device().change_resolution(changed ? 1 : 0);
    frame_.reset_guard.fetch_sub(1, std::memory_order_acq_rel);
    if (lights_) {
        lights_->set_quality(uint32_t(applied_.quality));
        if (applied_.quality <= 1) lights_->clear_shadow_casters();
    }
}

void crender::reload_shaders(const char* text) {
    if (!device_ok_) return;
    shader_manager::instance().reload(text);
    combine_.clear();
    combiners_due_ = true;
}

void crender::prefetch_combiners() {
    combiners_due_ = false;
    if (!device_ok_) return;
    const uint64_t start = plat::counter();
    // The prefetch's own debug mode is 0; the variants take the frame's other inputs as they are.
    combine_.prefetch();
    log_printf("* [shader] combiners compiled in %f sec",
               double(plat::counter() - start) / double(plat::counter_frequency()));
}

void crender::before_device_reset() {
    if (lights_) lights_->reset_frame_lists();
    depth_copy_.clear();
    if (post_) post_->release_targets();
    if (screens_) screens_->before_reset();
}

void crender::after_device_reset() {
    if (post_) post_->recreate_targets();
    if (screens_) screens_->after_reset();
}

void crender::prepare_frame(uint32_t frame_us) {
    frame_.prepare(frame_us);
    update_sky();
    prepare_done_.store(0, std::memory_order_release);
    taskpool* tasks = render_tasks();
    if (tasks && render_engine_state() == render_engine_running)
        tasks->push(task{&crender::prepare_task, this}, task_urgent);
    else
        prepare_body();
}

void crender::prepare_task(void* self) {
    static_cast<crender*>(self)->prepare_body();
}

void crender::prepare_body() {
    // Released resources go at the frame's start instead, on the recording thread, where the
    // backend can be flushed first: a worker must not submit the main thread's words.
    if (lights_) lights_->update();
    prepare_done_.store(1, std::memory_order_release);
}

void crender::wait_prepare() {
    taskpool* tasks = render_tasks();
    while (!prepare_done()) {
        // Without a pool (it went away since) nobody else would run the queued body.
        if (!tasks) {
            prepare_body();
            break;
        }
        tasks->help_while([&] { return !prepare_done(); }, true);
    }
}

shader_instance* crender::front_light_world::find_light_shader(const char* name, const char* bindings) {
    return owner.device_ok_ ? owner.shader_by_name(name, bindings, 0, -1, "unknown") : nullptr;
}

bool crender::front_light_world::has_sectors() {
    return owner.level_.loaded() && owner.level_.level_sectors().sector_count() > 0;
}

uint16_t crender::front_light_world::sector_at(const vec3f& p) {
    return owner.sector_at(vec4f{p.x, p.y, p.z, 0.0f});
}

float crender::front_light_world::path_distance(uint16_t from, uint16_t to, const vec3f& a, const vec3f& b,
                                                float limit, float minimum) {
    if (g_sound) return g_sound->occlusion_distance(from, to, a, b, limit, minimum, false);
    const vec3f d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 0.001f;
}

bool crender::front_light_world::volume_visible(const light_instance& l, uint32_t shape,
                                                const matrix_43T& volume) {
    // The light's own shape against the last depth copy (none yet: visible).
    const matrix vp = owner.depth_copy_.test_transform(owner.frame_.view_projection);
    switch (shape) {
    case light_omni_shadowed:
        return occlusion_test_sphere(owner.depth_copy_, volume, vp);
    case light_spot_shadowed:
        return occlusion_test_cone(owner.depth_copy_, volume, vp);
    case light_quad_shadowed:
        return occlusion_test_face(owner.depth_copy_, volume, vp);
    case light_directional_shadowed:
        return occlusion_test_box(owner.depth_copy_, volume, vp);
    default: {
        const vec3f r{l.radius, l.radius, l.radius};
        return owner.depth_copy_.test_bounds(l.centre - r, l.centre + r, vp);
    }
    }
}

vec4f crender::front_light_world::ambient_term() {
    const vec3f a = owner.post_source_ ? owner.post_source_->ambient_colour() : vec3f{0.0f, 0.0f, 0.0f};
    return {a.x, a.y, a.z, 1.0f};
}

uint32_t crender::front_light_world::game_clock_ms() {
    return render_now_ms();
}

void crender::prepare_lights(const matrix& view_projection) {
    // A frame that drew no slices (quality 2 and below, an unlit frame) left its lights there: the
    // visits of this frame queue their own.
    lights_->lights_sliced().clear();
    light_frame& f = lights_->frame();
    f.number = frame_.scene.frame;
    f.seconds = frame_.frame_rate() > 0.0f ? 1.0f / frame_.frame_rate() : 0.0f;
    f.camera = view_.eye;
    f.camera_sector = sector_at(vec4f{view_.eye.x, view_.eye.y, view_.eye.z, 0.0f});
    frustum::from_matrix(f.view, view_projection, 0x1F);
    frustum::select_test(f.view);
    f.quality = uint32_t(applied_.quality);
    f.view_mode = uint32_t(render_mode_);
    f.sun_enabled = (g_render_feature_flags & render_feature_sun) != 0;
    f.game_light_scale = r_game_light_scale;
    f.specular = r_specular;
    lod_inputs in;
    in.configured_fov = in.frame_fov = view_.vertical_fov;
    in.width = frame_width_;
    in.height = frame_height_;
    in.far_plane = view_.far_plane;
    in.quality = f.quality;
    lights_->lod() = render_lod_thresholds(in);
    // Portals smaller on screen than the fade's start are listed to be faded, and past its end the
    // walk stops at them: the faded polygon then covers what it would have shown.
    frame_.scene.portal_query_size = lights_->lod().pfade_start;
    frame_.scene.portal_cutoff_size = lights_->lod().pfade_end;
    sun_source sun;
    frame_environment_values env;
    vec3f direction;
    if (frame_environment_ && frame_environment_->frame_environment(env, direction)) {
        sun.active = true;
        sun.direction = direction;
        sun.colour = env.sun_color;
    }
    lights_->update_sun(sun, r_lumscale_sun);
    lights_->release_rendered();
    lights_->stat_shadowed.store(0, std::memory_order_relaxed);
    lights_->stat_unshadowed.store(0, std::memory_order_relaxed);
    lights_->reset_shadow_setups();
    // The main traversal hands the lights of the visible sectors to the server.
    frame_.lights_from_traversal = lights_->view_mode_has_lights();
    frame_.scene.lights = lights_;
}

bool crender::front_sound_occlusion::load_occlusion(const uint8_t* data, uint32_t size) {
    return g_sound ? g_sound->load_level_occlusion(data, size) : false;
}

void crender::set_camera_entity(bool drop) {
    ref_ptr<ref_counted> next;
    spatial_proxy* e = !drop && frame_.scene.source ? frame_.scene.source->camera_entity(next) : nullptr;
    frame_.scene.camera_entity = e;
    camera_hold_ = static_cast<ref_ptr<ref_counted>&&>(next);
}

void crender::collect_object(render_context& c, visual* v, const matrix_43T& transform, bool near_object,
                             bool no_cull) {
    if (!v) return;
    visual_walk w;
    w.set_transform(&transform);
    w.draw_state = near_object ? 0xAAAAAAAAu : 0u;
    w.current = &c.view;
    const uint32_t mask = no_cull ? 0u : (1u << c.view.count) - 1u;
    walk_visual(c, w, v, mask);
}

namespace {

// Every texture the first technique binds is whole on the device.
bool technique_resident(const shader_instance* s) {
    if (!s || s->techniques.empty() || !s->techniques[0].binding_set) return true;
    for (const texture_binding& b : s->techniques[0].binding_set->bindings) {
        uint32_t w = 0, h = 0, resident = 0;
        if (b.tex) b.tex->dimensions(&w, &h, &resident);
        if (resident != w) return false;
    }
    return true;
}

} // namespace

bool crender::draw_near_container(visual* v, const matrix_43T& transform) {
    if (!v || v->type_code() != visual_particle_effect) return true;
    u_vector<ref_ptr<visual>> listed;
    static_cast<particle_effect_visual*>(v)->draw_list(listed);
    bool resident = true;
    for (const ref_ptr<visual>& c : listed) {
        if (!c) continue;
        drawer_.set_draw_state(list_drawer::state_near);
        shader_instance* s = c->shader.get();
        if (!technique_resident(s)) resident = false;
        render_item it;
        it.v = c.get();
        it.transform = &transform;
        it.type = c->type_code();
        if (s && !s->techniques.empty()) {
            it.batch_key =
                uint32_t(reinterpret_cast<uintptr_t>(s)) ^ s->techniques[0].pass_state ^ 0xAAAAAAAAu;
            it.binding_key = s->techniques[0].binding_key;
        }
        it.metric = 1.0f;
        it.technique = 0;
        it.draw_state = list_drawer::state_near;
        drawer_.draw_item(it, nullptr);
    }
    drawer_.set_draw_state(0);
    render_cmd_list& list = render_commands();
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    return resident;
}

environment_effect* crender::create_effect_object(uint32_t flag) {
    if (flag == 1) return new (std::nothrow) lightning_object();
    return new (std::nothrow) sky_sprite();
}

ref_ptr<::flare_instance> crender::flare_instance(const str_shared& name) {
    flare_library* set = flares_.library();
    return set ? set->create_instance(name) : ref_ptr<::flare_instance>();
}

flare_library* crender::create_flare_set() {
    return new (std::nothrow) flare_library(scene_shaders());
}

void crender::set_envmap(const str_shared& name, const vec4f& factor, float w) {
    envmap_ = name;
    envmap_factor_ = factor;
    textures& t = textures::instance();
    t.envmap_color[0] = factor.x;
    t.envmap_color[1] = factor.y;
    t.envmap_color[2] = factor.z;
    t.envmap_intensity = w;
    t.request_envmap(name.c_str());
}

void crender::get_envmap(str_shared& name, float (&values)[4]) const {
    const textures& t = textures::instance();
    name = envmap_;
    values[0] = t.envmap_color[0];
    values[1] = t.envmap_color[1];
    values[2] = t.envmap_color[2];
    values[3] = t.envmap_intensity;
}

void crender::set_color_cube(const str_shared& name, uint32_t ms) {
    const uint32_t now = render_now_ms();
    color_cube_.from = color_cube_.to.empty() ? name : color_cube_.to;
    color_cube_.to = name;
    color_cube_.start_ms = now;
    color_cube_.duration_ms = ms;
    if (!name.empty()) load_color_grade(name.c_str());
}

float crender::color_cube_weight(uint32_t now_ms) const {
    if (!color_cube_.duration_ms) return 1.0f;
    const float f = float(int32_t(now_ms - color_cube_.start_ms)) / float(color_cube_.duration_ms);
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

void crender::load_color_grade(const char* name) {
    if (device_ok_) textures::instance().load_color_grade(name);
}

void* crender::alloc(size_t size, size_t alignment) {
    if (!size) return nullptr;
    const bool aligned = size % 16 == 0 && alignment >= 16;
    return aligned ? mem_alloc_aligned(size, alignment, "render") : mem_alloc(size, "render");
}

void crender::free(void* p) {
    if (p) mem_free(p);
}

ref_ptr<cfont> crender::font_by_name(const str_shared& name) {
    return fonts_.font_by_name(name);
}

ref_ptr<cfont> crender::font_by_name_lang(const str_shared& name, const str_shared& lang) {
    return fonts_.font_by_name_lang(name, lang);
}

void crender::reload_fonts() {
    fonts_.reload();
}

void crender::release_overlay() {
    fonts_.release_extra();
    render_get_hooks().release_text_markup();
}

shader_instance* crender::shader_by_name(const char* name, const char* textures_text, uint32_t flags,
                                         int32_t index, const char* material) {
    if (!device_ok_) return nullptr;
    // Until the device fixed its API level, effect creation must not meet the backend's work.
    if (applied_.api < 1) {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        return shader_manager::instance().request(name, textures_text, flags, index, material);
    }
    return shader_manager::instance().request(name, textures_text, flags, index, material);
}

shader_instance* crender::particle_shading(const char* shader, const char* texture) {
    return shader_for_surface(shader, texture);
}

const color_anim* crender::particle_color_anim(const str_shared& name) {
    return render_get_hooks().find_color_anim(name);
}

shader_instance* crender::shader_for_surface(const char* shader, const char* texture_text) {
    return device_ok_ ? ::shader_for_surface(shader, texture_text) : nullptr;
}

ref_ptr<texture> crender::texture_by_name(const char* name) {
    return name && *name ? textures::instance().find(name) : ref_ptr<texture>();
}

void crender::texture_widths(const char* name, uint32_t* loaded, uint32_t* full) {
    uint32_t w = 0, h = 0, resident = 0;
    if (ref_ptr<texture> t = texture_by_name(name)) t->dimensions(&w, &h, &resident);
    if (loaded) *loaded = w;
    if (full) *full = w;
}

uint32_t crender::material_from_text(const char* material_class, const char* params) {
    if (!materials_.push_back(recorded_material{str_shared(material_class ? material_class : ""),
                                                str_shared(params ? params : "")}))
        return 0;
    return materials_.size();
}

void crender::draw_strip(uint32_t material, const str_shared& texture_name, const float (&vertices)[28]) {
    last_strip_.material = material;
    last_strip_.texture = texture_name;
    for (int i = 0; i < 28; ++i)
        last_strip_.vertices[i] = vertices[i];
    ++strips_drawn_;
}

ref_ptr<texture> crender::texture_with_params(const char* name, uint32_t format, uint32_t width,
                                              uint32_t height, int32_t depth, const void* data) {
    ref_ptr<texture> t = texture_by_name(name);
    if (t && !(t->flags & texture::flag_load_started))
        t->create_with_desc(format, width, height, depth, data);
    return t;
}

ref_ptr<texture> crender::texture_with_size(const char* name, uint32_t format, uint32_t width,
                                            uint32_t height, uint32_t third) {
    ref_ptr<texture> t = texture_by_name(name);
    if (t && !(t->flags & texture::flag_load_started)) t->create_target(format, width, height, third);
    return t;
}

void crender::load_level_data(const uint8_t* bytes, uint32_t size, const char* folder, const char* name) {
    ++level_data_loads_;
    if (!meshes_.files()) meshes_.set_vfs(vfs::instance());
    level_render_inputs in;
    in.files = meshes_.files();
    in.preloader = this;
    in.anim = anim_manager();
    in.textures = device_ok_;
    in.resident = &resources_;
    in.sound = g_sound ? &sound_occlusion_ : nullptr;
    in.materials = engine_materials_ ? &engine_material_guard_ : nullptr;
    in.shaders = this;
    in.tasks = render_tasks();
    level_.load(bytes, size, folder, name, in);
    // Every level part's binding is queued first, so the pool's workers bind them side by side.
    for (const ref_ptr<visual>& m : meshes_.level_models())
        bind_shaders(m.get(), true, str_shared());
    for (const ref_ptr<visual>& m : meshes_.level_models())
        wait_shaders(m.get());
    level_.surfaces().release_shaders();
}

shader_instance* crender::surface_shader(const char* shader, const char* textures) {
    if (!device_ok_) return nullptr;
    return resolve_material_shader(shader, textures, "level", "superstatic");
}

void crender::add_decal(const uint8_t* bytes, uint32_t size) {
    ++decal_loads_;
    struct sector_placer final : static_visual_placer {
        crender& front;
        explicit sector_placer(crender& f) : front(f) {}
        void place_static_visual(visual* v) override { front.place_static_visual(v); }
    } placer(*this);
    memory_reader file(bytes, bytes ? int32_t(size) : 0);
    level_decals::load(file, meshes_, &placer);
}

namespace {

bool is_part(uint8_t t) {
    return t == visual_static_part || t == visual_skinned_part || t == visual_soft;
}
bool is_hierarchy(uint8_t t) {
    return t == visual_hierarchy || t == visual_hierarchy_lod || t == visual_skinned ||
           t == visual_skinned_alt || t == visual_skinned_13;
}

} // namespace

void crender::bind_shaders(visual* v, bool level, const str_shared& model_name, uint32_t depth) {
    // Models deeper than this are refused by the loader already.
    if (!v || !binder_ || depth > 16) return;
    const uint8_t t = v->type_code();
    if (is_part(t)) {
        if (v->shader_name.empty()) return;
        // A part already bound (or being bound by another loading thread) is left as it is.
        if (!binder_->bind_shader(v, v->shader_name, v->textures, shader_bind_kind(*v, level), model_name))
            log_printf("! [render] model '%s': no memory to bind its shader",
                       v->name.c_str() ? v->name.c_str() : "");
        return;
    }
    if (!is_hierarchy(t)) return;
    auto* h = static_cast<hierarchy_model*>(v);
    for (uint32_t i = 0; i < h->child_count(); ++i)
        bind_shaders(h->child(i), level, model_name, depth + 1);
    for (uint32_t i = 0; i < 2; ++i)
        if (visual* l = h->lod(i); l && l != v) bind_shaders(l, level, model_name, depth + 1);
    for (const ref_ptr<visual>& var : h->variants)
        bind_shaders(var.get(), level, model_name, depth + 1);
}

void crender::wait_shaders(const visual* v, uint32_t depth) {
    if (!v || !binder_ || depth > 16) return;
    const uint8_t t = v->type_code();
    if (is_part(t)) {
        binder_->wait_shader_bound(v);
        return;
    }
    if (!is_hierarchy(t)) return;
    const auto* h = static_cast<const hierarchy_model*>(v);
    for (uint32_t i = 0; i < h->child_count(); ++i)
        wait_shaders(h->child(i), depth + 1);
    for (uint32_t i = 0; i < 2; ++i)
        if (const visual* l = h->lod(i); l && l != v) wait_shaders(l, depth + 1);
    for (const ref_ptr<visual>& var : h->variants)
        wait_shaders(var.get(), depth + 1);
}

shader_instance* crender::front_bind_source::request(const char* shader, const char* textures,
                                                     const char* kind, const char* model_name) {
    return owner.device_ok_ ? resolve_material_shader(shader, textures, kind, model_name) : nullptr;
}

bool crender::front_bind_source::technique_complete(const void* technique) const {
    // A technique is drawable once its passes exist.
    const auto* t = static_cast<const effect_technique*>(technique);
    return t && !t->passes.empty();
}

void crender::finish_level_load() {
    // What goes here may be named by the frame in flight.
    wait_frame_in_flight();
    frame_pool_.run_deferred_destroys();
    meshes_.destroy_pending();
    if (!device_ok_) return;
    shader_manager::instance().purge(false, false);
    textures::instance().purge();
}

void crender::unload_level_data() {
    ++level_unloads_;
    // The frame in flight still draws the level's buffers.
    wait_frame_in_flight();
    log_light_totals();
    level_.unload();
    // The next level's lamp shows its own picture, whatever address it gets.
    player_light_texture_.forget();
    // The depth of another level's frames tests nothing of the next one.
    depth_copy_.clear();
    if (soft_buffers_) {
        // The backend may still read a soft buffer of the last frame.
        if (device_ok_) flush_and_wait();
        soft_buffers_->reset();
    }
    // Requests of a level that went before its run started.
    resources_.clear();
    // Marks belong to the level: its walls and its objects.
    wallmarks_.destroy();
    overlay_.reset();
}

void crender::preload(const char* name) {
    load_reference(name, model_use_cache);
}

void crender::set_overlay_texture(texture* t) {
    overlay_.assign(t);
}

void crender::set_constant_matrix(const matrix* m) {
    render_commands().set_constant_matrix(m);
}

void crender::screen_projection(matrix& out) const {
    render_cmd_list::screen_projection(out, uint32_t(applied_.width), uint32_t(applied_.height));
}

bool crender::request_screenshot(const char* name, const char* target) {
    if (!screenshot_name_valid(name)) {
        log_printf("! [render] screenshot name refused (only a-z, 0-9, _ and -, at most %u): %.80s",
                   screenshot_name_limit, name ? name : "");
        return false;
    }
    pending_shot_ = name;
    pending_shot_target_ = target ? target : "";
    return true;
}

bool crender::write_screenshot(const char* name) {
    if (!device_ok_) {
        log_printf("! [render] screenshot: no device");
        return false;
    }
    // The picture of the frame in flight, whole.
    wait_frame_in_flight();
    return screenshot_write(render_device(), name);
}

void crender::create_notice_printer() {
    ref_ptr<cfont> f = font_by_name(str_shared("console"));
    notice_font_.assign(f);
    notice_font_second_.assign(f);
}

void crender::release_notice_printer() {
    notice_font_.reset();
    notice_font_second_.reset();
}

void crender::release_resource(render_resource* r) {
    frame_pool_.defer_destroy(r);
}

void crender::flush_and_wait() {
    render_commands().submit();
    // Everything queued ran, the frame in flight with it.
    const uint32_t t = frame_ticket_.load(std::memory_order_acquire);
    render_backend().flush_and_wait();
    if (t) {
        uint32_t expected = t;
        frame_ticket_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
}

void crender::wait_frame_in_flight() {
    const uint32_t t = frame_ticket_.load(std::memory_order_acquire);
    if (!t) return;
    render_backend().wait_ticket(t);
    // A frame queued meanwhile (by the frame's thread, while a loader waited) stays in flight.
    uint32_t expected = t;
    frame_ticket_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

bool crender::play_video(const char* text) {
    // The player presents from its own thread: the game's last frame is out first.
    wait_frame_in_flight();
    return videos_.play(text);
}

bool crender::front_video_output::create_context(uint32_t w, uint32_t h) {
    max_width = w;
    max_height = h;
    context = render_device().create_video_context(w, h);
    return context != nullptr;
}

namespace {

struct video_fill_args {
    theora_decoder* d;
    bool black;
};
void video_fill(void* object, uint8_t* texels, uint32_t row_pitch) {
    auto* a = static_cast<video_fill_args*>(object);
    if (a->black)
        a->d->black_fill(texels, row_pitch);
    else
        a->d->yuv_fill(texels, row_pitch);
}
void video_overlay(void* object) {
    static_cast<video_host*>(object)->draw_overlay();
}

} // namespace

bool crender::front_video_output::present(theora_decoder& d, bool black) {
    if (!context) return false;
    dx11_backend& device = render_device();
    // The quad shows the whole texture: it takes the size of the video's picture.
    const uint32_t w = d.fill_width() ? d.fill_width() : max_width;
    const uint32_t h = d.fill_height() ? d.fill_height() : max_height;
    if (w != device.video_width(context) || h != device.video_height(context)) {
        device.release_video_context(context);
        context = device.create_video_context(w, h);
        if (!context) return false;
    }
    video_fill_args args{&d, black};
    return device.present_video_frame(context, &video_fill, &args, &video_overlay, &owner.videos().host()) !=
           0;
}

void crender::front_video_output::release_context() {
    render_device().release_video_context(context);
    context = nullptr;
}

const u_vector<option_descriptor>& crender::option_descriptors() {
    if (!descriptors_.empty()) return descriptors_;
    console* c = console::instance();
    const struct {
        const render_token* tokens;
        const char* command;
    } menu[] = {{menu_quality, "r_quality_level"},
                {menu_anisotropy, "r_af_level"},
                {menu_blur, "r_blur_level"},
                {menu_supersample, "r_enum_ssaa"},
                {menu_tessellation, "r_enum_tess"}};
    if (!descriptors_.reserve(5)) return descriptors_;
    for (const auto& m : menu) {
        option_descriptor* d = descriptors_.emplace_back();
        if (!d) break;
        d->command = c->find(m.command);
        for (const render_token* t = m.tokens; t->name; ++t)
            d->choices.push_back(render_option_value{t->name, render_value_text(t->value)});
    }
    return descriptors_;
}

void crender::resolution_variables(cmd_integer** width, cmd_integer** height) {
    if (width) *width = render_res_hor_command();
    if (height) *height = render_res_vert_command();
}

render_light* crender::create_light() {
    return render_light::create();
}

visibility_record* crender::create_visibility_record() {
    return new (std::nothrow) visibility_record;
}

void crender::release_visibility_record(visibility_record* record) {
    delete record;
}

uint16_t crender::front_sound_sectors::sector_at(const vec3f& p) {
    return owner.sector_at(vec4f{p.x, p.y, p.z, 0.0f});
}

uint16_t crender::sector_at(const vec4f& sphere) const {
    if (level_.loaded()) {
        trimesh_query q;
        const sector* found =
            const_cast<level_render_data&>(level_).level_sectors().sector_at(q, xyz(sphere));
        return found ? uint16_t(found->id) : uint16_t(0xFFFF);
    }
    return 0xFFFF;
}

ref_ptr<render_model> crender::model_with_modificators(const char* reference, uint32_t flags) {
    if (!reference || !*reference) return ref_ptr<render_model>();
    if (ref_ptr<visual> v = load_reference(reference, flags)) return ref_ptr<render_model>(v.get());
    model_name_parts parts;
    if (model_name_split(reference, &parts)) log_printf("!G Missing model: %s", parts.model.c_str());
    // Until every model has its file, a missing one still gets a named model with a unit box.
    return ref_ptr<render_model>(
        skinned_model::create(reference, vfs::instance(), anim_manager(), &meshes_.skinned_bounds()));
}

ref_ptr<visual> crender::load_reference(const char* reference, uint32_t flags) {
    if (!reference || !*reference) return ref_ptr<visual>();
    model_name_parts parts;
    if (!model_name_split(reference, &parts)) return ref_ptr<visual>();
    if (!meshes_.files()) meshes_.set_vfs(vfs::instance());
    preset_binding binding;
    binding.preset_name = parts.preset;
    binding.modificator_name = parts.modificator;
    model_load_request rq;
    rq.name = parts.model;
    rq.flags = flags;
    rq.binding = &binding;
    rq.server = &meshes_;
    rq.anim = anim_manager();
    const char* preset = parts.preset.empty() ? "" : parts.preset.c_str();
    char name[260];
    std::snprintf(name, sizeof name, "%s", reference);
    // A modificator the model does not define is dropped from the reference.
    if (!parts.modificator.empty()) {
        model_presets* known = meshes_.cached_presets(parts.model);
        if (known && !known->find_modificator(parts.modificator)) {
            log_printf("!!Can't find model preset modificator [%s] in model [%s]", parts.modificator.c_str(),
                       parts.model.c_str());
            binding.modificator_name = str_shared();
            std::snprintf(name, sizeof name, "%s@%s", parts.model.c_str(), preset);
        }
    }
    ref_ptr<visual> v = meshes_.load_model(name, nullptr, rq);
    // A model read from its file gets one variant per modificator of its presets.
    if (v && rq.state == 1 && binding.record && !binding.record->modificators.empty() &&
        (v->type_code() == visual_hierarchy || v->type_code() == visual_hierarchy_lod)) {
        auto* h = static_cast<hierarchy_model*>(v.get());
        ref_ptr<model_presets> record = binding.record;
        for (const model_preset& m : record->modificators) {
            binding.modificator_name = m.name;
            binding.owner = nullptr;
            char variant[260];
            const int n = parts.preset.empty() ? std::snprintf(variant, sizeof variant, "%s@,%s",
                                                               parts.model.c_str(), m.name.c_str())
                                               : std::snprintf(variant, sizeof variant, "%s@%s,%s",
                                                               parts.model.c_str(), preset, m.name.c_str());
            if (n < 0 || n >= int(sizeof variant)) continue;
            if (ref_ptr<visual> var = meshes_.load_model(variant, nullptr, rq)) h->variants.push_back(var);
        }
    }
    bind_shaders(v.get(), (flags & model_level_geometry) != 0, parts.model);
    wait_shaders(v.get());
    return v;
}

void crender::leave_fullscreen() {
    if (target_) target_->set_fullscreen(false);
}

void crender::enter_fullscreen() {
    if (target_) target_->set_fullscreen(true);
}

void crender::sample_frame_rate() {
    ++sample_frames_;
    const uint64_t now = plat::counter();
    const uint64_t freq = plat::counter_frequency();
    if (now - sample_start_ >= freq) {
        fps_ = float(double(sample_frames_) * double(freq) / double(now - sample_start_));
        sample_start_ = now;
        sample_frames_ = 0;
    }
}

void crender::measure_fps_start() {
    measure_start_ = plat::counter();
    measure_presented_ = frames_presented();
}

float crender::measure_fps() const {
    const uint64_t now = plat::counter();
    if (!measure_start_ || now <= measure_start_) return 0.0f;
    const double seconds = double(now - measure_start_) / double(plat::counter_frequency());
    return float(double(frames_presented() - measure_presented_) / seconds);
}

void crender::copy_view(const view_state& v) {
    frame_view_ = v;
    const float* fx = v.effects.values;
    post_inputs_.dof_near = fx[camera_effects::dof_near];
    post_inputs_.dof_focus = fx[camera_effects::dof_focus];
    post_inputs_.dof_far = fx[camera_effects::dof_far];
    post_inputs_.pp_vector = {fx[camera_effects::post_vector], fx[camera_effects::post_vector + 1],
                              fx[camera_effects::post_vector + 2]};
    post_inputs_.tint = {fx[camera_effects::tint], fx[camera_effects::tint + 1], fx[camera_effects::tint + 2],
                         fx[camera_effects::tint + 3]};
    if (uint32_t* counter = render_turn_around_counter(); counter && *counter) {
        frame_view_.turn_around(*counter, render_turn_around_total());
        --*counter;
    }
    level_view l = view_;
    l.eye = frame_view_.position;
    l.forward = frame_view_.direction;
    l.up = frame_view_.normal;
    l.vertical_fov = frame_view_.vertical_fov;
    set_view(l);
}

void crender::end_frame(int32_t) {}

void crender::begin_frame() {
    rbackend& backend = render_backend();
    if (!backend.serial()) {
        // Taking the device here would move its context to this thread, and the driver finishes
        // its queued work at each move.
        render_device().begin_frame_queued(backend);
        return;
    }
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    render_device().begin_frame();
}

namespace {

// How much of a flare's source the frame's depth read-back leaves in sight.
class depth_flare_occlusion final : public flare_occlusion {
  public:
    // The flare's area is in pixels of the picture; the copy may be smaller (its texels cover
    // width / copy width pixels each).
    depth_flare_occlusion(const occlusion_data& d, const matrix& view_projection, uint32_t picture_width)
        : data_(d), view_projection_(view_projection),
          scale_(picture_width && d.width() ? float(d.width()) / float(picture_width) : 1.0f) {}
    float visibility(const vec3f& position, float area) const override {
        return occlusion_visible_fraction(data_, position, area * scale_, view_projection_);
    }

  private:
    const occlusion_data& data_;
    const matrix& view_projection_;
    float scale_;
};

} // namespace

water_view crender::current_water_view() const {
    water_view v;
    v.aspect = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    level_picture::camera(view_, v.aspect, v.view, v.projection);
    v.view_projection = matrix_mul(v.view, v.projection);
    v.camera = view_.eye;
    v.near_distance = view_.near_plane;
    v.far_distance = view_.far_plane;
    v.fov_degrees = view_.vertical_fov;
    v.scene = &frame_.scene;
    v.occlusion = &depth_copy_;
    v.occlusion_transform = depth_copy_.test_transform(v.view_projection);
    v.previous_projection = has_previous_projection_ ? previous_projection_ : v.projection;
    return v;
}

void crender::record_lighting_passes() {
    lighting_water_inputs in;
    if (water_.count() && water_effect()) {
        in.water = &water_;
        in.effect = water_effect_;
        in.sun_effect = water_sun_effect_;
        in.ambient_factor = ambient_factor_;
        in.view = current_water_view();
        in.viewer_lamp = player_light_written_;
    }
    lighting_passes_.forward_pass(render_commands(), in);
}

void crender::add_water_plane(uint16_t sector_index, const vec3f* corners, const water_params& params) {
    const sector* s = nullptr;
    if (sector_index != 0xFFFF) {
        const uint32_t n = level_.loaded() ? level_.level_sectors().sector_count() : 0;
        s = sector_index < n ? level_.level_sectors().sector_by_id(sector_index) : nullptr;
        if (!s) log_printf("! water plane: sector %u past the level's %u sectors", uint32_t(sector_index), n);
    }
    water_.add(s, corners, params, current_water_view());
}

void crender::set_wallmark_atlas(const char* texture_name, uint32_t frame_width, uint32_t frame_height) {
    wallmark_texture_ = str_shared(texture_name ? texture_name : "");
    // The metadata's width only: the atlas is loaded by the marks' effect, not here. A square atlas
    // is taken when the metadata gives one width; an unknown name leaves one frame for the atlas.
    uint32_t loaded = 0, full = 0;
    if (texture_name && *texture_name) texture_widths(texture_name, &loaded, &full);
    wallmarks_.set_atlas(full, full, frame_width, frame_height);
}

void crender::draw_visual_in_rect(const vec4f& box_min, const vec4f& box_max, const matrix& transform,
                                  float size, bool mirrored, const visual& model, shader_instance* techniques,
                                  const vec4f& colour, const vec4f& rect, float scale) {
    rect_camera cam;
    matrix projection;
    cam.aspect = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    level_picture::camera(view_, cam.aspect, cam.view, projection);
    cam.position = view_.eye;
    const vec3f r = cross(view_.up, view_.forward);
    const float len = length(r);
    cam.axis[0] = len > 0.0f ? r * (1.0f / len) : vec3f{1.0f, 0.0f, 0.0f};
    cam.axis[1] = view_.up;
    cam.axis[2] = view_.forward;
    cam.near_distance = view_.near_plane;
    cam.far_distance = view_.far_plane;
    cam.target_width = ui_target_w_;
    cam.target_height = ui_target_h_;
    list_drawer drawer(render_commands());
    drawer.shared_vertices = geometry_store_.vertex_slot();
    drawer.shared_indices = geometry_store_.index_slot();
    drawer.particle_vertices = geometry_store_.particle_vertex_slot();
    drawer.particle_indices = geometry_store_.particle_index_slot();
    ::draw_visual_in_rect(render_commands(), drawer, cam, box_min, box_max, transform, size, mirrored, model,
                          techniques, colour, rect, scale);
}

uint32_t crender::draw_ui_model(const visual& model, const matrix& clip, const vec4f& colour) {
    if (!level_picture_.ready()) return 0;
    const visual* chosen = select_ui_lod(model);
    const uint32_t type = chosen ? chosen->type_code() : 0xFFu;
    render_cmd_list& list = render_commands();
    if (type == visual_static_part || type == visual_skinned_part)
        return level_picture_.record_ui_part(list, geometry_store_, chosen, clip, colour) ? 1u : 0u;
    if (type != visual_hierarchy && type != visual_hierarchy_lod && type != visual_skinned &&
        type != visual_skinned_alt && type != visual_skinned_13)
        return 0;
    const auto* h = static_cast<const hierarchy_model*>(chosen);
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < h->child_count(); ++i) {
        const visual* c = h->child(i);
        if (!c || (c->part_bit != 0xFF && !((h->enabled_parts >> (c->part_bit & 31)) & 1u))) continue;
        if (level_picture_.record_ui_part(list, geometry_store_, c, clip, colour)) ++drawn;
    }
    return drawn;
}

void crender::write_frame_constants() {
    frame_constant_inputs in;
    if (!frame_environment_ || !frame_environment_->frame_environment(in.env, in.sun_direction)) return;
    const uint32_t now = render_now_ms();
    in.engine_ms = now;
    in.frame_seconds = frame_constants_ms_ ? float(now - frame_constants_ms_) * 0.001f : 0.0f;
    frame_constants_ms_ = now;
    ambient_factor_ = in.env.ambient_factor;
    in.width = frame_width_;
    in.height = frame_height_;
    in.eye = view_.eye;
    in.near_distance = view_.near_plane;
    in.far_distance = view_.far_plane;
    level_picture::camera(view_, float(frame_width_) / float(frame_height_ ? frame_height_ : 1), in.view,
                          in.projection);
    // The texture manager's environment map: its colour, intensity and the irradiance result
    // block's red, green and blue sets of three rows.
    const textures& t = textures::instance();
    in.envmap_color = {t.envmap_color[0], t.envmap_color[1], t.envmap_color[2]};
    in.envmap_intensity = t.envmap_intensity;
    for (uint32_t c = 0; c < 3; ++c) {
        const float* rows = t.irradiance(2, c);
        for (uint32_t k = 0; k < 3; ++k)
            in.sh[c][k] = {rows[4 * k], rows[4 * k + 1], rows[4 * k + 2], rows[4 * k + 3]};
    }
    frame_constants_.write(render_commands(), &in);
}

namespace {

// The texture manager as the sky sees it.
struct front_sky_textures final : sky_textures {
    void keep_previous_sky() override { textures::instance().keep_previous_sky(); }
    // The manager streams one sky cube at a time: the second one waits for its blend to start.
    void load_skybox(const char* sky, const char*) override { textures::instance().load_sky(sky, nullptr); }
    ref_ptr<texture> clouds_source(const char* name) override {
        ref_ptr<texture> t = textures::instance().find(name);
        if (t) t->touch(1.0f);
        return t;
    }
    ref_ptr<texture> clouds_alias() override { return textures::instance().find("$clouds"); }
};

} // namespace

bool crender::assign_texture_by_name(const char* target, const char* source) {
    if (!target || !*target || !source || !*source) return false;
    textures& all = textures::instance();
    ref_ptr<texture> to = all.find(target);
    ref_ptr<texture> from = all.find(source);
    if (!to || !from || to.get() == from.get()) return false;
    from->touch(1.0f);
    to->redirect(from.get());
    return true;
}

namespace {
void save_bound_targets(uint64_t) {
    render_device().save_targets();
}
void restore_bound_targets(uint64_t) {
    render_device().restore_targets();
}
} // namespace

bool crender::render_view(const matrix* projection, uint32_t clear_argb) {
    render_cmd_list& list = render_commands();
    if (!projection) {
        if (!view_open_) return false;
        view_open_ = false;
        // The texts were queued in the target's pixels: they go now, before the globals return.
        fonts_.draw_queued(0);
        applied_.width = view_saved_width_;
        applied_.height = view_saved_height_;
        list.call(&restore_bound_targets, 0);
        matrix screen;
        screen_projection(screen);
        list.set_constant_matrix_at(13, screen);
        ++views_rendered_;
        return true;
    }
    if (view_open_ || skip_views || !device_ok_) return false;
    if (!view_target_) view_target_ = texture_by_name(view_target_name);
    ref_ptr<texture> t = view_target_;
    if (!t) return false;
    // A model surface that named the target before it existed started a file load of that name.
    if (!t->target_view) {
        t->drop_target();
        t->flags &= ~texture::flag_load_started;
        t->create_target(2, view_target_size, view_target_size, 1);
    }
    if (!t->target_view) return false;
    list.call(&save_bound_targets, 0);
    uint32_t* w = list.reserve_words(9);
    w[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(w + 1, t.get());
    rcmd_put_handle(w + 3, uint64_t(0));
    rcmd_put_handle(w + 5, uint64_t(0));
    rcmd_put_handle(w + 7, uint64_t(0));
    list.set_viewport(0, 0, view_target_size, view_target_size, 0.0f, 1.0f);
    const float c[4] = {float((clear_argb >> 16) & 0xFF) / 255.0f, float((clear_argb >> 8) & 0xFF) / 255.0f,
                        float(clear_argb & 0xFF) / 255.0f, float(clear_argb >> 24) / 255.0f};
    list.clear_color(c);
    list.set_constant_matrix_at(13, *projection);
    view_saved_width_ = applied_.width;
    view_saved_height_ = applied_.height;
    applied_.width = applied_.height = int32_t(view_target_size);
    view_open_ = true;
    return true;
}

void crender::update_sky() {
    if (!sky_) return;
    frame_environment_values env;
    vec3f sun;
    sky_environment e;
    // Without a game object the environment is not active: the sky keeps what it shows.
    if (frame_environment_ && frame_environment_->frame_environment(env, sun)) {
        e.active = true;
        e.skybox = env.sky_texture.c_str();
        e.second_skybox = env.second_sky_texture.c_str();
        e.clouds = env.clouds_texture.c_str();
        e.clouds_color = env.clouds_color;
        e.sky_angle = env.sky_rotation;
    }
    front_sky_textures t;
    sky_->update(uint32_t(frames_), e, t);
}

sky_view crender::current_sky_view() const {
    sky_view v;
    v.camera = view_.eye;
    v.view_distance = view_.far_plane;
    v.width = frame_width_;
    v.height = frame_height_;
    return v;
}

void crender::draw_sky() {
    if (!sky_) return;
    if (!sky_effect_asked_) {
        sky_effect_asked_ = true;
        sky_effect_ = shader_by_name("sky", sky_renderer::effect_textures(), 0, -1, "unknown");
    }
    // The box reads the scene's camera, whatever the passes before it left current.
    render_commands().set_view_matrix(scene_view_);
    render_commands().set_projection_matrix(drawer_.normal_projection);
    sky_->draw_sky(render_commands(), sky_effect_, current_sky_view(), false);
}

void crender::draw_clouds() {
    if (!sky_ || !sky_effect_) return;
    sky_->draw_clouds(render_commands(), sky_effect_, current_sky_view());
}

shader_instance* crender::water_effect() {
    if (!water_effect_asked_) {
        water_effect_asked_ = true;
        water_effect_ = shader_by_name("water", water_surfaces::effect_textures(), 0, -1, "unknown");
        water_sun_effect_ =
            shader_by_name("water/use_sun=1", water_surfaces::effect_textures(), 0, -1, "unknown");
    }
    return water_effect_;
}

shader_instance* crender::wallmark_effect() {
    if (!wallmark_effect_asked_ && !wallmark_texture_.empty()) {
        wallmark_effect_asked_ = true;
        const std::string tex = std::string("t_base=") + wallmark_texture_.c_str() +
                                "/t_bump=" + wallmark_texture_.c_str() + "_bump";
        wallmark_effect_ = shader_by_name("effects\\wallmark", tex.c_str(), 0, -1, "unknown");
        wallmark_debug_effect_ = shader_by_name("effects\\wallmark_debug", tex.c_str(), 0, -1, "unknown");
    }
    // The debug switch shows the marks with the debug effect's techniques of the same names.
    if ((g_engine_flags & engine_flag_debug_wallmarks) && wallmark_debug_effect_)
        return wallmark_debug_effect_;
    return wallmark_effect_;
}

void crender::record_scene_bind_mode(render_cmd_list& list, uint32_t step, int32_t af_level, float mip_bias) {
    if (step != 11 && step != 14) return;
    uint32_t* w = list.reserve_words(3);
    w[0] = rcmd_word(rcmd_set_bind_mode);
    w[1] = step == 14 ? 1u : af_level ? 16u : 4u;
    w[2] = rcmd_float_bits(mip_bias);
}

void crender::start_shadow_views() {
    // The casters of the three cascades are gathered on the workers while the frame draws.
    if (!sun_shadows_due()) return;
    for (uint32_t i = 3; i-- > 0;)
        setup_sun_cascade(i);
    if (r_gi.get() != 0) setup_sun_rsm();
}

void crender::dispatcher_step(uint32_t step) {
    record_scene_bind_mode(render_commands(), step, applied_.af_level, r_texmipbias);
    // The engine's camera constants, for the passes whose shaders read them (the level picture
    // keeps its own).
    if (step == 4) {
        render_commands().set_view_matrix(scene_view_);
        render_commands().set_projection_matrix(drawer_.normal_projection);
    }
    // The scene pass: the main view's lists are complete from step 5 on.
    if (step == 11) {
        // The far cascade's receivers, taken while the main view's list is whole: drawing takes
        // its entries out.
        sun_receivers_.clear();
        if (cascades_.pending)
            for (const render_item& it : frame_.main_view.lists[0])
                if (it.v && !it.removed) sun_receivers_.push_back(it);
        level_draws_ = draw_level();
        // The lights are visited by now: the shadowed ones gather their casters while the objects
        // draw.
        if (lit_) setup_light_shadows();
    }
    // The surfaces' adds run as tasks: all of them are in before the reflections draw.
    if (step == 13) {
        help_tasks_while(render_tasks(), [&] { return water_.pending(); });
        if (water_.count() && water_effect())
            water_.render_reflections(render_commands(), water_effect_, &drawer_, current_water_view(), 16,
                                      0.0f);
    }
    // After the objects and the water: bone marks lie on what the depth buffer holds by then.
    if (step == 14) {
        if (lit_) {
            screens_->end_gbuffer();
            screens_->begin_decals();
        }
        u_vector<render_item>& decals = frame_.main_view.lists[1];
        shader_instance* effect =
            wallmarks_.static_count() || wallmarks_.dynamic_count() ? wallmark_effect() : nullptr;
        render_object_source* level = level_.loaded() ? frame_.scene.source : nullptr;
        if (level || effect || !decals.empty()) {
            wallmark_view wv;
            wv.view = &frame_.main_view.view;
            wv.camera = view_.eye;
            wv.view_matrix = render_commands().view();
            matrix axes = matrix::identity();
            if (matrix_inverse(axes, wv.view_matrix)) {
                wv.right = vec3f{axes.m[0][0], axes.m[0][1], axes.m[0][2]};
                wv.up = vec3f{axes.m[1][0], axes.m[1][1], axes.m[1][2]};
                wv.forward = vec3f{axes.m[2][0], axes.m[2][1], axes.m[2][2]};
            }
            wv.frame_seconds = frame_.frame_rate() > 0.0f ? 1.0f / frame_.frame_rate() : 0.0f;
            wv.discard_size = frame_.scene.discard_size;
            wv.drawer = &drawer_;
            wv.decals = &decals;
            wv.level = level;
            wallmarks_.draw(render_commands(), wv, effect);
        }
        if (lit_) {
            screens_->end_decals();
            if (cascades_.pending) render_sun_shadows();
            record_lit_stages();
        }
        release_sun_cascades();
        release_light_shadows();
        sun_receivers_.clear();
    }
    if (step == 12) {
        object_draws_ += drawer_.stats.draws[1] - drawer_draws_before_;
        // With the screen targets the sky draws over the lit image instead (record_lit_stages).
        if (frame_.frame_type != 20 && !lit_) draw_sky();
    }
    if (step == 18) {
        render_post_lighting();
        if (lit_ && applied_.quality > 2) draw_volume_slices();
        render_distortion();
        // Velocities only where the device writes them and the top quality asks for them.
        if (lit_ && applied_.quality == 3 && render_device().supports_top_quality()) {
            screens_->begin_velocity();
            render_motion_blur_velocities(moving_objects_);
            screens_->end_velocity();
            // The flares and the merge draw over the lit image again, not into the velocities.
            screens_->end_combine();
        }
    }
    // The depth read back once a frame for the flares' occlusion and the next frame's water tests.
    // The water's announcement is taken every such frame, flares or not.
    const bool water_announced = step == 20 && water_.take_announced() != 0;
    // A lit frame also reads its small depth (a sixteenth of the render size) back every frame into
    // the screen targets' CPU copy, one frame late on a threaded backend: one small read-back.
    // The small copy is what the occlusion tests read where there is one: the whole depth is read
    // back only for a frame without the screen targets.
    const bool small_copy = lit_ && screens_ && screens_->cpu_depth();
    const bool full_copy = !small_copy && (water_announced || flares_.library() != nullptr);
    if (step == 20 && (full_copy || lit_)) {
        // A serial backend reads the depth back here, for this frame's flares. A threaded one
        // queues the read-back behind the frame's present (see render), where it overlaps the next
        // frame instead of holding this one up; the flares test the last frame's copy then.
        submit();
        if (render_backend().serial()) {
            depth_copy_request now;
            now.view_projection = frame_.view_projection;
            small_depth_source(now);
            if (now.small) copy_small_depth(now);
            if (full_copy && depth_copy_.refresh(render_device()))
                depth_copy_.set_view_projection(frame_.view_projection);
        } else {
            depth_copy_request& q = depth_copy_requests_[frames_ & 1];
            render_backend().wait_ticket(q.ticket);
            q.owner = this;
            q.view_projection = frame_.view_projection;
            q.generation = depth_copy_.generation();
            q.full = full_copy;
            small_depth_source(q);
            depth_copy_due_ = true;
        }
    }
    if (step == 20 && flares_.library()) {
        const uint32_t now = render_now_ms();
        flare_view fv;
        fv.position = view_.eye;
        fv.forward = view_.forward;
        const vec3f r = cross(view_.up, view_.forward);
        const float len = length(r);
        fv.right = len > 0.0f ? r * (1.0f / len) : vec3f{1.0f, 0.0f, 0.0f};
        fv.near_distance = view_.near_plane;
        fv.fov_degrees = view_.vertical_fov;
        fv.dt = flare_clock_ ? float(now - flare_clock_) * 0.001f : 0.0f;
        fv.stereo = stereo_active() != 0;
        flare_clock_ = now;
        const depth_flare_occlusion occlusion(depth_copy_, frame_.view_projection, frame_width_);
        flares_.draw(render_commands(), fv, occlusion);
    }
    // Where the post chain's final resolve ends the frame's passes: the merge, then the stereo
    // state for the next frame.
    if (step == 21) {
        record_combine();
        record_stereo_update();
        // The frame's own projection, made at its start, is the next frame's previous one.
        previous_projection_ = drawer_.normal_projection;
        has_previous_projection_ = true;
        previous_view_projection_ = frame_.view_projection;
        has_previous_view_projection_ = true;
    }
}

void crender::record_combine() {
    // Due once the shaders are (re)built; made by the first merge after that, when the frame's
    // shaders and targets are in place.
    combine_.gi_enabled = r_gi.get() != 0;
    // The merge's bounced-light variant reads the light volumes, filled in the sun's pass.
    combine_.sun_lit = lights_ && lights_->sun_visible() && gi_.created();
    if (combiners_due_) prefetch_combiners();
    combine_.debug_mode = render_mode_;
    combine_pass_inputs in = post_inputs_;
    // A worn mask's value switches the mask's variant on, as it does for the velocities' pass,
    // whatever amount the frame's own post-process values give.
    if (in.gasmask > in.gasmask_amount) in.gasmask_amount = in.gasmask;
    if (post_source_) {
        in.ambient = post_source_->ambient_colour();
        spatial_proxy* e = camera_entity();
        in.camera = e && post_source_->camera_values(*e, post_camera_) ? &post_camera_ : nullptr;
    }
    in.view = scene_view_;
    in.frame_seconds = frame_.frame_rate() > 0.0f ? 1.0f / frame_.frame_rate() : 0.0f;
    in.lumscale_amb = r_lumscale_amb;
    if (lit_) {
        // The merge blends over the lit image in "$tmp0", which the resolve then smooths into the
        // back buffer. The occlusion image is the screen targets' own pass: the chain only clears
        // the bloom images it does not draw yet.
        screens_->end_post_lighting();
        if (applied_.quality == 2) draw_volume_slices();
        texture* lit = screens_->target("$tmp0");
        if (post_)
            post_->record_combine_images(render_commands(), nullptr, lit,
                                         textures::instance().named("$base_dsv"), frame_width_,
                                         frame_height_);
        render_bloom_chain();
        screens_->end_combine();
        record_combine_pass(render_commands(), in, combine_pulse_, combine_);
        screens_->end_final();
        return;
    }
    // The images the merge reads that the lighting passes are to draw, made ready first.
    if (post_)
        post_->record_combine_images(render_commands(), combine_.ssao(),
                                     textures::instance().named("$base_rtv"),
                                     textures::instance().named("$base_dsv"), frame_width_, frame_height_);
    record_combine_pass(render_commands(), in, combine_pulse_, combine_);
}

namespace {

CONSOLE_VAR(int32_t, r_log_velocities, 0, 0, 1, cmd_var,
            "log the motion-blur velocity stage's first frame and every hundredth");
CONSOLE_VAR(int32_t, r_log_bloom, 0, 0, 1, cmd_var,
            "log the bloom chain's draws whenever their count changes");

} // namespace

void crender::render_distortion() {
    render_cmd_list& list = render_commands();
    list.set_constant_matrix_at(13, base_fov_projection());
    if (!distortion_list_.empty()) {
        record_ambient_constant_mixed(list);
        drawer_.draw_list_grouped(distortion_list_);
        distortion_list_.clear();
        record_ambient_constant(list, -1.0f);
    }
    lighting_water_inputs in;
    if (water_.count() && water_effect()) {
        in.water = &water_;
        in.effect = water_effect_;
        in.view = current_water_view();
    }
    lighting_passes_.translucent_pass(list, in);
}

void crender::set_motion_blur_constants() {
    const matrix& previous =
        has_previous_view_projection_ ? previous_view_projection_ : frame_.view_projection;
    motion_blur_ = make_motion_blur_constants(scene_view_, drawer_.normal_projection, previous, motion_blur);
    render_cmd_list& list = render_commands();
    list.set_constant_matrix_at(23, motion_blur_.current);
    list.set_constant_matrix_at(24, motion_blur_.previous);
    record_shared_constant(list, 25, motion_blur_.blur);
}

void crender::render_motion_blur_velocities(u_vector<render_item>& moving) {
    set_motion_blur_constants();
    combine_.select(std::fabs(light_shafts_factor()) >= 0.001f, post_inputs_.gasmask > 0.0f);
    const shader_instance* fx = combine_.current();
    render_cmd_list& list = render_commands();
    if (fx && fx->technique_by_name("mblur_vels") != shader_instance::no_technique) {
        list.set_effect(fx, "mblur_vels");
        list.draw_fullscreen_triangle();
    }
    // The moving objects' positions are in world space: last frame's view x projection itself.
    list.set_constant_matrix_at(24, has_previous_view_projection_ ? previous_view_projection_
                                                                  : frame_.view_projection);
    if (!moving.empty()) {
        drawer_.draw_list_grouped(moving);
        moving.clear();
    }
    ++velocity_frames_;
    if (r_log_velocities.get() && (velocity_frames_ == 1 || velocity_frames_ % 100 == 0))
        log_printf("* [render] velocities: frame %u, blur %g", velocity_frames_, double(motion_blur_.blur.x));
}

void crender::render_bloom_chain() {
    if (!screens_) return;
    const uint32_t before = bloom_steps_;
    bloom_steps_ = screens_->record_bloom_chain(r_filter_dof_passes.get(), r_filter_bloom_passes.get(),
                                                r_filter_bloom_wide.get());
    if (r_log_bloom.get() && (bloom_steps_ != before || !bloom_logged_)) {
        bloom_logged_ = true;
        log_printf("* [render] bloom chain: %u draws", bloom_steps_);
    }
}

ref_ptr<texture> crender::front_screen_host::screen_target(const char* name, uint32_t format,
                                                           uint32_t size_code) {
    ref_ptr<texture> t = front.texture_by_name(name);
    if (!t) return t;
    // The object outlives a device: the target a device before this one made went with it.
    if (!(t->flags & texture::flag_load_started) || !t->target_view) {
        t->drop_target();
        t->create_target(format, size_code, 1, 1);
    }
    return t;
}

ref_ptr<texture> crender::front_screen_host::screen_texture(const char* name, uint32_t format, uint32_t width,
                                                            uint32_t height, int32_t depth,
                                                            const void* data) {
    ref_ptr<texture> t = front.texture_by_name(name);
    if (t && !t->shader_view) t->create_with_desc(format, width, height, depth, data);
    return t;
}

texture* crender::front_screen_host::screen_named(const char* name) {
    return textures::instance().named(name);
}

shader_instance* crender::front_screen_host::screen_effect(const char* name, const char* bindings) {
    return front.shader_by_name(name, bindings, 0, -1, "unknown");
}

render_cmd_list& crender::front_screen_host::screen_commands() {
    return render_commands();
}

screen_pass_inputs crender::front_screen_host::screen_inputs() {
    screen_pass_inputs in;
    in.api = front.applied_.api;
    in.quality = front.applied_.quality;
    // The back buffer's size: the frame's own is known only once a frame has started.
    uint32_t w = 0, h = 0;
    render_device().back_buffer_size(&w, &h);
    in.output_width = in.render_width = w ? w : front.frame_width_;
    in.output_height = in.render_height = h ? h : front.frame_height_;
    const float ss = front.applied_.supersample;
    in.supersample_scale = ss > 0.0f ? std::sqrt(ss) : 1.0f;
    in.frame = front.frame_.scene.frame;
    in.draw_hud = front.level_.loaded();
    level_picture::clear_colour(in.background);
    return in;
}

void crender::front_screen_host::screen_viewport(uint32_t width, uint32_t height) {
    render_commands().set_viewport(0, 0, width, height, 0.0f, 1.0f);
}

void crender::front_screen_host::screen_hud() {
    front.render_hud();
}

void crender::set_view(const level_view& v) {
    view_ = v;
    const float l = length(v.forward);
    view_.forward = l > 0.0f && std::isfinite(l) ? v.forward * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

sun_cascade_camera crender::cascade_camera() const {
    sun_cascade_camera c;
    c.position = view_.eye;
    c.forward = view_.forward;
    c.view = scene_view_;
    c.fov_degrees = view_.vertical_fov;
    c.aspect = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    c.view_distance = view_.far_plane;
    return c;
}

sun_cascade_source crender::cascade_sun() const {
    sun_cascade_source s;
    if (const light_instance* sun = lights_ ? lights_->sun() : nullptr) {
        s.position = sun->params.position;
        s.direction = sun->params.direction;
    }
    return s;
}

sun_cascade_ranges crender::cascade_ranges() const {
    sun_cascade_ranges r;
    r.near_range = r_sun_near_range.get();
    r.mid_range = r_sun_mid_range.get();
    r.ortho_offcenter = r_sun_ortho_offcenter.get();
    r.cop_initial_offs = r_sun_cop_initial_offs.get();
    r.ortho_initial_offs = r_sun_ortho_initial_offs.get();
    r.atlas_size = sun_atlas_size(uint32_t(applied_.quality));
    return r;
}

bool crender::sun_shadows_due() const {
    return screens_ && lights_ && (g_render_feature_flags & render_feature_sun) && lights_->sun_visible() &&
           level_.loaded();
}

void crender::setup_sun_cascade(uint32_t i) {
    const sun_cascade_camera cam = cascade_camera();
    const sun_cascade_source sun = cascade_sun();
    const sun_cascade_ranges r = cascade_ranges();
    cascades_.atlas_size = r.atlas_size;
    frustum& f = cascades_.volumes[i];
    if (i < 2) {
        cascades_.matrices[i] = sun_near_cascade(i, cam, sun, r);
        // The four sides and the far plane: what lies between the sun and the box casts into it.
        frustum::from_matrix(f, cascades_.matrices[i], 0x1F);
        frustum::select_test(f);
    } else {
        cascades_.matrices[2] = sun_far_cascade(cam, sun, r, &f);
    }
    render_context*& c = cascades_.views[i];
    if (!c) c = new (std::nothrow) render_context;
    if (!c) return;
    cascades_.pending = true;
    const vec3f eye = cam.position - sun.direction * r.cop_initial_offs;
    // Every sector's geometry and the props, without the camera's occlusion tests: a caster the
    // camera cannot see still throws its shadow into view.
    c->init(&cascade_list_hints_[i], view_shadow, nullptr, f, cascades_.matrices[i],
            {eye.x, eye.y, eye.z, 0.0f}, rctx_static_geometry | rctx_objects | rctx_all_sectors, 0x9, nullptr,
            frame_.scene);
}

void crender::release_sun_cascades() {
    if (rsm_pending_) {
        rsm_pending_ = false;
        if (rsm_view_) rsm_view_->reset();
    }
    if (!cascades_.pending) return;
    cascades_.pending = false;
    for (render_context* c : cascades_.views)
        if (c) c->reset();
}

void crender::setup_sun_rsm() {
    const sun_cascade_source sun = cascade_sun();
    const gi_placement box = gi_place(view_.eye, view_.forward, r_gi_volume.get(), r_gi_snap_fwd.get());
    const float offset = r_sun_ortho_initial_offs.get();
    rsm_matrix_ = gi_rsm_matrix(box, sun.direction, offset);
    frustum::from_matrix(rsm_volume_, rsm_matrix_, 0x1F);
    frustum::select_test(rsm_volume_);
    if (!rsm_view_) rsm_view_ = new (std::nothrow) render_context;
    if (!rsm_view_) return;
    rsm_pending_ = true;
    const vec3f centre{(box.box_min.x + box.box_max.x) * 0.5f, (box.box_min.y + box.box_max.y) * 0.5f,
                       (box.box_min.z + box.box_max.z) * 0.5f};
    const vec3f eye = centre - sun.direction * offset;
    rsm_view_->init(&rsm_list_hint_, view_rsm, nullptr, rsm_volume_, rsm_matrix_, {eye.x, eye.y, eye.z, 0.0f},
                    rctx_static_geometry | rctx_objects | rctx_all_sectors, 0x9, nullptr, frame_.scene);
}

void crender::render_sun_rsm() {
    if (!rsm_pending_ || !rsm_view_) return;
    rsm_pending_ = false;
    render_cmd_list& list = render_commands();
    rsm_view_->wait();
    texture* flux = screens_->target("$rsmf");
    texture* normals = screens_->target("$rsmn");
    texture* depth = screens_->target("$smd");
    if (!flux || !normals || !depth) {
        rsm_view_->reset();
        return;
    }
    // The flux' alpha 0 marks a texel no surface covers; the depth quadrant is cleared with the
    // atlas.
    uint32_t* w = list.reserve_words(9);
    w[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(w + 1, flux);
    rcmd_put_handle(w + 3, normals);
    rcmd_put_handle(w + 5, static_cast<texture*>(nullptr));
    rcmd_put_handle(w + 7, depth);
    w = list.reserve_words(5);
    w[0] = rcmd_word(rcmd_clear_color);
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(w + 1, zero, 16);
    const uint32_t half = cascades_.atlas_size / 2;
    list.set_viewport(0, half, half, half, 0.0f, 1.0f);
    list.set_world(matrix::identity());
    list.set_view_matrix(matrix::identity());
    list.set_projection_matrix(rsm_matrix_);
    drawer_.normal_projection = drawer_.near_projection = rsm_matrix_;
    u_vector<render_item>& items = rsm_view_->lists[0];
    for (render_item& it : items) {
        if (it.removed || !it.v) continue;
        const uint32_t type = it.v->type_code();
        if (type == visual_soft || type == visual_skinned_part) it.removed = 1;
    }
    drawer_.draw_list_grouped(items);
    rsm_view_->reset();
    ++rsm_drawn_;
}

void crender::render_sun_shadows() {
    cascades_.pending = false;
    ++shadow_frames_;
    render_cmd_list& list = render_commands();
    screens_->begin_shadow_page();
    const matrix normal = drawer_.normal_projection, near = drawer_.near_projection;
    const uint32_t mode = drawer_.render_mode;
    // Depth alone: the drawer records no object light, and its depth-range states keep the
    // cascade's projection.
    drawer_.render_mode = 2;
    front_flags_ = (front_flags_ & ~front_flag_colour) | front_flag_shadows;
    for (uint32_t i = 3; i-- > 0;)
        render_sun_cascade(i);
    const bool rsm = rsm_pending_;
    render_sun_rsm();
    drawer_.render_mode = mode;
    drawer_.normal_projection = normal;
    drawer_.near_projection = near;
    screens_->end_shadow_page();
    // The bounced light, filled from the sun's map where the device executes; off with "r_gi" 0.
    if (rsm && r_gi.get() != 0 && gi_.create(gi_host_)) {
        gi_request& q = gi_requests_[frame_.scene.frame & 1u];
        q.owner = this;
        q.frame = frame_.scene.frame;
        q.camera.position = view_.eye;
        q.camera.direction = view_.forward;
        q.rsm_view_projection = rsm_matrix_;
        q.volume_scale = r_gi_volume.get();
        q.snap_fwd = r_gi_snap_fwd.get();
        q.pattern = r_gi_pattern.get();
        list.call(&crender::rsm_gi_callback, uint64_t(uintptr_t(&q)));
        ++gi_calls_;
    }
    list.set_world(matrix::identity());
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    const screen_pass_inputs in = screen_host_.screen_inputs();
    screen_host_.screen_viewport(in.render_width, in.render_height);
}

void crender::rsm_gi_callback(uint64_t request) {
    const auto* q = reinterpret_cast<const gi_request*>(uintptr_t(request));
    crender& r = *q->owner;
    backend_api& device = render_device();
    r.gi_.update(device, q->frame, q->camera, q->volume_scale, q->snap_fwd);
    r.gi_.construct(device, q->frame, q->rsm_view_projection, q->pattern);
}

ref_ptr<texture> crender::front_gi_host::gi_target(const char* name, uint32_t format, uint32_t width,
                                                   uint32_t height, uint32_t depth) {
    ref_ptr<texture> t = front.texture_by_name(name);
    if (!t) return t;
    if (!(t->flags & texture::flag_load_started) || !t->target_view) {
        t->drop_target();
        t->create_target(format, width, height, depth);
    }
    return t;
}

shader_instance* crender::front_gi_host::gi_effect(const char* name, const char* defines) {
    return front.shader_by_name(name, defines, 0, -1, "unknown");
}

void crender::render_sun_cascade(uint32_t i) {
    render_context* c = cascades_.views[i];
    if (!c) return;
    render_cmd_list& list = render_commands();
    uint32_t x, y;
    const uint32_t half = cascades_.atlas_size / 2;
    sun_cascade_quadrant(i, cascades_.atlas_size, x, y);
    c->wait();
    if (i == 2) refine_far_cascade();
    list.set_viewport(x, y, half, half, 0.0f, 1.0f);
    list.set_world(matrix::identity());
    list.set_view_matrix(matrix::identity());
    list.set_projection_matrix(cascades_.matrices[i]);
    drawer_.normal_projection = drawer_.near_projection = cascades_.matrices[i];
    u_vector<render_item>& items = c->lists[0];
    for (render_item& it : items) {
        if (it.removed || !it.v) continue;
        // Soft and skinned parts draw from vertices of their own layout, which the surface
        // shaders' depth technique does not read.
        const uint32_t type = it.v->type_code();
        if (type == visual_soft || type == visual_skinned_part) it.removed = 1;
    }
    // What the middle cascade holds wholly needs no second place in the far one.
    if (i == 2 && cascades_.views[1] && r_sun_intracull.get() != 0)
        sun_intracull(items.data(), items.size(), cascades_.volumes[1]);
    drawer_.draw_list_grouped(items);
    c->reset();
    ++cascades_drawn_;
}

void crender::refine_far_cascade() {
    const sun_cascade_camera cam = cascade_camera();
    const sun_cascade_ranges r = cascade_ranges();
    if ((g_render_feature_flags & render_feature_sun_tsm) && cascades_.views[2]) {
        // Reused frame after frame: only its growth allocates.
        static u_vector<aabb4> boxes;
        boxes.clear();
        for (const render_item& it : cascades_.views[2]->lists[0])
            if (it.v && !it.removed) boxes.push_back(sun_item_box(it));
        matrix warped;
        if (sun_trapezoid_far_cascade(cam, cascade_sun().direction, r, r_sun_tsm_projection, boxes.data(),
                                      uint32_t(boxes.size()), warped))
            cascades_.matrices[2] = warped;
        boxes.clear();
    }
    // The far slice's crop to what its receivers and its first metres need.
    if (g_render_feature_flags & render_feature_sun_focus) {
        const aabb4 receivers = sun_receiver_box(sun_receivers_.data(), sun_receivers_.size(), cam.view,
                                                 cascades_.matrices[2], r.mid_range);
        cascades_.matrices[2] = sun_focus_far_cascade(cascades_.matrices[2], cam, r, receivers);
    }
}

float crender::light_shafts_factor() const {
    frame_environment_values env;
    vec3f direction;
    if (!frame_environment_ || !frame_environment_->frame_environment(env, direction)) return 0.0f;
    return sun_light_shafts_factor(view_.eye, view_.forward,
                                   matrix_mul(scene_view_, drawer_.normal_projection), direction,
                                   r_sun_shafts.get(), env.lshafts_intensity);
}

void crender::update_sun_constants() {
    // Without an environment the frame is lit as its surfaces were before any sun: half the light
    // from straight above, half ambient.
    vec3f direction{0.0f, -1.0f, 0.0f};
    vec3f colour{0.5f, 0.5f, 0.5f};
    frame_ambient_ = {0.5f, 0.5f, 0.5f};
    frame_environment_values env;
    vec3f d;
    if (frame_environment_ && frame_environment_->frame_environment(env, d)) {
        direction = d;
        const light_instance* sun = lights_ ? lights_->sun() : nullptr;
        colour = sun ? vec3f{sun->params.colour.x, sun->params.colour.y, sun->params.colour.z}
                     : vec3f{0.0f, 0.0f, 0.0f};
        const vec3f a = post_source_ ? post_source_->ambient_colour() : vec3f{0.0f, 0.0f, 0.0f};
        frame_ambient_ = a * r_lumscale_amb;
    }
    sun_constant_inputs in;
    in.view = scene_view_;
    in.projection = drawer_.normal_projection;
    in.eye = view_.eye;
    in.forward = view_.forward;
    in.far_plane = view_.far_plane;
    in.width = frame_width_;
    in.height = frame_height_;
    in.direction = direction;
    in.colour = colour;
    in.quality = uint32_t(applied_.quality);
    in.specular = r_specular;
    in.sun_specular = r_sun_specular.get();
    // The last matrices made, whether or not this frame drew shadows.
    for (int i = 0; i < 3; ++i)
        in.cascades[i] = cascades_.matrices[i];
    in.near_scale = r_sun_depth_near_scale;
    in.near_bias = r_sun_depth_near_bias;
    in.far_scale = r_sun_depth_far_scale;
    in.far_bias = r_sun_depth_far_bias;
    in.tsm_bias = r_sun_tsm_bias;
    in.shafts = r_sun_shafts.get();
    in.shafts_intensity = env.lshafts_intensity;
    in.shafts_colour = env.lshafts_color;
    // The clouds' shadow drifts with the frame's time; a period of 0 holds it still.
    const float step = frame_.frame_rate() > 0.0f ? 1.0f / frame_.frame_rate() : 0.0f;
    if (env.cloud_period > 0.0f) cloud_phase_ += double(step) / double(env.cloud_period);
    const vec4f& cd = env.cloud_directions[env.cloud_second_direction ? 1 : 0];
    in.cloud_direction = {cd.x, cd.y, cd.z};
    in.cloud_angle = env.cloud_angle;
    in.cloud_extent = env.cloud_extent;
    in.cloud_phase = cloud_phase_;
    const sun_constant_rows rows = sun_frame_constants(in);
    render_cmd_list& list = render_commands();
    record_shared_constant(list, fc_sun_direction, rows.direction);
    record_shared_constant(list, fc_sun_position, rows.position);
    record_shared_constant(list, fc_sun_color, rows.colour);
    list.set_constant_matrix_at(29, rows.near);
    list.set_constant_matrix_at(30, rows.mid);
    list.set_constant_matrix_at(31, rows.far);
    record_shared_constant(list, 35, rows.params);
    record_shared_constant(list, 50, rows.shafts);
    list.set_constant_matrix_at(37, rows.clouds);
}

void crender::sun_accum() {
    update_sun_constants();
    // The mark of this frame: the sun's triangle writes every pixel, no clear is needed.
    screens_->set_accumulation_stamp(screens_->screen_frame());
    screens_->begin_accumulation();
    render_cmd_list& list = render_commands();
    list.set_world(matrix::identity());
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    shader_instance*& fx = screens_->sun_accum_effect();
    if (!fx) {
        char defines[256];
        std::snprintf(defines, sizeof defines, "%s%s", "/t_clouds=", "$clouds");
        fx = shader_by_name("sun_accum", defines, 0, -1, "unknown");
    }
    if (fx && fx->technique_by_name("sun_accum") != shader_instance::no_technique) {
        list.set_effect(fx, "sun_accum");
        list.draw_fullscreen_triangle();
    }
    screens_->end_accumulation();
}

void crender::combine_lit() {
    render_cmd_list& list = render_commands();
    list.set_world(matrix::identity());
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    const float a = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    matrix s = matrix::identity();
    s.m[0][0] = 2.0f / (0.92f * a);
    s.m[1][1] = a;
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, scene_view_);
    list.set_constant_matrix_at(13, matrix_mul(matrix_mul(inverse_view, environment_matrix_), s));
    // The ambient light the merge gives every lit pixel.
    record_shared_constant(list, fc_ambient, {frame_ambient_.x, frame_ambient_.y, frame_ambient_.z, 1.0f});
    const shader_instance* fx = combine_.current();
    if (fx && fx->technique_by_name("combine") != shader_instance::no_technique) {
        list.set_effect(fx, "combine");
        list.draw_fullscreen_triangle();
    }
}

void crender::record_lit_stages() {
    update_sun_constants();
    if (lights_ && lights_->sun_visible()) {
        sun_accum();
    } else {
        // No sun: the accumulation stage's first entry this frame clears what the last one left.
        screens_->begin_accumulation();
        screens_->end_accumulation();
    }
    accumulate_local_lights();
    screens_->end_accumulation();
    if (applied_.quality >= 2) {
        screens_->render_ssao();
    } else {
        // No occlusion pass: the merge reads an image that takes nothing away.
        screens_->clear_occlusion();
    }
    screens_->begin_combine();
    combine_lit();
    screens_->end_combine();
    // The sky behind what the scene drew; its clouds come with the post-lighting stage.
    if (frame_.frame_type != 20) draw_sky();
}

void crender::record_stereo_update() {
    render_commands().call(
        [](uint64_t self) {
            auto* r = reinterpret_cast<crender*>(uintptr_t(self));
            float level = 0.0f;
            const bool has_level = render_get_hooks().level_stereo_convergence(level);
            r->stereo_active_.store(r->stereo_.update(r->applied_.api, render_device().gpu_device(),
                                                      has_level ? &level : nullptr),
                                    std::memory_order_relaxed);
            textures::instance().stereo_active.store(r->stereo_active_.load(std::memory_order_relaxed),
                                                     std::memory_order_relaxed);
        },
        uint64_t(uintptr_t(this)));
}

void crender::depth_copy_call(void* request) {
    const auto* q = static_cast<const depth_copy_request*>(request);
    if (q->small) q->owner->copy_small_depth(*q);
    if (q->full && q->owner->depth_copy_.refresh_for(render_device(), q->generation))
        q->owner->depth_copy_.set_view_projection(q->view_projection);
}

void crender::copy_small_depth(const depth_copy_request& q) {
    // A copy asked for before a reset or a new level belongs to targets that are gone.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    if (q.generation != depth_copy_.generation() || !q.block) return;
    dx11_backend& device = render_device();
    const readback_lock rows = device.lock_readback(q.small);
    if (rows.data && rows.row_pitch >= q.width * 4) {
        for (uint32_t y = 0; y < q.height; ++y)
            std::memcpy(q.block + size_t(y) * q.width, rows.data + size_t(y) * rows.row_pitch,
                        size_t(q.width) * 4);
        ++small_depth_copies_;
        // The tests of the next frame read these depths, taken with this frame's camera.
        if (depth_copy_.set(q.width, q.height, q.block)) depth_copy_.set_view_projection(q.view_projection);
    }
    device.unlock_readback(q.small);
}

void crender::small_depth_source(depth_copy_request& q) {
    q.small = nullptr;
    q.block = nullptr;
    q.width = q.height = 0;
    texture* small = lit_ && screens_ ? screens_->target("$zbuffer16x") : nullptr;
    if (!small || !small->target_view || !screens_->cpu_depth()) return;
    q.generation = depth_copy_.generation();
    q.small = small->target_view;
    q.block = screens_->cpu_depth();
    q.width = screens_->cpu_depth_width();
    q.height = screens_->cpu_depth_height();
}

void crender::submit() {
    render_commands().submit();
}

crender::surround_third crender::surround_layout(uint32_t width, uint32_t height) {
    surround_third s;
    s.wide = height != 0 && width / height >= 3;
    s.left = s.wide ? width / 3 : 0;
    s.width = s.wide ? width / 3 : width;
    return s;
}

void crender::record_surround_layer(render_cmd_list& list, uint32_t width, uint32_t height,
                                    uint32_t* screen_width, void (*draw)(void* context), void* context) {
    const surround_third s = surround_layout(width, height);
    if (s.wide) {
        list.set_viewport(s.left, 0, s.width, height, 0.0f, 1.0f);
        if (screen_width) *screen_width = s.width;
        ui_use_centre_third = 0;
    }
    matrix screen;
    render_cmd_list::screen_projection(screen, s.width, height);
    list.set_constant_matrix_at(13, screen);
    draw(context);
    if (s.wide) {
        list.set_viewport(0, 0, width, height, 0.0f, 1.0f);
        ui_use_centre_third = 1;
        if (screen_width) *screen_width = width;
    }
}

void crender::render_hud() {
    record_surround_layer(
        render_commands(), uint32_t(applied_.width), uint32_t(applied_.height), render_screen_width(),
        [](void*) { render_get_hooks().draw_hud(); }, nullptr);
}

void crender::render_menus() {
    const uint32_t w = uint32_t(applied_.width), h = uint32_t(applied_.height);
    float* aspect = render_screen_aspect();
    const float saved_aspect = aspect ? *aspect : 0.0f;
    if (!w || !h) return;
    render_cmd_list& list = render_commands();
    str_shared name;
    uint32_t flags = 0;
    // A screen-space menu covers the whole frame: nothing of the picture behind it stays.
    const bool shown = render_get_hooks().current_menu(name, flags);
    const bool screen_space = shown && (flags & 0x8000u);
    if (screen_space) {
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        list.clear_color(black);
    }
    if (shown && name != menu_layer_shown_) {
        log_printf("* [render] menu layer draws '%s'%s at %ux%u", name.c_str(),
                   screen_space ? " over a cleared picture" : "", w, h);
    }
    menu_layer_shown_ = shown ? name : str_shared();
    record_surround_layer(
        list, w, h, render_screen_width(), [](void*) { render_get_hooks().draw_menus(); }, nullptr);
    if (!surround_layout(w, h).wide) ui_use_centre_third = 0;
    // The menus may have set the aspect for a preview of their own.
    if (aspect) *aspect = saved_aspect;
}

void crender::render_loading_layer(const view_state& frame) {
    ++loading_layers_;
    if (render_engine_state() != render_engine_running) {
        // The game's own step does not run outside the game: this one moves the effects of menu
        // and loading scenes, on the clock since this layer's last step.
        const uint32_t now = render_now_ms();
        const uint32_t elapsed = loading_stepped_ ? now - loading_step_ms_ : 0;
        loading_step_ms_ = now;
        loading_stepped_ = true;
        const vec4f pos{frame.position.x, frame.position.y, frame.position.z, 1.0f};
        const vec4f dir{frame.direction.x, frame.direction.y, frame.direction.z, 0.0f};
        particles_.step(frame.planes, pos, dir, elapsed, elapsed, true);
    }
    render_cmd_list& list = render_commands();
    const uint32_t w = uint32_t(applied_.width), h = uint32_t(applied_.height);
    matrix screen;
    render_cmd_list::screen_projection(screen, w, h);
    list.set_constant_matrix_at(13, screen);
    // The language and gamma menus come before any loading screen is made: they show alone.
    static const str_shared language_menu("select_lang_menu"), gamma_menu("gamma_menu");
    str_shared name;
    uint32_t flags = 0;
    const bool alone =
        render_get_hooks().current_menu(name, flags) && (name == language_menu || name == gamma_menu);
    render_services* services = render_get_services();
    if (!alone && services) {
        const bool hooks = !services->loader_starting();
        if (hooks) services->loading_screen_begin(frame);
        const surround_third t = surround_layout(w, h);
        uint32_t* width = render_screen_width();
        if (t.wide) {
            list.set_viewport(t.left, 0, t.width, h, 0.0f, 1.0f);
            if (width) *width = t.width;
        }
        render_cmd_list::screen_projection(screen, t.width, h);
        list.set_constant_matrix_at(13, screen);
        if (hooks) services->loading_screen_draw(frame);
        if (t.wide) {
            list.set_viewport(0, 0, w, h, 0.0f, 1.0f);
            if (width) *width = w;
        }
        if (hooks) services->loading_screen_end(frame);
    }
    overlay_texts();
}

void crender::overlay() {
    render_hud();
    overlay_texts();
    // After the frame's own texts went: the views' pass draws only what it queues itself. Their
    // models show the pictures from the next frame on.
    render_get_hooks().draw_views();
}

void crender::overlay_texts() {
    // The notice and whatever else was queued on the console font, in screen pixels.
    matrix screen;
    screen_projection(screen);
    render_commands().set_constant_matrix(&screen);
    notice_draw(notice_, console_font_.get(), uint32_t(frames_));
    // The interface's texts queued on the other fonts (the loading screen's labels among them).
    fonts_.draw_queued(0);
    console_overlay_draw();
}

void crender::console_overlay_draw() {
    // Pixels of the render size to clip space, for whatever the console draws.
    const float w = float(frame_width_ ? frame_width_ : 1), h = float(frame_height_ ? frame_height_ : 1);
    matrix screen{};
    screen.m[0][0] = 2.0f / w;
    screen.m[1][1] = -2.0f / h;
    screen.m[2][2] = 1.0f;
    screen.m[3][0] = -1.0f, screen.m[3][1] = 1.0f, screen.m[3][3] = 1.0f;
    render_cmd_list& list = render_commands();
    list.set_constant_matrix_at(13, screen);
    console* c = console::instance();
    if (!c) return;
    // A screenshot asked for at the console shows the frame, not the console that asked: its
    // background would dim the picture and its text cover it.
    if (!pending_shot_.empty()) return;
    // The open window dims the frame behind it with its background material.
    const shader_instance* fx = c->visible ? front_console().background() : nullptr;
    if (fx && !fx->techniques.empty() && fx->techniques[0].technique) {
        struct overlay_vertex {
            float x, y, z, w;
            uint32_t colour;
            float u, v;
        };
        uint32_t first = 0;
        auto* q = static_cast<overlay_vertex*>(list.reserve_data(4, sizeof(overlay_vertex), &first));
        if (q) {
            const float e = 0.00001f, u0 = 0.5f / w, v0 = 0.5f / h;
            const uint32_t colour = 250u << 24 | 127u << 16 | 127u << 8 | 127u;
            q[0] = {e, h + e, e, 1.0f, colour, u0, v0 + 1.0f};
            q[1] = {e, e, e, 1.0f, colour, u0, v0};
            q[2] = {w + e, h + e, e, 1.0f, colour, u0 + 1.0f, v0 + 1.0f};
            q[3] = {w + e, e, e, 1.0f, colour, u0 + 1.0f, v0};
            list.commit_data(4, sizeof(overlay_vertex));
            list.set_effect(fx, nullptr); // its first technique
            list.set_world(matrix::identity());
            list.set_streams(13, list.dynamic_buffer_handle(), list.quad_index_buffer());
            list.draw_indexed(4, first, 4, 0, 2);
            ++console_overlays_;
        }
    }
    c->draw();
}

void crender::finish_frame() {
    rbackend& backend = render_backend();
    if (backend.serial() || !pending_shot_.empty()) {
        flush_and_wait();
        end_frame();
        return;
    }
    // One frame in flight: the last one's present has run before this one's is queued.
    wait_frame_in_flight();
    render_commands().submit();
    render_device().end_frame_engine();
    present_sync_ = render_device().vsync();
    backend.submit_call(&crender::present_call, this);
    frame_ticket_.store(backend.submit_marker(), std::memory_order_release);
}

void crender::present_call(void* self) {
    auto* r = static_cast<crender*>(self);
    if (render_device().present_frame(r->present_sync_))
        r->presented_.fetch_add(1, std::memory_order_acq_rel);
}

void crender::end_frame() {
    dx11_backend& device = render_device();
    bool shown = false;
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        shown = device.end_frame() != 0;
    }
    if (!shown) return;
    presented_.fetch_add(1, std::memory_order_acq_rel);
    if (!pending_shot_.empty()) {
        const std::string name = pending_shot_, target = pending_shot_target_;
        pending_shot_.clear();
        pending_shot_target_.clear();
        texture* source = target.empty() ? nullptr : textures::instance().named(target.c_str());
        if (!target.empty() && (!source || !source->target_view))
            log_printf("! [render] screenshot: %s is no render target", target.c_str());
        else
            screenshot_write(device, name.c_str(), source);
    }
}

void crender::render_zprepass() {
    const u_vector<render_item>& main = frame_.main_view.lists[0];
    if (main.empty()) return;
    const float k = lights_ ? lights_->lod().relative : 1.0f;
    const float range = zprepass_range(k, r_zpass_range.get(), view_.far_plane);
    frustum far_plane;
    zprepass_far_plane(far_plane, scene_view_, view_.vertical_fov,
                       float(frame_width_) / float(frame_height_ ? frame_height_ : 1), range);
    u_vector<render_item> near;
    if (!collect_zprepass(main.data(), main.size(), far_plane, frame_.scene.frame - 1, near)) return;
    zprepass_items_ = near.size();
    if (near.empty()) return;
    // Depth alone: no object light, no near-range state; the full index ranges.
    const uint32_t mode = drawer_.render_mode;
    drawer_.render_mode = 4;
    drawer_.draw_list_grouped(near);
    drawer_.render_mode = mode;
}

uint32_t crender::draw_level() {
    render_cmd_list& list = render_commands();
    // The frame's targets and clears; the picture's own shading stays for parts whose surface has
    // no drawable shader.
    // The frame is lit through the screen targets when the merge and the resolve can be drawn;
    // without them (no shader package) the surfaces draw straight into the back buffer.
    if (combiners_due_) prefetch_combiners();
    combine_.debug_mode = render_mode_;
    if (!combine_.current()) combine_.select(false, false);
    const shader_instance* merge = combine_.current();
    lit_ = screens_ && merge && merge->technique_by_name("combine") != shader_instance::no_technique &&
           merge->technique_by_name("resolve_fxaa") != shader_instance::no_technique;
    if (lit_) {
        screens_->refresh_effects();
        screens_->begin_frame();
        screens_->end_frame_setup();
        take_first_person_items();
        render_zprepass();
        screens_->begin_gbuffer();
    }
    if (!level_picture_.record_start(list, render_device(), geometry_store_, view_, frame_width_,
                                     frame_height_, lit_))
        return 0;
    uint32_t draws = 0;
    const sectors& all = level_.level_sectors();
    if (all.camera_sector()) {
        // The sectors the main view's portal walk reached, each its own static part.
        for (uint32_t i = 0; i < all.sector_count(); ++i) {
            const sector* s = all.sector_by_id(i);
            if (s && frame_.main_view.sector_visible(s->id) && !surface_drawable(s->geometry.get()) &&
                level_picture::record_part(list, geometry_store_, s->geometry.get()))
                ++draws;
        }
    } else {
        for (const ref_ptr<visual>& m : meshes_.level_models())
            if (!surface_drawable(m.get()) && level_picture::record_part(list, geometry_store_, m.get()))
                ++draws;
    }
    picture_level_draws_ = draws;
    object_draws_ = draw_objects();
    return draws + surface_level_draws_;
}

uint32_t crender::draw_objects() {
    render_cmd_list& list = render_commands();
    uint32_t draws = 0;
    bool own = false;
    surface_level_draws_ = 0;
    // Level parts come without a transform: those with a drawable surface shader stay in the list
    // for the grouped drawer that runs next, the rest were drawn by the picture already. Props
    // without a surface shader of their own take the level picture's. The grouped drawer draws only
    // what is left in the list.
    // The first-person items the picture draws go into the near sliver of the depth range, as the
    // grouped drawer's near state does for the rest: a wall the held weapon is pushed into stays
    // behind it.
    bool in_near = false;
    const auto depth_range = [&](bool near) {
        if (near == in_near) return;
        in_near = near;
        const uint32_t* vp = list.viewport();
        list.set_viewport(vp[0], vp[1], vp[2], vp[3], 0.0f, near ? first_person_depth_max : 1.0f);
    };
    for (render_item& it : frame_.main_view.lists[0]) {
        if (it.removed || !it.v) continue;
        // What the picture draws here; the rest is the grouped drawer's, with its own depth ranges.
        const uint8_t type = it.v->type_code();
        if (type == visual_soft || type == visual_skinned_part || !has_own_surface(it))
            depth_range(it.draw_state == list_drawer::state_near);
        // Soft models draw from their own buffers with the picture's soft technique, whatever their
        // surface: the data handed over in an earlier frame is uploaded first.
        if (type == visual_soft) {
            if (draw_soft(list, *static_cast<soft_model*>(it.v), it.transform)) ++soft_draws_;
            it.removed = 1;
            continue;
        }
        // Skinned parts carried by one bone draw at their bone's pose with the picture's skinned
        // technique until the surface shaders skin.
        if (it.v->type_code() == visual_skinned_part) {
            const auto* p = static_cast<const skinned_part*>(it.v);
            const skeleton_instance* k = p->owner ? p->owner->get_skeleton() : nullptr;
            if (k && p->bones.size() == 1 &&
                level_picture_.record_skinned(list, geometry_store_, it.v, it.transform,
                                              k->bone_matrix(p->bones[0])))
                ++draws;
            it.removed = 1;
            continue;
        }
        if (has_own_surface(it)) {
            own = true;
            if (!it.transform) ++surface_level_draws_;
            continue;
        }
        if (it.transform && level_picture_.record_object(list, geometry_store_, it.v, it.transform)) ++draws;
        it.removed = 1;
    }
    depth_range(false);
    // The surface shaders read the engine's camera constants, which the level picture leaves alone.
    if (own) {
        // The drawer's depth ranges change the viewport the list last recorded.
        list.set_viewport(0, 0, frame_width_, frame_height_, 0.0f, 1.0f);
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
    }
    drawer_draws_before_ = drawer_.stats.draws[1];
    return draws;
}

bool crender::draw_soft(render_cmd_list& list, soft_model& m, const matrix_43T* transform) {
    // A model whose buffers went with a reset (or were never the manager's) is not drawn.
    if (!soft_buffers_ || !soft_device_ || !soft_buffers_->in_use(soft_indices, m.index_buffer) ||
        !soft_buffers_->in_use(soft_vertices, m.vertex_buffer))
        return false;
    m.apply(uint32_t(frames_), *soft_device_);
    return level_picture_.record_soft(list, geometry_store_, m, transform);
}

bool crender::has_own_surface(const render_item& it) {
    const shader_instance* s = it.v->shader.get();
    return s && it.technique < s->techniques.size() && s->techniques[it.technique].technique != nullptr;
}

bool crender::surface_drawable(const visual* v) {
    const shader_instance* s = v ? v->shader.get() : nullptr;
    if (!s) return false;
    // The camera's collector takes "normal" near and "simple" far: both must be there.
    for (const char* pass : {"normal", "simple"}) {
        const uint8_t t = s->technique_by_name(pass);
        if (t == shader_instance::no_technique || t >= s->techniques.size() || !s->techniques[t].technique)
            return false;
    }
    return true;
}

void crender::join(const char* label) {
    joined_ = true;
    render_frame_join(label);
}

void crender::render(int32_t arg) {
    // The last frame's commands name what this one rewrites (the dynamic data's cycle, the device's
    // bindings, the frame's requests): the backend has run them first.
    wait_frame_in_flight();
    // The lights are prepared before anything of the frame reads them.
    wait_prepare();
    // Effects update once per frame number.
    particle_ctx_.frame.store(uint32_t(frames_ + 1), std::memory_order_relaxed);
    joined_ = false;
    // A loading frame draws no scene: the combine pass keeps the last game frame's mode.
    if (arg >= 0) render_mode_ = arg;
    render_roads(arg);
    if (!joined_) join("crender::render/0");
}

void crender::render_roads(int32_t arg) {
    // Frame start: resources released since the last frame go once the backend has run every buffer
    // that could still name them.
    if (frame_pool_.deferred_count()) {
        flush_and_wait();
        frame_pool_.run_deferred_destroys();
    }
    if (g_async) g_async->dispatch_completed(2);
    if (!device_ok_) return;
    if (reset_requested_) {
        reset_requested_ = false;
        reset();
    }
    textures::instance().update();
    // Buffers soft models asked for since the last frame: indices first, then vertices.
    if (soft_buffers_) {
        soft_buffers_->create_pending(soft_indices);
        soft_buffers_->create_pending(soft_vertices);
    }
    soft_draws_ = 0;
    dx11_backend& device = render_device();
    texture* base = device.base_color_target();
    plat::gpu::texture* t = base && base->target_view ? base->target_view->tex() : nullptr;
    frame_width_ = t ? t->desc.width : 1;
    frame_height_ = t ? t->desc.height : 1;
    level_draws_ = 0;
    object_draws_ = 0;
    if (arg >= 0 && level_.loaded() && !meshes_.level_models().empty() && level_picture_.ready()) {
        frame_.level_loaded = true;
        frame_.level_sectors = &level_.level_sectors();
        frame_.camera.position = view_.eye;
        frame_.camera.near_plane = view_.near_plane;
        frame_.camera.view_distance = view_.far_plane;
        matrix view, projection;
        level_picture::camera(view_, float(frame_width_) / float(frame_height_), view, projection);
        frame_.view_projection = matrix_mul(view, projection);
        scene_view_ = view;
        drawer_.normal_projection = projection;
        drawer_.near_projection = projection;
        drawer_.camera = view_.eye;
        drawer_.shared_vertices = geometry_store_.vertex_slot();
        drawer_.shared_indices = geometry_store_.index_slot();
        drawer_.particle_vertices = geometry_store_.particle_vertex_slot();
        drawer_.particle_indices = geometry_store_.particle_index_slot();
        frame_.drawer = &drawer_;
        // A camera in no sector (outside the level, or with no collision lookup installed) still
        // draws: every part of the level.
        frame_.feature_flags |= 0x80;
        frame_.scene.objects = g_spatial_db;
        // The object query's visits (each may cast occlusion rays) spread over the pool's workers;
        // without workers the traversal runs on the caller, with no tasks to hand around.
        taskpool* pool = render_tasks();
        frame_.scene.tasks = pool && pool->workers() > 0 ? pool : nullptr;
        // Frame 0 would read as "occluded this frame" for every fresh visual.
        frame_.scene.frame = uint32_t(frames_) + 1;
        frame_.scene.random = &scene_random_;
        frame_.warmup_frames = render_warmup_frames();
        frame_.bounds = &meshes_.skinned_bounds();
        frame_.bounds_jobs = render_processor_count();
        frame_.bounds_pool = render_tasks();
        // The drawn objects' ambient factors glide this frame; the end of the frame measures the
        // ones that asked.
        if (lights_) prepare_lights(frame_.view_projection);
        drawer_.ambient = lights_ ? &lights_->ambient() : nullptr;
        if (drawer_.ambient)
            drawer_.ambient->begin_frame(frame_.scene.frame,
                                         frame_.frame_rate() > 0.0f ? 1.0f / frame_.frame_rate() : 0.0f,
                                         view_.eye);
        frame_.render(0, *this);
        if (depth_copy_due_) {
            depth_copy_due_ = false;
            depth_copy_request& q = depth_copy_requests_[frames_ & 1];
            q.ticket = render_backend().submit_call(&crender::depth_copy_call, &q);
        }
        if (drawer_.ambient) drawer_.ambient->queue_ambient_tasks(render_tasks());
        // Bounds jobs still running get a worker awake to finish them.
        if (frame_.bounds_pool && meshes_.skinned_bounds().running()) frame_.bounds_pool->push(task{});
        release_water();
        wallmarks_.set_camera(view_.eye);
        ++frames_;
        return;
    }
    release_water();
    // A frame without a drawable level has nothing to look around in: it counts a warm-up frame
    // down too, so the warm-up (and the loading screen that waits for its end) is over after as
    // many frames whatever the level shows.
    if (uint32_t* warmup = render_warmup_frames(); warmup && *warmup) --*warmup;
    begin_frame();
    picture_.record(render_commands(), uint32_t(frames_), arg < 0, frame_width_, frame_height_);
    render_menus();
    render_loading_layer(frame_view_);
    finish_frame();
    ++frames_;
}

void crender::release_water() {
    // The frame's commands bind the surfaces' textures where they run: they stay held, and the
    // frame in flight, until the next frame's start has waited for it (the last frame's are free).
    uint32_t k = 0;
    for (uint32_t i = 0; i < water_.count(); ++i) {
        water_in_flight_[k++] = water_.entry(i).texture_ref;
        water_in_flight_[k++] = water_.entry(i).mask_ref;
    }
    while (k < 2 * water_surfaces::max_entries)
        water_in_flight_[k++].reset();
    water_.reset();
}
