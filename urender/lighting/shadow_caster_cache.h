// What a shadowed light learns about its own casters: which of them the others hide from the
// light. Each frame one caster of the light's list (the candidate, taken in turn) is drawn again
// inside an occlusion predicate after the light's map is filled; a candidate none of whose samples
// passed is hidden, and hidden casters are left out of the light's later shadow draws until their
// next turn as candidate shows samples again. So a light with n casters re-checks each of them
// every n frames, and the hidden ones cost nothing meanwhile.
//
// `merge` runs where the caster traversal finishes (a task-pool worker), `query_candidate` on the
// thread that records the shadow pages, `settle` on the frame thread once the device ran the
// predicate; the three take the cache's spin lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/threading/spin_lock.h"
#include "urender/scene/render_context.h"
#include "urender/shaders/query_pool.h"

class visual;

class shadow_caster_cache final : public render_completion {
  public:
    shadow_caster_cache() = default;
    shadow_caster_cache(const shadow_caster_cache&) = delete;
    shadow_caster_cache& operator=(const shadow_caster_cache&) = delete;
    ~shadow_caster_cache();

    // The frame whose traversal reports next (it picks the candidate: frame modulo the casters).
    void set_frame(uint32_t frame) { frame_ = frame; }

    // The finished traversal's casters. With none, nothing changes (true). While a predicate is held
    // the list is left as it is (false). Otherwise the hidden casters are taken out of the list,
    // casters no longer in it leave the hidden set, and the frame's candidate is copied (true).
    bool merge(u_vector<render_item>& casters);
    bool complete(render_context& c, uint32_t, uint32_t) override { return merge(c.lists[0]); }

    // After the light's casters are drawn: true when the candidate can be drawn inside a predicate.
    // Takes the pool's last free predicate into the slot (no free one, or no pool: the slot stays
    // empty and the device ignores the commands recorded with it); `entry` is the candidate to
    // draw, its transform the cache's own copy; `slot` the address the begin and end commands carry.
    bool query_candidate(query_object* pool, render_item& entry, gpu_query* const*& slot);

    // The predicate's answer (0 when none was held, and nothing changes): samples seen, or 0xFFFF
    // for no answer within a second, take the candidate out of the hidden set; 0 puts it in. The
    // predicate goes back to the pool and the candidate is let go.
    uint32_t settle(query_object* pool);

    bool holds_predicate() const { return predicate_.query != nullptr; }
    gpu_query* predicate() const { return predicate_.query; }
    bool answered() const { return answered_.load(std::memory_order_acquire); }
    // The device's answer, read where the commands run; settle takes it instead of asking the pool.
    void record_answer(uint32_t samples) {
        answer_.store(samples, std::memory_order_relaxed);
        answered_.store(true, std::memory_order_release);
    }
    uint32_t hidden_count() const { return hidden_.size(); }
    bool hides(const visual* v, const matrix_43T* transform) const;

  private:
    struct caster_key {
        visual* v = nullptr; // counted
        const matrix_43T* transform = nullptr;
    };
    static bool key_less(const caster_key& a, const caster_key& b);
    uint32_t find_hidden(const caster_key& k) const; // sorted search; size() when absent
    void drop_candidate();

    render_item candidate_{};
    matrix_43T candidate_transform_ = matrix_43T::identity();
    query_handle predicate_;
    std::atomic<uint32_t> answer_{0};
    std::atomic<bool> answered_{false};
    caster_key candidate_key_{}; // the candidate's visual counted
    u_vector<caster_key> hidden_;
    u_vector<uint8_t> marks_, skips_; // per hidden member: still cast; per caster: left out
    spin_lock lock_;
    uint32_t frame_ = 0;
};

// Whether a caster can be drawn on its own inside a predicate by the depth technique (soft and
// skinned-part visuals are drawn by neither).
bool shadow_caster_queryable(const render_item& it);
