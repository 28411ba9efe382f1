/*
 * Holds one state and one record per vertex in two arrays of equal length. State changes wait in a
 * queue under its own lock until apply_changes writes them. Resizing resets both arrays but keeps
 * the queue, so waiting changes land on the new graph.
 */
#include "ai/navigation/ground_graph.h"

#include <mutex>

#include "core/threading/serialised_action.h"

ground_graph::~ground_graph() {
    states_.free();
    records_.free();
    changes_.free();
}

bool ground_graph::resize(uint32_t vertex_count) {
    states_.free();
    records_.free();
    if (!vertex_count) return true;
    if (!states_.reserve(vertex_count) || !records_.reserve(vertex_count)) {
        // Failure leaves an empty graph, not the old one.
        states_.free();
        records_.free();
        return false;
    }
    for (uint32_t i = 0; i < vertex_count; ++i) {
        states_.push_back(vertex_open);
        records_.push_back(ai_vertex_record{});
    }
    return true;
}

bool ground_graph::set_vertex(uint32_t index, const ai_vertex_record& r) {
    if (index >= records_.size()) return false;
    records_[index] = r;
    return true;
}

void ground_graph::queue_change(uint32_t vertex, uint8_t new_state) {
    std::lock_guard<spin_lock> hold(changes_lock_);
    changes_.push_back(change{vertex, new_state});
}

uint32_t ground_graph::apply_changes() {
    {
        std::lock_guard<spin_lock> hold(changes_lock_);
        if (changes_.empty()) return 0;
    }
    serialised_action_scope serialised(apply_holder);
    u_vector<change> taken;
    {
        std::lock_guard<spin_lock> hold(changes_lock_);
        // Emptying the queue under the lock lets on_change queue more, which waits for the next
        // call.
        taken = static_cast<u_vector<change>&&>(changes_);
        changes_ = u_vector<change>();
    }
    uint32_t applied = 0;
    for (const change& c : taken) {
        // Checked here because the size may have changed since queueing: vertex 7 is skipped,
        // uncounted, in a graph of 5.
        if (c.vertex >= states_.size()) continue;
        states_[c.vertex] = c.state;
        on_change(c.vertex, c.state);
        ++applied;
    }
    taken.free();
    return applied;
}
