// The combat covers of the human tasks: their file, the search grid and the path-distance estimate.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ai/covers/cover_manager.h"
#include "core/log/log.h"

bool cover_manager::covers_header_ok(const uint8_t* bytes, uint32_t size) {
    if (!bytes || size < 8) return false;
    uint32_t magic = 0, version = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&version, bytes + 4, 4);
    return magic == file_magic && version == file_version;
}

// Layout: version and count (4 bytes each), n combat covers, n grid cells, then an optional axis
// byte. Both tables are emptied first, so a refused file leaves no combat covers behind. The
// stored order is kept as it is, and the binary searches below depend on it.
void cover_manager::load_combat_covers(const uint8_t* bytes, uint32_t size) {
    combat_.clear();
    cells_.clear();
    if (!cells_.reserve(512)) return;
    if (!bytes || size < 8) return;
    uint32_t version = 0, n = 0;
    std::memcpy(&version, bytes, 4);
    std::memcpy(&n, bytes + 4, 4);
    if (n == 0) return;
    if (version != 8) {
        log_printf("#!invalid human combat covers version, please resave level");
        return;
    }
    // Computed in 64 bits so that a huge count cannot wrap round and appear to fit.
    const uint64_t need = 8 + uint64_t(n) * (sizeof(combat_cover) + sizeof(combat_cover_cell));
    if (n > 0xFFFF || need > size) {
        log_printf("!AI combat covers: %u records do not fit the file's %u bytes", unsigned(n),
                   unsigned(size));
        return;
    }
    if (!combat_.resize(n) || !cells_.resize(n)) {
        combat_.clear();
        cells_.clear();
        return;
    }
    std::memcpy(combat_.data(), bytes + 8, size_t(n) * sizeof(combat_cover));
    std::memcpy(cells_.data(), bytes + 8 + size_t(n) * sizeof(combat_cover),
                size_t(n) * sizeof(combat_cover_cell));
    // Without the trailing byte the axis is 1, which makes x the major coordinate and z the minor
    // one.
    cell_axis_ = need < size ? bytes[need] : 1u;
}

// Produces the layout load_combat_covers reads. out is cleared first and filled only after every
// check has passed, so a false return leaves it empty.
bool cover_manager::write_combat_covers(const combat_cover* covers, uint32_t n, uint32_t axis,
                                        std::vector<uint8_t>& out) const {
    out.clear();
    if (n > 0xFFFF || (n && !covers)) return false;
    std::vector<combat_cover> sorted(covers, covers + n);
    // combat_cover_of searches by cover id, so the records must go out in id order. The cells are
    // built afterwards because each stores its record's index in this sorted list.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const combat_cover& a, const combat_cover& b) { return a.cover < b.cover; });
    std::vector<combat_cover_cell> cells(n);
    for (uint32_t i = 0; i < n; ++i) {
        const cover_record* c = record(sorted[i].cover);
        if (!c) return false;
        combat_cover_cell& e = cells[i];
        e.x = c->position.x, e.y = c->position.y, e.z = c->position.z;
        const float a = axis ? e.x : e.z, b = axis ? e.z : e.x;
        // Written as a negated comparison so that NaN is refused too; whatever passes fits the
        // 16-bit cell coordinates.
        if (!(std::fabs(a) < 32767.0f) || !(std::fabs(b) < 32767.0f)) return false;
        // The cast cuts toward zero: 12.7 becomes 12 and -12.7 becomes -12. The search truncates
        // its point the same way.
        e.major = int16_t(a), e.minor = int16_t(b);
        e.cover = sorted[i].cover;
        e.combat = uint16_t(i);
    }
    // Major first, then minor: the order find_combat_cover_near needs for its lower_bound and for
    // stopping at the last major.
    std::stable_sort(cells.begin(), cells.end(), [](const combat_cover_cell& a, const combat_cover_cell& b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    });
    const uint32_t head[2] = {8u, n};
    out.resize(8 + size_t(n) * (sizeof(combat_cover) + sizeof(combat_cover_cell)) + 1);
    std::memcpy(out.data(), head, 8);
    if (n) {
        std::memcpy(out.data() + 8, sorted.data(), size_t(n) * sizeof(combat_cover));
        std::memcpy(out.data() + 8 + size_t(n) * sizeof(combat_cover), cells.data(),
                    size_t(n) * sizeof(combat_cover_cell));
    }
    out.back() = uint8_t(axis ? 1 : 0);
    return true;
}

