// Every registered block class by the same rules: made by its factory, its properties saved,
// loaded and saved again unchanged, cloned (same bytes, same links from its own storage, inputs of
// its own) and destroyed without leaving memory behind.
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "vs/registry/block_table.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> built_rows() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < block_table_size; ++i)
        if (block_table[i].built) names.push_back(block_table[i].name);
    return names;
}

struct pin_ref {
    void* pin;
    std::string name;
};
std::vector<pin_ref> outputs_of(vs_block& b) {
    std::vector<pin_ref> out;
    b.enumerate_outputs(
        [](void* u, void* p, const char* n) {
            static_cast<std::vector<pin_ref>*>(u)->push_back({p, n});
        },
        &out);
    return out;
}
std::vector<pin_ref> inputs_of(vs_block& b) {
    std::vector<pin_ref> out;
    b.enumerate_inputs(
        [](void* u, void* p, const char* n) {
            static_cast<std::vector<pin_ref>*>(u)->push_back({p, n});
        },
        &out);
    return out;
}

std::vector<uint8_t> saved_props(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

class block_rows : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        register_script_blocks();
        factory = block_registry::instance().find(int32_t(make_clsid(GetParam().c_str())));
        ASSERT_NE(factory, nullptr);
    }
    vs_test::call_lists lists;
    block_factory* factory = nullptr;
};

TEST_P(block_rows, createsWithItsIdAndNoOwner) {
    global_heap& heap = *global_heap::instance();
    // A block is one allocation, plus the vectors its construction sizes: the chooser of weighted
    // states has two outputs, two states and their on and off inputs, the select two outputs and
    // their select inputs, the selecting counter two equal pins; the source-driven respawns, the
    // class check and the property-value trigger their first record and its list (the multiple
    // respawn its first state too).
    const std::map<std::string, uint64_t> sized_vectors{{"logic/adv/randomex", 5},
                                                        {"logic/select_param", 2},
                                                        {"logic/counter sel", 1},
                                                        {"actions/net/respawn_ex", 2},
                                                        {"actions/net/respawn_multi", 4},
                                                        {"actions/net/check_class_multi", 2},
                                                        {"triggers/net/check_prop_multi", 2}};
    const auto sized = sized_vectors.find(GetParam());
    const uint64_t vectors = sized == sized_vectors.end() ? 0 : sized->second;
    const uint64_t before = heap.allocation_count();
    vs_block* b = factory->create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->class_id(), factory->class_id);
    EXPECT_EQ(b->owner(), nullptr);
    EXPECT_EQ(heap.allocation_count(), before + 1 + vectors) << "a block is one allocation";
    delete b;
    EXPECT_EQ(heap.allocation_count(), before);
}

TEST_P(block_rows, keyedPropertiesLoadAndSaveAgainUnchanged) {
    vs_block* b = factory->create();
    const std::vector<uint8_t> first = saved_props(*b);
    const uint32_t mismatches = archive_key_mismatches();
    vs_block* back = factory->create();
    ref_ptr<archive_stream> r = archive_reader_create({}, first.data(), uint32_t(first.size()));
    back->load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(r->bytes_left(0), 0u) << "every stored key is read";
    EXPECT_EQ(archive_key_mismatches(), mismatches);
    // A new force field's parameters are zero, which its kind's ranges raise as they are read; what
    // it saves then reads back unchanged.
    // A light switch made as "as stored" (3) saves what the stored flag then decides.
    if (GetParam() == "actions/force_field" || GetParam() == "actions/turn light") {
        const std::vector<uint8_t> clamped = saved_props(*back);
        vs_block* again = factory->create();
        ref_ptr<archive_stream> r2 = archive_reader_create({}, clamped.data(), uint32_t(clamped.size()));
        again->load_props(*r2, 20);
        EXPECT_EQ(saved_props(*again), clamped);
        delete again;
    } else {
        EXPECT_EQ(saved_props(*back), first);
    }
    delete back;
    delete b;
}

TEST_P(block_rows, clonesSaveTheSameAndFireIntoTheSameInputsFromTheirOwnStorage) {
    global_heap& heap = *global_heap::instance();
    vs_test::fan_block sink;
    {
        // The archive pools and the string pool keep what a first save takes.
        vs_block* warm = factory->create();
        saved_props(*warm);
        delete warm;
    }
    const uint64_t before = heap.allocation_count();
    vs_block* b = factory->create();
    // Three links per pin put every list on the heap.
    for (const pin_ref& p : outputs_of(*b)) {
        pin_output& pin = *static_cast<pin_output*>(p.pin);
        pin.push(&sink.in[0]);
        pin.push(&sink.in[1]);
        pin.push(&sink.in[0]);
    }
    const uint64_t linked = heap.allocation_count();
    vs_block* c = factory->clone(b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->class_id(), b->class_id());
    EXPECT_EQ(c->owner(), nullptr);
    EXPECT_EQ(saved_props(*c), saved_props(*b));
    {
        const std::vector<pin_ref> from = outputs_of(*b), to = outputs_of(*c);
        ASSERT_EQ(from.size(), to.size());
        for (size_t i = 0; i < from.size(); ++i) {
            const pin_output& s = *static_cast<pin_output*>(from[i].pin);
            const pin_output& d = *static_cast<pin_output*>(to[i].pin);
            EXPECT_EQ(to[i].name, from[i].name);
            // The path graph's clone builds its edges anew, every output unwired.
            if (GetParam() == "actions/graph_path") {
                EXPECT_TRUE(d.empty()) << to[i].name;
                continue;
            }
            ASSERT_EQ(d.size(), 3u) << to[i].name;
            EXPECT_NE(d.begin(), s.begin()) << to[i].name << " shares its source's storage";
            for (uint32_t k = 0; k < 3; ++k)
                EXPECT_EQ(d.at(k), s.at(k));
        }
        for (const pin_ref& in : inputs_of(*c))
            EXPECT_EQ(static_cast<vs_block*>(static_cast<delegate*>(in.pin)->target())->self(), c)
                << in.name << " calls another block";
    }
    delete c;
    EXPECT_EQ(heap.allocation_count(), linked) << "the clone left memory behind";
    delete b;
    EXPECT_EQ(heap.allocation_count(), before);
}

INSTANTIATE_TEST_SUITE_P(registered, block_rows, ::testing::ValuesIn(built_rows()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string n;
                             for (char ch : i.param)
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

} // namespace
