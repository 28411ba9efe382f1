// The scene traversal, the visual walk and the collectors: which visuals a view files into which
// list, how object batches are stored and handed out, completion retries, and list finishing.
#include "core/math/frustum.h"
#include "core/math/matrix.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/model/model_fixture.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/models/lod_select.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/scene/render_context.h"
#include "urender/scene/scene_traversal.h"
#include "urender/shaders/shader_instance.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace scene_traversal_test_cases {

// Row-vector convention: positions multiply from the left, so the view matrix comes first in the
// product. The z row maps depth to 0..1 after division by w: z = n gives (n*f - n*f)/(f - n) = 0,
// and z = f gives f/f = 1.
matrix view_projection(const vec3f& eye, const vec3f& dir) {
    matrix v;
    matrix::build_view(v, eye, dir, vec3f{0, 1, 0});
    // A vertical half angle of 0.5 radians gives ys of about 1.83, and the 16:9 aspect brings xs
    // down to about 1.03. At depth 15 the view therefore reaches about 8.2 up and down and 14.6 to
    // each side.
    const float n = 0.1f, f = 1000.0f, ys = 1.0f / std::tan(0.5f), xs = ys / (16.0f / 9.0f);
    matrix p{};
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    p.m[2][2] = f / (f - n);
    p.m[2][3] = 1;
    p.m[3][2] = -n * f / (f - n);
    return matrix_mul(v, p);
}

// Techniques by pass slot: -1 none, otherwise (flags, pass state).
ref_ptr<shader_instance> shader(int normal, int simple = -1, int forward = -1, int distort = -1,
                                uint32_t normal_flags = 0) {
    // Each call returns a new instance, so parts share a shader just where a test passes the same
    // pointer on.
    ref_ptr<shader_instance> s(new shader_instance);
    // Pairs of pass slot and pass state. The slot numbers have gaps, so forward goes to slot 6 and
    // distort to slot 7, not to 3 and 4.
    const int slots[4][2] = {{1, normal}, {2, simple}, {6, forward}, {7, distort}};
    for (const auto& sl : slots) {
        if (sl[1] < 0) continue;
        shader_technique t;
        t.pass_state = uint32_t(sl[1]);
        // Flags reach the technique in slot 1 alone; the other slots stay at 0 whatever
        // normal_flags holds.
        t.flags = sl[0] == 1 ? normal_flags : 0;
        // The index is taken before push_back, so it names the technique about to be appended.
        // shader(-1, -1, 3, 4) thus ends with pass_index[6] = 0 and pass_index[7] = 1, while the
        // skipped slots keep their default.
        s->pass_index[sl[0]] = uint8_t(s->techniques.size());
        s->techniques.push_back(t);
    }
    return s;
}

// An axis-aligned cube around centre. Its bounding sphere has the radius half * sqrt(3), which the
// size tests below rely on.
ref_ptr<visual> part(const vec3f& centre, float half, ref_ptr<shader_instance> sh) {
    ref_ptr<visual> v = create_visual(visual_static_part);
    v->set_box(vec4f{centre.x - half, centre.y - half, centre.z - half, 0},
               vec4f{centre.x + half, centre.y + half, centre.z + half, 0});
    v->shader = sh;
    return v;
}

// A camera with its scene data, ready for a walk without the object query. c.scene points at the
// member s, so a copied or moved view would still refer to the scene of its source.
struct view {
    render_context c;
    scene_setup s;
    frustum f;
    explicit view(const vec3f& eye = {0, 0, -10}, const vec3f& dir = {0, 0, 1}) {
        s.frame = 5;
        s.camera_position = {eye.x, eye.y, eye.z, 1};
        c.view_proj = view_projection(eye, dir);
        // The frustum has to be complete, with its test selected, before c.view takes its copy;
        // later changes to f do not reach the context.
        frustum::from_matrix(f, c.view_proj, 0x1F);
        frustum::select_test(f);
        c.view = f;
        c.eye = {eye.x, eye.y, eye.z, 0};
        c.camera_position = s.camera_position;
        c.kind = view_camera;
        c.scene = &s;
        // Larger than any distance in these tests, so distance never decides which technique is
        // taken.
        c.far_technique_distance = 1e30f;
    }
    // Calls the visual walk directly. Filed items stay in c.lists, while culled is overwritten
    // with the count of this walk alone, so tests that compare exact counts use a new view for
    // each case.
    void walk(visual* v, uint32_t mask = 0xFFFFFFFF) {
        visual_walk w;
        w.current = &c.view;
        walk_visual(c, w, v, mask);
        culled = w.culled;
    }
    int culled = 0;
};

