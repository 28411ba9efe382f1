/*
 * Loads the level's rooms and the polygons between them, links the two, and finds which rooms a
 * view reaches. Loading fills both tables and builds one triangle mesh of all portals, but leaves
 * the portal sides empty; the first update finds them by casting rays, so it must run before any
 * walk. Each update also looks up the camera's sector and flags the portals around the camera. The
 * walk then recurses from sector to sector with an ever narrower frustum, writing its results into
 * the caller's context. The tables are shared by all walks, and the flags are the one part of them
 * that a walk writes.
 */
#include "urender/scene/sectors.h"

#include <cmath>
#include <cstring>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "physics/world/forms/mesh_builders.h"
#include "urender/models/visual.h"
#include "urender/scene/render_context.h"
#include "urender/settings/render_services.h"

namespace {

// Portal records use their index as id, so these ids at the top of the 16-bit range cannot meet
// one: at most 256 portals are accepted.
constexpr uint32_t rec_version = 0xFFFF;
constexpr uint32_t rec_skip_1 = 0xFFFE;
constexpr uint32_t rec_skip_2 = 0xFFFD;
constexpr uint32_t rec_occlusion = 0xFFFC;
constexpr uint32_t level_chunk_sectors = 8;
constexpr uint32_t sector_geometry_record = 2;

// A zero vector comes back unchanged instead of dividing by zero, so a degenerate triangle adds
// nothing when normals are summed.
vec3f normalised(vec3f v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// The camera flag is cleared by traversals that may run side by side.
uint8_t load_flag(const uint8_t& f) {
    // Relaxed order is enough because no other data is published through the flag; the atomic
    // access only keeps side-by-side walks from racing on the byte.
    return __atomic_load_n(&f, __ATOMIC_RELAXED);
}
void store_flag(uint8_t& f, uint8_t v) {
    __atomic_store_n(&f, v, __ATOMIC_RELAXED);
}

// (p0 - p1) x (p0 - p2), with the second diagonal added for a polygon whose first three points are
// nearly in line; false when the polygon has no usable normal.
bool polygon_normal(const clip_polygon& poly, vec3f& n) {
    const vec3f p0 = xyz(poly.v[0]), p1 = xyz(poly.v[1]), p2 = xyz(poly.v[2]);
    n = cross(p0 - p1, p0 - p2);
    // The squared length of the cross product is compared: legs of 0.1 at a right angle give
    // 0.0001 and pass, legs of 0.01 give 0.00000001 and count as degenerate.
    if (dot(n, n) < 0.0000001f) {
        if (poly.count < 4) return false;
        n = n + cross(p1 - p2, p1 - xyz(poly.v[3]));
        if (dot(n, n) < 0.0000001f) return false;
    }
    n = normalised(n);
    return true;
}

} // namespace

// On failure some members may already be set, so the caller must reset the portal. On success both
// sides are still null, since only the first update can find them.
bool portal::read(memory_reader& r, uint16_t record_id, uint32_t version) {
    uint32_t count = 0;
    const uint32_t size = uint32_t(r.remaining());
    if (version == 0) {
        // The oldest layout holds nothing but points of 12 bytes, so the size gives the count: 48
        // bytes are 4 vertices.
        count = size / 12;
    } else if (version == 1) {
        // Version 1 adds a 4-byte flag after the points: 52 bytes give (52 - 4) / 12 = 4 vertices.
        // Later versions also carry a name of varying length, so they must store the count.
        count = size >= 4 ? (size - 4) / 12 : 0;
    } else if (!r.read_u32(&count)) {
        log_printf("! [render] portal %u: damaged record", record_id);
        return false;
    }
    // This must come before the points are read, because the count comes from the file and the
    // array below holds max_vertices points.
    if (count < 3 || count > max_vertices) {
        log_printf("! [render] portal %u: %u vertices refused (3 to %u)", record_id, count, max_vertices);
        return false;
    }
    vec3f pts[max_vertices];
    if (!r.read(pts, count * 12)) {
        log_printf("! [render] portal %u: damaged record", record_id);
        return false;
    }
    if (version >= 2) {
        const uint8_t* at = r.data + r.pos;
        const void* nul = std::memchr(at, 0, size_t(r.remaining()));
        const uint32_t len = nul ? uint32_t(static_cast<const uint8_t*>(nul) - at) : 0;
        if (!nul) {
            log_printf("! [render] portal %u: damaged record", record_id);
            return false;
        }
        char text[256];
        // The copy is cut to 255 characters, but the reader skips the full length and the
        // terminator, otherwise the flag after a long name would be read from the middle of the
        // text.
        const uint32_t n = len < sizeof text - 1 ? len : uint32_t(sizeof text - 1);
        std::memcpy(text, r.data + r.pos, n);
        text[n] = 0;
        r.skip(len + 1);
        name = str_shared(text);
    }
    if (version >= 1) {
        uint32_t flag = 0;
        if (!r.read_u32(&flag)) {
            log_printf("! [render] portal %u: damaged record", record_id);
            return false;
        }
        file_flag = flag != 0;
    }
    vec3f c{0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
        c = c + pts[i];
    // The sphere is centred on the mean of the vertices and reaches the farthest one. It encloses
    // the polygon but need not be the smallest such sphere.
    c = c * (1.0f / float(count));
    float r2 = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const vec3f d = pts[i] - c;
        if (dot(d, d) > r2) r2 = dot(d, d);
    }
    sphere = {c.x, c.y, c.z, std::sqrt(r2)};
    for (uint32_t i = 0; i < count; ++i)
        vertices[i] = {pts[i].x, pts[i].y, pts[i].z, 1.0f};
    vertex_count = uint16_t(count);
    vec3f n{0, 0, 0};
    // Each triangle of the fan around the first vertex adds a unit normal, so small and large
    // triangles weigh the same in the mean of a polygon that is not quite flat.
    for (uint32_t j = 2; j < count; ++j)
        n = n + normalised(cross(pts[j - 1] - pts[0], pts[j] - pts[j - 1]));
    normal = normalised(n * (1.0f / float(count - 2)));
    plane_d = -dot(normal, pts[0]);
    front = back = nullptr;
    camera_flag = 0;
    factor = 1.0f;
    id = record_id;
    return true;
}

sectors::sectors() = default;

sectors::~sectors() {
    unload();
}

// Replaces whatever was loaded before. Pointers to sectors are taken only once the sector table is
// complete, because growing it could move its elements.
void sectors::load(memory_reader* level, memory_reader* file, const u_vector<ref_ptr<visual>>& models,
                   sound_occlusion_loader* sound) {
    unload();
    portals_.reserve(32);
    if (!file) {
        if (sound) sound->load_occlusion(nullptr, 0);
    } else {
        uint32_t version = 0;
        const uint8_t* bytes = file->data;
        const uint32_t size = uint32_t(file->size);
        uint32_t at = 0;
        while (at + 8 <= size) {
            uint32_t id = 0, payload = 0;
            std::memcpy(&id, bytes + at, 4);
            std::memcpy(&payload, bytes + at + 4, 4);
            at += 8;
            // Written as a subtraction so that a huge payload size cannot wrap around; the loop
            // condition guarantees that at is not past size here.
            if (payload > size - at) {
                log_printf("! [render] level.portals: record %u runs past the file", id);
                break;
            }
            memory_reader rec(bytes + at, int32_t(payload));
            at += payload;
            if (id == rec_version) {
                // The version applies to the portal records after this one; those before it are
                // read as version 0.
                if (!rec.read_u32(&version)) log_printf("! [render] level.portals: damaged version record");
            } else if (id == rec_skip_1 || id == rec_skip_2) {
            } else if (id == rec_occlusion) {
                if (sound && !sound->load_occlusion(rec.data, payload))
                    log_printf("! Invalid version of sound occlusion.");
            } else if (portals_.size() >= max_portals) {
                log_printf("! [render] level.portals: portal %u refused (at most %u portals)", id,
                           max_portals);
            } else if (id != portals_.size()) {
                // Ids must count up from 0 without a gap, since an id is used as an index
                // everywhere else. If 4 is expected and 5 arrives, 5 is refused and so are its
                // successors until a 4 turns up.
                log_printf("! [render] level.portals: portal %u refused (expected %u)", id, portals_.size());
            } else {
                portal* p = portals_.emplace_back();
                if (!p) break;
                // A refused record keeps its slot, empty, so that later ids still index their portal.
                if (!p->read(rec, uint16_t(id), version)) {
                    *p = portal();
                    // The empty slot has no vertices, which keeps it out of the mesh, the linking
                    // and the walk.
                    p->id = uint16_t(id);
                    p->factor = 0.0f;
                }
            }
        }
    }
    build_mesh();

    sectors_.reserve(32);
    if (level) {
        if (ref_ptr<memory_reader> list = level->open_chunk(level_chunk_sectors)) {
            for (uint32_t i = 0;; ++i) {
                ref_ptr<memory_reader> sub = list->open_chunk(i);
                if (!sub) break;
                if (i >= max_sectors) {
                    log_printf("! [render] level: sectors past %u refused", max_sectors);
                    break;
                }
                sector* s = sectors_.emplace_back();
                if (!s) break;
                // The slot is kept even when the geometry record below turns out unusable, so a
                // sector's id stays equal to its index.
                s->id = i;
                uint32_t k = 0;
                if (sub->find_chunk(sector_geometry_record) < 4 || !sub->read_u32(&k)) {
                    log_printf("! [render] level: sector %u has no geometry record", i);
                } else if (k >= models.size()) {
                    log_printf("! [render] level: sector %u names model %u of %u", i, k, models.size());
                } else {
                    s->geometry = models[k];
                }
            }
        }
    }
    default_ = nullptr;
    // Starting below zero lets a sector without geometry, whose volume counts as 0, become the
    // default when there is nothing larger. The default is therefore null only when there are no
    // sectors; among equal volumes the first wins.
    float best = -1.0f;
    for (sector& s : sectors_) {
        float v = 0.0f;
        if (s.geometry) {
            const vec4f d = s.geometry->box_max - s.geometry->box_min;
            v = d.x * d.y * d.z;
        }
        if (v > best) {
            best = v;
            default_ = &s;
        }
    }
    camera_sector_ = nullptr;
    // Without portals there is nothing to link. Otherwise linking waits for the first update, when
    // the collision its rays need is expected to be there.
    linked_ = portals_.empty() ? 1 : 0;
}

// Cuts each portal into a triangle fan and tags every triangle with the portal's index, which ray
// and box hits later return as their attribute. Without a single accepted triangle the mesh stays
// null, and its users test for that.
void sectors::build_mesh() {
    list_mesh_builder b;
    bool any = false;
    for (uint32_t i = 0; i < portals_.size(); ++i) {
        const portal& p = portals_[i];
        for (uint32_t j = 2; j < p.vertex_count; ++j)
            any = b.add_triangle_raw(xyz(p.vertices[0]), xyz(p.vertices[j - 1]), xyz(p.vertices[j]), i,
                                     0.00001f) ||
                  any;
    }
    if (!any) return;
    mesh_ = new trimesh();
    mesh_->build(b.vertices(), b.vertex_count(), b.triangles(), b.triangle_count());
    b.clear();
}

// The portals' side pointers and the two sector pointers all point into the sector table, so none
// of them may be used after this.
void sectors::unload() {
    linked_ = 0;
    delete mesh_;
    mesh_ = nullptr;
    camera_sector_ = nullptr;
    default_ = nullptr;
    sectors_.free();
    portals_.free();
}

void sectors::set_portal_factor(uint16_t portal_id, float f) {
    if (portal_id < portals_.size()) portals_[portal_id].factor = f;
}

void sectors::update(const sector_camera& camera, uint32_t feature_flags) {
    // Stored first because the rays below take their length from this camera's view distance.
    camera_ = camera;
    if (!linked_ && !portals_.empty()) {
        // A ray that hits a linked portal can answer with that portal's side, so every side found
        // helps the remaining ones. A side missed in the first pass may be found in the second or
        // third.
        for (int pass = 0; pass < 3; ++pass) {
            for (portal& p : portals_) {
                if (p.vertex_count < 3) continue;
                if (!p.front) p.front = probe_side(p, p.normal);
                if (!p.back) p.back = probe_side(p, p.normal * -1.0f);
            }
        }
        for (portal& p : portals_) {
            if (p.vertex_count < 3) continue;
            // Sides that no ray could settle fall back to the largest sector.
            if (!p.front) p.front = default_;
            if (!p.back) p.back = default_;
            if (p.front) p.front->portals.push_back(p.id);
            // With the same sector on both sides the portal is listed once.
            if (p.back && p.back != p.front) p.back->portals.push_back(p.id);
        }
        linked_ = 1;
        render_progress("first-frame");
    }
    feature_copy_ = feature_flags & 0x80;
    // When the lookup finds nothing, the sector of the last successful one stays in use.
    if (sector* s = sector_at(query_, camera.position)) camera_sector_ = s;
    if (mesh_) {
        // The box reaches just past the near plane distance: 0.1 gives 0.101.
        const float h = camera.near_plane + 0.001f;
        query_.box_flags = 0;
        trimesh_box_query(query_, *mesh_, camera.position, vec3f{h, h, h});
        for (const trimesh_hit& hit : query_.results)
            if (hit.attribute < portals_.size()) store_flag(portals_[hit.attribute].camera_flag, 1);
    }
}

// Steps away from the portal's centre along d and, at each step, sends ten rays in a circle, 36
// degrees apart. As d is the portal's normal or its opposite, the rays run parallel to the polygon
// and meet the surroundings on that side. The first step where any ray finds a sector decides by
// majority; a tie goes to the lowest id.
sector* sectors::probe_side(const portal& p, const vec3f& d) {
    const vec3f centre = xyz(p.sphere);
    vec4f dir{d.x, d.y, d.z, 0.0f}, up{}, side{};
    make_basis_from_dir(dir, up, side);
    const vec3f axis = xyz(dir), s0 = xyz(side), s1 = cross(axis, s0);
    for (int k = 1; k <= 10; ++k) {
        const float t = 0.1f * float(k);
        // The distance grows with the square of t, so the first steps stay close to the portal: a
        // radius of 4 gives 0.02 at the first step and 2 at the last.
        const vec3f at = centre + axis * (std::sqrt(p.sphere.w) * t * t);
        uint32_t votes[max_sectors] = {};
        bool any = false;
        for (int j = 0; j < 10; ++j) {
            const float a = float(j) * 0.1f * 6.28318530718f;
            const vec3f ray = s0 * std::cos(a) + s1 * std::sin(a);
            if (sector* s = ray_sector(query_, at, ray, true)) {
                ++votes[s->id];
                any = true;
            }
        }
        if (!any) continue;
        uint32_t best = 0;
        for (uint32_t i = 1; i < sectors_.size(); ++i)
            if (votes[i] > votes[best]) best = i;
        return &sectors_[best];
    }
    return nullptr;
}

// The first ray with an answer wins, so the order is a priority: down then up with the first
// collision mask, and only then up and down with the second.
sector* sectors::sector_at(trimesh_query& q, const vec3f& p) const {
    q.ray_flags = trimesh_ray_nearest;
    const vec3f down{0, -1, 0}, up{0, 1, 0};
    if (sector* s = ray_sector(q, p, down, true)) return s;
    if (sector* s = ray_sector(q, p, up, true)) return s;
    if (sector* s = ray_sector(q, p, up, false)) return s;
    return ray_sector(q, p, down, false);
}

// Asks both the portal mesh and the level collision, and lets the nearer hit name the sector. Null
// when neither knows one.
sector* sectors::ray_sector(trimesh_query& q, const vec3f& p, const vec3f& dir, bool first_mask) const {
    float limit = camera_.view_distance;
    sector* portal_answer = nullptr;
    float portal_distance = 0.0f;
    bool portal_hit = false;
    if (mesh_) {
        q.ray_flags = trimesh_ray_nearest;
        trimesh_ray_query(q, *mesh_, vec4f{p.x, p.y, p.z, 1.0f}, vec4f{dir.x, dir.y, dir.z, 0.0f}, limit);
        const trimesh_hit* first = nullptr;
        for (const trimesh_hit& h : q.results)
            if (!first || h.distance < first->distance) first = &h;
        if (first && first->attribute < portals_.size()) {
            const portal& pt = portals_[first->attribute];
            // The collision ray ends at the portal, so geometry behind it cannot answer. This also
            // holds for a portal whose side is not linked yet.
            limit = first->distance;
            portal_distance = first->distance;
            portal_hit = true;
            // The sector wanted is the one p stands in, so this is p's own side of the portal; the
            // walk picks the opposite side.
            portal_answer = pt.side(p) <= 0.0f ? pt.back : pt.front;
        }
    }
    sector* collision_answer = nullptr;
    float collision_distance = 0.0f;
    if (collision_) {
        float d = 0.0f;
        uint16_t id = 0xFFFF;
        if (collision_->ray(p, dir, limit, first_mask ? 1u : 0x24u, &d, &id) && id != 0xFFFF &&
            id < sectors_.size()) {
            collision_answer = const_cast<sector*>(&sectors_[id]);
            collision_distance = d;
        }
    }
    if (portal_answer && collision_answer)
        return portal_distance <= collision_distance + 0.00001f ? portal_answer : collision_answer;
    (void)portal_hit;
    return portal_answer ? portal_answer : collision_answer;
}

void sectors::traverse(const sector* s, render_context& c, const frustum& f) const {
    if (!s) return;
    // Registered before its portals are looked at, so a sector reached through several portals
    // gets one entry for each frustum.
    c.register_sector(*s, f);
    const vec3f eye = xyz(c.eye);
    for (uint16_t pid : s->portals) {
        if (pid >= portals_.size()) continue;
        portal& p = const_cast<portal&>(portals_[pid]);
        if (c.portal_visited(pid) || p.vertex_count < 3) continue;
        const bool touching = load_flag(p.camera_flag) != 0;
        const sector* other;
        if (!touching) {
            // The sector on the far side from the eye. If that is s itself, the portal would lead
            // back towards the eye, and it is skipped.
            other = p.side(eye) <= 0.0f ? p.front : p.back;
            if (!other || other == s || other == c.start_sector) continue;
        } else {
            // The camera stands in the doorway: the room beyond is seen through the whole view.
            other = p.front == s ? p.back : p.front;
            if (!other || other == c.start_sector) continue;
            c.visit_portal(pid);
            store_flag(p.camera_flag, 0);
            traverse(other, c, f);
        }
        if (f.sphere_test && !f.sphere_test(f, p.sphere)) continue;
        if (!touching) {
            const vec3f v = xyz(p.sphere) - eye;
            const float d2 = dot(v, v);
            // Estimates the portal's apparent size as cosine times squared radius over squared
            // distance, times its factor. Radius 2 at distance 10 seen head-on gives 4 / 100 =
            // 0.04, and 0.02 when turned by 60 degrees. With the eye exactly at the centre the
            // division is avoided.
            const float size = d2 > 0.0f ? std::fabs(dot(normalised(v), p.normal)) *
                                               (p.sphere.w * p.sphere.w / d2) * p.factor
                                         : p.factor;
            if (size <= c.discard_size) continue;
            if (c.flags & rctx_portal_queries) {
                if (size < c.portal_query_size && c.portal_query_count < render_context::max_portal_queries) {
                    const float k = size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);
                    // The size is stored in 16 bits, 0.5 becoming 32768, and is clamped first
                    // because a close portal can exceed 1. A full list only stops the recording.
                    // The cutoff comes afterwards, so a portal too small to walk through is still
                    // recorded.
                    c.portal_queries[c.portal_query_count++] = {pid, uint16_t(k * 65535.0f + 0.5f)};
                }
                if (size < c.portal_cutoff_size) continue;
            }
        }
        clip_polygon poly, scratch;
        // Clipping works on a copy, since other walks read the same portal.
        for (uint16_t i = 0; i < p.vertex_count; ++i)
            poly.v[i] = p.vertices[i];
        poly.count = p.vertex_count;
        clip_polygon* out = frustum::clip(f, &poly, &scratch);
        if (!out) continue;
        frustum narrowed;
        if (!portal_frustum(narrowed, *out, eye, c.view_proj)) continue;
        // Marked only once a frustum exists: a portal that is out of view on this path can still
        // be entered on another. Marking it before the recursion keeps the walk from going round
        // in circles.
        c.visit_portal(pid);
        store_flag(p.camera_flag, 0);
        traverse(other, c, narrowed);
    }
}

