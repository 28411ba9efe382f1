// Writes the seed inputs of the lamp fuzz target: a plain lamp, a shadowed spot with its near plane,
// a backlight of another lamp, a slave naming its master and a torch, each configured and saved with
// its state behind its selector byte, whole and cut short.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"

namespace lamp_params_seeds {

// Puts the selector in front of the saved bytes, then writes the whole and its first two thirds.
// The cut is measured with the selector included: 300 saved bytes make a 301-byte seed and a
// 200-byte cut. If the whole cannot be written, the cut is not tried.
bool write_one(const std::string& dir, const std::string& name, uint8_t selector,
               const std::vector<uint8_t>& b) {
    std::vector<uint8_t> bytes{selector};
    bytes.insert(bytes.end(), b.begin(), b.end());
    return seed_file::write(dir, name, bytes) &&
           seed_file::write(dir, name + "_cut", bytes.data(), bytes.size() * 2 / 3);
}

// The configuration has to come before the state, since the fuzz target takes its input in that
// order.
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
    // One row per seed. Only lamp_backlight and lamp_slave name another entity, 12 and 268; the
    // other link fields hold 0xFFFF. In lamp_spot_near the near plane of 5 lies beyond the range
    // of 4, while lamp_backlight keeps 0.2 within 3.
    struct seed {
        const char* name;
        bool torch;
        uint8_t type;
        float range, nearplane;
        bool backlight;
        uint16_t backlight_ref, master;
        const char* anim;
    } seeds[] = {{"lamp_omni", false, 1, 8.0f, -1.0f, false, 0xFFFF, 0xFFFF, ""},
                 {"lamp_spot_near", false, 5, 4.0f, 5.0f, false, 0xFFFF, 0xFFFF, "lamp_pulse"},
                 {"lamp_backlight", false, 2, 3.0f, 0.2f, true, 12, 0xFFFF, "lamp_pulse"},
                 {"lamp_slave", false, 1, 1.5f, -1.0f, false, 0xFFFF, 268, ""},
                 {"torch", true, 4, 20.0f, -1.0f, false, 0xFFFF, 0xFFFF, ""}};
    bool ok = true;
    for (const seed& s : seeds) {
        uobject* o = create_entity(s.torch ? class_id::torch : class_id::o_hlamp);
        // A torch must cast to lamp as well, because both classes are configured through the same
        // fields.
        lamp* l = uobject_cast<lamp>(o);
        if (!l) return false;
        // The target's check counts a health of zero or less as a dead lamp, so these seeds start
        // with live ones.
        l->health = 100.0f;
        l->light_config.type = s.type;
        l->light_config.range = s.range;
        l->light_config.nearplane = s.nearplane;
        l->light_config.backlight = s.backlight;
        l->light_config.backlight_ref = s.backlight_ref;
        l->light_config.master = s.master;
        l->light_config.color_animator = str_shared(s.anim);
        // Called once the row's configuration is complete and before saving, so the light is made
        // with these values in place.
        l->create_light();
        // The selector agrees with bit 0 of the target's first byte: 1 makes a torch, 0 a lamp.
        ok = write_one(dir, s.name, s.torch ? 1 : 0, saved(*o)) && ok;
        o->destroy();
        destroy_object(o);
    }
    calls.clear();
    delayed_call_queue::set_instance(nullptr);
    return ok;
}

} // namespace lamp_params_seeds

static const seed_file::registration
    registered_seeds({"lamp_params", {"corpus folder"}, &lamp_params_seeds::write_seeds});
