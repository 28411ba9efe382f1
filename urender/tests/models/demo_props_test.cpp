// The yard's props as the content compiler writes them: each loads through the model cache with
// its parts and a first level of detail, without content warnings, and the crate's preset and
// modificator change its body's textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "animation/data/skinned_vertex.h"
#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "tools/contentc/render/model_source.h"
#include "tools/contentc/animation/skeleton_source.h"
#include "urender/models/skinned_model.h"
#include "animation/skeleton/skeleton.h"
#include "urender/models/geometry_group.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/model_presets.h"
#include "urender/models/visual.h"
#include "testing/test_paths.h"

namespace demo_props_test_cases {

// The demo's sources beside its shaders. Built by appends: GCC 12 reports a chain of + on a
// literal here as a copy out of bounds.
std::string demo_path(const char* file) {
    // The macro names the shader directory, so "/../" climbs to its parent and file is given
    // relative to that, as in models/suits.txt.
    std::string path = ORVEL_DEMO_SHADERS;
    path += "/../";
    path += file;
    return path;
}

// Reads the whole file into a string. A file that cannot be opened gives an empty string and no
// error here, so noticing it is left to the callers' checks.
std::string demo_source(const char* file) {
    std::ifstream in(demo_path(file));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string demo_props() {
    std::ifstream in(demo_path("models/yard_props.txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(demo_props, yardPropsLoadWithTheirLevelOfDetail) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_props(), "yard_props.txt", files, err)) << err.message;
    ASSERT_EQ(files.size(), 6u)
        << "the crate, the barrel, the flag and the range's board, wall and steel plate";
    // The tree pairs a path with a file's bytes, so the compiled models are served from memory.
    // The path is built from the model's name: props\yard_crate is found at
    // content\meshes\props\yard_crate.model.
    std::vector<std::pair<std::string, vfx::bytes>> tree;
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    // Declared after content, so it is destroyed first; it is given a raw pointer to the file
    // system that content holds.
    mesh_server server;
    server.set_vfs(content.fs.get());
    const struct {
        const char* name;
        uint32_t parts;
    } cases[] = {{"props\\yard_crate", 2}, {"props\\yard_barrel", 1}};
    for (const auto& c : cases) {
        // Made anew for each prop, so the lines checked below come from that prop's load alone.
        test_support::log_recorder log;
        model_load_request rq;
        rq.name = str_shared(c.name);
        rq.flags = model_use_cache;
        rq.server = &server;
        ref_ptr<visual> m = server.load_model(c.name, nullptr, rq);
        ASSERT_TRUE(m) << c.name;
        // The cast is unchecked and relies on the prop being a hierarchy, which holds even for the
        // barrel with its single part.
        EXPECT_EQ(static_cast<hierarchy_model*>(m.get())->child_count(), c.parts);
        EXPECT_EQ(m->lod_count(), 1u);
        // Strictly fewer vertices, since an equal count would mean a level of detail that saves
        // nothing.
        EXPECT_LT(m->lod(0)->vertex_count(), m->vertex_count());
        EXPECT_GT(m->radius, 0.0f);
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("!Invalid model"), std::string::npos) << line;
    }
    // The choice is given twice: in the binding, and after the @ in the name passed to load_model.
    // rq.name stays the plain model name. The request keeps a pointer to b, so b has to live until
    // the load is done.
    preset_binding b;
    b.preset_name = str_shared("painted");
    b.modificator_name = str_shared("worn");
    model_load_request rq;
    rq.name = str_shared("props\\yard_crate");
    rq.binding = &b;
    rq.server = &server;
    ref_ptr<visual> worn = server.load_model("props\\yard_crate@painted,worn", nullptr, rq);
    ASSERT_TRUE(worn);
    auto* h = static_cast<hierarchy_model*>(worn.get());
    // Child 0 is the body and child 1 the lid. Checking both shows that an override applies to its
    // own part and does not spread over the whole model.
    EXPECT_STREQ(h->child(0)->textures.c_str(), "props\\yard_crate_worn");
    EXPECT_STREQ(h->child(1)->textures.c_str(), "props\\yard_crate") << "the lid has no override";
}

// CPU buffers standing in for the device's.
struct memory_storage : geometry_storage {
    // Room for 32 bytes a vertex and 2 bytes an index, so 4096 vertices take 131072 bytes. The
    // counts must match those given to shared_geometry, or it could hand out ranges that lie past
    // the end of these vectors.
    memory_storage(uint32_t vertices, uint32_t indices)
        : vb(size_t(vertices) * 32), ib(size_t(indices) * 2) {}
    // Both locks return the start of the whole buffer, not of a range, so whoever writes adds the
    // range's offset. Writes land straight in the vectors, which is why the unlocks have nothing
    // to do and a test can read vb directly.
    uint8_t* lock_vertices() override { return vb.data(); }
    uint8_t* lock_indices() override { return ib.data(); }
    void unlock_vertices(uint32_t, uint32_t) override {}
    void unlock_indices(uint32_t, uint32_t) override {}
    // The clock stands at 0 and pause returns at once, so no test sleeps. Code that waits for time
    // to pass would never see it move.
    uint64_t now_ms() override { return 0; }
    void pause() override {}
    std::vector<uint8_t> vb, ib;
};

TEST(demo_props, theFlagsPartIsASoftModelForItsCloth) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_props(), "yard_props.txt", files, err)) << err.message;
    std::vector<std::pair<std::string, vfx::bytes>> tree;
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    mesh_server server;
    server.set_vfs(content.fs.get());
    model_load_request rq;
    rq.name = str_shared("props\\yard_flag");
    rq.server = &server;
    ref_ptr<visual> m = server.load_model("props\\yard_flag", nullptr, rq);
    ASSERT_TRUE(m);
    auto* h = static_cast<hierarchy_model*>(m.get());
    ASSERT_EQ(h->child_count(), 1u);
    visual* flag = h->child(0);
    // Stops the test before the cast to soft_model below, which is valid only for this type.
    ASSERT_EQ(flag->type_code(), visual_soft);
    EXPECT_STREQ(flag->shader_name.c_str(), "def_shaders\\def_normal");
    EXPECT_FALSE(static_cast<soft_model*>(flag)->has_buffers()) << "until its cloth asks for them";
    EXPECT_NEAR(flag->box_max.y, 1.0f, 1e-6f);
    // The width is taken as a difference, so the flag may sit anywhere along x; in height only its
    // top is fixed.
    EXPECT_NEAR(flag->box_max.x - flag->box_min.x, 1.0f, 1e-6f);
    // A shape the compiler does not know is refused with its line.
    std::vector<content::model_file> none;
    // The word sphere stands where a shape is expected. The source text has no "soft" in it, so
    // the match below can only come from the compiler's own wording, which has to name a shape it
    // does accept.
    EXPECT_FALSE(content::compile_models(
        "model \"x\" {\n type 1\n part \"s\" \"t\" \"m\" \"k\" sphere 1\n}\n", "x.txt", none, err));
    EXPECT_NE(err.message.find("'soft'"), std::string::npos) << err.message;
}

