/*
 * Checks how respawn, clone and headquarters blocks choose a cover, and the spawn point search
 * they rely on. One object plays session, level, evaluator and spawn at once: the tests fill its
 * slots and covers, trigger a block, and read back which covers were scored, which spawns were
 * requested and which reuse times were set. It installs itself in the global hooks for its
 * lifetime, and a separate services object decides whether the machine is the host. Requested
 * copies are never really made, so a test reports their arrival itself through net_clone_done.
 * Random choices are pinned by seeds or by allowing a set of results.
 */
#include "core/crc/crc32.h"
#include "core/math/engine_random.h"
#include "core/values/vs_value_links.h"
#include "testing/log_recorder.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/actions/net_team_actions.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/net_respawn.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/blocks/spawn_point_search.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct body : ref_object {};

// The cast to T is not checked at run time, so T must be the class registered under the name, or a
// base of it. An unknown name gives an empty pointer.
template <class T> std::unique_ptr<T> make(const char* internal_name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text(internal_name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}

weak_ref ref_of(ref_object* o) {
    weak_ref r;
    r.set_object(o);
    return r;
}

// A session of four slots, the level's covers (spawn points among them) and the AI's multiplayer
// evaluator, which scores a cover by its id and window-tests it by its negative id; and the
// session's spawn, which records what it is asked.
struct spawn_game final : vs_trigger_sources,
                          vs_entities,
                          vs_net_props,
                          cover_choice_hook,
                          null_engine_ops,
                          vs_value_link_resolver {
    struct slot {
        ref_ptr<body> player;
        vec4f at;
        uint8_t team = 0;
        bool dead = false;
        uint32_t mp_class = 0;
    };
    // The index is the slot number, so players are numbered in the order of the add_player calls.
    std::vector<slot> slots;
    // The index is also the cover id, which is how cover_by_id can simply pass the id on to
    // cover_at. Covers must therefore only be appended.
    std::vector<spawn_cover_info> covers;
    std::vector<std::string> cover_names;
    // The tests use 2 for a team game and 1 for a deathmatch.
    uint8_t mode = 2;
    // In milliseconds, and well above 0 so that a test can subtract from it without wrapping the
    // unsigned value.
    uint32_t clock = 50000;
    // Every id the evaluator was asked to score, refused ones included, in the order asked.
    std::vector<uint16_t> scored;
    std::vector<std::pair<uint16_t, uint32_t>> reuse_set;
    std::vector<spawn_request> spawns;
    uint32_t friends_seen = 0;

    // The previous values are read by these initializers, before the constructor body replaces
    // them with this object.
    vs_trigger_sources* previous_sources = vs_get_trigger_sources();
    vs_entities* previous_entities = vs_get_entities();
    vs_net_props* previous_props = vs_get_net_props();
    cover_choice_hook* previous_hook = vs_get_cover_choice_hook();
    vs_engine_ops* previous_ops = vs_get_engine_ops();
    vs_value_link_resolver* previous_links = vs_value_links.load();
    spawn_game() {
        vs_set_trigger_sources(this);
        vs_set_entities(this);
        vs_set_net_props(this);
        vs_set_cover_choice_hook(this);
        vs_set_engine_ops(this);
        vs_value_links.store(this);
    }
    // Puts the hooks back in the reverse order of the constructor, so a game built inside another
    // one's lifetime must also end inside it.
    ~spawn_game() {
        vs_value_links.store(previous_links);
        vs_set_engine_ops(previous_ops);
        vs_set_cover_choice_hook(previous_hook);
        vs_set_net_props(previous_props);
        vs_set_entities(previous_entities);
        vs_set_trigger_sources(previous_sources);
    }
    void add_player(vec4f at, uint8_t team, bool dead = false) {
        slots.push_back({ref_ptr<body>(new body), at, team, dead, 0});
    }
    // A spawn point of group 0 (or another cover kind when spawn is false).
    uint16_t add_cover(const char* name, vec4f at, uint8_t radius = 25, bool spawn = true,
                       uint8_t group = 0) {
        // The id is taken before the push, so the first cover gets 0 and the returned id indexes
        // covers and cover_names alike.
        spawn_cover_info c;
        c.id = uint16_t(covers.size());
        c.position = at;
        c.radius = radius;
        c.group0 = group;
        c.spawn_point = spawn;
        covers.push_back(c);
        cover_names.push_back(name);
        return c.id;
    }

    // ---- the session ----
    uint8_t game_mode() override { return mode; }
    // Makes owns_state answer false, which is how a test turns this machine into a client for the
    // blocks that ask the session.
    bool client = false;
    bool owns_state() override { return !client; }
    uint32_t slot_count() override { return uint32_t(slots.size()); }
    weak_ref slot_player(uint32_t s) override {
        return s < slots.size() ? ref_of(slots[s].player.get()) : weak_ref();
    }
    uint8_t slot_team(uint32_t s) override { return s < slots.size() ? slots[s].team : 0; }
    bool slot_dead(uint32_t s) override { return s < slots.size() && slots[s].dead; }
    int32_t slot_value(uint32_t, uint32_t) override { return 0; }
    // Finds a player by object identity. Anything that is no slot's player, such as a template to
    // copy, gives no_slot.
    uint32_t slot_of(const weak_ref& e) override {
        for (uint32_t i = 0; i < slots.size(); ++i)
            if (e.get() == slots[i].player.get()) return i;
        return no_slot;
    }
    void team_prop_add(uint8_t, uint32_t, int32_t) override {}
    void team_prop_bit(uint8_t, uint32_t, uint32_t, bool) override {}
    bool player_mp_class(const weak_ref& e, uint32_t& out) override {
        const uint32_t s = slot_of(e);
        if (s == no_slot) return false;
        out = slots[s].mp_class;
        return true;
    }
    // Only players have a place here: for other objects it returns false and leaves out untouched.
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        const uint32_t s = slot_of(e);
        if (s == no_slot) return false;
        out[0] = slots[s].at.x, out[1] = slots[s].at.y, out[2] = slots[s].at.z;
        return true;
    }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }

    // ---- the covers ----
    uint8_t group_index(const str_shared& name) override { return name == str_shared("spawns") ? 0 : 255; }
    float score(const cover_evaluator&, uint16_t) override { return 0.0f; }
    uint32_t cover_clock() override { return clock; }
    uint32_t cover_count() override { return uint32_t(covers.size()); }
    bool cover_at(uint32_t i, spawn_cover_info& out) override {
        if (i >= covers.size()) return false;
        out = covers[i];
        return true;
    }
    bool cover_by_id(uint16_t id, spawn_cover_info& out) override { return cover_at(id, out); }
    // Logs the call and also changes the cover, so a later search in the same test sees the new
    // time. An id beyond the list is logged only.
    void set_reuse_time(uint16_t id, uint32_t time) override {
        reuse_set.emplace_back(id, time);
        if (id < covers.size()) covers[id].reuse_time = time;
    }
    struct scorer final : mp_cover_scorer {
        // A plain pointer to the game, so a scorer must not be used after the game is gone.
        spawn_game* g;
        explicit scorer(spawn_game* game) : g(game) {}
        // The evaluator's own group rule: covers of another group are refused.
        bool score(uint16_t id, float& out) override {
            // Logged before the refusal, which lets a test tell a cover that was asked and refused
            // from one never asked. A cover belongs to the group when either of its two group
            // bytes is 0.
            g->scored.push_back(id);
            if (id >= g->covers.size() || (g->covers[id].group0 != 0 && g->covers[id].group1 != 0))
                return false;
            // One is added so that cover 0 scores 1 and not 0; a higher id gives a higher score.
            out = float(id + 1);
            return true;
        }
        bool window_test(uint16_t id, float& out) override {
            out = -float(id);
            return true;
        }
    };
    std::unique_ptr<mp_cover_scorer> mp_scorer(const cover_evaluator& e, bool, const vec4f&) override {
        // Copies the friend count the search put into the evaluator. Each new scorer overwrites
        // it, so it tells of the latest search only.
        friends_seen = e.mp.friends.count;
        return std::make_unique<scorer>(this);
    }
    // Returns the first cover with the name, so duplicate names would hide the later ones; 0xFFFF
    // means there is none.
    uint16_t cover_by_name(const str_shared& name) override {
        for (size_t i = 0; i < cover_names.size(); ++i)
            if (name == str_shared(cover_names[i].c_str())) return uint16_t(i);
        return 0xFFFF;
    }
    weak_ref entity_by_id(uint16_t) override { return {}; }
    uint16_t entity_id(const weak_ref&) override { return 0xFFFF; }
    weak_ref cover_by_index(uint16_t) override { return {}; }
    uint16_t cover_index(const weak_ref&) override { return 0xFFFF; }

    // ---- the spawn ----
    bool spawn_copy(const spawn_request& r, vs_block&) override {
        spawns.push_back(r);
        return true;
    }

    // What else the trigger sources and engine operations answer: nothing.
    bool network_game() override { return true; }
    bool counts_for_teams(const weak_ref&) override { return false; }
    uint8_t team_of(const weak_ref&) override { return 0; }
    int32_t mp_class_of(const weak_ref&) override { return -1; }
    bool is_headquarter(const weak_ref&) override { return false; }
    bool add_hq_listener(const weak_ref&, vs_hq_listener*) override { return false; }
    void remove_hq_listener(const weak_ref&, vs_hq_listener*) override {}
    void headquarter_step(const weak_ref&, hq_step, int32_t) override {}
    bool add_zone_listener(const weak_ref&, vs_zone_listener*) override { return false; }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return true; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    str_shared name_of(const weak_ref&) override { return {}; }
};

