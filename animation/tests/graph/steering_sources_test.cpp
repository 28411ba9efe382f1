// The sources that steer their object to a destination: the cover source, the parameter source
// that plays the motion a value names, and the destination block both carry.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/sources/cover_motion_node.h"
#include "animation/graph/destination_block.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/graph/sources/param_motion_node.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/values/vs_value.h"
#include "testing/archive_bytes.h"

namespace {

// A one-second motion of two bones with the fade rates asked.
motion* clip(float accrue, float falloff, bool looped = false) {
    // 31 frames span the one second as 30 steps, so frame 15, which a later test forces as the
    // last frame, lies at the half-way point.
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 31;
    d.flags = uint16_t(looped ? uint32_t(motion_flag_looped) : 0u);
    d.accrue = accrue;
    d.falloff = falloff;
    // A single constant key holding the identity rotation is enough here: the tests look at time,
    // fades and move records, not at the pose of bone 1.
    motion_bone_desc b;
    b.bone = 1;
    b.rotation.kind = track_constant;
    b.rotation.comps = 4;
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f})
        b.rotation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(b));
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes));
    return motion::load(bytes.data(), bytes.size(), "steering clip");
}

// Places one linked spot.
class spot_services final : public skeleton_services {
  public:
    // Owns the one object the services will place. Links handed out hold it weakly, so they stay
    // alive only as long as this member does.
    ref_ptr<ref_object> spot{new ref_object};
    // Row 3 holds the translation: the tests move the spot by writing m[3][0] for x and m[3][2]
    // for z.
    matrix spot_frame = matrix::identity();

    // The overrides down to motion_started answer with nothing, false or zero, so a destination
    // can come only from owner_world.
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return nullptr; }
    bool forbids_deferral(const weak_ref&) override { return false; }
    bool owner_visible(const weak_ref&) override { return false; }
    bool owner_position(const weak_ref&, vec4f&) override { return false; }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return 0; }
    void motion_started(const weak_ref&) override {}
    // Tells whether the reference is the spot and, if so, gives its current frame. Since
    // spot_frame is read at the call, a test can move the spot between two steps and see which
    // records follow it.
    bool owner_world(const weak_ref& r, matrix& out) override {
        // A dead reference or another object is refused before the output is touched. is_alive
        // comes first, so the object is fetched only from a live reference.
        if (!r.is_alive() || r.get<ref_object>() != spot.get()) return false;
        out = spot_frame;
        return true;
    }
    // Wraps a weak reference to the spot in an entity value, the form in which a parameter names a
    // destination.
    vs_value link() const {
        weak_ref r;
        r.set_object(spot.get());
        vs_value v;
        v.set_entity(r);
        return v;
    }
};

// Builds a small value from a 16-bit number. It mostly names a motion by id, but the destination
// block tests also use it to carry the options word.
vs_value motion_value(uint16_t id) {
    vs_value v;
    v.set_small(&id, vs_value::type_small);
    return v;
}

// A packed value: the motion, the change-over's frame, speed code and flag, and a speed.
vs_value change(uint16_t id, uint16_t frame, uint8_t code, uint8_t flag, float speed = -1.0f) {
    vs_value v;
    // set_packed takes the code before the frame, the reverse of this helper's own order, so
    // swapping the two here would still compile and give wrong values.
    v.set_packed(id, code, frame, flag, speed);
    return v;
}

// The shared world of the tests: a two-bone skeleton with three motions, three parameters and the
// context that ties them together. The context and the model hold pointers to sibling members, so
// a rig must stay where it was built. Derived rigs stop their instance in their own destructor,
// which runs while these members still exist.
struct rig {
    ref_ptr<skeleton> s{new skeleton};
    spot_services services;
    skeleton_instance model{nullptr};
    anim_instance_storage st;
    param_values params;
    anim_context ctx;
    // Ids given out by the motion set. They differ in fade rate: at 2 per second a full fade takes
    // 500 ms, at 5 per second 200 ms, and at 1000 per second it is over in the step that starts
    // it.
    uint16_t slow = 0, instant = 0, looped = 0;

    rig() {
        s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        s->add_bone("arm", 0, {0, 0, 0, 1}, {1, 0, 0, 0});
        // The set has to exist before motions() is used to add the clips below.
        EXPECT_TRUE(s->create_motion_set());
        slow = s->motions()->add(str_shared("slow"), clip(2.0f, 4.0f));
        instant = s->motions()->add(str_shared("instant"), clip(1000.0f, 1000.0f));
        looped = s->motions()->add(str_shared("looped"), clip(5.0f, 5.0f, true));
        model.set_services(&services);
        // By the tests' convention slot 0 carries the link to the spot, slot 1 the options word
        // and slot 2 the motion value.
        params.resize(3);
        ctx.skeleton_desc = s.get();
        ctx.params = &params;
        ctx.storage = &st;
        ctx.model = &model;
    }
};

