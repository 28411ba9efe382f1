// The class families as the factory makes them: the parts and starting fields of their
// constructors, the brains of the actors, the post-construct steps, the deprecated zones' switch,
// and that every object, record and creator goes again leaving nothing behind.
#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "game/devices/device_classes.h"
#include "game/items/item_visual.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_ids.h"
#include "game/object/net_final.h"
#include "game/player/player_classes.h"
#include "game/level/igame_level.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/world/world_classes.h"
#include "testing/log_recorder.h"
#include "urender/particles/particle_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <memory>
#include <string>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Creates an entity from the text form of its class id. The result can be null, so the tests
// assert on it before use, and its deleter returns the entity when the pointer goes.
entity_ptr make(const char* text, uint32_t key = static_data_key_none) {
    return entity_ptr(create_entity(make_clsid(text), key));
}

// An unchecked downcast, for places where the class id already settles the type. Where the class
// itself is in question the tests use uobject_cast, which answers null on a mismatch.
template <class T> T& as(uobject* o) {
    return *static_cast<T*>(o);
}

// True only for a list that is empty and still sits in its N inline elements. Testing the size
// alone would also accept a list that had moved to the heap and been emptied there.
template <class T, uint32_t N> bool empty_inline(const u_small_vector<T, N>& v) {
    return v.size() == 0 && v.capacity() == N && v.is_inline();
}

// ---- constructors --------------------------------------------------------------------------------

struct construct_case {
    // The text is both the class id and the test's name, so within the suite it must be unique and
    // made of letters, digits and underscores.
    const char* text;
    void (*check)(uobject* o);
};
class constructed : public factory_fixture, public ::testing::WithParamInterface<construct_case> {};

TEST_P(constructed, startsWithItsPartsInOrderAndTheirFields) {
    entity_ptr o = make(GetParam().text);
    // The check functions dereference the object at once, so a failed creation has to end the test
    // here.
    ASSERT_NE(o, nullptr);
    GetParam().check(o.get());
}

void check_missile(const missile_weapon& m, const uobject* owner) {
    // The part must point back at the entity that contains it, not at itself or at nothing. The
    // claymore, arrow, dagger, dynamite and heap rows share this check because each of them embeds
    // a missile part.
    EXPECT_EQ(m.owner, owner);
    EXPECT_STREQ(m.lock.name(), "missile_weapon");
    EXPECT_EQ(m.stack_count, 0u);
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.value, 0u);
    EXPECT_EQ(m.flying, 0u);
    EXPECT_TRUE(m.thrower.empty() && m.target.empty() && m.stuck_in.empty());
}
void check_item_parts(const item_anim& a, const item_fsm& f, const uobject* owner) {
    EXPECT_FALSE(a.is_playing());
    EXPECT_EQ(f.owner, owner);
    EXPECT_EQ(f.state, item_fsm::state_none);
}
template <class T> void check_sequence(const T& e) {
    EXPECT_TRUE(e.sequence.idle());
    // The sequence points into its own entity, at the skeleton and list members beside it.
    // Comparing addresses shows that the constructor wired it to this object and not to another
    // one.
    EXPECT_EQ(e.sequence.skeleton, &e.skeleton);
    EXPECT_EQ(e.sequence.owner_list, &e.sequence_list);
    EXPECT_TRUE(empty_inline(e.sequence_list));
}

// The lambdas capture nothing, which lets them convert to the plain function pointer a row stores.
// Whatever a check needs must therefore come from the object it is given.
INSTANTIATE_TEST_SUITE_P(
    families, constructed,
    ::testing::Values(
        construct_case{"WEAPON_CLAYMORE",
                       [](uobject* o) {
                           claymore& c = *uobject_cast<claymore>(o);
                           check_item_parts(c.anim, c.fsm, o);
                           check_missile(c.missile, o);
                           // Members of one class lie at rising addresses in the order they are
                           // declared. The comparison thus pins the order in which the two parts
                           // are built and, reversed, the order in which they are destroyed.
                           EXPECT_LT(static_cast<void*>(&c.missile), static_cast<void*>(&c.shoot))
                               << "the missile part comes before the shooter";
                           EXPECT_FALSE(c.shoot.is_firing());
                           for (void* p : c.mine_refs)
                               EXPECT_EQ(p, nullptr);
                           EXPECT_EQ(o->net_state_kind(), net_kind::mine);
                       }},
        construct_case{"HELSING_ARROW", [](uobject* o) { check_missile(as<arrow>(o).missile, o); }},
        construct_case{"WEAPON_DAGGER", [](uobject* o) { check_missile(as<dagger>(o).missile, o); }},
        construct_case{"WEAPON_DYNAMITE",
                       [](uobject* o) {
                           dynamite& d = as<dynamite>(o);
                           check_missile(d.missile, o);
                           EXPECT_EQ(d.explosive.owner, o);
                           EXPECT_FALSE(d.explosive.is_exploding());
                       }},
        construct_case{"HEAP",
                       [](uobject* o) {
                           heap& h = as<heap>(o);
                           check_item_parts(h.anim, h.fsm, o);
                           check_missile(h.missile, o);
                       }},
        construct_case{"DEVICE",
                       [](uobject* o) {
                           device& d = as<device>(o);
                           check_item_parts(d.anim, d.fsm, o);
                           EXPECT_EQ(d.device_value, 0u);
                       }},
        construct_case{"WEAPON_AK74",
                       [](uobject* o) {
                           weapon& w = as<weapon>(o);
                           check_item_parts(w.anim, w.fsm, o);
                           EXPECT_FALSE(w.shoot.is_firing());
                       }},
        construct_case{"WEAPON_ITEM_NOOBETUBE",
                       [](uobject* o) {
                           weapon_item_noobetube& t = as<weapon_item_noobetube>(o);
                           check_item_parts(t.anim, t.fsm, o);
                           EXPECT_EQ(t.launcher.launcher_state(), 0u);
                           EXPECT_EQ(t.loaded, 0u);
                       }},
        construct_case{"WEAPON_ITEM_NOOBEGUN",
                       [](uobject* o) { EXPECT_EQ(as<weapon_item_noobegun>(o).gun.gun_state(), 0u); }},
        construct_case{"PATROL_POINT",
                       [](uobject* o) {
                           patrol_point& p = as<patrol_point>(o);
                           EXPECT_EQ(p.wait_times[0], 2.0f);
                           EXPECT_EQ(p.wait_times[1], -1.0f);
                           EXPECT_EQ(p.wait_value, 0u);
                           // 0xFFFF is the value for no entity id, so a new point refers to
                           // nobody. Zero would not do as a start value, being an ordinary number
                           // for an id.
                           EXPECT_EQ(p.patrol_entity, 0xFFFF);
                       }},
        construct_case{"TORCH", [](uobject* o) { EXPECT_EQ(as<torch>(o).flame, 1.0f); }},
        construct_case{"O_EXPLOSION",
                       [](uobject* o) {
                           explosion& e = as<explosion>(o);
                           EXPECT_EQ(e.explosive.owner, o);
                           EXPECT_EQ(e.index, -1);
                       }},
        construct_case{"O_BASEZONE",
                       [](uobject* o) { EXPECT_TRUE(empty_inline(as<base_zone>(o).listeners)); }},
        construct_case{"O_ANIM_ENTITY", [](uobject* o) { check_sequence(as<canimated_entity>(o)); }},
        construct_case{"WEB", [](uobject* o) { check_sequence(as<canimated_entity>(o)); }},
        construct_case{"SIMPLE_NPC",
                       [](uobject* o) {
                           simple_npc& n = as<simple_npc>(o);
                           check_sequence(n);
                           EXPECT_EQ(n.motion_index, -1);
                           EXPECT_EQ(n.motion_word, 1u);
                       }},
        construct_case{"RAGDOLL", [](uobject* o) { check_sequence(as<simple_npc>(o)); }},
        construct_case{"HUMAN",
                       [](uobject* o) {
                           // A human is reached both as a uobject and as an inventory_owner, and
                           // the two base parts may lie at different addresses. The owner part
                           // must hold the first and the inventory the second, so each pointer is
                           // compared after a cast to its own type.
                           human& h = as<human>(o);
                           // A plain inventory serving the actor's own owner part.
                           EXPECT_EQ(h.inventory_owner::owner, static_cast<uobject*>(&h));
                           ASSERT_NE(h.get_inventory(), nullptr);
                           EXPECT_FALSE(h.get_inventory()->is_player_inventory());
                           EXPECT_EQ(h.get_inventory()->owner_part, static_cast<inventory_owner*>(&h));
                           EXPECT_EQ(h.get_inventory()->state, 22);
                           EXPECT_EQ(h.get_inventory()->active_item, 0xFFFF);
                           EXPECT_TRUE(empty_inline(h.tags));
                           EXPECT_EQ(h.block.capacity, 32u);
                           for (const auto& s : h.slots)
                               EXPECT_EQ(s.index, -1);
                           for (const auto& g : h.groups)
                               EXPECT_EQ(g.kind, 255);
                           EXPECT_EQ(h.first_id, 0xFFFF);
                           EXPECT_EQ(h.second_id, 0xFFFF);
                       }},
        construct_case{"NOSALIS_FEMALE", [](uobject* o) { EXPECT_EQ(as<nosalis_female>(o).state, 0xFF); }},
        construct_case{"NOSACH", [](uobject* o) { EXPECT_EQ(as<nosalis_female>(o).state, 0xFF); }},
        construct_case{"AMEBA", [](uobject* o) { EXPECT_EQ(as<ameba>(o).explosive.owner, o); }},
        construct_case{"AQUA_MALE_SMALL",
                       [](uobject* o) { EXPECT_EQ(as<aqua_male_small>(o).aqua_target, 0xFFFF); }},
        construct_case{"BROADENED_LIAN", [](uobject* o) { EXPECT_EQ(as<broadened_lian>(o).state, 0); }},
        construct_case{"LIAN", [](uobject* o) { EXPECT_EQ(as<lian>(o).state, -1); }}),
    [](const ::testing::TestParamInfo<construct_case>& i) { return std::string(i.param.text); });

