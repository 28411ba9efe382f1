/*
 * Runs the render device: starts and ends it, keeps the picture and depth targets, and turns the
 * renderer's state calls into calls on the GPU context. init() builds the factory, device,
 * context, swap chain and base targets in that order, and destroy() takes them down, also after a
 * start that stopped halfway. Effects and textures are merely recorded with dirty bits, and
 * constants go into the cbuffer_manager's rows; apply_pending() sends all of them just before a
 * draw or dispatch. Targets and streams go out at once, but are first compared with cached copies
 * of what the context has. Code that changes the context past those copies must reset them, or a
 * needed call is skipped.
 */
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "platform/gpu/gpu.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/window/window.h"
#include "urender/device/camera_math.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_manager.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu = plat::gpu;

namespace {

// The new reference is taken before the old one is given up, so an object kept alive through the
// old one survives the exchange. Passing the pointer already held changes no count, and passing
// null just empties the slot.
template <class T> void hold(T*& slot, T* o) {
    if (slot == o) return;
    if (o) o->add_ref();
    if (slot) slot->release();
    slot = o;
}
// The slot ends up null, so dropping it again does nothing. destroy() leans on this when it runs
// after a partial start.
template <class T> void drop(T*& slot) {
    if (slot) slot->release();
    slot = nullptr;
}

texture* as_texture(render_resource* r) {
    return static_cast<texture*>(r);
}

const char* const level_names[] = {"DX10.0", "DX10.1"};

// Bind-code stages in field order, as the GPU layer numbers them.
const gpu::stage code_stages[6] = {gpu::stage::pixel,  gpu::stage::vertex,   gpu::stage::hull,
                                   gpu::stage::domain, gpu::stage::geometry, gpu::stage::compute};
// Pass-block shader order onto the GPU layer's stages.
const gpu::stage block_stages[pass_shader_count] = {gpu::stage::pixel,    gpu::stage::vertex,
                                                    gpu::stage::geometry, gpu::stage::hull,
                                                    gpu::stage::domain,   gpu::stage::compute};

} // namespace

namespace {

// r_api's cap: what the GPU layer offers, asked without starting a device.
int32_t detect_api_level() {
    // One library that cannot be loaded settles the answer as 0 before a factory is tried.
    for (uint32_t i = 0; i < gpu::library_count(); ++i)
        if (!gpu::probe_library(gpu::library_name(i))) return 0;
    gpu::factory* f = gpu::create_factory(nullptr);
    gpu::feature_level top{};
    gpu::adapter_info a;
    int32_t level = 0;
    // The level is 2 when the first adapter's highest level is 11_0, 1 for another level, and
    // stays 0 when there is no factory, no adapter or no level. An adapter that stops at 10_1
    // therefore gives 1.
    if (f && f->adapter(0, &a) && f->highest_level(&top))
        level = top == gpu::feature_level::level_11_0 ? 2 : 1;
    delete f;
    return level;
}

// The comma expression turns the call into an initialiser, so the detector is installed during
// static initialisation, ahead of any device start. The bool has no other use.
[[maybe_unused]] const bool g_detector_installed = (render_set_api_detector(&detect_api_level), true);

} // namespace

// Built on the first call and shared from then on. Construction just probes the libraries; the GPU
// device waits for init().
dx11_backend& render_device() {
    static dx11_backend d;
    return d;
}

dx11_backend::dx11_backend() {
    // With identity everywhere the derived matrices agree with their factors from the start: a
    // view set before any projection gives a view-projection equal to the view.
    w_ = v_ = p_ = iw_ = iv_ = ip_ = wv_ = vp_ = wvp_ = ivp_ = matrix::identity();
    // Until set_constant_locations() brings real places, write_matrix() skips each camera
    // constant.
    for (uint32_t& l : locations_)
        l = cbuffer_manager::no_location;
    dynamic_vertex_buffer::size = 0;
    load_libraries();
}

dx11_backend::~dx11_backend() {
    destroy();
}

void dx11_backend::load_libraries() {
    // The flag turns true only when the loop has passed every library; the first one missing is
    // logged and ends the probe. init() refuses to start while it is false.
    libraries_ = false;
    for (uint32_t i = 0; i < gpu::library_count(); ++i)
        if (!gpu::probe_library(gpu::library_name(i))) {
            log_printf("DX11 isn't supported on this system - cannot load dll [%s]!", gpu::library_name(i));
            return;
        }
    libraries_ = true;
}

// ---- the lock's hooks -------------------------------------------------------------------------------

void dx11_backend::lock_enter(void* self) {
    // The context can be current on one thread at a time, so it travels with "rbackend": the
    // holder gets it here and lock_leave() gives it back. `self` is the pointer init() passed to
    // set_hooks().
    auto* d = static_cast<dx11_backend*>(self);
    if (d->ctx_) d->ctx_->make_current();
}

void dx11_backend::lock_leave(void* self) {
    auto* d = static_cast<dx11_backend*>(self);
    if (d->ctx_) d->ctx_->done_current();
}

// ---- start --------------------------------------------------------------------------------------------

