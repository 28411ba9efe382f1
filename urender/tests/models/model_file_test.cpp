// Model files through the model cache: the header, static parts, children and levels of detail,
// checked counts, the cache's sharing rules and level-local names.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "animation/tests/model/model_fixture.h"
#include "core/files/memory_reader.h"
#include "physics/world/engine_material_source.h"
#include "testing/log_recorder.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/model_presets.h"
#include "urender/models/visual.h"

namespace model_file_test_cases {

using bytes = std::vector<uint8_t>;

// Copies the value's bytes as they lie in memory, so the argument's type sets the width in the
// file. That is why callers cast counts to uint16_t or uint32_t explicitly.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
void put_str(bytes& b, const char* s) {
    // The added 1 keeps the terminating zero, which is what ends a string in these chunks.
    b.insert(b.end(), s, s + std::strlen(s) + 1);
}
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    // The size covers the payload alone. The id and size before it take 8 bytes, which the tests
    // that patch bytes in place have to add to their offsets.
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Builds the 64-byte header: version 17 in byte 0, the type in byte 1, a 16-bit material id in
// bytes 2 and 3, the upper box corner from byte 16 and the bias from byte 48. The remaining bytes
// stay zero.
bytes header(uint8_t type, float lod_bias = 0.0f, float box_max = 1.0f) {
    bytes h(64, 0);
    h[0] = 17;
    h[1] = type;
    h[2] = h[3] = 0xFF;
    std::memcpy(&h[16], &box_max, 4);
    std::memcpy(&h[20], &box_max, 4);
    std::memcpy(&h[24], &box_max, 4);
    std::memcpy(&h[48], &lod_bias, 4);
    return h;
}

// The order is fixed: textures, shader, material, the key that presets match, then 16-bit flags.
// Flag 8 marks a part without geometry.
bytes surface(uint16_t flags, const char* key = "") {
    bytes s;
    put_str(s, "wood");
    put_str(s, "def_shaders\\def_normal");
    put_str(s, "materials\\wood");
    put_str(s, key);
    put(s, flags);
    return s;
}

// A static part of v vertices and t triangles; index_count overrides the stored count.
bytes part_chunks(uint32_t v, uint32_t t, uint16_t flags = 0, int64_t index_count = -1,
                  const char* key = "") {
    bytes out;
    chunk(out, mchunk_header, header(visual_static_part));
    chunk(out, mchunk_surface, surface(flags, key));
    bytes vx;
    // The vertex chunk opens with the format word 3 and the count, followed by 32 zero bytes for
    // each vertex.
    put(vx, uint32_t(3));
    put(vx, v);
    vx.resize(vx.size() + v * 32);
    chunk(out, mchunk_vertices, vx);
    bytes ix;
    // The parameter is 64 bits wide so that -1 can mean "not given" while 0xFFFFFFFF remains a
    // large positive count to store.
    put(ix, uint32_t(index_count < 0 ? t * 3 : uint32_t(index_count)));
    // The stored data follows t whatever count was claimed, 6 bytes a triangle, so an override
    // makes the count and the data disagree.
    ix.resize(ix.size() + t * 6);
    chunk(out, mchunk_indices, ix);
    return out;
}

bytes hierarchy(const std::vector<bytes>& children, const bytes* lod1 = nullptr, const bytes* lod2 = nullptr,
                float bias = 0.0f, uint8_t type = visual_hierarchy) {
    bytes out;
    chunk(out, mchunk_header, header(type, bias));
    bytes kids;
    // Child chunks are numbered from 0, while the names given to loaded children count from 1.
    for (uint32_t i = 0; i < children.size(); ++i)
        chunk(kids, i, children[i]);
    if (!children.empty()) chunk(out, mchunk_children, kids);
    if (lod1) chunk(out, mchunk_lod1, *lod1);
    if (lod2) chunk(out, mchunk_lod2, *lod2);
    return out;
}

struct fixture {
    explicit fixture(const std::vector<std::pair<std::string, bytes>>& files) : tree(files) {
        server.set_vfs(tree.fs.get());
    }
    // The name goes in twice, as the argument and in the request;
    // namesPastTheirBuffersFailWithALine shows that the two may differ. The request is copied out
    // after the load so that a test can read the state it was left in.
    ref_ptr<visual> load(const char* name, uint32_t flags, model_load_request* out = nullptr) {
        model_load_request rq;
        rq.name = str_shared(name);
        rq.flags = flags;
        rq.server = &server;
        ref_ptr<visual> v = server.load_model(name, nullptr, rq);
        if (out) *out = rq;
        return v;
    }
    // The tree is declared before the server, so it is built first and destroyed last, and the
    // file system pointer given to the server stays valid for the server's whole life.
    model_fixture::content tree;
    mesh_server server;
};

// The cast is unchecked, so the caller must know that the visual was made as a hierarchy.
hierarchy_model* as_h(visual* v) {
    return static_cast<hierarchy_model*>(v);
}

TEST(model_file, headerOfMoreThan64BytesReadsAsZero) {
    const struct {
        uint32_t size;
        uint8_t type;
    } cases[] = {{64, 1}, {65, 0}, {0, 0}, {2, 1}};
    for (const auto& c : cases) {
        bytes h = header(1, 0.25f);
        h.resize(c.size, 0xAB);
        bytes file;
        chunk(file, mchunk_header, h);
        memory_reader r(file.data(), int32_t(file.size()));
        const model_header mh = read_model_header(r);
        EXPECT_EQ(mh.type, c.type) << c.size;
        if (c.size == 65) {
            EXPECT_EQ(mh.version, 0);
            // The stored values were version 17, material 0xFFFF, box 1.0 and bias 0.25, so the
            // zeros show that nothing was copied from the long header.
            EXPECT_EQ(mh.material, 0);
            EXPECT_EQ(mh.box_max.x, 0.0f);
            EXPECT_EQ(mh.lod_bias, 0.0f);
        }
    }
}

TEST(model_file, childrenAreNamedByTheirPlaceAndHollowPartsLeftOut) {
    // The middle part carries flag 8, the mark for no geometry.
    const bytes kids[] = {part_chunks(10, 4), part_chunks(20, 8, 8), part_chunks(30, 12)};
    fixture f(
        {{"content\\meshes\\m.model", hierarchy({kids[0], kids[1], kids[2]}, nullptr, nullptr, 0.25f)}});
    ref_ptr<visual> m = f.load("m", 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type_code(), visual_hierarchy);
    ASSERT_EQ(as_h(m.get())->child_count(), 2u) << "the part flagged without geometry is not added";
    EXPECT_STREQ(as_h(m.get())->child(0)->name.c_str(), "m:1");
    // The third part keeps its place in the file in its name although it is now the second child,
    // so leaving a part out does not rename those after it.
    EXPECT_STREQ(as_h(m.get())->child(1)->name.c_str(), "m:3");
    // Only the parts that were added count: 10 + 30 vertices and 4 + 12 triangles.
    EXPECT_EQ(m->vertex_count(), 40u);
    EXPECT_EQ(m->triangle_count(), 16u);
    // The factor is 1 minus the header's bias of 0.25. The parts' own headers store a bias of 0,
    // so the child's 0.75 can only come from the root.
    EXPECT_FLOAT_EQ(m->size_factor, 0.75f);
    EXPECT_FLOAT_EQ(as_h(m.get())->child(0)->size_factor, 0.75f) << "children take the root's factor";
    EXPECT_STREQ(as_h(m.get())->child(0)->shader_name.c_str(), "def_shaders\\def_normal");
    EXPECT_EQ(m->lod_count(), 0u);
}

TEST(model_file, countsPastTheirChunkFailThePart) {
    const struct {
        bytes part;
        bool loads;
    } cases[] = {
        {part_chunks(4, 2), true},
        {part_chunks(4, 2, 0, 9), false},          // 3 triangles claimed, 2 stored
        {part_chunks(4, 2, 0, 0xFFFFFFFF), false}, // huge
    };
    // Each refusal must also leave a line in the log, so a damaged part does not vanish silently.
    for (size_t i = 0; i < std::size(cases); ++i) {
        bytes p = cases[i].part;
        // Claim more vertices than the chunk holds in a copy of the first case.
        fixture f({{"content\\meshes\\p.model", p}});
        test_support::log_recorder log;
        EXPECT_EQ(bool(f.load("p", 0)), cases[i].loads) << i;
        if (!cases[i].loads) {
            EXPECT_FALSE(log.lines().empty());
        }
    }
    bytes p = part_chunks(4, 2);
    // The vertex count sits after the chunk header (8 bytes) of chunk 3 and its format word.
    const size_t at = 8 + 64 + 8 + surface(0).size() + 8 + 4;
    // Five vertices would need 160 bytes, but the chunk holds the 128 of four.
    const uint32_t many = 5;
    std::memcpy(&p[at], &many, 4);
    fixture f({{"content\\meshes\\p.model", p}});
    EXPECT_FALSE(f.load("p", 0));
}

TEST(model_file, lodChunksFillTheSlotsAndOnlyASecondOneWarns) {
    const bytes full[] = {part_chunks(1000, 10)};
    // A level of detail is stored as a complete model of its own, with a header and children,
    // inside the chunk of its slot.
    const bytes lod_a = hierarchy({part_chunks(400, 4)}), lod_b = hierarchy({part_chunks(100, 1)});
    const struct {
        const bytes* lod1;
        const bytes* lod2;
        uint32_t count;
        // A second level without a first is odd but not fatal: the model loads, counts one level
        // and logs the warning.
        bool warns;
    } cases[] = {{&lod_a, &lod_b, 2, false},
                 {&lod_a, nullptr, 1, false},
                 {nullptr, &lod_b, 1, true},
                 {nullptr, nullptr, 0, false}};
    for (const auto& c : cases) {
        fixture f({{"content\\meshes\\m.model", hierarchy({full[0]}, c.lod1, c.lod2)}});
        test_support::log_recorder log;
        ref_ptr<visual> m = f.load("m", 0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->lod_count(), c.count);
        EXPECT_EQ(
            log.has_line("!Invalid model: {model:m} (second lod is present but not the first one). Please "
                         "resave it in model editor!"),
            c.warns);
        if (c.lod1) {
            EXPECT_STREQ(m->lod(0)->name.c_str(), "m:lod_1");
        }
    }
}

TEST(model_file, levelReferencesOfTheOldFormatAreConverted) {
    bytes p;
    chunk(p, mchunk_header, header(visual_static_part));
    chunk(p, mchunk_surface, surface(0));
    bytes ref;
    // The words are the old format 4, vertex offset 100, 24 vertices, index offset 300 and 36
    // indices. The format is expected to read as 3, and the 36 indices as 12 triangles.
    for (uint32_t v : {4u, 100u, 24u, 300u, 36u})
        put(ref, v);
    chunk(p, mchunk_level_geometry, ref);
    fixture f({{"content\\meshes\\lvl.model", p}});
    test_support::log_recorder log;
    ref_ptr<visual> v = f.load("lvl", 0);
    ASSERT_TRUE(v);
    auto* s = static_cast<static_part*>(v.get());
    EXPECT_EQ(s->vertex_format, 3u);
    EXPECT_EQ(s->vertex_offset, 100u);
    EXPECT_EQ(s->vertices, 24u);
    EXPECT_EQ(s->triangles, 12u);
    EXPECT_TRUE(s->level_geometry) << "its counts are the level block's, not the file's";
    EXPECT_TRUE(log.has_line(
        "! level's mesh contains deprecated vertex format! Use level compiler for data update!"));
}

TEST(model_file, unknownTypeAndMissingFilesFail) {
    bytes odd;
    chunk(odd, mchunk_header, header(7));
    fixture f({{"content\\meshes\\odd.model", odd}});
    test_support::log_recorder log;
    // Both loads ask for the cache, so the count of 0 at the end shows that a failed load leaves
    // no entry behind.
    EXPECT_FALSE(f.load("odd", 1));
    EXPECT_FALSE(f.load("nothing", 1));
    EXPECT_TRUE(log.has_line("!G Can't find model file 'content\\meshes\\nothing.model'."));
    EXPECT_EQ(f.server.cached_model_count(), 0u);
}

TEST(model_file, childrenNestedPastSixteenLevelsRefuseTheModel) {
    const struct {
        uint32_t levels;
        bool loads;
    } cases[] = {{16, true}, {17, false}};
    for (const auto& c : cases) {
        bytes m = part_chunks(3, 1);
        // Each turn wraps the model built so far in one more hierarchy, so levels counts the
        // hierarchies around the innermost part and not the part itself.
        for (uint32_t i = 0; i < c.levels; ++i)
            m = hierarchy({m});
        fixture f({{"content\\meshes\\deep.model", m}});
        test_support::log_recorder log;
        EXPECT_EQ(bool(f.load("deep", 0)), c.loads) << c.levels;
    }
}

TEST(model_file, cacheHandsOutTheModelOnceFreeAndClonesWhileHeld) {
    fixture f({{"content\\meshes\\gun.model", hierarchy({part_chunks(8, 2)})}});
    model_load_request rq;
    visual* first = nullptr;
    {
        ref_ptr<visual> a = f.load("gun", model_use_cache, &rq);
        ASSERT_TRUE(a);
        // The state is 1 when the file was read and 2 when the cache supplied the model, be it the
        // cached object or a clone.
        EXPECT_EQ(rq.state, 1u);
        // A plain pointer is kept for comparison because a counted one would itself hold the model
        // and force clones in the loads below.
        first = a.get();
        ref_ptr<visual> b = f.load("gun", model_use_cache, &rq);
        EXPECT_EQ(rq.state, 2u);
        EXPECT_NE(b.get(), first) << "a clone while the first is held";
        EXPECT_EQ(b->vertex_count(), 8u);
    }
    // Both references ended with the block above, so only the cache still holds the object and it
    // can be handed out again.
    ref_ptr<visual> c = f.load("gun", model_use_cache, &rq);
    EXPECT_EQ(c.get(), first) << "the cached object once nobody else holds it";
    c = ref_ptr<visual>();
    // Bits 0 and 1: always a clone, the cached model stays.
    for (int i = 0; i < 2; ++i) {
        // Nobody holds the cached model at this point, so without the clone flag these loads would
        // return first itself.
        ref_ptr<visual> d = f.load("gun", model_use_cache | model_clone);
        EXPECT_NE(d.get(), first);
    }
    // Bit 2 reads the file again and replaces the entry.
    ref_ptr<visual> e = f.load("gun", model_use_cache | model_reload, &rq);
    EXPECT_EQ(rq.state, 1u);
    EXPECT_NE(e.get(), first);
    e = ref_ptr<visual>();
    ref_ptr<visual> g = f.load("gun", model_use_cache, &rq);
    // The reloaded model is found here, which shows that it took the place of the old entry; the
    // count of 1 below confirms that no second entry was added.
    EXPECT_EQ(rq.state, 2u);
    EXPECT_NE(g.get(), first);
    EXPECT_EQ(f.server.cached_model_count(), 1u);
    // Without bit 0 nothing is looked up: a fresh load.
    ref_ptr<visual> h = f.load("gun", 0, &rq);
    EXPECT_EQ(rq.state, 1u);
}

// Chunk 36 names the visual's physics models; the top model keeps them, its clones too, and a
// name that runs past the chunk is refused with what follows it.
TEST(model_file, physicsModelNamesComeFromTheirChunk) {
    struct row {
        bytes payload; // empty: no chunk
        const char* first;
        const char* second;
        bool says;
    };
    bytes both, one, cut;
    put_str(both, "props\\crate");
    put_str(both, "props\\crate_rag");
    put_str(one, "props\\crate");
    put_str(cut, "props\\crate");
    // These three letters have no terminating zero, so the second name would run off the end of
    // the chunk. The first name, read before it, is kept.
    cut.insert(cut.end(), {'r', 'a', 'g'});
    const row rows[] = {{{}, "", "", false},
                        {both, "props\\crate", "props\\crate_rag", false},
                        {one, "props\\crate", "", false},
                        {cut, "props\\crate", "", true}};
    for (const row& r : rows) {
        bytes file = hierarchy({part_chunks(8, 2)});
        if (!r.payload.empty()) chunk(file, mchunk_physics_models, r.payload);
        fixture f({{"content\\meshes\\crate.model", file}});
        test_support::log_recorder log;
        ref_ptr<visual> v = f.load("crate", model_use_cache);
        ASSERT_TRUE(v);
        // An unset name may give a null pointer, which EXPECT_STREQ would not treat as equal to an
        // empty string.
        auto text = [](const str_shared& n) { return n.c_str() ? n.c_str() : ""; };
        EXPECT_STREQ(text(v->physics_names[0]), r.first);
        EXPECT_STREQ(text(v->physics_names[1]), r.second);
        EXPECT_EQ(log.contains("damaged physics model names in model 'crate'"), r.says);
        // The first model is still held by v, so the cache has to answer with a clone.
        ref_ptr<visual> copy = f.load("crate", model_use_cache);
        ASSERT_NE(copy.get(), v.get());
        EXPECT_STREQ(text(copy->physics_names[1]), r.second) << "a clone keeps them";
        ASSERT_NE(as_h(v.get())->child(0), nullptr);
        EXPECT_STREQ(text(as_h(v.get())->child(0)->physics_names[0]), "") << "only the top model names them";
    }
}

TEST(model_file, dollarNamesResolveUnderTheLevel) {
    fixture f({{"content\\levels\\yard\\meshes\\$rock.model", hierarchy({part_chunks(6, 2)})}});
    f.server.set_level("content\\levels\\yard\\", "yard");
    test_support::log_recorder log;
    ref_ptr<visual> v = f.load("$rock", model_use_cache);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->vertex_count(), 6u);
    // The model is still cached and held by v, but the name now belongs to another level. The
    // lookup must miss, and the path is built from the new folder, where no such file exists.
    f.server.set_level("content\\levels\\shed\\", "shed");
    model_load_request rq;
    EXPECT_FALSE(f.load("$rock", model_use_cache, &rq)) << "another level's key and folder";
    EXPECT_TRUE(log.has_line("!G Can't find model file 'content\\levels\\shed\\meshes\\$rock.model'."));
}

