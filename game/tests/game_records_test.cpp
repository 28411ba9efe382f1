// The game object's member records: the current save and its write requests, the control presets,
// and the camera manager's sweep of finished tracks with its callback batch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/game_ui.h"
#include "game/tests/game_test_support.h"
#include "game/session/control_presets.h"
#include "game/session/save/current_save.h"
#include "game/session/game_records.h"

namespace {

// The pointer comes back bare, so each caller wraps it in a storage_ref at once; the count checks
// below read 1 for a buffer with a single holder.
storage_data_t* new_buffer() {
    storage_data_t* b = memory_writer::create();
    EXPECT_NE(b, nullptr);
    return b;
}

// A save as packing leaves it: state 2 with its three sections.
void fill_packed(save_data& s) {
    s.state = save_state_packed;
    s.header.data = storage_ref(new_buffer());
    s.dynamic.data = storage_ref(new_buffer());
    s.active.data = storage_ref(new_buffer());
    // A non-zero size lets the move test see that the source's size is reset along with its data.
    s.header.unpacked_size = 7;
}

// ---- current save --------------------------------------------------------------------------------

TEST(current_save, takePackedMovesTheSaveInAndLeavesTheCallersEmpty) {
    current_save cs;
    storage_ref player(new_buffer());
    // Gives the record a second reference to the buffer, so take_packed has a player state to
    // drop: the count goes from 1 to 2 here and is back at 1 after the move.
    cs.set_player_state(player.get());
    save_data built;
    fill_packed(built);
    // The address is kept to tell a move from a copy: the record must end up holding this same
    // buffer.
    storage_data_t* header = built.header.data.get();

    cs.take_packed(built);
    EXPECT_EQ(cs.player_state.get(), nullptr);
    EXPECT_EQ(cs.packed.state, uint32_t(save_state_packed));
    EXPECT_EQ(cs.packed.header.data.get(), header);
    EXPECT_EQ(built.state, uint32_t(save_state_empty));
    EXPECT_FALSE(built.header.data || built.dynamic.data || built.active.data);
    EXPECT_EQ(built.header.unpacked_size, 0u);
    EXPECT_EQ(player->header.count.load(), 1) << "the record released its reference";

    // Its own save is no source.
    cs.take_packed(cs.packed);
    // A move that emptied its source without checking for itself would leave the state empty and
    // the header null here.
    EXPECT_EQ(cs.packed.state, uint32_t(save_state_packed));
    EXPECT_EQ(cs.packed.header.data.get(), header);
}

TEST(current_save, aRecordHoldsEitherAPlayerStateOrAPackedSave) {
    current_save cs;
    save_data built;
    fill_packed(built);
    cs.take_packed(built);

    cs.set_player_state(nullptr);
    EXPECT_EQ(cs.packed.state, uint32_t(save_state_packed)) << "null on a packed record changes nothing";

    storage_ref player(new_buffer());
    cs.set_player_state(player.get());
    // A non-null player state drops the packed save, the reverse of take_packed, so the two are
    // not held together.
    EXPECT_EQ(cs.packed.state, uint32_t(save_state_empty));
    EXPECT_FALSE(cs.packed.header.data);
    EXPECT_EQ(cs.player_state.get(), player.get());
    EXPECT_EQ(player->header.count.load(), 2);
}

TEST(game_records, settingThePlayerStateSharesOneBufferAndTheDestructorReleasesBoth) {
    storage_ref player(new_buffer());
    {
        game_records r;
        r.set_player_state(player.get());
        EXPECT_EQ(r.stored_player_state.get(), player.get());
        EXPECT_EQ(r.save.player_state.get(), player.get());
        // Three holders: the local reference, stored_player_state and save.player_state. A count
        // of 1 after the scope shows that the destructor let go of both of its own.
        EXPECT_EQ(player->header.count.load(), 3);
        EXPECT_NE(r.cameras, nullptr);
        EXPECT_NE(r.environments, nullptr);
    }
    EXPECT_EQ(player->header.count.load(), 1);
}

// ---- write requests ------------------------------------------------------------------------------

int g_running = 0;
// The hook is handed a signed change, so the sum is the number of requests alive: 3 after three
// creates and 0 once they are destroyed.
void count_running(int32_t delta) {
    g_running += delta;
}
bool refuse_all(size_t) {
    return true;
}

// Routes the request counter into g_running for one test. The hook is a static shared by the whole
// process, so the previous one is saved in SetUp and put back in TearDown.
class write_requests : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = storage_write_request::count_hook;
        storage_write_request::count_hook = &count_running;
        g_running = 0;
    }
    void TearDown() override {
        // The exhausted-heap test leaves its refusal installed; without this line later tests in
        // the same process could not allocate their tracks.
        game_alloc_set_fail(nullptr);
        storage_write_request::count_hook = previous_;
    }
    void (*previous_)(int32_t) = nullptr;
};

