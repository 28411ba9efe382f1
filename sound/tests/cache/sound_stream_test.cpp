// The decoder's byte callbacks, the file cache's streams by file size and the shared in-memory
// files, the decoded pages of a real Ogg Vorbis tone and the mixer channel that plays them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "core/strings/str_shared.h"
#include "platform/audio/vorbis_file.h"
#include "sound/cache/audio_io_queue.h"
#include "sound/cache/pcm_pages.h"
#include "sound/cache/sound_caches.h"
#include "sound/cache/sound_stream.h"
#include "sound/manager/sound_entry.h"
#include "sound/mixer/mixer_channel.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/sound_library.h"

namespace {

// A stream over a vector, for the callbacks.
struct vector_stream final : sound_stream_bytes {
    explicit vector_stream(const std::vector<uint8_t>& v) {
        bytes_ = v.data();
        size_ = uint32_t(v.size());
    }
    kind_t kind() const override { return own_reader; }
};

// Encodes a short tone in memory and returns the whole .vba file. The frame count and the starting
// level are passed out on request, because a sound entry or a page table needs them before
// anything is decoded.
std::vector<uint8_t> tone(const char* kind, float hz, float seconds, uint32_t channels,
                          uint32_t* frames = nullptr, uint16_t* level = nullptr) {
    content::tone_line t;
    t.kind = kind;
    t.frequency = hz;
    t.seconds = seconds;
    t.channels = channels;
    t.level = 0.5f;
    content::encoded_tone out;
    std::string why;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(content::encode_tone(t, 7, out, why)) << why;
    if (frames) *frames = out.frames;
    if (level) *level = out.rms_begin;
    return out.vba;
}

// The rows run in order on one stream, so each starts where the last one ended: 10, then 10 + 5 =
// 15, then 100 - 5 = 95, then 100. The last four are refused and must leave the position at 100,
// including the unknown whence value 7.
TEST(vorbis_callbacks, seeksAreClampedToTheStreamAndBadOnesRefused) {
    const std::vector<uint8_t> bytes(100, 1);
    ref_ptr<vector_stream> s(new vector_stream(bytes));
    struct row {
        int64_t offset;
        int whence;
        int result;
        uint32_t at; // the position afterwards
    } rows[] = {
        {10, SEEK_SET, 0, 10},  {5, SEEK_CUR, 0, 15},      {-5, SEEK_END, 0, 95},   {0, SEEK_END, 0, 100},
        {1, SEEK_END, -1, 100}, {-101, SEEK_END, -1, 100}, {-1, SEEK_SET, -1, 100}, {0, 7, -1, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.offset);
        EXPECT_EQ(plat::audio::vorbis_callback_seek(static_cast<plat::audio::vorbis_byte_source*>(s.get()),
                                                    r.offset, r.whence),
                  r.result);
        EXPECT_EQ(plat::audio::vorbis_callback_tell(static_cast<plat::audio::vorbis_byte_source*>(s.get())),
                  long(r.at));
    }
    uint8_t out[8];
    EXPECT_EQ(
        plat::audio::vorbis_callback_read(out, 1, 8, static_cast<plat::audio::vorbis_byte_source*>(s.get())),
        0u)
        << "nothing past the end";
    // Four of the 100 bytes remain after this seek. With an element size of 1 the returned count
    // equals bytes, so a request for 8 yields 4.
    s->seek(96);
    EXPECT_EQ(
        plat::audio::vorbis_callback_read(out, 1, 8, static_cast<plat::audio::vorbis_byte_source*>(s.get())),
        4u)
        << "what is left, counted in bytes";
    EXPECT_EQ(plat::audio::vorbis_callback_close(nullptr), 0);
}

// Files under a content root of the test's own.
struct stream_files : ::testing::Test {
    test_support::temp_folder dir;
    std::unique_ptr<test_support::content_root_scope> scope;
    std::string saved_root;
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        scope = std::make_unique<test_support::content_root_scope>(dir.root());
        saved_root = content_root();
        content_root_set(dir.root().c_str());
    }
    // The root is restored before the scope ends, and the temporary folder is destroyed after
    // both.
    void TearDown() override {
        content_root_set(saved_root.c_str());
        scope.reset();
    }
    void file(const std::string& relative, uint32_t bytes) {
        ASSERT_TRUE(dir.write(relative, std::string(bytes, 'v')));
    }
    // Takes encoded bytes as they are; the overload above fills a file with one letter when just
    // its size matters.
    void file(const std::string& relative, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(dir.write(relative, std::span<const uint8_t>(bytes.data(), bytes.size())));
    }
};