// Chunk 32 of version 23: entries (name, modificator flag, overrides of key, textures, shader).
struct preset_entry {
    const char* name;
    bool modificator;
    std::vector<std::array<const char*, 3>> overrides;
};
// An entry is its name, two strings left empty here, a 32-bit modificator flag and a 16-bit
// override count, then three strings for each override. The chunk starts with a 16-bit count of
// entries.
bytes presets_chunk(const std::vector<preset_entry>& entries) {
    bytes c;
    put(c, uint16_t(entries.size()));
    for (const preset_entry& e : entries) {
        put_str(c, e.name);
        put_str(c, "");
        put_str(c, "");
        put(c, uint32_t(e.modificator ? 1 : 0));
        put(c, uint16_t(e.overrides.size()));
        for (const auto& o : e.overrides)
            for (const char* t : o)
                put_str(c, t);
    }
    return c;
}

TEST(model_presets, presetThenModificatorOverrideTheKeyedSurfaces) {
    // The keys differ in case on purpose: Body in the part has to match BODY in the preset and
    // body in the modificator. The texture name Camo_Tex is likewise expected back in lower case.
    bytes m = hierarchy({part_chunks(4, 2, 0, -1, "Body"), part_chunks(4, 2, 0, -1, "glass")});
    // Byte 8 is the first byte after the header chunk's id and size. Only the root is raised to
    // 23; its parts stay at 17.
    m[8] = 23; // header version
    chunk(m, mchunk_presets,
          presets_chunk({{"camo", false, {{"BODY", "Camo_Tex", "def_shaders\\camo"}}},
                         {"worn", true, {{"body", "worn_tex", ""}}}}));
    const struct {
        const char* preset;
        const char* modificator;
        const char* textures; // of the first part
        const char* shader;
        const char* line; // logged, or null
    } cases[] = {
        {"camo", "worn", "worn_tex", "def_shaders\\camo", nullptr},
        {"camo", "", "camo_tex", "def_shaders\\camo", nullptr},
        {"", "", "wood", "def_shaders\\def_normal", nullptr},
        {"desert", "", "wood", "def_shaders\\def_normal",
         "!!Can't find model preset [desert] in model [gun]"},
        {"camo", "rusty", "camo_tex", "def_shaders\\camo",
         "!!Can't find model preset modificator [rusty] in model [gun]"},
    };
    for (const auto& c : cases) {
        fixture f({{"content\\meshes\\gun.model", m}});
        preset_binding b;
        b.preset_name = c.preset[0] ? str_shared(c.preset) : str_shared();
        b.modificator_name = c.modificator[0] ? str_shared(c.modificator) : str_shared();
        model_load_request rq;
        rq.name = str_shared("gun");
        rq.binding = &b;
        rq.server = &f.server;
        test_support::log_recorder log;
        ref_ptr<visual> v = f.server.load_model("gun", nullptr, rq);
        ASSERT_TRUE(v);
        EXPECT_EQ(b.owner, v.get());
        visual* body = as_h(v.get())->child(0);
        EXPECT_STREQ(body->textures.c_str(), c.textures) << c.preset << "," << c.modificator;
        EXPECT_STREQ(body->shader_name.c_str(), c.shader) << c.preset << "," << c.modificator;
        EXPECT_STREQ(as_h(v.get())->child(1)->textures.c_str(), "wood") << "no override for its key";
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line));
        }
    }
}

