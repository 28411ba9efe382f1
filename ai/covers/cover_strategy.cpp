/*
 * Rates covers for a search: the caller sets a context (the NPC, another character or a point, and
 * a distance band), then calls evaluate for one cover after another, and the higher score wins.
 * Named defaults are kept constant and cloned, so a search changes its own copy. Setting the
 * context also reapplies the stored parameters, which makes the order of those calls matter. The
 * multiplayer evaluators score by a rule over friend and enemy positions; their fallback compares
 * a cover with values kept from covers taken earlier, so it depends on the order of the calls.
 */
#include "ai/covers/cover_strategy.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/compression/half.h"
#include "core/math/engine_random.h"
#include "vs/blocks/cover_choice_blocks.h"

namespace {

constexpr float strategy_pi = 3.14159265358979f;
// About half of FLT_MAX. A minimum that starts at FLT_MAX and is still above this was never
// lowered, which means there was nobody to measure.
constexpr float strategy_big = 1.7014117e38f;

// A NaN comes out as 0, because fmax returns its other argument.
float strategy_clamp01(float x) {
    return std::fmin(std::fmax(x, 0.0f), 1.0f);
}
vec3f strategy_sub(const vec3f& a, const vec3f& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// Gives 0 to 1, both ends included, for steps from 0 to 32767.
float strategy_random01() {
    return float(engine_random_step()) / 32767.0f;
}
map_position strategy_kit_point(const cover_record& c) {
    return {int32_t(c.position.x * 1000.0f), int32_t(c.position.z * 1000.0f), c.ground_cell};
}
// A bare point has no ground cell; -1 is the value the scoring code below also treats as none.
map_position strategy_kit_point(const vec3f& p) {
    return {int32_t(p.x * 1000.0f), int32_t(p.z * 1000.0f), -1};
}
// 1 - strategy_clamp01((d - lo) / (hi - lo)), none (0) for a band of no width.
float nearness(float d, float lo, float hi) {
    // For d = 4 in the band 2 to 10 this is 1 - 2/8 = 0.75. The check on the width avoids a
    // division by zero.
    return hi - lo != 0.0f ? 1.0f - strategy_clamp01((d - lo) / (hi - lo)) : 0.0f;
}

// T must be the class that derives from this one: clone casts itself to T and copies the whole
// object, parameters and context included.
template <class T> class strategy : public cover_strategy {
  public:
    std::unique_ptr<cover_strategy> clone() const override {
        return std::make_unique<T>(static_cast<const T&>(*this));
    }
};

// ---- the "nearest" family ---------------------------------------------------------------------------

template <class T> class nearest_base : public strategy<T> {
  public:
    // The distance limit lives in max_ while the strategy is in use. Loading copies it out of the
    // parameters and saving copies it back, so a save after set_context writes that context's
    // limit.
    cover_nearest_params p;
    bool load_config(archive_stream& ar) override {
        const bool ok = p.io(ar);
        this->max_ = p.max_distance;
        return ok;
    }
    bool save_config(archive_stream& ar) override {
        p.max_distance = this->max_;
        return p.io(ar);
    }
    void store_parameters(float a, float b, float c) override {
        p.dist_coef = a, p.dir_coef = b, p.direct_path_coef = c;
    }
    void reapply_parameters() override { store_parameters(p.dist_coef, p.dir_coef, p.direct_path_coef); }

    // A weighted sum of up to three terms from 0 to 1. A term whose weight is 0 is not computed,
    // which also saves the path query. out is written only when the cover lies in the band.
    bool base_score(const cover_record& c, float d, float& out) const {
        if (!this->in_band(d)) return false;
        // 1 at the near end of the band, falling to 0 at the far end.
        const float dist_term = p.dist_coef != 0.0f ? nearness(d, this->min_, this->max_) : 0.0f;
        float dir_term = 0.0f;
        if (p.dir_coef != 0.0f && this->has_point()) {
            const vec3f v = strategy_sub(this->point(), c.position);
            const float l = length(v);
            // 1 when the cover faces straight at the point, 0 when it faces sideways or away.
            if (l != 0.0f) dir_term = strategy_clamp01(dot(vec3f{v.x / l, v.y / l, v.z / l}, c.facing()));
        }
        float path_term = 0.0f;
        // Without an NPC, or for a cover with no ground cell, the path term stays 0 and the cover
        // is still scored.
        if (p.direct_path_coef != 0.0f && this->npc_ && c.ground_cell != -1)
            path_term = this->npc_->ai_direct_path(strategy_kit_point(c)) ? 1.0f : 0.0f;
        out = dir_term * p.dir_coef + dist_term * p.dist_coef + path_term * p.direct_path_coef;
        // A cover less than 0.1 above or below the point counts ten times, so 0.5 becomes 5. This
        // can outweigh all three terms of a cover on another level.
        if (this->has_point() && std::fabs(c.position.y - this->point_.y) < 0.1f) out *= 10.0f;
        return true;
    }
};

class nearest final : public nearest_base<nearest> {
  public:
    const char* name() const override { return "nearest"; }
    bool evaluate(const cover_record& c, const vec3f&, float d, float& score, bool&) override {
        float s = 0.0f;
        // score comes in as the mark to beat and is left alone when the cover does not beat it.
        if (!base_score(c, d, s) || !(s > score)) return false;
        score = s;
        return true;
    }
};

// Prefers covers that lie behind the NPC as seen from the point. Needs both characters; without
// them it falls back to the plain score. It does not compare with the incoming score, so that is
// left to the caller.
class nearest_back_dir final : public nearest_base<nearest_back_dir> {
  public:
    const char* name() const override { return "nearest back dir"; }
    bool evaluate(const cover_record& c, const vec3f&, float d, float& score, bool&) override {
        float s = 0.0f;
        if (!base_score(c, d, s)) return false;
        if (npc_ && other_) {
            const vec3f at = npc_->ai_npc_position();
            const vec3f from_point = strategy_sub(at, point());
            const float l = length(from_point);
            if (l != 0.0f) {
                const vec3f u{from_point.x / l, from_point.y / l, from_point.z / l};
                // u points from the threat's point to the NPC, while the second vector keeps its
                // length. A cover 0.3 straight behind the NPC gives g = 0.3 and adds 1.5; from 1
                // on, g stays at 1 and adds 5.
                const float g = strategy_clamp01(dot(u, strategy_sub(c.position, at)));
                // A cover not behind the NPC as seen from the point scores by the NPC's distance.
                s = g >= 1e-7f ? s + 5.0f * g : 0.2f * l;
            }
        }
        score = s;
        return true;
    }
};

// Scores covers whose own radius, widened by a tolerance, reaches the search point. Derived
// classes change the score through extra_score and keep the reach and height tests.
template <class T> class inradius_base : public nearest_base<T> {
  public:
    // The third parameter of store_parameters means the tolerance in this family, so the path
    // weight is held at 0 here and in every later store.
    inradius_base() { this->p.direct_path_coef = 0.0f; }
    float tolerance = 0.0f;
    float height_min = -FLT_MAX, height_max = FLT_MAX;
    void store_parameters(float a, float b, float c) override {
        this->p.dist_coef = a, this->p.dir_coef = b, tolerance = c;
        this->p.direct_path_coef = 0.0f;
    }
    // Passes the tolerance back in as the third value. The inherited version would pass the path
    // weight, which is 0, and so wipe the tolerance at each set_context.
    void reapply_parameters() override { store_parameters(this->p.dist_coef, this->p.dir_coef, tolerance); }
    void set_height_band(float lo, float hi) override { height_min = lo, height_max = hi; }
    virtual bool extra_score(const cover_record& c, float d, float& out) const {
        return this->base_score(c, d, out);
    }
    bool evaluate(const cover_record& c, const vec3f& w, float d, float& score, bool& stop) override {
        const float r0 = c.radius_m();
        // With a radius of 2 and a tolerance of 0.5, a cover 2.4 away is still considered and one
        // 2.6 away is not.
        if (d > r0 + tolerance) return false;
        // w runs from the point to the cover, so the minus sign turns this into the height of the
        // point above the cover. A cover 2 below the point gives h = 2.
        const float h = -(d * w.y);
        if (h < height_min || h > height_max) return false;
        float s = 0.0f;
        if (!extra_score(c, d, s) || !(s > score)) return false;
        // Within the tolerance but outside the radius the score drops to a tenth, after the
        // comparison above; try_candidate compares the reduced value again. A cover of radius 0
        // takes the other branch and ends the search at any distance the tolerance allows.
        if (r0 > 0.0f && d > r0)
            s *= 0.1f;
        else
            stop = true; // the point lies inside the cover: take it at once
        score = s;
        return true;
    }
};

class inradius final : public inradius_base<inradius> {
  public:
    const char* name() const override { return "inradius"; }
};

// Lowers the score of three remembered covers so that others are preferred, without ruling them
// out.
class inradius_historical final : public inradius_base<inradius_historical> {
  public:
    uint16_t ids[3] = {0, 0, 0};
    const char* name() const override { return "inradius_historical"; }
    void set_history(float a, float b, float c, uint16_t id0, uint16_t id1, uint16_t id2) {
        ids[0] = id0, ids[1] = id1, ids[2] = id2;
        store_parameters(a, b, c);
    }
    bool extra_score(const cover_record& c, float d, float& out) const override {
        if (!base_score(c, d, out)) return false;
        // Slot 0 weighs heaviest: a score of 0.5 becomes 0.05 there, 0.15 in slot 1 and 0.3 in
        // slot 2. An id held in two slots is scaled by both factors.
        const float scale[3] = {0.1f, 0.3f, 0.6f};
        for (int i = 0; i < 3; ++i)
            if (c.id == ids[i]) out *= scale[i];
        return true;
    }
    bool evaluate(const cover_record& c, const vec3f& w, float d, float& score, bool& stop) override {
        // The base runs first because it may set stop, which is then taken back.
        const bool ok = inradius_base::evaluate(c, w, d, score, stop);
        // A remembered cover never ends the search.
        if (c.id == ids[0] || c.id == ids[1] || c.id == ids[2]) stop = false;
        return ok;
    }
};

// ---- the others --------------------------------------------------------------------------------------

class dirrandom final : public strategy<dirrandom> {
  public:
    const char* name() const override { return "dirrandom"; }
    bool evaluate(const cover_record& c, const vec3f& dir, float d, float& score, bool&) override {
        if (!in_band(d)) return false;
        // dir runs from the point to the cover, so the minus sign rewards covers that face back
        // toward the point. The random part is as large as the whole facing part, so a well-facing
        // cover is favoured but not certain to win.
        score = strategy_clamp01(-dot(dir, c.facing())) + strategy_random01();
        return true;
    }
};

// Rates how well a cover shields against the point, and how near its distance is to the middle of
// the band. Needs a point, and refuses a cover that lies exactly on it, as that has no direction.
template <class T> class hide_base : public strategy<T> {
  public:
    bool hide_score(const cover_record& c, float d, float& out) const {
        if (!this->in_band(d) || !this->has_point()) return false;
        // With a band of 4 to 12 the middle is 8, and a cover at distance 10 gets 1 - 2/8 = 0.75.
        const float mid = (this->min_ + this->max_) * 0.5f;
        const float closeness = mid != 0.0f ? 1.0f - strategy_clamp01(std::fabs(d - mid) / mid) : 0.0f;
        const vec3f v = strategy_sub(this->point(), c.position);
        const float l = length(v);
        if (l == 0.0f) return false;
        // Only the heading of x and z matters to protection, so dividing by the full 3D length
        // does no harm.
        const float h = cover_strategy::protection(c, v.x / l, v.z / l);
        if (h > 2.0f) return false;
        // A lower value means better shelter and above 2 the cover is out. A value of 0.5 adds
        // 2.25, and 0 adds the full 3, against at most 1 for the distance.
        out = closeness + (2.0f - h) * 0.5f * 3.0f;
        return true;
    }
};

class hide final : public hide_base<hide> {
  public:
    const char* name() const override { return "hide"; }
    bool evaluate(const cover_record& c, const vec3f&, float d, float& score, bool&) override {
        // Writes the score without comparing it with the incoming one; the caller decides whether
        // it is better.
        return hide_score(c, d, score);
    }
};

class other_floor final : public hide_base<other_floor> {
  public:
    const char* name() const override { return "other floor"; }
    bool evaluate(const cover_record& c, const vec3f&, float d, float& score, bool&) override {
        if (!hide_score(c, d, score)) return false;
        // The height difference has no upper limit: a cover 3 above or below the point gains 3, as
        // much as perfect shelter.
        score += std::fabs(c.position.y - point_.y);
        return true;
    }
};

// Rates covers relative to the character in other_. The distance handed in by the search is
// ignored, since the band is measured from the cover to that character.
template <class T> class enemy_base : public strategy<T> {
  public:
    cover_enemy_params p;
    bool load_config(archive_stream& ar) override { return p.io(ar); }
    bool save_config(archive_stream& ar) override { return p.io(ar); }
    void store_parameters(float a, float b, float c) override {
        p.dist_coef = a, p.dir_coef = b, p.back_coef = c;
    }
    void reapply_parameters() override { store_parameters(p.dist_coef, p.dir_coef, p.back_coef); }
    bool evaluate(const cover_record& c, const vec3f&, float, float& score, bool&) override {
        const ai_npc* enemy = this->other_;
        if (!enemy) return false;
        const vec3f at = enemy->ai_npc_position();
        const vec3f v = strategy_sub(at, c.position);
        const float e = length(v);
        if (!this->in_band(e)) return false;
        // u points from the cover to the enemy; it is zero when both are at the same place, which
        // makes the direction terms 0.
        const vec3f u = e > 0.0f ? vec3f{v.x / e, v.y / e, v.z / e} : vec3f{0.0f, 0.0f, 0.0f};
        // Asks whether the enemy can get to the cover, not the searching NPC. A cover with no
        // ground cell is let through without the query.
        if (p.check_enemy_accessibility && c.ground_cell != -1 &&
            !enemy->ai_reachable(strategy_kit_point(at), strategy_kit_point(c)))
            return false;
        const vec3f f = c.facing(), ef = enemy->ai_facing();
        float s = 0.0f;
        // With a band of 5 to 25 and an enemy at 10 this is 0.75 times the weight. A band of no
        // width drops the term.
        if (p.dist_coef != 0.0f && this->max_ - this->min_ != 0.0f)
            s = (1.0f - (e - this->min_) / (this->max_ - this->min_)) * p.dist_coef;
        // Full weight when the cover faces the enemy.
        if (p.dir_coef != 0.0f) s += strategy_clamp01(dot(f, u)) * p.dir_coef;
        if (p.back_coef != 0.0f) {
            // t is 1 when the enemy looks the same way as the cover faces, and the two weights are
            // blended by it: t = 0.25 with weights 2 and 1 gives 0.5 + 0.75 = 1.25. With back_coef
            // at 0, fwd_coef has no effect either.
            const float t = strategy_clamp01(dot(ef, f));
            s += t * p.back_coef + (1.0f - t) * p.fwd_coef;
        }
        // Rewards covers that the enemy is looking toward.
        if (p.enemy_dir_coef != 0.0f) s += strategy_clamp01(-dot(ef, u)) * p.enemy_dir_coef;
        if (!(s > score)) return false;
        score = s;
        return true;
    }
};

class nearenemy final : public enemy_base<nearenemy> {
  public:
    const char* name() const override { return "nearenemy"; }
};
// Scores exactly like nearenemy. It is not among the named defaults, so looking up its name gives
// nothing and it has its own make function.
class nearplayer final : public enemy_base<nearplayer> {
  public:
    const char* name() const override { return "nearplayer"; }
};

// Rates covers around the NPC itself: the band is measured from the NPC's position, not from the
// search point.
class around_self final : public strategy<around_self> {
  public:
    cover_around_self_params p;
    const char* name() const override { return "around_self"; }
    bool load_config(archive_stream& ar) override { return p.io(ar); }
    bool save_config(archive_stream& ar) override { return p.io(ar); }
    void set_coefs(float fwd, float back) { p.fwd_coef = fwd, p.back_coef = back; }
    bool evaluate(const cover_record& c, const vec3f&, float, float& score, bool&) override {
        // A nonzero flag in the context leaves out covers whose pe_index is 0xFFFF.
        if (flag_ && c.pe_index == 0xFFFF) return false;
        if (!npc_) return false;
        const float d = length(strategy_sub(c.position, npc_->ai_npc_position()));
        if (!in_band(d)) return false;
        float s = 0.0f;
        // With back_coef at 0 every cover in the band scores 0. As the comparison below is strict,
        // a search that starts from -FLT_MAX then keeps the first one.
        if (p.back_coef != 0.0f) {
            const float t = strategy_clamp01(dot(npc_->ai_facing(), c.facing()));
            s = t * p.back_coef + (1.0f - t) * p.fwd_coef;
        }
        if (!(s > score)) return false;
        score = s;
        return true;
    }
};

class random_rule final : public strategy<random_rule> {
  public:
    const char* name() const override { return "random"; }
    bool evaluate(const cover_record&, const vec3f&, float d, float& score, bool&) override {
        if (!in_band(d)) return false;
        // A fresh draw for every cover; the highest draw wins the search.
        score = strategy_random01();
        return true;
    }
};

class escape final : public strategy<escape> {
  public:
    float angle_weight = 1.0f;
    const char* name() const override { return "escape"; }
    void store_parameters(float a, float, float) override { angle_weight = a; }
    // Puts the weight back to 1 at every set_context, so a search that wants another weight must
    // call store_parameters after setting the context.
    void reapply_parameters() override { angle_weight = 1.0f; }
    // Favours covers that lie ahead of the NPC and face back toward it, in rings of distance.
    // Needs the NPC, and leaves the comparison of scores to the caller.
    bool evaluate(const cover_record& c, const vec3f&, float d, float& score, bool&) override {
        if (!in_band(d) || !npc_) return false;
        const vec3f at = npc_->ai_npc_position();
        vec3f n = strategy_sub(c.position, at);
        const float l2 = dot(n, n);
        if (l2 > 0.0f) {
            const float inv = 1.0f / std::sqrt(l2);
            n = {n.x * inv, n.y * inv, n.z * inv};
        }
        // A unit direction with a horizontal part shorter than 0.2 is almost straight up or down,
        // and its heading says little. A cover right at the NPC has a zero direction and ends here
        // as well.
        if (n.x * n.x + n.z * n.z < 0.04f) {
            score = 0.0f;
            return true;
        }
        // A polynomial in place of the arcsine, for x from -1 to 1. At x = 1 it gives about
        // 1.5708, close to half of pi, and it is odd, so negative values mirror the positive ones.
        auto asin_approx = [](float x) {
            const float x2 = x * x;
            return x * (0.892399f + x2 * (1.693204f + x2 * (-3.853735f + 2.838933f * x2)));
        };
        const float a = angle_weight * dot(npc_->ai_facing(), n);
        const float b = dot(c.facing(), n);
        // With a weight of 1 the angles together span about 0 to 2 pi. Each full 30 units of
        // distance takes off 2 pi, so a nearer ring beats a farther one whatever the angles: d =
        // 65 lies in the third ring and loses 4 pi.
        float s =
            strategy_pi - asin_approx(b) + asin_approx(a) - 2.0f * strategy_pi * std::floor(d * 0.033333335f);
        if (const ai_npc* enemy = npc_->ai_enemy()) {
            const vec3f e = strategy_sub(enemy->ai_npc_position(), c.position);
            // An enemy less than 1.5 from the cover (2.25 squared) costs as much as one ring of
            // distance.
            if (dot(e, e) < 2.25f) s -= 2.0f * strategy_pi;
        }
        score = s;
        return true;
    }
};

} // namespace

// ---- the base -------------------------------------------------------------------------------------------

void cover_strategy::set_context_from(const ai_npc* npc, const ai_npc* other, float min, float max,
                                      uint32_t flag) {
    // The fourth component is 1 only when there is a real position, so a missing character differs
    // from one standing at the origin.
    vec4f p{0.0f, 0.0f, 0.0f, 0.0f};
    if (other) {
        const vec3f at = other->ai_npc_position();
        p = {at.x, at.y, at.z, 1.0f};
    }
    set_context(npc, other, p, min, max, flag);
}

void cover_strategy::set_context(const ai_npc* npc, const ai_npc* other, const vec4f& point, float min,
                                 float max, uint32_t flag) {
    npc_ = npc;
    other_ = other;
    point_ = point;
    min_ = min;
    max_ = max;
    flag_ = flag;
    // Comes last, and virtually, so each strategy can bring its own parameters back into force.
    // Whatever a strategy resets here undoes values stored before this call.
    reapply_parameters();
}

// Reads how far off shelter is in the direction (x, z). The four bytes of dist_in_dir stand for
// the directions +z, +x, -z and -x, and the result is blended between the two nearest. A byte
// covers 0 to 10, so 51 means 2.0.
float cover_strategy::protection(const cover_record& c, float x, float z) {
    float dist[4];
    for (int i = 0; i < 4; ++i)
        dist[i] = float((c.dist_in_dir >> (8 * i)) & 0xFFu) * 10.0f / 255.0f;
    // Picks the main direction; when both parts are equally large, the x side wins.
    int k = 0;
    if (std::fabs(z) > std::fabs(x))
        k = z < 0.0f ? 2 : 0;
    else
        k = x > 0.0f ? 1 : 3;
    float a = (x == 0.0f && z == 0.0f) ? 0.0f : std::atan2(x, z);
    // Cuts the angle down to steps of 1/65536 of a full turn.
    a = float(int32_t(a * 10430.378f)) * 9.58738e-5f;
    float rel = a - float(k) * (strategy_pi * 0.5f);
    // Brings the difference into half a turn either way. For -x the angle is -90 degrees and k = 3
    // stands for 270, so the raw difference is -360 and has to become 0.
    while (rel > strategy_pi)
        rel -= 2.0f * strategy_pi;
    while (rel <= -strategy_pi)
        rel += 2.0f * strategy_pi;
    const float f = std::fabs(rel) / (strategy_pi * 0.5f);
    // For x = 1, z = 1 the main direction is 1 and the difference -45 degrees, so f = 0.5 and the
    // result is the average of entries 1 and 0. A zero vector ends with k = 3 and f = 1, which
    // gives entry 0.
    const int next = rel >= 0.0f ? (k + 1) & 3 : (k + 3) & 3;
    return dist[k] * (1.0f - f) + dist[next] * f;
}

// Returns a copy the caller owns and may change, or null for a null or unknown name.
std::unique_ptr<cover_strategy> make_cover_strategy(const char* name) {
    if (!name) return nullptr;
    const cover_strategy* d = cover_strategy_default(name);
    return d ? d->clone() : nullptr;
}

std::unique_ptr<cover_strategy> make_cover_strategy_nearplayer(const cover_enemy_params& p) {
    auto s = std::make_unique<nearplayer>();
    s->p = p;
    return s;
}

std::unique_ptr<cover_strategy> make_cover_strategy(const cover_evaluator& chooser) {
    switch (chooser.kind()) {
    case cover_strategy_kind::nearest: {
        // Copies the parameters but not their max_distance into max_, which only load_config does;
        // the band in use comes from set_context.
        auto s = std::make_unique<nearest>();
        s->p = chooser.nearest;
        return s;
    }
    case cover_strategy_kind::near_enemy: {
        auto s = std::make_unique<nearenemy>();
        s->p = chooser.near_target;
        return s;
    }
    case cover_strategy_kind::near_player:
        return make_cover_strategy_nearplayer(chooser.near_target);
    case cover_strategy_kind::dirrandom:
    case cover_strategy_kind::hide:
    case cover_strategy_kind::escape:
    case cover_strategy_kind::random:
        // These kinds take no parameters from the chooser, so a copy of the default found by name
        // is enough.
        return make_cover_strategy(chooser.name());
    default:
        return nullptr;
    }
}

// Compares the names exactly, case included. The returned object is shared and must be cloned
// before a context is set. The multiplayer evaluators are not in this table and have their own
// make function.
const cover_strategy* cover_strategy_default(const char* name) {
    // Made on first use and never changed: searches copy them.
    static const nearest s_nearest;
    static const nearest_back_dir s_back;
    static const dirrandom s_dirrandom;
    static const hide s_hide;
    static const other_floor s_floor;
    static const nearenemy s_enemy;
    static const around_self s_self;
    static const inradius s_inradius;
    static const inradius_historical s_historical;
    static const random_rule s_random;
    static const escape s_escape;
    static const cover_strategy* const all[] = {&s_nearest,    &s_back,   &s_dirrandom, &s_hide,
                                                &s_floor,      &s_enemy,  &s_self,      &s_inradius,
                                                &s_historical, &s_random, &s_escape};
    if (!name) return nullptr;
    for (const cover_strategy* s : all)
        if (std::strcmp(s->name(), name) == 0) return s;
    return nullptr;
}

// The name check is what makes the cast valid, so no other strategy may use this name. On any
// other strategy the call does nothing.
void cover_strategy_set_history(cover_strategy& s, float a, float b, float c, uint16_t id0, uint16_t id1,
                                uint16_t id2) {
    if (std::strcmp(s.name(), "inradius_historical") == 0)
        static_cast<inradius_historical&>(s).set_history(a, b, c, id0, id1, id2);
}

// Guarded by the name in the same way. Its weights are not touched by set_context, so this may be
// called before or after it.
void cover_strategy_set_around_self(cover_strategy& s, float fwd, float back) {
    if (std::strcmp(s.name(), "around_self") == 0) static_cast<around_self&>(s).set_coefs(fwd, back);
}

// ---- multiplayer -----------------------------------------------------------------------------------------

void mp_cover_evaluator::set_mp_context(const vec4f* friends, uint32_t friend_count, const vec4f* enemies,
                                        uint32_t enemy_count, const cover_manager* covers) {
    // The counts are cleared first, so a null list ends up empty. A list longer than max_positions
    // is left out whole instead of being cut short.
    friend_count_ = enemy_count_ = 0;
    if (friends && friend_count <= max_positions) {
        for (uint32_t i = 0; i < friend_count; ++i)
            friends_[i] = friends[i];
        friend_count_ = uint16_t(friend_count);
    }
    if (enemies && enemy_count <= max_positions) {
        for (uint32_t i = 0; i < enemy_count; ++i)
            enemies_[i] = enemies[i];
        enemy_count_ = uint16_t(enemy_count);
    }
    // 0xFF means no group is asked for, and score then skips its group test.
    group_ = covers && !params.cover_group.empty() ? covers->group_index(params.cover_group) : uint8_t(0xFF);
    // A low end above the high end marks that no cover has been kept yet; distance_range looks for
    // this.
    s0_ = FLT_MAX;
    s1_ = -FLT_MAX;
}

float mp_cover_evaluator::dist(const cover_record& c, const vec4f& p) const {
    return length(strategy_sub(c.position, {p.x, p.y, p.z}));
}

// s1_ holds the greatest squared distance met since the context was set. A cover is taken only
// when one of its enemies lies farther away than that, so the outcome depends on the order in
// which covers are offered. With no enemies every cover is taken and out is left as it was.
bool mp_cover_evaluator::farthest_enemy(const cover_record& c, float& out) {
    if (!enemy_count_) return true;
    bool taken = false;
    const float w = params.max_enemy_dist - params.min_enemy_dist;
    for (uint32_t i = 0; i < enemy_count_; ++i) {
        const float q = dist(c, enemies_[i]) * dist(c, enemies_[i]);
        if (q > s1_) {
            s1_ = q;
            out = w != 0.0f ? (q - params.min_enemy_dist) / w : 0.0f;
            taken = true;
        }
    }
    return taken;
}

// Gives the nearest and farthest distance from the cover to the points. With no points the nearest
// stays at FLT_MAX and the farthest at -FLT_MAX.
void mp_cover_evaluator::distance_range(const cover_record& c, const vec4f* points, uint32_t count, float& mn,
                                        float& mx) {
    mn = FLT_MAX, mx = -FLT_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const float d = dist(c, points[i]);
        mn = std::fmin(mn, d), mx = std::fmax(mx, d);
    }
    // On the first call after set_mp_context the kept range opens to 0 up to FLT_MAX, so the first
    // cover is compared with the widest range there is.
    if (s0_ > s1_) s1_ = FLT_MAX, s0_ = 0.0f;
}