uint32_t dx11_backend::init() {
    log_printf("DX11 backend API initialization..");
    // A start on a running device first takes the old one down, so init() also works as a restart.
    if (initialised_) destroy();
    if (!libraries_) {
        log_printf("!DX11/DX10.1/DX10 isn't supported on this system - cannot load required dlls!");
        return 0;
    }
    factory_ = gpu::create_factory(window_ && window_->valid() ? window_->native() : nullptr);
    if (!factory_) {
        log_printf("!DX11 isn't supported on this system - cannot create dxgi factory!");
        return 0;
    }
    gpu::adapter_info a;
    if (!factory_->adapter(0, &a)) {
        log_printf("!DX11 isn't supported on this system - cannot find hw adapter!");
        // From here on a failed start has something to free. initialised_ is still 0, so destroy()
        // leaves the start services' effects and the shader instances alone.
        destroy();
        return 0;
    }
    log_printf("* [render] GPU [vendor:%X]-[device:%X]: %s", a.vendor_id, a.device_id, a.description);
    vendor_id_ = a.vendor_id;
    device_id_ = a.device_id;

    const render_options& opt = render_front_end()->applied_options();
    api_level_ = opt.api == 1 ? 1 : 2;
    const gpu::feature_level all[] = {gpu::feature_level::level_11_0, gpu::feature_level::level_10_1,
                                      gpu::feature_level::level_10_0};
    gpu::feature_level got{};
    // The list runs from the highest level down. Level 1 skips its first entry, so two levels,
    // 10_1 and 10_0, are offered; level 2 offers all three and may come back with a lower one than
    // 11_0.
    const bool created = api_level_ == 1 ? factory_->create_device(all + 1, 2, &dev_, &ctx_, &got)
                                         : factory_->create_device(all, 3, &dev_, &ctx_, &got);
    if (!created) {
        log_printf("!DX11 isn't supported on this system - cannot create device, error: %s",
                   gpu::last_error());
        destroy();
        return 0;
    }
    // Installed before the lock is taken further down, so that hold already finds the context
    // current.
    render_lock(render_lock_rbackend).set_hooks(&lock_enter, &lock_leave, this);
    bound_count_ = 0;
    switch (got) {
    case gpu::feature_level::level_11_0:
        log_printf("DX11: selected D3D_FEATURE_LEVEL_11_0");
        break;
    case gpu::feature_level::level_10_1:
        log_printf("DX11: selected D3D_FEATURE_LEVEL_10_1");
        break;
    case gpu::feature_level::level_10_0:
        log_printf("DX11: selected D3D_FEATURE_LEVEL_10_0");
        break;
    default:
        log_printf("!DX11: selected unexpected [%d] D3D_FEATURE_LEVEL", int(got));
        break;
    }
    // DX11 was asked for and the device came up lower. The level has to drop before
    // make_base_targets() runs, since that reads api_level_ to decide on the read-only depth view;
    // the front end is told so that its options agree.
    if (opt.api == 2 && got != gpu::feature_level::level_11_0) {
        api_level_ = 1;
        render_front_end()->lower_api_level(1);
        log_printf("!DX11: device level forced from DX11 to %s, DX11 isn't supported",
                   level_names[got == gpu::feature_level::level_10_1 ? 1 : 0]);
    }
    if (!create_swap_chain() || !make_base_targets()) {
        log_printf("!DX11 isn't supported on this system - cannot create device, error: %s",
                   gpu::last_error());
        destroy();
        return 0;
    }
    {
        // Binding needs the context current on this thread, which the lock's hook sees to.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        bind_base_targets();
    }
    cache_.set_device(dev_);
    // The services are optional: without them the device still gets its targets, textures and
    // buffers, but the constants, shaders and effects they bring are left out.
    device_start_services* const later = start_services_;
    if (later) {
        later->constants();
        later->shader_manager();
    }
    // The scratch levels of the level swap: 2048 x 2048 with the whole chain.
    for (uint32_t i = 0; i < 2; ++i) {
        gpu::texture_desc d;
        d.width = d.height = 2048;
        // 2048 halves eleven times before it reaches 1, which makes twelve levels.
        d.levels = 12;
        d.fmt = dxgi_format(i);
        scratch_[i] = dev_->create_texture(d, nullptr);
    }
    if (later) later->substitutions();
    textures::instance().start();

    gpu::buffer_desc bd;
    bd.bytes = dynamic_vertex_buffer::size_bytes;
    bd.use = gpu::usage::dynamic;
    bd.bind = gpu::bind_vertex;
    bd.cpu = gpu::cpu_write;
    dynamic_gl_ = dev_->create_buffer(bd, nullptr);
    // Two pointers are about to name this buffer, and each needs its own reference because
    // destroy() drops them separately.
    if (dynamic_gl_) dynamic_gl_->add_ref();
    dynamic_vertex_buffer::buffer = dynamic_gl_;
    dynamic_vertex_buffer::size = dynamic_gl_ ? dynamic_vertex_buffer::size_bytes : 0;
    dynamic_vb = this;
    // Static, because 2048 quads of six 16-bit indices take 24576 bytes, a lot for a stack.
    static uint16_t quads[2048 * 6];
    for (uint16_t q = 0; q < 2048; ++q) {
        const uint16_t b = uint16_t(q * 4);
        // Two triangles share the corners b + 1 and b + 2. Quad 1 starts at corner 4 and gives 4,
        // 5, 6 and 7, 6, 5. The last quad ends at corner 2047 * 4 + 3 = 8191, which fits 16 bits.
        const uint16_t six[6] = {
            b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 3), uint16_t(b + 2), uint16_t(b + 1)};
        std::memcpy(quads + q * 6, six, sizeof six);
    }
    quad_ib_ = create_index_buffer_immutable(sizeof quads, quads);
    quad_index_buffer = quad_ib_;
    {
        // One triangle covers the whole clip square: its legs run from -1 to 3, so the far corner
        // (1, 1) lies exactly on the long edge. The z here is 0 and depth_triangle_z_ says so,
        // which spares draw_depth_triangle(0) an update.
        const float corners[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        gpu::buffer_desc td;
        td.bytes = sizeof corners;
        td.bind = gpu::bind_vertex;
        depth_triangle_ = dev_->create_buffer(td, corners);
        depth_triangle_z_ = 0.0f;
    }
    for (gpu_query*& p : predicates_)
        p = dev_->create_query(true);
    setup_pool();
    queries = this;
    if (later) later->release_effects();
    effect_ = nullptr;
    pass_ = nullptr;
    binding_mode = opt.af_level ? 16 : 4;
    if (later) {
        later->main_effects();
        if (!render_command_line_has("ul_te")) later->video();
    }
    log_printf("DX11 is ok!");
    // Raised last, because destroy() reads it to tell whether the services have effects and shader
    // instances to release.
    initialised_ = 1;
    return 1;
}

// Chooses an output and a mode, then replaces the swap chain. A windowed start takes the first
// output and the requested size as they are; full screen goes through the outputs until one can
// match a mode. False means the swap chain could not be made. Both init() and change_resolution()
// call this, and neither the base targets nor any view of the old buffers may be alive by then.
bool dx11_backend::create_swap_chain() {
    render_options& opt = g_render_options;
    const bool vsync = render_front_end()->applied_options().vsync != 0;
    gpu::mode want{uint32_t(opt.width), uint32_t(opt.height), vsync ? 60u : 0u, 1,
                   gpu::format::r8g8b8a8_unorm};
    gpu::mode chosen{};
    // The old output has to go first, as output_ is overwritten below without being freed.
    drop_output();
    const bool windowed = (g_engine_flags & engine_flag_fullscreen) == 0;
    for (uint32_t i = 0;; ++i) {
        gpu::output* o = factory_->enum_output(i);
        if (!o) break;
        if (windowed) {
            chosen = want;
            output_ = o;
            break;
        }
        gpu::mode list[512];
        const uint32_t n = o->modes(gpu::format::r8g8b8a8_unorm, list, 512);
        uint32_t kept = 0;
        // The last mode listed decides whether the display is a very wide one. 5760 x 1080 has a
        // ratio of 5.33, so modes under 3.0 are then left out; with 1920 x 1080, at 1.78, the list
        // stays whole.
        const bool surround =
            n && list[n - 1].height && list[n - 1].width / float(list[n - 1].height) >= 3.0f;
        for (uint32_t k = 0; k < n; ++k)
            if (!surround || list[k].width / float(list[k].height) >= 3.0f) list[kept++] = list[k];
        // Taken before the sort, so the fallback is the first mode the output listed and not the
        // largest. It is used when no mode fits inside the request.
        gpu::mode pick = kept ? list[0] : want;
        std::sort(list, list + kept, [](const gpu::mode& a, const gpu::mode& b) {
            return a.width != b.width ? a.width > b.width : a.height > b.height;
        });
        // The list is sorted widest first, so the first landscape mode that fits on both axes is
        // the widest that does. A request of 1600 x 1000 against 1920 x 1080, 1600 x 900 and 1280
        // x 720 picks 1600 x 900.
        for (uint32_t k = 0; k < kept; ++k)
            if (list[k].height < list[k].width && list[k].width <= want.width &&
                list[k].height <= want.height) {
                pick = list[k];
                break;
            }
        gpu::mode matched;
        if (!o->closest_mode({pick.width, pick.height, want.refresh_num, want.refresh_den, want.fmt},
                             &matched)) {
            // Each output from enum_output() is ours to delete until output_ takes it over, so one
            // without a matching mode is freed before the next is tried.
            delete o;
            continue;
        }
        log_printf("* [render] DX11: input resolution: [%d]x[%d], commited resolution: [%d]x[%d]",
                   int(want.width), int(want.height), int(matched.width), int(matched.height));
        // The options follow the mode really taken, so a later call asks for this size unless they
        // are changed in between.
        opt.width = int32_t(matched.width);
        opt.height = int32_t(matched.height);
        render_front_end()->store_resolution(matched.width, matched.height);
        chosen = matched;
        output_ = o;
        break;
    }
    gpu::swap_chain_desc sd;
    sd.windowed = windowed;
    // With a valid window but no output found, neither branch applies and the size stays at the
    // descriptor's default.
    if (chosen.width) {
        sd.width = chosen.width;
        sd.height = chosen.height;
    } else if (!window_ || !window_->valid()) {
        // No display: the requested size.
        sd.width = want.width;
        sd.height = want.height;
    }
    sd.refresh_num = want.refresh_num;
    if (swap_) {
        if (!windowed) swap_->set_fullscreen(false);
        delete swap_;
    }
    swap_ = factory_->create_swap_chain(dev_, sd);
    if (!swap_) return false;
    if (window_ && window_->valid() && !swap_->vsync_works())
        log_printf("* [render] DX11: no vertical sync here (%s): frames are not synced", gpu::last_error());
    // Reads the size back from the chain, since it may have settled on another one than was asked
    // for; bind_base_targets() makes its viewport from these two.
    swap_->size(&client_w_, &client_h_);
    if (!windowed) swap_->set_fullscreen(true);
    if (render_window_sizer* s = render_get_window_sizer(); s && window_ && window_->valid())
        s->resize_window(client_w_, client_h_);
    // The list is thrown away. The call is made for display_aspect, which display_modes() sets
    // from the widest mode of the new output.
    u_vector<display_mode> modes;
    display_modes(modes);
    return true;
}

