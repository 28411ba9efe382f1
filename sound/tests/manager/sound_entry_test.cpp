// Source type presets and plain sound items read from records written by the engine's archive
// writers (plain and keyed), the item pool's blocks, data handles, scheme items and the one sort
// of the library's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_schemes.h"
#include "sound/manager/sound_sort.h"
#include "testing/log_recorder.h"

namespace {

// Builds library records by hand, loads them through the same code the library uses and checks the
// items, presets and scheme items that come out, including those cut short or out of range. An
// item_record describes one record and loaded_item takes it through an archive into a pooled item,
// so a test changes one field and looks at the result. Log lines are caught where a bad value is
// mended or refused with a message. The rest covers who holds a reference to an item, how the pool
// reuses its nodes, and the sort and search that share one ordering.
bool log_has(const test_support::log_recorder& log, const char* part) {
    for (const std::string& l : log.lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// The fields of a plain item's record as the library stores them; tests change one at a time.
struct item_record {
    bool localizable = false;
    bool sub_titles = false;
    uint8_t sub_radius = 0;
    // 255 means no override: the loudness then comes from the type preset.
    uint8_t spl_override = 255;
    float nonpos_volume = 1.0f;
    bool nonpos_hdr = false;
    bool using_as_looped = false;
    uint32_t type_preset = 0;
    uint8_t effect = 0;
    uint16_t rms_peak = 1000;
    uint16_t rms_begin = 500;
    uint8_t num_channels = 1;
    uint32_t bytes_total = 88200;
    // Localizable records: (language, bytes) pairs.
    std::vector<std::pair<std::string, uint32_t>> langs;
    // Fields written before the record is cut (all when larger than the count).
    uint32_t cut_after = 100;

    void write(archive_stream& ar) const {
        uint32_t n = 0;
        const auto field = [&](auto&& f) {
            // n counts the fields offered, written or not, so the first cut_after of them reach
            // the archive and the rest are left out. A record that isn't localizable has 13
            // fields, well under the default of 100.
            if (n++ < cut_after) f();
        };
        field([&] { io(ar, "localizable", localizable); });
        field([&] { io(ar, "sub_titles", sub_titles); });
        field([&] { io(ar, "sub_radius", sub_radius); });
        field([&] { io(ar, "spl_override", spl_override); });
        field([&] { io(ar, "nonpos_volume", nonpos_volume); });
        field([&] { io(ar, "nonpos_hdr", nonpos_hdr); });
        field([&] { io(ar, "using_as_looped", using_as_looped); });
        field([&] { io(ar, "type_preset", type_preset); });
        field([&] { io(ar, "effect", effect); });
        const auto facts = [&](archive_stream& a, uint32_t bytes) {
            field([&] { io(a, "rms_peak", rms_peak); });
            field([&] { io(a, "rms_begin", rms_begin); });
            field([&] { io(a, "num_channels", num_channels); });
            field([&] { io(a, "bytes_total", bytes); });
        };
        // A plain record carries one set of facts, a localizable one a set for each language. The
        // bytes differ by language while the peak, begin and channel values are the same in each.
        if (!localizable) {
            facts(ar, bytes_total);
            return;
        }
        uint32_t count = uint32_t(langs.size());
        io_array(ar, 0, "langs", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            io(rec, "lang", str_shared(langs[i].first.c_str()));
            facts(rec, langs[i].second);
            return true;
        });
    }
};

// Writes the record (keyed or plain), reads it back into a new pooled item.
struct loaded_item {
    sound_entry_pool pool;
    sound_entry_plain* item = nullptr;
    bool ok = false;

    loaded_item(const item_record& r, bool keyed, const char* language = "us") {
        ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, keyed ? 0x11 : 0x10);
        r.write(*a);
        // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
        // constructor. The load's result goes into ok for the test to judge.
        EXPECT_TRUE(a->read_back());
        item = pool.create();
        item->set_name(str_shared("weapons\\ak\\shot"));
        ok = item->load(*a, str_shared(language));
    }
    // The destructor's body runs before the members are destroyed, so the item goes back while its
    // pool still exists.
    ~loaded_item() { item->release(); }
};

TEST(sound_presets, theFortyThreePresetsAreNamedInNumberOrder) {
    const struct {
        uint32_t n;
        const char* name;
    } cases[] = {{0, "Default"},
                 {1, "Ambient Very Loud"},
                 {6, "Hit Huge"},
                 {10, "Gunshot Large"},
                 {14, "Weapon Reload"},
                 {18, "Footsteps Human Run"},
                 {29, "Voice Monster Quiet"},
                 {30, "Footsteps Monster Medium"},
                 {33, "Voice Human Scenario"},
                 {36, "Gunshot Close"},
                 {42, "Voice Human Battle"},
                 {43, "Default"},
                 {1000, "Default"}};
    // Numbers from 43 up give the name of preset 0, so name_of can be called with any number and
    // still return a string.
    for (const auto& c : cases)
        EXPECT_STREQ(sound_source_type_preset::name_of(c.n), c.name) << c.n;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < sound_preset_count; ++i)
        names.push_back(sound_source_type_preset::name_of(i));
    std::sort(names.begin(), names.end());
    // unique compares neighbours only, so the names are sorted first to bring equal ones together.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "every preset has its own name";
}

