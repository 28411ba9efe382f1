/*
 * Exercises the script blocks that stand for entities by running them against small hand-built
 * entity worlds in place of the game's entity layer. A test first creates such a world, whose
 * constructor installs it as the process-wide layer, then creates reference blocks, gives them a
 * container or an owner and reads back which entities they name. That layer is shared state: the
 * blocks consult it while they answer, so the world has to exist before the first query and
 * outlive the last. Later tests also cover cached label lists, which are rebuilt on a link step or
 * a container refresh, and cloning.
 */
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/blocks/logic/logic_blocks.h"
#include "core/memory/global_heap.h"
#include "vs/u_vs_core/trigger_abstract.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct entity : ref_object {
    // The sets and pointers are plain test data. Children are not owned by their parent, so
    // whoever builds a tree must hold the entities elsewhere for as long as it is searched.
    std::set<std::string> labels;
    std::vector<entity*> children;
};

weak_ref ref_of(entity* e) {
    weak_ref r;
    r.set_object(e);
    return r;
}

// Entity trees, their labels and players, as the entity layer answers.
struct entities final : vs_entities {
    std::vector<entity*> roots_list;
    std::map<vs_owner*, entity*> players;
    entity* level = nullptr;
    // The initialiser runs before the constructor body, so it captures the layer in place before
    // this one is installed. The destructor puts that layer back, which means nested instances
    // must be destroyed in reverse order.
    vs_entities* previous = vs_get_entities();
    entities() { vs_set_entities(this); }
    ~entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // A reference with no entity behind it has no labels, so the answer is false rather than a
    // null dereference. Labels are compared by their text.
    bool has_label(const weak_ref& e, const str_shared& label) override {
        const entity* x = e.get<entity>();
        return x && x->labels.count(label.c_str()) != 0;
    }
    // Appends to out without clearing it, in the order of the children vector. The depth-first
    // order expected by the label tests rests on that order.
    void children(const weak_ref& e, u_vector<weak_ref>& out) override {
        if (entity* x = e.get<entity>())
            for (entity* c : x->children)
                out.push_back(ref_of(c));
    }
    void roots(u_vector<weak_ref>& out) override {
        for (entity* r : roots_list)
            out.push_back(ref_of(r));
    }
    weak_ref owner_player(vs_owner* o) override {
        auto it = players.find(o);
        return it == players.end() ? weak_ref() : ref_of(it->second);
    }
    weak_ref level_player() override { return level ? ref_of(level) : weak_ref(); }
    // Maps a script owner to the entity that stands for it, which is where a label search starts.
    // Changing an entry moves the search to another subtree, and an owner without an entry gets an
    // empty reference.
    std::map<vs_owner*, entity*> owned;
    weak_ref owner_entity(vs_owner* o) override {
        auto it = owned.find(o);
        return it == owned.end() ? weak_ref() : ref_of(it->second);
    }
};

struct script_owner final : vs_owner {
    uint16_t vs_owner_id() const override { return 1; }
    str_shared vs_owner_name() const override { return {}; }
    uint32_t vs_container_count() const override { return 0; }
    vs_container* vs_container_at(uint32_t) const override { return nullptr; }
};

// Two trees: a (lamp) with children b (lamp) and c, c with child d (lamp); e (lamp) alone. The
// script's owner r holds both; a third tree, f (lamp), is no child of it.
struct trees {
    // Declaration order matters here. The entities come before ents, so on destruction the
    // previous entity layer is restored first and the entities are released afterwards.
    ref_ptr<entity> a{new entity}, b{new entity}, c{new entity}, d{new entity}, e{new entity};
    ref_ptr<entity> r{new entity}, f{new entity};
    entities ents;
    script_owner o;
    // Declared after o because it takes its address, so the owner is built first and destroyed
    // last.
    vs_container owner_scripts{&o};
    trees() {
        a->labels = {"lamp"};
        b->labels = {"lamp", "door"};
        d->labels = {"lamp"};
        e->labels = {"lamp"};
        f->labels = {"lamp"};
        a->children = {b.get(), c.get()};
        c->children = {d.get()};
        r->children = {a.get(), e.get()};
        // f is listed ahead of r on purpose for the tests: a search over the roots would find five
        // lamps and begin with f, while a search from the owner finds four and begins with a.
        ents.roots_list = {f.get(), r.get()};
        ents.owned[&o] = r.get();
    }
};

