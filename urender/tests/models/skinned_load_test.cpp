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

} // namespace skinned_load_test_cases
