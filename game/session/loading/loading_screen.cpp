/*
 * Drives a loading screen from a handful of second counters that turn into alphas, typed letters
 * and label choices. prepare() loads the level record and resets the state; update() then advances
 * the clocks, starts sounds and draws the background, and draw() puts texts, labels and hints over
 * it using the clocks update() left. Texture streaming gates those clocks, so nothing fades or
 * types before the picture can be seen. The engine state, with menu_fade and loaded, decides
 * whether the screen is fading in, holding or fading out. end() fades the sounds and clears the
 * preparation, while draw_fade_out() finishes a menu level's fade on its own.
 */
#include "game/session/loading/loading_screen.h"

#include <cfloat>
#include <cmath>

#include "core/log/log.h"
#include "sound/manager/sound_manager.h"

namespace {

// Engine states the screen reacts to. They are compared for equality, not tested as bits, so a
// combined value would match none of them.
constexpr uint32_t state_map_load = 1;
constexpr uint32_t state_wait_key = 2;
constexpr uint32_t state_save_load = 4;
constexpr uint32_t state_running = 8;
// A texture narrower than this has not streamed in yet: the screen's clocks wait for it.
constexpr uint32_t streamed_width = 65;
// Textures of this full width pass the readiness check whatever is loaded of them.
constexpr uint32_t any_load_width = 512;
constexpr float pi = 3.14159265f;

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

uint32_t alpha_byte(float a) {
    const float v = clamp01(a) * 255.0f;
    return uint32_t(v);
}

// Replaces the colour's own alpha instead of scaling it: 0x80FF0000 at 0.5 becomes 0x7FFF0000.
uint32_t with_alpha(uint32_t argb, float a) {
    return (argb & 0x00FFFFFFu) | (alpha_byte(a) << 24);
}

// False means nothing was started: no manager, no name, or the manager refused. Callers may then
// skip whatever they would do to the running sound.
bool play(sound_manager* s, sound_ref& ref, uint32_t flags, float volume, uint32_t delay_ms = 0) {
    if (!s || ref.name.empty()) return false;
    // Bound through the manager that plays it when the record was read without one.
    if (!ref.item.cell()) {
        // find_sound receives the ref itself as well, so the name goes in as a separate copy that
        // does not change with it.
        const str_shared n = ref.name;
        s->find_sound(&ref, &n);
    }
    sound_params p;
    p.flags = flags;
    p.volume = volume;
    p.delay_ms = delay_ms;
    if (!s->play(ref, p)) return false;
    ref.set_volume(volume);
    return true;
}

// Does nothing for a sound that was never started or has stopped, which lets end() call it for
// every sound without checking.
void fade_sound(sound_ref& ref, float seconds) {
    if (ref.sound && ref.sound->playing) ref.sound->fade_out(seconds);
}

uint32_t run_letters(const u_vector<ui_text_run>& runs) {
    uint32_t n = 0;
    for (const ui_text_run& r : runs)
        n += r.letters;
    return n;
}

// Whether letter number n (1-based) of the runs is a line break.
bool letter_is_break(const u_vector<ui_text_run>& a, const u_vector<ui_text_run>& b, uint32_t n) {
    // Walks the title's runs and then the text's, turning n into a position within the current
    // run. With runs of 5 and 3 letters, n = 7 becomes 2 in the second run; only n = 8, its last
    // letter, can be a break.
    for (const u_vector<ui_text_run>* list : {&a, &b})
        for (const ui_text_run& r : *list) {
            if (n <= r.letters) return r.line_break && n == r.letters;
            n -= r.letters;
        }
    return false;
}

} // namespace

// The 0.1 floor matters beyond looks: the result is a divisor in the fades, so a fade_time of 0
// must not reach them.
float game_loading_screen::fade() const {
    const float f = std::fmin(float(level.fade_time) / 1000.0f, FLT_MAX);
    return f < 0.1f ? 0.1f : f;
}