TEST_F(write_requests, theFormsCarryTheirModeNamesAndDataAndCountWhileTheyLive) {
    storage_ref state(new_buffer());
    // Blocks may already be alive at this point, so the checks compare against this starting
    // number and not against zero.
    const uint64_t game_blocks = game_alloc_live();
    struct form {
        storage_write_request* r;
        uint32_t mode;
        storage_data_t* data;
    };
    const form forms[] = {
        {storage_write_request::create("player.sav", "level_a", state.get(), 1), 1, state.get()},
        {storage_write_request::create_named("slot_1.sav", "level_a", state.get()), 2, state.get()},
        {storage_write_request::create_packed("slot_2.sav", "level_a"), 3, nullptr},
    };
    EXPECT_EQ(g_running, 3);
    // The local reference plus the plain and the named request; the packed form carries no data
    // and adds none.
    EXPECT_EQ(state->header.count.load(), 3);
    // The game's installed heap holds them, so its shutdown check sees one left behind.
    EXPECT_EQ(game_alloc_live(), game_blocks + 3);
    for (const form& f : forms) {
        ASSERT_NE(f.r, nullptr);
        EXPECT_EQ(f.r->mode(), f.mode);
        EXPECT_EQ(f.r->data(), f.data);
        EXPECT_STREQ(f.r->display_name().c_str(), "level_a");
        EXPECT_TRUE(f.r->display_text().is_null());
        // The path is the same "$" for all three forms, whatever file name was passed in.
        EXPECT_STREQ(f.r->path(), "$");
    }
    EXPECT_STREQ(forms[1].r->file_name().c_str(), "slot_1.sav");
    for (const form& f : forms)
        storage_write_request::destroy(f.r);
    EXPECT_EQ(g_running, 0);
    EXPECT_EQ(state->header.count.load(), 1);
    EXPECT_EQ(game_alloc_live(), game_blocks);
}

TEST_F(write_requests, anExhaustedHeapMakesNoRequestAndCountsNothing) {
    game_alloc_set_fail(&refuse_all);
    EXPECT_EQ(storage_write_request::create_packed("slot.sav", "level_a"), nullptr);
    EXPECT_EQ(storage_write_request::create_named("slot.sav", "level_a", nullptr), nullptr);
    // Counting before the allocation had succeeded would leave g_running at 2 here, with no
    // request left to bring it down.
    EXPECT_EQ(g_running, 0);
}

// ---- control presets -----------------------------------------------------------------------------

int g_sprites_made = 0, g_sprites_gone = 0;
// Hands out a distinct non-null address standing for a sprite. It is no real ui_sprite, so it must
// not be dereferenced and has to go back through drop_fake_sprite, which frees it as the char
// array it is.
ui_sprite* fake_sprite() {
    ++g_sprites_made;
    return reinterpret_cast<ui_sprite*>(new char[8]);
}
// The count rises before the delete and for a null pointer too, so a needless call on an emptied
// slot would show up in g_sprites_gone.
void drop_fake_sprite(ui_sprite* s) {
    ++g_sprites_gone;
    delete[] reinterpret_cast<char*>(s);
}

