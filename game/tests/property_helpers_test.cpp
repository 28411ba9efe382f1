/*
 * Checks that ids of bones, locators, parts, motions and parameters are stored in an archive as
 * names and turned back into ids on reading. The tests on skeleton ids build the same small
 * skeleton with rig() and wrap it in a rigged_model, through which the helpers reach it. A value
 * is written into a byte buffer and read by a second stream over those bytes. round_trip also
 * returns the key mismatches, which shows whether reader and writer agree on key and tag, while
 * stored_text shows the stored name itself. The expected ids depend on the order of adding in
 * rig().
 */
#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "game/entity/property_helpers.h"
#include "testing/archive_bytes.h"
#include "urender/models/render_model.h"
#include "vs/u_vs_core/script_ref_resolver.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Bones root and hand; locators hand (also a bone's name) and muzzle; aux bone sight; parts
// default and upper; motions idle, walk_a and walk_b, with walk standing for either walk.
ref_ptr<skeleton> rig() {
    // Bones, locators and aux bones share one run of ids: root 0, hand 1, the locator hand 2,
    // muzzle 3 and sight 4. The tests use these numbers directly, so adding or moving an entry
    // here means changing their tables too.
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("hand", 0, matrix::identity());
    s->add_locator("hand", 1, matrix::identity());
    s->add_locator("muzzle", 1, matrix::identity());
    s->add_aux_bone("sight", str_shared("muzzle"), matrix::identity());
    // One weight per bone in bone order, so upper leaves out root and takes hand in full.
    const uint8_t all[2] = {255, 255}, upper[2] = {0, 255};
    s->add_bone_part("default", all);
    s->add_bone_part("upper", upper);
    // Motions are numbered apart from bones, in this order: idle 0, walk_a 1, walk_b 2.
    for (const char* name : {"idle", "walk_a", "walk_b"}) {
        skeleton::motion_keys m;
        m.name = name;
        m.frames = 30;
        s->add_motion(m);
    }
    // Equal weights, so that repeated draws soon give both walks.
    const skeleton::collection_member walks[2] = {{str_shared("walk_a"), 1.0f}, {str_shared("walk_b"), 1.0f}};
    s->add_collection("walk", walks, 2);
    return s;
}

// A model that has a skeleton. The tests set it against a plain render_model, for which the
// helpers find none.
struct rigged_model : render_model {
    // The skeleton comes as a bare pointer; in the tests the ref_ptr is declared before the model
    // and so outlives it.
    explicit rigged_model(skeleton* s) : pose(s) {}
    // The getter is const but hands out a changeable instance, hence the cast. It is allowed
    // because the tests do not make the models themselves const.
    skeleton_instance* get_skeleton() const override { return const_cast<skeleton_instance*>(&pose); }
    skeleton_instance pose;
};

using writer_fn = std::function<void(archive_stream&)>;
using reader_fn = std::function<uint16_t(archive_stream&)>;

// What a writer stored, read back through a reader of the same kind from a keyed archive, with
// the count of key or tag mismatches the reader met.
struct stored {
    uint16_t id;
    uint32_t mismatches;
};
// Writes in the keyed form, since there the keys and tags are stored and can be compared on
// reading.
stored round_trip(const writer_fn& write, const reader_fn& read) {
    const std::vector<uint8_t> bytes = test_support::archive_bytes(archive_stream::flag_keyed, write);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    // The read must come before the count is taken, which covers only what has been read so far.
    const uint16_t id = read(*r);
    return {id, r->key_mismatches()};
}

// Reads the value as a plain string under the key "v", so the writers tested with it must use that
// key. No id is looked up, so the text is what was really stored.
std::string stored_text(const writer_fn& write) {
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0, write);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    str_shared text;
    r->read_stringz(0, "v", text);
    // Null gets a text of its own, so that a null string cannot pass where an empty name is
    // expected.
    return text.is_null() ? "<null>" : text.c_str();
}

enum class kind { bone, locator, part, anim };