void dx11_backend::drop_output() {
    delete output_;
    output_ = nullptr;
}

// Fills `out` with the output's sizes in rising order, without repeats, and returns the height of
// the last one. 1920 x 1080 and two entries of 1280 x 720 give two sizes, a return of 1080 and a
// display_aspect of 1.78. Without an output or modes the list is empty, the return is 0 and
// display_aspect keeps its value.
float dx11_backend::display_modes(u_vector<display_mode>& out) {
    out.clear();
    if (!output_) return 0.0f;
    gpu::mode list[512];
    const uint32_t n = output_->modes(gpu::format::r8g8b8a8_unorm, list, 512);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(display_mode{list[i].width, list[i].height});
    std::sort(out.begin(), out.end(), [](const display_mode& a, const display_mode& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    // One size is listed once for each refresh rate. After the sort equal sizes are neighbours, so
    // comparing with the last one kept finds all repeats.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < out.size(); ++i)
        if (kept == 0 || out[kept - 1].width != out[i].width || out[kept - 1].height != out[i].height)
            out[kept++] = out[i];
    while (out.size() > kept)
        out.pop_back();
    if (out.empty()) return 0.0f;
    display_aspect = float(out.back().width) / float(out.back().height);
    return float(out.back().height);
}

// Puts a view of the back buffer and a new depth texture behind the named textures "$base_rtv" and
// "$base_dsv", so passes that use those names follow each change of size. A false return can leave
// part of this made; release_base_targets() frees whatever is there.
bool dx11_backend::make_base_targets() {
    base_rtv_ = textures::instance().named("$base_rtv");
    base_dsv_ = textures::instance().named("$base_dsv");
    if (!base_rtv_ || !base_dsv_) return false;
    base_rtv_->add_ref();
    base_dsv_->add_ref();
    back_buffer_ = swap_->buffer();
    gpu::view* rtv =
        back_buffer_ ? dev_->create_view(gpu::view_kind::target, back_buffer_, nullptr) : nullptr;
    base_rtv_->set_target_view(rtv);
    base_rtv_->set_shader_view(nullptr);
    drop(rtv);
    if (!base_rtv_->target_view) return false;
    uint32_t w = back_buffer_->desc.width, h = back_buffer_->desc.height;
    if (window_ && window_->valid()) {
        int32_t cw = 0, ch = 0;
        window_->client_size(&cw, &ch);
        // A minimised window has no client area: the depth target keeps the buffer's size.
        if (cw > 0 && ch > 0) {
            w = uint32_t(cw);
            h = uint32_t(ch);
        }
    }
    gpu::texture_desc d;
    d.width = w;
    d.height = h;
    // Typeless, because the same texture is viewed as a depth target and as a shader resource,
    // which a typed depth format does not allow.
    d.fmt = gpu::format::r24g8_typeless;
    d.bind = gpu::bind_depth_stencil | gpu::bind_shader_resource;
    gpu::texture* depth = dev_->create_texture(d, nullptr);
    if (!depth) return false;
    depth_view_ = dev_->create_view(gpu::view_kind::depth, depth, nullptr);
    // Read-only depth views came with feature level 11_0. At level 1 depth_view_ro_ stays null.
    if (api_level_ == 2) {
        gpu::view_desc ro;
        ro.read_only_depth = ro.read_only_stencil = true;
        depth_view_ro_ = dev_->create_view(gpu::view_kind::depth, depth, &ro);
    }
    gpu::view* srv = dev_->create_view(gpu::view_kind::shader, depth, nullptr);
    base_dsv_->set_shader_view(srv);
    base_dsv_->set_target_view(depth_view_);
    drop(srv);
    depth->release();
    // Recorded as the bound depth so that clear_depth() has a target before the first
    // set_targets().
    hold(bound_depth_, depth_view_);
    return depth_view_ != nullptr;
}

// Binds the back buffer alone and a viewport over all of it. Callers hold "rbackend". bound_ is
// not touched: its slots are empty at this point, so the first bind_targets() with a colour view
// differs from them and is sent.
void dx11_backend::bind_base_targets() {
    gpu::view* v = base_rtv_ ? base_rtv_->target_view : nullptr;
    ctx_->set_targets(v ? 1 : 0, &v, nullptr);
    viewport_ = {0, 0, float(client_w_), float(client_h_), 0, 1};
    ctx_->set_viewport(viewport_);
}

// Gives up the references without a call to the context. It also forgets a save, so a
// restore_targets() after it does nothing.
void dx11_backend::release_bound_views() {
    for (gpu::view*& v : bound_)
        drop(v);
    bound_count_ = 0;
    drop(bound_depth_);
    for (gpu::view*& v : saved_)
        drop(v);
    drop(saved_depth_);
    targets_saved_ = false;
}

void dx11_backend::release_base_targets() {
    // DXGI refuses to resize buffers that something still refers to. The targets are therefore
    // unbound first, and then every holder lets go: the back buffer pointer, the named textures
    // and the bound and saved lists.
    if (ctx_) ctx_->set_targets(0, nullptr, nullptr);
    drop(back_buffer_);
    drop(depth_view_);
    drop(depth_view_ro_);
    if (base_rtv_) {
        base_rtv_->set_target_view(nullptr);
        base_rtv_->release();
        base_rtv_ = nullptr;
    }
    if (base_dsv_) {
        base_dsv_->set_target_view(nullptr);
        base_dsv_->set_shader_view(nullptr);
        base_dsv_->release();
        base_dsv_ = nullptr;
    }
    release_bound_views();
}

void dx11_backend::use_writable_depth() {
    // Changes just the view the named texture hands out. The context gets it with the next
    // set_targets() that names this texture, because the depth view then differs from
    // bound_depth_.
    if (base_dsv_ && depth_view_) base_dsv_->set_target_view(depth_view_);
}

void dx11_backend::use_read_only_depth() {
    // Without a read-only view (API level 1) the target keeps the writable one: a draw that only
    // reads depth is still right, where no view at all would leave it without depth.
    if (base_dsv_ && depth_view_ro_) base_dsv_->set_target_view(depth_view_ro_);
}

// Rebuilds the output-sized targets with the lock held throughout, so another thread cannot record
// into targets that are gone. A nonzero `recreate` chooses a mode again and makes a new swap
// chain; zero fits the present one to its window. The other targets come back after the base ones,
// and the front end is told before and after.
void dx11_backend::change_resolution(uint32_t recreate) {
    if (!ctx_ || !swap_) return;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    render_front_end()->before_device_reset();
    release_base_targets();
    // Only the targets follow the new size; streamed and named textures keep their pixels.
    textures::instance().release_targets();
    if (recreate) {
        create_swap_chain();
    } else {
        // As in DXGI, a size of 0 x 0 takes the window's client area; the result is then read back
        // for the viewport.
        swap_->resize_buffers(0, 0);
        swap_->size(&client_w_, &client_h_);
    }
    make_base_targets();
    bind_base_targets();
    textures::instance().restore_targets();
    render_front_end()->after_device_reset();
    if (render_window_sizer* s = render_get_window_sizer(); s && window_ && window_->valid())
        s->resize_window(client_w_, client_h_);
}

void dx11_backend::leave_fullscreen() {
    if (swap_) swap_->set_fullscreen(false);
}

// Can run at any stage, also twice, since each step tests or nulls what it frees. The order
// matters: GPU objects go while the context is current, then the lock's hooks, the swap chain, the
// context, the device, and last the factory that made them.
void dx11_backend::destroy() {
    const bool had = ctx_ != nullptr;
    // Made current directly and not through the lock, because the context must stay on this thread
    // until it is deleted below.
    if (had) ctx_->make_current();
    cbuffer_manager::instance().reset();
    for (layout_entry& l : layouts_)
        drop(l.layout);
    layouts_.clear();
    if (start_services_ && initialised_) start_services_->release_effects();
    // The shader subsystem's instances go with the device (its own start installed them).
    if (start_services_ && initialised_) shader_manager::instance().purge(false, true);
    sampler_set = nullptr;
    cache_.clear();
    drop(effect_);
    pass_ = nullptr;
    drop(held_shader_);
    release_base_targets();
    textures::instance().release_all();
    textures::instance().purge();
    for (gpu::texture*& s : scratch_)
        drop(s);
    // The dynamic buffer's slot holds a reference of its own.
    drop(dynamic_vertex_buffer::buffer);
    dynamic_vertex_buffer::size = 0;
    drop(dynamic_gl_);
    if (dynamic_vb == this) dynamic_vb = nullptr;
    drop(quad_ib_);
    quad_index_buffer = nullptr;
    drop(depth_triangle_);
    // Each pair owns a reference to both states, the filled one that serves as the key and its
    // wireframe twin.
    for (auto& [from, to] : wire_rasters_) {
        drop(from);
        drop(to);
    }
    wire_rasters_.clear();
    shutdown_pool();
    for (gpu_query*& p : predicates_)
        drop(p);
    if (queries == this) queries = nullptr;
    // These caches are bare pointers without references, so they are forgotten here and not
    // released.
    cur_layout_ = nullptr;
    cur_vb_ = cur_ib_ = nullptr;
    for (auto& stage : slots_)
        for (gpu::view*& v : stage)
            v = nullptr;
    for (uint32_t& c : counts_)
        c = 0;
    for (gpu::shader*& s : shaders_)
        s = nullptr;
    blend_ = nullptr;
    depth_ = nullptr;
    raster_ = nullptr;
    stencil_ref_ = 255;
    // No draw passes this topology and all dirty bits are set, so the first draw on the next
    // device sends its topology, pass and shader views.
    topology_ = 0xFFFFFFFF;
    dirty_ = 0xFFFFFFFF;
    // DXGI does not allow a swap chain to be destroyed in full screen, so it returns to a window
    // first.
    if (swap_) swap_->set_fullscreen(false);
    if (had) {
        // The hooks go before the context does, or a thread taking the lock would call into a
        // context that is being deleted.
        render_lock(render_lock_rbackend).set_hooks(nullptr, nullptr, nullptr);
        delete swap_;
        swap_ = nullptr;
        drop_output();
        delete ctx_; // releases the context on this thread
        ctx_ = nullptr;
    }
    // When there was no context the block above was skipped, and these two lines free the swap
    // chain and the output. Otherwise both are null already.
    delete swap_;
    swap_ = nullptr;
    drop_output();
    delete dev_;
    dev_ = nullptr;
    delete factory_;
    factory_ = nullptr;
    initialised_ = 0;
}

// ---- frames -------------------------------------------------------------------------------------------

void dx11_backend::begin_frame_front() {
    const bool windowed = (g_engine_flags & engine_flag_fullscreen) == 0;
    // The condition comes down to this: full screen is wanted, the swap chain has lost it and the
    // window is not minimised. A minimised window puts the request off until it is shown again.
    if (swap_ && window_ && swap_->fullscreen() != !windowed && !windowed && !window_->minimized())
        render_front_end()->request_display_restore();
    *render_rendering_flag() = 1;
}

void dx11_backend::begin_frame_device(bool discard) {
    // The default effect is selected with technique 0 and no pass until a set_effect.
    drop(effect_);
    pass_ = nullptr;
    technique_ = 0;
    drop(held_shader_);
    if (discard && g_backend && g_backend->dynamic_vb) g_backend->dynamic_vb->discard();
    // The same eight samplers go to all six stages, so a shader finds them in the same registers
    // whichever stage it runs in.
    if (sampler_set)
        for (uint32_t s = 0; s < 6; ++s)
            ctx_->set_samplers(gpu::stage(s), 0, 8, sampler_set);
}

void dx11_backend::begin_frame() {
    if (!ctx_) return;
    begin_frame_front();
    begin_frame_device(render_commands().restart_range());
    if (start_services_) start_services_->frame_constants();
}

// Runs when the backend reaches the queued call. The context is tested again, because it may have
// gone since begin_frame_queued() tested it.
void dx11_backend::begin_frame_call(void* self) {
    auto* d = static_cast<dx11_backend*>(self);
    if (d->ctx_) d->begin_frame_device(d->begin_discard_);
}

void dx11_backend::begin_frame_queued(rbackend& backend) {
    if (!ctx_) return;
    begin_frame_front();
    // Kept in a member and not in the queued call, so that call has to run before the next
    // begin_frame_queued() overwrites the value.
    begin_discard_ = render_commands().restart_range();
    backend.submit_call(&dx11_backend::begin_frame_call, this);
    if (start_services_) start_services_->frame_constants();
}

uint32_t dx11_backend::end_frame() {
    if (!ctx_ || !swap_) return 0;
    end_frame_engine();
    return present_frame(vsync());
}

uint32_t dx11_backend::vsync() const {
    return render_front_end()->applied_options().vsync ? 1 : 0;
}

void dx11_backend::end_frame_engine() {
    if (!ctx_ || !swap_) return;
    // A start value of 3 goes to 2, 1 and 0 over three frames, and memory_compact() runs once, at
    // the end of the third. At 0 the countdown rests.
    uint32_t* countdown = render_frames_after_load();
    if (*countdown && --*countdown == 0) memory_compact();
    *render_rendering_flag() = 0;
}

// Shows the finished frame and lets go of what it had bound. Returns 1 when the frame was
// presented, 0 without a device or when either present call is not ok.
uint32_t dx11_backend::present_frame(uint32_t sync) {
    if (!ctx_ || !swap_) return 0;
    // DXGI takes a gamma curve for a full-screen output only. applied_gamma changes just when the
    // curve was accepted, so a refusal is tried again with the next frame.
    if (swap_->fullscreen() && std::fabs(r_gamma - applied_gamma) >= 1e-5f) {
        if (gpu::output* o = swap_->containing_output()) {
            gpu::gamma_caps caps;
            if (o->gamma_capabilities(&caps) && caps.control_points > 1) {
                float curve[1025];
                // At least two points are certain here, so n - 1 is not zero. Point i gets i / (n
                // - 1) raised to r_gamma: with 1025 points and a gamma of 2, point 512 gets 0.5 *
                // 0.5 = 0.25.
                const uint32_t n = std::min(caps.control_points, 1025u);
                for (uint32_t i = 0; i < n; ++i)
                    curve[i] = std::min(std::max(std::pow(float(i) / float(n - 1), r_gamma), 0.0f), 1.0f);
                if (o->set_gamma(curve, n)) applied_gamma = r_gamma;
            }
            delete o;
        }
    }
    drop(effect_);
    pass_ = nullptr;
    drop(held_shader_);
    release_bound_views();
    // With the cached buffers null, the next set_streams() sends its buffers even when they are
    // the ones used last.
    cur_vb_ = cur_ib_ = nullptr;
    // A test present asks for the output's state without showing anything. A window that is fully
    // covered, for example, gives a status other than ok, and the real present is left out.
    if (swap_->present(sync, gpu::present_test) != gpu::present_ok) return 0;
    return swap_->present(sync, 0) == gpu::present_ok ? 1u : 0u;
}

// Lets go of the same things as present_frame(), without presenting. The input layout is also
// taken off the context, so that the null cur_layout_ matches what is really bound.
void dx11_backend::drop_video_state() {
    drop(effect_);
    pass_ = nullptr;
    drop(held_shader_);
    release_bound_views();
    cur_vb_ = cur_ib_ = nullptr;
    cur_layout_ = nullptr;
    if (ctx_) ctx_->set_input_layout(nullptr);
}

// ---- camera and constants -----------------------------------------------------------------------------

void dx11_backend::set_constant_locations(const uint32_t locations[12]) {
    std::memcpy(locations_, locations, sizeof locations_);
}

// A location packs two numbers: the high 16 bits name the buffer to mark dirty and the low 16 bits
// the row to write. 0x00020010 writes from row 16 and marks buffer 2.
void dx11_backend::write_matrix(uint32_t location, const matrix& m) {
    if (location == cbuffer_manager::no_location) return;
    cbuffer_manager& cb = cbuffer_manager::instance();
    const uint32_t row = location & 0xffffu;
    cb.mark_dirty(location >> 16);
    vec4f* r = cb.row(row);
    // A constant with fewer than four rows, such as a 4x3 world matrix, gets three; a fourth would
    // overwrite the constant behind it.
    const uint32_t rows = cb.row_size(row) > 3 ? 4 : 3;
    // Transposes on the way: row c of the constant is column c of the matrix. Row 0 so ends in
    // m[3][0], the x translation, and a shader gets each component with one dot product.
    for (uint32_t c = 0; c < rows; ++c)
        r[c] = vec4f{m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]};
}

// Bit i of the mask stands for constant i. The two surface constants share the table of locations
// but have no matrix, so they fall to the default and nothing is written.
void dx11_backend::write_camera(uint32_t mask) {
    for (uint32_t i = 0; i < 12; ++i) {
        if (!(mask & (1u << i))) continue;
        const matrix* m = nullptr;
        switch (i) {
        case c_W:
            m = &w_;
            break;
        case c_V:
            m = &v_;
            break;
        case c_P:
            m = &p_;
            break;
        case c_iW:
            m = &iw_;
            break;
        case c_iV:
            m = &iv_;
            break;
        case c_iP:
            m = &ip_;
            break;
        case c_WV:
            m = &wv_;
            break;
        case c_VP:
            m = &vp_;
            break;
        case c_WVP:
            m = &wvp_;
            break;
        case c_iVP:
            m = &ivp_;
            break;
        default:
            break;
        }
        if (m) write_matrix(locations_[i], *m);
    }
}

void dx11_backend::set_world_matrix(const matrix& m) {
    w_ = m;
    matrix_inverse(iw_, w_);
    // Vectors are rows here, so the world comes first and the projection last. The full product is
    // built from wv_ and needs it renewed first; products without the world stay valid.
    wv_ = matrix_mul(w_, v_);
    wvp_ = matrix_mul(wv_, p_);
    write_camera((1u << c_W) | (1u << c_iW) | (1u << c_WV) | (1u << c_WVP));
}

void dx11_backend::set_world_matrix43(const float* rows) {
    matrix m;
    // The input has three rows of four floats, one for each output component. rows[3], rows[7] and
    // rows[11] become the translation in m[3][0] to m[3][2], and the last column is filled in as
    // 0, 0, 0, 1.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            m.m[r][c] = rows[c * 4 + r];
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    set_world_matrix(m);
}

void dx11_backend::set_view_matrix(const matrix& m) {
    v_ = m;
    matrix_inverse(iv_, v_);
    wv_ = matrix_mul(w_, v_);
    vp_ = matrix_mul(v_, p_);
    wvp_ = matrix_mul(wv_, p_);
    // The inverse of a product is the product of the inverses in reverse order, so the two
    // inverses at hand give it without a third inversion.
    ivp_ = matrix_mul(ip_, iv_);
    write_camera((1u << c_V) | (1u << c_iV) | (1u << c_VP) | (1u << c_WV) | (1u << c_WVP) | (1u << c_iVP));
}

void dx11_backend::set_projection_matrix(const matrix& m) {
    p_ = m;
    matrix_inverse(ip_, p_);
    vp_ = matrix_mul(v_, p_);
    wvp_ = matrix_mul(wv_, p_);
    // iv_ still belongs to the current view, so only the projection's inverse had to be renewed.
    // wv_ does not depend on the projection and is reused as it is.
    ivp_ = matrix_mul(ip_, iv_);
    write_camera((1u << c_P) | (1u << c_iP) | (1u << c_VP) | (1u << c_WVP) | (1u << c_iVP));
}

void dx11_backend::set_constant_matrix(uint32_t number, const matrix& m) {
    write_matrix(cbuffer_manager::instance().location(number), m);
}

void dx11_backend::set_constant_vector(uint32_t number, const float* v) {
    cbuffer_manager& cb = cbuffer_manager::instance();
    const uint32_t loc = cb.location(number);
    if (loc == cbuffer_manager::no_location) return;
    cb.mark_dirty(loc >> 16);
    std::memcpy(cb.row(loc & 0xffffu), v, 16);
}

void dx11_backend::set_constant_rows(uint32_t first, const float* rows, uint32_t count) {
    cbuffer_manager& cb = cbuffer_manager::instance();
    const uint32_t loc = cb.location(first);
    if (loc == cbuffer_manager::no_location) return;
    const uint32_t row = loc & 0xffffu;
    // The copy stops at the end of the shadow rows. A write of 5 rows that starts 2 rows before
    // the end copies 2.
    const uint32_t n =
        row + count > cbuffer_manager::shadow_rows ? cbuffer_manager::shadow_rows - row : count;
    cb.mark_dirty(loc >> 16);
    cb.raise_written_end(loc >> 16, cb.row(row) + n);
    if (n) std::memcpy(cb.row(row), rows, size_t(n) * 16);
}

void dx11_backend::set_constant_int(uint32_t number, uint32_t value) {
    float v[4];
    // Copies the bits and does not convert the value, since the shader reads the register as an
    // integer. All four components get the same number, so it can read any of them.
    for (float& f : v)
        std::memcpy(&f, &value, 4);
    set_constant_vector(number, v);
}

void dx11_backend::set_clip_planes(uint32_t count, const vec4f* planes) {
    if (!planes) return;
    vec4f out[rcmd_max_clip_planes];
    if (count > rcmd_max_clip_planes) count = rcmd_max_clip_planes;
    // The planes are turned with the view matrix of this moment. The view must be set first, and
    // after a change of view the planes have to be set again.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = plane_to_view(planes[i], v_);
    set_constant_rows(rcmd_clip_plane_constant, &out[0].x, count);
}

// ---- pipeline -----------------------------------------------------------------------------------------

void dx11_backend::bind_targets(render_resource* const targets[4], uint32_t colour_slots, bool with_depth) {
    // The first `colour_slots` entries are colour targets. With depth, targets[3] is the depth
    // target; without it that entry can be a fourth colour.
    gpu::view* colour[4] = {};
    uint32_t count = 0;
    for (uint32_t i = 0; i < colour_slots; ++i) {
        colour[i] = targets[i] ? as_texture(targets[i])->target_view : nullptr;
        // The count becomes the length of the list sent to the context, so targets have to fill
        // the slots from 0 without gaps.
        if (targets[i]) ++count;
    }
    gpu::view* depth =
        with_depth ? (targets[3] ? as_texture(targets[3])->target_view : nullptr) : bound_depth_;
    // A bind without colour targets does not count as unchanged and is sent each time.
    bool same = count != 0;
    for (uint32_t i = 0; i < 4 && same; ++i)
        same = (i < colour_slots ? colour[i] : nullptr) == bound_[i];
    if (same && with_depth) same = depth == bound_depth_;
    if (same) return;
    for (uint32_t i = 0; i < 4; ++i)
        hold(bound_[i], colour[i]);
    if (with_depth) hold(bound_depth_, depth);
    bound_count_ = count;
    ctx_->set_targets(count, colour, with_depth ? depth : nullptr);
    // A new bind sets the viewport to the whole first target, so set_viewport() has to come after
    // it. A bind that changes nothing returned earlier and leaves the viewport alone.
    gpu::view* first = count ? colour[0] : (with_depth ? depth : nullptr);
    gpu::texture* t = first ? first->tex() : nullptr;
    if (t) {
        viewport_ = {0, 0, float(t->desc.width), float(t->desc.height), 0, 1};
        ctx_->set_viewport(viewport_);
    }
}

// Holds references of its own, so the saved views outlive a rebind. There is room for one save; a
// second replaces the first.
void dx11_backend::save_targets() {
    for (uint32_t i = 0; i < 4; ++i)
        hold(saved_[i], bound_[i]);
    hold(saved_depth_, bound_depth_);
    saved_count_ = bound_count_;
    saved_viewport_ = viewport_;
    targets_saved_ = true;
}

void dx11_backend::restore_targets() {
    if (!targets_saved_) return;
    // One save serves one restore. Without a context nothing is bound, but the saved references
    // are still dropped below.
    targets_saved_ = false;
    if (ctx_) {
        for (uint32_t i = 0; i < 4; ++i)
            hold(bound_[i], saved_[i]);
        hold(bound_depth_, saved_depth_);
        bound_count_ = saved_count_;
        ctx_->set_targets(bound_count_, bound_, bound_depth_);
        // Restored by hand, since this path does not go through bind_targets() and other targets
        // may have changed the viewport meanwhile.
        viewport_ = saved_viewport_;
        ctx_->set_viewport(viewport_);
    }
    for (gpu::view*& v : saved_)
        drop(v);
    drop(saved_depth_);
}

void dx11_backend::set_targets(render_resource* const targets[4]) {
    if (ctx_) bind_targets(targets, 3, true);
}

void dx11_backend::set_targets4(render_resource* const targets[4]) {
    if (ctx_) bind_targets(targets, 4, false);
}

void dx11_backend::set_targets_uav(const uav_binding* b) {
    if (!ctx_ || !b) return;
    ctx_->set_targets_and_uav(bound_count_, bound_, bound_depth_, b->slot,
                              reinterpret_cast<gpu::view*>(uintptr_t(b->view)));
}

// Selects an instance and a technique and takes the technique's first pass. The same choice again
// returns early. A null instance, an index past its techniques or a technique without passes
// leaves pass_ null, and apply_pending() then skips the draws.
void dx11_backend::set_effect(shader_instance* shader, uint32_t technique) {
    effect* fx = shader ? shader->fx : nullptr;
    if (fx == effect_ && technique == technique_ && shader == held_shader_) return;
    // add_ref() can refuse; the instance then counts as none, and no pass is selected. The new
    // references are taken before the old are released, so changing just the technique cannot free
    // the instance in between.
    if (shader && !shader->add_ref()) shader = nullptr;
    if (held_shader_) held_shader_->release();
    held_shader_ = shader;
    if (fx) fx->add_ref();
    if (effect_) effect_->release();
    effect_ = fx;
    technique_ = technique;
    pass_ = nullptr;
    if (shader && technique < shader->techniques.size()) {
        auto* t = static_cast<effect_technique*>(shader->techniques[technique].technique);
        if (t && !t->passes.empty()) pass_ = &t->passes[0];
    }
    dirty_ |= dirty_pass;
}

void dx11_backend::set_effect_by_name(shader_instance* shader, const char* name) {
    uint32_t index = 0;
    if (name) {
        const uint8_t i = shader ? shader->technique_by_name(name) : shader_instance::no_technique;
        // No name means technique 0, while a name that is not found becomes an index beyond any
        // list. set_effect() then selects no pass, and nothing is drawn with a wrong technique.
        index = i == shader_instance::no_technique ? 0xFFFFFFFF : i;
    }
    set_effect(shader, index);
    if (shader && index < shader->techniques.size())
        set_pass_data(shader->techniques[index].binding_set, 20.0f);
}

void dx11_backend::set_pass_data(texture_binding_set* pass, float priority) {
    if (!pass) return;
    set_constant_vector_at(locations_[c_surf_params], &pass->surf_params.x);
    set_constant_vector_at(locations_[c_surf_color], &pass->surf_color.x);
    for (texture_binding& b : pass->bindings) {
        if (!b.tex) continue;
        // Touched before the view is tested, so a texture that has no view yet still gets its
        // priority. Its slot keeps what was there.
        b.tex->touch(priority);
        if (b.tex->shader_view) write_slots(b.bind_code, b.tex->shader_view);
    }
    dirty_ |= dirty_slots;
}

void dx11_backend::set_constant_vector_at(uint32_t loc, const float* v) {
    if (loc == cbuffer_manager::no_location) return;
    cbuffer_manager& cb = cbuffer_manager::instance();
    cb.mark_dirty(loc >> 16);
    std::memcpy(cb.row(loc & 0xffffu), v, 16);
}

// The code has a 4-bit field for each stage, lowest bits first in the order of code_stages: 0
// means unused and n means slot n - 1. The code 0x21 puts the view into pixel slot 0 and vertex
// slot 1. The slots take no reference, so the view has to live until the draw that sends it.
void dx11_backend::write_slots(uint32_t code, gpu::view* v) {
    for (uint32_t s = 0; s < stage_count; ++s) {
        const uint32_t field = (code >> (4 * s)) & 0xfu;
        if (!field) continue;
        slots_[s][field - 1] = v;
        if (counts_[s] < field) counts_[s] = field;
    }
}

void dx11_backend::bind_texture(uint32_t code, texture* tex) {
    if (!tex) return;
    // These are the two constants set_pass_data() writes as well, so whichever call comes later
    // wins.
    if (tex->flags & texture::flag_surface_vectors) {
        set_constant_vector_at(locations_[c_surf_params], &tex->vectors[0].x);
        set_constant_vector_at(locations_[c_surf_color], &tex->vectors[1].x);
    }
    // A texture without a view writes null here, which empties the slot, unlike set_pass_data(),
    // which leaves it.
    write_slots(code, tex->shader_view);
    dirty_ |= dirty_slots;
}

void dx11_backend::set_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float min_depth,
                                float max_depth) {
    viewport_ = {float(left), float(top), float(width), float(height), min_depth, max_depth};
    if (ctx_) ctx_->set_viewport(viewport_);
}