// A table of three stored materials; registrations append after them.
struct recording_materials final : engine_material_source {
    std::vector<std::string> added;
    // Stored ids 0 to 2 become 100 to 102, which keeps them apart from registered ids, numbered
    // from 3, and from a visual's initial 0. Anything else gives 0xFFFF, which the loader takes as
    // no material.
    uint16_t remap(uint16_t stored) const override { return stored < 3 ? uint16_t(stored + 100) : 0xFFFF; }
    uint16_t find_or_add(const char* shader, const char* textures, const char* material,
                         uint16_t sector) override {
        const std::string key =
            std::string(shader) + "|" + textures + "|" + material + "|" + std::to_string(sector);
        // A surface seen before gets its old id back, so added holds each distinct surface once
        // and its order gives the ids: the first is 3, the second 4.
        for (uint32_t i = 0; i < added.size(); ++i)
            if (added[i] == key) return uint16_t(3 + i);
        added.push_back(key);
        return uint16_t(3 + added.size() - 1);
    }
};

TEST(model_file, partsRegisterTheirSurfaceAndHeadersRemapTheirMaterial) {
    // The second part's header names stored material 1; the hierarchy's names one past the table.
    bytes a = part_chunks(4, 2), b = part_chunks(4, 2, 0, -1, "body");
    const uint32_t header_at = 8; // past the header chunk's id and size
    // The id is written low byte first, and before hierarchy copies the part; a later change to b
    // would not reach m.
    b[header_at + 2] = 1, b[header_at + 3] = 0;
    bytes m = hierarchy({a, b});
    m[header_at + 2] = 7, m[header_at + 3] = 0;
    m[header_at] = 23;
    chunk(m, mchunk_presets, presets_chunk({{"camo", false, {{"body", "camo_tex", "def_shaders\\camo"}}}}));
    fixture f({{"content\\meshes\\gun.model", m}});
    recording_materials table;
    f.server.set_materials(&table);
    preset_binding binding;
    binding.preset_name = str_shared("camo");
    model_load_request rq;
    rq.name = str_shared("gun");
    rq.binding = &binding;
    rq.server = &f.server;
    ref_ptr<visual> v = f.server.load_model("gun", nullptr, rq);
    ASSERT_TRUE(v);
    // Stored id 7 remaps to 0xFFFF, so the root keeps its initial 0.
    EXPECT_EQ(v->engine_material, 0u) << "an id past the table leaves the model's own";
    // Both parts register what they draw with: the second its preset's surface, after the remap of
    // its header's id (the registration names the part's material).
    ASSERT_EQ(table.added.size(), 2u);
    EXPECT_EQ(table.added[0], "def_shaders\\def_normal|wood|materials\\wood|65535");
    EXPECT_EQ(table.added[1], "def_shaders\\camo|camo_tex|materials\\wood|65535");
    EXPECT_EQ(as_h(v.get())->child(0)->engine_material, 3u);
    // The second part's header id 1 would remap to 101. Reading 4 shows that registering the
    // surface comes later and replaces it.
    EXPECT_EQ(as_h(v.get())->child(1)->engine_material, 4u);
    // The same surface again finds its record; without a table nothing is registered.
    fixture plain({{"content\\meshes\\gun.model", m}});
    model_load_request rq2;
    rq2.name = str_shared("gun");
    rq2.server = &plain.server;
    ref_ptr<visual> w = plain.server.load_model("gun", nullptr, rq2);
    ASSERT_TRUE(w);
    EXPECT_EQ(as_h(w.get())->child(0)->engine_material, 0u);
    plain.server.set_materials(&table);
    // Without a preset both parts draw with the plain wood surface, which the table already holds
    // as id 3, so added does not grow.
    ref_ptr<visual> again = plain.server.load_model("gun", nullptr, rq2);
    ASSERT_TRUE(again);
    EXPECT_EQ(table.added.size(), 2u);
    EXPECT_EQ(as_h(again.get())->child(0)->engine_material, 3u);
}

