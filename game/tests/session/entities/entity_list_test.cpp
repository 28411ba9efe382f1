// Entity lists: the content compiler's text becomes a list that spawns every record under its id,
// attached where the header says, and is written back byte for byte; older headers, taken ids and
// tree renumbering.
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/level/level_tables.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/entity_list.h"
#include "urender/models/render_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

render_model* model_with_locator() {
    struct model : render_model {
        skeleton_instance* s = nullptr;
        ~model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    skel->add_bone("locator_top", 0, matrix::identity());
    model* m = new model;
    m->s = new skeleton_instance(skel.get());
    return m;
}

// A configuration of three values: its name, whether it has a model with a locator, and the id
// of another entity that it links to (which follows renumbering).
struct listed : test_entity {
    uint16_t link = 0xFFFF;
    bool skinned = false;
    uint16_t loaded_version = 0;
    std::vector<std::pair<uint16_t, uint16_t>> remapped;

    uint8_t load_kind = 0;
    bool load_config(archive_stream& ar, uint16_t version) override {
        loaded_version = version;
        load_kind = g_engine.load_kind;
        ar.read_stringz(0, "name", name);
        ar.read_bool(0, "skinned", skinned);
        ar.read_entity_link(0, "link", link);
        if (skinned) model = ref_ptr<render_model>(model_with_locator());
        return !ar.failed();
    }
    void save_config(archive_stream& ar) override {
        ar.write_stringz(0, "name", name);
        ar.write_bool(0, "skinned", skinned);
        ar.write_entity_link(0, "link", link);
    }
    void remap_entity_ids(const uint16_t (*pairs)[2], uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            remapped.emplace_back(pairs[i][0], pairs[i][1]);
            if (pairs[i][0] == link) link = pairs[i][1];
        }
    }
};

// Makes `listed` entities for every key, each bound to the parameters of its (class, key) pair.
struct listed_creator : object_creator {
    std::vector<std::unique_ptr<uobject_params>> blocks;
    explicit listed_creator(uint32_t id) : object_creator(id) { entities_ = true; }
    void* create_and_init(const uint32_t* key) override {
        listed* e = game_new<listed>(16);
        if (!e) return nullptr;
        e->post_construct();
        const class_params_key k{class_id, key ? *key : static_data_key_none};
        return init(static_cast<uobject*>(e), get_class_params(&k));
    }
    uobject_params* get_class_params(const class_params_key* k) override {
        for (auto& b : blocks)
            if (b->key == k->key) return b.get();
        blocks.push_back(std::make_unique<uobject_params>());
        blocks.back()->class_id = class_id;
        blocks.back()->key = k->key;
        return blocks.back().get();
    }
    void* init(void* object, uobject_params* params) override {
        uobject* u = static_cast<uobject*>(object);
        u->params = params;
        u->apply_class_params(params);
        return u;
    }
    void clear_cache() override {}
};

// The lists compile as added files: the entity section alone, without a level's start properties.
std::vector<uint8_t> compile(const std::string& source, bool keyed, uint16_t version = 30,
                             bool class_ids = false) {
    std::string text = source;
    for (size_t at = text.find("entities \""); at != std::string::npos;
         at = text.find("entities \"", at + 1)) {
        const size_t brace = text.find(" {", text.find('"', at + 10));
        if (brace != std::string::npos) text.insert(brace, " add");
    }
    std::vector<content::entity_list_source> out;
    content::error err;
    content::entity_list_options o;
    o.keyed = keyed;
    o.version = version;
    o.class_ids = class_ids;
    EXPECT_TRUE(content::compile_entity_lists(text, "list.txt", o, out, err)) << err.text();
    return out.empty() ? std::vector<uint8_t>{} : out[0].bytes;
}

using test_support::archive_bytes;
ref_ptr<archive_stream> reader(const std::vector<uint8_t>& bytes) {
    return test_support::archive_reader(bytes);
}

// The entities' list written back the way our writers write, keyed when the source was.
std::vector<uint8_t> write_back(const u_vector<weak_ref>& list, bool keyed) {
    return archive_bytes(uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)),
                         [&](archive_stream& w) { entity_manager::write_entities_params(w, list); });
}

