/*
 * Carries one voice from binding to its end and produces its mixed blocks. attach binds it (state
 * 1); frame_step prepares the decoder (2), starts playing once the first fill has run (3), and
 * takes a stopped channel from 4 back to 0. fill queues decoded pages and mix consumes them
 * through take; the two share a ring of blocks whose atomic count tells each side what the other
 * has done. busy admits one posted fill at a time, and ended, then finished, mark the end of a
 * sound that does not loop.
 */
#include "sound/mixer/mixer_channel.h"
#include "sound/environment/sound_environment.h"

#include "core/memory/global_heap.h"
#include "core/threading/thread.h"
#include "sound/manager/sound_entry.h"
#include "sound/mixer/panning_table.h"

#include <cmath>
#include <cstring>

namespace {

// Frames read from a test source per step while folding or splitting: on the stack, so mixing
// never allocates.
constexpr uint32_t chunk_frames = 256;

float* grow(float* p, size_t floats) {
    return static_cast<float*>(mem_realloc(p, floats * sizeof(float), 16, "mixer_channel"));
}

// Rounds up to a multiple of eight: 9 becomes 16, and 16 stays 16.
size_t whole_groups(size_t floats) {
    return (floats + 7) / 8 * 8;
}

} // namespace

mixer_channel::mixer_channel(uint32_t i) : index(i) {}

mixer_channel::~mixer_channel() {
    decoder.close();
    mem_free(mono_block);
    mem_free(out_block);
    mem_free(send_block);
    mem_free(stereo_block);
}

// A straight line from 0 at -1001 dB to 65535 at 0 dB; the low end is the value attach and the
// meter use for silence.
float mixer_channel::stored_level_db(uint16_t v) {
    return float(double(v) * 1001.0 / 65535.0 - 1001.0);
}

// The sizes follow what mix writes. mono_block holds up to 2n source samples, as mix_rate goes up
// to 2, plus the extra one the interpolation reads: 1032 floats for n = 512. out_block takes eight
// floats a frame; the other two hold two planes of n.
bool mixer_channel::set_block_frames(uint32_t n) {
    if (n == frames_ && mono_block) return true;
    float* blocks[4] = {mono_block, out_block, send_block, stereo_block};
    const size_t sizes[4] = {whole_groups(2 * size_t(n) + 8), size_t(n) * 8, whole_groups(2 * size_t(n)),
                             whole_groups(2 * size_t(n))};
    for (int b = 0; b < 4; ++b) {
        float* p = grow(blocks[b], sizes[b]);
        if (!p) return false; // the blocks already grown stay valid; the size stays the old one
        std::memset(p, 0, sizes[b] * sizeof(float));
        blocks[b] = p;
        // The member takes the new pointer at once, because the reallocation has given up the old
        // one and a later failure returns early.
        switch (b) {
        case 0:
            mono_block = p;
            break;
        case 1:
            out_block = p;
            break;
        case 2:
            send_block = p;
            break;
        default:
            stereo_block = p;
            break;
        }
    }
    frames_ = n;
    return true;
}

pcm_pages* mixer_channel::pages() const {
    return data ? &data->pages : nullptr;
}

// Size as float samples, the length rounded to the nearest frame in 64 bits. One second of stereo
// gives sample_rate frames of 8 bytes.
uint32_t mixer_channel::total_bytes() const {
    return channels * uint32_t((uint64_t(length_us) * sample_rate + 499999) / 1000000) * 4u;
}

// ---- binding ------------------------------------------------------------------------------------