// Gives the four readers one signature, so that a single table of cases can drive them all.
uint16_t read_kind(kind k, archive_stream& ar, const render_model* m) {
    switch (k) {
    case kind::bone:
        return read_bone_id(ar, 0, "v", m);
    case kind::locator:
        return read_locator_id(ar, 0, "v", m);
    case kind::part:
        return read_part_prop(ar, 0, "v", m);
    case kind::anim:
        return read_anim_prop(ar, 0, "v", m);
    }
    return 0;
}

// The tag each reader expects. The test writes its strings with it, and a wrong pairing would show
// as a mismatch.
archive_string_kind tag_of(kind k) {
    switch (k) {
    case kind::bone:
        return archive_string_kind::bone_id;
    case kind::locator:
        return archive_string_kind::locator_id;
    case kind::part:
        return archive_string_kind::part_id;
    case kind::anim:
        return archive_string_kind::animation_str;
    }
    return archive_string_kind::bone_id;
}

// A stored name and the id it must give with the skeleton of rig(). The answer without a skeleton
// is bone_none throughout, so it has no column.
struct read_case {
    const char* name;
    kind k;
    const char* text;
    uint16_t with_skeleton;
};

class property_reads : public ::testing::TestWithParam<read_case> {};

// A stored name resolves through the model's skeleton; without one every id is none.
TEST_P(property_reads, resolveTheNameThroughTheSkeleton) {
    const read_case& c = GetParam();
    ref_ptr<skeleton> s = rig();
    rigged_model rigged(s.get());
    render_model bare;
    const writer_fn write = [&](archive_stream& w) {
        // The name is written directly instead of through the matching writer, which can store
        // only names that have an id. This way "tail" and "swim" can be stored too.
        w.write_tagged_string(0, "v", tag_of(c.k), str_shared(c.text));
    };
    const stored got = round_trip(write, [&](archive_stream& r) { return read_kind(c.k, r, &rigged); });
    EXPECT_EQ(got.id, c.with_skeleton);
    // Holds for unknown and empty names as well: a name that is not found gives none, but key and
    // tag were still right.
    EXPECT_EQ(got.mismatches, 0u);
    // A model without a skeleton and no model at all must give the same answer.
    EXPECT_EQ(round_trip(write, [&](archive_stream& r) { return read_kind(c.k, r, &bare); }).id, bone_none);
    EXPECT_EQ(round_trip(write, [&](archive_stream& r) { return read_kind(c.k, r, nullptr); }).id, bone_none);
}