const char two_levels[] = R"(entities "test/two" {
    entity TEST_LISTED key lamp_post id 5 {
        name : stringz = "post"
        skinned : bool = true
        link : entity_link, uobject_link = none
    }
    entity TEST_LISTED id 6 parent 5 at "locator_top" offset 1 0 0 0.5  0 1 0 0  0 0 1 2 {
        name : stringz = "lamp"
        skinned : bool = false
        link : entity_link, uobject_link = 5
    }
    entity TEST_LISTED id 300 parent 5 {
        name : stringz = "shade"
        skinned : bool = false
        link : entity_link, uobject_link = 6
    }
}
)";

// two_levels as a list whose keyless records carry the key 0 (how a names-form list reads back).
const std::string two_levels_zero_keys = [] {
    std::string t = two_levels;
    for (const char* id : {"id 6 ", "id 300 "})
        t.insert(t.find(id), "key 0x0 ");
    return t;
}();

// One unskinned record of the list text: its id, name, parent ("" for none) and the id it links to.
std::string record(const std::string& id, const std::string& name, const std::string& parent = "",
                   const std::string& link = "none") {
    return "entity TEST_LISTED id " + id + (parent.empty() ? "" : " parent " + parent) +
           " {\n name : stringz = \"" + name +
           "\"\n skinned : bool = false\n link : entity_link, uobject_link = " + link + "\n}\n";
}
std::string list_text(std::initializer_list<std::string> records) {
    std::string text = "entities \"t\" {\n";
    for (const std::string& r : records)
        text += r;
    return text + "}\n";
}

struct list_fixture : ::testing::Test {
    server_entity_manager manager;
    igame_level level;
    test_support::log_recorder log;
    u_vector<weak_ref> spawned;
    std::optional<game_test::factory_scope> factory;

    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
        factory.emplace();
        ASSERT_TRUE(object_factory_register(game_new<listed_creator>(8, make_clsid("TEST_LISTED"))));
    }
    void TearDown() override {
        spawned.clear();
        manager.destroy_all();
        g_engine.load_kind = 0;
        factory.reset();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    bool load(const std::vector<uint8_t>& bytes) {
        ref_ptr<archive_stream> ar = reader(bytes);
        const bool ok = ar && manager.load_entities_params(*ar, &spawned);
        manager.process_links();
        return ok;
    }
    listed* at(uint16_t id) { return static_cast<listed*>(manager.get_by_id(id).get<uobject>()); }
};

class list_round_trip : public list_fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(list_round_trip, aChildOnALocatorSpawnsAndIsWrittenBackByteForByte) {
    const bool keyed = GetParam();
    const std::vector<uint8_t> bytes = compile(two_levels, keyed);
    ASSERT_TRUE(load(bytes));
    ASSERT_EQ(spawned.size(), 3u);
    listed* post = at(5);
    listed* lamp = at(6);
    ASSERT_TRUE(post && lamp && at(300));
    EXPECT_STREQ(lamp->name.c_str(), "lamp");
    EXPECT_EQ(lamp->parent.get<uobject>(), post);
    EXPECT_EQ(lamp->get_parent_bone_name(), str_shared("locator_top"));
    EXPECT_EQ(lamp->attach_offset.m[2][3], 2.0f);
    EXPECT_EQ(at(300)->parent.get<uobject>(), post);
    EXPECT_EQ(post->params->key, crc32("lamp_post", 9));
    EXPECT_EQ(lamp->loaded_version, 30u);
    EXPECT_EQ(write_back(spawned, keyed), bytes);
}

INSTANTIATE_TEST_SUITE_P(forms, list_round_trip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "keyed" : "plain"; });

// Version 24: at load kind 2 the header names the class and the key; at 0 and 1 it stores ids.
// Either way the list spawns as its version-30 form does, and is written back as version 30. The
// names form writes an absent key as the empty name, which reads as the CRC of "" (0), not none.
struct old_case {
    const char* name;
    uint8_t load_kind;
    bool class_ids;
    bool keyed;
    uint32_t keyless; // what a record without a key reads as
};
void PrintTo(const old_case& c, std::ostream* os) {
    *os << c.name;
}
class old_lists : public list_fixture, public ::testing::WithParamInterface<old_case> {};

