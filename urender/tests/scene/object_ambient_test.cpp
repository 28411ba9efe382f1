// Instanced batches and the ambient factor of objects: batch sizes by geometry and palette, the
// instance records, the per-frame update, requests and the 26-ray measurement.
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/object_ambient.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/scene_traversal.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Drives a list drawer and the ambient measuring code against a fake device and reads back what
// they leave behind: command words, statistics counters and flag bits. The drawing tests build
// render items in a fixture, draw them into a command list and let a small scanner turn the
// recorded words into batch sizes, layouts and palette sizes. The ambient tests follow a frame's
// order: begin the frame, update each object, which may file a request, then queue the requests,
// which casts the rays. All state of an object sits in its 64-bit flags, so the tests set up and
// check cases through those bits.
extern console_var<float> r_dao_smooth;
extern console_var<int32_t> r_dao_enable;

using namespace render_fake;

namespace object_ambient_test_cases {

struct drawn {
    std::vector<uint32_t> batches; // instance counts of the instanced draws
    std::vector<uint32_t> layouts;
    std::vector<uint32_t> packed; // word 1 of each instanced draw
    std::vector<uint32_t> rows;   // bone rows per palette write
    std::vector<uint32_t> per_instance;
};

// Walks the recorded words command by command: a word minus rcmd_base gives the opcode, and the
// payload table gives the distance to the next command. Pad words stand alone and are stepped over
// one at a time.
drawn scan(const render_cmd_list& list) {
    drawn d;
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position();) {
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        const uint32_t op = b[i] - rcmd_base;
        // The subtraction is unsigned, so a word below rcmd_base wraps to a huge opcode and fails
        // the first test. The walk ends here because without a known size the next command cannot
        // be found.
        if (op >= rcmd_opcode_count || rcmd_payload_words[op] < 0) break;
        const uint32_t* p = b + i + 1;
        uint32_t size = 1 + uint32_t(rcmd_payload_words[op]);
        if (op == rcmd_draw_instanced) {
            d.batches.push_back(p[5] & 0xFFFF);
            d.packed.push_back(p[0]);
        } else if (op == rcmd_set_streams) {
            d.layouts.push_back(p[0]);
        } else if (op == rcmd_set_constant_rows) {
            d.rows.push_back(p[1]);
            // The table holds only the fixed part of this command; the rows follow it, four words
            // each. With 240 rows another 960 words are skipped, or their floats would be read as
            // opcodes.
            size += 4 * p[1];
        } else if (op == rcmd_set_constant_int && p[0] == 17) {
            d.per_instance.push_back(p[1]);
        }
        i += size;
    }
    return d;
}

// The members depend on each other in the order they stand: the scope takes the device, and it is
// in place before the backend is constructed. Destruction runs the other way round.
struct instance_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    ref_ptr<shader_instance> sh{new shader_instance};
    // Render items hold plain pointers to their visuals, so this list owns each created part until
    // the test ends.
    std::vector<ref_ptr<visual>> parts;
    std::vector<matrix_43T> transforms = std::vector<matrix_43T>(512);

    void SetUp() override {
        shader_technique t;
        t.pass_state = 40;
        // This flag sends the items of this fixture through the instanced path; the tests below
        // expect instanced draws even for a single item.
        t.flags = 2; // "instancing"
        sh->techniques.push_back(t);
    }
    // A part of geometry g (its own first index) with the given bones (0: a static part).
    render_item item(uint32_t g, uint32_t bones, uint32_t i) {
        ref_ptr<visual> v = create_visual(bones ? visual_skinned_part : visual_static_part);
        auto* p = static_cast<static_part*>(v.get());
        p->vertex_format = 3;
        p->vertices = 24;
        // The index offset is what tells two geometries apart: g = 0 starts at 30 and g = 1 at
        // 130, while format, vertex count and triangle count stay equal.
        p->index_offset = 30 + 100 * g;
        p->triangles = 12;
        if (bones) static_cast<skinned_part*>(p)->bones.resize(bones);
        v->shader = sh;
        parts.push_back(v);
        render_item it;
        it.v = v.get();
        it.type = bones ? visual_skinned_part : visual_static_part;
        it.batch_key = 40;
        // The item points into the fixture's table instead of copying, so a test may fill the
        // matrix before or after building the item. The table keeps its size, which keeps these
        // pointers valid; from index 512 on the matrices repeat.
        it.transform = &transforms[i % transforms.size()];
        it.metric = 1.0f;
        return it;
    }
};

