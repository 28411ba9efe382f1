// Drawing render lists into command words: the grouping drawer's limit and grouping, draw-state
// switches, and the alternative index ranges of the render modes.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/particle_visuals.h"
#include "urender/models/visual.h"
#include "urender/particles/particle_file_library.h"
#include "urender/scene/render_lists.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <vector>

using namespace render_fake;

namespace render_lists_test_cases {

// Records render lists into a command buffer on a fake device and checks the words that come out.
// A fixture supplies a shader with two techniques and builds items with chosen state, format and
// index ranges; the tests draw them with the grouping drawer, the ordered drawer or as single
// items. A walker then splits the buffer into commands, whose opcodes are counted and whose
// payload words are compared. Tests that run several cases take a fresh list and drawer for each,
// since commands pile up in a list and a drawer keeps its state and statistics.
struct word_command {
    uint32_t op;
    // Points into the list's own buffer, so a command can be read only as long as that list and
    // buffer exist.
    const uint32_t* payload;
};

// The commands recorded so far in the list's current buffer.
std::vector<word_command> commands(const render_cmd_list& list) {
    std::vector<word_command> out;
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position();) {
        const uint32_t op = b[i] - rcmd_base;
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        EXPECT_LT(op, rcmd_opcode_count) << "word " << i;
        // An unknown opcode is reported by the check above, and the walk stops because the size of
        // the command is not known.
        if (op >= rcmd_opcode_count || rcmd_payload_words[op] < 0) break;
        out.push_back({op, b + i + 1});
        i += 1 + uint32_t(rcmd_payload_words[op]);
    }
    return out;
}
int count(const std::vector<word_command>& c, uint32_t op) {
    int n = 0;
    for (const word_command& w : c)
        n += w.op == op;
    return n;
}

struct drawer_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    list_drawer drawer{list};

    ref_ptr<shader_instance> sh{new shader_instance};
    ref_ptr<texture_binding_set> set_a{new texture_binding_set}, set_b{new texture_binding_set};
    std::vector<ref_ptr<visual>> parts;

    // Both techniques have pass state 40 and differ only in binding set and key. Items of either
    // therefore share a batch key, which lets the tests tell a change of bindings from a change of
    // technique. The instancing flag is not set, so the parts come out as plain indexed draws.
    void SetUp() override {
        shader_technique t;
        t.pass_state = 40;
        t.binding_set = set_a.get();
        t.binding_key = 1;
        sh->techniques.push_back(t);
        t.binding_set = set_b.get();
        t.binding_key = 2;
        sh->techniques.push_back(t);
        drawer.render_mode = 2;
        // This only stores the rectangle and records no command: the depth range test below counts
        // exactly two viewport commands, both caused by its items.
        list.store_viewport(0, 0, 640, 360);
    }
    render_item item(uint32_t technique = 0, uint16_t state = 0, uint32_t format = 3, uint32_t alt = 0) {
        ref_ptr<visual> v = create_visual(visual_static_part);
        auto* p = static_cast<static_part*>(v.get());
        p->vertex_format = format;
        p->vertex_offset = 10;
        p->vertices = 24;
        p->index_offset = 30;
        p->triangles = 12;
        p->alt_triangles = alt;
        v->shader = sh;
        parts.push_back(v);
        render_item it;
        it.v = v.get();
        it.type = visual_static_part;
        it.technique = uint16_t(technique);
        // The draw state is mixed into the key, so items of one technique but different states do
        // not fall into one batch. State 0 leaves the key at 40.
        it.batch_key = sh->techniques[technique].pass_state ^ state;
        it.binding_key = sh->techniques[technique].binding_key;
        it.draw_state = state;
        it.metric = 1.0f;
        return it;
    }
};

