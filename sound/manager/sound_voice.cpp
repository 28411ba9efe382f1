#include "sound/manager/sound_voice.h"

#include <cmath>

#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"

namespace {

constexpr uint32_t once_min_us = 20000;
constexpr uint32_t looped_min_us = 50000;

} // namespace

sound_voice::sound_voice(sound_manager& owner, sound_instance* handle, sound_data_handle* data)
    : owner_(owner), handle_(handle), data_(data) {
    if (data_) data_->pages.users.fetch_add(1, std::memory_order_relaxed);
    plain_ = data_ ? data_->plain() : nullptr;
    // A stereo file plays at the listener whatever it was asked.
    positional_ = !(handle_ && (handle_->params.flags & sound_params::flag_non_positional)) &&
                  !(plain_ && plain_->facts.channels() == 2);
    if (handle_ && std::isfinite(handle_->length_seconds) && handle_->length_seconds > 0.0f)
        duration_us = uint32_t(double(handle_->length_seconds) * 1e6);
}

sound_voice::~sound_voice() {
    // A voice let go of before its end (the library or the device went) ends its sound too.
    if (handle_) handle_->voice_end.store(sound_instance::voice_done, std::memory_order_release);
    if (data_) data_->pages.users.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t sound_voice::voice_flags() const {
    return handle_ ? handle_->params.flags : 0;
}

bool sound_voice::positional() const {
    return positional_;
}

bool sound_voice::looped() const {
    return (voice_flags() & mixer_voice::flag_looped) != 0;
}

void sound_voice::start(int64_t clock_us) {
    last_us = clock_us - 1;
    position_us = handle_ ? uint32_t(handle_->params.start_offset_us) : 0;
    stop_when_quiet = false;
    state = looped() ? 2 : 1;
}

float sound_voice::volume_gain() const {
    if (!handle_) return 0.0f;
    const uint32_t bus = handle_->params.bus;
    // Bus 0's volume scales the whole mix at the end.
    float g = handle_->volume * (bus == 0 ? 1.0f : owner_.bus_gain(bus));
    if (!positional_ && plain_ && data_) g *= plain_->nonpos_volume();
    return g;
}

float sound_voice::priority() const {
    const float weight = handle_ ? handle_->params.priority : 1.0f;
    // The update ranks every voice every frame; the power is taken again only when the loudness moved.
    if (!positional()) return volume * weight;
    if (loudness != ranked_loudness_) {
        ranked_loudness_ = loudness;
        ranked_base_ = std::pow(10.0f, (loudness - loudness_reference_db) / 20.0f);
    }
    return ranked_base_ * volume * weight;
}

void sound_voice::refresh_position() {
    if (!handle_) return;
    if (!positional()) {
        position = handle_->position;
        sector = sector_non_positional;
        return;
    }
    const vec4f& p = handle_->position;
    const bool moved = std::fabs(p.x - position.x) >= 0.1f || std::fabs(p.y - position.y) >= 0.1f ||
                       std::fabs(p.z - position.z) >= 0.1f;
    if (moved) {
        position = p;
        if (channel) channel->ray_wait = channel->ray_settled = 0;
    }
    // The given sector, else the renderer's answer for where the sound now is.
    if (handle_->params.flags & sound_params::flag_sector) {
        sector = handle_->params.sector;
    } else if (moved || !sector_asked) {
        sector_asked = true;
        // A point the renderer places in no sector keeps the sector the sound had.
        sound_sector_query* q = owner_.sector_query();
        const uint16_t s = q ? q->sector_at({position.x, position.y, position.z}) : uint16_t(0xFFFF);
        if (s != 0xFFFF) sector = s;
    }
}

uint32_t sound_voice::recheck_ms(float distance, uint32_t now_ms, uint32_t random) {
    const uint32_t d = distance > 0.0f && distance < 4.0e9f ? uint32_t(distance) : 0;
    if (d == 0) return now_ms + 1;
    const uint32_t half = d / 2;
    const uint32_t span = d - half;
    return now_ms + 1 + half + (span ? ((random >> 16) & 0x7FFF) % span : 0);
}

bool sound_voice::audible(float x, int64_t clock_us) {
    const sound_entry_plain* p = data_ ? plain_ : nullptr;
    const float gain = volume_gain();
    if (positional()) {
        const vec3f at{position.x, position.y, position.z};
        const uint32_t now_ms = uint32_t(uint64_t(clock_us) / 1000);
        const vec3f& view = owner_.listener_position();
        const float vx = at.x - view.x, vy = at.y - view.y, vz = at.z - view.z;
        if (channel) {
            distance = channel->distance;
            next_check_ms = recheck_ms(std::sqrt(vx * vx + vy * vy + vz * vz), now_ms, owner_.next_random());
        } else if (int32_t(now_ms - next_check_ms) >= 0) {
            // The costly part: only when due, more seldom the farther the sound.
            distance =
                owner_.path_distance(owner_.listener_sector(), sector, view, at, 3.4e38f, 0.01f, false);
            ++path_queries;
            next_check_ms = recheck_ms(std::sqrt(vx * vx + vy * vy + vz * vz), now_ms, owner_.next_random());
        }
        if (p && distance != attenuation_at_) {
            attenuation_at_ = distance;
            float attenuation = 0.0f;
            const uint32_t preset = p->type_preset();
            const sound_source_type_preset* presets = owner_.presets();
            const float r = presets && preset < sound_preset_count && presets[preset].base_dist > 0.0f
                                ? presets[preset].base_dist
                                : 1.0f;
            const float k = presets && preset < sound_preset_count ? presets[preset].rolloff_factor : 1.0f;
            const float d = distance > 1e-4f ? distance : 1e-4f;
            const float o = std::fabs(d - r) / r + 1.0f;
            const float q = r / d < o ? r / d : o;
            attenuation = 20.0f * k * std::log10(q) + float(p->spl(presets, sound_preset_count));
            attenuation_db_ = attenuation;
        }
        if (gain != gain_at_) {
            gain_at_ = gain;
            gain_db_ = gain > 1e-7f ? 20.0f * std::log10(gain) : -1001.0f;
        }
        const float stored = p ? mixer_channel::stored_level_db(p->facts.rms_begin) : -1001.0f;
        loudness = stored + (p ? attenuation_db_ : 0.0f) + gain_db_;
        if (loudness < audible_db) {
            volume = 0.0f;
            return false;
        }
    }
    const float fade_in = handle_ ? handle_->params.fade_in : 0.0f;
    const float fade_out = handle_ && handle_->fade_out_seconds > 0.0f ? handle_->fade_out_seconds : 0.0f;
    float step;
    if (stop_when_quiet)
        step = fade_out > 1e-7f ? -1.0f / fade_out : -3.4e38f;
    else
        step = std::fabs(fade_in) > 1e-7f ? 1.0f / fade_in : 3.4e38f;
    const double f = double(fade) + double(step) * double(x);
    fade = float(f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f);
    volume = gain * fade;
    const float min_volume = owner_.config()->min_volume > 0.0f ? owner_.config()->min_volume : 0.001f;
    if (volume < min_volume && !stop_when_quiet) return false;
    if (p && p->facts.channels() == 1 && mixer_channel::stored_level_db(p->facts.rms_begin) < -1000.0f)
        return false;
    if (channel) return true;
    if (owner_.device_lost()) return false;
    if ((voice_flags() & sound_params::flag_game_clock) && owner_.paused()) return false;
    const float mine = priority();
    for (uint32_t i = 0; i < owner_.channel_count(); ++i) {
        const mixer_channel* c = owner_.channel(i);
        if (!c->busy.load(std::memory_order_acquire) &&
            (c->state.load(std::memory_order_acquire) == 0 || c->priority < mine))
            return true;
    }
    return false;
}

void sound_voice::bind(uint32_t at_us) {
    mixer_channel* best = nullptr;
    for (uint32_t i = 0; i < owner_.channel_count(); ++i) {
        mixer_channel* c = owner_.channel(i);
        if (c->busy.load(std::memory_order_acquire)) continue;
        const float p = c->state.load(std::memory_order_acquire) == 0 ? -2.0f : c->priority;
        if (!best || p < (best->state.load(std::memory_order_acquire) == 0 ? -2.0f : best->priority))
            best = c;
    }
    if (!best) {
        state = looped() ? 6 : 5;
        return;
    }
    best->rebind(this, at_us);
    channel = best;
    // Speech near enough to be read shows its subtitle for what it has left to say; a listener
    // far off (past the entry's radius; 127 means anywhere) hears it without one.
    sound_subtitles* subs = owner_.subtitles();
    if (!subs || !plain_ || !plain_->sub_titles()) return;
    const uint32_t radius = plain_->sub_radius();
    const uint32_t metres = !positional_ || radius == 127 ? 0
                            : distance < 4e9f             ? uint32_t(distance)
                                                          : UINT32_MAX;
    if (metres >= radius) return;
    const uint64_t length_us = uint64_t(plain_->facts.frames()) * 1000000u / 44100u;
    const uint64_t left_ms = length_us > at_us ? (length_us - at_us) / 1000 : 0;
    subs->show_subtitle(plain_->name(), uint32_t(left_ms));
    subtitle_shown_ = true;
}

void sound_voice::stop_channel() {
    if (!channel) return;
    mixer_channel* c = channel;
    const uint32_t s = c->state.load(std::memory_order_acquire);
    if (s >= 1 && s <= 3 && c->voice.get() == this) c->stop();
    channel = nullptr;
}

void sound_voice::channel_lost() {
    if (state == 3) state = 5;
    if (state == 4) state = 6;
    channel = nullptr;
}

void sound_voice::stop() {
    stop_when_quiet = false;
    state = 7;
    if (!subtitle_shown_) return;
    subtitle_shown_ = false;
    if (sound_subtitles* subs = owner_.subtitles(); subs && plain_) subs->end_subtitle(plain_->name());
}

void sound_voice::forget_data() {
    stop_channel();
    if (data_) data_->pages.users.fetch_sub(1, std::memory_order_relaxed);
    data_ = nullptr;
    state = 7;
}

void sound_voice::update(int64_t clock_us, float dt) {
    if (clock_us == last_us || state == 0) return;
    const int64_t stepped_us = clock_us - last_us;
    last_us = clock_us;
    if (!handle_ || !data_) {
        stop();
    } else if (!handle_->playing || handle_->finished()) {
        // A fading stop lets the volume reach silence first.
        if (handle_->fade_out_seconds > 0.0f && !handle_->finished() && state != 7) {
            stop_when_quiet = true;
        } else {
            stop();
        }
    }
    rate = 1.0f;
    // A bound channel plays only from the frame step after its first block came: until then the
    // position stands, or a sound shorter than a slow frame would end before a sample of it was
    // mixed (and a longer one lose its start). A delay still running counts on.
    if ((state == 3 || state == 4) && channel && channel->awaiting_first_block() && !delay_running_ &&
        stepped_us > 0 && held_us_ < start_hold_limit_us)
        held_us_ += stepped_us < start_hold_limit_us - held_us_ ? stepped_us : start_hold_limit_us - held_us_;
    // The handle's clock: its start lies at start_us on the sound's clock, the delay before it.
    const int64_t at = handle_ ? clock_us - handle_->start_us - held_us_ : 0;
    delay_running_ = at < int64_t(handle_ ? handle_->params.start_offset_us : 0) && handle_ &&
                     handle_->params.delay_ms && at < 0;
    if (at >= 0) position_us = uint32_t(at > int64_t(UINT32_MAX) ? UINT32_MAX : at);
    if (looped() && duration_us) position_us %= duration_us;
    const uint32_t offset = handle_ ? uint32_t(handle_->params.start_offset_us) : 0;
    switch (state) {
    case 1:
    case 2: {
        // A sound in the world whose place is not given yet waits for it, asking once an update;
        // after 100 ms it is put far away rather than heard from the world's origin.
        if (positional_ && !(handle_->position.w > 0.5f)) {
            if (position_wait_from_us_ < 0) position_wait_from_us_ = clock_us;
            if (clock_us - position_wait_from_us_ < position_wait_us) break;
            handle_->set_position({-1000.0f, -1000.0f, -1000.0f, 1.0f});
        }
        const float fade_in = handle_->params.fade_in;
        fade = std::fabs(fade_in) >= 0.001f ? 0.0f : 1.0f;
        refresh_position();
        volume = volume_gain() * fade;
        const uint32_t from = position_us > offset ? position_us : offset;
        const bool short_sound = state == 1 ? duration_us <= from || duration_us - from <= once_min_us
                                            : duration_us <= looped_min_us;
        const bool once = state == 1;
        if (short_sound || !audible(0.0f, clock_us)) {
            state = once ? 5 : 6;
        } else {
            state = once ? 3 : 4;
            bind(delay_running_ ? offset : from);
        }
        break;
    }
    case 3:
    case 4:
        refresh_position();
        if (state == 3 && (position_us + 16 >= duration_us || (channel && channel->finished))) {
            position_us = duration_us;
            stop(); // played out: the handle ends with it
        } else if (!audible(dt, clock_us)) {
            stop_channel();
            state = state == 3 ? 5 : 6;
        }
        break;
    case 5:
    case 6: {
        refresh_position();
        if (state == 5 && position_us + 16 >= duration_us) {
            // Its time ran out while nobody heard it.
            position_us = duration_us;
            stop();
            break;
        }
        const uint32_t from = position_us > offset ? position_us : offset;
        const bool long_enough = state == 5 ? duration_us > from && duration_us - from > looped_min_us
                                            : duration_us > looped_min_us;
        if (long_enough && !delay_running_ && audible(dt, clock_us)) {
            state = state == 5 ? 3 : 4;
            bind(position_us);
        }
        break;
    }
    default:
        break;
    }
    if (stop_when_quiet && volume < 0.001f) stop();
    if (state == 7) {
        stop_channel();
        state = 0;
        if (handle_) handle_->voice_end.store(sound_instance::voice_done, std::memory_order_release);
    }
}
