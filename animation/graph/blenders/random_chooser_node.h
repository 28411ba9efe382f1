// random_chooser_node ("chooser/random"): plays one of its sources, picked when it starts, and is a
// forwarding node to that pick otherwise. The pick (random_choice, shared with the random
// transition) weighs the sources by their probabilities, is random unless switched off, remembers
// which sources were picked in the current cycle (a mask in the instance) and when each was last
// picked (in the node, shared by every object of the graph: atomic words, since the deferred
// updates of one graph run on several workers), puts the sources picked in the cycle after the
// others, softens a source picked less than "fade" ms ago and, with place_on_map, tests each candidate's root
// path on the owner's AI map.
//
// The AI map is the NPCs' (their queries are not reachable from an animation graph here): an owner
// placed in the world fails the map test, so place_on_map falls back to the source with the
// shortest root path, as for every object that is not an NPC; without an owner every candidate
// passes.
#pragma once

#include <atomic>
#include <memory>

#include "animation/graph/forwarding_node.h"

class random_choice {
  public:
    u_vector<anim_node*> sources;
    u_vector<float> probs;
    uint32_t place_on_map = 0;
    uint32_t map_option = 1;
    uint8_t once = 1;
    uint8_t random = 1;
    uint16_t fade = 10000;

    random_choice() = default;
    random_choice(const random_choice&) = delete;
    random_choice& operator=(const random_choice&) = delete;

    // The stored source list head ("source_cnt", "flags0") and the rest of the chooser's record.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // The keys once, for the reader and the writer.
    bool io_keys(archive_stream& ar);
    void copy_from(const random_choice& o);
    // Sizes the probabilities and the pick times to the sources (new probabilities 0.1).
    void fit_lists();

    // The pick for mask at time now: its index (its bit set in mask) or -1.
    int32_t choose(uint32_t& mask, anim_node*& source, pose_triple& root, uint32_t now,
                   const anim_context& ctx) const;
    // choose, then the pick's time noted and its placement worked out; false when nothing picked.
    bool choose_and_place(uint32_t& mask, anim_node*& source, pose_triple& placement, bool& placed,
                          uint32_t now, const anim_context& ctx);

    // When every source was picked in the cycle, the next one begins with the source that just
    // played already counted, so a re-pick does not repeat it unless it is alone.
    void begin_cycle_after(uint32_t& mask, int32_t played) const;

    uint32_t last_pick(uint32_t i) const {
        return i < picks_count_ ? picks_[i].load(std::memory_order_relaxed) : 0;
    }
    void set_last_pick(uint32_t i, uint32_t t) {
        if (i < picks_count_) picks_[i].store(t, std::memory_order_relaxed);
    }

  private:
    std::unique_ptr<std::atomic<uint32_t>[]> picks_;
    uint32_t picks_count_ = 0;
};

struct random_chooser_instance : forward_instance {
    uint32_t mask = 0;
};

class random_chooser_node final : public forwarding_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void enum_input_pins(anim_pin_visitor& v) override;
    void release_links() override;
    void copy_from(const random_chooser_node& o) { choice_.copy_from(o.choice_); }
    bool has_input(const anim_node* n) const override;
    void collect_inputs(u_vector<anim_node*>& list) const override;
    u_vector<anim_node*>* child_list() override { return &choice_.sources; }

    uint32_t instance_size() const override { return (sizeof(random_chooser_instance) + 15u) & ~15u; }
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);

    random_choice& choice() { return choice_; }

  private:
    // The source's index among the sources, -1 when it is none of them.
    int32_t index_of(const anim_node* n) const;
    random_choice choice_;
};