// The host of the game (own slot 0) at frame 77.
struct host final : vs_logic_services {
    vs_logic_services* previous = vs_get_logic_services();
    host() { vs_set_logic_services(this); }
    ~host() { vs_set_logic_services(previous); }
    uint32_t game_time() override { return 0; }
    // The number turns up again in the failure line of the respawn_ex test, "FRAME [77]".
    uint32_t frame() override { return 77; }
    uint32_t own_slot() override { return 0; }
};

struct pin_sink : vs_block {
    int n = 0;
    // Bound to the address of this sink, so it has to stay where it is while a block's output
    // holds the delegate.
    delegate in{this, member_function<&pin_sink::hit>()};
    void hit() { ++n; }
};

// The default group is the one group_index knows, so the search runs with group 0; another name
// gets 255.
std::unique_ptr<cover_choice_block> chooser(const char* group = "spawns") {
    std::unique_ptr<cover_choice_block> c = make<cover_choice_block>("logic/ai/cover/mp/far");
    c->evaluator().mp.cover_group = str_shared(group);
    return c;
}

TEST(spawn_point_search, theGroupPointIsAFriendOrThePairsMidpointOrNone) {
    struct point_case {
        const char* what;
        std::vector<vec4f> friends;
        // The friend indices the random choice may end on; -1 stands for no anchor.
        std::vector<int32_t> anchors;
        vec4f point; // for a midpoint; otherwise the anchor's own place
        bool midpoint, found;
    };
    const point_case cases[] = {
        {"no friend", {}, {-1}, {}, false, false},
        {"one friend", {{3, 0, 4, 0}}, {0}, {}, false, true},
        {"two friends", {{3, 0, 4, 0}, {30, 0, 40, 0}}, {0, 1}, {}, false, true},
        {"two of three within 1000 m",
         {{0, 0, 0, 0}, {10, 0, 0, 0}, {5000, 0, 0, 0}},
         {0, 1},
         {5, 0, 0, 0},
         true,
         true},
    };
    for (const point_case& c : cases)
        for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
            engine_random_seed(seed);
            spawn_group g;
            for (const vec4f& f : c.friends)
                g.friends[g.friend_count++] = f;
            spawn_group_point(g);
            EXPECT_EQ(g.found, c.found) << c.what;
            EXPECT_NE(std::find(c.anchors.begin(), c.anchors.end(), g.anchor), c.anchors.end()) << c.what;
            if (!c.found) continue;
            // For the pair at x = 0 and x = 10 the midpoint is x = 5, whichever of the two is the
            // anchor. In the other cases the point has to be the anchor friend's own place.
            const vec4f want = c.midpoint ? c.point : c.friends[size_t(g.anchor)];
            EXPECT_FLOAT_EQ(g.point.x, want.x) << c.what;
            EXPECT_FLOAT_EQ(g.point.z, want.z) << c.what;
        }
    // Five friends in a tight cluster and one far off: the cluster's mean, at its nearest member.
    spawn_group g;
    // The cluster's mean is x = (0+2+0+2+1)/5 = 1 and z = (0+0+2+2+1)/5 = 1, which is exactly
    // where friend 4 stands. Had the sixth friend counted, x would be 905/6, about 151.
    for (vec4f f : {vec4f{0, 0, 0, 0}, vec4f{2, 0, 0, 0}, vec4f{0, 0, 2, 0}, vec4f{2, 0, 2, 0},
                    vec4f{1, 0, 1, 0}, vec4f{900, 0, 0, 0}})
        g.friends[g.friend_count++] = f;
    spawn_group_point(g);
    EXPECT_EQ(g.anchor, 4);
    EXPECT_FLOAT_EQ(g.point.x, 1.0f);
    EXPECT_FLOAT_EQ(g.point.z, 1.0f);
}

