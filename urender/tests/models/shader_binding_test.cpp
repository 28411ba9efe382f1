/*
 * Binds shaders to visuals through a source that counts its requests, and checks retries,
 * queueing, waiting and who holds which reference. Without a pool the binder does its work inside
 * bind_shader; with one it queues a request, which a worker or the thread in wait_shader_bound
 * carries out. The visual then holds the instance the source answered last. Source and pool are
 * declared before the binder, so that they outlive it and the requests it still waits for when it
 * ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/taskpool/taskpool.h"
#include "urender/models/shader_binding.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace shader_binding_test_cases {

int technique_word = 0; // stands for the effect's technique object

// Answers instances whose "normal" technique is complete from the `ready_after`th request on
// (counted from 1); each answer is a new instance.
class counting_source final : public shader_bind_source {
  public:
    explicit counting_source(uint32_t ready_after, bool normal = true)
        : ready_after_(ready_after), normal_(normal) {}

    shader_instance* request(const char* shader, const char* textures, const char* kind,
                             const char* model) override {
        const uint32_t n = ++requests;
        last_kind = kind ? kind : "";
        last_model = model ? model : "";
        last_shader = shader ? shader : "";
        last_textures = textures ? textures : "";
        auto* s = new shader_instance;
        // This reference belongs to the caller. The binder has to release it for each answer it
        // replaces, or the test's count of 1 on the kept instance would not hold.
        s->add_ref();
        // An address other than that of technique_word marks the technique as incomplete. It is
        // compared and not read, so one past the variable will do.
        shader_technique t;
        // A technique object the completeness test answers by the request it came with.
        t.technique = &technique_word + (n >= ready_after_ ? 0 : 1);
        s->techniques.push_back(t);
        // Gives the instance its "normal" technique. Without this entry the binder has nothing to
        // wait for and makes no retry, however late the source would be ready.
        if (normal_) s->pass_index[1] = 0;
        // Requests count from 1, so slot 0 stays null. From request 31 on the answers share the
        // last slot, well past the 17 that the retry test looks up.
        answers[n < 32 ? n : 31] = s;
        return s;
    }
    bool technique_complete(const void* technique) const override {
        ++tests;
        return technique == &technique_word;
    }

    std::atomic<uint32_t> requests{0};
    mutable std::atomic<uint32_t> tests{0};
    shader_instance* answers[32] = {};
    std::string last_kind, last_model, last_shader, last_textures;

  private:
    uint32_t ready_after_;
    bool normal_;
};

TEST(shader_binding, retriesUntilTheFirstTechniqueIsCompleteAtMostSixteenTimesKeepingTheNewest) {
    struct row {
        uint32_t ready_after;
        bool normal;
        // The first request plus its retries: 1 + 16 = 17 when the first answer's technique stays
        // incomplete, and 1 when it is complete or there is no normal technique.
        uint32_t requests;
    };
    // The completeness test keeps looking at the first answer's technique object, so an instance
    // that is ready only later still makes all 16 retries.
    const row rows[] = {{1, true, 1}, {2, true, 17}, {100, true, 17}, {100, false, 1}};
    for (const row& r : rows) {
        counting_source src(r.ready_after, r.normal);
        // With a null pool the binding is finished when bind_shader returns, so the results can be
        // checked without a wait.
        shader_binder binder(nullptr, &src);
        ref_ptr<visual> part = create_visual(visual_static_part);
        ASSERT_TRUE(binder.bind_shader(part.get(), str_shared("def_shader"), str_shared("crate"), "static",
                                       str_shared("props\\yard_crate")));
        EXPECT_EQ(src.requests.load(), r.requests) << r.ready_after;
        EXPECT_EQ(part->shader.get(), src.answers[r.requests]) << "the newest answer is kept";
        EXPECT_EQ(part->shader->ref_count(), 1) << "earlier answers are released";
        EXPECT_EQ(binder.pending(), 0u);
    }
}

TEST(shader_binding, queuedOnThePoolAndWaitedForByRunningTasks) {
    counting_source src(1);
    taskpool pool; // no workers: only the waiting thread runs the binding
    shader_binder binder(&pool, &src);
    ref_ptr<visual> part = create_visual(visual_skinned_part);
    // The kind depends on how many bones the part has, not on their numbers: a single bone, here
    // bone 3, gives "imodel".
    static_cast<skinned_part*>(part.get())->bones.push_back(3);
    const char* kind = shader_bind_kind(*part, false);
    ASSERT_TRUE(
        binder.bind_shader(part.get(), str_shared("models\\model"), str_shared("t"), kind, str_shared()));
    EXPECT_EQ(binder.pending(), 1u);
    EXPECT_FALSE(part->shader) << "queued, not run";
    EXPECT_GE(part->ref_count(), 2) << "the request holds the visual";
    binder.wait_shader_bound(part.get());
    EXPECT_EQ(binder.pending(), 0u);
    ASSERT_TRUE(part->shader);
    EXPECT_EQ(src.last_kind, "imodel");
    EXPECT_EQ(src.last_model, "supestatic") << "an unnamed load";
    EXPECT_EQ(src.last_textures, "t");
    // The request drops its reference on the visual once it has run, leaving the test's own.
    EXPECT_EQ(part->ref_count(), 1);
}

TEST(shader_binding, aPartIsBoundOnceWhileQueuedAndOnceBound) {
    counting_source src(1);
    taskpool pool;
    shader_binder binder(&pool, &src);
    ref_ptr<visual> part = create_visual(visual_static_part);
    // The second and third calls also return true, but they find the part queued and add no
    // request.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            binder.bind_shader(part.get(), str_shared("s"), str_shared("t"), "static", str_shared("m")));
    EXPECT_EQ(binder.pending(), 1u) << "one binding queued for the part";
    binder.wait_shader_bound(part.get());
    ASSERT_TRUE(binder.bind_shader(part.get(), str_shared("s"), str_shared("t"), "static", str_shared("m")));
    EXPECT_EQ(binder.pending(), 0u) << "a bound part keeps its instance";
    EXPECT_EQ(src.requests.load(), 1u);
    EXPECT_EQ(part->shader.get(), src.answers[1]);
}

TEST(shader_binding, workersBindManyPartsAndTheOwnerWaitsForAll) {
    counting_source src(1);
    taskpool pool;
    pool.start_workers(6);
    {
        shader_binder binder(&pool, &src);
        // The parts are declared after the binder and so are destroyed first. Bindings still
        // queued at that point work on visuals kept alive by their requests' own references.
        ref_ptr<visual> parts[40];
        for (ref_ptr<visual>& p : parts) {
            p = create_visual(visual_static_part);
            ASSERT_TRUE(
                binder.bind_shader(p.get(), str_shared("s"), str_shared("t"), "static", str_shared("m")));
        }
        binder.wait_shader_bound(parts[39].get());
        EXPECT_TRUE(parts[39]->shader);
    } // the binder's end waits for the rest
    // Counted after the block, because waiting for one part says nothing about the other 39.
    EXPECT_EQ(src.requests.load(), 40u);
    pool.stop_workers();
}

TEST(shader_binding, kindsByClassAndBones) {
    ref_ptr<visual> st = create_visual(visual_static_part);
    ref_ptr<visual> sk = create_visual(visual_skinned_part);
    ref_ptr<visual> soft = create_visual(visual_soft);
    ref_ptr<visual> h = create_visual(visual_hierarchy);
    // The second argument makes a difference for a static part, which is "static" or "level" by
    // it.
    EXPECT_STREQ(shader_bind_kind(*st, false), "static");
    EXPECT_STREQ(shader_bind_kind(*st, true), "level");
    auto* p = static_cast<skinned_part*>(sk.get());
    p->bones.push_back(0);
    EXPECT_STREQ(shader_bind_kind(*sk, false), "imodel");
    p->bones.push_back(1);
    EXPECT_STREQ(shader_bind_kind(*sk, false), "xmodel");
    EXPECT_STREQ(shader_bind_kind(*soft, false), "softbody");
    // A hierarchy has no kind of its own, so callers must expect a null pointer.
    EXPECT_EQ(shader_bind_kind(*h, false), nullptr);
}

} // namespace shader_binding_test_cases
