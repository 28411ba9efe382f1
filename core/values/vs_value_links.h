// How stored script values name entities and covers: by their 16-bit ids, found again when a value
// is read. The script layer knows neither the entity manager nor the AI's cover table; the game
// installs one resolver over both at start-up. Until then every id resolves to nothing and every
// link is stored as 0xFFFF.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"
#include "core/seams/seam.h"
#include "core/strings/str_shared.h"

class vs_value_link_resolver {
  public:
    // A count taken for the caller; empty for 0xFFFF and for ids nothing answers to.
    virtual weak_ref entity_by_id(uint16_t id) = 0;
    // 0xFFFF for an empty or dead link.
    virtual uint16_t entity_id(const weak_ref& entity) = 0;
    virtual weak_ref cover_by_index(uint16_t index) = 0;
    virtual uint16_t cover_index(const weak_ref& cover) = 0;
    // The cover id of the first cover of the level's names list with the name; 0xFFFF for none.
    virtual uint16_t cover_by_name(const str_shared& name) {
        (void)name;
        return 0xFFFF;
    }

  protected:
    ~vs_value_link_resolver() = default;
};

extern seam<vs_value_link_resolver> vs_value_links;