TEST(spawn_point_search, coversNearAnyoneAreOnlyTheFallbackAndUsedOnesWaitUnlessReuseIsIgnored) {
    struct search_case {
        const char* what;
        bool near_friend_only; // one cover, 10 m round, a friend 5 m off
        uint32_t used_ago;     // ms since the cover's last use with a delay of 10 s (0: never)
        bool occupied, ignore_reuse;
        bool found;
        uint16_t cover;
        bool scored;
    };
    const search_case cases[] = {
        {"a cover round a friend", true, 0, false, false, true, 0, false},
        {"used 2 s ago", false, 2000, false, false, false, 0, false},
        {"used 2 s ago, reuse ignored", false, 2000, false, true, true, 0, true},
        {"occupied", false, 0, true, false, false, 0, false},
        {"occupied, reuse ignored", false, 0, true, true, true, 0, true},
        {"free", false, 0, false, false, true, 0, true},
    };
    for (const search_case& c : cases) {
        spawn_game game;
        game.add_player({c.near_friend_only ? 5.0f : 50.0f, 0, 0, 0}, 1);
        // With radius 255 the cover is 10 m round, so the friend at 5 m is inside it. In the other
        // cases the friend stands 50 m away, outside a radius of 25.
        game.add_cover("spawn", {0, 0, 0, 0}, c.near_friend_only ? 255 : 25);
        // reuse_time is the moment the cover becomes free again: used 2000 ms ago with a delay of
        // 10000 gives 50000 - 2000 + 10000 = 58000, still 8000 ms ahead of the clock.
        if (c.used_ago) game.covers[0].reuse_time = game.clock - c.used_ago + 10000;
        game.covers[0].occupied = c.occupied;
        std::unique_ptr<cover_choice_block> eval = chooser();
        spawn_search_request r;
        r.team = 1;
        r.ignore_reuse = c.ignore_reuse;
        uint16_t got = 0xFFFF;
        EXPECT_EQ(spawn_point_search(r, eval.get(), got), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(got, c.cover) << c.what;
        }
        // Found and scored are checked apart because the fallback is returned without being
        // scored: the cover round a friend is found while the scored list stays empty.
        EXPECT_EQ(!game.scored.empty(), c.scored) << c.what;
    }
    // Beside a cover round the friend, a free one is always the pick: the fallback stays unused.
    spawn_game game;
    game.add_player({5, 0, 0, 0}, 1);
    // Ids follow the order of these calls: 0 is the round cover, 1 no spawn point, 2 the other
    // group, and 3 the one that must win.
    game.add_cover("round", {0, 0, 0, 0}, 255);
    game.add_cover("not a spawn point", {80, 0, 0, 0}, 25, false);
    game.add_cover("other group", {90, 0, 0, 0}, 25, true, 1);
    game.add_cover("far", {100, 0, 0, 0});
    std::unique_ptr<cover_choice_block> eval = chooser();
    // Seven seeds, so the one game collects the scored ids of seven searches; hence the count of 7
    // for cover 2 below.
    for (uint32_t seed = 1; seed < 8; ++seed) {
        engine_random_seed(seed);
        spawn_search_request r;
        r.team = 1;
        uint16_t got = 0xFFFF;
        ASSERT_TRUE(spawn_point_search(r, eval.get(), got));
        EXPECT_EQ(got, 3);
    }
    EXPECT_EQ(std::count(game.scored.begin(), game.scored.end(), 0), 0) << "the round cover is never scored";
    EXPECT_EQ(std::count(game.scored.begin(), game.scored.end(), 1), 0) << "no spawn point";
    EXPECT_EQ(std::count(game.scored.begin(), game.scored.end(), 2), 7) << "asked, and refused by its group";
}

