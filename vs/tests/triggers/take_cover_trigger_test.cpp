/*
 * Drives the take-cover trigger against a fake set of event sources that installs itself globally
 * for the length of a test. A started trigger puts itself on the fake's list, and report() then
 * plays the game telling it that an NPC took a cover. The outputs fire only when the test runs the
 * frame list, so checks stand on both sides of lists.run. Later tests save, load and clone a
 * trigger whose cover is resolved through a second installed service. The sources must outlive the
 * triggers, because a dying trigger still takes itself off the list.
 */
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct entity : ref_object {};

// The result does not keep the entity alive: the caller holds it in a ref_ptr for as long as the
// reference has to resolve.
weak_ref ref_of(entity* e) {
    weak_ref r;
    r.set_object(e);
    return r;
}

// The cover event list alone; the other sources take nothing.
struct sources final : vs_trigger_sources {
    std::vector<cover_event_listener*> covers;
    // Read before the constructor body installs this object, so the destructor can put back
    // whatever was set before.
    vs_trigger_sources* previous = vs_get_trigger_sources();
    sources() { vs_set_trigger_sources(this); }
    ~sources() { vs_set_trigger_sources(previous); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    void add_cover_listener(cover_event_listener* l) override {
        // Adding the same listener twice leaves one entry, so covers.size() counts listeners and
        // not calls.
        if (std::find(covers.begin(), covers.end(), l) == covers.end()) covers.push_back(l);
    }
    void remove_cover_listener(cover_event_listener* l) override { std::erase(covers, l); }
    void report(const weak_ref& npc, uint16_t id, bool occupied) {
        // Iterates over a copy: a listener that joins or leaves from inside on_cover_taken would
        // otherwise invalidate the loop's iterators.
        const std::vector<cover_event_listener*> told = covers;
        for (cover_event_listener* l : told)
            l->on_cover_taken(npc, id, occupied);
    }
};

// Records the trigger's outputs by name.
struct sink : vs_block {
    // Not owned; wire() must point it at the fixture's vector before a hit can land.
    std::vector<std::string>* fired;
    std::string name;
    // Bound to this object's address, so a sink has to stay where it was built while a pin holds
    // &in.
    delegate in{this, member_function<&sink::hit>()};
    void hit() { fired->push_back(name); }
};

struct cover_fixture : ::testing::Test {
    sources src;
    vs_test::call_lists lists;
    std::vector<std::string> fired;
    sink cover_sink, occupied_sink;
    void wire(take_cover_trigger& t) {
        cover_sink.fired = occupied_sink.fired = &fired;
        cover_sink.name = "Cover";
        // The label repeats the pin's own name with its trailing space, as the pin list check
        // expects it.
        occupied_sink.name = "Occupied ";
        t.event.push(&cover_sink.in);
        t.occupied_out.push(&occupied_sink.in);
    }
};

// Names come back in the order the block visits its pins, so comparing the result checks the order
// too.
std::vector<std::string> pin_names(vs_block& b, bool inputs) {
    std::vector<std::string> names;
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    if (inputs)
        b.enumerate_inputs(visit, &names);
    else
        b.enumerate_outputs(visit, &names);
    return names;
}

TEST_F(cover_fixture, isRegisteredWithItsPinsAndListensOnlyWhileOn) {
    register_script_blocks();
    // Blocks are found by the CRC of their path text, cast to the signed id the registry takes.
    block_factory* f = block_registry::instance().find(int32_t(crc32_text("triggers/game/take_cover")));
    ASSERT_NE(f, nullptr);
    vs_block* b = f->create();
    EXPECT_EQ(pin_names(*b, true), (std::vector<std::string>{"activate", "deactivate", "NPC ref"}));
    EXPECT_EQ(pin_names(*b, false), (std::vector<std::string>{"Cover", "Occupied "}));
    delete b;

    auto* t = new take_cover_trigger;
    t->start();
    EXPECT_EQ(src.covers.size(), 1u);
    t->deactivate();
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(src.covers.empty());
    t->activate();
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(src.covers.size(), 1u);
    delete t;
    EXPECT_TRUE(src.covers.empty()) << "a dying trigger leaves the list";
}

// The notification waits for the next frame; a free cover fires "Cover", a held one "Occupied ".
TEST_F(cover_fixture, aWatchedNpcTakingACoverFiresOnTheNextFrame) {
    ref_ptr<entity> npc(new entity), other(new entity);
    // Declared after npc and other, so the entities outlive the blocks that refer to them; blocks
    // added here belong to the container and are not deleted by the test.
    vs_container c(nullptr);
    auto* t = new take_cover_trigger;
    auto* ref = new vs_test::entity_ref_block;
    auto* linker = new vs_test::fan_block;
    c.add_block(t);
    c.add_block(ref);
    c.add_block(linker);
    wire(*t);
    t->start();
    // Nothing linked to "NPC ref": every NPC is watched.
    src.report(ref_of(other.get()), 3, false);
    EXPECT_TRUE(fired.empty()) << "not inside the report";
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(fired, std::vector<std::string>{"Cover"});
    // Each report uses a new id, 3 to 7, so current.id tells which one got through.
    EXPECT_EQ(t->current.id, 3);
    fired.clear();
    // A block linked to "NPC ref" narrows the watch to the entities it stands for: one that
    // stands for none watches nobody.
    ref->entity = ref_of(npc.get());
    // The link runs from another block's output into the trigger's input, so what counts is the
    // block that has the output: here the fan, not ref.
    linker->out[0].push(&t->npc_ref_input);
    src.report(ref_of(other.get()), 4, false);
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(fired.empty()) << "the fan names no entity";
    linker->out[0].reset();
    // Gives the entity block an output of its own, so it can be linked into "NPC ref" the way the
    // fan was and still stand for an entity.
    struct ref_with_out : vs_test::entity_ref_block {
        pin_output out;
        void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &out, "self"); }
    };
    auto* named = new ref_with_out;
    named->entity = ref_of(npc.get());
    named->out.push(&t->npc_ref_input);
    c.add_block(named);
    src.report(ref_of(other.get()), 5, false);
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(fired.empty()) << "another NPC";
    src.report(ref_of(npc.get()), 6, true);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(fired, std::vector<std::string>{"Occupied "});
    EXPECT_EQ(t->current.id, 6);
    // Off, it hears nothing.
    fired.clear();
    t->deactivate();
    lists.run(vs_call_lists::frame_list);
    src.report(ref_of(npc.get()), 7, false);
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(fired.empty());
}

