// Combat cover scoring terms and the use test.
#include "ai/tasks/human/combat_cover_evaluator.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ai/covers/cover_table.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace combat_cover_terms {

// Splits the horizontal plane into eight 45 degree sectors, first by the longer axis and then by
// the signs. Straight along +z gives 0 and straight along -z gives 4. An exact diagonal goes to
// the sector on the x side, so (0.7, 0.7) gives 1, and a zero vector gives 6.
uint8_t octant_of(float ux, float uz) {
    if (std::fabs(uz) > std::fabs(ux)) {
        if (uz >= 0) return ux >= 0 ? 0 : 7;
        return ux > 0 ? 3 : 4;
    }
    if (uz >= 0) return ux > 0 ? 1 : 6;
    return ux > 0 ? 2 : 5;
}

float openness(uint8_t k, uint8_t a, uint8_t b) {
    // Three 4-bit values cover the reference octant c and its two neighbours: a's low half for c +
    // 1, a's high half for c, b's low half for c - 1. With b = 0x2F, c is 2 and octant 1 reads 15
    // / 15 = 1, fully open. The other octants count as closed.
    const uint8_t c = b >> 4;
    if (k == (c + 1) % 8) return float(a & 15u) / 15.0f;
    if (k == c) return float(a >> 4) / 15.0f;
    if (k == (c + 7) % 8) return float(b & 15u) / 15.0f;
    return 0.0f;
}

bool firing_term(const combat_cover_scoring& s, const firing_position* fp, uint16_t mask, const float* enemy,
                 float d, const float* u, int32_t enemy_cell, float& out) {
    // The range test uses the distance from the cover itself, not from each firing position, so
    // all positions of one cover are charged at the same pair of rates.
    const bool effective = d >= s.eff_min && d <= s.eff_max;
    float sum = 0, best = 0;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        if (!((mask >> i) & 1u)) continue;
        const firing_position& f = fp[i];
        float pen = 0;
        const float dx = f.pos[0] - enemy[0], dz = f.pos[2] - enemy[2];
        // A position within 0.3 m of the enemy on the ground plane keeps a penalty of zero.
        if (std::sqrt(dx * dx + dz * dz) >= 0.3f) {
            const float o = openness(octant_of(u[0], u[2]), f.a, f.b);
            // With openness 0.2, closed 10 and no_line 5, a position without a line of fire gets
            // -(0.8 * 10) - 5 = -13.
            pen = -(1.0f - o) * (effective ? s.closed_eff : s.closed);
            if (enemy_cell == -1 || f.cell == -1 || !f.line_of_fire)
                pen -= effective ? s.no_line_eff : s.no_line;
        }
        sum += pen;
        // The first counted position sets best whatever its value. Comparing against the initial 0
        // would hide every negative penalty.
        best = counted == 0 || pen > best ? pen : best;
        ++counted;
    }
    if (counted == 0) return false;
    // A zero max_schema averages the counted positions and any other value takes the best one.
    // Penalties of -4 and -10 give -7 or -4.
    out = s.max_schema == 0.0f ? sum / float(counted) : best;
    return true;
}

float range_term(const combat_cover_scoring& s, float d) {
    if (d < s.eff_min) return -s.eff_near;
    // Past the far limit a fixed part and a part per metre add up: with eff_max 30, eff_far 2 and
    // eff_per_m 0.5, a distance of 34 gives -2 - 2 = -4.
    if (d > s.eff_max) return -s.eff_far - (d - s.eff_max) * s.eff_per_m;
    return 0;
}

float facing_term(const combat_cover_scoring& s, float p) {
    if (p >= s.dir_cos) return 0;
    // p is the cosine between the cover's facing and the enemy's direction. A cover facing away
    // pays double: with dir 4, p = 0.5 gives -2 and p = -0.5 gives -12.
    return p >= 0 ? -(1 - p) * s.dir : -(1 - p) * 2 * s.dir;
}

float move_term(const combat_cover_scoring& s, float m) {
    if (m < s.move_min) return -s.move_near;
    if (m > s.move_max) return -s.move_far;
    // Only the band between move_min and move_max grows with the distance, counted from move_min.
    // Outside it the charge is flat.
    return -(m - s.move_min) * s.move_per_m;
}

} // namespace combat_cover_terms

