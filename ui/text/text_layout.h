// Text layout into a rectangle of normalised device space: one run per line of the text (lines end
// at line breaks), each line one font size plus the line spacing (pixels of the 768-high interface)
// below the last. Lines do not wrap; a line that would reach past the rectangle's bottom is cut, with
// the lines after it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct ui_text_run;

void ui_layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                    uint8_t align, u_vector<ui_text_run>& out);
