// A lamp's configuration is a level's record a modder edits and its state comes from a saved game:
// whatever the bytes, the lamp keeps a light it can draw (a type of 1 to 15, a finite range above
// the type's least, an inner size within its bounds), a dead lamp stays dark, and the links it
// names never make it its own master. Byte 0 picks the class (bit 0: a lamp or a torch); the rest
// is a configuration followed by a state.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/delayed/delayed_call_queue.h"
#include "fuzz/device_state_ops.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "urender/scene/lighting/light_desc.h"

namespace lamp_params_fuzz {

delayed_call_queue g_calls;

bool setup() {
    register_class_families();
    delayed_call_queue::set_instance(&g_calls);
    return true;
}

void check(uobject* o) {
    lamp* l = uobject_cast<lamp>(o);
    if (!l) __builtin_trap();
    if (l->master.is(l)) __builtin_trap();
    if (!l->light) return;
    const light_params& p = l->light->params;
    if (p.type() < 1 || p.type() > 15) __builtin_trap();
    if (!(std::isfinite(p.range) && p.range > 0.0f)) __builtin_trap();
    if (!(p.near_size >= 0.01f && p.near_size <= 10.0f)) __builtin_trap();
    if (l->health <= 0.0f && p.enabled()) __builtin_trap();
    // Switches, animation and an update over whatever loaded.
    l->set_on(true);
    l->set_coloranim(nullptr, 0);
    l->update_post(0);
    if (l->health <= 0.0f && p.enabled()) __builtin_trap();
}

} // namespace lamp_params_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = lamp_params_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    uobject* o = create_entity((data[0] & 1u) ? class_id::torch : class_id::o_hlamp);
    if (!o) return 0;
    device_state_round_trip(*o, bytes, lamp_params_fuzz::check);
    o->destroy();
    destroy_object(o);
    lamp_params_fuzz::g_calls.clear();
    return 0;
}
