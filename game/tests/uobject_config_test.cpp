// Entity configuration, class parameters, dynamic state and script references, in plain and keyed
// archives.
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/placement/entity_placement.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/vs_ref_list.h"
#include "game/object/param_reader.h"
#include "game/tests/test_entity.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "tools/contentc/script_graph.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Keyed by crc32_text of the full record path, so a test that adds a record must hash the same
// text the script loader will ask for. The map is shared by the whole process, and a test that
// fills it also empties it.
std::map<uint32_t, bytes> g_script_records;
ref_ptr<memory_reader> script_lookup(const char* lowered) {
    // A lookup with find, since operator[] would add an empty record for each unknown name. A name
    // that is not in the map gives an empty reader, which is how a script file that does not exist
    // is played.
    auto it = g_script_records.find(crc32_text(lowered));
    if (it == g_script_records.end()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// Every model request is answered with a model of that name, and its flags are kept.
struct model_recorder : crender {
    // Holds one element for each request, in call order. The flags are pushed before the name is
    // looked at, so a request with an empty name is counted too although it gets no model.
    std::vector<uint32_t> flags;
    ref_ptr<render_model> model_with_modificators(const char* reference, uint32_t f) override {
        flags.push_back(f);
        if (!reference || !*reference) return ref_ptr<render_model>();
        render_model* m = new render_model;
        m->name = str_shared(reference);
        return ref_ptr<render_model>(m);
    }
};
// Never destroyed: a front end's destructor resets the process-wide resource destroyer.
model_recorder& recorder() {
    // One recorder serves all the tests, so its list of flags has to be cleared before each of
    // them.
    static model_recorder* r = new model_recorder;
    return *r;
}

// An entity whose can_scale answer is chosen by the test. Set scalable before load_config, because
// loading decides by it whether a longer x row stays or is normalised.
struct config_entity : test_entity {
    bool scalable = true;
    bool can_scale() const override { return scalable; }
};

// A block with a named trigger pin ("pin" property) and a counter as its run-time state.
struct pin_block : vs_block {
    vs_trigger_pin pin;
    // Goes with the saved state and not with the properties, so a test can tell whether a state
    // was really read: a newly made block has 0 here.
    uint32_t count = 0;
    vs_trigger_pin* trigger_pin() override { return &pin; }
    // The base class reads first and the pin's name follows, in the order save_props writes them.
    // A change to one of the two needs the same change in the other.
    void load_props(archive_stream& ar, uint16_t version) override {
        vs_block::load_props(ar, version);
        ar.read_stringz(0, "pin", pin.name);
    }
    void save_props(archive_stream& ar) override {
        vs_block::save_props(ar);
        ar.write_stringz(0, "pin", pin.name);
    }
    // Only the counter is part of the block's state. The pin's active flag is not written here;
    // the script references save and read it apart from the blocks' state.
    void load_state(archive_stream& ar) override { ar.read_u32(0, "count", count); }
    void save_state(archive_stream& ar) override { ar.write_u32(0, "count", count); }
    // Takes over the class id and the pin's name and leaves count and pin.active as they are, so a
    // new copy starts with its counter at 0.
    void copy_from(const pin_block& s) {
        set_class_id(s.class_id());
        pin.name = s.pin.name;
    }
};
// The registry finds the class by the crc32 of this text, and the script source compiled further
// down names the block by the same text. Changing it here alone breaks that test.
const char* const pin_block_name = "test/trigger pin";

// Can be called any number of times: the registry outlives the single test, and the find keeps the
// class from being registered a second time. It runs in each set-up and again in make_script.
void register_blocks() {
    vs_test::register_test_blocks();
    block_registry& r = block_registry::instance();
    if (!r.find(int32_t(crc32_text(pin_block_name))))
        r.register_class(pin_block_name, nullptr, new block_factory_of<pin_block>);
}

// A container holding a pin block (pin named pin_name, off) and a counting action with value.
vs_container* make_script(vs_owner* owner, const char* pin_name, uint32_t value) {
    register_blocks();
    vs_block* p = block_registry::instance().find(int32_t(crc32_text(pin_block_name)))->create();
    vs_block* a = block_registry::instance().find(int32_t(crc32_text(vs_test::action_name)))->create();
    // The caller gets the container and has to dispose of it: by delete, by one of the release
    // functions, or by handing it to an entity as own_script or to a list entry.
    auto* c = new vs_container(owner);
    static_cast<pin_block*>(p)->pin.name = str_shared(pin_name);
    static_cast<pin_block*>(p)->pin.active = false;
    static_cast<vs_test::counting_action*>(a)->value = value;
    // The order matters: the pin block becomes block 0 and the action block 1. The tests take
    // blocks by these indices and cast them without a check.
    c->add_block(p);
    c->add_block(a);
    return c;
}

// Writes the bits of v as eight booleans under one shared key, lowest bit first. For 0x0A elements
// 1 and 3 are true and the other six false.
void flag_byte(archive_stream& w, const char* key, uint8_t v) {
    const char* const n[8] = {key, key, key, key, key, key, key, key};
    bool b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (v >> i) & 1;
    w.write_bool8(0, n, b);
}
uint8_t flag_byte(archive_stream& r, const char* key) {
    const char* const n[8] = {key, key, key, key, key, key, key, key};
    // Cleared beforehand, so that a read which fills in nothing gives 0 and not leftover stack
    // contents.
    bool b[8] = {};
    bool* const o[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
    r.read_bool8(0, n, o);
    uint8_t v = 0;
    // Puts the byte together in the writer's bit order: with b[1] and b[3] true, 2 | 8 gives 0x0A
    // again.
    for (int i = 0; i < 8; ++i)
        v = uint8_t(v | (b[i] << i));
    return v;
}

// One configuration record, as the entity list's writer lays it out.
struct record {
    std::string name = "crate_01";
    uint8_t oflags = 0, sflags = 0;
    matrix m = matrix::identity();
    std::string visual = "props\\crate";
    uint16_t dao = 0;
    vec4f aux{0.0f, 0.0f, 0.0f, 0.0f};
    // Not owned by the record. The test that sets it deletes it after the record is written.
    vs_container* script = nullptr;
    // 0xFFFF stands for no sector: an entity loaded with it has its sector marked dirty, while a
    // real number such as 7 is taken over and leaves the mark clear.
    uint16_t sector = 0xFFFF;
};

// The order of the calls is the layout that load_config reads and save_config writes. Several
// tests compare whole archives byte for byte, so a key, a type or a position changed here must
// match the entity's own code.
void write_record(archive_stream& w, const record& r) {
    w.write_tagged_string(0, "name", archive_string_kind::name, str_shared(r.name.c_str()));
    flag_byte(w, "oflags", r.oflags);
    flag_byte(w, "sflags", r.sflags);
    w.write_pose(0, "", r.m);
    w.write_tagged_string(0, "visual", archive_string_kind::ref_model, str_shared(r.visual.c_str()));
    w.write_u16(0, "dao_val", r.dao);
    w.write_color_vec4f(0, "render_aux_val", r.aux);
    // The array is opened even without a script, with a count of 0, because the reader looks for
    // it in each record. With a script it has exactly one element.
    ref_ptr<archive_array> a = w.open_inline_array(0, "vss_ver_6", "rec_%04d", r.script ? 1 : 0);
    if (r.script && a->next()) {
        // The section's name is the array's format applied to index 0; a second element would need
        // a name of its own.
        w.write_section(0, "rec_0000");
        r.script->save_graph_v20(w);
    }
    // Lets go of the array before the next value is written, so that vs_active and the sector come
    // after it and not inside it.
    a.reset();
    w.write_bool(0, "vs_active", true);
    w.write_u16(0, "spatial_sector", r.sector);
}

// What a saved record without a script holds.
struct saved_record {
    str_shared name, visual;
    uint8_t oflags = 0, sflags = 0;
    matrix m;
    uint16_t dao = 0, sector = 0;
    vec4f aux{};
    uint32_t scripts = 0;
    bool vs_active = false;
};
// Reads back in write_record's order, without the engine's load_config, so what save_config wrote
// is judged apart from the code that loads it.
saved_record read_record(archive_stream& r) {
    saved_record s;
    r.read_tagged_string(0, "name", archive_string_kind::name, s.name);
    s.oflags = flag_byte(r, "oflags");
    s.sflags = flag_byte(r, "sflags");
    r.read_pose(0, "", s.m);
    r.read_tagged_string(0, "visual", archive_string_kind::ref_model, s.visual);
    r.read_u16(0, "dao_val", s.dao);
    r.read_color_vec4f(0, "render_aux_val", s.aux);
    // Takes only the count and reads no element, which is enough for an empty array. With a script
    // inside, its graph would still lie ahead of vs_active. The array is released at the end of
    // this statement, before the next read.
    if (ref_ptr<archive_array> a = r.open_array(0, "vss_ver_6", "rec_%04d")) s.scripts = a->count();
    r.read_bool(0, "vs_active", s.vs_active);
    r.read_u16(0, "spatial_sector", s.sector);
    return s;
}

// Plain (0) or keyed (flag 1) archives written by the engine's writer.
struct archive_fixture {
    // Added to flag_unsized for each writer. Readers are given the bytes alone, so the same test
    // body serves both kinds of archive.
    uint8_t flags = 0;
    static ref_ptr<archive_stream> reader(const bytes& b) { return test_support::archive_reader(b); }
    template <class F> bytes write(F&& f) {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | flags), f);
    }
};

// What both parameterised suites share: a render front end that records requests, the call lists,
// and a log the tests can search. It is no gtest class itself, so each suite forwards SetUp and
// TearDown to it.
struct config_base : archive_fixture {
    crender* saved_render = nullptr;
    vs_test::call_lists lists;
    test_support::log_recorder log;
    void set_up(uint8_t archive_flags) {
        flags = archive_flags;
        // Kept before g_render is replaced, since tear_down puts this value back.
        saved_render = g_render;
        g_render = &recorder();
        recorder().flags.clear();
        g_engine.load_kind = 0;
        register_blocks();
    }
    void tear_down() {
        // Also undoes what a test did to the globals itself: one sets g_render to null, another
        // changes load_kind. gtest runs TearDown after a failed ASSERT too, so the next test
        // starts from the same state.
        g_render = saved_render;
        g_engine.load_kind = 0;
    }
};

// The 16 bits from bit 28 to bit 43 of render_flags. Loading stores the same dao value here and in
// the field that dao_low reads.
uint32_t dao_high(const uobject& e) {
    return uint32_t((e.render_flags >> 28) & 0xFFFF);
}
// The 16 bits from bit 8 to bit 23, just below the single flags at bits 24 and 25 that another
// test checks.
uint32_t dao_low(const uobject& e) {
    return uint32_t((e.render_flags >> 8) & 0xFFFF);
}
// Three components of 21 bits each, starting at bits 0, 21 and 42, so i must be 0 to 2. There is
// no room for a fourth, and that is why the w of render_aux_val comes back as 0.
uint32_t aux_field(const uobject& e, int i) {
    return uint32_t((e.aux_render_value >> (21 * i)) & 0x1FFFFF);
}

// ---- configuration cases --------------------------------------------------------------------------

struct config_case {
    const char* what;
    // Written to m[0][0]. The rest of that row is 0, so this number is the row's length and
    // therefore the x scale the entity may take over.
    float x_length;
    float x_loaded;
    bool can_scale;
    uint16_t dao;
    vec4f aux;
    vec3f scale;
    // The flags expected in the one model request: 3 when a scale other than 1 was kept, 1 when
    // the scale is 1, whether it was given so or normalised.
    uint32_t model_flags;
    // The percentage brought to 16 bits: 50 gives 0.5 * 65535 = 32767.5, stored as 32767, and
    // everything from 100 up gives 65535.
    uint32_t dao_stored;
    // The percentage made from the stored value. 32767 is 49.9992 percent, so 50 comes back only
    // if saving rounds to the nearest number; cutting the fraction off would give 49. An input of
    // 150 was limited on loading and is saved as 100.
    uint16_t dao_saved;
    // Values from -1024 to 1024 spread over 0 to 2097150. 2000 is limited to 1024 and gives
    // 2097150, -2000 gives 0, and 0 gives the exact middle, 1048575. A value that is not a number
    // is stored as 0 would be.
    uint32_t aux_fields[3];
    // What the stored fields turn back into: the limits for values that lay outside them, and 0
    // for those that were not numbers.
    vec3f aux_saved;
};

// clang-format off
const config_case config_cases[] = {
    // what, x row length, x after loading, can_scale, dao_val, render_aux_val, scale, model flags,
    // dao stored, dao saved, aux fields, aux saved
    {"scaled x row on a scalable class", 2.0f, 2.0f, true, 50, {0, 0, 0, 0}, {2, 1, 1}, 3, 32767, 50,
     {1048575, 1048575, 1048575}, {0, 0, 0}},
    {"scaled x row on a fixed-scale class", 2.0f, 1.0f, false, 100, {0, 0, 0, 0}, {1, 1, 1}, 1, 65535, 100,
     {1048575, 1048575, 1048575}, {0, 0, 0}},
    {"percentages above 100", 1.0f, 1.0f, true, 150, {0, 0, 0, 0}, {1, 1, 1}, 1, 65535, 100,
     {1048575, 1048575, 1048575}, {0, 0, 0}},
    {"auxiliary values clamped", 1.0f, 1.0f, true, 0, {2000, -2000, 0, 5}, {1, 1, 1}, 1, 0, 0,
     {2097150, 0, 1048575}, {1024, -1024, 0}},
    {"auxiliary values that are not numbers", 1.0f, 1.0f, true, 0, {std::nanf(""), -std::nanf(""), 0, 0},
     {1, 1, 1}, 1, 0, 0, {1048575, 1048575, 1048575}, {0, 0, 0}},
    {"an x row that is not a number", std::nanf(""), 1.0f, true, 0, {0, 0, 0, 0}, {1, 1, 1}, 1, 0, 0,
     {1048575, 1048575, 1048575}, {0, 0, 0}},
};
// clang-format on

struct config_cases_test : config_base, ::testing::TestWithParam<std::tuple<uint8_t, config_case>> {
    void SetUp() override { set_up(std::get<0>(GetParam())); }
    void TearDown() override { tear_down(); }
};

// Follows one record through load_config, checks the fields it left in the entity, then saves the
// entity and reads the result with read_record. The second half shows what survives the packing
// into bit fields.
TEST_P(config_cases_test, loadsScaleModelDaoAndAuxiliaryValuesAndSavesThemBack) {
    const config_case& c = std::get<1>(GetParam());
    record in;
    in.m.m[0][0] = c.x_length;
    in.m.m[3][0] = 5.0f;
    in.dao = c.dao;
    in.aux = c.aux;
    in.sector = 7;
    const bytes b = write([&](archive_stream& w) { write_record(w, in); });

    config_entity e;
    // The entity is a local variable, and no release in the test matches this add_ref, so the
    // reference it adds stays for the entity's whole life.
    e.add_ref();
    e.scalable = c.can_scale;
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(e.load_config(*r, 30)) << c.what;
    EXPECT_STREQ(e.name.c_str(), "crate_01");
    EXPECT_FLOAT_EQ(e.scale.x, c.scale.x) << c.what;
    EXPECT_FLOAT_EQ(e.scale.y, c.scale.y);
    EXPECT_FLOAT_EQ(e.scale.z, c.scale.z);
    // An x row that may not carry a scale is normalised.
    EXPECT_FLOAT_EQ(e.world.m[0][0], c.x_loaded) << c.what;
    EXPECT_FLOAT_EQ(e.world.m[3][0], 5.0f);
    // Exactly one request: loading must not ask for the model twice, for instance once before and
    // once after the scale is known.
    ASSERT_EQ(recorder().flags.size(), 1u);
    EXPECT_EQ(recorder().flags[0], c.model_flags) << c.what;
    ASSERT_TRUE(e.model);
    EXPECT_STREQ(e.model->name.c_str(), "props\\crate");
    EXPECT_EQ(dao_high(e), c.dao_stored) << c.what;
    EXPECT_EQ(dao_low(e), c.dao_stored);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(aux_field(e, i), c.aux_fields[i]) << c.what << " component " << i;
    EXPECT_EQ(e.sector_id(), 7);
    // A sector given in the record counts as known, so the entity is not marked for having it
    // worked out again.
    EXPECT_FALSE(e.spatial_flags() & spatial_sector_dirty);
    EXPECT_EQ(e.own_script, nullptr);

    const bytes out = write([&](archive_stream& w) { e.save_config(w); });
    ref_ptr<archive_stream> back = reader(out);
    const saved_record s = read_record(*back);
    EXPECT_FALSE(back->failed());
    EXPECT_EQ(back->bytes_left(0), 0u);
    EXPECT_EQ(s.dao, c.dao_saved) << c.what;
    EXPECT_FLOAT_EQ(s.aux.x, c.aux_saved.x) << c.what;
    EXPECT_FLOAT_EQ(s.aux.y, c.aux_saved.y);
    EXPECT_FLOAT_EQ(s.aux.z, c.aux_saved.z);
    EXPECT_EQ(s.aux.w, 0.0f);
    // The sector is not written back: the entity was loaded with 7 and still saves 0xFFFF.
    EXPECT_EQ(s.sector, 0xFFFF);
    EXPECT_TRUE(s.vs_active);
    EXPECT_EQ(s.scripts, 0u);
    EXPECT_FLOAT_EQ(s.m.m[0][0], c.x_loaded);
    e.unbind_visual();
}

// What a saved configuration begins with reads alone, as a probe of a saved game reads where an
// entity stands: the name, the flags and the matrix the entity wrote, and nothing read past them.
TEST_P(config_cases_test, thePlacementAloneReadsWhatTheConfigurationBeginsWith) {
    const config_case& c = std::get<1>(GetParam());
    record in;
    in.m.m[0][0] = c.x_length;
    in.m.m[3][0] = 5.0f;
    const bytes b = write([&](archive_stream& w) { write_record(w, in); });
    config_entity e;
    e.add_ref();
    e.scalable = c.can_scale;
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(e.load_config(*r, 30)) << c.what;
    // Changed after loading, so the -2.5 found below can come only from the entity's present
    // matrix and not from the record it was loaded from.
    e.world.m[3][1] = -2.5f;
    const bytes out = write([&](archive_stream& w) { e.save_config(w); });
    entity_placement place;
    // The placement has no entity to ask, so the test passes on the answer that config_entity
    // gives through can_scale.
    place.scale_key = c.can_scale;
    ref_ptr<archive_stream> back = reader(out);
    ASSERT_TRUE(io_entity_placement(*back, place)) << c.what;
    EXPECT_STREQ(place.name.c_str(), "crate_01");
    EXPECT_FLOAT_EQ(place.pose.m[0][0], c.x_loaded) << c.what;
    EXPECT_FLOAT_EQ(place.pose.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(place.pose.m[3][1], -2.5f);
    // The model's name comes next.
    str_shared visual;
    // Reading the next value straight from the same stream shows where the placement stopped. One
    // value too many or too few would put this read in the wrong place.
    EXPECT_TRUE(io(*back, "visual", io_tagged(archive_string_kind::ref_model, visual)));
    EXPECT_STREQ(visual.c_str(), "props\\crate");
    e.unbind_visual();
}

// Two kinds of archive times six cases makes twelve runs of each test of the suite.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, config_cases_test,
                         ::testing::Combine(::testing::Values(uint8_t(0), uint8_t(1)),
                                            ::testing::ValuesIn(config_cases)));

// ---- flags, own script, byte-identical round trips ------------------------------------------------

struct config_test : config_base, ::testing::TestWithParam<uint8_t> {
    void SetUp() override { set_up(GetParam()); }
    void TearDown() override { tear_down(); }
};

TEST_P(config_test, flagBytesAndTheOwnScriptReadBackAndWriteTheSameBytes) {
    // For each pair of flag bytes, the bits that must all be set after loading and those that must
    // all be clear. Both masks are needed, since a check of the set bits alone would miss a flag
    // that is switched on wrongly.
    struct flags_case {
        uint8_t oflags, sflags;
        uint16_t spatial_set, spatial_clear;
        uint32_t state_set, state_clear;
        uint64_t render_set, render_clear;
    };
    // The first two rows are mirror images: what all flags on sets, all flags off clears. The
    // spatial bit 0x20 runs the other way, clear for 0xFF and set for 0x00. The third row mixes
    // bits, so that flags taken from the wrong position show up.
    const flags_case cases[] = {
        {0xFF, 0x03, 0x12, 0x20, 0x4C4, 0, (1ull << 24) | (3ull << 47), 0},
        {0x00, 0x00, 0x20, 0x12, 0, 0x4C4, 0, (1ull << 24) | (3ull << 47)},
        {0x0A, 0x02, 0x00, 0x32, 0x400, 0xC4, 1ull << 48, (1ull << 24) | (1ull << 47)},
    };
    for (const flags_case& fc : cases) {
        test_entity source;
        record in;
        in.oflags = fc.oflags;
        in.sflags = fc.sflags;
        in.m.m[3][1] = -2.5f;
        in.dao = 50;
        // The two ends and the middle of the range, which come through the 21-bit fields without
        // loss. Like the dao of 50, they let the saved bytes equal the input; most other values
        // would come back slightly changed.
        in.aux = {1024.0f, -1024.0f, 0.0f, 0.0f};
        in.script = make_script(&source, "on_start", 7);
        const bytes b = write([&](archive_stream& w) { write_record(w, in); });
        // The script goes before its owner does, and before the load, so what the entity holds
        // afterwards was made from the archive alone.
        delete in.script;

        config_entity e;
        e.add_ref();
        ref_ptr<archive_stream> r = reader(b);
        ASSERT_TRUE(e.load_config(*r, 30)) << int(fc.oflags);
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(e.spatial_flags() & fc.spatial_set, fc.spatial_set) << int(fc.oflags);
        EXPECT_EQ(e.spatial_flags() & fc.spatial_clear, 0) << int(fc.oflags);
        EXPECT_EQ(e.state_flags & fc.state_set, fc.state_set) << int(fc.oflags);
        EXPECT_EQ(e.state_flags & fc.state_clear, 0u) << int(fc.oflags);
        EXPECT_EQ(e.render_flags & fc.render_set, fc.render_set) << int(fc.oflags);
        EXPECT_EQ(e.render_flags & fc.render_clear, 0u) << int(fc.oflags);
        // Bit 25 is expected in all three rows, so it does not depend on the flag bytes.
        EXPECT_TRUE(e.render_flags & (1ull << 25));
        EXPECT_FALSE(e.state_flags & uobject_active);
        EXPECT_TRUE(e.spatial_flags() & spatial_sector_dirty) << "no sector was given";
        ASSERT_NE(e.own_script, nullptr);
        ASSERT_EQ(e.own_script->block_count(), 2u);
        EXPECT_EQ(static_cast<vs_test::counting_action*>(e.own_script->block_at(1))->value, 7u);
        // The owner is the entity being loaded, not the source that the script was written from.
        // The cast gives the address of the vs_owner part, which may differ from that of the
        // entity.
        EXPECT_EQ(e.own_script->owner(), static_cast<vs_owner*>(&e));

        const bytes out = write([&](archive_stream& w) { e.save_config(w); });
        // The strongest check of the test: a flag lost, a script block changed or a value rounded
        // on the way through the entity would alter the bytes.
        EXPECT_EQ(out, b) << "oflags " << int(fc.oflags);
        e.unbind_visual();
    }
}

TEST_P(config_test, anEmptyVisualTakesTheClassDefaultOrLeavesNoModel) {
    // A class that keeps a visual name of its own. The same type plays both halves of the test:
    // with stored filled in it has a default, with stored empty it has none.
    struct default_entity : config_entity {
        str_shared stored;
        str_shared get_visual_name() const override { return stored; }
        void set_visual_name(const str_shared& n) override { stored = n; }
    };
    record in;
    in.visual = "";
    const bytes b = write([&](archive_stream& w) { write_record(w, in); });
    default_entity with_default;
    with_default.add_ref();
    with_default.stored = "props\\barrel";
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(with_default.load_config(*r, 30));
    ASSERT_TRUE(with_default.model);
    EXPECT_STREQ(with_default.model->name.c_str(), "props\\barrel");

    default_entity without;
    without.add_ref();
    // Gives the entity a model before loading, so the test can tell a model that was released from
    // one that was never there.
    without.model = ref_ptr<render_model>(new render_model);
    ref_ptr<archive_stream> r2 = reader(b);
    ASSERT_TRUE(without.load_config(*r2, 30));
    EXPECT_FALSE(without.model) << "the old model is released";
    const bytes out = write([&](archive_stream& w) { without.save_config(w); });
    EXPECT_EQ(out, b);
    with_default.unbind_visual();

    // Without a render front end no model is made, and the configured name is written back.
    const bytes named = write([&](archive_stream& w) { write_record(w, record{}); });
    // No restoring is needed here, because tear_down puts the front end back even when an ASSERT
    // below ends the test early.
    g_render = nullptr;
    config_entity headless;
    headless.add_ref();
    ref_ptr<archive_stream> r3 = reader(named);
    ASSERT_TRUE(headless.load_config(*r3, 30));
    EXPECT_FALSE(headless.model);
    // With no model to take the name from, the entity must have kept the configured one, or the
    // written record would lose its visual.
    EXPECT_EQ(write([&](archive_stream& w) { headless.save_config(w); }), named);
}

TEST_P(config_test, aTruncatedOrUnreadableConfigurationFailsWithoutReadingPastItsEnd) {
    test_entity source;
    record in;
    in.script = make_script(&source, "on_start", 3);
    const bytes b = write([&](archive_stream& w) { write_record(w, in); });
    delete in.script;
    // The cuts run from almost nothing to almost everything. The last one lacks just three bytes,
    // so a loader that ignores failures in the final values is caught as well.
    for (size_t keep : {size_t(1), size_t(5), b.size() / 3, b.size() / 2, b.size() - 3}) {
        const bytes part(b.begin(), b.begin() + ptrdiff_t(keep));
        config_entity e;
        e.add_ref();
        ref_ptr<archive_stream> r = reader(part);
        ASSERT_TRUE(r) << keep; // the archive's header is whole in every cut
        // These failures are expected. The entity is new for each cut, so nothing an earlier cut
        // left behind can help a later one.
        r->mute_failures();
        EXPECT_FALSE(e.load_config(*r, 30)) << keep;
        e.unbind_visual();
    }

    // An own script with a block of no known class: its reader stops inside the graph, so the
    // values after it cannot be found.
    record unknown;
    unknown.script = make_script(&source, "on_start", 3);
    // Only the id is changed. The block is still a counting action and writes its own data, so the
    // graph is well formed except that its reader finds no class for the id.
    unknown.script->block_at(1)->set_class_id(int32_t(crc32_text("test/no such block")));
    const bytes u = write([&](archive_stream& w) { write_record(w, unknown); });
    delete unknown.script;
    config_entity e;
    e.add_ref();
    // The message checked below must name the entity by this id and by the name crate_01, which
    // was read from the record before the script failed.
    e.id = 12;
    ref_ptr<archive_stream> r = reader(u);
    EXPECT_FALSE(e.load_config(*r, 30));
    EXPECT_TRUE(r->failed()) << "the list's loader stops at a failed record";
    EXPECT_EQ(e.own_script, nullptr);
    EXPECT_TRUE(log.contains("entity [crate_01] (id 12): its own script cannot be read"));
    e.unbind_visual();
}

// ---- class parameters -----------------------------------------------------------------------------

TEST_P(config_test, classParametersReadBackWithTheCaptionInItsSection) {
    // Two of the flags, visible_for_ai and accept_fast_explosion, stay at their defaults and are
    // expected as 0. They lie among flags set to 1, so a value read into its neighbour is noticed.
    uobject_params p;
    p.caption = "Crate";
    p.editable = 1;
    p.block_ai_los = 1;
    p.collideable = 1;
    p.usage_distance = 2.5f;
    const bytes b = write([&](archive_stream& w) { p.save(w); });
    param_reader r(reader(b), "crate");
    uobject_params q;
    q.load(r);
    EXPECT_TRUE(r.ok()) << (r.stopped_at() ? r.stopped_at() : "");
    EXPECT_STREQ(q.caption.c_str(), "Crate");
    EXPECT_EQ(q.editable, 1);
    EXPECT_EQ(q.visible_for_ai, 0);
    EXPECT_EQ(q.block_ai_los, 1);
    EXPECT_EQ(q.accept_fast_explosion, 0);
    EXPECT_EQ(q.collideable, 1);
    // An exact comparison is fine here, as 2.5 has an exact form in a float.
    EXPECT_EQ(q.usage_distance, 2.5f);
}

// ---- dynamic state --------------------------------------------------------------------------------

struct rig_model : render_model {
    // Owned by the model and deleted with it. Whoever keeps this pointer must also keep the model
    // alive.
    skeleton_instance* s = nullptr;
    ~rig_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// The smallest skeleton that the state tests can work with: one bone, one bone part with one byte
// for that bone, and one looped motion.
ref_ptr<skeleton> rig_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    const uint8_t all[1] = {255};
    s->add_bone_part("default", all);
    skeleton::motion_keys m;
    m.name = "idle";
    m.frames = 30;
    m.flags = motion_flag_looped;
    m.speed = 1.0f;
    s->add_motion(m);
    return s;
}

void give_rig(uobject& e, skeleton* s, bool simple) {
    rig_model* m = new rig_model;
    m->name = "rig";
    m->s = new skeleton_instance(s);
    // Optional because loading has to cope with both: an entity whose model has no simple skeleton
    // must get one when the saved state holds one.
    if (simple) m->s->create_simple_skeleton();
    e.model = ref_ptr<render_model>(m);
    // Comes last, since it works on the model just assigned. After it the skeleton instance points
    // back at the entity, so the tests call unbind_visual before they end.
    e.bind_visual();
}

TEST_P(config_test, dynamicStateKeepsTheIdRestoresTheCompanionAndDropsTheSyncBit) {
    test_entity a;
    a.add_ref();
    a.id = 7;
    a.secondary_id = 0x1234;
    a.state_flags = uobject_in_net_sync | uobject_replicated | uobject_force_realtime | uobject_controlled;
    a.set_rest_counter(5);
    a.own_script = make_script(&a, "on_start", 1);
    // Differs from the 0 of a new block, so finding 9 in the other entity proves that the block's
    // state was read.
    static_cast<pin_block*>(a.own_script->block_at(0))->count = 9;
    const bytes b = write([&](archive_stream& w) { a.save_state(w); });

    test_entity e;
    e.add_ref();
    // Differs from the saved 7 on purpose: loading must leave the id alone, while secondary_id is
    // taken from the state.
    e.id = 40;
    // The state holds what the blocks have counted and not the blocks themselves, so the entity
    // needs a script of the same shape before it loads.
    e.own_script = make_script(&e, "on_start", 1);
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(e.load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(e.id, 40);
    EXPECT_EQ(e.secondary_id, 0x1234);
    EXPECT_EQ(e.state_flags, uobject_replicated | uobject_force_realtime)
        << "bit 3 dropped, bit 0 from the controller";
    EXPECT_EQ(static_cast<pin_block*>(e.own_script->block_at(0))->count, 9u);

    // The rest counter is not saved; so the second save differs only in the id.
    e.id = 7;
    // Puts back the two bits that loading left out, so that the entity holds again what the first
    // one held when it was saved.
    e.state_flags |= uobject_controlled | uobject_in_net_sync;
    const bytes again = write([&](archive_stream& w) { e.save_state(w); });
    EXPECT_EQ(again, b);
}

TEST_P(config_test, controlTypeBitThreeMakesOrDropsTheMotionControl) {
    ref_ptr<skeleton> s = rig_skeleton();
    test_entity a;
    a.add_ref();
    give_rig(a, s.get(), true);
    a.get_kinematics()->game_mtl_override = 6;
    // The motion control has to exist before the first save. It is released before the second,
    // which gives two states of the same entity that differ in that part.
    a.create_motion_control(true, false);
    ASSERT_NE(a.motion, nullptr);
    a.motion->pos_last = {1.0f, 2.0f, 3.0f};
    const bytes with_motion = write([&](archive_stream& w) { a.save_state(w); });
    a.release_motion_control();
    const bytes without = write([&](archive_stream& w) { a.save_state(w); });

    test_entity e;
    e.add_ref();
    give_rig(e, s.get(), false);
    // Must be 0 after loading. The counter is not part of the saved state, so the load itself
    // resets it.
    e.set_rest_counter(4);
    ref_ptr<archive_stream> r = reader(with_motion);
    ASSERT_TRUE(e.load_state(*r, 30));
    EXPECT_EQ(r->bytes_left(0), 0u);
    ASSERT_NE(e.get_kinematics()->simple(), nullptr) << "the saved simple skeleton is read into one";
    ASSERT_NE(e.motion, nullptr);
    EXPECT_TRUE(e.motion->root_mode);
    EXPECT_EQ(e.motion->pos_last.y, 2.0f);
    EXPECT_EQ(e.rest_counter(), 0u);
    EXPECT_EQ(e.get_kinematics()->game_mtl_override, 6);
    EXPECT_EQ(write([&](archive_stream& w) { e.save_state(w); }), with_motion);

    // Loaded into the same entity, which still has the motion control from the first state. A
    // loader that only creates and never drops would leave it there.
    ref_ptr<archive_stream> r2 = reader(without);
    ASSERT_TRUE(e.load_state(*r2, 30));
    EXPECT_EQ(e.motion, nullptr);
    EXPECT_EQ(write([&](archive_stream& w) { e.save_state(w); }), without);

    // A state cut short fails and reads nothing past its end.
    for (size_t keep : {with_motion.size() / 2, with_motion.size() - 1}) {
        const bytes part(with_motion.begin(), with_motion.begin() + ptrdiff_t(keep));
        // The entity is reused after these failures on purpose: the whole state loaded further
        // down must still go in.
        ref_ptr<archive_stream> cut = reader(part);
        cut->mute_failures();
        EXPECT_FALSE(e.load_state(*cut, 30)) << keep;
    }

    // A skeleton_adv's channels follow the simple skeleton's state: a state saved with one reads
    // back whole.
    a.get_kinematics()->simple()->sequence();
    const bytes with_adv = write([&](archive_stream& w) { a.save_state(w); });
    ref_ptr<archive_stream> r3 = reader(with_adv);
    ASSERT_TRUE(e.load_state(*r3, 30));
    EXPECT_EQ(r3->bytes_left(0), 0u);
    // A third component's state (bit 2) cannot be read past, nor channels announced (bit 1) for
    // a model without a simple skeleton; without either the state is read to its end.
    for (const uint8_t control_type : {uint8_t(0x02), uint8_t(0x04), uint8_t(0x00)}) {
        // A state written by hand, because no entity here would save such a control_type. It holds
        // just the values that are read when no bit is set, so 0x00 reads to its end while the
        // other two announce data that does not follow.
        const bytes announced = write([&](archive_stream& w) {
            w.write_u32(0, "_props0", 7);
            w.write_u32(0, "_props1", 0);
            w.write_u32(0, "vs", 1);
            flag_byte(w, "control_type", control_type);
            w.write_u8(0, "game_mtl_override", 0);
        });
        // A new entity for each control type, so that none has a simple skeleton left from a state
        // loaded before.
        test_entity bare;
        bare.add_ref();
        give_rig(bare, s.get(), false);
        ref_ptr<archive_stream> ra = reader(announced);
        // Emptied so that a message found below belongs to this control type. Each of the two
        // messages must appear for its own bit and be absent for the others.
        log.clear();
        EXPECT_EQ(bare.load_state(*ra, 30), control_type == 0) << int(control_type);
        EXPECT_EQ(log.contains("its saved state holds animation states that cannot be read"),
                  control_type == 0x04)
            << int(control_type);
        EXPECT_EQ(log.contains("its saved sequences have no skeleton_adv to play on"), control_type == 0x02)
            << int(control_type);
        bare.unbind_visual();
    }
    a.unbind_visual();
    e.unbind_visual();
}

TEST_P(config_test, aReplacedModelNoLongerPointsAtItsEntity) {
    ref_ptr<skeleton> s = rig_skeleton();
    config_entity e;
    e.add_ref();
    give_rig(e, s.get(), false);
    // The model cache keeps the old model alive.
    ref_ptr<render_model> cached = e.model;
    const skeleton_instance* k = cached->get_skeleton();
    // Checked before loading: if the listener had never been set, finding it null afterwards would
    // prove nothing. The reference in cached keeps k valid once the entity has let the model go.
    ASSERT_NE(k->event_listener, nullptr);
    const bytes b = write([&](archive_stream& w) { write_record(w, record{}); });
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(e.load_config(*r, 30));
    EXPECT_NE(e.model.get(), cached.get());
    EXPECT_TRUE(k->owner.empty());
    EXPECT_EQ(k->event_listener, nullptr);
    e.unbind_visual();
}

// ---- script references ----------------------------------------------------------------------------

TEST_P(config_test, aReferenceListWithStatesReadsBackWholeAndWritesTheSameBytes) {
    test_entity owner;
    owner.add_ref();
    vs_ref_list list;
    list.push_back(vs_ref_entry{str_shared("door_logic"), str_shared("scripts\\door"),
                                make_script(&owner, "opened", 1)});
    list.push_back(
        vs_ref_entry{str_shared("alarm"), str_shared("scripts\\alarm"), make_script(&owner, "ring", 2)});
    // A reference that was never loaded is written empty.
    list.push_back(vs_ref_entry{str_shared("gone"), str_shared("scripts\\gone"), nullptr});
    // One pin on and one off, so that flags read in the wrong order, or not read at all, differ
    // from what is expected below.
    static_cast<pin_block*>(list[1].container->block_at(0))->pin.active = true;
    const bytes b = write([&](archive_stream& w) {
        // The numbers before and after the list mark its borders. If the list reads one value too
        // many or too few, the 12 is not found where it should be.
        w.write_u32(0, "before", 11);
        vs_ref_list::save(w, list);
        w.write_u32(0, "after", 12);
    });
    // False deletes the containers at once. None of them may be left waiting, since the count of
    // the call list below expects only the two scripts that are loaded next.
    vs_ref_list::release_all(list, false);
    EXPECT_TRUE(list.empty());

    test_entity e;
    e.add_ref();
    vs_ref_list back;
    ref_ptr<archive_stream> r = reader(b);
    uint32_t before = 0, after = 0;
    r->read_u32(0, "before", before);
    ASSERT_TRUE(vs_ref_list::load(*r, back, &e, "scripts"));
    r->read_u32(0, "after", after);
    EXPECT_EQ(before, 11u);
    EXPECT_EQ(after, 12u);
    EXPECT_FALSE(r->failed());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_STREQ(back[0].name.c_str(), "door_logic");
    EXPECT_STREQ(back[0].reference.c_str(), "scripts\\door");
    EXPECT_STREQ(back[1].name.c_str(), "alarm");
    // The third entry was saved with a reference but no container, and it comes back without the
    // reference. It still takes its place in the list, so the count stays 3.
    EXPECT_TRUE(back[2].reference.empty());
    EXPECT_EQ(back[2].container, nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(back[i].container, nullptr) << i;
        ASSERT_EQ(back[i].container->block_count(), 2u);
        EXPECT_EQ(back[i].container->owner(), static_cast<vs_owner*>(&e));
        // The values 1 and 2 show that each state went to its own entry.
        EXPECT_EQ(static_cast<vs_test::counting_action*>(back[i].container->block_at(1))->value,
                  uint32_t(i + 1));
    }
    EXPECT_EQ(lists.size(2), 2u) << "the two running scripts start on the next update";
    // Both entries were saved active, so the pins' flags were read.
    EXPECT_FALSE(static_cast<pin_block*>(back[0].container->block_at(0))->pin.active);
    EXPECT_TRUE(static_cast<pin_block*>(back[1].container->block_at(0))->pin.active);

    const bytes again = write([&](archive_stream& w) {
        w.write_u32(0, "before", 11);
        vs_ref_list::save(w, back);
        w.write_u32(0, "after", 12);
    });
    EXPECT_EQ(again, b);
    vs_ref_list::release_all(back, false);
}

// A saved state whose reader keeps no container (it has no reference to make one from) is read
// into one nobody keeps; the pins' flags after it are read too, so the next value is in its place.
TEST_P(config_test, aStateWithoutAReferenceIsPassedOverWithItsPins) {
    test_entity owner;
    owner.add_ref();
    vs_container* c = make_script(&owner, "opened", 3);
    static_cast<pin_block*>(c->block_at(0))->pin.active = true;
    str_shared none("");
    const bytes b = write([&](archive_stream& w) {
        // The reference is empty while the container is not, so a state and pin flags are written
        // that the reader has no script to attach to.
        save_vs_ref(w, "vs_ref", "Ref", c, none);
        w.write_u32(0, "after", 7);
    });
    release_script_container(c, false);

    vs_container* got = nullptr;
    str_shared ref;
    ref_ptr<archive_stream> r = reader(b);
    // Passing over the state counts as success. False would stop the loading of everything that
    // follows.
    ASSERT_TRUE(load_vs_ref(*r, "vs_ref", got, ref, &owner, true));
    EXPECT_EQ(got, nullptr);
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 7u);
    // In a keyed archive each value must have been met under its own key; reading the right number
    // in the wrong place would show up here.
    EXPECT_EQ(r->key_mismatches(), 0u);
}

TEST_P(config_test, aReferenceWithoutStateLoadsItsScriptFile) {
    std::vector<content::script_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_scripts("script \"scripts\\\\door\" {\n"
                                         "    block \"test/trigger pin\" { pin : stringz = \"opened\" }\n"
                                         "    block \"test/counting action\" { value : u32 = 4 }\n}\n",
                                         "door.script", {}, files, err))
        << err.text();
    // The reference sits between a fixed directory and the extension. It begins with scripts
    // itself, so that part appears twice in the path.
    g_script_records[crc32_text("content\\scripts\\scripts\\door.bin")] = files[0].bytes;
    // Declared before the guard below and therefore destroyed after it, so the lookup is still
    // installed while the prototypes are cleared.
    const test_support::record_lookup_scope lookup(&script_lookup);
    // The records and the prototypes made from them go with the test, however it ends.
    struct forget {
        ~forget() {
            vs_container::clear_prototypes();
            g_script_records.clear();
        }
    } const forget_records;
    // A prototype left by an earlier test could be used in place of the record, and the file would
    // then not be read.
    vs_container::clear_prototypes();

    test_entity owner;
    owner.add_ref();
    vs_container* c = nullptr;
    str_shared reference("scripts\\door");
    ASSERT_TRUE(ensure_script_container(c, &owner));
    ASSERT_TRUE(c->load_from_script(reference, false, true));
    static_cast<pin_block*>(c->block_at(0))->pin.active = false;
    // Outside the level's own load the state stays out: the file is read again.
    g_engine.load_kind = 2;
    const bytes b = write([&](archive_stream& w) {
        save_vs_ref(w, "vs_ref", "Ref", c, reference);
        w.write_u32(0, "after", 5);
    });
    g_engine.load_kind = 0;
    // Takes the pointer by reference and sets it to null, so the container that is loaded next is
    // sure to be another one.
    release_script_container(c, false);
    EXPECT_EQ(c, nullptr);

    vs_container* got = nullptr;
    str_shared ref;
    ref_ptr<archive_stream> r = reader(b);
    ASSERT_TRUE(load_vs_ref(*r, "vs_ref", got, ref, &owner, true));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(ref.c_str(), "scripts\\door");
    // No state was saved, so the two blocks can only come from the compiled record, in the order
    // in which the script text lists them.
    ASSERT_EQ(got->block_count(), 2u);
    EXPECT_EQ(got->block_at(1)->class_id(), int32_t(crc32_text(vs_test::action_name)));
    EXPECT_FALSE(static_cast<pin_block*>(got->block_at(0))->pin.active);
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after) && after == 5);
    release_script_container(got, false);

    // A file that is not there leaves no container; a reference without a container is emptied.
    const bytes missing = write([&](archive_stream& w) {
        w.write_tagged_string(0, "vs_ref", archive_string_kind::vs_ref, str_shared("scripts\\nothing"));
        w.write_bool(0, "vs_ref_dyn_state_exist", false);
        w.write_u32(0, "after", 6);
    });
    ref_ptr<archive_stream> rm = reader(missing);
    // A missing file is no failure of the archive: the load succeeds, the pointer is null, and the
    // value after the reference is read as usual.
    ASSERT_TRUE(load_vs_ref(*rm, "vs_ref", got, ref, &owner, true));
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(rm->read_u32(0, "after", after) && after == 6);
    // Saving changes the caller's variable: with no container, ref is emptied as well as written
    // empty, so what is in memory agrees with what was saved.
    const bytes emptied = write([&](archive_stream& w) { save_vs_ref(w, "vs_ref", "Ref", got, ref); });
    EXPECT_TRUE(ref.empty());
    ref_ptr<archive_stream> re = reader(emptied);
    ASSERT_TRUE(load_vs_ref(*re, "vs_ref", got, ref, &owner, true));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(re->bytes_left(0), 0u);
}

