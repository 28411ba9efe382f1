/*
 * Checks how ph_model_library turns a model name into a prepared model, by two routes. In engine
 * states 1 and 4, or for a loose file, get reads through file_source and returns the model at
 * once. For a packed file in the default state 8, get returns null, an I/O thread fetches the
 * bytes through read_for_io, and the waiting forms are told once the model is prepared. Most tests
 * put their files in one map that both routes read under files_mutex. Tests of the second route
 * call start_io first and then drive the queue with settle, or let clear wait for the reads.
 */
#include "testing/io_file_function.h"
#include "testing/packed_tree_files.h"
#include "core/async/async_queue.h"
#include "core/compression/lz4_wrappers.h"
#include "core/memory/global_heap.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_mesh.h"
#include "physics/tests/desc_test_support.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/physics_world.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// State 8 is what the background tests run in; tests that want get to read at once set 1 or 4. The
// queue stays null until start_io makes one.
struct model_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    uint32_t engine_state() const override { return state; }
    async_queue* io_queue() const override { return queue; }
    uint32_t state = 8;
    async_queue* queue = nullptr;
};

// The files of the test, packed or loose; the I/O threads read the same ones, those named in
// `lz4_stored` as the archive stores them compressed (one LZ4 block).
std::mutex files_mutex;
// The bool is true for a packed file and false for a loose one.
std::map<std::string, std::pair<desc_test::bytes, bool>> files;
std::set<std::string> lz4_stored;

// Runs on the I/O threads. It reports 0 in unpacked for plain bytes, or the full size when the
// bytes are an LZ4 block that still has to be unpacked. A file that is not in the map makes the
// read fail.
bool read_for_io(const char* path, io_bytes** out, uint32_t* unpacked) {
    // Held to the end, because plain refers into the map and a put from the test thread could
    // replace those bytes during the copy.
    std::lock_guard<std::mutex> g(files_mutex);
    auto it = files.find(path);
    if (it == files.end()) return false;
    const desc_test::bytes& plain = it->second.first;
    const uint32_t n = uint32_t(plain.size());
    if (!lz4_stored.count(path)) {
        io_bytes* b = io_bytes::create(n);
        if (!b) return false;
        std::memcpy(b->data(), plain.data(), n);
        *out = b;
        *unpacked = 0;
        return true;
    }
    std::vector<uint8_t> block(lz4_block_bound_framed(n));
    const uint32_t packed = lz4_block_compress(plain.data(), n, block.data());
    // A packed size of 0 means that the compression failed; it then counts as a failed read, not
    // as an empty file.
    io_bytes* b = packed ? io_bytes::create(packed) : nullptr;
    if (!b) return false;
    std::memcpy(b->data(), block.data(), packed);
    *out = b;
    *unpacked = n;
    return true;
}

// The direct route: reads on the thread that calls it and notes the path of every request,
// including those that fail.
struct file_source final : collision_form_files {
    std::vector<std::string> reads;
    // Runs at each read, before it: what other threads do while a file is being read.
    std::function<void(const char*)> while_reading;
    bool read(const char* path, bool packed_only, u_vector32<uint8_t>& out) override {
        // Called before the lock is taken, so the hook may wait for another thread without keeping
        // that thread from the files.
        if (while_reading) while_reading(path);
        std::lock_guard<std::mutex> g(files_mutex);
        reads.push_back(path);
        auto it = files.find(path);
        // A loose file asked for as packed fails in the same way as a missing one.
        if (it == files.end() || (packed_only && !it->second.second)) return false;
        // The caller's buffer may hold older bytes, and the loop below only appends.
        out.clear();
        for (uint8_t b : it->second.first)
            out.push_back(b);
        return true;
    }
};

