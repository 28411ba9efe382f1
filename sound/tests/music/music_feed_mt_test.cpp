// The music on its three threads: the update plans steps under the mixer's lock, the read queue's
// threads feed them, and a mixing thread takes the pieces off the output ring, until a stop fades
// the music out and the player comes back to idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/lock_guard.h"
#include "sound/cache/audio_io_queue.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"
#include "sound/music/music_player_sdl.h"
#include "sound/tests/sound_test_doubles.h"

namespace {

TEST(music_feed_mt, planFeedAndMixMeetOnlyUnderTheirLocks) {
    sound_manager sm;
    auto* player = new music_player_sdl(sm);
    sm.set_music_player(player);
    auto* s = new music_scheme(str_shared("yard"));
    sound_entry_plain* p = sm.item_pool().create();
    p->set_name(str_shared("calm"));
    p->facts.bits = (2u << 29) | 44100;
    s->themes.push_back(music_theme{str_shared("calm"), ref_ptr<sound_entry>(p)});
    p->release();
    ASSERT_TRUE(sm.add_music_scheme(s));
    audio_io_queue queue;
    player->attach_queue(&queue);
    player->resume();
    const str_shared scheme("yard"), theme("calm");
    sm.music_set_scheme(&scheme);
    sm.music_play_theme(&theme);

    std::atomic<bool> quit{false};
    std::atomic<uint32_t> blocks{0};
    std::thread mixer([&] {
        std::vector<float> l(2048), r(2048);
        while (!quit.load(std::memory_order_acquire)) {
            {
                lock_guard<named_lock> g(sm.update_lock());
                if (player->mix_out(l.data(), r.data(), 2048, 1.0f)) blocks.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    const auto tick = [&] {
        lock_guard<named_lock> g(sm.update_lock());
        player->tick();
    };
    EXPECT_TRUE(sound_test::wait_until([&] {
        tick();
        return player->steps_done() >= 8 && blocks.load() >= 8;
    })) << "steps fed "
        << player->steps_done() << ", blocks mixed " << blocks.load();
    sm.music_stop(300);
    EXPECT_TRUE(sound_test::wait_until([&] {
        tick();
        return player->state == music_player::idle;
    })) << "state "
        << player->state;
    quit.store(true, std::memory_order_release);
    mixer.join();
    player->attach_queue(nullptr);
}

} // namespace
