// Texts in every language: the table code of a language's characters, the file's damaged forms,
// the language commands, the number cache, the markup and its key glyphs, and the layout of texts
// into rectangles.
#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "testing/log_recorder.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"
#include "ui/text/stable_file.h"
#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A table of ASCII (1 to 127 as themselves) and a few further characters after it.
struct coded_table {
    stable* t = stable::create();
    // The further characters follow the ASCII ones, so the first of extra has index 128 when there
    // is no padding.
    explicit coded_table(std::u16string extra = u"", uint32_t pad_to = 0) {
        for (uint16_t i = 0; i < 128; ++i)
            t->chars().push_back(i);
        // Fills up to pad_to with distinct characters, so that a test can reach high indexes:
        // index 224 holds 0x4EE0. A pad_to of 128 or less adds nothing.
        while (t->chars().size() < pad_to)
            t->chars().push_back(uint16_t(0x4E00 + t->chars().size()));
        for (char16_t c : extra)
            t->chars().push_back(uint16_t(c));
        // Run after the last character is in, so that it covers the whole list.
        t->index_chars();
    }
    // A test that puts this table in g_stable has to point g_stable elsewhere again, as the table
    // goes with this object.
    ~coded_table() { stable::destroy(t); }
    void add(const char* key, const char* text) { ASSERT_TRUE(t->set(str_shared(key), str_shared(text))); }
};

// The table code of a UTF-16 text in the table.
std::string table_code_of(stable& t, const std::u16string& s) {
    std::vector<uint16_t> w(s.begin(), s.end());
    // encode takes no length, so the text needs its closing zero.
    w.push_back(0);
    const str_shared e = t.encode(w.data());
    return e.c_str() ? e.c_str() : "";
}

std::u16string wide_of(stable& t, const char* text) {
    // Room for 4095 characters and the zero, the same limit the tests below expect for long texts
    // and names.
    uint16_t buf[4096];
    const uint32_t n = t.decode(text, buf, 4096);
    return std::u16string(buf, buf + n);
}

// The size written may differ from the payload's, which is how the damaged files below are made.
void put_lng_chunk(std::vector<uint8_t>& out, uint32_t id, const std::string& payload, uint32_t size_said) {
    for (uint32_t v : {id, size_said})
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
}

// ---- table code ----------------------------------------------------------------------------------

TEST(table_code, indexesPastTheByteRangeTakeALeadAndATrailByte) {
    // One byte holds indexes 1 to 223. Past that the index is 224 + (lead - 224) * 255 + (trail -
    // 1): E0 01 is 224, E0 FF is 478 and E1 01 is 479, the last one in this table of 480. The
    // trail is never 0, which would end the text.
    coded_table s(u"", 480);
    const struct {
        uint32_t index;
        std::string bytes;
    } cases[] = {
        {1, "\x01"}, {127, "\x7f"}, {223, "\xdf"}, {224, "\xe0\x01"}, {478, "\xe0\xff"}, {479, "\xe1\x01"},
    };
    for (const auto& c : cases) {
        const char16_t ch = char16_t(s.t->chars()[c.index]);
        EXPECT_EQ(table_code_of(*s.t, std::u16string(1, ch)), c.bytes) << c.index;
        EXPECT_EQ(wide_of(*s.t, c.bytes.c_str()), std::u16string(1, ch)) << c.index;
        // Two bytes at most and the closing zero.
        char first[3];
        // The "x" behind the character shows that the copy stops after the first one.
        EXPECT_EQ(stable::copy_first_char((c.bytes + "x").c_str(), first), c.bytes.size()) << c.index;
        EXPECT_EQ(std::string(first), c.bytes);
    }
}

TEST(table_code, whatTheTableLacksBecomesItsStandIn) {
    coded_table with(u"\xf8ff");
    EXPECT_EQ(table_code_of(*with.t, u"a\x0416"), std::string("a") + char(128)) << "the stand-in's index";
    // Without a stand-in the index past the table is written; it decodes as the stand-in.
    coded_table without;
    // This table has 128 characters, so 128 is the first index past its end.
    EXPECT_EQ(table_code_of(*without.t, u"\x0416"), std::string(1, char(128)));
    EXPECT_EQ(wide_of(*without.t, "\x80"), u"\xf8ff");
    // 224 + 3 * 255 + 4 = 993, far past the 128 characters.
    EXPECT_EQ(wide_of(*without.t, "\xe3\x05"), u"\xf8ff") << "an index past the table";
    // A lead byte without its trail ends the text.
    EXPECT_EQ(wide_of(*without.t, "ab\xe0"), u"ab");
    EXPECT_EQ(table_code_of(*without.t, u""), "");
}