void dx11_backend::set_input_layout(uint32_t id, gpu::input_layout* layout, uint32_t stride) {
    // Grows the table with empty entries up to the id. When memory runs out the layout is not
    // stored, and set_streams() finds no layout under that id.
    while (layouts_.size() <= id)
        if (!layouts_.push_back(layout_entry{nullptr, 0})) return;
    hold(layouts_[id].layout, layout);
    layouts_[id].stride = stride;
}

// The id gives both the input layout and the vertex stride; an id past the table gives no layout
// and a stride of 0. Just the parts that changed are sent.
void dx11_backend::set_streams(uint32_t layout, device_object* vertices, device_object* indices) {
    if (!ctx_) return;
    gpu::input_layout* il = layout < layouts_.size() ? layouts_[layout].layout : nullptr;
    const uint32_t stride = layout < layouts_.size() ? layouts_[layout].stride : 0;
    if (il != cur_layout_) {
        cur_layout_ = il;
        ctx_->set_input_layout(il);
    }
    auto* vb = static_cast<gpu::buffer*>(vertices);
    // Two layouts can read one buffer with different strides, so a new stride sends the buffer
    // again.
    if (vb != cur_vb_ || stride != cur_stride_) {
        cur_vb_ = vb;
        cur_stride_ = stride;
        const uint32_t offset = 0;
        ctx_->set_vertex_buffers(0, 1, &vb, &stride, &offset);
    }
    auto* ib = static_cast<gpu::buffer*>(indices);
    if (ib != cur_ib_) {
        cur_ib_ = ib;
        // A null index buffer is noted but not sent, as draws without indices do not read it. The
        // next real one then differs from the cache and is bound.
        if (ib) ctx_->set_index_buffer(ib, gpu::format::r16_uint, 0);
    }
}