// Runs a node's save into an unsized archive and returns the raw bytes. Tests save an instance,
// load it and save the copy, then compare the two byte vectors, which covers fields they don't
// check one by one.
template <class Node> std::vector<uint8_t> saved(Node& n, void* instance, const anim_context& ctx) {
    return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
        n.save_instance_state(instance, nullptr, w, ctx);
    });
}

// ---- the destination block --------------------------------------------------------------------------

struct block_rig : rig {
    destination_block block;
    motion_player_node player;
    void* slot = nullptr;
    // Starts a bare player to supply the phase that fill_move_record turns into progress. The
    // player node is given no motion, so the record is told what to play between its creation and
    // its initialisation.
    block_rig() {
        player.create_instance(&slot, ctx);
        auto* r = static_cast<motion_player_state*>(slot);
        r->play_motion = looped;
        EXPECT_TRUE(player.init_instance(slot, 1000, ctx, str_shared()));
    }
    ~block_rig() {
        if (slot) player.stop_instance(&slot, 0, ctx, true);
    }
};

// Each row fills a fresh record, then fills it again after the spot has moved. In the expected
// flags bit 0 marks a position target, bit 2 the move, bit 3 the precise destination and bit 6
// frozen targets. The frozen row thus gives 0x01 + 0x04 + 0x08 + 0x40 = 0x4D.
TEST(destination_block, aStepMarksTheRecordTakesTheTargetsWithTheOffsetAndTheMovementBits) {
    struct row {
        const char* what;
        bool target, options, freeze;
        uint16_t word;
        uint32_t flags; // expected, bits 0-4 and 6
    } rows[] = {
        {"no target, no options: the block's bits", false, false, false, 0, 0x0C},
        {"a position target", true, false, false, 0, 0x0D},
        {"options with bit 0 clear and bit 1 set", true, true, false, 2, 0x09},
        {"options moving imprecisely", true, true, false, 1, 0x05},
        {"frozen targets", true, false, true, 0, 0x4D},
    };
    for (const row& r : rows) {
        block_rig g;
        g.block.pos_target = 0;
        // Names parameter 1 as the source of the options word. When that parameter is left unset
        // the block's own bits apply, which is 0x0C in the first row. When set, the word replaces
        // them: its bit 0 becomes flag 0x04 and its bit 1 becomes flag 0x08, so word 2 with a
        // target gives 0x09.
        g.block.attp_offset = 1;
        // With the spot unrotated the offset simply adds to its place: spot (3, 0, 0) and offset
        // (0, 0, 1) give the target (3, 0, 1) checked below.
        g.block.dest_offset_t = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
        g.block.freeze_posrot_targets = r.freeze;
        g.services.spot_frame.m[3][0] = 3.0f;
        if (r.target) g.params[0] = g.services.link();
        if (r.options) g.params[1] = motion_value(r.word);
        move_ideal m;
        // Bit 4 is set beforehand and appears in no expected value, so the row also proves that
        // the fill clears it.
        m.flags = 0x10;
        ASSERT_TRUE(fill_move_record(g.block, m, g.player, g.slot, g.ctx)) << r.what;
        // Bits 5, 7, 8, 9 and 11 are set by every fill, whatever the target or options. The next
        // test shows that they are set even when the fill fails.
        EXPECT_EQ(m.flags & 0xBA0u, 0xBA0u) << r.what;
        EXPECT_TRUE(m.flags & move_flag_progress) << r.what;
        EXPECT_EQ(m.flags & 0x5Fu, r.flags) << r.what;
        if (r.target) {
            EXPECT_FLOAT_EQ(m.pos_target.x, 3.0f) << r.what;
            EXPECT_FLOAT_EQ(m.pos_target.z, 1.0f) << r.what;
            EXPECT_FLOAT_EQ(m.rot_target.w, 1.0f) << r.what;
        }
        // A frozen record keeps its targets while the spot moves on.
        g.services.spot_frame.m[3][0] = 7.0f;
        // The same record is passed again on purpose: freezing works on what the record already
        // holds. Only the unfrozen target follows the spot from x = 3 to x = 7.
        ASSERT_TRUE(fill_move_record(g.block, m, g.player, g.slot, g.ctx)) << r.what;
        if (r.target) {
            EXPECT_FLOAT_EQ(m.pos_target.x, r.freeze ? 3.0f : 7.0f) << r.what;
        }
    }
}