TEST_P(old_lists, version24ReadsByTheLoadKindAndIsWrittenBackAs30) {
    const old_case& c = GetParam();
    const std::vector<uint8_t> old = compile(two_levels, c.keyed, 24, c.class_ids);
    g_engine.load_kind = c.load_kind;
    ASSERT_TRUE(load(old));
    ASSERT_EQ(spawned.size(), 3u);
    EXPECT_EQ(at(6)->loaded_version, 24u) << "the list's version reaches the configuration";
    EXPECT_EQ(at(6)->params->key, c.keyless);
    EXPECT_EQ(at(300)->params->key, c.keyless);
    EXPECT_EQ(write_back(spawned, c.keyed), compile(c.keyless ? two_levels : two_levels_zero_keys, c.keyed));
}

INSTANTIATE_TEST_SUITE_P(kinds, old_lists,
                         ::testing::Values(old_case{"namesAtKind2", 2, false, false, 0},
                                           old_case{"namesAtKind2Keyed", 2, false, true, 0},
                                           old_case{"idsAtKind0", 0, true, false, 0xFFFFFFFFu},
                                           old_case{"idsAtKind1", 1, true, true, 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<old_case>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(list_fixture, anOldHeaderTakesTheNamesCrcAndAnEmptyNameIsTheCrcOfNothing) {
    struct form {
        uint8_t load_kind;
        bool class_ids;
    };
    for (const form f : {form{2, false}, form{0, true}, form{1, true}}) {
        const std::vector<uint8_t> old = compile(two_levels, true, 24, f.class_ids);
        ref_ptr<archive_stream> ar = reader(old);
        uint16_t version = 0;
        ref_ptr<archive_stream> section = entity_manager::read_list_version(*ar, version);
        ASSERT_TRUE(section);
        EXPECT_EQ(version, 24u);
        ref_ptr<archive_array> records = section->open_array(0, "entities", "rec_%04d");
        ASSERT_TRUE(records);
        g_engine.load_kind = f.load_kind;
        const uint32_t mismatches = archive_key_mismatches();
        entity_header_t post, lamp;
        ASSERT_TRUE(entity_manager::read_record_header(version, *records->next(false), post));
        EXPECT_EQ(post.class_id, crc32("TEST_LISTED", 11)) << "kind " << int(f.load_kind);
        EXPECT_EQ(post.static_data_key, crc32("lamp_post", 9));
        EXPECT_EQ(post.id, 5u);
        str_shared name;
        bool skinned = false;
        uint16_t link = 0;
        ar->read_stringz(0, "name", name);
        ar->read_bool(0, "skinned", skinned);
        ar->read_entity_link(0, "link", link);
        ASSERT_TRUE(entity_manager::read_record_header(version, *records->next(false), lamp));
        EXPECT_EQ(lamp.static_data_key, f.load_kind == 2 ? 0u : 0xFFFFFFFFu)
            << "no key: the empty name as a name, none as an id";
        EXPECT_EQ(lamp.locator, str_shared("locator_top"));
        EXPECT_EQ(lamp.parent_id, 5u);
        EXPECT_EQ(archive_key_mismatches(), mismatches) << "every key and tag as the reader asked";
    }
}

// ---- ids -----------------------------------------------------------------------------------------

// One record of `listed`, its header and configuration, in a plain archive.
std::vector<uint8_t> one_record(uint16_t id, uint16_t parent, uint16_t link = 0xFFFF) {
    return archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
        entity_header_t h;
        h.class_id = make_clsid("TEST_LISTED");
        h.id = id;
        h.parent_id = parent;
        write_entity_header(w, h);
        w.write_stringz(0, "name", "single");
        w.write_bool(0, "skinned", false);
        w.write_entity_link(0, "link", link);
    });
}

// A spawn list record of a network game that asks for its samples: the sample entities are made
// from its bytes as entity data being read, their models kept and every sample gone at once.
TEST_F(list_fixture, spawnRecordsAskingForSamplesKeepTheSampleModelsAndNotTheEntities) {
    const std::vector<uint8_t> sample = archive_bytes(archive_stream::flag_unsized, [](archive_stream& w) {
        entity_header_t h;
        h.class_id = make_clsid("TEST_LISTED");
        h.id = 50;
        h.parent_id = 0xFFFF;
        write_entity_header(w, h);
        w.write_stringz(0, "name", "sample");
        w.write_bool(0, "skinned", true);
        w.write_entity_link(0, "link", 0xFFFF);
    });
    const std::vector<uint8_t> list =
        compile(list_text({record("60", "first"), record("61", "second")}), false);
    const uint8_t saved_network = g_engine.network;
    g_engine.network = 1;
    spawn_record r;
    r.id = 7;
    ASSERT_TRUE(r.spawn_smpl.assign(sample.data(), sample.data() + sample.size()));
    ASSERT_TRUE(r.spawn_cmlx.assign(list.data(), list.data() + list.size()));
    const std::vector<uint8_t> bytes =
        archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                      [&](archive_stream& w) { EXPECT_TRUE(io_record(w, r)); });
    spawn_record back;
    const bool read = io_record(*reader(bytes), back);
    g_engine.network = saved_network;
    ASSERT_TRUE(read);
    ASSERT_TRUE(back.simple_model) << "the sample was skinned";
    EXPECT_EQ(g_engine.load_kind, 0u);
    EXPECT_EQ(manager.get_by_id(50).get<uobject>(), nullptr);
    EXPECT_TRUE(manager.get_by_id(60).empty()) << "the first of the list went";
    EXPECT_TRUE(manager.get_by_id(61).empty()) << "and the rest of the list with it";
    // Without the sections nothing is made.
    spawn_record plain;
    plain.spawn_cnt = 1;
    g_engine.network = 1;
    const std::vector<uint8_t> quiet =
        archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                      [&](archive_stream& w) { EXPECT_TRUE(io_record(w, plain)); });
    spawn_record none;
    EXPECT_TRUE(io_record(*reader(quiet), none));
    g_engine.network = saved_network;
    EXPECT_FALSE(none.simple_model);
    u_vector32<uint8_t> garbage;
    ASSERT_TRUE(garbage.resize(3));
    EXPECT_FALSE(preload_sample(garbage, none.simple_model)) << "no entity in three bytes";
    EXPECT_TRUE(preload_sample(u_vector32<uint8_t>(), none.simple_model)) << "empty bytes: nothing to do";
    // Empty bytes leave the references a record already holds.
    spawn_record held;
    held.simple_model = back.simple_model;
    EXPECT_TRUE(preload_sample(held.spawn_smpl, held.simple_model));
    EXPECT_TRUE(preload_samples(held.spawn_cmlx, held.complex_model));
    EXPECT_EQ(held.simple_model.get(), back.simple_model.get());
    // A single-player game (0) and a session of mode 3 write the id and count alone; modes 1 and 2
    // write the blobs.
    const auto written = [&](uint8_t mode) {
        g_engine.network = mode;
        std::vector<uint8_t> b =
            archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                          [&](archive_stream& w) { EXPECT_TRUE(io_record(w, r)); });
        g_engine.network = saved_network;
        return b;
    };
    const std::vector<uint8_t> single = written(0);
    EXPECT_EQ(written(3), single);
    for (const uint8_t mode : {uint8_t(1), uint8_t(2)})
        EXPECT_GT(written(mode).size(), single.size() + sample.size()) << int(mode);
}

