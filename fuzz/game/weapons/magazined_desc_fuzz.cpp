// A firearm's record is content a modder edits: whatever its bytes, the rifle, the revolver, the
// double-barrel and drum-fed shotguns and the burst-fire rifle read their own values (ammunition,
// chamber, sounds, motions, weapon items, reload events, the first-person model's tracks and
// points) as the factory does, and what they read writes back and reads again to the same bytes,
// keyed and plain.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/items/item_params.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/served_record.h"

namespace {

template <class Write> std::vector<uint8_t> bytes_of(uint8_t flags, Write write) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w) return {};
        write(*w);
        w->finish();
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

std::vector<uint8_t> written(const weapon_magazined_section& s, uint8_t flags) {
    return bytes_of(flags, [&](archive_stream& w) {
        weapon_magazined_section::save(s, w);
        const_cast<magazined_hud_desc&>(s.hud_desc).io(w);
    });
}

void check_round_trip(const weapon_magazined_section& s) {
    using section = weapon_magazined_section;
    if (s.max_bullets_in_burrel == 0 &&
        s.motions[section::m_reload_empty].base != s.motions[section::m_reload].base)
        __builtin_trap();
    // Sounds the fuzz build's library lacks are not found again, so they are left out.
    for (uint32_t i = 0; i < section::action_sound_count; ++i)
        const_cast<sound_ref&>(s.action_sounds[i]).release();
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> first = written(s, flags);
        if (first.empty()) continue;
        weapon_magazined_section back;
        ref_ptr<archive_stream> a = archive_reader_create({}, first.data(), uint32_t(first.size()));
        if (!a) __builtin_trap();
        param_reader r(a, "fuzz");
        section::load(back, r, section::ammo_key_version);
        section::load_hud_desc(back, r, nullptr);
        if (!r.ok() || !back.hud_desc_loaded) __builtin_trap();
        if (written(back, flags) != first) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const served_record::scope served(data, size);
    for (const char* cls :
         {"WEAPON_AK_74", "WEAPON_REVOLVER", "WEAPON_DUPLET", "WEAPON_ABZAC", "WEAPON_UBOYNICHEG"}) {
        if (uobject* o = create_entity(make_clsid(cls))) {
            weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(o);
            if (m && m->magazined_desc) check_round_trip(*m->magazined_desc);
            destroy_object(o);
        }
        object_factory_clear_caches();
    }
    return 0;
}