// Swings between 0 and 1 about every 1.57 seconds. It stands at 0.5 when t equals the fade time.
float game_loading_screen::pulse(float t) const {
    return 0.5f - 0.5f * std::sin((t - fade()) * 4.0f);
}

// Ramp in, hold, ramp out. With a fade of 0.5 s and hints_time 4000, alpha reaches 1 at 0.5 s,
// holds until 4.5 s and is 0 at 5 s, which is when update() drops the hint.
float game_loading_screen::hint_alpha(float t) const {
    const float a = fade();
    const float stay = float(settings.typewriter.hints_time) / 1000.0f;
    if (t <= a) return clamp01(t / a);
    if (t <= a + stay) return 1.0f;
    return 1.0f - clamp01((t - a - stay) / a);
}

// The same clock fades in or out depending on the phase: a loaded menu screen and the running
// state use 1 - v. While running, the warm-up also holds the screen up: with 3 of 6 frames left it
// stays at least half visible even after the clock has run out.
float game_loading_screen::visibility() const {
    const float v = clamp01(screen_clock / fade());
    if (menu_fade && loaded) return 1.0f - v;
    if (host_ && host_->engine_state() == state_running) {
        const uint32_t start = host_->warmup_start();
        const float warm = start ? float(host_->warmup_left()) / float(start) : 0.0f;
        return std::fmax(1.0f - v, warm);
    }
    return menu_fade ? 1.0f : v;
}

// The record is loaded even without a host; layout, textures and material need one. Label boxes
// are laid out once here, whereas draw() lays out title and text again each frame.
void game_loading_screen::load_level_screen(const char* level_path) {
    load_level_loading_screen(level_path, level);
    if (!host_) return;
    for (loading_text_box& box : level.labels) {
        box.runs.clear();
        host_->layout_text(host_->translate(box.text), box.device_rect, box.font_size, box.line_spacing, 0,
                           box.runs);
    }
    if (!level.picture.picture.empty()) host_->request_texture(level.picture.picture, 1);
    if (!level.progress_map.empty()) host_->request_texture(level.progress_map, 1);
    level.screen_shader = host_->make_material(
        "loadingscr", level.screen_material.empty() ? "" : level.screen_material.c_str());
    host_->set_network_type(level.mp_mode);
}

// Must precede the frames of a new screen. The order inside counts: the old sounds and picture are
// let go while the record still names them, the new record is loaded next, and the particle name
// is copied before the particles start.
void game_loading_screen::prepare(const char* level_path, bool hints) {
    level.music.cancel();
    level.voice.cancel();
    level.voice_played = false;
    level.labels.free();
    if (host_ && !level.picture.picture.empty()) host_->release_texture(level.picture.picture);
    loading_text = str_shared("$loading");
    streaming_a = str_shared("xone_streaming");
    streaming_b = str_shared("ps_streaming");
    streaming_c = str_shared("xone_return");
    load_loading_settings(settings);
    load_level_screen(level_path);
    menu_level =
        host_ && (host_->is_start_folder(level_path ? level_path : "") || host_->main_menu_pending());
    settings.particles_name = level.picture.particles_name;
    start_particles();
    screen_clock = 0.0f;
    typing_off = typing_done = faded_out = false;
    prepared = true;
    ++pulse_cycles;
    last_frame = -1;
    hint_clock = pulse_clock = 0.0f;
    pulse_last = 0.0f;
    pulse_rising = true;
    progress_clock = 0.0f;
    letters = 0;
    next_letter = 0.0f;
    // A negative start is the delay before typing: text_delay 2000 gives -2.0, and the first
    // letter comes once the clock has passed next_letter, which is 0.
    type_clock = -float(level.text_delay) / 1000.0f;
    hint = str_shared();
    frame_skipped = loaded = false;
    labels_logged = 0;
    // A progress map rules out the menu behaviour altogether. Without one, the screen fades out by
    // itself only for a menu level with nothing saved, and the texture is picked to match.
    if (!level.progress_map.empty()) {
        menu_level = menu_fade = false;
    } else {
        menu_fade = menu_level && host_ && host_->nothing_saved();
        level.screen_texture = str_shared(menu_fade ? "no_map_menu" : "no_map");
    }
    // Hints share the title's rectangle, so they are allowed here only when the level has no text
    // of its own.
    show_hints = hints && (!host_ || host_->translate(level.text).empty());
    first_frame = fade_restart = true;
    showing = true;
}

