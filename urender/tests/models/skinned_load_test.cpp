// Skinned models from their files: the skeleton instance, mesh lists and embedded meshes, the
// bones check and the parts' index layouts by format version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "animation/tests/model/model_fixture.h"
#include "core/memory/global_heap.h"
#include "testing/log_recorder.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/skinned_bounds.h"
#include "urender/models/skinned_model.h"

namespace skinned_load_test_cases {

using bytes = std::vector<uint8_t>;
using model_fixture::append_chunk;

std::vector<std::string> debug_lines;
void record_debug(const char* text) {
    debug_lines.emplace_back(text);
}

bytes header(uint8_t version, uint8_t type) {
    bytes h(64, 0);
    h[0] = version;
    h[1] = type;
    h[2] = h[3] = 0xFF;
    return h;
}

template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// A skinned part of nb bones, 3 vertices, t triangles and e alternative ones.
bytes part(uint8_t version, uint32_t nb, uint16_t t, uint16_t e) {
    bytes out;
    append_chunk(out, mchunk_header, header(version, visual_skinned_part));
    bytes s = {'t', 0, 's', 0, 'm', 0, 0};
    append_chunk(out, mchunk_surface, s);
    bytes b;
    b.push_back(uint8_t(nb));
    for (uint32_t i = 0; i < nb; ++i)
        b.push_back(uint8_t(i));
    b.resize(b.size() + nb * 60);
    put(b, uint32_t(3));
    b.resize(b.size() + 3 * 32);
    append_chunk(out, mchunk_bones, b);
    bytes ix;
    if (version < 17) {
        put(ix, uint32_t(t * 3));
    } else {
        put(ix, t);
        put(ix, e);
    }
    ix.resize(ix.size() + (t + e) * 6);
    append_chunk(out, mchunk_indices, ix);
    return out;
}

// A mesh: a hierarchy of the parts with the bones check.
bytes mesh(uint32_t crc, const std::vector<bytes>& parts) {
    bytes out;
    append_chunk(out, mchunk_header, header(17, visual_hierarchy));
    bytes c;
    put(c, crc);
    append_chunk(out, mchunk_bones_crc, c);
    bytes kids;
    for (uint32_t i = 0; i < parts.size(); ++i)
        append_chunk(kids, i, parts[i]);
    append_chunk(out, mchunk_children, kids);
    return out;
}

bytes skinned_file(const char* lists0, const bytes* embedded = nullptr) {
    model_anim_desc d;
    d.type = 3;
    d.skeleton_name = str_shared("rig");
    if (lists0) {
        d.mesh_names.push_back(str_shared(lists0));
        d.mesh_names.push_back(str_shared(""));
        d.mesh_names.push_back(str_shared(""));
    }
    bytes out = model_fixture::model_bytes(d);
    if (embedded) append_chunk(out, mchunk_meshes, *embedded);
    return out;
}

uint32_t rig_crc() {
    model_fixture::content tree(
        {{"content\\meshes\\rig.skeleton.bin", model_fixture::skeleton_bytes(model_fixture::rig_desc{})},
         {"content\\meshes\\x.model", skinned_file(nullptr)}});
    ref_ptr<render_model> m(skinned_model::create("x", tree.fs.get(), tree.manager.get()));
    return m && m->get_skeleton() ? m->get_skeleton()->get_skeleton()->crc() : 0;
}

struct fixture {
    explicit fixture(std::vector<std::pair<std::string, bytes>> files)
        : tree((files.push_back({"content\\meshes\\rig.skeleton.bin",
                                 model_fixture::skeleton_bytes(model_fixture::rig_desc{})}),
                files)) {
        server.set_vfs(tree.fs.get());
        debug_lines.clear();
        debug_msg_set_hook(&record_debug);
    }
    ~fixture() { debug_msg_set_hook(nullptr); }
    ref_ptr<visual> load(const char* name) {
        model_load_request rq;
        rq.name = str_shared(name);
        rq.server = &server;
        rq.anim = tree.manager.get();
        return server.load_model(name, nullptr, rq);
    }
    bool debug_has(const std::string& line) const {
        for (const std::string& l : debug_lines)
            if (l == line) return true;
        return false;
    }
    model_fixture::content tree;
    mesh_server server;
};

TEST(skinned_load, meshListsOpenEachEntryWithoutItsExtension) {
    const uint32_t crc = rig_crc();
    ASSERT_NE(crc, 0u);
    const struct {
        uint32_t b_crc;
        bool loads;
    } cases[] = {{crc, true}, {crc + 1, false}};
    for (const auto& c : cases) {
        fixture f({{"content\\meshes\\npc.model", skinned_file("a.mesh,b")},
                   {"content\\meshes\\a.mesh", mesh(crc, {part(17, 1, 2, 0)})},
                   {"content\\meshes\\b.mesh", mesh(c.b_crc, {part(17, 16, 1, 0), part(16, 2, 4, 0)})}});
        test_support::log_recorder log;
        ref_ptr<visual> m = f.load("npc");
        ASSERT_EQ(bool(m), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(f.debug_has("Can't load mesh 'b' (invalid mesh bones)"));
            EXPECT_TRUE(f.debug_has("Can't load model 'npc'"));
            continue;
        }
        auto* s = static_cast<skinned_model*>(m.get());
        ASSERT_TRUE(s->get_skeleton());
        ASSERT_EQ(s->child_count(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<skinned_part*>(s->child(i))->owner, s);
        }
        const uint32_t batches[] = {80, 5, 40};
        const uint32_t triangles[] = {2, 1, 4};
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s->child(i)->palette_batch(), batches[i]) << i;
            EXPECT_EQ(s->child(i)->triangle_count(), triangles[i]) << i;
        }
        EXPECT_STREQ(s->child(0)->name.c_str(), "a:1");
        EXPECT_EQ(s->lod_count(), 0u);
    }
    // A missing mesh file fails the whole model.
    fixture f({{"content\\meshes\\npc.model", skinned_file("a,gone")},
               {"content\\meshes\\a.mesh", mesh(crc, {part(17, 1, 2, 0)})}});
    test_support::log_recorder log;
    EXPECT_FALSE(f.load("npc"));
    EXPECT_TRUE(log.has_line("!G Can't find mesh file 'content\\meshes\\gone.mesh'."));
}

