#include "testing/packed_tree_files.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/forms/static_collision.h"
#include "physics/world_objects/world_objects.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A level folder and a table of engine materials by name.
struct level_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    bool level_exists() const override { return has_level; }
    const char* current_level_path() const override { return folder.c_str(); }
    const char* level_name() const override { return name.c_str(); }
    engine_material_source* engine_material_lookup() const override { return materials; }
    // Fails for a dead owner, so a test must keep the owner object alive while its form is in use.
    // The name is cut to fit the 260 characters, and the placement is whatever owner_world holds
    // at the time of the call.
    bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const override {
        if (!owner.is_alive()) return false;
        std::snprintf(model, sizeof model, "%s", owner_model.c_str());
        world = owner_world;
        return true;
    }

    // The part from "@" on is dropped by the mesh cache, so this owner uses the file of
    // props\\crate.
    std::string owner_model = "props\\crate@old";
    matrix owner_world = matrix::identity();
    bool has_level = true;
    std::string folder = "content\\maps\\demo\\yard\\";
    std::string name = "demo\\yard";
    engine_material_source* materials = nullptr;
};

struct named_materials final : engine_material_source {
    uint16_t remap(uint16_t stored) const override { return stored; }
    // Numbers are given in order of first use and a repeated name gets its old one back. With
    // "concrete" added before "metal", hits report 0 and 1, and names[number] leads back to the
    // name.
    uint16_t find_or_add(const char*, const char*, const char* material, uint16_t sector) override {
        last_sector = sector;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == material) return uint16_t(i);
        names.push_back(material);
        return uint16_t(names.size() - 1);
    }
    std::vector<std::string> names;
    // Starts at 0, which is neither of the values the version tests expect (7 and 0xFFFF), so a
    // part that never passed its sector on would show.
    uint16_t last_sector = 0;
};

// Files by path, each packed or loose.
struct file_map final : collision_form_files {
    struct file {
        std::vector<uint8_t> bytes;
        bool packed = true;
    };
    // A loose file counts as missing when the caller accepts packed ones only. On failure out
    // keeps its contents.
    bool read(const char* path, bool packed_only, u_vector32<uint8_t>& out) override {
        // Recorded before the lookup, so paths that were tried and not found are listed as well.
        reads.push_back(path);
        auto it = files.find(path);
        if (it == files.end() || (packed_only && !it->second.packed)) return false;
        out.clear();
        for (uint8_t b : it->second.bytes)
            out.push_back(b);
        return true;
    }
    std::map<std::string, file> files;
    std::vector<std::string> reads;
};

std::vector<uint8_t> cook(const std::vector<px::vec3>& v, const std::vector<uint16_t>& idx) {
    // Cooking runs twice: without an output buffer the call returns the size needed, and the
    // second call fills a buffer of that size.
    std::vector<uint8_t> out(px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(),
                                                    uint32_t(idx.size() / 3), nullptr, 0));
    px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(), uint32_t(idx.size() / 3), out.data(),
                           out.size());
    return out;
}

// A square at height y over [x0, x1] x [z0, z1], facing up.
std::vector<uint8_t> floor_quad(float y, float x0, float x1, float z0, float z1) {
    return cook({{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}}, {0, 1, 2, 0, 2, 3});
}

// n triangles side by side along x, facing up.
std::vector<uint8_t> strip(uint32_t n, float x0) {
    std::vector<px::vec3> v;
    std::vector<uint16_t> idx;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = x0 + float(i);
        const uint16_t b = uint16_t(v.size());
        v.push_back({x, 0, 0});
        v.push_back({x, 0, 1});
        v.push_back({x + 1, 0, 0});
        idx.insert(idx.end(), {b, uint16_t(b + 1), uint16_t(b + 2)});
    }
    return cook(v, idx);
}

std::vector<uint8_t> bytes_of(const collision_form_writer& w) {
    u_vector32<uint8_t> out;
    w.finish(out);
    return {out.begin(), out.end()};
}

// The writer must use the same first switch as the reader of level files, or the two disagree on
// which optional fields a part carries.
collision_form_writer level_writer(uint32_t version = 11) {
    collision_form_writer w(version);
    w.first_switch = level_form_first_switch;
    return w;
}

