/*
 * Resolves the two link targets to frames first, then lets the attach word adjust the result, and
 * only then writes the matrix. Rotation supplies the base frame, or identity stands in, and the
 * position target replaces its translation row. The distance limit comes last because it needs
 * both positions.
 */
#include "animation/skeleton/target_pose.h"

#include <cmath>
#include <cstring>

#include "core/refs/weak_link.h"
#include "core/values/vs_value.h"

bool target_value_live(const vs_value* v) {
    if (!v || (v->type != 8 && v->type != 9)) return false;
    const weak_ref* r = v->entity();
    return r && r->is_alive();
}

bool target_attach_word(const vs_value* v, uint16_t& word) {
    if (!v || (v->type != 10 && v->type != 12 && v->type != 13)) return false;
    std::memcpy(&word, v->payload, sizeof word);
    return true;
}

namespace {

// Compares the type and only the first pointer-sized bytes of the payload, which is enough to tell
// whether both values hold the same link.
bool same_link(const vs_value& a, const vs_value& b) {
    return a.type == b.type && std::memcmp(a.payload, b.payload, sizeof(void*)) == 0;
}

} // namespace

bool target_pose_from_params(const vs_value* position, const vs_value* rotation, const vs_value* attach,
                             matrix& m, bool& has_position, bool& has_rotation, bool freeze,
                             target_frames& frames) {
    matrix pos_frame, rot_frame;
    has_position = target_value_live(position) && frames.frame(*position, pos_frame);
    has_rotation = target_value_live(rotation) && frames.frame(*rotation, rot_frame);
    if (!has_position && !has_rotation) return false;
    float limit = 3.4028235e38f;
    bool turn = false;
    uint16_t word = 0;
    if (has_rotation && target_attach_word(attach, word)) {
        has_rotation = (word & 0x4) == 0;
        turn = (word & 0x8) != 0;
        // The top 12 bits scale 0..4095 to 0..10 m: a word of 0x8000 gives 2048, about 5.001 m.
        // Without an attach word the limit stays at the float maximum, so no clamping happens.
        limit = float(double(word >> 4) * 10.0 * 0.0002442002442002442);
    }
    // Must stay after the flags are settled and before the first write to m.
    if (freeze) return true;
    bool same = false;
    if (has_rotation) {
        m = rot_frame;
        same = has_position && same_link(*position, *rotation);
        if (turn) {
            // Half a turn about up: the x and z axes point the other way, the position stays.
            for (int r = 0; r < 3; r += 2)
                for (int c = 0; c < 3; ++c)
                    m.m[r][c] = -m.m[r][c];
        }
    } else {
        m = matrix::identity();
    }
    // With one shared link, the rotation frame already carries the position.
    if (has_position && !same) {
        m.m[3][0] = pos_frame.m[3][0];
        m.m[3][1] = pos_frame.m[3][1];
        m.m[3][2] = pos_frame.m[3][2];
    }
    // The slack above 10 admits a full-scale limit despite rounding.
    if (has_position && has_rotation && !same && limit <= 10.001f) {
        const float d[3] = {m.m[3][0] - rot_frame.m[3][0], m.m[3][1] - rot_frame.m[3][1],
                            m.m[3][2] - rot_frame.m[3][2]};
        const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (l2 >= limit * limit) {
            // Pulled onto the sphere of the limit round the rotation target (onto it for 0).
            const float k = l2 > 0.0f ? limit / std::sqrt(l2) : 0.0f;
            for (int i = 0; i < 3; ++i)
                m.m[3][i] = rot_frame.m[3][i] + d[i] * k;
        }
    }
    return true;
}
