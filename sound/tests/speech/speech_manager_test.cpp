// The speech manager: its three files read back as written, bad records refused with the rest
// kept, and talks between fake characters stepped on a test clock.
#include "sound/speech/speech_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_schemes.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Runs one of the manager's save methods, chosen by member pointer, into memory and returns the
// bytes. The keyed flag selects between the two archive forms, so one helper serves both.
bytes write(const speech::manager& m, void (speech::manager::*writer)(archive_stream&) const, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        (m.*writer)(*w);
        // The stream is finished, and its reference dropped at the end of the block, before the
        // storage is read below.
        w->finish();
    }
    // Copied out because the storage reference ends with this function.
    return bytes(storage->bytes(), storage->bytes() + storage->content_length());
}

// False means either that no reader could be made from the bytes or that the loader refused them;
// callers do not tell the two apart.
bool read(speech::manager& m, bool (speech::manager::*reader)(archive_stream&), const bytes& b) {
    ref_ptr<archive_stream> r = archive_reader_create(nullptr, b.data(), uint32_t(b.size()));
    return r && (m.*reader)(*r);
}

// Adds a dialog whose phrases are spoken in the order listed. Each pair gives a phrase name and
// the role that says it, and the name also serves as the scheme item name, so a dialog that is to
// be spoken needs items of the same names in the sound manager.
speech::dialog* add_dialog(speech::manager& m, const char* name, uint32_t roles,
                           std::vector<std::pair<const char*, uint32_t>> phrases,
                           const char* group = "guards") {
    speech::dialog* d = m.scheme.add_group();
    d->name = str_shared(name);
    d->group = str_shared(group);
    d->roles_count = roles;
    d->min_delay = 5;
    d->max_delay = 10;
    for (uint32_t i = 0; i < phrases.size(); ++i) {
        speech::phrase* p = d->add_phrase();
        p->phrase = str_shared(phrases[i].first);
        p->item_name = str_shared(phrases[i].first);
        p->role = phrases[i].second;
        p->order = i;
    }
    return d;
}

// The content shared by the file tests and the talk fixture. The order of the two dialogs matters:
// the tests reach guards_chat as group 0 and report as group 1.
void fill(speech::manager& m) {
    m.activities.push_back({str_shared("idle"), 0});
    m.activities.push_back({str_shared("patrol"), 1});
    m.settings.search_size = {20, 5, 20};
    m.settings.speakers_maximum = 4;
    speech_transition* t = m.scheme.add_transition();
    // A transition from the group to itself sets the pause of 5 to 10 seconds between one guards
    // talk and the next.
    t->from = t->to = str_shared("guards");
    t->min_delay = 5;
    t->max_delay = 10;
    add_dialog(m, "guards_chat", 2, {{"line_a", 0}, {"line_b", 1}});
    speech::dialog* d = add_dialog(m, "report", 1, {{"line_c", 0}});
    // The condition fields get values that differ from one another, so a loader that swaps or
    // drops one shows up in the read-back. The activity tests loosen them before they ask for this
    // dialog.
    d->condition.friend_type = 4;
    d->condition.interest_type = 7;
    d->condition.min_mental_time = 0.5f;
    d->condition.max_mental_time = 30;
    d->stop_on_noactor = 1;
    d->phrases[0].mp_class = 2;
    d->phrases[0].exact_role = 1;
    d->phrases[0].stop_deferred = 0.25f;
    d->condition.activity.push_back(str_shared("report"));
    d->condition.activity.push_back(str_shared("patrol"));
    d->script_only = 1; // started by requests alone
}

// Saves a, loads the bytes into b and saves b again. Equal bytes show that the loader kept what
// the writer wrote, in both the keyed and the plain form.
TEST(speech_files, theThreeFilesReadBackAndWriteAgainByteForByte) {
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        // New managers for each form, so the second pass does not add to the dialogs of the first.
        speech::manager a, b;
        fill(a);
        const bytes act = write(a, &speech::manager::save_activities, keyed);
        const bytes cfg = write(a, &speech::manager::save_config, keyed);
        const bytes dlg = write(a, &speech::manager::save_dialogs, keyed);
        ASSERT_TRUE(read(b, &speech::manager::load_activities, act));
        ASSERT_TRUE(read(b, &speech::manager::load_config, cfg));
        ASSERT_TRUE(read(b, &speech::manager::load_dialogs, dlg));
        EXPECT_EQ(write(b, &speech::manager::save_activities, keyed), act);
        EXPECT_EQ(write(b, &speech::manager::save_config, keyed), cfg);
        EXPECT_EQ(write(b, &speech::manager::save_dialogs, keyed), dlg);
        // The byte comparison cannot notice a field that both the writer and the loader leave out,
        // so the values themselves are checked as well.
        ASSERT_EQ(b.scheme.group_count(), 2u);
        EXPECT_EQ(b.scheme.group(0)->phrases.size(), 2u);
        ASSERT_EQ(b.scheme.group(1)->condition.activity.size(), 2u);
        EXPECT_EQ(b.scheme.group(1)->condition.activity[1], str_shared("patrol"));
        EXPECT_EQ(b.scheme.transitions().size(), 1u);
        EXPECT_EQ(b.activities.size(), 2u);
        const speech::dialog& r = *b.scheme.group(1);
        EXPECT_EQ(r.condition.friend_type, 4u);
        EXPECT_EQ(r.condition.interest_type, 7);
        EXPECT_FLOAT_EQ(r.condition.max_mental_time, 30.0f);
        // fill() never sets this field; 255 is its default and has to survive the trip like a set
        // value.
        EXPECT_EQ(r.condition.mental_state, 255u) << "any state, as written";
        EXPECT_EQ(r.stop_on_noactor, 1u);
        EXPECT_EQ(r.phrases[0].mp_class, 2u);
        EXPECT_EQ(r.phrases[0].exact_role, 1u);
        EXPECT_FLOAT_EQ(r.phrases[0].stop_deferred, 0.25f);
    }
}