// Wraps the rule of the derived class: the group test comes first, and either group of the cover
// may match.
bool mp_cover_evaluator::score(const cover_record& c, float& out) {
    out = 0.0f;
    if (group_ != 0xFF && c.group0 != group_ && c.group1 != group_) return false;
    if (!rule(c, out)) return false;
    // A score of 0 counts as a refusal, which is how rules that found nobody to measure and left
    // out at 0 are turned down. The random part is added afterwards, so it cannot bring such a
    // cover back.
    if (std::fabs(out) < 1e-7f) return false;
    if (params.result_deviation >= 1e-7f) out += strategy_random01() * params.result_deviation;
    return true;
}

namespace {

float band01(float d, float lo, float hi) {
    // The rising counterpart of nearness: d = 4 in the band 2 to 10 gives 0.25.
    return hi - lo != 0.0f ? strategy_clamp01((d - lo) / (hi - lo)) : 0.0f;
}

// The class of a (low, high) pair against the band [lo, hi].
int band_class(float low, float high, float lo, float hi) {
    // For the band 5 to 10: (3, 12) spans it and is 0, (3, 4) is below it and is 1, (3, 8) reaches
    // into it and is 2, (6, 9) is inside and is 3, (6, 10) reaches its upper end and is 4, (11,
    // 12) is above it and is 5. The fallback tables are indexed by these numbers.
    if (low < lo) return high < lo ? 1 : high <= hi ? 2 : 0;
    if (low <= hi) return high < hi ? 3 : 4;
    return 5;
}

class mp_far final : public mp_cover_evaluator {
  public:
    mp_far() : mp_cover_evaluator(cover_mp_params::keys::far_dm) {}
    const char* name() const override { return "mp_far"; }
    std::unique_ptr<cover_strategy> clone() const override { return std::make_unique<mp_far>(*this); }
    bool rule(const cover_record& c, float& out) override {
        // The smallest term decides, so a single friend or enemy close by spoils the cover however
        // far the others are.
        float m = FLT_MAX;
        for (uint32_t i = 0; i < friend_count_; ++i)
            m = std::fmin(m, band01(dist(c, friends_[i]), params.min_friend_dist, params.max_friend_dist) *
                                 params.friend_bonus);
        for (uint32_t i = 0; i < enemy_count_; ++i)
            m = std::fmin(m, band01(dist(c, enemies_[i]), params.min_enemy_dist, params.max_enemy_dist) *
                                 params.enemy_bonus);
        // With nobody around, out stays 0 and score refuses the cover.
        if (m < strategy_big) out = m;
        return true;
    }
    bool fallback_score(const cover_record& c, float& out, void*) override { return farthest_enemy(c, out); }
};

class mp_equidistant final : public mp_cover_evaluator {
  public:
    mp_equidistant() : mp_cover_evaluator(cover_mp_params::keys::equidistant) {}
    const char* name() const override { return "mp_equidistant"; }
    std::unique_ptr<cover_strategy> clone() const override { return std::make_unique<mp_equidistant>(*this); }
    bool rule(const cover_record& c, float& out) override {
        const uint32_t n = uint32_t(friend_count_) + enemy_count_;
        // One distance alone has nothing to be equal to.
        if (n <= 1) return false;
        float lo = FLT_MAX, hi = -FLT_MAX, sum = 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            // Runs through friends and then enemies as if they were one list.
            const float d = dist(c, i < friend_count_ ? friends_[i] : enemies_[i - friend_count_]);
            lo = std::fmin(lo, d), hi = std::fmax(hi, d), sum += d;
        }
        const float mean = sum / float(n);
        // Each term of no width is left out; equal distances leave none and the cover is refused.
        float f = 0.0f;
        bool any = false;
        // The closer the extremes are to the mean, the higher the score: distances 4, 6, 8 give 5
        // + 5 = 10, while 5, 6, 7 give 10 + 10 = 20.
        if (hi - mean > 0.0f) f += 10.0f / (hi - mean), any = true;
        if (mean - lo > 0.0f) f += 10.0f / (mean - lo), any = true;
        if (!any || !(f < strategy_big)) return false;
        out = f;
        return true;
    }
    bool fallback_score(const cover_record& c, float& out, void*) override { return farthest_enemy(c, out); }
};

