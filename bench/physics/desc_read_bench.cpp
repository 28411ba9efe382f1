// Reading a physics description of about 5 MB, mostly mesh arrays, into its records, against
// copying the same bytes into heap buffers of the same sizes: the cost of the records' field
// reads, count checks and allocations on top of the copies a loader cannot avoid.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory/global_heap.h"
#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/desc_sdk.h"

namespace {

// Builds one description in memory, with 20 meshes and a small jointed model, and serves the same
// bytes to both benchmarks. One parses them into fresh records; the other allocates, copies and
// frees buffers of the mesh arrays' sizes. Both report throughput against the full file length, so
// their rates compare directly.
constexpr uint32_t mesh_count = 20;
constexpr uint32_t vertices_per_mesh = 10000;
constexpr uint32_t triangles_per_mesh = 10000;
constexpr uint32_t cooked_per_mesh = 16384;

struct description_file {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> buffer_sizes; // every array the records allocate, in file order
};

// Builds the file on the first call and returns the same static object afterwards; empty bytes
// mean it is not built yet. The setup therefore falls before the callers' timed loops.
const description_file& file() {
    static description_file f;
    if (!f.bytes.empty()) return f;
    std::vector<float> points(vertices_per_mesh * 3);
    std::vector<uint32_t> indices(triangles_per_mesh * 3);
    std::vector<uint8_t> cooked(cooked_per_mesh, 7);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = float(i) * 0.01f;
    // The 30,000 indices wrap at 10,000, so each one names an existing vertex.
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint32_t(i % vertices_per_mesh);
    NX_SDK_DESC d;
    for (uint32_t m = 0; m < mesh_count; ++m) {
        NX_TRIANGLE_MESH_DESC* t = new NX_TRIANGLE_MESH_DESC;
        t->vertex_count = vertices_per_mesh;
        t->point_stride = 12;
        t->points = points.data();
        t->triangle_count = triangles_per_mesh;
        t->triangle_stride = 12;
        t->triangles = indices.data();
        t->cooked_size = cooked_per_mesh;
        // Each record gets its own heap copy of the cooked bytes, which stays with it. The points
        // and triangles are instead borrowed from the local vectors shared by all meshes.
        t->cooked_data = static_cast<uint8_t*>(mem_alloc(cooked_per_mesh));
        std::memcpy(t->cooked_data, cooked.data(), cooked_per_mesh);
        d.triangle_meshes.add(t);
        // One mesh adds 120,000 + 120,000 + 16,384 = 256,384 bytes, so the 20 meshes come to
        // 5,127,680.
        f.buffer_sizes.push_back(vertices_per_mesh * 12);
        f.buffer_sizes.push_back(triangles_per_mesh * 12);
        f.buffer_sizes.push_back(cooked_per_mesh);
    }
    NX_COLLECTION_DESC* model = new NX_COLLECTION_DESC;
    for (int a = 0; a < 16; ++a) {
        NX_ACTOR_DESC* actor = new NX_ACTOR_DESC;
        actor->has_body = 1;
        actor->mass = 1;
        NX_SHAPE_DESC* box = new NX_SHAPE_DESC(px::geometry_type::box);
        box->geometry.half_extents = {0.1f, 0.1f, 0.1f};
        actor->shapes.add(box);
        model->actors.add(actor);
    }
    // Joins the 16 actors in a chain: joint 0 links actors 0 and 1, joint 14 links 14 and 15. The
    // actors are looked up by index, so they must be added first.
    for (int j = 0; j < 15; ++j) {
        NX_D6_JOINT_DESC* joint = new NX_D6_JOINT_DESC;
        joint->ref_actor = model->actors[uint32_t(j)];
        joint->attached_actor = model->actors[uint32_t(j + 1)];
        model->joints.add(joint);
    }
    d.models.add(model);
    binary_desc_stream s;
    // This reference keeps the target alive past the writing, so its bytes can be copied out
    // below.
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    s.begin_write(ref_ptr<file_writer>(target.get()));
    d.write(s, nullptr);
    f.bytes.assign(target->bytes(), target->bytes() + target->length());
    // The records keep pointers to these arrays only while writing.
    for (NX_TRIANGLE_MESH_DESC* t : d.triangle_meshes)
        t->points = t->triangles = nullptr;
    return f;
}

void desc_read_ours(benchmark::State& state) {
    const description_file& f = file();
    for (auto _ : state) {
        binary_desc_stream s;
        desc_memory_block block{f.bytes.data(), uint32_t(f.bytes.size())};
        s.open(nullptr, false, &block);
        // Declared inside the loop so that each pass allocates all its arrays anew and also pays
        // for freeing them, as the baseline does.
        NX_SDK_DESC d;
        const uint32_t result = d.read(s, nullptr);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(d.triangle_meshes[0]->points);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void desc_read_baseline(benchmark::State& state) {
    const description_file& f = file();
    std::vector<void*> buffers(f.buffer_sizes.size());
    for (auto _ : state) {
        size_t at = 0;
        // Takes the sizes one after another from the start of the file without looking for where
        // each array really begins; only the amount copied matters. The arrays are all part of the
        // file, so `at` stays within it.
        for (size_t i = 0; i < buffers.size(); ++i) {
            buffers[i] = mem_alloc(f.buffer_sizes[i]);
            std::memcpy(buffers[i], f.bytes.data() + at, f.buffer_sizes[i]);
            at += f.buffer_sizes[i];
        }
        benchmark::DoNotOptimize(buffers.data());
        // Frees only once every buffer is filled, so all of them are live together, as the arrays
        // of a loaded description are.
        for (void* b : buffers)
            mem_free(b);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

} // namespace

BENCHMARK(desc_read_ours);
BENCHMARK(desc_read_baseline);
