// A shell's saved active state: the layout both ways, the older versions' forms, damaged input and
// the creation road reading a stored state.
#include <gtest/gtest.h>

#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "physics/shells/shell_builder.h"
#include "physics/shells/shell_state.h"
#include "physics/tests/shells/shell_fixture.h"
#include "testing/log_recorder.h"

namespace {

using namespace shell_test;

// Copies into a standard vector so that gtest can compare and print the lists.
std::vector<uint16_t> as_list(const u_vector<uint16_t>& v) {
    return std::vector<uint16_t>(v.begin(), v.end());
}

// Leaves the last cut bytes out of the reader's length, which imitates a file that ends too early;
// 0 gives the whole content. Callers keep the storage in a local that outlives the reader.
ref_ptr<archive_stream> reader_of(const storage_ref& s, uint32_t cut = 0) {
    return archive_reader_create({}, s->bytes(), s->content_length() - cut);
}

// The normal form has the root first, then the other bones in ascending order without duplicates.
// For 7, 3, 7, 5 with root 5, the root moves to the front and one 7 goes, giving 5, 3, 7. An empty
// list becomes the root alone.
TEST(shell_state, shape_bones_are_normalised) {
    struct row {
        std::vector<uint16_t> in;
        uint16_t root;
        std::vector<uint16_t> out;
    };
    const row rows[] = {
        {{7, 3, 7, 5}, 5, {5, 3, 7}},
        {{5}, 5, {5}},
        // A list without its root gets it first.
        {{4, 1}, 9, {9, 1, 4}},
        {{}, 2, {2}},
    };
    for (const row& r : rows) {
        u_vector<uint16_t> v;
        for (uint16_t b : r.in)
            v.push_back(b);
        normalise_shape_bones(v, r.root);
        EXPECT_EQ(as_list(v), r.out);
    }
}

// Writes one element in the forms of older versions: a 4x4 pose below 28, no awake flag below 10.
storage_ref old_state(uint16_t version, bool blocked) {
    // The state is built by hand, key by key, because these tests need layouts of several
    // versions. Key names and their order have to stay in step with io_shell_active_state, or the
    // mismatch count checked below stops being 0.
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    io(*w, "breaking_blocked", blocked);
    uint32_t n = 1;
    io_array(*w, 0, "elements", "rec_%04d", n, [&](archive_stream& ar, uint32_t) {
        uint16_t bone = 2;
        float impulse = 12.0f;
        // The three offsets differ, so a mixed-up axis would show: the tests look for the y
        // offset, 2.
        matrix pose = translation(1, 2, 3);
        vec3f v{0, -1, 0};
        io(ar, "root_bid", bone);
        io(ar, "accumulated_impulse", impulse);
        if (version < 28) {
            io(ar, "xform", pose);
        } else {
            matrix_43T t = matrix_to_43T(pose);
            io(ar, "xform", t);
        }
        io(ar, "velocity", v);
        // Below version 10 the key is left out altogether, so the reader has to get the value from
        // its context.
        if (version >= 10) {
            bool awake = true;
            io(ar, "nx_awake", awake);
        }
        uint32_t shapes = 4;
        // Unsorted, with 7 twice and the root bone 2 last, so that reading must normalise the list
        // to 2, 3, 7.
        const uint16_t bids[4] = {7, 3, 7, 2};
        // The nested array's result is the element's result, so a failure among the shapes reaches
        // the outer io_array.
        return io_array(ar, 0, "shapes", "rec_%04d", shapes, [&](archive_stream& s, uint32_t i) {
            uint16_t b = bids[i];
            return io(s, "bid", b);
        });
    });
    w->finish();
    return storage;
}

TEST(shell_state, older_versions_read_their_own_forms) {
    struct row {
        uint16_t version;
        bool stored_blocked;
        bool owner_asleep;
        bool blocked, awake;
    };
    // Versions 29 and 30 lie on the two sides of the blocked rule: both store false, and 29 reads
    // true. Version 27 adds the 4x4 pose. The two rows of version 9 differ in the owner's sleep
    // alone, and awake comes out as its opposite.
    const row rows[] = {
        {30, false, false, false, true},
        // Before 30 a plain shell reads as blocked whatever was stored.
        {29, false, false, true, true},
        {27, false, false, true, true},
        // Before 10 the owner's sleep decides.
        {9, false, true, true, false},
        {9, false, false, true, true},
    };
    for (const row& r : rows) {
        storage_ref s = old_state(r.version, r.stored_blocked);
        ref_ptr<archive_stream> rd = reader_of(s);
        shell_active_state st;
        shell_state_context c;
        c.owner_asleep = r.owner_asleep;
        ASSERT_TRUE(io_shell_active_state(*rd, st, r.version, c)) << r.version;
        // No mismatch means that the reader asked for the keys this version wrote, and did not
        // look for nx_awake in version 9.
        EXPECT_EQ(rd->key_mismatches(), 0u) << r.version;
        EXPECT_EQ(st.version, r.version);
        EXPECT_EQ(st.breaking_blocked, r.blocked) << r.version;
        ASSERT_EQ(st.elements.size(), 1u);
        const element_active_state& e = st.elements[0];
        EXPECT_EQ(e.root_bone, 2u);
        EXPECT_FLOAT_EQ(e.accumulated_impulse, 12.0f);
        // Both stored pose forms end up in the same compact matrix; expanded again, row 3 holds
        // the translation and column 1 of it is y.
        EXPECT_FLOAT_EQ(matrix_from_43T(e.xform).m[3][1], 2.0f) << r.version;
        EXPECT_FLOAT_EQ(e.velocity.y, -1.0f);
        EXPECT_EQ(e.awake, r.awake) << r.version;
        EXPECT_EQ(as_list(e.shape_bones), (std::vector<uint16_t>{2, 3, 7}));
    }
}

TEST(shell_state, a_damaged_state_fails_its_reader) {
    storage_ref s = old_state(30, false);
    // One missing byte is enough to fail the read. Every cut gets a new reader and a new state, so
    // no pass sees what an earlier one left behind.
    for (uint32_t cut : {1u, 8u, 40u}) {
        ref_ptr<archive_stream> rd = reader_of(s, cut);
        shell_active_state st;
        EXPECT_FALSE(io_shell_active_state(*rd, st, 30, shell_state_context{})) << cut;
    }
}

class shell_state_shells : public shell_fixture {};

TEST_F(shell_state_shells, a_shell_round_trips_its_elements) {
    shell_element* a = add_box(0, 2.0f);
    shell_element* b = add_box(2, 1.0f);
    a->add_accumulated_impulse(40.0f);
    a->set_linear_velocity_stored({1, 0, 0});
    // Both elements carry the wake request, and b is kinematic as well, so the awake checks below
    // show that the kinematic request wins.
    b->set_flags(element_kinematic_request | element_wake_on_live);
    a->set_flags(element_wake_on_live);
    shell_builder builder(shell_scene{sdk, scene}, &services);

    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        builder.save_state(*shell, *w);
        w->finish();
    }
    ref_ptr<archive_stream> rd = reader_of(storage);
    // save_state wraps its data in this section, while load_active_state expects a reader already
    // placed inside it, so the caller opens the section.
    ref_ptr<archive_stream> sec = rd->open_section(0, "physics_shell");
    ASSERT_TRUE(sec);
    shell_active_state* st = nullptr;
    shell->load_active_state(*sec, 30, st);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(rd->key_mismatches(), 0u);
    EXPECT_FALSE(st->breaking_blocked);
    ASSERT_EQ(st->elements.size(), 2u);
    EXPECT_EQ(st->elements[0].root_bone, 0u);
    EXPECT_EQ(st->elements[1].root_bone, 2u);
    EXPECT_FLOAT_EQ(st->elements[0].accumulated_impulse, 40.0f);
    EXPECT_FLOAT_EQ(st->elements[0].velocity.x, 1.0f);
    EXPECT_FLOAT_EQ(matrix_from_43T(st->elements[1].xform).m[3][1], 2.0f);
    // Outside a running step the pending wake-up stands for awake; a kinematic request never is.
    EXPECT_TRUE(st->elements[0].awake);
    EXPECT_FALSE(st->elements[1].awake);
    EXPECT_EQ(as_list(st->elements[1].shape_bones), (std::vector<uint16_t>{2}));

