// ik_request and ik_request_buckets: what the animation graph asks of the skeleton's IK chains in
// one animator update, and the per-update buckets that sort those requests by chain.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

// Request kinds: 1 a target relative to a reference bone, 3 a foot on the ground (the only kind
// that locks), 4 a release, 5 an attach target, 6 a lock limit, 7 and 8 ground kinds without
// locking.
enum : uint8_t {
    ik_kind_relative = 1,
    ik_kind_ground = 3,
    ik_kind_release = 4,
    ik_kind_attach = 5,
    ik_kind_lock_limit = 6,
};

struct ik_request {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f position{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
    uint16_t chain = 0xFFFF;
    uint16_t slot = 0xFFFF;
    uint8_t kind = 0;
    float weight = 0.0f;
    float weight_scale = 1.0f;
    float lock = 0.0f;
    float phase = 0.0f;
    float probe_height = 0.0f;
    float attach_distance = 0.0f;
    float height_offset = 0.0f;
    uint16_t reference_bone = 0xFFFF;
    str_shared name;

    float effective_weight() const { return weight * weight_scale; }
};

class ik_request_buckets {
  public:
    using bucket = u_small_vector<ik_request, 4>;

    ik_request_buckets() = default;
    ik_request_buckets(const ik_request_buckets&) = delete;
    ik_request_buckets& operator=(const ik_request_buckets&) = delete;
    ~ik_request_buckets() { release(); }

    // One empty bucket per chain; the previous time takes the last update's.
    void begin(uint32_t chains, int32_t time_ms, bool network_game);
    // Drops a request lighter than 0.001 or naming no bucket; one heavier than 0.999 (but a lock
    // limit) empties its bucket first, and a release that heavy is then dropped too.
    void add(const ik_request& r);
    void distribute(const ik_request* requests, uint32_t count);
    // Heaviest first; equal weights keep their order.
    static void sort_bucket(bucket& b);
    // Every bucket emptied and returned.
    void release();

    uint32_t bucket_count() const { return count_; }
    bucket& at(uint32_t chain) { return buckets_[chain]; }
    const bucket& at(uint32_t chain) const { return buckets_[chain]; }
    int32_t time() const { return time_; }
    int32_t previous_time() const { return previous_time_; }
    bool network_game() const { return network_; }

    static constexpr uint32_t max_chains = 12;

  private:
    bucket buckets_[max_chains];
    uint32_t count_ = 0;
    int32_t previous_time_ = -1, time_ = -1;
    bool network_ = false;
};
