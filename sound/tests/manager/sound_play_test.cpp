// Handles bound to library items and played through play requests: find_sound, play with its
// override, master-and-slave and suspended cases, the request lists on the per-frame update,
// select_data_name, and the handle's own edge cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/loudness_window.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_placement.h"
#include "sound/manager/sound_ref.h"

namespace {

// Both clocks return the same counter, and it moves only when a test adds to us, so a sound's age
// is exactly what the test put there. Nothing here guards the counter, so a test with worker
// threads must leave it alone until they have stopped.
class play_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

// A master-and-slave item as the composite types will make it: its data is the master's.
class master_slave_double final : public sound_entry {
  public:
    // Master and slave are kept as plain pointers with no reference taken, so something else has
    // to own them for as long as this item can be played. In the test below the library does,
    // because both were added before this item.
    master_slave_double(sound_entry* master, sound_entry* slave, float factor)
        : sound_entry(master_slave), master_(master), slave_(slave), factor_(factor) {}
    bool load(archive_stream&, const str_shared&) override { return true; }
    // Forwarding to the master gives the whole item the master's length: with a master of 44100
    // frames the handle reports 1 second even when the slave lasts 2. Without a master there is no
    // data to select.
    sound_data_handle* select_data(uint32_t* sel, const str_shared& key, const str_shared& lang) override {
        return master_ ? master_->select_data(sel, key, lang) : nullptr;
    }
    sound_entry* slave() override { return slave_; }
    float slave_volume_factor() const override { return factor_; }

  private:
    sound_entry* master_;
    sound_entry* slave_;
    float factor_;
};

// A keyed list: it cannot be played by itself.
class keyed_double final : public sound_entry {
  public:
    keyed_double() : sound_entry(keyed) {}
    bool load(archive_stream&, const str_shared&) override { return true; }
    // The null result is what makes a play of this item fail. The name can still be found and
    // bound, so the refusal comes at play time and not at lookup.
    sound_data_handle* select_data(uint32_t*, const str_shared&, const str_shared&) override {
        return nullptr;
    }
};

struct library : ::testing::Test {
    // Declared before the manager because the manager is built with its address. Members are
    // destroyed in reverse order, so the clock also outlives the manager.
    play_clock clock;
    sound_manager sm{&clock};

    // The pointer returned is borrowed: the creator's reference is released here and the library's
    // own keeps the item alive. Tests may still change its facts or flags through it, as long as
    // they do so before the play that should see them.
    sound_entry_plain* add_plain(const char* name, uint32_t frames) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared(name));
        // The low 29 bits hold the frame count and the top three are kept as the pool set them. A
        // count that needs more than 29 bits would spill into those three. Lengths follow from
        // 44100 frames a second, so 88200 frames give 2 seconds and 4410 give 0.1.
        p->facts.bits = (p->facts.bits & ~0x1FFFFFFFu) | frames;
        EXPECT_TRUE(sm.add_item(p));
        p->release();
        return p;
    }
    // Takes an item fresh from new. The reference added here holds it through add_item, and the
    // release afterwards leaves the library as its owner, so the caller must not delete it.
    sound_entry* add(sound_entry* i, const char* name) {
        i->set_name(str_shared(name));
        i->add_ref();
        EXPECT_TRUE(sm.add_item(i));
        i->release();
        return i;
    }
    // An unknown name is not reported here: the handle simply comes back without an item, and the
    // play that follows returns false.
    sound_ref bound(const char* name) {
        sound_ref r;
        const str_shared n(name);
        sm.find_sound(&r, &n);
        return r;
    }
};

TEST_F(library, findSoundBindsAKnownNameAndAnUnknownOneEmptiesTheItemButKeepsThePlay) {
    sound_entry_plain* shot = add_plain("weapons\\shot", 44100);
    sound_ref r = bound("weapons\\shot");
    EXPECT_EQ(r.item.get<sound_entry>(), shot);
    EXPECT_STREQ(r.name.c_str(), "weapons\\shot");
    EXPECT_EQ(r.selection, 0u);
    ASSERT_TRUE(sm.play(r, sound_params()));
    // A second reference to the same instance, so that the check at the end compares identity and
    // not merely that some sound is present.
    ref_ptr<sound_instance> playing = r.sound;
    // Set to a value other than zero so that the later check proves the failed lookup resets the
    // selection, and does not just find it untouched.
    r.selection = 5;
    const str_shared unknown("weapons\\none");
    sm.find_sound(&r, &unknown);
    EXPECT_FALSE(r.item.get<sound_entry>());
    EXPECT_TRUE(r.name.empty());
    EXPECT_EQ(r.selection, 0u);
    EXPECT_EQ(r.sound.get(), playing.get()) << "the instance is not touched";
}

