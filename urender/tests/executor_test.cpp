// The command-word executor against the recording device: every opcode consumes exactly its payload
// and reaches the device in order; targets are held for the call; counts of zero change nothing.
#include "testing/log_recorder.h"
#include "urender/device/render_words.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace render_fake;

namespace {

// Builds a command buffer word by word. Each call returns the builder, so that an opcode and its
// payload read as one chain in payload order.
struct words {
    std::vector<uint32_t> w;
    words& op(rcmd_opcode o) {
        w.push_back(rcmd_word(o));
        return *this;
    }
    words& u(uint32_t v) {
        w.push_back(v);
        return *this;
    }
    words& f(float v) {
        w.push_back(rcmd_float_bits(v));
        return *this;
    }
    // A pointer always takes two words, low half first: 0x0000000100000020 becomes 0x20, then 0x1.
    words& h(const void* p) {
        const uint64_t v = uint64_t(uintptr_t(p));
        w.push_back(uint32_t(v));
        w.push_back(uint32_t(v >> 32));
        return *this;
    }
    // Writes n rising floats, so a value tells its position: fs(4, 1) gives 1 2 3 4.
    words& fs(uint32_t n, float first) {
        for (uint32_t i = 0; i < n; ++i)
            f(first + float(i));
        return *this;
    }
    // Works on a copy, so the builder itself never holds the end word. The executor gets a bare
    // pointer without a length, so this word is what stops it.
    std::vector<uint32_t> end() {
        std::vector<uint32_t> out = w;
        out.push_back(rcmd_end_word);
        return out;
    }
};

// Uses the same %p as the fake device, so the texts match however the platform prints pointers.
std::string ptr_text(const char* prefix, const void* p, const char* suffix) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s%p%s", prefix, p, suffix);
    return buf;
}

// The first take drops lines left by an earlier run on the same device, so the result holds this
// buffer's calls alone.
std::vector<std::string> run(fake_backend& d, const std::vector<uint32_t>& buffer) {
    d.take();
    d.execute(buffer.data());
    return d.take();
}

// Target of rcmd_call: turns the 64-bit argument back into the device and leaves a line there that
// shows the call took place.
void test_call(uint64_t arg) {
    reinterpret_cast<fake_backend*>(uintptr_t(arg))->effect_word(4242);
}

// Payload words per opcode, written down apart from the executor's own table: -1 not a command,
// -2 grows with a count word (8: 1 + 4n, 24: 2 + 4n).
const int payload_words[rcmd_opcode_count] = {0, 0, 4, 2, 8,  3,  3,  4,  -2, 0,  6, 2, 1, 5, 6,
                                              4, 2, 1, 1, 12, 16, 16, 17, 5,  -2, 2, 2, 2, 1, 1,
                                              1, 0, 3, 2, -1, -1, 4,  0,  4,  -1, 2, 0, 1, 2};

TEST(render_executor, payloadTableMatchesTheWordFormat) {
    for (uint32_t op = 0; op < rcmd_opcode_count; ++op) {
        // For the two growing commands the table holds just the fixed words in front: the count
        // for 8, first row and count for 24.
        const int want = payload_words[op] == -2 ? (op == 8 ? 1 : 2) : payload_words[op];
        EXPECT_EQ(rcmd_payload_words[op], want) << "opcode " << op;
    }
}

