#include <gtest/gtest.h>
#include <enet/enet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/online/net.h"
#include "platform/online/online.h"
#include "platform/online/profile_file.h"
#include "platform/os/os_files.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/temp_folder.h"

namespace on = plat::online;

namespace {

// Every test gets its own data folder, so profiles never leak between tests or into the user's.
class online_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        unsetenv("ORVEL_ONLINE");
    }
    void TearDown() override { on::shutdown(); }
    // Delivers the stats so that achievements and stats become valid.
    void stats_arrive() {
        ASSERT_TRUE(on::request_current_stats());
        on::run_callbacks();
    }
    os_test::env_guard env{{"XDG_DATA_HOME", "ORVEL_ONLINE", "LC_ALL", "LC_MESSAGES", "LANG"}};
    test_support::temp_folder home{"orvel-online"};
};

struct recorder : on::callback_holder {
    std::vector<on::user_stats_received> got;
    void run(const void* d) override { got.push_back(*static_cast<const on::user_stats_received*>(d)); }
};

struct result_recorder : on::call_result_holder {
    std::vector<std::vector<uint8_t>> got;
    std::vector<bool> failures;
    size_t size;
    explicit result_recorder(size_t s) : size(s) {}
    void run(const void* d, bool io_failure) override {
        got.emplace_back(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + size);
        failures.push_back(io_failure);
    }
    template <class T> T at(size_t i) const {
        T t;
        std::memcpy(&t, got[i].data(), sizeof t);
        return t;
    }
};

} // namespace

TEST_F(online_test, switched_off_by_the_environment_and_leaves_no_folder) {
    setenv("ORVEL_ONLINE", "0", 1);
    EXPECT_FALSE(on::init());
    EXPECT_FALSE(on::running());
    EXPECT_EQ(on::user_id(), 0u);
    EXPECT_FALSE(plat::file_exists(home / "orvel-online"));
    EXPECT_FALSE(on::request_current_stats());
}

TEST_F(online_test, user_id_is_made_once_and_kept) {
    ASSERT_TRUE(on::init());
    const uint64_t id = on::user_id();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(on::app_id(), on::our_app_id);
    EXPECT_FALSE(on::persona_name().empty());
    on::shutdown();
    ASSERT_TRUE(on::init());
    EXPECT_EQ(on::user_id(), id);
}

// A damaged profile is kept aside and starts anew, but keeps the user id whenever anything still
// names it: the user's configuration and saves live in a folder named after it.
TEST_F(online_test, damaged_profile_is_kept_aside_and_keeps_the_user_id_when_it_can) {
    enum class id_after { same, other };
    struct row {
        const char* name;
        void (*damage)(std::string& bytes);
        bool remove_id_copy;
        id_after id;
        const char* recovered_from; // in the second warning; null when a new id is made
    };
    const row rows[] = {
        {"cut tail", [](std::string& b) { b.resize(b.size() - 3); }, false, id_after::same, "its header"},
        {"bytes after", [](std::string& b) { b += "xyz"; }, true, id_after::same, "its header"},
        {"header damaged", [](std::string& b) { b[0] ^= 0x55; }, false, id_after::same, "profile.id"},
        {"header cut", [](std::string& b) { b.resize(10); }, false, id_after::same, "profile.id"},
        {"nothing left", [](std::string& b) { b[0] ^= 0x55; }, true, id_after::other, nullptr},
    };
    const std::string path = home / "orvel-online/profile.bin";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::path_remove(path.c_str());
        plat::path_remove((path + ".damaged").c_str());
        plat::path_remove((home / "orvel-online/profile.id").c_str());
        ASSERT_TRUE(on::init());
        const uint64_t id = on::user_id();
        stats_arrive();
        ASSERT_TRUE(on::set_achievement("ACH_X"));
        ASSERT_TRUE(on::store_stats());
        on::shutdown();
        std::string copy;
        ASSERT_TRUE(plat::read_file(home / "orvel-online/profile.id", &copy));
        EXPECT_EQ(on::user_id_parse(copy), id);
        if (r.remove_id_copy) plat::path_remove((home / "orvel-online/profile.id").c_str());

        std::string bytes;
        ASSERT_TRUE(plat::read_file(path, &bytes));
        r.damage(bytes);
        ASSERT_TRUE(plat::write_file_atomic(path, bytes.data(), bytes.size()));
        static std::vector<std::string> warnings;
        warnings.clear();
        on::set_warning_hook([](int, const char* t) { warnings.push_back(t); });
        ASSERT_TRUE(on::init());
        on::set_warning_hook(nullptr);
        if (r.id == id_after::same)
            EXPECT_EQ(on::user_id(), id);
        else
            EXPECT_NE(on::user_id(), id);
        bool unlocked = true;
        stats_arrive();
        EXPECT_TRUE(on::get_achievement("ACH_X", &unlocked));
        EXPECT_FALSE(unlocked) << "what the damaged profile held starts anew";
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("damaged"), std::string::npos);
        if (r.recovered_from)
            EXPECT_NE(warnings[1].find(r.recovered_from), std::string::npos) << warnings[1];
        else
            EXPECT_NE(warnings[1].find("a new one is made"), std::string::npos) << warnings[1];
        std::string aside;
        ASSERT_TRUE(plat::read_file(path + ".damaged", &aside));
        EXPECT_EQ(aside, bytes);
        // The recovered profile is whole again and the copy names the id it runs with.
        on::shutdown();
        std::string again;
        ASSERT_TRUE(plat::read_file(path, &again));
        on::profile_data p;
        EXPECT_TRUE(on::profile_decode(again.data(), again.size(), &p));
        ASSERT_TRUE(plat::read_file(home / "orvel-online/profile.id", &copy));
        EXPECT_EQ(on::user_id_parse(copy), p.user);
    }
}

