/*
 * Decodes Ogg Vorbis through vorbisfile from a vorbis_byte_source, and reads the format and length
 * of a file held in memory. A decoder passes the source pointer to vorbisfile, which fetches bytes
 * and moves about through the callbacks here, so the source must outlive the open stream. The flag
 * open_ guards the calls on the vorbisfile state, which is valid only between a successful open
 * and clear.
 */
#include "platform/audio/vorbis_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <vorbis/vorbisfile.h>

namespace plat::audio {

namespace {

struct memory_stream final : vorbis_byte_source {
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;
    memory_stream(const uint8_t* b, size_t n) : bytes(b), size(n) {}
    // Does no range check of its own: vorbis_callback_read limits n to what is left, and
    // vorbis_callback_seek keeps the position within the size.
    uint32_t source_read(void* out, uint32_t n) override {
        std::memcpy(out, bytes + at, n);
        at += n;
        return n;
    }
    void source_seek(uint32_t p) override { at = p; }
    uint32_t source_tell() override { return uint32_t(at); }
    uint32_t source_size() override { return uint32_t(size); }
};

// The order is set by ov_callbacks: read, seek, close, tell. The lambda is there because
// ogg_int64_t and int64_t may be different types, and function pointers must match exactly.
const ov_callbacks callbacks{&vorbis_callback_read,
                             [](void* s, ogg_int64_t o, int w) { return vorbis_callback_seek(s, o, w); },
                             &vorbis_callback_close, &vorbis_callback_tell};

} // namespace

size_t vorbis_callback_read(void* out, size_t, size_t count, void* source) {
    // vorbisfile reads single bytes: the count is the byte count.
    auto* s = static_cast<vorbis_byte_source*>(source);
    const uint32_t size = s->source_size();
    const uint32_t at = s->source_tell();
    // Comparing first keeps the unsigned subtraction from wrapping. At 90 of 100 bytes, a request
    // for 4096 gives 10.
    const size_t left = at < size ? size - at : 0;
    const size_t n = count < left ? count : left;
    if (n == 0) return 0;
    return s->source_read(out, uint32_t(n));
}

int vorbis_callback_seek(void* source, int64_t offset, int whence) {
    auto* s = static_cast<vorbis_byte_source*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->source_tell();
    else if (whence == SEEK_END)
        base = s->source_size();
    else if (whence != SEEK_SET)
        return -1;
    const int64_t to = base + offset;
    // The end itself is a valid target, since vorbisfile seeks there to learn the length. With
    // 1000 bytes, SEEK_END and -100 lead to 900; a refused seek leaves the position alone.
    if (to < 0 || to > int64_t(s->source_size())) return -1;
    s->source_seek(uint32_t(to));
    return 0;
}

// vorbisfile calls this from ov_clear; the source belongs to the caller, so it is left as it is.
int vorbis_callback_close(void*) {
    return 0;
}

long vorbis_callback_tell(void* source) {
    return long(static_cast<vorbis_byte_source*>(source)->source_tell());
}

struct vorbis_decoder::state {
    OggVorbis_File vf;
};

// A failed allocation leaves state_ null, which open answers with false.
vorbis_decoder::vorbis_decoder() : state_(new (std::nothrow) state) {}

vorbis_decoder::~vorbis_decoder() {
    clear();
    delete state_;
}

bool vorbis_decoder::open(vorbis_byte_source* source) {
    // Drops the previous stream first, so a failed open leaves the decoder closed.
    clear();
    if (!state_ || !source) return false;
    if (ov_open_callbacks(source, &state_->vf, nullptr, 0, callbacks) != 0) return false;
    open_ = true;
    return true;
}

vorbis_file_info vorbis_decoder::info() const {
    vorbis_file_info out;
    if (!open_) return out;
    if (const vorbis_info* vi = ov_info(&state_->vf, -1)) {
        out.channels = uint32_t(vi->channels);
        out.rate = uint32_t(vi->rate);
    }
    return out;
}

int64_t vorbis_decoder::pcm_tell() {
    return open_ ? int64_t(ov_pcm_tell(&state_->vf)) : not_open;
}

bool vorbis_decoder::pcm_seek(int64_t frame) {
    return open_ && ov_pcm_seek(&state_->vf, ogg_int64_t(frame)) == 0;
}

long vorbis_decoder::read_float(float* out, uint32_t frames, uint32_t channels) {
    if (!open_ || frames == 0) return 0;
    float** pcm = nullptr;
    int section = 0;
    // May give fewer frames than asked for, so callers loop; 0 is the end of the stream and a
    // negative value a vorbisfile error.
    const long got = ov_read_float(&state_->vf, &pcm, int(frames), &section);
    if (got <= 0) return got;
    // Asked after the read, because a chained stream can change its channel count between
    // sections.
    const vorbis_info* vi = ov_info(&state_->vf, -1);
    const uint32_t have = vi ? uint32_t(vi->channels) : 0;
    // Turns one array per channel into interleaved samples: with 2 channels, frame 3 of channel 1
    // lands in out[7]. Channels the stream lacks become silence, and surplus ones are dropped.
    for (long f = 0; f < got; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            out[size_t(f) * channels + c] = c < have ? pcm[c][f] : 0.0f;
    return got;
}

void vorbis_decoder::clear() {
    if (open_) ov_clear(&state_->vf);
    open_ = false;
}

bool vorbis_file_read_info(const uint8_t* bytes, size_t size, vorbis_file_info* out) {
    if (!bytes || !size || !out) return false;
    memory_stream m(bytes, size);
    // Declared after the stream, so it is destroyed first and never outlives its source.
    vorbis_decoder d;
    if (!d.open(&m)) return false;
    // The total time is known only for a seekable stream; on any failure *out stays untouched.
    bool ok = ov_seekable(&d.state_->vf) != 0;
    if (ok) {
        const double t = ov_time_total(&d.state_->vf, -1);
        const vorbis_file_info vi = d.info();
        ok = t >= 0.0 && vi.channels;
        if (ok) {
            *out = vi;
            out->seconds = t;
        }
    }
    return ok;
}

} // namespace plat::audio