// A header without a surface chunk keeps the remapped id.
TEST(model_file, aHeadersStoredMaterialIsRemappedThroughTheTable) {
    bytes h;
    chunk(h, mchunk_header, header(visual_static_part));
    const struct {
        uint16_t stored;
        uint16_t expected;
    } cases[] = {{0, 100}, {2, 102}, {3, 0}, {0xFFFF, 0}};
    for (const auto& c : cases) {
        // Each case patches its own copy of the chunks; the id sits 2 bytes into the header, after
        // the chunk's 8.
        bytes p = h;
        std::memcpy(&p[8 + 2], &c.stored, 2);
        bytes vx;
        put(vx, uint32_t(3));
        // A count of zero vertices is accepted, so the part loads with no geometry at all.
        put(vx, uint32_t(0));
        chunk(p, mchunk_vertices, vx);
        memory_reader r(p.data(), int32_t(p.size()));
        mesh_server server;
        recording_materials table;
        server.set_materials(&table);
        model_load_request rq;
        rq.server = &server;
        ref_ptr<visual> v = create_visual(visual_static_part);
        // The part is loaded directly from the reader, without load_model, so no path or cache
        // takes part. With no surface to register, the table must stay empty.
        v->load_common("p", r, rq, true, true);
        EXPECT_EQ(v->engine_material, c.expected) << c.stored;
        EXPECT_TRUE(table.added.empty());
    }
}

