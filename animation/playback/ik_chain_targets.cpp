/*
 * Merges the bucketed IK requests into one list of ik_chain_state, refines each state's target,
 * and bends the chains to those targets in the pose. The passes share that list and depend on
 * running as ik_chain_targets, ik_ground_targets, ik_smooth_targets, ik_solve_chains. total_weight
 * gates the flow between them: once cancel zeroes it, smoothing and solving take no target from
 * that state. Two things feed the next update: a lock begun at the end of the solve is first held
 * by the next target pass, and a problem_time set by the target pass starts a release fade when
 * that pass runs again.
 */
#include "animation/playback/ik_chain_targets.h"

#include <cfloat>
#include <cmath>

#include "animation/pose/pose_triple.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"

namespace {

const ik_pose identity_pose{};

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void set_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

// A vector too short to have a direction comes back as exactly zero instead of dividing by a tiny
// length. Callers rely on that: they test length(z) == 0.0f to find a degenerate cross product.
vec3f unit(const vec3f& v) {
    const float l = length(v);
    return l > 1e-12f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}

bool finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

vec4f point4(const vec3f& v) {
    return {v.x, v.y, v.z, 1.0f};
}

matrix pose_matrix(const quatf& q, const vec4f& p) {
    matrix m;
    matrix_from_quat(m, pose_normalize_fast(q), xyz(p));
    return m;
}

// A matrix that cannot be inverted gives identity, so a product with the result keeps its other
// factor unchanged.
matrix inverse_of(const matrix& m) {
    matrix out = matrix::identity();
    if (!matrix_inverse(out, m)) out = matrix::identity();
    return out;
}

// A matrix without a rotation (degenerate rows) keeps the fallback.
quatf rotation_of(const matrix& m, const quatf& fallback = {0.0f, 0.0f, 0.0f, 1.0f}) {
    // q starts as the fallback, so it stands if the conversion leaves q alone. The length test
    // below is written as a negated comparison so that a value that is not a number fails it too.
    quatf q = fallback;
    quat_from_scaled_matrix(q, m.m, 0.1f);
    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) ||
        !(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 1e-12f))
        return fallback;
    return q;
}

// normalise((1 - t) a + t b) on a's hemisphere.
quatf nlerp(const quatf& a, const quatf& b, float t) {
    // q and -q are the same rotation, so b's sign is flipped when the dot product is negative.
    // Halfway between w = 1 and w = -1 this gives 0.5 + 0.5 = 1; without the flip the sum would be
    // 0, with nothing to normalise.
    const float s = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -t : t;
    return pose_normalize_fast({(1.0f - t) * a.x + s * b.x, (1.0f - t) * a.y + s * b.y,
                                (1.0f - t) * a.z + s * b.z, (1.0f - t) * a.w + s * b.w});
}

ik_pose lerp_pose(const ik_pose& a, const ik_pose& b, float t) {
    return {nlerp(a.rotation, b.rotation, t), a.position + (b.position - a.position) * t,
            a.third + (b.third - a.third) * t};
}

float yaw_of(const matrix& m) {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    matrix::get_euler(a, b, c, m.m[0], m.m[1], m.m[2]);
    return b;
}

// Returns null for a chain number at or past count, so a state still holding a number from outside
// this skeleton's chains is skipped by the callers.
const skeleton::ik_chain* chain_at(const void* chains, uint32_t count, uint32_t c) {
    return c < count ? static_cast<const skeleton::ik_chain*>(chains) + c : nullptr;
}

// The end bone and the two above it as the hierarchy gives them; false when one is not evaluated.
bool chain_matrices(bone_matrix_cache& cache, pose_triple* pose, uint32_t end, matrix*& p0, matrix*& p1,
                    matrix*& p2) {
    // The range checks come before parents is read. A parent of 255 ends the hierarchy, so an end
    // bone needs two real ancestors: with parents[12] = 11 and parents[11] = 10, bone 12 yields
    // the matrices of 10, 11 and 12.
    if (!cache.parents || end >= cache.bone_count || end >= 128) return false;
    const uint32_t mid = cache.parents[end];
    const uint32_t top = mid == 255 ? 255u : cache.parents[mid];
    if (mid == 255 || top == 255) return false;
    p2 = bone_model_matrix(cache, end, pose);
    p1 = bone_model_matrix(cache, mid, pose);
    p0 = bone_model_matrix(cache, top, pose);
    return p0 && p1 && p2;
}