TEST(table_code, decodingKeepsToTheBufferAndAlwaysEndsIt) {
    coded_table s;
    uint16_t buf[4] = {9, 9, 9, 9};
    // The capacity counts the closing zero: 1 leaves room for no character, 4 for three.
    EXPECT_EQ(s.t->decode("abc", buf, 1), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 9) << "capacity 1 writes only the zero";
    EXPECT_EQ(s.t->decode("abcdef", buf, 4), 3u);
    EXPECT_EQ(buf[3], 0);
    char first[3] = {'x', 'x', 'x'};
    // Nothing is copied from an empty text, but the buffer is still ended.
    EXPECT_EQ(stable::copy_first_char("", first), 0u);
    EXPECT_EQ(first[0], 0);
    // A lead byte copies two bytes whatever its trail holds.
    EXPECT_EQ(stable::copy_first_char("\xff\xff", first), 2u);
    EXPECT_EQ(stable::copy_first_char("\xe5\x01z", first), 2u);
}

// ---- the table -----------------------------------------------------------------------------------

TEST(string_table, aLookupFindsByHandleMovesItsEntryForwardAndAMissReturnsTheKey) {
    coded_table s;
    // Three keys in one bucket: the last added heads it.
    std::vector<str_shared> same;
    // Looks for keys until three fall into the first one's bucket; the bound ends the search
    // should there be too few.
    for (int i = 0; same.size() < 3 && i < 200000; ++i) {
        str_shared k(("k" + std::to_string(i)).c_str());
        if (same.empty() || k.crc() % stable::bucket_count == same[0].crc() % stable::bucket_count)
            same.push_back(k);
    }
    ASSERT_EQ(same.size(), 3u);
    for (const str_shared& k : same)
        ASSERT_TRUE(s.t->add(k, str_shared("text")));
    const uint32_t b = same[0].crc() % stable::bucket_count;
    EXPECT_EQ(s.t->bucket(b)->key, same[2]);
    // Starts at neither 0 nor 1, so the check below proves that lookup writes it.
    int32_t found = 7;
    // The first key added is at the end of the chain, so this lookup has to walk past the other
    // two. It also reorders the chain: a lookup changes the table.
    EXPECT_EQ(s.t->lookup(same[0], found), str_shared("text"));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(s.t->bucket(b)->key, same[0]) << "found entries move to the head of their chain";
    const str_shared missing("not there");
    // A miss hands the key itself back, so a caller has to read the flag to tell it from a text.
    EXPECT_EQ(s.t->lookup(missing, found), missing);
    EXPECT_EQ(found, 0);
    s.t->lookup(str_shared(""), found);
    EXPECT_EQ(found, 0);
    // A later entry of a key shadows the earlier one.
    ASSERT_TRUE(s.t->add(same[1], str_shared("later")));
    EXPECT_EQ(s.t->lookup(same[1], found), str_shared("later"));
}

TEST(string_table, aFileThatCannotBeOpenedLeavesTheTableAsItWas) {
    coded_table s;
    s.add("$loading", "Loading");
    test_support::log_recorder log;
    // The failed open comes before anything is dropped, so the old text stays and the name doesn't
    // become "zz".
    EXPECT_FALSE(s.t->load("zz"));
    EXPECT_TRUE(log.has_line("begin stable::load(zz)"));
    EXPECT_TRUE(log.has_line("fail stable::load(zz)"));
    int32_t found = 0;
    EXPECT_EQ(s.t->lookup(str_shared("$loading"), found), str_shared("Loading"));
    EXPECT_TRUE(s.t->name().empty());
}