// Without the copy beside it, a damaged profile takes its id from the game's folder named after it:
// the one id folder under the user roots, or with several the one whose user.cfg is newest.
TEST_F(online_test, a_damaged_profile_without_its_copy_takes_the_id_of_the_users_folder) {
    const std::string path = home / "orvel-online/profile.bin";
    // Each case its own pair of roots: a root never holds a folder of an earlier case.
    std::string roots[2];
    int round = 0;
    auto new_roots = [&]() {
        ++round;
        roots[0] = home / ("local" + std::to_string(round));
        roots[1] = home / ("documents" + std::to_string(round));
    };
    struct damage {
        const char* name;
        size_t keep; // bytes kept; the whole file with the id zeroed when 0 and zero_id
        bool zero_id;
    };
    const damage cases[] = {{"truncated at 0", 0, false},
                            {"truncated at 4", 4, false},
                            {"truncated at 8", 8, false},
                            {"truncated at 15", 15, false},
                            {"user id 0", 0, true}};
    auto fresh_user = [&]() {
        for (const char* f : {"profile.bin", "profile.bin.damaged", "profile.id"})
            plat::path_remove((home / "orvel-online/" + f).c_str());
        on::set_user_roots({});
        EXPECT_TRUE(on::init());
        const uint64_t id = on::user_id();
        on::shutdown();
        plat::path_remove((home / "orvel-online/profile.id").c_str());
        return id;
    };
    auto hex = [](uint64_t id) {
        char t[24];
        snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(id));
        return std::string(t);
    };
    auto user_folder = [&](const std::string& root, uint64_t id, int64_t cfg_seconds) {
        const std::string folder = root + "/" + hex(id);
        EXPECT_TRUE(plat::make_dirs(folder));
        if (cfg_seconds < 0) return folder;
        const std::string cfg = folder + "/user.cfg";
        EXPECT_TRUE(plat::write_file_atomic(cfg, "bind w forward\n", 15));
        const timespec at[2] = {{cfg_seconds, 0}, {cfg_seconds, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, cfg.c_str(), at, 0), 0);
        return folder;
    };
    static std::vector<std::string> notices;
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        new_roots();
        const uint64_t id = fresh_user();
        // Beside the user's folder: a folder of no id and a file named like one.
        const std::string folder = user_folder(roots[1], id, 1000);
        ASSERT_TRUE(plat::make_dirs(roots[0] + "/crash_reports"));
        ASSERT_TRUE(plat::write_file_atomic(roots[0] + "/abc", "x", 1));
        std::string bytes;
        ASSERT_TRUE(plat::read_file(path, &bytes));
        if (c.zero_id)
            std::memset(&bytes[8], 0, 8);
        else
            bytes.resize(c.keep);
        ASSERT_TRUE(plat::write_file_atomic(path, bytes.data(), bytes.size()));
        notices.clear();
        on::set_warning_hook([](int severity, const char* t) {
            if (severity == 2) notices.push_back(t);
        });
        on::set_user_roots({roots[0], roots[1]});
        ASSERT_TRUE(on::init());
        on::set_warning_hook(nullptr);
        EXPECT_EQ(on::user_id(), id);
        EXPECT_EQ(notices,
                  std::vector<std::string>{"profile: recovered user id " + hex(id) + " from " + folder});
        // The next run reads the profile written again: the same id, without a word.
        on::shutdown();
        notices.clear();
        ASSERT_TRUE(on::init());
        EXPECT_EQ(on::user_id(), id);
        on::shutdown();
    }

    // Two users' folders: the one whose configuration was written last; one without a
    // configuration is never chosen among several.
    new_roots();
    const uint64_t id = fresh_user();
    user_folder(roots[0], id, 1000);
    const std::string newer = user_folder(roots[1], 0xfeedbeefull, 2000);
    user_folder(roots[0], 0xabcdull, -1);
    std::string bytes;
    ASSERT_TRUE(plat::read_file(path, &bytes));
    bytes.resize(4);
    ASSERT_TRUE(plat::write_file_atomic(path, bytes.data(), bytes.size()));
    notices.clear();
    on::set_warning_hook([](int severity, const char* t) {
        if (severity == 2) notices.push_back(t);
    });
    on::set_user_roots({roots[0], roots[1]});
    ASSERT_TRUE(on::init());
    on::set_warning_hook(nullptr);
    EXPECT_EQ(on::user_id(), 0xfeedbeefull);
    EXPECT_EQ(notices, std::vector<std::string>{"profile: recovered user id feedbeef from " + newer});
    on::set_user_roots({});
}