TEST(sound_presets, aPresetRoundTripsAndABusPastTheMixerTakesTheEffectsBus) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        sound_source_type_preset p;
        p.set_bus(3);
        p.set_spl(140);
        p.set_oneshot_ignore(true);
        p.base_dist = 2.5f;
        p.lsf_freq = 300.0f;
        p.hsf_slope = -6.0f;
        p.rolloff_factor = 1.25f;
        p.echo_level = 0.5f;
        ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, keyed ? 0x11 : 0x10);
        ASSERT_TRUE(p.io(*a));
        ASSERT_TRUE(a->read_back());
        sound_source_type_preset r;
        ASSERT_TRUE(r.io(*a));
        EXPECT_EQ(r.bus(), 3u);
        EXPECT_EQ(r.spl(), 140u);
        EXPECT_TRUE(r.oneshot_ignore());
        EXPECT_EQ(r.base_dist, 2.5f);
        EXPECT_EQ(r.lsf_freq, 300.0f);
        EXPECT_EQ(r.hsf_slope, -6.0f);
        EXPECT_EQ(r.rolloff_factor, 1.25f);
        EXPECT_EQ(r.echo_level, 0.5f);
    }
    for (uint32_t stored : {12u, 15u, 0x1Du}) {
        sound_source_type_preset p;
        // The bus is a four-bit field from bit 9. 0x1D has a fifth bit that falls outside it, and
        // its low four bits give 13, so each of the three values is past the last bus, 11, and
        // must come back as 2.
        p.bits = stored << 9; // what a damaged library holds in its low four bits
        ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x10);
        ASSERT_TRUE(p.io(*a));
        ASSERT_TRUE(a->read_back());
        // Made after the record is written, so the lines it catches come from reading it.
        test_support::log_recorder log;
        sound_source_type_preset r;
        ASSERT_TRUE(r.io(*a));
        EXPECT_EQ(r.bus(), (stored & 0xF) < 12 ? (stored & 0xF) : 2u) << stored;
        EXPECT_EQ(log_has(log, "past the mixer's 12 buses"), (stored & 0xF) >= 12) << stored;
    }
    sound_source_type_preset cut;
    ref_ptr<memory_archive> empty = memory_archive::create(nullptr, true, 0x10);
    // Only the first field is written, so the read has to fail at the one after it.
    io(*empty, "bus", uint8_t(1));
    ASSERT_TRUE(empty->read_back());
    EXPECT_FALSE(cut.io(*empty)) << "a cut record fails";
}

TEST(sound_items, nonPositionalVolumeIsStoredAsSevenBits) {
    // The code is the volume times 63, rounded and held between 0 and 126. 0.5 gives 31.5, stored
    // as 32 and read back as 32 / 63 = 0.5079; 2.0 gives 126, the top of the range, so 3.0 reads
    // back as 2.
    const struct {
        float given;
        uint32_t code;
        float read;
    } cases[] = {{1.0f, 63, 1.0f}, {0.5f, 32, 0.5079365f}, {2.0f, 126, 2.0f},
                 {0.0f, 0, 0.0f},  {3.0f, 126, 2.0f},      {-1.0f, 0, 0.0f}};
    for (const auto& c : cases) {
        item_record r;
        r.nonpos_volume = c.given;
        loaded_item l(r, false);
        ASSERT_TRUE(l.ok) << c.given;
        EXPECT_EQ(l.item->nonpos_volume_code(), c.code) << c.given;
        EXPECT_NEAR(l.item->nonpos_volume(), c.read, 1e-6f) << c.given;
    }
}

