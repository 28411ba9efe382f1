// A soft entity's configuration is the cloth settings word its cloth shell is made with.
#include <gtest/gtest.h>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_factory.h"
#include "physics/shells/shell_owner.h"
#include "physics/shells/shell_reuse_cache.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "urender/models/soft_cloth_mesh.h"
#include "urender/models/visual.h"
#include "testing/archive_bytes.h"

namespace {

struct soft_entity_config : game_test::factory_fixture {
    // The cast is checked with EXPECT, so a wrong class is reported here while the object is still
    // returned. Callers keep the returned reference for as long as they use the raw pointer they
    // cast from it.
    template <class T> ref_ptr<uobject> make(const char* clsid) {
        ref_ptr<uobject> made(create_entity(make_clsid(clsid), static_data_key_none));
        EXPECT_NE(uobject_cast<T>(made.get()), nullptr);
        return made;
    }
};

TEST_F(soft_entity_config, settingsSurviveTheirOwnWriterBitByBit) {
    // The low sixteen bits hold the collision group and the named flags are joined to it. The
    // words cover a group with flags, flags without a group, and a group with all its bits set and
    // no flag named, so a group that spilled into the flags would show.
    const uint32_t words[] = {
        0x1234 | cloth_setting_self_collision | cloth_setting_auto_constrain,
        7 | cloth_setting_no_collision | cloth_setting_two_way,
        cloth_setting_gravity | cloth_setting_pin,
        0xFFFF,
    };
    for (uint32_t word : words) {
        ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
        soft_entity* s = uobject_cast<soft_entity>(a.get());
        s->settings = word;
        // Quarters and halves are exact in binary floating point, which lets the comparisons after
        // loading use plain equality.
        s->two_way_clg_factor = 0.25f;
        s->attach_clg_factor = 0.5f;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0x11, [&](archive_stream& w) { s->save_config(w); });

        ref_ptr<uobject> b = make<soft_entity>("SOFT_ENTITY");
        soft_entity* t = uobject_cast<soft_entity>(b.get());
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        // Version 12 is the form the writer produces, attach factor included. The reader is tested
        // first, so a null one fails the assertion instead of being dereferenced.
        ASSERT_TRUE(r && t->load_config(*r, 12)) << std::hex << word;
        EXPECT_EQ(t->settings, word);
        EXPECT_EQ(t->two_way_clg_factor, 0.25f);
        EXPECT_EQ(t->attach_clg_factor, 0.5f);
        EXPECT_NE(t->state_flags & uobject_active, 0u);
    }
}

TEST_F(soft_entity_config, anOlderConfigurationHasNoAttachFactor) {
    ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [&](archive_stream& w) {
        // The qualified call writes the base's part alone and bypasses the soft entity's own
        // writer. The keys of the older form then follow by hand, ending at auto_constrain with no
        // attach factor.
        s->uobject::save_config(w);
        uint16_t group = 3;
        bool off = false, on = true;
        float factor = 0.75f;
        io(w, "collision_group", group);
        io(w, "self_collision", off), io(w, "disable_collision", off), io(w, "apply_gravity", on);
        io(w, "two_way_collision", off), io(w, "auto_attach", off);
        io(w, "two_way_clg_factor", factor);
        io(w, "auto_constrain", on);
    });
    ref_ptr<uobject> b = make<soft_entity>("SOFT_ENTITY");
    soft_entity* t = uobject_cast<soft_entity>(b.get());
    // A value that no loader would choose is planted first, so the 0.01 expected below proves that
    // version 11 assigns a default and does not merely leave the field alone.
    t->attach_clg_factor = 9.0f;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && t->load_config(*r, 11));
    // The group written was 3, and gravity and auto constrain were the switches written as on, so
    // the word is rebuilt from those and holds no bit for the switches written as off.
    EXPECT_EQ(t->settings, 3u | cloth_setting_gravity | cloth_setting_auto_constrain);
    EXPECT_EQ(t->two_way_clg_factor, 0.75f);
    EXPECT_EQ(t->attach_clg_factor, 0.01f);

    // The same bytes read as a current configuration run out before the last key.
    ref_ptr<uobject> c = make<soft_entity>("SOFT_ENTITY");
    // A second reader is needed because the first has already moved through the bytes.
    ref_ptr<archive_stream> r2 = test_support::archive_reader(bytes);
    EXPECT_FALSE(r2 && c->load_config(*r2, 12));
}

