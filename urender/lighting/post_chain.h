// post_chain: the post-processing and target chain as it stands before its passes exist. The front
// end creates it after the light server and destroys it before; around a device reset it lets its
// size-dependent targets go and makes them again, which is all this form keeps track of.
#pragma once

#include <cstdint>

class post_chain {
  public:
    // Its full-screen targets; false when they could not be made (none are made yet).
    bool init() {
        targets_ = true;
        return true;
    }
    void release_targets() { targets_ = false; }
    void recreate_targets() {
        targets_ = true;
        ++recreations_;
    }
    bool has_targets() const { return targets_; }
    uint32_t recreations() const { return recreations_; }

  private:
    bool targets_ = false;
    uint32_t recreations_ = 0;
};