TEST(sound_items, streamFactsComeFromTheRecordOrTheActiveLanguage) {
    const struct {
        const char* name;
        bool localizable;
        uint8_t channels;
        uint32_t bytes;
        std::vector<std::pair<std::string, uint32_t>> langs;
        uint32_t frames, ch;
    } cases[] = {
        {"stereo second", false, 2, 176400, {}, 44100, 2},
        {"mono second", false, 1, 88200, {}, 44100, 1},
        {"odd byte", false, 1, 88201, {}, 44100, 1},
        {"own language", true, 1, 0, {{"us", 8000}, {"ru", 4000}}, 2000, 1},
        {"no record for the language", true, 1, 0, {{"us", 8000}, {"de", 4000}}, 0, 1},
    };
    for (bool keyed : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keyed ? " keyed" : " plain"));
            item_record r;
            r.localizable = c.localizable;
            r.num_channels = c.channels;
            r.bytes_total = c.bytes;
            r.langs = c.langs;
            loaded_item l(r, keyed, "ru");
            ASSERT_TRUE(l.ok);
            EXPECT_EQ(l.item->facts.frames(), c.frames);
            EXPECT_EQ(l.item->channel_count(), c.ch);
            EXPECT_EQ(l.item->localizable(), c.localizable);
            // The rms values are compared only where facts were found; without a record for the
            // language there is nothing to compare them with.
            if (c.frames) {
                EXPECT_EQ(l.item->facts.rms_peak, 1000);
                EXPECT_EQ(l.item->facts.rms_begin, 500);
            }
        }
    sound_entry_plain fresh;
    EXPECT_EQ(fresh.facts.frames(), 0u);
    EXPECT_EQ(fresh.channel_count(), 1u);
    // An item that has loaded nothing has the top bit of its facts set, while frames() and
    // channel_count() still answer 0 and 1.
    EXPECT_NE(fresh.facts.bits & (1u << 31), 0u);
}

TEST(sound_items, recordFlagsRoundTripThroughTheWriter) {
    item_record r;
    r.sub_titles = true;
    r.sub_radius = 200; // the low 7 bits are kept
    r.spl_override = 90;
    r.nonpos_hdr = true;
    r.using_as_looped = true;
    r.type_preset = 24;
    r.effect = 5;
    loaded_item l(r, true);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.item->sub_titles());
    // 200 is 0xC8, and its low seven bits are 0x48, so 72 is what remains.
    EXPECT_EQ(l.item->sub_radius(), 200u & 0x7F);
    EXPECT_EQ(l.item->spl_override(), 90u);
    EXPECT_TRUE(l.item->nonpos_hdr());
    EXPECT_TRUE(l.item->using_as_looped());
    EXPECT_EQ(l.item->type_preset(), 24u);
    EXPECT_EQ(l.item->effect_kind, 5u);
    ref_ptr<memory_archive> again = memory_archive::create(nullptr, true, 0x11);
    ASSERT_TRUE(l.item->save(*again, str_shared("us")));
    ASSERT_TRUE(again->read_back());
    sound_entry_plain copy;
    ASSERT_TRUE(copy.load(*again, str_shared("us")));
    // The whole flags word is compared, so a field that save or load missed shows up even if it
    // has no check of its own.
    EXPECT_EQ(copy.flags, l.item->flags);
    EXPECT_EQ(copy.facts.bits, l.item->facts.bits);
    EXPECT_EQ(copy.effect_kind, 5u);
}

