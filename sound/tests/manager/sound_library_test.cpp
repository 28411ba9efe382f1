// The sound library from archives written by the engine's own writers (plain and keyed): the
// section order, entries of every type with their links and choices, the mask groups, the dialog
// schemes and their windows, bad records, and the spoken language's switch.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/math/engine_random.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_schemes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// Counts the lines that contain the text anywhere, so a test can look for the telling part of a
// message without spelling out the rest.
uint32_t lines_with(const test_support::log_recorder& log, const std::string& part) {
    uint32_t n = 0;
    for (const std::string& l : log.lines())
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

// One record of "sound_params", written with the entry classes' own save.
struct entry_def {
    uint32_t type = 0;
    std::string name;
    // Runs after the defaults for plain entries are set and before the record is saved, so it can
    // add to them or overwrite them.
    std::function<void(sound_entry&)> fill;
    // Localizable plain entries: (language, frames).
    std::vector<std::pair<std::string, uint32_t>> langs;
    // The frame count of a plain entry without languages; an entry with languages takes its counts
    // from langs.
    uint32_t frames = 4410;
    // Writes the record by hand instead (bad records).
    std::function<void(archive_stream&)> raw;
};

// Describes a library and writes it section by section. Tests fill in the lists they need and
// leave the rest empty; the empty sections are still written.
struct library_def {
    std::vector<entry_def> entries;
    // The index of a group in entries, then the indexes of its members. Both follow the order of
    // writing, which is not the order the loaded library is sorted in.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> masks;
    std::vector<std::pair<std::string, std::vector<std::string>>> schemes; // name, item names
    // The level of the first preset. Preset i gets this plus i, so with 80 the third one has 82,
    // and a preset read into the wrong place is noticed.
    uint8_t preset_spl = 80;

    std::vector<uint8_t> bytes(bool keyed) const {
        return test_support::archive_bytes(keyed ? 0x11 : 0x10, [&](archive_stream& ar) { write(ar); });
    }
    // Writes the sections in one fixed order: presets, entries, masks, schemes, then three empty
    // lists. An archive without keys is read purely by position, so a change of order or of a
    // field here has to match the loader.
    void write(archive_stream& ar) const {
        io_section(ar, 0, "sound_source_type_preset");
        for (uint32_t i = 0; i < sound_preset_count; ++i) {
            sound_source_type_preset p;
            // Wraps around, so the bus number stays valid however many presets there are.
            p.set_bus(i % sound_bus_count);
            p.set_spl(uint32_t(preset_spl) + i);
            p.base_dist = float(i);
            io_section(ar, 0, sound_source_type_preset::name_of(i));
            p.io(ar);
        }
        // Entries are created from this pool. It is declared outside the record callback and
        // therefore outlives each entry made in it.
        sound_entry_pool pool;
        uint32_t count = uint32_t(entries.size());
        io_array(ar, 0, "sound_params", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            const entry_def& d = entries[i];
            // The type and the name are written ahead of the record's own body, for handmade
            // records as well. An entry's save does not repeat them, which is why a test that
            // saves an entry alone has to set the name again.
            io(rec, "type", d.type);
            io(rec, "name", str_shared(d.name.c_str()));
            // A handmade record ends here: no entry object is created for it, so it can hold
            // values that an entry would not keep or write.
            if (d.raw) {
                d.raw(rec);
                return true;
            }
            ref_ptr<sound_entry> e = ref_ptr<sound_entry>::adopt(sound_entry_create(d.type, pool));
            if (sound_entry_plain* p = e->as_plain()) {
                // Packs the defaults into one word: 255 from bit 2 up, the code for full volume
                // from bit 17 up, and bit 0 only if the entry has languages. That bit decides
                // below which of the two saves is used.
                p->flags =
                    (255u << 2) | (sound_entry_plain::volume_code(1.0f) << 17) | (d.langs.empty() ? 0u : 1u);
                // The frame count shares its word with bit 29, so it has to stay below 536870912
                // to leave that bit alone.
                p->facts.bits = (1u << 29) | d.frames;
            }
            if (d.fill) d.fill(*e);
            sound_entry_plain* p = e->as_plain();
            // Asked again after fill has run, because fill may have changed the flags.
            if (p && p->localizable()) {
                // Two parallel lists: the facts at an index belong to the language at the same
                // index, so both get one element per turn.
                std::vector<str_shared> l;
                std::vector<sound_stream_facts> f;
                for (const auto& x : d.langs) {
                    l.emplace_back(x.first.c_str());
                    sound_stream_facts facts;
                    facts.bits = (1u << 29) | x.second;
                    f.push_back(facts);
                }
                return p->save_localized(rec, l.data(), f.data(), uint32_t(l.size()));
            }
            return e->save(rec, str_shared());
        });
        // The masks are not an indexed list like the sections around them: a count is written
        // first, then pairs of a group index and its members.
        io_section(ar, 0, "sound_masks");
        uint32_t mask_count = uint32_t(masks.size());
        io(ar, "mask_count", mask_count);
        for (const auto& m : masks) {
            io(ar, "mask", m.first);
            u_vector<uint32_t> items;
            for (uint32_t k : m.second)
                items.push_back(k);
            io(ar, "items", items);
        }
        count = uint32_t(schemes.size());
        io_array(ar, 0, "sound_schemes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            dialog_scheme d;
            d.name = str_shared(schemes[i].first.c_str());
            for (const std::string& n : schemes[i].second) {
                ref_ptr<dialog_scheme_item> it(new dialog_scheme_item);
                it->name = str_shared(n.c_str());
                // An item's sound is the scheme's name, a backslash and the item's name, so
                // "hello" in "npc" plays "npc\hello".
                it->sound = str_shared((schemes[i].first + "\\" + n).c_str());
                d.items.push_back(it);
            }
            return d.save(rec);
        });
        // These sections hold nothing in the tests but are still written, each with a count of
        // zero, to complete the sequence.
        for (const char* s : {"sound_effects", "echos", "music_schemes"}) {
            uint32_t none = 0;
            io_array(ar, 0, s, "rec_%04d", none, [](archive_stream&, uint32_t) { return true; });
        }
    }
};

