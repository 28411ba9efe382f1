#include "urender/models/frame_pool.h"

#include "core/log/log.h"
#include "core/refs/render_resource.h"
#include "core/threading/lock_guard.h"

render_frame_pool::~render_frame_pool() {
    destroy();
}

bool render_frame_pool::create_buffers(dx11_backend& device, uint32_t vertices, uint32_t indices) {
    buffers_.release();
    upload_size_ = 0;
    return buffers_.create(device, vertices, indices);
}

void render_frame_pool::destroy() {
    run_deferred_destroys();
    buffers_.release();
    upload_size_ = 0;
}

void render_frame_pool::defer_destroy(render_resource* r) {
    if (!r) return;
    {
        lock_guard<named_lock> g(lock_);
        if (deferred_.push_back(r)) return;
    }
    log_printf("! [render] release list full: resource destroyed at once");
    r->destroy();
}

uint32_t render_frame_pool::run_deferred_destroys() {
    // Taken out under the lock and destroyed outside it: a destructor may release further
    // resources, which land in the (now empty) list for the next frame.
    u_vector<render_resource*> batch;
    {
        lock_guard<named_lock> g(lock_);
        if (deferred_.empty()) return 0;
        batch = static_cast<u_vector<render_resource*>&&>(deferred_);
    }
    const uint32_t n = batch.size();
    for (render_resource* r : batch)
        r->destroy();
    batch.free();
    return n;
}

uint32_t render_frame_pool::deferred_count() {
    lock_guard<named_lock> g(lock_);
    return deferred_.size();
}
