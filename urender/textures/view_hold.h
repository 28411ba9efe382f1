// A counted device view kept in a slot: the new one gains a reference, the old one loses its own.
#pragma once

#include "platform/gpu/gpu.h"

inline void hold_view(plat::gpu::view*& slot, plat::gpu::view* v) {
    if (v) v->add_ref();
    if (slot) slot->release();
    slot = v;
}