// One command of every opcode, each followed by a separator mark, in one buffer: each must take
// exactly its payload (or the separators would not line up) and reach the device in order.
TEST(render_executor, everyOpcodeConsumesItsPayloadAndReachesTheDeviceInOrder) {
    fake_backend d;
    int deleted = 0;
    // Counted objects live on the heap: their last release deletes them.
    ref_ptr<fake_texture> h0(new fake_texture(&deleted)), h1(new fake_texture(&deleted)),
        h3(new fake_texture(&deleted));
    fake_texture &t0 = *h0, &t1 = *h1, &t3 = *h3;
    // Releasing a counted_object only lowers its count and deletes nothing, so these can live on
    // the stack. Their ids appear in the expected lines.
    counted_object vb(21), ib(22), view(11), second(12), q(7);
    // Stream and query commands carry the address of a slot, not of the object, so the slot is
    // read when the buffer runs and must still exist then.
    device_object* vb_slot = &vb;
    device_object* ib_slot = &ib;
    gpu_query* q_slot = &q;
    gpu_query* empty_slot = nullptr;
    uav_binding uav{0x1234, 4};
    // Distinct non-null addresses borrowed from the device's table; the fake only prints them.
    auto* shader = reinterpret_cast<shader_instance*>(&d.constants[10]);
    auto* pass = reinterpret_cast<texture_binding_set*>(&d.constants[20]);
    auto* tex = reinterpret_cast<texture*>(&d.constants[30]);

    words b;
    std::vector<std::string> want;
    uint32_t sep = 1000;
    // Adds a mark to the buffer and its line to the expected list. Numbers rise from 1000, so a
    // command that takes a word too many or too few shows up at the mark right after it.
    auto mark = [&] {
        b.op(rcmd_query_mark_a).u(sep);
        want.push_back("query_mark 0 " + std::to_string(sep++));
    };
    auto expect = [&](const std::string& s) { want.push_back(s); };

    b.op(rcmd_pad), mark();
    b.op(rcmd_clear_color).f(1).f(2).f(3).f(4), expect("clear_color 1 2 3 4"), mark();
    // The second word, 0x1ff or 511, must arrive as 255, the largest eight-bit value.
    b.op(rcmd_clear_depth).f(0.5f).u(0x1ff), expect("clear_depth 0.5 255"), mark();
    b.op(rcmd_set_targets).h(&t0).h(&t1).h(nullptr).h(&t3), expect("set_targets T T - T"), mark();
    b.op(rcmd_set_effect).h(shader).u(7), expect(ptr_text("set_effect ", shader, " 7")), mark();
    b.op(rcmd_set_pass_data).h(pass).f(20), expect(ptr_text("set_pass_data ", pass, " 20")), mark();
    // 0xdead is a payload word that must be consumed, though the device call has no parameter for
    // it.
    b.op(rcmd_bind_texture).u(0x21).u(0xdead).h(tex), expect(ptr_text("bind_texture 21 ", tex, "")), mark();
    b.op(rcmd_set_clip_planes).u(2).fs(8, 1), expect("set_clip_planes 2"), mark();
    b.op(rcmd_clear_clip_planes), expect("set_clip_planes 0"), mark();
    b.op(rcmd_set_viewport).u(1).u(2).u(3).u(4).f(0).f(1), expect("set_viewport 1 2 3 4 0 1"), mark();
    b.op(rcmd_set_bind_mode).u(16).f(0.25f), expect("set_bind_mode 16 0.25"), mark();
    b.op(rcmd_effect_word).u(77), expect("effect_word 77"), mark();
    b.op(rcmd_set_streams).u(8).h(&vb_slot).h(&ib_slot), expect("set_streams 8 21 22"), mark();
    // The packed word reaches the device whole and is printed in hex: 4 starts at bit 24 and the
    // count 2 sits below it. The plain draws further down arrive split into topology and count.
    b.op(rcmd_draw_instanced).u(rcmd_pack_draw(4, 2)).u(3).u(9).u(6).u(64).u(0x00100005);
    expect("draw_instanced 4000002 3 9 6 64 100005"), mark();
    b.op(rcmd_draw_indexed).u(rcmd_pack_draw(4, 10)).u(5).u(30).u(6), expect("draw_indexed 4 5 30 6 10"),
        mark();
    b.op(rcmd_draw).u(rcmd_pack_draw(2, 3)).u(9), expect("draw 2 9 3"), mark();
    b.op(rcmd_draw_depth_triangle).f(0.75f), expect("draw_depth_triangle 0.75"), mark();
    // This leaves no line in the record; render_phase is checked after the run instead.
    b.op(rcmd_set_phase).u(5), mark();
    b.op(rcmd_set_world).fs(12, 0), expect("set_world 0 5 11"), mark();
    b.op(rcmd_set_view).fs(16, 100), expect("set_view 100 115"), mark();
    // The fake prints elements 0 and 14 here, not 0 and 15 as for the view, hence 214.
    b.op(rcmd_set_projection).fs(16, 200), expect("set_projection 200 214"), mark();
    // Constant numbers arrive as the low byte of their word: 0x113 gives 19, 0x214 gives 20 and
    // 0x119 gives 25.
    b.op(rcmd_set_constant_matrix).u(0x113).fs(16, 300), expect("set_constant_matrix 19 300 315"), mark();
    b.op(rcmd_set_constant_vector).u(0x214).fs(4, 1), expect("set_constant_vector 20 1 2 3 4"), mark();
    b.op(rcmd_set_constant_rows).u(30).u(2).fs(8, 1), expect("set_constant_rows 30 2"), mark();
    b.op(rcmd_set_constant_int).u(0x119).u(99), expect("set_constant_int 25 99"), mark();
    b.op(rcmd_query_begin).h(&q_slot), expect("query_begin 7"), mark();
    b.op(rcmd_query_end).h(&q_slot), expect("query_end 7"), mark();
    b.op(rcmd_query_begin).h(&empty_slot), mark(); // a slot without a query does nothing
    b.op(rcmd_query_mark_b).u(6), expect("query_mark 1 6"), mark();
    b.op(rcmd_query_mark_c).u(7), expect("query_mark 2 7"), mark();
    b.op(rcmd_query_mark_d), expect("query_mark 3 0"), mark();
    b.op(rcmd_dispatch).u(1).u(2).u(3), expect("dispatch 1 2 3"), mark();
    b.op(rcmd_set_targets_uav).h(&uav), expect("set_targets_uav 4"), mark();
    // The device call takes one object, so only the first id is printed; the count of the second
    // is still checked at the end.
    b.op(rcmd_copy_to_readback).h(&view).h(&second), expect("copy_to_readback 11"), mark();
    b.op(rcmd_nop), mark();
    // The argument comes first and the function second.
    b.op(rcmd_call).h(&d).h(reinterpret_cast<const void*>(&test_call)), expect("effect_word 4242"), mark();
    // The payload itself looks like a clear_color command; running it instead of stepping over it
    // would add a line.
    b.op(rcmd_skip).u(rcmd_word(rcmd_clear_color)).u(0), mark();
    b.op(rcmd_nop_b), mark();
    b.op(rcmd_device_flag).u(3), expect("device_flag 1"), mark();
    b.op(rcmd_device_pair).f(1.5f).f(2.5f), expect("device_pair 1.5 2.5"), mark();

    EXPECT_EQ(run(d, b.end()), want);
    EXPECT_EQ(d.render_phase, 5u);
    // Held for the call, given back after it.
    EXPECT_EQ(d.target_refs[0], 2);
    EXPECT_EQ(t0.ref_count(), 1);
    EXPECT_EQ(d.stream_refs, 2);
    EXPECT_EQ(vb.refs.load(), 1);
    EXPECT_EQ(view.refs.load(), 1);
    EXPECT_EQ(second.refs.load(), 1);
    EXPECT_EQ(deleted, 0);
}

