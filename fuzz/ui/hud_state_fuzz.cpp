// The HUD's saved state comes from a saved game: whatever its bytes, a state that loads changes
// the manager as a whole and saves again into bytes that load back to the same values; one that
// does not load changes nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/hud_fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    static hud_fuzz::quiet_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud.off_ang = 123.0f;
    if (!hud.load_state(*ar)) {
        if (hud.off_ang != 123.0f) __builtin_trap();
        return 0;
    }
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), 0x10);
    if (!w) return 0;
    hud.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    hud_manager again;
    again.set_host(&host);
    if (!back || !again.load_state(*back)) __builtin_trap();
    if (again.hud_disabled() != hud.hud_disabled() || again.ui_mode() != hud.ui_mode() ||
        std::memcmp(&again.last_pos, &hud.last_pos, sizeof hud.last_pos) != 0 ||
        std::memcmp(&again.off_ang, &hud.off_ang, sizeof hud.off_ang) != 0 ||
        again.panel_alt != hud.panel_alt)
        __builtin_trap();
    return 0;
}
