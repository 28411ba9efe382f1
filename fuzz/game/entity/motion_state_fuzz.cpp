// The root mover's saved state comes from the user's saves: any bytes must load whole or be
// refused, never read outside the input, and never leave a half-made record behind.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/entity/placement/motion_control.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/motion_state_ops.h"

namespace {
void quiet(const char*) {}

bool finite(const motion_control& mc) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(mc.bind_xform.m[r][c])) return false;
    return std::isfinite(mc.pos_last.x + mc.pos_last.y + mc.pos_last.z) &&
           std::isfinite(mc.lin_vel.x + mc.lin_vel.y + mc.lin_vel.z);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    // The first byte is the control type that announces the record.
    const uint8_t control_type = data[0];
    std::vector<uint8_t> in(data + 1, data + size);
    // The manager's count, kept for the life of the run.
    static motion_state_fuzz::entity e;
    static const bool counted = e.add_ref();
    (void)counted;
    for (int existing = 0; existing < 2; ++existing) {
        if (existing)
            e.create_motion_control(false, false);
        else
            e.release_motion_control();
        const matrix before = e.motion ? e.motion->bind_xform : matrix::identity();
        ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
        if (!ar) continue;
        ar->mute_failures();
        const bool had = e.motion != nullptr;
        const bool ok = e.load_motion_control_state(*ar, control_type);
        if (!(control_type & 0x8)) {
            if (e.motion) __builtin_trap();
            continue;
        }
        if (ok && (!e.motion || !finite(*e.motion))) __builtin_trap();
        // A refused state leaves no record it made, and one that was there as it was.
        if (!ok && !had && e.motion) __builtin_trap();
        if (!ok && had && (!e.motion || std::memcmp(&before, &e.motion->bind_xform, sizeof(matrix)) != 0))
            __builtin_trap();
    }
    return 0;
}
