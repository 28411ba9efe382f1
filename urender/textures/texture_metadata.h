// texture_metadata: what the renderer knows of a texture beyond its pixels, found by texture name.
// This is the table's least form: records are added by whoever has them (tests today; the
// metadata file reader fills it later) and found by name (case-insensitive, as content names are).
//
// Threads: find may run on any thread; add and clear only where no find runs.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct texture_metadata {
    enum : uint32_t { type_diffuse_terrain = 4, type_bump = 5 };
    str_shared name;
    uint32_t type = 0; // 4 bits
    uint32_t displacement =
        0; // on a bump texture: 0 none, 1 parallax, 2 displacement with tessellation, 3 displacement
    uint32_t flags = 0;
    str_shared bump_name, detail_name, aux0_name, aux1_name;
};

class texture_metadata_table {
  public:
    ~texture_metadata_table() { clear(); }
    // Null when the name has no record.
    const texture_metadata* find(const char* name) const;
    // Replaces a record of the same name.
    bool add(const texture_metadata& m);
    void clear();
    uint32_t size() const { return entries_.size(); }

  private:
    u_vector<texture_metadata*> entries_;
};
