// The facial controller over the platform kit and a two-bone head: speeches with and without a
// face, their order and exclusivity, the face's records on the pose, far updates, the end callback
// and saved speeches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/facial/facial_controller.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "animation/tests/model/model_fixture.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "platform/face/face_kit.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using namespace model_fixture;

// The speech sounds of the sound module, recorded: each handle plays for `length` seconds of the
// test clock once its delay has passed.
struct fake_sounds final : anim_speech_sounds {
    // One fake sound, kept on the heap because the controller holds it as a bare void pointer.
    // `on` falls when stop is called or when playing() finds the time used up, so a sound that has
    // run out still counts as on until somebody asks.
    struct handle {
        str_shared name;
        play_request request;
        uint32_t started = 0;
        bool on = false;
        float volume = 1.0f;
        vec4f position{0, 0, 0, 1};
    };
    // Points at the rig's services::now, so sounds and skeleton run on one clock. It must be set
    // before the first play, since play, playing and state read through it.
    uint32_t* clock = nullptr;
    float length = 1.0f;
    // Grows with create and is not trimmed by destroy, so an entry may be read only while its
    // handle is alive. The tests look at back(), the handle made last.
    std::vector<handle*> made;
    void* create() override {
        made.push_back(new handle);
        return made.back();
    }
    void destroy(void* h) override { delete static_cast<handle*>(h); }
    // Knows the single pair "speech" and "hi". For another pair it returns false and leaves
    // `sound` as it was.
    bool pick(const str_shared& scheme, const str_shared& item, str_shared& sound) override {
        if (scheme != str_shared("speech") || item != str_shared("hi")) return false;
        sound = str_shared("Default\\hello");
        return true;
    }
    // Starting a handle again overwrites its name, request and start time, while its volume and
    // position stay. The start is the moment of the call; the delay stays in the request and is
    // added when playing() works out the end.
    bool play(void* p, const str_shared& name, const play_request& r, const weak_ref&) override {
        handle& h = *static_cast<handle*>(p);
        h.name = name;
        h.request = r;
        h.started = *clock;
        h.on = true;
        return true;
    }
    // Expiry is worked out on demand. Started at 10000 with a 250 ms delay and a length of 1 s,
    // the sound is on up to clock 11249 and off from 11250.
    bool playing(void* p) override {
        handle& h = *static_cast<handle*>(p);
        if (h.on && *clock >= h.started + h.request.delay_ms + uint32_t(length * 1000.0f)) h.on = false;
        return h.on;
    }
    void stop(void* p, float) override { static_cast<handle*>(p)->on = false; }
    void set_volume(void* p, float v) override { static_cast<handle*>(p)->volume = v; }
    void set_position(void* p, const vec4f& at) override { static_cast<handle*>(p)->position = at; }
    // The time runs from the play call and the delay is not taken off: started at 10000 and asked
    // at 10400 it gives 0.4 s, the number the saved speech test finds again as 400000
    // microseconds.
    bool state(void* p, sound_state& out) override {
        handle& h = *static_cast<handle*>(p);
        if (!h.on) return false;
        out.name = h.name;
        out.volume = h.volume;
        out.time = float(*clock - h.started) * 0.001f;
        out.position = {h.position.x, h.position.y, h.position.z};
        return true;
    }
};