TEST(spawn_point_search, noChooserNoGroupOrNoSideFailsAndADeathmatchsFriendsHaveNoTeam) {
    // Created before the searches so that it records the line the second one writes.
    test_support::log_recorder log;
    spawn_game game;
    game.add_cover("spawn", {0, 0, 0, 0});
    spawn_search_request r;
    r.team = 1;
    uint16_t got = 0xFFFF;
    // No side at all: nothing to place by.
    std::unique_ptr<cover_choice_block> eval = chooser();
    // The cover is free and in the right group, but there is no player yet to measure a side from.
    EXPECT_FALSE(spawn_point_search(r, eval.get(), got));
    // No chooser and no side: told.
    r.ignore_reuse = true;
    EXPECT_FALSE(spawn_point_search(r, nullptr, got));
    EXPECT_TRUE(log.has_line("!no team group information and no evaluator!"));
    // A chooser naming no cover group of the level.
    std::unique_ptr<cover_choice_block> lost = chooser("nowhere");
    EXPECT_FALSE(spawn_point_search(r, lost.get(), got));
    // A deathmatch: the players of no team are the respawning player's friends, whatever the
    // block's team; the dead, the respawning one and the ignored class are left out.
    game.mode = 1;
    // Slot 0 is the only friend left: slot 1 is the player being respawned, slot 2 is dead, and
    // slot 3 gets the ignored class 4 below. That is why friends_seen is 1.
    game.add_player({50, 0, 0, 0}, 0);
    game.add_player({60, 0, 0, 0}, 0);
    game.add_player({70, 0, 0, 0}, 0, true);
    game.add_player({80, 0, 0, 0}, 0);
    game.slots[3].mp_class = 4;
    r.ignore_reuse = false;
    // A slot number, here the second player added.
    r.player = 1;
    r.ignore_class = 4;
    EXPECT_TRUE(spawn_point_search(r, eval.get(), got));
    EXPECT_EQ(game.friends_seen, 1u);
    game.mode = 2;
    // The same request as the one that just succeeded; only the mode differs, and now the team has
    // to match.
    EXPECT_FALSE(spawn_point_search(r, eval.get(), got)) << "in a team game team 0 is no friend of team 1";
}