// A locator read looks among the bones first, so "hand" gives bone 1 and not locator 2, while a
// bone read does not go on to the locators and finds no "muzzle". The names of the cases become
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(helpers, property_reads,
                         ::testing::Values(read_case{"bone", kind::bone, "hand", 1},
                                           read_case{"locatorIsNoBone", kind::bone, "muzzle", bone_none},
                                           read_case{"emptyBone", kind::bone, "", bone_none},
                                           read_case{"boneBeforeLocator", kind::locator, "hand", 1},
                                           read_case{"locator", kind::locator, "muzzle", 3},
                                           read_case{"auxBone", kind::locator, "sight", 4},
                                           read_case{"unknownLocator", kind::locator, "tail", bone_none},
                                           read_case{"emptyLocator", kind::locator, "", bone_none},
                                           read_case{"part", kind::part, "upper", 1},
                                           read_case{"emptyPart", kind::part, "", bone_none},
                                           read_case{"motion", kind::anim, "walk_b", 2},
                                           read_case{"emptyMotion", kind::anim, "", bone_none},
                                           read_case{"unknownMotion", kind::anim, "swim", bone_none}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name that stands for several motions gives each of them over enough draws.
TEST(property_helpers, aMotionCollectionGivesOneOfItsMotions) {
    ref_ptr<skeleton> s = rig();
    rigged_model rigged(s.get());
    std::set<uint16_t> seen;
    // Each round is a new draw. If the draws are independent, 64 of them miss one of two equally
    // likely motions with a chance of 1 in 2 to the 63.
    for (int i = 0; i < 64; ++i)
        seen.insert(round_trip(
                        [](archive_stream& w) {
                            w.write_tagged_string(0, "v", archive_string_kind::animation_str,
                                                  str_shared("walk"));
                        },
                        [&](archive_stream& r) { return read_anim_prop(r, 0, "v", &rigged); })
                        .id);
    // Comparing the whole set also rules out idle, which is 0, and bone_none.
    EXPECT_EQ(seen, (std::set<uint16_t>{1, 2}));
}

// A writer with its id fixed inside, and the text it must store for a model with a skeleton and
// for one without.
struct write_case {
    const char* name;
    // The model is an argument, so that the same row can be run on both models.
    std::function<void(archive_stream&, const render_model*)> write;
    const char* with_skeleton;
    const char* without;
};

class property_writes : public ::testing::TestWithParam<write_case> {};

// Ids are written as their names; an id the skeleton does not have, or none, is the empty name,
// and so is every id without a skeleton.
TEST_P(property_writes, storeTheIdsName) {
    const write_case& c = GetParam();
    ref_ptr<skeleton> s = rig();
    rigged_model rigged(s.get());
    render_model bare;
    // Both models get the name, because a model is stored by its own name and needs no skeleton
    // for it.
    rigged.name = "crate";
    bare.name = "crate";
    EXPECT_EQ(stored_text([&](archive_stream& w) { c.write(w, &rigged); }), c.with_skeleton);
    EXPECT_EQ(stored_text([&](archive_stream& w) { c.write(w, &bare); }), c.without);
}

// Id 2 shows the difference between the writers: in the shared run it is the locator hand, but it
// lies past the two bones, so the bone writer stores an empty name. The locator writer covers the
// whole run and finds muzzle at 3 and sight at 4.
INSTANTIATE_TEST_SUITE_P(
    helpers, property_writes,
    ::testing::Values(
        write_case{"bone", [](archive_stream& w, const render_model* m) { write_bone_id(w, 0, "v", m, 1); },
                   "hand", ""},
        write_case{"boneBeyondCount",
                   [](archive_stream& w, const render_model* m) { write_bone_id(w, 0, "v", m, 2); }, "", ""},
        write_case{"noBone",
                   [](archive_stream& w, const render_model* m) { write_bone_id(w, 0, "v", m, bone_none); },
                   "", ""},
        write_case{"locator",
                   [](archive_stream& w, const render_model* m) { write_locator_id(w, 0, "v", m, 3); },
                   "muzzle", ""},
        write_case{"auxBone",
                   [](archive_stream& w, const render_model* m) { write_locator_id(w, 0, "v", m, 4); },
                   "sight", ""},
        write_case{"part",
                   [](archive_stream& w, const render_model* m) { describe_part_prop(w, 0, "v", m, 1); },
                   "upper", ""},
        write_case{"model",
                   [](archive_stream& w, const render_model* m) { describe_model_prop(w, 0, "v", m); },
                   "crate", "crate"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parameters resolve through the table handed over; a missing or empty table knows none.
TEST(property_helpers, parametersResolveThroughTheirTable) {
    const str_shared names[2] = {str_shared("aim"), str_shared("speed")};
    // The empty table still points at the names but has a count of zero, so it is the count that
    // must decide.
    const anim_param_table table{names, 2}, empty{names, 0};
    // Stores a name with the parameter tag and reads it against the given table, so the rows below
    // differ only in name and table.
    const auto read_with = [](const char* text, const anim_param_table* t) {
        return round_trip(
            [&](archive_stream& w) {
                w.write_tagged_string(0, "v", archive_string_kind::param_id, str_shared(text));
            },
            [&](archive_stream& r) { return read_param_prop(r, 0, "v", t); });
    };
    // The id is the place in the table: aim 0, speed 1.
    EXPECT_EQ(read_with("speed", &table).id, 1);
    EXPECT_EQ(read_with("speed", &table).mismatches, 0u);
    EXPECT_EQ(read_with("walk", &table).id, bone_none);
    EXPECT_EQ(read_with("speed", &empty).id, bone_none);
    EXPECT_EQ(read_with("speed", nullptr).id, bone_none);
    EXPECT_EQ(stored_text([&](archive_stream& w) { write_param_prop(w, 0, "v", &table, 1); }), "speed");
    // Id 2 is one past the last name and is stored as an empty name.
    EXPECT_EQ(stored_text([&](archive_stream& w) { write_param_prop(w, 0, "v", &table, 2); }), "");
    // Id 0 would be "aim" in the table above, so the empty name comes from the missing table
    // alone.
    EXPECT_EQ(stored_text([&](archive_stream& w) { write_param_prop(w, 0, "v", nullptr, 0); }), "");
}

// An empty model name is no model; motion names read as they were stored.
TEST(property_helpers, emptyNamesReadAsNone) {
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [](archive_stream& w) {
            // Three values go into one record and must be read below in the same order under the
            // same keys.
            describe_model_prop(w, 0, "model", nullptr);
            describe_motion_prop(w, 0, "motion", str_shared("idle"));
            // Goes in as a null string, to see what comes back.
            describe_motion_prop(w, 0, "none", str_shared());
        });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    EXPECT_EQ(read_model_prop(*r, 0, "model").get(), nullptr);
    EXPECT_EQ(read_motion_prop(*r, 0, "motion", nullptr), str_shared("idle"));
    const str_shared none = read_motion_prop(*r, 0, "none", nullptr);
    // A null motion name comes back as an empty string and not as null, so callers must test for
    // empty.
    EXPECT_FALSE(none.is_null());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_FALSE(r->failed());
}

} // namespace

namespace {

// The io forms write what the writers write and read back the id they wrote.
TEST(property_helpers, ioFormsWriteTheWritersBytesAndReadTheIdBack) {
    ref_ptr<skeleton> s = rig();
    rigged_model rigged(s.get());
    const str_shared names[2] = {str_shared("aim"), str_shared("speed")};
    const anim_param_table table{names, 2};
    // An id, the plain writer whose bytes serve as the measure, and the io form, which takes the
    // id by reference because it fills it in when reading.
    struct row {
        const char* name;
        uint16_t id;
        writer_fn old_write;
        std::function<bool(archive_stream&, uint16_t&)> io_call;
    };
    // The calls hold rigged and table by reference, so both must live as long as the rows.
    const row rows[] = {
        {"bone", 1, [&](archive_stream& w) { write_bone_id(w, 0, "v", &rigged, 1); },
         [&](archive_stream& a, uint16_t& id) { return io_bone_prop(a, 0, "v", &rigged, id); }},
        {"locator", 3, [&](archive_stream& w) { write_locator_id(w, 0, "v", &rigged, 3); },
         [&](archive_stream& a, uint16_t& id) { return io_locator_prop(a, 0, "v", &rigged, id); }},
        {"param", 1, [&](archive_stream& w) { write_param_prop(w, 0, "v", &table, 1); },
         [&](archive_stream& a, uint16_t& id) { return io_param_prop(a, 0, "v", &table, id); }},
    };
    for (const row& r : rows)
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            // A copy, since the io form needs a changeable id and the row must stay as the
            // measure.
            uint16_t id = r.id;
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(flags, [&](archive_stream& w) { EXPECT_TRUE(r.io_call(w, id)); });
            // Compares all the bytes, so the key, the tag and the name must agree in both the
            // plain and the keyed form.
            EXPECT_EQ(bytes, test_support::archive_bytes(flags, r.old_write)) << r.name;
            ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
            // Starts as none, which no row expects, so a read that leaves the id alone fails
            // below.
            uint16_t back = bone_none;
            // The same call as for writing; the stream decides which way the value goes.
            EXPECT_TRUE(r.io_call(*in, back)) << r.name;
            EXPECT_EQ(back, r.id) << r.name;
            EXPECT_EQ(in->key_mismatches(), 0u) << r.name;
        }
}

} // namespace

namespace {

// Every id of the combined space comes back as itself, except a locator sharing a bone's name,
// which comes back as the bone; none and the first id past the bones come back as none.
TEST(property_helpers, idsWrittenAsNamesReadBackAsTheSameIds) {
    ref_ptr<skeleton> s = rig();
    rigged_model rigged(s.get());
    // bone picks the bone helpers for both writing and reading, otherwise the locator helpers
    // serve both ways.
    struct row {
        bool bone;
        uint16_t written;
        uint16_t read;
    };
    // Locator 2 is stored as "hand", and reading finds the bone of that name first, so it comes
    // back as 1. Bone 2 is past the two bones, is stored as an empty name and comes back as none.
    const row rows[] = {{false, 0, 0}, {false, 1, 1},        {false, 2, 1},
                        {false, 3, 3}, {false, 4, 4},        {false, bone_none, bone_none},
                        {true, 1, 1},  {true, 2, bone_none}, {true, bone_none, bone_none}};
    for (const row& r : rows) {
        const stored got = round_trip(
            [&](archive_stream& w) {
                if (r.bone)
                    write_bone_id(w, 0, "v", &rigged, r.written);
                else
                    write_locator_id(w, 0, "v", &rigged, r.written);
            },
            [&](archive_stream& a) {
                return r.bone ? read_bone_id(a, 0, "v", &rigged) : read_locator_id(a, 0, "v", &rigged);
            });
        EXPECT_EQ(got.id, r.read) << (r.bone ? "bone " : "locator ") << r.written;
        EXPECT_EQ(got.mismatches, 0u) << r.written;
    }
}

// An animation name is announced with the owner's set; only a plainly named set is searched.
TEST(property_helpers, animationRefsAnnounceThroughTheOwnersSet) {
    // waiting counts the names put aside as pending, in_set the requests made to a set.
    struct row {
        const char* stored;
        const char* set;
        uint32_t waiting;
        uint32_t in_set;
    };
    // "hunter" is a plain name, so walk is asked of that set. With "$hands" or an empty set name
    // it waits instead, and an empty motion name asks for nothing even with a good set.
    const row rows[] = {
        {"walk", "hunter", 0, 1}, {"walk", "$hands", 1, 0}, {"walk", "", 1, 0}, {"", "hunter", 0, 0}};
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
                describe_motion_prop(w, 0, "anim", str_shared(r.stored));
            });
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        // A new list for each row, so the counts belong to that row alone.
        motion_request_list requests;
        const str_shared got = read_animation_ref(*in, 0, "anim", str_shared(r.set), &requests);
        EXPECT_STREQ(got.c_str(), r.stored) << "the name whatever the outcome";
        EXPECT_EQ(requests.pending_names().size(), r.waiting) << r.stored << " in " << r.set;
        EXPECT_EQ(requests.set_requests().size(), r.in_set) << r.stored << " in " << r.set;
        EXPECT_EQ(in->key_mismatches(), 0u);
    }
}