// Each limit is tested at its last accepted size and one byte beyond. Up to 65536 bytes a file
// goes through the cache, up to 524288 it is held in memory and shared, and anything larger is
// streamed.
TEST_F(stream_files, theFileSizeChoosesTheStream) {
    struct row {
        const char* name;
        uint32_t bytes;
        sound_stream::kind_t kind;
    } rows[] = {
        {"small", 100, sound_stream::cached},         {"exact", 65536, sound_stream::cached},
        {"over", 65537, sound_stream::shared_memory}, {"half", 524288, sound_stream::shared_memory},
        {"large", 524289, sound_stream::streaming},
    };
    sound_cache_L2 l2;
    l2.create(4);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        file(std::string("content/sounds/") + r.name + ".vba", r.bytes);
        ref_ptr<sound_stream> s = l2.open_stream(str_shared(r.name), nullptr, false);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->kind(), r.kind);
        EXPECT_EQ(s->size(), r.bytes);
        // Every kind reads the same bytes from anywhere.
        s->seek(r.bytes - 3);
        char tail[8] = {};
        EXPECT_EQ(s->read(tail, 8), 3u);
        EXPECT_STREQ(tail, "vvv");
        s->seek(r.bytes + 10);
        EXPECT_EQ(s->tell(), r.bytes) << "clamped to the size";
    }
    EXPECT_FALSE(l2.open_stream(str_shared("missing"), nullptr, false));
    EXPECT_EQ(l2.entry_count(), 2u)
        << "the two files of up to 64 KB were cached, a missing one evicts nothing";
}

TEST_F(stream_files, aCachedStreamKeepsItsEntryBusyAndOpensOfOnePathShareOneFile) {
    file("content/sounds/short.vba", 1000);
    file("content/sounds/long.vba", 100000);
    file("content/sounds.ru/Default/hello.vba", 50);
    sound_cache_L2 l2;
    l2.create(1);
    {
        ref_ptr<sound_stream> s = l2.open_stream(str_shared("short"), nullptr, false);
        ASSERT_TRUE(s);
        EXPECT_FALSE(l2.remove(str_shared("short"))) << "busy while the stream reads it";
    }
    EXPECT_TRUE(l2.remove(str_shared("short")));

    // The count covers all open in-memory files of the process, so the test compares against a
    // starting value instead of zero.
    const uint32_t before = sound_open_file_count();
    ref_ptr<sound_stream> a = l2.open_stream(str_shared("long"), nullptr, false);
    ref_ptr<sound_stream> b = l2.open_stream(str_shared("long"), nullptr, false);
    // True bypasses the cache, so even this file of 1000 bytes is opened in memory.
    ref_ptr<sound_stream> c = l2.open_stream(str_shared("short"), nullptr, true);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(c->kind(), sound_stream::shared_memory) << "no cache: an in-memory file";
    EXPECT_EQ(static_cast<sound_stream_memory*>(a.get())->file(),
              static_cast<sound_stream_memory*>(b.get())->file());
    // Three streams but two files: a and b share the one for long, and c has its own.
    EXPECT_EQ(sound_open_file_count(), before + 2);
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(sound_open_file_count(), before) << "the files go with their last stream";

    const str_shared ru("ru");
    ref_ptr<sound_stream> spoken = l2.open_stream(str_shared("Default\\hello"), &ru, false);
    ASSERT_TRUE(spoken) << "a localized sound opens the language's folder";
    EXPECT_EQ(spoken->size(), 50u);
}

TEST_F(stream_files, withEveryEntryBusyAnOpenFallsBackToAnInMemoryFile) {
    sound_cache_L2 l2;
    // With no budget the load inside open_stream cannot succeed, whatever the file's size. The
    // sound must still be playable, so the open falls back to memory instead of returning nothing.
    l2.create(0); // no room at all
    file("content/sounds/a.vba", 100);
    ref_ptr<sound_stream> s = l2.open_stream(str_shared("a"), nullptr, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind(), sound_stream::shared_memory);
    EXPECT_EQ(l2.entry_count(), 0u);
}

