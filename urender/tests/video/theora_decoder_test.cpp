// Theora videos written by the content tool's test-pattern encoder, read back by the decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "platform/video/theora_stream.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/video_source.h"
#include "urender/video/theora_decoder.h"

namespace {

// Serves a file image from memory. A read near the end returns fewer bytes than asked, and 0 once
// everything has been read. `pos` never passes the size, so the subtraction in `read` can't wrap
// around.
struct bytes_source final : plat::video::byte_source {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t read(void* dst, size_t n) override {
        const size_t take = bytes.size() - pos < n ? bytes.size() - pos : n;
        // Skipped for zero bytes, since an empty vector may give a null pointer, which memcpy must
        // not be passed.
        if (take) std::memcpy(dst, bytes.data() + pos, take);
        pos += take;
        return take;
    }
    bool at_end() const override { return pos >= bytes.size(); }
    void rewind() override { pos = 0; }
};

// The tests call this again with default values to rebuild the expected picture of a frame, so
// size and encoding settings have to stay the same for both uses.
content::video_source pattern(uint32_t frames = 12, bool vorbis_first = false) {
    content::video_source v;
    v.width = 64;
    v.height = 48;
    v.frames = frames;
    v.fps = 24;
    v.vorbis_first = vorbis_first;
    return v;
}

// Gives back the video file and, when `vba` is set, the sound alone as well. A failure is recorded
// with EXPECT because ASSERT can't be used in a function that returns a value.
std::vector<uint8_t> encode(const content::video_source& v, std::vector<uint8_t>* vba = nullptr) {
    std::vector<uint8_t> ogv, sound;
    std::string why;
    EXPECT_TRUE(content::encode_video(v, ogv, sound, why)) << why;
    if (vba) *vba = sound;
    return ogv;
}

// The frame number the pattern's top blocks spell.
uint32_t number_of(const plat::video::frame_planes& f) {
    // Samples luma on row 4 at x = 4, 12, 20 and so on, the middle of each 8 x 8 block, where
    // compression blurs least. A bright block sets its bit, lowest first: frame 5 has blocks 0 and
    // 2 bright, 1 + 4.
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
        if (f.y.data[4 * size_t(f.y.stride) + bit * 8 + 4] > 128) n |= 1u << bit;
    return n;
}

// Byte offsets of the Ogg pages.
std::vector<size_t> pages(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], "OggS", 4) == 0) at.push_back(i);
    return at;
}

// Saves the old content root before replacing it. In the fixture below it is declared after the
// folder, so the root is restored before the folder object is destroyed.
struct content_root_scope {
    std::string old;
    explicit content_root_scope(const std::string& root) : old(content_root()) {
        content_root_set(root.c_str());
    }
    ~content_root_scope() { content_root_set(old.c_str()); }
};

} // namespace

TEST(theora_stream, findsTheVideoWhicheverStreamComesFirstAndDecodesNumberedFrames) {
    for (bool vorbis_first : {false, true}) {
        bytes_source src;
        src.bytes = encode(pattern(12, vorbis_first));
        plat::video::theora_stream s;
        ASSERT_TRUE(s.load(src)) << vorbis_first;
        EXPECT_EQ(s.info().width, 64u);
        EXPECT_EQ(s.info().height, 48u);
        EXPECT_EQ(s.info().format, plat::video::pixel_format::yuv420);
        EXPECT_EQ(s.info().fps_numerator, 24u);
        std::vector<uint8_t> y, u, v;
        // Frames are numbered from 1, and `n & 1` alternates between the two picture slots, so
        // each decode leaves the previous picture in the other slot.
        for (uint32_t n = 1; n <= 6; ++n) {
            ASSERT_TRUE(s.decode(src, n & 1u)) << n;
            const plat::video::frame_planes& f = s.planes(n & 1u);
            EXPECT_EQ(number_of(f), n);
            content::video_pattern(pattern(), n, y, u, v);
            int worst = 0;
            // Starts at row 8, below the number blocks that were checked just above. The coding is
            // lossy, so a difference of up to 12 per sample is accepted.
            for (uint32_t j = 8; j < 48; ++j)
                for (uint32_t k = 0; k < 64; ++k)
                    worst = std::max(
                        worst, std::abs(int(f.y.data[j * size_t(f.y.stride) + k]) - int(y[j * 64 + k])));
            EXPECT_LE(worst, 12) << "frame " << n;
        }
    }
}

TEST(theora_stream, unusableFilesFailTheLoad) {
    std::vector<uint8_t> vba;
    const std::vector<uint8_t> ogv = encode(pattern(), &vba);
    const std::vector<size_t> at = pages(ogv);
    ASSERT_GE(at.size(), 4u);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"not ogg", std::vector<uint8_t>(5000, 0x41)},
        {"sound only", vba},
        {"ends before three headers", std::vector<uint8_t>(ogv.begin(), ogv.begin() + at[2])},
    };
    for (const row& r : rows) {
        bytes_source src;
        src.bytes = r.bytes;
        plat::video::theora_stream s;
        EXPECT_FALSE(s.load(src)) << r.what;
        // After a failed load, a decode has to report failure too.
        EXPECT_FALSE(s.decode(src, 0)) << r.what;
    }
}