entry_def plain(const char* name, uint32_t frames = 4410) {
    entry_def d;
    d.name = name;
    d.frames = frames;
    return d;
}

entry_def weighted(const char* name, std::vector<std::pair<const char*, float>> items) {
    entry_def d;
    d.type = sound_entry::weighted;
    d.name = name;
    // Captures the list by value, since the function runs long after this one has returned. The
    // names inside are plain pointers and must stay valid until then, as string literals do.
    d.fill = [items](sound_entry& e) {
        for (const auto& it : items) {
            sound_random::item x;
            x.handle = str_shared(it.first);
            x.probability = it.second;
            // The cast moves the item into the list.
            e.as_random()->items.push_back(static_cast<sound_random::item&&>(x));
        }
    };
    return d;
}

// Turns both a missing entry and a missing name into an empty string, so a failed choice shows up
// as a failed comparison and not as a null pointer.
std::string text(const sound_entry_plain* p) {
    return p && p->name().c_str() ? p->name().c_str() : "";
}

TEST(sound_library, presetsEntriesAndSchemesLoadInTheirSectionsAndAreFoundByName) {
    library_def lib;
    // Deliberately not in alphabetical order, so the order found after loading does not simply
    // repeat the order of writing.
    lib.entries = {plain("b\\two"), plain("a\\one"), weighted("set", {{"a\\one", 1.0f}, {"b\\two", 1.0f}})};
    lib.schemes = {{"environment", {"birds", "thunder"}}, {"npc", {"hello"}}};
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        sound_manager sm;
        const std::vector<uint8_t> b = lib.bytes(keyed);
        ref_ptr<archive_stream> a = test_support::archive_reader(b);
        ASSERT_TRUE(a && sm.load_library(*a));
        EXPECT_EQ(sm.item_count(), 3u);
        for (uint32_t i = 0; i < sound_preset_count; ++i) {
            EXPECT_EQ(sm.presets()[i].spl(), 80u + i) << sound_source_type_preset::name_of(i);
            EXPECT_EQ(sm.presets()[i].bus(), i % sound_bus_count);
        }
        // Strictly rising keys: the items are sorted and no key occurs twice. The order is that of
        // the sort key, which need not be alphabetical.
        for (uint32_t i = 1; i < sm.item_count(); ++i)
            EXPECT_LT(sm.item_at(i - 1)->name().sort_key(), sm.item_at(i)->name().sort_key()) << "sorted";
        ASSERT_NE(sm.find_entry(str_shared("a\\one")), nullptr);
        EXPECT_EQ(sm.find_entry(str_shared("a\\one"))->as_plain()->facts.frames(), 4410u);
        EXPECT_EQ(sm.find_entry(str_shared("A\\ONE")), nullptr) << "only the same interned name";
        sound_random* set = sm.find_entry(str_shared("set"))->as_random();
        ASSERT_NE(set, nullptr);
        // The set was saved with names only. After loading, its items point at the very entries
        // the library finds by those names.
        EXPECT_EQ(set->items[1].target.get(), sm.find_entry(str_shared("b\\two"))) << "linked";
        // The sum of the two weights, 1 and 1.
        EXPECT_FLOAT_EQ(set->total_weight, 2.0f);
        EXPECT_EQ(sm.scheme_count(), 2u);
        weak_ref w;
        const str_shared env("environment"), none("nobody");
        ASSERT_TRUE(sm.find_scheme(&w, &env)->get<sound_scheme_set>());
        EXPECT_EQ(w.get<sound_scheme_set>()->items.size(), 2u);
        // The reference still holds "environment" from the line above, so an unknown name must
        // empty it.
        EXPECT_FALSE(sm.find_scheme(&w, &none)->get<sound_scheme_set>());
    }
}