// The failure is partial: the record is marked as usual, but without a phase the progress bit
// stays clear and the old 0.25 is left in place. Callers must test the bit before they read the
// progress.
TEST(destination_block, aPlayerThatCannotTellItsPhaseLeavesTheProgressAndFails) {
    block_rig g;
    move_ideal m;
    m.progress = 0.25f;
    // The instance is stopped first so that it is released, then the fill is given a null record,
    // from which no phase can be had.
    g.player.stop_instance(&g.slot, 1000, g.ctx, true);
    EXPECT_FALSE(fill_move_record(g.block, m, g.player, nullptr, g.ctx));
    EXPECT_EQ(m.flags & 0xBA0u, 0xBA0u);
    EXPECT_FALSE(m.flags & move_flag_progress);
    EXPECT_FLOAT_EQ(m.progress, 0.25f);
}

TEST(destination_block, theStoredBlockKeepsItsNamesAndAlwaysWritesAnEmptyPoseAndCoverPoseSix) {
    rig g;
    // The only parameter the skeleton declares, so the name resolves to index 0 on loading.
    g.s->add_param(str_shared("spot"), 0.0f, 1.0f, 0.0f);
    destination_block b;
    // Only the names are set, not the indices. The load has to find pos_target again by looking
    // the name up in the context's skeleton.
    b.pos_name = str_shared("spot");
    b.rot_name = str_shared("missing");
    b.move_to = false;
    b.freeze_posrot_targets = true;
    b.dest_offset_q = quatf{0.0f, 0.0f, 0.70710678f, 0.70710678f};
    b.dest_offset_t = vec4f{1.0f, 2.0f, 3.0f, 0.0f};
    const std::vector<uint8_t> bytes = test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                                   [&](archive_stream& w) { b.save(w); });
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    motion_player_node owner;
    destination_block back;
    ASSERT_TRUE(back.load(owner, *rd, g.ctx));
    EXPECT_EQ(back.pos_target, 0);
    EXPECT_EQ(back.rot_target, 0xFFFF) << "a name the skeleton lacks";
    EXPECT_EQ(back.attp_offset, 0xFFFF);
    EXPECT_FALSE(back.move_to);
    // Never set on the saved block, so this is its default surviving the round trip.
    EXPECT_TRUE(back.precise_dest);
    EXPECT_TRUE(back.freeze_posrot_targets);
    EXPECT_FLOAT_EQ(back.dest_offset_q.z, 0.70710678f);
    EXPECT_FLOAT_EQ(back.dest_offset_t.y, 2.0f);
    const std::vector<uint8_t> again = test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                                   [&](archive_stream& w) { back.save(w); });
    // Equal bytes show that the unresolved name "missing" was kept, although its index became
    // 0xFFFF. Saving under a skeleton that lacks a parameter therefore doesn't lose the reference.
    EXPECT_EQ(again, bytes);
    const uint8_t six[] = {6};
    EXPECT_EQ(bytes.back(), six[0]) << "the cover pose byte closes the block";
}

// ---- the cover source ---------------------------------------------------------------------------------

struct cover_rig : rig {
    cover_motion_node node;
    void* slot = nullptr;
    // The parameter and the spot's frame are set before the start because starting already fills
    // the move. The tests expect a valid record with its target at z = 2 straight after
    // construction.
    explicit cover_rig(uint8_t flags = 0) {
        node.set_motion(slow, str_shared("slow"));
        node.set_flags(flags, 0);
        node.block().pos_target = 0;
        params[0] = services.link();
        services.spot_frame.m[3][2] = 2.0f;
        node.start_instance(&slot, 1000, ctx, str_shared());
        EXPECT_NE(slot, nullptr);
    }
    ~cover_rig() {
        if (slot) node.stop_instance(&slot, 0, ctx, true);
    }
    cover_motion_state& s() { return *static_cast<cover_motion_state*>(slot); }
};

// The instance counts as moving while its move record has the valid bit. Then only
// source_cover_bit lets it restart; once the flags are zero both variants may.
TEST(cover_motion_node, aMoveUnderWayRefusesARestartUnlessTheStoredBitAllowsIt) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(source_cover_bit)}) {
        cover_rig g(flags);
        ASSERT_TRUE(g.s().move.flags & move_flag_valid);
        EXPECT_FLOAT_EQ(g.s().move.pos_target.z, 2.0f);
        EXPECT_EQ(g.node.can_restart(g.slot), flags != 0);
        g.s().move.flags = 0;
        EXPECT_TRUE(g.node.can_restart(g.slot));
    }
}

