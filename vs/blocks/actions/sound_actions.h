// "actions/play sound": starts its sound on every target entity, which keeps the block's request
// and its callbacks until the sound ends. "start" fires when a sound starts, "finish" once, when
// the first sound ends; a block whose "finish" has no link never ends. Deactivation stops the
// sounds (fading over "stop_interval"), and a block that goes lets its entities forget them.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/vs_sound_request.h"

class action_play_sound : public action {
  public:
    action_play_sound();
    ~action_play_sound() override;
    // Both run within the call: the sound starts in the frame the script asks for it.
    void queue_activate() override { on_activate(); }
    void queue_deactivate() override { on_deactivate(); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { unlink(); }
    void unlink();
    // "target", "start", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_sound& o);
    vs_sound_request* sound_request() override { return &request; }

    // "action_play_sound:on_start"; its end is the action's own ("action_play_sound:on_end").
    void on_sound_start();
    // The delegates a target is handed: empty where the matching output has no link.
    delegate start_delegate();
    delegate end_delegate();

    // Volume is clamped to 0..2 as read; "play_as_music" with "flags0" bit 3 clear sends the sound
    // to bus 1, with bit 3 set it reads as clear.
    static constexpr float max_volume = 2.0f;
    static constexpr uint8_t music_bus = 1;

    pin_output start;
    vs_sound_request request;
    float stop_interval = 0.5f;
    bool play_as_music = false;

  protected:
    void io_props(archive_stream& ar, bool reading);

  private:
    void forget_target(const weak_ref& entity);
};

// "actions/play sound ex": the play block whose sounds compete on their entity by importance: a
// more important one displaces what plays (fading it over "falloff" ms when that is above 10),
// and "flags" says whether a blocked one waits or is dropped.
class action_play_sound_ex final : public action_play_sound {
  public:
    action_play_sound_ex();
    // Scripts before this key was "flags" kept "queueing": 0 and 1 as they are, anything else 3.
    static constexpr uint16_t last_queueing_version = 16;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_sound_ex& o);
};

// "actions/play sound ex control": parks and resumes the prioritised sound of every target effect
// (other entities ignore it). "interrupt" stops the sound now, "play" lets it run out; "restart"
// makes "resume" play it again from the start with the callbacks of the block that first played
// it, "finish" makes "resume" complete it. With "interrupt_ovewrite" set, prioritised sounds
// started meanwhile are parked instead of playing. It never ends.
class action_play_sound_ex_control final : public vs_block {
  public:
    action_play_sound_ex_control();
    ~action_play_sound_ex_control() override;
    // "interrupt -> restart", "play -> finish", "resume", "interrupt -> finish", "play -> restart".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_sound_ex_control& o);

    void interrupt_restart() { interrupt(true, true); }
    void play_finish() { interrupt(false, false); }
    void interrupt_finish() { interrupt(true, false); }
    void play_restart() { interrupt(false, true); }
    void resume();

    delegate interrupt_restart_input, play_finish_input, resume_input, interrupt_finish_input,
        play_restart_input;
    pin_output target;
    bool overwrite = false;

  private:
    void interrupt(bool stop, bool restart);
    void interrupt_target(const weak_ref& entity);
    void resume_target(const weak_ref& entity);
    bool stop_ = false, restart_ = false;
};