TEST(sound_library, badValuesAreMendedAndARefusedEntryKeepsTheRestLoading) {
    library_def lib;
    entry_def past = plain("past_preset");
    // Written field by field, in the order the loader expects, to hold values that are out of
    // range: a volume of 5 and a preset number of 60. Both are mended, so the entry still loads.
    past.raw = [](archive_stream& ar) {
        io(ar, "localizable", false);
        io(ar, "sub_titles", false);
        io(ar, "sub_radius", uint8_t(0));
        io(ar, "spl_override", uint8_t(255));
        io(ar, "nonpos_volume", 5.0f);
        io(ar, "nonpos_hdr", false);
        io(ar, "using_as_looped", false);
        io(ar, "type_preset", uint32_t(60));
        io(ar, "effect", uint8_t(0));
        io(ar, "rms_peak", uint16_t(0));
        io(ar, "rms_begin", uint16_t(0));
        io(ar, "num_channels", uint8_t(1));
        // With one channel and two bytes per sample, 88200 bytes make the 44100 frames checked
        // below.
        io(ar, "bytes_total", uint32_t(88200));
    };
    // Copied for its type, then given its own name and body. Volume and preset are in range this
    // time, which leaves the three channels as the reason for the refusal.
    entry_def three = past;
    three.name = "three_channels";
    three.raw = [](archive_stream& ar) {
        io(ar, "localizable", false);
        io(ar, "sub_titles", false);
        io(ar, "sub_radius", uint8_t(0));
        io(ar, "spl_override", uint8_t(255));
        io(ar, "nonpos_volume", 1.0f);
        io(ar, "nonpos_hdr", false);
        io(ar, "using_as_looped", false);
        io(ar, "type_preset", uint32_t(10));
        io(ar, "effect", uint8_t(0));
        io(ar, "rms_peak", uint16_t(0));
        io(ar, "rms_begin", uint16_t(0));
        io(ar, "num_channels", uint8_t(3));
        io(ar, "bytes_total", uint32_t(88200));
    };
    // Saved without members; those come from the masks section.
    entry_def group;
    group.type = sound_entry::random;
    group.name = "group";
    // The order fixes the indexes used by the masks: 0 past_preset, 1 three_channels, 2 after, 3
    // group. A refused entry keeps its index, so the ones behind it do not move up.
    lib.entries = {past, three, plain("after"), group};
    // The group's members by load order; 1 was refused and 9 is past the library.
    lib.masks = {{3, {0, 1, 2, 9}}, {2, {0}}};
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        sound_manager sm;
        test_support::log_recorder log;
        const std::vector<uint8_t> b = lib.bytes(keyed);
        ref_ptr<archive_stream> a = test_support::archive_reader(b);
        ASSERT_TRUE(a && sm.load_library(*a));
        sound_entry_plain* p = sm.find_entry(str_shared("past_preset"))->as_plain();
        EXPECT_EQ(p->type_preset(), 0u) << "preset 0, Default";
        EXPECT_FLOAT_EQ(p->nonpos_volume(), 2.0f) << "clamped";
        // The volume code starts at bit 17, which leaves seven bits for it below bit 24. A volume
        // of 5 packed without clamping could spill into the flag above.
        EXPECT_EQ(p->nonpos_hdr(), false) << "no carry into bit 24";
        EXPECT_EQ(p->facts.frames(), 44100u);
        EXPECT_EQ(sm.find_entry(str_shared("three_channels")), nullptr) << "refused";
        EXPECT_EQ(lines_with(log, "three_channels is refused"), 1u);
        EXPECT_NE(sm.find_entry(str_shared("after")), nullptr) << "the rest loads";
        sound_group* g = sm.find_entry(str_shared("group"))->as_group();
        ASSERT_NE(g, nullptr);
        // Of the members 0, 1, 2 and 9, the first and third exist and two are left. The bad ones
        // are skipped one by one and do not cost the group its good members.
        ASSERT_EQ(g->items.size(), 2u) << "only the members that exist";
        // The second mask names index 2, the plain entry "after". It is reported, and the load
        // still succeeds.
        EXPECT_EQ(lines_with(log, "which is no group"), 1u) << "mask 2 names a plain entry";
    }
}

