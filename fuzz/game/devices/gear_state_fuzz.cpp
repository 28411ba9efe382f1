// The player's gear comes back from a saved game: the torch, the night vision, the lighter and the
// map read their configuration and state from whatever bytes, keep their values within bounds (the
// torch's energy and band, the goggles' switch bits, the flame out, the map's texts in order and
// its machine in a state it has) and save again.
// Byte 0 picks the class (bits 0 and 1); the rest is the input.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "fuzz/device_state_ops.h"

namespace gear_state_fuzz {

delayed_call_queue g_calls;
const char* const classes[4] = {"TORCH", "NIGHTVISION", "LIGHTER", "PLAYER_MAP"};

bool setup() {
    register_class_families();
    delayed_call_queue::set_instance(&g_calls);
    return true;
}

void check(uobject* o) {
    if (torch* t = uobject_cast<torch>(o)) {
        if (t->ca_time < 0) __builtin_trap();
        t->set_charge(0.5f);
        t->step_energy(16);
        if (!(t->energy_base >= 1.0f && t->energy_base <= 1.75f)) __builtin_trap();
    }
    if (nightvision* n = uobject_cast<nightvision>(o)) {
        n->set_power_level(0.01f);
        n->set_power_level(0.9f);
        if (n->is_dead() || n->is_low()) __builtin_trap();
    }
    if (lighter* l = uobject_cast<lighter>(o))
        if (l->wick.is_lit()) __builtin_trap();
    if (player_map* m = uobject_cast<player_map>(o)) {
        if (m->texts.size() > player_map::max_texts) __builtin_trap();
        for (uint32_t i = 1; i < m->texts.size(); ++i)
            if (m->texts[i - 1].order > m->texts[i].order) __builtin_trap();
        // The machine runs from whatever it loaded in.
        m->open_map();
        m->fsm.on_input(player_map::input_toggle_a, 1, 0);
        m->close_map();
        if (m->fsm.state > 23 && m->fsm.state != item_fsm::state_none) __builtin_trap();
    }
}

void state_round_trip(uobject& o, const std::vector<uint8_t>& bytes) {
    device_state_round_trip(o, bytes, check);
}

} // namespace gear_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = gear_state_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    const char* cls = gear_state_fuzz::classes[data[0] & 3u];
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        gear_state_fuzz::state_round_trip(*o, bytes);
        destroy_object(o);
    }
    gear_state_fuzz::g_calls.clear();
    object_factory_clear_caches();
    return 0;
}
