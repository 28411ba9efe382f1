/*
 * Reads a small video description, draws numbered test frames from it and encodes them with a sine
 * tone into Ogg streams held in memory. The encoder writes the header pages first, then the
 * picture pages, then the sound pages of the combined file, and finally runs a second sound
 * encoder for the file that holds sound alone. Packets go into an Ogg stream and come out as
 * pages, which are copied to the output at once.
 */
#include "tools/contentc/render/video_source.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

namespace content {

// Statements may come in any order, and a later one replaces an earlier one of the same kind. What
// the text leaves out keeps the value already in out, and a failed parse leaves the earlier
// statements applied.
bool parse_video_source(const std::string& text, const std::string& source, video_source& out,
                        std::string& why) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        bool ok = true;
        if (key == "size") {
            // Zero passes the multiple-of-16 test, so it is refused separately. Even sides also
            // let the chroma planes be exactly half the size.
            ok = bool(words >> out.width >> out.height) && out.width && out.height && out.width % 16 == 0 &&
                 out.height % 16 == 0 && out.width <= 4096 && out.height <= 4096;
        } else if (key == "frames") {
            ok = bool(words >> out.frames) && out.frames > 0 && out.frames <= 10000;
        } else if (key == "fps") {
            ok = bool(words >> out.fps) && out.fps > 0 && out.fps <= 240;
        } else if (key == "tone") {
            ok = bool(words >> out.tone) && out.tone > 0.0f && out.tone < 20000.0f;
        } else if (key == "vorbis_first") {
            int v = 0;
            ok = bool(words >> v);
            out.vorbis_first = v != 0;
        } else {
            ok = false;
        }
        if (!ok) {
            why = source + ":" + std::to_string(number) + ": bad statement '" + line + "'";
            return false;
        }
    }
    return true;
}

void video_pattern(const video_source& v, uint32_t n, std::vector<uint8_t>& y, std::vector<uint8_t>& u,
                   std::vector<uint8_t>& v_plane) {
    // The planes are tightly packed, with each row directly after the last; encode_video relies on
    // this when it gives the width as the stride.
    const uint32_t w = v.width, h = v.height, cw = w / 2, ch = h / 2;
    y.assign(size_t(w) * h, 0);
    u.assign(size_t(cw) * ch, 0);
    v_plane.assign(size_t(cw) * ch, 0);
    // Smooth ramps survive lossy coding within a small tolerance.
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t k = 0; k < w; ++k)
            y[size_t(j) * w + k] = uint8_t(32 + (k * 160) / w + (j * 48) / h);
    // U rises from left to right and V from top to bottom, both from 64 to at most 191, so a
    // swapped pair of planes shows up.
    for (uint32_t j = 0; j < ch; ++j)
        for (uint32_t k = 0; k < cw; ++k) {
            u[size_t(j) * cw + k] = uint8_t(64 + (k * 128) / cw);
            v_plane[size_t(j) * cw + k] = uint8_t(64 + (j * 128) / ch);
        }
    // The frame number: eight 8 x 8 blocks across the top, bright for a one bit (lowest bit first).
    for (uint32_t bit = 0; bit < 8 && (bit + 1) * 8 <= w; ++bit) {
        // Frame 5 is binary 101, so blocks 0 and 2 get 235 and the others 16. Only the low eight
        // bits are drawn: frame 257 looks like frame 1. A picture under 64 wide has room for fewer
        // bits.
        const uint8_t value = (n >> bit) & 1u ? 235 : 16;
        for (uint32_t j = 0; j < 8 && j < h; ++j)
            for (uint32_t k = bit * 8; k < bit * 8 + 8; ++k)
                y[size_t(j) * w + k] = value;
        // The same block is 4 x 4 in the half-size chroma planes; 128 is neutral, so the number is
        // drawn in grey.
        for (uint32_t j = 0; j < 4 && j < ch; ++j)
            for (uint32_t k = bit * 4; k < bit * 4 + 4; ++k)
                u[size_t(j) * cw + k] = v_plane[size_t(j) * cw + k] = 128;
    }
}

namespace {

// The page points into the stream's own storage, which the next call on that stream may reuse, so
// header and body are copied straight away.
void append_page(std::vector<uint8_t>& out, const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
}

// The Vorbis track: header packets into hdr (in order), then audio pages through the stream.
struct vorbis_track {
    // vd keeps a pointer to vi, and vb one to vd, so an initialised track must stay where it is
    // and not be copied.
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    bool ok = false;

