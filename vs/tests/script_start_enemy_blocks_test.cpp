/*
 * Checks script blocks created through the block registry, with the entity layer replaced by small
 * local classes that fix or record its answers. Blocks are built by name, read through their
 * enumerated pins, cloned through their factory, or put in a container and driven by start,
 * attached, stop and activate. The local entity layers install themselves globally when
 * constructed and put the earlier one back when destroyed, so their lifetimes have to nest.
 * Signals are observed by pushing local delegates into a block's outputs, and these must stay at
 * their address while the block can fire.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Registers the blocks first, because the lookup goes by the CRC-32 of the name taken as a signed
// class id. An unknown name gives an empty pointer, which the loops over names test with
// ASSERT_NE.
std::unique_ptr<vs_block> make(const char* internal_name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text(internal_name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}

// Copies a block through the factory of its own class id. The lookup result is used directly, so
// the block must be of a registered class, as those from make are.
std::unique_ptr<vs_block> clone(vs_block& b) {
    return std::unique_ptr<vs_block>(block_registry::instance().find(b.class_id())->clone(&b));
}

std::vector<std::string> names(vs_block& b, bool inputs) {
    std::vector<std::string> out;
    // Captures nothing and gets the vector through the user pointer instead. Names arrive in
    // enumeration order, and the comparisons with the expected lists depend on that order.
    auto add = [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); };
    if (inputs)
        b.enumerate_inputs(add, &out);
    else
        b.enumerate_outputs(add, &out);
    return out;
}

struct thing final : ref_object {};

weak_ref ref_of(ref_counted* e) {
    weak_ref r;
    r.set_object(e);
    return r;
}

// The entity layer's answers: one entity per question kind, and the bytes each question took.
struct enemies final : vs_entities {
    // Indexed by the numeric value of enemy_kind, so it needs an entry for each value from 0 to 6.
    std::vector<ref_ptr<thing>> by_kind;
    uint8_t mode = 0, filter = 0;
    // Read before the constructor body installs this object, so it holds the layer that was there
    // before.
    vs_entities* previous = vs_get_entities();
    enemies() {
        for (int i = 0; i < 7; ++i)
            by_kind.emplace_back(new thing);
        vs_set_entities(this);
    }
    ~enemies() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // Ignores whose enemy is asked for: the kind alone picks the answer, and the two bytes of the
    // latest call stay in mode and filter.
    weak_ref enemy_of(const weak_ref&, enemy_kind kind, uint8_t m, uint8_t f) override {
        mode = m;
        filter = f;
        return ref_of(by_kind[size_t(kind)].get());
    }
};

TEST(script_start_enemy_blocks, theTriggersAndCoverBlocksListTheirPins) {
    struct pins_case {
        const char* name;
        std::vector<std::string> inputs, outputs;
    };
    const pins_case cases[] = {
        {"triggers/start_script", {"activate", "deactivate"}, {"player", "npc", "monster", "none", "any"}},
        {"triggers/stop_script", {"activate", "deactivate"}, {"Event", "AI completed"}},
        {"covers/ref", {"connection"}, {}},
        {"covers/covers name", {"connection"}, {}},
        {"covers/best_cover_ref", {"connection"}, {"target", "enemy"}},
    };
    for (const pins_case& c : cases) {
        std::unique_ptr<vs_block> b = make(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(names(*b, true), c.inputs) << c.name;
        EXPECT_EQ(names(*b, false), c.outputs) << c.name;
    }
}

TEST(script_start_enemy_blocks, eachEnemyBlockAsksItsQuestionWithItsBytes) {
    // The order must follow the numeric order of enemy_kind, because block k is expected to return
    // by_kind[k]: the killer block at index 6 gets the seventh entity.
    const char* const blocks[] = {
        "entities/player_enemy",   "entities/player_enemy_mp", "entities/npc_enemy", "entities/monster_enemy",
        "entities/mp_group_enemy", "entities/movement_hitter", "entities/killer"};
    enemies e;
    for (size_t k = 0; k < std::size(blocks); ++k) {
        std::unique_ptr<vs_block> b = make(blocks[k]);
        ASSERT_NE(b, nullptr) << blocks[k];
        EXPECT_EQ(names(*b, true), std::vector<std::string>{"connection"}) << blocks[k];
        EXPECT_TRUE(names(*b, false).empty()) << blocks[k];
        auto& src = *static_cast<enemy_entity_block*>(b.get());
        // Two different non-zero values, so that a clone which dropped or swapped the bytes would
        // show.
        src.mode = 3;
        src.filter = 4;
        std::unique_ptr<vs_block> c = clone(*b);
        entity_source* s = c->as_entity_source();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->entity_count(), 1u);
        // Asking for the entity is what leads to enemy_of, so the checks of the recorded bytes
        // have to come after it.
        EXPECT_EQ(s->entity_at(0).get<thing>(), e.by_kind[k].get()) << blocks[k];
        EXPECT_EQ(e.mode, 3) << "a clone keeps the bytes";
        EXPECT_EQ(e.filter, 4);
    }
    // Takes e out of service while it is still alive. Its destructor sets the same previous layer
    // again, whatever is installed by then.
    vs_set_entities(e.previous);
    std::unique_ptr<vs_block> alone = make("entities/killer");
    EXPECT_FALSE(alone->as_entity_source()->entity_at(0).is_alive()) << "no entity layer, no killer";
    vs_set_entities(&e);
}

// Counts the signals of one output.
struct tally {
    int n = 0;
    void hit() { ++n; }
    // Keeps the address of this tally, so a tally must not be copied or moved once its delegate is
    // in an output.
    delegate in{this, member_function<&tally::hit>()};
};

TEST(script_start_enemy_blocks, theFirstStartTriggerHoldsTheSlotAndHearsTheAttachOnce) {
    vs_container c(nullptr);
    // After release no unique_ptr deletes the block; the test uses the raw pointer only while the
    // container holds it.
    auto* first = static_cast<start_script_trigger*>(make("triggers/start_script").release());
    auto* second = static_cast<start_script_trigger*>(make("triggers/start_script").release());
    ASSERT_TRUE(c.add_block(first));
    ASSERT_TRUE(c.add_block(second));
    first->set_owner(&c);
    second->set_owner(&c);
    first->start();
    second->start();
    EXPECT_EQ(c.script_start_holder(), first)
        << "a second trigger of the container does not replace the first";
    tally any, none, player, second_any;
    first->any_out.push(&any.in);
    first->none_out.push(&none.in);
    first->event.push(&player.in);
    second->any_out.push(&second_any.in);
    // No entity layer: the owner has no enemy, so "any" then "none".
    c.attached();
    EXPECT_EQ(any.n, 1);
    EXPECT_EQ(none.n, 1);
    EXPECT_EQ(player.n, 0);
    EXPECT_EQ(second_any.n, 0);
    // A stopped trigger gives the slot back; the next attach reaches nobody.
    first->stop();
    EXPECT_EQ(c.script_start_holder(), nullptr);
    c.attached();
    EXPECT_EQ(any.n, 1);
    // An inactive container tells the holder at its activation, which starts the blocks again in
    // block order (the first claims the slot back); a saved state read meanwhile says the script
    // was attached before.
    c.mark_inactive();
    // An attach to the inactive container is held back: any stays at 1 here and reaches 2 only
    // through activate.
    c.attached();
    EXPECT_EQ(any.n, 1);
    c.activate();
    EXPECT_EQ(any.n, 2);
    EXPECT_EQ(second_any.n, 0);
    // The tallies are declared after the container and are destroyed before it, so it is cleared
    // while their delegates still exist.
    c.clear();
}

struct start_output {
    // All five outputs share one log, so it records the order between different outputs and not
    // just how often each fired.
    std::vector<std::string>* log;
    const char* name;
    void hit() { log->push_back(name); }
};

// The start tells "any", then the first kind of enemy the owner has: the player before NPCs before
// monsters, "none" without one.
TEST(script_start_enemy_blocks, theStartNamesTheOwnersFirstKindOfEnemy) {
    struct some_enemies final : vs_entities {
        std::vector<enemy_kind> has;
        ref_ptr<thing> enemy{new thing};
        vs_entities* previous = vs_get_entities();
        some_enemies() { vs_set_entities(this); }
        ~some_enemies() { vs_set_entities(previous); }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        weak_ref enemy_of(const weak_ref&, enemy_kind kind, uint8_t, uint8_t) override {
            // The list is searched as a set and its order has no effect, so the priority seen in
            // the results comes from the order in which the trigger asks.
            for (enemy_kind k : has)
                if (k == kind) return ref_of(enemy.get());
            return {};
        }
    } e;
    using k = vs_entities::enemy_kind;
    const std::pair<std::vector<k>, std::vector<std::string>> cases[] = {
        {{k::player, k::npc}, {"any", "player"}},
        {{k::npc, k::monster}, {"any", "npc"}},
        {{k::monster}, {"any", "monster"}},
        {{}, {"any", "none"}},
    };
    for (const auto& [has, told] : cases) {
        e.has = has;
        // A new container for each case, so that no trigger of an earlier case holds the script
        // start slot.
        vs_container c(nullptr);
        auto* t = static_cast<start_script_trigger*>(make("triggers/start_script").release());
        ASSERT_TRUE(c.add_block(t));
        t->set_owner(&c);
        t->start();
        std::vector<std::string> heard;
        start_output any{&heard, "any"}, player{&heard, "player"}, npc{&heard, "npc"},
            monster{&heard, "monster"}, none{&heard, "none"};
        delegate d_any(&any, member_function<&start_output::hit>()),
            d_player(&player, member_function<&start_output::hit>()),
            d_npc(&npc, member_function<&start_output::hit>()),
            d_monster(&monster, member_function<&start_output::hit>()),
            d_none(&none, member_function<&start_output::hit>());
        t->any_out.push(&d_any);
        t->event.push(&d_player);
        t->npc_out.push(&d_npc);
        t->monster_out.push(&d_monster);
        t->none_out.push(&d_none);
        c.attached();
        EXPECT_EQ(heard, told);
        c.clear();
    }
}

TEST(script_start_enemy_blocks, anUnknownCoverStaysUnresolvedAndAClonesharesTheCover) {
    std::unique_ptr<vs_block> b = make("covers/ref");
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_keyed));
    // The default position goes in ahead of the keyed target, so the block's own property follows
    // the common part in the stream.
    vs_block::save_default_pos(*w);
    uint16_t id = 41;
    io(*w, "target", io_cover_link(id));
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b->load_props(*r, 20);
    auto& ref = *static_cast<cover_ref_block*>(b.get());
    EXPECT_EQ(ref.target.id, 41u);
    EXPECT_FALSE(ref.link()) << "no cover has the id";
    EXPECT_FALSE(ref.target.link.is_alive());

    ref_ptr<thing> cover(new thing);
    // Linked by hand, with an id that differs from the loaded 41, so the clone's values can only
    // come from these assignments.
    ref.target.link = ref_of(cover.get());
    ref.target.id = 7;
    ref.target.valid = 1;
    std::unique_ptr<vs_block> c = clone(*b);
    auto& copy = *static_cast<cover_ref_block*>(c.get());
    EXPECT_EQ(copy.target.link.get<thing>(), cover.get());
    // Comparing the objects alone would also pass if the clone had made a second weak cell for the
    // same cover.
    EXPECT_EQ(copy.target.link.cell(), ref.target.link.cell()) << "one weak cell, shared";
    EXPECT_EQ(copy.target.id, 7u);
    EXPECT_TRUE(copy.link());
}

} // namespace