// Half of the one-second clip is played before the track is stopped, so the move handed out should
// show a progress of about 0.5. The call still succeeds, while the valid output says that there is
// no displacement to apply.
TEST(cover_motion_node, aStoppedTrackStillHandsOutItsMoveWithoutADisplacement) {
    cover_rig g;
    g.node.update(&g.slot, 1000, 1500, g.ctx, nullptr);
    g.ctx.now_ms = 1500;
    // Clears just the playing bit and leaves the instance and its move record as they were.
    g.s().flags &= uint8_t(~track_playing);
    move_ideal out;
    // Junk in the caller's record, so that both outcomes show: it is overwritten when there is a
    // move and zeroed when there is none.
    out.flags = 0x1234;
    bool valid = false, absolute = false;
    pose_triple d, acc;
    float cycle = 0.0f;
    EXPECT_TRUE(g.node.extract_root_motion(g.slot, g.ctx, valid, d, &out, absolute, acc, cycle));
    EXPECT_FALSE(valid);
    EXPECT_TRUE(out.flags & move_flag_valid);
    EXPECT_NEAR(out.progress, 0.5f, 0.02f);
    // Without move information the caller's record is cleared.
    g.s().move.flags = 0;
    EXPECT_TRUE(g.node.extract_root_motion(g.slot, g.ctx, valid, d, &out, absolute, acc, cycle));
    EXPECT_EQ(out.flags, 0u);
    // A null instance is the one case here in which the call itself fails.
    EXPECT_FALSE(g.node.extract_root_motion(nullptr, g.ctx, valid, d, &out, absolute, acc, cycle));
}

TEST(cover_motion_node, aSaveKeepsTheMoveAndTheTrackAndFreeingInsideTheArenaLeavesItsMemory) {
    cover_rig g;
    g.node.update(&g.slot, 1000, 1300, g.ctx, nullptr);
    g.ctx.now_ms = 1300;
    const std::vector<uint8_t> bytes = saved(g.node, g.slot, g.ctx);
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    // Loading into an empty slot makes a second instance, which the rig doesn't know about. The
    // test has to destroy it itself.
    ASSERT_TRUE(g.node.load_instance_state(&back, nullptr, *rd, 0, g.ctx));
    auto* b = static_cast<cover_motion_state*>(back);
    EXPECT_EQ(b->move.flags, g.s().move.flags);
    EXPECT_FLOAT_EQ(b->move.pos_target.z, 2.0f);
    EXPECT_FLOAT_EQ(b->move.progress, g.s().move.progress);
    EXPECT_FLOAT_EQ(b->cur_time_f, g.s().cur_time_f);
    EXPECT_EQ(saved(g.node, back, g.ctx), bytes);
    g.node.destroy_instance(&back, g.ctx);

    // A record in the preallocated area: freeing it lowers the count and leaves the bytes.
    alignas(16) static uint8_t arena[1024];
    // A fill pattern makes any write to the area visible, such as clearing or freeing the record.
    std::memset(arena, 0xA5, sizeof arena);
    g.st.arena = arena;
    g.st.arena_size = sizeof arena;
    // The record inside the arena was never created through the node, so nothing was added to the
    // count for it. The destroy below still subtracts one instance_size, and the old count is put
    // back at the end.
    const int32_t before = g.st.instance_bytes;
    void* inside = arena;
    g.node.destroy_instance(&inside, g.ctx);
    EXPECT_EQ(inside, nullptr);
    EXPECT_EQ(g.st.instance_bytes, before - int32_t(g.node.instance_size()));
    EXPECT_EQ(arena[0], 0xA5);
    // The storage is returned to its state without an arena before the rig's destructor stops the
    // real instance.
    g.st.arena = nullptr;
    g.st.arena_size = 0;
    g.st.instance_bytes = before;
}

// ---- the parameter source -----------------------------------------------------------------------------

struct param_rig : rig {
    param_motion_node node;
    void* slot = nullptr;
    param_rig() { node.set_param(2, str_shared("motion")); }
    ~param_rig() {
        if (slot) node.stop_instance(&slot, 0, ctx, true);
    }
    // Kept out of the constructor because starting reads the parameter: a test sets slot 2 first,
    // then starts.
    void start(uint32_t at = 1000) {
        node.start_instance(&slot, at, ctx, str_shared());
        ASSERT_NE(slot, nullptr);
    }
    param_motion_instance& p() { return *static_cast<param_motion_instance*>(slot); }
    // The second slot holds the motion being faded to, or the only one once the fade is over. The
    // first holds the motion being left and is null when no change is under way.
    motion_player_state* to() { return static_cast<motion_player_state*>(p().second); }
    motion_player_state* from() { return static_cast<motion_player_state*>(p().first); }
    // Both passes; the first pass's step end.
    uint32_t step(uint32_t a, uint32_t b) {
        // advance takes the step's end by reference and may pull it back to where a change begins
        // or a fade completes. update must then use the shortened end, so the order of the two
        // passes matters.
        node.advance(&slot, a, b, 0, nullptr, ctx);
        node.update(&slot, a, b, ctx, nullptr);
        return b;
    }
};

