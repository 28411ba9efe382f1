// model_loader: models by name for game code that names a model outright (property helpers, static
// props). Options 0 give a model of its own, 1 share it through the model cache. The render front
// end makes the model; without one, or for an empty name, there is none.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"
#include "urender/model/render_model.h"

class model_loader {
  public:
    // A counted model (name, bounds, skeleton) or null. Any thread.
    static ref_ptr<render_model> load(const char* name, uint32_t options);
};
