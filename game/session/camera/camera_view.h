// The camera's view settings that the renderer reads: the far view distance with its blend target
// and speed, and the bloom kernel scale of the current view. The camera manager owns them; the
// game library hands the record to the renderer when it starts.
#pragma once

#include "urender/settings/render_services.h"

extern view_distance_record g_camera_view;

// The render-resolution factor, kept by the game and read by the renderer by name.
extern float g_supersample;

// Gives the renderer the camera's record; called by the game library's start.
void camera_view_install();