bool sectors::portal_frustum(frustum& out, clip_polygon& poly, const vec3f& eye, const matrix& m) {
    if (poly.count < 3) return false;
    vec3f n;
    if (!polygon_normal(poly, n)) return false;
    if (poly.count > 6) {
        // The rectangle covers the whole polygon, so the frustum can only grow and nothing visible
        // is lost. The corners are new, hence the second normal.
        simplify_portal(poly, n);
        if (!polygon_normal(poly, n)) return false;
    }
    const float d = -dot(n, xyz(poly.v[0]));
    // With the eye behind the polygon the vertex order is reversed, so the frustum is always built
    // from the same winding as seen from the eye.
    if (dot(n, eye) + d < 0.0f) {
        for (uint16_t i = 0, j = poly.count - 1; i < j; ++i, --j) {
            const vec4f t = poly.v[i];
            poly.v[i] = poly.v[j];
            poly.v[j] = t;
        }
    }
    vec3f pts[clip_polygon::max_vertices];
    for (uint16_t i = 0; i < poly.count; ++i)
        pts[i] = xyz(poly.v[i]);
    frustum::from_polygon(out, eye, pts, poly.count);
    frustum::select_test(out);
    // Taken from the matrix columns as clip z minus w, which is zero on the far plane and positive
    // beyond it. Scaling the normal to unit length makes plane distances world units.
    vec4f far_plane{m[0][2] - m[0][3], m[1][2] - m[1][3], m[2][2] - m[2][3], m[3][2] - m[3][3]};
    const float l =
        std::sqrt(far_plane.x * far_plane.x + far_plane.y * far_plane.y + far_plane.z * far_plane.z);
    if (l > 0.0f) {
        far_plane = far_plane * (1.0f / l);
        frustum::add_plane(out, far_plane);
    }
    // Chosen again because the far plane may have been added since the first choice.
    frustum::select_test(out);
    return true;
}