// A batch ends at 256 copies or when the next copy's bones would overflow the palette. So 300
// static parts give 256 + 44, and 20-bone parts fit 80 / 20 = 4 to a batch, which splits 10 copies
// into 4, 4 and 2. A part with one bone uploads no palette and has a layout of its own.
TEST_F(instance_fixture, batchesFollowTheGeometryAndThePaletteLimit) {
    const struct {
        const char* what;
        uint32_t count, bones, groups;
        std::vector<uint32_t> batches;
        uint32_t layout;
    } cases[] = {
        {"300 of one static part", 300, 0, 1, {256, 44}, 7},
        {"20-bone skinned parts share the 80-bone palette", 10, 20, 1, {4, 4, 2}, 6},
        {"one bone", 3, 1, 1, {3}, 5},
        {"two geometries alternating", 6, 0, 2, {3, 3}, 7},
    };
    for (const auto& k : cases) {
        render_cmd_list list{backend};
        list_drawer d{list};
        d.render_mode = 2;
        u_vector<render_item> items;
        for (uint32_t i = 0; i < k.count; ++i)
            items.push_back(item(i % k.groups, k.bones, i));
        d.draw_list_grouped(items);
        const drawn r = scan(list);
        EXPECT_EQ(r.batches, k.batches) << k.what;
        EXPECT_EQ(r.layouts, std::vector<uint32_t>{k.layout}) << k.what;
        EXPECT_EQ(d.stats.draws[1], k.batches.size()) << k.what;
        EXPECT_EQ(d.stats.vertices[1], uint64_t(24) * k.count) << k.what;
        // The drawer's instance list has to be empty after the draw, so that no copy leaks into
        // the next list.
        EXPECT_TRUE(d.instances.empty()) << k.what;
        for (uint32_t w : r.packed) {
            // The top bit of the first payload word is set just for the draws that use a palette;
            // it is masked off before the primitive count is unpacked.
            EXPECT_EQ(w >> 31, k.bones > 1 ? 1u : 0u) << k.what;
            EXPECT_EQ(rcmd_draw_count(w & 0x7FFFFFFF), 12u) << k.what;
        }
        if (k.bones > 1) {
            // Each bone takes three rows: 4 copies x 20 bones x 3 = 240, and the last batch of 2
            // copies writes 120. The step per instance stays 20 x 3 = 60 even for the short batch.
            EXPECT_EQ(r.rows, (std::vector<uint32_t>{240, 240, 120})) << k.what;
            EXPECT_EQ(r.per_instance, (std::vector<uint32_t>{60, 60, 60})) << k.what;
        } else {
            EXPECT_TRUE(r.rows.empty()) << k.what;
        }
    }
}

// Unlike the grouping drawer, this one may not move items together: geometries 0, 0, 1, 0 give
// runs of 2, 1 and 1, and the last item does not join the first two.
TEST_F(instance_fixture, theOrderedDrawerTakesRunsOfOneGeometry) {
    render_cmd_list list{backend};
    list_drawer d{list};
    d.render_mode = 2;
    std::vector<render_item> items = {item(0, 0, 0), item(0, 0, 1), item(1, 0, 2), item(0, 0, 3)};
    d.draw_list_ordered(items.data(), uint32_t(items.size()));
    EXPECT_EQ(scan(list).batches, (std::vector<uint32_t>{2, 1, 1}));
    render_cmd_list one{backend};
    list_drawer e{one};
    e.draw_item(items[0], nullptr);
    EXPECT_EQ(scan(one).batches, std::vector<uint32_t>{1}) << "a single item is a list of one";
}

