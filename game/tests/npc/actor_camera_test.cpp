#include "core/delayed/delayed_call_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/npc/actor/actor_camera.h"
#include "physics/u_character/physics_character.h"
#include "testing/debug_msg_hook.h"

extern console_var<float> cam_anim_box_factor;

namespace {

// A character whose boxes the test sets.
struct boxed final : iphysics_character {
    // Writes the low and high corners of the first box, from which the camera takes the
    // character's height.
    void set(const vec3f& lo, const vec3f& hi) {
        boxes_[0][0] = {lo.x, lo.y, lo.z, 0};
        boxes_[0][1] = {hi.x, hi.y, hi.z, 0};
    }
};

struct actor final : actor_camera_owner {
    const char* camera_owner_name() const override { return "actor"; }
    bool camera_owner_alive() const override { return alive; }
    bool camera_owner_has_parent() const override { return false; }
    const iphysics_character* camera_character() const override { return &body; }
    float camera_height_factor() const override { return 0.9f; }
    // The sideways 0.1 matters: the eye test expects x to stay at the actor's 3.0, so it would
    // show this part leaking in.
    vec3f camera_bone_position() const override { return {0.1f, 1.6f, 0.2f}; }
    void camera_bone_world(vec3f& p, vec3f& f, vec3f& a) const override {
        p = {0, 0.3f, 0};
        f = {0, 0, 1};
        a = {0, 0, 0};
    }
    // Only shifts by the actor's place, with no turn, so world positions can be worked out by
    // adding.
    vec3f camera_to_world(const vec3f& p) const override { return at + p; }
    matrix camera_attach_offset(const void*, uint16_t) const override { return matrix::identity(); }
    vec3f head_angles() const override { return head; }
    void set_head_angles(const vec3f& a) override { head = a; }
    vec3f body_angles() const override { return body_a; }
    void set_body_angles(const vec3f& a) override { body_a = a; }
    void look_deltas(float, float, float) override {}
    float frame_seconds() const override { return 1.0f / 60.0f; }
    boxed body;
    bool alive = true;
    vec3f at{3, 0, 4}, head{0, 0, 0}, body_a{0, 0, 0};
};

// The message hook is a plain function without an object to carry a list, so the texts are
// gathered here.
std::vector<std::string> messages;
void keep_message(const char* text) {
    messages.push_back(text);
}

int notices = 0;
struct notice_counter {
    void hit() { ++notices; }
};
// The delegates hold this object's address, so it lives as long as the program and outlasts any
// camera or queue that keeps one.
notice_counter counter;
delegate counting() {
    return make_member_delegate<&notice_counter::hit>(&counter);
}

class actor_camera_test : public ::testing::Test {
  protected:
    void SetUp() override {
        owner.body.set({-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f});
        // Later steps use the modes, so a failure here ends the test. The message hook goes in
        // afterwards, so the list starts empty for the test body.
        ASSERT_TRUE(cam.create_modes(nullptr));
        messages.clear();
        notices = 0;
        debug_msg_set_hook(keep_message);
    }
    // The hook is global to the process and would otherwise go on collecting messages from other
    // tests.
    void TearDown() override { debug_msg_set_hook(nullptr); }
    // Declared before cam, which is given its address: members are built in this order and
    // destroyed in reverse, so the owner outlives the camera.
    actor owner;
    actor_camera cam{&owner};
    int entity_a = 0, entity_b = 0, source_a = 0, source_b = 0;
};

TEST_F(actor_camera_test, aSpeedAbove1000SwitchesAtOnce) {
    struct row {
        float speed, start;
    };
    // 1000 is still a blend, starting at 0 and finished by one update of 0.001 s, as 1000 * 0.001
    // = 1. From 1000.5 up, amount is 1 before any update.
    for (const row r : {row{1000.0f, 0.0f}, row{1000.5f, 1.0f}, row{3.4028235e38f, 1.0f}}) {
        SCOPED_TRACE(r.speed);
        cam.set_active(camera_look, r.speed, 0);
        EXPECT_FLOAT_EQ(cam.amount, r.start);
        cam.update(0.001f);
        EXPECT_FLOAT_EQ(cam.amount, 1.0f) << "a millisecond at 1000 per second ends the blend";
    }
}

TEST_F(actor_camera_test, theEyeSitsAtTheNaturalHeightAndFollows15PercentOfAChange) {
    EXPECT_NEAR(cam.natural_height(), 1.8f * 0.9f, 1e-5f);
    cam.set_active(camera_first_eye, 3.4e38f, 0);
    cam.update(0.016f);
    EXPECT_NEAR(cam.position.y, 1.62f, 1e-4f);
    EXPECT_NEAR(cam.position.x, 3.0f, 1e-5f) << "the camera bone has no sideways pull by default";
    owner.body.set({-0.3f, 0, -0.3f}, {0.3f, 0.8f, 0.3f}); // crouched: 0.72
    // The share is taken per update, not per second: 0.016 s and 0.5 s move the height by the same
    // fraction. From 1.62 toward 0.72 the first step is -0.135, to 1.485, and the second -0.11475,
    // to about 1.370.
    for (const float dt : {0.016f, 0.5f}) {
        const float before = cam.prev_height;
        cam.update(dt);
        EXPECT_NEAR(cam.prev_height - before, 0.15f * (0.72f - before), 1e-5f) << dt;
    }
    EXPECT_FLOAT_EQ(cam_anim_box_factor.default_value(), 0.03f);
}

TEST_F(actor_camera_test, anExclusiveAttachmentInterruptedSaysByWhom) {
    // False does not mean refused here. The attachment is taken, as the next calls show by
    // interrupting it, but attach returns true only while the locked mode is active.
    ASSERT_TRUE(cam.attach(&entity_a, 3, nullptr, 1.0f, false, 0, {}, true, &source_a, "lift", 1.0f) ==
                false);
    EXPECT_TRUE(messages.empty());
    // The second call repeats the first one's source and counts as interrupting itself; the third
    // comes from source_b. The bracketed end of the message comes from comparing these source
    // addresses, not the names.
    cam.attach(&entity_a, 3, nullptr, 1.0f, false, 0, {}, true, &source_a, "lift", 1.0f);
    cam.attach(&entity_b, 4, nullptr, 1.0f, false, 0, {}, true, &source_b, "crane", 1.0f);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "exclusive camera attach [lift] interrupted by camera attach [lift][itself]");
    EXPECT_EQ(messages[1], "exclusive camera attach [lift] interrupted by camera attach [crane][not-itself]");
    // One attach reaches two modes: the active one gets the target, and the locked one gets the
    // bone although it is not active.
    EXPECT_EQ(cam.active_mode()->target, &entity_b);
    EXPECT_EQ(cam.mode(camera_locked)->bone, 4u) << "the locked mode follows";
}