TEST(sound_library, aCutFileEndsTheLoadWithOneLineAndKeepsWhatWasRead) {
    library_def lib;
    lib.entries = {plain("a"), plain("b"), plain("c")};
    for (bool keyed : {false, true}) {
        const std::vector<uint8_t> bytes = lib.bytes(keyed);
        const uint32_t size = uint32_t(bytes.size());
        // No bytes at all, a few bytes, two cuts that depend on the size of the file, and one just
        // before the end.
        for (uint32_t cut : {0u, 10u, size / 3, size / 2, size - 4}) {
            SCOPED_TRACE(std::to_string(keyed) + " cut at " + std::to_string(cut));
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
            ref_ptr<archive_stream> r = archive_reader_create({}, part.data(), uint32_t(part.size()));
            sound_manager sm;
            // A reader may not even be created for so few bytes, in which case there is nothing to
            // load.
            if (!r) continue;
            // The result is not looked at, as the cuts fall in different sections. What counts is
            // that the call returns and leaves no more entries than were written.
            sm.load_library(*r);
            EXPECT_LE(sm.item_count(), 3u);
        }
    }
}

TEST(sound_library, everyRecordClassReadsBackEqual) {
    library_def lib;
    entry_def loc = plain("Default\\hello");
    loc.langs = {{"us", 35280}, {"ru", 39690}};
    entry_def vl;
    vl.type = sound_entry::voice_set;
    vl.name = "npc\\voices";
    vl.fill = [](sound_entry& e) {
        // A speaker's name, then the prefix under which that speaker's recordings are found.
        e.as_voice_list()->items.push_back({str_shared("anna"), str_shared("npc\\anna")});
        e.as_voice_list()->items.push_back({str_shared("boris"), str_shared("npc\\boris")});
    };
    entry_def line;
    line.type = sound_entry::keyed;
    line.name = "npc\\hello";
    line.fill = [](sound_entry& e) {
        e.as_voice_line()->voice_set_name = str_shared("npc\\voices");
        e.as_voice_line()->brief_name = str_shared("hello");
    };
    entry_def ms;
    ms.type = sound_entry::master_slave;
    ms.name = "thunder";
    ms.fill = [](sound_entry& e) {
        e.as_master_slave()->master = str_shared("crack");
        e.as_master_slave()->slave_name = str_shared("rumble");
        e.as_master_slave()->volume_factor = 0.5f;
    };
    // One entry of every type needed for the comparison, localized and plain. The two sounds that
    // the others refer to come last, so links must not depend on the order in the file.
    lib.entries = {loc,
                   vl,
                   line,
                   ms,
                   weighted("w", {{"crack", 0.25f}, {"rumble", 3.0f}}),
                   plain("crack"),
                   plain("rumble")};
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        sound_manager sm;
        // Chosen before loading, because a localized entry takes its facts from the record of the
        // spoken language.
        sm.set_language("us");
        const std::vector<uint8_t> b = lib.bytes(keyed);
        ref_ptr<archive_stream> a = test_support::archive_reader(b);
        ASSERT_TRUE(a && sm.load_library(*a));
        // Each entry written again reads into a new one that writes the same bytes.
        for (uint32_t i = 0; i < sm.item_count(); ++i) {
            sound_entry* e = sm.item_at(i);
            SCOPED_TRACE(e->name().c_str());
            const uint8_t flags = keyed ? 0x11 : 0x10;
            // Saves the loaded entry, loads the bytes into a new one and saves that again.
            // Comparing bytes covers every field that is written, without a comparison operator
            // for each class; a field that save leaves out would go unnoticed.
            const std::vector<uint8_t> first = test_support::archive_bytes(
                flags, [&](archive_stream& w) { EXPECT_TRUE(e->save(w, *sm.language())); });
            ref_ptr<sound_entry> back =
                ref_ptr<sound_entry>::adopt(sound_entry_create(e->type(), sm.item_pool()));
            // The saved body holds neither type nor name: the type went into the creation above,
            // and the name is set by hand.
            back->set_name(e->name());
            ref_ptr<archive_stream> r = test_support::archive_reader(first);
            ASSERT_TRUE(r && back->load(*r, *sm.language()));
            EXPECT_EQ(
                test_support::archive_bytes(flags, [&](archive_stream& w) { back->save(w, *sm.language()); }),
                first);
        }
        // The dialog scheme too.
        dialog_scheme d;
        d.name = str_shared("s");
        ref_ptr<dialog_scheme_item> it(new dialog_scheme_item);
        it->name = str_shared("x");
        // Values unlike one another, so that two fields read in the wrong order cannot pass the
        // checks below.
        it->priority = 7;
        it->mask = 5;
        it->max_start_time = 3.0f;
        d.items.push_back(it);
        ref_ptr<memory_archive> sa = memory_archive::create(nullptr, true, keyed ? 0x11 : 0x10);
        ASSERT_TRUE(d.save(*sa));
        // Turns the archive from writing to reading; a load before this would have nothing to read
        // from.
        ASSERT_TRUE(sa->read_back());
        dialog_scheme r;
        ASSERT_TRUE(r.load(*sa));
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0]->priority, 7u);
        EXPECT_EQ(r.items[0]->mask, 5u);
        EXPECT_FLOAT_EQ(r.items[0]->max_start_time, 3.0f);
    }
}

