// The credits screen's lines: two texts and a style word each, read once when the screen opens.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct credits_line {
    str_shared left, right;
    uint32_t style = 0;
};

class credits_lines {
  public:
    // The credits hold about this many lines: the room is taken at once, exactly.
    static constexpr uint32_t reserved = 1300;
    bool reserve() { return lines.reserve_exact(reserved); }
    // Copies the line (its texts' references taken); false when the list cannot grow.
    bool push(const credits_line& l) { return lines.push_back(l) != nullptr; }

    u_vector<credits_line> lines;
};