TEST_F(list_fixture, spawnRecordUnderATakenExplicitIdTakesAFreshOneAndIsACopy) {
    const std::vector<uint8_t> rec = one_record(40, 0xFFFF);
    ASSERT_FALSE(manager.spawn_record(*reader(rec), 30, false, 0xFFFF).empty());
    EXPECT_FALSE(at(40)->state_flags & uobject_spawned_copy) << "the record's own id";
    uobject* copy = manager.spawn_record(*reader(rec), 30, false, 40).get<uobject>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, 0u) << "the lowest free low id";
    EXPECT_TRUE(copy->state_flags & uobject_spawned_copy);
    EXPECT_TRUE(log.contains("id 40 is taken"));
    uobject* high = manager.spawn_record(*reader(rec), 30, true, 0xFFFF).get<uobject>();
    ASSERT_NE(high, nullptr);
    EXPECT_GE(high->id, entity_id_high_first) << "high_only takes a high id for a low record";
}

TEST_F(list_fixture, aTreeKeepsLowIdsAndFreeRootsAndGivesChildrenLowIds) {
    // 5 (a low root), 300 under 5, 400 (a high root), 401 under 400 linking to 400.
    const std::vector<uint8_t> bytes =
        compile(list_text({record("5", "a"), record("300", "b", "5", "5"), record("400", "c"),
                           record("401", "d", "400", "400")}),
                false);
    ref_ptr<archive_stream> ar = reader(bytes);
    uint16_t version = 0;
    ref_ptr<archive_stream> section = entity_manager::read_list_version(*ar, version);
    ref_ptr<archive_array> records = section->open_array(0, "entities", "rec_%04d");
    ASSERT_TRUE(manager.load_entity_tree(version, *records, &spawned));
    manager.process_links();
    ASSERT_EQ(spawned.size(), 4u);
    EXPECT_EQ(spawned[0].get<uobject>()->id, 5u);
    EXPECT_EQ(spawned[1].get<uobject>()->id, 0u) << "a child's high id becomes the lowest free low id";
    EXPECT_EQ(spawned[2].get<uobject>()->id, 400u) << "a free root keeps its high id";
    EXPECT_EQ(spawned[3].get<uobject>()->id, 1u);
    EXPECT_EQ(spawned[1].get<uobject>()->parent.get<uobject>(), spawned[0].get<uobject>());
    EXPECT_EQ(spawned[3].get<uobject>()->parent.get<uobject>(), spawned[2].get<uobject>());
    const std::vector<std::pair<uint16_t, uint16_t>> map = {{300, 0}, {400, 400}, {401, 1}};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<listed*>(spawned[i].get<uobject>())->remapped, map) << "entity " << i;
    EXPECT_EQ(static_cast<listed*>(spawned[3].get<uobject>())->link, 400u);
}

