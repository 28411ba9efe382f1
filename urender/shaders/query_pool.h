// The occlusion query pool of the device's query object.
//
// 1536 queries are made once at device start and circulate from then on: the light and visibility
// code takes one into a query_handle, records the begin and end commands around the draw it wants
// counted, later reads the visible sample count and gives the query back. Taking and giving back
// are array operations; the list is reversed after creation, so the first query made is the first
// taken. The graphics API's share (making one query, reading its result) comes from the device
// that derives from this class.
//
// The free list has no lock: take and give back run on the thread that records light visibility
// (and on the thread that tears the light lists down). The reads take "rbackend" in the device.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

#include "platform/gpu/gpu_types.h"

using gpu_query = plat::gpu::query;

// A taken query and the serial of the take. Its destructor gives the query back to the
// process-wide pool (the device's) and drops the reference.
struct query_handle {
    gpu_query* query = nullptr;
    uint32_t serial = 0;

    query_handle() = default;
    query_handle(const query_handle&) = delete;
    query_handle& operator=(const query_handle&) = delete;
    ~query_handle();
};

class query_object {
  public:
    static constexpr uint32_t pool_size = 1536;
    static constexpr uint32_t no_result = 0xFFFF;

    virtual ~query_object();

    // The pool's share of the device's set-up: makes the queries (first made = first taken).
    void setup_pool();
    // Releases every query of the free list and frees it.
    void shutdown_pool();

    // Moves a query into the handle and numbers the take; with the list empty nothing happens
    // (the handle keeps what it held, the serial counter stays).
    void take(query_handle& h);
    // A handle holding a query gives it back and is empty afterwards; an empty one is left alone.
    void give_back(query_handle& h);
    // The visible sample count, 0xFFFF when no result came; the query goes back to the pool. An
    // empty handle answers 0xFFFF and reads nothing.
    uint32_t read_and_give_back(query_handle& h);

    uint32_t free_count() const { return free_.size(); }
    uint32_t serial_counter() const { return serial_; }
    uint32_t initial_count() const { return initial_; }

  protected:
    // One new query with a reference for the caller, null when the device cannot make it.
    virtual gpu_query* create_query() = 0;
    // The visible samples of the handle's query, or 0xFFFF when no result arrived within 1000 ms.
    virtual uint32_t read_result(query_handle& h) = 0;

  private:
    u_vector<gpu_query*> free_;
    uint32_t serial_ = 0;
    uint32_t initial_ = 0;
};
