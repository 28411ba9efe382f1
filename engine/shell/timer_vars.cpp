// The frame timer's console variables. They point into the engine object's timer, whose fields
// hold the defaults from its construction on.
#include "core/console/cmd_base.h"
#include "engine/shell/cengine.h"

namespace {

cmd_float engine_step_cmd("engine_step", &g_engine.timer.engine_step, 0.0f, 1000.0f, cmd_var);
cmd_integer target_fps_cmd("target_fps", &g_engine.timer.target_fps, 1, 1000, cmd_var);
cmd_float sick_slowmo_cmd("sick_slowmo", &g_engine.timer.sick_slowmo, 0.0f, 1.0f, cmd_var);

} // namespace