// Without a host there is nothing to wait for, so the answer is true. The picture and the progress
// map must be loaded to full width; only the textures in the list get the 512 exception.
bool game_loading_screen::ready() {
    if (!host_) return true;
    uint32_t loaded_w = 0, full = 0;
    if (!level.picture.picture.empty()) {
        host_->texture_widths(level.picture.picture, &loaded_w, &full);
        if (loaded_w != full) return false;
    }
    for (const str_shared& t : level.textures) {
        host_->texture_widths(t, &loaded_w, &full);
        if (loaded_w != full && full != any_load_width) return false;
    }
    if (!level.progress_map.empty()) {
        host_->texture_widths(level.progress_map, &loaded_w, &full);
        if (loaded_w != full) return false;
    }
    return host_->fonts_ready();
}

void game_loading_screen::touch_resources() {
    if (!host_) return;
    for (const str_shared& t : level.textures)
        host_->request_texture(t, 1);
    if (!level.picture.picture.empty()) host_->request_texture(level.picture.picture, 1);
    if (!level.progress_map.empty()) host_->request_texture(level.progress_map, 1);
    host_->touch_fonts();
}

// particles_active makes this safe to repeat, as update() calls it every frame. The flag is set
// even when no effect is named.
void game_loading_screen::start_particles() {
    if (particles_active) return;
    if (host_ && !settings.particles_name.empty()) host_->particles_start(settings.particles_name);
    particles_active = true;
}

// Called every frame, so music that has ended is started again while the screen is up. end() sets
// the volume to 0, which stops further starts.
void game_loading_screen::play_music() {
    if (!host_ || host_->video_playing() || state() == state_running || level.music_volume == 0.0f) return;
    level.music.drop_finished();
    if (level.music.is_playing()) return;
    play(host_->sounds(), level.music, loading_sound_flags_music, level.music_volume);
}

// Waits until the screen clock reaches one second, and that clock stands still while textures
// stream. voice_played is set whatever play() returns, so a voice that fails to start is not tried
// again each frame.
void game_loading_screen::play_voice() {
    if (!host_ || host_->video_playing() || level.voice_played || state() == state_running ||
        level.voice_volume == 0.0f || screen_clock < 1.0f)
        return;
    play(host_->sounds(), level.voice, loading_sound_flags_once, level.voice_volume, level.voice_delay);
    level.voice_played = true;
}

// Needs a host; update() checks that first. A picture loaded to 64 of 2048 holds the clocks, one
// loaded to 128 lets them run. A playing video holds them too.
bool game_loading_screen::streamed_in() {
    if (host_->video_playing()) return false;
    // A name the textures do not know (no full width) is an empty texture: nothing streams in, so
    // nothing is waited for.
    for (const str_shared* name : {&level.picture.picture, &level.progress_map}) {
        if (name->empty()) continue;
        uint32_t loaded_w = 0, full = 0;
        host_->texture_widths(*name, &loaded_w, &full);
        if (full != 0 && loaded_w < streamed_width) return false;
    }
    return true;
}

