// A face's saved speech comes from the user's saves: any bytes must load or be refused, never read
// outside the input, never restart a group or animation the actor lacks, and what loaded must run
// to its end.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "fuzz/facial_state_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 1 || size > (1u << 16)) return 0;
    static facefx_platform_kit kit;
    static ref_ptr<skeleton> skel = facial_state_fuzz::make_skeleton();
    static ref_ptr<facefx_actor> actor = facial_state_fuzz::make_actor(kit, *skel);
    static facial_state_fuzz::clock_services svc;
    static facial_state_fuzz::timed_sounds sounds;
    if (!actor) __builtin_trap();
    sounds.clock = &svc;
    anim_set_speech_sounds(&sounds);
    std::vector<uint8_t> in(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    svc.now = 100000;
    skeleton_instance inst(skel.get());
    inst.set_services(&svc);
    facial_controller face(&inst);
    if (!face.bind_actor(actor.get())) __builtin_trap();
    face.load_state(*ar);
    const str_shared& anim = face.animation_name();
    if (!anim.empty() && (anim != str_shared("hello") || face.group_name() != str_shared("Default")))
        __builtin_trap();
    // Whatever came back ends once its sound has played: a second after a delay of a minute at most.
    for (uint32_t step = 0; step < 160 && face.is_busy(); ++step) {
        svc.now += 500;
        face.update(step & 1);
    }
    if (face.get_sound() && sounds.playing(face.get_sound())) __builtin_trap();
    face.stop(0.0f);
    return 0;
}
