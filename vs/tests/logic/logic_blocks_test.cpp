/*
 * Builds script blocks by their registered names, feeds signals into their inputs and checks which
 * outputs fire, in what order, and what state is left behind. The usual path runs from make
 * through load_props, which passes properties through an archive in memory, to a recorder that
 * links a sink to the block's outputs; send then invokes an input by name, and take returns the
 * fired names and empties the list. Tests that need fields cast the block to its class. The
 * engine's random sequence is shared, so several tests seed it before building a block. Gates need
 * a delayed-call queue and lockers a call list, both created before the blocks so that they
 * outlive them.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/math/engine_random.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/logic/logic_blocks.h"
#include "vs/blocks/logic/logic_choosers.h"
#include "vs/blocks/logic/logic_delay.h"
#include "vs/blocks/logic/logic_gates.h"
#include "vs/registry/block_registry.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Lists pin names in the order the block enumerates them, so a comparison with the result checks
// order as well as names. The visitor captures nothing and gets the vector through the user
// pointer, which lets it serve as a plain callback.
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

// Finds a pin by name by walking the whole enumeration; with duplicate names the last one wins,
// and an unknown name gives null. The pin arrives as void*, so Pin must be the type the block
// enumerates: delegate for inputs and pin_output for outputs. Nothing checks a wrong choice.
template <class Pin> Pin* pin(vs_block& b, const char* name, bool inputs) {
    struct find {
        const char* name;
        void* found;
    } f{name, nullptr};
    auto visit = [](void* user, void* p, const char* n) {
        auto* f = static_cast<find*>(user);
        if (std::string(n) == f->name) f->found = p;
    };
    if (inputs)
        b.enumerate_inputs(visit, &f);
    else
        b.enumerate_outputs(visit, &f);
    return static_cast<Pin*>(f.found);
}

// Sends a signal into the named input, as a linked output would.
void send(vs_block& b, const char* input) {
    delegate* d = pin<delegate>(b, input, true);
    // ASSERT leaves only this helper, not the calling test: an unknown input is reported as a
    // failure and the test goes on without the signal.
    ASSERT_NE(d, nullptr) << input;
    d->invoke();
}

// Records the names of the block's outputs as they fire.
struct recorder {
    // One sink stands behind one output. It is a block of its own because an output links to a
    // delegate, and the delegate carries no pin name; the sink adds the name when it is hit.
    struct sink : vs_block {
        recorder* rec;
        std::string name;
        // Bound to this sink's address, so a sink must not move once it is linked.
        delegate in{this, member_function<&sink::hit>()};
        void hit() { rec->fired.push_back(name); }
    };
    std::vector<std::string> fired;
    // Held by pointer so that growth of the vector moves the pointers and not the sinks, whose
    // delegates the block's outputs already refer to.
    std::vector<std::unique_ptr<sink>> sinks;
    explicit recorder(vs_block& b) {
        for (const std::string& n : pin_names(b, false)) {
            sinks.push_back(std::make_unique<sink>());
            // Sinks write back through this pointer, so the recorder itself has to stay where it
            // was constructed.
            sinks.back()->rec = this;
            sinks.back()->name = n;
            // The name was just listed by the same block, so the lookup is used without a null
            // check. push adds a link and leaves earlier ones in place.
            pin<pin_output>(b, n.c_str(), false)->push(&sinks.back()->in);
        }
    }
    // Empties the list while returning it, so successive calls see just what fired in between.
    std::vector<std::string> take() { return std::exchange(fired, {}); }
};

// Class ids are the CRC-32 of the internal name, reinterpreted as a signed number. An unregistered
// name gives a null pointer instead of a failure, which the registration test uses to probe for
// sizes that must not exist.
std::unique_ptr<vs_block> make(const char* internal_name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text(internal_name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}

// Moves ownership into a pointer of the concrete type. The cast is unchecked, so T must be the
// registered class or one of its bases; a null block stays null.
template <class T> std::unique_ptr<T> make_as(const char* internal_name) {
    return std::unique_ptr<T>(static_cast<T*>(make(internal_name).release()));
}

// Properties from a record written by fill after the zero position.
void load_props(vs_block& b, const std::function<void(archive_stream&)>& fill, uint16_t version = 20,
                bool keyed = false) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(
        storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0))));
    // The position comes before the properties in a block's record, so it has to be written first
    // or the loader would take the first property for it.
    vs_block::save_default_pos(*w);
    fill(*w);
    // The writer has to finish before the storage is read back, since the reader works on the
    // bytes and length the storage holds at that moment.
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b.load_props(*r, version);
    // Checked after loading, so a block that reads past the record or otherwise upsets the reader
    // fails here, before the test looks at its values.
    EXPECT_FALSE(r->failed());
}

// The block's run-time state written and read into another block.
void copy_state(vs_block& from, vs_block& to) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    // Run-time state has no position in front of it, unlike the property record in load_props. The
    // target should be of the same class, as the stream is read back in the order it was written.
    from.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    to.load_state(*r);
    EXPECT_FALSE(r->failed());
}

using names = std::vector<std::string>;

struct pins_case {
    const char* internal_name;
    names inputs, outputs;
};

// Pin names and their order are pinned down together, because pin_names keeps the enumeration
// order. The doubled spaces in names such as "? <  0" belong to the names and must match exactly.
TEST(logic_blocks, everyClassIsRegisteredWithItsPinsInOrder) {
    const pins_case cases[] = {
        {"logic/counter", {"touch", "+", "-", "reset"}, {"? == 0"}},
        {"logic/counter sel", {"touch", "+", "-", "reset"}, {"? <  0", "? >= Qnt", "? == 0", "? == 1"}},
        {"logic/counter ref", {"touch", "+", "-", "reset"}, {"? == 0", "? <  ref", "? == ref", "? >  ref"}},
        {"logic/adv/counter ref no touch",
         {"touch", "+", "-", "reset"},
         {"? == 0", "? <  ref", "? == ref", "? >  ref"}},
        {"logic/random-3", {"activate"}, {"out-0", "out-1", "out-2"}},
        {"logic/random-chooser-5", {"activate"}, {"out-0", "out-1", "out-2", "out-3", "out-4"}},
        {"logic/adv/randomex-2",
         {"activate", "on-0", "off-0", "on-1", "off-1"},
         {"out-0", "out-1", "failed"}},
        {"logic/switch-4", {"activate", "reset"}, {"out-0", "out-1", "out-2", "out-3"}},
        {"logic/select-2", {"activate", "sel-0", "sel-1"}, {"out-0", "out-1", "selected"}},
    };
    for (const pins_case& c : cases) {
        std::unique_ptr<vs_block> b = make(c.internal_name);
        ASSERT_NE(b, nullptr) << c.internal_name;
        EXPECT_EQ(b->class_id(), int32_t(crc32_text(c.internal_name)));
        EXPECT_EQ(pin_names(*b, true), c.inputs) << c.internal_name;
        EXPECT_EQ(pin_names(*b, false), c.outputs) << c.internal_name;
    }
    // Sizes 1 and 6 are tried as well as 2 to 5, so the test fails both when a size goes missing
    // and when an extra one gets registered.
    for (const char* family : {"logic/random-%d", "logic/random-chooser-%d", "logic/adv/randomex-%d",
                               "logic/switch-%d", "logic/select-%d"})
        for (int n = 1; n <= 6; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, family, n);
            EXPECT_EQ(make(name) != nullptr, n >= 2 && n <= 5) << name;
        }
    block_factory* sw = block_registry::instance().find(int32_t(crc32_text("logic/switch-3")));
    EXPECT_STREQ(sw->editor_path.c_str(), "logic/switch[]]/3");
    // Compares the pointer with null, not the text: this class is registered and can be created,
    // but has no editor path at all.
    EXPECT_EQ(block_registry::instance().find(int32_t(crc32_text("logic/random-3")))->editor_path.c_str(),
              nullptr);
}

// ---- counters -----------------------------------------------------------------------------------

struct counter_case {
    // Shown in failure messages, since several cases share one internal name.
    const char* what;
    const char* internal_name;
    // The reference is written to the record only for the classes that have one; for
    // "logic/counter" the column is a filler.
    int32_t value, reference;
    std::vector<const char*> inputs;
    // Has one entry for each input, in the same order; an empty list means that the signal must
    // fire nothing.
    std::vector<names> fired; // per input
};

// Runs sequences of inputs and checks the outputs after each one. With value 2, "-" leaves 1 and
// fires nothing, the next "-" leaves 0 and fires "? == 0", and "reset" silently restores 2, so it
// takes two more "-" to fire again. The "no touch" class changes its value without firing and
// compares only on "touch".
TEST(logic_counter, inputsFireByTheValueTheyLeave) {
    const counter_case cases[] = {
        {"fresh counter down and up", "logic/counter", 1, 0, {"-", "+"}, {{"? == 0"}, {}}},
        {"touch at zero", "logic/counter", 0, 0, {"touch", "touch"}, {{"? == 0"}, {"? == 0"}}},
        {"reset follows the initial value",
         "logic/counter",
         2,
         0,
         {"-", "-", "reset", "-", "-"},
         {{}, {"? == 0"}, {}, {}, {"? == 0"}}},
        {"ref equal", "logic/counter ref", 3, 3, {"touch"}, {{"? == ref"}}},
        {"ref below, at zero", "logic/counter ref", 0, 5, {"touch"}, {{"? == 0", "? <  ref"}}},
        {"ref above after +", "logic/counter ref", 5, 5, {"+"}, {{"? >  ref"}}},
        {"no touch counts silently",
         "logic/adv/counter ref no touch",
         1,
         0,
         {"-", "touch", "+"},
         {{}, {"? == 0", "? == ref"}, {}}},
    };
    for (const counter_case& c : cases) {
        std::unique_ptr<vs_block> b = make(c.internal_name);
        ASSERT_NE(b, nullptr);
        load_props(*b, [&](archive_stream& w) {
            io(w, "value", c.value);
            // The plain counter has no reference to read. The record is not keyed, so what is
            // written must match field by field what the class reads.
            if (std::string(c.internal_name) != "logic/counter") io(w, "reference", c.reference);
        });
        recorder rec(*b);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            send(*b, c.inputs[i]);
            names expected(c.fired[i].begin(), c.fired[i].end());
            EXPECT_EQ(rec.take(), expected) << c.what << ", input " << i << " " << c.inputs[i];
        }
    }
}

// With quant 3 the equal pins cover 0, 1 and 2. Starting from 0, three "+" give "? == 1", "? == 2"
// and then "? >= Qnt", because 3 has no equal pin left. One "-" from 0 gives -1 and "? <  0". A
// "reset" is silent here too.
TEST(logic_counter, theSelectingCounterFiresTheEqualPinOfItsValueAndItsClonesAsMany) {
    struct sel_case {
        int32_t value;
        std::vector<const char*> inputs;
        std::vector<names> fired; // per input
    };
    const sel_case cases[] = {
        {0, {"touch", "+", "+", "+"}, {{"? == 0"}, {"? == 1"}, {"? == 2"}, {"? >= Qnt"}}},
        {0, {"-"}, {{"? <  0"}}},
        {2, {"reset", "touch", "-", "reset", "+"}, {{}, {"? == 2"}, {"? == 1"}, {}, {"? >= Qnt"}}},
    };
    for (const sel_case& c : cases) {
        std::unique_ptr<vs_block> b = make("logic/counter sel");
        load_props(*b, [&](archive_stream& w) {
            io(w, "value", c.value);
            // Sizes the equal pins when the properties load, so the recorder has to be attached
            // afterwards or it would miss the added outputs.
            io(w, "quant", uint8_t(3));
        });
        recorder rec(*b);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            send(*b, c.inputs[i]);
            EXPECT_EQ(rec.take(), c.fired[i]) << "value " << c.value << ", input " << i << " " << c.inputs[i];
        }
    }
    std::unique_ptr<vs_block> b = make("logic/counter sel");
    load_props(*b, [&](archive_stream& w) {
        io(w, "value", int32_t(4));
        io(w, "quant", uint8_t(6));
    });
    recorder rec(*b);
    // The clone is made after the recorder is linked, because the check is that links are carried
    // over. Its 8 outputs are the two range pins plus 6 equal pins, and value 4 selects one that
    // exists only if quant was copied too.
    block_factory* f = block_registry::instance().find(b->class_id());
    std::unique_ptr<vs_block> c(f->clone(b.get()));
    EXPECT_EQ(pin_names(*c, false).size(), 8u);
    send(*c, "touch");
    EXPECT_EQ(rec.take(), (names{"? == 4"})) << "the clone's equal pins lead where its source's do";
}

// A link from an earlier output that changes the counter decides the later comparisons.
TEST(logic_counter, eachComparisonReadsTheValueAgain) {
    auto b = make_as<logic_counter_ref>("logic/adv/counter ref no touch");
    b->initial = 0;
    b->reference = 0;
    recorder rec(*b);
    // "? == 0" counts the block up before the comparisons run.
    b->zero_out.reset();
    b->zero_out.push(&b->increment_input);
    send(*b, "touch");
    EXPECT_EQ(rec.take(), (names{"? >  ref"}));
}

// Counts past the top of the 32-bit range: INT32_MAX plus 1 is INT32_MIN, and one more is
// 0x80000001. That number doubles as the mark for "no current value", so value() falls back to the
// initial 7 even though the counter got there by counting.
TEST(logic_counter, countingWrapsAtThirtyTwoBitsAndTheUnsetMarkReadsAsUnset) {
    auto b = make_as<logic_counter>("logic/counter");
    b->initial = 7;
    b->current = INT32_MAX;
    send(*b, "+");
    EXPECT_EQ(b->current, INT32_MIN);
    send(*b, "+");
    EXPECT_EQ(b->current, logic_counter::counter_unset);
    EXPECT_EQ(b->value(), 7) << "0x80000001 is the unset mark";
    b->current = 0;
    // Runs once with nothing linked to the outputs, before the recorder is attached for the call
    // that is checked.
    b->on_deactivate();
    recorder rec(*b);
    b->on_deactivate();
    EXPECT_EQ(rec.take(), names{"? == 0"}) << "deactivation touches";
}

// The first copy is made while the source has never counted, so the unset mark must come through
// as it is and not be replaced by the initial value. The second carries a real current value.
TEST(logic_counter, stateRoundTripsBothValues) {
    auto a = make_as<logic_counter>("logic/counter");
    auto b = make_as<logic_counter>("logic/counter");
    a->initial = -4;
    copy_state(*a, *b);
    EXPECT_EQ(b->current, logic_counter::counter_unset);
    EXPECT_EQ(b->initial, -4);
    a->current = 12345;
    copy_state(*a, *b);
    EXPECT_EQ(b->current, 12345);
    char caption[16];
    auto r = make_as<logic_counter_ref>("logic/counter ref");
    r->reference = -17;
    r->caption(caption);
    EXPECT_STREQ(caption, "-17");
}

// ---- random choosers ----------------------------------------------------------------------------

TEST(logic_random, threeActivationsFireEachOutputOnceAndTheFourthIsNotTheThird) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Must come before make, so that the block is built from a known point in the engine's
        // sequence.
        engine_random_seed(seed * 7919u);
        std::unique_ptr<vs_block> b = make("logic/random-3");
        recorder rec(*b);
        for (int i = 0; i < 4; ++i)
            send(*b, "activate");
        const names f = rec.take();
        ASSERT_EQ(f.size(), 4u);
        names first(f.begin(), f.begin() + 3);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (names{"out-0", "out-1", "out-2"})) << seed;
        EXPECT_NE(f[3], f[2]) << seed;
    }
}

// The state s whose second step lands on x.
uint32_t state_before_two_steps(uint32_t x) {
    uint32_t inv = 1;
    // Five rounds are enough: the start value 1 is right in the lowest bit, and each round at
    // least doubles the number of right bits: 2, 4, 8, 16, 32.
    for (int i = 0; i < 5; ++i)
        inv *= 2u - 214013u * inv; // Newton's step for the inverse modulo 2^32
    const uint32_t x1 = (x - 2531011u) * inv;
    return (x1 - 2531011u) * inv;
}

// Compares the weighted chooser with the plain one by giving both the same state. The weighted one
// uses two draws on its weights before it falls back to the uniform pick, so the plain one is
// stepped twice by hand to stay level with it.
TEST(logic_random_chooser, weightsDecideAndNoWeightPicksUniformly) {
    // 0 and 0: two draws, then the uniform pick of the same sequence.
    for (uint32_t seed = 1; seed < 20; ++seed) {
        auto c = make_as<logic_random>("logic/random-chooser-2");
        auto u = make_as<logic_random>("logic/random-2");
        c->random_state = u->random_state = seed * 104729u;
        engine_random_step(u->random_state);
        engine_random_step(u->random_state);
        for (int i = 0; i < 3; ++i) {
            uint32_t a = 9, b = 9;
            ASSERT_TRUE(c->choose(a, false));
            ASSERT_TRUE(u->choose(b, false));
            EXPECT_EQ(a, b) << seed;
            // The weighted chooser will spend two more draws at its next choice, so the plain
            // state is moved on by the same two before the loop repeats.
            engine_random_step(u->random_state);
            engine_random_step(u->random_state);
        }
    }
    // 1 and 0: out-0, unless the second draw is 0.
    auto c = make_as<logic_random_chooser>("logic/random-chooser-2");
    c->probability[0] = 1.0f;
    for (uint32_t seed = 1; seed < 50; ++seed) {
        c->random_state = seed * 2654435761u;
        // 9 is outside the two outputs, so a choice that left the index unwritten would fail the
        // comparison.
        uint32_t i = 9;
        // A copy of the state foresees the draws without using them up; the chooser still begins
        // from the state set above. The second draw belongs to out-1, whose weight is 0: it can
        // only tie or win when that draw is 0.
        uint32_t probe = c->random_state;
        engine_random_step(probe);
        const bool second_is_zero = engine_random_step(probe) == 0;
        ASSERT_TRUE(c->choose(i, false));
        EXPECT_EQ(i, second_is_zero ? 1u : 0u);
    }
    // After two steps the state is 0x1234, and a draw is taken from bits 16 to 30, so the second
    // draw is exactly 0. Hitting this case by trying seeds would be a matter of luck.
    c->random_state = state_before_two_steps(0x00001234u); // bits 16 to 30 are 0
    uint32_t i = 9;
    ASSERT_TRUE(c->choose(i, false));
    EXPECT_EQ(i, 1u) << "a zero draw takes even an output of probability 0";
}

// Stores four probabilities for a block with two outputs. The two surplus entries must be read
// without being kept, and the stored quant of 9 must not change a size that is fixed by the class.
TEST(logic_random_chooser, storedCountsAboveTheOutputsAreReadAndDropped) {
    auto c = make_as<logic_random_chooser>("logic/random-chooser-2");
    load_props(
        *c,
        [](archive_stream& w) {
            uint8_t quant = 9, count = 4;
            io(w, "quant", quant);
            io(w, "prob_count", count);
            for (float p : {0.25f, 0.5f, 0.75f, 1.0f}) {
                char key[16];
                // Turns the value into its index: 0.25 gives "prob0", 0.5 "prob1", 0.75 "prob2"
                // and 1.0 "prob3". These quarters are exact in binary, so the conversion to int
                // does not round down wrongly.
                std::snprintf(key, sizeof key, "prob%d", int(p * 4 - 1));
                io(w, key, p);
            }
            float after = 0.5f; // what follows the dropped entries is still found
            io(w, "next", after);
        },
        20, true);
    EXPECT_EQ(c->probability[0], 0.25f);
    EXPECT_EQ(c->probability[1], 0.5f);
    EXPECT_EQ(c->probability[2], 0.0f) << "beyond the outputs";
    EXPECT_EQ(c->outputs(), 2u) << "quant is ignored";
}

// A block with both states off answers "failed" on each activation. With state 1 back on, out-1 is
// the sole candidate and fires 20 times running, whatever the random sequence gives.
TEST(logic_randomex, statesSwitchedOffFailAndWeightZeroIsNeverChosen) {
    engine_random_seed(77);
    std::unique_ptr<vs_block> b = make("logic/adv/randomex-2");
    recorder rec(*b);
    send(*b, "off-0");
    send(*b, "off-1");
    for (int i = 0; i < 3; ++i)
        send(*b, "activate");
    EXPECT_EQ(rec.take(), (names{"failed", "failed", "failed"}));
    send(*b, "on-1");
    for (int i = 0; i < 20; ++i)
        send(*b, "activate");
    EXPECT_EQ(rec.take(), names(20, "out-1"));
    // State 1 is still on at this point, so this "failed" comes from the deactivation itself and
    // not from a lack of candidates.
    static_cast<logic_randomex*>(b.get())->on_deactivate();
    EXPECT_EQ(rec.take(), names{"failed"}) << "deactivation fails";

    auto w = make_as<logic_randomex>("logic/adv/randomex-3");
    // States 0 and 2 keep their own weight, so a choice always succeeds; over 200 choices the
    // output with weight 0 must not turn up although its state is on.
    w->weight[1] = 0;
    for (int i = 0; i < 200; ++i) {
        uint32_t k = 9;
        ASSERT_TRUE(w->choose(k, false));
        EXPECT_NE(k, 1u);
    }
}

// A record of version 1 carries no weights, and the loader must then leave them at 1; from version
// 2 on the stored 3 is taken. The count of 3 exceeds the two outputs, so the loader also has to
// get past a surplus state.
TEST(logic_randomex, weightsAreStoredFromFormatVersionTwo) {
    struct version_case {
        uint16_t version;
        uint8_t expected_weight;
    };
    for (const version_case& c : {version_case{1, 1}, version_case{2, 3}, version_case{20, 3}}) {
        auto b = make_as<logic_randomex>("logic/adv/randomex-2");
        load_props(
            *b,
            [&](archive_stream& w) {
                uint8_t quant = 2, count = 3;
                io(w, "quant", quant);
                io(w, "states_count", count);
                for (int i = 0; i < 3; ++i) {
                    char on[16], wgt[16];
                    std::snprintf(on, sizeof on, "on_%d", i);
                    std::snprintf(wgt, sizeof wgt, "wgt_%d", i);
                    bool v = i != 0;
                    uint8_t weight = 3;
                    io(w, on, v);
                    // The record is not keyed, so a weight written into a version 1 record would
                    // be read as the next state. The writer has to leave it out, just as the
                    // loader does not look for it.
                    if (c.version >= 2) io(w, wgt, weight);
                }
            },
            c.version);
        EXPECT_EQ(b->enabled[0], 0) << c.version;
        EXPECT_EQ(b->enabled[1], 1) << c.version;
        EXPECT_EQ(b->weight[0], c.expected_weight) << c.version;
        EXPECT_EQ(b->weight[1], c.expected_weight) << c.version;
    }
}

// ---- switch and select --------------------------------------------------------------------------

struct switch_case {
    uint8_t type;
    // May be shorter than five: activations that fire nothing leave no entry.
    names fired; // five activations
};

// With three outputs and five activations, type 0 falls silent after the last one, type 1 starts
// over at out-0 and type 2 stays on out-2. For each type "reset" fires nothing by itself and makes
// out-0 next, even after type 0 has run out.
TEST(logic_switch, theTypeDecidesWhatFollowsTheLastOutput) {
    const switch_case cases[] = {
        {0, {"out-0", "out-1", "out-2"}},
        {1, {"out-0", "out-1", "out-2", "out-0", "out-1"}},
        {2, {"out-0", "out-1", "out-2", "out-2", "out-2"}},
    };
    for (const switch_case& c : cases) {
        std::unique_ptr<vs_block> b = make("logic/switch-3");
        load_props(*b, [&](archive_stream& w) {
            uint8_t quant = 3, type = c.type;
            io(w, "quant", quant);
            io(w, "type", type);
        });
        recorder rec(*b);
        for (int i = 0; i < 5; ++i)
            send(*b, "activate");
        EXPECT_EQ(rec.take(), c.fired) << int(c.type);
        send(*b, "reset");
        EXPECT_TRUE(rec.take().empty());
        send(*b, "activate");
        EXPECT_EQ(rec.take(), names{"out-0"}) << "reset starts again";
    }
}

// A query routed through a switch reaches the block behind the output it would fire, and does not
// advance it.
TEST(logic_switch, aPeekingQueryFollowsTheCurrentOutputWithoutAdvancing) {
    // Bare objects that serve as identities to compare against. The test's own references keep
    // both alive, since the query hands its result back through a weak reference.
    struct counted : ref_object {};
    ref_ptr<counted> e0(new counted), e1(new counted);
    vs_test::entity_ref_block r0, r1;
    r0.entity.set_object(e0.get());
    r1.entity.set_object(e1.get());
    auto b = make_as<logic_switch>("logic/switch-2");
    // A query travels along the same links as a signal, so each output leads to a block that
    // answers with its own entity; the answer tells which output the switch followed.
    b->out[0].push(&r0.in);
    b->out[1].push(&r1.in);
    weak_ref found;
    ASSERT_TRUE(b->target_query(found, true));
    EXPECT_EQ(found.get<ref_counted>(), e0.get());
    ASSERT_TRUE(b->target_query(found, true));
    EXPECT_EQ(found.get<ref_counted>(), e0.get()) << "a peek does not advance";
    EXPECT_EQ(b->current, 0);
    // Without the peek flag the query uses up a turn as an activation would: it is answered
    // through output 0 and moves current to 1, so the next one reaches the other entity.
    ASSERT_TRUE(b->target_query(found, false));
    EXPECT_EQ(b->current, 1);
    ASSERT_TRUE(b->target_query(found, false));
    EXPECT_EQ(found.get<ref_counted>(), e1.get());

    // Two switches routing into each other answer none instead of going round.
    auto ring = make_as<logic_switch>("logic/switch-2");
    // Cuts the link to the answering block; otherwise the query would still find an entity behind
    // output 0 and never need the ring.
    b->out[0].reset();
    b->out[0].push(&ring->activate_input);
    ring->out[0].push(&b->activate_input);
    // Earlier queries moved this switch on, so both are put back to output 0, the one that closes
    // the ring.
    b->current = 0;
    ring->current = 0;
    EXPECT_FALSE(b->target_query(found, true));

    auto copy = make_as<logic_switch>("logic/switch-2");
    b->current = 1;
    copy_state(*b, *copy);
    EXPECT_EQ(copy->current, 1);
}

// Choosing an output and firing it are separate signals: "sel-2" reports "selected", and out-2
// fires only at the next "activate". Selecting the same output again reports only if
// same_selected_allowed is set. The selected index is part of the run-time state and reaches a
// copy.
TEST(logic_select, selectionsReportChangesAndActivationFiresTheSelectedOutput) {
    struct select_case {
        bool same_allowed;
        names second_select;
    };
    for (const select_case& c : {select_case{false, {}}, select_case{true, {"selected"}}}) {
        std::unique_ptr<vs_block> b = make("logic/select-3");
        load_props(*b, [&](archive_stream& w) {
            uint8_t quant = 3;
            bool same = c.same_allowed;
            io(w, "quant", quant);
            io(w, "same_selected_allowed", same);
        });
        recorder rec(*b);
        send(*b, "activate");
        EXPECT_EQ(rec.take(), names{"out-0"}) << "a fresh select fires out-0";
        send(*b, "sel-2");
        EXPECT_EQ(rec.take(), names{"selected"});
        send(*b, "sel-2");
        EXPECT_EQ(rec.take(), c.second_select);
        send(*b, "activate");
        EXPECT_EQ(rec.take(), names{"out-2"});
        auto copy = make_as<logic_select>("logic/select-3");
        copy_state(*b, *copy);
        EXPECT_EQ(copy->current, 2);
    }
}

} // namespace

namespace {

// A switch linked back to itself twice would recurse, and fan out, without end: the chain is cut
// once, with one line, and the next signal runs normally.
TEST(logic_switch, aLoopOfLinksIsCutOnceItNestsTooDeep) {
    // Created before the loop runs, so that it catches the line logged when the chain is cut.
    test_support::log_recorder log;
    auto b = make_as<logic_switch>("logic/switch-2");
    // The two links on output 0 make each pass through it start two more activations, so cutting
    // just the deepest call would leave the other branches to run on. The single expected log line
    // covers them as well.
    b->out[0].push(&b->activate_input);
    b->out[0].push(&b->activate_input);
    b->out[1].push(&b->activate_input);
    b->activate_input.invoke();
    int cut_lines = 0;
    for (const std::string& l : log.lines())
        if (l.find("the chain is cut") != std::string::npos) ++cut_lines;
    EXPECT_EQ(cut_lines, 1);
    // With the links gone, the last activation cannot loop. It is compared with the index noted
    // just before it, because the cut may leave the switch on either output.
    b->out[0].reset();
    b->out[1].reset();
    const uint8_t before = b->current;
    b->activate_input.invoke();
    EXPECT_NE(b->current, before) << "signals run again after the cut";
}

// ---- gates, lockers, hub and the choosers of any size -------------------------------------------

// The engine's delayed-call queue for one test; the one before comes back afterwards.
struct own_delayed_queue {
    delayed_call_queue queue;
    // Initialised before the constructor body installs the test's queue, so it holds the one that
    // was there before. The destructor puts that back before the member queue goes away.
    delayed_call_queue* previous = delayed_call_queue::instance();
    own_delayed_queue() { delayed_call_queue::set_instance(&queue); }
    ~own_delayed_queue() { delayed_call_queue::set_instance(previous); }
    // Every call queued so far, as the game update runs the queue.
    void run() { queue.run_due(1000000u); }
};

// Checks the pins as they are straight after creation, before any properties load: random and
// switch_param list no outputs yet, while randomex and select_param already have two.
TEST(logic_blocks, theGatesLockersHubAndChoosersListTheirPins) {
    const pins_case cases[] = {
        {"logic/and-2", {"activate", "*-", "1+", "2+", "1-", "2-"}, {"then", "else"}},
        {"logic/adv/and-2-ext", {"activate", "*-", "1+", "2+", "1-", "2-"}, {"then", "else"}},
        {"logic/xor-3", {"activate", "*-", "1+", "2+", "3+", "1-", "2-", "3-"}, {"then", "else"}},
        {"logic/locker", {"lock", "unlock", "in"}, {"out", "out fail"}},
        {"logic/exposed_locker", {"lock", "unlock", "in"}, {"out", "out fail"}},
        {"logic/hub", {"in"}, {"out"}},
        {"logic/random", {"activate"}, {}},
        {"logic/adv/randomex", {"activate", "on-0", "off-0", "on-1", "off-1"}, {"out-0", "out-1", "failed"}},
        {"logic/switch_param", {"activate", "reset"}, {}},
        {"logic/select_param", {"activate", "sel-0", "sel-1"}, {"out-0", "out-1", "selected"}},
        {"logic/adv/random_selector_2", {"in", "failed_1", "failed_2"}, {"out_1", "out_2"}},
    };
    for (const pins_case& c : cases) {
        std::unique_ptr<vs_block> b = make(c.internal_name);
        ASSERT_NE(b, nullptr) << c.internal_name;
        EXPECT_EQ(pin_names(*b, true), c.inputs) << c.internal_name;
        EXPECT_EQ(pin_names(*b, false), c.outputs) << c.internal_name;
    }
    // "quant" sizes the choosers, up to the 255 a byte stores.
    std::unique_ptr<vs_block> big = make("logic/adv/randomex");
    // At the largest quant the outputs are 255 plus "failed", which makes 256, one more than a
    // byte can count. The inputs are "activate" plus an on and an off for each state, 1 + 2 * 255
    // = 511, so "off-254" sits at index 2 * 254 + 2 = 510.
    load_props(*big, [](archive_stream& w) {
        io(w, "quant", uint8_t(255));
        io(w, "states_count", uint8_t(0));
    });
    const names out = pin_names(*big, false), in = pin_names(*big, true);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[254], "out-254");
    EXPECT_EQ(out[255], "failed");
    ASSERT_EQ(in.size(), 511u);
    EXPECT_EQ(in[510], "off-254");
}

struct gate_case {
    const char* internal_name;
    std::vector<const char*> inputs;
    names fired;
};

// Sets bits through the "N+" inputs, then activates and checks twice: nothing may fire inside the
// signal, and the result appears once the queue runs. "*-" clears the bits, so an and that had
// both gives "else". The three-input xor goes by odd count: three bits set give "then" and two
// give "else", which tells it apart from an exactly-one rule.
TEST(logic_gates, evaluateWhenTheQueueRunsNotInsideTheActivation) {
    const gate_case cases[] = {
        {"logic/and-2", {"1+", "2+"}, {"then"}},
        {"logic/and-2", {"1+"}, {"else"}},
        {"logic/and-2", {"1+", "2+", "*-"}, {"else"}},
        {"logic/or-2", {"2+"}, {"then"}},
        {"logic/or-2", {"2+", "2-"}, {"else"}},
        {"logic/xor-2", {"1+", "2+"}, {"else"}},
        {"logic/xor-2", {"2+"}, {"then"}},
        {"logic/and-3", {"1+", "2+"}, {"else"}},
        {"logic/and-3", {"1+", "2+", "3+"}, {"then"}},
        {"logic/or-3", {"3+"}, {"then"}},
        {"logic/xor-3", {"1+", "2+", "3+"}, {"then"}},
        {"logic/xor-3", {"1+", "3+"}, {"else"}},
    };
    for (const gate_case& c : cases) {
        // A fresh queue for each case, made before the gate, so no evaluation is left over from
        // the case before.
        own_delayed_queue q;
        std::unique_ptr<vs_block> g = make(c.internal_name);
        recorder rec(*g);
        for (const char* in : c.inputs)
            send(*g, in);
        send(*g, "activate");
        EXPECT_TRUE(rec.take().empty()) << c.internal_name << ": fired inside the signal";
        q.run();
        EXPECT_EQ(rec.take(), c.fired) << c.internal_name << " after " << c.inputs.size() << " inputs";
    }
}

// In this variant a bit change fires at once, without the queue: the first two checks come before
// any q.run. Setting the second bit completes the and, which gives "else" and then "then". The
// bits are already clear by that time, so a later activation finds nothing set and answers "else".
TEST(logic_gates, theExtendedAndClearsItsBitsBeforeThenAndReportsElseFirst) {
    own_delayed_queue q;
    std::unique_ptr<vs_block> g = make("logic/adv/and-2-ext");
    recorder rec(*g);
    // Its auto_touch evaluates on every bit change.
    send(*g, "1+");
    EXPECT_EQ(rec.take(), (names{"else"}));
    send(*g, "2+");
    EXPECT_EQ(rec.take(), (names{"else", "then"}));
    send(*g, "activate");
    q.run();
    EXPECT_EQ(rec.take(), (names{"else"})) << "the bits were cleared before its first then";
}

// Two activations queue two evaluations, not one merged call, and destroying the gate removes
// both, so the queue cannot call into a dead block.
TEST(logic_gates, aDestroyedGateLeavesNoQueuedCallAndStateKeepsBothBits) {
    own_delayed_queue q;
    std::unique_ptr<vs_block> g = make("logic/and-2");
    send(*g, "activate");
    send(*g, "activate");
    EXPECT_EQ(q.queue.size(), 2u);
    g.reset();
    EXPECT_EQ(q.queue.size(), 0u);

    std::unique_ptr<vs_block> a = make("logic/and-2"), b = make("logic/and-2");
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    // Writes the state by hand: the bits are packed into one byte, and 3 sets the lowest two,
    // which are the gate's two inputs. The "then" after loading proves that both arrived.
    uint8_t flags = 3;
    io(*w, "flags0", io_bits8(flags));
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b->load_state(*r);
    recorder rec(*b);
    send(*b, "activate");
    q.run();
    EXPECT_EQ(rec.take(), (names{"then"}));
    // A clone keeps the bits and auto_touch, not the queued evaluation.
    send(*b, "activate");
    // Cloned while the source has an evaluation waiting. The queue still holds one call
    // afterwards, so the waiting call stays with the source.
    block_factory* f = block_registry::instance().find(b->class_id());
    std::unique_ptr<vs_block> c(f->clone(b.get()));
    EXPECT_EQ(static_cast<bool_gate<2>*>(c.get())->bits[0], 1);
    EXPECT_EQ(static_cast<bool_gate<2>*>(c.get())->bits[1], 1);
    EXPECT_EQ(q.queue.size(), 1u);
    // The gate a never had a bit set, so loading its state has to clear the clone's bits and not
    // merely add to them.
    copy_state(*a, *c);
    EXPECT_EQ(static_cast<bool_gate<2>*>(c.get())->bits[1], 0);
}

// A refusal is immediate, while a pass is put on the frame list and fires when that list runs. The
// added count goes up to 1 while the pass waits and returns to 0 after it.
TEST(logic_lockers, aNewLockerIsLockedAndPassesOnTheNextFrameOnceUnlocked) {
    vs_test::call_lists lists;
    std::unique_ptr<vs_block> l = make("logic/locker");
    recorder rec(*l);
    send(*l, "in");
    EXPECT_EQ(rec.take(), (names{"out fail"}));
    send(*l, "unlock");
    send(*l, "in");
    EXPECT_TRUE(rec.take().empty()) << "a pass waits for the frame list";
    EXPECT_EQ(static_cast<logic_locker*>(l.get())->added, 1);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(rec.take(), (names{"out"}));
    EXPECT_EQ(static_cast<logic_locker*>(l.get())->added, 0);
    send(*l, "lock");
    send(*l, "in");
    EXPECT_EQ(rec.take(), (names{"out fail"}));
}

TEST(logic_lockers, flagsLockAfterThePassAndDeferByOneOrTwoFrames) {
    vs_test::call_lists lists;
    std::unique_ptr<vs_block> once = make("logic/locker");
    load_props(*once, [](archive_stream& w) {
        // Bit 0 is the lock and is clear, so this locker starts open. Bit 1 locks it behind an
        // accepted signal, and does so at once: the second "in" is refused while the first still
        // waits, which is why "out fail" is seen before "out".
        uint8_t flags = 0b0110;
        io(w, "flags", io_bits8(flags));
    });
    recorder rec(*once);
    send(*once, "in");
    send(*once, "in");
    EXPECT_EQ(rec.take(), (names{"out fail"}));
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(rec.take(), (names{"out"}));

    std::unique_ptr<vs_block> twice = make("logic/locker");
    load_props(*twice, [](archive_stream& w) {
        // Bit 3 makes a pass take two frames: the first run of the list only queues another hop,
        // and the second fires "out". The added count reads 2 between the runs and 1 after them,
        // so here it does not come back to 0 as it does for a one-frame pass.
        uint8_t flags = 0b1000;
        io(w, "flags", io_bits8(flags));
    });
    auto& t = *static_cast<logic_locker*>(twice.get());
    recorder rec2(*twice);
    send(*twice, "in");
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(rec2.take().empty());
    EXPECT_EQ(t.added, 2);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(rec2.take(), (names{"out"}));
    EXPECT_EQ(t.added, 1);

    // A destroyed locker takes its queued hops along.
    send(*twice, "in");
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 1u);
    twice.reset();
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);
}

TEST(logic_lockers, aCloneKeepsFlagsAndHopsAndTheExposedNameSetsBitZeroOnly) {
    vs_test::call_lists lists;
    std::unique_ptr<vs_block> l = make("logic/exposed_locker");
    load_props(*l, [](archive_stream& w) {
        uint8_t flags = 0b1010;
        io(w, "flags", io_bits8(flags));
        io(w, "exp_name", str_shared("gate"));
    });
    auto& src = *static_cast<logic_exposed_locker*>(l.get());
    // Set by hand to a number that no signal here would produce, so finding it in the clone shows
    // that the field was copied.
    src.added = 7;
    recorder rec(*l);
    block_factory* f = block_registry::instance().find(l->class_id());
    std::unique_ptr<vs_block> c(f->clone(l.get()));
    auto& copy = *static_cast<logic_exposed_locker*>(c.get());
    EXPECT_EQ(copy.flags, 0b1010);
    EXPECT_EQ(copy.added, 7);
    EXPECT_STREQ(copy.exposed_name().c_str(), "gate");
    // The clone starts open because bit 0 of 0b1010 is clear. set_locked looks at the lowest bit
    // of its argument: 1 locks, while 2 has that bit clear and unlocks, although it is not zero.
    copy.set_locked(1);
    send(copy, "in");
    EXPECT_EQ(rec.take(), (names{"out fail"})) << "the clone fires into its source's inputs";
    copy.set_locked(2);
    EXPECT_FALSE(copy.is_locked());
    // Bit 1 of the copied flags locks the clone as soon as it accepts this signal; the pass itself
    // is still waiting on the frame list.
    send(copy, "in");
    EXPECT_TRUE(copy.is_locked()) << "locked after its pass";

    std::unique_ptr<vs_block> hub = make("logic/hub");
    recorder hub_rec(*hub);
    // No frame list is run here: unlike a locker, a hub passes its signal on within the call.
    send(*hub, "in");
    EXPECT_EQ(hub_rec.take(), (names{"out"}));
}

// "quant" for a chooser of any size, then what fill adds.
std::unique_ptr<vs_block> chooser(const char* name, uint8_t quant,
                                  const std::function<void(archive_stream&)>& fill = {},
                                  uint16_t version = 20) {
    std::unique_ptr<vs_block> b = make(name);
    load_props(
        *b,
        [&](archive_stream& w) {
            // Comes first because the record is not keyed and quant leads the properties of these
            // choosers; fill must add the rest in the order the class reads them.
            io(w, "quant", quant);
            if (fill) fill(w);
        },
        version);
    return b;
}

// The first cycle uses 3 activations, later ones 2, because the output fired last counts as
// already used in the new cycle. So 31 activations are 3 + 14 * 2, and the window of the last
// output and the next two must hold all three names.
TEST(output_choosers, randomFiresEachOutputOncePerCycleAndNeverStartsWithTheLast) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        engine_random_seed(seed * 104729u);
        std::unique_ptr<vs_block> b = chooser("logic/random", 3);
        recorder rec(*b);
        for (int i = 0; i < 31; ++i)
            send(*b, "activate");
        const names f = rec.take();
        ASSERT_EQ(f.size(), 31u);
        names first(f.begin(), f.begin() + 3);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (names{"out-0", "out-1", "out-2"})) << seed;
        // A new cycle begins holding the last output: the two others come next, in some order.
        for (size_t c = 3; c + 1 < f.size(); c += 2) {
            names cycle{f[c - 1], f[c], f[c + 1]};
            std::sort(cycle.begin(), cycle.end());
            EXPECT_EQ(cycle, (names{"out-0", "out-1", "out-2"})) << seed << " at " << c;
        }
    }
    // Past the cycle mask: every output reachable, never one twice running.
    std::unique_ptr<vs_block> wide = chooser("logic/random", 40);
    recorder rec(*wide);
    for (int i = 0; i < 2000; ++i)
        send(*wide, "activate");
    const names f = rec.take();
    for (size_t i = 1; i < f.size(); ++i)
        ASSERT_NE(f[i], f[i - 1]) << i;
    EXPECT_EQ(std::set<std::string>(f.begin(), f.end()).size(), 40u);
}

// Takes the seed from one draw of the engine's generator. From 12345 the state becomes 2644521496;
// shifted right by 16 that is 40352, and the low 15 bits leave 7584. The check of the engine's
// state makes sure that creating a block moves the shared sequence by exactly one step, as an
// extra one would shift later random results elsewhere.
TEST(output_choosers, eachRandomChooserSeedsItselfWithOneStepOfTheEnginesSequence) {
    engine_random_seed(12345);
    const uint32_t expected = ((12345u * 214013u + 2531011u) >> 16) & 0x7FFF;
    std::unique_ptr<vs_block> b = make("logic/random");
    EXPECT_EQ(static_cast<chooser_random*>(b.get())->seed, expected);
    EXPECT_EQ(engine_random_state(), 12345u * 214013u + 2531011u) << "one step, no more";
    block_factory* f = block_registry::instance().find(b->class_id());
    std::unique_ptr<vs_block> c(f->clone(b.get()));
    EXPECT_NE(static_cast<chooser_random*>(c.get())->seed, expected) << "a clone draws its own";
}

// With probabilities 0 and 1 the second output is expected at each of 20 activations. The third
// stored value is larger than both and would win if it were kept, so it is dropped while loading.
// Without stored probabilities the block deals out its outputs without repetition, as
// "logic/random" does.
TEST(output_choosers, probabilitiesChooseAndNoneAtAllPicksAsRandomDoes) {
    std::unique_ptr<vs_block> sure = chooser("logic/random-chooser", 2, [](archive_stream& w) {
        io(w, "prob_count", uint8_t(3));
        io(w, "prob0", 0.0f);
        io(w, "prob1", 1.0f);
        io(w, "prob2", 5.0f); // past the outputs: read and dropped
    });
    EXPECT_EQ(static_cast<chooser_random_prob*>(sure.get())->probabilities.size(), 2u);
    recorder rec(*sure);
    for (int i = 0; i < 20; ++i)
        send(*sure, "activate");
    EXPECT_EQ(rec.take(), names(20, "out-1"));

    std::unique_ptr<vs_block> none =
        chooser("logic/random-chooser", 3, [](archive_stream& w) { io(w, "prob_count", uint8_t(0)); });
    recorder rec2(*none);
    for (int i = 0; i < 3; ++i)
        send(*none, "activate");
    names f = rec2.take();
    std::sort(f.begin(), f.end());
    EXPECT_EQ(f, (names{"out-0", "out-1", "out-2"}));
}

// A state needs to be on and to have a weight above 0 to be chosen. With "off-1", state 0 is still
// on, but its weight of 0 leaves no candidate and the block fails; giving it weight 2 makes it the
// sole choice.
TEST(output_choosers, randomexFailsWithEveryStateOffAndOldFilesWeighOne) {
    std::unique_ptr<vs_block> b = chooser("logic/adv/randomex", 2, [](archive_stream& w) {
        io(w, "states_count", uint8_t(2));
        io(w, "on_0", true);
        io(w, "wgt_0", uint8_t(0));
        io(w, "on_1", true);
        io(w, "wgt_1", uint8_t(3));
    });
    auto& x = *static_cast<chooser_randomex*>(b.get());
    EXPECT_EQ(x.weight[0], 0);
    EXPECT_EQ(x.weight[1], 3);
    recorder rec(*b);
    send(*b, "activate");
    EXPECT_EQ(rec.take(), (names{"out-1"})) << "weight 0 is never chosen";
    send(*b, "off-1");
    send(*b, "activate");
    EXPECT_EQ(rec.take(), (names{"failed"}));
    send(*b, "on-0");
    x.weight[0] = 2;
    send(*b, "activate");
    EXPECT_EQ(rec.take(), (names{"out-0"}));
    // A clone's states are its own, every one on with weight 1.
    block_factory* f = block_registry::instance().find(b->class_id());
    std::unique_ptr<vs_block> c(f->clone(b.get()));
    auto& y = *static_cast<chooser_randomex*>(c.get());
    ASSERT_EQ(y.on.size(), 2u);
    EXPECT_EQ(y.on[1], 1);
    EXPECT_EQ(y.weight[0], 1);
    EXPECT_EQ(y.weight[1], 1);

    // Version 1 stores no weights: "on_N" follow one another.
    std::unique_ptr<vs_block> old = chooser(
        "logic/adv/randomex", 3,
        [](archive_stream& w) {
            io(w, "states_count", uint8_t(3));
            io(w, "on_0", false);
            io(w, "on_1", true);
            io(w, "on_2", true);
        },
        1);
    auto& o = *static_cast<chooser_randomex*>(old.get());
    EXPECT_EQ((std::vector<uint8_t>(o.on.begin(), o.on.end())), (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ((std::vector<uint8_t>(o.weight.begin(), o.weight.end())), (std::vector<uint8_t>{1, 1, 1}));
}

// Repeats the rules of the fixed-size switch for the one sized by its properties. The single out-0
// after "reset" and "activate" shows that the reset itself fires nothing.
TEST(output_choosers, theSwitchTypeDecidesWhatFollowsTheLastOutput) {
    struct switch_case {
        uint8_t type;
        names fired; // of five activations
    };
    for (const switch_case& c : {switch_case{0, {"out-0", "out-1", "out-2"}},
                                 switch_case{1, {"out-0", "out-1", "out-2", "out-0", "out-1"}},
                                 switch_case{2, {"out-0", "out-1", "out-2", "out-2", "out-2"}}}) {
        std::unique_ptr<vs_block> b =
            chooser("logic/switch_param", 3, [&](archive_stream& w) { io(w, "type", c.type); });
        recorder rec(*b);
        for (int i = 0; i < 5; ++i)
            send(*b, "activate");
        EXPECT_EQ(rec.take(), c.fired) << int(c.type);
        send(*b, "reset");
        send(*b, "activate");
        EXPECT_EQ(rec.take(), (names{"out-0"})) << int(c.type);
    }
}

// Both selections go to the same output, so the second one is reported or not according to the
// flag, while "activate" fires out-2 either way. The clone has to list the three sel inputs that
// came from the loaded quant, not the two of a new block.
TEST(output_choosers, selectReportsARepeatedSelectionOnlyWhenAllowed) {
    for (const bool allowed : {false, true}) {
        std::unique_ptr<vs_block> b = chooser(
            "logic/select_param", 3, [&](archive_stream& w) { io(w, "same_selected_allowed", allowed); });
        recorder rec(*b);
        send(*b, "sel-2");
        send(*b, "sel-2");
        EXPECT_EQ(rec.take(), (allowed ? names{"selected", "selected"} : names{"selected"}));
        send(*b, "activate");
        EXPECT_EQ(rec.take(), (names{"out-2"}));
        block_factory* f = block_registry::instance().find(b->class_id());
        std::unique_ptr<vs_block> c(f->clone(b.get()));
        EXPECT_EQ(pin_names(*c, true), (names{"activate", "sel-0", "sel-1", "sel-2"}));
        send(*c, "sel-1");
        send(*c, "activate");
        EXPECT_EQ(rec.take(), (names{"selected", "out-1"})) << "the clone fires into the same inputs";
    }
}

// A probability of 0 sends each "in" to out_2. A "failed_2" then falls back to out_1, and the
// "failed_1" that follows fires nothing, because by then both ways were tried for this "in".
// Before the first "in" there is no choice to fall back from, so "failed_2" is ignored.
TEST(output_choosers, theTwoWaySelectorFallsBackOncePerIn) {
    std::unique_ptr<vs_block> b = make("logic/adv/random_selector_2");
    load_props(*b, [](archive_stream& w) {
        // The selector stores its two "called" marks along with the probability; both are written
        // as false so that it starts with no "in" pending.
        io(w, "probability", 0.0f);
        io(w, "me_called", false);
        io(w, "other_called", false);
    });
    recorder rec(*b);
    send(*b, "failed_2");
    EXPECT_TRUE(rec.take().empty()) << "no fallback before an in";
    for (int i = 0; i < 10; ++i)
        send(*b, "in");
    EXPECT_EQ(rec.take(), names(10, "out_2"));
    send(*b, "failed_2");
    send(*b, "failed_1");
    EXPECT_EQ(rec.take(), (names{"out_1"}));
}

} // namespace