// A record is 16 floats: three rows of four with the translation in the fourth column (3, 7, 11),
// then four more that end in the light factor. The view matrix keeps its translation in its last
// row instead, so the view's 100 in m[3][0] is added to the 5 in the transform's m[0][3] and gives
// 105.
TEST_F(instance_fixture, recordsCarryTheTransformAndBelowModeTwoTheViewAndLight) {
    matrix_43T& t = transforms[0];
    std::memset(&t, 0, sizeof t);
    t.m[0][0] = t.m[1][1] = t.m[2][2] = 1.0f;
    t.m[0][3] = 5.0f, t.m[1][3] = 6.0f, t.m[2][3] = 7.0f; // translation
    render_cmd_list list{backend};
    list_drawer d{list};
    matrix view = matrix::identity();
    view.m[3][0] = 100.0f; // the view moves x by 100
    list.set_view_matrix(view);
    renderable owner;
    owner.flags = ambient_bits::with_current(0, 32767);
    // Each axis takes 21 bits, and 1048576 is half of that range, which decodes to about 0.0005.
    owner.packed_position = (uint64_t(1048576) << 42) | (uint64_t(1048576) << 21) | 1048576; // about 0
    render_item it = item(0, 0, 0);
    it.owner = &owner;
    float rec[16];
    d.render_mode = 2;
    d.instance_record(it, rec);
    EXPECT_FLOAT_EQ(rec[3], 5.0f) << "as stored";
    EXPECT_FLOAT_EQ(rec[7], 6.0f);
    EXPECT_FLOAT_EQ(rec[15], 0.0f) << "no light in shadow passes";
    d.render_mode = 0;
    d.instance_record(it, rec);
    EXPECT_FLOAT_EQ(rec[3], 105.0f) << "times the view";
    EXPECT_FLOAT_EQ(rec[11], 7.0f);
    // The stored 16-bit factor is scaled to 0..1: 32767 / 65535 = 0.49999. Pulse mode doubles it
    // below, hence nearly 1 from the same bits.
    EXPECT_NEAR(rec[15], 0.5f, 1e-4f);
    EXPECT_NEAR(rec[12], 0.0f, 0.001f);
    owner.flags |= ambient_bits::pulse;
    d.instance_record(it, rec);
    EXPECT_NEAR(rec[15], 1.0f, 1e-4f) << "doubled in pulse mode";
    // The depth pre-pass places its copies as the attribute pass does, without their light.
    d.render_mode = 4;
    d.instance_record(it, rec);
    EXPECT_FLOAT_EQ(rec[3], 105.0f) << "the pre-pass' rows carry the view";
    EXPECT_FLOAT_EQ(rec[11], 7.0f);
    EXPECT_FLOAT_EQ(rec[15], 0.0f) << "no light in the pre-pass";
}

TEST_F(instance_fixture, partsWithoutATransformGoAsCopiesAtTheIdentity) {
    // An instancing technique's vertex shader reads the instance stream only: a part drawn alone
    // would have no placement at all.
    for (const uint32_t mode : {0u, 2u, 4u}) {
        render_cmd_list list{backend};
        list_drawer d{list};
        d.render_mode = mode;
        matrix view = matrix::identity();
        view.m[3][0] = 100.0f;
        list.set_view_matrix(view);
        u_vector<render_item> items;
        for (uint32_t i = 0; i < 4; ++i) {
            render_item it = item(0, 0, i);
            if (i % 2) it.transform = nullptr;
            items.push_back(it);
        }
        // Copied before drawing because the grouping drawer empties the list it is given.
        render_item alone = items[1];
        d.draw_list_grouped(items);
        EXPECT_EQ(scan(list).batches, std::vector<uint32_t>{4}) << "mode " << mode;
        EXPECT_EQ(d.stats.draws[0], 0u) << "mode " << mode << ": nothing drawn on its own";
        EXPECT_EQ(d.stats.instanced_draws, 1u) << "mode " << mode;
        EXPECT_EQ(d.stats.copies, 4u) << "mode " << mode;
        float rec[16];
        d.instance_record(alone, rec);
        EXPECT_FLOAT_EQ(rec[0], 1.0f) << "mode " << mode;
        // A null transform counts as the identity, so what is left in the fourth column is the
        // view's own shift: 100 in modes 0 and 4, and 0 in mode 2, which leaves the view out.
        EXPECT_FLOAT_EQ(rec[3], mode == 2 ? 0.0f : 100.0f) << "mode " << mode;
        EXPECT_FLOAT_EQ(rec[7], 0.0f) << "mode " << mode;
    }
}

