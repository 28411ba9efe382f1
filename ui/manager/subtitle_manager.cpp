// The subtitles of speech and the scripts' hints: their settings, fades, drawing and saved state.
#include "ui/manager/ui_manager.h"

#include <cstdio>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/session/session_commands.h"
#include "platform/os/os_clock.h"
#include "ui/controls/ui_frame.h"

// Two switches with separate reach: show_game_ui at 0 stops new hints in show_hint,
// show_subtitles_value at 0 stops new subtitles in show_subtitle. Neither removes a text that is
// already up.
extern console_var<int32_t> show_game_ui;
extern int32_t show_subtitles_value;

namespace {

// Subtitles fade in and out over this many milliseconds.
constexpr uint32_t subtitle_fade_ms = 200;
// A scrolling subtitle slides to its next line over this many milliseconds.
constexpr uint32_t scroll_ms = 500;

// The alpha comes from w and goes to the top byte: x 255, y 128, z 0, w 255 gives 0xFFFF8000. Only
// the low byte of each part is kept, so 256 turns into 0 and not into 255.
uint32_t pack_colour(const vec4i& c) {
    return (uint32_t(c.w & 0xFF) << 24) | (uint32_t(c.x & 0xFF) << 16) | (uint32_t(c.y & 0xFF) << 8) |
           uint32_t(c.z & 0xFF);
}

// Replaces the alpha and keeps the colour; an alpha above 255 is held at 255 so that it cannot
// wrap to a faint one.
uint32_t with_alpha(uint32_t argb, uint32_t alpha) {
    return (argb & 0x00FFFFFFu) | ((alpha > 255u ? 255u : alpha) << 24);
}

bool run_visible(const text_run& r, uint32_t t) {
    // An appearance time of 0 means the run is not timed and shows throughout.
    if (r.appear == 0) return true;
    // This test also keeps the unsigned subtraction below from wrapping. With appear 1000 and
    // duration 500 the run shows from 1000 to 1499; a duration of 0 has no end.
    if (t < r.appear) return false;
    return r.duration == 0 || t - r.appear < r.duration;
}

// The key at the hardest difficulties; false when it does not fit the 63 characters keys have.
bool hard_key(const char* key, char (&out)[64]) {
    // snprintf returns the length it wanted, so a cut key is noticed. The prefix takes 7
    // characters, which leaves 56 for the key: 7 + 56 = 63 fits, one more is refused.
    const int n = std::snprintf(out, sizeof out, "vorlan_%s", key ? key : "");
    return n >= 0 && size_t(n) < sizeof out;
}

} // namespace

subtitle_manager::subtitle_manager() : hint_frame_box_(new ui_framed_box) {
    static const char* const names[font_count] = {"regular", "regular", "symbols",   "menu",
                                                  "menu",    "map",     "typewriter"};
    // Without an installed source no font is fetched here, which is why the drawing code tests its
    // fonts for null.
    if (font_source s = font_source_installed())
        for (uint32_t i = 0; i < font_count; ++i)
            fonts_[i] = s(names[i]);
    apply_font_colours();
    apply_symbol_size();
}

subtitle_manager::~subtitle_manager() {
    delete hint_frame_box_;
    numbers_.free();
    hint_layout_.clear();
    subtitle_layout_.clear();
}

// An installed clock_ replaces the platform's. Due times, fades and frame lengths are all measured
// on this one clock, so they can be compared with each other.
uint32_t subtitle_manager::now_ms() const {
    return clock_ ? clock_() : plat::milliseconds();
}

void subtitle_manager::reset() {
    // The drawing side reads the list under the same lock; the numbers are in the old table's code.
    {
        lock_guard<spin_lock> g(lock_);
        numbers_.free();
    }
    lock_guard<spin_lock> h(hint_lock_);
    // The frame has to be placed again round the laid-out text before the hint is drawn.
    hint_frame_pending_ = true;
}

// ---- settings ------------------------------------------------------------------------------------

