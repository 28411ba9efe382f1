#include "urender/shaders/query_pool.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "urender/device/backend_api.h"

query_handle::~query_handle() {
    if (!query) return;
    if (query_object* pool = g_backend ? g_backend->queries : nullptr) {
        pool->give_back(*this);
        return;
    }
    query->release();
    query = nullptr;
}

query_object::~query_object() {
    shutdown_pool();
}

void query_object::setup_pool() {
    shutdown_pool();
    fail_if_text(!free_.reserve(pool_size), , "! [render] no memory for the query pool");
    for (uint32_t i = 0; i < pool_size; ++i)
        if (gpu_query* q = create_query()) free_.push_back(q);
    // Taken from the back: reversed, the first query made is the first taken.
    for (uint32_t i = 0, j = free_.size(); i + 1 < j; ++i, --j) {
        gpu_query* t = free_[i];
        free_[i] = free_[j - 1];
        free_[j - 1] = t;
    }
    serial_ = 0;
    initial_ = free_.size();
}

void query_object::shutdown_pool() {
    for (gpu_query* q : free_)
        q->release();
    free_.free();
}

void query_object::take(query_handle& h) {
    if (free_.empty()) return;
    // The list's reference passes to the handle; one the handle held goes back first.
    if (h.query) give_back(h);
    h.query = free_.back();
    free_.pop_back();
    h.serial = ++serial_;
}

void query_object::give_back(query_handle& h) {
    gpu_query* q = h.query;
    if (!q) return;
    h.query = nullptr;
    if (free_.push_back(q)) {
        q->add_ref(); // the list's reference
    }
    q->release(); // the handle's
}

uint32_t query_object::read_and_give_back(query_handle& h) {
    if (!h.query) return no_result;
    const uint32_t v = read_result(h);
    if (h.query) give_back(h);
    return v;
}