void game_loading_screen::update() {
    if (!host_) return;
    const uint32_t s = state();
    // A save being loaded without a prepare() for it shows no typewriter and starts no music or
    // voice; hints may take the place of the text.
    if (s == state_save_load && !prepared) typing_off = true;
    // Closed by end_fonts() in draw(), so each update() has to be followed by a draw().
    host_->begin_fonts();
    if (!typing_off) {
        play_music();
        play_voice();
    }
    start_particles();
    host_->flush_ui();
    if (menu_level) host_->refresh_hud_menu();
    const int32_t counter = int32_t(host_->frame_counter());
    // A repeated or directly following frame number is normal; any other jump is remembered until
    // the next prepare(). draw() shows hints only after such a jump.
    if (counter != last_frame && counter != last_frame + 1) frame_skipped = true;
    last_frame = counter;
    float dt = float(host_->frame_ms()) / 1000.0f;
    // Runs once, on the first frame of the key wait. For a menu fade the clock goes to -0.5, which
    // clamps to 0 in visibility(), so the screen stays full for half a second before it fades.
    if (s == state_wait_key && !loaded) {
        loaded = true;
        play(host_->sounds(), settings.final_sound, loading_sound_flags_once, 1.0f);
        if (menu_fade) {
            screen_clock = -0.5f;
            dt = 0.0f;
        }
    }
    const bool streamed = streamed_in();
    if (!streamed) dt = 0.0f;
    // The first frame's time may cover work done before the screen was visible, so it is
    // discarded, and so is that of each later frame until the textures are in.
    if (first_frame) {
        dt = 0.0f;
        if (streamed) first_frame = false;
    }
    screen_clock += dt;
    hint_clock += dt;
    pulse_clock += dt;
    progress_clock += dt;
    type_clock += dt;
    const float f = fade();
    if (!hint.empty() && hint_clock >= float(settings.typewriter.hints_time) / 1000.0f + 2.0f * f) {
        hint_clock = 0.0f;
        hint = str_shared();
    }
    const float shown = visibility();
    // Only a fade-out can end in faded_out; the zero visibility at the start of a fade-in must not
    // count as finished.
    if ((menu_fade && loaded) || s == state_running) {
        faded_out = shown < 0.001f;
    } else {
        faded_out = false;
    }
    if (faded_out) {
        showing = false;
        host_->loading_sound_off();
        hint_clock = progress_clock = 0.0f;
    }
    // Drawn here, ahead of draw(), so that the texts land on top of it.
    draw_background(shown, streamed);
}

// Draws one full-screen strip whose values travel in the vertices. Without a picture nothing is
// drawn.
void game_loading_screen::draw_background(float shown, bool streamed) {
    if (level.picture.picture.empty()) return;
    const float f = fade();
    float m = 0.0f, sweep = 0.0f, p = 0.0f;
    if (!level.progress_map.empty()) {
        // Progress starts after the fade: with a fade of 0.5 s and a duration of 10000, m is 0.5
        // at 5.5 s. A duration of 0 counts as complete and avoids the division.
        m = level.progress_duration == 0
                ? 1.0f
                : clamp01((pulse_clock - f) / (float(level.progress_duration) / 1000.0f));
        // An eased run from 0 to 1 over 30 seconds after the fade: 0 at the start, 0.5 at 15 s, 1
        // from 30 s on.
        sweep = (std::sin((clamp01((progress_clock - f) / 30.0f) - 0.5f) * pi) + 1.0f) / 2.0f;
        p = m >= 1.0f ? 0.5f - 0.5f * std::sin((pulse_clock - f) * 4.0f) : 0.0f;
        if (!streamed) shown = 0.0f;
    } else {
        m = streamed ? clamp01(pulse_clock / f) : 0.0f;
        p = 0.5f - 0.5f * std::sin(pulse_clock * 4.0f - f);
    }
    // Three separate values share one colour: pulse in alpha, visibility in red, progress in
    // green. Visibility 1 with the others at 0 gives 0x00FF0000.
    const uint32_t argb = (alpha_byte(p) << 24) | (alpha_byte(shown) << 16) | (alpha_byte(m) << 8);
    float packed = 0.0f;
    static_assert(sizeof packed == sizeof argb);
    // Copies the bits unchanged into the float slot of the vertex; a cast would convert the number
    // and destroy the packed bytes.
    __builtin_memcpy(&packed, &argb, sizeof packed);
    const float w = float(host_->screen_width()), h = float(host_->screen_height());
    const float aspect = h > 0.0f ? w / h : 1.0f;
    const float corners[4][4] = {{0, h, 0, 1}, {0, 0, 0, 0}, {w, h, 1, 1}, {w, 0, 1, 0}};
    float v[28];
    for (int i = 0; i < 4; ++i) {
        float* o = v + i * 7;
        o[0] = corners[i][0];
        o[1] = corners[i][1];
        o[2] = aspect;
        o[3] = sweep;
        o[4] = packed;
        o[5] = corners[i][2];
        o[6] = corners[i][3];
    }
    host_->draw_strip(level.screen_shader, level.screen_texture, v);
}