void mixer_channel::attach(mixer_voice* v, uint32_t start_position_us) {
    // A null voice is accepted and leaves a positional mono channel of zero length, at -1001 dB
    // and priority -1.
    voice.assign(v);
    const uint32_t f = v ? v->voice_flags() : 0;
    positional = !(f & mixer_voice::flag_non_positional);
    no_cache = (f & mixer_voice::flag_no_cache) != 0;
    looped = (f & mixer_voice::flag_looped) != 0;
    fixed_start = (f & mixer_voice::flag_fixed_start) != 0;
    data = v ? v->voice_data() : nullptr;
    read_index_ = write_index_ = 0;
    queue_count_.store(0, std::memory_order_release);
    started = ended = finished = 0;
    attach_count.fetch_add(1, std::memory_order_relaxed);
    frames_mixed_.store(0, std::memory_order_relaxed);
    start_us = position_us = start_position_us;
    voice_position.store(start_position_us, std::memory_order_relaxed);
    length_us = v ? v->voice_duration_us() : 0;
    const sound_entry_plain* plain = data ? data->plain() : nullptr;
    channels = plain && plain->facts.channels() == 2 ? 2 : 1;
    // At or past every end offset, so a looped fill whose first page could not be read goes on
    // from byte 0.
    next_byte = 0xFFFFFFFFu;
    priority = v ? v->voice_priority() : -1.0f;
    level_db = plain ? stored_level_db(plain->facts.rms_begin) : -1001.0f;
    distance = hdr_gain = reverb_send = 0.0f;
    for (float& g : speaker_gains)
        g = 0.0f;
    stereo_gains[0] = stereo_gains[1] = 0.0f;
    // Stored last, with release, so a thread that sees state 1 also sees the fields set above.
    state.store(1, std::memory_order_release);
}

void mixer_channel::start(const mixer_environment& env) {
    // A stream still open for other data goes.
    if (decoder.stream() || decoder.is_open()) decoder.close();
    ray_wait = 0;
    ray_settled = 1;
    ray_result = 1.0f;
    // Nowhere: the first playing step asks where the sound stands.
    ray_at = {3.4e38f, 3.4e38f, 3.4e38f};
    distance = voice ? voice->voice_distance() : 0.0f;
    hdr_gain = 0.0f;
    volume = voice ? voice->voice_volume() * occlusion_gain : 0.0f;
    l1_ = env.l1;
    filtered = false;
    if (const sound_entry_plain* plain = data ? data->plain() : nullptr) {
        const uint32_t k = plain->type_preset();
        if (env.presets && k < env.preset_count) {
            const sound_source_type_preset& t = env.presets[k];
            filter = {t.lsf_max_distance, t.lsf_freq, t.lsf_gain_limit, t.lsf_slope,
                      t.hsf_max_distance, t.hsf_freq, t.hsf_gain_limit, t.hsf_slope,
                      t.max_makeup_gain,  0.0f};
            filtered = positional && (t.lsf_max_distance > 0.0f || t.hsf_max_distance > 0.0f);
            // Without this the shelves would carry the previous sound's history into the first
            // samples of this one.
            eq.low.clear_state();
            eq.high[0].clear_state();
            eq.high[1].clear_state();
        }
    }
    effect_kind = 0;
    if (const sound_entry_plain* plain = data ? data->plain() : nullptr) {
        // The effect is made for one plane of folded mono or two of stereo. When create fails,
        // effect_kind stays 0 and apply_effect leaves the samples alone.
        if (effect.create(plain->effect_kind, positional ? 1 : 2)) effect_kind = plain->effect_kind;
    }
    if (const sound_entry_plain* plain = data ? data->plain() : nullptr) {
        // Decoder and pages must be ready before the post at the end of this method, since fill
        // uses both on another thread.
        const bool localized = plain->localizable();
        decoder.prepare(env.l2, plain->name(), localized ? env.language : str_shared(), no_cache, channels);
        if (pcm_pages* p = pages()) p->bind_once(env.l1, plain->facts.frames(), channels, plain->name());
    }
    state.store(2, std::memory_order_release);
    for (float& g : out_gains)
        g = 0.0f;
    send_gains[0] = send_gains[1] = 0.0f;
    mix_rate = 1.0f;
    declick = 0;
    const sound_entry_plain* plain = data ? data->plain() : nullptr;
    // The meter starts full of the stored opening level, so meter_db is usable before meter_slots
    // blocks are measured and holds nothing of the previous sound.
    const float level = positional && plain ? stored_level_db(plain->facts.rms_begin) : 0.0f;
    for (float& m : meter)
        m = level;
    meter_db = level;
    // Must precede update_params, which otherwise returns before it computes gains. A positional
    // channel still gets zeros here, as hdr_gain was just cleared.
    initialized = 1;
    update_params();
    // The first fill is asked for in state 2 already.
    if (env.queue && !busy.load(std::memory_order_acquire)) {
        // request_fill serves state 3 alone, so the first fill is posted directly. busy goes up
        // before the post because fill may run and clear it before post_task returns.
        busy.store(1, std::memory_order_release);
        if (!env.queue->post_task(this)) busy.store(0, std::memory_order_release);
    }
}

