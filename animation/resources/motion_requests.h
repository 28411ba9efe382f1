// motion_request_list: the motions a level load wants, gathered while it loads and flushed to the
// skeletons' motion sets afterwards. Names wait in arrival order until they are resolved against
// every skeleton; names asked for in one named set wait beside them, to be bound in that set only;
// requests are (counted skeleton, motion id) pairs in arrival order, repeats allowed until the
// flush. The resource manager owns the process's list and resolves and flushes it; a loader
// without a manager is handed one by its caller.
//
// Threads: no lock; the level load and the model creation fill it, never at the same time.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class skeleton;

struct motion_request {
    ref_ptr<skeleton> owner;
    uint16_t id = 0xFFFF;
};

struct set_motion_request {
    str_shared set;
    str_shared motion;
};

class motion_request_list {
  public:
    motion_request_list() = default;
    motion_request_list(const motion_request_list&) = delete;
    motion_request_list& operator=(const motion_request_list&) = delete;

    // A non-empty name, wanted in every skeleton that has a motion of that name.
    void request_motion_name(const str_shared& name);
    // A named set binds the motion in that set alone; an empty set name, or one starting with "$"
    // (a set the owner picks at run time), is never searched: the name waits for every skeleton.
    void request_skeleton_motion(const str_shared& skeleton_name, const str_shared& motion_name);
    // Nothing for 0xFFFF or a skeleton being destroyed; dropped when the list cannot grow.
    void request_motion(skeleton* owner, uint16_t id);
    // Frees the pending names and the requests, releasing every reference.
    void clear_requests();

    const u_vector32<str_shared>& pending_names() const { return names_; }
    const u_vector32<motion_request>& requests() const { return requests_; }
    const u_vector32<set_motion_request>& set_requests() const { return set_requests_; }
    // For the manager's resolution and flush.
    u_vector32<str_shared>& pending_names() { return names_; }
    u_vector32<motion_request>& requests() { return requests_; }

  private:
    u_vector32<str_shared> names_;
    u_vector32<set_motion_request> set_requests_;
    u_vector32<motion_request> requests_;
};