TEST_F(library, playingAnUnboundOrGoneHandleChangesNothing) {
    sound_ref empty;
    EXPECT_FALSE(sm.play(empty, sound_params()));
    EXPECT_FALSE(empty.sound);
    EXPECT_EQ(sm.new_request_count(), 0u);

    // An item the library let go of: the handle's weak reference reads empty.
    sound_ref gone;
    {
        // The handle's link to the item is weak, so p->release() drops the last owning reference
        // while the handle still points at its cell. The handle outlives both item and pool, and
        // play must notice that the cell is empty.
        sound_entry_pool pool;
        sound_entry_plain* p = pool.create();
        gone.item.set_object(p);
        p->release();
    }
    EXPECT_FALSE(sm.play(gone, sound_params()));
    EXPECT_FALSE(gone.sound);

    keyed_double* list = new keyed_double;
    add(list, "voices\\list");
    sound_ref keyed = bound("voices\\list");
    EXPECT_FALSE(sm.play(keyed, sound_params())) << "a keyed list selects no data";
    EXPECT_FALSE(keyed.sound);
    EXPECT_EQ(sm.new_request_count(), 0u);
}

// Both rounds must end alike, with no new request and one active, though by different routes. When
// the manager runs, the play pushes a task and run_all processes the request; when it is suspended
// there is no task, and service_requests has to pick the request up.
TEST_F(library, aPlayQueuesOneRequestThatATaskOrTheNextUpdateProcesses) {
    add_plain("amb\\wind", 88200);
    taskpool pool;
    sm.set_task_pool(&pool);
    for (bool suspended : {false, true}) {
        SCOPED_TRACE(suspended);
        sm.set_suspended(suspended);
        // The task counter keeps growing over the rounds, so the check compares it with this
        // starting value.
        const uint32_t tasks = sm.request_tasks();
        sound_ref r = bound("amb\\wind");
        sound_params p;
        p.flags = 0x1;
        ASSERT_TRUE(sm.play(r, p));
        ASSERT_TRUE(r.sound);
        EXPECT_FLOAT_EQ(r.length(), 2.0f) << "the item's frames at 44100 Hz";
        EXPECT_EQ(sm.new_request_count(), 1u);
        EXPECT_EQ(sm.request_tasks(), tasks + (suspended ? 0u : 1u)) << "a suspended manager pushes no task";
        pool.run_all();
        sm.service_requests();
        EXPECT_EQ(sm.new_request_count(), 0u);
        EXPECT_EQ(sm.active_request_count(), 1u);
        r.cancel();
        sm.service_requests();
        EXPECT_EQ(sm.active_request_count(), 0u) << "a stopped sound's request is released";
    }
    sm.set_suspended(false);
    // An engine that still starts up leaves the request for the next update as well.
    struct starting final : sound_engine_state {
        bool starting_up() override { return true; }
    } engine;
    // The engine state is a local object and the manager belongs to the fixture, which lives
    // longer. The same holds for the task pool, so both are detached again before the test
    // returns.
    sm.set_engine_state(&engine);
    const uint32_t tasks = sm.request_tasks();
    sound_ref r = bound("amb\\wind");
    ASSERT_TRUE(sm.play(r, sound_params()));
    EXPECT_EQ(sm.request_tasks(), tasks);
    EXPECT_EQ(sm.new_request_count(), 1u);
    sm.set_engine_state(nullptr);
    sm.set_task_pool(nullptr);
}