struct services final : skeleton_services {
    // The one clock of the rig, in milliseconds. Advance moves it, and a test may set it outright,
    // as the saved speech test does to line up two rigs.
    uint32_t now = 10000;
    std::atomic<uint32_t> lock{0};
    vec4f owner_at{3, 0, 4, 1};
    bool visible = true;
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return visible; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = owner_at;
        return true;
    }
    // The translation goes in the fourth row and the rotation stays identity, so bone offsets add
    // straight to owner_at: a mouth at (0, 1.6, 0.1) in the model comes out at (3, 1.6, 4.1).
    bool owner_world(const weak_ref&, matrix& out) override {
        out = matrix::identity();
        out.m[3][0] = owner_at.x, out.m[3][1] = owner_at.y, out.m[3][2] = owner_at.z;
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

// The actor: "Head" nods by 20 degrees about x at 0.5 s of "talk" (1 s, its face 0.25 s ahead of
// its sound) and of "mumble"; "nod" plays from the sound's start.
std::vector<uint8_t> actor_bytes() {
    plat::face::actor_desc d;
    d.bones.push_back({"Head", {1, 0, 0, 0}, {0, 0.5f, 0}});
    auto anim = [](const char* name, float start) {
        plat::face::animation_desc a;
        a.name = name;
        // A negative start puts the face ahead of the sound. The speech table expects -0.25 to
        // turn into a sound delay of 250 ms, and 0 into none.
        a.start_time = start;
        a.duration = 1.0f;
        plat::face::track_desc t;
        t.bone = 0;
        // A quaternion holds half the angle: 0.1745329 rad is 10 degrees, which makes {s, 0, 0, c}
        // the 20-degree turn about x.
        const float s = std::sin(0.1745329f), c = std::cos(0.1745329f);
        t.keys.push_back({0.0f, {0, 0.5f, 0}, {0, 0, 0, 1}, {1, 1, 1}, 1.0f});
        t.keys.push_back({0.5f, {0, 0.5f, 0}, {s, 0, 0, c}, {1, 1, 1}, 1.0f});
        t.keys.push_back({1.0f, {0, 0.5f, 0}, {0, 0, 0, 1}, {1, 1, 1}, 1.0f});
        a.tracks.push_back(t);
        return a;
    };
    // The group and animation names are the two halves of a speech's sound name: "Default\\talk"
    // is looked up as group "Default", animation "talk".
    d.groups.push_back({"Default", {anim("talk", -0.25f), anim("nod", 0.0f), anim("mumble", 0.0f)}});
    std::vector<uint8_t> out;
    EXPECT_TRUE(plat::face::face_actor_write(d, out));
    return out;
}

// Builds a skeleton of a root at the origin and a head 1.5 m above it. The flag leaves out the
// mouth locator, for the case where speech has to come from the owner's place.
vfx::bytes head_skeleton(bool speech_locator) {
    skeleton_file f;
    f.motions = str_shared("");
    // Names the actor, which the rig stores as head.facefx_ingame in the folder of the language
    // "us".
    f.facefx = str_shared("head");
    for (const char* b : {"root", "head"}) {
        skeleton_file::node n;
        n.name = str_shared(b);
        // The first letter tells the two bones apart: "root" has no parent and no height, "head"
        // hangs from it.
        n.parent = str_shared(b[0] == 'r' ? "" : "root");
        n.t = {0.0f, b[0] == 'r' ? 0.0f : 1.5f, 0.0f};
        f.bones.push_back(n);
    }
    if (speech_locator) {
        skeleton_file::node l;
        l.name = str_shared("loc_speech");
        // The offset is relative to the head, so the mouth stands at 1.5 + 0.1 = 1.6 m in the
        // model.
        l.parent = str_shared("head");
        l.t = {0.0f, 0.1f, 0.1f};
        f.locators.push_back(l);
    }
    return test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); });
}