TEST(speech_files, theActivitiesEndWithTheirTwoMarksAndTheNameTableWithItsEnds) {
    speech::manager a, b;
    // The values are name, id, priority, period and delay, the last two in milliseconds.
    a.activities.push_back({str_shared("idle"), 0, 0, 4000, 500});
    a.activities.push_back({str_shared("alarm"), 1, 1, 9000, 0});
    ASSERT_TRUE(
        read(b, &speech::manager::load_activities, write(a, &speech::manager::save_activities, true)));
    // The written ends (ids 61 and 255) are no activities; the table holds the two, then its ends.
    ASSERT_EQ(b.activities.size(), 2u);
    EXPECT_EQ(b.activities[1].priority, 1u);
    EXPECT_EQ(b.activities[0].period_ms, 4000u);
    EXPECT_EQ(b.activities[0].delay_ms, 500u);
    const u_vector<speech::activity_name>& names = b.activity_names();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_STREQ(names[0].text, "idle");
    EXPECT_EQ(names[1].id, 1u);
    // The table closes with two entries: an empty text with id 255, then a null text with id 0. A
    // null text alone does not mean the end, because an id that no record uses has one too.
    EXPECT_STREQ(names[2].text, "");
    EXPECT_EQ(names[2].id, 255u);
    EXPECT_EQ(names[3].text, nullptr);
    EXPECT_EQ(names[3].id, 0u);
}

TEST(speech_files, activitiesWithGapsInTheirIdsComeBackWithTheirTable) {
    speech::manager a, b;
    // The name table is indexed by id, so its size follows the highest id and not the number of
    // records: 22 + 1 names + 2 ends = 25 entries for three activities.
    a.activities.push_back({str_shared("idle"), 0, 0, 4000, 500});
    a.activities.push_back({str_shared("reload"), 15, 1, 3000, 400});
    a.activities.push_back({str_shared("alert"), 22, 2, 6000, 400});
    ASSERT_TRUE(
        read(b, &speech::manager::load_activities, write(a, &speech::manager::save_activities, true)));
    ASSERT_EQ(b.activities.size(), 3u) << "no id is refused for lying past the record count";
    EXPECT_EQ(b.activities[2].id, 22u);
    const u_vector<speech::activity_name>& names = b.activity_names();
    ASSERT_EQ(names.size(), 25u) << "ids 0 to 22, then the two ends";
    EXPECT_STREQ(names[15].text, "reload");
    EXPECT_EQ(names[1].text, nullptr) << "an id no record fills";
    EXPECT_EQ(names[23].id, 255u);
}