TEST(sound_items, badRecordsAreMendedOrRefused) {
    // Only a preset number past the table is mended, to 0; a bad channel count or a cut record is
    // refused. A cut after 8 fields ends with type_preset, leaving out effect and the facts; a cut
    // after 3 ends with sub_radius.
    const struct {
        const char* name;
        uint32_t type_preset;
        uint8_t channels;
        uint32_t cut_after;
        bool ok;
        uint32_t preset;
        const char* line;
    } cases[] = {
        {"preset past the table", 50, 1, 100, true, 0, "type_preset 50 is past the 43 presets"},
        {"last preset", 42, 1, 100, true, 42, nullptr},
        {"no channels", 0, 0, 100, false, 0, "0 channels"},
        {"three channels", 0, 3, 100, false, 0, "3 channels"},
        {"cut before the facts", 0, 1, 8, false, 0, nullptr},
        {"cut inside the flags", 0, 1, 3, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item_record r;
        r.type_preset = c.type_preset;
        r.num_channels = c.channels;
        r.cut_after = c.cut_after;
        // The recorder has to exist before loaded_item, whose constructor does the loading and so
        // the logging.
        test_support::log_recorder log;
        loaded_item l(r, false);
        EXPECT_EQ(l.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(l.item->type_preset(), c.preset);
        }
        if (c.line) {
            EXPECT_TRUE(log_has(log, c.line));
        }
        if (!c.ok) {
            // Facts are checked after a failed load too: a record refused part way must not leave
            // a length behind.
            EXPECT_EQ(l.item->facts.frames(), 0u) << "a refused record plays nothing";
        }
    }
}

TEST(sound_items, theLoudnessIsTheOverrideOrThePresets) {
    sound_source_type_preset presets[sound_preset_count];
    presets[10].set_spl(130); // "Gunshot Large"
    presets[0].set_spl(60);
    const struct {
        uint8_t override_spl;
        uint32_t preset, spl;
    } cases[] = {{255, 10, 130}, {255, 0, 60}, {90, 10, 90}, {0, 10, 0}};
    for (const auto& c : cases) {
        item_record r;
        r.spl_override = c.override_spl;
        r.type_preset = c.preset;
        loaded_item l(r, false);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.item->spl(presets, sound_preset_count), c.spl) << int(c.override_spl) << " " << c.preset;
    }
    EXPECT_STREQ(sound_source_type_preset::name_of(10), "Gunshot Large");
}

TEST(sound_items, thePoolTakesASecondBlockForThe1025thItem) {
    sound_entry_pool pool;
    std::vector<sound_entry_plain*> items;
    for (uint32_t i = 0; i < 1024; ++i)
        items.push_back(pool.create());
    // 1024 items fill the first block exactly, so a second one is taken only when a further item
    // is asked for.
    EXPECT_EQ(pool.block_count(), 1u);
    items.push_back(pool.create());
    EXPECT_EQ(pool.block_count(), 2u);
    ASSERT_NE(items.back(), nullptr);
    // A released node is the next one handed out.
    sound_entry_plain* freed = items[5];
    freed->release();
    // The freed node goes back into slot 5, so the loop at the end releases each live item once.
    items[5] = pool.create();
    EXPECT_EQ(items[5], freed);
    EXPECT_EQ(pool.block_count(), 2u);
    for (sound_entry_plain* i : items)
        i->release();
}

TEST(sound_items, theManagerReleasesPooledAndHeapItemsAndFindsByName) {
    sound_manager sm;
    sound_entry_plain* a = sm.item_pool().create();
    a->set_name(str_shared("a\\b\\c"));
    sound_entry_plain* b = sm.item_pool().create();
    b->set_name(str_shared("abc"));
    auto* heap = new sound_entry_plain;
    heap->set_name(str_shared("loose"));
    // A pooled item comes from create with a reference already held, while this one takes its own
    // here. The loop below can then release all three alike, leaving the table's reference.
    heap->add_ref();
    for (sound_entry* i :
         {static_cast<sound_entry*>(a), static_cast<sound_entry*>(b), static_cast<sound_entry*>(heap)}) {
        EXPECT_TRUE(sm.add_item(i));
        i->release(); // the table holds them now
    }
    EXPECT_EQ(sm.item_count(), 3u);
    EXPECT_EQ(sm.find_entry(str_shared("abc")), b);
    EXPECT_EQ(sm.find_entry(str_shared("a\\b\\c")), a);
    EXPECT_EQ(sm.find_entry(str_shared("loose")), heap);
    EXPECT_EQ(sm.find_entry(str_shared("none")), nullptr);
    const struct {
        sound_entry* item;
        const char* short_name;
    } names[] = {{a, "c"}, {b, "abc"}, {heap, "loose"}};
    for (const auto& n : names) {
        sound_data_handle* h = n.item->select_data(nullptr, str_shared(), str_shared());
        ASSERT_NE(h, nullptr);
        // The second call has to return the same address, so a pointer to the handle stays good
        // across calls.
        EXPECT_EQ(h, n.item->select_data(nullptr, str_shared(), str_shared())) << "made once, kept";
        EXPECT_STREQ(h->short_name(), n.short_name);
        EXPECT_EQ(h->item(), n.item);
    }
}

