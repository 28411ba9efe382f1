/*
 * Keeps a locked list of owned requests and runs them once per step. step moves the whole list
 * out, updates the requests without the lock, and merges the survivors back ahead of newcomers.
 * The removal calls and clear share remove_where, which unlinks under the lock and deletes after
 * it.
 */
#include "physics/world/physics_actions.h"

#include "core/threading/lock_guard.h"

bool physics_action_list::add(physics_request* a) {
    if (!a) return false;
    lock_guard<spin_lock> hold(lock_);
    if (actions_.push_back(a)) return true;
    delete a;
    return false;
}

template <class F> uint32_t physics_action_list::remove_where(F&& match) {
    u_vector<physics_request*> gone;
    {
        lock_guard<spin_lock> hold(lock_);
        // Going backwards keeps the indices still to be visited valid after an erase.
        for (uint32_t i = actions_.size(); i-- > 0;)
            if (match(actions_[i])) {
                gone.push_back(actions_[i]);
                actions_.erase(i);
            }
    }
    // The lock is released by now, so a request's destructor does not run under it.
    for (physics_request* a : gone)
        delete a;
    return gone.size();
}

uint32_t physics_action_list::remove_from(const void* source) {
    if (!source) return 0;
    return remove_where([source](physics_request* a) { return a->source() == source; });
}

uint32_t physics_action_list::remove_aimed_at(const void* target) {
    if (!target) return 0;
    // Only what acts on an entity has a target: the visitor finds it, the others never match.
    struct aimed final : physics_request_visitor {
        const void* target;
        explicit aimed(const void* t) : target(t) {}
        uint32_t on_request(physics_request_visitor&, physics_request& r) override {
            return r.target() == target ? 1u : 0u;
        }
    } match(target);
    // A request that ignores visitors answers 0 and therefore stays in the list.
    return remove_where([&match](physics_request* a) { return a->visit(match) != 0; });
}

uint32_t physics_action_list::visit(physics_request_visitor& v) {
    lock_guard<spin_lock> hold(lock_);
    uint32_t sum = 0;
    for (physics_request* a : actions_)
        sum += a->visit(v);
    return sum;
}

void physics_action_list::step(float seconds) {
    // Actions run outside the lock: one may queue another meanwhile, which waits for the next step.
    u_vector<physics_request*> running;
    {
        lock_guard<spin_lock> hold(lock_);
        ++steps_;
        running = static_cast<u_vector<physics_request*>&&>(actions_);
        // Leaves the list empty whatever state the move left it in.
        actions_ = u_vector<physics_request*>();
    }
    u_vector<physics_request*> kept;
    for (physics_request* a : running) {
        a->update(seconds);
        if (a->is_finished())
            delete a;
        else
            kept.push_back(a);
    }
    lock_guard<spin_lock> hold(lock_);
    // Survivors come first, then what was queued during the updates: if A, B and C run, B finishes
    // and A queues D, the list becomes A, C, D.
    for (physics_request* a : actions_)
        kept.push_back(a);
    actions_ = static_cast<u_vector<physics_request*>&&>(kept);
}

void physics_action_list::notify_removed(const void* object) {
    lock_guard<spin_lock> hold(lock_);
    // on_removed runs with the list's lock held, unlike update.
    for (physics_request* a : actions_)
        a->on_removed(object);
}

void physics_action_list::clear() {
    remove_where([](physics_request*) { return true; });
}
