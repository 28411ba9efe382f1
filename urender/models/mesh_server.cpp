#include "urender/models/mesh_server.h"

#include "core/log/log.h"
#include "core/refs/render_resource.h"

mesh_server::~mesh_server() {
    destroy_pending();
}

void mesh_server::release_resource(render_resource* r) {
    if (!r) return;
    {
        lock_guard<named_lock> g(lock_);
        if (pending_.push_back(r)) return;
    }
    log_printf("! [render] release list full: resource destroyed at once");
    r->destroy();
}

uint32_t mesh_server::destroy_pending() {
    // Taken out under the lock and destroyed outside it: a destructor may release further resources,
    // which land in the (now empty) list for the next frame.
    u_vector<render_resource*> batch;
    {
        lock_guard<named_lock> g(lock_);
        if (pending_.empty()) return 0;
        batch = static_cast<u_vector<render_resource*>&&>(pending_);
    }
    const uint32_t n = batch.size();
    for (render_resource* r : batch)
        r->destroy();
    batch.free();
    return n;
}

uint32_t mesh_server::pending_count() {
    lock_guard<named_lock> g(lock_);
    return pending_.size();
}