TEST(demo_props, partsReadFromTheirFilesTakeTheirOwnRangesOfTheSharedBuffers) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_props(), "yard_props.txt", files, err)) << err.message;
    std::vector<std::pair<std::string, vfx::bytes>> tree;
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    // The same two capacities go to the storage and to the geometry over it. Storage, geometry and
    // server are declared in the order they depend on each other, so they are destroyed in
    // reverse.
    memory_storage storage(4096, 16384);
    shared_geometry geometry(&storage, 4096, 16384);
    mesh_server server;
    server.set_vfs(content.fs.get());
    // With a geometry set, loaded parts get ranges in the shared buffers. It has to be set before
    // the load.
    server.set_geometry(&geometry);
    // A range that dies first, so that a compaction moves the props' ranges down.
    ref_ptr<geometry_group> dead = geometry.alloc_group(str_shared("dead"));
    ASSERT_TRUE(dead);
    // The counts are filled in before append, which reserves the range from them: 10 vertices and
    // one triangle. As this happens before the crate loads, the body then starts at vertex 10.
    dead->vertex_count = 10;
    dead->triangle_count = 1;
    ASSERT_TRUE(geometry.append(dead.get()));
    model_load_request rq;
    rq.name = str_shared("props\\yard_crate");
    rq.server = &server;
    ref_ptr<visual> m = server.load_model("props\\yard_crate", nullptr, rq);
    ASSERT_TRUE(m);
    auto* h = static_cast<hierarchy_model*>(m.get());
    ASSERT_EQ(h->child_count(), 2u);
    const auto* body = static_cast<const static_part*>(h->child(0));
    const auto* lid = static_cast<const static_part*>(h->child(1));
    ASSERT_TRUE(body->range && lid->range);
    EXPECT_EQ(body->first_vertex(), 10u) << "after the range there before it";
    EXPECT_EQ(lid->first_vertex(), body->first_vertex() + body->vertices) << "ranges do not overlap";
    // Index positions count single indices, three to a triangle, while first_vertex counts whole
    // vertices.
    EXPECT_EQ(lid->first_index(), body->first_index() + body->triangles * 3);
    // The vertices went in as the file has them: the first position lies on the part's box.
    float first[3];
    // A vertex takes 32 bytes and opens with its position as three floats, hence 12 bytes. With
    // the body at vertex 10 the copy starts at byte 320.
    std::memcpy(first, &storage.vb[size_t(body->first_vertex()) * 32], 12);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(first[i], (&body->box_min.x)[i] - 1e-4f) << i;
        EXPECT_LE(first[i], (&body->box_max.x)[i] + 1e-4f) << i;
    }
    // The group has to be released before compact, since a range still in use would leave no gap
    // to close. Once the 10 vertices are gone the body moves from 10 to 0 and the lid follows
    // directly behind it.
    dead.reset();
    geometry.compact();
    EXPECT_EQ(body->first_vertex(), 0u) << "a draw reads the moved range";
    EXPECT_EQ(lid->first_vertex(), body->vertices);
    // Takes the raw pointer to the local geometry back out of the server before the locals are
    // destroyed.
    server.set_geometry(nullptr);
}