TEST(control_presets, clearReleasesEveryTableAndOnEmptyTablesOnlyResetsTheRowCounts) {
    control_presets p;
    // Row counts without any rows behind them: clear must reset the numbers even though there is
    // nothing to release.
    p.gamepad_count = 3;
    p.popup_count = 2;
    p.clear();
    EXPECT_EQ(p.gamepad_count, 0);
    EXPECT_EQ(p.popup_count, 0);

    const str_shared probe("preset_probe_name");
    // Copies of one str_shared share an entry, so its count tells how many copies are alive. Later
    // checks are relative to this value.
    const int32_t base = probe.entry()->count.load();
    p.gamepad[0].name = probe;
    p.gamepad[0].bindings.push_back(key_action{probe, probe});
    p.gamepad_count = 1;
    p.popup[0].name = probe;
    p.popup[0].items.push_back(popup_item{probe, probe, probe, probe, 1, 2});
    p.popup_count = 1;
    for (key_action_list* c : {&p.keyboard_defaults, &p.menu_pc, &p.menu_xbox}) {
        c->name = probe;
        c->bindings.push_back(key_action{probe, probe});
    }
    // The gamepad row holds 3 copies (its name and two in the binding), the popup row 5 (its name
    // and four in the item), and the three key lists 3 each: 3 + 5 + 9 = 17.
    EXPECT_EQ(probe.entry()->count.load(), base + 17);
    p.clear();
    EXPECT_EQ(probe.entry()->count.load(), base);
    // Zero capacity, not just zero size: clear gives the tables' memory back as well.
    EXPECT_EQ(p.gamepad[0].bindings.capacity(), 0);
    EXPECT_EQ(p.popup[0].items.capacity(), 0);
    EXPECT_TRUE(p.menu_xbox.name.is_null());
}

TEST(control_presets, theFourSpritesComeFromTheUiAndGoWithTheRecord) {
    struct counted_sprites : game_test::quiet_game_ui {
        ui_sprite* create_sprite() override { return fake_sprite(); }
        void destroy_sprite(ui_sprite* s) override { drop_fake_sprite(s); }
    } ui;
    // Must be in place before the record is built, since its constructor asks the installed
    // interface for sprites, and must outlast the record, whose destructor may hand them back.
    // Declared after ui, it restores the previous interface before ui goes away.
    game_test::game_ui_scope scope(&ui);
    g_sprites_made = g_sprites_gone = 0;
    {
        control_presets p;
        EXPECT_EQ(g_sprites_made, 4);
        EXPECT_NE(p.disk_bg_icon, nullptr);
        // Nulls each slot it releases; the destructor at the end of this scope then finds nothing
        // to destroy, and the count stays at 4.
        p.destroy_sprites();
        EXPECT_EQ(g_sprites_gone, 4);
        EXPECT_EQ(p.disk_reading, nullptr);
    }
    EXPECT_EQ(g_sprites_gone, 4) << "emptied slots are not destroyed again";
}

// ---- camera manager ------------------------------------------------------------------------------

std::vector<int> g_events; // +id stopped, -id destroyed, 100 + id callback

// Logs its stop and its destruction to g_events, so a test can check the order as one list of
// numbers. Its stop does not call the base class, so the state bits stay as the test set them.
class probe_track : public camera_track_player {
  public:
    explicit probe_track(int id) : id_(id) {}
    ~probe_track() override { g_events.push_back(-id_); }
    void stop(float fade) override {
        // The manager's own stops pass -1.0, which the fade table further down shows leaves no
        // fade-out pending.
        EXPECT_EQ(fade, -1.0f);
        g_events.push_back(id_);
    }

  private:
    int id_;
};

// Delegates keep the address of an element, so the ids live in static storage and stay valid
// whenever the callback runs.
int g_ids[16];
// Receives the delegate's object pointer and reads the id through it: id 2 is logged as 102.
void record_end(void* id) {
    g_events.push_back(100 + *static_cast<int*>(id));
}