TEST(skinned_load, embeddedLevelsStopAtTheFirstMissingOne) {
    const uint32_t crc = rig_crc();
    bytes level0, level2, meshes;
    append_chunk(level0, 0, mesh(crc, {part(17, 4, 3, 2)}));
    append_chunk(level2, 0, mesh(crc, {part(17, 4, 1, 0)}));
    append_chunk(meshes, 0, level0);
    append_chunk(meshes, 2, level2);
    fixture f({{"content\\meshes\\npc.model", skinned_file(nullptr, &meshes)}});
    ref_ptr<visual> m = f.load("npc");
    ASSERT_TRUE(m);
    auto* s = static_cast<skinned_model*>(m.get());
    ASSERT_EQ(s->child_count(), 1u);
    EXPECT_STREQ(s->child(0)->name.c_str(), "npc:l0:m0:1");
    auto* p = static_cast<skinned_part*>(s->child(0));
    EXPECT_EQ(p->triangles, 3u);
    EXPECT_EQ(p->alt_triangles, 2u);
    EXPECT_EQ(s->lod_count(), 0u) << "level 2 is not read without level 1";
}

TEST(skinned_load, partsOfMoreThan80BonesOrShortIndexRunsAreRefused) {
    const struct {
        bytes p;
        bool loads;
    } cases[] = {{part(17, 80, 1, 0), true}, {part(17, 81, 1, 0), false}};
    for (const auto& c : cases) {
        model_load_request rq;
        memory_reader r(c.p.data(), int32_t(c.p.size()));
        ref_ptr<visual> v = create_visual(visual_skinned_part);
        test_support::log_recorder log;
        EXPECT_EQ(v->load("p", r, rq), c.loads);
    }
    bytes cut = part(17, 2, 4, 1);
    cut.resize(cut.size() - 2);
    // Shorten the index chunk's size to match the cut.
    const size_t ix_at = cut.size() - (4 + 5 * 6 - 2) - 4;
    uint32_t sz;
    std::memcpy(&sz, &cut[ix_at], 4);
    sz -= 2;
    std::memcpy(&cut[ix_at], &sz, 4);
    model_load_request rq;
    memory_reader r(cut.data(), int32_t(cut.size()));
    ref_ptr<visual> v = create_visual(visual_skinned_part);
    test_support::log_recorder log;
    EXPECT_FALSE(v->load("p", r, rq));
}

