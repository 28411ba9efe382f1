// The scripts' pad vibration goes to the UI manager.
#include "ui/manager/ui_manager.h"
#include "vs/blocks/action_pieces.h"

namespace {

struct manager_vibration final : vs_pad_vibration {
    void set_pad_vibration(float ff0, float ff1) override {
        ui_manager::instance()->set_pad_vibration(ff0, ff1);
    }
};
manager_vibration g_vibration;

struct install_vibration {
    install_vibration() { vs_set_pad_vibration(&g_vibration); }
} g_install_vibration;

} // namespace
