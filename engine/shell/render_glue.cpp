// What the renderer needs of the engine: the command line (for "-backend_serial" and its kin), the
// processor count (the backend runs serially below four), the engine state, the task pool (its
// waits help the pool while the game runs), the main window's rendering flag and the countdown
// after a load.
#include "engine/shell/render_glue.h"

#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "urender/settings/render_hooks.h"

void render_glue_install() {
    render_hooks h;
    h.command_line = [] { return command_line(); };
    h.processor_word = [] { return g_core.processor_word; };
    h.engine_state = [] { return g_engine.state.load(std::memory_order_relaxed); };
    h.tasks = [] { return &g_engine.tasks; };
    h.rendering_flag = &g_engine.window.rendering;
    h.frames_after_load = &g_engine.frames_after_load;
    render_set_hooks(h);
}
