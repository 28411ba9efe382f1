// zprepass: the depth pre-pass of the main view. Near opaque geometry is drawn once with its
// material's "zpass" technique (depth alone) before the surface attributes, so the attribute pass
// shades each pixel once instead of once per overlapping surface. Only what lies within the pass'
// range goes in: far geometry covers few pixels and gains nothing.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "urender/scene/render_context.h"

// How far the pre-pass reaches: the console's range scaled by the frame's relative size k, no
// further than the far plane and never below half the console's range.
float zprepass_range(float relative_size, float zpass_range, float far_plane);

// The far plane of the camera's projection for [0.1, range] times its view: what the pre-pass
// keeps lies on its near side.
void zprepass_far_plane(frustum& out, const matrix& view, float fov_degrees, float aspect, float range);

// Copies of the main list's entries fit for the pre-pass, each with its zpass technique: not an
// entry carried by a renderable owner (models that pose themselves), not a visual occluded in the
// previous frame (newly uncovered, not yet known to hide anything), none wholly beyond the far
// plane, none whose material has no zpass technique. The copies keep their transforms and draw
// states. False when out cannot grow.
bool collect_zprepass(const render_item* items, uint32_t count, const frustum& far_plane,
                      uint32_t previous_frame, u_vector<render_item>& out);
