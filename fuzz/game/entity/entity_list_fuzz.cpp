// Entity lists come from levels, saved games and peers: whatever their bytes, the loaders spawn what
// they can read and report the rest, never read outside the input, and every entity they spawned
// goes whole. The first byte picks the load kind, the loader and its options.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/session/entities/entity_manager.h"

#include <cstdint>
#include <vector>

namespace {
void quiet(const char*) {}

void load(server_entity_manager& manager, uint8_t mode, archive_stream& ar, u_vector<weak_ref>& got) {
    uint16_t version = 0;
    ref_ptr<archive_stream> section = entity_manager::read_list_version(ar, version);
    ref_ptr<archive_array> records = section ? section->open_array(0, "entities", "rec_%04d") : nullptr;
    if (!records) return;
    const bool high_only = (mode & 0x80) != 0;
    switch ((mode >> 2) % 3) {
    case 0:
        manager.load_entity_list(version, *records, &got, high_only);
        break;
    case 1:
        manager.load_entity_tree(version, *records, &got);
        break;
    default:
        while (archive_stream* rec = records->next(false)) {
            const weak_ref r =
                manager.spawn_record(*rec, version, high_only, (mode & 0x40) ? 7 : entity_id_none);
            if (r.empty() || rec->failed()) break;
            got.push_back(r);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), register_class_families(), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    const uint8_t mode = data[0];
    // An exact-size copy, so a read past the list's bytes is caught.
    std::vector<uint8_t> in(data + 1, data + size);
    server_entity_manager manager;
    g_entity_manager = &manager;
    g_engine.load_kind = uint8_t(mode & 3) == 3 ? 2 : uint8_t(mode & 3);
    u_vector<weak_ref> got;
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        load(manager, mode, *ar, got);
    }
    g_engine.load_kind = 0;
    for (uint32_t i = 0; i < got.size(); ++i)
        if (got[i].empty()) __builtin_trap(); // nothing spawned goes before the manager lets it
    manager.process_links();
    manager.destroy_all();
    manager.process_destroy_queue();
    g_entity_manager = nullptr;
    return 0;
}