// Sets the state bits directly, so the sweep can be tested without binding or playing a track. The
// caller owns the result until a sweep or a manager takes it.
probe_track* track(int id, bool finished, bool deferred = false) {
    probe_track* t = game_new<probe_track>(8, id);
    if (finished) t->state |= camera_track_player::state_finished;
    if (deferred) t->state |= camera_track_player::state_fade_out;
    return t;
}

TEST(camera_manager, sweepKeepsTheOthersInOrderCollectsTheCallbackAndDestroysTheFinished) {
    g_events.clear();
    camera_track_player* list[3] = {track(1, false), track(2, true), track(3, false)};
    g_ids[2] = 2;
    list[1]->on_end = delegate(&g_ids[2], reinterpret_cast<void*>(&record_end));
    callback_batch got;
    // The sweep rewrites the array, so the survivors' addresses are noted beforehand to check
    // their order.
    camera_track_player* first = list[0];
    camera_track_player* third = list[2];
    // The output is the input array itself, so survivors are packed in place: tracks 1, 2, 3 with
    // 2 finished become 1, 3, and the returned end is list + 2.
    camera_track_player** end = camera_manager::sweep_finished(list, list + 3, list, got);
    EXPECT_EQ(end, list + 2);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], third);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].object, &g_ids[2]);
    // The sweep only collects the callback. Invoking it is left to the caller, which is why 102
    // comes after the destruction of track 2.
    got[0].invoke();
    EXPECT_EQ(g_events, (std::vector<int>{2, -2, 102})) << "stopped, destroyed, called back by the caller";
    // Unfinished tracks are not freed by the sweep and still belong to the test.
    delete first;
    delete third;
}

TEST(camera_manager, aDeferredTrackIsDestroyedWithoutItsStopAndEmptyCallbacksAreNotCollected) {
    g_events.clear();
    camera_track_player* list[2] = {track(4, true, true), track(5, true)};
    callback_batch got;
    EXPECT_EQ(camera_manager::sweep_finished(list, list + 2, list, got), list);
    EXPECT_EQ(got.size(), 0);
    // Track 4 has the fade-out mark and goes straight to destruction; track 5 has none and is
    // stopped first.
    EXPECT_EQ(g_events, (std::vector<int>{-4, 5, -5}));
}

// A stop with a fade marks the fade-out pending; the track that then reaches its end keeps the mark,
// so the sweep destroys it without a second stop. Stopping everything clears the mark first.
TEST(camera_manager, aFadingStopMarksTheTrackAndTheSweepDoesNotStopItAgain) {
    struct counting : camera_track_player {
        std::vector<std::pair<float, bool>>* stops = nullptr;
        void stop(float fade) override {
            // Recorded before the base call, which may set the mark itself; reading it afterwards
            // would show the result of this stop and not the state it found.
            stops->emplace_back(fade, (state & state_fade_out) != 0);
            camera_track_player::stop(fade);
        }
    };
    struct row {
        float fade;
        // The rows pin the range that leaves a fade-out pending: above 0 and up to 1000 inclusive.
        // Zero, negative and longer fades do not.
        bool pending;
    } rows[] = {{0.5f, true}, {1000.0f, true}, {-1.0f, false}, {0.0f, false}, {1000.5f, false}};
    camera_track library_track;
    library_track.time_start = 0.0f;
    library_track.time_end = 1.0f;
    for (const row& r : rows) {
        SCOPED_TRACE(r.fade);
        std::vector<std::pair<float, bool>> stops;
        counting* t = game_new<counting>(8);
        t->stops = &stops;
        t->bind(&library_track);
        t->start_at(0.0f);
        t->stop(r.fade);
        EXPECT_EQ((t->state & camera_track_player::state_fade_out) != 0, r.pending);
        // Time 2.0 lies past the track's end at 1.0, so update reports false and sets the finished
        // bit.
        EXPECT_FALSE(t->update(2.0f)) << "the end of the track";
        EXPECT_TRUE(t->state & camera_track_player::state_finished);
        EXPECT_EQ((t->state & camera_track_player::state_fade_out) != 0, r.pending) << "kept at the end";
        camera_track_player* list[1] = {t};
        callback_batch got;
        camera_manager::sweep_finished(list, list + 1, list, got);
        // One entry is the test's own stop. A second one comes from the sweep when no mark was
        // set. The sweep has destroyed t, so only the vector may be read from here on.
        EXPECT_EQ(stops.size(), r.pending ? 1u : 2u) << "a pending fade-out is not stopped again";
    }
    // Stopping everything stops even a pending fade-out, with the mark cleared.
    camera_manager* m = camera_manager::create();
    ASSERT_NE(m, nullptr);
    std::vector<std::pair<float, bool>> stops;
    counting* t = game_new<counting>(8);
    t->stops = &stops;
    t->bind(&library_track);
    t->stop(2.0f);
    // From here the manager owns the track and destroys it in its own destroy.
    ASSERT_TRUE(m->add(t));
    camera_manager::destroy(m);
    ASSERT_EQ(stops.size(), 2u);
    // The second stop arrives with the mark already cleared, though stop(2.0) had set it.
    EXPECT_EQ(stops[1], std::make_pair(-1.0f, false));
}