// A FIFO or a device in the profile's place is never waited on, read or replaced.
TEST_F(online_test, a_profile_that_is_not_a_regular_file_keeps_the_services_off) {
    ASSERT_TRUE(plat::make_dirs(home / "orvel-online"));
    const std::string path = home / "orvel-online/profile.bin";
    for (const char* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        plat::path_remove(path.c_str());
        if (std::strcmp(kind, "fifo") == 0)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        static std::vector<std::string> warnings;
        warnings.clear();
        on::set_warning_hook([](int, const char* t) { warnings.push_back(t); });
        EXPECT_FALSE(on::init());
        on::set_warning_hook(nullptr);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("is not a regular file"), std::string::npos) << warnings[0];
        EXPECT_NE(plat::path_stat(path.c_str(), false).kind, plat::path_kind::file);
    }
}

TEST(profile_file, the_user_id_copy_reads_back_only_whole) {
    EXPECT_EQ(on::user_id_text(0x0123456789abcdefull), "0123456789abcdef\n");
    EXPECT_EQ(on::user_id_parse(on::user_id_text(0xfedcba9876543210ull)), 0xfedcba9876543210ull);
    for (const char* bad :
         {"", "0123456789abcdef", "0123456789abcdeF\n", "0123456789abcde\n", "0123456789abcdef\n\n"})
        EXPECT_EQ(on::user_id_parse(bad), 0u) << bad;
}