// A page cache and a tone's pages with a decoder over the tone's bytes.
struct decoded_tone {
    sound_cache_L1 l1;
    std::vector<uint8_t> bytes;
    uint32_t frames = 0;
    pcm_pages pages;
    decoded_tone(const char* kind, float seconds, uint32_t channels, uint32_t cache_kb = 1024) {
        l1.init(cache_kb, sound_cache_L1::default_page_size);
        // The encoder reports the true frame count, and the bind below depends on it to size the
        // page table.
        bytes = tone(kind, 440.0f, seconds, channels, &frames);
        pages.bind(&l1, frames, channels, str_shared("test\\tone"));
    }
    // Each call gives an independent stream over the same bytes. The stream records pointer and
    // size when made, so any change to the bytes has to come before the call.
    ref_ptr<sound_stream> stream() { return ref_ptr<sound_stream>(new vector_stream(bytes)); }
};

// One mono frame is one 4-byte float, so 100 frames make 400 bytes. The read returns a pointer
// into the page itself, with the count of bytes that may be used from there.
TEST(pcm_pages, aHundredFrameMonoSoundGives400BytesAndAResidentPageNeedsNoDecoder) {
    sound_cache_L1 l1;
    l1.init(1024, sound_cache_L1::default_page_size);
    std::vector<uint8_t> bytes = tone("sine", 440.0f, 100.0f / 44100.0f, 1);
    pcm_pages pages;
    pages.bind(&l1, 100, 1, str_shared("hundred"));
    sound_decoder d;
    // The second argument is the channel count the stream is expected to have; a stream that
    // differs is refused.
    d.prepare_stream(ref_ptr<sound_stream>(new vector_stream(bytes)), 1);
    uint32_t available = 0;
    const uint8_t* at = pages.read(&d, 0, &available);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(available, 400u);
    EXPECT_EQ(pages.decodes(), 1u);
    // Passing no decoder works because the page is resident. The pointer moves by the byte offset,
    // and 400 - 200 bytes are left.
    const uint8_t* mid = pages.read(nullptr, 200, &available);
    EXPECT_EQ(mid, at + 200) << "a resident page answers without a decoder";
    EXPECT_EQ(available, 200u);
    EXPECT_EQ(pages.read(nullptr, 400, &available), nullptr) << "past the end";
    EXPECT_EQ(available, 0u);
}

// Pages belong to the sound, not to a reader, so what one decoder produced serves the next. The
// default cache of 1024 kb has 50 pages, more than this tone needs, so nothing is evicted between
// the two passes.
TEST(pcm_pages, aSecondReaderFindsThePagesTheFirstDecoded) {
    decoded_tone t("sine", 0.5f, 2);
    sound_decoder first, second;
    first.prepare_stream(t.stream(), 2);
    second.prepare_stream(t.stream(), 2);
    const uint32_t size = t.pages.decoded_size();
    // Eight bytes a frame: two channels of 4-byte floats.
    ASSERT_EQ(size, t.frames * 8u);
    uint32_t available = 0;
    uint32_t read = 0;
    std::vector<float> copy;
    // A read stops at the end of a page, so the loop steps by what it was given. The check that
    // this is above zero also keeps the loop from standing still.
    for (uint32_t at = 0; at < size; at += available) {
        const uint8_t* p = t.pages.read(&first, at, &available);
        ASSERT_NE(p, nullptr) << at;
        ASSERT_GT(available, 0u);
        read += available;
        const float* f = reinterpret_cast<const float*>(p);
        copy.insert(copy.end(), f, f + available / 4);
    }
    EXPECT_EQ(read, size);
    const uint32_t decodes = t.pages.decodes();
    // The size is rounded up to whole pages. For 22050 frames that is 176400 bytes, or 8.3 pages
    // of 21168, so 9 decodes and one for each page.
    EXPECT_EQ(decodes, (size + sound_cache_L1::default_page_size - 1) / sound_cache_L1::default_page_size);
    float peak = 0.0f;
    for (float v : copy)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f) << "decoded sound, not silence";
    for (uint32_t at = 0; at < size; at += available)
        ASSERT_NE(t.pages.read(&second, at, &available), nullptr);
    EXPECT_EQ(t.pages.decodes(), decodes);
    // A decoder opens its stream at its first decode and not in prepare_stream, so a reader that
    // finds all pages resident spares that cost.
    EXPECT_FALSE(second.is_open()) << "the second reader never needed its decoder";
}

