// model_loader: a model by name as a counted reference, through the render front end's models.
// Options: bit 0 shares the model through the model cache. Null for an empty name and while no
// render front end or scene exists (models belong to the scene). Any thread.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class render_model;

class model_loader {
  public:
    static ref_ptr<render_model> load(const char* name, uint32_t options);
};
