// Writes the seed inputs of the player-configuration fuzz target: configurations written by the
// player's own writer, plain and keyed, with filled lists, whole and cut short.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "fuzz/seed_file.h"

namespace {

// Saves the player into a memory archive and copies the bytes out once the writer is finished. No
// version is put in front, as the fuzz target passes its own number to the loader; without a
// writer the vector is empty.
std::vector<uint8_t> config(cplayer& p, uint8_t flags) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return {};
    p.save_config(*w);
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // As in the target, the class families are registered before the player is created by its
    // class id.
    register_class_families();
    uobject* o = create_entity(make_clsid("PLAYER"));
    cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
    if (!p) return false;
    p->attached[player_timer_link].load_id(11);
    // The target requires these entries to be in ascending sort_key order after a load.
    p->private_data.push_back(str_shared("key_red"));
    p->private_data.push_back(str_shared("door_open"));
    p->achievements.push_back(player_achievement{str_shared("sniper"), 4, 10});
    p->points.push_back(player_points{5, str_shared("first blood")});
    p->seen_weapon_items.push_back(player_seen_weapon{7, 5});
    p->lean_head_tracks[0] = str_shared("lean_left");
    bool ok = true;
    const struct {
        const char* name;
        uint8_t flags;
    } kinds[] = {{"plain", 0}, {"keyed", archive_stream::flag_keyed}};
    for (const auto& k : kinds) {
        const std::vector<uint8_t> whole = config(*p, k.flags);
        // Leaves the loop instead of returning, so that the player is still destroyed below.
        if (whole.empty()) {
            ok = false;
            break;
        }
        ok = ok && seed_file::write(dir, k.name, whole);
        // Half, rounded down: 101 bytes leave 50. The cut is made even when ok is already false,
        // but then it is not written.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
        ok = ok && seed_file::write(dir, std::string(k.name) + "_cut", cut);
    }
    destroy_object(o);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"player_config", {"corpus folder"}, &write_seeds});
