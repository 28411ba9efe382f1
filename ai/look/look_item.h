// look_item: one weighted, time-limited thing for an NPC to look at (a point or an entity), with an
// interest that ramps in and fades out, speed coefficients for the head and the eyes, a head turn
// limit and the two callbacks of the script that asked for it. look_item_list: the spin-locked
// vector the look manager and the motor keep items in, with the add, expiry and flush rules every
// owner shares, and the items' save format.
//
// Threads: every mutation of a list runs under its spin lock; the expiry's and the flush's end
// callbacks run after the lock is released, so a callback may add to the same list.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;

struct look_item {
    // An item of the given life: the duration is capped at 100,000,000 ms and the ramp, given in
    // seconds, is kept as a fraction of the life.
    static look_item make(uint32_t now, const delegate& on_reached, const delegate& on_end, float interest,
                          uint32_t duration_ms, float ramp_seconds, float speed_coef, float max_angle,
                          float clamp_angle, float look_probability, float eyes_speed_coef);

    // 0..1 at now: rises to 0.8 of the interest over the ramp, a smoothstep down over the last ramp.
    float weight(uint32_t now) const;
    // Not past its end, and its target alive when it follows one.
    bool is_alive(uint32_t now) const;
    bool io(archive_stream& ar, uint32_t now);

    vec4f pos{0.0f, 0.0f, 0.0f, 0.0f};
    delegate on_reached, on_end;
    weak_ref target;
    uint32_t start_time = 0, end_time = 0;
    float interest = 0.0f, ramp = 0.0f, speed_coef = 1.0f, eyes_speed_coef = 1.0f;
    bool look_at_target = false;
    float max_angle = 0.0f, clamp_angle = 0.0f;
    int32_t enabled = 1;
    uint32_t enable_time = 0;
    float look_probability = 1.0f;
};

class look_item_list {
  public:
    look_item_list() = default;
    look_item_list(const look_item_list&) = delete;
    look_item_list& operator=(const look_item_list&) = delete;

    // Nothing for an item that ends now. An unramped item of the same target goes (its interest
    // kept when it is larger and started in the same millisecond); the new one follows the target.
    void add_for_target(const weak_ref& target, const look_item& item, uint32_t now);
    // Nothing for an item that ends now; an item at the same point (within 0.001 per axis) goes.
    void add_at_point(const vec4f& point, const look_item& item, uint32_t now);
    // The last item takes its place (order not kept).
    void remove_at(uint32_t i);
    // The dead items go, the others keep their order; their end callbacks run after the unlock,
    // in list order. The number removed.
    uint32_t prune(uint32_t now);
    // Every item goes, without a callback.
    void clear();
    // Every item goes; every end callback runs, in list order, after the unlock.
    void flush();
    int32_t index_of(const weak_ref& target) const;
    uint32_t size() const;
    // A copy of item i (false past the end).
    bool item_at(uint32_t i, look_item& out) const;
    // Item i lasts at least its own life again from now (a life of 0: an hour), its end saturating;
    // false past the end.
    bool extend(uint32_t i, uint32_t now);
    // Item i's reached call, cleared in the list so it is made once (empty past the end).
    delegate take_reached(uint32_t i);
    // "items" and each item; a count above 65535 or past the bytes left fails the load with a line.
    bool io(archive_stream& ar, uint32_t now);

  private:
    void remove_at_locked(uint32_t i);
    mutable std::atomic<int32_t> lock_{0};
    u_vector<look_item> items_;
};
