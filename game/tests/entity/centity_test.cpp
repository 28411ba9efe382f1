// The physical entity: health borders, the damage gate, deferred deaths, friends, the hit passed to
// the parent, configuration and dynamic state.
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "animation/data/hit_preset.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_services.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/items/item_classes.h"
#include "game/player/player_classes.h"
#include "game/object/net_interpolator.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_session.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_sdk.h"
#include "sound/manager/sound_manager.h"
#include "testing/archive_bytes.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

using entity_ptr = ref_ptr<uobject>;
using bytes = std::vector<uint8_t>;

// A render model that owns the skeleton instance it answers with. A test assigns s after
// construction and the destructor deletes it, so the same instance must not be handed to a second
// model. Until s is set, get_skeleton answers null.
struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// One object that listens on four lists of an entity at once and counts each kind of call apart,
// so a test can tell which notices a single hit set off. Hits are also kept as copies in seen, so
// bone and power can be read after the hit is over.
struct counting_watchers : hit_watcher, health_watcher, attacker_watcher, death_block {
    int hits = 0, healths = 0, attackers = 0, deaths = 0;
    std::vector<hit_desc> seen;
    void on_hit(centity*, const hit_desc& h, uint32_t) override {
        ++hits;
        seen.push_back(h);
    }
    void on_health(centity*, bool) override { ++healths; }
    void on_attacker(uobject*) override { ++attackers; }
    void activate(const hit_desc&) override { ++deaths; }
    // The four lists receive the watcher's own address, so it must stay alive for as long as the
    // entity may still be hit, healed or killed.
    void watch(centity& e) {
        e.hit_watchers.push_back(this);
        e.health_watchers.push_back(this);
        e.attacker_watchers.push_back(this);
        e.death_blocks.push_back(this);
    }
};

// Records the hit marks the code under test asks for, in call order. The remaining overrides exist
// to make the interface concrete and answer with neutral values: no menu, no cursor ray, mode 0.
struct marks_hud : ihud_manager {
    struct mark {
        uint32_t kind;
        float distance, power;
    };
    std::vector<mark> marks;
    void show_hit_mark(uint32_t kind, float distance, float power) override {
        marks.push_back({kind, distance, power});
    }
    void set_ui_mode(uint8_t) override {}
    uint8_t ui_mode() const override { return 0; }
    void move_cursor(float, float, int32_t) override {}
    vec2f cursor_position() const override { return {0, 0}; }
    bool cursor_ray(vec3f*, vec3f*) const override { return false; }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
};

// Builds a hit from the three values the damage tests vary. Initiator, bone, material and impulse
// keep hit_desc's defaults, so a test that needs them sets them on the result.
hit_desc make_hit(float power, uint16_t flags = 0, uint8_t type = 3) {
    hit_desc h;
    h.power = power;
    h.flags = flags;
    h.type = type;
    return h;
}

// Puts an entity manager and a level behind the globals the entity code reads. Both are members,
// so every test starts with fresh ones: no queued death and no script listener is carried from one
// test to the next.
struct centity_fixture : game_test::factory_fixture {
    entity_manager manager;
    igame_level level;
    void SetUp() override {
        factory_fixture::SetUp();
        g_entity_manager = &manager;
        g_level = &level;
        // Several tests switch the network flag on. Setting it to 0 here makes each test start as
        // a game of one, even after a test that ended early on a failed assertion.
        g_engine.network = 0;
    }
    // Undoes SetUp in reverse: the globals go first, then the factory. Entities held by locals of
    // a test body are already released here, while those held by a derived fixture are not and
    // have to be considered in its own TearDown.
    void TearDown() override {
        g_level = nullptr;
        g_entity_manager = nullptr;
        factory_fixture::TearDown();
    }
    // The four-character-style class name is turned into a class id and the entity is made through
    // the factory, with no static data key. The result can be tested for null, which the callers
    // do before they go on.
    entity_ptr make(const char* cls = "O_PHYSICS") {
        return entity_ptr(create_entity(make_clsid(cls), static_data_key_none));
    }
    // The cast is dereferenced without a check, so this is for entities known to be physical ones.
    // A zone, for which the cast finds no centity, must not be passed.
    static centity& as(const entity_ptr& p) { return *uobject_cast<centity>(p.get()); }
};

// Two hits of the same power, 0.04, differ in the gate flag alone. The first changes nothing, yet
// hit still returns true: too weak is not the same as dropped. The second takes 50 to 49.96 and
// reaches the hit watchers.
TEST_F(centity_fixture, aWeakHitPassesTheGateOnlyWhenForced) {
    entity_ptr p = make();
    ASSERT_TRUE(p);
    centity& e = as(p);
    counting_watchers w;
    w.watch(e);
    e.health = 50.0f;
    hit_desc weak = make_hit(0.04f);
    EXPECT_TRUE(e.hit(weak));
    EXPECT_FLOAT_EQ(e.health, 50.0f);
    // Both counters only ever grow, so a zero sum proves that neither kind of watcher was called.
    EXPECT_EQ(w.hits + w.healths, 0);

    hit_desc forced = make_hit(0.04f, hit_flag_damage_gate);
    EXPECT_TRUE(e.hit(forced));
    EXPECT_FLOAT_EQ(e.health, 49.96f);
    EXPECT_EQ(w.hits, 1);
    EXPECT_EQ(w.healths, 0) << "below 0.05 the health watchers hear nothing";
}

// A watcher that, told of a hit, takes another off the entity's list: that one is not told.
struct leaving_watcher : hit_watcher {
    // from is the entity whose list is edited and drops the watcher to remove. With drops left
    // null the watcher merely counts, which is how the second and third ones below are used.
    centity* from = nullptr;
    hit_watcher* drops = nullptr;
    int hits = 0;
    void on_hit(centity*, const hit_desc&, uint32_t) override {
        ++hits;
        for (uint32_t i = 0; drops && i < from->hit_watchers.size(); ++i)
            if (from->hit_watchers[i] == drops) from->hit_watchers.erase(i);
    }
};

// The list changes while the entity is telling it. Dropping the second moves the third from index
// 2 to index 1, so the walk has to follow the live list: one over a copy would still tell the
// second, and one with a remembered size would run past the end.
TEST_F(centity_fixture, aWatcherTakenOffTheListByAnEarlierOneIsNotTold) {
    entity_ptr p = make();
    ASSERT_TRUE(p);
    centity& e = as(p);
    leaving_watcher first, second, third;
    first.from = &e;
    first.drops = &second;
    e.hit_watchers.push_back(&first);
    e.hit_watchers.push_back(&second);
    e.hit_watchers.push_back(&third);
    e.health = 50.0f;
    hit_desc h = make_hit(1.0f);
    EXPECT_TRUE(e.hit(h));
    EXPECT_EQ(first.hits, 1);
    EXPECT_EQ(second.hits, 0);
    EXPECT_EQ(third.hits, 1);
    // The three watchers are declared after the entity and so die before it. Emptying the list
    // first leaves the entity no addresses of dead locals.
    e.hit_watchers.clear();
}

// One row of the low border table. A second of 0 means that no second hit is dealt, and vs_bit0 is
// the script's hold on the border, passed to set_health_borders and read back from bit 0 of
// vs_flags.
struct border_case {
    const char* what;
    float first, second;
    uint16_t flags;
    bool vs_bit0;
    float expected;
};

class low_border : public centity_fixture, public ::testing::WithParamInterface<border_case> {};

TEST_P(low_border, holdsAgainstTheHitsItHoldsAgainst) {
    const border_case& c = GetParam();
    entity_ptr p = make();
    centity& e = as(p);
    e.health = 50.0f;
    // Health starts at 50 with the low border at 40; -1 leaves the high border off. The borders
    // are set after the health, so the starting value is not itself subject to them.
    e.set_health_borders(40.0f, -1.0f, c.vs_bit0, false);
    hit_desc a = make_hit(c.first, c.flags);
    e.hit(a);
    // The second hit meets an entity that already stands on the border. Without the hold, 40 less
    // 5 would give 35, so a border that caught nothing but the crossing would fail here.
    if (c.second > 0.0f) {
        hit_desc b = make_hit(c.second, c.flags);
        e.hit(b);
    }
    EXPECT_FLOAT_EQ(e.health, c.expected) << c.what;
    EXPECT_EQ(e.vs_flags & 1u, c.vs_bit0 ? 1u : 0u);
}

// From 50, a hit of 30 would give 20: below the border of 40, so it ends at 40. With the
// border-passing flag it does end at 20, unless the script's hold is on, which wins over the flag.
// A hit of 5 gives 45 and never meets the border.
INSTANTIATE_TEST_SUITE_P(centity, low_border,
                         ::testing::Values(border_case{"one hit stops at the border", 30, 0, 0, false, 40},
                                           border_case{"at the border it stays there", 30, 5, 0, false, 40},
                                           border_case{"a border-passing hit goes through", 30, 0,
                                                       hit_flag_below_border, false, 20},
                                           border_case{"unless the script holds the border", 30, 0,
                                                       hit_flag_below_border, true, 40},
                                           border_case{"a hit that stays above it", 5, 0, 0, false, 45}));

// The border acts on the crossing, not as a cap. From 70 a rise to 100 crosses 80 and stops there;
// from 90 the entity is already above it and reaches 100.
TEST_F(centity_fixture, theHighBorderCatchesOnlyARiseFromBelowIt) {
    entity_ptr p = make();
    centity& e = as(p);
    counting_watchers w;
    w.watch(e);
    e.set_health_borders(-1.0f, 80.0f, false, false);
    // Writing the field directly skips both the borders and the watchers, so it sets a starting
    // point without adding to the counts. set_health goes through both.
    e.health = 70.0f;
    e.set_health(100.0f);
    EXPECT_FLOAT_EQ(e.health, 80.0f);
    EXPECT_EQ(w.healths, 1);
    e.health = 90.0f;
    e.set_health(100.0f);
    EXPECT_FLOAT_EQ(e.health, 100.0f);
    EXPECT_EQ(w.healths, 2);
    e.set_health(10.0f);
    EXPECT_EQ(w.healths, 2) << "a fall is not told";
}