TEST(entity_labeled_ref, countsAndFetchesDepthFirstParentsFirst) {
    trees t;
    entity_labeled_ref ref;
    ref.label = str_shared("lamp");
    EXPECT_EQ(ref.entity_count(), 0u) << "no owner: nowhere to search";
    ref.set_owner(&t.owner_scripts);
    EXPECT_EQ(ref.entity_count(), 4u) << "the owner's subtree only, not the level's other roots";
    // Traced from r, which has no label: a matches, then its child b, then c, which does not match
    // but is still entered and yields d, and finally e. A breadth-first walk would give a, e, b, d
    // instead.
    const entity* expected[] = {t.a.get(), t.b.get(), t.d.get(), t.e.get()};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ref.first_entity(i).get<entity>(), expected[i]) << i;
    EXPECT_TRUE(ref.first_entity(4).empty()) << "past the last";
    // The largest index shows that the range check does not overflow: a test based on index + 1
    // would wrap to 0 and accept it.
    EXPECT_TRUE(ref.first_entity(0xFFFFFFFFu).empty());
    EXPECT_TRUE(ref.entity_at(0).empty()) << "the label's entities come by their place in the search";
    ref.label = str_shared("door");
    EXPECT_EQ(ref.entity_count(), 1u);
    ref.label = str_shared("none");
    EXPECT_EQ(ref.entity_count(), 0u);
    EXPECT_TRUE(ref.first_entity(0).empty());
    // An owner that carries the label itself comes first, its labelled descendants after it.
    t.ents.owned[&t.o] = t.a.get();
    ref.label = str_shared("lamp");
    // With a as the owner's entity the lamps are a, b and d. The entity e hangs under r, outside
    // this subtree, so the count drops from 4 to 3 and d moves to index 2 behind b.
    EXPECT_EQ(ref.entity_count(), 3u);
    EXPECT_EQ(ref.first_entity(0).get<entity>(), t.a.get());
    EXPECT_EQ(ref.first_entity(2).get<entity>(), t.d.get());
    ref.label = str_shared();
    EXPECT_EQ(ref.entity_count(), 0u) << "an empty label matches nothing";
}

TEST(entity_ref, anActionsTargetsComeThroughReferencesAndChoosersInLinkOrder) {
    trees t;
    using chooser = logic_of<logic_random, 2>;
    struct row {
        const char* what;
        // The flags select which links are made. The blocks are the same in all rows, so
        // differences in the result come from the links alone.
        bool self, labelled, chooser_to_labelled, chooser_to_nothing;
        std::vector<const entity*> expected;
    };
    // An action collects duplicates as they come: the last row gives one entity from the owner,
    // four lamps and one more from the chooser, so a appears twice among six.
    const row rows[] = {
        {"self, then the three lamps and the lone one",
         true,
         true,
         false,
         false,
         {t.r.get(), t.a.get(), t.b.get(), t.d.get(), t.e.get()}},
        // A chooser stands for one entity: the first behind its chosen output's first link.
        {"a chooser into the labelled reference", false, false, true, false, {t.a.get()}},
        {"a chooser whose outputs lead nowhere", false, false, false, true, {}},
        {"all in link order",
         true,
         true,
         true,
         false,
         {t.r.get(), t.a.get(), t.b.get(), t.d.get(), t.e.get(), t.a.get()}},
    };
    for (const row& r : rows) {
        // A fresh container and fresh blocks per row keep the links of one row from leaking into
        // the next. The container shares the owner t.o, so references resolve to r and its
        // subtree.
        vs_container c(&t.o);
        auto* act = new vs_test::counting_action;
        auto* self = new entity_self_ref;
        auto* lamps = new entity_labeled_ref;
        lamps->label = str_shared("lamp");
        auto* pick = new chooser;
        ASSERT_TRUE(c.add_block(act));
        ASSERT_TRUE(c.add_block(self));
        ASSERT_TRUE(c.add_block(lamps));
        ASSERT_TRUE(c.add_block(pick));
        // The order of these pushes is the link order the expected lists assume: self, then the
        // lamps, then the chooser.
        if (r.self) act->target.push(&self->connection);
        if (r.labelled) act->target.push(&lamps->connection);
        // Both chooser flags make the same link to the chooser. They differ below, where one fills
        // its outputs and the other leaves them empty.
        if (r.chooser_to_labelled || r.chooser_to_nothing) act->target.push(&pick->activate_input);
        // Both outputs lead to the same reference, so the random choice cannot affect the result:
        // either way the chosen output gives a.
        if (r.chooser_to_labelled)
            for (uint32_t i = 0; i < 2; ++i)
                pick->out[i].push(&lamps->connection);
        act->on_activate();
        std::vector<const entity*> got;
        // The action records untyped pointers. Each goes back to ref_counted first and then down
        // to entity, because a void pointer must return to the type it was made from before a
        // downcast can adjust the address.
        for (const void* e : act->targets)
            got.push_back(static_cast<const entity*>(static_cast<const ref_counted*>(e)));
        EXPECT_EQ(got, r.expected) << r.what;
    }
}

