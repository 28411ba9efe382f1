// listener_list: the pointers of listeners a subject tells of its events but does not own. A
// listener is listed once however often it asks, and leaves when it stops or goes; the subject
// tells them in the order they came.
#pragma once

#include "core/containers/u_vector.h"

template <class L> class listener_list {
  public:
    // False when it was listed already (nothing changes).
    bool add(L* l) {
        if (!l || index_of(l) >= 0) return false;
        list_.push_back(l);
        return true;
    }
    // False when it was not listed.
    bool remove(L* l) {
        const int32_t i = index_of(l);
        if (i < 0) return false;
        list_.erase(uint32_t(i));
        return true;
    }
    int32_t index_of(const L* l) const {
        for (uint32_t i = 0; i < list_.size(); ++i)
            if (list_[i] == l) return int32_t(i);
        return -1;
    }
    uint32_t size() const { return list_.size(); }
    L* operator[](uint32_t i) const { return list_[i]; }
    // Each listed one once, in order; one that leaves meanwhile is not called again.
    template <class F> void each(F&& f) const {
        u_vector<L*> copy;
        for (uint32_t i = 0; i < list_.size(); ++i)
            copy.push_back(list_[i]);
        for (uint32_t i = 0; i < copy.size(); ++i)
            if (index_of(copy[i]) >= 0) f(*copy[i]);
    }

  private:
    u_vector<L*> list_;
};
