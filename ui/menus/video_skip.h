// video_skip: the input mode under a video that a chapter or a script started. Its receiver sits on
// the input stack (priority 0) while the video plays: the first key arms a five-second window, and
// the skip key (the pad's A, or "use" while no pad is active) pressed inside it asks the renderer to
// skip the video, which a video marked as not skippable survives. Any other key arms the window
// again. The receiver leaves the stack (when it is on top) once no video plays any more, on a skip
// and when the mode is stopped. A video asked for by a queued console line starts a frame or two
// after the mode: until one was seen playing, the mode waits up to `start_updates` updates for it.
// The window's end is the deadline the loading screen's skip hint reads.
//
// Key downs arrive on the main thread; update runs with the game update.
#pragma once

#include <cstdint>

#include "core/console/input_receiver.h"

// What an input mode of the shell does: started when it becomes the current one, updated every
// frame while it is, stopped when another takes its place.
class ui_input_mode {
  public:
    virtual void start() = 0;
    virtual void update() = 0;
    virtual void stop() = 0;

  protected:
    ~ui_input_mode() = default;
};

class video_skip final : public ui_input_mode, public input_receiver {
  public:
    static constexpr uint32_t window_ms = 5000;
    static constexpr uint32_t key_pad_a = 267;
    static constexpr uint32_t action_use = 35;
    static constexpr uint32_t start_updates = 8;

    // The engine around it: the renderer's video, the input stack, the clock, the deadline's cell.
    class services {
      public:
        virtual bool video_playing() = 0;
        virtual void skip_video() = 0;
        virtual bool pad_active() = 0;
        virtual void push(input_receiver* r) = 0;
        virtual void remove_if_top(input_receiver* r) = 0;
        virtual uint32_t now_ms() = 0;
        virtual void set_deadline(uint32_t ms) = 0;
        virtual uint32_t deadline() = 0;

      protected:
        ~services() = default;
    };
    // The engine's services, installed by the UI module; null leaves the mode inert.
    static services* install_services(services* s);

    video_skip() = default;
    explicit video_skip(services* s) : own_(s) {}

    void start() override;
    void update() override;
    void stop() override;
    // One input event: a key down (action id, key code).
    void on_input(uint32_t action, uint32_t key);

    void on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) override { on_input(action, key); }
    void on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

  private:
    services* env() const;
    services* own_ = nullptr;
    bool seen_ = false;
    uint32_t waited_ = 0;
};
