// A music scheme's record comes from sounds.bin, which a mod may replace: whatever its bytes, the
// reader reads nothing past them, grows nothing by a count they cannot hold, keeps every fade's
// offset within its fade, and a link lookup over what it read answers a record.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"

namespace {

struct one_item_library final : sound_library_view {
    sound_entry* item = nullptr;
    sound_entry* find_entry(const str_shared& name) const override {
        return item && item->name() == name ? item : nullptr;
    }
};

bool offsets_in_range(const music_link_def& d) {
    return d.fade_out_offset >= 0.0f && d.fade_out_offset <= 1.0f && d.fade_in_offset >= 0.0f &&
           d.fade_in_offset <= 1.0f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<uint8_t> bytes(data, data + size); // exact size: a stray read shows
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    sound_manager sm;
    sound_entry_plain* calm = sm.item_pool().create();
    if (!calm) return 0;
    calm->set_name(str_shared("music\\yard_calm"));
    one_item_library library;
    library.item = calm;
    music_scheme s{str_shared()};
    if (!s.load(*r, library)) return 0;
    if (s.themes.size() > size || s.links.size() > size) __builtin_trap();
    if (!offsets_in_range(s.defaults)) __builtin_trap();
    for (const music_scheme::link& l : s.links)
        if (!offsets_in_range(l.transition)) __builtin_trap();
    for (const music_theme& from : s.themes) {
        if (from.source && from.source.get() != calm) __builtin_trap();
        for (const music_theme& to : s.themes)
            if (!offsets_in_range(s.find_link(from.name, to.name))) __builtin_trap();
    }
    return 0;
}
