// The wall crawler's cover choice: the "nosalis" rule that scores her wall, ground and ceiling
// covers, and the bounded best-first walk over the cover links from the cover she is on, which
// scores covers as it reaches them and stops early once better covers stop turning up. Cover kinds
// are the inner kinds of the cover types: 20 wall, 21 ground, 22 ceiling.
//
// Threads: the caller's; the rule keeps its own random sequence, so one search at a time per rule.
#pragma once

#include <cstdint>

#include "ai/covers/cover_strategy.h"
#include "core/math/vec_types.h"

class cover_manager;
struct cover_record;
class weak_ref;

namespace nosalis_cover_kind {
constexpr uint8_t wall = 20, ground = 21, ceiling = 22;
} // namespace nosalis_cover_kind

// The cover's kind by its type; 255 without one.
uint8_t cover_kind_of(const cover_manager& covers, const cover_record& c);
// Which way a move from a to b turns round b's facing: (b - a).x * dir.z - (b - a).z * dir.x.
float cover_side_value(const cover_record& a, const cover_record& b);
// A move from `from` to `to` that turns the wrong way round the wall: against the turn that
// brought her onto `from` (previous: the cover before it), or without one by her surface state
// (2 and 3 the wall's two sides; otherwise a move backwards from her facing).
bool nosalis_wrong_way(const cover_record* previous, const cover_record& from, const cover_record& to,
                       uint8_t state, const vec3f& forward);

// The wall covers a script may hand her as candidates: the links leaving the entry cover whose
// target lies within the squared radius of the centre; a wall is listed once, a ceiling is not
// listed but its own links are followed (each ceiling once), other kinds are passed over. Adds
// nothing once the list holds `cap` covers.
void nosalis_collect_links(cover_manager& covers, const cover_record& entry, const vec3f& centre,
                           float radius_sq, u_vector<uint16_t>& walls, uint32_t cap = 200);

// What the brain tells the rule of her before a choice.
struct nosalis_choice_context {
    cover_manager* covers = nullptr;
    vec3f position{0.0f, 0.0f, 0.0f};
    int32_t current = -1;  // the cover she is on: never chosen
    int32_t locked = -1;   // the cover she locked last: 200 less
    int32_t previous = -1; // the one before it: 100 less
    // Her own cover test (null: every cover passes); has_current tells whether she is on one.
    void* user = nullptr;
    bool (*accepts)(void* user, const cover_record& c, bool has_current) = nullptr;
};

class nosalis_cover_strategy final : public cover_strategy {
  public:
    // The covers' links are ordered first: the ground rule reads them.
    void set_choice(const nosalis_choice_context& c);
    // The band [min, max): max 0 has no upper end.
    void set_band(float min, float max) { min_ = min, max_ = max; }
    void set_parameters(float a, float b, float c) override { w1 = a, w2 = b, w3 = c; }
    // Weights from three decimal groups aaabbbccc, each g giving g * 0.02 - 10.
    void set_packed_weights(uint32_t packed);
    bool evaluate(const cover_record& c, const vec3f& direction, float distance, float& score,
                  bool& stop) override;
    const char* name() const override { return "nosalis"; }
    std::unique_ptr<cover_strategy> clone() const override {
        return std::make_unique<nosalis_cover_strategy>(*this);
    }
    float w1 = -1.0f, w2 = -1.0f, w3 = 1.0f;
    uint32_t random_state = 0x5EED;

  private:
    nosalis_choice_context ctx_;
};

struct nosalis_search_args {
    int32_t start = -1;               // her current cover
    uint8_t state = 0;                // her surface state
    vec3f position{0.0f, 0.0f, 0.0f}; // what covers are scored from (the enemy)
    vec3f forward{0.0f, 0.0f, 1.0f};  // her facing, for the first move off the ground
    const uint32_t* allow = nullptr;  // cover-group sets, used when both are given
    const uint32_t* forbid = nullptr;
    const weak_ref* entity = nullptr; // covers not free for her cost 1000 more
    uint32_t now = 0;                 // engine ms, for the covers' reuse delays
};

struct nosalis_search_stats {
    uint32_t expansions = 0;
    uint32_t nodes = 0;
};

class nosalis_cover_search {
  public:
    static constexpr uint32_t max_expansions = 101;
    static constexpr uint32_t fruitless_limit = 34;
    // The best cover the walk meets (null: none accepted). At most 101 expansions over at most
    // 512 nodes; links dearer than 999999 are never taken.
    static cover_record* run(cover_manager& covers, nosalis_cover_strategy& rule,
                             const nosalis_search_args& a, nosalis_search_stats* stats = nullptr);
};