// A hit of 30 on 10 health would leave -20. Instead the health is parked at 0.01, bit 0 of
// dying_mask is raised and the entity still counts as alive; the death blocks run later, from the
// manager's run_deaths.
TEST_F(centity_fixture, aLethalHitDefersTheDeathWhichRunsOnce) {
    entity_ptr p = make();
    centity& e = as(p);
    counting_watchers w;
    w.watch(e);
    e.health = 10.0f;
    hit_desc h = make_hit(30.0f);
    EXPECT_TRUE(e.hit(h));
    EXPECT_FLOAT_EQ(e.health, 0.01f);
    EXPECT_EQ(e.dying_mask & 1u, 1u);
    EXPECT_TRUE(e.is_alive());
    EXPECT_EQ(w.deaths, 0) << "not in the hit itself";
    hit_desc again = make_hit(30.0f);
    e.hit(again); // still alive at 0.01: a second death request joins the first
    // The safe point settles the queue: health becomes -1, the dying bit is cleared and the death
    // blocks are told once, though two lethal hits asked for it.
    manager.run_deaths();
    EXPECT_FLOAT_EQ(e.health, -1.0f);
    EXPECT_EQ(e.dying_mask & 1u, 0u);
    EXPECT_EQ(w.deaths, 1) << "the second request finds the entity dead";
    // Another pass has nothing left to settle. The count stays at 1, so a death does not linger in
    // the queue.
    manager.run_deaths();
    EXPECT_EQ(w.deaths, 1);
}

// The scripts' die triggers hear each death once, whichever way it is settled: a lethal hit of a
// game of one queues the death for the next safe point, a network game's host-confirmed kill lands
// in the hit itself; a confirmed kill of the already dead tells nobody.
TEST_F(centity_fixture, theDieTriggersHearEachDeathOnceHoweverItIsSettled) {
    // Counts the beginnings of the die event. The end is required by the interface and plays no
    // part in the count.
    struct deaths_heard final : entity_event_listener {
        int begins = 0;
        void entity_event_begin(const weak_ref&) override { ++begins; }
        void entity_event_end(const weak_ref&) override {}
    };
    // heard_in_hit is read right after the hit and heard_after once run_deaths has passed. Both
    // are totals, so 0 then 1 is a deferred death, while 1 then 1 is one settled at once and not
    // told again.
    struct death_case {
        const char* name;
        uint8_t network;
        uint16_t flags;
        float health;
        int heard_in_hit, heard_after;
    };
    for (const death_case& c :
         {death_case{"alone, lethal", 0, 0, 10.0f, 0, 1},
          death_case{"network, confirmed kill", 1, hit_flag_damage_gate | hit_flag_kill, 10.0f, 1, 1},
          death_case{"network, kill of the dead", 1, hit_flag_damage_gate | hit_flag_kill, -1.0f, 0, 0}}) {
        SCOPED_TRACE(c.name);
        entity_ptr p = make();
        centity& e = as(p);
        e.health = c.health;
        deaths_heard heard;
        // The trigger is registered for this one entity through a weak reference, so listening
        // does not keep the entity alive. The same reference is needed again to take the listener
        // off.
        const weak_ref self = e.get_self_ref();
        level.script_events.add_entity_event_listener(self, entity_event_kind::die, &heard);
        // The network flag is raised only after the entity is made and the listener is in place,
        // so that the hit and the settling of deaths are what run under it.
        g_engine.network = c.network;
        hit_desc h = make_hit(30.0f, c.flags);
        e.hit(h);
        EXPECT_EQ(heard.begins, c.heard_in_hit);
        manager.run_deaths();
        EXPECT_EQ(heard.begins, c.heard_after);
        g_engine.network = 0;
        // The listener lives for one round of the loop while the level outlives all rounds, so it
        // has to come off before the round ends.
        level.script_events.remove_entity_event_listener(self, entity_event_kind::die, &heard);
    }
}

TEST_F(centity_fixture, deathSilencesTheScriptSounds) {
    // Declared before the entity, so the manager is destroyed after it and after the sound
    // references taken below.
    sound_test::open_library_sounds sounds;
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    entity_ptr p = make();
    centity& e = as(p);
    vs_sound_request voice, wind;
    sound_find(voice.sound, str_shared("voice\\scream"));
    voice.importance = 4;
    sound_find(wind.sound, str_shared("amb\\wind"));
    e.vs_play_sound(voice, {}, {});
    e.vs_play_sound(wind, {}, {});
    ASSERT_EQ(e.vs_sounds.size(), 2u);
    // These references keep the two instances alive once the entity has let go of them. Without
    // them there would be nothing left on which to read whether the sounds still play.
    ref_ptr<sound_instance> a = e.vs_sounds[0].sound->sound, b = e.vs_sounds[1].sound->sound;
    e.interrupt_priority_sound(false, 0, 0);
    // Death is called directly here, with an empty reference and without the queue, so its effect
    // on the sounds can be seen at once.
    e.die(weak_ref());
    EXPECT_TRUE(e.vs_sounds.empty());
    EXPECT_FALSE(a->playing || b->playing);
    EXPECT_EQ(e.vs_pending.request, nullptr);
    // g_sound points at a local manager until this line. It must be put back before the function
    // returns, or the next user of the global would reach a dead object.
    g_sound = saved;
}

// At exactly 1000 health a hit of 500 takes nothing off, yet the hit, health and attacker watchers
// are each told once. Immunity stops the loss, not the notices.
TEST_F(centity_fixture, aThousandHealthIsImmuneWhileWatchersStillHear) {
    entity_ptr p = make();
    centity& e = as(p);
    counting_watchers w;
    w.watch(e);
    e.health = 1000.0f;
    hit_desc h = make_hit(500.0f, 0, 2);
    EXPECT_TRUE(e.hit(h));
    EXPECT_FLOAT_EQ(e.health, 1000.0f);
    EXPECT_EQ(w.hits, 1);
    EXPECT_EQ(w.healths, 1);
    EXPECT_EQ(w.attackers, 1) << "a collision hit tells the attacker watchers";
}

// NaN compares false with everything, so a test such as "weaker than the gate" would let it
// through and poison the health. Such hits are refused up front: hit returns false, unlike for a
// weak hit, and no watcher hears of them.
TEST_F(centity_fixture, aHitThatIsNotANumberIsDroppedWithOneLine) {
    entity_ptr p = make();
    centity& e = as(p);
    counting_watchers w;
    w.watch(e);
    e.health = 50.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Bad power as NaN and as infinity, then good power with a bad impulse. The third would take
    // 50 to 40 if only the power were looked at.
    for (std::pair<float, float> bad : {std::pair{nan, 0.0f}, std::pair{inf, 0.0f}, std::pair{10.0f, nan}}) {
        hit_desc h = make_hit(bad.first);
        h.impulse = bad.second;
        EXPECT_FALSE(e.hit(h));
    }
    EXPECT_FLOAT_EQ(e.health, 50.0f);
    EXPECT_EQ(w.hits, 0);
    // One line for each of the three hits, so a dropped hit is neither silent nor logged twice.
    EXPECT_EQ(logged("is dropped"), 3);
}

// Two sides and the two answers expected of them. enemies and friends are separate because both
// can be false, as with side 0.
struct side_case {
    uint8_t a, b;
    bool enemies, friends;
};

// Side 5 is an enemy even of another 5, and side 0 is neither friend nor enemy in the pairs tried.
// Otherwise equal sides are friends and different ones enemies: 3 and 3 are friends, 3 and 4 are
// not.
TEST_F(centity_fixture, friendsAndEnemiesFollowTheirSides) {
    const side_case cases[] = {{5, 5, true, false}, {0, 0, false, false}, {0, 3, false, false},
                               {3, 3, false, true}, {3, 4, true, false},  {5, 3, true, false}};
    entity_ptr pa = make();
    entity_ptr pb = make();
    centity& a = as(pa);
    centity& b = as(pb);
    for (const side_case& c : cases) {
        a.friend_type = c.a;
        b.friend_type = c.b;
        EXPECT_EQ(a.is_enemy(&b), c.enemies) << int(c.a) << "/" << int(c.b);
        EXPECT_EQ(a.is_friend(&b), c.friends) << int(c.a) << "/" << int(c.b);
    }
    // An entity is its own friend and never its own enemy, and a null other is nobody's enemy, so
    // callers may ask without testing the pointer first.
    a.friend_type = 3;
    EXPECT_FALSE(a.is_enemy(&a));
    EXPECT_TRUE(a.is_friend(&a));
    EXPECT_FALSE(a.is_enemy(nullptr));
}

// The cast has three ways to answer null: a live object of another kind, an object that is gone,
// and a link never filled in. A link to a living physical entity gives back that very object.
TEST_F(centity_fixture, aLinkCastAnswersOnlyALivePhysicalEntity) {
    entity_ptr p = make();
    entity_ptr zone = make("O_BASEZONE");
    ASSERT_TRUE(zone);
    uobject_link link;
    link.link = p->get_self_ref();
    link.valid = 1;
    EXPECT_EQ(link_as_centity(link), &as(p));
    uobject_link other;
    other.link = zone->get_self_ref();
    other.valid = 1;
    EXPECT_EQ(link_as_centity(other), nullptr) << "a zone is no physical entity";
    // This is the one strong reference to the entity, so releasing it destroys the entity, and the
    // link's weak reference is left pointing at nothing.
    p.reset();
    EXPECT_EQ(link_as_centity(link), nullptr) << "a dead link";
    uobject_link empty;
    EXPECT_EQ(link_as_centity(empty), nullptr);
}

