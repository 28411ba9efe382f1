// The end credits: lines taken from the string table by numbered keys, scrolled up over the final
// screen once a wait after the start is over. The UI manager holds one and reads its look with
// the menu scene; the game starts and stops it and the loading screen draws it every frame.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "ui/menus/credits_lines.h"
#include "ui/menus/time_smoother.h"

class archive_stream;
class text_font;

// What the roll needs of the running game (tests give their own).
class credits_host {
  public:
    virtual uint32_t now_ms() = 0;
    virtual int64_t now_us() = 0;
    // The first campaign is the installed one: its keys and its shorter wait.
    virtual bool first_campaign() = 0;
    // The key's text in the current table; found says whether the table holds the key.
    virtual str_shared lookup(const char* key, bool& found) = 0;
    // Runs the console line later, outside the drawing.
    virtual void queue_command(const char* line) = 0;
    // The font the lines are drawn with (the subtitles').
    virtual text_font* font() = 0;

  protected:
    ~credits_host() = default;
};

class credits_roll {
  public:
    // The styles of credits_line.
    static constexpr uint32_t header = 0, two_columns = 1, legal = 2, blank = 3;

    // "speed", "header_color", "normal_l_color", "normal_r_color", "legal_color",
    // "header_size", "normal_size", "legal_size" (units of the 768-high space), "line_spacing"
    // (a fraction of the window's height) of the "credits" section.
    void load_settings(archive_stream& section);
    // Builds the lines and arms the start: 96 s from now, 90 s for the first campaign.
    void start(credits_host& host);
    // Once a frame; false always. Scrolls once the start time has come and stops after the last
    // line has left the window.
    bool draw(credits_host& host);
    // The lines go; a roll that was armed stops the video it runs over.
    void stop(credits_host& host);
    void clear() { lines_.lines.free(); }

    uint32_t line_count() const { return lines_.lines.size(); }
    const credits_line& line(uint32_t i) const { return lines_.lines[i]; }
    uint32_t start_ms() const { return start_ms_; }
    float scroll() const { return scroll_; }

    float speed = 1.0f;
    uint32_t header_colour = 0, left_colour = 0, right_colour = 0, legal_colour = 0;
    float header_size = 0.0f, normal_size = 0.0f, legal_size = 0.0f, line_spacing = 0.0f;

  private:
    credits_lines lines_;
    time_smoother_history filter_;
    uint32_t start_ms_ = 0;
    int64_t elapsed_ = 0;
    float scroll_ = 0.0f;
};
