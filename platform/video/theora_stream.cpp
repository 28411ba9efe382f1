/*
 * Turns the bytes of an Ogg file into planar YUV pictures. Pieces of bytes go into the sync layer,
 * which yields pages; the video's pages go into its stream layer, which yields packets for
 * libtheora. load finds the video, reads its headers and rewinds, and decode then walks the file
 * afresh, one picture a call. Both pull bytes through feed when packets run out, so load must
 * succeed before decode can.
 */
#include "platform/video/theora_stream.h"

#include <cstring>

#include <ogg/ogg.h>
#include <theora/theora.h>

namespace plat::video {

namespace {
constexpr size_t piece_bytes = 4096;
} // namespace

struct theora_stream::state {
    ogg_sync_state sync;
    ogg_page page;
    ogg_stream_state video;
    theora_info info;
    theora_comment comment;
    theora_state decoder;
    // The video and decoder members are set up only in the course of load; these flags tell
    // release which of them to clear.
    bool has_video = false;
    bool decoder_ready = false;
};

theora_stream::theora_stream() : s_(new state()) {
    ogg_sync_init(&s_->sync);
    theora_info_init(&s_->info);
    theora_comment_init(&s_->comment);
}

theora_stream::~theora_stream() {
    release();
    delete s_;
}

// Undoes the constructor and as much of load as took place, so it also fits a load that failed
// half way.
void theora_stream::release() {
    if (s_->has_video) ogg_stream_clear(&s_->video);
    s_->has_video = false;
    if (s_->decoder_ready) theora_clear(&s_->decoder);
    s_->decoder_ready = false;
    theora_comment_clear(&s_->comment);
    theora_info_clear(&s_->info);
    ogg_sync_clear(&s_->sync);
}

// Pages of other streams are offered to the video too; ogg_stream_pagein refuses them by serial
// number.
bool theora_stream::feed(byte_source& src) {
    char* buffer = ogg_sync_buffer(&s_->sync, long(piece_bytes));
    if (!buffer) return false;
    const size_t n = src.read(buffer, piece_bytes);
    ogg_sync_wrote(&s_->sync, long(n));
    if (n == 0) return false;
    // A damaged page is skipped (-1); the complete pages behind it still go in.
    if (s_->has_video)
        for (int r; (r = ogg_sync_pageout(&s_->sync, &s_->page)) != 0;)
            if (r > 0) ogg_stream_pagein(&s_->video, &s_->page);
    return true;
}

bool theora_stream::load(byte_source& src) {
    uint32_t headers = 0;
    // The beginning-of-stream pages: the first stream whose first packet is a Theora header is the
    // video; every other stream (the Vorbis track among them) is dropped at once.
    bool page_pending = false;
    for (;;) {
        const int r = ogg_sync_pageout(&s_->sync, &s_->page);
        if (r == 0) {
            char* buffer = ogg_sync_buffer(&s_->sync, long(piece_bytes));
            const size_t n = buffer ? src.read(buffer, piece_bytes) : 0;
            ogg_sync_wrote(&s_->sync, long(n));
            if (n == 0) return false;
            continue;
        }
        if (r < 0) continue;
        // Ogg puts the opening pages of all streams before any other page, so the first page
        // without the mark ends the search.
        if (!ogg_page_bos(&s_->page)) {
            page_pending = true;
            break;
        }
        ogg_stream_state st;
        ogg_stream_init(&st, ogg_page_serialno(&s_->page));
        ogg_stream_pagein(&st, &s_->page);
        ogg_packet op;
        if (!s_->has_video && ogg_stream_packetout(&st, &op) > 0 &&
            theora_decode_header(&s_->info, &s_->comment, &op) >= 0) {
            // The copy takes over the heap buffers st points to, so st must not be cleared on this
            // path.
            std::memcpy(&s_->video, &st, sizeof st);
            s_->has_video = true;
            // The probe above has already consumed the first of the three header packets.
            headers = 1;
        } else {
            ogg_stream_clear(&st);
        }
    }
    if (!s_->has_video) return false;
    // This page has left the sync layer; unless it is handed on here, the packets in it are lost.
    if (page_pending) ogg_stream_pagein(&s_->video, &s_->page);
    while (headers < 3) {
        ogg_packet op;
        const int r = ogg_stream_packetout(&s_->video, &op);
        if (r > 0) {
            if (theora_decode_header(&s_->info, &s_->comment, &op) < 0) return false;
            ++headers;
            continue;
        }
        if (r < 0) continue;
        if (!feed(src)) return false;
    }
    if (theora_decode_init(&s_->decoder, &s_->info) != 0) return false;
    s_->decoder_ready = true;
    // The displayed size. Theora codes whole 16-pixel blocks, so the planes can be larger: 1080
    // rows are coded as 1088.
    info_.width = s_->info.frame_width;
    info_.height = s_->info.frame_height;
    // The cast relies on pixel_format using libtheora's own numbers.
    info_.format = pixel_format(s_->info.pixelformat);
    info_.fps_numerator = s_->info.fps_numerator;
    info_.fps_denominator = s_->info.fps_denominator ? s_->info.fps_denominator : 1;
    // Decoding reads the file again from its first page; the headers met again are skipped.
    src.rewind();
    // Drops pages and packets buffered before the rewind, which would otherwise run into the bytes
    // read from the start.
    ogg_stream_reset(&s_->video);
    ogg_sync_reset(&s_->sync);
    s_->decoder.granulepos = -1;
    return true;
}

bool theora_stream::decode(byte_source& src, uint32_t buffer) {
    if (!s_->decoder_ready) return false;
    for (;;) {
        ogg_packet op;
        const int r = ogg_stream_packetout(&s_->video, &op);
        if (r > 0) {
            // Theora sets the top bit of the first byte in header packets only. An empty packet
            // has no byte to test and goes on to the decoder.
            if (op.bytes > 0 && (op.packet[0] & 0x80)) continue; // a header again
            if (theora_decode_packetin(&s_->decoder, &op) != 0) return false;
            break;
        }
        if (r < 0) continue; // a hole: the damaged page is gone
        // Frames already buffered still play when the last bytes have been read.
        if (src.at_end()) return false;
        feed(src);
    }
    yuv_buffer yuv;
    if (theora_decode_YUVout(&s_->decoder, &yuv) != 0) return false;
    // The decoder reuses its pictures, and the caller shows a frame while the next one decodes.
    frame_copy& f = frames_[buffer & 1u];
    const size_t ys = size_t(yuv.y_stride < 0 ? -yuv.y_stride : yuv.y_stride);
    const size_t uvs = size_t(yuv.uv_stride < 0 ? -yuv.uv_stride : yuv.uv_stride);
    const size_t y_bytes = ys * size_t(yuv.y_height);
    const size_t uv_bytes = uvs * size_t(yuv.uv_height);
    // One block holds Y, then U, then V. With strides 640 and 320 and heights 480 and 240 that is
    // 307200 + 2 * 76800 = 460800 bytes. Resizing may move the block, so the plane pointers are
    // set anew below.
    f.bytes.resize(y_bytes + 2 * uv_bytes);
    uint8_t* out = f.bytes.data();
    // A negative stride walks backwards through the source while the copy runs forwards: at stride
    // -640, row 2 is read at -1280 and written at +1280.
    const auto copy_plane = [](uint8_t* dst, const unsigned char* src_rows, int stride, size_t row_bytes,
                               int rows) {
        for (int j = 0; j < rows; ++j)
            std::memcpy(dst + size_t(j) * row_bytes, src_rows + ptrdiff_t(j) * stride, row_bytes);
    };
    copy_plane(out, yuv.y, yuv.y_stride, ys, yuv.y_height);
    copy_plane(out + y_bytes, yuv.u, yuv.uv_stride, uvs, yuv.uv_height);
    copy_plane(out + y_bytes + uv_bytes, yuv.v, yuv.uv_stride, uvs, yuv.uv_height);
    f.planes.y = {out, int32_t(ys), uint32_t(yuv.y_width), uint32_t(yuv.y_height)};
    f.planes.u = {out + y_bytes, int32_t(uvs), uint32_t(yuv.uv_width), uint32_t(yuv.uv_height)};
    f.planes.v = {out + y_bytes + uv_bytes, int32_t(uvs), uint32_t(yuv.uv_width), uint32_t(yuv.uv_height)};
    return true;
}

} // namespace plat::video
