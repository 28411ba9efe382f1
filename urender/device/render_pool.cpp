#include "urender/device/render_pool.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/refs/render_resource.h"
#include "core/threading/spin_lock.h"

#include <atomic>

namespace {

struct render_pool {
    spin_lock lock;
    tlsf_t pool = nullptr;
    const char* block = nullptr;
};

// Built at compile time: the pool is whole before any static object's constructor asks for it.
constinit render_pool g_render_pool;

render_pool& pool_object() {
    return g_render_pool;
}

// Created once, by whichever thread first needs it; the others wait for the answer.
std::atomic<int> g_state{0}; // 0 not yet, 1 being made, 2 made (pool or none)

void create_pool() {
    render_pool& rp = pool_object();
    global_heap* heap = global_heap::instance();
    tlsf_t t = heap->add_pool("uRender", render_pool_bytes, nullptr);
    fail_if_text(!t, , "! [render] no room for the render pool: its arrays use the global heap");
    heap_pool info{};
    for (uint32_t i = 0, n = heap->pool_count(); i < n; ++i)
        if (heap->pool_info(i, &info) && info.pool == t) rp.block = static_cast<const char*>(info.memory);
    rp.pool = t;
}

render_pool& ready_pool() {
    if (g_state.load(std::memory_order_acquire) != 2) render_pool_init();
    return pool_object();
}

// The pool registers during static initialisation, while the heap's table still has room.
[[maybe_unused]] const tlsf_t g_startup_pool = render_pool_init();

} // namespace

tlsf_t render_pool_init() {
    int expected = 0;
    if (g_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        create_pool();
        g_state.store(2, std::memory_order_release);
    } else {
        while (g_state.load(std::memory_order_acquire) != 2)
            plat::cpu_relax(); // another thread is creating it
    }
    return pool_object().pool;
}

bool render_pool_owns(const void* p) {
    const render_pool& rp = ready_pool();
    const char* c = static_cast<const char*>(p);
    return rp.block && c >= rp.block && c < rp.block + render_pool_bytes;
}

void* render_pool_alloc(size_t size) {
    render_pool& rp = ready_pool();
    lock_guard<spin_lock> g(rp.lock);
    void* p = nullptr;
    if (size && rp.pool) p = (size % 16 == 0) ? tlsf_memalign(rp.pool, 16, size) : tlsf_malloc(rp.pool, size);
    if (p || !size) return p;
    // The pool is full: the global heap serves, its own lock taken inside ours.
    return (size % 16 == 0) ? mem_alloc_aligned(size, 16, "uRender") : mem_alloc(size, "uRender");
}

void render_pool_free(void* p) {
    if (!p) return;
    render_pool& rp = ready_pool();
    lock_guard<spin_lock> g(rp.lock);
    const char* c = static_cast<const char*>(p);
    if (rp.block && c >= rp.block && c < rp.block + render_pool_bytes)
        tlsf_free(rp.pool, p);
    else
        mem_free(p);
}

void resource_ptr_range::release(render_resource** first, render_resource** end) {
    for (render_resource** p = first; p != end; ++p) {
        render_resource* r = *p;
        if (r && r->release()) *p = nullptr;
    }
}