TEST(pcm_pages, aPageTakenByAnotherSoundIsDecodedAgainAfterASeek) {
    decoded_tone t("sine", 0.5f, 1, 0); // a single page in the cache
    sound_decoder d;
    d.prepare_stream(t.stream(), 1);
    uint32_t available = 0;
    ASSERT_NE(t.pages.read(&d, 0, &available), nullptr);
    // This read takes the single page away from offset 0 and leaves the decoder standing after the
    // second page. The next read therefore has to move it backwards before it decodes.
    ASSERT_NE(t.pages.read(&d, sound_cache_L1::default_page_size, &available), nullptr);
    const uint8_t* again = t.pages.read(&d, 0, &available);
    ASSERT_NE(again, nullptr) << "the decoder seeks back to the first page";
    // Three reads, three decodes: none of them could be met from the cache.
    EXPECT_EQ(t.pages.decodes(), 3u);
    EXPECT_EQ(available, sound_cache_L1::default_page_size);
}

// Every failure here ends the same way, with a null pointer, so a caller needs one check for a
// wrong channel count, unreadable bytes and a missing stream.
TEST(pcm_pages, aStreamUnlikeItsHeaderOrNoStreamGivesNoPages) {
    decoded_tone t("sine", 0.2f, 2);
    test_support::log_recorder log;
    sound_decoder mono_header;
    // The tone has two channels, but the decoder is told to expect one.
    mono_header.prepare_stream(t.stream(), 1);
    pcm_pages pages;
    pages.bind(&t.l1, t.frames, 1, str_shared("liar"));
    // Set to a nonzero value so the test can tell that a failed read really writes 0 here.
    uint32_t available = 7;
    EXPECT_EQ(pages.read(&mono_header, 0, &available), nullptr);
    EXPECT_EQ(available, 0u);
    EXPECT_TRUE(mono_header.refused());
    std::vector<uint8_t> junk(300, 0x42);
    sound_decoder bad;
    bad.prepare_stream(ref_ptr<sound_stream>(new vector_stream(junk)), 2);
    // No page of these has been decoded yet, so the read cannot be answered from the cache and
    // must ask the decoder.
    EXPECT_EQ(t.pages.read(&bad, 0, &available), nullptr);
    sound_decoder none;
    EXPECT_EQ(t.pages.read(&none, 0, &available), nullptr);
    plat::audio::vorbis_decoder closed;
    // The value returned by a closed decoder equals no page's starting frame, so comparing
    // positions leads to a seek.
    EXPECT_EQ(closed.pcm_tell(), plat::audio::vorbis_decoder::not_open)
        << "a closed decoder is always sought";
}

TEST(pcm_pages, aDamagedPageLogsAHoleAndKeepsWhatWasDecoded) {
    decoded_tone t("noise", 4.0f, 1);
    // One page out of the middle of the stream: the decoder meets a gap in the page sequence.
    std::vector<size_t> starts;
    // Each Ogg page begins with these four letters, so their offsets cut the file into pages.
    for (size_t i = 0; i + 4 <= t.bytes.size(); ++i)
        if (std::memcmp(t.bytes.data() + i, "OggS", 4) == 0) starts.push_back(i);
    ASSERT_GT(starts.size(), 4u);
    // The middle keeps the cut away from the Vorbis headers at the front, without which nothing
    // would decode. With more than four starts, the next one also exists and marks where the cut
    // ends.
    const size_t k = starts.size() / 2;
    t.bytes.erase(t.bytes.begin() + long(starts[k]), t.bytes.begin() + long(starts[k + 1]));
    sound_decoder d;
    // Made after the cut, since the stream takes the pointer and length of the bytes as they are
    // now.
    d.prepare_stream(t.stream(), 1);
    test_support::log_recorder log;
    uint32_t available = 0, total = 0;
    // The decoded size still comes from the undamaged frame count, so the loop runs to the end the
    // header promises even though some samples are gone.
    for (uint32_t at = 0; at < t.pages.decoded_size();) {
        const uint8_t* p = t.pages.read(&d, at, &available);
        if (!p) break;
        total += available;
        at += available;
        if (available < sound_cache_L1::default_page_size && at < t.pages.decoded_size()) {
            // A short page: the rest of the page is skipped as the fill does.
            at = (at / sound_cache_L1::default_page_size + 1) * sound_cache_L1::default_page_size;
        }
    }
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(log.has_line("test\\tone: error/hole in data (OV_HOLE)"));
}