// A whole world for one controller: content tree, kit, skeleton instance, clock, sounds and call
// queue. The sounds and the queue are process-wide, so the rig swaps its own in and puts the old
// ones back. Rigs therefore nest like a stack: the one made last is installed, and locals going in
// reverse order restore the pairs correctly.
struct face_rig {
    explicit face_rig(bool speech_locator = true)
        : tree({{"content\\meshes\\head.skeleton.bin", head_skeleton(speech_locator)},
                {"content\\facefx.us\\head.facefx_ingame", [] {
                     const std::vector<uint8_t> b = actor_bytes();
                     return vfx::bytes(b.begin(), b.end());
                 }()}}) {
        anim_resource_manager& m = *tree.manager;
        // The kit and the language come before the skeleton is asked for, so that whatever the
        // skeleton pulls in finds them set.
        m.set_context({tree.fs.get(), tree.records.get(), nullptr, &kit});
        m.set_speech_language(str_shared("us"));
        m.clear_sequences();
        skel = m.get_skeleton(str_shared("head"), nullptr, anim_flag_shared);
        EXPECT_TRUE(skel);
        inst = std::make_unique<skeleton_instance>(skel.get());
        inst->set_services(&svc);
        sounds.clock = &svc.now;
        saved_sounds = anim_get_speech_sounds();
        anim_set_speech_sounds(&sounds);
        saved_queue = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
    }
    // The controller goes first: it was made from the bare instance pointer, and the fake sounds
    // must still be installed while it gives up its handle. The manager is emptied and shut down
    // last.
    ~face_rig() {
        face.reset();
        inst.reset();
        anim_set_speech_sounds(saved_sounds);
        delayed_call_queue::set_instance(saved_queue);
        tree.manager->purge(true);
        tree.manager->shutdown();
    }
    // Makes a new controller at each call and drops the one before, so binding twice is two
    // independent binds and not a second bind of the same object.
    bool bind() {
        face = std::make_unique<facial_controller>(inst.get());
        return face->bind(tree.manager.get());
    }
    // Moves the clock before running the queue, so callbacks see the new time. The bound is one
    // past the clock so that a call due at exactly `now` runs, whether run_due counts its bound in
    // or out. advance(0) thus still runs what is due.
    void advance(uint32_t ms) {
        svc.now += ms;
        queue.run_due(svc.now + 1);
    }
    // Declared first, hence destroyed last: skel drops its reference while the tree's manager
    // still exists.
    content tree;
    facefx_platform_kit kit;
    ref_ptr<skeleton> skel;
    services svc;
    fake_sounds sounds;
    delayed_call_queue queue;
    std::unique_ptr<skeleton_instance> inst;
    std::unique_ptr<facial_controller> face;
    anim_speech_sounds* saved_sounds = nullptr;
    delayed_call_queue* saved_queue = nullptr;
};

// Counts lines, not occurrences: a line holding the text twice adds one.
uint32_t lines_with(const test_support::log_recorder& log, const std::string& part) {
    uint32_t n = 0;
    for (const std::string& l : log.lines())
        n += l.find(part) != std::string::npos;
    return n;
}

bool load(facial_controller& f, const std::vector<uint8_t>& b) {
    ref_ptr<archive_stream> a = test_support::archive_reader(b);
    return a && f.load_state(*a);
}

// The counts live on between rows and tests, so a test zeroes the slots it reads. Here slot 0
// counts the end of the first speech, slot 1 a start and slot 2 the end of a second speech.
int g_calls[4];
void count0(void*) {
    ++g_calls[0];
}
void count1(void*) {
    ++g_calls[1];
}
void count2(void*) {
    ++g_calls[2];
}
// The delegate has no object; the counting functions ignore their argument. Two delegates made
// from one function compare equal, which the take_on_end case relies on.
delegate call_of(void (*f)(void*)) {
    return delegate(nullptr, function_address(f));
}

facial_controller::speech say(const char* sound, void (*end)(void*) = nullptr, bool exclusive = false) {
    facial_controller::speech s;
    s.sound = str_shared(sound);
    if (end) s.on_end = call_of(end);
    s.exclusive = exclusive;
    return s;
}

} // namespace

TEST(facial_controller, bindsToTheSkeletonsActorAndSpeaksFromItsMouthOrItsOwner) {
    {
        face_rig r(true);
        test_support::log_recorder log;
        // Made after the rig, so it records what bind logs and nothing from the loading before.
        ASSERT_TRUE(r.bind());
        EXPECT_EQ(lines_with(log, "speech locator"), 0u);
        const vec4f at = r.face->speech_position();
        // The head at 1.5 m, the mouth 0.1 above and ahead of it, the owner at (3, 0, 4).
        EXPECT_NEAR(at.x, 3.0f, 1e-4f);
        EXPECT_NEAR(at.y, 1.6f, 1e-4f);
        EXPECT_NEAR(at.z, 4.1f, 1e-4f);
    }
    {
        // A missing locator does not fail the bind: it is logged, and speech_position falls back
        // to the owner's own place.
        face_rig r(false);
        test_support::log_recorder log;
        ASSERT_TRUE(r.bind());
        ASSERT_TRUE(r.bind());
        EXPECT_EQ(lines_with(log, "!G FaceFX speech locator [loc_speech] not found in ["), 2u)
            << "once per bind";
        const vec4f at = r.face->speech_position();
        EXPECT_NEAR(at.x, 3.0f, 1e-6f);
        EXPECT_NEAR(at.y, 0.0f, 1e-6f);
        EXPECT_NEAR(at.z, 4.0f, 1e-6f);
    }
    {
        // No actor: bind fails and the factory hands the instance no controller.
        face_rig r(true);
        // The skeleton is loaded already when the language changes. The tree has no actor for
        // "de", so the bind that follows has none to find.
        r.tree.manager->set_speech_language(str_shared("de"));
        r.tree.manager->clear_sequences();
        EXPECT_FALSE(r.bind());
        EXPECT_EQ(make_facial_controller(*r.inst, r.tree.manager.get()), nullptr);
    }
}