TEST(net_respawn_ex, theHostSpawnsTheReplacedPlayersCopyAtTheChosenPointWhichWaitsItsReuseDelay) {
    spawn_game game;
    host h;
    game.add_player({50, 0, 0, 0}, 1); // the friend
    game.add_player({0, 0, 90, 0}, 1); // the one respawned
    game.add_cover("spawn", {0, 0, 0, 0});
    std::unique_ptr<net_respawn_ex> b = make<net_respawn_ex>("actions/net/respawn_ex");
    ASSERT_TRUE(b);
    b->spare[0] = 1;
    b->cover_reuse_delay = 10000;
    std::unique_ptr<cover_choice_block> eval = chooser();
    // The evaluator is wired in through its input delegate, as a script link would do it, so eval
    // must outlive each trigger of the block.
    b->eval.push(&eval->in_input);
    vs_test::entity_ref_block source, replaced;
    ref_ptr<body> tmpl(new body);
    source.entity = ref_of(tmpl.get());
    replaced.entity = ref_of(game.slots[1].player.get());
    b->sources[0]->src.push(&source.in);
    b->instead_of.push(&replaced.in);
    pin_sink ok, fail;
    b->ok.push(&ok.in);
    b->fail.push(&fail.in);
    // Triggers the first source. The search runs around the friend at x = 50 and has only cover 0
    // to choose.
    b->sources[0]->input.input.invoke();
    ASSERT_EQ(game.spawns.size(), 1u);
    EXPECT_EQ(game.spawns[0].cover, 0);
    EXPECT_TRUE(game.spawns[0].player);
    // The slot is that of the replaced player, found through instead_of; the source is only the
    // template to copy.
    EXPECT_EQ(game.spawns[0].slot, 1u);
    EXPECT_EQ(game.spawns[0].team, 1);
    EXPECT_EQ(game.spawns[0].source.get(), tmpl.get());
    // 50000 + 10000 = 60000: the delay is written when the copy is requested, before it has
    // arrived.
    EXPECT_EQ(game.covers[0].reuse_time, game.clock + 10000);
    EXPECT_EQ(ok.n, 0) << "ok waits for the copy";
    u_vector<weak_ref> templates, clones;
    templates.push_back(ref_of(tmpl.get()));
    // The template is passed as its own copy, which is enough here because the test only looks at
    // the arrival being counted.
    clones.push_back(ref_of(tmpl.get()));
    b->net_calls()->net_clone_done(templates, clones);
    EXPECT_EQ(ok.n, 1);
    b->net_calls()->net_clone_done(templates, clones);
    EXPECT_EQ(ok.n, 1) << "one copy asked, one reported";
    // Used now, the point waits: the next attempt fails with its line.
    test_support::log_recorder log;
    // The clock has not moved from 50000 while the only cover is blocked until 60000, so the
    // search finds nothing: fail fires and no second request is made.
    b->sources[0]->input.input.invoke();
    EXPECT_EQ(fail.n, 1);
    EXPECT_EQ(game.spawns.size(), 1u);
    EXPECT_TRUE(log.has_line("!ACTION NET RESPAWN EX FAIL, FRAME [77]"));
}