// Stands in two lists of the entity at once, as watcher and as listener. Both roles write into the
// same heard list, so the order between them can be checked, not only the counts.
struct use_block : use_watcher, use_listener {
    const uobject* only = nullptr; // accepts this user alone; null: anybody
    float distance = 0.0f;
    bool flag = false;
    std::vector<std::string> heard;
    bool accepts(const uobject* user) override { return !only || user == only; }
    float usage_distance() const override { return distance; }
    str_shared caption() const override { return str_shared("open"); }
    vec2f label_offset() const override { return {1.0f, 2.0f}; }
    bool flagged() const override { return flag; }
    void start_use(uobject*) override { heard.push_back("start"); }
    void stop_use(uobject*) override { heard.push_back("stop"); }
    void on_use(const weak_ref&) override { heard.push_back("listener"); }
};

TEST_F(centity_fixture, useGoesToTheWatchersAndTheUserIsKeptUntilItStops) {
    entity_ptr p = make();
    entity_ptr player = make();
    entity_ptr other = make();
    centity& e = as(p);
    use_block block;
    // Only this user is accepted. For the other one the watcher is passed over, and the entity
    // answers with the distance and label offset of its own class.
    block.only = player.get();
    block.distance = 2.5f;
    e.use_watchers.push_back(&block);
    e.use_listeners.push_back(&block);

    EXPECT_FLOAT_EQ(e.usage_distance_for(player.get()), 2.5f);
    EXPECT_FLOAT_EQ(e.usage_distance_for(other.get()), e.get_usage_distance()) << "the class's distance";
    EXPECT_FLOAT_EQ(e.label_offset_for(player.get()).y, 2.0f);
    EXPECT_FLOAT_EQ(e.label_offset_for(other.get()).y, -0.1f);
    // The second argument asks for a flagged watcher. The block accepts the player but its flag is
    // off, so the same user gets true without the demand and false with it.
    EXPECT_TRUE(e.use_test(player.get(), false));
    EXPECT_FALSE(e.use_test(player.get(), true)) << "not a flagged watcher";
    EXPECT_FALSE(e.use_test(other.get(), false));

    e.start_use(player.get());
    EXPECT_TRUE(e.entity_user.is(player.get()));
    // A second user does not take over, and its stop does not release the first one. Only the stop
    // of the user that is kept clears entity_user.
    e.start_use(other.get());
    EXPECT_TRUE(e.entity_user.is(player.get())) << "the first user stays";
    e.stop_use(other.get());
    EXPECT_TRUE(e.entity_user.is(player.get()));
    e.stop_use(player.get());
    EXPECT_FALSE(e.entity_user.is(player.get()));
    // Four calls, each heard by the watcher and then by the listener. The other user's start and
    // stop are in the list too: accepts decides the distance, caption and test, but does not
    // filter these notices.
    EXPECT_EQ(block.heard, (std::vector<std::string>{"start", "listener", "start", "listener", "stop",
                                                     "listener", "stop", "listener"}));
}

// An action's names: the accepting watcher's caption fills an empty second name; otherwise the
// object's own rule (empty first: the shared empty text, empty second: "default").
TEST_F(centity_fixture, anAcceptingWatchersCaptionNamesTheActionElseTheObjectsDefaults) {
    entity_ptr p = make();
    entity_ptr player = make();
    entity_ptr other = make();
    centity& e = as(p);
    use_block block;
    // With only the player accepted, the same names go down two paths: through the caption for the
    // player, and through the object's defaults for anyone else.
    block.only = player.get();
    e.use_watchers.push_back(&block);
    const struct {
        const uobject* user;
        const char* first;  // null: the null handle
        const char* second; // likewise
        const char* out_first;
        // In the second row an empty second name becomes "open" and the first stays null, as the
        // caption path does not touch it. In the third the second name is already "lift", so the
        // caption is not used and the object's own rule turns the null first name into the empty
        // text.
        const char* out_second;
    } cases[] = {
        {player.get(), "take", nullptr, "take", "open"}, {player.get(), nullptr, "", nullptr, "open"},
        {player.get(), nullptr, "lift", "", "lift"},     {other.get(), nullptr, nullptr, "", "default"},
        {other.get(), "take", "lift", "take", "lift"},
    };
    for (const auto& c : cases) {
        // A null entry becomes a null handle while "" becomes a handle to an empty text. The two
        // are different inputs here, so they must not be folded into one.
        str_shared first = c.first ? str_shared(c.first) : str_shared();
        str_shared second = c.second ? str_shared(c.second) : str_shared();
        e.normalize_names(c.user, first, second);
        if (c.out_first)
            EXPECT_STREQ(first.c_str(), c.out_first);
        else
            EXPECT_TRUE(first.is_null()) << "the caption leaves the first name as it is";
        // Checks nullness by itself, so that a handle left null cannot pass for the shared empty
        // text that the object's rule puts in.
        EXPECT_FALSE(first.is_null() && c.out_first);
        EXPECT_STREQ(second.c_str(), c.out_second);
    }
}

// ---- the hit passed to the parent ----------------------------------------------------------------

struct parent_pass : centity_fixture {
    // The cast of these tests: the child hangs on a bone of the parent and takes the hits, the
    // shooter deals them. parent_hits listens on the parent alone, so whatever it sees came up
    // through the child.
    entity_ptr parent, child, shooter;
    counting_watchers parent_hits;
    marks_hud hud;
    cgame* saved_game = nullptr;
    std::unique_ptr<cgame> game;
    void SetUp() override {
        // The base goes first, because making the three entities needs the factory and the globals
        // it sets up.
        centity_fixture::SetUp();
        parent = make("HUMAN");
        child = make();
        shooter = make();
        ASSERT_TRUE(parent && child && shooter);
        as(parent).health = 100.0f;
        as(parent).hit_watchers.push_back(&parent_hits);
        // Two bones, root at index 0 and lid at index 1 beneath it. These indices are the ones
        // used by the hits and by the bone names further down.
        ref_ptr<skeleton> k(new skeleton);
        k->add_bone(str_shared("root"), bone_none, matrix::identity());
        k->add_bone(str_shared("lid"), 0, matrix::identity());
        skinned_model* m = new skinned_model;
        m->s = new skeleton_instance(k.get());
        child->model = ref_ptr<render_model>(m);
        // The link is written directly, without add_child. Bone 7 is no bone of the child's own
        // two-bone skeleton, so a 7 seen by the parent can only be the bone the child hangs on.
        child->parent = parent->get_self_ref();
        child->parent_bone = 7;
        // Row 3 of the world matrix is the position. Moving the shooter 40 along x gives the
        // distance the hit marks are expected to carry.
        shooter->world[3][0] = 40.0f;
        as(shooter).health = 10.0f;
        // The shooter is the level's player, and the marks are for the player's shots.
        level.player = shooter->get_self_ref();
        saved_game = g_game;
        game.reset(new cgame);
        game->hud = &hud;
        g_game = game.get();
        // The material library is global, so pair factors left by another test are cleared here,
        // and those set by these tests are cleared again in TearDown.
        g_game_mtl_library.clear();
    }
    void TearDown() override {
        // The game only borrows the hud, which is a member of the fixture, so the pointer is taken
        // back before the game is destroyed along with the fixture.
        game->hud = nullptr;
        g_game = saved_game;
        g_game_mtl_library.clear();
        child->parent = weak_ref();
        centity_fixture::TearDown();
    }
    // A fire wound dealt by the shooter on a chosen bone of the child. Material 3 is one half of
    // the pair whose factor the library is asked for; the type is the one that goes up to the
    // parent.
    hit_desc shot(float power, uint16_t bone) {
        hit_desc h = make_hit(power, 0, 5);
        h.initiator = shooter->get_self_ref();
        h.bone = bone;
        h.material = 3;
        return h;
    }
};

TEST_F(parent_pass, aFireWoundReachesTheParentOnItsBoneWithThePairFactor) {
    // The hit's material 3 is paired with game_mtl_none, the material the child's bone has here. A
    // power of 10 times 0.5 reaches the parent as 5, while the mark keeps the 10 the child
    // received.
    g_game_mtl_library.set_pair_factor(3, game_mtl_none, 0.5f);
    hit_desc h = shot(10.0f, 1);
    as(child).hit(h);
    // An assertion rather than an expectation, since the next lines index the list and must not
    // run if the hit never arrived.
    ASSERT_EQ(parent_hits.seen.size(), 1u);
    EXPECT_FLOAT_EQ(parent_hits.seen[0].power, 5.0f);
    EXPECT_EQ(parent_hits.seen[0].bone, 7u) << "the bone the child hangs on";
    // The parent, a character, marks the player's shot on itself too (kind 1, after the pass's).
    ASSERT_EQ(hud.marks.size(), 2u);
    EXPECT_EQ(hud.marks[0].kind, 5u);
    EXPECT_EQ(hud.marks[1].kind, 1u);
    EXPECT_NEAR(hud.marks[0].distance, 40.0f, 1e-4f);
    EXPECT_FLOAT_EQ(hud.marks[0].power, 10.0f) << "the power as the child received it";

    // 10 times 0.0001 is 0.001, which is raised to the floor of 0.01 before it goes on to the
    // parent.
    g_game_mtl_library.set_pair_factor(3, game_mtl_none, 0.0001f);
    hit_desc weak = shot(10.0f, 1);
    weak.flags = hit_flag_damage_gate; // so that the parent's watcher sees a hit this weak
    as(child).hit(weak);
    ASSERT_EQ(parent_hits.seen.size(), 2u);
    EXPECT_FLOAT_EQ(parent_hits.seen[1].power, 0.01f) << "never below 0.01";

    // The tiny factor is still set in the library, so arriving with the full 10 shows that it was
    // skipped for a hit without a bone, not that it happened to be 1.
    hit_desc no_bone = shot(10.0f, 0xFFFF);
    as(child).hit(no_bone);
    ASSERT_EQ(parent_hits.seen.size(), 3u);
    EXPECT_FLOAT_EQ(parent_hits.seen[2].power, 10.0f) << "no bone, no pair factor";
}