void subtitle_manager::load_settings() {
    ref_ptr<archive_stream> ar = typed_data_open("subtitle_manager");
    if (!ar) {
        log_printf("! [ui] content\\scripts\\subtitle_manager.bin missing");
        return;
    }
    load_settings(*ar);
}

void subtitle_manager::load_settings(archive_stream& root) {
    // Refusals are counted and logged in one line at the end instead.
    root.mute_failures();
    uint32_t refused = 0;
    // A section is taken whole or not at all.
    const auto section = [&](const char* name, auto&& read) {
        // The callbacks read into locals and write the members only once their reads have
        // succeeded, so a section that breaks off halfway leaves the earlier settings in place.
        ref_ptr<archive_stream> s = root.open_section(0, name);
        if (!s) return void(++refused);
        // The count is taken before the read, so that only mismatches arising in this section are
        // held against it.
        const uint32_t mismatches = s->key_mismatches();
        if (!read(*s) || s->failed() || s->key_mismatches() != mismatches) ++refused;
    };
    // The frame's own properties come first; the sections are read in the file's order. An empty
    // section gives no frame; one that reads short keeps what it read.
    ref_ptr<archive_stream> frame = root.open_section(0, "ui.hint_frame");
    if (frame && frame->bytes_left(0) > 0 && !hint_frame_box_->load(*frame))
        log_printf("! [ui] subtitle settings: the hint frame reads short");
    section("hint_font", [&](archive_stream& s) {
        float text = 0, sym = 0, sym_text = 0;
        vec4i c0{}, c1{}, c2{};
        uint32_t accrue = 0, falloff = 0, spacing = 0;
        bool ok = io(s, "text_size", text);
        // The call stands to the left of "&& ok" so that it runs even after an earlier failure;
        // the other way round, the short circuit would skip the remaining fields.
        ok = io(s, "symbol_size", sym) && ok;
        ok = io(s, "symbol_text_size", sym_text) && ok;
        ok = io(s, "text_color", c0) && ok;
        ok = io(s, "symbol_color", c1) && ok;
        ok = io(s, "symbol_text_color", c2) && ok;
        ok = io(s, "accrue", accrue) && ok;
        ok = io(s, "falloff", falloff) && ok;
        ok = io(s, "line_spacing", spacing) && ok;
        if (!ok || s.failed()) return false;
        // Sizes are given in units of a screen 768 high and kept as fractions of it: 24 becomes
        // 0.03125.
        hint_size = text / 768.0f;
        symbol_size = sym / 768.0f;
        symbol_text_size = sym_text / 768.0f;
        hint_colour = pack_colour(c0);
        symbol_colour = pack_colour(c1);
        symbol_text_colour = pack_colour(c2);
        accrue_ms = accrue;
        falloff_ms = falloff;
        hint_line_spacing = spacing;
        return true;
    });
    section("subtitles", [&](archive_stream& s) {
        vec4f r{};
        vec4i c{};
        float size = 0;
        uint32_t spacing = 0;
        bool ok = io(s, "text_rect", r);
        ok = io(s, "text_color", c) && ok;
        ok = io(s, "text_size", size) && ok;
        ok = io(s, "line_spacing", spacing) && ok;
        if (!ok || s.failed()) return false;
        // Turns a rectangle of the 1024 x 768 screen into coordinates from -1 to 1. The position
        // is shifted, the size only scaled: x 512 becomes 0, and a width of 512 becomes 1.
        subtitle_rect_ = vec4f{r.x * 2.0f / 1024.0f - 1.0f, r.y * 2.0f / 768.0f - 1.0f, r.z * 2.0f / 1024.0f,
                               r.w * 2.0f / 768.0f};
        subtitle_colour = pack_colour(c);
        subtitle_size = size / 768.0f;
        subtitle_line_spacing = spacing;
        return true;
    });
    if (refused) log_printf("! [ui] subtitle settings: %u sections refused, defaults kept", refused);
    // The fonts were set from the defaults in the constructor, so the values just read have to be
    // passed on to them.
    apply_font_colours();
    apply_symbol_size();
}

