/*
 * Loads and saves music schemes, and turns play, stop and set-scheme calls into timed changes of
 * theme on two decks. A call checks its request against scheme_, the scheme last set, and queues a
 * command. Later update() hands the oldest command to run(), which works with active_, the scheme
 * the decks use, so the two can differ while commands wait. run() binds a theme to a free deck,
 * and schedule() stamps both decks with fade times on clock_ns. A command that cannot run yet
 * stays at the head and holds back those behind it.
 */
#include "sound/music/music_player.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "sound/manager/sound_entry.h"

// ---- schemes ------------------------------------------------------------------------------------

const music_theme* music_scheme::find_theme(const str_shared& theme) const {
    // The result points into themes, so it is valid only while the scheme lives and the vector is
    // unchanged; a deck holds a reference to its scheme for that reason.
    for (const music_theme& t : themes)
        if (t.name == theme) return &t;
    return nullptr;
}

const music_link_def& music_scheme::find_link(const str_shared& from, const str_shared& to) const {
    const auto holds = [](const u_vector<str_shared>& names, const str_shared& n) {
        for (const str_shared& x : names)
            if (x == n) return true;
        return false;
    };
    // The first match wins, so a specific link has to stand before a broader one. A link with an
    // empty source or target list matches nothing.
    for (const link& l : links)
        if (holds(l.source_themes, from) && holds(l.target_themes, to)) return l.transition;
    return defaults;
}

namespace {

bool io_link_def(archive_stream& ar, music_link_def& d) {
    bool ok = io(ar, "source_bar_count", d.source_bar_count);
    // io() stands before "&& ok" so that a failed field does not short-circuit the reads or writes
    // after it.
    ok = io(ar, "fade_out_time", d.fade_out_time) && ok;
    ok = io(ar, "fade_out_offset", d.fade_out_offset) && ok;
    ok = io(ar, "fade_in_time", d.fade_in_time) && ok;
    ok = io(ar, "fade_in_offset", d.fade_in_offset) && ok;
    ok = io(ar, "fade_out_type", d.fade_out_type) && ok;
    ok = io(ar, "fade_in_type", d.fade_in_type) && ok;
    // A saved game's or a modder's offsets outside 0..1 (or NaN) would put fades before the clock.
    if (!ar.is_writer()) {
        // The negated test is also true for NaN, which therefore becomes 0; a plain "< 0" would
        // let it through.
        for (float* f : {&d.fade_out_offset, &d.fade_in_offset})
            if (!(*f >= 0.0f))
                *f = 0.0f;
            else if (*f > 1.0f)
                *f = 1.0f;
    }
    return ok;
}

// Each element takes at least a few bytes: a count past what is left is refused before anything
// grows by it.
bool count_fits(archive_stream& ar, uint32_t count) {
    // With 200 bytes left, a damaged count of 4000000000 is refused here instead of being passed
    // to reserve().
    return uint64_t(count) <= uint64_t(ar.bytes_left(0));
}

} // namespace

// Clearing themes invalidates every pointer find_theme() gave out, so no deck may be bound to this
// scheme during a load. On failure the records read so far stay in place, so a false result means
// the scheme is only partly filled.
bool music_scheme::load(archive_stream& ar, const sound_library_view& library) {
    themes.clear();
    links.clear();
    defaults = music_link_def();
    bool ok = io(ar, "name", name);
    {
        archive_io_section d = io_section(ar, 0, "default_link_def");
        ok = d && io_link_def(*d, defaults) && ok;
    }
    uint32_t count = 0;
    ok = io_array(ar, 0, "themes", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t i) {
                      // count is captured by reference and tested at the first record, so this
                      // relies on io_array having stored it by then.
                      if (i == 0 && (!count_fits(ar, count) || !themes.reserve(count))) return false;
                      music_theme t;
                      str_shared source;
                      if (!io(rec, "name", t.name) ||
                          !io(rec, "source", io_tagged(archive_string_kind::choose, source)))
                          return false;
                      // A theme whose source is null still enters the list; playable_theme()
                      // refuses it when it is asked for.
                      t.source = ref_ptr<sound_entry>(library.find_entry(source));
                      return themes.push_back(static_cast<music_theme&&>(t)) != nullptr;
                  }) &&
         ok;
    ok = io_array(ar, 0, "links", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t i) {
                      if (i == 0 && (!count_fits(ar, count) || !links.reserve(count))) return false;
                      link l;
                      if (!io(rec, "source_themes", io_choose_array(l.source_themes)) ||
                          !io(rec, "target_themes", io_choose_array(l.target_themes)) ||
                          !io_link_def(rec, l.transition))
                          return false;
                      return links.push_back(static_cast<link&&>(l)) != nullptr;
                  }) &&
         ok;
    return ok && !ar.failed();
}

