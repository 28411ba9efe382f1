#include "platform/audio/vorbis_file.h"

#include <cstdio>
#include <cstring>

#include <vorbis/vorbisfile.h>

namespace plat::audio {

namespace {

struct memory_stream {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

size_t read_cb(void* out, size_t item, size_t count, void* source) {
    auto* m = static_cast<memory_stream*>(source);
    if (!item) return 0;
    const size_t left = m->size - m->at;
    size_t n = count;
    if (n > left / item) n = left / item;
    std::memcpy(out, m->bytes + m->at, n * item);
    m->at += n * item;
    return n;
}

int seek_cb(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<memory_stream*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = ogg_int64_t(m->at);
    else if (whence == SEEK_END)
        base = ogg_int64_t(m->size);
    else if (whence != SEEK_SET)
        return -1;
    const ogg_int64_t to = base + offset;
    if (to < 0 || to > ogg_int64_t(m->size)) return -1;
    m->at = size_t(to);
    return 0;
}

long tell_cb(void* source) {
    return long(static_cast<memory_stream*>(source)->at);
}

} // namespace

bool vorbis_file_read_info(const uint8_t* bytes, size_t size, vorbis_file_info* out) {
    if (!bytes || !size || !out) return false;
    memory_stream m{bytes, size, 0};
    const ov_callbacks cb{&read_cb, &seek_cb, nullptr, &tell_cb};
    OggVorbis_File vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return false;
    bool ok = ov_seekable(&vf) != 0;
    if (ok) {
        const double t = ov_time_total(&vf, -1);
        const vorbis_info* vi = ov_info(&vf, -1);
        ok = t >= 0.0 && vi;
        if (ok) {
            out->seconds = t;
            out->channels = uint32_t(vi->channels);
            out->rate = uint32_t(vi->rate);
        }
    }
    ov_clear(&vf);
    return ok;
}

} // namespace plat::audio