TEST_F(online_test, callbacks_arrive_only_through_the_pump_and_only_to_registered_holders) {
    ASSERT_TRUE(on::init());
    recorder a, b;
    on::register_callback(&a, on::cb_user_stats_received);
    on::register_callback(&b, on::cb_user_stats_received);
    ASSERT_TRUE(on::request_current_stats());
    bool unlocked = false;
    EXPECT_FALSE(on::get_achievement("ACH_X", &unlocked)) << "valid before the stats arrived";
    EXPECT_TRUE(a.got.empty());
    on::unregister_callback(&b);
    on::run_callbacks();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].game_id, on::our_app_id);
    EXPECT_TRUE(b.got.empty());
    EXPECT_TRUE(on::get_achievement("ACH_X", &unlocked));
    EXPECT_FALSE(unlocked);
    on::run_callbacks();
    EXPECT_EQ(a.got.size(), 1u) << "delivered twice";
    on::unregister_callback(&a);
}

TEST_F(online_test, achievements_and_stats_survive_a_restart_after_store) {
    ASSERT_TRUE(on::init());
    stats_arrive();
    EXPECT_TRUE(on::set_achievement("ACH_ONE"));
    EXPECT_TRUE(on::set_stat("kills", 7));
    EXPECT_TRUE(on::store_stats());
    on::shutdown();
    ASSERT_TRUE(on::init());
    bool unlocked = false;
    EXPECT_FALSE(on::get_achievement("ACH_ONE", &unlocked));
    stats_arrive();
    ASSERT_TRUE(on::get_achievement("ACH_ONE", &unlocked));
    EXPECT_TRUE(unlocked);
    int32_t v = 0;
    ASSERT_TRUE(on::get_stat("kills", &v));
    EXPECT_EQ(v, 7);
}

