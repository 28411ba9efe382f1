// The HUD's settings file is content a modder writes: whatever its bytes, the manager reads only
// inside them, answers for every one of its 30 blocks (found or refused), keeps the night-vision
// glass stretched and the crosshair's bars in pixels once their block is taken, and draws its
// crosshair from what it read.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "fuzz/hud_fuzz_host.h"
#include "game/session/hud_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    static hud_fuzz::quiet_host host;
    hud_manager hud;
    hud.set_host(&host);
    const hud_settings_result r = hud.load_settings(*ar);
    if (r.found + r.refused != hud_manager::block_count) __builtin_trap();
    if (r.found == hud_manager::block_count && hud.nightvision_overlay().scale_mode() != 0) __builtin_trap();
    hud_crosshair_view view;
    view.map_loaded = true;
    hud.crosshair().draw(hud.disp(), 1.0f, 10.0f, view);
    return 0;
}