TEST(entity_ref, firingAndWalkingThroughReferencesAndAChooserTakeNoMemory) {
    trees t;
    vs_container c(&t.o);
    auto* act = new vs_test::counting_action;
    auto* self = new entity_self_ref;
    auto* pick = new logic_of<logic_random, 2>;
    auto* fan = new vs_test::fan_block;
    // The casts give the list a single element type, since the four pointers have different types
    // and deduction would fail.
    for (vs_block* b : {static_cast<vs_block*>(act), static_cast<vs_block*>(self),
                        static_cast<vs_block*>(pick), static_cast<vs_block*>(fan)})
        ASSERT_TRUE(c.add_block(b));
    act->target.push(&self->connection);
    act->target.push(&pick->activate_input);
    // Both outputs reach the self reference, so a walk visits exactly two entities whichever
    // output is picked: one directly and one through the chooser.
    pick->out[0].push(&self->connection);
    pick->out[1].push(&self->connection);
    for (int i = 0; i < 2; ++i)
        act->finish.push(&fan->in[i]);
    struct counter {
        int n = 0;
        // Empty references are not counted, so the total below also proves that the entities were
        // really resolved.
        void take(const weak_ref& e) { n += e.get<entity>() == nullptr ? 0 : 1; }
    } seen;
    const delegate cb(&seen, member_function<&counter::take>());
    // The baseline is read after the blocks, links and delegate are made, because setting them up
    // may allocate. What follows is limited to walking and signalling.
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 3; ++i) {
        act->for_each_target(act->target, cb, false);
        act->finish.signal();
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    // Three walks with two entities each give 6. The fan is likewise hit on two inputs for three
    // signals, and only the sum is checked.
    EXPECT_EQ(seen.n, 6);
    EXPECT_EQ(fan->hits[0] + fan->hits[1], 6);
}

// A block whose output reaches the reference; it counts its stops and starts.
struct walker : vs_block {
    pin_output out;
    int starts = 0, stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Reports the single output pin, so code that enumerates a block's outputs can discover what
    // this walker is linked to.
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &out, "target"); }
};