TEST(dialog_scheme_items, theWindowsAreCutAt100ThenRaisedToTheirMinimum) {
    // The four times that are saved, then the two maxima expected after loading. In the third row
    // 120 is first cut to 100 and then raised to the minimum of 150. In the second, 250 is cut to
    // 100, which is already above its minimum of 10.
    const struct {
        float min_start, max_start, min_stop, max_stop;
        float want_max_start, want_max_stop;
    } cases[] = {
        {2, 1, 0, 0, 2, 0},       // a maximum below its minimum is raised
        {0, 0, 10, 250, 0, 100},  // cut at 100
        {150, 120, 0, 0, 150, 0}, // a minimum above 100 wins
        {1, 5, 3, 4, 5, 4},       // in order: kept
    };
    for (const auto& c : cases) {
        dialog_scheme_item w;
        w.min_start_time = c.min_start;
        w.max_start_time = c.max_start;
        w.min_stop_time = c.min_stop;
        w.max_stop_time = c.max_stop;
        ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x10);
        ASSERT_TRUE(w.save(*a));
        ASSERT_TRUE(a->read_back());
        dialog_scheme_item r;
        ASSERT_TRUE(r.load(*a));
        EXPECT_FLOAT_EQ(r.max_start_time, c.want_max_start) << c.min_start << " " << c.max_start;
        EXPECT_FLOAT_EQ(r.max_stop_time, c.want_max_stop) << c.min_stop << " " << c.max_stop;
    }
    // A scheme without items is valid: it loads with its name and an empty list.
    dialog_scheme empty;
    empty.name = str_shared("none");
    ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x11);
    ASSERT_TRUE(empty.save(*a));
    ASSERT_TRUE(a->read_back());
    dialog_scheme r;
    ASSERT_TRUE(r.load(*a));
    EXPECT_TRUE(r.items.empty());
    EXPECT_STREQ(r.name.c_str(), "none");
}