TEST(string_table, damagedFilesAreCutWithOneLineEach) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line; // part of the one line said
        const char* key;
        const char* text; // null: not found
        uint32_t chars;
    } cases[] = {
        {"a chunk size past the file",
         [] {
             std::vector<uint8_t> b;
             put_lng_chunk(b, 0, "\1", 0x7FFFFFF0u);
             return b;
         }(),
         "chunk 0 says 2147483632 bytes", "k", nullptr, 0},
        {"an unended last string",
         [] {
             std::vector<uint8_t> b;
             // The text runs to the end of the file without its zero; "vv" is kept and the missing
             // end is reported.
             put_lng_chunk(b, 2, std::string("k\0vv", 4), 4);
             return b;
         }(),
         "the last string has no end", "k", "vv", 0},
        {"a text ending in a lead byte",
         [] {
             std::vector<uint8_t> b;
             // The byte after the lead is the text's closing zero and can't serve as a trail, so
             // the lead is dropped and "ab" stays.
             put_lng_chunk(b, 2, std::string("k\0ab\xe1\0", 6), 6);
             return b;
         }(),
         "the text of 'k' ends in a lead byte", "k", "ab", 0},
        {"more characters than the table holds",
         [] {
             std::vector<uint8_t> b;
             // Two bytes a character, so 65540 of them: five more than the 65535 that are kept.
             put_lng_chunk(b, 1, std::string(2 * 65540, 'a'), 2 * 65540);
             return b;
         }(),
         "65540 characters, the first 65535 are kept", "k", nullptr, 65535},
    };
    for (const auto& c : cases) {
        // Starts with 128 characters, yet files without a character chunk end with 0: read drops
        // what the table held.
        coded_table s;
        test_support::log_recorder log;
        s.t->read(c.bytes.data(), uint32_t(c.bytes.size()), "ru");
        uint32_t said = 0;
        // Counts just the lines with the file's prefix, so the begin and end lines of the load
        // don't matter.
        for (const std::string& l : log.lines())
            if (l.rfind("! stable_ru.lng: ", 0) == 0) {
                ++said;
                EXPECT_NE(l.find(c.line), std::string::npos) << c.what << ": " << l;
            }
        // Exactly one line: damage is neither passed over in silence nor reported twice.
        EXPECT_EQ(said, 1u) << c.what;
        EXPECT_TRUE(log.has_line("end stable::load(ru)")) << c.what;
        int32_t found = 0;
        const str_shared t = s.t->lookup(str_shared(c.key), found);
        if (c.text) {
            EXPECT_EQ(found, 1) << c.what;
            EXPECT_STREQ(t.c_str(), c.text) << c.what;
        } else {
            EXPECT_EQ(found, 0) << c.what;
        }
        EXPECT_EQ(s.t->chars().size(), c.chars) << c.what;
    }
}

// ---- the language commands ---------------------------------------------------------------------

struct language_fixture : ::testing::Test {
    // Replaces the engine's language list and choice, so that "us" and "ru" are the known
    // languages whatever the program was set up with.
    void SetUp() override {
        ui_module_register();
        saved_languages = g_engine.languages;
        saved_language = g_engine.language;
        g_engine.languages = {{0, "us", 1}, {0, "ru", 1}};
        g_engine.language = "us";
    }
    void TearDown() override {
        // A switch leaves its table waiting here for the engine to install. The exchange takes it
        // over and empties the slot, so it is destroyed once and the next test finds none.
        if (istring_table* t = g_engine.pending_stable.exchange(nullptr))
            stable::destroy(static_cast<stable*>(t));
        g_engine.languages = saved_languages;
        g_engine.language = saved_language;
        g_engine.language_changed = 0;
    }
    std::vector<language_entry> saved_languages;
    std::string saved_language;
};

TEST_F(language_fixture, langTextSwitchesKnownLanguagesOnlyAndIsSaved) {
    test_support::log_recorder log;
    console* c = console::instance();
    // Without an argument the command prints the current language.
    c->execute("lang_text");
    EXPECT_TRUE(log.has_line("- lang_text us"));
    c->execute("lang_text us");
    EXPECT_EQ(g_engine.pending_stable.load(), nullptr) << "the same language does nothing";
    c->execute("lang_text xx");
    EXPECT_TRUE(log.has_line("Unsupported language: xx"));
    // A refused language leaves both the choice and the waiting table as they were.
    EXPECT_EQ(g_engine.language, "us");
    EXPECT_EQ(g_engine.pending_stable.load(), nullptr);
    c->execute("lang_text RU");
    EXPECT_EQ(g_engine.language, "ru") << "the argument is lower-cased";
    // The new table waits in the slot when the command returns; putting it in g_stable is a
    // separate step, install_pending_stable.
    EXPECT_NE(g_engine.pending_stable.load(), nullptr);
    EXPECT_NE(c->save_text().find("lang_text ru\r\n"), std::string::npos);
    // "retranslate" changes nothing and needs no argument.
    log.clear();
    // Kept to compare the pointer: the same one afterwards means that no other table was read in
    // its place.
    istring_table* waiting = g_engine.pending_stable.load();
    c->execute("retranslate");
    EXPECT_EQ(g_engine.language, "ru");
    EXPECT_EQ(g_engine.pending_stable.load(), waiting);
    // A load logs lines with "stable" in them, so their absence shows that no file was read.
    for (const std::string& l : log.lines())
        EXPECT_EQ(l.find("stable"), std::string::npos) << l;
}

// A table read for a language that is no longer wanted is destroyed, never installed.
TEST_F(language_fixture, aTableOfAnEarlierSwitchIsNeverInstalled) {
    stable* before = g_stable;
    g_stable = stable::create();
    stable* shown = g_stable;
    g_engine.set_text_language("ru");
    // Emptying the slot by hand stands for a read that hasn't finished when the language changes
    // again.
    istring_table* in_flight = g_engine.pending_stable.exchange(nullptr); // still being read
    ASSERT_NE(in_flight, nullptr);
    g_engine.set_text_language("us");
    // The switch back may have left its own table; it has to go so that the slot is free for the
    // late one.
    if (istring_table* t = g_engine.pending_stable.exchange(nullptr))
        stable::destroy(static_cast<stable*>(t));
    // Now a "ru" table waits while the language is "us".
    g_engine.pending_stable.store(in_flight); // the earlier read lands late
    g_engine.install_pending_stable();
    EXPECT_EQ(g_stable, shown);
    // The slot is emptied even though the table isn't used, so it can't be picked up by a later
    // install.
    EXPECT_EQ(g_engine.pending_stable.load(), nullptr);
    stable::destroy(g_stable);
    g_stable = before;
}