bool music_scheme::save(archive_stream& ar) const {
    bool ok = io(ar, "name", static_cast<const str_shared&>(name));
    {
        archive_io_section d = io_section(ar, 0, "default_link_def");
        // Works on a copy because save() is const while io_link_def() takes a record it may
        // change.
        music_link_def copy = defaults;
        ok = io_link_def(*d, copy) && ok;
    }
    uint32_t count = themes.size();
    ok = io_array(ar, 0, "themes", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t i) {
                      str_shared n = themes[i].name;
                      str_shared source = themes[i].source ? themes[i].source->name() : str_shared();
                      io(rec, "name", n);
                      io(rec, "source", io_tagged(archive_string_kind::choose, source));
                      return true;
                  }) &&
         ok;
    count = links.size();
    ok = io_array(ar, 0, "links", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t i) {
                      // A writer only reads what it is given.
                      link& l = const_cast<link&>(links[i]);
                      music_link_def def = l.transition;
                      io(rec, "source_themes", io_choose_array(l.source_themes));
                      io(rec, "target_themes", io_choose_array(l.target_themes));
                      return io_link_def(rec, def);
                  }) &&
         ok;
    return ok && !ar.failed();
}

// ---- the player ---------------------------------------------------------------------------------

void music_player::deck::release() {
    // The theme lives inside the scheme, and dropping this reference may destroy it, so the
    // pointer goes first.
    theme = nullptr;
    scheme.reset();
    start_ns = 0;
    fade_start_ns = fade_end_ns = 0;
    curve = 0;
    frames = 0;
}