// Two respawns of one moment with no reuse delay: the second does not take the point the first's
// copy is still on its way to; once that copy is there (or its block withdraws) the point is free.
TEST(net_respawn_ex, aPointAskedForByACopyNotYetThereIsNoOtherRespawnsPoint) {
    spawn_game game;
    host h;
    game.add_player({50, 0, 0, 0}, 1);
    game.add_player({0, 0, 90, 0}, 1);
    game.add_player({0, 0, -90, 0}, 1);
    game.add_cover("spawn_a", {0, 0, 0, 0});
    game.add_cover("spawn_b", {0, 0, 10, 0});
    std::unique_ptr<cover_choice_block> eval = chooser();
    ref_ptr<body> tmpl(new body);
    vs_test::entity_ref_block source, first_player, second_player;
    source.entity = ref_of(tmpl.get());
    first_player.entity = ref_of(game.slots[1].player.get());
    second_player.entity = ref_of(game.slots[2].player.get());
    std::unique_ptr<net_respawn_ex> first = make<net_respawn_ex>("actions/net/respawn_ex");
    std::unique_ptr<net_respawn_ex> second = make<net_respawn_ex>("actions/net/respawn_ex");
    for (auto* b : {first.get(), second.get()}) {
        b->spare[0] = 1;
        // With no delay the reuse time cannot keep the second block away from the point, so only
        // the claim can.
        b->cover_reuse_delay = 0;
        b->eval.push(&eval->in_input);
        b->sources[0]->src.push(&source.in);
    }
    first->instead_of.push(&first_player.in);
    second->instead_of.push(&second_player.in);
    u_vector<weak_ref> templates, clones;
    templates.push_back(ref_of(tmpl.get()));
    clones.push_back(ref_of(tmpl.get()));

    // Both are triggered before any arrival is reported, so the first claim is still open when the
    // second search runs. With two covers in the level, the second respawn succeeds on the other
    // one.
    first->sources[0]->input.input.invoke();
    second->sources[0]->input.input.invoke();
    ASSERT_EQ(game.spawns.size(), 2u);
    EXPECT_NE(game.spawns[0].cover, game.spawns[1].cover) << "both copies asked for one point";
    const uint16_t taken = game.spawns[0].cover;
    // The question takes only a cover id, so it sees the claims of whichever block made them.
    EXPECT_TRUE(spawn_cover_claimed(taken));
    // The first copy is there: its point may be chosen again (the delay is 0).
    first->net_calls()->net_clone_done(templates, clones);
    // The arrival ends the first block's claim and leaves the second block's alone.
    EXPECT_FALSE(spawn_cover_claimed(taken));
    EXPECT_TRUE(spawn_cover_claimed(game.spawns[1].cover));
    // The second block withdraws its copy: its claim goes with it, and so with the block itself.
    second->stop();
    EXPECT_FALSE(spawn_cover_claimed(game.spawns[1].cover));
    // Gives the first block a new open claim, so that destroying the block below has one to drop.
    first->sources[0]->input.input.invoke();
    ASSERT_EQ(game.spawns.size(), 3u);
    EXPECT_TRUE(spawn_cover_claimed(game.spawns[2].cover));
    first.reset();
    EXPECT_FALSE(spawn_cover_claimed(game.spawns[2].cover));
}

