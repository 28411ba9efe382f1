// The speech manager: the lines characters are saying, stepped once a frame. Its frame reaches into
// the speaking entities, so it runs as a serialised action: the deaths that are due first, then
// under the entity action word ("speech::manager::on_frame"), never beside counted entity tasks.
// The voices, subtitles and their mixing arrive with the sound subsystem.
#pragma once

#include <cstdint>

class speech_manager {
  public:
    virtual ~speech_manager() = default;
    void on_frame();
    uint32_t frames_stepped() const { return frames_; }

    static constexpr const char* frame_holder = "speech::manager::on_frame";

  protected:
    // The frame's work on the lines, while the word is held.
    virtual void step_lines() {}

  private:
    uint32_t frames_ = 0;
};

// A static object, constructed on first use.
speech_manager* speech_manager_object();