plat::gpu::rasterizer_state* dx11_backend::wireframe_of(plat::gpu::rasterizer_state* solid) {
    for (const auto& [from, to] : wire_rasters_)
        if (from == solid) return to;
    plat::gpu::rasterizer_desc d = solid ? solid->desc : plat::gpu::rasterizer_desc{};
    d.fill_mode = plat::gpu::fill::wireframe;
    plat::gpu::rasterizer_state* wire = dev_ ? dev_->create_rasterizer_state(d) : nullptr;
    // Without a twin the pass keeps its own state.
    if (!wire) return solid;
    // The reference keeps the filled state's address taken while it is a key, so another state
    // cannot appear there and be given the wrong twin.
    if (solid) solid->add_ref();
    wire_rasters_.emplace_back(solid, wire);
    return wire;
}

// Sends what was recorded since the last draw. On false the caller must not draw; the dirty bits
// then stay up, so pass and textures go out with a later draw. Constants are uploaded before the
// pass is tested, so they go out even when the draw is skipped.
bool dx11_backend::apply_pending(uint32_t topology) {
    if (!ctx_) return false;
    cbuffer_manager& cb = cbuffer_manager::instance();
    if (cb.dirty()) cb.upload(ctx_);
    if (!pass_) {
        // No technique selected (a name the effect lacks): nothing to draw with.
        ++skipped_draws;
        return false;
    }
    if (dirty_ & dirty_pass) {
        const pass_state_block& b = pass_->block;
        if (b.blend != blend_) {
            blend_ = b.blend;
            ctx_->set_blend_state(b.blend, nullptr, 0xFFFFFFFF);
        }
        if (b.depth != depth_ || b.stencil_ref != stencil_ref_) {
            depth_ = b.depth;
            stencil_ref_ = b.stencil_ref;
            ctx_->set_depth_stencil_state(b.depth, b.stencil_ref);
        }
        // Wireframe keeps to the passes that lay the scene's depth down: the lighting, the
        // full-screen passes and the HUD stay filled so the lines show over a lit picture.
        plat::gpu::rasterizer_state* raster = b.raster;
        if (r_wireframe && b.depth && b.depth->desc.depth_enable && b.depth->desc.depth_write)
            raster = wireframe_of(b.raster);
        if (raster != raster_) {
            raster_ = raster;
            ctx_->set_rasterizer_state(raster);
        }
        // A null shader is sent too, which takes off a stage the previous pass used and this one
        // does not.
        for (uint32_t i = 0; i < pass_shader_count; ++i)
            if (b.shaders[i] != shaders_[i]) {
                shaders_[i] = b.shaders[i];
                ctx_->set_shader(block_stages[i], b.shaders[i]);
            }
        // The buffers the effect was given, where its shaders read them.
        for (uint32_t i = 0; i < b.constant_count && i < pass_state_block::max_constants; ++i)
            ctx_->set_constant_buffers(gpu::stage(b.constants[i].stage), b.constants[i].reg, 1,
                                       &b.constants[i].b);
    }
    // A hull shader takes patches and not triangles. topology_patches_1 is the patch of one
    // control point, so adding 2 gives three points, one patch for each triangle of the draw.
    if (shaders_[pass_hull]) topology = gpu::topology_patches_1 + 2;
    if (topology != topology_) {
        topology_ = topology;
        ctx_->set_topology(topology);
    }
    if (dirty_ & dirty_slots)
        for (uint32_t s = 0; s < stage_count; ++s)
            if (counts_[s]) {
                ctx_->set_shader_views(code_stages[s], 0, counts_[s], slots_[s]);
                // The count starts over but the slots keep their views. Binding just slot 2 next
                // sends slots 0 to 2, the first two with the views from before.
                counts_[s] = 0;
            }
    dirty_ = 0;
    return true;
}