// Of 6000 items the last 880 are dropped, not kept for a later call: the list is empty afterwards
// even though only 5120 were drawn.
TEST_F(drawer_fixture, theGroupingDrawerDrawsTheFirst5120) {
    u_vector<render_item> items;
    for (int i = 0; i < 6000; ++i)
        items.push_back(item());
    drawer.draw_list_grouped(items);
    EXPECT_EQ(drawer.stats.draws[0], 5120u);
    EXPECT_EQ(drawer.stats.vertices[0], 5120u * 24);
    EXPECT_TRUE(items.empty()) << "the list is freed";
    EXPECT_EQ(drawer.draw_state(), 0);
}

// The 5003 particles are cut into runs by their place in the array, and dead ones are left out
// within their run: 4096 stay in the first, and the second has 907 less 3 dead = 904. All three
// dead indices lie at 4096 or above, so the first run stays full.
TEST_F(drawer_fixture, liveParticlesDrawInRunsOf4096) {
    particle_file_library lib;
    particle_visual_context ctx;
    ctx.library = &lib;
    particle_system_desc* d = lib.add_system(str_shared("sparks"));
    d->max_particles = 5003;
    d->shader_resolved.store(true);
    ref_ptr<visual> v = create_visual(visual_particle_system);
    auto* s = static_cast<particle_system_visual*>(v.get());
    ASSERT_TRUE(s->init(ctx));
    s->bind(d);
    particle_system_instance& k = *s->instance();
    k.count = 5003;
    for (uint32_t i = 0; i < k.count; ++i) {
        k.current_particles()[i] = particle_record{};
        k.current_particles()[i].position.x = float(i);
    }
    // Three dead ones in the second run: they are not uploaded.
    set_particle_event_state(k.current_particles()[4100], particle_died);
    set_particle_event_state(k.current_particles()[4101], particle_death_done);
    set_particle_event_state(k.current_particles()[5002], particle_died);
    render_item it;
    it.v = v.get();
    it.type = visual_particle_system;
    it.metric = 1.0f;
    // Without the particle quad's buffers nothing is drawn.
    drawer.draw_item(it, sh.get());
    for (const word_command& w : commands(list))
        EXPECT_NE(w.op, rcmd_draw_instanced);
    // The array's own address serves as a handle that is not null. The drawer is given pointers to
    // these slots, so the array has to outlive the draws below.
    device_object* quad[2] = {reinterpret_cast<device_object*>(&quad),
                              reinterpret_cast<device_object*>(&quad)};
    drawer.particle_vertices = &quad[0];
    drawer.particle_indices = &quad[1];
    drawer.draw_item(it, sh.get());
    std::vector<uint32_t> counts;
    for (const word_command& w : commands(list))
        if (w.op == rcmd_draw_instanced) {
            // The low half of this word is the instance count, as in other instanced draws. The
            // primitive count of 2 and the 4 vertices are those of one quad, repeated for each
            // particle.
            counts.push_back(w.payload[5] & 0xFFFF);
            EXPECT_EQ(w.payload[5] >> 16, 64u);
            EXPECT_EQ(rcmd_draw_count(w.payload[0]), 2u);
            EXPECT_EQ(w.payload[2], 4u);
        }
    EXPECT_EQ(counts, (std::vector<uint32_t>{4096, 904}));
    // An empty system records no draw.
    k.count = 0;
    // A new list is needed here, since the first one still holds the two draws from above.
    render_cmd_list rec{backend};
    list_drawer other{rec};
    other.draw_item(it, sh.get());
    EXPECT_EQ(count(commands(rec), rcmd_draw_instanced), 0);
}