// A model of one material (the given values) and one body with a box of that material.
desc_test::bytes model_bytes(float dynamic_friction = 0.4f, float restitution = 0.2f,
                             uint16_t shape_material = 1) {
    NX_SDK_DESC d;
    auto* c = new NX_COLLECTION_DESC;
    auto* m = new NX_MATERIAL_DESC;
    // The shape refers to its material by this index and not by its position in the list. The
    // default shape_material of 1 matches it, while another value gives a shape whose material the
    // model does not list.
    m->index = 1;
    m->static_friction = 0.5f;
    m->dynamic_friction = dynamic_friction;
    m->restitution = restitution;
    c->materials.add(m);
    auto* a = new NX_ACTOR_DESC;
    a->name = str_shared("crate_00000000");
    auto* s = new NX_SHAPE_DESC(px::geometry_type::box);
    s->geometry.half_extents = {0.5f, 0.5f, 0.5f};
    s->material_index = shape_material;
    a->shapes.add(s);
    c->actors.add(a);
    d.models.add(c);
    // Goes through the written form, so the tests exercise the library's reader and not just the
    // structures built here.
    return desc_test::write_desc(d);
}

// A form that notes when the model it waited for is ready.
struct waiting_form final : cform {
    // Keeps a reference to the vector, which must outlive the form. Several forms share one
    // vector, so it shows the sequence in which they were told.
    waiting_form(std::vector<int>& order, int id) : cform(kind_proxy), order_(order), id_(id) {}
    // These overrides give neutral answers; the library tests depend on on_model_ready alone.
    bool ray_test(const collision_ray&, const ray_hit_sink&) const override { return false; }
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return false; }
    bool is_ray_testable() const override { return false; }
    void on_model_ready() override { order_.push_back(id_); }
    std::vector<int>& order_;
    int id_;
};

// Names the form to be told when the model is ready. Tests with nobody to tell pass an empty
// waiter instead.
ph_model_waiter waiter_of(cform* f) {
    ph_model_waiter w;
    w.form.set_object(f);
    return w;
}

class model_library : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // The map and the set are globals, so the files of the test before would otherwise
            // still be found.
            std::lock_guard<std::mutex> g(files_mutex);
            files.clear();
            lz4_stored.clear();
        }
        world = std::make_unique<cnx_world>(services);
        ASSERT_TRUE(world->init());
        // Kept so that TearDown can put the former global world back.
        saved = g_physics_world;
        g_physics_world = world.get();
        ASSERT_TRUE(world->create_scene(false));
        lib = world->models();
        // Set anew for each test, since the world and its library are new as well.
        lib->set_files(source);
    }
    void TearDown() override {
        // The world is closed while the global still points to it. The global is then restored
        // before the object is destroyed, so it never points to a dead world.
        world->release_level(true, true);
        world->shutdown();
        g_physics_world = saved;
        world.reset();
        if (services.queue) {
            // The threads must have ended before the queue they work on is deleted.
            services.queue->stop_threads();
            delete services.queue;
        }
        // Done last, when no I/O thread is left that could still call the reader.
        test_support::set_io_file_reader(nullptr);
    }
    // Replaces a file of the same path. Files count as packed unless the caller says otherwise.
    void put(const std::string& path, desc_test::bytes b, bool packed = true) {
        std::lock_guard<std::mutex> g(files_mutex);
        files[path] = {std::move(b), packed};
    }
    void start_io() {
        // The reader is in place before the threads start, so the first read already finds it.
        test_support::set_io_file_reader(&read_for_io);
        services.queue = async_queue::create();
        services.queue->start_threads();
    }
    // Until every read has come back and been prepared.
    void settle() {
        // The time limit keeps a lost read from hanging the run. On a timeout this simply returns,
        // and the checks after it fail.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lib->pending_count() && std::chrono::steady_clock::now() < until) {
            // Two steps are needed: finished reads are first handed over on this thread, and
            // process_ready then prepares their models and tells the waiters.
            services.queue->dispatch_completed(100);
            lib->process_ready();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    model_services services;
    file_source source;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
    ph_model_library* lib = nullptr;
};