void mixer_channel::play(const mixer_environment&) {
    update_params();
    state.store(3, std::memory_order_release);
}

// The voice gets channel_lost before its reference goes. data and decoder stay, since a fill may
// still be using them; frame_step resets the channel later.
void mixer_channel::stop() {
    state.store(4, std::memory_order_release);
    stop_time = 0.0f;
    if (voice) {
        voice->channel_lost();
        voice.reset();
    }
    for (float& g : out_gains)
        g = 0.0f;
    send_gains[0] = send_gains[1] = 0.0f;
}

// Empties the ring and goes idle, but leaves data, decoder and busy as they are; release lets go
// of the first two.
void mixer_channel::reset() {
    state.store(0, std::memory_order_release);
    effect_kind = 0;
    started = ended = finished = 0;
    read_index_ = write_index_ = 0;
    queue_count_.store(0, std::memory_order_release);
}

void mixer_channel::stop_if_active() {
    const uint32_t s = state.load(std::memory_order_acquire);
    if (s >= 1 && s <= 3) stop();
}

// A live channel goes through stop first, so the old voice gets channel_lost before attach
// replaces it.
void mixer_channel::rebind(mixer_voice* v, uint32_t start_position_us) {
    const uint32_t s = state.load(std::memory_order_acquire);
    if (s >= 1 && s <= 3) {
        stop();
        reset();
    } else if (s == 4) {
        reset();
    }
    attach(v, start_position_us);
}

void mixer_channel::release() {
    // fill works on data and decoder, both let go below, so a pending one must end first. This
    // blocks until fill clears busy, which means the reading threads must still be serving the
    // queue.
    while (busy.load(std::memory_order_acquire) != 0)
        thread_yield(1);
    const uint32_t s = state.load(std::memory_order_acquire);
    if (s >= 1 && s <= 3) {
        stop();
        reset();
    } else if (s == 4) {
        reset();
    }
    decoder.close();
    voice.reset();
    data = nullptr;
    source = nullptr;
}

// ---- the per-frame step -------------------------------------------------------------------------

void mixer_channel::update_params() {
    // Without a voice the last volume and rate stay in force.
    if (voice) {
        volume = voice->voice_volume() * occlusion_gain;
        rate = voice->voice_rate();
    }
    if (!initialized) return;
    // The cap matches the room in mono_block, two source samples per output frame; a rate of 3
    // plays at 2.
    mix_rate = rate < 2.0f ? rate : 2.0f;
    if (!positional) {
        const sound_entry_plain* plain = data ? data->plain() : nullptr;
        const float g = plain && plain->nonpos_hdr() ? hdr_gain : volume;
        // mix_stereo applies gains 0 and 1 to its left and right planes. Neither speaker_gains nor
        // the reverb sends reach a sound without a position.
        for (int c = 0; c < 8; ++c)
            out_gains[c] = c < 4 ? g : 0.0f;
        send_gains[0] = send_gains[1] = 0.0f;
        return;
    }
    for (int c = 0; c < 8; ++c)
        out_gains[c] = speaker_gains[c] * hdr_gain;
    // With stereo_gains[0] at 1, hdr_gain 0.8 and reverb_send 0.5, the left send is 0.3.
    send_gains[0] = stereo_gains[0] * hdr_gain * reverb_send * 0.75f;
    send_gains[1] = stereo_gains[1] * hdr_gain * reverb_send * 0.75f;
}