// Knows a single cover, id 9, and installs itself for its lifetime as the sources do. The record
// lives as long as this object, so a cell it hands out resolves while it is in scope.
struct covers final : cover_link_services {
    ref_ptr<entity> record{new entity};
    weak_ref cell_holder;
    cover_link_services* previous = object_links_cover_services();
    covers() {
        cell_holder.set_object(record.get());
        object_links_set_cover_services(this);
    }
    ~covers() { object_links_set_cover_services(previous); }
    weak_link* cover_cell(uint16_t id, uint16_t* record_id) override {
        // On a miss the caller gets null and record_id is left untouched.
        if (id != 9) return nullptr;
        *record_id = 9;
        return cell_holder.cell();
    }
};

TEST_F(cover_fixture, theCurrentCoverRoundTripsAfterTheTriggerState) {
    covers known;
    take_cover_trigger a, b;
    a.current.load_id(9);
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    a.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b.load_state(*r);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(b.current.id, 9);
    EXPECT_EQ(b.state(), a.state());
    // A cover reference assigned to itself is unchanged.
    ucover_link& self = b.current;
    // Resolved first, so the self-assignment below is tried on a filled link and there is a cell
    // to compare.
    ASSERT_TRUE(self.resolve());
    const weak_link* cell = self.link.cell();
    // Still a self-assignment, written so that the compiler does not warn about it.
    self = *&self;
    EXPECT_EQ(self.id, 9);
    EXPECT_EQ(self.link.cell(), cell);
    EXPECT_TRUE(self.resolve());
}

// A clone holds its source's cover (the same reference) and what it was taken as, and lists
// itself when it starts: the source's listing mark is not its own.
TEST_F(cover_fixture, aCloneHoldsTheSameCoverAndListsItselfWhenItStarts) {
    covers known;
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text("triggers/game/take_cover")));
    ASSERT_NE(f, nullptr);
    take_cover_trigger source;
    source.start();
    source.current.load_id(9);
    ASSERT_TRUE(source.current.resolve());
    source.current_occupied = true;
    std::unique_ptr<vs_block> made(f->clone(&source));
    auto& copy = *static_cast<take_cover_trigger*>(made.get());
    EXPECT_EQ(copy.current.id, 9);
    EXPECT_EQ(copy.current.link.cell(), source.current.link.cell());
    EXPECT_TRUE(copy.current_occupied);
    // A clone that took this bit over as set would pass for listed although the list holds only
    // its source.
    EXPECT_FALSE(copy.class_flag());
    EXPECT_EQ(src.covers.size(), 1u);
    copy.start();
    EXPECT_EQ(src.covers.size(), 2u) << "the clone did not list itself";
    // Destroying the clone must remove its own entry alone; the source stays listed.
    made.reset();
    EXPECT_EQ(src.covers, std::vector<cover_event_listener*>{&source});
}

} // namespace