// ---- brains --------------------------------------------------------------------------------------

struct brain_case {
    const char* text;
    brain_kind kind;
    // Whether a script's patrol order has a task of the brain's to walk it.
    bool walks = false;
};
class brains : public factory_fixture, public ::testing::WithParamInterface<brain_case> {};

// Exactly one brain of the class's kind: the creation allocates the object and the brain (and a
// human's inventory) alone.
TEST_P(brains, everyActorOwnsExactlyOneBrainOfItsKind) {
    make(GetParam().text).reset(); // the record is cached now
    // Counting begins after the first object is gone, so only the second creation is measured. A
    // LURKER must then give live + 2, its object and its brain, and a HUMAN live + 3 with the
    // inventory.
    const uint64_t live = game_alloc_live();
    entity_ptr o = make(GetParam().text);
    ASSERT_NE(o, nullptr);
    // A human's owner part makes its plain inventory with it.
    const uint64_t inventories = uobject_is<human>(o.get()) ? 1 : 0;
    EXPECT_EQ(game_alloc_live(), live + 2 + inventories) << "the object, one brain and a human's inventory";
    base_npc* npc = uobject_cast<base_npc>(o.get());
    ASSERT_NE(npc, nullptr);
    ASSERT_NE(npc->brain, nullptr);
    // The names are compared and not the enum values, so that a failure prints both kinds as
    // words.
    EXPECT_STREQ(brain_kind_name(npc->brain->kind()), brain_kind_name(GetParam().kind));
    // Null means the brain has no task for walking a patrol path, and that must agree with the
    // row. Where a task is returned, it has to be found by address among the brain's own tasks; an
    // equal task kept elsewhere would not count.
    const brain_task* walk = npc->brain_patrol_path_task();
    ASSERT_EQ(walk != nullptr, GetParam().walks);
    if (walk) {
        bool listed = false;
        for (uint32_t i = 0; i < npc->brain->tasks.size(); ++i)
            listed = listed || npc->brain->tasks[i] == walk;
        EXPECT_TRUE(listed) << "the walk is a task of the brain's own list";
    }
    o.reset();
    // Ending the entity must also end its brain and inventory. Either of them left behind would
    // keep the count above its start.
    EXPECT_EQ(game_alloc_live(), live);
}
// Several ids share one kind: MONSTER gets the librarian's brain, SIMPLE_MONSTER the dark's, and
// WOMAN and WOMAN_STRIP the kid's. Rows without a third value expect no patrol task.
INSTANTIATE_TEST_SUITE_P(
    actors, brains,
    ::testing::Values(
        brain_case{"HUMAN", brain_kind::human, true}, brain_case{"NPC", brain_kind::human, true},
        brain_case{"NPC_FX", brain_kind::human, true}, brain_case{"PLAYER", brain_kind::player_controller},
        brain_case{"s_actor", brain_kind::player_controller}, brain_case{"AMEBA", brain_kind::ameba},
        brain_case{"AQUA_FEMALE", brain_kind::aqua_female},
        brain_case{"AQUA_MALE_BIG", brain_kind::aqua_male_big},
        brain_case{"AQUA_MALE_SMALL", brain_kind::aqua_male_small},
        brain_case{"ARAHIND", brain_kind::arahind}, brain_case{"BIG_MOTHER", brain_kind::big_mother},
        brain_case{"DARK", brain_kind::dark}, brain_case{"SIMPLE_MONSTER", brain_kind::dark},
        brain_case{"GRIZLY", brain_kind::grizly}, brain_case{"HARPY", brain_kind::harpy},
        brain_case{"LIBRARIAN", brain_kind::librarian}, brain_case{"MONSTER", brain_kind::librarian},
        brain_case{"LURKER", brain_kind::lurker}, brain_case{"NOSALIS", brain_kind::nosalis},
        brain_case{"NOSALIS_FEMALE", brain_kind::nosalis_female},
        brain_case{"NOSACH", brain_kind::nosalis_female}, brain_case{"WATCHMAN", brain_kind::watchman},
        brain_case{"SIMPLE", brain_kind::simple, true}, brain_case{"DUMMY_NPC", brain_kind::simple, true},
        brain_case{"ANOMALY", brain_kind::anomaly}, brain_case{"RAT", brain_kind::rat, true},
        brain_case{"KID", brain_kind::kid, true}, brain_case{"WOMAN", brain_kind::kid, true},
        brain_case{"WOMAN_STRIP", brain_kind::kid, true},
        brain_case{"DARKCHILD", brain_kind::darkchild, true}),
    [](const ::testing::TestParamInfo<brain_case>& i) { return std::string(i.param.text); });