// A voice for the channel: a sound of `data` at a fixed position.
struct still_voice final : mixer_voice {
    uint32_t flags = mixer_voice::flag_non_positional;
    uint32_t position = 0;
    uint32_t duration = 0;
    sound_data_handle* data = nullptr;
    int lost = 0;
    uint32_t voice_flags() const override { return flags; }
    float voice_volume() const override { return 1.0f; }
    float voice_rate() const override { return 1.0f; }
    float voice_distance() const override { return 0.0f; }
    float voice_priority() const override { return 1.0f; }
    uint32_t voice_position_us() const override { return position; }
    bool voice_delay_running() const override { return false; }
    uint32_t voice_duration_us() const override { return duration; }
    vec3f voice_world_position() const override { return {0.0f, 0.0f, 1.0f}; }
    sound_data_handle* voice_data() const override { return data; }
    void channel_lost() override { ++lost; }
};

// A plain entry with a tone's file under a content root, its data and a channel to play it.
struct channel_rig : stream_files {
    sound_cache_L1 l1;
    sound_cache_L2 l2;
    sound_entry_pool pool;
    ref_ptr<sound_entry_plain> entry;
    sound_data_handle* data = nullptr;
    mixer_environment env;
    mixer_channel channel{0};
    ref_ptr<still_voice> voice{new still_voice};

    void make(float seconds, uint32_t channels) {
        l1.init(1024, sound_cache_L1::default_page_size);
        l2.create(1);
        uint32_t frames = 0;
        uint16_t level = 0;
        file("content/sounds/rig.vba", tone("sine", 440.0f, seconds, channels, &frames, &level));
        entry.assign(pool.create());
        // The pool hands the entry over with a reference already counted and assign adds another;
        // without this release the entry would outlive the fixture's pointer.
        entry->release(); // the ref_ptr holds the one reference
        entry->set_name(str_shared("rig"));
        // The channel count sits above bit 29 and the frame count below it. For 0.25 s in stereo
        // this is 2 << 29 | 11025, or 0x40002B11. The entry needs these facts to describe its
        // pages before the file is opened.
        entry->facts.bits = (channels << 29) | frames;
        entry->facts.rms_begin = level;
        // Assigned, not combined, so the lowest bit stays clear and the sound is not treated as
        // localized.
        entry->flags = sound_entry_plain::volume_code(1.0f) << 17;
        uint32_t sel = 0;
        data = entry->select_data(&sel, str_shared(), str_shared());
        env.l1 = &l1;
        env.l2 = &l2;
        voice->data = data;
        // The product is formed in 64 bits because from 4295 frames on it no longer fits in 32.
        // 11025 frames give 250000 microseconds.
        voice->duration = uint32_t(uint64_t(frames) * 1000000 / 44100);
        ASSERT_TRUE(channel.set_block_frames(2048));
    }
    // Attach, start (the first fill is run here instead of on a reading thread) and play.
    void start_at(uint32_t us) {
        channel.attach(voice.get(), us);
        channel.frame_step(0.016f, env);
        // State 2 is a channel waiting for its first blocks. The fill supplies them, and the next
        // step moves it to state 3, playing, if there is something to play.
        ASSERT_EQ(channel.state.load(), 2u);
        channel.fill();
        channel.frame_step(0.016f, env);
    }
    void TearDown() override {
        // The channel goes first, since it uses the entry's pages and the voice. The entry follows
        // while its pool still exists, and the content root is restored last.
        channel.release();
        entry.reset();
        stream_files::TearDown();
    }
};

TEST_F(channel_rig, aNonPositionalToneIsMixedFromItsPagesUntilItFinishes) {
    make(0.25f, 2);
    start_at(0);
    ASSERT_EQ(channel.state.load(), 3u);
    EXPECT_GT(channel.queued(), 0u);
    float peak = 0.0f;
    int blocks = 0;
    while (channel.mix(false) && blocks < 20) {
        // The block is planar: 2048 samples for one side, then 2048 for the other.
        for (uint32_t i = 0; i < 2 * 2048; ++i)
            peak = std::max(peak, std::fabs(channel.stereo_block[i]));
        ++blocks;
        // Takes the place of the update, which would ask for more blocks when few are queued. Once
        // the end is reached there is nothing left to fill.
        if (channel.queued() < 4 && !channel.ended) channel.fill();
    }
    EXPECT_GT(peak, 0.2f);
    // 11025 frames / 2048 = 5.4, and the rest counts as a block too, so 6. The seventh mix finds
    // the queue empty, returns false and marks the channel finished.
    EXPECT_EQ(blocks, 6) << "0.25 s is five whole blocks and a part";
    EXPECT_EQ(channel.finished.load(), 1u);
    EXPECT_EQ(channel.fills() > 0, true);
}