    bool init(int serial) {
        vorbis_info_init(&vi);
        // One channel at 22050 Hz; encode() uses the same rate for its sample count and its sine,
        // so the three must change together.
        if (vorbis_encode_init_vbr(&vi, 1, 22050, 0.1f) != 0) return false;
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_stream_init(&os, serial);
        ok = true;
        return true;
    }
    ~vorbis_track() {
        if (!ok) {
            vorbis_info_clear(&vi);
            return;
        }
        // Teardown runs in reverse order of init: the block goes before the state it belongs to,
        // and vi last because vd refers to it.
        ogg_stream_clear(&os);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    // Only makes the three header packets. The caller must put them into os, in this order, before
    // encode() adds sound.
    void headers(ogg_packet& a, ogg_packet& b, ogg_packet& c) {
        vorbis_analysis_headerout(&vd, &vc, &a, &b, &c);
    }
    // Feeds seconds of the tone and ends the stream; pages go to out.
    void encode(float seconds, float tone, std::vector<uint8_t>& out) {
        // One second is 22050 samples: 21 blocks of 1024 and a last one of 546.
        const int total = int(seconds * 22050.0f);
        int done = 0;
        ogg_page page;
        while (done < total) {
            const int n = total - done < 1024 ? total - done : 1024;
            float** buffer = vorbis_analysis_buffer(&vd, n);
            // The phase comes from the position in the whole track, so the tone runs on without a
            // jump between blocks.
            for (int i = 0; i < n; ++i)
                buffer[0][i] = 0.25f * std::sin(6.2831853f * tone * float(done + i) / 22050.0f);
            vorbis_analysis_wrote(&vd, n);
            done += n;
            drain(out, page);
        }
        // Zero samples tells the encoder that the input has ended. It then releases what it held
        // back and marks the last packet, so a track can be encoded only once.
        vorbis_analysis_wrote(&vd, 0);
        drain(out, page);
        while (ogg_stream_flush(&os, &page) > 0)
            append_page(out, page);
    }
    // Takes out every block the encoder has ready, which may be none after a small write. Packets
    // pass through the bitrate layer, and only full pages are written here; encode() flushes the
    // rest.
    void drain(std::vector<uint8_t>& out, ogg_page& page) {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page) > 0)
                    append_page(out, page);
            }
        }
    }
};

} // namespace