// ---- subtitles -----------------------------------------------------------------------------------

void subtitle_manager::show_subtitle(const str_shared& sound_name, uint32_t length_ms) {
    // With subtitles off the call leaves everything alone, including a subtitle shown earlier.
    if (!show_subtitles_value) return;
    const uint32_t now = now_ms();
    {
        lock_guard<spin_lock> g(subtitle_lock_);
        subtitle_layout_.clear();
        subtitle_key_ = sound_name;
        subtitle_text_ = text_ref(sound_name);
        // The text stays a second longer than its sound: a sound of 4000 ms gives 5000.
        subtitle_length_ = length_ms + 1000u;
        // The start includes the video's clock, as does the time draw_subtitle measures against
        // it; the due time is on the plain clock.
        subtitle_start_ms_ = now + text_layout_world_current().video_ms;
        const uint32_t due = now + subtitle_length_;
        // The clock wraps after 49 days; a due time of 0 would read as none.
        subtitle_due_ms_ = due ? due : 1u;
    }
    log_printf("* [ui] subtitle \"%s\" for %u ms", sound_name.c_str() ? sound_name.c_str() : "",
               length_ms + 1000u);
}

void subtitle_manager::end_subtitle(const str_shared& sound_name) {
    const uint32_t now = now_ms();
    lock_guard<spin_lock> g(subtitle_lock_);
    // The key must match, so the end of an earlier sound does not cut short the subtitle that has
    // replaced it.
    if (!subtitle_due_ms_ || !(subtitle_key_ == sound_name)) return;
    const uint32_t due = now + 1000u;
    // The end can only come nearer. With a due time of 10000, an end at 5000 moves it to 6000,
    // while one at 9500 would give 10500 and is ignored. The signed difference keeps the order
    // right when the clock wraps between the two.
    if (int32_t(due - subtitle_due_ms_) < 0) subtitle_due_ms_ = due ? due : 1u;
}

str_shared subtitle_manager::subtitle_key(uint32_t now) {
    lock_guard<spin_lock> g(subtitle_lock_);
    if (!subtitle_due_ms_) return {};
    // Expiry is noticed here as well as in draw_subtitle, so a caller gets no outdated key even if
    // nothing has been drawn since.
    if (int32_t(now - subtitle_due_ms_) >= 0) {
        clear_subtitle_locked();
        return {};
    }
    return subtitle_key_;
}

uint32_t subtitle_manager::subtitle_due_ms() {
    lock_guard<spin_lock> g(subtitle_lock_);
    return subtitle_due_ms_;
}

// The caller holds subtitle_lock_. The fade mode is left as it is, so hidden subtitles stay hidden
// for the next text.
void subtitle_manager::clear_subtitle_locked() {
    subtitle_key_ = {};
    subtitle_text_ = text_ref();
    subtitle_layout_.clear();
    subtitle_due_ms_ = 0;
    subtitle_length_ = 0;
}

void subtitle_manager::clear_subtitle() {
    // A video's subtitles run on its own clock and outlive the game's resets.
    if (text_layout_world_current().video_ms) return;
    lock_guard<spin_lock> g(subtitle_lock_);
    clear_subtitle_locked();
}

// The modes are 0 shown, 1 hidden, 2 fading in and 3 fading out. This call only starts a fade;
// draw_subtitle moves 2 on to 0 and 3 on to 1 when the time is up.
void subtitle_manager::set_subtitles_shown(bool shown, bool instant) {
    const uint32_t now = now_ms();
    lock_guard<spin_lock> g(subtitle_lock_);
    uint32_t to = subtitle_mode_;
    if (!shown && (subtitle_mode_ == 0 || subtitle_mode_ == 2)) to = 3;
    if (shown && (subtitle_mode_ == 1 || subtitle_mode_ == 3)) to = 2;
    // Asking for the state already held or already being faded to must not start the fade again.
    if (to == subtitle_mode_) return;
    subtitle_mode_ = to;
    // An instant change is dated back by a whole fade, so the next draw finds it complete. The
    // subtraction may wrap, which the unsigned difference in draw_subtitle undoes.
    mode_change_ms_ = instant ? now - subtitle_fade_ms : now;
}

