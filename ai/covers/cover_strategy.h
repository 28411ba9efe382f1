// cover_strategy: how good a cover is for a cover search (the score callback of the searches). One
// class per rule: "nearest", "nearest back dir", "dirrandom", "hide", "other floor", "nearenemy",
// "nearplayer", "around_self", "inradius", "inradius_historical", "random", "escape"; and the
// multiplayer evaluators "mp_near", "mp_far", "mp_dm", "mp_equidistant" that place characters by
// where their side's friends and enemies are.
//
// The caller sets the context (the searching NPC, another entity or a point, a distance band
// [min, max)), optionally the parameters or the height band, then searches with callback(). Every
// rule but "nearplayer" has a default instance with the defaults of its script block; a search
// takes its own copy (make_cover_strategy), since brains search on several workers at once.
//
// Terms whose denominator is zero (a distance band of no width, the mean of equal distances) are
// left out rather than scoring an infinity that would win every search.
#pragma once

#include <cstdint>
#include <memory>

#include "ai/covers/cover_types.h"
#include "core/math/vec_types.h"
#include "vs/blocks/cover_choice_params.h"

class archive_stream;
class cover_evaluator;
class cover_manager;

class cover_strategy {
  public:
    virtual ~cover_strategy() = default;

    // The point becomes the other entity's position (no point without one).
    void set_context_from(const ai_npc* npc, const ai_npc* other, float min, float max, uint32_t flag);
    virtual void set_context(const ai_npc* npc, const ai_npc* other, const vec4f& point, float min, float max,
                             uint32_t flag);
    virtual bool load_config(archive_stream&) { return true; }
    virtual bool save_config(archive_stream&) { return true; }
    // The score of a qualifying cover; see cover_score_callback.
    virtual bool evaluate(const cover_record& c, const vec3f& direction, float distance, float& score,
                          bool& stop) = 0;
    virtual void set_parameters(float a, float b, float c) { store_parameters(a, b, c); }
    virtual void reapply_parameters() {}
    virtual void store_parameters(float, float, float) {}
    virtual const char* name() const = 0;
    virtual float max_distance() const { return max_; }
    virtual void set_height_band(float, float) {}
    virtual std::unique_ptr<cover_strategy> clone() const = 0;

    cover_score_callback callback() { return cover_score_callback{this, &thunk}; }
    bool has_point() const {
        return point_.x != 0.0f || point_.y != 0.0f || point_.z != 0.0f || point_.w != 0.0f;
    }
    vec3f point() const { return {point_.x, point_.y, point_.z}; }
    float min_distance() const { return min_; }
    // min <= d < max.
    bool in_band(float d) const { return min_ <= d && d < max_; }

    // The protection distance of the cover toward a unit direction (its vertical part ignored),
    // blended between the two nearest of its four stored directions.
    static float protection(const cover_record& c, float x, float z);

  protected:
    static bool thunk(void* self, const cover_record& c, const vec3f& dir, float d, float& score,
                      bool& stop) {
        return static_cast<cover_strategy*>(self)->evaluate(c, dir, d, score, stop);
    }

    vec4f point_{0.0f, 0.0f, 0.0f, 0.0f};
    const ai_npc* npc_ = nullptr;
    const ai_npc* other_ = nullptr;
    float min_ = -3.4028235e38f;
    float max_ = -3.4028235e38f;
    uint32_t flag_ = 0;
};

// A new instance of the named rule with its defaults; null for an unknown name and for
// "nearplayer", which only its script block makes (make_cover_strategy_nearplayer).
std::unique_ptr<cover_strategy> make_cover_strategy(const char* name);
std::unique_ptr<cover_strategy> make_cover_strategy_nearplayer(const cover_enemy_params& p);
// The single-player rule of a script's cover chooser, scoring with the chooser block's own keys
// ("nearest"'s, "nearenemy"'s and "nearplayer"'s; the others have none); null for the
// multiplayer kinds, which place respawns instead.
std::unique_ptr<cover_strategy> make_cover_strategy(const cover_evaluator& chooser);
// The default instance of the rule (never changed after it is made): read its parameters or clone it.
const cover_strategy* cover_strategy_default(const char* name);