TEST(entity_labeled_ref, aLinkRebuildsAChangedListWithItsWalkersStoppedButNotWhileRefreshing) {
    trees t;
    vs_container c(&t.o);
    auto* ref = new entity_labeled_ref;
    ref->label = str_shared("lamp");
    auto* w = new walker;
    auto* other = new walker;
    c.add_block(ref);
    c.add_block(w);
    c.add_block(other);
    ref->set_owner(&c);
    // w is linked to the list and other is not, which lets the test tell a targeted stop and start
    // from one applied to the whole container.
    w->out.push(&ref->connection);
    ref->start();
    EXPECT_EQ(ref->result_cache.size(), 4u);
    // The number of stops is checked as a lower bound, while the number of starts is exact: a
    // rebuild must leave the walker started once.
    EXPECT_GE(w->stops, 1) << "stopped while the list changed";
    EXPECT_EQ(w->starts, 1);
    EXPECT_EQ(other->stops + other->starts, 0) << "only the blocks linked to the list";
    ref->start();
    EXPECT_EQ(w->starts, 1) << "an unchanged count rebuilds nothing";
    // A refresh under way keeps the list as it is when the script links again.
    t.e->labels.clear();
    // The entity e has just lost its label, so a fresh search would give 3. While refreshing is
    // nonzero the list stays at 4 and stale() answers false; once it returns to 0 the same
    // mismatch is reported.
    ref->refreshing = 1;
    ref->start();
    EXPECT_EQ(ref->result_cache.size(), 4u);
    EXPECT_EQ(ref->cached_count(), 4u);
    EXPECT_FALSE(ref->stale());
    ref->refreshing = 0;
    EXPECT_TRUE(ref->stale());
    // The link step of a trigger brings stale lists up to date first.
    c.refresh_groups();
    EXPECT_EQ(ref->result_cache.size(), 3u);
    // One start came from the first build and one from this refresh. The link attempted during the
    // refresh added none.
    EXPECT_EQ(w->starts, 2);
    // A cached walk reaches the kept entities.
    uint32_t reached = 0;
    struct counter {
        uint32_t* n;
        void take(const weak_ref&) { ++*n; }
    } cnt{&reached};
    // The last argument asks for the cached walk, so the count of 3 comes from the rebuilt list:
    // a, b and d.
    w->for_each_target(w->out, delegate(&cnt, member_function<&counter::take>()), true);
    EXPECT_EQ(reached, 3u);
}

// A list's change settles the container: every other list that went stale by it (its count
// changed, its first entity is another, or it is empty) is rebuilt with its walkers stopped, and
// an unchanged one is left alone.
TEST(entity_labeled_ref, aChangeSettlesTheOtherListsItMadeStale) {
    trees t;
    vs_container c(&t.o);
    auto* lamps = new entity_labeled_ref;
    lamps->label = str_shared("lamp");
    auto* doors = new entity_labeled_ref;
    doors->label = str_shared("door");
    auto* lamp_walker = new walker;
    auto* door_walker = new walker;
    c.add_block(lamps);
    c.add_block(doors);
    c.add_block(lamp_walker);
    c.add_block(door_walker);
    lamps->set_owner(&c);
    doors->set_owner(&c);
    lamp_walker->out.push(&lamps->connection);
    door_walker->out.push(&doors->connection);
    lamps->start();
    doors->start();
    // At this point the lamps are a, b, d and e and the only door is b. The steps below start from
    // this state.
    ASSERT_EQ(lamps->result_cache.size(), 4u);
    ASSERT_EQ(doors->result_cache.size(), 1u);
    // Starts are measured from here because linking the lists has already started the walker, and
    // those starts are not under test.
    const int door_starts = door_walker->starts;

    // One change to the tree and what both lists must hold afterwards. The restarts field counts
    // only those of the door walker caused by this step.
    struct step {
        const char* what;
        void (*change)(trees&);
        uint32_t lamps, doors;
        entity* first_door;
        int restarts;
    };
    // The changes accumulate, as the tree is not reset between steps. Lamps go a, b, d, then a, b,
    // then b, then none; doors go b, then d, then none twice. The second step keeps the door count
    // at 1, so it is the changed first entity that forces a rebuild.
    const step steps[] = {
        {"the doors unchanged", [](trees& x) { x.e->labels.clear(); }, 3, 1, t.b.get(), 0},
        {"another first door",
         [](trees& x) {
             x.b->labels = {"lamp"};
             x.d->labels = {"door"};
         },
         2, 1, t.d.get(), 1},
        {"no door left",
         [](trees& x) {
             x.d->labels.clear();
             x.a->labels.clear();
         },
         1, 0, nullptr, 1},
        {"an empty list counts as changed", [](trees& x) { x.b->labels.clear(); }, 0, 0, nullptr, 1},
    };
    // A running total, matching a start counter that is never reset: the four steps bring it to 0,
    // 1, 2 and 3.
    int restarts = 0;
    for (const step& st : steps) {
        st.change(t);
        // Only the lamp list is linked again. Whatever happens to the door list has to follow from
        // the settling this call sets off.
        lamps->start();
        restarts += st.restarts;
        EXPECT_EQ(lamps->result_cache.size(), st.lamps) << st.what;
        // Asserted rather than expected, because the next check indexes the first element. Rows
        // with an empty list carry a null first_door and skip that access.
        ASSERT_EQ(doors->result_cache.size(), st.doors) << st.what;
        if (st.first_door) {
            EXPECT_EQ(doors->result_cache[0].get(), st.first_door) << st.what;
        }
        EXPECT_EQ(door_walker->starts, door_starts + restarts) << st.what;
        // The marker must be back at 0 after settling. Left nonzero, it would make stale() answer
        // false and the later steps would find an outdated list.
        EXPECT_EQ(doors->refreshing, 0) << st.what;
    }
}