void subtitle_manager::draw_subtitle(uint32_t now) {
    text_font* font = subtitle_font();
    lock_guard<spin_lock> g(subtitle_lock_);
    // While hidden, the due time goes on running but is not tested here; an expired text is
    // dropped by the first draw after it is shown again, or by subtitle_key.
    if (!subtitle_due_ms_ || subtitle_mode_ == 1) return;
    if (int32_t(now - subtitle_due_ms_) >= 0) {
        clear_subtitle_locked();
        return;
    }
    // Tested after the expiry, so a subtitle still ends when there is no font.
    if (!font) return;
    // Fade in or out after a change of mode; the colour's own alpha otherwise.
    float factor = float(subtitle_colour >> 24) / 255.0f;
    // The share of the fade that has passed: 50 ms after the change it is 0.25, which gives a
    // factor of 0.25 fading in and 0.75 fading out.
    const float since = float(now - mode_change_ms_) * (1.0f / float(subtitle_fade_ms));
    if (subtitle_mode_ == 2) {
        factor = since;
        if (factor > 1.0f) {
            subtitle_mode_ = 0;
            factor = 1.0f;
        }
    } else if (subtitle_mode_ == 3) {
        factor = 1.0f - since;
        if (factor < 0.0f) {
            subtitle_mode_ = 1;
            return;
        }
    }
    if (factor < 0.001f) return;
    font->set_size(subtitle_size);
    // The text is resolved and laid out again for each draw; the durations and positions worked
    // out below are therefore not kept from frame to frame.
    const str_shared text = resolve_text_ref(subtitle_text_, false);
    if (text.empty()) return;
    text_layout& work = subtitle_layout_;
    uint32_t lines = 0;
    vec2f block{0.0f, 0.0f};
    text_layout::build_animated(text.c_str(), font, subtitle_rect_, work, lines, false, block,
                                float(subtitle_line_spacing), 2, 2);
    const uint32_t n = work.runs.size();
    if (n == 0) return;
    // Runs sharing an appearance time show until the next group appears; the last until the end.
    uint32_t until = subtitle_due_ms_;
    // Walks backwards so that each group knows when the next one starts. With appearance times
    // 1000, 1000 and 3000 and a due time of 5000, the last run gets 2000, then until becomes 3000
    // and both earlier runs get 2000.
    for (uint32_t i = n; i-- > 0;) {
        text_run& r = work.runs[i];
        r.duration = r.appear && until > r.appear ? until - r.appear : 0;
        if (i == 0 || work.runs[i - 1].appear != r.appear) until = r.appear ? r.appear : until;
    }
    const uint32_t t = now + text_layout_world_current().video_ms;
    text_layout::arrange(work, subtitle_rect_, lines, block, float(subtitle_line_spacing), 2, 0);
    // More than three lines scroll up a line at a time, the line leaving fading out and the one
    // coming fading in.
    const float line_h = float(subtitle_line_spacing) / 768.0f + 2.0f * subtitle_size;
    // The order of the tests matters: more than three lines rules out a division by zero here, and
    // a non-zero share per line rules it out below. A subtitle too short to give each line a
    // millisecond stands still.
    const bool scrolls =
        lines > 3 && work.runs[n - 1].kind != text_kind_delay && subtitle_length_ / lines > 0;
    uint32_t top = 0, into = 0;
    if (scrolls) {
        // Each line gets an equal share of the time. Five lines over 10000 ms get 2000 each, so
        // 4300 ms in, top is 2 and into is 300.
        const uint32_t per = subtitle_length_ / lines;
        const uint32_t elapsed = t - subtitle_start_ms_;
        top = elapsed / per;
        // Stops at the last three lines. After that into keeps growing past the share, so the
        // slide and the fade finish and do not start again.
        if (top > lines - 3) top = lines - 3;
        into = elapsed - top * per;
        float up = float(top) * line_h;
        // The slide begins one line short and closes the gap: with top 2 and 300 of 500 ms gone,
        // the text is up by 2 - 0.4 = 1.6 lines.
        if (top > 0 && into < scroll_ms) up -= float(scroll_ms - into) / float(scroll_ms) * line_h;
        for (text_run& r : work.runs)
            r.y -= up;
    }
    // Falls from 255 to 0 over the slide; 300 ms in it is 200 * 255 / 500 = 102. The leaving line
    // has this alpha and the coming one the remainder, 153.
    const uint32_t fading = into < scroll_ms ? (scroll_ms - into) * 255u / scroll_ms : 0u;
    const auto run_alpha = [&](uint32_t line) -> uint32_t {
        if (!scrolls) return 255u;
        if (line == top || line == top + 1) return 255u;
        if (top > 0 && line == top - 1) return fading;
        // A fresh subtitle shows its first three lines at once; later ones fade in as they come.
        if (line == top + 2) return top > 0 ? 255u - fading : 255u;
        return 0u;
    };
    const float shadow = 3.0f / 1024.0f;
    for (const text_run& r : work.runs) {
        if (r.text.empty() || !run_visible(r, t)) continue;
        // The line's scrolling alpha and the fade of the whole subtitle multiply, so a line can be
        // fading for both reasons at once.
        const uint32_t alpha = uint32_t(float(run_alpha(r.line)) * factor);
        if (!alpha) continue;
        text_font* f = r.font ? r.font : font;
        // The shadow is drawn first so that the text lies over it, and it carries the same alpha
        // so that the two fade together.
        f->set_colour(with_alpha(0xFF000000u, alpha));
        f->draw_text(r.x + shadow, r.y + shadow, r.text.c_str());
        f->set_colour(with_alpha(subtitle_colour, alpha));
        f->draw_text(r.x, r.y, r.text.c_str());
    }
    // The loop may have left the font at a partial alpha, so the full colour is put back.
    font->set_colour(subtitle_colour);
}

