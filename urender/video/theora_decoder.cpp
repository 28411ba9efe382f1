/*
 * Plays a Theora video by decoding it on a thread of its own and writing frames out as packed
 * 32-bit YUV pixels. load() must succeed before start_thread() will run, and prime() asks for the
 * first two frames. Each decode request wakes the thread for one frame, stored by turns in two
 * sets of planes and announced through frame_ready_. Both fills hand back one request, so the pace
 * of the fills sets the pace of decoding.
 */
#include "urender/video/theora_decoder.h"

#include <cstdio>
#include <cstring>

#include "core/files/loose_file.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"

// Gives a short count near the end: with 10 bytes left, a request for 4096 returns 10. No file,
// nothing left or a failed read all give 0.
size_t theora_decoder::file_source::read(void* dst, size_t n) {
    if (!file) return 0;
    const int32_t left = file->remaining();
    const size_t take = left > 0 ? (size_t(left) < n ? size_t(left) : n) : 0;
    if (take && !file->read(dst, uint32_t(take))) return 0;
    return take;
}

bool theora_decoder::file_source::at_end() const {
    return !file || file->remaining() <= 0;
}

void theora_decoder::file_source::rewind() {
    if (file) file->pos = 0;
}

theora_decoder::theora_decoder() = default;

theora_decoder::~theora_decoder() {
    // The thread uses this object's members, so it must have ended before they are destroyed.
    stop_thread();
}

bool theora_decoder::load(const char* path) {
    log_printf("theora_decoder::load - %s", path ? path : "");
    char name[260];
    const int n = std::snprintf(name, sizeof name, "%s.ogv", path ? path : "");
    // snprintf returns the length it needed, so a cut name shows as 260 or more: a 255-character
    // path just fits with its extension.
    if (n < 0 || size_t(n) >= sizeof name) {
        log_printf("!theora_decoder: video name too long: %s", path ? path : "");
        return loaded_ = false;
    }
    // Videos are large and stored uncompressed: a loose file beside the packages serves as well.
    file_.file = vfs::instance()->read_file(name);
    if (!file_.file && loose_file_exists(name)) file_.file = ref_ptr<memory_reader>(loose_file_read(name));
    if (!file_.file) {
        log_printf("!theora_decoder: cannot open '%s'", name);
        return loaded_ = false;
    }
    loaded_ = stream_.load(file_);
    if (!loaded_) {
        log_printf("!theora_decoder: no Theora video in '%s'", name);
        return false;
    }
    const plat::video::video_info& i = stream_.info();
    frames_per_ms_ = float(i.fps_numerator) / float(i.fps_denominator) * 0.001f;
    return true;
}

void theora_decoder::thread_main(void* self) {
    auto* d = static_cast<theora_decoder*>(self);
    for (;;) {
        d->decode_request_.wait();
        if (d->stop_.load(std::memory_order_acquire)) break;
        const uint64_t n = d->decoded_.load(std::memory_order_relaxed) + 1;
        // The low bit of the frame number picks the planes: frame 1 goes to set 1, frame 2 to set
        // 0, frame 3 over set 1 again. A failed decode is still counted and announced, so
        // wait_frame() does not hang on it.
        const bool ok = d->stream_.decode(d->file_, uint32_t(n & 1u));
        d->frame_ok_[n & 1u].store(ok, std::memory_order_release);
        d->last_ok_.store(ok, std::memory_order_release);
        d->decoded_.store(n, std::memory_order_release);
        d->frame_ready_.release();
    }
    // Tells the waiting player that the thread has ended; the last touch of the decoder.
    d->stop_.store(0, std::memory_order_release);
    // Comes after stop_ is cleared, so a thread started next does not meet the old stop.
    d->running_.store(false, std::memory_order_release);
}

bool theora_decoder::start_thread() {
    if (running_.load(std::memory_order_acquire) || !loaded_) return false;
    // Set before the spawn, so that a stop_thread() right after it waits for the new thread.
    running_.store(true, std::memory_order_release);
    return thread_spawn(&theora_decoder::thread_main, "video-decoder", 0, this);
}

void theora_decoder::begin(uint32_t start_time) {
    started_ = true;
    start_time_ = start_time;
}

void theora_decoder::prime() {
    decode_request_.release(2);
}

bool theora_decoder::shown_ahead(uint32_t now) const {
    // At 30 frames per second, 100 ms call for about 3 frames: 4 presented is ahead, 2 is not. The
    // unsigned difference survives a wrap of the clock.
    return float(presented()) >= float(now - start_time_) * frames_per_ms_;
}

void theora_decoder::wait_frame() {
    frame_ready_.wait();
}

uint32_t theora_decoder::fill_width() const {
    const uint32_t w = stream_.info().width;
    return w < max_width ? w : max_width;
}

uint32_t theora_decoder::fill_height() const {
    const uint32_t h = stream_.info().height;
    return h < max_height ? h : max_height;
}

void theora_decoder::yuv_fill(uint8_t* destination, uint32_t row_pitch) {
    const plat::video::frame_planes& f = stream_.planes(uint32_t(presented() & 1u));
    const uint32_t w = fill_width(), h = fill_height();
    const plat::video::pixel_format format = stream_.info().format;
    if (f.y.data && f.u.data && f.v.data) {
        for (uint32_t j = 0; j < h && j < f.y.height; ++j) {
            auto* row = reinterpret_cast<uint32_t*>(destination + size_t(j) * row_pitch);
            // Chroma rows are halved for 4:2:0 only, columns for 4:2:2 as well; the clamps repeat
            // the last sample where the chroma plane is too small.
            uint32_t cj = j;
            if (format == plat::video::pixel_format::yuv420) cj = j / 2;
            if (cj >= f.u.height) cj = f.u.height ? f.u.height - 1 : 0;
            const uint8_t* y = f.y.data + size_t(j) * size_t(f.y.stride);
            const uint8_t* u = f.u.data + size_t(cj) * size_t(f.u.stride);
            const uint8_t* v = f.v.data + size_t(cj) * size_t(f.v.stride);
            const bool half =
                format == plat::video::pixel_format::yuv420 || format == plat::video::pixel_format::yuv422;
            for (uint32_t k = 0; k < w && k < f.y.width; ++k) {
                uint32_t ck = half ? k / 2 : k;
                if (ck >= f.u.width) ck = f.u.width ? f.u.width - 1 : 0;
                row[k] = 0xFF000000u | uint32_t(y[k]) << 16 | uint32_t(u[ck]) << 8 | uint32_t(v[ck]);
            }
        }
    }
    // Requested only after the copy, since the next decode may overwrite these planes, and also
    // when planes are missing, so decoding goes on.
    decode_request_.release();
}

void theora_decoder::black_fill(uint8_t* destination, uint32_t row_pitch) {
    const uint32_t w = fill_width(), h = fill_height();
    for (uint32_t j = 0; j < h; ++j)
        std::memset(destination + size_t(j) * row_pitch, 0, size_t(w) * 4);
    decode_request_.release();
}

void theora_decoder::stop_thread() {
    if (!running_.load(std::memory_order_acquire)) return;
    stop_.store(1, std::memory_order_release);
    // Wakes a thread blocked on a request; stop_ is already set, so it leaves without decoding.
    decode_request_.release();
    while (running_.load(std::memory_order_acquire))
        thread_yield(1);
}