// A resolver that knows exactly one script, so that a known and an unknown name can be told apart.
struct known_scripts : script_ref_resolver {
    bool knows_script(const str_shared& name) const override { return name == str_shared("scripts\\door"); }
};

// A name the resolver does not know is none; without a resolver every name stands.
TEST(property_helpers, scriptRefsKeepOnlyNamesTheResolverKnows) {
    const known_scripts known;
    struct row {
        const char* stored;
        const script_ref_resolver* resolver;
        const char* read; // null: no string
    };
    // An empty name gives null even without a resolver, where any other name is kept as it is.
    // This differs from motion names, which come back empty but not null.
    const row rows[] = {{"scripts\\door", &known, "scripts\\door"},
                        {"scripts\\gone", &known, nullptr},
                        {"scripts\\gone", nullptr, "scripts\\gone"},
                        {"", nullptr, nullptr},
                        {"", &known, nullptr}};
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
                w.write_tagged_string(0, "script", archive_string_kind::vs_ref, str_shared(r.stored));
            });
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        const str_shared got = read_script_ref(*in, 0, "script", r.resolver);
        if (r.read) {
            EXPECT_STREQ(got.c_str(), r.read);
        } else {
            // Asks for null and not merely for an empty string, which would be another answer.
            EXPECT_TRUE(got.is_null()) << r.stored;
        }
        // A name turned down by the resolver is still read under the right key and tag.
        EXPECT_EQ(in->key_mismatches(), 0u);
    }
}

} // namespace