TEST(camera_manager, theBatchKeepsFourInlineMovesToSixOnTheHeapAndResetReturnsInline) {
    callback_batch b;
    // Made-up addresses: this delegate is only stored and counted, and must not be invoked.
    const delegate d(reinterpret_cast<void*>(1), reinterpret_cast<void*>(2));
    const uint64_t calls = global_heap::calls_on_this_thread();
    for (int i = 0; i < 4; ++i)
        b.push_back(d);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls) << "four finishing tracks allocate nothing";
    EXPECT_TRUE(b.is_inline());
    b.push_back(d);
    EXPECT_FALSE(b.is_inline());
    EXPECT_EQ(b.capacity(), 6);
    EXPECT_EQ(b.size(), 5);
    b.reset();
    EXPECT_TRUE(b.is_inline());
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(b.size(), 0);
}

// Lets a callback with a null object reach the manager; it must be set before remove_finished
// runs.
camera_manager* g_manager = nullptr;
void start_another(void*) {
    // Runs after the lock is released: taking it again must not deadlock.
    g_manager->add(track(9, false));
    g_events.push_back(109);
}

TEST(camera_manager, callbacksRunAfterTheLockIsReleasedSoOneMayStartATrack) {
    g_events.clear();
    camera_manager* m = camera_manager::create();
    ASSERT_NE(m, nullptr);
    g_manager = m;
    camera_track_player* t = track(8, true);
    // The object is null but the function is not, and the callback is still collected and run.
    t->on_end = delegate(nullptr, reinterpret_cast<void*>(&start_another));
    m->add(t);
    m->add(track(6, false));
    m->remove_finished();
    EXPECT_EQ(g_events, (std::vector<int>{8, -8, 109}));
    // Track 6, which never finished, and track 9, added by the callback of track 8.
    ASSERT_EQ(m->playing_count(), 2u);
    camera_manager::destroy(m);
    EXPECT_EQ(g_events, (std::vector<int>{8, -8, 109, 6, -6, 9, -9})) << "destroy stops every track";
    g_manager = nullptr;
}

TEST(view_state, aNewViewRecordHoldsTheCameraEffectDefaults) {
    const view_state v;
    uint32_t bits[camera_effects::count];
    // Compares bit patterns, so the defaults have to match exactly; a float comparison would also
    // accept negative zero for zero.
    std::memcpy(bits, v.effects.values, sizeof bits);
    const uint32_t one = 0x3F800000u, third = 0x3EAAAAABu;
    for (uint32_t i = 0; i < camera_effects::count; ++i) {
        // Indexes count from zero while the failure message counts from one: index 4 is reported
        // as value 5. Indexes 4 and 22 to 24 hold 1.0, 17 to 19 the float nearest one third, and
        // the rest zero.
        const uint32_t want = (i == 4 || (i >= 22 && i <= 24)) ? one : (i >= 17 && i <= 19) ? third : 0u;
        EXPECT_EQ(bits[i], want) << "value " << i + 1;
    }
}

} // namespace