TEST_F(actor_camera_test, attachmentsToNothingAreRefused) {
    EXPECT_FALSE(cam.attach(nullptr, 3, nullptr, 1, false, 0, {}, false, nullptr, "", 1));
    // Bone 0xFFFF counts as no bone and is refused even with a valid target.
    EXPECT_FALSE(cam.attach(&entity_a, 0xFFFF, nullptr, 1, false, 0, {}, false, nullptr, "", 1));
    EXPECT_FALSE(cam.active_mode()->attached());
    cam.set_active(camera_locked, 3.4e38f, 0);
    EXPECT_TRUE(cam.attach(&entity_a, 2, nullptr, 1, false, 0, {}, false, nullptr, "", 1))
        << "true only when the locked mode is active";
}

TEST_F(actor_camera_test, detachingWithoutAnAttachmentNoticesAtOnce) {
    // No update is run: with nothing attached there is no way back to wait for, so the notice
    // comes from within detach.
    cam.detach(1.0f, false, counting(), nullptr, "");
    EXPECT_EQ(notices, 1);
}

TEST_F(actor_camera_test, arrivalAndReturnAreNoticedOnce) {
    cam.set_active(camera_locked, 3.4e38f, 0);
    cam.update(0.016f);
    cam.attach(&entity_a, 2, nullptr, 3.4e38f, false, 0, counting(), false, nullptr, "", 1);
    cam.update(0.016f);
    // The second update would repeat the notice if it were not dropped after its first call. The
    // same pair follows the detach below, where the total may rise only by one.
    cam.update(0.016f);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(cam.attached);
    cam.detach(3.4e38f, false, counting(), nullptr, "");
    cam.update(0.016f);
    cam.update(0.016f);
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(cam.attached);
}

