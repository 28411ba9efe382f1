// The menu files are content a modder writes: whatever their bytes, the manager reads them only
// inside them, as the scene's settings and as the menus, drops what fails, and every menu it keeps
// opens, updates, draws and closes without a fault.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> scene = archive_reader_create({}, file.data(), uint32_t(file.size()));
    ref_ptr<archive_stream> menus = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!scene || !menus) return 0;
    ui_manager m;
    m.load_from(scene.get(), menus.get());
    for (uint32_t i = 0; i < m.menu_count(); ++i) {
        ui_menu* menu = m.menu_at(i);
        if (!menu || menu->owner != &m) __builtin_trap();
        menu->open_quiet();
        menu->update();
        menu->render();
        menu->focus_next();
        menu->focus_previous();
        menu->close_quiet();
    }
    for (uint8_t id = 0; id < 8; ++id)
        (void)m.color_scheme(id);
    return 0;
}
