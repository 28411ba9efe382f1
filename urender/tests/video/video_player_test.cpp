// The video queue and its player thread over test-pattern videos in a scratch content folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "core/threading/thread.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/video_source.h"
#include "urender/video/theora_decoder.h"
#include "urender/video/video_player.h"
#include "sound/manager/sound_manager.h"
#include "urender/settings/render_hooks.h"

namespace {

// The counters and switches are atomic because the player's thread calls the host while the test
// reads or changes them. The two strings are plain, so the tests set them before they create a
// player.
struct fake_host final : video_host {
    std::atomic<bool> benchmark{false}, active{true};
    std::atomic<int> steps{0}, started{0}, ended{0}, pushes{0}, pops{0};
    std::string campaign = "Ulmar", marker;
    bool benchmark_or_network() override { return benchmark.load(); }
    const char* campaign_id() override { return campaign.c_str(); }
    const char* installed_marker() override { return marker.c_str(); }
    bool window_active() override { return active.load(); }
    void async_frame_step() override { ++steps; }
    void video_started(bool) override { ++started; }
    void video_ended() override { ++ended; }
    void push_pause(const char*) override { ++pushes; }
    void pop_pause(const char*) override { ++pops; }
};

// Counts presented frames; its context waits for the gate while the gate is closed.
struct fake_output final : video_output {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    std::atomic<int> presents{0}, blacks{0};
    // Room for 64 rows at the widest pitch the decoder allows. The test videos are 32 rows high,
    // so both fills fit; a higher test video needs a larger buffer.
    std::vector<uint8_t> tex = std::vector<uint8_t>(size_t(theora_decoder::max_width) * 4 * 64);
    bool create_context(uint32_t, uint32_t) override {
        std::unique_lock<std::mutex> l(m);
        // The predicate makes the wait return at once when the gate is open and go back to sleep
        // after a spurious wake.
        cv.wait(l, [this] { return open; });
        return true;
    }
    bool present(theora_decoder& d, bool black) override {
        ++presents;
        if (black) {
            ++blacks;
            d.black_fill(tex.data(), theora_decoder::max_width * 4);
        } else {
            d.yuv_fill(tex.data(), theora_decoder::max_width * 4);
        }
        return true;
    }
    void release_context() override {}
    void set_open(bool o) {
        {
            // The flag changes under the mutex that the waiter checks it with. Otherwise the
            // change could fall between the check and the sleep, and the notification would be
            // missed.
            std::lock_guard<std::mutex> l(m);
            open = o;
        }
        cv.notify_all();
    }
};

struct video_players : ::testing::Test {
    test_support::temp_folder dir{"orvel-videos"};
    std::string old_root = content_root();
    fake_host host;
    fake_output out;

    // Encodes one short film and stores it under four names. The two legal notices, one in a
    // campaign folder and one at the root, let a test tell from the log which campaign's notice
    // was chosen.
    void SetUp() override {
        content_root_set(dir.root().c_str());
        content::video_source v;
        v.width = 32;
        v.height = 32;
        v.frames = 12;
        v.fps = 120; // a tenth of a second each
        std::vector<uint8_t> ogv, vba;
        std::string why;
        ASSERT_TRUE(content::encode_video(v, ogv, vba, why)) << why;
        for (const char* name : {"Ulmar/legal.ogv", "legal.ogv", "films/clip.ogv", "films/intro.ogv"})
            ASSERT_TRUE(dir.write(name, std::span<const uint8_t>(ogv.data(), ogv.size())));
    }
    void TearDown() override { content_root_set(old_root.c_str()); }
    // Polls a limited number of times, so a player that never ends fails the test here instead of
    // looping for ever. The assertion leaves only this helper; the calling test carries on.
    static void wait_idle(video_player& p) {
        for (int i = 0; i < 5000 && p.is_active(); ++i)
            thread_yield(1);
        ASSERT_FALSE(p.is_active());
    }
};

} // namespace

