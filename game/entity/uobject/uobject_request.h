// uobject_request: an entity's named request to its animation controller and how far the request
// got: its two begin points and its end. The controller reports the stages through the entity's
// named callbacks; the entity forwards them here. A request that cannot start counts as finished at
// once, so an owner waiting for its end never hangs. Saved with the owner's dynamic state.
#pragma once

#include <cstdint>

#include "animation/graph/anim_request_view.h"
#include "core/containers/u_small_vector.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

class archive_stream;
class uobject;

// Binds a graph's parameters: the object whose parameters a request drives.
class request_parameter_owner {
  public:
    virtual void bind_parameters(u_small_vector<vs_value, 8>& list) = 0;

  protected:
    ~request_parameter_owner() = default;
};

class uobject_request {
  public:
    // slot: the owner's controller pointer, which may be null or change; entity: whose callbacks the
    // stages reach.
    uobject_request(anim_request_view* const* slot, uobject* entity) : slot_(slot), entity_(entity) {}
    virtual ~uobject_request() = default;
    uobject_request(const uobject_request&) = delete;
    uobject_request& operator=(const uobject_request&) = delete;

    // The stages of the named request; another request's name changes nothing.
    virtual void stage_begin0(const str_shared& name);
    virtual void stage_begin1(const str_shared& name);
    virtual void stage_end(const str_shared& name);

    // With a graph the parameter list takes its size, every value none; with an owner the owner
    // binds its parameters to it. Without an owner the controller is reset and the list and slot
    // emptied. Either way the request counts as finished.
    void bind(request_parameter_owner* owner, const anim_graph* graph, uintptr_t a, uintptr_t b);
    void refresh();
    // The controller's handle of the started request; 0 (finished at once) without a controller or
    // when it refuses.
    int32_t start(const str_shared& name, uint32_t flag);
    int32_t start_with(const str_shared& name, const delegate& begin0, const delegate& begin1,
                       const delegate& end, uint32_t flag, uint32_t extra);
    bool probe(const str_shared& name);
    int32_t test(const str_shared& name);
    void reset();
    // The playing motion's mean velocity; false and zero without one.
    bool velocity(vec3f& out);
    float speed();
    bool heading(float& out);

    bool io_state(archive_stream& ar);

    bool finished() const { return end_reached != 0; }
    anim_request_view* controller() const { return slot_ ? *slot_ : nullptr; }

    str_shared name;
    uint8_t begin0_reached = 0;
    uint8_t begin1_reached = 0;
    uint8_t end_reached = 0;
    u_small_vector<vs_value, 8> parameters;

  private:
    void finish_all() { begin0_reached = begin1_reached = end_reached = 1; }

    anim_request_view* const* slot_;
    uobject* entity_;
    request_parameter_owner* owner_ = nullptr;
    uintptr_t context_[2] = {0, 0};
};