class mp_dm final : public mp_cover_evaluator {
  public:
    mp_dm() : mp_cover_evaluator(cover_mp_params::keys::far_dm) {}
    const char* name() const override { return "mp_dm"; }
    std::unique_ptr<cover_strategy> clone() const override { return std::make_unique<mp_dm>(*this); }
    bool rule(const cover_record& c, float& out) override {
        float m = FLT_MAX;
        for (uint32_t i = 0; i < enemy_count_; ++i) {
            const float d = dist(c, enemies_[i]);
            // One enemy nearer than the minimum rules the cover out.
            if (d < params.min_enemy_dist) return false;
            // The term falls with distance and the smallest one is kept, so the farthest enemy
            // decides. One at or beyond the maximum brings the score to 0, which score refuses.
            m = std::fmin(m, nearness(d, params.min_enemy_dist, params.max_enemy_dist) * params.enemy_bonus);
        }
        if (m < strategy_big) out = m;
        return true;
    }
    bool fallback_score(const cover_record& c, float& out, void*) override {
        // Rows are the class of the kept range, columns that of the new cover. 1 takes the new
        // cover and 2 keeps the old one; 0 takes it when its nearest enemy is farther away than
        // before, and 3 when its range is wider.
        static constexpr uint8_t table[6][6] = {{0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1},
                                                {2, 2, 2, 3, 2, 2}, {2, 2, 2, 1, 0, 0}, {2, 2, 2, 1, 0, 0}};
        if (!enemy_count_) return true;
        float mn, mx;
        distance_range(c, enemies_, enemy_count_, mn, mx);
        const float lo = params.min_enemy_dist, hi = params.max_enemy_dist;
        // In the band 5 to 10, a kept range (3, 4) is class 1 and a new one (6, 9) is class 3; the
        // table gives 1, so the new cover is taken.
        const int action = table[band_class(s0_, s1_, lo, hi)][band_class(mn, mx, lo, hi)];
        const bool take = action == 1 || (action == 0 && mn > s0_) || (action == 3 && mx - mn > s1_ - s0_) ||
                          (action == 4 && mn > s0_);
        if (!take) return false;
        // Stored only for a taken cover, since later ones are measured against it.
        s1_ = mx, s0_ = mn;
        // In the band 5 to 10, a nearest enemy at 6 gives 0.8, and one at 3 gives -0.4. Negative
        // values therefore mark enemies that are too close, or all beyond the band.
        if (mn >= lo)
            out = hi - lo != 0.0f ? (hi - mn) / (hi - lo) : 0.0f;
        else
            out = lo != 0.0f ? (mn - lo) / lo : 0.0f;
        return true;
    }
};

} // namespace