TEST_F(actor_camera_test, cancellingTheNoticesTakesOnlyTheirQueuedCalls) {
    struct other_counter {
        int runs = 0;
        void hit() { ++runs; }
    } other;
    // Differs from the camera's notice in both object and method, and is queued between its two
    // entries, so removal has to pick by delegate and not by position.
    const delegate unrelated = make_member_delegate<&other_counter::hit>(&other);
    cam.attach(&entity_a, 2, nullptr, 1.0f, false, 0, counting(), false, nullptr, "", 1);
    delayed_call_queue q;
    q.add(cam.on_attached, 10);
    q.add(unrelated, 20);
    q.add(cam.on_attached, 30);
    cam.cancel_notices(&q);
    ASSERT_EQ(q.size(), 1u);
    // 100 is past all three due times, so any entry that had stayed in the queue would run now.
    q.run_due(100);
    EXPECT_EQ(notices, 0) << "the camera's notice never runs";
    EXPECT_EQ(other.runs, 1);
    cam.cancel_notices(nullptr); // without an engine queue: nothing to do, nothing broken
}

TEST_F(actor_camera_test, theStationLimitsReachTheStationCamera) {
    cam.set_station_limits({1, 2, 3}, {4, 5, 6}, 0.5f, 3);
    // The cast is unchecked and relies on the camera_station slot holding a station_camera_mode.
    const auto* s = static_cast<const station_camera_mode*>(cam.mode(camera_station));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->limit_a.y, 2.0f);
    EXPECT_EQ(s->limit_b.z, 6.0f);
    EXPECT_EQ(s->limit_value, 0.5f);
    EXPECT_EQ(s->limit_flags, 3u);
}

std::vector<uint8_t> saved(actor_camera& c) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        EXPECT_TRUE(c.io(*w));
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

TEST_F(actor_camera_test, aModesLimitsBlendOverTheirTimeOrChangeAtOnceAndResetToItsOwn) {
    camera_mode* m = cam.active_mode();
    ASSERT_NE(m, nullptr);
    // set_limits falls back on default_limits for a negative softness, and reset_limits copies
    // them into limits. A value other than the built-in one makes both visible.
    m->default_limits.softness = 0.25f;
    m->reset_limits();
    m->set_limits({-1, 1}, {0.1f, 0.1f}, {-0.5f, 0.5f}, {0, 0}, -1.0f, 0.0005f);
    EXPECT_EQ(m->limits.yaw.x, -1.0f) << "a blend below a millisecond is at once";
    EXPECT_EQ(m->limits.softness, 0.25f) << "a negative softness is the mode's own";

    m->set_limits({-2, 2}, {0, 0}, {-0.5f, 0.5f}, {0, 0}, 0.75f, 2.0f);
    // A timed change starts from the current limits and moves only in update, so nothing has
    // changed yet.
    EXPECT_EQ(m->limits.yaw.x, -1.0f);
    ASSERT_TRUE(cam.update(0.5f));
    // 0.5 s of 2 s is a quarter: yaw goes from -1 toward -2 and reaches -1.25, softness from 0.25
    // toward 0.75 and reaches 0.375.
    EXPECT_FLOAT_EQ(m->limits.yaw.x, -1.25f) << "a quarter of the way";
    EXPECT_FLOAT_EQ(m->limits.softness, 0.25f + 0.5f * 0.25f);
    // 5 s is far more than the 1.5 s left; the blend has to stop at the new limits instead of
    // running past them.
    cam.update(5.0f);
    EXPECT_EQ(m->limits.yaw.y, 2.0f) << "ends on the new limits";
    EXPECT_EQ(m->limits.softness, 0.75f);
    cam.update(1.0f);
    EXPECT_EQ(m->limits.yaw.y, 2.0f);
    m->reset_limits();
    EXPECT_EQ(m->limits.yaw.y, camera_limits().yaw.y);
    EXPECT_EQ(m->limits.softness, 0.25f);
}

