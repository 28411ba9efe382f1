/*
 * Builds the section name io_array's writer gives each element.
 */
#include "core/archive/archive_io.h"

#include <cstdio>

void archive_io_element_name(char (&out)[64], const char* element_format, uint32_t index) {
    out[0] = 0;
    if (!element_format) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Cuts names at 63 characters; "rec_%04d" with index 7 gives "rec_0007".
    std::snprintf(out, sizeof(out), element_format, int(index));
#pragma GCC diagnostic pop
}
