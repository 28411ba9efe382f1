/*
 * Drives npc_ph_skeleton through a fake owner that answers its questions from plain fields and
 * records each order it receives. The fixture binds a skeleton to that owner and gives its
 * character a known speed; the tests then set fields, tick a hand-driven clock and compare the
 * recorded calls with worked-out numbers. They cover the handover from walking character to
 * ragdoll, hits and pushes, placement, platforms, and what is written to an archive. Nothing
 * simulates physics here, so a "shell" is just a flag plus the calls made on it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/debug_msg_hook.h"

namespace {

struct self_entity final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
};

// An actor of 15 physics bones moving at a known speed.
struct actor final : ph_skeleton_owner {
    // Identity matters here: the skeleton compares platforms with this address, so an owner cannot
    // end up riding itself.
    physics_owner* physics_self() override { return &self; }
    const char* name() const override { return "npc_a"; }
    const char* model_name() const override { return "human.model"; }
    float health() const override { return hp; }
    // Health alone decides life in this fake, so a test kills the body by setting hp to 0 and
    // ticking once more.
    bool reports_alive() const override { return hp > 0.0f; }
    bool reports_dying() const override { return dying; }
    uint32_t dying_mask() const override { return dying ? 1u : 0u; }
    uint16_t dying_word() const override { return 0; }
    vec3f position() const override { return at; }
    bool has_motion_controller() const override { return false; }
    bool has_parent() const override { return false; }
    // Returns the full bone count even when it exceeds capacity, while writing no more than
    // capacity entries. That lets the caller notice an oversized model without its buffer being
    // overrun. Positions are a pure function of clock_s, so the speed between two samples taken at
    // different times is exactly bone_speed.
    int32_t physics_bone_positions(vec3f* out, uint32_t capacity) const override {
        for (uint32_t i = 0; i < uint32_t(bones) && i < capacity; ++i)
            out[i] = {float(i) + bone_speed.x * clock_s, bone_speed.y * clock_s, 0};
        return bones;
    }
    bool has_shell() const override { return shell; }
    bool shell_drives_bones() const override { return shell; }
    // Raises the flag at once, so has_shell answers true for the rest of the same update, as it
    // would with a real ragdoll.
    bool create_shell(const vec3f& p) override {
        shell = true;
        shell_at = p;
        return true;
    }
    void release_shell() override { shell = false; }
    // Per-bone speeds land here and a single speed for the whole body in
    // shell_set_linear_velocity; the tests tell the two death paths apart by which one was filled.
    void shell_set_element_velocity(uint32_t b, const vec3f& v) override { element_v.push_back({b, v}); }
    void shell_set_linear_velocity(const vec3f& v) override {
        whole_v = v;
        whole_set = true;
    }
    void shell_hit(const hit_desc& h) override { hits.push_back(h); }
    void start_death_animation(uint32_t m) override { death_anims.push_back(m); }
    void on_fall(float p) override { falls.push_back(p); }
    uint16_t entity_id(const physics_owner*) const override { return 0xFFFF; }
    physics_owner* entity_by_id(uint16_t) const override { return nullptr; }
    void queue_platform_reattach() override { ++reattach_queued; }
    void add_hit_force(float power, const vec3f& dir) override { forces.push_back({power, dir}); }
    std::vector<std::pair<float, vec3f>> forces;
    void attach_to_platform(physics_owner* p) override { attached_to.push_back(p); }
    uint32_t platform_parts(physics_owner* p, physics_owner** out, uint32_t capacity) override {
        // The qualified name runs the base class's own version; an unqualified call would recurse
        // into this override. Zero parts stands for a platform that cannot be ridden.
        return rideable ? ph_skeleton_owner::platform_parts(p, out, capacity) : 0;
    }
    void on_platform_left() override { ++left_platform; }
    bool rideable = true;
    int left_platform = 0;

    self_entity self;
    int reattach_queued = 0;
    std::vector<physics_owner*> attached_to;
    float hp = 100.0f, clock_s = 0.0f;
    bool dying = false, shell = false, whole_set = false;
    int32_t bones = 15;
    vec3f at{1, 2, 3}, shell_at{0, 0, 0}, whole_v{0, 0, 0}, bone_speed{2, -1, 0};
    std::vector<std::pair<uint32_t, vec3f>> element_v;
    std::vector<hit_desc> hits;
    std::vector<uint32_t> death_anims;
    std::vector<float> falls;
};

// At namespace scope because keep_message is a free function with no fixture to write to. SetUp
// clears it, so no test sees another's messages.
std::vector<std::string> messages;
void keep_message(const char* text) {
    messages.push_back(text);
}

class ph_skeleton_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Half extents: 0.9 upwards makes a body 1.8 tall.
        params.character.box_size[0] = {0.3f, 0.9f, 0.3f};
        params.after_death_velocity_factor = 0.5f;
        params.fatal_impulse_factor = 3.0f;
        params.shot_up_factor = 0.5f;
        messages.clear();
        debug_msg_set_hook(keep_message);
    }
    // The hook is global state and would otherwise stay installed after the fixture is gone.
    void TearDown() override { debug_msg_set_hook(nullptr); }
    // A skeleton whose character walked at 2 units a second along x.
    npc_ph_skeleton& make() {
        skel = std::make_unique<npc_ph_skeleton>(0, &npc, nullptr, nullptr, &params);
        skel->bind();
        skel->character()->request_activation();
        // A step of 0.2 in 0.1 s gives the 2 units a second, and also leaves the character at x =
        // 0.2, which the placement test relies on. The character is activated before it is moved.
        skel->character()->move_via_locked(nullptr, {0, 0, 0}, {0.2f, 0, 0}, 0.1f);
        return *skel;
    }
    // Sets the owner's clock and the skeleton's time together; if they drifted apart, speeds
    // derived from the samples would no longer equal bone_speed.
    void tick(uint32_t now_ms, uint32_t frame = 1) {
        npc.clock_s = float(now_ms) / 1000.0f;
        skel->update(16, now_ms, frame);
    }
    ph_skeleton_params params;
    actor npc;
    // Declared last so that it is destroyed first, while the owner and parameters it points to
    // still exist.
    std::unique_ptr<npc_ph_skeleton> skel;
};

TEST_F(ph_skeleton_test, aBodyWithTwoSamplesFallsWithItsBonesSpeeds) {
    make();
    tick(1000);
    tick(1100); // too soon for a second sample
    EXPECT_EQ(skel->bone(0).count, 1);
    tick(1300);
    ASSERT_EQ(skel->bone(0).count, 2);
    EXPECT_EQ(skel->bone_count, 15);
    npc.hp = 0;
    tick(1316);
    ASSERT_TRUE(npc.shell);
    ASSERT_EQ(npc.element_v.size(), 15u);
    // Bone 3 is at x = 5.0 at 1.0 s and 5.6 at 1.3 s: 0.6 over 0.3 s is 2. In y it goes from -1.0
    // to -1.3, giving -1.
    EXPECT_NEAR(npc.element_v[3].second.x, 2.0f, 1e-3f);
    EXPECT_NEAR(npc.element_v[3].second.y, -1.0f, 1e-3f);
    EXPECT_FALSE(npc.whole_set);
}

TEST_F(ph_skeleton_test, aBodyDyingOnItsFirstFrameTakesTheCharactersSpeed) {
    make();
    npc.hp = 0;
    tick(1000);
    ASSERT_TRUE(npc.shell);
    ASSERT_TRUE(npc.whole_set);
    // The character's 2 units a second, times after_death_velocity_factor 0.5, times 1.625, comes
    // to 1.625.
    EXPECT_NEAR(npc.whole_v.x, 2.0f * 0.5f * 1.625f, 1e-4f);
    EXPECT_TRUE(npc.element_v.empty());
    EXPECT_FALSE(skel->character()->is_active()) << "the character makes way for the ragdoll";
}

TEST_F(ph_skeleton_test, twoSamplesAtOneTimeGiveTheBoneNoSpeed) {
    make();
    tick(0);
    tick(0); // the clock's start: both samples at 0
    ASSERT_EQ(skel->bone(0).count, 2);
    npc.hp = 0;
    tick(16);
    // With no time between the samples there is no speed to divide out, and two samples also rule
    // out falling back to the character's speed, so neither setter is called.
    EXPECT_TRUE(npc.element_v.empty());
    EXPECT_FALSE(npc.whole_set);
}

TEST_F(ph_skeleton_test, aShrinkingBoneListForgetsTheBonesItLost) {
    make();
    npc.bones = 20;
    tick(1000);
    npc.bones = 10;
    tick(1300);
    EXPECT_EQ(skel->bone_count, 10);
    // Stale counts would matter if the list grew again: an old position would pair with a new one
    // and yield a false speed.
    for (uint32_t i = 10; i < 20; ++i)
        EXPECT_EQ(skel->bone(i).count, 0) << i;
    EXPECT_EQ(skel->bone(9).count, 2);
}

TEST_F(ph_skeleton_test, tooManyBonesAreReportedAndNotTracked) {
    make();
    npc.bones = 33;
    tick(1000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "!![PhysX]: npc_a has too many physic bones! Check human.model");
    EXPECT_EQ(skel->bone_count, 0);
}

TEST_F(ph_skeleton_test, theFatalHitIsShotUpAndScaledUnlessPositioned) {
    struct row {
        uint16_t flags;
        float power;
        bool raised;
    };
    for (const row r : {row{0, 30.0f, true}, row{hit_flag_positioned, 10.0f, false}}) {
        SCOPED_TRACE(r.flags);
        // Assigns into the same object, so the address the skeleton is given stays valid while the
        // recorded calls and the shell flag start afresh.
        npc = actor();
        make();
        npc.hp = 0;
        hit_desc h;
        h.power = 10.0f;
        h.flags = r.flags;
        h.direction = normal16_pack(1.0f, 0.0f, 0.0f);
        skel->on_fatal_hit(h, 1);
        ASSERT_EQ(npc.hits.size(), 1u);
        // Unpositioned, 10 times fatal_impulse_factor 3 is 30; a positioned hit keeps its 10.
        EXPECT_FLOAT_EQ(npc.hits[0].power, r.power);
        const normal16_vec d = normal16_unpack(npc.hits[0].direction);
        EXPECT_EQ(d.y > 0.3f, r.raised);
    }
}

TEST_F(ph_skeleton_test, aLiveAttackersPushMovesTheCharacterFlatAndCapped) {
    // Held for the whole loop so that the hits' initiator refers to an object that is still alive.
    ref_ptr<ref_object> shooter(new ref_object);
    struct row {
        uint8_t type;
        bool initiator, shell;
        vec3f dir;
        float power;
        bool pushed;
        float pushed_power;
        vec3f pushed_dir;
    } rows[] = {
        {1, true, false, {0.6f, 0.8f, 0}, 50, true, 50, {1, 1.3333f, 0}},
        {1, true, false, {0, 1, 0}, 500, true, 300, {0, 1, 0}}, // no horizontal part to scale by
        {1, true, false, {0, 0, -1}, -5, true, 0, {0, 0, -1}},
        {1, false, false, {1, 0, 0}, 50, false, 0, {}},
        {0, true, false, {1, 0, 0}, 50, false, 0, {}},
        {1, true, true, {1, 0, 0}, 50, false, 0, {}}, // a ragdoll takes the hit itself
    };
    for (const row& r : rows) {
        npc = actor();
        make();
        // Set after the reset and make, since both the flag and the skeleton are renewed for each
        // row.
        npc.shell = r.shell;
        hit_desc h;
        h.type = r.type;
        h.power = r.power;
        if (r.initiator) h.initiator.set_object(shooter.get());
        h.direction = normal16_pack(r.dir.x, r.dir.y, r.dir.z);
        skel->on_hit(h);
        ASSERT_EQ(npc.forces.size(), r.pushed ? 1u : 0u) << int(r.type) << " " << r.power;
        EXPECT_EQ(npc.hits.size(), r.shell ? 1u : 0u);
        if (!r.pushed) continue;
        EXPECT_FLOAT_EQ(npc.forces[0].first, r.pushed_power);
        // Within what the 16-bit direction keeps.
        EXPECT_NEAR(npc.forces[0].second.x, r.pushed_dir.x, 0.05f) << r.power;
        EXPECT_NEAR(npc.forces[0].second.y, r.pushed_dir.y, 0.05f) << r.power;
        EXPECT_NEAR(npc.forces[0].second.z, r.pushed_dir.z, 0.05f) << r.power;
    }
}

TEST_F(ph_skeleton_test, aFreshPlacementIsThePositionForThreeFrames) {
    make();
    // Asked at frame 0 on purpose: a skeleton without a placement must not pass for one placed at
    // frame 0.
    EXPECT_FLOAT_EQ(skel->current_position(0).x, 0.2f) << "never placed";
    skel->placed({7, 0, 0}, 10);
    struct row {
        uint32_t frame;
        float x;
    };
    // Placed at frame 10, it holds for 10, 11 and 12. Frame 9 comes before the placement and must
    // not count as fresh; in uint32_t, 9 - 10 wraps to a huge number instead of -1.
    for (const row r : {row{10, 7.0f}, row{11, 7.0f}, row{12, 7.0f}, row{13, 0.2f}, row{9, 0.2f}}) {
        SCOPED_TRACE(r.frame);
        EXPECT_FLOAT_EQ(skel->current_position(r.frame).x, r.x);
    }
}

TEST_F(ph_skeleton_test, aPlatformConnectionQueuesTheReattachThatHangsTheOwnerOnIt) {
    make();
    self_entity lift;
    skel->connect_to_platform(&npc.self);
    skel->connect_to_platform(nullptr);
    EXPECT_EQ(npc.reattach_queued, 0) << "neither itself nor nothing is a platform";
    skel->reattach_to_platform();
    EXPECT_TRUE(npc.attached_to.empty());
    skel->connect_to_platform(&lift);
    EXPECT_EQ(npc.reattach_queued, 1);
    EXPECT_EQ(skel->platform(), &lift);
    skel->reattach_to_platform();
    ASSERT_EQ(npc.attached_to.size(), 1u);
    EXPECT_EQ(npc.attached_to[0], &lift);
    skel->disconnect_from_platform();
    EXPECT_EQ(npc.left_platform, 1) << "leaving queues the owner's deferred action";
    skel->disconnect_from_platform();
    EXPECT_EQ(npc.left_platform, 1) << "once";
    skel->reattach_to_platform();
    EXPECT_EQ(npc.attached_to.size(), 1u) << "a call still queued after the platform went finds none";
    // A platform without a model to ride is not taken.
    npc.rideable = false;
    skel->connect_to_platform(&lift);
    // Being refused also means the skeleton keeps no pointer to lift, a local that dies before the
    // skeleton does.
    EXPECT_EQ(skel->platform(), nullptr);
    EXPECT_EQ(npc.reattach_queued, 1);
}

TEST_F(ph_skeleton_test, theDynamicStateRoundTripsAndWithoutAPlatformSaysSo) {
    make();
    skel->death_anim_on = true;
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        ASSERT_TRUE(skel->io_dynamic(*w));
        ASSERT_TRUE(skel->save(*w));
    }
    const std::vector<uint8_t> bytes(storage->bytes(), storage->bytes() + storage->content_length());
    {
        // Read field by field: the character's state, then the skeleton's keys.
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        uint8_t b8 = 0;
        uint16_t ladder = 0, platform = 0;
        // Each starts at the opposite of what is expected, so a read that leaves a value untouched
        // fails the checks below.
        bool anim = false, connected = true, dying = true;
        // The reads follow the order of writing. b8 is reused because those fields matter here
        // only for reaching the next ones.
        io(*r, "env", b8);
        io(*r, "old_env", b8);
        io(*r, "cur_box", b8);
        io(*r, "ladder", ladder);
        io(*r, "moving_mode", b8);
        io(*r, "_death_anim_on", anim);
        io(*r, "_platform", platform);
        io(*r, "_connected2platform", connected);
        io(*r, "ph_dying", dying);
        ASSERT_FALSE(r->failed());
        EXPECT_TRUE(anim);
        // 0xFFFF is the id written when there is no platform.
        EXPECT_EQ(platform, 0xFFFF);
        EXPECT_FALSE(connected);
        EXPECT_FALSE(dying);
    }
    npc_ph_skeleton other(0, &npc, nullptr, nullptr, &params);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    // io_dynamic wrote first, so a reader at the start of the bytes lines up with it; what save
    // appended is left unread.
    ASSERT_TRUE(other.io_dynamic(*r));
    EXPECT_TRUE(other.death_anim_on);
}

TEST_F(ph_skeleton_test, theParameterBlockRoundTrips) {
    params.jump_speed = 4.5f;
    params.character.crash_vel_max = 12.0f;
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        ASSERT_TRUE(params.io(*w));
    }
    ph_skeleton_params back;
    ref_ptr<archive_stream> r =
        archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
    // The same io method serves both ways, the stream deciding whether it writes or reads. The 0.5
    // and 0.9 checked below come from SetUp.
    ASSERT_TRUE(back.io(*r));
    EXPECT_FLOAT_EQ(back.jump_speed, 4.5f);
    EXPECT_FLOAT_EQ(back.shot_up_factor, 0.5f);
    EXPECT_FLOAT_EQ(back.character.crash_vel_max, 12.0f);
    EXPECT_FLOAT_EQ(back.character.box_size[0].y, 0.9f);
}

TEST_F(ph_skeleton_test, theBodyKindOfAFlaggedObjectIsFour) {
    // With 0x10 set the result is 4 although the second argument is 0; with 0x01 the second
    // argument comes back as it is.
    EXPECT_EQ(ph_skeleton_kind(0x10, 0), 4u);
    EXPECT_EQ(ph_skeleton_kind(0x01, 2), 2u);
}

} // namespace
