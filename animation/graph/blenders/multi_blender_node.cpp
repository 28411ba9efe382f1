/*
 * Blends up to four source animations at a time, chosen by where the current parameter values fall
 * in a plane of keys grouped into triangles and quadrilaterals. Node and instance split the work:
 * the node holds sources, keys and groups, and the instance caches the chosen corners with their
 * weights. advance steps the sources and then refreshes that choice; update, pose evaluation and
 * the queries read it back through actives. The static queries have no instance and compute a
 * choice on the spot. Source, key and child instance share one index, so the three arrays have to
 * stay parallel.
 */
#include "animation/graph/blenders/multi_blender_node.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "animation/graph/move_ideal.h"
#include "animation/graph/node_container.h"
#include "animation/graph/root_blend.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/playback/param_values.h"
#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

// Serves as the "nothing found yet" bound: blend_point starts speed and yaw above it and tests
// against it, and find_weights uses it as the starting distance that a real one has to beat.
constexpr float mb_unset = 1.7014117e38f;

// A function-local static is built on first call, so the name does not depend on the
// initialisation order of other globals, and later comparisons reuse one string object.
const str_shared& mb_name_move_speed() {
    static const str_shared s("move_speed");
    return s;
}
const str_shared& mb_name_move_yaw() {
    static const str_shared s("move_yaw");
    return s;
}
const str_shared& mb_name_move_yaw_deg() {
    static const str_shared s("move_yaw_deg");
    return s;
}
const str_shared& mb_name_body_yaw_deg() {
    static const str_shared s("body_yaw_deg");
    return s;
}

// A source's share of the blend goes into its IK requests' weight scale, which the chain targets
// weigh together: at scale 1 each request copies over the heavier one before it, so a foot that
// both a walk and a run plant would keep only the lighter source's weight and slide with the pose.
// A lock limit or release acts on its weight itself, so its share goes there.
void mb_weigh_ik_requests(u_vector<ik_request>& list, uint32_t from, float share) {
    // from is the list size taken before a source was evaluated, so requests appended by earlier
    // sources keep the share they already received.
    for (uint32_t i = from; i < list.size(); ++i) {
        ik_request& r = list[i];
        if (r.kind == ik_kind_release || r.kind == ik_kind_lock_limit)
            r.weight *= share;
        else
            r.weight_scale *= share;
    }
}

float mb_lerpf(float a, float b, float t) {
    return a + (b - a) * t;
}

// a toward b by t: the rotation on a's hemisphere, left unnormalised; the vectors linear.
void mb_lerp_pose(pose_triple& out, const pose_triple& a, const pose_triple& b, float t) {
    const quatf& p = a.rotation;
    quatf q = b.rotation;
    // q and -q are the same rotation. A negative dot product means the two lie on opposite
    // hemispheres, where a componentwise blend would take the long way round or pass near zero.
    if (p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w < 0.0f) q = quatf{-q.x, -q.y, -q.z, -q.w};
    out.rotation =
        quatf{mb_lerpf(p.x, q.x, t), mb_lerpf(p.y, q.y, t), mb_lerpf(p.z, q.z, t), mb_lerpf(p.w, q.w, t)};
    out.translation = a.translation + (b.translation - a.translation) * t;
    out.third = a.third + (b.third - a.third) * t;
}

// Slot order of up to four weighted results, heaviest first; equal weights keep their order.
void mb_heaviest_first(const float* w, uint32_t n, uint32_t* order) {
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    // Bubble sort over indices; w itself stays untouched. The strict comparison below is what
    // keeps equal weights in their original order.
    for (uint32_t pass = 0; pass + 1 < n; ++pass)
        for (uint32_t j = 0; j + 1 < n - pass; ++j)
            if (w[order[j]] < w[order[j + 1]]) {
                const uint32_t t = order[j];
                order[j] = order[j + 1];
                order[j + 1] = t;
            }
}

// The fractions a fold of n sorted results takes at steps 1 .. n-1.
void mb_fold_fractions(const float* sorted_w, uint32_t n, float* f) {
    // With two results the second weight is the fraction itself, which matches sorted_w[1] / (sum
    // of both) when the weights sum to one. f[0] is not written, since the fold starts from result
    // 0.
    if (n == 2) {
        f[1] = sorted_w[1];
        return;
    }
    // Each step's fraction is the new weight over the sum so far, which makes the chained blends
    // equal one weighted average. Weights 0.5, 0.3, 0.2 give f[1] = 0.3 / 0.8 = 0.375 and f[2] =
    // 0.2: the first step holds 0.625 and 0.375, and scaling by 0.8 restores 0.5 and 0.3 beside
    // 0.2.
    float sum = sorted_w[0];
    for (uint32_t i = 1; i < n; ++i) {
        sum += sorted_w[i];
        f[i] = sum > 0.0f ? sorted_w[i] / sum : 0.0f;
    }
}

// Squared distance from P to the segment A-B. For A (0,0), B (4,0) and P (1,3), t is 1, the
// nearest point is (1,0) and the result is 9. The square is enough because callers just compare
// these distances with one another.
float mb_segment_distance_sq(float px, float pz, float ax, float az, float bx, float bz) {
    const float dx = bx - ax, dz = bz - az;
    const float len = std::sqrt(dx * dx + dz * dz);
    float nx, nz;
    // A segment of no length would divide by zero below, so its single point stands as the nearest
    // one.
    if (len <= 0.0f) {
        nx = ax;
        nz = az;
    } else {
        // t is measured in length units along the segment, not as a 0 to 1 fraction, which is why
        // it is compared with len and divided by len again further down.
        const float t = ((px - ax) * dx + (pz - az) * dz) / len;
        if (t >= len) {
            nx = bx;
            nz = bz;
        } else if (t <= 0.0f) {
            nx = ax;
            nz = az;
        } else {
            nx = ax + dx * t / len;
            nz = az + dz * t / len;
        }
    }
    return (px - nx) * (px - nx) + (pz - nz) * (pz - nz);
}

// NaN fails both comparisons and comes back unchanged, so find_weights rejects non-finite
// coordinates before it clamps them.
float mb_clamp01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

bool mb_finite(float v) {
    return std::isfinite(v);
}

} // namespace