TEST_P(config_test, aFinishingReleaseTellsTheAttachDelegateAndDefersTheDeletion) {
    struct listener {
        std::vector<uint32_t> heard;
        void on_attach(uint32_t v) { heard.push_back(v); }
    } l;
    test_entity owner;
    owner.add_ref();
    vs_ref_list list;
    list.push_back(vs_ref_entry{str_shared("a"), str_shared("x"), make_script(&owner, "p", 1)});
    list.push_back(vs_ref_entry{str_shared("b"), str_shared("y"), make_script(&owner, "q", 2)});
    // Bound on the second container only, so exactly one call is expected, and it carries the
    // value 1.
    list[1].container->attach_delegate = delegate(&l, member_function<&listener::on_attach>());
    // The list is emptied at once, but the containers live on in the call list. Code that releases
    // scripts this way must not count on them being gone when the call returns.
    vs_ref_list::release_all(list, true);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(l.heard, std::vector<uint32_t>{1});
    EXPECT_EQ(lists.size(2), 2u) << "both deletions wait for the next update";
    // Plays the next update, which carries out the two deletions. Without it the containers would
    // outlive the test.
    lists.run(2);
    EXPECT_EQ(lists.size(2), 0u);
}

// Each test of the suite runs once for the plain archive and once for the keyed one.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, config_test, ::testing::Values(uint8_t(0), uint8_t(1)));

} // namespace
