// What the console needs of the engine: the input object's receiver stack and rumble, the clock, the
// level, the pause, benchmark mode, the clipboard, the screen, and the per-frame key repeat on the
// game update. The renderer's fonts join here when that module has them.
#include "engine/shell/console_glue.h"

#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "platform/window/window.h"

void console_glue_install() {
    console_hooks h;
    // The input object may not exist yet (the console can open before "input-init", and tests run
    // without one): then there is no stack to join.
    h.push_receiver = [](input_receiver* r, uint32_t priority) {
        if (g_input) g_input->push_receiver(r, priority);
    };
    h.remove_receiver = [](input_receiver* r) {
        if (g_input) g_input->remove_receiver(r);
    };
    h.enable_rumble = [] {
        if (g_input) g_input->enable_rumble();
    };
    h.disable_rumble = [] {
        if (g_input) g_input->disable_rumble();
    };
    h.paused_by_command = [] { return g_engine.is_paused(); };
    h.now_ms = [] { return g_engine.timer.real_ms; };
    h.level_exists = [] { return g_engine.level != nullptr; };
    h.benchmark = [] { return g_engine.benchmark != 0; };
    h.clipboard_text = [](char* out, size_t size) { return plat::window::clipboard_text(out, size); };
    h.screen_height = [] { return float(g_engine.window.height); };
    console::instance()->set_hooks(h);
    g_engine.console_tick = [] { console::instance()->tick(); };
}
