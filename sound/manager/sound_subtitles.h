// sound_subtitles: where the sound system tells of the subtitled sounds it plays (speech). The user
// interface implements it and installs it on the sound manager (sound_manager::set_subtitles); with
// none installed nothing is told.
//
// Threads: called from the sound update (a pool worker) while the game and the drawing run; the
// implementation guards what it keeps.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class sound_subtitles {
  public:
    // A subtitled sound took a channel near enough to be read: its name (the subtitle's key) and
    // the milliseconds it has left to play.
    virtual void show_subtitle(const str_shared& sound_name, uint32_t length_ms) = 0;
    // The sound stopped: when the subtitle shown is its own, its text goes a second from now.
    virtual void end_subtitle(const str_shared& sound_name) = 0;

  protected:
    ~sound_subtitles() = default;
};
