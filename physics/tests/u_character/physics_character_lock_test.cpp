/*
 * Checks when move_via_locked() runs a move inside the call and when it leaves it for
 * run_character_job(). The world's answer from queue_character_job() decides: true keeps the moves
 * on the body, while a null world or one with the base behaviour has them run at once.
 */
#include "physics/u_character/physics_character.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "physics/world/physics_world.h"

namespace {

// A world whose simulator is stepping: it keeps every move for the frame's jobs.
struct stepping_world : cnx_world_base {
    bool queue_character_job(character_physics* c) override {
        kept.push_back(ref_ptr<character_physics>(c));
        return true;
    }
    std::vector<ref_ptr<character_physics>> kept;
};
struct still_world : cnx_world_base {};

struct probe_body : iphysics_character {
    bool has_controller() const override { return true; }
    vec3f get_feet_position() const override { return at; }
    void move_via(const vec3f&, const vec3f& target, float) override {
        at = target;
        ++moves;
    }
    vec3f at{0, 0, 0};
    int moves = 0;
};

TEST(physics_character, aMoveDuringAStepTakesNoWorldLockAndWaitsForTheJob) {
    stepping_world w;
    probe_body body;
    // The body lives on the stack, so this extra reference keeps the count above zero when the job
    // entry lets go of its own.
    body.add_ref();
    // The step holds the world's lock; the move comes back while it still does.
    std::atomic<bool> stepping{false}, moved{false}, gave_up{false};
    std::thread step([&] {
        lock_guard<named_lock> g(w.lock());
        stepping = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The five second limit turns a move that blocks on the lock into a failed test instead of
        // a hang.
        while (!moved && !(gave_up = std::chrono::steady_clock::now() > until))
            std::this_thread::yield();
    });
    // Without this wait the moves could finish before the lock is taken and would prove nothing.
    while (!stepping)
        std::this_thread::yield();
    body.move_via_locked(&w, {0, 0, 0}, {1, 2, 3}, 0.1f);
    body.move_via_locked(&w, {0, 0, 0}, {4, 5, 6}, 0.1f);
    moved = true;
    step.join();
    EXPECT_FALSE(gave_up);
    EXPECT_EQ(body.moves, 0);
    ASSERT_EQ(w.kept.size(), 1u) << "one job entry for the frame's moves";
    w.kept[0]->run_character_job();
    // One job runs both moves in the order they were made, so the second target (4, 5, 6) is where
    // the body ends.
    EXPECT_EQ(body.moves, 2);
    EXPECT_EQ(body.get_feet_position().y, 5.0f);
    // The world is declared before the body and outlives it, so the entry must go now; released
    // later, it would touch a destroyed body.
    w.kept.clear();
}

TEST(physics_character, withoutAWorldTheMoveRunsAsItIs) {
    probe_body body;
    body.move_via_locked(nullptr, {0, 0, 0}, {4, 5, 6}, 0.1f);
    EXPECT_EQ(body.moves, 1);
    EXPECT_EQ(body.get_feet_position().z, 6.0f);
}

TEST(physics_character, aWorldThatDoesNotStepMovesAtOnce) {
    still_world w;
    probe_body body;
    body.move_via_locked(&w, {0, 0, 0}, {7, 8, 9}, 0.1f);
    EXPECT_EQ(body.moves, 1);
    EXPECT_EQ(body.queued_moves(), 0u);
}

} // namespace