// ---- hints ---------------------------------------------------------------------------------------

void subtitle_manager::clear_hint_locked() {
    hint_text_ = text_ref();
    hint_layout_.clear();
    show_background_ = false;
    accrue_timer_ = 0;
    falloff_timer_ = 0;
    hint_alpha_ = 0.0f;
}

void subtitle_manager::clear_hint() {
    lock_guard<spin_lock> g(hint_lock_);
    clear_hint_locked();
}

void subtitle_manager::set_hints_available(bool on) {
    lock_guard<spin_lock> g(hint_lock_);
    hints_available_ = on;
    if (!on) clear_hint_locked();
}

void subtitle_manager::show_hint(const text_ref& text, const vec4f& ui_rect, bool background) {
    if (show_game_ui.get() == 0) return;
    // The difficulty is asked for before the lock is taken, so the callback does not run inside
    // it.
    const int32_t difficulty = difficulty_ ? difficulty_() : get_game_difficulty();
    lock_guard<spin_lock> g(hint_lock_);
    // The old hint goes first, so the early returns below leave no hint at all.
    clear_hint_locked();
    // Below 3 the text is used as it is; 3 and 4 take the prefixed key. Above 4 neither branch
    // sets a text, and update_hint then has nothing to show.
    if (difficulty < 3) {
        hint_text_ = text;
    } else if (difficulty <= 4) {
        char key[64];
        if (!hard_key(text.text.c_str(), key)) return;
        text_ref hard{str_shared(key)};
        hard.set_small_field(1);
        // A hint without a text of its own for these difficulties is left out; the ordinary one
        // does not stand in for it.
        if (resolve_text_ref(hard, false).empty()) return;
        hint_text_ = hard;
    }
    hint_ui_rect_ = ui_rect;
    // A width of 1 or less counts as not given and becomes 200 screen units, so that the text has
    // room to be laid out.
    if (hint_ui_rect_.z <= 1.0f) hint_ui_rect_.z = 200.0f;
    hint_rect_ = ui_rect_to_ndc(hint_ui_rect_);
    show_background_ = background;
    // The timer runs down from accrue_ms to 0 in update_hint, and the hint grows more opaque as it
    // does.
    accrue_timer_ = int32_t(accrue_ms);
    hint_frame_pending_ = true;
}