TEST_F(soft_entity_config, theInstancedClassKeepsFixedSettingsAndWritesNone) {
    ref_ptr<uobject> a = make<soft_entity_inst>("SOFT_ENTITY_INST");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    ref_ptr<uobject> plain = make<soft_entity>("SOFT_ENTITY");
    // The base part of a plain entity serves as the yardstick: equal sizes mean the instanced
    // class adds no keys of its own after the base's.
    const std::vector<uint8_t> only_base =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { plain->uobject::save_config(w); });
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { s->save_config(w); });
    EXPECT_EQ(bytes.size(), only_base.size());

    ref_ptr<uobject> b = make<soft_entity_inst>("SOFT_ENTITY_INST");
    soft_entity* t = uobject_cast<soft_entity>(b.get());
    // Set beforehand so that the last check shows loading clears the bit. This is the reverse of
    // the plain class, whose load leaves the entity active.
    t->state_flags |= uobject_active;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && t->load_config(*r, 12));
    EXPECT_EQ(t->settings, 1u | cloth_setting_self_collision | cloth_setting_gravity | cloth_setting_thin);
    EXPECT_EQ(t->two_way_clg_factor, 0.0f);
    EXPECT_EQ(t->state_flags & (uobject_active | uobject_controlled), 0u);
}

// A shell that counts the hits handed to it.
struct counting_shell : cphysics_shell {
    // Points at the builder's counter, so the total outlives this shell, which is deleted when it
    // is parked or released.
    int* hits = nullptr;
    bool hit(const hit_desc&) override {
        if (hits) ++*hits;
        // The entity is expected to answer true for the same hit, so that answer cannot have been
        // passed on from here.
        return false;
    }
};

// Keeps what the entity asks for; parks every shell it is offered when told it can.
struct cloth_builder : physics_shell_builder {
    std::vector<physics_shell_request> requests;
    // Where the owner stood at the moment of each request, index for index with the requests;
    // without a bound owner the identity is stored.
    std::vector<matrix> places;
    int parked = 0, released = 0, hits = 0;
    bool can_park = true;
    // The shell is handed out as a raw pointer and comes back through park or release, which
    // delete it. When park answers false the shell is still alive, and the caller has to release
    // it.
    cphysics_shell* create(const physics_shell_request& r) override {
        requests.push_back(r);
        places.push_back(r.bound_owner ? r.bound_owner->owner_xform() : matrix::identity());
        auto* s = new counting_shell;
        s->hits = &hits;
        return s;
    }
    void release(cphysics_shell* s) override {
        ++released;
        delete s;
    }
    bool park(cphysics_shell* s) override {
        if (!can_park) return false;
        ++parked;
        delete s; // stands for the world's cache, which keeps it
        return true;
    }
    void save_state(cphysics_shell&, archive_stream&) override {}
    bool is_breakable(const cphysics_shell&) const override { return false; }
};

struct cloth_world : cnx_world_base {
    // Mutable because the const accessor below has to hand out a cache that can be changed.
    mutable shell_reuse_cache cache;
    shell_reuse_cache* reusable_shells() const override { return &cache; }
};

struct soft_entity_cloth : soft_entity_config {
    cloth_builder builder;
    cloth_world world;
    cnx_world_base* saved_world = nullptr;
    // The base is set up first and torn down last. Entities held in a test's local variables go
    // before TearDown runs, so they still find this builder and world.
    void SetUp() override {
        soft_entity_config::SetUp();
        physics_shell_set_builder(&builder);
        saved_world = g_physics_world;
        g_physics_world = &world;
    }
    void TearDown() override {
        g_physics_world = saved_world;
        physics_shell_set_builder(nullptr);
        soft_entity_config::TearDown();
    }
    // Returns the entity unspawned, so a test can place it or exchange its model first. A null
    // name leaves it with no model at all.
    ref_ptr<uobject> flag(const char* model_name) {
        ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
        soft_entity* s = uobject_cast<soft_entity>(a.get());
        s->settings = 4 | cloth_setting_gravity | cloth_setting_pin;
        s->two_way_clg_factor = 0.25f;
        s->attach_clg_factor = 0.5f;
        if (model_name) {
            ref_ptr<render_model> m(new render_model);
            m->name = str_shared(model_name);
            s->model = m;
        }
        return a;
    }
};

