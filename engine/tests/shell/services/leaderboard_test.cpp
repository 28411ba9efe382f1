// The leaderboard against the offline services: uploads and their interval, the rows of the
// leaderboard screen, the first campaign without a board, and destruction with results on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/callbacks/list_choose_invoker.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/leaderboard.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "platform/online/online.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

namespace on = plat::online;

namespace {

// Read by the board's worker thread too.
std::atomic<uint32_t> g_board_now{1000};
std::vector<std::vector<std::string>> g_answers;

uint32_t fake_clock() {
    return g_board_now;
}
bool at_level() {
    return true;
}
void rows_arrived(u_vector<named_value> rows, choose_value) {
    std::vector<std::string> texts;
    for (const named_value& r : rows)
        texts.push_back(r.name.c_str());
    g_answers.push_back(texts);
}

struct got_board : on::call_result_holder {
    uint64_t board = 0;
    void run(const void* d, bool) override { board = static_cast<const on::leaderboard_found*>(d)->board; }
};

class leaderboard_mt : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        saved_env_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        unsetenv("ORVEL_ONLINE");
        saved_roots_[0] = g_core.save_roots[0];
        saved_roots_[1] = g_core.save_roots[1];
        saved_campaign_ = g_core.campaign_marker;
        g_core.campaign_marker = "Tessik";
        ASSERT_TRUE(online_start());
        cleaderboard::clock_ms = &fake_clock;
        cleaderboard::at_leaderboard_level = &at_level;
        g_board_now = 1000;
        g_answers.clear();
        got_board h;
        on::register_call_result(&h, on::find_or_create_leaderboard("ORVEL_LEADERBOARD", 2, 1));
        on::run_callbacks();
        board = h.board;
        ASSERT_NE(board, 0u);
    }
    void TearDown() override {
        cleaderboard::destroy(b);
        online_stop();
        cleaderboard::clock_ms = saved_clock_;
        cleaderboard::at_leaderboard_level = saved_level_;
        g_core.campaign_marker = saved_campaign_;
        g_core.save_roots[0] = saved_roots_[0];
        g_core.save_roots[1] = saved_roots_[1];
        setenv("XDG_DATA_HOME", saved_env_.c_str(), 1);
    }
    // Pumps the services' results as the frame step does until pred holds (5 s at most).
    template <class P> bool pump_until(P pred) {
        for (int i = 0; i < 5000; ++i) {
            online_pump();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The player's stored score on the board (INT32_MIN when none).
    int32_t stored_score() {
        struct got : on::call_result_holder {
            on::entries_downloaded e{};
            bool done = false;
            void run(const void* d, bool) override {
                e = *static_cast<const on::entries_downloaded*>(d);
                done = true;
            }
        } h;
        on::register_call_result(&h, on::download_entries(board, on::board_request::around_user, 0, 0));
        on::run_callbacks();
        on::board_row row{};
        if (!h.done || h.e.count != 1 || !on::get_downloaded_entry(h.e.entries, 0, &row, nullptr, 0))
            return INT32_MIN;
        return row.score;
    }
    void seed_others(int n, int32_t step) {
        for (int i = 1; i <= n; ++i) {
            const int32_t detail = i * 60;
            ASSERT_TRUE(on::upload_score_as(board, 1000 + i, ("p" + std::to_string(i)).c_str(), i * step,
                                            &detail, 1));
        }
    }
    // Makes the board and waits until its worker has found the board and the player's entry.
    void make_board(int32_t expect_best = 0) {
        b = leaderboard_create();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(pump_until([&] { return b->running.load() && b->best.load() == expect_best; }));
        // The worker starts timing on its next turn; a reset request gives it one.
        b->request_reset();
    }
    // Until the worker has handled every request (it keeps the one in hand queued).
    bool idle() {
        return pump_until([&] {
            lock_guard<named_lock> g(b->queue_lock);
            return b->requests.empty();
        });
    }

    test_support::temp_folder home{"orvel-board"};
    cleaderboard* b = nullptr;
    uint64_t board = 0;
    std::string saved_env_, saved_roots_[2], saved_campaign_;
    uint32_t (*saved_clock_)() = cleaderboard::clock_ms;
    bool (*saved_level_)() = cleaderboard::at_leaderboard_level;
};

} // namespace

TEST_F(leaderboard_mt, theFirstCampaignHasNoWorkerAndAnswersRowsAtOnce) {
    g_core.campaign_marker = "Ulmar";
    b = leaderboard_create();
    ASSERT_NE(b, nullptr);
    b->add_score(100);
    b->set_score(50);
    EXPECT_EQ(b->best.load(), 0);
    EXPECT_TRUE(b->requests.empty());
    b->request_reset();
    EXPECT_EQ(b->requests.size(), 1u) << "reset is posted in every state";
    b->request_rows(0, make_delegate(&rows_arrived));
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_TRUE(g_answers[0].empty());
    EXPECT_EQ(stored_score(), INT32_MIN);
}

