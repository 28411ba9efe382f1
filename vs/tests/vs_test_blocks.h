// What the script-core tests share: call lists standing in for the game object's, and small block
// classes registered under test names.
#pragma once

#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace vs_test {

// Lists 1 and 2 as the game object runs them: a run takes the queued calls, and a call removed
// while the run is under way is not made.
struct call_lists final : vs_call_lists {
    std::vector<delegate> queued[3];
    std::vector<delegate> running;
    // The lists before these (the game object's, in the game's tests) come back afterwards.
    vs_call_lists* previous = vs_get_call_lists();
    call_lists() { vs_set_call_lists(this); }
    ~call_lists() { vs_set_call_lists(previous); }
    bool push(uint32_t list, const delegate& d) override {
        queued[list].push_back(d);
        return true;
    }
    void remove(uint32_t list, const delegate& d) override {
        std::erase(queued[list], d);
        for (delegate& r : running)
            if (r == d) r = delegate();
    }
    void run(uint32_t list) {
        running.swap(queued[list]);
        queued[list].clear();
        for (size_t i = 0; i < running.size(); ++i) {
            const delegate d = running[i];
            if (!d.empty()) d.invoke();
        }
        running.clear();
    }
    size_t size(uint32_t list) const { return queued[list].size(); }
};

// An action that counts what it is asked to do; "value" (u32) is its one property.
struct counting_action : action {
    int activations = 0, deactivations = 0;
    std::vector<const void*> targets;
    uint32_t value = 0;
    explicit counting_action(bool deactivate_input = true) : action(deactivate_input) {}
    void on_activate() override {
        ++activations;
        action::on_activate();
    }
    void on_deactivate() override {
        ++deactivations;
        action::on_deactivate();
    }
    void activate_target(const weak_ref& e) override { targets.push_back(e.get<ref_counted>()); }
    void load_props(archive_stream& ar, uint16_t version) override {
        action::load_props(ar, version);
        ar.read_u32(0, "value", value);
    }
    void save_props(archive_stream& ar) override {
        action::save_props(ar);
        ar.write_u32(0, "value", value);
    }
};

// Output pins "out-0" to "out-2"; inputs "in-0" and "in-1", each counting its calls.
struct fan_block : vs_block {
    pin_output out[3];
    delegate in[2];
    int hits[2] = {0, 0};
    fan_block() {
        in[0] = delegate(this, member_function<&fan_block::hit0>());
        in[1] = delegate(this, member_function<&fan_block::hit1>());
    }
    void hit0() { ++hits[0]; }
    void hit1() { ++hits[1]; }
    void enumerate_inputs(pin_visitor visit, void* user) override {
        visit(user, &in[0], "in-0");
        visit(user, &in[1], "in-1");
    }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &out[0], "out-0");
        visit(user, &out[1], "out-1");
        visit(user, &out[2], "out-2");
    }
};

// A block naming one entity, as entity-reference blocks do.
struct entity_ref_block : vs_block {
    weak_ref entity;
    delegate in{this, nullptr};
    bool target_query(weak_ref& out, bool) override {
        out = entity;
        return true;
    }
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &in, "in"); }
};

// The internal names the tests register their classes under.
inline const char* const action_name = "test/counting action";
inline const char* const fan_name = "test/fan";

// Registers the test classes while the registry lacks them: a test that clears the registry (the
// game library's shutdown does) leaves the next one to register them again.
inline void register_test_blocks() {
    block_registry& r = block_registry::instance();
    if (!r.find(int32_t(crc32_text(action_name))))
        r.register_class(action_name, "test/action", new block_factory_of<counting_action>);
    if (!r.find(int32_t(crc32_text(fan_name))))
        r.register_class(fan_name, nullptr, new block_factory_of<fan_block>);
}

} // namespace vs_test
