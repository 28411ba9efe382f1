// render_resources: what a test or benchmark run makes resident before its first measured frame.
// While a level loads, the parts of resources it will need are asked for (a resource and a 16-bit
// part id); prefetch_level then sorts them, drops the duplicates and hands them grouped per
// resource to that resource's streamer, asks every streamer for the rest of its streamable
// resources whole, and runs the streamers until nothing is left to bring in (twice, for what the
// first pass made room for).
//
// Threads: request_part may be called from any thread (one lock); prefetch_level runs on the main
// thread after the load.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/render_resource.h"
#include "core/threading/spin_lock.h"

// The side of a resource kind that streams it.
class resource_streamer {
  public:
    // Those parts of the resource (ascending, no duplicates).
    virtual void stream_parts(render_resource* resource, const uint16_t* parts, uint32_t count) = 0;
    // Every streamable resource of the streamer's kind whole, but those that had parts asked for
    // (`asked`, sorted by address).
    virtual void stream_rest_whole(const render_resource* const* asked, uint32_t count) = 0;
    // One turn of streaming; false once a turn brought nothing in and nothing is in flight.
    virtual bool stream_step() = 0;

  protected:
    ~resource_streamer() = default;
};

class render_resources {
  public:
    // The turns a streamer runs at most per pass: a streamer that keeps finding work is cut off.
    static constexpr uint32_t max_turns = 4096;

    ~render_resources();
    bool add_streamer(resource_streamer* s);
    void remove_streamer(resource_streamer* s);
    // Kept (with a reference) until prefetch_level; false when it cannot be kept.
    bool request_part(resource_streamer* s, render_resource* r, uint16_t part);
    uint32_t pending_count();
    // Issues the kept requests, then the rest whole, then runs every streamer to completion twice.
    // Returns the part requests issued (duplicates dropped).
    uint32_t prefetch_level();
    // Drops the kept requests (a level that goes before its run starts).
    void clear();

  private:
    struct part_request {
        resource_streamer* streamer;
        render_resource* resource; // one reference
        uint16_t part;
    };
    spin_lock lock_;
    u_vector32<part_request> pending_;
    u_vector<resource_streamer*> streamers_;
};