// Folds up to four poses one at a time, starting from the heaviest when there are three or more. n
// must not exceed 4, the size of the local arrays. No poses give a default pose_triple, and a
// single pose is returned as it is, whatever its weight.
void fold_weighted_poses(const pose_triple* poses, const float* weights, uint32_t n, pose_triple& out) {
    if (n == 0) {
        out = pose_triple{};
        return;
    }
    if (n == 1) {
        out = poses[0];
        return;
    }
    uint32_t order[4] = {0, 1, 2, 3};
    // Two poses keep their given order, since mb_fold_fractions then takes the second weight
    // directly.
    if (n > 2) mb_heaviest_first(weights, n, order);
    float sw[4], f[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i)
        sw[i] = weights[order[i]];
    mb_fold_fractions(sw, n, f);
    pose_triple r = poses[order[0]];
    for (uint32_t i = 1; i < n; ++i) {
        // The step is built in a separate variable because mb_lerp_pose takes r by reference as an
        // input while it writes its output.
        pose_triple next;
        mb_lerp_pose(next, r, poses[order[i]], f[i]);
        r = next;
    }
    out = r;
}

multi_blender_node::~multi_blender_node() = default;

// ---- description ------------------------------------------------------------------------------------

bool multi_blender_node::io_config(archive_stream& ar, const anim_context* ctx) {
    // The reader has the context its faults are told to; the writer has none.
    const bool w = ar.is_writer();
    // One routine serves both directions so that the reading and writing order cannot drift apart.
    // ctx is dereferenced for faults in the reader branches, so a reader must pass one.
    const skeleton* s = ctx ? ctx->skeleton_desc : nullptr;
    if (!io_common(ar) || !part_.io_keys(ar)) return false;
    uint32_t n = param_count_;
    io(ar, "param_cnt_pre", n);
    if (!w) {
        // The failure test comes before the count is used, because a count that was not read
        // properly must not reach the bounds check or the loops.
        if (ar.failed()) return false;
        // The bound protects the fixed arrays params_, param_names_ and blend_key::values, which
        // the loops below index up to n.
        if (n > max_params) return anim_load_fail(*ctx, "a multi blender names %u parameters (3 at most)", n);
        param_count_ = uint16_t(n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "param%u", i);
        io_param_name(ar, s, key, params_[i], param_names_[i]);
    }
    uint32_t m = part_.count();
    io(ar, "blend_cnt_pre", m);
    if (!w) {
        if (ar.failed()) return false;
        if (m > max_sources) return anim_load_fail(*ctx, "a multi blender blends %u sources (32 at most)", m);
        if (!part_.sources.resize(m) || !keys_.resize(m))
            return anim_load_fail(*ctx, "no memory for a blender");
    }
    for (uint32_t i = 0; i < m; ++i) {
        // A reader clears the slot first: the source pointer stays null until it is linked, and
        // the key records how many of its values are in use.
        if (!w) {
            part_.sources[i] = nullptr;
            keys_[i] = blend_key{};
            keys_[i].count = uint16_t(n);
        }
        for (uint32_t j = 0; j < n; ++j) {
            char key[32];
            std::snprintf(key, sizeof key, "param_key_%u_%u", i, j);
            // A writer whose key list is shorter than its source list writes zeros for the absent
            // keys, so the stream still holds m times n values.
            float v = i < keys_.size() ? keys_[i].values[j] : 0.0f;
            io(ar, key, v);
            if (!w) keys_[i].values[j] = v;
        }
    }
    uint32_t g = groups_.size();
    io(ar, "group_cnt_pre", g);
    if (!w) {
        if (ar.failed()) return false;
        // The count is held against what the archive reports as left before anything is resized,
        // so a corrupt count is refused instead of driving a huge allocation.
        if (g > ar.bytes_left(0)) return anim_load_fail(*ctx, "a multi blender counts %u groups", g);
        if (!groups_.resize(g)) return anim_load_fail(*ctx, "no memory for a blender");
    }
    // A group takes four indices in the stream even when it is a triangle; 255 in the fourth place
    // marks that case.
    for (uint32_t i = 0; i < g; ++i)
        for (uint32_t j = 0; j < 4; ++j) {
            char key[32];
            std::snprintf(key, sizeof key, "group_ind_%u_%u", i, j);
            io(ar, key, groups_[i].k[j]);
        }
    // The three counts again, which a reader checks against the first ones.
    uint32_t n2 = n, m2 = m, g2 = g;
    bool fix = w && fix_param_ != 0;
    io(ar, "param_cnt", n2);
    io(ar, "blend_cnt", m2);
    io(ar, "group_cnt", g2);
    io(ar, "fix_param", fix);
    if (w) return true;
    if (ar.failed()) return false;
    if (n2 != n || m2 != m || g2 != g) return anim_load_fail(*ctx, "a multi blender's counts disagree");
    fix_param_ = fix ? 1 : 0;
    // The first three corners must name existing keys, and the fourth may be 255 instead. With at
    // most 32 sources, 255 cannot collide with a real key.
    for (uint32_t i = 0; i < g; ++i) {
        const blend_group& gr = groups_[i];
        for (uint32_t j = 0; j < 4; ++j)
            if (gr.k[j] >= m && !(j == 3 && gr.k[j] == 255))
                return anim_load_fail(*ctx, "multi blender group %u names key %u of %u", i, gr.k[j], m);
    }
    return true;
}

bool multi_blender_node::load_config(state_node*, archive_stream& ar, const anim_context& ctx) {
    return io_config(ar, &ctx);
}

void multi_blender_node::save_config(state_node*, archive_stream& ar) const {
    // The cast lets saving share io_config. In that routine the direct assignments to members sit
    // behind the reader tests, and the null context is fine because a writer reports no load
    // faults.
    const_cast<multi_blender_node*>(this)->io_config(ar, nullptr);
}

// The pointers are dropped without deleting the nodes, and the slots themselves remain, so the
// indices of sources and keys still line up.
void multi_blender_node::release_links() {
    for (anim_node*& s : part_.sources)
        s = nullptr;
}

void multi_blender_node::copy_from(const multi_blender_node& o) {
    part_.copy_from(o.part_);
    for (uint32_t i = 0; i < max_params; ++i) {
        params_[i] = o.params_[i];
        param_names_[i] = o.param_names_[i];
    }
    param_count_ = o.param_count_;
    fix_param_ = o.fix_param_;
    keys_.assign(o.keys_.begin(), o.keys_.end());
    groups_.assign(o.groups_.begin(), o.groups_.end());
}

// Empty slots are passed over, so asking about a null node answers false.
bool multi_blender_node::has_input(const anim_node* n) const {
    for (anim_node* s : part_.sources)
        if (s && s == n) return true;
    return false;
}

