/*
 * Defines the view record and the resolution factor, makes the factor a saved console variable,
 * and passes the record's address to the renderer.
 */
#include "game/session/camera/camera_view.h"

#include "core/console/cmd_base.h"

view_distance_record g_camera_view;
float g_supersample = 1.0f;

namespace {

cmd_float r_supersample_cmd("r_supersample", &g_supersample, 0.25f, 4.0f, cmd_var_saved | cmd_script_safe);

} // namespace

void camera_view_install() {
    render_set_view_record(&g_camera_view);
}