// Writes a part with empty first names, sector 0 and the ray switch on; tests that need other
// values call the writer directly.
void add_named(collision_form_writer& w, const char* material, const std::vector<uint8_t>& cooked,
               uint16_t group = 0) {
    w.add_named("", "", material, 0, group, true, cooked.data(), uint32_t(cooked.size()));
}

struct nearest {
    bool hit = false;
    ray_hit h;
};

// Casts towards the plane y = 0 from either side: a start above it looks down, a start at or below
// it looks up. The range of 50 takes a ray from y = 10 down to y = -40.
nearest cast_down(float x, float z, float from = 10.0f, uint32_t mode = 0) {
    collision_ray r;
    r.origin = {x, from, z};
    r.dir = {0, from > 0 ? -1.0f : 1.0f, 0};
    r.range = 50.0f;
    r.mask = ray_mask_static_forms;
    r.mode = mode;
    nearest n;
    n.hit = ray_query_nearest(r, nullptr, n.h, {}, {});
    return n;
}

// Gives each test a fresh world with no scene yet, so that files can be put in place before
// create_scene reads them. The services, materials and files are declared ahead of the world that
// uses them and therefore outlive it.
class static_forms : public ::testing::Test {
  protected:
    void SetUp() override {
        services.materials = &materials;
        world = std::make_unique<cnx_world>(services);
        ASSERT_TRUE(world->init());
        world->mesh_cache()->set_files(files);
        // The ray queries in these tests are not handed a world, so the global one is pointed at
        // this world and put back in TearDown.
        saved = g_physics_world;
        g_physics_world = world.get();
    }
    void TearDown() override {
        // Some tests never create a scene and one releases its level itself, hence the check. The
        // level goes before the shutdown, and the world object is destroyed last.
        if (world->has_main_scene()) world->release_level(true, true);
        world->shutdown();
        g_physics_world = saved;
        world.reset();
    }
    void put(const std::string& path, std::vector<uint8_t> bytes, bool packed = true) {
        files.files[path] = {std::move(bytes), packed};
    }
    // The cast down to static_collision_object holds because the level form is built from a level
    // file here. Null stays null, and that is the answer before a scene exists.
    static_collision_object* level() {
        return const_cast<static_collision_object*>(
            static_cast<const static_collision_object*>(world->level_form()));
    }

    level_services services;
    named_materials materials;
    file_map files;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
};

TEST_F(static_forms, the_level_file_becomes_the_level_form_hit_on_its_faces_with_their_materials) {
    collision_form_writer w = level_writer();
    add_named(w, "concrete", floor_quad(0, -5, 5, -5, 5));
    add_named(w, "metal", floor_quad(1, 10, 12, 0, 2));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    static_collision_object* form = level();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->instance_count(), 2u);
    EXPECT_TRUE(form->has_database());
    EXPECT_TRUE(form->accepts_query());

    // The first floor lies at y = 0 and the second at y = 1, so rays from y = 10 travel 10 and 9.
    const nearest a = cast_down(1, -2);
    ASSERT_TRUE(a.hit);
    EXPECT_NEAR(a.h.distance, 10.0f, 1e-4f);
    EXPECT_EQ(a.h.form, form);
    EXPECT_EQ(a.h.part, 0) << "concrete";
    EXPECT_EQ(a.h.has_triangle, 1);
    const nearest b = cast_down(11.5f, 0.5f);
    ASSERT_TRUE(b.hit);
    EXPECT_NEAR(b.h.distance, 9.0f, 1e-4f);
    EXPECT_EQ(b.h.part, 1) << "metal";
    // The face index names the triangle the ray passed through, in the world.
    vec3f tri[3];
    // The index alone is not enough to pick the part; the context from the same hit goes with it.
    ASSERT_TRUE(form->hit_triangle(b.h.index, b.h.context, tri));
    for (const vec3f& c : tri) {
        EXPECT_NEAR(c.y, 1.0f, 1e-5f);
        EXPECT_GE(c.x, 10.0f);
    }
    EXPECT_FALSE(cast_down(20, 20).hit) << "past every part";
    collision_ray off;
    off.origin = {1, 10, -2};
    off.dir = {0, -1, 0};
    off.range = 50;
    // Same ray as the first hit with another mask bit, so a miss can come only from the mask.
    off.mask = ray_mask_proxy_forms;
    ray_hit h;
    EXPECT_FALSE(ray_query_nearest(off, nullptr, h, {}, {})) << "the level answers its mask bit only";
}

