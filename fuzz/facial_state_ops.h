// What the facial state fuzz target and its seed writer share: a head of two bones with a mouth
// locator, its actor ("Head" nodding in the default group's "hello") on the platform kit, and
// speech sounds that play for a second of the test clock.
#pragma once

#include <vector>

#include "animation/facial/facial_controller.h"
#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/skeleton/skeleton.h"
#include "platform/face/face_kit.h"

namespace facial_state_fuzz {

inline ref_ptr<skeleton> make_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone(str_shared("root"), bone_none, {0, 0, 0, 1}, {0, 0, 0, 1});
    s->add_bone(str_shared("head"), 0, {0, 0, 0, 1}, {0, 1.5f, 0, 1});
    s->add_locator(str_shared("loc_speech"), str_shared("head"), {0, 0, 0, 1}, {0, 0.1f, 0.1f, 1});
    return s;
}

inline std::vector<uint8_t> actor_bytes() {
    plat::face::actor_desc d;
    d.bones.push_back({"Head", {1, 0, 0, 0}, {0, 0.5f, 0}});
    plat::face::animation_desc a;
    a.name = "hello";
    // Starting at -0.1 and lasting 1.2, the animation ends at 1.1, exactly on its last key.
    a.start_time = -0.1f;
    a.duration = 1.2f;
    plat::face::track_desc t;
    t.keys.push_back({0.0f, {0, 0.5f, 0}, {0, 0, 0, 1}, {1, 1, 1}, 1.0f});
    // A turn of 0.2 rad about x: sin(0.1) is 0.0998 and cos(0.1) is 0.995. The keys on either side
    // hold no rotation, which makes the nod.
    t.keys.push_back({0.3f, {0, 0.5f, 0}, {0.0998f, 0, 0, 0.995f}, {1, 1, 1}, 1.0f});
    t.keys.push_back({1.1f, {0, 0.5f, 0}, {0, 0, 0, 1}, {1, 1, 1}, 0.0f});
    a.tracks.push_back(t);
    d.groups.push_back({"Default", {a}});
    std::vector<uint8_t> out;
    plat::face::face_actor_write(d, out);
    return out;
}

inline ref_ptr<facefx_actor> make_actor(facefx_kit& kit, const skeleton& s) {
    ref_ptr<facefx_actor> a(new facefx_actor(&kit));
    const std::vector<uint8_t> b = actor_bytes();
    // A refused load gives an empty reference, so callers must test the result.
    if (!a->load_bytes(b.data(), uint32_t(b.size()), s)) return {};
    return a;
}

struct clock_services final : skeleton_services {
    uint32_t now = 100000;
    // One lock serves every owner, whichever reference is asked about.
    std::atomic<uint32_t> lock{0};
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = {0, 0, 0, 1};
        return true;
    }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return now; }
    void motion_started(const weak_ref&) override {}
};

// Sounds that play for a second of the services' clock after their delay.
struct timed_sounds final : anim_speech_sounds {
    struct handle {
        str_shared name;
        uint32_t ends = 0;
        bool on = false;
        vec4f at{0, 0, 0, 1};
    };
    // Must be set before play, playing or state runs, as each may read the time through it.
    clock_services* clock = nullptr;
    void* create() override { return new handle; }
    void destroy(void* h) override { delete static_cast<handle*>(h); }
    bool pick(const str_shared&, const str_shared&, str_shared&) override { return false; }
    bool play(void* p, const str_shared& name, const play_request& r, const weak_ref&) override {
        handle& h = *static_cast<handle*>(p);
        h.name = name;
        h.on = true;
        // The part skipped by start_us shortens the second, capped at 1000 ms so that the end
        // never falls before the delay is over. With now 100000, a delay of 200 and start_us
        // 300000, ends is 100900.
        h.ends = clock->now + r.delay_ms + 1000u -
                 uint32_t(r.start_us / 1000u < 1000u ? r.start_us / 1000u : 1000u);
        return true;
    }
    bool playing(void* p) override {
        handle& h = *static_cast<handle*>(p);
        // No timer ends a sound; it is switched off when asked about here, and already counts as
        // over when now equals ends.
        if (h.on && clock->now >= h.ends) h.on = false;
        return h.on;
    }
    void stop(void* p, float) override { static_cast<handle*>(p)->on = false; }
    void set_volume(void*, float) override {}
    void set_position(void* p, const vec4f& at) override { static_cast<handle*>(p)->at = at; }
    bool state(void* p, sound_state& out) override {
        handle& h = *static_cast<handle*>(p);
        if (!h.on) return false;
        out.name = h.name;
        // Time played is the second less what remains: ends 100900 at now 100600 leaves 300 ms,
        // giving 0.7.
        out.time = float(1000u - (h.ends - clock->now)) * 0.001f;
        out.position = {h.at.x, h.at.y, h.at.z};
        return true;
    }
};

} // namespace facial_state_fuzz
