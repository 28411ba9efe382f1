// The root mover's destination: the frame three script values name, and the move record the blend
// controller keeps towards it while its root motions play.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>

#include "animation/skeleton/root_mover_value.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/target_pose.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "core/values/vs_value.h"
#include "testing/anim_test_clock.h"

namespace {

// Rows are the axes and row 3 holds the position. A quarter turn makes the z row (1, 0, 0), so
// what lies ahead of such a frame along its own z lies along world +x.
matrix placed(float yaw, float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[0][0] = std::cos(yaw), m.m[0][2] = -std::sin(yaw);
    m.m[2][0] = std::sin(yaw), m.m[2][2] = std::cos(yaw);
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Two entities, a at (1, 0, 2) turned a quarter, b 20 m along x from it.
struct places final : target_frames {
    // The map below takes raw pointers from these two as its keys, and members initialise in
    // declaration order, so both must stay declared ahead of it. They also keep the objects alive
    // for as long as the keys are used.
    ref_ptr<ref_object> a{new ref_object}, b{new ref_object};
    std::map<const void*, matrix> at{{a.get(), placed(1.5707964f, 1, 0, 2)}, {b.get(), placed(0, 21, 0, 2)}};
    // A frame is found by following the link to a live object and looking its pointer up in the
    // map. On every false path the output matrix stays untouched, and the "no live target" row
    // depends on that.
    bool frame(const vs_value& v, matrix& out) override {
        const weak_ref* r = v.entity();
        if (!r || !r->is_alive()) return false;
        auto it = at.find(r->get<ref_object>());
        if (it == at.end()) return false;
        out = it->second;
        return true;
    }
    vs_value link(const ref_ptr<ref_object>& o) const {
        weak_ref r;
        r.set_object(o.get());
        vs_value v;
        v.set_entity(r);
        return v;
    }
};

// Kind 12 is stored as a packed record with its other fields zero, and other kinds as a bare
// 16-bit value. The two forms let the table check that the same option bits are read from either.
vs_value word(uint16_t w, uint8_t kind) {
    vs_value v;
    if (kind == 12)
        v.set_packed(w, 0, 0, 0, 0.0f);
    else
        v.set_small(&w, kind);
    return v;
}

} // namespace

TEST(target_pose, theDestinationFrameFromItsThreeValues) {
    places p;
    const vs_value a = p.link(p.a), b = p.link(p.b), none;
    // Bits 4 to 15 hold the distance in steps of 10 / 4095 m. 0x0190 >> 4 is 25, about 0.061 m,
    // and 0xFFF0 >> 4 is 4095, the full 10 m. The low bits are switches: 0x4 ignores the rotation
    // and 0x8 turns it half round.
    const vs_value ignore_rot = word(0x4, 10), near = word(0x0190, 10), far = word(0xFFF0, 12),
                   turn = word(0x8, 13);
    // The two has_ flags are compared just for rows that return true, while the expected matrix is
    // compared for all of them.
    struct row {
        const char* what;
        const vs_value *pos, *rot, *attach;
        bool freeze, result, has_pos, has_rot;
        matrix expect;
    } rows[] = {
        {"one entity for both: its frame, no limit", &a, &a, &near, false, true, true, true, p.at[p.a.get()]},
        {"a position alone: identity axes", &b, nullptr, nullptr, false, true, true, false,
         placed(0, 21, 0, 2)},
        {"rotation ignored, no position", nullptr, &a, &ignore_rot, false, true, false, false,
         matrix::identity()},
        {"frozen: the flags, the matrix kept", nullptr, &a, nullptr, true, true, false, true,
         placed(0, 7, 7, 7)},
        {"0x0190: within 25 x 10 / 4095 m of the rotation target", &b, &a, &near, false, true, true, true,
         placed(1.5707964f, 1 + 250.0f / 4095.0f, 0, 2)},
        {"bits 4-15 all set: 10 m, still applied (a packed record)", &b, &a, &far, false, true, true, true,
         placed(1.5707964f, 11, 0, 2)},
        {"turned half about up", nullptr, &a, &turn, false, true, false, true,
         placed(1.5707964f + 3.1415927f, 1, 0, 2)},
        {"no live target", &none, nullptr, nullptr, false, false, false, false, placed(0, 7, 7, 7)},
    };
    for (const row& c : rows) {
        // The matrix starts at a recognisable (7, 7, 7), so a row that must leave it alone can be
        // told from one that writes identity.
        matrix m = placed(0, 7, 7, 7);
        // Both flags start as the opposite of what the row expects, so a call that forgot to set
        // one would fail here.
        bool hp = !c.has_pos, hr = !c.has_rot;
        EXPECT_EQ(target_pose_from_params(c.pos, c.rot, c.attach, m, hp, hr, c.freeze, p), c.result)
            << c.what;
        if (c.result) {
            EXPECT_EQ(hp, c.has_pos) << c.what;
            EXPECT_EQ(hr, c.has_rot) << c.what;
        }
        // The fourth column is left out of the comparison, as it carries no rotation or position.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(m.m[r][k], c.expect.m[r][k], 1e-4f) << c.what << " [" << r << "][" << k << "]";
    }
}

namespace {

// Both the animation clock and the services' clock_ms read this one counter, so the skeleton and
// its services agree on the time whichever way they ask.
std::atomic<uint32_t> g_clock{1000};
uint32_t clock_now() {
    return g_clock.load();
}

// The services the instance asks: a clock and where the entities stand.
struct world_services final : skeleton_services {
    // Borrowed, and may stay null: every owner then stands at owner_at.
    places* p = nullptr;
    // The fallback pose for an owner that is not in the map. The first test's owner is such an
    // object, hence the 3 and 4 expected in its start pose.
    matrix owner_at = placed(0, 3, 0, 4);
    // With no lock, no pool and deferral forbidden, these services offer the instance nowhere else
    // to run its updates.
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return nullptr; }
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f&) override { return false; }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return g_clock.load(); }
    void motion_started(const weak_ref&) override {}
    // Looks for the owner among the placed entities by object pointer and otherwise answers the
    // fixed pose, so it succeeds for any owner.
    bool owner_world(const weak_ref& o, matrix& out) override {
        const void* t = o.get<ref_object>();
        if (p)
            for (const auto& [k, m] : p->at)
                if (k == t) return out = m, true;
        out = owner_at;
        return true;
    }
};