// Adds up three parts: closeness to the group point if there is one, the best friend term and the
// smallest enemy term. Only an enemy nearer than the minimum refuses the cover here.
bool mp_near_evaluator::rule(const cover_record& c, float& out) {
    float s = 0.0f;
    if (use_point_)
        s = nearness(dist(c, group_point_), params.min_group_dist, params.max_group_dist) *
            params.group_bonus;
    // Starts at 0, so having no friends adds nothing. One close friend is enough, unlike in mp_far
    // where the worst term decides.
    float best_friend = 0.0f;
    for (uint32_t i = 0; i < friend_count_; ++i)
        best_friend = std::fmax(
            best_friend, nearness(dist(c, friends_[i]), params.min_friend_dist, params.max_friend_dist) *
                             params.friend_bonus);
    s += best_friend;
    float enemy = FLT_MAX;
    for (uint32_t i = 0; i < enemy_count_; ++i) {
        const float d = dist(c, enemies_[i]);
        if (d < params.min_enemy_dist) return false;
        if (d > params.max_enemy_dist) {
            enemy = 0.0f;
            break;
        }
        enemy =
            std::fmin(enemy, band01(d, params.min_enemy_dist, params.max_enemy_dist) * params.enemy_bonus);
    }
    // With no enemies the value is still FLT_MAX and must not be added.
    if (enemy < strategy_big) s += enemy;
    out = s;
    return true;
}

