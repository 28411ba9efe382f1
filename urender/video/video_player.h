// video_player: full-screen videos (the legal notice at start-up, intros, cut scenes), one after
// the other from a queue of at most four, played by the thread "video" while the engine is paused
// or loading. Frames are paced by the video's sound track clock and handed to a video_output.
//
// The play text is console input: its path is cut at 259 characters, and a path with a ".."
// component or an absolute name is refused. The engine's side (benchmark and network modes, the
// pause stack, the campaign, window activation, the frame step, the game's video notices) comes
// through video_host, the device's through video_output; both outlive the player's use of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threading/named_lock.h"

class sound_manager;
class theora_decoder;

class video_host {
  public:
    virtual bool benchmark_or_network() { return false; }
    virtual void push_pause(const char* reason) { (void)reason; }
    virtual void pop_pause(const char* reason) { (void)reason; }
    // "Tessik" plays its own legal notice; every other campaign and both together "Ulmar\legal".
    virtual const char* campaign_id() { return "Ulmar"; }
    // The installed-campaign marker: "ul_te" when both campaigns are installed.
    virtual const char* installed_marker() { return ""; }
    virtual bool window_active() { return true; }
    // An async video runs the engine's frame timer and sound update itself.
    virtual void async_frame_step() {}
    virtual void video_started(bool outro) { (void)outro; }
    virtual void video_ended() {}
    virtual void video_time(uint32_t ms) { (void)ms; }
    // Subtitles and menus over a frame, recorded through the render command list while it is drawn.
    virtual void draw_overlay() {}
    // The video's sound track clock (ms since it started), while no sound manager plays the track.
    virtual uint32_t now_ms();
    // The engine's volume setting for the sound of async videos.
    virtual float sound_volume() { return 1.0f; }

  protected:
    ~video_host() = default;
};

class video_output {
  public:
    // The video context for frames of that size; false (logged) when the device has none.
    virtual bool create_context(uint32_t width, uint32_t height) = 0;
    // One frame: the decoder's YUV fill, or the black fill; false when nothing was presented.
    virtual bool present(theora_decoder& d, bool black) = 0;
    virtual void release_context() = 0;

  protected:
    ~video_output() = default;
};

class video_player {
  public:
    static constexpr uint32_t queue_limit = 4;
    static constexpr uint32_t path_limit = 260;

    // Null host: the neutral one.
    video_player(video_host* host, video_output& out) : host_(host ? host : &neutral_), out_(out) {}
    ~video_player();
    video_player(const video_player&) = delete;
    video_player& operator=(const video_player&) = delete;

    // A path and its options ("intro_dark async"); false when nothing was queued. No path starts
    // the thread over what is queued already.
    bool play(const char* text);
    void stop();
    // Stops unless the current video is the legal notice.
    void skip();
    bool is_active() const;
    bool async_active() const { return is_active() && async_.load(); }
    // The thread that plays the queue, unless one runs; the device start calls it once as well.
    void start_thread();
    bool playing() const { return playing_.load(); }
    // Set before the first play; null puts the neutral host back.
    void set_host(video_host* h) { host_ = h ? h : &neutral_; }
    // The sound manager that plays the tracks ("content\sounds\" + path + ".vba") and times the
    // pictures by them; a video without its track then ends at once. Null: the tracks are not
    // played and the pictures run on the host's clock. Set before the first play.
    void set_sound(sound_manager* s) { sound_ = s; }
    bool has_host() const { return host_ != &neutral_; }
    video_host& host() const { return *host_; }
    // At device start: the legal notice plays at once, unless both campaigns are installed (then
    // the first play request's thread queues it).
    void device_started();
    uint32_t queued() const;
    // The path a play text names, or false (logged) for one that is refused.
    static bool clean_path(const char* text, char* out, uint32_t capacity);

  private:
    static void thread_main(void* self);
    void run();
    bool pop_front(char* out);
    void play_one(const char* path);

    struct neutral_host final : video_host {};
    neutral_host neutral_;
    video_host* host_;
    video_output& out_;
    sound_manager* sound_ = nullptr;
    mutable named_lock lock_{"video"};
    char queue_[queue_limit][path_limit] = {};
    uint32_t count_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<bool> stop_request_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> async_{false};
    std::atomic<bool> skippable_{true};
    bool legal_queued_ = false;
    bool pause_held_ = false;
    bool silent_said_ = false;
};
