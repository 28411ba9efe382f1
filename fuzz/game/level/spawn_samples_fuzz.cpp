// A spawn list record comes from the game's tables and a host's quick-save: whatever its bytes, the
// record reads what it can, the sample entities its stored descriptions make go at once, and a
// session that keeps no samples (a single-player game, mode 3) reads no description at all. The
// first byte picks the session's mode.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/level/level_tables.h"
#include "game/session/entities/entity_manager.h"

#include <cstdint>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), register_class_families(), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    const uint8_t mode = data[0] & 3;
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> in(data + 1, data + size);
    server_entity_manager manager;
    g_entity_manager = &manager;
    const uint8_t saved_network = g_engine.network;
    g_engine.network = mode;
    spawn_record r;
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        io_record(*ar, r);
    }
    g_engine.network = saved_network;
    const bool keeps_samples = mode == 1 || mode == 2;
    if (!keeps_samples &&
        (!r.spawn_smpl.empty() || !r.spawn_cmlx.empty() || r.simple_model || r.complex_model))
        __builtin_trap();                          // descriptions read where the session keeps none
    if (g_engine.load_kind != 0) __builtin_trap(); // the samples' load kind outlived them
    manager.destroy_all();
    manager.process_destroy_queue();
    g_entity_manager = nullptr;
    return 0;
}
