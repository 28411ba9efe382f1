// What the console needs of the engine: the clock, the level, benchmark mode, the clipboard, the
// screen, and the per-frame key repeat on the game update. The input object's receiver stack,
// rumble and the renderer's fonts join here when those modules have them.
#include "engine/shell/console_glue.h"

#include "core/console/console.h"
#include "engine/shell/cengine.h"
#include "platform/window/window.h"

void console_glue_install() {
    console_hooks h;
    h.now_ms = [] { return g_engine.timer.real_ms; };
    h.level_exists = [] { return g_engine.level != nullptr; };
    h.benchmark = [] { return g_engine.benchmark != 0; };
    h.clipboard_text = [](char* out, size_t size) { return plat::window::clipboard_text(out, size); };
    h.screen_height = [] { return float(g_engine.window.height); };
    console::instance()->set_hooks(h);
    g_engine.console_tick = [] { console::instance()->tick(); };
}
