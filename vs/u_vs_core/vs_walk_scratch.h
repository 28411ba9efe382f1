// The entity lists a walk over script targets fills as it goes (a group's members, an entity's
// children), one a level of the walk in progress on this thread. They keep their storage between
// walks, so a walk in steady state takes nothing from the heap. A walk's callbacks may start
// another walk on the same thread: it takes the lists above the ones in use.
#pragma once

#include <cstdint>
#include <deque>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"

class vs_walk_scratch {
  public:
    vs_walk_scratch() : list_(take()) {}
    ~vs_walk_scratch() {
        list_.clear();
        --depth();
    }
    vs_walk_scratch(const vs_walk_scratch&) = delete;
    vs_walk_scratch& operator=(const vs_walk_scratch&) = delete;

    u_vector<weak_ref>& list() { return list_; }

  private:
    // A deque never moves its elements as it grows, so the lists below stay where their walks
    // hold them.
    static std::deque<u_vector<weak_ref>>& lists() {
        thread_local std::deque<u_vector<weak_ref>> l;
        return l;
    }
    static uint32_t& depth() {
        thread_local uint32_t d = 0;
        return d;
    }
    static u_vector<weak_ref>& take() {
        std::deque<u_vector<weak_ref>>& l = lists();
        if (depth() == l.size()) l.emplace_back();
        return l[depth()++];
    }

    u_vector<weak_ref>& list_;
};