// Distance silences the marks of this weapon class and nothing else. From 40 away the parent is
// still hit but neither mark shows; from 20, inside the limit of 30, both do.
TEST_F(parent_pass, aFarClaymoreShowsNoMarkButStillHitsTheParent) {
    hit_desc h = shot(10.0f, 1);
    h.source_class = class_id::weapon_claymore;
    as(child).hit(h);
    EXPECT_EQ(parent_hits.seen.size(), 1u);
    EXPECT_TRUE(hud.marks.empty());

    shooter->world[3][0] = 20.0f;
    hit_desc near_one = shot(10.0f, 1);
    near_one.source_class = class_id::weapon_claymore;
    as(child).hit(near_one);
    EXPECT_EQ(hud.marks.size(), 2u) << "nearer than 30 m the marks show, the pass's and the parent's";

    // Two ways for a hit to stay with the child: a type other than the fire wound, and the flag
    // that forbids passing it on. The parent's count stays at 2 through both.
    hit_desc kept = shot(10.0f, 1);
    kept.type = 3;
    as(child).hit(kept);
    EXPECT_EQ(parent_hits.seen.size(), 2u) << "only fire wounds go up";
    hit_desc stopped = shot(10.0f, 1);
    stopped.flags = hit_flag_not_to_parent;
    as(child).hit(stopped);
    EXPECT_EQ(parent_hits.seen.size(), 2u);
}

TEST_F(parent_pass, aScriptHitStrikesEachNamedBoneOnce) {
    counting_watchers w;
    // This watcher sits on the child, unlike parent_hits: the split into bones is seen where the
    // script hit lands.
    as(child).hit_watchers.push_back(&w);
    as(child).health = 100.0f;
    child->parent = weak_ref(); // kept to itself
    script_hit_block block;
    block.power = 1.0f;
    block.type = 3;
    // The text is split at commas and spaces are trimmed, so " nose" is looked up as "nose". The
    // empty piece between two commas gives no hit, hence three hits and not four, in the order of
    // the text.
    block.bones = str_shared("lid, nose,,root");
    as(child).vs_hit(block);
    ASSERT_EQ(w.seen.size(), 3u);
    EXPECT_EQ(w.seen[0].bone, 1u);
    EXPECT_EQ(w.seen[1].bone, 0xFFFFu) << "no such bone";
    EXPECT_EQ(w.seen[2].bone, 0u);
    // No name at all is a different case from an unknown one among others, but both strike with
    // bone 0xFFFF. One hit is still dealt here, not none.
    block.bones = str_shared("");
    as(child).vs_hit(block);
    ASSERT_EQ(w.seen.size(), 4u) << "no bones: one hit";
    EXPECT_EQ(w.seen[3].bone, 0xFFFFu);
}

// ---- configuration and state ----------------------------------------------------------------------

bytes keyed(const std::function<void(archive_stream&)>& f) {
    // Runs the callback against a writer in memory and returns what it wrote. Every archive test
    // below gets its bytes here, so whole states can be compared byte for byte.
    return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | 1), f);
}

// Every field is given a value of its own, saved, and loaded into a second entity. A key that is
// skipped or read out of order would show as a wrong value there, not as the value that was
// already in place.
TEST_F(centity_fixture, theConfigurationRoundTripsItsFlagsGroupsAndLinks) {
    entity_ptr p = make();
    centity& e = as(p);
    e.health = 42.0f;
    e.stamina = 0.5f;
    e.friend_type = 3;
    e.reaction_type = 2;
    e.entity_flags = entity_physics | entity_kinematic | entity_add_flag0 | entity_root_motion;
    // The group shares the entity_flags word with the plain flags, so it is set after the
    // assignment above, which would have wiped it.
    e.set_collision_group_bits(9);
    e.break_impulse_threshold = 12.0f;
    e.break_particles = str_shared("splinters");
    e.death_sound_name = str_shared("crash");
    e.ph_links.push_back(centity::link_record{21, str_shared("top"), str_shared("bottom"), 0.75f});
    const bytes b = keyed([&](archive_stream& w) { e.save_config(w); });
    ASSERT_FALSE(b.empty());

    entity_ptr q = make();
    centity& back = as(q);
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r);
    ASSERT_TRUE(back.load_config(*r, 5));
    EXPECT_FLOAT_EQ(back.health, 42.0f);
    EXPECT_FLOAT_EQ(back.stamina, 0.5f);
    EXPECT_EQ(back.friend_type, 3);
    EXPECT_EQ(back.reaction_type, 2);
    // The group bits are masked out of this comparison and checked apart through collision_group,
    // so a failure tells which part of the word was lost.
    EXPECT_EQ(back.entity_flags & ~entity_group_mask, e.entity_flags & ~entity_group_mask);
    EXPECT_EQ(back.collision_group(), 9);
    EXPECT_FLOAT_EQ(back.break_impulse_threshold, 12.0f);
    EXPECT_STREQ(back.break_particles.c_str(), "splinters");
    EXPECT_STREQ(back.death_sound_name.c_str(), "crash");
    ASSERT_EQ(back.ph_links.size(), 1u);
    EXPECT_EQ(back.ph_links[0].other, 21u);
    EXPECT_STREQ(back.ph_links[0].source_bone.c_str(), "top");
    EXPECT_STREQ(back.ph_links[0].dest_bone.c_str(), "bottom");
    EXPECT_FLOAT_EQ(back.ph_links[0].distance, 0.75f);
    EXPECT_EQ(back.shell, nullptr) << "no model: no shell";
}

// The configuration keys of an older class version, after the effect layer's own.
bytes old_config(uobject_effect& base, uint16_t version, bool no_collision, uint32_t fixed_count) {
    // The keys are written by hand in the order in which the loader expects them. A change to that
    // order in the loader needs the same change here, except where it belongs to newer versions.
    return keyed([&](archive_stream& w) {
        float health = 1.0f, stamina = 1.0f;
        uint32_t mask = 0;
        io(w, "health", health);
        io(w, "stamina", stamina);
        io(w, "dying_mask", mask);
        // The qualified call goes past the override and writes the effect layer's keys alone; the
        // keys of the physical entity follow by hand.
        base.uobject_effect::save_config(w);
        uint8_t add = 0, friend_type = 0, reaction = 0, ph = 0x01;
        io(w, "add_physics_flags", io_bits8(add));
        io(w, "friend_type", friend_type);
        io(w, "reaction_type", reaction);
        u_vector<str_shared> fixed;
        // The names are b00, b01 and so on, so the index is readable from the name, and a cut list
        // shows exactly where it was cut.
        for (uint32_t i = 0; i < fixed_count; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "b%02u", unsigned(i));
            fixed.push_back(str_shared(n));
        }
        io(w, "fixed_bones", io_str_array16(fixed));
        io(w, "physics_flags", io_bits8(ph));
        float threshold = 0.0f;
        io(w, "break_impulse_threshold", threshold);
        // Versions up to 2 store one flag and later ones the group itself, here 7. Exactly one of
        // the two keys is written, as a file of that version would have it.
        if (version <= 2) {
            io(w, "no_collision", no_collision);
        } else {
            uint8_t g = 7;
            io(w, "collisions_group", g);
        }
        str_shared none;
        io(w, "break_particles_break", io_tagged(archive_string_kind::particles, none));
        io(w, "break_particles_death", io_tagged(archive_string_kind::particles, none));
        io(w, "break_sound_death", io_tagged(archive_string_kind::sound, none));
        uint32_t src = 0;
        bool writed = false;
        io(w, "ph_shell_model_src", src);
        io(w, "ph_shell_writed", writed);
        // No links, so the array is written with a count of 0 and the record callback has nothing
        // to write.
        uint32_t links = 0;
        io_array(w, 0, "ph_links", "rec_%04d", links, [](archive_stream&, uint32_t) { return true; });
    });
}

// In version 2 the flag decides the group: set gives 4, clear gives 1. In version 3 the stored 7
// is taken, whatever the flag in the row says.
TEST_F(centity_fixture, olderVersionsReadTheNoCollisionFlagAndExtraFixedBonesAreCut) {
    struct version_case {
        uint16_t version;
        bool no_collision;
        uint8_t group;
    };
    for (const version_case c :
         {version_case{2, true, 4}, version_case{2, false, 1}, version_case{3, true, 7}}) {
        entity_ptr p = make();
        const bytes b = old_config(as(p), c.version, c.no_collision, 3);
        entity_ptr q = make();
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(as(q).load_config(*r, c.version)) << c.version;
        EXPECT_EQ(as(q).collision_group(), c.group) << c.version << " " << c.no_collision;
        EXPECT_EQ(as(q).fixed_bones.size(), 3u);
    }
    entity_ptr p = make();
    // 25 names against room for 20: the first 20 are kept, so the last one is b19, and the load
    // still succeeds with one line in the log.
    const bytes b = old_config(as(p), 3, false, 25);
    entity_ptr q = make();
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(as(q).load_config(*r, 3));
    EXPECT_EQ(as(q).fixed_bones.size(), 20u);
    EXPECT_STREQ(as(q).fixed_bones[19].c_str(), "b19");
    EXPECT_EQ(logged("fixed bones, only the first 20"), 1);
}