// The plant-like monsters are animated objects: no brain slot, nothing allocated but themselves.
TEST_F(factory_fixture, plantLikeMonstersGetNoBrain) {
    for (const char* text : {"LIAN", "BROADENED_LIAN", "BIOMASS_LARGE", "FLOWER"}) {
        // The first object leaves the class's record cached, so the count that follows sees the
        // second object alone.
        make(text).reset();
        const uint64_t live = game_alloc_live();
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_EQ(uobject_cast<base_npc>(o.get()), nullptr) << text;
        EXPECT_EQ(game_alloc_live(), live + 1) << text;
    }
}

TEST_F(factory_fixture, thePlayerHoldsItsControllerAndListensOnce) {
    entity_ptr p = make("PLAYER");
    ASSERT_NE(p, nullptr);
    cplayer* player = uobject_cast<cplayer>(p.get());
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->brain->kind(), brain_kind::player_controller);
    // The kind was asserted just before, which is what allows this unchecked cast. Player and
    // controller have to point at each other, since the controller acts on the player it holds.
    EXPECT_EQ(static_cast<player_controller*>(player->brain)->player, player);
    ASSERT_EQ(player_track_listeners().size(), 1u);
    EXPECT_EQ(player_track_listeners()[0], static_cast<player_track_listener*>(player));
    p.reset();
    // The list holds plain pointers, so a player that stayed listed after its end would leave a
    // dangling one for the next caller.
    EXPECT_EQ(player_track_listeners().size(), 0u) << "a player that goes stops listening";
}

// One chosen allocation fails: the size of a brain, the first `remaining` times it is asked for
// after `skip` allocations of that size (what the constructors make before the brain may share it).
size_t g_fail_size = 0;
// The hook is a plain function without a context argument, so its settings have to live in
// globals. Each test sets all three before it installs the hook.
int g_fail_remaining = 0;
int g_fail_skip = 0;
// Answers true to make an allocation fail. With a skip of 1 and one failure remaining, the first
// request of the chosen size passes and lowers the skip to 0, the second fails and lowers the
// remaining count to 0, and the third passes again. Requests of other sizes change neither
// counter.
bool fail_chosen(size_t n) {
    if (n != g_fail_size || g_fail_remaining <= 0) return false;
    if (g_fail_skip > 0) {
        --g_fail_skip;
        return false;
    }
    --g_fail_remaining;
    return true;
}

struct failed_brain_case {
    // The hook sees nothing of an allocation but its size, so the size has to stand for the brain.
    // kind is read only where has_brain is true; in the other rows it has no effect.
    const char* text;
    size_t brain_size;
    int failures;
    bool has_brain;
    brain_kind kind;
    // The entity's own size: an entity as large as its brain is made first, and is not failed.
    size_t entity_size;
};
class failed_brain : public factory_fixture, public ::testing::WithParamInterface<failed_brain_case> {
    void TearDown() override {
        // The hook is cleared before the base fixture tears down, so a test that ended early
        // cannot make allocations fail in the teardown or in later tests.
        game_alloc_set_fail(nullptr);
        factory_fixture::TearDown();
    }
};

TEST_P(failed_brain, leavesTheSlotEmptyOrTheAquaMalesTryTheOrdinaryBrainOnce) {
    const failed_brain_case& c = GetParam();
    // The record is cached before the hook is installed. Otherwise its allocation could have the
    // chosen size and take the failure meant for the brain.
    make(c.text).reset();
    g_fail_size = c.brain_size;
    g_fail_remaining = c.failures;
    // The human's inventory part is made by its constructor, before the brain.
    g_fail_skip = std::strcmp(c.text, "HUMAN") == 0 && sizeof(inventory) == c.brain_size ? 1 : 0;
    // The two skips add up. A human whose entity and inventory both had the brain's size would
    // need 2, because both are allocated before the brain.
    if (c.entity_size == c.brain_size) ++g_fail_skip;
    game_alloc_set_fail(&fail_chosen);
    entity_ptr o = make(c.text);
    game_alloc_set_fail(nullptr);
    ASSERT_NE(o, nullptr) << "the NPC lives without its brain";
    // Zero shows that the planned failures really happened. Without this check a size that never
    // matched would leave the hook idle, and the rest would not test a failed allocation.
    EXPECT_EQ(g_fail_remaining, 0);
    base_npc* npc = uobject_cast<base_npc>(o.get());
    ASSERT_NE(npc, nullptr);
    if (!c.has_brain) {
        EXPECT_EQ(npc->brain, nullptr);
        // The second word starts with a recognisable value. With no brain to ask, the call must
        // return without touching it and without following the null slot.
        uint32_t w[2] = {0, 0xFFFF0000u};
        npc->brain_net_words(w[0], w[1]);
        EXPECT_EQ(w[1], 0xFFFF0000u) << "users of the slot check it";
    } else {
        ASSERT_NE(npc->brain, nullptr);
        EXPECT_EQ(npc->brain->kind(), c.kind);
    }
}
// With one failure an aqua male loses its own brain, and the second attempt, for the ordinary
// aqua_male kind, succeeds. With two failures both attempts fail and the slot stays empty. The
// two-failure row relies on both brains having the same size, because the hook picks its victims
// by size alone.
INSTANTIATE_TEST_SUITE_P(
    heap_exhausted, failed_brain,
    ::testing::Values(
        failed_brain_case{"HUMAN", sizeof(human_brain_unit), 1, false, brain_kind::human, sizeof(human)},
        failed_brain_case{"LURKER", sizeof(lurker_brain_unit), 1, false, brain_kind::lurker, sizeof(lurker)},
        failed_brain_case{"AQUA_MALE_BIG", sizeof(aqua_male_big_brain), 1, true, brain_kind::aqua_male,
                          sizeof(aqua_male_big)},
        failed_brain_case{"AQUA_MALE_SMALL", sizeof(aqua_male_small_brain), 1, true, brain_kind::aqua_male,
                          sizeof(aqua_male_small)},
        failed_brain_case{"AQUA_MALE_BIG", sizeof(aqua_male_big_brain), 2, false, brain_kind::aqua_male,
                          sizeof(aqua_male_big)}),
    [](const ::testing::TestParamInfo<failed_brain_case>& i) {
        // AQUA_MALE_BIG appears twice, so the failure count is added to keep the test names
        // unique.
        return std::string(i.param.text) + "_" + std::to_string(i.param.failures);
    });