// Wraps a script value so that the mover can hold and compare it. The value is a member, so the
// pointer from as_value lasts as long as the wrapper does.
struct value_of final : root_mover_value {
    vs_value v;
    explicit value_of(const vs_value& x) : v(x) {}
    uint8_t type() const override { return v.type; }
    bool has_payload() const override { return target_value_live(&v); }
    bool same_as(const root_mover_value& o) const override {
        // The cast is unchecked: a value may be compared with another value_of and nothing else.
        return vs_value::equals(v, static_cast<const value_of&>(o).v);
    }
    root_mover_value* clone() const override { return new value_of(v); }
    const vs_value* as_value() const override { return &v; }
};

} // namespace

TEST(move_target, theMoveRecordHoldsTheTargetAndFollowsTheDominantMotionsPhase) {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    skeleton::motion_keys k;
    k.name = "walk";
    k.frames = 30;
    k.flags = motion_flag_looped | motion_flag_root;
    for (uint32_t i = 0; i < 30; ++i) {
        k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        // 0.05 m a frame along z: the last key, frame 29, stands at 1.45 m. Thirty looped frames
        // last one second, so milliseconds map directly to phase.
        k.root_t.push_back({0.0f, 0.0f, 0.05f * float(i)});
    }
    const uint16_t walk = skel->add_motion(k);
    places p;
    world_services sv;
    sv.p = &p;
    skeleton_instance inst(skel.get());
    inst.set_services(&sv);
    ref_ptr<ref_object> self(new ref_object);
    // The self object is not in the map of places, so owner_world answers the fallback pose for
    // it.
    inst.owner.set_object(self.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    ASSERT_NE(sk, nullptr);
    g_clock = 1000;
    test_support::set_anim_clock(&clock_now);
    playing_motion* r = sk->play(1, bone_none, walk, delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    quatf q;
    vec4f t;
    // The first update just takes the reference sample; the second, 250 ms later, is the first to
    // measure a step.
    ASSERT_TRUE(sk->update_root_mover(q, t));
    g_clock += 250;
    ASSERT_TRUE(sk->update_root_mover(q, t));
    const value_of to_b(p.link(p.b)), to_a(p.link(p.a));
    // One extra millisecond separates the time of setting the values (1251) from the last update
    // (1250), so the start time shows which of the two was taken.
    g_clock += 1;
    ASSERT_TRUE(sk->set_root_values(&to_b, nullptr, nullptr));
    const move_ideal* d = sk->move_record();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->start_time, 1251u);
    EXPECT_NEAR(d->start_pose.translation.x, 3.0f, 1e-6f) << "the owner's world pose";
    EXPECT_NEAR(d->start_pose.translation.z, 4.0f, 1e-6f);
    // A quarter into the loop: the warp's window opens there and closes at the loop's end.
    EXPECT_NEAR(d->jump_from, 0.25f, 0.01f);
    EXPECT_NEAR(d->jump_to, 1.0f, 1e-6f);
    // About three quarters of the loop remain, some 0.75 x 1.45 = 1.09 m, which is just above the
    // bound.
    EXPECT_GT(d->at_end.translation.z, 1.0f) << "the rest of the loop lies ahead";
    // Each step: the target, and a progress following the walk's phase round the seam.
    for (uint32_t step = 0; step < 8; ++step) {
        // Eight steps of 199 ms carry the phase from about 0.25 to 1.84, so the loop's seam is
        // crossed once, in the fourth step.
        g_clock += 199;
        ASSERT_TRUE(sk->update_root_mover(q, t));
        // The record is fetched again after the update instead of trusting the earlier pointer.
        d = sk->move_record();
        EXPECT_EQ(d->flags & (move_flag_initialised | move_flag_valid | move_flag_progress | move_flag_first),
                  move_flag_initialised | move_flag_valid | move_flag_progress | move_flag_first);
        EXPECT_NEAR(d->pos_target.x, 21.0f, 1e-5f);
        EXPECT_NEAR(d->progress, r->time_current / r->length, 1e-5f) << step;
    }
    // The same target again keeps the record; another live one starts it over.
    ASSERT_TRUE(sk->set_root_values(&to_b, nullptr, nullptr));
    // The clock has moved on by 1592 ms, so the old start time shows that the record was not begun
    // again.
    EXPECT_EQ(sk->move_record()->start_time, 1251u);
    ASSERT_TRUE(sk->set_root_values(&to_a, nullptr, nullptr));
    EXPECT_EQ(sk->move_record()->start_time, g_clock.load());
    // An id-kind attach point with bit 0 clear turns move_to off; bit 1 keeps precise_dest.
    const value_of options(word(0x2, 10));
    ASSERT_TRUE(sk->set_root_values(&to_a, nullptr, &options));
    g_clock += 33;
    ASSERT_TRUE(sk->update_root_mover(q, t));
    EXPECT_EQ(sk->move_record()->flags & (move_flag_first | move_flag_second), uint32_t(move_flag_second));
    sk->stop_all();
    // With no motion playing the update reports false, yet the record still exists and can be
    // read; its flags are what is cleared.
    EXPECT_FALSE(sk->update_root_mover(q, t));
    EXPECT_EQ(sk->move_record()->flags, 0u) << "no root motion: the record says nothing";
    // The clock hook outlives the test, so it is taken out again.
    test_support::set_anim_clock(nullptr);
}

TEST(move_target, theMoveRecordAndItsTargetsComeBackWithTheSavedState) {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    skeleton::motion_keys k;
    k.name = "walk";
    k.frames = 30;
    k.flags = motion_flag_looped | motion_flag_root;
    for (uint32_t i = 0; i < 30; ++i) {
        k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        k.root_t.push_back({0.0f, 0.0f, 0.05f * float(i)});
    }
    const uint16_t walk = skel->add_motion(k);
    places p;
    world_services sv;
    sv.p = &p;
    test_support::set_anim_clock(&clock_now);
    // Loading has to create the mover's values without knowing this test's class, and this hook
    // does so. It stays installed until the end of the test.
    set_root_value_maker([](const vs_value& v) -> root_mover_value* { return new value_of(v); });
    // The bit is combined into the stream's flags below, so the whole save and load runs once for
    // each of the two stream formats.
    for (uint8_t keyed : {uint8_t(0), uint8_t(1)}) {
        g_clock = 5000;
        skeleton_instance inst(skel.get());
        inst.set_services(&sv);
        simple_skeleton* sk = inst.create_simple_skeleton();
        ASSERT_TRUE(sk && sk->play(1, bone_none, walk, delegate(), 0, 1.0f, 1000.0f, 1000.0f));
        quatf q;
        vec4f t;
        sk->update_root_mover(q, t);
        g_clock += 400;
        const value_of to_b(p.link(p.b));
        // The same link serves as position and rotation and the third value is null, which gives
        // the two present slots and one empty slot expected after loading.
        ASSERT_TRUE(sk->set_root_values(&to_b, &to_b, nullptr));
        g_clock += 100;
        ASSERT_TRUE(sk->update_root_mover(q, t));
        // A copy by value, taken after one update, so that the comparison is with a record that
        // has already made progress.
        const move_ideal before = *sk->move_record();
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | keyed));
        sk->save_state(*w, g_clock, false);
        w->finish();
        const uint32_t size = uint32_t(storage->content_length());
        // Whole, the state brings the record and its targets back; cut inside the record, neither.
        for (uint32_t keep : {size, size - 3}) {
            skeleton_instance other(skel.get());
            other.set_services(&sv);
            simple_skeleton* loaded = other.create_simple_skeleton();
            ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), keep);
            ASSERT_TRUE(r);
            // The shortened stream is meant to fail, so its failure reports are silenced.
            r->mute_failures();
            const bool whole = keep == size;
            EXPECT_EQ(loaded->load_state(*r, g_clock, false), whole) << int(keyed);
            if (!whole) {
                EXPECT_EQ(loaded->move_record(), nullptr) << int(keyed);
                // A failed load is all or nothing: the motion, read before the cut, must not stay
                // playing either.
                EXPECT_EQ(loaded->playing_count(), 0u);
                continue;
            }
            const move_ideal* d = loaded->move_record();
            ASSERT_NE(d, nullptr) << int(keyed);
            EXPECT_EQ(d->start_time, before.start_time);
            EXPECT_EQ(d->flags, before.flags);
            EXPECT_FLOAT_EQ(d->progress, before.progress);
            EXPECT_FLOAT_EQ(d->jump_from, before.jump_from);
            EXPECT_FLOAT_EQ(d->entry.translation.z, before.entry.translation.z);
            ASSERT_NE(loaded->root_value(0), nullptr);
            ASSERT_NE(loaded->root_value(1), nullptr);
            EXPECT_EQ(loaded->root_value(2), nullptr);
            // Links come back through the game's resolver by id; here there is none to find them.
            EXPECT_EQ(loaded->root_value(0)->type(), 8u);
            // The next step keeps the destination the record holds.
            g_clock += 100;
            ASSERT_TRUE(loaded->update_root_mover(q, t));
            // The restored link finds no object, so 21 can only come from the position saved in
            // the record.
            EXPECT_NEAR(loaded->move_record()->pos_target.x, 21.0f, 1e-5f);
        }
    }
    // Both hooks are global, so they are cleared for the tests that follow.
    set_root_value_maker(nullptr);
    test_support::set_anim_clock(nullptr);
}
