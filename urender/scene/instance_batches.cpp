// Instanced batches of the list drawer.
#include <cstring>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/object_ambient.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/scene_traversal.h"

namespace {

constexpr uint32_t constant_bone_rows = 16;
constexpr uint32_t constant_rows_per_instance = 17;
constexpr uint32_t layout_instanced_static = 7;
constexpr uint32_t layout_instanced_one_bone = 5;
constexpr uint32_t layout_instanced_bones = 6;

// Parts can share one instanced draw when they hold the same range object or, with no range on
// either side, the same format, first vertex, first index and triangle count. A part with a range
// never matches one without, because the pointers differ.
bool same_group(const static_part& a, const static_part& b) {
    if (a.range || b.range) return a.range.get() == b.range.get();
    return a.vertex_format == b.vertex_format && a.first_vertex() == b.first_vertex() &&
           a.first_index() == b.first_index() && a.triangles == b.triangles;
}

// The stored transform keeps its translation in the fourth column, so the copy transposes it into
// row 3 of a row-vector matrix. The last column stays 0, 0, 0, 1 from the identity, and a null
// transform gives the identity itself.
matrix world_of(const matrix_43T* t) {
    matrix m = matrix::identity();
    if (!t) return m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            m.m[c][r] = t->m[r][c];
    return m;
}

// The first three columns of a row-vector matrix as three rows of four.
void put_rows(float* out, const matrix& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = m.m[c][r];
}

// The fallback matrix is static because the function returns a reference. It serves parts without
// an owner or skeleton and bone indices past the part's own list.
const matrix& bone_of(const skinned_part& p, uint32_t i) {
    static const matrix identity = matrix::identity();
    const skeleton_instance* k = p.owner ? p.owner->get_skeleton() : nullptr;
    return k && i < p.bones.size() ? k->bone_matrix(p.bones[i]) : identity;
}

} // namespace

// The owner's ambient is brought up to date before the constant is built from it, so the order of
// the two calls matters. Items without an owner get zero light.
vec4f list_drawer::object_light(const render_item& it) {
    if (!it.owner) return vec4f{0, 0, 0, 0};
    if (ambient) ambient->update_object_ambient(*it.owner);
    return object_light_constant(*it.owner, ambient ? ambient->objects() : nullptr);
}

void list_drawer::record_instance_layout(const render_item& it) {
    uint32_t layout = layout_instanced_static;
    if (it.type == visual_skinned_part)
        layout = static_cast<const skinned_part*>(it.v)->bones.size() == 1 ? layout_instanced_one_bone
                                                                           : layout_instanced_bones;
    // Streams are bound only when the layout changes. Code that binds other streams on the same
    // command list has to invalidate layout_, or the next batch draws with the wrong ones.
    if (layout == layout_) return;
    layout_ = layout;
    cmd_.set_streams(layout, shared_vertices, shared_indices);
}

// Writes sixteen floats: three rows of four for the placement, then the light. That is the 64-byte
// stride draw_instance_batch reserves and puts in the draw command, so the two have to change
// together.
void list_drawer::instance_record(const render_item& it, float* out) {
    const bool one_bone =
        it.type == visual_skinned_part && static_cast<const skinned_part*>(it.v)->bones.size() == 1;
    const bool full_shading = render_mode < 2;
    // The depth pre-pass places its copies as the attribute pass does (rows of the world times the
    // view), so that both passes compute the same depths and the attribute pass' equal test holds.
    const bool view_rows = full_shading || render_mode == 4;
    if (!one_bone && it.transform) {
        const matrix_43T& t = *it.transform;
        if (!view_rows) {
            std::memcpy(out, &t, 48);
        } else {
            // Rows of (transform x view), transposed: the transform's last row is (0, 0, 0, 1). Whole
            // rows at once, in locals, so that the compiler keeps them in vector registers instead
            // of guarding every store against the record overlapping the transform.
            const matrix& v = cmd_.view();
            float rows[12];
            for (int r = 0; r < 3; ++r) {
                const float a = v.m[0][r], b = v.m[1][r], c = v.m[2][r];
                for (int k = 0; k < 4; ++k)
                    rows[r * 4 + k] = t.m[0][k] * a + t.m[1][k] * b + t.m[2][k] * c;
                // The transform's implied last row adds the view's translation to the fourth value
                // only. With an unrotated view, a copy at x = 5 and a view translation of -2 give
                // 5 - 2 = 3.
                rows[r * 4 + 3] += v.m[3][r];
            }
            std::memcpy(out, rows, sizeof rows);
        }
    } else {
        matrix m = world_of(it.transform);
        // A single bone needs no palette, as it is folded into the placement here. Row vectors
        // apply the left matrix first: bone, then world, then view.
        if (one_bone) m = matrix_mul(bone_of(*static_cast<const skinned_part*>(it.v), 0), m);
        if (view_rows) m = matrix_mul(m, cmd_.view());
        put_rows(out, m);
    }
    const vec4f light = full_shading ? object_light(it) : vec4f{0, 0, 0, 0};
    std::memcpy(out + 12, &light, 16);
}

