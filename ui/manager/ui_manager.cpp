#include "ui/manager/ui_manager.h"

namespace {
ui_manager* g_ui = nullptr;
}

subtitle_manager* g_subtitles = nullptr;

ui_manager* ui_manager::instance() {
    if (!g_ui) g_ui = new ui_manager;
    return g_ui;
}

void ui_manager::destroy() {
    delete g_ui;
    g_ui = nullptr;
}

void subtitle_manager::reset() {
    // The drawing side reads the list under the same lock; nothing is on screen yet.
    lock_guard<spin_lock> g(lock_);
}