// ---- other post-construct steps ------------------------------------------------------------------

TEST_F(factory_fixture, particlesSpawnThemselvesAndSetTheirFlags) {
    entity_ptr p = make("PARTICLES");
    ASSERT_NE(p, nullptr);
    // Nothing in the test starts the effect, so a count of 1 comes from the creation itself.
    EXPECT_EQ(static_cast<uobject_particles*>(p.get())->started, 1u);
    constexpr uint64_t expected =
        (spatial_object::render_flags_initial & ~((1ull << 24) | (1ull << 25))) | 0xFFFF4FFFF00ull;
    // Bits 24 and 25 are cleared first, and the mask does not bring them back: its hex digit for
    // bits 24 to 27 is 4, which sets bit 26 alone. The mask also sets bits 8 to 23 and 28 to 43.
    // The lowest eight bits and bit 27 keep their initial values.
    EXPECT_EQ(p->render_flags, expected);
    // Every other class of the families leaves its render flags as constructed.
    for (const char* text : {"STATICPROP", "O_EXPLOSION", "LADDER", "EFFECT", "TORCH", "WEB", "WEAPON_AK74",
                             "WEAPON_CLAYMORE", "HEAP", "AMMO", "siege_bomb", "DREZINA_HAND"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_EQ(o->render_flags, spatial_object::render_flags_initial) << text;
    }
}

// ---- the deprecated zones ------------------------------------------------------------------------

struct counting_switch : control_object {
    void set_switch(bool on) override {
        ++calls;
        last = on;
    }
    int calls = 0;
    // Starts as true so that a first call with false is visible in the value as well as in the
    // count.
    bool last = true;
};

// Opens a reader on what the storage holds now. cut leaves that many bytes off the end, which
// stands for an incomplete save; the storage must outlive the reader.
ref_ptr<archive_stream> reader_of(storage_ref& storage, uint32_t cut = 0) {
    return archive_reader_create({}, storage->bytes(), storage->content_length() - cut);
}

class deprecated_zones : public factory_fixture, public ::testing::WithParamInterface<const char*> {};

// Each of the four classes is tried in turn for its active flag. The last cast is used without a
// null check, so only the ids listed for this suite may be passed.
uint8_t& active_of(uobject* o) {
    if (claymore_zone* z = uobject_cast<claymore_zone>(o)) return z->active;
    if (bush_zone* z = uobject_cast<bush_zone>(o)) return z->active;
    if (heap_zone* z = uobject_cast<heap_zone>(o)) return z->active;
    return uobject_cast<web_zone>(o)->active;
}

TEST_P(deprecated_zones, configurationSwitchesOffAndTheSavedFlagSwitchesBack) {
    entity_ptr o = make(GetParam());
    ASSERT_NE(o, nullptr);
    uint8_t& active = active_of(o.get());
    counting_switch control;

    storage_ref state(memory_writer::create());
    {
        // The writer is held only inside this block, so it is gone before the stored bytes are
        // read.
        ref_ptr<archive_stream> w = archive_writer_create(state.get(), 0);
        active = 1;
        o->save_state(*w);
    }
    // Without a control sub-object nothing is switched; the flag is still read back.
    active = 0;
    ASSERT_TRUE(o->load_state(*reader_of(state), 1));
    EXPECT_EQ(active, 1u);

    o->control = &control;
    storage_ref config(memory_writer::create());
    // The writer is a temporary that ends at once and writes no fields, so the zone gets an empty
    // configuration. The switching off must therefore come from load_config itself and not from a
    // value it read.
    archive_writer_create(config.get(), 0);
    o->load_config(*reader_of(config), 1);
    EXPECT_EQ(control.calls, 1);
    EXPECT_FALSE(control.last);
    EXPECT_EQ(active, 0u);

    // The saved flag is 1, so reading it turns the control on again. This is the second call to
    // the switch, after the one that turned it off.
    ASSERT_TRUE(o->load_state(*reader_of(state), 1));
    EXPECT_EQ(control.calls, 2);
    EXPECT_TRUE(control.last);
    EXPECT_EQ(active, 1u);

    // A short read keeps the flag clear and the switch untouched; the archive says why.
    active = 0;
    log.clear();
    EXPECT_FALSE(o->load_state(*reader_of(state, 1), 1));
    EXPECT_EQ(control.calls, 2);
    EXPECT_EQ(active, 0u);
    EXPECT_FALSE(log.lines().empty());
    // control was declared after the entity and so ends before it. Clearing the pointer keeps the
    // entity from holding a dead object while it is destroyed.
    o->control = nullptr;
}
INSTANTIATE_TEST_SUITE_P(ids, deprecated_zones,
                         ::testing::Values("CLAYMORE_ZONE", "BUSH_ZONE", "HEAP_ZONE", "WEB_ZONE"));

// The old claymore, bush, heap and web zones ask the developer to remove them when they load and whenever
// something walks into them; walking in does nothing else.
TEST_F(factory_fixture, theOldZonesAskToBeRemovedOnLoadingAndOnEveryEntry) {
    const struct {
        const char* id;
        bool noted;
    } cases[] = {{"CLAYMORE_ZONE", true}, {"BUSH_ZONE", true}, {"WEB_ZONE", true}, {"HEAP_ZONE", true}};
    for (const auto& c : cases) {
        entity_ptr o = make(c.id);
        ASSERT_NE(o, nullptr) << c.id;
        o->name = str_shared("old_one");
        const char* const line = "#!G deprecated object [old_one] - remove from level!";
        {
            // This recorder ends with the block and a fresh one is made for the entry. The line
            // printed while loading therefore cannot satisfy the second check.
            test_support::debug_msg_recorder sink;
            storage_ref config(memory_writer::create());
            archive_writer_create(config.get(), 0);
            o->load_config(*reader_of(config), 1);
            EXPECT_EQ(sink.has_line(line), c.noted) << c.id << " loading";
        }
        entity_ptr other = make("STATICPROP");
        ASSERT_NE(other, nullptr);
        test_support::debug_msg_recorder sink;
        // The notification carries a reference to whatever came in. A static prop is enough, since
        // the zone is expected to react to being entered and not to who enters.
        o->on_deferred_notify(other->get_self_ref(), 0);
        EXPECT_EQ(sink.has_line(line), c.noted) << c.id << " entered";
    }
}

// ---- items ---------------------------------------------------------------------------------------

TEST_F(factory_fixture, itemsAnswerHitInTheItemInterfaceAsInThePrimaryOne) {
    for (const char* text : {"AMMO", "HELSING_ARROW", "DEVICE", "WEAPON_AK74", "WEAPON_CLAYMORE", "HEAP"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        inventory_item* item = uobject_cast<inventory_item>(o.get());
        ASSERT_NE(item, nullptr) << text;
        hit_desc h;
        EXPECT_TRUE(o->hit(h)) << text;
        EXPECT_TRUE(static_cast<item_interface*>(item)->item_hit(h)) << text;
        // hit arrives through the object and item_hit through the item interface. A count of 2
        // shows that both ended in one handler; a path with its own implementation would leave it
        // at 1.
        EXPECT_EQ(item->hits_handled, 2u) << text << ": both reach the item's handler";
    }
}

// ---- destruction ---------------------------------------------------------------------------------

struct plain_counted : ref_object {};
// A particle system that does nothing.
struct still_particles : particle_effect {
    // name() returns a reference, so the string it refers to has to live as long as the object
    // does.
    str_shared effect_name;
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return true; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return true; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t) override {}
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 0.0f; }
};

