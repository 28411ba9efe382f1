// The subtitles' saved state comes from a saved game: whatever its bytes, a state that loads saves
// again into bytes that load back to the same values; one that does not load changes nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "ui/manager/ui_manager.h"

namespace {
uint32_t fixed_clock() {
    return 500000u;
}
bool same(const subtitle_manager& a, const subtitle_manager& b) {
    return a.hint_text().text == b.hint_text().text && a.subtitle_text().text == b.subtitle_text().text &&
           std::memcmp(&a.hint_rect(), &b.hint_rect(), sizeof(vec4f)) == 0 &&
           a.subtitle_mode() == b.subtitle_mode() && a.subtitle_length_ms() == b.subtitle_length_ms() &&
           a.falloff_timer() == b.falloff_timer();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    subtitle_manager m;
    m.set_clock(&fixed_clock);
    if (!m.load_state(*ar)) {
        if (!m.hint_text().text.empty() || m.subtitle_due_ms() != 0 || m.subtitle_mode() != 0)
            __builtin_trap();
        return 0;
    }
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), 0x10);
    if (!w) return 0;
    m.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    subtitle_manager again;
    again.set_clock(&fixed_clock);
    if (!back || !again.load_state(*back) || !same(m, again)) __builtin_trap();
    return 0;
}