float music_player::fade_curve(uint16_t type, float x) {
    // Written as a negation so that NaN becomes 0 too. At x = 0.5, curve 2 gives about 0.707,
    // while curve 3 and the linear one both give 0.5.
    if (!(x > 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    float y;
    if (type == 2)
        y = std::sin(x * 1.5707964f);
    else if (type == 3)
        y = (1.0f - std::cos(x * 3.1415927f)) * 0.5f;
    else
        y = x;
    if (!(y > 0.0f)) return 0.0f;
    return y < 1.0f ? y : 1.0f;
}

const music_theme* music_player::playable_theme(const music_scheme* scheme, const str_shared& name) {
    // Called twice for a theme: by play_theme() against the set scheme, and by run() against the
    // active one, which may differ. A null scheme counts as theme not found.
    const music_theme* t = scheme ? scheme->find_theme(name) : nullptr;
    if (!t) {
        log_printf("#!MUSIC: can't play theme '%s' (theme not found in scheme '%s')", name.c_str(),
                   scheme ? scheme->name.c_str() : "");
        return nullptr;
    }
    sound_entry* source = t->source.get();
    if (!source) {
        log_printf("#!MUSIC: can't play theme '%s' (source not found)", name.c_str());
        return nullptr;
    }
    if (source->type() != sound_entry::plain) {
        log_printf("#!MUSIC: can't play theme '%s' (wrong source type)", name.c_str());
        return nullptr;
    }
    // schedule() turns frames into time at a fixed 44100 per second, whatever the source.
    if (source->channel_count() != 2) {
        log_printf("#!MUSIC: can't play theme '%s' (non stereo sources are not supported, yet)",
                   name.c_str());
        return nullptr;
    }
    return t;
}

void music_player::reset_decks(bool clock) {
    state = idle;
    transition_running = false;
    decks[0].release();
    decks[1].release();
    current = next = nullptr;
    // Fade and transition times are absolute values of this clock, so it goes back to 0 only
    // together with released decks.
    if (clock) clock_ns = 0;
}

void music_player::reset() {
    reset_decks(true);
    deck_not_ready = true;
    fading_out = false;
    // The queue, both schemes and the theme name survive a reset; only the mark on the taken
    // command is cleared.
    lock_guard<spin_lock> g(lock_);
    taken_ = false;
}

void music_player::stop_everything() {
    reset_decks(true);
    active_.reset();
    lock_guard<spin_lock> g(lock_);
    queue_.clear();
    scheme_.reset();
    theme_ = str_shared();
}

template <class Drop> void music_player::drop_trailing(Drop drop) {
    while (!queue_.empty() && drop(queue_.back())) {
        // update() runs the head command without the lock and erases index 0 afterwards. If play A
        // were being run and a new play B popped it here, that erase would remove B, which never
        // ran.
        if (queue_.size() == 1 && taken_) break;
        queue_.pop_back();
    }
}

void music_player::set_scheme(const str_shared& name) {
    lock_guard<spin_lock> g(lock_);
    // stop() empties theme_ at once, so a new scheme is accepted right after that call, before the
    // music has really ended. Setting the same name again is ignored without a message.
    if (!theme_.empty()) {
        // A playing theme keeps its scheme: the scheme changes once the music stops.
        if (!scheme_ || !(scheme_->name == name))
            log_printf("#!MUSIC: can't set scheme '%s' ('%s' is already playing)", name.c_str(),
                       scheme_ ? scheme_->name.c_str() : "");
        return;
    }
    ref_ptr<music_scheme> found = owner_.find_music_scheme(name);
    if (!found) {
        // With no scheme set, later play_theme() calls are refused until a known scheme is set.
        scheme_.reset();
        log_printf("#!MUSIC: can't set scheme '%s' (scheme not found)", name.c_str());
        return;
    }
    scheme_ = found;
    drop_trailing([](const command& c) { return c.kind == 0; });
    queue_.push_back(command{0, name, 0});
}

void music_player::play_theme(const str_shared& name) {
    lock_guard<spin_lock> g(lock_);
    if (!scheme_) {
        log_printf("#!MUSIC: can't play theme '%s' (set scheme first)", name.c_str());
        return;
    }
    if (!playable_theme(scheme_.get(), name)) return;
    theme_ = name;
    // Only the last of several waiting plays counts: [scheme S, play X] followed by play Y becomes
    // [scheme S, play Y].
    drop_trailing([](const command& c) { return c.kind == 1; });
    queue_.push_back(command{1, name, 0});
}

void music_player::stop(uint32_t fade_out_ms) {
    lock_guard<spin_lock> g(lock_);
    theme_ = str_shared();
    // Waiting plays and stops at the back are replaced by this stop, but a queued scheme change
    // ends the dropping and is kept.
    drop_trailing([](const command& c) { return c.kind != 0; });
    queue_.push_back(command{2, str_shared(), fade_out_ms});
}

const str_shared* music_player::saved_scheme() const {
    // Gives callers a non-null pointer when no scheme is set.
    static const str_shared none;
    return scheme_ ? &scheme_->name : &none;
}

const str_shared* music_player::saved_theme() const {
    return &theme_;
}

uint32_t music_player::queued() const {
    lock_guard<spin_lock> g(lock_);
    return queue_.size();
}

music_player::command music_player::queued_command(uint32_t i) const {
    lock_guard<spin_lock> g(lock_);
    // An index past the end yields a default command, whose kind 0 reads as "set scheme", so
    // compare with queued() first.
    return i < queue_.size() ? queue_[i] : command{};
}

void music_player::deck_ready() {
    deck_not_ready = false;
    // Only a starting player moves on; in other states just the flag changes.
    if (state == starting) state = playing;
}

music_player::deck* music_player::bind(const music_theme* theme) {
    deck* d = &decks[0];
    // Deck 1 is taken without a check when deck 0 is in use, so callers release current or next
    // first; otherwise a bound deck would be overwritten.
    if (d == current || d == next) d = &decks[1];
    d->release();
    d->theme = theme;
    // This reference keeps the theme pointer valid even when active_ later moves to another
    // scheme.
    d->scheme = active_;
    const sound_entry_plain* plain = theme && theme->source ? theme->source->as_plain() : nullptr;
    d->frames = plain ? plain->facts.frames() : 0;
    return d;
}

void music_player::release(deck*& d) {
    if (d) d->release();
    // The pointer is taken by reference and nulled, which is what lets bind() see the deck as
    // free.
    d = nullptr;
}

void music_player::stop_now(uint32_t fade_ms) {
    if (fade_ms == 0) {
        state = stopped;
        fading_out = false;
        return;
    }
    // The state stays as it is during the fade; only the flag and the two clock times mark it.
    fading_out = true;
    fade_out_start_ns = clock_ns;
    fade_out_end_ns = clock_ns + uint64_t(fade_ms) * 1000000u;
}

void music_player::schedule(const music_transition& t) {
    // Widened before multiplying: a fade of 5000 ms is 5000000000 ns, too large for 32 bits.
    const uint64_t out = uint64_t(t.fade_out_time) * 1000000u;
    const uint64_t out_after =
        uint64_t(double(out) * double(t.fade_out_offset < 0.0f ? 0.0f : t.fade_out_offset));
    const uint64_t out_before = out > out_after ? out - out_after : 0;
    const uint64_t in = uint64_t(t.fade_in_time) * 1000000u;
    const uint64_t in_after =
        uint64_t(double(in) * double(t.fade_in_offset < 0.0f ? 0.0f : t.fade_in_offset));
    const uint64_t in_before = in > in_after ? in - in_after : 0;
    // The longer of the two parts before the sync point, so that neither fade has to begin in the
    // past.
    const uint64_t lead = out_before > in_before ? out_before : in_before;
    // A bar count of 0 counts as one bar, a theme of no length as one nanosecond: nothing divides by 0.
    const uint32_t bars = t.source_bar_count ? t.source_bar_count : 1;
    // The length of one bar: 2822400 frames last 64 s, and over 32 bars that makes 2 s.
    uint64_t segment = (uint64_t(current->frames) * 1000000000u / 44100u) / bars;
    if (segment == 0) segment = 1;
    uint64_t next_length = uint64_t(next->frames) * 1000000000u / 44100u;
    if (next_length == 0) next_length = 1;
    uint64_t s = sync_offset() + 1000 + clock_ns + lead;
    // Rounds up to a bar boundary. With 2 s bars, the clock at 5 s and a lead of 0.2 s, s goes
    // from just over 5.2 s to 6 s, and the transition starts at 5.8 s.
    s = (s + segment - 1) / segment * segment;
    transition_start_ns = s - lead;
    transition_end_ns = s + (out_after > in_after ? out_after : in_after);
    current->fade_start_ns = s - out_before;
    current->fade_end_ns = s + out_after;
    current->curve = t.fade_out_type;
    // The incoming theme enters at the same position on its own timeline, wrapped by its length,
    // less the lead. Just after a wrap this is negative, hence the signed arithmetic.
    next->start_ns = int64_t(s % next_length) - int64_t(lead);
    next->fade_start_ns = s - in_before;
    next->fade_end_ns = s + in_after;
    next->curve = t.fade_in_type;
}

bool music_player::run(const command& c) {
    switch (state) {
    case idle:
        if (c.kind == 0) {
            active_ = owner_.find_music_scheme(c.name);
        } else if (c.kind == 1) {
            // An unplayable theme is still consumed, so it cannot block the queue.
            if (const music_theme* t = playable_theme(active_.get(), c.name)) {
                current = bind(t);
                state = starting;
            }
        }
        return true;
    case starting:
        if (c.kind == 1) {
            if (const music_theme* t = playable_theme(active_.get(), c.name)) {
                release(current);
                current = bind(t);
            }
        } else {
            release(current);
            state = idle;
        }
        return true;
    case playing:
    case in_transition:
        if (fading_out) {
            if (c.value != 0) return false;
            fading_out = false;
            state = stopped;
            return true;
        }
        if (c.kind == 1) {
            // Both decks are in use during a transition, so the play waits at the head of the
            // queue until it has ended.
            if (state == in_transition || transition_running) return false;
            const music_theme* t = playable_theme(active_.get(), c.name);
            if (!t) return true;
            // The current deck is not sounding yet, so it is swapped directly, with no transition.
            if (deck_not_ready) {
                if (current && current->theme && current->theme->name == t->name) return true;
                release(current);
                current = bind(t);
                return true;
            }
            // A scheduled change that has not begun is dropped first. With A playing and B
            // pending, a play of A thus cancels B and leaves A running.
            release(next);
            if (current && current->theme && current->theme->name == t->name) return true;
            next = bind(t);
            if (current && active_)
                schedule(active_->find_link(current->theme ? current->theme->name : str_shared(), t->name));
            return true;
        }
        if (deck_not_ready) {
            release(current);
            release(next);
            state = idle;
            return true;
        }
        stop_now(c.value);
        return true;
    case stopped:
        // A further stop has nothing to do and is consumed; other commands wait until the state
        // changes.
        return c.kind == 2;
    default:
        return true;
    }
}

void music_player::update() {
    if (owner_.loading()) return;
    command c;
    {
        lock_guard<spin_lock> g(lock_);
        if (queue_.empty()) return;
        // Copied rather than removed, so that a command run() declines keeps its place. The lock
        // ends with this block, and game threads can queue commands while run() works.
        c = queue_[0];
        taken_ = true;
    }
    const bool consumed = run(c);
    lock_guard<spin_lock> g(lock_);
    if (consumed && !queue_.empty()) queue_.erase(0);
    taken_ = false;
}