// Shows the rules through pairs of input and result: text after a space is dropped, and the last
// path part is cut at its first dot, so "a.b/c.d.e" becomes "a.b/c" with the folder's dot kept.
// Parent steps, a leading slash, a drive letter and blank text are refused.
TEST(video_player_paths, consoleTextNamesContentOnly) {
    test_support::log_recorder log;
    const struct {
        const char* text;
        const char* path; // null: refused
    } rows[] = {
        {"Ulmar\\intro async", "Ulmar\\intro"},
        {"films/legal.ogv", "films/legal"},
        {"a.b/c.d.e", "a.b/c"},
        {"../secret", nullptr},
        {"films\\..\\..\\x", nullptr},
        {"/etc/passwd", nullptr},
        {"C:\\videos\\x", nullptr},
        {"   ", nullptr},
    };
    for (const auto& r : rows) {
        char out[video_player::path_limit];
        EXPECT_EQ(video_player::clean_path(r.text, out, sizeof out), r.path != nullptr) << r.text;
        if (r.path) {
            EXPECT_STREQ(out, r.path) << r.text;
        }
    }
    EXPECT_TRUE(log.has_line("!video: refused path '../secret'"));
    // A name that is too long is shortened, not refused: 400 characters come back as 259 and a
    // terminator.
    const std::string long_name(400, 'v');
    char out[video_player::path_limit];
    ASSERT_TRUE(video_player::clean_path(long_name.c_str(), out, sizeof out));
    EXPECT_EQ(std::strlen(out), 259u);
}

// With no marker set, the device start itself plays the notice. "Ulmar" gets the one in its folder
// and "Tessik" the one at the root.
TEST_F(video_players, theFirstThreadPlaysTheLegalNoticeOfTheCampaign) {
    for (const char* campaign : {"Ulmar", "Tessik"}) {
        host.campaign = campaign;
        test_support::log_recorder log;
        // The output is shared by both rounds, so its counts start again from zero; the player is
        // new each time.
        out.presents = 0;
        out.blacks = 0;
        video_player p(&host, out);
        p.device_started();
        wait_idle(p);
        // Every one of the twelve pictures is shown, then the closing black frame.
        EXPECT_EQ(out.presents.load() - out.blacks.load(), 12) << campaign;
        EXPECT_EQ(out.blacks.load(), 1) << campaign;
        const std::string legal = std::string(campaign) == "Tessik" ? "legal" : "Ulmar\\legal";
        EXPECT_TRUE(log.has_line("playing video: '" + legal + "'")) << campaign;
        EXPECT_TRUE(log.has_line("theora_decoder::load - " + legal)) << campaign;
    }
    EXPECT_GT(out.presents.load(), 4);
    // The host's end call is counted over both rounds, as this counter is never reset.
    EXPECT_EQ(host.ended.load(), 0) << "the legal notice tells no end";
}

// Here the campaign id equals the installed marker, so no campaign is chosen yet and the device
// start stays silent. The first request is played before the notice, and the notice used is
// Ulmar's.
TEST_F(video_players, withBothCampaignsTheFirstRequestQueuesTheLegalNotice) {
    host.campaign = host.marker = "ul_te";
    test_support::log_recorder log;
    video_player p(&host, out);
    p.device_started();
    EXPECT_FALSE(p.is_active()) << "the device start plays nothing";
    ASSERT_TRUE(p.play("films/clip"));
    wait_idle(p);
    const std::vector<std::string> lines = log.lines();
    std::vector<std::string> played;
    for (const std::string& l : lines)
        if (l.rfind("playing video: ", 0) == 0) played.push_back(l);
    EXPECT_EQ(played,
              (std::vector<std::string>{"playing video: 'films/clip'", "playing video: 'Ulmar\\legal'"}));
    // Queued once a run: the next request plays alone.
    ASSERT_TRUE(p.play("films/intro"));
    wait_idle(p);
    played.clear();
    for (const std::string& l : log.lines())
        if (l.rfind("playing video: ", 0) == 0) played.push_back(l);
    // The recorder still holds the earlier lines, so three means clip, notice and intro. A fourth
    // would be a repeated notice.
    EXPECT_EQ(played.size(), 3u);
    p.stop();
}

TEST_F(video_players, aPlayWithoutANameGoesOnWithTheQueueAndQueuesTheChosenCampaignsLegalNotice) {
    host.marker = "ul_te";
    host.campaign = "Tessik"; // chosen meanwhile
    test_support::log_recorder log;
    video_player p(&host, out);
    p.device_started();
    // The result only says whether this call queued a video of its own. The player still starts,
    // because the notice is waiting.
    EXPECT_FALSE(p.play(nullptr)) << "nothing of its own is queued";
    wait_idle(p);
    // Blank text counts as no name. This second call finds the notice already played, so the log
    // gains no further line.
    EXPECT_FALSE(p.play("  "));
    wait_idle(p);
    std::vector<std::string> played;
    for (const std::string& l : log.lines())
        if (l.rfind("playing video: ", 0) == 0) played.push_back(l);
    EXPECT_EQ(played, (std::vector<std::string>{"playing video: 'legal'"})) << "the notice plays once a run";
    // A missing name must not be reported like a forbidden path, although clean_path returns false
    // for blank text too.
    EXPECT_FALSE(log.has_line("!video: refused path ''"));
    p.stop();
}

