// anim_request_view: the request side of a model's animation graph instance, as the entities that ask
// it for named requests see it. The graph runs a request through its stages and calls the three
// stage delegates it was given; it reports the motion it is playing for root movement.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class anim_request_view {
  public:
    virtual ~anim_request_view() = default;
    // The caller's context, handed over before every other call.
    virtual void set_context(uintptr_t a, uintptr_t b) = 0;
    virtual void reset() = 0;
    virtual void update() = 0;
    virtual void stop() = 0;
    // Starts the named request; 0 when it cannot run, otherwise the graph's handle of it.
    virtual int32_t run_request(const str_shared& name, float weight, const delegate& begin0,
                                const delegate& begin1, const delegate& end, uint32_t flag,
                                uint32_t extra) = 0;
    // Whether the named request could run now (0: no).
    virtual int32_t can_run(const str_shared& name) = 0;
    // The playing motion's length in seconds, its displacement over it, and its transform.
    virtual float motion_duration() = 0;
    virtual bool motion_displacement(vec3f& out) = 0;
    virtual bool motion_transform(matrix& out) = 0;
};

// The graph of a model: how many parameters an instance binds.
class anim_graph {
  public:
    virtual uint32_t parameter_count() const = 0;

  protected:
    ~anim_graph() = default;
};
