/*
 * Queues video paths and plays them one after another on a single thread, which takes the front
 * path, decodes it and presents frames when the sound track's position, or the host's clock, calls
 * for them. The compare-exchange on playing_ admits one thread at a time, and lock_ guards the
 * queue, its count and the pause flag. Stopping is a handshake: stop() raises stop_request_, the
 * frame loop sees it, and playing_ falls once the thread is done.
 */
#include "urender/video/video_player.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_source.h"
#include "urender/settings/render_hooks.h"

#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"
#include "platform/os/os_clock.h"
#include "urender/video/theora_decoder.h"

uint32_t video_host::now_ms() {
    return plat::milliseconds();
}

video_player::~video_player() {
    stop();
}

// Cuts the first word out of text, checks it and drops its extension: "intro_dark.ogv async" gives
// "intro_dark". On false out is an empty string, also for a name such as ".ogv" that is all
// extension.
bool video_player::clean_path(const char* text, char* out, uint32_t capacity) {
    out[0] = 0;
    if (!text || capacity < 2) return false;
    while (*text == ' ')
        ++text;
    uint32_t n = 0;
    while (text[n] && text[n] != ' ' && n + 1 < capacity && n < path_limit - 1)
        ++n;
    std::memcpy(out, text, n);
    out[n] = 0;
    if (!n) return false;
    // Console input names content, never a place of its own choosing.
    const bool absolute = out[0] == '/' || out[0] == '\\' || (n > 1 && out[1] == ':');
    bool parent = false;
    // Runs to i == n so that the last component is tested too: in "a/.." start is 2 when i reaches
    // 4, which is refused, while "a..b" is one component of four characters and passes.
    for (uint32_t i = 0, start = 0; i <= n; ++i) {
        if (i == n || out[i] == '/' || out[i] == '\\') {
            if (i - start == 2 && out[start] == '.' && out[start + 1] == '.') parent = true;
            start = i + 1;
        }
    }
    if (absolute || parent) {
        log_printf("!video: refused path '%s'", out);
        out[0] = 0;
        return false;
    }
    // The extension of the last component goes, from that component's first dot.
    char* last = out;
    for (char* p = out; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    if (char* dot = std::strchr(last, '.')) *dot = 0;
    return out[0] != 0;
}

bool video_player::play(const char* text) {
    if (host_->benchmark_or_network()) return false;
    // No name: the queue goes on as it is (with both campaigns installed the legal notice waits
    // for this, once the campaign is chosen).
    const char* name = text;
    while (name && *name == ' ')
        ++name;
    if (!name || !*name) {
        start_thread();
        return false;
    }
    char path[path_limit];
    if (!clean_path(text, path, sizeof path)) return false;
    async_.store(std::strstr(text, "async") != nullptr);
    skippable_.store(std::strstr(text, "legal") == nullptr);
    bool queued = false;
    {
        lock_guard<named_lock> g(lock_);
        // One pause covers the whole queue. pause_held_ keeps later requests from pushing another,
        // so a single pop, in run() or stop(), balances it.
        if (!pause_held_) {
            host_->push_pause("play_video");
            pause_held_ = true;
        }
        if (count_ < queue_limit) {
            std::memcpy(queue_[count_++], path, sizeof path);
            queued = true;
        } else {
            log_printf("!video: queue full, '%s' dropped", path);
        }
    }
    start_thread();
    return queued;
}

// Ends the current video and drains the queue: while the request stands, run() still takes each
// path, but play_one() leaves its frame loop before the first pass. Waits for the player thread,
// so calling it on that thread would never return.
void video_player::stop() {
    if (stopped_.load()) return;
    stop_request_.store(true);
    while (playing_.load())
        thread_yield(1);
    stop_request_.store(false);
    stopped_.store(true);
    lock_guard<named_lock> g(lock_);
    if (pause_held_) {
        host_->pop_pause("play_video");
        pause_held_ = false;
    }
}

void video_player::skip() {
    if (skippable_.load()) stop();
}

bool video_player::is_active() const {
    if (host_->benchmark_or_network()) return false;
    return playing_.load() || queued() != 0;
}

uint32_t video_player::queued() const {
    lock_guard<named_lock> g(lock_);
    return count_;
}

void video_player::start_thread() {
    if (host_->benchmark_or_network()) {
        lock_guard<named_lock> g(lock_);
        count_ = 0;
        return;
    }
    bool expected = false;
    // A caller that finds playing_ already true leaves its path to the running thread.
    if (!playing_.compare_exchange_strong(expected, true)) return;
    stopped_.store(false);
    thread_spawn(&video_player::thread_main, "video", 0, this);
}

void video_player::device_started() {
    if (std::strcmp(host_->installed_marker(), "ul_te") != 0) start_thread();
}

void video_player::thread_main(void* self) {
    static_cast<video_player*>(self)->run();
}

bool video_player::pop_front(char* out) {
    lock_guard<named_lock> g(lock_);
    if (!count_) return false;
    std::memcpy(out, queue_[0], path_limit);
    for (uint32_t i = 1; i < count_; ++i)
        std::memcpy(queue_[i - 1], queue_[i], path_limit);
    --count_;
    return true;
}

void video_player::run() {
    {
        lock_guard<named_lock> g(lock_);
        // Queued once per player, behind whatever is waiting already.
        if (!legal_queued_) {
            const char* legal = std::strcmp(host_->campaign_id(), "Tessik") == 0 ? "legal" : "Ulmar\\legal";
            if (count_ < queue_limit) std::snprintf(queue_[count_++], path_limit, "%s", legal);
            legal_queued_ = true;
        }
    }
    char path[path_limit];
    for (;;) {
        const bool context = out_.create_context(theora_decoder::max_width, theora_decoder::max_height);
        while (pop_front(path)) {
            // Without a context the paths are still taken out, so the queue empties and the thread
            // can end.
            if (!context) continue;
            play_one(path);
        }
        if (context) out_.release_context();
        // play_one() leaves the buses muted, so they stay so between two queued videos and come
        // back here.
        if (sound_) sound_->mute_buses(false);
        // The queue ran dry by itself: the pause the first request pushed ends with it. A request
        // that came in meanwhile is played by this thread, as no other can start while it runs.
        lock_guard<named_lock> g(lock_);
        if (count_ && !stop_request_.load()) continue;
        if (pause_held_ && !stop_request_.load()) {
            host_->pop_pause("play_video");
            pause_held_ = false;
        }
        // Cleared with the lock still held: a path queued before this was seen by the count_ test,
        // and one queued after finds playing_ false and gets a new thread.
        playing_.store(false);
        return;
    }
}

void video_player::play_one(const char* path) {
    log_printf("playing video: '%s'", path);
    const bool outro = std::strstr(path, "outro_") != nullptr;
    const bool legal = std::strstr(path, "legal") != nullptr;
    host_->video_started(legal ? false : outro);
    theora_decoder d;
    if (!d.load(path)) return;
    const bool async = async_.load();
    sound_manager* const snd = sound_;
    if (async) {
        if (snd) {
            snd->set_option_flag(true);
            snd->set_global_volume(host_->sound_volume());
        }
        host_->async_frame_step();
    }
    if (!d.start_thread()) return;
    ref_ptr<sound_source> track;
    if (snd) {
        snd->unload_level_sounds();
        track = snd->find_source(path);
        if (track) snd->play_source(track.get(), 34, 1.0f, nullptr, sound_manager::video_bus, str_shared(""));
        snd->mute_buses(true);
    } else if (!silent_said_) {
        log_printf("~ [video] no sound manager: tracks play silently on their clock");
        silent_said_ = true;
    }
    // The pictures follow the track's position; without a manager a clock runs from here.
    const uint32_t silent_start = host_->now_ms();
    // With a manager this reads track, so callers check it first. A position of 1.2345 s gives
    // 1234 ms.
    auto track_ms = [&]() -> uint32_t {
        if (!snd) return host_->now_ms() - silent_start;
        return uint32_t(std::floor(double(track->position_seconds()) * 1000.0));
    };
    // The track was started above, so decoding begins at its position rather than at 0.
    const uint32_t start = track && track->state() != sound_source::state_finished ? track_ms() : 0;
    d.begin(start);
    d.prime();
    bool failed = false;
    const vec3f origin{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    while (!stop_request_.load()) {
        if (async) {
            if (snd) snd->set_global_volume(host_->sound_volume());
            host_->async_frame_step();
            if (snd) {
                snd->update_sources();
                snd->set_listener(origin, forward, up);
            }
        }
        // A missing or finished track ends the video: nothing else times the pictures.
        if (snd && (!track || track->state() == sound_source::state_finished)) break;
        const uint32_t now = track_ms();
        host_->video_time(now);
        if (!d.shown_ahead(now)) {
            // Counted before waiting and drawing, because presented_black() and the YUV fill pick
            // their buffer by presented mod 2: the third frame uses buffer 1.
            d.count_presented();
            d.wait_frame();
            // Losing the window ends any video except the legal notice.
            if (host_->benchmark_or_network() || (!host_->window_active() && !legal)) break;
            // The silent clock ends with the pictures.
            if (!snd && d.presented_black() && d.presented() > 2) break;
            if (!out_.present(d, d.presented_black())) {
                failed = true;
                break;
            }
        }
        thread_yield(1);
    }
    if (async && snd) snd->update_sources();
    // Leaves a black picture behind, unless presenting has already failed.
    if (!failed) out_.present(d, true);
    d.stop_thread();
    if (track && track->state() != sound_source::state_finished) track->stop(0.1f);
    if (!legal) host_->video_ended();
    render_get_hooks().clear_hint();
    host_->video_time(0);
}
