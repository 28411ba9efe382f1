// What the console needs of the engine: the input object's receiver stack and rumble, the clock, the
// level, the pause, the map loader's wait, benchmark mode, the clipboard, the screen, and the
// per-frame key repeat on the game update. The renderer's fonts join when that module has them.
#include "engine/shell/console_glue.h"

#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "platform/window/window.h"

namespace {

// No state of its own: every call reads the engine as it stands.
class engine_console_services final : public console_services {
  public:
    // The input object may not exist yet (the console can open before "input-init", and tests run
    // without one): then there is no stack to join.
    void push_receiver(input_receiver* r, uint32_t priority) override {
        if (g_input) g_input->push_receiver(r, priority);
    }
    void remove_receiver(input_receiver* r) override {
        if (g_input) g_input->remove_receiver(r);
    }
    void enable_rumble() override {
        if (g_input) g_input->enable_rumble();
    }
    void disable_rumble() override {
        if (g_input) g_input->disable_rumble();
    }
    bool paused_by_command() override { return g_engine.is_paused(); }
    bool level_exists() override { return g_engine.level != nullptr; }
    // The console on top takes the key the game's receiver would have turned into the same request.
    void loading_key() override {
        if (g_engine.state.load() == engine_state_map_load) g_engine.load_cancel_request.store(1);
    }
    bool clipboard_text(char* out, size_t size) override { return plat::window::clipboard_text(out, size); }
    uint32_t now_ms() override { return g_engine.timer.real_ms; }
    bool benchmark() override { return g_engine.benchmark != 0; }
    float screen_height() override { return float(g_engine.window.height); }
};

} // namespace

void console_glue_install() {
    static engine_console_services services;
    console::instance()->set_services(&services);
}