TEST_F(library, aProcessedRequestEndsWithItsItemsLengthAndQueuesTheEndCallback) {
    add_plain("amb\\drip", 44100);
    sound_ref r = bound("amb\\drip");
    ASSERT_TRUE(sm.play(r, sound_params()));
    // Just an address by which the delegate can be recognised later. It is static so that the
    // address stays valid for the whole run.
    static int marker;
    r.set_end_callback(delegate(&marker, &marker));
    sm.advance_sounds(); // processes the request: its clock starts now
    EXPECT_TRUE(r.is_playing());
    // The item has 44100 frames, so it lasts 1 second from the first advance. This step brings it
    // to 0.5 seconds, still playing; the next adds 0.6 and reaches 1.1, past the end.
    clock.us += 500000;
    sm.advance_sounds();
    EXPECT_TRUE(r.is_playing());
    clock.us += 600000;
    sm.advance_sounds();
    EXPECT_FALSE(r.is_playing());
    u_vector<delegate> due;
    // The end callback is not run by the manager here: update hands it over in the list, and the
    // test looks at its object without calling it.
    sm.update(nullptr, &due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].object, &marker);
    sm.service_requests();
    EXPECT_EQ(sm.active_request_count(), 0u);
    EXPECT_TRUE(r.item.get<sound_entry>()) << "the handle stays bound and can play again";
}

TEST_F(library, aMasterAndSlaveItemMakesTwoRequestsSlaveFirst) {
    sound_entry_plain* master = add_plain("gun\\shot", 44100);
    sound_entry_plain* slave = add_plain("gun\\tail", 88200);
    add(new master_slave_double(master, slave, 0.5f), "gun\\layered");
    sound_ref r = bound("gun\\layered");
    sound_params p;
    p.volume = 0.8f;
    ASSERT_TRUE(sm.play(r, p));
    // The lengths tell the two instances apart: the slave's 88200 frames give 2 seconds and the
    // master's 44100 give 1. The slave's volume is the asked one times its factor, 0.8 * 0.5 =
    // 0.4, and after set_volume 0.6 * 0.5 = 0.3.
    u_vector<ref_ptr<sound_instance>> queued = sm.new_request_instances();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_FLOAT_EQ(queued[0]->length_seconds, 2.0f) << "the slave's request comes first";
    EXPECT_FLOAT_EQ(queued[0]->volume, 0.4f) << "the slave starts at its factor of the asked volume";
    EXPECT_EQ(queued[1].get(), r.sound.get()) << "the handle holds the master";
    EXPECT_FLOAT_EQ(r.length(), 1.0f);
    r.set_volume(0.6f);
    EXPECT_FLOAT_EQ(queued[0]->volume, 0.3f) << "the slave follows at its factor";
}