// 3x^2 - 2x^3: the fade eases in and out.
float smooth_step(float x) {
    return x * x * (3.0f - 2.0f * x);
}

// Runs before gather, which reads the release requests pushed here. The weight moves by 4 per
// second: it rises while the last problem is under 250 ms old and falls afterwards. A foot that
// keeps reporting problems keeps its age small and so stays released.
void release_fade(ik_chain_state_list& states, ik_request_buckets& buckets, uint32_t now) {
    for (uint32_t i = 0; i < states.size(); ++i) {
        ik_chain_state& s = states[i];
        const uint32_t age = now - s.problem_time;
        if (!s.fade_active) {
            // Unsigned subtraction gives the age. A state with no fade running starts one only
            // within 500 ms of its problem, and counts from the problem's own time: noticed 50 ms
            // late, the weight starts at 0.05 * 4 = 0.2, which smooth_step eases to 0.104.
            if (age >= 500) continue;
            s.fade_weight = 0.0f;
            s.fade_time = s.problem_time;
            s.fade_active = 1;
        }
        const float c = float(now - s.fade_time) * 0.001f * 4.0f;
        s.fade_weight = age < 250 ? std::fmin(s.fade_weight + c, 1.0f) : std::fmax(s.fade_weight - c, 0.0f);
        if (s.fade_weight > 0.0f && s.chain < buckets.bucket_count()) {
            // Straight into the bucket: a fade's weight must not empty it as a request's would.
            ik_request r;
            r.kind = ik_kind_release;
            r.chain = s.chain;
            r.slot = uint16_t(i);
            r.weight = smooth_step(s.fade_weight);
            r.weight_scale = 1.0f;
            // While the weight rises, lock is 0 and gather lowers the lock factor to 1 - weight.
            // While it falls, lock is positive and gather clears the factor, so the foot cannot be
            // planted again until the fade has run out.
            r.lock = age >= 250 ? r.weight : 0.0f;
            r.reference_bone = 0;
            buckets.at(s.chain).push_back(r);
        } else {
            s.fade_active = 0;
        }
        s.fade_time = now;
    }
}

// Folds each slotted request into the state its slot names. Slot 0xFFFF marks a request with no
// state, which ik_solve_chains reads from the bucket directly. The bucket is sorted first because
// the merge depends on order: a later request blends over an earlier one.
void gather(ik_chain_state_list& states, ik_request_buckets& buckets, const ik_owner_view& owner) {
    for (uint32_t c = 0; c < buckets.bucket_count(); ++c) {
        ik_request_buckets::bucket& b = buckets.at(c);
        ik_request_buckets::sort_bucket(b);
        for (const ik_request& r : b) {
            if (r.slot == 0xFFFF) continue;
            // The list grows until the slot exists. If growing fails, the request is dropped
            // rather than written to a state that is not there.
            while (states.size() <= r.slot)
                if (!states.emplace_back()) break;
            if (states.size() <= r.slot) continue;
            ik_chain_state& s = states[r.slot];
            const bool ground_kind = r.kind == ik_kind_ground || r.kind == 7 || r.kind == 8;
            // An attach request with a null or empty name matches neither branch and leaves the
            // state as it was.
            if (ground_kind || (r.kind == ik_kind_attach && !r.name.is_null() && r.name.c_str()[0])) {
                s.chain = r.chain;
                s.kind = r.kind;
                s.name = r.name;
                const float w = r.effective_weight();
                const ik_pose p{r.rotation, r.position, r.third};
                // A request at full scale, or the first to reach the state, replaces what is
                // there. Others blend the pose by w and add their weighted scalars, so weights of
                // 0.6 and then 0.4 bring total_weight to 1.0. The first case depends on
                // ik_chain_targets having zeroed total_weight.
                if (std::fabs(r.weight_scale - 1.0f) < 1e-5f || s.total_weight < 1e-7f) {
                    s.request_target = p;
                    s.probe_height = r.probe_height;
                    s.attach_distance = r.attach_distance;
                    s.height_offset = r.height_offset;
                    s.lock_factor = r.lock * r.weight_scale;
                    s.phase = r.phase;
                    s.total_weight = w;
                } else {
                    s.request_target = lerp_pose(s.request_target, p, w);
                    s.probe_height += w * r.probe_height;
                    s.attach_distance += w * r.attach_distance;
                    s.height_offset += w * r.height_offset;
                    s.phase += w * r.phase;
                    s.lock_factor += r.lock * r.weight_scale;
                    s.total_weight += w;
                }
                if (ground_kind) {
                    // A held foot's offset keeps only its horizontal part into this update, so a
                    // foot being let go takes its height from the current target and not from
                    // where it was planted.
                    s.lock_delta.position.y = 0.0f;
                    s.target.position.y = owner.world.m[3][1] + s.height_offset;
                }
                // Only a foot on the ground locks, and never in a hosted network game.
                if (r.kind != ik_kind_ground || owner.network_host) s.lock_factor = 0.0f;
            } else if (r.kind == ik_kind_release || r.kind == ik_kind_lock_limit) {
                // Either the lock is cut at once or it is capped: a release at weight 0.3 with
                // lock 0 allows a factor of at most 0.7, which is below the 0.99 that counts as
                // planted.
                if (r.lock > 0.0f)
                    s.lock_factor = 0.0f;
                else
                    s.lock_factor = std::fmin(s.lock_factor, 1.0f - r.weight);
                if (r.kind == ik_kind_release) s.total_weight *= 1.0f - r.effective_weight();
            }
        }
    }
}

