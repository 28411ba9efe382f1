// "loader_data" and the per-level loading-screen records are content a modder writes: whatever
// their bytes, both readers stay inside them, arrays are bounded by the bytes left, and a level
// record that fails to read goes back to an empty record.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/session/loading/loading_screen_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()))) {
        loading_screen_settings s;
        (void)io_record(*ar, s);
        (void)s.quick_load_hint.key(s.quick_load_hint.count);
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()))) {
        level_loading_screen l;
        const bool ok = io_record(*ar, l) && !ar->failed();
        // Every text box and texture name came from bytes of the file.
        if (uint64_t(l.labels.size()) + l.textures.size() > size) __builtin_trap();
        // A rectangle past the bottom ends at it, to within the float spacing at its top's size.
        for (const loading_text_box& b : l.labels)
            if (b.device_rect.y + b.device_rect.w > 1.0f + 1e-5f + 1e-6f * std::fabs(b.device_rect.y) &&
                b.device_rect.y <= 1.0f)
                __builtin_trap();
        if (!ok) {
            l.reset();
            if (!l.labels.empty() || !l.textures.empty() || !l.picture.picture.empty()) __builtin_trap();
        }
    }
    return 0;
}