TEST(demo_props, thePlayerSuitsModelsLoadWithTheirMeshesOverTheDemoSkeleton) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_source("models/suits.txt"), "suits.txt", files, err))
        << err.message;
    ASSERT_EQ(files.size(), 6u);
    std::vector<content::skeleton_source> skeletons;
    ASSERT_TRUE(content::compile_skeletons(demo_source("skeletons/demo_npc.txt"), "s.txt", skeletons, err))
        << err.message;
    std::vector<uint8_t> skeleton;
    std::string why;
    ASSERT_TRUE(content::write_skeleton_file(skeletons[0], 8, false, skeleton, why)) << why;
    // The skeleton goes into the tree with the meshes, because the models find it there by path
    // when they load; without it the get_skeleton check below would fail.
    std::vector<std::pair<std::string, vfx::bytes>> tree = {
        {"content\\meshes\\demo_npc.skeleton.bin", vfx::bytes(skeleton.begin(), skeleton.end())}};
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    mesh_server server;
    server.set_vfs(content.fs.get());
    const struct {
        const char* name;
        uint32_t parts;
        uint32_t lods;
    } cases[] = {{"characters\\ranger", 8, 1},       {"characters\\ranger_hud", 3, 0},
                 {"characters\\ranger_hands", 4, 0}, {"characters\\heavy", 8, 1},
                 {"characters\\heavy_hud", 3, 0},    {"characters\\heavy_hands", 4, 0}};
    for (const auto& c : cases) {
        test_support::log_recorder log;
        model_load_request rq;
        rq.name = str_shared(c.name);
        rq.server = &server;
        // Skinned models are loaded with the fixture's animation manager, which the prop loads do
        // without.
        rq.anim = content.manager.get();
        ref_ptr<visual> m = server.load_model(c.name, nullptr, rq);
        ASSERT_TRUE(m) << c.name;
        // Checked before the cast to skinned_model, which does no check of its own.
        ASSERT_EQ(m->type_code(), visual_skinned_alt) << c.name << ": type 3";
        auto* s = static_cast<skinned_model*>(m.get());
        ASSERT_TRUE(s->get_skeleton()) << c.name;
        EXPECT_EQ(s->child_count(), c.parts) << c.name;
        EXPECT_EQ(s->lod_count(), c.lods) << c.name;
        for (uint32_t i = 0; i < s->child_count(); ++i) {
            const auto* p = static_cast<const skinned_part*>(s->child(i));
            ASSERT_EQ(p->type_code(), visual_skinned_part) << c.name;
            // Each part points back to the very model it was loaded into.
            EXPECT_EQ(p->owner, s);
            EXPECT_EQ(p->palette_batch(), 80u) << "one bone each";
            EXPECT_NE(p->palette(), nullptr);
            EXPECT_GT(p->triangle_count(), 0u);
        }
        // Posed by the skeleton's rest, the body stands on the ground up to the head.
        s->refresh_bounds();
        EXPECT_GT(s->box_max.y, 1.5f) << c.name;
        for (const std::string& line : log.lines()) {
            // (The hit presets are the game data's, not in this tree.)
            EXPECT_EQ(line.find("invalid mesh bones"), std::string::npos) << line;
            // This match is wider than the one before it: a line that mentions a mesh in any way
            // fails the model, even when the load itself succeeded.
            EXPECT_EQ(line.find("mesh"), std::string::npos) << line;
            EXPECT_EQ(line.find("Can't load model"), std::string::npos) << line;
        }
    }
}