void subtitle_manager::hide_hint(const str_shared& key) {
    const int32_t difficulty = difficulty_ ? difficulty_() : get_game_difficulty();
    lock_guard<spin_lock> g(hint_lock_);
    char hard[64];
    const char* k = key.c_str() ? key.c_str() : "";
    // The key has to be changed just as show_hint changed it, or it would not match the one on
    // show.
    if (difficulty > 2) {
        if (!hard_key(k, hard)) return;
        k = hard;
    }
    const char* shown = hint_text_.text.c_str() ? hint_text_.text.c_str() : "";
    // Only starts the fade: update counts the timer down and clears the hint at its end. A key
    // other than the one on show does nothing, so a late call cannot hide a newer hint.
    if (!hint_text_.text.empty() && std::strcmp(k, shown) == 0) falloff_timer_ = int32_t(falloff_ms);
}

// Sets the fonts' colours from the timers, draws the layout made by an earlier call, then makes
// the next one. A new hint takes three calls to appear: the first lays it out, the second places
// the frame, the third draws.
void subtitle_manager::update_hint(uint32_t frame_ms) {
    lock_guard<spin_lock> g(hint_lock_);
    if (hint_text_.text.empty()) return;
    float factor = 1.0f;
    if (accrue_timer_ >= 1) {
        accrue_timer_ = accrue_timer_ > int32_t(frame_ms) ? accrue_timer_ - int32_t(frame_ms) : 0;
        // With accrue_ms at 400 and 300 left on the timer the factor is 0.25. The zero test avoids
        // dividing by a fade of no length, which counts as finished.
        factor = accrue_ms ? 1.0f - float(accrue_timer_) / float(accrue_ms) : 1.0f;
    }
    // Comes second so that fading out wins when a hint is hidden before it has fully appeared.
    if (falloff_timer_ > 0) factor = falloff_ms ? float(falloff_timer_) / float(falloff_ms) : 0.0f;
    hint_alpha_ = factor;
    const uint32_t alpha = uint32_t(factor * 255.0f);
    text_font* hf = hint_font();
    text_font* sf = symbols_font();
    text_font* kf = key_font();
    const int32_t difficulty = difficulty_ ? difficulty_() : get_game_difficulty();
    if (hf) {
        hf->set_size(hint_size);
        hf->set_colour(with_alpha(hint_colour, alpha));
    }
    if (sf) {
        sf->set_size(symbol_size);
        sf->set_colour(with_alpha(symbol_colour, alpha));
    }
    if (kf) {
        kf->set_size(symbol_text_size);
        // The harder difficulties show the key names in white in place of the configured colour;
        // the alpha still follows the fade.
        kf->set_colour(with_alpha(difficulty > 2 ? 0xFFFFFFFFu : symbol_text_colour, alpha));
    }
    if (hint_frame_pending_) {
        // The frame goes round the first laid-out run once there is one; nothing is drawn meanwhile.
        for (const text_run& r : hint_layout_.runs) {
            if (r.text.empty()) continue;
            // A run's text hangs below its point, so the frame's top is 5 units over the point:
            // half a line higher left the text's lower half out of the frame.
            const float w = hint_block_.x * 512.0f, h = hint_block_.y * 384.0f;
            // Back from -1 to 1 into units of 1024 x 768, with a margin of 5 on each side. A run
            // at x -0.5 lies at 256, so the frame starts at 251; a block 0.5 wide is 256 units and
            // gives a frame of 266.
            hint_frame_ =
                vec4f{(r.x + 1.0f) * 512.0f - 5.0f, (r.y + 1.0f) * 384.0f - 5.0f, w + 10.0f, h + 10.0f};
            hint_frame_pending_ = false;
            log_printf("* [hint] frame at %.0f %.0f, %.0f x %.0f", double(hint_frame_.x),
                       double(hint_frame_.y), double(hint_frame_.z), double(hint_frame_.w));
            break;
        }
    } else {
        for (const text_run& r : hint_layout_.runs)
            if (!r.text.empty() && r.font) r.font->draw_text(r.x, r.y, r.text.c_str());
        for (text_font* f : {hf, sf, kf})
            if (f) f->flush();
    }
    // The layout is left alone during the fade-out, so the last one goes on being drawn. Otherwise
    // the text is resolved on each call, and a change in it shows one call later.
    if (falloff_timer_ == 0 && hf) {
        const str_shared text = resolve_text_ref(hint_text_, false);
        text_layout::build(text.c_str(), hf, hint_rect_, hint_layout_, hint_lines_, true, hint_block_,
                           float(hint_line_spacing), 2, 2);
    }
}

