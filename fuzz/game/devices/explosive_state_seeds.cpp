// Writes the seed inputs of the explosive-state fuzz target: a burning, thrown dynamite, an
// exploded placed explosion and an armed claymore as saves hold them, plain and keyed, whole and
// cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/world/world_classes.h"

namespace explosive_state_seeds {

// Holds the object's state in a growing memory storage and returns it behind three lead bytes: 30,
// 0 and which (0 dynamite, 1 explosion, 2 claymore). If no writer can be made the result is empty,
// without even the lead bytes.
std::vector<uint8_t> saved(uobject& o, uint8_t which, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope releases the writer before the storage is read back, and finish() runs
        // first so the stream is closed off.
        ref_ptr<archive_stream> out =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!out) return {};
        o.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{30, 0, which};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    delayed_call_queue calls;
    delayed_call_queue::set_instance(&calls);
    uobject* d = create_entity(make_clsid("WEAPON_DYNAMITE"));
    uobject* e = create_entity(make_clsid("O_EXPLOSION"));
    uobject* c = create_entity(make_clsid("WEAPON_CLAYMORE"));
    dynamite* stick = d ? uobject_cast<dynamite>(d) : nullptr;
    explosion* blast = e ? uobject_cast<explosion>(e) : nullptr;
    claymore* mine = c ? uobject_cast<claymore>(c) : nullptr;
    // If any creation or cast failed, nothing is written and the function returns false.
    bool ok = stick && blast && mine;
    if (ok) {
        stick->explosive.arm_at(2000);
        stick->launch_timer = 500;
        stick->launched = true;
        blast->explosive.exploded = true;
        blast->explosive.in_water_state = 1;
        mine->arm();
        for (bool keyed : {false, true}) {
            // The count restarts for each form, so 0_plain and 0_keyed hold the same dynamite.
            int n = 0;
            for (const auto& [o, which] :
                 {std::pair<uobject*, uint8_t>{d, 0}, std::pair<uobject*, uint8_t>{e, 1},
                  std::pair<uobject*, uint8_t>{c, 2}}) {
                const std::vector<uint8_t> b = saved(*o, which, keyed);
                if (b.size() < 4) return false;
                const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
                // The write stands left of &&, so it still runs after an earlier failure, and ok
                // stays false once it has been false.
                ok = seed_file::write(dir, name, b) && ok;
                // Integer arithmetic keeps the cut shorter than the whole: 100 bytes give 66.
                ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
            }
        }
    }
    // Each pointer is tested by itself, so one failed creation still frees the other two, while
    // the queue is still installed.
    if (d) destroy_object(d);
    if (e) destroy_object(e);
    if (c) destroy_object(c);
    calls.clear();
    delayed_call_queue::set_instance(nullptr);
    return ok;
}

} // namespace explosive_state_seeds

static const seed_file::registration
    registered_seeds({"explosive_state", {"corpus folder"}, &explosive_state_seeds::write_seeds});