TEST(param_motion_node, aValueThatNamesNoMotionPlaysNothingAndAnswersNoPhase) {
    struct row {
        const char* what;
        bool fp32, resolved;
    } rows[] = {{"a float", true, true}, {"an unresolved parameter", false, false}};
    for (const row& r : rows) {
        param_rig g;
        if (r.fp32) g.params[2].set_fp32(1.0f);
        // 0xFFFF is the index of a parameter that couldn't be resolved, the counterpart of the
        // 0xFFFF that stands for no motion.
        if (!r.resolved) g.node.set_param(0xFFFF, str_shared());
        g.start();
        EXPECT_EQ(g.p().next_motion, 0xFFFF) << r.what;
        EXPECT_EQ(g.p().second, nullptr) << r.what;
        // The all-ones time means that no fade is running. Other tests use it to see that a fade
        // has finished.
        EXPECT_EQ(g.p().last_update, 0xFFFFFFFFu) << r.what;
        float ph = 0.0f;
        bool loops = false;
        EXPECT_FALSE(g.node.phase(g.slot, g.ctx, ph)) << r.what;
        EXPECT_FALSE(g.node.is_looped(g.slot, g.ctx, loops)) << r.what;
        uint32_t due = 0;
        // With nothing playing any phase counts as reached, so the due time is the time passed in.
        EXPECT_TRUE(g.node.time_to_phase(g.slot, 0.5f, 1234, due)) << r.what;
        EXPECT_EQ(due, 1234u) << r.what;
        EXPECT_TRUE(g.node.can_restart(g.slot)) << r.what;
    }
}

TEST(param_motion_node, aChangeCutsTheStepToItsStartAndFadesFromTheOldMotion) {
    param_rig g;
    g.params[2] = motion_value(g.slow);
    g.start();
    ASSERT_NE(g.to(), nullptr);
    EXPECT_EQ(g.p().cur_motion, g.slow);
    g.step(1000, 2000); // accrue 2: the first fade is over in half a second
    EXPECT_EQ(g.p().last_update, 0xFFFFFFFFu);
    EXPECT_EQ(g.from(), nullptr);
    g.params[2] = motion_value(g.looped);
    uint32_t to = 2033;
    // The new motion is noticed at 2000, so the step asked to run to 2033 is cut to nothing. The
    // following zero-length update makes the switch, and the fade then gets its full time from
    // 2000 on.
    g.node.advance(&g.slot, 2000, to, 0, nullptr, g.ctx);
    EXPECT_EQ(to, 2000u);
    g.node.update(&g.slot, 2000, 2000, g.ctx, nullptr);
    EXPECT_EQ(g.p().cur_motion, g.looped);
    ASSERT_NE(g.from(), nullptr);
    EXPECT_EQ(g.from()->play_motion, g.slow);
    EXPECT_EQ(g.to()->play_motion, g.looped);
    // A restart is refused while both motions are held.
    EXPECT_FALSE(g.node.can_restart(g.slot));
    bool loops = false;
    ASSERT_TRUE(g.node.is_looped(g.slot, g.ctx, loops));
    EXPECT_FALSE(loops) << "frame 0 with the flag clear plays once";
    // The fade at the looped motion's accrue of 5: 100 ms reach half way.
    to = 2100;
    g.node.advance(&g.slot, 2000, to, 0, nullptr, g.ctx);
    EXPECT_EQ(to, 2100u);
    g.node.update(&g.slot, 2000, 2100, g.ctx, nullptr);
    EXPECT_NEAR(g.p().amount, 0.5f, 1e-4f);
    // The step that would pass 1 ends where the fade completes.
    to = 2500;
    g.node.advance(&g.slot, 2100, to, 0, nullptr, g.ctx);
    // From an amount of 0.5 the rest takes 0.5 / 5 = 100 ms, which gives 2200. The step ends one
    // millisecond later, so the amount has surely reached 1 and the old motion can be dropped.
    EXPECT_EQ(to, 2201u);
    g.node.update(&g.slot, 2100, to, g.ctx, nullptr);
    EXPECT_EQ(g.from(), nullptr);
    EXPECT_EQ(g.p().last_update, 0xFFFFFFFFu);
}