// While the game runs, the volume follows the visibility e. With the last argument set, the sound
// also fades over the part already gone: e = 0.25 and a fade of 0.8 s give 0.6 s.
void game_loading_screen::play_typing_sound(sound_ref& ref, uint32_t flags, float e, bool fade_in_state8) {
    const bool running = state() == state_running;
    if (!play(host_->sounds(), ref, flags, (running ? e : 1.0f) * settings.typewriter.volume)) return;
    if (fade_in_state8 && running) fade_sound(ref, (1.0f - e) * fade());
}

void game_loading_screen::draw() {
    if (!host_) return;
    const uint32_t s = state();
    const float e = visibility();
    const float p = pulse(pulse_clock);
    // Counts the moment the pulse turns upward. With a moving clock that is its low point, where
    // the label's alpha is near 0, so the streaming label can change its text unseen.
    if (!pulse_rising && p > pulse_last) ++pulse_cycles;
    pulse_rising = p > pulse_last;
    pulse_last = p;

    typewriter_def& tw = settings.typewriter;
    title_runs.clear();
    text_runs.clear();
    const str_shared title = host_->translate(level.title);
    const str_shared text = host_->translate(level.text);
    // With no title, the text moves up into the title's rectangle.
    if (!title.empty()) host_->layout_text(title, level.title_rect, tw.size, tw.line_spacing, 0, title_runs);
    if (!text.empty())
        host_->layout_text(text, title.empty() ? level.title_rect : level.body_rect, tw.size, tw.line_spacing,
                           0, text_runs);

    if (!typing_off && !text_runs.empty()) {
        const float k = float(tw.click_time) / 1000.0f;
        const uint32_t total = run_letters(title_runs) + run_letters(text_runs);
        // At most one letter appears per drawn frame, so a low frame rate slows the typing down.
        if (type_clock > next_letter && letters < total) {
            ++letters;
            // Without a divisor the clicks come evenly.
            const float spread =
                tw.random_div != 0.0f
                    ? ((float(host_->random_step()) / 32767.0f) * 2.0f * k - k) / tw.random_div
                    : 0.0f;
            // With click_time 100 and random_div 2, the highest random step adds 0.05 s, so the
            // next letter comes 0.15 s later. A line break adds another 0.1 s.
            next_letter = type_clock + k + spread;
            if (letter_is_break(title_runs, text_runs, letters)) next_letter += k;
            if (letters == 1) play_typing_sound(tw.main_loop, loading_sound_flags_loop, e, false);
        }
        const uint32_t color = with_alpha(tw.color, e);
        const uint32_t title_letters = run_letters(title_runs);
        // The title is typed before the text: with 10 title letters and letters at 12, the title
        // is complete and the text shows 2.
        host_->draw_runs(title_runs, color, tw.size, letters < title_letters ? letters : title_letters);
        host_->draw_runs(text_runs, color, tw.size, letters > title_letters ? letters - title_letters : 0);
        // typing_done keeps this to one pass; otherwise the final sound would start again every
        // frame.
        if (letters >= total && !typing_done) {
            typing_done = true;
            if (s == state_running)
                tw.main_loop.set_volume(0.0f);
            else
                fade_sound(tw.main_loop, 0.1f);
            play_typing_sound(tw.final_sound, loading_sound_flags_once, e, true);
        }
    }

    for (const loading_text_box& box : level.labels)
        host_->draw_runs(box.runs, with_alpha(box.color, e), box.font_size, UINT32_MAX);

    const bool busy = host_->loader_working();
    bool loading_label = false, key_label = false;
    // loaded is set by update(), so the prompt cannot appear before the key wait has been taken up
    // there. A loader still at work keeps the loading label instead.
    if (s == state_wait_key && loaded) {
        if (busy)
            loading_label = true;
        else if ((level.press_any_key && !host_->map_loaded()) || menu_fade)
            key_label = true;
    }
    if (s == state_map_load || s == state_save_load || busy) loading_label = true;
    // The loading label wins when both flags are set; the two are never drawn together.
    if (loading_label) {
        const loading_label_def& l = settings.loading_label;
        const str_shared& key =
            host_->loader_streaming() ? ((pulse_cycles & 1) ? streaming_c : streaming_a) : loading_text;
        const float sizes[3] = {l.size, 0.0f, 0.0f};
        const uint32_t colors[3] = {with_alpha(l.color, p), 0, 0};
        const str_shared shown = host_->translate(key);
        host_->draw_label(shown, l.device_rect, l.h_align, sizes, colors);
        log_label(0, shown);
    } else if (key_label) {
        const loading_label_def& l = settings.press_any_key_label;
        const char* key = "$press_any_key_to_continue";
        if (host_->pad_present())
            key = menu_level ? "$press_start_button_to_continue" : "$press_a_button_to_continue";
        const float sizes[3] = {l.size, l.size * 2.0f, 0.0f};
        const uint32_t colors[3] = {with_alpha(l.color, p), with_alpha(0xFFFFFFFFu, p), 0};
        const str_shared shown = host_->translate(str_shared(key));
        host_->draw_label(shown, l.device_rect, l.h_align, sizes, colors);
        log_label(1, shown);
    }

    if ((typing_off || show_hints) && frame_skipped) draw_hint(e);
    host_->end_fonts();
    if (s != state_running && host_->warmup_left() == 1 && faded_out) level.labels.free();
}