TEST_F(actor_camera_test, theSavedStateRoundTripsWithoutTheExclusiveSource) {
    cam.set_active(camera_free, 2.0f, 0);
    cam.update(0.1f);
    cam.height_fixed = 1.25f;
    cam.third_person = 2;
    cam.attach(&entity_a, 3, nullptr, 1.0f, false, 0, {}, true, &source_a, "lift", 1.0f);
    const std::vector<uint8_t> bytes = saved(cam);
    // The loaded camera gets an owner and modes of its own, so nothing it reports can come from
    // the saved one. The modes are created before loading, since io fills existing ones.
    actor other_owner;
    actor_camera loaded(&other_owner);
    ASSERT_TRUE(loaded.create_modes(nullptr));
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(r && loaded.io(*r));
    EXPECT_EQ(loaded.active, camera_free);
    EXPECT_FLOAT_EQ(loaded.amount, cam.amount);
    EXPECT_FLOAT_EQ(loaded.speed, cam.speed);
    EXPECT_FLOAT_EQ(loaded.position.y, cam.position.y);
    EXPECT_FLOAT_EQ(loaded.height_fixed, 1.25f);
    EXPECT_EQ(loaded.third_person, 2);
    // The exclusive mark survives but the source does not: it is an address, which would mean
    // nothing in a later run.
    EXPECT_TRUE(loaded.attach_exclusive);
    EXPECT_EQ(loaded.attach_source, nullptr);
}

// A rider saved on a mounted gun loads looking from round the same pivots.
TEST_F(actor_camera_test, theStationCamerasPivotsAndLastYawRoundTrip) {
    cam.set_pivots({1, 2, 3}, {1, 2.5f, 3}, 1.75f, 0.1f);
    auto* s = static_cast<station_camera_mode*>(cam.mode(camera_station));
    ASSERT_NE(s, nullptr);
    // set_pivots does not take these two fields, so they are set by hand to values they would not
    // have by chance.
    s->last_yaw = -0.5f;
    s->side_factor = true;
    const std::vector<uint8_t> bytes = saved(cam);
    actor other_owner;
    actor_camera loaded(&other_owner);
    ASSERT_TRUE(loaded.create_modes(nullptr));
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(r && loaded.io(*r));
    const auto* l = static_cast<const station_camera_mode*>(loaded.mode(camera_station));
    EXPECT_EQ(l->hpivot.z, 3.0f);
    EXPECT_EQ(l->vpivot.y, 2.5f);
    EXPECT_EQ(l->hpivot_dist, 1.75f);
    EXPECT_EQ(l->vpivot_dist, 0.1f);
    EXPECT_EQ(l->last_yaw, -0.5f);
    EXPECT_TRUE(l->side_factor);
}