// ---- the number cache --------------------------------------------------------------------------

TEST(number_cache, aNumberIsMadeOncePerLanguageWithItsSign) {
    coded_table ascii;
    stable* before = g_stable;
    g_stable = ascii.t;
    subtitle_manager m;
    const str_shared seven = m.number_text(7);
    EXPECT_STREQ(seven.c_str(), "7");
    // Equal handles: the second call gives the text made by the first.
    EXPECT_EQ(m.number_text(7), seven);
    EXPECT_STREQ(m.number_text(-3).c_str(), "-3");
    // One entry each for 7 and -3; asking for 7 again added none.
    EXPECT_EQ(m.number_cache_size(), 2u);
    // Another language's table puts its digits elsewhere: after the switch the text is made again.
    stable* other = stable::create();
    // Here "7" has index 1, "-" index 2 and "3" index 3, so 7 is written as 01 and -3 as 02 03.
    for (uint16_t c : {uint16_t(0), uint16_t(0x37), uint16_t(0x2d), uint16_t(0x33)})
        other->chars().push_back(c);
    other->index_chars();
    g_stable = other;
    EXPECT_EQ(m.number_text(7), seven) << "the cache holds the old table's text until it is freed";
    // Switching g_stable alone doesn't touch the cache, so a language change needs this call
    // before numbers are asked for again.
    m.reset();
    EXPECT_EQ(m.number_cache_size(), 0u);
    EXPECT_STREQ(m.number_text(7).c_str(), "\x01");
    EXPECT_STREQ(m.number_text(-3).c_str(), "\x02\x03");
    stable::destroy(other);
    g_stable = before;
}

// ---- markup and glyphs ---------------------------------------------------------------------------

struct fake_font final : text_font {
    float per_char = 10.0f; // pixels a character
    float height = 20.0f;   // of the 768-high space
    uint32_t mode = 0;
    const char* lang = "";
    // Counts characters, not bytes: a lead byte of 224 or more and its trail make one. A lead
    // right before the closing zero is stepped over alone, so the loop can't run past the end.
    float text_width(const char* text) override {
        uint32_t n = 0;
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++n)
            p += *p >= 224 && p[1] ? 2 : 1;
        return float(n) * per_char;
    }
    float line_height() override { return height; }
    uint32_t placement() override { return mode; }
    const char* language() override { return lang; }
};

// Stands for the input devices and the game's state. Tests set the fields and the markup code
// reads them through text_env, so no pad, keyboard or level is needed.
struct fake_env final : text_env {
    bool pad = false, sticks = false, shoulders = false, confirm = false;
    std::vector<std::pair<std::string, uint32_t>> actions = {{"wpn_fire", 5}, {"forward", 1}};
    std::vector<std::pair<uint32_t, int32_t>> keys; // action -> key code
    int32_t countdown = -1;
    float progress = 0.0f;
    std::u16string active_name = u"E", us_name = u"E";
    fake_font symbols, names;
    bool pad_active() override { return pad; }
    int32_t key_for_action(uint32_t action, bool) override {
        for (auto& k : keys)
            if (k.first == action) return k.second;
        // -1 says that the action has no key; the text then comes from "$key_not_defined".
        return -1;
    }
    uint32_t action_by_name(const char* name) override {
        for (auto& a : actions)
            if (a.first == name) return a.second;
        // 0 stands for an unknown name, so no entry in actions may use it.
        return 0;
    }
    // The buffer comes without its size; names set in a test have to be short.
    void key_display_name(uint32_t, bool active, uint16_t* out) override {
        const std::u16string& n = active ? active_name : us_name;
        std::copy(n.begin(), n.end(), out);
        out[n.size()] = 0;
    }
    bool language_available(const char*) override { return true; }
    bool sticks_swapped() override { return sticks; }
    // The interface asks the opposite question, so the flag is turned round.
    bool triggers_not_swapped() override { return !shoulders; }
    bool confirm_back_swapped() override { return confirm; }
    int64_t countdown_left_ms() override { return countdown; }
    float load_progress() override { return progress; }
    text_font* symbols_font() override { return &symbols; }
    text_font* key_font() override { return &names; }
};