TEST(destruction, smallVectorFreesOnlyStorageItGrewInto) {
    global_heap& heap = *global_heap::instance();
    const uint64_t before = heap.allocation_count();
    {
        u_small_vector<weak_ref, 8> v;
        for (int i = 0; i < 8; ++i)
            v.emplace_back();
        EXPECT_EQ(heap.allocation_count(), before) << "eight fit inline";
        v.free();
        EXPECT_EQ(heap.allocation_count(), before);
        EXPECT_TRUE(v.is_inline());
    }
    {
        u_small_vector<weak_ref, 8> v;
        // The ninth element does not fit the eight inline places, so the contents move to a single
        // heap block and the count rises by one. free() gives that block back and returns the list
        // to its inline state, with capacity 8 and size 0.
        for (int i = 0; i < 9; ++i)
            v.emplace_back();
        EXPECT_EQ(heap.allocation_count(), before + 1);
        v.free();
        EXPECT_EQ(heap.allocation_count(), before);
        EXPECT_TRUE(v.is_inline());
        EXPECT_EQ(v.capacity(), 8u);
        EXPECT_EQ(v.size(), 0u);
    }
}

TEST(destruction, lastWeakRefToADeadObjectReturnsItsCell) {
    weak_link_pool& pool = weak_link_pool::global();
    const uint32_t out = pool.cells_out();
    ref_ptr<plain_counted> obj(new plain_counted);
    weak_ref a, b;
    a.set_object(obj.get());
    b = a;
    // The raw pointer is good only while the cell is in use. The count goes from 3 to 2 when a is
    // reset, and to 1 when the object ends and drops its own share. b reads as empty from then on
    // but still holds the cell, and resetting b returns it to the pool.
    weak_link* cell = a.cell();
    EXPECT_EQ(cell->count.load(), 3) << "two holders and the object";
    a.reset();
    EXPECT_EQ(cell->count.load(), 2) << "a live object's reference only drops its count";
    EXPECT_EQ(pool.cells_out(), out + 1);
    obj.reset();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(pool.cells_out(), out + 1) << "the last holder keeps the cell";
    b.reset();
    EXPECT_EQ(pool.cells_out(), out);
}

TEST(destruction, aNewItemVisualOutlivesTheOldOnesEnd) {
    const uint64_t live = game_alloc_live();
    item_visual* old_visual = game_new<item_visual>(16);
    item_visual* new_visual = game_new<item_visual>(16);
    ASSERT_TRUE(old_visual && new_visual);
    {
        item_visual_holder holder;
        holder.set_visual(old_visual);
        // The old visual holds the only other reference to the new one; its end drops it.
        old_visual->attached.assign(new_visual);
        // The holder has to take its reference to the new visual before it releases the old one.
        // In that order the new visual's count goes to 2 and back to 1. In the other order it
        // would reach 0 within this call, and the holder would keep a destroyed object.
        holder.set_visual(new_visual);
        EXPECT_EQ(game_alloc_live(), live + 1) << "the old visual is gone";
        ASSERT_EQ(holder.visual.get(), new_visual);
        EXPECT_EQ(new_visual->ref_count(), 1);
    }
    EXPECT_EQ(game_alloc_live(), live);
}

TEST_F(factory_fixture, aCreatorWithTwoCachedKeysDestroysBothRecordsBeforeItGoes) {
    const uint64_t live = game_alloc_live();
    // Two different keys for one class give the one creator two separate records, which stay
    // cached after their objects are gone.
    make("HUMAN", crc32("a", 1)).reset();
    make("HUMAN", crc32("b", 1)).reset();
    auto* c = static_cast<entity_creator*>(object_factory_find(class_id::human));
    ASSERT_EQ(c->cached_blocks(), 2u);
    EXPECT_EQ(game_alloc_live(), live + 2);
    object_factory_clear();
    // live was taken with the creators already registered, so clearing the factory brings the
    // count below it. 139 is the number of creators; the two cached records only added to the
    // count after live was read. Registering another class changes this number.
    EXPECT_EQ(game_alloc_live(), live - 139) << "both records and every creator";
}

// A member goes while its object still lives: the sound it holds for itself is stopped. A sound
// held for an owner that died already is only let go.
TEST_F(factory_fixture, membersGoBeforeTheObjectsOwnLinkSoTheirSoundsStop) {
    // A new sound_instance counts as playing, which the checks rely on. The test keeps its own
    // reference to both, so they can be read after their holders are gone, and a count of 1 means
    // that only the test still refers to them.
    ref_ptr<sound_instance> own(new sound_instance), others(new sound_instance);
    entity_ptr mask = make("GASMASK");
    ASSERT_NE(mask, nullptr);
    weak_ref self;
    self.set_object(mask.get());
    as<gasmask>(mask.get()).breath_sound.set(own.get(), self);
    mask.reset();
    EXPECT_FALSE(own->playing) << "released while the gasmask still lived";
    EXPECT_EQ(own->ref_count(), 1) << "and let go of";

    sound_ref held;
    {
        // The owner ends with this block while held lives on. When held is released its weak
        // reference no longer finds an owner, so the sound is dropped without being stopped.
        entity_ptr owner = make("O_ENTITY");
        ASSERT_NE(owner, nullptr);
        weak_ref link;
        link.set_object(owner.get());
        held.set(others.get(), link);
    }
    held.release();
    EXPECT_TRUE(others->playing) << "a dead owner's sound is not stopped by its holder";
    EXPECT_EQ(others->ref_count(), 1);
    EXPECT_TRUE(held.owner.cell() == nullptr && !held.sound);
}