bool mp_near_evaluator::fallback_score(const cover_record& c, float& out, void*) {
    // Indexed like the table of mp_dm, but with friend distances. Here 0 takes the new cover when
    // its nearest friend is no farther than the kept one, 3 when its range is at least as wide,
    // and 4 when it is at most as wide.
    static constexpr uint8_t table[6][6] = {{4, 2, 0, 1, 2, 2}, {1, 0, 0, 1, 2, 2}, {1, 0, 0, 1, 2, 2},
                                            {2, 2, 2, 3, 2, 2}, {1, 1, 1, 1, 0, 2}, {1, 1, 1, 1, 1, 0}};
    if (!friend_count_ && !enemy_count_) return true;
    float mn, mx;
    distance_range(c, friends_, friend_count_, mn, mx);
    const float lo = params.min_friend_dist, hi = params.max_friend_dist;
    const int cls = band_class(mn, mx, lo, hi);
    const int action = table[band_class(s0_, s1_, lo, hi)][cls];
    bool take = action == 1 || (action == 0 && s0_ >= mn) || (action == 3 && mx - mn >= s1_ - s0_) ||
                (action == 4 && s1_ - s0_ >= mx - mn);
    float e = last_enemy_;
    // A cover that passed on friends must also hold up against the enemies: its nearest enemy has
    // to be farther away than the one kept. A kept value above strategy_big skips that comparison.
    if (take && enemy_count_) {
        e = FLT_MAX;
        for (uint32_t i = 0; i < enemy_count_; ++i)
            e = std::fmin(e, dist(c, enemies_[i]));
        if (!(last_enemy_ > strategy_big)) {
            if (cls == 0 || cls == 4 || cls == 5)
                take = e > last_enemy_;
            else
                take = e == params.min_enemy_dist || e > last_enemy_;
        }
    }
    if (!take) return false;
    // All three values change together and only for a taken cover, so the kept range and enemy
    // distance belong to the same cover.
    s0_ = mn, s1_ = mx, last_enemy_ = e;
    const float fw = hi - lo, ew = params.max_enemy_dist - params.min_enemy_dist;
    // With friends banded 2 to 10 and the nearest at 4, the first part is -0.75. With enemies
    // banded 5 to 25 and the nearest at 15, the second takes off 0.5, giving -1.25. A band of no
    // width adds nothing.
    out = (fw != 0.0f ? (mn - hi) / fw : 0.0f) - (ew != 0.0f ? (params.max_enemy_dist - e) / ew : 0.0f);
    return true;
}

// Makes a new object each time; its context still has to be set before scoring. Null for a null or
// unknown name.
std::unique_ptr<mp_cover_evaluator> make_mp_cover_evaluator(const char* name) {
    if (!name) return nullptr;
    if (!std::strcmp(name, "mp_far")) return std::make_unique<mp_far>();
    if (!std::strcmp(name, "mp_dm")) return std::make_unique<mp_dm>();
    if (!std::strcmp(name, "mp_equidistant")) return std::make_unique<mp_equidistant>();
    if (!std::strcmp(name, "mp_near")) return std::make_unique<mp_near_evaluator>();
    return nullptr;
}