TEST_F(static_forms, a_face_is_hit_from_behind_unless_the_ray_is_single_sided) {
    collision_form_writer w = level_writer();
    add_named(w, "concrete", floor_quad(0, -5, 5, -5, 5));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    // Both starts are 10 away from the floor, so a hit gives the same distance from either side.
    // Only the single-sided ray from below must pass through.
    struct row {
        float from;
        uint32_t mode;
        bool hit;
    } rows[] = {{10, 0, true}, {10, ray_single_sided, true}, {-10, 0, true}, {-10, ray_single_sided, false}};
    for (const row& r : rows) {
        const nearest n = cast_down(0.5f, 0.5f, r.from, r.mode);
        EXPECT_EQ(n.hit, r.hit) << r.from << " " << r.mode;
        if (n.hit) {
            EXPECT_NEAR(n.h.distance, 10.0f, 1e-4f);
        }
    }
}

TEST_F(static_forms, the_level_file_is_found_in_the_level_folder_or_its_empty_subfolder) {
    struct row {
        const char* folder;
        const char* name;
        const char* path;
    } rows[] = {{"content\\maps\\demo\\yard\\", "demo\\yard", "content\\maps\\demo\\yard\\level.nxcform33x"},
                {"content\\maps\\", "", "content\\maps\\empty\\level.nxcform33x"}};
    collision_form_writer w = level_writer();
    add_named(w, "concrete", floor_quad(0, -5, 5, -5, 5));
    for (const row& r : rows) {
        services.folder = r.folder;
        services.name = r.name;
        // Without this the file of the first row would still be there and could answer for the
        // second.
        files.files.clear();
        put(r.path, bytes_of(w));
        ref_ptr<collision_mesh> m = world->mesh_cache()->level_mesh();
        ASSERT_TRUE(m) << r.path;
        EXPECT_EQ(m->part_count(), 1u);
        EXPECT_EQ(files.reads.back(), r.path);
    }
}

// Three ways to end without a mesh, each getting one step further: no level at all, a level
// without its file, and a readable file that holds no parts. The first also writes a log line.
TEST_F(static_forms, no_level_no_file_or_no_parts_give_no_level_mesh) {
    test_support::log_recorder log;
    services.has_level = false;
    EXPECT_FALSE(world->mesh_cache()->level_mesh());
    EXPECT_TRUE(log.has_line("!P g_level not exists (exit from program?), skip level.cform_xxx loading..."));
    services.has_level = true;
    EXPECT_FALSE(world->mesh_cache()->level_mesh()) << "no file";
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(level_writer()));
    EXPECT_FALSE(world->mesh_cache()->level_mesh()) << "no parts";
}

TEST_F(static_forms, model_meshes_are_cached_by_the_name_before_the_last_at_sign) {
    collision_form_writer w(8);
    add_named(w, "wood", floor_quad(0, 0, 1, 0, 1));
    put("content\\meshes\\props\\crate.nxcform33x", bytes_of(w));
    put("content\\meshes\\props\\empty.nxcform33x", bytes_of(collision_form_writer(8)));
    collision_mesh_cache& cache = *world->mesh_cache();
    // The three names differ only from the "@" on, so they share one cache entry and one mesh
    // object.
    ref_ptr<collision_mesh> a = cache.model_mesh("props\\crate@red");
    ref_ptr<collision_mesh> b = cache.model_mesh("props\\crate@blue");
    ref_ptr<collision_mesh> c = cache.model_mesh("props\\crate");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    EXPECT_STREQ(a->name.c_str(), "props\\crate");
    EXPECT_EQ(a->triangle_count, 2u);
    EXPECT_EQ(cache.size(), 1u);
    // Only the last "@" starts the variant: the front keeps the others.
    EXPECT_FALSE(cache.model_mesh("props\\crate@blue@2"));
    // A file without parts is a mesh all the same, kept like the others.
    ref_ptr<collision_mesh> e = cache.model_mesh("props\\empty");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->part_count(), 0u);
    EXPECT_EQ(cache.model_mesh("props\\empty").get(), e.get());
    EXPECT_EQ(cache.size(), 2u);
    test_support::log_recorder log;
    EXPECT_FALSE(cache.model_mesh("props\\missing"));
    EXPECT_TRUE(log.has_line(
        "!![PhysX] Cform-file for model 'content\\meshes\\props\\missing.nxcform33x' has invalid "
        "plain static format or invalid model format!"));
    // The failed lookup left no entry behind: crate and empty are still the only two.
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(a->part_count(), 1u) << "holders keep their mesh";
}