void subtitle_manager::update(bool subtitles_hidden) {
    const uint32_t now = now_ms();
    // The first update has no earlier time to measure from and counts as 0 ms, so the timers do
    // not jump.
    const uint32_t frame = last_update_ms_ ? now - last_update_ms_ : 0;
    last_update_ms_ = now;
    {
        lock_guard<spin_lock> g(hint_lock_);
        // The frame goes behind the hint once it is placed round the hint's first run.
        if (!hint_frame_pending_ && show_background_ && !hint_frame_hidden && !hint_text_.text.empty() &&
            hint_alpha_ > 0.0f) {
            hint_frame_box_->set_position_xy(hint_frame_.x, hint_frame_.y);
            hint_frame_box_->set_size_xy(hint_frame_.z, hint_frame_.w);
            hint_frame_box_->draw(hint_alpha_);
        }
        // The fade-out timer is counted here and the fade-in timer in update_hint. Clearing at the
        // end of the count resets the alpha too, so update_hint returns at once for the ended
        // hint.
        if (falloff_timer_ > 0) {
            falloff_timer_ -= int32_t(frame);
            if (falloff_timer_ < 1) {
                log_printf("* [hint] %s faded out", hint_text_.text.c_str() ? hint_text_.text.c_str() : "");
                clear_hint_locked();
            }
        }
    }
    // The block above has to close first, because update_hint takes hint_lock_ itself.
    update_hint(frame);
    // The hint has just set its own faded alpha on its fonts, so the colours are applied again
    // before the subtitle is drawn.
    apply_font_colours();
    if (!subtitles_hidden) draw_subtitle(now);
    for (uint32_t i = 0; i < 4; ++i)
        if (fonts_[i]) fonts_[i]->flush();
}

// ---- saved state ---------------------------------------------------------------------------------

void subtitle_manager::save_state(archive_stream& ar) {
    const uint32_t now = now_ms();
    str_shared hint, subtitle;
    bool background, changed;
    vec4f rect;
    int32_t falloff;
    {
        // The hint's fields are copied out under their lock, which is released before the
        // subtitle's is taken; the two are not held together.
        lock_guard<spin_lock> g(hint_lock_);
        hint = hint_text_.text;
        rect = hint_rect_;
        background = show_background_;
        falloff = falloff_timer_;
    }
    changed = world_texts_changed_;
    {
        lock_guard<spin_lock> g(subtitle_lock_);
        subtitle = subtitle_text_.text;
        // load_state reads these fields in the same order under the same names, so a change here
        // needs the same change there.
        io(ar, "_hint_rect", rect);
        io(ar, "_hint", io_tagged(archive_string_kind::choose, hint));
        io(ar, "_subt_text", io_tagged(archive_string_kind::choose, subtitle));
        io(ar, "_show_background", background);
        io(ar, "_wms_changed", changed);
        // Stored relative to now, because the clock will read differently when the state is
        // loaded.
        io(ar, "_subt_ttl", io_time_age(subtitle_due_ms_, now));
        // A length, not a time: it keeps its value across clocks.
        io(ar, "_subt_length", subtitle_length_);
        io(ar, "_falloff", falloff);
        io(ar, "_subt_mode", subtitle_mode_);
        io(ar, "_subt_change_mode_time", io_time_age(mode_change_ms_, now));
    }
    // Written once both locks are released; load_state likewise reads the world texts after the
    // fields above.
    save_world_texts(ar);
}