// The first time a screen shows each of its labels the log says what it reads: a label may be up
// for a fraction of a second, too short to be sure of on the screen.
void game_loading_screen::log_label(uint32_t kind, const str_shared& text) {
    const uint8_t bit = uint8_t(1u << kind);
    if (labels_logged & bit) return;
    labels_logged = uint8_t(labels_logged | bit);
    log_printf("* [loader] loading screen label: %s", text.empty() ? "" : text.c_str());
}

// Keeps the chosen hint until update() clears it, then picks another while hint_clock is back at
// 0, so the new one fades in.
void game_loading_screen::draw_hint(float e) {
    const hint_source& src = settings.quick_load_hint;
    if (hint.empty() || host_->translate(hint).empty()) {
        // No keys to choose from: no hint rather than a remainder by zero.
        if (src.count == 0) return;
        // Keys are numbered from 1: with a count of 10, a random step of 32767 gives key 8. A key
        // without text is dropped and another is tried on the next frame.
        const str_shared key = src.key(host_->random_step() % src.count + 1);
        if (host_->translate(key).empty()) return;
        hint = key;
    }
    hint_runs.clear();
    host_->layout_text(host_->translate(hint), level.title_rect, settings.typewriter.hint_size, 20, 0,
                       hint_runs);
    const float hs = settings.typewriter.hint_size;
    const float height = float(host_->screen_height() ? host_->screen_height() : 1);
    // Label sizes are fractions of the screen height: 24 at a height of 768 gives 0.03125.
    const float sizes[3] = {hs / height, 1.3f * hs / height, hs / height};
    const uint32_t c = with_alpha(settings.typewriter.color, hint_alpha(hint_clock) * e);
    const uint32_t colors[3] = {c, c, c};
    for (const ui_text_run& r : hint_runs) {
        const vec4f at{r.x, r.y, level.title_rect.z, level.title_rect.w};
        host_->draw_label(r.text, at, 0, sizes, colors);
    }
}