TEST_F(model_library, while_a_map_or_a_saved_game_loads_a_model_is_read_at_once_and_kept) {
    for (uint32_t state : {1u, 4u}) {
        // Without this the second pass would find the model of the first one and read nothing in
        // its own state.
        world->models()->clear();
        services.state = state;
        put("content\\meshes\\props\\crate.pbi33x", model_bytes());
        const str_shared name("props\\crate");
        ph_model* m = lib->get(name, {});
        ASSERT_NE(m, nullptr) << state;
        ASSERT_NE(m->holder, nullptr);
        EXPECT_EQ(lib->last(), m);
        // The same pointer shows that the model was kept; reading it again would have made another
        // one.
        EXPECT_EQ(lib->get(name, {}), m) << "found again";
        EXPECT_EQ(lib->loaded_count(), 1u);
        // Prepared: the shape has the SDK material of its index.
        NX_SHAPE_DESC* shape = m->holder->desc()->models[0]->actors[0]->shapes[0];
        ASSERT_NE(shape->material, nullptr);
        // 0.4 is the default dynamic friction of model_bytes, so the value came from the file into
        // the SDK material.
        EXPECT_FLOAT_EQ(shape->material->dynamic_friction(), 0.4f);
    }
}

// A shape whose material index the model does not list takes material 0, with a line.
TEST_F(model_library, a_shapes_unknown_material_index_takes_material_zero_with_a_line) {
    services.state = 1;
    test_support::log_recorder log;
    // The shape asks for index 5 while the single material listed has index 1, which is where both
    // numbers in the log line come from.
    put("content\\meshes\\props\\crate.pbi33x", model_bytes(0.4f, 0.2f, 5));
    ph_model* m = lib->get(str_shared("props\\crate"), {});
    ASSERT_NE(m, nullptr);
    NX_SHAPE_DESC* shape = m->holder->desc()->models[0]->actors[0]->shapes[0];
    EXPECT_EQ(shape->material, world->default_material(0));
    EXPECT_TRUE(log.contains("material index 5 of a shape of [crate_00000000] is not among its 1 materials; "
                             "material 0 used"));
}