void scale_delta(ik_pose& d, float k) {
    rotation_scale(d.rotation, d.position, d.third, k);
}

// Builds the target from the request and the animated end bone, then applies the lock. If the
// three bones are not all evaluated it returns early, leaving the state's lock and last_update
// untouched.
void chain_target(ik_chain_state& s, const skeleton::ik_chain& chain, bone_matrix_cache& cache,
                  pose_triple* pose, uint32_t now, uint32_t frame_ms) {
    matrix *m0 = nullptr, *m1 = nullptr, *m2 = nullptr;
    if (!chain_matrices(cache, pose, chain.b2, m0, m1, m2)) return;
    const matrix& end = *m2;
    s.request_target.rotation = pose_normalize_fast(s.request_target.rotation);
    // Matrices multiply left to right with the position in row 3, so the request is an offset in
    // the end bone's own space, carried into the world by end.
    matrix w = matrix_mul(pose_matrix(s.request_target.rotation, s.request_target.position), end);
    const vec3f up{0.0f, 1.0f, 0.0f};
    vec3f z = unit(cross(row(w, 0), up));
    // An end bone whose X axis stands upright levels by its flattened Z instead.
    if (length(z) == 0.0f) z = unit({w.m[2][0], 0.0f, w.m[2][2]});
    if (s.kind != ik_kind_attach && length(z) > 0.0f) {
        set_row(w, 2, z);
        set_row(w, 0, unit(cross(up, z)));
        set_row(w, 1, up);
        // The request is rewritten so that request times end gives the levelled matrix.
        // ik_solve_chains undoes the request to find the end bone's place, and with the unlevelled
        // rotation it would turn the foot by the difference.
        s.request_target.rotation = rotation_of(matrix_mul(w, inverse_of(end)), s.request_target.rotation);
    }
    s.locked = s.lock_factor >= 0.99f ? 1 : 0;
    // Updates 100 ms or more apart drop the lock: the world moved on while the chain went unsolved.
    // One long frame is no such gap: on a slow machine every frame may take that long, and the foot
    // the body stepped over in it stays down.
    const uint32_t gap = now - s.last_update;
    // The first test catches a clock that went backwards, where gap would wrap to a huge number. A
    // gap of 150 ms after a 40 ms frame drops the lock; a gap of 120 ms after a 120 ms frame keeps
    // it.
    if (now < s.last_update || (gap >= 100 && gap > frame_ms)) {
        s.lock_valid = 0;
        s.previous_lock_factor = 0.0f;
    }
    s.last_update = now;
    s.model_target = {rotation_of(w, s.model_target.rotation), point4(row(w, 3)), s.model_target.third};
    s.target = s.model_target;
    if (s.lock_valid) {
        const float t = s.lock_factor;
        if (t >= 0.99f) {
            // Planted: the foot keeps the place and heading it had when the lock began.
            const matrix lock_request = pose_matrix(s.lock_request.rotation, s.lock_request.position);
            // x is the end bone under the request as it was when the lock began, moved to the
            // planted x and z. Its heading is then replaced by the planted one, while the other
            // two angles still follow the animation.
            matrix x = matrix_mul(lock_request, end);
            x.m[3][0] = s.lock_target.position.x;
            x.m[3][2] = s.lock_target.position.z;
            float a = 0.0f, b = 0.0f, c = 0.0f;
            matrix::get_euler(a, b, c, x.m[0], x.m[1], x.m[2]);
            const matrix lock_at = pose_matrix(s.lock_target.rotation, s.lock_target.position);
            matrix43_set_angles(x, a, yaw_of(lock_at), c);
            // Any change of the request since the lock began is applied on top. An unchanged
            // request cancels against its inverse and leaves held equal to x. The height is then
            // set from the planted place.
            const matrix held =
                matrix_mul(matrix_mul(pose_matrix(s.request_target.rotation, s.request_target.position),
                                      inverse_of(lock_request)),
                           x);
            vec3f at = row(held, 3);
            at.y = s.lock_target.position.y;
            s.target = {rotation_of(held, s.target.rotation), point4(at), s.model_target.third};
            // How far the planted foot has moved from the unlocked target. The reach test below
            // reads this offset, and it is what shrinks once the lock factor falls.
            s.lock_delta = {quat_mul(s.target.rotation, quat_conj(s.model_target.rotation)),
                            s.target.position - s.model_target.position,
                            s.target.third - s.model_target.third};
            s.request_delta = identity_pose;
        } else if (t > 0.0f) {
            // Letting go: the offsets from the unlocked target shrink as the lock factor falls.
            const float p = s.previous_lock_factor;
            if (t < p) {
                // k works out to t / p, so repeated steps follow the factor itself: 0.8 to 0.6
                // scales by 0.75, then 0.6 to 0.3 by 0.5, leaving 0.375 = 0.3 / 0.8 of the offset.
                // A rising factor leaves the offset alone.
                const float k = p > 0.0f ? 1.0f - (p - t) / p : 1.0f - (p - t);
                scale_delta(s.lock_delta, k);
                scale_delta(s.request_delta, k);
            }
            s.target.rotation = pose_normalize_fast(quat_mul(s.target.rotation, s.lock_delta.rotation));
            s.target.position = s.target.position + s.lock_delta.position;
            s.target.third = s.target.third + s.lock_delta.third;
            // The anchor follows the foot as it eases away, so a factor that climbs back to 0.99
            // holds it where it is now and not at the old place.
            s.lock_target = s.target;
            s.request_target.rotation =
                pose_normalize_fast(quat_mul(s.request_target.rotation, s.request_delta.rotation));
            s.request_target.position = s.request_target.position + s.request_delta.position;
            s.request_target.third = s.request_target.third + s.request_delta.third;
            s.lock_request = s.request_target;
        } else {
            s.lock_valid = 0;
            s.lock_target = s.target;
            s.lock_request = s.request_target;
            s.lock_delta = s.request_delta = identity_pose;
        }
        s.previous_lock_factor = t;
    }
    // A held foot the leg cannot reach, or one twisted past the knee's limit, starts the fade.
    const vec3f p0 = row(*m0, 3), p1 = row(*m1, 3), p2 = row(end, 3);
    const float upper = length(p1 - p0), lower = length(p2 - p1), g = std::fabs(upper - lower);
    if (s.lock_valid) {
        const float h = length(p2 + xyz(s.lock_delta.position) - p0);
        // The leg reaches no nearer than the difference of its two lengths and no farther than
        // their sum, here with some slack. With 0.45 and 0.40 a held foot counts as out of reach
        // under 0.05 or beyond 0.85 / 0.95, about 0.895.
        if ((h < g || 0.95f * h > upper + lower) && s.lock_factor > 0.2f) s.problem_time = now;
        // w is the cosine of half the twist, so this value runs from 1 for no twist down to -1 for
        // a half turn. fabs is needed because q and -q are the same twist.
        if (s.lock_factor > 0.2f && 2.0f * std::fabs(s.lock_delta.rotation.w) - 1.0f < chain.knee_lim)
            s.problem_time = now;
    }
    // A point just outside the nearest distance the leg can fold to, on the line from its root to
    // the target. ik_ground_targets probes from its direction when the vertical ray starts inside
    // something.
    s.min_reach = point4(p0 + unit(xyz(s.target.position) - p0) * (1.01f * g));
}

