// Writes the seed inputs of the player state fuzz target: the player's keys from its own writer,
// plain and keyed, with and without scrambled controls and way points, whole and cut short. The
// first byte of each seed chooses the version as the target does.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"

namespace {

std::vector<uint8_t> written(cplayer& p, uint8_t flags) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return {};
    p.io_player_state(*w, 0xFFFF);
    w->finish();
    std::vector<uint8_t> b{0};
    b.insert(b.end(), out->bytes(), out->bytes() + out->content_length());
    return b;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    uobject* o = create_entity(make_clsid("PLAYER"));
    cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
    if (!p) return false;
    bool ok = true;
    for (bool busy : {false, true}) {
        if (busy) {
            p->flags0[7] = true;
            p->automove_points.push_back({0.5f, {1, 2, 3}});
            p->ammo_spawns.push_back(7);
            p->ammo_subst.push_back({1, 2});
            p->custom_civil.push_back(cplayer::civil_action{});
        }
        for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            const std::vector<uint8_t> seed = written(*p, flags);
            const std::string base = std::string(busy ? "busy" : "rest") + (flags ? "_keyed" : "_plain");
            ok = ok && seed.size() > 1 && seed_file::write(dir, base, seed);
            const std::vector<uint8_t> cut(seed.begin(), seed.begin() + long(seed.size() / 2));
            ok = ok && seed_file::write(dir, base + "_cut", cut);
        }
    }
    destroy_object(o);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"player_state", {"corpus folder"}, &write_seeds});
