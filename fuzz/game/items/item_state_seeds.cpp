// Writes the seed inputs of the item-state fuzz target: the states a save holds for a box and an
// arrow, written by their own writers, plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> saved(inventory_item& item, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope drops the writer, already finished, before the storage's bytes are
        // copied out.
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        // An empty result fails the caller's size check, which ends the run with false.
        if (!w) return {};
        item.save_state(*w);
        w->finish();
    }
    // The target reads its first two bytes as a version, low byte first, so 1, 0 is version 1.
    std::vector<uint8_t> out{1, 0};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    bool ok = true;
    // The count runs on across both classes: the box gives 0_plain and 1_keyed, the arrow 2_plain
    // and 3_keyed.
    int n = 0;
    for (uint32_t cls : {class_id::ammo, class_id::helsing_arrow}) {
        uobject* o = create_entity(cls);
        inventory_item* item = o ? uobject_cast<inventory_item>(o) : nullptr;
        if (!item) return false;
        item->condition = 0.5f;
        item->takeable = 1;
        item->just_cloned_until = 2000;
        item->time_mark = 0;
        item->set_count(30);
        for (bool keyed : {false, true}) {
            const std::vector<uint8_t> b = saved(*item, keyed);
            // Two bytes are the version alone, so anything under three holds no state.
            if (b.size() < 3) return false;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            // Even a 3-byte seed keeps 3 * 2 / 3 = 2 bytes, so the cut falls in the state and
            // never in the version.
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
        destroy_object(o);
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"item_state", {"corpus folder"}, &write_seeds});