// Heap storage that members took as they grew is given back by the destructors: a grown inline
// list, vectors, the human's block and the object its inventory holds, the effects' entries.
TEST_F(factory_fixture, grownMembersGiveTheirStorageBack) {
    global_heap& heap = *global_heap::instance();
    for (const char* text : {"O_BASEZONE", "HUMAN", "EFFECTM", "LADDER"})
        make(text).reset();
    // Both counts are taken after one object of each class has come and gone, so that the cached
    // records are already included and do not look like leftovers at the end.
    const uint64_t before = heap.allocation_count(), live = game_alloc_live();
    {
        entity_ptr zone = make("O_BASEZONE");
        base_zone& z = as<base_zone>(zone.get());
        // Nine elements are enough to push the list out of its inline storage, which the check
        // below confirms.
        for (int i = 0; i < 9; ++i)
            z.listeners.emplace_back();
        z.zone.inside.emplace_back();
        z.applied.emplace_back();
        EXPECT_FALSE(z.listeners.is_inline());

        entity_ptr npc = make("HUMAN");
        human& h = as<human>(npc.get());
        // The block is allocated by hand and handed to the human, whose destructor then has to
        // release it. If it did not, the count of live game allocations would stay one too high.
        h.block.data = game_alloc(64, 16);
        h.use_player_inventory();
        h.tags.emplace_back();
        h.tags.emplace_back();
        h.tags.emplace_back();
        h.tags.emplace_back();
        for (auto& a : h.arrays)
            a.push_back(1u);
        h.motion_requests.slots[2].set_words(1, 2);

        entity_ptr fx = make("EFFECTM");
        uobject_effect_multi& e = as<uobject_effect_multi>(fx.get());
        e.slots[0].particles = ref_ptr<particle_effect>(new still_particles);
        e.count = 1;
        e.effect_list.emplace_back();

        entity_ptr ladder_object = make("LADDER");
        as<ladder>(ladder_object.get()).listeners.push_back(nullptr);
        // Confirms that the members really took heap blocks. Without it, the return to the old
        // count would also hold if nothing had grown.
        EXPECT_GT(heap.allocation_count(), before + 4);
    }
    EXPECT_EQ(game_alloc_live(), live);
    EXPECT_EQ(heap.allocation_count(), before);
}

// ---- destruction order ---------------------------------------------------------------------------

// Counted things that note when they go.
struct noted : ref_object {
    // The vector is borrowed and written to in the destructor, so it has to outlive each object
    // that notes its end in it.
    std::vector<std::string>* gone;
    std::string tag;
    noted(std::vector<std::string>* g, const char* t) : gone(g), tag(t) {}
    ~noted() override { gone->push_back(tag); }
};
struct noted_sound : sound_instance {
    std::vector<std::string>* gone;
    std::string tag;
    noted_sound(std::vector<std::string>* g, const char* t) : gone(g), tag(t) {}
    ~noted_sound() override { gone->push_back(tag); }
};
struct noted_controller : entity_controller {
    std::vector<std::string>* gone;
    explicit noted_controller(std::vector<std::string>* g) : gone(g) {}
    ~noted_controller() override { gone->push_back("uobject controller"); }
};

// A layer's members go last-declared first, a part's members the same way in its turn, then the
// base layers down to uobject.
TEST_F(factory_fixture, membersGoLastDeclaredFirstThenTheBase) {
    // Declared before the entity so that it is destroyed after it, even when an assertion ends the
    // test early.
    std::vector<std::string> gone;
    entity_ptr o = make("WEAPON_CLAYMORE");
    ASSERT_NE(o, nullptr);
    claymore& c = *uobject_cast<claymore>(o.get());
    c.trigger.assign(new noted(&gone, "trigger"));
    c.attachments.render_resource.assign(new noted(&gone, "attachment render resource"));
    c.attachments.block.assign(new noted(&gone, "attachment block"));
    c.attachments.resources[1].assign(new noted(&gone, "attachment resource 1"));
    // The order of these assignments does not matter, only the place of each member in its class.
    // Array elements are destroyed from the last to the first, so resource 1 goes before resource
    // 0.
    c.attachments.resources[0].assign(new noted(&gone, "attachment resource 0"));
    c.shoot.resource.assign(new noted(&gone, "shooter resource"));
    c.shoot.render_resource.assign(new noted(&gone, "shooter render resource"));
    c.arm_sound.set(new noted_sound(&gone, "arming sound"), weak_ref());
    o->controller.assign(new noted_controller(&gone));
    o.reset();
    // The language fixes this order: a class's own members in reverse, then its base. The
    // controller comes last because it is a member of uobject, the lowest layer that is noted
    // here.
    EXPECT_EQ(gone,
              (std::vector<std::string>{"trigger", "attachment render resource", "attachment block",
                                        "attachment resource 1", "attachment resource 0", "shooter resource",
                                        "shooter render resource", "arming sound", "uobject controller"}));
}

// The records: each layer's members go before its base layer's; the name lists clear their
// selection, then their names in ascending order, then the leading name.
std::vector<std::string>* g_icons_gone = nullptr;
// No real sprites exist here. Addresses inside this small buffer serve as handles, and the
// distance from its start tells which one it is.
char g_icon_storage[4];
int g_icons_made = 0;
ui_sprite* fake_icon() {
    // The first icon gets offset 0 and the second offset 1. The count wraps after four, so a fifth
    // icon would share the first one's address and could not be told apart from it.
    return reinterpret_cast<ui_sprite*>(&g_icon_storage[g_icons_made++ % 4]);
}
void fake_icon_gone(ui_sprite* s) {
    g_icons_gone->push_back("icon " + std::to_string(reinterpret_cast<char*>(s) - g_icon_storage));
}
struct fake_icons : game_test::quiet_game_ui {
    ui_sprite* create_sprite() override { return fake_icon(); }
    void destroy_sprite(ui_sprite* s) override { fake_icon_gone(s); }
};

