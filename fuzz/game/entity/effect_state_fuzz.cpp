// An effect entity's dynamic state comes from the user's saves: any bytes must load or be refused
// without reading outside the input, and a loaded life time leaves exactly the timer it asks for:
// one queued call at now + life time when positive, none otherwise. Loaded script sounds each hold
// a sound reference of their own, schedule no check, and all stop with the entity.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "fuzz/effect_state_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    static effect_state_fuzz::world w;
    if (size < 1 || size > (1u << 16)) return 0;
    std::vector<uint8_t> in(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    w.queue.clear();
    effect_state_fuzz::effect e;
    if (e.load_state(*ar, 0)) {
        const bool timed = e.life_time > 0;
        if (timed != (e.life_due != uobject_effect::no_due)) __builtin_trap();
        if (timed && e.life_due != effect_state_fuzz::now_ms + uint32_t(e.life_time)) __builtin_trap();
        if (w.queue.size() != (timed ? 1u : 0u)) __builtin_trap();
        if (e.soft > 1) __builtin_trap();
        if (e.vs_check_due != uobject_effect::no_due) __builtin_trap();
        for (const uobject_effect::vs_sound_record& r : e.vs_sounds)
            if (!r.sound || r.request) __builtin_trap(); // no script here to name a request
    }
    e.destroy();
    if (w.queue.size() != 0 || !e.vs_sounds.empty()) __builtin_trap();
    return 0;
}
