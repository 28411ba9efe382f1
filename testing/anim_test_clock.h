// A clock the test moves for the animation: stands in front of the skeleton services installed
// before it (answering as no services would when there were none) and answers only the time itself.
// For programs that link the animation module.
#pragma once

#include "animation/skeleton/skeleton.h"

namespace test_support {

class anim_test_clock final : public skeleton_services {
  public:
    uint32_t (*clock)() = nullptr;
    skeleton_services* inner = nullptr;

    std::atomic<uint32_t>* owner_lock(const weak_ref& o) override {
        return inner ? inner->owner_lock(o) : nullptr;
    }
    bool forbids_deferral(const weak_ref& o) override { return inner && inner->forbids_deferral(o); }
    bool owner_visible(const weak_ref& o) override { return inner && inner->owner_visible(o); }
    bool owner_position(const weak_ref& o, vec4f& out) override {
        return inner && inner->owner_position(o, out);
    }
    bool camera_position(vec4f& out) override { return inner && inner->camera_position(out); }
    void update_attached(const weak_ref& o) override {
        if (inner) inner->update_attached(o);
    }
    float owner_anim_factor(const weak_ref& o) override { return inner ? inner->owner_anim_factor(o) : 1.0f; }
    taskpool* deferral_pool() override { return inner ? inner->deferral_pool() : nullptr; }
    void task_begin() override {
        if (inner) inner->task_begin();
    }
    void task_end(uint32_t count) override {
        if (inner) inner->task_end(count);
    }
    uint32_t clock_ms() override { return clock ? clock() : 0u; }
    void motion_started(const weak_ref& o) override {
        if (inner) inner->motion_started(o);
    }
};

inline anim_test_clock& anim_clock_stand_in() {
    static anim_test_clock c;
    return c;
}

// Puts the clock in front of the installed services; null gives them back as they were.
inline void set_anim_clock(uint32_t (*fn)()) {
    anim_test_clock& c = anim_clock_stand_in();
    if (fn) {
        if (anim_skeleton_services() != &c) {
            c.inner = anim_skeleton_services();
            anim_set_skeleton_services(&c);
        }
        c.clock = fn;
    } else if (anim_skeleton_services() == &c) {
        anim_set_skeleton_services(c.inner);
        c.inner = nullptr;
        c.clock = nullptr;
    }
}

} // namespace test_support