// Works in squared distances: a threshold of 4 is a distance of 2. In the state test a last_sq of
// 1 lies inside it and 9 outside, while -1 means that the distance was not measured yet.
struct near_watcher : proximity_watcher {
    float threshold_sq() const override { return 4.0f; }
    std::vector<std::pair<float, float>> crossings;
    void on_crossed(float prev, float now) override { crossings.push_back({prev, now}); }
};

// Builds the expected bytes from an entity that has the one valid record, then saves another that
// has it next to an unmeasured and a dead one. Equal bytes prove that the other two leave no
// trace, not even in the count.
TEST_F(centity_fixture, theStateKeepsOnlyLiveMeasuredProximities) {
    entity_ptr near_one = make();
    entity_ptr far_one = make();
    entity_ptr gone = make();
    near_one->id = 21;
    far_one->id = 22;
    gone->id = 23;
    near_watcher w;
    // The same state with only the one record that counts.
    entity_ptr alone = make();
    as(alone).add_proximity(&w, near_one->get_self_ref());
    as(alone).proximity[0].last_sq = 1.0f;
    const bytes expected = keyed([&](archive_stream& out) { as(alone).save_state(out); });

    entity_ptr p = make();
    centity& e = as(p);
    e.add_proximity(&w, near_one->get_self_ref());
    e.add_proximity(&w, far_one->get_self_ref());
    e.add_proximity(&w, gone->get_self_ref());
    e.proximity[0].last_sq = 1.0f;
    e.proximity[2].last_sq = 9.0f;
    // The third record was measured, so only the death of its target can keep it out. The second
    // has a live target and was never measured. Each of the two is left out for one reason alone.
    gone.reset();
    const bytes b = keyed([&](archive_stream& out) { e.save_state(out); });
    EXPECT_EQ(b, expected) << "neither the unmeasured nor the dead record is written";

    // Both values are spoiled before loading, so the checks see what load_state puts back and not
    // what was there before. The border was saved as -1 and must return from 0.
    e.proximity[0].last_sq = -1.0f;
    e.low_health_border = 0.0f;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r);
    ASSERT_TRUE(e.load_state(*r, 0));
    EXPECT_FLOAT_EQ(e.proximity[0].last_sq, 1.0f) << "the measured record comes back";
    EXPECT_FLOAT_EQ(e.proximity[1].last_sq, -1.0f);
    EXPECT_FLOAT_EQ(e.low_health_border, -1.0f);
}

// The count comes from the data and must be held against the bytes that remain before it is
// believed. A million records are announced and none follow, so the load has to fail and log one
// line.
TEST_F(centity_fixture, aProximityCountBeyondTheBytesLeftFailsTheState) {
    entity_ptr p = make();
    const bytes base = keyed([&](archive_stream& out) { as(p).uobject_effect::save_state(out); });
    const bytes b = keyed([&](archive_stream& out) {
        // The effect layer's part is written by the real code and the rest by hand, up to the
        // count. The keys before it are valid, so the failure comes from the count and not from
        // something earlier.
        as(p).uobject_effect::save_state(out);
        uint16_t group = 0xFFFF, user = 0xFFFF;
        float low = -1.0f, high = -1.0f;
        uint32_t flags = 0, count = 1000000;
        io(out, "last_collisions_group", group);
        io(out, "_entity_user", user);
        io(out, "_vs_low_health_border", low);
        io(out, "_vs_high_health_border", high);
        io(out, "_vs_flags", flags);
        io(out, "_object_is_close", count);
    });
    // The longer result shows that the keys written by hand are really in the bytes.
    ASSERT_GT(b.size(), base.size());
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    EXPECT_FALSE(as(p).load_state(*r, 0));
    EXPECT_EQ(logged("proximity records do not fit"), 1);
}

} // namespace

namespace {

// The level's particle entities, recorded instead of made.
struct adopted_effects : game_particle_services {
    std::vector<std::string> names;
    // Returning true tells the caller that the effect was taken over. The name is copied out at
    // once, since the system itself is not kept.
    bool adopt_particles(const matrix_43T&, particle_effect* system) override {
        names.push_back(system->name().c_str());
        return true;
    }
};

} // namespace

TEST_F(centity_fixture, aShellsEffectsPlayThroughTheLevel) {
    entity_ptr p = make();
    centity& e = as(p);
    crender render;
    // The library knows these two effects and no others, which makes the last case below an
    // unknown name.
    render.particles().add_effect(str_shared("glass_dust"));
    render.particles().add_effect(str_shared("splinters"));
    crender* saved_render = g_render;
    g_render = &render;
    // This level hides the fixture's member of the same name. The global is pointed at it, because
    // its particle hook is the one that records.
    igame_level level;
    adopted_effects adopted;
    level.particle_hooks = &adopted;
    igame_level* saved = g_level;
    g_level = &level;
    // played is the running total after each case: an empty, a null and an unknown name leave it
    // where it was, at 1, 1 and 2.
    struct {
        const char* effect;
        size_t played;
    } cases[] = {{"glass_dust", 1}, {"", 1}, {nullptr, 1}, {"splinters", 2}, {"not_in_library", 2}};
    for (const auto& c : cases) {
        e.shell_owner_link.spawn_particles(c.effect, matrix::identity());
        // The one-shot task runs on the pool.
        g_engine.tasks.run_all();
        EXPECT_EQ(adopted.names.size(), c.played) << (c.effect ? c.effect : "null");
    }
    ASSERT_EQ(adopted.names.size(), 2u);
    EXPECT_EQ(adopted.names[1], "splinters");
    EXPECT_EQ(level.particles.pending_once(), 0u) << "nothing of a one-shot stays with the level";
    // Both globals point at locals of this test, so they are put back before those go out of
    // scope.
    g_level = saved;
    g_render = saved_render;
}

// The world's water reports reach the entity through its physics face: each body that entered is
// counted, and only a leave of a counted body is taken (the zone hears only those). A zone's face
// passes its own hits to nobody.
TEST_F(centity_fixture, waterHitsCountTheBodiesInWaterAndTakeOnlyTheirLeaves) {
    entity_ptr p = make();
    centity& e = as(p);
    // The face through which the physics world talks to the entity. It is reached without a shell
    // having been made, so the counting can be tested with no bodies at all.
    physics_owner* face = e.shell_owner_link.physics_self();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->water_zone(), nullptr) << "a crate is no water";
    hit_desc h;
    h.type = 2;
    struct {
        bool enter;
        bool taken;
        uint32_t inside;
    } steps[] = {{false, false, 0}, {true, false, 1}, {true, false, 2},
                 {false, true, 1},  {false, true, 0}, {false, false, 0}};
    for (const auto& st : steps) {
        if (st.enter)
            face->on_hit_enter(h);
        else
            EXPECT_EQ(face->on_hit_leave(h), st.taken);
        EXPECT_EQ(e.bodies_in_water(), st.inside);
    }
    face->on_hit_enter(h);
    // Destroying the shell removes the bodies without a leave for each of them, so the count has
    // to be reset there. A late leave then finds 0 and is not taken.
    e.destroy_physics_shell();
    EXPECT_EQ(e.bodies_in_water(), 0u) << "the bodies went without leaving";
    EXPECT_FALSE(face->on_hit_leave(h));
    // The face is built by hand around a zone, which is no physical entity. Its enter must be
    // harmless and its leave must not be taken.
    entity_ptr zone = make("O_BASEZONE");
    entity_physics_owner zone_face;
    zone_face.entity = zone->get_self_ref();
    zone_face.on_hit_enter(h);
    EXPECT_FALSE(zone_face.on_hit_leave(h)) << "no physical entity behind it";
    entity_ptr gone = make();
    entity_physics_owner gone_face;
    gone_face.entity = gone->get_self_ref();
    gone_face.on_hit_enter(h);
    // The entity took an enter while it was alive, so the refusal that follows comes from the weak
    // reference being dead and not from an empty count.
    gone.reset();
    EXPECT_FALSE(gone_face.on_hit_leave(h)) << "an entity gone takes nothing";
}

// An item put inside marks the entity to take its parent's dao values; other children change nothing.
TEST_F(centity_fixture, anItemChildMarksTheEntityToTakeItsParentsDao) {
    entity_ptr holder = make();
    entity_ptr plain = make();
    entity_ptr ammo = make("AMMO");
    ASSERT_TRUE(holder && plain && ammo);
    ASSERT_NE(uobject_cast<centity>(ammo.get()), nullptr) << "an item is a physical entity";
    // The two render flags this test is about. Both are masked out together, so each check covers
    // the one that must be set and the one that must be clear.
    constexpr uint64_t holds_item = 1ull << 46, keep_own_dao = spatial_object::render_keep_own_dao;
    centity& e = as(holder);
    // The keep-own flag is raised first. A plain child leaves it standing; the ammo clears it and
    // sets bit 46 in the same step.
    e.render_flags |= keep_own_dao;
    e.add_child(plain.get(), 0);
    EXPECT_EQ(e.render_flags & (holds_item | keep_own_dao), keep_own_dao);
    e.add_child(ammo.get(), 0);
    EXPECT_EQ(e.render_flags & (holds_item | keep_own_dao), holds_item);
    EXPECT_EQ(e.children.size(), 2u);
}

namespace {

// Plays through the base manager and keeps a reference to each instance that was really started.
// The references let a test see an instance stop after the entity has dropped it; a refused play
// is not recorded.
struct kept_sounds : sound_test::open_library_sounds {
    std::vector<ref_ptr<sound_instance>> played;
    std::vector<sound_params> asked;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        asked.push_back(p);
        return true;
    }
};

