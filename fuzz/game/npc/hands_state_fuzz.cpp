// The player's saved hands state and its owner part's values come from a saved game: whatever the
// bytes, the loaders read inside them, a failed load keeps the pending request as it was, a load
// waits only for the worn devices, and the hands machine then runs over the loaded wish. The first
// byte chooses the loader (even: the requests alone, odd: the owner part's whole state).
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/npc/actor/inventory.h"
#include "game/player/inventory/player_inventory.h"

namespace {

struct fuzz_owner final : inventory_owner {
    fuzz_owner() : inventory_owner(nullptr) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    fuzz_owner owner;
    owner.use_player_inventory();
    auto* inv = static_cast<player_inventory*>(owner.get_inventory());
    if (!inv) return 0;
    inv->calls = nullptr;
    const hands_request before = inv->pending;
    const bool loaded = data[0] & 1 ? owner.load_state(*r, 0) : inv->load_requests(*r);
    if (!loaded) {
        if (!(data[0] & 1) && !inv->pending.same_as(before)) __builtin_trap();
        return 0;
    }
    if (inv->waiting_set & ~0x30u) __builtin_trap();
    if (inv->waiting_state != 1) __builtin_trap();
    (void)owner.item_to_spawn.c_str();
    hands_update u;
    u.choice_flag = 1;
    for (int i = 0; i < 4; ++i)
        inv->update_hands(u);
    inv->poll_saved_weapon();
    return 0;
}
