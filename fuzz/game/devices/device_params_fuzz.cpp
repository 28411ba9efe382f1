// The gas mask's, filter's, medical kit's and charger's records are content a modder edits, and
// their states come from a saved game: whatever the bytes, each device reads them keeping its
// values within their bounds (a filter time within its capacity, at most five ampoules, a voltage
// from empty to full, a pump buffer within its tenth) and saves again.
// Byte 0 picks the class (bits 0 and 1) and the input (bit 2: 0 the class record, 1 a saved
// configuration and state); the rest is the input.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/files/memory_reader.h"
#include "core/storage/storage_data.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "fuzz/device_state_ops.h"

namespace device_params_fuzz {

std::vector<uint8_t>* g_record = nullptr;
delayed_call_queue g_calls;
const char* const classes[4] = {"GASMASK", "FILTER", "MEDKIT", "CHARGER"};

ref_ptr<memory_reader> serve(const char*) {
    if (!g_record || g_record->empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(g_record->data(), int32_t(g_record->size())));
}

bool setup() {
    static_data_set_lookup(&serve);
    register_class_families();
    delayed_call_queue::set_instance(&g_calls);
    return true;
}

void check(uobject* o) {
    if (gasmask* m = uobject_cast<gasmask>(o)) {
        if (!(m->filter_time >= 0.0f && m->filter_time <= m->filter_capacity)) __builtin_trap();
        if (const gasmask_section* k = m->mask_keys())
            for (float h = -1.0f; h <= 101.0f; h += 0.5f)
                (void)gasmask_section::find_health_set(k->health_sets, h);
    }
    if (filter* f = uobject_cast<filter>(o))
        if (!(f->amount_left >= 0.0f)) __builtin_trap();
    if (medkit* k = uobject_cast<medkit>(o)) {
        if (k->ampoule_count() > medkit::max_ampoules) __builtin_trap();
        if (k->used_ampoule != medkit::no_ampoule && k->used_ampoule >= medkit::max_ampoules)
            __builtin_trap();
        // An injection of whatever is left spends within the mask.
        (void)k->play_injection();
        k->spend_ampoule();
        if (k->ampoule_mask & ~0x1Fu) __builtin_trap();
    }
    if (charger* c = uobject_cast<charger>(o)) {
        if (!(c->charge >= 0.0f && c->charge <= 1.0f)) __builtin_trap();
        c->pump_step();
        c->discharge(0.05f, 1.0f, true);
        if (!(c->charge >= 0.0f && c->charge <= 1.0f)) __builtin_trap();
        if (!(c->pending_charge >= 0.0f && c->pending_charge <= charger::max_pump_buffer)) __builtin_trap();
    }
}

void state_round_trip(uobject& o, const std::vector<uint8_t>& bytes) {
    device_state_round_trip(o, bytes, check);
}

} // namespace device_params_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = device_params_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    const char* cls = device_params_fuzz::classes[data[0] & 3u];
    const bool state = (data[0] & 4u) != 0;
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (!state) device_params_fuzz::g_record = &bytes;
    if (uobject* o = create_entity(make_clsid(cls))) {
        if (state)
            device_params_fuzz::state_round_trip(*o, bytes);
        else
            device_params_fuzz::check(o);
        destroy_object(o);
    }
    device_params_fuzz::g_record = nullptr;
    device_params_fuzz::g_calls.clear();
    object_factory_clear_caches();
    return 0;
}
