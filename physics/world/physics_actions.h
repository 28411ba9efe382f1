// physics_action_list: the physics requests, work that runs once per physics step, such as pushing
// an object for a while or pulling satellites toward a target. Each step updates every request with
// the elapsed seconds and deletes those that report themselves finished; an object or owner going
// away is announced to every request, which lets go of what it held. Requests are queued from the
// game thread and stepped on the thread that steps the world; the list's spin lock guards the list,
// never a request's run.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

class physics_request;

// Sees the requests that act on entities (pushes and attractions); the others never call it.
class physics_request_visitor {
  public:
    virtual uint32_t on_request(physics_request_visitor& self, physics_request& request) = 0;

  protected:
    ~physics_request_visitor() = default;
};

class physics_request {
  public:
    virtual ~physics_request() = default;
    virtual bool is_finished() = 0;
    // The requests that act on an entity hand themselves to the visitor; the rest answer 0.
    virtual uint32_t visit(physics_request_visitor&) { return 0; }
    // Something the action may hold goes away (an object, its physics description, a script block).
    virtual void on_removed(const void* object) = 0;
    virtual void update(float seconds) = 0;
    // Who queued the action (the entity whose script asked for it); null for nobody.
    virtual const void* source() const { return nullptr; }
    // The shell or object the action pushes; null for none.
    virtual const void* target() const { return nullptr; }
};

class physics_action_list {
  public:
    ~physics_action_list() { clear(); }
    // Takes the action over; false (the action deleted) when the list cannot grow.
    bool add(physics_request* a);
    // Deletes every action queued by the source or aimed at the target (null matches nothing).
    uint32_t remove_from(const void* source);
    uint32_t remove_aimed_at(const void* target);
    // Every request that accepts the visitor, in queue order, under the list's lock (the visitor
    // must not queue or remove requests); the sum of the visitor's answers.
    uint32_t visit(physics_request_visitor& v);
    // One physics step: every action updates, then the finished ones go.
    void step(float seconds);
    void notify_removed(const void* object);
    void clear();
    uint32_t size() const { return actions_.size(); }
    uint32_t step_count() const { return steps_; }

  private:
    template <class F> uint32_t remove_where(F&& match);

    u_vector<physics_request*> actions_;
    uint32_t steps_ = 0;
    spin_lock lock_;
};
