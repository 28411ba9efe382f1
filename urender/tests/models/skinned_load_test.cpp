// Skinned models from their files: the skeleton instance, mesh lists and embedded meshes, the
// bones check and the parts' index layouts by format version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/model/model_fixture.h"
#include "core/memory/global_heap.h"
#include "core/tests/alloc_limit.h"
#include "testing/log_recorder.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/skinned_bounds.h"
#include "urender/models/skinned_model.h"
#include "testing/debug_msg_hook.h"

namespace skinned_load_test_cases {

using bytes = std::vector<uint8_t>;
using model_fixture::append_chunk;

// Shared by the tests in this namespace. Each fixture empties it and sends the debug messages here
// until it is destroyed.
std::vector<std::string> debug_lines;
void record_debug(const char* text) {
    debug_lines.emplace_back(text);
}

// The payload of a header chunk: 64 bytes, with the format version and the visual's type in the
// first two. Bytes 2 and 3 are 0xFF and the rest is zero.
bytes header(uint8_t version, uint8_t type) {
    bytes h(64, 0);
    h[0] = version;
    h[1] = type;
    h[2] = h[3] = 0xFF;
    return h;
}

// Writes the value's bytes as they lie in memory, so the argument's type decides how many bytes
// the file gets. That is why counts are cast at the calls: uint32_t(3) takes four bytes, a
// uint16_t two.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// A skinned part of nb bones, 3 vertices, t triangles and e alternative ones.
bytes part(uint8_t version, uint32_t nb, uint16_t t, uint16_t e) {
    bytes out;
    append_chunk(out, mchunk_header, header(version, visual_skinned_part));
    // Three terminated strings, "t", "s" and "m", and one more zero byte.
    bytes s = {'t', 0, 's', 0, 'm', 0, 0};
    append_chunk(out, mchunk_surface, s);
    bytes b;
    b.push_back(uint8_t(nb));
    for (uint32_t i = 0; i < nb; ++i)
        b.push_back(uint8_t(i));
    // Room for one box record per bone, 15 floats or 60 bytes each, left at zero. boxed_part below
    // writes real boxes in the same place.
    b.resize(b.size() + nb * 60);
    // The vertex count, followed by 32 zero bytes for each of the 3 vertices.
    put(b, uint32_t(3));
    b.resize(b.size() + 3 * 32);
    append_chunk(out, mchunk_bones, b);
    bytes ix;
    // Before version 17 the chunk opens with one 32-bit count of indices, so 4 triangles are
    // written as 12. From 17 on there are two 16-bit counts of triangles, the normal and the
    // alternative ones. The older layout has no place for e, so callers pass 0 with it.
    if (version < 17) {
        put(ix, uint32_t(t * 3));
    } else {
        put(ix, t);
        put(ix, e);
    }
    // Three 16-bit indices make 6 bytes a triangle, and the alternative triangles follow the
    // normal ones in the same run.
    ix.resize(ix.size() + (t + e) * 6);
    append_chunk(out, mchunk_indices, ix);
    return out;
}

// A bone's box as the file stores it: X, Y and Z axes, centre, half extents.
struct bone_box {
    float f[15];
};
// A box whose axes are the coordinate axes, so centre minus and plus half gives its corners
// directly.
bone_box box_at(vec3f centre, vec3f half) {
    return bone_box{{1, 0, 0, 0, 1, 0, 0, 0, 1, centre.x, centre.y, centre.z, half.x, half.y, half.z}};
}

// A skinned part on the given bones with their boxes, one triangle.
bytes boxed_part(const std::vector<uint8_t>& ids, const std::vector<bone_box>& boxes) {
    // The bone ids come first as a block, then the boxes in the same order. Only the number of ids
    // is written, so both vectors must have the same length or the vertex count would be read from
    // the wrong place.
    bytes out;
    append_chunk(out, mchunk_header, header(17, visual_skinned_part));
    bytes s = {'t', 0, 's', 0, 'm', 0, 0};
    append_chunk(out, mchunk_surface, s);
    bytes b;
    b.push_back(uint8_t(ids.size()));
    b.insert(b.end(), ids.begin(), ids.end());
    for (const bone_box& k : boxes)
        for (float f : k.f)
            put(b, f);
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

// A mesh: a hierarchy of the parts with the bones check.
bytes mesh(uint32_t crc, const std::vector<bytes>& parts) {
    // The loader compares crc with that of the skeleton and refuses the mesh if they differ. The
    // children are chunks numbered from 0 in the order of parts, which is also the order they get
    // in the loaded model.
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

// A model file on the skeleton "rig". lists0 is the comma-separated mesh list of the model's own
// level, with the two level-of-detail lists left empty; null gives no names at all. embedded holds
// chunks that are already framed, one per level, and goes in after the rest.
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

// Loads a model without meshes and asks its skeleton, so the value comes from the same skeleton
// bytes the meshes are later checked against. A failed load gives 0, which is why tests assert
// that the value is not 0 before they build on it.
uint32_t rig_crc() {
    model_fixture::content tree(
        {{"content\\meshes\\rig.skeleton.bin", model_fixture::skeleton_bytes(model_fixture::rig_desc{})},
         {"content\\meshes\\x.model", skinned_file(nullptr)}});
    ref_ptr<render_model> m(skinned_model::create("x", tree.fs.get(), tree.manager.get()));
    return m && m->get_skeleton() ? m->get_skeleton()->get_skeleton()->crc() : 0;
}

struct fixture {
    // The skeleton file is added to files inside the initialiser of tree, because the content has
    // to be complete when tree is built from it. A rig other than the default one is needed just
    // for the test with motions.
    explicit fixture(std::vector<std::pair<std::string, bytes>> files,
                     const model_fixture::rig_desc& rig = {})
        : tree((files.push_back({"content\\meshes\\rig.skeleton.bin", model_fixture::skeleton_bytes(rig)}),
                files)) {
        server.set_vfs(tree.fs.get());
        debug_lines.clear();
        debug_msg_set_hook(&record_debug);
    }
    // The hook is global and this clears it whoever set it, so one fixture has to end before the
    // next begins. The tests keep to that by giving each its own loop turn or block.
    ~fixture() { debug_msg_set_hook(nullptr); }
    // Takes the name without folder and extension: "npc" is read from content\meshes\npc.model.
    // The request leaves the flags alone; tests of the cache build their own request.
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
    // Declared before server and so destroyed after it, since the server works on this tree's file
    // system.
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
    // The second case changes the check of b alone. Mesh a is still good, yet the whole model
    // fails, with one line for the mesh and one for the model.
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
        // One part from a and two from b, in the order of the list and, within a mesh, of its
        // chunks.
        ASSERT_EQ(s->child_count(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<skinned_part*>(s->child(i))->owner, s);
        }
        // The batch is 80 divided by the part's bones: 80 / 1 = 80, 80 / 16 = 5 and 80 / 2 = 40.
        const uint32_t batches[] = {80, 5, 40};
        // The last part is in the version 16 layout, where the file holds 12 indices that must
        // come out as 4 triangles.
        const uint32_t triangles[] = {2, 1, 4};
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s->child(i)->palette_batch(), batches[i]) << i;
            EXPECT_EQ(s->child(i)->triangle_count(), triangles[i]) << i;
        }
        // Parts are named after the list entry without its extension, with a number that begins at
        // 1.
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

// The name lists are read within their chunk: a list running to the chunk's end without its
// terminator, or longer than a path, fails the model with its line; the animation side reads no
// names here (a count of 0), so only the render side's reading decides.
TEST(skinned_load, meshListsEndInsideTheirChunk) {
    const uint32_t crc = rig_crc();
    ASSERT_NE(crc, 0u);
    // Four zero bytes are the name count the animation side reads; the text behind them is what
    // the render side splits into lists.
    auto lists = [](const std::string& text) {
        bytes b(4, 0);
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    // A zero byte as a string of its own. Written inside a literal it would end the text when the
    // std::string is made from it.
    const std::string nul(1, '\0');
    // The first row shows that a chunk may end after any complete list. In the second, "a" and an
    // empty list are terminated and the third list runs into the chunk's end. The last has its
    // terminator, but 260 characters before it.
    const struct {
        bytes payload;
        const char* line; // nullptr: the model loads
    } cases[] = {
        {lists("a" + nul), nullptr},
        {lists("a" + nul + nul + "a"), "! [render] skinned model 'npc': mesh list not terminated"},
        {lists("a"), "! [render] skinned model 'npc': mesh list not terminated"},
        {lists(std::string(260, 'a') + nul), "! [render] skinned model 'npc': mesh list too long"},
    };
    for (const auto& c : cases) {
        bytes file = skinned_file(nullptr);
        append_chunk(file, model_chunk_meshes, c.payload);
        fixture f({{"content\\meshes\\npc.model", file},
                   {"content\\meshes\\a.mesh", mesh(crc, {part(17, 1, 2, 0)})}});
        test_support::log_recorder log;
        ref_ptr<visual> m = f.load("npc");
        EXPECT_EQ(bool(m), c.line == nullptr) << c.payload.size();
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line)) << c.line;
        } else {
            EXPECT_EQ(static_cast<hierarchy_model*>(m.get())->child_count(), 1u);
        }
    }
}