// Each round takes the first item as lead, draws everything that matches it and moves the rest
// forward in their order. The lead matches itself, so the list shrinks every round and the loop
// ends. A B A C B becomes three draws: A A, B B and C.
void list_drawer::draw_instances() {
    render_item* batch[instance_batch_limit];
    while (!instances.empty()) {
        const auto* lead = static_cast<const static_part*>(instances[0]->v);
        uint32_t limit = lead->palette_batch();
        // A limit of 0 or one above the array size falls back to the array size, which keeps the
        // writes to batch in bounds.
        if (!limit || limit > instance_batch_limit) limit = instance_batch_limit;
        uint32_t n = 0, kept = 0;
        for (uint32_t i = 0; i < instances.size(); ++i) {
            render_item* it = instances[i];
            if (!same_group(*static_cast<const static_part*>(it->v), *lead)) {
                instances[kept++] = it;
                continue;
            }
            batch[n++] = it;
            // A full batch goes out in the middle of the scan: five equal copies with a limit of 2
            // are drawn as 2, 2 and 1.
            if (n == limit) {
                draw_instance_batch(batch, n);
                n = 0;
            }
        }
        instances.resize(kept);
        if (n) draw_instance_batch(batch, n);
    }
}

// Geometry, type and bone count are read from the first item alone, so all items have to agree in
// them; transforms, bone matrices and light are taken per item.
void list_drawer::draw_instance_batch(render_item* const* items, uint32_t n) {
    if (!n || n > instance_batch_limit) return;
    const auto* p = static_cast<const static_part*>(items[0]->v);
    const uint32_t slot = 1;
    stats.vertices[slot] += uint64_t(p->vertices) * n;
    ++stats.draws[slot];

    const bool skinned_type = items[0]->type == visual_skinned_part;
    const auto* sp = skinned_type ? static_cast<const skinned_part*>(p) : nullptr;
    const bool palettes = sp && sp->bones.size() > 1;

    // Palettes lie one after another, three rows a bone. With 20 bones and 4 copies that is 240
    // rows in 963 words, and copy i starts at row 60 * i.
    if (palettes) {
        const uint32_t bones = sp->bones.size();
        const uint32_t rows = 3 * bones * n;
        uint32_t* w = cmd_.reserve_words(3 + 4 * rows);
        w[0] = rcmd_word(rcmd_set_constant_rows);
        w[1] = constant_bone_rows;
        w[2] = rows;
        auto* out = reinterpret_cast<float*>(w + 3);
        for (uint32_t i = 0; i < n; ++i) {
            const auto& part = *static_cast<const skinned_part*>(items[i]->v);
            for (uint32_t b = 0; b < bones; ++b, out += 12)
                put_rows(out, bone_of(part, b));
        }
        w = cmd_.reserve_words(3);
        w[0] = rcmd_word(rcmd_set_constant_int);
        w[1] = constant_rows_per_instance;
        w[2] = 3 * bones;
    }

    uint32_t first = 0;
    auto* out = static_cast<float*>(cmd_.reserve_data(n, 64, &first));
    if (!out) return;
    for (uint32_t i = 0; i < n; ++i, out += 16)
        instance_record(*items[i], out);
    cmd_.commit_data(n, 64);
    ++stats.instanced_draws;
    stats.copies += n;

    uint32_t first_index = p->first_index(), count = p->triangles;
    if ((render_mode == 2 || render_mode == 3) && p->vertex_format == 1 && p->alt_triangles) {
        // The alternative triangles' indices follow directly after the ordinary ones: 100
        // triangles from index 600 put them at 900.
        first_index += 3 * p->triangles;
        count = p->alt_triangles;
    }
    uint32_t* w = cmd_.reserve_words(7);
    w[0] = rcmd_word(rcmd_draw_instanced);
    w[1] = (palettes ? 1u << 31 : 0u) | rcmd_pack_draw(rcmd_triangle_list, count);
    w[2] = p->first_vertex();
    w[3] = p->vertices;
    // The instance data is addressed in bytes, so record 10 starts at 640. The next word holds the
    // copy count in its low 16 bits and the stride above, so n has to stay below 65536.
    w[4] = first_index;
    w[5] = first * 64;
    w[6] = n | (64u << 16);
}

// The casts are unchecked: both items have to hold static parts or types derived from them.
bool list_drawer::same_geometry(const render_item& a, const render_item& b) {
    return same_group(*static_cast<const static_part*>(a.v), *static_cast<const static_part*>(b.v));
}