// Appends to the list without clearing it. A node linked in two slots is added twice.
void multi_blender_node::collect_inputs(u_vector<anim_node*>& list) const {
    for (anim_node* s : part_.sources)
        if (s) list.push_back(s);
}

// Extra parameters beyond max_params are dropped. Unused slots get 0xFFFF, the marker for "no
// parameter" that blend_point, update_weights and current_choice test for. index and names must
// hold at least as many entries as are kept.
void multi_blender_node::set_params(const uint16_t* index, const str_shared* names, uint32_t count,
                                    bool fix) {
    param_count_ = uint16_t(count < max_params ? count : max_params);
    for (uint32_t i = 0; i < max_params; ++i) {
        params_[i] = i < param_count_ ? index[i] : uint16_t(0xFFFF);
        param_names_[i] = i < param_count_ ? names[i] : str_shared();
    }
    fix_param_ = fix ? 1 : 0;
}

// Refuses lists of different length or more than max_sources and changes nothing in that case. The
// limit matters elsewhere: advance and update keep one stack slot per source, and the active mask
// has 32 bits.
bool multi_blender_node::set_sources(const u_vector<anim_node*>& sources, const u_vector<blend_key>& keys) {
    if (sources.size() != keys.size() || sources.size() > max_sources) return false;
    part_.sources.assign(sources.begin(), sources.end());
    keys_.assign(keys.begin(), keys.end());
    return true;
}

// ---- the weights ------------------------------------------------------------------------------------

void multi_blender_node::blend_point(const float* v, uint32_t n, const skeleton* s, float& x,
                                     float& z) const {
    // The mapping runs on live parameter values and on key values alike, which is what puts the
    // sample point and the corners in the same plane. Both variables start above mb_unset to mean
    // "not named".
    float speed = 3.4028235e38f, yaw = 3.4028235e38f;
    // Parameters named in degrees are turned into radians, so 90 becomes about 1.5708. Without a
    // skeleton, or with an index outside its table, the value passes through unchanged.
    auto convert = [&](uint32_t i, float value) {
        if (i >= param_count_ || !s || params_[i] >= s->params().size()) return value;
        const str_shared& nm = s->params()[params_[i]].name;
        if (nm == mb_name_move_yaw_deg() || nm == mb_name_body_yaw_deg())
            return value * 3.1415927f * 0.0055555557f;
        return value;
    };
    for (uint32_t i = 0; i < param_count_; ++i) {
        if (params_[i] == 0xFFFF || !s || params_[i] >= s->params().size()) continue;
        const str_shared& nm = s->params()[params_[i]].name;
        const float value = i < n ? v[i] : 0.0f;
        if (nm == mb_name_move_speed())
            speed = convert(i, value);
        else if (nm == mb_name_move_yaw() || nm == mb_name_move_yaw_deg())
            yaw = convert(i, value);
    }
    // Polar form needs both a speed and a yaw. If either is absent, the first two parameters
    // become x and z directly, and an absent second one leaves z at 0, which puts the points on a
    // line.
    if (speed >= mb_unset || yaw >= mb_unset) {
        x = n > 0 ? convert(0, v[0]) : 0.0f;
        z = n > 1 ? convert(1, v[1]) : 0.0f;
    } else {
        // Speed is the radius and the negated yaw the angle: speed 2 at a yaw of 90 degrees lands
        // at about (0, -2). Keys at speed 0 fall on the origin whatever their yaw.
        x = std::cos(-yaw) * speed;
        z = std::sin(-yaw) * speed;
    }
}