// The first-eye and locked modes follow a tracked object's turn: with none the view keeps the
// head's angles; a still object leaves them; one turn between two updates turns the view by it
// once, in the first two angles only, also while another mode is active; a load drops the object.
TEST_F(actor_camera_test, theFirstEyeAndLockedModesTurnTheViewOnceByATrackedObjectsTurn) {
    // Both slots must hold a tracking_camera_mode for these casts to be valid; the null check
    // below cannot tell a wrong type.
    auto* first = static_cast<tracking_camera_mode*>(cam.mode(camera_first_eye));
    auto* locked = static_cast<tracking_camera_mode*>(cam.mode(camera_locked));
    ASSERT_TRUE(first && locked);
    EXPECT_EQ(first->tracked, nullptr);
    cam.set_active(camera_first_eye, 3.4e38f, 0);
    owner.head = {0.1f, 0.5f, 0.0f};
    cam.update(0.016f);
    EXPECT_FLOAT_EQ(owner.head.x, 0.1f) << "no tracked object: the plain mode";
    EXPECT_FLOAT_EQ(owner.head.y, 0.5f);

    // The order is first, second, then their last seen values. Now and last are equal, so the
    // first update has no turn to apply. The mode keeps only this object's address, so it must
    // outlive the updates.
    tracked_angles turret{0.3f, -0.2f, 0.3f, -0.2f};
    first->tracked = &turret;
    cam.update(0.016f);
    EXPECT_FLOAT_EQ(owner.head.x, 0.1f) << "a still object leaves the angles";
    EXPECT_FLOAT_EQ(owner.head.y, 0.5f);
    turret.first = 0.4f, turret.second = 0.1f;
    cam.update(0.016f);
    // The turn is subtracted from the head: first moved by 0.1, so x goes from 0.1 to 0, and
    // second by 0.3, so y goes from 0.5 to 0.2. The update then stores the new angles as the last
    // ones, which keeps the next update from applying them again.
    EXPECT_NEAR(owner.head.x, 0.1f - 0.1f, 1e-6f);
    EXPECT_NEAR(owner.head.y, 0.5f - 0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(turret.last_first, 0.4f);
    EXPECT_FLOAT_EQ(turret.last_second, 0.1f);
    cam.update(0.016f);
    EXPECT_NEAR(owner.head.y, 0.2f, 1e-6f) << "the turn counts once";

    // The first eye is updated under another active mode too.
    cam.set_active(camera_look, 3.4e38f, 0);
    turret.second = 0.2f;
    cam.update(0.016f);
    EXPECT_NEAR(owner.head.y, 0.1f, 1e-6f);

    const std::vector<uint8_t> bytes = saved(cam);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(r && cam.io(*r));
    EXPECT_EQ(first->tracked, nullptr) << "a load drops the tracked object";
}

TEST_F(actor_camera_test, aStoredModeIndexPastTheSixLoadsAsTheFirst) {
    for (const uint8_t stored : {uint8_t(5), uint8_t(6), uint8_t(255)}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(stored));
        // Assigned past set_active, so cam may now hold an index with no mode behind it. It is
        // only saved in this state, never updated.
        cam.active = stored; // written as the byte it holds
        const std::vector<uint8_t> bytes = saved(cam);
        actor_camera loaded(&owner);
        ASSERT_TRUE(loaded.create_modes(nullptr));
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(r && loaded.io(*r));
        // 5 is the last valid index and is kept; 6 and 255 become 0, so active_mode has something
        // to return.
        EXPECT_EQ(loaded.active, stored < 6 ? int32_t(stored) : 0);
        ASSERT_NE(loaded.active_mode(), nullptr);
    }
}

} // namespace

