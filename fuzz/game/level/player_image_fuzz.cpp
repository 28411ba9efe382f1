// Player images come from the user's save folder as tagged files: any bytes must be refused with a
// log line or loaded, never read outside the input; a refused one leaves the level's own player.
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "fuzz/player_image_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    static player_image_fuzz::level level;
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> in(data, data + size);
    const uint32_t n = uint32_t(in.size());

    // As a tagged file, then the payload as the image it holds.
    storage_ref payload;
    if (save_read_packed_record(in.data(), n, &payload) && !payload) __builtin_trap();
    // The input as an image itself.
    storage_ref image(memory_writer::create());
    image->wb.write(in.data(), n);
    for (const storage_ref& i : {payload, image}) {
        if (!i) continue;
        level.clear();
        level.place_player();
        uobject* own = level.object.player_entity();
        str_shared for_level;
        const bool readable = player_image_level(i.get(), for_level);
        if (!load_player_image(i.get()) && !readable && level.object.player_entity() != own) __builtin_trap();
    }
    level.clear();
    return 0;
}