// An empty first list leaves the model's own level empty and the second level's visual in both
// level-of-detail entries; a third level that fails fails the whole model.
TEST(skinned_load, theListsFillTheLevelsOfDetail) {
    const uint32_t crc = rig_crc();
    ASSERT_NE(crc, 0u);
    const auto with_lists = [](const char* text, size_t size) {
        bytes b = skinned_file(nullptr), l(4, 0);
        // size is passed along because the text contains the zero bytes that end its lists:
        // "\0a\0" is 3 bytes, an empty list and then "a", and the longer text below is 9 bytes for
        // three lists.
        l.insert(l.end(), text, text + size);
        append_chunk(b, model_chunk_meshes, l);
        return b;
    };
    {
        fixture f({{"content\\meshes\\npc.model", with_lists("\0a\0", 3)},
                   {"content\\meshes\\a.mesh", mesh(crc, {part(17, 1, 2, 0)})}});
        ref_ptr<visual> m = f.load("npc");
        ASSERT_TRUE(m);
        auto* s = static_cast<hierarchy_model*>(m.get());
        EXPECT_EQ(s->child_count(), 0u);
        ASSERT_EQ(s->lod_count(), 1u) << "one visual in both entries counts once";
        ASSERT_TRUE(s->lod(0));
        EXPECT_EQ(s->lod(0), s->lod(1));
        EXPECT_EQ(static_cast<hierarchy_model*>(s->lod(0))->child_count(), 1u);
    }
    fixture f({{"content\\meshes\\npc.model", with_lists("a\0a\0gone\0", 9)},
               {"content\\meshes\\a.mesh", mesh(crc, {part(17, 1, 2, 0)})}});
    test_support::log_recorder log;
    EXPECT_FALSE(f.load("npc"));
    EXPECT_TRUE(log.has_line("!G Can't find mesh file 'content\\meshes\\gone.mesh'."));
}