TEST_F(soft_entity_cloth, spawnAsksForItsModelsClothAndTheGoingEntityParksIt) {
    ref_ptr<uobject> a = flag("props\\yard_flag");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    matrix at = matrix::identity();
    // Row 3 of the matrix holds the translation. It has to be set before the spawn, because the
    // builder reads the owner's transform while the shell is being created.
    at[3][0] = 19, at[3][1] = 2.5f, at[3][2] = 6;
    s->world = at;
    s->spawn();
    ASSERT_EQ(builder.requests.size(), 1u);
    // This refers into the builder's vector, so it must not be used once another request has been
    // added: growth can move the elements.
    const physics_shell_request& r = builder.requests[0];
    EXPECT_EQ(physics_shell_class_kind(r), 3u);
    EXPECT_STREQ(r.model_name.c_str(), "props\\yard_flag");
    EXPECT_EQ(r.params.flags, s->settings);
    EXPECT_EQ(r.params.first, 0.25f);
    EXPECT_EQ(r.params.second, 0.5f);
    // The group is the low part of the settings word, here 4, while the flags field above carries
    // the whole word.
    EXPECT_EQ(r.group, 4);
    EXPECT_EQ(r.soft_mesh, &s->cloth_mesh());
    EXPECT_EQ(builder.places[0].m[3][0], 19.0f) << "the cloth is made where the entity stands";
    EXPECT_EQ(world.cache.take_prefetch_requests().size(), 1u) << "its cloth model is loaded ahead";
    ASSERT_NE(s->cloth(), nullptr);
    s->spawn();
    EXPECT_EQ(builder.requests.size(), 1u) << "one cloth per entity";

    s->destroy();
    // The shell is offered for parking first, and since the builder took it, release is not
    // called.
    EXPECT_EQ(builder.parked, 1);
    EXPECT_EQ(builder.released, 0);
    EXPECT_EQ(s->cloth(), nullptr);

    // A shell the world cannot keep is released; an entity without a model asks for nothing.
    builder.can_park = false;
    ref_ptr<uobject> b = flag("props\\yard_flag");
    b->spawn();
    b->destroy();
    EXPECT_EQ(builder.released, 1);
    ref_ptr<uobject> c = flag(nullptr);
    c->spawn();
    // The first entity and the second made one request each; the one without a model adds none, so
    // the total stays at two.
    EXPECT_EQ(builder.requests.size(), 2u);
}

// Only a hit of 20 or more of impulse reaches the cloth; every hit counts as taken.
TEST_F(soft_entity_cloth, aHitBelow20OfImpulseLeavesTheCloth) {
    ref_ptr<uobject> a = flag("props\\yard_flag");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    s->spawn();
    ASSERT_NE(s->cloth(), nullptr);
    // The second number is the running total, not the result of one hit. The limit itself passes:
    // 19.9 leaves the total at 0, 20 raises it to 1 and 500 to 2.
    const std::pair<float, int> cases[] = {{0.0f, 0}, {19.9f, 0}, {20.0f, 1}, {500.0f, 2}};
    for (const auto& [impulse, reached] : cases) {
        hit_desc h;
        h.impulse = impulse;
        EXPECT_TRUE(s->hit(h)) << impulse;
        EXPECT_EQ(builder.hits, reached) << impulse;
    }
    s->destroy();
    hit_desc h;
    // Well over the limit, so the unchanged total below is due to the missing shell and not to a
    // weak hit.
    h.impulse = 100.0f;
    EXPECT_TRUE(s->hit(h)) << "without its cloth";
    EXPECT_EQ(builder.hits, 2);
}

TEST_F(soft_entity_config, itsMeshKeepsWhatTheClothHandsOverWhole) {
    ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
    // The entity shows its mesh as const; the cast lets the test play the part of the cloth, which
    // fills it.
    cloth_soft_mesh& mesh = const_cast<cloth_soft_mesh&>(uobject_cast<soft_entity>(a.get())->cloth_mesh());
    EXPECT_EQ(mesh.simulated(), nullptr);
    cloth_vertex v[3];
    for (int i = 0; i < 3; ++i)
        v[i].position = {float(i), 1, 0};
    const uint16_t tri[3] = {0, 1, 2};
    // The counts are of vertices and of indices, not triangles. The last two arguments are the low
    // and high corners of the bounds: x runs from 0 to 2 here while y stays at 1.
    mesh.take(v, 3, tri, 3, {0, 1, 0}, {2, 1, 0});
    ASSERT_NE(mesh.simulated(), nullptr);
    EXPECT_EQ(mesh.simulated()[2].position.x, 2.0f);
    mesh.reset();
    EXPECT_EQ(mesh.simulated(), nullptr) << "a reset leaves the cloth to start from its model";
}