TEST(param_motion_node, instantRatesCompleteTheChangeInItsOwnStepAndSlowSpeedsFallBack) {
    param_rig g;
    g.params[2] = motion_value(g.instant);
    g.start();
    uint32_t to = 1100;
    g.node.advance(&g.slot, 1000, to, 0, nullptr, g.ctx);
    EXPECT_EQ(to, 1000u) << "cut to zero length";
    g.node.update(&g.slot, 1000, to, g.ctx, nullptr);
    // The fade is over although no time has passed: at such rates the zero-length step is enough.
    EXPECT_EQ(g.p().last_update, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(g.node.blend_speed(g.slot, g.ctx), 3.4028235e37f);
    const struct {
        // A stored speed counts only above 0.001. At 0.001 exactly, or at -1, the speed comes from
        // the motion's own rates instead, while 0.0011 is used as it is.
        float stored, speed;
    } rows[] = {{0.001f, 3.4028235e37f}, {0.0011f, 0.0011f}, {-1.0f, 3.4028235e37f}};
    for (const auto& r : rows) {
        g.p().trans_speed = r.stored;
        EXPECT_FLOAT_EQ(g.node.blend_speed(g.slot, g.ctx), r.speed) << r.stored;
    }
}

// With the flag clear, a value's speed code is kept in next_trans_speed and takes effect at the
// following change. With the flag set it applies to the change at hand. The steps below hand a
// kept speed from one change to the next, then run through the codes with the flag set.
TEST(param_motion_node, theValueChoosesTheChangeOversLoopingAndSpeed) {
    param_rig g;
    g.params[2] = change(g.slow, 0, 2, 0); // code 2: the next change fades at 5 per second
    g.start();
    EXPECT_FLOAT_EQ(g.p().next_trans_speed, 5.0f);
    EXPECT_FLOAT_EQ(g.p().trans_speed, -1.0f);
    // Flag clear, frame 0: never looped, at the kept speed.
    g.params[2] = change(g.looped, 0, 0, 0);
    g.step(1000, 1033);
    EXPECT_EQ(g.to()->forced_looping, 2);
    // The 5 kept from the first value is used up here. Code 0 brings no new speed, so the kept one
    // falls back to -1.
    EXPECT_FLOAT_EQ(g.p().trans_speed, 5.0f);
    EXPECT_FLOAT_EQ(g.p().next_trans_speed, -1.0f);
    // Code 4 with a frame asks the next change to find its own speed.
    g.params[2] = change(g.slow, 15, 4, 0);
    g.step(1033, 1066);
    // With the flag clear the frame decides the looping: frame 0 forces it off (2), while frame 15
    // gives 1 and makes 15 the last frame.
    EXPECT_EQ(g.to()->forced_looping, 1);
    EXPECT_EQ(g.to()->forced_last_frame, 15);
    EXPECT_FLOAT_EQ(g.p().next_trans_speed, -2.0f);
    g.params[2] = change(g.looped, 0, 0, 0);
    g.step(1066, 1100);
    EXPECT_FLOAT_EQ(g.p().trans_speed, 3.0f) << "no frame: the automatic speed is 3";
    // Flag set: the code's speed now, or the value's own, or the motions'.
    const struct {
        // Code 0 leaves the choice to the value's own speed: 0.5 is taken, but 0.0005 is too small
        // and yields -1, which leaves the rate to the motions.
        uint8_t code;
        float speed, expected;
    } rows[] = {
        {1, -1.0f, 2.0f}, {3, -1.0f, 10.0f}, {5, -1.0f, 1.7014117e38f}, {0, 0.5f, 0.5f}, {0, 0.0005f, -1.0f}};
    uint16_t next = g.slow;
    uint32_t t = 1100;
    for (const auto& r : rows) {
        g.params[2] = change(next, 0, r.code, 1, r.speed);
        g.step(t, t + 33);
        t += 33;
        EXPECT_FLOAT_EQ(g.p().trans_speed, r.expected) << int(r.code);
        EXPECT_EQ(g.p().trans_frame, 0) << int(r.code);
        // Alternates between the two ids so that each row names a motion other than the one
        // playing and really causes a change.
        next = next == g.slow ? g.looped : g.slow;
    }
}

TEST(param_motion_node, aSaveRestoresTheMotionsByNameAndAMissingOneAsNone) {
    param_rig g;
    g.params[2] = motion_value(g.slow);
    g.start();
    g.step(1000, 1100);
    // Changing the motion right before the save leaves both slots filled, so the archive has to
    // carry the old motion as well as the new one.
    g.params[2] = motion_value(g.looped);
    g.step(1100, 1150);
    g.ctx.now_ms = 1150;
    const std::vector<uint8_t> bytes = saved(g.node, g.slot, g.ctx);
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(g.node.load_instance_state(&back, nullptr, *rd, 0, g.ctx));
    auto* b = static_cast<param_motion_instance*>(back);
    EXPECT_EQ(b->cur_motion, g.looped);
    EXPECT_EQ(b->next_motion, g.looped);
    ASSERT_NE(b->first, nullptr);
    ASSERT_NE(b->second, nullptr);
    EXPECT_NEAR(b->amount, g.p().amount, 1e-6f);
    EXPECT_EQ(saved(g.node, back, g.ctx), bytes);
    g.node.stop_instance(&back, 1150, g.ctx, true);

    // Another model's skeleton without "looped": the motion loads as none.
    rig other;
    param_motion_node n2;
    n2.set_param(2, str_shared("motion"));
    rd = test_support::archive_reader(bytes);
    // Has "slow" but not "looped", and its ids are its own, so the saved motions can be matched
    // only by name. The load still succeeds and reports the missing one as 0xFFFF.
    ref_ptr<skeleton> lean{new skeleton};
    lean->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
    ASSERT_TRUE(lean->create_motion_set());
    lean->motions()->add(str_shared("slow"), clip(2.0f, 4.0f));
    other.ctx.skeleton_desc = lean.get();
    void* lean_back = nullptr;
    ASSERT_TRUE(n2.load_instance_state(&lean_back, nullptr, *rd, 0, other.ctx));
    EXPECT_EQ(static_cast<param_motion_instance*>(lean_back)->cur_motion, 0xFFFF);
    // Stopped here while the lean skeleton still exists; the context only points to it.
    n2.stop_instance(&lean_back, 1150, other.ctx, true);
}

// A one-second motion whose root walks 1 m along z, marked "a" at 0.25 s and "b" at 0.75 s.
motion* marked_clip() {
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 31;
    // Rates this high let the first fade finish in a zero-length step, so the seek test works with
    // a single motion from the start.
    d.accrue = d.falloff = 1000.0f;
    d.has_root = true;
    d.root_translation.kind = track_float_keys;
    d.root_translation.comps = 3;
    // Two keys, (0, 0, 0) at 0 s and (0, 0, 1) at 1 s. In between, the root's z equals the time
    // and, as the clip lasts one second, also the phase: at mark "a" it is 0.25.
    for (float t : {0.0f, 1.0f}) {
        d.root_translation.times.push_back(t);
        for (float v : {0.0f, 0.0f, t})
            d.root_translation.values.push_back(v);
    }
    d.events.push_back(motion_event{0.25f, str_shared("a"), 1});
    d.events.push_back(motion_event{0.75f, str_shared("b"), 2});
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes));
    return motion::load(bytes.data(), bytes.size(), "marked clip");
}