TEST(entity_ref, aNewReferenceCountsOneAndGivesNoEntityAndABoundCloneSharesTheCell) {
    trees t;
    entity_ref ref;
    EXPECT_EQ(ref.entity_count(), 1u);
    EXPECT_TRUE(ref.entity_at(0).empty());
    ref.target.set(t.a.get());
    ASSERT_EQ(ref.entity_at(0).get<entity>(), t.a.get());
    weak_link* cell = ref.target.link.cell();
    ASSERT_NE(cell, nullptr);
    // Counted before cloning so that the difference shows the clone taking one more hold on the
    // same cell, rather than creating a cell of its own.
    const int32_t before = cell->count.load();
    block_factory_of<entity_ref> f;
    vs_block* copy = f.clone(&ref);
    auto* clone = static_cast<entity_ref*>(copy);
    EXPECT_EQ(clone->target.link.cell(), cell);
    EXPECT_EQ(cell->count.load(), before + 1);
    EXPECT_EQ(clone->owner(), nullptr);
    // Resetting the source after the clone is made shows that the two links are independent
    // holders: dropping one leaves the other resolving to a.
    ref.target.reset();
    EXPECT_EQ(clone->entity_at(0).get<entity>(), t.a.get()) << "the clone outlives its source's link";
    delete copy;
}

TEST(entity_ref, clonesKeepTheCacheAndTheirOwnerStartsEmpty) {
    trees t;
    vs_container c(&t.o);
    auto* ref = new entity_labeled_ref;
    ref->label = str_shared("lamp");
    c.add_block(ref);
    ref->set_owner(&c);
    ref->start();
    ASSERT_EQ(ref->result_cache.size(), 4u);
    block_factory_of<entity_labeled_ref> f;
    // The clone is not added to a container, so the test owns it. It is declared after c and thus
    // destroyed before the container its source_container points to.
    std::unique_ptr<vs_block> copy(f.clone(ref));
    auto* clone = static_cast<entity_labeled_ref*>(copy.get());
    EXPECT_EQ(clone->owner(), nullptr);
    // A clone remembers the container its source belonged to, although its own owner is still
    // null.
    EXPECT_EQ(clone->source_container, &c);
    ASSERT_EQ(clone->result_cache.size(), 4u);
    EXPECT_EQ(clone->result_cache[0].get<entity>(), t.a.get());
    // Compares the entries themselves instead of the text, so the clone has to share the source's
    // label string.
    EXPECT_EQ(clone->label.entry(), ref->label.entry());
}

