// The models the level keeps cached (one counted reference each) and a second list that is let go
// only when the engine asked for it. The lists belong to the animation resource manager beside its
// registries (instance() is the process manager's), so one owner holds every model.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"

class model_manager {
  public:
    ~model_manager();
    // Keeps one reference to the model in the cached list, or in the second list.
    bool cache(ref_counted* model, bool second_list = false);
    uint32_t cached_count() const { return cached_.size(); }
    uint32_t second_count() const { return second_.size(); }

    // Set by the engine when the second list must go with the next release.
    bool release_second = false;
    // Drops the cached list, and the second one when flagged (the flag is cleared).
    void release_cached();

    static model_manager* instance();

  private:
    u_vector<ref_ptr<ref_counted>> cached_;
    u_vector<ref_ptr<ref_counted>> second_;
};
