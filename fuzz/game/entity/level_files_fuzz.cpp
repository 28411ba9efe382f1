// A level's entity files come from content a modder made: whatever their bytes, the level reads
// its start properties and spawns what it can of level.bin and level.add.bin, never reading outside
// them, and a damaged file fails its own pass. Input: a u16 (little end first) giving the length of
// level.bin, its bytes, then level.add.bin (absent when nothing is left).
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"

#include <cstdint>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), register_class_families(), true);
    (void)once;
    if (size < 2 || size > (1u << 17)) return 0;
    const size_t bin_size = size_t(data[0]) | size_t(data[1]) << 8;
    if (bin_size > size - 2) return 0;
    // Exact-size copies, so a read past either file's bytes is caught.
    std::vector<uint8_t> bin(data + 2, data + 2 + bin_size);
    std::vector<uint8_t> add(data + 2 + bin_size, data + size);
    server_entity_manager manager;
    g_entity_manager = &manager;
    igame_level* level = game_new<igame_level>(16);
    level->set_name("fuzz");
    ref_ptr<archive_stream> bin_ar = archive_reader_create({}, bin.data(), uint32_t(bin.size()));
    ref_ptr<archive_stream> add_ar =
        add.empty() ? ref_ptr<archive_stream>() : archive_reader_create({}, add.data(), uint32_t(add.size()));
    if (bin_ar) {
        bin_ar->mute_failures();
        if (add_ar) add_ar->mute_failures();
        level->load_level_files(*bin_ar, add_ar.get());
    }
    if (g_engine.load_kind != 0) __builtin_trap(); // the load kind is always put back
    for (uint32_t i = 0; i < level->entities.size(); ++i)
        if (level->entities[i].empty()) __builtin_trap(); // nothing spawned goes before the manager lets it
    manager.process_links();
    manager.destroy_all();
    manager.process_destroy_queue();
    delete level;
    g_entity_manager = nullptr;
    return 0;
}
