// A playing track's keys and channels: tags fired as the event clock passes them (looping, equal
// times, a start midway, the end of a track that does not loop), sounds and particles through
// their own handlers, and the channels at the track clock.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"

namespace {

// What the tag handler received, call by call. The pointers lead into the track's own tag list, so
// the track has to outlive this record.
struct fired {
    std::vector<float> due, late;
    std::vector<const track_tag*> tags;
};

// The handler is a plain function, so the record comes in through the untyped `user` pointer and
// is cast back here.
float on_tag(void* user, const track_tag& tag, float due, float late) {
    fired& f = *static_cast<fired*>(user);
    f.due.push_back(due);
    f.late.push_back(late);
    f.tags.push_back(&tag);
    return 0.0f;
}

// The tags are appended in the order given and are not sorted here; the callers below pass rising
// or equal times.
camera_track tagged_track(float end, std::vector<float> times, bool looped) {
    camera_track t;
    t.time_end = end;
    t.flags = looped ? camera_track_looped : 0;
    for (float time : times) {
        track_tag* g = t.tags.emplace_back();
        g->time = time;
    }
    return t;
}

// Plays the track from a fraction for `seconds` in 0.1 s frames; answers whether it still plays.
bool play(camera_track_player& p, const camera_track& t, fired& f, float from, float seconds) {
    p.bind(&t);
    p.tag_handler = {&f, &on_tag};
    p.start_at(from);
    bool playing = true;
    // Rounding gives the whole number of frames even when the product falls just under it: 11.5 s
    // make 115 frames. The loop also ends at the first update that answers false, so a finished
    // track is not updated again.
    for (int i = 0; i < int(std::lround(seconds * 10.0f)) && playing; ++i)
        playing = p.update(0.1f);
    return playing;
}

TEST(camera_track_player, aLoopedTrackFiresItsTagsEveryPeriod) {
    const camera_track t = tagged_track(5.0f, {1.0f, 3.0f}, true);
    camera_track_player p;
    fired f;
    EXPECT_TRUE(play(p, t, f, 0.0f, 11.5f));
    // Two tags in a period of 5 s come back at 1 + 5 = 6, 3 + 5 = 8 and 1 + 10 = 11. The next
    // would be due at 13, after the 11.5 s played. The due times therefore go on rising across the
    // loops and do not wrap to the track's own time.
    const float expected[] = {1.0f, 3.0f, 6.0f, 8.0f, 11.0f};
    ASSERT_EQ(f.due.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(f.due[i], expected[i], 1e-4f) << i;
        // A tag fires in the frame that passes it, so it is late by at most one frame of 0.1 s,
        // with a little room for rounding.
        EXPECT_LT(f.late[i], 0.1001f) << i;
    }
}

TEST(camera_track_player, equalTimesFireInListOrder) {
    const camera_track t = tagged_track(3.0f, {1.0f, 1.0f, 1.0f}, false);
    camera_track_player p;
    fired f;
    play(p, t, f, 0.0f, 1.5f);
    ASSERT_EQ(f.tags.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.tags[i], &t.tags[i]);
}

TEST(camera_track_player, keysOfOneTimeFireInTheSameFrame) {
    for (const bool looped : {false, true}) {
        const camera_track t = tagged_track(3.0f, {1.0f, 1.0f, 2.0f}, looped);
        camera_track_player p;
        fired f;
        p.bind(&t);
        p.tag_handler = {&f, &on_tag};
        p.start_at(0.0f);
        // One long frame passes both tags at 1.0 but not the one at 2.0. Firing a single tag per
        // update would give one here.
        p.update(1.5f);
        ASSERT_EQ(f.tags.size(), 2u) << looped;
        EXPECT_EQ(f.tags[1], &t.tags[1]) << looped;
    }
    // A loop of no length fires what is due once, never for ever.
    const camera_track t = tagged_track(0.0f, {0.0f, 0.0f}, true);
    camera_track_player p;
    fired f;
    p.bind(&t);
    p.tag_handler = {&f, &on_tag};
    p.start_at(0.0f);
    // With a period of zero the next due time never moves ahead of the clock, so a loop that waits
    // for it to do so would not return. The test passes only if this call comes back, with no more
    // than the two tags fired.
    p.update(0.5f);
    EXPECT_LE(f.tags.size(), 2u);
}

TEST(camera_track_player, aStartMidwayFiresTheEarlierKeyLateAtTheFirstUpdate) {
    const camera_track t = tagged_track(4.0f, {0.5f}, false);
    camera_track_player p;
    fired f;
    p.bind(&t);
    p.tag_handler = {&f, &on_tag};
    // The start is a fraction of the length: 0.5 of 4 s is 2.0 s. The tag at 0.5 s is thus already
    // 1.5 s behind, and an update of zero length is enough to fire it with that lateness.
    p.start_at(0.5f);
    EXPECT_TRUE(p.update(0.0f));
    ASSERT_EQ(f.due.size(), 1u);
    EXPECT_FLOAT_EQ(f.late[0], 1.5f);
}

TEST(camera_track_player, aTrackFiresTheTagAtItsEndThenFinishes) {
    const camera_track t = tagged_track(2.0f, {2.0f}, false);
    camera_track_player p;
    fired f;
    // 25 frames are asked for, but the track ends at 2.0 s and the playing stops there. The tag
    // that lies exactly on the end must still fire before the player reports that it has finished.
    EXPECT_FALSE(play(p, t, f, 0.0f, 2.5f));
    ASSERT_EQ(f.due.size(), 1u);
    EXPECT_FLOAT_EQ(f.due[0], 2.0f);
    EXPECT_TRUE(p.state & camera_track_player::state_finished);
    // The largest float as the next due time means that no tag is left to wait for.
    EXPECT_EQ(p.tag_next, FLT_MAX);
}

TEST(camera_track_player, soundAndParticleKeysHaveTheirOwnCursors) {
    camera_track t;
    t.time_end = 3.0f;
    t.sounds.emplace_back()->time = 0.5f;
    t.sounds.emplace_back()->time = 2.5f;
    t.particles.emplace_back()->time = 1.0f;
    struct counts {
        int sounds = 0, particles = 0;
    } c;
    camera_track_player p;
    p.bind(&t);
    // A lambda without captures converts to the plain function pointer that the handler needs, so
    // the counters travel through the user pointer.
    p.sound_handler = {&c, [](void* u, const track_sound_key&, float, float) {
                           ++static_cast<counts*>(u)->sounds;
                           return 0.0f;
                       }};
    p.particle_handler = {&c, [](void* u, const track_particle_key&, float, float) {
                              ++static_cast<counts*>(u)->particles;
                              return 0.0f;
                          }};
    p.start_at(0.0f);
    for (int i = 0; i < 15; ++i)
        p.update(0.1f);
    // At 1.5 s the sound at 0.5 and the particle at 1.0 have passed, and the sound at 2.5 is still
    // to come.
    EXPECT_EQ(c.sounds, 1);
    EXPECT_EQ(c.particles, 1);
    for (int i = 0; i < 20; ++i)
        p.update(0.1f);
    // The further 20 frames run past the end at 3.0 s. The second sound has fired on the way, and
    // the updates after the end have fired nothing again.
    EXPECT_EQ(c.sounds, 2);
    EXPECT_EQ(c.particles, 1);
}

TEST(camera_track_player, channelsFollowTheTrackClockAndDefaultWithoutKeys) {
    camera_track t;
    t.time_end = 2.0f;
    envelope_key a, b;
    a.value = 0.0f;
    a.time = 0.0f;
    a.shape = envelope_linear;
    // Copies the linear shape along with the rest, so the two keys differ only in value and time.
    b = a;
    b.value = 10.0f;
    b.time = 2.0f;
    t.envelopes[0].keys.push_back(a);
    t.envelopes[0].keys.push_back(b);
    camera_track_player p;
    p.bind(&t);
    EXPECT_EQ(p.channels[13], 1.0f) << "bound: the defaults at once";
    EXPECT_EQ(p.channels[11], 150.0f);
    p.start_at(0.0f);
    for (int i = 0; i < 5; ++i)
        p.update(0.1f);
    // Five frames bring the clock to 0.5 s. On a line from 0 to 10 over 2 s that is 10 * 0.5 / 2 =
    // 2.5.
    EXPECT_NEAR(p.channel_value(0), 2.5f, 1e-3f);
    EXPECT_FLOAT_EQ(p.channel_value(9), -0.2f);
    EXPECT_EQ(p.channel_keys(0), 2);
    // Channels past the last answer nothing.
    EXPECT_EQ(p.channel_keys(38), 0);
    EXPECT_EQ(p.channel_value(38), 0.0f);
    // The largest index checks that the bound is tested on the index as given: any sum made with
    // it first could wrap round to a small number that looks valid.
    EXPECT_EQ(p.channel_value(0xFFFFFFFFu), 0.0f);
}

} // namespace
