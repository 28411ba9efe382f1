// Sectors and portals: the portal file, the sector list of the level file, linking, the point
// lookups and the portal walk over two rooms joined by one doorway.
#include "core/files/memory_reader.h"
#include "core/math/frustum.h"
#include "core/math/matrix.h"
#include "testing/log_recorder.h"
#include "urender/models/visual.h"
#include "urender/scene/render_context.h"
#include "urender/scene/sectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Appends the value's four bytes in the order the host keeps them in memory, so the test files
// match a reader that copies words straight out.
void put_u32(bytes& b, uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
void put_f32(bytes& b, float v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
// A record is id, payload size, payload. The size leaves out the eight header bytes, and records
// nest by passing one chunk's bytes as the payload of another.
void chunk(bytes& b, uint32_t id, const bytes& payload) {
    put_u32(b, id);
    put_u32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

// Builds one portal record in the layout of its version. Version 0 is bare vertices, so the count
// has to come from the payload size; version 1 adds a closing flag; version 2 puts a count in
// front and a zero-terminated name before the flag. The doorway in version 2 takes 4 + 48 + 5 + 4
// = 61 bytes.
bytes portal_payload(uint32_t version, const std::vector<vec3f>& pts, const char* name = "door",
                     uint32_t flag = 1) {
    bytes p;
    if (version >= 2) put_u32(p, uint32_t(pts.size()));
    for (const vec3f& v : pts) {
        put_f32(p, v.x);
        put_f32(p, v.y);
        put_f32(p, v.z);
    }
    // The + 1 copies the terminating zero, which separates the name from the flag behind it.
    if (version >= 2) p.insert(p.end(), name, name + std::strlen(name) + 1);
    if (version >= 1) put_u32(p, flag);
    return p;
}

// The record the portal files here begin with. It carries the version under id 0xFFFF, and the
// portal payloads that follow must be built for that same version.
bytes version_record(uint32_t v) {
    bytes b, p;
    put_u32(p, v);
    chunk(b, 0xFFFF, p);
    return b;
}

// The doorway between room A (x < 0) and room B (x > 0): 2 high, 2 wide, normal +x.
const std::vector<vec3f> doorway = {{0, 0, -1}, {0, 2, -1}, {0, 2, 1}, {0, 0, 1}};

// Level chunk 8: sector i names model entry model_of[i].
bytes level_with_sectors(const std::vector<uint32_t>& model_of) {
    // Three levels deep: the level's chunk 8 holds one chunk per sector with the sector index as
    // its id, and inside that chunk 2 holds the model index. One sector adds 8 + 8 + 4 = 20 bytes
    // to the list.
    bytes list;
    for (uint32_t i = 0; i < model_of.size(); ++i) {
        bytes rec, sub;
        put_u32(rec, model_of[i]);
        chunk(sub, 2, rec);
        chunk(list, i, sub);
    }
    bytes level;
    chunk(level, 8, list);
    return level;
}

// The two rooms of the fixture come out at 10 x 3 x 10 each, so neither is larger and the choice
// of default sector falls to their order.
ref_ptr<visual> room(float x0, float x1) {
    ref_ptr<visual> v = create_visual(visual_static_part);
    v->set_box(vec4f{x0, 0, -5, 0}, vec4f{x1, 3, 5, 0});
    return v;
}

// Floors at y = 0 carry the room's sector by x; over the hole (5 < x < 7) only the ceiling at
// y = 3 answers, and only for the first mask.
class two_rooms_collision : public sector_collision {
  public:
    bool ray(const vec3f& o, const vec3f& d, float limit, uint32_t mask, float* distance,
             uint16_t* sector_id) override {
        // Counted before the mask and range checks, so rays that find nothing still show up in the
        // total.
        ++rays;
        if (mask != 1) return false;
        if (o.x < -10 || o.x > 10) return false;
        // The hole is judged by where the ray starts, not by where it would land.
        const bool hole = o.x > 5 && o.x < 7;
        if (d.y < -0.01f && !hole) {
            // Distance along the ray to the plane y = 0. From (-3, 1, 0) straight down it is 1 / 1
            // = 1, and the landing point x = -3 gives sector 0. The outputs are written on a hit
            // alone.
            const float t = o.y / -d.y;
            if (t > limit) return false;
            *distance = t;
            *sector_id = (o.x + d.x * t) < 0 ? 0 : 1;
            return true;
        }
        if (d.y > 0.01f && hole) {
            // The same for the ceiling: from y = 1 straight up, (3 - 1) / 1 = 2.
            const float t = (3 - o.y) / d.y;
            if (t > limit) return false;
            *distance = t;
            *sector_id = 1;
            return true;
        }
        return false;
    }
    int rays = 0;
};

class recording_occlusion : public sound_occlusion_loader {
  public:
    explicit recording_occlusion(bool accept) : accept_(accept) {}
    bool load_occlusion(const uint8_t* data, uint32_t size) override {
        calls.push_back(data ? std::string(reinterpret_cast<const char*>(data), size) : "<none>");
        return accept_;
    }
    std::vector<std::string> calls;

  private:
    bool accept_;
};

// Builds a left-to-right product for row vectors, view first and projection second. Up is fixed at
// +y, so dir must not be vertical.
matrix view_projection(const vec3f& eye, const vec3f& dir) {
    matrix v;
    matrix::build_view(v, eye, dir, vec3f{0, 1, 0});
    // Half the vertical field of view is 0.5 radians, and the horizontal scale is narrowed for a
    // 16:9 picture.
    const float n = 0.1f, f = 100.0f, ys = 1.0f / std::tan(0.5f), xs = ys / (16.0f / 9.0f);
    matrix p{};
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    // Together with the -n * f / (f - n) term this maps depth n to 0 and depth f to 1 after the
    // divide by w, which is the view-space z.
    p.m[2][2] = f / (f - n);
    p.m[2][3] = 1;
    p.m[3][2] = -n * f / (f - n);
    return matrix_mul(v, p);
}

bool registered(const render_context& c, uint32_t sector_id) {
    // The low four bits choose the bucket, so ids 1 and 17 share one and the full id still has to
    // be compared.
    const sector_bucket& b = c.buckets[sector_id & 15];
    for (uint16_t i = 0; i < b.count; ++i)
        if (b.pairs[i].sector == sector_id) return true;
    return false;
}

// Two rooms that touch at x = 0, with model and sector indices in step: 0 is A, 1 is B. A test
// loads a portal file, and the first update() then links the portals by casting rays into the
// collision.
struct two_rooms : ::testing::Test {
    void SetUp() override {
        models.push_back(room(-10, 0));
        models.push_back(room(0, 10));
    }
    void load(const bytes& portals_file, sound_occlusion_loader* sound = nullptr) {
        level = level_with_sectors({0, 1});
        memory_reader lr(level.data(), int32_t(level.size()));
        memory_reader pr(portals_file.data(), int32_t(portals_file.size()));
        // Must come before the first update(), because linking asks this collision which room lies
        // on either side of a door.
        s.set_collision(&collision);
        s.load(&lr, &pr, models, sound);
    }
    bytes one_door() {
        bytes f = version_record(2);
        chunk(f, 0, portal_payload(2, doorway));
        return f;
    }
    // Walks the portals from the camera's sector for an eye looking along dir.
    void walk(render_context& c, const vec3f& eye, const vec3f& dir, float near_plane = 0.1f) {
        sector_camera cam;
        cam.position = eye;
        cam.near_plane = near_plane;
        s.update(cam, 0);
        c.eye = {eye.x, eye.y, eye.z, 0};
        c.camera_position = {eye.x, eye.y, eye.z, 1};
        c.view_proj = view_projection(eye, dir);
        frustum::from_matrix(c.view, c.view_proj, 0x1F);
        frustum::select_test(c.view);
        c.start_sector = s.camera_sector();
        c.clear_walk();
        s.traverse(c.start_sector, c, c.view);
    }

    u_vector<ref_ptr<visual>> models;
    bytes level;
    two_rooms_collision collision;
    // Declared last and so destroyed first, while the collision it points to still exists.
    sectors s;
};

// One row of the record test; what appears in the failure message.
struct portal_case {
    const char* what;
    uint32_t version;
    std::vector<vec3f> pts;
    bool ok;
};

class portal_record : public ::testing::TestWithParam<portal_case> {};

TEST_P(portal_record, reads_or_refuses_by_vertex_count_and_version) {
    const portal_case& k = GetParam();
    test_support::log_recorder log;
    // Flag 7 is written on purpose: the portal keeps it as 1.
    const bytes payload = portal_payload(k.version, k.pts, "gate", 7);
    memory_reader r(payload.data(), int32_t(payload.size()));
    portal p;
    ASSERT_EQ(p.read(r, 3, k.version), k.ok) << k.what;
    if (!k.ok) {
        // The refusal must name the index passed to read(), so a bad record can be found in its
        // file.
        EXPECT_TRUE(log.contains("portal 3")) << k.what;
        return;
    }
    EXPECT_EQ(p.vertex_count, k.pts.size());
    EXPECT_EQ(p.id, 3);
    EXPECT_EQ(p.file_flag, k.version >= 1 ? 1 : 0);
    EXPECT_EQ(std::string(p.name.c_str() ? p.name.c_str() : ""), k.version >= 2 ? "gate" : "");
    // The vertex order sets the direction: (0, 2, 0) x (0, 0, 2) = (4, 0, 0), hence +x. The plane
    // runs through the origin, so its distance is 0.
    EXPECT_NEAR(p.normal.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.plane_d, 0.0f, 1e-5f);
    EXPECT_NEAR(p.sphere.y, 1.0f, 1e-5f);
    // The centre is (0, 1, 0). The doorway's corners are one unit away on both axes, giving
    // sqrt(2), while the rings are unit circles and give 1.
    EXPECT_NEAR(p.sphere.w, k.pts.size() == 4 ? std::sqrt(2.0f) : 1.0f, 1e-5f);
    EXPECT_EQ(p.factor, 1.0f);
}

// n points on a unit circle in the plane x = 0 around (0, 1, 0). They start at z = -1 and rise
// first, the same winding as the doorway, so the normal is +x as well.
std::vector<vec3f> ring(int n) {
    std::vector<vec3f> v;
    for (int i = 0; i < n; ++i) {
        const float a = float(i) * 6.2831853f / float(n);
        v.push_back({0, 1 + std::sin(a), -std::cos(a)});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(versions, portal_record,
                         ::testing::Values(portal_case{"version 0 fills the payload", 0, doorway, true},
                                           portal_case{"version 1 ends in a flag", 1, doorway, true},
                                           portal_case{"version 2 counts, names and flags", 2, doorway, true},
                                           portal_case{"eight vertices fit the record", 2, ring(8), true},
                                           portal_case{"nine do not", 2, ring(9), false},
                                           portal_case{"twelve do not", 0, ring(12), false},
                                           portal_case{
                                               "two make no polygon", 2, {{0, 0, 0}, {0, 1, 0}}, false}));

TEST(portal_record_damage, short_payloads_are_refused) {
    bytes full = portal_payload(2, doorway);
    // For the 61-byte record the cuts fall inside the count (2), inside the second vertex (20),
    // right behind the last vertex with the name gone (52), and inside the flag (59).
    for (size_t cut : {size_t(2), size_t(20), full.size() - 9, full.size() - 2}) {
        bytes b(full.begin(), full.begin() + long(cut));
        memory_reader r(b.data(), int32_t(b.size()));
        portal p;
        EXPECT_FALSE(p.read(r, 0, 2)) << "cut at " << cut;
    }
}

TEST_F(two_rooms, links_the_door_to_the_rooms_on_its_sides_in_the_first_frame) {
    load(one_door());
    ASSERT_EQ(s.portal_count(), 1u);
    ASSERT_EQ(s.sector_count(), 2u);
    EXPECT_EQ(s.default_sector(), s.sector_by_id(0)) << "equal volumes: the first";
    // Loading alone leaves the portals unlinked; the first update() does it, since the sides are
    // found by rays.
    EXPECT_FALSE(s.linked());
    EXPECT_TRUE(s.has_portal_mesh());
    s.update(sector_camera{{-5, 1, 0}, 0.1f, 100.0f}, 0x80);
    EXPECT_TRUE(s.linked());
    EXPECT_EQ(s.feature_copy(), 0x80u);
    const portal* p = s.portal_at(0);
    // Front is the side the normal points to. The doorway's normal is +x, so front is B and back
    // is A.
    EXPECT_EQ(p->front, s.sector_by_id(1));
    EXPECT_EQ(p->back, s.sector_by_id(0));
    ASSERT_EQ(s.sector_by_id(0)->portals.size(), 1u);
    ASSERT_EQ(s.sector_by_id(1)->portals.size(), 1u);
    EXPECT_EQ(s.camera_sector(), s.sector_by_id(0));
    EXPECT_EQ(p->camera_flag, 0) << "the camera is far from the door";
}

TEST_F(two_rooms, a_side_no_probe_finds_becomes_the_default_sector) {
    collision.rays = 0;
    bytes f = version_record(2);
    // A door out in the void beyond the rooms: no ray finds any floor.
    std::vector<vec3f> far_door;
    // Shifted to x = 50, past the |x| <= 10 where the collision answers.
    for (const vec3f& v : doorway)
        far_door.push_back({v.x + 50, v.y, v.z});
    chunk(f, 0, portal_payload(2, far_door));
    load(f);
    s.update(sector_camera{{-5, 1, 0}, 0.1f, 100.0f}, 0);
    EXPECT_EQ(s.portal_at(0)->front, s.default_sector());
    EXPECT_EQ(s.portal_at(0)->back, s.default_sector());
    // That is at least 600 rays. Passes with another mask count too, because the counter runs
    // before the mask check.
    EXPECT_GE(collision.rays, 3 * 2 * 10 * 10) << "three passes, two sides, ten steps of ten rays";
}

TEST_F(two_rooms, points_find_their_sector_below_above_or_none) {
    load(one_door());
    s.update(sector_camera{{-5, 1, 0}, 0.1f, 100.0f}, 0);
    const struct {
        vec3f p;
        int sector;
    } cases[] = {
        {{-3, 1, 0}, 0},  // floor of A below
        {{3, 1, 0}, 1},   // floor of B below
        {{6, 1, 0}, 1},   // over the hole: the ceiling above
        {{40, 1, 0}, -1}, // nothing anywhere
    };
    // The lookup tries downwards first and upwards second. At x = 6 the downward ray falls through
    // the hole and the ceiling answers with sector 1; at x = 40 both miss, and the result is null,
    // not the default sector.
    trimesh_query q;
    for (const auto& k : cases) {
        const sector* got = s.sector_at(q, k.p);
        EXPECT_EQ(got ? int(got->id) : -1, k.sector) << k.p.x;
    }
}

TEST_F(two_rooms, a_missing_portal_file_links_at_once_and_tells_the_sound_side) {
    recording_occlusion sound(true);
    level = level_with_sectors({0, 1});
    memory_reader lr(level.data(), int32_t(level.size()));
    // Calls the sectors directly, because the fixture's load() always passes a portal reader. With
    // no portals there is nothing to probe, so linking does not wait for an update(), and the
    // sound side gets one call without data.
    s.load(&lr, nullptr, models, &sound);
    EXPECT_TRUE(s.linked());
    EXPECT_FALSE(s.has_portal_mesh());
    EXPECT_EQ(s.portal_count(), 0u);
    ASSERT_EQ(sound.calls.size(), 1u);
    EXPECT_EQ(sound.calls[0], "<none>");
}

TEST_F(two_rooms, refused_occlusion_is_logged_and_the_portals_still_load) {
    test_support::log_recorder log;
    recording_occlusion sound(false);
    bytes f = version_record(2);
    // These bytes must not reach the sound loader: the single recorded call is the payload of
    // 0xFFFC.
    chunk(f, 0xFFFE, bytes{1, 2, 3});
    chunk(f, 0xFFFC, bytes{'o', 'c', 'c'});
    chunk(f, 0, portal_payload(2, doorway));
    load(f, &sound);
    EXPECT_TRUE(log.has_line("! Invalid version of sound occlusion."));
    ASSERT_EQ(sound.calls.size(), 1u);
    EXPECT_EQ(sound.calls[0], "occ");
    EXPECT_EQ(s.portal_count(), 1u);
}

TEST_F(two_rooms, bad_records_are_refused_and_the_rest_loads) {
    test_support::log_recorder log;
    bytes f = version_record(2);
    // A refused record still uses up its index. Dropping the slot would shift later portals away
    // from their ids. Record 5 arrives where 2 is due and gets no slot, which leaves a count of 2.
    chunk(f, 0, portal_payload(2, ring(9))); // refused, keeps slot 0
    chunk(f, 1, portal_payload(2, doorway)); // still portal 1
    chunk(f, 5, portal_payload(2, doorway)); // out of order
    load(f);
    ASSERT_EQ(s.portal_count(), 2u);
    EXPECT_EQ(s.portal_at(0)->vertex_count, 0);
    EXPECT_EQ(s.portal_at(1)->vertex_count, 4);
    EXPECT_TRUE(log.contains("portal 5 refused"));
    s.update(sector_camera{{-5, 1, 0}, 0.1f, 100.0f}, 0);
    EXPECT_EQ(s.sector_by_id(0)->portals.size(), 1u) << "the empty slot is never linked";

    // Past the limits of the traversal's bit sets, and a model index past the table.
    bytes many = version_record(0);
    for (uint32_t i = 0; i < 260; ++i)
        chunk(many, i, portal_payload(0, doorway));
    // 130 sectors against a limit of 128, and 260 portals above against 256. Sector 2 names model
    // 9 of a table of 2: it keeps its place without geometry, and sector 3 after it is unaffected.
    std::vector<uint32_t> model_of(130, 0);
    model_of[2] = 9;
    level = level_with_sectors(model_of);
    memory_reader lr(level.data(), int32_t(level.size()));
    memory_reader pr(many.data(), int32_t(many.size()));
    log.clear();
    // Loading again on the same object replaces its contents; the last load below goes from 256
    // portals to 0.
    s.load(&lr, &pr, models, nullptr);
    EXPECT_EQ(s.portal_count(), 256u);
    EXPECT_EQ(s.sector_count(), 128u);
    EXPECT_TRUE(log.contains("at most 256 portals"));
    EXPECT_TRUE(log.contains("sectors past 128 refused"));
    EXPECT_TRUE(log.contains("sector 2 names model 9 of 2"));
    EXPECT_FALSE(s.sector_by_id(2)->geometry);
    EXPECT_TRUE(s.sector_by_id(3)->geometry);

    // A record running past the file ends the read there.
    bytes cut = one_door();
    // The portal's header still promises 61 bytes where 58 are left.
    cut.resize(cut.size() - 3);
    log.clear();
    load(cut);
    EXPECT_EQ(s.portal_count(), 0u);
    EXPECT_TRUE(log.contains("runs past the file"));
}

TEST_F(two_rooms, the_walk_sees_the_next_room_through_the_door_unless_it_is_closed) {
    load(one_door());
    // A factor of 0 closes the door, and discard rejects doors that look too small. In the last
    // two rows the camera is 0.05 from the door with the near plane at 0.1, so the portal is
    // marked as holding the camera; the walk then goes through even when closed, tiny or behind
    // the view.
    const struct {
        const char* what;
        float factor;
        float discard;
        vec3f eye, dir;
        bool sees_b;
    } cases[] = {
        {"looking at the door", 1.0f, 0.0f, {-5, 1, 0}, {1, 0, 0}, true},
        {"looking away", 1.0f, 0.0f, {-5, 1, 0}, {-1, 0, 0}, false},
        {"closed door", 0.0f, 0.0f, {-5, 1, 0}, {1, 0, 0}, false},
        {"door too small", 1.0f, 1.0f, {-5, 1, 0}, {1, 0, 0}, false},
        {"closed door, camera in the doorway", 0.0f, 0.0f, {-0.05f, 1, 0}, {-1, 0, 0}, true},
        {"tiny door, camera in the doorway", 1.0f, 1e9f, {-0.05f, 1, 0}, {-1, 0, 0}, true},
    };
    for (const auto& k : cases) {
        s.set_portal_factor(0, k.factor);
        // A fresh context per row, so nothing registered or visited carries over, while the
        // sectors and the door factor are shared and set anew.
        render_context c;
        c.discard_size = k.discard;
        walk(c, k.eye, k.dir);
        ASSERT_EQ(c.start_sector, s.sector_by_id(0)) << k.what;
        EXPECT_TRUE(registered(c, 0)) << k.what;
        EXPECT_EQ(registered(c, 1), k.sees_b) << k.what;
        EXPECT_EQ(c.portal_visited(0), k.sees_b) << k.what;
        EXPECT_EQ(s.portal_at(0)->camera_flag, 0) << k.what << ": cleared by the walk or never set";
    }
}

TEST_F(two_rooms, the_portal_query_list_stops_at_forty) {
    bytes f = version_record(2);
    // 64 small windows in the wall between the rooms, all in view.
    for (uint32_t i = 0; i < 64; ++i) {
        // Eight rows of eight: centres run from y = 0.2 to 2.3 and z = -2 to 1.5, and h = 0.1
        // leaves gaps between neighbours. The eye at z = -0.25 faces the middle column gap.
        const float y = 0.2f + 0.3f * float(i / 8), z = -2.0f + 0.5f * float(i % 8), h = 0.1f;
        chunk(
            f, i,
            portal_payload(2, {{0, y - h, z - h}, {0, y + h, z - h}, {0, y + h, z + h}, {0, y - h, z + h}}));
    }
    load(f);
    render_context c;
    c.flags = rctx_portal_queries;
    // A huge query size lets the small windows qualify for the list, so its limit of 40 is what
    // stops it, and a cut-off of 0 keeps them passable. A full list must not end the walk: room B
    // is still reached.
    c.portal_query_size = 1e9f;
    c.portal_cutoff_size = 0.0f;
    walk(c, {-8, 1, -0.25f}, {1, 0, 0});
    EXPECT_EQ(c.portal_query_count, 40);
    for (uint16_t i = 0; i < c.portal_query_count; ++i)
        EXPECT_LT(c.portal_queries[i].factor, 65535 / 2) << "small windows have small factors";
    EXPECT_TRUE(registered(c, 1));

    // Past the cut-off nothing goes through, and the list still records them.
    render_context cut;
    cut.flags = rctx_portal_queries;
    cut.portal_query_size = 1e9f;
    cut.portal_cutoff_size = 1e9f;
    walk(cut, {-8, 1, -0.25f}, {1, 0, 0});
    EXPECT_EQ(cut.portal_query_count, 40);
    EXPECT_FALSE(registered(cut, 1));
}

// The same fixture under its own suite name, so a filter can pick out the threaded tests.
struct two_rooms_mt : two_rooms {};

TEST_F(two_rooms_mt, views_walk_side_by_side_each_with_its_own_context) {
    load(one_door());
    // The camera stands in the doorway, so every walk reads and clears the shared camera flag.
    s.update(sector_camera{{-0.05f, 1, 0}, 0.1f, 100.0f}, 0);
    const vec3f eye{-0.05f, 1, 0};
    const matrix vp = view_projection(eye, {1, 0, 0});
    // One slot per thread, written by that thread and read after join(), so the counts need no
    // lock.
    int seen[4] = {};
    std::vector<std::thread> views;
    for (int t = 0; t < 4; ++t)
        views.emplace_back([&, t] {
            // update() has run once before the threads start, as it changes the shared sectors.
            // Walks that come after the camera flag is cleared must still see B through the door,
            // which is why the eye looks at it.
            for (int i = 0; i < 50; ++i) {
                render_context c;
                c.eye = {eye.x, eye.y, eye.z, 0};
                c.view_proj = vp;
                frustum::from_matrix(c.view, vp, 0x1F);
                frustum::select_test(c.view);
                c.start_sector = s.sector_by_id(0);
                c.clear_walk();
                s.traverse(c.start_sector, c, c.view);
                seen[t] += registered(c, 1);
            }
        });
    for (std::thread& v : views)
        v.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(seen[t], 50) << "view " << t;
}

TEST(portal_frustum, twelve_vertices_are_clipped_through_their_bounding_rectangle) {
    clip_polygon poly;
    for (const vec3f& v : ring(12))
        poly.v[poly.count++] = {v.x, v.y, v.z, 1};
    const vec3f eye{-5, 1, 0};
    frustum f;
    // The polygon is changed in place: the call replaces its twelve vertices with the rectangle's
    // four.
    ASSERT_TRUE(sectors::portal_frustum(f, poly, eye, view_projection(eye, {1, 0, 0})));
    EXPECT_EQ(poly.count, 4);
    EXPECT_EQ(f.count, 5) << "four edges and the far plane";
    // A corner of the rectangle lies outside the ring but inside the frustum.
    const vec3f corner{0, 1.95f, 0.95f}, outside{0, 2.2f, 0};
    const vec3f beyond_corner = corner + (corner - eye) * 0.5f;
    EXPECT_TRUE(f.sphere_test(f, vec4f{beyond_corner.x, beyond_corner.y, beyond_corner.z, 0}));
    EXPECT_FALSE(f.sphere_test(f, vec4f{outside.x, outside.y, outside.z, 0}));
    // The eye's side does not matter: from behind, the same polygon makes a frustum too.
    frustum g;
    clip_polygon again;
    for (const vec3f& v : ring(6))
        again.v[again.count++] = {v.x, v.y, v.z, 1};
    ASSERT_TRUE(sectors::portal_frustum(g, again, {5, 1, 0}, view_projection({5, 1, 0}, {-1, 0, 0})));
    // Six vertices are few enough to keep: six edge planes and the far plane.
    EXPECT_EQ(g.count, 7);
    EXPECT_TRUE(g.sphere_test(g, vec4f{-3, 1, 0, 0}));
    EXPECT_FALSE(g.sphere_test(g, vec4f{-3, 5, 0, 0}));

    clip_polygon line;
    line.v[0] = {0, 0, 0, 1}, line.v[1] = {0, 1, 0, 1}, line.v[2] = {0, 2, 0, 1};
    line.count = 3;
    // Three points on one line enclose no area, so no frustum can be made.
    EXPECT_FALSE(sectors::portal_frustum(g, line, eye, view_projection(eye, {1, 0, 0})));
}

TEST(render_context_limits, registrations_past_the_bucket_or_the_frustums_are_dropped) {
    render_context c;
    frustum f;
    sector a, b;
    a.id = 1;
    b.id = 17; // same bucket as 1
    // 20 + 10 registrations go to bucket 1, which holds 24. Repeats of a sector are not merged,
    // and a dropped registration must not use up a frustum, so both counts stop at 24.
    for (int i = 0; i < 30; ++i)
        c.register_sector(i < 20 ? a : b, f);
    EXPECT_EQ(c.buckets[1].count, 24);
    EXPECT_EQ(c.portal_frustum_count, 24u);
    sector others[16];
    for (uint32_t i = 0; i < 16; ++i) {
        // Ids 2 to 9, twice each, keep clear of the full bucket. Eight of the sixteen fit before
        // the 32 frustums run out, and the bucket totals must agree with that.
        others[i].id = 2 + i % 8;
        c.register_sector(others[i], f);
    }
    EXPECT_EQ(c.portal_frustum_count, 32u);
    uint32_t filed = 0;
    for (const sector_bucket& k : c.buckets)
        filed += k.count;
    EXPECT_EQ(filed, 32u);
}

} // namespace
