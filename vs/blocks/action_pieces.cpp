/*
 * Steps and stores two vibration forces, tests a ray against a horizontal plane, and reads or
 * writes a remembered list of entity ids. The four step inputs end in one function that changes a
 * force, clamps both and pushes them to the installed pad object; with none installed the stored
 * forces still change. The plane test and the list routine keep no state between calls, while the
 * pad pointer is shared through an atomic slot.
 */
#include "vs/blocks/action_pieces.h"
#include "core/seams/seam.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {
ORVEL_SEAM(vs_pad_vibration, g_vibration, "vs_pad_vibration");

const char* const step_names[4] = {"FF0 +", "FF0 -", "FF1 +", "FF1 -"};

float clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f; // also a step that made it a non-number
    return v > 1.0f ? 1.0f : v;
}
} // namespace

// The release store pairs with the acquire load in the getter: a thread that sees the new pointer
// also sees the object as it was before the store.
void vs_set_pad_vibration(vs_pad_vibration* v) {
    g_vibration.store(v, std::memory_order_release);
}

vs_pad_vibration* vs_get_pad_vibration() {
    return g_vibration.load(std::memory_order_acquire);
}

action_play_vibration::action_play_vibration() {
    // Kept in the order of step_names, because enumerate_inputs pairs the two by index.
    const std::array<void*, 4> fns = {member_function<&action_play_vibration::on_step<0, true>>(),
                                      member_function<&action_play_vibration::on_step<0, false>>(),
                                      member_function<&action_play_vibration::on_step<1, true>>(),
                                      member_function<&action_play_vibration::on_step<1, false>>()};
    for (uint32_t i = 0; i < 4; ++i)
        step_input[i] = delegate(this, fns[i]);
}

void action_play_vibration::step(uint32_t which, bool up) {
    if (which > 1) return;
    // A force of 0.95 raised by 0.1 becomes 1.05 and is clamped to 1. Stored forces are loaded
    // unclamped, so a step also pulls the other force into range.
    force[which] += up ? step_size[which] : -step_size[which];
    force[0] = clamp01(force[0]);
    force[1] = clamp01(force[1]);
    if (vs_pad_vibration* v = vs_get_pad_vibration()) v->set_pad_vibration(force[0], force[1]);
}

void action_play_vibration::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < 4; ++i)
        visit(user, &step_input[i], step_names[i]);
}

void action_play_vibration::copy_from(const action_play_vibration& o) {
    base_action::copy_from(o);
    force[0] = o.force[0];
    force[1] = o.force[1];
    step_size[0] = o.step_size[0];
    step_size[1] = o.step_size[1];
}

void action_play_vibration::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "force_feedback_0", force[0]);
    io(ar, "force_feedback_1", force[1]);
    io(ar, "step_ff0", step_size[0]);
    io(ar, "step_ff1", step_size[1]);
}

void action_play_vibration::load_props(archive_stream& ar, uint16_t version) {
    (void)version;
    io_props(ar);
}

void action_play_vibration::save_props(archive_stream& ar) {
    io_props(ar);
}

bool lightning_plane_hit(const vec3f& origin, const vec3f& direction, float height, float& best) {
    // n = (0, -1, 0): n . direction is -direction.y.
    const float denom = -direction.y;
    // The negated comparison also rejects a direction that is not a number.
    if (!(std::fabs(denom) >= 1e-7f)) return false;
    // Counted in lengths of direction: from y 10 to height 0 with direction.y -2, t is 5.
    const float t = (height - origin.y) / direction.y;
    if (!(t > 0.0f || std::fabs(t) < 1e-7f) || !(t <= best)) return false;
    best = t;
    return true;
}

bool io_old_results(archive_stream& ar, u_vector<uint16_t>& ids) {
    uint32_t count = ids.size();
    io(ar, "_old_result_size", count);
    if (ar.failed()) return false;
    if (!ar.is_writer()) {
        // Every entry takes at least its two bytes: a larger count is damaged data.
        if (count > ar.bytes_left(0) / 2) {
            ar.fail("old result count larger than the data left");
            return false;
        }
        // Cleared after the count check, so a refused count leaves the caller's list as it was.
        ids.clear();
        if (!ids.reserve(count)) return false;
    }
    for (uint32_t i = 0; i < count && !ar.failed(); ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "_old_result_%u", i);
        uint16_t id = ar.is_writer() ? ids[i] : 0xFFFF;
        io(ar, key, io_entity_link(id));
        if (!ar.is_writer()) ids.push_back(id);
    }
    return !ar.failed();
}
