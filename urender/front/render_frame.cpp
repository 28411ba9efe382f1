#include "urender/front/render_frame.h"

#include "urender/models/skinned_bounds.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/sectors.h"

void render_frame::prepare(uint32_t frame_us) {
    const uint32_t slot = ring_count_ % ring_size;
    ring_[slot] = frame_us;
    ++ring_count_;
    uint64_t sum = 0;
    uint32_t n = 0;
    for (uint32_t v : ring_)
        if (v) {
            sum += v;
            ++n;
        }
    frame_rate_ = n ? float(double(n) * 1000000.0 / double(sum)) : 30.0f;
    if (sampling_ && n && slot == ring_size - 1)
        bench_[bench_count_++ % bench_size] = float(double(sum) / double(n)) * 0.001f;
}

float render_frame::frame_rate_average(uint32_t* quality, uint32_t applied_quality) {
    if (!quality) {
        sampling_ = true;
        bench_count_ = 0;
        bench_[0] = 0.0f;
        return 1000.0f;
    }
    *quality = applied_quality;
    sampling_ = false;
    float sum = 0.0f;
    uint32_t n = 0;
    for (float v : bench_)
        if (v != 0.0f) {
            sum += v;
            ++n;
        }
    return n ? float(n) * 1000.0f / sum : 1000.0f;
}

void render_frame::render(int32_t type, frame_host& host) {
    if (type == -1) {
        host.stream_textures();
        host.dispatch_io(2);
        host.begin_frame();
        host.levelless_overlay();
        host.submit();
        host.finish_frame();
        return;
    }
    frame_type = type;
    // What was queued since the last frame is refreshed by this frame's jobs.
    if (bounds) bounds->begin_frame();
    // A device reset in progress holds the guard above 0; the frame holds it at -1.
    for (;;) {
        int32_t idle = 0;
        if (reset_guard.compare_exchange_strong(idle, -1, std::memory_order_acq_rel)) break;
        host.sleep_ms(20);
    }
    if (host.video_playing()) {
        host.stream_textures();
        host.dispatch_io(2);
        host.sleep_ms(10);
        host.join("crender::render/V");
        reset_guard.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (!level_loaded || !level_sectors) {
        host.dispatch_io(2);
        host.begin_frame();
        host.levelless_overlay();
        host.submit();
        host.finish_frame();
        reset_guard.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    level_sectors->update(camera, feature_flags);
    // Every level frame is one warm-up frame less, whichever road it takes: the warm-up frames turn
    // the view around the scene, and a camera that found its sector at once must not keep turning
    // (nor keep the loading screen up, which hides as the warm-up ends).
    if (warmup_frames && *warmup_frames) --*warmup_frames;
    if (!level_sectors->camera_sector() && !(level_sectors->feature_copy() & 0x80)) {
        host.join("crender::render/1");
        reset_guard.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    scene_frame(host);
    reset_guard.fetch_add(1, std::memory_order_acq_rel);
}

void render_frame::scene_frame(frame_host& host) {
    frustum view;
    frustum::from_matrix(view, view_projection, 0x1F);
    frustum::select_test(view);
    // Device changes: a reset covers a settings change.
    if (settings_change) {
        if (reset_request)
            host.reset_device();
        else
            host.apply_settings();
        settings_change = reset_request = false;
    } else if (reset_request) {
        host.reset_device();
        reset_request = false;
    } else if (!shader_reload.empty()) {
        host.apply_settings();
        host.reload_shaders(shader_reload == "1" ? nullptr : shader_reload.c_str());
        shader_reload.clear();
    }
    main_view.reset();
    if (scene.source) scene.source->begin_views();
    scene.level_sectors = level_sectors;
    scene.list_hints = list_hints;
    scene.camera_position = {camera.position.x, camera.position.y, camera.position.z, 1.0f};
    // Here rather than from the game's frame, which may run past this frame's reflections.
    if (scene.source) scene.source->add_water_surfaces();
    // Started before the device's begin-frame, so it runs while the frame prepares the rest.
    main_view.init(&main_list_hint, view_camera, level_sectors->camera_sector(), view, view_projection,
                   vec4f{camera.position.x, camera.position.y, camera.position.z, 0.0f}, main_view_flags,
                   lights_from_traversal ? 0x1000Du : 0x10009u, nullptr, scene);
    host.start_shadow_views();
    // The camera view is synchronous: the frame starts it itself (serially, before begin-frame).
    traverse_task(&main_view);
    host.dispatch_io(2);
    host.stream_textures();
    host.begin_frame();
    dispatcher(host);
    host.submit();
    host.overlay();
    if (drawer && !main_view.lists[2].empty()) {
        drawer->draw_list_ordered(main_view.lists[2].data(), main_view.lists[2].size());
        main_view.lists[2].clear();
    }
    host.submit();
    host.join("crender::render/2");
    host.finish_frame();
}

void render_frame::dispatcher(frame_host& host) {
    for (uint32_t step = 1; step <= 21; ++step) {
        // The main view's lists are complete before any pass reads them.
        if (step == 5) main_view.wait();
        if (step == 8 && bounds) bounds->start(bounds_jobs, bounds_pool);
        host.dispatcher_step(step);
        if (step == 11 && drawer) drawer->draw_list_grouped(main_view.lists[0]);
    }
}
