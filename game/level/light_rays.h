// The beams the level's lights throw (a laser sight's, a lamp's backlight): each owner hands its
// beam in every frame it shows, and the level keeps the latest of each (owner, id) for the drawing
// side until it is handed in again, its lifetime ends or its owner takes it back. Any thread: the
// list is guarded by its own spin lock.
#pragma once

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

#include <cstdint>

struct light_ray_record {
    weak_ref owner;
    int32_t id = -1;
    // The beam's frame: its forward axis along the beam, its translation the beam's end.
    matrix frame = matrix::identity();
    float length = 0.0f;
    // What draws the beam (a model), or empty for a beam that only lights.
    str_shared visual;
    uint32_t until_ms = 0;
};

class level_light_rays {
  public:
    // The owner's beam of that id from now on, in place of the one it handed in before.
    void submit(const weak_ref& owner, int32_t id, const matrix& frame, float length,
                const str_shared& visual, uint32_t now_ms, uint32_t lifetime_ms);
    // The owner's beams of that id (-1: all of them) go; how many went.
    uint32_t remove(const weak_ref& owner, int32_t id);
    // Beams whose lifetime ended and beams of owners that are gone go.
    void expire(uint32_t now_ms);
    void clear();
    uint32_t count() const;
    // The owner's beam of that id, copied; false without one.
    bool find(const weak_ref& owner, int32_t id, light_ray_record& out) const;

  private:
    mutable spin_lock lock_;
    u_vector<light_ray_record> rays_;
};