// A sound heard at the listener but standing in a sector of the level (flags 0x2 and 0x100) is as loud
// as its way is long under its preset's base distance and rolloff; without a sector, or at the
// listener's own place, it plays at what it was asked.
TEST_F(library, aPlacedSoundAtTheListenerIsAsLoudAsItsWayIsLong) {
    sound_source_type_preset& preset = sm.presets()[3];
    // With a rolloff of 1 the gain beyond the base distance is base over way. At 8 with a base of
    // 2 that is 0.25, and an asked volume of 0.5 becomes 0.125. At or inside the base distance the
    // gain stays 1.
    preset.base_dist = 2.0f;
    preset.rolloff_factor = 1.0f;
    sound_entry_plain* e = add_plain("lamp\\hum", 44100);
    // Bits 10 to 15 of the item's flags hold the index of its preset, so this ties the item to
    // entry 3, the one set up above. The other flag bits are kept.
    e->flags = (e->flags & ~(0x3Fu << 10)) | (3u << 10);
    // With the listener at the origin, a sound placed on the x axis has a way as long as its x
    // value, which is what each row's distance gives.
    sm.set_listener({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, true);
    struct row {
        const char* what;
        uint32_t flags;
        float distance, volume, expected;
    };
    // 0x126 contains both 0x2 and 0x100. 0x26 lacks 0x100 and 0x104 lacks 0x2, and missing either
    // one is enough to leave the asked volume unchanged.
    const row rows[] = {
        {"inside the base distance", 0x126, 1.0f, 1.0f, 1.0f},
        {"at the base distance", 0x126, 2.0f, 1.0f, 1.0f},
        {"four times as far", 0x126, 8.0f, 0.5f, 0.125f},
        {"without its sector", 0x26, 8.0f, 0.5f, 0.5f},
        {"in the world", 0x104, 8.0f, 0.5f, 0.5f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sound_ref ref = bound("lamp\\hum");
        sound_params p;
        p.flags = r.flags;
        p.volume = r.volume;
        p.position = {r.distance, 0.0f, 0.0f};
        // Set in every row, also in the one named for having no sector, so it is the flag and not
        // this number that decides whether the sector counts.
        p.sector = 1;
        ASSERT_TRUE(sm.play(ref, p));
        EXPECT_NEAR(ref.sound->volume, r.expected, 1e-5f);
        sm.new_request_instances();
    }
    EXPECT_FLOAT_EQ(route_distance_gain(8.0f, 0.0f, 1.0f), 1.0f) << "no distance law";
    EXPECT_FLOAT_EQ(route_distance_gain(8.0f, 2.0f, 0.0f), 1.0f) << "no rolloff";
    // The largest float leaves a gain that is tiny but need not be exactly zero, hence an upper
    // bound instead of a comparison with 0.
    EXPECT_LT(route_distance_gain(std::numeric_limits<float>::max(), 2.0f, 1.0f), 1e-30f)
        << "no way at all: silent";
}

// An entity that stands where the test puts it: its world matrix, rows right, up, forward, place.
struct standing_entity final : ref_object {
    matrix world = matrix::identity();
};

struct entity_frames_double final : sound_entity_frames {
    // The cast is unchecked, so a sound played while this double is attached must be given a
    // standing_entity and nothing else.
    bool entity_frame(const ref_counted& e, matrix& out) const override {
        out = static_cast<const standing_entity&>(e).world;
        return true;
    }
};

// A sound played at an entity's place follows the entity: its place is kept in the entity's frame,
// so it turns and moves with it; once the entity is gone it stays where it was last, and a sound at
// the listener (a stereo file) or one played with nobody to ask follows nothing.
TEST_F(library, aSoundPlayedAtAnEntityFollowsItUntilTheEntityGoes) {
    add_plain("npc\\step", 44100);
    sound_entry_plain* stereo = add_plain("npc\\radio", 44100);
    // Overwrites all the facts, unlike add_plain, which keeps the top three bits. The 2 in those
    // bits is what marks the file as stereo, and the count below stays at 44100 frames.
    stereo->facts.bits = (2u << 29) | 44100u;
    entity_frames_double frames;
    ref_ptr<standing_entity> npc(new standing_entity);
    // Turned a quarter to the right at x = 10: its forward is the world's x.
    const float turned[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {10, 0, 0, 1}};
    std::memcpy(npc->world.m, turned, sizeof turned);
    // Hands back a handle that is already playing. A copy of a playing handle comes out empty, so
    // the local must be returned directly, which lets it be built in place or moved.
    const auto play_at = [&](const char* name) {
        sound_ref r = bound(name);
        sound_params p;
        p.flags = sound_params::flag_position;
        // Relative to the entity at x = 10 this is an offset of (0, 0, 2). Along its right row (0,
        // 0, -1) that is -2 and along its forward row (1, 0, 0) it is 0, so the kept place is two
        // to the left.
        p.position = {10.0f, 0.0f, 2.0f};
        p.entity = npc.get();
        EXPECT_TRUE(sm.play(r, p));
        return r;
    };
    // Whether a sound follows is settled when it is played. This one starts before the frames are
    // set and stays at x = 10 even after they are.
    sound_ref before = play_at("npc\\step");
    EXPECT_EQ(sm.following_count(), 0u) << "nobody to ask where entities stand";
    sm.set_entity_frames(&frames);
    sound_ref step = play_at("npc\\step");
    sound_ref radio = play_at("npc\\radio");
    EXPECT_EQ(sm.following_count(), 1u) << "the stereo file plays at the listener";
    EXPECT_TRUE(step.sound->follows());
    EXPECT_FALSE(radio.sound->follows());
    // Two metres to its left, wherever it goes and however it turns: turned back to the world's
    // axes at x = 20, that is x = 18.
    npc->world = matrix::identity();
    npc->world.m[3][0] = 20.0f;
    // Moving the matrix alone does not move the sound; this call reads it again. The kept offset
    // of -2 along the right axis, now the world's x, gives 20 - 2 = 18 and leaves z at 0.
    sm.follow_entities();
    EXPECT_NEAR(step.sound->position.x, 18.0f, 1e-5f);
    EXPECT_NEAR(step.sound->position.z, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(before.sound->position.x, 10.0f) << "played without the frames: stays";
    vec4f at;
    step.position(at);
    EXPECT_NEAR(at.x, 18.0f, 1e-5f);
    // The entity goes: the sound stays at its last place and is let go of.
    npc.reset();
    sm.follow_entities();
    EXPECT_EQ(sm.following_count(), 0u);
    EXPECT_NEAR(step.sound->position.x, 18.0f, 1e-5f);
    // A stopped sound is let go of as well.
    ref_ptr<standing_entity> other(new standing_entity);
    sound_ref r = bound("npc\\step");
    sound_params p;
    p.flags = sound_params::flag_position;
    p.entity = other.get();
    ASSERT_TRUE(sm.play(r, p));
    EXPECT_EQ(sm.following_count(), 1u);
    // stop() empties the handle, so the instance needs a reference of its own to be examined
    // afterwards.
    ref_ptr<sound_instance> stopped = r.sound;
    r.stop();
    sm.follow_entities();
    EXPECT_EQ(sm.following_count(), 0u);
    EXPECT_FALSE(stopped->follows()) << "an ended sound follows nothing";
    // The frames object is local to this test and the manager outlives it.
    sm.set_entity_frames(nullptr);
}

TEST_F(library, anOverrideItemPlaysItsOwnDataAndNamesAreSelected) {
    add_plain("voice\\line_a", 44100);
    add_plain("voice\\line_b", 4410);
    sound_ref r = bound("voice\\line_a");
    sound_params p;
    // The length shows whose data is played: line_b has 4410 frames and gives 0.1 seconds, where
    // line_a would give 1. The handle itself stays bound to line_a, as the selected name shows
    // further down.
    p.override_item = str_shared("voice\\line_b");
    ASSERT_TRUE(sm.play(r, p));
    EXPECT_FLOAT_EQ(r.length(), 0.1f);
    sound_ref other = bound("voice\\line_a");
    p.override_item = str_shared("voice\\missing");
    EXPECT_FALSE(sm.play(other, p)) << "an unknown override plays nothing";
    EXPECT_FALSE(other.sound);

    // Starts with a different text so that the check proves the name was replaced by that of the
    // bound item.
    str_shared name("kept");
    sm.select_data_name(&name, &r, nullptr, nullptr);
    EXPECT_STREQ(name.c_str(), "voice\\line_a");
    sound_ref unbound;
    sm.select_data_name(&name, &unbound, nullptr, nullptr);
    EXPECT_STREQ(name.c_str(), "");
}

TEST_F(library, cancellingAnEndCallbackReachesWaitingAndActiveRequests) {
    add_plain("amb\\tick", 44100);
    static int owner;
    const delegate end(&owner, &owner);
    sound_ref waiting = bound("amb\\tick");
    sound_ref active = bound("amb\\tick");
    ASSERT_TRUE(sm.play(active, sound_params()));
    active.set_end_callback(end);
    // Called between the two plays on purpose. It moves the first request to the active list,
    // while the second, played afterwards, is still waiting, so the cancel has one request to
    // reach in each list.
    sm.service_requests(); // processed: an active request now
    ASSERT_TRUE(sm.play(waiting, sound_params()));
    waiting.set_end_callback(end);
    EXPECT_EQ(sm.new_request_count(), 1u);
    EXPECT_EQ(sm.active_request_count(), 1u);
    sm.cancel_end_callbacks(&end);
    EXPECT_TRUE(waiting.sound->end_delegate.empty());
    EXPECT_TRUE(active.sound->end_delegate.empty());
    // The item lasts 1 second, so 2 seconds take the active sound past its end. Should an end
    // entry be handed over, its delegate must be empty; an empty list passes as well.
    clock.us += 2000000;
    sm.advance_sounds();
    sm.advance_sounds();
    u_vector<delegate> due;
    sm.update(nullptr, &due);
    for (const delegate& d : due)
        EXPECT_TRUE(d.empty()) << "no cancelled callback is delivered";
}

// ---- the handle's edge cases ----

struct play_placement final : sound_placement {
    // Deletes the object, so a placement whose count can run out must come from new.
    void dispose(int) override { delete this; }
    uint32_t time_out() const override { return 1000; }
    bool is_player_owned() const override { return false; }
};

TEST_F(library, handleEdgeCases) {
    add_plain("h\\one", 44100);
    enum class check {
        empty,
        finished,
        stop_bound,
        stop_playing,
        cancel,
        copy_playing,
        copy_bound,
        destroy,
        params_on_empty
    };
    for (check c : {check::empty, check::finished, check::stop_bound, check::stop_playing, check::cancel,
                    check::copy_playing, check::copy_bound, check::destroy, check::params_on_empty}) {
        SCOPED_TRACE(int(c));
        // Two of the checks need a handle that was never bound; the others start from a fresh
        // handle on the same item, so no check sees what an earlier one left behind.
        sound_ref r = c == check::empty || c == check::params_on_empty ? sound_ref() : bound("h\\one");
        r.selection = c == check::finished ? 6u : 0u;
        const bool plays = c == check::finished || c == check::stop_playing || c == check::cancel ||
                           c == check::copy_playing || c == check::destroy;
        if (plays) {
            ASSERT_TRUE(sm.play(r, sound_params()));
        }
        switch (c) {
        case check::empty:
            EXPECT_FALSE(r.is_playing());
            EXPECT_FALSE(r.sound);
            EXPECT_FALSE(r.item.cell());
            break;
        case check::finished:
            r.selection = 6;
            // The state is forced instead of letting the clock run out. drop_finished then lets go
            // of the sound alone, and the item and the selection of 6 stay for another play.
            r.sound->state = sound_instance::state_finished;
            EXPECT_FALSE(r.is_playing());
            r.drop_finished();
            EXPECT_FALSE(r.sound);
            EXPECT_TRUE(r.item.get<sound_entry>());
            EXPECT_EQ(r.selection, 6u);
            break;
        case check::stop_bound:
            r.stop();
            EXPECT_TRUE(r.item.get<sound_entry>()) << "without a sound the handle keeps its item";
            break;
        case check::stop_playing: {
            // Keeps the instance reachable, because stopping a playing handle clears its sound,
            // item and name. That differs from stop_bound above, where nothing plays and the item
            // stays, and from cancel below, which ends the sound but leaves the handle bound.
            ref_ptr<sound_instance> s = r.sound;
            r.stop();
            EXPECT_FALSE(r.item.cell());
            EXPECT_TRUE(r.name.empty());
            EXPECT_FALSE(r.sound);
            EXPECT_FALSE(s->playing);
            break;
        }
        case check::cancel:
            r.cancel();
            EXPECT_FALSE(r.is_playing()) << "at once, whatever the voice still does";
            EXPECT_TRUE(r.item.get<sound_entry>());
            break;
        case check::copy_playing: {
            // A playing instance belongs to one handle, so the copy gets neither the sound nor the
            // binding. In copy_bound nothing plays, and item, name and selection are copied.
            sound_ref copy(r);
            EXPECT_FALSE(copy.item.cell()) << "a playing handle copies empty";
            EXPECT_FALSE(copy.sound);
            EXPECT_TRUE(copy.name.empty());
            break;
        }
        case check::copy_bound: {
            r.selection = 3;
            sound_ref copy(r);
            EXPECT_EQ(copy.item.get<sound_entry>(), r.item.get<sound_entry>());
            EXPECT_EQ(copy.selection, 3u);
            EXPECT_EQ(copy.name, r.name);
            break;
        }
        case check::destroy: {
            // The sound is moved into a handle that dies at the end of the inner block. This
            // reference lets the test see that the handle's end did not stop the instance.
            ref_ptr<sound_instance> s = r.sound;
            { sound_ref gone(static_cast<sound_ref&&>(r)); }
            EXPECT_TRUE(s->playing) << "a one-shot without an owner plays to its end";
            break;
        }
        case check::params_on_empty: {
            // Lives on the stack although dispose deletes, so its count must not fall to zero. The
            // reference added next prevents that, and a final count of 1 shows that set_params on
            // an empty handle kept none.
            play_placement placement;
            placement.add_ref(); // the caller's
            r.set_params(&placement);
            EXPECT_EQ(placement.ref_count(), 1) << "nothing attached";
            break;
        }
        }
    }
}

TEST_F(library, assignTakesTheItemAndLetsItsOwnSoundPlayOn) {
    add_plain("h\\a", 44100);
    add_plain("h\\b", 44100);
    sound_ref a = bound("h\\a");
    sound_ref b = bound("h\\b");
    b.selection = 9;
    ASSERT_TRUE(sm.play(a, sound_params()));
    ref_ptr<sound_instance> s = a.sound;
    // Takes over b's item and selection and lets go of a's sound without stopping it, which is why
    // s was kept to look at. b stays bound and is played right after.
    a.assign(b);
    EXPECT_EQ(a.item.get<sound_entry>(), b.item.get<sound_entry>());
    EXPECT_EQ(a.selection, 9u);
    EXPECT_FALSE(a.sound);
    EXPECT_TRUE(s->playing) << "not stopped";
    ASSERT_TRUE(sm.play(b, sound_params()));
    ref_ptr<sound_instance> t = b.sound;
    // Unlike stop() on a playing handle, this drops the sound but keeps the item. The instance
    // carries the fade time itself, so the fade no longer depends on the handle.
    b.stop_fade(0.75f);
    EXPECT_FALSE(b.sound);
    EXPECT_TRUE(b.item.get<sound_entry>()) << "a fade leaves the handle bound";
    EXPECT_EQ(t->fade_out_seconds, 0.75f);
}

} // namespace

namespace {

// Plays from several threads while engine workers process the requests and the game thread moves
// the lists on: every request is processed once and the lists end empty.
TEST(sound_requests_mt, playsFromSeveralThreadsAreEachProcessedOnce) {
    play_clock clock;
    sound_manager sm(&clock);
    sound_entry_plain* item = sm.item_pool().create();
    item->set_name(str_shared("amb\\rain"));
    // 441 frames last 0.01 seconds, far less than the second by which the clock is moved at the
    // end.
    item->facts.bits = (item->facts.bits & ~0x1FFFFFFFu) | 441;
    ASSERT_TRUE(sm.add_item(item));
    item->release();
    taskpool pool;
    pool.start_workers(8); // four workers
    sm.set_task_pool(&pool);
    constexpr int threads = 4, plays = 200;
    // Counts the players still at work, so the main thread keeps servicing the lists for as long
    // as new plays can arrive.
    std::atomic<int> running{threads};
    std::vector<std::thread> players;
    for (int t = 0; t < threads; ++t)
        players.emplace_back([&] {
            const str_shared name("amb\\rain");
            for (int i = 0; i < plays; ++i) {
                // The handle dies at the end of each pass while its request may still be waiting,
                // so a request has to survive without the handle that made it.
                sound_ref r;
                sm.find_sound(&r, &name);
                // An EXPECT and not an ASSERT: an ASSERT would return from the thread's function
                // before the counter is lowered, and the main loop would wait for ever.
                EXPECT_TRUE(sm.play(r, sound_params()));
            }
            running.fetch_sub(1);
        });
    while (running.load() > 0)
        sm.service_requests();
    for (std::thread& t : players)
        t.join();
    // The order matters. Once the players are joined no further play can push a task, so draining
    // covers every one of them, and only then are the workers stopped.
    pool.drain();
    pool.stop_workers();
    // The pool was declared after the manager and is destroyed before it, so the manager must let
    // go of it first.
    sm.set_task_pool(nullptr);
    // The manager is not suspended and has a pool, so every play pushes one task: 4 threads times
    // 200 plays make 800.
    EXPECT_EQ(sm.request_tasks(), uint32_t(threads * plays));
    // Changed only now that players and workers have finished, since the clock's counter is a
    // plain integer.
    clock.us += 1000000; // past every sound's end
    sm.advance_sounds();
    sm.advance_sounds();
    EXPECT_EQ(sm.new_request_count(), 0u);
    EXPECT_EQ(sm.active_request_count(), 0u) << "every sound ended and its request went";
}

} // namespace