TEST(facial_controller, aSpeechPlaysItsFaceBeforeItsSoundAndEndsWithItsCallback) {
    // Runs a speech through its whole life. The last two rows show that a missing face does not
    // stop a speech: the sound still plays, undelayed, and both callbacks are still heard.
    struct row {
        const char* what;
        const char* sound;
        bool face;
        uint32_t delay_ms;
    } rows[] = {
        {"a face 0.25 s ahead delays the sound", "Default\\talk", true, 250},
        {"a face with the sound", "Default\\nod", true, 0},
        {"no backslash: no face", "talk", false, 0},
        {"a group the actor lacks: no face", "Other\\talk", false, 0},
    };
    for (const row& w : rows) {
        face_rig r;
        ASSERT_TRUE(r.bind()) << w.what;
        g_calls[0] = g_calls[1] = 0;
        facial_controller::speech s = say(w.sound, &count0);
        s.on_start = call_of(&count1);
        void* sound = r.face->play(s);
        ASSERT_NE(sound, nullptr) << w.what;
        EXPECT_EQ(r.face->get_sound(), sound);
        const fake_sounds::handle& h = *r.sounds.made.back();
        EXPECT_EQ(h.request.delay_ms, w.delay_ms) << w.what;
        EXPECT_EQ(h.request.flags, 0x884u) << w.what;
        EXPECT_EQ(!r.face->animation_name().empty(), w.face) << w.what;
        // Without a delay the start is told inside play itself; with 250 ms it waits in the queue
        // until the clock gets there.
        EXPECT_EQ(g_calls[1], w.delay_ms ? 0 : 1) << w.what << ": the start is told with the sound";
        r.advance(w.delay_ms);
        EXPECT_EQ(g_calls[1], 1) << w.what;
        EXPECT_TRUE(r.face->is_busy()) << w.what;
        // The sound's second, then the end: heard once, from the queue, after the sound.
        for (int i = 0; i < 40; ++i) {
            // The update notices that the sound has ended and queues the callback, and the advance
            // after it runs the queue. At 33 ms a step the update of i = 31 is the first past the
            // second (1023 ms), which leaves eight more rounds in which a repeated end would be
            // counted.
            r.face->update(true);
            r.advance(33);
        }
        EXPECT_FALSE(r.face->is_busy()) << w.what;
        EXPECT_EQ(g_calls[0], 1) << w.what;
    }
    {
        // A request that must have a face and finds none leaves the speech that plays.
        face_rig r;
        ASSERT_TRUE(r.bind());
        ASSERT_NE(r.face->play(say("Default\\nod")), nullptr);
        facial_controller::speech s = say("Default\\missing");
        // Left false, a missing animation means a speech without a face. Set, it makes play
        // refuse, and it must do so before it touches the speech under way.
        s.require_animation = true;
        EXPECT_EQ(r.face->play(s), nullptr);
        EXPECT_EQ(r.face->animation_name(), str_shared("nod"));
    }
    {
        // Without a sound the speech scheme's item names it.
        face_rig r;
        ASSERT_TRUE(r.bind());
        facial_controller::speech s;
        s.scheme = str_shared("speech");
        s.selector = str_shared("hi");
        ASSERT_NE(r.face->play(s), nullptr);
        EXPECT_EQ(r.sounds.made.back()->name, str_shared("Default\\hello"));
    }
}