// Tries the groups in order. The first one that contains the point ends the search; otherwise the
// group with the nearest border supplies clamped weights.
void multi_blender_node::find_weights(float px, float pz, const skeleton* s, blend_choice& out) const {
    out = blend_choice{};
    float best = mb_unset;
    bool taken = false;
    const uint32_t m = keys_.size();
    for (const blend_group& g : groups_) {
        // Checked again here although loading validates the indices, because set_sources can
        // replace the keys without touching the groups.
        if (g.k[0] >= m || g.k[1] >= m || g.k[2] >= m) continue;
        // A fourth index outside the key list, such as 255, makes the group a triangle.
        const bool quad = g.k[3] < m;
        float x[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
        for (uint32_t c = 0; c < (quad ? 4u : 3u); ++c) {
            const blend_key& k = keys_[g.k[c]];
            blend_point(k.values, k.count, s, x[c], z[c]);
        }
        float dist = 0.0f, w[4] = {0, 0, 0, 0};
        bool inside = false;
        if (quad) {
            // The columns of this matrix are the edges from corner 0 to corner 3 and from corner 0
            // to corner 1. Its inverse expresses any point as u along the first edge and v along
            // the second.
            const float m00 = x[3] - x[0], m01 = x[1] - x[0], m10 = z[3] - z[0], m11 = z[1] - z[0];
            const float det = m00 * m11 - m10 * m01;
            // A folded quadrilateral has no map onto the unit square.
            if (!(det > 1e-7f)) continue;
            const float i00 = m11 / det, i01 = -m01 / det, i10 = -m10 / det, i11 = m00 / det;
            // Corner 2 in that same frame. It is (1,1) for a parallelogram, which makes a and b
            // zero and the map below purely affine; other shapes get a perspective correction from
            // a and b.
            const float u2 = i00 * (x[2] - x[0]) + i01 * (z[2] - z[0]);
            const float v2 = i10 * (x[2] - x[0]) + i11 * (z[2] - z[0]);
            const float a = (v2 - 1.0f) / u2, b = (u2 - 1.0f) / v2;
            const float u = i00 * (px - x[0]) + i01 * (pz - z[0]);
            const float v = i10 * (px - x[0]) + i11 * (pz - z[0]);
            const float sc = 1.0f / (1.0f + a * u + b * v);
            // G runs from edge 0-1 to edge 3-2 and H from edge 0-3 to edge 1-2. Corner 2 maps to
            // (1,1), because there the denominator u2 + v2 - 1 equals both numerators.
            float G = u * sc * (a + 1.0f), H = v * sc * (b + 1.0f);
            // A zero u2, v2 or perspective denominator yields infinity or NaN, and such a group
            // cannot supply weights.
            if (!mb_finite(G) || !mb_finite(H)) continue;
            inside = G >= 0.0f && G <= 1.0f && H >= 0.0f && H <= 1.0f;
            if (!inside) {
                const int edges[4][2] = {{3, 0}, {2, 3}, {1, 2}, {0, 1}};
                // The border distance serves to rank this group against the others; the weights
                // themselves come from the clamped coordinates.
                dist = mb_unset;
                for (const auto& e : edges) {
                    const float d = mb_segment_distance_sq(px, pz, x[e[0]], z[e[0]], x[e[1]], z[e[1]]);
                    if (d < dist) dist = d;
                }
                G = mb_clamp01(G);
                H = mb_clamp01(H);
            }
            // Bilinear weights, which sum to one for G and H within 0 to 1. With corners (0,0),
            // (0,2), (2,2), (2,0) and the point (1, 0.5), G is 0.5 and H is 0.25, so the weights
            // are 0.375, 0.125, 0.125 and 0.375.
            w[0] = mb_clamp01((1.0f - G) * (1.0f - H));
            w[1] = mb_clamp01((1.0f - G) * H);
            w[2] = mb_clamp01(G * H);
            w[3] = mb_clamp01(G * (1.0f - H));
        } else {
            // c = T2 - T0, e = T1 - T0, d = P - T0 in (x, z); n = up x c.
            const float cx = x[2] - x[0], cz = z[2] - z[0], ex = x[1] - x[0], ez = z[1] - z[0];
            // Solves d = u*e + v*c. n is perpendicular to c, so projecting onto it removes the v
            // term and leaves u; the cross product with e isolates v in the same way.
            const float dx = px - x[0], dz = pz - z[0];
            const float nx = cz, nz = -cx;
            const float ne = nx * ex + nz * ez;
            float u = (nx * dx + nz * dz) / ne;
            // up . (d x e) = dz*ex - dx*ez
            float v = (dz * ex - dx * ez) / ne;
            // A triangle with all corners on one line has ne = 0, so the divisions give infinity
            // or NaN and the group is passed over.
            if (!mb_finite(u) || !mb_finite(v)) continue;
            inside = u >= 0.0f && u <= 1.0f && v >= 0.0f && u + v <= 1.0f;
            if (!inside) {
                const int edges[3][2] = {{2, 0}, {1, 2}, {0, 1}};
                dist = mb_unset;
                for (const auto& e : edges) {
                    const float d = mb_segment_distance_sq(px, pz, x[e[0]], z[e[0]], x[e[1]], z[e[1]]);
                    if (d < dist) dist = d;
                }
                u = mb_clamp01(u);
                // u is settled first and v gets what remains, so w[0] cannot fall below zero: u =
                // 0.8 and v = 0.6 become 0.8 and 0.2, with nothing left for corner 0.
                v = v < 0.0f ? 0.0f : v > 1.0f - u ? 1.0f - u : v;
            }
            w[1] = u;
            w[2] = v;
            w[0] = mb_clamp01(1.0f - u - v);
        }
        // An inside point has distance 0. The strict comparison keeps the earlier group when two
        // are equally near, as on a shared edge.
        if (dist < best) {
            best = dist;
            taken = true;
            for (uint32_t c = 0; c < 4; ++c) {
                // A triangle's fourth corner is stored as -1, which marks the place as empty for
                // the active test below.
                out.key[c] = c < 3 || quad ? int32_t(g.k[c]) : -1;
                out.weight[c] = w[c];
            }
        }
        if (inside) break;
    }
    // If no group was usable, for instance because there are none, the first source plays alone at
    // full weight.
    if (!taken && m > 0) {
        out.key[0] = 0;
        out.weight[0] = 1.0f;
    }
    // Corners below a thousandth are left out of the blend. Their weight is not handed to the
    // others, so the active weights may sum to slightly less than one.
    for (uint32_t c = 0; c < 4; ++c)
        out.active[c] = out.key[c] >= 0 && out.weight[c] >= 0.001f ? 1u : 0u;
}

// With saved set, the values already in the instance are used and the context's parameters are not
// read. A null instance counts as success. An unassigned parameter fails before the instance is
// touched.
bool multi_blender_node::update_weights(multi_blender_instance* i, const anim_context& ctx,
                                        bool saved) const {
    if (!i) return true;
    for (uint32_t k = 0; k < param_count_; ++k)
        if (params_[k] == 0xFFFF) return false;
    if (!saved) {
        if (!ctx.params) return false;
        // With fix_param_ the parameters are sampled once and the choice then stays as it is for
        // this instance.
        if (fix_param_ && i->param_updated) return true;
        // An index beyond the context's parameter list reads as 0 instead of failing.
        for (uint32_t k = 0; k < param_count_; ++k)
            i->cached[k] = params_[k] < ctx.params->size() ? (*ctx.params)[params_[k]].as_fp32() : 0.0f;
        i->cached_count = param_count_;
        i->param_updated = 1;
    }
    float x = 0.0f, z = 0.0f;
    blend_point(i->cached, i->cached_count, ctx.skeleton_desc, x, z);
    find_weights(x, z, ctx.skeleton_desc, i->choice);
    i->valid = 1;
    i->active_mask = 0;
    // source_index lets advance and update look up the flags of the active sources, with -1 for an
    // inactive corner. The mask gives the same choice per source, one bit each.
    for (uint32_t c = 0; c < 4; ++c) {
        i->source_index[c] = i->choice.active[c] ? i->choice.key[c] : -1;
        if (i->choice.active[c]) i->active_mask |= 1u << (uint32_t(i->choice.key[c]) % 32u);
    }
    return true;
}

// The counterpart of update_weights for callers without an instance. It reads the context's
// parameters on each call and stores nothing, so fix_param_ has no effect here.
bool multi_blender_node::current_choice(const anim_context& ctx, blend_choice& out) const {
    for (uint32_t k = 0; k < param_count_; ++k)
        if (params_[k] == 0xFFFF) return false;
    if (!ctx.params) return false;
    float v[3] = {0, 0, 0};
    for (uint32_t k = 0; k < param_count_; ++k)
        v[k] = params_[k] < ctx.params->size() ? (*ctx.params)[params_[k]].as_fp32() : 0.0f;
    float x = 0.0f, z = 0.0f;
    blend_point(v, param_count_, ctx.skeleton_desc, x, z);
    find_weights(x, z, ctx.skeleton_desc, out);
    return true;
}

// Packs the active corners to the front, so out holds at most four entries with node, instance and
// weight at the same position. A corner whose source slot is empty is dropped and the other
// weights stay as they are.
void multi_blender_node::actives(const multi_blender_instance& i, active_set& out) const {
    out.n = 0;
    if (!i.valid) return;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!i.choice.active[c]) continue;
        const uint32_t k = uint32_t(i.choice.key[c]);
        anim_node* s = part_.at(k);
        if (!s) continue;
        out.node[out.n] = s;
        out.rec[out.n] = k < i.source_instances.size() ? i.source_instances[k] : nullptr;
        out.w[out.n] = i.choice.weight[c];
        ++out.n;
    }
}