// A part of the given bones, each with the box record (axes, centre, half-extents).
struct bone_box {
    uint8_t bone;
    float centre[3];
    float half[3];
};
bytes boxed_part(const std::vector<bone_box>& boxes) {
    bytes out;
    append_chunk(out, mchunk_header, header(17, visual_skinned_part));
    bytes s = {'t', 0, 's', 0, 'm', 0, 0};
    append_chunk(out, mchunk_surface, s);
    bytes b;
    b.push_back(uint8_t(boxes.size()));
    for (const bone_box& x : boxes)
        b.push_back(x.bone);
    for (const bone_box& x : boxes) {
        const float rec[15] = {1, 0,           0,           0,           1,         0,         0,        0,
                               1, x.centre[0], x.centre[1], x.centre[2], x.half[0], x.half[1], x.half[2]};
        for (float f : rec)
            put(b, f);
    }
    put(b, uint32_t(3));
    b.resize(b.size() + 3 * 32);
    append_chunk(out, mchunk_bones, b);
    bytes ix;
    put(ix, uint16_t(1));
    put(ix, uint16_t(0));
    ix.resize(ix.size() + 6);
    append_chunk(out, mchunk_indices, ix);
    return out;
}

TEST(bone_bounds, paletteEntriesScaleTheAxesAndEqualRecordsShareOneBlock) {
    const uint32_t crc = rig_crc();
    const bone_box a{1, {1, 2, 3}, {0.5f, 1, 2}}, other{1, {1, 2, 4}, {0.5f, 1, 2}};
    bytes level0, meshes;
    append_chunk(level0, 0, mesh(crc, {boxed_part({a}), boxed_part({a}), boxed_part({other})}));
    append_chunk(meshes, 0, level0);
    fixture f({{"content\\meshes\\npc.model", skinned_file(nullptr, &meshes)}});
    ref_ptr<visual> m = f.load("npc");
    ASSERT_TRUE(m);
    auto* s = static_cast<skinned_model*>(m.get());
    ASSERT_EQ(s->child_count(), 3u);
    auto* p0 = static_cast<skinned_part*>(s->child(0));
    auto* p1 = static_cast<skinned_part*>(s->child(1));
    auto* p2 = static_cast<skinned_part*>(s->child(2));
    ASSERT_NE(p0->palette(), nullptr);
    ASSERT_EQ(p0->palette_entries(), 1u);
    // Row r: the r-th coordinates of the three scaled axes, then of the centre.
    const float want[12] = {0.5f, 0, 0, 1, 0, 1, 0, 2, 0, 0, 2, 3};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(p0->palette()[i], want[i]) << i;
    EXPECT_EQ(p0->palette(), p1->palette()) << "byte-identical records share one block";
    EXPECT_NE(p0->palette(), p2->palette());
    // A clone's parts share the palette too.
    ref_ptr<visual> c = s->clone();
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<skinned_part*>(static_cast<skinned_model*>(c.get())->child(0))->palette(),
              p0->palette());
}

