// Small graphs for the graph's tests: probe leaves that count what is asked of them, a transition
// with fixed ends, and the bytes of a root saved in either archive form.
#pragma once

#include <cstdint>
#include <vector>

#include "animation/graph/anim_node.h"
#include "animation/graph/anim_transition.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"

namespace graph_fixture {

// A leaf with a record of its own: counts starts and stops, may refuse to start, answers is_looped
// and requests as told, and may shorten the first pass.
class probe_node : public anim_node {
  public:
    struct alignas(16) record : anim_instance {
        uint32_t starts = 0;
        uint32_t stops = 0;
    };
    uint32_t instance_size() const override { return (sizeof(record) + 15u) & ~15u; }
    bool init_instance(void* instance, uint32_t, const anim_context&, const str_shared&) override {
        ++inits;
        ++static_cast<record*>(instance)->starts;
        return !refuse;
    }
    void deinit_instance(void* instance, uint32_t, const anim_context&, bool) override {
        ++deinits;
        ++static_cast<record*>(instance)->stops;
    }
    bool is_looped(void*, const anim_context&, bool& l) override {
        l = looped;
        return true;
    }
    bool handle_request(void*, const anim_context&, const str_shared& name, float, const delegate&,
                        const delegate&, const delegate&, uint8_t, uint8_t) override {
        ++requests;
        return takes && name == takes_name;
    }
    bool can_handle_request(void*, const str_shared& name, bool) override {
        return takes && name == takes_name;
    }
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t, uint32_t* finished,
                 const anim_context& ctx) override {
        relocate(slot, ctx);
        if (lower_to && to - from > lower_to) to = from + lower_to;
        for (uint32_t t : event_times)
            if (ctx.timed_events) ctx.timed_events->push_back(anim_timed_event{t, str_shared("probe_event")});
        event_times.clear();
        if (finished && finish) *finished |= 1;
        return true;
    }
    bool update(void**, uint32_t, uint32_t to, const anim_context&, uint32_t* finished) override {
        last_update_to = to;
        if (finished && finish) *finished |= 1;
        return true;
    }
    bool phase(void*, const anim_context&, float& f) override {
        if (!answers_phase) return false;
        f = phase_value;
        return true;
    }
    bool marker_range(void*, const anim_context&, float& a, float& b) override {
        if (!answers_window) return false;
        a = window[0];
        b = window[1];
        return true;
    }

    bool refuse = false, looped = false, takes = false, finish = false;
    bool answers_phase = false, answers_window = false;
    float phase_value = 0.0f, window[2] = {0.0f, 0.0f};
    str_shared takes_name;
    uint32_t lower_to = 0, last_update_to = 0;
    std::vector<uint32_t> event_times;
    int inits = 0, deinits = 0, requests = 0;
};

// A transition between two fixed ends (from null: any node), named by its request.
class test_transition : public anim_node, public anim_transition {
  public:
    test_transition(const char* request, anim_node* from, anim_node* to, bool force = false)
        : request_(request ? str_shared(request) : str_shared()), from_(from), to_(to), force_(force) {}
    anim_node* own_node() override { return this; }
    const str_shared& request_name() const override { return request_; }
    bool leads_to(anim_node* n) override { return n && (n == to_ || (to_ && to_->has_input(n))); }
    bool leaves_from(anim_node* n) override { return !from_ || n == from_; }
    anim_node* to_node(void*) override { return to_; }
    void* to_instance(void*) override { return nullptr; }
    void* take_to_instance(void*) override { return nullptr; }
    anim_node* from_node() const override { return from_; }
    bool force_transition() const override { return force_; }
    // The node's own weight query stays in view beside the transition's.
    using anim_node::weight;
    int8_t weight() const override { return 0; }
    float blend_speed() const override { return 1.0f; }
    // Never fires: the walk tests use the real transition class.
    bool check_conditions(void**, bool, uint32_t, uint32_t, uint32_t&, const uint32_t*, anim_node*, void*,
                          anim_node*, const anim_context&) override {
        return false;
    }
    bool take_over(void**, anim_node*, void*, uint32_t, const anim_context&) override { return false; }
    const str_shared& on_eval() const override { return on_eval_; }
    anim_transition* as_transition() override { return this; }

  private:
    str_shared request_, on_eval_;
    anim_node* from_;
    anim_node* to_;
    bool force_;
};

// The bytes of a root saved into a "skeleton" section.
inline std::vector<uint8_t> graph_bytes(const state_node& root, bool keyed, uint16_t version = 2) {
    return test_support::archive_bytes(uint8_t(0x10 | (keyed ? 1 : 0)), [&](archive_stream& w) {
        w.write_section(0, "skeleton");
        root.save_config_version(w, version);
    });
}

} // namespace graph_fixture