// rec is null throughout, as no child instances exist here; the entries are meant for the static
// queries, which take none.
void multi_blender_node::actives_of(const blend_choice& ch, active_set& out) const {
    out.n = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!ch.active[c]) continue;
        anim_node* s = part_.at(uint32_t(ch.key[c]));
        if (!s) continue;
        out.node[out.n] = s;
        out.rec[out.n] = nullptr;
        out.w[out.n] = ch.weight[c];
        ++out.n;
    }
}

// ---- instances ------------------------------------------------------------------------------------------

void multi_blender_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    // The allocation is raw memory, so the object is constructed in place. On failure the slot is
    // set to null.
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) multi_blender_instance() : nullptr;
}

// Frees the array of child pointers, not the children. deinit_instance needs that array to stop
// them, so it has to run first.
void multi_blender_node::destroy_instance(void** slot, const anim_context& ctx) {
    if (!slot || !*slot) return;
    auto* m = static_cast<multi_blender_instance*>(*slot);
    m->cached_count = 0;
    m->source_instances.free();
    free_instance(slot, instance_size(), ctx);
}

bool multi_blender_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                       const str_shared& start_request) {
    auto* m = static_cast<multi_blender_instance*>(instance);
    if (!m || !m->source_instances.resize(part_.count())) return false;
    // All sources are started, not just the ones in the current blend, because a parameter change
    // can bring any of them in on a later step.
    for (uint32_t k = 0; k < part_.count(); ++k)
        if (anim_node* s = part_.sources[k])
            s->start_instance(&m->source_instances[k], time, ctx, start_request);
    // The result is not passed on: if the parameters are not available yet, the instance begins
    // without a choice, and advance tries again.
    update_weights(m, ctx, false);
    return true;
}

void multi_blender_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx,
                                         bool silent) {
    auto* m = static_cast<multi_blender_instance*>(instance);
    if (!m) return;
    // The second bound covers an instance whose child array is shorter than the source list, for
    // example when it was never initialised.
    for (uint32_t k = 0; k < part_.count() && k < m->source_instances.size(); ++k)
        if (anim_node* s = part_.sources[k]) s->stop_instance(&m->source_instances[k], time, ctx, silent);
}

bool multi_blender_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                           const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    auto* m = static_cast<multi_blender_instance*>(*slot);
    uint32_t c = part_.count();
    io(ar, "sources", c);
    if (ar.failed()) return false;
    // A count past the node's names no source: the state is not this graph's.
    if (c > part_.count()) return false;
    // The child array must have its full size before the loop takes addresses into it.
    if (!writing && !m->source_instances.resize(part_.count())) return false;
    for (uint32_t k = 0; k < c; ++k) {
        // When writing, has tells whether this source has a live child; when reading, the stream's
        // value replaces it and decides whether a child state follows.
        void** rec = m && k < m->source_instances.size() ? &m->source_instances[k] : nullptr;
        bool has = rec && *rec && part_.sources[k];
        io(ar, "valid", has);
        if (ar.failed()) return false;
        if (has && !io_child_state(part_.sources[k], rec, owner, ar, tag, ctx)) return false;
    }
    bool valid = m && m->valid, updated = m && m->param_updated;
    uint32_t count = m ? m->cached_count : 0;
    io(ar, "valid", valid);
    io(ar, "params_count", count);
    // Checked before the loop because cached has room for max_params values. A writer without an
    // instance has count 0, so the loop does not touch the null pointer.
    if (ar.failed() || count > max_params) return false;
    for (uint32_t k = 0; k < count; ++k) {
        char key[24];
        std::snprintf(key, sizeof key, "param_value%u", k);
        io(ar, key, m->cached[k]);
    }
    io(ar, "param_updated", updated);
    if (ar.failed()) return false;
    if (writing) return true;
    m->cached_count = uint16_t(count);
    // Restoring this flag keeps a node with fix_param_ on its saved values; otherwise the next
    // advance would sample new ones.
    m->param_updated = updated ? 1u : 0u;
    // The choice itself is not in the stream. It starts as invalid and is rebuilt from the cached
    // values, so it stays invalid if that fails.
    m->valid = 0;
    if (valid) update_weights(m, ctx, true);
    return true;
}

bool multi_blender_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                             const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void multi_blender_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                             const anim_context& ctx) {
    // The address is that of the local parameter, so a change made to the slot during saving would
    // not reach the caller.
    io_instance_state(&instance, owner, ar, 0, ctx);
}

// ---- passes ---------------------------------------------------------------------------------------------

uint32_t multi_blender_node::synchronise(multi_blender_instance& i, uint32_t flags, const anim_context& ctx) {
    // Type 1 matches cycle lengths and type 2 matches events. The target comes from the active
    // sources at the weights of the previous step, since advance refreshes the choice afterwards,
    // but it is applied to all sources.
    if (part_.synch_type == 1) {
        float d = 0.0f;
        // A set bit means a caller has synchronised already, so a nested blender does not override
        // the outer one. For example, cycles of 1.0 s at weight 0.25 and 0.6 s at 0.75 both become
        // 0.7 s.
        if (!(flags & 1u) && get_cycle_duration(&i, ctx, d)) {
            set_cycle_duration(&i, ctx, d);
            flags = 1;
        }
    } else if (part_.synch_type == 2) {
        float t = 0.0f;
        str_shared name;
        if (!(flags & 2u) && find_synch_event(&i, ctx, part_.events, t, name)) {
            seek_to_event(&i, ctx, t, name);
            flags = 2;
        }
    }
    return flags;
}

bool multi_blender_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                                 const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // relocate receives the slot itself and may change it, so the instance pointer is fetched only
    // after this call.
    relocate(slot, ctx);
    auto* m = static_cast<multi_blender_instance*>(*slot);
    const uint32_t flags = synchronise(*m, mode, ctx);
    // The finish flags are kept per source, because which sources count is known only once the
    // weights have been refreshed below.
    uint32_t f[max_sources] = {};
    // Inactive sources advance too, so they are in step when their weight rises. They all share
    // the one to value by reference.
    for (uint32_t k = 0; k < part_.count() && k < m->source_instances.size(); ++k)
        if (anim_node* s = part_.sources[k]) s->advance(&m->source_instances[k], from, to, flags, &f[k], ctx);
    // A failure here comes after the sources have moved; the caller's finish flags are then left
    // alone.
    if (!update_weights(m, ctx, false)) return false;
    if (finished)
        for (uint32_t c = 0; c < 4; ++c)
            if (m->source_index[c] >= 0 && uint32_t(m->source_index[c]) < max_sources)
                *finished |= f[m->source_index[c]];
    return true;
}