// Objects of a test: every renderable is its own owner; rays blocked as told.
struct test_object : ref_object {
    renderable r;
};

struct objects final : ambient_objects {
    std::vector<ref_ptr<test_object>> all;
    uint32_t blocked_from = 26; // rays from this index on are blocked
    uint32_t rays = 0;
    bool in_range = false;

    test_object* add(uint64_t flags) {
        ref_ptr<test_object> o(new test_object);
        // The engine heap's new may answer null; said here, GCC stops reporting the store as a write
        // into nothing.
        if (!o) return nullptr;
        o->r.flags = flags;
        all.push_back(o);
        return o.get();
    }
    // Finds the owner by the address of its renderable, so it works only for renderables that live
    // inside an object of this list; any other gives null.
    test_object* of(const renderable& r) {
        for (auto& o : all)
            if (&o->r == &r) return o.get();
        return nullptr;
    }
    weak_ref owner_of(const renderable& r) override {
        weak_ref w;
        w.set_object(of(r));
        return w;
    }
    bool within_range(const renderable&, const vec3f&) override { return in_range; }
    // The weak reference is locked into a strong one for the length of the callback, so the object
    // cannot go away while fn writes to it. An owner already gone gives false and fn is not
    // called.
    bool with_owner(const weak_ref& owner, void (*fn)(void*, renderable&), void* context) override {
        ref_ptr<test_object> o = owner.lock<test_object>();
        if (!o) return false;
        fn(context, o->r);
        return true;
    }
    bool ray_blocked(const weak_ref&, const vec3f&, const vec3f& dir, float length) override {
        EXPECT_FLOAT_EQ(length, 100.0f);
        EXPECT_NEAR(dot(dir, dir), 1.0f, 1e-5f);
        // The remainder restarts the ray index with every 26 rays, so the same blocking pattern
        // applies to each measurement in turn. This holds only while measurements run one after
        // another, as they do without pool workers; the counter is not atomic.
        return rays++ % 26 >= blocked_from;
    }
};

constexpr uint64_t wanted = ambient_bits::enabled | ambient_bits::requested;

// All 26 rays open give 0.875 x 65535 = 57343.1, cut to 57343, and 13 open rays give half of that,
// 28671.6, cut to 28671. A bias of 0.5 on top of the fully open case would pass the 16-bit range,
// so the target stops at 65535.
TEST(object_ambient, theMeasuredTargetCountsOpenRays) {
    const struct {
        uint32_t blocked_from;
        float bias;
        uint32_t target;
    } cases[] = {{0, 0.0f, 0}, {26, 0.0f, 57343}, {13, 0.0f, 28671}, {26, 0.5f, 65535}};
    for (const auto& k : cases) {
        objects o;
        object_ambient a;
        a.set_objects(&o);
        a.bias = k.bias;
        o.blocked_from = k.blocked_from;
        test_object* t = o.add(wanted);
        a.begin_frame(1, 0.016f, {0, 0, 0});
        a.update_object_ambient(t->r);
        ASSERT_EQ(a.request_count(), 1u);
        // Without a pool the measurements run inside this call, which is why rays and target can
        // be checked right after it.
        a.queue_ambient_tasks(nullptr);
        EXPECT_EQ(o.rays, 26u);
        EXPECT_EQ(ambient_bits::target(t->r.flags), k.target) << k.blocked_from << " " << k.bias;
        EXPECT_FALSE(t->r.flags & ambient_bits::requested) << "answered";
    }
}