TEST(facial_controller, exclusiveSpeechesRefuseOthersAndAnInterruptedOneHearsItsEnd) {
    // first_ends is how often the first speech's end is heard: 0 where the second was refused and
    // the first plays on, 1 where it was replaced.
    struct row {
        const char* what;
        bool first_exclusive, second_exclusive, taken;
        int first_ends;
    } rows[] = {
        {"over an exclusive speech, a plain one is refused", true, false, false, 0},
        {"an exclusive one replaces it", true, true, true, 1},
        {"a plain one over a plain one: the first hears its end", false, false, true, 1},
    };
    for (const row& w : rows) {
        face_rig r;
        ASSERT_TRUE(r.bind());
        g_calls[0] = g_calls[2] = 0;
        ASSERT_NE(r.face->play(say("Default\\nod", &count0, w.first_exclusive)), nullptr) << w.what;
        void* second = r.face->play(say("Default\\mumble", &count2, w.second_exclusive));
        EXPECT_EQ(second != nullptr, w.taken) << w.what;
        EXPECT_EQ(r.face->animation_name(), str_shared(w.taken ? "mumble" : "nod")) << w.what;
        // The interrupted speech's end is queued and not called from within play, so the queue has
        // to run once before the counts are read.
        r.advance(1);
        EXPECT_EQ(g_calls[0], w.first_ends) << w.what << ": queued, told from the frame";
        EXPECT_EQ(g_calls[2], 0) << w.what;
    }
    {
        // stop and stop_sound drop the end callback; stop_sound only for its own sound.
        face_rig r;
        ASSERT_TRUE(r.bind());
        g_calls[0] = 0;
        void* sound = r.face->play(say("Default\\nod", &count0));
        // Just an address that is not the sound's: stop_sound must answer false and leave the
        // speech alone.
        int other = 0;
        EXPECT_FALSE(r.face->stop_sound(&other, 0.0f));
        EXPECT_TRUE(r.face->is_busy());
        EXPECT_TRUE(r.face->stop_sound(sound, 0.5f));
        r.face->update(true);
        r.advance(1);
        EXPECT_FALSE(r.face->is_busy());
        EXPECT_EQ(g_calls[0], 0);
    }
    {
        // A thread that holds the controller's lock stops it without waiting for itself.
        face_rig r;
        ASSERT_TRUE(r.bind());
        ASSERT_NE(r.face->play(say("Default\\nod")), nullptr);
        facial_controller::speech s = say("Default\\mumble");
        // "mumble" has no delay, so its start is told inside play, and this stop runs while play
        // holds the lock. Play still returns the handle, though the speech is already over by
        // then. The plus turns the lambda into a plain function pointer.
        s.on_start = delegate(
            r.face.get(), function_address(+[](void* f) { static_cast<facial_controller*>(f)->stop(0.0f); }));
        EXPECT_NE(r.face->play(s), nullptr) << "the start's stop ran inside play";
        EXPECT_TRUE(r.face->animation_name().empty());
    }
    {
        // take_on_end hands the callback over, once.
        face_rig r;
        ASSERT_TRUE(r.bind());
        r.face->set_on_end(call_of(&count2));
        delegate d;
        r.face->take_on_end(d);
        EXPECT_EQ(d, call_of(&count2));
        delegate again;
        r.face->take_on_end(again);
        EXPECT_TRUE(again.empty());
    }
}