// A tree's record whose network id a live entity holds is refused (in our unsized form, the last
// record: an unread one hides those after it).
TEST_F(list_fixture, aTreeRecordOnAHeldNetworkIdIsRefused) {
    ASSERT_TRUE(manager.register_entity(game_new<listed>(16), 5));
    ASSERT_TRUE(manager.claim_low_id(5));
    const std::vector<uint8_t> bytes =
        compile(list_text({record("6", "a"), record("7", "b"), record("5", "c")}), false);
    ref_ptr<archive_stream> ar = reader(bytes);
    uint16_t version = 0;
    ref_ptr<archive_stream> section = entity_manager::read_list_version(*ar, version);
    ASSERT_TRUE(section);
    ref_ptr<archive_array> records = section->open_array(0, "entities", "rec_%04d");
    ASSERT_TRUE(records);
    manager.load_entity_tree(version, *records, &spawned);
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_EQ(spawned[0].get<uobject>()->id, 6u);
    EXPECT_EQ(spawned[1].get<uobject>()->id, 7u);
    EXPECT_TRUE(
        log.has_line("!G entity tree: id 5 of record 2 is held by another entity; the record is refused"));
}

// A list whose ids are damaged: a taken id and one of no pool get fresh ids, and the children
// that name them follow; an uncreatable class is skipped, and in our unsized form the list stops
// there since the records after it cannot be found.
TEST_F(list_fixture, takenAndOutOfPoolIdsAreRenumberedAndTheirChildrenFollow) {
    listed* holder = game_new<listed>(16);
    ASSERT_TRUE(manager.register_entity(holder, 5));
    ASSERT_TRUE(manager.claim_low_id(5));
    const std::vector<uint8_t> bytes =
        compile(list_text({record("5", "a"), record("7", "b", "5", "5"), record("65280", "c"),
                           record("8", "d", "65280", "65280"), "entity NO_SUCH_CLASS id 9 {\n}\n",
                           record("10", "e")}),
                false);
    EXPECT_FALSE(load(bytes));
    ASSERT_EQ(spawned.size(), 4u);
    listed* a = static_cast<listed*>(spawned[0].get<uobject>());
    listed* c = static_cast<listed*>(spawned[2].get<uobject>());
    EXPECT_EQ(a->id, 0u);
    EXPECT_TRUE(log.contains("id 5 of record 0 is taken or of no pool; it becomes 0"));
    EXPECT_EQ(spawned[1].get<uobject>()->parent.get<uobject>(), a) << "not the entity that held 5";
    EXPECT_EQ(static_cast<listed*>(spawned[1].get<uobject>())->link, 0u);
    EXPECT_GE(c->id, entity_id_high_first);
    EXPECT_LT(c->id, entity_id_high_end);
    EXPECT_EQ(spawned[3].get<uobject>()->parent.get<uobject>(), c);
    EXPECT_TRUE(log.contains("record 4 (class"));
    EXPECT_TRUE(log.contains("the records after record 4 cannot be found"));
    EXPECT_TRUE(manager.get_by_id(9).empty());
    EXPECT_TRUE(manager.get_by_id(10).empty());
    EXPECT_TRUE(manager.claim_low_id(9)) << "the skipped record's id went back";
}