// Two limits are at work: four request slots in a frame, and three measurements per queue call.
// The fifth object finds no slot and the fourth request is not run; both keep their requested bit,
// so the next frame's update files them again.
TEST(object_ambient, fiveRequestsMeasureThreeThisFrameAndTheRestLater) {
    objects o;
    object_ambient a;
    a.set_objects(&o);
    std::vector<test_object*> t;
    for (int i = 0; i < 5; ++i)
        t.push_back(o.add(wanted));
    a.begin_frame(1, 0.016f, {0, 0, 0});
    for (test_object* x : t)
        a.update_object_ambient(x->r);
    EXPECT_EQ(a.request_count(), 4u) << "four slots";
    a.queue_ambient_tasks(nullptr);
    int measured = 0;
    for (test_object* x : t)
        measured += !(x->r.flags & ambient_bits::requested);
    EXPECT_EQ(measured, 3);
    a.begin_frame(2, 0.016f, {0, 0, 0});
    for (test_object* x : t)
        a.update_object_ambient(x->r);
    EXPECT_EQ(a.request_count(), 2u) << "the two left ask again";
    a.queue_ambient_tasks(nullptr);
    for (test_object* x : t)
        EXPECT_FALSE(x->r.flags & ambient_bits::requested);
}

TEST(object_ambient, measuringDisabledKeepsTheInitialTargetAndTheFactorConverges) {
    objects o;
    object_ambient a;
    a.set_objects(&o);
    // Requested but not enabled; a gone object and r_dao_enable off are skipped the same way.
    test_object* t = o.add(ambient_bits::with_target(ambient_bits::requested, 40000));
    a.begin_frame(1, 0.016f, {0, 0, 0});
    a.update_object_ambient(t->r);
    EXPECT_EQ(ambient_bits::current(t->r.flags), 40000u) << "the first frame takes the target";
    EXPECT_TRUE(t->r.flags & ambient_bits::initialised);
    a.update_object_ambient(t->r);
    EXPECT_EQ(a.request_count(), 1u) << "once a frame";
    a.queue_ambient_tasks(nullptr);
    EXPECT_EQ(o.rays, 0u);
    EXPECT_EQ(ambient_bits::target(t->r.flags), 40000u);

    // A new target is approached at the smoothing rate: k = 0.5 s x 1.0 per frame.
    t->r.flags = ambient_bits::with_target(t->r.flags, 0) & ~ambient_bits::requested;
    a.begin_frame(2, 0.5f, {0, 0, 0});
    a.update_object_ambient(t->r);
    EXPECT_EQ(ambient_bits::current(t->r.flags), 20000u);
    // Each frame halves what is left, so 15 of these 37 frames bring 20000 below 1. The factor has
    // to land on 0 exactly and not stop one step above it.
    for (uint32_t f = 3; f < 40; ++f) {
        a.begin_frame(f, 0.5f, {0, 0, 0});
        a.update_object_ambient(t->r);
    }
    EXPECT_EQ(ambient_bits::current(t->r.flags), 0u);

    test_object* off = o.add(wanted);
    // The variable belongs to the whole process, so it is turned on again before the checks below;
    // other tests in this program need measuring enabled.
    console::instance()->execute_line("r_dao_enable 0");
    ASSERT_EQ(r_dao_enable.get(), 0);
    a.begin_frame(50, 0.016f, {0, 0, 0});
    a.update_object_ambient(off->r);
    a.queue_ambient_tasks(nullptr);
    console::instance()->execute_line("r_dao_enable 1");
    EXPECT_EQ(o.rays, 0u) << "r_dao_enable off";
    EXPECT_TRUE(off->r.flags & ambient_bits::requested);
}

