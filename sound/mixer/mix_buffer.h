// Mix buffers: the float blocks the mixer sums into and the manager turns into 16-bit PCM.
//
// A frame is eight floats, channel j feeding output channel j (channels past the device's count reach
// no output); frames are 16-byte aligned groups. A stereo bus is the same storage seen as two planes
// (left then right) of `frames` floats, so it takes one 8-float element per 4 frames. Storage comes
// from the engine heap when a buffer is sized (device start) and is reused block after block: none
// of the operations below allocates.
#pragma once

#include <cstddef>
#include <cstdint>

struct mix_buffer {
    static constexpr uint32_t frame_floats = 8;

    float* data = nullptr;
    uint32_t capacity = 0; // frames of 8 floats
    uint32_t frames = 0;

    mix_buffer() = default;
    mix_buffer(const mix_buffer&) = delete;
    mix_buffer& operator=(const mix_buffer&) = delete;
    ~mix_buffer() { release(); }

    // Storage for exactly n frames (at most 65535), zeroed; false when the heap refused it.
    bool reserve(uint32_t n);
    void release();

    float* frame(uint32_t i) { return data + size_t(i) * frame_floats; }
    const float* frame(uint32_t i) const { return data + size_t(i) * frame_floats; }
    // The two planes of a stereo bus of `plane_frames` frames.
    float* left() { return data; }
    float* right(uint32_t plane_frames) { return data + plane_frames; }

    void zero();
    void copy_from(const mix_buffer& src);
    // Whole frames of src (`n` of them, 16-byte aligned, at most this buffer's frames) added, four
    // floats at a time; the second form adds the frames of another buffer.
    void accumulate(const float* src, uint32_t n);
    void accumulate(const mix_buffer& src) {
        accumulate(src.data, src.frames < frames ? src.frames : frames);
    }
    // Channel 0 += left[i], channel 1 += right[i] for every frame.
    void add_stereo(const float* left, const float* right);
    // |g - 1| < 1e-5: nothing; |g| < 1e-7: zeroed; else every channel times g.
    void scale(float g);
    // |g| < 1e-7: nothing; |g - 1| < 1e-5: plain add; else src x g added.
    void add_scaled(const mix_buffer& src, float g);
    // Linear stretch of the first a frames into n frames of dst, the end frames kept exactly.
    void stretch(mix_buffer& dst, uint32_t a, uint32_t n) const;
    // Interleaved 16-bit PCM of channels 0..c-1 of `count` frames. Eight channels are clamped to
    // [-1, 1] and rounded; any other count is scaled, truncated and clamped to +-32767.
    void to_pcm(int16_t* out, uint32_t c, uint32_t count) const;
};