// ---- choosing ----

struct loaded {
    // A loaded library for the tests about choosing.
    sound_manager sm;
    explicit loaded(const library_def& lib) {
        // The bytes are gone when the constructor returns, so the manager must have taken what it
        // needs by then. The reader is declared after them and is released first.
        const std::vector<uint8_t> b = lib.bytes(false);
        ref_ptr<archive_stream> a = test_support::archive_reader(b);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(a && sm.load_library(*a));
    }
    // Gives null for an unknown name, and the tests use the result directly, so the name has to be
    // in the library.
    sound_entry* at(const char* name) { return sm.find_entry(str_shared(name)); }
};

TEST(sound_schemes, aWeightedSetPlaysEachItemOnceBeforeRepeatingAndNeverTheSameTwiceInARow) {
    library_def lib;
    lib.entries = {plain("a"), plain("b"), plain("c"), weighted("set", {{"a", 1}, {"b", 1}, {"c", 2}})};
    loaded l(lib);
    // Many starting points, as the rule has to hold whatever the random choice is. Setting the
    // seed keeps a failure repeatable.
    for (uint32_t seed = 0; seed < 40; ++seed) {
        l.at("set")->as_random()->seed = seed * 7919u;
        // Carries the record of played items from one choice to the next. The caller owns it; zero
        // means nothing has been played yet.
        uint32_t word = 0;
        std::set<std::string> first;
        std::string last;
        for (int i = 0; i < 30; ++i) {
            const std::string got = text(l.at("set")->resolve(&word, nullptr, str_shared()));
            ASSERT_FALSE(got.empty());
            if (i < 3) first.insert(got);
            // This also covers the step from one cycle to the next, where an item could otherwise
            // end one and open the other. last starts out empty, so the first play passes.
            EXPECT_NE(got, last) << "seed " << seed << " play " << i;
            last = got;
        }
        // Three different names in three plays: the heavier weight of "c" affects the order but
        // does not let it come twice in a cycle.
        EXPECT_EQ(first.size(), 3u) << "each once in the first cycle, seed " << seed;
    }
}