void game_loading_screen::draw_video_overlay() {
    if (!host_ || !host_->skip_hint_due()) return;
    // Where the key prompt stands, in the skip hint's own look; it pulses only where a key is what
    // the screen waits for.
    const loading_label_def& at = settings.press_any_key_label;
    const loading_label_def& look = settings.skip_video_defs;
    // Uses the engine's clock because streamed_in() holds pulse_clock still while a video plays,
    // which would freeze the pulse.
    const float a = (state() == state_running || level.press_any_key) ? pulse(host_->engine_seconds()) : 0.0f;
    const uint32_t c = with_alpha(look.color, a);
    const float size = look.size / 768.0f;
    const float sizes[3] = {size, 2.0f * size, size};
    const uint32_t colors[3] = {c, c, c};
    host_->draw_label(host_->translate(str_shared("video_skip_hint")), at.device_rect, at.h_align, sizes,
                      colors);
}

void game_loading_screen::update_particles() {
    if (!host_ || settings.particles_name.empty()) return;
    host_->particles_update_draw();
    // A menu fade keeps its particles, since draw_fade_out() goes on drawing them until the queue
    // is empty.
    if (faded_out && !menu_fade) {
        host_->particles_stop();
        particles_active = false;
    }
}

// Advances the clock by itself, without the streaming gate of update(). The first call restarts it
// at 0, so the fade begins at full visibility; menu_fade clears once the fade is over, and later
// calls then draw no background.
void game_loading_screen::draw_fade_out() {
    if (!host_) return;
    if (particles_active) {
        host_->particles_update_draw();
        if (!host_->particles_any()) particles_active = false;
    }
    if (!menu_fade) return;
    if (fade_restart) {
        fade_restart = false;
        screen_clock = 0.0f;
    }
    screen_clock += float(host_->frame_ms()) / 1000.0f;
    const float shown = 1.0f - clamp01(screen_clock / fade());
    menu_fade = shown >= 0.001f;
    draw_background(shown, true);
}

void game_loading_screen::end(uint32_t* keep) {
    const uint32_t k = menu_fade ? 0u : 1u;
    if (keep) *keep = k;
    // A zero clock makes visibility() start at 1 in the running state, so the screen fades out
    // from full. A menu fade keeps its clock, which draw_fade_out() restarts.
    if (!menu_fade) screen_clock = 0.0f;
    prepared = false;
    if (host_ && host_->pause_count() != 0) log_printf("!P not empty pause stack when loading new level!");
    if (host_) {
        host_->pop_pause("qloader");
        host_->pop_pause("loader");
    }
    fade_sound(level.music, float(level.music_falloff) / 1000.0f);
    fade_sound(level.voice, float(level.voice_falloff) / 1000.0f);
    // Taken straight from fade_time, without the 0.1 floor of fade(), so 0 asks for a fade of zero
    // seconds.
    const float f = float(level.fade_time) / 1000.0f;
    fade_sound(settings.typewriter.main_loop, f);
    fade_sound(settings.final_sound, f);
    fade_sound(settings.typewriter.final_sound, f);
    if (host_) host_->particles_stop();
    // Done after the fades have begun: with both volumes at 0, a later update() cannot start music
    // or voice again.
    level.music_volume = level.voice_volume = 0.0f;
    if (host_) host_->clear_map_loaded();
}