bool multi_blender_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                uint32_t* finished) {
    if (!slot || !*slot) return false;
    auto* m = static_cast<multi_blender_instance*>(*slot);
    // update relies on the choice made by advance or restored from a saved state and does not
    // compute one.
    if (!m->valid) return false;
    // Sources outside the blend are still updated, but with the context from silent_context in
    // place of the caller's.
    const anim_context quiet = silent_context(ctx);
    uint32_t f[max_sources] = {};
    for (uint32_t k = 0; k < part_.count() && k < m->source_instances.size(); ++k) {
        anim_node* s = part_.sources[k];
        if (!s) continue;
        // The k < 32 test comes first because shifting a 32-bit value by 32 or more is undefined.
        const bool active = k < 32 && (m->active_mask & (1u << k));
        s->update(&m->source_instances[k], from, to, active ? ctx : quiet, &f[k]);
    }
    if (m->pose_record) refresh_pose_record(m, ctx);
    if (finished)
        for (uint32_t c = 0; c < 4; ++c)
            if (m->source_index[c] >= 0 && uint32_t(m->source_index[c]) < max_sources)
                *finished |= f[m->source_index[c]];
    return true;
}

// ---- evaluation -----------------------------------------------------------------------------------------

bool multi_blender_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                       pose_program& program) {
    // The sources record their results into program in turn, and one blend step at the end joins
    // them. w takes the weights of those that succeeded, in the order they were recorded, so the
    // two stay matched.
    if (!instance) return false;
    active_set a;
    actives(*static_cast<multi_blender_instance*>(instance), a);
    float w[4];
    uint32_t c = 0;
    u_vector<ik_request>* ik = ctx.ik_targets;
    for (uint32_t k = 0; k < a.n; ++k) {
        // The list size before the call marks where this source's own requests begin, so each
        // request is scaled by its own source's share.
        const uint32_t before = ik ? ik->size() : 0u;
        if (!a.node[k]->evaluate_pose(a.rec[k], mask, ctx, program)) continue;
        w[c++] = a.w[k];
        if (ik) mb_weigh_ik_requests(*ik, before, a.w[k]);
    }
    // The blend step must match the number of results really recorded, not the number of active
    // sources. A single result needs no step and stands at full strength.
    switch (c) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return program.record_pair(pose_blend, w[0], w[1]);
    case 3:
        return program.record_blend3(w[0], w[1], w[2]);
    default:
        return program.record_blend4(w[0], w[1], w[2], w[3]);
    }
}

bool multi_blender_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                             pose_triple& out, move_ideal* record, bool& absolute,
                                             pose_triple& accumulated, float& cycle_length) {
    if (!instance) return false;
    auto* m = static_cast<multi_blender_instance*>(instance);
    active_set a;
    actives(*m, a);
    pose_triple d[4], acc[4];
    move_ideal rec[4];
    bool v[4] = {}, abs[4] = {};
    float len[4] = {};
    // The arrays hold four entries, the most corners a choice can have. Values a source does not
    // fill in keep their initial state and still enter the fold.
    for (uint32_t k = 0; k < a.n; ++k)
        a.node[k]->extract_root_motion(a.rec[k], ctx, v[k], d[k], &rec[k], abs[k], acc[k], len[k]);
    absolute = false;
    if (a.n == 0) {
        valid = false;
    } else {
        valid = true;
        // A lone source gives its cycle length unscaled, so a weight slightly below one does not
        // shorten it.
        float cl = a.n == 1 ? len[0] : 0.0f;
        if (a.n > 1)
            for (uint32_t k = 0; k < a.n; ++k)
                cl += a.w[k] * len[k];
        cycle_length = cl;
        fold_weighted_poses(d, a.w, a.n, out);
        fold_weighted_poses(acc, a.w, a.n, accumulated);
        if (record) {
            // The heaviest present move record stands for the blend.
            uint32_t order[4];
            mb_heaviest_first(a.w, a.n, order);
            // Cleared first, so that if none of the sources has a valid record, the caller does
            // not take an old one for current.
            record->flags = 0;
            for (uint32_t k = 0; k < a.n; ++k)
                if (rec[order[k]].flags & move_flag_valid) {
                    *record = rec[order[k]];
                    break;
                }
        }
    }
    // The instance's own pose record, when it has one, takes precedence over what the sources
    // gave. If it is not valid, the caller's record is marked invalid as well.
    if (m->pose_record && record) {
        if (m->pose_record->flags & move_flag_valid)
            *record = *m->pose_record;
        else
            record->flags = 0;
    }
    return true;
}

// base_lists and add_lists are arrays of pose_entry_list with one list per channel of the mask.
// The sources append to them, and this node then scales just what was appended.
bool multi_blender_node::collect_pose_entries(void* instance, const anim_context& ctx,
                                              const anim_bone_mask& mask, void* base_lists, void* add_lists) {
    if (!instance || !base_lists || !add_lists) return false;
    active_set a;
    actives(*static_cast<multi_blender_instance*>(instance), a);
    auto* lists = static_cast<pose_entry_list*>(base_lists);
    auto* adds = static_cast<pose_entry_list*>(add_lists);
    const uint32_t channels = mask.count();
    // Holds two sizes per channel, base at 2c and additive at 2c + 1, taken afresh before each
    // source.
    u_vector<uint32_t> before;
    if (!before.resize(channels * 2)) return false;
    uint32_t answered = 0;
    for (uint32_t k = 0; k < a.n; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
            before[2 * c] = lists[c].size();
            before[2 * c + 1] = adds[c].size();
        }
        if (!a.node[k]->collect_pose_entries(a.rec[k], ctx, mask, base_lists, add_lists)) continue;
        ++answered;
        for (uint32_t c = 0; c < channels; ++c)
            for (int set = 0; set < 2; ++set) {
                pose_entry_list& list = set == 0 ? lists[c] : adds[c];
                // Runs from the end so that erasing does not shift entries still to be visited. If
                // a list grew from 2 to 5 entries, indices 4, 3 and 2 are handled and the first
                // two stay untouched.
                for (uint32_t j = list.size(); j > before[2 * c + uint32_t(set)]; --j) {
                    pose_entry& e = list[j - 1];
                    const float w = e.weight * a.w[k];
                    // The weights multiply through nested blenders: an entry at 0.5 under a source
                    // at 0.4 ends at 0.2. Products below a thousandth are removed, the same limit
                    // as for an active corner.
                    if (w < 0.001f) {
                        list.erase(j - 1);
                    } else {
                        e.weight = w;
                        e.source = instance;
                    }
                }
            }
    }
    return answered != 0;
}