// The station camera narrows its pitch limits as its yaw nears the yaw limit.
TEST(station_camera_steps, pitchLimitsNarrowTowardTheYawLimit) {
    // Used without a camera or an owner: the steps tested here need only the mode's own fields and
    // their arguments.
    station_camera_mode c;
    c.side_factor = true;
    const vec2f pitch{-1.0f, 0.8f}, yaw{-1.5f, 1.5f};
    struct row {
        // The ratio is 1 less the share of the yaw limit used, but at least 0.2. Pitch is scaled
        // by the ratio raised to factor, while weight is its square whatever the factor: at yaw
        // 0.75 of 1.5 the ratio is 0.5, scale 0.5 and weight 0.25.
        float last_yaw, factor, scale, weight;
    } rows[] = {{0.0f, 2.0f, 1.0f, 1.0f},
                {1.5f, 2.0f, 0.04f, 0.04f}, // at the limit: the minimum ratio 0.2, squared by the exponent
                {1.5f, 1.0f, 0.2f, 0.04f},
                {0.75f, 1.0f, 0.5f, 0.25f}};
    for (const row& r : rows) {
        c.last_yaw = r.last_yaw;
        float w = 0.0f;
        const vec2f p = c.vertical_pitch(pitch, yaw, r.factor, 0.2f, w);
        EXPECT_NEAR(p.x, -1.0f * r.scale, 1e-5f) << r.last_yaw << " " << r.factor;
        EXPECT_NEAR(p.y, 0.8f * r.scale, 1e-5f);
        EXPECT_NEAR(w, r.weight, 1e-5f);
    }
    c.side_factor = false;
    float w = 0.0f;
    EXPECT_EQ(c.vertical_pitch(pitch, yaw, 2.0f, 0.2f, w).x, -1.0f) << "without the side factor";
    // The weight is written in this case too, as 1, replacing the 0 it came in with.
    EXPECT_EQ(w, 1.0f);
    c.note_yaw(4.0f, 0.5f);
    // The second argument is taken off the first: 4.0 - 0.5 = 3.5, which is past pi and so wraps
    // to about -2.783.
    EXPECT_NEAR(c.last_yaw, 3.5f - 2.0f * 3.14159265f, 1e-3f) << "wrapped";

    vec3f pos{1.0f, 2.0f, 3.0f};
    c.correct_pivot(pos, vec3f{0.0f, 0.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f});
    EXPECT_EQ(pos.x, 1.0f) << "pivot distances of 0 leave the camera alone";
    EXPECT_EQ(pos.z, 3.0f);
    c.hpivot = vec3f{0.0f, 0.0f, 4.0f};
    c.hpivot_dist = 1.0f;
    c.correct_pivot(pos, vec3f{0.0f, 0.0f, 1.0f}, vec3f{0.0f, 0.0f, 1.0f});
    // The actor at z 1 is 3 from the pivot at z 4, and 4 - 3 = 1. The vertical distance is still
    // 0, so only the horizontal pivot acts.
    EXPECT_NEAR(pos.z, 1.0f, 1e-5f) << "the pivot less the actor's distance to it along the view";
}

