// motion_set: the motions a skeleton can play, by dense id and by name. This is the set as the
// in-memory builder fills it, motion by motion; the scan of a skeleton's motion folders fills the
// same table. Names are shared-string handles, the table sorted by handle and searched by lower
// bound. The set owns its motions. Read-only once filled: any thread may look names up.
#pragma once

#include <cstdint>

#include "animation/data/motion.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class motion_set {
  public:
    motion_set() = default;
    ~motion_set();
    motion_set(const motion_set&) = delete;
    motion_set& operator=(const motion_set&) = delete;

    // Takes the motion under a new name; its id, or 0xFFFF (the motion released) when the name is
    // null or taken or the set is full.
    uint16_t add(const str_shared& name, motion* m);
    // The id of a name, 0xFFFF when the set has none.
    uint16_t find(const str_shared& name) const;
    uint16_t count() const { return motions_.size(); }
    const motion* get(uint16_t id) const { return id < motions_.size() ? motions_[id] : nullptr; }
    str_shared name(uint16_t id) const { return id < names_.size() ? names_[id] : str_shared(); }

  private:
    struct entry {
        str_shared name;
        uint16_t id;
    };
    u_vector<entry> table_; // sorted by name handle
    u_vector<motion*> motions_;
    u_vector<str_shared> names_; // by id
};