// Everything is read into locals and checked before a member is set, so a refused state leaves the
// current hint and subtitle standing.
bool subtitle_manager::load_state(archive_stream& ar) {
    const uint32_t now = now_ms();
    vec4f rect{};
    str_shared hint, subtitle;
    bool background = false, changed = false;
    uint32_t due = 0, length = 0, mode = 0, change = 0;
    int32_t falloff = 0;
    bool ok = io(ar, "_hint_rect", rect);
    ok = io(ar, "_hint", io_tagged(archive_string_kind::choose, hint)) && ok;
    ok = io(ar, "_subt_text", io_tagged(archive_string_kind::choose, subtitle)) && ok;
    ok = io(ar, "_show_background", background) && ok;
    ok = io(ar, "_wms_changed", changed) && ok;
    ok = io(ar, "_subt_ttl", io_time_age(due, now)) && ok;
    ok = io(ar, "_subt_length", length) && ok;
    ok = io(ar, "_falloff", falloff) && ok;
    ok = io(ar, "_subt_mode", mode) && ok;
    ok = io(ar, "_subt_change_mode_time", io_time_age(change, now)) && ok;
    // There are only the modes 0 to 3, so a larger one marks the state as bad. The world texts are
    // read only if the fields before them were good.
    if (!ok || ar.failed() || mode > 3 || !load_world_texts(ar) || ar.failed()) {
        log_printf("! [ui] subtitles: saved state refused");
        return false;
    }
    {
        lock_guard<spin_lock> g(hint_lock_);
        // This also zeroes the fade-in timer, so a restored hint does not fade in again.
        clear_hint_locked();
        // The saved key is the one that was on show, prefix included, so it is not changed for the
        // difficulty a second time.
        hint_text_ = text_ref(hint);
        hint_text_.set_small_field(1);
        hint_rect_ = rect;
        // Works the screen units back out of the saved rectangle: x 0 becomes 512, and a width of
        // 0.5 becomes 256.
        hint_ui_rect_ =
            vec4f{(rect.x + 1.0f) * 512.0f, (rect.y + 1.0f) * 384.0f, rect.z * 512.0f, rect.w * 384.0f};
        hint_frame_ = hint_ui_rect_;
        show_background_ = background;
        falloff_timer_ = falloff;
        // The layout was cleared, so the frame waits for a new one; without a hint there is
        // nothing to wait for.
        hint_frame_pending_ = !hint.empty();
    }
    log_printf("* [ui] subtitles restored: hint \"%s\", subtitle \"%s\"", hint.empty() ? "" : hint.c_str(),
               subtitle.empty() ? "" : subtitle.c_str());
    lock_guard<spin_lock> g(subtitle_lock_);
    subtitle_layout_.clear();
    // show_subtitle makes key and text from the same name, so the saved text gives the key too,
    // and end_subtitle can still match it.
    subtitle_key_ = subtitle;
    subtitle_text_ = text_ref(subtitle);
    // All bits set stands for no time and becomes 0, the mark for no subtitle used in the rest of
    // the code.
    subtitle_due_ms_ = due == 0xFFFFFFFFu ? 0u : due;
    // A due time without a text would count as a running subtitle with nothing to show.
    if (subtitle_text_.text.empty()) subtitle_due_ms_ = 0;
    subtitle_length_ = length == 0xFFFFFFFFu ? 0u : length;
    subtitle_mode_ = mode;
    mode_change_ms_ = change;
    return true;
}
