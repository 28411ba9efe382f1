// timed_visuals: models drawn for a limited time at a transform that follows their owner entity
// (lamp beams, bullet tracers). Owners add or refresh an entry by (owner, visual, key); every frame
// the level draws the entries whose owner is alive and carries over those still due, advancing an
// interpolating entry's scale from its start to its end scale and its fade level from full to none.
//
// Threads: adders may run on any thread; the frame pass runs on one. The front list is guarded by a
// spin lock held only for its own changes; the frame pass draws from the back list outside it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "urender/models/render_model.h"

class uobject;

// The render instance's parameter word: the fade level (a 16-bit fraction of life left) in bits 8 to
// 23 and again in 28 to 43, and the interpolate flag.
constexpr uint64_t timed_visual_interpolate_bit = uint64_t(1) << 26;

struct timed_visual {
    uint64_t params = 0;
    // Columns 0 to 2 the scaled basis vectors, column 3 the position.
    matrix_43T transform = matrix_43T::identity();
    vec3f start_scale{1, 1, 1}, end_scale{1, 1, 1};
    weak_ref owner;
    ref_ptr<render_model> visual;
    uint32_t due = 0;      // game milliseconds; the entry lives while the clock is below it
    uint32_t duration = 0; // its life as last set
    int32_t key = 0;

    uint16_t fade() const { return uint16_t((params >> 8) & 0xFFFF); }
    vec3f scale() const;
};

class timed_visuals {
  public:
    // What the frame pass draws through (the render front end in the game).
    class sink {
      public:
        virtual void draw(const timed_visual& v) = 0;

      protected:
        ~sink() = default;
    };

    ~timed_visuals();

    // The core operation: the entry of (owner, visual, key) takes the values unless it is already due
    // later; a new one is appended. Nothing for an owner that is not alive. With interpolate the
    // scale and fade follow the life left at `now`.
    void put(uobject* owner, render_model* visual, const matrix_43T& transform, const vec3f& start_scale,
             const vec3f& end_scale, uint32_t due, uint32_t duration, int32_t key, bool interpolate,
             uint32_t now);
    // The transform: the rotation's basis vectors scaled by start_scale, at the position; due after
    // `lifetime` milliseconds.
    void add_scaled(uobject* owner, render_model* visual, const vec3f& position, const matrix& rotation,
                    const vec3f& start_scale, const vec3f& end_scale, uint32_t lifetime, int32_t key,
                    bool interpolate, uint32_t now);
    // A beam of that length along the rotation's third axis.
    void add(uobject* owner, render_model* visual, const vec3f& position, const matrix& rotation,
             float length, uint32_t lifetime, int32_t key, bool interpolate, uint32_t now);
    // The owner's first entry with the key is dropped at the next frame.
    void remove(const uobject* owner, int32_t key);
    // Draws the entries of live owners and carries over those still due at `now`. The entries drawn.
    uint32_t frame_pass(sink* to, uint32_t now);

    uint32_t size();

  private:
    spin_lock lock_;
    u_vector<timed_visual> front_, back_;
};
