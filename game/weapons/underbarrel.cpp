// The underbarrel parts' rounds: loading from the holder's boxes, the tube's shot and launch, the
// type switch and their saved counts.
#include "core/archive/archive_io.h"
#include "game/weapons/weapon_parts.h"

namespace {

// Both parts load the same way; only where the rounds go differs.
uint32_t load_rounds(uint32_t& rounds_loaded, uint32_t key, noobe_ammo_store* store, int64_t count,
                     uint32_t capacity, bool one_round, bool free_fill, bool test_only) {
    // A busy store answers 0 whatever is loaded, even for a free fill; the other early exits
    // answer a loaded count.
    if (store && store->busy()) return 0;
    // Overrides the caller's count, so the mode's reload, which passes -1, still asks for a single
    // round.
    if (one_round) count = 1;
    if (free_fill) {
        if (!test_only) rounds_loaded = capacity;
        return capacity;
    }
    // A count already above capacity is returned untrimmed, and a missing store only matters here
    // because a free fill never reaches this line.
    if (rounds_loaded >= capacity || count == 0 || !store) return rounds_loaded;
    const uint32_t want = noobe_reload_request(count, rounds_loaded, capacity);
    if (test_only) {
        // A test predicts the total without touching the store: with 1 loaded, 3 wanted and 2 in
        // stock it answers 3.
        const uint32_t have = store->rounds_of(key);
        return rounds_loaded + (want < have ? want : have);
    }
    // Adds what the store really handed over, which can be less than was asked for.
    rounds_loaded += store->take_rounds(key, want);
    return rounds_loaded;
}

} // namespace

uint32_t noobe_gun_part::reload(noobe_ammo_store* store, int64_t count, uint32_t capacity, bool one_round,
                                bool free_fill, bool test_only) {
    return load_rounds(rounds_loaded, ammo_key(), store, count, capacity, one_round, free_fill, test_only);
}

bool noobe_gun_part::fire_round() {
    if (!rounds_loaded) return false;
    --rounds_loaded;
    return true;
}

void noobe_gun_part::load_config(archive_stream& ar) {
    io(ar, "noobe_ammo_loaded", rounds_loaded);
}

void noobe_gun_part::save_config(archive_stream& ar) const {
    io(ar, "noobe_ammo_loaded", rounds_loaded);
}

void noobe_launcher::fire_round() {
    if (rounds_loaded) --rounds_loaded;
    // Set even when the tube was empty; take_launch consumes it, so one shot yields at most one
    // projectile.
    fired_dynamite = true;
}

bool noobe_launcher::take_launch(noobe_ammo_store* store) {
    if (!fired_dynamite) return false;
    // Cleared before the checks below, so a launch that fails for want of a store, key or stack is
    // not tried again.
    fired_dynamite = false;
    const uint32_t key = ammo_key();
    if (!store || key == 0xFFFFFFFFu) return false;
    return store->give_projectile(key);
}

uint32_t noobe_launcher::reload(noobe_ammo_store* store, int64_t count, uint32_t capacity, bool one_round,
                                bool free_fill, bool test_only) {
    return load_rounds(rounds_loaded, ammo_key(), store, count, capacity, one_round, free_fill, test_only);
}

bool noobe_launcher::switch_ammo_type(noobe_ammo_store* store) {
    if (!store || !launcher_params) return false;
    const u_vector<uint32_t>& ids = launcher_params->ammo_ids;
    const uint32_t n = ids.size();
    if (n < 2) return false;
    // An index past the end of the list counts as type 0.
    const uint32_t from = ammo_type < n ? ammo_type : 0u;
    for (uint32_t step = 1; step < n; ++step) {
        // Visits the other types once, wrapping round: with three types and type 1 current it
        // tries 2, then 0.
        const uint32_t t = (from + step) % n;
        // Entries naming the current class again are passed over, as are types with no stock.
        if (ids[t] == ids[from] || store->rounds_of(ids[t]) == 0) continue;
        const uint32_t old_key = ids[from];
        const uint32_t kept = rounds_loaded;
        ammo_type = uint8_t(t);
        on_ammo_type_changed(ammo_type);
        // The loaded rounds belong to the old type, so they go back under the key saved before the
        // change.
        if (kept) store->return_rounds(old_key, kept);
        rounds_loaded = 0;
        return true;
    }
    return false;
}

uint8_t noobe_launcher::next_ammo_type(const noobe_ammo_store* store) const {
    if (!store || !launcher_params) return ammo_type;
    const u_vector<uint32_t>& ids = launcher_params->ammo_ids;
    const uint32_t n = ids.size();
    const uint32_t from = ammo_type < n ? ammo_type : 0u;
    // Must search in the same order as switch_ammo_type, or the type announced would differ from
    // the one switched to.
    for (uint32_t step = 1; step < n; ++step) {
        const uint32_t t = (from + step) % n;
        if (ids[t] != ids[from] && store->rounds_of(ids[t]) != 0) return uint8_t(t);
    }
    return ammo_type;
}

void noobe_launcher::unload(noobe_ammo_store* store) {
    const uint32_t key = ammo_key();
    // Without a store or a class to return them to, the rounds stay loaded.
    if (!store || key == 0xFFFFFFFFu) return;
    if (rounds_loaded) store->return_rounds(key, rounds_loaded);
    rounds_loaded = 0;
}

void noobe_launcher::load_config(archive_stream& ar) {
    io(ar, "noobe_ammo_loaded", rounds_loaded);
    ammo_type = 0;
}

void noobe_launcher::save_config(archive_stream& ar) const {
    io(ar, "noobe_ammo_loaded", rounds_loaded);
}

bool noobe_launcher::load_state(archive_stream& ar) {
    io(ar, "_fired_dynamite", fired_dynamite);
    uint8_t type = 0;
    if (io(ar, "_ammo_type", type)) {
        const uint32_t n = launcher_params ? launcher_params->ammo_ids.size() : 0u;
        // A saved index the list no longer covers becomes 0, as does any index when there are no
        // parameters.
        ammo_type = type < n ? type : uint8_t(0);
    }
    return !ar.failed();
}

void noobe_launcher::save_state(archive_stream& ar) const {
    io(ar, "_fired_dynamite", fired_dynamite);
    io(ar, "_ammo_type", ammo_type);
}