// Runs the cheap tests first and asks for a region link last. The cache is indexed by the cover's
// region alone, so its answers hold for one self_region and have to be emptied when that changes.
bool cover_usable(const cover_use_query& q, region_reach& paths, std::vector<uint8_t>* cache) {
    if (!q.object_alive) return false;
    // The NPC's own lock skips both the owner test and the reuse time, so it may keep the cover it
    // already holds.
    if (!q.locked_by_object && (q.live_owner || q.now < q.reuse_time)) return false;
    if (!q.groups_pass) return false;
    // A cover without a region (a broken covers file) cannot be walked to.
    if (q.region < 0) return false;
    // The NPC's own region needs no link query and leaves no entry in the cache.
    if (q.region == q.self_region) return true;
    if (q.self_region < 0) return false;
    const size_t r = size_t(q.region);
    if (cache && r < cache->size() && (*cache)[r]) return (*cache)[r] == 1;
    const bool ok = paths.regions_connected(q.self_region, q.region);
    if (cache) {
        // Grows only when an answer is stored. The new entries are 0, not asked, so a region index
        // past the end costs one query and no more.
        if (cache->size() <= r) cache->resize(r + 1, 0);
        (*cache)[r] = ok ? 1 : 2;
    }
    return ok;
}

// ---- the evaluator ---------------------------------------------------------------------------------