TEST_F(factory_fixture, aWeaponRecordReleasesItsLayersFromTheClassDownAndEveryName) {
    std::vector<std::string> gone;
    g_icons_gone = &gone;
    g_icons_made = 0;
    fake_icons icons;
    entity_ptr o;
    {
        game_test::game_ui_scope scope(&icons);
        o = make("WEAPON_AK74");
    }
    ASSERT_NE(o, nullptr);
    // The record belongs to the creator's cache and not to the weapon. The reference therefore
    // stays good after the object is reset, up to the point where the caches are cleared.
    auto& b = *static_cast<weapon_ubludok_params*>(uobject_cast<inventory_item>(o.get())->item_block);
    EXPECT_EQ(g_icons_made, 2) << "the item section's icon and the presentation layer's sprite";
    o.reset();

    str_shared name("record member name");
    // This count already includes the test's own handle. Each name in the record that is set to
    // the same string adds one to it.
    const int32_t base = name.entry()->count.load();
    int filled = 0;
    auto fill = [&](str_shared* names, int n) {
        for (int i = 0; i < n; ++i, ++filled)
            names[i] = name;
    };
    fill(b.lead.names, 2);
    fill(b.lead.class_names, 6);
    fill(&b.entity.caption, 1);
    fill(b.item.descriptions, 3);
    fill(b.item.texts, 3);
    fill(b.presentation.labels, 3);
    fill(b.presentation.hud_names, 15);
    fill(b.presentation.screen_names, 18);
    fill(&b.presentation.hint, 1);
    fill(&b.presentation.list_separator, 1);
    for (item_name_list* l : {&b.presentation.first_list, &b.presentation.second_list}) {
        fill(&l->lead, 1);
        for (int i = 0; i < 8; ++i, ++filled)
            ASSERT_TRUE(l->add(name));
        // The ninth name is refused and must not take a reference, so it is left out of the
        // expected count.
        EXPECT_FALSE(l->add(name)) << "eight at most";
    }
    fill(b.weapon.names, 12);
    fill(b.weapon.effects.names, 2);
    // The plain names come to 53, the two lists add nine each with their leads, and the weapon's
    // two groups add 14. The count must therefore stand 85 above its start.
    EXPECT_EQ(name.entry()->count.load(), base + filled);
    ASSERT_TRUE(b.weapon.values.push_back(7u));
    b.weapon.effects.visual.assign(new noted(&gone, "weapon effect"));
    b.presentation.sounds.emplace_back()->set(new noted_sound(&gone, "presentation sound"), weak_ref());
    b.presentation.nested[1].visual.assign(new noted(&gone, "nested part 1"));
    b.presentation.nested[0].visual.assign(new noted(&gone, "nested part 0"));
    b.item.pickup_sound.set(new noted_sound(&gone, "pickup sound"), weak_ref());

    g_icons_gone = &gone;
    {
        // Destroying the record hands its sprites back to the interface, so the fake one has to be
        // in place again while the caches are cleared.
        game_test::game_ui_scope scope(&icons);
        object_factory_clear_caches();
    }
    EXPECT_EQ(name.entry()->count.load(), base) << "every name was released";
    // Icon 1, the second one made, belongs to the presentation layer and goes before the item
    // layer's icon 0. The layers thus end from the weapon down to the item.
    EXPECT_EQ(gone, (std::vector<std::string>{"weapon effect", "icon 1", "presentation sound",
                                              "nested part 1", "nested part 0", "pickup sound", "icon 0"}));
}

TEST(destruction, aNameListClearsItsSelectionThenItsNamesInOrderThenTheLead) {
    str_shared lead("list lead"), first("list first"), second("list second");
    const int32_t lead_base = lead.entry()->count.load(), first_base = first.entry()->count.load();
    {
        // The list lives in this block alone, so its destructor has run by the time the counts are
        // read again.
        item_name_list l;
        l.lead = lead;
        ASSERT_TRUE(l.add(first) && l.add(second));
        l.selected = 1;
        EXPECT_EQ(first.entry()->count.load(), first_base + 1);
    }
    EXPECT_EQ(lead.entry()->count.load(), lead_base);
    EXPECT_EQ(first.entry()->count.load(), first_base);
}

// The common character record: its names and element lists go with it.
TEST_F(factory_fixture, theCommonCharacterRecordReleasesItsNamesAndLists) {
    entity_ptr o = make("LURKER");
    ASSERT_NE(o, nullptr);
    // The character sees its record as const; the cast lets the test fill it with names it can
    // count. The record is held by the creator's cache and so remains after the object is reset.
    npc_section& n = const_cast<npc_section&>(*uobject_cast<base_npc>(o.get())->npc_params);
    o.reset();
    std::vector<std::string> gone;
    str_shared name("character record name");
    const int32_t base = name.entry()->count.load();
    for (str_shared& s : n.names)
        s = name;
    for (str_shared& s : n.closing_names)
        s = name;
    param_sound_entry* sound = n.sound_list.emplace_back();
    ASSERT_NE(sound, nullptr);
    sound->sound.set(new noted_sound(&gone, "listed sound"), weak_ref());
    sound->counted[0].assign(new noted(&gone, "sound entry object 0"));
    sound->counted[1].assign(new noted(&gone, "sound entry object 1"));
    for (u_vector<param_name_entry>* list : {&n.motion_list, &n.effect_list})
        for (str_shared& s : list->emplace_back()->names)
            s = name;
    // The record has 21 names and 3 closing names, and the two lists hold one entry of seven names
    // each, which makes 14. The count must stand 38 above its start.
    EXPECT_EQ(name.entry()->count.load(), base + 21 + 3 + 14);
    object_factory_clear_caches();
    EXPECT_EQ(name.entry()->count.load(), base);
    // Within the sound entry the array goes from its last element, so object 1 is noted before
    // object 0.
    EXPECT_EQ(gone,
              (std::vector<std::string>{"listed sound", "sound entry object 1", "sound entry object 0"}));
}

// ---- the timers, the animation-script rig and the hand-car ---------------------------------------

// Objects that change parent are held by counted references, as the entity manager holds them.
ref_ptr<uobject> counted(const char* text) {
    return ref_ptr<uobject>(create_entity(make_clsid(text), static_data_key_none));
}

TEST_F(factory_fixture, theWristTimersAnswerOnlyWhileWorn) {
    ref_ptr<uobject> holder = counted("O_ENTITY");
    ASSERT_TRUE(holder);
    weak_ref to_holder;
    to_holder.set_object(holder.get());
    for (const char* text : {"PLAYER_TIMER", "PLAYER_TIMER_ULMAR"}) {
        ref_ptr<uobject> o = counted(text);
        ASSERT_TRUE(o) << text;
        // The two timer classes are separate types that share the interface, so the branches below
        // pick up the interface and the face once. The remaining checks then run the same way for
        // both.
        timer_interface* t = nullptr;
        const timer_face_values* face = nullptr;
        if (std::string(text) == "PLAYER_TIMER") {
            auto* d = static_cast<player_timer*>(o.get());
            t = d;
            face = &d->face;
            EXPECT_STREQ(d->lock.name(), "caption");
            EXPECT_EQ(&d->owner_transform(), &d->transform) << "the display sits at the timer's place";
        } else {
            auto* a = static_cast<player_timer_animated*>(o.get());
            t = a;
            face = &a->face;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(a->parameter_index[i], 0xFFFF) << text;
        }
        EXPECT_EQ(face->shown_value, timer_value_none) << text;
        EXPECT_EQ(face->light_bone, 0xFFFF) << text;
        // This compares bytes and not values, so even a negative zero in the matrix would count as
        // a difference.
        EXPECT_EQ(std::memcmp(&t->transform, &matrix::identity(), sizeof(matrix)), 0) << text;

        // A level is accepted only with a parent and a valid id together. Id 7 without a parent is
        // refused, with the parent it is accepted, and 0xFFFF is refused although the parent is
        // still set.
        o->id = 7;
        EXPECT_FALSE(t->set_visibility_level(2)) << text << ": not worn";
        o->set_parent(to_holder, 0);
        EXPECT_TRUE(t->set_visibility_level(2)) << text;
        EXPECT_EQ(face->light_level, 2u) << text;
        o->id = 0xFFFF;
        EXPECT_FALSE(t->set_visibility_level(3)) << text << ": no valid id";

        // The transform is copied at most once a frame.
        matrix moved = matrix::identity();
        moved.m[3][0] = 4.0f;
        // Resetting in frame 10 uses up that frame, so the copy for frame 10 is ignored and the
        // place stays 0. The copy for frame 11 goes through and gives 4.
        t->reset_transform(10);
        t->copy_transform(moved, 10);
        EXPECT_EQ(t->transform.m[3][0], 0.0f) << text;
        t->copy_transform(moved, 11);
        EXPECT_EQ(t->transform.m[3][0], 4.0f) << text;
        o->set_parent(weak_ref(), 0);
    }
}