// A model read at once is read outside the library's lock: another thread finds a loaded model
// meanwhile.
TEST_F(model_library, another_thread_finds_a_loaded_model_while_one_is_read) {
    services.state = 1;
    put("content\\meshes\\props\\crate.pbi33x", model_bytes());
    put("content\\meshes\\props\\barrel.pbi33x", model_bytes(0.3f));
    // Loaded before the hook is set, so this read does not start the second thread.
    ph_model* crate = lib->get(str_shared("props\\crate"), {});
    ASSERT_NE(crate, nullptr);
    std::atomic<bool> found{false}, gave_up{false};
    ph_model* seen = nullptr;
    std::thread other;
    // Runs on the test thread, inside the get for the barrel. It ignores other paths, and
    // joinable() keeps a repeated read of the barrel from starting a second thread.
    source.while_reading = [&](const char* path) {
        if (!std::strstr(path, "barrel") || other.joinable()) return;
        other = std::thread([&] {
            seen = lib->get(str_shared("props\\crate"), {});
            found = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Spins until the lookup is done or five seconds are over. If the library held its lock
        // during the read, the lookup could not finish, and the limit turns that deadlock into
        // gave_up being true.
        while (!found && !(gave_up = std::chrono::steady_clock::now() > until))
            std::this_thread::yield();
    };
    ph_model* barrel = lib->get(str_shared("props\\barrel"), {});
    // The hook refers to local variables of this test, so it must not stay behind in the source.
    source.while_reading = nullptr;
    // Joined once the read is over: a lookup held up by it ends then.
    ASSERT_TRUE(other.joinable());
    // Only after the join may seen be read, since the other thread writes it without a lock.
    other.join();
    EXPECT_FALSE(gave_up) << "the other thread waited for the read";
    EXPECT_EQ(seen, crate);
    ASSERT_NE(barrel, nullptr);
    EXPECT_EQ(lib->get(str_shared("props\\barrel"), {}), barrel) << "kept";
    EXPECT_EQ(lib->loaded_count(), 2u);
}

TEST_F(model_library, a_name_gives_its_file_with_the_extension_replaced) {
    services.state = 1;
    // The name is cut at its dot even when the dot stands in a folder name: props.v2\crate loses
    // everything from .v2 on and becomes props.pbi33x. A name without a dot just gets the
    // extension added.
    struct row {
        const char* name;
        const char* path;
    } rows[] = {{"barrel.model", "content\\meshes\\barrel.pbi33x"},
                {"props\\crate", "content\\meshes\\props\\crate.pbi33x"},
                {"props.v2\\crate", "content\\meshes\\props.pbi33x"}};
    for (const row& r : rows) {
        // Emptied for each row, so that the last path noted belongs to this name.
        source.reads.clear();
        put(r.path, model_bytes());
        ASSERT_NE(lib->get(str_shared(r.name), {}), nullptr) << r.name;
        ASSERT_FALSE(source.reads.empty());
        EXPECT_EQ(source.reads.back(), r.path);
    }
}

TEST_F(model_library, a_missing_file_gives_a_new_empty_model_each_time_and_a_refused_one_is_kept_empty) {
    services.state = 1;
    ph_model* a = lib->get(str_shared("props\\gone"), {});
    ph_model* b = lib->get(str_shared("props\\gone"), {});
    ASSERT_TRUE(a && b);
    // Nothing is kept for a missing file: each request gets a new model with a null holder, and
    // the loaded count stays at 0.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->holder, nullptr);
    EXPECT_EQ(lib->loaded_count(), 0u);

    test_support::log_recorder log;
    // Nine bytes that do not form a description. Unlike a missing file, this one is found and
    // refused, so the empty model is kept and the second request returns it.
    put("content\\meshes\\props\\broken.pbi33x", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ph_model* c = lib->get(str_shared("props\\broken"), {});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->holder, nullptr) << "no half-read description";
    EXPECT_EQ(lib->get(str_shared("props\\broken"), {}), c) << "kept";
    EXPECT_TRUE(log.contains("content\\meshes\\props\\broken.pbi33x"));
}

TEST_F(model_library, bad_values_are_corrected_when_a_model_is_prepared) {
    services.state = 1;
    // Friction -1 must become 0 and restitution 2 must become 1, both in the description itself.
    put("content\\meshes\\props\\bad.pbi33x", model_bytes(-1, 2));
    test_support::log_recorder log;
    ph_model* m = lib->get(str_shared("props\\bad"), {});
    ASSERT_TRUE(m && m->holder);
    const NX_MATERIAL_DESC& md = *m->holder->desc()->models[0]->materials[0];
    EXPECT_EQ(md.dynamic_friction, 0.0f);
    EXPECT_EQ(md.restitution, 1.0f);
    EXPECT_TRUE(log.has_line("![PhysX]  Detected invalid material creation params! Physic model: "
                             "[content\\meshes\\props\\bad.pbi33x]"));
}

// A static plate: one triangle mesh that a shape of a static actor names.
desc_test::bytes plate_model() {
    NX_SDK_DESC d;
    // The description takes bare pointers to these arrays, so they must stay alive until
    // write_desc has run.
    static const float points[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The order 0, 2, 1 makes the plate face up: (0,0,1) x (1,0,0) = (0,1,0).
    static const uint16_t tris[3] = {0, 2, 1};
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    auto* t = new NX_TRIANGLE_MESH_DESC;
    t->vertex_count = 3;
    // Three floats of 4 bytes per point; the triangle stride of 6 below is three 16-bit indices.
    t->point_stride = 12;
    t->points = const_cast<float*>(points);
    t->triangle_count = 1;
    t->triangle_stride = 6;
    t->triangles = const_cast<uint16_t*>(tris);
    t->flags = desc_mesh_16bit_indices;
    // Cooked twice: the call without a buffer gives the size, and the second one fills a buffer of
    // exactly that size.
    t->cooked_size = uint32_t(px::cook_triangle_mesh(v, 3, tris, 1, nullptr, 0));
    t->cooked_data = static_cast<uint8_t*>(mem_alloc(t->cooked_size));
    px::cook_triangle_mesh(v, 3, tris, 1, t->cooked_data, t->cooked_size);
    d.triangle_meshes.add(t);
    auto* c = new NX_COLLECTION_DESC;
    auto* a = new NX_ACTOR_DESC;
    a->name = str_shared("ground");
    auto* s = new NX_SHAPE_DESC(px::geometry_type::triangle_mesh);
    // Points to the same mesh that was added to the description's list, so the written file holds
    // a reference to it and not a second mesh.
    s->triangle_mesh = t;
    a->shapes.add(s);
    c->actors.add(a);
    d.models.add(c);
    return desc_test::write_desc(d);
}

TEST_F(model_library, a_models_triangle_meshes_are_shared_by_its_path) {
    services.state = 1;
    put("content\\meshes\\props\\plate.pbi33x", plate_model());
    // Taken before the load, so the check counts just the entry that this model adds.
    const uint32_t before = world->mesh_cache()->size();
    ph_model* m = lib->get(str_shared("props\\plate"), {});
    ASSERT_TRUE(m && m->holder);
    NX_SHAPE_DESC* shape = m->holder->desc()->models[0]->actors[0]->shapes[0];
    ASSERT_NE(shape->geometry.mesh, nullptr);
    EXPECT_EQ(shape->geometry.mesh->triangle_count(), 1u);
    EXPECT_EQ(world->mesh_cache()->size(), before + 1);
    px::triangle_mesh* first = shape->geometry.mesh;
    // Read again after the library let go: the same mesh, from the same cache entry.
    lib->clear();
    m = lib->get(str_shared("props\\plate"), {});
    ASSERT_TRUE(m && m->holder);
    // The same address after clear shows that the cache entry outlived the library's own models
    // and was found again.
    EXPECT_EQ(m->holder->desc()->models[0]->actors[0]->shapes[0]->geometry.mesh, first);
    EXPECT_EQ(world->mesh_cache()->size(), before + 1);
}

TEST_F(model_library, requests_during_a_read_wait_and_are_told_in_order) {
    start_io();
    put("content\\meshes\\props\\crate.pbi33x", model_bytes());
    std::vector<int> order;
    // The references keep both forms alive until they have been told.
    ref_ptr<waiting_form> first(new waiting_form(order, 1)), second(new waiting_form(order, 2));
    const str_shared name("props\\crate");
    // Null means that the read is under way; the form is told later.
    EXPECT_EQ(lib->get(name, waiter_of(first.get())), nullptr);
    // Joins the read already started for this name instead of asking for the file again.
    EXPECT_EQ(lib->get(name, waiter_of(second.get())), nullptr);
    EXPECT_EQ(lib->pending_count(), 1u) << "one read for both";
    settle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The read is over, so the same call now returns the model at once.
    ph_model* m = lib->get(name, {});
    ASSERT_TRUE(m && m->holder);
    EXPECT_EQ(lib->last(), m);
}

// The I/O threads unpack what the archive stores compressed before the model is read.
TEST_F(model_library, a_read_through_the_io_threads_gives_the_model_stored_plain_or_compressed) {
    // The two frictions differ, so a model that got the bytes of the other file would be noticed.
    struct row {
        const char* name;
        bool lz4;
        float friction;
    } rows[] = {{"props\\plain", false, 0.3f}, {"props\\packed", true, 0.6f}};
    start_io();
    for (const row& r : rows) {
        const std::string path = std::string("content\\meshes\\") + r.name + ".pbi33x";
        put(path, model_bytes(r.friction));
        if (r.lz4) {
            std::lock_guard<std::mutex> g(files_mutex);
            // Marked before get is called, because an I/O thread may pick up the read right away.
            lz4_stored.insert(path);
        }
        EXPECT_EQ(lib->get(str_shared(r.name), {}), nullptr) << r.name << ": read by the I/O threads";
    }
    EXPECT_EQ(lib->pending_count(), 2u);
    settle();
    for (const row& r : rows) {
        ph_model* m = lib->get(str_shared(r.name), {});
        ASSERT_TRUE(m && m->holder) << r.name;
        ASSERT_EQ(m->holder->desc()->models[0]->materials.size(), 1u) << r.name;
        EXPECT_FLOAT_EQ(m->holder->desc()->models[0]->materials[0]->dynamic_friction, r.friction) << r.name;
    }
}

TEST_F(model_library, clear_waits_for_the_reads_tells_their_waiters_and_leaves_nothing) {
    start_io();
    put("content\\meshes\\props\\a.pbi33x", model_bytes());
    put("content\\meshes\\props\\b.pbi33x", model_bytes());
    std::vector<int> order;
    ref_ptr<waiting_form> fa(new waiting_form(order, 1)), fb(new waiting_form(order, 2));
    EXPECT_EQ(lib->get(str_shared("props\\a"), waiter_of(fa.get())), nullptr);
    EXPECT_EQ(lib->get(str_shared("props\\b"), waiter_of(fb.get())), nullptr);
    // Called without settle: clear itself has to finish the outstanding reads.
    lib->clear();
    // Only the number of notices is checked, since two separate reads may finish in either order.
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(lib->pending_count(), 0u);
    EXPECT_EQ(lib->loaded_count(), 0u);
    EXPECT_EQ(lib->last(), nullptr);
}

TEST_F(model_library, a_loose_file_is_read_at_once_even_while_the_game_runs) {
    start_io();
    // The last argument marks the file as loose. The I/O threads are running and the state is
    // still 8, yet get must return the finished model and leave nothing pending.
    put("content\\meshes\\props\\loose.pbi33x", model_bytes(), false);
    ph_model* m = lib->get(str_shared("props\\loose"), {});
    ASSERT_TRUE(m && m->holder);
    EXPECT_EQ(lib->pending_count(), 0u);
}

} // namespace

#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/descriptions/desc_joint.h"

namespace {

TEST_F(model_library, the_packed_fixtures_load_bound_to_bones_and_corrected) {
    vfs tree("content/demo/");
    // Stops here with a clear message if the content is absent, rather than failing on a missing
    // model below.
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    test_support::packed_tree_files packed(&tree);
    lib->set_files(packed);
    services.state = 1;
    ph_model* dummy = lib->get(str_shared("characters\\yard_dummy"), {});
    ASSERT_TRUE(dummy && dummy->holder);
    const NX_COLLECTION_DESC& c = *dummy->holder->desc()->models[0];
    ASSERT_EQ(c.actors.size(), 3u);
    const char* bones[3] = {"spine", "head", "l_arm"};
    for (uint32_t i = 0; i < 3; ++i) {
        char bone[256];
        // The bone name is worked out from the actor's name together with the model's name, and
        // written into the caller's buffer.
        ASSERT_TRUE(actor_bone_name(c.actors[i]->name.c_str(), "characters\\yard_dummy", bone)) << i;
        EXPECT_STREQ(bone, bones[i]);
        EXPECT_NE(c.actors[i]->shapes[0]->material, nullptr) << "prepared";
    }

    test_support::log_recorder log;
    ph_model* bad = lib->get(str_shared("props\\yard_bad"), {});
    ASSERT_TRUE(bad && bad->holder);
    const NX_COLLECTION_DESC& b = *bad->holder->desc()->models[0];
    EXPECT_EQ(b.materials[0]->dynamic_friction, 0.0f);
    EXPECT_EQ(b.materials[0]->restitution, 1.0f);
    // The cast holds because the first joint of this fixture is a D6 joint.
    const auto& j = *static_cast<const NX_D6_JOINT_DESC*>(b.joints[0]);
    // The limits come out clamped: the swing at PI/2 and the twist at -PI and PI.
    EXPECT_FLOAT_EQ(j.swing1_limit.value, 1.5707964f);
    EXPECT_FLOAT_EQ(j.twist_limit.low.value, -3.1415927f);
    EXPECT_FLOAT_EQ(j.twist_limit.high.value, 3.1415927f);
    int joint_lines = 0;
    // Matched by their beginning, since each line goes on with a joint index and a text of its
    // own. Three lines go with the three limits checked above.
    for (const std::string& l : log.lines())
        if (l.rfind("!E1 Invalid joint! Model: [content\\meshes\\props\\yard_bad.pbi33x]", 0) == 0)
            ++joint_lines;
    EXPECT_EQ(joint_lines, 3);
}

} // namespace