namespace {

// A direction turned by the actor's angle offset: only an enabled record turns it, a fresh one by
// its tiny vertical angle alone; delta mode turns by the last deltas only when they apply; a view
// straight up keeps a yaw of 0.
TEST(camera_angle_offset_test, aDirectionTurnsOnlyByAnEnabledRecordsAnglesOrDeltas) {
    // Sine and cosine of the 0.5 radian turn in the rows below. A positive horizontal angle turns
    // +z toward -x, a positive vertical one turns it upward.
    const float s = std::sin(0.5f), c = std::cos(0.5f);
    struct row {
        const char* name;
        bool enabled, delta_mode, apply;
        float v, h, dv, dh;
        vec3f in, out;
    };
    // The delta rows carry a horizontal angle of 0.9 that must have no effect: delta mode looks
    // only at the last deltas, and with apply off it turns nothing. Straight up and down have no
    // horizontal part to take a yaw from.
    const row rows[] = {
        {"fresh, disabled", false, false, false, -1e-7f, 0, 0, 0, {0, 0, 1}, {0, 0, 1}},
        {"fresh, enabled", true, false, false, -1e-7f, 0, 0, 0, {0, 0, 1}, {0, -1e-7f, 1}},
        {"horizontal angle", true, false, false, 0, 0.5f, 0, 0, {0, 0, 1}, {-s, 0, c}},
        {"vertical angle", true, false, false, 0.5f, 0, 0, 0, {0, 0, 1}, {0, s, c}},
        {"deltas applied", true, true, true, 0, 0.9f, 0, -0.5f, {0, 0, 1}, {s, 0, c}},
        {"deltas not applied", true, true, false, 0, 0.9f, 0, -0.5f, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}},
        {"straight up", true, false, false, 0, 0, 0, 0, {0, 1, 0}, {0, 1, 0}},
        {"straight down", true, false, false, 0, 0, 0, 0, {0, -1, 0}, {0, -1, 0}},
    };
    for (const row& r : rows) {
        actor_camera_angle_offset o;
        o.set_enabled(r.enabled);
        o.set_delta_mode(r.delta_mode);
        o.apply_deltas = r.apply;
        o.view.first = r.v, o.view.second = r.h;
        o.last_delta_vert = r.dv, o.last_delta_horz = r.dh;
        vec3f d = r.in;
        // True in every row, also where nothing is turned, so the result does not tell whether the
        // direction changed.
        EXPECT_TRUE(o.offset_direction(d)) << r.name;
        EXPECT_NEAR(d.x, r.out.x, 1e-6f) << r.name;
        // The fresh row expects a turn of only 1e-7, which the usual tolerance of 1e-6 would
        // accept even if it were missing. Comparing the name pointers is enough to find that row,
        // as both come from the same array.
        EXPECT_NEAR(d.y, r.out.y, r.name == rows[1].name ? 1e-9f : 1e-6f) << r.name;
        EXPECT_NEAR(d.z, r.out.z, 1e-6f) << r.name;
    }
}