// The death sound stands alone at the centre; playing it again drops the one still playing.
TEST_F(centity_fixture, theDeathSoundPlaysAtTheCentreAndReplacesTheOneStillPlaying) {
    kept_sounds sounds;
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    entity_ptr p = make();
    centity& e = as(p);
    e.play_death_sound();
    EXPECT_TRUE(sounds.played.empty()) << "no configured sound, nothing plays";
    e.death_sound_name = str_shared("crate_break");
    // Moves the entity away from the origin, so that a sound placed at the centre can be told from
    // one left at the default position.
    e.world.m[3][0] = 3.0f;
    e.world.m[3][1] = 1.0f;
    e.play_death_sound();
    ASSERT_EQ(sounds.played.size(), 1u);
    const sound_params& a = sounds.asked[0];
    // The position flag is set and the entity is null: the sound stays at the point where it was
    // started and does not follow the entity, which is about to go.
    EXPECT_EQ(a.flags, 0x24u | sound_params::flag_position);
    EXPECT_EQ(a.entity, nullptr);
    EXPECT_EQ(a.volume, 1.0f);
    const vec3f c = e.get_center();
    EXPECT_EQ(a.position.x, c.x);
    EXPECT_EQ(a.position.y, c.y);
    EXPECT_STREQ(e.death_sound.name.c_str(), "crate_break");
    // Two instances have now been started but at most one may be heard: the second play stops the
    // first, and destroy stops the second.
    e.play_death_sound();
    ASSERT_EQ(sounds.played.size(), 2u);
    EXPECT_FALSE(sounds.played[0]->playing) << "the first was dropped";
    EXPECT_TRUE(sounds.played[1]->playing);
    e.destroy();
    EXPECT_FALSE(sounds.played[1]->playing) << "destroying the entity stops it";
    g_sound = saved;
}

} // namespace

namespace {

// Reads where the shell's first body really is in the physics scene, not where the entity believes
// it to be. The scene's read lock is held until the function returns; the world must exist and the
// shell must have an element.
vec3f body_position(cphysics_shell& s) {
    px::scene_read_lock g(g_physics_world->main_scene());
    const px::vec3 p = s.element(0)->actor()->global_pose().p;
    return {p.x, p.y, p.z};
}

// Carried on a bone: the first placement attaches the shell there, later ones carry its bodies
// along, unless the shell keeps its elements where they are.
TEST_F(centity_fixture, aShellOnAParentsBoneIsAttachedOnceThenCarriedUnlessItKeepsItsElements) {
    // A shell needs a world and a scene, so both are made before the first entity gets one, and
    // the world goes only after the last shell has been destroyed.
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    for (const bool keep : {false, true}) {
        entity_ptr p = make();
        centity& e = as(p);
        // The flag must be on the entity before its shell is made, as the shell takes its own keep
        // flag from it at that point.
        if (keep) e.entity_flags |= entity_keep_elements;
        ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
        cphysics_shell& s = *e.get_physics_shell();
        ASSERT_EQ(s.element_count(), 1u);
        EXPECT_EQ(s.test_flags(shell_keep_elements) != 0, keep);
        matrix at = matrix::identity();
        at.m[3][0] = 5.0f;
        // The first placement attaches: the body becomes a held one and stands at 5 at once, with
        // no step of the world. Both kinds of shell do this.
        e.set_attached_xform(at, 0);
        EXPECT_TRUE(s.test_flags(shell_attached)) << keep;
        EXPECT_TRUE(s.element(0)->is_fixed()) << "a body is held";
        EXPECT_NEAR(body_position(s).x, 5.0f, 1e-4f) << keep;
        // The second placement, from 5 to 9, is where the two differ. The ordinary shell's body
        // arrives at 9 with the step, while the keeping one stays at 5.
        at.m[3][0] = 9.0f;
        e.set_attached_xform(at, 0);
        // A held body reaches its target with the next step.
        g_physics_world->step_now();
        EXPECT_NEAR(body_position(s).x, keep ? 5.0f : 9.0f, 1e-4f) << keep;
        e.destroy_physics_shell();
    }
    // Without a shell nothing happens.
    entity_ptr p = make();
    as(p).set_attached_xform(matrix::identity(), 0);
    EXPECT_EQ(as(p).get_physics_shell(), nullptr);
    cnx_world_destroy();
}

} // namespace

namespace {

// A placement notice for a frame runs only when it is newer than the last change the entity saw.
TEST_F(centity_fixture, aPlacementNoticeForAFrameAlreadySeenIsDropped) {
    // Counts how often the notice really runs and then calls the base, so the entity's own
    // handling still takes place. The network overrides are there to make the class concrete.
    struct counting : centity {
        int changes = 0;
        void write_net_state(archive_stream&, const vec3f&) override {}
        bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
        uint32_t class_update_mask(uint32_t) override { return 0; }
        void on_placement_changed() override {
            ++changes;
            centity::on_placement_changed();
        }
    } e;
    // All bits set stands for "no frame given". Such a notice skips the comparison and runs even
    // though the entity has seen the current frame.
    const uint32_t none = 0xFFFFFFFFu;
    g_engine.game_frame = 40;
    e.on_placement_changed_at(none);
    EXPECT_EQ(e.changes, 1) << "without a stamp every notice runs";
    EXPECT_EQ(e.placement_frame, 40u);
    const struct {
        uint32_t frame;
        // The entity last changed in frame 40. A notice for 39 is older and one for 40 is already
        // covered, so both are dropped; 41 is newer and runs.
        bool runs;
    } cases[] = {{39, false}, {40, false}, {41, true}, {none, true}};
    for (const auto& c : cases) {
        // Set again for every row, so that no row depends on what an earlier notice left behind.
        e.placement_frame = 40;
        const int before = e.changes;
        e.on_placement_changed_at(c.frame);
        EXPECT_EQ(e.changes - before, c.runs ? 1 : 0) << c.frame;
    }
    g_engine.game_frame = 0;
}

} // namespace

