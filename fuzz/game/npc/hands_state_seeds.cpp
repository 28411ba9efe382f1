// Writes the seed inputs of the hands-state fuzz target with the engine's own savers: the player's
// hands requests and its owner part's state, plain and keyed, in the hands and in transitions, and
// each cut short. The first byte chooses the loader: 0 the requests, 1 the owner part.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/npc/actor/inventory.h"
#include "game/player/inventory/player_inventory.h"
#include "fuzz/seed_file.h"

namespace {

struct seed_owner final : inventory_owner {
    seed_owner() : inventory_owner(nullptr) {}
};

template <class F> std::vector<uint8_t> saved(uint8_t loader, uint8_t flags, F&& save) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w) return {};
        save(*w);
    }
    std::vector<uint8_t> out{loader};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    seed_owner owner;
    owner.use_player_inventory();
    auto* inv = static_cast<player_inventory*>(owner.get_inventory());
    if (!inv) return false;
    owner.item_to_spawn = "ammo_box";
    owner.ammo_in_box_to_spawn = 30;
    hands_request s;
    s.item = 1;
    s.action = 0;
    s.gasmask = 5;
    s.nightvision = 2;
    s.civil.emplace_back()->flags = 0x6;
    inv->push_request(s);
    bool ok = true;
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        const std::string form = flags & 1 ? "_keyed" : "_plain";
        const std::vector<uint8_t> requests =
            saved(0, flags, [&](archive_stream& w) { inv->save_requests(w); });
        const std::vector<uint8_t> state = saved(1, flags, [&](archive_stream& w) { owner.save_state(w); });
        ok = ok && requests.size() > 1 && state.size() > 1;
        if (!ok) return false;
        ok = seed_file::write(dir, "requests" + form, requests) && ok;
        ok = seed_file::write(dir, "owner" + form, state) && ok;
        ok =
            seed_file::write(dir, "requests" + form + "_cut", requests.data(), requests.size() * 2 / 3) && ok;
        ok = seed_file::write(dir, "owner" + form + "_cut", state.data(), state.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"hands_state", {"corpus folder"}, &write_seeds});