// Sorted by metric the input reads b 8, d 4, a 1, a 1, a 1, b 0.5. Dropping a visual that equals
// its predecessor leaves b, d, a, b, so repeats are judged by neighbourhood after the sort and not
// over the whole list.
TEST(render_list, finishingSortsLargestFirstAndDropsNeighbouringRepeats) {
    ref_ptr<visual> a = create_visual(0), b = create_visual(0), d = create_visual(0);
    u_vector<render_item> list;
    const struct {
        visual* v;
        float metric;
    } items[] = {{a.get(), 1.0f}, {b.get(), 8.0f}, {a.get(), 1.0f},
                 {d.get(), 4.0f}, {b.get(), 0.5f}, {a.get(), 1.0f}};
    for (const auto& i : items) {
        render_item it;
        it.v = i.v;
        it.metric = i.metric;
        list.push_back(it);
    }
    finish_list(list);
    ASSERT_EQ(list.size(), 4u) << "the three a's of equal metric end up together and become one";
    EXPECT_EQ(list[0].v, b.get());
    EXPECT_EQ(list[1].v, d.get());
    EXPECT_EQ(list[2].v, a.get());
    EXPECT_EQ(list[3].v, b.get()) << "b's second copy is not next to its first: kept";
}

// The expected list is built independently with std::stable_sort and a plain neighbour filter.
// batch_key carries the filing index, so two items with the same visual and metric can still be
// told apart and a swap between them is noticed.
TEST(render_list, aLongListIsSortedStablyAndLosesItsNeighbouringRepeats) {
    std::vector<ref_ptr<visual>> vs;
    for (int i = 0; i < 5; ++i)
        vs.push_back(create_visual(0));
    for (uint32_t n : {256u, 3000u}) {
        u_vector<render_item> list;
        std::vector<render_item> want;
        // A fixed seed makes the sequence the same on every run. The unsigned multiplication wraps
        // by definition, and the values are taken from the upper bits because the low bits of such
        // a generator repeat after short periods.
        uint32_t x = 7;
        for (uint32_t i = 0; i < n; ++i) {
            x = x * 214013u + 2531011u;
            render_item it;
            it.v = vs[(x >> 16) % 5].get();
            it.metric = float((x >> 20) % 9) * 0.25f; // few metrics: long runs of equal ones
            it.batch_key = i;                         // the filing order
            list.push_back(it);
            want.push_back(it);
        }
        // The comparison has to be strict: items of equal metric then count as equivalent and keep
        // their filing order. With >= it would not be a valid ordering for the sort.
        std::stable_sort(want.begin(), want.end(),
                         [](const render_item& a, const render_item& b) { return a.metric > b.metric; });
        std::vector<render_item> kept;
        // The visual alone decides, not the metric: of neighbours with the same visual but
        // different metrics the first one stays, which is the larger after the sort.
        for (const render_item& it : want)
            if (kept.empty() || kept.back().v != it.v) kept.push_back(it);
        finish_list(list);
        ASSERT_EQ(list.size(), kept.size()) << n;
        for (uint32_t i = 0; i < kept.size(); ++i) {
            // Comparing the filing index checks stability; the visual alone would also match when
            // two of its copies had changed places.
            ASSERT_EQ(list[i].batch_key, kept[i].batch_key) << n << " at " << i;
            ASSERT_EQ(list[i].v, kept[i].v) << n << " at " << i;
        }
    }
}

// The same comparison with a pool passed to finish_list. The cases vary how the metrics spread and
// how many visuals there are, because repeats can also meet where two separately sorted ranges
// join.
TEST(render_list_mt, longListsSortedWithThePoolsWorkersMatchAStableSortAcrossTheirRanges) {
    taskpool pool;
    pool.start_workers(8);
    std::vector<ref_ptr<visual>> vs;
    for (int i = 0; i < 5; ++i)
        vs.push_back(create_visual(0));
    const struct {
        const char* what;
        uint32_t n, visuals;
        char metrics; // 's': over many magnitudes (many top digits), 'f': few values, '1': one
    } cases[] = {
        {"spread", 20000, 5, 's'},
        {"few metrics", 9000, 5, 'f'},
        {"one visual: every neighbour repeats, across the ranges too", 9000, 1, 's'},
        {"two visuals", 6000, 2, 's'},
        {"one metric: a single range", 5000, 5, '1'},
    };
    for (const auto& c : cases) {
        u_vector<render_item> list;
        std::vector<render_item> want;
        uint32_t x = 11;
        for (uint32_t i = 0; i < c.n; ++i) {
            x = x * 214013u + 2531011u;
            render_item it;
            it.v = vs[(x >> 16) % c.visuals].get();
            if (c.metrics == '1')
                it.metric = 2.0f;
            else if (c.metrics == 's')
                it.metric = std::ldexp(1.0f + float((x >> 8) & 255) / 256.0f, int((x >> 20) % 40) - 20);
            else
                it.metric = float((x >> 20) % 9) * 0.25f;
            it.batch_key = i;
            list.push_back(it);
            want.push_back(it);
        }
        std::stable_sort(want.begin(), want.end(),
                         [](const render_item& a, const render_item& b) { return a.metric > b.metric; });
        std::vector<render_item> kept;
        for (const render_item& it : want)
            if (kept.empty() || kept.back().v != it.v) kept.push_back(it);
        finish_list(list, &pool);
        ASSERT_EQ(list.size(), kept.size()) << c.what;
        for (uint32_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(list[i].batch_key, kept[i].batch_key) << c.what << " at " << i;
            ASSERT_EQ(list[i].v, kept[i].v) << c.what << " at " << i;
        }
    }
    pool.stop_workers();
}

