// The scripts' pad vibration goes to the UI manager, which keeps it, and to the input's scripts'
// rumble channel; the input runs the motors at the larger of that and the camera's, each level held
// within 0 .. 1 on its way to the pad and sent again every frame.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "ui/manager/ui_manager.h"
#include "vs/blocks/action_pieces.h"

extern console_var<int32_t> g_log_player;

namespace {

struct manager_vibration final : vs_pad_vibration {
    void set_pad_vibration(float ff0, float ff1) override {
        ui_manager::instance()->set_pad_vibration(ff0, ff1);
        if (g_input) g_input->set_rumble_b(ff0, ff1);
        if (g_log_player.get()) log_printf("* [pad] script vibration %.2f %.2f", double(ff0), double(ff1));
    }
};
manager_vibration g_vibration;

struct install_vibration {
    install_vibration() { vs_set_pad_vibration(&g_vibration); }
} g_install_vibration;

} // namespace