void dx11_backend::draw(uint32_t topology, uint32_t first_vertex, uint32_t primitives) {
    if (!apply_pending(topology)) return;
    // Ten primitives draw 10 vertices for topology 1 or 3, 20 for topology 2, and 30 for the
    // others.
    const uint32_t per = (topology == 1 || topology == 3) ? 1 : topology == 2 ? 2 : 3;
    ctx_->draw(primitives * per, first_vertex);
}

void dx11_backend::draw_indexed(uint32_t topology, uint32_t base_vertex, uint32_t, uint32_t first_index,
                                uint32_t primitives) {
    if (!apply_pending(topology)) return;
    // The base vertex is added to each index, so meshes that share one vertex buffer can all count
    // their indices from 0.
    ctx_->draw_indexed(primitives * 3, first_index, int32_t(base_vertex));
}

void dx11_backend::draw_instanced(uint32_t packed, uint32_t base_vertex, uint32_t, uint32_t first_index,
                                  uint32_t instance_offset, uint32_t count_stride) {
    if (!apply_pending(rcmd_draw_topology(packed))) return;
    gpu::buffer* dyn = dynamic_gl_;
    // The high half is the stride of an instance and the low half their number: 0x00400010 means
    // 16 instances of 64 bytes.
    const uint32_t stride = count_stride >> 16;
    // Instance records come from the dynamic buffer through slot 1. Slot 0 keeps the vertices of
    // set_streams(), so its cached pointer stays right.
    ctx_->set_vertex_buffers(1, 1, &dyn, &stride, &instance_offset);
    ctx_->draw_indexed_instanced(rcmd_draw_count(packed) * 3, count_stride & 0xffffu, first_index,
                                 int32_t(base_vertex), 0);
}