bool encode_video(const video_source& v, std::vector<uint8_t>& ogv, std::vector<uint8_t>& vba,
                  std::string& why) {
    ogv.clear();
    vba.clear();
    th_info ti;
    th_info_init(&ti);
    ti.frame_width = v.width;
    ti.frame_height = v.height;
    ti.pic_width = v.width;
    ti.pic_height = v.height;
    ti.pic_x = ti.pic_y = 0;
    ti.fps_numerator = v.fps;
    ti.fps_denominator = 1;
    ti.aspect_numerator = ti.aspect_denominator = 1;
    ti.colorspace = TH_CS_UNSPECIFIED;
    // 4:2:0 must match the half-width, half-height chroma planes of video_pattern.
    ti.pixel_fmt = TH_PF_420;
    ti.target_bitrate = 0;
    ti.quality = 63; // the pattern must come back close to what went in
    ti.keyframe_granule_shift = 6;
    th_enc_ctx* enc = th_encode_alloc(&ti);
    th_info_clear(&ti);
    if (!enc) {
        why = "the Theora encoder refused the picture size";
        return false;
    }
    ogg_stream_state vs;
    ogg_stream_init(&vs, 0x0D17E0);
    th_comment tc;
    th_comment_init(&tc);
    std::vector<ogg_packet> theora_headers;
    std::vector<std::vector<uint8_t>> header_bytes;
    ogg_packet op;
    while (th_encode_flushheader(enc, &tc, &op) > 0) {
        // The encoder owns the packet's memory and may reuse it on the next call, so the bytes are
        // kept here and each saved packet is pointed at its copy before use.
        header_bytes.emplace_back(op.packet, op.packet + op.bytes);
        theora_headers.push_back(op);
    }
    th_comment_clear(&tc);

    // Two encoders, because ending the track finishes the first. Both can use one serial number
    // since their pages go to different files; the picture stream beside the first needs its own.
    vorbis_track audio, audio_alone;
    if (!audio.init(0x0A0D10) || !audio_alone.init(0x0A0D10)) {
        th_encode_free(enc);
        ogg_stream_clear(&vs);
        why = "the Vorbis encoder could not start";
        return false;
    }
    ogg_packet va, vb, vc;
    audio.headers(va, vb, vc);
    ogg_page page;
    // Each stream's first page holds its first header packet alone.
    std::vector<uint8_t> theora_first, vorbis_first;
    {
        ogg_packet first = theora_headers[0];
        first.packet = header_bytes[0].data();
        ogg_stream_packetin(&vs, &first);
        while (ogg_stream_flush(&vs, &page) > 0)
            append_page(theora_first, page);
        ogg_stream_packetin(&audio.os, &va);
        while (ogg_stream_flush(&audio.os, &page) > 0)
            append_page(vorbis_first, page);
    }
    // Ogg wants the first page of every stream before any other page, so the option swaps only
    // these two pages and the remaining headers follow both.
    if (v.vorbis_first) {
        ogv.insert(ogv.end(), vorbis_first.begin(), vorbis_first.end());
        ogv.insert(ogv.end(), theora_first.begin(), theora_first.end());
    } else {
        ogv.insert(ogv.end(), theora_first.begin(), theora_first.end());
        ogv.insert(ogv.end(), vorbis_first.begin(), vorbis_first.end());
    }
    for (size_t i = 1; i < theora_headers.size(); ++i) {
        ogg_packet p = theora_headers[i];
        p.packet = header_bytes[i].data();
        ogg_stream_packetin(&vs, &p);
    }
    // The flush closes the header pages, so picture data starts on a fresh page; the Vorbis
    // headers below get the same treatment.
    while (ogg_stream_flush(&vs, &page) > 0)
        append_page(ogv, page);
    ogg_stream_packetin(&audio.os, &vb);
    ogg_stream_packetin(&audio.os, &vc);
    while (ogg_stream_flush(&audio.os, &page) > 0)
        append_page(ogv, page);

    // The picture pages, one frame a page so that a cut file loses whole frames.
    std::vector<uint8_t> y, u, vv;
    bool ok = true;
    // Frames count from 1, so n == v.frames marks the final packet as the end of the stream.
    for (uint32_t n = 1; n <= v.frames && ok; ++n) {
        video_pattern(v, n, y, u, vv);
        th_ycbcr_buffer buf;
        buf[0] = {int(v.width), int(v.height), int(v.width), y.data()};
        buf[1] = {int(v.width / 2), int(v.height / 2), int(v.width / 2), u.data()};
        buf[2] = {int(v.width / 2), int(v.height / 2), int(v.width / 2), vv.data()};
        if (th_encode_ycbcr_in(enc, buf) != 0) {
            ok = false;
            break;
        }
        while (th_encode_packetout(enc, n == v.frames, &op) > 0)
            ogg_stream_packetin(&vs, &op);
        while (ogg_stream_flush(&vs, &page) > 0)
            append_page(ogv, page);
    }
    th_encode_free(enc);
    ogg_stream_clear(&vs);
    if (!ok) {
        why = "the Theora encoder refused a frame";
        return false;
    }
    // 24 frames at 24 a second give 1.0 second of tone. All the sound pages come after the last
    // picture page.
    const float seconds = float(v.frames) / float(v.fps);
    audio.encode(seconds, v.tone, ogv);

    // The sound track alone, for the player's sound side.
    ogg_packet a1, a2, a3;
    audio_alone.headers(a1, a2, a3);
    // The first header again gets a page of its own, and the other two are flushed before any
    // sound.
    ogg_stream_packetin(&audio_alone.os, &a1);
    while (ogg_stream_flush(&audio_alone.os, &page) > 0)
        append_page(vba, page);
    ogg_stream_packetin(&audio_alone.os, &a2);
    ogg_stream_packetin(&audio_alone.os, &a3);
    while (ogg_stream_flush(&audio_alone.os, &page) > 0)
        append_page(vba, page);
    audio_alone.encode(seconds, v.tone, vba);
    return true;
}

} // namespace content