// ---- queries ----------------------------------------------------------------------------------------------

namespace {
// The scalar rule: one answer as it is, more summed by weight.
template <class F> bool mb_scalar_rule(const float* w, uint32_t n, float& out, F&& ask) {
    // The sum is not divided by the weights of those that answered. The separate value for a lone
    // answer keeps it from being scaled down, and out is left alone when nobody answers.
    float sum = 0.0f, only = 0.0f;
    uint32_t got = 0;
    for (uint32_t k = 0; k < n; ++k) {
        float v = 0.0f;
        if (!ask(k, v)) continue;
        ++got;
        only = v;
        sum += w[k] * v;
    }
    if (!got) return false;
    out = got == 1 ? only : sum;
    return true;
}
} // namespace

// Returns false from the surrounding function on a null instance and otherwise declares a, the
// active set. It therefore fits functions that return bool and have a parameter named instance;
// the caller supplies the last semicolon.
#define ACTIVES                                                                                              \
    if (!instance) return false;                                                                             \
    active_set a;                                                                                            \
    actives(*static_cast<multi_blender_instance*>(instance), a)

// Asks the active sources only, while set_cycle_duration reaches all of them. synchronise uses the
// pair to spread one length over the whole node.
bool multi_blender_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    ACTIVES;
    return mb_scalar_rule(a.w, a.n, seconds, [&](uint32_t k, float& v) {
        return a.node[k]->get_cycle_duration(a.rec[k], ctx, v);
    });
}

bool multi_blender_node::get_duration(void* instance, const anim_context& ctx, float& seconds) {
    ACTIVES;
    return mb_scalar_rule(a.w, a.n, seconds,
                          [&](uint32_t k, float& v) { return a.node[k]->get_duration(a.rec[k], ctx, v); });
}

bool multi_blender_node::current_time(void* instance, const anim_context& ctx, float& seconds) {
    ACTIVES;
    return mb_scalar_rule(a.w, a.n, seconds,
                          [&](uint32_t k, float& v) { return a.node[k]->current_time(a.rec[k], ctx, v); });
}

bool multi_blender_node::phase(void* instance, const anim_context& ctx, float& fraction) {
    ACTIVES;
    if (!mb_scalar_rule(a.w, a.n, fraction,
                        [&](uint32_t k, float& v) { return a.node[k]->phase(a.rec[k], ctx, v); }))
        return false;
    // A weighted sum can land just outside 0 to 1 through rounding, so the result is brought back
    // into range.
    fraction = mb_clamp01(fraction);
    return true;
}

namespace {
// Calls f on each linked source regardless of weight and does not stop at the first success. The
// answer is true if at least one source accepted.
template <class F> bool mb_every_source(multi_source_part& part, multi_blender_instance* m, F&& f) {
    uint32_t answered = 0;
    for (uint32_t k = 0; k < part.count() && k < m->source_instances.size(); ++k)
        if (anim_node* s = part.sources[k])
            if (f(s, m->source_instances[k])) ++answered;
    return answered != 0;
}
} // namespace

bool multi_blender_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    if (!instance) return false;
    return mb_every_source(part_, static_cast<multi_blender_instance*>(instance),
                           [&](anim_node* s, void* r) { return s->set_cycle_duration(r, ctx, seconds); });
}

bool multi_blender_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& x,
                                             const str_shared& y) {
    if (!instance) return false;
    return mb_every_source(part_, static_cast<multi_blender_instance*>(instance),
                           [&](anim_node* s, void* r) { return s->seek_between_events(r, ctx, x, y); });
}

bool multi_blender_node::seek_to_event(void* instance, const anim_context& ctx, float time,
                                       const str_shared& event) {
    if (!instance) return false;
    return mb_every_source(part_, static_cast<multi_blender_instance*>(instance),
                           [&](anim_node* s, void* r) { return s->seek_to_event(r, ctx, time, event); });
}

namespace {
// Event answers: one as it is; more the heaviest's name and the weighted sum of the times.
struct mb_event_fold {
    // Four places suffice because add is called at most once for each entry of an active set.
    float t[4];
    float w[4];
    str_shared name[4];
    uint32_t n = 0;
    void add(float time, const str_shared& nm, float weight) {
        // An empty name means the source has no such event, so its time must not enter the sum.
        if (nm.empty()) return;
        t[n] = time;
        w[n] = weight;
        name[n] = nm;
        ++n;
    }
    bool result(float& time, str_shared& nm) const {
        // The outputs are reset here, so callers do not see leftovers from an earlier query.
        if (!n) {
            time = 0.0f;
            nm = str_shared();
            return false;
        }
        if (n == 1) {
            time = t[0];
            nm = name[0];
            return true;
        }
        uint32_t order[4];
        mb_heaviest_first(w, n, order);
        float sum = 0.0f;
        for (uint32_t k = 0; k < n; ++k)
            sum += w[k] * t[k];
        time = sum;
        nm = name[order[0]];
        return true;
    }
};
} // namespace

bool multi_blender_node::events_around(void* instance, const anim_context& ctx,
                                       const u_vector<str_shared>& names, float& before,
                                       str_shared& before_name, float& after, str_shared& after_name) {
    ACTIVES;
    // Earlier and later events are folded separately, so a source that has just one of the two
    // still contributes that one.
    mb_event_fold b, f;
    for (uint32_t k = 0; k < a.n; ++k) {
        float tb = 0.0f, ta = 0.0f;
        str_shared nb, na;
        if (!a.node[k]->events_around(a.rec[k], ctx, names, tb, nb, ta, na)) continue;
        b.add(tb, nb, a.w[k]);
        f.add(ta, na, a.w[k]);
    }
    // Both results are taken before they are combined; a direct || would skip the second call and
    // leave after and after_name unwritten.
    const bool x = b.result(before, before_name);
    const bool y = f.result(after, after_name);
    return x || y;
}