TEST_F(leaderboard_mt, aSecondScoreWithinTheIntervalWaitsForTheIntervalOrAFlush) {
    make_board();
    ASSERT_TRUE(idle());
    g_board_now += 5000;
    b->add_score(100);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(pump_until([&] { return stored_score() == 100; }));
    g_board_now += 10000;
    b->add_score(50);
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored_score(), 100) << "uploaded within the interval";
    EXPECT_EQ(b->pending_score.load(), 150);
    g_board_now += 60000;
    b->add_score(10);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(pump_until([&] { return stored_score() == 160; }));
    // A flush sends what waits whatever the interval.
    b->add_score(40);
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored_score(), 160);
    b->request_reset();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(pump_until([&] { return stored_score() == 200; }));
    EXPECT_TRUE(pump_until([&] { return b->score.load() == 0; }));
    EXPECT_EQ(b->next_upload_ms, int32_t(g_board_now + 60000));
    // With nothing pending a flush only opens the interval.
    b->request_reset();
    ASSERT_TRUE(idle());
    EXPECT_EQ(b->next_upload_ms, 0);
}

// The main and the game thread both score: nothing added is lost and the best is the highest score
// either reached.
TEST_F(leaderboard_mt, twoThreadsScoringAtOnceLoseNothing) {
    make_board();
    ASSERT_TRUE(idle());
    b->set_gained(0);
    auto scorer = [&] {
        for (int i = 0; i < 2000; ++i)
            b->add_score(1);
    };
    std::thread a(scorer), c(scorer);
    a.join();
    c.join();
    EXPECT_EQ(b->score.load(), 4000);
    EXPECT_EQ(b->gained.load(), 4000);
    EXPECT_EQ(b->best.load(), 4000);
    ASSERT_TRUE(idle());
}

TEST_F(leaderboard_mt, aScoreOfZeroIsNeverUploaded) {
    const int32_t detail = 0;
    on::upload_score(board, true, -10, &detail, 1);
    on::run_callbacks();
    make_board(-10);
    ASSERT_TRUE(idle());
    g_board_now += 100000;
    b->set_score(0);
    ASSERT_TRUE(idle());
    b->request_reset(); // the flush leaves a pending 0 alone too
    ASSERT_TRUE(idle());
    for (int i = 0; i < 20; ++i)
        online_pump();
    EXPECT_EQ(stored_score(), -10);
}

TEST_F(leaderboard_mt, aFailedUploadIsLogged) {
    make_board();
    ASSERT_TRUE(idle());
    // The services cannot store the profile while a folder stands in its place.
    const std::string profile = on::profile_path();
    ASSERT_TRUE(plat::path_remove(profile.c_str()));
    ASSERT_TRUE(plat::make_dirs(profile + "/x"));
    test_support::log_recorder log;
    g_board_now += 5000;
    b->add_score(10);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(pump_until([&] { return log.has_line("Score could not be uploaded to Steam"); }));
    plat::path_remove((profile + "/x").c_str());
    plat::path_remove(profile.c_str());
}

TEST_F(leaderboard_mt, topRowsAreSevenFormattedAndSorted) {
    seed_others(9, 100);
    const int32_t none = 0;
    ASSERT_TRUE(on::upload_score_as(board, 2000, "no time", 950, &none, 0));
    make_board();
    b->request_rows(0, make_delegate(&rows_arrived));
    ASSERT_TRUE(pump_until([] { return !g_answers.empty(); }));
    const std::vector<std::string> want = {"1|no time|950|0:00", "2|p9|900|0:09", "3|p8|800|0:08",
                                           "4|p7|700|0:07",      "5|p6|600|0:06", "6|p5|500|0:05",
                                           "7|p4|400|0:04"};
    EXPECT_EQ(g_answers[0], want);
}

TEST_F(leaderboard_mt, rowsAroundThePlayerStartAtRankOneForRankTwo) {
    seed_others(3, 100); // 100, 200, 300
    const int32_t detail = 3725;
    on::upload_score(board, true, 250, &detail, 1);
    on::run_callbacks();
    make_board(250);
    EXPECT_EQ(b->rank.load(), 2);
    b->request_rows(-1, make_delegate(&rows_arrived));
    ASSERT_TRUE(pump_until([] { return !g_answers.empty(); }));
    const std::string me = on::persona_name();
    const std::vector<std::string> want = {"1|p3|300|0:03", "*2|" + me + "|250|1:02", "3|p2|200|0:02",
                                           "4|p1|100|0:01"};
    EXPECT_EQ(g_answers[0], want);
}

TEST_F(leaderboard_mt, thePlayerWithoutAnEntryIsAppendedToTheRowsAroundThem) {
    seed_others(9, 100);
    make_board();
    b->request_rows(-1, make_delegate(&rows_arrived));
    ASSERT_TRUE(pump_until([] { return !g_answers.empty(); }));
    ASSERT_EQ(g_answers[0].size(), 1u);
    // With no row downloaded the printed ranks count from 0.
    EXPECT_EQ(g_answers[0][0], "*0|" + on::persona_name() + "|0|0:00");
}

TEST_F(leaderboard_mt, destructionWithResultsOnTheWayAnswersNobody) {
    seed_others(3, 100);
    make_board();
    b->request_rows(0, make_delegate(&rows_arrived));
    // The worker has asked the services; the answer is still queued when the board goes (nothing
    // is pumped meanwhile).
    for (int i = 0; i < 5000; ++i) {
        {
            lock_guard<named_lock> g(b->queue_lock);
            if (b->requests.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cleaderboard::destroy(b);
    b = nullptr;
    for (int i = 0; i < 10; ++i)
        online_pump();
    EXPECT_TRUE(g_answers.empty());
}
