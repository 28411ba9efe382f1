/*
 * Portal records are flattened into plain copies with ids in place of sector pointers, and a
 * visual is hung into the geometry trees of the sectors its box touches. The filing goes sector by
 * sector: a box test against the root, the overlap of the two boxes, then a recursive search for
 * the least voluminous hierarchy part that holds it. The sectors come in as const, yet filing
 * changes the geometry behind them and the visual's type word.
 */
#include "urender/front/front_sectors.h"

#include <cfloat>

#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

uint32_t copy_portal_records(const sectors& s, u_vector<portal_copy>& out) {
    const u_vector<portal>& all = s.all_portals();
    out.clear();
    if (!out.resize(all.size())) {
        out.clear();
        return 0;
    }
    for (uint32_t i = 0; i < all.size(); ++i) {
        const portal& p = all[i];
        portal_copy& c = out[i];
        // The copy has room for 8 corners, so portal::max_vertices must not grow past 8 without
        // it.
        const uint16_t n = p.vertex_count < portal::max_vertices ? p.vertex_count : portal::max_vertices;
        for (uint16_t k = 0; k < n; ++k)
            c.vertices[k] = p.vertices[k];
        c.vertex_count = n;
        c.back_sector = p.back ? uint16_t(p.back->id) : uint16_t(0xFFFF);
        c.front_sector = p.front ? uint16_t(p.front->id) : uint16_t(0xFFFF);
        c.name = p.name;
        c.file_flag = p.file_flag ? 1u : 0u;
    }
    return out.size();
}

namespace {

// Closed intervals: boxes that merely share a face count as overlapping.
bool overlaps(const visual& a, const visual& b) {
    return a.box_min.x <= b.box_max.x && b.box_min.x <= a.box_max.x && a.box_min.y <= b.box_max.y &&
           b.box_min.y <= a.box_max.y && a.box_min.z <= b.box_max.z && b.box_min.z <= a.box_max.z;
}

bool contains(const visual& v, const vec4f& lo, const vec4f& hi) {
    return v.box_min.x <= lo.x && v.box_min.y <= lo.y && v.box_min.z <= lo.z && v.box_max.x >= hi.x &&
           v.box_max.y >= hi.y && v.box_max.z >= hi.z;
}

float volume(const visual& v) {
    return (v.box_max.x - v.box_min.x) * (v.box_max.y - v.box_min.y) * (v.box_max.z - v.box_min.z);
}

// The children that are hierarchy models, depth first; a child wins only when strictly smaller.
void smallest_holder(hierarchy_model& h, const vec4f& lo, const vec4f& hi, hierarchy_model*& best,
                     float& best_volume, uint32_t depth) {
    // The model loader refuses deeper trees already.
    if (depth > 16) return;
    for (uint32_t i = 0; i < h.child_count(); ++i) {
        visual* c = h.child(i);
        if (!c || c->type_code() != visual_hierarchy) continue;
        auto* ch = static_cast<hierarchy_model*>(c);
        const float vol = volume(*ch);
        if (vol < best_volume && contains(*ch, lo, hi)) {
            best = ch;
            best_volume = vol;
        }
        // The descent does not depend on the test above: a grandchild may hold the overlap
        // although its parent's box does not.
        smallest_holder(*ch, lo, hi, best, best_volume, depth + 1);
    }
}

} // namespace

uint32_t place_static_visual(const sectors& s, visual* v) {
    if (!v) return 0;
    bool filed = false;
    for (uint32_t i = 0; i < s.sector_count(); ++i) {
        visual* g = s.sector_by_id(i)->geometry.get();
        if (!g || g->type_code() != visual_hierarchy || !overlaps(*g, *v)) continue;
        constexpr float shrink = 0.001f;
        // Pulled in by 0.001 so that rounding on a shared face does not rule a part out. A sector
        // at x 0..10 and a visual at 9..12 give 9.001..9.999.
        const vec4f lo{(g->box_min.x > v->box_min.x ? g->box_min.x : v->box_min.x) + shrink,
                       (g->box_min.y > v->box_min.y ? g->box_min.y : v->box_min.y) + shrink,
                       (g->box_min.z > v->box_min.z ? g->box_min.z : v->box_min.z) + shrink, 0.0f};
        const vec4f hi{(g->box_max.x < v->box_max.x ? g->box_max.x : v->box_max.x) - shrink,
                       (g->box_max.y < v->box_max.y ? g->box_max.y : v->box_max.y) - shrink,
                       (g->box_max.z < v->box_max.z ? g->box_max.z : v->box_max.z) - shrink, 0.0f};
        auto* root = static_cast<hierarchy_model*>(g);
        hierarchy_model* best = nullptr;
        float best_volume = FLT_MAX;
        const float root_volume = volume(*root);
        // The root needs no containment test, since the overlap is cut from its own box.
        if (root_volume < best_volume) {
            best = root;
            best_volume = root_volume;
        }
        smallest_holder(*root, lo, hi, best, best_volume, 0);
        if (best && best->add_child(v)) filed = true;
    }
    if (!filed) return 0;
    v->type_word = uint16_t(v->type_word | 0x9000u);
    return 1;
}
