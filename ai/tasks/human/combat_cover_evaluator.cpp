// Combat cover scoring terms and the use test.
#include "ai/tasks/human/combat_cover_evaluator.h"

#include <cmath>

namespace combat_cover_terms {

uint8_t octant_of(float ux, float uz) {
    if (std::fabs(uz) > std::fabs(ux)) {
        if (uz >= 0) return ux >= 0 ? 0 : 7;
        return ux > 0 ? 3 : 4;
    }
    if (uz >= 0) return ux > 0 ? 1 : 6;
    return ux > 0 ? 2 : 5;
}

float openness(uint8_t k, uint8_t a, uint8_t b) {
    const uint8_t c = b >> 4;
    if (k == (c + 1) % 8) return float(a & 15u) / 15.0f;
    if (k == c) return float(a >> 4) / 15.0f;
    if (k == (c + 7) % 8) return float(b & 15u) / 15.0f;
    return 0.0f;
}

bool firing_term(const combat_cover_scoring& s, const firing_position* fp, uint16_t mask, const float* enemy,
                 float d, const float* u, int32_t enemy_cell, float& out) {
    const bool effective = d >= s.eff_min && d <= s.eff_max;
    float sum = 0, best = 0;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        if (!((mask >> i) & 1u)) continue;
        const firing_position& f = fp[i];
        float pen = 0;
        const float dx = f.pos[0] - enemy[0], dz = f.pos[2] - enemy[2];
        if (std::sqrt(dx * dx + dz * dz) >= 0.3f) {
            const float o = openness(octant_of(u[0], u[2]), f.a, f.b);
            pen = -(1.0f - o) * (effective ? s.closed_eff : s.closed);
            if (enemy_cell == -1 || f.cell == -1 || !f.line_of_fire)
                pen -= effective ? s.no_line_eff : s.no_line;
        }
        sum += pen;
        best = counted == 0 || pen > best ? pen : best;
        ++counted;
    }
    if (counted == 0) return false;
    out = s.max_schema == 0.0f ? sum / float(counted) : best;
    return true;
}

float range_term(const combat_cover_scoring& s, float d) {
    if (d < s.eff_min) return -s.eff_near;
    if (d > s.eff_max) return -s.eff_far - (d - s.eff_max) * s.eff_per_m;
    return 0;
}

float facing_term(const combat_cover_scoring& s, float p) {
    if (p >= s.dir_cos) return 0;
    return p >= 0 ? -(1 - p) * s.dir : -(1 - p) * 2 * s.dir;
}

float move_term(const combat_cover_scoring& s, float m) {
    if (m < s.move_min) return -s.move_near;
    if (m > s.move_max) return -s.move_far;
    return -(m - s.move_min) * s.move_per_m;
}

} // namespace combat_cover_terms

bool cover_usable(const cover_use_query& q, region_reach& paths, std::vector<uint8_t>* cache) {
    if (!q.object_alive) return false;
    if (!q.locked_by_object && (q.live_owner || q.now < q.reuse_time)) return false;
    if (!q.groups_pass) return false;
    // A cover without a region (a broken covers file) cannot be walked to.
    if (q.region < 0) return false;
    if (q.region == q.self_region) return true;
    if (q.self_region < 0) return false;
    const size_t r = size_t(q.region);
    if (cache && r < cache->size() && (*cache)[r]) return (*cache)[r] == 1;
    const bool ok = paths.regions_connected(q.self_region, q.region);
    if (cache) {
        if (cache->size() <= r) cache->resize(r + 1, 0);
        (*cache)[r] = ok ? 1 : 2;
    }
    return ok;
}