namespace {

// The pointer is borrowed: nothing here frees it, so the installed source has to stay alive until
// another one or null replaces it.
std::atomic<const combat_scoring_source*> g_scoring{nullptr};

constexpr uint32_t set_words = 8;

float dist3(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A null set becomes eight zero words, so callers may leave a set out without stale bits remaining
// from the previous setup.
void copy_set(uint32_t (&out)[set_words], const uint32_t* in) {
    for (uint32_t w = 0; w < set_words; ++w)
        out[w] = in ? in[w] : 0u;
}

void io_set(archive_stream& ar, const char* name, uint32_t (&set)[set_words]) {
    if (ar.is_writer()) {
        ar.write_u32_array(0, name, set, set_words);
        return;
    }
    // Reads into a zeroed temporary first, so a failed read leaves the caller's set as it was.
    uint32_t read[set_words] = {}, n = 0;
    if (ar.read_u32_array(0, name, read, set_words, n)) std::memcpy(set, read, sizeof read);
}

void io_node(archive_stream& ar, const char* name, map_position& m) {
    // The cell travels as the third component of the vector, behind the two map coordinates.
    vec3i v{m.x, m.y, m.cell};
    io(ar, name, v);
    if (!ar.is_writer()) m = map_position{v.x, v.y, v.z};
}

} // namespace

void set_combat_scoring_source(const combat_scoring_source* s) {
    g_scoring.store(s);
}

const combat_scoring_source* combat_scoring() {
    return g_scoring.load();
}

// Null when the host, its map object or the graph is missing. Callers test for that, which lets
// the evaluator run without a level.
cover_manager* combat_cover_evaluator::covers() const {
    const ai_map_object* map = host_ ? host_->ai_map() : nullptr;
    return map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
}

const combat_cover* combat_cover_evaluator::combat_of(uint16_t id) const {
    const cover_manager* m = covers();
    const combat_cover* cc = nullptr;
    if (m && id != no_id) m->combat_cover_of(m->record(id), cc);
    return cc;
}

// Takes a snapshot: later moves of the NPC or the enemy are not seen until the next call. The host
// has to be bound before, or the NPC's side falls back to empty values. The cover links and the
// reachability cache are left alone here; prepare renews them.
void combat_cover_evaluator::setup(const weak_ref& object, const weak_ref& enemy, const vec3f& enemy_point,
                                   const map_position& enemy_node, const uint32_t* allow,
                                   const uint32_t* forbid) {
    object_ = object;
    enemy_ = enemy;
    enemy_point_ = enemy_point;
    enemy_node_ = enemy_node;
    copy_set(allow_, allow);
    copy_set(forbid_, forbid);
    ai_map_object* map = host_ ? host_->ai_map() : nullptr;
    self_point_ = host_ ? host_->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    self_node_ = map ? map->map_pos() : map_position{};
    self_region_ = map ? map->region() : -1;
    self_shape_type_ = map ? map->first_shape_type() : -1;
    self_inner_shape_type_ = host_ ? uint32_t(host_->ai_cover_shape()) : 0xFFFFFFFFu;
    copy_set(obstacle_set_, map ? map->group_obstacle_set() : nullptr);
}

void combat_cover_evaluator::clear_links() {
    self_cover_id_ = enemy_cover_id_ = no_id;
    self_cover_dist_ = enemy_cover_dist_ = 0.0f;
}

bool combat_cover_evaluator::is_valid() const {
    // The cell tested is the one stored by setup, so an evaluator that was never set up on a map
    // is not valid.
    return host_ && object_.is_alive() && host_->ai_npc_alive() && self_node_.cell != -1;
}

void combat_cover_evaluator::cover_at(const vec3f& p, float radius, uint16_t& id, float& dist) const {
    // Both results are cleared first, so each early return below reads as no cover.
    id = no_id;
    dist = 0.0f;
    const cover_manager* m = covers();
    weak_ref link;
    const combat_cover* cc = nullptr;
    // Covers stand on floors: one a storey up or down is not where the character is.
    if (!m || !m->find_combat_cover_near(p, radius, 2.0f, link, cc) || !cc) return;
    const cover_record* r = m->record(cc->cover);
    if (!r) return;
    id = cc->cover;
    dist = dist3(p, r->position);
}

void combat_cover_evaluator::prepare() {
    cover_at(self_point_, 10.0f, self_cover_id_, self_cover_dist_);
    cover_at(enemy_point_, 5.0f, enemy_cover_id_, enemy_cover_dist_);
    // Zeroes every entry and keeps at least 100 of them, or more if an earlier search grew the
    // cache. The NPC may have changed region since then, which would make the old answers wrong.
    reach_cache_.assign(std::max<size_t>(reach_cache_.size(), 100), 0);
}

// Starts each search from fresh cover links and an empty cache. It works on the points stored by
// setup, so setup has to come first.
void combat_cover_evaluator::begin(cover_record** out_cover, const combat_cover** out_combat) {
    (void)out_cover, (void)out_combat;
    prepare();
}

// Without a map the answer is no, and cover_usable caches that like any other answer.
bool combat_cover_evaluator::reach::regions_connected(int32_t from, int32_t to) {
    ai_map_object* map = host ? host->ai_map() : nullptr;
    return map && map->regions_linked(from, to, false, false, nullptr);
}

bool combat_cover_evaluator::accept(const cover_record& c) {
    if (!host_) return false;
    cover_use_query q;
    q.object_alive = object_.is_alive() && host_->ai_npc_alive();
    weak_ref owner;
    c.copy_owner(owner);
    // Two links name the same object when they share a cell. An owner that is no longer alive
    // counts as none, so only the reuse time can still hold its cover back.
    q.locked_by_object = owner.is_alive() && object_.is_alive() && owner.cell() == object_.cell();
    q.live_owner = owner.is_alive();
    q.now = host_->ai_clock_ms();
    q.reuse_time = c.next_lock;
    q.groups_pass = c.group_filter(allow_, forbid_);
    q.region = c.conn_reg;
    q.self_region = self_region_;
    reach paths;
    paths.host = host_;
    return cover_usable(q, paths, &reach_cache_);
}

bool combat_cover_evaluator::score(const cover_record& c, const combat_cover& cc, void* arg, float& out) {
    const combat_scoring_source* src = combat_scoring();
    combat_cover_scoring s;
    const uint32_t type = arg ? *static_cast<const uint32_t*>(arg) : 0u;
    // Without scoring constants out stays unwritten, so callers must look at the result before
    // they read it.
    if (!src || !src->scoring_of(type, s)) return false;
    return score_with(s, c, cc, out);
}

bool combat_cover_evaluator::score_with(const combat_cover_scoring& s, const cover_record& c,
                                        const combat_cover& cc, float& out) const {
    namespace T = combat_cover_terms;
    const vec3f to_enemy{enemy_point_.x - c.position.x, enemy_point_.y - c.position.y,
                         enemy_point_.z - c.position.z};
    const float d = dist3(c.position, enemy_point_);
    // A cover exactly at the enemy's point gets a zero direction instead of a division by zero.
    const float u[3] = {d > 0.0f ? to_enemy.x / d : 0.0f, d > 0.0f ? to_enemy.y / d : 0.0f,
                        d > 0.0f ? to_enemy.z / d : 0.0f};
    const ai_map_object* map = host_ ? host_->ai_map() : nullptr;
    const ground::graph* g = map ? map->graph() : nullptr;
    const cover_manager* m = covers();

    // a. The firing positions.
    T::firing_position fp[6] = {};
    for (uint32_t i = 0; i < 6; ++i) {
        // Slots outside the mask stay zeroed. firing_term skips the same bits and never reads
        // them.
        if (!((cc.positions >> i) & 1u)) continue;
        const uint8_t* b = cc.fire[i];
        // The packed record is read by byte offset: the position at 0, the cell at 12 and the two
        // openness bytes at 32 and 33. Copying avoids any demand on alignment.
        std::memcpy(fp[i].pos, b, 12);
        std::memcpy(&fp[i].cell, b + 12, 4);
        fp[i].a = b[32];
        fp[i].b = b[33];
        // Map positions are whole millimetres on the ground plane, with world z in the second
        // coordinate: x = 12.5 m becomes 12500.
        const map_position from{int32_t(fp[i].pos[0] * 1000.0f), int32_t(fp[i].pos[2] * 1000.0f), fp[i].cell};
        fp[i].line_of_fire = g && fp[i].cell != -1 && enemy_node_.cell != -1 &&
                             g->line_free(from, enemy_node_, nullptr, map->first_shape(), nullptr);
    }
    const float enemy[3] = {enemy_point_.x, enemy_point_.y, enemy_point_.z};
    float fire = 0.0f;
    // No firing position: no score, so the cover never wins over one that has a value.
    if (!T::firing_term(s, fp, cc.positions, enemy, d, u, enemy_node_.cell, fire)) {
        out = -FLT_MAX;
        return false;
    }

    // b. The enemy's side: the walk from this cover to the enemy's, when the enemy has one.
    float h = d;
    const combat_cover* enemy_cc = combat_of(enemy_cover_id_);
    if (m && enemy_cc) {
        float straight = -1.0f, estimate = -1.0f;
        m->path_distance_of(&cc, enemy_cc, straight, estimate);
        // The path runs between the two covers, so the enemy's distance from its own cover is
        // added. Without an enemy cover h stays the straight distance.
        h = estimate + enemy_cover_dist_;
    }
    float total = fire - h * s.enemy_per_m;

    // c. Occupation.
    if (d < s.in_cover_dist) total -= s.in_cover;
    const ai_group* grp = group_ ? group_->group() : nullptr;
    if (grp && grp->dangers) {
        if (!grp->dangers->cover_conflict(group_->member(), c, s.member_dist)) total -= s.friend_close;
        const float danger = grp->dangers->danger_for(c.position, group_->member());
        // Values below the threshold are dropped, so a negative danger can never raise the score.
        if (danger >= 1e-7f) total -= danger;
    }

    // d. Range; e. facing.
    total += T::range_term(s, d);
    const vec3f face = c.facing();
    total += T::facing_term(s, u[0] * face.x + u[1] * face.y + u[2] * face.z);

    // f. The walk there.
    const float sdist = dist3(self_point_, c.position);
    const vec3f v =
        sdist > 0.0f ? vec3f{(c.position.x - self_point_.x) / sdist, (c.position.y - self_point_.y) / sdist,
                             (c.position.z - self_point_.z) / sdist}
                     : vec3f{0.0f, 0.0f, 0.0f};
    float walk = sdist;
    const combat_cover* self_cc = combat_of(self_cover_id_);
    if (m && self_cc) {
        float straight = -1.0f, estimate = -1.0f;
        m->path_distance_of(self_cc, &cc, straight, estimate);
        // The path estimate replaces the straight distance only when the NPC stands near a combat
        // cover of its own.
        walk = estimate;
    }
    total += T::move_term(s, walk);
    const vec3f fwd = host_ ? host_->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
    // 0.7071 is the cosine of 45 degrees: a cover further than that off the NPC's facing is
    // charged.
    if (fwd.x * v.x + fwd.y * v.y + fwd.z * v.z < 0.70710677f) total -= s.not_ahead;
    const float ed = dist3(self_point_, enemy_point_);
    if (ed > 0.0f) {
        const float dot = ((enemy_point_.x - self_point_.x) * v.x + (enemy_point_.y - self_point_.y) * v.y +
                           (enemy_point_.z - self_point_.z) * v.z) /
                          ed;
        // dot is the cosine between the way to the cover and the way to the enemy. The charge
        // applies when both lie in nearly the same direction and the enemy is the nearer, so the
        // walk would lead past him.
        if (dot > s.walk_dot && ed < sdist) total -= s.walk;
    }
    out = total;
    return true;
}

namespace {

// The evaluator's saved record, read and written through one key list.
struct evaluator_record {
    uint16_t object = 0xFFFF, enemy = 0xFFFF, self_cover = 0xFFFF, enemy_cover = 0xFFFF;
    vec4f self_point{0, 0, 0, 0}, enemy_point{0, 0, 0, 0};
    map_position self_node, enemy_node;
    int32_t region = -1, shape = -1;
    uint32_t inner = 0xFFFFFFFFu;
    uint32_t obstacles[set_words] = {}, allow[set_words] = {}, forbid[set_words] = {};
    float self_dist = 0.0f, enemy_dist = 0.0f;
};

// load and save share this list, so a key changed or moved here changes both directions, and
// existing saves no longer match it.
void io_record(archive_stream& ar, evaluator_record& r) {
    io(ar, "_object", r.object);
    io(ar, "_self_pnt", r.self_point);
    io_node(ar, "_self_pos", r.self_node);
    io(ar, "_self_conn_reg", r.region);
    io(ar, "_self_shape_type", r.shape);
    io(ar, "_self_inner_shape_type", r.inner);
    io_set(ar, "_self_obstacle_set", r.obstacles);
    io(ar, "_self_cover", r.self_cover);
    io(ar, "_self2self_cover_dist", r.self_dist);
    io(ar, "_enemy", r.enemy);
    io(ar, "_enemy_cover", r.enemy_cover);
    io(ar, "_enemy_cover2enemy_dist", r.enemy_dist);
    io(ar, "_enemy_pnt", r.enemy_point);
    io_node(ar, "_enemy_pos", r.enemy_node);
    io_set(ar, "_allow_groups", r.allow);
    io_set(ar, "_forbid_groups", r.forbid);
}

} // namespace

bool combat_cover_evaluator::load(archive_stream& ar) {
    evaluator_record r;
    io_record(ar, r);
    // Nothing has been assigned yet, so a failed read leaves the evaluator's state untouched.
    if (ar.failed()) return false;
    // Ids turn back into links through the host, which therefore has to be bound before loading.
    object_ = host_ && r.object != no_id ? host_->ai_entity_of_id(r.object) : weak_ref();
    enemy_ = host_ && r.enemy != no_id ? host_->ai_entity_of_id(r.enemy) : weak_ref();
    self_point_ = vec3f{r.self_point.x, r.self_point.y, r.self_point.z};
    enemy_point_ = vec3f{r.enemy_point.x, r.enemy_point.y, r.enemy_point.z};
    self_node_ = r.self_node;
    enemy_node_ = r.enemy_node;
    self_region_ = r.region;
    self_shape_type_ = r.shape;
    self_inner_shape_type_ = r.inner;
    std::memcpy(obstacle_set_, r.obstacles, sizeof r.obstacles);
    std::memcpy(allow_, r.allow, sizeof r.allow);
    std::memcpy(forbid_, r.forbid, sizeof r.forbid);
    // A cover past the level's table (the covers changed since the save) reads as none.
    const cover_manager* m = covers();
    self_cover_id_ = m && m->record(r.self_cover) ? r.self_cover : no_id;
    enemy_cover_id_ = m && m->record(r.enemy_cover) ? r.enemy_cover : no_id;
    // A distance without its cover would mean nothing, so it is dropped together with a rejected
    // id.
    self_cover_dist_ = self_cover_id_ == no_id ? 0.0f : r.self_dist;
    enemy_cover_dist_ = enemy_cover_id_ == no_id ? 0.0f : r.enemy_dist;
    reach_cache_.clear();
    return true;
}

void combat_cover_evaluator::save(archive_stream& ar) const {
    evaluator_record r;
    // A dead or missing object is saved as no_id, which load turns into an empty link.
    r.object = host_ && object_.is_alive() ? host_->ai_entity_id(object_) : no_id;
    r.enemy = host_ && enemy_.is_alive() ? host_->ai_entity_id(enemy_) : no_id;
    r.self_cover = self_cover_id_;
    r.enemy_cover = enemy_cover_id_;
    r.self_point = vec4f{self_point_.x, self_point_.y, self_point_.z, 1.0f};
    r.enemy_point = vec4f{enemy_point_.x, enemy_point_.y, enemy_point_.z, 1.0f};
    r.self_node = self_node_;
    r.enemy_node = enemy_node_;
    r.region = self_region_;
    r.shape = self_shape_type_;
    r.inner = self_inner_shape_type_;
    std::memcpy(r.obstacles, obstacle_set_, sizeof r.obstacles);
    std::memcpy(r.allow, allow_, sizeof r.allow);
    std::memcpy(r.forbid, forbid_, sizeof r.forbid);
    r.self_dist = self_cover_dist_;
    r.enemy_dist = enemy_cover_dist_;
    io_record(ar, r);
}