TEST(entity_ref, theOwnersReferencesFollowTheEntityLayer) {
    trees t;
    // This is a different owner from t.o, so the entity map has no entry for it. That is why the
    // reference to the owner's own entity comes back empty at the end of the test.
    struct owner final : vs_owner {
        uint16_t vs_owner_id() const override { return 1; }
        str_shared vs_owner_name() const override { return {}; }
        uint32_t vs_container_count() const override { return 0; }
        vs_container* vs_container_at(uint32_t) const override { return nullptr; }
    } o;
    vs_container c(&o);
    // The owner's player and the level's player are different entities, so a block that asked for
    // the wrong one would be caught.
    t.ents.players[&o] = t.b.get();
    t.ents.level = t.e.get();
    entity_player_ref player;
    entity_player_self_ref player_self;
    entity_self_not_player_ref not_player;
    for (entity_ref_block* b : std::initializer_list<entity_ref_block*>{&player, &player_self, &not_player})
        b->set_owner(&c);
    EXPECT_EQ(player.entity_at(0).get<entity>(), t.e.get());
    EXPECT_EQ(player_self.entity_at(0).get<entity>(), t.b.get());
    // The owner's entity is the entity layer's answer; without one, none.
    EXPECT_TRUE(not_player.entity_at(0).empty());
}

// The game's relations over a few entities: who uses what, who sits on which gun, and what each
// player carries.
struct related final : vs_entities {
    std::map<vs_owner*, entity*> owners;
    std::map<entity*, entity*> users, guns;
    // Having an entry here is what makes an entity a player; the inner map may lack a given
    // device.
    std::map<entity*, std::map<player_device, entity*>> devices;
    entity* level = nullptr;
    bool running = false;
    vs_entities* previous = vs_get_entities();
    related() { vs_set_entities(this); }
    ~related() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref owner_entity(vs_owner* o) override {
        auto it = owners.find(o);
        return it == owners.end() ? weak_ref() : ref_of(it->second);
    }
    weak_ref level_player() override { return level ? ref_of(level) : weak_ref(); }
    // Shared lookup for both relations: an entity without an entry gives an empty reference.
    static weak_ref look(const std::map<entity*, entity*>& m, const weak_ref& e) {
        auto it = m.find(e.get<entity>());
        return it == m.end() ? weak_ref() : ref_of(it->second);
    }
    weak_ref user_of(const weak_ref& e) override { return look(users, e); }
    weak_ref mounted_gun_of(const weak_ref& e) override { return look(guns, e); }
    bool is_player(const weak_ref& e) override { return devices.count(e.get<entity>()) != 0; }
    weak_ref player_device_of(const weak_ref& p, player_device d) override {
        auto it = devices.find(p.get<entity>());
        // Presence is tested before the indexing below, because operator[] on a map would insert a
        // null device for a missing key.
        if (it == devices.end() || !it->second.count(d)) return {};
        return ref_of(it->second[d]);
    }
    bool level_running() override { return running; }
    // A fixed frame, so that log lines which include the frame number can be compared as exact
    // text, as in "[7]".
    uint32_t frame_number() override { return 7; }
};

struct one_owner final : vs_owner {
    uint16_t vs_owner_id() const override { return 1; }
    str_shared vs_owner_name() const override { return {}; }
    uint32_t vs_container_count() const override { return 0; }
    vs_container* vs_container_at(uint32_t) const override { return nullptr; }
};

TEST(entity_ref, theUserAndGunReferencesAskTheGameAboutTheOwner) {
    related r;
    ref_ptr<entity> self{new entity}, user{new entity}, gun{new entity};
    one_owner o;
    vs_container c(&o);
    // The relations are keyed by the owner's entity, so a block needs two steps: from its owner to
    // self, then from self to the user or the gun.
    r.owners[&o] = self.get();
    r.users[self.get()] = user.get();
    r.guns[self.get()] = gun.get();
    entity_user_ref user_ref;
    entity_kulemet_ref gun_ref;
    entity_kulemet_hands_ref hands_ref;
    for (entity_ref_block* b : std::initializer_list<entity_ref_block*>{&user_ref, &gun_ref, &hands_ref})
        b->set_owner(&c);
    EXPECT_EQ(user_ref.entity_at(0).get<entity>(), user.get());
    EXPECT_EQ(gun_ref.entity_at(0).get<entity>(), gun.get());
    EXPECT_TRUE(hands_ref.entity_at(0).empty()) << "the owner is no gun";
    // Without an owner every one answers none.
    entity_user_ref lone;
    EXPECT_TRUE(lone.entity_at(0).empty());
}