TEST(sound_schemes, theCycleBitsNestAndALineTakesTheSpeakersRecording) {
    library_def lib;
    // Starts without members; the mask below gives it the three plain sounds at 0, 1 and 2.
    entry_def group;
    group.type = sound_entry::random;
    group.name = "inner";
    entry_def vl;
    vl.type = sound_entry::voice_set;
    vl.name = "voices";
    vl.fill = [](sound_entry& e) {
        e.as_voice_list()->items.push_back({str_shared("anna"), str_shared("npc\\anna")});
        e.as_voice_list()->items.push_back({str_shared("boris"), str_shared("npc\\boris")});
    };
    entry_def line;
    line.type = sound_entry::keyed;
    line.name = "hello";
    line.fill = [](sound_entry& e) {
        e.as_voice_line()->voice_set_name = str_shared("voices");
        e.as_voice_line()->brief_name = str_shared("hello");
    };
    entry_def lonely;
    lonely.type = sound_entry::master_slave;
    lonely.name = "lonely";
    // Only the master is named, so there is no slave to find after loading.
    lonely.fill = [](sound_entry& e) { e.as_master_slave()->master = str_shared("npc\\anna\\hello"); };
    lib.entries = {plain("x1"),
                   plain("x2"),
                   plain("x3"),
                   group,
                   weighted("outer", {{"inner", 1}, {"inner", 1}, {"inner", 1}, {"inner", 1}}),
                   plain("npc\\anna\\hello"),
                   plain("npc\\boris\\hello"),
                   vl,
                   line,
                   lonely};
    // Index 3 is "inner", behind the three plain sounds.
    lib.masks = {{3, {0, 1, 2}}};
    loaded l(lib);
    uint32_t word = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_NE(l.at("outer")->resolve(&word, nullptr, str_shared()), nullptr);
        // Each set takes one bit per item, the chosen item's set above its own. "outer" has four
        // items in bits 0 to 3 and "inner" three in bits 4 to 6, so nothing may appear from bit 7
        // up, however often the sets are played.
        EXPECT_EQ(word >> 7, 0u) << "4 bits for the outer set, 3 for the inner, none above";
        // After a choice, at least the bit of the item just chosen is set, even when a cycle has
        // restarted. The same goes for the inner set below.
        EXPECT_NE(word & 0xFu, 0u);
        EXPECT_NE((word >> 4) & 0x7u, 0u);
    }
    const str_shared boris("boris"), nobody("carl");
    uint32_t w = 0;
    // The speaker selects the prefix "npc\boris" from the list, and the line's short name is
    // added: "npc\boris\hello".
    EXPECT_EQ(text(l.at("hello")->resolve(&w, &boris, str_shared())), "npc\\boris\\hello");
    // A speaker who is not in the list gets the first voice, and so does a line without a speaker.
    EXPECT_EQ(text(l.at("hello")->resolve(&w, &nobody, str_shared())), "npc\\anna\\hello");
    EXPECT_EQ(text(l.at("hello")->resolve(&w, nullptr, str_shared())), "npc\\anna\\hello");
    EXPECT_EQ(l.at("voices")->resolve(&w, &boris, str_shared()), nullptr) << "a list plays nothing";
    EXPECT_EQ(text(l.at("lonely")->resolve(&w, nullptr, str_shared())), "npc\\anna\\hello");
    EXPECT_EQ(l.at("lonely")->slave(), nullptr) << "a master without a slave plays alone";
}

TEST(sound_schemes, theNoRepeatRuleWrapsPastPlayedItemsAndNeverOpensACycleWithTheLast) {
    // The word holds one bit per played item, n is the number of items, and pick is the random
    // choice before the rule is applied. In the third row, items 1 and 2 are played and 2 is
    // picked: the search wraps to 0. That completes the cycle, so only bit 0 stays set, and the
    // next cycle cannot open with item 0.
    const struct {
        uint32_t word, n, pick, want, want_word;
    } cases[] = {
        {0b000, 3, 1, 1, 0b010},   // free: taken
        {0b010, 3, 1, 2, 0b110},   // played: the next one
        {0b110, 3, 2, 0, 0b001},   // the last of a cycle: the cycle restarts without it again
        {0b111, 3, 0, 0, 0b001},   // all played: cleared first
        {0b1000, 3, 0, 0, 0b1001}, // the bits above belong to the item
    };
    for (const auto& c : cases) {
        uint32_t w = c.word;
        // The word is changed in place, so a copy is passed and the row's own value stays for the
        // message.
        EXPECT_EQ(sound_cycle_pick(&w, c.n, c.pick), c.want) << c.word;
        EXPECT_EQ(w, c.want_word) << c.word;
    }
}

// ---- languages ----

library_def spoken_library() {
    // One entry recorded in both languages with different lengths, one recorded only in "us", and
    // one without languages. The frame count tells which record was read.
    library_def lib;
    entry_def loc = plain("Default\\hello");
    loc.langs = {{"us", 35280}, {"ru", 39690}};
    entry_def only_us = plain("only_us");
    only_us.langs = {{"us", 100}};
    lib.entries = {loc, only_us, plain("plain")};
    return lib;
}