// In pulse mode the target bits hold a 16-bit phase instead of a measured value, and the current
// factor is computed from it. A step of 16384 is a quarter, so the fourth frame reaches 65536 and
// the phase is 0 again.
TEST(object_ambient, pulseModeAdvancesItsPhaseWithinRange) {
    objects o;
    object_ambient a;
    a.set_objects(&o);
    o.in_range = true;
    test_object* t = o.add(ambient_bits::pulse | ambient_bits::initialised);
    a.begin_frame(1, 0.256f, {0, 0, 0}); // 64 x 256 ms = a quarter of the phase
    a.update_object_ambient(t->r);
    EXPECT_EQ(ambient_bits::target(t->r.flags), 16384u);
    EXPECT_NEAR(double(ambient_bits::current(t->r.flags)), 0.7071 * 65535, 3.0);
    // Pulse mode sets the request bit and clears the initialised bit without taking a slot. That
    // is the state of an object before its first ordinary update, which takes the target at once
    // instead of approaching it.
    EXPECT_TRUE(t->r.flags & ambient_bits::requested);
    EXPECT_FALSE(t->r.flags & ambient_bits::initialised);
    EXPECT_EQ(a.request_count(), 0u);
    for (uint32_t f = 2; f <= 4; ++f) {
        a.begin_frame(f, 0.256f, {0, 0, 0});
        a.update_object_ambient(t->r);
    }
    EXPECT_EQ(ambient_bits::target(t->r.flags), 0u) << "wraps at 65536";
}

// The 21-bit fields 0 to 2097151 are spread over -1024 to 1024, both ends included, so a step is
// just under 0.001. No code is exactly 0, which is why the middle one is compared with a
// tolerance. The y axis is the field at bit 21.
TEST(object_ambient, packedPositionsDecodeToTheirGrid) {
    EXPECT_FLOAT_EQ(unpack_render_position(0).x, -1024.0f);
    const vec3f top = unpack_render_position(~uint64_t(0));
    EXPECT_FLOAT_EQ(top.x, 1024.0f);
    EXPECT_FLOAT_EQ(top.y, 1024.0f);
    EXPECT_FLOAT_EQ(top.z, 1024.0f);
    const vec3f mid = unpack_render_position(uint64_t(1048576) << 21);
    EXPECT_NEAR(mid.y, 0.0f, 0.001f);
    EXPECT_FLOAT_EQ(mid.x, -1024.0f);
}

TEST(object_ambient, queuedMeasurementsRunOnThePoolAndHoldTheNextFrameBack) {
    objects o;
    object_ambient a;
    a.set_objects(&o);
    taskpool pool; // no workers: the tasks run when the test runs them
    std::vector<test_object*> t;
    for (int i = 0; i < 2; ++i)
        t.push_back(o.add(wanted));
    a.begin_frame(1, 0.016f, {0, 0, 0});
    for (test_object* x : t)
        a.update_object_ambient(x->r);
    // With a pool the call only hands the tasks over: two measurements count as running and no ray
    // is cast until the drain below. The second queue call must leave that count at 2; afterwards
    // 2 x 26 = 52 rays show that each object was measured once.
    a.queue_ambient_tasks(&pool);
    EXPECT_EQ(a.measurements_running(), 2u);
    // The next frame's requests wait while the last frame's tasks run.
    a.begin_frame(2, 0.016f, {0, 0, 0});
    for (test_object* x : t)
        a.update_object_ambient(x->r);
    a.queue_ambient_tasks(&pool);
    EXPECT_EQ(a.measurements_running(), 2u);
    pool.drain();
    EXPECT_EQ(a.measurements_running(), 0u);
    EXPECT_EQ(o.rays, 52u);
    for (test_object* x : t)
        EXPECT_EQ(ambient_bits::target(x->r.flags), 57343u);
}

} // namespace object_ambient_test_cases