// Takes the base type but writes the whole of an actor's record, because save_state is chosen by
// the object's real type. The length check in the save test depends on this.
std::vector<uint8_t> saved_offset(camera_angle_offset& o, uint8_t flags) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        o.save_state(*w);
        EXPECT_FALSE(w->failed());
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Reset disables and zeroes the angles and seed only; a save keeps every field and each of the
// three flags, the actor's record its old values too; a record cut short loads nothing.
TEST(camera_angle_offset_test, resetKeepsTheBookkeepingAndSavesKeepEveryField) {
    actor_camera_angle_offset o;
    // In order: vertical, horizontal, last vertical, last horizontal. Reset clears the first two
    // and leaves the last two.
    o.view = {0.2f, 0.3f, 0.4f, 0.5f};
    o.vert_frac = 0.6f, o.horz_step = 0.7f, o.last_delta_vert = 0.8f, o.last_delta_horz = 0.9f;
    o.last_seed = 42;
    o.set_enabled(true);
    o.reset();
    EXPECT_FALSE(o.enabled);
    EXPECT_EQ(o.vertical(), 0.0f);
    EXPECT_EQ(o.horizontal(), 0.0f);
    EXPECT_EQ(o.last_seed, 0);
    EXPECT_EQ(o.vert_frac, 0.6f);
    EXPECT_EQ(o.horz_step, 0.7f);
    EXPECT_EQ(o.last_delta_vert, 0.8f);
    EXPECT_EQ(o.last_delta_horz, 0.9f);
    EXPECT_EQ(o.view.last_first, 0.4f);
    EXPECT_EQ(o.view.last_second, 0.5f);
    EXPECT_EQ(o.angles().x, 0.0f);
    // The horizontal delta comes back with its sign turned: 0.9 stored, -0.9 returned.
    EXPECT_EQ(o.last_deltas().y, -0.9f);

    // Counts through all eight combinations of the three flags, so one flag stored in another's
    // place shows in some round.
    for (uint8_t bits = 0; bits < 8; ++bits) {
        for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
            actor_camera_angle_offset a;
            // Every number in this record is different, so two fields swapped between saving and
            // loading cannot go unnoticed.
            a.view = {0.25f, -0.5f, 0.125f, -0.75f};
            a.vert_frac = 0.5f, a.horz_step = 2.0f, a.last_delta_vert = -1.0f, a.last_delta_horz = 1.5f;
            a.last_seed = -7;
            a.enabled = bits & 1, a.delta_mode = bits & 2, a.apply_deltas = bits & 4;
            const std::vector<uint8_t> bytes = saved_offset(a, flags);
            actor_camera_angle_offset b;
            ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
            ASSERT_TRUE(r && b.load_state(*r));
            EXPECT_EQ(b.enabled, a.enabled) << int(bits);
            EXPECT_EQ(b.delta_mode, a.delta_mode) << int(bits);
            EXPECT_EQ(b.apply_deltas, a.apply_deltas) << int(bits);
            EXPECT_EQ(b.view.first, 0.25f);
            EXPECT_EQ(b.view.second, -0.5f);
            EXPECT_EQ(b.view.last_first, 0.125f) << "old vertical";
            EXPECT_EQ(b.view.last_second, -0.75f) << "old horizontal";
            EXPECT_EQ(b.vert_frac, 0.5f);
            EXPECT_EQ(b.horz_step, 2.0f);
            EXPECT_EQ(b.last_delta_vert, -1.0f);
            EXPECT_EQ(b.last_delta_horz, 1.5f);
            EXPECT_EQ(b.last_seed, -7);

            // The base record stops before the old values: the actor's reader needs them.
            camera_angle_offset base;
            base.view = a.view;
            const std::vector<uint8_t> short_bytes = saved_offset(base, flags);
            // Makes sure the base record really is shorter; with equal lengths the failing load
            // below would prove nothing.
            ASSERT_LT(short_bytes.size(), bytes.size());
            actor_camera_angle_offset c;
            ref_ptr<archive_stream> rs =
                archive_reader_create({}, short_bytes.data(), uint32_t(short_bytes.size()));
            ASSERT_TRUE(rs);
            EXPECT_FALSE(c.load_state(*rs));
            EXPECT_EQ(c.view.last_first, 0.0f) << "a failed load keeps the old values";
        }
    }
}

} // namespace

// A weapon's link turns the first-eye view by the offset's changes, once each, and enables it; the
// camera's load drops the link.
TEST_F(actor_camera_test, theLinkedAngleOffsetTurnsTheFirstEyeViewByItsChanges) {
    EXPECT_FALSE(cam.angle_offset.enabled);
    cam.link_angle_offset();
    EXPECT_TRUE(cam.angle_offset.enabled);
    auto* first = static_cast<tracking_camera_mode*>(cam.mode(camera_first_eye));
    // The mode points into the camera's own record, so later writes to angle_offset.view reach it
    // without another call.
    ASSERT_EQ(first->tracked, &cam.angle_offset.view);
    cam.set_active(camera_first_eye, 3.4e38f, 0);
    owner.head = {0.1f, 0.5f, 0.0f};
    // A fresh record has a tiny vertical angle. Making the last value equal leaves no change for
    // the first update to apply.
    cam.angle_offset.view.last_first = cam.angle_offset.view.first;
    cam.update(0.016f);
    EXPECT_FLOAT_EQ(owner.head.y, 0.5f);
    cam.angle_offset.view.second = 0.2f;
    cam.update(0.016f);
    // The change of 0.2 is taken off the head's 0.5.
    EXPECT_NEAR(owner.head.y, 0.3f, 1e-6f);
    cam.update(0.016f);
    EXPECT_NEAR(owner.head.y, 0.3f, 1e-6f) << "the change counts once";
    const std::vector<uint8_t> bytes = saved(cam);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(r && cam.io(*r));
    // The loaded state brings no link back, so link_angle_offset has to be called again before the
    // view follows the offset.
    EXPECT_EQ(first->tracked, nullptr);
}