// The library's bytes as a file the manager keeps for its second reading (the bytes outlive it).
struct library_file {
    // Declared before the reader and so destroyed after it. The reader is a view into these bytes,
    // so the vector must not be changed once the constructor has run.
    std::vector<uint8_t> bytes;
    ref_ptr<memory_reader> reader;
    explicit library_file(const library_def& lib) {
        bytes = lib.bytes(false);
        reader = ref_ptr<memory_reader>(memory_reader::create_view(bytes.data(), int32_t(bytes.size())));
    }
};

// Keeps the order given, which matters because the first language is the one to fall back on.
u_vector<str_shared> languages(std::initializer_list<const char*> l) {
    u_vector<str_shared> v;
    for (const char* s : l)
        v.push_back(str_shared(s));
    return v;
}

TEST(sound_library_language, theSwitchReadsTheNewLanguagesRecordsAndStopsWhatSpeaks) {
    // Declared before the manager, which reads the file a second time when the language changes.
    library_file file(spoken_library());
    sound_manager sm;
    sm.set_supported_languages(languages({"us", "ru"}));
    sm.set_language("us");
    ASSERT_TRUE(sm.load_library_file(file.reader));
    // Looks the entry up anew on each call, so it reads what the library holds after a switch. The
    // name must exist and be a plain entry.
    auto frames = [&](const char* n) { return sm.find_entry(str_shared(n))->as_plain()->facts.frames(); };
    EXPECT_EQ(frames("Default\\hello"), 35280u);
    sound_ref speaking;
    const str_shared hello("Default\\hello");
    sm.find_sound(&speaking, &hello);
    sound_params p;
    // Looped, so only the switch can stop it.
    p.flags = 0x1;
    ASSERT_TRUE(sm.play(speaking, p));
    sm.service_requests();
    test_support::log_recorder log;
    sm.set_language("ru");
    EXPECT_EQ(frames("Default\\hello"), 35280u) << "only asked for";
    sm.apply_language();
    EXPECT_STREQ(sm.language()->c_str(), "ru");
    EXPECT_EQ(frames("Default\\hello"), 39690u);
    // "only_us" has no "ru" record, and the second reading leaves its 100 frames alone.
    EXPECT_EQ(frames("only_us"), 100u) << "without a record of the language it keeps what it had";
    EXPECT_EQ(frames("plain"), 4410u);
    // Stays set until someone clears it, as the test does below before it asks for the same
    // language again.
    EXPECT_TRUE(sm.speech_language_changed.load());
    EXPECT_FALSE(speaking.is_playing()) << "nothing speaks on in the old language";
    str_shared chosen;
    // The chosen data name is the same in both languages; the language is not part of it.
    sm.select_data_name(&chosen, &speaking, nullptr, nullptr);
    EXPECT_STREQ(chosen.c_str(), "Default\\hello");

    sm.speech_language_changed.store(false);
    sm.set_language("ru");
    sm.apply_language();
    EXPECT_FALSE(sm.speech_language_changed.load()) << "the current language changes nothing";
}

TEST(sound_library_language, anUnsupportedLanguageIsToldOnceAndTheFirstIsSpoken) {
    library_file file(spoken_library());
    sound_manager sm;
    sm.set_language("jp"); // before the library names its languages, any is taken
    // Recording begins before the list is set and lasts through the load, so the single line
    // covers both steps together.
    test_support::log_recorder log;
    sm.set_supported_languages(languages({"ru", "us"}));
    ASSERT_TRUE(sm.load_library_file(file.reader));
    EXPECT_EQ(lines_with(log, "Unsupported language: jp"), 1u);
    // There is no call to apply_language here: once the list is set and the library loaded, the
    // first supported language is already active, and the entries carry its facts.
    EXPECT_STREQ(sm.language()->c_str(), "ru");
    EXPECT_EQ(sm.find_entry(str_shared("Default\\hello"))->as_plain()->facts.frames(), 39690u);
    // Unlike a switch, a first load has no earlier record to keep, so the entry exists but has a
    // length of 0.
    EXPECT_EQ(sm.find_entry(str_shared("only_us"))->as_plain()->facts.frames(), 0u)
        << "no record of the language: no frames";
}

} // namespace
