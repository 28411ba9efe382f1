// The entity manager as the shell sees it: a per-frame step and the destroy queue drained once per
// frame. Entities themselves arrive with the object model and entity base.
#pragma once

#include <cstdint>

class entity_manager {
  public:
    virtual ~entity_manager() = default;
    virtual void frame_step() { ++steps_; }
    virtual void process_destroy_queue() {}
    uint32_t steps() const { return steps_; }

  private:
    uint32_t steps_ = 0;
};

extern entity_manager* g_entity_manager;
