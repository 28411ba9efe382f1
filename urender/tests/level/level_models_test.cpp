// The level's geometry block (streamed by the list's ranges or read whole), the model list's
// inherit / preload / discard decision across two levels, and the level's static models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/tests/model/model_fixture.h"
#include "core/files/memory_reader.h"
#include "testing/log_recorder.h"
#include "urender/level/level_models.h"
#include "urender/models/geometry_group.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"

namespace level_models_test_cases {

using bytes = std::vector<uint8_t>;

// Writes the raw bytes of v at the end. The fixed-width type at the call decides how many bytes
// the record gets.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
// Writes id, payload size, payload. The 8 bytes before the payload matter to the offsets that the
// tests below spell out as numbers.
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// Plain zero-filled memory in place of the vertex and index buffers, at 32 bytes a vertex and 2
// bytes an index. A lock gives the start of the whole buffer, so the tests can compare what was
// written at any offset afterwards. The clock stands still at 0.
struct memory_storage : geometry_storage {
    memory_storage(uint32_t vertices, uint32_t indices)
        : vb(size_t(vertices) * 32), ib(size_t(indices) * 2) {}
    uint8_t* lock_vertices() override { return vb.data(); }
    uint8_t* lock_indices() override { return ib.data(); }
    void unlock_vertices(uint32_t, uint32_t) override {}
    void unlock_indices(uint32_t, uint32_t) override {}
    uint64_t now_ms() override { return 0; }
    void pause() override {}
    std::vector<uint8_t> vb, ib;
};

// An empty record first, so the vertex payload starts at byte 16 and the index payload at 3224.
bytes geometry_file(uint32_t vertices, uint32_t triangles) {
    bytes f;
    // The empty record takes 8 bytes and the next record's head another 8, which puts the vertices
    // at 16. With 100 vertices they end at 16 + 3200 = 3216, and one more head gives 3224 for the
    // indices.
    chunk(f, 77, {});
    bytes v(size_t(vertices) * 32), i(size_t(triangles) * 6);
    // The two payloads follow different byte patterns that repeat after 256 bytes, so a copy from
    // an offset a few bytes off, or from the other payload, fails the comparison.
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = uint8_t(k * 7 + 1);
    for (size_t k = 0; k < i.size(); ++k)
        i[k] = uint8_t(k * 3 + 2);
    chunk(f, 9, v);
    chunk(f, 10, i);
    return f;
}

bytes header(uint8_t type) {
    bytes h(64, 0);
    h[0] = 17;
    h[1] = type;
    return h;
}

// A model file that carries its own geometry. The vertex record holds a word, the vertex count and
// 32 zero bytes a vertex; the index record holds the index count, three a triangle, and 2 bytes an
// index.
bytes static_part_file(uint32_t vertices, uint32_t triangles) {
    bytes out;
    chunk(out, mchunk_header, header(visual_static_part));
    bytes vx;
    put(vx, uint32_t(3));
    put(vx, vertices);
    vx.resize(vx.size() + vertices * 32);
    chunk(out, mchunk_vertices, vx);
    bytes ix;
    put(ix, triangles * 3);
    ix.resize(ix.size() + triangles * 6);
    chunk(out, mchunk_indices, ix);
    return out;
}

// A static part whose geometry lies in the level block at (vertex offset, index offset).
bytes level_part(uint32_t vo, uint32_t vc, uint32_t io, uint32_t ic, bool with_header = true) {
    bytes out;
    // Without the header the record has no type of its own, and the reader has to go on with the
    // type of the model before it.
    if (with_header) chunk(out, mchunk_header, header(visual_static_part));
    bytes ref;
    // The last two words count indices, not triangles: 270 there means 90 triangles.
    for (uint32_t w : {3u, vo, vc, io, ic})
        put(ref, w);
    chunk(out, mchunk_level_geometry, ref);
    return out;
}

bytes level_refs(const std::vector<uint32_t>& indices) {
    bytes out;
    chunk(out, mchunk_header, header(visual_hierarchy));
    bytes r;
    // The count comes first, then the indices. Nothing is checked here, so a test can name a model
    // that does not exist.
    put(r, uint32_t(indices.size()));
    for (uint32_t k : indices)
        put(r, k);
    chunk(out, mchunk_level_refs, r);
    return out;
}

bytes level_file(const std::vector<bytes>& models) {
    bytes list;
    // A model's record id is its position, and the whole list goes into record 3 of the level
    // file.
    for (uint32_t i = 0; i < models.size(); ++i)
        chunk(list, i, models[i]);
    bytes f;
    chunk(f, 3, list);
    return f;
}

// Loads what it is asked for through the model cache, as the front end does.
struct cache_preloader : level_model_preloader {
    explicit cache_preloader(mesh_server& s) : server(s) {}
    void preload(const char* name) override {
        // The name is noted before the load, so a repeated request is recorded even when the cache
        // already holds the model.
        names.push_back(name);
        model_load_request rq;
        rq.name = str_shared(name);
        rq.flags = model_use_cache;
        rq.server = &server;
        server.load_model(name, nullptr, rq);
    }
    mesh_server& server;
    std::vector<std::string> names;
};

struct recording_anim : anim_resource_manager {
    void purge(bool free_all) override { purges.push_back(free_all); }
    std::vector<bool> purges;
};

// Holds one server with its files, geometry and level models. The members' order matters: geometry
// points at storage, and models and preloader refer to server, so they are declared after what
// they use and are destroyed before it.
struct level_fixture {
    explicit level_fixture(const std::vector<std::pair<std::string, bytes>>& files,
                           uint32_t max_vertices = 4096, uint32_t max_indices = 8192)
        : tree(files), storage(max_vertices, max_indices), geometry(&storage, max_vertices, max_indices),
          models(server), preloader(server) {
        server.set_vfs(tree.fs.get());
        server.set_geometry(&geometry);
    }
    // The level's models go first, then the cached ones, then those waiting for destruction. The
    // geometry is detached last, so it is still attached while the models are being destroyed.
    ~level_fixture() {
        models.unload();
        server.clear_models();
        server.destroy_pending();
        server.set_geometry(nullptr);
    }
    // A null list or level reaches models.load as a null reader, which is a different case from an
    // empty one. The text is copied into a local so that the bytes outlive the reader over them.
    void load(const char* name, const std::string* list, const bytes* level = nullptr) {
        server.set_level("content\\levels\\t\\", name);
        bytes l = list ? text(*list) : bytes();
        memory_reader lr(l.data(), int32_t(l.size()));
        memory_reader vr(level ? level->data() : nullptr, level ? int32_t(level->size()) : 0);
        models.load(level ? &vr : nullptr, list ? &lr : nullptr, &preloader, &anim);
    }
    model_fixture::content tree;
    memory_storage storage;
    shared_geometry geometry;
    mesh_server server;
    level_models models;
    cache_preloader preloader;
    recording_anim anim;
};

// The list's first line gives vertex offset, vertex size, index offset and index size in bytes.
// When the line is absent or refused, the block is still filled, by reading the file whole; when
// the block is too big for the buffers, both ways leave it empty.
TEST(level_geometry, streamsByTheListsRangesOrReadsTheFileWhole) {
    const bytes file = geometry_file(100, 100);
    ASSERT_EQ(file.size(), 16u + 3200 + 8 + 600);
    const struct {
        const char* what;
        const char* first_line;
        uint32_t max_vertices;
        uint32_t vertices, triangles;
        const char* line;
    } cases[] = {
        {"streamed", "*16,3200,3224,600", 4096, 100, 100, nullptr},
        {"read whole", "", 4096, 100, 100, nullptr},
        {"a range past the file is refused", "*16,3200,3224,6000", 4096, 100, 100, "refused"},
        {"a missing value is refused", "*16,3200", 4096, 100, 100, "refused"},
        {"past the block, streamed or whole", "*16,3200,3224,600", 50, 0, 0, "do not fit"},
    };
    for (const auto& k : cases) {
        test_support::log_recorder log;
        level_fixture f({{"content\\levels\\t\\level.geom_pc", file}}, k.max_vertices);
        // Something else first, so the block does not start at 0.
        ref_ptr<geometry_group> before = f.geometry.alloc_group(str_shared("other"));
        // Three vertices and two triangles come first, so the block starts at vertex 3 and at
        // index 2 * 3 = 6.
        before->vertex_count = 3;
        before->triangle_count = 2;
        ASSERT_TRUE(f.geometry.append(before.get()));
        const std::string list = std::string(k.first_line) + "\r\n";
        f.load("t", &list);
        geometry_group* b = f.models.block();
        ASSERT_NE(b, nullptr) << k.what;
        EXPECT_EQ(b->vertex_count, k.vertices) << k.what;
        EXPECT_EQ(b->triangle_count, k.triangles) << k.what;
        // The offsets hold for the row that does not fit as well: the block has no geometry then,
        // but it still has its place after the other group.
        EXPECT_EQ(b->vertex_offset, 3u) << k.what;
        EXPECT_EQ(b->index_offset, 6u) << k.what;
        EXPECT_EQ(f.geometry.level_block(), b) << k.what;
        // A row without an expected text demands a log free of "!" lines, so a silent fallback
        // from streaming to a whole read would not pass as long as it warns.
        EXPECT_EQ(k.line ? log.contains(k.line) : !log.contains("!"), true) << k.what;
        if (k.vertices) {
            EXPECT_EQ(0, std::memcmp(f.storage.vb.data() + 3 * 32, file.data() + 16, 3200)) << k.what;
            EXPECT_EQ(0, std::memcmp(f.storage.ib.data() + 6 * 2, file.data() + 3224, 600)) << k.what;
            // Vertex 103 is the first one after 3 + 100, and its byte is still the zero that the
            // storage began with.
            EXPECT_EQ(f.storage.vb[103 * 32], 0) << k.what << ": nothing past the block";
        }
    }
}

TEST(level_geometry, missingRecordsLeaveTheBlockEmptyAndUnloadReleasesIt) {
    bytes only_vertices;
    // 64 bytes make two vertices. With no record before it the payload starts at 8, and the index
    // record that is not there is reported as offset -1.
    chunk(only_vertices, 9, bytes(64, 1));
    level_fixture f({{"content\\levels\\t\\level.geom_pc", only_vertices}});
    f.load("t", nullptr);
    ASSERT_NE(f.models.block(), nullptr);
    EXPECT_EQ(f.models.block()->vertex_count, 2u);
    EXPECT_EQ(f.models.block()->triangle_count, 0u);
    EXPECT_EQ(f.models.ranges().vertex_offset, 8);
    EXPECT_EQ(f.models.ranges().index_offset, -1);
    // The second call finds nothing left to release and must be harmless.
    f.models.unload();
    f.models.unload();
    EXPECT_EQ(f.models.block(), nullptr);
    EXPECT_EQ(f.geometry.level_block(), nullptr);
    EXPECT_EQ(f.geometry.group_count(), 0u) << "the block's range is compacted away";
}

TEST(level_model_list, theNextLevelInheritsWhatItSharesAndDiscardsTheRest) {
    test_support::log_recorder log;
    level_fixture f({{"content\\meshes\\a.model", static_part_file(3, 1)},
                     {"content\\meshes\\b.model", static_part_file(3, 1)},
                     {"content\\meshes\\c.model", static_part_file(3, 1)}});
    // The list mixes both line endings and has a blank line, which is skipped. The repeated b is
    // not folded: three preloads are counted and asked for, while the cache ends up with two
    // models.
    const std::string first = "a\nb\r\n\r\nb\n";
    f.load("yard", &first);
    EXPECT_EQ(f.preloader.names, (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_TRUE(log.has_line("* 0 models inherited from previous level"));
    EXPECT_TRUE(log.has_line("* 3 models will be preloaded"));
    EXPECT_EQ(f.server.cached_model_count(), 2u);
    // The test holds its own reference to b. While it does, no new model can take the same
    // address, so the pointer comparison after the second level proves that b was kept.
    ref_ptr<visual> b = f.server.find_cached(str_shared("b"));
    EXPECT_TRUE(f.anim.purges.empty()) << "a named level inherits: no leak report";

    log.clear();
    f.preloader.names.clear();
    // The last name has no line ending and is still read. Against the cached a and b this list
    // keeps b, loads c and discards a.
    const std::string second = "b\nc";
    f.load("shed", &second);
    EXPECT_TRUE(log.has_line("* 1 models inherited from previous level"));
    EXPECT_TRUE(log.has_line("* 1 models will be preloaded"));
    EXPECT_TRUE(log.has_line("* 1 models will be discarded"));
    EXPECT_EQ(f.preloader.names, (std::vector<std::string>{"c"}));
    EXPECT_EQ(f.server.find_cached(str_shared("b")).get(), b.get()) << "not loaded again";
    EXPECT_FALSE(f.server.find_cached(str_shared("a")));

    log.clear();
    f.preloader.names.clear();
    // The same list under an empty level name inherits nothing: b and c are discarded and then
    // loaded again. This is also the case that asks the animation manager for its report, with
    // free_all false.
    f.load("", &second);
    EXPECT_TRUE(log.has_line("* 0 models inherited from previous level"));
    EXPECT_TRUE(log.has_line("* 2 models will be preloaded"));
    EXPECT_TRUE(log.has_line("* 2 models will be discarded"));
    EXPECT_EQ(f.preloader.names, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(f.anim.purges, std::vector<bool>{false}) << "the leak report, once";

    log.clear();
    f.load("yard", nullptr);
    EXPECT_TRUE(log.has_line("* 2 models will be discarded")) << "a missing list keeps nothing";
    EXPECT_EQ(f.server.cached_model_count(), 0u);
}

TEST(level_static_models, readFromTheLevelFileInOrderWithTheirGeometryInTheBlock) {
    test_support::log_recorder log;
    level_fixture f({{"content\\levels\\t\\level.geom_pc", geometry_file(100, 100)}});
    ref_ptr<geometry_group> before = f.geometry.alloc_group(str_shared("other"));
    // Ten vertices and four triangles before the block shift its parts by 10 vertices and 12
    // indices. The second part, at (40, 30) within the block, thus lands at (50, 42).
    before->vertex_count = 10;
    before->triangle_count = 4;
    ASSERT_TRUE(f.geometry.append(before.get()));
    bytes unknown_type;
    chunk(unknown_type, mchunk_header, header(0x70));
    // Five models in order: a part, a part without header, a group naming 0, 1 and 7, an unknown
    // type, and one more part. Only two models stand before the group, hence the "7 of 2" in the
    // log; the bad reference is dropped and the other two stay.
    const bytes level = level_file({level_part(0, 40, 0, 30), level_part(40, 60, 30, 270, false),
                                    level_refs({0, 1, 7}), unknown_type, level_part(0, 3, 0, 3)});
    f.load("t", nullptr, &level);
    u_vector<ref_ptr<visual>>& table = f.server.level_models();
    ASSERT_EQ(table.size(), 5u);
    ASSERT_TRUE(table[0] && table[1] && table[2]);
    ASSERT_EQ(table[0]->type_code(), visual_static_part);
    ASSERT_EQ(table[1]->type_code(), visual_static_part) << "no header: the previous one's type";
    // The casts rely on the type checks just above, which end the test if a model is of another
    // kind.
    const auto* p0 = static_cast<const static_part*>(table[0].get());
    const auto* p1 = static_cast<const static_part*>(table[1].get());
    EXPECT_EQ(p0->vertex_offset, 10u);
    EXPECT_EQ(p0->index_offset, 12u);
    EXPECT_EQ(p1->vertex_offset, 50u);
    EXPECT_EQ(p1->index_offset, 42u);
    EXPECT_EQ(p1->triangles, 90u);
    ASSERT_EQ(table[2]->type_code(), visual_hierarchy);
    const auto* h = static_cast<const hierarchy_model*>(table[2].get());
    ASSERT_EQ(h->child_count(), 2u);
    EXPECT_EQ(h->child(0), table[0].get()) << "shared, not copied";
    EXPECT_EQ(h->child(1), table[1].get());
    EXPECT_TRUE(log.contains("level model 7 of 2"));
    EXPECT_FALSE(table[3]) << "a refused model keeps its index";
    EXPECT_TRUE(table[4]);
    EXPECT_TRUE(log.contains("level static model 3 refused"));
    // The table is a reference into the server, so it can still be read after the unload and must
    // be empty.
    f.models.unload();
    EXPECT_EQ(table.size(), 0u);
}

} // namespace level_models_test_cases