bool multi_blender_node::find_synch_event(void* instance, const anim_context& ctx,
                                          const u_vector<str_shared>& names, float& time, str_shared& name) {
    ACTIVES;
    mb_event_fold e;
    for (uint32_t k = 0; k < a.n; ++k) {
        float t = 0.0f;
        str_shared nm;
        if (a.node[k]->find_synch_event(a.rec[k], ctx, names, t, nm)) e.add(t, nm, a.w[k]);
    }
    return e.result(time, name);
}

bool multi_blender_node::root_transform(void* instance, const anim_context& ctx, pose_triple& out,
                                        float amount) {
    ACTIVES;
    if (!a.n) return false;
    pose_triple p[4];
    // A source that cannot answer takes part with a default pose at its full weight, and whatever
    // it may have written before failing is discarded.
    for (uint32_t k = 0; k < a.n; ++k)
        if (!a.node[k]->root_transform(a.rec[k], ctx, p[k], amount)) p[k] = pose_triple{};
    fold_weighted_poses(p, a.w, a.n, out);
    return true;
}

// Works from the context's current parameters, so it can be asked before any instance exists. It
// fails if a parameter is unassigned or no active source is linked.
bool multi_blender_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    blend_choice ch;
    if (!current_choice(ctx, ch)) return false;
    active_set a;
    actives_of(ch, a);
    if (!a.n) return false;
    pose_triple p[4];
    for (uint32_t k = 0; k < a.n; ++k)
        if (!a.node[k]->root_transform_static(ctx, p[k], amount)) p[k] = pose_triple{};
    fold_weighted_poses(p, a.w, a.n, out);
    return true;
}

namespace {
// The same fold as fold_weighted_poses, applied to each of four points. n must be 1 to 4; the
// callers return early on an empty set.
void mb_fold_points(const path_point_set* s, const float* w, uint32_t n, vec4f* points) {
    if (n == 1) {
        for (uint32_t i = 0; i < 4; ++i)
            points[i] = s[0].points[i];
        return;
    }
    uint32_t order[4] = {0, 1, 2, 3};
    if (n > 2) mb_heaviest_first(w, n, order);
    float sw[4], f[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i)
        sw[i] = w[order[i]];
    mb_fold_fractions(sw, n, f);
    vec4f r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = s[order[0]].points[i];
    for (uint32_t k = 1; k < n; ++k)
        for (uint32_t i = 0; i < 4; ++i)
            r[i] = r[i] + (s[order[k]].points[i] - r[i]) * f[k];
    for (uint32_t i = 0; i < 4; ++i)
        points[i] = r[i];
}
} // namespace

bool multi_blender_node::root_path_points(void* instance, const anim_context& ctx, vec4f* points) {
    ACTIVES;
    if (!a.n) return false;
    path_point_set s[4];
    // A source without an answer has its set completed by fill_up, so the fold still finds points
    // at its position.
    for (uint32_t k = 0; k < a.n; ++k)
        if (!a.node[k]->root_path_points(a.rec[k], ctx, s[k].points)) s[k].fill_up();
    mb_fold_points(s, a.w, a.n, points);
    return true;
}

bool multi_blender_node::root_path_points_static(const anim_context& ctx, vec4f* points) {
    blend_choice ch;
    if (!current_choice(ctx, ch)) return false;
    active_set a;
    actives_of(ch, a);
    if (!a.n) return false;
    path_point_set s[4];
    for (uint32_t k = 0; k < a.n; ++k)
        if (!a.node[k]->root_path_points_static(ctx, s[k].points)) s[k].fill_up();
    mb_fold_points(s, a.w, a.n, points);
    return true;
}

// Takes the range of the heaviest source alone, because ranges from different animations are not
// averaged here.
bool multi_blender_node::marker_range(void* instance, const anim_context& ctx, float& start, float& end) {
    ACTIVES;
    if (!a.n) return false;
    uint32_t order[4];
    mb_heaviest_first(a.w, a.n, order);
    float s = 0.0f, e = 1.0f;
    // Both ends are reset on failure, in case the source wrote one of them before giving up.
    if (!a.node[order[0]]->marker_range(a.rec[order[0]], ctx, s, e)) s = 0.0f, e = 1.0f;
    start = s;
    end = e;
    return true;
}

// Averages the time left until each active source reaches the target. due carries the latest
// acceptable time in and the result out, and the answer is true when the result is no later than
// the incoming value.
bool multi_blender_node::time_to_phase(void* instance, float target, uint32_t now, uint32_t& due) {
    ACTIVES;
    if (!a.n) return false;
    float sum = 0.0f;
    for (uint32_t k = 0; k < a.n; ++k) {
        // Each source starts from the incoming due, so one source's answer does not affect the
        // next, and a source that leaves it alone counts with the full wait.
        uint32_t d = due;
        a.node[k]->time_to_phase(a.rec[k], target, now, d);
        // The subtraction is unsigned, so it relies on the due time not being earlier than now.
        sum += float(d - now) * 0.001f * a.w[k];
    }
    const float ms = 1000.0f * sum;
    // Goes to the next whole step past the average. With now = 1000 and two sources at 0.5
    // answering 1401 and 1600, the mean wait is 500.5 and the result is 1501.
    uint32_t d = now + uint32_t(std::floor(ms)) + 1u;
    // If no source shortened the wait, the added step would overshoot the incoming time by exactly
    // one, so that case is put back to due.
    if (d == due + 1u) d = due;
    const uint32_t incoming = due;
    due = d;
    return d <= incoming;
}

// Active sources are all asked, without stopping at the first success; inactive ones keep their
// position.
bool multi_blender_node::seek(void* instance, const anim_context& ctx, float time) {
    ACTIVES;
    bool any = false;
    for (uint32_t k = 0; k < a.n; ++k)
        if (a.node[k]->seek(a.rec[k], ctx, time)) any = true;
    return any;
}

// One looping source among those that answer makes the blend looped. If none answers, looped keeps
// the caller's value.
bool multi_blender_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    ACTIVES;
    uint32_t got = 0;
    bool out = false;
    for (uint32_t k = 0; k < a.n; ++k) {
        bool l = false;
        if (a.node[k]->is_looped(a.rec[k], ctx, l)) {
            ++got;
            out = out || l;
        }
    }
    if (got) looped = out;
    return got != 0;
}

// The blend reports itself as not delta without consulting its sources.
bool multi_blender_node::is_delta(void*, const anim_context&, bool& delta) {
    delta = false;
    return true;
}

// Matches only this node with exactly this instance; the sources are not searched.
bool multi_blender_node::owns_instance(void* instance, const anim_node* other, const void* other_instance) {
    return instance && other == this && instance == other_instance;
}