// The demo character's parts reach the shared buffers as skinned vertices (format 1): decoded, each
// position lies in its bone's box as the part's file gives it, the whole weight on the one bone.
TEST(demo_props, theDemoCharactersPartsUploadSkinnedVerticesInsideTheirBonesBoxes) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_source("models/demo_npc.txt"), "demo_npc.txt", files, err))
        << err.message;
    std::vector<content::skeleton_source> skeletons;
    ASSERT_TRUE(content::compile_skeletons(demo_source("skeletons/demo_npc.txt"), "s.txt", skeletons, err))
        << err.message;
    std::vector<uint8_t> skeleton;
    std::string why;
    ASSERT_TRUE(content::write_skeleton_file(skeletons[0], 8, false, skeleton, why)) << why;
    std::vector<std::pair<std::string, vfx::bytes>> tree = {
        {"content\\meshes\\demo_npc.skeleton.bin", vfx::bytes(skeleton.begin(), skeleton.end())}};
    for (const content::model_file& f : files) {
        // The host path stands in for the folder, name and extension that the other tests join by
        // hand. Its forward slashes become backslashes, the separator used by the tree's other
        // paths.
        std::string path = content::model_host_path(f);
        for (char& c : path)
            if (c == '/') c = '\\';
        tree.push_back({"content\\" + path, f.bytes});
    }
    model_fixture::content content(tree);
    memory_storage storage(8192, 32768);
    shared_geometry geometry(&storage, 8192, 32768);
    mesh_server server;
    server.set_vfs(content.fs.get());
    server.set_geometry(&geometry);
    test_support::log_recorder log;
    model_load_request rq;
    rq.name = str_shared("characters\\demo_npc");
    rq.server = &server;
    rq.anim = content.manager.get();
    ref_ptr<visual> m = server.load_model("characters\\demo_npc", nullptr, rq);
    ASSERT_TRUE(m);
    auto* s = static_cast<skinned_model*>(m.get());
    ASSERT_GT(s->child_count(), 1u);
    for (uint32_t i = 0; i < s->child_count(); ++i) {
        const auto* p = static_cast<const skinned_part*>(s->child(i));
        ASSERT_EQ(p->type_code(), visual_skinned_part);
        // The decoding below is valid only for this vertex format, and first_vertex needs a range,
        // so both are asserted before a byte is read.
        ASSERT_EQ(p->vertex_format, 1u) << i;
        ASSERT_TRUE(p->range) << i;
        ASSERT_GT(p->vertices, 0u);
        ASSERT_EQ(p->palette_entries(), 1u);
        // The single entry is three rows of four floats. In row r the first three are the box's
        // half axes along that coordinate and the fourth is its centre.
        const float* box = p->palette();
        for (uint32_t k = 0; k < p->vertices; ++k) {
            const uint8_t* v = &storage.vb[size_t(p->first_vertex() + k) * skinned_vertex::bytes];
            float pos[3];
            skinned_vertex::position(v, pos);
            for (int r = 0; r < 3; ++r) {
                // The sum of the absolute values is the farthest the turned box reaches along
                // coordinate r. A row of 0.1, 0, -0.2, 1.0 gives 0.3, so positions from 0.7 to 1.3
                // pass. The extra 1/2048 allows for rounding in the packed position.
                const float half =
                    std::fabs(box[r * 4]) + std::fabs(box[r * 4 + 1]) + std::fabs(box[r * 4 + 2]);
                EXPECT_NEAR(pos[r], box[r * 4 + 3], half + 1.0f / 2048) << "part " << i << " vertex " << k;
            }
            // Weights are bytes, so 255 is the full weight, and slot 0 is the only one that a
            // palette of one entry has.
            EXPECT_EQ(skinned_vertex::weight(v, 0), 255) << "part " << i << " vertex " << k;
            EXPECT_EQ(skinned_vertex::bone_slot(v, 0), 0);
        }
    }
    server.set_geometry(nullptr);
}

} // namespace demo_props_test_cases
