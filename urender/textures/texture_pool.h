// texture_pool: the fixed slots streamed textures live in. Two chains (0 BC1, 1 BC3; the chain is
// also its slots' device format code), four size classes each. A streamable texture enters the 64
// class on its first load and climbs one class at a time: once a frame the best-scoring texture of
// a class takes the weakest slot of the next class when it scores more than 5 % above it, and
// only the new top level (or the whole 512 chain) is read. Device memory for streaming is fixed.
//
// Threads: choice, placement and completion run under the manager's "shading" lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"

namespace plat::gpu {
class view;
}
class texture;
struct texture_metadata;
struct texture_pool;

struct texture_slot {
    ref_ptr<texture> occupant;
    plat::gpu::view* view = nullptr; // made with the pool, one reference
    int32_t pending = 0;             // 1 while the source or target of a promotion in flight
    int16_t size = 0;                // the pool's size
    int16_t occupant_size = 0;       // the occupant's smaller edge (0 when empty)
};

// Where a promotion's file read goes (the file requests implement it); the completion comes back
// through texture_pool::complete.
class texture_stream_queue {
  public:
    virtual void queue_stream(const char* path, texture_pool* upper) = 0;

  protected:
    ~texture_stream_queue() = default;
};

struct texture_pool {
    static constexpr uint32_t classes = 4; // 2048, 1024, 512, 64
    static constexpr float margin = 1.05f; // keeps two similar scores from trading slots back and forth

    ~texture_pool();

    // The four pools of a chain with their slot counts, largest first (no device textures yet).
    static bool init_chain(texture_pool (&pools)[classes], uint8_t chain);
    // The device texture of every slot (full chain for the 512 class and above).
    bool create_textures();
    void release_textures();

    // The streaming score: priority decayed by the time since the last use, quartered for a
    // multiplied detail below priority 1. 0 for none.
    static float score(const texture* t, uint32_t now);
    // The weakest slot not pending (the first of equal scores); null when all are pending.
    texture_slot* find_victim(uint32_t now);
    static void place(texture_slot* s, texture* t);
    static void release_slot(texture_slot* s);
    // One promotion step from lower into upper; true while upper has one in flight.
    static bool promote(texture_pool& lower, texture_pool& upper, float minimum, uint32_t now,
                        texture_stream_queue& queue);
    // Whether a promotion into that class reads the crunched form of the level file: a streamed
    // colour or bump map, unless a BC1 map whose partial alpha crunching would lose.
    static bool streamed_crunched(const texture_metadata& m, uint32_t size);
    // The file a promotion into a class of that size reads for the texture.
    static bool stream_file_name(const texture* t, uint32_t size, char* out, uint32_t capacity);
    // A streamed read's completion (null data: only the pending state clears).
    void complete(const uint8_t* data, uint32_t size);

    u_vector<texture_slot> slots;
    int32_t size = 0;
    uint8_t chain = 0;
    int32_t kind = 0;
    float best_score = 0.0f;
    texture_slot* pending_source = nullptr;
    texture_slot* pending_target = nullptr;
    // Promotions into this class that swapped their slots (a read that came back empty does not).
    uint32_t swaps = 0;
};
