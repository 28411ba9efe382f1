// The animated visual of an item as its class parameter record keeps it: counted inside itself,
// deleted through its own virtual destructor by the release that reaches zero. The holder leads the
// item records: two weak references, then the visual.
#pragma once

#include "core/refs/ref_counted.h"
#include "game/object/game_alloc.h"

class item_visual : public ref_counted {
  public:
    void dispose(int flags) override {
        this->~item_visual();
        if (flags & 1) game_free(this);
    }
    // A visual may keep others alive (its attached parts).
    ref_ptr<item_visual> attached;
};

struct item_visual_holder {
    weak_ref links[2];
    ref_ptr<item_visual> visual;

    // A reference to the new visual is taken first (a dying one counts as none), then the old one
    // released: the old one's end cannot take the new one with it.
    void set_visual(item_visual* v) { visual.assign(v); }
};