TEST(bone_bounds, partsFollowTheirShownBonesAndTheJobsRefreshQueuedModels) {
    const uint32_t crc = rig_crc();
    bytes level0, meshes;
    // Bone 1 carries a unit box at its origin, bone 2 a box of half-size 0.5 one unit up.
    append_chunk(level0, 0,
                 mesh(crc, {boxed_part({{1, {0, 0, 0}, {1, 1, 1}}, {2, {0, 1, 0}, {0.5f, 0.5f, 0.5f}}})}));
    append_chunk(meshes, 0, level0);
    fixture f({{"content\\meshes\\npc.model", skinned_file(nullptr, &meshes)}});
    ref_ptr<visual> m = f.load("npc");
    ASSERT_TRUE(m);
    auto* s = static_cast<skinned_model*>(m.get());
    skeleton_instance* k = s->get_skeleton();
    ASSERT_TRUE(k);
    // Bone 1 moved 10 along x; bone 2 turned a quarter about z (its up becomes -x) and moved 5 up.
    matrix b1 = matrix::identity(), b2 = matrix::identity();
    b1.m[3][0] = 10;
    b2.m[0][0] = 0, b2.m[0][1] = 1, b2.m[1][0] = -1, b2.m[1][1] = 0;
    b2.m[3][1] = 5;
    ASSERT_TRUE(k->set_bone_matrix(1, b1));
    ASSERT_TRUE(k->set_bone_matrix(2, b2));
    visual* part = s->child(0);
    const struct {
        const char* what;
        bool show1, show2;
        const matrix* xform;
        vec3f mn, mx;
    } cases[] = {
        {"both bones", true, true, nullptr, {-1.5f, -1, -1}, {11, 5.5f, 1}},
        {"bone 2 alone", false, true, nullptr, {-1.5f, 4.5f, -0.5f}, {-0.5f, 5.5f, 0.5f}},
        {"no bone shown keeps the last bounds",
         false,
         false,
         nullptr,
         {-1.5f, 4.5f, -0.5f},
         {-0.5f, 5.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        k->set_bone_visible(1, c.show1);
        k->set_bone_visible(2, c.show2);
        part->update_bounds(c.xform);
        EXPECT_NEAR(part->box_min.x, c.mn.x, 1e-5f) << c.what;
        EXPECT_NEAR(part->box_min.y, c.mn.y, 1e-5f) << c.what;
        EXPECT_NEAR(part->box_min.z, c.mn.z, 1e-5f) << c.what;
        EXPECT_NEAR(part->box_max.x, c.mx.x, 1e-5f) << c.what;
        EXPECT_NEAR(part->box_max.y, c.mx.y, 1e-5f) << c.what;
        EXPECT_NEAR(part->box_max.z, c.mx.z, 1e-5f) << c.what;
    }
    // A transform scales the box about the origin by its rows' lengths.
    k->set_bone_visible(1, true);
    k->set_bone_visible(2, false);
    matrix twice = matrix::identity();
    twice.m[0][0] = 2, twice.m[3][0] = 100;
    s->update_bounds(&twice);
    EXPECT_NEAR(part->box_min.x, 18, 1e-5f);
    EXPECT_NEAR(part->box_max.x, 22, 1e-5f);
    EXPECT_NEAR(part->box_max.y, 1, 1e-5f);
    EXPECT_NEAR(s->box_max.x, 22, 1e-5f) << "the model's box is its parts' union";

    // Queued once, the model's bounds follow its pose at each start of the jobs, unscaled.
    skinned_bounds_list& list = f.server.skinned_bounds();
    s->queue_bounds();
    s->queue_bounds();
    EXPECT_EQ(list.size(), 1u);
    b1.m[3][0] = -10;
    ASSERT_TRUE(k->set_bone_matrix(1, b1));
    EXPECT_EQ(list.start(2, nullptr), 2u);
    EXPECT_NEAR(s->box_min.x, -11, 1e-5f);
    EXPECT_NEAR(s->box_max.x, -9, 1e-5f);
    // The model leaves the list when it goes.
    m.reset();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.start(2, nullptr), 0u);
}

} // namespace skinned_load_test_cases
