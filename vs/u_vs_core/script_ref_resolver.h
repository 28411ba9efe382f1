// script_ref_resolver: what a script container can reach by name. Readers of script references
// ask it, so that a reference to a script the container cannot reach reads as none instead of
// dangling until the first call.
#pragma once

#include "core/strings/str_shared.h"

class script_ref_resolver {
  public:
    virtual ~script_ref_resolver() = default;
    // True when the named script is known; the name is never empty.
    virtual bool knows_script(const str_shared& name) const = 0;
};