    // The state that load_active_state handed out goes back through the shell, which also clears
    // the caller's pointer. The second call shows that a null pointer is accepted and stays null.
    shell->drop_active_state(st);
    EXPECT_EQ(st, nullptr);
    shell->drop_active_state(st);
    EXPECT_EQ(st, nullptr);
}

TEST_F(shell_state_shells, the_road_reads_a_stored_state_and_what_follows) {
    shell_builder builder(shell_scene{sdk, scene}, &services);
    physics_shell_request q;
    q.bound_owner = &owner;
    q.shell_kind = 0;
    cphysics_shell* saved = builder.create(q);
    ASSERT_NE(saved, nullptr);
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        builder.save_state(*saved, *w);
        uint32_t after = 77;
        // A marker written directly behind the shell's state. It reads back as 77 if creation
        // consumed the state to its end and no further.
        io(*w, "after", after);
        w->finish();
    }
    builder.release(saved);
    // The first shell is released and the deferred work drained before the same owner is given
    // another shell; the loop does the same after each pass.
    builder.drain_deferred();

    for (uint32_t cut : {0u, 60u}) {
        ref_ptr<archive_stream> rd = reader_of(storage, cut);
        // The request from the first creation is used again, now with a stored state. Its reader
        // is a raw pointer, so rd has to live until create returns.
        q.restore = q.stored = true;
        q.reader = rd.get();
        q.version = 30;
        // Must exist before create, which is where the damage message is logged.
        test_support::log_recorder log;
        cphysics_shell* s = builder.create(q);
        // Damage to the state does not make creation fail: the caller still gets a shell with its
        // one element, and the failure shows on the reader and in the log.
        ASSERT_NE(s, nullptr) << cut;
        EXPECT_EQ(s->element_count(), 1u) << cut;
        if (cut == 0) {
            uint32_t after = 0;
            EXPECT_TRUE(io(*rd, "after", after));
            EXPECT_EQ(after, 77u);
            EXPECT_FALSE(rd->failed());
        } else {
            // A short state leaves the shell as built.
            EXPECT_TRUE(rd->failed());
            EXPECT_TRUE(log.has_line(
                "!G physics shell of [crate]: its saved state is damaged; the shell stays as built"));
        }
        builder.release(s);
        builder.drain_deferred();
    }
}

} // namespace
