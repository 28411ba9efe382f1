// The stations come back from a level's entity list and a saved game: both hand-cars, the stand and
// the mounted gun read their configuration and state from whatever bytes, and what loaded stays
// usable: a car steps its track, the stand turns within half circles, the gun fires, heats and
// cools, and all save again.
// Byte 0 picks the class (bits 0-1); the rest is the input.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/world/world_classes.h"
#include "fuzz/device_state_ops.h"

namespace station_state_fuzz {

const char* const classes[4] = {"DREZINA_MOTO", "DREZINA_HAND", "STATION_STAND", "KULEMET"};

void quiet(const char*) {}

bool setup() {
    log_add_listener(&quiet);
    register_class_families();
    return true;
}

void check(uobject* o) {
    if (drezina* d = uobject_cast<drezina>(o)) {
        if (d->accels.size() > 0xFFFF) __builtin_trap();
        d->track_step(16);
        d->track_step(0);
        d->update_post(16);
    }
    if (station_stand* s = uobject_cast<station_stand>(o)) {
        s->start_rotation(1, 100.0f, 0);
        s->turn(16);
        if (!std::isfinite(s->yaw) || s->yaw > 180.001f || s->yaw < -180.001f) __builtin_trap();
    }
    if (kulemet* k = uobject_cast<kulemet>(o)) {
        if (k->burst_max < k->burst_min) __builtin_trap();
        k->start_fire();
        for (int i = 0; i < 4; ++i)
            k->update_post(50);
        k->stop_fire();
        if (k->temperature < 0.0f || k->temperature > 1.0f) __builtin_trap();
    }
}

} // namespace station_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = station_state_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    const char* cls = station_state_fuzz::classes[data[0] & 3u];
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        device_state_round_trip(*o, bytes, station_state_fuzz::check);
        o->destroy();
        destroy_object(o);
    }
    return 0;
}
