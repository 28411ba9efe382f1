// Making blocks from stored records: 500 records of the registered classes, each made through its
// class id (a binary search of the registry, the factory's create, the class's loader), against
// the class named by its text in a std::map of std::function makers with the same loaders. And one
// clone: a block of three pins with two links each and three names, copied by its member list,
// against std::vector and std::string members copied by the compiler.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "vs/registry/block_table.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t records = 500;

struct stored_record {
    int32_t class_id;
    std::string name;
    std::vector<uint8_t> bytes;
};

// Built classes' records as they save a fresh block: 500 spread evenly over the whole table (round
// it again while it holds fewer).
const std::vector<stored_record>& zoo_records() {
    static const std::vector<stored_record> all = [] {
        register_script_blocks();
        std::vector<stored_record> out;
        std::vector<const block_table_row*> built;
        for (uint32_t i = 0; i < block_table_size; ++i)
            if (block_table[i].built) built.push_back(&block_table[i]);
        for (uint32_t i = 0; i < records && !built.empty(); ++i) {
            const size_t at = built.size() >= records ? size_t(i) * built.size() / records : i % built.size();
            const block_table_row& row = *built[at];
            stored_record r{int32_t(make_clsid(row.name)), row.name, {}};
            block_factory* f = block_registry::instance().find(r.class_id);
            std::unique_ptr<vs_block> b(f->create());
            storage_ref storage(memory_writer::create());
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
            b->save_props(*w);
            w->finish();
            r.bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

void make_and_load(vs_block* b, const stored_record& r) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, r.bytes.data(), uint32_t(r.bytes.size()));
    b->load_props(*ar, 20);
    benchmark::DoNotOptimize(b);
    delete b;
}

void create_script_ours(benchmark::State& state) {
    const std::vector<stored_record>& zoo = zoo_records();
    for (auto _ : state)
        for (const stored_record& r : zoo)
            make_and_load(block_registry::instance().find(r.class_id)->create(), r);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(zoo.size()));
}

void create_script_baseline(benchmark::State& state) {
    const std::vector<stored_record>& zoo = zoo_records();
    std::map<std::string, std::function<vs_block*()>> makers;
    for (const stored_record& r : zoo) {
        block_factory* f = block_registry::instance().find(r.class_id);
        makers.emplace(r.name, [f] { return f->create(); });
    }
    for (auto _ : state)
        for (const stored_record& r : zoo)
            make_and_load(makers.find(r.name)->second(), r);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(zoo.size()));
}

BENCHMARK(create_script_ours);
BENCHMARK(create_script_baseline);

// ---- one clone -----------------------------------------------------------------------------------

struct listed_block final : vs_block {
    pin_output a, b, c;
    str_shared first, second, third;
    template <class F> void fields(F& f) {
        f.pin(a);
        f.pin(b);
        f.pin(c);
        f.prop("first", first);
        f.prop("second", second);
        f.prop("third", third);
    }
    void copy_from(const listed_block& o) {
        set_class_id(o.class_id());
        fields_copy(*this, o);
    }
};

struct plain_block {
    std::vector<void*> a, b, c;
    std::string first, second, third;
};

void clone_block_ours(benchmark::State& state) {
    void* inputs[2] = {&inputs[0], &inputs[1]};
    listed_block source;
    for (pin_output* p : {&source.a, &source.b, &source.c}) {
        p->push(inputs[0]);
        p->push(inputs[1]);
    }
    source.first = str_shared("entities/entity player");
    source.second = str_shared("actions/engine/console echo");
    source.third = str_shared("triggers/zone/generic");
    block_factory_of<listed_block> factory;
    for (auto _ : state) {
        vs_block* copy = factory.clone(&source);
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
}

void clone_block_baseline(benchmark::State& state) {
    void* inputs[2] = {&inputs[0], &inputs[1]};
    plain_block source;
    for (std::vector<void*>* p : {&source.a, &source.b, &source.c}) {
        p->push_back(inputs[0]);
        p->push_back(inputs[1]);
    }
    source.first = "entities/entity player";
    source.second = "actions/engine/console echo";
    source.third = "triggers/zone/generic";
    for (auto _ : state) {
        plain_block* copy = new plain_block(source);
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
}

BENCHMARK(clone_block_ours);
BENCHMARK(clone_block_baseline);

} // namespace