TEST(facial_controller, theFaceMovesItsBonesOnlyWhenSeenFromNearby) {
    face_rig r;
    ASSERT_TRUE(r.bind());
    ASSERT_NE(r.face->play(say("Default\\nod")), nullptr);
    const uint16_t head = r.skel->find_bone(str_shared("head"));
    ASSERT_NE(head, 0xFFFF);
    // The mask has a bit per bone index. The root's bit stays clear because the actor has no such
    // bone.
    EXPECT_EQ(r.face->driven_mask()[0], 1u << head);
    r.advance(500);
    // Far or unseen: the kit advances, no records, no facial pass.
    EXPECT_EQ(r.face->update(false), 0u);
    quatf q{0, 0, 0, 1};
    vec4f t{0, 1.5f, 0, 0};
    r.face->apply_bone(head, q, t);
    EXPECT_NEAR(q.w, 1.0f, 1e-6f) << "no record yet";
    // Near: the kit's 20-degree nod at 0.5 s, turned into the engine's axes and put on the pose.
    EXPECT_EQ(r.face->update(true), 1u);
    // A pose turned about 11.5 degrees around z instead of identity, so that multiplying the nod
    // and the pose in the wrong order would give another result and fail.
    const quatf animated{0.0f, 0.0f, 0.0998f, 0.995f};
    q = animated;
    t = {0, 1.5f, 0, 0};
    r.face->apply_bone(head, q, t);
    const float s = std::sin(0.1745329f), c = std::cos(0.1745329f);
    // The kit's turn (s, 0, 0, c) appears with x negated on the engine's side, and it goes on the
    // left of the animated rotation.
    const quatf nod = quat_mul({-s, 0.0f, 0.0f, c}, animated);
    // The rounded constants of `animated` are not quite unit length (its square is about 0.99999),
    // so the expected value is normalised before it is compared.
    const float n = std::sqrt(nod.x * nod.x + nod.y * nod.y + nod.z * nod.z + nod.w * nod.w);
    EXPECT_NEAR(q.x, nod.x / n, 1e-3f);
    EXPECT_NEAR(q.y, nod.y / n, 1e-3f);
    EXPECT_NEAR(q.z, nod.z / n, 1e-3f);
    EXPECT_NEAR(q.w, nod.w / n, 1e-3f);
    // The actor keeps its head at 0.5 and the skeleton at 1.5. The keys never leave the actor's
    // reference, so the bone is moved by nothing and stays at 1.5.
    EXPECT_NEAR(t.y, 1.5f, 1e-5f) << "the head's place is its reference's";
    EXPECT_NEAR(t.z, 0.0f, 1e-5f);
}

TEST(facial_controller, aSavedSpeechComesBackWithItsFaceSoundAndTime) {
    {
        // Nothing playing: the flags byte alone, and its load starts nothing.
        face_rig r;
        ASSERT_TRUE(r.bind());
        const std::vector<uint8_t> b =
            test_support::archive_bytes(0, [&](archive_stream& w) { r.face->save_state(w); });
        face_rig back;
        ASSERT_TRUE(back.bind());
        ASSERT_TRUE(load(*back.face, b));
        EXPECT_FALSE(back.face->is_busy());
        EXPECT_TRUE(back.sounds.made.empty());
    }
    face_rig r;
    ASSERT_TRUE(r.bind());
    g_calls[0] = 0;
    ASSERT_NE(r.face->play(say("Default\\nod", &count0)), nullptr);
    r.advance(400);
    r.face->update(true);
    const std::vector<uint8_t> b =
        test_support::archive_bytes(0, [&](archive_stream& w) { r.face->save_state(w); });
    face_rig back;
    ASSERT_TRUE(back.bind());
    // A new rig starts at 10000 while the saved one stands at 10400. With the clocks level, both
    // faces can be compared at the same moment later.
    back.svc.now = r.svc.now;
    ASSERT_TRUE(load(*back.face, b));
    EXPECT_EQ(back.face->group_name(), str_shared("Default"));
    EXPECT_EQ(back.face->animation_name(), str_shared("nod"));
    ASSERT_FALSE(back.sounds.made.empty());
    EXPECT_EQ(back.sounds.made.back()->name, str_shared("Default\\nod"));
    EXPECT_EQ(back.sounds.made.back()->request.start_us, 400000u) << "the sound goes on where it was";
    // The face goes on where it was too: its records match the saved one's at the same time.
    r.advance(100);
    // Both clocks now stand 500 ms into "nod", the peak of its turn. A restored rig without a face
    // would leave c.x at 0 and differ clearly from a.x.
    back.advance(100);
    r.face->update(true);
    back.face->update(true);
    const uint16_t head = r.skel->find_bone(str_shared("head"));
    quatf a{0, 0, 0, 1}, c{0, 0, 0, 1};
    vec4f ta{}, tc{};
    r.face->apply_bone(head, a, ta);
    back.face->apply_bone(head, c, tc);
    EXPECT_NEAR(a.x, c.x, 1e-3f);
    EXPECT_NEAR(a.w, c.w, 1e-3f);
}
