// Writes the seed inputs of the gear state fuzz target: the saved configurations and states of the
// torch, the night vision, the lighter and the map holding three texts, each behind its selector
// byte, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"

namespace gear_state_seeds {

// The index is written as the selector byte, so the order must match the table in the fuzz target,
// which picks its class with the low two bits of byte 0.
const char* const classes[4] = {"TORCH", "NIGHTVISION", "LIGHTER", "PLAYER_MAP"};

// Configuration and state go into one unkeyed stream, in that order. An empty vector means that no
// writer could be made.
std::vector<uint8_t> saved(uobject& o) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return {};
        o.save_config(*out);
        o.save_state(*out);
        out->finish();
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    delayed_call_queue calls;
    delayed_call_queue::set_instance(&calls);
    bool ok = true;
    for (uint8_t i = 0; i < 4; ++i) {
        uobject* o = create_entity(make_clsid(classes[i]));
        if (!o) return false;
        // Only the torch and the map get values of their own; the night vision and the lighter are
        // saved as created.
        if (torch* t = uobject_cast<torch>(o)) {
            t->t_range = 20.0f;
            t->ca_time = 250;
        }
        if (player_map* m = uobject_cast<player_map>(o)) {
            // The last arguments run 1, 20, 10, so the texts are not added in ascending order.
            m->add_text(str_shared("header"), 1, 1);
            m->add_text(str_shared("task_b"), 2, 20);
            m->add_text(str_shared("task_a"), 2, 10);
        }
        // Braces make one byte holding i; parentheses would make i zero bytes.
        std::vector<uint8_t> bytes{i};
        const std::vector<uint8_t> s = saved(*o);
        bytes.insert(bytes.end(), s.begin(), s.end());
        const std::string name = std::string("state_") + classes[i];
        // With ok last, later classes are still written after a failure, but a failed whole file
        // skips its own cut.
        ok = seed_file::write(dir, name, bytes) &&
             seed_file::write(dir, name + "_cut", bytes.data(), bytes.size() * 2 / 3) && ok;
        destroy_object(o);
    }
    calls.clear();
    delayed_call_queue::set_instance(nullptr);
    return ok;
}

} // namespace gear_state_seeds

static const seed_file::registration
    registered_seeds({"gear_state", {"corpus folder"}, &gear_state_seeds::write_seeds});