// Two ends of the same rule. A start at the very end has no frames to queue, while a looped sound
// goes back to its first frame and so has no end to report.
TEST_F(channel_rig, anOffsetAtTheEndFinishesWithoutABlockAndALoopNeverEnds) {
    make(0.1f, 1);
    start_at(voice->duration);
    EXPECT_EQ(channel.queued(), 0u);
    EXPECT_EQ(channel.ended.load(), 1u);
    // Ended tells that no more blocks will come; finished is set when the mix has also run out of
    // them. That is why the mix is called before the check below.
    EXPECT_FALSE(channel.mix(false));
    EXPECT_EQ(channel.finished.load(), 1u);

    // The channel must let go of the first voice before it can be attached again.
    channel.release();
    voice->flags |= mixer_voice::flag_looped;
    start_at(0);
    // 12 blocks are 24576 frames and the sound has 4410, so it is played more than five times
    // over.
    for (int i = 0; i < 12; ++i) {
        channel.fill();
        ASSERT_TRUE(channel.mix(false)) << i;
        EXPECT_EQ(channel.ended.load(), 0u) << "a loop wraps to its start";
    }
    // The position is kept within one pass, not summed over the loops.
    EXPECT_LT(channel.position_us, channel.length_us);
}

TEST_F(channel_rig, aStartPastTheBeginningFadesIn) {
    make(0.5f, 1);
    voice->flags = 0; // positional, straight ahead
    env.stereo_table = nullptr;
    // 100000 microseconds is frame 4410. Starting in the middle of a wave would jump from silence
    // to a full sample and click, so the first samples are faded in.
    start_at(100000);
    ASSERT_EQ(channel.state.load(), 3u);
    // The mono block holds the de-clicked samples: the first is silenced, the 89th on are whole.
    channel.mix(false);
    EXPECT_EQ(channel.mono_block[0], 0.0f);
    // The same frames without the fade, from the page itself.
    uint32_t available = 0;
    // The same conversion as a byte offset, 4410 * 4 = 17640, inside the first page. The 64-bit
    // product matters: 100000 * 44100 is already beyond 32 bits.
    const uint32_t v = uint32_t(uint64_t(100000) * 44100 / 1000000) * 4;
    // No decoder is passed because the channel's fill has made this page resident.
    const float* raw = reinterpret_cast<const float*>(data->pages.read(nullptr, v, &available));
    ASSERT_NE(raw, nullptr);
    // The gain rises in a line from 0 to 1 over 88 samples: sample 44 is at half, 88 and later are
    // unchanged. The values on both sides of 88 catch a ramp that is one sample too long or too
    // short.
    for (uint32_t k : {1u, 2u, 44u, 88u, 89u, 200u})
        EXPECT_NEAR(channel.mono_block[k], raw[k] * std::min(1.0f, float(k) / 88.0f), 1e-6f) << k;
}