struct ray_answer {
    bool hit = false;
    float distance = 0.0f;
    vec3f normal{0.0f, 1.0f, 0.0f};
};

// A ray's answer; one that is not a number counts as none.
ray_answer cast(const ik_owner_view& o, const vec3f& from, const vec3f& dir, float range) {
    ray_answer a;
    // A probe height of zero gives a zero range and so no hit, which makes the ground pass cancel
    // the chain. The negated test also turns away a range that is not a number.
    if (!o.ray || !finite(from) || !finite(dir) || !(range > 0.0f)) return a;
    a.hit = o.ray(o.user, from, dir, range, a.distance, a.normal);
    if (a.hit && (!std::isfinite(a.distance) || !finite(a.normal))) a.hit = false;
    return a;
}

} // namespace

// Zeroing total_weight is what takes the chain out of the later passes. Smoothing then leaves its
// history untouched and marks it for reset, so the chain returns without blending from an old
// height.
void ik_chain_state::cancel() {
    lock_target = model_target;
    lock_request = request_target;
    lock_delta = request_delta = identity_pose;
    lock_factor = 0.0f;
    total_weight = 0.0f;
}

void ik_chain_state::align_to_normal(const vec3f& n) {
    target.rotation = pose_normalize_fast(target.rotation);
    const matrix old = pose_matrix(target.rotation, {0.0f, 0.0f, 0.0f, 1.0f});
    matrix m = matrix::identity();
    // Z is built across the old X axis and the normal, then X is rebuilt from n and Z, which
    // leaves three perpendicular axes. With X = (1, 0, 0) and n straight up, Z is (0, 0, 1) and X
    // comes back unchanged.
    const vec3f z = unit(cross(row(old, 0), n));
    if (length(z) == 0.0f) return; // an X axis along the normal: no heading to keep
    set_row(m, 1, n);
    set_row(m, 2, z);
    set_row(m, 0, unit(cross(n, z)));
    target.rotation = rotation_of(m, target.rotation);
}