TEST(action_activate_hq, everyPointIsTakenOnceBeforeAllComeBack) {
    spawn_game game;
    std::unique_ptr<action_activate_hq> hq = make<action_activate_hq>("actions/net/activate_hq");
    ASSERT_TRUE(hq);
    hq->covers_count = 3;
    // 255 is no index of the three slots, so no slot is forced and the block chooses by itself.
    hq->force_select = 255;
    hq->cover_reuse_delay = 180000;
    ASSERT_TRUE(hq->resize_slots(3));
    std::vector<std::unique_ptr<covers_name_block>> names;
    // Holding the blocks by pointer keeps their addresses fixed while the vector grows; the slots
    // point at their connection members.
    pin_sink taken[3], other;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string n = "hq" + std::to_string(i);
        // Not spawn points: the block takes the covers wired to its slots and does not depend on
        // that flag.
        game.add_cover(n.c_str(), {float(i) * 20.0f, 0, 0, 0}, 25, false);
        names.push_back(make<covers_name_block>("covers/covers name"));
        names.back()->name = str_shared(n.c_str());
        hq->slots[i]->cover.push(&names.back()->connection);
        hq->slots[i]->signal.push(&taken[i].in);
    }
    hq->other.push(&other.in);
    for (uint32_t round = 0; round < 3; ++round)
        hq->on_activate();
    EXPECT_EQ(taken[0].n + taken[1].n + taken[2].n, 3);
    EXPECT_TRUE(taken[0].n == 1 && taken[1].n == 1 && taken[2].n == 1) << "three different points";
    EXPECT_EQ(other.n, 3) << "no evaluator scored them";
    // Counts the points taken since they last all came back: 3 here, and 1 after the fourth
    // activation.
    EXPECT_EQ(hq->runtime_byte, 3);
    // The fourth: all three come back at once, then one is taken again.
    game.reuse_set.clear();
    game.clock += 1000;
    hq->on_activate();
    // Fatal on purpose, since the next checks index up to entry 3.
    ASSERT_GE(game.reuse_set.size(), 4u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(game.reuse_set[i].second, game.clock) << i;
    // The first three entries free each point at the current clock, 51000. The fourth is the new
    // pick, blocked until 51000 + 180000 = 231000.
    EXPECT_EQ(game.reuse_set[3].second, game.clock + 180000);
    EXPECT_EQ(hq->runtime_byte, 1);
    EXPECT_EQ(taken[0].n + taken[1].n + taken[2].n, 4);
    // A client picks none.
    game.client = true;
    hq->on_activate();
    // Neither a slot's signal nor the other output fires, so both totals stay at 4.
    EXPECT_EQ(taken[0].n + taken[1].n + taken[2].n, 4);
    EXPECT_EQ(other.n, 4);
}

TEST(action_clone, copiesAtACoverEachPushTheCoversReuseTime) {
    spawn_game game;
    game.add_cover("pos", {0, 0, 0, 0});
    std::unique_ptr<action_clone> c = make<action_clone>("actions/engine/clone");
    ASSERT_TRUE(c);
    // One call of clone_now makes three separate requests, and each one sets the cover's reuse
    // time, so both lists grow by three.
    c->count = 3;
    c->cover_reuse_delay = 10000;
    vs_test::entity_ref_block source;
    ref_ptr<body> tmpl(new body);
    source.entity = ref_of(tmpl.get());
    c->src.push(&source.in);
    std::unique_ptr<covers_name_block> at = make<covers_name_block>("covers/covers name");
    // Found by its name in the level. The position is given, so no evaluator is wired and no
    // search is involved.
    at->name = str_shared("pos");
    c->pos.push(&at->connection);
    pin_sink fail;
    c->fail.push(&fail.in);
    c->clone_now();
    EXPECT_EQ(game.spawns.size(), 3u);
    EXPECT_EQ(game.reuse_set.size(), 3u);
    for (const auto& s : game.spawns) {
        EXPECT_EQ(s.cover, 0);
        // A plain copy is not a player, unlike the requests of the respawn blocks.
        EXPECT_FALSE(s.player);
    }
    EXPECT_EQ(fail.n, 0);
    // Without a source every copy fails.
    c->src.reset();
    c->clone_now();
    EXPECT_EQ(fail.n, 3);
    EXPECT_EQ(game.spawns.size(), 3u);
}

} // namespace