TEST(visual_walk, theCameraCollectorFilesByTechniqueSizeAndMask) {
    // A part of radius r at distance 10 has size r / 100.
    const float r = std::sqrt(3.0f);
    // Sizes are listed for lists 0 to 3: normal, wall marks, then the two for forward and distort.
    // The discard value for the equality case repeats the small term added to the squared
    // distance, since the two floats must match exactly to show that equal sizes are dropped and
    // not kept.
    const struct {
        const char* what;
        ref_ptr<shader_instance> sh;
        vec3f centre;
        float discard;
        uint32_t mask;
        uint32_t list_sizes[4];
        int culled;
    } cases[] = {
        {"normal technique", shader(7), {0, 0, 0}, 0.0f, ~0u, {1, 0, 0, 0}, 0},
        {"wall mark", shader(7, -1, -1, -1, 1), {0, 0, 0}, 0.0f, ~0u, {0, 1, 0, 0}, 0},
        {"size equal to discard is dropped",
         shader(7),
         {0, 0, 0},
         r / (100.0f + 0.00001f),
         ~0u,
         {0, 0, 0, 0},
         0},
        {"just below it is kept", shader(7), {0, 0, 0}, r / 100.0f * 0.999f, ~0u, {1, 0, 0, 0}, 0},
        {"no technique, forward and distort still",
         shader(-1, -1, 3, 4),
         {0, 0, 0},
         0.0f,
         ~0u,
         {0, 0, 1, 1},
         0},
        {"behind the camera is culled", shader(7), {0, 0, -30}, 0.0f, ~0u, {0, 0, 0, 0}, 1},
        {"plane mask 0 culls nothing", shader(7), {0, 0, -30}, 0.0f, 0u, {1, 0, 0, 0}, 0},
    };
    // The part at z -30 lies 20 units behind the eye at z -10. With all mask bits set it counts as
    // culled; with mask 0 no plane is tested and it is filed, as a discard size of 0 lets its
    // small size through.
    for (const auto& k : cases) {
        view t;
        t.c.discard_size = k.discard;
        ref_ptr<visual> v = part(k.centre, 1.0f, k.sh);
        t.walk(v.get(), k.mask);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(t.c.lists[i].size(), k.list_sizes[i]) << k.what << " list " << i;
        EXPECT_EQ(t.culled, k.culled) << k.what;
    }
    // The cases above check counts; this one checks what an item holds. The batch key is the pass
    // state 7 given to the shader, the metric is the size, and the visual is stamped with the
    // scene's frame 5.
    view t;
    ref_ptr<visual> v = part({0, 0, 0}, 1.0f, shader(7));
    t.walk(v.get());
    ASSERT_EQ(t.c.lists[0].size(), 1u);
    const render_item& it = t.c.lists[0][0];
    EXPECT_EQ(it.batch_key, 7u);
    EXPECT_NEAR(it.metric, r / 100.0f, 1e-6f);
    EXPECT_EQ(v->last_visible_frame, 5u);
}

