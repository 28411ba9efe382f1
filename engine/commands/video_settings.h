// The options menu's hold on the video settings: a snapshot of the nine values it offers, taken
// when the menu opens, so that it can tell whether the user changed any and put them all back.
// The values are read through the console (the render variables); main thread.
#pragma once

// Reads "r_res_vert", "r_res_hor", "r_quality_level", "r_supersample", "r_api", "r_af_level",
// "r_blur_level", "r_dx11_tess" and "r_vsync" into the snapshot.
void video_settings_snapshot();
// Unlocks the resolution and the API, then runs the nine variables' lines with the snapshot's
// values, in the order above.
void video_settings_restore();
// Whether any of the nine differs from the snapshot now.
bool video_settings_changed();