void dx11_backend::draw_vertices_instanced(uint32_t topology, uint32_t vertices, uint32_t instances) {
    if (!ctx_) return;
    // No layout and no buffer: the pass' vertex stage reads only the vertex and instance ids.
    if (cur_layout_) {
        cur_layout_ = nullptr;
        ctx_->set_input_layout(nullptr);
    }
    if (!apply_pending(topology)) return;
    ctx_->draw_instanced(vertices, instances, 0);
}

void dx11_backend::draw_depth_triangle(float z) {
    // Runs on the executing thread while the recording thread may fill the command list, so the
    // corners go into the device's own buffer (GL orders the update after the draws before it).
    if (!ctx_ || !depth_triangle_) return;
    if (z != depth_triangle_z_) {
        const float corners[9] = {-1, -1, z, 3, -1, z, -1, 3, z};
        ctx_->update_subresource(depth_triangle_, 0, nullptr, corners, sizeof corners, sizeof corners);
        depth_triangle_z_ = z;
    }
    // Layout 8 has to be registered with set_input_layout() beforehand, and a pass must be
    // selected, since draw() goes through apply_pending().
    set_streams(8, depth_triangle_, nullptr);
    draw(rcmd_triangle_list, 0, 1);
}

void dx11_backend::clear_color(const float* rgba) {
    if (!ctx_) return;
    if (render_engine_state() == 1) {
        // A loading frame clears only the picture the loading screen goes on.
        if (base_rtv_ && base_rtv_->target_view) ctx_->clear_target(base_rtv_->target_view, rgba);
        return;
    }
    for (uint32_t i = 0; i < 3; ++i)
        if (bound_[i]) ctx_->clear_target(bound_[i], rgba);
}