TEST_F(static_forms, a_packed_file_of_the_level_meshes_folder_wins_over_the_common_one) {
    struct row {
        bool level_copy_packed;
        uint32_t triangles;
    } rows[] = {{true, 4}, {false, 2}};
    // The two copies differ in triangle count, which shows the one that was taken: 4 for the
    // level's, 2 for the common one. A loose level copy is passed over.
    for (const row& r : rows) {
        // A barrel cached by the previous row would be returned without looking at the files.
        world->mesh_cache()->clear();
        files.files.clear();
        collision_form_writer level_copy(8), common(8);
        add_named(level_copy, "wood", strip(4, 0));
        add_named(common, "wood", strip(2, 0));
        put("content\\maps\\demo\\yard\\meshes\\barrel.nxcform33x", bytes_of(level_copy),
            r.level_copy_packed);
        put("content\\meshes\\barrel.nxcform33x", bytes_of(common));
        ref_ptr<collision_mesh> m = world->mesh_cache()->model_mesh("barrel");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->triangle_count, r.triangles) << r.level_copy_packed;
    }
}

// Which of sector, part group and ray-testable switch a name-form part carries follows the file's
// version and kind; absent ones read 0xFFFF, 0 and true.
struct switch_case {
    const char* name;
    uint32_t first_switch;
    uint32_t version;
    uint16_t sector;
    uint32_t group;
    bool ray_testable;
};

class form_versions : public static_forms, public ::testing::WithParamInterface<switch_case> {};

TEST_P(form_versions, read_the_optional_fields_their_version_holds) {
    const switch_case& c = GetParam();
    collision_form_writer w(c.version);
    w.first_switch = c.first_switch;
    const std::vector<uint8_t> quad = floor_quad(0, 0, 1, 0, 1);
    // Sector 7, group 5 and a switched-off ray test all differ from the defaults, so a field that
    // was read cannot be mistaken for one that was absent.
    w.add_named("", "", "metal", 7, 5, false, quad.data(), uint32_t(quad.size()));
    // An index-form part reads none of them, whatever the version.
    w.add_indexed(3, quad.data(), uint32_t(quad.size()));
    const std::vector<uint8_t> bytes = bytes_of(w);
    collision_mesh m(world->sdk(), str_shared("m"));
    ASSERT_TRUE(
        read_collision_form(m, *world->sdk(), bytes.data(), bytes.size(), c.first_switch, materials, 4, "m"));
    ASSERT_EQ(m.part_count(), 2u);
    EXPECT_EQ(materials.last_sector, c.sector);
    EXPECT_EQ(m.part(0)->group(), c.group);
    EXPECT_EQ(m.part(0)->ray_testable(), c.ray_testable);
    EXPECT_EQ(m.part(1)->material(), 3);
    EXPECT_EQ(m.part(1)->group(), 0u);
    EXPECT_TRUE(m.part(1)->ray_testable());
}

