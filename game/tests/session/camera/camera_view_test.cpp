// The game's part of the render settings: the camera's view record the renderer reads, and the
// render-resolution factor that the renderer finds by name.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "game/game_libinit.h"
#include "game/session/camera/camera_view.h"

#include <gtest/gtest.h>

namespace {

TEST(camera_view, theGameLibraryHandsTheRendererTheCamerasRecord) {
    ugame_libinit();
    EXPECT_EQ(render_view_record(), &g_camera_view);
    console::instance()->execute("r_view_distance 500");
    EXPECT_EQ(g_camera_view.distance, 500.0f);
    EXPECT_EQ(g_camera_view.target, 500.0f);
    render_set_view_record(nullptr);
}

TEST(camera_view, supersampleIsASavedFloatOfAQuarterToFour) {
    cmd_float* f = console::instance()->find_float("r_supersample");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value, &g_supersample);
    EXPECT_EQ(*f->value, 1.0f);
    EXPECT_EQ(f->min, 0.25f);
    EXPECT_EQ(f->max, 4.0f);
    EXPECT_EQ(f->flags, 0x0B | cmd_script_safe) << "saved, and a script from a save may set it";
}

} // namespace