TEST_F(video_players, asyncVideosStepTheFrameThemselves) {
    for (bool async : {false, true}) {
        video_player p(&host, out);
        p.device_started();
        wait_idle(p); // the legal notice first
        // Reset after the notice has ended, so that only steps made during the clip are counted.
        host.steps = 0;
        ASSERT_TRUE(p.play(async ? "films/clip async" : "films/clip"));
        EXPECT_EQ(p.async_active(), async);
        wait_idle(p);
        // Works both ways: the async clip must step the frame at least once, and the plain one not
        // at all.
        EXPECT_EQ(host.steps.load() > 0, async);
        EXPECT_FALSE(p.async_active());
        p.stop();
    }
}

TEST_F(video_players, aFifthWaitingRequestIsDroppedAndBenchmarksPlayNothing) {
    video_player p(&host, out);
    p.device_started();
    wait_idle(p);
    // While the player's thread is held, nothing leaves the queue. Four requests therefore fill
    // it, whether or not the thread has already begun with the first, and the fifth is turned
    // away.
    out.set_open(false); // the next thread holds at its context
    EXPECT_TRUE(p.play("films/clip"));
    EXPECT_TRUE(p.play("films/clip"));
    EXPECT_TRUE(p.play("films/clip"));
    EXPECT_TRUE(p.play("films/clip"));
    EXPECT_FALSE(p.play("films/clip"));
    EXPECT_EQ(p.queued(), 4u);
    // The gate has to open before the wait, since a thread held at its context can never become
    // idle.
    out.set_open(true);
    wait_idle(p);
    p.stop();
    // Set once the player is idle and stopped, so the refusal comes from the benchmark state and
    // not from a full queue.
    host.benchmark = true;
    EXPECT_FALSE(p.play("films/clip"));
    EXPECT_FALSE(p.is_active());
}

// The window is inactive from the start. The notice still shows more than four of its twelve
// pictures, while the intro gets no further than one present.
TEST_F(video_players, lostActivationEndsAnIntroButNotTheLegalNoticeAndSkipSparesIt) {
    host.active = false;
    video_player p(&host, out);
    p.device_started();
    wait_idle(p);
    const int legal_frames = out.presents.load();
    EXPECT_GT(legal_frames, 4);
    out.presents = 0;
    ASSERT_TRUE(p.play("films/intro"));
    wait_idle(p);
    EXPECT_LE(out.presents.load(), 1) << "only the closing black frame";
    host.active = true;
    // A legal path is not skippable.
    out.presents = 0;
    // The file extension is dropped and the name still counts as a legal notice. The skip request
    // is ignored, so the player is active right after it and goes on to show pictures.
    ASSERT_TRUE(p.play("legal.ogv"));
    p.skip();
    EXPECT_TRUE(p.is_active());
    wait_idle(p);
    EXPECT_GT(out.presents.load(), 4);
}

TEST_F(video_players, aVideoThatCannotLoadIsSkippedAndTheQueueGoesOn) {
    // This file exists but holds no Ogg page, so it fails while decoding; "films/missing" fails
    // because there is no file. The two cover different ways for a load to go wrong.
    ASSERT_TRUE(dir.write("films/broken.ogv", std::string(3000, 'x')));
    video_player p(&host, out);
    p.device_started();
    wait_idle(p);
    test_support::log_recorder log;
    out.presents = 0;
    out.set_open(false);
    ASSERT_TRUE(p.play("films/missing"));
    ASSERT_TRUE(p.play("films/broken"));
    ASSERT_TRUE(p.play("films/clip"));
    out.set_open(true);
    wait_idle(p);
    // The "playing video" line is written before loading succeeds, so it proves only that each
    // request was tried. The present count below shows that the clip really played.
    for (const char* line :
         {"playing video: 'films/missing'", "playing video: 'films/broken'", "playing video: 'films/clip'"})
        EXPECT_TRUE(log.has_line(line)) << line;
    EXPECT_GT(out.presents.load(), 4) << "the last one played";
}