// The model rows show the fields arriving one version at a time: sector at 6, group at 7, ray
// switch at 8. Level files count from a later version, so a level file of version 8 has none of
// them while one of version 11 has all three.
INSTANTIATE_TEST_SUITE_P(
    all, form_versions,
    ::testing::Values(switch_case{"model_5_none", model_form_first_switch, 5, 0xFFFF, 0, true},
                      switch_case{"model_6_sector", model_form_first_switch, 6, 7, 0, true},
                      switch_case{"model_7_sector_group", model_form_first_switch, 7, 7, 5, true},
                      switch_case{"model_8_all", model_form_first_switch, 8, 7, 5, false},
                      switch_case{"level_6_none", level_form_first_switch, 6, 0xFFFF, 0, true},
                      switch_case{"level_8_none", level_form_first_switch, 8, 0xFFFF, 0, true},
                      switch_case{"level_11_all", level_form_first_switch, 11, 7, 5, false}),
    [](const ::testing::TestParamInfo<switch_case>& i) { return i.param.name; });

TEST_F(static_forms, a_damaged_file_keeps_the_parts_read_whole_and_names_its_path_once) {
    collision_form_writer w(8);
    add_named(w, "wood", floor_quad(0, 0, 1, 0, 1));
    add_named(w, "wood", floor_quad(1, 0, 1, 0, 1));
    const std::vector<uint8_t> whole = bytes_of(w);
    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t parts;
        bool header;
    };
    std::vector<row> rows;
    // Ten bytes short, the second part cannot be completed. The first was already read whole and
    // stays, although the call answers false.
    rows.push_back({"cut in the second part", {whole.begin(), whole.end() - 10}, 1, true});
    rows.push_back({"cut in the header", {whole.begin(), whole.begin() + 9}, 0, false});
    std::vector<uint8_t> counted = whole;
    counted[13] = 0xFF; // a part count far past the bytes
    // Both real parts are read before the bytes run out, so two are kept and the file still counts
    // as damaged.
    rows.push_back({"count past the bytes", counted, 2, true});
    std::vector<uint8_t> other_order = whole;
    // Changes the mark of the byte order at the front; the reader refuses the file before it takes
    // any part.
    other_order[0] = 0;
    rows.push_back({"big-endian", other_order, 0, false});
    for (const row& r : rows) {
        test_support::log_recorder log;
        collision_mesh m(world->sdk(), str_shared("m"));
        EXPECT_FALSE(read_collision_form(m, *world->sdk(), r.bytes.data(), r.bytes.size(),
                                         model_form_first_switch, materials, 0,
                                         "content\\meshes\\hurt.nxcform33x"))
            << r.name;
        EXPECT_EQ(m.part_count(), r.parts) << r.name;
        // Counts log lines that contain the path: a file damaged in one place must not be reported
        // again by the steps that follow.
        int naming = 0;
        for (const std::string& l : log.lines())
            if (l.find("content\\meshes\\hurt.nxcform33x") != std::string::npos) ++naming;
        EXPECT_EQ(naming, 1) << r.name;
    }
}

// A part whose material index is past the level's table takes material 0 with a line; it and the
// parts after it are kept.
TEST_F(static_forms, a_material_index_past_the_table_takes_material_zero_and_reading_goes_on) {
    collision_form_writer w = level_writer();
    const std::vector<uint8_t> a = floor_quad(0, 0, 1, 0, 1), b = floor_quad(1, 0, 1, 0, 1);
    // Index 9 does not fit the table of 2 passed below and falls back to 0, whereas index 1 is
    // valid and shows that reading stayed in step.
    w.add_indexed(9, a.data(), uint32_t(a.size()));
    w.add_indexed(1, b.data(), uint32_t(b.size()));
    const std::vector<uint8_t> bytes = bytes_of(w);
    test_support::log_recorder log;
    collision_mesh m(world->sdk(), str_shared("m"));
    // True, because a replaced material is not treated as damage to the file.
    EXPECT_TRUE(read_collision_form(m, *world->sdk(), bytes.data(), bytes.size(), level_form_first_switch,
                                    materials, 2, "content\\maps\\l\\level.nxcform33x"));
    ASSERT_EQ(m.part_count(), 2u);
    EXPECT_EQ(m.part(0)->material(), materials.remap(0));
    EXPECT_EQ(m.part(1)->material(), materials.remap(1));
    EXPECT_TRUE(log.has_line("! mesh record: material index 9 outside the 2 materials; material 0 used"));
}