void ik_chain_targets(ik_chain_state_list& states, ik_request_buckets& buckets, bone_matrix_cache& cache,
                      pose_triple* pose, const void* chains, uint32_t chain_count, const ik_owner_view& owner,
                      uint32_t now, uint32_t frame_ms) {
    for (ik_chain_state& s : states) {
        // Clearing the weight makes each state's first request replace instead of blend. The lock,
        // fade and last_update fields are kept, since they carry over between updates.
        s.total_weight = 0.0f;
        s.lock_factor = 1.0f;
        s.phase = 1.0f;
        s.probe_height = s.height_offset = s.attach_distance = 0.0f;
        s.request_target = identity_pose;
    }
    release_fade(states, buckets, now);
    gather(states, buckets, owner);
    for (ik_chain_state& s : states) {
        // A state skipped here does not refresh last_update, so its gap grows and a long enough
        // absence drops its lock.
        if (!(s.total_weight > 0.001f)) continue;
        const skeleton::ik_chain* c = chain_at(chains, chain_count, s.chain);
        if (c) chain_target(s, *c, cache, pose, now, frame_ms);
    }
}

void ik_ground_targets(ik_chain_state_list& states, const ik_owner_view& owner) {
    const vec3f side = row(owner.world, 0), up = row(owner.world, 1), fwd = row(owner.world, 2);
    const vec3f here = row(owner.world, 3);
    const vec3f flat = unit({fwd.x, 0.0f, fwd.z});
    float lowest = FLT_MAX, highest = -FLT_MAX, front = -FLT_MAX, back = FLT_MAX;
    vec3f front_at{}, back_at{}, normal_sum{0.0f, 0.0f, 0.0f};
    uint32_t probed = 0;
    for (ik_chain_state& s : states) {
        if (!(s.total_weight > 0.001f)) continue;
        if (s.kind == ik_kind_attach) {
            // The owner writes into copies, so an answer that is refused or too far away leaves
            // the target as it was. With an attach distance of 0.3, a place 0.2 away passes as
            // 0.04 <= 0.09.
            quatf q = s.target.rotation;
            vec3f at = xyz(s.target.position);
            const bool answered = owner.attach && owner.attach(owner.user, s.name, q, at) && finite(at);
            const vec3f d = xyz(s.target.position) - at;
            if (answered && dot(d, d) <= s.attach_distance * s.attach_distance) {
                s.target.rotation = q;
                s.target.position = point4(at);
            } else {
                s.cancel();
            }
            continue;
        }
        if (s.kind != ik_kind_ground && s.kind != 7 && s.kind != 8) continue;
        const vec3f t = xyz(s.target.position);
        // Moves the target to the owner's own level plus the offset. With up along Y, the owner at
        // height 2.0, a target at 2.3 and an offset of 0.1, k lies at 2.1; a probe height of 0.5
        // then searches from 2.6 down to 1.6.
        const vec3f k =
            t -
            vec3f{(t.x - here.x) * up.x * up.x, (t.y - here.y) * up.y * up.y, (t.z - here.z) * up.z * up.z} +
            up * s.height_offset;
        const float p = s.probe_height;
        vec3f start = k + up * p, dir = up * -1.0f;
        ray_answer last = cast(owner, start, dir, 2.0f * p);
        bool inside = false;
        if (last.hit && last.distance < 1e-7f) {
            // It started inside something: look along the leg, then back up from where that ends.
            const vec3f d = unit(k - xyz(s.min_reach));
            start = k - d * p;
            dir = d;
            last = cast(owner, start, dir, p);
            if (last.hit && last.distance < 1e-7f) {
                inside = true;
            } else {
                // The search resumes from where the leg's ray ended, or from k if it met nothing,
                // dropped by one probe height and looking up. ground is later computed from start,
                // dir and last, so the three must change together.
                start = start + d * (last.hit ? last.distance : p) - up * p;
                dir = up;
                last = cast(owner, start, dir, p);
                inside = last.hit && last.distance < 1e-7f;
            }
        }
        // Every surface the probe sees is the level's solid ground.
        if (inside) {
            // No surface could be told from inside, so the foot stays at the last start with the
            // owner's rotation. It skips the slope and height sums, which would otherwise include
            // a place that is not ground.
            s.target.position = point4(start);
            s.target.rotation = rotation_of(owner.world, s.target.rotation);
            continue;
        }
        if (!last.hit) {
            s.cancel();
            continue;
        }
        const vec3f ground = start + dir * last.distance;
        vec3f n = last.normal;
        if (n.y < 0.0f) n = n * -1.0f;
        // Slopes steeper than 45 degrees are flattened to 45 with their direction kept: (0.8, 0.6,
        // 0) has h = 0.64 and k2 = 0.884, giving (0.707, 0.707, 0). The later sum of normals
        // therefore always points upward and cannot cancel out.
        if (n.y < 0.707f) {
            const float h = n.x * n.x + n.z * n.z;
            const float k2 = h > 0.0f ? std::sqrt(0.5f / h) : 0.0f;
            n = {n.x * k2, 0.707f, n.z * k2};
        }
        s.target.position = point4(ground);
        s.align_to_normal(n);
        if (s.phase < 0.1f) {
            lowest = std::fmin(lowest, ground.y);
            highest = std::fmax(highest, ground.y);
        }
        normal_sum = normal_sum + n;
        ++probed;
        if (owner.ground) {
            const float a = dot(ground - here, flat);
            if (a > front) {
                front = a;
                front_at = ground;
            }
            if (a < back) {
                back = a;
                back_at = ground;
            }
        }
    }
    if (lowest < FLT_MAX && owner.foot_heights) owner.foot_heights(owner.user, lowest, highest);
    if (!owner.ground_normal) return;
    // Straight up is reported when the owner does not ask for the slope or fewer than two feet
    // found ground, so the callback runs on each call of this pass.
    vec3f n{0.0f, 1.0f, 0.0f};
    if (owner.ground && back < FLT_MAX && probed > 1) {
        // Feet side by side say nothing about the slope ahead: the surfaces under them do.
        if (front - back >= 0.05f)
            n = unit(cross(unit(front_at - back_at), side));
        else
            n = unit(normal_sum);
        if (n.y < 0.0f) n = n * -1.0f;
    }
    owner.ground_normal(owner.user, n);
}