TEST_F(online_test, remote_storage_refuses_names_that_leave_its_folder) {
    ASSERT_TRUE(on::init());
    for (const char* bad : {"../x", "a/b", "a\\b", "..", ".", "", "a\nb", "x\x7f"}) {
        EXPECT_FALSE(on::file_write(bad, "z", 1)) << bad;
        EXPECT_EQ(on::file_size(bad), 0) << bad;
    }
    EXPECT_FALSE(plat::file_exists(home / "orvel-online/x"));
    ASSERT_TRUE(on::file_write("user.cfg", "abc", 3));
    EXPECT_EQ(on::file_size("user.cfg"), 3);
    char buf[8] = {0};
    EXPECT_EQ(on::file_read("user.cfg", buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    ASSERT_TRUE(on::file_write("empty.cfg", nullptr, 0));
    EXPECT_EQ(on::file_size("empty.cfg"), 0);
}

TEST_F(online_test, language_from_the_locale_variables_in_order) {
    struct row {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expect;
    } rows[] = {
        {nullptr, nullptr, "cs_CZ.UTF-8", "czech"},  {"de_DE", nullptr, "cs_CZ", "german"},
        {nullptr, "fr_FR.UTF-8", "cs_CZ", "french"}, {nullptr, nullptr, "C", "english"},
        {nullptr, nullptr, nullptr, "english"},      {nullptr, nullptr, "ko_KR.UTF-8", "korean"},
        {nullptr, nullptr, "csb_PL", "english"},     {nullptr, nullptr, "ru", "russian"},
    };
    for (const row& r : rows) {
        for (auto [name, v] : {std::pair{"LC_ALL", r.all}, {"LC_MESSAGES", r.messages}, {"LANG", r.lang}})
            v ? setenv(name, v, 1) : unsetenv(name);
        EXPECT_EQ(on::game_language(), r.expect) << (r.lang ? r.lang : "-");
    }
    EXPECT_FALSE(on::overlay_enabled());
}

TEST_F(online_test, leaderboard_keeps_best_and_answers_ranks) {
    ASSERT_TRUE(on::init());
    result_recorder found(sizeof(on::leaderboard_found));
    on::register_call_result(&found, on::find_or_create_leaderboard("BOARD", 2, 1));
    on::run_callbacks();
    ASSERT_EQ(found.got.size(), 1u);
    const uint64_t board = found.at<on::leaderboard_found>(0).board;
    ASSERT_NE(board, 0u);
    const int32_t d = 90;
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(on::upload_score_as(board, 100 + i, ("p" + std::to_string(i)).c_str(), i * 100, &d, 1));
    result_recorder up(sizeof(on::score_uploaded));
    on::register_call_result(&up, on::upload_score(board, true, 350, &d, 1));
    on::run_callbacks();
    ASSERT_EQ(up.got.size(), 1u);
    EXPECT_TRUE(up.at<on::score_uploaded>(0).success);
    EXPECT_EQ(up.at<on::score_uploaded>(0).rank_new, 3);
    on::register_call_result(&up, on::upload_score(board, true, 10, &d, 1));
    on::run_callbacks();
    EXPECT_FALSE(up.at<on::score_uploaded>(1).changed) << "a worse score replaced the best";

    result_recorder dl(sizeof(on::entries_downloaded));
    on::register_call_result(&dl, on::download_entries(board, on::board_request::around_user, -1, 1));
    on::run_callbacks();
    const auto e = dl.at<on::entries_downloaded>(0);
    ASSERT_EQ(e.count, 3);
    on::board_row row{};
    int32_t detail = 0;
    ASSERT_TRUE(on::get_downloaded_entry(e.entries, 1, &row, &detail, 1));
    EXPECT_EQ(row.user, on::user_id());
    EXPECT_EQ(row.global_rank, 3);
    EXPECT_EQ(row.score, 350);
    EXPECT_EQ(detail, 90);
    EXPECT_EQ(on::persona_name_of(105), "p5");

    on::register_call_result(&dl, on::download_entries(board, on::board_request::global, 1, 2));
    on::unregister_call_result(&dl);
    on::run_callbacks();
    EXPECT_EQ(dl.got.size(), 1u) << "an unregistered holder got its result";

    on::shutdown();
    ASSERT_TRUE(on::init());
    on::register_call_result(&found, on::find_or_create_leaderboard("BOARD", 2, 1));
    on::run_callbacks();
    on::register_call_result(
        &dl, on::download_entries(found.at<on::leaderboard_found>(1).board, on::board_request::global, 1, 8));
    on::run_callbacks();
    EXPECT_EQ(dl.at<on::entries_downloaded>(1).count, 6) << "the board was not kept";
}

TEST_F(online_test, aResultWaitsAFewPumpsForItsHolderThenGoes) {
    ASSERT_TRUE(on::init());
    result_recorder late(sizeof(on::leaderboard_found)), never(sizeof(on::leaderboard_found));
    const on::call_handle a = on::find_or_create_leaderboard("A", 2, 1);
    const on::call_handle b = on::find_or_create_leaderboard("B", 2, 1);
    on::run_callbacks(); // a pump before the holders are registered, as a worker's call may see
    on::register_call_result(&late, a);
    on::run_callbacks();
    EXPECT_EQ(late.got.size(), 1u);
    for (int i = 0; i < 100; ++i)
        on::run_callbacks();
    on::register_call_result(&never, b);
    on::run_callbacks();
    EXPECT_TRUE(never.got.empty()) << "a result kept without bound";
    on::unregister_call_result(&never);
}

TEST(profile_file, round_trip_and_every_truncation_refused) {
    on::profile_data p;
    p.user = 0x1234abcd5678ef00ull;
    p.achievements = {"A", "BB"};
    p.stats = {{"s", -4}};
    p.boards.push_back(on::board{"B", 2, 1, {on::board_entry{7, "n", 42, {1, 2}}}});
    const std::string bytes = on::profile_encode(p);
    on::profile_data q;
    ASSERT_TRUE(on::profile_decode(bytes.data(), bytes.size(), &q));
    EXPECT_EQ(on::profile_encode(q), bytes);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(on::profile_decode(bytes.data(), n, &q)) << n;
    std::string longer = bytes + "x";
    EXPECT_FALSE(on::profile_decode(longer.data(), longer.size(), &q));
    // A count far beyond the file is refused before anything is reserved.
    std::string huge = bytes;
    const uint32_t big = 0x7FFFFFFF;
    std::memcpy(&huge[16], &big, 4);
    EXPECT_FALSE(on::profile_decode(huge.data(), huge.size(), &q));
}

namespace {
size_t g_allocs = 0;
void* counting_alloc(size_t n) {
    ++g_allocs;
    return std::malloc(n);
}
} // namespace

TEST(net, hosts_allocate_through_the_given_heap) {
    ASSERT_TRUE(plat::net::initialise(&counting_alloc, &std::free, [] {}));
    g_allocs = 0;
    int err = -1;
    plat::net::host* h = plat::net::host_create(0, 4, &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_GT(g_allocs, 0u);
    EXPECT_NE(plat::net::host_port(h), 0);
    plat::net::host_destroy(h);
    plat::net::deinitialise();
    EXPECT_FALSE(plat::net::initialised());
}

// Two hosts on the loopback address: the connect request's word arrives with the connection, and a
// text packet is its type byte, the text and the terminating NUL.
TEST(net, loopbackHostsConnectAndCarryTypedPackets) {
    ASSERT_TRUE(plat::net::initialise(&std::malloc, &std::free, [] {}));
    namespace pn = plat::net;
    int err = 0;
    pn::host* server = pn::host_create_at("127.0.0.1", 0, 4, 4, 1264, &err);
    ASSERT_NE(server, nullptr) << err;
    const uint16_t port = pn::host_port(server);
    // The port is taken now: a second host keeps the socket's error.
    EXPECT_EQ(pn::host_create_at("127.0.0.1", port, 4, 4, 0, &err), nullptr);
    EXPECT_EQ(err, EADDRINUSE);
    EXPECT_STREQ(pn::socket_error_text(err), std::strerror(EADDRINUSE));
    EXPECT_EQ(pn::host_create_at("not an address", 0, 4, 4, 0, &err), nullptr);

    pn::host* client = pn::host_create_at("127.0.0.1", 0, 4, 4, 0, &err);
    ASSERT_NE(client, nullptr) << err;
    EXPECT_TRUE(pn::host_compress_range_coder(server));
    EXPECT_TRUE(pn::host_compress_range_coder(client));
    uint32_t loopback = 0;
    ASSERT_TRUE(pn::parse_ipv4("127.0.0.1", &loopback));
    pn::peer* to_server = pn::host_connect(client, loopback, port, 4, 0xC0FFEEu);
    ASSERT_NE(to_server, nullptr);

    pn::peer* to_client = nullptr;
    uint32_t word = 0;
    std::vector<uint8_t> received;
    bool sent = false;
    for (int i = 0; i < 2000 && received.empty(); ++i) {
        pn::event e;
        while (pn::host_service(client, 0, &e) > 0)
            if (e.type == pn::event_type::connect && !sent)
                sent = pn::peer_send_text(to_server, 0, 9, "hi", true);
        while (pn::host_service(server, 1, &e) > 0) {
            if (e.type == pn::event_type::connect) {
                to_client = e.from;
                word = e.data;
                EXPECT_EQ(e.ipv4, loopback);
            } else if (e.type == pn::event_type::receive) {
                received.assign(e.bytes, e.bytes + e.size);
                pn::event_release(&e);
            }
        }
    }
    EXPECT_NE(to_client, nullptr);
    EXPECT_EQ(word, 0xC0FFEEu);
    EXPECT_EQ(received, (std::vector<uint8_t>{9, 'h', 'i', 0}));
    EXPECT_EQ(pn::peer_port(to_client), pn::host_port(client));

    // Bytes sent without a copy arrive as they stand and are released once ENet is done with them.
    struct counted final : pn::shared_bytes {
        int releases = 0;
        void release() override { ++releases; }
    } owner;
    const uint8_t shared[4] = {4, 'q', 's', 0};
    ASSERT_TRUE(pn::peer_send_shared(to_client, 0, shared, sizeof shared, &owner));
    received.clear();
    for (int i = 0; i < 2000 && (received.empty() || owner.releases == 0); ++i) {
        pn::event e;
        while (pn::host_service(client, 1, &e) > 0)
            if (e.type == pn::event_type::receive) {
                received.assign(e.bytes, e.bytes + e.size);
                pn::event_release(&e);
            }
        pn::host_service(server, 0, &e);
    }
    EXPECT_EQ(received, std::vector<uint8_t>(shared, shared + 4));
    EXPECT_EQ(owner.releases, 1);
    // A send that cannot go releases at once.
    counted refused;
    EXPECT_FALSE(pn::peer_send_shared(nullptr, 0, shared, sizeof shared, &refused));
    EXPECT_EQ(refused.releases, 1);
    pn::peer_disconnect_now(to_server, 0);
    pn::host_destroy(client);
    pn::host_destroy(server);
    pn::deinitialise();
}

// Late acknowledgements (a long reliable message on a busy machine) made ENet's throttle drop all
// but one in 32 of the unreliable packets sent after them; every one still goes out.
TEST(net, unreliable_packets_go_out_whole_after_late_acknowledgements) {
    ASSERT_TRUE(plat::net::initialise(&std::malloc, &std::free, [] {}));
    namespace pn = plat::net;
    int err = 0;
    pn::host* server = pn::host_create_at("127.0.0.1", 0, 4, 4, 0, &err);
    ASSERT_NE(server, nullptr) << err;
    pn::host* client = pn::host_create_at("127.0.0.1", 0, 4, 4, 0, &err);
    ASSERT_NE(client, nullptr) << err;
    uint32_t loopback = 0;
    ASSERT_TRUE(pn::parse_ipv4("127.0.0.1", &loopback));
    pn::peer* to_server = pn::host_connect(client, loopback, pn::host_port(server), 4, 0);
    ASSERT_NE(to_server, nullptr);
    bool client_up = false, server_up = false;
    for (int i = 0; i < 2000 && !(client_up && server_up); ++i) {
        pn::event e;
        while (pn::host_service(client, 0, &e) > 0)
            client_up = client_up || e.type == pn::event_type::connect;
        while (pn::host_service(server, 1, &e) > 0)
            server_up = server_up || e.type == pn::event_type::connect;
    }
    ASSERT_TRUE(client_up && server_up);
    // What ENet does on each acknowledgement far later than the last period's round trips.
    ENetPeer* p = reinterpret_cast<ENetPeer*>(to_server);
    p->lastRoundTripTime = 50;
    p->lastRoundTripTimeVariance = 10;
    for (int i = 0; i < 20; ++i)
        enet_peer_throttle(p, 500);
    constexpr int sent = 32;
    for (uint8_t i = 0; i < sent; ++i)
        ASSERT_TRUE(pn::peer_send(to_server, 1, 7, &i, 1, false));
    pn::host_flush(client);
    int received = 0;
    for (int i = 0; i < 500 && received < sent; ++i) {
        pn::event e;
        while (pn::host_service(server, 1, &e) > 0)
            if (e.type == pn::event_type::receive) {
                received += e.size == 2 && e.bytes[0] == 7;
                pn::event_release(&e);
            }
        pn::host_service(client, 0, &e);
    }
    EXPECT_EQ(received, sent);
    pn::peer_disconnect_now(to_server, 0);
    pn::host_destroy(client);
    pn::host_destroy(server);
    pn::deinitialise();
}

TEST(net, addressesAreDottedIpv4TextBothWays) {
    uint32_t a = 0;
    ASSERT_TRUE(plat::net::parse_ipv4("10.1.2.3", &a));
    char text[16];
    ASSERT_TRUE(plat::net::ipv4_text(a, text, sizeof text));
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_FALSE(plat::net::ipv4_text(a, text, 4)) << "too small for the text";
    for (const char* bad : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.1.2.3 x"})
        EXPECT_FALSE(plat::net::parse_ipv4(bad, &a)) << bad;
    // Only this machine's own names: the resolver never waits on the network here.
    uint32_t loopback = 0, named = 0;
    ASSERT_TRUE(plat::net::parse_ipv4("127.0.0.1", &loopback));
    EXPECT_TRUE(plat::net::resolve_ipv4("localhost", &named));
    EXPECT_EQ(named, loopback);
    EXPECT_TRUE(plat::net::resolve_ipv4("10.1.2.3", &named)) << "dotted text resolves to itself";
    EXPECT_EQ(named, a);
    EXPECT_FALSE(plat::net::resolve_ipv4("", &named));
}