TEST_F(static_forms, box_queries_report_triangles_whose_boxes_overlap) {
    // One slanted triangle: its box holds the corner (0.9, 0.9, 0.9), the triangle does not.
    collision_form_writer w = level_writer();
    // The triangle lies in the plane x + y + z = 1. At (0.9, 0.9, 0.9) the sum is 2.7, well off
    // the plane but still inside the triangle's bounding box from 0 to 1.
    add_named(w, "wood", cook({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}));
    add_named(w, "wood", floor_quad(0, 20, 21, 20, 21));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    // The first box meets only that bounding box and is reported all the same, the second clears
    // it, and the third takes in the slanted triangle and both halves of the floor.
    struct row {
        vec3f lo, hi;
        uint32_t reported;
    } rows[] = {{{0.85f, 0.85f, 0.85f}, {0.95f, 0.95f, 0.95f}, 1},
                {{1.5f, 1.5f, 1.5f}, {2, 2, 2}, 0},
                {{-1, -1, -1}, {30, 2, 30}, 3}};
    for (const row& r : rows) {
        collision_box box;
        box.min = {r.lo.x, r.lo.y, r.lo.z, 0};
        box.max = {r.hi.x, r.hi.y, r.hi.z, 0};
        std::vector<int32_t> got;
        ray_hit_sink sink{&got, [](void* c, const ray_hit& h) {
                              static_cast<std::vector<int32_t>*>(c)->push_back(h.index);
                          }};
        // The return value must agree with the sink: true exactly when at least one triangle was
        // reported.
        EXPECT_EQ(level()->box_query(box, sink), r.reported > 0);
        EXPECT_EQ(got.size(), r.reported);
    }
}

TEST_F(static_forms, hit_triangle_without_context_counts_through_the_instances) {
    collision_form_writer w = level_writer();
    add_named(w, "wood", strip(100, 0));
    add_named(w, "wood", strip(100, 200));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    uint32_t total = 0;
    ASSERT_TRUE(level()->triangle_count(total));
    EXPECT_EQ(total, 200u);
    // Without a context the index runs on from one instance to the next. Index 99 is the last
    // triangle of the first strip, and 100 is number 0 of the second, which starts at x = 200.
    // Indices -1 and 200 lie outside the 200 triangles and must be refused.
    struct row {
        int32_t index;
        bool found;
        float x0;
    } rows[] = {{0, true, 0},     {99, true, 99},  {100, true, 200},
                {199, true, 299}, {200, false, 0}, {-1, false, 0}};
    for (const row& r : rows) {
        vec3f tri[3];
        EXPECT_EQ(level()->hit_triangle(r.index, nullptr, tri), r.found) << r.index;
        if (r.found) {
            EXPECT_NEAR(tri[0].x, r.x0, 1e-5f) << r.index;
        }
    }
}

// Many parts go through the private database rather than one after another: the same answers.
TEST_F(static_forms, a_level_of_many_parts_answers_the_same_through_its_database) {
    collision_form_writer w = level_writer();
    constexpr int parts = 40;
    // Part i covers x from 2i to 2i + 1 at height i % 3, leaving a gap of 1 before the next. Each
    // part can thus be told by position, height and material.
    for (int i = 0; i < parts; ++i)
        add_named(w, i % 2 ? "wood" : "metal",
                  floor_quad(float(i % 3), float(2 * i), float(2 * i + 1), 0, 1));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    ASSERT_EQ(level()->instance_count(), uint32_t(parts));
    for (int i = 0; i < parts; ++i) {
        // Part 4, for example, spans x from 8 to 9 at height 1: the ray at 8.5 travels 9, and the
        // one at 9.5 falls through the gap.
        const nearest on = cast_down(2.0f * i + 0.5f, 0.5f);
        ASSERT_TRUE(on.hit) << i;
        EXPECT_NEAR(on.h.distance, 10.0f - float(i % 3), 1e-4f) << i;
        EXPECT_EQ(materials.names[size_t(on.h.part)], i % 2 ? "wood" : "metal") << i;
        EXPECT_FALSE(cast_down(2.0f * i + 1.5f, 0.5f).hit) << "between " << i << " and the next";
    }
    // A long ray along the row meets the first part it reaches.
    collision_ray along;
    // The ray drops 0.1 for each unit of x. From y = 0.5 at x = -5 it comes to y = 0 at x = 0,
    // where part 0 begins, after 5 / 0.995 = 5.025 units.
    along.origin = {-5, 0.5f, 0.5f};
    along.dir = {0.995037f, -0.0995037f, 0};
    along.range = 100;
    along.mask = ray_mask_static_forms;
    ray_hit h;
    ASSERT_TRUE(ray_query_nearest(along, nullptr, h, {}, {}));
    EXPECT_NEAR(h.distance, 5.0f / 0.995037f, 1e-3f);
    EXPECT_TRUE(ray_test_any(along, nullptr, {}));
}