// A part is skipped when its sole bone is hidden. With two bones it is collected even if the
// hidden one comes first, so neither the first entry nor a single hidden bone in the list is
// enough to drop it.
TEST(visual_walk, aPartOnOneHiddenBoneIsNotCollectedOnTwoItIs) {
    model_anim_desc d;
    d.type = 3;
    d.skeleton_name = str_shared("rig");
    model_fixture::content tree({{"content\\meshes\\rig.skeleton.bin", model_fixture::skeleton_bytes()},
                                 {"content\\meshes\\npc.model", model_fixture::model_bytes(d)}});
    ref_ptr<render_model> m(skinned_model::create("npc", tree.fs.get(), tree.manager.get()));
    ASSERT_TRUE(m && m->get_skeleton());
    // Bone 2 is hidden on the skeleton once and stays so for all cases; they differ just in the
    // bone lists of their parts.
    ASSERT_TRUE(m->get_skeleton()->set_bone_visible(2, false));
    const struct {
        const char* what;
        std::vector<uint8_t> bones;
        uint32_t collected;
    } cases[] = {
        {"one hidden bone", {2}, 0},
        {"one shown bone", {1}, 1},
        {"a hidden and a shown bone", {1, 2}, 1},
        {"two bones, one hidden", {2, 1}, 1},
    };
    for (const auto& k : cases) {
        view t;
        ref_ptr<visual> v = create_visual(visual_skinned_part);
        v->set_box(vec4f{-1, -1, -1, 0}, vec4f{1, 1, 1, 0});
        v->shader = shader(7);
        auto* p = static_cast<skinned_part*>(v.get());
        // The part holds bone numbers, while visibility is kept in the model's skeleton, so the
        // part needs the model as its owner before the walk.
        p->owner = static_cast<skinned_model*>(m.get());
        for (uint8_t b : k.bones)
            p->bones.push_back(b);
        t.walk(v.get());
        EXPECT_EQ(t.c.lists[0].size(), k.collected) << k.what;
        // The part was never added to the model, so the link is undone by hand before the part is
        // released at the end of the iteration.
        p->owner = nullptr;
    }
}

TEST(visual_walk, modelsSwitchToTheirLevelsOfDetailAtTheThresholds) {
    auto leaf = [](float half) { return part({0, 0, 0}, half, shader(1)); };
    ref_ptr<visual> full = leaf(1), l1 = leaf(1), l2 = leaf(1);
    // Wraps a leaf in a hierarchy with the same box as the leaf. Since the list receives leaves
    // and not hierarchies, the leaf found there tells which level was drawn.
    auto wrap = [](visual* child) {
        ref_ptr<visual> h = create_visual(visual_hierarchy);
        static_cast<hierarchy_model*>(h.get())->add_child(child);
        h->set_box(vec4f{-1, -1, -1, 0}, vec4f{1, 1, 1, 0});
        return h;
    };
    ref_ptr<visual> lod1 = wrap(l1.get()), lod2 = wrap(l2.get());
    ref_ptr<visual> model = wrap(full.get());
    auto* h = static_cast<hierarchy_model*>(model.get());
    // Level index 0 is the first replacement, not the full model, which is why lod_count is 2 for
    // three different shapes.
    h->set_lod(0, lod1.get());
    h->set_lod(1, lod2.get());
    h->normalise_lods(false);
    ASSERT_EQ(model->lod_count(), 2u);
    lod_pass probe;
    probe.camera = {0, 0, -10};
    // Taken from lod_measure with the same eye as the default view, not written as a constant, so
    // the threshold cases can hit equality exactly.
    const float m = lod_measure(*model, nullptr, probe);
    // A threshold equal to the measure already switches. With m and m/2 the first level is drawn;
    // with 2m and m both thresholds are reached and the second level wins; with m/2 and m/4 the
    // full model stays.
    const struct {
        float first, second;
        visual* drawn;
    } cases[] = {
        {m * 0.5f, m * 0.25f, full.get()},
        {m, m * 0.5f, l1.get()},
        {m * 2.0f, m, l2.get()},
    };
    for (const auto& k : cases) {
        view t;
        t.c.lod_switch_1 = k.first;
        t.c.lod_switch_2 = k.second;
        t.walk(model.get());
        ASSERT_EQ(t.c.lists[0].size(), 1u);
        EXPECT_EQ(t.c.lists[0][0].v, k.drawn) << k.first << " " << k.second;
    }
}