TEST(sound_schemes, aNewSchemeItemIsEnabledWithEveryMaskBitAndItsTimesAreOrdered) {
    dialog_scheme_item fresh;
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(fresh.mask, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.force_out, 0);
    dialog_scheme_item w;
    w.name = "greet";
    w.sound = "voice\\hello";
    w.priority = 3;
    w.mask = 6;
    w.enabled = false;
    w.min_start_time = 2.0f;
    w.max_start_time = 1.0f; // below the minimum: raised at load
    // This pair is already in order and must come back unchanged, while the start pair comes back
    // as 2 and 2.
    w.min_stop_time = 1.0f;
    w.max_stop_time = 4.0f;
    ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x11);
    ASSERT_TRUE(w.save(*a));
    ASSERT_TRUE(a->read_back());
    dialog_scheme_item r;
    ASSERT_TRUE(r.load(*a));
    EXPECT_STREQ(r.name.c_str(), "greet");
    EXPECT_STREQ(r.sound.c_str(), "voice\\hello");
    EXPECT_EQ(r.priority, 3u);
    EXPECT_EQ(r.mask, 6u);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.max_start_time, 2.0f);
    EXPECT_EQ(r.max_stop_time, 4.0f);
}

void note_gap(uint32_t gap, void* ctx) {
    // ctx must point to a vector of uint32_t: the cast from void* can't check it.
    static_cast<std::vector<uint32_t>*>(ctx)->push_back(gap);
}

TEST(sound_sort, gapsFollowTheSizeAndEveryTableComesOutOrdered) {
    // The lists fit a gap that starts at 1 and grows as 3h + 1 while it is no more than n / 9,
    // then shrinks by thirds. For 100 that limit is 11, so it goes 1, 4, 13 and stops; for 1000 it
    // is 111, so it goes on to 121. From 8 to 9 items the first gap changes from 1 to 4.
    const struct {
        uint32_t n;
        std::vector<uint32_t> gaps;
    } cases[] = {{2, {1}},     {8, {1}},          {9, {4, 1}},
                 {20, {4, 1}}, {100, {13, 4, 1}}, {1000, {121, 40, 13, 4, 1}}};
    // A fixed seed gives the same tables on every run. With 50 possible values, the tables of 100
    // and 1000 are bound to hold duplicates.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::vector<int> v(c.n);
        for (int& x : v)
            x = int(rng() % 50);
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end(), std::greater<int>());
        std::vector<uint32_t> gaps;
        sound_shell_sort(
            v.data(), c.n, [](int x, int y) { return x > y; }, &note_gap, &gaps);
        EXPECT_EQ(gaps, c.gaps) << c.n;
        EXPECT_EQ(v, expected) << c.n;
    }
    std::vector<uint32_t> none;
    int one = 3;
    sound_shell_sort(
        &one, 1, [](int x, int y) { return x < y; }, &note_gap, &none);
    // A table of one item needs no pass, so the hook is not called.
    EXPECT_TRUE(none.empty());
}

TEST(sound_sort, aSortedTableIsSearchedByKeyAddress) {
    std::vector<str_shared> keys;
    for (const char* k : {"m", "b", "x", "a", "q", "c"})
        keys.emplace_back(k);
    // The order is that of sort_key, not of the alphabet, and the search relies on the same order;
    // a table sorted by text could miss keys that are in it.
    sound_shell_sort(keys.data(), uint32_t(keys.size()),
                     [](const str_shared& x, const str_shared& y) { return x.sort_key() < y.sort_key(); });
    // The return type is spelled out so that the lambda gives a reference to the key in the table;
    // left to be deduced, it would return a copy.
    const auto self = [](const str_shared& s) -> const str_shared& { return s; };
    for (uint32_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(sound_sorted_find(keys.data(), uint32_t(keys.size()), keys[i], self), i);
    // A key that isn't found gives the table's size, 6 here, so callers compare with the count
    // before they use the index. For an empty table that same answer is 0.
    EXPECT_EQ(sound_sorted_find(keys.data(), uint32_t(keys.size()), str_shared("zz"), self), keys.size());
    EXPECT_EQ(sound_sorted_find(keys.data(), 0u, keys[0], self), 0u);
}

} // namespace