// A model's form stands where its owner stands, scaled as the owner is, and follows it.
TEST_F(static_forms, a_model_form_follows_its_owners_placement_and_scale) {
    collision_form_writer w(8);
    add_named(w, "wood", floor_quad(1, -0.5f, 0.5f, -0.5f, 0.5f));
    put("content\\meshes\\props\\crate.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    // The model's top is 1 wide at height 1. Doubled and moved to x = 10, it covers x from 9 to 11
    // at height 2. The translation sits in the fourth row of the matrix.
    services.owner_world = matrix::identity();
    for (int i = 0; i < 3; ++i)
        services.owner_world[i][i] = 2.0f; // twice the size: the top at 2, 2 m wide
    services.owner_world[3][0] = 10;
    struct owner_object final : ref_object {};
    // Holds the owner for the whole test; the form has only a weak link, and the services refuse a
    // dead owner.
    ref_ptr<owner_object> o(new owner_object);
    weak_ref link;
    link.set_object(o.get());
    ref_ptr<cform> f = cform_factory::instance().create_static_form(link, true, 3, false);
    ASSERT_TRUE(f && f->accepts_query());
    auto down_at = [&](float x) {
        collision_ray r;
        r.origin = {x, 10, 0};
        r.dir = {0, -1, 0};
        r.range = 50;
        r.mask = ray_mask_static_forms;
        // Stays at -1 when the sink is never called, which the checks below read as a miss.
        float d = -1;
        ray_hit_sink sink{&d, [](void* c, const ray_hit& h) { *static_cast<float*>(c) = h.distance; }};
        f->ray_test(r, sink);
        return d;
    };
    // From y = 10 to the scaled top at 2 is 8. Without the scale the top would end at x = 10.5 and
    // this ray would miss.
    EXPECT_NEAR(down_at(10.9f), 8.0f, 1e-4f) << "within the scaled top";
    EXPECT_LT(down_at(11.1f), 0.0f) << "past it";
    EXPECT_LT(down_at(0.0f), 0.0f) << "where the model would stand unplaced";
    // Moved: the shapes go along, the scale stays.
    services.owner_world[3][0] = -10;
    f->teleport();
    // After the move the top covers x from -11 to -9. The distance of 8 and the hit so near the
    // edge show that the scale was kept.
    EXPECT_NEAR(down_at(-9.1f), 8.0f, 1e-4f);
    EXPECT_LT(down_at(10.0f), 0.0f);
    // Box queries answer on the placed triangles.
    collision_box box;
    box.min = {-11, 1.5f, -1, 0};
    box.max = {-9, 2.5f, 1, 0};
    // An empty sink is enough when only the yes or no matters. The box spans heights 1.5 to 2.5
    // around the top at 2, and would miss it at its unscaled height of 1.
    EXPECT_TRUE(f->box_query(box, {}));
    f->release_form(true);
}

TEST_F(static_forms, a_reload_keeps_the_level_form_and_builds_its_instances_again) {
    collision_form_writer w = level_writer();
    add_named(w, "concrete", floor_quad(0, -5, 5, -5, 5));
    put("content\\maps\\demo\\yard\\level.nxcform33x", bytes_of(w));
    ASSERT_TRUE(world->create_scene(false));
    const cform* first = world->level_form();
    const collision_mesh* mesh = level()->mesh();
    // With both arguments false the form object and its mesh survive, but its instances are gone,
    // so rays find nothing until the next create_scene.
    world->release_level(false, false);
    EXPECT_EQ(world->level_form(), first);
    EXPECT_EQ(level()->instance_count(), 0u);
    EXPECT_FALSE(cast_down(0.5f, 0.5f).hit);
    files.files.clear(); // the kept mesh builds it, not the file
    ASSERT_TRUE(world->create_scene(false));
    EXPECT_EQ(world->level_form(), first);
    EXPECT_EQ(level()->mesh(), mesh);
    EXPECT_EQ(level()->instance_count(), 1u);
    EXPECT_TRUE(cast_down(0.5f, 0.5f).hit);
    // With both arguments true the form itself is given up, and the world answers null for it.
    world->release_level(true, true);
    EXPECT_EQ(world->level_form(), nullptr);
}

} // namespace

