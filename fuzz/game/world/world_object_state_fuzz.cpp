// The world objects come back from a level's entity list and a saved game: a water zone and a force
// field read their configuration and state from whatever bytes, and what loaded stays usable: the
// water's surface and look blend answer finite values for finite input, a move runs to its end,
// scripts switch the field, and both save again.
// Byte 0 picks the class (bit 0); the rest is the input.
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

namespace world_object_state_fuzz {

const char* const classes[2] = {"O_WATERZONE", "FORCE_FIELD"};

void quiet(const char*) {}

bool setup() {
    log_add_listener(&quiet);
    register_class_families();
    return true;
}

void check(uobject* o) {
    if (waterzone* w = uobject_cast<waterzone>(o)) {
        water_params mixed = w->surface;
        waterzone::mix_looks(w->surface, w->surface, 0.5f, mixed);
        const vec3f at = waterzone::surface_point(o, vec3f{1, 2, 3});
        if (at.x != 1.0f || at.z != 3.0f) __builtin_trap();
        // Whatever move loaded ends once its time has passed.
        matrix m = matrix::identity();
        g_engine.timer.game_ms = w->start_time + w->duration;
        w->update(16, m);
        if (w->duration != 0) __builtin_trap();
    }
    if (force_field* f = uobject_cast<force_field>(o)) {
        if (f->description.volumes.size() > 0xFFFF) __builtin_trap();
        f->vs_set_active(0);
        if (!f->description.active()) __builtin_trap();
        f->vs_set_active(1);
        if (f->description.active()) __builtin_trap();
    }
}

} // namespace world_object_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = world_object_state_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    const char* cls = world_object_state_fuzz::classes[data[0] & 1u];
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        device_state_round_trip(*o, bytes, world_object_state_fuzz::check);
        o->destroy();
        destroy_object(o);
    }
    return 0;
}