namespace {

TEST(action_net_respawn, eachCopyIsTheReplacedPlayersNewOneOnTheHostAlone) {
    spawn_game game;
    game.add_player({0, 0, 0, 0}, 2);
    game.add_player({9, 0, 0, 0}, 2);
    std::unique_ptr<action_net_respawn> b = make<action_net_respawn>("actions/net/respawn");
    ASSERT_TRUE(b);
    b->count = 2;
    b->spare[0] = 1;
    b->spare[1] = 1;
    vs_test::entity_ref_block source, at, replaced;
    // Two separate objects, so that the checks can tell the template to copy from the object that
    // gives the place.
    ref_ptr<body> tmpl(new body), spot(new body);
    source.entity = ref_of(tmpl.get());
    at.entity = ref_of(spot.get());
    replaced.entity = ref_of(game.slots[1].player.get());
    b->src.push(&source.in);
    b->pos.push(&at.in);
    b->instead_of.push(&replaced.in);
    {
        // Lives only for this call; its destructor puts the earlier services back before the
        // client below is installed.
        host h;
        b->clone_now();
    }
    ASSERT_EQ(game.spawns.size(), 2u);
    for (const auto& s : game.spawns) {
        EXPECT_TRUE(s.player);
        EXPECT_EQ(s.slot, 1u);
        // Both players are on team 2, so the 1 expected here is not the team of the replaced
        // player's slot.
        EXPECT_EQ(s.team, 1);
        EXPECT_TRUE(s.spawn_flag);
        // The object wired to pos travels as the request's parent, not as a cover.
        EXPECT_EQ(s.parent.get(), spot.get());
        EXPECT_EQ(s.source.get(), tmpl.get());
    }
    // A client respawns nobody, and says nothing of it either.
    struct client final : vs_logic_services {
        vs_logic_services* previous = vs_get_logic_services();
        client() { vs_set_logic_services(this); }
        ~client() { vs_set_logic_services(previous); }
        uint32_t game_time() override { return 0; }
        uint32_t frame() override { return 0; }
        uint32_t own_slot() override { return 1; }
    } c;
    pin_sink fail;
    // Connected only now, so it counts nothing from the host's call above.
    b->fail.push(&fail.in);
    b->clone_now();
    EXPECT_EQ(game.spawns.size(), 2u);
    // Unlike a missing source, which fires fail for each copy, being a client leaves the block
    // silent.
    EXPECT_EQ(fail.n, 0);
}

} // namespace

namespace {

TEST(net_respawn_multi, theCurrentStatesOwnPlaceIsTakenAsItIsElseItsEvaluatorSearches) {
    spawn_game game;
    host h;
    game.add_player({50, 0, 0, 0}, 1);
    // Not a spawn point, so a search could not return it; getting cover 0 below shows that the
    // place was taken directly.
    game.add_cover("fixed", {0, 0, 0, 0}, 25, false);
    game.add_cover("spawn", {100, 0, 0, 0});
    std::unique_ptr<net_respawn_multi> b = make<net_respawn_multi>("actions/net/respawn_multi");
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->resize_states(2));
    b->spare[0] = 1;
    vs_test::entity_ref_block source;
    ref_ptr<body> tmpl(new body);
    source.entity = ref_of(tmpl.get());
    b->sources[0]->src.push(&source.in);
    std::unique_ptr<covers_name_block> fixed = make<covers_name_block>("covers/covers name");
    fixed->name = str_shared("fixed");
    // State 0 gets a place and no evaluator, state 1 an evaluator and no place, so each state has
    // just one way to succeed.
    b->states[0]->pos.push(&fixed->connection);
    std::unique_ptr<cover_choice_block> eval = chooser();
    b->states[1]->eval.push(&eval->in_input);
    // State 0: its own cover, whatever kind, no search.
    b->sources[0]->input.input.invoke();
    ASSERT_EQ(game.spawns.size(), 1u);
    EXPECT_EQ(game.spawns[0].cover, 0);
    // Has to be checked before the second trigger, whose search fills the same list.
    EXPECT_TRUE(game.scored.empty());
    // State 1: the evaluator's search finds the one respawn point.
    b->next_state();
    b->sources[0]->input.input.invoke();
    ASSERT_EQ(game.spawns.size(), 2u);
    // Cover 1 is the only spawn point, and the friend at x = 50 is far outside its radius, so it
    // is scored and chosen.
    EXPECT_EQ(game.spawns[1].cover, 1);
    EXPECT_FALSE(game.scored.empty());
}

} // namespace