struct theora_decoder_files : ::testing::Test {
    test_support::temp_folder dir{"orvel-video"};
    content_root_scope root{dir.root()};
    bool write(const char* name, const std::vector<uint8_t>& b) {
        return dir.write(name, std::span<const uint8_t>(b.data(), b.size()));
    }
};

// Each texel holds 0xFF in its top byte, then Y, U and V downwards. Chroma has half the width and
// height, so texel (5, 3) uses chroma column 2 of row 1, index 1 * 32 + 2 = 34.
TEST_F(theora_decoder_files, texelsPackLumaWithTheChromaOfTheirTwoByTwoBlock) {
    ASSERT_TRUE(write("films/test.ogv", encode(pattern())));
    test_support::log_recorder log;
    theora_decoder d;
    ASSERT_TRUE(d.load("films/test"));
    EXPECT_TRUE(log.has_line("theora_decoder::load - films/test"));
    ASSERT_TRUE(d.start_thread());
    d.begin(0);
    d.prime();
    // Priming asks for two frames, so two waits are needed before the count is 2. The fill below
    // still shows frame 1, the older of the two.
    d.wait_frame();
    d.wait_frame();
    EXPECT_EQ(d.decoded(), 2u);
    EXPECT_FALSE(d.shows_black());
    d.count_presented();
    // A pitch wider than the row, as a mapped texture may have.
    const uint32_t pitch = 64 * 4 + 48;
    // Filled with a marker value, so a write into the 48 padding bytes after a row's 256 picture
    // bytes can be seen.
    std::vector<uint8_t> tex(size_t(pitch) * 48, 0xCD);
    d.yuv_fill(tex.data(), pitch);
    std::vector<uint8_t> y, u, v;
    content::video_pattern(pattern(), 1, y, u, v);
    for (uint32_t j = 0; j < 48; ++j) {
        for (uint32_t k = 0; k < 64; ++k) {
            uint32_t t;
            std::memcpy(&t, &tex[size_t(j) * pitch + k * 4], 4);
            EXPECT_EQ(t >> 24, 0xFFu);
            EXPECT_NEAR(int((t >> 16) & 0xFF), int(y[j * 64 + k]), 12) << k << "," << j;
            EXPECT_NEAR(int((t >> 8) & 0xFF), int(u[(j / 2) * 32 + k / 2]), 12) << k << "," << j;
            EXPECT_NEAR(int(t & 0xFF), int(v[(j / 2) * 32 + k / 2]), 12) << k << "," << j;
        }
        EXPECT_EQ(tex[size_t(j) * pitch + 64 * 4], 0xCD) << "row " << j << " wrote past its width";
    }
    // The fill asked for the next frame.
    d.wait_frame();
    EXPECT_EQ(d.decoded(), 3u);
    d.black_fill(tex.data(), pitch);
    // Black texels have 0 in their top byte, where picture texels have 0xFF; this one is the last
    // of the last row.
    EXPECT_EQ(tex[pitch * 47 + 63 * 4 + 3], 0);
    d.stop_thread();
    EXPECT_FALSE(d.thread_running());
}

TEST_F(theora_decoder_files, aFileOnePageShortEndsInBlackFrames) {
    const std::vector<uint8_t> whole = encode(pattern(12));
    const std::vector<size_t> at = pages(whole);
    ASSERT_TRUE(write("whole.ogv", whole));
    // Returns how many of 16 requests gave a picture, or -1 when the file doesn't load or the
    // thread doesn't start, which keeps that apart from a file with no good frames.
    const auto count_good = [](const char* path, bool& black_at_end) {
        theora_decoder d;
        if (!d.load(path) || !d.start_thread()) return -1;
        d.begin(0);
        int good = 0;
        // One request at a time, so that the answer read is the frame just decoded.
        std::vector<uint8_t> tex(64 * 4 * 48);
        for (int i = 0; i < 16; ++i) {
            // The black fill also asks for the next frame, so it drives decoding here without
            // priming, and the wait that follows belongs to exactly this request.
            d.black_fill(tex.data(), 64 * 4);
            d.wait_frame();
            if (!d.shows_black()) ++good;
            d.count_presented();
        }
        black_at_end = d.shows_black();
        d.stop_thread();
        return good;
    };
    bool black = false;
    const int whole_good = count_good("whole", black);
    EXPECT_EQ(whole_good, 12);
    EXPECT_TRUE(black) << "past the last frame the decode fails";
    // Pages cut off the end one by one until a picture frame is lost: the frames before the cut
    // still play, the rest are black.
    std::vector<uint8_t> shorter;
    size_t cut = at.size() - 1;
    int short_good = whole_good;
    // Each pass cuts one more page, starting with the last. A single cut may not be enough, since
    // the final pages need not carry a picture. The loop also stops if loading fails, as -1
    // differs from the full count, and the check for at least 0 then reports it.
    for (; cut > 4 && short_good == whole_good; --cut) {
        shorter.assign(whole.begin(), whole.begin() + at[cut]);
        ASSERT_TRUE(write("short.ogv", shorter));
        short_good = count_good("short", black);
    }
    EXPECT_LT(short_good, whole_good);
    EXPECT_GE(short_good, 0) << "the headers are still there: it loads";
    EXPECT_TRUE(black);
}