TEST_F(factory_fixture, theRigTakesPadAxesAndTheHandCarAnswersItsDriver) {
    entity_ptr rig = make("ANIMSCRIPT");
    ASSERT_NE(rig, nullptr);
    entity_as& a = as<entity_as>(rig.get());
    anim_script_input& input = a;
    // The expression stops at the first true, so it is false only when all three handlers were
    // called and each declined its event.
    EXPECT_FALSE(input.on_key_down(1, 2) || input.on_key_up(1, 2) || input.on_mouse_move(1, 1));
    const float axes[6] = {0.5f, -0.5f, 0.25f, 0.0f, 1.0f, 0.0f};
    input.on_pad_axes(axes);
    // 1.0 occurs only at index 4 of the input, so a shifted or reversed copy would fail here.
    EXPECT_EQ(a.pad_values[4], 1.0f);
    EXPECT_TRUE(empty_inline(a.parameter_values));
    ik_terrain& terrain = a;
    terrain.activate_push(0.5f, 2.0f);
    EXPECT_EQ(terrain.is_active(), 1u);
    // The two arguments differ, so finding 2 here shows that the second one was kept in its own
    // field and not swapped with the first.
    EXPECT_EQ(a.terrain.push_b, 2.0f);
    terrain.set_active(0);
    EXPECT_TRUE(terrain.suspended());

    for (const char* text : {"DREZINA_MOTO", "DREZINA_HAND"}) {
        entity_ptr car = make(text);
        ASSERT_NE(car, nullptr) << text;
        drezina_drive_interface& drive = *uobject_cast<drezina>(car.get());
        EXPECT_EQ(drive.pump_level(), 0.0f) << text;
        EXPECT_FALSE(drive.is_driving()) << text;
    }
}

// The worked stations keep their operator's value; the hand-car answers its pump level to the drive.
TEST_F(factory_fixture, workedStationsKeepTheirOperatorValue) {
    for (const char* text : {"DREZINA_MOTO", "DREZINA_HAND", "KULEMET", "STATION_STAND"}) {
        entity_ptr o = make(text);
        auto* s = uobject_cast<station>(o.get());
        ASSERT_NE(s, nullptr) << text;
        EXPECT_EQ(s->operator_value(), 0u) << text;
        // The value uses the upper half of the 32 bits, so a station that stored it in a narrower
        // field would return something else.
        s->set_operator_value(0xDEADBEEFu);
        EXPECT_EQ(s->operator_value(), 0xDEADBEEFu) << text;
    }
    entity_ptr hand = make("DREZINA_HAND");
    // Only the hand-driven car has a pump to set. The same call through the drive interface
    // returns 0.75 for it and 0 for the motor car.
    uobject_cast<drezina_hand>(hand.get())->pump = 0.75f;
    const drezina_drive_interface& drive = *uobject_cast<drezina>(hand.get());
    EXPECT_EQ(drive.pump_level(), 0.75f);
    entity_ptr moto = make("DREZINA_MOTO");
    EXPECT_EQ(static_cast<const drezina_drive_interface&>(*uobject_cast<drezina>(moto.get())).pump_level(),
              0.0f);
}

// The records of one id of each family and of the shared-class groups.
std::string family_records() {
    // The records are identical except for the id, which also serves as the caption. They are
    // built as text and loaded into a record store, so the classes named here find a record when
    // they are created.
    std::string text;
    for (const char* id : {"WEAPON_AK74", "WEAPON_TUMAK", "WEAPON_UBLUDOK", "WEAPON_CLAYMORE",
                           "GASMASK",     "AMMO",         "HUMAN",          "NPC",
                           "PLAYER",      "s_actor",      "NOSALIS",        "KID",
                           "WOMAN",       "WOMAN_STRIP",  "LIAN",           "O_ENTITY",
                           "O_PHYSICS",   "GATEWAY",      "ANIM_OBJECT",    "PLAYERS_HANDS",
                           "LADDER",      "WEB"}) {
        text += std::string("record ") + id + " {\n    version : u16 = 1\n    __edit : section {\n" +
                "        caption : stringz = \"" + id + "\"\n    }\n    editable : bool = true\n" +
                "    usage_distance : fp32 = 2\n}\n";
    }
    return text;
}

// Every registered entity id once, then the caches and the creators: nothing of the game library's
// allocations is left.
TEST(destruction, theWholeTableGoesLeavingNothing) {
    // Taken outside the block, so that the registration, the records and the factory scope itself
    // must all be undone before the counts are compared.
    const uint64_t before = game_alloc_live();
    {
        const game_test::factory_scope factory; // whatever classes an earlier test left stay theirs
        game_test::record_store records;
        records.add(family_records());
        register_class_families();
        for (uint32_t i = 0; i < class_id::registered_count; ++i) {
            const uint32_t id = make_clsid(class_id::registered_texts[i]);
            object_creator* c = object_factory_find(id);
            ASSERT_NE(c, nullptr) << class_id::registered_texts[i];
            // A creator that makes no entities is only checked to exist here, because
            // create_entity is meant for the others.
            if (!c->makes_entities()) continue;
            uobject* o = create_entity(id);
            ASSERT_NE(o, nullptr) << class_id::registered_texts[i];
            destroy_object(o);
        }
        // The engine-side objects (the HUD manager needs the UI module, which is not linked here).
        delete static_cast<igame_level*>(create_object_by_class(make_clsid("G_LEVEL "), 0));
        // The cast names the concrete class, so that delete runs on the type that was created.
        delete static_cast<cgame*>(create_object_by_class(make_clsid("G_PERSIS"), 0));
        delete static_cast<camera_track_player*>(create_object_by_class(make_clsid("CAM_TRACK"), 0));
        // The cached records go first, while the creators that hold them still exist, and then the
        // creators themselves.
        object_factory_clear_caches();
        object_factory_clear();
    }
    EXPECT_EQ(game_alloc_live(), before);
    EXPECT_EQ(player_track_listeners().size(), 0u);
}

} // namespace
