// vs_cover_ops: what the cover blocks change in the level's covers, each named by its table id: a
// cover's type and flags bytes, the cost of the move from one cover to another, and a
// character's lock on a cover. The level installs it; without it nothing changes (false).
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

class vs_cover_ops {
  public:
    // The cover's type byte; false for an id that names no cover.
    virtual bool set_cover_type(uint16_t cover, uint8_t type) = 0;
    // The cover's flags byte (the actions a character may play at it).
    virtual bool set_cover_flags(uint16_t cover, uint8_t flags) = 0;
    // The move link from one cover to the other costs that much, in the move links and in the
    // path links that hold it; false when no move link joins the two.
    virtual bool set_link_cost(uint16_t from, uint16_t to, uint32_t cost) = 0;
    // The owner locks the cover: false when another live owner holds it, its reuse time has not
    // come, or the lock fails.
    virtual bool lock_cover(uint16_t cover, const weak_ref& owner) = 0;
    // The owner's lock goes; the last one frees the cover for others after the delay (ms).
    virtual void release_cover(uint16_t cover, const weak_ref& owner, uint32_t reuse_delay) = 0;

  protected:
    ~vs_cover_ops() = default;
};

// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_cover_ops(vs_cover_ops* ops);
vs_cover_ops* vs_get_cover_ops();
