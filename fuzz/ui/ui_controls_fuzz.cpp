// A menu's control list is content a modder writes: whatever its bytes, the list reads only inside
// them, keeps no more controls than it has records, and every control it keeps answers the type id
// it was made from, lays out, updates, draws and writes itself without a fault.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "ui/controls/ui_control.h"
#include "ui/controls/ui_control_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    u_vector<ui_control*> list;
    const uint32_t loaded = ui_load_controls(nullptr, "fuzz", list, *ar);
    if (loaded != list.size()) __builtin_trap();
    for (ui_control* c : list) {
        if (c->type_id() == 0) __builtin_trap();
        c->layout();
        c->update();
        c->on_menu_activate();
        c->draw(1.0f);
        float r[4];
        c->get_screen_rect(r);
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
        if (w) {
            c->save(*w);
            w->finish();
        }
    }
    for (ui_control* c : list)
        ui_control_destroy(c);
    return 0;
}