TEST(model_file, namesPastTheirBuffersFailWithALine) {
    // "content\\meshes\\" (15) + name + ".model" (6) must stay within 259 characters; a child's
    // name is the model's and ":<n>".
    const std::string fits(238, 'a'), path_too_long(239, 'a'), child_too_long(258, 'b');
    const struct {
        std::string name;
        const char* line; // part of the line logged, or null when it loads
    } cases[] = {
        {fits, nullptr},
        {path_too_long, "model path too long"},
        {child_too_long, "model name too long"},
    };
    for (const auto& c : cases) {
        fixture f({{"content\\meshes\\" + fits + ".model", hierarchy({part_chunks(4, 2)})}});
        test_support::log_recorder log;
        model_load_request rq;
        // The child case reads the file that exists under a longer cache name.
        rq.name = str_shared(c.name == child_too_long ? fits.c_str() : c.name.c_str());
        rq.server = &f.server;
        ref_ptr<visual> v = f.server.load_model(c.name.c_str(), nullptr, rq);
        EXPECT_EQ(bool(v), c.line == nullptr) << c.name.size();
        if (c.line) {
            bool said = false;
            // The search is for part of a line, unlike has_line elsewhere, so the very long name
            // need not be spelled out.
            for (const std::string& l : log.lines())
                said = said || l.find(c.line) != std::string::npos;
            EXPECT_TRUE(said) << c.line;
        }
    }
}

TEST(model_presets, damagedPresetCountsGiveNoRecord) {
    bytes m = hierarchy({part_chunks(4, 2)});
    m[8] = 23;
    bytes p = presets_chunk({{"camo", false, {{"a", "b", "c"}}}});
    // This is the low byte of the 16-bit entry count. Reading the second entry would run past the
    // chunk, and the whole record is then refused, including the one entry that is intact.
    p[0] = 9; // nine entries claimed, one stored
    chunk(m, mchunk_presets, p);
    memory_reader r(m.data(), int32_t(m.size()));
    test_support::log_recorder log;
    EXPECT_FALSE(read_model_presets(r, 23, "gun"));
    EXPECT_TRUE(log.has_line("! [render] model 'gun': damaged presets"));
}

} // namespace model_file_test_cases
