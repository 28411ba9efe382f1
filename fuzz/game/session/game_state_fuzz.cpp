// The game object's saved state comes from the user's saves: any bytes must load or be refused
// with a log line, never read outside the input, never leave a list holding a call to nothing.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/session/callback_list.h"
#include "game/session/cgame.h"

#include <cstdint>
#include <vector>

#include "fuzz/game_state_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static game_state_fuzz::entities entities;
    static const bool once = (log_add_listener(&quiet), callback_ref::set_entity_source(&entities), true);
    (void)once;
    if (size < 1 || size > (1u << 20)) return 0;
    std::vector<uint8_t> in(data, data + size);

    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        callback_list list;
        if (!list.load(*ar, 0) && list.size() != 0) __builtin_trap();
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        cgame game;
        game.load_state(*ar, 0);
        for (uint32_t l = 1; l <= 4; ++l)
            game.callbacks(l).clear();
    }
    return 0;
}