// Repeated and taken ids. Every record's entity holds the id it was given, a repeated id keeps
// naming its first record (as parent and as link) and a taken one is followed to its new id.
constexpr int fresh_high = -2; // an expected id: a high id that no other record holds
struct repeat_case {
    const char* name;
    bool tree;
    bool hold_300;                            // an entity outside the list holds 300
    std::vector<std::pair<int, int>> records; // (id, parent id or -1)
    std::vector<int> ids;                     // per spawned entity, or fresh_high
    std::vector<int> parents;                 // per spawned entity: the index of its parent, or -1
    int link_to; // the last record links to its parent's old id: the index it names
    const char* logged;
};
void PrintTo(const repeat_case& c, std::ostream* os) {
    *os << c.name;
}
// Written by the engine's writer: the content compiler refuses a repeated id.
std::vector<uint8_t> repeat_list(const repeat_case& c) {
    return archive_bytes(archive_stream::flag_unsized, [&](archive_stream& w) {
        w.write_section(0, "entities_params");
        entity_manager::write_list_version(w);
        ref_ptr<archive_array> records =
            w.open_inline_array(0, "entities", "rec_%04d", uint32_t(c.records.size()));
        for (size_t i = 0; i < c.records.size(); ++i) {
            const auto [id, parent] = c.records[i];
            const bool last = i + 1 == c.records.size();
            entity_header_t h;
            h.class_id = make_clsid("TEST_LISTED");
            h.id = uint16_t(id);
            h.parent_id = parent >= 0 ? uint16_t(parent) : entity_id_none;
            records->next();
            w.write_section(0, "rec");
            write_entity_header(w, h);
            w.write_stringz(0, "name", "r");
            w.write_bool(0, "skinned", false);
            w.write_entity_link(0, "link", last ? h.parent_id : entity_id_none);
        }
        records.reset();
    });
}
class repeated_ids : public list_fixture, public ::testing::WithParamInterface<repeat_case> {};

TEST_P(repeated_ids, eachRecordHoldsItsOwnIdAndLinksKeepTheirRecord) {
    const repeat_case& c = GetParam();
    if (c.hold_300) {
        ASSERT_TRUE(manager.register_entity(game_new<listed>(16), 300));
        ASSERT_EQ(manager.claim_high_id(300), 300u);
    }
    const std::vector<uint8_t> bytes = repeat_list(c);
    if (c.tree) {
        ref_ptr<archive_stream> ar = reader(bytes);
        uint16_t version = 0;
        ref_ptr<archive_stream> section = entity_manager::read_list_version(*ar, version);
        ASSERT_TRUE(section);
        ref_ptr<archive_array> records = section->open_array(0, "entities", "rec_%04d");
        ASSERT_TRUE(records && manager.load_entity_tree(version, *records, &spawned));
        manager.process_links();
    } else {
        ASSERT_TRUE(load(bytes));
    }
    ASSERT_EQ(spawned.size(), c.ids.size());
    std::vector<uint16_t> got;
    for (uint32_t i = 0; i < spawned.size(); ++i) {
        listed* e = static_cast<listed*>(spawned[i].get<uobject>());
        ASSERT_NE(e, nullptr);
        got.push_back(e->id);
        if (c.ids[i] == fresh_high) {
            EXPECT_GE(e->id, entity_id_high_first) << i;
            EXPECT_LT(e->id, entity_id_high_end) << i;
            EXPECT_NE(e->id, 300u) << i;
        } else {
            EXPECT_EQ(e->id, c.ids[i]) << i;
        }
        EXPECT_EQ(manager.get_by_id(e->id).get<uobject>(), e) << i;
        const uobject* want = c.parents[i] >= 0 ? spawned[uint32_t(c.parents[i])].get<uobject>() : nullptr;
        EXPECT_EQ(e->parent.get<uobject>(), want) << i;
        // The pool still counts the id as taken.
        if (e->id < entity_id_high_first) {
            EXPECT_FALSE(manager.claim_low_id(e->id)) << i;
        } else {
            const uint16_t again = manager.claim_high_id(e->id);
            EXPECT_NE(again, e->id) << i;
            manager.free_id(again);
        }
    }
    for (uint32_t i = 0; i < got.size(); ++i)
        for (uint32_t j = i + 1; j < got.size(); ++j)
            EXPECT_NE(got[i], got[j]) << i << " " << j;
    EXPECT_EQ(static_cast<listed*>(spawned[spawned.size() - 1].get<uobject>())->link,
              got[uint32_t(c.link_to)]);
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    lists_and_trees, repeated_ids,
    ::testing::Values(repeat_case{"listLowId",
                                  false,
                                  false,
                                  {{5, -1}, {5, -1}, {7, 5}},
                                  {5, 0, 7},
                                  {-1, -1, 0},
                                  0,
                                  "id 5 of record 1 repeats an earlier record's; it becomes 0"},
                      repeat_case{"listHighId",
                                  false,
                                  false,
                                  {{300, -1}, {300, -1}, {7, 300}},
                                  {300, fresh_high, 7},
                                  {-1, -1, 0},
                                  0,
                                  "id 300 of record 1 repeats an earlier record's"},
                      repeat_case{"treeLowId",
                                  true,
                                  false,
                                  {{5, -1}, {5, -1}, {7, 5}},
                                  {5, 0, 7},
                                  {-1, -1, 0},
                                  0,
                                  "id 5 of record 1 repeats an earlier record's; it becomes 0"},
                      repeat_case{"treeRootHighId",
                                  true,
                                  false,
                                  {{300, -1}, {300, -1}, {7, 300}},
                                  {300, fresh_high, 7},
                                  {-1, -1, 0},
                                  0,
                                  "id 300 of record 1 repeats an earlier record's"},
                      repeat_case{"treeChildHighId",
                                  true,
                                  false,
                                  {{5, -1}, {300, 5}, {300, 5}, {8, 300}},
                                  {5, 0, 1, 8},
                                  {-1, 0, 0, 1},
                                  1,
                                  "id 300 of record 2 repeats an earlier record's; it becomes 1"},
                      repeat_case{"treeRootTakenOutside",
                                  true,
                                  true,
                                  {{300, -1}, {7, 300}},
                                  {fresh_high, 7},
                                  {-1, 0},
                                  0,
                                  "id 300 of record 0 is taken; it becomes"}),
    [](const ::testing::TestParamInfo<repeat_case>& i) { return std::string(i.param.name); });