TEST(skinned_load, embeddedLevelsStopAtTheFirstMissingOne) {
    const uint32_t crc = rig_crc();
    // Chunk numbers carry the meaning here: in meshes they are the levels, inside a level they are
    // its meshes. Level 1 is left out on purpose of the test, so level 2 lies behind a gap.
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
    // The name of an embedded part gives the level, the mesh within it and the part's number:
    // level 0, mesh 0, part 1.
    EXPECT_STREQ(s->child(0)->name.c_str(), "npc:l0:m0:1");
    auto* p = static_cast<skinned_part*>(s->child(0));
    // The two counts stay apart: 3 normal and 2 alternative triangles, although their indices lie
    // in one run of 5.
    EXPECT_EQ(p->triangles, 3u);
    EXPECT_EQ(p->alt_triangles, 2u);
    EXPECT_EQ(s->lod_count(), 0u) << "level 2 is not read without level 1";
}

TEST(skinned_load, partsOfMoreThan80BonesOrShortIndexRunsAreRefused) {
    const struct {
        bytes p;
        bool loads;
    } cases[] = {{part(17, 80, 1, 0), true}, {part(17, 81, 1, 0), false}};
    // The part is loaded on its own, without server, skeleton or owner, so the bone limit is
    // checked by the part itself: 80 is accepted and 81 is not.
    for (const auto& c : cases) {
        model_load_request rq;
        memory_reader r(c.p.data(), int32_t(c.p.size()));
        ref_ptr<visual> v = create_visual(visual_skinned_part);
        test_support::log_recorder log;
        EXPECT_EQ(v->load("p", r, rq), c.loads);
    }
    // The index chunk, last in the part, holds 4 bytes of counts and 5 triangles of 6 bytes, 34 in
    // all. Cutting 2 bytes takes away the last index while the counts still promise 5 triangles.
    bytes cut = part(17, 2, 4, 1);
    cut.resize(cut.size() - 2);
    // Shorten the index chunk's size to match the cut.
    const size_t ix_at = cut.size() - (4 + 5 * 6 - 2) - 4;
    // The chunk's size is the 4 bytes right before its 32 remaining ones. It is lowered to match,
    // so that the chunk itself ends properly and the load has to notice the short index run. The
    // copy through memcpy avoids reading from an unaligned address.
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

TEST(skinned_load, aPartWithoutMemoryForItsBoneBoxesFailsWithItsLine) {
    const bytes p = part(17, 80, 1, 0);
    model_load_request rq;
    memory_reader r(p.data(), int32_t(p.size()));
    ref_ptr<visual> v = create_visual(visual_skinned_part);
    test_support::log_recorder log;
    bool loaded = true;
    {
        // The 80 records and their palette need kilobytes; everything else the part takes is smaller.
        alloc_limit limit(1024);
        // The box records take 80 * 60 = 4800 bytes and a palette of 80 entries with 12 floats
        // 3840, both above the limit. The limit ends with the block, before the checks below
        // allocate again.
        loaded = v->load("p", r, rq);
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(static_cast<skinned_part&>(*v).palette(), nullptr);
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("mesh part 'p': no memory for its bone boxes") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(skinned_bounds_pose, thePaletteScalesTheAxesAndEqualRecordsShareOneBlock) {
    // The x axis points along y and the y axis along -x, with half extents 1, 2 and 3 and the
    // centre at (4, 5, 6). The first palette row takes the x coordinates: 0 * 1, -1 * 2, 0 * 3 and
    // the centre's 4.
    const bone_box turned{{0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6, 1, 2, 3}};
    const bone_box other = box_at({0, 0, 0}, {1, 1, 1});
    // a and b differ in their bone ids alone and must share a palette. c has a's ids with the
    // boxes swapped and must not.
    const bytes a = boxed_part({0, 2}, {turned, other}), b = boxed_part({1, 2}, {turned, other}),
                c = boxed_part({0, 2}, {other, turned});
    std::vector<ref_ptr<visual>> parts;
    // All three parts stay alive in parts, so equal palette pointers mean a shared block and not
    // memory freed and handed out again.
    for (const bytes* p : {&a, &b, &c}) {
        model_load_request rq;
        memory_reader r(p->data(), int32_t(p->size()));
        parts.push_back(create_visual(visual_skinned_part));
        ASSERT_TRUE(parts.back()->load("p", r, rq));
    }
    const auto& pa = static_cast<skinned_part&>(*parts[0]);
    ASSERT_EQ(pa.palette_entries(), 2u);
    // Row r: the r-th coordinate of the X, Y and Z axes times their half extents, then the centre's.
    const float want[12] = {0, -2, 0, 4, 1, 0, 0, 5, 0, 0, 3, 6};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(pa.palette()[i], want[i]) << i;
    EXPECT_EQ(static_cast<skinned_part&>(*parts[1]).palette(), pa.palette()) << "the ids are not the palette";
    EXPECT_NE(static_cast<skinned_part&>(*parts[2]).palette(), pa.palette());
}

struct posed {
    // Loads npc with one mesh of two parts: part 0 covers bones 1 and 2, part 1 covers bone 0. s
    // and k stay null if the load fails, so tests assert k before they use anything else.
    posed()
        : f({{"content\\meshes\\npc.model", skinned_file("a")},
             {"content\\meshes\\a.mesh",
              mesh(rig_crc(),
                   {boxed_part({1, 2}, {box_at({0, 0, 0}, {1, 2, 3}), box_at({0, 1, 0}, {1, 1, 1})}),
                    boxed_part({0}, {box_at({0, 0, 0}, {0.5f, 0.5f, 0.5f})})})}}) {
        m = f.load("npc");
        s = static_cast<skinned_model*>(m.get());
        k = s ? s->get_skeleton() : nullptr;
    }
    skinned_part& part(uint32_t i) { return *static_cast<skinned_part*>(s->child(i)); }
    // Rows are the images of the axes: row 0 is where x goes, row 1 where y goes, and row 3 is the
    // position. The z axis is left as it is.
    static matrix placed(const vec3f& row0, const vec3f& row1, const vec3f& at) {
        matrix m = matrix::identity();
        m.m[0][0] = row0.x, m.m[0][1] = row0.y, m.m[0][2] = row0.z;
        m.m[1][0] = row1.x, m.m[1][1] = row1.y, m.m[1][2] = row1.z;
        m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
        return m;
    }
    // The fixture comes before the model, so that the model is released while the server that
    // loaded it still exists.
    fixture f;
    ref_ptr<visual> m;
    skinned_model* s = nullptr;
    skeleton_instance* k = nullptr;
};

void expect_box(const visual& v, vec3f lo, vec3f hi, const char* what) {
    EXPECT_NEAR(v.box_min.x, lo.x, 1e-5f) << what;
    EXPECT_NEAR(v.box_min.y, lo.y, 1e-5f) << what;
    EXPECT_NEAR(v.box_min.z, lo.z, 1e-5f) << what;
    EXPECT_NEAR(v.box_max.x, hi.x, 1e-5f) << what;
    EXPECT_NEAR(v.box_max.y, hi.y, 1e-5f) << what;
    EXPECT_NEAR(v.box_max.z, hi.z, 1e-5f) << what;
}

TEST(skinned_bounds_pose, aPartCoversTheBoxesOfItsShownBonesUnderThePose) {
    posed p;
    ASSERT_TRUE(p.k);
    ASSERT_EQ(p.s->child_count(), 2u);
    // Bone 1 turned a quarter about z (x becomes y) and moved to x = 10; bone 2 moved to y = -5.
    ASSERT_TRUE(p.k->set_bone_matrix(1, posed::placed({0, 1, 0}, {-1, 0, 0}, {10, 0, 0})));
    // The box of bone 2 is centred one unit up. Moved by -5 its centre is at y = -4, and with a
    // half extent of 1 it spans -5 to -3.
    ASSERT_TRUE(p.k->set_bone_matrix(2, posed::placed({1, 0, 0}, {0, 1, 0}, {0, -5, 0})));
    const struct {
        const char* what;
        bool show1, show2;
        vec3f lo, hi;
    } cases[] = {
        {"both bones", true, true, {-1, -5, -3}, {12, 1, 3}},
        {"bone 1 alone", true, false, {8, -1, -3}, {12, 1, 3}},
        {"bone 2 alone", false, true, {-1, -5, -1}, {1, -3, 1}},
        {"no bone shown: the last box stays", false, false, {-1, -5, -1}, {1, -3, 1}},
    };
    // The order of the rows matters: the last one hides both bones and expects the box that the
    // row before it left behind.
    for (const auto& c : cases) {
        p.k->set_bone_visible(1, c.show1);
        p.k->set_bone_visible(2, c.show2);
        p.part(0).update_part_bounds(nullptr);
        expect_box(p.part(0), c.lo, c.hi, c.what);
    }
    p.k->set_bone_visible(1, true);
    p.k->set_bone_visible(2, false);
    matrix scale = matrix::identity();
    scale.m[0][0] = 2, scale.m[1][1] = 3, scale.m[2][2] = 0.5f;
    // Each axis is multiplied by its own scale: x from 8 to 12 becomes 16 to 24, y from -1 to 1
    // becomes -3 to 3, z from -3 to 3 becomes -1.5 to 1.5.
    p.part(0).update_part_bounds(&scale);
    expect_box(p.part(0), {16, -3, -1.5f}, {24, 3, 1.5f}, "scaled about the origin");
}

TEST(skinned_bounds_pose, theModelUnitesItsPartsAtOnceOrThroughTheFramesJobs) {
    posed p;
    ASSERT_TRUE(p.k);
    ASSERT_TRUE(p.k->set_bone_matrix(0, posed::placed({1, 0, 0}, {0, 1, 0}, {0, 0, 20})));
    ASSERT_TRUE(p.k->set_bone_matrix(1, posed::placed({1, 0, 0}, {0, 1, 0}, {0, 0, 0})));
    p.k->set_bone_visible(2, false);
    const matrix none = matrix::identity();
    p.s->update_bounds(&none);
    // Bone 0 carries a box of half size 0.5 at z = 20 and so sets the upper z of 20.5. The other
    // limits come from bone 1, whose half extents are 1, 2 and 3.
    expect_box(*p.s, {-1, -2, -3}, {1, 2, 20.5f}, "at once");

    // Without a transform the model waits for the next frame's jobs.
    ASSERT_TRUE(p.k->set_bone_matrix(0, posed::placed({1, 0, 0}, {0, 1, 0}, {0, 0, -20})));
    skinned_bounds_list& list = p.f.server.skinned_bounds();
    p.s->update_bounds(nullptr);
    EXPECT_EQ(list.queued(), 1u);
    expect_box(*p.s, {-1, -2, -3}, {1, 2, 20.5f}, "not yet");
    // The model has to pass from the queue into the frame before start() has work for it. Without
    // a pool the jobs run inside start(), so the new box can be checked straight away.
    EXPECT_EQ(list.begin_frame(), 1u);
    EXPECT_EQ(list.start(2, nullptr), 2u);
    expect_box(*p.s, {-1, -2, -20.5f}, {1, 2, 3}, "after the jobs");

    // No bone shown anywhere: the parts keep their boxes; parts whose boxes are empty give the unit box.
    for (uint32_t b = 0; b < 3; ++b)
        p.k->set_bone_visible(uint16_t(b), false);
    // A minimum above the maximum makes a box empty. With no bone shown the update leaves the
    // parts like that, so the union has nothing to take in.
    p.part(0).box_min = p.part(1).box_min = vec4f{1, 1, 1, 0};
    p.part(0).box_max = p.part(1).box_max = vec4f{-1, -1, -1, 0};
    p.s->update_bounds(&none);
    expect_box(*p.s, {0, 0, 0}, {1, 1, 1}, "unit box");
    // One frame later the list drops the reference it still has on the model.
    list.begin_frame();
}

TEST(skinned_bounds_pose, theCacheHandsItsOwnModelOutAgainWithAFreshPose) {
    posed p;
    ASSERT_TRUE(p.k);
    model_load_request rq;
    rq.name = str_shared("npc");
    rq.server = &p.f.server;
    rq.anim = p.f.tree.manager.get();
    // This flag makes the server keep a model of its own under the name and decide at each load
    // whether that one can be given out.
    rq.flags = model_use_cache;
    ref_ptr<visual> cached = p.f.server.load_model("npc", nullptr, rq);
    ASSERT_TRUE(cached);
    skeleton_instance* k = cached->get_skeleton();
    // A hidden bone marks the pose, so the test can tell whether the model comes back with its old
    // pose or a fresh one.
    k->set_bone_visible(1, false);
    visual* was = cached.get();
    // After this the cache is the model's only holder. was remains as a plain address for the
    // comparisons and keeps nothing alive.
    cached.reset();
    ref_ptr<visual> again = p.f.server.load_model("npc", nullptr, rq);
    ASSERT_EQ(again.get(), was) << "nobody else held it: the cache's own";
    EXPECT_TRUE(again->get_skeleton()->bone_visible(1)) << "reset";
    ref_ptr<visual> held_twice = p.f.server.load_model("npc", nullptr, rq);
    EXPECT_NE(held_twice.get(), was) << "held elsewhere: a copy";
}

TEST(skinned_bounds_pose, aModelWithMotionsHandedOutAgainStillPlaysThem) {
    model_fixture::rig_desc rig;
    // Names the folder below content\motions in which the rig's motions are looked up. The mesh
    // below still carries the check of the default rig, so it loads as long as motions do not
    // enter that value.
    rig.motions = "rig";
    fixture f(
        {{"content\\meshes\\npc.model", skinned_file("a")},
         {"content\\meshes\\a.mesh", mesh(rig_crc(), {boxed_part({0}, {box_at({0, 0, 0}, {1, 1, 1})})})},
         {"content\\motions\\rig\\idle.m2", model_fixture::motion_bytes(rig)}},
        rig);
    model_load_request rq;
    rq.name = str_shared("npc");
    rq.server = &f.server;
    rq.anim = f.tree.manager.get();
    rq.flags = model_use_cache;
    ref_ptr<visual> cached = f.server.load_model("npc", nullptr, rq);
    ASSERT_TRUE(cached && cached->get_skeleton());
    ASSERT_TRUE(cached->get_skeleton()->simple()) << "a fresh model with motions plays them";
    visual* was = cached.get();
    cached.reset();
    ref_ptr<visual> again = f.server.load_model("npc", nullptr, rq);
    // Makes sure that this is the cached model handed out again, since a copy with a player would
    // prove nothing about the reset pose.
    ASSERT_EQ(again.get(), was);
    EXPECT_TRUE(again->get_skeleton()->simple()) << "its fresh pose keeps a player for its motions";
}

TEST(skinned_bounds_pose, equalRecordsShareOneBlockAcrossAModelsPartsAndItsClones) {
    const uint32_t crc = rig_crc();
    // The two boxes differ in one number, the centre's z of 3 or 4, which is enough to keep their
    // palettes apart.
    const bone_box a = box_at({1, 2, 3}, {0.5f, 1, 2}), other = box_at({1, 2, 4}, {0.5f, 1, 2});
    bytes level0, meshes;
    append_chunk(level0, 0,
                 mesh(crc, {boxed_part({1}, {a}), boxed_part({1}, {a}), boxed_part({1}, {other})}));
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

TEST(skinned_bounds_pose, aTurnedBoneAndATranslatingTransformAndAQueuedModelThatGoes) {
    const uint32_t crc = rig_crc();
    bytes level0, meshes;
    // Bone 1 carries a unit box at its origin, bone 2 a box of half-size 0.5 one unit up.
    append_chunk(level0, 0,
                 mesh(crc, {boxed_part({1, 2}, {box_at({0, 0, 0}, {1, 1, 1}),
                                                box_at({0, 1, 0}, {0.5f, 0.5f, 0.5f})})}));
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
    // Row 0 sends x to y and row 1 sends y to -x. The box centred at (0, 1, 0) thus goes to (-1,
    // 0, 0) and, 5 up, to (-1, 5, 0). With half size 0.5 it spans -1.5 to -0.5 in x and 4.5 to 5.5
    // in y.
    b2.m[0][0] = 0, b2.m[0][1] = 1, b2.m[1][0] = -1, b2.m[1][1] = 0;
    b2.m[3][1] = 5;
    ASSERT_TRUE(k->set_bone_matrix(1, b1));
    ASSERT_TRUE(k->set_bone_matrix(2, b2));
    auto* part = static_cast<skinned_part*>(s->child(0));
    const struct {
        const char* what;
        bool show1, show2;
        vec3f mn, mx;
    } cases[] = {
        {"both bones", true, true, {-1.5f, -1, -1}, {11, 5.5f, 1}},
        {"bone 2 alone", false, true, {-1.5f, 4.5f, -0.5f}, {-0.5f, 5.5f, 0.5f}},
        {"no bone shown keeps the last bounds", false, false, {-1.5f, 4.5f, -0.5f}, {-0.5f, 5.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        k->set_bone_visible(1, c.show1);
        k->set_bone_visible(2, c.show2);
        part->update_part_bounds(nullptr);
        expect_box(*part, c.mn, c.mx, c.what);
    }
    // A transform scales the box about the origin by its rows' lengths; its translation is no part.
    k->set_bone_visible(1, true);
    k->set_bone_visible(2, false);
    matrix twice = matrix::identity();
    // Bone 1 alone spans 9 to 11 in x. Doubled that is 18 to 22, and the 100 in the position row
    // must not show up in it.
    twice.m[0][0] = 2, twice.m[3][0] = 100;
    s->update_bounds(&twice);
    EXPECT_NEAR(part->box_min.x, 18, 1e-5f);
    EXPECT_NEAR(part->box_max.x, 22, 1e-5f);
    EXPECT_NEAR(part->box_max.y, 1, 1e-5f);
    EXPECT_NEAR(s->box_max.x, 22, 1e-5f) << "the model's box is its parts' union";

    // Queued twice, refreshed unscaled by the frame's jobs.
    skinned_bounds_list& list = f.server.skinned_bounds();
    s->update_bounds(nullptr);
    s->update_bounds(nullptr);
    // The list does not merge repeated requests: the same model takes two places and is refreshed
    // for each.
    EXPECT_EQ(list.queued(), 2u);
    // The bone moves after the model was queued, and the box follows the new position: the jobs
    // read the pose when they run, not when update_bounds was called.
    b1.m[3][0] = -10;
    ASSERT_TRUE(k->set_bone_matrix(1, b1));
    EXPECT_EQ(list.begin_frame(), 2u);
    EXPECT_EQ(list.start(2, nullptr), 2u);
    EXPECT_NEAR(s->box_min.x, -11, 1e-5f);
    EXPECT_NEAR(s->box_max.x, -9, 1e-5f);
    // Dropped by its holder while queued, the model lives on in the list until its jobs are done.
    s->update_bounds(nullptr);
    // From here on s, k and part may no longer be used by the test, since the list alone decides
    // how long the model lives.
    m.reset();
    EXPECT_EQ(list.begin_frame(), 1u);
    // The result counts the jobs started, not the models, so it is 2 for a single queued model.
    EXPECT_EQ(list.start(2, nullptr), 2u);
    // Nothing new is queued, but this call is still needed: it lets go of the models of the frame
    // before, and the list is empty after it.
    EXPECT_EQ(list.begin_frame(), 0u);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.start(2, nullptr), 0u);
}

} // namespace skinned_load_test_cases
