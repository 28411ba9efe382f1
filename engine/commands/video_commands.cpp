// Game-shell commands of the video player: "stop_video" ends the playing video, "skip_video" skips
// it (the renderer decides what a skip means for the video on screen).
#include "core/console/cmd_base.h"
#include "urender/front/crender.h"

namespace {

void cmd_stop_video(const char*) {
    if (g_render) g_render->stop_video();
}

void cmd_skip_video(const char*) {
    if (g_render) g_render->skip_video();
}

constexpr uint8_t flags_empty = cmd_enabled | cmd_lower_case | cmd_empty_args;
cmd_func stop_video_cmd("stop_video", &cmd_stop_video, flags_empty);
cmd_func skip_video_cmd("skip_video", &cmd_skip_video, flags_empty);

} // namespace
