// Writes the seed inputs of the firearm-state fuzz target: the state a save holds for a rifle in
// mid-burst, written by its own writer, plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

std::vector<uint8_t> saved(weapon_magazined_base& w, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope finishes and drops the writer before the storage's bytes are copied out
        // below.
        ref_ptr<archive_stream> out =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!out) return {};
        w.save_state(*out);
        out->finish();
    }
    // The version the target reads first, low byte first: 1 | (0 << 8) = 1.
    std::vector<uint8_t> bytes{1, 0};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    // The entity keeps a pointer to this local, so it must outlive the use of `w`; its two values
    // match the target's own record.
    weapon_magazined_section desc;
    desc.mag_size = 30;
    desc.max_bullets_in_burrel = 1;
    uobject* o = create_entity(make_clsid("WEAPON_AK_74"));
    weapon_magazined_base* w = o ? uobject_cast<weapon_magazined_base>(o) : nullptr;
    if (!w) return false;
    w->magazined_desc = &desc;
    w->set_loaded(17, true);
    w->fire_request = 1;
    w->queue_size = 3;
    w->shot_num = 2;
    bool ok = true;
    for (bool keyed : {false, true}) {
        const std::vector<uint8_t> b = saved(*w, keyed);
        // Two bytes would be the version with no state behind it, and none means the writer could
        // not be made.
        if (b.size() < 3) return false;
        const std::string name = std::string("0") + (keyed ? "_keyed" : "_plain");
        // The write stands before `&& ok`, so one failed file does not skip the rest.
        ok = seed_file::write(dir, name, b) && ok;
        // Two thirds of at least 3 bytes leaves 2 or more, so the version survives the cut: 30
        // bytes become 20.
        ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
    }
    destroy_object(o);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"magazined_state", {"corpus folder"}, &write_seeds});