TEST(entity_ref, thePlayersDevicesComeFromThePlayerPinElseTheLevelsPlayer) {
    using device = vs_entities::player_device;
    related r;
    ref_ptr<entity> linked{new entity}, level{new entity}, stranger{new entity};
    // Keeps the device entities alive, since the relation map holds plain pointers to them.
    std::vector<ref_ptr<entity>> owned;
    // Both players get a full set of five distinct devices, ten in all, so an answer shows which
    // player was asked as well as which device. The stranger gets none and is therefore no player.
    for (entity* p : {linked.get(), level.get()})
        for (device d : {device::hands, device::knife, device::torch, device::heap, device::timer}) {
            owned.emplace_back(new entity);
            r.devices[p][d] = owned.back().get();
        }
    r.level = level.get();
    entity_players_hands_ref hands;
    entity_players_knife_ref knife;
    entity_players_torch_ref torch;
    entity_players_heap_ref heap;
    entity_players_timer_ref timer;
    struct row {
        entity_player_device_ref* block;
        device d;
        const char* absent;
    };
    // The expected lines differ in form: those for the hands and the timer carry the frame number,
    // the other three do not.
    const row rows[] = {{&hands, device::hands, "!G [7] entity_players_hands: player is absent"},
                        {&knife, device::knife, "!G entity_players_knife: player is absent"},
                        {&torch, device::torch, "!G entity_players_torch: player is absent"},
                        {&heap, device::heap, "!G entity_players_heap: player is absent"},
                        {&timer, device::timer, "!G [7] entity_players_timer: player is absent"}};
    for (const row& x : rows) {
        // Nothing is linked to the player pin yet, so the device comes from the level's player.
        // After the push below the linked player takes precedence.
        EXPECT_EQ(x.block->entity_at(0).get<entity>(), r.devices[level.get()][x.d]) << x.absent;
        entity_ref source;
        source.target.link = ref_of(linked.get());
        x.block->source.push(&source.connection);
        EXPECT_EQ(x.block->entity_at(0).get<entity>(), r.devices[linked.get()][x.d]) << x.absent;
        // An entity that is no player has no devices: none, and once the level runs, a line.
        source.target.link = ref_of(stranger.get());
        test_support::log_recorder log;
        // The same query runs twice, before and after the level is marked as running. The result
        // is empty both times, but only the second may log, and the exact comparison allows just
        // one line.
        EXPECT_TRUE(x.block->entity_at(0).empty());
        EXPECT_TRUE(log.lines().empty());
        r.running = true;
        EXPECT_TRUE(x.block->entity_at(0).empty());
        EXPECT_EQ(log.lines(), std::vector<std::string>{x.absent});
        r.running = false;
        // The blocks outlive this iteration while source does not, so the link is dropped before
        // source goes away.
        x.block->source.reset();
    }
    std::vector<std::string> outs;
    // The callback has to be a plain function pointer, so the lambda captures nothing and receives
    // the vector through the user argument. The pin is published as "player" although the member
    // is called source.
    hands.enumerate_outputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); },
        &outs);
    EXPECT_EQ(outs, std::vector<std::string>{"player"});
}

TEST(trigger_player, theOwnersPlayerInANetworkGameElseTheLevels) {
    trees t;
    struct owner final : vs_owner {
        uint16_t vs_owner_id() const override { return 1; }
        str_shared vs_owner_name() const override { return {}; }
        uint32_t vs_container_count() const override { return 0; }
        vs_container* vs_container_at(uint32_t) const override { return nullptr; }
    } o;
    vs_container c(&o);
    // Two different players are registered so that the flag's effect is visible: true picks the
    // owner's player b, false the level's player e.
    t.ents.players[&o] = t.b.get();
    t.ents.level = t.e.get();
    EXPECT_EQ(trigger_player(&c, true).get<entity>(), t.b.get());
    EXPECT_EQ(trigger_player(&c, false).get<entity>(), t.e.get());
    EXPECT_TRUE(trigger_player(nullptr, true).empty());
    // A container without an owner is treated like no container at all: there is nobody whose
    // player could be looked up, so the result is empty.
    vs_container orphan(nullptr);
    EXPECT_TRUE(trigger_player(&orphan, true).empty());
}

} // namespace