// A target whose destruction has begun can no longer be held, so it must reach the device as null
// while its living neighbour is bound as usual.
TEST(render_executor, aDyingTargetIsBoundAsNone) {
    fake_backend d;
    int deleted = 0;
    auto* dying = new fake_texture(&deleted);
    ASSERT_TRUE(dying->try_claim()); // count 0 -> claimed: being destroyed
    ref_ptr<fake_texture> hold(new fake_texture(&deleted));
    fake_texture& live = *hold;
    words b;
    b.op(rcmd_set_targets).h(dying).h(&live).h(nullptr).h(nullptr);
    EXPECT_EQ(run(d, b.end()), std::vector<std::string>{"set_targets - T - -"});
    EXPECT_EQ(d.target_refs[1], 2);
    EXPECT_EQ(live.ref_count(), 1);
    EXPECT_EQ(deleted, 0); // the executor never destroys what it did not hold
    // No ref_ptr ever owned this texture, so the test deletes it by hand.
    delete dying;
}

TEST(render_executor, countsOfZeroChangeNothingAndTheNextCommandFollows) {
    fake_backend d;
    words setup;
    // Fills rows 18 and 19 with 1 to 8. The fake stores clip planes from row 18 too, so a stray
    // write by either zero-count command would alter the snapshot.
    setup.op(rcmd_set_constant_rows).u(18).u(2).fs(8, 1);
    run(d, setup.end());
    float before[256][4];
    std::memcpy(before, d.constants, sizeof before);

    words b;
    b.op(rcmd_set_constant_rows).u(18).u(0);
    b.op(rcmd_set_clip_planes).u(0);
    b.op(rcmd_clear_clip_planes);
    // The fake records this call without storing it, so it shows that the next command is found
    // and leaves the table as it was.
    b.op(rcmd_set_constant_int).u(1).u(2);
    const std::vector<std::string> want = {"set_constant_rows 18 0", "set_clip_planes 0", "set_clip_planes 0",
                                           "set_constant_int 1 2"};
    EXPECT_EQ(run(d, b.end()), want);
    EXPECT_EQ(std::memcmp(before, d.constants, sizeof before), 0);
}