// Each case compares the channel's block with the same effect run directly on the page's samples,
// once for one plane and once for two. Kinds 0 and 3 leave the positional sound as it was, while
// 5, 7 and the stereo 2 must change it.
TEST_F(channel_rig, theSoundsEffectKindRunsItsChainOverEveryPlaneItMixes) {
    const struct {
        uint8_t kind;
        bool positional;
        bool changed;
    } cases[] = {{0, true, false}, {3, true, false}, {5, true, true},
                 {7, true, true},  {2, false, true}, {0, false, false}};
    make(0.5f, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << int(c.kind) << (c.positional ? " positional" : " stereo"));
        channel.release();
        // Set between release and start, so the new attachment sees this case's kind.
        entry->effect_kind = c.kind;
        voice->flags = c.positional ? 0u : mixer_voice::flag_non_positional;
        start_at(0);
        ASSERT_TRUE(channel.mix(false));
        uint32_t available = 0;
        const float* raw = reinterpret_cast<const float*>(data->pages.read(nullptr, 0, &available));
        ASSERT_NE(raw, nullptr);
        ASSERT_GE(available, 2048u * 4);
        // What the chain makes of the page's first block, plane by plane.
        std::vector<float> want(2 * 2048);
        // The source is mono, so both planes begin as copies of it, as they do when the channel
        // plays it without a position.
        for (uint32_t p = 0; p < 2; ++p)
            std::copy(raw, raw + 2048, want.begin() + p * 2048);
        // A new effect has no history. The blocks can match only if the channel's own chain also
        // starts afresh and carries nothing over from the case before.
        voice_effect e;
        // When create makes no chain for a kind, the expected samples stay equal to the page's.
        if (e.create(c.kind, c.positional ? 1 : 2)) e.run(want.data(), 2048);
        const float* got = c.positional ? channel.mono_block : channel.stereo_block;
        const uint32_t planes = c.positional ? 1 : 2;
        float apart = 0.0f;
        for (uint32_t i = 0; i < planes * 2048; ++i) {
            ASSERT_NEAR(got[i], want[i], 1e-6f) << i;
            // The remainder maps the second plane back onto the mono samples. The largest
            // difference tells a real effect from rounding, with 0.01 far above the tolerance of
            // the line before.
            apart = std::max(apart, std::fabs(got[i] - raw[i % 2048]));
        }
        EXPECT_EQ(apart > 0.01f, c.changed) << apart;
    }
}

TEST_F(channel_rig, aStopDuringAFillWaitsForItBeforeTheReset) {
    make(0.2f, 1);
    start_at(0);
    // Set by hand to stand for a reading thread that is still writing into the channel, which
    // gives the test control over when the fill ends.
    channel.busy.store(1); // a fill is on its way
    channel.stop();
    // The voice is told at once, even though the channel itself cannot be reused yet.
    EXPECT_EQ(voice->lost, 1);
    // No amount of steps or time may force the reset while the flag is up, since the fill would
    // then write into a channel that has been cleared.
    for (int i = 0; i < 5; ++i)
        channel.frame_step(0.02f, env);
    EXPECT_EQ(channel.state.load(), 4u) << "still filling";
    channel.busy.store(0);
    channel.frame_step(0.02f, env);
    EXPECT_EQ(channel.state.load(), 0u);
}

// The game's threads: the update steps the channel and posts its fills, the four readers decode,
// the mixing thread consumes the blocks; the update and the mix take turns under one lock.
using channel_rig_mt = channel_rig;

TEST_F(channel_rig_mt, fillsOnTheReadingThreadsFeedTheMixingThreadToTheEnd) {
    make(2.0f, 2); // 34 pages: more than one fill's 16 blocks
    audio_io_queue queue;
    env.queue = &queue;
    std::mutex update_lock;
    // Done before the mixing thread exists, so this call needs no lock.
    channel.attach(voice.get(), 0);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> mixed{0};
    std::thread mixer([&] {
        // From here until the join a failed ASSERT would return past a running thread and end the
        // program, so the checks wait until it has been joined.
        while (!done.load()) {
            std::lock_guard<std::mutex> g(update_lock);
            if (channel.state.load() == 3 && channel.mix(false)) mixed.fetch_add(2048);
        }
    });
    // The readers' pace is the machine's: on a busy one they need many more steps. The cap only
    // ends a channel that never finishes (the suite's time-out would end it otherwise).
    for (int step = 0; step < 20000000 && !channel.finished.load(); ++step) {
        {
            std::lock_guard<std::mutex> g(update_lock);
            channel.frame_step(0.001f, env);
        }
        // The lock is free at this point, which gives the mixing thread its turn.
        std::this_thread::yield();
    }
    done.store(true);
    mixer.join();
    EXPECT_EQ(channel.finished.load(), 1u);
    // 2 s are 88200 frames, or 44 blocks with the last one partly filled. One lost block would
    // leave 43 * 2048 = 88064, below the limit, so the check notices even that.
    EXPECT_GE(mixed.load(), uint64_t(2.0 * 44100)) << "every frame was mixed";
    EXPECT_GT(channel.fills(), 1u);
    // A reader may still be inside its last fill. The queue and the channel are about to be
    // destroyed, so the test waits until the reader is done with them.
    while (channel.busy.load())
        std::this_thread::yield();
}

} // namespace