TEST(param_motion_node, aSeekThatMovesThePhasePutsTheMovesWindowWhereItLands) {
    struct row {
        const char* what;
        const char* a;
        const char* b;
        float jump_from, jump_to; // the window before the seek
        bool seeks;
        float phase, want_from, want_to; // after
        bool from_pose, to_pose;         // the window's end took the root pose where the seek landed
    } rows[] = {
        {"the nearer mark ahead of the window's start moves the start", "a", "b", 0.0f, 0.9f, true, 0.25f,
         0.25f, 0.9f, true, false},
        {"past the window's end it moves the end as well", "b", "none", 0.0f, 0.5f, true, 0.75f, 0.75f,
         0.751f, true, true},
        {"behind the window's start the start stays", "a", "none", 0.5f, 0.9f, true, 0.25f, 0.5f, 0.9f, false,
         false},
        {"marks the motion lacks seek nothing", "x", "y", 0.0f, 0.9f, false, 0.0f, 0.0f, 0.9f, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        param_rig g;
        const uint16_t marked = g.s->motions()->add(str_shared("marked"), marked_clip());
        g.params[2] = motion_value(marked);
        g.start();
        // A zero-length step completes the first fade and leaves the phase at 0, the point from
        // which the marks are searched.
        g.step(1000, 1000);
        float ph = 1.0f;
        ASSERT_TRUE(g.node.phase(g.slot, g.ctx, ph));
        ASSERT_NEAR(ph, 0.0f, 1e-5f);
        move_ideal& m = g.p().move;
        m.jump_from = r.jump_from;
        m.jump_to = r.jump_to;
        // The clip's root never has a negative z, so an end that still reads -1 was not given a
        // new pose.
        m.at_from.translation = m.at_to.translation = {0.0f, 0.0f, -1.0f, 0.0f};
        EXPECT_EQ(g.node.seek_between_events(g.slot, g.ctx, str_shared(r.a), str_shared(r.b)), r.seeks);
        ASSERT_TRUE(g.node.phase(g.slot, g.ctx, ph));
        EXPECT_NEAR(ph, r.phase, 1e-4f);
        EXPECT_NEAR(m.jump_from, r.want_from, 1e-5f);
        EXPECT_NEAR(m.jump_to, r.want_to, 1e-5f);
        // The motion's own root at the landing time, -1 for an end left alone.
        const motion* mo = g.s->get_motion(marked);
        quatf turn;
        vec4f at;
        motion_root_at(*mo, r.phase * mo->length(), turn, at);
        EXPECT_NEAR(m.at_from.translation.z, r.from_pose ? at.z : -1.0f, 1e-4f);
        EXPECT_NEAR(m.at_to.translation.z, r.to_pose ? at.z : -1.0f, 1e-4f);
        if (!r.seeks) continue;
        // Seeking again to where it stands moves no phase, so the window keeps what it holds now.
        m.jump_from = 0.0f;
        m.at_from.translation.z = -1.0f;
        EXPECT_TRUE(g.node.seek_between_events(g.slot, g.ctx, str_shared(r.a), str_shared(r.b)));
        EXPECT_EQ(m.jump_from, 0.0f);
        EXPECT_EQ(m.at_from.translation.z, -1.0f);
    }
}

// Factories are found by the crc32 of the full key, so the spelling with a space is a different
// key and must find nothing.
TEST(anim_node_registry, theSteeringSourcesLoadUnderTheirKeysOnly) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    const struct {
        const char* key;
        bool found;
    } rows[] = {{"source/cover_motion", true},
                {"source/param_motion", true},
                {"source/cover motion", false},
                {"source/param motion", false}};
    for (const auto& r : rows) {
        anim_node_factory* f = reg.find(crc32(r.key, std::strlen(r.key)));
        EXPECT_EQ(f != nullptr, r.found) << r.key;
        if (!f) continue;
        anim_node* n = f->create();
        ASSERT_NE(n, nullptr);
        // The cover source answers this query too, not only the parameter source.
        EXPECT_NE(n->as_param_motion(), nullptr) << r.key;
        // A created node belongs to the caller, who has to delete it.
        delete n;
    }
    reg.clear();
}

