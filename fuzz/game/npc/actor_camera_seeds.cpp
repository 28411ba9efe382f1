// Writes the seed inputs of the actor-camera fuzz target with the camera's own savers, its angle
// offset's record first: a state on each of two modes, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/npc/actor/actor_camera.h"
#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> saved(actor_camera& c, uint8_t flags) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w) return {};
        c.angle_offset.save_state(*w);
        if (!c.io(*w)) return {};
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const int32_t mode : {camera_first_eye, camera_station}) {
        actor_camera c(nullptr);
        if (!c.create_modes(nullptr)) return false;
        c.set_active(mode, 2.0f, 0);
        c.height_fixed = 1.5f;
        c.attach_exclusive = mode != 0;
        c.angle_offset.set_enabled(mode != 0);
        c.angle_offset.view.second = 0.25f;
        for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
            const std::string name = "mode" + std::to_string(mode) + (flags & 1 ? "_keyed" : "_plain");
            const std::vector<uint8_t> s = saved(c, flags);
            if (s.empty()) return false;
            ok = seed_file::write(dir, name, s) && ok;
            ok = seed_file::write(dir, name + "_cut", s.data(), s.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"actor_camera", {"corpus folder"}, &write_seeds});
