// Writes the seed inputs of the shotgun target: the demo's double-barrel shotgun, drum shotgun and
// launcher records compiled by the content compiler, keyed and plain, whole and cut short, each
// behind its class's selector byte; and the states a save holds for the drum and the launcher in
// the middle of their reloads, behind the state selectors.
#include <cstdio>
#include <string>
#include <vector>

#include "core/storage/storage_data.h"
#include "fuzz/item_record_seeds.h"
#include "fuzz/seed_file.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

// The target's classes in its selector order; a state's selector is past the three records'.
const std::vector<const char*> shotgun_classes = {"WEAPON_DUPLET", "WEAPON_UBOYNICHEG", "WEAPON_MEDVED"};
const int class_count = int(shotgun_classes.size());

// The selector, the version, then the state as a save writes it.
std::vector<uint8_t> saved(int selector, weapon_magazined_base& w) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return {};
        w.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{uint8_t(selector), 30, 0};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_states(const std::string& dir, int& n) {
    register_class_families();
    weapon_uboynicheg_section drum_desc;
    drum_desc.mag_size = 6;
    weapon_medved_section launcher_desc;
    launcher_desc.mag_size = 3;
    launcher_desc.ammo_classes.push_back(str_shared("WEAPON_DYNAMITE"));
    bool ok = true;
    for (int c = 1; c < class_count; ++c) {
        uobject* o = create_entity(make_clsid(shotgun_classes[c]));
        weapon_magazined_base* w = o ? uobject_cast<weapon_magazined_base>(o) : nullptr;
        if (!w) return false;
        if (weapon_uboynicheg* drum = uobject_cast<weapon_uboynicheg>(o)) {
            // Saved with the right hand's second shell going in.
            w->magazined_desc = &drum_desc;
            w->set_loaded(2, true);
            w->fsm.item_fsm::switch_state(weapon_state::e_reload, 1);
            drum->reload_state = 17;
            drum->shell_to_reload = 2;
        } else {
            // Saved loading its second stick.
            w->magazined_desc = &launcher_desc;
            w->set_loaded(1, true);
            w->fsm.item_fsm::switch_state(weapon_medved::e_reload_dynamite, 1);
        }
        const std::vector<uint8_t> b = saved(class_count + c, *w);
        destroy_object(o);
        if (b.size() < 4) return false;
        const std::string name = std::to_string(n++) + "_state";
        ok = seed_file::write(dir, name, b) && ok;
        ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
    }
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    const bool records =
        item_record_seeds::write_selected("shotgun_desc", folders[0], folders[1], shotgun_classes, n);
    const bool states = write_states(folders[0], n);
    object_factory_clear_caches();
    return records && states && n > 0;
}

} // namespace

static const seed_file::registration
    registered_seeds({"shotgun_desc", {"corpus folder", "demo records folder"}, &write_seeds});
