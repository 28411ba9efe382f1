// The animation side of ".model" files: versions and types, where the skeleton comes from, the
// tables of each version, the name lists, and damaged chunks.
#include <gtest/gtest.h>

#include "animation/data/material_lookup.h"
#include "animation/model/model_resource.h"
#include "model_fixture.h"
#include "testing/log_recorder.h"

namespace {

using namespace model_fixture;

// The skeleton travels inside the model, so a load needs no skeleton file from a tree. No skeleton
// name is set, which makes the loaded skeleton take the model's own name.
model_anim_desc embedded(uint8_t version = 9, uint8_t type = 3) {
    model_anim_desc d;
    d.version = version;
    d.type = type;
    d.skeleton_file = to_u(skeleton_bytes());
    return d;
}

// "boot" maps to 0, so 0 is a valid id and only 0xFFFF stands for a name that wasn't found.
struct library : game_material_lookup {
    uint16_t find_material(const str_shared& n) const override {
        return n == str_shared("metal") ? 3 : (n == str_shared("flesh") ? 5 : uint16_t(0xFFFF));
    }
    uint16_t find_melee(const str_shared& n) const override { return n == str_shared("punch") ? 1 : 0xFFFF; }
    uint16_t find_step(const str_shared& n) const override { return n == str_shared("boot") ? 0 : 0xFFFF; }
};

// Members are destroyed in reverse order, so the model and its hold on the skeleton go while the
// manager in `files` is still alive. Keep `files` first.
struct loaded {
    content files{{}};
    ref_ptr<model_resource> m;
    bool ok = false;
};

// Loads the bytes as model "props\\m" through a fresh manager.
std::unique_ptr<loaded> load(const vfx::bytes& bytes, content* tree = nullptr) {
    auto l = std::make_unique<loaded>();
    l->m = ref_ptr<model_resource>(new model_resource);
    l->m->name = str_shared("props\\m");
    // The reader is a view and doesn't copy, so `bytes` has to stay alive until the load returns.
    ref_ptr<memory_reader> r = reader(bytes);
    // Without a caller's tree the manager sees only a readme, so the skeleton has to be embedded
    // in the model's bytes.
    l->ok = l->m->load(*r, anim_flag_shared, tree ? *tree->manager : *l->files.manager);
    return l;
}

// Versions 0 and 6 are refused with the version line; 7, 8, 9 and 12 are accepted. Among the
// accepted ones, types 3 and 13 give a skinned model, type 2 an unskinned one, and types 0 and 5
// fail without a line.
TEST(model_file, versionsAndTypesDecideWhetherTheModelLoads) {
    const struct {
        uint8_t version, type;
        bool ok, invalid_line;
        uint32_t skinned;
    } cases[] = {
        {0, 3, false, true, 0}, {6, 3, false, true, 0},  {7, 3, true, false, 1},  {8, 13, true, false, 1},
        {9, 2, true, false, 0}, {12, 3, true, false, 1}, {9, 5, false, false, 0}, {9, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        test_support::log_recorder log;
        auto l = load(model_bytes(embedded(c.version, c.type)));
        EXPECT_EQ(l->ok, c.ok) << int(c.version) << " " << int(c.type);
        EXPECT_EQ(log.has_line("!A Invalid format version."), c.invalid_line) << int(c.version);
        if (c.ok) {
            EXPECT_EQ(l->m->skinned, c.skinned);
        } else if (!c.invalid_line) {
            EXPECT_TRUE(log.lines().empty()) << "an unknown type fails silently";
        }
    }
}

TEST(model_file, aMissingOrOversizedHeaderIsAnInvalidVersion) {
    vfx::bytes no_header;
    append_chunk(no_header, model_chunk_skeleton, skeleton_bytes());
    vfx::bytes big;
    // Every byte is 9, so the version byte at offset 0 is an accepted one and the length of 65 is
    // what gets this header refused. The 64-byte header below passes.
    append_chunk(big, model_chunk_header, vfx::bytes(65, 9));
    vfx::bytes fits;
    vfx::bytes h(64, 0);
    h[0] = 9;
    h[1] = 3;
    append_chunk(fits, model_chunk_header, h);
    append_chunk(fits, model_chunk_skeleton, skeleton_bytes());
    for (const auto& [bytes, ok] :
         {std::pair{no_header, false}, std::pair{big, false}, std::pair{fits, true}}) {
        test_support::log_recorder log;
        EXPECT_EQ(load(bytes)->ok, ok) << bytes.size();
        EXPECT_EQ(log.has_line("!A Invalid format version."), !ok);
    }
}

// The bone count tells which source was read: 3 is the embedded skeleton, 2 the file of "rig", 4
// the file under the model's own name. The name comes from chunk 20 or else from the model, and an
// embedded skeleton wins over a file of that name. "rig.x.skel" becomes "rig.x", for which the
// tree has no file.
TEST(model_file, theSkeletonComesFromChunk20ThenTheEmbeddedOneThenItsFile) {
    const struct {
        const char* chunk20;
        bool embed;
        const char* skeleton;
        int bones; // 0: the load fails
    } cases[] = {
        {"a.skel", true, "a", 3},          // the extension is cut, the embedded skeleton read
        {"rig.x.skel", false, "rig.x", 0}, // only the last extension goes: no such file
        {"rig", false, "rig", 2},          // by name from its file
        {nullptr, true, "props\\m", 3},    // the model's own name over the embedded skeleton
        {nullptr, false, "props\\m", 4},   // the model's own file
    };
    for (const auto& c : cases) {
        // A tree each: the first skeleton registered under a name is the one later models share.
        content tree({{"content\\meshes\\props\\m.skeleton.bin", skeleton_bytes({"r", "a", "b", "c"})},
                      {"content\\meshes\\rig.skeleton.bin", skeleton_bytes({"r", "x"})}});
        model_anim_desc d;
        if (c.chunk20) d.skeleton_name = str_shared(c.chunk20);
        if (c.embed) d.skeleton_file = to_u(skeleton_bytes());
        auto l = load(model_bytes(d), &tree);
        ASSERT_EQ(l->ok, c.bones != 0) << c.skeleton;
        if (!c.bones) continue;
        EXPECT_STREQ(l->m->skeleton_ref->name().c_str(), c.skeleton);
        EXPECT_EQ(l->m->skeleton_ref->bone_count(), c.bones) << c.skeleton;
    }
    content empty({});
    auto none = load(model_bytes(model_anim_desc()), &empty);
    EXPECT_FALSE(none->ok) << "no chunk 20, no chunk 24 and no file";
}

// Entries keep the order given, so a caller can pass unsorted keys and see the loader sort them.
// Without `vars` the table has only its base.
model_table_desc
table(std::vector<std::pair<uint16_t, const char*>> base,
      std::vector<std::pair<const char*, std::vector<std::pair<uint16_t, const char*>>>> vars = {}) {
    model_table_desc t;
    for (auto [k, n] : base)
        t.base.push_back(model_table_entry_desc{k, str_shared(n)});
    for (auto& [name, entries] : vars) {
        model_table_variant_desc v;
        v.name = str_shared(name);
        for (auto [k, n] : entries)
            v.entries.push_back(model_table_entry_desc{k, str_shared(n)});
        t.variants.push_back(static_cast<model_table_variant_desc&&>(v));
    }
    return t;
}

TEST(model_file, eachVersionReadsItsTablesSortedByKeyThroughTheLibrary) {
    library lib;
    // Table names become ids during the load, so the lookup has to be in place before the first
    // model is read.
    anim_set_material_lookup(&lib);
    // The same description is written each time, but version 7 yields neither hit preset nor
    // variants, 8 adds the preset and 9 the variants.
    for (uint8_t version : {7, 8, 9}) {
        model_anim_desc d = embedded(version);
        d.hit_preset = str_shared("soldier");
        d.materials =
            table({{9, "flesh"}, {2, "metal"}, {4, "glass"}}, {{"armoured", {{9, "metal"}, {1, "flesh"}}}});
        d.melees = table({{3, "punch"}, {1, "kick"}});
        d.steps = table({{0, "boot"}});
        d.extra_name = str_shared("extra");
        auto l = load(model_bytes(d));
        ASSERT_TRUE(l->ok) << int(version);
        const model_resource& m = *l->m;
        // The keys were given as 9, 2, 4 and come back as 2, 4, 9, each with its own id: metal 3,
        // glass 0xFFFF, flesh 5. An entry with an unknown name is kept, not dropped.
        const u_vector<pair_u16>& b = m.materials.base;
        ASSERT_EQ(b.size(), 3u);
        EXPECT_EQ(b[0].key, 2);
        EXPECT_EQ(b[0].value, 3);
        EXPECT_EQ(b[1].key, 4);
        EXPECT_EQ(b[1].value, 0xFFFF) << "an unknown material";
        EXPECT_EQ(b[2].key, 9);
        EXPECT_EQ(b[2].value, 5);
        ASSERT_EQ(m.melees.base.size(), 2u);
        EXPECT_EQ(m.melees.base[0].value, 0xFFFF);
        EXPECT_EQ(m.melees.base[1].value, 1);
        ASSERT_EQ(m.steps.base.size(), 1u);
        EXPECT_EQ(m.steps.base[0].value, 0);
        // EXPECT_STREQ holds a null pointer equal to null only, so version 7 must give a null
        // c_str(), not an empty text.
        EXPECT_STREQ(m.hit_preset_name.c_str(), version >= 8 ? "soldier" : nullptr) << int(version);
        EXPECT_STREQ(m.extra_name.c_str(), "extra") << "the tables ended where they should";
        ASSERT_EQ(m.materials.variants.size(), version >= 9 ? 1u : 0u) << int(version);
        if (version < 9) continue;
        const model_id_variant& v = m.materials.variants[0];
        EXPECT_STREQ(v.name.c_str(), "armoured");
        ASSERT_EQ(v.entries.size(), 2u);
        EXPECT_EQ(v.entries[0].key, 1);
        EXPECT_EQ(v.entries[0].value, 5);
        // The instance maps through its variant, and past the variants through the base.
        for (auto [variant, id, mapped] : {std::tuple{0, 9, 3}, std::tuple{0, 2, 3}, std::tuple{7, 9, 5}}) {
            // With variant 0, id 9 gives the variant's 3 where the base has 5, while id 2 isn't in
            // the variant and falls back to the base's 3. Variant 7 is past the single variant, so
            // id 9 gives the base's 5.
            skeleton_instance inst(m.skeleton_ref.get(), &m.materials, uint16_t(variant));
            EXPECT_EQ(inst.map_id(uint16_t(id)), mapped) << variant << " " << id;
        }
    }
    anim_set_material_lookup(nullptr);
}

TEST(model_file, nameListsKeepTheirFirstEntriesAndAliasesTheirOrder) {
    model_anim_desc d = embedded();
    for (const char* n : {"m0", "m1", "m2", "m3", "m4"})
        d.mesh_names.push_back(str_shared(n));
    for (const char* n : {"c0", "c1", "c2", "c3", "c4"})
        d.cform_names.push_back(str_shared(n));
    d.aliases.push_back({str_shared("walk"), str_shared("run")});
    d.aliases.push_back({str_shared("idle"), str_shared("wave")});
    auto l = load(model_bytes(d));
    ASSERT_TRUE(l->ok);
    const model_resource& m = *l->m;
    EXPECT_STREQ(m.mesh_names[2].c_str(), "m2");
    EXPECT_STREQ(m.cform_names[3].c_str(), "c3");
    // Sorted by motion, "idle" would come before "walk". Finding it at index 1 shows that aliases
    // stay in the order written, unlike table entries.
    ASSERT_EQ(m.motion_aliases.size(), 2u);
    EXPECT_STREQ(m.motion_aliases[1].motion.c_str(), "idle");
    EXPECT_STREQ(m.motion_aliases[1].alias.c_str(), "wave");
    EXPECT_TRUE(m.hit_preset_name.empty());
}

// A valid header and embedded skeleton, then one chunk whose payload is given.
vfx::bytes with_chunk(uint32_t id, const vfx::bytes& payload) {
    vfx::bytes b = model_bytes(embedded());
    append_chunk(b, id, payload);
    return b;
}

TEST(model_file, aChunkWhoseDataRunsPastItsEndFailsWithOneLine) {
    const vfx::bytes unterminated = {'a', 'b'};
    // Counts are little-endian: four bytes in front of names and table entries, two in front of
    // aliases. So 200, 0, 0, 0 promises 200 entries with two bytes left, and the lone 7 is half an
    // alias count.
    const struct {
        uint32_t chunk;
        vfx::bytes payload;
    } cases[] = {
        {model_chunk_meshes, {9, 0, 0, 0, 'a', 0}},         // nine names, one there
        {model_chunk_meshes, {1, 0, 0, 0, 'a', 'b'}},       // a name without its end
        {model_chunk_tables, {'p', 0, 200, 0, 0, 0, 1, 0}}, // a count past the chunk
        {model_chunk_tables, {'p', 0, 0, 0}},               // the count cut short
        {model_chunk_cforms, {2, 0, 0, 0, 'x', 0}},
        {model_chunk_extra, unterminated},
        {model_chunk_aliases, {1, 0, 'a', 0}}, // a motion without its alias
        {model_chunk_aliases, {7}},
    };
    for (const auto& c : cases) {
        test_support::log_recorder log;
        // The tables chunk read first decides: put the damaged one in front of a good one.
        vfx::bytes b = model_bytes(embedded());
        vfx::bytes damaged;
        append_chunk(damaged, c.chunk, c.payload);
        // The offset has to fall on a chunk boundary: bytes inserted inside another chunk would be
        // taken for its payload, and the case would no longer test the chunk it names.
        b.insert(b.begin() + 40, damaged.begin(), damaged.end());
        auto l = load(b);
        EXPECT_FALSE(l->ok) << c.chunk;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.chunk;
        EXPECT_NE(lines[0].find("props\\m"), std::string::npos) << lines[0];
    }
    // The counterpart of the unterminated text above: the same chunk loads once its text ends in a
    // zero, so it isn't the chunk id that gets refused.
    EXPECT_TRUE(load(with_chunk(model_chunk_extra, {'o', 'k', 0}))->ok);
}

} // namespace

namespace {

// The bones CRC a model states is compared with its skeleton's; a mismatch is told, not refused.
TEST(model_file, aSkeletonOfOtherBonesThanTheModelStatesIsToldAndStillBinds) {
    // A stated CRC of 0 logs nothing although the rig's is 0x5EED, an equal one logs nothing
    // either, and 0x1234 logs the line while the model still loads and keeps the skeleton.
    const struct {
        uint32_t made_for;
        bool line;
    } cases[] = {{0, false}, {0x5EED, false}, {0x1234, true}};
    for (const auto& c : cases) {
        model_anim_desc d;
        d.skeleton_name = str_shared("rig.skel");
        d.skeleton_file = to_u(skeleton_bytes(rig_desc{}));
        d.bones_crc = c.made_for;
        test_support::log_recorder log;
        auto l = load(model_bytes(d));
        EXPECT_TRUE(l->ok) << c.made_for;
        ASSERT_TRUE(l->m->skeleton_ref) << c.made_for;
        EXPECT_EQ(l->m->skeleton_ref->crc(), 0x5EEDu);
        EXPECT_EQ(log.has_line("!A Skeleton 'rig' doesn't match Model 'props\\m'."), c.line) << c.made_for;
    }
}

} // namespace
