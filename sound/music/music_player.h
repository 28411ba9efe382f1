// The music: schemes of themes (each one stereo sound item) with the transitions between them, and
// the player that game code and level scripts drive through the sound manager's music_set_scheme,
// music_play_theme and music_stop. The calls queue commands; the player's update, once per music
// block on the music thread, takes them in order, binds themes to its two decks and schedules each
// change of theme on the next bar of the playing one, the outgoing deck fading out and the
// incoming one fading in around that point. Streaming the decks, advancing the clock and the
// states marked "device" below belong to the output device's player built on this one.
//
// States: 0 idle, 1 starting, 2 playing, 3 in transition, 4 stopped (1 to 2, 2 to 3 to 2 and the
// end of a fade-out to 4 are the device's).
//
// Threads: the calls on any game thread and the update on the music thread meet only under the
// player's lock, around the queue, the set scheme and the theme name.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_manager.h"

class sound_entry;
class sound_entry_plain;

// How one theme hands over to another: the outgoing theme's bars, the fades' lengths (ms), the
// shares of each fade after the sync point and the fade curves.
struct music_transition {
    uint32_t source_bar_count = 32;
    uint32_t fade_out_time = 200;
    float fade_out_offset = 0.0f;
    uint32_t fade_in_time = 200;
    float fade_in_offset = 0.0f;
    uint16_t fade_out_type = 2;
    uint16_t fade_in_type = 2;
};

// The record a link carries; a new one is 32 bars, 200 ms fades with no offsets, sine curves.
using music_link_def = music_transition;

struct music_theme {
    str_shared name;
    ref_ptr<sound_entry> source;
};

class archive_stream;

class music_scheme : public ref_object {
  public:
    // A way from any of the source themes to any of the target themes.
    struct link {
        u_vector<str_shared> source_themes, target_themes;
        music_link_def transition;
    };
    explicit music_scheme(const str_shared& n) : name(n) {}

    // The first theme of that name, or null.
    const music_theme* find_theme(const str_shared& theme) const;
    // The first link, in file order, leaving from `from` and leading to `to`, else the defaults.
    const music_link_def& find_link(const str_shared& from, const str_shared& to) const;
    const music_link_def& transition(const str_shared& from, const str_shared& to) const {
        return find_link(from, to);
    }
    // The record of "music_schemes" in sounds.bin: "name", "default_link_def", "themes" (each
    // "name" and the library item "source", looked up at once in `library`), "links". Counts are
    // capped by the bytes left; false when the record is damaged.
    bool load(archive_stream& ar, const sound_library_view& library);
    bool save(archive_stream& ar) const;

    str_shared name;
    u_vector<music_theme> themes;
    u_vector<link> links;
    music_link_def defaults;
};

class music_player : public sound_music_player {
  public:
    static constexpr uint64_t block_ns = 240000000;

    enum state_t : uint32_t { idle = 0, starting = 1, playing = 2, in_transition = 3, stopped = 4 };

    struct deck {
        const music_theme* theme = nullptr;
        ref_ptr<music_scheme> scheme; // keeps the theme
        int64_t start_ns = 0;         // where in the theme it starts
        uint64_t fade_start_ns = 0, fade_end_ns = 0;
        uint16_t curve = 0;
        uint32_t frames = 0;
        void release();
    };
    struct command {
        uint32_t kind = 0; // 0 set scheme, 1 play theme, 2 stop
        str_shared name;
        uint32_t value = 0;
    };

    explicit music_player(sound_manager& owner) : owner_(owner) {}

    // sound_music_player: the initial reset (init), and the three calls.
    void reset() override;
    void set_scheme(const str_shared& name) override;
    void play_theme(const str_shared& name) override;
    void stop(uint32_t fade_out_ms) override;
    const str_shared* saved_scheme() const override;
    const str_shared* saved_theme() const override;

    // The state and decks back to idle, the clock too when asked.
    void reset_decks(bool clock);
    // Everything goes: decks, clock, the active scheme, the queue, the set scheme and theme.
    void stop_everything() override;
    // Once per music block: takes the first queued command through the state machine.
    void update();
    // The manager's per-frame call: this player only takes its commands.
    void tick() override { update(); }
    // The offset the device adds to every sync point (ns).
    virtual uint64_t sync_offset() const { return 0; }

    // The device's side: a deck's stream is ready (state 2), the clock moves on, transitions run.
    void deck_ready();
    void advance_clock(uint64_t ns) { clock_ns += ns; }
    void set_transition_running(bool on) { transition_running = on; }
    void set_state(state_t s) { state = s; }

    // Fade curve 2 (sine), 3 (raised cosine), any other linear, of x in [0, 1], in [0, 1].
    static float fade_curve(uint16_t type, float x);
    // The theme of that name in the scheme when it can be played (a plain stereo item); else null,
    // and the reason printed.
    static const music_theme* playable_theme(const music_scheme* scheme, const str_shared& name);

    uint32_t queued() const;
    command queued_command(uint32_t i) const;
    const str_shared& theme_name() const { return theme_; }
    const music_scheme* set_scheme_object() const { return scheme_.get(); }
    const music_scheme* active_scheme() const { return active_.get(); }

    uint32_t state = idle;
    bool deck_not_ready = true;
    bool transition_running = false;
    bool fading_out = false;
    deck decks[2];
    deck* current = nullptr;
    deck* next = nullptr;
    uint64_t clock_ns = 0;
    uint64_t transition_start_ns = 0, transition_end_ns = 0;
    uint64_t fade_out_start_ns = 0, fade_out_end_ns = 0;

  private:
    // Drops queued commands from the back while `drop` says so, never the one being taken when it
    // is the only one. Under the lock.
    template <class Drop> void drop_trailing(Drop drop);
    deck* bind(const music_theme* theme);
    void release(deck*& d);
    void schedule(const music_transition& t);
    void stop_now(uint32_t fade_ms);
    // One command by the state; false when it is kept for a later update.
    bool run(const command& c);

  protected:
    sound_manager& owner_;

  private:
    mutable spin_lock lock_;
    u_vector<command> queue_;
    bool taken_ = false;
    ref_ptr<music_scheme> scheme_;
    str_shared theme_;
    ref_ptr<music_scheme> active_;
};
