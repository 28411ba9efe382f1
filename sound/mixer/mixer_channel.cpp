#include "sound/mixer/mixer_channel.h"

#include "core/memory/global_heap.h"
#include "core/threading/thread.h"

#include <cmath>
#include <cstring>

namespace {

// Frames read from the source per step while folding or splitting: on the stack, so mixing never
// allocates.
constexpr uint32_t chunk_frames = 256;

float* grow(float* p, size_t floats) {
    return static_cast<float*>(mem_realloc(p, floats * sizeof(float), 16, "mixer_channel"));
}

size_t whole_groups(size_t floats) {
    return (floats + 7) / 8 * 8;
}

} // namespace

mixer_channel::mixer_channel(uint32_t i) : index(i) {}

mixer_channel::~mixer_channel() {
    mem_free(mono_block);
    mem_free(out_block);
    mem_free(send_block);
    mem_free(stereo_block);
}

float mixer_channel::stored_level_db(uint16_t v) {
    return float(double(v) * 1001.0 / 65535.0 - 1001.0);
}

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

void mixer_channel::stop() {
    state.store(4, std::memory_order_release);
    for (float& g : out_gains)
        g = 0.0f;
    send_gains[0] = send_gains[1] = 0.0f;
}

void mixer_channel::reset() {
    state.store(0, std::memory_order_release);
    started = ended = finished = 0;
}

void mixer_channel::release() {
    while (busy.load(std::memory_order_acquire) != 0)
        thread_yield(1);
    const uint32_t s = state.load(std::memory_order_acquire);
    if (s >= 1 && s <= 3) {
        stop();
        reset();
    } else if (s == 4) {
        reset();
    }
    source = nullptr;
}

void mixer_channel::advance(uint32_t frames) {
    position_us += uint32_t(uint64_t(frames) * 1000000 / sample_rate);
    if (looped && length_us) position_us %= length_us;
}

bool mixer_channel::mix(bool reverb_on) {
    if (!frames_ || !source) return false;
    return positional ? mix_positional(reverb_on) : mix_stereo();
}

bool mixer_channel::mix_positional(bool reverb_on) {
    uint32_t n = uint32_t(float(frames_) * mix_rate);
    if (n > 2 * frames_) n = 2 * frames_;
    if (n == 0) n = 1;
    const uint32_t ch = source->channels() == 2 ? 2 : 1;
    float chunk[chunk_frames * 2];
    uint32_t got = 0;
    double squares = 0.0;
    while (got < n) {
        const uint32_t want = n - got < chunk_frames ? n - got : chunk_frames;
        const uint32_t r = source->read(chunk, want);
        const uint32_t k = r < want ? r : want;
        for (uint32_t i = 0; i < k; ++i) {
            const float s = ch == 2 ? 0.5f * (chunk[2 * i] + chunk[2 * i + 1]) : chunk[i];
            mono_block[got + i] = s;
            squares += double(s) * double(s);
        }
        got += k;
        if (k < want) break;
    }
    if (got == 0) {
        if (ended) {
            finished = 1;
            ended = 0;
        }
        return false;
    }
    for (uint32_t i = got; i <= n; ++i)
        mono_block[i] = 0.0f; // the dry rest, and the extra sample the interpolation reads
    advance(n);

    const double r = std::sqrt(squares / double(n));
    meter[meter_index] = r > 1e-7 ? float(20.0 * std::log10(r)) : -1001.0f;
    meter_index = (meter_index + 1) % meter_slots;
    float sum = 0.0f;
    for (float m : meter)
        sum += m;
    meter_db = sum / float(meter_slots);

    float* left = send_block;
    float* right = send_block + frames_;
    for (uint32_t i = 0; i < frames_; ++i) {
        float s;
        if (n == frames_) {
            s = mono_block[i];
        } else {
            const float q = float(uint64_t(i) * n) / float(frames_);
            const uint32_t k = uint32_t(q);
            const float f = q - float(k);
            s = mono_block[k] * (1.0f - f) + mono_block[k + 1] * f;
        }
        float* o = out_block + size_t(i) * 8;
        for (int c = 0; c < 8; ++c)
            o[c] = s * out_gains[c];
        if (reverb_on) {
            left[i] = s * send_gains[0];
            right[i] = s * send_gains[1];
        }
    }
    return true;
}

bool mixer_channel::mix_stereo() {
    const uint32_t ch = source->channels() == 2 ? 2 : 1;
    float* left = stereo_block;
    float* right = stereo_block + frames_;
    float chunk[chunk_frames * 2];
    uint32_t got = 0;
    while (got < frames_) {
        const uint32_t want = frames_ - got < chunk_frames ? frames_ - got : chunk_frames;
        const uint32_t r = source->read(chunk, want);
        const uint32_t k = r < want ? r : want;
        for (uint32_t i = 0; i < k; ++i) {
            left[got + i] = chunk[ch * i];
            right[got + i] = chunk[ch * i + ch - 1];
        }
        got += k;
        if (k < want) break;
    }
    if (got == 0) {
        if (ended) {
            finished = 1;
            ended = 0;
        }
        return false;
    }
    for (uint32_t i = got; i < frames_; ++i)
        left[i] = right[i] = 0.0f;
    advance(frames_);
    float* planes[2] = {left, right};
    for (int p = 0; p < 2; ++p) {
        const float g = out_gains[p];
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