void ik_smooth_targets(u_vector<ik_history_entry>& history, ik_chain_state_list& states, uint32_t frame_ms) {
    float s = float(frame_ms) * 0.030303031f;
    // The share of the new rotation taken this update: 33 ms gives about 0.1, and from 330 ms on
    // it is 1, which drops the old rotation entirely.
    s = (s < 0.0f ? 0.0f : s > 10.0f ? 10.0f : s) * 0.1f;
    for (ik_history_entry& h : history)
        h.touched = 0;
    for (ik_chain_state& st : states) {
        // History is indexed by chain, not by slot, so the unset chain number 0xFFFF must be kept
        // out or the list would grow to 65536 entries.
        if (!(st.total_weight > 0.001f) || st.kind == ik_kind_attach || st.chain == 0xFFFF) continue;
        while (history.size() <= st.chain)
            if (!history.emplace_back()) break;
        if (history.size() <= st.chain) continue;
        ik_history_entry& h = history[st.chain];
        if (h.reset) {
            h.reset = 0;
        } else {
            if (st.kind != 7) st.target.rotation = nlerp(h.rotation, st.target.rotation, s);
            const float step = std::fabs(st.target.position.y - h.position.y);
            // f is the share of the old height that is kept. From 1.0 towards 1.05 the foot moves
            // to 1.005; towards 1.2, a step above 0.1, it moves to 1.04. Only the height is
            // smoothed, so x and z pass straight through.
            const float f = st.kind == 8 ? 0.5f : step > 0.1f ? 0.8f : 0.9f;
            st.target.position.y = (1.0f - f) * st.target.position.y + f * h.position.y;
        }
        h.rotation = st.target.rotation;
        h.position = st.target.position;
        h.third = st.target.third;
        h.touched = 1;
    }
    for (ik_history_entry& h : history)
        if (!h.touched) h.reset = 1;
}

