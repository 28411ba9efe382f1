// The speech manager: the lines characters are saying, stepped once a frame. Its frame reaches into
// the speaking entities, so it runs as a serialised action: the deaths that are due first, then
// under the entity action word ("speech::manager::on_frame"), never beside counted entity tasks.
// The voices, subtitles and their mixing arrive with the sound subsystem.
#pragma once

#include <cstdint>

#include "sound/speech/speech_scheme.h"

class speech_manager {
  public:
    virtual ~speech_manager() = default;
    void on_frame();
    uint32_t frames_stepped() const { return frames_; }
    // A level's load and teardown: the full reset also drops the settings a load read; the plain
    // reset (a saved game loaded into the running level) keeps them. stop_all silences every line.
    void full_reset() {
        reset();
        settings_loaded_ = false;
    }
    void reset() { ++resets_; }
    void load_settings() { settings_loaded_ = true; }
    void stop_all() { ++stops_; }
    bool settings_loaded() const { return settings_loaded_; }
    uint32_t resets() const { return resets_; }
    uint32_t stops() const { return stops_; }

    static constexpr const char* frame_holder = "speech::manager::on_frame";

    // The groups, phrases and transitions the chatter runs from ("speech_manager_scheme").
    speech_scheme scheme;

  protected:
    // The frame's work on the lines, while the word is held.
    virtual void step_lines() {}

  private:
    uint32_t frames_ = 0;
    bool settings_loaded_ = false;
    uint32_t resets_ = 0;
    uint32_t stops_ = 0;
};

// A static object, constructed on first use.
speech_manager* speech_manager_object();