// Entries of the spatial database, delivered in batches of the given sizes.
struct fake_db : uSpatialDB {
    // Plain pointers without ownership; object_scene keeps the proxies alive in its own array.
    std::vector<spatial_proxy*> entries;
    std::vector<uint32_t> batches; // sizes; empty: 128 each
    int pause_us = 0;              // between batches, so job slices catch up with the query
    // Ignores frustum and masks and delivers every entry, so whatever is missing from the lists
    // was rejected by the traversal and not by the query.
    uint32_t frustum_query(const spatial_batch_callback& cb, uint32_t, uint32_t, const frustum&, const vec3f*,
                           float, float) override {
        // One batch object is reused for all calls. Slots past count still hold pointers from an
        // earlier batch, so a receiver may read just the first count entries and has to copy what
        // it wants to keep.
        spatial_batch b;
        size_t at = 0, k = 0;
        while (at < entries.size()) {
            uint32_t n = k < batches.size() ? batches[k++] : 128;
            // Shortens the last batch to what is left: 300 entries arrive as 128, 128 and 44.
            if (n > entries.size() - at) n = uint32_t(entries.size() - at);
            for (uint32_t i = 0; i < n; ++i)
                b.entries[i] = entries[at + i];
            b.count = uint16_t(n);
            cb.fn(cb.user, b, n);
            at += n;
            if (pause_us) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
        // An empty batch ends the delivery. It is sent after the loop, so the receiver gets it
        // even when there are no entries.
        b.count = 0;
        cb.fn(cb.user, b, 0);
        return uint32_t(entries.size());
    }
};

// Entry, renderable and part in one object. r.parts is pointed at the neighbouring p, so a proxy
// must keep its address; object_scene therefore holds them through unique_ptr, and growth of that
// array does not move them.
struct proxy : spatial_proxy {
    renderable r;
    renderable_part p;
};

// Every entry is one object with one part; records who asked for which entry.
struct objects : render_object_source {
    renderable* renderable_of(spatial_proxy& e) override {
        // Pool workers and the caller ask at the same time, so the counters and the thread set are
        // changed under the lock.
        std::lock_guard<std::mutex> g(m);
        ++visits[&e];
        threads.insert(std::this_thread::get_id());
        return &static_cast<proxy&>(e).r;
    }
    void seen(spatial_proxy& e, const renderable& r) override {
        std::lock_guard<std::mutex> g(m);
        ++seen_count[&e];
        // Once false it stays false, so a single wrong renderable among many calls is still
        // visible at the end.
        seen_right_renderable = seen_right_renderable && &r == &static_cast<proxy&>(e).r;
    }
    std::mutex m;
    std::map<spatial_proxy*, int> visits;
    std::map<spatial_proxy*, int> seen_count;
    bool seen_right_renderable = true;
    std::set<std::thread::id> threads;
};

struct object_scene {
    explicit object_scene(uint32_t n, const vec3f& eye = {0, 0, -10}) : t(eye) {
        sh = shader(2);
        // All entries share this one model at the origin and are placed by their own transforms.
        // After list finishing, any number of visible entries thus shrinks to one item.
        model = part({0, 0, 0}, 0.5f, sh);
        for (uint32_t i = 0; i < n; ++i) {
            auto p = std::make_unique<proxy>();
            p->flags = 1 | 0x2; // drawn through the view frustum, whatever its sector
            // A grid of 20 columns, 10 rows and layers of 200. The divisions are integer ones:
            // entry 437 gets column 17, row 21 % 10 = 1 and layer 2, which puts it at (7, -4, 7).
            p->centre = {float(i % 20) - 10.0f, float(i / 20 % 10) - 5.0f, 5.0f + float(i / 200)};
            p->radius = 1.0f;
            p->p.transform = matrix_43T::identity();
            p->p.transform.m[0][3] = p->centre.x;
            p->p.transform.m[1][3] = p->centre.y;
            p->p.transform.m[2][3] = p->centre.z;
            p->p.v = model.get();
            p->r.parts = &p->p;
            p->r.part_count = 1;
            db.entries.push_back(p.get());
            proxies.push_back(std::move(p));
        }
        // The scene points at members of this object, so an object_scene has to stay where it was
        // built.
        t.s.objects = &db;
        t.s.source = &source;
    }
    // With rctx_synchronous the traversal runs right here on the calling thread; without it,
    // starting is left to init and wait. The default mask 1 matches flag bit 1 on the proxies. The
    // kind is fixed to the camera, so tests of other views call init themselves.
    void run(uint32_t flags = rctx_objects | rctx_synchronous, uint32_t mask = 1) {
        t.c.init(nullptr, view_camera, nullptr, t.f, t.c.view_proj, t.c.eye, flags, mask, nullptr, t.s);
        if (flags & rctx_synchronous) traverse_task(&t.c);
        t.c.wait();
    }
    // Comparing the sizes finds entries that were missed, the loop finds those visited twice. It
    // reads the map without the lock, so call it after the context was waited for.
    bool each_visited_once() const {
        if (source.visits.size() != proxies.size()) return false;
        for (const auto& [e, n] : source.visits)
            if (n != 1) return false;
        return true;
    }
    view t;
    ref_ptr<shader_instance> sh;
    ref_ptr<visual> model;
    fake_db db;
    objects source;
    std::vector<std::unique_ptr<proxy>> proxies;
};

// The first 4096 entries fill the job's own array, later ones further blocks; past the last block
// the caller visits them at once.
TEST(scene_traversal, batchesAreStoredInBlocksOf4096AndEveryEntryIsVisitedOnce) {
    // The counts lie around the block border: 4096 is exactly 32 batches of 128, 4100 leaves 4
    // entries over, and 16 * 4096 + 300 = 65836 goes beyond the blocks by two full batches and one
    // of 44.
    const struct {
        const char* what;
        uint32_t entries;
        std::vector<uint32_t> batches;
    } cases[] = {
        {"a few", 100, {}},
        {"exactly full", 4096, {}},
        {"a batch that fills the array is split", 4100, std::vector<uint32_t>(32, 128)},
        {"a batch after the array is full", 5000, {}},
        {"past every block", 16 * 4096 + 300, {}},
    };
    for (const auto& k : cases) {
        object_scene o(k.entries);
        o.db.batches = k.batches;
        o.run();
        EXPECT_TRUE(o.each_visited_once()) << k.what;
        EXPECT_EQ(o.t.c.done.load(), 1u) << k.what;
    }
}

TEST(scene_traversal, jobsShareTheEntriesAndFewerThan128StayOnTheCaller) {
    taskpool pool;
    pool.start_workers(8);
    for (uint32_t n : {100u, 127u, 3000u, 2000u}) {
        object_scene o(n);
        o.t.s.tasks = &pool;
        // 2000 entries come as 16 batches, so the pauses stretch the query to at least 4.8 ms, and
        // workers can find nothing to do before the end is announced.
        if (n == 2000) o.db.pause_us = 300; // slices run dry while the query is still delivering
        o.run();
        EXPECT_TRUE(o.each_visited_once()) << n;
        // The thread count is checked for the small scenes alone. With more entries it depends on
        // scheduling how many workers get a share.
        if (n < 128) {
            EXPECT_EQ(o.source.threads.size(), 1u) << n;
            EXPECT_EQ(*o.source.threads.begin(), std::this_thread::get_id());
        }
        EXPECT_EQ(o.t.c.lists[0].size(), 1u) << "one shared model, repeats dropped";
    }
    pool.stop_workers();
}

// Refuses until it is asked with a first value of 99, which the test passes by hand. The counter
// has no lock and is read after the wait.
struct stubborn : render_completion {
    bool complete(render_context&, uint32_t a, uint32_t) override {
        ++calls;
        return a == 99;
    }
    int calls = 0;
};

TEST(scene_traversal, aCompletionThatKeepsRefusingIsAskedFourTimes) {
    object_scene o(3);
    stubborn s;
    o.t.c.init(nullptr, view_camera, nullptr, o.t.f, o.t.c.view_proj, o.t.c.eye, rctx_objects, 1, &s, o.t.s);
    o.t.c.wait();
    EXPECT_EQ(s.calls, 4);
    // Giving up still marks the context as done; otherwise a refusing completion would leave the
    // waiting thread stuck.
    EXPECT_EQ(o.t.c.done.load(), 1u);
    // The repeat by hand passes 99 and 0 on to the completion, which accepts on this fifth call.
    // After that nothing is left open, and the same request returns false.
    EXPECT_TRUE(o.t.c.refire_completion(99, 0));
    EXPECT_EQ(s.calls, 5);
    EXPECT_FALSE(o.t.c.refire_completion(99, 0)) << "only after the completion gave up";
}

TEST(scene_traversal, aContextWithoutGeometryOrObjectsIsNeverRun) {
    object_scene o(3);
    o.run(rctx_portal_queries);
    EXPECT_TRUE(o.source.visits.empty());
    EXPECT_EQ(o.t.c.done.load(), 1u) << "waiting on it returns";
}

TEST(scene_traversal, entriesWithoutSectorOrStartSectorDrawOnlyWithFlag2OrAroundTheEye) {
    // The eye is at z -10. A sphere of radius 3 at z -9 contains it, being 1 unit away; the sphere
    // of radius 1 at z 5 does not. In the wrong-type case the flags lack bit 1 of the mask, so
    // flag 0x2 does not help.
    const struct {
        const char* what;
        uint16_t flags;
        vec3f centre;
        float radius;
        bool drawn;
    } cases[] = {
        {"no sector, eye outside", 1, {0, 0, 5}, 1.0f, false},
        {"no sector, flag 0x2", 1 | 0x2, {0, 0, 5}, 1.0f, true},
        {"no sector, around the eye", 1, {0, 0, -9}, 3.0f, true},
        {"the wrong type", 2 | 0x2, {0, 0, 5}, 1.0f, false},
        {"not for the camera view", 1 | 0x2 | 0x10, {0, 0, 5}, 1.0f, false},
    };
    for (const auto& k : cases) {
        object_scene o(1);
        o.proxies[0]->flags = k.flags;
        o.proxies[0]->centre = k.centre;
        o.proxies[0]->radius = k.radius;
        // The sphere in the proxy and the transform of its part are separate data. Both have to
        // move, or the model would be walked at its old grid place.
        o.proxies[0]->p.transform.m[0][3] = k.centre.x;
        o.proxies[0]->p.transform.m[1][3] = k.centre.y;
        o.proxies[0]->p.transform.m[2][3] = k.centre.z;
        o.run(rctx_objects | rctx_synchronous, 0x10001);
        EXPECT_EQ(o.t.c.lists[0].size(), k.drawn ? 1u : 0u) << k.what;
    }
}

TEST(scene_traversal, theCameraViewNeverVisitsTheCameraEntityOtherViewsDo) {
    const struct {
        uint32_t flags;
        uint32_t kind;
        int visits;
    } cases[] = {
        {0x4E, view_camera, 0},
        {rctx_objects | rctx_camera_entity | rctx_synchronous, view_shadow, 1},
    };
    for (const auto& k : cases) {
        object_scene o(1);
        // The proxy stays owned by the scene object, but the query no longer returns it. A visit
        // can then come just from the camera_entity pointer.
        o.db.entries.clear(); // the camera entity is not among the query's answers
        o.t.s.camera_entity = o.proxies[0].get();
        o.t.c.init(nullptr, k.kind, nullptr, o.t.f, o.t.c.view_proj, o.t.c.eye, k.flags, 1, nullptr, o.t.s);
        traverse_task(&o.t.c);
        EXPECT_EQ(int(o.source.visits.size()), k.visits) << k.flags;
    }
}

// What a camera view finds visible is told to the source once with its renderable (the entity's
// visible-frame work hangs on it); a shadow view draws the same entries and tells nothing.
TEST(scene_traversal, onlyTheCameraViewTellsTheSourceWhatItSees) {
    for (const uint32_t kind : {view_camera, view_shadow}) {
        object_scene o(300);
        o.t.c.init(nullptr, kind, nullptr, o.t.f, o.t.c.view_proj, o.t.c.eye, rctx_objects | rctx_synchronous,
                   1, nullptr, o.t.s);
        traverse_task(&o.t.c);
        o.t.c.wait();
        // Both kinds must have visited all entries first; otherwise the empty seen_count of the
        // shadow view could simply mean that nothing was walked.
        ASSERT_TRUE(o.each_visited_once()) << kind;
        if (kind == view_camera) {
            // All 300 entries are in view: the nearer layer lies 15 units from the eye, where the
            // view reaches about 14.6 sideways and 8.2 vertically, while the centres stay within
            // 10 and 5.
            EXPECT_EQ(o.source.seen_count.size(), o.proxies.size());
            for (const auto& [e, n] : o.source.seen_count)
                EXPECT_EQ(n, 1);
            EXPECT_TRUE(o.source.seen_right_renderable);
        } else {
            EXPECT_TRUE(o.source.seen_count.empty());
        }
    }
}

// Boxes the occlusion test was asked about; a box whose centre lies past `wall` along z is hidden.
struct recording_occlusion : occlusion_test {
    struct box {
        vec3f centre, half;
    };
    // Kept in the order of the questions and without a lock, so this recorder suits traversals
    // that stay on one thread.
    std::vector<box> asked;
    vec3f eye{0, 0, 0};
    // The default hides nothing; a test lowers it to place a wall.
    float wall = 1e30f;
    void prepare(const vec3f& e) override { eye = e; }
    bool visible(const vec3f& centre, const vec3f& half) override {
        asked.push_back({centre, half});
        return centre.z < wall;
    }
};

// Compares with an absolute tolerance per axis, because placed boxes come out of float arithmetic.
bool close(const vec3f& a, const vec3f& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

TEST(visual_walk, theOcclusionTestSeesThePlacedBoxNotTheSphere) {
    // A box of half extents (1, 0.5, 0.25), turned a quarter about y and doubled, at (3, 1, 20).
    matrix_43T t{};
    // Column 3 holds the translation, so x' = 2z + 3, y' = 2y + 1 and z' = -2x + 20. The half
    // extents (1, 0.5, 0.25) become (0.5, 1, 2), whereas a cube around the sphere would have about
    // 2.29 on all axes.
    t.m[0][2] = 2.0f, t.m[1][1] = 2.0f, t.m[2][0] = -2.0f;
    t.m[0][3] = 3.0f, t.m[1][3] = 1.0f, t.m[2][3] = 20.0f;
    // The scene's frame is 5. A visible box is due again at frame 7 to 11, an occluded one at
    // frame 6, and one marked for frame 9 is filed without a question. A next_after of 7 stands
    // for that whole range.
    const struct {
        const char* what;
        float wall;
        uint32_t next_test; // the visual's next test frame before the walk
        size_t asked, filed;
        uint32_t next_after;
    } cases[] = {
        {"visible: filed, retested within 2 to 6 frames", 1e30f, 0, 1, 1, 7},
        {"occluded: not filed, retested next frame", 10.0f, 0, 1, 0, 6},
        {"not due: filed untested", 10.0f, 9, 0, 1, 9},
    };
    for (const auto& k : cases) {
        view v;
        recording_occlusion occ;
        occ.wall = k.wall;
        v.s.occlusion = &occ;
        // With the identity here the recorded boxes are in world coordinates and can be compared
        // directly.
        v.c.occlusion_transform = matrix::identity();
        ref_ptr<visual> box = create_visual(visual_static_part);
        box->set_box(vec4f{-1, -0.5f, -0.25f, 0}, vec4f{1, 0.5f, 0.25f, 0});
        box->shader = shader(1);
        box->next_occlusion_test = k.next_test;
        visual_walk w;
        w.current = &v.c.view;
        w.set_transform(&t);
        // Plane mask 0 turns frustum culling off, so just the occlusion answer decides whether the
        // box is filed.
        walk_visual(v.c, w, box.get(), 0);
        ASSERT_EQ(occ.asked.size(), k.asked) << k.what;
        EXPECT_EQ(v.c.lists[0].size(), k.filed) << k.what;
        if (k.asked) {
            EXPECT_TRUE(close(occ.asked[0].centre, vec3f{3, 1, 20})) << k.what;
            EXPECT_TRUE(close(occ.asked[0].half, vec3f{0.5f, 1.0f, 2.0f})) << k.what;
        }
        if (k.next_after == 7) {
            EXPECT_GE(box->next_occlusion_test, 7u) << k.what;
            EXPECT_LE(box->next_occlusion_test, 11u) << k.what;
        } else {
            EXPECT_EQ(box->next_occlusion_test, k.next_after) << k.what;
        }
    }
}

// The object walk asks the source for the entry's world box; without one the sphere's cube.
struct boxed_objects : objects {
    // Filled before the traversal starts and read without the lock. An entry not listed here
    // answers false, which makes the caller fall back to the cube around its sphere.
    std::map<spatial_proxy*, std::pair<vec3f, vec3f>> boxes;
    bool world_box(spatial_proxy& e, vec3f& lo, vec3f& hi) override {
        auto it = boxes.find(&e);
        if (it == boxes.end()) return false;
        lo = it->second.first;
        hi = it->second.second;
        return true;
    }
};

TEST(scene_traversal, theObjectOcclusionTestUsesTheSourcesWorldBox) {
    object_scene o(2);
    boxed_objects source;
    o.t.s.source = &source;
    recording_occlusion occ;
    occ.wall = 5.5f; // both entries lie at z 5: visible
    o.t.s.occlusion = &occ;
    o.proxies[0]->flags = 1; // through the sector walk: no start sector, not drawn, but tested
    // Entry 1 has its centre at (-9, -5, 5). This box keeps that centre but has half extents (0.5,
    // 0.25, 1), so it cannot be mistaken for the cube of radius 1.
    source.boxes[o.proxies[1].get()] = {vec3f{-9.5f, -5.25f, 4.0f}, vec3f{-8.5f, -4.75f, 6.0f}};
    o.run(rctx_objects | rctx_synchronous, 0x10001);
    std::vector<recording_occlusion::box> entries;
    // The recorder also hears about the model's parts, whose boxes are cubes with half extent 0.5.
    // Keeping the non-cubes and the unit cubes leaves the two questions about entries.
    for (const auto& b : occ.asked)
        if (std::fabs(b.half.z - b.half.x) > 1e-4f || close(b.half, vec3f{1, 1, 1})) entries.push_back(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(close(entries[0].centre, o.proxies[0]->centre));
    EXPECT_TRUE(close(entries[0].half, vec3f{1, 1, 1})) << "no box: the cube around the sphere";
    EXPECT_TRUE(close(entries[1].centre, vec3f{-9.0f, -5.0f, 5.0f}));
    EXPECT_TRUE(close(entries[1].half, vec3f{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(occ.eye.z, -10.0f) << "prepared with the view's eye";
}

TEST(scene_traversal_mt, viewsTraverseSideBySideOnTheTaskPool) {
    taskpool pool;
    pool.start_workers(8);
    // b holds more than two entry blocks: the slices share the later blocks with the caller.
    object_scene a(3000), b(9000, {0, 0, -12});
    a.t.s.tasks = b.t.s.tasks = &pool;
    // Both contexts are started before either is waited for, so their traversals can overlap on
    // the shared pool.
    for (object_scene* o : {&a, &b})
        o->t.c.init(nullptr, view_camera, nullptr, o->t.f, o->t.c.view_proj, o->t.c.eye, rctx_objects, 1,
                    nullptr, o->t.s);
    a.t.c.wait();
    b.t.c.wait();
    EXPECT_TRUE(a.each_visited_once());
    EXPECT_TRUE(b.each_visited_once());
    // The contexts are reset while the pool still runs, and the workers stop last.
    a.t.c.reset();
    b.t.c.reset();
    pool.stop_workers();
}

} // namespace scene_traversal_test_cases