void ik_solve_chains(ik_chain_state_list& states, ik_request_buckets& buckets, bone_matrix_cache& cache,
                     pose_triple* pose, const void* chains, uint32_t chain_count, const ik_owner_view& owner,
                     u_small_vector<uint16_t, 12>& solved) {
    struct solve_target {
        quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
        quatf animated_rotation{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f animated_position{0.0f, 0.0f, 0.0f, 0.0f};
        float weight = 0.0f;
        bool evaluated = false;
    };
    u_small_vector<solve_target, 12> targets;
    for (uint32_t i = 0; i < chain_count; ++i) {
        // An entry is added even for a chain whose end bone is not evaluated, because targets is
        // indexed by chain number. Each goal starts at the animated end bone, so partial weights
        // blend away from the animation.
        solve_target* e = targets.emplace_back();
        if (!e) return;
        const skeleton::ik_chain* c = chain_at(chains, chain_count, i);
        const matrix* end = c ? bone_model_matrix(cache, c->b2, pose) : nullptr;
        if (!end) continue;
        e->evaluated = true;
        e->rotation = e->animated_rotation = rotation_of(*end);
        e->position = e->animated_position = point4(row(*end, 3));
    }
    for (uint32_t c = 0; c < buckets.bucket_count() && c < targets.size(); ++c)
        for (const ik_request& r : buckets.at(c)) {
            if (r.chain >= targets.size()) continue;
            solve_target& e = targets[r.chain];
            if (!e.evaluated) continue;
            const float v = r.effective_weight();
            if (r.kind == ik_kind_relative) {
                const matrix* base = &owner.world;
                if (r.reference_bone != 0xFFFF) base = bone_model_matrix(cache, r.reference_bone, pose);
                if (!base) continue;
                const matrix t = matrix_mul(pose_matrix(r.rotation, point4(xyz(r.position))), *base);
                // Weights stack as coverage: two requests at 0.5 give 0.5 and then 0.75, never
                // passing 1 while v stays between 0 and 1.
                e.weight = (1.0f - v) * e.weight + v;
                e.position = e.position + (point4(row(t, 3)) - e.position) * v;
                e.rotation = nlerp(e.rotation, rotation_of(t, e.rotation), v);
            } else if (r.kind == ik_kind_release) {
                e.position = e.position + (e.animated_position - e.position) * v;
                e.rotation = nlerp(e.rotation, e.animated_rotation, v);
            }
        }
    for (ik_chain_state& st : states) {
        const float w = st.total_weight;
        if (w > 0.0f && st.chain < targets.size() && targets[st.chain].evaluated) {
            solve_target& e = targets[st.chain];
            st.target.rotation = pose_normalize_fast(st.target.rotation);
            st.request_target.rotation = pose_normalize_fast(st.request_target.rotation);
            // The end bone's place that puts the request's offset on the target.
            const matrix b =
                matrix_mul(inverse_of(pose_matrix(st.request_target.rotation, st.request_target.position)),
                           pose_matrix(st.target.rotation, st.target.position));
            e.weight = std::fmax(e.weight, w);
            e.position = e.position + (point4(row(b, 3)) - e.position) * w;
            e.rotation = nlerp(e.rotation, rotation_of(b, e.rotation), w);
        }
        // The lock begins only here, after the ground and smoothing passes, so the place it holds
        // is the one the foot was finally given.
        if (st.locked && !st.lock_valid) {
            st.lock_valid = 1;
            st.lock_target = st.target;
            st.lock_request = st.request_target;
        }
    }
    for (uint32_t i = 0; i < targets.size(); ++i) {
        const solve_target& e = targets[i];
        if (!(e.weight > 0.001f)) continue;
        const float w = e.weight > 1.0f ? 1.0f : e.weight;
        float distance = 0.0f; // told before the bend
        // A goal on the chain's root has no direction: the chain stays as animated.
        matrix *m0 = nullptr, *m1 = nullptr, *m2 = nullptr;
        const skeleton::ik_chain* c = chain_at(chains, chain_count, i);
        if (!c || !chain_matrices(cache, pose, c->b2, m0, m1, m2)) continue;
        if (owner.chain_error) owner.chain_error(owner.user, length(xyz(e.position) - row(*m2, 3)), w);
        // A chain whose named bones are not its end's parent and grandparent bends bones it does
        // not name (a pelvis shared by both legs): it stays as animated.
        if (cache.parents[c->b2] != c->b1 || cache.parents[c->b1] != c->b0) continue;
        if (!(length(xyz(e.position) - row(*m0, 3)) > 1e-6f)) continue;
        const quatf& q = e.rotation;
        if (!finite(xyz(e.position)) ||
            !(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)))
            continue;
        const uint32_t bones[3] = {c->b2, cache.parents[c->b2], cache.parents[cache.parents[c->b2]]};
        // The local poses are copied before the bend so that a bad result can be undone. pose is
        // indexed by the bone's rank in the mask, not by its bone number.
        pose_triple kept[3];
        for (int k = 0; k < 3; ++k)
            kept[k] = pose[cache.mask.rank(bones[k])];
        // The goal already carries the blend weights, so e.weight is not passed on; applying it
        // again would weaken the bend twice.
        bool bent = ik_bend_chain(cache, pose, c, xyz(e.position), e.rotation, 1.0f, 1.0f, &distance);
        // A bend that came out not a number (a degenerate frame) leaves the chain as animated.
        for (int k = 0; k < 3 && bent; ++k) {
            const pose_triple& b = pose[cache.mask.rank(bones[k])];
            const quatf& r = b.rotation;
            bent = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w) &&
                   finite(xyz(b.translation));
        }
        if (!bent)
            for (int k = 0; k < 3; ++k)
                pose[cache.mask.rank(bones[k])] = kept[k];
        // Chains may share bones above their ends (two legs on one pelvis): the next chain's
        // matrices come from the pose as this one left it.
        cache.computed[0] = cache.computed[1] = 0;
        if (bent) solved.push_back(uint16_t(i));
    }
}