TEST_F(video_players, thePauseOfAQueueEndsWithItWhetherItRunsOutOrIsStopped) {
    video_player p(&host, out);
    p.device_started();
    wait_idle(p);
    EXPECT_EQ(host.pushes.load(), 0) << "the legal notice at start asks for no pause";
    ASSERT_TRUE(p.play("films/clip"));
    // Joins the queue already running, so the host sees no second push.
    ASSERT_TRUE(p.play("films/intro"));
    EXPECT_EQ(host.pushes.load(), 1) << "one pause for the whole queue";
    wait_idle(p);
    EXPECT_EQ(host.pops.load(), 1) << "the queue ran out by itself";
    ASSERT_TRUE(p.play("films/clip"));
    // By the time stop returns the player is inactive and the pause has been popped, so no wait is
    // needed before the checks.
    p.stop();
    EXPECT_FALSE(p.is_active());
    EXPECT_EQ(host.pushes.load(), 2);
    EXPECT_EQ(host.pops.load(), 2) << "stopped";
    p.stop();
    EXPECT_EQ(host.pops.load(), 2) << "a second stop pops nothing";
}

// With a sound manager the track in "content\sounds\" plays on the videos' bus and times the
// pictures: the video lasts as long as its track, the other buses are silent meanwhile, and an async
// video keeps the manager's clock, volume and listener itself. A video without its track ends at once.
TEST_F(video_players, theSoundTrackTimesThePicturesAndMutesTheOtherBuses) {
    content::video_source v;
    v.width = 32;
    v.height = 32;
    v.frames = 12;
    v.fps = 120;
    std::vector<uint8_t> ogv, vba;
    std::string why;
    ASSERT_TRUE(content::encode_video(v, ogv, vba, why)) << why;
    ASSERT_FALSE(vba.empty());
    // The track's path is the video's name under the sounds folder with its own extension:
    // "films\clip" looks for "films\clip.vba" there. Only the clip gets one.
    ASSERT_TRUE(dir.write("content/sounds/films/clip.vba", std::span<const uint8_t>(vba.data(), vba.size())));
    sound_manager sound;
    // The subtitle manager's hint goes as each video ends.
    struct hint_hooks final : render_hooks {
        std::atomic<int> cleared{0};
        void clear_hint() override { ++cleared; }
    } hooks;
    // The hooks object is local and the player's thread calls it, so it is unregistered only after
    // the inner block has destroyed the player.
    render_set_hooks(&hooks);
    test_support::log_recorder log;
    {
        video_player p(&host, out);
        // Must come before the device start, which already plays the notice and needs to know that
        // sound is in use.
        p.set_sound(&sound);
        p.device_started(); // the legal notice has no track here: it ends at once
        wait_idle(p);
        EXPECT_TRUE(log.has_line("![SND] sound not found: content\\sounds\\Ulmar\\legal.vba"));
        EXPECT_EQ(out.presents.load() - out.blacks.load(), 0) << "no picture without a track";
        // Counts so far are kept as a base, because the notice has already added its black frame.
        const int before = out.presents.load();
        const uint32_t unloads = sound.level_sound_unloads();
        ASSERT_TRUE(p.play("films\\clip async"));
        // While it plays, every bus but the videos' is muted.
        bool muted_seen = false;
        // Muting lasts only while the clip plays, so it is looked for in every round and
        // remembered. Buses 1 and 11 stand in for the others.
        for (int i = 0; i < 5000 && p.is_active(); ++i) {
            if (sound.bus_muted(1) && sound.bus_muted(11)) {
                muted_seen = true;
                EXPECT_FALSE(sound.bus_muted(sound_manager::video_bus));
            }
            thread_yield(1);
        }
        // The loop above may also end by running out of rounds; this fails the test in that case.
        wait_idle(p);
        EXPECT_TRUE(muted_seen);
        EXPECT_FALSE(sound.bus_muted(1)) << "unmuted once the player ends";
        EXPECT_EQ(sound.level_sound_unloads(), unloads + 1);
        EXPECT_TRUE(sound.option_flag());
        EXPECT_GT(sound.source_updates(), 0u);
        EXPECT_EQ(sound.listener_position().x, 0.0f);
        // Pictures until the track's end, then the black one.
        EXPECT_GE(out.presents.load() - before, 2);
        for (const std::string& l : log.lines())
            printf("LOG %s\n", l.c_str());
        EXPECT_GT(host.steps.load(), 0);
        // The hint is cleared for the notice too, even though it ended without showing a picture.
        EXPECT_EQ(hooks.cleared.load(), 2) << "the legal notice and the clip";
        p.stop();
    }
    render_set_hooks(nullptr);
}