TEST(anim_node_registry, aCloneCopiesTheMotionItsForcedValuesAndTheDestination) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    auto factory = [&](const char* key) { return reg.find(crc32(key, std::strlen(key))); };
    // The fields are given distinctive values so that one the clone fails to copy shows up in the
    // checks below.
    cover_motion_node cover;
    cover.set_motion(7, str_shared("duck"));
    cover.set_cached_speed(1.5f);
    cover.set_frames(3, 20);
    cover.set_flags(uint8_t(source_looped | source_cover_bit), 1);
    cover.block().pos_target = 4;
    cover.block().pos_name = str_shared("cover");
    cover.block().freeze_posrot_targets = true;
    anim_node_factory* f = factory("source/cover_motion");
    ASSERT_NE(f, nullptr);
    // clone returns the base type. The cast relies on the factory having been looked up under the
    // key of the source's own class.
    auto* c = static_cast<cover_motion_node*>(f->clone(cover));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->motion_id(), 7);
    EXPECT_STREQ(c->motion_name().c_str(), "duck");
    EXPECT_FLOAT_EQ(c->cached_speed(), 1.5f);
    EXPECT_EQ(c->first_frame(), 3);
    EXPECT_EQ(c->last_frame(), 20);
    EXPECT_EQ(c->flags(), cover.flags());
    EXPECT_EQ(c->flags2(), 1);
    EXPECT_EQ(c->block().pos_target, 4);
    EXPECT_TRUE(c->block().freeze_posrot_targets);
    delete c;
    param_motion_node param;
    param.set_param(2, str_shared("motion"));
    param.block().move_to = false;
    f = factory("source/param_motion");
    ASSERT_NE(f, nullptr);
    auto* p = static_cast<param_motion_node*>(f->clone(param));
    ASSERT_NE(p, nullptr);
    // The parameter index is checked through its effect: slot 2 alone names a motion, so a clone
    // reading another slot wouldn't return slow's id.
    rig g;
    g.params[2] = motion_value(g.slow);
    EXPECT_EQ(p->requested_motion(g.ctx), g.slow) << "the clone reads the same parameter";
    EXPECT_FALSE(p->block().move_to);
    delete p;
    reg.clear();
}

} // namespace
