// Cover choice: the parameter record and loader of each cover strategy kind, and the script
// blocks ("logic/ai/cover/nearest" .. "logic/ai/cover/mp/equidistant") that each carry one
// evaluator. A script links such a block to the AI blocks that search covers; the AI scores the
// candidates over the evaluator's record through the hook it installs (cover_choice_hook), which
// also names the cover table's groups. Without the hook no cover scores and every group lookup
// answers 255.
//
// The records are the one key list of each kind: the AI's strategies read these, never a list of
// their own. Game thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/cover_choice_params.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

enum class cover_strategy_kind : uint8_t {
    nearest,
    dirrandom,
    near_enemy,
    near_player,
    hide,
    escape,
    random,
    mp_near,
    mp_far,
    mp_dm,
    mp_equidistant,
};

// Positions handed to a multiplayer search: room for 32, never more.
struct cover_position_list {
    static constexpr uint16_t capacity = 32;
    alignas(16) vec4f at[capacity];
    uint16_t count = 0;
    // Empties the list, then takes the source's entries (at most 32) in order; nothing when the
    // source is the list itself.
    void assign(const cover_position_list& o);
    bool push(const vec4f& p);
};

// What a single-player search fills before it scores: the searcher's position, two pointers, two
// floats and a value.
struct cover_search_state {
    alignas(16) vec4f position;
    const void* first = nullptr;
    const void* second = nullptr;
    float low;
    float high;
    uint32_t value = 0;
};

// The multiplayer kinds: their keys (cover_mp_params) and what a begin search hands them.
struct mp_cover_params : cover_mp_params {
    cover_position_list friends, enemies;
    // The group's place among the cover table's names; 255 lets every cover through.
    uint8_t group_filter = 255;
    // Set by each begin search to the lowest and the highest finite float.
    float best_low = 0.0f, best_high = 0.0f;
};

// What "mp_near"'s begin search keeps.
struct mp_near_cover_params {
    uint32_t value = 0;
    ref_ptr<ref_counted> reference;
    alignas(16) vec4f position;
    float nearest = 0.0f;
};

class cover_evaluator;

// A cover as the respawn searches read it: its id, place, whether a live character holds it, the
// covers' clock time before which it is not taken again, its two groups (255 none), its radius
// byte (metres x 25.5) and whether its type places players in the multiplayer respawn.
struct spawn_cover_info {
    uint16_t id = 0xFFFF;
    alignas(16) vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    bool occupied = false;
    uint32_t reuse_time = 0;
    uint8_t group0 = 255, group1 = 255;
    uint8_t radius = 0;
    bool spawn_point = false;
    float radius_m() const { return float(radius) * 10.0f / 255.0f; }
};

// One multiplayer evaluator made ready for one search: score answers whether the cover may be
// taken (and its score), window_test whether it is the best of the fallback rule so far.
class mp_cover_scorer {
  public:
    virtual ~mp_cover_scorer() = default;
    virtual bool score(uint16_t cover_id, float& out) = 0;
    virtual bool window_test(uint16_t cover_id, float& out) = 0;
};

// Installed by the AI: the place of an interned cover group name among the cover table's names
// (255 for none) and the score of a cover for an evaluator. The respawn searches also read the
// level's covers through it and make multiplayer evaluators ready; the least forms know no
// covers and make none.
class cover_choice_hook {
  public:
    virtual uint8_t group_index(const str_shared& name) = 0;
    virtual float score(const cover_evaluator& e, uint16_t cover_id) = 0;
    // The covers' clock (the reuse times' milliseconds).
    virtual uint32_t cover_clock() { return 0; }
    // How many covers the table holds; the cover at that place, false for none.
    virtual uint32_t cover_count() { return 0; }
    virtual bool cover_at(uint32_t index, spawn_cover_info& out) {
        (void)index, (void)out;
        return false;
    }
    // The cover of that id; false for none.
    virtual bool cover_by_id(uint16_t id, spawn_cover_info& out) {
        (void)id, (void)out;
        return false;
    }
    virtual void set_reuse_time(uint16_t id, uint32_t time) { (void)id, (void)time; }
    // The evaluator's rule with its keys, the side's friends and enemies and, with group_found,
    // the group's point; null for a single-player kind.
    virtual std::unique_ptr<mp_cover_scorer> mp_scorer(const cover_evaluator& e, bool group_found,
                                                       const vec4f& group_point) {
        (void)e, (void)group_found, (void)group_point;
        return nullptr;
    }

  protected:
    ~cover_choice_hook() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_cover_choice_hook(cover_choice_hook* h);
cover_choice_hook* vs_get_cover_choice_hook();

// One evaluator of one kind: its record, loaded and saved by the kind's keys.
class cover_evaluator {
  public:
    explicit cover_evaluator(cover_strategy_kind k);

    cover_strategy_kind kind() const { return kind_; }
    // "nearest", "dirrandom", "nearenemy", "nearplayer", "hide", "escape", "random", "mp_near",
    // "mp_far", "mp_dm", "mp_equidistant".
    const char* name() const;
    bool multiplayer() const { return kind_ >= cover_strategy_kind::mp_near; }

    // The kind's keys by the archive's direction.
    void io_params(archive_stream& ar);
    // Before the multiplayer kinds score: "mp_near" keeps the value, the reference and the
    // position; every kind takes both lists and finds its group's filter; the best scores start
    // at the ends of the float range. The single-player kinds' searches fill their state
    // themselves.
    void begin_search(uint32_t value, ref_counted* reference, const vec4f& position,
                      const cover_position_list& friends, const cover_position_list& enemies);
    // The score the AI gives the cover; 0 without the AI.
    float score(uint16_t cover_id) const;
    void copy_from(const cover_evaluator& o);

    cover_search_state search;
    cover_nearest_params nearest;
    cover_enemy_params near_target;
    // "escape"'s run-time float, set by its search.
    float escape_value = 0.0f;
    mp_cover_params mp;
    mp_near_cover_params mp_near;

  private:
    cover_strategy_kind kind_;
};

// The block of one evaluator kind: one input "in", which does nothing by itself, and no output.
class cover_choice_block : public vs_block {
  public:
    explicit cover_choice_block(cover_strategy_kind k);
    void on_in() {}
    cover_evaluator& evaluator() { return evaluator_; }

    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The position, then the evaluator's keys.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const cover_choice_block& o);

    // The evaluator's keys are its kind's record loader's, read and written by the record.
    template <class F> void fields(F& f) {
        f.input(in_input);
        f.value(evaluator_);
    }

    delegate in_input;

  private:
    cover_evaluator evaluator_;
};

template <cover_strategy_kind K> class alignas(16) cover_choice_of final : public cover_choice_block {
  public:
    cover_choice_of() : cover_choice_block(K) {}
    void copy_from(const cover_choice_of& o) { cover_choice_block::copy_from(o); }
};
