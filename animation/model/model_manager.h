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

    // A suit's first-person or hands model made ready for the visual that wears it: kept loaded and
    // bound to that visual (a model prepared before for another visual follows the new one). False
    // without a model or visual, or without memory.
    bool prepare_for_visual(ref_counted* model, ref_counted* visual);
    // The visual a model was last prepared for; null when none.
    const ref_counted* prepared_visual(const ref_counted* model) const;
    uint32_t prepared_count() const { return prepared_.size(); }

    static model_manager* instance();

  private:
    struct prepared_model {
        ref_ptr<ref_counted> model;
        ref_ptr<ref_counted> visual;
    };
    // Let go of with the cached list: the suits are read again with every level.
    u_vector<prepared_model> prepared_;
    u_vector<ref_ptr<ref_counted>> cached_;
    u_vector<ref_ptr<ref_counted>> second_;
};
