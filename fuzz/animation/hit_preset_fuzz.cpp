// Hit-factor presets are typed data of the content and of mods: any bytes must be refused, or bind
// only bones of the skeleton with one factor per bone of the mask.
#include <cstdint>
#include <vector>

#include "animation/data/hit_preset.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "testing/debug_msg_hook.h"

namespace {

void quiet(const char*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_msg_set_hook(&quiet);
    static skeleton* rig = [] {
        skeleton* s = new skeleton;
        const char* names[] = {"root", "spine", "head", "arm_l", "arm_r", "leg_l", "leg_r", "tail"};
        for (uint16_t i = 0; i < 8; ++i)
            s->add_bone(str_shared(names[i]), i ? uint16_t(i - 1) : bone_none, matrix::identity());
        return s;
    }();
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.empty()) return 0;
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!ar) return 0;
    ar->mute_failures();
    hit_preset p;
    p.read(ar.get(), *rig, str_shared("fuzz"));
    uint32_t bits = 0;
    for (uint32_t w = 0; w < 4; ++w)
        bits += uint32_t(__builtin_popcount(p.mask[w]));
    if (bits != p.factors.size()) __builtin_trap();
    if (p.mask[0] >> 8 || p.mask[1] || p.mask[2] || p.mask[3]) __builtin_trap();
    for (uint16_t b = 0; b < 200; ++b)
        (void)p.factor(b);
    return 0;
}