namespace {

TEST_F(static_forms, the_packed_yard_collides_on_its_floor_walls_ramps_and_crate) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    test_support::packed_tree_files packed(&tree);
    // Replaces the in-memory files of the fixture, and must come before create_scene, which loads
    // the level through it.
    world->mesh_cache()->set_files(packed);
    test_support::log_recorder log;
    ASSERT_TRUE(world->create_scene(false));
    ASSERT_TRUE(level()->accepts_query());
    EXPECT_GE(level()->instance_count(), 8u);
    // The plane under the level lies 5 below its lowest point.
    vec3f lowest, highest;
    level()->local_bounds(lowest, highest);
    ASSERT_NE(world->bottom_plane(), nullptr);
    // The lowest point is taken from the loaded form, so this holds if the floor of the content
    // changes.
    EXPECT_FLOAT_EQ(world->bottom_plane()->height(), lowest.y - 5.0f);
    // The spots are chosen by x and z, and the expected distance is 10 minus the height. The ramps
    // are hit halfway up, so their heights are half of the full rise: 2.3835 / 2 is about 1.19.
    struct row {
        const char* name;
        float x, z;
        float height; // of the surface hit from 10 m up
        const char* material;
    } rows[] = {
        {"west floor", -15, 15, 0, "concrete"},     {"east floor", 15, 15, 0, "concrete"},
        {"ledge", -19, 8, 1.2f, "metal"},           {"stairs top", -5, -8.6f, 1.0f, "concrete"},
        {"ramp halfway", -10.5f, -7, 0.5f, "wood"}, {"steep ramp halfway", 9.5f, -5, 2.3835f / 2, "wood"},
        {"wall top", -20.25f, 0, 3, "concrete"}};
    for (const row& r : rows) {
        const nearest n = cast_down(r.x, r.z);
        ASSERT_TRUE(n.hit) << r.name;
        EXPECT_NEAR(n.h.distance, 10.0f - r.height, 1e-3f) << r.name;
        // Guards the lookup below; a negative part number turns into a huge size_t and fails here
        // as well.
        ASSERT_LT(size_t(n.h.part), materials.names.size()) << r.name;
        // Compared by name, because the numbers depend on the order in which the content first
        // mentions its materials.
        EXPECT_EQ(materials.names[size_t(n.h.part)], r.material) << r.name;
    }
    // Through the opening between the sectors nothing stands; beside it the dividing wall does.
    collision_ray across;
    across.origin = {-5, 1.5f, 0};
    across.dir = {1, 0, 0};
    across.range = 10;
    across.mask = ray_mask_static_forms;
    ray_hit h;
    EXPECT_FALSE(ray_query_nearest(across, nullptr, h, {}, {}));
    // Same ray moved 5 along z. From x = -5 a distance of 4.75 puts the face of the wall at x =
    // -0.25.
    across.origin.z = 5;
    ASSERT_TRUE(ray_query_nearest(across, nullptr, h, {}, {}));
    EXPECT_NEAR(h.distance, 4.75f, 1e-3f);

    ref_ptr<collision_mesh> crate = world->mesh_cache()->model_mesh("props\\yard_crate");
    ASSERT_TRUE(crate);
    EXPECT_EQ(crate->part_count(), 1u);
    // Twelve triangles are two for each of the six faces of a box.
    EXPECT_EQ(crate->triangle_count, 12u);
    EXPECT_FALSE(log.contains("Cform-file"));
}

} // namespace
