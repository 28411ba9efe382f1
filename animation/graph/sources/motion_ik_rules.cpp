/*
 * Turns a motion's attachment rules into requests for the IK stage. append_ik_targets works out
 * the phase once, then for each rule unwraps the window onto a straight axis, reads the weight
 * there, checks the chain and its bones, and appends a request. ik_rule_weight runs the same
 * window arithmetic for a single window, and report_ik_rule_locators makes the same locator test
 * up front. Nothing is kept between calls.
 */
#include "animation/graph/sources/motion_ik_rules.h"

#include <cmath>

#include "animation/data/motion.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"

namespace {

struct window_view {
    float start, in, out, end; // in, out and end past start (+1 when they wrap)
};

// The window {0.9, 0.95, 0.1, 0.2} becomes 0.9, 0.95, 1.1, 1.2, so the later comparisons need no
// case for the loop's seam.
window_view unwrap(const float (&w)[4]) {
    window_view v{w[0], w[1], w[2], w[3]};
    if (v.end < v.start) v.end += 1.0f;
    if (v.start > v.in) v.in += 1.0f;
    if (v.start > v.out) v.out += 1.0f;
    return v;
}

float ease(float d) {
    const float w = 3.0f * d * d - 2.0f * d * d * d;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

// The phase on the unwrapped window's axis.
float on_axis(const window_view& v, float x) {
    return v.end > 1.0f && x < v.start ? x + 1.0f : x;
}

float weight_at(const window_view& v, float x, float margin) {
    if (x < v.start) return 0.0f;
    if (x < v.in) return ease((x - v.start) / (v.in - v.start));
    if (x <= v.out + margin) return 1.0f;
    if (x > v.end + margin || !(v.end > v.out)) return 0.0f;
    return ease(1.0f - (x - v.out) / (v.end - v.out));
}

bool needs_target(uint8_t kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 7 || kind == 8;
}

bool ground_kind(uint8_t kind) {
    return kind == 3 || kind == 7 || kind == 8;
}

// The search stops short of index 0xFFFF, which means no chain. Of two chains with one name, the
// first wins.
uint16_t chain_named(const skeleton& s, const str_shared& name) {
    const u_vector<skeleton::ik_chain>& chains = s.ik_chains();
    for (uint32_t c = 0; c < chains.size() && c < 0xFFFF; ++c)
        if (chains[c].name == name) return uint16_t(c);
    return 0xFFFF;
}

} // namespace

float ik_rule_weight(const float (&window)[4], float x) {
    const window_view v = unwrap(window);
    return weight_at(v, on_axis(v, x), 0.001f);
}

uint32_t report_ik_rule_locators(const motion& m, const skeleton& s, const char* name) {
    if (m.flags & motion_flag_no_ik_rules) return 0;
    uint32_t told = 0;
    for (const attachment_ik_rule& r : m.ik_rules) {
        if (!needs_target(r.rule_type) || s.locator_at(s.find_locator(r.locator))) continue;
        log_printf("!invalid locator [%s] in attachement IK rule [%s][%s]",
                   r.locator.c_str() ? r.locator.c_str() : "", name ? name : "",
                   r.chain.c_str() ? r.chain.c_str() : "");
        ++told;
    }
    return told;
}

void append_ik_targets(const motion& m, float time, bool looped, const anim_bone_mask& evaluated,
                       const skeleton& s, u_vector<ik_request>& out) {
    if ((m.flags & motion_flag_no_ik_rules) || m.ik_rules.empty()) return;
    const float total = m.length();
    if (!(total > 0.0f)) return;
    float t = time;
    // Only whole cycles are removed: time 2.5 in a 1 second loop reads phase 0.5.
    if (looped) t -= std::trunc(t / total) * total;
    float phase = t / total;
    phase = phase < 0.0f ? 0.0f : phase > 1.0f ? 1.0f : phase;
    for (const attachment_ik_rule& r : m.ik_rules) {
        const window_view v = unwrap(r.window);
        float x = on_axis(v, phase);
        float w = weight_at(v, x, 0.001f);
        if (w <= 0.001f) {
            // A ground rule over most of the cycle keeps its chain barely held rather than let go.
            if (!ground_kind(r.rule_type) || !(v.end - v.start > 0.75f)) continue;
            // The phase moves to just inside the window's end, so the lock and fade fraction below
            // are computed from a point that belongs to the window.
            x = v.end - 0.001f;
            w = 0.001f;
        }
        const uint16_t chain = chain_named(s, r.chain);
        if (chain == 0xFFFF) continue;
        const skeleton::ik_chain& c = s.ik_chains()[chain];
        if (!evaluated.test(c.b0) || !evaluated.test(c.b1) || !evaluated.test(c.b2)) continue;
        ik_request q;
        q.chain = chain;
        q.slot = chain;
        q.kind = r.rule_type;
        q.weight = w;
        q.weight_scale = 1.0f;
        q.lock = r.rule_type != 7 && x >= v.in && x < v.end ? w : 0.0f;
        q.phase = x > v.out && x < v.end ? (x - v.out) / (v.end - v.out) : 0.0f;
        q.probe_height = r.value_d;
        q.attach_distance = r.value_e;
        q.height_offset = r.value_f;
        q.name = r.name_c;
        if (needs_target(r.rule_type)) {
            // The second look, without the margin, drops a rule that only the margin kept alive.
            // Ground kinds are exempt, or the barely held weight set above would be lost here.
            if (!ground_kind(r.rule_type) && weight_at(v, x, 0.0f) < 1e-4f) continue;
            const skeleton::locator* l = s.locator_at(s.find_locator(r.locator));
            if (!l) continue;
            const float n = std::sqrt(l->q.x * l->q.x + l->q.y * l->q.y + l->q.z * l->q.z + l->q.w * l->q.w);
            // A locator rotation of zero length cannot be normalised and becomes the identity.
            q.rotation = n > 0.0f ? quatf{l->q.x / n, l->q.y / n, l->q.z / n, l->q.w / n}
                                  : quatf{0.0f, 0.0f, 0.0f, 1.0f};
            q.position = {l->t.x, l->t.y, l->t.z, 1.0f};
        }
        out.push_back(static_cast<ik_request&&>(q));
    }
}