void sectors::simplify_portal(clip_polygon& poly, const vec3f& n) {
    // A nearly vertical normal would be almost parallel to the usual up vector and leave the view
    // without a usable side axis.
    const vec3f up = std::fabs(n.y) > 0.99f ? vec3f{1, 0, 0} : vec3f{0, 1, 0};
    matrix view, back;
    matrix::build_view(view, xyz(poly.v[0]), n, up);
    // Without an inverse the polygon is left as it was, with all its vertices.
    if (!matrix_inverse(back, view)) return;
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f, z = 0.0f;
    for (uint16_t i = 0; i < poly.count; ++i) {
        const vec3f t = transform_point(xyz(poly.v[i]), view);
        x0 = t.x < x0 ? t.x : x0;
        x1 = t.x > x1 ? t.x : x1;
        y0 = t.y < y0 ? t.y : y0;
        y1 = t.y > y1 ? t.y : y1;
        z += t.z;
    }
    // Looking along the normal, all vertices have nearly the same depth, so their mean places the
    // rectangle in the polygon's plane.
    z /= float(poly.count);
    const vec3f corners[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    for (int i = 0; i < 4; ++i) {
        const vec3f w = transform_point(corners[i], back);
        poly.v[i] = {w.x, w.y, w.z, 1.0f};
    }
    poly.count = 4;
}

// Files a copy of the frustum under the sector's id. Both limits are checked before anything is
// written, so a full bucket uses up no frustum; the sector then gets no entry from this call,
// while the walk goes on.
void render_context::register_sector(const sector& s, const frustum& f) {
    if (portal_frustum_count >= max_portal_frustums) return;
    sector_bucket& b = buckets[s.id & (bucket_count - 1)];
    if (b.count >= sector_bucket::capacity) return;
    frustum& dst = portal_frustums[portal_frustum_count];
    const uint16_t n = f.count < frustum::max_planes ? f.count : frustum::max_planes;
    for (uint16_t i = 0; i < n; ++i)
        dst.planes[i] = f.planes[i];
    dst.count = n;
    dst.sphere_test = f.sphere_test;
    // Ids stay below 128, so they fit the byte. The mask in the bucket lookup needs bucket_count
    // to be a power of two.
    b.pairs[b.count++] = {uint8_t(s.id & 0xFF), uint8_t(portal_frustum_count)};
    ++portal_frustum_count;
}

// Has to run before a context is walked again, since portals still marked as visited would be
// skipped. The frusta themselves are left in place, as the zero counts already make them
// unreachable.
void render_context::clear_walk() {
    for (uint64_t& w : visited_portals)
        w = 0;
    for (uint64_t& w : visible_sectors)
        w = 0;
    portal_frustum_count = 0;
    for (sector_bucket& b : buckets)
        b.count = 0;
    portal_query_count = 0;
}