struct markup_fixture : ::testing::Test {
    coded_table table{u"\x0416\xf8ff"};
    fake_env env;
    stable* before = g_stable;
    void SetUp() override {
        g_stable = table.t;
        text_layout_world_current().env = &env;
        text_layout_world_current().viewport_width = 1024.0f;
        text_layout_world_current().now_ms = 0;
        text_layout_world_current().japanese = false;
    }
    void TearDown() override {
        // The table and env are members and die after this, so the globals that point to them are
        // reset here first.
        g_stable = before;
        text_layout_world_current().env = nullptr;
    }
    // The runs of a text as "kind:text" (text decoded to ASCII, "?" for others).
    std::vector<std::string> runs(const char* text) {
        text_layout l;
        text_layout::split(l, text, table.t, text_layout_world_current().japanese, &env);
        std::vector<std::string> out;
        for (text_run& r : l.runs) {
            // split only finds the kinds; the glyph or text of a tag's run is filled in by this
            // second step.
            resolve_run_glyph(r, table.t, &env);
            std::string t;
            for (char16_t c : wide_of(*table.t, r.text.c_str() ? r.text.c_str() : ""))
                t += c < 128 ? char(c) : '?';
            // "+" marks a run glued to the one before it, "#" a tag written with "#".
            out.push_back(std::to_string(r.kind) + ":" + t + (r.glued ? "+" : "") + (r.press ? "#" : ""));
        }
        return out;
    }
};