TEST(render_executor, moreThanSixClipPlanesUseSixAndSkipTheRest) {
    fake_backend d;
    words b;
    // Nine planes are 36 floats. All of them must be stepped over, or the draw behind them would
    // not be recognised.
    b.op(rcmd_set_clip_planes).u(9).fs(36, 0);
    b.op(rcmd_draw).u(rcmd_pack_draw(4, 1)).u(0);
    test_support::log_recorder log;
    EXPECT_EQ(run(d, b.end()), (std::vector<std::string>{"set_clip_planes 6", "draw 4 0 1"}));
    // Planes start at row 18, so plane 5 is row 23, and its last float is number 5 * 4 + 3 = 23.
    EXPECT_FLOAT_EQ(d.constants[23][3], 23.0f); // plane 5, last component
    EXPECT_FLOAT_EQ(d.constants[24][0], 0.0f);  // nothing beyond the six rows
    EXPECT_EQ(log.lines(), std::vector<std::string>{"! [render] clip planes: 9 given, 6 used"});
}

// An empty buffer is the end word alone. Pads are placed before, between and after commands, but
// not inside a payload.
TEST(render_executor, padsAnywhereAndAnEmptyBufferDoNothing) {
    fake_backend d;
    EXPECT_TRUE(run(d, words().end()).empty());
    words b;
    b.op(rcmd_pad).op(rcmd_pad).op(rcmd_draw).u(rcmd_pack_draw(4, 1)).u(3).op(rcmd_pad).op(rcmd_pad);
    b.op(rcmd_pad).op(rcmd_set_world).fs(12, 0);
    EXPECT_EQ(run(d, b.end()), (std::vector<std::string>{"draw 4 3 1", "set_world 0 5 11"}));
}

TEST(render_executor, invalidWordsAreLoggedAndSkipped) {
    fake_backend d;
    words b;
    // The first word lies outside the command range, 34, 35 and 39 are gaps in the payload table,
    // and 44 is past its last listed entry. Each costs one word, so the dispatch behind them still
    // runs with its payload intact.
    b.u(0x12345678).u(rcmd_base + 34).u(rcmd_base + 35).u(rcmd_base + 39).u(rcmd_base + 44);
    b.op(rcmd_dispatch).u(1).u(1).u(1);
    // Must exist before the run, since the messages are written while the buffer executes.
    test_support::log_recorder log;
    EXPECT_EQ(run(d, b.end()), std::vector<std::string>{"dispatch 1 1 1"});
    const std::vector<std::string> want = {"! [render] invalid command word 0x12345678 skipped",
                                           "! [render] invalid command word 0x70000022 skipped",
                                           "! [render] invalid command word 0x70000023 skipped",
                                           "! [render] invalid command word 0x70000027 skipped",
                                           "! [render] invalid command word 0x7000002c skipped"};
    EXPECT_EQ(log.lines(), want);
}

} // namespace