void dx11_backend::clear_depth(float depth, uint32_t stencil) {
    if (ctx_ && bound_depth_)
        ctx_->clear_depth_stencil(bound_depth_, gpu::clear_depth | gpu::clear_stencil, depth,
                                  uint8_t(stencil & 0xffu));
}

void dx11_backend::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    // A dispatch has no use for a topology; the value is there because apply_pending() also sends
    // the compute shader, its constants and its views.
    if (!apply_pending(rcmd_triangle_list)) return;
    ctx_->dispatch(x, y, z);
    // Taken off at once, because D3D11 does not let a resource be read through a shader view while
    // it is bound for unordered access.
    ctx_->set_compute_uav(0, nullptr);
}

void dx11_backend::copy_to_readback(device_object* target_view) {
    auto* v = static_cast<gpu::view*>(target_view);
    if (!ctx_ || !v || !v->res) return;
    if (auto* copy = static_cast<gpu::texture*>(v->get_companion(gpu::companion::readback)))
        ctx_->copy_resource(copy, v->res);
}

void dx11_backend::query_begin(gpu_query* q) {
    if (ctx_) ctx_->begin(q);
}

void dx11_backend::query_end(gpu_query* q) {
    if (ctx_) ctx_->end(q);
}

bool dx11_backend::poll_query(gpu_query* q, uint32_t& samples) {
    uint64_t v = 0;
    if (!ctx_ || !q || !ctx_->get_data(q, &v)) return false;
    // The count is capped, so 70000 samples are reported as 65534 and 65535 does not occur. A
    // result that is not ready returns false at once and leaves `samples` alone.
    samples = v > 0xFFFEu ? 0xFFFEu : uint32_t(v);
    return true;
}

void dx11_backend::query_mark(uint32_t, uint32_t) {
    // Nothing is done under the lock: the call just waits until another thread that holds it lets
    // go.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
}

// ---- the dynamic buffer and the query pool --------------------------------------------------------------

uint8_t* dx11_backend::map_buffer(bool discard) {
    // A discard gives fresh memory and gives up the old contents. Without it the caller promises
    // not to write bytes the GPU may still read, so it must keep moving forward through the buffer
    // until the next discard. On null nothing is mapped, and unmap_buffer() must not follow.
    gpu::mapped m;
    if (!ctx_ || !dynamic_gl_ ||
        !ctx_->map(dynamic_gl_, 0, discard ? gpu::map_type::write_discard : gpu::map_type::write_no_overwrite,
                   &m))
        return nullptr;
    return m.data;
}

void dx11_backend::unmap_buffer() {
    if (ctx_ && dynamic_gl_) ctx_->unmap(dynamic_gl_, 0);
}

gpu_query* dx11_backend::create_query() {
    return dev_ ? dev_->create_query(false) : nullptr;
}

uint32_t dx11_backend::read_result(query_handle& h) {
    const uint64_t start = plat::counter();
    const uint64_t limit = plat::counter_frequency(); // one second
    for (;;) {
        uint64_t v = 0;
        bool got;
        {
            // Taken anew for each try and freed in between, so other threads can use the context
            // while this one waits.
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            got = ctx_ && ctx_->get_data(h.query, &v);
        }
        if (got) return uint32_t(v);
        // Checked after a try, so the result is asked for at least once.
        if (plat::counter() - start > limit) return query_object::no_result;
        taskpool* tp = render_tasks();
        // Runs a waiting task in place of idling and gives up its time slice when there is none. A
        // long task can stretch the wait past the second, as the clock is read between tasks.
        if (!(tp && tp->run_one())) plat::thread_offer_slice();
    }
}

// Gives 0 x 0 while there is no back buffer, as before init() or after destroy().
void dx11_backend::back_buffer_size(uint32_t* width, uint32_t* height) const {
    *width = back_buffer_ ? back_buffer_->desc.width : 0;
    *height = back_buffer_ ? back_buffer_->desc.height : 0;
}