TEST_F(markup_fixture, tagsBecomeTheirKindsAndGlyphs) {
    env.keys = {{5, 267}, {1, 263}};
    // More than 100 on purpose: the text stops at 99.
    env.progress = 150.0f;
    // 2100 ms are shown as 3, since a begun second counts as a whole one.
    env.countdown = 2100;
    using v = std::vector<std::string>;
    // An action's kind is its number, 5 for wpn_fire. A delay is 1000 plus its milliseconds, so
    // 250 gives 1250 and the unreadable "x" gives 1000. Tags ignore case, but "<br >" with a blank
    // is plain text, as is an unknown name or a lone "<".
    const struct {
        const char* text;
        v want;
    } cases[] = {
        {"Go now", {"0:Go ", "0:now"}},
        {"a<BR>b", {"0:a", "257:+", "0:b"}},
        {"a<br >b", {"0:a", "0:<br +", "0:>b"}},
        {"<stick_left_hold>", {"277:j"}},
        {"<#stick_left_hold>", {"277:j#"}},
        {"<time=x>", {"1000:"}},
        {"<time=250>", {"1250:"}},
        {"<load_progress>", {"0:99"}},
        {"<timer>", {"0:3"}},
        {"<money>", {"273:-"}},
        {"fire<wpn_fire>", {"0:fire", "5:A+"}},
        {"<forward> <#forward>", {"1:L", "0: ", "1:j#"}},
        {"1 < 2", {"0:1 ", "0:<", "0: ", "0:2"}},
        {"1<2", {"0:1", "0:<+", "0:2+"}},
        {"<nothing_known>", {"0:<nothing_known>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs(c.text), c.want) << c.text;
}

TEST_F(markup_fixture, glyphsFollowTheDeviceAndTheSwaps) {
    // Pad keys: 263 draws "L", 265 draws "_" and 271 draws "]" while nothing is swapped.
    env.keys = {{1, 263}, {2, 265}, {3, 271}};
    const struct {
        bool sticks, shoulders;
        const char* text;
        const char* glyph;
    } cases[] = {
        {false, false, "<forward>", "1:L"},
        {true, false, "<forward>", "1:C"},
        {true, false, "<#forward>", "1:h#"},
        {false, false, "<lstrafe>", "3:]"},
        {false, true, "<lstrafe>", "3:_"},
        {false, false, "<back>", "2:_"},
        {false, true, "<back>", "2:]"},
        {false, false, "<xpad_left_thumb>", "260:L"},
        {true, false, "<xpad_left_thumb>", "260:C"},
    };
    env.actions.push_back({"back", 2});
    env.actions.push_back({"lstrafe", 3});
    for (const auto& c : cases) {
        // Both are set for each case, so no case keeps the swap of the one before.
        env.sticks = c.sticks;
        env.shoulders = c.shoulders;
        EXPECT_EQ(runs(c.text), std::vector<std::string>{c.glyph})
            << c.text << " " << c.sticks << c.shoulders;
    }
    // An action without a key shows the table's "$key_not_defined"; the keyboard's confirm key its name.
    table.add("$key_not_defined", "none");
    // wpn_fire isn't in env.keys.
    EXPECT_EQ(runs("<wpn_fire>"), std::vector<std::string>{"5:none"});
    // With the keyboard active the glyph is the key's name, "E" from env; with the pad it is the
    // button's picture.
    EXPECT_EQ(runs("<menu_ok>"), std::vector<std::string>{"279:E"});
    env.pad = true;
    EXPECT_EQ(runs("<menu_ok>"), std::vector<std::string>{"279:A"});
    // Confirm and back exchanged: the tags trade kinds and the buttons' pictures follow once.
    env.confirm = true;
    // The kind goes from 279 to 280 and the picture from "A" to "B". Exchanging the picture a
    // second time would bring "A" back.
    EXPECT_EQ(runs("<menu_ok>"), std::vector<std::string>{"280:B"});
    EXPECT_EQ(runs("<menu_back>"), std::vector<std::string>{"279:A"});
    EXPECT_EQ(runs("<xpad_a>"), std::vector<std::string>{"270:B"});
    // 267 and 268 trade places; other codes such as 261 pass through unchanged.
    EXPECT_EQ(swap_confirm_back(267, &env), 268u);
    EXPECT_EQ(swap_confirm_back(261, &env), 261u);
    env.confirm = false;
    EXPECT_EQ(swap_confirm_back(267, &env), 267u);
}

TEST_F(markup_fixture, keyNamesFallBackToTheUsLayoutThenToQuestionMarks) {
    table.add("$rmb", "Right");
    const struct {
        std::u16string active, us;
        uint32_t code;
        const char* want;
    } cases[] = {
        {u"Q", u"Q", 16, "Q"},      {u"\x0416", u"Q", 16, "ZH"},
        {u"\x4e00", u"Q", 16, "Q"}, {u"\x4e00", u"\x4e01", 16, "???"},
        {u"", u"", 241, "Right"},
    };
    for (const auto& c : cases) {
        env.active_name = c.active;
        env.us_name = c.us;
        const str_shared t = key_name_text(c.code, true, table.t, &env);
        std::string got;
        for (char16_t ch : wide_of(*table.t, t.c_str()))
            got += ch == 0x0416 ? std::string("ZH") : std::string(1, char(ch));
        EXPECT_EQ(got, c.want) << c.code;
    }
}

TEST_F(markup_fixture, referencesResolveByTheirSourcesAndNamesSayOnceWhatTheyLack) {
    table.add("$hint", "plain");
    table.add("$hint_xbox", "pad");
    text_ref_context ctx{table.t, false, "ulmar", &env};
    // Source 1 follows the device and takes the "_xbox" text when the pad is active; source 2
    // takes it even without the pad. Source 5 prints the number, while 0 and 7 give an empty text.
    const struct {
        uint32_t source;
        bool pad;
        const char* key;
        uint32_t number;
        const char* want;
    } cases[] = {
        {1, false, "$hint", 0, "plain"}, {1, true, "$hint", 0, "pad"}, {2, false, "$hint", 0, "pad"},
        {5, false, "", 42, "42"},        {0, false, "", 42, ""},       {7, false, "$hint", 0, ""},
    };
    for (const auto& c : cases) {
        text_ref r{str_shared(c.key)};
        r.set_small_field(c.source);
        r.set_large_field(c.number);
        ctx.pad_active = c.pad;
        const str_shared t = resolve_text_ref(r, ctx);
        EXPECT_STREQ(t.c_str() ? t.c_str() : "", c.want) << c.source << " " << c.key;
    }
    test_support::log_recorder log;
    const str_shared name = translate_name("Iv\xc3n", table.t);
    EXPECT_EQ(wide_of(*table.t, name.c_str()), u"Iv\xf8ffn");
    EXPECT_TRUE(log.has_line("![P] Invalid name : translate_name(Iv\xc3n)"));
    EXPECT_EQ(log.lines().size(), 1u);
    const std::string long_name(5000, 'n');
    EXPECT_EQ(translate_name(long_name.c_str(), table.t).length(), 4095u);
}

// ---- layout ----------------------------------------------------------------------------------------

struct layout_fixture : markup_fixture {
    fake_font font; // 10 px a character of a 1024-wide viewport: 0.01953 a character
    // Layout works in a space 2 wide and 2 high, so pixels are doubled and divided by the
    // viewport's 1024 or the 768 lines.
    const float ch = 10.0f * 2.0f / 1024.0f;
    const float line = 20.0f * 2.0f / 768.0f;
    struct result {
        uint32_t lines;
        std::vector<uint16_t> run_lines;
        vec2f size;
    };
    result lay(const char* text, float width, bool jp = false) {
        text_layout_world_current().japanese = jp;
        text_layout l;
        // The odd start values here and in size show that build writes both, even for an empty
        // text.
        uint32_t lines = 77;
        vec2f size{-1, -1};
        text_layout::build(text, &font, vec4f{-1.0f, -1.0f, width, 2.0f}, l, lines, false, size, 0.0f, 0, 0);
        result r{lines, {}, size};
        for (const text_run& run : l.runs)
            if (!run.text.empty()) r.run_lines.push_back(run.line);
        return r;
    }
};

TEST_F(layout_fixture, linesBreakBeforeRunsThatPassTheRightEdge) {
    // In 6.5 characters "aa " and "bb " take 6, and "cc" would reach 8, so it goes down. The half
    // character keeps the edge away from a run's end, where rounding could decide.
    const struct {
        const char* text;
        float width_chars;
        uint32_t lines;
        std::vector<uint16_t> run_lines;
    } cases[] = {
        {"aa bb cc", 100, 1, {0, 0, 0}},
        {"aa bb cc", 6.5f, 2, {0, 0, 1}},
        {"overlongword x", 3, 2, {0, 1}},            // an over-wide word stays on its line
        {"fire<wpn_fire> x", 4.5f, 2, {0, 0, 1, 1}}, // a glyph glued to its word stays with it
        {"<br>a", 100, 2, {1}},                      // a leading break: an empty first line
        {"", 100, 0, {}},
    };
    env.keys = {{5, 267}};
    for (const auto& c : cases) {
        const result r = lay(c.text, c.width_chars * ch);
        EXPECT_EQ(r.lines, c.lines) << c.text;
        EXPECT_EQ(r.run_lines, c.run_lines) << c.text;
    }
    EXPECT_NEAR(lay("aa bb cc", 6.5f * ch).size.y, 2 * line, 1e-5f);
    // The widest line is "aa bb ", whose closing blank counts: 6 characters.
    EXPECT_NEAR(lay("aa bb cc", 6.5f * ch).size.x, 6 * ch, 1e-5f);
}

TEST_F(layout_fixture, japaneseNeverStartsALineWithAClosingMark) {
    coded_table jp(u"\x3042\x3044\x3046\x3001\x3002");
    g_stable = jp.t;
    // Six characters; the fourth is a comma and the last a full stop.
    const std::string text = table_code_of(*jp.t, u"\x3042\x3044\x3046\x3001\x3042\x3002");
    text_layout_world_current().japanese = true;
    text_layout l;
    uint32_t lines = 0;
    vec2f size{};
    // Room for four and a half characters: the full stop after the fifth goes down with it.
    text_layout::build(text.c_str(), &font, vec4f{-1, -1, 4.5f * ch, 2}, l, lines, false, size, 0.0f, 0, 0);
    ASSERT_EQ(lines, 2u);
    for (const text_run& r : l.runs) {
        const std::u16string w = wide_of(*jp.t, r.text.c_str());
        EXPECT_FALSE(r.glued);
        if (r.x == -1.0f && r.line > 0) {
            EXPECT_NE(w[0], u'\x3001') << "a line starts with a comma";
            EXPECT_NE(w[0], u'\x3002') << "a line starts with a full stop";
        }
    }
    // The comma shares a run with the character before it, so a break can't come between them.
    // That is why no run needs the glued flag here.
    EXPECT_EQ(wide_of(*jp.t, l.runs[2].text.c_str()), u"\x3046\x3001");
}

TEST_F(layout_fixture, delaysTimeTheRunsAfterThemOnlyWhenAnimated) {
    text_layout_world_current().now_ms = 10000;
    text_layout l;
    uint32_t lines = 0;
    vec2f size{};
    text_layout::build_animated("a <time=500>b c", &font, vec4f{-1, -1, 2, 2}, l, lines, false, size, 0, 0,
                                0);
    std::vector<uint32_t> appear;
    for (const text_run& r : l.runs)
        if (!r.text.empty()) appear.push_back(r.appear);
    // "a " appears at once, at 10000; "b " and "c" both wait the 500 ms, as a delay holds for what
    // follows it.
    EXPECT_EQ(appear, (std::vector<uint32_t>{10000, 10500, 10500}));
    // The same layout object is used again, so the zeros also show that the old times don't stay.
    text_layout::build("a <time=500>b c", &font, vec4f{-1, -1, 2, 2}, l, lines, false, size, 0, 0, 0);
    for (const text_run& r : l.runs)
        EXPECT_EQ(r.appear, 0u);
    text_layout_world_current().now_ms = 0;
}

TEST_F(layout_fixture, longTextsKeepTheirFirst4095CharactersAndShortOnesNeedNoHeap) {
    const std::string long_text(5000, 'x');
    text_layout l;
    uint32_t lines = 0;
    vec2f size{};
    text_layout::build(long_text.c_str(), &font, vec4f{-1, -1, 1000, 2}, l, lines, false, size, 0, 0, 0);
    // Without a blank the text is a single run.
    ASSERT_EQ(l.runs.size(), 1u);
    EXPECT_EQ(l.runs[0].text.length(), 4095u);
    // Four runs and sixteen lines live inside the layout and the line breaking.
    text_layout small;
    // Making a str_shared may itself need the heap, so the text and the one run it produces exist
    // before the count starts.
    const str_shared text("<br><br><br>a"), run_text("a"); // interned before counting
    const uint64_t calls = global_heap::calls_on_this_thread();
    text_layout::build(text.c_str(), &font, vec4f{-1, -1, 2, 2}, small, lines, false, size, 0, 0, 0);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
    // Three breaks and the "a" after them.
    EXPECT_EQ(lines, 4u);
}

TEST_F(layout_fixture, aScrollingWindowShowsThePartAtItsOffset) {
    str_shared lead, tail;
    // Characters 10 px wide; 35 px seen from 15 px in: half of "b" leads, "cde" fit, "f" is cut.
    const str_shared seen = text_window("abcdefgh", &font, 15.0f, 35.0f, lead, tail);
    EXPECT_STREQ(seen.c_str(), "cde");
    EXPECT_STREQ(lead.c_str(), "b");
    EXPECT_STREQ(tail.c_str(), "f");
    // The whole text fits, so lead and tail are reset and don't keep "b" and "f".
    EXPECT_STREQ(text_window("ab", &font, 0.0f, 100.0f, lead, tail).c_str(), "ab");
    EXPECT_TRUE(lead.is_null() && tail.is_null());
    // An offset at a character's edge scrolls that character out whole.
    EXPECT_STREQ(text_window("abcd", &font, 20.0f, 15.0f, lead, tail).c_str(), "c");
    EXPECT_STREQ(lead.c_str(), "b");
    EXPECT_STREQ(tail.c_str(), "d");
}

TEST(ui_rect, theInterfacesSpaceMapsOntoNormalisedDeviceSpace) {
    const vec4f r = ui_rect_to_ndc(vec4f{256.0f, 192.0f, 512.0f, 384.0f});
    // 256 * 2 / 1024 - 1 = -0.5; the size 512 is only scaled, 512 * 2 / 1024 = 1.
    EXPECT_FLOAT_EQ(r.x, -0.5f);
    EXPECT_FLOAT_EQ(r.y, -0.5f);
    EXPECT_FLOAT_EQ(r.z, 1.0f);
    EXPECT_FLOAT_EQ(r.w, 1.0f);
}

} // namespace

namespace {
// The fixtures above aren't used by the last test, so it has a clock of its own.
uint32_t subtitle_clock_ms = 0;
uint32_t subtitle_clock() {
    return subtitle_clock_ms;
}
} // namespace

// Speech's subtitle: shown only while "_show_subtitles" is on, for the line's length and a second
// more; the stop of the sound shown ends it a second from then, another sound's stop changes nothing.
TEST(subtitles, speechShowsItsSubtitleForItsLengthAndASecondAndItsStopEndsIt) {
    subtitle_manager m;
    m.set_clock(&subtitle_clock);
    // The setting belongs to the whole program, so its value is kept and put back at the end.
    const int32_t was = console::instance()->value_of("_show_subtitles");
    subtitle_clock_ms = 10000;
    console::instance()->execute("_show_subtitles 0");
    m.show_subtitle(str_shared("speech\\guard_a"), 2000);
    EXPECT_EQ(m.subtitle_due_ms(), 0u) << "subtitles off: nothing shown";
    console::instance()->execute("_show_subtitles 1");
    m.show_subtitle(str_shared("speech\\guard_a"), 2000);
    // 10000 + 2000 + 1000.
    EXPECT_EQ(m.subtitle_due_ms(), 13000u);
    EXPECT_STREQ(m.subtitle_key(12999).c_str(), "speech\\guard_a");
    subtitle_clock_ms = 10500;
    m.end_subtitle(str_shared("speech\\guard_b"));
    EXPECT_EQ(m.subtitle_due_ms(), 13000u) << "another sound's stop";
    m.end_subtitle(str_shared("speech\\guard_a"));
    // Stopped at 10500, the line keeps one more second, which is sooner than 13000.
    EXPECT_EQ(m.subtitle_due_ms(), 11500u);
    EXPECT_STREQ(m.subtitle_key(11499).c_str(), "speech\\guard_a");
    // Asking for the key at the due time also clears the subtitle, which is why the due time reads
    // 0 afterwards.
    EXPECT_TRUE(m.subtitle_key(11500).empty()) << "gone at its due time";
    EXPECT_EQ(m.subtitle_due_ms(), 0u);
    // A stop never lengthens what is shown: a line ending sooner keeps its own end.
    m.show_subtitle(str_shared("speech\\short"), 0);
    m.end_subtitle(str_shared("speech\\short"));
    // A line of length 0 still gets its extra second: 10500 + 1000.
    EXPECT_EQ(m.subtitle_due_ms(), 11500u);
    console::instance()->execute("_show_subtitles %d", int(was));
}