TEST(speech_files, badDialogsAndActivitiesAreRefusedAndTheRestKept) {
    // A dialog is kept with one to three roles when its phrase's role is below the role count.
    // With 2 roles, role 1 passes and role 2 does not; 0 and 4 roles are refused whatever the
    // phrase says.
    const struct {
        const char* what;
        uint32_t roles;
        uint32_t role; // of the dialog's one phrase
        bool kept;
    } cases[] = {
        {"two roles, role 1", 2, 1, true},    {"no roles", 0, 0, false},     {"four roles", 4, 0, false},
        {"role past the roles", 2, 2, false}, {"role above 2", 3, 3, false}, {"three roles", 3, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        speech::manager a, b;
        // The dialog under test stands between two good ones. Finding good_after intact shows that
        // a refused record is still read to its end, so the next one starts at the right byte.
        add_dialog(a, "good_before", 1, {{"x", 0}});
        add_dialog(a, "bad", c.roles, {{"y", c.role}});
        add_dialog(a, "good_after", 1, {{"z", 0}});
        ASSERT_TRUE(read(b, &speech::manager::load_dialogs, write(a, &speech::manager::save_dialogs, false)));
        ASSERT_EQ(b.scheme.group_count(), c.kept ? 3u : 2u);
        EXPECT_EQ(b.scheme.group(0)->name, str_shared("good_before"));
        EXPECT_EQ(b.scheme.group(b.scheme.group_count() - 1)->name, str_shared("good_after"));
    }
    // The ids index count - 2 entries: an id at the count's end is refused. The writer sizes the
    // table by the highest id (here 3 + 2), so the file's count is cut to the two records' 4.
    speech::manager a, b;
    a.activities.push_back({str_shared("ok"), 0});
    a.activities.push_back({str_shared("past"), 2});
    bytes file = write(a, &speech::manager::save_activities, false);
    // The count 5 as four little-endian bytes, of which only the lowest has to change. With 4 in
    // its place, 4 - 2 = 2 ids are valid, so id 0 is kept and id 2 is refused while the load still
    // succeeds.
    const uint8_t written[] = {5, 0, 0, 0};
    auto at = std::search(file.begin(), file.end(), std::begin(written), std::end(written));
    ASSERT_NE(at, file.end()) << "the table's count";
    *at = 4;
    ASSERT_TRUE(read(b, &speech::manager::load_activities, file));
    ASSERT_EQ(b.activities.size(), 1u);
    EXPECT_EQ(b.activities[0].name, str_shared("ok"));
}

TEST(speech_files, aTruncatedFileIsRefusedWithoutReadingPastIt) {
    speech::manager a;
    fill(a);
    bytes dlg = write(a, &speech::manager::save_dialogs, false);
    // Cuts at nothing, inside the first few bytes, in the middle and one byte short of the end.
    // Unlike a bad record, a short file fails the whole load.
    for (size_t keep : {size_t(0), size_t(3), dlg.size() / 2, dlg.size() - 1}) {
        speech::manager b;
        // A separate copy of exactly the kept bytes, so a read past the end would leave the buffer
        // and not quietly land on the rest of the full file.
        bytes cut(dlg.begin(), dlg.begin() + long(keep));
        EXPECT_FALSE(read(b, &speech::manager::load_dialogs, cut)) << keep;
    }
}

TEST(speech_conditions, aCharactersStateMeetsTheDialogsConditionLineByLine) {
    speech::condition any;
    // One function changes what the dialog asks for and the other what the character is, each from
    // the defaults, so a row differs only in the fields it sets. Bounds are in seconds and
    // mental_time in milliseconds: with 2 to 5, a time of 2000 passes while 1999 and 5001 do not.
    // Setting just the lower bound to 1 leaves the upper at 0, so 1500 is already too long.
    const struct {
        const char* what;
        void (*want)(speech::condition&);
        void (*state)(speech::condition&);
        bool meets;
    } cases[] = {
        {"any condition, any state", [](speech::condition&) {},
         [](speech::condition& s) { s.friend_type = 2; }, true},
        {"friend type equal", [](speech::condition& w) { w.friend_type = 2; },
         [](speech::condition& s) { s.friend_type = 2; }, true},
        {"friend type other", [](speech::condition& w) { w.friend_type = 2; },
         [](speech::condition& s) { s.friend_type = 1; }, false},
        {"friend type 4 takes 3", [](speech::condition& w) { w.friend_type = 4; },
         [](speech::condition& s) { s.friend_type = 3; }, true},
        {"friend type 4 refuses 2", [](speech::condition& w) { w.friend_type = 4; },
         [](speech::condition& s) { s.friend_type = 2; }, false},
        {"interest other", [](speech::condition& w) { w.interest_type = 3; },
         [](speech::condition& s) { s.interest_type = 0; }, false},
        {"mental state equal", [](speech::condition& w) { w.mental_state = 2; },
         [](speech::condition& s) { s.mental_state = 2; }, true},
        {"mental state other", [](speech::condition& w) { w.mental_state = 2; },
         [](speech::condition& s) { s.mental_state = 0; }, false},
        {"previous state other", [](speech::condition& w) { w.prev_mental = 1; },
         [](speech::condition& s) { s.prev_mental = 0; }, false},
        {"in state long enough", [](speech::condition& w) { w.min_mental_time = 2, w.max_mental_time = 5; },
         [](speech::condition& s) { s.mental_time = 2000; }, true},
        {"in state too short", [](speech::condition& w) { w.min_mental_time = 2, w.max_mental_time = 5; },
         [](speech::condition& s) { s.mental_time = 1999; }, false},
        {"in state too long", [](speech::condition& w) { w.min_mental_time = 2, w.max_mental_time = 5; },
         [](speech::condition& s) { s.mental_time = 5001; }, false},
        {"only a lower bound: the upper is 0", [](speech::condition& w) { w.min_mental_time = 1; },
         [](speech::condition& s) { s.mental_time = 1500; }, false},
        {"bounds below 1e-7 are none", [](speech::condition& w) { w.max_mental_time = 1e-8f; },
         [](speech::condition& s) { s.mental_time = 90000; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two sides start differently: the wanted condition from a default one, which accepts
        // the state of the first row, and the character from state_condition().
        speech::condition want = any, state = speech::state_condition();
        c.want(want);
        c.state(state);
        EXPECT_EQ(speech::condition_matches(want, state), c.meets);
    }
}

TEST(speech_groups, eachGroupOnceAndThePlayerGroupsSaidButKept) {
    // Pieces are trimmed, and empty or repeated ones dropped, with the order kept: "guards, other
    // ,guards,," gives guards and other. A player group stays in the list but is logged with the
    // character's name, or with "internal" when that name is empty.
    const struct {
        const char* text;
        const char* who;
        std::vector<std::string> groups;
        const char* logged; // null: nothing
    } cases[] = {
        {"guards, other ,guards,,", "yard_guard_a", {"guards", "other"}, nullptr},
        {"", "x", {}, nullptr},
        {"guards,mp_actor",
         "yard_guard_a",
         {"guards", "mp_actor"},
         "#!!G MP speech group [mp_actor] used for [yard_guard_a]. REMOVE!!!"},
        {"mp_actor_coop,mp_actor_coop",
         "",
         {"mp_actor_coop"},
         "#!!G MP speech group [mp_actor_coop] used for [internal]. REMOVE!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A recorder for each case, so the count below sees just the lines of this split.
        test_support::log_recorder log;
        u_small_vector<str_shared, 3> list;
        speech::split_groups(',', c.text, list, c.who);
        std::vector<std::string> got;
        for (const str_shared& g : list)
            got.push_back(g.c_str());
        EXPECT_EQ(got, c.groups);
        uint32_t said = 0;
        for (const std::string& l : log.lines())
            said += l.find("MP speech group") != std::string::npos ? 1u : 0u;
        EXPECT_EQ(said, c.logged ? 1u : 0u) << "a repeated piece is skipped before it is said";
        if (c.logged) {
            EXPECT_TRUE(log.has_line(c.logged));
        }
    }
}

// A character of the test: speaks in its groups, says its lines for as long as the test lets it.
struct fake_actor final : speech::actor {
    // The parameter hides the member of the same name, hence this-> in the loop.
    fake_actor(const char* n, std::vector<const char*> groups, vec3f at = {0, 0, 0}) : name(n), where(at) {
        for (const char* g : groups)
            this->groups.push_back(str_shared(g));
    }
    const str_shared& speech_name() const override { return name; }
    uint32_t allowed_group_count() const override { return uint32_t(groups.size()); }
    const str_shared& allowed_group(uint32_t i) const override { return groups[i]; }
    float speech_health() const override { return health; }
    vec3f speech_position() const override { return where; }
    // The line goes on until the test clears playing or the manager calls stop_phrase; stepping
    // the clock does not end it. Recording the sound, not the phrase name, also proves that the
    // scheme item was found.
    bool play_phrase(const dialog_scheme_item& item) override {
        said.push_back(item.sound.c_str());
        playing = true;
        return true;
    }
    bool phrase_playing() const override { return playing; }
    void stop_phrase() override { playing = false; }
    void on_talk_start(uint32_t role) override { roles.push_back(int(role)); }
    void on_talk_stop() override { ++stops; }
    // Writes just these two fields and leaves the others as the caller passed them.
    void fill_speech_condition(speech::condition& c) const override {
        c.friend_type = friend_kind;
        c.mental_state = mental;
    }
    // Follows from the class, so setting player_class_ is enough to turn a character into the
    // player's.
    bool player_actor() const override { return player_class_ != 255; }
    uint8_t player_class() const override { return player_class_; }

    uint8_t friend_kind = 0, mental = 0;
    uint8_t player_class_ = 255; // 255: not the player's character
    str_shared name;
    std::vector<str_shared> groups;
    vec3f where;
    float health = 100;
    bool playing = false;
    std::vector<std::string> said;
    std::vector<int> roles;
    int stops = 0;
};

// Ignores the box and returns its actors in list order, so positions do not matter in these tests
// but the order does. The asked counter shows when the manager rebuilds its speaker list.
struct fake_source final : speech::actor_source {
    std::vector<speech::actor*> actors;
    int asked = 0;
    void speakers_in_box(const vec3f&, const vec3f&, u_vector<speech::actor*>& out) override {
        ++asked;
        for (speech::actor* a : actors)
            out.push_back(a);
    }
};

// A manager with the content of fill(), a sound manager holding the three lines, and three
// characters, of whom a and b share the guards group and the cook shares none. Time moves only
// through step() or a direct on_frame() call, so the tests do not depend on real time.
struct talks : ::testing::Test {
    sound_manager sm;
    speech::manager m;
    fake_source source;
    fake_actor a{"guard_a", {"guards"}}, b{"guard_b", {"other", "guards"}}, c{"cook", {"kitchen"}};
    uint64_t now = 1000;

    void SetUp() override {
        ref_ptr<dialog_scheme> set(new dialog_scheme);
        set->name = str_shared("speech_manager_scheme");
        // One item for each phrase name used in fill(). The sound gets the prefix npc\, which is
        // why the tests expect "npc\line_a" where the dialog says line_a.
        for (const char* n : {"line_a", "line_b", "line_c"}) {
            ref_ptr<dialog_scheme_item> it(new dialog_scheme_item);
            it->name = str_shared(n);
            it->sound = str_shared((std::string("npc\\") + n).c_str());
            set->items.push_back(it);
        }
        ASSERT_TRUE(sm.add_scheme_set(set.get()));
        fill(m);
        m.set_sound(&sm);
        m.set_actor_source(&source);
        // The cook comes first so that he has to be passed over by group. With a before b, a takes
        // role 0 of an automatic talk and b role 1.
        source.actors = {&c, &a, &b};
    }
    void step(uint64_t ms = 100) {
        now += ms;
        m.on_frame(now);
    }
    // Frames until the predicate holds, at most ten seconds of them.
    template <class F> bool until(F f) {
        // The predicate is tested before each step, so one that already holds costs no game time.
        // The limit is 100 steps of 100 ms.
        for (int i = 0; i < 100 && !f(); ++i)
            step();
        return f();
    }
};

TEST_F(talks, twoGuardsTradeTheirLinesInTurnThenWaitTheTransitionsDelay) {
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    EXPECT_EQ(a.said, std::vector<std::string>{"npc\\line_a"});
    EXPECT_TRUE(b.said.empty()) << "B waits for A's line";
    // Both speakers are told their roles when the talk starts, so b has its role before it says
    // anything.
    EXPECT_EQ(a.roles, std::vector<int>{0});
    EXPECT_EQ(b.roles, std::vector<int>{1});
    EXPECT_TRUE(c.roles.empty()) << "the cook speaks in no group of the dialog";
    EXPECT_TRUE(a.dialog_mark && b.dialog_mark);
    // Far longer than any pause between lines, yet b stays silent: the end of a line is read from
    // the actor and not from the clock.
    step(5000);
    EXPECT_TRUE(b.said.empty()) << "A still speaks";
    a.playing = false;
    step(); // the line ended
    EXPECT_TRUE(b.said.empty()) << "a pause between two lines";
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    EXPECT_EQ(b.said, std::vector<std::string>{"npc\\line_b"});
    b.playing = false;
    ASSERT_TRUE(until([&] { return m.talks_finished() == 1; }));
    const uint64_t ended = now;
    EXPECT_EQ(m.last_group(), str_shared("guards"));
    EXPECT_FALSE(a.dialog_mark || b.dialog_mark);
    EXPECT_EQ(a.stops, 1);
    EXPECT_EQ(b.stops, 1);
    // The next talk comes 5 to 10 seconds later.
    for (int i = 0; i < 200 && a.said.size() < 2; ++i)
        step();
    // The loop above gives 20 seconds, since until() stops at 10 and the pause alone may last that
    // long. A late talk therefore fails on the upper bound below and not for want of frames.
    ASSERT_EQ(a.said.size(), 2u);
    EXPECT_GE(now - ended, 5000u);
    EXPECT_LE(now - ended, 10000u + 2500u + 100u);
}

TEST_F(talks, aStepOfNoTimeChangesNothingAndTheSpeakerListIsRebuiltAtMostEvery2s) {
    step();
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    const uint32_t spoken = m.phrases_spoken();
    const int asked = source.asked;
    a.playing = false;
    // a's line has ended, but with no time passed the manager must not act on it, so neither the
    // talk state nor the counters move.
    m.on_frame(now); // the same game time again
    EXPECT_EQ(m.phrases_spoken(), spoken);
    EXPECT_TRUE(m.current_talk().speaking) << "the ended line is noticed only by a step of time";
    EXPECT_EQ(source.asked, asked);
    m.stop_all();
    source.actors = {&c}; // nobody of the group: no talk keeps the list from being rebuilt
    // Two seconds make the list old enough to be rebuilt in this frame, which gives a known start
    // for the count.
    step(2000);
    const int first = source.asked;
    // 19 steps of 100 ms reach 1.9 s and bring no rebuild; the twentieth completes the 2 s and
    // brings exactly one.
    for (int i = 0; i < 19; ++i)
        step();
    EXPECT_EQ(source.asked, first) << "1.9 s later";
    step();
    EXPECT_EQ(source.asked, first + 1);
}

TEST_F(talks, framesOfTalksAndWaitsMakeNoHeapCall) {
    // The first talk sizes the lists; then talks, pauses and speaker rebuilds reuse them.
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    a.playing = false;
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    b.playing = false;
    ASSERT_TRUE(until([&] { return m.talks_finished() == 1; }));
    for (fake_actor* f : {&a, &b}) { // the characters' own records of the test
        // play_phrase and on_talk_start append to these vectors, and their growth would count as
        // heap calls of the manager. The recorded sounds have 10 characters and fit the inline
        // buffer of the common std::string implementations.
        f->said.reserve(64);
        f->roles.reserve(64);
    }
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 300; ++i) {
        // Lines end as soon as they start, so the 300 frames pass through whole talks and the
        // waits between them.
        a.playing = b.playing = false;
        step();
    }
    // The difference is taken before the checks, whose own allocations would otherwise be counted.
    const uint64_t calls = global_heap::calls_on_this_thread() - before;
    // Without a finished talk in the measured stretch, zero heap calls would prove nothing.
    EXPECT_GE(m.talks_finished(), 2u) << "the 30 s held talks";
    EXPECT_EQ(calls, 0u);
}

TEST_F(talks, aMatchonceDialogIsNeverChosenAgain) {
    speech::dialog* d = m.scheme.group(0);
    // Set before the first talk, so that talk is the single one allowed. The 30 seconds stepped
    // afterwards outlast the longest pause of 10, and the other dialog is script_only, so nothing
    // else could start.
    d->matchonce = 1;
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    a.playing = false;
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    b.playing = false;
    for (int i = 0; i < 300; ++i)
        step();
    EXPECT_EQ(a.said.size(), 1u);
    EXPECT_EQ(m.talks_finished(), 1u);
}

TEST_F(talks, noTalkStartsWhenTheSpeakersAtTheLimitAreBusyOrTooFewCanSpeak) {
    // guards_chat needs two speakers, so a limit of one rules it out however many guards are near.
    m.settings.speakers_maximum = 1; // the two roles exceed it
    for (int i = 0; i < 100; ++i)
        step();
    EXPECT_TRUE(a.said.empty());
    m.settings.speakers_maximum = 4;
    b.health = 0; // a dead guard leaves one speaker for two roles
    for (int i = 0; i < 100; ++i)
        step();
    EXPECT_TRUE(a.said.empty());
    b.health = 100;
    // A talk now starts with both obstacles gone, which shows that the silence before came from
    // them and not from a broken setup.
    EXPECT_TRUE(until([&] { return !a.said.empty(); }));
}

TEST_F(talks, aSpeakerWhoDiesEndsTheTalkAndAnEndBeforeTheFirstLineSetsNoDelay) {
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    // a dies in the middle of its line. One step is enough to end the talk, stop the sound and
    // free the partner's mark.
    a.health = 0;
    step();
    EXPECT_FALSE(m.current_talk().active);
    EXPECT_FALSE(a.playing) << "the line stops";
    EXPECT_FALSE(b.dialog_mark);
    // A talk stopped before it spoke keeps the last group and waits no delay.
    a.health = 100;
    a.said.clear();
    m.scheme.group(0)->matchonce = 0;
    m.stop_all();
    // No step runs between this start and the stop, so the talk ends with no line said.
    ASSERT_TRUE(m.start_dialog(str_shared("guards_chat")));
    m.stop_all();
    EXPECT_FALSE(m.current_talk().active);
    EXPECT_TRUE(until([&] { return !a.said.empty(); }));
}

TEST_F(talks, aListedCastKeepsItsRolesAndTheExtraGetTheMarkOnly) {
    fake_actor d{"extra", {"guards"}};
    // Roles follow the position in the list and not the source's order: b gets 0, a gets 1, and
    // the third has no role in a two-role dialog.
    speech::actor* cast[] = {&b, &a, &d};
    ASSERT_TRUE(m.start_dialog_with(str_shared("guards_chat"), cast, 3));
    EXPECT_EQ(b.roles, std::vector<int>{0});
    EXPECT_EQ(a.roles, std::vector<int>{1});
    EXPECT_TRUE(d.roles.empty());
    EXPECT_TRUE(d.dialog_mark) << "the extra stays out of automatic talks";
    step();
    // The line belongs to the role, so b says line_a here although a says it in the automatic
    // talk.
    EXPECT_EQ(b.said, std::vector<std::string>{"npc\\line_a"});
    EXPECT_FALSE(m.start_dialog(str_shared("unknown")));
}

TEST_F(talks, aScriptsCastEndsAnotherTalkButLeavesItsOwnDialogRunning) {
    // The reverse of the automatic order, so b in role 0 shows that the given cast was used.
    speech::actor* pair[] = {&b, &a};
    ASSERT_TRUE(m.start_dialog_cast(str_shared("guards_chat"), pair, 2));
    step();
    ASSERT_EQ(b.said, std::vector<std::string>{"npc\\line_a"});
    speech::actor* swapped[] = {&a, &b};
    // Asking for the running dialog with another cast is refused and changes no roles: b has still
    // been told of a single start.
    EXPECT_FALSE(m.start_dialog_cast(str_shared("guards_chat"), swapped, 2)) << "already running";
    EXPECT_EQ(b.roles, std::vector<int>{0});
    EXPECT_FALSE(m.start_dialog_cast(str_shared("unknown"), swapped, 2));
    EXPECT_TRUE(m.current_talk().active) << "an unknown dialog ends nothing";
    speech::actor* one[] = {&c};
    // A cast given by hand needs no matching group, since the cook belongs to none of the guards,
    // and report may start although it is script_only. Starting it first ends the running talk, as
    // the next checks show.
    ASSERT_TRUE(m.start_dialog_cast(str_shared("report"), one, 1));
    EXPECT_FALSE(b.playing) << "the running talk's line stops";
    EXPECT_FALSE(a.dialog_mark);
    EXPECT_EQ(m.current_talk().roles[0], &c);
}

TEST_F(talks, aListedCastWaitsForASpeakerWhoCannotSpeak) {
    speech::actor* cast[] = {&b, &a};
    ASSERT_TRUE(m.start_dialog_with(str_shared("guards_chat"), cast, 2));
    step();
    ASSERT_EQ(b.said, std::vector<std::string>{"npc\\line_a"});
    // Set before b's line ends, so the turn passes to a speaker who cannot take it. For the 5
    // seconds stepped below the talk stays open and the line is neither given to another nor
    // skipped.
    a.health = 0; // the second speaker cannot speak when its turn comes
    b.playing = false;
    for (int i = 0; i < 50; ++i)
        step();
    EXPECT_TRUE(m.current_talk().active) << "the fixed roles wait";
    EXPECT_TRUE(a.said.empty());
    a.health = 100;
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    EXPECT_EQ(a.said, std::vector<std::string>{"npc\\line_b"});
}

TEST_F(talks, aRequestedActivityStartsTheDialogThatAcceptsItAndHoldsTheOthersBackUntilItsDeadline) {
    // "report" accepts the activity and is never chosen by itself; "guards_chat" accepts none. Its
    // condition asks nothing else of the requester here.
    speech::condition& asked_of = m.scheme.group(1)->condition;
    // fill() asks for a friend type, an interest and a time in the state that the fakes do not
    // report, so these are cleared and the activity alone decides.
    asked_of.friend_type = 0;
    asked_of.interest_type = -1;
    asked_of.min_mental_time = asked_of.max_mental_time = 0;
    EXPECT_FALSE(m.request_activity(b, str_shared("report"), 1, false, 3000)) << "priority 1, not forced";
    EXPECT_FALSE(m.activity_pending());
    // The same request as above, now forced, is accepted at priority 1; further down, priority 2
    // is accepted without force. The last argument is the time the request may wait, in
    // milliseconds.
    ASSERT_TRUE(m.request_activity(b, str_shared("report"), 1, true, 3000));
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    EXPECT_EQ(b.said, std::vector<std::string>{"npc\\line_c"}) << "the requester takes the first role";
    EXPECT_EQ(b.roles, std::vector<int>{0});
    EXPECT_FALSE(m.activity_pending());
    m.stop_all();
    // A request no dialog accepts holds the automatic talk back until its deadline, then lapses.
    b.said.clear();
    a.said.clear();
    // No dialog lists this activity, and neither does the manager's activity table, yet the
    // request is accepted and waits.
    ASSERT_TRUE(m.request_activity(a, str_shared("sleep"), 2, false, 3000));
    const uint64_t asked = now;
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    EXPECT_GE(now - asked, 3000u) << "no automatic talk before the deadline";
    EXPECT_FALSE(m.activity_pending());
    // The flag on the actor goes when the request lapses, so the actor is not left waiting for it.
    EXPECT_EQ(a.activity_flag, 0u);
}

// Characters coming to one activity in the same frame ask in turn before the next step: the
// request stays with the first who may say it (a dialog of its groups accepts it), one who may
// not never displaces it, and one who may takes it from one who may not.
TEST_F(talks, requestsOfOneActivityInOneFrameKeepTheFirstWhoMaySayIt) {
    speech::condition& asked_of = m.scheme.group(1)->condition;
    asked_of.friend_type = 0;
    asked_of.interest_type = -1;
    asked_of.min_mental_time = asked_of.max_mental_time = 0;
    // Without this, guards_chat could start between the cases and put its own lines in the record.
    m.scheme.group(0)->script_only = 1; // no automatic talk between the cases
    // The cook's groups have no dialog that accepts "report". After a guard he does not take the
    // request over, and before a guard he loses it to him. Between two guards the first to ask
    // keeps it, which is b in the third row.
    const struct {
        const char* what;
        std::vector<fake_actor*> askers;
        fake_actor* speaker;
    } cases[] = {{"the cook after a guard", {&a, &c}, &a},
                 {"a guard after the cook", {&c, &a}, &a},
                 {"two guards", {&b, &a}, &b},
                 {"two guards and the cook last", {&a, &b, &c}, &a}};
    for (const auto& k : cases) {
        for (fake_actor* f : {&a, &b, &c}) {
            f->said.clear();
            f->playing = false;
        }
        // Each request returns true, also for those who do not end up speaking, so the result does
        // not tell a caller that his character will be the one heard.
        for (fake_actor* f : k.askers)
            ASSERT_TRUE(m.request_activity(*f, str_shared("report"), 1, true, 400)) << k.what;
        step();
        EXPECT_EQ(k.speaker->said, std::vector<std::string>{"npc\\line_c"}) << k.what;
        for (fake_actor* f : {&a, &b, &c})
            if (f != k.speaker) {
                EXPECT_TRUE(f->said.empty()) << k.what << ": " << f->name.c_str();
                EXPECT_EQ(f->activity_flag, 0u) << k.what << ": " << f->name.c_str() << " waits for nothing";
            }
        // Ends this case's talk and lets one frame pass, so the next one starts with nothing
        // running.
        m.stop_all();
        step();
    }
}

TEST_F(talks, anActorThatGoesLeavesNoRequestNorTalkBehind) {
    // A waiting request of the actor goes with it; another's stays.
    ASSERT_TRUE(m.request_activity(a, str_shared("sleep"), 2, false, 3000));
    // b has no request of its own, so forgetting it must leave a's in place.
    m.forget(&b);
    EXPECT_TRUE(m.activity_pending());
    m.forget(&a);
    EXPECT_FALSE(m.activity_pending());
    // A talk it speaks in ends, and its partner is told.
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    ASSERT_TRUE(m.current_talk().active);
    const int stops = b.stops;
    // Taken out of the source before forget(), as a departing character would be; otherwise the
    // next rebuild would put a back among the speakers.
    source.actors = {&c, &b};
    m.forget(&a);
    EXPECT_FALSE(m.current_talk().active);
    EXPECT_EQ(b.stops, stops + 1);
    for (const speech::actor* s : m.speakers())
        EXPECT_NE(s, &a) << "no longer among the speakers";
    // Longer than the 2 s between rebuilds, so the manager builds its list again and runs a frame
    // with a gone.
    step(3000);
}

TEST_F(talks, onlyCharactersWhoseStateMeetsTheConditionTakeTheRoles) {
    speech::dialog* d = m.scheme.group(0);
    d->condition.friend_type = 1;
    d->condition.mental_state = 0;
    a.friend_kind = 1;
    // Two roles need two characters who meet the condition, and a alone does not start the talk.
    // Each change below leaves one field wrong until both match: first the friend type, then the
    // mental state.
    b.friend_kind = 2; // an enemy of the yard: one of the two roles cannot be filled
    for (int i = 0; i < 100; ++i)
        step();
    EXPECT_TRUE(a.said.empty());
    b.friend_kind = 1;
    b.mental = 2; // alarmed: still not the calm talk
    for (int i = 0; i < 100; ++i)
        step();
    EXPECT_TRUE(a.said.empty());
    b.mental = 0;
    EXPECT_TRUE(until([&] { return !a.said.empty(); }));
    EXPECT_EQ(b.roles, std::vector<int>{1});
}

TEST_F(talks, thePlayerGroupsTalkOnlyInANetworkGameAndAPlayerSaysOnlyItsClasssLines) {
    // Both the dialog and the two characters move to a player group, so the group still matches
    // and only the network session is missing.
    m.scheme.group(0)->group = str_shared("mp_actor");
    for (fake_actor* f : {&a, &b})
        f->groups = {str_shared("mp_actor")};
    for (int i = 0; i < 200; ++i)
        step();
    EXPECT_TRUE(a.said.empty()) << "no network game";
    m.set_network_session(true);
    a.player_class_ = 1;
    // a is the player's character of class 1 and the line is for class 2, so it is passed over
    // without ending the talk. b is not a player and says its own line next.
    m.scheme.group(0)->phrases[0].mp_class = 2; // A's line is another class's
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    EXPECT_TRUE(a.said.empty()) << "the player's character passes over another class's line";
    EXPECT_EQ(a.roles, std::vector<int>{0}) << "and keeps its role";
}

TEST_F(talks, listenersHearEachPhraseAndTheTalksEndAndFindTalkNamesTheRunningOne) {
    struct recorder final : speech::listener {
        std::vector<std::string> heard;
        // When set, the callback re-enters the manager in the middle of a frame, which is what the
        // second half of the test is about.
        speech::manager* stops = nullptr; // stops the talks at its first phrase
        void on_phrase(const str_shared& name, int32_t order, int32_t role) override {
            heard.push_back(std::string(name.c_str()) + " " + std::to_string(order) + " " +
                            std::to_string(role));
            if (stops) stops->stop_all();
        }
    } told, gone;
    ASSERT_TRUE(m.add_listener(&told));
    ASSERT_TRUE(m.add_listener(&told)) << "listed already";
    ASSERT_TRUE(m.add_listener(&gone));
    ASSERT_TRUE(m.add_listener(&gone));
    m.remove_listener(&gone);
    // Just the running talk can be found, so the name gives null before the start, the talk while
    // it runs, and null again after its end.
    EXPECT_EQ(m.find_talk(str_shared("guards_chat")), nullptr);
    ASSERT_TRUE(until([&] { return !a.said.empty(); }));
    const speech::talk* running = m.find_talk(str_shared("guards_chat"));
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->roles[1], &b);
    EXPECT_EQ(m.find_talk(str_shared("report")), nullptr);
    a.playing = false;
    ASSERT_TRUE(until([&] { return !b.said.empty(); }));
    b.playing = false;
    ASSERT_TRUE(until([&] { return m.talks_finished() == 1; }));
    // The end of a talk is told as one more phrase with order -1 and role -1.
    EXPECT_EQ(told.heard,
              (std::vector<std::string>{"guards_chat 0 0", "guards_chat 1 1", "guards_chat -1 -1"}))
        << "added twice, told each phrase once";
    EXPECT_TRUE(gone.heard.empty()) << "one remove takes it off however often it was added";
    EXPECT_EQ(m.find_talk(str_shared("guards_chat")), nullptr);
    // A listener that stops the talks as a phrase starts: the phrase is not spoken.
    m.remove_listener(&told);
    recorder stopper;
    stopper.stops = &m;
    ASSERT_TRUE(m.add_listener(&stopper));
    a.said.clear();
    b.said.clear();
    ASSERT_TRUE(m.start_dialog(str_shared("guards_chat")));
    step();
    // The stop comes from inside the callback, before the line is played. The manager has to
    // notice it on return: the count of one means no second phrase and no end call followed.
    EXPECT_EQ(stopper.heard.size(), 1u);
    EXPECT_TRUE(a.said.empty() && b.said.empty());
    EXPECT_FALSE(m.current_talk().active);
    // The listener is a local while the manager belongs to the fixture and lives on after the test
    // body, so it has to be taken off first.
    m.remove_listener(&stopper);
}

TEST_F(talks, schemePathsFindTheirItems) {
    // A second set beside the fixture's own, so that a path has to pick the right set as well as
    // the item.
    ref_ptr<dialog_scheme> other(new dialog_scheme);
    other->name = str_shared("a");
    ref_ptr<dialog_scheme_item> it(new dialog_scheme_item);
    it->name = str_shared("c");
    other->items.push_back(it);
    ASSERT_TRUE(sm.add_scheme_set(other.get()));
    // The first piece of a path names the set and the last the item, with pieces between them
    // ignored: a\b\c and a\c both find c in set a. A bare name such as line_b is found without a
    // set. An empty last piece or an unknown set finds nothing, even though an item c exists
    // elsewhere.
    const struct {
        const char* path;
        const char* item; // null: none
    } cases[] = {{"a\\b\\c", "c"}, {"a\\c", "c"},     {"line_b", "line_b"}, {"", nullptr},
                 {"a\\", nullptr}, {"nope", nullptr}, {"z\\c", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const dialog_scheme_item* found = speech::speech_scheme_lookup(sm, c.path);
        if (!c.item) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, str_shared(c.item));
        }
    }
}

} // namespace