TEST_F(list_fixture, aRecordHangingOnItselfOrItsOwnChildIsLeftUnattached) {
    const std::string text = list_text({record("5", "x", "5"), record("6", "x", "7"), record("7", "x", "6")});
    ASSERT_TRUE(load(compile(text, false)));
    EXPECT_EQ(at(5)->parent.get<uobject>(), nullptr);
    EXPECT_EQ(at(6)->parent.get<uobject>(), at(7));
    EXPECT_EQ(at(7)->parent.get<uobject>(), nullptr);
    EXPECT_TRUE(log.contains("(id 5) cannot hang on itself or on its own descendant (id 5)"));
    EXPECT_TRUE(log.contains("(id 7) cannot hang on itself or on its own descendant (id 6)"));
}

TEST_F(list_fixture, aTreeIsCollectedDepthFirstByIdRangeWithoutLocalEntities) {
    struct local_entity : listed {
        bool is_local() const override { return true; }
    };
    // root 1: 2 (with 3 under it), 300 (with 4 under it), a local 5 (with 6 under it).
    const uint16_t ids[] = {1, 2, 3, 300, 4, 5, 6};
    const int parents[] = {-1, 0, 1, 0, 3, 0, 5};
    listed* e[7];
    for (int i = 0; i < 7; ++i) {
        e[i] = ids[i] == 5 ? game_new<local_entity>(16) : game_new<listed>(16);
        ASSERT_TRUE(manager.register_entity(e[i], ids[i]));
        if (parents[i] >= 0)
            e[i]->attach_to(e[parents[i]], 0xFFFF, matrix_43T::identity(), false, false, false);
    }
    for (const bool low : {true, false}) {
        u_vector<weak_ref> list;
        entity_manager::collect_tree(e[0], list, low);
        std::vector<uint16_t> got;
        for (uint32_t i = 0; i < list.size(); ++i)
            got.push_back(list[i].get<uobject>()->id);
        EXPECT_EQ(got, low ? std::vector<uint16_t>({2, 3, 4, 6}) : std::vector<uint16_t>({300}));
    }
}