// Techniques 0, 1, 0, 1 must give two pass data commands and not four, so the drawer has to bring
// items with equal binding keys together inside a batch. The effect and the streams are set once,
// because batch key and vertex format are the same throughout.
TEST_F(drawer_fixture, oneKeyRecordsItsTechniqueOnceAndEachBindingSetOnce) {
    const struct {
        const char* what;
        std::vector<uint32_t> techniques;
        int effects, pass_data, draws;
    } cases[] = {
        {"one batch key, one binding key", {0, 0, 0}, 1, 1, 3},
        {"two binding keys", {0, 1, 0, 1}, 1, 2, 4},
    };
    for (const auto& k : cases) {
        render_cmd_list rec{backend};
        list_drawer d{rec};
        d.render_mode = 2;
        u_vector<render_item> items;
        for (uint32_t t : k.techniques)
            items.push_back(item(t));
        d.draw_list_grouped(items);
        const auto c = commands(rec);
        EXPECT_EQ(count(c, rcmd_set_effect), k.effects) << k.what;
        EXPECT_EQ(count(c, rcmd_set_pass_data), k.pass_data) << k.what;
        EXPECT_EQ(count(c, rcmd_draw_indexed), k.draws) << k.what;
        EXPECT_EQ(count(c, rcmd_set_streams), 1) << k.what;
        for (const word_command& w : c)
            if (w.op == rcmd_draw_indexed) {
                EXPECT_EQ(rcmd_draw_count(w.payload[0]), 12u);
                EXPECT_EQ(w.payload[1], 10u);
                EXPECT_EQ(w.payload[3], 30u);
            }
    }
}

// The first item narrows the depth range to 0.04 and the second has to put it back to 1, along
// with the third lane of constant 51. If the drawer left out the second switch, the normal item
// would be drawn in the near range.
TEST_F(drawer_fixture, aNearItemThenANormalOneSwitchTheDepthRangeTwice) {
    render_item items[] = {item(0, list_drawer::state_near), item(0, 0)};
    items[0].metric = 2.0f; // drawn first
    drawer.draw_list_ordered(items, 2);
    const auto c = commands(list);
    std::vector<float> depth;
    std::vector<float> lane2;
    for (const word_command& w : c) {
        if (w.op == rcmd_set_viewport) depth.push_back(rcmd_bits_float(w.payload[5]));
        if (w.op == rcmd_set_constant_vector && w.payload[0] == 51)
            lane2.push_back(rcmd_bits_float(w.payload[3]));
    }
    ASSERT_EQ(depth.size(), 2u);
    EXPECT_FLOAT_EQ(depth[0], 0.04f);
    EXPECT_FLOAT_EQ(depth[1], 1.0f);
    ASSERT_EQ(lane2.size(), 2u);
    EXPECT_NEAR(lane2[0], 0.8177f, 1e-3f);
    EXPECT_FLOAT_EQ(lane2[1], 1.0f);
    EXPECT_EQ(drawer.draw_state(), 0);
}

// The alternative indices lie right behind the normal ones: 12 triangles x 3 = 36 indices after
// offset 30, so the draw starts at 66 with 5 primitives. It takes mode 2 or 3, vertex format 1 and
// a count above 0 together; the last three cases each break one of these and get the normal range.
TEST_F(drawer_fixture, renderModesTwoAndThreeDrawTheAlternativeRangeOfLayoutOne) {
    const struct {
        uint32_t mode, format, alt;
        uint32_t first, primitives;
    } cases[] = {
        {2, 1, 5, 30 + 36, 5}, {3, 1, 5, 30 + 36, 5}, {2, 1, 0, 30, 12}, {4, 1, 5, 30, 12}, {2, 3, 5, 30, 12},
    };
    for (const auto& k : cases) {
        render_cmd_list rec{backend};
        list_drawer d{rec};
        d.render_mode = k.mode;
        d.draw_item(item(0, 0, k.format, k.alt), nullptr);
        const auto c = commands(rec);
        ASSERT_EQ(count(c, rcmd_draw_indexed), 1) << k.mode;
        for (const word_command& w : c)
            if (w.op == rcmd_draw_indexed) {
                EXPECT_EQ(w.payload[3], k.first) << k.mode << " " << k.alt;
                EXPECT_EQ(rcmd_draw_count(w.payload[0]), k.primitives) << k.mode << " " << k.alt;
            }
    }
}

} // namespace render_lists_test_cases