TEST_F(soft_entity_config, thePrefetchFindsASoftEntitysMeshAndMakesRoomForTheCloth) {
    ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
    ref_ptr<render_model> m(new render_model);
    m->name = str_shared("props\\yard_flag");
    a->model = m;
    ref_ptr<uobject> other(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    const cloth_prefetch_source& source = soft_entity_prefetch();
    cloth_prefetch_target* t = source.prefetch_target(a->get_self_ref());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(source.prefetch_target(other->get_self_ref()), nullptr) << "only soft entities hang cloth";
    // An empty reference gives null, as does an entity of another class, so callers must check the
    // result before using it.
    EXPECT_EQ(source.prefetch_target(weak_ref()), nullptr);
    EXPECT_EQ(t->soft_model_name(), str_shared("props\\yard_flag"));
    EXPECT_FALSE(t->soft_mesh_ready(42, 20));
    t->soft_mesh_prepare(42, 20);
    EXPECT_TRUE(t->soft_mesh_ready(42, 20));
    // Being ready depends on the counts prepared: after room for 42 and 20, asking for 21 in the
    // second place is refused.
    EXPECT_FALSE(t->soft_mesh_ready(42, 21));
}

// Four particles of a unit square and its two triangles, handed over as a cloth does.
void cloth_mesh_take(soft_entity& s) {
    cloth_soft_mesh& mesh = const_cast<cloth_soft_mesh&>(s.cloth_mesh());
    cloth_vertex v[4];
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
        v[i].position = {corners[i][0], corners[i][1], 0}, v[i].second = {0, 0, 1};
    // Both triangles use the diagonal from corner 0 to corner 2, so four vertices need six
    // indices.
    const uint16_t tri[6] = {0, 1, 2, 0, 2, 3};
    mesh.take(v, 4, tri, 6, {0, 0, 0}, {1, 1, 0});
}

// A renderer whose soft buffers are tokens; writes are counted.
struct soft_render final : crender {
    struct token_device final : soft_buffer_device {
        plat::gpu::buffer* create(soft_kind, uint32_t) override {
            // Yields 16, 32 and so on: distinct non-null values with no memory behind them. They
            // may be compared and passed around but must not be dereferenced.
            return reinterpret_cast<plat::gpu::buffer*>(uintptr_t(++made) * 16);
        }
        void release(plat::gpu::buffer*) override {}
        void write(plat::gpu::buffer*, const void*, uint32_t bytes) override { written += bytes; }
        int made = 0;
        uint32_t written = 0;
    } device;
    // Declared after the device whose address it takes, so it is built after the device and
    // destroyed before it.
    soft_buffer_manager buffers{&device};
    soft_buffer_manager* soft_buffers() const override { return const_cast<soft_buffer_manager*>(&buffers); }
};

TEST_F(soft_entity_cloth, theClothsHandOversReachTheRenderModelsSoftPart) {
    soft_render render;
    crender* saved_render = g_render;
    g_render = &render;
    ref_ptr<uobject> a = flag("props\\yard_flag");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    // The flag's model: a hierarchy whose part is the soft model.
    ref_ptr<visual> root = create_visual(visual_hierarchy);
    ref_ptr<visual> part = create_visual(visual_soft);
    ASSERT_TRUE(static_cast<hierarchy_model*>(root.get())->add_child(part.get()));
    root->name = str_shared("props\\yard_flag");
    // Replaces the plain named model before the spawn, which is when the soft part is looked for.
    s->model = ref_ptr<render_model>(root.get());
    s->spawn();
    ASSERT_NE(s->drawn_mesh(), nullptr);
    soft_model& drawn = *static_cast<soft_model*>(part.get());
    EXPECT_EQ(&s->drawn_mesh()->model(), &drawn);

    // The prefetch readies the drawn model's buffers with the kept mesh's room.
    cloth_prefetch_target& t = s->cloth_prefetch();
    EXPECT_FALSE(t.soft_mesh_ready(6, 4));
    t.soft_mesh_prepare(6, 4);
    // Repeated on purpose: a second preparation with the same counts has to leave the buffers
    // ready.
    t.soft_mesh_prepare(6, 4);
    EXPECT_TRUE(t.soft_mesh_ready(6, 4));
    EXPECT_TRUE(drawn.has_buffers());

    cloth_mesh_take(*s);
    // The hand-over alone sends nothing to the device; applying the drawn model does.
    drawn.apply(1, render.device);
    EXPECT_EQ(drawn.vertex_count_now, 4u);
    EXPECT_EQ(drawn.index_count, 6u);
    // Four vertices of 32 bytes and six two-byte indices make 128 + 12 = 140 bytes. The total is
    // exact, so preparing the buffers wrote nothing.
    EXPECT_EQ(render.device.written, 4u * 32 + 6 * 2);
    EXPECT_FLOAT_EQ(drawn.box_max.x, 1.0f) << "the hand-over's bounds";

    // The going entity gives the buffers back.
    s->destroy();
    EXPECT_EQ(s->drawn_mesh(), nullptr);
    // The test still holds the model through its own references, so the buffers were given back by
    // the entity and not by the model's end.
    EXPECT_FALSE(drawn.has_buffers());
    // A model without a soft part draws nothing of the cloth.
    ref_ptr<uobject> b = flag("props\\yard_flag");
    b->spawn();
    EXPECT_EQ(uobject_cast<soft_entity>(b.get())->drawn_mesh(), nullptr);
    b->destroy();
    // The renderer is local to this test, so the global must stop pointing at it before the test
    // returns.
    g_render = saved_render;
}

} // namespace