// The multiplayer evaluators: a cover of the evaluator's group (when it names one) scored by the
// side's friend and enemy positions; evaluate always refuses, the respawn block calls score and
// fallback_score.
class mp_cover_evaluator : public cover_strategy {
  public:
    static constexpr uint32_t max_positions = 32;
    explicit mp_cover_evaluator(cover_mp_params::keys keys) : keys_(keys) {}

    bool load_config(archive_stream& ar) override { return params.io(ar, keys_); }
    bool save_config(archive_stream& ar) override { return params.io(ar, keys_); }
    bool evaluate(const cover_record&, const vec3f&, float, float&, bool&) override { return false; }
    float max_distance() const override { return 1.7014117e38f; }
    // Lists longer than 32 are dropped (count 0). The group comes from the covers' group names.
    virtual void set_mp_context(const vec4f* friends, uint32_t friend_count, const vec4f* enemies,
                                uint32_t enemy_count, const cover_manager* covers);
    virtual bool score(const cover_record& c, float& out);
    virtual bool fallback_score(const cover_record& c, float& out, void* unused) = 0;

    cover_mp_params params;
    uint8_t group() const { return group_; }
    uint32_t friend_count() const { return friend_count_; }
    uint32_t enemy_count() const { return enemy_count_; }

  protected:
    virtual bool rule(const cover_record& c, float& out) = 0;
    float dist(const cover_record& c, const vec4f& p) const;
    // The fallback toward the enemy farthest from the cover yet: true (out written) when a cover
    // beats the remembered squared distance, and with no enemies at all.
    bool farthest_enemy(const cover_record& c, float& out);
    // The nearest and farthest of the positions from the cover; a first cover after the context
    // restarts the remembered range.
    void distance_range(const cover_record& c, const vec4f* points, uint32_t count, float& mn, float& mx);

    cover_mp_params::keys keys_;
    vec4f friends_[max_positions];
    vec4f enemies_[max_positions];
    uint16_t friend_count_ = 0, enemy_count_ = 0;
    uint8_t group_ = 0xFF;
    float s0_ = 3.4028235e38f, s1_ = -3.4028235e38f;
};

// "mp_near" adds a group point it is pulled toward.
class mp_near_evaluator final : public mp_cover_evaluator {
  public:
    mp_near_evaluator() : mp_cover_evaluator(cover_mp_params::keys::near) {}
    void set_group_point(bool use, const vec4f& point) {
        use_point_ = use;
        group_point_ = point;
        last_enemy_ = 3.4028235e38f;
    }
    bool fallback_score(const cover_record& c, float& out, void* unused) override;
    const char* name() const override { return "mp_near"; }
    std::unique_ptr<cover_strategy> clone() const override {
        return std::make_unique<mp_near_evaluator>(*this);
    }

  protected:
    bool rule(const cover_record& c, float& out) override;

  private:
    bool use_point_ = false;
    vec4f group_point_{0.0f, 0.0f, 0.0f, 0.0f};
    float last_enemy_ = 3.4028235e38f;
};

// "inradius_historical": its parameters and the three covers it took last, the most recent first.
void cover_strategy_set_history(cover_strategy& s, float a, float b, float c, uint16_t id0, uint16_t id1,
                                uint16_t id2);
// "around_self": its forward and back coefficients.
void cover_strategy_set_around_self(cover_strategy& s, float fwd, float back);

// "mp_far", "mp_dm", "mp_equidistant" and "mp_near" by name; null otherwise.
std::unique_ptr<mp_cover_evaluator> make_mp_cover_evaluator(const char* name);