namespace {

// A history that answers a fixed blend, or none.
struct fixed_history final : net_interpolator {
    // Set by the test: whether the history has an answer. The other three fields record how often
    // and with what it was asked, which shows apart that it was not asked at all.
    bool answers = true;
    int asked = 0;
    uint32_t asked_size = 0;
    int extrapolated_in = -1;
    bool interpolate_net_state(void*, void* state, uint32_t size, int& extrapolated, uint32_t) override {
        ++asked;
        asked_size = size;
        extrapolated_in = extrapolated;
        const float blended[4] = {7.0f, 8.0f, 9.0f, 10.0f};
        // Copies at most the 16 bytes of the blend and never more than the caller has room for.
        // Without an answer the state stays untouched, so a caller that ignored the result would
        // be seen using its own values.
        if (answers) std::memcpy(state, blended, size < sizeof blended ? size : sizeof blended);
        extrapolated = 0;
        return answers;
    }
    void reset() override {}
    bool push_net_state(const net_state&, uint32_t, uint32_t) override { return true; }
    interp_kind kind() const override { return interp_kind{}; }
    uint32_t state_size() const override { return 16; }
    uint32_t sample_count() const override { return 0; }
    uint32_t sample_time(uint32_t) const override { return 0; }
    bool samples_inline() const override { return true; }
};

// The history gives 7, 8, 9, 10; the first three become the position in row 3 and the axes are
// left alone. Without a history, without an answer or under a live parent the result is false.
TEST_F(centity_fixture, theReplicatedPositionReplacesOnlyThePositionRowWhenTheHistoryAnswers) {
    entity_ptr p = make();
    centity& e = as(p);
    matrix m = matrix::identity();
    m.m[3][0] = 1.0f;
    EXPECT_FALSE(e.pull_replicated_position(m)) << "no replicated states";
    auto* h = new fixed_history;
    e.net_interp = h; // the entity deletes it
    EXPECT_TRUE(e.pull_replicated_position(m));
    EXPECT_EQ(h->asked_size, 16u);
    EXPECT_EQ(h->extrapolated_in, 1);
    EXPECT_EQ(m.m[3][0], 7.0f);
    EXPECT_EQ(m.m[3][1], 8.0f);
    EXPECT_EQ(m.m[3][2], 9.0f);
    EXPECT_EQ(m.m[0][0], 1.0f) << "the axes stay";
    h->answers = false;
    matrix n = matrix::identity();
    EXPECT_FALSE(e.pull_replicated_position(n));
    EXPECT_EQ(n.m[3][0], 0.0f);
    // Carried by a live parent, the parent places it.
    h->answers = true;
    entity_ptr parent = make();
    e.parent.set_object(parent.get());
    // The count is taken before the call, so the check shows that under a parent the history is
    // not even consulted, rather than asked and ignored.
    const int asked = h->asked;
    EXPECT_FALSE(e.pull_replicated_position(n));
    EXPECT_EQ(h->asked, asked);
    e.parent.reset();
}

// Update and update mask must agree: the history is used, and the mask's 0x1000 bit raised, only
// in a network game and with no parent carrying the entity. Outside one, the same entity with the
// same history does neither.
TEST_F(centity_fixture, onAClientTheUpdatePlacesTheEntityFromTheReplicatedStates) {
    entity_ptr p = make();
    centity& e = as(p);
    auto* h = new fixed_history;
    e.net_interp = h; // the entity deletes it
    matrix m = matrix::identity();
    e.update(16, m);
    EXPECT_EQ(h->asked, 0) << "outside a network game the entity places itself";
    EXPECT_EQ(e.update_mask(16) & 0x1000u, 0u);
    // Without a session of its own the machine holds no slot, so it is not the host's first one.
    g_engine.network = 1;
    e.update(16, m);
    g_engine.network = 0;
    EXPECT_EQ(h->asked, 1);
    EXPECT_EQ(m.m[3][0], 7.0f);
    EXPECT_EQ(m.m[3][2], 9.0f);
    g_engine.network = 1;
    EXPECT_NE(e.update_mask(16) & 0x1000u, 0u);
    entity_ptr parent = make();
    e.parent.set_object(parent.get());
    EXPECT_EQ(e.update_mask(16) & 0x1000u, 0u) << "a parent carries it";
    e.parent.reset();
    g_engine.network = 0;
}

TEST_F(centity_fixture, thePlayersRowsAndClassScaleWhatItDealsAndTakes) {
    entity_ptr pp(create_entity(make_clsid("PLAYER"), static_data_key_none));
    cplayer* player = uobject_cast<cplayer>(pp.get());
    ASSERT_NE(player, nullptr);
    // The balance set of difficulty 2, the current one.
    player_class_params params;
    // The session's difficulty is the index into this list, so three sets are needed for
    // difficulty 2 to have one.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(params.balance_sets.push_back(balance_set{}));
    // In these sets 64 comes out as a half and 32 as a quarter, so a full factor is 128.
    params.balance_sets[2].wound_power = 64;
    params.balance_sets[2].friendly_fire_damage = 32;
    params.active_balance_sets = &params.balance_sets;
    player->player_params = &params;
    g_net_session.set_difficulty(2);
    player->health = 100.0f;
    // The same side as the mate further down, which is what makes the mate's hit friendly fire.
    player->friend_type = 1;
    level.set_player(player);
    mp_class_type cls;
    cls.immunities[3] = 0.5f; // wounds
    // The first entry of the level's table, and so the class the player's index 0 refers to. The
    // index 7 used at the end has no entry.
    ASSERT_TRUE(level.tables.class_type_table.push_back(static_cast<mp_class_type&&>(cls)));
    player->mp_class_type = 0;
    entity_ptr npc(create_entity(make_clsid("HUMAN"), static_data_key_none));
    ASSERT_NE(uobject_cast<centity>(npc.get()), nullptr);
    entity_ptr mate = make();
    as(mate).friend_type = 1;
    as(mate).health = 1.0f;
    entity_ptr crate = make();

    struct scale_case {
        const char* what;
        centity* target;
        uobject* initiator;
        uint8_t type;
        float power;
    };
    // The player's wound bonus works on creatures and for type 5: 10 becomes 5 on the creature but
    // stays 10 on the crate or for type 0. On the player the factors multiply: 10 times 0.5 for
    // the class gives 5, and times 0.25 for the friend gives 1.25.
    const scale_case cases[] = {
        {"a creature shot by the player", uobject_cast<centity>(npc.get()), player, 5, 5.0f},
        {"a crate shot by the player", &as(crate), player, 5, 10.0f},
        {"a creature burnt by the player", uobject_cast<centity>(npc.get()), player, 0, 10.0f},
        {"the player wounded", player, nullptr, 3, 5.0f},
        {"the player wounded by a friend", player, mate.get(), 3, 1.25f},
        {"the player hit by a scripted type", player, nullptr, 100, 10.0f},
        {"the player hit by a type its class lists none for", player, nullptr, 20, 10.0f},
    };
    for (const scale_case& c : cases) {
        // A new hit for every row, because scale_damage changes the power in place and a reused
        // one would carry the previous factors along.
        hit_desc h = make_hit(10.0f, 0, c.type);
        if (c.initiator) h.initiator = c.initiator->get_self_ref();
        c.target->scale_damage(h);
        EXPECT_FLOAT_EQ(h.power, c.power) << c.what;
    }
    player->mp_class_type = 7; // a class the level does not know: no immunity
    hit_desc h = make_hit(10.0f, 0, 3);
    player->scale_damage(h);
    EXPECT_FLOAT_EQ(h.power, 10.0f);
    // The parameters are locals declared after the player and die before it, so the player must
    // let go of them first. The difficulty and the level's player are put back for the same
    // reason: they outlive this scope.
    player->player_params = nullptr;
    g_net_session.set_difficulty(1);
    level.set_player(nullptr);
}

// An attached item whose answers a test sets; it records the units it was asked with.
struct offered_item final : inventory_item {
    // Answers with the record of the plain inventory item, so that casts by type record take this
    // test class for one.
    const uobject_type& type_record() const override { return uobject_type_of<inventory_item>(); }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool item_takeable() const override { return takeable; }
    uint32_t item_amount() const override { return amount; }
    // Two separate answers: the return value says whether the item goes with the user, and out
    // whether it agrees. Tests set them apart, since an item can go while disagreeing.
    bool item_accepts(uobject*, uint32_t, uint32_t, uint32_t units, bool* out) override {
        asked_units.push_back(units);
        *out = answer;
        return takes;
    }
    void item_notify() override { ++notices; }
    void normalize_names(const uobject*, str_shared&, str_shared& second) override { second = caption; }
    bool takeable = true, takes = true, answer = true;
    uint32_t amount = 3;
    int notices = 0;
    str_shared caption{"medkit"};
    std::vector<uint32_t> asked_units;
    // The parameters live inside the item and params points at them, so the item must stay at its
    // address. The key is what makes two items count as the same class.
    uobject_params own_params;
    void set_key(uint32_t key) {
        own_params.key = key;
        params = &own_params;
    }
};

struct attached_items : centity_fixture {
    entity_ptr holder_ptr;
    // The fixture owns the items; the holder's child list has mere references to them. The deleter
    // is the counterpart of game_new.
    std::vector<std::unique_ptr<offered_item, game_test::entity_deleter>> items;
    centity* holder = nullptr;
    void SetUp() override {
        centity_fixture::SetUp();
        holder_ptr = make();
        holder = &as(holder_ptr);
    }
    void TearDown() override {
        // The holder's list is emptied before the items die, and the holder is released before the
        // base takes the level and the factory away.
        holder->children.clear();
        items.clear();
        holder_ptr.reset();
        centity_fixture::TearDown();
    }
    offered_item& attach(uint32_t key) {
        items.emplace_back(game_new<offered_item>(16));
        offered_item& i = *items.back();
        i.set_key(key);
        // Put straight into the list without add_child, so none of what the holder does on taking
        // a child runs here. The order of attaching is the order in which the items are asked.
        holder->children.push_back(i.get_self_ref());
        return i;
    }
};

// Each item is asked with the units already gathered of its own class. The factor turns 5 into 3
// and 1 into 1, so the three of class 1 are asked with 0, 3 and 4. The one that refuses is asked
// but not collected; the fixed one is not even asked.
TEST_F(attached_items, theItemsThatGoWithTheUserAreCountedByClassWithThePickupFactor) {
    entity_ptr pp(create_entity(make_clsid("PLAYER"), static_data_key_none));
    cplayer* player = uobject_cast<cplayer>(pp.get());
    ASSERT_NE(player, nullptr);
    // The loot factor of difficulty 0's balance set: half.
    player_class_params params;
    ASSERT_TRUE(params.balance_sets.push_back(balance_set{}));
    // 64 of 128 is a half, in the set that difficulty 0 selects.
    params.balance_sets[0].loot = 64;
    params.active_balance_sets = &params.balance_sets;
    player->player_params = &params;
    g_net_session.set_difficulty(0);
    offered_item& a = attach(1);
    offered_item& b = attach(1);
    offered_item& refusing = attach(2);
    refusing.takes = false;
    offered_item& fixed = attach(1);
    fixed.takeable = false;
    offered_item& c = attach(1);
    c.answer = false;
    a.amount = 5; // 2.5 rounds to 3
    b.amount = 1; // 0.5 rounds to 1, never less
    u_vector<centity*> out;
    // The items are all gathered even though the result is false: what comes back follows the
    // answers, and the list holds those that would go.
    EXPECT_FALSE(holder->collect_items(player, 1, 0, out)) << "the last one disagreed";
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], &a);
    EXPECT_EQ(out[1], &b);
    EXPECT_EQ(out[2], &c);
    EXPECT_EQ(a.asked_units, std::vector<uint32_t>{0});
    EXPECT_EQ(b.asked_units, std::vector<uint32_t>{3});
    EXPECT_EQ(refusing.asked_units, std::vector<uint32_t>{0}) << "its own class";
    EXPECT_TRUE(fixed.asked_units.empty());
    EXPECT_EQ(c.asked_units, std::vector<uint32_t>{4});
    c.answer = true;
    EXPECT_FALSE(holder->collect_items(player, 0, 0, out)) << "no request";
    EXPECT_TRUE(holder->collect_items(player, 1, 0, out));

    // The notice goes to every takeable item, including the one that refused to go with the user,
    // so four are told and not three.
    holder->notify_items();
    EXPECT_EQ(a.notices + b.notices + c.notices + refusing.notices, 4);
    EXPECT_EQ(fixed.notices, 0) << "not takeable";
    player->player_params = nullptr;
    g_net_session.set_difficulty(1);
}

// The return value says whether the question has an answer and result what that answer is. The two
// part at the end: the query succeeds while result is false.
TEST_F(attached_items, theQueryNeedsAnAskedItemAllAgreeingAndNothingFixed) {
    bool result = false;
    EXPECT_FALSE(holder->shell_query(nullptr, 1, &result)) << "nothing attached";
    offered_item& a = attach(1);
    EXPECT_TRUE(holder->shell_query(nullptr, 1, &result));
    EXPECT_TRUE(result);
    // An amount of 0 leaves the item out, and with nobody asked the query fails. The forced form
    // counts one more, so 0 becomes 1 and the item is asked again.
    a.amount = 0;
    EXPECT_FALSE(holder->shell_query(nullptr, 1, &result)) << "empty: not asked";
    EXPECT_TRUE(holder->shell_query(nullptr, 1, &result, true)) << "forced counts one more";
    a.amount = 2;
    // One attached item that cannot be taken is enough to fail the query, whatever the others
    // answer.
    offered_item& fixed = attach(2);
    fixed.takeable = false;
    EXPECT_FALSE(holder->shell_query(nullptr, 1, &result)) << "an attached item stays";
    fixed.takeable = true;
    // Takeable but not going, and disagreeing: it is asked this once, which is the single call
    // counted at the end.
    fixed.takes = false;
    fixed.answer = false;
    EXPECT_FALSE(holder->shell_query(nullptr, 1, &result));
    EXPECT_FALSE(result);
    a.answer = false; // goes while disagreeing: the scan ends there
    EXPECT_TRUE(holder->shell_query(nullptr, 1, &result));
    EXPECT_FALSE(result);
    EXPECT_EQ(fixed.asked_units.size(), 1u) << "not asked after the first item ended the scan";
}