// Sections of their own (lists of the sized form that archives of other writers hold): a record
// that cannot be spawned is stepped over and the ones after it spawn.
// Each section: an 8-byte head whose second half is the size, then its own flags byte.
std::vector<uint8_t> sized(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(9, 0);
    const uint32_t n = uint32_t(payload.size() + 1);
    std::memcpy(out.data() + 4, &n, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST_F(list_fixture, aSizedRecordThatCannotBeCreatedIsSkippedAndTheListGoesOn) {
    std::vector<uint8_t> array = {3, 0, 0, 0};
    for (uint16_t id : {20, 21, 22}) {
        std::vector<uint8_t> rec = one_record(id, 0xFFFF);
        rec.erase(rec.begin());       // the values without the flags byte
        if (id == 21) rec[0] ^= 0xFF; // a class nobody registered
        const std::vector<uint8_t> s = sized(rec);
        array.insert(array.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> section = {30, 0};
    const std::vector<uint8_t> a = sized(array);
    section.insert(section.end(), a.begin(), a.end());
    std::vector<uint8_t> list = {0};
    const std::vector<uint8_t> whole = sized(section);
    list.insert(list.end(), whole.begin(), whole.end());
    EXPECT_TRUE(load(list));
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_EQ(spawned[0].get<uobject>()->id, 20u);
    EXPECT_EQ(spawned[1].get<uobject>()->id, 22u);
    EXPECT_TRUE(log.contains("record 1 (class"));
    EXPECT_FALSE(log.contains("cannot be found"));
}

TEST_F(list_fixture, aListCutShortSpawnsWhatCameBeforeAndFails) {
    // Flags, version and count take 7 bytes; the three records end at 76, 156 and 226, each one's
    // configuration in its last 8 bytes or so.
    const std::vector<uint8_t> bytes = compile(two_levels, false);
    ASSERT_EQ(bytes.size(), 226u);
    const struct {
        size_t cut;
        uint32_t spawned;
    } cases[] = {
        {1, 0},   {8, 0}, // in the list's header, then the first record's
        {68, 1},          // the first record's configuration: spawned, then the load stops
        {76, 1},          // at a record's end: only the count shows the rest is missing
        {113, 1}, {156, 2}, {225, 3},
    };
    const uint16_t ids[] = {5, 6, 300};
    for (const auto& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut));
        u_vector<weak_ref> got;
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(c.cut));
        ref_ptr<archive_stream> ar = reader(part);
        ASSERT_TRUE(ar);
        EXPECT_FALSE(manager.load_entities_params(*ar, &got));
        EXPECT_EQ(got.size(), c.spawned);
        for (uint32_t i = 0; i < got.size(); ++i) {
            ASSERT_NE(got[i].get<uobject>(), nullptr);
            EXPECT_EQ(got[i].get<uobject>()->id, ids[i]);
            manager.destroy(got[i].get<uobject>());
        }
        manager.process_destroy_queue();
        manager.process_links();
    }
    EXPECT_TRUE(log.contains("the list ends after 1 of its 3 records"));
}

} // namespace

// A clone whose planned id is held by a live entity gets a fresh one; the holder keeps its id, and
// the copy's links name the id the clone really got, never the holder.
TEST_F(list_fixture, aClonedGroupLinksToTheIdsItsMembersReallyGot) {
    ASSERT_TRUE(load(compile(
        list_text({record("5", "post", "", "6"), record("6", "lamp", "5", "5"), record("301", "holder")}),
        false)));
    listed* holder = at(301);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(manager.claim_high_id(300), 300u); // reserved as a replicated spawn reserves
    const entity_manager::clone_triple triples[] = {{6, 301, 300}, {5, 300, 0xFFFF}};
    u_vector<weak_ref> templates, clones;
    ASSERT_TRUE(manager.clone_tree(triples, 2, &templates, &clones, false));
    ASSERT_EQ(clones.size(), 2u);
    listed* post = static_cast<listed*>(clones[0].get<uobject>());
    listed* lamp = static_cast<listed*>(clones[1].get<uobject>());
    ASSERT_TRUE(post && lamp);
    EXPECT_EQ(post->id, 300u);
    EXPECT_NE(lamp->id, 301u);
    EXPECT_EQ(at(301), holder) << "the holder keeps its id";
    EXPECT_EQ(lamp->link, 300u);
    EXPECT_EQ(post->link, lamp->id) << "the post's copy links to the lamp's copy, not to the holder";
    EXPECT_NE(manager.claim_high_id(301), 301u) << "the holder's id was given back to the pool";
}
