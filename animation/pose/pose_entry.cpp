#include "animation/pose/pose_entry.h"

#include "animation/pose/pose_triple.h"

namespace {

float dot(const quatf& a, const quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// e's rotation onto R's side when it is nearer to -R than to R.
void hemisphere_flip(const quatf& r, pose_entry& e) {
    const quatf& q = e.rotation;
    const float dx = r.x - q.x, dy = r.y - q.y, dz = r.z - q.z, dw = r.w - q.w;
    const float sx = r.x + q.x, sy = r.y + q.y, sz = r.z + q.z, sw = r.w + q.w;
    if (dx * dx + dy * dy + dz * dz + dw * dw > sx * sx + sy * sy + sz * sz + sw * sw)
        e.rotation = {-q.x, -q.y, -q.z, -q.w};
}

// R toward q by t on q's nearer side, normalised; P toward p by t.
void step(quatf& r, vec4f& p, const pose_entry& e, float t) {
    const float s = dot(e.rotation, r) >= 0.0f ? t : -t;
    const float k = 1.0f - t;
    r = pose_normalize_fast({k * r.x + s * e.rotation.x, k * r.y + s * e.rotation.y,
                             k * r.z + s * e.rotation.z, k * r.w + s * e.rotation.w});
    p = {p.x + (e.translation.x - p.x) * t, p.y + (e.translation.y - p.y) * t,
         p.z + (e.translation.z - p.z) * t, p.w + (e.translation.w - p.w) * t};
}

void swap_refs(pose_entry** r, uint32_t i, uint32_t j) {
    pose_entry* t = r[i];
    r[i] = r[j];
    r[j] = t;
}

// Heaviest first. Three and four: every pair compared, the later of equal weights moves forward;
// five to eight: selection of the last of the heaviest; longer lists: every pair, exchanged only for
// a strictly heavier later entry.
void order_by_weight(pose_entry** r, uint32_t n) {
    if (n >= 5 && n <= 8) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            uint32_t c = i;
            for (uint32_t j = i + 1; j < n; ++j)
                if (r[j]->weight >= r[c]->weight) c = j;
            swap_refs(r, i, c);
        }
        return;
    }
    const bool ties_move = n <= 4;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (ties_move ? r[j]->weight >= r[i]->weight : r[j]->weight > r[i]->weight) swap_refs(r, i, j);
}

// a before b: parents ascending, heavier first within a parent.
bool precedes(const pose_entry& a, const pose_entry& b) {
    return a.parent_id < b.parent_id || (a.parent_id == b.parent_id && b.weight < a.weight);
}

void order_by_parent(pose_entry** r, uint32_t n) {
    if (n >= 5 && n <= 8) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            uint32_t c = i;
            for (uint32_t j = i + 1; j < n; ++j)
                if (!precedes(*r[c], *r[j])) c = j;
            swap_refs(r, i, c);
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (!precedes(*r[i], *r[j])) swap_refs(r, i, j);
}

} // namespace

void blend_pose_entries(pose_entry* entries, uint32_t count, quatf& rotation, vec4f& translation) {
    if (count == 0) {
        rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        translation = {0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    if (count == 1) {
        rotation = entries[0].rotation;
        translation = entries[0].translation;
        return;
    }
    if (count == 2) {
        const pose_entry &a = entries[0], &b = entries[1];
        const float sum = a.weight + b.weight;
        if (sum < 0.001f) {
            rotation = b.rotation;
            translation = b.translation;
            return;
        }
        rotation = a.rotation;
        translation = a.translation;
        step(rotation, translation, b, b.weight / sum);
        return;
    }
    const uint32_t n = count < pose_blend_limit ? count : pose_blend_limit;
    pose_entry* refs[pose_blend_limit];
    for (uint32_t i = 0; i < n; ++i)
        refs[i] = &entries[i];
    order_by_weight(refs, n);
    quatf r = refs[0]->rotation;
    vec4f p = refs[0]->translation;
    float w = refs[0]->weight;
    for (uint32_t i = 1; i < n; ++i) {
        // Short lists take their second entry in on the first's hemisphere as it stands.
        if (i > 1 || count > 8) hemisphere_flip(r, *refs[i]);
        w += refs[i]->weight;
        step(r, p, *refs[i], refs[i]->weight / w);
    }
    rotation = r;
    translation = p;
}

void merge_pose_entries(pose_entry_list& in, pose_entry_list& out) {
    const uint32_t n = in.size();
    if (n == 0) return;
    u_small_vector<pose_entry*, 32> refs;
    for (pose_entry& e : in)
        if (!refs.push_back(&e)) return;
    order_by_parent(refs.data(), n);
    const bool weight_test = n <= 8;
    if (!out.push_back(*refs[0])) return;
    for (uint32_t i = 1; i < n; ++i) {
        pose_entry& e = *refs[i];
        pose_entry& last = out[out.size() - 1];
        if (last.parent_id == e.parent_id && (!weight_test || last.weight >= 1e-7f)) {
            last.weight += e.weight;
            hemisphere_flip(last.rotation, e);
            step(last.rotation, last.translation, e, e.weight / last.weight);
            continue;
        }
        if (!out.push_back(e)) return;
    }
}