// As long as all items share a class the first one's caption is used, "medkit" and not "other".
// One item of another class makes the name fall back to the object's "default".
TEST_F(attached_items, itemsOfOneClassNameTheActionAndMixedOnesLeaveItToTheObject) {
    str_shared first, second;
    holder->normalize_names(nullptr, first, second);
    EXPECT_STREQ(second.c_str(), "default") << "nothing attached";
    offered_item& a = attach(1);
    offered_item& b = attach(1);
    b.caption = str_shared("other");
    // The second name has to be emptied before each call, since a name that is already there is
    // kept, as the last case shows.
    second = str_shared();
    holder->normalize_names(nullptr, first, second);
    EXPECT_STREQ(second.c_str(), "medkit") << "the first item answers for one class";
    attach(2);
    second = str_shared();
    holder->normalize_names(nullptr, first, second);
    EXPECT_STREQ(second.c_str(), "default");
    second = str_shared("kept");
    holder->normalize_names(nullptr, first, second);
    EXPECT_STREQ(second.c_str(), "kept");
    (void)a;
}

// Keeps the broadcast and the direct call in separate counters, so a test can see which handlers
// got which.
struct counted_handler final : entity_event_handler {
    uint32_t value = 0;
    int events = 0, calls = 0;
    void on_entity_event() override { ++events; }
    uint32_t handler_value() const override { return value; }
    void call() override { ++calls; }
};

TEST_F(centity_fixture, everyEventHandlerHearsTheNoticeAndTheFirstAloneAnswersAndIsCalled) {
    entity_ptr p = make();
    centity& e = as(p);
    // With no handler the value is 0 and both calls pass without effect, so callers need not check
    // for an empty list.
    EXPECT_EQ(e.first_handler_value(), 0u);
    e.notify_handlers();
    e.call_first_handler();
    counted_handler a, b;
    a.value = 11;
    b.value = 22;
    ASSERT_TRUE(e.event_handlers.push_back(&a));
    ASSERT_TRUE(e.event_handlers.push_back(&b));
    e.notify_handlers();
    EXPECT_EQ(a.events, 1);
    EXPECT_EQ(b.events, 1);
    // Both heard the notice, but the value and the call belong to the first in the list: 11 and
    // not 22, with the second handler's call count still 0.
    EXPECT_EQ(e.first_handler_value(), 11u);
    e.call_first_handler();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
}

} // namespace

namespace {

// An impact an element of the entity's shell deals is scaled by its bone's factor in the model's
// hit preset; no bone means the root.
TEST_F(centity_fixture, anImpactsPowerTakesTheElementsBoneFactorOfTheHitPreset) {
    entity_ptr p = make();
    ASSERT_TRUE(p);
    ref_ptr<skeleton> k(new skeleton);
    k->add_bone(str_shared("root"), bone_none, matrix::identity());
    k->add_bone(str_shared("lid"), 0, matrix::identity());
    skinned_model* m = new skinned_model;
    m->s = new skeleton_instance(k.get());
    auto* preset = new hit_preset;
    // The mask has one bit per bone and this sets the one of bone 1, the lid. The single factor
    // pushed next belongs to that single bit.
    preset->mask[0] = 1u << 1;
    preset->factors.push_back(0.25f);
    m->s->bind_model(nullptr, preset, str_shared(""));
    p->model = ref_ptr<render_model>(m);
    const struct {
        uint16_t element;
        // For element 1 a power of 2 times 0.25 gives 0.5. The root has no bit and keeps 2, and
        // 0xFFFF, which stands for no bone, is treated as the root and keeps 2 too.
        float power;
    } cases[] = {{1, 0.5f}, {0xFFFF, 2.0f}, {0, 2.0f}};
    for (const auto& c : cases) {
        // Both values are passed by reference and set anew for every row. The impulse must come
        // back unchanged: the factor is for the power alone.
        float power = 2.0f, impulse = 30.0f;
        p->adjust_impact(c.element, power, impulse);
        EXPECT_FLOAT_EQ(power, c.power) << c.element;
        EXPECT_FLOAT_EQ(impulse, 30.0f) << c.element;
    }
}

} // namespace

namespace {

// The object actions the entity base hands to the network session, as (actor, target, code).
struct recorded_actions final : uobject_services {
    // Records each object action instead of sending it, with actor and target as bare pointers.
    // They are compared while the entities are still alive, so nothing here needs to own them.
    struct sent {
        uobject* actor;
        uobject* target;
        uint32_t code, argument;
    };
    std::vector<sent> actions;
    void ground_graph_remove(uobject*) override {}
    void net_action(uobject* actor, uobject* target, uint32_t code, uint32_t argument) override {
        actions.push_back({actor, target, code, argument});
    }
    bool camera_position(vec3f*) override { return false; }
    int32_t ai_map_vertex(int32_t v) override { return v; }
    const ai_vertex_record* ai_vertex(int32_t) override { return nullptr; }
};

// Installs the recorder for one scope. The member initializer reads the old services before the
// constructor body replaces them, so the destructor restores what was there, even after a failed
// assertion leaves the test early.
struct installed_actions {
    recorded_actions sink;
    uobject_services* saved = uobject_get_services();
    installed_actions() { uobject_set_services(&sink); }
    ~installed_actions() { uobject_set_services(saved); }
};

} // namespace

// Each of the six sends its own code with the other as the actor; the hold sends nothing.
TEST_F(centity_fixture, theObjectActionsSendTheirCodesWithTheOtherAsActor) {
    // Declared before the entities, so it is destroyed after them and the recorder is still
    // installed while they go.
    installed_actions net;
    entity_ptr target = make();
    entity_ptr user = make();
    using action = void (uobject::*)(uobject*);
    const action six[] = {&uobject::use,         &uobject::use_hold,
                          &uobject::use_release, &uobject::use_hold_release,
                          &uobject::use_cancel,  &uobject::use_alternative};
    // The calls go through member pointers of the base class, so an override in the entity's class
    // would be the one reached, as in ordinary use.
    for (action a : six)
        (target.get()->*a)(user.get());
    ASSERT_EQ(net.sink.actions.size(), 5u);
    // Six calls leave five entries: use sends 0, the hold nothing, the release, hold release and
    // cancel 1 each, and the alternative 3.
    const uint32_t codes[] = {0, 1, 1, 1, 3};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(net.sink.actions[i].actor, user.get()) << i;
        EXPECT_EQ(net.sink.actions[i].target, target.get()) << i;
        EXPECT_EQ(net.sink.actions[i].code, codes[i]) << i;
        EXPECT_EQ(net.sink.actions[i].argument, 0u) << i;
    }
    // Removes the services altogether to show that an action is then simply dropped. The
    // recorder's count stays at 5, and its destructor puts the earlier services back.
    uobject_set_services(nullptr);
    target->use(user.get()); // no session installed: nothing to send to, nothing breaks
    EXPECT_EQ(net.sink.actions.size(), 5u);
}

// The player's use and release reach the items it would take; anyone else's, or one with nothing to
// take, is the holder's own.
TEST_F(attached_items, thePlayersUseGoesToTheItemsItWouldTakeOthersToTheHolder) {
    installed_actions net;
    entity_ptr pp(create_entity(make_clsid("PLAYER"), static_data_key_none));
    entity_ptr npc = make("HUMAN");
    ASSERT_TRUE(pp && npc);
    level.set_player(pp.get());
    // A player with nothing to take falls back to the holder, so the action is not lost on an
    // empty one.
    holder->use(pp.get());
    ASSERT_EQ(net.sink.actions.size(), 1u) << "nothing attached: the holder's own";
    EXPECT_EQ(net.sink.actions[0].target, holder);

    offered_item& a = attach(1);
    offered_item& refusing = attach(2);
    // This item stands between the two that go, so the results also show that a refusal does not
    // end the walk over the items.
    refusing.takes = false;
    offered_item& b = attach(3);
    net.sink.actions.clear();
    holder->use(pp.get());
    // Two calls times two items give four entries: first both uses with code 0, then both releases
    // with code 1, each pair in the order of attaching.
    holder->use_release(pp.get());
    ASSERT_EQ(net.sink.actions.size(), 4u);
    EXPECT_EQ(net.sink.actions[0].target, &a);
    EXPECT_EQ(net.sink.actions[1].target, &b);
    EXPECT_EQ(net.sink.actions[0].code, 0u);
    EXPECT_EQ(net.sink.actions[2].target, &a);
    EXPECT_EQ(net.sink.actions[3].target, &b);
    EXPECT_EQ(net.sink.actions[3].code, 1u);
    EXPECT_EQ(net.sink.actions[3].actor, pp.get());

    net.sink.actions.clear();
    // The items that would go with the player are still attached, so the redirect depends on who
    // asks and on which action it is, not on the items alone.
    holder->use(npc.get());
    holder->use_cancel(pp.get()); // the other four are the holder's own whoever asks
    ASSERT_EQ(net.sink.actions.size(), 2u);
    EXPECT_EQ(net.sink.actions[0].target, holder);
    EXPECT_EQ(net.sink.actions[0].actor, npc.get());
    EXPECT_EQ(net.sink.actions[1].target, holder);
    level.set_player(nullptr);
}