// The thread can't be started without a loaded video. Stopping must also wake a thread that is
// still waiting for its first request, or the stop would hang.
TEST_F(theora_decoder_files, missingFileFailsAndStopWhileWaitingEndsTheThread) {
    test_support::log_recorder log;
    theora_decoder missing;
    EXPECT_FALSE(missing.load("nothing_here"));
    EXPECT_FALSE(missing.start_thread());
    EXPECT_TRUE(log.contains("nothing_here.ogv"));

    ASSERT_TRUE(write("idle.ogv", encode(pattern(2))));
    theora_decoder d;
    ASSERT_TRUE(d.load("idle"));
    ASSERT_TRUE(d.start_thread());
    EXPECT_TRUE(d.thread_running());
    d.stop_thread(); // never primed: the thread waits for a request
    EXPECT_FALSE(d.thread_running());
    EXPECT_EQ(d.decoded(), 0u);
}

// The video is 16 texels wider and 8 rows taller than the 1920 x 1080 texture, so the fill size
// has to be cut while `info` still reports the full size.
TEST_F(theora_decoder_files, framesLargerThanTheVideoTextureAreCutToIt) {
    content::video_source big = pattern(1);
    big.width = 1936;
    big.height = 1088;
    ASSERT_TRUE(write("big.ogv", encode(big)));
    theora_decoder d;
    ASSERT_TRUE(d.load("big"));
    EXPECT_EQ(d.info().width, 1936u);
    EXPECT_EQ(d.fill_width(), 1920u);
    EXPECT_EQ(d.fill_height(), 1080u);
    ASSERT_TRUE(d.start_thread());
    d.begin(0);
    d.prime();
    d.wait_frame();
    d.count_presented();
    const uint32_t pitch = 1920 * 4;
    // The 64 extra bytes catch a fill that runs past the last row.
    std::vector<uint8_t> tex(size_t(pitch) * 1080 + 64, 0xCD);
    d.yuv_fill(tex.data(), pitch);
    EXPECT_EQ(tex[size_t(pitch) * 1080], 0xCD) << "the fill stays inside 1920 x 1080";
    EXPECT_EQ(tex[3], 0xFF);
    // A mapped texture's rows may lie further apart than 7680 bytes: each row starts at the pitch.
    const uint32_t wide = pitch + 256;
    std::vector<uint8_t> padded(size_t(wide) * 1080, 0xCD);
    d.yuv_fill(padded.data(), wide);
    // If rows were placed by picture width instead of pitch, row 0 would still be right but row 1
    // would start at byte 7680 instead of 7936. The last row shows that the offset holds to the
    // end.
    for (uint32_t j : {0u, 1u, 1079u}) {
        EXPECT_EQ(padded[size_t(j) * wide + 3], 0xFF) << j;
        EXPECT_EQ(padded[size_t(j) * wide + 1919 * 4 + 3], 0xFF) << j;
        EXPECT_EQ(padded[size_t(j) * wide + pitch], 0xCD) << j;
    }
    d.stop_thread();
}

TEST(theora_stream, aDamagedPageLosesItsFramesAndTheRestStillPlay) {
    const std::vector<uint8_t> whole = encode(pattern(12));
    const std::vector<size_t> at = pages(whole);
    ASSERT_GE(at.size(), 12u);
    // The picture pages follow the header pages; damage one in the middle of the pictures.
    const size_t headers = 4;
    bytes_source src;
    src.bytes = whole;
    // An Ogg page's checksum covers the whole page, so changing one byte is enough. Index 4 + 6 =
    // 10 is within the 12 pages asserted above.
    src.bytes[at[headers + 6] + 40] ^= 0x5A; // its checksum no longer holds: the Ogg layer drops it
    plat::video::theora_stream s;
    ASSERT_TRUE(s.load(src));
    // A failed decode shows black; the player asks for the next frame all the same.
    uint32_t good = 0, last_number = 0;
    // Asks 16 times for 12 frames: one fails for the damaged page and the requests past the end
    // fail as well, leaving 11 good. A failure must not end the loop, or the frames after the
    // damage would go uncounted.
    for (uint32_t n = 1; n <= 16; ++n) {
        if (!s.decode(src, n & 1u)) continue;
        ++good;
        last_number = number_of(s.planes(n & 1u));
    }
    // The frames after it still decode (from a reference picture one frame short, so the pattern
    // may drift until the next key frame).
    EXPECT_EQ(good, 11u) << "only the damaged page's frame is gone";
    // Asks only for some number, not for 12, because drift after the lost frame may change the
    // blocks that spell it.
    EXPECT_NE(last_number, 0u);
}