// Always returns true; -1 in both results means the distance is unknown, because an index is out
// of range, a record is missing or a cover has no ground cell.
bool cover_manager::path_distance(uint32_t i, uint32_t j, float& straight, float& estimate) const {
    straight = estimate = -1.0f;
    if (i >= combat_.size() || j >= combat_.size()) return true;
    const cover_record* a = record(combat_[i].cover);
    const cover_record* b = record(combat_[j].cover);
    if (!a || !b || a->ground_cell == -1 || b->ground_cell == -1) return true;
    const float dx = a->position.x - b->position.x, dy = a->position.y - b->position.y,
                dz = a->position.z - b->position.z;
    straight = estimate = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (i == j) return true;
    const uint64_t lo = std::min(i, j), hi = std::max(i, j);
    // Each unordered pair has one 4-bit code in a triangular table, two codes to a byte. Pair 3
    // and 1 gives k = 1 + 3 * 2 / 2 = 4, the low half of byte 2; pair 3 and 2 gives 5, its high
    // half.
    const uint64_t k = lo + hi * (hi - 1) / 2;
    if (k / 2 >= dist_infos_.size()) return true; // no code: the straight line
    const uint8_t byte = dist_infos_[uint32_t(k / 2)];
    const uint32_t code = (k & 1) ? byte >> 4 : byte & 15u;
    // Code 0 keeps the straight line; code 1 takes the first coefficient, so the index is one
    // less.
    if (code != 0 && code - 1 < dist_coefs_.size()) estimate = straight * dist_coefs_[code - 1];
    return true;
}

bool cover_manager::path_distance_of(const combat_cover* a, const combat_cover* b, float& straight,
                                     float& estimate) const {
    // Non-null pointers must point into combat_, since the index comes from pointer subtraction.
    // Null becomes an index path_distance treats as out of range.
    const uint32_t i = a ? uint32_t(a - combat_.begin()) : ~0u, j = b ? uint32_t(b - combat_.begin()) : ~0u;
    return path_distance(i, j, straight, estimate);
}

float cover_manager::best_combat_cover(cover_record*& out_cover, const combat_cover*& out_combat,
                                       combat_cover_judge& ev, void* arg) {
    out_cover = nullptr;
    out_combat = nullptr;
    // The judge receives the addresses of both results, so it can see the current choice as the
    // loop updates it.
    ev.begin(&out_cover, &out_combat);
    float best = -FLT_MAX;
    for (const combat_cover& cc : combat_) {
        if (cc.cover == 0xFFFF) continue;
        if (!ev.continue_search()) break;
        cover_record* c = record(cc.cover);
        if (!c || !ev.accept(*c)) continue;
        // score starts with the score to beat in s. Only a strictly greater one replaces it, so
        // the earlier cover wins a tie; with no choice made the return is -FLT_MAX.
        float s = best;
        if (ev.score(*c, cc, arg, s) && s > best) {
            best = s;
            out_cover = c;
            out_combat = &cc;
        }
    }
    ev.end(out_cover);
    return best;
}

namespace {

int32_t clamp_cell(int64_t v) {
    return int32_t(std::min<int64_t>(std::max<int64_t>(v, -32767), 32767));
}

} // namespace

bool cover_manager::find_combat_cover_near(const vec3f& p, float radius, float height_tolerance,
                                           weak_ref& out_cover, const combat_cover*& out_combat) const {
    out_combat = nullptr;
    out_cover.reset();
    if (!std::isfinite(p.x) || !std::isfinite(p.z) || !std::isfinite(radius)) return false;
    const float fa = cell_axis_ ? p.x : p.z, fb = cell_axis_ ? p.z : p.x;
    // Bounds the values before the integer casts, which are undefined for floats the target type
    // cannot hold.
    if (std::fabs(fa) > 1e9f || std::fabs(fb) > 1e9f || std::fabs(radius) > 1e9f) return false;
    const int64_t major = int64_t(fa), minor = int64_t(fb), r = int64_t(radius);
    // For a coordinate of 10.9 and radius 20 the window is -10 to 30; a cover at 30.8 still falls
    // in it because its cell is 30.
    const int32_t a0 = clamp_cell(major - r), a1 = clamp_cell(major + r);
    const int32_t b0 = clamp_cell(minor - r), b1 = clamp_cell(minor + r);
    const combat_cover_cell* it =
        std::lower_bound(cells_.begin(), cells_.end(), std::pair<int32_t, int32_t>{a0, b0},
                         [](const combat_cover_cell& c, const std::pair<int32_t, int32_t>& k) {
                             return c.major != k.first ? c.major < k.first : c.minor < k.second;
                         });
    const combat_cover_cell* found = nullptr;
    // Distances must be strictly below the radius, so a cover exactly on it is not found.
    float best = radius * radius;
    for (; it != cells_.end() && it->major <= a1; ++it) {
        // Cells are ordered by minor only within one major, so a minor out of range skips the cell
        // instead of ending the loop.
        if (it->major < a0 || it->minor < b0 || it->minor > b1) continue;
        if (!(std::fabs(it->y - p.y) < height_tolerance)) continue;
        const float dx = it->x - p.x, dy = it->y - p.y, dz = it->z - p.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) best = d2, found = it;
    }
    if (!found || found->combat >= combat_.size()) return false;
    // Set before the cover's link is checked, so callers must go by the return value and not by
    // out_combat.
    out_combat = &combat_[found->combat];
    cover_record* c = record(found->cover);
    if (c) out_cover.assign(c->get_weak_link());
    return out_cover.is_alive();
}

bool cover_manager::combat_cover_of(const cover_record* c, const combat_cover*& out) const {
    out = nullptr;
    if (!c) return false;
    const combat_cover* it =
        std::lower_bound(combat_.begin(), combat_.end(), c->id,
                         [](const combat_cover& cc, uint16_t id) { return cc.cover < id; });
    if (it == combat_.end() || it->cover != c->id) return false;
    out = it;
    return true;
}