void mixer_channel::environment_update(const mixer_environment& env) {
    // Cleared before the early returns, so a paused game, a missing voice or a sound without a
    // route leaves the channel at zero gain.
    reverb_send = 0.0f;
    source_echo = 0.0f;
    stereo_gains[0] = stereo_gains[1] = 0.0f;
    for (float& g : echo_gains)
        g = 0.0f;
    const uint32_t n = env.speakers < 8 ? env.speakers : 8;
    for (uint32_t c = 0; c < n; ++c)
        speaker_gains[c] = 0.0f;
    if (env.paused || !voice) return;
    const panning_listener l{env.listener_position, env.listener_right, env.listener_up,
                             env.listener_forward};
    const vec3f at = voice->voice_world_position();
    // Without the level's routes the sound comes the straight way.
    virtual_source ways[occlusion_query::max_sources];
    uint32_t count = 1;
    ways[0].position = at;
    ways[0].weight = 1.0f;
    if (env.paths) {
        count = 0;
        if (!env.paths->channel_paths(ways, count, voice->voice_sector(), at) || count == 0) {
            // A sound no route reaches stays silent.
            distance = 3.4028235e38f;
            return;
        }
        if (count > occlusion_query::max_sources) count = occlusion_query::max_sources;
    } else {
        const float dx = at.x - l.position.x, dy = at.y - l.position.y, dz = at.z - l.position.z;
        ways[0].length = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Heard from where each route arrives, by its share of the weights.
    float sum = 0.0f;
    // Negative weights count as 0. Weights 3 and 1 give shares of 0.75 and 0.25; when the sum is 0
    // the routes share equally, which also avoids a division by 0.
    for (uint32_t i = 0; i < count; ++i)
        sum += ways[i].weight > 0.0f ? ways[i].weight : 0.0f;
    float d = 3.4028235e38f;
    for (uint32_t i = 0; i < count; ++i) {
        const float w = ways[i].weight > 0.0f ? ways[i].weight : 0.0f;
        const float t = sum > 0.0f ? w / sum : 1.0f / float(count);
        // The shortest route gives the distance, whatever its weight.
        if (ways[i].length < d) d = ways[i].length;
        float g[8] = {};
        if (env.device_table) {
            env.device_table->gains(l, ways[i].position, g);
            for (uint32_t c = 0; c < n; ++c)
                speaker_gains[c] += t * g[c];
        }
        if (env.stereo_table) {
            env.stereo_table->gains(l, ways[i].position, g);
            stereo_gains[0] += t * g[0];
            stereo_gains[1] += t * g[1];
        }
    }
    // Beyond 10000 the previous distance stays and there is neither reverb nor echo, though the
    // speaker gains summed above still hold.
    if (!(d <= 10000.0f)) return;
    distance = d;
    // The room's share grows with the distance, by the sound's kind; so do the walls' echoes.
    const sound_entry_plain* plain = data ? data->plain() : nullptr;
    const uint32_t k = plain ? plain->type_preset() : 0;
    if (!env.acoustics || !plain || !env.presets || k >= env.preset_count) return;
    const sound_source_type_preset& preset = env.presets[k];
    reverb_send = env.acoustics->reverb_send(d, preset.reverb_level);
    // The straight offset to the sound, projected on the listener's axes: with unit axes, a sound
    // 5 ahead gives (0, 0, 5). d, by contrast, is the length of the shortest route.
    const float rx = at.x - l.position.x, ry = at.y - l.position.y, rz = at.z - l.position.z;
    const vec3f in_frame{rx * l.right.x + ry * l.right.y + rz * l.right.z,
                         rx * l.up.x + ry * l.up.y + rz * l.up.z,
                         rx * l.forward.x + ry * l.forward.y + rz * l.forward.z};
    env.acoustics->echo_gains(in_frame, d, preset.echo_level, echo_gains, &source_echo);
}

void mixer_channel::frame_step(float dt, const mixer_environment& env) {
    switch (state.load(std::memory_order_acquire)) {
    case 1:
        if (positional) environment_update(env);
        // State is read again so that a channel which left state 1 in the meantime is not started.
        if (state.load(std::memory_order_acquire) == 1) start(env);
        break;
    case 2:
        if (voice) {
            // Published for the first fill, which compares it with its start offset after the page
            // read.
            position_us = voice->voice_position_us();
            voice_position.store(position_us, std::memory_order_relaxed);
        }
        // started is set by the first fill, even one that found nothing to queue; a running delay
        // of the voice holds the channel here longer.
        if (started && !(voice && voice->voice_delay_running())) play(env);
        break;
    case 3: {
        // ray_wait bars a second request while one is pending. A new one needs an unsettled
        // result, a move of 0.1 or more along an axis, or a refresh. A refused push leaves ray_at
        // alone, so the move still counts at the next step.
        if (positional && voice && env.rays && !ray_wait) {
            const vec3f at = voice->voice_world_position();
            const bool moved = std::fabs(at.x - ray_at.x) >= 0.1f || std::fabs(at.y - ray_at.y) >= 0.1f ||
                               std::fabs(at.z - ray_at.z) >= 0.1f;
            if ((!ray_settled || moved || env.rays->refresh) && env.rays->push(this, at)) {
                ray_wait = 1;
                ray_at = at;
            }
        }
        if (positional) environment_update(env);
        // ray_result 0 aims at a gain of 1, and 1 at 0.8. The gain moves at most 10 per second, so
        // the whole way takes 20 ms: with dt = 0.016 it goes 1.0, 0.84, 0.8.
        const float target = 1.0f - 0.2f * ray_result;
        const float diff = target - occlusion_gain;
        if (std::fabs(diff) > 1e-7f) {
            const float step = 10.0f * dt;
            occlusion_gain = std::fabs(diff) <= step ? target : occlusion_gain + (diff > 0 ? step : -step);
        }
        // At distance 4, ray_result 0 gives 0.75 x 0.4 = 0.3 and so a gain of 0.7. From 16
        // outward, or at ray_result 1, the gain is 1.
        const float o = (1.0f - distance / 16.0f) * 0.4f * (1.0f - ray_result);
        obstruction_gain = 1.0f - (o > 0.0f ? o : 0.0f);
        update_params();
        request_fill(env.queue);
        break;
    }
    case 4:
        stop_time += dt;
        // fill writes the ring that reset empties, so reset waits for busy as well as for the
        // time. With dt = 0.016 the third step is the first past 0.033.
        if (stop_time > 0.033f && !busy.load(std::memory_order_acquire)) reset();
        break;
    default:
        break;
    }
}

bool mixer_channel::request_fill(audio_io_queue* queue) {
    if (!queue || state.load(std::memory_order_acquire) != 3 || ended || finished) return false;
    if (queue_count_.load(std::memory_order_acquire) >= queue_limit) return false;
    uint32_t expected = 0;
    // The exchange lets one caller through. fill gives busy back when it ends, and a refused post
    // gives it back below, so a later step can ask again.
    if (!busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    if (queue->post_task(this)) return true;
    busy.store(0, std::memory_order_release);
    return false;
}

// ---- the fill, on a reading thread --------------------------------------------------------------

void mixer_channel::queue_block(const uint8_t* bytes, uint32_t size, bool fade_in) {
    // The slot keeps a pointer, not a copy: the page must stay in place until take is through with
    // it. The count goes up last, or take could read a slot before it is filled.
    block& b = queue_[write_index_ % queue_size];
    b.data = bytes;
    b.end = size;
    b.current = 0;
    b.fade_in = fade_in;
    write_index_ = (write_index_ + 1) % queue_size;
    queue_count_.fetch_add(1, std::memory_order_acq_rel);
}

void mixer_channel::fill() {
    pcm_pages* p = pages();
    const uint32_t page_size = l1_ ? l1_->page_size() : sound_cache_L1::default_page_size;
    const uint32_t total = total_bytes();
    const uint32_t decoded = p ? p->decoded_size() : 0;
    const uint32_t end = total < decoded ? total : decoded;
    fills_.fetch_add(1, std::memory_order_relaxed);
    // The count is read twice, but in between the mixing side can only lower it, so the
    // subtraction does not go below zero.
    uint32_t room = queue_limit - (queue_count_.load(std::memory_order_acquire) < queue_limit
                                       ? queue_count_.load(std::memory_order_acquire)
                                       : queue_limit);
    bool local_ended = ended != 0;
    const bool first = !started;
    if (!p || end == 0) {
        local_ended = true;
    } else if (first) {
        // A sound asked to start past its end queues nothing; mix then finds the ring empty with
        // ended set, and finishes it.
        if (!looped && start_us >= length_us) {
            local_ended = true;
        } else {
            // At 48000 frames a second, a stereo start at 500000 us is frame 24000, byte 192000.
            // With pages of 65536 bytes, base is 131072 and the block begins 60928 bytes into the
            // page.
            uint32_t v = uint32_t(uint64_t(start_us) * sample_rate / 1000000) * channels * 4u;
            if (looped && end) v %= end;
            for (int attempt = 0; attempt < 2 && !local_ended; ++attempt) {
                const uint32_t base = v - v % page_size;
                uint32_t avail = 0;
                const uint8_t* page = base < end ? p->read(&decoder, base, &avail) : nullptr;
                if (!page) {
                    if (!looped) local_ended = true;
                    break;
                }
                const uint32_t w = avail;
                if (!looped && base + w >= end) local_ended = true;
                // The voice's position may move on while the page is read. If it has left this
                // page, the second attempt reads the page where it stands now; there is no third.
                // Looped and fixed_start sounds keep their offset.
                if (!looped && !fixed_start) {
                    const uint32_t now = uint32_t(uint64_t(voice_position.load(std::memory_order_relaxed)) *
                                                  sample_rate / 1000000) *
                                         channels * 4u;
                    if (now != v && attempt == 0 && (now < base || now >= base + w)) {
                        v = now;
                        local_ended = false;
                        if (v >= end) {
                            local_ended = true;
                            break;
                        }
                        continue;
                    }
                }
                if (v >= base && v < base + w) {
                    // A one-shot from byte 0 keeps its own beginning. Other starts may cut into
                    // the wave, and the fade avoids a click.
                    queue_block(page + (v - base), w - (v - base), looped || base != 0 || v != 0);
                    if (room) --room;
                }
                next_byte = base + w;
                break;
            }
        }
    }
    while (room && !local_ended && p) {
        // A loop wraps here, so one shorter than the free slots is queued several times over.
        if (next_byte >= end) {
            if (looped) {
                next_byte = 0;
            } else {
                local_ended = true;
                break;
            }
        }
        uint32_t avail = 0;
        const uint8_t* page = p->read(&decoder, next_byte, &avail);
        if (!page || avail == 0) {
            if (!looped) local_ended = true;
            break;
        }
        // Cuts the last page at the end of the sound: with end = 100000, next_byte = 65536 and
        // 65536 bytes available, n is 34464.
        const uint32_t n = avail < end - next_byte ? avail : end - next_byte;
        queue_block(page, n, false);
        --room;
        next_byte += n;
        if (!looped && next_byte >= end) local_ended = true;
    }
    if (!looped) ended = local_ended ? 1 : 0;
    if (first) started = 1;
    // Cleared last, because from here on another fill or a reset may touch the same fields.
    busy.store(0, std::memory_order_release);
}

// ---- mixing -------------------------------------------------------------------------------------

void mixer_channel::advance(uint32_t frames) {
    // These are source frames, so at mix_rate 2 the position runs twice as fast as the output.
    position_us += uint32_t(uint64_t(frames) * 1000000 / sample_rate);
    if (looped && length_us) position_us %= length_us;
    frames_mixed_.fetch_add(frames, std::memory_order_relaxed);
}

// With b null, stereo is folded to its mean in a and the squares are summed for the meter; with b
// set, squares is not touched and may be null. Returns fewer than n when the source or the ring
// runs dry, and the callers pad the rest.
uint32_t mixer_channel::take(float* a, float* b, uint32_t n, double* squares) {
    uint32_t got = 0;
    if (source) {
        const uint32_t ch = source->channels() == 2 ? 2 : 1;
        float chunk[chunk_frames * 2];
        while (got < n) {
            const uint32_t want = n - got < chunk_frames ? n - got : chunk_frames;
            const uint32_t r = source->read(chunk, want);
            const uint32_t k = r < want ? r : want;
            for (uint32_t i = 0; i < k; ++i) {
                if (b) {
                    a[got + i] = chunk[ch * i];
                    b[got + i] = chunk[ch * i + ch - 1];
                } else {
                    const float s = ch == 2 ? 0.5f * (chunk[2 * i] + chunk[2 * i + 1]) : chunk[i];
                    a[got + i] = s;
                    *squares += double(s) * double(s);
                }
            }
            got += k;
            if (k < want) break;
        }
        return got;
    }
    const uint32_t frame_bytes = channels * 4u;
    while (got < n && queue_count_.load(std::memory_order_acquire) != 0) {
        block& q = queue_[read_index_];
        // The countdown lives in the channel, so a ramp continues across blocks and calls. If
        // declick_frames were 4, the gains would be 0, 0.25, 0.5, 0.75, then 1.
        if (q.fade_in) {
            declick = declick_frames;
            q.fade_in = false;
        }
        const uint32_t avail = (q.end - q.current) / frame_bytes;
        const uint32_t k = avail < n - got ? avail : n - got;
        const float* f = reinterpret_cast<const float*>(q.data + q.current);
        for (uint32_t i = 0; i < k; ++i) {
            float l = f[i * channels];
            float r = f[i * channels + channels - 1];
            if (declick) {
                const float g = 1.0f - float(declick) / float(declick_frames);
                l *= g;
                r *= g;
                --declick;
            }
            if (b) {
                a[got + i] = l;
                b[got + i] = r;
            } else {
                const float s = channels == 2 ? 0.5f * (l + r) : l;
                a[got + i] = s;
                *squares += double(s) * double(s);
            }
        }
        got += k;
        q.current += k * frame_bytes;
        // A rest smaller than a frame goes with its block, so the loop cannot stall on it. The
        // count drops after the last read, as that frees the slot for queue_block.
        if (q.end - q.current < frame_bytes) {
            read_index_ = (read_index_ + 1) % queue_size;
            queue_count_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    return got;
}

bool mixer_channel::mix(bool reverb_on) {
    if (!frames_ || (!source && !data)) return false;
    // An empty ring is the end if ended is set; otherwise the data is late, and the channel skips
    // this block with its position unchanged. finished then takes over from ended in barring
    // request_fill.
    if (!source && queue_count_.load(std::memory_order_acquire) == 0) {
        if (ended) {
            finished = 1;
            ended = 0;
        }
        return false;
    }
    return positional ? mix_positional(reverb_on) : mix_stereo();
}

bool mixer_channel::mix_positional(bool reverb_on) {
    // Source samples for this block: 512 frames at rate 1.5 need 768. At least one is taken, even
    // at a rate near 0.
    uint32_t n = uint32_t(float(frames_) * mix_rate);
    if (n > 2 * frames_) n = 2 * frames_;
    if (n == 0) n = 1;
    double squares = 0.0;
    const uint32_t got = take(mono_block, nullptr, n, &squares);
    if (got == 0) {
        if (ended) {
            finished = 1;
            ended = 0;
        }
        return false;
    }
    // The last, short block is still mixed and returns true, with finished already set.
    if (got < n && !source && queue_count_.load(std::memory_order_acquire) == 0 && ended) {
        finished = 1;
        ended = 0;
    }
    for (uint32_t i = got; i < n; ++i)
        mono_block[i] = 0.0f;
    // The extra sample the interpolation reads: the next queued frame, else silence.
    mono_block[n] = 0.0f;
    if (!source && queue_count_.load(std::memory_order_acquire) != 0) {
        // A look ahead that leaves q.current alone, so the next take delivers this frame again.
        const block& q = queue_[read_index_];
        const float* f = reinterpret_cast<const float*>(q.data + q.current);
        mono_block[n] = channels == 2 ? 0.5f * (f[0] + f[1]) : f[0];
    }
    advance(n);
    apply_effect(n, mono_block);

    // The level is that of the samples before effect and shelves. Dividing by n counts the padding
    // as silence; an RMS of 0.5 gives about -6 dB.
    const double r = std::sqrt(squares / double(n));
    meter[meter_index] = r > 1e-7 ? float(20.0 * std::log10(r)) : -1001.0f;
    meter_index = (meter_index + 1) % meter_slots;
    // The mean is taken over the dB values, so one silent block at -1001 pulls it down sharply.
    float sum = 0.0f;
    for (float m : meter)
        sum += m;
    meter_db = sum / float(meter_slots);

    if (filtered) {
        // The far sound's shelves, once a block at the distance the frame step left.
        filter.distance = distance;
        eq.set(filter);
        eq.run(mono_block, n);
    }
    // The n source samples become frames_ output frames here, which is where mix_rate takes
    // effect. The two sends lie back to back in send_block, left then right.
    if (reverb_on)
        spread_mono_sends(mono_block, n, out_block, frames_, out_gains, send_block, send_block + frames_,
                          send_gains[0], send_gains[1]);
    else
        spread_mono(mono_block, n, out_block, frames_, out_gains);
    return true;
}

void mixer_channel::apply_effect(uint32_t count, float* planes) {
    if (effect_kind == 0) return;
    effect.run(planes, count);
}

// Takes exactly frames_ frames: mix_rate, the shelves, the meter and the reverb sends play no part
// for a sound without a position.
bool mixer_channel::mix_stereo() {
    float* left = stereo_block;
    float* right = stereo_block + frames_;
    const uint32_t got = take(left, right, frames_, nullptr);
    if (got == 0) {
        if (ended) {
            finished = 1;
            ended = 0;
        }
        return false;
    }
    if (got < frames_ && !source && queue_count_.load(std::memory_order_acquire) == 0 && ended) {
        finished = 1;
        ended = 0;
    }
    for (uint32_t i = got; i < frames_; ++i)
        left[i] = right[i] = 0.0f;
    advance(frames_);
    // The two-plane effect gets one pointer, so the right plane has to follow the left after
    // frames_ floats.
    apply_effect(frames_, stereo_block);
    float* planes[2] = {left, right};
    for (int p = 0; p < 2; ++p) {
        const float g = out_gains[p];
        // Gains next to 1 leave the plane as it is, and those next to 0 clear it without
        // multiplying.
        if (std::fabs(g - 1.0f) < 1e-5f) continue;
        if (std::fabs(g) < 1e-7f) {
            std::memset(planes[p], 0, frames_ * sizeof(float));
            continue;
        }
        for (uint32_t i = 0; i < frames_; ++i)
            planes[p][i] *= g;
    }
    return true;
}
